// Serial dispatch queues: work runs one item at a time, in queuing order, off the
// caller's thread; a synchronous item waits for everything queued before it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
void* dispatch_queue_create(const char* label, const void* attr);
void dispatch_async_f(void* queue, void* context, void (*work)(void*));
void dispatch_sync_f(void* queue, void* context, void (*work)(void*));
const char* dispatch_queue_get_label(void* queue);
void dispatch_release(void* object);
}

namespace {

struct Log {
  std::vector<int> order;
  std::atomic<int> running{0}, overlap{0};
  std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> onCaller{0};
};

struct Item {
  Log* log;
  int n;
};

TEST(DispatchQueue, RunsItemsOneAtATimeInOrder) {
  void* q = dispatch_queue_create("ruvi.test", nullptr);
  ASSERT_NE(q, nullptr);
  EXPECT_STREQ(dispatch_queue_get_label(q), "ruvi.test");
  Log log;
  std::vector<Item> items;
  for (int i = 0; i < 500; ++i) items.push_back({&log, i});
  for (auto& it : items) {
    dispatch_async_f(q, &it, +[](void* p) {
      auto* it = static_cast<Item*>(p);
      if (it->log->running.fetch_add(1) != 0) ++it->log->overlap;
      if (std::this_thread::get_id() == it->log->caller) ++it->log->onCaller;
      it->log->order.push_back(it->n);
      it->log->running.fetch_sub(1);
    });
  }
  Item last{&log, 500};
  dispatch_sync_f(q, &last, +[](void* p) {
    auto* it = static_cast<Item*>(p);
    it->log->order.push_back(it->n);
  });
  ASSERT_EQ(log.order.size(), 501u);  // sync returned after everything before it
  for (int i = 0; i <= 500; ++i) EXPECT_EQ(log.order[i], i);
  EXPECT_EQ(log.overlap.load(), 0);
  EXPECT_EQ(log.onCaller.load(), 0);
  dispatch_release(q);  // the worker ends once the queue is empty
}

}  // namespace
