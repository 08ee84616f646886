// Flyouts over the stand-ins: placement beside the anchor inside the work area, and
// the dismissal rules (outside clicks, presses on the anchor, lost key status, the
// tray's own button) for panel flyouts and popovers, with the user acting through the
// desktop.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "ruvi/internal/darwin/backend_test.hpp"
#include "ruvi/internal/darwin/screen.hpp"
#include "ruvi/internal/darwin/tray.hpp"
#include "ruvi/internal/darwin/window.hpp"
#include "ruvi/testing/platformtest/handlers.hpp"
#include "standin/desktop/desktop.h"

namespace ruvi::darwin::backendtest {
namespace {

using Recorder = platformtest::WindowRecorder;

class Flyouts : public Service {
 protected:
  void SetUp() override {
    Service::SetUp();
    stand_ = control<int (*)()>("zrak_settle");
    ensureDisplay();
    send(b_->app.load(), "activateIgnoringOtherApps:", true);
    settle_();
  }
  void TearDown() override {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) (*it)->Close();
    for (auto& t : trays_) t->Destroy();
    settle_();
    // The other applications' windows a click elsewhere was aimed at sit above every
    // level: the next test starts on a desktop without them.
    std::uint64_t ids[256];
    const std::size_t n = desktop<std::size_t (*)(std::uint64_t*, std::size_t)>("zrd_window_list")(ids, 256);
    for (std::size_t i = 0; i < n && i < 256; ++i) {
      if (desktop<std::int32_t (*)(std::uint64_t)>("zrd_window_pid")(ids[i]) != ::getpid())
        desktop<int (*)(std::uint64_t)>("zrd_window_close")(ids[i]);
    }
    settle_();
    Service::TearDown();
  }

  std::shared_ptr<window> make(platform::WindowOptions o, std::shared_ptr<Recorder> h = {}) {
    if (!h) h = std::make_shared<Recorder>();
    auto r = b_->NewWindow(o, h);
    EXPECT_TRUE(r.has_value());
    auto w = asWindow(*r);
    made_.push_back(w);
    return w;
  }
  std::shared_ptr<window> parentWindow() {
    platform::WindowOptions o;
    o.Title = "Parent";
    o.X = 200;
    o.Y = 200;
    o.Width = 600;
    o.Height = 400;
    o.Closable = o.Movable = o.Resizable = true;
    auto p = make(o);
    p->Show();
    settle_();
    return p;
  }
  // A flyout of size w × h with the placement; parented when parent is set.
  std::shared_ptr<window> flyout(const platform::Flyout& f, int w, int h, const std::shared_ptr<window>& parent = {},
                                 std::shared_ptr<Recorder> rec = {}) {
    platform::WindowOptions o;
    o.Width = w;
    o.Height = h;
    o.Flyout = f;
    o.Parent = parent;
    return make(o, std::move(rec));
  }
  std::shared_ptr<tray> newTray() {
    auto t = b_->NewTray(std::make_shared<platformtest::TrayRecorder>());
    EXPECT_TRUE(t.has_value());
    auto d = std::dynamic_pointer_cast<tray>(*t);
    trays_.push_back(d);
    return d;
  }
  static platform::Rect workArea() { return screen{}.Displays().at(0).WorkArea; }
  // The user presses (and drags a little, then releases) at a top-left screen point.
  void click(int x, int y, bool drag = false) {
    const auto inject = desktop<std::uint64_t (*)(const zrd_event*)>("zrd_inject");
    zrd_event e{};
    e.x = x;
    e.y = y;
    e.type = zrd_event_left_down;
    inject(&e);
    if (drag) {
      e.type = zrd_event_left_dragged;
      e.x += 2;
      inject(&e);
    }
    e.type = zrd_event_left_up;
    inject(&e);
    settle_();
  }
  // The mouse events that reached NSApp's sendEvent: since the last call.
  std::vector<unsigned long> mouseSent() {
    unsigned long types[64];
    short sub[64];
    const int n = control<int (*)(unsigned long*, short*, int)>("zrak_sent_events")(types, sub, 64);
    control<void (*)()>("zrak_clear_sent_events")();
    std::vector<unsigned long> out;
    for (int i = 0; i < n && i < 64; ++i)
      if (types[i] <= 7) out.push_back(types[i]);
    return out;
  }
  void clickTray() { contract::darwinWorld().clickTray(false); }

  // Runs the posted events, the stand-ins' later work and the backend's own queue.
  void settle_() {
    for (int i = 0; i < 3; ++i) {
      stand_();
      drainMainQueue();
    }
  }

  int (*stand_)() = nullptr;
  std::vector<std::shared_ptr<window>> made_;
  std::vector<std::shared_ptr<tray>> trays_;
};

TEST_F(Flyouts, PlacementBesideTheAnchorInsideTheWorkArea) {
  const platform::Rect wa = workArea();
  // A tray whose item is gone has no bounds: the flyout is centred, cut to the work area.
  auto gone = newTray();
  gone->Destroy();
  platform::Flyout f;
  f.Tray = gone;
  auto centred = flyout(f, 400, 300);
  EXPECT_EQ(centred->Bounds(), (platform::Rect{wa.X + (wa.Width - 400) / 2, wa.Y + (wa.Height - 300) / 2, 400, 300}));
  EXPECT_EQ(sendInt(centred->win, "level"), 101);
  EXPECT_EQ(sendInt(centred->win, "styleMask"), 128);
  EXPECT_EQ(sendInt(centred->win, "collectionBehavior"), 328);
  auto wide = flyout(f, 5000, 300);
  EXPECT_EQ(wide->Bounds().X, wa.X);
  EXPECT_EQ(wide->Bounds().Width, wa.Width);

  // A button near the bottom: no room below, room above.
  platform::Flyout low;
  low.Anchor = {100, wa.Y + wa.Height - 40, 80, 24};
  low.Side = platform::Side::Below;
  auto above = flyout(low, 200, 100);
  EXPECT_EQ(above->Bounds(), (platform::Rect{100, low.Anchor.Y - 100, 200, 100}));
  EXPECT_EQ(sendInt(above->win, "level"), 0);
  // Room on neither side: below, pushed up and cut to fit.
  platform::Flyout mid;
  mid.Anchor = {100, wa.Y + wa.Height / 2, 80, 24};
  auto tall = flyout(mid, 200, wa.Height + 500);
  EXPECT_EQ(tall->Bounds(), (platform::Rect{100, wa.Y, 200, wa.Height}));
}

TEST_F(Flyouts, APlacedFlyoutFollowsItsParentAndIgnoresLatePlacements) {
  auto p = parentWindow();
  platform::Flyout f;
  f.Anchor = {10, 20, 50, 20};
  f.Gap = 4;
  auto fl = flyout(f, 120, 80, p);
  platform::Rect c = p->ContentBounds();
  EXPECT_EQ(fl->Bounds(), (platform::Rect{c.X + 10, c.Y + 20 + 20 + 4, 120, 80}));
  p->SetBounds({p->Bounds().X + 50, p->Bounds().Y + 30, 600, 400});
  fl->PlaceFlyout(f, {120, 80});
  c = p->ContentBounds();
  EXPECT_EQ(fl->Bounds(), (platform::Rect{c.X + 10, c.Y + 44, 120, 80}));

  // Not a flyout, or closed: nothing moves.
  const platform::Rect before = p->Bounds();
  p->PlaceFlyout(f, {10, 10});
  EXPECT_EQ(p->Bounds(), before);
  fl->Close();
  settle_();
  fl->PlaceFlyout(f, {300, 300});
  EXPECT_EQ(fl->flyoutSize.Width, 120);
}

TEST_F(Flyouts, AClickElsewhereAsksThenCloses) {
  for (const bool desktop : {true, false}) {
    SCOPED_TRACE(desktop ? "desktop" : "another application");
    auto p = parentWindow();
    auto rec = std::make_shared<Recorder>();
    platform::Flyout f;
    f.Anchor = {10, 10, 40, 20};
    f.Focusable = true;
    auto fl = flyout(f, 150, 100, p, rec);
    auto quiet = flyout(platform::Flyout{.Anchor = {100, 10, 40, 20}}, 150, 100, p);
    fl->Show();
    quiet->Show();
    settle_();
    EXPECT_TRUE(sendBool(fl->win, "isKeyWindow"));
    EXPECT_EQ(send(fl->win, "parentWindow"), p->win);
    rec->shouldClose = false;
    contract::darwinWorld().clickElsewhere(desktop);
    settle_();
    EXPECT_GE(rec->Count("ShouldClose"), 1);
    EXPECT_TRUE(fl->IsVisible()) << "the framework said no";
    rec->shouldClose = true;
    fl->Show();
    contract::darwinWorld().clickElsewhere(desktop);
    settle_();
    EXPECT_EQ(rec->Count("Closed"), 1);
    EXPECT_TRUE(fl->closed);
    EXPECT_TRUE(quiet->IsVisible()) << "a flyout without focus stays";
    send(b_->app.load(), "activateIgnoringOtherApps:", true);
    settle_();
  }
}

TEST_F(Flyouts, APressOnTheAnchorClosesAndNeverReachesTheControl) {
  auto p = parentWindow();
  auto rec = std::make_shared<Recorder>();
  platform::Flyout f;
  f.Anchor = {20, 30, 60, 24};
  f.Focusable = true;
  auto fl = flyout(f, 150, 100, p, rec);
  fl->Show();
  settle_();
  mouseSent();
  const platform::Rect c = p->ContentBounds();
  rec->shouldClose = false;
  click(c.X + 25, c.Y + 35, true);
  EXPECT_EQ(rec->Count("ShouldClose"), 1);
  EXPECT_TRUE(mouseSent().empty()) << "press, drag and release are all consumed";
  EXPECT_TRUE(fl->IsVisible());
  rec->shouldClose = true;
  fl->Show();
  settle_();
  click(c.X + 25, c.Y + 35);
  EXPECT_TRUE(fl->closed);
  EXPECT_TRUE(mouseSent().empty());

  // A press elsewhere in the parent goes through; the flyout then loses key status.
  auto rec2 = std::make_shared<Recorder>();
  auto again = flyout(f, 150, 100, p, rec2);
  again->Show();
  settle_();
  mouseSent();
  click(c.X + 300, c.Y + 300);
  EXPECT_EQ(mouseSent(), (std::vector<unsigned long>{1, 2}));
  EXPECT_EQ(rec2->Count("ShouldClose"), 1);
  EXPECT_TRUE(again->closed);
  EXPECT_TRUE(sendBool(p->win, "isKeyWindow"));
}

TEST_F(Flyouts, NestedFlyoutsAndTheTrayButtonKeepTheFlyoutOpen) {
  auto p = parentWindow();
  auto rec = std::make_shared<Recorder>();
  platform::Flyout f;
  f.Anchor = {20, 30, 60, 24};
  f.Focusable = true;
  auto first = flyout(f, 200, 150, p, rec);
  first->Show();
  settle_();
  platform::Flyout g = f;
  g.Side = platform::Side::Right;
  auto nested = flyout(g, 100, 80, first);
  nested->Show();
  settle_();
  EXPECT_TRUE(sendBool(nested->win, "isKeyWindow"));
  const platform::Rect nb = nested->Bounds();
  click(nb.X + 50, nb.Y + 40);
  EXPECT_TRUE(first->IsVisible());
  EXPECT_FALSE(rec->Called("ShouldClose"));

  // A focusable tray flyout that is key: the press on the tray's own button leaves it to
  // the tray's click handling.
  auto t = newTray();
  auto trec = std::make_shared<Recorder>();
  platform::Flyout tf;
  tf.Tray = t;
  tf.Focusable = true;
  auto tfl = flyout(tf, 200, 150, {}, trec);
  tfl->Show();
  settle_();
  ASSERT_TRUE(sendBool(tfl->win, "isKeyWindow"));
  const platform::Rect tb = t->Bounds();
  EXPECT_EQ(tfl->Bounds().Y, tb.Y + tb.Height) << "below the status item";
  const contract::World::WindowSeen seen = contract::darwinWorld().seen(*tfl);
  EXPECT_EQ(seen.level, 101) << "above the menu bar";
  EXPECT_EQ(seen.order, 0) << "in front of every other window";
  clickTray();
  settle_();
  EXPECT_TRUE(trec->Called("Blurred"));
  EXPECT_FALSE(trec->Called("ShouldClose"));
  EXPECT_TRUE(tfl->IsVisible());
}

// --- popovers ----------------------------------------------------------------------------

TEST_F(Flyouts, ATrayPopoverClosesOnAnOutsideClickTheFrameworkAllows) {
  auto t = newTray();
  auto rec = std::make_shared<Recorder>();
  platform::Flyout f;
  f.Tray = t;
  f.Focusable = f.Popover = true;
  auto pop = flyout(f, 240, 160, {}, rec);
  EXPECT_FALSE(pop->win) << "no window before it shows";
  pop->Show();
  settle_();
  ASSERT_TRUE(pop->IsVisible());
  ASSERT_TRUE(pop->win);
  EXPECT_EQ(b_->byNSWindow.at(pop->win), pop);
  EXPECT_EQ(pop->Bounds().Width, 240);
  rec->shouldClose = false;
  contract::darwinWorld().clickElsewhere(true);
  settle_();
  EXPECT_EQ(rec->Count("ShouldClose"), 1);
  EXPECT_TRUE(pop->IsVisible());

  // The tray's button: the popover says no, and the tray's own click hides it.
  clickTray();
  settle_();
  EXPECT_EQ(rec->Count("ShouldClose"), 1);
  EXPECT_TRUE(pop->IsVisible());
  const objc::ID firstWindow = pop->win;
  pop->Hide();
  settle_();
  EXPECT_FALSE(pop->IsVisible());
  EXPECT_FALSE(pop->win);
  EXPECT_FALSE(b_->byNSWindow.contains(firstWindow));
  pop->Show();
  settle_();
  EXPECT_TRUE(pop->IsVisible());
  EXPECT_TRUE(pop->win);
  EXPECT_FALSE(rec->Called("Closed"));

  rec->shouldClose = true;
  contract::darwinWorld().clickElsewhere(false);
  settle_();
  EXPECT_EQ(rec->Count("Closed"), 1);
  EXPECT_TRUE(pop->closed);
  EXPECT_FALSE(pop->popover);
  send(b_->app.load(), "activateIgnoringOtherApps:", true);
  settle_();
}

// The flyout's side picks the edge of the anchor rectangle the popover attaches to,
// and the popover shows on that side of the anchor (top-left screen points).
TEST_F(Flyouts, APopoversSidePicksTheAnchorsEdge) {
  auto p = parentWindow();
  const platform::Rect c = p->ContentBounds();
  const platform::Rect a{c.X + 250, c.Y + 150, 20, 10};  // the anchor on the screen
  const struct {
    platform::Side side;
    std::uint64_t edge;
    const char* where;
  } rows[] = {
      {platform::Side::Below, 1, "below"},
      {platform::Side::Above, 3, "above"},
      {platform::Side::Right, 2, "right"},
      {platform::Side::Left, 0, "left"},
      {static_cast<platform::Side>(9), 0, "left"},  // outside the table
  };
  for (const auto& r : rows) {
    platform::Flyout f;
    f.Anchor = {250, 150, 20, 10};
    f.Side = r.side;
    f.Popover = true;
    auto pop = flyout(f, 120, 80, p);
    EXPECT_EQ(pop->popoverAnchor().edge, r.edge) << r.where;
    pop->Show();
    settle_();
    ASSERT_TRUE(pop->IsVisible()) << r.where;
    const platform::Rect b = pop->Bounds();
    switch (r.edge) {
      case 1: EXPECT_GE(b.Y, a.Y + a.Height) << r.where; break;
      case 3: EXPECT_LE(b.Y + b.Height, a.Y) << r.where; break;
      case 2: EXPECT_GE(b.X, a.X + a.Width) << r.where; break;
      default: EXPECT_LE(b.X + b.Width, a.X) << r.where; break;
    }
    pop->Close();
    settle_();
  }
}

// A popover with nothing to point at (no tray and no parent, a closed parent, a tray
// whose item is gone) is not shown, and Show leaves it as it was.
TEST_F(Flyouts, APopoverWithoutAnchorIsNotShown) {
  auto closedParent = parentWindow();
  closedParent->Close();
  settle_();
  auto gone = newTray();
  gone->Destroy();
  const struct {
    const char* what;
    std::shared_ptr<window> parent;
    std::shared_ptr<tray> onTray;
  } rows[] = {{"nothing", {}, {}}, {"closed parent", closedParent, {}}, {"tray gone", {}, gone}};
  for (const auto& r : rows) {
    auto rec = std::make_shared<Recorder>();
    platform::Flyout f;
    f.Anchor = {10, 10, 20, 20};
    f.Popover = f.Focusable = true;
    f.Tray = r.onTray;
    auto pop = flyout(f, 120, 80, r.parent, rec);
    EXPECT_FALSE(pop->popoverAnchor().view) << r.what;
    pop->Show();
    pop->ShowInactive();
    settle_();
    EXPECT_FALSE(pop->IsVisible()) << r.what;
    EXPECT_FALSE(sendBool(pop->popover, "isShown")) << r.what;
    EXPECT_FALSE(pop->win) << r.what;
    EXPECT_FALSE(rec->Called("Closed")) << r.what;
  }
}

TEST_F(Flyouts, ParentPopoversPointAtTheAnchorAndCloseOnce) {
  auto p = parentWindow();
  auto rec = std::make_shared<Recorder>();
  platform::Flyout f;
  f.Anchor = {30, 40, 0, 0};
  f.Popover = true;
  auto pop = flyout(f, 200, 120, p, rec);
  EXPECT_EQ(sendInt(pop->popover, "behavior"), 0) << "not focusable: application-defined";
  pop->Show();
  settle_();
  const double h = msgSendRect(p->view, sel("bounds")).Size.Height;
  NSRect r = msgSendRect(pop->popover, sel("positioningRect"));
  EXPECT_EQ(r.Origin.X, 30);
  EXPECT_EQ(r.Origin.Y, h - 40 - 1);
  EXPECT_EQ(r.Size.Width, 1);
  EXPECT_EQ(r.Size.Height, 1);
  contract::darwinWorld().clickElsewhere(true);
  settle_();
  EXPECT_TRUE(pop->IsVisible()) << "a non-focusable popover stays";
  send(b_->app.load(), "activateIgnoringOtherApps:", true);

  f.Anchor = {80, 60, 20, 10};
  pop->PlaceFlyout(f, {260, 140});
  r = msgSendRect(pop->popover, sel("positioningRect"));
  EXPECT_EQ(r.Origin.X, 80);
  EXPECT_EQ(r.Origin.Y, h - 60 - 10);
  const NSSize s = msgSendSize(pop->popover, sel("contentSize"));
  EXPECT_EQ(s.Width, 260);
  EXPECT_EQ(s.Height, 140);
  EXPECT_EQ(pop->Bounds().Width, 260);

  const objc::ID popover = retain(pop->popover);
  pop->Close();
  settle_();
  EXPECT_EQ(rec->Count("Closed"), 1);
  EXPECT_FALSE(sendBool(popover, "isShown"));
  EXPECT_EQ(control<int (*)(objc::ID)>("zrak_popover_closed_animated")(popover), 0) << "gone without animation";
  release(popover);
  pop->Close();
  EXPECT_EQ(rec->Count("Closed"), 1);
}

}  // namespace
}  // namespace ruvi::darwin::backendtest
