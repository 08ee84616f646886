#include "internal/platform/capture.hpp"

#include <array>

#include "base/utf8.hpp"
#include "internal/core/lang.hpp"
#include "internal/core/unichar.hpp"
#include "internal/platform/axtext.hpp"
#include "internal/platform/ocr.hpp"
#include "internal/platform/screen.hpp"
#include "internal/platform/wordpick.hpp"

namespace zindrel::platform {

namespace {

// Terminals and an editor that draw their own text.
constexpr std::array<std::string_view, 6> kOCROnlyApps = {
    "com.mitchellh.ghostty", "net.kovidgoyal.kitty", "org.alacritty",
    "com.github.wez.wezterm", "dev.warp.Warp-Stable", "dev.zed.Zed",
};

// A capture before its finishing step: the record with the application name stamped,
// and recognition's own refine operation.
struct Raw {
  core::Capture Capture;
  RefineFn Refine;
};

base::Result<Raw> capture(double x, double y, bool ocr, bool wide, std::string& appName) {
  auto [name, bundle] = FrontmostApp();
  appName = name;
  std::optional<base::Error> axErr;
  if (!ocrOnlyApp(bundle)) {
    base::Result<core::Capture> ax = CaptureAX(x, y);
    if (ax && hasLetter(ax->Token)) {
      ax->AppName = name;
      return Raw{std::move(*ax), nullptr};
    }
    axErr = ax ? base::Error(errNoWord) : ax.error();
  }
  if (!ocr) {
    if (axErr) return base::Fail(*axErr);
    return base::Fail("这个应用需要截图识别，但截图识别已关闭");
  }
  base::Result<OCRCapture> rec = captureOCR(x, y, wide);
  if (!rec) {
    if (axErr) return base::Fail(base::Wrapf(rec.error(), "AX：{}；OCR：{}", axErr->Message(), rec.error().Message()));
    return base::Fail(rec.error());
  }
  rec->Capture.AppName = name;
  return Raw{std::move(rec->Capture), std::move(rec->Refine)};
}

// The application name and the word's language, detected from the word with its
// sentence and line.
void finish(core::Capture& c, const std::string& appName) {
  c.AppName = appName;
  c.Lang = core::DetectLang(c.Token, c.Sentence + "\n" + c.Line);
}

}  // namespace

bool ocrOnlyApp(std::string_view bundleID) {
  for (std::string_view b : kOCROnlyApps)
    if (b == bundleID) return true;
  return false;
}

bool hasLetter(std::string_view text) {
  for (char32_t r : base::utf8::Decode(text))
    if (core::uni::IsLetter(r)) return true;
  return false;
}

CaptureRefine finishRefine(RefineFn inner, std::string appName) {
  return [inner = std::move(inner), appName = std::move(appName)]() -> Refined {
    base::Result<core::Capture> r = inner();
    Refined got;
    if (r) {
      got.Capture = std::move(*r);
    } else {
      got.Error = r.error();
    }
    // Also after a failure: the controller shows the record it gets.
    finish(got.Capture, appName);
    return got;
  };
}

base::Result<Captured> Capture(double x, double y, bool ocr, bool wide) {
  std::string appName;
  base::Result<Raw> raw = capture(x, y, ocr, wide, appName);
  if (!raw) return base::Fail(raw.error());
  // The name stamped on the first record is the one every later record gets.
  appName = raw->Capture.AppName;
  Captured out;
  out.Capture = std::move(raw->Capture);
  finish(out.Capture, appName);
  if (raw->Refine) out.Refine = finishRefine(std::move(raw->Refine), appName);
  return out;
}

}  // namespace zindrel::platform
