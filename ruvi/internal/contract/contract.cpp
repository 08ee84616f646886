/*
 * Checks how a backend's main loop treats its handler, with the same cases for each world. A world
 * pairs a backend with a Recorder, which logs the calls it gets as text. Start initialises the
 * backend, runs the loop once and keeps that first log in launch. A typical case then empties the
 * log with take, queues work through enqueue, runs the loop until something quits it and compares
 * the log. Cases share one world, so each has to leave the loop stopped and the handler's settings
 * as it found them.
 */
#include "ruvi/internal/contract/contract.hpp"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "ruvi/internal/platformtest/backend.hpp"

namespace ruvi::contract {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// No comma is written while the result is still empty, so {"a", "b"} gives "a,b".
std::string join(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += (s.empty() ? "" : ",") + x;
  return s;
}

// Steps the main thread until done() or a generous deadline.
template <typename F>
bool stepUntil(World& w, F done) {
  // The deadline is looked at between steps only, so a Step that blocks can run past it.
  const auto end = Clock::now() + 10s;
  while (!done() && Clock::now() < end) w.backend().Step();
  // Asked once more, so a condition that came true in the last step still counts.
  return done();
}

// Queues fn, then keeps re-queueing a check until ready() holds, then quits the loop.
void quitWhen(World& w, std::function<bool()> ready) {
  // Each check is its own queue entry, not a loop, so the backend can handle other events between
  // two checks. There is no deadline: ready has to hold at some point or Run does not return.
  w.handler().enqueue(w.backend(), [&w, ready] {
    if (ready()) {
      w.backend().Quit();
    } else {
      std::this_thread::sleep_for(1ms);
      quitWhen(w, ready);
    }
  });
}

class MemoryWorld final : public World {
 public:
  platform::Backend& backend() override { return be_; }
  Recorder& handler() override { return *rec_; }
  void requestQuit() override { be_.RequestQuit(); }
  void openURLs(const std::vector<std::string>& urls) override {
    std::vector<std::string> files, web;
    for (const auto& u : urls) (u.starts_with("file://") ? files : web).push_back(u.starts_with("file://") ? u.substr(7) : u);
    // The lists are captured by value, so the posted function does not depend on this call's
    // locals. An empty list causes no handler call.
    be_.PostApp([files, web](platform::AppHandler& h) {
      if (!files.empty()) h.OpenFiles(files);
      if (!web.empty()) h.OpenURLs(web);
    });
  }
  void otherAppCopies(const transfer::Data& data) override { be_.clipboard().OtherAppCopies(data); }
  std::optional<std::string> otherAppReads(const std::string& format) override {
    auto bytes = be_.clipboard().OtherAppReads(format);
    if (!bytes) return std::nullopt;
    return *bytes;
  }
  std::vector<std::string> openedByShell() override { return be_.shell().opened; }
  void switchNetwork(platform::NetworkStatus s) override { be_.network().Set(s); }
  void sleepMachine() override { be_.power().Event("suspend"); }
  void wakeMachine() override { be_.power().Event("resume"); }
  // Declared before be_ and so destroyed after it: Start hands the backend a pointer that does not
  // own the recorder.
  std::shared_ptr<Recorder> rec_ = std::make_shared<Recorder>();

 private:
  platformtest::Backend be_;
};

}  // namespace

void Recorder::Activated(bool v) { add(std::string("Activated(") + (v ? "true" : "false") + ")"); }
void Recorder::OpenFiles(const std::vector<std::string>& p) { add("OpenFiles(" + join(p) + ")"); }
void Recorder::OpenURLs(const std::vector<std::string>& u) { add("OpenURLs(" + join(u) + ")"); }

void Recorder::Dispatch() {
  // Takes the whole count in one step, so several signals answered by a single Dispatch still add
  // up in full.
  dispatched += pending.exchange(0);
  if (recordDispatch) add("Dispatch");
  // The queue is swapped out under the lock and run without it, because the functions call add and
  // enqueue, which lock mu_ themselves. Work they queue waits for the next Dispatch.
  std::vector<std::function<void()>> taken;
  {
    std::lock_guard lock(mu_);
    taken.swap(queue_);
  }
  for (auto& fn : taken) fn();
}

bool Recorder::QuitRequested() {
  add("QuitRequested");
  return agreeToQuit;
}

void Recorder::NetworkChanged(platform::NetworkStatus s) {
  // A report off the main thread (the one Ready ran on) is marked.
  add(std::string("NetworkChanged(") + (s.Online ? "online" : "offline") + (s.Metered ? ",metered)" : ")") +
      (std::this_thread::get_id() == mainThread_ ? "" : " off the main thread"));
}

void Recorder::Ready() {
  add("Ready");
  // Kept so that NetworkChanged can tell whether it is called on this same thread.
  mainThread_ = std::this_thread::get_id();
  if (onReady) onReady();
}

std::vector<std::string> Recorder::take() {
  std::lock_guard lock(mu_);
  return std::exchange(calls_, {});
}

bool Recorder::seen(const std::string& call) {
  std::lock_guard lock(mu_);
  return std::find(calls_.begin(), calls_.end(), call) != calls_.end();
}

void Recorder::add(std::string call) {
  std::lock_guard lock(mu_);
  calls_.push_back(std::move(call));
}

void Recorder::enqueue(platform::Backend& be, std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(fn));
  }
  // Signalled after the push, so the Dispatch it causes finds the function in the queue.
  be.Signal();
}

void Start(World& w, std::function<void()> atReady) {
  Recorder& rec = w.handler();
  // Built on an empty owner, this pointer never deletes the recorder, so the world has to outlive
  // the backend's use of it.
  std::shared_ptr<Recorder> shared(std::shared_ptr<Recorder>{}, &rec);  // the world owns it
  EXPECT_TRUE(w.backend().Init(shared, {"contract", ""}).has_value());
  // Without atReady the first run quits as soon as it is ready. A caller that passes one has to
  // end the run itself.
  rec.onReady = atReady ? std::move(atReady) : [&w] { w.backend().Quit(); };
  EXPECT_TRUE(w.backend().Run().has_value());
  rec.onReady = nullptr;
  w.launch = rec.take();
}

World& memoryWorld() {
  // Started on first use and never deleted, so every case gets the same running world.
  static MemoryWorld* w = [] {
    auto* w = new MemoryWorld;
    Start(*w);
    return w;
  }();
  return *w;
}

void FirstRunReportsReadyOnce(World& w) {
  ASSERT_FALSE(w.launch.empty());
  EXPECT_EQ(w.launch.front(), "Ready");
  EXPECT_EQ(std::count(w.launch.begin(), w.launch.end(), "Ready"), 1);
}

void QueuedWorkRunsInOrderAndQuitEndsRun(World& w) {
  Recorder& rec = w.handler();
  rec.take();
  rec.enqueue(w.backend(), [&] {
    EXPECT_TRUE(w.backend().IsMainThread());
    rec.add("first");
    // Queued from inside a Dispatch, so "second" arrives through a later one, and only that one
    // quits.
    rec.enqueue(w.backend(), [&] {
      rec.add("second");
      w.backend().Quit();
    });
  });
  EXPECT_TRUE(w.backend().Run().has_value());
  EXPECT_EQ(rec.take(), (std::vector<std::string>{"first", "second"}));
}

void SignalsFromManyThreadsLoseNoDispatch(World& w) {
  Recorder& rec = w.handler();
  rec.dispatched = 0;
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < 125; ++i) {
        // Counted before the signal, so the Dispatch that follows the last signal sees the full
        // total: 8 threads times 125 is 1000, however few Dispatch calls carry it.
        rec.pending.fetch_add(1);
        w.backend().Signal();
      }
    });
  }
  for (auto& t : workers) t.join();
  EXPECT_TRUE(stepUntil(w, [&] { return rec.dispatched.load() == 1000; })) << rec.dispatched.load();
}

void WakeEndsAWaitingStep(World& w) {
  std::thread waker([&] {
    std::this_thread::sleep_for(100ms);
    w.backend().Wake();
  });
  const auto start = Clock::now();
  w.backend().Step();
  // Measured before the join, so the waker's own ending is not counted. The wake comes after about
  // 100 ms, which leaves some 300 ms of slack.
  const auto took = Clock::now() - start;
  waker.join();
  EXPECT_LT(took, 400ms);
}

void AgreedQuitRequestEndsRun(World& w) {
  Recorder& rec = w.handler();
  rec.take();
  rec.agreeToQuit = true;
  // Nothing here calls Quit: Run returns because QuitRequested answers true.
  rec.enqueue(w.backend(), [&] { w.requestQuit(); });
  EXPECT_TRUE(w.backend().Run().has_value());
  EXPECT_EQ(rec.take(), (std::vector<std::string>{"QuitRequested"}));
}

void RefusedQuitRequestKeepsRunning(World& w) {
  Recorder& rec = w.handler();
  rec.take();
  rec.agreeToQuit = false;
  rec.enqueue(w.backend(), [&] { w.requestQuit(); });
  // Runs after the refusal, which shows the loop still dispatches. Its plain Quit must not ask the
  // handler again, hence the single log entry.
  quitWhen(w, [&] { return rec.seen("QuitRequested"); });
  EXPECT_TRUE(w.backend().Run().has_value());
  EXPECT_EQ(rec.take(), (std::vector<std::string>{"QuitRequested"}));
  // Later cases in the same world expect consent.
  rec.agreeToQuit = true;
}

void OpenedURLsReachTheHandler(World& w) {
  Recorder& rec = w.handler();
  rec.take();
  rec.enqueue(w.backend(), [&] { w.openURLs({"file:///tmp/a.txt", "https://example.com/x", "file:///tmp/b.txt"}); });
  // The web URL is reported last, so waiting for it covers both calls. The two files around it
  // arrive together in one OpenFiles call.
  quitWhen(w, [&] { return rec.seen("OpenURLs(https://example.com/x)"); });
  EXPECT_TRUE(w.backend().Run().has_value());
  EXPECT_EQ(rec.take(), (std::vector<std::string>{"OpenFiles(/tmp/a.txt,/tmp/b.txt)", "OpenURLs(https://example.com/x)"}));
}

}  // namespace ruvi::contract
