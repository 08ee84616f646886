// The layout pass and box model, and measuring: intrinsic widths, heights at a
// width, text leaves and the text engine's requests.
#include "ruvi/ui/layout/layout.hpp"

#include <algorithm>
#include <cmath>

#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/paint/bitmap.hpp"

namespace ruvi::ui {

namespace {

float padX(const node* n) { return n->pad[1] + n->pad[3] + n->border[1] + n->border[3]; }
float padY(const node* n) { return n->pad[0] + n->pad[2] + n->border[0] + n->border[2]; }
float nonAuto(float m) { return autoMargin(m) ? 0 : m; }

// Clears what input a state received in this pass (list rows built during
// layout saw input that belongs to the pass before).
void forgetInput(state* st) {
  st->clicks = st->rightClicks = st->doubleClicks = 0;
  st->pressPending = st->released = false;
  st->dragX = st->dragY = 0;
  st->dropped.clear();
  st->droppedValue.reset();
  st->hasDropped = false;
  st->dataDropped = {};
}

// Rows built during layout: their input is forgotten, and the frame repeats when
// the build consumed input.
void lateInput(engine& e, bool overlay) {
  if (!e.late) return;
  e.late = false;
  for (auto& [_, st] : e.states)
    if (st->seen == e.frame && st->pass == e.pass) forgetInput(st.get());
  if (e.consumed) e.animating = true;
  context& c = e.c;
  if (!overlay || !c.overlay) return;
  if (!c.overlay->parent) appendChild(c.root, c.overlay);
  layoutAbsolute(c.overlay);
}

// How far the element's children shift for its horizontal follow: the followed
// element's scroll offset, negated when that element is right-to-left.
float followShift(const node* n) {
  const node* f = n->followX;
  if (!f || !f->st) return 0;
  const auto s = static_cast<float>(f->st->scrollX);
  return (f->dir & dirRTL) ? -s : s;
}

// The scroll shift of a scrolling element's content: horizontal (offset 0 shows
// the right edge when right-to-left) and vertical less the list's base.
std::pair<double, double> scrollShift(const node* n) {
  const state* st = n->st;
  if (!st || !scrolls(n)) return {0, 0};
  double left = st->scrollX;
  if ((n->flags & flagScrollX) && (n->dir & dirRTL)) left = maxScroll(n).first - st->scrollX;
  return {left, st->scrollY - n->scrollBase};
}

}  // namespace

// ---- box model ----

Point node::relative(float cw, float ch) const {
  cw = percentBase(cw);
  ch = percentBase(ch);
  float l = 0, r = 0, t = 0, b = 0;
  const bool hasL = resolveLength(inset[3], cw, l), hasR = resolveLength(inset[1], cw, r);
  const bool hasT = resolveLength(inset[0], ch, t), hasB = resolveLength(inset[2], ch, b);
  Point d;
  if (hasL && (!hasR || !(dir & dirRTL)))
    d.X = l;
  else if (hasR)
    d.X = -r;
  if (hasT)
    d.Y = t;
  else if (hasB)
    d.Y = -b;
  return d;
}

namespace {

float clampBy(float v, float base, const length& lo, const length& hi) {
  base = percentBase(base);
  float m;
  if (resolveLength(hi, base, m)) v = std::min(v, m);
  if (resolveLength(lo, base, m)) v = std::max(v, m);
  return v > 0 ? v : 0;  // also turns -0 and NaN into +0
}

}  // namespace

float node::clampW(float v, float base) const { return clampBy(v, base, minW, maxW); }
float node::clampH(float v, float base) const { return clampBy(v, base, minH, maxH); }
float node::marginX() const { return nonAuto(margin[1]) + nonAuto(margin[3]); }
float node::marginY() const { return nonAuto(margin[0]) + nonAuto(margin[2]); }

// ---- text ----

resolvedStyle node::resolvedText() const {
  resolvedStyle r;
  textStyle& s = r.ts;
  for (const node* n = this; n && s.set != 0xFFFF; n = n->parent) {
    const uint32_t take = n->ts.set & ~s.set;
    if (!take) continue;
    const textStyle& o = n->ts;
    if (take & tsFamily) r.family = n->tsNames.family;
    if (take & tsSize) s.size = o.size;
    if (take & tsWeight) s.weight = o.weight;
    if (take & tsItalic) s.italic = o.italic;
    if (take & tsColor) s.color = o.color;
    if (take & tsLineHeight) {
      s.lineHeight = o.lineHeight;
      s.fixedLine = o.fixedLine;
    }
    if (take & tsAlign) s.align = o.align;
    if (take & tsUnderline) {
      s.underline = o.underline;
      s.wavy = o.wavy;
    }
    if (take & tsStrike) s.strike = o.strike;
    if (take & tsSpacing) s.spacing = o.spacing;
    if (take & tsFeatures) r.features = n->tsNames.features;
    if (take & tsDecoColor) s.decoColor = o.decoColor;
    if (take & tsDecoThick) s.decoThick = o.decoThick;
    if (take & tsBackground) s.background = o.background;
    if (take & tsSelection) s.selection = o.selection;
    if (take & tsLang) r.lang = n->tsNames.lang;
    s.set |= take;
  }
  return r;
}

void node::fillTextParams(text::Params& p, float width) const {
  const resolvedStyle r = resolvedText();
  const textStyle& s = r.ts;
  p.Text.assign(text);
  p.Style.Family.assign(r.family);
  p.Style.Size = s.size;
  p.Style.Weight = static_cast<int>(s.weight);
  p.Style.Italic = s.italic;
  p.Style.LetterSpacing = s.spacing;
  p.Style.Features.assign(r.features);
  p.Style.Lang.assign(r.lang);
  p.Style.LineHeight = s.lineHeight;
  if (s.fixedLine && s.lineHeight > 0) p.Style.LineHeight = s.lineHeight / (s.size > 0 ? s.size : 14);
  p.Width = width;
  p.MaxLines = static_cast<int>(maxLines);
  p.Ellipsis.assign(ellipsis);
  p.NoWrap = noWrap;
  p.RTL = dir & dirRTL;
  p.KeepSpaces = false;
  p.NoBreakWords = false;
  // Merging inline runs and encoding run styles happen once per pass and only
  // touch the node's text fields, so a layout query may start them.
  p.Spans.assign(const_cast<node*>(this)->textSpans());
  switch (s.align) {
    case AlignCenter:
      p.Align = text::Align::Center;
      break;
    case AlignEnd:
      p.Align = p.RTL ? text::Align::Left : text::Align::End;
      break;
    default:
      p.Align = p.RTL ? text::Align::Right : text::Align::Start;
  }
}

text::Params node::textParams(float width) const {
  text::Params p;
  fillTextParams(p, width);
  return p;
}

namespace {

// The last text layout of the pass under way. A text is measured and then laid out
// at the same width in every pass, and the text system keeps no layout of a long
// text (a licence notice, a log): without this it would be shaped twice a frame.
// Kept for one pass only, so no font change or other text system comes between.
struct passLayout {
  int passes = 0;  // layoutTree calls under way on this thread
  const text::System* system = nullptr;
  std::shared_ptr<const text::Layout> layout;
};
thread_local passLayout lastLayout;

// The text laid out at a wrap width through the engine's reused request.
std::shared_ptr<const text::Layout> layText(node* n, float width) {
  engine& e = *n->c->rt;
  n->fillTextParams(e.textRequest, width);
  passLayout& last = lastLayout;
  if (last.passes == 0) return e.text->Layout(e.textRequest);
  if (!last.layout || last.system != e.text || !(last.layout->Params == e.textRequest)) {
    last.system = e.text;
    last.layout = e.text->Layout(e.textRequest);
  }
  return last.layout;
}

}  // namespace

std::pair<float, float> node::leafWidths() {
  switch (kind) {
    case kindText: {
      if (text.empty()) return {0, 0};
      if (leafOK) return {leaf[0], leaf[1]};
      engine& e = *c->rt;
      text::Params& p = e.textRequest;
      fillTextParams(p, 0);
      p.MaxLines = 0;
      const float maxW = e.text->Layout(p)->Width;
      float minW = maxW;
      if (!noWrap && single) {
        minW = 0;  // a single line can shrink with an ellipsis
      } else if (!noWrap) {
        p.Width = 1;
        p.NoBreakWords = true;
        minW = e.text->Layout(p)->Width;
      }
      leaf = {maxW, minW};
      leafOK = true;
      return {maxW, minW};
    }
    case kindImage:
      return {intrinsicSize(this).first, 0};
    case kindIcon: {
      const float w = intrinsicSize(this).first;
      return {w, w};
    }
    case kindInput:
      return {200, 0};
    default:
      return {0, 0};
  }
}

// ---- measuring ----

float intrinsic(node* n, bool max) {
  if (n->form) alignLabels(n);
  if (n->colFit) applyTableFit(n);
  if (n->width.u == unitPoints) return n->clampW(n->width.v, unbounded);
  float c = 0;
  if (n->kind != kindBox) {
    const auto [mx, mn] = n->leafWidths();
    c = max ? mx : mn;
  } else if (!max && scrolls(n)) {
    c = 0;
  } else if (n->grid) {
    c = gridIntrinsic(n, max);
  } else {
    const bool sum = n->row && (max || !n->wrap);
    int count = 0;
    for (node* ch = n->first; ch; ch = ch->next) {
      if (ch->flags & flagOutOfFlow) continue;
      const float outer = intrinsic(ch, max) + ch->marginX();
      c = sum ? c + outer : std::max(c, outer);
      count++;
    }
    if (sum && count >= 2) c += static_cast<float>(count - 1) * n->gapX;
  }
  return n->clampW(c + padX(n), unbounded);
}

float fitWidth(node* n, float avail, float base) {
  float v;
  if (resolveLength(n->width, percentBase(base), v)) return n->clampW(v, base);
  if (n->aspect > 0 && n->height.u == unitPoints) return n->clampW(n->height.v * n->aspect, base);
  const float maxC = intrinsic(n, true);
  if (avail < unbounded) {
    const float minC = intrinsic(n, false);
    return n->clampW(std::min(maxC, std::max(minC, avail)), base);
  }
  return n->clampW(maxC, base);
}

float heightAt(node* n, float w, float base) {
  float v;
  if (resolveLength(n->height, percentBase(base), v)) return n->clampH(v, base);
  if (n->aspect > 0) return n->clampH(w / n->aspect, base);
  for (int64_t i = 0; i < n->nmeasure; i++)
    if (n->measures[i].availW == w) return n->measures[i].h;
  const float result = n->clampH(contentHeight(n, w - padX(n)) + padY(n), base);
  if (n->nmeasure < static_cast<int64_t>(n->measures.size())) n->measures[n->nmeasure++] = {w, 0, 0, result};
  return result;
}

float contentHeight(node* n, float w) {
  switch (n->kind) {
    case kindText:
      return layText(n, std::max(w, 1.0f))->Height;
    case kindImage:
    case kindIcon: {
      const auto [iw, ih] = intrinsicSize(n);
      return iw > 0 ? w * ih / iw : 0;
    }
    case kindInput:
      return inputHeight(n, w);
    default:
      if (n->list) return listContentHeight(n, w);  // the list code answers from its row heights
      if (n->first) return boxLayout(n, w, unbounded, false).h;
      return 0;
  }
}

// ---- the pass ----

usedSize boxLayout(node* n, float w, float h, bool commit) {
  if (n->form) alignLabels(n);
  if (n->colFit) applyTableFit(n);
  if (n->grid) return gridLayout(n, w, h, commit);
  return flexLayout(n, w, h, commit);
}

void layoutBox(node* n, float w, float h) {
  n->w = w;
  n->h = h;
  const float iw = std::max(0.0f, w - padX(n)), ih = std::max(0.0f, h - padY(n));
  switch (n->kind) {
    case kindText:
      prepareSelectable(n);
      n->tl = layText(n, std::max(iw, 1.0f));
      return;
    case kindImage:
    case kindIcon:
      return;
    case kindInput:
      layoutInput(n, iw, ih);
      return;
    default:
      break;
  }
  if (n->list) {
    layoutList(n, w, h);
    return;
  }
  if (n->overflow) layoutToolbar(n, iw);
  const float cw = (n->flags & flagScrollX) ? unbounded : iw;
  const float ch = (n->flags & flagScrollY) ? unbounded : ih;
  const usedSize u = boxLayout(n, cw, ch, true);
  if ((n->flags & flagScrollX) && iw > u.w && (n->dir & dirRTL)) {
    for (node* c = n->first; c; c = c->next)
      if (!(c->flags & flagOutOfFlow)) c->x += iw - u.w;
  }
  if (n->baselines) alignBaselines(n);
  if (scrolls(n)) {
    n->contentW = static_cast<double>(std::max(u.w, iw)) + padX(n);
    n->contentH = static_cast<double>(std::max(u.h, ih)) + padY(n);
  }
  layoutAbsolute(n);
}

void place(node* n, float ox, float oy) {
  n->x += ox;
  n->y += oy;
  float cx = n->x - followShift(n), cy = n->y;
  if (scrolls(n) && n->st) {
    engine& e = *n->c->rt;
    state* st = n->st;
    adoptScroll(n);
    const auto [maxX, maxY] = maxScroll(n);
    const double sx = std::clamp(st->scrollX, 0.0, maxX), sy = std::clamp(st->scrollY, 0.0, maxY);
    if (sx != st->scrollX || sy != st->scrollY) st->beginMove();
    st->scrollTo(sx, sy);
    publishScrollMax(st, maxX, maxY);
    if (st->moveFrame == e.frame && (st->scrollX != st->startX || st->scrollY != st->startY)) e.animating = true;
    const auto [left, top] = scrollShift(n);
    cx -= static_cast<float>(left);
    cy -= static_cast<float>(top);
  }
  for (node* c = n->first; c; c = c->next) {
    if ((c->flags & flagOutOfFlow) && c->leaving != 1)
      place(c, n->x, n->y);
    else
      place(c, cx, cy);
  }
}

void layoutTree(node* root, float w, float h) {
  struct pass {
    pass() { lastLayout.passes++; }
    ~pass() {
      if (--lastLayout.passes == 0) lastLayout.layout.reset();
    }
  } inPass;
  engine& e = *root->c->rt;
  context& c = e.c;
  e.consumed = false;
  layoutBox(root, w, h);
  for (node* r : c.reveal)
    if (std::find(e.revealIDs.begin(), e.revealIDs.end(), r->id) == e.revealIDs.end()) e.revealIDs.push_back(r->id);
  if (!e.revealIDs.empty()) {
    revealAll(root, e.revealIDs);
    e.revealIDs.clear();
  }
  lateInput(e, true);
  animateLayout(e, w, h);
  if (c.overlay) layoutAbsolute(c.overlay);
  lateInput(e, false);
  place(root, 0, 0);
  animateMatches(e);
}

// ---- where placement looks during layout ----

Point laidOutOrigin(const node* n) {
  float x = n->x, y = n->y;
  const node* c = n;
  for (const node* p = n->parent; p; c = p, p = p->parent) {
    if (!((c->flags & flagOutOfFlow) && c->leaving != 1)) {
      const auto [left, top] = scrollShift(p);
      x -= followShift(p) + static_cast<float>(left);
      y -= static_cast<float>(top);
    }
    x += p->x;
    y += p->y;
  }
  return {x, y};
}

namespace {

bool seenThisFrame(const node* n) { return n->st && n->c && n->c->rt && n->st->seen == n->c->rt->frame; }

}  // namespace

Rect laidOutBox(const node* n) {
  if (!seenThisFrame(n) || !n->parent) return n->Bounds();
  if (n->parent->kind != kindText) {
    const Point o = laidOutOrigin(n);
    return {o.X, o.Y, n->w, n->h};
  }
  int64_t start = n->runes[0], end = n->runes[1];
  const node* t = n->parent;
  while (t->parent && t->parent->kind == kindText) {
    start += t->runes[0];
    end += t->runes[0];
    t = t->parent;
  }
  Point o = laidOutOrigin(t);
  o.X += t->border[3] + t->pad[3];
  o.Y += t->border[0] + t->pad[0];
  if (!t->tl) return {o.X, o.Y, 0, 0};
  engine& e = *n->c->rt;
  e.selectionRects.clear();
  e.selectionRects = t->tl->AppendSelection(std::move(e.selectionRects), static_cast<int>(start),
                                            static_cast<int>(end), false);
  if (e.selectionRects.empty()) return {};
  float x0 = unbounded, y0 = unbounded, x1 = -unbounded, y1 = -unbounded;
  for (const text::Rect& r : e.selectionRects) {
    x0 = std::min(x0, r.X);
    y0 = std::min(y0, r.Y);
    x1 = std::max(x1, r.X + r.W);
    y1 = std::max(y1, r.Y + r.H);
  }
  return {x0 + o.X, y0 + o.Y, x1 - x0, y1 - y0};
}

namespace {

// The element's transform as it will be on screen, from this pass's layout; the
// chain stops at the root or the overlay layer, as commit's world transforms do.
scene::Affine visualTransform(const node* n) {
  Point at;
  if (n->parent && n->parent->kind == kindText) {
    const Rect r = laidOutBox(n);
    at = {r.X, r.Y};
  } else {
    at = laidOutOrigin(n);
  }
  scene::Affine m = n->transformAt(at.X, at.Y);
  if (n->parent && n != n->c->overlay) m = visualTransform(n->parent).Mul(m);
  return m;
}

}  // namespace

Rect laidOutVisualBox(const node* n) {
  if (!seenThisFrame(n)) return n->Bounds();
  return transformRect(visualTransform(n), laidOutBox(n));
}

}  // namespace ruvi::ui
