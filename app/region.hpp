#pragma once
// Region translation: the selector that freezes a display and lets the user drag a
// rectangle on the frozen picture, the road from the region hotkey (or the tray) to
// that selector, and the recognition of a dragged rectangle handed to the in-place
// overlay.
//
// The selector is made once at start-up and reused. What it needs of the rest of the
// controller (the quitting flag, the card's message, the capture preparation, the
// overlay) comes in as functions, so the start-up step wires them once.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "internal/core/settings.hpp"
#include "internal/platform/layout.hpp"
#include "internal/platform/region.hpp"
#include "ruvi/ui/paint/bitmap.hpp"
#include "ruvi/ui/core/engine.hpp"
#include "ruvi/window.hpp"

namespace zindrel {

// What a dragged rectangle is for: 0 translate in place, 1 recognise and copy, 2 live
// translation. Any other value behaves as 0 for the hint.
using regionMode = int;

// The hint shown before a drag in this mode.
std::string_view regionHint(regionMode mode);

// The selector: its window covers one display with the frozen screenshot. Main
// thread only.
class regionSelector : public std::enable_shared_from_this<regionSelector> {
 public:
  std::shared_ptr<ruvi::Window> win;
  // Posts a function to the main thread and redraws the window afterwards.
  std::function<void(std::function<void()>)> later;
  platform::Shot shot;
  std::shared_ptr<ruvi::ui::Bitmap> bitmap;  // set exactly while visible
  core::Rect frame;                          // the display's bounds, screen points
  bool visible = false;
  regionMode mode = 0;
  bool dragging = false;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // drag points, window points
  // The shot, the selected rectangle in screen points and the mode, once a drag ends
  // with a large enough rectangle (after the selector closed).
  std::function<void(platform::Shot, core::Rect, regionMode)> onDone;

  // Shows the selector over the shot's display.
  void show(platform::Shot s, regionMode m);
  // Hides the selector and drops the screenshot; nothing when it is not showing.
  void cancel();
  // The window's view function.
  void view(ruvi::ui::Context& ctx);
  // The selection from the two drag points, window points.
  ruvi::ui::Rect selection() const;
  // The painting of the selector's box.
  void paint(ruvi::ui::Painter& p, ruvi::ui::Rect box) const;
};

// Makes the selector and its hidden window (main thread, once at start-up); the
// caller sets onDone. prepare makes the native window a screen overlay
// (platform::PrepareOverlay when none is given).
std::shared_ptr<regionSelector> newRegionSelector(std::function<void(std::uintptr_t)> prepare = nullptr);

// The controller's side of starting a selection.
struct regionStart {
  std::shared_ptr<regionSelector> selector;
  // Hides the card and the overlay before the screenshot (and waits when needed).
  std::function<void()> prepareCapture;
  // The card text of a capture error for the object word what (fmtErr of "没有取到"
  // and what when none is given).
  std::function<std::string(std::string_view what, const base::Error& err)> captureErrorText;
  // Shows a message card at a screen point (main thread).
  std::function<void(const std::string& text, double x, double y)> showMessage;
  // Takes the screenshot of a screen rectangle (platform::GrabScreen by default).
  std::function<base::Result<platform::Shot>(const core::Rect&)> grab;
};

// The region road (any thread but the main one: it waits for the main thread): freezes
// the display nearest to (x, y) and shows the selector in the mode.
void startRegion(const regionStart& road, double x, double y, regionMode mode);

// The in-place overlay's side of a region translation (all called on the main thread).
struct regionOverlay {
  // Opens the overlay for the shot and the rectangle; its new generation.
  std::function<std::int64_t(const platform::Shot&, const core::Rect&, bool ocrOnly)> open;
  // The overlay's current generation.
  std::function<std::int64_t()> generation;
  // Shows the failed state with the message and redraws.
  std::function<void(const std::string& message)> fail;
  // Recognise and copy: shows the text as done and copies it.
  std::function<void(std::int64_t gen, const std::vector<platform::Block>&, const std::string&)> showText;
  // Starts the translation of the text into the overlay.
  std::function<void(std::int64_t gen, const std::vector<platform::Block>&, const std::string&)> startTranslation;
};

// The error of a region in which nothing was recognised.
extern const base::Sentinel ErrNoTextInRegion;  // "框里没有识别到文字"

// Recognises the rectangle of the shot and hands the result to the overlay (a worker;
// waits for the main thread).
void translateRegion(const regionOverlay& overlay, const platform::Shot& shot, const core::Rect& rect, bool ocrOnly);

}  // namespace zindrel
