/*
 * Checks how flyouts are placed, sized, moved along with a parent window and closed by Escape. The
 * placement tests take a window's native side with NativeOf and count the calls recorded there,
 * clearing them first so that calls made during creation don't count. Calls to setFlyoutSize and
 * fired native events go through onMain, and an empty onMain lets posted closes run before their
 * results are read.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ruvi/mainloop.hpp"
#include "ruvi/runtime_test.hpp"
#include "ruvi/window.hpp"
#include "ruvi/windowfixture_test.hpp"
#include "ruvi/internal/surface/conn.hpp"

namespace ruvi {
namespace {

using testing::NativeOf;

class FlyoutTest : public testing::WindowsFixture {
 protected:
  static std::shared_ptr<Window> flyout(std::shared_ptr<Window> parent = nullptr) {
    platform::Flyout placement;
    placement.Anchor = {10, 10, 20, 20};
    placement.Side = platform::Side::Right;
    placement.Gap = 4;
    return NewFlyout({.Width = 200, .Height = 100, .Hidden = true, .Parent = std::move(parent)}, placement);
  }
  static std::shared_ptr<Window> ordinary(std::shared_ptr<Window> parent = nullptr) {
    return NewWindow({.Width = 300, .Height = 200, .X = 40, .Y = 40, .Hidden = true, .Parent = std::move(parent)});
  }
};

TEST_F(FlyoutTest, SetAnchorMovesOnlyFlyoutsAndKeepsTheRestOfThePlacement) {
  auto w = ordinary();
  auto wn = NativeOf(w);
  auto before = wn->Calls().size();
  w->SetAnchor({1, 2, 3, 4});
  EXPECT_EQ(wn->Calls().size(), before);  // no backend call at all
  EXPECT_FALSE(w->IsFlyout());

  auto f = flyout();
  ASSERT_TRUE(f->IsFlyout());
  auto fn = NativeOf(f);
  fn->ClearCalls();
  f->SetAnchor({30, 40, 50, 60});
  EXPECT_EQ(fn->Count("PlaceFlyout"), 1);
  // SetAnchor replaces only the anchor, so the side and gap from the fixture and the 200 by 100
  // size from the options must go out again with the new call.
  ASSERT_TRUE(fn->flyout.has_value());
  EXPECT_EQ(fn->flyout->Anchor, (platform::Rect{30, 40, 50, 60}));
  EXPECT_EQ(fn->flyout->Side, platform::Side::Right);
  EXPECT_EQ(fn->flyout->Gap, 4);
  EXPECT_EQ(fn->flyoutSize, (platform::Size{200, 100}));

  f->Destroy();
  // fn is still held after the window is destroyed, so a late call would be counted.
  fn->ClearCalls();
  f->SetAnchor({0, 0, 1, 1});  // gone: nothing reaches the backend
  EXPECT_EQ(fn->Calls().size(), 0u);
}

TEST_F(FlyoutTest, FlyoutSizesAreAtLeastOnePointAndReplaceTheFrameOperations) {
  auto f = flyout();
  auto fn = NativeOf(f);
  fn->ClearCalls();
  onMain([&] {
    EXPECT_TRUE(f->setFlyoutSize(0, -5));
    EXPECT_EQ(f->flyoutSize, (platform::Size{1, 1}));
  });
  EXPECT_EQ(fn->flyoutSize, (platform::Size{1, 1}));  // placed again at once
  EXPECT_EQ(fn->Count("PlaceFlyout"), 1);

  f->SetSize(0, 50);
  f->SetContentSize(70, 0);
  // Each dimension is raised to 1 on its own: (0, 50) becomes (1, 50), then (70, 0) becomes (70,
  // 1), the last size placed.
  EXPECT_EQ(fn->flyoutSize, (platform::Size{70, 1}));
  EXPECT_EQ(fn->Count("SetBounds"), 0);
  EXPECT_EQ(fn->Count("SetContentBounds"), 0);

  auto w = ordinary();
  onMain([&] {
    EXPECT_FALSE(w->setFlyoutSize(0, -5));
    EXPECT_EQ(w->flyoutSize, (platform::Size{}));
  });
  EXPECT_EQ(NativeOf(w)->Count("PlaceFlyout"), 0);
}

TEST_F(FlyoutTest, AParentsMoveOrResizeReplacesItsFlyoutsOnly) {
  auto parent = ordinary();
  auto first = flyout(parent);
  // This child has the same parent but no flyout placement, so placeFlyouts reaches it and does
  // nothing.
  auto child = ordinary(parent);
  auto second = flyout(parent);
  auto elsewhere = flyout();  // a flyout of no parent
  auto pn = NativeOf(parent), fn1 = NativeOf(first), fn2 = NativeOf(second), cn = NativeOf(child),
       en = NativeOf(elsewhere);
  for (const auto& n : {pn, fn1, fn2, cn, en}) n->ClearCalls();

  onMain([&] { pn->FireNow([](platform::WindowHandler& h) { h.Moved(); }); });
  EXPECT_EQ(fn1->Count("PlaceFlyout"), 1);
  EXPECT_EQ(fn2->Count("PlaceFlyout"), 1);
  EXPECT_EQ(cn->Count("PlaceFlyout"), 0);
  EXPECT_EQ(cn->Calls().size(), 0u);
  EXPECT_EQ(en->Count("PlaceFlyout"), 0);
  EXPECT_EQ(pn->Count("PlaceFlyout"), 0);

  onMain([&] { pn->FireNow([](platform::WindowHandler& h) { h.Resized(); }); });
  // The calls were not cleared after the move, so the count is one for the move plus one for the
  // resize.
  EXPECT_EQ(fn1->Count("PlaceFlyout"), 2);
  EXPECT_EQ(fn2->Count("PlaceFlyout"), 2);

  // A flyout that is gone is left out.
  first->Destroy();
  // Only the first flyout's calls are cleared: its count must stay at 0 while the second's goes
  // from 2 to 3.
  fn1->ClearCalls();
  onMain([&] { pn->FireNow([](platform::WindowHandler& h) { h.Moved(); }); });
  EXPECT_EQ(fn1->Count("PlaceFlyout"), 0);
  EXPECT_EQ(fn2->Count("PlaceFlyout"), 3);
}

// Native content that keeps its connection, to press Escape through it.
class escapeContent : public Content {
 public:
  std::shared_ptr<surface::Conn> conn;
  void AttachContent(const std::shared_ptr<surface::Conn>& c) override { conn = c; }
};

TEST_F(FlyoutTest, EscapeClosesPanelsAndFlyoutsUnlessACloseListenerKeepsThem) {
  struct tc {
    const char* name;
    std::shared_ptr<Window> w;
    bool prevent;
    bool closes;
  };
  tc cases[] = {
      {"panel", NewWindow({.Hidden = true, .Panel = true}), false, true},
      {"flyout", flyout(), false, true},
      {"kept flyout", flyout(), true, false},
      {"kept panel", NewWindow({.Hidden = true, .Panel = true}), true, false},
      {"ordinary", ordinary(), false, false},
  };
  int asked = 0;
  for (auto& c : cases) {
    // The listener outlives this pass of the loop, so prevent is copied into it, while asked is
    // shared by all the listeners.
    c.w->OnClose([&, prevent = c.prevent](CloseEvent& e) {
      ++asked;
      if (prevent) e.PreventDefault();
    });
    // For an ordinary window escape returns before posting a close. The other four reach their
    // listener, kept or not, which makes asked 4.
    c.w->escape();
  }
  onMain([] {});  // the posted closes ran before this
  for (const auto& c : cases) EXPECT_EQ(c.w->IsDestroyed(), c.closes) << c.name;
  // The listeners change asked on the main thread, so it is read there as well.
  EXPECT_EQ(onMainValue([&] { return asked; }), 4);  // the ordinary window was not asked

  // The content's Escape service does the same.
  auto panelContent = std::make_shared<escapeContent>();
  auto plainContent = std::make_shared<escapeContent>();
  auto panel = NewWindow({.Hidden = true, .Panel = true, .Content = panelContent});
  auto plain = NewWindow({.Hidden = true, .Content = plainContent});
  ASSERT_TRUE(panelContent->conn && panelContent->conn->Escape);
  ASSERT_TRUE(plainContent->conn && plainContent->conn->Escape);
  // Both contents have an Escape service; what decides is the window, and only the one made with
  // Panel closes.
  panelContent->conn->Escape();
  plainContent->conn->Escape();
  onMain([] {});
  EXPECT_TRUE(panel->IsDestroyed());
  EXPECT_FALSE(plain->IsDestroyed());
}

}  // namespace
}  // namespace ruvi
