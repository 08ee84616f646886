#pragma once
// The script injected at document start into every page of a window, and the
// records it is configured with or that its events carry.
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

// The payload of the locale event ("locale", "dir").
struct Locale {
  std::string Tag;  // "locale"
  std::string Dir;  // "dir": "rtl" or "ltr"
};

// The JSON forms, members in the order above. escapeHTML writes "<", ">" and "&"
// inside strings as \u003c, \u003e and \u0026 (for text placed into a script
// that a page parses); U+2028 and U+2029 are always escaped.
std::string ToJSON(const Config& c, bool escapeHTML = true);
std::string ToJSON(const TitleBar& t, bool escapeHTML = true);
std::string ToJSON(const Locale& l, bool escapeHTML = true);

// Device-pixel title-bar metrics in CSS pixels at the page zoom (0 or less counts as 1).
TitleBar ScaledTitleBar(int height, int left, int right, double zoom);

// The injectable bridge script configured by cfg.
std::string Script(const Config& cfg);
// The document-start script that delivers the title-bar event; height and insets in
// device pixels, zoom the page zoom (0 or less counts as 1).
std::string TitleBarScript(int height, int left, int right, double zoom);

}  // namespace ruvi::bridge
