#pragma once
// The shell, screen and theme modules: default handlers for URLs and files, the
// displays, and the system's theme preferences. Each native call runs on the main
// thread; callers on other threads wait for it.
//
//   if (auto st = ruvi::Shell.OpenExternal("https://example.org"); !st) ...
//   auto d = ruvi::Screen.DisplayNearestPoint({x, y});
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "ruvi/geometry.hpp"
#include "ruvi/internal/platform/geometry.hpp"
#include "ruvi/listeners.hpp"

namespace ruvi {

class ShellModule {
 public:
  // Opens the URL with its default application. The URL is passed on unchecked:
  // callers decide what may be opened.
  base::Status OpenExternal(const std::string& url) const;
  // Opens a file or folder with its default application.
  base::Status OpenPath(const std::string& path) const;
  // Shows the file manager with the item selected.
  void ShowItemInFolder(const std::string& path) const;
};

struct Display {
  std::int64_t ID = 0;
  std::string Label;
  Rectangle Bounds;
  Rectangle WorkArea;  // the bounds without the menu bar and the Dock
  double ScaleFactor = 0;
  int Rotation = 0;
  bool Internal = false;
  bool Primary = false;
  bool operator==(const Display&) const = default;
};

class ScreenModule {
 public:
  // The displays in the platform's order.
  std::vector<Display> Displays() const;
  // The display containing p (edges included), else the one nearest to it; the
  // first in list order among equals; the zero display when there is none.
  Display DisplayNearestPoint(Point p) const;

  listeners<void()> onDisplaysChanged;  // fired on the main thread
};

struct ThemePreferences {
  platform::Color Accent;  // alpha 0: no accent colour known
  bool ReduceMotion = false;
  bool ReduceTransparency = false;
  bool HighContrast = false;
  double TextScale = 0;  // 1 is the normal size
  bool operator==(const ThemePreferences&) const = default;

  // {"accent":"#rrggbb[aa]"|null,"reduceMotion":...,"reduceTransparency":...,
  //  "highContrast":...,"textScale":<number>}
  base::Result<std::string> MarshalJSON() const;
  // Replaces the whole value from that form; "accent" may be any colour string.
  base::Status UnmarshalJSON(std::string_view json);
};

class ThemeModule {
 public:
  constexpr ThemeModule() = default;
  ThemeModule(const ThemeModule&) = delete;
  ThemeModule& operator=(const ThemeModule&) = delete;

  // Main thread: the cached preferences, read from the backend when the cache is
  // empty (a text scale of 0 or below becomes 1).
  ThemePreferences preferences();
  // Main thread: the backend reported a theme change; the cache is dropped.
  void changed();
  // Pushes the chosen appearance source to the backend (nothing when none is chosen).
  void apply();

  listeners<void()> onChange;  // fired on the main thread

  // Internal: the appearance source, guarded by mu ("dark", "light", or following
  // the system; empty when the program chose none).
  std::mutex mu;
  std::string source;

 private:
  ThemePreferences cache_;  // main thread only
  bool cacheValid_ = false;
};

extern constinit ShellModule Shell;
extern constinit ScreenModule Screen;
#if defined(__clang__)  // holds a std::string: see App in app.cpp
extern ThemeModule Theme;
#else
extern constinit ThemeModule Theme;
#endif

}  // namespace ruvi
