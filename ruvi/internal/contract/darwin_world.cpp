// The macOS backend's world: the user and the system act through AppKit's own entry
// points and the stand-ins' controls.
#include "ruvi/internal/contract/contract.hpp"
#include <unistd.h>

#include "ruvi/internal/darwin/app.hpp"

namespace ruvi::contract {
namespace {

constexpr std::uint32_t kAevt = 0x61657674, kQuit = 0x71756974;

template <typename F>
F control(const base::Library& lib, const char* name) {
  return reinterpret_cast<F>(darwin::mustDlsym(lib, name));
}

class DarwinWorld final : public World {
 public:
  DarwinWorld() : be_(darwin::New()), b_(static_cast<darwin::Backend*>(be_.get())) {}
  platform::Backend& backend() override { return *be_; }
  Recorder& handler() override { return rec_; }
  // The Dock's Quit: AppKit asks the delegate whether to terminate.
  void requestQuit() override { darwin::send(b_->app.load(), "terminate:", objc::ID{}); }
  void openURLs(const std::vector<std::string>& urls) override {
    darwin::withPool([&] {
      std::vector<objc::ID> items;
      for (const auto& u : urls) items.push_back(darwin::nsURL(u));
      darwin::send(b_->delegate, "application:openURLs:", objc::ID{}, darwin::nsArray(items));
    });
  }
  // The user opens the menu bar and chooses the item (its tag is the framework id).
  void chooseMenuBarItem(std::int64_t id) override {
    control<void (*)(long)>(darwin::libAppKit(), "zrak_menu_answer_tag")(static_cast<long>(id));
    control<int (*)()>(darwin::libAppKit(), "zrak_open_main_menu")();
  }
  void clickTray(bool right) override {
    const auto count = control<std::size_t (*)()>(darwin::libAppKit(), "zrak_status_item_count")();
    control<int (*)(std::size_t, int)>(darwin::libAppKit(), "zrak_click_status_item")(count - 1, right ? 1 : 0);
  }
  // The stand-ins' fake clock, stopped where the real one is.
  void holdClock(bool hold) override {
    const auto& cf = darwin::libCoreFoundation();
    if (hold) {
      control<void (*)(double)>(cf, "zrcf_fake_time")(control<double (*)()>(cf, "CFAbsoluteTimeGetCurrent")());
    } else {
      control<void (*)()>(cf, "zrcf_real_time")();
    }
  }

 private:
  std::shared_ptr<platform::Backend> be_;
  darwin::Backend* b_;
  Recorder rec_;
};

DarwinLaunch g_launch;

}  // namespace

bool darwinFrontmost() {
  return darwin::withPool([] {
    const objc::ID front = darwin::send(darwin::send(darwin::class_("NSWorkspace"), "sharedWorkspace"), "frontmostApplication");
    return front && darwin::sendInt(front, "processIdentifier") == ::getpid();
  });
}

World& darwinWorld() {
  static DarwinWorld* w = [] {
    auto* w = new DarwinWorld;
    auto& be = static_cast<darwin::Backend&>(w->backend());
    const auto setLaunchEvent = control<void (*)(objc::ID)>(darwin::libFoundation(), "zrfd_set_launch_event");
    const auto sendAppleEvent =
        control<bool (*)(std::uint32_t, std::uint32_t, objc::ID, objc::ID)>(darwin::libFoundation(), "zrfd_send_apple_event");
    darwin::withPool([&] {
      const objc::ID event = darwin::send(darwin::class_("NSAppleEventDescriptor"), "new");
      setLaunchEvent(event);  // the stand-in keeps its own reference
      darwin::release(event);
    });
    Start(*w, [&be, sendAppleEvent] {
      g_launch.activeAtReady = darwin::sendBool(be.app.load(), "isActive");
      g_launch.frontmostAtReady = darwinFrontmost();
      darwin::withPool([&] {
        const objc::ID reply = darwin::send(darwin::class_("NSAppleEventDescriptor"), "new");
        g_launch.quitEventHandled = sendAppleEvent(kAevt, kQuit, objc::ID{}, reply);
        darwin::release(reply);
      });
    });
    setLaunchEvent(objc::ID{});
    return w;
  }();
  return *w;
}

const DarwinLaunch& darwinLaunch() {
  darwinWorld();
  return g_launch;
}

}  // namespace ruvi::contract
