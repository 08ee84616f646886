#include "ruvi/ui/core/handle.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "ruvi/ui/testing/frametest.hpp"

namespace ruvi::ui {
namespace handles {
namespace {

using testing::frameRig;
using testing::recordingHost;

// A window whose view builds a container (disabled on request) holding a
// focusable field bound to a handle, unless told to leave the field out.
struct boundRig {
  frameRig rig;
  Handle* h = nullptr;
  bool build = true, disabled = false;
  uint64_t fieldID = 0;
  std::function<void(Context&)> after;  // runs at the end of every pass

  explicit boundRig(Handle& handle) : h(&handle) {
    rig.body = [this](context& c) {
      node* box = frameRig::box(c, 100, 60);
      box->Disabled(disabled);
      box->Children([&] {
        if (!build) return;
        node* field = frameRig::box(c, 40, 20)->Focusable();
        fieldID = field->id;
        rig.e->wrapElement(field).Bind(*h);
      });
      if (after) after(ctx());
    };
  }
  Context& ctx() { return *rig.e->public_; }
};

TEST(HandleRefTest, FocusBeforeAnyBindingWaitsForTheFirst) {
  Handle h;
  h.Focus();
  ASSERT_TRUE(h.state);
  EXPECT_TRUE(h.state->pending);
  boundRig w(h);
  bool focusedInPass = false;
  w.after = [&](Context& ctx) { focusedInPass = focusedInPass || ctx.Focused(h); };
  w.rig.frame();
  EXPECT_FALSE(h.state->pending);
  EXPECT_EQ(w.rig.e->focused, w.fieldID);
  // Applied at the end of the first pass, which then runs another one.
  EXPECT_EQ(w.rig.views, 2);
  EXPECT_TRUE(focusedInPass);
  EXPECT_TRUE(h.Focused(w.ctx()));
  w.rig.e->windowFocused = false;
  EXPECT_FALSE(h.Focused(w.ctx()));
  EXPECT_TRUE(h.FocusWithin(w.ctx()));
}

TEST(HandleRefTest, SeveralWindowsNeedAContext) {
  Handle h;
  boundRig a(h), b(h);
  a.rig.frame();
  b.rig.frame();
  EXPECT_DEATH(h.Focus(), "ui: Handle.Focus needs a Context when bound in several windows");
  EXPECT_DEATH(h.Focus(a.ctx(), b.ctx()), "ui: Handle.Focus accepts one Context");
  EXPECT_DEATH(h.CancelFocus(a.ctx(), b.ctx()), "ui: Handle.CancelFocus accepts one Context");
  const int asked = b.rig.h.count(recordingHost::opRequestFrame);
  h.RequestFocus(b.ctx());
  EXPECT_EQ(b.rig.h.count(recordingHost::opRequestFrame), asked + 1);
  a.rig.frame();
  b.rig.frame();
  EXPECT_NE(a.rig.e->focused, a.fieldID);
  EXPECT_EQ(b.rig.e->focused, b.fieldID);
  // Once one window closed, the other is the only one left.
  b.rig.e->close();
  h.Focus();
  a.rig.frame();
  EXPECT_EQ(a.rig.e->focused, a.fieldID);
}

TEST(HandleRefTest, OneControlPerBuild) {
  Handle h;
  frameRig rig;
  rig.body = [&](context& c) {
    Element e = rig.e->wrapElement(frameRig::box(c));
    e.Bind(h);
    e.Ref(h);  // the same element again
  };
  rig.frame();
  EXPECT_EQ(h.state->bindings.size(), 1u);
  rig.body = [&](context& c) {
    rig.e->wrapElement(frameRig::box(c)).Bind(h);
    rig.e->wrapElement(frameRig::box(c)).Bind(h);
  };
  EXPECT_DEATH(rig.frame(), "ui: Handle bound to two controls in one build");
}

TEST(HandleRefTest, RequestWaitsForAnEnabledElement) {
  Handle h;
  boundRig w(h);
  w.disabled = true;
  w.rig.frame();
  h.Focus(w.ctx());
  w.rig.frame();
  w.rig.frame();
  EXPECT_NE(w.rig.e->focused, w.fieldID);
  EXPECT_TRUE(h.state->bindings[0]->requested);
  w.disabled = false;
  // The state still carries the disabled mark of the last commit.
  w.rig.frame();
  EXPECT_NE(w.rig.e->focused, w.fieldID);
  w.rig.frame();
  EXPECT_EQ(w.rig.e->focused, w.fieldID);
  EXPECT_FALSE(h.state->bindings[0]->requested);
}

TEST(HandleRefTest, ResolveAndBoundsAfterTheElementWentAway) {
  Handle h;
  boundRig w(h);
  Element resolved, gone;
  Rect box, bounds;
  w.after = [&](Context& ctx) { resolved = ctx.Resolve(h); };
  w.rig.frame();
  EXPECT_FALSE(resolved.Valid());  // outside the pass
  w.after = [&](Context& ctx) {
    resolved = ctx.Resolve(h);
    EXPECT_EQ(resolved.ID(), w.fieldID);
  };
  w.rig.frame();
  {
    const state& s = *w.rig.e->states.at(w.fieldID);
    box = {s.x, s.y, s.w, s.h};
  }
  EXPECT_GT(box.W, 0);
  w.build = false;
  w.after = [&](Context& ctx) {
    gone = ctx.Resolve(h);
    bounds = h.Bounds(ctx);
  };
  w.rig.frame();
  EXPECT_FALSE(gone.Valid());
  EXPECT_EQ(gone.owner, nullptr);
  EXPECT_EQ(bounds, box);
}

TEST(HandleRefTest, ClosedWindowsAndUnboundWindows) {
  Handle h;
  boundRig w(h), other(h);
  w.rig.frame();
  w.rig.e->focused = w.fieldID;
  EXPECT_TRUE(h.Focused(w.ctx()));
  // CancelFocus in a window where the handle was never bound makes no binding.
  h.CancelFocus(other.ctx());
  EXPECT_EQ(h.state->bindings.size(), 1u);
  EXPECT_EQ(other.rig.e->refs.size(), 0u);
  w.rig.e->close();
  EXPECT_TRUE(h.state->bindings[0]->closed);
  EXPECT_FALSE(h.Focused(w.ctx()));
  EXPECT_FALSE(h.FocusWithin(w.ctx()));
  EXPECT_EQ(h.Bounds(w.ctx()), Rect{});
  const int asked = w.rig.h.count(recordingHost::opRequestFrame);
  h.Focus(w.ctx());
  EXPECT_EQ(w.rig.h.count(recordingHost::opRequestFrame), asked);
  EXPECT_FALSE(h.state->bindings[0]->requested);
  EXPECT_EQ(h.state->bindings.size(), 1u);
  // Without a Context the closed window does not count: the request waits.
  h.Focus();
  EXPECT_TRUE(h.state->pending);
  h.CancelFocus();
  EXPECT_FALSE(h.state->pending);
}

TEST(HandleRefTest, ShortcutOnAHandle) {
  Handle h;
  boundRig w(h);
  const platform::Key k = platform::KeyEnter;
  int runs = 0;
  w.after = [&](Context& ctx) {
    h.OnShortcut(ctx, platform::ModCommand, k, [&] { runs++; });
    ASSERT_FALSE(w.rig.e->actions.empty());
    EXPECT_EQ(w.rig.e->actions.back().kind, 5);  // run by the pass's actions
  };
  w.rig.frame();
  EXPECT_EQ(runs, 0);
  ASSERT_EQ(w.rig.e->regs.size(), 1u);
  EXPECT_EQ(w.rig.e->regs[0].id, w.fieldID);
  w.rig.e->delivered = {{w.fieldID, platform::ModCommand, k}};
  w.rig.frame();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(w.rig.views, 3);  // the press taken ran a second pass
}

}  // namespace
}  // namespace handles
}  // namespace ruvi::ui
