/*
 * Drives Context operations through frames run by hand on a host that records what it is asked.
 * Code placed in rig.body runs inside rig.frame(), where the build context exists; calls made
 * between frames find none. A frame can take several passes and the body runs in each, so bodies
 * with one-time work or counts look at rig.e->pass. State that must outlive a pass sits in locals
 * the body captures by reference.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "ruvi/ui/testing/frametest.hpp"

namespace ruvi::ui {
namespace contextops {
namespace {

using testing::frameRig;
using testing::recordingHost;

const platform::Modifiers cmd = platform::ModCommand;
// The pair only has to match between the press put into delivered and the Shortcut call that asks
// for it.
const platform::Key keyS = platform::KeyEnter;

// The host gets non-zero values first, so an operation that reached it without a build context
// would show up as a wrong answer. One frame has already run, which means the zero answers come
// from being between frames and not from an engine that never built anything.
TEST(ContextOpsTest, ZeroAnswersOutsideAFrame) {
  frameRig rig;
  rig.h.lang = "de-CH";
  rig.h.clipboard = "on the clipboard";
  rig.h.vibrant = true;
  rig.frame();
  const Context& ctx = *rig.e->public_;
  // Drops the counts of the frame above; the loop over calls further down then sees only what the
  // operations below caused.
  rig.h.calls = {};
  bool called = false;
  EXPECT_EQ(ctx.Theme(), nullptr);
  EXPECT_EQ(ctx.Size(), (std::pair{0.0f, 0.0f}));
  EXPECT_EQ(ctx.Locale(), "");
  EXPECT_EQ(ctx.Now(), timePoint{});
  EXPECT_EQ(ctx.Modifiers(), 0);
  EXPECT_EQ(ctx.TitleBar(), TitleBar{});
  EXPECT_FALSE(ctx.Vibrancy());
  EXPECT_FALSE(ctx.Root().Valid());
  EXPECT_EQ(ctx.Router(), nullptr);
  EXPECT_EQ(ctx.Preferences(), Preferences{});
  EXPECT_EQ(ctx.Region().Locale, "");
  EXPECT_EQ(ctx.ReadClipboard(), "");
  ctx.WriteClipboard("lost");
  ctx.OpenURL("https://example.com/");
  ctx.OpenURLThen("https://example.com/", [&](std::optional<base::Error>) { called = true; });
  ctx.After(std::chrono::seconds(1));
  ctx.Announce("hello");
  ctx.AnimationFrame();
  ctx.DisableAnimations();
  // With a matching press waiting, the false answer can only come from the missing build context.
  rig.e->delivered = {{0, cmd, keyS}};
  EXPECT_FALSE(ctx.Shortcut(cmd, keyS));
  EXPECT_TRUE(rig.e->nextRegs.empty());
  EXPECT_FALSE(called);
  EXPECT_EQ(rig.h.clipboard, "on the clipboard");
  for (int n : rig.h.calls) EXPECT_EQ(n, 0);
  EXPECT_TRUE(rig.e->announcements.empty());
  EXPECT_FALSE(rig.e->animating);
  EXPECT_EQ(rig.e->instantFrame, 0u);
  EXPECT_EQ(rig.e->wakeAt, timePoint{});
}

TEST(ContextOpsTest, AnswersInsideAFrame) {
  frameRig rig;
  rig.h.lang = "fr-FR";
  rig.h.clipboard = "copied";
  rig.h.bar = {28, 70, 0};
  rig.h.vibrant = true;
  rig.h.regionValue.Locale = "fr_FR";
  rig.e->mods = platform::ModShift;
  const Context& ctx = *rig.e->public_;
  // The expectations sit in the body because the same calls answer zero once frame() returns.
  rig.body = [&](context& c) {
    EXPECT_EQ(ctx.Size(), (std::pair{200.0f, 100.0f}));
    EXPECT_EQ(ctx.Theme(), c.theme);
    EXPECT_EQ(ctx.Locale(), "fr-FR");
    EXPECT_EQ(ctx.Now(), rig.t);
    EXPECT_EQ(ctx.Modifiers(), platform::ModShift);
    EXPECT_EQ(ctx.TitleBar(), (TitleBar{28, 70, 0}));
    EXPECT_TRUE(ctx.Vibrancy());
    EXPECT_EQ(ctx.Region().Locale, "fr_FR");
    EXPECT_EQ(ctx.Root().node(), c.root);
    EXPECT_EQ(ctx.ReadClipboard(), "copied");
    ctx.WriteClipboard("new");
    ctx.DisableAnimations();
    ctx.AnimationFrame();
  };
  rig.frame();
  EXPECT_EQ(rig.h.clipboard, "new");
  EXPECT_EQ(rig.e->instantFrame, rig.e->frame);
  // AnimationFrame asks for the frame after this one.
  EXPECT_EQ(rig.h.count(recordingHost::opRequestFrame), 1);
}

// Each row builds the same tree and asks for the shortcut from one place in it. The first frame
// only builds, since Shortcut compares against the engine's modal, which is known after a frame
// has committed it; the second frame delivers the press and asks.
TEST(ContextOpsTest, ShortcutLiveOnlyInsideAnOpenModal) {
  struct row {
    const char* name;
    bool modal;
    int where;  // 0 root, 1 outside the modal, 2 inside it, 3 attached to its element
    bool inert;
    bool want;
    // Registrations expected from one Shortcut call; a refused call leaves none.
    size_t regs;
  };
  const row rows[] = {
      {"no modal", false, 0, false, true, 1},
      {"outside the modal", true, 1, false, false, 0},
      {"inside the modal", true, 2, false, true, 1},
      {"attached to an element of the modal", true, 3, false, true, 1},
      {"kept hidden page", false, 0, true, false, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    frameRig rig;
    Context& ctx = *rig.e->public_;
    int taken = 0;
    size_t regs = 0;
    bool ask = false;
    rig.body = [&](context& c) {
      node* outside = frameRig::box(c);
      node* inside = nullptr;
      node* m = frameRig::box(c, 60, 60);
      if (r.modal) m->Modal();
      m->Children([&] { inside = frameRig::box(c); });
      c.parent = c.overlayRoot();
      node* pop = frameRig::box(c);
      // The element hangs under the overlay root, so its parents alone never meet the modal. The
      // walk takes popover before parent and goes from pop to inside to m, which makes it count as
      // modal content.
      pop->popover = inside;
      c.parent = c.root;
      if (!ask) return;
      node* at[] = {c.root, outside, inside, pop};
      c.inert = r.inert;
      // children() makes the chosen element c.parent, the node from which Shortcut starts its walk
      // towards the modal.
      c.children(at[r.where], [&] {
        // Asked twice: a press is taken once.
        taken += ctx.Shortcut(cmd, keyS);
        taken += ctx.Shortcut(cmd, keyS);
      });
      c.inert = false;
      // Read in the first pass only, so a further pass caused by the taken press cannot change the
      // number.
      if (rig.e->pass == 0) regs = rig.e->nextRegs.size();
    };
    rig.frame();  // commits the modal
    ask = true;
    rig.e->delivered = {{0, cmd, keyS}};
    rig.frame();
    EXPECT_EQ(taken, r.want ? 1 : 0);
    // Both calls register even though only one takes the press, hence 2 for a live row and 0 for a
    // dead one.
    EXPECT_EQ(regs, 2 * r.regs);
    // A press taken lets the view run another pass; the next frame has none.
    EXPECT_EQ(rig.views, r.want ? 3 : 2);
    // Without a new delivery taken must stay as it was: a press does not carry over into the next
    // frame.
    rig.frame();
    EXPECT_EQ(taken, r.want ? 1 : 0);
  }
}

TEST(ContextOpsTest, AnnounceQueuesMessagesOfShownContent) {
  frameRig rig;
  const Context& ctx = *rig.e->public_;
  std::vector<std::string> queued;
  rig.body = [&](context& c) {
    ctx.Announce("");
    ctx.Announce("Saved");
    c.inert = true;
    ctx.Announce("from a hidden page");
    c.inert = false;
    // Copied while the pass runs, because the queue is empty again when frame() returns.
    queued = rig.e->announcements;
  };
  rig.frame();
  EXPECT_EQ(queued, std::vector<std::string>{"Saved"});
  // Handed to the accessibility export (when on) at the frame's end, then dropped.
  EXPECT_TRUE(rig.e->announcements.empty());
}

TEST(ContextOpsTest, SetThemeForTheRestOfThePass) {
  frameRig rig;
  // Outlives the frame, as SetTheme stores the pointer and not a copy.
  Theme custom = *DarkTheme();
  custom.Background = Hex("#102030");
  custom.Text = Hex("#f0e0d0");
  custom.FontSize = 17;
  custom.Font = "Serif Test";
  const Context& ctx = *rig.e->public_;
  node* root = nullptr;
  Color before, afterBg;
  rig.body = [&](context& c) {
    root = c.root;
    if (rig.e->pass == 0) {
      before = c.root->bg;
      ctx.SetTheme(&custom);
      EXPECT_EQ(ctx.Theme(), &custom);
      EXPECT_EQ(c.root->bg, custom.Background);
      EXPECT_EQ(c.root->ts.color, custom.Text);
      EXPECT_EQ(c.root->ts.size, 17);
      EXPECT_EQ(c.root->tsNames.family, "Serif Test");
      EXPECT_NE(c.root->ts.set & (tsFamily | tsSize | tsColor), 0u);
      // Makes the frame run the body again, where the else branch sees that neither the theme nor
      // the root's background carried over from pass 0.
      rig.e->consumed = true;  // a second pass
    } else {
      EXPECT_NE(ctx.Theme(), &custom);
      afterBg = c.root->bg;
    }
  };
  rig.frame();
  EXPECT_EQ(rig.views, 2);
  EXPECT_EQ(afterBg, before);
  EXPECT_NE(afterBg, custom.Background);
  rig.body = [&](context&) { ctx.SetTheme(nullptr); };
  // The null check comes before the build context is looked up and ends the process, so the frame
  // runs in the child process of the death test.
  EXPECT_DEATH(rig.frame(), "ui: SetTheme needs a theme");
}

TEST(ContextOpsTest, AfterAsksForAWakeUpFromTheFrameTime) {
  frameRig rig;
  const Context& ctx = *rig.e->public_;
  // After adds to the pass time and not to a running clock, so the expected wake-up is exact.
  rig.body = [&](context&) {
    ctx.After(std::chrono::milliseconds(900));
    ctx.After(std::chrono::milliseconds(250));  // the earliest wins
  };
  rig.frame();
  EXPECT_EQ(rig.h.after, rig.t + std::chrono::milliseconds(250));
}

TEST(ContextOpsTest, OpenURLThenReportsAndAsksForAFrame) {
  frameRig rig;
  const Context& ctx = *rig.e->public_;
  // The outer optional tells whether the callback ran, the inner one carries its outcome, where
  // empty means success.
  std::optional<std::optional<base::Error>> got;
  int frameAsks = 0;
  rig.body = [&](context&) {
    // Opens the address once even if the frame takes more passes.
    if (rig.e->pass > 0) return;
    ctx.OpenURLThen("https://example.com/a", [&](std::optional<base::Error> err) { got = std::move(err); });
  };
  rig.frame();
  EXPECT_EQ(rig.h.opened, "https://example.com/a");
  ASSERT_TRUE(rig.h.openedDone);
  EXPECT_FALSE(got.has_value());
  frameAsks = rig.h.count(recordingHost::opRequestFrame);
  // The test plays the host's answer here, outside any frame; done runs first and the frame
  // request follows.
  rig.h.openedDone(base::Error("no handler"));
  ASSERT_TRUE(got.has_value());
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ((*got)->Message(), "no handler");
  EXPECT_EQ(rig.h.count(recordingHost::opRequestFrame), frameAsks + 1);

  // Arriving after the window closed: reported, but no frame is asked for.
  rig.body = [&](context&) { ctx.OpenURLThen("https://example.com/b", [&](std::optional<base::Error>) {}); };
  rig.frame();
  // A copy of the callback, kept so that it can be called after close().
  auto late = rig.h.openedDone;
  rig.e->close();
  frameAsks = rig.h.count(recordingHost::opRequestFrame);
  late(std::nullopt);
  EXPECT_EQ(rig.h.count(recordingHost::opRequestFrame), frameAsks);
}

}  // namespace
}  // namespace contextops
}  // namespace ruvi::ui
