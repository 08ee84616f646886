// The shell service (opening URLs, paths and applications with their applications,
// revealing a file, the Trash, the alert sound, file icons as PNG) and file replacement.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/text.hpp"
#include "ruvi/internal/darwin/app.hpp"
#include "ruvi/internal/darwin/cf.hpp"

namespace ruvi::darwin {
namespace {

objc::ID workspace() { return send(class_("NSWorkspace"), "sharedWorkspace"); }
objc::ID fileManager() { return send(class_("NSFileManager"), "defaultManager"); }

// Every symbolic link of the path resolved; the system's error names the path that is
// missing (a dangling link's target, not the link).
base::Result<std::string> resolved(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path real = fs::canonical(path, ec);  // files: resolved to name the file; opens nothing
  if (!ec) return real.string();
  std::error_code ignored;
  fs::path named = path;
  for (int hops = 0; hops < 40 && fs::is_symlink(named, ignored); ++hops) {
    const fs::path to = fs::read_symlink(named, ignored);
    if (to.empty()) break;
    named = to.is_absolute() ? to : named.parent_path() / to;
  }
  fs::path whole = fs::weakly_canonical(named, ignored);  // files: resolved to name the file; opens nothing
  if (!whole.empty()) named = whole;
  return base::Fail(base::Errorf("lstat {}: {}", named.string(), ec.message()));
}

}  // namespace

std::optional<platform::Bytes> pngOfImage(objc::ID image, int size) {
  const objc::ID rep = autorelease(msgSendInitBitmap(
      send(class_("NSBitmapImageRep"), "alloc"),
      sel("initWithBitmapDataPlanes:pixelsWide:pixelsHigh:bitsPerSample:samplesPerPixel:hasAlpha:isPlanar:"
          "colorSpaceName:bytesPerRow:bitsPerPixel:"),
      nullptr, size, size, 8, 4, 1, 0, nsString("NSCalibratedRGBColorSpace"), 0, 0));
  if (!rep) return std::nullopt;
  const objc::ID srgb =
      send(rep, "bitmapImageRepByRetaggingWithColorSpace:", send(class_("NSColorSpace"), "sRGBColorSpace"));
  const objc::ID gc = srgb ? send(class_("NSGraphicsContext"), "graphicsContextWithBitmapImageRep:", srgb) : objc::ID{};
  if (!gc) return std::nullopt;
  const objc::ID contexts = class_("NSGraphicsContext");
  send(contexts, "saveGraphicsState");
  send(contexts, "setCurrentContext:", gc);
  send(gc, "setImageInterpolation:", 3);  // high
  const double side = size;
  msgSendDrawInRect(image, sel("drawInRect:fromRect:operation:fraction:"), NSRect{{0, 0}, {side, side}}, NSRect{},
                    2, 1.0);  // the whole image, source over
  send(contexts, "restoreGraphicsState");
  return goBytes(send(srgb, "representationUsingType:properties:", 4, send(class_("NSMutableDictionary"), "dictionary")));
}

namespace {

class Shell final : public platform::Shell {
 public:
  void Beep() override { NSBeep(); }

  base::Result<platform::Bytes> FileIcon(const std::string& path, int size) override {
    auto real = resolved(path);
    if (!real) return base::Fail(real.error());
    auto png = withPool([&]() -> std::optional<platform::Bytes> {
      const objc::ID icon = send(workspace(), "iconForFile:", nsString(*real));
      if (!icon) return std::nullopt;
      return pngOfImage(icon, size);
    });
    if (!png || png->empty()) return base::Fail(base::Errorf("ruvi: no icon for {}", base::Quote(*real)));
    return std::move(*png);
  }

  // An application bundle opens as any path does.
  base::Status OpenApplication(const std::string& path) override { return OpenPath(path); }

  base::Status OpenExternal(const std::string& url) override {
    return withPool([&]() -> base::Status {
      const objc::ID u = nsURL(url);
      if (!u) return base::Fail(base::Errorf("ruvi: invalid URL {}", base::Quote(url)));
      if (!sendBool(workspace(), "openURL:", u)) {
        return base::Fail(base::Errorf("ruvi: no application can open {}", base::Quote(url)));
      }
      return {};
    });
  }

  base::Status OpenPath(const std::string& path) override {
    return withPool([&]() -> base::Status {
      if (!sendBool(workspace(), "openURL:", fileURL(path))) {
        return base::Fail(base::Errorf("ruvi: cannot open {}", base::Quote(path)));
      }
      return {};
    });
  }

  void ShowItemInFolder(const std::string& path) override {
    withPool([&] { send(workspace(), "activateFileViewerSelectingURLs:", nsArray({fileURL(path)})); });
  }

  base::Status TrashItem(const std::string& path) override {
    return withPool([&]() -> base::Status {
      objc::ID err;
      if (sendBool(fileManager(), "trashItemAtURL:resultingItemURL:error:", fileURL(path), nullptr, &err)) return {};  // files: the item the caller asked to move to the trash, by its own name
      if (err) return nsError(err);
      return base::Fail("ruvi: cannot move to trash");
    });
  }
};

}  // namespace

platform::Shell& Backend::Shell() {
  static auto* shell = new darwin::Shell;
  return *shell;
}

base::Status Backend::ReplaceFile(const std::string& target, const std::string& replacement) {
  struct stat st;
  if (::lstat(target.c_str(), &st) != 0 && errno == ENOENT) {
    if (std::rename(replacement.c_str(), target.c_str()) != 0) {  // files: the caller's paths
      return base::Fail(base::Errorf("rename {} {}: {}", replacement, target, std::strerror(errno)));
    }
    return {};
  }
  load();  // callable before the backend starts, from any thread
  return withPool([&]() -> base::Status {
    objc::ID err;
    if (sendBool(fileManager(), "replaceItemAtURL:withItemAtURL:backupItemName:options:resultingItemURL:error:",  // files: the caller's paths
                 fileURL(target), fileURL(replacement), objc::ID{}, 0, nullptr, &err)) {
      return {};
    }
    const std::string cause = err ? goString(send(err, "localizedDescription")) : "cannot replace the file";
    return base::Fail(base::Errorf("replace {} {}: {}", replacement, target, cause));
  });
}

}  // namespace ruvi::darwin
