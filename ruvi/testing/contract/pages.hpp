#pragma once
// The contract's page cases: a window's web page through the framework (ruvi::Window,
// ruvi::Page) over a running ruvi::App, in both programs of app/. What pages do in a
// world comes through PageActions: the macOS world's web views run their pages in the
// engine (the WebKit stand-in's web host); the in-memory world runs a window's page in
// its own page engine (memorypage.hpp) once asked.
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ruvi/testing/contract/app.hpp"
#include "ruvi/page.hpp"

namespace ruvi::contract {

class PageActions {
 public:
  virtual ~PageActions() = default;
  // w's page runs in an engine from now on (main thread, before its first load).
  virtual void runPage(platform::Window& w) = 0;
  // The user clicks at (x, y) points of w's page, which is in front (main thread).
  virtual void clickPage(platform::Window& w, double x, double y) = 0;
  // The colour the screen shows at (x, y) points of w's content; none in a world that
  // draws no pages (main thread).
  virtual std::optional<platform::Color> pagePixel(platform::Window& w, double x, double y) = 0;
  // The page of a web view embedded in native content runs in an engine from now on
  // (main thread, before its first load).
  virtual void runEmbeddedPage(platform::WebView& web) = 0;
  // Whether the embedded web view has the keyboard in host, its window (main thread).
  virtual bool embeddedPageFocused(platform::Window& host, platform::WebView& web) = 0;
};
// The page actions of the world (its backend tells which world it is).
PageActions& pageActions(World& w);

// Asks done() on the main thread until it holds (at most 30 s: the engine starts on the
// first load).
bool pagesEventually(const std::function<bool()>& done);

// Events of a page, recorded from the main thread and read by the test.
struct pageEvents {
  std::mutex mu;
  std::vector<std::string> seen;
  void add(std::string e);
  bool has(const std::string& e);
  std::size_t count(const std::string& e);
  std::string all();
};
// Records the page's load, DOM-ready, navigation and title events in ev.
void watchPage(const std::shared_ptr<Page>& page, const std::shared_ptr<pageEvents>& ev);

// The value (or "error: " and the message) of script evaluated in the page, whole
// numbers as integers.
std::string evalText(const std::shared_ptr<Page>& page, const std::string& script);
// A statement that waits, in the page, until the expression holds.
std::string untilInPage(const std::string& expr);

// A page of a scheme the program serves loads, runs its own and the program's scripts,
// answers evaluation (values, promises, exceptions, statement lists), fetches through
// the scheme and posts to the framework through the bridge.
void AppPageLoadsRunsScriptsAndServesSchemes(World& w);
// A frontend served from a MemoryTree through the "ruvi" scheme: the bridge calls a
// bound service, a channel streams to the page, the title reaches the listeners, a
// listener's veto keeps a link click from navigating, and the screen shows the page.
void AppFrontendPageThroughTheFramework(World& w);

}  // namespace ruvi::contract

#define ZR_CONTRACT_APP_PAGES(suite, world)                                 \
  ZR_CONTRACT_CASE(suite, world, AppPageLoadsRunsScriptsAndServesSchemes) \
  ZR_CONTRACT_CASE(suite, world, AppFrontendPageThroughTheFramework)
