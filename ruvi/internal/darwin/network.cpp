// The network service: one path monitor of the Network framework per process, started
// by the first Status or Watch and running on the serial queue "ruvi.network" for good.
// The first update only makes Status answer; every later one is reported to the
// framework on the main thread once Watch was called.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "ruvi/internal/darwin/app.hpp"
#include "ruvi/internal/darwin/network.hpp"

namespace ruvi::darwin {
namespace {

constexpr std::string_view kNetworkFramework = "/System/Library/Frameworks/Network.framework/Network";

// The process-wide monitor state.
struct NetState {
  std::once_flag once;
  // The first-update signal: set once the first update is stored (or no monitor exists).
  std::mutex signalMu;
  std::condition_variable signalCv;
  bool firstArrived = false;
  // The last status, under its own lock.
  std::mutex mu;
  platform::NetworkStatus status;
  // Touched only on the monitor's queue.
  bool firstUpdate = true;
  // Set by Watch (any thread), read on the main thread; never cleared.
  std::atomic<bool> watching{false};
  // The bound functions and the objects, kept for the process.
  void* (*monitorCreate)() = nullptr;
  void (*setUpdateHandler)(void*, void*) = nullptr;
  void (*setQueue)(void*, void*) = nullptr;
  void (*monitorStart)(void*) = nullptr;
  std::uint32_t (*pathStatus)(void*) = nullptr;
  bool (*pathExpensive)(void*) = nullptr;
  bool (*pathConstrained)(void*) = nullptr;
  void* (*queueCreate)(const char*, const void*) = nullptr;
  const base::Library* framework = nullptr;
  void* monitor = nullptr;
  void* queue = nullptr;
};
NetState& net() {
  static auto* s = new NetState;
  return *s;
}

void closeFirstUpdateSignal() {
  NetState& s = net();
  {
    std::lock_guard lk(s.signalMu);
    s.firstArrived = true;
  }
  s.signalCv.notify_all();
}

template <typename F>
void bind(F& slot, const base::Library& lib, std::string_view name) {
  slot = reinterpret_cast<F>(mustDlsym(lib, name));
}

// On the "ruvi.network" queue, once per path update.
void pathUpdated(objc::ID path) {
  NetState& s = net();
  void* p = path.ptr();
  const bool online = s.pathStatus(p) == 1;
  const bool metered = s.pathExpensive(p) || s.pathConstrained(p);
  const platform::NetworkStatus status{online, metered};
  {
    std::lock_guard lk(s.mu);
    s.status = status;
  }
  if (s.firstUpdate) {
    // The starting path is no change.
    s.firstUpdate = false;
    closeFirstUpdateSignal();
    return;
  }
  Backend* b = current();
  if (!b) return;
  b->post([b, status] {
    if (net().watching && b->h) b->h->NetworkChanged(status);
  });
}

void startMonitor() {
  NetState& s = net();
  s.framework = &mustDlopen(kNetworkFramework);
  const base::Library& lib = *s.framework;
  bind(s.monitorCreate, lib, "nw_path_monitor_create");
  bind(s.setUpdateHandler, lib, "nw_path_monitor_set_update_handler");
  bind(s.setQueue, lib, "nw_path_monitor_set_queue");
  bind(s.monitorStart, lib, "nw_path_monitor_start");
  bind(s.pathStatus, lib, "nw_path_get_status");
  bind(s.pathExpensive, lib, "nw_path_is_expensive");
  bind(s.pathConstrained, lib, "nw_path_is_constrained");
  s.queueCreate = reinterpret_cast<decltype(s.queueCreate)>(mustDlsymDefault("dispatch_queue_create"));

  s.monitor = s.monitorCreate();
  if (!s.monitor) {
    // Offline for good, and nothing will ever be reported.
    closeFirstUpdateSignal();
    return;
  }
  s.firstUpdate = true;
  objc::Block handler = newBlock<void(objc::ID)>([](objc::ID path) { pathUpdated(path); });
  s.setUpdateHandler(s.monitor, handler.ptr());
  blockRelease(handler);
  s.queue = s.queueCreate("ruvi.network", nullptr);
  s.setQueue(s.monitor, s.queue);
  s.monitorStart(s.monitor);
}

class Network final : public platform::Network {
 public:
  platform::NetworkStatus Status() override {
    startNetworkMonitor();
    NetState& s = net();
    {
      std::unique_lock lk(s.signalMu);
      s.signalCv.wait_for(lk, std::chrono::seconds(1), [&] { return s.firstArrived; });
    }
    std::lock_guard lk(s.mu);
    return s.status;
  }

  void Watch() override {
    net().watching = true;
    startNetworkMonitor();
  }
};

}  // namespace

void startNetworkMonitor() {
  load();
  std::call_once(net().once, startMonitor);
}

platform::Network& Backend::Network() {
  static auto* network = new darwin::Network;
  return *network;
}

}  // namespace ruvi::darwin
