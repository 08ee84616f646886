#pragma once
// A settings window as the benchmarks build it through the public builders: a
// scroll view of 30 rows in five sections with dividers between the rows, each row
// a label, a value text and a bordered, rounded box standing for a control.
#include <array>
#include <string>

#include "ruvi/ui/core/builders.hpp"

namespace ruvi::ui::bench {

inline constexpr int settingsSections = 5, settingsRowsPerSection = 6;

// The texts of the view, made once so that building it copies into kept storage.
struct settingsTexts {
  std::array<std::string, settingsSections> titles;
  std::array<std::string, settingsSections * settingsRowsPerSection> labels, values;
};

inline const settingsTexts& settingsViewTexts() {
  static const settingsTexts t = [] {
    settingsTexts s;
    for (int i = 0; i < settingsSections; i++) s.titles[i] = "Section " + std::to_string(i + 1);
    for (size_t i = 0; i < s.labels.size(); i++) {
      s.labels[i] = "Setting number " + std::to_string(i + 1);
      s.values[i] = "Value " + std::to_string((i * 37) % 100);
    }
    return s;
  }();
  return t;
}

// Builds the view under the current parent.
inline void settingsView(Context& ctx) {
  const settingsTexts& t = settingsViewTexts();
  context* c = ctx.build();
  if (!c) return;
  const Theme& th = *c->theme;
  Scroll(ctx).Grow(1).Padding(16).Children([&] {
    Column(ctx).Gap(16).Children([&] {
      for (int s = 0; s < settingsSections; s++) {
        Text(ctx, t.titles[static_cast<size_t>(s)]).Bold().TextColor(th.TextMuted);
        Column(ctx)
            .Background(th.Surface)
            .Radius(th.Radius)
            .Border(1, th.Border)
            .PaddingX(12)
            .Dividers(1, th.Border)
            .Children([&] {
              for (int r = 0; r < settingsRowsPerSection; r++) {
                const size_t i = static_cast<size_t>(s * settingsRowsPerSection + r);
                Row(ctx).Gap(8).PaddingY(8).Children([&] {
                  Text(ctx, t.labels[i]).Grow(1);
                  Text(ctx, t.values[i]).TextColor(th.TextMuted);
                  Box(ctx).Size(44, 24).Border(1, th.Border).Radius(6).Background(th.Background);
                });
              }
            });
      }
    });
  });
}

}  // namespace ruvi::ui::bench
