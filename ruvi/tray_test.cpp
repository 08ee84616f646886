/*
 * Drives trays from the test's thread and compares the call log that the native double keeps,
 * which is read on the main thread through onMain. Cases that need an application not yet ready,
 * or a loop already stopped, run in a child process: RunChild takes a scenario name, the
 * ChildScenario objects at the end tie that name to a function, and the parent checks its exit
 * status and output.
 */
#include "ruvi/tray.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ruvi/app.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/menu.hpp"
#include "ruvi/runtime_test.hpp"

namespace ruvi {
namespace {

using testing::Be;
using Calls = std::vector<std::string>;

// A 1 × 1 PNG.
const platform::Bytes png = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00,
    0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00,
    0x00, 0x00, 0x0b, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x60, 0x00, 0x02, 0x00, 0x00, 0x05, 0x00,
    0x01, 0x7a, 0x5e, 0xab, 0x3f, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// Needs at least one tray to have been made, and must be called before the next one is. The shared
// pointer keeps the log readable after the tray is destroyed.
std::shared_ptr<platformtest::Tray> lastNative() {
  std::shared_ptr<platformtest::Tray> t;
  onMain([&] { t = Be()->Trays().back(); });
  return t;
}

Calls calls(const std::shared_ptr<platformtest::Tray>& t) {
  Calls c;
  onMain([&] { c = t->Calls(); });
  return c;
}

MenuItemRef item() { return std::make_shared<MenuItem>(); }

TEST(TrayTest, EmptyOptionsCallNothing) {
  auto t = NewTray({});
  ASSERT_TRUE(t) << t.error().Message();
  EXPECT_EQ(calls(lastNative()), Calls{});
  (*t)->Destroy();
}

TEST(TrayTest, OptionsAreApplied) {
  auto t = NewTray({.Icon = png, .IconIsTemplate = true, .Title = "T", .ToolTip = "tip", .Menu = NewMenu({item(), item()})});
  ASSERT_TRUE(t) << t.error().Message();
  auto n = lastNative();
  // 68 is the byte count of png and 2 the number of menu items. The order matters too: the icon
  // goes first, so a bad image is found before anything else is set.
  EXPECT_EQ(calls(n), (Calls{"SetImage 68 true", "SetTitle T", "SetToolTip tip", "SetMenu 2"}));
  (*t)->SetTitle("");  // empty strings after creation are sent
  (*t)->SetToolTip("");
  // Four calls from creation plus the two empty strings.
  EXPECT_EQ(calls(n).size(), 6u);
  (*t)->Destroy();
}

TEST(TrayTest, ARefusedIconGivesTheBackendsErrorAndNoTray) {
  auto t = NewTray({.Icon = {1, 2, 3}, .Title = "T", .ToolTip = "tip", .Menu = NewMenu({item()})});
  ASSERT_FALSE(t);
  EXPECT_TRUE(t.error().Is(platform::ErrInvalidImage)) << t.error().Message();
  // The title, tip and menu never reach the native item, and it is destroyed instead of staying in
  // the status bar without an owner.
  EXPECT_EQ(calls(lastNative()), (Calls{"SetImage 3 false", "Destroy"}));

  onMain([] { Be()->SetError("NewTray", base::Error("no status bar")); });
  auto refused = NewTray({});
  // Cleared before the assertion, which leaves the test on failure and would otherwise keep the
  // backend refusing trays.
  onMain([] { Be()->ClearError("NewTray"); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "no status bar");
}

TEST(TrayTest, OperationsAfterDestroyChangeNothing) {
  auto t = *NewTray({});
  auto n = lastNative();
  onMain([&] { n->bounds = {1200, 0, 24, 22}; });
  EXPECT_EQ(t->Bounds(), (Rectangle{1200, 0, 24, 22}));
  EXPECT_FALSE(t->SetIcon({9}, false));  // the backend's error
  EXPECT_TRUE(t->SetIcon(png, false));
  t->Destroy();
  t->Destroy();
  // The same byte that failed above now gives no error, because the backend is no longer asked.
  EXPECT_TRUE(t->SetIcon({9}, false));
  t->SetTitle("x");
  t->SetMenu(NewMenu({item()}));
  t->PopUpMenu();
  EXPECT_EQ(t->Bounds(), Rectangle{});
  // The refused one-byte image is logged as well; the second Destroy and all that follows it are
  // not.
  EXPECT_EQ(calls(n), (Calls{"SetImage 1 false", "SetImage 68 false", "Destroy"}));
  EXPECT_NE(t->menu, nullptr);  // the reference is still recorded
}

TEST(TrayTest, SetMenuOfNoneDetaches) {
  auto t = *NewTray({.Menu = NewMenu({item(), item()})});
  auto n = lastNative();
  t->PopUpMenu();
  t->SetMenu(nullptr);
  bool detached = false;
  onMain([&] { detached = n->menu == nullptr; });
  EXPECT_TRUE(detached);
  t->PopUpMenu();
  // Without a menu PopUpMenu still reaches the native tray, which logs 0 items.
  EXPECT_EQ(calls(n), (Calls{"SetMenu 2", "PopUpMenu 2", "SetMenu 0", "PopUpMenu 0"}));
  t->Destroy();
}

TEST(TrayTest, ClickListeners) {
  auto t = *NewTray({});
  auto n = lastNative();
  std::atomic<int> left{0}, right{0};
  auto count = [&] { ++left; };
  t->OnClick(count);
  auto second = t->OnClick(count);  // added twice: fires twice
  t->OnRightClick([&] { ++right; });
  onMain([&] {
    n->Click();
    n->RightClick();
  });
  // Listeners may run after onMain has returned, so the counts are polled, for about two seconds
  // at most.
  for (int i = 0; i < 2000 && (left < 2 || right < 1); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Removes one of the two registrations of the same function, so the next click adds one: 2 + 1 =
  // 3.
  second();
  onMain([&] { n->Click(); });
  for (int i = 0; i < 2000 && left < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // One more pass through the main thread, so that a listener wrongly left in place has a chance
  // to count.
  onMain([] {});
  EXPECT_EQ(left, 3);
  EXPECT_EQ(right, 1);
  t->Destroy();
}

TEST(TrayTest, NewTrayOnTheMainThreadBeforeReadinessStops) {
  auto r = testing::RunChild("tray-main-before-ready");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.output.find("ruvi: NewTray called before the application is ready; create trays in App.WhenReady"),
            std::string::npos)
      << r.output;
}

TEST(TrayTest, NewTrayOnAWorkerWaitsForReadiness) {
  auto r = testing::RunChild("tray-worker-before-ready");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "ready\ntray made, ready 1\nafter stop: ruvi: the event loop has stopped\n");
}

int childMainBeforeReady() {
  internal::UseBackend(std::make_shared<testing::CountingBackend>());
  (void)NewTray({});
  // Reached only if NewTray returned; the exit status 0 then fails the parent's check.
  testing::Say("not stopped");
  return 0;
}

int childWorkerBeforeReady() {
  internal::UseBackend(std::make_shared<testing::CountingBackend>());
  std::thread worker([] {
    auto t = NewTray({});
    testing::Say(std::string(t ? "tray made" : t.error().Message()) + ", ready " + (App.IsReady() ? "1" : "0"));
    App.Quit();
  });
  App.OnReady([] { testing::Say("ready"); });
  (void)App.Run();
  worker.join();
  // A new thread, because on the main thread NewTray does not wait; Run has returned by now, so
  // the result is an error.
  std::thread([] {
    auto t = NewTray({});
    testing::Say("after stop: " + (t ? std::string("made") : t.error().Message()));
  }).join();
  return 0;
}

const testing::ChildScenario mainBeforeReady("tray-main-before-ready", childMainBeforeReady);
const testing::ChildScenario workerBeforeReady("tray-worker-before-ready", childWorkerBeforeReady);

}  // namespace
}  // namespace ruvi
