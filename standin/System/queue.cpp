// libSystem.B stand-in: serial dispatch queues. Each queue is a runtime object of class
// OS_dispatch_queue with one worker thread that runs its work items one at a time, in
// the order they were queued. The worker ends once the queue is released and empty.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "standin/objc/runtime.hpp"

namespace {

using Work = void (*)(void*);

struct Queue {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::pair<Work, void*>> items;
  bool released = false;
  std::string label;
};

struct QueueState {
  std::shared_ptr<Queue> q;
  ~QueueState() {
    if (!q) return;
    std::lock_guard lk(q->mu);
    q->released = true;
    q->cv.notify_all();
  }
};
objc::Slot<QueueState> queueState;

void Worker(std::shared_ptr<Queue> q) {
  std::unique_lock lk(q->mu);
  for (;;) {
    q->cv.wait(lk, [&] { return !q->items.empty() || q->released; });
    if (q->items.empty()) return;
    auto [fn, ctx] = q->items.front();
    q->items.pop_front();
    lk.unlock();
    fn(ctx);
    lk.lock();
  }
}

Class QueueClass() {
  static Class cls = objc::ClassDef("OS_dispatch_queue").State(queueState).Register();
  return cls;
}

__attribute__((constructor)) void RegisterQueueClass() { QueueClass(); }

}  // namespace

// Attributes are ignored: every queue is serial.
extern "C" __attribute__((visibility("default"))) void* dispatch_queue_create(const char* label, const void* /*attr*/) {
  id obj = class_createInstance(QueueClass(), 0);
  auto q = std::make_shared<Queue>();
  if (label) q->label = label;
  queueState(obj).q = q;
  std::thread(Worker, q).detach();
  return obj;
}

extern "C" __attribute__((visibility("default"))) void dispatch_async_f(void* queue, void* context, Work work) {
  auto& q = queueState(static_cast<id>(queue)).q;
  std::lock_guard lk(q->mu);
  q->items.emplace_back(work, context);
  q->cv.notify_one();
}

// Waits until work has run on the queue (after everything queued before it).
extern "C" __attribute__((visibility("default"))) void dispatch_sync_f(void* queue, void* context, Work work) {
  struct Sync {
    void* ctx;
    Work work;
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  } s{context, work, {}, {}};
  dispatch_async_f(queue, &s, +[](void* p) {
    auto* s = static_cast<Sync*>(p);
    s->work(s->ctx);
    std::lock_guard lk(s->mu);
    s->done = true;
    s->cv.notify_one();
  });
  std::unique_lock lk(s.mu);
  s.cv.wait(lk, [&] { return s.done; });
}

// The queue's label ("" for none).
extern "C" __attribute__((visibility("default"))) const char* dispatch_queue_get_label(void* queue) {
  return queueState(static_cast<id>(queue)).q->label.c_str();
}
