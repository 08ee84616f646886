// Offscreen canvases: an image whose content is a sub-scene recorded with a painter
// of its own and listed among the frame's canvases, so the renderer draws it first.
#include <algorithm>

#include "ruvi/ui/paint/bitmap.hpp"
#include "ruvi/ui/core/engine.hpp"

namespace ruvi::ui {

Canvas::Canvas(std::shared_ptr<scene::Image> image)
    : img(std::move(image)), bm(std::make_shared<ui::Bitmap>(img)) {}

std::shared_ptr<Canvas> NewCanvas(int64_t w, int64_t h) {
  return std::make_shared<Canvas>(scene::NewCanvas(std::max<int64_t>(w, 0), std::max<int64_t>(h, 0)));
}

void Canvas::draw(Painter& p, float scale, const std::function<void(Painter&)>& fn) {
  scene::Scene& sub = *img->Scene;
  sub.Reset(img->W, img->H, scene::Color{});
  sub.Scale = scale;
  if (p.s) {
    sub.Text = p.s->Text;
    sub.MaskAtlas = p.s->MaskAtlas;
    sub.ColorAtlas = p.s->ColorAtlas;
  }
  Painter rec;
  rec.s = &sub;
  rec.rt = p.rt;
  rec.scale = scale;
  rec.opacity = 1;
  rec.clip = {0, 0, static_cast<float>(img->W) / scale, static_cast<float>(img->H) / scale};
  rec.under.swap(under);
  rec.holes.swap(holes);
  rec.under.clear();
  rec.holes.clear();
  if (fn) fn(rec);
  under.swap(rec.under);
  holes.swap(rec.holes);
  img->Changed();
  // The window's frame scene, not p's (which may itself record a canvas).
  if (p.rt) p.rt->scene.Canvases.push_back(img);
}

}  // namespace ruvi::ui
