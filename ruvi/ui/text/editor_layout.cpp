// What a text field shows: the text it lays out (composition spliced in, bullets
// for a password), its single-line layout reused while nothing changed, its height,
// its placement in the content box with the horizontal scroll that keeps the caret
// in view, its styled ranges as spans, and its painting.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "base/utf8.hpp"
#include "ruvi/internal/text/system.hpp"
#include "ruvi/ui/text/editor.hpp"
#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/layout/layout.hpp"
#include "ruvi/ui/text/richtext.hpp"
#include "ruvi/ui/text/textfield.hpp"

namespace ruvi::ui {

namespace {

// Measuring and placing turn the display text into one shaped layout kept on the editor; painting
// and the caret rectangle read it back with the origin and scroll left by the placement, so
// layoutInput has to run before them. Ranges and the caret count characters of the buffer, while
// the layout counts characters of the display text, where a composition at the caret shifts what
// follows. A field with an area hands its placement, text and caret to the area functions.
textEditor* editorOf(const node* n) { return n->st && n->st->editor ? n->st->editor.get() : nullptr; }

text::System* textSystem(const node* n) { return n->c && n->c->rt ? n->c->rt->text : nullptr; }

int charCount(std::string_view s) { return static_cast<int>(base::utf8::RuneCount(s)); }

}  // namespace

std::string textEditor::displayText() const {
  std::string t;
  if (compose.empty()) {
    t = buf.string();
  } else {
    // The clamp keeps both slices inside the buffer: a caret past the end puts the composition
    // last.
    const int at = std::min(caret, buf.n);
    t = buf.slice(0, at);
    t += compose;
    t += buf.slice(at, buf.n);
  }
  if (!password) return t;
  // One bullet per character, not per grapheme cluster.
  std::string bullets;
  // Counted after the splice, so a composition is masked too: "ab" composing "xy" gives four
  // bullets.
  const int n = charCount(t);
  bullets.reserve(static_cast<size_t>(n) * 3);
  for (int i = 0; i < n; i++) bullets += "\u2022";
  return bullets;
}

// Gives the same text as the other overload, but the plain case copies straight into out, whose
// storage the caller reuses from frame to frame.
void textEditor::displayText(std::string& out) const {
  if (compose.empty() && !password && !buf.indexed)
    out.assign(buf.s);
  else
    out = displayText();
}

std::shared_ptr<const text::Layout> textEditor::shapeInput(text::System& sys, const text::Params& params) {
  const uint64_t g = sys.Generation();
  // The generation is compared too, since equal parameters alone do not keep a layout from an
  // earlier state of the text system.
  if (layout && layout->Params == params && layoutGeneration == g) return layout;
  layout = sys.Shape(params);
  layoutGeneration = g;
  layoutVersion = buf.version;
  layoutCompose = compose;
  layoutPassword = password;
  return layout;
}

void inputParams(const node* n, float width, text::Params& p) {
  n->fillTextParams(p, width);
  textEditor* ed = editorOf(n);
  if (!ed) return;
  ed->displayText(p.Text);
  p.Spans.clear();
  if (!ed->password) {
    inputSpans sp;
    rangeSpans(*ed, 0, ed->buf.n, sp);
    p.Spans = std::move(sp.key);
  }
  p.KeepSpaces = true;
  p.MaxLines = 0;
  // A single line ignores the width passed in, so inputHeight, which passes 0, and layoutInput,
  // which passes w, can share one layout.
  if (!ed->multiline) p.Width = 0;
}

namespace {

// The field's parameters in the engine's reused request.
const text::Params& inputRequest(const node* n, float width) {
  // The next request overwrites this one, and paintInput puts the placeholder in it as well, so
  // the reference must be used up before then.
  text::Params& p = n->c->rt->textRequest;
  inputParams(n, width, p);
  return p;
}

}  // namespace

void placeholderParams(const node* n, float width, text::Params& p) {
  n->fillTextParams(p, width);
  const textEditor* ed = editorOf(n);
  if (ed)
    p.Text.assign(ed->placeholder);
  else
    p.Text.clear();
  p.Spans.clear();
  p.MaxLines = 0;
  p.Ellipsis.clear();
  p.NoWrap = !(ed && ed->multiline);
}

float inputHeight(node* n, float width) {
  textEditor* ed = editorOf(n);
  text::System* sys = textSystem(n);
  if (!ed || !sys) return 0;
  if (!ed->multiline) {
    const auto lay = ed->shapeInput(*sys, inputRequest(n, 0));
    return lay->Lines.empty() ? 0 : lay->Lines[0].Height;
  }
  // One line of the field's style.
  text::Params one = n->textParams(0);
  // With no text, the layout gives the line height of the style alone, whatever the content holds.
  one.Text.clear();
  one.Spans.clear();
  const auto l = sys->Layout(one);
  const float line = l->Lines.empty() ? 0 : l->Lines[0].Height;
  const auto [lo, hi] = ed->lines;
  if (hi > 0) {
    // The wrapped content; a field without its area wraps its one layout.
    const float h = ed->area ? static_cast<float>(areaWrappedHeight(ed->area, n, width))
                             : ed->shapeInput(*sys, inputRequest(n, width))->Height;
    return std::min(std::max(h, static_cast<float>(lo) * line), static_cast<float>(hi) * line);
  }
  // Without a maximum the height counts paragraphs, not wrapped lines, and the minimum in lo is
  // not used. The last paragraph's index plus one is their number: four paragraphs give 4 lines,
  // one gives 3.
  return line * static_cast<float>(std::max(ed->buf.para(ed->buf.n) + 1, 3));
}

void layoutInput(node* n, float w, float h) {
  textEditor* ed = editorOf(n);
  text::System* sys = textSystem(n);
  if (!ed || !sys) return;
  ed->contentW = w;
  // Border and padding are indexed top, right, bottom, left. The origin is relative to the node;
  // painting adds x and y.
  ed->originX = n->border[3] + n->pad[3];
  ed->originY = n->border[0] + n->pad[0];
  if (ed->area) {
    areaLayout(ed->area, n, w, h);
    return;
  }
  const auto lay = ed->shapeInput(*sys, inputRequest(n, w));
  // Recorded again here because shapeInput returns early on a reused layout and leaves them as
  // they were.
  ed->layoutVersion = ed->buf.version;
  ed->layoutCompose = ed->compose;
  ed->layoutPassword = ed->password;
  if (ed->multiline) {
    // Wrapped at the content width, until the text area takes the field over.
    ed->scrollX = 0;
    return;
  }
  // A line higher than the box starts at its top instead of moving above it.
  if (!lay->Lines.empty()) ed->originY += std::max(0.5f * (h - lay->Lines[0].Height), 0.0f);

  const bool rtl = n->dir & dirRTL;
  // Only a text narrower than the box is aligned. With w 200 and a text 60 wide the slack is 140:
  // centred adds 70, the start adds 0 left to right and 140 right to left.
  if (const float slack = w - lay->Width; slack > 0) {
    const Align a = n->resolvedText().ts.align;
    if (a == AlignCenter)
      ed->originX += slack / 2;
    else if (a == AlignEnd)
      ed->originX += rtl ? 0 : slack;
    else
      ed->originX += rtl ? slack : 0;
  }

  // The extra point leaves room for the caret after the last character: a text 260 wide in a box
  // of 100 scrolls by up to 161.
  const float maxScroll = std::max(lay->Width - w + 1, 0.0f);
  engine* e = n->c->rt;
  if (e->focused != n->id) {
    // An unfocused field shows the start of its text.
    ed->scrollX = rtl ? maxScroll : 0;
  } else {
    // The old scroll stays while the caret is in view, so the text moves only when the caret would
    // leave. In a box of 100 at scroll 0, a caret at 180 sets the scroll to 81 and shows at 99.
    const float cx = lay->Caret(ed->caret + ed->composeCaret).x;
    if (cx - ed->scrollX < 0)
      ed->scrollX = cx;
    else if (cx - ed->scrollX > w - 1)
      ed->scrollX = cx - w + 1;
  }
  // After a deletion the old scroll can exceed what the shorter text allows; this brings it back
  // into range.
  ed->scrollX = std::max(0.0f, std::min(ed->scrollX, maxScroll));
}

Rect caretRect(const textEditor& ed, const state& st) {
  if (ed.area && areaParaLayout(ed.area, 0)) {
    const areaCaret c = areaCaretAt(ed.area, ed.caret, ed.composeCaret);
    return {c.x + ed.originX + st.x,
            static_cast<float>(c.y - areaScrollY(ed.area)) + ed.originY + st.y, 1, c.height};
  }
  if (ed.layout) {
    const auto b = ed.layout->CaretAt({ed.caret + ed.composeCaret, ed.caretAffinity});
    return {b.x + ed.originX + st.x - ed.scrollX, b.top + ed.originY + st.y, 1, b.height};
  }
  // Before any layout exists the caret stands at the field's left edge, as high as the field.
  return {st.x, st.y, 1, st.h};
}

void rangeSpans(textEditor& ed, int start, int end, inputSpans& out) {
  ed.sortRanges();
  const auto& r = ed.ranges;
  auto it = std::lower_bound(r.begin(), r.end(), start, [](const TextRange& x, int s) { return x.Start < s; });
  // The search finds the first range starting at or after start; the one before it may still reach
  // in. With ranges 1-5 and 5-8 and start 3 it steps back to 1-5. One step is enough only while
  // ranges do not overlap.
  if (it != r.begin() && std::prev(it)->End > start) --it;
  spansOf(ed, r.data() + (it - r.begin()), r.data() + r.size(), start, end, out);
}

// Expects ranges in order of their start. Offsets written are display characters counted from
// start. A run stores only its end and begins where the last one ended, so gaps need plain runs;
// text after the last range gets none. The lists spans and styles stay parallel, one entry per
// run.
void spansOf(const textEditor& ed, const TextRange* first, const TextRange* last, int start, int end,
             inputSpans& out) {
  out.key.clear();
  out.spans.clear();
  out.styles.clear();
  out.painted = false;
  if (first == last) return;
  int at = -1, cn = 0;
  if (!ed.compose.empty() && start <= ed.caret && ed.caret <= end) {
    at = ed.caret;
    cn = charCount(ed.compose);
  }
  int pos = 0;
  bool styled = false;
  const auto run = [&](int e, const TextRange* r) {
    text::Span s;
    s.End = e;
    Span u;
    if (r) {
      s.Weight = r->Weight;
      u.Color = r->Color;
      u.Weight = r->Weight;
    }
    out.styles.push_back(std::move(s));
    out.spans.push_back(std::move(u));
  };
  for (const TextRange* r = first; r != last; ++r) {
    if (r->Start >= end) break;
    const int s = std::max(r->Start, start), e = std::min(r->End, end);
    if (s >= e) continue;
    // Strictly inside only. Caret 3, composition "xy" and range 1-5 give runs ending at 1 (plain),
    // 3 (range), 5 (composition) and 7 (range).
    if (s < at && at < e) {
      // The composition is never styled by a range: the range goes round it.
      if (pos < s - start) run(s - start, nullptr);
      run(at - start, r);
      run(at + cn - start, nullptr);
      run(e + cn - start, r);
      pos = e + cn - start;
    } else {
      // The comparisons differ at the edges: a range starting at the caret moves behind the
      // composition, one ending there stays. With "xy" at 3, range 3-5 becomes 5-7 and 1-3 is
      // unchanged.
      const int sD = s - start + (at >= 0 && at <= s ? cn : 0);
      const int eD = e - start + (at >= 0 && at < e ? cn : 0);
      if (pos < sD) run(sD, nullptr);
      run(eD, r);
      pos = eD;
    }
    styled = styled || r->Weight > 0;
    out.painted = out.painted || r->Color.A > 0;
  }
  // Only weight enters the key and so the shaping parameters; a change of colour alone keeps the
  // layout and is applied while painting.
  if (styled) out.key = text::EncodeSpans(out.styles);
}

void node::paintInput(Painter& p) {
  textEditor* ed = editorOf(this);
  engine* e = c ? c->rt : nullptr;
  if (!ed || !e || (!ed->layout && !ed->area)) return;
  const text::Layout* lay = ed->layout.get();

  const Rect saved = p.clip;
  p.pushClip({x + border[3], y + border[0], w - border[3] - border[1], h - border[0] - border[2]}, {});
  const float ox = ed->originX + x - ed->scrollX, oy = ed->originY + y;
  // Selection and caret need this; the composition's underline does not, so it stays when the
  // window loses focus.
  const bool active = st && !e->closed.load(std::memory_order_acquire) && e->focused == id && e->windowFocus();
  const textStyle ts = resolvedText().ts;
  const Theme& theme = p.Theme();

  if (ed->buf.n == 0 && ed->compose.empty() && !ed->placeholder.empty() && e->text) {
    // Into the engine's reused request: a field at rest paints its placeholder
    // without allocating.
    placeholderParams(this, ed->contentW, e->textRequest);
    const auto ph = e->text->Layout(e->textRequest);
    // A single-line field is as high as a line of its own text, which a placeholder
    // in a fallback font (CJK under a Latin face) outgrows: it sits on the baseline
    // the typed text will have, so its glyphs stay inside the field.
    float py = oy;
    if (!ed->multiline && lay && !lay->Lines.empty() && !ph->Lines.empty())
      py += lay->Lines[0].Baseline - ph->Lines[0].Baseline;
    p.textLayout(ph.get(), x + border[3] + pad[3], py, theme.TextMuted, ts, nullptr);
  }
  if (ed->area || !lay) {
    if (ed->area) areaPaint(ed->area, this, p, x + ed->originX, y + ed->originY);
    p.popClip();
    p.clip = saved;
    return;
  }

  // paintRec points into this local, so it has to live until the foreground is painted.
  inputSpans spans;
  spanPaint paintRec;
  const spanPaint* sp = nullptr;
  if (!ed->password) {
    rangeSpans(*ed, 0, ed->buf.n, spans);
    if (spans.painted) {
      paintRec.spans = &spans.spans;
      paintRec.styles = &spans.styles;
      sp = &paintRec;
    }
  }
  p.textBackgrounds(lay, ox, oy, ts, sp);

  if (active) {
    const Color sel = (ts.set & tsSelection) ? ts.selection : theme.Selection;
    std::vector<text::Rect> rects;
    for (const text::Range& r : ed->selectedRanges()) {
      // Buffer positions are mapped to display positions, as a composition shifts them. The vector
      // is moved in and handed back, which reuses its storage.
      rects = lay->AppendSelection(std::move(rects), ed->displayIndex(r.Start), ed->displayIndex(r.End), false);
      for (const text::Rect& b : rects) p.fill({b.X + ox, b.Y + oy, b.W, b.H}, {}, sel, {}, 0);
      rects.clear();
    }
  }

  p.textForeground(lay, ox, oy, ts.color, ts, sp);

  if (!ed->compose.empty()) {
    // The count also fits a password, which has one bullet per character.
    const int cn = charCount(ed->compose);
    for (const text::Rect& b : lay->Selection(ed->caret, ed->caret + cn))
      p.fill({b.X + ox, b.Y + oy + b.H - 2, b.W, 1}, {}, ts.color, {}, 0);
  }

  if (active && !ed->readOnly) {
    using namespace std::chrono;
    constexpr milliseconds phaseLength{530};
    const auto elapsed = p.Now() - e->blinkStart;
    const auto phase = elapsed / phaseLength;
    // The caret shows in even phases: at 529 ms it is on, at 530 off, at 1060 on again.
    if (phase % 2 == 0) {
      const auto b = lay->CaretAt({ed->caret + ed->composeCaret, ed->caretAffinity});
      scene::Op op;
      op.Rect = p.snap({b.x + ox, b.top + oy, 0, b.height});
      op.Color = theme.Accent.scene();
      op.Wide = p.wide(theme.Accent, {}, {});
      op.Opacity = p.opacity;
      // One point wide at whole-number scales, never under one device pixel.
      op.Rect.W = std::max(1.0f, std::round(p.scale));
      p.add(std::move(op));
    }
    // Asks for a frame at the next phase change: at 529 ms that is in 1 ms. From thirty seconds on
    // the blinking asks for no more frames.
    if (elapsed < seconds(30)) p.After(phaseLength * (phase + 1) - elapsed);
  }

  p.popClip();
  p.clip = saved;
}

}  // namespace ruvi::ui
