// Rich text: the element cache that turns runs into the text engine's run styles,
// the painting view of runs (colours, visual runs, backgrounds, decorations), the
// engine's measure cache and the drawing and measuring calls of custom painting.
#include <algorithm>

#include "base/utf8.hpp"
#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/text/richtext.hpp"

namespace ruvi::ui {

// Run ends and glyph clusters are counted in code points, not bytes: a two-byte "é" adds 1. Mixing
// the two units would shift every style after the first non-ASCII character.
int64_t codePoints(std::string_view s) { return static_cast<int64_t>(base::utf8::RuneCount(s)); }

// Decoration colour, thickness and corner radius are left out because they show only together with
// a line or a background.
bool spanPaints(const Span& s) {
  return s.Color.A != 0 || s.Underline || s.WavyUnderline || s.Strikethrough || s.Background.A != 0;
}

// The end is the offset in the whole joined text, not the run's own length. Colours and
// decorations are not copied, as they do not affect the layout. A field added here must be added
// to sameStyle as well, or a change to it would leave a stale key in use.
text::Span styleOf(const Span& s, int64_t end) {
  text::Span t;
  t.End = end;
  t.Family = s.Font;
  t.Size = s.Size;
  t.Weight = s.Weight;
  t.Italic = s.Italic;
  t.LetterSpacing = s.LetterSpacing;
  t.Features = s.Features;
  t.Lang = s.Lang;
  t.ObjectWidth = s.ObjectWidth;
  t.ObjectHeight = s.ObjectHeight;
  return t;
}

// Unlike sameStyle this covers the text and the paint fields too, so runs differing just in colour
// count as different.
bool sameSpan(const Span& a, const Span& b) {
  return a.Text == b.Text && a.Font == b.Font && a.Size == b.Size && a.Weight == b.Weight && a.Italic == b.Italic &&
         a.Color == b.Color && a.Underline == b.Underline && a.WavyUnderline == b.WavyUnderline &&
         a.Strikethrough == b.Strikethrough && a.DecorationColor == b.DecorationColor &&
         a.DecorationThickness == b.DecorationThickness && a.Background == b.Background && a.Radius == b.Radius &&
         a.LetterSpacing == b.LetterSpacing && a.Features == b.Features && a.Lang == b.Lang &&
         a.ObjectWidth == b.ObjectWidth && a.ObjectHeight == b.ObjectHeight;
}

namespace {

// Whether t's fields equal those s would derive (strings by content), without
// building the derived record.
bool sameStyle(const text::Span& t, const Span& s, int64_t end) {
  return t.End == end && t.Family == s.Font && t.Size == s.Size && t.Weight == s.Weight && t.Italic == s.Italic &&
         t.LetterSpacing == s.LetterSpacing && t.Features == s.Features && t.Lang == s.Lang &&
         t.ObjectWidth == s.ObjectWidth && t.ObjectHeight == s.ObjectHeight;
}

// Ends accumulate: "ab" followed by "é" gives 2 and 3. An empty run gets the same end as the one
// before it.
void appendStyles(std::vector<text::Span>& out, const std::vector<Span>& runs) {
  int64_t end = 0;
  for (const Span& r : runs) {
    end += codePoints(r.Text);
    out.push_back(styleOf(r, end));
  }
}

}  // namespace

// ---- the element cache ----

const std::string& spanCache::join(const std::vector<Span>& runs) {
  // While the runs match, this is both the length summed so far and the place in the kept text
  // where the next run must begin.
  size_t total = 0;
  bool same = true;
  for (const Span& r : runs) {
    // The length test comes first, so compare never starts past the end of the text, which would
    // throw. After a mismatch the loop goes on just to add up the size to reserve.
    if (same && (total + r.Text.size() > text.size() || text.compare(total, r.Text.size(), r.Text) != 0)) same = false;
    total += r.Text.size();
  }
  // Equal lengths are needed too: with "abc" kept, a single run "ab" matches as a prefix but
  // totals 2, not 3.
  if (same && total == text.size()) return text;
  std::string joined;
  joined.reserve(total);
  for (const Span& r : runs) joined += r.Text;
  text = std::move(joined);
  return text;
}

void spanCache::update(const std::vector<Span>& runs) {
  // An empty key means nothing has been encoded yet.
  bool reusable = styles.size() == runs.size() && !key.empty();
  bool anyPaints = false;
  int64_t end = 0;
  for (size_t i = 0; i < runs.size(); i++) {
    end += codePoints(runs[i].Text);
    anyPaints = anyPaints || spanPaints(runs[i]);
    if (reusable && !sameStyle(styles[i], runs[i], end)) reusable = false;
  }
  // Set before the early return, since a change of colour alone keeps the styles and key but can
  // change whether painting needs the runs.
  paints = anyPaints;
  if (reusable) return;
  styles.clear();
  appendStyles(styles, runs);
  key = text::EncodeSpans(styles);
}

// Gives the same key as spanCache::update for the same runs, without keeping anything.
std::string encodeSpans(const std::vector<Span>& runs) {
  std::vector<text::Span> styles;
  styles.reserve(runs.size());
  appendStyles(styles, runs);
  return text::EncodeSpans(styles);
}

// With state, the joined text comes from the cache and is rebuilt only when a run's text changed;
// without state it is put together afresh.
node* coreRichText(context& c, const std::vector<Span>& runs) {
  node* n = c.newElement(kindText);
  if (n->st) {
    if (!n->st->spans) n->st->spans = std::make_shared<spanCache>();
    n->text = n->st->spans->join(runs);
  } else {
    for (const Span& r : runs) n->text += r.Text;
  }
  // Copied run by run into the runs the slot kept from its last rich text: equal
  // or shorter strings reuse their storage.
  n->spans.swap(n->spansKept);
  n->spans.resize(runs.size());
  std::copy(runs.begin(), runs.end(), n->spans.begin());
  return n;
}

// Merges inline children at most once, guarded by merged, then encodes the runs on first demand
// and keeps the key on the node. A node without state has nowhere to cache and returns its key as
// it stands.
const std::string& node::textSpans() {
  if (kind == kindText && first && !merged) {
    // The merged list moves to the node for this pass; the cache keeps the
    // node's former storage for the next merge.
    spans.swap(inlineSpans());
    merged = true;
  }
  if (!spans.empty() && spansKey.empty() && st) {
    if (!st->spans) st->spans = std::make_shared<spanCache>();
    st->spans->update(spans);
    spansKey = st->spans->key;
  }
  return spansKey;
}

// Fills buf with pointers to the node's runs and the cached styles, so it is valid just while both
// stay unchanged. Null means the text can be painted without looking at runs.
const spanPaint* node::paintSpans(spanPaint& buf) const {
  if (spans.empty() || !st) return nullptr;
  if (!st->spans) st->spans = std::make_shared<spanCache>();
  // A key already on the node means textSpans has brought the cache up to date; otherwise that is
  // done here.
  if (spansKey.empty()) st->spans->update(spans);
  if (!st->spans->paints) return nullptr;
  buf.spans = &spans;
  buf.styles = &st->spans->styles;
  return &buf;
}

// ---- the painting view ----

void Painter::textElement(node* n) {
  const resolvedStyle ts = n->resolvedText();
  // Index 3 is the left side and 0 the top, so the text starts inside border and padding.
  const Point origin{n->x + n->border[3] + n->pad[3], n->y + n->border[0] + n->pad[0]};
  // Set just around the painting below, and cleared after it so later painting is not taken for
  // part of this element.
  inline_ = n;
  spanPaint buf;
  const spanPaint* sp = n->paintSpans(buf);
  // The element's own content painter goes first; the plain layout is drawn when there is none or
  // it returns false.
  if (!(n->contentSet && contentText(n, sp, origin, ts.ts)))
    textLayout(n->tl.get(), origin.X, origin.Y, ts.ts.color, ts.ts, sp);
  inline_ = nullptr;
}

// Finds the first run ending after the offset. With ends 2 and 3, offset 1 is in run 0, offset 2
// in run 1, and offset 3 gives -1. Empty runs are passed over, as their end equals the start of
// the next.
int spanPaint::at(int64_t offset) const {
  const auto& s = *styles;
  const auto it = std::upper_bound(s.begin(), s.end(), offset,
                                   [](int64_t o, const text::Span& t) { return o < t.End; });
  return it == s.end() ? -1 : static_cast<int>(it - s.begin());
}

// Zero alpha stands for "not set". The -1 from at() also ends up at the fallback.
Color spanPaint::color(int i, const Color& fallback) const {
  if (i >= 0 && static_cast<size_t>(i) < spans->size() && (*spans)[static_cast<size_t>(i)].Color.A != 0)
    return (*spans)[static_cast<size_t>(i)].Color;
  return fallback;
}

namespace {

// Puts the painter's transform back when a run is done.
struct transformScope {
  Painter& p;
  scene::Affine saved;
  explicit transformScope(Painter& p, int64_t cluster) : p(p), saved(p.transform) {
    // The transform is looked up by the cluster of the run's first glyph and applied inside the
    // current one; if none is set, the painter's stays as it was.
    const scene::Affine t = p.inlineTransform(cluster);
    if (t.Set) p.transform = saved.Mul(t);
  }
  ~transformScope() { p.transform = saved; }
};

}  // namespace

void spanPaint::backgrounds(Painter& p, const text::Line& line, float ox, float oy) const {
  runs(line, [&](int run, int i, int, float x0, float x1) {
    transformScope scope(p, line.Glyphs[static_cast<size_t>(i)].Cluster);
    if (run < 0) return;
    const Span& s = (*spans)[static_cast<size_t>(run)];
    if (s.Background.A == 0) return;
    // A rounded background is sized by the font instead of the line. At size 20 with radius 3 it
    // grows by 3 on each side, with radius 10 by 4.4, and reaches from 19.6 above the baseline to
    // 6.8 below it.
    if (s.Radius > 0) {
      const float size = line.Glyphs[static_cast<size_t>(i)].Size;
      const float pad = std::min(0.22f * size, s.Radius);
      p.Fill({ox + x0 - pad, oy + line.Baseline - 0.98f * size, (x1 - x0) + 2 * pad, 1.32f * size}, s.Background,
             s.Radius);
    } else {
      // A square background fills the line's whole height and is not widened.
      p.Fill({ox + x0, oy + line.Y, x1 - x0, line.Height}, s.Background, 0);
    }
  });
}

void spanPaint::lines(Painter& p, const text::Layout& l, int li, float ox, float oy, const decoration& d,
                      const Color& c) const {
  const text::Line& line = l.Lines[static_cast<size_t>(li)];
  runs(line, [&](int run, int i, int end, float, float) {
    if (run < 0) return;
    const Span& s = (*spans)[static_cast<size_t>(run)];
    decoration rd;
    // A wavy line counts as an underline, so asking for it alone is enough.
    rd.underline = s.Underline || s.WavyUnderline;
    rd.wavy = s.WavyUnderline;
    rd.strike = s.Strikethrough;
    // Colour and thickness fall back to the element's decoration, but its line kinds are not taken
    // over: a run that asks for no line is skipped here.
    rd.color = s.DecorationColor.A != 0 ? s.DecorationColor : d.color;
    rd.thickness = s.DecorationThickness > 0 ? s.DecorationThickness : d.thickness;
    if (!rd.underline && !rd.strike) return;
    transformScope scope(p, line.Glyphs[static_cast<size_t>(i)].Cluster);
    p.decorationRun(&l, li, i, end, ox, oy, rd, color(run, c));
  });
}

// ---- the measure cache and custom painting ----

namespace {

bool sameRuns(const std::vector<Span>& a, const std::vector<Span>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (!sameSpan(a[i], b[i])) return false;
  return true;
}

}  // namespace

// Looks the runs up by content, width and base style, and on a miss overwrites the slots in turn.
// The reference points into a slot, so it must be used before later misses come round to that slot
// again.
const text::Params& engine::richParams(const std::vector<Span>& runs, float width) {
  text::Style base;
  if (c.theme) {
    base.Family = c.theme->Font;
    base.Size = c.theme->FontSize;
  }
  base.Lang = lang;
  for (measuredSpans& m : measured)
    if (m.filled && m.p.Width == width && m.p.Style == base && sameRuns(m.spans, runs)) return m.p;
  measuredSpans& m = measured[static_cast<size_t>(nextMeasured)];
  // Wraps to 0 after the last slot, so the oldest filled one goes first.
  nextMeasured = (nextMeasured + 1) % static_cast<int>(measured.size());
  m.spans.assign(runs.begin(), runs.end());
  m.filled = true;
  m.p = text::Params{};
  for (const Span& r : runs) m.p.Text += r.Text;
  m.p.Style = std::move(base);
  m.p.Width = width;
  m.p.Spans = encodeSpans(runs);
  return m.p;
}

// Takes its parameters from richParams like MeasureText, so the same runs and width give the size
// that was measured. Without an engine or text service it draws nothing and returns zeros.
std::pair<float, float> Painter::RichText(float x, float y, float width, const std::vector<Span>& runs) {
  if (!rt || !rt->text) return {0, 0};
  const std::shared_ptr<const text::Layout> l = rt->text->Layout(rt->richParams(runs, width));
  textStyle ts;
  Color c;
  if (rt->c.theme) {
    ts.size = rt->c.theme->FontSize;
    ts.set = tsSize;
    c = rt->c.theme->Text;
  }
  // Local to the call; the view below points into it, so it has to outlive textLayout.
  spanCache cache;
  cache.update(runs);
  spanPaint sp{&runs, &cache.styles};
  textLayout(l.get(), x, y, c, ts, cache.paints ? &sp : nullptr);
  return {l->Width, l->Height};
}

std::pair<float, float> Painter::MeasureText(float width, const std::vector<Span>& runs) {
  if (!rt) return {0, 0};
  return rt->c.MeasureText(width, runs);
}

std::pair<float, float> context::MeasureText(float width, const std::vector<Span>& runs) {
  if (!rt || !rt->text) return {0, 0};
  const std::shared_ptr<const text::Layout> l = rt->text->Layout(rt->richParams(runs, width));
  return {l->Width, l->Height};
}

std::pair<float, float> Context::MeasureText(float width, const std::vector<Span>& runs) const {
  context* b = build();
  if (!b) return {0, 0};
  return b->MeasureText(width, runs);
}

// The engine's glyph batch and measure cache (engine.hpp).
glyphRun* newRecord(glyphRun*) { return new glyphRun(); }
// The argument of newRecord is unnamed and serves only to select the overload by type;
// deleteRecord frees what the matching one allocated.
void deleteRecord(glyphRun* p) noexcept { delete p; }
measureCache* newRecord(measureCache*) { return new measureCache(); }
void deleteRecord(measureCache* p) noexcept { delete p; }

}  // namespace ruvi::ui
