// IOKit stand-in (libIOKit.so): the power-source information. The providing source is
// the desktop's when set, else the machine's from /sys/class/power_supply: "Battery
// Power" while a battery discharges and no mains supply is online, else "AC Power".
#include <filesystem>
#include <fstream>
#include <string>

#include "standin/CoreFoundation/CoreFoundation.h"
#include "standin/IOKit/IOKit.h"
#include "standin/desktop/desktop.h"

namespace {

std::string Read(const std::filesystem::path& p) {
  std::ifstream in(p);  // files: system file
  std::string s;
  std::getline(in, s);
  return s;
}

}  // namespace

extern "C" {

int zriok_on_battery(const char* root) {
  std::error_code ec;
  bool discharging = false, mains = false;
  for (const auto& e : std::filesystem::directory_iterator(root, ec)) {
    const std::string type = Read(e.path() / "type");
    if (type == "Mains" || type == "USB") {
      if (Read(e.path() / "online") == "1") mains = true;
    } else if (type == "Battery") {
      if (Read(e.path() / "status") == "Discharging") discharging = true;
    }
  }
  return discharging && !mains;
}

CFTypeRef IOPSCopyPowerSourcesInfo(void) {
  int source = zrd_power_source();
  if (source < 0) source = zriok_on_battery("/sys/class/power_supply") ? zrd_power_battery : zrd_power_ac;
  return CFStringCreateWithCString(nullptr, source == zrd_power_battery ? "Battery Power" : "AC Power",
                                   kCFStringEncodingUTF8);
}

// The information is the providing type itself; not owned by the caller.
CFStringRef IOPSGetProvidingPowerSourceType(CFTypeRef info) { return static_cast<CFStringRef>(info); }

}  // extern "C"
