// Box decoration: the painter's rounded-rectangle op, backgrounds by fill kind with
// the border folded in, borders alone (solid, dashed, or painted with a gradient),
// the linear and conic gradient geometry with the scene's shared stop list, and
// the separator lines between a container's children.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <span>

#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/paint/visual.hpp"

namespace ruvi::ui {

namespace {

// background() compares these numbers with node::fill, so they have to agree with whatever sets
// that field.
enum : uint8_t { fillColor = 0, fillLinear = 1, fillStripes = 2, fillMaterial = 3, fillConic = 4 };

// grads may be null, which counts as a plain border.
bool borderGradient(const node* n) { return n->grads && n->grads->border != borderPlain; }

// Appends at most kMaxStops stops to the scene's list, each position raised to
// the largest before it; their range [first, end).
std::array<int32_t, 2> appendStops(scene::Scene& sc, std::span<const GradientStop> s) {
  // The range is kept as indices, not pointers, so it stays right when later pushes make the
  // shared list reallocate.
  const auto first = static_cast<int32_t>(sc.Stops.size());
  float prev = -std::numeric_limits<float>::infinity();
  const size_t count = std::min<size_t>(s.size(), scene::kMaxStops);
  for (size_t i = 0; i < count; i++) {
    // Positions 0.2, 0.1, 0.9 are stored as 0.2, 0.2, 0.9. Starting from minus infinity lets the
    // first position through unchanged, even a negative one.
    const float at = std::max(prev, s[i].At);
    sc.Stops.push_back({s[i].Color.scene(), at});
    prev = at;
  }
  return {first, first + static_cast<int32_t>(count)};
}

// The linear paint of op (Rect set) for g; st, when not empty, takes the place of
// g's two colours. The gradient line runs through the centre at g's angle with
// its ends on the box's corners.
void linearPaint(Painter& p, scene::Op& op, const LinearGradient& g, std::span<const GradientStop> st) {
  const scene::Rect& R = op.Rect;
  const double a = static_cast<double>(g.Angle) * std::numbers::pi / 180;
  // With y growing downwards, angle 0 gives (0, -1), which is up, and 90 gives (1, 0), which is
  // right.
  const double dx = std::sin(a), dy = -std::cos(a);
  // L is half the line's length, the box's extent projected on the direction: 200 × 80 pixels at
  // 90 degrees gives 100, at 0 degrees 40.
  const double L = (std::fabs(R.W * std::sin(a)) + std::fabs(R.H * std::cos(a))) / 2;
  const double cx = R.X + R.W / 2.0, cy = R.Y + R.H / 2.0;
  const double sx = cx - L * dx, sy = cy - L * dy;
  double ex = cx + L * dx, ey = cy + L * dy;
  const auto f = [](double v) { return static_cast<float>(v); };
  if (!st.empty()) {
    op.Paint = g.Oklab ? scene::PaintStopsOklab : scene::PaintStops;
    // A line shorter than half a pixel is stretched from its start, so the two ends stay apart.
    // This path does not read g.Start and g.End; the stops carry their own positions.
    if (L < 0.25) ex = sx + 0.5 * dx, ey = sy + 0.5 * dy;
    op.Stops = appendStops(*p.s, st);
    op.Gradient = {f(sx), f(sy), f(ex), f(ey)};
    return;
  }
  // Start and End both 0 mean unset and stand for the whole line, 0 to 1.
  const double t0 = g.Start, t1 = g.Start == 0 && g.End == 0 ? 1 : g.End;
  op.Paint = g.Oklab ? scene::PaintLinearOklab : scene::PaintLinear;
  op.Color = g.From.scene();
  op.Color2 = g.To.scene();
  const double Dx = ex - sx, Dy = ey - sy;
  const double p0x = sx + t0 * Dx, p0y = sy + t0 * Dy;
  double p1x = sx + t1 * Dx, p1y = sy + t1 * Dy;
  // Less than half a pixel between the two points, or a reversed range, becomes a hard switch at
  // the start. On a 200-pixel line, 0.8 to 0.2 runs from pixel 160 to 160.5.
  if (t1 - t0 < 0.5 / std::max(2 * L, 1.0)) p1x = p0x + 0.5 * dx, p1y = p0y + 0.5 * dy;
  op.Gradient = {f(p0x), f(p0y), f(p1x), f(p1y)};
}

}  // namespace

bool anyVisible(const std::vector<GradientStop>& stops) {
  return std::any_of(stops.begin(), stops.end(), [](const GradientStop& s) { return s.Color.A > 0; });
}

// One positive side is enough. With a gradient border the alpha of borderC does not matter, so it
// may be transparent.
bool node::hasBorder() const {
  const bool width = border[0] > 0 || border[1] > 0 || border[2] > 0 || border[3] > 0;
  return width && (borderC.A > 0 || borderGradient(this));
}

std::array<float, 4> Painter::borders(const std::array<float, 4>& b) const {
  std::array<float, 4> out;
  // A positive width gives at least one device pixel, so 0.2 at scale 1 becomes 1 instead of
  // rounding away. Zero and negative widths pass through unscaled.
  for (int i = 0; i < 4; i++) out[i] = b[i] > 0 ? std::max(1.0f, round(b[i] * scale)) : b[i];
  return out;
}

void Painter::fill(Rect r, const std::array<float, 4>& rad, Color c, Color bc, float width) {
  scene::Op op;
  op.Continuous = true;
  op.Rect = snap(r);
  op.Radii = radii(rad);
  op.Color = c.scene();
  op.BorderColor = bc.scene();
  op.Opacity = opacity;
  // Stays empty without a border width, so a border colour that is not drawn plays no part in
  // op.Wide.
  Color borderWide;
  if (width > 0) {
    op.Border = borders({width, width, width, width});
    borderWide = bc;
  }
  op.Wide = wide(c, {}, borderWide);
  add(std::move(op));
}

// Adds one op where it can, with the border folded into the fill's op. A material draws through
// its own PaintMaterial and a gradient border needs a second op, so in both cases border() follows
// the fill and lies on top.
void Painter::background(node* n, Rect r, bool withBorder) {
  const bool hb = withBorder && n->hasBorder();
  if (n->fill == fillMaterial) {
    if (n->material) n->material->PaintMaterial(*this, r, n->radius);
    if (hb) border(n, r);
    return;
  }
  // An op has one Paint, and a gradient border takes it for itself. The inner call passes false,
  // which makes hb false there and ends the recursion.
  if (hb && borderGradient(n)) {
    background(n, r, false);
    border(n, r);
    return;
  }
  bool shows = false;
  switch (n->fill) {
    case fillColor:
      shows = n->bg.A > 0;
      break;
    case fillLinear:
      if (const gradients* g = n->grads) shows = g->linear.From.A > 0 || g->linear.To.A > 0 || anyVisible(g->linear.Stops);
      break;
    case fillStripes:
      shows = n->bg.A > 0 || n->stripes.c.A > 0;
      break;
    case fillConic:
      shows = n->grads && anyVisible(n->grads->conic.Stops);
      break;
    default:
      break;
  }
  // A transparent fill still gets an op when there is a border to carry.
  if (!shows && !hb) return;

  scene::Op op;
  op.Continuous = true;
  // Set before the fill is chosen, because gradient() and conic() work out their geometry from
  // op.Rect.
  op.Rect = snap(r);
  op.Radii = radii(n->radius);
  op.Color = n->bg.scene();
  op.Opacity = opacity;
  Color wideFill = n->bg, wideSecond, wideBorder;
  if (hb) {
    op.Border = borders(n->border);
    op.BorderColor = n->borderC.scene();
    op.Dashed = n->borderStyle == BorderDashed;
    wideBorder = n->borderC;
  }
  switch (n->fill) {
    case fillLinear:
      if (n->grads) {
        const LinearGradient& g = n->grads->linear;
        gradient(op, g);
        wideFill = g.Stops.empty() ? g.From : Color{};
        wideSecond = g.To;
      }
      break;
    case fillStripes: {
      op.Paint = scene::PaintStripes;
      op.Color = n->stripes.c.scene();
      op.Color2 = n->bg.scene();
      const double a = n->stripes.angle * std::numbers::pi / 180;
      // Gradient holds the direction, the band and the period in pixels. A width of 0.1 and gap of
      // 3 at scale 2 give a band of 0.5 and a period of 6.5; a negative gap counts as 0.
      const float band = std::max(n->stripes.width * scale, 0.5f);
      op.Gradient = {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)), band,
                     band + std::max(n->stripes.gap * scale, 0.0f)};
      wideFill = n->stripes.c;
      wideSecond = n->bg;
      break;
    }
    case fillConic:
      if (n->grads) {
        const ConicGradient& g = n->grads->conic;
        conic(op, g.Stops, g.Center, g.Angle, g.Oklab);
      }
      wideFill = {};
      break;
    default:
      break;
  }
  op.Wide = wide(wideFill, wideSecond, wideBorder);
  add(std::move(op));
}

void Painter::border(const node* n, Rect r) {
  scene::Op op;
  op.Continuous = true;
  op.Rect = snap(r);
  op.Radii = radii(n->radius);
  op.Border = borders(n->border);
  op.BorderColor = n->borderC.scene();
  op.Dashed = n->borderStyle == BorderDashed;
  op.Opacity = opacity;
  if (borderGradient(n)) {
    op.BorderPaint = true;
    // Opaque white replaces borderC, which may be transparent when the border is a gradient.
    op.BorderColor = {255, 255, 255, 255};
    if (n->grads->border == borderLinear) {
      const LinearGradient& g = n->grads->borderLinear;
      if (g.Stops.empty()) {
        // Two stops keep the paint on the stop path, which the border paint reads.
        const float end = g.Start == 0 && g.End == 0 ? 1 : g.End;
        // The unset range is resolved here since the stop path ignores Start and End. A reversed
        // pair such as 0.8 and 0.2 ends up with both stops at 0.8, through appendStops.
        const GradientStop two[] = {{g.From, g.Start}, {g.To, end}};
        linearPaint(*this, op, g, two);
      } else {
        gradient(op, g);
      }
    } else {
      const ConicGradient& g = n->grads->borderConic;
      conic(op, g.Stops, g.Center, g.Angle, g.Oklab);
    }
  } else {
    op.Wide = wide({}, {}, n->borderC);
  }
  add(std::move(op));
}

void Painter::gradient(scene::Op& op, const LinearGradient& g) { linearPaint(*this, op, g, g.Stops); }

void Painter::conic(scene::Op& op, const std::vector<GradientStop>& s, Point center, float angle, bool oklab) {
  // The centre is a fraction of the box, and exactly (0, 0) means unset. (0, 0.5) is kept and lies
  // in the middle of the left edge.
  if (center.X == 0 && center.Y == 0) center = {0.5f, 0.5f};
  op.Paint = oklab ? scene::PaintConicOklab : scene::PaintConic;
  const scene::Rect& R = op.Rect;
  op.Gradient = {R.X + center.X * R.W, R.Y + center.Y * R.H,
                 static_cast<float>(static_cast<double>(angle) * std::numbers::pi / 180), 0};
  op.Stops = stops(s);
}

std::array<int32_t, 2> Painter::stops(const std::vector<GradientStop>& st) { return appendStops(*s, st); }

// ---- dividers ----

void Painter::dividers(const node* n) {
  if (!n->c) return;
  const ui::divider* rec = nullptr;
  for (const ui::divider& d : n->c->dividers)
    if (d.e == n) {
      rec = &d;
      break;
    }
  if (!rec) return;
  const bool vertical = n->row && !n->list;
  // The line spans the cross axis inside the borders, whose order is top, right, bottom, left.
  const float a0 = vertical ? n->y + n->border[0] : n->x + n->border[3];
  const float a1 = vertical ? n->y + n->h - n->border[2] : n->x + n->w - n->border[1];
  const auto skipped = [](const node* c) { return (c->flags & flagOutOfFlow) || c->collapsed; };

  if (n->list) {
    const int64_t rows = listRowCount(n);
    for (const node* c = n->first; c; c = c->next) {
      // The test uses the row's index in the whole list, not its place among the children, so the
      // last child still gets a line when more rows follow it.
      if (skipped(c) || !c->listRow || c->rowIndex >= rows - 1) continue;
      divider(c->y + c->h + std::max(n->gapY, 0.0f) / 2, std::min(a0, c->x), std::max(a1, c->x + c->w), rec->width,
              false, rec->color);
    }
    return;
  }
  // Main and cross ranges of a child along the container's axes.
  struct span {
    float start, end;
  };
  const auto mainOf = [&](const node* c) { return vertical ? span{c->x, c->x + c->w} : span{c->y, c->y + c->h}; };
  const auto crossOf = [&](const node* c) { return vertical ? span{c->y, c->y + c->h} : span{c->x, c->x + c->w}; };
  const node* prev = nullptr;
  for (const node* c = n->first; c; c = c->next) {
    if (skipped(c)) continue;
    if (prev) {
      const span pm = mainOf(prev), cm = mainOf(c), pc = crossOf(prev), cc = crossOf(c);
      // In a wrapping container, neighbours whose cross ranges do not overlap sit on different
      // lines and get no divider between them.
      if (!n->wrap || (cc.end > pc.start && pc.end > cc.start)) {
        // The first form serves children laid out backwards: prev at 60 to 110 and c at 0 to 50
        // give 55, the same middle as in forward order.
        const float pos = pm.start > cm.start ? (pm.start + cm.end) / 2 : (pm.end + cm.start) / 2;
        divider(pos, std::min({a0, pc.start, cc.start}), std::max({a1, pc.end, cc.end}), rec->width, vertical,
                rec->color);
      }
    }
    prev = c;
  }
}

void Painter::divider(float pos, float a0, float a1, float width, bool vertical, Color c) {
  const float s = scale;
  // At least one device pixel thick. Width 1 at scale 2 gives T = 2, and position 10.25 then
  // starts at 20.5 - 1 = 19.5, rounded to 20.
  const float T = std::max(1.0f, round(width * s));
  const float P = round(pos * s - T / 2);
  const float A0 = round(a0 * s), A1 = round(a1 * s);
  // The same line in points, for the clip test; the op below takes device pixels.
  const Rect line = vertical ? Rect{P / s, a0, T / s, a1 - a0} : Rect{a0, P / s, a1 - a0, T / s};
  if (!visible(line, 0)) return;
  scene::Op op;
  op.Rect = vertical ? scene::Rect{P, A0, T, A1 - A0} : scene::Rect{A0, P, A1 - A0, T};
  op.Color = c.scene();
  op.Wide = wide(c, {}, {});
  op.Opacity = opacity;
  add(std::move(op));
}

}  // namespace ruvi::ui
