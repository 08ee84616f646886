/*
 * Builds release notes as UI elements from parsed Markdown blocks. notes first finds one reading
 * direction for the whole text, then notesStyle::blocks spaces the blocks and block builds each of
 * them, calling blocks again for list items and quotes. Inline content goes through paragraph and
 * buildInlines, which recurses into emphasis, strong text and links. The builder lambdas capture
 * locals by reference, so they rely on Children running them before it returns.
 */
#include "ruvi/plugins/updater/native/notes.hpp"

#include <unicode/utf8.h>

#include <cstdint>
#include <string_view>

#include "ruvi/internal/text/direction.hpp"

namespace ruvi::updater::native {

namespace {

namespace md = markdown;

// none means undecided, which tells the callers below to keep searching.
enum class dir { none, rtl, ltr };

dir textDir(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto n = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < n;) {
    UChar32 c = 0;
    U8_NEXT(p, i, n, c);
    if (c < 0) continue;  // a broken byte decides nothing
    // Characters without a direction of their own, such as digits, spaces and punctuation, give no
    // value and are passed over: "1.2 " followed by Arabic reads right to left.
    if (auto rtl = ::ruvi::text::runeDirection(static_cast<char32_t>(c))) return *rtl ? dir::rtl : dir::ltr;
  }
  return dir::none;
}

// Searches in reading order, an inline's own text before its children. Link addresses are not
// looked at, since their Latin letters would decide wrongly.
dir inlinesDir(const std::vector<md::Inline>& in) {
  for (const md::Inline& x : in) {
    if (dir d = textDir(x.Text); d != dir::none) return d;
    if (dir d = inlinesDir(x.Children); d != dir::none) return d;
  }
  return dir::none;
}

dir blocksDir(const std::vector<md::Block>& bs) {
  for (const md::Block& b : bs) {
    if (dir d = inlinesDir(b.Inlines); d != dir::none) return d;
    if (dir d = textDir(b.Text); d != dir::none) return d;
    for (const auto& item : b.Items)
      if (dir d = blocksDir(item); d != dir::none) return d;
    if (dir d = blocksDir(b.Blocks); d != dir::none) return d;
  }
  return dir::none;
}

// Levels 3 to 6 have the size of body text and stand out by their bold weight alone.
float headingSize(const ui::Theme& t, int level) {
  if (level <= 1) return t.Rem(16.f / 13.f);
  if (level == 2) return t.Rem(14.f / 13.f);
  return t.Rem(1);
}

}  // namespace

bool rightToLeft(const std::vector<md::Block>& bs) { return blocksDir(bs) == dir::rtl; }

std::string bullet(int depth) {
  if (depth <= 0) return "\u2022";
  if (depth == 1) return "\u25E6";
  return "\u25AA";
}

ui::Color codeBackground(const ui::Theme& theme) {
  // Translucent, so the colour behind still shows through: about 12% white on dark, 10% black on
  // light.
  return theme.Dark ? ui::RGBA(255, 255, 255, 31) : ui::RGBA(0, 0, 0, 26);
}

void buildInlines(ui::Context& ctx, const ui::Theme& theme, const std::vector<md::Inline>& in) {
  for (const md::Inline& x : in) {
    switch (x.Kind) {
      case md::Text:
        ui::Text(ctx, x.Text);
        break;
      case md::Code:
        ui::Text(ctx, x.Text).Font("monospace").FontSize(theme.Rem(12.f / 13.f)).Background(codeBackground(theme));
        break;
      case md::Emphasis:
        // The empty text is only a container: its style reaches the spans built inside it, so
        // nested emphasis and strong text combine.
        ui::Text(ctx, "").Italic().Children([&] { buildInlines(ctx, theme, x.Children); });
        break;
      case md::Strong:
        ui::Text(ctx, "").Bold().Children([&] { buildInlines(ctx, theme, x.Children); });
        break;
      case md::Link:
        ui::Link(ctx, "", x.URL).Children([&] { buildInlines(ctx, theme, x.Children); });
        break;
      default:
        break;
    }
  }
}

ui::Element paragraph(ui::Context& ctx, const ui::Theme& theme, const std::vector<md::Inline>& in) {
  return ui::Text(ctx, "").Selectable().Children([&] { buildInlines(ctx, theme, in); });
}

void notesStyle::blocks(ui::Context& ctx, const std::vector<md::Block>& bs, bool tight, int depth) const {
  for (size_t i = 0; i < bs.size(); i++) {
    // The order of the tests matters: a heading after a heading gets 12, not 4. The first block,
    // and any block in a list item, gets 0.
    float top = 8;
    if (i == 0 || tight)
      top = 0;
    else if (bs[i].Kind == md::Heading)
      top = 12;
    else if (bs[i - 1].Kind == md::Heading)
      top = 4;
    block(ctx, bs[i], depth).Margin(top, 0.f, 0.f, 0.f);
  }
}

ui::Element notesStyle::block(ui::Context& ctx, const md::Block& b, int depth) const {
  const ui::Theme& t = *theme;
  switch (b.Kind) {
    case md::Heading:
      return paragraph(ctx, t, b.Inlines).Bold().FontSize(headingSize(t, b.Level));
    case md::List:
      return ui::Column(ctx).Children([&] {
        for (size_t i = 0; i < b.Items.size(); i++) {
          ui::Element row = ui::Row(ctx).AlignItems(ui::AlignStart).Children([&] {
            // Ordered items count from 1 by their position in the list.
            const std::string marker = b.Ordered ? std::to_string(i + 1) + "." : bullet(depth);
            // A fixed width that does not shrink keeps the item texts aligned, however long they
            // are.
            ui::Element m = ui::Text(ctx, marker).Width(20).Shrink(0);
            if (rtl)
              m.Padding(0.f, 0.f, 0.f, 6.f);
            else
              m.TextAlign(ui::AlignEnd).Padding(0.f, 6.f, 0.f, 0.f);
            ui::Column(ctx).Grow(1).Children([&] { blocks(ctx, b.Items[i], true, depth + 1); });
          });
          // Reversing the row puts the marker on the right, which is why its 6-point gap was set
          // on the left above.
          if (rtl) row.Reverse();
        }
      });
    case md::Quote: {
      ui::Element q = ui::Column(ctx).BorderColor(t.Border).TextColor(t.TextMuted);
      if (rtl)
        q.BorderWidth(0.f, 3.f, 0.f, 0.f).Padding(0.f, 10.f, 0.f, 0.f);
      else
        q.BorderWidth(0.f, 0.f, 0.f, 3.f).Padding(0.f, 0.f, 0.f, 10.f);
      // The depth is passed on unchanged, so a list inside a top-level quote starts again with the
      // first bullet.
      return q.Children([&] { blocks(ctx, b.Blocks, false, depth); });
    }
    case md::CodeBlock:
      // The text does not wrap, so a long line scrolls inside its box instead of widening the
      // notes.
      return ui::ScrollHorizontal(ctx).Radius(3.f).Background(codeBackground(t)).Children([&] {
        ui::Text(ctx, b.Text)
            .Font("monospace")
            .FontSize(t.Rem(12.f / 13.f))
            .NoWrap()
            .Padding(6.f, 8.f, 6.f, 8.f)
            .Selectable();
      });
    case md::Rule:
      return ui::Divider(ctx);
    default:
      return paragraph(ctx, t, b.Inlines);
  }
}

void notes(ui::Context& ctx, const ui::Theme& theme, const std::vector<md::Block>& bs) {
  // The direction is fixed once for all blocks: an English paragraph in notes that begin in Hebrew
  // is still laid out mirrored.
  const notesStyle st{.theme = &theme, .rtl = rightToLeft(bs)};
  ui::Column(ctx).Children([&] { st.blocks(ctx, bs, false, 0); });
}

}  // namespace ruvi::updater::native
