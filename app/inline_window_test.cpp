// The overlay's one window (made once, shown and hidden, closed only when quitting)
// and the translation that streams into it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/controller_test.hpp"
#include "app/inline.hpp"
#include "app/inline_test.hpp"
#include "app/main.hpp"
#include "base/log.hpp"
#include "base/logtest.hpp"
#include "internal/core/llm.hpp"
#include "internal/platform/hook.hpp"
#include "ruvi/testing/harness/app.hpp"
#include "ruvi/mainloop.hpp"

namespace zindrel {
namespace {

// A shot of a 1440 × 900 display at a tenth of its points per pixel.
platform::Shot overlayDisplayShot() {
  return testing::inlineShot(std::vector<uint8_t>(144 * 90 * 4, 200), 144, 90, {0, 0, 1440, 900});
}

// Waits until pred, read on the main thread, holds.
bool overlayWaitFor(const std::function<bool()>& pred) {
  return testing::WaitUntil([&] { return ruvi::onMainValue(pred); });
}

class InlineWindow : public ruvi::testing::WindowsFixture {
 protected:
  std::vector<platform::WindowHandle> prepared;
  std::shared_ptr<inlineView> v;

  void SetUp() override {
    WindowsFixture::SetUp();
    ruvi::onMain([&] { v = newInlineView([&](platform::WindowHandle h) { prepared.push_back(h); }); });
  }
  void TearDown() override {
    ruvi::onMain([&] { v->close(); });
    quitting = false;
    WindowsFixture::TearDown();
  }
  int openOn(core::Rect sel) {
    return ruvi::onMainValue([&] { return v->open(overlayDisplayShot(), sel, false); });
  }
};

TEST_F(InlineWindow, MadeOnceHiddenAndReusedUntilQuitting) {
  auto native = ruvi::testing::NativeOf(v->win);
  ASSERT_TRUE(native);
  const auto& o = native->Options();
  EXPECT_TRUE(o.Frameless);
  EXPECT_TRUE(o.Panel);
  EXPECT_FALSE(o.HasShadow);
  EXPECT_EQ(v->win->Size(), (std::pair<int, int>{400, 300}));
  EXPECT_FALSE(v->win->IsVisible());
  EXPECT_EQ(prepared, (std::vector<platform::WindowHandle>{v->win->NativeHandle()}));

  const int g = openOn({100, 820, 300, 40});
  EXPECT_EQ(g, 1);
  EXPECT_EQ(v->win->Bounds(), (ruvi::Rectangle{50, 780, 350, 80}));
  EXPECT_TRUE(v->win->IsVisible());
  EXPECT_TRUE(platform::hook().popup.load());
  ASSERT_TRUE(v->bg);
  EXPECT_EQ(v->bg->Size(), (std::pair<int64_t, int64_t>{35, 8}));  // the shot under the frame

  // A close request while running only hides the overlay.
  ruvi::onMain([&] { v->win->Close(); });
  ruvi::testing::AfterBackendLoop();
  EXPECT_FALSE(v->win->IsDestroyed());
  EXPECT_FALSE(v->win->IsVisible());
  EXPECT_FALSE(v->visible);
  EXPECT_EQ(v->gen, g + 1);
  EXPECT_FALSE(v->bg);
  EXPECT_FALSE(platform::hook().popup.load());
  // Closing what is closed changes nothing.
  ruvi::onMain([&] { v->close(); });
  EXPECT_EQ(v->gen, g + 1);

  // The same window serves the next region.
  auto before = v->win;
  EXPECT_EQ(openOn({20, 100, 200, 50}), g + 2);
  EXPECT_EQ(v->win, before);
  EXPECT_EQ(v->win->Bounds(), (ruvi::Rectangle{8, 100, 350, 90}));
  EXPECT_TRUE(v->win->IsVisible());

  // Once the application quits, the window really closes.
  quitting = true;
  ruvi::onMain([&] { v->win->Close(); });
  EXPECT_TRUE(overlayWaitFor([&] { return v->win->IsDestroyed(); }));
}

// A translator whose run the test steps: it sends the pieces it is given and ends
// with the given result once released.
struct steppedTranslator {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> pieces;
  bool released = false;
  base::Result<inlineTranslation> result = inlineTranslation{};
  int runs = 0, contexts = 0;
  core::TranslateRequest seen;
  std::thread worker;

  ~steppedTranslator() { join(); }
  void join() {
    if (worker.joinable()) worker.join();
  }

  inlineTranslator make(std::optional<inlineTranslation> hit = std::nullopt) {
    inlineTranslator t;
    t.cached = [hit](const core::TranslateRequest&) { return hit; };
    t.pending = "claude-haiku";
    t.requestContext = [this] {
      contexts++;
      return base::Context::Background();
    };
    t.run = [this](base::Context, const core::TranslateRequest& req,
                   std::function<void(const std::string&)> piece) -> base::Result<inlineTranslation> {
      std::unique_lock lock(mu);
      runs++;
      seen = req;
      for (;;) {
        while (!pieces.empty()) {
          std::string p = std::move(pieces.front());
          pieces.erase(pieces.begin());
          lock.unlock();
          piece(p);
          lock.lock();
        }
        if (released) break;
        cv.wait(lock);
      }
      return result;
    };
    t.spawn = [this](std::function<void()> work) { worker = std::thread(std::move(work)); };
    return t;
  }
  void send(std::string p) {
    std::lock_guard lock(mu);
    pieces.push_back(std::move(p));
    cv.notify_all();
  }
  // Ends the run with r and waits until its worker has posted everything.
  void finish(base::Result<inlineTranslation> r) {
    {
      std::lock_guard lock(mu);
      result = std::move(r);
      released = true;
      cv.notify_all();
    }
    join();
  }
};

const std::vector<platform::Block> kTwoBlocks{
    {.Text = "Hello there.", .Rect = {110, 110, 200, 20}, .LineH = 16},
    {.Text = "How are you?", .Rect = {110, 140, 200, 20}, .LineH = 16},
};
const std::string kTwoText = "Hello there.\n\nHow are you?";

using InlineTranslate = InlineWindow;

TEST_F(InlineTranslate, ACachedTranslationShowsAtOnceWithoutAWorker) {
  const int g = openOn({100, 100, 300, 80});
  steppedTranslator st;
  int spawned = 0;
  auto tr = st.make(inlineTranslation{"你好。\n\n你好吗？", "谷歌翻译"});
  tr.spawn = [&](std::function<void()>) { spawned++; };
  ruvi::onMain([&] { startInlineTranslation(v, g, kTwoBlocks, kTwoText, "zh-Hans", tr); });
  EXPECT_EQ(v->phase, inlinePhase::done);
  EXPECT_EQ(v->trText, "你好。\n\n你好吗？");
  EXPECT_EQ(v->provider, "谷歌翻译");
  EXPECT_EQ(v->blocks, kTwoBlocks);
  EXPECT_EQ(v->source, kTwoText);
  EXPECT_EQ(spawned, 0);
  EXPECT_EQ(st.contexts, 0);
  EXPECT_EQ(ruvi::onMainValue([&] { return v->covers().size(); }), 2u);
}

TEST_F(InlineTranslate, StreamsIntoTheCoversThenShowsTheResult) {
  const int g = openOn({100, 100, 300, 80});
  steppedTranslator st;
  ruvi::onMain([&] { startInlineTranslation(v, g, kTwoBlocks, kTwoText, "zh-Hans", st.make()); });
  EXPECT_EQ(v->phase, inlinePhase::translating);
  EXPECT_EQ(v->provider, "claude-haiku");
  EXPECT_EQ(st.contexts, 1);

  st.send("你好。\n\n");
  ASSERT_TRUE(overlayWaitFor([&] { return !v->trText.empty(); }));
  EXPECT_EQ(ruvi::onMainValue([&] { return v->covers().size(); }), 1u);  // the second block shows the screen
  st.send("你好");
  ASSERT_TRUE(overlayWaitFor([&] { return v->trText == "你好。\n\n你好"; }));
  EXPECT_EQ(ruvi::onMainValue([&] { return v->covers().size(); }), 2u);

  st.finish(inlineTranslation{"你好。\n\n你好吗？", "Claude"});
  ASSERT_TRUE(overlayWaitFor([&] { return v->phase == inlinePhase::done; }));
  EXPECT_EQ(v->trText, "你好。\n\n你好吗？");
  EXPECT_EQ(v->provider, "Claude");
  EXPECT_EQ(st.seen.Text, kTwoText);
  EXPECT_EQ(st.seen.Context, "");
  EXPECT_EQ(st.seen.SourceLang, "en");
  EXPECT_EQ(st.seen.TargetLang, "zh-Hans");
}

TEST_F(InlineTranslate, EndingsOfARun) {
  struct tc {
    const char* name;
    std::vector<std::string> pieces;
    base::Result<inlineTranslation> result;
    inlinePhase phase;
    std::string trText, errText, provider, log;
  };
  const tc cases[] = {
      // What streamed stays painted beside the error.
      {"failure", {"你好。"}, base::Fail(base::Error("连接超时")), inlinePhase::failed, "你好。", "翻译失败：连接超时",
       "claude-haiku", "框选翻译失败：连接超时"},
      // The request's deadline is no cancellation.
      {"deadline", {}, base::Fail(base::Error(base::ErrDeadlineExceeded)), inlinePhase::failed, "",
       "翻译失败：context deadline exceeded", "claude-haiku", "框选翻译失败：context deadline exceeded"},
      // A newer request took over: nothing changes, nothing is logged.
      {"cancelled", {}, base::Fail(base::Error(base::ErrCanceled)), inlinePhase::translating, "", "", "claude-haiku",
       ""},
      // A stream cut short: what arrived is the translation.
      {"cut stream", {"你好。", "你好"}, base::Fail(core::ErrIncomplete), inlinePhase::done, "你好。你好", "",
       "claude-haiku", ""},
      // Cut before anything arrived: a failure like any other.
      {"cut before anything", {}, base::Fail(core::ErrIncomplete), inlinePhase::failed, "",
       "翻译失败：" + core::ErrIncomplete.Message(), "claude-haiku", "框选翻译失败："},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::logtest::capture log;
    const int g = openOn({100, 100, 300, 80});
    steppedTranslator st;
    for (const auto& p : c.pieces) st.send(p);
    ruvi::onMain([&] { startInlineTranslation(v, g, kTwoBlocks, kTwoText, "zh-Hans", st.make()); });
    st.finish(c.result);
    // The worker's posts have run once a marker posted after them has.
    std::atomic<bool> marker{false};
    v->later([&] { marker = true; });
    ASSERT_TRUE(overlayWaitFor([&] { return marker.load(); }));
    EXPECT_EQ(v->phase, c.phase);
    EXPECT_EQ(v->trText, c.trText);
    EXPECT_EQ(v->errText, c.errText);
    EXPECT_EQ(v->provider, c.provider);
    if (c.log.empty()) {
      EXPECT_FALSE(log.has("框选翻译失败"));
    } else {
      EXPECT_TRUE(log.has(c.log));
    }
    ruvi::onMain([&] { v->close(); });
  }
}

TEST_F(InlineTranslate, ResultsOfAClosedOrReopenedOverlayAreDropped) {
  const int g = openOn({100, 100, 300, 80});
  steppedTranslator st;
  ruvi::onMain([&] { startInlineTranslation(v, g, kTwoBlocks, kTwoText, "zh-Hans", st.make()); });
  // Reopened on another region while the translation runs.
  const int g2 = openOn({500, 300, 300, 80});
  st.send("你好。");
  st.finish(inlineTranslation{"你好。", "Claude"});
  std::atomic<bool> marker{false};
  v->later([&] { marker = true; });
  ASSERT_TRUE(overlayWaitFor([&] { return marker.load(); }));
  EXPECT_EQ(v->gen, g2);
  EXPECT_EQ(v->phase, inlinePhase::recognising);
  EXPECT_EQ(v->trText, "");
  EXPECT_EQ(v->provider, "");

  // A translation started for an opening that is gone does nothing at all.
  steppedTranslator late;
  int spawned = 0;
  auto tr = late.make();
  tr.spawn = [&](std::function<void()>) { spawned++; };
  ruvi::onMain([&] {
    v->close();
    startInlineTranslation(v, g2, kTwoBlocks, kTwoText, "zh-Hans", tr);
  });
  EXPECT_EQ(spawned, 0);
  EXPECT_TRUE(v->blocks.empty());
  EXPECT_EQ(late.contexts, 0);
}

TEST(InlineTranslateWithoutWindow, ChangesReachTheOverlayOnTheMainThreadOnly) {
  auto bare = std::make_shared<inlineView>();
  steppedTranslator st;
  ruvi::onMain([&] {
    const int g = bare->open(overlayDisplayShot(), {100, 100, 300, 80}, false);
    startInlineTranslation(bare, g, kTwoBlocks, kTwoText, "zh-Hans", st.make());
    // The worker runs to its end while the main thread is held here: none of its
    // changes may land before the main thread is free again.
    st.send("你好。");
    st.finish(inlineTranslation{"你好。\n\n你好吗？", "Claude"});
    EXPECT_EQ(bare->trText, "");
    EXPECT_EQ(bare->phase, inlinePhase::translating);
  });
  EXPECT_TRUE(overlayWaitFor([&] { return bare->phase == inlinePhase::done; }));
  EXPECT_EQ(bare->trText, "你好。\n\n你好吗？");
  ruvi::onMain([&] { bare->close(); });
}

}  // namespace
}  // namespace zindrel
