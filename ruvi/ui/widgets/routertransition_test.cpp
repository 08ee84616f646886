// Page changes of the router view under the engine's fake clock: slide and fade
// by direction and settings, restarts, the inert leaving page, focus moving into
// the new page or the title being announced, and the kept neighbouring pages.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "ruvi/ui/testing/frametest.hpp"
#include "ruvi/ui/testing/inputwindow_test.hpp"
#include "ruvi/ui/widgets/router.hpp"

namespace ruvi::ui {
namespace {

using namespace std::chrono_literals;
using testing::frameRig;

// A rig showing one router whose pages hold a box each; it records the pass's
// router element.
struct routerStage {
  frameRig rig;
  Router router;
  node* view = nullptr;
  std::function<void(context&, Route&)> page;  // more content of every page
  std::function<void(context&)> before;        // view code before the router's

  routerStage() {
    rig.body = [this](context& c) {
      if (before) before(c);
      Element v = router.View(*c.rt->public_, [this, &c](Route& r) {
        r.Title(r.Path());
        frameRig::box(c);
        if (page) page(c, r);
      });
      view = v.node();
    };
  }
  void frame() { rig.frame(); }
  void advance(std::chrono::milliseconds d) { rig.t += d; }
  // Shows /a, then slides to /a/b for d.
  void slideFor(std::chrono::milliseconds d) {
    router.Push("/a");
    frame();
    router.Push("/a/b");
    frame();
    advance(d);
    frame();
  }
  // The router element's page children of the last pass.
  std::vector<node*> pages() const {
    std::vector<node*> out;
    for (node* n = view->first; n; n = n->next) out.push_back(n);
    return out;
  }
};

TEST(RouterTransition, DirectionAndSettingsChooseSlideFadeOrNone) {
  auto linear400 = std::make_shared<Animation>();
  linear400->Duration = 400ms;
  linear400->Ease = Linear;
  struct transitionCase {
    const char* name;
    const char* from;
    const char* to;
    bool back;  // to is shown first, then Back returns to from
    ui::Transition mode;
    bool reduce, disable;
    std::shared_ptr<Animation> anim;
    bool changes;  // a leaving page runs
    int dir;
    std::chrono::milliseconds length;
  };
  const transitionCase cases[] = {
      {"deeper slides forward", "/a", "/a/b", false, TransitionAuto, false, false, nullptr, true, 1, 250ms},
      {"shallower slides back", "/a", "/a/b", true, TransitionAuto, false, false, nullptr, true, -1, 250ms},
      {"a sibling fades", "/a", "/b", false, TransitionAuto, false, false, nullptr, true, 0, 150ms},
      {"a query keeps the page", "/a", "/a?x=1", false, TransitionAuto, false, false, nullptr, false, 0, 0ms},
      {"reduced motion fades", "/a", "/a/b", false, TransitionAuto, true, false, nullptr, true, 0, 150ms},
      {"fade always fades", "/a", "/a/b", false, TransitionFade, false, false, nullptr, true, 0, 150ms},
      {"none switches at once", "/a", "/a/b", false, TransitionNone, false, false, nullptr, false, 0, 0ms},
      {"disabled animations switch", "/a", "/a/b", false, TransitionAuto, false, true, nullptr, false, 0, 0ms},
      {"an animation times slides", "/a", "/a/b", false, TransitionAuto, false, false, linear400, true, 1, 400ms},
      {"and fades", "/a", "/b", false, TransitionAuto, false, false, linear400, true, 0, 400ms},
      {"and reduced-motion fades", "/a", "/a/b", false, TransitionAuto, true, false, linear400, true, 0, 400ms},
  };
  for (const transitionCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    routerStage s;
    s.rig.h.prefs.ReduceMotion = tc.reduce;
    s.router.Transition = tc.mode;
    s.router.Animation = tc.anim;
    bool disable = false;
    s.before = [&](context& c) {
      if (disable) c.rt->public_->DisableAnimations();
    };
    s.router.Push(tc.from);
    s.frame();
    if (tc.back) {
      s.router.Push(tc.to);
      s.frame();
      s.advance(1s);
      s.frame();
      s.router.Back();
    } else {
      s.router.Push(tc.to);
    }
    disable = tc.disable;
    s.frame();
    disable = false;
    routeView& v = s.router.view;
    EXPECT_EQ(v.leaving != nullptr, tc.changes);
    if (!tc.changes) {
      EXPECT_EQ(s.pages().size(), 1u);
      EXPECT_FALSE(s.rig.e->animating);
      continue;
    }
    EXPECT_EQ(v.dir, tc.dir);
    EXPECT_EQ(v.progress.duration, tc.length);
    EXPECT_TRUE(s.rig.e->animating);
    // A slide builds both pages, the leaving one first and inert; a fade only the new one.
    const std::vector<node*> pages = s.pages();
    ASSERT_EQ(pages.size(), tc.dir != 0 ? 2u : 1u);
    EXPECT_EQ((pages[0]->flags & flagGhost) != 0, tc.dir != 0);
    EXPECT_FALSE(pages.back()->flags & flagGhost);
    EXPECT_EQ(pages.back()->opacitySet, tc.dir == 0);  // a fade starts transparent
    EXPECT_EQ(pages.back()->opacity, 0.0f);

    // The change ends exactly after its length.
    s.advance(tc.length - 1ms);
    s.frame();
    EXPECT_NE(v.leaving, nullptr);
    s.advance(1ms);
    s.frame();
    EXPECT_EQ(v.leaving, nullptr);
    EXPECT_EQ(s.pages().size(), 1u);
    EXPECT_FALSE(s.rig.e->animating);
  }
}

TEST(RouterTransition, ASlideHalfWayPlacesAndDimsThePages) {
  routerStage s;
  s.router.Animation = std::make_shared<Animation>();
  s.router.Animation->Duration = 100ms;
  s.router.Animation->Ease = Linear;
  s.rig.body = [&, body = s.rig.body](context& c) {
    c.root->Background(RGB(250, 240, 230));
    c.children(c.newElement(kindBox)->Grow(1)->Background(RGBA(0, 0, 0, 0)), [&] { body(c); });
  };
  s.slideFor(50ms);
  std::vector<node*> pages = s.pages();
  ASSERT_EQ(pages.size(), 2u);
  node *old = pages[0], *moving = pages[1];
  EXPECT_TRUE(s.view->flags & flagClipX);
  EXPECT_TRUE(moving->flags & flagOutOfFlow);
  EXPECT_EQ(moving->inset[3], (length{50, unitPercent}));
  EXPECT_EQ(moving->bg, RGB(250, 240, 230));  // the nearest background that shows
  ASSERT_EQ(moving->shadows.size(), 1u);
  EXPECT_EQ(moving->shadows[0].blur, 16);
  EXPECT_EQ(moving->shadows[0].color, RGBA(0, 0, 0, 38));
  EXPECT_FALSE(old->flags & flagOutOfFlow);
  EXPECT_EQ(old->inset[3], (length{-15, unitPercent}));
  EXPECT_TRUE(static_cast<bool>(old->paintAfterFn));

  // Back half way: the old page moves out over the new one, which returns.
  s.advance(1s);
  s.frame();
  s.router.Back();
  s.frame();
  s.advance(25ms);
  s.frame();
  pages = s.pages();
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_TRUE(pages[0]->flags & flagOutOfFlow);  // the leaving /a/b page moves
  EXPECT_EQ(pages[0]->inset[3], (length{25, unitPercent}));
  EXPECT_EQ(pages[1]->inset[3], (length{-22.5f, unitPercent}));
}

TEST(RouterTransition, NestedLevelsChangeOnTheirOwn) {
  frameRig rig;
  Router router;
  routeView* inner = nullptr;
  std::map<std::string, std::pair<Router*, bool>> innerSeen;  // the pass's router, inert
  rig.body = [&](context& c) {
    Context& ctx = *c.rt->public_;
    router.View(ctx, [&](Route& outer) {
      if (!outer.Match("/settings/{tab...}")) return;
      Element v = outer.View(ctx, [&](Route& r) { innerSeen[r.Path()] = {ctx.Router(), c.inert}; });
      inner = &coreLocal<routeView>(v.node(), ui::Key("view"), [] { return routeView{}; });
    });
  };
  router.Push("/settings/general");
  rig.frame();
  router.Push("/settings/general/fonts");
  rig.frame();
  EXPECT_EQ(router.view.leaving, nullptr);  // the outer page stays
  ASSERT_NE(inner, nullptr);
  EXPECT_NE(inner->leaving, nullptr);
  EXPECT_EQ(inner->dir, 1);
  // The leaving inner page is inert but still inside the outer page of the router.
  EXPECT_EQ(innerSeen["/general"], std::make_pair(&router, true));
  EXPECT_EQ(innerSeen["/general/fonts"], std::make_pair(&router, false));
  rig.t += 1s;
  rig.frame();
  router.Push("/settings/colours");
  rig.frame();
  EXPECT_EQ(inner->dir, 0);  // a sibling after the offset
  rig.t += 1s;
  rig.frame();
  router.Push("/other");
  rig.frame();
  EXPECT_NE(router.view.leaving, nullptr);
  EXPECT_EQ(router.view.dir, 0);
}

TEST(RouterTransition, ASecondNavigationRestartsWithThePreviousTargetLeaving) {
  routerStage s;
  std::map<std::string, Router*> routerIn;
  s.page = [&](context& c, Route& r) { routerIn[r.Path()] = c.router; };
  s.slideFor(125ms);
  ASSERT_GT(s.router.view.progress.value, 0.5);
  const std::shared_ptr<routeEntry> middle = s.router.entries[2];
  s.router.Push("/a/b/c");
  s.frame();
  EXPECT_EQ(s.router.view.leaving, middle);
  EXPECT_EQ(s.router.view.dir, 1);
  EXPECT_EQ(s.router.view.progress.value, 0);
  const std::vector<node*> pages = s.pages();
  ASSERT_EQ(pages.size(), 2u);  // the first page is no longer built
  EXPECT_EQ(pages[0]->id, keyedID(s.view->id, ui::Key(middle->pages[0])));
  EXPECT_EQ(routerIn["/a/b"], nullptr);  // a leaving page is built with no router
  EXPECT_EQ(routerIn["/a/b/c"], &s.router);
}

TEST(RouterTransition, TheLeavingPageRegistersNoShortcutsAndTakesNoClicks) {
  routerStage s;
  std::map<std::string, bool> clicked;
  s.page = [&](context& c, Route& r) {
    c.rt->public_->Shortcut(platform::ModCommand, r.Path() == "/a" ? platform::KeyA : platform::KeyZ);
    node* b = frameRig::box(c, 200, 100)->Absolute()->Left(0)->Top(0);
    clicked[r.Path()] = clicked[r.Path()] || b->Clicked();
  };
  s.router.Push("/a");
  s.router.Push("/a/b");
  s.frame();
  s.router.Back();  // /a/b slides out over /a
  s.frame();
  ASSERT_EQ(s.router.view.dir, -1);
  const auto registered = [&](platform::Key k) {
    for (const shortcutReg& r : s.rig.e->regs)
      if (r.id == 0 && r.key == k) return true;
    return false;
  };
  EXPECT_TRUE(registered(platform::KeyA));
  EXPECT_FALSE(registered(platform::KeyZ));
  s.rig.e->event(testing::surfaceEvent(platform::SurfaceEventKind::ButtonPress, 50, 50));
  s.rig.e->event(testing::surfaceEvent(platform::SurfaceEventKind::ButtonRelease, 50, 50));
  s.frame();
  EXPECT_FALSE(clicked["/a/b"]);
  EXPECT_TRUE(clicked["/a"]);
}

TEST(RouterTransition, FocusReturnsToTheElementThatHadItOrToThePage) {
  routerStage s;
  bool fieldOnA = true;
  uint64_t field = 0, pageA = 0;
  s.page = [&](context& c, Route& r) {
    if (r.Path() != "/a") return;
    pageA = r.Page().ID();
    if (fieldOnA) field = frameRig::box(c)->Focusable()->id;
  };
  s.router.Push("/a");
  s.frame();
  s.rig.e->focused = field;
  s.router.Push("/b");
  s.frame();
  EXPECT_EQ(s.rig.e->focused, s.pages().back()->id);  // the new page itself
  s.router.Back();
  s.frame();
  EXPECT_EQ(s.rig.e->focused, field);

  s.router.Forward();
  s.frame();
  fieldOnA = false;
  s.router.Back();
  s.frame();
  EXPECT_EQ(s.rig.e->focused, pageA);
}

TEST(RouterTransition, FocusOutsideStaysAndTheTitleIsAnnouncedOnce) {
  frameRig rig;
  Router router;
  uint64_t sidebar = 0;
  std::vector<std::string> announced;
  std::string title = "Fonts";
  rig.body = [&](context& c) {
    sidebar = frameRig::box(c)->Focusable()->id;
    router.View(*c.rt->public_, [&](Route& r) { r.Title(r.Path() == "/" ? "Home" : title); });
    announced = c.rt->announcements;  // emptied at the end of every frame
  };
  rig.frame();
  EXPECT_TRUE(announced.empty());  // the first page is no change
  rig.e->focused = sidebar;
  router.Push("/fonts");
  rig.frame();
  EXPECT_EQ(announced, std::vector<std::string>{"Fonts"});
  EXPECT_EQ(rig.e->focused, sidebar);
  rig.t += 1s;
  rig.frame();
  EXPECT_TRUE(announced.empty());
  title = "";
  router.Push("/untitled");
  rig.frame();
  EXPECT_TRUE(announced.empty());
  EXPECT_EQ(rig.e->focused, sidebar);
}

TEST(RouterTransition, TheNearestTenNeighboursKeepTheirState) {
  routerStage s;
  s.router.Transition = TransitionNone;
  s.frame();
  for (int i = 1; i < 30; i++) {
    s.router.Push("/p" + std::to_string(i));
    s.frame();
  }
  s.router.Go(-14);
  s.frame();
  ASSERT_EQ(s.router.at, 15);
  const auto pageKey = [&](int i) { return keyedID(s.view->id, ui::Key(s.router.entries[i]->pages[0])); };
  std::unordered_map<uint64_t, bool> want;
  for (int i : {14, 16, 13, 17, 12, 18, 11, 19, 10, 20}) want[pageKey(i)] = true;
  EXPECT_EQ(s.rig.e->kept, want);
  // Pages kept from the earlier frames survive; the others are gone.
  for (int i = 19; i < 30; i++) EXPECT_EQ(s.rig.e->states.contains(pageKey(i)), i <= 20) << i;
  EXPECT_TRUE(s.rig.e->states.contains(pageKey(15)));
  // A kept page's content keeps its state with it.
  EXPECT_EQ(s.rig.e->states.at(pageKey(19))->page, 0u);
  size_t inside = 0;
  for (const auto& [id, st] : s.rig.e->states) inside += st->page == pageKey(19);
  EXPECT_EQ(inside, 1u);
}

}  // namespace
}  // namespace ruvi::ui
