/*
 * Gives the windows their shared look: palettes by theme, icons and a picture from built-in files,
 * and functions that build or decorate elements. The decorators change the element they are
 * handed, so code here often ignores what they return, and larger widgets are stacked from them: a
 * card gets its shadow from shade, a select button its background from hoverFill. The effects read
 * the pointer state in each build pass, pick a target and show the value the animation has
 * reached. appIcon needs init to have run, while icons load on demand.
 */
#include "app/style.hpp"

#include <chrono>
#include <map>
#include <mutex>

#include "app/builtin.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "ruvi/ui/motion/motion.hpp"
#include "ruvi/ui/text/popup_menu.hpp"

namespace zindrel {

namespace {

using namespace std::chrono_literals;
using ui::Hex;

// Entries are positional and follow the field order of palette, so a new field needs its entry at
// the same place in both tables. The ninth, accent, is left empty because paletteFor fills it from
// the theme.
const palette lightPalette{
    Hex("#F2F2F4FF"), Hex("#F6F6F7FF"), Hex("#FFFFFFFF"), Hex("#00000017"), Hex("#0000000E"), Hex("#1D1D1FFF"),
    Hex("#3C3C439E"), Hex("#3C3C4352"), {},                 Hex("#28A745FF"), Hex("#E68C00FF"), Hex("#D70015FF"),
    Hex("#FFFFFFFF"), Hex("#0A84FF33"), Hex("#AF52DEFF"), Hex("#FFFFFFFF"), Hex("#F7F7F8FF"), Hex("#0000000D"),
};
// The last entry, shade, has alpha 00, which makes shade() add no shadow in the dark appearance.
const palette darkPalette{
    Hex("#1E1E20FF"), Hex("#262629FF"), Hex("#2C2C2FFF"), Hex("#FFFFFF17"), Hex("#FFFFFF1A"), Hex("#F2F2F7FF"),
    Hex("#EBEBF599"), Hex("#EBEBF552"), {},                 Hex("#30D158FF"), Hex("#FF9F0AFF"), Hex("#FF453AFF"),
    Hex("#28282BFF"), Hex("#0A84FF57"), Hex("#BF5AF2FF"), Hex("#1E1E20FF"), Hex("#343437FF"), Hex("#00000000"),
};

// The Lucide names of the built-in icons, as the views ask for them.
const std::vector<std::string_view> kIconNames = {
    "settings", "sparkles", "shield-check", "info", "circle-check", "triangle-alert", "rotate-ccw", "quote",
    "copy", "chevron-down", "book-open-text", "volume-2", "lock", "keyboard", "ellipsis", "layout-dashboard",
    "repeat", "list", "circle-plus", "clock", "globe", "trash-2", "download", "flame", "search", "lightbulb",
    "pin", "x", "bookmark-plus", "bookmark-check",
};

// Parsed on first use (start-up calls init), then read-only.
const std::map<std::string, std::shared_ptr<ui::SVG>, std::less<>>& icons() {
  // A function-local static is initialised once even when threads race for it. std::less<> lets
  // find take a string_view without building a std::string.
  static const auto table = [] {
    std::map<std::string, std::shared_ptr<ui::SVG>, std::less<>> m;
    for (std::string_view name : kIconNames) {
      // Each name maps to a file, so "pin" is read from "pin.svg". The table is built as a whole,
      // so one name without its file stops the program at the first lookup of any icon.
      auto text = builtinFile(std::string(name) + ".svg");
      if (!text) base::Fatal(fmt::format("zindrel: no built-in icon \"{}\"", name));
      m.emplace(std::string(name), ui::MustParseSVG(*text));
    }
    return m;
  }();
  return table;
}

}  // namespace

std::shared_ptr<ui::Bitmap> appIcon;

palette paletteFor(const ui::Theme& theme) {
  palette p = theme.Dark ? darkPalette : lightPalette;
  p.accent = theme.Accent;
  return p;
}

ui::Animation hoverAnimation() { return ui::Animation{.Duration = 120ms}; }
ui::Animation pressAnimation() { return ui::Animation{.Spring = {.Duration = 500ms, .Bounce = 0.15}}; }
ui::Animation slideAnimation() { return ui::Animation{.Spring = {.Duration = 280ms, .Bounce = 0.08}}; }

std::shared_ptr<ui::Bitmap> mustBitmap(std::span<const uint8_t> data) {
  auto b = ui::DecodeBitmap(data);
  if (!b) base::Fatal(b.error().Message());
  return *b;
}

std::shared_ptr<ui::SVG> icon(std::string_view name) {
  const auto& m = icons();
  auto it = m.find(name);
  if (it == m.end()) base::Fatal(fmt::format("zindrel: no built-in icon \"{}\"", name));
  return it->second;
}

const std::vector<std::string_view>& iconNames() { return kIconNames; }

void init() {
  // Called for its side effect: a missing icon then stops the program at start-up, not when a view
  // first asks for one.
  icons();
  auto png = builtinFile("appicon.png");
  if (!png) base::Fatal("zindrel: no built-in application picture");
  appIcon = mustBitmap(std::span(reinterpret_cast<const uint8_t*>(png->data()), png->size()));
}

// The target follows the pointer state of this pass, and AnimateColor returns the colour to show
// now, so the background moves over 120 ms instead of jumping.
ui::Element hoverFill(ui::Element e, ui::Color rest, ui::Color hover) {
  return e.Background(e.AnimateColor("bg", e.Hovered() ? hover : rest, hoverAnimation()));
}

// Releasing makes the default pose the target, so the element springs back. With scale 0.96 a
// button 100 wide settles at 96 while held.
ui::Element pressable(ui::Element e, float scale) {
  return e.AnimatePose(e.Pressed() ? ui::Pose{.Scale = scale} : ui::Pose{}, pressAnimation());
}

ui::Element buttonFX(ui::Element e, ui::Color rest, ui::Color hover) {
  return pressable(hoverFill(e, rest, hover), 0.96f);
}

ui::Element shade(ui::Element e, const palette& p) {
  // A fully transparent shade skips the call, so the element stores no shadow entry at all.
  if (p.shade.A != 0) e.Shadow(0, 1, 3, 0, p.shade);
  return e;
}

void slider(ui::Element track, ui::Element selected, ui::Color colour, float radius) {
  const ui::Rect s = selected.Bounds(), t = track.Bounds();
  // The negated comparison also takes this exit for a NaN width, which a test for <= 0 would let
  // through.
  if (!(s.W > 0) || !(t.W > 0)) {
    // Nothing laid out yet: no place to slide from.
    selected.Background(colour);
    return;
  }
  // Positions are relative to the track, so moving the whole track does not make the highlight
  // slide: an item at X 14 in a track at X 10 gives 4. Only x and width glide; y and height take
  // the new item's values at once.
  const float x = track.AnimateTo("slider-x", s.X - t.X, slideAnimation());
  const float w = track.AnimateTo("slider-w", s.W, slideAnimation());
  const float y = s.Y - t.Y, h = s.H;
  // The highlight's place and look are kept with the track's element, so the paint
  // function holds one pointer (no storage of its own) and a pass at rest
  // allocates nothing; it runs in this frame or a repaint of it, while the track
  // and its state are alive.
  struct mark {
    ui::Rect r;
    ui::Color colour;
    float radius = 0;
  };
  ui::node* n = track.node();
  if (!n) return;
  static const ui::Key key("slider-mark");
  mark& m = ui::coreLocal<mark>(n, key, [] { return mark{}; });
  // Overwritten in each pass that gets this far; the paint function refers to this same object and
  // so paints the latest values.
  m = {{x, y, w, h}, colour, radius};
  track.Draw([&m](ui::Painter& p, ui::Rect box) {
    p.Fill({box.X + m.r.X, box.Y + m.r.Y, m.r.W, m.r.H}, m.colour, m.radius);
  });
}

ui::Element card(ui::Element e, float radius, const palette& p) {
  return shade(e.Radius(radius).Background(p.group).Border(1, p.separator), p);
}

ui::Element card(ui::Element e, const palette& p, float radius) { return card(std::move(e), radius, p); }

// Stacks title, card and note in a column. An empty title or note adds no element, while the card
// is built even without rows. Three rows give the card five children: the rows and two separators.
ui::Element section(ui::Context& ctx, std::string_view title, std::string_view note,
                    const std::vector<rowBuilder>& rows, const palette& p) {
  return ui::Column(ctx).Gap(7).Children([&] {
    if (!title.empty())
      ui::Text(ctx, title).FontSize(12).FontWeight(600).TextColor(p.secondary).PaddingX(4);
    card(ui::Column(ctx), 12, p).Clip().Children([&] {
      for (size_t i = 0; i < rows.size(); i++) {
        // Inset on the left only, so the line starts where the rows' texts start.
        if (i > 0) ui::Box(ctx).Height(1).Background(p.separator).Margin(0, 0, 0, 14);
        // Calling an empty std::function would throw std::bad_function_call, so an empty builder
        // is skipped.
        if (rows[i]) rows[i]();
      }
    });
    if (!note.empty()) ui::Text(ctx, note).FontSize(11).TextColor(p.secondary).PaddingX(4).LineHeight(1.4f);
  });
}

ui::Element rowWith(ui::Context& ctx, std::string_view title, const std::function<void()>& below,
                    const std::function<void()>& trailing, const palette& p) {
  // Checked before anything is built, because below() is called unconditionally further down.
  if (!below) base::Fatal("zindrel: rowWith needs a builder for what goes below the title");
  return ui::Row(ctx).Padding(10, 14).MinHeight(44).Gap(16).AlignItems(ui::AlignCenter).Children([&] {
    ui::Column(ctx).Grow(1).MinWidth(0).Gap(2).Children([&] {
      ui::Text(ctx, title).FontSize(13).FontWeight(500).TextColor(p.text);
      below();
    });
    if (trailing) trailing();
  });
}

ui::Element row(ui::Context& ctx, std::string_view title, std::string_view subtitle,
                const std::function<void()>& trailing, const palette& p) {
  // The lambda is passed even for an empty subtitle, since rowWith insists on a builder; it then
  // adds nothing. Capturing by reference works because Children runs its builder before it
  // returns.
  return rowWith(
      ctx, title,
      [&] {
        if (!subtitle.empty()) ui::Text(ctx, subtitle).FontSize(11).TextColor(p.secondary).LineHeight(1.4f);
      },
      trailing, p);
}

ui::Element keycap(ui::Context& ctx, std::string_view label, float size, const palette& p) {
  return ui::Text(ctx, label)
      .FontSize(size)
      .TextColor(p.text)
      .SingleLine()
      .Padding(1, 6)
      .Radius(5)
      .Background(p.group)
      .Border(1, p.separator);
}

ui::Element keycap(ui::Context& ctx, std::string_view label, const palette& p, float size) {
  return keycap(ctx, label, size, p);
}

ui::Element tintPill(ui::Context& ctx, std::string_view label, ui::Color foreground, ui::Color background) {
  return ui::Text(ctx, label)
      .FontSize(10.5f)
      .FontWeight(600)
      .TextColor(foreground)
      .SingleLine()
      .Padding(1, 6)
      .Radius(4)
      .Background(background);
}

ui::Element pill(ui::Context& ctx, std::string_view label, const palette& p) {
  return ui::Text(ctx, label)
      .FontSize(10.5f)
      .TextColor(p.secondary)
      .SingleLine()
      .Padding(1, 6)
      .Radius(4)
      .Background(p.fill);
}

ui::Element statusLabel(ui::Context& ctx, std::shared_ptr<ui::SVG> icon, std::string_view text, ui::Color colour) {
  return ui::Row(ctx).Gap(5).AlignItems(ui::AlignCenter).Children([&] {
    ui::Icon(ctx, std::move(icon)).FontSize(13).TextColor(colour);
    ui::Text(ctx, text).FontSize(12).TextColor(colour).SingleLine();
  });
}

// Everything scales with size: 28 gives a corner radius of 7.84 and an icon of 15.4. The tile is
// the icon's colour at 0.14 of its alpha, so one argument sets both.
ui::Element iconChip(ui::Context& ctx, std::shared_ptr<ui::SVG> icon, float size, ui::Color colour) {
  return ui::Box(ctx)
      .Size(size, size)
      .Center()
      .Radius(0.28f * size)
      .Background(colour.Alpha(0.14f))
      .Children([&] { ui::Icon(ctx, std::move(icon)).FontSize(0.55f * size).TextColor(colour); });
}

ui::Element iconChip(ui::Context& ctx, std::shared_ptr<ui::SVG> icon, ui::Color colour, float size) {
  return iconChip(ctx, std::move(icon), size, colour);
}

ui::Element menuSelect(ui::Context& ctx, const ui::Key& key, std::string_view label, std::string_view value,
                       float width, const pickFunc& onPick, const palette& p, const std::vector<std::string>& options) {
  // The key goes to the element built next, so this has to come right before ButtonBase.
  ctx.Key(key);
  ui::Element b = ui::ButtonBase(ctx);
  b.Width(width).Height(26).PaddingX(10).Radius(7).Border(1, p.separator).Label(label);
  shade(b, p);
  hoverFill(b, p.group, p.groupHover);
  b.Children([&] {
    ui::Row(ctx).Grow(1).Gap(6).AlignItems(ui::AlignCenter).Justify(ui::AlignSpaceBetween).Children([&] {
      ui::Text(ctx, value).FontSize(13).TextColor(p.text).SingleLine();
      ui::Icon(ctx, icon("chevron-down")).FontSize(12).TextColor(p.secondary);
    });
  });
  // The builder runs when the menu is asked for and again with the choice; it
  // keeps its own copies, since it may run after this pass.
  b.Menu([value = std::string(value), options, onPick](ui::Menu& m) {
    for (const std::string& option : options) {
      ui::MenuItem item = m.Item(option);
      // A value that is not among the options leaves every item unchecked.
      item.Checked(option == value);
      // Choosing the item that is already the value reports nothing, and an empty onPick is
      // allowed.
      if (item.Chosen() && option != value && onPick) onPick(option);
    }
  });
  return b;
}

ui::Element menuSelect(ui::Context& ctx, const ui::Key& key, std::string_view label, std::string_view value,
                       float width, const palette& p, const std::vector<std::string>& options, const pickFunc& onPick) {
  return menuSelect(ctx, key, label, value, width, onPick, p, options);
}

ui::Element iconButton(ui::Context& ctx, const ui::Key& key, std::shared_ptr<ui::SVG> icon, std::string_view tip,
                       float size, float iconSize, const palette& p, ui::Color colour) {
  ctx.Key(key);
  ui::Element b = ui::ButtonBase(ctx);
  b.Size(size, size).Center().Radius(7).Tooltip(tip).Label(tip);
  hoverFill(b, ui::Color{}, p.fill);
  pressable(b, 0.88f);
  // Quiet icons brighten under the pointer; any other colour is the caller's choice.
  const ui::Color want = b.Hovered() && colour == p.tertiary ? p.secondary : colour;
  const ui::Color fg = b.AnimateColor("fg", want, hoverAnimation());
  b.Children([&] { ui::Icon(ctx, std::move(icon)).FontSize(iconSize).TextColor(fg); });
  return b;
}

std::string cutRunes(std::string_view s, std::size_t n) {
  std::string out;
  appendCutRunes(out, s, n);
  return out;
}

// n counts the code points kept from s, without the ellipsis: "hello" with n = 3 appends "hel…",
// four code points. Text of exactly n code points is appended whole. out is added to, not cleared.
void appendCutRunes(std::string& out, std::string_view s, std::size_t n) {
  if (base::utf8::RuneCount(s) <= n) {
    out.append(s);
    return;
  }
  // The cut is made at a code point boundary; cutting at byte n could split a multi-byte
  // character.
  out.append(s.substr(0, base::utf8::ByteOffset(s, n))).append("…");
}

}  // namespace zindrel
