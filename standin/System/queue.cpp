// libSystem.B stand-in: serial dispatch queues. Each queue is a runtime object of class
// OS_dispatch_queue (so dispatch_retain and dispatch_release count it like every other
// dispatch object) served by one thread of its own that runs the queued functions one
// at a time, in order. The thread ends once the last reference is gone and the queue has
// run dry. dispatch_sync_f from the queue's own thread would wait for itself: as on the
// platform, that stops the program.
#include <pthread.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "standin/objc/runtime.hpp"

namespace {

struct Work {
  void* context;
  void (*fn)(void*);
};

struct QueueImpl {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Work> work;
  bool closing = false;
  std::string label;
  std::thread::id owner;  // the serving thread (no thread_local: this library is opened at run time)
};

void serve(std::shared_ptr<QueueImpl> q) {
  std::unique_lock lock(q->mu);
  q->owner = std::this_thread::get_id();
  for (;;) {
    q->cv.wait(lock, [&] { return !q->work.empty() || q->closing; });
    if (q->work.empty()) return;
    Work w = q->work.front();
    q->work.pop_front();
    lock.unlock();
    w.fn(w.context);
    lock.lock();
  }
}

struct QueueState {
  std::shared_ptr<QueueImpl> impl;
  ~QueueState() {
    if (!impl) return;
    {
      std::lock_guard lock(impl->mu);
      impl->closing = true;
    }
    impl->cv.notify_all();
  }
};
objc::Slot<QueueState> queueState;

Class QueueClass() {
  static Class cls = objc::ClassDef("OS_dispatch_queue").State(queueState).Register();
  return cls;
}

__attribute__((constructor)) void RegisterQueueClass() { QueueClass(); }

QueueImpl* implOf(void* queue) { return queue ? queueState(static_cast<id>(queue)).impl.get() : nullptr; }

void enqueue(QueueImpl* q, void* context, void (*fn)(void*)) {
  {
    std::lock_guard lock(q->mu);
    q->work.push_back({context, fn});
  }
  q->cv.notify_one();
}

}  // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

// Attributes are ignored: every queue is serial.
EXPORT void* dispatch_queue_create(const char* label, void* /*attr*/) {
  id obj = class_createInstance(QueueClass(), 0);
  auto impl = std::make_shared<QueueImpl>();
  impl->label = label ? label : "";
  queueState(obj).impl = impl;
  std::thread([impl] {
    // Thread names hold 15 bytes: the label's end is the telling part.
    std::string name = impl->label.size() > 15 ? impl->label.substr(impl->label.size() - 15) : impl->label;
    pthread_setname_np(pthread_self(), name.c_str());
    serve(impl);
  }).detach();
  return obj;
}

EXPORT const char* dispatch_queue_get_label(void* queue) {
  QueueImpl* q = implOf(queue);
  return q ? q->label.c_str() : "";
}

EXPORT void dispatch_async_f(void* queue, void* context, void (*work)(void*)) {
  if (QueueImpl* q = implOf(queue); q && work) enqueue(q, context, work);
}

EXPORT void dispatch_sync_f(void* queue, void* context, void (*work)(void*)) {
  QueueImpl* q = implOf(queue);
  if (!q || !work) return;
  bool own;
  {
    std::lock_guard lock(q->mu);
    own = q->owner == std::this_thread::get_id();
  }
  if (own) {
    std::fprintf(stderr, "dispatch_sync_f called on queue \"%s\" already owned by the current thread\n",
                 q->label.c_str());
    std::abort();
  }
  struct Sync {
    void* context;
    void (*work)(void*);
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  } s{context, work, {}, {}, false};
  enqueue(q, &s, [](void* p) {
    auto* s = static_cast<Sync*>(p);
    s->work(s->context);
    std::lock_guard lock(s->mu);
    s->done = true;
    s->cv.notify_all();
  });
  std::unique_lock lock(s.mu);
  s.cv.wait(lock, [&] { return s.done; });
}

EXPORT void dispatch_retain(void* object) {
  if (object) objc_retain(static_cast<id>(object));
}
