// Calls of bound methods from a window's page.
#include "ruvi/channel.hpp"
#include "ruvi/servicecall.hpp"
#include "ruvi/window.hpp"

namespace ruvi {

void Window::handleCall(base::Context ctx, std::string body, bool trusted) {
  auto self = shared_from_this();
  CallContext callCtx(ctx, host ? host : self);
  channelMaker make = [&](const CallContext& child, std::function<void()> cancel, std::int64_t cid,
                          const std::string& token) -> std::shared_ptr<ruvi::channel> {
    return newChannel(ctx, child, std::move(cancel), cid, token);
  };
  if (auto reply = answerCall(id, callCtx, body, trusted, make)) enqueue(false, std::move(*reply));
}

}  // namespace ruvi
