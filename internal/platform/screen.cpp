#include "internal/platform/screen.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/block.hpp"
#include "base/dynlib.hpp"
#include "base/files/folder.hpp"
#include "base/files/replace.hpp"
#include "base/log.hpp"
#include "base/png.hpp"
#include "base/queue.hpp"
#include "base/utf8.hpp"
#include "base/waittest.hpp"

extern char** environ;

namespace zindrel::platform {

constinit const base::Sentinel ErrNoScreenRecording("没有屏幕录制权限");

namespace {

// A screenshot slower than usual is logged and still waited for up to the bound, after
// which it counts as failed; both stretch with the build's slowdown, as an instrumented
// build is that much slower.
constexpr auto kScreenshotUsual = std::chrono::milliseconds(1500) * base::waittest::slowdown;
constexpr auto kScreenshotBound = std::chrono::milliseconds(10000) * base::waittest::slowdown;
// Bitmap layout of the pixel buffer: alpha premultiplied and last, bytes in memory order.
constexpr std::uint32_t kPremultipliedLast = 1;
// Narrowest overlap with a display that clamping accepts.
constexpr double kMinClamp = 8;

// What the completion handler and the waiting call share. The handler keeps its own
// reference, so a handler that runs after the wait gave up still finds all of it;
// an image nobody takes is released with the queue.
struct ShotExchange {
  base::Queue<cgImage> images{1};
  std::mutex mu;
  std::string description;  // the platform's reason when no image came
};

}  // namespace

void cgImage::reset() {
  if (ref_) api().CGImageRelease(std::exchange(ref_, nullptr));
}

RGBAImage RGBAImage::New(int w, int h) {
  w = std::max(w, 0);
  h = std::max(h, 0);
  RGBAImage img;
  img.Buf = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(w) * h * 4, 0);
  img.Stride = 4 * w;
  img.MaxX = w;
  img.MaxY = h;
  return img;
}

RGBAImage ocrShot::rgba() const {
  if (img.Format == ppocr::Format::BGRA) return bgraToRGBA(img.Pix, img.Width, img.Height);
  RGBAImage out;
  out.Buf = pix;
  out.Offset = pix && !img.Pix.empty() ? static_cast<std::size_t>(img.Pix.data() - pix->data()) : 0;
  out.Stride = img.Stride;
  out.MaxX = img.Width;
  out.MaxY = img.Height;
  if (!out.Buf) out = RGBAImage::New(0, 0);
  return out;
}

RGBAImage bgraToRGBA(std::span<const std::uint8_t> src, int width, int height) {
  RGBAImage out = RGBAImage::New(width, height);
  std::vector<std::uint8_t>& dst = *out.Buf;
  const std::size_t n = std::min(dst.size(), src.size()) / 4 * 4;
  for (std::size_t i = 0; i < n; i += 4) {
    dst[i] = src[i + 2];
    dst[i + 1] = src[i + 1];
    dst[i + 2] = src[i];
    dst[i + 3] = 255;
  }
  return out;
}

base::Result<cgImage> screenshot(const cgRect& r) { return screenshot(r, kScreenshotBound); }

base::Result<cgImage> screenshot(const cgRect& r, std::chrono::milliseconds bound) {
  auto shared = std::make_shared<ShotExchange>();
  {
    auto done = base::MakeBlock<void(void*, void*)>(api().stackBlockClass, [shared](void* image, void* error) {
      cgImage img;
      if (image) {
        img = cgImage(api().CGImageRetain(image));
      } else if (error) {
        std::string why = nsString(send<id>(error, sel("localizedDescription")));
        std::lock_guard lock(shared->mu);
        shared->description = std::move(why);
      }
      shared->images.TrySend(std::move(img));
    });
    id manager = cls("SCScreenshotManager");
    // No class on this system: nothing answers, which shows as the time-out below.
    if (manager) withPool([&] { sendRectBlock(manager, sel("captureImageInRect:completionHandler:"), r, done.get()); });
  }  // the literal goes here; a handler kept by the platform is its own copy
  const auto usual = std::min(bound, std::chrono::milliseconds(kScreenshotUsual));
  std::optional<cgImage> got = shared->images.ReceiveFor(usual);
  if (!got && bound > usual) {
    base::Logf("截屏 {} 毫秒内没有完成，继续等待", usual.count());
    got = shared->images.ReceiveFor(bound - usual);
  }
  if (!got) {
    base::Logf("截屏 {} 毫秒内没有完成，放弃", bound.count());
    return base::Fail(base::Error("截屏超时"));
  }
  if (!*got) {
    std::string why;
    {
      std::lock_guard lock(shared->mu);
      why = shared->description;
    }
    return base::Fail(base::Wrapf(ErrNoScreenRecording, "{}（截屏失败：{}）", ErrNoScreenRecording.Message(), why));
  }
  return std::move(*got);
}

cgRect clampToDisplay(const cgRect& r, const cgPoint& p) {
  std::uint32_t display = 0, count = 0;
  if (api().CGGetDisplaysWithPoint(p, 1, &display, &count) != 0 || count == 0) return r;
  const cgRect b = api().CGDisplayBounds(display);
  const double left = std::max(r.Origin.X, b.Origin.X);
  const double top = std::max(r.Origin.Y, b.Origin.Y);
  const double right = std::min(r.Origin.X + r.Size.W, b.Origin.X + b.Size.W);
  const double bottom = std::min(r.Origin.Y + r.Size.H, b.Origin.Y + b.Size.H);
  if (right - left < kMinClamp || bottom - top < kMinClamp) return r;
  return cgRect{{left, top}, {right - left, bottom - top}};
}

base::Result<RGBAImage> cgImageRGBA(void* img) {
  const Api& a = api();
  const std::size_t w = a.CGImageGetWidth(img), h = a.CGImageGetHeight(img);
  if (w == 0 || h == 0) return base::Fail(base::Error("截图是空的"));
  if (w > 1 << 16 || h > 1 << 16) return base::Fail(base::Error("创建位图失败"));
  void* space = a.CGColorSpaceCreateDeviceRGB();
  RGBAImage out = RGBAImage::New(static_cast<int>(w), static_cast<int>(h));
  void* ctx = a.CGBitmapContextCreate(out.Buf->data(), w, h, 8, static_cast<std::size_t>(out.Stride), space,
                                      kPremultipliedLast);
  if (!ctx) {
    release(space);
    return base::Fail(base::Error("创建位图失败"));
  }
  a.CGContextDrawImage(ctx, cgRect{{0, 0}, {double(w), double(h)}}, img);
  release(ctx, space);
  return out;
}

base::Result<ocrShot> grabShot(double cx, double cy, double a, double b) {
  if (auto ok = ensureLoaded(); !ok) return base::Fail(ok.error());
  if (!api().CGPreflightScreenCaptureAccess()) return base::Fail(ErrNoScreenRecording);
  const cgRect r = clampToDisplay(cgRect{{cx - a, cy - b}, {2 * a, 2 * b}}, cgPoint{cx, cy});
  auto img = screenshot(r);
  if (!img) return base::Fail(img.error());
  auto pic = cgImageRGBA(img->get());
  img->reset();
  if (!pic) return base::Fail(pic.error());
  ocrShot shot;
  shot.pix = pic->Buf;
  shot.img = ppocr::Image{*shot.pix, pic->Width(), pic->Height(), pic->Stride, ppocr::Format::RGBA};
  shot.frame = core::Rect{r.Origin.X, r.Origin.Y, r.Size.W, r.Size.H};
  return shot;
}

base::Status writePNG(int fd, const RGBAImage& img) {
  auto png = img.Empty() ? base::EncodePremultipliedPNG(nullptr, 0, 0, 0)
                         : base::EncodePremultipliedPNG(img.At(img.MinX, img.MinY), img.Width(), img.Height(),
                                                        static_cast<std::size_t>(img.Stride));
  if (!png) return base::Fail(base::Errorf("PNG 编码失败：{}", png.error().Message()));
  const std::vector<std::uint8_t>& bytes = *png;
  const std::size_t size = bytes.size();
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, bytes.data() + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return base::Fail(base::Errorf("写入 PNG 失败：{}", std::strerror(errno)));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

base::Status SaveScreenshot(double x, double y, double w, double h, const std::string& path) {
  if (auto ok = ensureLoaded(); !ok) return ok;
  auto img = screenshot(cgRect{{x, y}, {w, h}});
  if (!img) return base::Fail(img.error());
  auto pic = cgImageRGBA(img->get());
  img->reset();
  if (!pic) return base::Fail(pic.error());
  // Replaced whole, never written through a link or a second name left at the
  // name, and never left cut short. The folder is the caller's, not the program's
  // own, so the new content's temporary is noted: one a kill leaves there is cleared
  // at the next start.
  base::Status encoded;
  auto written = base::WriteFileAtomic(path, {.perm = 0666, .note = true}, [&](int fd) -> base::FileResult<void> {
    if (encoded = writePNG(fd, *pic); !encoded) return std::unexpected(base::FileError{EIO, encoded.error().Message()});
    return {};
  });
  if (!encoded) return encoded;
  if (!written) return base::Fail(base::Errorf("保存 {} 失败：{}", path, written.error().message));
  return {};
}

namespace {

std::mutex debugMu;
std::shared_ptr<base::Level> debugFolder;

// The picture, replaced whole in the debug folder by name: the folder is the
// program's own, so whatever is put at the name (a link, a second name of another
// file, a FIFO) is replaced as a name, never opened or written through, and a kill
// leaves no half picture; always private, whatever was at the name. Where it went,
// or why it was not written.
std::string writeDump(const RGBAImage& img) {
  std::shared_ptr<base::Level> level;
  {
    std::lock_guard lock(debugMu);
    level = debugFolder;
  }
  if (!level) return "未保存（没有调试文件夹）";
  auto dir = level->Use();
  if (!dir) return fmt::format("未保存（{}）", dir.error().message);
  base::Status encoded;
  const base::AtomicWrite how{.perm = 0600, .keepMode = false};
  auto written = (*dir)->WriteFileAtomic(kDebugShotFile, how, [&](int fd) -> base::FileResult<void> {
    if (encoded = writePNG(fd, img); !encoded) return std::unexpected(base::FileError{EIO, encoded.error().Message()});
    return {};
  });
  if (!written) return fmt::format("未保存（{}）", written.error().message);
  return "存在 " + (*dir)->PathOf(kDebugShotFile);
}

}  // namespace

void SetDebugFolder(std::shared_ptr<base::Level> folder) {
  std::lock_guard lock(debugMu);
  debugFolder = std::move(folder);
}

void debugShot(const ocrShot& shot, double x, double y, const std::vector<OCRLine>& lines) {
  if (!base::DebugEnabled()) return;
  debugOCR(shot.rgba(), shot.frame, x, y, lines);
}

void debugOCR(const RGBAImage& img, const core::Rect& frame, double x, double y, const std::vector<OCRLine>& lines) {
  const std::string where = writeDump(img);
  base::Debugf("OCR 截图 {}x{} 像素，区域 {{X:{} Y:{} W:{} H:{}}}，光标 ({:.0f}, {:.0f})，{}，{} 行：", img.Width(),
               img.Height(), frame.X, frame.Y, frame.W, frame.H, x, y, where, lines.size());
  for (const OCRLine& l : lines) {
    base::Debugf("  [{:.0f},{:.0f} {:.0f}x{:.0f}] {} 字", l.Rect.X, l.Rect.Y, l.Rect.W, l.Rect.H,
                 base::utf8::RuneCount(l.Text));
  }
}

std::pair<std::string, std::string> FrontmostApp() {
  if (!ensureLoaded()) return {};
  return withPool([]() -> std::pair<std::string, std::string> {
    id ws = send<id>(cls("NSWorkspace"), sel("sharedWorkspace"));
    id app = ws ? send<id>(ws, sel("frontmostApplication")) : nullptr;
    if (!app) return {};
    return {nsString(send<id>(app, sel("localizedName"))), nsString(send<id>(app, sel("bundleIdentifier")))};
  });
}

Permissions CheckPermissions() {
  Permissions p;
  if (!ensureLoaded()) return p;
  p.Accessibility = api().AXIsProcessTrustedWithOptions(nullptr);
  p.ScreenRecording = api().CGPreflightScreenCaptureAccess();
  return p;
}

bool RequestAccessibility() {
  if (!ensureLoaded()) return false;
  const Api& a = api();
  const void* keys[] = {a.kAXTrustedCheckOptionPrompt};
  const void* values[] = {a.kCFBooleanTrue};
  CFTypeRef opts = a.CFDictionaryCreate(nullptr, keys, values, 1, a.kCFTypeDictionaryKeyCallBacks,
                                        a.kCFTypeDictionaryValueCallBacks);
  const bool trusted = a.AXIsProcessTrustedWithOptions(opts);
  release(opts);
  return trusted;
}

bool RequestScreenRecording() {
  if (!ensureLoaded()) return false;
  return api().CGRequestScreenCaptureAccess();
}

std::string privacyPaneURL(std::string_view anchor) {
  return "x-apple.systempreferences:com.apple.preference.security?" + std::string(anchor);
}

void openPrivacyPane(std::string_view anchor) {
#if defined(__APPLE__)
  const std::string program = "/usr/bin/open";
#else
  // Elsewhere `open` is another program altogether (openvt on Debian): only the
  // stand-in of builds with stand-ins is started.
  const std::string program = base::StandinProgram("open");
#endif
  if (program.empty()) return;
  std::string url = privacyPaneURL(anchor);
  char* argv[] = {const_cast<char*>("open"), url.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return;
  // Not waited for by the caller; reaped in the background.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

void OpenAccessibilitySettings() { openPrivacyPane("Privacy_Accessibility"); }
void OpenScreenRecordingSettings() { openPrivacyPane("Privacy_ScreenCapture"); }

}  // namespace zindrel::platform
