// The power service: sleep, wake and screen lock reported through the application
// delegate's observers, keeping the system awake with process activities, the battery
// from IOKit's power sources and the idle time from CoreGraphics.
#include <chrono>
#include <cmath>

#include "ruvi/internal/darwin/app.hpp"
#include "ruvi/internal/darwin/cf.hpp"

namespace ruvi::darwin {
namespace {

// NSActivityOptions: idle system sleep disabled (1 << 20), idle display sleep disabled
// (1 << 40).
constexpr std::uint64_t kIdleSystemSleepDisabled = 1ULL << 20;
constexpr std::uint64_t kIdleDisplaySleepDisabled = 1ULL << 40;

objc::ID processInfo() { return send(class_("NSProcessInfo"), "processInfo"); }

class Power final : public platform::Power {
 public:
  explicit Power(Backend& b) : b_(b) {}

  std::chrono::nanoseconds IdleTime() override {
    // Source state 0 is the session's combined state; 0xFFFFFFFF any input event.
    const double seconds = CGEventSourceSecondsSinceLastEventType(0, 0xFFFFFFFF);
    return std::chrono::nanoseconds(static_cast<std::int64_t>(std::trunc(seconds * 1e9)));
  }

  std::function<void()> KeepAwake(bool display, const std::string& reason) override {
    const std::uint64_t options = kIdleSystemSleepDisabled | (display ? kIdleDisplaySleepDisabled : 0);
    const objc::ID activity = withPool([&] {
      objc::ID a = send(processInfo(), "beginActivityWithOptions:reason:", options, nsString(reason));
      return a ? retain(a) : a;
    });
    return [activity] {
      withPool([&] { send(processInfo(), "endActivity:", activity); });
      if (activity) release(activity);
    };
  }

  bool OnBattery() override {
    if (!IOPSCopyPowerSourcesInfo) return false;
    const void* info = IOPSCopyPowerSourcesInfo();
    if (!info) return false;
    struct Releaser {
      const void* info;
      ~Releaser() { CFRelease(info); }
    } releaser{info};
    return withPool([&] {
      return goString(objc::ID::Of(IOPSGetProvidingPowerSourceType(info))) == "Battery Power";
    });
  }

  void Watch() override {
    withPool([&] {
      const objc::SEL selector = sel("ruviPowerNotification:");
      const objc::ID workspaceCenter = send(send(class_("NSWorkspace"), "sharedWorkspace"), "notificationCenter");
      for (std::string_view name : {"NSWorkspaceWillSleepNotification", "NSWorkspaceDidWakeNotification"}) {
        send(workspaceCenter, "addObserver:selector:name:object:", b_.delegate, selector, nsString(name), objc::ID{});
      }
      const objc::ID distributed = send(class_("NSDistributedNotificationCenter"), "defaultCenter");
      for (std::string_view name : {"com.apple.screenIsLocked", "com.apple.screenIsUnlocked"}) {
        send(distributed, "addObserver:selector:name:object:", b_.delegate, selector, nsString(name), objc::ID{});
      }
    });
  }

 private:
  Backend& b_;
};

}  // namespace

platform::Power& Backend::Power() {
  static auto* power = new darwin::Power(*this);
  return *power;
}

}  // namespace ruvi::darwin
