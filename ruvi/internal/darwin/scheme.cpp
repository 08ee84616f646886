// The custom URL-scheme handler (see scheme.hpp). WebKit sees, per task, one response
// head before any data, one data call per non-empty chunk, then one finish or failure;
// nothing after WebKit stopped the task.
#include "ruvi/internal/darwin/scheme.hpp"

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/context.hpp"
#include "base/text.hpp"
#include "ruvi/internal/darwin/app.hpp"
#include "ruvi/internal/darwin/window.hpp"
#include "ruvi/internal/platform/header.hpp"

namespace ruvi::darwin {
namespace {

using ID = objc::ID;
using SELh = objc::SEL;

// More than this many remembered dispositions empty the table before the next one.
constexpr std::size_t kMaxDispositions = 64;
// The most one read may return. A body of 150000 bytes takes at least three reads, then one more
// that returns 0.
constexpr std::uint64_t kBodyChunk = 65536;

ID g_handler;  // the shared handler, made on first use


// All bytes of a body stream; an error when a read reports one.
base::Result<std::string> readStream(ID stream) {
  send(stream, "open");
  std::string body;
  std::vector<std::uint8_t> buf(kBodyChunk);
  std::optional<base::Error> failed;
  for (;;) {
    // A positive result is the number of bytes read and may be less than asked for, 0 is the end,
    // and a negative one is a failure. A short read therefore does not end the loop.
    const std::int64_t n = sendInt(stream, "read:maxLength:", buf.data(), kBodyChunk);
    if (n == 0) break;
    if (n < 0) {
      const ID err = send(stream, "streamError");
      const std::string cause = err ? goString(send(err, "localizedDescription")) : "unknown error";
      failed = base::Error("ruvi: cannot read the request body: " + cause);
      break;
    }
    // Only the first n bytes belong to this read; the rest of the buffer may still hold bytes of
    // an earlier one.
    body.append(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(n));
  }
  // Reached after a failure as well, because the loop stores the error and breaks instead of
  // returning.
  send(stream, "close");
  if (failed) return base::Fail(*failed);
  return body;
}

// The record enters the table before anything is checked, so the 503 and the unreadable body are
// answered through the same responder calls as a normal load and leave the table the same way.
void startTask(ID, SELh, ID webView, ID task) {
  Backend* b = current();
  std::shared_ptr<window> w;
  if (b) {
    const auto it = b->byWebView.find(webView);
    // The copied pointer keeps the window alive through the handler call below, even if that call
    // closes it.
    if (it != b->byWebView.end()) w = it->second;
  }
  auto [ctx, cancel] = base::Context::Background().WithCancel();
  auto rec = std::make_shared<schemeTask>();
  // Balanced by the one darwin::release in schemeTask::release.
  rec->task = retain(task);
  rec->cancel = std::move(cancel);
  schemeTasks()[task] = rec;
  if (!w || w->closed || !w->h) {
    rec->Respond(503, {});
    rec->Finish();
    return;
  }
  auto req = readRequest(task);
  if (!req) {
    rec->Fail(req.error());
    return;
  }
  req->Context = ctx;
  // The request shares ownership of the record, so a late answer still finds an object whose flags
  // turn it away after the table has dropped it.
  req->Responder = rec;
  w->h->SchemeRequest(std::make_shared<platform::SchemeRequest>(std::move(*req)));
}

void stopTask(ID, SELh, ID, ID task) {
  auto& tasks = schemeTasks();
  const auto it = tasks.find(task);
  // A load that finished or failed has already left the table, so a stop for it does nothing.
  if (it == tasks.end()) return;
  const auto rec = it->second;
  // Set before cancel runs, so a responder call made from within the cancellation already does
  // nothing and WebKit hears no more of this task.
  rec->stopped = true;
  if (rec->cancel) rec->cancel();
  rec->release();
}

}  // namespace

std::unordered_map<ID, std::shared_ptr<schemeTask>>& schemeTasks() {
  // Allocated once and never deleted, so no destructor runs at exit while records could still
  // refer to the table.
  static auto* tasks = new std::unordered_map<ID, std::shared_ptr<schemeTask>>;
  return *tasks;
}

void registerSchemeHandler() {
  classDef("RuviSchemeHandler", "NSObject", {"WKURLSchemeHandler"},
           {{sel("webView:startURLSchemeTask:"), startTask}, {sel("webView:stopURLSchemeTask:"), stopTask}});
}

ID sharedSchemeHandler() {
  if (!g_handler) g_handler = alloc("RuviSchemeHandler");
  return g_handler;
}

base::Result<platform::SchemeRequest> readRequest(ID task) {
  // The temporary platform objects go with the pool; what is returned holds only C++ copies.
  return withPool([&]() -> base::Result<platform::SchemeRequest> {
    const ID r = send(task, "request");
    platform::SchemeRequest req;
    req.URL = goString(send(send(r, "URL"), "absoluteString"));
    req.Method = goString(send(r, "HTTPMethod"));
    if (req.Method.empty()) req.Method = "GET";
    const ID fields = send(r, "allHTTPHeaderFields");
    if (fields) {
      for (const ID key : arrayItems(send(fields, "allKeys")).value_or(std::vector<ID>{})) {
        // Appending merges names that differ only in case: content-type with a and Content-Type
        // with b become one Content-Type entry with two values.
        req.Header[platform::CanonicalHeaderKey(goString(key))].push_back(goString(send(fields, "objectForKey:", key)));
      }
    }
    // The stream is opened only when there is no HTTPBody.
    if (const auto body = goBytes(send(r, "HTTPBody"))) {
      req.Body = std::make_shared<std::istringstream>(std::string(body->begin(), body->end()));
    } else if (const ID stream = send(r, "HTTPBodyStream")) {
      auto bytes = readStream(stream);
      if (!bytes) return base::Fail(bytes.error());
      req.Body = std::make_shared<std::istringstream>(std::move(*bytes));
    }
    return req;
  });
}

void schemeTask::release() {
  if (done) return;
  // Set before anything else, so a second call returns at once and the task is released only once.
  done = true;
  const ID t = task;
  task = {};
  // The table may hold the last reference to this record: keep it to the end.
  auto& tasks = schemeTasks();
  const auto it = tasks.find(t);
  std::shared_ptr<schemeTask> keep;
  if (it != tasks.end()) {
    keep = it->second;
    tasks.erase(it);
  }
  // Qualified because the member of the same name hides the free function. It comes last, since t
  // is the table key until the entry is gone.
  darwin::release(t);
}

void schemeTask::Respond(int status, const platform::Header& header) {
  if (stopped || done || responded) return;
  responded = true;
  withPool([&] {
    const ID url = send(send(task, "request"), "URL");
    if (Backend* b = current()) {
      auto& dispositions = b->schemeDispositions;
      // The size is tested before the insert, so 65 entries can stand. The next head then empties
      // the table, even for a URL that is already in it.
      if (dispositions.size() > kMaxDispositions) dispositions.clear();
      const auto it = header.find("Content-Disposition");
      // An empty string is stored when the header is absent, so an older disposition for the same
      // URL does not linger.
      dispositions[goString(send(url, "absoluteString"))] =
          it == header.end() || it->second.empty() ? std::string() : it->second.front();
    }
    const ID fields = send(class_("NSMutableDictionary"), "dictionary");
    for (const auto& [name, values] : header) {
      // A name or value that is no UTF-8 has no platform string: that field is left out.
      const ID k = nsString(name), v = nsString(base::Join(values, ", "));
      if (k && v) send(fields, "setObject:forKey:", v, k);
    }
    const ID response = send(send(class_("NSHTTPURLResponse"), "alloc"), "initWithURL:statusCode:HTTPVersion:headerFields:",
                             url, static_cast<std::int64_t>(status), nsString("HTTP/1.1"), fields);
    send(task, "didReceiveResponse:", response);
    // Balances the alloc above, once the task has been given the response.
    darwin::release(response);
  });
}

void schemeTask::Write(std::string_view bytes) {
  // An empty write returns before the implied head, so a later Respond can still choose the
  // status.
  if (stopped || done || bytes.empty()) return;
  if (!responded) Respond(200, {});
  withPool([&] {
    send(task, "didReceiveData:",
         nsData({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
  });
}

void schemeTask::Finish() {
  if (stopped || done) return;
  if (!responded) Respond(200, {});
  send(task, "didFinish");
  release();
}

void schemeTask::Fail(const base::Error& err) {
  if (stopped || done) return;
  withPool([&] {
    const ID info = send(class_("NSMutableDictionary"), "dictionary");
    // A message that is not UTF-8 has no platform string; the failure is then sent without a
    // description.
    if (const ID text = nsString(err.Message())) send(info, "setObject:forKey:", text, nsString("NSLocalizedDescription"));
    send(task, "didFailWithError:",
         send(class_("NSError"), "errorWithDomain:code:userInfo:", nsString("ruvi"), static_cast<std::int64_t>(-1), info));
  });
  // Must follow the message to the task, because release clears the task field.
  release();
}

}  // namespace ruvi::darwin
