// The page cases of the contract suite through ruvi::Window and ruvi::Page over a
// running ruvi::App, and the page actions of the two worlds.
#include "ruvi/testing/contract/pages.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ruvi/app.hpp"
#include "ruvi/testing/contract/memorypage.hpp"
#include "ruvi/internal/darwin/objc.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/page.hpp"
#include "ruvi/protocol.hpp"
#include "ruvi/service.hpp"
#include "ruvi/window.hpp"

namespace ruvi::contract {
namespace {

using json = nlohmann::json;

// The in-memory world: its own page engine; it draws nothing.
class memoryPages final : public PageActions {
 public:
  explicit memoryPages(platformtest::Backend& be) : be_(be) {}
  void runPage(platform::Window& w) override { runMemoryPage(be_, dynamic_cast<platformtest::Window&>(w)); }
  void clickPage(platform::Window& w, double x, double y) override {
    clickMemoryPage(dynamic_cast<platformtest::Window&>(w), x, y);
  }
  std::optional<platform::Color> pagePixel(platform::Window&, double, double) override { return std::nullopt; }
  void runEmbeddedPage(platform::WebView& web) override {
    runMemoryPage(be_, dynamic_cast<platformtest::WebView&>(web));
  }
  bool embeddedPageFocused(platform::Window&, platform::WebView& web) override {
    return dynamic_cast<platformtest::WebView&>(web).focused;
  }

 private:
  platformtest::Backend& be_;
};

// The macOS world: the engine runs every page; the user clicks through the desktop and
// the screen is the desktop's screenshot.
class darwinPages final : public PageActions {
 public:
  explicit darwinPages(World& w) : w_(w) {}
  void runPage(platform::Window&) override {}
  void clickPage(platform::Window& w, double x, double y) override { w_.clickContent(w, x, y); }
  std::optional<platform::Color> pagePixel(platform::Window& w, double x, double y) override {
    w_.settle();
    const platform::Rect c = w.ContentBounds();
    std::size_t pw = 0, ph = 0;
    const auto capture = darwin::mustDlsymAs<std::uint8_t* (*)(double, double, double, double, std::size_t*, std::size_t*)>(
        darwin::libAppKit(), "zrd_capture_pixels");
    std::uint8_t* px = capture(c.X + x, c.Y + y, 1, 1, &pw, &ph);
    if (!px) return std::nullopt;
    const platform::Color got{px[0], px[1], px[2], 255};
    std::free(px);
    return got;
  }
  void runEmbeddedPage(platform::WebView&) override {}
  bool embeddedPageFocused(platform::Window& host, platform::WebView& web) override {
    const std::uintptr_t view = web.WebViewHandle();
    return view && darwin::send(objc::ID{host.Handle()}, "firstResponder") == objc::ID{view};
  }

 private:
  World& w_;
};

// Whole numbers as integers: the page's numbers arrive as floating point.
json wholeNumbers(json v) {
  if (v.is_number_float() && v.get<double>() == double(std::int64_t(v.get<double>()))) return std::int64_t(v.get<double>());
  if (v.is_structured()) {
    for (auto& item : v) item = wholeNumbers(item);
  }
  return v;
}

// A window at (100, 100) whose page runs in the world's engine, its events recorded.
std::shared_ptr<Window> pageWindow(World& world, const std::shared_ptr<pageEvents>& ev, const std::string& title) {
  auto win = NewWindow({.Title = title, .Width = 400, .Height = 300, .X = 100, .Y = 100});
  onMain([&] { pageActions(world).runPage(*win->native); });
  watchPage(win->Page(), ev);
  return win;
}

constexpr char kServedIndex[] = R"(<!doctype html><html><head><title>Served</title></head>
<body><p>served page</p><script>window.__inline = "ran";</script></body></html>)";

}  // namespace

bool pagesEventually(const std::function<bool()>& done) { return eventually(done, std::chrono::seconds(30)); }

void pageEvents::add(std::string e) {
  std::lock_guard lock(mu);
  seen.push_back(std::move(e));
}
bool pageEvents::has(const std::string& e) {
  std::lock_guard lock(mu);
  return std::find(seen.begin(), seen.end(), e) != seen.end();
}
std::size_t pageEvents::count(const std::string& e) {
  std::lock_guard lock(mu);
  return std::size_t(std::count(seen.begin(), seen.end(), e));
}
std::string pageEvents::all() {
  std::lock_guard lock(mu);
  std::string s;
  for (const auto& e : seen) s += e + "; ";
  return s;
}

void watchPage(const std::shared_ptr<Page>& page, const std::shared_ptr<pageEvents>& ev) {
  page->OnDidFinishLoad([ev] { ev->add("finished"); });
  page->OnDOMReady([ev] { ev->add("dom-ready"); });
  page->OnDidNavigate([ev](const std::string& url) { ev->add("navigated " + url); });
  page->OnPageTitleUpdated([ev](TitleEvent& e) { ev->add("title " + e.Title); });
}

std::string evalText(const std::shared_ptr<Page>& page, const std::string& script) {
  auto v = page->Eval(script);
  if (!v) return "error: " + v.error().Message();
  return wholeNumbers(*v).dump();
}

std::string untilInPage(const std::string& expr) {
  return "await new Promise(r => { const t = () => (" + expr + ") ? r() : setTimeout(t, 10); t(); });";
}

PageActions& pageActions(World& w) {
  if (auto* be = dynamic_cast<platformtest::Backend*>(&w.backend())) {
    static auto* memory = new memoryPages(*be);
    return *memory;
  }
  static auto* mac = new darwinPages(w);
  return *mac;
}

void AppPageLoadsRunsScriptsAndServesSchemes(World& world) {
  Protocol.Handle("zrpage", HandlerFunc([](ResponseWriter& rw, const HTTPRequest& r) {
                    if (r.URL.Path == "/index.html") {
                      rw.Header()["Content-Type"] = {"text/html"};
                      rw.Write(kServedIndex);
                    } else if (r.URL.Path == "/echo") {
                      std::ostringstream body;
                      body << r.Body->rdbuf();
                      rw.Header()["Content-Type"] = {"text/plain"};
                      rw.Write(r.Method + " " + body.str());
                    } else {
                      NotFound(rw);
                    }
                  }));
  auto events = std::make_shared<pageEvents>();
  pageEvents& ev = *events;
  auto win = pageWindow(world, events, "Window");
  auto page = win->Page();
  ASSERT_TRUE(page->LoadURL("zrpage://app/index.html"));
  ASSERT_TRUE(pagesEventually([&] { return ev.has("finished"); })) << ev.all();
  EXPECT_TRUE(ev.has("navigated zrpage://app/index.html")) << ev.all();
  EXPECT_TRUE(pagesEventually([&] { return ev.has("dom-ready"); })) << "the bridge's post reached the framework: " << ev.all();
  EXPECT_TRUE(pagesEventually([&] { return ev.has("title Served"); })) << ev.all();
  EXPECT_EQ(page->URL(), "zrpage://app/index.html");

  // Evaluation: values, the page's own state, promises, exceptions, statement lists.
  EXPECT_EQ(evalText(page, "1 + 1"), "2");
  EXPECT_EQ(evalText(page, "document.title"), R"("Served")");
  EXPECT_EQ(evalText(page, "window.__inline"), R"("ran")") << "the page's own script ran";
  EXPECT_EQ(evalText(page, "new Promise(r => setTimeout(() => r('later'), 10))"), R"("later")");
  EXPECT_EQ(evalText(page, "const a = 20; return {a: a + 1}"), R"({"a":21})");
  const std::string thrown = evalText(page, "(() => { throw new Error('boom'); })()");
  EXPECT_TRUE(thrown.starts_with("error: ") && thrown.find("boom") != std::string::npos) << thrown;

  // The page fetches through the program's scheme: method and body arrive, a missing
  // name is a 404.
  EXPECT_EQ(evalText(page, "fetch('zrpage://app/echo', {method: 'POST', body: 'payload'}).then(r => r.text())"),
            R"("POST payload")");
  EXPECT_EQ(evalText(page, "fetch('zrpage://app/missing').then(r => r.status)"), "404");

  // A call through the bridge: the page's message reaches the framework, which answers.
  EXPECT_EQ(evalText(page, "ruvi.call('ruvi:window.SetTitle', 'From the page').then(() => 'set')"), R"("set")");
  EXPECT_TRUE(pagesEventually([&] { return win->Title() == "From the page"; })) << win->Title();

  win->Destroy();
  Protocol.Handle("zrpage", nullptr);
}

namespace {

struct pagesGreeter {
  std::string Hello(const CallContext&, const std::string& who) { return "hello " + who; }
  int Count(const CallContext&, Channel<int>* ch, int n) {
    for (int i = 1; i <= n; ++i) {
      if (!ch->Send(i)) return i - 1;
    }
    return n;
  }
  static void Describe(tsgen::Record<pagesGreeter>& r) { r.Name("pages.Greeter"); }
  static void Methods(MethodTable<pagesGreeter>& m) {
    m.Add<&pagesGreeter::Hello>("Hello");
    m.Add<&pagesGreeter::Count>("Count");
  }
};

// A red band across the page (100 to 200 points down) over white, a link in the top
// left corner at the box the in-memory engine gives a page's first link, and a call of
// the bound service as the page starts.
constexpr char kFrontIndex[] = R"(<!doctype html><html><head><title>Front</title></head>
<body style="margin:0;background:#ffffff">
<a id="next" href="next.html" style="position:fixed;left:10px;top:10px;width:200px;height:20px;display:block">Next</a>
<div style="position:fixed;left:0;top:100px;width:100%;height:100px;background:#ff0000"></div>
<script>
ruvi.call("Greeter.Hello", "page").then((v) => { window.__hello = v; }, (e) => { window.__hello = "error: " + e.message; });
</script></body></html>)";

}  // namespace

void AppFrontendPageThroughTheFramework(World& world) {
  ASSERT_TRUE(BindAs("Greeter", ServiceOf(std::make_shared<pagesGreeter>())));
  SetFrontend(MemoryTree({{"index.html", kFrontIndex},
                          {"next.html", "<!doctype html><html><head><title>Next</title></head><body>next</body></html>"}}));
  auto events = std::make_shared<pageEvents>();
  pageEvents& ev = *events;
  auto veto = std::make_shared<std::atomic<bool>>(true);
  auto win = pageWindow(world, events, "Window");
  auto page = win->Page();
  page->OnWillNavigate([events, veto](NavigateEvent& e) {
    events->add("will " + e.URL + (e.UserInitiated ? " by the user" : ""));
    if (*veto) e.PreventDefault();
  });
  ASSERT_TRUE(page->LoadURL("ruvi://localhost/index.html"));
  ASSERT_TRUE(pagesEventually([&] { return ev.has("finished"); })) << ev.all();
  EXPECT_TRUE(pagesEventually([&] { return ev.has("title Front"); })) << ev.all();
  EXPECT_TRUE(pagesEventually([&] { return win->Title() == "Front"; })) << win->Title();

  // The page's call of the bound service as it started, and a channel streaming three
  // items to the page before the call's reply.
  EXPECT_EQ(evalText(page, untilInPage("window.__hello") + "return window.__hello;"), R"("hello page")");
  EXPECT_EQ(evalText(page, "const got = []; const ch = ruvi.channel((v) => got.push(v));"
                           "const n = await ruvi.call('Greeter.Count', ch, 3);" +
                               untilInPage("got.length >= 3") + "return {n, got};"),
            R"({"got":[1,2,3],"n":3})");

  // The screen shows the page: the red band, white below it.
  onMain([&] { win->Focus(); });
  if (auto px = onMainValue([&] { return pageActions(world).pagePixel(*win->native, 200, 150); })) {
    EXPECT_TRUE(pagesEventually([&] {
      return pageActions(world).pagePixel(*win->native, 200, 150) == platform::Color{255, 0, 0, 255};
    }));
    EXPECT_EQ(onMainValue([&] { return pageActions(world).pagePixel(*win->native, 200, 250); }),
              (platform::Color{255, 255, 255, 255}));
  }

  // The user clicks the link: the listener is asked and its veto keeps the page; once it
  // lets the click through, the next page loads.
  onMain([&] { pageActions(world).clickPage(*win->native, 50, 20); });
  ASSERT_TRUE(pagesEventually([&] { return ev.has("will ruvi://localhost/next.html by the user"); })) << ev.all();
  EXPECT_EQ(evalText(page, "document.title"), R"("Front")") << "the click was cancelled";
  EXPECT_EQ(page->URL(), "ruvi://localhost/index.html");
  *veto = false;
  onMain([&] { pageActions(world).clickPage(*win->native, 50, 20); });
  EXPECT_TRUE(pagesEventually([&] { return ev.has("title Next"); })) << ev.all();
  EXPECT_TRUE(pagesEventually([&] { return page->URL() == "ruvi://localhost/next.html"; })) << page->URL();
  EXPECT_EQ(ev.count("will ruvi://localhost/next.html by the user"), 2u) << ev.all();

  win->Destroy();
  SetFrontend(nullptr);
}

}  // namespace ruvi::contract
