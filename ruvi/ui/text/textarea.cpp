/*
 * Lays out, scrolls, hit-tests and paints a multi-line editor's text paragraph by paragraph, so
 * that a long text is measured just where something needs it. In a frame, layout synchronises the
 * caches, takes over the scroll position, places the paragraphs around the anchor, reveals the
 * caret if asked and clamps the scroll; paint then draws the range left in first and last.
 * paraLayout corrects the height index as it measures, so a paragraph top read before such a call
 * may be stale after it. The free functions near the top give the editor access to its area.
 */
#include "ruvi/ui/text/textarea.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "base/utf8.hpp"
#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/core/node.hpp"
#include "ruvi/ui/paint/paint.hpp"
#include "ruvi/ui/text/richtext.hpp"
#include "ruvi/ui/text/textfield.hpp"

namespace ruvi::ui {

namespace {

// Editor offsets count characters, not bytes: three Hebrew letters are six bytes of UTF-8 but
// count as 3.
int runesOf(std::string_view s) { return static_cast<int>(base::utf8::RuneCount(s)); }

// The selection and composition colours of a text style.
Color selectionColor(const textStyle& ts, const Theme& theme) {
  return (ts.set & tsSelection) ? ts.selection : theme.Selection;
}

}  // namespace

// The delete stands where area is a complete type, so code that sees just a declaration of area
// can still destroy one through this functor.
void areaDelete::operator()(area* a) const { delete a; }

area* makeArea(textEditor& ed) {
  if (!ed.area) {
    // areaHold owns the area and ed.area is a plain pointer to it. The area points back at the
    // editor, so the editor must stay at its address while the area lives.
    ed.areaHold.reset(new area(&ed));
    ed.area = ed.areaHold.get();
  }
  return ed.area;
}

// ---- the editor's side ----

std::shared_ptr<const text::Layout> areaParaLayout(area* a, int p) { return a->paraLayout(p); }
// Takes content coordinates, with the scroll already counted in; areaPositionAt takes a point of
// the element and adds the scroll itself.
text::CaretPosition areaHitPosition(area* a, float x, float y) { return a->hitPosition(x, y, false); }
float areaScrollY(const area* a) { return static_cast<float>(a->scroll); }
// Nothing scrolls here: the next layout acts on the flag and clears it.
void areaReveal(area* a) { a->reveal = true; }
void areaEdited(area* a, const buffer::replaced& r) { a->edited(r); }
std::pair<int, int> areaLineEdges(area* a, int i) { return a->lineEdges(i); }
text::CaretPosition areaPositionAt(area* a, float x, float y) { return a->positionAt(x, y); }
areaCaret areaCaretAt(area* a, int caret, int composeCaret) {
  if (a->version == 0) return {};  // never laid out
  const auto c = a->caretAt(caret, composeCaret);
  return {c.x, c.y, c.h};
}
// The top of the index one past the last paragraph is the sum of all heights, estimates included.
double areaHeight(area* a) { return a->hs.top(a->count()); }
float areaLineHeight(const area* a) { return a->line.Height; }
void areaLayout(area* a, node* n, float w, float h) { a->layout(n, w, h); }
void areaPaint(area* a, node* n, Painter& p, float x, float y) { a->paint(n, p, x, y); }
double areaWrappedHeight(area* a, node* n, float width) { return a->wrappedHeight(n, width, a->ed->lines.second); }

// ---- paragraphs ----

int area::composeIn(int p) const {
  // The composition belongs to the caret's paragraph alone. The caret is clamped first, as it may
  // lie beyond a text that has shrunk.
  if (ed->compose.empty() || ed->buf.para(std::clamp(ed->caret, 0, ed->buf.n)) != p) return 0;
  return runesOf(ed->compose);
}

// Returns the cached layout if composition and spans still match, else shapes the paragraph and
// corrects the index. The parameters are not compared here, so sync must run first when the width
// or style changes.
std::shared_ptr<const text::Layout> area::paraLayout(int p) {
  if (!sys || ed->buf.paras.empty()) return nullptr;
  p = std::clamp(p, 0, count() - 1);
  buffer& b = ed->buf;
  const bool composing = composeIn(p) > 0;
  static const std::string none;
  const std::string& comp = composing ? ed->compose : none;
  inputSpans styled;
  rangeSpans(*ed, b.start(p), b.end(p), styled);
  const std::string& spans = styled.key;
  paragraph& rec = b.paras[static_cast<size_t>(p)];
  if (rec.layout && rec.compose == comp && rec.spans == spans) return rec.layout;

  text::Params q = params;
  q.Text = b.text(p);  // a copy: the layout never keeps the whole text alive
  if (composing) {
    // The insertion point is counted in characters and then turned into bytes for the string. With
    // the caret at 8 in "second", which starts at 6, "xyz" goes in at 2 and gives "sexyzcond".
    const int at = std::clamp(ed->caret - b.start(p), 0, runesOf(q.Text));
    q.Text.insert(base::utf8::ByteOffset(q.Text, at), comp);
  }
  q.Spans = spans;
  auto l = sys->Shape(q);

  // A record that already held a layout is counted in laid; replacing its layout must not count it
  // twice.
  if (!rec.layout) laid++;
  const float H = l->Height;
  // A measured height is already in the index, so just the difference goes in: 20 becoming 40 adds
  // 20. A first measurement adds the whole height and makes one paragraph fewer unknown. This must
  // happen before rec.h is overwritten.
  if (rec.h > 0)
    hs.add(p, static_cast<float>(H - rec.h), 0);
  else
    hs.add(p, H, -1);
  rec.layout = l;
  rec.compose = comp;
  rec.spans = spans;
  rec.h = H;
  return l;
}

void area::sync(const text::Params& p) {
  // New parameters make every cached layout and height invalid. The synced flag covers the first
  // call, where p could equal the default params and line would stay unset.
  if (!synced || !(p == params)) {
    synced = true;
    for (paragraph& rec : ed->buf.paras) {
      rec.layout.reset();
      rec.h = 0;
    }
    laid = 0;
    params = p;
    version = 0;
    line = {};
    if (sys) {
      // An empty text laid out in the same style gives the height of one line, which serves as the
      // estimate until a paragraph is measured.
      text::Params e = p;
      e.Text.clear();
      e.Spans.clear();
      const auto l = sys->Layout(e);
      if (l && !l->Lines.empty()) line = l->Lines.front();
    }
  }
  const buffer& b = ed->buf;
  // The index keeps one entry more than there are paragraphs, so the size test also catches a
  // paragraph list that no longer fits it.
  if (b.version != version || hs.measured.size() != b.paras.size() + 1) {
    laid = 0;
    for (const paragraph& rec : b.paras) laid += rec.layout ? 1 : 0;
    hs.reset(b.paras);
    version = b.version;
    anchor = std::min(anchor, std::max(count() - 1, 0));
  }
  const auto [sum, unknown] = hs.totals();
  const int measured = count() - unknown;
  // Unmeasured paragraphs count as the mean of the measured ones: with 3 of 100 measured at 60
  // together, the other 97 count 20 each.
  hs.est = measured > 0 ? sum / measured : line.Height;
}

void area::edited(const buffer::replaced& r) {
  const int old = static_cast<int>(r.old.size());
  // The replaced records take their layouts with them, so they leave the count.
  for (const paragraph& rec : r.old) laid -= rec.layout ? 1 : 0;
  laid = std::max(laid, 0);
  const buffer& b = ed->buf;
  // The index can follow a single edit. If it was further behind, version stays as it is and the
  // next sync rebuilds the index.
  if (b.version == version + 1) {
    version = b.version;
    // With as many paragraphs as before, the indices hold, and it is enough to take out the old
    // measured heights and mark those paragraphs unknown. Otherwise everything after the edit
    // shifts and the index is rebuilt.
    if (old == r.count) {
      for (int k = 0; k < old; k++)
        if (r.old[static_cast<size_t>(k)].h > 0) hs.add(r.first + k, -r.old[static_cast<size_t>(k)].h, 1);
    } else {
      hs.reset(b.paras);
    }
  }
  // An anchor after the edit moves with its paragraph: one paragraph replaced by three takes
  // anchor 10 to 12, with its offset kept.
  if (anchor >= r.first + old) {
    anchor += r.count - old;
  } else if (r.first < anchor) {
    // The anchor's paragraph was replaced, so the view falls back to the top of the first replaced
    // one. An anchor equal to r.first keeps its index and offset.
    anchor = r.first;
    anchorOff = 0;
  }
  reveal = true;
}

// ---- offsets and positions ----

int area::local(int p, int i) const {
  int k = i - ed->buf.start(p);
  // Characters after the caret lie behind the composition. With the caret at 8, "xyz" composed and
  // a paragraph start of 6, offset 9 becomes 6, while offset 8 stays before the composition at 2.
  if (const int L = composeIn(p); L > 0 && i > ed->caret) k += L;
  return k;
}

int area::global(int p, int k) const {
  const buffer& b = ed->buf;
  const int st = b.start(p);
  // The reverse of local. With c = 2 and L = 3, position 6 gives 3, and positions 3 to 5 collapse
  // to 2.
  if (const int L = composeIn(p); L > 0) {
    const int c = ed->caret - st;
    if (k > c + L)
      k -= L;
    else if (k > c)
      k = c;  // inside the composition: at the caret
  }
  return std::min(st + k, b.end(p));
}

area::caretBox area::caretAt(int i, int extra) {
  const buffer& b = ed->buf;
  if (b.paras.empty()) return {0, 0, line.Height};
  i = std::clamp(i, 0, b.n);
  const int p = b.para(i);
  const auto l = paraLayout(p);
  if (!l) return {0, hs.top(p), line.Height};
  // At a wrap one offset has two places, the end of a row and the start of the next. The stored
  // affinity decides for the editor's own caret; other offsets go downstream.
  const text::Affinity aff = i == ed->caret ? ed->caretAffinity : text::Downstream;
  const int k = std::clamp(local(p, i) + extra, 0, static_cast<int>(l->Runes.size()));
  const auto box = l->CaretAt({k, aff});
  return {box.x, hs.top(p) + box.top, box.height};
}

std::pair<int, int> area::lineEdges(int i) {
  const buffer& b = ed->buf;
  if (b.paras.empty()) return {0, 0};
  i = std::clamp(i, 0, b.n);
  const int p = b.para(i);
  const auto l = paraLayout(p);
  if (!l || l->Lines.empty()) return {b.start(p), b.end(p)};
  const int k = local(p, i);
  const auto& lines = l->Lines;
  size_t j = 0;
  for (; j < lines.size(); j++) {
    const bool lastLine = j + 1 == lines.size();
    if (lines[j].End > k) break;
    // An offset at a row's end belongs to the next row if that row starts there: with rows 0–10
    // and 10–18, offset 10 is in the second and 18 in the last.
    if (lines[j].End == k && (lastLine || lines[j + 1].Start > k)) break;
  }
  if (j == lines.size()) j = lines.size() - 1;
  return {global(p, lines[j].Start), global(p, lines[j].End)};
}

text::CaretPosition area::hitPosition(float x, double y, bool virt) {
  const int n = count();
  const buffer& b = ed->buf;
  y = std::max(y, 0.0);
  int p = n > 0 ? std::min(hs.at(y), n - 1) : 0;
  bool settled = false;
  // The index may have found p by an estimate. Laying p out can change its height so that y falls
  // outside it, so the search steps to a neighbour and tests again, at most n times.
  for (int tries = 0; tries < n; tries++) {
    if (!paraLayout(p)) break;
    if (hs.top(p) > y && p > 0) {
      p--;
    } else if (y >= hs.top(p) + heightOf(p) && p < n - 1) {
      p++;
    } else {
      settled = true;
      break;
    }
  }
  // Reached with no paragraphs, no text system or no match within n tries: the answer is the end
  // of the text.
  if (!settled) return {b.n, text::Upstream};
  const auto pos = paraLayout(p)->PositionAt(x, static_cast<float>(y - hs.top(p)));
  if (!virt) return {global(p, pos.Index), pos.Affinity};
  int off = b.start(p) + pos.Index;
  // Within the caret's paragraph the layout index already counts the composition; later paragraphs
  // need it added. With "xyz" composed earlier, a paragraph starting at 13 answers 16.
  if (!ed->compose.empty() && b.para(std::clamp(ed->caret, 0, b.n)) < p) off += runesOf(ed->compose);
  return {off, pos.Affinity};
}

text::CaretPosition area::positionAt(float x, float y) {
  return hitPosition(x - ed->originX, (y - ed->originY) + scroll, false);
}

text::CaretPosition area::documentPositionAt(float x, float y) {
  return hitPosition(x - ed->originX, (y - ed->originY) + scroll, true);
}

text::Line area::firstLine() const {
  if (!ed->buf.paras.empty()) {
    // Reads the cached layout without shaping, so before paragraph 0 is laid out the empty line
    // stands in.
    const auto& l = ed->buf.paras.front().layout;
    if (l && !l->Lines.empty()) return l->Lines.front();
  }
  return line;
}

// ---- scrolling and placement ----

void area::setScroll(double s) {
  scroll = s;
  // The scroll and its anchor are set together: with paragraphs 20 high, scroll 50 is anchor 2 and
  // offset 10.
  anchor = hs.at(s);
  anchorOff = s - hs.top(anchor);
}

void area::place(double h, double mt, double mb) {
  const int n = count();
  if (n == 0) return;
  anchor = std::clamp(anchor, 0, n - 1);
  paraLayout(anchor);
  first = anchor;
  // top(anchor) is taken anew at every step: measuring a paragraph above the
  // anchor moves the anchor's top, not the view.
  while (first > 0 && mt > (hs.top(anchor) + anchorOff) - hs.top(first)) {
    first--;
    paraLayout(first);
  }
  // Takes up the anchor's top as measured above: if a paragraph over it grew from an estimated 20
  // to 60, the scroll grows by 40 and the view stays still.
  setScroll(std::max(0.0, hs.top(anchor) + anchorOff));
  double y = hs.top(first);
  int i = first;
  while (i < n) {
    paraLayout(i);
    y += heightOf(i);
    if (y >= scroll + h + mb) break;
    i++;
  }
  // The loop runs to n when the text ends before the viewport does.
  last = std::min(i, n - 1);
}

void area::layout(node* n, float w, float h) {
  if (n->c && n->c->rt && n->c->rt->text) sys = n->c->rt->text;
  text::Params q = n->textParams(w);
  q.KeepSpaces = true;
  q.MaxLines = 0;
  sync(q);
  state* st = n->st;
  // A value other than the one stored last time means that the element was scrolled from
  // elsewhere. Otherwise the anchor decides, so corrected estimates do not move the view.
  if (st && st->scrollY != lastScroll) setScroll(st->scrollY);
  const double mt = n->pad[0], mb = n->pad[2];
  place(h, mt, mb);
  if (reveal) {
    reveal = false;
    caretBox c = caretAt(ed->caret, ed->composeCaret);
    if (scroll > c.y) {
      setScroll(c.y);
    } else if (c.y + c.h > scroll + h) {
      // Measure what will be visible above the caret first, so that the caret's
      // bottom lands exactly at the viewport's bottom.
      const int pc = ed->buf.para(std::clamp(ed->caret, 0, ed->buf.n));
      // Counts from the caret's bottom upward until a viewport is filled: with h = 100, rows of 20
      // and the caret in its paragraph's first row, four paragraphs above are measured.
      double r = c.y + c.h - hs.top(pc);
      for (int k = pc - 1; r < h && k >= 0; k--) {
        paraLayout(k);
        r += heightOf(k);
      }
      c = caretAt(ed->caret, ed->composeCaret);
      setScroll(c.y + c.h - h);
    }
    place(h, mt, mb);
  }
  double total = hs.top(count());
  // A text shorter than the viewport gives 0. With total 300 and h 100, scroll 250 becomes 200.
  const double clamped = std::max(0.0, std::min(scroll, total - h));
  if (clamped != scroll) {
    setScroll(clamped);
    place(h, mt, mb);
    // Placing again may have measured more paragraphs, so the total is read anew for contentH.
    total = hs.top(count());
  }
  if (st) st->scrollTo(st->scrollX, scroll);
  lastScroll = scroll;
  n->contentW = w;
  n->contentH = total + n->pad[0] + n->pad[2] + n->border[0] + n->border[2];
  forget();
}

void area::forget() {
  // The slack avoids a scan in every frame. With first 1000 and last 1040, nothing happens up to
  // 552 layouts; beyond that, those outside 872 to 1168 go.
  if (laid <= last - first + kSpare) return;
  auto& paras = ed->buf.paras;
  for (int i = 0; i < count(); i++) {
    if (i >= first - kKeep && i <= last + kKeep) continue;
    paragraph& rec = paras[static_cast<size_t>(i)];
    if (!rec.layout) continue;
    rec.layout.reset();  // its height stays measured
    laid--;
  }
}

// ---- painting ----

void area::paint(node* n, Painter& p, float x, float y) {
  engine* rt = n->c ? n->c->rt : nullptr;
  bool focused = false;
  if (rt && n->st && !rt->closed && rt->focused == n->st->id) focused = rt->windowFocus();
  const buffer& b = ed->buf;
  if (b.paras.empty()) return;
  const textStyle ts = n->resolvedText().ts;
  const Color selColor = selectionColor(ts, p.Theme());
  const std::vector<text::Range> ranges = focused ? ed->selectedRanges() : std::vector<text::Range>{};
  const int caretPara = b.para(std::clamp(ed->caret, 0, b.n));
  std::vector<text::Rect> rects;
  const int lastPara = std::min(last, count() - 1);
  for (int i = std::max(first, 0); i <= lastPara; i++) {
    const auto l = paraLayout(i);
    if (!l) continue;
    // The scroll is subtracted in double, before the narrowing to float, so positions far down a
    // long text keep their precision.
    const float yi = static_cast<float>(hs.top(i) - scroll) + y;
    const int ps = b.start(i), pe = b.end(i);
    inputSpans styled;
    rangeSpans(*ed, ps, pe, styled);
    spanPaint paintRec;
    const spanPaint* sp = nullptr;
    if (styled.painted) {
      paintRec.spans = &styled.spans;
      paintRec.styles = &styled.styles;
      sp = &paintRec;
    }
    // Backgrounds come first, then the selection, then the text, so that the highlight never
    // covers the glyphs.
    p.textBackgrounds(l.get(), x, yi, ts, sp);
    for (const text::Range& r : ranges) {
      if (r.Start >= r.End || r.End < ps || r.Start > pe) continue;
      if (i > 0 && r.End == ps) continue;  // ends at this paragraph's start: nothing here
      const int a = local(i, std::max(r.Start, ps)), e = local(i, std::min(r.End, pe));
      // The selection takes in this paragraph's line feed, so the highlight runs on past the text;
      // the last paragraph has none.
      const bool past = r.End > pe && i < count() - 1;
      rects.clear();
      rects = l->AppendSelection(std::move(rects), a, e, past);
      for (const text::Rect& s : rects) p.fill({x + s.X, yi + s.Y, s.W, s.H}, {}, selColor, {}, 0);
    }
    p.textForeground(l.get(), x, yi, ts.color, ts, sp);
    if (!ed->compose.empty() && i == caretPara) {
      const int c = ed->caret - ps;
      rects.clear();
      rects = l->AppendSelection(std::move(rects), c, c + runesOf(ed->compose), false);
      for (const text::Rect& s : rects) p.fill({x + s.X, yi + s.Y + s.H - 2, s.W, 1}, {}, ts.color, {}, 0);
    }
  }
  if (!focused || ed->readOnly || !rt) return;
  using namespace std::chrono;
  constexpr auto half = milliseconds(530);
  const auto e = p.Now() - rt->blinkStart;
  // Even phases show the caret. At 1100 ms the phase is 2, so it shows, and the next change is due
  // in 3 × 530 − 1100 = 490 ms. A start in the future counts as phase 0.
  const auto phase = e < e.zero() ? 0 : e / half;
  if (phase % 2 == 0) {
    const caretBox c = caretAt(ed->caret, ed->composeCaret);
    scene::Op op;
    op.Kind = scene::KindFill;
    op.Rect = p.snap({c.x + x, static_cast<float>(c.y - scroll) + y, 0, c.h});
    const Color accent = p.Theme().Accent;
    op.Color = accent.scene();
    op.Wide = p.wide(accent, {}, {});
    op.Opacity = p.opacity;
    // Set after snapping, so the width is a whole number and at least 1: 1 at scale 1, 2 at scale
    // 2.
    op.Rect.W = std::max(1.0f, std::round(p.scale));
    p.add(std::move(op));
  }
  if (e < seconds(30)) p.After(half * (phase + 1) - e);
}

// ---- the wrapped height ----

float area::wrappedHeight(node* n, float w, int maxLines) {
  if (n->c && n->c->rt && n->c->rt->text) sys = n->c->rt->text;
  if (!sys) return 0;
  text::Params q = n->textParams(std::max(w, 1.0f));
  q.KeepSpaces = true;
  q.MaxLines = 0;
  const buffer& b = ed->buf;
  if (!b.indexed) {
    // The display text: the composition shown at the caret.
    const int k = std::clamp(ed->caret, 0, b.n);
    q.Text = b.slice(0, k) + ed->compose + b.slice(k, b.n);
    inputSpans styled;
    rangeSpans(*ed, 0, b.n, styled);
    q.Spans = styled.key;
    // Without an index the whole text is part of q, so comparing the parameters is enough to reuse
    // the result.
    if (q == wrappedParams) return wrapped;
    wrappedParams = q;
    const auto l = sys->Layout(q);
    wrapped = l ? l->Height : 0;
    return wrapped;
  }
  // The sum stops at the limit, so it is kept for that limit only.
  if (q == wrappedParams && b.version == wrappedVersion && ed->compose == wrappedCompose &&
      maxLines == wrappedLimit)
    return wrapped;
  text::Params e = q;
  e.Text.clear();
  const auto empty = sys->Layout(e);
  const double lineH = empty && !empty->Lines.empty() ? empty->Lines.front().Height : 0;
  const double limit = maxLines > 0 ? maxLines * lineH : HUGE_VAL;
  double sum = 0;
  // Stops once the limit is reached: with 5 lines of 20, five one-row paragraphs suffice. The last
  // one measured may carry the sum past the limit.
  for (int i = 0; i < count() && sum < limit; i++) {
    text::Params pq = q;
    pq.Text = b.text(i);
    if (const int L = composeIn(i); L > 0) {
      const int at = std::clamp(ed->caret - b.start(i), 0, runesOf(pq.Text));
      pq.Text.insert(base::utf8::ByteOffset(pq.Text, at), ed->compose);
    }
    inputSpans styled;
    rangeSpans(*ed, b.start(i), b.end(i), styled);
    pq.Spans = styled.key;
    // This layout is not stored in the paragraph record, whose cache belongs to the width of the
    // placed area.
    const auto l = sys->Shape(pq);
    sum += l ? l->Height : 0;
  }
  wrappedParams = q;
  wrappedVersion = b.version;
  wrappedCompose = ed->compose;
  wrappedLimit = maxLines;
  wrapped = static_cast<float>(sum);
  return wrapped;
}

}  // namespace ruvi::ui
