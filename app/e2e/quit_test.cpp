// The program's quit while its workers are busy: a fresh process with the program's
// set-up streams an explanation from a model that holds the stream open, downloads
// a dictionary whose server holds the body back and recognises a screen full of
// text; SIGTERM then asks it to quit, and the process must return from main having
// stopped and joined every worker, with the book and the settings on disk.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "app/dicts.hpp"
#include "app/e2e/e2e_test.hpp"
#include "app/e2e/program_test.hpp"
#include "app/inline.hpp"
#include "app/main.hpp"
#include "app/program/start.hpp"
#include "app/region.hpp"
#include "base/httptest.hpp"
#include "base/waittest.hpp"
#include "internal/core/vocab.hpp"
#include "internal/platform/ocr.hpp"
#include "internal/platform/region.hpp"
#include "ruvi/app.hpp"
#include "ruvi/testing/contract/app.hpp"
#include "ruvi/testing/harness/harness.hpp"
#include "ruvi/mainloop.hpp"
#include "standin/desktop/desktop.h"

namespace zindrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
using e2etest::kGiveUp;
using e2etest::kQuitBound;

// Shows the card of a word captured through accessibility in a terminal, as a
// lookup does: its explanation starts streaming. Main thread.
void showIdempotentCard() {
  core::Capture c;
  c.Token = "idempotent";
  c.Line = "Make the migration idempotent so re-running it is safe.";
  c.Sentence = c.Line;
  c.Method = "AX";
  c.AppName = "Terminal";
  c.Lang = "en";
  c.WordRect = {660, 291, 80, 18};
  app().showResult(c, dictResult{}, 0, 700, 300, nullptr);
}

// Starts the three workers once the program's own start-up has run: the card's
// explanation, a dictionary download and, once both are answered, a region
// recognition. Main thread.
void startBusyWorkers() {
  auto& z = app();
  z.vocab->Record("en", "idempotent", "", "adj. unchanged in value following multiplication by itself",
                  {.Sentence = "Make the migration idempotent."});
  z.updateSettings([](core::Settings& s) { s.ContextTranslate = false; });

  showIdempotentCard();

  core::CatalogDict d;
  d.ID = "held-en-zh";
  d.Name = "Held";
  d.Source = "en";
  d.Target = "zh";
  d.Version = "1";
  d.File = "held-en-zh.zrd.gz";
  d.Size = 8 << 20;
  z.dicts->startDownload(d);

  // The recognition the quit must end starts last, once both requests have had their
  // first bytes back: started beside them, it could end (it takes about a second)
  // before a slow start of theirs had even reached the services.
  std::thread([] {
    const bool answered = base::waittest::WaitUntil(
        [] {
          return ruvi::onMainValue([] {
            auto& z = app();
            const auto got = z.dicts->download("held-en-zh");
            return z.popup->ai == aiStreaming && got && got->done > 0;
          });
        },
        kGiveUp);
    if (!answered) {
      ruvi::testing::Say("the requests were not answered");
      return;
    }
    ruvi::RunOnMain([] {
      const core::Rect all{0, 0, 1440, 900};
      auto shot = platform::GrabScreen(all);
      if (!shot) {
        ruvi::testing::Say("grab failed: " + shot.error().Message());
        return;
      }
      app().region->onDone(*shot, all, 1);
      ruvi::testing::Say("busy");
    });
  }).detach();
}

// A fresh process with the program's listeners and start-up in the case's home, on
// one 1440 x 900 display with accessibility allowed: setUp adds what the case needs
// before the program's set-up (the desktop's content, listeners of its own), ready
// runs once the application is. The quit comes from outside (SIGTERM); main then
// ends the program as its own main does.
int runUntilQuit(const std::function<void()>& setUp, std::function<void()> ready) {
  std::thread([] {
    std::this_thread::sleep_for(120s);
    ruvi::testing::Say("the quit did not end the process");
    std::_Exit(3);
  }).detach();
  ruvi::contract::appWorld();
  zrd_add_display(1, 0, 0, 1440, 900, 1);
  zrd_set_permission(zrd_permission_accessibility, 1);
  if (setUp) setUp();
  ruvi::App.SetName("Zindrel");
  configure();
  ruvi::App.WhenReady(std::move(ready));
  auto st = ruvi::App.Run();
  ruvi::testing::Say(st ? "run returned" : "run failed: " + st.error().Message());
  return 0;
}

// The program with its three workers busy when the quit comes.
int quitWithWorkersBusy() {
  return runUntilQuit(
      [] {
        zrd_set_permission(zrd_permission_screen_recording, 1);
        // Black text on white: on the display's own black nothing would be recognised,
        // and the recognition would end after its detection.
        zrd_fill_color(1, 255, 255, 255, 255);
        const uint8_t black[4] = {0, 0, 0, 255}, none[4] = {0, 0, 0, 0};
        for (int row = 0; row < 24; ++row)
          zrd_draw_text(1, kFont, 22, black, none, 30, 30 + row * 34,
                        "The usual approach is to attach a unique key to every request we send.");
        // What the quit finds: the region's recognition still running is what it must end.
        ruvi::App.OnBeforeQuit([](ruvi::QuitEvent&) {
          const auto& v = app().inline_;
          ruvi::testing::Say(v && v->phase == inlinePhase::recognising ? "recognising at the quit"
                                                                       : "no recognition at the quit");
        });
      },
      [] {
        // The recogniser is opened first, so the program's own warm-up has ended when
        // the quit comes and the recognition the quit must end is the region's (under
        // ThreadSanitizer opening it takes tens of seconds).
        std::thread([] {
          auto st = platform::WarmUpOCR();
          if (!st) ruvi::testing::Say("warm-up failed: " + st.error().Message());
          ruvi::RunOnMain(startBusyWorkers);
        }).detach();
      });
}
const ruvi::testing::ChildScenario busyQuitScenario("zindrel-program-busy-quit", quitWithWorkersBusy);

// A fresh home for the case whose settings explain words with the model at modelURL.
fs::path modelHome(const std::string& tag, const std::string& modelURL) {
  return e2etest::programHome(tag, fmt::format(R"({{"api_format": "openai", "openai_base_url": "{}", "openai_model": "m",)"
                                               R"( "dict_prompted": true, "ai_enabled": true}})",
                                               modelURL));
}

// The scenario started in root's home, with the model's key; more adds variables.
ruvi::testing::StartedChild startInHome(const std::string& scenario, const fs::path& root,
                                        std::map<std::string, std::string> more = {}) {
  std::map<std::string, std::string> env = {{"HOME", (root / "home").string()},
                                            {"TMPDIR", root.string()},
                                            {"XDG_RUNTIME_DIR", ""},
                                            {"ZINDREL_SELFTEST", ""},
                                            {"OPENAI_API_KEY", "k"}};
  env.merge(more);
  return ruvi::testing::StartChild(scenario, env);
}

// A model and a dictionary server that answer the first bytes and then hold the
// response open until the test ends.
struct heldServices {
  base::httptest::Server srv;
  std::atomic<int> streams{0}, downloads{0};

  heldServices() {
    srv.http.Post("/v1/chat/completions", [this](const httplib::Request&, httplib::Response& res) {
      streams++;
      res.set_chunked_content_provider("text/event-stream", [this](size_t, httplib::DataSink& sink) {
        const std::string ev = R"(data: {"choices":[{"delta":{"content":"held"}}]})"
                               "\n\n";
        if (!sink.write(ev.data(), ev.size())) return false;
        while (!srv.Released() && sink.is_writable()) std::this_thread::sleep_for(10ms);
        return false;
      });
    });
    srv.http.Get("/held-en-zh.zrd.gz", [this](const httplib::Request& req, httplib::Response& res) {
      base::httptest::KeepRange(req);
      downloads++;
      res.set_content_provider(8 << 20, "application/gzip", [this](size_t, size_t, httplib::DataSink& sink) {
        static const std::string start(64 << 10, '\x1f');
        if (!sink.write(start.data(), start.size())) return false;
        while (!srv.Released() && sink.is_writable()) std::this_thread::sleep_for(10ms);
        return false;
      });
    });
    srv.Start();
  }
};

TEST(ProgramQuit, EndsBusyWorkersAndReturnsFromMainKeepingTheBookAndSettings) {
  heldServices held;
  const fs::path root = modelHome("busy-quit", held.srv.URL("/v1"));
  auto child = startInHome("zindrel-program-busy-quit", root, {{"ZINDREL_DICT_URL", held.srv.URL("/")}});
  ASSERT_GE(child.pid, 0);
  std::string seen;
  // Both requests have reached the services once it is busy.
  const bool busy = ruvi::testing::ReadLine(child, "busy", &seen, kGiveUp);
  const auto quitAt = std::chrono::steady_clock::now();
  ::kill(child.pid, SIGTERM);
  const auto r = ruvi::testing::FinishChild(child, kGiveUp);
  const auto took = std::chrono::steady_clock::now() - quitAt;
  const std::string out = seen + r.output;
  ASSERT_TRUE(busy) << out;
  ASSERT_FALSE(r.timedOut) << out;
  EXPECT_LE(took, kQuitBound) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                              << " ms from the signal to the process's end\n"
                              << out;
  // The recognition was running when the signal came, and the quit ended it: it
  // neither finished nor failed on its own.
  EXPECT_NE(out.find("recognising at the quit\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("[框选] "), std::string::npos) << out;
  EXPECT_NE(out.find("框选翻译：" + std::string(base::ErrCanceled.Message())), std::string::npos) << out;
  EXPECT_EQ(held.streams.load(), 1) << out;
  EXPECT_EQ(held.downloads.load(), 1) << out;
  EXPECT_EQ(r.signal, 0) << out;
  EXPECT_EQ(r.status, 0) << out;
  EXPECT_NE(out.find("run returned\n"), std::string::npos) << out;
  // Requests and the recognition end with the workers' context: none is left behind.
  EXPECT_EQ(out.find("still runs after the stop"), std::string::npos) << out;
  for (const char* joined : {"explanation", "region", "input loop", "tray ticker"})
    EXPECT_EQ(out.find(fmt::format("workers: {} still runs", joined)), std::string::npos) << joined << "\n" << out;

  const fs::path data = e2etest::dataDir(root);
  EXPECT_NE(e2etest::readAll(data / "vocab.json").find("\"idempotent\""), std::string::npos) << out;
  const std::string text = e2etest::readAll(data / "settings.json");
  const auto settings = nlohmann::json::parse(text, nullptr, false);
  ASSERT_TRUE(settings.is_object()) << text;
  EXPECT_EQ(settings.value("context_translate", true), false) << text;
  EXPECT_EQ(settings.value("openai_base_url", ""), held.srv.URL("/v1")) << text;
  EXPECT_FALSE(fs::exists(data / "dicts" / "held-en-zh.zrd")) << "a cancelled download installs nothing";
  fs::remove_all(root);
}

// The program whose card streams an explanation from a model that never stops.
int quitWhileAModelStreams() {
  return runUntilQuit(nullptr, [] {
    auto& z = app();
    z.updateSettings([](core::Settings& s) { s.ContextTranslate = false; });
    showIdempotentCard();
    ruvi::testing::Say("streaming");
  });
}
const ruvi::testing::ChildScenario streamingQuitScenario("zindrel-program-streaming-quit", quitWhileAModelStreams);

// A model that answers 1 KiB pieces as fast as it can, without end, until the client
// goes away.
struct endlessModel {
  base::httptest::Server srv;
  std::atomic<int> streams{0};
  std::atomic<int64_t> sent{0};
  std::atomic<bool> gone{false};

  endlessModel() {
    srv.http.Post("/v1/chat/completions", [this](const httplib::Request&, httplib::Response& res) {
      streams++;
      res.set_chunked_content_provider("text/event-stream", [this](size_t, httplib::DataSink& sink) {
        const std::string ev = R"(data: {"choices":[{"delta":{"content":")" + std::string(1024, 'a') + R"("}}]})"
                               "\n\n";
        while (!srv.Released()) {
          if (!sink.is_writable() || !sink.write(ev.data(), ev.size())) {
            gone = true;
            return false;
          }
          sent += 1024;
        }
        return false;
      });
    });
    srv.Start();
  }
};

// Whatever a stream is doing, the quit cancels it and the process ends within the
// quit's bound; after half a second and after four seconds of stream alike, so a quit
// that waited for what the stream brought would show.
TEST(ProgramQuit, EndsAModelThatNeverStopsAtOnce) {
  for (const auto streamFor : {500ms, 4000ms}) {
    SCOPED_TRACE(::testing::Message() << streamFor.count() << " ms of stream");
    endlessModel model;
    const fs::path root = modelHome("streaming-quit", model.srv.URL("/v1"));
    auto child = startInHome("zindrel-program-streaming-quit", root);
    ASSERT_GE(child.pid, 0);
    std::string seen;
    const bool streaming = ruvi::testing::ReadLine(child, "streaming", &seen, kGiveUp);
    for (int i = 0; i < 2000 && model.sent == 0; ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(streamFor);
    const int64_t before = model.sent;
    const auto quitAt = std::chrono::steady_clock::now();
    ::kill(child.pid, SIGTERM);
    const auto r = ruvi::testing::FinishChild(child, kGiveUp);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - quitAt);
    const std::string out = seen + r.output;
    ::testing::Test::RecordProperty(fmt::format("quit_ms_after_{}_ms", streamFor.count()), int(took.count()));
    std::fprintf(stderr, "after %lld ms of stream (%lld KiB sent): %lld ms from the signal to the end\n",
                 static_cast<long long>(streamFor.count()), static_cast<long long>(before >> 10),
                 static_cast<long long>(took.count()));
    ASSERT_TRUE(streaming) << out;
    ASSERT_FALSE(r.timedOut) << out;
    EXPECT_GT(before, 0) << "the stream reached the program before the quit";
    EXPECT_LE(took, kQuitBound) << took.count() << " ms from the signal to the process's end\n" << out;
    EXPECT_TRUE(model.gone) << "the stream was cut off by the quit";
    EXPECT_EQ(model.streams.load(), 1) << out;
    EXPECT_EQ(r.signal, 0) << out;
    EXPECT_EQ(r.status, 0) << out;
    EXPECT_NE(out.find("run returned\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("workers: explanation still runs"), std::string::npos) << out;
    fs::remove_all(root);
  }
}

}  // namespace
}  // namespace zindrel
