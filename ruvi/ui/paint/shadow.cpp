// Box shadows (outer ones around a box, inset ones inside its borders) and the
// overlay scroll bars of scrolling containers: their geometry, which input also
// uses to hit-test and drag the bars, and the thumbs painted while the pointer is
// over the container or a bar is dragged.
#include <algorithm>
#include <cmath>

#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/paint/paint.hpp"

namespace ruvi::ui {

void Painter::Shadow(Rect r, float radius, float x, float y, float blur, float spread, Color c) {
  shadow(r, {radius, radius, radius, radius}, {x, y, blur, spread, c, false});
}

void Painter::shadow(Rect r, const std::array<float, 4>& rad, const ui::shadow& s) {
  const float sp = s.spread;
  const Rect box{r.X + s.x - sp, r.Y + s.y - sp, r.W + 2 * sp, r.H + 2 * sp};
  std::array<float, 4> grown;
  // Only a rounded corner follows the spread; one of 0 or less is left as given,
  // so a square corner stays square whatever the spread.
  for (int i = 0; i < 4; i++) grown[i] = rad[i] > 0 ? std::max(rad[i] + sp, 0.0f) : rad[i];
  scene::Op op;
  op.Kind = scene::KindShadow;
  op.Continuous = true;
  op.Rect = snap(box);
  op.Radii = radii(grown);
  op.Color = s.color.scene();
  op.Wide = wide(s.color, {}, {});
  op.Blur = s.blur * scale;
  op.Cast = snap(r);
  op.CastRadii = radii(rad);
  op.Opacity = opacity;
  add(std::move(op));
}

void Painter::insetShadow(Rect r, const std::array<float, 4>& rad, const std::array<float, 4>& border,
                          const ui::shadow& s) {
  const scene::Rect R = snap(r);
  const std::array<float, 4> fitted = scene::FitRadii(R, radii(rad));
  scene::Rect inner = R;
  std::array<float, 4> irad = fitted;
  if (border[0] > 0 || border[1] > 0 || border[2] > 0 || border[3] > 0)
    std::tie(inner, irad) = scene::InnerRadii(R, fitted, borders(border));
  if (inner.W <= 0 || inner.H <= 0) return;
  const float sp = s.spread * scale;
  const float ox = round(s.x * scale), oy = round(s.y * scale);
  scene::Op op;
  op.Kind = scene::KindShadow;
  op.Inset = true;
  op.Continuous = true;
  op.Rect = {inner.X + ox + sp, inner.Y + oy + sp, std::max(inner.W - 2 * sp, 0.0f), std::max(inner.H - 2 * sp, 0.0f)};
  for (int i = 0; i < 4; i++) op.Radii[i] = irad[i] > 0 ? std::max(irad[i] - sp, 0.0f) : irad[i];
  op.Color = s.color.scene();
  op.Wide = wide(s.color, {}, {});
  op.Blur = s.blur * scale;
  op.Cast = inner;
  op.CastRadii = irad;
  op.Opacity = opacity;
  add(std::move(op));
}

scrollBarRects scrollBars(uint32_t flags, float x, float y, float w, float h, float contentW, float contentH,
                          float scrollX, float scrollY, float width, bool rtl, std::array<float, 4> inset) {
  const float it = inset[0], ir = inset[1], ib = inset[2], il = inset[3];
  scrollBarRects b;
  b.v = (flags & flagScrollY) && contentH > h + 0.5f;
  b.h = (flags & flagScrollX) && contentW > w + 0.5f;
  const float corner = b.v && b.h ? width + 3 : 0;
  if (b.v) {
    const float t = std::max(h - it - ib - corner, 0.0f);
    b.vTrack = {x + w - ir - width - 6, y + it, width + 6, t};
    const float avail = t - 4;
    const float thumb = std::min(std::max(h * avail / contentH, 24.0f), avail);
    const float off = contentH > h ? std::clamp(scrollY * (avail - thumb) / (contentH - h), 0.0f, std::max(avail - thumb, 0.0f)) : 0;
    b.vThumb = {x + w - ir - width - 3, y + it + 2 + off, width, thumb};
    if (rtl) {
      b.vTrack.X = x + il;
      b.vThumb.X = x + il + 3;
    }
  }
  if (b.h) {
    const float track = std::max(w - il - ir - corner, 0.0f);
    b.hTrack = {x + il, y + h - ib - width - 6, track, width + 6};
    const float avail = track - 4;
    const float len = std::min(std::max(w * avail / contentW, 24.0f), avail);
    const float off = contentW > w ? std::clamp(scrollX * (avail - len) / (contentW - w), 0.0f, std::max(avail - len, 0.0f)) : 0;
    b.hThumb = {x + il + 2 + off, y + h - ib - width - 3, len, width};
    if (rtl) {
      b.hTrack.X = x + il + corner;
      b.hThumb.X = b.hTrack.X + track - 2 - off - len;
    }
  }
  return b;
}

void Painter::scrollbars(const node* n) {
  if (!rt || !n->st) return;
  const engine::barDrag& drag = rt->scrollDrag;
  const bool dragged = drag.st && drag.st == n->st;
  if (!dragged && std::find(rt->hover.begin(), rt->hover.end(), n->id) == rt->hover.end()) return;
  const ui::Theme* theme = rt->c.theme;
  const Color colour = theme ? theme->Scrollbar : Color{};
  const float width = theme ? theme->scrollbarWidth() : 6;

  double cw = n->contentW, ch = n->contentH, sx = n->st->scrollX, sy = n->st->scrollY;
  if (dragged) {
    // The captured size keeps the thumb steady while the content grows under it.
    const auto rescale = [](double off, double captured, double now, double box) {
      return now > box ? off * (captured - box) / (now - box) : 0.0;
    };
    sx = rescale(sx, drag.contentW, cw, n->w);
    sy = rescale(sy, drag.contentH, ch, n->h);
    cw = drag.contentW;
    ch = drag.contentH;
  }
  const scrollBarRects bars =
      scrollBars(n->flags, n->x, n->y, n->w, n->h, static_cast<float>(cw), static_cast<float>(ch),
                 static_cast<float>(sx), static_cast<float>(sy), width, n->dir & dirRTL, n->barInset);
  // A track shorter than the thumb's margins leaves a thumb of no size: skipped.
  if (bars.v && bars.vThumb.H > 0) {
    Rect t = bars.vThumb;
    if (dragged && !drag.horizontal) t.X -= 2, t.W += 2;
    const float r = t.W / 2;
    fill(t, {r, r, r, r}, colour, {}, 0);
  }
  if (bars.h && bars.hThumb.W > 0) {
    Rect t = bars.hThumb;
    if (dragged && drag.horizontal) t.Y -= 2, t.H += 2;
    const float r = t.H / 2;
    fill(t, {r, r, r, r}, colour, {}, 0);
  }
}

}  // namespace ruvi::ui
