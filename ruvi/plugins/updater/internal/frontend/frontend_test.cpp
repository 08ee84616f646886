/*
 * Checks the window size, the JSON form of a View, Signal with WaitChange, and how Show brings up
 * a window. The signal tests use real threads and block for as long as no signal fires, so a lost
 * wake-up shows as a hang rather than a failed expectation. The window test reads what the native
 * window recorded, and main runs the whole suite through runTestsInApp.
 */
#include "ruvi/plugins/updater/internal/frontend/frontend.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "ruvi/plugins/updater/internal/frontend/apprun_test.hpp"

namespace ruvi::updater::frontend {
namespace {

using namespace std::chrono_literals;

TEST(FrontendSize, NotesTakeTheLargeWindow) {
  EXPECT_EQ(Size(true), (std::pair{620, 440}));
  EXPECT_EQ(Size(false), (std::pair{480, 148}));
}

TEST(FrontendJSON, LeavesOutWhatIsNotSet) {
  // Buttons, prompt and title are written even when empty; the keys come out sorted because
  // nlohmann::json keeps object members in key order.
  EXPECT_EQ(nlohmann::json(View{}).dump(), R"({"buttons":[],"prompt":0,"title":""})");

  View v{.Prompt = 7,
         .Release = true,
         .Title = "T",
         .Message = "M",
         .Detail = "D",
         .Notes = markdown::Parse("# Notes"),
         .Bar = true,
         .Progress = -1,
         .Checkbox = true,
         .Checked = true,
         .Buttons = {{.Action = ActionSkip, .Label = "Skip", .Aside = true},
                     {.Action = ActionLater, .Label = "Later", .Cancel = true},
                     {.Action = ActionInstall, .Label = "Install", .Default = true, .Disabled = true}}};
  auto j = nlohmann::json(v);
  // Compared as parsed values, so key order and the line breaks in the literal do not matter.
  EXPECT_EQ(j, nlohmann::json::parse(R"({"prompt":7,"release":true,"title":"T","message":"M","detail":"D",
    "bar":true,"progress":-1,"checkbox":true,"checked":true,"buttons":[
    {"action":"skip","label":"Skip","aside":true},{"action":"later","label":"Later","cancel":true},
    {"action":"install","label":"Install","default":true,"disabled":true}]})"));
  // Notes was filled in above, yet the view's JSON must not carry it.
  EXPECT_FALSE(j.contains("notes"));
  v.Progress = 0.25;
  EXPECT_EQ(nlohmann::json(v)["progress"], 0.25);
}

TEST(FrontendSignal, WaitChangeTellsWhichFired) {
  struct Case {
    bool changedFirst, doneFirst;  // fired before the wait
    bool want;
  };
  // With both fired the answer is true: changed takes precedence. Neither fired is left out, as
  // that wait would never end.
  for (auto c : {Case{true, false, true}, Case{false, true, false}, Case{true, true, true}}) {
    Signal changed, done;
    if (c.changedFirst) changed.Fire();
    if (c.doneFirst) done.Fire();
    EXPECT_EQ(WaitChange(changed, done), c.want) << c.changedFirst << c.doneFirst;
  }
  // Fired from another thread while waiting.
  for (bool change : {true, false}) {
    Signal changed, done;
    std::thread t([&] {
      std::this_thread::sleep_for(10ms);
      (change ? changed : done).Fire();
    });
    EXPECT_EQ(WaitChange(changed, done), change);
    // The thread refers to both signals, so it must finish before they go out of scope.
    t.join();
  }
}

TEST(FrontendSignal, FiresOnceForEveryWaiter) {
  Signal s;
  std::atomic<int> through{0};
  std::vector<std::thread> ts;
  // A thread may reach Wait before or after the first Fire and must get through either way.
  for (int i = 0; i < 4; i++) ts.emplace_back([&] { s.Wait(); through++; });
  s.Fire();
  s.Fire();
  for (auto& t : ts) t.join();
  EXPECT_EQ(through.load(), 4);
  EXPECT_TRUE(s.Fired());
  s.Wait();  // returns at once after the fact
}

TEST(FrontendShow, ActivatesOnlyWhenAsked) {
  for (bool activate : {true, false}) {
    auto w = ruvi::NewWindow({.Title = "update", .Hidden = true});
    auto n = testing::nativeOf(w);
    ASSERT_TRUE(n);
    Show(w, activate);
    auto [visible, focused, calls] = onMainValue([&] { return std::tuple{n->visible, n->focused, n->Calls()}; });
    EXPECT_TRUE(visible);
    EXPECT_EQ(focused, activate);
    // Looks for a call anywhere in the record, regardless of order or repetition.
    auto has = [&](const std::string& c) { return std::find(calls.begin(), calls.end(), c) != calls.end(); };
    EXPECT_EQ(has("Show"), activate);
    EXPECT_EQ(has("Focus"), activate);
    EXPECT_EQ(has("ShowInactive"), !activate);
    w->Destroy();
  }
}

}  // namespace
}  // namespace ruvi::updater::frontend

int main(int argc, char** argv) { return ruvi::updater::testing::runTestsInApp(argc, argv); }
