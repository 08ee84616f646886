// The web-page update window as the user meets it: the application over the macOS
// backend (the stand-ins), the page in the real engine, clicks and keys through the
// desktop.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/goldentest.hpp"
#include "ruvi/app.hpp"
#include "ruvi/testing/contract/app.hpp"
#include "ruvi/testing/contract/pages.hpp"
#include "ruvi/internal/darwin/objc.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/plugins/updater/session.hpp"
#include "ruvi/plugins/updater/updater.hpp"
#include "ruvi/plugins/updater/web.hpp"
#include "ruvi/service.hpp"
#include "ruvi/window.hpp"

namespace ruvi::updater {
namespace {

using contract::evalText;
using contract::pagesEventually;

// Evaluates script in the page from this thread (evaluation waits for the main thread)
// until its text answer satisfies ok, for at most 30 s; the last answer.
std::string pageUntil(const std::shared_ptr<ruvi::Page>& page, const std::string& script,
                      const std::function<bool(const std::string&)>& ok) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string got = evalText(page, script);
  while (!ok(got) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    got = evalText(page, script);
  }
  return got;
}

// An updater that always finds version 2.0 with notes; installing counts.
struct engineUpdater {
  // Like the menu-bar application, the program runs on when its last window closes.
  ruvi::Remover keepRunning = App.OnWindowAllClosed([] {});
  std::shared_ptr<updater> u;
  std::atomic<int> installs{0};
  std::vector<std::thread> workers;

  engineUpdater() {
    environment env{
        .now = [] { return std::chrono::system_clock::now(); },
        .after = [](std::chrono::nanoseconds, std::function<void()>) { return std::function<void()>([] {}); },
        .go = [](std::function<void()> fn) { fn(); },
        .enabled = [] { return true; },
        .check =
            [this](const base::Context&) {
              return base::Result<std::optional<release>>(release{
                  .version = "2.0",
                  .notes = "## 新功能\n\n* 更快的查词\n* [发布说明](https://example.org/notes)",
                  .install =
                      [this](const base::Context&, const std::function<void(std::int64_t, std::int64_t)>&) {
                        installs++;
                        return base::Status{};
                      }});
            },
        .onResume = [](std::function<void()>) {},
        .relaunch = [] {},
        .userData = []() -> base::Result<std::shared_ptr<base::Level>> { return base::Fail("none"); },
        .whenReady = [](std::function<void()> fn) { fn(); },
    };
    u = std::make_shared<updater>(Options{.Language = "zh-Hans"}, openWindow, std::move(env));
  }
  ~engineUpdater() {
    if (auto s = u->running()) s->close();
    for (auto& t : workers) t.join();
    keepRunning();
  }
  // Begins a user session; its window once its page drew the offer.
  std::shared_ptr<ruvi::Window> offer() {
    workers.emplace_back([u = u] { u->begin(true); });
    std::shared_ptr<ruvi::Window> w;
    EXPECT_TRUE(pagesEventually([&] {
      auto s = u->running();
      w = s ? s->window() : nullptr;
      return w != nullptr;
    }));
    if (!w) return nullptr;
    EXPECT_EQ(pageUntil(w->Page(), "document.querySelectorAll('#buttons button').length",
                        [](const std::string& n) { return n == "2"; }),
              "2");
    return w;
  }
};

// Each case: the web host, and an updater bound as the page's service.
class UpdaterWebEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(std::string(ZR_STANDIN_DIR) + "/zr-webkit-host"))
      GTEST_SKIP() << "the WebKit stand-in's web host is not built";
    ASSERT_TRUE(ruvi::bind("plugin:updater", ruvi::ServiceOf(service{eu.u}), true));
  }
  contract::World& world = contract::appWorld();
  engineUpdater eu;
};

// The centre of the page's element matched by selector, in content points.
std::pair<double, double> centreOf(const std::shared_ptr<ruvi::Window>& w, const std::string& selector) {
  const std::string js = "const r = document.querySelector('" + selector + "').getBoundingClientRect();";
  const double x = std::stod(evalText(w->Page(), js + "return Math.round(r.left + r.width / 2);"));
  const double y = std::stod(evalText(w->Page(), js + "return Math.round(r.top + r.height / 2);"));
  return {x, y};
}

TEST_F(UpdaterWebEngine, TheUpdatePageInTheEngine) {
  // The offer, drawn in zh-Hans with the notes' HTML, under the page's policy.
  auto w = eu.offer();
  ASSERT_TRUE(w);
  auto page = w->Page();
  EXPECT_EQ(evalText(page, "document.documentElement.lang"), R"("zh-Hans")");
  EXPECT_EQ(evalText(page, "document.querySelector('#buttons .default').textContent"), R"("安装更新")");
  EXPECT_EQ(evalText(page, "document.getElementById('notes').querySelector('h2').textContent"), R"("新功能")");
  EXPECT_EQ(evalText(page, "document.getElementById('main').classList.contains('noicon')"), "true");
  EXPECT_EQ(evalText(page, "const s = document.createElement('script'); s.textContent = 'window.__ran = 1';"
                           "document.body.appendChild(s); return window.__ran === undefined;"),
            "true")
      << "a script without the nonce ran";

  // The first Fit: the measured width within the session's limits, the release height.
  const int measured = std::stoi(evalText(
      page, "const m = getComputedStyle(document.getElementById('main'));"
            "const a = document.getElementById('aside').getBoundingClientRect().width;"
            "return Math.ceil(parseFloat(m.paddingLeft) + a + (a > 0 ? 40 : 0) +"
            "document.getElementById('buttons').getBoundingClientRect().width + parseFloat(m.paddingRight));"));
  EXPECT_GT(measured, 200);
  const std::pair<int, int> want{std::max(620, std::min(measured, 1000)), 440};
  EXPECT_TRUE(pagesEventually([&] { return w->ContentSize() == want; })) << w->ContentSize().first;

  // A picture of the window for whoever reads the test output.
  if (const char* out = std::getenv("ZR_TEST_OUTPUT")) {
    onMain([&] { world.settle(); });
    using captureFn = std::uint8_t* (*)(double, double, double, double, std::size_t*, std::size_t*);
    static const auto capture = reinterpret_cast<captureFn>(darwin::mustDlsymDefault("zrd_capture_pixels"));
    const platform::Rect c = onMainValue([&] { return w->native->ContentBounds(); });
    std::size_t pw = 0, ph = 0;
    if (std::uint8_t* px = capture(c.X, c.Y, c.Width, c.Height, &pw, &ph)) {
      std::filesystem::create_directories(out);
      EXPECT_TRUE(base::goldentest::WritePNG(std::string(out) + "/updater-web-window.png", static_cast<int>(pw),
                                 static_cast<int>(ph), std::span<const std::uint8_t>(px, pw * ph * 4)));
      std::free(px);
    }
  }

  // A click on "安装更新" answers once, with the checkbox's state.
  evalText(page, "document.getElementById('auto').checked = true; return 0;");
  const auto [x, y] = centreOf(w, "#buttons .default");
  onMain([&] { contract::pageActions(world).clickPage(*w->native, x, y); });
  onMain([&] { contract::pageActions(world).clickPage(*w->native, x, y); });
  EXPECT_TRUE(pagesEventually([&] { return eu.installs.load() >= 1; }));
  EXPECT_EQ(eu.installs.load(), 1);
  EXPECT_TRUE(eu.u->current().AutomaticDownloads);

  // The window closes when the session ends.
  if (auto s = eu.u->running()) s->close();
  EXPECT_EQ(pageUntil(page, "1", [](const std::string& v) { return v.starts_with("error"); }),
            "error: ruvi: window has been destroyed");
}

// Escape is the user's "稍后提醒我": the page takes the key without a click first, the
// answer carries the checkbox, and the session ends with its window.
TEST_F(UpdaterWebEngine, EscapeRemindsLater) {
  auto w = eu.offer();
  ASSERT_TRUE(w);
  auto page = w->Page();

  // Only "稍后提醒我" stores the checkbox: closing the window would leave it as it was.
  evalText(page, "document.getElementById('auto').checked = true; return 0;");
  ASSERT_FALSE(eu.u->current().AutomaticDownloads);
  onMain([&] { world.pressEscape(*w->native); });
  EXPECT_TRUE(pagesEventually([&] { return eu.u->running() == nullptr; })) << "the session did not end";
  EXPECT_TRUE(eu.u->current().AutomaticDownloads);
  EXPECT_EQ(eu.u->current().SkippedVersion, "");
  EXPECT_EQ(eu.installs.load(), 0);
  EXPECT_EQ(pageUntil(page, "1", [](const std::string& v) { return v.starts_with("error"); }),
            "error: ruvi: window has been destroyed");
}

}  // namespace
}  // namespace ruvi::updater

int main(int argc, char** argv) { return ruvi::contract::runOnApp(argc, argv, ruvi::contract::newDarwinWorld); }
