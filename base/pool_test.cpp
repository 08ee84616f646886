// The worker pool: every index once, errors carried to the caller, loops from
// several callers kept apart, and a forked child that leaves without its workers.
#include "base/pool.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/sanitizers.hpp"

namespace base {
namespace {

TEST(Pool, EveryIndexRunsOnceInChunksOfTheGrain) {
  struct Case {
    int threads;
    int64_t n, grain;  // grain 0: run, one chunk per thread
  };
  const Case cases[] = {{1, 10, 0}, {4, 0, 0},    {4, 1, 0},   {4, 7, 0},  {8, 1000, 0},
                        {3, 10, 1}, {3, 10, 4},   {8, 5, 100}, {2, 1, 1},  {8, 997, 13}};
  for (const Case& c : cases) {
    Pool pool(c.threads);
    std::vector<std::atomic<int>> seen(static_cast<size_t>(c.n));
    std::atomic<int> chunks{0}, tooBig{0};
    const int64_t limit = c.grain ? c.grain : (c.n + c.threads - 1) / std::max(c.threads, 1);
    auto fn = [&](int64_t b, int64_t e) {
      chunks++;
      if (e - b > limit || e <= b) tooBig++;
      for (int64_t i = b; i < e; i++) seen[static_cast<size_t>(i)]++;
    };
    if (c.grain) {
      pool.runChunks(c.n, c.grain, fn);
    } else {
      pool.run(c.n, fn);
    }
    for (int64_t i = 0; i < c.n; i++)
      ASSERT_EQ(seen[static_cast<size_t>(i)].load(), 1) << c.threads << " threads, n " << c.n << ", index " << i;
    EXPECT_EQ(tooBig.load(), 0) << c.threads << " threads, n " << c.n;
    if (!c.grain) {
      EXPECT_LE(chunks.load(), c.threads);
    }
  }
}

TEST(Pool, AnErrorReachesTheCallerWhoCanRunAgain) {
  Pool pool(4);
  EXPECT_THROW(pool.runChunks(1000, 1,
                              [&](int64_t b, int64_t) {
                                if (b == 3) throw std::runtime_error("chunk 3");
                              }),
               std::runtime_error);
  std::atomic<int64_t> sum{0};
  pool.runChunks(100, 3, [&](int64_t b, int64_t e) {
    for (int64_t i = b; i < e; i++) sum += i;
  });
  EXPECT_EQ(sum.load(), 4950);
}

TEST(Pool, LoopsOfSeveralCallersDoNotMix) {
  Pool pool(4);
  std::vector<std::thread> callers;
  std::atomic<int> wrong{0};
  for (int c = 0; c < 4; c++)
    callers.emplace_back([&, c] {
      for (int round = 0; round < 50; round++) {
        std::vector<int> out(64, -1);
        pool.runChunks(64, 5, [&](int64_t b, int64_t e) {
          for (int64_t i = b; i < e; i++) out[static_cast<size_t>(i)] = c;
        });
        for (int v : out) wrong += v != c;
      }
    });
  for (auto& t : callers) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(Pool, AForkedChildRunsAndEndsWithoutItsParentsWorkers) {
#if ZR_UNDER_TSAN
  // ThreadSanitizer ends a child of a multi-threaded process that starts threads,
  // which is what this case checks; the other builds run it.
  GTEST_SKIP() << "ThreadSanitizer does not support threads started after a multi-threaded fork";
#endif
  auto pool = std::make_unique<Pool>(4);
  pool->run(100, [](int64_t, int64_t) {});
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Waiting for the parent's workers would never end: SIGALRM ends it instead.
    alarm(10);
    std::atomic<int> n{0};
    pool->runChunks(10, 1, [&](int64_t b, int64_t e) { n += static_cast<int>(e - b); });
    pool.reset();
    Pool fresh(3);
    fresh.run(10, [&](int64_t b, int64_t e) { n += static_cast<int>(e - b); });
    _exit(n == 20 ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace
}  // namespace base
