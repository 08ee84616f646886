// Effects: an element with an effect or a blur is recorded, with its subtree and
// without its own transform, into an offscreen layer of device pixels kept in its
// state (effectLayer, reused while its pixel size holds); the layer then goes to the effect or comes back as one blurred image op.
#include "ruvi/ui/paint/effect.hpp"

#include <algorithm>
#include <cmath>

#include "ruvi/ui/paint/bitmap.hpp"
#include "ruvi/ui/core/engine.hpp"

namespace ruvi::ui {

void shift(node* n, float dx, float dy) {
  n->x += dx;
  n->y += dy;
  for (Rect& f : n->frags) f.X += dx, f.Y += dy;
  for (node* c = n->first; c; c = c->next) shift(c, dx, dy);
}

void restoreVisual(node* n) {
  if (n->st) n->world = n->st->world;
  for (node* c = n->first; c; c = c->next) restoreVisual(c);
}

bool nearIdentity(const scene::Affine& m) {
  constexpr float e = 0.0001f;
  return std::fabs(m.A - 1) < e && std::fabs(m.B) < e && std::fabs(m.C) < e && std::fabs(m.D - 1) < e &&
         std::fabs(m.X) < e && std::fabs(m.Y) < e && std::fabs(m.G) < e && std::fabs(m.H) < e;
}

namespace {

scene::Affine moveBy(float x, float y) {
  if (x == 0 && y == 0) return {};
  return scene::Translation(x, y);
}

void unworldEach(node* n, const scene::Affine& M, const scene::Affine& B) {
  if (n->world.Set) {
    const scene::Affine r = M.Mul(n->world).Mul(B);
    n->world = nearIdentity(r) ? scene::Affine{} : r;
  }
  for (node* c = n->first; c; c = c->next) unworldEach(c, M, B);
}

// Puts the subtree back however the recording ends (a paint hook may throw).
struct recording {
  node* n;
  float tx, ty;
  bool worlds;
  recording(node* nn, float x, float y, const scene::Affine& W) : n(nn), tx(x), ty(y), worlds(W.Set) {
    n->effecting = true;
    shift(n, tx, ty);
    if (worlds) unworld(n, W, tx, ty);
  }
  ~recording() {
    if (worlds) restoreVisual(n);
    shift(n, -tx, -ty);
    n->effecting = false;
  }
  recording(const recording&) = delete;
  recording& operator=(const recording&) = delete;
};

}  // namespace

void unworld(node* n, const scene::Affine& W, float tx, float ty) {
  const auto [inv, ok] = W.Inverse();
  if (!ok) return;
  unworldEach(n, moveBy(tx, ty).Mul(inv), moveBy(-tx, -ty));
}

bool Painter::paintEffect(node* n) {
  if ((!n->effect && !(n->blur > 0)) || n->effecting) return false;
  float mx = 3 * n->blur, my = mx;
  if (n->effect) {
    const Point m = n->effect->EffectMargin();
    mx = m.X, my = m.Y;
  }
  mx = mx > 0 ? mx : 0;  // NaN too
  my = my > 0 ? my : 0;
  const float x = n->x, y = n->y, w = n->w, h = n->h;
  if (!(w > 0) || !(h > 0) || !visible({x, y, w, h}, std::max(mx, my) + 4)) return true;

  const float sc = scale;
  const float x0 = std::floor((x - mx) * sc), y0 = std::floor((y - my) * sc);
  const float x1 = std::ceil((x + w + mx) * sc), y1 = std::ceil((y + h + my) * sc);
  constexpr float kMaxLayer = 8192;
  // Too large (or not finite): painted as if it had neither effect nor blur.
  if (!(x1 - x0 > 0) || !(y1 - y0 > 0) || x1 - x0 > kMaxLayer || y1 - y0 > kMaxLayer) return false;
  const auto pw = static_cast<int64_t>(x1 - x0), ph = static_cast<int64_t>(y1 - y0);
  if (pw <= 0 || ph <= 0 || !n->st) return false;

  std::shared_ptr<Canvas>& layer = n->st->effectLayer;
  if (!layer || layer->img->W != pw || layer->img->H != ph) layer = NewCanvas(pw, ph);
  const float tx = -x0 / sc, ty = -y0 / sc;
  const std::shared_ptr<Canvas> keep = layer;  // the element's state may be pruned by a hook
  // One captured pointer keeps the drawing function free of allocation.
  const struct {
    node* n;
    float tx, ty;
  } job{n, tx, ty};
  keep->draw(*this, sc, [j = &job](Painter& lp) {
    const recording r(j->n, j->tx, j->ty, j->n->world);
    lp.element(j->n);
  });

  if (n->effect) {
    n->effect->PaintEffect(*this, {x, y, w, h}, keep->bm, {sc * x - x0, sc * y - y0});
    return true;
  }
  scene::Op op;
  op.Kind = scene::KindImage;
  const auto fw = static_cast<float>(pw), fh = static_cast<float>(ph);
  op.Rect = transform.Set ? scene::Rect{x0, y0, fw, fh} : snap({x0 / sc, y0 / sc, fw / sc, fh / sc});
  op.Image = keep->img;
  op.Src = {0, 0, fw, fh};
  op.Blur = n->blur * sc;
  op.Opacity = opacity;
  add(std::move(op));
  return true;
}

}  // namespace ruvi::ui
