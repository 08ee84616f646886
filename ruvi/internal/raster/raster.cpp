/*
 * Turns a scene into premultiplied pixels, keeping the frame memory and spreading the drawing over
 * workers. A frame refreshes stale canvases, works out the bounds of the operations, resizes if
 * needed, then hands each damaged rectangle to the drawer. The drawer cuts the operation list at
 * the effects it can draw, since an effect may read the pixels drawn before it, and renders each
 * run in horizontal bands. Canvases and a caller's own image take the same drawer path through a
 * temporary Renderer, without damage tracking.
 */
#include "ruvi/internal/raster/raster.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "base/log.hpp"

namespace ruvi::raster {

namespace {

// Frames and canvases are limited to this many pixels a side, so that byte
// counts never overflow whatever size a scene names.
constexpr int64_t kMaxSide = int64_t{1} << 20;

// Negative sizes become 0, so the products below are never negative; the largest frame takes 4 ×
// 2^40 = 2^42 bytes.
int64_t side(int64_t v) { return std::clamp<int64_t>(v, 0, kMaxSide); }

}  // namespace

Image NewImage(int64_t w, int64_t h) {
  Image img;
  img.W = side(w);
  img.H = side(h);
  img.Stride = 4 * img.W;
  img.own_.assign(static_cast<size_t>(img.Stride * img.H), 0);
  img.Pix = img.own_;
  return img;
}

void Image::Resize(int64_t w, int64_t h) {
  W = side(w);
  H = side(h);
  Stride = 4 * W;
  const size_t n = static_cast<size_t>(Stride * H);
  // Two null pointers also match here, so an image that has no memory yet takes this branch.
  if (Pix.data() == own_.data()) {  // own memory (or none yet)
    if (own_.capacity() >= n) {
      own_.resize(n);
    } else {
      own_.assign(n, 0);
    }
    Pix = own_;
  } else if (Pix.size() >= n) {
    // The span forgets its former length, so growing past n later moves the image to its own
    // memory.
    Pix = Pix.first(n);  // lent memory that is large enough keeps serving
  } else {
    own_.assign(n, 0);
    Pix = own_;
  }
}

std::vector<uint8_t> Image::RGBA() const {
  std::vector<uint8_t> out(static_cast<size_t>(std::max<int64_t>(W, 0) * std::max<int64_t>(H, 0) * 4));
  CopyRGBA(out);
  return out;
}

void Image::CopyRGBA(std::span<uint8_t> out) const {
  // Rows are packed without stride padding in out, so the size needed depends on W and H alone.
  if (out.size() < static_cast<size_t>(std::max<int64_t>(W, 0) * std::max<int64_t>(H, 0) * 4)) return;
  for (int64_t y = 0; y < H; y++) {
    const uint8_t* src = Pix.data() + y * Stride;
    uint8_t* dst = out.data() + y * W * 4;
    for (int64_t x = 0; x < W; x++) {
      dst[4 * x] = src[4 * x + 2];
      dst[4 * x + 1] = src[4 * x + 1];
      dst[4 * x + 2] = src[4 * x];
      dst[4 * x + 3] = src[4 * x + 3];
    }
  }
}

namespace {
std::atomic<bool> mappingRefused{false};
// The heap serves a refused mapping only up to this size: larger requests come
// from absurd scene sizes, and some allocators abort rather than fail on them.
constexpr size_t kMaxHeapFrame = size_t{1} << 34;
}  // namespace

void setMappingRefused(bool refused) { mappingRefused.store(refused); }

std::unique_ptr<pixels> allocPixels(size_t n) {
  auto p = std::make_unique<pixels>();
  // mmap rejects a length of 0, so an empty frame stays an empty span.
  if (n == 0) return p;
  void* m = mappingRefused.load() ? MAP_FAILED
                                  : mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m != MAP_FAILED) {
    p->b = {static_cast<uint8_t*>(m), n};
    p->mapped = true;
  } else if (void* h = n <= kMaxHeapFrame ? std::calloc(n, 1) : nullptr) {  // the ordinary heap, zeroed like a fresh mapping
    p->b = {static_cast<uint8_t*>(h), n};
  }
  // Never null: a caller detects failure by b being shorter than it asked for.
  return p;
}

void pixels::free() {
  if (mapped) {
    munmap(b.data(), b.size());
  } else {
    std::free(b.data());
  }
  // Resetting both fields makes a second call harmless, as when the destructor runs after Release
  // has freed the memory.
  mapped = false;
  b = {};
}

void Renderer::resize(int64_t w, int64_t h) {
  w = side(w);
  h = side(h);
  const size_t need = static_cast<size_t>(w * h * 4);
  // A smaller frame reuses the memory and its old bytes; Render then marks the whole frame as
  // damage, so they are drawn over.
  if (!mem_ || mem_->b.size() < need) {
    mem_.reset();  // the old mapping goes before the new one is made
    mem_ = allocPixels(need);
    if (mem_->b.size() < need) {
      base::Logf("ruvi: cannot allocate a {}x{} frame", w, h);
      // The frame becomes empty, which differs from the scene's size, so the next Render tries the
      // allocation again.
      w = h = 0;
    }
  }
  Image.W = w;
  Image.H = h;
  Image.Stride = 4 * w;
  Image.Pix = mem_->b.first(static_cast<size_t>(w * h * 4));
}

std::span<const IRect> Renderer::Render(const scene::Scene& s) {
  drawCanvases(s);
  opBounds(s, tr_.next);
  if (tr_.whole(s) || Image.W != s.Width || Image.H != s.Height) {
    resize(s.Width, s.Height);
    tr_.damage.assign(1, IRect{0, 0, Image.W, Image.H});
  }
  for (const IRect& r : tr_.damage) d_->draw(&Image, s, r, tr_.next);
  // Comes after the draws because they still read tr_.next.
  tr_.remember(s);
  return tr_.damage;
}

void Renderer::Release() {
  if (mem_) mem_->free();
  mem_.reset();
  // Pix viewed the memory just freed, so it must not outlive it.
  Image = raster::Image();
  d_ = std::make_unique<drawer>();
  tr_.release();
  clips_ = {};
}

namespace {

// Draws every operation of s over the whole of img with a renderer of its own.
void drawWhole(Image& img, const scene::Scene& s) {
  Renderer r;
  std::vector<IRect> bounds;
  r.opBounds(s, bounds);
  r.d().draw(&img, s, IRect{0, 0, img.W, img.H}, bounds);
}

}  // namespace

void Render(Image& img, const scene::Scene& s) {
  // An image whose stride or memory is too small for its size is left untouched.
  if (img.W < 0 || img.H < 0 || img.Stride < 4 * img.W ||
      img.Pix.size() < static_cast<size_t>(img.Stride * img.H))
    return;
  drawCanvases(s);
  drawWhole(img, s);
}

void drawCanvases(const scene::Scene& s) {
  s.EachCanvas([](const std::shared_ptr<scene::Image>& c) {
    const int64_t w = side(c->W), h = side(c->H);
    const size_t n = static_cast<size_t>(w * h * 4);
    // A canvas is reused only if its version, byte count and unclamped size all match; one whose
    // size had to be clamped is redrawn each time.
    if (c->PixVersion == c->Version() && c->Pix.size() == n && w == c->W && h == c->H) return;
    c->Scene->Width = w;
    c->Scene->Height = h;
    Image drawn = NewImage(w, h);
    drawWhole(drawn, *c->Scene);
    // A list of the right length is kept, so a redraw allocates no new one.
    if (c->Pix.size() != n) c->Pix.assign(n, 0);
    drawn.CopyRGBA(c->Pix);
    c->PixVersion = c->Version();
  });
}

// Picks band height and worker count. 2880 × 1800 without effects gives 29 bands of 64 rows, the
// last only 8 rows high, and an area limit of 39 members, so procs, the bands or kMaxMembers
// decide. 400 × 300 holds less than 131072 pixels, so byArea is 0 and one member draws it all.
bandPlan planBands(const IRect& area, bool effect, int procs) {
  bandPlan p;
  const int64_t rows = std::max<int64_t>(area.Dy(), 0), cols = std::max<int64_t>(area.Dx(), 0);
  p.rows = effect ? 16 : 64;
  p.bands = (rows + p.rows - 1) / p.rows;
  const int64_t byArea = cols * rows / 131072;
  const int64_t n = std::min({static_cast<int64_t>(procs), byArea, p.bands, static_cast<int64_t>(kMaxMembers)});
  p.members = n <= 0 ? 1 : static_cast<int>(n);
  return p;
}

// Draws area in runs that each start at an effect. With drawable effects at operations 3 and 7 of
// 10, the runs are [0, 3), [3, 7) and [7, 10); px and b belong to the effect that opens the run.
void drawer::draw(Image* dst, const scene::Scene& s, IRect area, std::span<const IRect> bounds) {
  area = area.Intersect(IRect{0, 0, dst->W, dst->H});
  // Blurred images live for this draw only, whichever way it ends.
  blurred_ = blurImages(s, area, bounds);
  struct drop {
    blurredList& l;
    ~drop() { l.clear(); }
  } dropBlurred{blurred_};
  int64_t from = 0;
  scene::EffectPixels* px = nullptr;
  const scene::BackdropImage* b = nullptr;
  const int64_t n = static_cast<int64_t>(s.Ops.size());
  for (int64_t i = 0; i < n; i++) {
    const scene::Op& op = s.Ops[static_cast<size_t>(i)];
    if (op.Kind != scene::KindEffect) continue;
    const scene::EffectOp* u = s.EffectAt(op.Start);
    if (!u || i >= static_cast<int64_t>(bounds.size()) || !bounds[static_cast<size_t>(i)].Overlaps(area)) continue;
    scene::EffectPixels* p = pixels(u->Effect);
    if (!p) continue;
    // Must finish before readBackdrop and Begin: the backdrop needs these pixels, and p may be the
    // same object this run is still using.
    drawOps(dst, s, area, from, i, bounds, px, b);
    b = readBackdrop(*dst, op, *u);
    const float ox = u->Masked() ? u->Origin[0] : op.Rect.X;
    const float oy = u->Masked() ? u->Origin[1] : op.Rect.Y;
    p->Begin(*u, scene::Rect{ox, oy, op.Rect.W, op.Rect.H}, scene::FitRadii(op.Rect, op.Radii));
    from = i;
    px = p;
  }
  drawOps(dst, s, area, from, n, bounds, px, b);
}

void drawer::drawOps(Image* dst, const scene::Scene& s, IRect area, int64_t from, int64_t to,
                     std::span<const IRect> bounds, scene::EffectPixels* px, const scene::BackdropImage* b) {
  // Only later runs are skipped when empty; an empty first run, as in a scene without operations,
  // still reaches render.
  if (to <= from && from > 0) return;
  const bandPlan plan = planBands(area, px != nullptr, cpuCount());
  last = plan;
  while (static_cast<int>(rs_.size()) < plan.members) rs_.push_back(std::make_unique<renderer>());
  for (auto& r : rs_) r->blurred = &blurred_;
  if (plan.members == 1) {
    rs_[0]->render(dst, &s, area, from, to, bounds, px, b);
    return;
  }
  job_ = {dst, &s, area, bounds, from, to, plan.rows, px, b};
  // Set once and captures this, so a drawer must stay at its address; Renderer holds it by
  // pointer.
  if (!bands_.do_) bands_.do_ = [this](int member, int part) { band(member, part); };
  bands_.run(plan.members, static_cast<int>(plan.bands));
  // Relies on run returning only after every band is done, since the bands read job_.
  job_ = {};
}

// Bands cover separate rows of dst, while clip stacks and scratch buffers belong to the member, so
// one member must not draw two bands at once.
void drawer::band(int member, int part) {
  const int64_t y0 = job_.area.Y0 + part * job_.rows;
  const int64_t y1 = std::min(y0 + job_.rows, job_.area.Y1);
  rs_[static_cast<size_t>(member)]->render(job_.dst, job_.s, IRect{job_.area.X0, y0, job_.area.X1, y1}, job_.from,
                                           job_.to, job_.bounds, job_.px, job_.b);
}

}  // namespace ruvi::raster
