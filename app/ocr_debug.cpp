/*
 * Shows the latest screen text recognition in a debug window: the screenshot, the boxes found in
 * it and the word picked. Records arrive through the platform's OCR debug callback, are handed to
 * the window's update and stored by the view, which draws from them on its next pass. An optional
 * worker follows the mouse and asks for a recognition where the pointer is; it reads only the
 * dependencies and goes to the main thread for the window's bounds. Closing the window removes the
 * callback, stops the worker and releases the view and window, which refer to each other.
 */
#include "app/ocr_debug.hpp"

#include <time.h>

#include <thread>
#include <utility>

#include <fmt/format.h>

#include "app/main.hpp"
#include "app/style.hpp"
#include "internal/platform/screen.hpp"
#include "internal/platform/tap.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/ui/core/builders.hpp"
#include "ruvi/ui/core/window_content.hpp"

namespace zindrel {

using namespace std::chrono_literals;

namespace {

// Ticks on a fixed grid of due times, so the time spent on a capture does not push later ticks
// back. The period must be above zero, because next divides by it.
class steadyTicker final : public followTicker {
 public:
  explicit steadyTicker(std::chrono::milliseconds every) : every_(every), due_(now() + every) {}
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  bool next(const base::Context& stop) override {
    const auto t = now();
    // With a period of 250 ms, a due time of 250 and a call at 600, the step is (350 / 250 + 1) *
    // 250 = 500, which makes 750 the next due time. A due time equal to t also moves on by one
    // period, so the wait below is always positive.
    if (due_ <= t) due_ += ((t - due_) / every_ + 1) * every_;  // skip what was missed
    // The wait doubles as the stop check: when the context ends first, the caller's loop is told
    // to finish without waiting out the period.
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
  // Four bytes per pixel and no padding: an image 100 wide and 50 high gets a stride of 400 and
  // 20000 bytes.
  s.Stride = 4 * static_cast<int64_t>(img.Width());
  s.Pix.resize(static_cast<size_t>(s.Stride) * static_cast<size_t>(img.Height()));
  for (int y = 0; y < img.Height(); y++) {
    // Pixels are addressed from MinX and MinY, which need not be zero. Each row is looked up on
    // its own, so padding between the source rows is not carried over.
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

// Fills in only what the caller left empty, so a test can replace a single dependency. The note
// callback gets no default, and followLoop checks for it before the call.
ocrDebugDeps withPlatformDeps(ocrDebugDeps d) {
  if (!d.ticker) d.ticker = [] { return steadyFollowTicker(250ms); };
  if (!d.mouse) d.mouse = [] { return platform::MouseLocation(); };
  if (!d.capture) {
    d.capture = [](double x, double y) -> std::optional<base::Error> {
      // The application's workers' context: at quit the recognition ends with it, and
      // the follow worker with it, before the controller goes.
      auto r = platform::captureOCR(x, y, false, workers().context());
      if (!r) return r.error();
      return std::nullopt;
    };
  }
  return d;
}

void ocrDebugView::show(platform::OCRDebug rec) {
  if (!hasImage(rec.Image)) return;
  // The existing bitmap is updated in place, and a new one is made for the first record only. A
  // record without pixels never gets this far, so the last picture stays up.
  if (bitmap) bitmap->Update(sourceOf(rec.Image));
  else bitmap = ruvi::ui::NewBitmap(sourceOf(rec.Image));
  // The image was read above, so the record can be moved now. A new frame also clears the note,
  // which explained why there was no screenshot.
  frame = std::move(rec);
  note.clear();
  frames++;
}

void ocrDebugView::setNote(const std::string& text) {
  // The same text again causes no redraw. The window is checked below because a note can arrive
  // after closing has released it.
  if (note == text) return;
  note = text;
  if (win) win->Invalidate();
}

void ocrDebugView::setFollow(bool on) {
  // The cancel function is taken out before it is called, leaving stop empty. Switching on while
  // already on thus ends the old worker before a new one starts.
  if (stop) std::exchange(stop, nullptr)();
  follow = on;
  if (!on) return;
  auto [ctx, cancel] = workers().context().WithCancel();
  stop = std::move(cancel);
  // The worker holds a shared pointer to the view, so the view must itself be owned by one. Its
  // context derives from that of the application's workers and ends with it, even if nobody
  // switches following off.
  goWorker("ocr debug follow", [self = shared_from_this(), ctx = std::move(ctx)] { self->followLoop(ctx); });
}

void ocrDebugView::followLoop(const base::Context& stop) {
  // Only deps is read here: it is set before the worker starts and never changes.
  const std::unique_ptr<followTicker> tick = deps.ticker();
  platform::cgPoint last{0, 0};
  std::chrono::steady_clock::time_point lastAt{};
  while (tick->next(stop)) {
    const std::optional<platform::cgPoint> p = deps.mouse();
    if (!p) continue;
    // A pointer at rest is captured again only after a second, to pick up changes below it. With
    // ticks every 250 ms and a capture at 0, the ticks at 250, 500 and 750 are skipped and the one
    // at 1000 goes through.
    if (p->X == last.X && p->Y == last.Y && tick->now() - lastAt < 1s) continue;
    // The window is used on the main thread, so the test runs there. Right and bottom edges are
    // outside: with X = 100 and Width = 600, 699 is over the window and 700 is not.
    const bool over = ruvi::onMainValue([&] {
      if (!win) return false;
      const ruvi::Rectangle b = win->Bounds();
      return p->X >= b.X && p->X < b.X + b.Width && p->Y >= b.Y && p->Y < b.Y + b.Height;
    });
    // The debug window is not captured itself. last stays unchanged, so the place captured before
    // is still the one compared against.
    if (over) continue;
    // The time is taken before the capture, so the one-second pause counts from its start and not
    // from its end.
    const auto at = tick->now();
    const std::optional<base::Error> err = deps.capture(p->X, p->Y);
    if (deps.note) deps.note(core::Capture{.Method = "OCR"}, err);
    // Position and time are kept after a failure too, so a failing capture under a resting pointer
    // is not repeated on every tick.
    last = *p;
    lastAt = at;
  }
  tick->stop();
}

// Returns a line for the window only when a capture left no screenshot to show: screen recording
// is not permitted, or the word came by another way than OCR. Other errors, and OCR itself, give
// nothing.
std::optional<std::string> captureNote(
    const core::Capture& cap, const std::optional<base::Error>& err, std::chrono::system_clock::time_point at,
    const std::function<std::string(std::string_view what, const base::Error&)>& errorText) {
  std::string text;
  // This test has to come first: the follow worker reports its errors with the method "OCR", which
  // the next branch would drop.
  if (err && err->Is(platform::ErrNoScreenRecording)) {
    text = "截不了屏：" + errorText("词", *err);
  } else if (err || cap.Method == "OCR") {
    return std::nullopt;
  } else {
    text = fmt::format("刚才的取词走了辅助功能（{}），没有截图", cap.Method);
  }
  const time_t t = std::chrono::system_clock::to_time_t(at);
  struct tm local {};
  // The reentrant form writes into the local struct instead of shared storage, which matters
  // because captures are noted from worker threads.
  localtime_r(&t, &local);
  return fmt::format("{:02}:{:02}:{:02} {}", local.tm_hour, local.tm_min, local.tm_sec, text);
}

void noteCaptureTo(const std::function<std::shared_ptr<ocrDebugView>()>& open,
                   const std::function<std::string(std::string_view, const base::Error&)>& errorText,
                   const core::Capture& cap, const std::optional<base::Error>& err) {
  // The text and its time are settled on the calling thread, and most of the work is skipped when
  // there is nothing to say. Only the lookup of the view and the change to it happen on the main
  // thread.
  const std::optional<std::string> text = captureNote(cap, err, std::chrono::system_clock::now(), errorText);
  if (!text) return;
  ruvi::onMain([&] {
    if (const auto v = open()) v->setNote(*text);
  });
}

// When set, this takes the place of the controller's own error text; noteCapture looks at it on
// each call.
std::function<std::string(std::string_view what, const base::Error&)> captureErrorTextHook;

void openOCRDebugInto(std::shared_ptr<ocrDebugView>& slot, ocrDebugDeps deps) {
  // An open window is only brought to the front. The dependencies passed with this call are
  // dropped, and the view keeps its first ones.
  if (slot) {
    if (slot->win) {
      slot->win->Show();
      slot->win->Focus();
    }
    return;
  }
  // The view is put into the slot before the window exists, and the content function holds it as
  // well. The slot is captured by reference for the closing step, so it must outlive the window.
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
    // The callback goes first, so no new records are sent, and then the worker is cancelled. The
    // slot is emptied only if it still holds this view, so a later one is left alone.
    platform::SetOCRDebug(nullptr);
    v->setFollow(false);
    v->win.reset();
    if (slot == v) slot.reset();
  });
  // Weak pointers keep the platform's callback from holding a closed window or its view alive. The
  // record is copied into the closure because d is only a reference to the sender's data.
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

// ---- the controller's entry points ----

namespace zindrel {

void zindrel::openOCRDebug() {
  // The follow worker's captures are reported through the same noteCapture as the others, so its
  // permission errors reach the window too.
  openOCRDebugInto(ocrDebug, {.note = [this](const core::Capture& cap, const std::optional<base::Error>& err) {
                     noteCapture(cap, err);
                   }});
}

void zindrel::noteCapture(const core::Capture& cap, const std::optional<base::Error>& err) {
  // The slot is read when the note is delivered, not when it is created, so a window closed in the
  // meantime simply gives null and the note is dropped.
  noteCaptureTo([this] { return ocrDebug; },
                [this](std::string_view what, const base::Error& e) {
                  return captureErrorTextHook ? captureErrorTextHook(what, e) : captureErrorText(what, e);
                },
                cap, err);
}

}  // namespace zindrel

// ---- the view ----

namespace zindrel {

namespace ui = ruvi::ui;

namespace {

// The fixed marker colours of the canvas and its legend.
constexpr ui::Color lineBlue = ui::RGBA(0x00, 0x7A, 0xFF, 0xFF);
constexpr ui::Color lineFill = ui::RGBA(0x00, 0x7A, 0xFF, 0x0F);
constexpr ui::Color wordOrange = ui::RGBA(0xFF, 0x95, 0x00, 0xFF);
constexpr ui::Color pickedGreen = ui::RGBA(0x34, 0xC7, 0x59, 0xFF);
constexpr ui::Color pickedFill = ui::RGBA(0x34, 0xC7, 0x59, 0x2E);
constexpr ui::Color pointerRed = ui::RGBA(0xFF, 0x3B, 0x30, 0xFF);
constexpr ui::Color labelWhite = ui::RGBA(0xFF, 0xFF, 0xFF, 0xFF);

// The widest the screenshot is drawn, and the most it is enlarged.
constexpr double kCanvasWidth = 948, kMaxEnlarge = 2;

// A screen rectangle mapped into the canvas of frame f drawn at scale s.
struct mapped {
  float x, y, w, h;
};
// Moves the frame's origin to zero and then scales: with a frame starting at X = 100 and a scale
// of 2, a box at 150 that is 30 wide lands at 100 and is 60 wide.
mapped mapRect(const core::Rect& r, const core::Rect& f, double s) {
  return {static_cast<float>((r.X - f.X) * s), static_cast<float>((r.Y - f.Y) * s), static_cast<float>(r.W * s),
          static_cast<float>(r.H * s)};
}

// An absolutely placed marker box at least a point wide and high.
ui::Element marker(ui::Context& ctx, const mapped& m, float border, ui::Color colour, ui::Color fill) {
  auto e = ui::Box(ctx)
               .Absolute()
               .Left(m.x)
               .Top(m.y)
               .Size(std::max(m.w, 1.0f), std::max(m.h, 1.0f))
               .Border(border, colour);
  // An alpha of zero means no fill, so callers pass an empty colour to get an outline alone.
  if (fill.A != 0) e.Background(fill);
  return e;
}

}  // namespace

ui::Element labeledSwitch(ui::Context& ctx, std::string_view label, bool* value,
                          const std::function<void(bool)>& onChange, const palette& p) {
  return ui::Row(ctx).Gap(6).AlignItems(ui::AlignCenter).Children([&] {
    const ui::Element sw = ui::Switch(ctx, value).Label(label);
    // The switch has already written the new state through value by now, so the callback receives
    // the state after the change. An empty callback is allowed.
    if (sw.Changed() && onChange) onChange(*value);
    ui::Text(ctx, label).FontSize(13).TextColor(p.text).SingleLine();
  });
}

ui::Element legend(ui::Context& ctx, std::string_view label, ui::Color colour, const palette& p) {
  return ui::Row(ctx).Gap(5).AlignItems(ui::AlignCenter).Children([&] {
    ui::Box(ctx).Size(10, 10).Radius(2).Border(1.5, colour);
    ui::Text(ctx, label).FontSize(11).TextColor(p.secondary).SingleLine();
  });
}

void ocrDebugView::view(ui::Context& ctx) {
  const palette p = paletteFor(*ctx.Theme());
  ctx.Root().Background(p.window);
  ui::Column(ctx).Fill().Padding(16).Gap(12).Children([&] {
    ui::Row(ctx).Gap(16).AlignItems(ui::AlignCenter).Children([&] {
      // The switch works on a copy, because setFollow changes follow together with the worker. The
      // word boxes need no such step and are bound to their field directly.
      bool followOn = follow;
      labeledSwitch(ctx, "跟随鼠标", &followOn, [this](bool on) { setFollow(on); }, p);
      labeledSwitch(ctx, "词框", &words, nullptr, p);
      ui::Box(ctx).Grow(1);
      status(ctx, p);
    });
    if (!note.empty()) ui::Text(ctx, note).FontSize(11.5).TextColor(p.secondary);
    // show sets the bitmap and the frame together, so a bitmap means that the frame can be drawn.
    if (bitmap) {
      canvas(ctx, p);
      lines(ctx, p);
    } else {
      ui::Column(ctx).Grow(1).Center().Children([&] {
        ui::Text(ctx, "按触发键取词，或打开「跟随鼠标」，这里会显示截图和识别出的文字框。")
            .FontSize(13)
            .TextColor(p.secondary);
      });
    }
  });
}

void ocrDebugView::status(ui::Context& ctx, const palette& p) {
  if (!bitmap) {
    statusLabel(ctx, icon("info"), "还没有识别结果", p.secondary);
    return;
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(frame.Elapsed).count();
  ui::Text(ctx, fmt::format("#{} · {} 行 · {}ms · 截图 {}x{}", frames, frame.Lines.size(), ms,
                            frame.Image.Width(), frame.Image.Height()))
      .FontSize(12)
      .TextColor(p.secondary)
      .SingleLine();
  // A failed recognition can still have a screenshot and lines, so the counts above are shown in
  // both cases; only this label depends on the error.
  if (frame.Err) statusLabel(ctx, icon("triangle-alert"), frame.Err->Message(), p.warning);
  else statusLabel(ctx, icon("circle-check"), "取到 " + frame.Picked.Token, p.success);
}

void ocrDebugView::canvas(ui::Context& ctx, const palette& p) {
  const core::Rect& f = frame.Frame;
  // The scale divides by the frame's width, so an empty frame is left out. Written this way round,
  // the test also rejects values that are not numbers.
  if (!(f.W > 0 && f.H > 0)) return;
  // Wide frames shrink to fit and narrow ones grow at most twofold: a width of 1896 gives 0.5, and
  // 300 gives 2 instead of 3.16.
  const double s = std::min(kCanvasWidth / f.W, kMaxEnlarge);
  const auto w = static_cast<float>(f.W * s), h = static_cast<float>(f.H * s);
  ui::Box(ctx).Size(w, h).Shrink(0).Border(1, p.separator).Clip().Children([&] {
    ui::Image(ctx, bitmap).Size(w, h);
    int n = 0;
    for (const platform::OCRLine& l : frame.Lines) {
      const mapped m = mapRect(l.Rect, f, s);
      marker(ctx, m, 1.5, lineBlue, lineFill);
      // The number sits 12 points above its box. At the top edge it is held at 0, since the canvas
      // clips: a box at 5 would put it at -7.
      ui::Text(ctx, std::to_string(++n))
          .FontSize(9)
          .FontWeight(600)
          .TextColor(labelWhite)
          .SingleLine()
          .PaddingX(3)
          .Radius(3)
          .Background(lineBlue)
          .Absolute()
          .Left(m.x)
          .Top(std::max(m.y - 12, 0.0f));
      if (!words) continue;
      // Word boxes are preferred. A line that has none falls back to the boxes of its single
      // characters in the same colour.
      if (!l.Words.empty()) {
        for (const platform::OCRWord& word : l.Words) marker(ctx, mapRect(word.Rect, f, s), 1, wordOrange, {});
      } else {
        for (const core::Rect& r : l.Runes) marker(ctx, mapRect(r, f, s), 1, wordOrange, {});
      }
    }
    const core::Rect& picked = frame.Picked.WordRect;
    // An empty rectangle is skipped here because marker would widen it to a visible dot of one
    // point.
    if (!frame.Err && picked.W > 0 && picked.H > 0) marker(ctx, mapRect(picked, f, s), 2, pickedGreen, pickedFill);
    // The pointer is mapped like the boxes. Each bar of the cross is 14 long and 1.5 thick and is
    // shifted by half of both, so the bars meet on the point.
    const auto cx = static_cast<float>((frame.X - f.X) * s), cy = static_cast<float>((frame.Y - f.Y) * s);
    ui::Box(ctx).Absolute().Left(cx - 7).Top(cy - 0.75f).Size(14, 1.5).Background(pointerRed);
    ui::Box(ctx).Absolute().Left(cx - 0.75f).Top(cy - 7).Size(1.5, 14).Background(pointerRed);
  });
  ui::Row(ctx).Gap(14).Children([&] {
    legend(ctx, "行", lineBlue, p);
    if (words) legend(ctx, "词 / 字", wordOrange, p);
    legend(ctx, "取到的词", pickedGreen, p);
    legend(ctx, "光标", pointerRed, p);
  });
}

void ocrDebugView::lines(ui::Context& ctx, const palette& p) {
  ctx.Key("lines");
  ui::Scroll(ctx).Grow(1).Background(p.group).Radius(10).Border(1, p.separator).Children([&] {
    if (frame.Lines.empty()) {
      ui::Text(ctx, "没有识别到文字").FontSize(12).TextColor(p.secondary).Padding(12);
      return;
    }
    // After an error the text is empty and no line is highlighted. The conditional yields a
    // temporary copy, which the reference keeps alive until the end of the block.
    const std::string& pickedLine = frame.Err ? std::string() : frame.Picked.Line;
    int n = 0;
    for (const platform::OCRLine& l : frame.Lines) {
      // n still counts the rows already drawn, so a separator goes before each row but the first.
      // The number in the row then matches the label on the canvas.
      if (n > 0) ui::Box(ctx).Height(1).Background(p.separator).Margin(0, 0, 0, 12);
      ui::Row(ctx).PaddingX(12).PaddingY(7).Gap(10).AlignItems(ui::AlignStart).Children([&] {
        ui::Text(ctx, std::to_string(++n)).FontSize(11).TextColor(p.tertiary).Width(20).SingleLine();
        // Lines are compared by text, not by position, so two lines that read the same are both
        // highlighted.
        const bool picked = !pickedLine.empty() && l.Text == pickedLine;
        ui::Text(ctx, l.Text)
            .FontSize(13)
            .Selectable()
            .Grow(1)
            .MinWidth(0)
            .TextColor(picked ? p.success : p.text);
        ui::Text(ctx, fmt::format("{:.0f},{:.0f}  {:.0f}×{:.0f}", l.Rect.X, l.Rect.Y, l.Rect.W, l.Rect.H))
            .FontSize(11)
            .TextColor(p.tertiary)
            .SingleLine();
      });
    }
  });
}

}  // namespace zindrel
