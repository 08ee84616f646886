// Page captures and printing of a window's web view: the PNG snapshot of the visible
// page, the page printed into PDF bytes through a print operation run as a sheet into a
// temporary "ruvi-*.pdf" file, and the system print panel. Main thread only; WebKit's
// snapshot and AppKit's print completion (through the application delegate) arrive
// there too.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>

#include <fmt/format.h>

#include "base/files/folder.hpp"
#include "base/files/journal.hpp"
#include "base/files/replace.hpp"
#include "base/files/root.hpp"
#include "base/text.hpp"
#include "ruvi/internal/darwin/app.hpp"
#include "ruvi/internal/darwin/window.hpp"
#include "ruvi/internal/platform/errors.hpp"

namespace ruvi::darwin {

using ID = objc::ID;

namespace {

constexpr const char* kPrintSelector = "printOperationWithPrintInfo:";
constexpr double kPointsPerInch = 72;

// One of AppKit's exported string constants.
ID appKitConstant(const char* name) { return ID::Of(*static_cast<void* const*>(mustDlsym(libAppKit(), name))); }

// A new empty "ruvi-<16 hex digits>.pdf" file in the temporary folder, made
// exclusively and noted in the journal of temporaries: a kill before it is read back
// leaves it in a folder no clearing by name may take from, so the next start clears
// it by the note. The print operation writes by path, long after the file was made,
// when the temporary folder's name may lead elsewhere (a folder swapped for a link):
// it is given the path of the descriptor the file was made with instead
// ("/dev/fd/<n>", the descriptor itself), and the page is read back through a
// descriptor of the same file, so only this file is ever written or read.
struct pdfFile {
  std::shared_ptr<const base::Folder> folder;
  std::string name;
  base::FileID id;
  std::shared_ptr<base::TempNote> note;
  std::shared_ptr<base::FileHandle> writer, reader;  // the file made, open for each
  std::string path() const { return "/dev/fd/" + std::to_string(writer->get()); }
};

base::Result<pdfFile> newPDFFile() {
  const auto cannot = [](const base::FileError& e) {
    return base::Fail(base::Errorf("ruvi: cannot create a PDF file: {}", e.message));
  };
  const char* dir = std::getenv("TMPDIR");
  auto top = base::OpenTop(dir && *dir ? dir : "/tmp");
  if (!top) return cannot(top.error());
  auto folder = (*top)->Use();
  if (!folder) return cannot(folder.error());
  auto made = (*folder)->CreateTempBeside("ruvi.pdf", {.tempName = [](const std::string& target) {
                                                          unsigned char r[8]{};
                                                          (void)::getentropy(r, sizeof r);
                                                          return base::FolderOf(target) + "/ruvi-" +
                                                                 base::HexLower(std::span(r, sizeof r)) + ".pdf";
                                                        },
                                                        .note = true});
  if (!made) return cannot(made.error());
  pdfFile file{*folder, base::NameOf(made->path), made->id, std::make_shared<base::TempNote>(std::move(made->note)),
               std::make_shared<base::FileHandle>(std::move(made->file)), nullptr};
  struct stat st {};
  auto reader = file.folder->OpenFile(file.name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0, &st);
  if (!reader || base::IDOf(st) != file.id) {
    (void)file.folder->RemoveIfSame(file.name, file.id);
    file.note->Drop();
    return cannot(reader ? base::FileError{ESTALE, "the file made was replaced at once"} : reader.error());
  }
  file.reader = std::make_shared<base::FileHandle>(std::move(*reader));
  return file;
}

// The most bytes of a printed page read back: the whole page, over as many sheets as
// it takes, with its images embedded at their own size, so a long page of pictures
// runs to hundreds of megabytes.
constexpr std::size_t kMaxPDFFile = std::size_t{1} << 30;

// The whole page the printer wrote into the file made, through its descriptor.
base::FileResult<platform::Bytes> readPage(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(base::FileError{errno, std::strerror(errno)});
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > kMaxPDFFile)
    return std::unexpected(base::FileError{EFBIG, fmt::format("{} bytes, more than {}", size, kMaxPDFFile)});
  platform::Bytes page;
  try {
    page.resize(size);
  } catch (const std::bad_alloc&) {
    return std::unexpected(base::FileError{ENOMEM, fmt::format("no memory for {} bytes", size)});
  }
  for (std::size_t got = 0; got < page.size();) {
    const ssize_t n = ::pread(fd, page.data() + got, page.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(base::FileError{n < 0 ? errno : EIO, n < 0 ? std::strerror(errno) : "it shrank"});
    got += static_cast<std::size_t>(n);
  }
  return page;
}

// The whole page, then the file removed by name in the folder it was made in while
// the name is still that file (a failed removal is ignored), with its note.
base::Result<platform::Bytes> takeFile(const pdfFile& file) {
  auto page = readPage(file.reader->get());
  (void)file.folder->RemoveIfSame(file.name, file.id);
  file.note->Drop();
  if (!page) return base::Fail(base::Errorf("ruvi: cannot read the PDF file: {}", page.error().message));
  return std::move(*page);
}

}  // namespace

std::optional<platform::Bytes> pngFromImage(ID image) {
  const ID rep = send(class_("NSBitmapImageRep"), "imageRepWithData:", send(image, "TIFFRepresentation"));
  if (!rep) return std::nullopt;
  return goBytes(send(rep, "representationUsingType:properties:", 4, send(class_("NSMutableDictionary"), "dictionary")));
}

void window::CapturePage(std::function<void(platform::Bytes, std::optional<base::Error>)> done) {
  if (!web) {  // closed, or native content
    if (done) done({}, platform::ErrUnsupported);
    return;
  }
  withPool([&] {
    const objc::Block completion = newBlock<void(ID, ID)>([done = std::move(done)](ID image, ID error) {
      if (!done) return;
      if (auto err = nsError(error); !err) {
        done({}, err.error());
        return;
      }
      // A snapshot with neither image nor error (a page not painted yet) is no picture:
      // answering empty bytes without an error would store an empty image as a success.
      auto png = image ? withPool([&] { return pngFromImage(image); }) : std::nullopt;
      if (!png || png->empty()) {
        done({}, errNoPageImage);
        return;
      }
      done(std::move(*png), std::nullopt);
    });
    send(web, "takeSnapshotWithConfiguration:completionHandler:", ID{}, objc::ID(completion));
    blockRelease(completion);
  });
}

void window::PrintToPDF(const platform::PDFOptions& o,
                        std::function<void(platform::Bytes, std::optional<base::Error>)> done) {
  if (!web) {  // closed, or native content
    if (done) done({}, platform::ErrUnsupported);
    return;
  }
  if (!respondsTo(web, kPrintSelector)) {
    if (done) done({}, base::Error("ruvi: printing to PDF needs macOS 11 or later"));
    return;
  }
  auto path = newPDFFile();
  if (!path) {
    if (done) done({}, path.error());
    return;
  }
  withPool([&] {
    const ID info = autorelease(send(send(class_("NSPrintInfo"), "sharedPrintInfo"), "copy"));
    send(info, "setJobDisposition:", appKitConstant("NSPrintSaveJob"));
    send(send(info, "dictionary"), "setObject:forKey:", fileURL(path->path()),
         appKitConstant("NSPrintJobSavingURL"));
    const double w = o.PageWidth * kPointsPerInch, h = o.PageHeight * kPointsPerInch;
    msgSendWithSize(info, sel("setPaperSize:"), o.Landscape ? NSSize{h, w} : NSSize{w, h});
    send(info, "setOrientation:", o.Landscape ? 1 : 0);
    msgSendWithFloat(info, sel("setTopMargin:"), o.MarginTop * kPointsPerInch);
    msgSendWithFloat(info, sel("setRightMargin:"), o.MarginRight * kPointsPerInch);
    msgSendWithFloat(info, sel("setBottomMargin:"), o.MarginBottom * kPointsPerInch);
    msgSendWithFloat(info, sel("setLeftMargin:"), o.MarginLeft * kPointsPerInch);
    send(info, "setHorizontalPagination:", 1);  // fit the width to the page
    send(info, "setVerticalPagination:", 0);    // automatic page breaks
    send(info, "setHorizontallyCentered:", false);
    send(info, "setVerticallyCentered:", false);

    const ID prefs = retain(send(send(web, "configuration"), "preferences"));
    std::optional<bool> backgrounds;  // the web view's own setting, when changed here
    if (respondsTo(prefs, "setShouldPrintBackgrounds:")) {
      backgrounds = sendBool(prefs, "shouldPrintBackgrounds");
      send(prefs, "setShouldPrintBackgrounds:", o.Background);
    }
    const ID op = retain(send(web, kPrintSelector, info));
    send(op, "setShowsPrintPanel:", false);
    send(op, "setShowsProgressPanel:", false);
    msgSendWithRect(send(op, "view"), sel("setFrame:"), msgSendRect(web, sel("bounds")));

    auto cb = std::make_shared<std::function<void(platform::Bytes, std::optional<base::Error>)>>(std::move(done));
    auto finish = [op, prefs, backgrounds, file = *path, cb](bool success) {
      withPool([&] {
        release(op);
        if (backgrounds) send(prefs, "setShouldPrintBackgrounds:", *backgrounds);
        release(prefs);
      });
      auto bytes = takeFile(file);
      if (!*cb) return;  // the window was destroyed meanwhile and has answered
      const auto call = std::exchange(*cb, nullptr);
      if (!bytes) return call({}, bytes.error());
      if (success && !bytes->empty()) return call(std::move(*bytes), std::nullopt);
      call(std::move(*bytes), base::Error("ruvi: printing to PDF failed"));
    };
    const std::uintptr_t key = addPrintJob(printJob{std::move(finish), this, cb});
    send(op, "runOperationModalForWindow:delegate:didRunSelector:contextInfo:", win, b->delegate,
         sel("ruviPrintOperationDidRun:success:contextInfo:"), reinterpret_cast<void*>(key));
  });
}

void window::Print() {
  if (!web || !respondsTo(web, kPrintSelector)) return;
  withPool([&] {
    // The operation keeps itself until its sheet has ended.
    const ID op = send(web, kPrintSelector, send(class_("NSPrintInfo"), "sharedPrintInfo"));
    msgSendWithRect(send(op, "view"), sel("setFrame:"), msgSendRect(web, sel("bounds")));
    send(op, "runOperationModalForWindow:delegate:didRunSelector:contextInfo:", win, ID{}, objc::SEL{}, nullptr);
  });
}

void abandonPrintJobs(const window* w) {
  for (auto& [key, job] : printJobs()) {
    if (job.w != w || !job.cb || !*job.cb) continue;
    const auto call = std::exchange(*job.cb, nullptr);
    call({}, base::Error("ruvi: window has been destroyed"));
  }
}

}  // namespace ruvi::darwin
