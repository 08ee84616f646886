// The plugin, its state file, its schedule and whole update runs, under a fake clock
// and timer, with a check that never reaches a network and an opener that answers
// through Respond as a user would.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "base/heldfoldertest.hpp"
#include "base/hostilefiletest.hpp"
#include "base/logtest.hpp"
#include "base/outsidetest.hpp"
#include "base/tempdir.hpp"
#include "base/text.hpp"
#include "ruvi/plugins/updater/internal/frontend/apprun_test.hpp"
#include "ruvi/plugin.hpp"
#include "ruvi/plugins/updater/session.hpp"
#include "ruvi/plugins/updater/updater.hpp"
#include "ruvi/updater_test.hpp"

namespace ruvi::updater {
namespace {

namespace F = frontend;
using namespace std::chrono_literals;
using tp = std::chrono::system_clock::time_point;

tp at(const char* rfc3339) { return *base::ParseRFC3339(rfc3339); }

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<absent>";
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// ---- the state file and the next check --------------------------------------------

TEST(UpdaterState, EncodedCompactlyInOrderWithoutDefaults) {
  const char* tz = std::getenv("TZ");
  const std::string saved = tz ? tz : "";
  setenv("TZ", "UTC-2", 1);  // two hours east of UTC
  tzset();
  struct row {
    state s;
    std::string text;
  } rows[] = {
      {{}, "{}"},
      {{.AutomaticChecks = false}, R"({"automaticChecks":false})"},
      {{.AutomaticChecks = true, .AutomaticDownloads = true, .SkippedVersion = "1.2", .LastCheck = at("2026-03-01T10:00:00.5Z")},
       R"({"automaticChecks":true,"automaticDownloads":true,"skippedVersion":"1.2","lastCheck":"2026-03-01T12:00:00.5+02:00"})"},
      {{.LastCheck = at("2026-03-01T10:00:00.123456789Z")}, R"({"lastCheck":"2026-03-01T12:00:00.123456789+02:00"})"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(encodeState(r.s), r.text);
    auto back = decodeState(r.text);
    ASSERT_TRUE(back) << r.text;
    EXPECT_EQ(*back, r.s) << r.text;
  }
  if (tz) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

TEST(UpdaterState, ReadingIgnoresOtherKeysAndRefusesMalformedFiles) {
  auto only = decodeState(R"({"skippedVersion":"2.0","other":1,"AutomaticChecks":false})");
  ASSERT_TRUE(only);
  EXPECT_EQ(*only, (state{.SkippedVersion = "2.0"}));
  for (const char* bad : {"", "[]", "{", R"({"automaticChecks":"yes"})", R"({"lastCheck":"yesterday"})"})
    EXPECT_FALSE(decodeState(bad)) << bad;
}

TEST(UpdaterSchedule, NextCheck) {
  const tp now = at("2026-05-01T12:00:00Z");
  struct row {
    const char* name;
    tp last, failed;
    std::chrono::nanoseconds interval;
    tp want;
  } rows[] = {
      {"never checked: overdue", tp{}, tp{}, 24h, tp{} + 24h},
      {"23 h ago", now - 23h, tp{}, 24h, now + 1h},
      {"clock set back", now + 5h, tp{}, 24h, now + 24h},
      {"failed 10 min ago, regular past", now - 30h, now - 10min, 24h, now + 50min},
      {"failed, shorter interval", now - 30h, now - 10min, 30min, now + 20min},
      {"failed, regular later", now - 1h, now - 10min, 24h, now + 23h},
  };
  for (const auto& r : rows) EXPECT_EQ(nextCheck(r.last, r.failed, r.interval, now), r.want) << r.name;
}

// ---- a fake system ---------------------------------------------------------------------

struct fakeSystem {
  std::mutex mu;
  tp now = at("2026-05-01T12:00:00Z");
  struct timer {
    std::chrono::nanoseconds delay;
    std::function<void()> fn;
    bool stopped = false;
  };
  std::vector<std::shared_ptr<timer>> timers;
  std::vector<std::thread> workers;
  bool enabled = true;
  int checks = 0;
  std::function<base::Result<std::optional<release>>(const base::Context&)> check;
  std::vector<std::function<void()>> resumeListeners;
  int relaunches = 0;
  // The user-data folder; home, when set, the top it is reached from one level at a
  // time by name, as start-up reaches it from the home ("": the folder is the top).
  std::optional<std::string> dir;
  std::string home;
  std::shared_ptr<base::Level> level;  // held as the framework holds it, for dir

  environment env() {
    return {
        .now = [this] { std::lock_guard l(mu); return now; },
        .after =
            [this](std::chrono::nanoseconds d, std::function<void()> fn) -> std::function<void()> {
          auto t = std::make_shared<timer>(timer{d, std::move(fn)});
          std::lock_guard l(mu);
          timers.push_back(t);
          return [this, t] {
            std::lock_guard l(mu);
            t->stopped = true;
          };
        },
        .go = [this](std::function<void()> fn) { std::lock_guard l(mu); workers.emplace_back(std::move(fn)); },
        .enabled = [this] { std::lock_guard l(mu); return enabled; },
        .check =
            [this](const base::Context& ctx) {
              {
                std::lock_guard l(mu);
                checks++;
              }
              return check ? check(ctx) : base::Result<std::optional<release>>(std::optional<release>{});
            },
        .onResume = [this](std::function<void()> fn) { std::lock_guard l(mu); resumeListeners.push_back(std::move(fn)); },
        .relaunch = [this] { std::lock_guard l(mu); relaunches++; },
        .userData = [this]() -> base::Result<std::shared_ptr<base::Level>> {
          std::lock_guard l(mu);
          if (!dir) return base::Fail("no user-data folder");
          if (level && level->path() == *dir) return level;
          auto top = base::OpenTop(home.empty() ? *dir : home);
          if (!top) return base::Fail(top.error().AsError());
          level = home.empty() ? *top
                               : (*top)->Below(std::filesystem::path(*dir).lexically_relative(home).string(),
                                               base::FolderLinks::Follow);
          return level;
        },
        .whenReady = [](std::function<void()> fn) { fn(); },
    };
  }
  // The delay of the armed timer, none when nothing is armed.
  std::optional<std::chrono::nanoseconds> armed() {
    std::lock_guard l(mu);
    for (auto it = timers.rbegin(); it != timers.rend(); ++it)
      if (!(*it)->stopped) return (*it)->delay;
    return std::nullopt;
  }
  int checked() {
    std::lock_guard l(mu);
    return checks;
  }
  // Fires the armed timer (its worker then begins an automatic session).
  void fire() {
    std::shared_ptr<timer> t;
    {
      std::lock_guard l(mu);
      for (auto it = timers.rbegin(); it != timers.rend() && !t; ++it)
        if (!(*it)->stopped) t = *it;
    }
    ASSERT_TRUE(t) << "no timer armed";
    t->fn();
  }
  // Waits for every worker started so far (and those they start).
  void join() {
    for (;;) {
      std::vector<std::thread> ws;
      {
        std::lock_guard l(mu);
        ws.swap(workers);
      }
      if (ws.empty()) return;
      for (auto& w : ws) w.join();
    }
  }
};

// The window's side: it makes the window, shows it and keeps the session, so the test
// can answer what it shows.
struct userAtWindow {
  std::mutex mu;
  std::condition_variable cv;
  std::shared_ptr<F::Session> s;
  std::shared_ptr<ruvi::Window> win;
  int opened = 0;
  // The prompt last answered: the view it was on stays current, one higher, until
  // the session moves on, and is not a new question.
  std::int64_t answered = -2;

  F::Open fn() {
    return [this](std::shared_ptr<F::Session> session) {
      auto w = session->NewWindow(nullptr);
      F::Show(w, session->User());
      std::lock_guard l(mu);
      s = session;
      win = w;
      opened++;
      cv.notify_all();
    };
  }
  int count() {
    std::lock_guard l(mu);
    return opened;
  }
  // Waits until the open window shows a new question with a button answering action.
  F::View showing(const F::Action& action) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    std::shared_ptr<F::Session> session;
    {
      std::unique_lock l(mu);
      cv.wait_until(l, end, [&] { return s != nullptr; });
      session = s;
    }
    if (!session) return {};
    for (;;) {
      F::View v = session->Current().first;
      for (const auto& b : v.Buttons)
        if (b.Action == action && v.Prompt > answered + 1) return v;
      if (std::chrono::steady_clock::now() > end) return v;
      std::this_thread::sleep_for(2ms);
    }
  }
  // Answers the question on screen with the button of action.
  void press(const F::Action& action, bool checked = false) {
    F::View v = showing(action);
    std::lock_guard l(mu);
    ASSERT_TRUE(s);
    s->Respond(v.Prompt, action, checked);
    answered = v.Prompt;
  }
};

class UpdaterRun : public ::testing::Test {
 protected:
  void SetUp() override { sys_.dir = dir_.path.string(); }
  void TearDown() override {
    if (u_) {
      // Close whatever still waits, then let every worker finish.
      for (int i = 0; i < 3; ++i)
        if (auto w = user_.win) w->Close();
    }
    sys_.join();
    resetActiveForTest();
  }
  std::shared_ptr<updater> make(Options o = {}) {
    if (o.Language.empty()) o.Language = "en";
    u_ = std::make_shared<updater>(std::move(o), user_.fn(), sys_.env());
    return u_;
  }
  // A release whose installation reports progress and succeeds, or fails with failure.
  release offered(const std::string& version, std::string failure = {}) {
    return {.version = version,
            .notes = "* faster",
            .install = [this, failure](const base::Context&, const std::function<void(std::int64_t, std::int64_t)>& p) {
              installs++;
              p(5'000'000, 20'000'000);
              p(20'000'000, 20'000'000);
              return failure.empty() ? base::Status{} : base::Status(base::Fail(failure));
            }};
  }
  void offer(const release& r) {
    sys_.check = [r](const base::Context&) { return base::Result<std::optional<release>>(r); };
  }
  std::string file() { return readFile((dir_.path / "updater.json").string()); }
  // Runs begin on a worker, as CheckForUpdates and the timer do; what the user
  // answers next is the window this session opens.
  void begin(bool user) {
    {
      std::lock_guard l(user_.mu);
      user_.s = nullptr;
      user_.win = nullptr;
      user_.answered = -2;
    }
    auto u = u_;
    sys_.env().go([u, user] { u->begin(user); });
  }

  base::TempDir dir_;
  fakeSystem sys_;
  userAtWindow user_;
  std::shared_ptr<updater> u_;
  std::atomic<int> installs{0};
};

// ---- state and schedule --------------------------------------------------------------

TEST_F(UpdaterRun, StateThroughThePublicFunctions) {
  resetActiveForTest(make());
  EXPECT_TRUE(AutomaticChecks());
  EXPECT_FALSE(AutomaticDownloads());
  EXPECT_EQ(LastCheck(), tp{});
  EXPECT_EQ(file(), "<absent>") << "nothing written before a change";
  SetAutomaticChecks(false);
  EXPECT_EQ(file(), R"({"automaticChecks":false})");
  EXPECT_FALSE(AutomaticChecks());
  SetAutomaticDownloads(true);
  EXPECT_EQ(file(), R"({"automaticChecks":false,"automaticDownloads":true})");
  EXPECT_TRUE(AutomaticDownloads());
}

TEST_F(UpdaterRun, AStoredFileAndTheDefaultsItLeaves) {
  std::ofstream(dir_.path / "updater.json") << R"({"skippedVersion":"2.0","x":[1]})";
  auto u = make({.DisableAutomaticChecks = true});
  EXPECT_FALSE(u->automaticChecks()) << "the option's default";
  EXPECT_EQ(u->current(), (state{.SkippedVersion = "2.0"}));
  std::ofstream(dir_.path / "updater.json", std::ios::trunc) << "{not json";
  auto fresh = std::make_shared<updater>(Options{.Language = "en"}, user_.fn(), sys_.env());
  EXPECT_EQ(fresh->current(), state{}) << "a malformed file gives the defaults";
}

// A state file that is no regular file gives the defaults at once.
TEST_F(UpdaterRun, AStateFileThatIsNoRegularFileGivesTheDefaults) {
  namespace hf = base::hostilefiletest;
  const std::string path = (dir_.path / "updater.json").string();
  for (hf::Kind kind : hf::kKinds) {
    SCOPED_TRACE(hf::Name(kind));
    std::filesystem::remove_all(path);
    hf::Make(kind, path);
    auto fresh = std::make_shared<updater>(Options{.Language = "en"}, user_.fn(), sys_.env());
    state got{.SkippedVersion = "not read"};
    ASSERT_TRUE(hf::EndsPromptly([&] { got = fresh->current(); }, {path}));
    EXPECT_EQ(got, state{});
  }
}

// The updater's files, each through its real reader and writer, against every hostile
// kind: nothing blocks, nothing reads past the file's bound, nothing outside changes.
// The rows are the rows of docs/files.md that name this file.
struct updaterFile {
  const char* row;   // the path as docs/files.md writes it
  const char* name;  // in the folder
  std::size_t bound;
  const char* good;  // text the updater reads as its own
  // Read as at start-up, and written again as a change does (nothing for a file
  // only read).
  std::function<void(updater& u, const std::string& dir)> load, save;
};
const updaterFile kUpdaterFiles[] = {
    {"<data>/updater.json", "updater.json", kMaxStateFile, R"({"skippedVersion":"2.0"})",
     [](updater& u, const std::string&) { (void)u.current(); },
     [](updater& u, const std::string&) { u.update([](state& s) { s.SkippedVersion = "3.0"; }); }},
    {"<resources>/icon.png", "icon.png", 16 << 20, "\x89PNG",
     [](updater&, const std::string& dir) { (void)iconFrom({}, dir); },
     [](updater&, const std::string& dir) { (void)iconFrom({}, dir); }},
};

// The user-data folder below a home, as the framework reaches it.
constexpr const char* kDataBelowHome = "Library/Application Support/Zr";

// The state's saves stay in the folder it was read in (see base/heldfoldertest.hpp),
// the data folder and each folder above it below the home moved alike.
TEST_F(UpdaterRun, TheStateIsSavedOnlyInTheFolderItWasReadIn) {
  std::shared_ptr<updater> fresh;
  int skipped = 3;
  base::heldfoldertest::ExpectSavesHeld({
      .name = "updater.json",
      .begin =
          [&](const std::filesystem::path& home) {
            sys_.home = home.string();
            sys_.dir = (home / kDataBelowHome).string();
            return base::heldfoldertest::Place{*sys_.dir, *sys_.dir + "/updater.json"};
          },
      .good = R"({"skippedVersion":"2.0"})",
      .load =
          [&] {
            fresh = std::make_shared<updater>(Options{.Language = "en"}, user_.fn(), sys_.env());
            (void)fresh->current();
          },
      .save = [&] { fresh->update([&](state& s) { s.SkippedVersion = std::to_string(++skipped) + ".0"; }); },
  });
  sys_.home.clear();
  sys_.dir = dir_.path.string();
}

// After the first save a folder on the way to the data folder (or the data folder
// itself) is deleted or renamed aside and a link to a folder outside is made at its
// name: the next save writes nothing where the link leads and fails, said once in
// the log; once the link is gone again, the save lands in the data folder found
// again by name from the home.
TEST_F(UpdaterRun, ALinkMadeInPlaceOfAFolderOnTheWayTakesNoSave) {
  namespace fs = std::filesystem;
  namespace hft = base::heldfoldertest;
  struct row {
    const char* deleted;  // below the home, deleted first ("": none)
    const char* linked;   // below the home, renamed aside (when still there), a link made at its name
  } rows[] = {
      {"Library", "Library"},
      {"", "Library"},
      {"Library/Application Support", "Library/Application Support"},
      {"", "Library/Application Support"},
      {kDataBelowHome, kDataBelowHome},
      {"", kDataBelowHome},
      {"Library/Application Support", "Library"},
  };
  for (const row& r : rows) {
    const bool same = std::string_view(r.deleted) == r.linked;
    SCOPED_TRACE(std::string(*r.deleted ? r.deleted + std::string(" deleted, ") : "") + (same ? "" : r.linked) +
                 (same ? "" : " renamed aside, ") + "a link made at its name");
    base::TempDir home, outside;
    sys_.home = home.path.string();
    sys_.dir = (home.path / kDataBelowHome).string();
    const std::string path = *sys_.dir + "/updater.json";
    fs::create_directories(*sys_.dir);
    auto u = std::make_shared<updater>(Options{.Language = "en"}, user_.fn(), sys_.env());
    u->update([](state& s) { s.SkippedVersion = "2.0"; });
    ASSERT_EQ(readFile(path), R"({"skippedVersion":"2.0"})");

    if (*r.deleted) fs::remove_all(home.path / r.deleted);
    const fs::path at = home.path / r.linked, aside = home.path / "aside";
    const bool renamed = fs::exists(at);
    if (renamed) fs::rename(at, aside);
    const auto asideTree = renamed ? hft::Tree(aside) : std::map<std::string, std::string>{};
    fs::create_directory_symlink(outside.path, at);
    {
      base::logtest::capture log;
      u->update([](state& s) { s.SkippedVersion = "3.0"; });
      u->update([](state& s) { s.SkippedVersion = "4.0"; });
      EXPECT_TRUE(fs::is_empty(outside.path)) << "nothing is made where the link leads";
      EXPECT_EQ(log.with("nothing is saved in it").size(), 1u) << "the refusal is said, once";
    }
    if (renamed) {
      EXPECT_EQ(hft::Tree(aside), asideTree) << "the folder renamed aside is left as it was";
    }

    fs::remove(at);
    u->update([](state& s) { s.SkippedVersion = "5.0"; });
    EXPECT_EQ(readFile(path), R"({"skippedVersion":"5.0"})") << "saved in the data folder found again by name";
    EXPECT_TRUE(fs::is_empty(outside.path));
  }
  sys_.home.clear();
  sys_.dir = dir_.path.string();
}

// Whether the kind is there at start-up or put there while the updater runs.
TEST_F(UpdaterRun, EveryFileMeetsEveryHostileKind) {
  namespace hf = base::hostilefiletest;
  for (const updaterFile& f : kUpdaterFiles) {
    for (hf::Kind kind : hf::kAllKinds) {
      for (hf::Moment moment : hf::kMoments) {
        SCOPED_TRACE(std::string(f.row) + ", " + std::string(hf::Name(kind)) + ", " + std::string(hf::Name(moment)));
        const std::string path = (dir_.path / f.name).string();
        std::filesystem::remove_all(path);
        if (moment == hf::Moment::AfterLoad) std::ofstream(path) << f.good;
        auto fresh = std::make_shared<updater>(Options{.Language = "en"}, user_.fn(), sys_.env());
        {
          hf::Planted planted(kind, path, f.bound, moment, f.good);
          const std::string dir = dir_.path.string();
          for (const std::string& p :
               planted.Meet([&] { f.load(*fresh, dir); }, [&] { f.save(*fresh, dir); }, f.row))
            ADD_FAILURE() << p;
        }
        std::filesystem::remove_all(path);
      }
    }
  }
}

// The choices never make a file the updater could not read back: past the bound the
// file stays as it was (and the choice stays in memory).
TEST_F(UpdaterRun, AStateLongerThanTheReaderTakesIsNotWritten) {
  auto u = make();
  u->update([](state& s) { s.SkippedVersion = "2.0"; });
  const std::string before = file();
  ASSERT_EQ(before, R"({"skippedVersion":"2.0"})");
  u->update([](state& s) { s.SkippedVersion = std::string(kMaxStateFile, '9'); });
  EXPECT_EQ(file(), before);
  EXPECT_EQ(u->current().SkippedVersion.size(), kMaxStateFile);
  EXPECT_EQ(base::outsidetest::NamesIn(dir_.path.string()), "updater.json");
}

TEST(UpdaterFiles, TheTableHoldsTheRowsTheMapGivesIt) {
  namespace hf = base::hostilefiletest;
  std::set<std::string> have;
  for (const updaterFile& f : kUpdaterFiles) have.insert(f.row);
  EXPECT_EQ(hf::MapRowsOf(ZR_SOURCE_DIR, "ruvi/plugins/updater/run_test.cpp"), have);
}

// The framework holds the user-data folder for as long as the home it was reached
// from (a test program's next test has another): the saves follow the folder it
// holds now, and keep to the one held before when it gives none.
TEST_F(UpdaterRun, TheSavesFollowTheFolderTheFrameworkHoldsNow) {
  base::TempDir other;
  auto u = make();
  u->update([](state& s) { s.SkippedVersion = "2.0"; });
  ASSERT_EQ(file(), R"({"skippedVersion":"2.0"})");
  sys_.dir = other.path.string();
  u->update([](state& s) { s.SkippedVersion = "3.0"; });
  EXPECT_EQ(u->file(), (other.path / "updater.json").string());
  EXPECT_EQ(readFile(u->file()), R"({"skippedVersion":"3.0"})");
  EXPECT_EQ(file(), R"({"skippedVersion":"2.0"})") << "the file of the folder before is left as it was";
  sys_.dir.reset();
  u->update([](state& s) { s.SkippedVersion = "4.0"; });
  EXPECT_EQ(readFile((other.path / "updater.json").string()), R"({"skippedVersion":"4.0"})");
}

TEST_F(UpdaterRun, WithoutAUserDataFolderNothingIsWritten) {
  sys_.dir.reset();
  auto u = make();
  u->update([](state& s) { s.AutomaticDownloads = true; });
  EXPECT_TRUE(u->current().AutomaticDownloads);
  EXPECT_EQ(u->file(), "");
  EXPECT_EQ(file(), "<absent>");
}

TEST_F(UpdaterRun, ScheduleUnderTheFakeClock) {
  auto u = make();
  EXPECT_EQ(u->opts.Interval, 24h) << "0 means a day";
  u->schedule();
  EXPECT_FALSE(sys_.armed()) << "not before the start";
  u->start();
  EXPECT_EQ(sys_.armed(), 10s) << "a fresh installation checks 10 s after ready";

  u->update([&](state& s) { s.LastCheck = sys_.now - 23h; });
  u->schedule();
  EXPECT_EQ(sys_.armed(), 1h);
  u->update([&](state& s) { s.LastCheck = sys_.now + 3h; });
  u->schedule();
  EXPECT_EQ(sys_.armed(), 24h) << "the clock was set back";

  u->update([&](state& s) { s.LastCheck = sys_.now - 30h; });
  sys_.now += 10min;
  u->checked(base::Error("offline"));
  sys_.now += 10min;
  u->schedule();
  EXPECT_EQ(sys_.armed(), 50min) << "an hour after the failure";

  // A wake from sleep plans afresh.
  ASSERT_EQ(sys_.resumeListeners.size(), 1u);
  sys_.now += 45min;
  sys_.resumeListeners[0]();
  sys_.join();
  EXPECT_EQ(sys_.armed(), 5min);

  resetActiveForTest(u);
  SetAutomaticChecks(false);
  EXPECT_FALSE(sys_.armed()) << "turning checks off stops the timer";
  SetAutomaticChecks(true);
  EXPECT_EQ(sys_.armed(), 5min);
}

TEST_F(UpdaterRun, ShorterIntervalAfterAFailure) {
  auto u = make({.Interval = 30min});
  u->start();
  u->update([&](state& s) { s.LastCheck = sys_.now - 30h; });
  u->checked(base::Error("offline"));
  sys_.now += 10min;
  u->schedule();
  EXPECT_EQ(sys_.armed(), 20min);
}

TEST_F(UpdaterRun, DisabledOrOffArmsNothing) {
  sys_.enabled = false;
  make()->start();
  EXPECT_FALSE(sys_.armed());
  EXPECT_TRUE(sys_.resumeListeners.empty()) << "no resume listener either";

  sys_.enabled = true;
  auto off = make({.DisableAutomaticChecks = true});
  off->start();
  EXPECT_FALSE(sys_.armed());
  EXPECT_FALSE(off->automaticChecks());
}

// ---- runs ----------------------------------------------------------------------------

TEST_F(UpdaterRun, ASkippedVersionIsShownOnlyToTheUser) {
  auto u = make();
  u->update([](state& s) { s.SkippedVersion = "2.0"; });
  offer(offered("2.0"));
  u->start();
  sys_.fire();
  sys_.join();
  EXPECT_EQ(user_.count(), 0) << "an automatic check shows nothing";
  EXPECT_EQ(u->current().LastCheck, sys_.now);
  EXPECT_EQ(sys_.armed(), 24h) << "re-armed after the session";

  begin(true);
  user_.press(F::ActionInstall);  // the available view, offered to the user
  user_.press(F::ActionLater);    // the relaunch, not now
  sys_.join();
  EXPECT_EQ(installs, 1);
}

TEST_F(UpdaterRun, AutomaticDownloadsInstallSilentlyAndStopChecks) {
  auto u = make();
  u->update([](state& s) { s.AutomaticDownloads = true; });
  offer(offered("2.0"));
  u->start();
  sys_.fire();
  sys_.join();
  EXPECT_EQ(installs, 1);
  EXPECT_EQ(user_.count(), 0) << "no window";
  EXPECT_FALSE(sys_.armed()) << "nothing more until a relaunch";
  u->begin(false);
  EXPECT_EQ(sys_.checked(), 1) << "no automatic session while an update waits";

  // The user's next check offers the relaunch at once, without asking the feed.
  begin(true);
  user_.press(F::ActionRelaunch);
  sys_.join();
  EXPECT_EQ(sys_.checked(), 1);
  EXPECT_EQ(sys_.relaunches, 1);
}

TEST_F(UpdaterRun, AnswersToTheAvailableView) {
  auto u = make();
  offer(offered("2.0"));
  // "later" with the box ticked stores automatic downloads, installs nothing.
  begin(true);
  user_.press(F::ActionLater, true);
  sys_.join();
  EXPECT_EQ(installs, 0);
  EXPECT_EQ(u->current().AutomaticDownloads, true);
  EXPECT_EQ(u->current().SkippedVersion, "");

  // Closing the window stores nothing, not even the box.
  const std::string before = file();
  begin(true);
  user_.showing(F::ActionInstall);
  user_.win->Close();
  sys_.join();
  EXPECT_EQ(file(), before);

  // "skip" stores the version.
  begin(true);
  user_.press(F::ActionSkip, false);
  sys_.join();
  EXPECT_EQ(u->current(), (state{.SkippedVersion = "2.0", .LastCheck = sys_.now}));
}

TEST_F(UpdaterRun, AUserCheckJoinsARunningDownload) {
  auto u = make();
  u->update([](state& s) { s.AutomaticDownloads = true; });
  std::promise<void> go;
  auto released = go.get_future().share();
  std::promise<void> downloading;
  release r = offered("2.0");
  r.install = [&, released](const base::Context&, const std::function<void(std::int64_t, std::int64_t)>& p) {
    p(5'000'000, 20'000'000);
    downloading.set_value();
    released.wait();
    p(20'000'000, 20'000'000);
    installs++;
    return base::Status{};
  };
  offer(r);
  u->start();
  sys_.fire();
  downloading.get_future().wait();
  EXPECT_EQ(user_.count(), 0);
  begin(true);  // no second session: the running one opens its window
  const F::View v = user_.showing(F::ActionCancel);
  EXPECT_EQ(v.Progress, 0.25) << "the download's progress";
  EXPECT_EQ(user_.count(), 1);
  go.set_value();
  user_.press(F::ActionRelaunch);
  sys_.join();
  EXPECT_EQ(sys_.checked(), 1);
  EXPECT_EQ(installs, 1);
  EXPECT_EQ(sys_.relaunches, 1);
}

TEST_F(UpdaterRun, CancellingTheCheckRecordsNothing) {
  auto u = make();
  u->update([&](state& s) { s.LastCheck = sys_.now - 30h; });
  sys_.check = [](const base::Context& ctx) -> base::Result<std::optional<release>> {
    while (!ctx.WaitFor(std::chrono::hours(1))) {
    }  // until cancelled
    return std::unexpected(base::Error("cancelled"));
  };
  u->start();
  begin(true);
  user_.press(F::ActionCancel);
  sys_.join();
  EXPECT_EQ(u->current().LastCheck, sys_.now - 30h);
  EXPECT_EQ(sys_.armed(), 10s) << "overdue: 10 s after the session ended, no failure delay";
}

TEST_F(UpdaterRun, CheckAndInstallFailures) {
  auto u = make();
  u->update([](state& s) { s.AutomaticDownloads = true; });
  // An automatic session fails quietly, checking and installing.
  sys_.check = [](const base::Context&) -> base::Result<std::optional<release>> {
    return std::unexpected(base::Error("offline"));
  };
  u->start();
  sys_.fire();
  sys_.join();
  EXPECT_EQ(user_.count(), 0);
  EXPECT_EQ(sys_.armed(), 1h) << "an hour after the failure";
  offer(offered("2.0", "disk full"));
  sys_.fire();
  sys_.join();
  EXPECT_EQ(installs, 1);
  EXPECT_EQ(user_.count(), 0) << "an install failure nobody asked about is not shown";

  // The user sees both.
  sys_.check = [](const base::Context&) -> base::Result<std::optional<release>> {
    return std::unexpected(base::Error("offline"));
  };
  begin(true);
  F::View v = user_.showing(F::ActionOK);
  EXPECT_EQ(v.Detail, "offline");
  user_.press(F::ActionOK);
  sys_.join();
  offer(offered("2.0", "disk full"));
  begin(true);
  user_.press(F::ActionInstall);
  v = user_.showing(F::ActionOK);
  EXPECT_EQ(v.Detail, "disk full");
  user_.press(F::ActionOK);
  sys_.join();
}

TEST_F(UpdaterRun, UnavailableAndUpToDate) {
  auto u = make();
  sys_.enabled = false;
  begin(true);
  user_.press(F::ActionOK);
  sys_.join();
  EXPECT_EQ(sys_.checked(), 0);
  sys_.enabled = true;
  begin(true);  // the feed has nothing newer
  const F::View v = user_.showing(F::ActionOK);
  EXPECT_EQ(v.Title, u->texts().upToDateView().Title);
  user_.press(F::ActionOK);
  sys_.join();
  EXPECT_EQ(u->current().LastCheck, sys_.now);
}

// ---- the plugin ----------------------------------------------------------------------

TEST_F(UpdaterRun, PluginRegistration) {
  resetActiveForTest();
  ruvi::Plugin first = New({.Language = "en"});
  EXPECT_EQ(first.Name, "updater");
  EXPECT_FALSE(first.Service.nil);
  ASSERT_TRUE(first.Setup());
  auto theFirst = active();
  ASSERT_TRUE(theFirst);
  auto second = New({});
  auto st = second.Setup();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "another updater plugin is used");
  EXPECT_EQ(active(), theFirst);

  resetActiveForTest();
  Options bad;
  bad.Strings["en"].AvailableMessage = "%[9]s";
  EXPECT_FALSE(New(bad).Setup());
  EXPECT_FALSE(active()) << "invalid overrides: nothing becomes active";

  ASSERT_TRUE(New({.Language = "zh-Hans"}).Setup());
  auto item = MenuItem();
  EXPECT_EQ(item->Label, "检查更新…");
  EXPECT_TRUE(item->Click);
  resetActiveForTest();
}

// Every updater plugin is named "updater", so ruvi::Use refuses a second one by its
// name; the same plugin value installed under another name is refused by the updater
// itself, and the program stops.
TEST(UpdaterPluginDeathTest, ASecondUpdaterUnderAnotherNameStopsUse) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        resetActiveForTest();
        ruvi::Plugin web = New({});
        web.Name = "updater-web";
        ruvi::Use({New({.Language = "en"}), web});
      },
      "ruvi: plugin updater-web: another updater plugin is used");
}

TEST(UpdaterPluginDeathTest, PublicFunctionsNeedThePlugin) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  resetActiveForTest();
  const char* msg = "updater: the plugin is not used: call ruvi.Use\\(updater.Plugin\\) before App.Run";
  EXPECT_DEATH(CheckForUpdates(), msg);
  EXPECT_DEATH(MenuItem(), msg);
  EXPECT_DEATH(AutomaticChecks(), msg);
  EXPECT_DEATH(SetAutomaticChecks(true), msg);
  EXPECT_DEATH(AutomaticDownloads(), msg);
  EXPECT_DEATH(SetAutomaticDownloads(true), msg);
  EXPECT_DEATH(LastCheck(), msg);
}


// Holds the installation at the first view of each kind its progress shows
// (downloading, installing) until the window has seen it: the window looks at the
// latest view only, and an installation quicker than its look would pass a view by.
struct viewsSeen {
  std::mutex mu;
  std::condition_variable cv;
  std::set<std::string> kinds;
  void saw(const std::string& kind) {
    std::lock_guard l(mu);
    kinds.insert(kind);
    cv.notify_all();
  }
  void waitFor(const std::string& kind) {
    std::unique_lock l(mu);
    cv.wait_for(l, 10s, [&] { return kinds.contains(kind); });
  }
};

// The real module against a local feed: a user's check on an installed 1.0 finds 1.1
// with its notes; "install" downloads it with progress (downloading, then installing)
// and offers the relaunch; the bundle on disk is then 1.1.
TEST(UpdaterEndToEnd, AUserInstallsTheFeedsRelease) {
  updatertest::updWorld w;
  const std::string archive = update::test::MakeArchive(updatertest::updNewEntries());
  w.Publish(archive);
  // The archive comes in pieces, so the window sees the download's progress.
  w.Route(updatertest::updWorld::kArchive, [archive](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(archive.size(), "application/octet-stream",
                             [archive](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               std::this_thread::sleep_for(20ms);
                               sink.write(archive.data() + offset, std::min<std::size_t>(length, archive.size() / 4 + 1));
                               return true;
                             });
  });
  base::TempDir data;
  std::atomic<int> relaunches{0};
  environment env = systemEnvironment();
  auto top = base::OpenTop(data.path.string());
  ASSERT_TRUE(top);
  env.userData = [&]() -> base::Result<std::shared_ptr<base::Level>> { return *top; };
  env.relaunch = [&] { relaunches++; };
  ASSERT_TRUE(env.enabled());
  viewsSeen seenByTheWindow;
  env.check = [check = env.check, &seenByTheWindow](const base::Context& ctx) {
    auto r = check(ctx);
    if (r && *r) {
      (*r)->install = [install = (*r)->install, &seenByTheWindow](const base::Context& c, const auto& progress) {
        bool downloading = false, installed = false;
        return install(c, [&](std::int64_t done, std::int64_t total) {
          progress(done, total);
          if (total > done && done > 0 && !downloading) {
            downloading = true;
            seenByTheWindow.waitFor("downloading");
          } else if (total <= done && !installed) {
            installed = true;
            seenByTheWindow.waitFor("installing");
          }
        });
      };
    }
    return r;
  };
  userAtWindow user;
  auto u = std::make_shared<updater>(Options{.Language = "en"}, user.fn(), env);
  std::thread worker([u] { u->begin(true); });

  const F::View offer = user.showing(F::ActionInstall);
  EXPECT_NE(offer.Message.find("1.1"), std::string::npos) << offer.Message;
  EXPECT_TRUE(offer.Release);
  EXPECT_FALSE(offer.Notes.empty());
  user.press(F::ActionInstall);
  // Every view until the relaunch offer, as the window sees them.
  std::vector<std::string> seen;
  std::shared_ptr<F::Session> s;
  {
    std::lock_guard l(user.mu);
    s = user.s;
  }
  for (;;) {
    auto [v, changed] = s->Current();
    const bool ready = std::any_of(v.Buttons.begin(), v.Buttons.end(),
                                   [](const F::Button& b) { return b.Action == F::ActionRelaunch; });
    const std::string kind = ready                                          ? "ready"
                             : v.Bar && v.Progress > 0 && v.Progress < 1 ? "downloading"
                                                                         : v.Title;
    if (seen.empty() || seen.back() != kind) seen.push_back(kind);
    seenByTheWindow.saw(v.Title == u->texts().installingView().Title ? "installing" : kind);
    if (ready || !F::WaitChange(*changed, *s->Done())) break;
  }
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), "ready") << ::testing::PrintToString(seen);
  EXPECT_NE(std::find(seen.begin(), seen.end(), "downloading"), seen.end()) << ::testing::PrintToString(seen);
  EXPECT_NE(std::find(seen.begin(), seen.end(), u->texts().installingView().Title), seen.end())
      << ::testing::PrintToString(seen);
  user.press(F::ActionRelaunch);
  worker.join();
  EXPECT_EQ(relaunches, 1);
  EXPECT_EQ(updatertest::updTree(w.bundle), updatertest::updArchiveTree(archive));
  EXPECT_NE(u->current().LastCheck, std::chrono::system_clock::time_point{});
}

}  // namespace
}  // namespace ruvi::updater
