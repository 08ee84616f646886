// Page captures of a window's web view in the real engine (the WebKit stand-in's web
// host, a few seconds to start, so each case groups its checks).
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/outsidetest.hpp"
#include "ruvi/internal/darwin/app.hpp"
#include "ruvi/internal/darwin/engine_test.hpp"
#include "ruvi/internal/darwin/window.hpp"
#include "ruvi/testing/platformtest/handlers.hpp"
#include "standin/desktop/panels.h"

namespace ruvi::darwin::backendtest {
namespace {

using ID = objc::ID;

// Decoded PNG pixels, RGBA rows top to bottom; empty when the bytes are no PNG.
struct PagePixels {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  const std::uint8_t* at(int x, int y) const { return &rgba[(static_cast<std::size_t>(y) * width + x) * 4]; }
};

PagePixels decodePagePNG(const platform::Bytes& png) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  PagePixels out;
  if (!png_image_begin_read_from_memory(&img, png.data(), png.size())) return out;
  img.format = PNG_FORMAT_RGBA;
  out.rgba.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, out.rgba.data(), 0, nullptr)) return {};
  out.width = static_cast<int>(img.width);
  out.height = static_cast<int>(img.height);
  return out;
}

// A command's standard output.
std::string pageCommandOutput(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// The "ruvi-*.pdf" files in a folder.
std::vector<std::string> leftPDFs(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n.starts_with("ruvi-") && n.ends_with(".pdf")) out.push_back(n);
  }
  return out;
}

class PageCapture : public EngineWindows {
 protected:
  std::shared_ptr<window> open(const std::string& html) {
    auto h = std::make_shared<platformtest::WindowRecorder>();
    platform::WindowOptions o;
    o.Width = 400;
    o.Height = 300;
    auto r = b_->NewWindow(o, h);
    EXPECT_TRUE(r.has_value());
    auto w = asWindow(*r);
    made_.push_back(w);
    w->Show();
    w->LoadHTML(html, "");
    EXPECT_TRUE(stepUntil([&] { return h->Called("LoadFinished") || h->Called("LoadFailed"); }));
    EXPECT_TRUE(h->Called("LoadFinished"));
    return w;
  }
  struct Shot {
    platform::Bytes png;
    std::string err;
    int calls = 0;
  };
  Shot capture(window& w) {
    Shot s;
    w.CapturePage([&](platform::Bytes png, std::optional<base::Error> err) {
      ++s.calls;
      s.png = std::move(png);
      if (err) s.err = err->Message();
    });
    stepUntil([&] { return s.calls > 0; });
    return s;
  }

  struct Export {
    platform::Bytes pdf;
    std::string err;
    int calls = 0;
  };
  // Starts an export whose answer lands in e.
  static void exportTo(window& w, const platform::PDFOptions& o, Export& e) {
    w.PrintToPDF(o, [&e](platform::Bytes pdf, std::optional<base::Error> err) {
      ++e.calls;
      e.pdf = std::move(pdf);
      if (err) e.err = err->Message();
    });
  }
  // The PDF written to a file in the test's folder; its path.
  std::string pdfFile(const platform::Bytes& pdf, const std::string& name) {
    const std::string path = (std::filesystem::path(::testing::TempDir()) / name).string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(pdf.data()),
                                                static_cast<std::streamsize>(pdf.size()));
    return path;
  }
};

// The exports write their temporary files into a folder of the test's own, so that what
// is left there is theirs.
class PDFExport : public PageCapture {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::path(::testing::TempDir()) / ("ruvi-pdf-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    ::setenv("TMPDIR", dir_.c_str(), 1);
    PageCapture::SetUp();
  }
  void TearDown() override {
    PageCapture::TearDown();
    ::unsetenv("TMPDIR");
    std::filesystem::remove_all(dir_);
  }
  static bool printsBackgrounds(const window& w) {
    return sendBool(send(send(w.web, "configuration"), "preferences"), "shouldPrintBackgrounds");
  }
  // The program's temporary folder from now on: a folder of its own below the test's,
  // which the web host (started with the test's) never writes in.
  std::filesystem::path ownTemporaries() {
    const std::filesystem::path t = dir_ / "t";
    std::filesystem::create_directories(t);
    ::setenv("TMPDIR", t.c_str(), 1);
    return t;
  }
  // Runs a print operation of w's web view over a copy of the shared print info (a job
  // that saves nothing), or, with saving, a save job into that path; then, while the
  // host prints, whilePrinting; the operation's success flag.
  std::optional<bool> runPrint(window& w, const std::optional<std::string>& saving,
                               const std::function<void()>& whilePrinting = {}) {
    std::optional<bool> ok;
    withPool([&] {
      const ID info = autorelease(send(send(class_("NSPrintInfo"), "sharedPrintInfo"), "copy"));
      if (saving) {
        const auto constant = [](const char* name) {
          return ID::Of(*static_cast<void* const*>(mustDlsym(libAppKit(), name)));
        };
        send(info, "setJobDisposition:", constant("NSPrintSaveJob"));
        send(send(info, "dictionary"), "setObject:forKey:", fileURL(*saving), constant("NSPrintJobSavingURL"));
      }
      const ID op = send(w.web, "printOperationWithPrintInfo:", info);
      send(op, "setShowsPrintPanel:", false);
      send(op, "setShowsProgressPanel:", false);
      const std::uintptr_t key = addPrintJob(printJob{[&ok](bool success) { ok = success; }, &w, nullptr});
      send(op, "runOperationModalForWindow:delegate:didRunSelector:contextInfo:", w.win, b_->delegate,
           sel("ruviPrintOperationDidRun:success:contextInfo:"), reinterpret_cast<void*>(key));
    });
    if (whilePrinting) whilePrinting();
    stepUntil([&] { return ok.has_value(); });
    return ok;
  }
  std::filesystem::path dir_;
};

TEST_F(PageCapture, SnapshotIsThePNGOfTheVisiblePage) {
  auto w = open("<html><body style='margin:0;background:#fff'>"
                "<div style='width:100px;height:100px;background:#f00'></div></body></html>");
  // The engine may answer before the first paint: then the page gave no image.
  Shot s;
  ASSERT_TRUE(stepUntil([&] {
    s = capture(*w);
    return s.err.empty() || s.err != errNoPageImage.Message();
  }));
  ASSERT_EQ(s.err, "");
  ASSERT_EQ(s.calls, 1);
  const PagePixels px = decodePagePNG(s.png);
  ASSERT_GT(px.width, 0) << "PNG bytes";
  const NSRect bounds = msgSendRect(w->web, sel("bounds"));
  const double k = px.width / bounds.Size.Width;
  EXPECT_NEAR(px.height, bounds.Size.Height * k, 1) << "the visible page, " << px.width << " × " << px.height;
  struct Probe {
    int x, y;
    std::uint8_t r, g, b;
  };
  for (const Probe p : {Probe{50, 50, 255, 0, 0}, Probe{5, 95, 255, 0, 0}, Probe{300, 200, 255, 255, 255},
                        Probe{150, 50, 255, 255, 255}}) {
    const std::uint8_t* c = px.at(static_cast<int>(p.x * k), static_cast<int>(p.y * k));
    EXPECT_EQ((std::vector<int>{c[0], c[1], c[2], c[3]}), (std::vector<int>{p.r, p.g, p.b, 255})) << p.x << "," << p.y;
  }

  // A snapshot with neither image nor error, and one without a web view.
  mustDlsymAs<void (*)(int)>(libWebKit(), "zrwk_play_snapshot")(1);
  s = capture(*w);
  EXPECT_EQ(s.calls, 1);
  EXPECT_TRUE(s.png.empty());
  EXPECT_EQ(s.err, "ruvi: the page gave no image");
  w->Close();
  s = capture(*w);
  EXPECT_EQ(s.calls, 1) << "answered before the call returned";
  EXPECT_TRUE(s.png.empty());
  EXPECT_EQ(s.err, platform::ErrUnsupported.Message());
}

TEST_F(PDFExport, PaperOrientationMarginsAndBackgrounds) {
  auto w = open("<html><body style='background:#f00;margin:0'><p>alpha page</p></body></html>");
  const bool own = printsBackgrounds(*w);
  // A4 landscape, margins 0.4 inch: with and without the page's backgrounds.
  struct Case {
    bool background;
    std::vector<int> middle;  // page 1's middle pixel, RGB
  };
  for (const Case& c : {Case{true, {255, 0, 0}}, Case{false, {255, 255, 255}}}) {
    Export e;
    exportTo(*w,
             {.Landscape = true, .PageWidth = 8.27, .PageHeight = 11.69, .MarginTop = 0.4, .MarginRight = 0.4,
              .MarginBottom = 0.4, .MarginLeft = 0.4, .Background = c.background},
             e);
    ASSERT_TRUE(stepUntil([&] { return e.calls > 0; }));
    ASSERT_EQ(e.err, "") << "background " << c.background;
    ASSERT_GT(e.pdf.size(), 4u);
    EXPECT_EQ(std::string(e.pdf.begin(), e.pdf.begin() + 4), "%PDF");
    const std::string file = pdfFile(e.pdf, "export.pdf");
    EXPECT_NE(pageCommandOutput("pdfinfo " + file).find("842 x 595 pts"), std::string::npos)
        << pageCommandOutput("pdfinfo " + file);
    EXPECT_NE(pageCommandOutput("pdftotext " + file + " -").find("alpha page"), std::string::npos);
    const std::string png = (std::filesystem::path(::testing::TempDir()) / "export-page").string();
    pageCommandOutput("pdftoppm -f 1 -l 1 -r 72 -singlefile -png " + file + " " + png);
    std::ifstream in(png + ".png", std::ios::binary);
    const platform::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const PagePixels px = decodePagePNG(bytes);
    ASSERT_GT(px.width, px.height) << "a landscape page";
    // At 72 dpi a pixel is a point: the margins of 28.8 points stay white.
    const auto rgb = [&px](int x, int y) {
      const std::uint8_t* p = px.at(x, y);
      return std::vector<int>{p[0], p[1], p[2]};
    };
    const std::vector<int> white{255, 255, 255};
    EXPECT_EQ(rgb(px.width / 2, px.height / 2), c.middle) << "background " << c.background;
    EXPECT_EQ(rgb(34, px.height / 2), c.middle) << "inside the left margin";
    EXPECT_EQ(rgb(px.width / 2, 34), c.middle) << "inside the top margin";
    EXPECT_EQ(rgb(23, px.height / 2), white) << "the left margin";
    EXPECT_EQ(rgb(px.width / 2, 23), white) << "the top margin";
    EXPECT_EQ(printsBackgrounds(*w), own) << "the web view's own setting is put back";
    EXPECT_EQ(e.calls, 1);
  }
  EXPECT_TRUE(leftPDFs(dir_).empty());
  EXPECT_TRUE(printJobs().empty());
}

TEST_F(PDFExport, ConcurrentExportsClosedWindowsAndOldSystems) {
  auto a = open("<html><body><p>apple window</p></body></html>");
  auto b = open("<html><body><p>berry window</p></body></html>");
  auto c = open("<html><body><p>closed window</p></body></html>");
  Export ea, eb, ec;
  const platform::PDFOptions letter{.PageWidth = 8.5, .PageHeight = 11};
  exportTo(*a, letter, ea);
  exportTo(*b, letter, eb);
  exportTo(*c, letter, ec);
  ASSERT_EQ(printJobs().size(), 3u);
  EXPECT_EQ(printJobs().begin()->second.w, a.get());
  EXPECT_EQ(std::next(printJobs().begin())->second.w, b.get()) << "a key of its own";
  c->Close();
  EXPECT_EQ(ec.calls, 1) << "answered at the tear-down";
  EXPECT_EQ(ec.err, "ruvi: window has been destroyed");
  ASSERT_TRUE(stepUntil([&] { return printJobs().empty() && ea.calls > 0 && eb.calls > 0; }));
  EXPECT_EQ(ec.calls, 1) << "the operation's end reaches no one";
  struct Want {
    Export* e;
    const char* text;
  };
  for (const Want want : {Want{&ea, "apple window"}, Want{&eb, "berry window"}}) {
    EXPECT_EQ(want.e->calls, 1);
    ASSERT_EQ(want.e->err, "");
    EXPECT_NE(pageCommandOutput("pdftotext " + pdfFile(want.e->pdf, "own.pdf") + " -").find(want.text),
              std::string::npos)
        << want.text;
  }
  EXPECT_TRUE(leftPDFs(dir_).empty()) << "every temporary file is removed";

  // A web view without print operations (macOS 10.15): answered at once.
  const ID web = a->web, plain = alloc("NSObject");
  a->web = plain;
  Export old;
  exportTo(*a, letter, old);
  EXPECT_EQ(old.calls, 1);
  EXPECT_EQ(old.err, "ruvi: printing to PDF needs macOS 11 or later");
  a->Print();  // nothing happens
  a->web = web;
  release(plain);
  EXPECT_TRUE(printJobs().empty());
  EXPECT_TRUE(leftPDFs(dir_).empty());
}

// The temporary folder swapped for a link to a folder elsewhere after the export made
// its file and while the host prints, a link to a file of the user's put there at the
// file's name: the page still comes back whole, and nothing is written elsewhere.
TEST_F(PDFExport, TheTemporaryFolderSwappedForALinkWhileThePagePrints) {
  auto w = open("<html><body><p>swapped folder page</p></body></html>");
  struct Case {
    const char* what;
    bool renamed;  // renamed aside, else deleted
  };
  for (const Case c : {Case{"deleted, a link in its place", false}, Case{"renamed aside, a link in its place", true}}) {
    SCOPED_TRACE(c.what);
    const std::filesystem::path t = ownTemporaries(), outside = dir_ / "outside", aside = dir_ / "t-aside";
    std::filesystem::create_directories(outside);
    const base::outsidetest::Outside user((dir_ / "user-notes").string());
    Export e;
    exportTo(*w, {.PageWidth = 8.5, .PageHeight = 11}, e);
    const std::vector<std::string> made = leftPDFs(t);
    ASSERT_EQ(made.size(), 1u);
    if (c.renamed)
      std::filesystem::rename(t, aside);
    else
      std::filesystem::remove_all(t);
    std::filesystem::create_directory_symlink(outside, t);
    user.LinkFrom((outside / made[0]).string());

    ASSERT_TRUE(stepUntil([&] { return e.calls > 0; }));
    ::setenv("TMPDIR", dir_.c_str(), 1);  // the test's own files go there again
    EXPECT_EQ(e.err, "");
    EXPECT_NE(pageCommandOutput("pdftotext " + pdfFile(e.pdf, "swapped.pdf") + " -").find("swapped folder page"),
              std::string::npos)
        << "the whole page, " << e.pdf.size() << " bytes";
    EXPECT_TRUE(user.Unchanged());
    EXPECT_EQ(base::outsidetest::NamesIn(outside.string()), made[0]) << "nothing written there";
    EXPECT_TRUE(base::outsidetest::IsLink((outside / made[0]).string())) << "the link is left as it was";
    if (c.renamed) {
      EXPECT_TRUE(leftPDFs(aside).empty()) << "the file made is removed where it went";
    }
    std::filesystem::remove(t);
    std::filesystem::remove_all(aside);
    std::filesystem::remove_all(outside);
    std::filesystem::remove(user.path);
  }
  EXPECT_TRUE(printJobs().empty());
}

// A job that saves nothing prints and drops the page: nothing is made in the temporary
// folder, neither while the host prints (what a kill then would leave) nor after.
TEST_F(PDFExport, AJobThatSavesNothingMakesNothing) {
  auto w = open("<html><body><p>spooled</p></body></html>");
  const std::filesystem::path t = ownTemporaries();
  std::string whilePrinting = "?";
  EXPECT_EQ(runPrint(*w, std::nullopt, [&] { whilePrinting = base::outsidetest::NamesIn(t.string()); }), true);
  EXPECT_EQ(whilePrinting, "") << "made while the host prints";
  EXPECT_EQ(base::outsidetest::NamesIn(t.string()), "");
  EXPECT_TRUE(printJobs().empty());
}

// A save job's path as the print operation finds it: only a regular file of one name
// (or none) there, in a folder reached without a link, is written; anything else is
// refused and left as it was, and nothing is written where a link leads.
TEST_F(PDFExport, ASavingPathIsWrittenOnlyAsTheFileItNames) {
  auto w = open("<html><body><p>saved page</p></body></html>");
  const std::filesystem::path t = ownTemporaries(), outside = dir_ / "outside";
  std::filesystem::create_directories(outside);
  enum class At { Nothing, OwnFile, LinkToUser, SecondName, FolderLink, Fifo };
  struct Case {
    const char* what;
    At at;
    bool saved;
  };
  const Case cases[] = {
      {"nothing at the name", At::Nothing, true},
      {"a file of one name", At::OwnFile, true},
      {"a link to the user's file", At::LinkToUser, false},
      {"a second name of the user's file", At::SecondName, false},
      {"a folder on the way a link to a folder elsewhere", At::FolderLink, false},
      {"a FIFO", At::Fifo, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const base::outsidetest::Outside user((outside / "notes").string());
    std::filesystem::path at = t / "page.pdf";
    switch (c.at) {
      case At::Nothing: break;
      case At::OwnFile: std::ofstream(at) << "an older page, longer than nothing at all"; break;
      case At::LinkToUser: user.LinkFrom(at.string()); break;
      case At::SecondName: ASSERT_EQ(::link(user.path.c_str(), at.c_str()), 0); break;
      case At::FolderLink:
        std::filesystem::create_directory_symlink(outside, t / "via");
        at = t / "via" / "page.pdf";
        break;
      case At::Fifo: ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); break;
    }
    EXPECT_EQ(runPrint(*w, at.string()), c.saved);
    EXPECT_TRUE(user.Unchanged());
    EXPECT_EQ(base::outsidetest::NamesIn(outside.string()), "notes") << "nothing made where a link leads";
    if (c.saved) {
      const std::string page = base::outsidetest::TextOf(at.string());
      EXPECT_TRUE(page.starts_with("%PDF")) << page.substr(0, 40);
      EXPECT_NE(pageCommandOutput("pdftotext " + at.string() + " -").find("saved page"), std::string::npos);
    }
    std::filesystem::remove_all(t);
    std::filesystem::create_directories(t);
    std::filesystem::remove(user.path);
  }
  EXPECT_TRUE(printJobs().empty());
}

TEST_F(PDFExport, PrintShowsThePanelAsASheet) {
  auto w = open("<html><body><p>printed</p></body></html>");
  const auto count = mustDlsymAs<std::size_t (*)()>(libAppKit(), "zrd_panel_count");
  const auto panel = mustDlsymAs<int (*)(std::size_t, const char**, const char**, std::uintptr_t*, const char**)>(
      libAppKit(), "zrd_panel");
  const std::size_t before = count();
  w->Print();
  ASSERT_EQ(count(), before + 1);
  const char *kind = nullptr, *mode = nullptr, *settings = nullptr;
  std::uintptr_t parent = 0;
  ASSERT_TRUE(panel(before, &kind, &mode, &parent, &settings));
  EXPECT_STREQ(kind, "print");
  EXPECT_STREQ(mode, "sheet");
  EXPECT_EQ(parent, w->win.word);
  const zrd_panel_step cancel{zrd_step_cancel, 0, nullptr, nullptr, 0};
  mustDlsymAs<void (*)(const zrd_panel_step*)>(libAppKit(), "zrd_panel_script")(&cancel);
  const auto left = mustDlsymAs<std::size_t (*)()>(libAppKit(), "zrd_panel_steps_left");
  EXPECT_TRUE(stepUntil([&] { return left() == 0; }));
  EXPECT_TRUE(printJobs().empty()) << "nothing is reported";
  EXPECT_EQ(::objc::LiveObjectsOf("NSPrintOperation"), 0) << "the operation ended with its sheet";
}

}  // namespace
}  // namespace ruvi::darwin::backendtest
