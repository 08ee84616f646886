/*
 * Lets the user drag out a rectangle over a frozen picture of the screen, then recognises the text
 * inside it. startRegion takes the screenshot off the display under a point and hands it to the
 * selector on the main thread. The selector's view follows the drag and, through later, posts the
 * finished rectangle to onDone. translateRegion then runs the recognition on its caller's thread
 * and goes back to the main thread for each overlay step. The selector's window is made once and
 * reused, so show and cancel must set and clear all the state of one selection.
 */
#include "app/region.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "app/main.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "internal/platform/hook.hpp"
#include "internal/platform/selection.hpp"
#include "ruvi/internal/scene/scene.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/shell.hpp"
#include "ruvi/ui/core/builders.hpp"
#include "ruvi/ui/core/window_content.hpp"
#include "ruvi/ui/paint/paint.hpp"
#include "ruvi/ui/paint/visual.hpp"

namespace zindrel {

namespace ui = ruvi::ui;

constinit const base::Sentinel ErrNoTextInRegion("框里没有识别到文字");

namespace {

constexpr ui::Color kDim = ui::RGBA(0, 0, 0, 115);
constexpr ui::Color kWhite = ui::RGB(255, 255, 255);
constexpr ui::Color kLabelBg = ui::RGBA(0, 0, 0, 166);
constexpr float kMinSide = 6;  // a smaller drag is taken for a click

// The shot's pixels as a bitmap for painting (screenshots are opaque, so their
// premultiplied bytes are also straight ones).
std::shared_ptr<ui::Bitmap> shotBitmap(const platform::Shot& shot) {
  const platform::RGBAImage img = shot.Image();
  // Without pixels there is no bitmap, and paint then leaves the picture out.
  if (img.Empty() || !img.Buf) return nullptr;
  ruvi::scene::SourceImage src;
  src.Fmt = ruvi::scene::SourceImage::RGBA;
  src.MaxX = img.Width();
  src.MaxY = img.Height();
  src.Stride = 4 * static_cast<int64_t>(img.Width());
  src.Pix.resize(static_cast<std::size_t>(src.Stride) * img.Height());
  // Copied row by row because the source is addressed by its own origin and row layout, while the
  // target is packed: a picture 100 pixels wide takes 400 bytes a row.
  for (int y = 0; y < img.Height(); ++y) {
    const std::uint8_t* row = img.At(img.MinX, img.MinY + y);
    std::copy(row, row + src.Stride, src.Pix.begin() + static_cast<std::ptrdiff_t>(y) * src.Stride);
  }
  return ui::NewBitmap(std::move(src));
}

// A fill that skips rectangles without area (a drag point off the box's edge).
void fillIfAny(ui::Painter& p, ui::Rect r, ui::Color c) {
  if (r.W > 0 && r.H > 0) p.Fill(r, c, 0);
}

}  // namespace

std::string_view regionHint(regionMode mode) {
  switch (mode) {
    case 1:
      return "拖动鼠标框选要识别的文字（识别后复制到剪贴板），Esc 或右键取消";
    case 2:
      return "框选要一直翻译的区域（例如视频字幕那一条），文字变了会自动重新翻译，Esc 或右键取消";
    default:
      return "拖动鼠标框选要翻译的文字，Esc 或右键取消";
  }
}

// Makes the rectangle positive whichever way the drag went: pressed at (300, 200) and now at (120,
// 260), it is x 120, y 200, 180 wide, 60 high. The coordinates are relative to the box, not the
// screen.
ui::Rect regionSelector::selection() const {
  return {std::min(x0, x1), std::min(y0, y1), std::abs(x1 - x0), std::abs(y1 - y0)};
}

void regionSelector::show(platform::Shot s, regionMode m) {
  shot = std::move(s);
  frame = shot.Frame();
  mode = m;
  // Built from the member, since s has already been moved from.
  bitmap = shotBitmap(shot);
  dragging = false;
  if (win) {
    win->SetBounds({static_cast<int>(frame.X), static_cast<int>(frame.Y), static_cast<int>(frame.W),
                    static_cast<int>(frame.H)});
    win->ShowInactive();
  }
  visible = true;
  // From now on the input hook swallows Escape and reports it to the event loop,
  // whose Escape handler cancels the selector.
  platform::SetSelecting(true);
  // The window is reused, so it needs a new frame to replace what it last drew.
  if (win) win->Invalidate();
}

// Does nothing when the selector is not visible, so the several ways to end a selection may
// overlap. Dropping the shot and the bitmap releases this selector's hold on the screenshot
// between uses.
void regionSelector::cancel() {
  if (!visible) return;
  visible = false;
  dragging = false;
  platform::SetSelecting(false);
  if (win) win->Hide();
  shot = {};
  bitmap = nullptr;
}

void regionSelector::view(ui::Context& ctx) {
  ctx.Root().Background(ui::RGBA(0, 0, 0, 255));
  ui::Element box = ui::Box(ctx).Fill().Cursor(ui::Cursor::Crosshair).Label("框选要翻译的文字");
  const auto [px, py, over] = box.PointerPosition();
  const bool dragged = std::get<2>(box.Dragged());  // pressed, moved or not
  if (box.RightClicked()) {
    // The drag is over too: a further pass of this frame must not end it as a
    // selection before the posted cancel runs.
    dragging = false;
    // Posted, not called here: cancel hides the window and drops the bitmap while this frame is
    // still being built. The weak pointer covers a selector that is gone by the time the call
    // runs.
    if (later) later([w = weak_from_this()] {
      if (auto s = w.lock()) s->cancel();
    });
  } else if (dragged) {
    if (!dragging) {
      dragging = true;
      // Both corners start at the press, so the selection begins with no size and no earlier
      // drag's end shows.
      x0 = x1 = px;
      y0 = y1 = py;
    } else {
      x1 = px;
      y1 = py;
    }
  } else if (dragging) {
    dragging = false;
    const ui::Rect sel = selection();
    // Both sides must reach the minimum: a drag of 5 by 40 is ignored, and the selector stays open
    // for another try.
    if (sel.W >= kMinSide && sel.H >= kMinSide && later) {
      // The shot as it is now: the cancel below drops the selector's own.
      later([w = weak_from_this(), s = shot, r = core::Rect{frame.X + sel.X, frame.Y + sel.Y, sel.W, sel.H},
             m = mode] {
        auto self = w.lock();
        if (!self) return;
        // Closed before onDone, so Escape is released and the window hidden by the time the
        // callback starts its work.
        self->cancel();
        if (self->onDone) self->onDone(s, r, m);
      });
    }
  }
  box.Draw([this](ui::Painter& p, ui::Rect r) { paint(p, r); });
}

void regionSelector::paint(ui::Painter& p, ui::Rect box) const {
  const float X = box.X, Y = box.Y, W = box.W, H = box.H;
  if (bitmap) p.Image(bitmap, box, 2);  // stretched: one to one over the live screen
  if (dragging) {
    const ui::Rect s = selection();
    const float sx = X + s.X, sy = Y + s.Y, sw = s.W, sh = s.H;
    // Four strips darken all but the selection. In a box of 1000 by 600 with a selection at (200,
    // 100) of 300 by 50, they are 100 high above, 450 high below, 200 wide to the left and 500
    // wide to the right. They don't overlap, so no part is dimmed twice.
    fillIfAny(p, {X, Y, W, sy - Y}, kDim);
    fillIfAny(p, {X, sy + sh, W, Y + H - sy - sh}, kDim);
    fillIfAny(p, {X, sy, sx - X, sh}, kDim);
    fillIfAny(p, {sx + sw, sy, X + W - sx - sw, sh}, kDim);
    // A dark line just outside the white one keeps the border visible on light content.
    p.Stroke({sx - 1.5f, sy - 1.5f, sw + 3, sh + 3}, ui::RGBA(0, 0, 0, 128), 0, 1);
    p.Stroke({sx, sy, sw, sh}, kWhite, 0, 1.5f);
    ui::Span label;
    label.Text = fmt::format("{:.0f} × {:.0f}", sw, sh);
    label.Size = 12;
    label.Color = kWhite;
    const std::vector<ui::Span> spans{label};
    const auto [tw, th] = p.MeasureText(0, spans);
    // The label is th + 6 high, which leaves a gap of 4 above the selection.
    float top = sy - th - 10;
    if (top < Y + 4) top = sy + 4;  // no room above: inside the selection
    p.Fill({sx, top, tw + 12, th + 6}, kLabelBg, 4);
    p.RichText(sx + 6, top + 3, 0, spans);
    return;
  }
  p.Fill(box, kDim, 0);
  ui::Span hint;
  hint.Text = std::string(regionHint(mode));
  hint.Size = 13;
  hint.Weight = 500;
  hint.Color = kWhite;
  const std::vector<ui::Span> spans{hint};
  const auto [tw, th] = p.MeasureText(0, spans);
  // Centres the text with 16 of padding on each side: for W 1000 and tw 400 the pill starts at
  // 284, the text at 300.
  const float left = X + (W - tw) / 2 - 16;
  const float pillH = th + 16;
  p.Fill({left, Y + 52, tw + 32, pillH}, kLabelBg, pillH / 2);
  p.RichText(left + 16, Y + 60, 0, spans);
}

std::shared_ptr<regionSelector> newRegionSelector(std::function<void(std::uintptr_t)> prepare) {
  auto r = std::make_shared<regionSelector>();
  // The selector owns the window, so the window's callbacks hold it weakly; a strong pointer would
  // keep both alive for good.
  std::weak_ptr<regionSelector> weak = r;
  ruvi::WindowOptions o;
  o.Width = 800;
  o.Height = 600;
  o.Hidden = true;
  o.Frameless = true;
  o.DisableShadow = true;
  o.Panel = true;
  o.Content = ui::View([weak](ui::Context& ctx) {
    if (auto s = weak.lock()) s->view(ctx);
  });
  r->win = ruvi::NewWindow(std::move(o));
  // Made once and reused: a close request only hides it, unless the application quits.
  r->win->OnClose([weak](ruvi::CloseEvent& e) {
    if (quitting.load()) return;
    e.PreventDefault();
    if (auto s = weak.lock()) s->cancel();
  });
  if (prepare) prepare(r->win->NativeHandle());
  else platform::PrepareOverlay(r->win->NativeHandle());
  r->later = [w = std::weak_ptr<ruvi::Window>(r->win)](std::function<void()> fn) {
    if (auto win = w.lock()) win->Update(std::move(fn));
  };
  return r;
}

void startRegion(const regionStart& road, double x, double y, regionMode mode) {
  if (road.prepareCapture) road.prepareCapture();
  const core::Rect bounds = ruvi::onMainValue([&] {
    // An earlier selection is ended before the grab, as its window covers the screen with an old
    // picture.
    if (road.selector) road.selector->cancel();
    const ruvi::Rectangle b =
        ruvi::Screen.DisplayNearestPoint({static_cast<int>(x), static_cast<int>(y)}).Bounds;
    return core::Rect{static_cast<double>(b.X), static_cast<double>(b.Y), static_cast<double>(b.Width),
                      static_cast<double>(b.Height)};
  });
  auto shot = road.grab ? road.grab(bounds) : platform::GrabScreen(bounds);
  if (!shot) {
    base::Logf("框选翻译截屏失败：{}", shot.error().Message());
    const std::string text =
        road.captureErrorText ? road.captureErrorText("文字", shot.error()) : fmtErr("没有取到文字", shot.error());
    ruvi::onMain([&] {
      if (road.showMessage) road.showMessage(text, x, y);
    });
    return;
  }
  ruvi::onMain([&] {
    if (road.selector) road.selector->show(*shot, mode);
  });
}

void translateRegion(const regionOverlay& overlay, const platform::Shot& shot, const core::Rect& rect, bool ocrOnly) {
  const auto start = std::chrono::steady_clock::now();
  // The number names this opening of the overlay; the later steps carry it, so that a result can
  // be told from that of a newer one.
  const std::int64_t gen = ruvi::onMainValue([&] { return overlay.open(shot, rect, ocrOnly); });
  // Ends with the application's workers at quit.
  auto blocks = shot.Recognize(rect, workers().context());
  // An empty result becomes an error, so both cases share the failure path below.
  if (blocks && blocks->empty()) blocks = base::Fail(base::Error(ErrNoTextInRegion));
  if (!blocks) {
    const std::string msg = blocks.error().Message();
    base::Logf("框选翻译：{}", msg);
    ruvi::onMain([&] {
      // Recognition takes time; if the overlay has moved to another generation, this failure is no
      // longer shown.
      if (overlay.generation() == gen) overlay.fail(msg);
    });
    return;
  }
  const std::string text = platform::BlocksText(*blocks);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  base::Logf("[框选] {} 段，{} 个字符（识别 {}ms）", blocks->size(), base::utf8::RuneCount(text), ms.count());
  ruvi::onMain([&] {
    if (ocrOnly) overlay.showText(gen, *blocks, text);
    else overlay.startTranslation(gen, *blocks, text);
  });
}

}  // namespace zindrel
