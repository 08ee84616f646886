// Absolute and attached placement: out-of-flow children placed by their insets
// inside the container's padding box (or a sibling's box), by anchor points of
// the container, or by anchor points of another element anywhere in the window,
// flipped and kept inside the window.
#include <algorithm>

#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/layout/layout.hpp"

namespace ruvi::ui {

namespace {

// Edge distance that attached elements keep from the window's edges.
constexpr float edgeMargin = 4;

float nonAuto(float m) { return autoMargin(m) ? 0 : m; }

// The child's size for anchored placement: its own width and height, else fitted
// to its content.
std::pair<float, float> anchoredSize(node* child, float bw, float bh) {
  float v;
  const float cw = resolveLength(child->width, percentBase(bw), v) ? child->clampW(v, bw) : fitWidth(child, bw, bw);
  const float ch = resolveLength(child->height, percentBase(bh), v) ? child->clampH(v, bh) : heightAt(child, cw, bh);
  return {cw, ch};
}

// The two anchors of the child's attachment as fractions, resolved with its direction.
std::pair<Point, Point> anchorFractions(const node* child) {
  const int code = child->attach - 1;
  const bool rtl = child->dir & dirRTL;
  return {anchorPoint(physicalAnchor(static_cast<uint8_t>(code / 15), rtl)),
          anchorPoint(physicalAnchor(static_cast<uint8_t>(code % 15), rtl))};
}

// Places a child by its insets inside the box (bx, by, bw, bh).
void byInsets(node* child, node* n, float bx, float by, float bw, float bh) {
  const float wb = percentBase(bw), hb = percentBase(bh);
  float top = 0, right = 0, bottom = 0, left = 0, v;
  const bool hasT = resolveLength(child->inset[0], hb, top), hasB = resolveLength(child->inset[2], hb, bottom);
  const bool hasL = resolveLength(child->inset[3], wb, left), hasR = resolveLength(child->inset[1], wb, right);
  const auto& m = child->margin;

  float cw;
  if (resolveLength(child->width, wb, v))
    cw = child->clampW(v, bw);
  else if (hasL && hasR)
    cw = child->clampW(bw - left - right - child->marginX(), bw);
  else
    cw = fitWidth(child, bw - child->marginX(), bw);
  float ch;
  if (resolveLength(child->height, hb, v))
    ch = child->clampH(v, bh);
  else if (hasT && hasB)
    ch = child->clampH(bh - top - bottom - child->marginY(), bh);
  else
    ch = heightAt(child, cw, bh);

  const bool rtl = child->dir & dirRTL;
  float x;
  if (hasL && !hasR) {
    x = nonAuto(m[3]) + left;
  } else if (hasL && hasR) {
    const float free = bw - left - right - cw - child->marginX();
    const bool autoL = autoMargin(m[3]), autoR = autoMargin(m[1]);
    if (autoL && autoR)
      x = left + std::max(free, 0.0f) / 2;
    else if (autoL)
      x = left + std::max(free, 0.0f);
    else if (autoR || !rtl)
      x = nonAuto(m[3]) + left;
    else
      x = nonAuto(m[3]) + left + free;  // right-to-left: the right inset wins
  } else if (hasR || rtl) {
    x = bw - right - cw - nonAuto(m[1]);
  } else {
    x = nonAuto(m[3]);
  }
  float y;
  if (hasT && !hasB) {
    y = nonAuto(m[0]) + top;
  } else if (hasT && hasB) {
    const float free = bh - top - bottom - ch - child->marginY();
    const bool autoT = autoMargin(m[0]), autoB = autoMargin(m[2]);
    if (autoT && autoB)
      y = top + std::max(free, 0.0f) / 2;
    else if (autoT)
      y = top + std::max(free, 0.0f);
    else
      y = nonAuto(m[0]) + top;
  } else if (hasB) {
    y = bh - bottom - ch - nonAuto(m[2]);
  } else {
    y = nonAuto(m[0]);
  }
  child->x = x + bx + n->border[3];
  child->y = y + by + n->border[0];
  layoutBox(child, cw, ch);
}

}  // namespace

void layoutAbsolute(node* n) {
  const float pw = n->w - n->border[3] - n->border[1], ph = n->h - n->border[0] - n->border[2];
  for (node* child = n->first; child; child = child->next) {
    if (!(child->flags & flagOutOfFlow) || child->leaving != 0) continue;
    if (child->attach) {
      if (child->popover)
        attachTo(child, n, pw, ph);
      else
        attach(child, n, pw, ph);
    } else if (const node* on = child->placeOn) {
      byInsets(child, n, on->x - n->border[3], on->y - n->border[0], on->w, on->h);
    } else {
      byInsets(child, n, 0, 0, pw, ph);
    }
  }
}

void attach(node* child, node* n, float bw, float bh) {
  const auto [cw, ch] = anchoredSize(child, bw, bh);
  const auto [a, b] = anchorFractions(child);
  const Point d = child->relative(bw, bh);
  child->x = a.X * bw + n->border[3] - b.X * cw + d.X;
  child->y = a.Y * bh + n->border[0] - b.Y * ch + d.Y;
  layoutBox(child, cw, ch);
}

float alongTarget(float pos, float size, float fa, float fb, float self, float md, float limit) {
  auto overflow = [&](float v) {
    return std::max(0.0f, edgeMargin - v) + std::max(0.0f, v + self - (limit - edgeMargin));
  };
  float p = pos + fa * size - fb * self + md;
  if (overflow(p) > 0) {
    const float q = pos + (1 - fa) * size - (1 - fb) * self - md;
    if (overflow(p) > overflow(q)) p = q;
  }
  if ((fa == 1 && fb == 0) || (fa == 0 && fb == 1)) return p;  // beside the target: only flips
  if (overflow(p) > 0) p = std::max(edgeMargin, std::min(p, limit - edgeMargin - self));
  return p;
}

void attachTo(node* child, node* n, float bw, float bh) {
  const auto [cw, ch] = anchoredSize(child, bw, bh);
  const Rect t = laidOutVisualBox(child->popover);
  const auto [a, b] = anchorFractions(child);
  const auto& m = child->margin;
  const context& c = *child->c;
  const float X = alongTarget(t.X, t.W, a.X, b.X, cw, nonAuto(m[3]) - nonAuto(m[1]), c.w);
  const float Y = alongTarget(t.Y, t.H, a.Y, b.Y, ch, nonAuto(m[0]) - nonAuto(m[2]), c.h);
  const Point d = child->relative(bw, bh);
  const Point o = laidOutOrigin(n);
  child->x = X + d.X - o.X;
  child->y = Y + d.Y - o.Y;
  layoutBox(child, cw, ch);
}

}  // namespace ruvi::ui
