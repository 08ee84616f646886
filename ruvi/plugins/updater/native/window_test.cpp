/*
 * Drives the window's content against a fake session and checks the answers it sends, the sizes it
 * asks for and how it lays out its elements. The fixture draws a view in an input window and runs
 * frames by hand; a derived fixture finds elements by their text and clicks them. A new view is
 * set on the session, then settled, before the test looks at the outcome. One test goes through
 * native::open with a real window to cover the redraw worker.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <thread>
#include <tuple>

#include "ruvi/plugins/updater/native/fakesession_test.hpp"
#include "ruvi/plugins/updater/native/native.hpp"
#include "ruvi/ui/testing/inputwindow_test.hpp"
#include "base/png.hpp"

namespace ruvi::updater::native {
namespace {

namespace F = frontend;
using testing::answer;
using testing::fakeSession;

// Flags come in the order default, cancel, aside, disabled, so the last bare true in a call with
// four flags means disabled.
F::Button button(const char* action, const char* label, bool def = false, bool cancel = false, bool aside = false,
                 bool disabled = false) {
  return F::Button{
      .Action = action, .Label = label, .Default = def, .Cancel = cancel, .Aside = aside, .Disabled = disabled};
}

class NativeWindow : public ui::testing::InputWindow {
 protected:
  std::shared_ptr<fakeSession> s = std::make_shared<fakeSession>();
  std::shared_ptr<window> win;

  void show(F::View v) {
    s->set(std::move(v));
    win = newWindow(s);
    // This is the input window's own open, not native::open: no redraw worker runs, so a view set
    // later is drawn only by the frames a test asks for.
    open([w = win](ui::Context& ctx) { w->view(ctx); }, 480, 200);
    settle();
  }
  // Frames enough for a new view to be laid out and measured.
  void settle() {
    // fit needs one frame to store the new layout key and another to measure.
    for (int i = 0; i < 3; i++) frame();
  }
  void TearDown() override {
    // The window is closed on the main thread, before the base class tears down. A test that
    // failed before opening one leaves w null.
    ruvi::onMain([&] {
      if (w) w->Close();
    });
    InputWindow::TearDown();
  }
};

TEST_F(NativeWindow, EscapeAnswersOncePerPrompt) {
  F::View v{.Prompt = 3, .Title = "Checking", .Checkbox = true, .Checked = true};
  v.Buttons = {button("later", "Later", false, true), button("install", "Install", true),
               button("cancel", "Cancel", false, true)};
  show(v);
  // Two buttons cancel; "later" comes first and answers. The second Escape finds prompt 3 answered
  // already.
  key(platform::KeyEscape);
  frame();
  key(platform::KeyEscape);
  frame();
  EXPECT_EQ(s->takeAnswers(), (std::vector<answer>{{3, "later", true}}))
      << "the first cancel button answers, with the box as shown, and only once";

  // The new number reopens answering and also makes the window take the box's new value, false.
  v.Prompt = 4;
  v.Checked = false;
  s->set(v);
  settle();
  key(platform::KeyEnter);
  frame();
  EXPECT_EQ(s->takeAnswers(), (std::vector<answer>{{4, "install", false}})) << "a new prompt is answered again";
}

TEST_F(NativeWindow, DisabledDefaultSendsNothing) {
  F::View v{.Prompt = 1, .Title = "Installing"};
  v.Buttons = {button("ok", "OK", true, false, false, true)};
  show(v);
  // Enter is bound to the disabled button too; respond is what drops it.
  key(platform::KeyEnter);
  frame();
  EXPECT_TRUE(s->takeAnswers().empty());
}

TEST_F(NativeWindow, FitWidthFromTheButtonGroups) {
  // Short labels: each button takes its minimum width of 84.
  F::View v{.Prompt = 1, .Title = "Up to date"};
  v.Buttons = {button("ok", "OK", true)};
  show(v);
  // Fit is called from a detached thread, so the requests are fetched with fitsAtLeast, not read
  // straight after the frames.
  auto fits = s->fitsAtLeast(1);
  ASSERT_EQ(fits.size(), 1u);
  EXPECT_EQ(fits[0].first, 40 + 84);

  v.Prompt = 2;
  v.Buttons = {button("skip", "Skip", false, false, true), button("ok", "OK", true)};
  s->set(v);
  settle();
  fits = s->fitsAtLeast(2);
  ASSERT_EQ(fits.size(), 2u);
  // Padding of 40 and 40 more between the groups, with two buttons of 84: 248. The height stays,
  // as both groups share one row.
  EXPECT_EQ(fits[1].first, 80 + 84 + 84);
  EXPECT_EQ(fits[1].second, fits[0].second);
}

TEST_F(NativeWindow, MovingProgressKeepsTheSize) {
  F::View v{.Prompt = 1, .Title = "Downloading", .Bar = true, .Progress = 0.25};
  v.Buttons = {button("cancel", "Cancel", false, true)};
  show(v);
  ASSERT_EQ(s->fitsAtLeast(1).size(), 1u);
  // The view writes these fields while drawing, so they are read on the main thread.
  const layout key = ruvi::onMainValue([&] { return win->built; });
  const auto asked = ruvi::onMainValue([&] { return win->fitted; });
  for (double p : {0.5, 0.75, -1.0}) {
    v.Progress = p;
    s->set(v);
    settle();
    EXPECT_EQ(ruvi::onMainValue([&] { return win->built; }), key) << p;
    // fitted is set before the detached thread calls Fit, so it shows a new request even when that
    // call is late.
    EXPECT_EQ(ruvi::onMainValue([&] { return win->fitted; }), asked) << "no new request at " << p;
  }
}

// The window bounds of the first element whose text is label.
ui::Rect boundsOfText(NativeWindow& t, ui::engine& e, const std::string& label) {
  // Searches depth first, so a parent is matched before its children; the root itself is not
  // compared. It is a std::function because the lambda calls itself.
  std::function<ui::node*(ui::node*)> find = [&](ui::node* n) -> ui::node* {
    for (ui::node* k = n->first; k; k = k->next) {
      if (k->text == label) return k;
      if (ui::node* f = find(k)) return f;
    }
    return nullptr;
  };
  (void)t;
  ui::node* n = find(e.c.root);
  // No match gives an empty rectangle, which clickOn catches by its width of 0.
  return n ? n->Bounds() : ui::Rect{};
}

class NativeWindowClicks : public NativeWindow {
 protected:
  ui::Rect at(const std::string& label) {
    return onEngine([&](ui::engine& e) { return boundsOfText(*this, e, label); });
  }
  // Clicks the middle of the element, then draws a frame so that the next step sees the result. A
  // failed ASSERT leaves only this helper; the test goes on.
  void clickOn(const std::string& label) {
    const ui::Rect r = at(label);
    ASSERT_GT(r.W, 0) << label;
    click(r.X + r.W / 2, r.Y + r.H / 2);
    frame();
  }
};

TEST_F(NativeWindowClicks, TickThenInstallAndNothingAfter) {
  F::View v{.Prompt = 7, .Title = "Available", .Checkbox = true};
  v.Buttons = {button("skip", "Skip", false, false, true), button("dead", "Dead", false, false, false, true),
               button("install", "Install", true)};
  show(v);
  // The dead button must not use up the prompt either, or the install click below would send
  // nothing.
  clickOn("Dead");
  EXPECT_TRUE(s->takeAnswers().empty()) << "a disabled button sends nothing";
  clickOn("Download automatically");
  clickOn("Install");
  EXPECT_EQ(s->takeAnswers(), (std::vector<answer>{{7, "install", true}}));
  // Skip was enabled when shown; answering prompt 7 turned off every button of that view.
  clickOn("Skip");
  EXPECT_TRUE(s->takeAnswers().empty()) << "the prompt was answered already";
}

TEST_F(NativeWindowClicks, RightToLeftMirrorsTheRows) {
  // Set before show, because newWindow hands the texts to the window when it is made.
  s->texts.RTL = true;
  F::View v{.Prompt = 1, .Title = "Available", .Checkbox = true};
  v.Buttons = {button("skip", "Skip", false, false, true), button("later", "Later"),
               button("install", "Install", true)};
  show(v);
  const ui::Rect skip = at("Skip"), later = at("Later"), install = at("Install"), box = at("Download automatically");
  EXPECT_GT(skip.X, later.X) << "the aside group stands on the right";
  EXPECT_GT(later.X, install.X) << "the buttons of a group in reverse order";
  // In the 480 wide window the group starts after the padding of 20, and a button of 84 ends at
  // 104. At the other side the content ends at 460.
  EXPECT_LT(install.X + install.W, 150) << "the main group at the left";
  EXPECT_GT(box.X + box.W, 400) << "the checkbox row at the right";
}

TEST_F(NativeWindow, IconAndReleaseHeights) {
  // Opaque white pixels, four bytes each; with full alpha, premultiplied and plain values are the
  // same.
  std::vector<std::uint8_t> px(16 * 16 * 4, 255);
  auto png = base::EncodePremultipliedPNG(px.data(), 16, 16, 16 * 4);
  ASSERT_TRUE(png.has_value());
  s->icon = *png;
  F::View v{.Prompt = 1, .Title = "Up to date"};
  v.Buttons = {button("ok", "OK", true)};
  show(v);
  ASSERT_NE(win->icon, nullptr);
  auto fits = s->fitsAtLeast(1);
  ASSERT_EQ(fits.size(), 1u);
  EXPECT_EQ(fits[0].second, 18 + 64 + 12 + 24 + 20) << "the icon is taller than the title";

  // A release view: the top row stretches, so the body takes the whole height left.
  v = F::View{.Prompt = 2, .Release = true, .Title = "Available"};
  v.Notes.push_back(markdown::Block{.Inlines = {markdown::Inline{.Text = "Fixes."}}});
  v.Buttons = {button("ok", "OK", true)};
  s->set(v);
  settle();
  fits = s->fitsAtLeast(2);
  ASSERT_EQ(fits.size(), 2u);
  // The stretched body absorbs the spare height, so the sum returns the window's own. At 200, the
  // body gets 200 - 18 - 12 - 24 - 20 = 126.
  const float contentHeight = onEngine([](ui::engine& e) { return e.c.h; });
  EXPECT_EQ(fits[1].second, static_cast<int>(std::ceil(contentHeight)))
      << "the window's content height, as the panel fills it";
}

TEST_F(NativeWindowClicks, ErrorDetail) {
  const std::string detail = "ruvi: checking for updates: the connection was refused";
  F::View v{.Prompt = 1, .Title = "Error", .Message = "Try again later.", .Detail = detail};
  v.Buttons = {button("ok", "OK", true)};
  show(v);
  const auto got = onEngine([&](ui::engine& e) {
    std::function<ui::node*(ui::node*)> find = [&](ui::node* n) -> ui::node* {
      for (ui::node* k = n->first; k; k = k->next) {
        if (k->text == detail) return k;
        if (ui::node* f = find(k)) return f;
      }
      return nullptr;
    };
    ui::node* n = find(e.c.root);
    // The values are copied out on the engine's side, so no node pointer leaves the callback.
    return n ? std::make_tuple(true, n->ts.size, n->maxLines, (n->flags & ui::flagSelectable) != 0, n->description,
                               n->ts.color)
             : std::make_tuple(false, 0.f, int64_t{0}, false, std::string(), ui::Color());
  });
  ASSERT_TRUE(std::get<0>(got));
  EXPECT_FLOAT_EQ(std::get<1>(got), 11) << "the small size at the default 13";
  EXPECT_EQ(std::get<2>(got), 2);
  EXPECT_TRUE(std::get<3>(got)) << "selectable";
  EXPECT_EQ(std::get<4>(got), detail) << "the whole detail as its tooltip";
  // This is the light theme's muted colour; the dark one differs.
  EXPECT_EQ(std::get<5>(got), ui::Hex("#6e6e73")) << "the muted text colour";
}

TEST(NativeOpen, ShowsAndRedrawsUntilDone) {
  auto real = std::make_shared<fakeSession>();
  real->realWindows = true;
  F::View v{.Prompt = 1, .Title = "Checking", .Bar = true, .Progress = -1};
  v.Buttons = {button("cancel", "Cancel", false, true)};
  real->set(v);
  native::open(real);
  ASSERT_NE(real->made, nullptr);
  EXPECT_TRUE(ruvi::onMainValue([&] { return real->made->IsVisible(); }));
  ASSERT_EQ(real->fitsAtLeast(1).size(), 1u) << "the first frame measured the content";
  // A view with another button group is drawn without anyone asking the window:
  // the redraw worker follows the change.
  v.Prompt = 2;
  // The aside button widens the content from 124 to 248, so a second size request proves that the
  // new view was drawn.
  v.Buttons = {button("skip", "Skip", false, false, true), button("ok", "OK", true)};
  real->set(v);
  const auto fits = real->fitsAtLeast(2);
  ASSERT_EQ(fits.size(), 2u);
  EXPECT_EQ(fits[1].first, 80 + 84 + 84);
  // Ends the redraw worker's loop, and with it the worker's hold on the window and the session.
  real->done->Fire();
  ruvi::onMain([&] { real->made->Close(); });
}

TEST(NativeWindowState, NewMakesTheUpdaterPlugin) {
  const ruvi::Plugin p = New({.Language = "zh-Hans"});
  EXPECT_EQ(p.Name, "updater");
  EXPECT_EQ(Plugin.Name, "updater");
}

TEST(NativeWindowState, IconThatDoesNotDecode) {
  auto s = std::make_shared<fakeSession>();
  s->icon = {1, 2, 3, 4};
  EXPECT_EQ(newWindow(s)->icon, nullptr);
  auto w = newWindow(s);
  // -1 stands for no prompt yet, so the first view with another number loads its box value and can
  // be answered.
  EXPECT_EQ(w->prompt, -1);
  EXPECT_EQ(w->answered, -1);
  EXPECT_EQ(w->texts.ReleaseNotes, "Notes:");
}

}  // namespace
}  // namespace ruvi::updater::native
