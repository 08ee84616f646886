#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <thread>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "base/outsidetest.hpp"
#include "ruvi/download.hpp"
#include "ruvi/protocol.hpp"
#include "ruvi/windowfixture_test.hpp"

// Downloads write real files into the downloads folder of a temporary HOME.
namespace ruvi::downloadtest {
namespace {

namespace fs = std::filesystem;
using testing::NativeOf;

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(DownloadNames, SuggestedNamesBecomePlainFileNames) {
  struct nameCase {
    std::string in, want;
  };
  const nameCase cases[] = {
      {"dir\\sub\\run.sh", "run.sh"}, {"", "download"},        {"..", "download"},  {"/", "download"},
      {"../../etc/passwd", "passwd"}, {"a/./b/../c.txt", "c.txt"}, {"report.pdf", "report.pdf"}, {".", "download"},
  };
  for (const auto& c : cases) EXPECT_EQ(downloadFileName(c.in), c.want) << c.in;
}

TEST(DownloadNames, TakenNamesGetTheNextNumber) {
  testing::TempDir dir;
  for (const char* name : {"report.pdf", "report (2).pdf", "archive.tar.gz", "notes", ".profile"})
    std::ofstream(dir.path / name) << "x";
  fs::create_symlink(dir.path / "nowhere", dir.path / "dangling.txt");
  struct uniqueCase {
    std::string name, want;
  };
  const uniqueCase cases[] = {
      {"report.pdf", "report (3).pdf"}, {"archive.tar.gz", "archive.tar (2).gz"}, {"notes", "notes (2)"},
      {".profile", " (2).profile"},     {"free.txt", "free.txt"},                  {"dangling.txt", "dangling (2).txt"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(uniquePath((dir.path / c.name).string()), (dir.path / c.want).string()) << c.name;
}

TEST(DownloadNames, ContentDispositionNamesTheFile) {
  struct dispositionCase {
    std::string value;
    std::optional<std::string> want;
  };
  const dispositionCase cases[] = {
      {"attachment; filename=\"a b.txt\"", "a b.txt"},
      {"attachment; filename=plain.txt", "plain.txt"},
      {"attachment;filename=\"q\\\"uote.txt\"", "q\"uote.txt"},
      {"attachment; filename*=UTF-8''na%C3%AFve.txt", "na\xC3\xAFve.txt"},
      {"attachment; filename=\"old.txt\"; filename*=utf-8''new.txt", "new.txt"},
      {"attachment; filename*=ISO-8859-1''x.txt", std::nullopt},
      {"attachment; filename=a b.txt", std::nullopt},
      {"attachment; filename=a.txt; filename=b.txt", std::nullopt},
      {"attachment", std::nullopt},
      {"", std::nullopt},
      {"inline; filename=\"shown.pdf\";", "shown.pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(dispositionFileName(c.value), c.want) << c.value;
}

std::barrier<> sameNamed(2);

class DownloadTest : public testing::WindowsFixture {
 protected:
  void SetUp() override {
    testing::WindowsFixture::SetUp();
    downloads_ = home_.path / "Downloads";
    w_ = NewWindow({.Hidden = true});
    removeDone_ = w_->Page()->OnDownloadDone([this](Download& d) { done_.push_back(d); });
    Protocol.Handle("zrdl", HandlerFunc([](ResponseWriter& w, const HTTPRequest& r) {
                      const std::string& p = r.URL.Path;
                      if (p == "/files/x.zip") w.Write("zip bytes");
                      else if (p == "/named") {
                        w.Header()["Content-Disposition"] = {"attachment; filename=\"a b.txt\""};
                        w.Write("named");
                      } else if (p == "/same/one" || p == "/same/two") {
                        // Both downloads reach their destination step before either writes.
                        sameNamed.arrive_and_wait();
                        w.Header()["Content-Disposition"] = {"attachment; filename=\"same.txt\""};
                        w.Write(p.substr(6));
                      } else if (p == "/missing") NotFound(w);
                      else if (p == "/nul") {
                        w.Header()["Content-Disposition"] = {"attachment; filename*=UTF-8''a%00b.txt"};
                        w.Write("cut");
                      } else if (p == "/throws-early") throw std::runtime_error("no data");
                      else if (p == "/throws-late") {
                        w.Write("partial");
                        throw std::runtime_error("lost");
                      }
                      // anything else: nothing written
                    }));
  }
  void TearDown() override {
    Protocol.Handle("zrdl", nullptr);
    removeDone_();
    testing::WindowsFixture::TearDown();
  }
  // The done events so far (read on the main thread, after what is queued there ran).
  std::vector<Download> done() {
    return onMainValue([this] { return done_; });
  }
  std::string started(const std::string& url, const std::string& name) {
    auto n = NativeOf(w_);
    std::string path;
    onMain([&] {
      n->FireNow([&](platform::WindowHandler& h) {
        auto d = h.DownloadStarted(url, name);
        path = d.Path;
        proposed_ = d.Proposed && d.In;
      });
    });
    return path;
  }
  fs::path downloads_;
  bool proposed_ = false;  // the last destination started was the proposal, with its folder
  std::shared_ptr<Window> w_;
  std::vector<Download> done_;  // main thread
  Remover removeDone_;
};

TEST_F(DownloadTest, TheDestinationIsProposedInTheDownloadsFolderAndListenersDecide) {
  std::vector<DownloadEvent> seen;
  std::function<void(DownloadEvent&)> decide;
  auto remove = w_->Page()->OnWillDownload([&](DownloadEvent& e) {
    seen.push_back(e);
    if (decide) decide(e);
  });
  EXPECT_EQ(started("https://example.com/run", "dir\\sub\\run.sh"), (downloads_ / "run.sh").string());
  EXPECT_TRUE(proposed_);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].URL, "https://example.com/run");
  EXPECT_EQ(seen[0].SuggestedName, "run.sh");
  EXPECT_TRUE(fs::is_directory(downloads_));

  std::ofstream(downloads_ / "report.pdf") << "x";
  EXPECT_EQ(started("https://example.com/r", "report.pdf"), (downloads_ / "report (2).pdf").string());

  const std::string elsewhere = (home_.path / "chosen.bin").string();
  std::ofstream(elsewhere) << "taken";
  decide = [&](DownloadEvent& e) { e.Path = elsewhere; };  // used as given, even when taken
  EXPECT_EQ(started("https://example.com/c", "c.bin"), elsewhere);
  EXPECT_FALSE(proposed_) << "a path a listener chose";
  decide = [](DownloadEvent& e) { e.PreventDefault(); };
  EXPECT_EQ(started("https://example.com/p", "p.bin"), "");
  decide = [](DownloadEvent& e) { e.Path.clear(); };
  EXPECT_EQ(started("https://example.com/e", "e.bin"), "");
  remove();

  auto n = NativeOf(w_);
  onMain([&] {
    n->FireNow([](platform::WindowHandler& h) {
      h.DownloadFinished("https://example.com/run", "/tmp/run.sh", base::Error("ruvi: network lost"));
    });
  });
  auto d = done();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].Path, "/tmp/run.sh");
  ASSERT_TRUE(d[0].Err);
  EXPECT_EQ(d[0].Err->Message(), "ruvi: network lost");
}

TEST_F(DownloadTest, SchemeDownloadsRunTheHandlerIntoAFile) {
  struct schemeCase {
    std::string url;
    std::string file;  // "" when no file is kept
    std::string content;
    std::string errEnd;  // "" for success
    bool pathReported = false;
  };
  const schemeCase cases[] = {
      {"zrdl://localhost/files/x.zip", "x.zip", "zip bytes", ""},
      {"zrdl://localhost/named", "a b.txt", "named", ""},
      {"zrdl://localhost/empty.txt", "empty.txt", "", ""},
      {"zrdl://localhost/missing", "", "", "404 Not Found"},
      {"zrdl://localhost/throws-early", "", "", "no data"},
      {"zrdl://localhost/throws-late", "", "", "lost", true},
      {"zrnone://localhost/x", "", "", "ruvi: cannot download zrnone://localhost/x"},
      {"zrdl://localhost/nul", "", "", "Invalid argument"},
  };
  for (const auto& c : cases) {
    base::LogSink old = base::SetLogSink([](std::string_view) {});
    std::error_code ec;
    fs::remove_all(downloads_, ec);
    onMain([this] { done_.clear(); });
    downloadScheme(w_, c.url);
    base::SetLogSink(old);
    auto d = done();
    ASSERT_EQ(d.size(), 1u) << c.url;
    EXPECT_EQ(d[0].URL, c.url);
    if (c.errEnd.empty()) {
      EXPECT_FALSE(d[0].Err) << c.url << ": " << d[0].Err->Message();
      EXPECT_EQ(d[0].Path, (downloads_ / c.file).string()) << c.url;
      EXPECT_EQ(readAll(downloads_ / c.file), c.content) << c.url;
      EXPECT_EQ(namesIn(downloads_), std::vector<std::string>{c.file}) << c.url;
    } else {
      ASSERT_TRUE(d[0].Err) << c.url;
      EXPECT_TRUE(d[0].Err->Message().ends_with(c.errEnd)) << c.url << ": " << d[0].Err->Message();
      if (c.pathReported) EXPECT_NE(d[0].Path, "") << c.url;
      else EXPECT_EQ(d[0].Path, "") << c.url;
      EXPECT_EQ(namesIn(downloads_), std::vector<std::string>{}) << c.url;  // nothing left behind
    }
  }
}

TEST_F(DownloadTest, TwoDownloadsOfOneNameWriteTwoFiles) {
  for (int round = 0; round < 5; ++round) {
    std::error_code ec;
    fs::remove_all(downloads_, ec);
    onMain([this] { done_.clear(); });
    std::thread a([&] { downloadScheme(w_, "zrdl://localhost/same/one"); });
    std::thread b([&] { downloadScheme(w_, "zrdl://localhost/same/two"); });
    a.join();
    b.join();
    auto d = done();
    ASSERT_EQ(d.size(), 2u);
    ASSERT_EQ(namesIn(downloads_), (std::vector<std::string>{"same (2).txt", "same.txt"})) << round;
    for (const auto& x : d) {
      EXPECT_FALSE(x.Err);
      EXPECT_EQ(readAll(x.Path), x.URL.substr(x.URL.rfind('/') + 1)) << x.Path;
    }
    EXPECT_NE(d[0].Path, d[1].Path);
  }
}

// A download that fails removes the incomplete file it made. The downloads folder
// swapped for a link to a folder of the user's while the handler runs must not lead
// that removal to the user's file of the same name there: only the file this download
// made is removed.
TEST_F(DownloadTest, AFailedDownloadRemovesOnlyTheFileItMade) {
  const fs::path docs = home_.path / "Documents";
  fs::create_directories(docs);
  const base::outsidetest::Outside theirs((docs / "doc.txt").string(), "the user's own notes\n", 0640);
  Protocol.Handle("zrswap", HandlerFunc([&](ResponseWriter& w, const HTTPRequest&) {
                    w.Write("partial");
                    fs::rename(downloads_, home_.path / "Downloads.was");
                    fs::create_directory_symlink(docs, downloads_);
                    throw std::runtime_error("lost");
                  }));
  base::LogSink old = base::SetLogSink([](std::string_view) {});
  downloadScheme(w_, "zrswap://localhost/doc.txt");
  base::SetLogSink(old);
  Protocol.Handle("zrswap", nullptr);
  auto d = done();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_TRUE(d[0].Err);
  EXPECT_TRUE(theirs.Unchanged());
}

// The proposal is made in the downloads folder reached from the home held: that
// folder swapped for a link to a folder of the user's between the proposal and the
// download's file (the listeners run in between) writes nothing where the link
// leads, and the download fails saying why.
TEST_F(DownloadTest, TheProposalIsWrittenOnlyInTheDownloadsFolderHeld) {
  const fs::path docs = home_.path / "Documents";
  fs::create_directories(docs);
  fs::create_directories(downloads_);
  const base::outsidetest::Outside theirs((docs / "x.zip").string(), "the user's own\n", 0640);
  auto remove = w_->Page()->OnWillDownload([&](DownloadEvent&) {
    fs::rename(downloads_, home_.path / "Downloads.was");
    fs::create_directory_symlink(docs, downloads_);
  });
  downloadScheme(w_, "zrdl://localhost/files/x.zip");
  remove();
  auto d = done();
  ASSERT_EQ(d.size(), 1u);
  ASSERT_TRUE(d[0].Err);
  EXPECT_NE(d[0].Err->Message().find("a link is in its place"), std::string::npos) << d[0].Err->Message();
  EXPECT_TRUE(theirs.Unchanged());
  EXPECT_EQ(namesIn(docs), std::vector<std::string>{"x.zip"});
  EXPECT_EQ(namesIn(home_.path / "Downloads.was"), std::vector<std::string>{});
}

// The downloads folder is held from its first naming for the run: a link put at
// its name after one download (the folder deleted, or renamed aside, and a link to
// the user's documents made there) does not take the next download where it leads;
// that download fails saying why.
TEST_F(DownloadTest, ALinkPutAtTheDownloadsFolderBetweenTwoDownloadsTakesNothingElsewhere) {
  const fs::path docs = home_.path / "Documents", aside = home_.path / "Downloads.was";
  const struct {
    const char* what;
    bool renamedAside;  // else deleted
  } cases[] = {{"the folder deleted, a link made", false}, {"the folder renamed aside, a link made", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove(downloads_, ec);  // the last row's link
    fs::remove_all(downloads_, ec);
    fs::remove_all(aside, ec);
    fs::remove_all(docs, ec);
    fs::create_directories(docs);
    const base::outsidetest::Outside theirs((docs / "a b.txt").string(), "the user's own\n", 0640);
    onMain([this] { done_.clear(); });
    downloadScheme(w_, "zrdl://localhost/files/x.zip");
    ASSERT_EQ(namesIn(downloads_), std::vector<std::string>{"x.zip"});
    if (c.renamedAside) fs::rename(downloads_, aside);
    else fs::remove_all(downloads_);
    fs::create_directory_symlink(docs, downloads_);
    base::LogSink old = base::SetLogSink([](std::string_view) {});
    downloadScheme(w_, "zrdl://localhost/named");
    base::SetLogSink(old);
    auto d = done();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_FALSE(d[0].Err);
    ASSERT_TRUE(d[1].Err);
    EXPECT_NE(d[1].Err->Message().find("a link is in its place"), std::string::npos) << d[1].Err->Message();
    EXPECT_TRUE(theirs.Unchanged());
    EXPECT_EQ(namesIn(docs), std::vector<std::string>{"a b.txt"});
    if (c.renamedAside) {
      EXPECT_EQ(namesIn(aside), std::vector<std::string>{"x.zip"});
    }
  }
  fs::remove(downloads_);
}

// A download to the proposed name writes a new file beside it that takes the name
// only once complete: while it runs the name is not there (a kill then leaves no
// cut file looking complete), a failure leaves nothing, and a file put at the name
// meanwhile stays, the download taking the next number.
TEST_F(DownloadTest, TheProposedNameIsTakenOnlyByACompleteFile) {
  enum ending { completes, fails, nameTaken };
  struct proposedCase {
    const char* what;
    ending end;
    std::vector<std::string> left;
  };
  const proposedCase cases[] = {
      {"the download completes", completes, {"x.bin"}},
      {"the download fails", fails, {}},
      {"a file is put at the name meanwhile", nameTaken, {"x (2).bin", "x.bin"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove_all(downloads_, ec);
    onMain([this] { done_.clear(); });
    bool namedMidway = true;
    Protocol.Handle("zrmid", HandlerFunc([&](ResponseWriter& w, const HTTPRequest&) {
                      w.Write("first half ");
                      namedMidway = fs::exists(fs::symlink_status(downloads_ / "x.bin"));
                      if (c.end == nameTaken) std::ofstream(downloads_ / "x.bin") << "the user's";
                      if (c.end == fails) throw std::runtime_error("lost");
                      w.Write("second half");
                    }));
    base::LogSink old = base::SetLogSink([](std::string_view) {});
    downloadScheme(w_, "zrmid://localhost/x.bin");
    base::SetLogSink(old);
    Protocol.Handle("zrmid", nullptr);
    EXPECT_FALSE(namedMidway) << "x.bin was there before the download was complete";
    auto d = done();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].Err.has_value(), c.end == fails);
    EXPECT_EQ(namesIn(downloads_), c.left);
    if (c.end == completes) {
      EXPECT_EQ(readAll(downloads_ / "x.bin"), "first half second half");
    }
    if (c.end == nameTaken) {
      EXPECT_EQ(readAll(downloads_ / "x.bin"), "the user's");
      EXPECT_EQ(d[0].Path, (downloads_ / "x (2).bin").string());
      EXPECT_EQ(readAll(downloads_ / "x (2).bin"), "first half second half");
    }
  }
}

// A path a listener chose may hold a file of the user's: one name of a file that has
// another elsewhere, or a link to one. A download there that fails leaves every file
// as it was; one that succeeds replaces the name (a link: the file it leads to now,
// keeping its mode) and leaves the other name's file as it was.
TEST_F(DownloadTest, ADownloadToAChosenPathReplacesItOnlyWhenItSucceeds) {
  const fs::path docs = home_.path / "Documents", picked = home_.path / "Picked";
  Protocol.Handle("zrpick", HandlerFunc([](ResponseWriter& w, const HTTPRequest& r) {
                    w.Write(r.URL.Path == "/ok" ? "fresh bytes" : "partial");
                    if (r.URL.Path != "/ok") throw std::runtime_error("lost");
                  }));
  const std::string chosen = (picked / "notes.txt").string();
  auto remove = w_->Page()->OnWillDownload([&](DownloadEvent& e) { e.Path = chosen; });
  enum shape { own, secondName, link };
  struct pickCase {
    const char* what;
    shape at;
    bool succeeds;
  };
  const pickCase cases[] = {
      {"the user's file, download fails", own, false},
      {"the user's file, download succeeds", own, true},
      {"a second name, download fails", secondName, false},
      {"a second name, download succeeds", secondName, true},
      {"a link, download fails", link, false},
      {"a link, download succeeds", link, true},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    fs::remove_all(docs, ec);
    fs::remove_all(picked, ec);
    fs::create_directories(docs);
    fs::create_directories(picked);
    const base::outsidetest::Outside theirs(c.at == own ? chosen : (docs / "notes.txt").string(),
                                            "the user's own notes\n", 0640);
    if (c.at == secondName) fs::create_hard_link(theirs.path, chosen);
    if (c.at == link) theirs.LinkFrom(chosen);
    onMain([this] { done_.clear(); });
    base::LogSink old = base::SetLogSink([](std::string_view) {});
    downloadScheme(w_, c.succeeds ? "zrpick://localhost/ok" : "zrpick://localhost/late");
    base::SetLogSink(old);
    auto d = done();
    ASSERT_EQ(d.size(), 1u) << c.what;
    EXPECT_EQ(d[0].Err.has_value(), !c.succeeds) << c.what;
    EXPECT_EQ(d[0].Path, chosen) << c.what;
    EXPECT_EQ(namesIn(picked), std::vector<std::string>{"notes.txt"}) << c.what << ": nothing left beside it";
    if (!c.succeeds) {
      EXPECT_TRUE(theirs.Unchanged()) << c.what;
      EXPECT_EQ(readAll(chosen), theirs.bytes) << c.what;
    } else if (c.at == link) {
      EXPECT_TRUE(base::outsidetest::IsLink(chosen)) << c.what;
      EXPECT_EQ(readAll(theirs.path), "fresh bytes") << c.what;
      EXPECT_EQ(base::outsidetest::ModeOf(theirs.path), 0640u) << c.what;
    } else {
      EXPECT_EQ(readAll(chosen), "fresh bytes") << c.what;
      EXPECT_EQ(base::outsidetest::ModeOf(chosen), 0640u) << c.what;
      if (c.at == secondName) {
        EXPECT_TRUE(theirs.Unchanged()) << c.what;
      }
    }
  }
  remove();
  Protocol.Handle("zrpick", nullptr);
}

// A download to a chosen name that holds no file (a FIFO, a socket, a folder, a link
// to a folder or a FIFO) fails with an error and leaves it as it is, with nothing
// beside it; a file, a link to one, a link that leads nowhere and a free name take
// the download.
TEST_F(DownloadTest, ADownloadLeavesAChosenNameThatHoldsNoFileAsItIs) {
  const fs::path picked = home_.path / "Shapes";
  const std::string chosen = (picked / "notes.txt").string(), aside = (picked / "aside").string();
  auto remove = w_->Page()->OnWillDownload([&](DownloadEvent& e) { e.Path = chosen; });
  for (const auto& c : base::outsidetest::kChosenShapes) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove_all(picked, ec);
    fs::create_directories(aside);
    base::outsidetest::MakeChosen(c.at, chosen, aside);
    const std::string before = base::outsidetest::KindAt(chosen);
    const std::string namesBefore = base::outsidetest::NamesIn(picked.string());
    const std::string asideBefore = base::outsidetest::NamesIn(aside);
    onMain([this] { done_.clear(); });
    base::LogSink old = base::SetLogSink([](std::string_view) {});
    downloadScheme(w_, "zrdl://localhost/files/x.zip");
    base::SetLogSink(old);
    auto d = done();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(base::outsidetest::NamesIn(picked.string()),
              c.at == base::outsidetest::Chosen::Missing ? "aside notes.txt" : namesBefore)
        << "nothing left beside it";
    EXPECT_EQ(base::outsidetest::NamesIn(aside), asideBefore);
    if (!c.written) {
      EXPECT_TRUE(d[0].Err.has_value());
      EXPECT_EQ(base::outsidetest::KindAt(chosen), before);
      continue;
    }
    EXPECT_FALSE(d[0].Err.has_value()) << d[0].Err->Message();
    EXPECT_EQ(d[0].Path, chosen);
    EXPECT_EQ(readAll(chosen), "zip bytes");
    EXPECT_EQ(base::outsidetest::IsLink(chosen), c.at == base::outsidetest::Chosen::LinkToFile);
  }
  remove();
}

TEST_F(DownloadTest, ACancelledSchemeDownloadFiresNoDoneEvent) {
  auto remove = w_->Page()->OnWillDownload([](DownloadEvent& e) { e.PreventDefault(); });
  downloadScheme(w_, "zrdl://localhost/files/x.zip");
  EXPECT_TRUE(done().empty());
  EXPECT_EQ(namesIn(downloads_), std::vector<std::string>{});
  remove();
}

TEST_F(DownloadTest, TheWebViewHandsSchemeDownloadsToAWorker) {
  std::promise<Download> finished;
  auto remove = w_->Page()->OnDownloadDone([&](Download& d) { finished.set_value(d); });
  auto n = NativeOf(w_);
  onMain([&] { n->FireNow([](platform::WindowHandler& h) { h.SchemeDownload("zrdl://localhost/files/x.zip"); }); });
  auto f = finished.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto d = f.get();
  EXPECT_FALSE(d.Err);
  EXPECT_EQ(d.Path, (downloads_ / "x.zip").string());
  EXPECT_EQ(readAll(downloads_ / "x.zip"), "zip bytes");
  remove();
}

}  // namespace
}  // namespace ruvi::downloadtest
