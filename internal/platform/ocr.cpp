/*
 * Reads text from a screenshot around the pointer and picks the word under it. captureOCR grabs
 * the shot and passes it to recognizePick, which has recognizeIn crop an area, run the engine from
 * loadOCR over the pixels and map the boxes back to screen points. Normal mode reads a small strip
 * and returns a refine function for the whole shot; wide mode rereads the whole shot itself when
 * the paragraph is cut off. The last recognition and the debug callback sit in atomic shared
 * pointers and are replaced whole, so readers need no lock.
 */
#include "internal/platform/ocr.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include "internal/platform/wordpick.hpp"

namespace zindrel::platform {
namespace {

// Screenshot half sizes and recognition areas around the pointer, in points.
constexpr double kNormalHalfW = 450, kNormalHalfH = 200;
// Full sizes, unlike the half sizes above: the strip reaches 360 points to either side of the
// pointer and 48 up and down, inside a shot of 900 by 400.
constexpr double kStripW = 720, kStripH = 96;
constexpr double kWideHalfW = 630, kWideHalfH = 400;
constexpr double kWideW = 900, kWideH = 400;

// The last recognition; never changed once stored.
struct recognition {
  ocrShot shot;
  double x = 0, y = 0;
  std::vector<OCRLine> lines;
  core::Capture picked;
  std::optional<base::Error> err;
  OCRClock::time_point at;
};

// A reader's own shared_ptr keeps its record alive when a newer recognition is stored meanwhile.
std::atomic<std::shared_ptr<const recognition>> lastOCR;
std::atomic<std::shared_ptr<const OCRDebugFn>> ocrDebug;

// The one opening of the recogniser. Callers that come while it runs wait for it.
struct OCRState {
  // Held during the whole opening. Once opened is true, exactly one of engine and err is set and
  // neither changes again.
  std::mutex mu;
  bool opened = false;
  ppocr::Engine* engine = nullptr;  // lives until the process ends
  std::optional<base::Error> err;
};
OCRState& ocrState() {
  static auto* s = new OCRState;  // never destroyed: recognitions may run during exit
  return *s;
}

}  // namespace

// A working engine and a genuine failure are both kept for the process. A missing resources folder
// and a cancelled opening leave opened false, so the next call tries again.
base::Result<ppocr::Engine*> loadOCR(const base::Context& ctx) {
  OCRState& s = ocrState();
  std::lock_guard lock(s.mu);
  if (!s.opened) {
    const std::string lib = libDir();
    // Without a resources folder nothing was tried, so nothing is kept either.
    if (lib.empty()) return base::Fail(base::Wrapf(base::Error(kNoResourceDir), "加载 ncnn：{}", kNoResourceDir));
    auto e = ppocr::Open(lib, modelDir(), ctx);
    // Stopped by its caller: not the engine's fault, so the next caller opens again.
    if (!e && ctx.Err()) return base::Fail(e.error());
    s.opened = true;
    if (e) {
      s.engine = e->release();
    } else {
      s.err = e.error();
    }
  }
  if (s.err) return base::Fail(*s.err);
  return s.engine;
}

// The engine reports boxes in pixels of the picture it was given; mapping turns them into the
// caller's coordinates, so a crop and a whole picture share this path.
base::Result<std::vector<OCRLine>> recognizePixels(const ppocr::Image& img, const BoxMapping& mapping,
                                                   const base::Context& ctx) {
  auto engine = loadOCR(ctx);
  if (!engine) return base::Fail(engine.error());
  auto got = (*engine)->Recognize(img, ctx);
  if (!got) return base::Fail(got.error());
  std::vector<OCRLine> lines;
  lines.reserve(got->size());
  std::vector<CharBox> chars;
  for (const ppocr::Line& l : *got) {
    chars.clear();
    for (const ppocr::Char& c : l.Chars) chars.push_back({c.X0, c.X1});
    lines.push_back(recognizedLine(l.Text, l.Box.Min.X, l.Box.Min.Y, l.Box.Max.X, l.Box.Max.Y, chars, mapping));
  }
  return lines;
}

base::Result<Recognized> ocrShot::recognizeIn(const core::Rect& r, const base::Context& ctx) const {
  const int w = img.Width, h = img.Height;
  // Pixels per point. With a frame at X 100, 900 points wide, and a picture of 1800 pixels, sx is
  // 2; an area from X 190, 720 wide, becomes pixels 180 to 1620. A frame without size gets scale 1
  // instead of a division by zero.
  const double sx = frame.W > 0 ? w / frame.W : 1, sy = frame.H > 0 ? h / frame.H : 1;
  int px0 = 0, py0 = 0, px1 = w, py1 = h;
  if (!r.Empty()) {
    // Truncated toward zero, then clamped into the picture.
    auto pix = [](double v) { return std::isnan(v) ? 0 : static_cast<int>(std::clamp(v, -1e9, 1e9)); };
    // pix limits its input because converting a double outside int's range is undefined. The right
    // and bottom edges are clamped from px0 and py0 upwards, so an area outside the picture ends
    // up with size zero, not a negative one.
    px0 = std::clamp(pix((r.X - frame.X) * sx), 0, w);
    py0 = std::clamp(pix((r.Y - frame.Y) * sy), 0, h);
    px1 = std::clamp(pix((r.X + r.W - frame.X) * sx), px0, w);
    py1 = std::clamp(pix((r.Y + r.H - frame.Y) * sy), py0, h);
  }
  Recognized out;
  // Computed back from the clamped pixels, so it names the area really read, which may be smaller
  // than r. The mapping adds its origin because boxes count from the corner of the crop.
  out.Area = core::Rect{px0 / sx + frame.X, py0 / sy + frame.Y, (px1 - px0) / sx, (py1 - py0) / sy};
  const core::Rect area = out.Area;
  BoxMapping mapping = [sx, sy, area](double x0, double y0, double x1, double y1) {
    return core::Rect{x0 / sx + area.X, y0 / sy + area.Y, (x1 - x0) / sx, (y1 - y0) / sy};
  };
  base::Result<std::vector<OCRLine>> lines;
  if (px0 == 0 && py0 == 0 && px1 == w && py1 == h) {
    lines = recognizePixels(img, mapping, ctx);
  } else {
    const std::size_t rowBytes = 4 * static_cast<std::size_t>(px1 - px0);
    std::vector<std::uint8_t> crop(rowBytes * (py1 - py0));
    for (int y = py0; y < py1; ++y) {
      // Source rows lie Stride bytes apart, which may include padding; the crop's rows are packed,
      // so each row is copied by itself.
      std::memcpy(crop.data() + (y - py0) * rowBytes, img.Pix.data() + static_cast<std::size_t>(y) * img.Stride + 4 * px0,
                  rowBytes);
    }
    lines = recognizePixels(ppocr::Image{crop, px1 - px0, py1 - py0, static_cast<int>(rowBytes), img.Format}, mapping, ctx);
  }
  if (!lines) return base::Fail(lines.error());
  out.Lines = std::move(*lines);
  return out;
}

// A failed recognition returns early and leaves lastOCR as it was. When lines were read but no
// word was found, the result is stored with its error, so LastOCR can still show the lines.
base::Result<core::Capture> recognizePick(const ocrShot& shot, const core::Rect& r, double x, double y,
                                          OCRClock::time_point start, const base::Context& ctx) {
  auto rec = shot.recognizeIn(r, ctx);
  if (!rec) return base::Fail(rec.error());
  std::vector<OCRLine>& lines = rec->Lines;
  debugShot(shot, x, y, lines);
  auto picked = pickWordAt(lines, x, y);
  core::Capture capture;
  std::optional<base::Error> err;
  if (picked) {
    capture = std::move(picked->Capture);
    // Compared with the area really read, not with r, which may reach past the picture.
    capture.Clipped = paragraphClipped(lines, picked->Index, capture.Paragraph, rec->Area);
  } else {
    err = picked.error();
  }
  if (ocrDebugOn()) reportOCR(OCRDebug{shot.rgba(), shot.frame, x, y, lines, capture, err, OCRClock::now() - start});
  lastOCR.store(std::make_shared<const recognition>(recognition{shot, x, y, lines, capture, err, OCRClock::now()}));
  if (err) return base::Fail(*err);
  return capture;
}

// An error of the second reading is passed on, where captureOCR's wide mode falls back to the
// first reading.
base::Result<core::Capture> refineResult(const core::Capture& first, base::Result<core::Capture> whole) {
  if (!whole) return base::Fail(whole.error());
  // Another word under the pointer now: the screen changed since the first reading.
  if (whole->Token != first.Token) return first;
  return std::move(*whole);
}

base::Result<OCRCapture> captureOCR(double x, double y, bool wide, const base::Context& ctx) {
  const auto start = OCRClock::now();
  if (wide) {
    auto shot = grabShot(x, y, kWideHalfW, kWideHalfH);
    if (!shot) return base::Fail(shot.error());
    auto first = recognizePick(*shot, core::Rect{x - kWideW / 2, y - kWideH / 2, kWideW, kWideH}, x, y, start, ctx);
    if (!first) return base::Fail(first.error());
    if (first->Clipped) {
      // The paragraph may run on: read the whole shot; should that find nothing, the
      // first reading stands.
      if (auto whole = recognizePick(*shot, core::Rect{}, x, y, start, ctx)) return OCRCapture{std::move(*whole), {}};
    }
    return OCRCapture{std::move(*first), {}};
  }
  auto shot = grabShot(x, y, kNormalHalfW, kNormalHalfH);
  if (!shot) return base::Fail(shot.error());
  auto first = recognizePick(*shot, core::Rect{x - kStripW / 2, y - kStripH / 2, kStripW, kStripH}, x, y, start, ctx);
  if (!first) return base::Fail(first.error());
  // Owns the shot and a copy of the first capture, so it can run after this function has returned.
  // It does not use ctx, and its time counts from its own start. firstCap is copied here, before
  // first is moved from below.
  RefineFn refine = [s = std::move(*shot), x, y, firstCap = *first]() {
    return refineResult(firstCap, recognizePick(s, core::Rect{}, x, y, OCRClock::now()));
  };
  return OCRCapture{std::move(*first), std::move(refine)};
}

// Run for what recognizePick leaves behind in lastOCR and the debug callback; the capture and its
// refine step are dropped.
void CaptureOCR(double x, double y) { (void)captureOCR(x, y, false); }

// A record exactly maxAge old still counts. The elapsed time is not stored, so that field stays
// empty.
std::optional<OCRDebug> LastOCR(std::chrono::nanoseconds maxAge, OCRClock::time_point now) {
  std::shared_ptr<const recognition> r = lastOCR.load();
  if (!r || now - r->at > maxAge) return std::nullopt;
  return OCRDebug{r->shot.rgba(), r->shot.frame, r->x, r->y, r->lines, r->picked, r->err, {}};
}

base::Result<std::vector<OCRLine>> RecognizeImage(const RGBAImage& img, const base::Context& ctx) {
  const int w = std::max(img.Width(), 0), h = std::max(img.Height(), 0);
  RGBAImage copy = RGBAImage::New(w, h);
  // Copied row by row from the image's own origin, so the boxes returned count in pixels from its
  // top left corner: with MinX 10, a box at 0 starts at pixel 10.
  for (int y = 0; y < h; ++y) std::memcpy(copy.At(0, y), img.At(img.MinX, img.MinY + y), 4 * static_cast<std::size_t>(w));
  ppocr::Image pix{*copy.Buf, w, h, copy.Stride, ppocr::Format::RGBA};
  return recognizePixels(
      pix, [](double x0, double y0, double x1, double y1) { return core::Rect{x0, y0, x1 - x0, y1 - y0}; }, ctx);
}

// Runs a small picture through the whole path, so the engine is opened before the first real
// request. Finding no text is not an error.
base::Status WarmUpOCR(const base::Context& ctx) {
  auto lines = RecognizeImage(RGBAImage::New(64, 32), ctx);
  if (!lines) return base::Fail(lines.error());
  return {};
}

// An empty function is stored as a null pointer, which ocrDebugOn reads as switched off.
void SetOCRDebug(OCRDebugFn fn) {
  ocrDebug.store(fn ? std::make_shared<const OCRDebugFn>(std::move(fn)) : nullptr);
}

bool ocrDebugOn() { return ocrDebug.load() != nullptr; }

// Loads the pointer again because the callback may have been removed since ocrDebugOn was asked;
// the local copy keeps it alive during the call.
void reportOCR(const OCRDebug& d) {
  if (auto fn = ocrDebug.load()) (*fn)(d);
}

}  // namespace zindrel::platform
