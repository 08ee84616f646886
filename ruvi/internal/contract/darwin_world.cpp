// The macOS backend's world: the user and the system act through AppKit's own entry
// points and the stand-ins' controls.
#include <fstream>

#include "ruvi/internal/contract/contract.hpp"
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
  void writeFile(platform::FileWatch&, std::uint64_t, const std::string& dir, const std::string& name) override {
    std::ofstream(dir + "/" + name) << "contract";
  }

 private:
  std::shared_ptr<platform::Backend> be_;
  darwin::Backend* b_;
  Recorder rec_;
};

DarwinLaunch g_launch;

}  // namespace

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
