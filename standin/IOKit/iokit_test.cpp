// The power source read from a power_supply folder laid out as sysfs does, and the
// desktop's answer taking precedence.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "standin/IOKit/IOKit.h"
#include "standin/desktop/desktop.h"

namespace {

namespace fs = std::filesystem;

// Supplies by name, each a map of attribute files to their one line.
using Supplies = std::map<std::string, std::map<std::string, std::string>>;

// Each call makes a new root from the process id and a counter, so neither parallel test processes
// nor earlier cases leave supplies in it. An empty map still gives an existing, empty folder. The
// caller removes the tree.
fs::path makeTree(const Supplies& supplies) {
  static int n = 0;
  const fs::path root = fs::path(::testing::TempDir()) / ("iokit-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
  fs::create_directories(root);
  for (const auto& [name, attrs] : supplies) {
    fs::create_directories(root / name);
    // The temporary stream closes at the end of the statement, so the text is written out before
    // anything reads it. The reader uses getline, which drops the line feed added here.
    for (const auto& [file, value] : attrs) std::ofstream(root / name / file) << value << "\n";
  }
  return root;
}

TEST(PowerSupply, BatteryOnlyWhileDischargingWithoutMains) {
  const struct {
    const char* what;
    Supplies supplies;
    int want;
  } cases[] = {
      {"no supplies (a desktop machine)", {}, 0},
      {"mains only", {{"AC", {{"type", "Mains"}, {"online", "1"}}}}, 0},
      {"discharging battery, mains offline",
       {{"AC", {{"type", "Mains"}, {"online", "0"}}}, {"BAT0", {{"type", "Battery"}, {"status", "Discharging"}}}},
       1},
      {"discharging battery, no mains", {{"BAT0", {{"type", "Battery"}, {"status", "Discharging"}}}}, 1},
      {"discharging battery, mains online",
       {{"AC", {{"type", "Mains"}, {"online", "1"}}}, {"BAT0", {{"type", "Battery"}, {"status", "Discharging"}}}},
       0},
      {"discharging battery, USB supply online",
       {{"usb", {{"type", "USB"}, {"online", "1"}}}, {"BAT0", {{"type", "Battery"}, {"status", "Discharging"}}}},
       0},
      {"charging battery", {{"BAT0", {{"type", "Battery"}, {"status", "Charging"}}}}, 0},
      {"full battery, mains offline",
       {{"AC", {{"type", "Mains"}, {"online", "0"}}}, {"BAT0", {{"type", "Battery"}, {"status", "Full"}}}},
       0},
  };
  for (const auto& c : cases) {
    const fs::path root = makeTree(c.supplies);
    EXPECT_EQ(zriok_on_battery(root.c_str()), c.want) << c.what;
    fs::remove_all(root);
  }
  // A folder that can't be opened sets the iterator's error code instead of throwing. The loop
  // then has no entries, and the answer is 0, as on a machine without supplies.
  EXPECT_EQ(zriok_on_battery("/nonexistent/power_supply"), 0);
}

// The type string belongs to info, so its text is copied into buf before CFRelease.
std::string providingType() {
  CFTypeRef info = IOPSCopyPowerSourcesInfo();
  char buf[64] = {};
  CFStringGetCString(IOPSGetProvidingPowerSourceType(info), buf, sizeof buf, kCFStringEncodingUTF8);
  CFRelease(info);
  return buf;
}

TEST(PowerSupply, TheDesktopsAnswerComesFirst) {
  zrd_set_power_source(zrd_power_battery);
  EXPECT_EQ(providingType(), "Battery Power");
  zrd_set_power_source(zrd_power_ac);
  EXPECT_EQ(providingType(), "AC Power");
  // A negative source makes the library read the machine's own supplies, so either type passes
  // below. Coming last, it also leaves no forced source to later tests.
  zrd_set_power_source(-1);
  const std::string machine = providingType();
  EXPECT_TRUE(machine == "AC Power" || machine == "Battery Power") << machine;
}

}  // namespace
