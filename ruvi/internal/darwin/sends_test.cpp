// Message sends over a probe class registered with classDef: every typed shape reaches
// its method with its arguments in order and brings its result back; word sends, super
// sends and block calls pass at most 10, 8 and 7 arguments; super sends run the
// superclass of the named class.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "ruvi/internal/darwin/darwin_test.hpp"

namespace ruvi::darwin::testing {
namespace {

objc::ID probeSelf;  // the probe instance of the running test
std::string seen;    // what the last probe method received

// Turns an argument or result into short text that can be compared. Objects and pointers are shown
// by kind, since their addresses differ from run to run, and each struct type has its own
// brackets, so a point cannot pass for a size.
template <typename T>
std::string Show(T v) {
  if constexpr (std::is_same_v<T, objc::ID>) {
    // Nil is tested first because probeSelf is itself nil outside a running test.
    return !v ? "nil" : v == probeSelf ? "self" : "obj";
  } else if constexpr (std::is_same_v<T, NSRect>) {
    return fmt::format("[{} {} {} {}]", v.Origin.X, v.Origin.Y, v.Size.Width, v.Size.Height);
  } else if constexpr (std::is_same_v<T, NSPoint>) {
    return fmt::format("({} {})", v.X, v.Y);
  } else if constexpr (std::is_same_v<T, NSSize>) {
    return fmt::format("<{} {}>", v.Width, v.Height);
  } else if constexpr (std::is_pointer_v<T>) {
    return v ? "ptr" : "null";
  } else if constexpr (std::is_same_v<T, signed char>) {
    // Printed as a number, so a flag reads 1 or 0 and not as a character.
    return std::to_string(static_cast<int>(v));
  } else {
    return fmt::format("{}", v);
  }
}

// Starts seen afresh with the method's name, then appends the arguments from left to right, each
// after a space: Saw("setFrame:display:", kR, 1) leaves "setFrame:display: [1 2 3 4] 1".
template <typename... T>
void Saw(const char* name, T... v) {
  seen = name;
  ((seen += " " + Show(v)), ...);
}

// The four numbers all differ, so swapped or shifted fields change the text.
constexpr NSRect kFrame{{10, 20}, {300, 200}};
constexpr NSRect kR{{1, 2}, {3, 4}};
// Both coordinates are exact in binary, so they print the same after the trip; the negative one
// also checks the sign.
constexpr NSPoint kP{1.5, -2.25};
constexpr NSSize kS{5, 6};
// Passed as the argument past a limit, this value would stand out if it took the place of a real
// one.
constexpr long kSentinel = 0x5EED5EED;

using objc::ID;
using objc::SEL;

// RuviProbeBase < RuviProbe < RuviProbeChild: each answers "who" with its own number,
// so a super send shows whose implementation ran.
objc::ID ProbeClass() {
  // A class name can be registered only once in a process, so the whole family is made on the
  // first call and later calls return the stored class.
  static objc::Class probe = [] {
    // The base comes first because the next definition names it as superclass. The unary plus in
    // front of each lambda turns it into a plain function pointer, the form a method
    // implementation needs; such a lambda cannot capture, which is why results go through the
    // global seen.
    classDef("RuviProbeBase", "NSObject", {},
             {
                 {sel("who"), +[](ID, SEL) -> long { return 1; }},
                 {sel("setFrameSize:"), +[](ID, SEL, NSSize s) { Saw("base setFrameSize:", s); }},
                 {sel("hitTest:"), +[](ID self, SEL, NSPoint p) -> ID {
                    // RuviProbe answers the same selector with other text and with nil, so both
                    // the record and the result tell which class ran.
                    Saw("base hitTest:", p);
                    return self;
                  }},
                 {sel("eight:b:c:d:e:f:g:h:"),
                  +[](ID, SEL, long a, long b, long c, long d, long e, long f, long g, long h) -> long {
                    // The sum of the first and last arguments shows in the result that both ends
                    // of the list arrived: 1 + 8 = 9.
                    Saw("eight", a, b, c, d, e, f, g, h);
                    return a + h;
                  }},
             });
    // The methods who, setFrameSize:, hitTest: and the eight-argument one override the base so
    // that super sends can be told apart. Most of the others give one typed send each a method
    // with a matching signature.
    objc::Class cls = classDef(
        "RuviProbe", "RuviProbeBase", {"NSObject"},
        {
            {sel("who"), +[](ID, SEL) -> long { return 2; }},
            {sel("setFrameSize:"), +[](ID, SEL, NSSize s) { Saw("probe setFrameSize:", s); }},
            {sel("frame"), +[](ID, SEL) {
               Saw("frame");
               return kFrame;
             }},
            {sel("contentRectForFrameRect:styleMask:"), +[](ID, SEL, NSRect r, std::uint64_t m) {
               Saw("contentRect", r, m);
               // Every field is changed, so a send that merely echoed its argument would fail: [1
               // 2 3 4] comes back as [2 3 1 2].
               return NSRect{{r.Origin.X + 1, r.Origin.Y + 1}, {r.Size.Width - 2, r.Size.Height - 2}};
             }},
            {sel("convertRectToScreen:"), +[](ID, SEL, NSRect r) {
               Saw("convertRectToScreen:", r);
               // Only x moves, by 100, which also shows that the other three fields come back in
               // their places.
               return NSRect{{r.Origin.X + 100, r.Origin.Y}, r.Size};
             }},
            {sel("setFrame:"), +[](ID, SEL, NSRect r) { Saw("setFrame:", r); }},
            {sel("drawInRect:fromRect:operation:fraction:"),
             +[](ID, SEL, NSRect a, NSRect b, std::uint64_t op, double f) { Saw("draw", a, b, op, f); }},
            {sel("initWithBitmapDataPlanes:pixelsWide:pixelsHigh:bitsPerSample:samplesPerPixel:hasAlpha:isPlanar:"
                 "colorSpaceName:bytesPerRow:bitsPerPixel:"),
             +[](ID self, SEL, void* planes, std::int64_t w, std::int64_t h, std::int64_t bps, std::int64_t spp,
                 objc::BOOL alpha, objc::BOOL planar, ID space, std::int64_t row, std::int64_t bpp) {
               // With self and the selector this makes twelve word-sized arguments, more than fit
               // in the integer registers, so the last ones travel on the stack.
               Saw("initBitmap", planes, w, h, bps, spp, alpha, planar, space, row, bpp);
               return self;
             }},
            {sel("setFrame:display:"), +[](ID, SEL, NSRect r, objc::BOOL d) { Saw("setFrame:display:", r, d); }},
            {sel("backingScaleFactor"), +[](ID, SEL) {
               Saw("backingScaleFactor");
               // The lambda's result type is deduced as double, so the value returns in a
               // floating-point register; a send typed for a word would miss it.
               return 2.5;
             }},
            {sel("setAlphaValue:"), +[](ID, SEL, double v) { Saw("setAlphaValue:", v); }},
            {sel("size"), +[](ID, SEL) {
               Saw("size");
               return NSSize{3, 4};
             }},
            {sel("setContentSize:"), +[](ID, SEL, NSSize s) { Saw("setContentSize:", s); }},
            {sel("hitTest:"), +[](ID, SEL, NSPoint p) -> ID {
               Saw("probe hitTest:", p);
               // Nil here, where the base returns self.
               return {};
             }},
            {sel("mouseLocation"), +[](ID, SEL) {
               Saw("mouseLocation");
               return kP;
             }},
            {sel("setFrameOrigin:"), +[](ID, SEL, NSPoint p) { Saw("setFrameOrigin:", p); }},
            {sel("initWithFrame:"), +[](ID self, SEL, NSRect r) {
               Saw("initWithFrame:", r);
               return self;
             }},
            {sel("initWithFrame:configuration:"), +[](ID self, SEL, NSRect r, ID c) {
               Saw("initWithFrame:configuration:", r, c);
               return self;
             }},
            {sel("showRelativeToRect:ofView:preferredEdge:"),
             +[](ID, SEL, NSRect r, ID v, std::uint64_t e) { Saw("showRelativeToRect", r, v, e); }},
            {sel("initWithImage:hotSpot:"), +[](ID self, SEL, ID img, NSPoint p) {
               Saw("initWithImage:hotSpot:", img, p);
               return self;
             }},
            {sel("initWithContentRect:styleMask:backing:defer:"),
             +[](ID self, SEL, NSRect r, std::uint64_t style, std::uint64_t backing, objc::BOOL defer) {
               Saw("initWindow", r, style, backing, defer);
               return self;
             }},
            {sel("colorWithSRGBRed:green:blue:alpha:"), +[](ID self, SEL, double r, double g, double b, double a) {
               // Four doubles in a row, each different, so their order can be checked.
               Saw("color", r, g, b, a);
               return self;
             }},
            {sel("otherEventWithType:location:modifierFlags:timestamp:windowNumber:context:subtype:data1:data2:"),
             +[](ID self, SEL, std::uint64_t type, NSPoint p, std::uint64_t flags, double ts, std::int64_t win, ID ctx,
                 std::int16_t subtype, std::int64_t d1, std::int64_t d2) {
               // Mixes words, a struct of doubles, a lone double and a 16-bit integer. The integer
               // and floating-point arguments are assigned to separate registers, so one wrong
               // type in the send would shift the later ones.
               Saw("otherEvent", type, p, flags, ts, win, ctx, subtype, d1, d2);
               return self;
             }},
            {sel("popUpMenuPositioningItem:atLocation:inView:"), +[](ID, SEL, ID item, NSPoint p, ID view) -> objc::BOOL {
               Saw("popUp", item, p, view);
               return 1;
             }},
            {sel("nextEventMatchingMask:untilDate:inMode:dequeue:"),
             +[](ID self, SEL, std::uint64_t mask, ID date, ID mode, objc::BOOL dq) {
               Saw("nextEvent", mask, date, mode, dq);
               return self;
             }},
            {sel("convertPoint:fromView:"), +[](ID, SEL, NSPoint p, ID v) {
               Saw("convertPoint:fromView:", p, v);
               // Doubling gives a result that differs from the argument: (1.5 -2.25) becomes (3
               // -4.5).
               return NSPoint{p.X * 2, p.Y * 2};
             }},
            {sel("dateWithTimeIntervalSinceNow:"), +[](ID self, SEL, double s) {
               Saw("date", s);
               return self;
             }},
            {sel("numberWithDouble:"), +[](ID self, SEL, double v) {
               Saw("numberWithDouble:", v);
               return self;
             }},
            {sel("systemFontOfSize:weight:"), +[](ID self, SEL, double size, double weight) {
               Saw("systemFont", size, weight);
               return self;
             }},
            {sel("fontWithFamily:traits:weight:size:"),
             +[](ID self, SEL, ID family, std::uint64_t traits, std::int64_t weight, double size) {
               // The double comes after three word arguments, yet it has to arrive in the first
               // floating-point register.
               Saw("fontWithFamily", family, traits, weight, size);
               return self;
             }},
            {sel("ten:b:c:d:e:f:g:h:i:j:"),
             +[](ID, SEL, long a, long b, long c, long d, long e, long f, long g, long h, long i, long j) -> long {
               // Ten is the most that a word send passes; the result again joins the ends, 1 + 10
               // = 11.
               Saw("ten", a, b, c, d, e, f, g, h, i, j);
               return a + j;
             }},
            {sel("eight:b:c:d:e:f:g:h:"),
             +[](ID, SEL, long, long, long, long, long, long, long, long) -> long {
               // Reached only if a super send fails to skip RuviProbe; its text and its 0 both
               // differ from the base's answer.
               Saw("probe eight");
               return 0;
             }},
            {sel("isYes:"), +[](ID, SEL, long v) -> objc::BOOL { return v ? 1 : 0; }},
            {sel("negative"), +[](ID, SEL) -> long { return -7; }},
        });
    // The child overrides only who; for everything else it inherits RuviProbe's methods.
    classDef("RuviProbeChild", "RuviProbe", {}, {{sel("who"), +[](ID, SEL) -> long { return 3; }}});
    return cls;
  }();
  return probe;
}

// Gives each test a new probe and a plain NSObject. The probe prints as "self" and the other
// object as "obj", so a swap of receiver and argument shows in the text.
class Sends : public Bridge {
 protected:
  void SetUp() override {
    Bridge::SetUp();
    // The classes must be registered before alloc can find RuviProbe by name.
    ProbeClass();
    probe_ = alloc("RuviProbe");
    probeSelf = probe_;
    other_ = alloc("NSObject");
    seen.clear();
  }
  void TearDown() override {
    release(probe_);
    release(other_);
    // Cleared after the release, so that a later Show does not compare against an object that is
    // gone.
    probeSelf = {};
    Bridge::TearDown();
  }
  ID probe_, other_;
};

TEST_F(Sends, EveryTypedShapeReachesItsMethod) {
  const ID p = probe_, o = other_;
  // Sends without a result are joined to this by a comma, which gives every row a string; "-"
  // marks that nothing came back.
  auto none = [] { return std::string("-"); };
  struct Row {
    const char* shape;
    std::function<std::string()> call;
    const char* want;
  };
  // Only its address is used, as a non-null pointer that prints as "ptr".
  int buffer = 0;
  // The super sends below receive a pointer to this, so it has to outlive the calls in the table.
  // Lookup starts at the superclass of RuviProbe, hence the "base" texts expected from those rows.
  const objcSuper sup = superOf(p, "RuviProbe");
  // Each expected text has two halves: before the arrow is what the method received, after it is
  // what the caller got back. A mistake in passing arguments and one in returning a result can
  // thus be told apart.
  const std::vector<Row> rows = {
      {"msgSendRect", [&] { return Show(msgSendRect(p, sel("frame"))); }, "frame -> [10 20 300 200]"},
      {"msgSendRectWithRectUint",
       [&] { return Show(msgSendRectWithRectUint(p, sel("contentRectForFrameRect:styleMask:"), kR, 15)); },
       "contentRect [1 2 3 4] 15 -> [2 3 1 2]"},
      {"msgSendRectWithRect", [&] { return Show(msgSendRectWithRect(p, sel("convertRectToScreen:"), kR)); },
       "convertRectToScreen: [1 2 3 4] -> [101 2 3 4]"},
      {"msgSendWithRect", [&] { return msgSendWithRect(p, sel("setFrame:"), kFrame), none(); },
       "setFrame: [10 20 300 200] -> -"},
      {"msgSendDrawInRect",
       [&] { return msgSendDrawInRect(p, sel("drawInRect:fromRect:operation:fraction:"), kR, kFrame, 2, 0.5), none(); },
       "draw [1 2 3 4] [10 20 300 200] 2 0.5 -> -"},
      {"msgSendInitBitmap",
       [&] {
         return Show(msgSendInitBitmap(p,
                                       sel("initWithBitmapDataPlanes:pixelsWide:pixelsHigh:bitsPerSample:"
                                           "samplesPerPixel:hasAlpha:isPlanar:colorSpaceName:bytesPerRow:bitsPerPixel:"),
                                       &buffer, 64, 32, 8, 4, 1, 0, o, 256, 32));
       },
       "initBitmap ptr 64 32 8 4 1 0 obj 256 32 -> self"},
      {"msgSendWithRectBool", [&] { return msgSendWithRectBool(p, sel("setFrame:display:"), kR, 1), none(); },
       "setFrame:display: [1 2 3 4] 1 -> -"},
      {"msgSendFloat", [&] { return Show(msgSendFloat(p, sel("backingScaleFactor"))); }, "backingScaleFactor -> 2.5"},
      {"msgSendWithFloat", [&] { return msgSendWithFloat(p, sel("setAlphaValue:"), 0.25), none(); },
       "setAlphaValue: 0.25 -> -"},
      {"msgSendSize", [&] { return Show(msgSendSize(p, sel("size"))); }, "size -> <3 4>"},
      {"msgSendWithSize", [&] { return msgSendWithSize(p, sel("setContentSize:"), kS), none(); },
       "setContentSize: <5 6> -> -"},
      {"msgSendSuperWithSize", [&] { return msgSendSuperWithSize(&sup, sel("setFrameSize:"), kS), none(); },
       "base setFrameSize: <5 6> -> -"},
      {"msgSendSuperIDWithPoint", [&] { return Show(msgSendSuperIDWithPoint(&sup, sel("hitTest:"), kP)); },
       "base hitTest: (1.5 -2.25) -> self"},
      {"msgSendPoint", [&] { return Show(msgSendPoint(p, sel("mouseLocation"))); }, "mouseLocation -> (1.5 -2.25)"},
      {"msgSendWithPoint", [&] { return msgSendWithPoint(p, sel("setFrameOrigin:"), kP), none(); },
       "setFrameOrigin: (1.5 -2.25) -> -"},
      {"msgSendIDWithRect", [&] { return Show(msgSendIDWithRect(p, sel("initWithFrame:"), kR)); },
       "initWithFrame: [1 2 3 4] -> self"},
      {"msgSendIDWithRectID", [&] { return Show(msgSendIDWithRectID(p, sel("initWithFrame:configuration:"), kR, o)); },
       "initWithFrame:configuration: [1 2 3 4] obj -> self"},
      {"msgSendWithRectIDUint",
       [&] { return msgSendWithRectIDUint(p, sel("showRelativeToRect:ofView:preferredEdge:"), kR, o, 3), none(); },
       "showRelativeToRect [1 2 3 4] obj 3 -> -"},
      {"msgSendIDWithIDPoint", [&] { return Show(msgSendIDWithIDPoint(p, sel("initWithImage:hotSpot:"), o, kP)); },
       "initWithImage:hotSpot: obj (1.5 -2.25) -> self"},
      {"msgSendInitWindow",
       [&] { return Show(msgSendInitWindow(p, sel("initWithContentRect:styleMask:backing:defer:"), kFrame, 15, 2, 0)); },
       "initWindow [10 20 300 200] 15 2 0 -> self"},
      {"msgSendColor",
       [&] { return Show(msgSendColor(p, sel("colorWithSRGBRed:green:blue:alpha:"), 0.1, 0.2, 0.3, 1)); },
       "color 0.1 0.2 0.3 1 -> self"},
      {"msgSendOtherEvent",
       [&] {
         // The negative values have to keep their sign at their own widths: -2 as a 16-bit
         // subtype, -3 and -70000 as 64-bit integers. The flags 1 << 20 print as 1048576, and the
         // empty ID prints as "nil".
         return Show(msgSendOtherEvent(
             p, sel("otherEventWithType:location:modifierFlags:timestamp:windowNumber:context:subtype:data1:data2:"), 15,
             kP, 1 << 20, 12.5, -3, ID(), -2, 70000, -70000));
       },
       "otherEvent 15 (1.5 -2.25) 1048576 12.5 -3 nil -2 70000 -70000 -> self"},
      {"msgSendPopUpMenu",
       [&] { return Show(msgSendPopUpMenu(p, sel("popUpMenuPositioningItem:atLocation:inView:"), o, kP, ID())); },
       "popUp obj (1.5 -2.25) nil -> 1"},
      {"msgSendNextEvent",
       [&] {
         // A mask with all 64 bits set prints as 18446744073709551615; if it were cut to 32 bits
         // it would print as 4294967295.
         return Show(
             msgSendNextEvent(p, sel("nextEventMatchingMask:untilDate:inMode:dequeue:"), ~std::uint64_t{0}, o, ID(), 1));
       },
       "nextEvent 18446744073709551615 obj nil 1 -> self"},
      {"msgSendPointWithPointID", [&] { return Show(msgSendPointWithPointID(p, sel("convertPoint:fromView:"), kP, o)); },
       "convertPoint:fromView: (1.5 -2.25) obj -> (3 -4.5)"},
      {"msgSendDate", [&] { return Show(msgSendDate(p, sel("dateWithTimeIntervalSinceNow:"), -1.5)); },
       "date -1.5 -> self"},
      {"msgSendIDWithFloat", [&] { return Show(msgSendIDWithFloat(p, sel("numberWithDouble:"), 3.75)); },
       "numberWithDouble: 3.75 -> self"},
      {"msgSendIDWithFloats", [&] { return Show(msgSendIDWithFloats(p, sel("systemFontOfSize:weight:"), 13, 0.3)); },
       "systemFont 13 0.3 -> self"},
      {"msgSendFontWithFamily",
       [&] { return Show(msgSendFontWithFamily(p, sel("fontWithFamily:traits:weight:size:"), o, 2, 5, 11.5)); },
       "fontWithFamily obj 2 5 11.5 -> self"},
  };
  // Adding or removing a typed send means changing this count along with the table.
  ASSERT_EQ(rows.size(), 29u);
  for (const Row& r : rows) {
    // Resetting the record keeps a send that reaches no method from passing on the text of the row
    // before.
    seen = "(not reached)";
    // The call is a statement of its own because seen must be read after it; inside one expression
    // the order of the two would not be guaranteed.
    const std::string result = r.call();
    EXPECT_EQ(seen + " -> " + result, r.want) << r.shape;
  }
}

TEST_F(Sends, RectangleFieldsInOrder) {
  // Checks the struct by field name, without going through Show, whose own order of printing could
  // otherwise hide a mix-up.
  const NSRect r = msgSendRect(probe_, sel("frame"));
  EXPECT_EQ(r.Origin, (NSPoint{10, 20}));
  EXPECT_EQ(r.Size, (NSSize{300, 200}));
}

TEST_F(Sends, SuperSendsRunTheSuperclassOfTheNamedClass) {
  ProbeClass();
  const ID child = alloc("RuviProbeChild");
  // Show has to print the child as "self" from here on, and the base's hitTest: returns the object
  // it was sent to.
  probeSelf = child;
  // The object is a RuviProbeChild; the method running belongs to RuviProbe, so the
  // implementation that runs is RuviProbeBase's, not RuviProbe's.
  EXPECT_EQ(sendInt(child, "who"), 3);
  // The class named is the one whose method is supposed to be running, so the search starts above
  // it: naming RuviProbe gives the base's 1, whatever the object's own class is.
  EXPECT_EQ(sendSuper(child, "RuviProbe", "who").word, 1u);
  // Naming the child's class starts one level lower and gives RuviProbe's 2. The selector is
  // passed ready-made here and as text in the line before, which covers both forms.
  EXPECT_EQ(sendSuper(child, "RuviProbeChild", sel("who")).word, 2u);
  sendSuperSize(child, "RuviProbe", sel("setFrameSize:"), {7, 8});
  EXPECT_EQ(seen, "base setFrameSize: <7 8>");
  // The base returns the receiver; RuviProbe's own version would have returned nil.
  EXPECT_EQ(sendSuperPoint(child, "RuviProbe", sel("hitTest:"), {9, 10}), child);
  EXPECT_EQ(seen, "base hitTest: (9 10)");
  EXPECT_EQ(superclass("RuviProbe"), class_("RuviProbeBase"));
  release(child);
}

TEST_F(Sends, ArgumentLimits) {
  // Past each limit the first arguments still arrive, in order, and the call behaves as
  // one with exactly the limit. (Whether the extra word was passed cannot be seen from
  // the callee: a parameter nobody passed reads whatever the stack holds there.)
  EXPECT_EQ(send(probe_, "ten:b:c:d:e:f:g:h:i:j:", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, kSentinel).word, 11u);
  // The method's result of 1 + 10 = 11 and this record show that the eleventh value replaced none
  // of the ten.
  EXPECT_EQ(seen, "ten 1 2 3 4 5 6 7 8 9 10");
  // Naming RuviProbe selects the base's method, so the result is 1 + 8 = 9 and not the 0 of the
  // override.
  EXPECT_EQ(sendSuper(probe_, "RuviProbe", "eight:b:c:d:e:f:g:h:", 1, 2, 3, 4, 5, 6, 7, 8, kSentinel).word, 9u);
  EXPECT_EQ(seen, "eight 1 2 3 4 5 6 7 8");

  // Declared before the block, which writes to it by reference and so must not outlive it.
  std::string got;
  objc::Block b = newBlock<long(long, long, long, long, long, long, long)>(
      [&](long a, long b2, long c, long d, long e, long f, long g) {
        got = fmt::format("{} {} {} {} {} {} {}", a, b2, c, d, e, f, g);
        return a + g;
      });
  // The block adds its first and seventh arguments, 1 + 7 = 8; the eighth value is the one past
  // the limit.
  EXPECT_EQ(callBlock(b, 1, 2, 3, 4, 5, 6, 7, kSentinel).word, 8u);
  EXPECT_EQ(got, "1 2 3 4 5 6 7");
  // The block from newBlock belongs to the test, which releases it after the last call.
  blockRelease(b);
}

TEST_F(Sends, WordResults) {
  EXPECT_TRUE(sendBool(probe_, "isYes:", 5));
  EXPECT_FALSE(sendBool(probe_, "isYes:", 0));
  // The result comes back as a machine word and has to be read as signed, or -7 would turn into a
  // huge positive number.
  EXPECT_EQ(sendInt(probe_, "negative"), -7);
  EXPECT_TRUE(respondsTo(probe_, "frame"));
  EXPECT_FALSE(respondsTo(probe_, "noSuchSelector"));
  // A bool is passed as a word of exactly 1 or 0.
  EXPECT_EQ(boolArg(true), 1u);
  EXPECT_EQ(boolArg(false), 0u);
}

// Every send of the nil cases must stay away from objc_msgSend.
int trappedSends = 0;
// Takes the place of objc_msgSend during NilSendsNothing, counting each send and answering nil
// instead of dispatching it.
objc::ID Trap(objc::ID, objc::SEL) {
  ++trappedSends;
  return {};
}

TEST_F(Sends, NilSendsNothing) {
  // The real entry point is kept so that it can be put back; the pointer is global, and every
  // later send depends on it.
  void* const real = objcMsgSend;
  objcMsgSend = reinterpret_cast<void*>(&Trap);
  trappedSends = 0;
  // Results are only stored while the trap is in place and are checked once it is gone.
  const objc::ID r = retain({});
  const objc::ID a = autorelease({});
  release({});
  const bool responds = respondsTo({}, "frame");
  // Restored before the first expectation, because the fixture's teardown sends real releases.
  objcMsgSend = real;
  EXPECT_FALSE(r);
  EXPECT_FALSE(a);
  EXPECT_FALSE(responds);
  EXPECT_EQ(trappedSends, 0);
}

TEST_F(Sends, RetainAndAutoreleaseCount) {
  const ID o = alloc("NSObject");
  EXPECT_EQ(retain(o), o);
  // One reference from alloc and one from retain make 2. The count is read straight from the
  // runtime, without a message send.
  EXPECT_EQ(::objc::RetainCount(reinterpret_cast<id>(o.word)), 2u);
  EXPECT_EQ(autorelease(o), o);  // the test's pool takes the second reference
  // Gives up the reference from alloc; the one from retain goes when the pool drains, so both are
  // accounted for.
  release(o);
}

}  // namespace
}  // namespace ruvi::darwin::testing
