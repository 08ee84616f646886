// Data drag sources: the same gesture as an in-window drag, handed to the system
// with the source's typed data and a preview cut from the window's own rendering.
#include <algorithm>
#include <cmath>

#include "base/log.hpp"
#include "ruvi/internal/raster/raster.hpp"
#include "ruvi/ui/core/engine.hpp"
#include "ruvi/window.hpp"

namespace ruvi::ui {

namespace {

// The widest and tallest preview, in points.
constexpr int maxPreview = 512;

}  // namespace

// Renders the current scene afresh on the CPU and copies out the element's rectangle, one preview
// pixel per point. Returns an empty value and a zero point when the element is less than one point
// wide or high.
std::pair<std::any, Point> engine::dataPreview(const state* st) {
  const float scale = host->size().scale;
  const int w = std::min(static_cast<int>(st->vw), maxPreview), h = std::min(static_cast<int>(st->vh), maxPreview);
  if (w <= 0 || h <= 0) return {};
  raster::Renderer r;
  r.Render(scene);
  const raster::Image& f = r.Image;
  DragImage img{.Width = w, .Height = h, .Pixels = std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
  for (int y = 0; y < h; y++) {
    const int64_t fy = static_cast<int64_t>((static_cast<float>(y) + st->vy) * scale);
    for (int x = 0; x < w; x++) {
      // Points become frame pixels by scale: at scale 2, x = 10 in an element at vx = 20 reads
      // column 60, so every other pixel is taken.
      const int64_t fx = static_cast<int64_t>((static_cast<float>(x) + st->vx) * scale);
      // Pixels outside the frame keep their initial zeros and stay transparent.
      if (fx < 0 || fy < 0 || fx >= f.W || fy >= f.H) continue;
      const uint8_t* s = &f.Pix[static_cast<size_t>(fy * f.Stride + fx * 4)];
      uint8_t* d = &img.Pixels[(static_cast<size_t>(y) * w + x) * 4];
      // Swaps red and blue; alpha is copied.
      d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = s[3];
    }
  }
  const Point p = pressPoint(st);
  const float hx = std::trunc(p.X - st->vx), hy = std::trunc(p.Y - st->vy);
  // A press can lie beyond the cut: at 700 in an element 800 wide, the hotspot becomes 511. The
  // early return above keeps w - 1 and h - 1 from going negative.
  const Point hot{std::clamp(hx, 0.0f, static_cast<float>(w - 1)), std::clamp(hy, 0.0f, static_cast<float>(h - 1))};
  return {std::any(std::move(img)), hot};
}

void engine::startDataDrag(state* src, float x, float y) {
  drag->native = true;
  transfer::DragOptions opts = src->dataOptions;
  // A preview given by the application keeps its own hotspot; both are replaced only together.
  if (!opts.Preview.has_value()) {
    auto [img, hot] = dataPreview(src);
    opts.Preview = std::move(img);
    opts.Hotspot.X = static_cast<int>(hot.X), opts.Hotspot.Y = static_cast<int>(hot.Y);
  }
  // The system ends the drag once, on the UI thread, while the engine may be gone.
  std::weak_ptr<engine> self = owner;
  // Moved out before opts.Done is overwritten, and shared because finish is copied into the
  // options and also kept for the failure path.
  auto done = std::make_shared<std::function<void(const transfer::Result&)>>(std::move(opts.Done));
  const auto finish = [self, done](const transfer::Result& r) {
    if (auto e = self.lock()) e->dataDragDone();
    if (*done) (*done)(r);
  };
  opts.Done = finish;
  base::Status st = host->startDataDrag(src->dataSource(), drag->value, std::move(opts), x, y);
  // A drag that failed to start is ended here, so the engine's state is cleared and Done receives
  // the error.
  if (!st) finish({.Err = st.error()});
}

void engine::dataDragDone() {
  drag.reset();
  if (pressed) {
    pressed->pressed = false;
    pressed = nullptr;
  }
  clearDataOver();
  // A closed engine asks for no more frames.
  if (!closed) requestFrame();
}

node* node::DragDataFrom(std::function<transfer::Data()> data, std::span<const transfer::DragOptions> options) {
  if (!data) base::Fatal("ui: nil drag data source");
  if (options.size() > 1) base::Fatal("ui: DragData expects at most one options value");
  flags |= flagDraggable | flagHover;
  if (state* st = liveState()) {
    st->dataSource = std::move(data);
    // Leaving the options out resets them, so those of an earlier pass do not linger.
    st->dataOptions = options.empty() ? transfer::DragOptions{} : options.front();
  }
  return this;
}

Element Element::dragDataFrom(std::function<transfer::Data()> data,
                              std::span<const transfer::DragOptions> options) const {
  return apply([&](ui::node* n) { n->DragDataFrom(std::move(data), options); });
}

}  // namespace ruvi::ui
