// Calls of bound methods from a window's page.
#include <atomic>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "ruvi/channel.hpp"
#include "ruvi/servicecall.hpp"
#include "ruvi/window.hpp"

namespace ruvi {

constinit const base::Sentinel ErrTooManyCalls(
    "ruvi: this page has too many calls waiting for their answers; call again once some are answered");

namespace {

// Guards the function that starter() holds.
std::mutex starterMu;
threadStarter& starter() {
  static threadStarter s;
  return s;
}

// Turns the exception of a failed thread start into a Status. The thread is detached, so fn must
// own whatever it uses.
base::Status systemThread(std::function<void()> fn) {
  try {
    std::thread(std::move(fn)).detach();
  } catch (const std::system_error& e) {
    return base::Fail(fmt::format("ruvi: cannot start a thread: {}", e.what()));
  }
  return {};
}

}  // namespace

base::Status startThread(std::function<void()> fn) {
  // The starter is copied out and called without the lock, so it may take its time or replace the
  // starter itself.
  threadStarter s;
  {
    std::lock_guard lock(starterMu);
    s = starter();
  }
  return s ? s(std::move(fn)) : systemThread(std::move(fn));
}

// An empty function brings back plain system threads.
void setThreadStarter(threadStarter s) {
  std::lock_guard lock(starterMu);
  starter() = std::move(s);
}

void Window::dispatchCall(std::string body) {
  // A page that may not call is answered here and now: its calls cost no thread.
  if (!trusted) {
    if (auto reply = refuseCall(id, body, base::Error(ErrUntrustedPage))) enqueue(false, std::move(*reply));
    return;
  }
  auto slot = takeCallSlot();
  if (!slot) {
    if (auto reply = refuseCall(id, body, base::Error(ErrTooManyCalls))) enqueue(false, std::move(*reply));
    return;
  }
  // Context and document are fixed on arrival, each under its own lock, so a later navigation
  // cannot pass the call off as the new page's.
  pendingCall call{base::Context::Background(), 0, std::move(body), std::move(slot)};
  {
    std::lock_guard lock(mu);
    call.ctx = pageCtx;
  }
  {
    std::lock_guard lock(outMu);
    call.doc = document;
  }
  bool start;
  {
    // The push and the worker count share one lock with the empty check in runCalls: a worker
    // either sees this call or has already left the count.
    std::lock_guard lock(callMu);
    calls.push_back(std::move(call));
    start = callWorkers < kMaxCallWorkers;
    if (start) ++callWorkers;
  }
  if (!start) return;  // a running worker takes it
  // The captured pointer keeps the window alive while the worker runs.
  auto st = startThread([self = shared_from_this()] { self->runCalls(); });
  if (st) return;
  // No thread: what no worker will take is answered with the refusal.
  std::deque<pendingCall> orphaned;
  {
    std::lock_guard lock(callMu);
    // With other workers left, say 3 counted and now 2, they still drain the queue; at zero nobody
    // would.
    if (--callWorkers == 0) orphaned.swap(calls);
  }
  for (auto& c : orphaned) {
    if (auto reply = refuseCall(id, c.body, st.error())) {
      // The reply keeps its own call's document and place.
      reply->doc = c.doc;
      reply->slot = std::move(c.slot);
      enqueue(false, std::move(*reply));
    }
  }
}

void Window::runCalls() {
  for (;;) {
    std::unique_lock lock(callMu);
    if (calls.empty()) {
      // Leaving the count in the same locked step that found the queue empty keeps a new call from
      // relying on a departing worker.
      --callWorkers;
      return;
    }
    pendingCall c = std::move(calls.front());
    calls.pop_front();
    lock.unlock();
    handleCall(std::move(c.ctx), std::move(c.body), c.doc, std::move(c.slot));
  }
}

std::shared_ptr<void> Window::takeCallSlot() {
  std::atomic<int>& taken = *pageCalls;
  // A failed exchange reloads n, so the bound is checked again. The deleter gives the place back
  // when the last copy goes, and holds the counter itself alive.
  for (int n = taken.load(); n < kMaxPageCalls;)
    if (taken.compare_exchange_weak(n, n + 1))
      return std::shared_ptr<void>(pageCalls.get(), [count = pageCalls](void*) { --*count; });
  return nullptr;
}

void Window::handleCall(base::Context ctx, std::string body, std::uint64_t doc, std::shared_ptr<void> slot) {
  auto self = shared_from_this();
  CallContext callCtx(ctx, host ? host : self);
  // Channels the call opens get the context and document it arrived with.
  channelMaker make = [&](const CallContext& child, std::function<void()> cancel, std::int64_t cid,
                          const std::string& token) -> std::shared_ptr<ruvi::channel> {
    return newChannel(ctx, child, std::move(cancel), cid, token, doc);
  };
  if (auto reply = answerCall(id, callCtx, body, true, make)) {
    reply->doc = doc;
    reply->slot = std::move(slot);
    enqueue(false, std::move(*reply));
  }
}

}  // namespace ruvi
