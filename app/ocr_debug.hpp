#pragma once
// The recognition debug window: the last screenshot recognition made around a
// screen point (screenshot, line, word and character boxes, the picked word, the
// pointer), the list of its lines, a note on how the last lookup went, and a
// follow-pointer mode that keeps recognising around the pointer.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "internal/core/capture.hpp"
#include "internal/platform/binding.hpp"
#include "internal/platform/ocr.hpp"
#include "ruvi/ui/paint/bitmap.hpp"
#include "ruvi/ui/core/engine.hpp"
#include "ruvi/window.hpp"

namespace zindrel {

struct palette;

// The follow worker's clock and ticker; tests drive their own.
class followTicker {
 public:
  virtual ~followTicker() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  // Waits for the next tick; false once stop has ended.
  virtual bool next(const base::Context& stop) = 0;
  // The loop is over.
  virtual void stop() {}
};
// Ticks every `every` on the steady clock; ticks missed while the worker was busy
// are dropped, not delivered late in a burst.
std::unique_ptr<followTicker> steadyFollowTicker(std::chrono::milliseconds every);

// What the window reaches outside itself. Each has the platform's behaviour unless
// a test puts its own in.
struct ocrDebugDeps {
  std::function<std::unique_ptr<followTicker>()> ticker;  // every 250 ms
  std::function<std::optional<platform::cgPoint>()> mouse;  // platform::MouseLocation
  // A normal (not wide) recognition around the point; its error.
  std::function<std::optional<base::Error>(double x, double y)> capture;
  // How a lookup went (the controller's noteCapture).
  std::function<void(const core::Capture&, const std::optional<base::Error>&)> note;
};
// The platform's answers for the parts left empty.
ocrDebugDeps withPlatformDeps(ocrDebugDeps d);

// The window's record; every field is read and written on the main thread only.
class ocrDebugView : public std::enable_shared_from_this<ocrDebugView> {
 public:
  std::shared_ptr<ruvi::Window> win;
  platform::OCRDebug frame;  // the last recognition received
  std::shared_ptr<ruvi::ui::Bitmap> bitmap;  // frame's screenshot; none before the first
  int frames = 0;  // recognitions received since the window opened
  std::string note;  // how the last lookup went; cleared by each recognition
  bool follow = false;
  bool words = true;  // word and character boxes are drawn
  std::function<void()> stop;  // ends the follow worker; none while not following
  ocrDebugDeps deps;

  // Makes a recognition the current frame (a record without image is ignored).
  void show(platform::OCRDebug rec);
  // Stores a lookup note and redraws when it differs.
  void setNote(const std::string& text);
  // Turns follow-pointer mode on or off.
  void setFollow(bool on);
  // The follow worker: recognises around the pointer while stop has not ended.
  void followLoop(const base::Context& stop);

  // The window's view and its parts, built on every redraw.
  void view(ruvi::ui::Context& ctx);
  void status(ruvi::ui::Context& ctx, const palette& p);
  void canvas(ruvi::ui::Context& ctx, const palette& p);
  void lines(ruvi::ui::Context& ctx, const palette& p);
};

// A switch bound to value, labelled; onChange (may be empty) gets the new value
// when the switch changed in the last input.
ruvi::ui::Element labeledSwitch(ruvi::ui::Context& ctx, std::string_view label, bool* value,
                                const std::function<void(bool)>& onChange, const palette& p);
// One legend entry: an outlined swatch in colour and the label.
ruvi::ui::Element legend(ruvi::ui::Context& ctx, std::string_view label, ruvi::ui::Color colour, const palette& p);

// The note for a lookup made at `at` (local time), or none: a missing
// screen-recording permission gives "截不了屏：" and the controller's text for it
// (errorText of "词"), an accessibility lookup says so; an OCR lookup (the
// recognition reaches the window itself) and other errors leave none.
std::optional<std::string> captureNote(
    const core::Capture& cap, const std::optional<base::Error>& err, std::chrono::system_clock::time_point at,
    const std::function<std::string(std::string_view what, const base::Error&)>& errorText);

// noteCapture's work for the window `open` answers on the main thread (none when
// closed): builds the note on the caller's thread and returns once the main thread
// has applied it.
void noteCaptureTo(const std::function<std::shared_ptr<ocrDebugView>()>& open,
                   const std::function<std::string(std::string_view, const base::Error&)>& errorText,
                   const core::Capture& cap, const std::optional<base::Error>& err);

// Stands in for the controller's card text for a capture error
// (zindrel::captureErrorText) in noteCapture while it is set; tests set it.
extern std::function<std::string(std::string_view what, const base::Error&)> captureErrorTextHook;

// Opens the window into slot (the controller's field), or shows and focuses the
// one already there; main thread. Closing the window removes the debug hook,
// stops following and empties slot.
void openOCRDebugInto(std::shared_ptr<ocrDebugView>& slot, ocrDebugDeps deps);

// The window's title and size.
inline constexpr std::string_view kOCRDebugTitle = "截图识别调试";
inline constexpr int kOCRDebugWidth = 980, kOCRDebugHeight = 720;

}  // namespace zindrel
