/*
 * Plays both ends of one custom-scheme request: NewSchemeRequest ties the request, its responder
 * and the cancel function to one context. The responder expects Respond, then Writes, then Finish,
 * while Fail can end an open exchange at any point. Each call takes the lock and checks its turn
 * before changing the answer.
 */
#include "ruvi/testing/platformtest/scheme.hpp"

#include <sstream>

namespace ruvi::platformtest {

Responder::Answer Responder::Get() const {
  std::lock_guard lock(mu_);
  return a_;
}

// Must not lock: callers already hold mu_, which is not recursive.
bool Responder::open() const { return !a_.finished && !a_.err && !ctx_.Done(); }

void Responder::Fail(const base::Error& err) {
  std::lock_guard lock(mu_);
  if (!open()) {
    ++a_.ignored;
    return;
  }
  a_.err = err;
}

void Responder::Finish() {
  std::lock_guard lock(mu_);
  if (!open() || !a_.responded) {
    ++a_.ignored;
    return;
  }
  a_.finished = true;
}

void Responder::Respond(int status, const platform::Header& header) {
  std::lock_guard lock(mu_);
  // The first answer stands: 200 followed by 404 keeps 200 and leaves ignored at 1.
  if (!open() || a_.responded) {
    ++a_.ignored;
    return;
  }
  a_.responded = true;
  a_.status = status;
  a_.header = header;
}

void Responder::Write(std::string_view bytes) {
  std::lock_guard lock(mu_);
  if (!open() || !a_.responded) {
    ++a_.ignored;
    return;
  }
  a_.body.append(bytes);
}

SchemeCall NewSchemeRequest(std::string method, std::string url, std::string body, platform::Header header) {
  auto [ctx, cancel] = base::Context::Background().WithCancel();
  auto responder = std::make_shared<Responder>(ctx);
  auto req = std::make_shared<platform::SchemeRequest>();
  req->Context = ctx;
  req->Method = std::move(method);
  req->URL = std::move(url);
  req->Header = std::move(header);
  if (!body.empty()) req->Body = std::make_shared<std::istringstream>(std::move(body));
  req->Responder = responder;
  return {std::move(req), std::move(responder), std::move(cancel)};
}

}  // namespace ruvi::platformtest
