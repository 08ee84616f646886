#pragma once
// Custom-scheme requests as a web view would make them: a request with a cancellable
// context and a responder that records the answer. The responder is safe from any
// thread and ignores calls after the request was cancelled, failed or finished.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ruvi/internal/platform/platform.hpp"

namespace ruvi::platformtest {

class Responder : public platform::SchemeResponder {
 public:
  explicit Responder(base::Context ctx) : ctx_(std::move(ctx)) {}
  struct Answer {
    int status = 0;
    platform::Header header;
    std::string body;
    bool responded = false, finished = false;
    std::optional<base::Error> err;
    int ignored = 0;  // calls that came too late or out of order
  };
  Answer Get() const;

  void Fail(const base::Error& err) override;
  void Finish() override;
  void Respond(int status, const platform::Header& header) override;
  void Write(std::string_view bytes) override;

 private:
  bool open() const;  // with mu_ held
  mutable std::mutex mu_;
  base::Context ctx_;
  Answer a_;
};

struct SchemeCall {
  std::shared_ptr<platform::SchemeRequest> request;
  std::shared_ptr<Responder> responder;
  std::function<void()> cancel;  // the web view stops the load
};

SchemeCall NewSchemeRequest(std::string method, std::string url, std::string body = {},
                            platform::Header header = {});

}  // namespace ruvi::platformtest
