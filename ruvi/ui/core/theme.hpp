#pragma once
// ui::Theme: the colours and metrics of the stock controls, and the user's system
// preferences that adapt it.
#include <memory>
#include <string>
#include <utility>

#include "ruvi/ui/core/rgba.hpp"

namespace ruvi::ui {

struct Preferences {
  Color Accent;  // the system accent colour; A = 0: none chosen
  bool ReduceMotion = false;
  bool HighContrast = false;
  float TextScale = 1;  // never 0 or less
  bool operator==(const Preferences&) const = default;
};

struct Theme {
  bool Dark = false;
  Color Background, Surface, SurfaceHover, SurfacePressed, Border;
  Color Text, TextMuted;
  Color Accent, AccentHover, AccentPressed, AccentText;
  Color Danger, Warning, Success;
  Color Selection, Focus;
  Color Inverse;      // empty: Text
  Color InverseText;  // empty: Background
  Color Scrollbar;
  float ScrollbarWidth = 0;  // 0 or less: 6
  float Radius = 0;
  float Spacing = 0;   // 0 or less: 4
  float FontSize = 0;  // 0 or less: 13
  std::string Font;    // empty: the text engine's default family

  bool operator==(const Theme&) const = default;

  // n spacing units.
  float Space(float n) const { return n * (Spacing > 0 ? Spacing : 4); }
  // n times the base font size.
  float Rem(float n) const { return n * (FontSize > 0 ? FontSize : 13); }
  float scrollbarWidth() const { return ScrollbarWidth > 0 ? ScrollbarWidth : 6; }
  // The background and text colours of inverse surfaces (toasts, tooltips).
  std::pair<Color, Color> inverse() const;
  // Adapts the theme in place to the user's accent colour, contrast and text size.
  void follow(const Preferences& p);
};

std::unique_ptr<Theme> LightTheme();
std::unique_ptr<Theme> DarkTheme();

}  // namespace ruvi::ui
