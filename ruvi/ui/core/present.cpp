// Presentation: each frame's scene goes to the GPU renderer when one can be made,
// else to the CPU renderer whose pixels the surface shows. A failing GPU renderer
// is made once more at once, then retried with a back-off of 1 to 30 s; wide
// colour follows the scenes that carry extended colours, for 2 s after the last.
#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "base/log.hpp"
#include "ruvi/ui/core/window_content.hpp"

namespace ruvi::ui {

using namespace std::chrono_literals;

namespace {

bool noHandles(const platform::SurfaceNative& n) {
  return n.HWND == 0 && n.View == 0 && n.Layer == 0 && n.Widget == 0 && n.GLArea == 0 && n.Canvas == 0;
}

bool software(gpuRenderer* r) {
  auto* s = dynamic_cast<softwareRenderer*>(r);
  return s && s->Software();
}

}  // namespace

void engine::changed() {
  if (closed) return;
  redraw = false;
  repaintDue = {};
  host->requestFrame();
}

void windowHost::askFrame() {
  ++generation;
  conn->Surface->RequestFrame();
}

void windowHost::present(scene::Scene* s) {
  last = s;
  path.clear();
  struct onExit {
    windowHost* h;
    void (windowHost::*f)();
    ~onExit() { (h->*f)(); }
  };
  onExit checked{this, &windowHost::recheck};
  if (!s || s->Width <= 0 || s->Height <= 0) {
    if (framing) noteShown(building);  // nothing to show: nothing to wait for either
    return;
  }
  if (!framing) {
    askFrame();
    return;
  }
  const bool due = retryAt != timePoint{} && !(now() < retryAt);
  if (!gpuTried) {
    makeGPU();
  } else if (gpu) {
    if (due && degraded_) {
      gpu->Release();
      gpu.reset();
      makeGPU();
    }
  } else if (due) {
    makeGPU();
  }
  const timePoint t = now();
  lastFrame = t;
  armIdle(2s);
  useWide(*s, t);
  onExit readied{this, &windowHost::ready};
  if (render(*s)) {
    path = degraded_ ? "drawn by the GPU renderer in software" : "drawn on the GPU";
    if (auto* b = dynamic_cast<behindRenderer*>(gpu.get()); b && b->Behind()) {
      path = "skipped to catch up with the display";
      askFrame();
      return;
    }
    // A renderer that cannot tell when its frame completes counts it shown now.
    if (!dynamic_cast<presentedRenderer*>(gpu.get())) noteShown(building);
    return;
  }
  path = "drawn in memory";
  const auto damage = soft.Render(*s);
  const raster::Image& img = soft.Image;
  const int w = static_cast<int>(img.W), h = static_cast<int>(img.H), stride = static_cast<int>(img.Stride);
  if (auto* d = dynamic_cast<platform::DamageSurface*>(conn->Surface.get())) {
    damageRects.clear();
    for (const scene::IRect& r : damage)
      damageRects.push_back({static_cast<int>(r.X0), static_cast<int>(r.Y0), static_cast<int>(r.Dx()),
                             static_cast<int>(r.Dy())});
    d->PresentDamage(img.Pix.data(), w, h, stride, damageRects);
  } else {
    conn->Surface->PresentPixels(img.Pix.data(), w, h, stride);
  }
  noteShown(building);
}

void windowHost::makeGPU() {
  const bool wasTried = gpuTried;
  gpuTried = true;
  retryAt = {};
  const platform::SurfaceNative native = conn->Surface->Native();
  // Read at every attempt, so the variable can be changed while the program runs.
  if (const char* v = std::getenv("RUVI_GPU"); v && std::string_view(v) == "0") return;
  if (noHandles(native)) return;
  auto made = newGPURenderer()(native);
  if (!made) {
    base::Logf("ruvi: drawing without the GPU: {}", made.error().Message());
    if (wasTried) retryLater();
    return;
  }
  std::shared_ptr<gpuRenderer> r = std::move(*made);
  if (!r) return;
  const bool sw = software(r.get());
  if (!wasTried) {
    onGPU_ = !sw;
  } else if (onGPU_ && sw) {
    if (!degraded_) base::LogLine("ruvi: drawing in software until the GPU is back");
    degraded_ = true;
    retryLater();
  } else {
    if (!sw) base::LogLine("ruvi: drawing with the GPU again");
    degraded_ = false;
  }
  gpu = std::move(r);
  gpuSince = now();
  wide = false;
}

bool windowHost::render(const scene::Scene& s) {
  for (int attempt = 0; attempt < 2; attempt++) {
    if (!gpu) return false;
    if (auto* p = dynamic_cast<presentedRenderer*>(gpu.get())) {
      // The completion comes on the GPU's thread; the note is made on the main
      // thread, so the platform's commits counted then come after the frame.
      p->WhenPresented([wc = weakConn, wh = weak_from_this(), gen = building] {
        if (auto c = wc.lock(); c && c->Post)
          c->Post([wh, gen] {
            if (auto h = wh.lock()) h->noteShown(gen);
          });
      });
    }
    auto st = gpu->Render(s);
    if (st) return true;
    base::Logf("ruvi: drawing without the GPU: {}", st.error().Message());
    gpu->Release();
    gpu.reset();
    if (attempt == 1) {
      retryLater();
      return false;
    }
    if (now() - gpuSince > 60s) backoff = 0ns;
    makeGPU();
  }
  return false;
}

void windowHost::retryLater() {
  backoff = std::clamp<std::chrono::nanoseconds>(2 * backoff, 1s, 30s);
  retryAt = now() + backoff;
}

bool windowHost::useWide(const scene::Scene& s, timePoint t) {
  auto* w = dynamic_cast<wideRenderer*>(gpu.get());
  if (!w) return false;
  if (!s.Wide.empty()) wideUntil = t + 2s;
  auto* g = dynamic_cast<platform::WideGamutSurface*>(conn->Surface.get());
  const bool want = t < wideUntil && g && g->WideGamut();
  if (want != wide) wide = w->SetWide(want);
  return wide;
}

bool windowHost::acceleratedNow() { return gpu && !software(gpu.get()); }

bool windowHost::accelerated() {
  if (framing && !gpuTried) makeGPU();
  told = acceleratedNow();
  asked = true;
  return told;
}

void windowHost::recheck() {
  if (asked && acceleratedNow() != told && conn->Invalidate) conn->Invalidate();
  asked = false;
}

std::string windowHost::framePath() {
  if (path == "drawn on the GPU")
    if (auto* i = dynamic_cast<frameInfoRenderer*>(gpu.get())) return path + ": " + i->FrameInfo();
  return path;
}

void windowHost::noteShown(std::uint64_t gen) {
  if (gen <= shownGen) return;  // a frame completing late after a newer one
  shownGen = gen;
  // What this frame shows reaches the screen with a commit of the platform's layers
  // that comes after it.
  if (auto* c = dynamic_cast<platform::CommitSurface*>(conn->Surface.get())) commitsThen = c->Commits();
}

bool windowHost::presented() const {
  if (shownGen < generation) return false;
  auto* c = dynamic_cast<platform::CommitSurface*>(conn->Surface.get());
  return !c || c->Commits() > commitsThen;
}

void windowHost::ready() {
  if (shown) return;
  shown = true;
  if (conn->Ready && conn->Post) conn->Post(conn->Ready);
}

}  // namespace ruvi::ui
