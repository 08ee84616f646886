#pragma once
// The contract's page cases: a window's web page through the framework (ruvi::Window,
// ruvi::Page) over a running ruvi::App, in both programs of app/. What pages do in a
// world comes through PageActions: the macOS world's web views run their pages in the
// engine (the WebKit stand-in's web host); the in-memory world runs a window's page in
// its own page engine (memorypage.hpp) once asked.
#include <optional>

#include "ruvi/internal/contract/app.hpp"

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
};
// The page actions of the world (its backend tells which world it is).
PageActions& pageActions(World& w);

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
