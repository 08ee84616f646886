// The desktop's machine: the scenario's network path and power source, the hooks a
// path change reaches, the live activities.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "standin/desktop/desktop.h"

namespace {

// Checks the machine state through its C interface: a scenario file sets the path and power
// source, setters reach the hooks, and activities come and go. The hook is a plain function
// pointer and cannot capture, so its calls collect in this list. The state belongs to the process,
// so the tests undo what they set.
std::vector<int> g_hookCalls;

TEST(Machine, ScenarioSetsThePathAndThePowerSource) {
  // The process number in the name keeps test processes running at the same time from writing the
  // same file.
  const auto path = std::filesystem::path(::testing::TempDir()) / ("machine-" + std::to_string(::getpid()) + ".json");
  // The temporary stream closes at the end of the statement, so the file is complete before it is
  // loaded.
  std::ofstream(path) << R"({"network": {"status": 3, "constrained": true}, "power": "battery"})";
  ASSERT_EQ(zrd_load_scenario(path.c_str()), 0) << zrd_last_error();
  int status = -1, expensive = -1, constrained = -1;
  ASSERT_EQ(zrd_network_path(&status, &expensive, &constrained), 1);
  EXPECT_EQ(status, 3);
  // The scenario leaves "expensive" out, and it reads as 0 instead of keeping the -1 from above.
  EXPECT_EQ(expensive, 0);
  EXPECT_EQ(constrained, 1);
  EXPECT_EQ(zrd_power_source(), zrd_power_battery);

  std::ofstream(path) << R"({"power": "solar"})";
  EXPECT_NE(zrd_load_scenario(path.c_str()), 0);
  EXPECT_NE(std::string(zrd_last_error()).find("\"power\" is battery or ac"), std::string::npos);
  std::filesystem::remove(path);
  zrd_clear_network_path();
  zrd_set_power_source(-1);
  EXPECT_EQ(zrd_network_path(&status, &expensive, &constrained), 0);
}

TEST(Machine, EverySetReachesTheHooksEvenWhenEqual) {
  g_hookCalls.clear();
  zrd_add_network_hook(+[](int pathChanged) { g_hookCalls.push_back(pathChanged); });
  zrd_set_network_path(1, 0, 0);
  zrd_set_network_path(1, 0, 0);
  zrd_set_network_script(0, 1);
  zrd_set_network_script(0, 0);
  zrd_clear_network_path();
  // One entry per call: two equal path sets give 1, 1, two script sets give 0, 0, and clearing the
  // path gives 1.
  EXPECT_EQ(g_hookCalls, (std::vector<int>{1, 1, 0, 0, 1}));
}

TEST(Machine, ActivitiesLiveUntilEnded) {
  const uint64_t a = zrd_begin_activity(0x100000, "sync");
  const uint64_t b = zrd_begin_activity(0x10000100000, "show");
  ASSERT_EQ(zrd_activity_count(), 2u);
  uint64_t options = 0;
  const char* reason = nullptr;
  // Index 1 is the second activity begun; it would be index 0 once the first has ended.
  ASSERT_EQ(zrd_activity(1, &options, &reason), 1);
  EXPECT_EQ(options, 0x10000100000u);
  EXPECT_STREQ(reason, "show");
  EXPECT_EQ(zrd_end_activity(a), 1);
  EXPECT_EQ(zrd_end_activity(a), 0);  // ended once only
  EXPECT_EQ(zrd_end_activity(b), 1);
  EXPECT_EQ(zrd_activity_count(), 0u);
}

}  // namespace
