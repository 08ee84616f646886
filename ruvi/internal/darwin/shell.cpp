// The shell service (opening URLs and paths with their applications, revealing a file,
// the Trash, the alert sound) and file replacement.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/text.hpp"
#include "ruvi/internal/darwin/app.hpp"
#include "ruvi/internal/darwin/cf.hpp"

namespace ruvi::darwin {
namespace {

objc::ID workspace() { return send(class_("NSWorkspace"), "sharedWorkspace"); }
objc::ID fileManager() { return send(class_("NSFileManager"), "defaultManager"); }

class Shell final : public platform::Shell {
 public:
  void Beep() override { NSBeep(); }
  // File icons and opening applications come with their own services.
  base::Result<platform::Bytes> FileIcon(const std::string&, int) override { return base::Fail(platform::ErrUnsupported); }
  base::Status OpenApplication(const std::string&) override { return base::Fail(platform::ErrUnsupported); }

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
      if (sendBool(fileManager(), "trashItemAtURL:resultingItemURL:error:", fileURL(path), nullptr, &err)) return {};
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
    if (std::rename(replacement.c_str(), target.c_str()) != 0) {
      return base::Fail(base::Errorf("rename {} {}: {}", replacement, target, std::strerror(errno)));
    }
    return {};
  }
  load();  // callable before the backend starts, from any thread
  return withPool([&]() -> base::Status {
    objc::ID err;
    if (sendBool(fileManager(), "replaceItemAtURL:withItemAtURL:backupItemName:options:resultingItemURL:error:",
                 fileURL(target), fileURL(replacement), objc::ID{}, 0, nullptr, &err)) {
      return {};
    }
    const std::string cause = err ? goString(send(err, "localizedDescription")) : "cannot replace the file";
    return base::Fail(base::Errorf("replace {} {}: {}", replacement, target, cause));
  });
}

}  // namespace ruvi::darwin
