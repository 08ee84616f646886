// Inline elements: text elements inside a text element. Their texts and styles
// merge into the paragraph's text and runs; after layout each is placed on the
// rectangles its code-point range occupies; they paint focus rings around those
// fragments and export the interactive ones to accessibility.
#include <algorithm>
#include <limits>

#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/text/richtext.hpp"

namespace ruvi::ui {

// The first call saves text in ownText, and each later call rebuilds text from that copy, so
// merging twice does not append the children twice. A child's runes is a half-open range in code
// points within this element's merged text: after an own text of 4, a child of 8 gets {4, 12}.
void node::inlineText() {
  if (!paragraph) {
    paragraph = true;
    ownText = text;
  }
  text = ownText;
  int64_t at = codePoints(ownText);
  for (node* ch = first; ch; ch = ch->next) {
    const int64_t n = codePoints(ch->text);
    ch->runes = {at, at + n};
    at += n;
    text += ch->text;
  }
}

// Only properties whose bit is in ts.set are copied. The others keep the zero or empty value that
// over() takes as "not set".
Span node::spanStyle() const {
  Span s;
  const textStyle& t = ts;
  if (t.set & tsFamily) s.Font = tsNames.family;
  if (t.set & tsSize) s.Size = t.size;
  if (t.set & tsWeight) s.Weight = t.weight;
  if (t.set & tsItalic) s.Italic = t.italic;
  if (t.set & tsColor) s.Color = t.color;
  if (t.set & tsUnderline) {
    s.Underline = t.underline && !t.wavy;
    s.WavyUnderline = t.underline && t.wavy;
  }
  if (t.set & tsStrike) s.Strikethrough = t.strike;
  if (t.set & tsSpacing) s.LetterSpacing = t.spacing;
  if (t.set & tsFeatures) s.Features = tsNames.features;
  if (t.set & tsLang) s.Lang = tsNames.lang;
  if (t.set & tsDecoColor) s.DecorationColor = t.decoColor;
  if (t.set & tsDecoThick) s.DecorationThickness = t.decoThick;
  // A text-style background wins. The element's own bg serves only without a fill and when it is
  // not transparent.
  if (t.set & tsBackground)
    s.Background = t.background;
  else if (fill == 0 && bg.A != 0)
    s.Background = bg;
  float f = (flags & flagDisabled) ? 0.5f : 1;
  if (opacitySet) f *= opacity;
  // Fading replaces the color set above with the resolved one, so it also reaches text that sets
  // no color itself. Disabled at opacity 0.5 gives f = 0.25, turning alpha 200 into 50.
  if (f < 1) s.Color = resolvedText().ts.color.Alpha(f);
  return s;
}

// The run's own values win and style fills those left zero or empty. Flags are ORed, so a run
// cannot switch off an underline that its element sets.
Span over(const Span& run, const Span& style) {
  Span s = run;
  if (s.Font.empty()) s.Font = style.Font;
  if (s.Size == 0) s.Size = style.Size;
  if (s.Weight == 0) s.Weight = style.Weight;
  if (s.Color.A == 0) s.Color = style.Color;
  if (s.DecorationColor.A == 0) s.DecorationColor = style.DecorationColor;
  if (s.DecorationThickness == 0) s.DecorationThickness = style.DecorationThickness;
  if (s.Background.A == 0) s.Background = style.Background;
  if (s.LetterSpacing == 0) s.LetterSpacing = style.LetterSpacing;
  if (s.Features.empty()) s.Features = style.Features;
  if (s.Lang.empty()) s.Lang = style.Lang;
  s.Italic = run.Italic || style.Italic;
  s.Underline = run.Underline || style.Underline;
  s.WavyUnderline = run.WavyUnderline || style.WavyUnderline;
  s.Strikethrough = run.Strikethrough || style.Strikethrough;
  return s;
}

// Runs come in the same order as the text in inlineText: own first, then child by child. The list
// is rebuilt in place, so a returned reference holds its contents only until the next call on this
// element.
std::vector<Span>& node::inlineSpans() {
  if (!st) return spans;  // no state to keep the merged list in: the own runs alone
  if (!st->spans) st->spans = std::make_shared<spanCache>();
  std::vector<Span>& out = st->spans->inline_;
  out.clear();
  if (!spans.empty()) {
    out.insert(out.end(), spans.begin(), spans.end());
  } else if (!ownText.empty()) {
    out.push_back(Span{.Text = ownText});
  }
  for (node* ch = first; ch; ch = ch->next) {
    const Span style = ch->spanStyle();
    // A nested child merges into the cache of its own state, so the recursion leaves out alone.
    // Its style goes on after the inner ones, which therefore take precedence.
    if (ch->first && ch->st) {
      for (const Span& r : ch->inlineSpans()) out.push_back(over(r, style));
    } else if (!ch->spans.empty()) {
      for (const Span& r : ch->spans) out.push_back(over(r, style));
    } else {
      out.push_back(over(Span{.Text = ch->text}, style));
    }
  }
  return out;
}

// p owns the layout, while parent is the level being walked. Ranges are relative to their parent,
// so base shifts them to paragraph offsets: {1, 3} inside a link starting at 4 selects 5 to 7.
void placeInline(node* p, node* parent, int64_t base) {
  const float ox = p->x + p->border[3] + p->pad[3], oy = p->y + p->border[0] + p->pad[0];
  engine* e = p->c ? p->c->rt : nullptr;
  for (node* ch = parent->first; ch; ch = ch->next) {
    const int64_t start = ch->runes[0] + base, end = ch->runes[1] + base;
    ch->frags.clear();
    Rect box{};
    if (p->tl && e) {
      // The engine's buffer is lent to the layout and taken back; the recursion below reuses it
      // once this loop is done.
      e->inlineRects.clear();
      e->inlineRects =
          p->tl->AppendSelection(std::move(e->inlineRects), static_cast<int>(start), static_cast<int>(end), false);
      float x0 = std::numeric_limits<float>::max(), y0 = x0;
      float x1 = std::numeric_limits<float>::lowest(), y1 = x1;
      for (const text::Rect& r : e->inlineRects) {
        const Rect f{r.X + ox, r.Y + oy, r.W, r.H};
        ch->frags.push_back(f);
        x0 = std::min(x0, f.X);
        y0 = std::min(y0, f.Y);
        x1 = std::max(x1, f.X + f.W);
        y1 = std::max(y1, f.Y + f.H);
      }
      if (!ch->frags.empty()) box = {x0, y0, x1 - x0, y1 - y0};
    }
    ch->x = box.X, ch->y = box.Y, ch->w = box.W, ch->h = box.H;
    placeInline(p, ch, start);
  }
}

void Painter::paintInline(node* n) {
  if (rt && (n->flags & flagFocusable) && !(n->flags & flagFocusRing) && n->id == rt->focused && rt->focusVisible &&
      rt->windowFocus()) {
    // Fragments are layout boxes: the ring follows the element's own transform
    // through the painter's, which the element painter set to its world.
    for (const Rect& f : n->frags) FocusRing(f, {2, 2, 2, 2});
  }
  for (node* c = n->first; c; c = c->next)
    if (!(c->flags & flagInvisible)) element(c);
}

void engine::accessInline(std::vector<platform::AccessNode>& list, const node* t, int parent) {
  for (const node* ch = t->first; ch; ch = ch->next) {
    if ((ch->flags & (flagInvisible | flagGhost)) || ch->frags.empty()) continue;
    const auto [role, has] = accessRole(ch);
    // Text without a role or interaction is passed through: its children are exported under the
    // same parent.
    if (!has || (role == platform::AccessRole::StaticText && !(ch->flags & (flagClickable | flagFocusable)))) {
      accessInline(list, ch, parent);
      continue;
    }
    platform::AccessNode a = accessNode(ch, parent, role);
    accessDetails(ch, a);
    list.push_back(std::move(a));
  }
}

}  // namespace ruvi::ui
