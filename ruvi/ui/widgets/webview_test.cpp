// Embedded web views on a window of the test backend: the placements its surface
// receives (frames on device pixels, visible parts, covering content, hidden
// copies, the hand-over after the last view went), the accessibility node of a
// view, and presses and Tab inside a view.
#include <gtest/gtest.h>

#include <memory>

#include "ruvi/testing/platformtest/window.hpp"
#include "ruvi/ui/testing/inputwindow_test.hpp"

namespace ruvi::ui {
namespace {

using testing::InputWindow;
using testing::placed;
using K = platform::SurfaceEventKind;

// A web view whose native side the window's surface makes on first use.
struct surfaceBackedView : surface::WebView {
  // Null until the first successful SurfaceWebView call. Tests compare this pointer with the one
  // in a placement to find their view.
  std::shared_ptr<platform::WebView> made;
  // Makes the native view once and returns the same one afterwards. Without a surface, or when
  // making it fails, the result stays null and the next call tries again.
  std::shared_ptr<platform::WebView> SurfaceWebView(surface::Conn* conn) override {
    if (!made && conn && conn->Surface)
      if (auto r = conn->Surface->NewWebView(platform::WindowOptions{}, nullptr)) made = *r;
    return made;
  }
  // The static cast holds because the surface of these tests belongs to the test backend, which
  // makes views of this type. It gives null before the view is made.
  platformtest::WebView* native() const { return static_cast<platformtest::WebView*>(made.get()); }
};

class EmbeddedWebViews : public InputWindow {
 protected:
  // Returns a copy taken through onMainValue, so a later frame does not change the list a test is
  // looking at.
  std::vector<platform::WebViewPlacement> placements() {
    return ruvi::onMainValue([&] { return surface->placements; });
  }
  // The placement of v, or none.
  std::optional<platform::WebViewPlacement> placementOf(const surfaceBackedView& v) {
    // The check of v.made keeps a view that was never made from matching a placement whose pointer
    // is null as well.
    for (const auto& p : placements())
      if (v.made && p.WebView == v.made) return p;
    return std::nullopt;
  }
};

Element showing(Element e, const std::shared_ptr<surfaceBackedView>& v) {
  // Sets the field on the node directly, so it has to run while the body is building the element.
  e.node()->webView = v;
  return e;
}

// Exact comparison is fine here: the expected edges are whole or half points, which floating point
// holds exactly.
bool sameRect(const platform::RectF& a, const platform::RectF& b) {
  return a.X == b.X && a.Y == b.Y && a.W == b.W && a.H == b.H;
}

TEST_F(EmbeddedWebViews, FramesSnapToDevicePixelsAndClipToTheVisiblePart) {
  auto snapped = std::make_shared<surfaceBackedView>(), scrolled = std::make_shared<surfaceBackedView>();
  uint64_t owner = 0, boxID = 0;
  open([&](Context& ctx) {
    Element box = placed(ctx, 10.3f, 10.2f, 50, 40).Label("browser");
    boxID = box.ID();
    // The view's element has no label of its own, while the box around it has one. That makes the
    // box the ancestor under which the view's node is expected.
    box.Children([&] { owner = showing(Box(ctx).Fill(), snapped).ID(); });
    // The container shows y from 0 to 50 and the view covers 25 to 75, so 25 points of its height
    // remain visible.
    placed(ctx, 100, 0, 100, 50).Clip().Children([&] { showing(placed(ctx, 0, 25, 80, 50), scrolled); });
  });
  ASSERT_EQ(ruvi::onMainValue([&] { return surface->scale; }), 2);
  const auto a = placementOf(*snapped), b = placementOf(*scrolled);
  ASSERT_TRUE(a && b);
  // At scale 2 the left edge 10.3 becomes 20.6 pixels, rounds to 21 and gives 10.5; the top 10.2
  // becomes 20.4, rounds to 20 and gives 10. The right edge 60.3 goes to 60.5 and the bottom 50.2
  // to 50, so the size stays 50 by 40.
  EXPECT_TRUE(sameRect(a->Frame, {10.5, 10, 50, 40})) << a->Frame.X << " " << a->Frame.Y << " " << a->Frame.W;
  EXPECT_TRUE(sameRect(a->Clip, a->Frame));
  EXPECT_TRUE(a->Covers.empty());
  EXPECT_TRUE(sameRect(b->Frame, {100, 25, 80, 50})) << "the frame reaches outside the container";
  EXPECT_TRUE(sameRect(b->Clip, {100, 25, 80, 25})) << "the clip is the visible half";

  // The view's node hangs below the nearest exported ancestor.
  ASSERT_TRUE(ruvi::onMainValue([&] { return surface->RequestAccessibility(); }));
  const platform::AccessTree t = ruvi::onMainValue([&] { return *surface->accessTree; });
  int parent = -1, viewNode = -1;
  for (size_t i = 0; i < t.Nodes.size(); i++) {
    if (t.Nodes[i].ID == boxID) parent = static_cast<int>(i);
    // The id of the view's node is the owner's id XORed with a fixed non-zero constant, so the two
    // never coincide. The constant has to match the one used for the export, or viewNode stays -1.
    if (t.Nodes[i].ID == (owner ^ 0x9e3779b97f4a7c15ull)) viewNode = static_cast<int>(i);
  }
  ASSERT_GE(viewNode, 0);
  EXPECT_EQ(t.Nodes[viewNode].Parent, parent);
  EXPECT_EQ(t.Nodes[viewNode].WebView, snapped->made);
}

TEST_F(EmbeddedWebViews, ContentAboveTheViewCoversIt) {
  auto v = std::make_shared<surfaceBackedView>();
  open([&](Context& ctx) {
    // Its hit box comes before the index noted for the view, and webCovers only looks from that
    // index on.
    placed(ctx, 0, 0, 30, 30).Background(RGB(1, 2, 3));  // below the view: covers nothing
    showing(placed(ctx, 0, 0, 100, 100), v);
    // The outer box spans 50 to 150 on both axes and is cut to 50 by 50 at the view's edge. The
    // inner one, 60 to 70, lies inside that rectangle and is dropped.
    placed(ctx, 50, 50, 100, 100).Children([&] { placed(ctx, 10, 10, 10, 10); });  // a pop-over, a small element in it
    // The intersection with the view's visible part is empty, so no rectangle is listed.
    placed(ctx, 150, 0, 20, 20);  // beside the view
  });
  const auto p = placementOf(*v);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->Covers.size(), 1u);
  EXPECT_TRUE(sameRect(p->Covers[0], {50, 50, 50, 50})) << "clipped to the view's visible part";
}

TEST_F(EmbeddedWebViews, HiddenCopiesArePlacedFullyCoveredOrGiveWay) {
  auto v = std::make_shared<surfaceBackedView>();
  bool shown = true;
  open([&](Context& ctx) {
    // Turned away with its back face hidden: hidden as an exit copy is.
    showing(placed(ctx, 0, 0, 60, 60).RotateY(180).BackfaceHidden(), v);
    if (shown) showing(placed(ctx, 100, 0, 60, 60), v);
  });
  // Both elements note a place for the same view. The hidden one comes first, and the later shown
  // one removes its entry in webViewPlacements, which leaves one placement at x 100.
  auto p = placements();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].Frame.X, 100);
  EXPECT_TRUE(p[0].Covers.empty());

  // Now the hidden element is the only one with the view. It keeps its placement, and webCovers
  // answers with the whole clip as the single cover.
  shown = false;
  frame();
  p = placements();
  ASSERT_EQ(p.size(), 1u);
  ASSERT_EQ(p[0].Covers.size(), 1u);
  EXPECT_TRUE(sameRect(p[0].Covers[0], p[0].Clip)) << "placed, but fully covered";
}

TEST_F(EmbeddedWebViews, AnExitCopyGivesWayToTheNewElementAndIsNotExported) {
  auto v = std::make_shared<surfaceBackedView>();
  uint64_t old = 0;
  open([&](Context& ctx) {
    // Marked as the exit copy the transition code leaves behind.
    Element copy = showing(placed(ctx, 10, 0, 60, 60).Label("old page"), v);
    // The flag is set after the element is built but still inside the body, so the rest of the
    // frame already treats it as a copy.
    copy.node()->flags |= flagGhost;
    old = copy.ID();
    showing(placed(ctx, 110, 0, 60, 60).Label("new page"), v);
  });
  const auto p = placements();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].Frame.X, 110) << "placed for the new element";
  EXPECT_TRUE(p[0].Covers.empty());
  ASSERT_TRUE(ruvi::onMainValue([&] { return surface->RequestAccessibility(); }));
  const platform::AccessTree t = ruvi::onMainValue([&] { return *surface->accessTree; });
  int views = 0;
  bool oldNode = false;
  for (const auto& n : t.Nodes) {
    // The comparison adds 1 for each node that carries a web view.
    views += n.WebView != nullptr;
    oldNode = oldNode || n.ID == old;
  }
  EXPECT_FALSE(oldNode);
  EXPECT_EQ(views, 1) << "only the new element's web view has a node";
}

TEST_F(EmbeddedWebViews, OneEmptyHandOverAfterTheLastViewWent) {
  auto v = std::make_shared<surfaceBackedView>();
  bool shown = true;
  open([&](Context& ctx) {
    placed(ctx, 0, 0, 20, 20);
    if (shown) showing(placed(ctx, 0, 0, 50, 50), v);
  });
  ASSERT_EQ(placements().size(), 1u);
  // Forgets the hand-overs made so far, so the count below covers only the frames after the view
  // went.
  ruvi::onMain([&] { surface->ClearCalls(); });
  shown = false;
  // The first frame without the view hands over the empty list and clears webShown; the next two
  // find nothing placed and webShown false, and return before calling the host.
  frame();
  frame();
  frame();
  EXPECT_TRUE(placements().empty());
  EXPECT_EQ(ruvi::onMainValue([&] { return surface->Count("PlaceWebViews"); }), 1);
  EXPECT_FALSE(onEngine([](engine& e) { return e.webShown; }));
}

TEST_F(EmbeddedWebViews, PressesAndTabInsideTheView) {
  auto v = std::make_shared<surfaceBackedView>();
  uint64_t before = 0, owner = 0, after = 0;
  open([&](Context& ctx) {
    before = placed(ctx, 0, 0, 20, 20).Focusable().ID();
    owner = showing(placed(ctx, 30, 0, 100, 100).Focusable(), v).ID();
    after = placed(ctx, 140, 0, 20, 20).Focusable().ID();
  });
  // Reads both values in one call, so they belong to the same state of the engine.
  const auto focus = [&] { return onEngine([](engine& e) { return std::pair{e.focused, e.focusVisible}; }); };
  // The comma expression gives onEngine a value to return.
  onEngine([&](engine& e) { return e.keyboardFocus(before), 0; });
  // The point lies inside the view, which spans 30 to 130 across. Any button updates the hover,
  // but only button 0 clears the focus in webViewPress.
  send(testing::surfaceEvent(K::WebViewPressed, 50, 50, 1));
  EXPECT_EQ(focus(), (std::pair{before, true})) << "a secondary press leaves the focus";
  EXPECT_EQ(onEngine([](engine& e) { return e.hover.empty() ? 0 : e.hover.front(); }), owner);
  send(testing::surfaceEvent(K::WebViewPressed, 50, 50, 0));
  EXPECT_EQ(focus(), (std::pair{uint64_t{0}, false})) << "the view took the keyboard focus";
  frame();

  ASSERT_TRUE(v->native());
  // The focus is empty at this point. webViewTabOut first puts it on the element that owns the
  // view and then moves it one step, which lands on the element after it.
  ruvi::onMain([&] { v->native()->TabOut(false); });
  EXPECT_EQ(focus().first, after);
  // Starts from the owner again, not from the element focused now. One step back from there is the
  // element before the view; from the current focus it would have been the owner.
  ruvi::onMain([&] { v->native()->TabOut(true); });
  EXPECT_EQ(focus().first, before);
  frame();
}

}  // namespace
}  // namespace ruvi::ui
