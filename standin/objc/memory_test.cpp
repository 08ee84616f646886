// Reference counts, autorelease pools and blocks.
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/block.hpp"
#include "standin/objc/runtime.hpp"

namespace {

// Instances that log their end.
struct Tag {
  std::string name;
  // May be empty, in which case the object ends without a log entry.
  std::function<void(const std::string&)> onFree;
  // Runs when the runtime destroys the slot, so a log entry means the object was really
  // deallocated.
  ~Tag() {
    if (onFree) onFree(name);
  }
};
objc::Slot<Tag> tag;

Class Tagged() {
  static Class cls = objc::ClassDef("Tagged").State(tag).Register();
  return cls;
}

// Collects the names of freed objects in the order they end. It is locked because objects may end
// on a thread other than the one that reads the log.
struct FreeLog {
  std::mutex mu;
  std::vector<std::string> names;
  void Add(const std::string& n) {
    std::lock_guard lk(mu);
    names.push_back(n);
  }
  // Empties the log as it reads it, so each check sees only what was freed since the last one.
  std::vector<std::string> Take() {
    std::lock_guard lk(mu);
    return std::exchange(names, {});
  }
};

// Returns an object with one reference, owned by the caller. The log is captured by reference and
// must outlive the object.
id Make(const std::string& name, FreeLog& log) {
  id o = objc::Send(Tagged(), "new");
  tag(o).name = name;
  tag(o).onFree = [&log](const std::string& n) { log.Add(n); };
  return o;
}

TEST(Memory, RetainReleaseCount) {
  FreeLog log;
  id o = Make("a", log);
  EXPECT_EQ(objc_retain(o), o);
  // One reference from new and one from the retain.
  EXPECT_EQ(objc::RetainCount(o), 2u);
  objc_release(o);
  EXPECT_TRUE(log.Take().empty());
  objc_release(o);
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"a"}));
  EXPECT_EQ(objc_retain(nullptr), nullptr);
  objc_release(nullptr);
  EXPECT_EQ(objc_autorelease(nullptr), nullptr);
  // Class objects are not counted.
  EXPECT_EQ(objc_retain(objc::AsId(Tagged())), objc::AsId(Tagged()));
  objc_release(objc::AsId(Tagged()));
}

TEST(Memory, ImmortalObjectsIgnoreReleases) {
  FreeLog log;
  id o = Make("forever", log);
  std::int64_t live = objc::LiveObjects();
  objc::MakeImmortal(o);
  // An immortal object leaves the live count at once, although its memory stays.
  EXPECT_EQ(objc::LiveObjects(), live - 1);
  objc_release(o);
  // The object had a single reference, so these two releases would have freed an ordinary one.
  objc_release(o);
  EXPECT_TRUE(log.Take().empty());
  // The object outlives this test but its callback refers to the local log, so the callback is
  // removed.
  tag(o).onFree = nullptr;
}

// Nested pools on two threads at once: the inner pop frees what came after its push,
// newest first, and nothing before; the outer pop frees the rest.
TEST(Memory, NestedPoolsOnTwoThreads) {
  // Keeps the two threads in step, so both have pools open at the same time. Each worker must
  // arrive equally often, or the other would wait forever.
  std::barrier sync(2);
  auto worker = [&](const std::string& who, std::vector<std::string>& afterInner, std::vector<std::string>& afterOuter,
                    std::vector<std::string>& beforeInner) {
    FreeLog log;
    void* outer = objc_autoreleasePoolPush();
    objc_autorelease(Make(who + "1", log));
    sync.arrive_and_wait();
    void* inner = objc_autoreleasePoolPush();
    objc_autorelease(Make(who + "2", log));
    sync.arrive_and_wait();
    objc_autorelease(Make(who + "3", log));
    sync.arrive_and_wait();
    // Nothing may be freed before the inner pop, even though the other thread has pools of its
    // own.
    beforeInner = log.Take();
    objc_autoreleasePoolPop(inner);
    afterInner = log.Take();
    sync.arrive_and_wait();
    objc_autoreleasePoolPop(outer);
    afterOuter = log.Take();
  };
  std::vector<std::string> innerA, outerA, beforeA, innerB, outerB, beforeB;
  // std::thread copies its arguments, so the result vectors are passed by reference wrapper. They
  // are read only after the joins.
  std::thread a(worker, "a", std::ref(innerA), std::ref(outerA), std::ref(beforeA));
  std::thread b(worker, "b", std::ref(innerB), std::ref(outerB), std::ref(beforeB));
  a.join();
  b.join();
  EXPECT_TRUE(beforeA.empty());
  EXPECT_TRUE(beforeB.empty());
  EXPECT_EQ(innerA, (std::vector<std::string>{"a3", "a2"}));
  EXPECT_EQ(innerB, (std::vector<std::string>{"b3", "b2"}));
  EXPECT_EQ(outerA, (std::vector<std::string>{"a1"}));
  EXPECT_EQ(outerB, (std::vector<std::string>{"b1"}));
}

TEST(Memory, OuterPopAlsoDrainsInnerPoolsAndLaterAutoreleases) {
  FreeLog log;
  void* outer = objc_autoreleasePoolPush();
  objc_autorelease(Make("x", log));
  objc_autoreleasePoolPush();  // never popped by itself
  objc_autorelease(Make("y", log));
  // The token of the outer pool covers everything pushed since, including the inner pool, so y
  // goes before x.
  objc_autoreleasePoolPop(outer);
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"y", "x"}));
}

// Autoreleases "first", whose end autoreleases "late".
void AutoreleaseOneThatAutoreleasesAnother(FreeLog& log) {
  // Its single reference stays unreleased until the end of first hands it to a pool.
  id late = Make("late", log);
  id first = Make("first", log);
  // Replaces the callback set by Make, so it has to log the name itself.
  tag(first).onFree = [&log, late](const std::string& n) {
    log.Add(n);
    objc_autorelease(late);
  };
  objc_autorelease(first);
}

TEST(Memory, ObjectAutoreleasedWhileDrainingIsDrainedToo) {
  FreeLog log;
  void* pool = objc_autoreleasePoolPush();
  AutoreleaseOneThatAutoreleasesAnother(log);
  // Freeing first adds late to the pool that is being emptied, so the pop has to go on until
  // nothing is left.
  objc_autoreleasePoolPop(pool);
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"first", "late"}));
}

TEST(Memory, ThreadEndDrainsItsPools) {
  FreeLog log;
  std::thread([&] {
    // Left open on purpose; the end of the thread has to drain it, newest first. The join returns
    // only after thread-specific destructors have run, so the log is complete when read.
    objc_autoreleasePoolPush();
    objc_autorelease(Make("t1", log));
    objc_autorelease(Make("t2", log));
  }).join();
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"t2", "t1"}));
}

// Runs fn while the calling thread ends, from a thread-specific key's destructor of
// its own (as a library that keeps per-thread state would).
void AtThreadEnd(std::function<void()> fn) {
  // One key serves the whole process, while each thread stores its own value under it.
  static const pthread_key_t key = [] {
    pthread_key_t k;
    pthread_key_create(&k, [](void* p) {
      // Takes ownership, so the function is deleted after it has run.
      std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(p));
      (*f)();
    });
    return k;
  }();
  // The destructor runs only for a value that is not null. Call this at most once per thread, as
  // the key holds one function.
  pthread_setspecific(key, new std::function<void()>(std::move(fn)));
}

// What a thread autoreleases is released by the time it has ended, also what the
// drain itself autoreleases and what another key's destructor autoreleases during
// the thread's end, before or after the pools were drained. The order between the
// thread's own pool and another key's destructor follows the keys' order, which
// nothing here sets, so those cases compare the names without order.
TEST(Memory, ThreadEndReleasesEverythingAutoreleased) {
  struct Case {
    const char* what;
    std::function<void(FreeLog&)> thread;
    std::vector<std::string> freed;
    // When false, the freed names are sorted before the comparison, so the expected list must be
    // written in sorted order.
    bool ordered;
  };
  const Case cases[] = {
      {"freed while draining, autoreleases another",
       [](FreeLog& log) {
         objc_autoreleasePoolPush();
         AutoreleaseOneThatAutoreleasesAnother(log);
       },
       {"first", "late"},
       true},
      {"another key's destructor autoreleases, no pool ever used",
       [](FreeLog& log) { AtThreadEnd([&log] { objc_autorelease(Make("late", log)); }); },
       {"late"},
       true},
      {"another key's destructor autoreleases beside an open pool",
       [](FreeLog& log) {
         objc_autoreleasePoolPush();
         objc_autorelease(Make("early", log));
         AtThreadEnd([&log] { objc_autorelease(Make("late", log)); });
       },
       {"early", "late"},
       false},
      {"another key's destructor pushes a pool it never pops",
       [](FreeLog& log) {
         // Autoreleased with no pool pushed; the end of the thread has to release it all the same.
         objc_autorelease(Make("early", log));
         AtThreadEnd([&log] {
           objc_autoreleasePoolPush();
           objc_autorelease(Make("late", log));
         });
       },
       {"early", "late"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FreeLog log;
    // Compared after the join to catch an object that was neither logged nor freed.
    const std::int64_t live = objc::LiveObjects();
    std::thread(c.thread, std::ref(log)).join();
    std::vector<std::string> freed = log.Take();
    if (!c.ordered) std::sort(freed.begin(), freed.end());
    EXPECT_EQ(freed, c.freed);
    EXPECT_EQ(objc::LiveObjects(), live);
  }
}

TEST(MemoryDeathTest, MisuseEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The value was never returned by a push. The second case pops a valid token twice.
  EXPECT_DEATH(objc_autoreleasePoolPop(reinterpret_cast<void*>(1000)), "autorelease pool");
  EXPECT_DEATH(
      {
        void* p = objc_autoreleasePoolPush();
        objc_autoreleasePoolPop(p);
        objc_autoreleasePoolPop(p);
      },
      "autorelease pool");
}

// --- blocks ---------------------------------------------------------------------------

// A block laid out by hand, as a compiler would: captured shared state and helpers that
// count their calls.
struct Shared {
  // Atomic because the block is invoked on another thread than the one that reads the sum.
  std::atomic<int> sum{0};
  std::atomic<int> copies{0};
  std::atomic<int> disposes{0};
};
struct Descriptor {
  // The runtime reads this record, so the order of the fields is fixed; size tells it how many
  // bytes of the block to copy.
  unsigned long reserved, size;
  void (*copy)(void*, const void*);
  void (*dispose)(const void*);
};
// The fields up to descriptor are the layout the runtime expects of a block; captured values
// follow them.
struct HandBlock {
  void* isa;
  int flags;
  int reserved;
  void (*invoke)(HandBlock*, int);
  const Descriptor* descriptor;
  Shared* shared;
};
const Descriptor kHandDescriptor{
    0, sizeof(HandBlock),
    [](void* dst, const void* src) {
      auto* d = static_cast<HandBlock*>(dst);
      d->shared = static_cast<const HandBlock*>(src)->shared;
      // Counts how often the runtime made a heap copy; dispose below counts the ends of such
      // copies.
      d->shared->copies++;
    },
    [](const void* b) { static_cast<const HandBlock*>(b)->shared->disposes++; }};

// Makes the literal in its own frame and returns the heap copy.
__attribute__((noinline)) void* CopiedBlock(Shared* shared) {
  // The literal dies with this frame, so a copy that still depended on it would break in the
  // caller. The flag tells the runtime that the descriptor has copy and dispose helpers.
  HandBlock lit{objc::StackBlockClass(), BLOCK_HAS_COPY_DISPOSE, 0,
                [](HandBlock* self, int v) { self->shared->sum += v; }, &kHandDescriptor, shared};
  return _Block_copy(&lit);
}

TEST(Block, HeapCopyOutlivesItsScopeAndIsDisposedOnce) {
  std::int64_t live = objc::LiveObjects();
  Shared shared;
  void* heap = CopiedBlock(&shared);
  ASSERT_NE(heap, nullptr);
  // The copy's class is changed from the stack block class to the heap one.
  EXPECT_EQ(static_cast<HandBlock*>(heap)->isa, objc::MallocBlockClass());
  EXPECT_EQ(shared.copies, 1);
  std::thread([heap] {
    auto* b = static_cast<HandBlock*>(heap);
    b->invoke(b, 5);
    b->invoke(b, 6);
  }).join();
  EXPECT_EQ(shared.sum, 11);
  // The count is now 2 and the helper has not run again, so the first release below must not
  // dispose and the second must.
  EXPECT_EQ(_Block_copy(heap), heap);  // a heap block counts up
  EXPECT_EQ(shared.copies, 1);
  _Block_release(heap);
  EXPECT_EQ(shared.disposes, 0);
  _Block_release(heap);
  EXPECT_EQ(shared.disposes, 1);
  EXPECT_EQ(objc::LiveObjects(), live);
}

TEST(Block, GlobalAndStackBlocksAreNotCounted) {
  Shared shared;
  HandBlock global{objc::GlobalBlockClass(), BLOCK_IS_GLOBAL, 0, [](HandBlock*, int) {}, &kHandDescriptor, &shared};
  EXPECT_EQ(_Block_copy(&global), &global);
  _Block_release(&global);
  HandBlock stack{objc::StackBlockClass(), BLOCK_HAS_COPY_DISPOSE, 0, [](HandBlock*, int) {}, &kHandDescriptor, &shared};
  // A stack block belongs to its frame, so releasing it does nothing and dispose is not called.
  _Block_release(&stack);
  EXPECT_EQ(objc::Send(objc::AsId(&global), "copy"), objc::AsId(&global));
  EXPECT_EQ(objc::Send(objc::AsId(&stack), "retain"), objc::AsId(&stack));
  EXPECT_EQ(shared.copies, 0);
  EXPECT_EQ(shared.disposes, 0);
  EXPECT_EQ(_Block_copy(nullptr), nullptr);
  _Block_release(nullptr);
}

TEST(Block, BlocksAnswerRetainReleaseCopyAndAutorelease) {
  Shared shared;
  HandBlock stack{objc::StackBlockClass(), BLOCK_HAS_COPY_DISPOSE, 0, [](HandBlock*, int) {}, &kHandDescriptor, &shared};
  id heap = objc::Send(objc::AsId(&stack), "copy");
  ASSERT_NE(heap, objc::AsId(&stack));
  EXPECT_EQ(objc::Send<unsigned long>(heap, "retainCount"), 1u);
  EXPECT_EQ(objc::Send(heap, "retain"), heap);
  EXPECT_EQ(objc::Send(heap, "copy"), heap);
  // One from the first copy, one from retain and one from copying a heap block, which only counts
  // up.
  EXPECT_EQ(objc::Send<unsigned long>(heap, "retainCount"), 3u);
  EXPECT_TRUE(objc::Send<bool>(heap, "isKindOfClass:", objc_getClass("NSBlock")));
  objc_release(heap);
  objc_release(heap);
  void* pool = objc_autoreleasePoolPush();
  // Two releases left one reference, which now belongs to the pool; the pop drops it and disposes
  // the block.
  objc_autorelease(heap);
  EXPECT_EQ(shared.disposes, 0);
  objc_autoreleasePoolPop(pool);
  EXPECT_EQ(shared.disposes, 1);
}

// The block builder of base/: the callable is copied into the heap copy and destroyed
// with it; the stack literal keeps its own.
TEST(Block, BuilderCopiesAndDisposesTheCallable) {
  auto state = std::make_shared<std::atomic<int>>(0);
  void* heap = nullptr;
  {
    auto blk = base::MakeBlock<int(int, double)>(objc::StackBlockClass(), [state](int a, double b) {
      *state += a;
      return static_cast<int>(b * 2);
    });
    // The callable adds 1 to the state and returns 1.5 * 2 = 3.
    EXPECT_EQ(base::CallBlock<int>(blk.get(), 1, 1.5), 3);
    heap = _Block_copy(blk.get());
    // Three owners: the local variable, the callable in the stack literal and the one in the heap
    // copy.
    EXPECT_EQ(state.use_count(), 3);
  }
  // The literal has gone out of scope and destroyed its callable, leaving the local variable and
  // the heap copy.
  EXPECT_EQ(state.use_count(), 2);
  int answer = 0;
  std::thread([&] { answer = base::CallBlock<int>(heap, 4, 10.0); }).join();
  EXPECT_EQ(answer, 20);
  // The calls through the literal and the heap copy share one state: 1 + 4 = 5.
  EXPECT_EQ(*state, 5);
  _Block_release(heap);
  EXPECT_EQ(state.use_count(), 1);
}

}  // namespace
