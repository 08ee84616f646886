/*
 * Drives Shell, Screen and Theme against the test backend that Be() returns, then compares their
 * results with what that backend was given or has logged. Backend state is touched inside onMain,
 * and the backend outlives a single test, so the call logs are cleared before they are checked.
 * The last test needs a process in which the application has not run, so it starts a child by the
 * scenario name registered at the end.
 */
#include "ruvi/shell.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ruvi/app.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/runtime_test.hpp"

namespace ruvi {
namespace {

using testing::Be;

TEST(ShellTest, ForwardsToTheBackendShell) {
  // The backend's log holds what earlier tests of the process opened.
  onMain([] { Be()->shell().ClearCalls(); });
  EXPECT_TRUE(Shell.OpenExternal("https://example.org/a?b"));
  EXPECT_TRUE(Shell.OpenPath("/tmp"));
  Shell.ShowItemInFolder("/tmp/x");
  base::Error refused("refused");
  onMain([&] { Be()->shell().SetError("OpenPath", refused); });
  auto st = Shell.OpenPath("/nope");
  // Cleared before the ASSERT below, which leaves the test on failure and would keep OpenPath
  // refusing for later tests.
  onMain([] { Be()->shell().ClearError("OpenPath"); });
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().SameAs(refused));
  std::vector<std::string> calls;
  // The lambda fills a local by reference and the next line reads it, so this relies on onMain
  // returning only once the lambda has run.
  onMain([&] { calls = Be()->shell().Calls(); });
  // The refused call is expected too: the backend logs a call even when it answers with an error.
  EXPECT_EQ(calls, (std::vector<std::string>{"OpenExternal https://example.org/a?b", "OpenPath /tmp",
                                             "ShowItemInFolder /tmp/x", "OpenPath /nope"}));
}

TEST(ScreenTest, DisplayNearestPoint) {
  std::vector<platform::Display> saved;
  auto use = [&](std::vector<platform::Display> ds) { onMain([&] { Be()->screen().displays = ds; }); };
  onMain([&] { saved = Be()->screen().displays; });
  use({{.ID = 1, .Bounds = {0, 0, 100, 100}}, {.ID = 2, .Label = "right", .Bounds = {100, 0, 100, 100}, .ScaleFactor = 2}});
  auto ds = Screen.Displays();
  ASSERT_EQ(ds.size(), 2u);
  EXPECT_EQ(ds[1], (Display{.ID = 2, .Label = "right", .Bounds = {100, 0, 100, 100}, .ScaleFactor = 2}));
  EXPECT_EQ(Screen.DisplayNearestPoint({150, 50}).ID, 2);
  EXPECT_EQ(Screen.DisplayNearestPoint({100, 50}).ID, 1);  // the shared edge: first in list order
  // Outside both: 4900 to the left display's right edge at x = 100, 4800 to the other's at x =
  // 200, with the same 30 vertically.
  EXPECT_EQ(Screen.DisplayNearestPoint({5000, -30}).ID, 2);
  // Nearest by distance to the rectangle, not to its centre.
  use({{.ID = 1, .Bounds = {0, 0, 2000, 100}}, {.ID = 2, .Bounds = {1500, 150, 100, 100}}});
  // Display 1 is 100 away on each axis, about 141; display 2 is 500 away in x. By centres display
  // 2 would win, about 550 against 1110.
  EXPECT_EQ(Screen.DisplayNearestPoint({2100, 200}).ID, 1);
  use({});
  EXPECT_EQ(Screen.DisplayNearestPoint({0, 0}), Display{});
  use(saved);
}

TEST(ThemeTest, PreferencesJSON) {
  ThemePreferences p{.Accent = {10, 132, 255, 255}, .TextScale = 1};
  EXPECT_EQ(*p.MarshalJSON(),
            R"({"accent":"#0a84ff","reduceMotion":false,"reduceTransparency":false,"highContrast":false,"textScale":1})");
  // Full alpha is left out of the hex form, any other is appended as two digits (128 gives 80, 1
  // gives 01), and the all-zero colour becomes null.
  const std::pair<platform::Color, const char*> accents[] = {
      {{0, 0, 0, 0}, "null"}, {{255, 0, 0, 255}, "\"#ff0000\""}, {{255, 0, 0, 128}, "\"#ff000080\""}, {{1, 2, 3, 1}, "\"#01020301\""}};
  for (const auto& [c, want] : accents) {
    ThemePreferences q{.Accent = c, .ReduceMotion = true, .HighContrast = true, .TextScale = 1.25};
    EXPECT_EQ(*q.MarshalJSON(), fmt::format(R"({{"accent":{},"reduceMotion":true,"reduceTransparency":false,)"
                                            R"("highContrast":true,"textScale":1.25}})",
                                            want));
  }

  // Starts with values set, so the reads below show that a member missing from the text returns to
  // its default instead of keeping the old value.
  ThemePreferences r{.Accent = {1, 2, 3, 4}, .ReduceMotion = true, .TextScale = 3};
  ASSERT_TRUE(r.UnmarshalJSON(R"({"textScale":1.5,"other":[1]})"));
  EXPECT_EQ(r, (ThemePreferences{.TextScale = 1.5}));
  ASSERT_TRUE(r.UnmarshalJSON(R"({"accent":"#ffffff"})"));
  EXPECT_EQ(r, (ThemePreferences{.Accent = {255, 255, 255, 255}}));
  // Alpha 0.5 of 255 is 127.5, stored as 128. The x delimiter is needed because the text itself
  // contains a parenthesis followed by a quote.
  ASSERT_TRUE(r.UnmarshalJSON(R"x({"accent":"rgba(0, 0, 255, 0.5)","highContrast":true,"TextScale":2})x"));
  EXPECT_EQ(r, (ThemePreferences{.Accent = {0, 0, 255, 128}, .HighContrast = true}));  // names match exactly

  // A bad colour reports an error yet the other members are still stored and the accent is left
  // empty, unlike the two failures further down.
  auto bad = r.UnmarshalJSON(R"({"accent":"nope","reduceMotion":true,"textScale":2})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), R"(ruvi: invalid color "nope")");
  EXPECT_EQ(r, (ThemePreferences{.ReduceMotion = true, .TextScale = 2}));
  EXPECT_FALSE(r.UnmarshalJSON("{"));
  EXPECT_FALSE(r.UnmarshalJSON(R"({"reduceMotion":1})"));
  EXPECT_EQ(r, (ThemePreferences{.ReduceMotion = true, .TextScale = 2}));  // unchanged by a failed read
}

TEST(ThemeTest, TheCacheLastsUntilAThemeChange) {
  std::atomic<int> changes{0};
  auto remove = Theme.onChange.add([&] { ++changes; });
  platform::Preferences first{.Accent = {1, 2, 3, 255}, .TextScale = 0};
  onMain([&] {
    Be()->theme().SetPreferences(first);  // reported on a later turn
  });
  // Waits for the report, which is what makes the cache reread; after 2000 sleeps it gives up, so
  // a lost report fails the test instead of hanging it.
  for (int i = 0; i < 2000 && changes < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ThemePreferences a, b, c;
  // Both reads and the silent write share one main-loop task, so no report can come between them.
  onMain([&] {
    a = Theme.preferences();
    Be()->theme().preferences.HighContrast = true;  // not reported: the cache holds
    b = Theme.preferences();
    Be()->theme().SetPreferences({.ReduceMotion = true, .TextScale = 1.5});
  });
  for (int i = 0; i < 2000 && changes < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  onMain([&] { c = Theme.preferences(); });
  // The callback refers to the local counter, so it must be gone before the test returns.
  remove();
  EXPECT_EQ(a, (ThemePreferences{.Accent = {1, 2, 3, 255}, .TextScale = 1}));  // 0 reads as 1
  EXPECT_EQ(b, a);
  EXPECT_EQ(c, (ThemePreferences{.ReduceMotion = true, .TextScale = 1.5}));
  EXPECT_EQ(changes, 2);
}

TEST(ThemeTest, ApplyPushesAChosenSource) {
  onMain([] {
    Be()->theme().ClearCalls();
    Theme.apply();  // none chosen
    {
      // Each lock ends with its block, so apply() runs without this thread holding the mutex.
      std::lock_guard lock(Theme.mu);
      Theme.source = "dark";
    }
    Theme.apply();
    {
      std::lock_guard lock(Theme.mu);
      Theme.source.clear();
    }
  });
  std::vector<std::string> calls;
  onMain([&] {
    // Copied before the reset below, so that call cannot show up in the list.
    calls = Be()->theme().Calls();
    Be()->theme().SetSource("system");
  });
  EXPECT_EQ(calls, (std::vector<std::string>{"SetSource dark"}));
}

TEST(ShellTest, MainThreadCallsBeforeRunStop) {
  EXPECT_TRUE(testing::ChildStops("shell-before-run",
                                   "ruvi: Screen.DisplayNearestPoint called before App.Run; call it once the "
                                   "application is ready (App.WhenReady)"));
}

int childBeforeRun() {
  return testing::RunBeforeApp([] { (void)Screen.DisplayNearestPoint({}); });
}

// Registered during static initialisation, before main runs; the name must match the one given to
// ChildStops.
const testing::ChildScenario beforeRun("shell-before-run", childBeforeRun);

}  // namespace
}  // namespace ruvi
