#pragma once
// The script injected at document start into every page of a window, and the
// records it is configured with.
#include <cstdint>
#include <string>

namespace ruvi::bridge {

// The configuration the bridge script receives, in its JSON member order.
struct Config {
  std::string Platform;   // "platform"
  std::int64_t WindowID = 0;  // "windowId"
  std::string Version;    // "version"
  std::string Secret;     // "secret"
  std::string Locale;     // "locale"
  std::string Dir;        // "dir"
};

// Title-bar metrics in CSS pixels ("height", "left", "right").
struct TitleBar {
  double Height = 0, Left = 0, Right = 0;
};

// The injectable bridge script configured by cfg.
std::string Script(const Config& cfg);
// The document-start script that delivers the title-bar event; height and insets in
// device pixels, zoom the page zoom (0 or less counts as 1).
std::string TitleBarScript(int height, int left, int right, double zoom);

}  // namespace ruvi::bridge
