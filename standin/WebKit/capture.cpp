// WebKit stand-in: a web view's snapshot, the engine's picture of its visible region
// (PNG bytes from the web host) as an NSImage, delivered on the main run loop; and its
// print operation, which prints the page through the engine into the file the print
// info names (a job that saves nothing prints into a folder of its own, then removed), on
// the info's paper, orientation and margins, with backgrounds as the web view's
// preferences say. A test may play the next snapshot's answer instead
// (zrwk_play_snapshot): neither image nor error, as the system answers for a page that
// has not painted yet.
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/block.hpp"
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

void PrintPage(id op, const appkit::PrintSettings& s, std::function<void(bool)> done) {
  id web = objc::Send(op, "view");
  const bool backgrounds =
      PrintsBackgrounds(objc::Send(objc::Send(web, "configuration"), "preferences"), nullptr) != 0;
  std::string path = s.disposition == "NSPrintSaveJob" ? s.savingPath : std::string(), own;
  if (path.empty()) {
    // Into a folder of its own, made new under a random name and open to this user
    // only: the engine writes the page by name, and in the temporary folder itself
    // anyone could put a link or a second name of another file at that name first.
    const char* tmp = std::getenv("TMPDIR");
    own = std::string(tmp && *tmp ? tmp : "/tmp") + "/zrwk-print-XXXXXX";
    if (!mkdtemp(own.data())) return done(false);  // files: a new folder of its own, 0700
    path = own + "/page.pdf";
  }
  CallLater({{"op", "print"},
             {"view", int(objc::Send<std::uint64_t>(web, "_zrPaintImage"))},
             {"path", path},
             {"width", s.paperWidth},
             {"height", s.paperHeight},
             {"orientation", s.orientation},
             {"top", s.top},
             {"right", s.right},
             {"bottom", s.bottom},
             {"left", s.left},
             {"backgrounds", backgrounds}},
            [done = std::move(done), own, path](wkwire::Message& m) {
              if (!own.empty()) {
                ::unlink(path.c_str());  // files: the page printed, in its own folder
                ::rmdir(own.c_str());    // files: its own folder
              }
              done(!m.head.contains("error") && m.head.value("ok", false));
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
