#pragma once
// One call a page makes to a bound method: the call message decoded, the
// arguments decoded into the method's parameter types, the method run (a thrown
// exception becomes a "panic: " answer and a log line with the stack), and the one
// reply encoded for the page.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "ruvi/service.hpp"
#include "ruvi/window.hpp"

namespace ruvi {

// A call message: {"t":"call","id":…,"k":…,"m":…,"a":[…]}; each argument kept as
// its JSON text.
struct callRecord {
  std::int64_t ID = 0;
  std::string K;
  std::string M;
  std::vector<std::string> A;
};
base::Result<callRecord> decodeCall(std::string_view text);

// Makes the channel of a channel argument numbered id, under the call's own
// context and its cancel function, for the page key token of the call.
using channelMaker = std::function<std::shared_ptr<channel>(const CallContext& callCtx, std::function<void()> cancel,
                                                            std::int64_t id, const std::string& token)>;

// Runs m with the raw arguments: missing ones are zero values, extra ones are
// ignored. Every channel made for the call is closed before this returns.
returned callMethod(const method& m, const CallContext& ctx, const std::string& key,
                    const std::vector<std::string>& args, const channelMaker& newChannel);

// Decodes raw into the object at into, of type t; i is the argument's index from 0.
base::Status decodeArg(std::string_view raw, const tsgen::Type* t, std::size_t i, void* into);

message encodeReply(std::int64_t id, std::string_view key, const tsgen::Value& value,
                           const std::optional<base::Error>& err);
base::Result<message> encodeEvent(std::string_view name, const tsgen::Value& payload);

// The text an untrusted page's call is answered with.
extern const base::Sentinel ErrUntrustedPage;

// The reply to one call message from window windowID, or none for a malformed
// message (which is logged).
std::optional<message> answerCall(int windowID, const CallContext& ctx, std::string_view text, bool trusted,
                                         const channelMaker& newChannel);
// The error reply err to one call message, without looking anything up; none for a
// malformed message (which is logged).
std::optional<message> refuseCall(int windowID, std::string_view text, const base::Error& err);

// The current thread's stack, one frame per line.
std::string stackTrace();

}  // namespace ruvi
