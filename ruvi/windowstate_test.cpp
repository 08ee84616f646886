#include "ruvi/windowstate.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ruvi/app.hpp"
#include "ruvi/backend.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/runtime_test.hpp"

namespace ruvi {
namespace {

namespace fs = std::filesystem;
using testing::Be;
using testing::EnvVar;
using testing::TempDir;

std::string wsRead(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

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
  auto back = internal::parseWindowStates(want);
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  ASSERT_TRUE(back->has_value());
  EXPECT_EQ(**back, states);
}

TEST(WindowStateFileTest, ReadingIgnoresUnknownMembersAndRejectsWrongTypes) {
  auto got = internal::parseWindowStates(
      R"({"a": {"x": 1, "y": 2, "width": 30, "height": 40, "extra": [1, {}], "fullScreen": null},
          "b": {"height": 7}, "c": null})");
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ(**got, (WindowStates{{"a", {.X = 1, .Y = 2, .Width = 30, .Height = 40}},
                                 {"b", {.Height = 7}},
                                 {"c", {}}}));
  auto none = internal::parseWindowStates("null");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  for (const char* bad : {"", "{", "[]", "3", R"({"a": 1})", R"({"a": {"x": "1"}})", R"({"a": {"x": 1.5}})",
                          R"({"a": {"width": 9223372036854775808}})", R"({"a": {"maximized": 1}})"}) {
    EXPECT_FALSE(internal::parseWindowStates(bad).has_value()) << bad;
  }
}

TEST(WindowStateFileTest, SavesThroughTmpAndRenameAndLoadsBack) {
  TempDir home;
  EnvVar h("HOME", home.path.c_str());
  stateFile f;
  auto p = f.path();
  ASSERT_TRUE(p.has_value()) << p.error().Message();
  EXPECT_EQ(fs::path(*p).filename(), "window-state.json");
  auto nothing = f.LoadWindowStates();
  ASSERT_TRUE(nothing.has_value()) << nothing.error().Message();
  EXPECT_FALSE(nothing->has_value());  // no file: no table, no error

  // A stale temporary file from a failed rename is simply overwritten.
  std::ofstream(*p + ".tmp") << "left over, and longer than what replaces it";
  WindowStates states{{"main", {.X = 1, .Y = 2, .Width = 300, .Height = 200}}};
  auto st = f.SaveWindowStates(states);
  ASSERT_TRUE(st.has_value()) << st.error().Message();
  EXPECT_EQ(wsRead(*p), internal::windowStatesJSON(states));
  EXPECT_FALSE(fs::exists(*p + ".tmp"));
  auto back = f.LoadWindowStates();
  ASSERT_TRUE(back.has_value() && back->has_value());
  EXPECT_EQ(**back, states);

  std::ofstream(*p) << "{not json";
  EXPECT_FALSE(f.LoadWindowStates().has_value());
}

TEST(WindowStateFileTest, AFolderThatCannotBeWrittenFailsAndKeepsTheFile) {
  WindowStates states{{"main", {.X = 1, .Y = 2, .Width = 300, .Height = 200}}};
  struct blocker {
    const char* name;
    void (*block)(const fs::path& userData);
    bool needsNonRoot;
  };
  const blocker cases[] = {
      {"tmp is a folder", [](const fs::path& d) { fs::create_directory(d / "window-state.json.tmp"); }, false},
      {"tmp is a link", [](const fs::path& d) { fs::create_symlink(d / "elsewhere", d / "window-state.json.tmp"); },
       false},
      {"read-only folder", [](const fs::path& d) { fs::permissions(d, fs::perms(0555)); }, true},
  };
  for (const auto& c : cases) {
    if (c.needsNonRoot && ::geteuid() == 0) continue;  // root writes anyway
    TempDir home;
    EnvVar h("HOME", home.path.c_str());
    stateFile f;
    auto p = f.path();
    ASSERT_TRUE(p.has_value());
    std::ofstream(*p) << "before";
    fs::path dir = fs::path(*p).parent_path();
    c.block(dir);
    EXPECT_FALSE(f.SaveWindowStates(states).has_value()) << c.name;
    EXPECT_EQ(wsRead(*p), "before") << c.name;
    EXPECT_FALSE(fs::exists(dir / "elsewhere")) << c.name;
    fs::permissions(dir, fs::perms(0755));
  }

  // Without a user-data folder neither load nor save gets anywhere.
  TempDir home;
  EnvVar h("HOME", home.path.c_str());
  auto data = home.path / "Library" / "Application Support";
  fs::create_directories(data);
  std::ofstream(data / App.Name()) << "a file where the folder goes";
  stateFile f;
  EXPECT_FALSE(f.path().has_value());
  EXPECT_FALSE(f.LoadWindowStates().has_value());
  EXPECT_FALSE(f.SaveWindowStates(states).has_value());
}

// A store in memory, so tests choose what was saved and see every save.
class memoryStore : public WindowStateStore {
 public:
  std::optional<WindowStates> saved;
  std::optional<base::Error> failSaves;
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
  void SetUp() override {
    onMain([&] {
      oldDisplays_ = Be()->screen().displays;
      internal::setWindowStateStore(store_);
      internal::resetWindowStates();
    });
  }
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
      internal::resetWindowStates();
      store_->saved = WindowStates{};
      if (record) (*store_->saved)["k"] = *record;
      restoreWindowState("k", po);
    });
    return po;
  }
  void displays(std::vector<platform::Display> ds) {
    onMain([&] { Be()->screen().displays = std::move(ds); });
  }
  std::shared_ptr<memoryStore> store_ = std::make_shared<memoryStore>();
  std::vector<platform::Display> oldDisplays_;
};

platform::WindowOptions wsBaseOptions() {
  platform::WindowOptions po;
  po.X = 7, po.Y = 8, po.Width = 640, po.Height = 480, po.Center = false, po.UseContentSize = true;
  return po;
}

TEST_F(RestoreWindowStateTest, UnusableRecordsLeaveTheOptionsAlone) {
  const auto base = wsBaseOptions();
  struct tc {
    const char* name;
    std::optional<WindowState> rec;
  };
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
  base.Center = true;
  struct tc {
    const char* name;
    WindowState rec;
    bool kept;
  };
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
      EXPECT_EQ(po.X, base.X) << c.name;
      EXPECT_EQ(po.Y, base.Y) << c.name;
      EXPECT_TRUE(po.Center) << c.name;
    }
  }
}

TEST_F(RestoreWindowStateTest, AFrameOnAGoneDisplayOpensCentredShrunkToThePrimaryWorkArea) {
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
    auto now = internal::windowStatesNow();
    ASSERT_TRUE(now.has_value());
    EXPECT_TRUE(now->empty());
  });
}

}  // namespace
}  // namespace ruvi
