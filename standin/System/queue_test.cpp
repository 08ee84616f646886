// Serial dispatch queues of the libSystem.B stand-in.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern "C" {
void* dispatch_queue_create(const char* label, void* attr);
const char* dispatch_queue_get_label(void* queue);
void dispatch_async_f(void* queue, void* context, void (*work)(void*));
void dispatch_sync_f(void* queue, void* context, void (*work)(void*));
void dispatch_retain(void* object);
void dispatch_release(void* object);
}

namespace {

using namespace std::chrono_literals;

struct Log {
  std::vector<int> order;
  std::atomic<int> running{0}, overlap{0};
};
struct Step {
  Log* log;
  int n;
};

TEST(DispatchQueue, RunsWorkOneAtATimeInOrder) {
  void* q = dispatch_queue_create("zr.test.serial", nullptr);
  EXPECT_STREQ(dispatch_queue_get_label(q), "zr.test.serial");
  Log log;
  std::vector<Step> steps;
  for (int i = 0; i < 50; ++i) steps.push_back({&log, i});
  for (auto& s : steps) {
    dispatch_async_f(q, &s, [](void* p) {
      auto* s = static_cast<Step*>(p);
      if (s->log->running.fetch_add(1) != 0) s->log->overlap++;
      if (s->n % 10 == 0) std::this_thread::sleep_for(1ms);
      s->log->order.push_back(s->n);
      s->log->running--;
    });
  }
  // A synchronous call returns after everything queued before it.
  Step last{&log, 50};
  dispatch_sync_f(q, &last, [](void* p) { static_cast<Step*>(p)->log->order.push_back(50); });
  ASSERT_EQ(log.order.size(), 51u);
  for (int i = 0; i <= 50; ++i) EXPECT_EQ(log.order[static_cast<std::size_t>(i)], i);
  EXPECT_EQ(log.overlap.load(), 0);
  dispatch_retain(q);
  dispatch_release(q);
  dispatch_release(q);
}

TEST(DispatchQueueDeathTest, SyncOnTheQueuesOwnThreadStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        void* q = dispatch_queue_create("zr.test.self", nullptr);
        dispatch_sync_f(q, q, [](void* q) { dispatch_sync_f(q, nullptr, [](void*) {}); });
      },
      "dispatch_sync_f called on queue \"zr.test.self\" already owned by the current thread");
}

}  // namespace
