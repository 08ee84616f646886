#include "app/report.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "app/controller_test.hpp"
#include "app/ownfolders.hpp"
#include "app/popup.hpp"
#include "base/goldentest.hpp"
#include "base/heldfoldertest.hpp"
#include "base/hostilefiletest.hpp"
#include "base/killtest.hpp"
#include "base/logtest.hpp"
#include "base/outsidetest.hpp"
#include "base/tempdir.hpp"
#include "internal/core/storetest.hpp"
#include "internal/platform/binding.hpp"
#include "ruvi/app.hpp"
#include "ruvi/testing/harness/app.hpp"
#include "standin/desktop/desktop.h"

namespace zindrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::OnMain;

// 2026-12-14 09:30:05.25 in the zone the tests set (UTC+8).
const std::chrono::system_clock::time_point kSaved =
    std::chrono::sys_days{std::chrono::year{2026} / 12 / 14} + 1h + 30min + 5s + 250ms;
constexpr const char* kFolder = "2026-12-14-093005";

std::string reportText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> reportFiles(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A 3 × 2 screenshot of opaque, distinct pixels.
platform::RGBAImage reportShot() {
  platform::RGBAImage img = platform::RGBAImage::New(3, 2);
  for (std::size_t i = 0; i < img.Buf->size(); i += 4) {
    (*img.Buf)[i] = std::uint8_t(40 * (i / 4));
    (*img.Buf)[i + 1] = std::uint8_t(255 - 30 * (i / 4));
    (*img.Buf)[i + 2] = std::uint8_t(7 * (i / 4));
    (*img.Buf)[i + 3] = 255;
  }
  return img;
}

// A word recognised at (412, 236) in a 900 × 400 screenshot.
platform::OCRDebug reportOCRFixture() {
  platform::OCRDebug d;
  d.Image = reportShot();
  d.Frame = {-38, 36, 900, 400};
  d.X = 412, d.Y = 236.5;
  d.Lines = {{.Text = "Make the migration idempotent", .Rect = {300, 220, 240.5, 22}},
             {.Text = "so re-running it is safe.", .Rect = {300, 246, 180, 22}}};
  d.Picked = core::Capture{.Token = "idempotent", .Method = "OCR"};
  return d;
}

// A recognition that found no text: nothing picked, the picking's error.
platform::OCRDebug reportBlankOCR() {
  platform::OCRDebug d;
  d.Image = reportShot();
  d.Frame = {0, 0, 900, 400};
  d.X = 450, d.Y = 200;
  d.Err = base::Error("这里没有识别到文字");
  return d;
}

core::Capture reportAXCapture() {
  return core::Capture{.Token = "ledger",
                       .Line = "Reconcile the ledger before Friday.",
                       .PrevLine = "Monthly close:",
                       .Sentence = "Reconcile the ledger before Friday.",
                       .Paragraph = "Monthly close: Reconcile the ledger before Friday.",
                       .Method = "AX",
                       .AppName = "Mail",
                       .Lang = "en",
                       .WordRect = {512, 88.5, 44, 17}};
}

core::Capture reportOCRCapture() {
  return core::Capture{.Token = "idempotent",
                       .Line = "Make the migration idempotent",
                       .NextLine = "so re-running it is safe.",
                       .Sentence = "Make the migration idempotent so re-running it is safe.",
                       .Paragraph = "Make the migration idempotent so re-running it is safe.",
                       .Clipped = true,
                       .Method = "OCR",
                       .AppName = "Preview",
                       .Lang = "en",
                       .WordRect = {391.25, 220, 86.5, 22}};
}

// What one report is made from: the card, the settings of the model and the last
// recognition with its age.
struct reportCase {
  const char* name;  // also the golden file's: app/testdata/report-<name>.json
  popupMode mode = modeWord;
  core::Capture capture;
  std::string dict, explain, source, result, provider;
  std::string targetLang = "zh-Hans", apiFormat = "anthropic", model = "claude-haiku", openAIModel = "gpt-mini";
  std::optional<platform::OCRDebug> recognised;
  std::chrono::seconds age{0};
  bool screenshot = false;  // "screenshot.png" holds the recognition's image
};

// The controller with a card, in a HOME of its own and UTC+8; the clock stands at
// kSaved and the last recognition is what the test sets.
class Reports : public testing::ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    auto st = platform::ensureLoaded();
    ASSERT_TRUE(st) << st.error().Message();
    zrd_reset();
    OnMain([this] {
      // The card's window needs a native window of the desktop behind it.
      ruvi::testing::Be()->handleFactory = zrd_new_window;
      app().popup = newPopup();
      reportCalls().now = [] { return kSaved; };
      reportCalls().lastOCR = [this](std::chrono::nanoseconds maxAge) -> std::optional<platform::OCRDebug> {
        // As the capture platform keeps it: gone once older than asked for.
        if (!last_ || age_ > maxAge) return std::nullopt;
        return *last_;
      };
      ruvi::testing::Be()->shell().ClearCalls();
    });
  }
  void TearDown() override {
    OnMain([] {
      reportCalls() = {};
      if (app().popup && app().popup->win) app().popup->win->destroy();
      ruvi::testing::Be()->handleFactory = nullptr;
    });
    ControllerTest::TearDown();
    zrd_reset();
  }

  fs::path reports() const { return home_.path / "Library" / "Application Support" / "Zindrel" / "reports"; }
  fs::path folder() const { return reports() / kFolder; }

  // Puts the case on the card and in the settings.
  void fill(const reportCase& c) {
    OnMain([&] {
      auto& p = *app().popup;
      p.mode = c.mode;
      p.capture = c.capture;
      p.dict = {};
      if (!c.dict.empty()) p.dict.Main = core::Entry{.Word = c.dict, .Senses = {"adj. 幂等的"}};
      p.aiText = c.explain;
      p.source = c.source;
      p.trText = c.result;
      p.trProvider = c.provider;
      std::lock_guard lock(app().mu);
      app().settings.TargetLang = c.targetLang;
      app().settings.APIFormat = c.apiFormat;
      app().settings.Model = c.model;
      app().settings.OpenAIModel = c.openAIModel;
      last_ = c.recognised;
      age_ = c.age;
    });
  }

  // report.json against its golden file (ZR_UPDATE_GOLDEN=1 rewrites it); the
  // version stands as @VERSION@ there.
  static ::testing::AssertionResult matchesGolden(const std::string& got, const std::string& name) {
    const std::string path = std::string(ZR_SOURCE_DIR) + "/testdata/report-" + name + ".json";
    const std::string version = ruvi::App.Version();
    if (base::goldentest::Updating()) {
      std::string text = got;
      const std::string field = "\"version\": \"" + version + "\"";
      if (auto at = text.find(field); at != std::string::npos)
        text.replace(at, field.size(), "\"version\": \"@VERSION@\"");
      std::ofstream(path, std::ios::binary) << text << '\n';
      return ::testing::AssertionSuccess();
    }
    std::string want = reportText(path);
    if (auto at = want.find("@VERSION@"); at != std::string::npos) want.replace(at, 9, version);
    if (!want.empty() && want.back() == '\n') want.pop_back();
    if (got == want) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << path << " differs; got:\n" << got;
  }

  std::optional<platform::OCRDebug> last_;
  std::chrono::nanoseconds age_{0};
  core::storetest::ScopedTZ tz_{"CST-8"};
};

TEST_F(Reports, ReportFilesByLookup) {
  const reportCase cases[] = {
      {.name = "accessibility",
       .capture = reportAXCapture(),
       .dict = "ledger",
       .explain = "在这里指“账本、总账”。",
       // A recent recognition belongs to another lookup: this one read no screen.
       .recognised = reportOCRFixture()},
      {.name = "recognised",
       .capture = reportOCRCapture(),
       .dict = "idempotent",
       .explain = "幂等：多次执行与一次执行的效果相同。",
       .apiFormat = "openai",
       .recognised = reportOCRFixture(),
       .age = 120s,
       .screenshot = true},
      {.name = "recognised-too-long-ago",
       .capture = reportOCRCapture(),
       .dict = "idempotent",
       .recognised = reportOCRFixture(),
       .age = 121s},
      {.name = "recognised-no-text",
       .mode = modeSentence,
       .capture = reportOCRCapture(),
       .source = "Make the migration idempotent so re-running it is safe.",
       .result = "让迁移保持幂等，这样重新运行也安全。",
       .provider = "DeepL",
       .recognised = reportBlankOCR(),
       .age = 3s,
       .screenshot = true},
      {.name = "system-model",
       .mode = modeParagraph,
       .capture = reportAXCapture(),
       .source = "Monthly close: Reconcile the ledger before Friday.",
       .result = "月末结账：周五前核对总账。",
       .provider = "Apple 本机模型",
       .apiFormat = "system"},
      // Nothing but the capture: the optional keys go, the language and the model
      // stay, empty.
      {.name = "empty",
       .mode = modeWrite,
       .capture = core::Capture{.Method = "剪贴板"},
       .targetLang = "",
       .apiFormat = ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(reports());
    fill(c);
    auto saved = OnMain([] { return app().saveReport(); });
    ASSERT_TRUE(saved) << saved.error().Message();
    EXPECT_EQ(*saved, folder().string());
    EXPECT_TRUE(matchesGolden(reportText(folder() / "report.json"), c.name));
    if (!c.screenshot) {
      EXPECT_EQ(reportFiles(folder()), std::vector<std::string>{"report.json"});
      continue;
    }
    EXPECT_EQ(reportFiles(folder()), (std::vector<std::string>{"report.json", "screenshot.png"}));
    int w = 0, h = 0;
    std::vector<std::uint8_t> rgba;
    ASSERT_TRUE(base::goldentest::ReadPNG((folder() / "screenshot.png").string(), w, h, rgba));
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(rgba, *c.recognised->Image.Buf) << "the recognition's own picture";
  }
}

TEST_F(Reports, FilesAndFoldersGetTheirPermissions) {
  fill({.name = "", .capture = reportOCRCapture(), .recognised = reportOCRFixture(), .age = 1s});
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ASSERT_TRUE(OnMain([] { return app().saveReport(); }));
  for (const auto& [path, perm] : {std::pair{reports(), 0755u}, std::pair{folder(), 0755u},
                                   std::pair{folder() / "report.json", 0644u},
                                   std::pair{folder() / "screenshot.png", 0666u}}) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 0777, perm & ~mask) << path;
  }
}

// Reports within one second each take a folder of their own, the first free name
// of the second's ("-2", "-3"... after the time): an earlier report of that second,
// or whatever else holds a name, stays whole as it was. The second lookup here has
// no screenshot, so one beside its description would be the first's.
TEST_F(Reports, ReportsInTheSameSecondKeepFoldersOfTheirOwn) {
  const std::string second = std::string(kFolder) + "-2", third = std::string(kFolder) + "-3";
  const struct {
    const char* name;
    std::string_view taken;  // made at the second's first name before the saves ("": none)
    std::vector<std::string> folders;
  } cases[] = {
      {"two reports", "", {kFolder, second}},
      {"the first name a file of someone else's", "file", {second, third}},
      {"the first name a link", "link", {second, third}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(reports());
    fs::create_directories(reports());
    base::TempDir elsewhere;
    if (c.taken == "file") std::ofstream(folder()) << "someone's";
    if (c.taken == "link") fs::create_directory_symlink(elsewhere.path, folder());
    fill({.name = "", .capture = reportOCRCapture(), .recognised = reportOCRFixture(), .age = 1s});
    auto first = OnMain([] { return app().saveReport(); });
    ASSERT_TRUE(first);
    const std::string firstJSON = reportText(fs::path(*first) / "report.json");
    const std::string firstShot = reportText(fs::path(*first) / "screenshot.png");
    fill({.name = "", .capture = reportAXCapture(), .recognised = reportOCRFixture(), .age = 1s});
    auto next = OnMain([] { return app().saveReport(); });
    ASSERT_TRUE(next);
    EXPECT_EQ(*first, (reports() / c.folders[0]).string());
    EXPECT_EQ(*next, (reports() / c.folders[1]).string());
    EXPECT_EQ(reportFiles(*first), (std::vector<std::string>{"report.json", "screenshot.png"}));
    EXPECT_EQ(reportText(fs::path(*first) / "report.json"), firstJSON);
    EXPECT_EQ(reportText(fs::path(*first) / "screenshot.png"), firstShot);
    EXPECT_NE(firstJSON.find("\"ocr\""), std::string::npos) << firstJSON;
    EXPECT_EQ(reportFiles(*next), std::vector<std::string>{"report.json"});
    const std::string json = reportText(fs::path(*next) / "report.json");
    EXPECT_NE(json.find("\"Token\": \"ledger\""), std::string::npos) << json;
    EXPECT_EQ(json.find("\"ocr\""), std::string::npos) << json;
    if (c.taken == "file") {
      EXPECT_EQ(reportText(folder()), "someone's");
    }
    if (c.taken == "link") {
      EXPECT_TRUE(fs::is_symlink(folder()));
      EXPECT_TRUE(fs::is_empty(elsewhere.path));
    }
    // Start-up's clearing takes a numbered folder for a report's too: a complete one stays.
    auto top = base::OpenTop(reports().string());
    ASSERT_TRUE(top);
    auto held = (*top)->Use();
    ASSERT_TRUE(held);
    EXPECT_EQ(clearUnfinishedReports(**held), 0u);
    EXPECT_EQ(reportFiles(*next), std::vector<std::string>{"report.json"});
  }
}

// The screenshot takes its name only once written whole: while it is being written
// the name is not there, and a write that fails half-way leaves neither the cut
// picture nor its temporary file, and the report stands without it.
TEST_F(Reports, TheScreenshotTakesItsNameOnlyWhole) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "the write fails half-way" : "the write completes");
    fs::remove_all(reports());
    bool seen = false, named = true;
    OnMain([&] {
      reportCalls().writePNG = [&](int fd, const platform::RGBAImage& img) -> base::Status {
        seen = true;
        named = fs::exists(fs::symlink_status(folder() / "screenshot.png"));
        if (!fails) return platform::writePNG(fd, img);
        (void)base::WriteAll(fd, "\x89PNG\r\n\x1a\n");
        return base::Fail(base::Error("the disk is full"));
      };
    });
    fill({.name = "", .capture = reportOCRCapture(), .recognised = reportOCRFixture(), .age = 1s});
    const auto saved = OnMain([] { return app().saveReport(); });
    OnMain([] { reportCalls().writePNG = nullptr; });
    ASSERT_TRUE(saved) << saved.error().Message();
    EXPECT_TRUE(seen);
    EXPECT_FALSE(named) << "screenshot.png was there before it was complete";
    const std::vector<std::string> want =
        fails ? std::vector<std::string>{"report.json"} : std::vector<std::string>{"report.json", "screenshot.png"};
    EXPECT_EQ(reportFiles(folder()), want);
  }
}

// The card's "结果不对…": the outcome is noted in the card, which redraws; a saved
// report's folder is revealed, a failed one reveals nothing.
TEST_F(Reports, TheCardNotesTheOutcome) {
  const struct {
    const char* name;
    std::function<void(const fs::path& reports, const fs::path& folder)> spoil;
    std::string note;  // the start of the card's note
    bool saved;
  } cases[] = {
      {"saved", nullptr, "已保存这次的截图和识别结果，可以连同问题描述发给开发者", true},
      {"the reports folder cannot be made",
       [](const fs::path& reports, const fs::path&) { std::ofstream(reports) << "a file"; },
       "没存下来：mkdir ", false},
      {"every folder name of the second taken",
       [](const fs::path& reports, const fs::path& folder) {
         fs::create_directories(reports);
         std::ofstream(folder) << "a file";
         for (int n = 2; n <= 999; ++n) fs::create_directory(folder.string() + "-" + std::to_string(n));
       },
       "没存下来：", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(reports());
    fs::create_directories(reports().parent_path());
    if (c.spoil) c.spoil(reports(), folder());
    fill({.name = "", .capture = reportAXCapture()});
    base::logtest::capture logs;
    const auto before = OnMain([] {
      ruvi::testing::Be()->shell().ClearCalls();
      app().popup->reportNote.clear();
      return app().popup->version;
    });
    OnMain([] { app().reportProblem(); });
    const auto [note, version] = OnMain([] { return std::pair(app().popup->reportNote, app().popup->version); });
    EXPECT_TRUE(note.starts_with(c.note)) << note;
    EXPECT_EQ(version, before + 1);
    const auto calls = OnMain([] { return ruvi::testing::Be()->shell().Calls(); });
    if (c.saved) {
      EXPECT_EQ(note, c.note);
      EXPECT_EQ(calls, std::vector<std::string>{"ShowItemInFolder " + folder().string()});
      const auto logged = logs.with("已保存反馈材料：");
      ASSERT_EQ(logged.size(), 1u);
      EXPECT_TRUE(logged[0].ends_with(" 已保存反馈材料：" + folder().string())) << logged[0];
    } else {
      EXPECT_GT(note.size(), c.note.size()) << "the error follows";
      EXPECT_TRUE(calls.empty());
      EXPECT_FALSE(logs.has("已保存反馈材料"));
      EXPECT_FALSE(fs::is_regular_file(folder() / "report.json"));
    }
  }
}

// A link someone left where a report would be saved (at its files, or in place of
// its folder) never leads the save to a file outside: that file keeps its bytes and
// mode, and the report's files are files of their own, in a folder made for them.
TEST_F(Reports, NothingOutsideIsWrittenThroughALink) {
  const struct {
    const char* name;
    const char* linked;  // in the report's folder; "" for the folder itself, ".." for the reports' folder
    bool saved;
  } cases[] = {
      {"report.json linked to a file outside", "report.json", true},
      {"screenshot.png linked to a file outside", "screenshot.png", true},
      {"the report's folder linked to a folder outside", "", true},
      {"the reports' folder linked to a folder outside", "..", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(reports());
    base::TempDir elsewhere;
    const base::outsidetest::Outside outside((elsewhere.path / ".bashrc").string());
    if (std::string_view(c.linked) == "..") {
      fs::create_directories(reports().parent_path());
      fs::create_directory_symlink(elsewhere.path, reports());
    } else if (*c.linked) {
      fs::create_directories(folder());
      outside.LinkFrom((folder() / c.linked).string());
    } else {
      fs::create_directories(reports());
      fs::create_directory_symlink(elsewhere.path, folder());
    }
    fill({.name = "", .capture = reportOCRCapture(), .recognised = reportOCRFixture(), .age = 1s});
    const auto saved = OnMain([] { return app().saveReport(); });
    EXPECT_TRUE(outside.Unchanged());
    EXPECT_EQ(base::outsidetest::NamesIn(elsewhere.path.string()), ".bashrc");
    EXPECT_EQ(saved.has_value(), c.saved) << (saved ? "" : saved.error().Message());
    if (c.saved) {
      // In a folder made for it, the next name of the second: the link stays as it was.
      EXPECT_EQ(*saved, (reports() / (std::string(kFolder) + "-2")).string());
      EXPECT_TRUE(fs::is_symlink(*c.linked ? folder() / c.linked : folder()));
      EXPECT_EQ(reportFiles(*saved), (std::vector<std::string>{"report.json", "screenshot.png"}));
      for (const char* name : {"report.json", "screenshot.png"}) {
        EXPECT_FALSE(base::outsidetest::IsLink(*saved + "/" + name)) << name;
      }
    }
  }
}

// Once start-up has held the folders, the data folder (or a folder above it) swapped
// for a link to a folder outside, holding a reports folder or not: a report makes,
// writes and reads nothing there nor in the folder moved aside, and says why it was
// not saved.
TEST_F(Reports, AfterStartUpALinkInTheDataFoldersPlaceLeadsNowhere) {
  const struct {
    const char* name;
    int up;  // folders up from the data folder
    bool reportsThere;
  } cases[] = {
      {"the data folder, a reports folder where the link leads", 0, true},
      {"the data folder, nothing where the link leads", 0, false},
      {"Application Support", 1, true},
      {"Library", 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path data = reports().parent_path();
    fs::remove_all(home_.path / "Library");
    fs::remove_all(home_.path / "aside");
    const ownFolders held = holdOwnFolders();
    ASSERT_TRUE(held.data && held.data->Use());
    fill({.name = "", .capture = reportOCRCapture(), .recognised = reportOCRFixture(), .age = 1s});
    ASSERT_TRUE(OnMain([] { return app().saveReport(); }));
    fs::remove_all(folder());

    fs::path moved = data;
    for (int k = 0; k < c.up; ++k) moved = moved.parent_path();
    base::TempDir elsewhere;
    const fs::path outside = elsewhere.path / "outside";
    const fs::path outsideData = outside / fs::relative(data, moved);
    fs::create_directories(c.reportsThere ? outsideData / "reports" : outsideData);
    const base::outsidetest::Outside theirs((outsideData / "settings.json").string(), "{\"the user's\": 1}");
    const auto outsideTree = base::heldfoldertest::Tree(outside);
    fs::rename(moved, home_.path / "aside");
    fs::create_directory_symlink(outside, moved);
    const auto asideTree = base::heldfoldertest::Tree(home_.path / "aside");

    base::logtest::capture logs;
    const auto saved = OnMain([] { return app().saveReport(); });
    ASSERT_FALSE(saved) << *saved;
    EXPECT_NE(saved.error().Message().find("a link is in its place"), std::string::npos) << saved.error().Message();
    EXPECT_TRUE(theirs.Unchanged());
    EXPECT_EQ(base::heldfoldertest::Tree(outside), outsideTree) << "nothing made where the link leads";
    EXPECT_EQ(base::heldfoldertest::Tree(home_.path / "aside"), asideTree) << "nothing made in the folder aside";
    EXPECT_FALSE(logs.has("已保存反馈材料"));
    fs::remove(moved);
    fs::rename(home_.path / "aside", moved);
  }
}

// A report's save with a screenshot killed at each rename it makes in turn (it
// makes no removal): the next start leaves in the reports' folder only complete reports,
// without temporaries; a report that never completed goes with its folder. A folder
// of a report's name holding a file of the user's and no description, and a link of
// a report's name leading outside, stay as they are. Start-up clears nothing while
// this process does not hold the single-instance lock (a running instance's save).
TEST_F(Reports, AKilledSaveLeavesNoHalfReportAfterTheNextStart) {
  // A save into a folder made for it removes nothing: it runs to its end uncut.
  const struct {
    const char* kind;
    const std::vector<long>* calls;
    bool cut;
  } kinds[] = {{"rename", &base::killtest::kRenames, true}, {"removal", &base::killtest::kRemovals, false}};
  for (const auto& [kind, calls, cut] : kinds) {
    SCOPED_TRACE(kind);
    fill({.name = "", .capture = reportOCRCapture(), .recognised = reportOCRFixture(), .age = 1s});
    base::TempDir elsewhere;
    const fs::path users = reports() / "2026-01-01-000000", linked = reports() / "2026-01-02-000000";
    fs::remove_all(reports());
    fs::create_directories(users);
    std::ofstream(users / "notes.txt") << "the user's own notes";
    std::ofstream(users / "screenshot.png") << "the user's own picture";
    std::ofstream(elsewhere.path / "screenshot.png") << "another picture";
    std::ofstream(elsewhere.path / "report.json.tmp-0123456789abcdef") << "someone's";
    fs::create_directory_symlink(elsewhere.path, linked);
    const auto usersTree = base::heldfoldertest::Tree(users), outsideTree = base::heldfoldertest::Tree(elsewhere.path);
    const int kills = base::killtest::KillAtEachCall(
        *calls, [] { (void)app().saveReport(); },
        [&](int n) {
          SCOPED_TRACE(fmt::format("killed at {} {}", kind, n));
          const auto left = base::heldfoldertest::Tree(reports());
          (void)holdOwnFolders();
          EXPECT_EQ(base::heldfoldertest::Tree(reports()), left) << "cleared without the lock";
          auto top = base::OpenTop(reports().string());
          ASSERT_TRUE(top);
          auto held = (*top)->Use();
          ASSERT_TRUE(held);
          (void)clearUnfinishedReports(**held);
          const std::vector<std::string> files = reportFiles(folder());
          if (fs::exists(folder() / "report.json")) {
            EXPECT_TRUE(files == std::vector<std::string>{"report.json"} ||
                        files == (std::vector<std::string>{"report.json", "screenshot.png"}))
                << fmt::format("{}", fmt::join(files, " "));
          } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(folder()))) << fmt::format("{}", fmt::join(files, " "));
          }
          EXPECT_EQ(base::heldfoldertest::Tree(users), usersTree);
          EXPECT_EQ(base::heldfoldertest::Tree(elsewhere.path), outsideTree);
          EXPECT_TRUE(fs::is_symlink(linked));
          fs::remove_all(folder());
        });
    if (cut) {
      EXPECT_GE(kills, 1);
    } else {
      EXPECT_EQ(kills, 0);
    }
  }
}

// The report's files against every hostile kind in a report's folder of the same
// second, there before the first save or put there before a second: each save
// makes a folder of its own, so nothing blocks, nothing is read, nothing outside
// changes, and whatever stands at either name there, the report is saved. The row is the row of docs/files.md that names this file.
constexpr const char* kReportRow = "<data>/reports/<time>/report.json`, `screenshot.png";
TEST_F(Reports, EveryHostileKindAtTheReportsFiles) {
  namespace hf = base::hostilefiletest;
  for (const char* name : {"report.json", "screenshot.png"}) {
    for (hf::Kind kind : hf::kAllKinds) {
      for (hf::Moment moment : hf::kMoments) {
        SCOPED_TRACE(std::string(name) + " as " + std::string(hf::Name(kind)) + ", " + std::string(hf::Name(moment)));
        fs::remove_all(reports());
        fs::create_directories(folder());
        hf::Planted planted(kind, (folder() / name).string(), 1 << 20, moment, "{}");
        fill({.name = "", .capture = reportOCRCapture(), .recognised = reportOCRFixture(), .age = 1s});
        base::Result<std::string> saved;
        auto save = [&] { saved = OnMain([] { return app().saveReport(); }); };
        for (const std::string& p : planted.Meet(save, save, kReportRow)) ADD_FAILURE() << p;
        ASSERT_TRUE(saved) << saved.error().Message();
        EXPECT_NE(*saved, folder().string());
        EXPECT_FALSE(base::outsidetest::IsLink(*saved + "/report.json"));
      }
    }
  }
}

TEST(ReportFiles, TheTableHoldsTheRowTheMapGivesIt) {
  EXPECT_EQ(base::hostilefiletest::MapRowsOf(ZR_SOURCE_DIR, "app/report_test.cpp"), std::set<std::string>{kReportRow});
}

TEST(ReportFolder, NamedByTheLocalTimeZeroPadded) {
  core::storetest::ScopedTZ tz{"CST-8"};
  const struct {
    std::chrono::system_clock::time_point t;
    const char* name;
  } cases[] = {
      {kSaved, "2026-12-14-093005"},
      // Local midnight is still the previous day in UTC.
      {std::chrono::sys_days{std::chrono::year{2027} / 1 / 1} - 8h + 999ms, "2027-01-01-000000"},
      {std::chrono::sys_days{std::chrono::year{2026} / 3 / 5} + 15h + 4min + 9s, "2026-03-05-230409"},
  };
  for (const auto& c : cases) EXPECT_EQ(reportFolderName(c.t), c.name);
}

}  // namespace
}  // namespace zindrel
