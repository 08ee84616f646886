/*
 * Checks the defaults a process settles once: the Emacs key table, the hash seeds and the
 * direction override. The first test reads them in its own process. What hangs on the environment
 * or changes from run to run is tried in child processes through EXPECT_EXIT, which answer by exit
 * code or through a temporary file.
 */
#include "ruvi/ui/core/defaults.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "ruvi/ui/testing/hosttest.hpp"
#include "ruvi/ui/core/key.hpp"

namespace ruvi::ui {
namespace {

TEST(DefaultsTest, EmacsKeysAndSeeds) {
  const auto& d = defaults();
  EXPECT_EQ(d.emacsKeys.size(), 6u);
  EXPECT_EQ(emacsKey(platform::KeyA + 1), platform::KeyLeft);      // B
  EXPECT_EQ(emacsKey(platform::KeyA + 5), platform::KeyRight);     // F
  EXPECT_EQ(emacsKey(platform::KeyA + 15), platform::KeyUp);       // P
  EXPECT_EQ(emacsKey(platform::KeyA + 13), platform::KeyDown);     // N
  EXPECT_EQ(emacsKey(platform::KeyA + 7), platform::KeyBackspace); // H
  EXPECT_EQ(emacsKey(platform::KeyA + 3), platform::KeyDelete);    // D
  EXPECT_EQ(emacsKey(platform::KeyA), platform::KeyNone);
  EXPECT_NE(d.keySeed, 0u);
  EXPECT_NE(d.pathSeed, 0u);
  EXPECT_NE(d.iconSeed, 0u);
  // A set drops equal values, so three entries mean that no two seeds are the same.
  EXPECT_EQ(std::set<uint64_t>({d.keySeed, d.pathSeed, d.iconSeed}).size(), 3u);
  EXPECT_EQ(overlayRootID, 0x56d6d2f80fbde250u);
  EXPECT_EQ(unboundedSize, std::numeric_limits<float>::infinity());
}

// The override is read once per process, so each value is tried in a child that
// starts afresh (the threadsafe style runs the test in a new process).
class DefaultsChildTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Exits with 2 when the root of a pass is right-to-left, 1 when not.
[[noreturn]] void rootDirection(const char* value, bool hostRTL) {
  if (value)
    setenv("RUVI_DIRECTION", value, 1);
  else
    unsetenv("RUVI_DIRECTION");
  testing::testWindow w;
  w.h.rtl = hostRTL;
  bool rtl = false;
  w.frame([&](Context&) { rtl = w.c().root->dir & 1; });
  std::exit(rtl ? 2 : 1);
}

// Only the exact lower-case words override the host. In the near misses the host has the other
// direction, so a lenient match would show: "RTL" with a left-to-right host must still exit with
// 1.
TEST_F(DefaultsChildTest, DirectionOverride) {
  struct {
    const char* value;
    bool hostRTL;
    int rtl;
  } cases[] = {{"rtl", false, 2}, {"ltr", true, 1}, {"RTL", false, 1}, {" rtl", false, 1},
               {"rtl ", false, 1}, {"", true, 2},   {nullptr, false, 1}, {"LTR", true, 2}};
  for (auto c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    EXPECT_EXIT(rootDirection(c.value, c.hostRTL), ::testing::ExitedWithCode(c.rtl), "");
  }
}

// The temporary stream is destroyed at the end of its statement, so the file is complete before
// std::exit, which does not unwind locals.
[[noreturn]] void writeSeeds(const std::string& path) {
  std::ofstream(path) << defaults().keySeed << ' ' << defaults().pathSeed << ' ' << defaults().iconSeed << ' '
                      << keyedID(1, Key("row"));
  std::exit(0);
}

TEST_F(DefaultsChildTest, SeedsDifferBetweenRuns) {
  std::string runs[2];
  for (int i = 0; i < 2; i++) {
    const std::string path = ::testing::TempDir() + "ui_seeds_" + std::to_string(i);
    EXPECT_EXIT(writeSeeds(path), ::testing::ExitedWithCode(0), "");
    std::ifstream in(path);
    std::getline(in, runs[i]);
    std::remove(path.c_str());
    // One child that wrote nothing would still make the two lines differ, so emptiness is checked
    // apart.
    EXPECT_FALSE(runs[i].empty());
  }
  EXPECT_NE(runs[0], runs[1]);
}

}  // namespace
}  // namespace ruvi::ui
