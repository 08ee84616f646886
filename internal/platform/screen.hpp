#pragma once
// The program's contact with the screen-capture and privacy machinery: screenshots of
// a screen rectangle as RGBA pixels, the debug dump of a recognised screenshot, the
// frontmost application, and the two permissions the program needs (accessibility
// and screen recording): checking them, asking for them, opening their settings page.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/files/root.hpp"
#include "internal/core/settings.hpp"
#include "internal/platform/binding.hpp"
#include "internal/platform/ocrlines.hpp"
#include "internal/ppocr/engine.hpp"

namespace zindrel::platform {

// Screen capture is not permitted; kept as the cause of every error a missing
// permission leads to, so callers can test for it through wrapping.
extern const base::Sentinel ErrNoScreenRecording;  // "没有屏幕录制权限"

struct Permissions {
  bool Accessibility = false;       // the process is trusted for accessibility
  bool ScreenRecording = false;     // screen capture is permitted (preflight answer)
  bool NeedsAccessibility = true;   // always true on this platform
  bool NeedsScreenRecording = true;  // always true on this platform

  bool operator==(const Permissions&) const = default;
};

// A picture of 8-bit red, green, blue, alpha pixels (alpha premultiplied), rows Stride
// bytes apart. Its bounds need not start at (0, 0): pixel (x, y) of the bounds begins
// at byte Offset + (y - MinY) × Stride + 4 × (x - MinX) of the buffer. Copies share
// the buffer, which nothing changes once the picture is handed out.
struct RGBAImage {
  std::shared_ptr<std::vector<std::uint8_t>> Buf;
  std::size_t Offset = 0;
  int Stride = 0;
  int MinX = 0, MinY = 0, MaxX = 0, MaxY = 0;

  // A new transparent picture with bounds (0, 0)-(w, h).
  static RGBAImage New(int w, int h);

  int Width() const { return MaxX - MinX; }
  int Height() const { return MaxY - MinY; }
  bool Empty() const { return Width() <= 0 || Height() <= 0; }
  // The first byte of pixel (x, y), which must lie inside the bounds.
  const std::uint8_t* At(int x, int y) const {
    return Buf->data() + Offset + static_cast<std::size_t>(y - MinY) * Stride + 4 * static_cast<std::size_t>(x - MinX);
  }
  std::uint8_t* At(int x, int y) { return const_cast<std::uint8_t*>(std::as_const(*this).At(x, y)); }
};

// A screenshot's pixels and the screen rectangle (global points) they show. The
// pixel size is what the platform delivered (larger than the frame on high-density
// displays). Copies share the pixels.
struct Recognized {
  std::vector<OCRLine> Lines;
  core::Rect Area;  // the screen rectangle recognised, after clamping to the shot
};

struct ocrShot {
  ppocr::Image img;  // Pix points into pix
  core::Rect frame;
  std::shared_ptr<std::vector<std::uint8_t>> pix;

  // The shot as an RGBA picture: its own pixels for RGBA shots, a converted copy for
  // blue-green-red-alpha ones.
  RGBAImage rgba() const;
  // The lines inside a screen rectangle (all of the shot when r is empty), in screen
  // points, with the area actually recognised; ctx's error once ctx ends.
  base::Result<Recognized> recognizeIn(const core::Rect& r,
                                       const base::Context& ctx = base::Context::Background()) const;
};

// An owned reference to a platform image, released when it goes.
class cgImage {
 public:
  cgImage() = default;
  explicit cgImage(void* ref) : ref_(ref) {}
  cgImage(cgImage&& o) noexcept : ref_(std::exchange(o.ref_, nullptr)) {}
  cgImage& operator=(cgImage&& o) noexcept {
    if (this != &o) {
      reset();
      ref_ = std::exchange(o.ref_, nullptr);
    }
    return *this;
  }
  cgImage(const cgImage&) = delete;
  cgImage& operator=(const cgImage&) = delete;
  ~cgImage() { reset(); }

  void* get() const { return ref_; }
  explicit operator bool() const { return ref_ != nullptr; }
  void reset();

 private:
  void* ref_ = nullptr;
};

// One screenshot of r (global points) through the screen-capture framework's one-shot
// call. It waits for the platform's image, which under load comes well after the usual
// 1.5 s (the frame the shot needs is still being drawn), for at most bound (10 s by
// default, as much longer as the build runs slower), logging when the usual wait or
// the bound passed. Expects ensureLoaded() to have succeeded.
base::Result<cgImage> screenshot(const cgRect& r);
base::Result<cgImage> screenshot(const cgRect& r, std::chrono::milliseconds bound);

// A screenshot of the rectangle of half sizes (a, b) around (cx, cy), clamped to the
// display under the centre. Without the permission it fails with ErrNoScreenRecording
// before any request is made.
base::Result<ocrShot> grabShot(double cx, double cy, double a, double b);

// r cut to the display holding p; unchanged when p is on no display or the overlap is
// less than 8 points wide or high.
cgRect clampToDisplay(const cgRect& r, const cgPoint& p);

// The image's pixels as an RGBA picture; the image stays the caller's.
base::Result<RGBAImage> cgImageRGBA(void* img);

// A new RGBA picture from blue-green-red-alpha bytes read as rows of 4 × width bytes
// (alpha set to 255).
RGBAImage bgraToRGBA(std::span<const std::uint8_t> src, int width, int height);

// Saves a screenshot of the rectangle (global points, not clamped, no permission
// check beforehand) as a PNG file.
base::Status SaveScreenshot(double x, double y, double w, double h, const std::string& path);

// Writes the picture as PNG to an open file (pixels unpremultiplied).
base::Status writePNG(int fd, const RGBAImage& img);

// The folder the debug dump's picture is written in, kDebugShotFile by name: one of
// the program's own (start-up hands it the cache folder in the data folder). None
// (as at first): no picture is written, and the log line says so.
void SetDebugFolder(std::shared_ptr<base::Level> folder);
inline constexpr const char* kDebugShotFile = "zindrel-ocr.png";

// The debug dump of a recognition: the picture in the debug folder and one log line
// per recognised line. Nothing unless debug lines are on.
void debugShot(const ocrShot& shot, double x, double y, const std::vector<OCRLine>& lines);
void debugOCR(const RGBAImage& img, const core::Rect& frame, double x, double y, const std::vector<OCRLine>& lines);

// The frontmost application's localized name and bundle identifier; empty texts when
// there is none or the platform is not available.
std::pair<std::string, std::string> FrontmostApp();

Permissions CheckPermissions();
// Asks for accessibility (the system prompts when the process is not trusted yet);
// whether the process is trusted now.
bool RequestAccessibility();
// Asks for screen recording; the platform's answer.
bool RequestScreenRecording();

// The address of the privacy settings page with this anchor.
std::string privacyPaneURL(std::string_view anchor);
// Starts the system `open` command with that address; not waited for, a failure to
// start is ignored.
void openPrivacyPane(std::string_view anchor);
void OpenAccessibilitySettings();
void OpenScreenRecordingSettings();

}  // namespace zindrel::platform
