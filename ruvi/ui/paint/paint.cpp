// The frame painter: the scene's reset at device size, the window's painter, the
// element paint order with its culling, running opacity, clips and occlusion
// tracking, debug outlines and the frame services of custom paint code.
#include <algorithm>
#include <cmath>

#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/paint/paint.hpp"

namespace ruvi::ui {

namespace {

// Any one of these makes element push a clip around the children; scrolling implies clipping.
constexpr uint32_t clipFlags = flagScrollX | flagScrollY | flagClipX | flagClipY;

// Half the extent of an unclipped axis of a clip rectangle (points).
constexpr float openClip = 1000000;

// The opacity passed in matters as much as the colour: at 0.99 the backdrop shows through even
// when the background's alpha is 255.
bool opaqueFill(const node* n, float opacity) { return n->fill == 0 && n->bg.A == 255 && opacity >= 1; }

}  // namespace

void engine::paint(node* root, float w, float h, float scale) {
  paints++;
  // Presses on the bars between frames hit the bars as painted.
  barWidth = c.theme ? c.theme->scrollbarWidth() : 6;
  // Rounds up so that a partly covered last pixel still belongs to the scene: 150.3 gives 151.
  const auto device = [](float v) { return static_cast<int64_t>(std::ceil(static_cast<double>(v))); };
  scene.Reset(device(w * scale), device(h * scale), scene::Color{});
  scene.Scale = scale;
  // Without a text engine the scene gets no atlases or text parameters from here.
  if (text) {
    scene.MaskAtlas = &text->MaskAtlas;
    scene.ColorAtlas = &text->ColorAtlas;
    scene.Text = text->TextParams();
  }
  const bool rootOpaque = root && opaqueFill(root, root->opacitySet ? root->opacity : 1);

  Painter& p = painter;
  // The engine keeps one painter across frames, so each value set during painting has to be reset
  // here before the first element.
  p.s = &scene;
  p.rt = this;
  p.scale = scale;
  p.opacity = 1;
  p.clip = {0, 0, w, h};
  p.transform = {};
  p.inline_ = nullptr;
  p.opaque = rootOpaque;
  // Cleared at the start as well as at the end, because an exception from a paint hook skips the
  // end. clear keeps the capacity for the next frame.
  p.under.clear();
  p.holes.clear();
  if (rootOpaque) p.under.push_back({{0, 0, w, h}, 0});
  if (root) p.element(root);
  // Runs after the tree, so what it draws lies on top of every element.
  paintDrag(p, w, h);
  p.under.clear();
  p.holes.clear();
}

// ---- geometry ----

scene::Rect Painter::snap(Rect r) const {
  // Rounding edges keeps neighbours joined. At scale 1 a box from 0.4 with width 10.2 ends at
  // 10.6, which rounds to 11, where the next box starts too; a rounded width of 10 would leave a
  // gap.
  const float x0 = round(r.X * scale), y0 = round(r.Y * scale);
  const float x1 = round((r.X + r.W) * scale), y1 = round((r.Y + r.H) * scale);
  return {x0, y0, x1 - x0, y1 - y0};
}

std::array<float, 4> Painter::radii(const std::array<float, 4>& r) const {
  return {std::fabs(r[0]) * scale, std::fabs(r[1]) * scale, std::fabs(r[2]) * scale, std::fabs(r[3]) * scale};
}

bool Painter::visible(Rect r, float m) const {
  // The test uses the transformed bounds, with the margin added in window points after the
  // transform. A rectangle that merely touches the clip's edge does not count as visible.
  const Rect t = transformRect(transform, r);
  return t.X - m < clip.X + clip.W && t.Y - m < clip.Y + clip.H && t.X + t.W + m > clip.X &&
         t.Y + t.H + m > clip.Y;
}

bool Painter::covered(Rect r) const {
  // An empty area has no pixel that could show something else, so it counts as covered.
  if (r.W <= 0 || r.H <= 0) return true;
  for (auto b = under.rbegin(); b != under.rend(); ++b) {
    const Rect& o = b->r;
    if (!(r.X >= o.X && r.Y >= o.Y && o.X + o.W >= r.X + r.W && o.Y + o.H >= r.Y + r.H)) continue;
    // Holes punched before the box was recorded were painted over by it. With b->holes at 1 and
    // three holes in the list, only indices 1 and 2 are tested.
    for (size_t i = static_cast<size_t>(b->holes); i < holes.size(); i++) {
      const Rect m = intersect(holes[i], r);
      if (m.W > 0 && m.H > 0) return false;
    }
    // The innermost containing box decides. Going on to outer boxes after a hole could not help:
    // they were recorded earlier, so the same hole counts against them.
    return true;
  }
  return false;
}

std::pair<Rect, std::array<float, 4>> node::clipRect() const {
  // Starts from the box inside the border. Sides are ordered top, right, bottom, left.
  Rect r{x + border[3], y + border[0], w - border[3] - border[1], h - border[0] - border[2]};
  std::array<float, 4> rad{};
  // Scrolling on either axis clips both. Rounded corners make sense only then, since a clip open
  // on one axis has no corners.
  if ((flags & (flagScrollX | flagScrollY)) || ((flags & flagClipX) && (flags & flagClipY))) {
    const float adj[4] = {std::max(border[0], border[3]), std::max(border[0], border[1]),
                          std::max(border[2], border[1]), std::max(border[2], border[3])};
    // Each corner shrinks by the wider of its two borders: radius 10 with 2 on top and 3 on the
    // left gives 7. It stops at 0, and a negative radius counts by its size.
    for (int i = 0; i < 4; i++) rad[i] = std::max(0.0f, std::fabs(radius[i]) - adj[i]);
    return {r, rad};
  }
  if (!(flags & flagClipX)) r.X = -openClip, r.W = 2 * openClip;
  if (!(flags & flagClipY)) r.Y = -openClip, r.H = 2 * openClip;
  return {r, rad};
}

Rect node::contentBox() const {
  return {x + pad[3] + border[3], y + pad[0] + border[0], w - (pad[3] + pad[1] + border[3] + border[1]),
          h - (pad[0] + pad[2] + border[0] + border[2])};
}

void Painter::pushClip(Rect r, const std::array<float, 4>& rad) {
  // clip is narrowed in window coordinates for culling, while the op keeps the untransformed
  // rectangle. popClip does not widen clip again, so callers save it before and restore it after.
  clip = intersect(clip, transformRect(transform, r));
  scene::Op op;
  op.Kind = scene::KindPushClip;
  op.Rect = snap(r);
  op.Radii = radii(rad);
  op.Continuous = true;
  add(std::move(op));
}

void Painter::popClip() {
  scene::Op op;
  op.Kind = scene::KindPopClip;
  add(std::move(op));
}

// ---- the element paint order ----

namespace {

// Puts back the painter's transform and inline text on every way out, a hook's
// exception included.
struct paintScope {
  Painter& p;
  scene::Affine transform;
  const node* inline_;
  ~paintScope() {
    p.transform = transform;
    p.inline_ = inline_;
  }
};

// The largest reach of n's outer shadows beyond its box, 0 without any.
float shadowReach(const node* n) {
  float m = 0;
  // Adding both offsets gives one bound good for every side: offsets 0 and 4, blur 12 and spread 2
  // reach 18. Inset shadows stay inside the box.
  for (const shadow& s : n->shadows)
    if (!s.inset) m = std::max(m, std::fabs(s.x) + std::fabs(s.y) + s.blur + s.spread);
  return m;
}

Color grayOf(Color c) {
  // Adding 0.5 before truncating rounds to nearest: (200, 0, 0) gives 42.52, then 43. The weights
  // sum to 1, so the result fits a byte.
  const auto luma =
      static_cast<uint8_t>(std::trunc(0.2126 * c.R + 0.7152 * c.G + 0.0722 * c.B + 0.5));
  return RGBA(luma, luma, luma, c.A);
}

}  // namespace

void Painter::element(node* n) {
  // Covers only transform and inline text. Opacity, opaque and the occlusion list are restored by
  // hand at the end, so the early returns below must stay ahead of the code that changes them.
  paintScope scope{*this, transform, inline_};
  transform = n->world;
  inline_ = nullptr;
  // Runs before the flags are read, so a style hook can still change whether and how the element
  // paints this frame.
  if (n->styleFn) n->styleFn(n);
  if (n->st && n->st->trec && rt) rt->animateColors(n);
  if (n->flags & flagInvisible) return;
  if (n->backface && n->transform.facesAway()) return;
  if (n->parent && n->parent->kind == kindText) {
    paintInline(n);
    return;
  }
  // A true result ends the element here; at this point opacity is still the value inherited from
  // the ancestors.
  if (paintEffect(n)) return;

  const float prev = opacity;
  // Factors multiply: a disabled element with opacity 0.5 inside a parent at 0.8 gives 0.8 * 0.5 *
  // 0.5 = 0.2. At 0.001 or less the whole subtree is skipped.
  float o = prev;
  if (n->flags & flagDisabled) o *= 0.5f;
  if (n->opacitySet) o *= n->opacity;
  if (n->poseFade > 0) o *= 1 - n->poseFade;
  if (o <= 0.001f) return;
  opacity = o;

  const bool prevOpaque = opaque;
  const size_t underLen = under.size();
  const Rect box{n->x, n->y, n->w, n->h};
  // Recorded before the covered test, so an opaque element counts as its own backdrop, and before
  // its children, which rely on it too.
  if (opaqueFill(n, o)) under.push_back({box, static_cast<int64_t>(holes.size())});
  opaque = !n->world.Set && covered(intersect(box, clip));

  const float margin = 4 + shadowReach(n);
  const bool clips = n->flags & clipFlags;
  // With clipped children the border waits until after them, so that they cannot paint over it.
  const bool clipBorder = clips && n->first && n->hasBorder();
  bool vis = visible(box, margin);
  // Inline children may show although the text's own box lies outside the clip.
  if (!vis && n->kind == kindText && n->first) vis = inlineVisible(n);

  if (vis) {
    for (const ui::shadow& s : n->shadows)
      if (!s.inset) shadow(box, n->radius, s);
    background(n, box, !clipBorder);
    if (n->webView) hole(n);
    for (const ui::shadow& s : n->shadows)
      if (s.inset) insetShadow(box, n->radius, n->border, s);
    if (n->paintFn) n->paintFn(*this, box);
    switch (n->kind) {
      case kindText:
        textElement(n);
        break;
      case kindImage:
        if (!(n->contentSet && contentImage(n))) image(n);
        break;
      case kindInput:
        n->paintInput(*this);
        break;
      case kindIcon: {
        Color c = n->resolvedText().ts.color;
        if (n->gray) c = grayOf(c);
        const Rect r = n->contentBox();
        if (!(n->contentSet && contentIcon(n, r, c))) drawIcon(n->svg, r, c, n->rotate);
        break;
      }
      default:
        break;
    }
  }

  const Rect savedClip = clip;
  bool children = true;
  if (clips) {
    const auto [r, rad] = n->clipRect();
    pushClip(r, rad);
    // An empty clip skips the children, but the pushed op still needs its popClip below.
    children = clip.W > 0 && clip.H > 0;
  }
  if (children) {
    // Leaving children go first, beneath their siblings; the last loop passes over them so they
    // are not painted twice.
    if (n->ghosts)
      for (node* c = n->first; c; c = c->next)
        if (c->leaving != 0) element(c);
    for (node* c = n->first; c; c = c->next)
      if (!(c->flags & flagOutOfFlow)) element(c);
    // Dividers lie above the in-flow children and below the out-of-flow ones.
    if ((n->flags & flagDividers) && !n->grid) dividers(n);
    for (node* c = n->first; c; c = c->next)
      if ((c->flags & flagOutOfFlow) && c->leaving == 0) element(c);
  }
  if (clips) {
    popClip();
    clip = savedClip;
  }

  // After popClip, so the bars are not cut by the element's own clip and lie over the content.
  if (vis && (n->flags & (flagScrollX | flagScrollY))) scrollbars(n);
  if (vis && clipBorder) border(n, box);
  if (vis && n->paintAfterFn) n->paintAfterFn(*this, box);
  // outline walks the whole subtree, so an element whose parent has the flag is left to the
  // parent; otherwise nested outlines would be drawn repeatedly.
  if ((n->flags & flagDebug) && !(n->parent && (n->parent->flags & flagDebug))) debug(n);
  if (vis && rt && n->kind != kindInput && (n->flags & flagFocusable) && !(n->flags & flagFocusRing) &&
      n->id == rt->focused && rt->focusVisible && rt->windowFocus())
    FocusRing(box, n->radius);

  opacity = prev;
  opaque = prevOpaque;
  // Drops this element's box from the list, so that its later siblings are not taken to lie on it.
  under.resize(underLen);
}

// ---- debug outlines ----

namespace {

constexpr Color marginOutline = RGBA(249, 115, 22, 204);
constexpr Color contentOutline = RGBA(34, 197, 94, 204);
constexpr Color boxOutline = RGBA(59, 130, 246, 230);

void outline(Painter& p, const node* e) {
  if (e->flags & flagInvisible) return;
  constexpr std::array<float, 4> square{};
  if (e->marginX() > 0 || e->marginY() > 0) {
    // An automatic margin has no length to subtract, so it counts as 0 for the position.
    const float left = autoMargin(e->margin[3]) ? 0 : e->margin[3];
    const float top = autoMargin(e->margin[0]) ? 0 : e->margin[0];
    p.fill({e->x - left, e->y - top, e->w + e->marginX(), e->h + e->marginY()}, square, {}, marginOutline, 1);
  }
  // Without padding or border the content box equals the element's box, and its outline would only
  // be hidden by the one drawn next.
  if (e->pad[3] + e->pad[1] + e->border[3] + e->border[1] > 0 || e->pad[0] + e->pad[2] + e->border[0] + e->border[2] > 0)
    p.fill(e->contentBox(), square, {}, contentOutline, 1);
  p.fill({e->x, e->y, e->w, e->h}, square, {}, boxOutline, 1);
  for (const node* c = e->first; c; c = c->next) outline(p, c);
}

}  // namespace

void Painter::debug(const node* n) {
  const float saved = opacity;
  // Outlines are drawn at full strength, so a faded element's layout can still be read.
  opacity = 1;
  outline(*this, n);
  opacity = saved;
}

// ---- frame services ----

std::chrono::steady_clock::time_point Painter::Now() const { return rt ? rt->c.now : timePoint{}; }

bool Painter::Accelerated() const {
  if (!rt) return false;
  // A host that lacks the interface, or no host at all, casts to null and answers false.
  auto* a = dynamic_cast<acceleratedHost*>(rt->host);
  return a && a->accelerated();
}

void Painter::AnimationFrame() {
  if (rt) rt->repainting = true;
}

void Painter::After(std::chrono::steady_clock::duration d) {
  if (!rt) return;
  const timePoint t = rt->c.now + d;
  // A default time point means that nothing is requested yet. After calls with 500 ms and then 200
  // ms the 200 ms one stands, in either order, since both count from the frame time.
  if (rt->repaintAt == timePoint{} || t < rt->repaintAt) rt->repaintAt = t;
}

// The engine's painter, kept with the engine (owned.hpp).
Painter* newRecord(Painter*) { return new Painter(); }
void deleteRecord(Painter* p) noexcept { delete p; }

}  // namespace ruvi::ui
