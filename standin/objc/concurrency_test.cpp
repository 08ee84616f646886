// Sends from many threads while another thread registers classes and adds methods
// (run under ThreadSanitizer with -DZR_TSAN=ON).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "base/dynlib.hpp"
#include "standin/objc/runtime.hpp"

namespace {

long Value(id self, SEL) { return static_cast<long>(std::hash<std::string>{}(class_getName(object_getClass(self))) & 0xffff); }
long Twice(id self, SEL) { return 2 * objc::Send<long>(self, "value"); }

TEST(Concurrency, EightSendersWhileClassesAreRegistered) {
  constexpr int kSenders = 8;
  constexpr int kClasses = 60;
  Class base = objc::ClassDef("Counted").Method("value", Value).Method("twice", Twice).Register();
  std::atomic<int> registered{0};
  std::atomic<bool> done{false};
  std::atomic<long> wrong{0};

  std::thread registrar([&] {
    for (int i = 0; i < kClasses; ++i) {
      std::string name = "Counted" + std::to_string(i);
      // Odd classes derive from the base, even ones from the class before them.
      Class super = i % 2 || i == 0 ? base : objc_getClass(("Counted" + std::to_string(i - 1)).c_str());
      Class c = objc_allocateClassPair(super, name.c_str(), 0);
      class_addMethod(c, objc::Sel(("only" + std::to_string(i)).c_str()), reinterpret_cast<IMP>(Value), "");
      objc_registerClassPair(c);
      // A method added to a registered class empties every cache while senders read them.
      if (i % 10 == 0) class_addMethod(c, objc::Sel("extra"), reinterpret_cast<IMP>(Value), "");
      registered.store(i + 1, std::memory_order_release);
    }
    done = true;
  });

  std::vector<std::thread> senders;
  for (int t = 0; t < kSenders; ++t) {
    senders.emplace_back([&, t] {
      for (int n = 0; n < 400 || !done; ++n) {
        int have = registered.load(std::memory_order_acquire);
        std::string name = have ? "Counted" + std::to_string((n * 7 + t) % have) : "Counted";
        Class c = objc_getClass(name.c_str());
        if (!c) {
          ++wrong;
          continue;
        }
        id o = objc::Send(objc::Send(c, "alloc"), "init");
        long v = objc::Send<long>(o, "value");
        if (objc::Send<long>(o, "twice") != 2 * v || v != Value(o, nullptr)) ++wrong;
        if (!objc::Send<bool>(o, "respondsToSelector:", objc::Sel("twice"))) ++wrong;
        objc_release(o);
      }
    });
  }
  registrar.join();
  for (auto& s : senders) s.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(registered, kClasses);
}

TEST(Concurrency, SelectorsRegisteredConcurrentlyAreOne) {
  std::vector<std::thread> ts;
  std::vector<SEL> got(8);
  for (int t = 0; t < 8; ++t) ts.emplace_back([&, t] { got[t] = sel_registerName("raceSelector:"); });
  for (auto& t : ts) t.join();
  for (SEL s : got) EXPECT_EQ(s, got[0]);
  EXPECT_STREQ(sel_getName(got[0]), "raceSelector:");
}

// Live counts add up across threads: an object made on one thread and freed on another,
// objects of threads that ended and objects made while other threads make and free their
// own.
TEST(Concurrency, LiveCountsAddUpAcrossThreads) {
  Class cls = objc::ClassDef("TalliedAcrossThreads").Register();
  const std::int64_t all = objc::LiveObjects();
  auto mine = [] { return objc::LiveObjectsOf("TalliedAcrossThreads"); };
  ASSERT_EQ(mine(), 0);

  id made = nullptr;
  std::thread([&] { made = class_createInstance(cls, 0); }).join();
  EXPECT_EQ(mine(), 1);
  EXPECT_EQ(objc::LiveObjects(), all + 1);
  std::thread([&] { objc_release(made); }).join();
  EXPECT_EQ(mine(), 0);

  // Eight rounds of threads, each keeping some of its objects and freeing others,
  // some of those the previous round kept; the count read while they run stays in
  // range, and the count after them is exact.
  constexpr int kThreads = 8, kRounds = 8, kEach = 50;
  std::vector<id> kept;
  std::atomic<bool> stop{false};
  std::atomic<bool> outOfRange{false};
  std::thread reader([&] {
    while (!stop.load()) {
      const std::int64_t n = mine();
      if (n < 0 || n > kThreads * kEach * 2) outOfRange = true;
    }
  });
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::vector<id>> out(kThreads);
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; ++t) {
      id old = t < static_cast<int>(kept.size()) ? kept[static_cast<std::size_t>(t)] : nullptr;
      ts.emplace_back([&, t, old] {
        for (int i = 0; i < kEach; ++i) {
          id o = class_createInstance(cls, 0);
          if (i % 5 == 0) out[static_cast<std::size_t>(t)].push_back(o);
          else objc_release(o);
        }
        if (old) objc_release(old);
      });
    }
    for (auto& t : ts) t.join();
    kept.erase(kept.begin(), kept.begin() + std::min<std::ptrdiff_t>(kThreads, static_cast<std::ptrdiff_t>(kept.size())));
    for (auto& v : out) kept.insert(kept.end(), v.begin(), v.end());
    EXPECT_EQ(mine(), static_cast<std::int64_t>(kept.size())) << "round " << round;
  }
  stop = true;
  reader.join();
  EXPECT_FALSE(outOfRange);
  for (id o : kept) objc_release(o);
  EXPECT_EQ(mine(), 0);
  EXPECT_EQ(objc::LiveObjects(), all);
}

// base::Library falls back to this stand-in for the platform path, and the process
// holds one runtime: the opened library and the linked one are the same.
TEST(Library, PlatformPathOpensTheOneRuntime) {
  auto lib = base::Library::Open("/usr/lib/libobjc.A.dylib");
  ASSERT_TRUE(lib) << lib.error().Message();
  EXPECT_TRUE(lib->Path().ends_with("/libobjc.A.so")) << lib->Path();
  for (auto [name, addr] : std::vector<std::pair<const char*, void*>>{
           {"objc_msgSend", reinterpret_cast<void*>(&objc_msgSend)},
           {"objc_msgSend_stret", reinterpret_cast<void*>(&objc_msgSend_stret)},
           {"objc_msgSendSuper", reinterpret_cast<void*>(&objc_msgSendSuper)},
           {"_Block_copy", reinterpret_cast<void*>(&_Block_copy)},
           {"_NSConcreteStackBlock", objc::StackBlockClass()},
           {"pthread_main_np", reinterpret_cast<void*>(&pthread_main_np)}}) {
    auto sym = lib->Symbol(name);
    ASSERT_TRUE(sym) << name;
    EXPECT_EQ(*sym, addr) << name;
  }
  using GetClass = Class (*)(const char*);
  GetClass get = nullptr;
  ASSERT_TRUE(lib->Bind(get, "objc_getClass"));
  EXPECT_EQ(get("NSObject"), objc_getClass("NSObject"));
}

TEST(Library, MainThreadIsKnown) {
  EXPECT_NE(pthread_main_np(), 0);
  int other = -1;
  std::thread([&] { other = pthread_main_np(); }).join();
  EXPECT_EQ(other, 0);
}

}  // namespace
