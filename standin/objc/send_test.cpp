// Typed message sends through the assembly entry points: every argument and result
// shape the program uses reaches a C++ method unchanged, on a cache miss and a hit.
#include <gtest/gtest.h>

#include <cstdarg>
#include <functional>
#include <string>
#include <vector>

#include "base/block.hpp"
#include "standin/objc/geometry_test.hpp"
#include "standin/objc/runtime.hpp"

namespace {


// What the last method saw.
struct Seen {
  // The integer arguments in declaration order. Each method that records them assigns the whole
  // vector, so nothing is left over from a longer list.
  std::vector<long> ints;
  std::vector<double> doubles;
  Rect rect{};
  // What the completion block returned to the method.
  long blockAnswer = 0;
};
// Shared at file scope because the methods are lambdas without captures, which cannot reach a
// test's locals.
Seen seen;

// n says how many doubles follow. A variadic callee relies on the register count in al to decide
// whether to save the vector registers, so a send that spoils rax can lose the values va_arg reads
// here.
double SumOf(id, SEL, int n, ...) {
  va_list ap;
  va_start(ap, n);
  double s = 0;
  for (int i = 0; i < n; ++i) s += va_arg(ap, double);
  va_end(ap);
  return s;
}

Class Probe() {
  // Built once, on the first call: defining the same class name a second time would end the
  // process.
  static Class cls = objc::ClassDef("SendProbe")
      .Method("ints6:b:c:d:e:f:", +[](id, SEL, long a, long b, long c, long d, long e, long f) -> long {
        // Receiver and selector take two of the six integer registers, so a to d arrive in
        // registers and e and f on the stack.
        seen.ints = {a, b, c, d, e, f};
        return a + b + c + d + e + f;
      })
      .Method("ints8:b:c:d:e:f:g:h:", +[](id, SEL, long a, long b, long c, long d, long e, long f, long g, long h) -> long {
        // Returns the argument furthest up the stack, so the result alone shows whether that slot
        // was reached.
        seen.ints = {a, b, c, d, e, f, g, h};
        return h;
      })
      .Method("mixed:x:b:y:z:c:w:", +[](id, SEL, long a, double x, long b, double y, double z, long c, double w) -> double {
        // Integers and doubles use separate register sequences: a, b, c come in rdx, rcx, r8 and
        // x, y, z, w in xmm0 to xmm3.
        seen.ints = {a, b, c};
        seen.doubles = {x, y, z, w};
        return x + y + z + w;
      })
      // The screenshot request's shape: a rectangle by value (on the stack), then a block.
      .Method("captureImageInRect:completionHandler:", +[](id, SEL, Rect r, void* handler) {
        seen.rect = r;
        // Runs the block before returning, so the caller's stack block is still alive and needs no
        // copy.
        seen.blockAnswer = base::CallBlock<long>(handler, 7L);
      })
      .Method("tokenRangeAtIndex:", +[](id, SEL, unsigned long i) { return Range{i, i + 5}; })
      .Method("location", +[](id, SEL) { return Point{1.5, -2.25}; })
      .Method("scale", +[](id, SEL) { return 2.5; })
      .Method("frame", +[](id, SEL) { return Rect{10, 20, 300, 200}; })
      .Method("insetRect:by:", +[](id, SEL, Rect r, double d) { return Rect{r.x + d, r.y + d, r.w - 2 * d, r.h - 2 * d}; })
      .Method("sumOf:", SumOf)
      .Register();
  return cls;
}

// Adding a method to a registered class empties every cache, so the next send misses.
void FlushCaches() {
  // Counts across calls so that every name is new; class_addMethod adds nothing for a selector the
  // class already has.
  static int n = 0;
  std::string name = "flush" + std::to_string(n++);
  class_addMethod(Probe(), objc::Sel(name.c_str()), reinterpret_cast<IMP>(+[](id, SEL) {}), "");
}

TEST(Send, TypedShapesReachTheMethod) {
  struct Case {
    const char* name;
    // Called twice on the same probe, so it must give the same answers when repeated.
    std::function<void(id)> run;
  };
  const std::vector<Case> cases = {
      {"six integers, the last two on the stack",
       [](id p) {
         // The L suffixes matter: Send builds the function type from the arguments as passed, and
         // a plain 1 would go as an int to a method that reads a long.
         EXPECT_EQ(objc::Send<long>(p, "ints6:b:c:d:e:f:", 1L, 2L, 3L, 4L, 5L, 6L), 21);
         EXPECT_EQ(seen.ints, (std::vector<long>{1, 2, 3, 4, 5, 6}));
       }},
      {"eight integers, four on the stack",
       [](id p) {
         // 1L << 40 does not fit in 32 bits, so a truncated stack slot would show.
         EXPECT_EQ(objc::Send<long>(p, "ints8:b:c:d:e:f:g:h:", -1L, 2L, -3L, 4L, 1L << 40, 6L, 7L, 8L), 8);
         EXPECT_EQ(seen.ints, (std::vector<long>{-1, 2, -3, 4, 1L << 40, 6, 7, 8}));
       }},
      {"four doubles between integers",
       [](id p) {
         // 0.5 + 1.25 - 3.0 + 100.0 = 98.75, exact in binary, so plain equality holds.
         EXPECT_EQ(objc::Send<double>(p, "mixed:x:b:y:z:c:w:", 1L, 0.5, 2L, 1.25, -3.0, 3L, 100.0), 98.75);
         EXPECT_EQ(seen.ints, (std::vector<long>{1, 2, 3}));
         EXPECT_EQ(seen.doubles, (std::vector<double>{0.5, 1.25, -3.0, 100.0}));
       }},
      {"a rectangle by value, then a block",
       [](id p) {
         long base = 35;
         // Captures base by reference; the method passes 7, giving 35 + 7 = 42.
         auto handler = base::MakeBlock<long(long)>(objc::StackBlockClass(), [&](long v) { return base + v; });
         objc::Send<void>(p, "captureImageInRect:completionHandler:", Rect{1, 2, 900, 400}, handler.get());
         EXPECT_EQ(seen.rect, (Rect{1, 2, 900, 400}));
         EXPECT_EQ(seen.blockAnswer, 42);
       }},
      {"a range in rax:rdx",
       [](id p) { EXPECT_EQ(objc::Send<Range>(p, "tokenRangeAtIndex:", 3UL), (Range{3, 8})); }},
      {"a point in xmm0:xmm1", [](id p) { EXPECT_EQ(objc::Send<Point>(p, "location"), (Point{1.5, -2.25})); }},
      {"a double", [](id p) { EXPECT_EQ(objc::Send<double>(p, "scale"), 2.5); }},
      {"a rectangle through the hidden result pointer",
       [](id p) {
         Rect r = objc::Send<Rect>(p, "frame");
         EXPECT_EQ(r.x, 10);
         EXPECT_EQ(r.y, 20);
         EXPECT_EQ(r.w, 300);
         EXPECT_EQ(r.h, 200);
       }},
      {"a rectangle in and out with a double",
       [](id p) { EXPECT_EQ(objc::Send<Rect>(p, "insetRect:by:", Rect{0, 0, 100, 50}, 5.0), (Rect{5, 5, 90, 40})); }},
      {"variadic doubles keep the vector-register count in rax",
       [](id p) {
         // Cast by hand because Send uses a fixed-argument type, and the caller sets al only when
         // calling through a variadic one.
         auto fn = reinterpret_cast<double (*)(id, SEL, int, ...)>(&objc_msgSend);
         EXPECT_EQ(fn(p, objc::Sel("sumOf:"), 3, 1.5, 2.5, 4.0), 8.0);
       }},
  };
  // alloc's reference is held across all cases and given back after the loop.
  id probe = objc::Send(objc::Send(Probe(), "alloc"), "init");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlushCaches();
    c.run(probe);  // cache miss: through the lookup
    c.run(probe);  // cache hit
  }
  objc_release(probe);
}

TEST(Send, NilReceiverAnswersZero) {
  Probe();
  id nil = nullptr;
  EXPECT_EQ(objc::Send<long>(nil, "ints6:b:c:d:e:f:", 1L, 2L, 3L, 4L, 5L, 6L), 0);
  EXPECT_EQ(objc::Send<id>(nil, "anything"), nullptr);
  // Both result registers must be cleared: the index 3 travels in rdx, so a stale rdx would give
  // {0, 3}.
  EXPECT_EQ(objc::Send<Range>(nil, "tokenRangeAtIndex:", 3UL), (Range{0, 0}));
  EXPECT_EQ(objc::Send<Point>(nil, "location"), (Point{0, 0}));
  EXPECT_EQ(objc::Send<double>(nil, "scale"), 0.0);
  EXPECT_EQ(objc::Send<bool>(nil, "respondsToSelector:", objc::Sel("scale")), false);
  // The _stret form leaves the caller's memory alone and answers its address.
  Rect r{1, 2, 3, 4};
  // Spells the hidden result pointer as an ordinary first argument, which occupies the same
  // register, so the test can inspect both the memory and the returned address.
  auto stret = reinterpret_cast<Rect* (*)(Rect*, id, SEL)>(&objc_msgSend_stret);
  EXPECT_EQ(stret(&r, nil, objc::Sel("frame")), &r);
  EXPECT_EQ(r, (Rect{1, 2, 3, 4}));
  // One struct serves both entries, which differ in whether the search starts at the given class
  // or its superclass; with a nil receiver the answer is zero either way.
  objc_super sup{nil, Probe()};
  EXPECT_EQ(reinterpret_cast<long (*)(objc_super*, SEL)>(&objc_msgSendSuper)(&sup, objc::Sel("hash")), 0);
  EXPECT_EQ(reinterpret_cast<long (*)(objc_super*, SEL)>(&objc_msgSendSuper2)(&sup, objc::Sel("hash")), 0);
  auto superStret = reinterpret_cast<Rect* (*)(Rect*, objc_super*, SEL)>(&objc_msgSendSuper2_stret);
  EXPECT_EQ(superStret(&r, &sup, objc::Sel("frame")), &r);
  EXPECT_EQ(r, (Rect{1, 2, 3, 4}));
}

}  // namespace
