/*
 * Checks how window geometry is remembered, from the JSON text up to whole windows. The first
 * tests call the encoder, the parser and the file store directly, with HOME pointed at a temporary
 * folder. The middle group swaps in a store in memory and sets the displays, to see what a saved
 * record does to a window's creation options. The last group creates, moves and closes windows and
 * reads the resulting file. The table is process-wide and belongs to the main thread, so whatever
 * touches it is wrapped in onMain or onMainValue, and resetWindowStates plays the start of a new
 * run.
 */
#include "ruvi/windowstate.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "base/hostilefiletest.hpp"
#include "base/outsidetest.hpp"
#include "ruvi/app.hpp"
#include "ruvi/documents.hpp"
#include "ruvi/backend.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/runtime_test.hpp"
#include "ruvi/window.hpp"
#include "ruvi/windowfixture_test.hpp"

namespace ruvi {
namespace {

namespace fs = std::filesystem;
using testing::Be;
using testing::EnvVar;
using testing::TempDir;

// Gives the file's bytes unchanged. A file that can't be opened reads as an empty string, so a
// missing file shows up as a failed comparison and not as an exception.
std::string wsRead(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The keys are given out of order on purpose: the map sorts them by byte value, so the capital Z
// (0x5A) comes before a (0x61) and m.
TEST(WindowStateFileTest, ExactFormSortedIndentedFalseFlagsLeftOut) {
  WindowStates states{
      {"main", {.X = 10, .Y = -20, .Width = 800, .Height = 600, .Maximized = true}},
      {"about", {.X = 1, .Y = 2, .Width = 3, .Height = 4, .FullScreen = true}},
      {"Zed <&>", {.X = 0, .Y = 0, .Width = 5, .Height = 6}},
  };
  const std::string want =
      "{\n"
      "  \"Zed \\u003c\\u0026\\u003e\": {\n"
      "    \"x\": 0,\n"
      "    \"y\": 0,\n"
      "    \"width\": 5,\n"
      "    \"height\": 6\n"
      "  },\n"
      "  \"about\": {\n"
      "    \"x\": 1,\n"
      "    \"y\": 2,\n"
      "    \"width\": 3,\n"
      "    \"height\": 4,\n"
      "    \"fullScreen\": true\n"
      "  },\n"
      "  \"main\": {\n"
      "    \"x\": 10,\n"
      "    \"y\": -20,\n"
      "    \"width\": 800,\n"
      "    \"height\": 600,\n"
      "    \"maximized\": true\n"
      "  }\n"
      "}";
  EXPECT_EQ(internal::windowStatesJSON(states), want);
  EXPECT_EQ(internal::windowStatesJSON({}), "{}");
  // The expected text is parsed back too. Flags left out of it keep their default of false, so the
  // table must come back equal.
  auto back = internal::parseWindowStates(want);
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  ASSERT_TRUE(back->has_value());
  EXPECT_EQ(**back, states);
}

// Null counts as absent at each level: a null member leaves its field at the default, a null
// record becomes a default record, and a null document means that nothing was saved.
TEST(WindowStateFileTest, ReadingIgnoresUnknownMembersAndRejectsWrongTypes) {
  auto got = internal::parseWindowStates(
      R"({"a": {"x": 1, "y": 2, "width": 30, "height": 40, "extra": [1, {}], "fullScreen": null},
          "b": {"height": 7}, "c": null})");
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  ASSERT_TRUE(got->has_value());
  // Record b has only a height. Parsing accepts it with width 0; it is restoreWindowState that
  // later refuses it as unusable.
  EXPECT_EQ(**got, (WindowStates{{"a", {.X = 1, .Y = 2, .Width = 30, .Height = 40}},
                                 {"b", {.Height = 7}},
                                 {"c", {}}}));
  auto none = internal::parseWindowStates("null");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  // The long number is 2^63, one more than a signed 64-bit integer holds. The JSON library keeps
  // it as unsigned, and readInt must reject it there, before the conversion would turn it
  // negative.
  for (const char* bad : {"", "{", "[]", "3", R"({"a": 1})", R"({"a": {"x": "1"}})", R"({"a": {"x": 1.5}})",
                          R"({"a": {"width": 9223372036854775808}})", R"({"a": {"maximized": 1}})"}) {
    EXPECT_FALSE(internal::parseWindowStates(bad).has_value()) << bad;
  }
}

TEST(WindowStateFileTest, SavesThroughAHiddenTemporaryFileAndLoadsBack) {
  TempDir home;
  EnvVar h("HOME", home.path.c_str());
  stateFile f;
  auto p = f.path();
  ASSERT_TRUE(p.has_value()) << p.error().Message();
  EXPECT_EQ(fs::path(*p).filename(), "window-state.json");
  auto nothing = f.LoadWindowStates();
  ASSERT_TRUE(nothing.has_value()) << nothing.error().Message();
  EXPECT_FALSE(nothing->has_value());  // no file: no table, no error

  WindowStates states{{"main", {.X = 1, .Y = 2, .Width = 300, .Height = 200}}};
  auto st = f.SaveWindowStates(states);
  ASSERT_TRUE(st.has_value()) << st.error().Message();
  EXPECT_EQ(wsRead(*p), internal::windowStatesJSON(states));
  // The folder lists the state file and nothing else, so the temporary file was renamed or removed
  // by the time the save returned.
  EXPECT_EQ(base::outsidetest::NamesIn(fs::path(*p).parent_path().string()), "window-state.json");
  auto back = f.LoadWindowStates();
  ASSERT_TRUE(back.has_value() && back->has_value());
  EXPECT_EQ(**back, states);

  // The stream is a temporary object, so the text is flushed and closed at the end of the
  // statement, before the load. A damaged file is an error for the store, while a missing one is
  // not; loadWindowStates turns both into an empty table.
  std::ofstream(*p) << "{not json";
  EXPECT_FALSE(f.LoadWindowStates().has_value());
}

// A new file is rw-r--r-- (less the umask); a file replaced keeps its own mode.
TEST(WindowStateFileTest, TheFileReplacedKeepsItsMode) {
  WindowStates states{{"main", {.X = 1, .Y = 2, .Width = 300, .Height = 200}}};
  // The umask can only be read by setting it, so it is set to 0 and put back at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // Mode 0 means that no file exists before the save; the other modes are given to a file made
  // beforehand.
  for (mode_t before : {mode_t{0}, mode_t{0600}, mode_t{0640}, mode_t{0664}}) {
    SCOPED_TRACE(before);
    TempDir home;
    EnvVar h("HOME", home.path.c_str());
    stateFile f;
    auto p = f.path();
    ASSERT_TRUE(p.has_value());
    if (before) base::outsidetest::Outside(*p, "{}", before);
    ASSERT_TRUE(f.SaveWindowStates(states).has_value());
    EXPECT_EQ(wsRead(*p), internal::windowStatesJSON(states));
    // With a umask of 022 a new file gets 0644, with 077 it gets 0600. The umask plays no part in
    // the mode of a file that is replaced.
    EXPECT_EQ(base::outsidetest::ModeOf(*p), before ? before : 0644 & ~mask);
  }
}

// Whatever is left at the name an earlier writer used for its temporary file (a
// leftover of a crash, a link or a second name of a file elsewhere, a FIFO, a folder)
// neither stops a save nor is opened, changed or removed by it.
TEST(WindowStateFileTest, WhatIsLeftAtTheOldTemporaryNameNeitherStopsNorMeetsASave) {
  namespace hf = base::hostilefiletest;
  WindowStates states{{"main", {.X = 1, .Y = 2, .Width = 300, .Height = 200}}};
  // Saves once with something already at the path leftover, and returns what went wrong as text,
  // so that the caller can report it under its own trace or prefix.
  auto save = [&](const std::string& leftover) {
    // Both looks use lstat, which describes a link itself and not its target; a link that was
    // followed and replaced would otherwise go unnoticed.
    struct stat before {}, after {};
    ::lstat(leftover.c_str(), &before);
    // Starts as a failure, so a save that never ran can't pass for a success.
    base::Status saved = base::Fail("not run");
    stateFile f;
    std::vector<std::string> problems;
    auto p = f.path();
    // The time limit matters because opening a FIFO with nobody at its other end can block for
    // good.
    if (!hf::EndsPromptly([&] { saved = f.SaveWindowStates(states); }, {leftover})) problems.push_back("did not end");
    else if (!saved) problems.push_back("the save failed: " + saved.error().Message());
    else if (wsRead(*p) != internal::windowStatesJSON(states)) problems.push_back("the file holds " + wsRead(*p));
    if (::lstat(leftover.c_str(), &after) != 0 || after.st_ino != before.st_ino || after.st_mode != before.st_mode ||
        after.st_size != before.st_size)
      problems.push_back("what was left there was changed or removed");
    return problems;
  };
  for (hf::Kind kind : hf::kAllKinds) {
    SCOPED_TRACE(hf::Name(kind));
    TempDir home;
    EnvVar h("HOME", home.path.c_str());
    // The writer's own names have a leading dot and a random part, as in takenTempNames::at, so
    // this fixed name is one it doesn't choose.
    const std::string tmp = *stateFile().path() + ".tmp";
    hf::Planted planted(kind, tmp, std::size_t{16} << 20, hf::Moment::BeforeLoad, "{}");
    for (const std::string& p : save(tmp)) ADD_FAILURE() << p;
    for (const std::string& p : planted.Check()) ADD_FAILURE() << p;
  }
  TempDir home;
  EnvVar h("HOME", home.path.c_str());
  const std::string tmp = *stateFile().path() + ".tmp";
  // The leftover is longer than some short text would be and holds no JSON, so any write into it
  // would change the bytes compared at the end.
  std::ofstream(tmp) << "left over, and longer than what replaces it";
  for (const std::string& p : save(tmp)) ADD_FAILURE() << "a plain leftover: " << p;
  EXPECT_EQ(wsRead(tmp), "left over, and longer than what replaces it");
}

// A table whose file would be longer than the reader takes is not written: the save
// fails naming the file and the bound, and the file and its folder stay as they were.
TEST(WindowStateFileTest, ATableLongerThanTheReaderTakesIsNotWritten) {
  TempDir home;
  EnvVar h("HOME", home.path.c_str());
  stateFile f;
  auto p = f.path();
  ASSERT_TRUE(p.has_value());
  std::ofstream(*p) << "before";
  // The key alone is as long as the bound, so with quotes, braces and numbers around it the text
  // must exceed it.
  WindowStates states{{std::string(internal::kMaxWindowStateFile, 'k'), {.X = 1, .Y = 2, .Width = 3, .Height = 4}}};
  auto st = f.SaveWindowStates(states);
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(st.error().Message().find(*p), std::string::npos) << st.error().Message();
  EXPECT_NE(st.error().Message().find(std::to_string(internal::kMaxWindowStateFile)), std::string::npos)
      << st.error().Message();
  EXPECT_EQ(wsRead(*p), "before");
  EXPECT_EQ(base::outsidetest::NamesIn(fs::path(*p).parent_path().string()), "window-state.json");
  // One byte under the bound is written and read back.
  const std::size_t frame = internal::windowStatesJSON({{"", {.X = 1, .Y = 2, .Width = 3, .Height = 4}}}).size();
  // The text with an empty key takes 71 bytes, and each k adds one byte since it needs no escape.
  // A key of 16777216 - 71 = 16777145 bytes therefore gives a text of exactly the bound, which is
  // still accepted both in writing and in reading.
  states = {{std::string(internal::kMaxWindowStateFile - frame, 'k'), {.X = 1, .Y = 2, .Width = 3, .Height = 4}}};
  ASSERT_EQ(internal::windowStatesJSON(states).size(), internal::kMaxWindowStateFile);
  ASSERT_TRUE(f.SaveWindowStates(states).has_value());
  auto back = f.LoadWindowStates();
  ASSERT_TRUE(back.has_value() && back->has_value()) << (back ? "" : back.error().Message());
  EXPECT_EQ(**back, states);
}

// Every temporary name the writer would try, taken.
struct takenTempNames {
  // Each request for a random name part now gets the same answer, so retries by the writer come
  // back to one name, and a single obstacle there blocks them all. The earlier source is kept for
  // the destructor.
  internal::randomTextFunc prev = internal::setTempNameRandom([] { return std::string("AAAAAAAA"); });
  ~takenTempNames() { internal::setTempNameRandom(prev); }
  // The path the writer will try in the folder userData; it must match the writer's naming
  // pattern, or the obstacles put there would block nothing.
  static fs::path at(const fs::path& userData) { return userData / ".window-state.json.AAAAAAAA.tmp"; }
};

TEST(WindowStateFileTest, AFolderThatCannotBeWrittenFailsAndKeepsTheFile) {
  WindowStates states{{"main", {.X = 1, .Y = 2, .Width = 300, .Height = 200}}};
  struct blocker {
    const char* name;
    void (*block)(const fs::path& userData);
    // Set where the obstacle is a permission, which doesn't hold root back.
    bool needsNonRoot;
  };
  // Both name obstacles also work for root, because creating a file exclusively fails on any
  // existing entry, a dangling link included.
  const blocker cases[] = {
      {"every temporary name a folder", [](const fs::path& d) { fs::create_directory(takenTempNames::at(d)); }, false},
      {"every temporary name a link", [](const fs::path& d) { fs::create_symlink(d / "elsewhere", takenTempNames::at(d)); },
       false},
      {"read-only folder", [](const fs::path& d) { fs::permissions(d, fs::perms(0555)); }, true},
  };
  for (const auto& c : cases) {
    if (c.needsNonRoot && ::geteuid() == 0) continue;  // root writes anyway
    TempDir home;
    EnvVar h("HOME", home.path.c_str());
    takenTempNames taken;
    stateFile f;
    auto p = f.path();
    ASSERT_TRUE(p.has_value());
    std::ofstream(*p) << "before";
    fs::path dir = fs::path(*p).parent_path();
    c.block(dir);
    EXPECT_FALSE(f.SaveWindowStates(states).has_value()) << c.name;
    EXPECT_EQ(wsRead(*p), "before") << c.name;
    // Had the writer followed the link, its target would have been created here.
    EXPECT_FALSE(fs::exists(dir / "elsewhere")) << c.name;
    // Mode 0555 forbids removing entries, so write permission is given back before the temporary
    // home goes out of scope.
    fs::permissions(dir, fs::perms(0755));
  }

  // Without a user-data folder neither load nor save gets anywhere.
  TempDir home;
  EnvVar h("HOME", home.path.c_str());
  auto data = home.path / "Library" / "Application Support";
  fs::create_directories(data);
  // A regular file takes the name of the user-data folder, so the folder can be neither made nor
  // opened.
  std::ofstream(data / App.Name()) << "a file where the folder goes";
  stateFile f;
  EXPECT_FALSE(f.path().has_value());
  // This must be an error and not an empty result: LoadWindowStates reports nothing saved only for
  // ENOENT.
  EXPECT_FALSE(f.LoadWindowStates().has_value());
  EXPECT_FALSE(f.SaveWindowStates(states).has_value());
}

// The state file replaced by something that is no regular file: loading fails at
// once, naming it, and a save replaces it as a name (a folder, which cannot be, stays
// and the save fails).
TEST(WindowStateFileTest, WhatIsNoRegularFileFailsAtOnceAndIsKept) {
  namespace hf = base::hostilefiletest;
  for (hf::Kind kind : hf::kKinds) {
    SCOPED_TRACE(std::string(hf::Name(kind)) + " at window-state.json");
    TempDir home;
    EnvVar h("HOME", home.path.c_str());
    stateFile f;
    auto p = f.path();
    ASSERT_TRUE(p.has_value());
    hf::Make(kind, *p);
    // A default Status is a success, so the assertion below holds only if the load ran and put its
    // error here.
    base::Status failed;
    ASSERT_TRUE(hf::EndsPromptly(
        [&] {
          if (auto loaded = f.LoadWindowStates(); !loaded) failed = base::Fail(loaded.error());
        },
        {*p}));
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().Message().find(*p), std::string::npos) << failed.error().Message();
    // symlink_status looks at the name itself, so a link that leads to a regular file still counts
    // as a link, and the check shows that loading left it in place.
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(*p)));
  }
}

// A store in memory, so tests choose what was saved and see every save.
class memoryStore : public WindowStateStore {
 public:
  // None stands for a store where nothing was ever saved, which differs from a saved table that is
  // empty.
  std::optional<WindowStates> saved;
  std::optional<base::Error> failSaves;
  // Count the calls, which shows that the table is read once and that an unchanged table is not
  // saved.
  int loads = 0, saves = 0;
  base::Result<std::optional<WindowStates>> LoadWindowStates() override {
    ++loads;
    return saved;
  }
  base::Status SaveWindowStates(WindowStates states) override {
    ++saves;
    if (failSaves) return base::Fail(*failSaves);
    saved = std::move(states);
    return {};
  }
};

// Restores run on the main thread with a store of the test's and the displays it sets.
class RestoreWindowStateTest : public ::testing::Test {
 protected:
  // The table outlives each test, so it is forgotten here; otherwise loadWindowStates would find
  // it loaded and never ask this test's store.
  void SetUp() override {
    onMain([&] {
      oldDisplays_ = Be()->screen().displays;
      internal::setWindowStateStore(store_);
      internal::resetWindowStates();
    });
  }
  // Undoes all three process-wide changes: the displays, the store (null brings the file store
  // back) and the loaded table.
  void TearDown() override {
    onMain([&] {
      Be()->screen().displays = oldDisplays_;
      internal::setWindowStateStore(nullptr);
      internal::resetWindowStates();
    });
  }
  // The options after restoring record under "k" over the base options.
  platform::WindowOptions restore(std::optional<WindowState> record, const platform::WindowOptions& base) {
    platform::WindowOptions po = base;
    onMain([&] {
      // Without forgetting the table, a second call in the same test would still see the record of
      // the first.
      internal::resetWindowStates();
      store_->saved = WindowStates{};
      if (record) (*store_->saved)["k"] = *record;
      restoreWindowState("k", po);
    });
    return po;
  }
  // To be called before restore, since restoreWindowState asks for the displays on each call.
  void displays(std::vector<platform::Display> ds) {
    onMain([&] { Be()->screen().displays = std::move(ds); });
  }
  // Shared with the installed store setting, so a test can change saved after SetUp and read the
  // counters.
  std::shared_ptr<memoryStore> store_ = std::make_shared<memoryStore>();
  std::vector<platform::Display> oldDisplays_;
};

// Values that the records in these tests don't repeat as a set, so a field left alone can be told
// from a restored one. UseContentSize starts true because a restore turns it off.
platform::WindowOptions wsBaseOptions() {
  platform::WindowOptions po;
  po.X = 7, po.Y = 8, po.Width = 640, po.Height = 480, po.Center = false, po.UseContentSize = true;
  return po;
}

// A record is refused as a whole before any option is written. That is why the maximized flag of
// the zero-width record must not come through either.
TEST_F(RestoreWindowStateTest, UnusableRecordsLeaveTheOptionsAlone) {
  const auto base = wsBaseOptions();
  struct tc {
    const char* name;
    std::optional<WindowState> rec;
  };
  // The large values, 2^40 and 2^33, fit the record's 64-bit fields but not the int fields of the
  // options, where a cast would change them.
  const tc cases[] = {
      {"none", std::nullopt},
      {"width 0", WindowState{.X = 10, .Y = 40, .Width = 0, .Height = 300, .Maximized = true}},
      {"negative height", WindowState{.X = 10, .Y = 40, .Width = 300, .Height = -1}},
      {"beyond the int range", WindowState{.X = std::int64_t(1) << 40, .Y = 40, .Width = 300, .Height = 300}},
      {"size beyond the int range", WindowState{.X = 0, .Y = 40, .Width = std::int64_t(1) << 33, .Height = 300}},
  };
  for (const auto& c : cases) {
    auto po = restore(c.rec, base);
    EXPECT_EQ(po.X, base.X) << c.name;
    EXPECT_EQ(po.Y, base.Y) << c.name;
    EXPECT_EQ(po.Width, base.Width) << c.name;
    EXPECT_EQ(po.Height, base.Height) << c.name;
    EXPECT_TRUE(po.UseContentSize) << c.name;
    EXPECT_FALSE(po.Maximized) << c.name;
    EXPECT_FALSE(po.Center) << c.name;
  }
}

TEST_F(RestoreWindowStateTest, AFrameThatShowsEnoughKeepsItsPlaceElseItIsCentred) {
  // The default display: 1440 × 900 with the work area {0, 25, 1440, 875}.
  auto base = wsBaseOptions();
  // Starts true so that a kept frame has to clear it.
  base.Center = true;
  struct tc {
    const char* name;
    WindowState rec;
    bool kept;
  };
  // A frame must show min(width, 100) by min(height, 50) points on one display. At x = 1360 a
  // width of 80 shows 1440 - 1360 = 80, just enough; at 1361 it shows 79. At y = 850 the area,
  // which ends at 900, shows 50; at 851 it shows 49. The frame above the area ends at 0, which
  // gives 0 - 25 = -25.
  const tc cases[] = {
      {"inside", {.X = 100, .Y = 100, .Width = 500, .Height = 400, .Maximized = true}, true},
      {"80 wide, 80 showing", {.X = 1360, .Y = 100, .Width = 80, .Height = 600}, true},
      {"80 wide, 79 showing", {.X = 1361, .Y = 100, .Width = 80, .Height = 600}, false},
      {"50 of 600 showing", {.X = 100, .Y = 850, .Width = 80, .Height = 600}, true},
      {"49 of 600 showing", {.X = 100, .Y = 851, .Width = 80, .Height = 600}, false},
      {"100 of a wide one showing", {.X = -1900, .Y = 100, .Width = 2000, .Height = 400}, true},
      {"99 of a wide one showing", {.X = -1901, .Y = 100, .Width = 2000, .Height = 400}, false},
      {"above the work area", {.X = 100, .Y = -400, .Width = 300, .Height = 400}, false},
  };
  for (const auto& c : cases) {
    auto po = restore(c.rec, base);
    EXPECT_FALSE(po.UseContentSize) << c.name;
    EXPECT_EQ(po.Maximized, c.rec.Maximized) << c.name;
    // Centred frames are no larger than the work area.
    EXPECT_EQ(po.Width, c.kept ? c.rec.Width : std::min<std::int64_t>(c.rec.Width, 1440)) << c.name;
    EXPECT_EQ(po.Height, c.kept ? c.rec.Height : std::min<std::int64_t>(c.rec.Height, 875)) << c.name;
    if (c.kept) {
      EXPECT_EQ(po.X, c.rec.X) << c.name;
      EXPECT_EQ(po.Y, c.rec.Y) << c.name;
      EXPECT_FALSE(po.Center) << c.name;
    } else {
      // A centred restore leaves X and Y as they were given; only Center and the size are set.
      EXPECT_EQ(po.X, base.X) << c.name;
      EXPECT_EQ(po.Y, base.Y) << c.name;
      EXPECT_TRUE(po.Center) << c.name;
    }
  }
}

TEST_F(RestoreWindowStateTest, AFrameOnAGoneDisplayOpensCentredShrunkToThePrimaryWorkArea) {
  // On the second display the frame shows 3360 - 2000 = 1360 by 1080 - 100 = 980 points. That is
  // enough to keep it, and a kept frame isn't shrunk although it sticks out on the right and at
  // the bottom.
  const WindowState onSecond{.X = 2000, .Y = 100, .Width = 1800, .Height = 1000, .FullScreen = true};
  const platform::Display primary{.ID = 1, .WorkArea = {0, 25, 1440, 875}, .Primary = true};
  const platform::Display second{.ID = 2, .WorkArea = {1440, 0, 1920, 1080}};
  auto base = wsBaseOptions();

  displays({primary, second});
  auto po = restore(onSecond, base);
  EXPECT_EQ((platform::Rect{po.X, po.Y, po.Width, po.Height}), (platform::Rect{2000, 100, 1800, 1000}));
  EXPECT_FALSE(po.Center);
  EXPECT_TRUE(po.FullScreen);

  displays({primary});
  po = restore(onSecond, base);
  EXPECT_EQ((platform::Rect{po.X, po.Y, po.Width, po.Height}), (platform::Rect{base.X, base.Y, 1440, 875}));
  EXPECT_TRUE(po.Center);
  EXPECT_TRUE(po.FullScreen);

  // With several marked primary the last one decides; with none nothing shrinks.
  auto small = primary;
  // Lies far to the left, so the frame doesn't show there either and the size has to come from the
  // centring branch.
  small.WorkArea = {-5000, 0, 1000, 700};
  displays({primary, small});
  po = restore(onSecond, base);
  EXPECT_EQ((platform::Size{po.Width, po.Height}), (platform::Size{1000, 700}));
  auto plain = small;
  plain.Primary = false;
  displays({plain});
  po = restore(onSecond, base);
  EXPECT_EQ((platform::Size{po.Width, po.Height}), (platform::Size{1800, 1000}));
  EXPECT_TRUE(po.Center);
}

TEST_F(RestoreWindowStateTest, TheStoreIsAskedOncePerProcessAndFailuresStartEmpty) {
  onMain([&] {
    store_->saved = WindowStates{{"k", {.X = 1, .Y = 30, .Width = 200, .Height = 100}}};
    platform::WindowOptions po = wsBaseOptions();
    restoreWindowState("k", po);
    // A key without a record leaves po as the first restore made it, and looking for it doesn't
    // ask the store again.
    restoreWindowState("other", po);
    loadWindowStates();
    EXPECT_EQ(store_->loads, 1);
    EXPECT_EQ(po.X, 1);
    EXPECT_FALSE(internal::windowStatesDirty());
    saveWindowStates();  // nothing changed: nothing written
    EXPECT_EQ(store_->saves, 0);
  });

  // A failing store gives an empty table.
  class failing : public WindowStateStore {
   public:
    base::Result<std::optional<WindowStates>> LoadWindowStates() override { return base::Fail("broken"); }
    base::Status SaveWindowStates(WindowStates) override { return base::Fail("broken"); }
  };
  onMain([&] {
    internal::setWindowStateStore(std::make_shared<failing>());
    internal::resetWindowStates();
    loadWindowStates();
    // windowStatesNow gives none until a load was tried. A value here, though empty, shows that
    // the failed load counts as done and won't be repeated in this run.
    auto now = internal::windowStatesNow();
    ASSERT_TRUE(now.has_value());
    EXPECT_TRUE(now->empty());
  });
}


// ---- Remembered windows ----

using testing::NativeOf;
using testing::WindowsFixture;
using namespace std::chrono_literals;

// Windows with a StateKey, driven through the test backend's native windows, with the results read
// from the table and from the real state file.
class WindowStateTest : public WindowsFixture {
 protected:
  // Empty when the user-data folder can't be had, which callers can test for.
  static fs::path stateFilePath() {
    auto p = stateFile().path();
    return p ? fs::path(*p) : fs::path();
  }
  // Copies the record out on the main thread, so the test thread never reads the table itself.
  static std::optional<WindowState> recordOf(const std::string& key) {
    return onMainValue([&]() -> std::optional<WindowState> {
      auto now = internal::windowStatesNow();
      if (!now || !now->contains(key)) return std::nullopt;
      return now->at(key);
    });
  }
  // The backend reports a geometry change after setting what it changed.
  static void change(const std::shared_ptr<platformtest::Window>& n, const std::function<void()>& set,
                     void (platform::WindowHandler::*callback)()) {
    // The change and its callback run in one main-thread task, so no capture can fall between
    // them.
    onMain([&] {
      set();
      n->FireNow([&](platform::WindowHandler& h) { (h.*callback)(); });
    });
  }
  // The user clicks the close button: the backend asks, then closes.
  static bool userCloses(const std::shared_ptr<platformtest::Window>& n) {
    // Returns the handler's answer; on a refusal the native window stays open.
    return onMainValue([&] {
      bool ok = false;
      n->FireNow([&](platform::WindowHandler& h) { ok = h.ShouldClose(); });
      if (ok) n->Close();
      return ok;
    });
  }
};

TEST_F(WindowStateTest, AMaximisedWindowClosedByTheUserOpensMaximisedWithItsNormalFrame) {
  auto w = NewWindow({.Width = 500, .Height = 400, .X = 100, .Y = 120, .Hidden = true, .StateKey = "main"});
  auto n = NativeOf(w);
  ASSERT_TRUE(n);
  // The record exists right after creation: a window that opens in the normal state is captured at
  // once, without the delay.
  EXPECT_EQ(recordOf("main"), (WindowState{.X = 100, .Y = 120, .Width = 500, .Height = 400}));

  // A move is captured 300 ms later, on the main thread: while that thread is busy
  // the timer has fired but the table is unchanged.
  change(n, [&] { n->bounds = {130, 140, 500, 400}; }, &platform::WindowHandler::Moved);
  // The sleep is longer than the 300 ms delay, so the timer fires during it, but the capture it
  // posts has to wait for this task to end.
  onMain([&] {
    std::this_thread::sleep_for(450ms);
    EXPECT_EQ(internal::windowStatesNow()->at("main").X, 100);
  });
  const WindowState moved{.X = 130, .Y = 140, .Width = 500, .Height = 400};
  // Nothing signals a capture, so the table is polled every 10 ms for at most about 5 s.
  for (int i = 0; i < 500 && recordOf("main") != moved; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(recordOf("main"), moved);
  EXPECT_FALSE(fs::exists(stateFilePath()));  // moving alone never writes

  // The bounds become those of the maximized window. captureState skips the bounds while the
  // window is maximized, so the file must still hold 130, 140.
  change(n, [&] { n->maximized = true; n->bounds = {0, 25, 1440, 875}; }, &platform::WindowHandler::Maximized);
  // There is no wait for the timer here: closing stops it, captures the state directly and then
  // saves.
  ASSERT_TRUE(userCloses(n));
  EXPECT_TRUE(w->IsDestroyed());
  EXPECT_EQ(wsRead(stateFilePath()),
            "{\n"
            "  \"main\": {\n"
            "    \"x\": 130,\n"
            "    \"y\": 140,\n"
            "    \"width\": 500,\n"
            "    \"height\": 400,\n"
            "    \"maximized\": true\n"
            "  }\n"
            "}");

  // The next run reads the file again.
  onMain([] { internal::resetWindowStates(); });
  // Asks for another size and no maximizing, so what the options show below can only come from the
  // saved record.
  auto again = NewWindow({.Width = 300, .Height = 200, .Hidden = true, .StateKey = "main"});
  auto opts = NativeOf(again)->Options();
  EXPECT_TRUE(opts.Maximized);
  EXPECT_FALSE(opts.Center);
  EXPECT_EQ((platform::Rect{opts.X, opts.Y, opts.Width, opts.Height}), (platform::Rect{130, 140, 500, 400}));
  EXPECT_TRUE(NativeOf(again)->maximized);
}

TEST_F(WindowStateTest, AnUnchangedCaptureWritesNothing) {
  auto w = NewWindow({.Width = 500, .Height = 400, .X = 50, .Y = 60, .Hidden = true, .StateKey = "k"});
  w->Destroy();  // the first record of "k": written
  ASSERT_TRUE(fs::exists(stateFilePath()));
  // Only the file goes; the table in memory still holds the record, so a later capture has
  // something to compare equal with.
  fs::remove(stateFilePath());

  auto same = NewWindow({.Width = 500, .Height = 400, .X = 50, .Y = 60, .Hidden = true, .StateKey = "k"});
  auto n = NativeOf(same);
  change(n, [] {}, &platform::WindowHandler::Resized);  // a callback without a change
  // Longer than the 300 ms delay, so the capture set off by the callback is posted before the
  // dirty flag is asked for.
  onMain([] { std::this_thread::sleep_for(350ms); });  // the timer fires meanwhile
  EXPECT_FALSE(onMainValue([] { return internal::windowStatesDirty(); }));
  ASSERT_TRUE(userCloses(n));
  EXPECT_FALSE(fs::exists(stateFilePath()));
}

TEST_F(WindowStateTest, AnUnwritableFolderChangesNothingAndRaisesNothing) {
  auto file = stateFilePath();
  ASSERT_FALSE(file.empty());
  std::ofstream(file) << "{}";
  // Optional so that the fixed name can be ended in the middle of the test, when the save is meant
  // to work again.
  std::optional<takenTempNames> taken(std::in_place);
  fs::create_directory(takenTempNames::at(file.parent_path()));  // blocks the write, also for root
  auto w = NewWindow({.Width = 500, .Height = 400, .X = 50, .Y = 60, .Hidden = true, .StateKey = "k"});
  auto n = NativeOf(w);
  // The failed save doesn't stop the close, and the table stays dirty so that its contents are not
  // lost.
  ASSERT_TRUE(userCloses(n));
  EXPECT_EQ(wsRead(file), "{}");
  EXPECT_TRUE(onMainValue([] { return internal::windowStatesDirty(); }));  // tried again later

  fs::remove(takenTempNames::at(file.parent_path()));
  taken.reset();
  onMain([] { saveWindowStates(); });  // as the end of the run does
  EXPECT_EQ(wsRead(file), internal::windowStatesJSON({{"k", {.X = 50, .Y = 60, .Width = 500, .Height = 400}}}));
  EXPECT_FALSE(onMainValue([] { return internal::windowStatesDirty(); }));
}

TEST_F(WindowStateTest, SavedRecordsOfZeroSizeAreNeverApplied) {
  // Must be written before the window is made, because the table is read from the file only once,
  // at its first use.
  std::ofstream(stateFilePath()) << R"({"k": {"x": 10, "y": 40, "width": 0, "height": 300, "maximized": true}})";
  auto w = NewWindow({.Width = 640, .Height = 480, .X = 7, .Y = 8, .Hidden = true, .StateKey = "k"});
  auto opts = NativeOf(w)->Options();
  EXPECT_EQ((platform::Rect{opts.X, opts.Y, opts.Width, opts.Height}), (platform::Rect{7, 8, 640, 480}));
  EXPECT_FALSE(opts.Maximized);
  // The window's own frame replaces the unusable record.
  EXPECT_EQ(recordOf("k"), (WindowState{.X = 7, .Y = 8, .Width = 640, .Height = 480}));
}

TEST_F(WindowStateTest, AWindowCreatedMaximisedRemembersTheCentredFrameItWouldLeaveTo) {
  // A maximized window's bounds are never recorded, so with no earlier record a plain capture
  // would store nothing. initState therefore works out the frame from the options instead.
  auto w = NewWindow({.Width = 600, .Height = 401, .Hidden = true, .Maximized = true, .StateKey = "m"});
  // The primary work area {0, 25, 1440, 875}: x = (1440 - 600) / 2, y = 25 + (875 - 401) / 2.
  EXPECT_EQ(recordOf("m"), (WindowState{.X = 420, .Y = 262, .Width = 600, .Height = 401, .Maximized = true}));
  // Creation changes only the table; the file waits until a window with a key closes or the run
  // ends.
  EXPECT_TRUE(onMainValue([] { return internal::windowStatesDirty(); }));
  // Windows without a key are not remembered.
  auto plain = NewWindow({.Width = 300, .Height = 200, .X = 5, .Y = 5, .Hidden = true});
  // Closing goes through the same capture, which returns at once for an empty key, so the table
  // still has just the one record.
  plain->Destroy();
  EXPECT_EQ(onMainValue([] { return internal::windowStatesNow()->size(); }), 1u);
}

}  // namespace
}  // namespace ruvi
