#include "app/ocr_debug.hpp"

#include <time.h>

#include <thread>
#include <utility>

#include <fmt/format.h>

#include "internal/platform/screen.hpp"
#include "internal/platform/tap.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/ui/content.hpp"

namespace zindrel {

using namespace std::chrono_literals;

namespace {

class steadyTicker final : public followTicker {
 public:
  explicit steadyTicker(std::chrono::milliseconds every) : every_(every), due_(now() + every) {}
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  bool next(const base::Context& stop) override {
    const auto t = now();
    if (due_ <= t) due_ += ((t - due_) / every_ + 1) * every_;  // skip what was missed
    if (stop.WaitFor(due_ - t)) return false;
    due_ += every_;
    return true;
  }

 private:
  std::chrono::milliseconds every_;
  std::chrono::steady_clock::time_point due_;
};

// The screenshot as the source of a UI image: its rows packed.
ruvi::scene::SourceImage sourceOf(const platform::RGBAImage& img) {
  ruvi::scene::SourceImage s;
  s.Fmt = ruvi::scene::SourceImage::RGBA;
  s.MaxX = img.Width();
  s.MaxY = img.Height();
  s.Stride = 4 * static_cast<int64_t>(img.Width());
  s.Pix.resize(static_cast<size_t>(s.Stride) * static_cast<size_t>(img.Height()));
  for (int y = 0; y < img.Height(); y++) {
    const uint8_t* row = img.At(img.MinX, img.MinY + y);
    std::copy_n(row, s.Stride, s.Pix.begin() + static_cast<ptrdiff_t>(y * s.Stride));
  }
  return s;
}

bool hasImage(const platform::RGBAImage& img) { return img.Buf && !img.Empty(); }

}  // namespace

std::unique_ptr<followTicker> steadyFollowTicker(std::chrono::milliseconds every) {
  return std::make_unique<steadyTicker>(every);
}

ocrDebugDeps withPlatformDeps(ocrDebugDeps d) {
  if (!d.ticker) d.ticker = [] { return steadyFollowTicker(250ms); };
  if (!d.mouse) d.mouse = [] { return platform::MouseLocation(); };
  if (!d.capture) {
    d.capture = [](double x, double y) -> std::optional<base::Error> {
      auto r = platform::captureOCR(x, y, false);
      if (!r) return r.error();
      return std::nullopt;
    };
  }
  return d;
}

void ocrDebugView::show(platform::OCRDebug rec) {
  if (!hasImage(rec.Image)) return;
  if (bitmap) bitmap->Update(sourceOf(rec.Image));
  else bitmap = ruvi::ui::NewBitmap(sourceOf(rec.Image));
  frame = std::move(rec);
  note.clear();
  frames++;
}

void ocrDebugView::setNote(const std::string& text) {
  if (note == text) return;
  note = text;
  if (win) win->Invalidate();
}

void ocrDebugView::setFollow(bool on) {
  if (stop) std::exchange(stop, nullptr)();
  follow = on;
  if (!on) return;
  auto [ctx, cancel] = base::Context::Background().WithCancel();
  stop = std::move(cancel);
  std::thread([self = shared_from_this(), ctx = std::move(ctx)] { self->followLoop(ctx); }).detach();
}

void ocrDebugView::followLoop(const base::Context& stop) {
  // Only deps is read here: it is set before the worker starts and never changes.
  const std::unique_ptr<followTicker> tick = deps.ticker();
  platform::cgPoint last{0, 0};
  std::chrono::steady_clock::time_point lastAt{};
  while (tick->next(stop)) {
    const std::optional<platform::cgPoint> p = deps.mouse();
    if (!p) continue;
    if (p->X == last.X && p->Y == last.Y && tick->now() - lastAt < 1s) continue;
    const bool over = ruvi::onMainValue([&] {
      if (!win) return false;
      const ruvi::Rectangle b = win->Bounds();
      return p->X >= b.X && p->X < b.X + b.Width && p->Y >= b.Y && p->Y < b.Y + b.Height;
    });
    if (over) continue;
    const auto at = tick->now();
    const std::optional<base::Error> err = deps.capture(p->X, p->Y);
    if (deps.note) deps.note(core::Capture{.Method = "OCR"}, err);
    last = *p;
    lastAt = at;
  }
  tick->stop();
}

std::optional<std::string> captureNote(
    const core::Capture& cap, const std::optional<base::Error>& err, std::chrono::system_clock::time_point at,
    const std::function<std::string(std::string_view what, const base::Error&)>& errorText) {
  std::string text;
  if (err && err->Is(platform::ErrNoScreenRecording)) {
    text = "截不了屏：" + errorText("词", *err);
  } else if (err || cap.Method == "OCR") {
    return std::nullopt;
  } else {
    text = fmt::format("刚才的取词走了辅助功能（{}），没有截图", cap.Method);
  }
  const time_t t = std::chrono::system_clock::to_time_t(at);
  struct tm local {};
  localtime_r(&t, &local);
  return fmt::format("{:02}:{:02}:{:02} {}", local.tm_hour, local.tm_min, local.tm_sec, text);
}

void noteCaptureTo(const std::function<std::shared_ptr<ocrDebugView>()>& open,
                   const std::function<std::string(std::string_view, const base::Error&)>& errorText,
                   const core::Capture& cap, const std::optional<base::Error>& err) {
  const std::optional<std::string> text = captureNote(cap, err, std::chrono::system_clock::now(), errorText);
  if (!text) return;
  ruvi::onMain([&] {
    if (const auto v = open()) v->setNote(*text);
  });
}

void openOCRDebugInto(std::shared_ptr<ocrDebugView>& slot, ocrDebugDeps deps) {
  if (slot) {
    if (slot->win) {
      slot->win->Show();
      slot->win->Focus();
    }
    return;
  }
  auto v = std::make_shared<ocrDebugView>();
  v->deps = withPlatformDeps(std::move(deps));
  slot = v;
  v->win = ruvi::NewWindow({
      .Title = std::string(kOCRDebugTitle),
      .Width = kOCRDebugWidth,
      .Height = kOCRDebugHeight,
      .DisableResize = true,
      .DisableMaximize = true,
      .Content = ruvi::ui::View([v](ruvi::ui::Context& ctx) { v->view(ctx); }),
  });
  // The window's content holds the record, and the record the window: the closed
  // listener breaks that cycle.
  v->win->OnClosed([v, &slot] {
    platform::SetOCRDebug(nullptr);
    v->setFollow(false);
    v->win.reset();
    if (slot == v) slot.reset();
  });
  platform::SetOCRDebug([weak = std::weak_ptr<ocrDebugView>(v), w = std::weak_ptr<ruvi::Window>(v->win)](
                            const platform::OCRDebug& d) {
    const auto win = w.lock();
    if (!win) return;
    win->Update([weak, copy = d] {
      if (const auto v = weak.lock()) v->show(copy);
    });
  });
  v->win->Show();
  v->win->Focus();
}

}  // namespace zindrel
namespace zindrel {

void ocrDebugView::view(ruvi::ui::Context&) {}

}  // namespace zindrel
