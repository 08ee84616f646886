// The program's start-up and listeners: the self-test dictionary the build writes;
// the program's listeners on this test program's application (a real second launch
// of the program hands over to it); a quit of the whole start-up in a fresh process;
// and the program run as a child process in a home of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/dicts.hpp"
#include "app/dicts_test.hpp"
#include "app/e2e/e2e_test.hpp"
#include "app/e2e/program_test.hpp"
#include "app/inline.hpp"
#include "app/live.hpp"
#include "app/main.hpp"
#include "app/popup.hpp"
#include "app/program/start.hpp"
#include "app/region.hpp"
#include "app/onboarding.hpp"
#include "base/hostilefiletest.hpp"
#include "base/logtest.hpp"
#include "internal/core/dict.hpp"
#include "internal/core/vocab.hpp"
#include "internal/platform/folders.hpp"
#include "internal/platform/region.hpp"
#include "ruvi/app.hpp"
#include "ruvi/testing/contract/app.hpp"
#include "ruvi/testing/harness/harness.hpp"
#include "ruvi/listeners.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/window.hpp"
#include "standin/desktop/desktop.h"

namespace zindrel {
namespace {

namespace fs = std::filesystem;
namespace hf = base::hostilefiletest;
using namespace std::chrono_literals;
using e2etest::programHome;

// The dictionary written from WordNet: every part of speech under its label, nouns
// first, the exception lists' irregular forms, collocations with spaces; and the
// English to Chinese lookup of the card falls back to it.
TEST(SelfTestDictionary, HoldsWordNetsSensesAndServesEnglishToChinese) {
  auto opened = core::OpenDict(ZR_SELFTEST_DICT);
  ASSERT_TRUE(opened) << opened.error().Message();
  const core::Dict& d = **opened;
  EXPECT_EQ(d.Info.ID, "wordnet-en");
  EXPECT_EQ(d.Info.Source, "en");
  EXPECT_EQ(d.Info.Target, "en");
  EXPECT_NE(d.Info.Attribution.find("Princeton University"), std::string::npos);
  EXPECT_GT(d.Info.Entries, 140000) << "all of WordNet's lemmas";

  struct wordCase {
    std::string query, word, inflectedFrom, firstSense, laterLabel;
  };
  const std::vector<wordCase> cases = {
      {"idempotent", "idempotent", "",
       "adj. unchanged in value following multiplication by itself; \"this matrix is idempotent\"", ""},
      {"geese", "goose", "geese", "n. ", "v. "},           // an exception list's form
      {"migrations", "migration", "migrations", "n. ", ""},  // a regular plural, undone by the lookup
      {"a cappella", "a cappella", "", "adj. ", "adv. "},  // a collocation
      {"Run", "run", "", "n. ", "v. "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto r = d.Lookup(c.query);
    ASSERT_TRUE(r) << r.error().Message();
    ASSERT_TRUE(r->Main.has_value());
    EXPECT_EQ(r->Main->Word, c.word);
    EXPECT_EQ(r->InflectedFrom, c.inflectedFrom);
    ASSERT_FALSE(r->Main->Senses.empty());
    EXPECT_EQ(r->Main->Senses.front().substr(0, c.firstSense.size()), c.firstSense);
    if (!c.laterLabel.empty()) {
      EXPECT_EQ(r->Main->Senses.back().substr(0, c.laterLabel.size()), c.laterLabel);
    }
  }

  // In a dictionaries folder, as the self-test's home holds it.
  const fs::path dir = fs::path(::testing::TempDir()) / ("zindrel-dicts-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::create_symlink(ZR_SELFTEST_DICT, dir / "wordnet-en.zrd");
  auto m = newDictManager(dir.string());
  ASSERT_EQ(m->candidates("en", "zh-Hans").size(), 1u);
  const dictResult r = m->lookup("en", "zh-Hans", "idempotent");
  ASSERT_TRUE(r.Main.has_value());
  ASSERT_TRUE(r.owner);
  EXPECT_EQ(r.owner->Info.ID, "wordnet-en");
  EXPECT_EQ(r.Main->Senses.front(), cases[0].firstSense);
  fs::remove_all(dir);
}

// The program's listeners on this program's application, as main registers them (one
// case per process, so once), over a controller with the default settings; the
// process's home and temporary folder (the lock's socket) are the case's own.
class ProgramListeners : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = programHome("listeners");
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("TMPDIR", root_.c_str(), 1);
    unsetenv("XDG_RUNTIME_DIR");
    // The display only: the application's own listener decides about the last window.
    e2etest::openWorld()();
    ruvi::onMain([] { app().settings = defaultSettings(); });
    addListeners();
  }
  void TearDown() override {
    ruvi::onMain([] {
      if (auto& w = app().settingsWin) w->destroy();
    });
    fs::remove_all(root_);
  }
  static std::shared_ptr<ruvi::Window> settingsWindow() {
    return ruvi::onMainValue([] { return app().settingsWin; });
  }
  static bool settingsShown() {
    return ruvi::onMainValue([] { return app().settingsWin && app().settingsWin->IsVisible(); });
  }
  fs::path root_;
};

// A later launch of the program finds this instance, hands over and ends with status
// 0 having made nothing in its home; here Settings opens, and a further launch brings
// the same window forward.
TEST_F(ProgramListeners, ASecondLaunchEndsAtOnceAndOpensSettingsHere) {
  ruvi::App.SetName("Zindrel");
  ASSERT_TRUE(ruvi::App.RequestSingleInstanceLock());
  ASSERT_FALSE(settingsWindow());

  std::shared_ptr<ruvi::Window> first;
  for (int launch = 0; launch < 2; ++launch) {
    SCOPED_TRACE(launch);
    const fs::path other = root_ / ("second-" + std::to_string(launch));
    fs::create_directories(other / "home");
    const fs::path log = other / "second.log";
    // Its own home, this instance's temporary folder.
    const pid_t pid = e2etest::startProgram({.root = other, .log = log, .env = {{"TMPDIR", root_.string()}}});
    ASSERT_GT(pid, 0);
    int status = 0;
    bool exited = false;
    const std::string text = e2etest::waitForLine(pid, log, "\x01never", status, exited, 60s);
    if (!exited) e2etest::endProgram(pid);
    ASSERT_TRUE(exited) << text;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    EXPECT_TRUE(fs::is_empty(other / "home")) << "the second launch made nothing";
    ASSERT_TRUE(ruvi::contract::eventually([] { return app().settingsWin && app().settingsWin->IsVisible(); }, 20s));
    if (launch == 0) first = settingsWindow();
    EXPECT_EQ(settingsWindow(), first) << "one Settings window";
  }
}

// The platform's reopen request opens Settings only when no window of the
// application is visible.
TEST_F(ProgramListeners, AReopenOpensSettingsOnlyWithNoWindowVisible) {
  struct reopenCase {
    bool anyVisible, opens;
  };
  for (const reopenCase c : {reopenCase{true, false}, reopenCase{false, true}}) {
    SCOPED_TRACE(c.anyVisible);
    ruvi::onMain([&] { ruvi::fire1(ruvi::App.onActivate, c.anyVisible); });
    EXPECT_EQ(settingsShown(), c.opens);
  }
}

// With Settings the only window, closing it leaves the application running: its
// listener keeps the framework from quitting after the last window.
TEST_F(ProgramListeners, ClosingTheLastWindowLeavesTheApplicationRunning) {
  ruvi::onMain([] { ruvi::fire1(ruvi::App.onActivate, false); });
  auto win = settingsWindow();
  ASSERT_TRUE(win);
  ASSERT_EQ(ruvi::onMainValue([] { return ruvi::Windows().size(); }), 1u);
  ruvi::onMain([&] { win->Close(); });
  ASSERT_TRUE(ruvi::contract::eventually([&] { return win->IsDestroyed() && !app().settingsWin; }));
  // A quit would have stopped the main thread's queue: work still runs there.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(ruvi::onMainValue([] { return true; }));
  EXPECT_TRUE(ruvi::App.isRunning());
}

// The start of a fresh process that runs the program's set-up: a watchdog that ends
// it with status 3 after a minute, longer in slower builds (saying what did not
// finish), the world, one 1440 x 900 display at scale, and the permissions
// (accessibility as given).
void startProgramScenario(const char* unfinished, double scale, bool accessibility) {
  std::thread([unfinished] {
    std::this_thread::sleep_for(60s * e2etest::slowdown);
    ruvi::testing::Say(unfinished);
    std::_Exit(3);
  }).detach();
  ruvi::contract::appWorld();
  zrd_add_display(1, 0, 0, 1440, 900, scale);
  zrd_set_permission(zrd_permission_accessibility, accessibility);
  zrd_set_permission(zrd_permission_screen_recording, 1);
}

// Runs the application to its end and says how Run ended; main then ends the
// program as the program's own main does.
int runProgramScenario() {
  auto st = ruvi::App.Run();
  ruvi::testing::Say(st ? "run returned" : "run failed: " + st.error().Message());
  return 0;
}

// A fresh process with the program's listeners and start-up in a home of its own
// quits right after a lookup was recorded in the vocabulary book: it reports what the
// program's before-quit listener left (the flag, the book's file) and which of its
// own windows closed for real.
int quitAfterALookup() {
  // A quit that a window refuses is given up and Run would not return.
  startProgramScenario("the quit did not end the run", 2, true);
  ruvi::App.SetName("Zindrel");
  configure();
  const fs::path book = e2etest::dataDir(std::getenv("ZR_CASE_ROOT")) / "vocab.json";
  ruvi::App.OnBeforeQuit([book](ruvi::QuitEvent&) {
    // After the program's listener: what it did.
    ruvi::testing::Say(fmt::format("before-quit: quitting {}, book saved {}", quitting.load(),
                                   e2etest::readAll(book).find("\"idempotent\"") != std::string::npos));
  });
  ruvi::App.WhenReady([] {
    app().vocab->Record("en", "idempotent", "", "adj. unchanged in value following multiplication by itself",
                        {.Sentence = "Make the migration idempotent."});
    // The book's save waits half a second for more changes: it is still pending.
    ruvi::contract::appWorld().requestQuit();
  });
  auto st = ruvi::App.Run();
  auto& a = app();
  for (const auto& [name, win] : {std::pair{"card", a.popup->win}, std::pair{"selector", a.region->win},
                                  std::pair{"overlay", a.inline_->win}, std::pair{"live", a.live->win}}) {
    ruvi::testing::Say(fmt::format("{} destroyed {}", name, win->IsDestroyed()));
  }
  ruvi::testing::Say(st ? "run returned" : "run failed: " + st.error().Message());
  return 0;
}
const ruvi::testing::ChildScenario quitScenario("zindrel-program-quit", quitAfterALookup);

TEST(ProgramQuit, SetsQuittingFlushesTheBookAndClosesTheOwnWindows) {
  const fs::path root = programHome("quit", R"({"api_format": "system", "dict_prompted": true})");
  const auto r = ruvi::testing::RunChild("zindrel-program-quit", {{"HOME", (root / "home").string()},
                                                                   {"TMPDIR", root.string()},
                                                                   {"XDG_RUNTIME_DIR", ""},
                                                                   {"ZR_CASE_ROOT", root.string()},
                                                                   {"ZINDREL_SELFTEST", ""}});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("before-quit: quitting true, book saved true\n"), std::string::npos) << r.output;
  for (const char* name : {"card", "selector", "overlay", "live"}) {
    EXPECT_NE(r.output.find(fmt::format("{} destroyed true\n", name)), std::string::npos) << name << r.output;
  }
  EXPECT_NE(r.output.find("run returned\n"), std::string::npos) << r.output;
  fs::remove_all(root);
}

// A fresh process with the program's set-up in the case's home (ZR_CASE_ROOT), the
// accessibility permission as ZR_CASE_AX says: reports what start-up opened, whether
// it asked for the permission and whether the dictionary offer ran (offline its
// catalogue fetch fails at once and is logged), then quits.
int startUpFlow() {
  startProgramScenario("start-up did not finish", 2, std::string(std::getenv("ZR_CASE_AX")) == "1");
  auto* log = new base::logtest::capture;  // for the process: workers may still log at exit
  ruvi::App.SetName("Zindrel");
  configure();
  ruvi::App.WhenReady([log] {
    auto& a = app();
    for (const std::string& line : log->with("的链接")) ruvi::testing::Say("link held: " + line);
    ruvi::testing::Say(fmt::format("guide {}", a.onboarding && a.onboarding->win && a.onboarding->win->IsVisible()));
    ruvi::testing::Say(fmt::format("settings {}", a.settingsWin && a.settingsWin->IsVisible()));
    ruvi::testing::Say(fmt::format("prompts {}", zrd_prompts(zrd_permission_accessibility)));
    // Start-up ran before this listener and started the offer's worker if it made
    // one; once every worker of the program has been joined (off the main thread,
    // which they may wait for), the log says whether it ran.
    std::thread([log] {
      for (const std::string& name : stopWorkers(30s)) {
        ruvi::testing::Say("still running: " + name);
      }
      const bool offered = log->has("词典目录：");
      ruvi::testing::Say(fmt::format("offer {}", offered));
      ruvi::testing::Say(fmt::format("said: no user-data folder {}, keychain failed {}",
                                     log->with("找不到用户数据目录").size(), log->with("读取钥匙串失败").size()));
      ruvi::RunOnMain([] { ruvi::App.Quit(); });
    }).detach();
  });
  return runProgramScenario();
}
const ruvi::testing::ChildScenario startUpScenario("zindrel-program-start", startUpFlow);

// Runs the start-up scenario in the home under root (in the working directory cwd,
// when given) and returns what it reported.
ruvi::testing::ChildResult startProgram(const fs::path& root, bool accessibility, const std::string& cwd = "") {
  return ruvi::testing::RunChild("zindrel-program-start",
                                 {{"HOME", (root / "home").string()},
                                  {"TMPDIR", root.string()},
                                  {"XDG_RUNTIME_DIR", ""},
                                  {"ZR_CASE_AX", accessibility ? "1" : "0"},
                                  {"ZINDREL_DICT_URL", "http://127.0.0.1:1/"},
                                  {"ZINDREL_SELFTEST", ""}},
                                 {}, cwd);
}

// What start-up reports after the given lines, with the times it said it had no
// user-data folder and could not read the keychain.
std::string startReport(const std::string& lines, int noFolder = 0, int noKeychain = 0) {
  return fmt::format("{}said: no user-data folder {}, keychain failed {}\nrun returned\n", lines, noFolder, noKeychain);
}

// Start-up's end: a first run (no settings file) opens the guide, saves the settings
// and offers no dictionary; a settings file that does not parse is no first run (it
// is put aside and the settings saved in its place); a later run without
// accessibility asks for it, opens Settings first and then makes the offer.
TEST(ProgramStart, FirstRunGuideOrSettingsThenTheOffer) {
  struct startCase {
    std::string name;
    std::optional<std::string> settings;  // none: no file
    bool accessibility;
    std::string want;   // the reported lines
    std::string after;  // the settings file afterwards ("*": saved by start-up)
    // A damaged copy kept beside it, as a start ended between putting the damaged
    // file aside and saving the settings in its place leaves it ("": none), and the
    // provider the settings then hold, read from it.
    std::string keptCopy = "";
    std::string provider = "";
  };
  const std::vector<startCase> cases = {
      {"first run", std::nullopt, true, "guide true\nsettings false\nprompts 0\noffer false\n", "*"},
      {"first run without accessibility", std::nullopt, false, "guide true\nsettings false\nprompts 1\noffer false\n", "*"},
      {"unreadable settings", "{not json", true, "guide false\nsettings false\nprompts 0\noffer true\n", "*"},
      {"later run", R"({"api_format": "anthropic"})", true, "guide false\nsettings false\nprompts 0\noffer true\n",
       R"({"api_format": "anthropic"})"},
      {"later run without accessibility", R"({"api_format": "anthropic"})", false,
       "guide false\nsettings true\nprompts 1\noffer true\n", R"({"api_format": "anthropic"})"},
      {"a kept damaged copy only", std::nullopt, true, "guide false\nsettings false\nprompts 0\noffer true\n", "*",
       R"({"api_format": "openai", "paused": "yes"})", "openai"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = programHome("start", "", false);
    const fs::path file = e2etest::dataDir(root) / "settings.json";
    if (c.settings) std::ofstream(file) << *c.settings;
    if (!c.keptCopy.empty()) {
      // The newest of two: the start that ended kept the later one.
      std::ofstream(file.string() + ".damaged-20250101-000000") << R"({"api_format": "system", "paused": 1})";
      std::ofstream(file.string() + ".damaged-20260101-000000") << c.keptCopy;
    }
    const auto r = startProgram(root, c.accessibility);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find(startReport(c.want)), std::string::npos) << r.output;
    const std::string saved = e2etest::readAll(file);
    if (c.after == "*") {
      EXPECT_NE(saved.find(R"("api_format")"), std::string::npos) << saved;
      if (!c.provider.empty()) {
        EXPECT_EQ(nlohmann::json::parse(saved, nullptr, false).value("api_format", ""), c.provider) << saved;
      }
    } else {
      EXPECT_EQ(saved, c.after) << "only a first run saves the settings";
    }
    fs::remove_all(root);
  }
}

// A damaged settings file is kept aside at the first start, which saves the settings
// in its place (with the provider the file named, when that much of it reads): the
// second start is no first run either, and keeps that provider.
TEST(ProgramStart, ADamagedSettingsFileMakesNoLaterStartAFirstRun) {
  const struct {
    const char* name;
    const char* text;
    const char* provider;
  } cases[] = {
      {"not JSON", "{not json", "anthropic"},
      {"a value of the wrong type", R"({"api_format": "openai", "paused": "yes"})", "openai"},
      {"the on-device model named", R"({"api_format": "system", "hotkey": 61})", "system"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = programHome("damaged", c.text, false);
    const fs::path data = e2etest::dataDir(root);
    for (int start = 1; start <= 2; ++start) {
      SCOPED_TRACE(start);
      const auto r = startProgram(root, true);
      EXPECT_EQ(r.status, 0) << r.output;
      EXPECT_NE(r.output.find(startReport("guide false\nsettings false\nprompts 0\noffer true\n")),
                std::string::npos)
          << r.output;
      const nlohmann::json saved = nlohmann::json::parse(e2etest::readAll(data / "settings.json"), nullptr, false);
      EXPECT_EQ(saved.value("api_format", ""), c.provider) << saved;
      std::vector<fs::path> kept;
      for (const auto& e : fs::directory_iterator(data)) {
        if (e.path().filename().string().starts_with("settings.json.damaged-")) kept.push_back(e.path());
      }
      ASSERT_EQ(kept.size(), 1u);
      EXPECT_EQ(e2etest::readAll(kept[0]), c.text);
    }
    fs::remove_all(root);
  }
}

// A state file that is a link to a file that is not the program's (absolute, or
// relative out of the folder): each start logs the link and where it leads and
// leaves both as they are, and none is a first run (the link is there).
TEST(ProgramStart, ALinkToAFileThatDoesNotDecodeIsLeftAsItIs) {
  const std::string bashrc = "# ~/.bashrc\nexport PATH=\"$HOME/bin:$PATH\"\nalias ll='ls -l'\n";
  const struct {
    const char* name;
    const char* file;
    const char* settings;  // the settings file beside it, or "" for none
    bool relative;
  } cases[] = {
      {"settings.json to ~/.bashrc", "settings.json", "", false},
      {"vocab.json to ../../../.bashrc", "vocab.json", R"({"api_format": "anthropic"})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = programHome("link", c.settings, false);
    const fs::path home = root / "home", link = e2etest::dataDir(root) / c.file, target = home / ".bashrc";
    std::ofstream(target) << bashrc;
    fs::permissions(target, fs::perms(0644));
    fs::create_symlink(c.relative ? fs::path("../../../.bashrc") : target, link);
    const fs::path linkText = fs::read_symlink(link);
    for (int start = 1; start <= 2; ++start) {
      SCOPED_TRACE(start);
      const auto r = startProgram(root, true);
      EXPECT_EQ(r.status, 0) << r.output;
      EXPECT_NE(r.output.find(startReport("guide false\nsettings false\nprompts 0\noffer true\n")), std::string::npos)
          << r.output;
      // The logged line, after its time stamp, names the link and where it leads.
      EXPECT_NE(r.output.find(link.string() + " 是指向 " + fs::canonical(target).string()), std::string::npos)
          << r.output;
      EXPECT_EQ(e2etest::readAll(target), bashrc);
      EXPECT_EQ(fs::status(target).permissions(), fs::perms(0644));
      ASSERT_TRUE(fs::is_symlink(link));
      EXPECT_EQ(fs::read_symlink(link), linkText);
      for (const auto& e : fs::directory_iterator(home)) {
        EXPECT_FALSE(e.path().filename().string().starts_with(".bashrc.")) << e.path();
      }
    }
    fs::remove_all(root);
  }
}

// A user-data folder that cannot be made (a plain file where a folder belongs): said
// once, and the program runs without saving, writing nothing where it was started
// nor over the file in the way.
TEST(ProgramStart, AUserDataFolderThatCannotBeMadeWritesNothing) {
  for (const char* blocked : {"Application Support", "Application Support/Zindrel"}) {
    SCOPED_TRACE(blocked);
    const fs::path root = fs::path(::testing::TempDir()) / ("zindrel-nofolder-" + std::to_string(getpid()));
    fs::remove_all(root);
    const fs::path file = root / "home" / "Library" / blocked;
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "not a folder";
    fs::create_directories(root / "cwd");
    const auto r = startProgram(root, true, (root / "cwd").string());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find(startReport("guide true\nsettings false\nprompts 0\noffer false\n", 1)), std::string::npos)
        << r.output;
    EXPECT_EQ(e2etest::readAll(file), "not a folder");
    EXPECT_TRUE(fs::is_empty(root / "cwd")) << fs::directory_iterator(root / "cwd")->path();
    fs::remove_all(root);
  }
}

// The dictionary folder's catalogue and a dictionary replaced by something that is
// no regular file (a FIFO, a link to /dev/zero, a socket, a folder): start-up
// finishes as any later run does.
TEST(ProgramStart, NoKindOfFileInTheDictionaryFolderStopsStartUp) {
  for (hf::Kind kind : hf::kKinds) {
    SCOPED_TRACE(hf::Name(kind));
    const fs::path root = programHome("dictfolder", R"({"api_format": "anthropic"})", false);
    const fs::path dicts = e2etest::dataDir(root) / "dicts";
    fs::create_directories(dicts);
    hf::Make(kind, (dicts / "dicts.json").string());
    hf::Make(kind, (dicts / "en.zrd").string());
    const auto r = startProgram(root, true);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find(startReport("guide false\nsettings false\nprompts 0\noffer true\n")), std::string::npos)
        << r.output;
    fs::remove_all(root);
  }
}

// Another process holds the keychain's lock all through start-up: start-up still
// finishes, says once that the keychain failed, and takes the key from the
// environment.
TEST(ProgramStart, AKeychainHeldByAnotherProcessDoesNotStopStartUp) {
  const fs::path root = programHome("keychain", R"({"api_format": "anthropic"})", false);
  const fs::path keychains = root / "home" / "Library" / "Keychains";
  fs::create_directories(keychains);
  fs::permissions(keychains, fs::perms::owner_all);
  const std::string lock = (keychains / "login.keychain.lock").string();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0600);
    const char ok = fd >= 0 && ::flock(fd, LOCK_EX) == 0;
    (void)!::write(ready[1], &ok, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ::close(ready[0]);
  EXPECT_TRUE(ok);
  const auto r = startProgram(root, true);
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find(startReport("guide false\nsettings false\nprompts 0\noffer true\n", 0, 1)),
            std::string::npos)
      << r.output;
  fs::remove_all(root);
}

// A fresh process with the program's set-up over a display showing a line of text:
// the region selector's completion as start-up wired it, for recognise-and-copy (the
// overlay gets the recognised text) and for live translation (the live view starts).
int regionRoad() {
  startProgramScenario("the region road did not finish", 1, true);
  zrd_fill_color(1, 255, 255, 255, 255);
  const std::uint8_t black[4] = {0, 0, 0, 255}, none[4] = {0, 0, 0, 0};
  zrd_draw_text(1, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 22, black, none, 30, 30,
                "Reading the region first");
  ruvi::App.SetName("Zindrel");
  configure();
  ruvi::App.WhenReady([] {
    std::thread([] {
      auto shot = platform::GrabScreen({0, 0, 1440, 900});
      if (!shot) {
        ruvi::testing::Say("no screenshot: " + shot.error().Message());
      } else {
        const core::Rect rect{10, 10, 400, 100};
        ruvi::onMain([&] { app().region->onDone(*shot, rect, 1); });
        ruvi::contract::eventually([] { return app().inline_->phase >= inlinePhase::done; }, 30s);
        ruvi::testing::Say(ruvi::onMainValue([] {
          const inlineView& v = *app().inline_;
          return fmt::format("overlay {} {} {} \"{}\"", v.visible, int(v.phase), v.ocrOnly, v.source);
        }));
        ruvi::onMain([&] { app().region->onDone(*shot, rect, 2); });
        ruvi::testing::Say(fmt::format("live {}", ruvi::onMainValue([] { return app().live->visible; })));
      }
      ruvi::RunOnMain([] { ruvi::App.Quit(); });
    }).detach();
  });
  return runProgramScenario();
}
const ruvi::testing::ChildScenario regionScenario("zindrel-program-region", regionRoad);

// The scenario runs in a copy of this test program laid out as a bundle, so that
// start-up finds the recognition models in its resources as the program does.
TEST(ProgramRegion, ADraggedRectangleReachesTheOverlayOrTheLiveView) {
  const fs::path root = programHome("region", R"({"dict_prompted": true, "local_only": true})");
  const fs::path exe = e2etest::bundleCopy(root, fs::read_symlink("/proc/self/exe"), true);
  const fs::path log = root / "region.log";
  const pid_t pid = e2etest::startProgram({.root = root,
                                           .log = log,
                                           .env = {{"RUVI_TEST_CHILD", "zindrel-program-region"},
                                                   {"ZR_DESKTOP_SCENARIO", ""}},
                                           .exe = exe.string()});
  ASSERT_GT(pid, 0);
  int status = 0;
  bool exited = false;
  const std::string text = e2etest::waitForLine(pid, log, "\x01never", status, exited, 120s);
  if (!exited) e2etest::endProgram(pid);
  EXPECT_TRUE(exited && WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
  // In this order; the program's log lines come between them.
  std::size_t at = 0;
  for (const char* line : {"overlay true 2 true \"Reading the region first\"\n", "live true\n", "run returned\n"}) {
    at = text.find(line, at);
    EXPECT_NE(at, std::string::npos) << line << text;
    if (at == std::string::npos) break;
  }
  // The live view was still watching at the quit: its watcher ends with the others.
  EXPECT_EQ(text.find("still runs after the stop"), std::string::npos) << text;
  fs::remove_all(root);
}

// Output whose reader has gone (`Zindrel | head` once head has ended): each write of
// the log fails and the program runs on, a first start through its self-test's
// screenshots or to its save of the settings, then quits on SIGTERM as usual, with
// status 0, not ended by the broken pipe at its first line.
TEST(ProgramOutput, AClosedOutputPipeEndsNoRun) {
  const struct {
    const char* name;
    const char* selftest;
    const char* until;  // the file in root that shows how far it ran
    // A report that never completed, which start-up clears, and logs, before the run.
    bool unfinishedReport = false;
  } cases[] = {
      {"asked to quit", "", "home/Library/Application Support/Zindrel/settings.json"},
      {"running the self-test", "popup", "shots/live-message.png"},
      {"logging before the run", "", "home/Library/Application Support/Zindrel/settings.json", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = programHome("closed-output", "");
    const fs::path shots = root / "shots";
    fs::create_directories(shots);
    const fs::path unfinished = e2etest::dataDir(root) / "reports" / "2026-01-01-000000";
    if (c.unfinishedReport) {
      fs::create_directories(unfinished);
      std::ofstream(unfinished / "screenshot.png") << "cut short";
    }
    const pid_t pid = e2etest::startProgram({.root = root,
                                             .log = root / "unwritten.log",
                                             .selftest = c.selftest,
                                             .shots = shots.string(),
                                             .closedOutput = true});
    ASSERT_GE(pid, 0);
    int status = 0;
    bool exited = false;
    base::PollUntil(
        [&] {
          if (fs::exists(root / c.until)) return true;
          exited = waitpid(pid, &status, WNOHANG) == pid;
          return exited;
        },
        e2etest::kGiveUp, 20ms);
    if (!exited) status = e2etest::endProgram(pid);
    EXPECT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(exited) << "ended before " << c.until;
    EXPECT_FALSE(fs::exists(unfinished)) << "cleared at start-up";
    fs::remove_all(root);
  }
}

}  // namespace
}  // namespace zindrel
