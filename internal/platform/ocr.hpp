#pragma once
// Screenshots meet the text recogniser: one recogniser for the process, opened on
// first use from the resources folder; recognition of a shot (or a rectangle of it)
// into lines in screen points; the word under the pointer read from a screenshot
// around it; the last recognition for problem reports; the debug view's callback;
// warm-up.
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "base/error.hpp"
#include "internal/core/capture.hpp"
#include "internal/core/settings.hpp"
#include "internal/platform/folders.hpp"
#include "internal/platform/ocrlines.hpp"
#include "internal/platform/screen.hpp"
#include "internal/ppocr/engine.hpp"

namespace zindrel::platform {

using OCRClock = std::chrono::steady_clock;

// One screenshot recognition as the debug view and the problem report see it.
struct OCRDebug {
  RGBAImage Image;  // the whole screenshot
  core::Rect Frame;  // the screen rectangle it shows
  double X = 0, Y = 0;  // the pointer, screen points
  std::vector<OCRLine> Lines;  // in the order word picking left them (top first)
  core::Capture Picked;  // empty when picking failed
  std::optional<base::Error> Err;  // the picking error
  std::chrono::nanoseconds Elapsed{0};  // from the start of the capture; zero from LastOCR
};

// The process-wide recogniser, opened on the first call from libDir() and modelDir().
// A failed opening is final. While no resources folder is set nothing is opened and
// the answer is an error, not kept; so is an opening that stopped because ctx ended.
base::Result<ppocr::Engine*> loadOCR(const base::Context& ctx = base::Context::Background());

// The lines of an image, their boxes mapped from image pixels by mapping; ctx's error
// once ctx ends.
base::Result<std::vector<OCRLine>> recognizePixels(const ppocr::Image& img, const BoxMapping& mapping,
                                                   const base::Context& ctx = base::Context::Background());

// Recognises r of the shot (all of it when r is empty), picks the word at (x, y),
// reports and records the recognition. A recognition error returns at once; a picking
// error comes after the recognition was reported and recorded.
base::Result<core::Capture> recognizePick(const ocrShot& shot, const core::Rect& r, double x, double y,
                                          OCRClock::time_point start,
                                          const base::Context& ctx = base::Context::Background());

// Recognises the whole screenshot again and keeps the first capture unless the same
// word is found there; run later on any thread.
using RefineFn = std::function<base::Result<core::Capture>()>;

// A refine operation's answer: the new capture when it found the same word as the
// first, else the first; a failed recognition's error.
base::Result<core::Capture> refineResult(const core::Capture& first, base::Result<core::Capture> whole);

struct OCRCapture {
  core::Capture Capture;
  RefineFn Refine;  // empty when there is none (wide mode)
};

// The word under the pointer read from a screenshot around it. Normal mode: a
// 900 × 400 point shot, the 720 × 96 strip around the pointer recognised now and a
// refine operation for the whole shot. Wide mode: a 1260 × 800 shot, 900 × 400
// recognised, all of it again when the paragraph is clipped. The recognitions end
// with ctx's error once ctx ends (the refine operation's is not bound to it).
base::Result<OCRCapture> captureOCR(double x, double y, bool wide,
                                    const base::Context& ctx = base::Context::Background());

// A normal-mode capture for the debug view's follow mode (it sees the report only).
void CaptureOCR(double x, double y);

// The last recognition when it was recorded no longer than maxAge before now.
std::optional<OCRDebug> LastOCR(std::chrono::nanoseconds maxAge, OCRClock::time_point now = OCRClock::now());

// Opens the recogniser and runs it once on a small blank picture; stops with ctx.
base::Status WarmUpOCR(const base::Context& ctx = base::Context::Background());

// The lines of any picture, in its pixels measured from its top-left corner.
base::Result<std::vector<OCRLine>> RecognizeImage(const RGBAImage& img,
                                                  const base::Context& ctx = base::Context::Background());

// Installs the debug callback (called on the recognising thread), or removes it.
using OCRDebugFn = std::function<void(const OCRDebug&)>;
void SetOCRDebug(OCRDebugFn fn);
bool ocrDebugOn();
void reportOCR(const OCRDebug& d);

}  // namespace zindrel::platform
