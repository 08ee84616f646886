// Native windows over the stand-ins: creation from the options, closing and its one
// Closed, the geometry and state operations, the title-bar metrics, and the delegate's
// events when the user acts through the desktop.
#include "ruvi/internal/darwin/window.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unordered_map>
#include <memory>
#include <string>
#include <vector>

#include "base/files/journal.hpp"
#include "base/files/open.hpp"
#include "base/files/root.hpp"
#include "base/log.hpp"
#include "base/outsidetest.hpp"
#include "ruvi/internal/darwin/app.hpp"
#include "ruvi/internal/darwin/backend_test.hpp"
#include "ruvi/testing/platformtest/handlers.hpp"
#include "standin/objc/runtime.hpp"

namespace ruvi::darwin::backendtest {
namespace {

// This is FLT_MAX, the size AppKit uses for a window dimension without a limit.
// SizeLimitsZoomAndFullScreen expects it wherever a maximum of zero or less was given.
constexpr double kFltMax = 3.4028234663852886e38;

class NativeWindow : public Service {
 protected:
  void SetUp() override {
    Service::SetUp();
    settle_ = control<int (*)()>("zrak_settle");
    ensureDisplay();
    // AppKit gives key status to windows of an active application only, and several tests read
    // IsFocused or wait for Focused and Blurred. Without this line those checks would depend on
    // what ran before.
    send(b_->app.load(), "activateIgnoringOtherApps:", true);
  }
  void TearDown() override {
    // Tests may have closed some of these windows themselves. Closing a closed record does
    // nothing, so this loop needs no check of its own.
    for (auto& w : made_) w->Close();
    // The closes may leave work queued for the main loop. It is run off here, before the base
    // fixture takes its own part down.
    settle_();
    Service::TearDown();
  }

  // The common starting point: an ordinary titled window at (100, 100), 800 by 600, with all the
  // switches on. Tests change a field or two and reason from these numbers, so a change here moves
  // expected values all over the suite, such as the content rectangle (100, 128, 800, 572).
  static platform::WindowOptions plain() {
    platform::WindowOptions o;
    o.Title = "Test";
    o.Width = 800;
    o.Height = 600;
    o.X = 100;
    o.Y = 100;
    o.Resizable = o.Closable = o.Minimizable = o.Maximizable = o.Movable = o.Fullscreenable = true;
    return o;
  }
  // A caller that wants to read the events passes its own recorder; otherwise a throwaway one is
  // used, since the window needs a handler to report to. The platform window is turned into the
  // backend's record so that tests can reach its fields, and is entered in made_ for TearDown.
  std::shared_ptr<window> make(const platform::WindowOptions& o, std::shared_ptr<platformtest::WindowRecorder> h = {}) {
    if (!h) h = std::make_shared<platformtest::WindowRecorder>();
    auto r = b_->NewWindow(o, h);
    EXPECT_TRUE(r.has_value());
    auto w = asWindow(*r);
    made_.push_back(w);
    return w;
  }
  // For tests that care about the events and not the options. The recorder is moved into the
  // overload above, and the caller keeps its own shared pointer to read from.
  std::shared_ptr<window> make(std::shared_ptr<platformtest::WindowRecorder> h) { return make(plain(), std::move(h)); }
  NSSize sizeOf(objc::ID obj, const char* selector) { return msgSendSize(obj, sel(selector)); }
  std::uint64_t mask(const window& w) { return static_cast<std::uint64_t>(sendInt(w.win, "styleMask")); }
  // The window's frame as the desktop's window server has it (top-left points).
  platform::Rect onDesktop(window& w) {
    // The window server learns of a frame change only once the queue has run, so it is settled
    // here, not left to the callers. This gives a second opinion on the geometry, independent of
    // what Bounds computes.
    settle_();
    return contract::darwinWorld().seen(w).frame;
  }

  int (*settle_)() = nullptr;
  // Holds the records until TearDown has closed them, also when a test drops its own pointer at
  // once, as in make(o)->Opacity().
  std::vector<std::shared_ptr<window>> made_;
};

TEST_F(NativeWindow, CreationFollowsTheOptions) {
  auto o = plain();
  auto w = make(o);
  EXPECT_EQ(w->Bounds(), (platform::Rect{100, 100, 800, 600}));
  // The frame's top is at 100 and the title bar takes 28 points, so the content starts at 100 + 28
  // = 128 and is 600 - 28 = 572 high. Y grows downwards here, unlike in AppKit's own coordinates.
  EXPECT_EQ(w->ContentBounds(), (platform::Rect{100, 128, 800, 572}));
  EXPECT_EQ(w->Title(), "Test");
  EXPECT_FALSE(w->IsVisible()) << "made, not shown";
  // 128 is AppKit's bit for a window that may become a full-screen window, which follows from
  // Fullscreenable in plain().
  EXPECT_EQ(sendInt(w->win, "collectionBehavior"), 128);
  EXPECT_EQ(sendInt(w->win, "level"), 0);
  // Both lookup tables must lead to the record as soon as it is made, because AppKit's callbacks
  // arrive with nothing but the window or the delegate.
  EXPECT_EQ(b_->byNSWindow.at(w->win), w);
  EXPECT_EQ(b_->byDelegate.at(w->delegate), w);

  o.UseContentSize = true;
  // With UseContentSize the 800 by 600 are the content's, and the frame grows by the title bar.
  // The position still means the frame, so the content starts at 128 as before.
  EXPECT_EQ(make(o)->ContentBounds(), (platform::Rect{100, 128, 800, 600}));

  o = plain();
  o.X = 100;
  o.Y = 50;
  o.TitleBarStyle = "hiddenInset";
  // Frameless wins over the title bar style: the style would bring a toolbar and visible buttons,
  // and the checks below find neither.
  o.Frameless = true;
  auto frameless = make(o);
  EXPECT_EQ(frameless->Bounds().X, 100);
  EXPECT_EQ(frameless->Bounds().Y, 50);
  EXPECT_EQ(onDesktop(*frameless).Y, 50) << "the frame's top on the desktop, whatever the title bar";
  EXPECT_EQ(onDesktop(*frameless).X, 100);
  EXPECT_EQ(onDesktop(*w).Y, 100);
  // The indexes 0 to 2 are AppKit's close, minimise and zoom buttons.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(sendBool(send(frameless->win, "standardWindowButton:", i), "isHidden")) << i;
  EXPECT_FALSE(send(frameless->win, "toolbar")) << "no toolbar when frameless";
  // Bit 15 of the style mask is AppKit's full-size content view, which lets the content reach
  // under the title bar. A title visibility of 1 hides the title text.
  EXPECT_TRUE(mask(*frameless) & (1 << 15));
  EXPECT_EQ(sendInt(frameless->win, "titleVisibility"), 1);

  // The same options with a frame, as the counterpart: now the style does bring its toolbar, and
  // the buttons stay visible.
  o.Frameless = false;
  auto inset = make(o);
  EXPECT_TRUE(send(inset->win, "toolbar"));
  EXPECT_FALSE(sendBool(send(inset->win, "standardWindowButton:", 0), "isHidden"));

  // Style names are matched exactly. A different case or a trailing blank makes the name unknown,
  // and the window keeps its visible title and ordinary content.
  for (const char* style : {"Hidden", "hidden "}) {
    o = plain();
    o.TitleBarStyle = style;
    auto w2 = make(o);
    EXPECT_EQ(sendInt(w2->win, "titleVisibility"), 0) << style;
    EXPECT_FALSE(mask(*w2) & (1 << 15)) << style;
  }

  o = plain();
  // The default is read from a fresh window rather than written down, so the check below says only
  // that a zero MaxSize leaves AppKit's own limit in place.
  const NSSize defaultMax = sizeOf(make(o)->win, "maxSize");
  // A minimum with just one dimension set is passed on as it is: {0, 300} limits the height and
  // leaves the width free.
  o.MinSize = {0, 300};
  o.MaxSize = {0, 0};
  o.Opacity = 0.5;
  auto limited = make(o);
  EXPECT_EQ(sizeOf(limited->win, "minSize"), (NSSize{0, 300}));
  EXPECT_EQ(sizeOf(limited->win, "maxSize"), defaultMax);
  EXPECT_DOUBLE_EQ(limited->Opacity(), 0.5);
  o = plain();
  o.Opacity = 1.0;
  EXPECT_DOUBLE_EQ(make(o)->Opacity(), 1.0);

  o = plain();
  o.Maximizable = false;
  o.AlwaysOnTop = true;
  o.Fullscreenable = false;
  auto fixed = make(o);
  EXPECT_FALSE(fixed->IsMaximizable());
  EXPECT_TRUE(fixed->IsAlwaysOnTop());
  // 512 is AppKit's bit for a window that takes no part in full screen. It stands in place of 128
  // and is not added to it.
  EXPECT_EQ(sendInt(fixed->win, "collectionBehavior"), 512);
}

TEST_F(NativeWindow, PanelsNeverBecomeMainAndIgnoreEscape) {
  auto o = plain();
  o.Panel = true;
  o.Fullscreenable = true;
  auto p = make(o);
  // The sum is 256 + 64 + 8 + 1: beside a full-screen window, left out of window cycling,
  // transient, and on all spaces. Fullscreenable is set above, yet the bit 128 is absent, so a
  // panel ignores that option.
  EXPECT_EQ(sendInt(p->win, "collectionBehavior"), 329);
  // Bit 7 of the style mask marks a non-activating panel: it can take the keyboard without
  // bringing the application forward. Hence it may become key but not main.
  EXPECT_TRUE(mask(*p) & (1 << 7));
  EXPECT_TRUE(sendBool(p->win, "canBecomeKeyWindow"));
  EXPECT_FALSE(sendBool(p->win, "canBecomeMainWindow"));
  p->Show();
  settle_();
  // AppKit turns the Escape key into cancelOperation: on the window, so sending it directly plays
  // the key press.
  send(p->win, "cancelOperation:", objc::ID{});
  EXPECT_TRUE(p->IsVisible()) << "Escape leaves a panel open";
  p->SetAlwaysOnTop(false);
  EXPECT_EQ(sendInt(p->win, "level"), 0);

  // A flyout takes key status only when its placement says it is focusable.
  for (const bool focusable : {false, true}) {
    platform::WindowOptions fo;
    fo.Width = 120;
    fo.Height = 80;
    fo.Flyout = platform::Flyout{.Anchor = {10, 10, 40, 20}, .Focusable = focusable};
    EXPECT_EQ(sendBool(make(fo)->win, "canBecomeKeyWindow"), focusable) << "focusable " << focusable;
  }
  // A flyout window with no record behind it refuses key status.
  objc::ID fly = msgSendInitWindow(send(class_("RuviFlyout"), "alloc"), sel("initWithContentRect:styleMask:backing:defer:"),
                                   NSRect{{0, 0}, {100, 100}}, 128, 2, false);
  EXPECT_FALSE(sendBool(fly, "canBecomeKeyWindow"));
  // This window was allocated here and not by the backend, so no record owns it and the test gives
  // up the reference itself.
  release(fly);
}

// Walks one parent through its two kinds of child: a modal one, shown as a sheet, and a plain
// child window. The attention request is tested at the end on the same parent, which is hidden by
// then.
TEST_F(NativeWindow, ShowingHidingSheetsAndChildren) {
  auto parent = make(plain());
  parent->Show();
  settle_();
  EXPECT_TRUE(parent->IsVisible());
  EXPECT_TRUE(parent->IsFocused());

  auto o = plain();
  o.Parent = parent;
  // Modal together with a parent makes a sheet. The parent's attachedSheet is the proof, since a
  // separate window would be visible as well.
  o.Modal = true;
  auto modal = make(o);
  EXPECT_EQ(modal->parent, parent);
  modal->Show();
  settle_();
  EXPECT_EQ(send(parent->win, "attachedSheet"), modal->win);
  // Hiding a sheet has to end it on the parent too. If it were merely ordered out, the parent
  // would stay blocked by an invisible sheet.
  modal->Hide();
  settle_();
  EXPECT_FALSE(send(parent->win, "attachedSheet"));
  EXPECT_FALSE(modal->IsVisible());

  o.Modal = false;
  auto child = make(o);
  child->ShowInactive();
  settle_();
  EXPECT_TRUE(child->IsVisible());
  EXPECT_FALSE(child->IsFocused()) << "shown without taking focus";
  EXPECT_EQ(send(child->win, "parentWindow"), parent->win);
  child->Focus();
  settle_();
  EXPECT_TRUE(child->IsFocused());
  child->Close();
  settle_();
  // AppKit may answer no list at all instead of an empty one, and both count as no children here.
  EXPECT_TRUE(arrayItems(send(parent->win, "childWindows")).value_or(std::vector<objc::ID>{}).empty())
      << "a closed child leaves its parent";
  parent->Hide();
  settle_();
  EXPECT_FALSE(parent->IsVisible());

  parent->FlashFrame(false);
  EXPECT_EQ(parent->attention, 0) << "nothing pending, nothing to cancel";
  parent->FlashFrame(true);
  const auto first = parent->attention;
  EXPECT_NE(first, 0);
  // A second request while one is pending must cancel the first, because only one number is kept.
  // With the first number forgotten, its request could no longer be cancelled by
  // FlashFrame(false).
  parent->FlashFrame(true);
  EXPECT_NE(parent->attention, first) << "the first request is replaced";
  parent->FlashFrame(false);
  EXPECT_EQ(parent->attention, 0);
}

TEST_F(NativeWindow, ClosedIsReportedOnceAndTheRecordGoesInert) {
  auto h = std::make_shared<platformtest::WindowRecorder>();
  auto w = make(h);
  w->Show();
  settle_();
  // Taken before the close because the record gives its delegate up at the tear-down. Afterwards
  // the value serves only as a key to look up, and no message is sent to it.
  const objc::ID delegate = w->delegate;
  w->Close();
  // The second call comes before the queue has run, so it also covers a close asked for while the
  // first is still being worked off.
  w->Close();
  settle_();
  EXPECT_EQ(h->Count("Closed"), 1);
  EXPECT_FALSE(h->Called("ShouldClose")) << "the program's own close asks nothing";
  EXPECT_TRUE(w->closed);
  EXPECT_FALSE(b_->byDelegate.contains(delegate));
  // From here on the record is inert: getters answer empty values, and setters and placements
  // return without touching the released native objects. For SetTitle and PlaceFlyout the check is
  // simply that they return.
  EXPECT_EQ(w->TitleBar(), (platform::TitleBar{}));
  EXPECT_FALSE(w->IsVisible());
  w->SetTitle("late");
  EXPECT_EQ(w->Bounds(), (platform::Rect{}));
  w->PlaceFlyout({}, {100, 100});
}

TEST_F(NativeWindow, LateNotificationsReachNoHandler) {
  auto h = std::make_shared<platformtest::WindowRecorder>();
  auto w = make(h);
  w->Show();
  settle_();
  // AppKit may still hold the delegate after the tear-down and send it more.
  const objc::ID delegate = retain(w->delegate);
  w->Close();
  settle_();
  // Drops the events of the normal life and of the close, so that the empty list expected below
  // speaks only of the late notifications.
  h->ClearCalls();
  for (const char* s : {"windowDidResize:", "windowDidMove:", "windowDidBecomeKey:", "windowDidResignKey:",
                        "windowDidMiniaturize:", "windowWillClose:", "windowDidEnterFullScreen:"}) {
    send(delegate, s, objc::ID{});
  }
  // The delegate has to answer something even when its table entry is gone. Yes is the answer that
  // lets AppKit finish, whereas a no could hold a window open that nobody looks after.
  EXPECT_TRUE(sendBool(delegate, "windowShouldClose:", objc::ID{})) << "no record: closing is allowed";
  EXPECT_TRUE(h->Calls().empty());
  release(delegate);
}

TEST_F(NativeWindow, TheUsersCloseAsksTheVeto) {
  auto h = std::make_shared<platformtest::WindowRecorder>();
  auto w = make(h);
  w->Show();
  settle_();
  // With the handler refusing, a click on the close button must end after the question:
  // ShouldClose once, no Closed, window still visible. The same click is repeated below with the
  // answer turned to yes.
  h->shouldClose = false;
  // Button 0 is the close button. A user's click goes through windowShouldClose:, unlike the
  // program's own Close, which asks nothing.
  ASSERT_EQ(control<int (*)(void*, int)>("zrak_click_window_button")(w->win.ptr(), 0), 1);
  settle_();
  EXPECT_EQ(h->Count("ShouldClose"), 1);
  EXPECT_FALSE(h->Called("Closed"));
  EXPECT_TRUE(w->IsVisible());
  h->shouldClose = true;
  ASSERT_EQ(control<int (*)(void*, int)>("zrak_click_window_button")(w->win.ptr(), 0), 1);
  settle_();
  EXPECT_EQ(h->Count("Closed"), 1);
  w->Close();
  settle_();
  EXPECT_EQ(h->Count("Closed"), 1) << "closing after the user did reports nothing more";
}

TEST_F(NativeWindow, SizeLimitsZoomAndFullScreen) {
  auto w = make(plain());
  w->SetMaximumSize({0, 600});
  // A dimension of zero or less means no limit, judged separately for width and height: {0, 600}
  // frees the width and keeps 600, and {-5, -5} frees both.
  EXPECT_EQ(sizeOf(w->win, "maxSize"), (NSSize{kFltMax, 600}));
  w->SetMaximumSize({-5, -5});
  EXPECT_EQ(sizeOf(w->win, "maxSize"), (NSSize{kFltMax, kFltMax}));
  w->SetMinimumSize({200, 100});
  EXPECT_EQ(sizeOf(w->win, "minSize"), (NSSize{200, 100}));

  w->Show();
  settle_();
  // AppKit's zoom: is a toggle. A call passed on without looking at the state first would zoom the
  // window here, and would unzoom it at the second Maximize below.
  w->Unmaximize();
  EXPECT_FALSE(w->IsMaximized()) << "unmaximize of an unzoomed window does nothing";
  w->Maximize();
  settle_();
  EXPECT_TRUE(w->IsMaximized());
  w->Maximize();
  settle_();
  EXPECT_TRUE(w->IsMaximized()) << "maximize of a zoomed window does nothing";
  // Restore is the counterpart of Minimize alone. Leaving the zoomed state is left to Unmaximize.
  w->Restore();
  EXPECT_TRUE(w->IsMaximized()) << "restore leaves a zoomed window zoomed";
  w->SetFullScreen(true);
  // Made before the queue has run, so the change to full screen may still be under way. AppKit's
  // full-screen switch is a toggle as well, and a second toggle would take the window straight out
  // again.
  w->SetFullScreen(true);
  settle_();
  EXPECT_TRUE(w->IsFullScreen()) << "the second wish toggles nothing";
  EXPECT_FALSE(w->IsMaximized()) << "full screen is not maximised";
  w->SetFullScreen(false);
  settle_();
  EXPECT_FALSE(w->IsFullScreen());
  // Brings the window back to an unzoomed state whichever state leaving full screen put it in, so
  // that the minimise steps start from a known one.
  w->Unmaximize();
  settle_();
  EXPECT_FALSE(w->IsMaximized());
  w->Minimize();
  settle_();
  EXPECT_TRUE(w->IsMinimized());
  w->Restore();
  settle_();
  EXPECT_FALSE(w->IsMinimized());
}

TEST_F(NativeWindow, StyleSwitchesAndGeometryRoundTrip) {
  auto w = make(plain());
  // A setter paired with its getter, as member pointers, so that one loop covers all the switches.
  struct Row {
    void (window::*set)(bool);
    bool (window::*get)();
  };
  // Off comes before on: apart from AlwaysOnTop the switches start out on in plain(), so switching
  // on first would prove nothing. Both directions are read back through the getter.
  for (const Row& r : {Row{&window::SetResizable, &window::IsResizable}, Row{&window::SetClosable, &window::IsClosable},
                       Row{&window::SetMinimizable, &window::IsMinimizable}, Row{&window::SetMovable, &window::IsMovable},
                       Row{&window::SetMaximizable, &window::IsMaximizable},
                       Row{&window::SetAlwaysOnTop, &window::IsAlwaysOnTop},
                       Row{&window::SetHasShadow, &window::HasShadow}}) {
    ((*w).*r.set)(false);
    EXPECT_FALSE(((*w).*r.get)());
    ((*w).*r.set)(true);
    EXPECT_TRUE(((*w).*r.get)());
  }
  w->SetBounds({200, 150, 500, 400});
  EXPECT_EQ(w->Bounds(), (platform::Rect{200, 150, 500, 400}));
  w->SetContentBounds({200, 150, 500, 400});
  EXPECT_EQ(w->ContentBounds(), (platform::Rect{200, 150, 500, 400}));
  // Setting the content places the frame around it: the top is 28 points higher, 150 - 28 = 122,
  // and the height grows to 400 + 28 = 428. X and the width are unchanged because the frame has no
  // side borders.
  EXPECT_EQ(w->Bounds(), (platform::Rect{200, 122, 500, 428}));
  w->SetContentProtection(true);
  // In AppKit a sharing type of 0 keeps the window's content from other processes and 1 lets them
  // read it.
  EXPECT_EQ(sendInt(w->win, "sharingType"), 0);
  w->SetContentProtection(false);
  EXPECT_EQ(sendInt(w->win, "sharingType"), 1);
}

// The property alone was checked above. This test looks at the result: a red window is captured
// from the desktop before, during and after protection, and the red must go and come back.
TEST_F(NativeWindow, ContentProtectionKeepsTheWindowOutOfScreenshots) {
  auto o = plain();
  o.BackgroundColor = platform::Color{255, 0, 0, 255};
  auto w = make(o);
  w->Show();
  settle_();
  const platform::Rect c = w->ContentBounds();
  // The colour of one pixel in the middle of the content, as a desktop screenshot has it.
  auto shot = [&] {
    // Protection and drawing reach the desktop by way of the queue, so an unsettled capture could
    // still show the previous state.
    settle_();
    std::size_t pw = 0, ph = 0;
    // Captures one point in the centre: for content at (100, 128) of 800 by 572 that is (500,
    // 414), far from the title bar and the edges. The buffer is the caller's, so its first four
    // bytes are copied out and it is freed.
    std::uint8_t* px = desktop<std::uint8_t* (*)(double, double, double, double, std::size_t*, std::size_t*)>(
        "zrd_capture_pixels")(c.X + c.Width / 2.0, c.Y + c.Height / 2.0, 1, 1, &pw, &ph);
    std::vector<int> rgba(px, px + 4);
    std::free(px);
    return rgba;
  };
  const std::vector<int> red{255, 0, 0, 255};
  EXPECT_EQ(shot(), red);
  w->SetContentProtection(true);
  // Only "not red" is asked for, since what shows instead is whatever lies behind the window.
  EXPECT_NE(shot(), red) << "left out of the screenshot";
  w->SetContentProtection(false);
  EXPECT_EQ(shot(), red);
}

// Showing a window on all spaces adds the bit 1. A window with 512, no full screen, also has that
// bit replaced by 256, the auxiliary one, giving 257; a window with 128 simply becomes 129.
// Switching back must undo exactly that, which is why the record remembers whether it made the
// swap: from 257 it has to return to 512.
TEST_F(NativeWindow, WorkspacesUndoTheirOwnChange) {
  struct Row {
    bool fullscreenable;
    std::int64_t before, all;
  };
  for (const Row& r : {Row{false, 512, 257}, Row{true, 128, 129}}) {
    auto o = plain();
    o.Fullscreenable = r.fullscreenable;
    auto w = make(o);
    EXPECT_EQ(sendInt(w->win, "collectionBehavior"), r.before);
    w->SetVisibleOnAllWorkspaces(true);
    EXPECT_EQ(sendInt(w->win, "collectionBehavior"), r.all);
    w->SetVisibleOnAllWorkspaces(false);
    EXPECT_EQ(sendInt(w->win, "collectionBehavior"), r.before);
  }
}

TEST_F(NativeWindow, VibrancyKeepsOneEffectView) {
  auto w = make(plain());
  std::vector<std::string> logged;
  // Collects log lines for the check at the end. The sink refers to the local vector, so the
  // former sink is put back before the test returns from its last steps.
  auto old = base::SetLogSink([&](std::string_view l) { logged.emplace_back(l); });
  auto subviews = [&] { return arrayItems(send(w->view, "subviews")).value_or(std::vector<objc::ID>{}); };
  // The number of subviews is taken first, so that the checks speak of one more view and not of a
  // fixed count.
  const auto plainCount = subviews().size();
  w->SetVibrancy("sidebar");
  ASSERT_TRUE(w->effect);
  EXPECT_EQ(sendInt(w->effect, "material"), 7);
  const objc::ID effect = w->effect;
  // A second known name reuses the effect view and changes its material, here from 7 to 13. A new
  // view per call would pile up behind the content, which the count below would show.
  w->SetVibrancy("hud");
  EXPECT_EQ(w->effect, effect);
  EXPECT_EQ(sendInt(w->effect, "material"), 13);
  EXPECT_EQ(subviews().size(), plainCount + 1);
  // AppKit draws subviews in list order, so the first one lies at the very back. Anywhere else the
  // effect would cover the content.
  EXPECT_EQ(subviews().front(), effect) << "behind the content";
  // An unknown name removes the effect, the same as asking for none, and is logged as well. The
  // log must hold exactly one line, so removing it with the next call is silent.
  w->SetVibrancy("glass");
  EXPECT_FALSE(w->effect);
  EXPECT_EQ(subviews().size(), plainCount);
  w->SetVibrancy("");
  base::SetLogSink(old);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(logged[0].ends_with("ruvi: unknown vibrancy \"glass\"")) << logged[0];
}

TEST_F(NativeWindow, TitleBarMetrics) {
  auto o = plain();
  o.TitleBarStyle = "hiddenInset";
  o.TrafficLightPosition = platform::Point{20, 18};
  auto custom = make(o);
  const NSRect c = msgSendRect(send(custom->win, "standardWindowButton:", 0), sel("frame"));
  const NSRect z = msgSendRect(send(custom->win, "standardWindowButton:", 2), sel("frame"));
  // The arithmetic of the next expectations rests on a button height of 14, hence an assertion
  // that ends the test here if it differs.
  ASSERT_EQ(c.Size.Height, 14);
  EXPECT_EQ(c.Origin.X, 20) << "buttons moved to the custom position";
  // With a custom position the margin above the buttons is repeated below them: 18 + 14 + 18 = 50
  // for the height. The left inset reaches to the right edge of the zoom button: the 20 asked for,
  // plus the distance between the first and last button, plus the last one's width.
  EXPECT_EQ(custom->TitleBar(), (platform::TitleBar{50, static_cast<int>(20 + (z.Origin.X - c.Origin.X) + z.Size.Width), 0}));

  o.TrafficLightPosition.reset();
  auto inset = make(o);
  const NSRect z2 = msgSendRect(send(inset->win, "standardWindowButton:", 2), sel("frame"));
  // Without a custom position the buttons stay where AppKit put them, so the left inset is read
  // directly from the zoom button's frame, and the height is that of this style's taller bar.
  EXPECT_EQ(inset->TitleBar(), (platform::TitleBar{52, static_cast<int>(z2.Origin.X + z2.Size.Width), 0}));

  // The metrics exist for pages that draw under the title bar. A frameless window has no bar and
  // an ordinary one keeps its bar apart from the content, so both answer zeros.
  o.Frameless = true;
  EXPECT_EQ(make(o)->TitleBar(), (platform::TitleBar{}));
  EXPECT_EQ(make(plain())->TitleBar(), (platform::TitleBar{}));
  o.Frameless = false;
  o.TitleBarStyle = "hidden";
  auto full = make(o);
  full->Show();
  full->SetFullScreen(true);
  settle_();
  ASSERT_TRUE(full->IsFullScreen());
  // In full screen the bar is out of the content's way and the metrics drop to zeros. They must
  // come back after leaving, so they are worked out from the current state and not fixed at
  // creation.
  EXPECT_EQ(full->TitleBar(), (platform::TitleBar{}));
  full->SetFullScreen(false);
  settle_();
  EXPECT_EQ(full->TitleBar().Height, 28);
}

TEST_F(NativeWindow, TitleBarDoubleClickFollowsThePreference) {
  auto setPref = control<void (*)(const char*, const char*)>("zrak_set_default_string");
  struct Row {
    const char* pref;
    bool minimized, zoomed;
  };
  for (const Row& r : {Row{"Minimize", true, false}, Row{"None", false, false}, Row{"Maximize", false, true}}) {
    // Plays the user's system setting for double clicks on a title bar. The window has to look it
    // up itself, because a page that draws its own bar passes on only the fact of the double
    // click.
    setPref("AppleActionOnDoubleClick", r.pref);
    auto w = make(plain());
    w->Show();
    settle_();
    w->TitleBarDoubleClicked();
    settle_();
    EXPECT_EQ(w->IsMinimized(), r.minimized) << r.pref;
    EXPECT_EQ(w->IsMaximized(), r.zoomed) << r.pref;
  }
  // The default belongs to the whole process, so it is removed again; otherwise later tests would
  // inherit the last row's value.
  control<void (*)(const char*)>("zrak_remove_default")("AppleActionOnDoubleClick");
}

TEST_F(NativeWindow, DelegateReportsTheUsersChanges) {
  auto h = std::make_shared<platformtest::WindowRecorder>();
  auto o = plain();
  o.TitleBarStyle = "hidden";
  auto w = make(o, h);
  w->Show();
  settle_();
  EXPECT_TRUE(h->Called("Focused"));
  h->ClearCalls();
  // Button 2 is the zoom button, so this is the user's zoom and not the program's Maximize.
  ASSERT_EQ(control<int (*)(void*, int)>("zrak_click_window_button")(w->win.ptr(), 2), 1);
  settle_();
  auto calls = h->Calls();
  // Whether zooming also moves the window depends on where it stood, so Moved is left out. The
  // rest must match in order and number: Maximized comes before Resized.
  std::erase(calls, "Moved");
  EXPECT_EQ(calls, (std::vector<std::string>{"Maximized", "Resized"}));
  h->ClearCalls();
  // A narrower limit shrinks the zoomed size: zooming again resizes a window that stays zoomed.
  w->SetMaximumSize({1000, 0});
  ASSERT_EQ(control<int (*)(void*, int)>("zrak_click_window_button")(w->win.ptr(), 2), 1);
  settle_();
  ASSERT_TRUE(w->IsMaximized());
  EXPECT_EQ(w->Bounds().Width, 1000);
  calls = h->Calls();
  std::erase(calls, "Moved");
  // No second Maximized: the window was zoomed before and still is. The delegate reports a change
  // against the state it last reported, not the mere fact of being zoomed after a resize.
  EXPECT_EQ(calls, (std::vector<std::string>{"Resized"}));
  w->SetMaximumSize({0, 0});
  h->ClearCalls();
  // A frame set by the program takes the window out of its zoomed size. That must show up as one
  // Unmaximized beside the one Resized, although Unmaximize was not called.
  w->SetBounds({0, 0, 700, 500});
  settle_();
  calls = h->Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "Resized"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "Unmaximized"), 1) << "left the zoomed frame";
  EXPECT_FALSE(h->Called("Maximized"));
  h->ClearCalls();
  w->SetFullScreen(true);
  settle_();
  calls = h->Calls();
  auto entered = std::find(calls.begin(), calls.end(), "EnteredFullScreen");
  ASSERT_NE(entered, calls.end());
  // Makes sure there is a following event before it is read. TitleBarChanged must come directly
  // after the full-screen event, since the metrics of a hidden title bar change with it, and a
  // page would otherwise keep its old insets.
  ASSERT_NE(entered + 1, calls.end());
  EXPECT_EQ(*(entered + 1), "TitleBarChanged");
  h->ClearCalls();
  w->SetFullScreen(false);
  settle_();
  calls = h->Calls();
  auto left = std::find(calls.begin(), calls.end(), "LeftFullScreen");
  ASSERT_NE(left, calls.end());
  ASSERT_NE(left + 1, calls.end());
  EXPECT_EQ(*(left + 1), "TitleBarChanged");
  h->ClearCalls();
  // A second window takes the key status when shown, which is how the first comes to be blurred.
  // Focusing the first again gives the opposite event.
  auto other = make(plain());
  other->Show();
  settle_();
  EXPECT_TRUE(h->Called("Blurred"));
  h->ClearCalls();
  w->Focus();
  settle_();
  EXPECT_TRUE(h->Called("Focused"));
  h->ClearCalls();
  w->Minimize();
  settle_();
  w->Restore();
  settle_();
  EXPECT_TRUE(h->Called("Minimized"));
  EXPECT_TRUE(h->Called("Restored"));
}


// --- WebKit's calls on the delegate, played with stub objects ----------------------------

// Stub WebKit objects: every stubbed selector answers the word set for it on that object
// (an object, a number or a flag), objectForKey: answers the entry set under the key.
std::unordered_map<objc::ID, std::unordered_map<objc::SEL, std::uintptr_t>> stubAnswers;
// The tables hold plain words and do not retain, so objects named in them must be kept alive by
// the fixture's stubs_ list.
std::unordered_map<objc::ID, std::unordered_map<std::string, objc::ID>> stubEntries;

// An object or selector without an entry answers 0, which reads as nil, zero or no. Tests rely on
// it by leaving answers out: an action without a targetFrame, say, is one without a target.
std::uintptr_t stubAnswer(objc::ID self, objc::SEL cmd) {
  const auto a = stubAnswers.find(self);
  if (a == stubAnswers.end()) return 0;
  const auto b = a->second.find(cmd);
  return b == a->second.end() ? 0 : b->second;
}
// The three functions read the same word with different return types, because the method's type
// must match what the caller expects. A navigation type of -1 is stored as an unsigned word and
// comes back as -1 through the cast in stubInt.
objc::ID stubID(objc::ID self, objc::SEL cmd) { return objc::ID(stubAnswer(self, cmd)); }
std::int64_t stubInt(objc::ID self, objc::SEL cmd) { return static_cast<std::int64_t>(stubAnswer(self, cmd)); }
objc::BOOL stubBool(objc::ID self, objc::SEL cmd) { return stubAnswer(self, cmd) ? 1 : 0; }

void registerStubs() {
  // SetUp runs for each test, but an Objective-C class name can be registered only once in a
  // process. The static makes the later calls do nothing.
  static const bool once = [] {
    std::vector<objc::MethodDef> methods;
    // These answer objects. The numbers x, y, width and height belong here too, because window
    // features hand them over as NSNumber objects or nil, not as plain integers.
    for (const char* s : {"targetFrame", "request", "URL", "response", "frameInfo", "body", "userInfo",
                          "localizedDescription", "protocol", "host", "x", "y", "width", "height"}) {
      methods.push_back({sel(s), stubID});
    }
    for (const char* s : {"navigationType", "code", "port", "integerValue"}) methods.push_back({sel(s), stubInt});
    for (const char* s : {"isMainFrame", "canShowMIMEType"}) methods.push_back({sel(s), stubBool});
    // The key is compared by its text, so a different string object with the same characters finds
    // the entry, as in a real dictionary. The plus turns the lambda into the plain function
    // pointer a method needs.
    methods.push_back({sel("objectForKey:"), +[](objc::ID self, objc::SEL, objc::ID key) {
                         auto& entries = stubEntries[self];
                         const auto it = entries.find(goString(key));
                         return it == entries.end() ? objc::ID{} : it->second;
                       }});
    classDef("TestWebStub", "NSObject", {}, methods);
    // The extra selector has a class of its own, so that an ordinary TestWebStub does not respond
    // to it. The delegate thus meets actions with and without a download flag, and likewise
    // responses with and without HTTP headers through the next class.
    classDef("TestDownloadAction", "TestWebStub", {}, {{sel("shouldPerformDownload"), stubBool}});
    classDef("TestHTTPResponse", "TestWebStub", {}, {{sel("allHeaderFields"), stubID}});
    return true;
  }();
  (void)once;
}

// Sends WebKit's delegate messages straight to the record's delegate, with stub objects as
// arguments, and checks the answer given to WebKit and the calls made on the handler. No page is
// loaded, which allows error codes, frames and orders that are hard to bring about with real
// content. Many tests end with closeRecord and repeat the calls, to pin what the delegate answers
// when no open record is left.
class WebDelegate : public NativeWindow {
 protected:
  // Records the navigation and new-window requests whole.
  class Handler : public platformtest::WindowRecorder {
   public:
    std::vector<platform::Navigation> navs;
    std::vector<platform::NewWindowRequest> requests;
    // Keeps the request for field-by-field checks and leaves the answer to the recorder, whose
    // willNavigate the tests set.
    bool WillNavigate(const platform::Navigation& nav) override {
      navs.push_back(nav);
      return WindowRecorder::WillNavigate(nav);
    }
    std::shared_ptr<platform::Window> NewWindow(const platform::NewWindowRequest& req) override {
      requests.push_back(req);
      return WindowRecorder::NewWindow(req);
    }
  };

  void SetUp() override {
    NativeWindow::SetUp();
    // Must come before the first stub call, which looks the classes up by name.
    registerStubs();
    h_ = std::make_shared<Handler>();
    w_ = make(h_);
    d_ = w_->delegate;
  }
  void TearDown() override {
    for (objc::ID o : stubs_) release(o);
    // The tables are keyed by object address. Entries left behind could answer for a new object
    // that happens to get the same address in a later test.
    stubAnswers.clear();
    stubEntries.clear();
    NativeWindow::TearDown();
  }

  objc::ID stub(const char* cls, std::initializer_list<std::pair<const char*, std::uintptr_t>> answers) {
    objc::ID o = send(alloc(cls), "init");
    stubs_.push_back(o);
    // An answer that is an object is stored as its bare address, so it has to come from stub or
    // keep, both of which hold it until TearDown.
    for (const auto& [s, v] : answers) stubAnswers[o][sel(s)] = v;
    return o;
  }
  objc::ID keep(objc::ID o) {
    // Retained because the answer tables hold addresses only; without this an object could be gone
    // before the delegate asks for it.
    stubs_.push_back(retain(o));
    return o;
  }
  // A download as WebKit hands it over, and its end as WebKit would end it (failure
  // null: complete).
  objc::ID download(const std::string& source) {
    static const auto make = mustDlsymAs<void* (*)(void*, const char*)>(libWebKit(), "zrwk_new_download");
    const objc::ID dl = objc::ID::Of(make(w_->web.ptr(), source.c_str()));
    stubs_.push_back(dl);
    return dl;
  }
  void endDownload(objc::ID dl, const char* failure) {
    static const auto end = mustDlsymAs<void (*)(void*, const char*)>(libWebKit(), "zrwk_end_download");
    end(dl.ptr(), failure);
  }
  // Plays the destination choice; answers the path of the URL handed to WebKit, "<nil>"
  // for none and "<not called>" when the handler was never called.
  std::string destination(objc::ID dl, const char* name) {
    // The three results keep apart what a test must tell apart: a path, a handler called with nil
    // (which cancels the download), and a handler not called at all.
    std::string got = "<not called>";
    // The block writes to a local variable that is read as soon as the send returns, so the
    // delegate must answer before its method returns.
    objc::Block b = newBlock<void(objc::ID)>([&](objc::ID u) { got = u ? goString(send(u, "path")) : "<nil>"; });
    send(d_, "download:decideDestinationUsingResponse:suggestedFilename:completionHandler:", dl, objc::ID{}, text(name),
         objc::ID(b));
    blockRelease(b);
    return got;
  }
  objc::ID url(const std::string& text) { return keep(nsURL(text)); }
  objc::ID text(const std::string& t) { return keep(nsString(t)); }
  objc::ID request(const std::string& u) { return stub("TestWebStub", {{"URL", url(u).word}}); }
  objc::ID frame(bool main) { return stub("TestWebStub", {{"isMainFrame", main}}); }

  // Plays one call whose last argument is an integer decision block; answers the decision
  // (-1: the block was not called).
  template <typename... A>
  std::int64_t decision(const char* selector, A... args) {
    // The start value -1 is none of the decisions used here, so a delegate that forgets the block
    // fails the caller's comparison. Calling it twice is checked as well, since WebKit treats that
    // as a programming error.
    std::int64_t got = -1;
    int calls = 0;
    objc::Block b = newBlock<void(std::int64_t)>([&](std::int64_t v) {
      got = v;
      ++calls;
    });
    send(d_, selector, args..., objc::ID(b));
    blockRelease(b);
    EXPECT_LE(calls, 1) << selector;
    return got;
  }
  std::int64_t action(objc::ID a) { return decision("webView:decidePolicyForNavigationAction:decisionHandler:", w_->web, a); }
  std::int64_t response(objc::ID r) {
    return decision("webView:decidePolicyForNavigationResponse:decisionHandler:", w_->web, r);
  }
  void closeRecord() {
    w_->Close();
    settle_();
    // The close itself reports Closed. It is dropped here so that callers can demand an empty list
    // for what follows.
    h_->ClearCalls();
  }

  std::shared_ptr<Handler> h_;
  std::shared_ptr<window> w_;
  objc::ID d_;
  std::vector<objc::ID> stubs_;
};

TEST_F(WebDelegate, NavigationActionPolicy) {
  struct Case {
    const char* name;
    int frame;  // 0 none, 1 main, 2 sub-frame
    std::int64_t type;
    bool programmatic, allow;
    // The policy WebKit receives: 0 cancels, 1 allows and 2 turns the navigation into a download.
    std::int64_t want;
    platform::Navigation nav;
  };
  // The types are WebKit's: 0 link, 1 form, 2 back or forward, 3 reload, 4 form sent again, -1
  // other. After the URL come IsMainFrame, UserInitiated, Unasked and Reload. So a reload (3)
  // gives Unasked and Reload, history (2) only Unasked, and type -1 is Unasked just when the
  // program started it in the main frame. An action without a target frame counts as the main
  // frame.
  const Case cases[] = {
      {"link in main frame", 1, 0, false, true, 1, {"https://a.test/x", true, true, false, false}},
      {"form refused", 1, 1, false, false, 0, {"https://a.test/x", true, true, false, false}},
      {"history", 1, 2, false, true, 1, {"https://a.test/x", true, false, true, false}},
      {"reload", 1, 3, false, true, 1, {"https://a.test/x", true, false, true, true}},
      {"resubmission", 1, 4, false, true, 1, {"https://a.test/x", true, false, false, false}},
      {"other in sub-frame", 2, -1, false, true, 1, {"https://a.test/x", false, false, false, false}},
      {"new window, no target", 0, 0, false, true, 1, {"https://a.test/x", false, true, false, false}},
      {"program's load", 1, -1, true, true, 1, {"https://a.test/x", true, false, true, false}},
      {"sub-frame keeps the flag", 2, -1, true, true, 1, {"https://a.test/x", false, false, false, false}},
  };
  for (const Case& c : cases) {
    h_->navs.clear();
    h_->willNavigate = c.allow;
    w_->programmatic = c.programmatic;
    // A nil target is how WebKit describes a navigation meant for a new window.
    const objc::ID target = c.frame == 0 ? objc::ID{} : frame(c.frame == 1);
    const objc::ID a = stub("TestWebStub", {{"targetFrame", target.word},
                                            {"navigationType", static_cast<std::uintptr_t>(c.type)},
                                            {"request", request("https://a.test/x").word}});
    EXPECT_EQ(action(a), c.want) << c.name;
    ASSERT_EQ(h_->navs.size(), 1u) << c.name;
    const auto& n = h_->navs[0];
    EXPECT_EQ(n.URL, c.nav.URL) << c.name;
    EXPECT_EQ(n.IsMainFrame, c.nav.IsMainFrame) << c.name;
    EXPECT_EQ(n.UserInitiated, c.nav.UserInitiated) << c.name;
    EXPECT_EQ(n.Unasked, c.nav.Unasked) << c.name;
    EXPECT_EQ(n.Reload, c.nav.Reload) << c.name;
    // For a program's load in the main frame the flag is true before and false after. With a
    // sub-frame it must survive, because the main-frame decision it was set for is still to come.
    EXPECT_EQ(w_->programmatic, c.programmatic && c.frame != 1) << c.name << ": only a main-frame decision consumes it";
  }

  // A second main-frame decision after the program's load (a redirect) is the page's own.
  w_->programmatic = true;
  h_->navs.clear();
  const objc::ID link = stub("TestWebStub", {{"targetFrame", frame(true).word},
                                             {"navigationType", static_cast<std::uintptr_t>(-1)},
                                             {"request", request("https://a.test/r").word}});
  // The same action is sent twice. The first decision uses the flag up, so the second, with
  // nothing else changed, is no longer Unasked and is the page's own.
  action(link);
  action(link);
  ASSERT_EQ(h_->navs.size(), 2u);
  EXPECT_TRUE(h_->navs[0].Unasked);
  EXPECT_FALSE(h_->navs[1].Unasked);

  // A download link is answered before the framework is asked.
  h_->navs.clear();
  const objc::ID download = stub("TestDownloadAction", {{"shouldPerformDownload", 1},
                                                        {"targetFrame", frame(true).word},
                                                        {"request", request("https://a.test/f.zip").word}});
  // Decision 2 starts the download, and the empty list shows that WillNavigate was not asked.
  EXPECT_EQ(action(download), 2);
  EXPECT_TRUE(h_->navs.empty());
  // No URL gives an empty text.
  EXPECT_EQ(action(stub("TestWebStub", {{"targetFrame", frame(true).word}})), 1);
  ASSERT_EQ(h_->navs.size(), 1u);
  EXPECT_EQ(h_->navs[0].URL, "");

  // Without an open record: allowed (or downloaded), nobody asked.
  closeRecord();
  h_->navs.clear();
  // The handler would refuse if asked. That makes the answer 1 below a proof that the decision was
  // made without it.
  h_->willNavigate = false;
  EXPECT_EQ(action(link), 1);
  EXPECT_EQ(action(download), 2);
  EXPECT_TRUE(h_->navs.empty());
}

TEST_F(WebDelegate, NavigationResponsePolicy) {
  // The rows have one answer with the download class and one without, so the class must exist
  // before hiding it means anything.
  ASSERT_TRUE(lookUpClass("WKDownload"));
  // Builds the chain the delegate follows: navigation response, HTTP response, header fields. A
  // null disposition leaves the header out altogether.
  auto http = [&](const std::string& u, const char* disposition, bool showable) {
    const objc::ID headers = stub("TestWebStub", {});
    if (disposition) stubEntries[headers]["Content-Disposition"] = text(disposition);
    const objc::ID r = stub("TestHTTPResponse", {{"URL", url(u).word}, {"allHeaderFields", headers.word}});
    return stub("TestWebStub", {{"response", r.word}, {"canShowMIMEType", showable}});
  };
  // This response has no allHeaderFields method, as with a file URL, so only canShowMIMEType is
  // left to decide.
  auto plain = [&](const std::string& u, bool showable) {
    const objc::ID r = stub("TestWebStub", {{"URL", url(u).word}});
    return stub("TestWebStub", {{"response", r.word}, {"canShowMIMEType", showable}});
  };
  // want: the answer where the system knows downloads, and where it does not (cancelled).
  struct Case {
    const char* name;
    objc::ID response;
    std::int64_t want, wantWithoutDownloads;
  };
  // A response is downloaded when its disposition begins with attachment, after blanks or tabs and
  // in any case, or when WebKit cannot show its type. So "  AttachMent; filename=f.txt" gives 2
  // although the type could be shown, while "inline; filename=a.pdf" gives 1.
  const Case cases[] = {
      {"shown page", http("https://a.test/p", nullptr, true), 1, 1},
      {"inline disposition", http("https://a.test/p", "inline; filename=a.pdf", true), 1, 1},
      {"attachment after blanks, any case", http("https://a.test/f", "  AttachMent; filename=f.txt", true), 2, 0},
      {"attachment after a tab", http("https://a.test/f", "\tattachment", true), 2, 0},
      {"type not showable", http("https://a.test/f", nullptr, false), 2, 0},
      {"not HTTP, showable", plain("file:///tmp/a.html", true), 1, 1},
      {"not HTTP, not showable", plain("file:///tmp/a.bin", false), 2, 0},
  };
  // The second pass hides WKDownload, as on a system that lacks it. The rows that gave 2 must now
  // give 0, because a download decision would be of no use there; the rows that gave 1 stay the
  // same.
  for (const bool hidden : {false, true}) {
    ::objc::SetClassHidden("WKDownload", hidden);
    for (const Case& c : cases)
      EXPECT_EQ(response(c.response), hidden ? c.wantWithoutDownloads : c.want) << c.name << (hidden ? ", no WKDownload" : "");
  }
  ::objc::SetClassHidden("WKDownload", false);
  EXPECT_TRUE(h_->Calls().empty()) << "the framework hears of none of them here";

  // The program's own scheme: the disposition of the handler's response head decides, even
  // over an HTTP header, and the framework downloads it.
  b_->schemeDispositions["ruvi://app/report.csv"] = " Attachment; filename=report.csv";
  b_->schemeDispositions["ruvi://app/page.html"] = "";
  // WebKit's load is cancelled with 0 and not turned into a download, because the framework
  // fetches this one itself, as the SchemeDownload call shows. For page.html the table's entry
  // beats the HTTP header, so the page is shown.
  EXPECT_EQ(response(http("ruvi://app/report.csv", nullptr, true)), 0);
  EXPECT_EQ(response(http("ruvi://app/page.html", "attachment", true)), 1);
  EXPECT_EQ(h_->Calls(), (std::vector<std::string>{"SchemeDownload ruvi://app/report.csv"}));

  closeRecord();
  EXPECT_EQ(response(http("ruvi://app/report.csv", nullptr, true)), 0);
  EXPECT_EQ(response(http("https://a.test/p", nullptr, true)), 1);
  EXPECT_FALSE(h_->Called("SchemeDownload")) << "decided as usual without a record, nobody told";
  b_->schemeDispositions.clear();
}

TEST_F(WebDelegate, NavigationProgressFailuresTerminationAndClose) {
  const objc::ID nav = stub("TestWebStub", {});
  send(d_, "webView:didStartProvisionalNavigation:", w_->web, nav);
  send(d_, "webView:didCommitNavigation:", w_->web, nav);
  send(d_, "webView:didFinishNavigation:", w_->web, nav);

  // Builds an NSError as the delegate reads it: the code, the description and, if given, the
  // failing URL from the user info dictionary.
  auto error = [&](std::int64_t code, const char* failing, const char* description) {
    const objc::ID info = stub("TestWebStub", {});
    if (failing) stubEntries[info]["NSErrorFailingURLStringKey"] = text(failing);
    return stub("TestWebStub", {{"code", static_cast<std::uintptr_t>(code)},
                                {"userInfo", info.word},
                                {"localizedDescription", text(description).word}});
  };
  send(d_, "webView:didFailProvisionalNavigation:withError:", w_->web, nav,
       error(-1003, "https://nohost.test/", "A server with the specified hostname could not be found."));
  // Without a failing URL in the error the failure is still reported, with an empty address: hence
  // the two blanks after LoadFailed in the expected text.
  send(d_, "webView:didFailNavigation:withError:", w_->web, nav, error(-1001, nullptr, "timed out"));
  // This and the next are not real failures: -999 is a cancelled load and 102 one stopped by the
  // response policy. Neither appears in the expected list; otherwise a superseded load or a
  // started download would show up as an error.
  send(d_, "webView:didFailProvisionalNavigation:withError:", w_->web, nav, error(-999, "https://a.test/", "cancelled"));
  send(d_, "webView:didFailNavigation:withError:", w_->web, nav, error(102, "https://a.test/", "interrupted"));
  send(d_, "webViewWebContentProcessDidTerminate:", w_->web);
  send(d_, "webViewDidClose:", w_->web);
  EXPECT_EQ(h_->Calls(), (std::vector<std::string>{
                             "NavigationStarted ",
                             "NavigationCommitted ",
                             "LoadFinished",
                             "LoadFailed https://nohost.test/ -1003 A server with the specified hostname could not be found.",
                             "LoadFailed  -1001 timed out",
                             "RenderProcessGone terminated",
                             "ClosedByPage",
                         }));
  EXPECT_FALSE(w_->closed) << "the page's close is the framework's decision; the record stays usable";

  closeRecord();
  send(d_, "webView:didStartProvisionalNavigation:", w_->web, nav);
  send(d_, "webView:didFinishNavigation:", w_->web, nav);
  send(d_, "webView:didFailNavigation:withError:", w_->web, nav, error(-1001, nullptr, "timed out"));
  send(d_, "webViewWebContentProcessDidTerminate:", w_->web);
  send(d_, "webViewDidClose:", w_->web);
  EXPECT_TRUE(h_->Calls().empty());
}

TEST_F(WebDelegate, ScriptMessagesFromTheMainFrameAsText) {
  auto message = [&](objc::ID frameInfo, objc::ID body) {
    send(d_, "userContentController:didReceiveScriptMessage:", objc::ID{},
         stub("TestWebStub", {{"frameInfo", frameInfo.word}, {"body", body.word}}));
  };
  // Of these six only the first and the last get through. Messages from a sub-frame or without a
  // frame are dropped, and so is a body that is not a string, such as the number 42 or nil.
  message(frame(true), text("hello"));
  message(frame(false), text("from a sub-frame"));
  message(objc::ID{}, text("no frame"));
  message(frame(true), keep(nsNumberInt(42)));
  message(frame(true), objc::ID{});
  message(frame(true), text(""));
  EXPECT_EQ(h_->Calls(), (std::vector<std::string>{"Message hello", "Message "}));
  closeRecord();
  message(frame(true), text("late"));
  EXPECT_TRUE(h_->Calls().empty());
}

TEST_F(WebDelegate, MediaPermission) {
  auto origin = [&](const char* protocol, const char* host, std::int64_t port) {
    return stub("TestWebStub", {{"protocol", text(protocol).word},
                                {"host", text(host).word},
                                {"port", static_cast<std::uintptr_t>(port)}});
  };
  // Port 0 is WebKit's way of saying the scheme's default, so it is left out of the text, while
  // 8080 is added after a colon.
  EXPECT_EQ(securityOrigin(origin("https", "meet.test", 0)), "https://meet.test");
  EXPECT_EQ(securityOrigin(origin("http", "localhost", 8080)), "http://localhost:8080");

  const char* selector = "webView:requestMediaCapturePermissionForOrigin:initiatedByFrame:type:decisionHandler:";
  const objc::ID o = origin("https", "meet.test", 0);
  h_->permission = true;
  // Capture type 2 means camera and microphone together, and the handler gets both names. The
  // decision 1 grants and 2 denies; 0, which would let WebKit prompt the user itself, is not used.
  EXPECT_EQ(decision(selector, w_->web, o, frame(true), std::int64_t{2}), 1);
  h_->permission = false;
  EXPECT_EQ(decision(selector, w_->web, o, frame(true), std::int64_t{0}), 2);
  EXPECT_EQ(decision(selector, w_->web, o, frame(true), std::int64_t{1}), 2);
  // 7 is no capture type WebKit defines. The handler is still asked, with an empty list of
  // devices, as the fourth expected call shows.
  EXPECT_EQ(decision(selector, w_->web, o, frame(true), std::int64_t{7}), 2);
  EXPECT_EQ(h_->Calls(), (std::vector<std::string>{
                             "PermissionRequested camera,microphone https://meet.test",
                             "PermissionRequested camera https://meet.test",
                             "PermissionRequested microphone https://meet.test",
                             "PermissionRequested  https://meet.test",
                         }));
  closeRecord();
  // The handler would now say yes, so the denial can only come from the missing record.
  h_->permission = true;
  EXPECT_EQ(decision(selector, w_->web, o, frame(true), std::int64_t{0}), 2) << "denied without a record";
  EXPECT_TRUE(h_->Calls().empty());
}

TEST_F(WebDelegate, DownloadsChooseTheirDestinationAndReportOnce) {
  const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "ruvi-downloads";
  std::filesystem::create_directories(dir);
  const std::string dest = (dir / "report.pdf").string();
  std::ofstream(dest) << "old";

  // Each of the three takes its own course: a completes over an existing file, b fails, and c is
  // cancelled at the destination choice.
  const objc::ID a = download("https://a.test/report.pdf"), b = download("https://a.test/b.bin"),
                 c = download("https://a.test/c.bin");
  // A download can arise from a link or from a response, through two different delegate methods.
  // Both must set the download's delegate, or its later messages would go nowhere.
  send(d_, "webView:navigationAction:didBecomeDownload:", w_->web, objc::ID{}, a);
  send(d_, "webView:navigationResponse:didBecomeDownload:", w_->web, objc::ID{}, b);
  EXPECT_EQ(send(a, "delegate"), d_);
  EXPECT_EQ(send(b, "delegate"), d_);
  send(d_, "webView:navigationResponse:didBecomeDownload:", w_->web, objc::ID{}, c);

  // WebKit writes each into a new file beside the destination, which takes the
  // destination's name only once complete: the file there stays until then, and for
  // good when the download fails.
  const std::string kept = (dir / "b.bin").string();
  std::ofstream(kept) << "kept";
  h_->downloadPath = dest;
  const std::string aFile = destination(a, "report.pdf");
  EXPECT_EQ(std::filesystem::path(aFile).parent_path(), dir);
  EXPECT_NE(aFile, dest);
  EXPECT_FALSE(std::filesystem::exists(aFile)) << "WebKit makes the file it is given";
  h_->downloadPath = kept;
  const std::string bFile = destination(b, "b.bin");
  EXPECT_EQ(std::filesystem::path(bFile).parent_path(), dir);
  EXPECT_NE(bFile, kept);
  h_->downloadPath = "";
  EXPECT_EQ(destination(c, "c.bin"), "<nil>") << "an empty path cancels";
  // The test now plays WebKit's part and writes to the paths handed over. The destination must
  // still read "old" while the new bytes lie beside it.
  std::ofstream(aFile) << "new";
  std::ofstream(bFile) << "part";
  EXPECT_EQ(base::outsidetest::TextOf(dest), "old");

  endDownload(a, nullptr);
  // The end of the same download a second time. Its entry is gone after the first, so only one
  // DownloadFinished for it appears in the list below.
  endDownload(a, nullptr);
  endDownload(b, "The network connection was lost.");
  // The empty path has already cancelled this download and removed its entry, so its end reports
  // nothing: c has a DownloadStarted but no DownloadFinished.
  endDownload(c, nullptr);
  EXPECT_EQ(base::outsidetest::TextOf(dest), "new");
  EXPECT_EQ(base::outsidetest::TextOf(kept), "kept");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"b.bin", "report.pdf"})) << "nothing left beside them";
  EXPECT_EQ(h_->Calls(), (std::vector<std::string>{
                             "DownloadStarted https://a.test/report.pdf report.pdf",
                             "DownloadStarted https://a.test/b.bin b.bin",
                             "DownloadStarted https://a.test/c.bin c.bin",
                             "DownloadFinished https://a.test/report.pdf " + dest + " ",
                             "DownloadFinished https://a.test/b.bin " + kept +
                                 " The network connection was lost.",
                         }));
  EXPECT_TRUE(w_->downloads.empty());

  closeRecord();
  h_->downloadPath = dest;
  EXPECT_EQ(destination(a, "report.pdf"), "<nil>") << "cancelled without a record";
  EXPECT_TRUE(h_->Calls().empty());
  std::filesystem::remove_all(dir);
}

// The destination may be one name of a file of the user's that has another, or a
// link to one: a failed download leaves every file as it was; a complete one replaces
// the name (for a link, the file it leads to, keeping its mode) and leaves the other
// name's file as it was.
TEST_F(WebDelegate, ADownloadReplacesTheFileAtItsDestinationOnlyOnceComplete) {
  namespace fs = std::filesystem;
  const fs::path root = fs::path(::testing::TempDir()) / "ruvi-download-shapes";
  const fs::path dir = root / "Downloads", docs = root / "Documents";
  const std::string dest = (dir / "notes.txt").string();
  struct shapeCase {
    const char* what;
    bool link;  // else a second name
    bool completes;
  };
  const shapeCase cases[] = {
      {"a second name, failed", false, false},
      {"a second name, complete", false, true},
      {"a link, failed", true, false},
      {"a link, complete", true, true},
  };
  for (const auto& c : cases) {
    fs::remove_all(root);
    fs::create_directories(dir);
    fs::create_directories(docs);
    // Writes the file and notes its state, so that Unchanged can later tell whether the bytes or
    // the mode were touched. The mode 0640 is an unusual one, so that a kept mode can be told from
    // a default one.
    const base::outsidetest::Outside theirs((docs / "notes.txt").string(), "the user's own notes\n", 0640);
    if (c.link) theirs.LinkFrom(dest);
    else fs::create_hard_link(theirs.path, dest);
    const objc::ID dl = download("https://a.test/notes.txt");
    send(d_, "webView:navigationResponse:didBecomeDownload:", w_->web, objc::ID{}, dl);
    h_->downloadPath = dest;
    const std::string file = destination(dl, "notes.txt");
    EXPECT_FALSE(fs::exists(file)) << c.what;
    std::ofstream(file) << "fresh bytes";  // as WebKit writes it
    endDownload(dl, c.completes ? nullptr : "The network connection was lost.");
    (void)h_->Calls();
    // A link must still be a link after a complete download: the file it leads to is replaced, not
    // the link itself.
    EXPECT_EQ(fs::is_symlink(dest), c.link) << c.what;
    // The only row that may change the user's file is the completed one through a link, where that
    // file is the one being replaced. With a second name, just the name at the destination moves
    // to the new file.
    if (!c.completes || !c.link) {
      EXPECT_TRUE(theirs.Unchanged()) << c.what;
    }
    if (!c.completes) {
      EXPECT_EQ(base::outsidetest::TextOf(dest), theirs.bytes) << c.what;
    } else {
      EXPECT_EQ(base::outsidetest::TextOf(dest), "fresh bytes") << c.what;
      // The new file takes the mode of the one it replaces. For a link that shows on the file it
      // leads to, otherwise on the destination itself.
      EXPECT_EQ(base::outsidetest::ModeOf(c.link ? theirs.path : dest), 0640u) << c.what;
    }
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    for (const auto& e : fs::directory_iterator(docs)) names.push_back(e.path().filename().string());
    // One name in each folder. A temporary file left over in either would make a third entry.
    EXPECT_EQ(names, (std::vector<std::string>{"notes.txt", "notes.txt"})) << c.what << ": nothing left beside them";
  }
  fs::remove_all(root);
}

// The framework's proposal (a numbered name in the downloads folder held) is taken
// only while nothing has the name: whatever is put there while WebKit writes (a file,
// a link to one of the user's, a FIFO, a folder) stays as it is, and the download
// takes the next free number, which its done event names.
TEST_F(WebDelegate, AProposedNameIsTakenOnlyWhileNothingHasIt) {
  namespace fs = std::filesystem;
  const fs::path root = fs::path(::testing::TempDir()) / "ruvi-download-proposed";
  const fs::path dir = root / "Downloads", docs = root / "Documents";
  const std::string dest = (dir / "report.pdf").string(), next = (dir / "report (2).pdf").string();
  enum put { nothing, file, link, fifo, folder };
  const struct {
    const char* what;
    put at;
  } cases[] = {
      {"nothing at the name", nothing}, {"a file put at the name", file}, {"a link to a file of the user's", link},
      {"a FIFO", fifo},                 {"a folder", folder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root);
    fs::create_directories(dir);
    fs::create_directories(docs);
    const base::outsidetest::Outside theirs((docs / "report.pdf").string(), "the user's own\n", 0640);
    auto top = base::OpenTop(dir.string());
    ASSERT_TRUE(top);
    // Plays the framework's own proposal: a path, the mark that nobody chose it, and the downloads
    // folder held open. Without the mark the same path would count as the user's choice and an
    // existing file would be replaced.
    h_->downloadPath = dest;
    h_->downloadProposed = true;
    h_->downloadsIn = *top;
    const objc::ID dl = download("https://a.test/report.pdf");
    send(d_, "webView:navigationResponse:didBecomeDownload:", w_->web, objc::ID{}, dl);
    const std::string written = destination(dl, "report.pdf");
    EXPECT_EQ(fs::path(written).parent_path(), dir);
    // The obstacle appears after the destination was settled and before the download ends. A check
    // made only at the start would miss it, so the name must be taken in a way that fails if
    // something is there.
    switch (c.at) {
      case nothing: break;
      case file: std::ofstream(dest) << "old"; break;
      case link: theirs.LinkFrom(dest); break;
      case fifo: ASSERT_EQ(::mkfifo(dest.c_str(), 0600), 0); break;
      case folder: fs::create_directory(dest); break;
    }
    std::ofstream(written) << "new";  // as WebKit writes it
    endDownload(dl, nullptr);
    const std::string went = c.at == nothing ? dest : next;
    EXPECT_EQ(h_->Calls().back(), "DownloadFinished https://a.test/report.pdf " + went + " ");
    EXPECT_EQ(base::outsidetest::TextOf(went), "new");
    EXPECT_TRUE(theirs.Unchanged());
    struct stat st {};
    // lstat looks at the name itself. With stat a link would be followed, and the check could not
    // tell it from the file it leads to.
    ASSERT_EQ(::lstat(dest.c_str(), &st), 0);
    switch (c.at) {
      case nothing: break;
      case file: EXPECT_EQ(base::outsidetest::TextOf(dest), "old"); break;
      case link: EXPECT_TRUE(S_ISLNK(st.st_mode)); break;
      case fifo: EXPECT_TRUE(S_ISFIFO(st.st_mode)); break;
      case folder: EXPECT_TRUE(S_ISDIR(st.st_mode)); break;
    }
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // Sorted because directory order is not fixed. "report (2).pdf" comes first, since a blank
    // sorts before a full stop.
    std::sort(names.begin(), names.end());
    const std::vector<std::string> want =
        c.at == nothing ? std::vector<std::string>{"report.pdf"} : std::vector<std::string>{"report (2).pdf", "report.pdf"};
    EXPECT_EQ(names, want);
  }
  h_->downloadProposed = false;
  h_->downloadsIn = nullptr;
  fs::remove_all(root);
}

// A name the user chose that holds no file (a FIFO, a folder, a link to a folder) is
// refused and left as it is: at the start the download is cancelled and its done
// event says why; put there while WebKit writes, WebKit's file goes and the done
// event says why.
TEST_F(WebDelegate, AChosenNameThatHoldsNoFileIsLeftAsItIs) {
  namespace fs = std::filesystem;
  const fs::path root = fs::path(::testing::TempDir()) / "ruvi-download-chosen";
  const fs::path dir = root / "Chosen", elsewhere = root / "Elsewhere";
  const std::string dest = (dir / "x.bin").string();
  enum put { fifo, folder, linkToFolder };
  const struct {
    const char* what;
    put at;
    bool atStart;  // else while WebKit writes
  } cases[] = {
      {"a FIFO at the start", fifo, true},
      {"a folder at the start", folder, true},
      {"a link to a folder at the start", linkToFolder, true},
      {"a FIFO put there while WebKit writes", fifo, false},
      {"a link to a folder put there while WebKit writes", linkToFolder, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root);
    fs::create_directories(dir);
    fs::create_directories(elsewhere);
    // Puts the obstacle at the name, called either before the destination is chosen or while
    // WebKit writes. The ASSERT inside a lambda leaves only the lambda, not the test.
    auto make = [&] {
      switch (c.at) {
        case fifo: ASSERT_EQ(::mkfifo(dest.c_str(), 0600), 0); break;
        case folder: fs::create_directory(dest); break;
        case linkToFolder: fs::create_directory_symlink(elsewhere, dest); break;
      }
    };
    if (c.atStart) make();
    h_->downloadPath = dest;
    const objc::ID dl = download("https://a.test/x.bin");
    send(d_, "webView:navigationResponse:didBecomeDownload:", w_->web, objc::ID{}, dl);
    const std::string written = destination(dl, "x.bin");
    if (c.atStart) {
      EXPECT_EQ(written, "<nil>") << "cancelled";
    } else {
      ASSERT_NE(written, "<nil>");
      make();
      std::ofstream(written) << "new";  // as WebKit writes it
      endDownload(dl, nullptr);
    }
    const auto calls = h_->Calls();
    ASSERT_FALSE(calls.empty());
    const std::string done = "DownloadFinished https://a.test/x.bin " + dest + " ";
    // The reason's wording is left open: the event must begin with the source and path and have
    // some text after them.
    EXPECT_TRUE(calls.back().starts_with(done) && calls.back().size() > done.size()) << calls.back();
    struct stat st {};
    ASSERT_EQ(::lstat(dest.c_str(), &st), 0);
    EXPECT_EQ(c.at == fifo ? S_ISFIFO(st.st_mode) : c.at == folder ? S_ISDIR(st.st_mode) : S_ISLNK(st.st_mode), true);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"x.bin"}) << "nothing left beside it";
    // Had the link to the folder been followed, the new file would have ended up in here.
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_TRUE(w_->downloads.empty());
  }
  fs::remove_all(root);
}

// A kill while WebKit writes a download leaves its file beside the user's files (or
// in the downloads folder), where nothing may be taken by its name: the name is noted
// in the journal of temporaries before WebKit is handed it, so the next start's
// clearing takes what the kill left, and only that: a link or a second name of a file
// of the user's put at the name since stays. A download that ends leaves no note.
TEST_F(WebDelegate, WhatAKillLeavesOfADownloadIsClearedAtTheNextStart) {
  namespace fs = std::filesystem;
  const fs::path root = fs::path(::testing::TempDir()) / "ruvi-download-journal";
  enum put { asLeft, linkToTheUsers, secondNameOfTheUsers, completed };
  const struct {
    const char* what;
    bool proposed;
    put at;
    // The number of files the clearing must report as removed: 1 when WebKit's own file still has
    // the noted name, 0 when something else has it or the download had ended.
    std::size_t removed;
  } rows[] = {
      {"a chosen path: WebKit's file as the kill left it", false, asLeft, 1},
      {"the proposal: WebKit's file as the kill left it", true, asLeft, 1},
      {"a chosen path: a link to the user's file put at its name", false, linkToTheUsers, 0},
      {"the proposal: a second name of the user's file put at its name", true, secondNameOfTheUsers, 0},
      {"a chosen path: the download complete", false, completed, 0},
  };
  // Takes the journal out of use however the test ends, also when an ASSERT returns early. The
  // journal is global, so later tests would otherwise write notes into a folder that has been
  // deleted.
  struct unkept {
    ~unkept() { base::KeepTempJournal(nullptr); }
  } unkeep;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    fs::remove_all(root);
    const fs::path docs = root / "Documents", data = root / "data", notes = data / "temporaries";
    fs::create_directories(docs);
    fs::create_directories(notes);
    const base::outsidetest::Outside theirs((root / "theirs.txt").string(), "the user's own\n", 0640);
    auto top = base::OpenTop(data.string());
    ASSERT_TRUE(top);
    const auto journal = (*top)->Child("temporaries");
    base::KeepTempJournal(journal);
    const std::string dest = (docs / "report.pdf").string();
    h_->downloadPath = dest;
    h_->downloadProposed = r.proposed;
    // The folder is held only for the proposal; a chosen path is reached by its name.
    h_->downloadsIn = r.proposed ? *base::OpenTop(docs.string()) : nullptr;
    const objc::ID dl = download("https://a.test/report.pdf");
    send(d_, "webView:navigationResponse:didBecomeDownload:", w_->web, objc::ID{}, dl);
    const std::string file = destination(dl, "report.pdf");
    ASSERT_EQ(fs::path(file).parent_path(), docs);
    // Checked before the file is written. The order matters: if the note came second, a kill
    // between the two would leave a file with no record of it.
    EXPECT_FALSE(fs::is_empty(notes)) << "noted before WebKit makes it";
    std::ofstream(file) << "half of the page";  // as WebKit writes it
    switch (r.at) {
      case asLeft: break;
      case linkToTheUsers:
        // WebKit's file is removed first, so the noted name now belongs to something else. The
        // clearing must tell by the file's identity and not by its name, or it would delete what
        // the user put there.
        fs::remove(file);
        theirs.LinkFrom(file);
        break;
      case secondNameOfTheUsers:
        fs::remove(file);
        fs::create_hard_link(theirs.path, file);
        break;
      case completed: endDownload(dl, nullptr); break;
    }
    // The next start's clearing, after a kill at this moment.
    auto held = journal->Look();
    ASSERT_TRUE(held);
    auto cleared = base::ClearNotedTemps(**held);
    ASSERT_TRUE(cleared) << cleared.error().message;
    EXPECT_EQ(*cleared, r.removed);
    EXPECT_TRUE(fs::is_empty(notes)) << "every note goes";
    EXPECT_TRUE(theirs.Unchanged());
    if (r.at == completed) {
      EXPECT_EQ(base::outsidetest::NamesIn(docs.string()), "report.pdf");
    } else {
      // symlink_status does not follow links, so a link at the name counts as present. The name
      // must be gone exactly when one file was reported as removed.
      EXPECT_EQ(fs::exists(fs::symlink_status(file)), r.removed == 0);
      // The process was not really killed, so the download is still in the table. Ending it as
      // failed removes it before the next row.
      endDownload(dl, "killed");
    }
    (void)h_->Calls();
    base::KeepTempJournal(nullptr);
  }
  h_->downloadProposed = false;
  h_->downloadsIn = nullptr;
  fs::remove_all(root);
}

// A download whose file cannot be noted (the journal's folder a link someone put
// there) is cancelled, saying why, rather than have WebKit make a file a kill would
// leave for good; nothing is written where the link leads.
TEST_F(WebDelegate, ADownloadThatCannotBeNotedIsCancelled) {
  namespace fs = std::filesystem;
  const fs::path root = fs::path(::testing::TempDir()) / "ruvi-download-unnoted";
  fs::remove_all(root);
  const fs::path docs = root / "Documents", data = root / "data", outside = root / "outside";
  fs::create_directories(docs);
  fs::create_directories(data);
  fs::create_directories(outside);
  // The journal's folder is a link leading out of the data folder, so notes written through it
  // would land in a foreign place. Opening the journal must refuse it.
  fs::create_directory_symlink(outside, data / "temporaries");
  auto top = base::OpenTop(data.string());
  ASSERT_TRUE(top);
  base::KeepTempJournal((*top)->Child("temporaries"));
  struct unkept {
    ~unkept() { base::KeepTempJournal(nullptr); }
  } unkeep;
  const std::string dest = (docs / "report.pdf").string();
  h_->downloadPath = dest;
  const objc::ID dl = download("https://a.test/report.pdf");
  send(d_, "webView:navigationResponse:didBecomeDownload:", w_->web, objc::ID{}, dl);
  EXPECT_EQ(destination(dl, "report.pdf"), "<nil>");
  const auto calls = h_->Calls();
  ASSERT_FALSE(calls.empty());
  const std::string done = "DownloadFinished https://a.test/report.pdf " + dest + " ";
  // The event has to mention the journal, so that the user is told the cause and not just that the
  // download failed.
  EXPECT_TRUE(calls.back().starts_with(done) && calls.back().find("journal") != std::string::npos) << calls.back();
  EXPECT_TRUE(fs::is_empty(docs));
  EXPECT_TRUE(fs::is_empty(outside));
  // A download cancelled at the destination choice must leave the table at once. WebKit may send
  // nothing more for it that would remove the entry.
  EXPECT_TRUE(w_->downloads.empty());
  fs::remove_all(root);
}

// At a complete download over a file the user chose, the new file takes the mode of
// the file it replaces: only the file looked at, so another file of the user's put at
// the download's name just after the look (through a link, or a second name of it)
// keeps its own mode.
std::string gSwapAt, gSwapTo;
bool gSwapLink = false;
// Runs in the gap between looking at a file and acting on it. It reacts to one path only and
// clears that path afterwards, so it swaps once, and the test can see from the empty string that
// the swap took place.
void swapDownloadsFile(const std::string& path) {
  if (gSwapAt.empty() || path != gSwapAt) return;
  std::filesystem::remove(gSwapAt);
  if (gSwapLink) std::filesystem::create_symlink(gSwapTo, gSwapAt);
  else std::filesystem::create_hard_link(gSwapTo, gSwapAt);
  gSwapAt.clear();
}
TEST_F(WebDelegate, TheReplacedFilesModeGoesOnlyOnTheDownloadsFile) {
  namespace fs = std::filesystem;
  const fs::path root = fs::path(::testing::TempDir()) / "ruvi-download-mode";
  const struct {
    const char* what;
    bool link;
  } rows[] = {{"a link to another file of the user's", true}, {"a second name of another file of the user's", false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    fs::remove_all(root);
    const fs::path docs = root / "Documents";
    fs::create_directories(docs);
    const std::string dest = (docs / "report.pdf").string();
    { std::ofstream(dest) << "old report"; }
    // The old report has 0644 and the secret file 0600. If the mode were set by path after the
    // swap, it would land on the secret file and open it to other users, which Unchanged would
    // notice.
    fs::permissions(dest, fs::perms(0644));
    const base::outsidetest::Outside secret((root / "secret.txt").string(), "private\n", 0600);
    h_->downloadPath = dest;
    h_->downloadProposed = false;
    const objc::ID dl = download("https://a.test/report.pdf");
    send(d_, "webView:navigationResponse:didBecomeDownload:", w_->web, objc::ID{}, dl);
    const std::string file = destination(dl, "report.pdf");
    std::ofstream(file) << "new report";  // as WebKit writes it
    gSwapAt = file;
    gSwapTo = secret.path;
    gSwapLink = r.link;
    // Installed just for the end of the download and removed straight after, so that looks at
    // files made elsewhere do not trigger the swap.
    base::SetAfterLookForTest(&swapDownloadsFile);
    endDownload(dl, nullptr);
    base::SetAfterLookForTest(nullptr);
    (void)h_->Calls();
    EXPECT_TRUE(gSwapAt.empty()) << "the swap was made";
    EXPECT_TRUE(secret.Unchanged());
    // The file under the download's name is no longer the one WebKit wrote, so it is not moved to
    // the destination either, and the old report stays.
    EXPECT_EQ(base::outsidetest::TextOf(dest), "old report");
  }
  fs::remove_all(root);
}

TEST_F(WebDelegate, NewWindowRequestsAnswerTheOpenedRecordsWebView) {
  const char* selector = "webView:createWebViewWithConfiguration:forNavigationAction:windowFeatures:";
  const objc::ID config = stub("TestWebStub", {});
  const objc::ID act = stub("TestWebStub", {{"request", request("https://a.test/popup").word}});
  // y is missing, as when a page does not give it, and comes out as 0 in the request, while x,
  // width and height carry their numbers over.
  const objc::ID features = stub("TestWebStub", {{"x", keep(nsNumberInt(10)).word},
                                                 {"width", keep(nsNumberInt(320)).word},
                                                 {"height", keep(nsNumberInt(240)).word}});
  auto opened = make(plain());
  const objc::ID pretendWeb = stub("TestWebStub", {});
  opened->web = pretendWeb;  // the configured web view is created elsewhere
  h_->newWindow = opened;
  EXPECT_EQ(send(d_, selector, w_->web, config, act, features), pretendWeb);
  // The record owns its web view and gives it up at the tear-down, but this stub belongs to the
  // fixture. Without the reset it would be released twice.
  opened->web = objc::ID{};
  ASSERT_EQ(h_->requests.size(), 1u);
  const auto& r = h_->requests[0];
  EXPECT_EQ(r.URL, "https://a.test/popup");
  EXPECT_EQ(r.FrameName, "");
  EXPECT_EQ(r.Disposition, "");
  EXPECT_EQ((std::vector<int>{r.X, r.Y, r.Width, r.Height}), (std::vector<int>{10, 0, 320, 240}));
  // The configuration is passed through untouched as a word: WebKit requires the new web view to
  // be made with the very configuration it supplied.
  EXPECT_EQ(r.Native, config.word);

  h_->newWindow = nullptr;
  // Answering nil tells WebKit that no window was opened. The window features are nil here as
  // well, so reading them has to cope with that.
  EXPECT_FALSE(send(d_, selector, w_->web, config, act, objc::ID{})) << "denied";

  closeRecord();
  // The handler would now open a window again, so the nil answer and the empty request list show
  // that a closed record does not ask it.
  h_->newWindow = opened;
  h_->requests.clear();
  EXPECT_FALSE(send(d_, selector, w_->web, config, act, features));
  EXPECT_TRUE(h_->requests.empty());
}

}  // namespace
}  // namespace ruvi::darwin::backendtest
