/*
 * Supplies a small set of light and dark colours, a hover background and an icon lookup for
 * drawing the overlay's toolbar.
 */
#pragma once
// TEMPORARY: the few shared view names the overlay uses, until the shared styles
// land; removed when they do.
#include <memory>
#include <string_view>

#include "ruvi/ui/builders.hpp"
#include "ruvi/ui/svg.hpp"
#include "ruvi/ui/theme.hpp"

namespace zindrel {

// `inlinePaletteFor` fills these by position, so reordering them swaps colours without a compile
// error.
struct inlinePalette {
  ruvi::ui::Color separator, fill, secondary, tertiary, accent, success, danger, card;
};

inline inlinePalette inlinePaletteFor(const ruvi::ui::Theme& t) {
  using ruvi::ui::RGBA;
  if (t.Dark)
    return {RGBA(255, 255, 255, 0x17), RGBA(255, 255, 255, 0x1A), RGBA(0xEB, 0xEB, 0xF5, 0x99),
            RGBA(0xEB, 0xEB, 0xF5, 0x52), t.Accent, RGBA(0x30, 0xD1, 0x58, 255), RGBA(0xFF, 0x45, 0x3A, 255),
            RGBA(0x28, 0x28, 0x2B, 255)};
  return {RGBA(0, 0, 0, 0x17), RGBA(0, 0, 0, 0x0E), RGBA(0x3C, 0x3C, 0x43, 0x9E), RGBA(0x3C, 0x3C, 0x43, 0x52),
          t.Accent, RGBA(0x28, 0xA7, 0x45, 255), RGBA(0xD7, 0x00, 0x15, 255), RGBA(255, 255, 255, 255)};
}

// Sets the background from the hover state at the moment of the call, so it has to run on every
// pass.
inline void inlineButtonFX(ruvi::ui::Element e, ruvi::ui::Color rest, ruvi::ui::Color hover) {
  e.Background(e.Hovered() ? hover : rest);
}

// Returns null for every name, so callers have to cope without an icon.
inline std::shared_ptr<ruvi::ui::SVG> inlineIcon(std::string_view) { return nullptr; }

}  // namespace zindrel
