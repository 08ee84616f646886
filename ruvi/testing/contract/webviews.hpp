#pragma once
// The contract's embedded web view case: a web view made by ruvi::Window::NewWebView in
// a window showing native content, over a running ruvi::App, in both programs of app/.
// Its page runs in the world's engine (PageActions).
#include "ruvi/testing/contract/pages.hpp"

namespace ruvi::contract {

// Native content places the web view frame by frame: presses inside it, outside the
// native cover, reach the content as the web view's, and nowhere once it is no longer
// placed; its page's call through the bridge reaches a bound service as the host
// window's and the answer comes back to the page, whose title leaves the host's alone;
// Tab hands the keyboard into the page and, leaving it either way, back to the content.
void AppEmbeddedWebViewPlacedMessagingAndFocused(World& w);

}  // namespace ruvi::contract

#define ZR_CONTRACT_APP_WEB_VIEWS(suite, world) \
  ZR_CONTRACT_CASE(suite, world, AppEmbeddedWebViewPlacedMessagingAndFocused)
