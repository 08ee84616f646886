// The router view in frames of an engine on the recording host: route matching,
// page elements and their ids, nested views, the back and forward keys, the
// router of the pass, and how a change of location reaches the window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ruvi/ui/testing/frametest.hpp"
#include "ruvi/ui/testing/inputwindow_test.hpp"
#include "ruvi/ui/widgets/router.hpp"
#include "ruvi/ui/motion/transition.hpp"

namespace ruvi::ui {
namespace {

using testing::frameRig;
using RK = platform::SurfaceEventKind;

// A route over the segments of path, as a page function receives it.
Route routeOn(std::string_view path) {
  Route r;
  r.segments = segmentsOf(path);
  return r;
}

// A key press reaching the engine (routed in the next frame).
void routerKey(frameRig& rig, platform::Key k, platform::Modifiers mods = 0) {
  rig.e->event(testing::keySurfaceEvent(RK::KeyPress, k, mods));
}

TEST(RouteMatch, PatternsCaptureSegmentsAndRestParameters) {
  using params = std::vector<std::pair<std::string, std::string>>;
  struct matchCase {
    const char* path;
    const char* pattern;
    bool ok;
    params got;
    int64_t rest;
  };
  const matchCase cases[] = {
      {"/users/42", "/users/{id}", true, {{"id", "42"}}, -1},
      {"/users", "/users/{id}", false, {}, -1},
      {"/users/42/edit", "/users/{id}", false, {}, -1},
      {"/files", "/files/{path...}", true, {{"path", ""}}, 1},
      {"/files/a/b", "/files/{path...}", true, {{"path", "a/b"}}, 1},
      {"/files/a/b", "files/{path...}/", true, {{"path", "a/b"}}, 1},
      {"/", "/{all...}", true, {{"all", ""}}, 0},
      {"/a/b", "/{x}/{x}", true, {{"x", "a"}, {"x", "b"}}, -1},
      {"/", "/", true, {}, -1},
      {"/", "", true, {}, -1},
      {"/a", "/", false, {}, -1},
      {"/a", "", false, {}, -1},
      {"/a%20b", "/a b", true, {}, -1},
      {"/{abc", "/{abc", true, {}, -1},
      {"/x", "/{abc", false, {}, -1},
      {"/Users", "/users", false, {}, -1},
      {"/a", "/{}", true, {{"", "a"}}, -1},
  };
  for (const matchCase& tc : cases) {
    SCOPED_TRACE(std::string(tc.path) + " against " + tc.pattern);
    Route r = routeOn(tc.path);
    r.params = {{"kept", "1"}};
    r.rest = 7;
    EXPECT_EQ(r.Match(tc.pattern), tc.ok);
    if (!tc.ok) {  // a failed match leaves the last one's results
      EXPECT_EQ(r.params, (params{{"kept", "1"}}));
      EXPECT_EQ(r.rest, 7);
      continue;
    }
    EXPECT_EQ(r.params, tc.got);
    EXPECT_EQ(r.rest, tc.rest);
  }
  Route r = routeOn("/a/b");
  ASSERT_TRUE(r.Match("/{x}/{x}"));
  EXPECT_EQ(r.Param("x"), "b");  // the later of two with one name wins
  EXPECT_EQ(r.Param("y"), "");
  EXPECT_EQ(r.Path(), "/a/b");
}

TEST(RouteMatchDeathTest, MisplacedRestParametersAndViewsWithoutOneStop) {
  Route r = routeOn("/files/a/x");
  EXPECT_DEATH(r.Match("/files/{rest...}/x"),
               "ui: \\{rest\\.\\.\\.\\} does not end the pattern /files/\\{rest\\.\\.\\.\\}/x");
  frameRig rig;
  Router router;
  rig.body = [&](context& c) {
    router.View(*c.rt->public_, [&](Route& route) {
      route.Match("/");
      route.View(*c.rt->public_, [](Route&) {});
    });
  };
  EXPECT_DEATH(rig.frame(), "ui: Route\\.View with no \\{name\\.\\.\\.\\} in the pattern matched");
}

TEST(RouterView, NestedViewsSeeTheRestOfThePathAndTheOuterParameters) {
  frameRig rig;
  Router router;
  router.Push("/settings/general/fonts?x=1");
  std::string innerPath, tab, section, query;
  int64_t innerOffset = -1;
  bool matched = false, nestedRouter = false;
  Element outerView;
  rig.body = [&](context& c) {
    Context& ctx = *c.rt->public_;
    EXPECT_EQ(ctx.Router(), nullptr);  // outside every page
    outerView = router.View(ctx, [&](Route& outer) {
      ASSERT_TRUE(outer.Match("/settings/{tab...}"));
      query = outer.Query("x");
      EXPECT_EQ(ctx.Router(), &router);
      outer.View(ctx, [&](Route& inner) {
        innerPath = inner.Path();
        innerOffset = inner.offset;
        matched = inner.Match("/{section}/{item}");
        tab = inner.Param("tab");
        section = inner.Param("section");
        nestedRouter = ctx.Router() == &router;
        inner.Title("Fonts");
      });
    });
    EXPECT_EQ(ctx.Router(), nullptr);
  };
  rig.frame();
  EXPECT_EQ(innerPath, "/general/fonts");
  EXPECT_EQ(innerOffset, 1);
  EXPECT_TRUE(matched);
  EXPECT_EQ(tab, "general/fonts");
  EXPECT_EQ(query, "1");
  EXPECT_EQ(section, "general");
  EXPECT_TRUE(nestedRouter);
  EXPECT_EQ(router.Title(), "Fonts");
  EXPECT_EQ(router.current().layouts, std::vector<int64_t>{1});
  EXPECT_EQ(router.current().pages.size(), 2u);
  EXPECT_FALSE(outerView.Valid());  // the pass is over

  // Another inner page keeps the outer page (the layout level is shared).
  const uint64_t outerPage = router.current().pages[0];
  router.Push("/settings/general/colours");
  rig.frame();
  EXPECT_EQ(router.current().pages[0], outerPage);
  EXPECT_NE(router.current().pages[1], router.entries[1]->pages[1]);
  EXPECT_EQ(innerPath, "/general/colours");
}

TEST(RouterView, AQueryChangeKeepsThePageAndAnotherPathMakesANewOne) {
  frameRig rig;
  Router router;
  router.Transition = TransitionNone;  // no leaving page built beside the new one
  router.Push("/list");
  uint64_t pageID = 0;
  int* builds = nullptr;
  std::string label;
  rig.body = [&](context& c) {
    Element view = router.View(*c.rt->public_, [&](Route& r) {
      Element pg = r.Page();
      ASSERT_TRUE(pg.Valid());
      pageID = pg.ID();
      int& n = coreLocal<int>(pg.node(), ui::Key("builds"), [] { return 0; });
      n++;
      builds = &n;
      EXPECT_TRUE(pg.node()->flags & flagPage);
      EXPECT_TRUE(pg.node()->flags & flagNoTabStop);
      r.Title("List");
    });
    label = view.node()->first->label;  // read after the page function ran
  };
  rig.frame();
  const uint64_t first = pageID;
  EXPECT_EQ(label, "List");
  ASSERT_EQ(*builds, 1);
  router.Push("?sort=name");
  rig.frame();
  EXPECT_EQ(pageID, first);
  EXPECT_EQ(*builds, 2);  // the same element state
  router.Push("/list/7");
  rig.frame();
  EXPECT_NE(pageID, first);
  EXPECT_EQ(*builds, 1);
  EXPECT_EQ(router.current().pages.size(), 1u);
  EXPECT_NE(router.current().pages[0], router.entries[1]->pages[0]);
}

TEST(RouterView, OnlyTheFirstViewTakesTheNavigationKeysWindowWide) {
  frameRig rig;
  Router first, second;
  for (Router* r : {&first, &second}) {
    r->Push("/a");
    r->Push("/b");
  }
  uint64_t secondPage = 0;
  rig.body = [&](context& c) {
    Context& ctx = *c.rt->public_;
    first.View(ctx, [](Route&) {});
    second.View(ctx, [&](Route& r) { secondPage = r.Page().ID(); });
  };
  rig.frame();
  routerKey(rig, platform::KeyBracketLeft, platform::ModCommand);
  rig.frame();
  EXPECT_EQ(first.Location(), "/a");
  EXPECT_EQ(second.Location(), "/b");
  routerKey(rig, platform::KeyForward);  // the pointer's forward button
  rig.frame();
  EXPECT_EQ(first.Location(), "/b");
  routerKey(rig, platform::KeyBack);
  rig.frame();
  EXPECT_EQ(first.Location(), "/a");

  // With focus inside the second view, the keys are its own.
  rig.e->focused = secondPage;
  routerKey(rig, platform::KeyBracketLeft, platform::ModCommand);
  rig.frame();
  EXPECT_EQ(second.Location(), "/a");
  EXPECT_EQ(first.Location(), "/a");
  rig.e->focused = secondPage;  // its new page
  routerKey(rig, platform::KeyBracketRight, platform::ModCommand);
  rig.frame();
  EXPECT_EQ(second.Location(), "/b");
  EXPECT_EQ(first.Location(), "/a");
}

TEST(RouterView, ChangesReachTheWindowInTheFrameOrAsAFrameRequest) {
  frameRig rig;
  Router router;
  router.Transition = TransitionNone;  // no animation frames
  std::vector<std::string> seen;
  bool pushInView = false;
  rig.body = [&](context& c) {
    if (pushInView && c.rt->pass == 0) router.Push("/inside");
    router.View(*c.rt->public_, [&](Route& r) { seen.push_back(r.Path()); });
  };
  router.Push("/before-any-view");  // no engine yet: nothing to tell
  EXPECT_EQ(rig.h.count(testing::recordingHost::opRequestFrame), 0);
  rig.frame();
  const int requests = rig.h.count(testing::recordingHost::opRequestFrame);

  router.Push("/before-any-view");  // the current location: nothing happens
  router.Go(0);
  router.Replace("/before-any-view");
  EXPECT_EQ(rig.h.count(testing::recordingHost::opRequestFrame), requests);
  router.Push("/outside");  // as from an input callback between frames
  EXPECT_EQ(rig.h.count(testing::recordingHost::opRequestFrame), requests + 1);
  router.Back();
  EXPECT_EQ(rig.h.count(testing::recordingHost::opRequestFrame), requests + 2);
  router.Forward();

  seen.clear();
  rig.views = 0;
  pushInView = true;
  rig.frame();
  EXPECT_EQ(rig.views, 2);  // one more pass shows the change in this frame
  EXPECT_EQ(seen, (std::vector<std::string>{"/inside", "/inside"}));
  EXPECT_EQ(rig.h.count(testing::recordingHost::opRequestFrame), requests + 3);
}

TEST(RouterView, AClosedWindowIsNotTold) {
  Router router;
  {
    frameRig rig;
    rig.body = [&](context& c) { router.View(*c.rt->public_, [](Route&) {}); };
    rig.frame();
    rig.e->close();
    router.Push("/after-close");
    EXPECT_EQ(rig.h.count(testing::recordingHost::opRequestFrame), 0);
  }
  router.Push("/after-the-engine");  // the engine is gone: nothing to tell
  EXPECT_EQ(router.Path(), "/after-the-engine");
}

TEST(RouterView, RoutePageIsEmptyOutsideItsPass) {
  frameRig rig;
  Router router;
  Route kept;
  rig.body = [&](context& c) {
    router.View(*c.rt->public_, [&](Route& r) {
      EXPECT_TRUE(r.Page().Valid());
      kept = r;
    });
  };
  rig.frame();
  EXPECT_FALSE(kept.Page().Valid());
  EXPECT_EQ(kept.corePage(), nullptr);
  EXPECT_FALSE(Route{}.Page().Valid());
}

}  // namespace
}  // namespace ruvi::ui
