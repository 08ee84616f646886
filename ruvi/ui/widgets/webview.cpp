// Embedded native web views: they lie below the window's drawing, so the painter
// cuts a transparent hole where each shows, commit notes where each goes, and
// after present the host is told each view's frame, its visible part and the
// toolkit content drawn over it (the later hit boxes, each dropped when one
// already listed holds it; one empty list once the last view went). Presses and Tab inside a view happen where the
// toolkit cannot see them; the platform reports them: a primary press takes the
// toolkit's focus away, and Tab out of a view moves focus on from the view's
// element.
#include <algorithm>
#include <cmath>

#include "ruvi/internal/scene/scene.hpp"
#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/paint/paint.hpp"

namespace ruvi::ui {

namespace {

platform::RectF rectF(Rect r) { return {r.X, r.Y, r.W, r.H}; }

// Whether a holds b entirely.
bool holds(const platform::RectF& a, const platform::RectF& b) {
  return b.X >= a.X && b.Y >= a.Y && b.X + b.W <= a.X + a.W && b.Y + b.H <= a.Y + a.H;
}

}  // namespace

void engine::noteWebView(node* n, Rect clip, bool hidden) {
  if (n->flags & flagInvisible) return;
  Rect frame = transformRect(n->world, n->contentBox());
  // Edges on device pixels, as the hole over the view is snapped.
  if (const float s = painted[2]; s > 0) {
    const float l = std::round(frame.X * s) / s, t = std::round(frame.Y * s) / s;
    const float r = std::round((frame.X + frame.W) * s) / s, b = std::round((frame.Y + frame.H) * s) / s;
    frame = {l, t, r - l, b - t};
  }
  const Rect shown = intersect(frame, clip);
  if (frame.W <= 0 || frame.H <= 0 || shown.W <= 0 || shown.H <= 0) return;
  webPlaces.push_back({n->webView, frame, shown, hits.size(), hidden});
}

void engine::webCovers(const webPlace& p, std::vector<platform::RectF>& out) const {
  out.clear();
  if (p.inert) {
    out.push_back(rectF(p.clip));
    return;
  }
  size_t i = p.hit;
  if (i < hits.size() && hits[i].st->webView == p.v) i++;
  for (; i < hits.size(); i++) {
    const hit& h = hits[i];
    const Rect r = intersect(transformRect(h.st->world, h.r), p.clip);
    if (r.W <= 0 || r.H <= 0) continue;
    const platform::RectF f = rectF(r);
    bool inside = false;
    for (const platform::RectF& c : out) inside = inside || holds(c, f);
    if (!inside) out.push_back(f);
  }
}

const std::vector<placedWebView>& engine::webViewPlacements() {
  size_t used = 0;
  for (size_t k = 0; k < webPlaces.size(); k++) {
    const webPlace& p = webPlaces[k];
    size_t j = 0;
    while (j < k && webPlaces[j].v != p.v) j++;
    if (j < k) {
      // The first shown occurrence of a view wins over hidden ones (an exit copy
      // and the element that replaced it).
      if (p.inert || !webPlaces[j].inert) continue;
      for (size_t o = 0; o < used; o++)
        if (webOut[o].v == p.v) {
          std::rotate(webOut.begin() + o, webOut.begin() + o + 1, webOut.begin() + used);
          used--;
          break;
        }
    }
    if (used == webOut.size()) webOut.emplace_back();
    placedWebView& out = webOut[used++];
    out.v = p.v;
    out.frame = rectF(p.frame);
    out.clip = rectF(p.clip);
    webCovers(p, out.covers);
  }
  webOut.resize(used);
  return webOut;
}

void engine::placeWebViews() {
  if (webPlaces.empty() && !webShown) return;
  webShown = !webPlaces.empty();
  if (host) host->placeWebViews(webViewPlacements());
}

void engine::webViewPress(const platform::SurfaceEvent& ev) {
  const float x = static_cast<float>(ev.X), y = static_cast<float>(ev.Y);
  std::vector<uint64_t> hitChain;
  appendHitChain(hitChain, x, y);
  pointerX = x, pointerY = y;
  pointerIn = true;
  const uint64_t top = hitChain.empty() ? 0 : hitChain.front();
  setHover(hitChain);
  // Pop-overs and menus see a press outside themselves.
  downs.push_back(top);
  if (ev.Button == 0 && focused != 0) {
    // The web view took the keyboard focus.
    focused = 0;
    focusVisible = false;
  }
  requestFrame();
}

void engine::webViewTabOut(const std::shared_ptr<surface::WebView>& v, bool backward) {
  for (uint64_t id : focusOrder) {
    auto it = states.find(id);
    if (it != states.end() && it->second && it->second->webView == v) {
      focused = id;
      break;
    }
  }
  moveFocus(backward);
  requestFrame();
}

void Painter::hole(node* n) {
  const Rect box = n->contentBox();
  if (box.W <= 0 || box.H <= 0) return;
  const scene::Rect outer = snap(Rect{n->x, n->y, n->w, n->h});
  const std::array<float, 4> fitted = scene::FitRadii(outer, radii(n->radius));
  const std::array<float, 4> inset = {(n->pad[0] + n->border[0]) * scale, (n->pad[1] + n->border[1]) * scale,
                                      (n->pad[2] + n->border[2]) * scale, (n->pad[3] + n->border[3]) * scale};
  // Negated radii ask InnerRadii for continuous corners.
  auto inner = scene::InnerRadii(outer, {-fitted[0], -fitted[1], -fitted[2], -fitted[3]}, inset).second;
  for (float& r : inner) r = std::fabs(r);
  scene::Op op;
  op.Kind = scene::KindHole;
  op.Rect = snap(box);
  op.Radii = inner;
  op.Continuous = true;
  op.Opacity = opacity;
  add(op);
  const Rect shown = intersect(transformRect(transform, box), clip);
  if (shown.W > 0 && shown.H > 0) holes.push_back(shown);
}

}  // namespace ruvi::ui
