// A cached message send beside a direct call of the same function; an autoreleased
// object in a pool of its own beside the retain and release it stands for.
#include <benchmark/benchmark.h>

#include "standin/objc/runtime.hpp"

namespace {

__attribute__((noinline)) long Add(id, SEL, long a) {
  benchmark::ClobberMemory();
  return a + 1;
}

Class Adder() {
  static Class cls = objc::ClassDef("BenchAdder").Method("add:", Add).Register();
  return cls;
}

void BM_DirectCall(benchmark::State& state) {
  id o = objc::Send(Adder(), "new");
  SEL sel = objc::Sel("add:");
  auto* volatile fn = &Add;  // called through a pointer, as a send ends
  long v = 0;
  for (auto _ : state) benchmark::DoNotOptimize(v = fn(o, sel, v));
  objc_release(o);
}
BENCHMARK(BM_DirectCall);

void BM_CachedSend(benchmark::State& state) {
  id o = objc::Send(Adder(), "new");
  SEL sel = objc::Sel("add:");
  auto send = reinterpret_cast<long (*)(id, SEL, long)>(&objc_msgSend);
  long v = send(o, sel, 0);  // fills the cache
  for (auto _ : state) benchmark::DoNotOptimize(v = send(o, sel, v));
  objc_release(o);
}
BENCHMARK(BM_CachedSend);

void BM_RetainRelease(benchmark::State& state) {
  id o = objc::Send(Adder(), "new");
  for (auto _ : state) {
    objc_retain(o);
    objc_release(o);
  }
  objc_release(o);
}
BENCHMARK(BM_RetainRelease);

void BM_AutoreleasePool(benchmark::State& state) {
  id o = objc::Send(Adder(), "new");
  for (auto _ : state) {
    void* pool = objc_autoreleasePoolPush();
    objc_autorelease(objc_retain(o));
    objc_autoreleasePoolPop(pool);
  }
  objc_release(o);
}
BENCHMARK(BM_AutoreleasePool);

}  // namespace
