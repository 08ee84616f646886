/*
 * Answers a request for a scheme URL on a detached worker thread. serve picks the handler on the
 * calling thread; serveScheme builds the HTTP request, answers errors and preflights, and
 * otherwise runs the handler against a schemeWriter. The writer buffers the body and posts head,
 * chunks and end to the main queue in that order, while chunkTokens makes the worker wait once
 * four chunks are queued. A responder that is also a SchemeBodyWriter receives the body directly
 * on the worker instead.
 */
#include "ruvi/scheme.hpp"

#include <exception>
#include <limits>
#include <thread>
#include <utility>

#include "base/log.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/window.hpp"

namespace ruvi {
namespace {

std::mutex hookMu;
std::function<void()> chunkWaitHook;  // guarded by hookMu

}  // namespace

namespace internal {
void setChunkWaitHook(std::function<void()> hook) {
  std::lock_guard lock(hookMu);
  chunkWaitHook = std::move(hook);
}
}  // namespace internal

void chunkTokens::take() {
  std::unique_lock lock(mu_);
  // The hook is copied under its own mutex and called with neither lock held, so it may block
  // while give() still runs. The wait below tests the count again, so a token returned meanwhile
  // is not missed.
  if (out_ >= schemeChunksInFlight) {
    std::function<void()> hook;
    {
      std::lock_guard h(hookMu);
      hook = chunkWaitHook;
    }
    if (hook) {
      lock.unlock();
      hook();
      lock.lock();
    }
  }
  cv_.wait(lock, [this] { return out_ < schemeChunksInFlight; });
  ++out_;
}

void chunkTokens::give() {
  {
    std::lock_guard lock(mu_);
    --out_;
  }
  cv_.notify_all();
}

// ---- The response writer ----

void schemeWriter::WriteHeader(int status) {
  if (wroteHeader_) return;
  wroteHeader_ = true;
  status_ = status;
}

std::optional<base::Error> schemeWriter::stopped() const {
  if (err_) return err_;
  return req_->Context.Err();
}

Written schemeWriter::Write(std::string_view bytes) {
  if (auto e = stopped()) return {0, e};
  if (!wroteHeader_) WriteHeader(200);
  std::size_t taken = 0;
  while (taken < bytes.size()) {
    // The full chunk is reserved only after one has been filled, so a short answer does not cost
    // 256 KiB.
    if (chunked_ && buf_.capacity() < schemeChunkSize) buf_.reserve(schemeChunkSize);
    std::size_t n = std::min(schemeChunkSize - buf_.size(), bytes.size() - taken);
    buf_.append(bytes.substr(taken, n));
    taken += n;
    if (buf_.size() == schemeChunkSize) {
      chunked_ = true;
      Flush();
      if (auto e = stopped()) return {taken, e};
    }
  }
  return {bytes.size(), std::nullopt};
}

void schemeWriter::Flush() {
  if (!wroteHeader_) WriteHeader(200);
  auto responder = req_->Responder;
  if (!sentHeader_) {
    sentHeader_ = true;
    if (!header_.contains("Content-Type") && status_ != 204 && status_ != 304)
      HeaderSet(header_, "Content-Type", DetectContentType(buf_));
    ruvi::Header head = header_;
    int status = status_;
    // The worker writes this body itself, so onMain must have delivered the head before the first
    // WriteBody; waiting also keeps the captured locals alive.
    if (auto* bw = dynamic_cast<platform::SchemeBodyWriter*>(responder.get())) {
      onMain([&] { responder->Respond(status, head); });
      body_ = bw;
    } else {
      mainQueue().post([responder, status, head = std::move(head)] { responder->Respond(status, head); });
    }
  }
  if (buf_.empty()) return;
  if (body_) {
    if (!err_) {
      if (auto st = body_->WriteBody(buf_); !st) err_ = st.error();
    }
    buf_.clear();
    return;
  }
  std::string chunk = std::move(buf_);
  buf_ = std::string();
  if (!queued_) queued_ = std::make_shared<chunkTokens>();
  queued_->take();
  auto tokens = queued_;
  // The closure shares the tokens because it can outlive the writer. When the post is refused it
  // does not run, so the token goes back here; otherwise take() could block for good.
  if (!mainQueue().post([responder, tokens, chunk = std::move(chunk)] {
        responder->Write(chunk);
        tokens->give();
      }))
    tokens->give();
}

void schemeWriter::finish() {
  if (finished_) return;
  finished_ = true;
  Flush();
  auto responder = req_->Responder;
  mainQueue().post([responder] { responder->Finish(); });
}

// ---- Serving ----

std::int64_t contentLengthOf(std::string_view v) {
  bool negative = false;
  if (!v.empty() && (v[0] == '+' || v[0] == '-')) {
    negative = v[0] == '-';
    v.remove_prefix(1);
  }
  if (v.empty()) return 0;
  for (char c : v)
    if (c < '0' || c > '9') return 0;
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  std::uint64_t n = 0;
  const std::uint64_t limit = negative ? static_cast<std::uint64_t>(max) + 1 : static_cast<std::uint64_t>(max);
  for (char c : v) {
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so n cannot overflow. For 9223372036854775808, n is
    // 922337203685477580 when d is 8: the positive limit allows one less and gives max, while the
    // negative limit, one larger, lets the digit through and the result is min.
    if (n > (limit - d) / 10) return negative ? min : max;
    n = n * 10 + d;
  }
  if (negative) return n == static_cast<std::uint64_t>(max) + 1 ? min : -static_cast<std::int64_t>(n);
  return static_cast<std::int64_t>(n);
}

bool allowCORS(const Window& w, ruvi::Header& head, const HTTPRequest& r) {
  std::string origin = HeaderGet(r.Header, "Origin");
  if (origin.empty() || origin == "null") return false;
  if (!w.isTrusted(origin)) return false;
  HeaderSet(head, "Access-Control-Allow-Origin", origin);
  HeaderSet(head, "Access-Control-Expose-Headers", "*");
  HeaderAdd(head, "Vary", "Origin");
  std::string method = HeaderGet(r.Header, "Access-Control-Request-Method");
  // The headers above stay set for an ordinary request, whose handler still runs; an OPTIONS
  // without a requested method counts as ordinary.
  if (r.Method != "OPTIONS" || method.empty()) return false;
  HeaderSet(head, "Access-Control-Allow-Methods", method);
  if (auto headers = HeaderGet(r.Header, "Access-Control-Request-Headers"); !headers.empty())
    HeaderSet(head, "Access-Control-Allow-Headers", headers);
  HeaderSet(head, "Access-Control-Max-Age", "600");
  return true;
}

std::optional<std::string> containHandler(const std::string& url, const std::function<void()>& fn) {
  std::string what;
  try {
    fn();
    return std::nullopt;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "unknown exception";
  }
  // C++ unwinding leaves no trace of where the failure started; the text has to do.
  base::Logf("ruvi: panic serving {}: {}", url, what);
  return what;
}

void serveScheme(const std::shared_ptr<Window>& w, const std::shared_ptr<HTTPHandler>& h,
                 const std::shared_ptr<platform::SchemeRequest>& req) {
  schemeWriter sw(req);
  auto failure = containHandler(req->URL, [&] {
    if (!h) {
      sw.WriteHeader(404);
      return;
    }
    auto r = NewRequest(req->Context, req->Method, req->URL, req->Body);
    if (!r) {
      sw.WriteHeader(400);
      return;
    }
    r->Header = req->Header;
    r->RequestURI = r->URL.RequestURI();
    r->RemoteAddr = "ruvi:" + std::to_string(w->ID());
    if (auto cl = HeaderGet(r->Header, "Content-Length"); !cl.empty()) r->ContentLength = contentLengthOf(cl);
    if (allowCORS(*w, sw.Header(), *r)) {
      sw.WriteHeader(204);
      return;
    }
    h->Serve(sw, *r);
  });
  // Only an answer without a status can become a 500, and it drops the headers set so far, the
  // cross-origin ones included. Once a status is chosen, the bytes already buffered still go out.
  if (failure && !sw.statusChosen()) {
    sw.Header() = {};
    sw.WriteHeader(500);
  }
  sw.finish();
}

void ProtocolModule::serve(const std::shared_ptr<Window>& w, std::shared_ptr<platform::SchemeRequest> req) {
  if (!req) return;
  // A handler replaced after this point does not affect the request, because the worker holds its
  // own reference.
  auto h = handlerFor(req->URL);
  std::thread([w, h = std::move(h), req = std::move(req)] { serveScheme(w, h, req); }).detach();
}

}  // namespace ruvi
