// Windows, views and events of the AppKit stand-in on the virtual desktop: the user acts
// through injected input and the desktop's controls, the window server is read back
// through screenshots and the desktop's window records.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/block.hpp"
#include "standin/AppKit/AppKit.h"
#include "standin/AppKit/internal.hpp"
#include "standin/CoreFoundation/CoreFoundation.h"
#include "standin/desktop/desktop.h"

// Checks window behaviour end to end by sending Objective-C messages to AppKit classes looked up
// by name, injecting mouse and key events into a virtual desktop, and reading the outcome back.
// Results arrive by three routes: the objects' own properties, the desktop's window records and
// screenshot pixels, and a list of the messages that the test delegate and views received. That
// list and a few global switches are shared by the run-time classes and the tests, so the fixture
// clears the list and resets the switches before each test. Work that happens on a later turn
// shows only after zrak_settle(), so tests settle first, or skip it on purpose to check what
// happens at once. AppKit coordinates count up from the bottom left, while injected events and
// screenshots count down from the top left of a 900-point display.
extern "C" void zrak_change_appearance(void);

namespace {

using appkit::Point;
using appkit::Rect;
using appkit::Size;

// Style-mask bits as AppKit numbers them. kStandard is 1 + 2 + 4 + 8 = 15 and leaves out full-size
// content; a mask of 0 gives a borderless window.
constexpr unsigned long kTitled = 1, kClosable = 2, kMiniaturizable = 4, kResizable = 8, kFullSizeContent = 1u << 15;
constexpr unsigned long kStandard = kTitled | kClosable | kMiniaturizable | kResizable;
constexpr int32_t kOtherPid = 4242;
// The three colour channels differ from one another and from the window greys, so bare desktop
// can't pass for window background. Half-transparent results are worked out from these values.
constexpr uint8_t kDesk[4] = {40, 80, 120, 255};

id Cls(const char* name) { return objc::AsId(objc_getClass(name)); }
id NSApp() { return objc::Send(Cls("NSApplication"), "sharedApplication"); }
id Color(double r, double g, double b) {
  return objc::Send(Cls("NSColor"), "colorWithSRGBRed:green:blue:alpha:", r, g, b, 1.0);
}
// The string's reference goes to the current autorelease pool, which the fixture opens in SetUp
// and pops in TearDown. Keep the result past the test only with a retain of its own.
id NSStr(const char* s) { return objc_autorelease(objc::AsId(cf::MakeString(s))); }

// What the test classes heard, in order.
std::vector<std::string>& Heard() {
  // The method implementations are plain functions without captures, so they can reach the record
  // only through a global such as this one.
  static std::vector<std::string> heard;
  return heard;
}
// The delegate's windowShouldClose: returns g_allowClose, and TestView's mouseDown: reads
// g_dragOnPress. g_lastPoint keeps the latest press in view coordinates and isn't reset between
// tests, so read it only after a press.
bool g_allowClose = true, g_dragOnPress = false;
Point g_lastPoint{};

// One implementation serves all the plain notifications, because the selector it was called with
// says which one arrived.
void Hear(id, SEL cmd, id) { Heard().push_back(sel_getName(cmd)); }

// A delegate that notes every window notification and answers the close question.
Class DelegateClass() {
  // An Objective-C class name can be registered once per process, so a static initializer builds
  // the class on first use and later tests get the same one.
  static Class cls = [] {
    objc::ClassDef def("TestWindowDelegate");
    for (const char* sel :
         {"windowDidBecomeKey:", "windowDidResignKey:", "windowDidBecomeMain:", "windowDidResignMain:",
          "windowDidResize:", "windowDidMove:", "windowWillClose:", "windowDidChangeOcclusionState:",
          "windowWillMiniaturize:", "windowDidMiniaturize:", "windowDidDeminiaturize:", "windowWillEnterFullScreen:",
          "windowDidEnterFullScreen:", "windowWillExitFullScreen:", "windowDidExitFullScreen:",
          "windowWillStartLiveResize:", "windowDidEndLiveResize:", "windowDidChangeBackingProperties:"}) {
      def.Method(sel, Hear);
    }
    // Only the selector is noted, not the key path or the change, so a test should observe one key
    // path at a time to know what an entry means.
    def.Method("observeValueForKeyPath:ofObject:change:context:",
               +[](id, SEL cmd, id, id, id, void*) { Heard().push_back(sel_getName(cmd)); })
        .Method("windowShouldClose:",
               +[](id, SEL cmd, id) -> signed char {
                 // The question is noted before the answer is given, so a refused close still
                 // leaves an entry in the list.
                 Heard().push_back(sel_getName(cmd));
                 return g_allowClose;
               })
        .Method("window:willUseFullScreenPresentationOptions:",
                +[](id, SEL cmd, id, unsigned long proposed) -> unsigned long {
                  // The proposed options become part of the entry, for example
                  // "window:willUseFullScreenPresentationOptions:=1028". They are returned
                  // unchanged, so the application's presentation options can later be compared
                  // with the same number.
                  Heard().push_back(sel_getName(cmd) + std::string("=") + std::to_string(proposed));
                  return proposed;
                });
    return def.Register();
  }();
  return cls;
}

// A view that notes its events with the point in its own coordinates; "TestThroughView"
// answers no hit, so presses go to what lies below it.
Class ViewClass() {
  static Class cls = [] {
    auto note = +[](id self, SEL cmd, id ev) {
      const Point p = objc::Send<Point>(ev, "locationInWindow");
      // A nil view stands for the window's own coordinate system here. A press at window (60, 220)
      // in a view placed at (20, 200) becomes (40, 20).
      g_lastPoint = objc::Send<Point>(self, "convertPoint:fromView:", p, static_cast<id>(nullptr));
      // The drag must start from inside the press handler, with the press event itself, so that
      // the dragged events that follow move the window.
      if (g_dragOnPress) objc::Send<void>(objc::Send(self, "window"), "performWindowDragWithEvent:", ev);
      // The selector already ends in a colon, so the entry reads "mouseDown: 20", with a space
      // before the tag.
      Heard().push_back(std::string(sel_getName(cmd)) + " " + std::to_string(objc::Send<long>(self, "tag")));
    };
    objc::ClassDef def("TestView", "NSView");
    // The tag method below returns the frame's x origin cut to a whole number, so tests tell views
    // apart by where they were placed. Give the views of one test different x origins.
    def.Method("mouseDown:", note)
        .Method("keyDown:",
                +[](id self, SEL, id ev) {
                  // This entry has no space after the colon: key code 53 in a view at x 40 gives
                  // "keyDown:53 40". Tests match entries as whole strings, so the format matters.
                  Heard().push_back("keyDown:" + std::to_string(objc::Send<unsigned short>(ev, "keyCode")) + " " +
                                    std::to_string(objc::Send<long>(self, "tag")));
                  // The key goes on to the superclass so that default handling, such as Escape
                  // turning into cancelOperation:, still runs. The class is named outright instead
                  // of taken from self: for a TestThroughView, self's superclass is TestView, and
                  // the call would come back here.
                  objc::SendSuper<void>(self, objc_getClass("TestView"), sel_registerName("keyDown:"), ev);
                })
        .Method("acceptsFirstResponder", +[](id, SEL) -> signed char { return 1; })
        .Method("tag", +[](id self, SEL) -> long { return long(objc::Send<Rect>(self, "frame").o.x); })
        .Method("cancelOperation:", +[](id self, SEL cmd, id) {
          Heard().push_back(std::string(sel_getName(cmd)) + " " + std::to_string(objc::Send<long>(self, "tag")));
        });
    Class view = def.Register();
    // The subclass needs a registered superclass, so it comes after Register(). Building it in the
    // same initializer means one call to ViewClass() makes both names available.
    objc::ClassDef("TestThroughView", view).Method("hitTest:", +[](id, SEL, Point) -> id { return nullptr; }).Register();
    return view;
  }();
  return cls;
}

bool Has(const std::string& what) {
  for (const auto& h : Heard())
    if (h == what) return true;
  return false;
}
// Gives the first match. A missing entry yields the largest size_t, which is above every real
// index, so EXPECT_LT fails when the message that should come first was never heard.
size_t IndexOf(const std::string& what) {
  for (size_t i = 0; i < Heard().size(); ++i)
    if (Heard()[i] == what) return i;
  return size_t(-1);
}

// Channels are ints, not bytes, so that differences can go negative in Near and values print as
// numbers in failure messages.
struct Pixel {
  int r, g, b;
  bool operator==(const Pixel&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Pixel& p) {
  return os << "(" << p.r << "," << p.g << "," << p.b << ")";
}
// The screenshot's pixel at a global point (top-left coordinates).
Pixel Shot(double x, double y) {
  size_t w = 0, h = 0;
  // Captures a one-by-one rectangle into a buffer that the caller must free. The fourth byte,
  // alpha, is ignored.
  uint8_t* px = zrd_capture_pixels(x, y, 1, 1, &w, &h);
  Pixel p{px[0], px[1], px[2]};
  std::free(px);
  return p;
}
// Allows a small difference per channel, for colours that come from blending or drawn shapes,
// where rounding may differ by a step. Flat fills are compared exactly with == instead.
bool Near(Pixel a, Pixel b, int tolerance = 3) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

void Inject(uint32_t type, double x, double y, int64_t key = 0, uint64_t flags = 0) {
  // Value-initialised, so fields that aren't set below are zero. The position is in desktop
  // coordinates from the top left; key events pass (0, 0).
  zrd_event e{};
  e.type = type;
  e.x = x;
  e.y = y;
  e.keycode = key;
  e.flags = flags;
  zrd_inject(&e);
}
// Injects the press and the release before settling, so the effects can be checked as soon as it
// returns. Two calls in a row at one point act as a double click, which the title-bar test relies
// on.
void Click(double x, double y) {
  Inject(zrd_event_left_down, x, y);
  Inject(zrd_event_left_up, x, y);
  zrak_settle();
}
void Key(int64_t code, uint64_t flags = 0) {
  Inject(zrd_event_key_down, 0, 0, code, flags);
  Inject(zrd_event_key_up, 0, 0, code, flags);
  zrak_settle();
}

// Gives each test an empty desktop with one display, a second application and this application in
// front. It owns the windows and the delegate that the tests use.
class WindowModel : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_ = objc_autoreleasePoolPush();
    zrd_reset();
    // At scale 1 a point is a pixel, and with a height of 900 an AppKit y turns into a desktop y
    // as 900 - y. The coordinates in the tests depend on both.
    ASSERT_EQ(zrd_add_display(1, 0, 0, 1440, 900, 1), 0);
    zrd_fill_color(1, kDesk[0], kDesk[1], kDesk[2], kDesk[3]);
    zrd_set_permission(zrd_permission_screen_recording, 1);
    zrd_add_app("Other", "com.example.other", kOtherPid, 0);
    // Our application is activated after the other one is added, so tests start with it active and
    // its windows able to become key.
    objc::Send<void>(NSApp(), "activateIgnoringOtherApps:", static_cast<signed char>(1));
    delegate_ = objc::Send(objc::Send(objc::AsId(DelegateClass()), "alloc"), "init");
    g_allowClose = true;
    g_dragOnPress = false;
    // Settle first, then clear: whatever the set-up itself sets off is delivered and dropped, and
    // the test's list starts empty.
    zrak_settle();
    Heard().clear();
  }
  void TearDown() override {
    for (id w : windows_) {
      // The delegate is detached before the window is ordered out, so closing down sends it
      // nothing. It also must not stay attached, because the delegate is released below while
      // AppKit windows don't retain theirs.
      objc::Send<void>(w, "setDelegate:", static_cast<id>(nullptr));
      objc::Send<void>(w, "orderOut:", static_cast<id>(nullptr));
      objc_release(w);
    }
    zrak_settle();
    objc_release(delegate_);
    // The title-bar test sets this preference. Left in place, it would change what a double click
    // does in later tests.
    zrak_remove_default("AppleActionOnDoubleClick");
    objc_autoreleasePoolPop(pool_);
    zrd_reset();
  }
  // A window (of the class) at a content rectangle in AppKit coordinates, with the test delegate.
  id NewWindow(Rect content, unsigned long mask = kStandard, const char* cls = "NSWindow") {
    id w = objc::Send(objc::Send(Cls(cls), "alloc"), "initWithContentRect:styleMask:backing:defer:", content, mask,
                      2UL, static_cast<signed char>(0));
    // An NSWindow made in code releases itself on close by default. Tests close windows through
    // the button and TearDown releases each one, so without this a closed window would be released
    // once too often.
    objc::Send<void>(w, "setReleasedWhenClosed:", static_cast<signed char>(0));
    objc::Send<void>(w, "setDelegate:", delegate_);
    // The list keeps the reference from alloc, and TearDown gives it back. Tests must not release
    // the windows they get from here.
    windows_.push_back(w);
    return w;
  }
  // Another application's window at a desktop frame (top-left), ordered in at the level.
  uint64_t OtherWindow(double x, double y, double w, double h, long level, const uint8_t rgba[4]) {
    // Frame, level and background are set before the window is ordered in, so it never shows half
    // set up. These windows belong to kOtherPid and have no NSWindow behind them.
    uint64_t id = zrd_window_new(kOtherPid, 0);
    zrd_window_set_frame(id, x, y, w, h);
    zrd_window_set(id, "level", double(level));
    zrd_window_set_background(id, rgba);
    zrd_window_order(id, zrd_place_above, 0);
    return id;
  }
  // A view of the test class at a frame, added to the window's content view.
  id AddView(id window, Rect frame, const char* cls = "TestView") {
    // Called for its side effect: the test classes must be registered before Cls can find them by
    // name.
    ViewClass();
    id v = objc::Send(objc::Send(Cls(cls), "alloc"), "initWithFrame:", frame);
    objc::Send<void>(objc::Send(window, "contentView"), "addSubview:", v);
    // The superview holds the view from here on. The returned pointer is borrowed and stays valid
    // only while the view is in the tree or the caller retains it.
    objc_release(v);
    return v;
  }

  void* pool_ = nullptr;
  id delegate_ = nullptr;
  std::vector<id> windows_;
};

Rect Frame(id w) { return objc::Send<Rect>(w, "frame"); }
// Exact comparison of doubles is fine here, as the tests use whole numbers. Str spells out the
// actual frame for the failure message.
bool SameRect(Rect a, Rect b) { return a.o.x == b.o.x && a.o.y == b.o.y && a.s.w == b.s.w && a.s.h == b.s.h; }
std::string Str(Rect r) {
  return std::to_string(r.o.x) + "," + std::to_string(r.o.y) + " " + std::to_string(r.s.w) + "x" +
         std::to_string(r.s.h);
}

TEST_F(WindowModel, FrameAndContentGeometry) {
  const Rect frame{{0, 0}, {800, 600}};
  // Each row expects sizes for the same 800 × 600 frame. The title bar takes 28 points (600 - 28 =
  // 572) and the toolbar 24 more (548). With full-size content the content view keeps all 600, and
  // only the layout rectangle shrinks.
  struct Row {
    const char* what;
    unsigned long mask;
    bool toolbar;
    Size content, layout;
  } rows[] = {
      {"titled", kStandard, false, {800, 572}, {800, 572}},
      {"full-size content", kStandard | kFullSizeContent, false, {800, 600}, {800, 572}},
      {"full-size content, toolbar", kStandard | kFullSizeContent, true, {800, 600}, {800, 548}},
      {"toolbar", kStandard, true, {800, 548}, {800, 548}},
      {"borderless", 0, false, {800, 600}, {800, 600}},
  };
  for (const Row& row : rows) {
    id w = NewWindow({{0, 0}, {100, 100}}, row.mask);
    if (row.toolbar) {
      id t = objc::Send(objc::Send(Cls("NSToolbar"), "alloc"), "initWithIdentifier:", NSStr("ruvi.titlebar"));
      objc::Send<void>(w, "setToolbar:", t);
      objc_release(t);
    }
    // The frame is set after the toolbar is attached, so each row is measured at the same outer
    // size whatever the toolbar did to the window.
    objc::Send<void>(w, "setFrame:display:", frame, static_cast<signed char>(0));
    const Rect c = objc::Send<Rect>(w, "contentRectForFrameRect:", frame);
    const Rect l = objc::Send<Rect>(w, "contentLayoutRect");
    EXPECT_EQ(c.s.w, row.content.w) << row.what;
    EXPECT_EQ(c.s.h, row.content.h) << row.what;
    EXPECT_EQ(l.s.w, row.layout.w) << row.what;
    EXPECT_EQ(l.s.h, row.layout.h) << row.what;
    // Converting the content rectangle back must give the starting frame, so the two instance
    // methods have to allow for the same title bar and toolbar.
    EXPECT_TRUE(SameRect(objc::Send<Rect>(w, "frameRectForContentRect:", c), frame)) << row.what;
    EXPECT_EQ(objc::Send<Rect>(objc::Send(w, "contentView"), "frame").s.h, row.content.h) << row.what;
  }
  // The class's own conversion knows no toolbar.
  const Rect c = objc::Send<Rect>(Cls("NSWindow"), "contentRectForFrameRect:styleMask:", frame, kStandard);
  EXPECT_EQ(c.s.h, 572);
  EXPECT_TRUE(SameRect(objc::Send<Rect>(Cls("NSWindow"), "frameRectForContentRect:styleMask:", c, kStandard), frame));

  // Frames round-trip in bottom-left points; the desktop has them top-left on the
  // 900-point main display.
  id w = NewWindow({{0, 0}, {100, 100}});
  const Rect f{{100, 200}, {800, 600}};
  objc::Send<void>(w, "setFrame:display:", f, static_cast<signed char>(1));
  EXPECT_TRUE(SameRect(Frame(w), f)) << Str(Frame(w));
  objc::Send<void>(w, "orderFront:", static_cast<id>(nullptr));
  uint64_t ids[4] = {};
  // The windows from the table above were never ordered in, so just this one is listed.
  ASSERT_EQ(zrd_window_list(ids, 4), 1u);
  double d[4] = {};
  ASSERT_TRUE(zrd_window_frame(ids[0], d));
  EXPECT_EQ(d[0], 100);
  // The frame's top edge is at 200 + 600 = 800 from the bottom, so 900 - 800 = 100 from the top.
  EXPECT_EQ(d[1], 100);
  EXPECT_EQ(d[2], 800);
  EXPECT_EQ(d[3], 600);
  // The desktop's record carries the NSWindow's address as its owner, which ties the record to the
  // object.
  EXPECT_EQ(zrd_window_owner(ids[0]), reinterpret_cast<uintptr_t>(w));
  // The standard buttons: 14 points, 20 apart, in a title-bar view inside a container.
  id close = objc::Send(w, "standardWindowButton:", 0L), zoom = objc::Send(w, "standardWindowButton:", 2L);
  EXPECT_EQ(objc::Send<Rect>(close, "frame").s.w, 14);
  // Button 0 is close and button 2 is zoom, so they lie two steps of 20 apart.
  EXPECT_EQ(objc::Send<Rect>(zoom, "frame").o.x - objc::Send<Rect>(close, "frame").o.x, 40);
  id container = objc::Send(objc::Send(close, "superview"), "superview");
  ASSERT_NE(container, nullptr);
  EXPECT_EQ(objc::Send<Rect>(container, "frame").o.y, 600 - 28);
}

TEST_F(WindowModel, ScreenshotsShowWindowsInStackingOrder) {
  const uint8_t blue[4] = {0, 0, 255, 255}, green[4] = {0, 255, 0, 255};
  // Another application's normal window first, then ours above it, then its floating one.
  OtherWindow(100, 100, 300, 200, 0, green);
  id w = NewWindow({{150, 500}, {300, 200}});  // top-left (150, 172), content from y 200 to 400
  objc::Send<void>(w, "setTitle:", NSStr("Ledger"));
  objc::Send<void>(w, "setBackgroundColor:", Color(1, 0, 0));
  objc::Send<void>(w, "makeKeyAndOrderFront:", static_cast<id>(nullptr));
  OtherWindow(400, 300, 100, 100, 3, blue);
  zrak_settle();
  const Pixel red{255, 0, 0};
  EXPECT_EQ(Shot(300, 300), red) << "our content";
  // Green covers x 100 to 400 and y 100 to 300, and our frame starts at (150, 172), so (120, 150)
  // is in green alone. The next point, (200, 250), is in both and shows which one is on top.
  EXPECT_EQ(Shot(120, 150), (Pixel{0, 255, 0})) << "the other window below ours shows beside it";
  EXPECT_EQ(Shot(200, 250), red) << "ours above the other normal window";
  EXPECT_EQ(Shot(420, 320), (Pixel{0, 0, 255})) << "the floating window above ours";
  // The point is right of the green window's edge at 400 and away from the centred title, so only
  // the strip's plain colour is read.
  EXPECT_EQ(Shot(430, 180), (Pixel{232, 232, 232})) << "the title bar strip";
  EXPECT_TRUE(Near(Shot(157 + 7, 172 + 14), Pixel{255, 95, 87})) << "the close button";

  objc::Send<void>(w, "setAlphaValue:", 0.5);
  zrak_settle();
  // Below y 300 the green window has ended, so only the desktop lies behind ours: (255 + 40) / 2 =
  // 147 for red, 80 / 2 = 40 and 120 / 2 = 60.
  EXPECT_TRUE(Near(Shot(300, 350), Pixel{(255 + kDesk[0]) / 2, kDesk[1] / 2, kDesk[2] / 2})) << Shot(300, 350);
  objc::Send<void>(w, "setAlphaValue:", 1.0);
  // Sharing type 0 keeps a window out of captures while it stays on screen; type 1 lets it be read
  // again. Both show in the next screenshot without a settle.
  objc::Send<void>(w, "setSharingType:", 0L);
  EXPECT_EQ(Shot(300, 350), (Pixel{kDesk[0], kDesk[1], kDesk[2]})) << "left out of screenshots";
  objc::Send<void>(w, "setSharingType:", 1L);
  EXPECT_EQ(Shot(300, 350), red);
  objc::Send<void>(w, "orderOut:", static_cast<id>(nullptr));
  EXPECT_EQ(Shot(300, 350), (Pixel{kDesk[0], kDesk[1], kDesk[2]})) << "ordered out";
  EXPECT_FALSE(objc::Send<signed char>(w, "isVisible"));
}

TEST_F(WindowModel, LayerBackedViewsAndEffectViewsAreDrawn) {
  id w = NewWindow({{0, 400}, {400, 300}}, kTitled);  // top-left (0, 172), content from y 200
  objc::Send<void>(w, "orderFront:", static_cast<id>(nullptr));
  id clipper = AddView(w, {{10, 10}, {100, 100}}, "NSView");
  objc::Send<void>(clipper, "setWantsLayer:", static_cast<signed char>(1));
  objc::Send<void>(objc::Send(clipper, "layer"), "setMasksToBounds:", static_cast<signed char>(1));
  id inner = objc::Send(objc::Send(Cls("NSView"), "alloc"), "initWithFrame:", Rect{{50, 50}, {200, 200}});
  objc::Send<void>(clipper, "addSubview:", inner);
  objc_release(inner);
  objc::Send<void>(inner, "setWantsLayer:", static_cast<signed char>(1));
  objc::Send<void>(objc::Send(inner, "layer"), "setBackgroundColor:", objc::Send(Color(0, 0, 1), "CGColor"));
  zrak_settle();
  // The inner view shows from window (60, 60) to (110, 110), clipped: top-left y 172 + 328 - 60 = 440.
  EXPECT_EQ(Shot(80, 430), (Pixel{0, 0, 255})) << "inside both";
  // Window x 150 is inside the inner view, which runs from 60 to 260, but past the clipper's edge
  // at 110, so the default window background shows.
  EXPECT_EQ(Shot(150, 430), (Pixel{236, 236, 236})) << "cut by the masking layer";
  id effect = AddView(w, {{300, 10}, {50, 50}}, "NSVisualEffectView");
  objc::Send<void>(effect, "setMaterial:", 13L);
  zrak_settle();
  const Pixel hud = Shot(320, 172 + 328 - 30);
  EXPECT_LT(hud.r, 100) << hud;

  // A clear borderless window: a translucent layer shows its own colour over the desktop.
  id clear = NewWindow({{600, 400}, {200, 100}}, 0);  // top-left (600, 400)
  // The window must be non-opaque and have a clear background as well; otherwise its own fill
  // would lie between the layer and the desktop.
  objc::Send<void>(clear, "setOpaque:", static_cast<signed char>(0));
  objc::Send<void>(clear, "setBackgroundColor:", objc::Send(Cls("NSColor"), "clearColor"));
  id half = AddView(clear, {{0, 0}, {200, 100}}, "NSView");
  objc::Send<void>(half, "setWantsLayer:", static_cast<signed char>(1));
  id translucent = objc::Send(Cls("NSColor"), "colorWithSRGBRed:green:blue:alpha:", 1.0, 0.0, 0.0, 0.5);
  objc::Send<void>(objc::Send(half, "layer"), "setBackgroundColor:", objc::Send(translucent, "CGColor"));
  objc::Send<void>(clear, "orderFront:", static_cast<id>(nullptr));
  zrak_settle();
  // The same blend as a half-transparent window, (147, 40, 60), but here the alpha comes from the
  // layer's colour while the window's own alpha stays at 1.
  EXPECT_TRUE(Near(Shot(700, 450), Pixel{(255 + kDesk[0]) / 2, kDesk[1] / 2, kDesk[2] / 2})) << Shot(700, 450);
  EXPECT_EQ(Shot(590, 450), (Pixel{kDesk[0], kDesk[1], kDesk[2]}));
}

// A sublayer's contents show stretched over its frame in the view's layer (y up in a view
// that is not flipped), and contents set outside any event show once the main run loop
// is about to wait, as the platform commits its layer tree then.
TEST_F(WindowModel, SublayerContentsShowAtTheirFramesOnceTheLoopWaits) {
  id w = NewWindow({{0, 400}, {400, 300}}, kTitled);  // window bottom at top-left y 500
  objc::Send<void>(w, "orderFront:", static_cast<id>(nullptr));
  id v = AddView(w, {{10, 10}, {100, 100}}, "NSView");
  objc::Send<void>(v, "setWantsLayer:", static_cast<signed char>(1));
  id sub = objc::Send(objc::Send(Cls("CALayer"), "alloc"), "init");
  // On the desktop that is x 30 to 70 and y 460 to 480, so each of the image's four pixels is
  // stretched to 20 × 10 points.
  objc::Send<void>(sub, "setFrame:", Rect{{20, 10}, {40, 20}});  // window x 30 to 70, y 20 to 40
  objc::Send<void>(objc::Send(v, "layer"), "addSublayer:", sub);
  objc_release(sub);
  zrak_settle();

  // 2 × 2 BGRA pixels, premultiplied, rows top first: red, green / blue, white.
  using imageCreate = void* (*)(size_t, size_t, size_t, size_t, size_t, void*, uint32_t, void*, const void*, bool, int);
  // The Core Graphics functions are looked up by name at run time, and the assertion ends the test
  // if one of them isn't there.
  const auto create = reinterpret_cast<imageCreate>(dlsym(RTLD_DEFAULT, "CGImageCreate"));
  const auto provider = reinterpret_cast<void* (*)(CFDataRef)>(dlsym(RTLD_DEFAULT, "CGDataProviderCreateWithCFData"));
  const auto space = reinterpret_cast<void* (*)()>(dlsym(RTLD_DEFAULT, "CGColorSpaceCreateDeviceRGB"));
  ASSERT_TRUE(create && provider && space);
  const uint8_t px[16] = {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255};
  CFDataRef data = CFDataCreate(nullptr, px, sizeof px);
  void* p = provider(data);
  void* cs = space();
  // 8 bits per channel, 32 per pixel and 8 bytes per row for two pixels. 0x2002 joins 32-bit
  // little-endian order (0x2000) with premultiplied alpha first (2), which puts the bytes in
  // memory as B, G, R, A.
  void* image = create(2, 2, 8, 32, 8, cs, 0x2002, p, nullptr, false, 0);
  ASSERT_TRUE(image);
  objc::Send<void>(sub, "setContents:", static_cast<id>(image));
  // The layer keeps the image it was given, so the test can drop the four objects it created.
  CFRelease(static_cast<CFTypeRef>(image));
  CFRelease(static_cast<CFTypeRef>(p));
  CFRelease(static_cast<CFTypeRef>(cs));
  CFRelease(data);
  // No settle before this shot, on purpose: settling could commit the contents and hide whether
  // they wait for the run loop.
  EXPECT_EQ(Shot(40, 465), (Pixel{236, 236, 236})) << "not before the loop waits";
  // Sends the before-waiting notice by hand, so the commit happens at this exact step without
  // running the loop.
  zrcf_notify_observers(CFRunLoopGetMain(), kCFRunLoopBeforeWaiting);
  EXPECT_EQ(Shot(40, 465), (Pixel{255, 0, 0}));
  EXPECT_EQ(Shot(60, 465), (Pixel{0, 255, 0}));
  EXPECT_EQ(Shot(40, 475), (Pixel{0, 0, 255}));
  EXPECT_EQ(Shot(60, 475), (Pixel{255, 255, 255}));
  EXPECT_EQ(Shot(50, 455), (Pixel{236, 236, 236})) << "above the sublayer";
  EXPECT_EQ(Shot(25, 465), (Pixel{236, 236, 236})) << "left of the sublayer";
}

TEST_F(WindowModel, KeyStatusFollowsTheClassAndOtherApplications) {
  // A panel class made at run time that refuses key status.
  static Class refusing = [] {
    // Registered once for the process. NewWindow finds the class by its name, so the variable
    // itself is not used further.
    Class c = objc_allocateClassPair(objc_getClass("NSPanel"), "TestRefusingPanel", 0);
    class_addMethod(c, sel_registerName("canBecomeKeyWindow"), reinterpret_cast<IMP>(+[](id, SEL) -> signed char {
                      return 0;
                    }),
                    "c@:");
    objc_registerClassPair(c);
    return c;
  }();
  (void)refusing;
  id w = NewWindow({{100, 300}, {400, 300}});
  objc::Send<void>(w, "makeKeyAndOrderFront:", static_cast<id>(nullptr));
  EXPECT_TRUE(objc::Send<signed char>(w, "isKeyWindow"));
  EXPECT_EQ(objc::Send(NSApp(), "keyWindow"), w);
  EXPECT_TRUE(objc::Send<signed char>(w, "isMainWindow"));
  id p = NewWindow({{700, 300}, {200, 200}}, kTitled, "TestRefusingPanel");
  objc::Send<void>(p, "makeKeyAndOrderFront:", static_cast<id>(nullptr));
  EXPECT_FALSE(objc::Send<signed char>(p, "isKeyWindow"));
  // The panel covers x 700 to 900 and y 400 to 600 below its title bar, so the click lands in its
  // content. Ordering front and clicking are the two ways to gain key status tried here, and both
  // must be refused.
  Click(800, 450);  // into the panel
  EXPECT_FALSE(objc::Send<signed char>(p, "isKeyWindow"));
  EXPECT_TRUE(objc::Send<signed char>(w, "isKeyWindow"));
  EXPECT_FALSE(objc::Send<signed char>(p, "isMainWindow")) << "panels never become main";

  // A click into another application's window: our key window resigns.
  const uint8_t grey[4] = {90, 90, 90, 255};
  OtherWindow(1100, 100, 200, 200, 0, grey);
  // Cleared so that the resign notice looked for below can only come from this click.
  Heard().clear();
  Click(1200, 200);
  EXPECT_EQ(zrd_frontmost_pid(), kOtherPid);
  EXPECT_FALSE(objc::Send<signed char>(NSApp(), "isActive"));
  EXPECT_TRUE(Has("windowDidResignKey:"));
  EXPECT_FALSE(objc::Send<signed char>(w, "isKeyWindow"));
  // A click back into ours activates the application and makes the window key again.
  Click(200, 400);
  EXPECT_TRUE(objc::Send<signed char>(NSApp(), "isActive"));
  EXPECT_TRUE(objc::Send<signed char>(w, "isKeyWindow"));
  // A click on the desktop leaves no application in front.
  Click(1400, 880);
  EXPECT_EQ(zrd_frontmost_pid(), 0);
  EXPECT_FALSE(objc::Send<signed char>(w, "isKeyWindow"));
}

TEST_F(WindowModel, NonActivatingPanelTakesKeysWithoutActivating) {
  constexpr unsigned long kNonActivating = 1u << 7;
  id p = NewWindow({{100, 300}, {300, 200}}, kTitled | kNonActivating, "NSPanel");
  id field = AddView(p, {{20, 20}, {100, 30}});
  // SetUp made our application active. The test needs the other one in front, to show that a click
  // in the panel leaves it there.
  objc::Send<void>(NSApp(), "deactivate");
  zrd_set_frontmost(kOtherPid);
  objc::Send<void>(p, "orderFront:", static_cast<id>(nullptr));
  // The field spans x 120 to 220 and y 550 to 580 on the desktop, and the click at (150, 578)
  // falls inside it.
  Click(150, 900 - 300 - 200 + 28 + 150);  // on the field: window (50, 35) → top-left y 600 - 35
  EXPECT_TRUE(objc::Send<signed char>(p, "isKeyWindow"));
  EXPECT_FALSE(objc::Send<signed char>(NSApp(), "isActive"));
  EXPECT_EQ(zrd_frontmost_pid(), kOtherPid);
  EXPECT_EQ(objc::Send(p, "firstResponder"), field);
  Key(0);  // "a" reaches the panel's first responder
  EXPECT_TRUE(Has("keyDown:0 20"));
}

TEST_F(WindowModel, OcclusionFollowsCoveringAndSpaces) {
  id w = NewWindow({{100, 400}, {300, 200}});
  objc::Send<void>(w, "orderFront:", static_cast<id>(nullptr));
  zrak_settle();
  // The value 2 is AppKit's visible bit; 0 means no part of the window can be seen.
  EXPECT_EQ(objc::Send<unsigned long>(w, "occlusionState"), 2u);
  Heard().clear();
  // Another application's window covers it wholly (its frame: top-left (100, 272), 300 × 228).
  const uint8_t grey[4] = {90, 90, 90, 255};
  uint64_t cover = OtherWindow(90, 250, 400, 300, 0, grey);
  EXPECT_TRUE(Heard().empty()) << "the notice comes on a later turn";
  zrak_settle();
  EXPECT_EQ(objc::Send<unsigned long>(w, "occlusionState"), 0u);
  EXPECT_TRUE(Has("windowDidChangeOcclusionState:"));
  // The cover now ends at y 350, while our window runs from 272 to 500, so its lower 150 points
  // are uncovered.
  zrd_window_set_frame(cover, 90, 250, 400, 100);  // a strip of ours shows again
  zrak_settle();
  EXPECT_EQ(objc::Send<unsigned long>(w, "occlusionState"), 2u);
  // Removed so that only the change of space can hide the window in the part below.
  zrd_window_close(cover);

  // Spaces: another space hides it; a window joining all spaces stays.
  id all = NewWindow({{600, 400}, {200, 200}});
  // Behaviour 1 lets a window join all spaces. It must stay visible on space 2 while the ordinary
  // window, left on space 1, is occluded.
  objc::Send<void>(all, "setCollectionBehavior:", 1UL);
  objc::Send<void>(all, "orderFront:", static_cast<id>(nullptr));
  zrd_switch_space(2);
  zrak_settle();
  EXPECT_EQ(objc::Send<unsigned long>(w, "occlusionState"), 0u);
  EXPECT_EQ(objc::Send<unsigned long>(all, "occlusionState"), 2u);
  EXPECT_FALSE(objc::Send<signed char>(w, "isOnActiveSpace"));
  zrd_switch_space(1);
  zrak_settle();
  EXPECT_EQ(objc::Send<unsigned long>(w, "occlusionState"), 2u);
}

TEST_F(WindowModel, CloseButtonAsksTheDelegate) {
  id w = NewWindow({{100, 400}, {300, 200}});  // top-left (100, 272): close button centre (114, 286)
  objc::Send<void>(w, "makeKeyAndOrderFront:", static_cast<id>(nullptr));
  g_allowClose = false;
  Heard().clear();
  Click(114, 286);
  EXPECT_TRUE(Has("windowShouldClose:"));
  EXPECT_FALSE(Has("windowWillClose:"));
  EXPECT_TRUE(objc::Send<signed char>(w, "isVisible"));
  g_allowClose = true;
  Click(114, 286);
  EXPECT_TRUE(Has("windowWillClose:"));
  // The window object can still be asked after closing because NewWindow turned off its release on
  // close.
  EXPECT_FALSE(objc::Send<signed char>(w, "isVisible"));
  // Without the closable bit the button does nothing.
  id fixed = NewWindow({{500, 400}, {300, 200}}, kTitled);
  objc::Send<void>(fixed, "orderFront:", static_cast<id>(nullptr));
  Heard().clear();
  // The same 14-point offset from the frame's top left as above, where the close button would be.
  Click(514, 286);
  EXPECT_FALSE(Has("windowShouldClose:"));
  EXPECT_TRUE(objc::Send<signed char>(fixed, "isVisible"));
}

TEST_F(WindowModel, FullScreenZoomAndMinimiseInAppKitsOrder) {
  id w = NewWindow({{100, 300}, {400, 300}});
  objc::Send<void>(w, "makeKeyAndOrderFront:", static_cast<id>(nullptr));
  const Rect before = Frame(w);
  Heard().clear();
  objc::Send<void>(w, "toggleFullScreen:", static_cast<id>(nullptr));
  // The list is compared whole and before any settle: the options question and the "will" notice
  // come during the call itself, and the resize and the "did" notice only later. 1028 is 1024 for
  // full screen plus 4 for the auto-hiding menu bar.
  EXPECT_EQ(Heard(), (std::vector<std::string>{"window:willUseFullScreenPresentationOptions:=1028",
                                               "windowWillEnterFullScreen:"}));
  zrak_settle();
  // Bit 14 of the style mask marks a full-screen window. It must be gone again after the way back.
  EXPECT_TRUE(objc::Send<unsigned long>(w, "styleMask") & (1u << 14));
  EXPECT_TRUE(SameRect(Frame(w), Rect{{0, 0}, {1440, 900}})) << Str(Frame(w));
  EXPECT_LT(IndexOf("windowDidResize:"), IndexOf("windowDidEnterFullScreen:"));
  EXPECT_EQ(objc::Send<unsigned long>(NSApp(), "presentationOptions"), 1028u);
  EXPECT_GE(zrd_current_space(), 1000) << "a space of its own";
  EXPECT_EQ(objc::Send<Rect>(w, "contentRectForFrameRect:", Frame(w)).s.h, 900) << "no title bar in full screen";
  Heard().clear();
  objc::Send<void>(w, "toggleFullScreen:", static_cast<id>(nullptr));
  EXPECT_EQ(Heard(), (std::vector<std::string>{"windowWillExitFullScreen:"}));
  zrak_settle();
  EXPECT_TRUE(Has("windowDidExitFullScreen:"));
  EXPECT_FALSE(objc::Send<unsigned long>(w, "styleMask") & (1u << 14));
  EXPECT_TRUE(SameRect(Frame(w), before)) << Str(Frame(w));
  EXPECT_EQ(zrd_current_space(), 1);

  // Zoom fills the visible frame (below the menu bar) and comes back.
  Heard().clear();
  objc::Send<void>(w, "zoom:", static_cast<id>(nullptr));
  // 876 is the display's 900 points less 24 for the menu bar. The origin stays at 0, as y counts
  // up from the bottom.
  EXPECT_TRUE(SameRect(Frame(w), Rect{{0, 0}, {1440, 876}})) << Str(Frame(w));
  EXPECT_TRUE(objc::Send<signed char>(w, "isZoomed"));
  EXPECT_TRUE(Has("windowDidResize:"));
  objc::Send<void>(w, "zoom:", static_cast<id>(nullptr));
  EXPECT_TRUE(SameRect(Frame(w), before));
  EXPECT_FALSE(objc::Send<signed char>(w, "isZoomed"));

  // Minimise and restore.
  Heard().clear();
  objc::Send<void>(w, "miniaturize:", static_cast<id>(nullptr));
  // Checked without a settle, and as a whole list: key status is given up between the "will" and
  // "did" notices, and an extra noted message would fail the test.
  EXPECT_EQ(Heard(), (std::vector<std::string>{"windowWillMiniaturize:", "windowDidResignKey:", "windowDidMiniaturize:"}));
  EXPECT_TRUE(objc::Send<signed char>(w, "isMiniaturized"));
  EXPECT_FALSE(objc::Send<signed char>(w, "isVisible"));
  objc::Send<void>(w, "deminiaturize:", static_cast<id>(nullptr));
  EXPECT_TRUE(Has("windowDidDeminiaturize:"));
  EXPECT_TRUE(objc::Send<signed char>(w, "isVisible"));
  EXPECT_TRUE(objc::Send<signed char>(w, "isKeyWindow"));

  // A window that cannot go full screen does not.
  objc::Send<void>(w, "setCollectionBehavior:", 512UL);
  objc::Send<void>(w, "toggleFullScreen:", static_cast<id>(nullptr));
  zrak_settle();
  EXPECT_FALSE(objc::Send<unsigned long>(w, "styleMask") & (1u << 14));
}

TEST_F(WindowModel, SheetsAndChildWindowsFollowTheirParent) {
  id parent = NewWindow({{100, 200}, {600, 400}});  // frame 600 × 428, top at 628
  objc::Send<void>(parent, "makeKeyAndOrderFront:", static_cast<id>(nullptr));
  id sheet = NewWindow({{0, 0}, {300, 150}}, kTitled);
  // Static, so that the lambda can write it without a capture. It keeps its value if the test runs
  // again in one process, hence the separate reset on the next line.
  static long answered = 0;
  answered = 0;
  // The block lives in this stack frame and must outlast the sheet. endSheet below runs it before
  // the test returns.
  auto handler = base::MakeBlock<void(long)>(objc::StackBlockClass(), [](long code) { answered = code; });
  objc::Send<void>(parent, "beginSheet:completionHandler:", sheet, static_cast<void*>(&handler));
  Rect s = Frame(sheet);
  EXPECT_EQ(s.o.x, 100 + (600 - 300) / 2);
  EXPECT_EQ(s.o.y + s.s.h, 200 + 400) << "at the parent's content top";
  EXPECT_EQ(objc::Send(parent, "attachedSheet"), sheet);
  EXPECT_TRUE(objc::Send<signed char>(sheet, "isKeyWindow"));
  id child = NewWindow({{800, 200}, {100, 100}});
  objc::Send<void>(child, "orderFront:", static_cast<id>(nullptr));
  // 1 is AppKit's "above" ordering. From here on the child moves by the same offset as its parent:
  // 50 right and 50 up in the next step.
  objc::Send<void>(parent, "addChildWindow:ordered:", child, 1L);
  const Rect c = Frame(child);
  objc::Send<void>(parent, "setFrameOrigin:", Point{150, 250});
  EXPECT_EQ(Frame(child).o.x, c.o.x + 50);
  EXPECT_EQ(Frame(child).o.y, c.o.y + 50);
  EXPECT_EQ(Frame(sheet).o.y + Frame(sheet).s.h, 250 + 400);
  // A taller parent keeps the sheet at its top.
  objc::Send<void>(parent, "setFrame:display:", Rect{{150, 250}, {600, 528}}, static_cast<signed char>(1));
  // 528 less the 28-point title bar leaves 500 points of content, so the sheet's top edge belongs
  // at 250 + 500 = 750.
  EXPECT_EQ(Frame(sheet).o.y + Frame(sheet).s.h, 250 + 500);
  objc::Send<void>(parent, "endSheet:returnCode:", sheet, 1000L);
  EXPECT_EQ(answered, 1000);
  EXPECT_FALSE(objc::Send<signed char>(sheet, "isVisible"));
  EXPECT_EQ(objc::Send(parent, "attachedSheet"), nullptr);
  EXPECT_TRUE(objc::Send<signed char>(parent, "isKeyWindow"));
}

TEST_F(WindowModel, TitleBarAndEdgesMoveAndResize) {
  id w = NewWindow({{100, 300}, {400, 300}});  // top-left (100, 272), 400 × 328
  objc::Send<void>(w, "makeKeyAndOrderFront:", static_cast<id>(nullptr));
  objc::Send<void>(w, "setMinSize:", Size{300, 200});
  // Drag the title bar 50 right, 30 down.
  Inject(zrd_event_left_down, 300, 285);
  // Two drag steps add up to 50 right and 30 down from the press. Down on the desktop lowers an
  // AppKit origin, so y goes from 300 to 270.
  Inject(zrd_event_left_dragged, 330, 300);
  Inject(zrd_event_left_dragged, 350, 315);
  Inject(zrd_event_left_up, 350, 315);
  zrak_settle();
  EXPECT_TRUE(SameRect(Frame(w), Rect{{150, 270}, {400, 328}})) << Str(Frame(w));
  EXPECT_TRUE(Has("windowDidMove:"));
  // Drag the right edge 80 left: live resize, held at the minimum width.
  Heard().clear();
  // After the move the right edge is at x 550, so a press at 548 grabs the edge and not the
  // content.
  Inject(zrd_event_left_down, 548, 400);
  Inject(zrd_event_left_dragged, 468, 400);
  // Settles while the button is still held, as the live-resize state ends with the release.
  zrak_settle();
  EXPECT_TRUE(objc::Send<signed char>(w, "inLiveResize"));
  EXPECT_EQ(Frame(w).s.w, 320);
  // From the press at 548 this is 148 to the left, which would give a width of 252; the minimum of
  // 300 stops it.
  Inject(zrd_event_left_dragged, 400, 400);
  Inject(zrd_event_left_up, 400, 400);
  zrak_settle();
  EXPECT_EQ(Frame(w).s.w, 300) << "the minimum size holds";
  EXPECT_FALSE(objc::Send<signed char>(w, "inLiveResize"));
  EXPECT_LT(IndexOf("windowWillStartLiveResize:"), IndexOf("windowDidResize:"));
  EXPECT_LT(IndexOf("windowDidResize:"), IndexOf("windowDidEndLiveResize:"));
  // A double click on the title bar (now from y 302) zooms, or minimises as the user's
  // preference says.
  Click(300, 315);
  Click(300, 315);
  EXPECT_TRUE(objc::Send<signed char>(w, "isZoomed"));
  zrak_set_default_string("AppleActionOnDoubleClick", "Minimize");
  // The zoomed window reaches from y 24 downwards, so its title bar is at y 24 to 52 and the click
  // point has moved with it.
  Click(700, 40);
  Click(700, 40);
  EXPECT_TRUE(objc::Send<signed char>(w, "isMiniaturized"));
}

TEST_F(WindowModel, ClicksReachTheHitViewAndKeysTheFirstResponder) {
  id w = NewWindow({{100, 300}, {400, 300}});  // content: top-left (100, 300), 400 × 300
  objc::Send<void>(w, "makeKeyAndOrderFront:", static_cast<id>(nullptr));
  id a = AddView(w, {{20, 200}, {100, 50}});
  id b = AddView(w, {{150, 200}, {100, 50}});
  id c = AddView(w, {{20, 100}, {100, 50}});
  // Added last, so it lies on top of the other three and covers them. A press gets to them only
  // because its hitTest: answers nil.
  id through = AddView(w, {{10, 90}, {300, 200}}, "TestThroughView");
  (void)through;
  // A press at window (60, 220): on a, below the view that lets presses through.
  Click(100 + 60, 300 + 300 - 220);
  EXPECT_TRUE(Has("mouseDown: 20"));
  EXPECT_EQ(g_lastPoint.x, 40);
  EXPECT_EQ(g_lastPoint.y, 20);
  EXPECT_EQ(objc::Send(w, "firstResponder"), a) << "a click makes the view first responder";
  Heard().clear();
  Key(0);
  EXPECT_TRUE(Has("keyDown:0 20"));
  // Tab walks the key-view loop in reading order (a, b, c), Shift-Tab back.
  Key(48);
  EXPECT_EQ(objc::Send(w, "firstResponder"), b);
  Key(48);
  EXPECT_EQ(objc::Send(w, "firstResponder"), c);
  // Bit 17 is the Shift flag, which turns Tab around: from c back to b.
  Key(48, 1u << 17);
  EXPECT_EQ(objc::Send(w, "firstResponder"), b);
  // An explicit loop wins.
  objc::Send<void>(b, "setNextKeyView:", a);
  Key(48);
  EXPECT_EQ(objc::Send(w, "firstResponder"), a);
  // Escape goes up the chain to cancelOperation:.
  Heard().clear();
  Key(53);
  EXPECT_TRUE(Has("cancelOperation: 20"));
  // Actions sent to no target go up from the key window's first responder.
  Heard().clear();
  // A true result means that a responder took the action. The first responder is still a, so the
  // entry carries its tag, 20.
  EXPECT_TRUE(objc::Send<signed char>(NSApp(), "sendAction:to:from:", sel_registerName("cancelOperation:"),
                                      static_cast<id>(nullptr), static_cast<id>(nullptr)));
  EXPECT_TRUE(Has("cancelOperation: 20"));
}

// The first time a window goes onscreen it hands the keys to the first view of its
// key-view loop, unless a first responder or an initial one was chosen; later showings
// change nothing.
TEST_F(WindowModel, FirstShowingPicksTheFirstKeyView) {
  id w = NewWindow({{100, 300}, {400, 300}});
  AddView(w, {{30, 100}, {100, 50}});
  // Added second but placed higher in the window, so picking it shows that position decides and
  // not the order of adding.
  id top = AddView(w, {{40, 200}, {100, 50}});
  EXPECT_EQ(objc::Send(w, "firstResponder"), w) << "nothing picked before the window is shown";
  objc::Send<void>(w, "makeKeyAndOrderFront:", static_cast<id>(nullptr));
  EXPECT_EQ(objc::Send(w, "firstResponder"), top) << "the loop's first view, in reading order";
  Heard().clear();
  Key(53);
  EXPECT_TRUE(Has("keyDown:53 40")) << "Escape reaches the view before any click";
  // With nil the window itself becomes first responder, so a second automatic pick would be
  // noticed after the next showing.
  objc::Send<signed char>(w, "makeFirstResponder:", static_cast<id>(nullptr));
  objc::Send<void>(w, "orderOut:", static_cast<id>(nullptr));
  objc::Send<void>(w, "makeKeyAndOrderFront:", static_cast<id>(nullptr));
  EXPECT_EQ(objc::Send(w, "firstResponder"), w) << "only the first showing picks";
  objc::Send<void>(w, "orderOut:", static_cast<id>(nullptr));

  id chosen = NewWindow({{100, 300}, {400, 300}});
  AddView(chosen, {{40, 200}, {100, 50}});
  // The other view lies higher and would be the automatic choice, so finding this one shows that
  // the explicit choice held.
  id mine = AddView(chosen, {{30, 100}, {100, 50}});
  objc::Send<signed char>(chosen, "makeFirstResponder:", mine);
  objc::Send<void>(chosen, "makeKeyAndOrderFront:", static_cast<id>(nullptr));
  EXPECT_EQ(objc::Send(chosen, "firstResponder"), mine) << "a first responder chosen before stays";
}

TEST_F(WindowModel, ViewsResizeHideAndConvert) {
  id w = NewWindow({{0, 0}, {400, 300}});
  id v = AddView(w, {{10, 20}, {100, 50}}, "NSView");
  objc::Send<void>(v, "setAutoresizingMask:", 2UL | 8UL);  // width and bottom margin follow
  // The content grows by 100 both ways. The width takes its 100 (100 to 200), the bottom margin
  // the other (20 to 120), and x stays at 10.
  objc::Send<void>(w, "setContentSize:", Size{500, 400});
  const Rect f = objc::Send<Rect>(v, "frame");
  EXPECT_EQ(f.s.w, 200);
  EXPECT_EQ(f.o.y, 120);
  EXPECT_EQ(f.o.x, 10);
  const Point p = objc::Send<Point>(v, "convertPoint:toView:", Point{5, 5}, static_cast<id>(nullptr));
  EXPECT_EQ(p.x, 15);
  EXPECT_EQ(p.y, 125);
  EXPECT_TRUE(objc::Send<signed char>(v, "isDescendantOf:", objc::Send(w, "contentView")));
  objc::Send<void>(v, "setHidden:", static_cast<signed char>(1));
  // The point is inside the view's new frame, (10, 120) to (210, 170), so a visible view would be
  // hit. Hidden, it's skipped and the content view answers.
  EXPECT_EQ(objc::Send(objc::Send(w, "contentView"), "hitTest:", Point{20, 130}), objc::Send(w, "contentView"));
  objc_retain(v);  // the superview held the only reference
  objc::Send<void>(v, "removeFromSuperview");
  EXPECT_EQ(objc::Send(v, "superview"), nullptr);
  objc_release(v);
}

TEST_F(WindowModel, DisplaysChangingReachWindows) {
  // The second display sits to the right of the first, so a window at x 1600 lies wholly on it and
  // sees its scale change.
  ASSERT_EQ(zrd_add_display(2, 1440, 0, 800, 600, 1), 0);
  zrak_settle();
  id w = NewWindow({{1600, 400}, {200, 100}});
  objc::Send<void>(w, "orderFront:", static_cast<id>(nullptr));
  EXPECT_EQ(objc::Send<double>(w, "backingScaleFactor"), 1);
  Heard().clear();
  ASSERT_EQ(zrd_set_display_scale(2, 2), 0);
  zrak_settle();
  EXPECT_EQ(objc::Send<double>(w, "backingScaleFactor"), 2);
  EXPECT_TRUE(Has("windowDidChangeBackingProperties:"));
  ASSERT_EQ(zrd_remove_display(2), 0);
  zrak_settle();
  EXPECT_LT(Frame(w).o.x + Frame(w).s.w, 1440) << "moved onto the remaining display";
}

TEST_F(WindowModel, AppearanceObserversAndDragsFromTheContent) {
  id w = NewWindow({{100, 300}, {400, 300}});  // content: top-left (100, 300)
  objc::Send<void>(w, "makeKeyAndOrderFront:", static_cast<id>(nullptr));
  objc::Send<void>(w, "addObserver:forKeyPath:options:context:", delegate_, NSStr("effectiveAppearance"), 0UL,
                   static_cast<void*>(nullptr));
  // The observer was added with options 0, which asks for no initial notice, so the entry checked
  // next comes from this change.
  zrak_change_appearance();
  EXPECT_TRUE(Has("observeValueForKeyPath:ofObject:change:context:"));
  // Taken off before TearDown releases the delegate, and followed by a second change to show that
  // nothing more is delivered.
  objc::Send<void>(w, "removeObserver:forKeyPath:", delegate_, NSStr("effectiveAppearance"));
  Heard().clear();
  zrak_change_appearance();
  EXPECT_TRUE(Heard().empty());
  // A view that starts a window drag with its press: the drags that follow move the window.
  AddView(w, {{0, 0}, {400, 300}});
  // Turned on only now, so that the press below starts a window drag from the content, where a
  // press alone would not move the window.
  g_dragOnPress = true;
  const Rect before = Frame(w);
  Inject(zrd_event_left_down, 200, 400);
  Inject(zrd_event_left_dragged, 230, 420);
  Inject(zrd_event_left_up, 230, 420);
  zrak_settle();
  EXPECT_EQ(Frame(w).o.x, before.o.x + 30);
  // 20 down on the desktop is 20 less in AppKit's upward y.
  EXPECT_EQ(Frame(w).o.y, before.o.y - 20);
}

}  // namespace
