// The flyout cases of the contract suite through ruvi::NewFlyout over a running
// ruvi::App: placement beside the anchor in the parent's content and again after the
// user moved the parent, and dismissal by a click elsewhere or by Escape that a close
// listener may prevent.
#include "ruvi/app.hpp"
#include "ruvi/testing/contract/app.hpp"
#include "ruvi/internal/surface/conn.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/window.hpp"

namespace ruvi::contract {
namespace {

// One 1440 × 900 display, so that both backends place within the same work area.
void oneDisplay(World& w) {
  onMain([&] { w.placeDisplays({{.id = 1, .bounds = {0, 0, 1440, 900}, .scale = 1, .name = "Main", .builtin = true}}); });
}

std::shared_ptr<Window> parentWindow() {
  return NewWindow({.Title = "Parent", .Width = 600, .Height = 400, .X = 200, .Y = 200});
}

platform::Flyout focusable(platform::Rect anchor) {
  platform::Flyout f;
  f.Anchor = anchor;
  f.Gap = 4;
  f.Focusable = true;
  return f;
}

// Where the flyout of size 150 × 100 belongs beside anchor (10, 20, 50 × 20), below it.
Rectangle expectedBeside(const std::shared_ptr<Window>& parent) {
  const Rectangle c = parent->ContentBounds();
  return {c.X + 10, c.Y + 20 + 20 + 4, 150, 100};
}

// Native content that uses no key: the Escape it gets goes back to the window unused.
class keylessContent : public Content {
 public:
  void AttachContent(const std::shared_ptr<surface::Conn>& conn) override {
    conn->Event = [weak = std::weak_ptr<surface::Conn>(conn)](const platform::SurfaceEvent& e) {
      auto c = weak.lock();
      if (!c || e.Kind != platform::SurfaceEventKind::KeyPress || e.Key != platform::KeyEscape) return false;
      if (c->Escape) c->Escape();
      return true;
    };
  }
};

}  // namespace

void AppFlyoutPlacedBesideItsAnchorFollowsTheParent(World& w) {
  oneDisplay(w);
  auto parent = parentWindow();
  // Without focus: a press on the parent's title bar would dismiss a focusable one.
  platform::Flyout f = focusable({10, 20, 50, 20});
  f.Focusable = false;
  auto fl = NewFlyout({.Width = 150, .Height = 100, .Parent = parent}, f, nullptr);
  EXPECT_EQ(fl->Bounds(), expectedBeside(parent));
  const Rectangle before = parent->Bounds();
  onMain([&] { w.dragTitleBar(*parent->native, 60, 40); });
  EXPECT_TRUE(eventually([&] { return parent->Bounds().X == before.X + 60; }));
  EXPECT_TRUE(eventually([&] { return fl->Bounds() == expectedBeside(parent); }))
      << "placed again beside the anchor of the moved parent";
  fl->Close();
  parent->Close();
}

namespace {

// The user's dismissal (dismiss, on the main thread) asks the close listener: the
// flyout stays while the listener prevents it and closes once it allows; again readies
// the flyout for the second try.
void dismissedUnlessPrevented(const std::shared_ptr<Window>& fl, const std::function<void()>& dismiss,
                              const std::function<void()>& again) {
  std::atomic<int> asked{0};
  std::atomic<bool> prevent{true}, closed{false};
  fl->OnClose([&](CloseEvent& e) {
    ++asked;
    if (prevent) e.PreventDefault();
  });
  fl->OnClosed([&] { closed = true; });
  EXPECT_TRUE(eventually([&] { return fl->IsVisible(); }));
  onMain(dismiss);
  EXPECT_TRUE(eventually([&] { return asked.load() >= 1; }));
  EXPECT_TRUE(onMainValue([&] { return fl->IsVisible(); })) << "the listener kept it";
  EXPECT_FALSE(closed.load());
  prevent = false;
  if (again) again();
  onMain(dismiss);
  EXPECT_TRUE(eventually([&] { return closed.load(); }));
}

}  // namespace

void AppFlyoutOutsideClickClosesUnlessPrevented(World& w) {
  oneDisplay(w);
  auto parent = parentWindow();
  auto fl = NewFlyout({.Width = 150, .Height = 100, .Parent = parent}, focusable({10, 20, 50, 20}), nullptr);
  dismissedUnlessPrevented(fl, [&] { w.clickElsewhere(true); }, [&] { fl->Show(); });
  parent->Close();
}

void AppFlyoutEscapeClosesUnlessPrevented(World& w) {
  oneDisplay(w);
  auto parent = parentWindow();
  auto fl = NewFlyout({.Width = 150, .Height = 100, .Parent = parent, .Content = std::make_shared<keylessContent>()},
                      focusable({10, 20, 50, 20}), nullptr);
  dismissedUnlessPrevented(fl, [&] { w.pressEscape(*fl->native); }, nullptr);
  EXPECT_FALSE(onMainValue([&] { return parent->IsDestroyed(); })) << "only the flyout closes";
  parent->Close();
}

}  // namespace ruvi::contract
