// Services used from worker threads while the UI thread runs frames, closes the
// window and drops the engine. Meant for the ThreadSanitizer build too
// (-DZR_TSAN=ON), which checks that nothing but the closed flag is shared.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ruvi/ui/testing/frametest.hpp"
#include "ruvi/ui/testing/inputwindow_test.hpp"

namespace ruvi::ui {
namespace servicesthread {
namespace {

using testing::frameRig;
using testing::recordingHost;

// A host whose any-thread operations may be called from several threads at once,
// as a window's must be; the rest is the recording host, used by the UI thread.
class lockedHost : public recordingHost {
 public:
  std::mutex mu;
  std::string text = "on the clipboard";
  std::atomic<int> anyThreadCalls = 0;

  std::vector<transfer::Format> clipboardFormats() override {
    anyThreadCalls++;
    return {transfer::Format("text/plain")};
  }
  void invalidate() override { anyThreadCalls++; }
  void openURL(const std::string&, std::function<void(std::optional<base::Error>)>) override { anyThreadCalls++; }
  std::string readClipboard() override {
    anyThreadCalls++;
    std::lock_guard<std::mutex> l(mu);
    return text;
  }
  transfer::Data readClipboardData(const std::vector<transfer::Format>&) override {
    anyThreadCalls++;
    return {};
  }
  void writeClipboard(const std::string& t) override {
    anyThreadCalls++;
    std::lock_guard<std::mutex> l(mu);
    text = t;
  }
  void writeClipboardData(const transfer::Data&) override { anyThreadCalls++; }
};

TEST(ServicesThreadTest, WorkersWhileFramesRunAndTheWindowCloses) {
  frameRig rig;
  lockedHost h;
  h.sizeValue = rig.h.sizeValue;
  rig.e->host = &h;
  rig.body = [](context& c) { frameRig::box(c)->Focusable(); };
  const Services s = rig.e->public_->Services();

  constexpr int workerCount = 3;
  std::atomic<bool> stop = false;
  std::atomic<int> rounds[workerCount] = {};
  std::atomic<int> nonEmptyAfterClose = 0;
  std::atomic<bool> closed = false;
  std::vector<std::thread> workers;
  for (int i = 0; i < workerCount; i++)
    workers.emplace_back([&, i] {
      const std::string mine = "worker " + std::to_string(i);
      while (!stop.load()) {
        const bool wasClosed = closed.load();
        s.Invalidate();
        s.WriteClipboard(mine);
        const std::string got = s.ReadClipboard();
        s.ClipboardFormats();
        s.ReadClipboardData({transfer::Format("text/plain")});
        s.WriteClipboardData({});
        s.OpenURL("https://example.com/");
        if (wasClosed && !got.empty()) nonEmptyAfterClose++;
        rounds[i]++;
      }
    });
  // Waits until every worker has gone round n more times.
  auto waitRounds = [&](int n) {
    int start[workerCount];
    for (int i = 0; i < workerCount; i++) start[i] = rounds[i].load();
    for (int i = 0; i < workerCount; i++)
      while (rounds[i].load() < start[i] + n) std::this_thread::yield();
  };

  for (int f = 0; f < 40; f++) rig.frame();
  waitRounds(1);
  EXPECT_GT(h.anyThreadCalls.load(), 0);
  rig.e->close();
  closed = true;
  waitRounds(2);  // calls that were under way when the window closed are done
  const int settled = h.anyThreadCalls.load();
  waitRounds(3);
  EXPECT_EQ(h.anyThreadCalls.load(), settled);
  EXPECT_EQ(nonEmptyAfterClose.load(), 0);
  // Dropping the engine while workers still call: each call holds it for its
  // duration, so whichever thread lets go last ends it (overlapping calls may
  // pass it on among the workers until they stop).
  std::weak_ptr<engine> gone = rig.e;
  rig.e.reset();
  waitRounds(2);
  stop = true;
  for (auto& t : workers) t.join();
  EXPECT_TRUE(gone.expired());
  EXPECT_EQ(s.ReadClipboard(), "");
  EXPECT_EQ(h.anyThreadCalls.load(), settled);
}

// A window of the in-memory backend: a redraw asked from a worker while a frame
// runs is one further full frame after it, however many times it was asked.
class ServicesWindow : public testing::InputWindow {
 protected:
  bool pending() { return ruvi::onMainValue([&] { return surface->FramePending(); }); }
  int frameRequests() { return ruvi::onMainValue([&] { return surface->Count("RequestFrame"); }); }
};

TEST_F(ServicesWindow, ARedrawAskedFromAWorkerDuringAFrameGivesOneMoreFrame) {
  int asks = 0;
  open([&](Context& ctx) {
    testing::placed(ctx, 0, 0, 20, 20);
    if (asks == 0) return;
    const Services s = ctx.Services();
    std::thread([&] {
      for (int i = 0; i < asks; i++) s.Invalidate();
    }).join();
    asks = 0;
  });
  for (int settle = 0; settle < 5 && pending(); settle++) frame();
  ASSERT_FALSE(pending());
  for (int n : {1, 3}) {
    SCOPED_TRACE(n);
    ruvi::onMain([&] { surface->ClearCalls(); });
    asks = n;
    frame();
    EXPECT_EQ(asks, 0) << "the view ran in that frame";
    EXPECT_TRUE(pending()) << "the window asks for a frame after the running one";
    EXPECT_EQ(frameRequests(), 1);
    const int before = passes;
    frame();
    EXPECT_GT(passes, before) << "a full frame: the view is built again";
    EXPECT_FALSE(pending()) << "and no frame after it";
    EXPECT_EQ(frameRequests(), 1);
  }
}

}  // namespace
}  // namespace servicesthread
}  // namespace ruvi::ui
