#pragma once
// What the tests of the card's requests share: a controller with a card, a language
// model on a local server (either dialect, scripted piece by piece, able to hold
// mid-stream), the free web translation on a local server, and the device's
// translation through the real native library over its scripted stand-ins.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/card_seam.hpp"
#include "app/controller_test.hpp"
#include "app/main.hpp"
#include "base/httptest.hpp"
#include "base/log.hpp"
#include "base/logtest.hpp"
#include "internal/core/freetranslate.hpp"
#include "internal/platform/folders.hpp"
#include "internal/platform/native.hpp"
#include "standin/ondevice/script.hpp"

namespace zindrel::testing {

// A model service answering every POST with a stream of server-sent events, in the
// dialect its path asks for (".../chat/completions" is the OpenAI-style one).
class ModelServer {
 public:
  struct Script {
    std::vector<std::string> pieces;
    int holdBefore = -1;  // waits before this piece (pieces.size(): before the end) until Open
    bool cut = false;     // ends without the closing event
    bool fail = false;    // ends with the service's error event (Anthropic-style)
    int status = 200;     // anything else: an error answer
  };

  ModelServer() {
    srv_.http.Post(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      Script sc;
      {
        std::lock_guard lock(mu_);
        bodies_.push_back(req.body);
        sc = script_;
      }
      const bool openai = req.path.find("/chat/completions") != std::string::npos;
      if (sc.status != 200) {
        res.status = sc.status;
        res.set_content(R"({"error":{"message":"busy"}})", "application/json");
        return;
      }
      res.set_chunked_content_provider("text/event-stream", [this, sc, openai](size_t, httplib::DataSink& sink) {
        const auto write = [&](const std::string& data) {
          const std::string ev = "data: " + data + "\n\n";
          sink.write(ev.data(), ev.size());
        };
        for (std::size_t i = 0; i <= sc.pieces.size(); ++i) {
          if (static_cast<int>(i) == sc.holdBefore) {
            held_ = true;
            while (!open_ && !srv_.Released()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
          if (i == sc.pieces.size()) break;
          nlohmann::json d = openai ? nlohmann::json{{"choices", {{{"delta", {{"content", sc.pieces[i]}}}}}}}
                                    : nlohmann::json{{"type", "content_block_delta"},
                                                     {"delta", {{"type", "text_delta"}, {"text", sc.pieces[i]}}}};
          write(d.dump());
        }
        if (sc.fail) {
          write(R"({"type":"error","error":{"type":"overloaded_error","message":"overloaded"}})");
        } else if (!sc.cut) {
          write(openai ? "[DONE]" : R"({"type":"message_stop"})");
        }
        sink.done();
        ++ended_;
        return true;
      });
    });
    srv_.Start();
  }

  void Set(Script s) {
    std::lock_guard lock(mu_);
    script_ = std::move(s);
    open_ = false;
    held_ = false;
  }
  void Open() { open_ = true; }
  bool Held() const { return held_; }
  // Answers written to their end.
  int Ended() const { return ended_; }
  int Requests() {
    std::lock_guard lock(mu_);
    return static_cast<int>(bodies_.size());
  }
  std::string Body(int i) {
    std::lock_guard lock(mu_);
    return bodies_.at(i);
  }
  std::string URL(const std::string& path = "") const { return srv_.URL(path); }

 private:
  base::httptest::Server srv_;
  std::mutex mu_;
  Script script_;
  std::vector<std::string> bodies_;
  std::atomic<bool> open_{false}, held_{false};
  std::atomic<int> ended_{0};
};

// The free web services: Google answers `answer` (optionally holding until Open),
// TranSmart always fails.
class FreeServer {
 public:
  FreeServer() {
    srv_.http.Post("/translate_a/single", [this](const httplib::Request&, httplib::Response& res) {
      ++google_;
      while (hold_ && !srv_.Released()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      res.set_content(R"([[[")" + answer + R"(","x",null]],null,"en"])", "application/json");
    });
    srv_.http.Post("/api/imt", [this](const httplib::Request&, httplib::Response& res) {
      ++tranSmart_;
      res.status = 500;
    });
    srv_.Start();
  }
  int Requests() const { return google_ + tranSmart_; }
  void Hold() { hold_ = true; }
  void Open() { hold_ = false; }
  std::string URL() const { return srv_.URL(""); }
  std::string answer = "译文";

 private:
  base::httptest::Server srv_;
  std::atomic<int> google_{0}, tranSmart_{0};
  std::atomic<bool> hold_{false};
};

class RequestTest : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    namespace fs = std::filesystem;
    fs::create_directories(lib_ / "linux-amd64");
    fs::create_symlink(ZR_NATIVE_LIB, lib_ / "linux-amd64" / "libzrnative.so");
    Device({});
    core::googleBaseURL = free_.URL();
    core::tranSmartBaseURL = free_.URL();
    core::setGoogleBackoff(std::nullopt);
    OnMain([this] {
      resetHooksForTest();
      app().popup = card_;
    });
  }
  void TearDown() override {
    // Ends whatever still runs, so no worker outlives the servers by much.
    OnMain([] {
      if (app().cancelAI) app().cancelAI();
      if (app().cancelAsk) app().cancelAsk();
      app().popup = nullptr;
      resetHooksForTest();
    });
    platform::SetResourceDir("");
    platform::resetNativeForTest();
    ControllerTest::TearDown();
  }

  // Scripts the device (the on-device stand-ins); it lacks every language pair
  // unless the script says otherwise.
  void Device(const nlohmann::json& script) {
    standin::WriteScript(script_.string(), script);
    platform::SetResourceDir(lib_.string());
    platform::resetNativeForTest();
  }
  // The device translates English into Simplified Chinese as "zh:" + the text.
  void DeviceTranslates() {
    Device({{"translation", {{"pairs", {{"en>zh-Hans", "installed"}}}, {"batches", {{"*", {{"prefix", "zh:"}}}}}}}});
  }

  // A usable model on the local server (no key: the address is this machine's).
  void UseModel(const std::string& format = "anthropic") {
    OnMain([&] {
      app().updateSettings([&](core::Settings& s) {
        s.APIFormat = format;
        s.Model = "m1";
        s.BaseURL = model_.URL();
        s.OpenAIModel = "m1";
        s.OpenAIBaseURL = model_.URL("/v1");
      });
    });
  }
  // A remote model without a key: no model is usable.
  void NoModel() {
    OnMain([] {
      app().updateSettings([](core::Settings& s) {
        s.APIFormat = "anthropic";
        s.BaseURL = "https://model.invalid";
      });
    });
  }
  void Edit(const std::function<void(core::Settings&)>& edit) {
    OnMain([&] { app().updateSettings(edit); });
  }

  // Reads the card on the main thread.
  template <typename F>
  auto Card(F f) {
    return OnMain([&] { return f(*card_); });
  }
  bool CardUntil(const std::function<bool(const popup&)>& cond) {
    return WaitUntil([&] { return OnMain([&] { return cond(*card_); }); });
  }

  std::shared_ptr<popup> card_ = std::make_shared<popup>();
  ModelServer model_;
  FreeServer free_;
  std::filesystem::path lib_ = home_.path / "resources", script_ = home_.path / "script.json";
  ruvi::testing::EnvVar scriptVar_{"ZR_ONDEVICE_SCRIPT", script_.c_str()};
};

// An English capture of "run" in a sentence and a paragraph.
inline core::Capture RunCapture() {
  core::Capture c;
  c.Token = "run";
  c.Line = "They run home.";
  c.Sentence = "They run home.";
  c.Paragraph = "They run home. It is late.";
  c.Method = "AX";
  c.Lang = "en";
  c.WordRect = {10, 20, 30, 12};
  return c;
}

}  // namespace zindrel::testing
