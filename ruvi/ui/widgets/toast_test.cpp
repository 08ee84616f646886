// Toasts under the fake clock: ids and replacement, the three visible ones, fades
// and wake-ups, pausing, the action button, closing, and Escape.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ruvi/ui/core/builders.hpp"
#include "ruvi/ui/widgets/controls.hpp"
#include "ruvi/ui/testing/frametest.hpp"
#include "ruvi/ui/testing/inputwindow_test.hpp"

namespace ruvi::ui {
namespace toast_test {

using namespace std::chrono_literals;

// A window whose view runs once-only requests (then forgets them).
struct toastRig : testing::frameRig {
  std::function<void(Context&)> once;
  std::vector<std::string> log;
  toastRig() {
    body = [this](context&) {
      if (once) {
        // Emptied before the call, so that a further pass or frame does not raise the same toasts
        // again. A moved-from std::function may still hold something, hence the explicit null.
        auto fn = std::move(once);
        once = nullptr;
        fn(*e->public_);
      }
    };
    frame();
  }
  void run(std::function<void(Context&)> fn) {
    once = std::move(fn);
    frame();
  }
  // The toast layer's children of the last pass (none without a layer).
  std::vector<node*> shown() {
    std::vector<node*> out;
    // Takes the overlay's first child to be the toast layer, so tests using this must put nothing
    // else in the overlay before it.
    node* o = e->c.overlay;
    if (!o || !o->first) return out;
    for (node* n = o->first->first; n; n = n->next) out.push_back(n);
    return out;
  }
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const toast& t : e->toasts) out.push_back(t.t.ID);
    return out;
  }
  // The callback writes to this rig's log, which shows both that a toast closed and in which
  // order.
  Toast closing(std::string id, std::chrono::nanoseconds timeout = {}) {
    return Toast{.ID = id, .Title = id, .Timeout = timeout, .OnClose = [this, id] { log.push_back("close " + id); }};
  }
};

TEST(Toasts, IdsCountUpAndTheSameTextReplacesInPlace) {
  toastRig r;
  std::vector<std::string> got;
  r.run([&](Context& ctx) {
    got.push_back(ctx.AddToast({.Title = "one"}));
    got.push_back(ctx.AddToast({.ID = "own"}));
    ctx.CloseToast("toast-1");
    got.push_back(ctx.AddToast({.Title = "three"}));
  });
  // The toast with its own ID used up number 2, so the next generated one is 3.
  EXPECT_EQ(got, (std::vector<std::string>{"toast-1", "own", "toast-3"}));
  got.clear();
  EXPECT_EQ(Context{}.AddToast({.Title = "x"}), "") << "outside a window";
  std::vector<std::string> said;
  r.run([&](Context& ctx) {
    // Cleared and copied inside the view, so that only what this AddToast call announces is
    // compared.
    r.e->announcements.clear();
    ctx.AddToast({.Title = "Saved", .Description = "to the book"});
    said = r.e->announcements;
  });
  EXPECT_EQ(said, (std::vector<std::string>{"Saved", "to the book"}));

  r.run([&](Context& ctx) {
    ctx.CloseToast("");
    ctx.Toast("saved");
    ctx.Toast("other");
  });
  const uint64_t key = r.e->toasts[0].key;
  // At 3 s "saved" is raised again and its clock restarts. Two seconds later it is 2 s old, while
  // "other" has reached 5 s and is gone.
  r.t += 3s;
  r.run([&](Context& ctx) { ctx.Toast("saved"); });
  EXPECT_EQ(r.ids(), (std::vector<std::string>{"saved", "other"}));
  EXPECT_EQ(r.e->toasts[0].key, key) << "the element keeps its identity";
  r.t += 2s;
  r.frame();
  EXPECT_EQ(r.ids(), (std::vector<std::string>{"saved"})) << "a fresh 4 s for the replaced one only";
}

TEST(Toasts, TheNewestThreeShowWhileOlderOnesAgeAndMayExpireUnseen) {
  toastRig r;
  r.run([&](Context& ctx) {
    ctx.AddToast(r.closing("a", 1s));
    ctx.AddToast(r.closing("b"));
    for (const char* id : {"c", "d", "e"}) ctx.AddToast(r.closing(id));
  });
  auto shown = r.shown();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0]->first->text, "c");
  EXPECT_EQ(shown[2]->first->text, "e");
  // Exactly the life of "a": an age equal to the life already counts as expired.
  r.t += 1s;
  r.frame();
  EXPECT_EQ(r.log, (std::vector<std::string>{"close a"})) << "expired without being shown";
  EXPECT_EQ(r.ids(), (std::vector<std::string>{"b", "c", "d", "e"}));
}

TEST(Toasts, FadesAndWakeUps) {
  toastRig r;
  r.run([&](Context& ctx) {
    ctx.AddToast({.ID = "t", .Title = "t"});
  });
  // The age is zero in the frame that raises the toast, so the fade-in starts fully transparent.
  EXPECT_FLOAT_EQ(r.shown()[0]->opacity, 0);
  r.t += 100ms;
  r.frame();
  EXPECT_FLOAT_EQ(r.shown()[0]->opacity, 0.5f);
  // The age is now 1.1 s, past the fade-in, with 2.9 s remaining.
  r.t += 1s;
  r.frame();
  EXPECT_FLOAT_EQ(r.shown()[0]->opacity, 1);
  EXPECT_EQ(r.h.after, r.t + 4s - 1100ms - 200ms) << "a wake-up at the start of the fade-out";
  // The age is now 3.85 s: 150 ms remain of the 200 ms fade-out, which gives 0.75.
  r.t += 2750ms;
  r.frame();
  EXPECT_FLOAT_EQ(r.shown()[0]->opacity, 0.75f);
  // Reaches 4 s exactly, and the toast is removed.
  r.t += 150ms;
  r.frame();
  EXPECT_TRUE(r.shown().empty());

  // A toast that never expires schedules nothing.
  toastRig n;
  // A negative timeout gives a life of zero, so neither the expiry nor the fade-out applies.
  n.run([&](Context& ctx) { ctx.AddToast({.ID = "p", .Title = "p", .Timeout = -1ns}); });
  n.t += 1h;
  // Reset so that a wake-up asked for by the next frame alone would show.
  n.h.after = {};
  n.frame();
  EXPECT_FLOAT_EQ(n.shown()[0]->opacity, 1);
  EXPECT_EQ(n.h.after, timePoint{});
}

// Each case sets one of the three conditions that pause the queue, directly in the engine, and
// later takes it back.
TEST(Toasts, LookingAtThemFreezesEveryClock) {
  const struct {
    const char* name;
    std::function<void(toastRig&)> look, leave;
  } cases[] = {
      {"hover",
       [](toastRig& r) {
         node* t = r.shown()[0];
         r.e->hover = {t->id, t->parent->id};
       },
       [](toastRig& r) { r.e->hover.clear(); }},
      {"focus on the button",
       [](toastRig& r) { r.e->focused = r.shown()[0]->last->id; },
       [](toastRig& r) { r.e->focused = 0; }},
      {"another window",
       [](toastRig& r) { r.e->windowFocused = false; },
       [](toastRig& r) { r.e->windowFocused = true; }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    toastRig r;
    r.run([&](Context& ctx) {
      ctx.ToastAction("t", "Undo", [] {});
      ctx.Toast("u");
    });
    // Both toasts are 100 ms old, halfway through the fade-in, when the pause begins.
    r.t += 100ms;
    k.look(r);
    r.frame();
    r.frame();
    // Full opacity in spite of that age, because fades are not applied while paused.
    EXPECT_FLOAT_EQ(r.shown()[0]->opacity, 1);
    r.t += 1h;
    r.frame();
    EXPECT_EQ(r.ids().size(), 2u) << "nothing ages while paused";
    k.leave(r);
    r.frame();
    // The age is still 100 ms after the hour, so the fade-in goes on at 100 / 200.
    EXPECT_FLOAT_EQ(r.shown()[1]->opacity, 0.5f) << "the countdown resumes where it stopped";
    // Brings both ages to 4 s: "u" ends there, while "t" was raised with an action and lives for 8
    // s.
    r.t += 3900ms;
    r.frame();
    EXPECT_EQ(r.ids(), (std::vector<std::string>{"t"}));
  }
}

TEST(Toasts, TheActionButtonRunsItsActionThenClosesWithinTheFrame) {
  toastRig r;
  r.run([&](Context& ctx) {
    ctx.ToastAction("Deleted", "Undo", [&] { r.log.push_back("undo"); });
  });
  EXPECT_EQ(r.e->toasts[0].t.life(), 8s);
  // ToastAction takes no close callback, so one is put into the queued toast to log the order.
  r.e->toasts[0].t.OnClose = [&] { r.log.push_back("close"); };
  node* b = r.shown()[0]->last;
  EXPECT_EQ(b->first->text, "Undo");
  // Stands in for a click: the button finds it in its state at the next build.
  r.e->states.at(b->id)->clicks = 1;
  r.frame();
  EXPECT_EQ(r.log, (std::vector<std::string>{"undo", "close"}));
  // The button is built after the toast list was copied for rendering, so this holds only if the
  // frame ends with a pass that no longer sees the toast.
  EXPECT_TRUE(r.shown().empty()) << "gone in the same frame";
}

TEST(Toasts, ClosingAllAndEscape) {
  toastRig r;
  r.run([&](Context& ctx) {
    for (const char* id : {"a", "b", "c"}) ctx.AddToast(r.closing(id));
  });
  // An empty id closes the whole queue, and the callbacks run in the order the toasts were raised.
  r.run([&](Context& ctx) { ctx.CloseToast(""); });
  EXPECT_EQ(r.log, (std::vector<std::string>{"close a", "close b", "close c"}));
  EXPECT_TRUE(r.ids().empty());

  r.log.clear();
  r.run([&](Context& ctx) {
    ctx.AddToast(r.closing("x"));
    ctx.AddToast(r.closing("y"));
  });
  // Focus is on the first toast itself, so Escape must close that one and leave "y" queued.
  r.e->focused = r.shown()[0]->id;
  r.e->event(testing::keySurfaceEvent(platform::SurfaceEventKind::KeyPress, platform::KeyEscape));
  r.frame();
  EXPECT_EQ(r.log, (std::vector<std::string>{"close x"}));
  EXPECT_EQ(r.ids(), (std::vector<std::string>{"y"}));
}

}  // namespace toast_test
}  // namespace ruvi::ui
