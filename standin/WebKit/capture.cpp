// WebKit stand-in: a web view's snapshot, the engine's picture of its visible region
// (PNG bytes from the web host) as an NSImage, delivered on the main run loop; and its
// print operation, which prints the page through the engine (its PDF bytes come back
// from the host) on the info's paper, orientation and margins, with backgrounds as the
// web view's preferences say, and saves them into the file the print info names (a job
// that saves nothing drops them). A test may play the next snapshot's answer instead
// (zrwk_play_snapshot): neither image nor error, as the system answers for a page that
// has not painted yet.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "base/block.hpp"
#include "base/files/open.hpp"
#include "standin/AppKit/printing.hpp"
#include "standin/WebKit/WebKit.h"
#include "standin/WebKit/internal.hpp"

namespace wk {
namespace {

std::atomic<int> g_play{0};  // 1: the next snapshot answers neither image nor error


void TakeSnapshot(id self, SEL, id /*configuration: nil, the visible bounds*/, void* completion) {
  void* block = _Block_copy(completion);
  if (g_play.exchange(0) == 1) {
    CallLater({{"op", "get"}, {"view", int(objc::Send<std::uint64_t>(self, "_zrPaintImage"))}},
              [block](wkwire::Message&) {
                base::CallBlock<void, id, id>(block, nullptr, nullptr);
                _Block_release(block);
              });
    return;
  }
  CallLater({{"op", "snapshot.png"}, {"view", int(objc::Send<std::uint64_t>(self, "_zrPaintImage"))}},
            [block](wkwire::Message& m) {
              void* pool = objc_autoreleasePoolPush();
              id image = nullptr, error = nullptr;
              if (m.head.contains("error")) {
                error = Error("WKErrorDomain", 1, m.head.value("error", std::string("snapshot failed")));
              } else {
                id data = objc::Send(Cls("NSData"), "dataWithBytes:length:", m.data.data(), m.data.size());
                image = objc::Send(objc::Send(Cls("NSImage"), "alloc"), "initWithData:", data);
                if (image) objc_autorelease(image);
                else error = Error("WKErrorDomain", 1, "the snapshot is no image");
              }
              base::CallBlock<void, id, id>(block, image, error);
              _Block_release(block);
              objc_autoreleasePoolPop(pool);
            });
}

constexpr const char* kBackgrounds = "shouldPrintBackgrounds";

signed char PrintsBackgrounds(id prefs, SEL) {
  return objc::Send<signed char>(objc::Send(prefs, "valueForKey:", Str(kBackgrounds)), "boolValue");
}
void SetPrintsBackgrounds(id prefs, SEL, signed char on) {
  objc::Send<void>(prefs, "setValue:forKey:", objc::Send(Cls("NSNumber"), "numberWithBool:", on), Str(kBackgrounds));
}

// Why a page could not be saved, on the standard error as the system logs it.
bool Refused(const std::string& path, const char* why) {
  std::fprintf(stderr, "WebKit: the printed page is not saved to %s: %s\n", path.c_str(), why);
  return false;
}

// The page saved into the file at path, as the system's save job writes it, but never
// where a link leads: the folder is reached from the root without following a link on
// the way (a folder swapped for a link since the path was chosen is refused), the file
// is opened without following one at its name and written only when it is a regular
// file of one name (a second name of another file is refused, that file unchanged).
// "/dev/fd/<n>" is the process's descriptor n itself, as the system's descriptor
// folder gives it: the file held open, whatever names lead to it by now.
bool SavePage(const std::string& path, std::string_view page) {
  base::FileHandle own;
  int fd = -1;
  constexpr std::string_view kDescriptors = "/dev/fd/";
  if (std::string_view(path).starts_with(kDescriptors)) {
    const std::string_view digits = std::string_view(path).substr(kDescriptors.size());
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
    if (ec != std::errc() || end != digits.data() + digits.size() || fd < 0) return Refused(path, "no descriptor");
    const int mode = ::fcntl(fd, F_GETFL);
    if (mode < 0 || (mode & O_ACCMODE) == O_RDONLY) return Refused(path, "no descriptor open for writing");
  } else {
    const std::size_t slash = path.rfind('/');
    if (!path.starts_with('/') || slash + 1 == path.size()) return Refused(path, "no file's path");
    const std::string dir = slash == 0 ? std::string("/") : path.substr(0, slash), name = path.substr(slash + 1);
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    base::FileHandle folder(static_cast<int>(
        ::syscall(SYS_openat2, AT_FDCWD, dir.c_str(), &how, sizeof how)));  // files: no link on the way followed
    if (folder.get() < 0) return Refused(path, errno == ELOOP ? "a link on the way" : std::strerror(errno));
    constexpr int kFlags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    own = base::FileHandle(::openat(folder.get(), name.c_str(), kFlags, 0666));  // files: by name in the folder held
    if (own.get() < 0) return Refused(path, errno == ELOOP ? "a link at its name" : std::strerror(errno));
    fd = own.get();
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Refused(path, std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return Refused(path, "not a regular file");
  if (st.st_nlink > 1) return Refused(path, "a second name of another file");
  if (::ftruncate(fd, 0) != 0) return Refused(path, std::strerror(errno));
  for (std::size_t done = 0; done < page.size();) {
    const ssize_t n = ::pwrite(fd, page.data() + done, page.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Refused(path, n < 0 ? std::strerror(errno) : "nothing written");
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void PrintPage(id op, const appkit::PrintSettings& s, std::function<void(bool)> done) {
  id web = objc::Send(op, "view");
  const bool backgrounds =
      PrintsBackgrounds(objc::Send(objc::Send(web, "configuration"), "preferences"), nullptr) != 0;
  // A job that saves nothing prints all the same and drops the page: nothing is made.
  std::string path = s.disposition == "NSPrintSaveJob" ? s.savingPath : std::string();
  CallLater({{"op", "print"},
             {"view", int(objc::Send<std::uint64_t>(web, "_zrPaintImage"))},
             {"width", s.paperWidth},
             {"height", s.paperHeight},
             {"orientation", s.orientation},
             {"top", s.top},
             {"right", s.right},
             {"bottom", s.bottom},
             {"left", s.left},
             {"backgrounds", backgrounds}},
            [done = std::move(done), path = std::move(path)](wkwire::Message& m) {
              if (m.head.contains("error") || !m.head.value("ok", false)) return done(false);
              done(path.empty() || SavePage(path, m.data));
            });
}

id PrintOperation(id self, SEL, id info) { return appkit::NewPrintOperation(info, self, PrintPage); }

}  // namespace

void AddPageMethods(Class web) {
  class_addMethod(web, objc::Sel("takeSnapshotWithConfiguration:completionHandler:"),
                  reinterpret_cast<IMP>(TakeSnapshot), "");
  class_addMethod(web, objc::Sel("printOperationWithPrintInfo:"), reinterpret_cast<IMP>(PrintOperation), "");
  Class prefs = objc_getClass("WKPreferences");
  class_addMethod(prefs, objc::Sel(kBackgrounds), reinterpret_cast<IMP>(PrintsBackgrounds), "");
  class_addMethod(prefs, objc::Sel("setShouldPrintBackgrounds:"), reinterpret_cast<IMP>(SetPrintsBackgrounds), "");
}

}  // namespace wk

extern "C" void zrwk_play_snapshot(int answer) { wk::g_play = answer; }
