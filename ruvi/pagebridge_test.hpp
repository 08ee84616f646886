#pragma once
// Tests that act as a window's page: they post secret-prefixed strings to the
// window's message callback and read what the window hands the page to evaluate.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ruvi/windowfixture_test.hpp"

namespace ruvi::testing {

class BridgeFixture : public WindowsFixture {
 protected:
  using Texts = std::vector<std::string>;
  // A hidden page window with a hidden title bar 56 device pixels high at zoom 2.
  static std::shared_ptr<Window> pageWindow(std::vector<std::string> trustedOrigins = {}) {
    WindowOptions o;
    o.Hidden = true;
    o.TitleBarStyle = "hidden";
    o.TitleBarHeight = 56;
    o.Page.ZoomFactor = 2;
    o.Page.TrustedOrigins = std::move(trustedOrigins);
    return NewWindow(o);
  }
  // The page posts text exactly as given.
  static void postRaw(const std::shared_ptr<Window>& w, const std::string& text) {
    auto n = NativeOf(w);
    onMain([&] { n->FireNow([&](platform::WindowHandler& h) { h.Message(text); }); });
  }
  static void post(const std::shared_ptr<Window>& w, const std::string& body) { postRaw(w, w->secret + body); }
  // What the window handed the page to evaluate, after every delivery already posted.
  static Texts evals(const std::shared_ptr<Window>& w) {
    auto n = NativeOf(w);
    return onMainValue([&] { return n->page.evals; });
  }
  // The deliveries once one of them contains text (calls answer on threads of their
  // own); all of them after a few seconds without it.
  static std::string deliveredWith(const std::shared_ptr<Window>& w, const std::string& text) {
    std::string all;
    for (int i = 0; i < 500; ++i) {
      all.clear();
      for (const auto& e : evals(w)) all += e + "\n";
      if (all.find(text) != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return all;
  }
  // The messages of one delivery script.
  static nlohmann::json batch(const std::string& script) {
    const std::string open = "__ruvi.receive(", close = ")";
    EXPECT_TRUE(script.starts_with(open) && script.ends_with(close)) << script;
    return nlohmann::json::parse(script.substr(open.size(), script.size() - open.size() - close.size()));
  }
};

}  // namespace ruvi::testing
