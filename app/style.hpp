#pragma once
// The application's look: one named palette per appearance, the hover, press and
// sliding-selection effects, and the small widgets every window builds its
// controls from (cards, sections, settings rows, pills, key caps, status labels,
// icon tiles, the select button and the icon button); and the built-in icons and
// application picture. All builders run on the main thread inside a build pass
// and append under the current parent; decorators return the element they got.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ruvi/ui/paint/bitmap.hpp"
#include "ruvi/ui/core/builders.hpp"
#include "ruvi/ui/paint/svg.hpp"
#include "ruvi/ui/core/theme.hpp"

namespace zindrel {

namespace ui = ruvi::ui;

// The eighteen named colours of every window, in this order.
struct palette {
  ui::Color window, toolbar, group, separator, fill, text, secondary, tertiary, accent, success, warning, danger,
      card, highlight, purple, content, groupHover, shade;
  bool operator==(const palette&) const = default;
};

// The dark column when the theme is dark, else the light one; accent is the theme's.
palette paletteFor(const ui::Theme& theme);

// The three fixed animations of the effects.
ui::Animation hoverAnimation();  // 120 ms tween, default easing
ui::Animation pressAnimation();  // spring 0.5 s, bounce 0.15
ui::Animation slideAnimation();  // spring 280 ms, bounce 0.08

// Built-in images: PNG bytes to a bitmap of the image's size; data that does not
// decode stops the program with the decoder's error.
std::shared_ptr<ui::Bitmap> mustBitmap(std::span<const uint8_t> data);

// The built-in Lucide icons by name ("settings", "x", …), parsed once; an unknown
// name stops the program. iconNames lists all of them.
std::shared_ptr<ui::SVG> icon(std::string_view name);
const std::vector<std::string_view>& iconNames();
// The built-in 512 × 512 application picture (set by init).
extern std::shared_ptr<ui::Bitmap> appIcon;
// Start-up: parses every built-in icon and decodes appIcon.
void init();

// Effects.
ui::Element hoverFill(ui::Element e, ui::Color rest, ui::Color hover);
ui::Element pressable(ui::Element e, float scale);
ui::Element buttonFX(ui::Element e, ui::Color rest, ui::Color hover);
ui::Element shade(ui::Element e, const palette& p);
// The sliding highlight of a segmented control: track holds the items, selected
// is the chosen one.
void slider(ui::Element track, ui::Element selected, ui::Color colour, float radius);

// Containers. A row builder appends one row under the section's card.
using rowBuilder = std::function<void()>;
ui::Element card(ui::Element e, float radius, const palette& p);
ui::Element card(ui::Element e, const palette& p, float radius);
ui::Element section(ui::Context& ctx, std::string_view title, std::string_view note,
                    const std::vector<rowBuilder>& rows, const palette& p);
// below is always called (a missing one is a programming error); trailing is optional.
ui::Element rowWith(ui::Context& ctx, std::string_view title, const std::function<void()>& below,
                    const std::function<void()>& trailing, const palette& p);
ui::Element row(ui::Context& ctx, std::string_view title, std::string_view subtitle,
                const std::function<void()>& trailing, const palette& p);

// Small widgets.
ui::Element keycap(ui::Context& ctx, std::string_view label, float size, const palette& p);
ui::Element keycap(ui::Context& ctx, std::string_view label, const palette& p, float size);
ui::Element pill(ui::Context& ctx, std::string_view label, const palette& p);
ui::Element tintPill(ui::Context& ctx, std::string_view label, ui::Color foreground, ui::Color background);
ui::Element statusLabel(ui::Context& ctx, std::shared_ptr<ui::SVG> icon, std::string_view text, ui::Color colour);
ui::Element iconChip(ui::Context& ctx, std::shared_ptr<ui::SVG> icon, float size, ui::Color colour);
ui::Element iconChip(ui::Context& ctx, std::shared_ptr<ui::SVG> icon, ui::Color colour, float size);
using pickFunc = std::function<void(const std::string&)>;
ui::Element menuSelect(ui::Context& ctx, const ui::Key& key, std::string_view label, std::string_view value,
                       float width, const pickFunc& onPick, const palette& p, const std::vector<std::string>& options);
ui::Element menuSelect(ui::Context& ctx, const ui::Key& key, std::string_view label, std::string_view value,
                       float width, const palette& p, const std::vector<std::string>& options, const pickFunc& onPick);
ui::Element iconButton(ui::Context& ctx, const ui::Key& key, std::shared_ptr<ui::SVG> icon, std::string_view tip,
                       float size, float iconSize, const palette& p, ui::Color colour);

// The first n code points of s and "…" when s is longer: how the views shorten
// messages.
std::string cutRunes(std::string_view s, std::size_t n);
// The same appended to out, whose storage a view keeps from pass to pass.
void appendCutRunes(std::string& out, std::string_view s, std::size_t n);

}  // namespace zindrel
