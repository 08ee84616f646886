// Native windows over the stand-ins: creation from the options, closing and its one
// Closed, the geometry and state operations, the title-bar metrics, and the delegate's
// events when the user acts through the desktop.
#include "ruvi/internal/darwin/window.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "ruvi/internal/darwin/backend_test.hpp"
#include "ruvi/internal/platformtest/handlers.hpp"

namespace ruvi::darwin::backendtest {
namespace {

constexpr double kFltMax = 3.4028234663852886e38;

class NativeWindow : public Service {
 protected:
  void SetUp() override {
    Service::SetUp();
    settle_ = control<int (*)()>("zrak_settle");
    ensureDisplay();
    send(b_->app.load(), "activateIgnoringOtherApps:", true);
  }
  void TearDown() override {
    for (auto& w : made_) w->Close();
    settle_();
    Service::TearDown();
  }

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
  std::shared_ptr<window> make(const platform::WindowOptions& o, std::shared_ptr<platformtest::WindowRecorder> h = {}) {
    if (!h) h = std::make_shared<platformtest::WindowRecorder>();
    auto r = b_->NewWindow(o, h);
    EXPECT_TRUE(r.has_value());
    auto w = asWindow(*r);
    made_.push_back(w);
    return w;
  }
  std::shared_ptr<window> make(std::shared_ptr<platformtest::WindowRecorder> h) { return make(plain(), std::move(h)); }
  NSSize sizeOf(objc::ID obj, const char* selector) { return msgSendSize(obj, sel(selector)); }
  std::uint64_t mask(const window& w) { return static_cast<std::uint64_t>(sendInt(w.win, "styleMask")); }

  int (*settle_)() = nullptr;
  std::vector<std::shared_ptr<window>> made_;
};

TEST_F(NativeWindow, CreationFollowsTheOptions) {
  auto o = plain();
  auto w = make(o);
  EXPECT_EQ(w->Bounds(), (platform::Rect{100, 100, 800, 600}));
  EXPECT_EQ(w->ContentBounds(), (platform::Rect{100, 128, 800, 572}));
  EXPECT_EQ(w->Title(), "Test");
  EXPECT_FALSE(w->IsVisible()) << "made, not shown";
  EXPECT_EQ(sendInt(w->win, "collectionBehavior"), 128);
  EXPECT_EQ(sendInt(w->win, "level"), 0);
  EXPECT_EQ(b_->byNSWindow.at(w->win), w);
  EXPECT_EQ(b_->byDelegate.at(w->delegate), w);

  o.UseContentSize = true;
  EXPECT_EQ(make(o)->ContentBounds(), (platform::Rect{100, 128, 800, 600}));

  o = plain();
  o.X = 100;
  o.Y = 50;
  o.TitleBarStyle = "hiddenInset";
  o.Frameless = true;
  auto frameless = make(o);
  EXPECT_EQ(frameless->Bounds().X, 100);
  EXPECT_EQ(frameless->Bounds().Y, 50);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(sendBool(send(frameless->win, "standardWindowButton:", i), "isHidden")) << i;
  EXPECT_FALSE(send(frameless->win, "toolbar")) << "no toolbar when frameless";
  EXPECT_TRUE(mask(*frameless) & (1 << 15));
  EXPECT_EQ(sendInt(frameless->win, "titleVisibility"), 1);

  o.Frameless = false;
  auto inset = make(o);
  EXPECT_TRUE(send(inset->win, "toolbar"));
  EXPECT_FALSE(sendBool(send(inset->win, "standardWindowButton:", 0), "isHidden"));

  for (const char* style : {"Hidden", "hidden "}) {
    o = plain();
    o.TitleBarStyle = style;
    auto w2 = make(o);
    EXPECT_EQ(sendInt(w2->win, "titleVisibility"), 0) << style;
    EXPECT_FALSE(mask(*w2) & (1 << 15)) << style;
  }

  o = plain();
  const NSSize defaultMax = sizeOf(make(o)->win, "maxSize");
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
  EXPECT_EQ(sendInt(fixed->win, "collectionBehavior"), 512);
}

TEST_F(NativeWindow, PanelsNeverBecomeMainAndIgnoreEscape) {
  auto o = plain();
  o.Panel = true;
  o.Fullscreenable = true;
  auto p = make(o);
  EXPECT_EQ(sendInt(p->win, "collectionBehavior"), 329);
  EXPECT_TRUE(mask(*p) & (1 << 7));
  EXPECT_TRUE(sendBool(p->win, "canBecomeKeyWindow"));
  EXPECT_FALSE(sendBool(p->win, "canBecomeMainWindow"));
  p->Show();
  settle_();
  send(p->win, "cancelOperation:", objc::ID{});
  EXPECT_TRUE(p->IsVisible()) << "Escape leaves a panel open";
  p->SetAlwaysOnTop(false);
  EXPECT_EQ(sendInt(p->win, "level"), 0);

  // A flyout window with no record behind it refuses key status.
  objc::ID fly = msgSendInitWindow(send(class_("RuviFlyout"), "alloc"), sel("initWithContentRect:styleMask:backing:defer:"),
                                   NSRect{{0, 0}, {100, 100}}, 128, 2, false);
  EXPECT_FALSE(sendBool(fly, "canBecomeKeyWindow"));
  release(fly);
}

TEST_F(NativeWindow, ShowingHidingSheetsAndChildren) {
  auto parent = make(plain());
  parent->Show();
  settle_();
  EXPECT_TRUE(parent->IsVisible());
  EXPECT_TRUE(parent->IsFocused());

  auto o = plain();
  o.Parent = parent;
  o.Modal = true;
  auto modal = make(o);
  EXPECT_EQ(modal->parent, parent);
  modal->Show();
  settle_();
  EXPECT_EQ(send(parent->win, "attachedSheet"), modal->win);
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
  const objc::ID delegate = w->delegate;
  w->Close();
  w->Close();
  settle_();
  EXPECT_EQ(h->Count("Closed"), 1);
  EXPECT_FALSE(h->Called("ShouldClose")) << "the program's own close asks nothing";
  EXPECT_TRUE(w->closed);
  EXPECT_FALSE(b_->byDelegate.contains(delegate));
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
  h->ClearCalls();
  for (const char* s : {"windowDidResize:", "windowDidMove:", "windowDidBecomeKey:", "windowDidResignKey:",
                        "windowDidMiniaturize:", "windowWillClose:", "windowDidEnterFullScreen:"}) {
    send(delegate, s, objc::ID{});
  }
  EXPECT_TRUE(sendBool(delegate, "windowShouldClose:", objc::ID{})) << "no record: closing is allowed";
  EXPECT_TRUE(h->Calls().empty());
  release(delegate);
}

TEST_F(NativeWindow, TheUsersCloseAsksTheVeto) {
  auto h = std::make_shared<platformtest::WindowRecorder>();
  auto w = make(h);
  w->Show();
  settle_();
  h->shouldClose = false;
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
  EXPECT_EQ(sizeOf(w->win, "maxSize"), (NSSize{kFltMax, 600}));
  w->SetMaximumSize({-5, -5});
  EXPECT_EQ(sizeOf(w->win, "maxSize"), (NSSize{kFltMax, kFltMax}));
  w->SetMinimumSize({200, 100});
  EXPECT_EQ(sizeOf(w->win, "minSize"), (NSSize{200, 100}));

  w->Show();
  settle_();
  w->Unmaximize();
  EXPECT_FALSE(w->IsMaximized()) << "unmaximize of an unzoomed window does nothing";
  w->Maximize();
  settle_();
  EXPECT_TRUE(w->IsMaximized());
  w->Maximize();
  settle_();
  EXPECT_TRUE(w->IsMaximized()) << "maximize of a zoomed window does nothing";
  w->Restore();
  EXPECT_TRUE(w->IsMaximized()) << "restore leaves a zoomed window zoomed";
  w->SetFullScreen(true);
  w->SetFullScreen(true);
  settle_();
  EXPECT_TRUE(w->IsFullScreen()) << "the second wish toggles nothing";
  EXPECT_FALSE(w->IsMaximized()) << "full screen is not maximised";
  w->SetFullScreen(false);
  settle_();
  EXPECT_FALSE(w->IsFullScreen());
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
  struct Row {
    void (window::*set)(bool);
    bool (window::*get)();
  };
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
  EXPECT_EQ(w->Bounds(), (platform::Rect{200, 122, 500, 428}));
  w->SetContentProtection(true);
  EXPECT_EQ(sendInt(w->win, "sharingType"), 0);
  w->SetContentProtection(false);
  EXPECT_EQ(sendInt(w->win, "sharingType"), 1);
}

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
  auto old = base::SetLogSink([&](std::string_view l) { logged.emplace_back(l); });
  auto subviews = [&] { return arrayItems(send(w->view, "subviews")).value_or(std::vector<objc::ID>{}); };
  const auto plainCount = subviews().size();
  w->SetVibrancy("sidebar");
  ASSERT_TRUE(w->effect);
  EXPECT_EQ(sendInt(w->effect, "material"), 7);
  const objc::ID effect = w->effect;
  w->SetVibrancy("hud");
  EXPECT_EQ(w->effect, effect);
  EXPECT_EQ(sendInt(w->effect, "material"), 13);
  EXPECT_EQ(subviews().size(), plainCount + 1);
  EXPECT_EQ(subviews().front(), effect) << "behind the content";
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
  ASSERT_EQ(c.Size.Height, 14);
  EXPECT_EQ(c.Origin.X, 20) << "buttons moved to the custom position";
  EXPECT_EQ(custom->TitleBar(), (platform::TitleBar{50, static_cast<int>(20 + (z.Origin.X - c.Origin.X) + z.Size.Width), 0}));

  o.TrafficLightPosition.reset();
  auto inset = make(o);
  const NSRect z2 = msgSendRect(send(inset->win, "standardWindowButton:", 2), sel("frame"));
  EXPECT_EQ(inset->TitleBar(), (platform::TitleBar{52, static_cast<int>(z2.Origin.X + z2.Size.Width), 0}));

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
    setPref("AppleActionOnDoubleClick", r.pref);
    auto w = make(plain());
    w->Show();
    settle_();
    w->TitleBarDoubleClicked();
    settle_();
    EXPECT_EQ(w->IsMinimized(), r.minimized) << r.pref;
    EXPECT_EQ(w->IsMaximized(), r.zoomed) << r.pref;
  }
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
  ASSERT_EQ(control<int (*)(void*, int)>("zrak_click_window_button")(w->win.ptr(), 2), 1);
  settle_();
  auto calls = h->Calls();
  std::erase(calls, "Moved");
  EXPECT_EQ(calls, (std::vector<std::string>{"Maximized", "Resized"}));
  h->ClearCalls();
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

}  // namespace
}  // namespace ruvi::darwin::backendtest
