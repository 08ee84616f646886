// The drawing calls of custom paint code: rectangles, borders, gradients, lines,
// text, the focus ring, and the scoped clip and transform.
#include <algorithm>
#include <cmath>

#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/paint/transform.hpp"
#include "ruvi/ui/paint/visual.hpp"

namespace ruvi::ui {

namespace {

// Used for corner radii and border widths alike; with four equal values their order does not
// matter.
std::array<float, 4> four(float r) { return {r, r, r, r}; }

}  // namespace

void Painter::Fill(Rect r, Color c, float radius) { fill(r, four(radius), c, {}, 0); }

void Painter::Stroke(Rect r, Color c, float radius, float width) { fill(r, four(radius), {}, c, width); }

void Painter::StrokeDashed(Rect r, Color c, float radius, float width) {
  scene::Op op;
  op.Rect = snap(r);
  op.Radii = radii(four(radius));
  // A width of 0, below 0 or NaN leaves the op's border at its default, yet the op is still added.
  if (width > 0) op.Border = borders(four(width));
  op.BorderColor = c.scene();
  op.Wide = wide({}, {}, c);
  op.Dashed = true;
  op.Continuous = true;
  op.Opacity = opacity;
  add(std::move(op));
}

void Painter::FillGradient(Rect r, const LinearGradient& g, float radius) {
  scene::Op op;
  op.Rect = snap(r);
  op.Radii = radii(four(radius));
  op.Continuous = true;
  op.Opacity = opacity;
  gradient(op, g);
  op.Wide = wide(g.From, g.To, {});
  add(std::move(op));
}

void Painter::FillConicGradient(Rect r, const ConicGradient& g, float radius) {
  scene::Op op;
  op.Rect = snap(r);
  op.Radii = radii(four(radius));
  op.Continuous = true;
  op.Opacity = opacity;
  conic(op, g.Stops, g.Center, g.Angle, g.Oklab);
  add(std::move(op));
}

// The line becomes a filled, axis-aligned bar centred on its path: from (10, 20) to (10, 60) at
// width 2 it is Rect{9, 20, 2, 40}. The end points may come in either order, and equal extents
// take the horizontal form.
void Painter::Line(float x0, float y0, float x1, float y1, float width, Color c) {
  const float dx = std::fabs(x1 - x0), dy = std::fabs(y1 - y0);
  const float mx = std::min(x0, x1), my = std::min(y0, y1);
  const Rect r = dy > dx ? Rect{mx - width / 2, my, width, dy} : Rect{mx, my - width / 2, dx, width};
  fill(r, {}, c, {}, 0);
}

void Painter::Text(float x, float y, std::string_view str, float size, Color c) {
  if (str.empty() || !rt || !rt->text) return;
  // The engine's request is reused (layout is over), so a steady paint of the same
  // string allocates nothing and finds its layout in the text system's cache.
  text::Params& p = rt->textRequest;
  // The shared request still holds its last user's values, so each field is set again here; one
  // left out would let an earlier style or limit shape this string.
  p.Text.assign(str);
  p.Style.Family.clear();
  p.Style.Features.clear();
  p.Style.Lang.clear();
  p.Style.Size = size;
  p.Style.Weight = 0;
  p.Style.Italic = false;
  p.Style.LineHeight = 0;
  p.Style.LetterSpacing = 0;
  p.Width = 0;
  p.MaxLines = 0;
  p.Ellipsis.clear();
  p.NoWrap = false;
  p.Align = text::Align::Start;
  p.RTL = false;
  p.KeepSpaces = false;
  p.NoBreakWords = false;
  p.Spans.clear();
  const std::shared_ptr<const text::Layout> l = rt->text->Layout(p);
  textStyle ts;
  ts.size = size;
  textLayout(l.get(), x, y, c, ts, nullptr);
}

void Painter::FocusRing(Rect r, std::array<float, 4> rad) {
  // The ring's box lies 3 outside r, so each radius grows by 3 to follow the element's corner. The
  // sign is dropped first: -8 and 8 both give 11.
  for (float& v : rad) v = std::fabs(v) + 3;
  const Color focus = rt && rt->c.theme ? rt->c.theme->Focus : Color{};
  fill({r.X - 3, r.Y - 3, r.W + 6, r.H + 6}, rad, {}, focus, 2);
}

// Moves the pivot (ox, oy) to the origin, applies t there and moves back, so a pure rotation or
// scale leaves the pivot in place.
scene::Affine Painter::about(const ui::Transform& t, float ox, float oy) {
  return Translation(-ox, -oy).Then(t).Then(Translation(ox, oy)).flat();
}

}  // namespace ruvi::ui
