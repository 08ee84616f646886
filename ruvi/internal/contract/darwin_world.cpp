// The macOS backend's world: the user and the system act through AppKit's own entry
// points and the stand-ins' controls.
#include "ruvi/internal/contract/contract.hpp"
#include "ruvi/internal/contract/otherapp.hpp"
#include "ruvi/internal/darwin/app.hpp"
#include "ruvi/internal/darwin/types.hpp"

namespace ruvi::contract {
namespace {

// The class and ID that darwinWorld passes to sendAppleEvent for the quit event.
constexpr std::uint32_t kAevt = 0x61657674, kQuit = 0x71756974;

// Looks up an exported control by name and casts it to F. The cast is unchecked, so F has to match
// the function's real signature.
template <typename F>
F control(const base::Library& lib, const char* name) {
  return reinterpret_cast<F>(darwin::mustDlsym(lib, name));
}

// Keeps the backend twice: be_ owns it, and b_ is the same object under its concrete type, needed
// to reach app and delegate.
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
      // Files and web addresses go over in one unsorted array; splitting them into OpenFiles and
      // OpenURLs is left to the backend under test.
      darwin::send(b_->delegate, "application:openURLs:", objc::ID{}, darwin::nsArray(items));
    });
  }

  // Each item under the pasteboard types of its formats.
  void otherAppCopies(const transfer::Data& data) override {
    std::vector<otherapp::PasteboardItem> items;
    for (const auto& item : data.Items()) {
      otherapp::PasteboardItem& out = items.emplace_back();
      // A format that cannot be read is still listed, with empty contents.
      for (const auto& f : item.Formats()) out.emplace_back(darwin::macType(f), item.Read(f).value_or(""));
    }
    otherapp::copy(items);
  }
  std::optional<std::string> otherAppReads(const std::string& format) override {
    return otherapp::read(darwin::macType(format));
  }

  // The desktop's open log.
  std::vector<std::string> openedByShell() override {
    const auto request = control<const char* (*)(std::size_t)>(darwin::libAppKit(), "zrd_open_request");
    std::vector<std::string> out;
    // The log is read by index until a null entry ends it, and each text is copied into a string.
    for (std::size_t n = 0; const char* r = request(n); ++n) out.emplace_back(r);
    return out;
  }

  // The desktop's network path (a metered one is expensive) and the system's notices.
  void switchNetwork(platform::NetworkStatus s) override {
    // Online is sent as 1 and offline as 2, so an online, metered network becomes (1, 1, 0).
    control<void (*)(int, int, int)>(darwin::libAppKit(), "zrd_set_network_path")(s.Online ? 1 : 2, s.Metered, 0);
  }
  void sleepMachine() override { control<int (*)(int)>(darwin::libAppKit(), "zrd_post_notice")(0); }
  void wakeMachine() override { control<int (*)(int)>(darwin::libAppKit(), "zrd_post_notice")(1); }

 private:
  std::shared_ptr<platform::Backend> be_;
  darwin::Backend* b_;
  Recorder rec_;
};

// Filled during the first run in darwinWorld and only read afterwards.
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
      // Has to be set before Start, whose run is the launch that sees it.
      setLaunchEvent(event);  // the stand-in keeps its own reference
      darwin::release(event);
    });
    // Takes the place of Start's default Quit, so the first run relies on the quit event to end
    // it. The active state is read first, before quitting begins.
    Start(*w, [&be, sendAppleEvent] {
      g_launch.activeAtReady = darwin::sendBool(be.app.load(), "isActive");
      darwin::withPool([&] {
        const objc::ID reply = darwin::send(darwin::class_("NSAppleEventDescriptor"), "new");
        g_launch.quitEventHandled = sendAppleEvent(kAevt, kQuit, objc::ID{}, reply);
        darwin::release(reply);
      });
    });
    // The launch is over, so the event is taken away again and later runs do not find it.
    setLaunchEvent(objc::ID{});
    return w;
  }();
  return *w;
}

const DarwinLaunch& darwinLaunch() {
  // Makes sure the launch has happened; before that g_launch holds only its defaults.
  darwinWorld();
  return g_launch;
}

}  // namespace ruvi::contract
