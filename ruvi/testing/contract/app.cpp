// The framework-level harness of the contract suite and its life-cycle cases.
#include "ruvi/testing/contract/app.hpp"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "ruvi/app.hpp"
#include "ruvi/backend.hpp"
#include "ruvi/testing/harness/harness.hpp"
#include "ruvi/mainloop.hpp"

namespace ruvi::contract {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<World> (*maker)() = nullptr;

// What readiness ran, recorded by the program's set-up.
Calls& startCalls() {
  static auto* c = new Calls;
  return *c;
}

// A fresh process whose world's user quits from the Dock, the framework agreeing.
int agreedQuit() {
  appWorld();
  App.OnBeforeQuit([](QuitEvent&) { testing::Say("before-quit"); });
  App.OnWillQuit([](QuitEvent&) { testing::Say("will-quit"); });
  App.OnQuit([] { testing::Say("quit"); });
  App.WhenReady([] { appWorld().requestQuit(); });
  auto st = App.Run();
  testing::Say(st ? "run returned" : "run failed: " + st.error().Message());
  // What this case checks ends with Run. The process then leaves at once: the leak
  // scan of sanitizer builds at a normal exit trips over the stale thread-local
  // storage of the platform libraries loaded and unloaded at run time.
  std::_Exit(0);
}
const testing::ChildScenario agreedQuitScenario("contract-agreed-quit", agreedQuit);

}  // namespace

World& appWorld() {
  static World* w = [] {
    World* w = maker().release();  // lives for the process, as the framework's backend
    useForFramework(*w);
    return w;
  }();
  return *w;
}

int runOnApp(int argc, char** argv, std::unique_ptr<World> (*make)(), const std::function<void()>& prepare) {
  maker = make;
  return testing::Main(argc, argv, [&prepare] {
    appWorld();
    App.OnReady([] { startCalls().add("ready listener"); });
    App.WhenReady([] { startCalls().add("when-ready"); });
    if (prepare) prepare();
  });
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (onMainValue(done)) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
}

void Calls::add(std::string call) {
  if (!backend().IsMainThread()) call += " off the main thread";
  std::lock_guard lock(mu_);
  calls_.push_back(std::move(call));
  cv_.notify_all();
}

std::vector<std::string> Calls::wait(std::size_t n) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, 10s, [&] { return calls_.size() >= n; });
  return calls_;
}

void AppReadyRanOnceOnTheMainThread(World&) {
  EXPECT_TRUE(App.IsReady());
  // What readiness runs has run before the tests start; a second readiness would come
  // later, and a short wait lets it show.
  std::this_thread::sleep_for(50ms);
  onMain([] {});
  EXPECT_EQ(startCalls().wait(2), (std::vector<std::string>{"ready listener", "when-ready"}));
}

void AppWorkFromWorkersRunsOnTheMainThreadInOrder(World&) {
  constexpr int kWorkers = 4, kEach = 50;
  Calls calls;
  std::vector<std::thread> workers;
  for (int t = 0; t < kWorkers; ++t) {
    workers.emplace_back([&calls, t] {
      for (int i = 0; i < kEach; ++i) postMain([&calls, t, i] { calls.add(std::to_string(t) + ":" + std::to_string(i)); });
    });
  }
  for (auto& t : workers) t.join();
  const auto got = calls.wait(kWorkers * kEach);
  ASSERT_EQ(got.size(), std::size_t{kWorkers * kEach});
  std::vector<int> next(kWorkers, 0);
  for (const auto& c : got) {
    const auto colon = c.find(':');
    const int t = std::stoi(c.substr(0, colon));
    EXPECT_EQ(c.substr(colon + 1), std::to_string(next[t]++)) << "each worker's posts run in order, on the main thread";
  }
}

void AppRefusedQuitKeepsRunning(World& w) {
  Calls calls;
  auto remove = App.OnBeforeQuit([&](QuitEvent& e) {
    calls.add("before-quit");
    e.PreventDefault();
  });
  onMain([&] { w.requestQuit(); });
  EXPECT_EQ(calls.wait(1), (std::vector<std::string>{"before-quit"}));
  // The application goes on: work still reaches the main thread.
  EXPECT_TRUE(onMainValue([] { return backend().IsMainThread(); }));
  EXPECT_TRUE(App.isRunning());
  remove();
}

void AppAgreedQuitEndsRun(World&) {
  const auto r = testing::RunChild("contract-agreed-quit");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("before-quit\nwill-quit\nquit\nrun returned\n"), std::string::npos) << r.output;
}

void AppOpenedURLsReachTheListeners(World& w) {
  Calls calls;
  auto files = App.onOpenFile.add([&](const std::string& p) { calls.add("file " + p); });
  auto urls = App.onOpenURL.add([&](const std::string& u) { calls.add("url " + u); });
  onMain([&] { w.openURLs({"file:///tmp/a.txt", "https://example.com/x", "file:///tmp/b.txt"}); });
  EXPECT_EQ(calls.wait(3), (std::vector<std::string>{"file /tmp/a.txt", "file /tmp/b.txt", "url https://example.com/x"}));
  files();
  urls();
}

}  // namespace ruvi::contract
