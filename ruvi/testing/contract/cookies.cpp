// The web-data cases of the contract suite: the shared cookie store keeps what is set,
// lists it for a URL, deletes by exact key and clears; a page prints to PDF.
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ruvi/testing/contract/contract.hpp"
#include "ruvi/testing/platformtest/handlers.hpp"

namespace ruvi::contract {
namespace {

// Drives a backend's asynchronous cookie and PDF calls from inside its run loop and compares a log
// of strings at the end. Each case queues its first work on the main thread, blocks in Run until a
// callback calls Quit, and then checks the log. The callbacks hold the case's locals by reference,
// so they must arrive before the case returns. A failed call is logged with its message where "ok"
// is expected, which makes the mismatch readable.
std::string outcome(const std::optional<base::Error>& err) { return err ? err->Message() : "ok"; }

// The names, sorted: the stores' orders are their own.
std::string cookieNames(const std::vector<platform::Cookie>& cs) {
  std::vector<std::string> n;
  for (const auto& c : cs) n.push_back(c.Name + "=" + c.Value);
  std::sort(n.begin(), n.end());
  std::string out;
  // The separator goes in front of every entry but the first, so an empty store gives an empty
  // string, logged as "[]".
  for (const auto& s : n) out += (out.empty() ? "" : " ") + s;
  return out;
}

}  // namespace

void CookiesSetListDeleteAndClear(World& w) {
  platform::Backend& be = w.backend();
  platform::AppController& a = be.App();
  std::vector<std::string> got;
  using Step = std::function<void(std::function<void()> next)>;
  // The URL is copied into each closure because the string passed to list is gone by the time the
  // step runs.
  const auto list = [&](std::string url) -> Step {
    return [&, url](std::function<void()> next) {
      a.ListCookies(url, [&, url, next](std::vector<platform::Cookie> cs, std::optional<base::Error> err) {
        got.push_back("list " + url + ": [" + cookieNames(cs) + "] " + outcome(err));
        next();
      });
    };
  };
  // Works in two stages: the label gives a function that takes next, and that gives the callback
  // which logs the outcome and moves on.
  const auto done = [&](std::string what) {
    return [&, what](std::function<void()> next) {
      return [&, what, next](std::optional<base::Error> err) {
        got.push_back(what + " " + outcome(err));
        next();
      };
    };
  };
  // The leading dot makes this cookie match subdomains too. The value's semicolon and equals sign
  // must come back unchanged.
  const platform::Cookie wide{.Name = "wide", .Value = "a;b=c", .Domain = ".example.com", .Path = "/", .SameSite = "lax"};
  const platform::Cookie host{.Name = "host", .Value = "h", .Domain = "example.com", .Path = "/docs", .SameSite = "strict"};
  const std::vector<Step> steps = {
      [&](auto next) { a.ClearCookies(done("clear")(next)); },
      list(""),
      [&](auto next) { a.SetCookie(wide, done("set wide")(next)); },
      [&](auto next) { a.SetCookie(host, done("set host")(next)); },
      list(""),
      list("http://www.example.com/docs/a"),
      list("http://example.com/docs/a"),
      [&](auto next) { a.DeleteCookie({"host", "example.com", "/docs"}, done("delete host")(next)); },
      list(""),
      [&](auto next) { a.ClearCookies(done("clear")(next)); },
      list(""),
  };
  // Each step gets a continuation that starts the next one, so no call begins before the previous
  // one has answered. After the eleventh step the index equals the size and the loop quits.
  std::function<void(std::size_t)> run = [&](std::size_t i) {
    if (i == steps.size()) return be.Quit();
    steps[i]([&run, i] { run(i + 1); });
  };
  w.handler().enqueue(be, [&] { run(0); });
  EXPECT_TRUE(be.Run().has_value());
  EXPECT_EQ(got, (std::vector<std::string>{
                     "clear ok",
                     "list : [] ok",
                     "set wide ok",
                     "set host ok",
                     "list : [host=h wide=a;b=c] ok",
                     "list http://www.example.com/docs/a: [wide=a;b=c] ok",
                     "list http://example.com/docs/a: [host=h wide=a;b=c] ok",
                     "delete host ok",
                     "list : [wide=a;b=c] ok",
                     "clear ok",
                     "list : [] ok",
                 }));
}

// A page window must deliver a document and a surface window, which has no page, must deliver an
// error, both on the main thread.
void PDFExportAnswersOnceWithTheDocument(World& w) {
  platform::Backend& be = w.backend();
  w.placeDisplays({{1, {0, 0, 1440, 900}, 1, "Main", true}});
  platform::WindowOptions page;
  page.Width = 300;
  page.Height = 200;
  platform::WindowOptions native = page;
  native.Surface = true;
  auto h = std::make_shared<platformtest::WindowRecorder>();
  auto web = be.NewWindow(page, h), content = be.NewWindow(native, h);
  ASSERT_TRUE(web.has_value() && content.has_value());
  w.enginePrints(**web);
  std::vector<std::string> got;
  const auto record = [&](const char* who) {
    return [&, who](platform::Bytes pdf, std::optional<base::Error> err) {
      // Takes at most five bytes, so the empty result of a failed print is not read past its end.
      const std::string head(pdf.begin(), pdf.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(5, pdf.size())));
      got.push_back(std::string(who) + (be.IsMainThread() ? " on main: " : " elsewhere: ") + head + " " +
                    (err ? "error" : "ok"));
      // The second answer ends the loop, whichever window it came from; two answers from one
      // window would fail the comparison.
      if (got.size() == 2) be.Quit();
    };
  };
  w.handler().enqueue(be, [&] {
    (*web)->PrintToPDF({.PageWidth = 8.5, .PageHeight = 11}, record("page"));
    (*content)->PrintToPDF({.PageWidth = 8.5, .PageHeight = 11}, record("content"));
  });
  EXPECT_TRUE(be.Run().has_value());
  // The two prints may finish in either order, so the log is sorted first.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"content on main:  error", "page on main: %PDF- ok"}));
  (*web)->Close();
  (*content)->Close();
}

}  // namespace ruvi::contract
