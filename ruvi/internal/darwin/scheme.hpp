#pragma once
// The custom URL-scheme handler: one RuviSchemeHandler serves every framework scheme of
// every web view in the process. Each WebKit scheme task becomes a platform::SchemeRequest
// for the handler of the record whose web view made the load, answered through a
// schemeTask (the responder). Main thread only, like WebKit's calls and the framework's
// responder calls, so the records and tables take no lock.
#include <functional>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "base/error.hpp"
#include "ruvi/internal/darwin/objc.hpp"
#include "ruvi/internal/platform/web.hpp"

namespace ruvi::darwin {

// One scheme load, from WebKit's start call until it finishes, fails or is stopped.
// Every operation does nothing once the task was stopped or released.
class schemeTask : public platform::SchemeResponder {
 public:
  objc::ID task;                // WebKit's task, retained while live
  std::function<void()> cancel;  // cancels the request's context
  bool stopped = false, responded = false, done = false;

  // Ends the record's life once: out of the table, the task released.
  void release();

  void Fail(const base::Error& err) override;
  void Finish() override;
  void Respond(int status, const platform::Header& header) override;
  void Write(std::string_view bytes) override;
};

// The live records by WebKit task.
std::unordered_map<objc::ID, std::shared_ptr<schemeTask>>& schemeTasks();
// Registers RuviSchemeHandler (main thread, once, at start-up).
void registerSchemeHandler();
// The process's one handler, made on first use and kept for the process.
objc::ID sharedSchemeHandler();
// The request WebKit's task carries: URL, method ("GET" when empty), header fields under
// their canonical names, body (HTTPBody, else all of HTTPBodyStream, else none). A body
// stream that fails is an error: a body cut short must not pass as whole.
base::Result<platform::SchemeRequest> readRequest(objc::ID task);

}  // namespace ruvi::darwin
