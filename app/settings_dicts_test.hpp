#pragma once
// What the 词典 tab's and the first-run guide's tests share: a view window over a
// fresh controller whose dictionary manager works in a temporary folder, fetching
// from a loopback server that serves a catalogue and dictionary files. A file may
// be refused (404) or held after its first half until the server stops.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/core/placetest.hpp"
#include "app/controller_test.hpp"
#include "app/dicts.hpp"
#include "app/dicts_test.hpp"
#include "app/main.hpp"
#include "app/views_test.hpp"
#include "base/deflatetest.hpp"
#include "base/httptest.hpp"
#include "base/tempdir.hpp"
#include "internal/core/download.hpp"
#include "internal/core/zrd_testing.hpp"
#include "internal/platform/binding.hpp"
#include "standin/desktop/desktop.h"

namespace zindrel::dicttabtest {

using namespace std::chrono_literals;
using testing::OnMain;
using testing::WaitUntil;

// Serves /dicts.json and /files/<name>: "held" files send their first half and then
// wait for the server to stop; names not put answer 404.
struct tabServer {
  base::httptest::Server srv;
  std::mutex mu;
  std::string catalog = R"({"dicts":[]})";
  std::atomic<int> catalogStatus{200}, catalogRequests{0}, fileRequests{0};
  std::atomic<bool> holdCatalog{false};  // the catalogue waits until this clears or the server stops
  std::map<std::string, std::string> files;
  std::map<std::string, bool> held;

  tabServer() {
    srv.http.Get("/dicts.json", [this](const httplib::Request&, httplib::Response& res) {
      ++catalogRequests;
      while (holdCatalog && !srv.Released()) std::this_thread::sleep_for(2ms);
      std::lock_guard lock(mu);
      res.status = catalogStatus;
      res.set_content(catalog, "application/json");
    });
    srv.http.Get(R"(/files/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      base::httptest::KeepRange(req);
      ++fileRequests;
      std::lock_guard lock(mu);
      auto it = files.find(req.matches[1].str());
      if (it == files.end()) {
        res.status = 404;
        return;
      }
      auto body = std::make_shared<std::string>(it->second);
      const bool hold = held[it->first];
      res.set_content_provider(body->size(), "application/octet-stream",
                               [this, body, hold](size_t off, size_t len, httplib::DataSink& sink) {
                                 const size_t half = body->size() / 2;
                                 if (hold && off >= half) {
                                   while (!srv.Released() && sink.is_writable()) std::this_thread::sleep_for(2ms);
                                   return false;
                                 }
                                 size_t n = len;
                                 if (hold) n = std::min(n, half - off);
                                 return sink.write(body->data() + off, n);
                               });
    });
    srv.Start();
  }
  void setCatalog(const std::vector<core::CatalogDict>& dicts) {
    nlohmann::json j = core::DictCatalog{.Dicts = dicts};
    std::lock_guard lock(mu);
    catalog = j.dump();
  }
  void put(const std::string& name, std::string bytes, bool hold = false) {
    std::lock_guard lock(mu);
    files[name] = std::move(bytes);
    held[name] = hold;
  }
};

inline core::CatalogDict entry(std::string id, std::string name, std::string target, std::string version = "1",
                               std::int64_t entries = 25000, std::int64_t size = 1258291) {
  core::CatalogDict d;
  d.ID = std::move(id);
  d.Name = std::move(name);
  d.Source = "en";
  d.Target = std::move(target);
  d.Version = std::move(version);
  d.Entries = entries;
  d.License = "MIT";
  d.File = "files/" + d.ID + ".zrd.gz";
  d.Size = size;
  return d;
}

// A window over a fresh controller with a dictionary manager in dir, fetching from
// the server.
class DictWindow : public viewtest::ViewWindow {
 protected:
  base::TempDir tmp{"zr-dicttab"};
  std::filesystem::path dir = tmp.path / "dicts";
  std::unique_ptr<tabServer> server = std::make_unique<tabServer>();
  ruvi::testing::EnvVar urlVar{"ZINDREL_DICT_URL", server->srv.URL("/").c_str()};

  void SetUp() override {
    ViewWindow::SetUp();
    ASSERT_TRUE(platform::ensureLoaded());
    zrd_reset();
    std::filesystem::create_directories(dir);
    OnMain([this] {
      resetAppForTest();
      app().settingsFile = core::In((tmp.path / "settings.json").string());
      app().settings = core::LoadSettings(app().settingsFile, defaultSettings());
    });
    init();
  }
  void TearDown() override {
    ViewWindow::TearDown();
    // The manager waits for its workers, which may wait for the main thread: it goes
    // away here, after the server has let every held answer go.
    server->srv.Stop();
    std::shared_ptr<dictManager> m = OnMain([] { return std::exchange(app().dicts, nullptr); });
    m.reset();
    OnMain([] { resetAppForTest(); });
    zrd_reset();
  }

  // The manager over dir (with whatever was put there), told to redraw the window.
  // The manager's clock: steady time plus skip.
  std::atomic<int64_t> skipMinutes{0};
  void makeManager() {
    std::shared_ptr<dictManager> m = newDictManager(
        dir.string(), [this] { return std::chrono::steady_clock::now() + std::chrono::minutes(skipMinutes.load()); });
    m->setOnChange([this] {
      ruvi::postMain([this] {
        if (w) w->Invalidate();
      });
    });
    OnMain([&] { app().dicts = m; });
  }
  void install(const core::DictInfo& d) {
    core::zrdtest::WriteFile((dir / (d.ID + ".zrd")).string(),
                             core::zrdtest::Build(d, {{.word = "idempotent", .senses = "幂等的"}}));
  }
  // Frames until cond holds on the main thread (the clock moves a frame each time).
  bool frameUntil(const std::function<bool()>& cond) {
    return WaitUntil([&] {
      advance(16ms);
      frame();
      return OnMain([&] { return cond(); });
    });
  }
  // The goldens of open's window once its transitions came to rest (frames a
  // second apart).
  void goldens(const std::string& prefix, viewtest::viewOptions o,
               const std::function<void(const viewtest::viewOptions&)>& open) {
    goldenSet(prefix, o, open, [&] { runToRest(1000ms); });
  }
  bool frameUntilShows(std::string_view text) {
    return WaitUntil([&] {
      advance(16ms);
      frame();
      return shows(text);
    });
  }
};

}  // namespace zindrel::dicttabtest
