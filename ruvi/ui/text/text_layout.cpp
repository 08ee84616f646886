/*
 * Shapes a text once, then answers caret, hit, selection and object queries by translating between
 * UTF-16 offsets and the engine's character indices. Make builds two ascending tables, units_ and
 * boundaries_, that the later calls only read. An incoming offset is clamped and snapped to a
 * caret stop by runeAt, the engine's layout works in characters, and its answer goes back through
 * units_. The queries and the painter hold mu_ while they use the layout; runeAt must not lock it,
 * because its callers already do and the mutex is not recursive.
 */
#include "ruvi/ui/text/text_layout.hpp"

#include <algorithm>
#include <cstdlib>

#include "base/utf8.hpp"
#include "ruvi/internal/text/boundaries.hpp"
#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/text/richtext.hpp"

namespace ruvi::ui {

std::shared_ptr<TextLayout> TextLayout::Make(text::System& sys, const text::Params& p, std::vector<Span> spans) {
  // The constructor is private, which rules out std::make_shared.
  std::shared_ptr<TextLayout> t(new TextLayout());
  t->l_ = sys.Shape(p);
  const std::u32string& runes = t->l_->Runes;
  t->units_.reserve(runes.size() + 1);
  // N characters give N + 1 entries, so back() is valid even for an empty text. An astral
  // character followed by "ab" gives 0, 2, 3, 4.
  t->units_.push_back(0);
  for (char32_t r : runes) t->units_.push_back(t->units_.back() + static_cast<int>(base::utf8::UTF16Len(r)));
  text::Boundaries b;
  b.Reset(runes);
  // 0, every inner cluster start and the character count; {0} for no text.
  t->boundaries_ = b.GraphemeOffsets();
  t->spans_ = std::move(spans);
  return t;
}

int TextLayout::runeAt(int index, bool forward) const {
  index = std::clamp(index, 0, units_.back());
  const auto u = std::lower_bound(units_.begin(), units_.end(), index);
  int k = static_cast<int>(u - units_.begin());
  // Only an offset between two surrogates is missing from units_. With 0, 2, 3, 4, offset 1 finds
  // entry 1; going back makes that 0, going forward keeps it. Offset 0 always matches, so k cannot
  // drop below 0.
  if (*u != index && !forward) k--;
  // The last stop is N and k is at most N, so the search never reaches the end. With stops 0, 2, 3
  // and k = 1 the result is 0 backward and 2 forward.
  const auto b = std::lower_bound(boundaries_.begin(), boundaries_.end(), k);
  if (*b == k) return k;
  return forward ? *b : *(b - 1);
}

Rect TextLayout::CaretAt(int index, text::Affinity affinity) const {
  std::lock_guard lock(mu_);
  const text::Layout::CaretBox c = l_->CaretAt({runeAt(index, false), affinity});
  return {c.x, c.top, 1, c.height};
}

Rect TextLayout::Caret(int index) const {
  std::lock_guard lock(mu_);
  const text::Layout::CaretBox c = l_->Caret(runeAt(index, false));
  return {c.x, c.top, 1, c.height};
}

TextCaretPosition TextLayout::PositionAt(float x, float y) const {
  std::lock_guard lock(mu_);
  const text::CaretPosition p = l_->PositionAt(x, y);
  return {units_[static_cast<std::size_t>(std::clamp(p.Index, 0, static_cast<int>(units_.size()) - 1))], p.Affinity};
}

TextCaretPosition TextLayout::MoveCaret(int index, text::Affinity affinity, int n) const {
  std::lock_guard lock(mu_);
  text::CaretPosition p{runeAt(index, false), affinity};
  const int dir = n < 0 ? -1 : 1;
  // Widened before taking the absolute value, since that of the smallest int does not fit an int.
  // For n = 0 the loop is skipped and the snapped position returned.
  for (int64_t k = std::llabs(static_cast<int64_t>(n)); k > 0; k--) {
    const text::CaretPosition q = l_->MoveCaret(p, dir);
    if (q == p) break;  // at the outer edge
    p = q;
  }
  return {units_[static_cast<std::size_t>(std::clamp(p.Index, 0, static_cast<int>(units_.size()) - 1))], p.Affinity};
}

std::vector<platform::TextRange> TextLayout::SelectionRanges(int anchor, text::Affinity anchorAffinity, int caret,
                                                             text::Affinity caretAffinity) const {
  std::lock_guard lock(mu_);
  const std::vector<text::Range> rs =
      l_->SelectionRanges({runeAt(anchor, false), anchorAffinity}, {runeAt(caret, false), caretAffinity});
  const int last = static_cast<int>(units_.size()) - 1;
  std::vector<platform::TextRange> out;
  out.reserve(rs.size());
  for (const text::Range& r : rs)
    out.push_back({units_[static_cast<std::size_t>(std::clamp(r.Start, 0, last))],
                   units_[static_cast<std::size_t>(std::clamp(r.End, 0, last))]});
  return out;
}

std::vector<Rect> TextLayout::SelectionRects(const std::vector<platform::TextRange>& ranges) const {
  std::lock_guard lock(mu_);
  const int64_t total = units_.back();
  std::vector<text::Rect> rects;
  for (const platform::TextRange& r : ranges) {
    const int from = static_cast<int>(std::clamp<int64_t>(std::min(r.Start, r.End), 0, total));
    const int to = static_cast<int>(std::clamp<int64_t>(std::max(r.Start, r.End), 0, total));
    // The start snaps back and the end forward, so range 1 to 1 inside a cluster from 0 to 2
    // becomes 0 to 2.
    rects = l_->AppendSelection(std::move(rects), runeAt(from, false), runeAt(to, true), false);
  }
  std::vector<Rect> out;
  out.reserve(rects.size());
  for (const text::Rect& r : rects) out.push_back({r.X, r.Y, r.W, r.H});
  return out;
}

int TextLayout::PreviousBoundary(int index) const {
  std::lock_guard lock(mu_);
  const auto b = std::lower_bound(boundaries_.begin(), boundaries_.end(), runeAt(index, false));
  return units_[static_cast<std::size_t>(b == boundaries_.begin() ? *b : *(b - 1))];
}

int TextLayout::NextBoundary(int index) const {
  std::lock_guard lock(mu_);
  const auto b = std::lower_bound(boundaries_.begin(), boundaries_.end(), runeAt(index, false));
  return units_[static_cast<std::size_t>(b + 1 == boundaries_.end() ? *b : *(b + 1))];
}

std::vector<TextObject> TextLayout::Objects() const {
  std::lock_guard lock(mu_);
  std::vector<TextObject> out;
  std::vector<text::Span> spans;
  bool decoded = false;
  const int last = static_cast<int>(units_.size()) - 1;
  for (const text::Line& line : l_->Lines) {
    for (const text::Glyph& g : line.Glyphs) {
      if (!g.Object) continue;
      // Decoded at the first object only, so a text without objects skips the work.
      if (!decoded) {
        spans = text::DecodeSpans(l_->Params.Spans);
        decoded = true;
      }
      // Span ends ascend, so the first one beyond the cluster is the span that holds it.
      const auto s = std::find_if(spans.begin(), spans.end(), [&](const text::Span& sp) { return sp.End > g.Cluster; });
      const float h = s == spans.end() ? 0 : s->ObjectHeight;
      out.push_back({units_[static_cast<std::size_t>(std::clamp(g.Cluster, 0, last))],
                     {g.X, line.Baseline - h, g.Advance, h}});
    }
  }
  return out;
}

std::pair<float, float> TextLayout::Size() const {
  std::lock_guard lock(mu_);
  return {l_->Width, l_->Height};
}

void Painter::TextLayout(const ui::TextLayout* l, float x, float y, Color c) {
  if (!l) return;
  std::lock_guard lock(l->mu_);
  textStyle ts;
  const float size = l->l_->Params.Style.Size;
  ts.size = size > 0 ? size : 14;
  spanCache cache;
  cache.update(l->spans_);
  // The view points into cache and l->spans_, so both must outlive the textLayout call; the lock
  // keeps covering the layout meanwhile.
  const spanPaint sp{&l->spans_, &cache.styles};
  textLayout(l->l_.get(), x, y, c, ts, cache.paints ? &sp : nullptr);
}

}  // namespace ruvi::ui
