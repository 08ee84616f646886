#pragma once
// The lookup road's world on the virtual desktop, shared by the end-to-end cases and
// the road's benchmark: a home of its own with settings (the OpenAI-style model on a
// local server) and an English-Chinese dictionary, a foreign application showing one
// sentence through accessibility (per-character boxes) and as pixels, a second
// application whose copy of the sentence exists only as pixels, and the program's
// own start-up (`ready`) wiring the hook, the loop, the card and the caches.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/e2e/e2e_test.hpp"
#include "app/main.hpp"
#include "app/popup.hpp"
#include "app/program/start.hpp"
#include "base/httptest.hpp"
#include "base/tempdir.hpp"
#include "internal/core/vocab.hpp"
#include "internal/core/zrd_testing.hpp"
#include "internal/platform/binding.hpp"
#include "internal/platform/hook.hpp"
#include "internal/platform/ocr.hpp"
#include "internal/platform/screen.hpp"
#include "ruvi/app.hpp"
#include "ruvi/testing/contract/contract.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/windowstate.hpp"
#include "standin/desktop/desktop.h"

namespace zindrel::roadtest {

inline constexpr const char* kSentence = "Make the migration idempotent so re-running it is safe.";
inline constexpr const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline constexpr std::int32_t kNotesPid = 5101, kViewerPid = 5102;
// The text element's first character box and the points between characters; its
// line is the element's height.
inline constexpr double kTextX = 100, kTextY = 100, kAdvance = 8, kLineH = 20;
// "idempotent" is characters 19 to 28 of the sentence.
inline constexpr int kWordStart = 19, kWordLen = 10;
// The pixel-only copy of the sentence (its line box's top left), well away from the
// element, in the second application's window.
inline constexpr double kPixelX = 100, kPixelY = 400;
inline constexpr double kFontPx = 16;

// The middle of "idempotent" in the element.
inline double axWordX() { return kTextX + (kWordStart + kWordLen / 2.0) * kAdvance; }
inline double axWordY() { return kTextY + kLineH / 2; }

// The explanation and the translation as the model streams them.
inline const std::vector<std::string>& explanationPieces() {
  static const std::vector<std::string> p{"MEANING: 幂等的\n", "EXPLAIN: 重复执行多次与执行一次结果相同。\n",
                                          "SENTENCE: 让迁移幂等，这样重跑也安全。"};
  return p;
}
inline const std::vector<std::string>& translationPieces() {
  static const std::vector<std::string> p{"让迁移", "保持幂等，", "这样重新运行它是安全的。"};
  return p;
}
inline std::string joined(const std::vector<std::string>& pieces) {
  std::string s;
  for (const auto& p : pieces) s += p;
  return s;
}

// The model service: OpenAI-style chat completions streamed as server-sent events in
// pieces, explanation or translation by the request's system prompt. Gates hold the
// stream before the given pieces until the test lets it on (Step); a delay holds the
// whole answer back.
class ModelService {
 public:
  enum Kind { explain = 0, translate = 1 };

  ModelService() {
    srv_.http.Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
      const Kind kind = req.body.find("translation engine") != std::string::npos ? translate : explain;
      std::function<void(Kind)> seen;
      {
        std::lock_guard lock(mu_);
        seen = onRequest_;
      }
      if (seen) seen(kind);
      ++requests_[kind];
      const auto pieces = kind == explain ? explanationPieces() : translationPieces();
      res.set_chunked_content_provider("text/event-stream", [this, kind, pieces](size_t, httplib::DataSink& sink) {
        const auto until = std::chrono::steady_clock::now() + delay_.load();
        while (std::chrono::steady_clock::now() < until && !srv_.Released())
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        int gate = 0;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
          if (kind == explain && gated(static_cast<int>(i))) {
            ++gate;
            held_ = gate;
            while (steps_.load() < gate && !srv_.Released()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
          const nlohmann::json d{{"choices", {{{"delta", {{"content", pieces[i]}}}}}}};
          const std::string ev = "data: " + d.dump() + "\n\n";
          if (!sink.write(ev.data(), ev.size())) return false;
        }
        const std::string done = "data: [DONE]\n\n";
        sink.write(done.data(), done.size());
        sink.done();
        ++ended_[kind];
        return true;
      }, [this](bool) { ++finished_; });
    });
    srv_.Start();
  }

  // The explanation's stream waits before these pieces, one Step each.
  void Gates(std::vector<int> before) {
    std::lock_guard lock(mu_);
    gates_ = std::move(before);
  }
  void Step() { ++steps_; }
  // The gate the stream waits at (from 1), 0 before the first.
  int Held() const { return held_; }
  void Delay(std::chrono::milliseconds d) { delay_ = d; }
  // Called on the server's thread as each request arrives, before it is counted.
  void OnRequest(std::function<void(Kind)> f) {
    std::lock_guard lock(mu_);
    onRequest_ = std::move(f);
  }
  int Requests(Kind k) const { return requests_[k]; }
  int Ended(Kind k) const { return ended_[k]; }
  // Requests whose answer is still being written (ended, failed or abandoned ones
  // are not).
  int Active() const { return requests_[explain] + requests_[translate] - finished_; }
  std::string BaseURL() const { return srv_.URL("/v1"); }

 private:
  bool gated(int i) {
    std::lock_guard lock(mu_);
    for (int g : gates_)
      if (g == i) return true;
    return false;
  }

  base::httptest::Server srv_;
  std::mutex mu_;
  std::vector<int> gates_;
  std::function<void(Kind)> onRequest_;
  std::atomic<int> steps_{0}, held_{0};
  std::atomic<std::chrono::milliseconds> delay_{std::chrono::milliseconds(0)};
  std::atomic<int> requests_[2]{0, 0}, ended_[2]{0, 0}, finished_{0};
};

// The user-data folder the program uses under home.
inline std::filesystem::path userData(const std::filesystem::path& home) {
  return home / "Library" / "Application Support" / "Zindrel";
}

// Settings (no first run, the model on the service, no dictionary offer) and the
// dictionary, written where the program reads them.
inline void writeHome(const std::filesystem::path& home, const std::string& modelURL) {
  const auto data = userData(home);
  std::filesystem::create_directories(data / "dicts");  // files: test
  const nlohmann::json s{{"api_format", "openai"},   {"openai_base_url", modelURL}, {"openai_model", "road-model"},
                         {"ocr_enabled", true},      {"ai_enabled", true},          {"target_lang", "zh-Hans"},
                         {"dict_prompted", true}};
  std::ofstream(data / "settings.json") << s.dump();  // files: test
  core::zrdtest::WriteFile(
      (data / "dicts" / "en-zh.zrd").string(),
      core::zrdtest::Build({.ID = "en-zh", .Name = "英汉", .Source = "en", .Target = "zh", .Version = "1"},
                           {{.word = "idempotent", .pron = "aɪˈdɛmpətənt", .senses = "adj. 幂等的\\nadj. 重复执行结果不变的"},
                            {.word = "migration", .pron = "maɪˈɡreɪʃn", .senses = "n. 迁移"},
                            {.word = "safe", .pron = "seɪf", .senses = "adj. 安全的"}}));
}

// The desktop: one 1440 x 900 display (scale 1) in white with the sentence drawn
// twice, both permissions, the notes application in front with its text element
// over the first copy and the viewer behind it, showing the second copy only as
// pixels. Returns the element. Main thread for placing the display.
inline std::uint64_t buildDesktop(ruvi::contract::World& w) {
  ruvi::onMain([&] {
    ruvi::internal::setWindowStateStore(nullptr);
    ruvi::internal::resetWindowStates();
    w.placeDisplays({{1, {0, 0, 1440, 900}, 1, "Main", true}});
  });
  zrd_set_permission(zrd_permission_accessibility, 1);
  zrd_set_permission(zrd_permission_screen_recording, 1);
  zrd_fill_color(1, 255, 255, 255, 255);
  const std::uint8_t black[4] = {0, 0, 0, 255}, none[4] = {0, 0, 0, 0};
  zrd_draw_text(1, kFont, kFontPx, black, none, kTextX, kTextY, kSentence);
  zrd_draw_text(1, kFont, kFontPx, black, none, kPixelX, kPixelY, kSentence);
  zrd_add_app("Viewer", "org.example.viewer", kViewerPid, 0);
  zrd_add_app("Notes", "org.example.notes", kNotesPid, 1);
  const std::uint64_t el = zrd_add_element(kNotesPid, 0, "AXTextArea", kTextX, kTextY, 600, kLineH);
  zrd_set_text(el, "AXValue", kSentence);
  zrd_set_advance(el, kAdvance);
  return el;
}

// Runs the program's start-up in this process as the program does: its name, the
// before-quit step that lets the card's windows close, then `ready` on the main
// thread; waits (at most limit) for the input hook's tap. HOME must already point at
// the home.
inline bool startProgram(std::chrono::seconds limit = std::chrono::seconds(20)) {
  ruvi::App.SetName("Zindrel");
  ruvi::App.OnBeforeQuit([](ruvi::QuitEvent&) {
    quitting = true;
    if (auto v = app().vocab) v->Flush();
  });
  ruvi::onMain([] { ready(); });
  return base::PollUntil([] { return platform::InputActive(); }, limit);
}

// A right Option tap at (x, y): the pointer moves there, the key goes down and up.
// Returns once the desktop has delivered both events to the tap.
inline void tapRightOption(double x, double y) {
  zrd_set_pointer(x, y);
  e2etest::tapRightOption(x, y);
}

inline void movePointer(double x, double y) {
  zrd_event e{};
  e.type = zrd_event_mouse_moved;
  e.x = x;
  e.y = y;
  zrd_inject(&e);
  zrd_wait_idle(5);
}

inline void pressEscape() {
  for (std::uint32_t type : {std::uint32_t(zrd_event_key_down), std::uint32_t(zrd_event_key_up)}) {
    zrd_event e{};
    e.type = type;
    e.keycode = 53;
    zrd_inject(&e);
  }
  zrd_wait_idle(5);
}

// The recogniser's lines in the desktop's pixels under a rectangle of points (scale
// 1), their boxes moved into screen points.
inline std::vector<platform::OCRLine> recognize(double x, double y, double w, double h) {
  std::size_t pw = 0, ph = 0;
  std::uint8_t* px = zrd_capture_pixels(x, y, w, h, &pw, &ph);
  if (!px) return {};
  platform::RGBAImage img = platform::RGBAImage::New(static_cast<int>(pw), static_cast<int>(ph));
  std::copy_n(px, pw * ph * 4, img.Buf->begin());
  std::free(px);
  auto lines = platform::RecognizeImage(img);
  if (!lines) return {};
  for (auto& l : *lines) {
    l.Rect.X += x, l.Rect.Y += y;
    for (auto& wd : l.Words) wd.Rect.X += x, wd.Rect.Y += y;
  }
  return *lines;
}

// The box of the viewer's pixel-only "idempotent" as the recogniser reads the screen.
inline std::optional<core::Rect> pixelWord() {
  for (const auto& l : recognize(0, kPixelY - 20, 800, 60))
    for (const auto& w : l.Words)
      if (w.Text == "idempotent") return w.Rect;
  return std::nullopt;
}

// The card's state as the main thread sees it.
struct cardSeen {
  bool visible = false, revealing = false, laidOut = false;
  int64_t capID = 0;
  popupMode mode = modeWord;
  core::Capture capture;
  std::vector<std::string> senses;
  bool dictUsed = false;
  aiState ai = aiNone;
  std::string aiText;
  aiState tr = aiNone;
  std::string trText;
  ruvi::Rectangle bounds;
  bool passThrough = false;
};
inline cardSeen seeCard() {
  return ruvi::onMainValue([] {
    cardSeen s;
    const auto& p = app().popup;
    if (!p) return s;
    s.visible = p->visible;
    s.revealing = p->revealing;
    // The last frame laid out the current content and measured the card.
    s.laidOut = p->measured == p->version && p->cardBox.H > 0;
    s.capID = p->capID;
    s.mode = p->mode;
    s.capture = p->capture;
    if (p->dict.Main) s.senses = p->dict.Main->Senses;
    s.dictUsed = p->dictUsed;
    s.ai = p->ai;
    s.aiText = p->aiText;
    s.tr = p->tr;
    s.trText = p->trText;
    if (p->win) s.bounds = p->win->Bounds();
    s.passThrough = p->passThrough;
    return s;
  });
}

}  // namespace zindrel::roadtest
