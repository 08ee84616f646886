/*
 * Runs clipboard calls as main-thread steps and holds back the release notices they cause. Calls
 * that return a status pass through clipboardOnMain, which refuses once the clipboard is closed,
 * and the backend work runs inside withClipboardOperation, which counts nesting. A release
 * reported while that count is above zero waits in the shared state until the outermost operation
 * ends, then goes to the main-thread queue. Written data is wrapped so that its providers raise a
 * flag, and the public calls refuse while that flag is up.
 */
#include "ruvi/clipboard.hpp"

#include <memory>

#include "base/log.hpp"
#include "ruvi/app.hpp"
#include "ruvi/backend.hpp"
#include "ruvi/internal/platform/errors.hpp"
#include "ruvi/mainloop.hpp"

namespace ruvi {

namespace {

// Main-thread state; no lock.
struct clipState {
  int depth = 0;  // clipboard operations in progress (they nest on re-entry)
  std::vector<std::function<void()>> pending;  // releases during an operation
  bool inProvider = false;
  bool closed = false;
};

clipState& clip() {
  static clipState* s = new clipState;
  return *s;
}

constexpr const char* kProviderAccess = "ruvi: clipboard access from a clipboard provider";

// Posted to the main-thread queue; run here when the loop has stopped.
void queueClipboardRelease(std::function<void()> fn) {
  if (!mainQueue().post(fn)) fn();
}

// The guard's destructor runs after op's result is formed, also when op throws, so the count comes
// down on each path. With a write nested in a read, depth goes 1, 2, 1, 0 and the pending releases
// are queued at 0.
template <typename F>
auto withClipboardOperation(F&& op) {
  auto& s = clip();
  ++s.depth;
  struct leave {
    clipState& s;
    ~leave() {
      if (--s.depth > 0) return;
      // Moved out first: a callback that a stopped queue makes run right here may start a new
      // operation, which would change s.pending during the loop.
      auto pending = std::move(s.pending);
      s.pending.clear();
      for (auto& fn : pending) queueClipboardRelease(std::move(fn));
    }
  } guard{s};
  return op();
}

base::Status clipboardOnMain(const std::function<base::Status()>& op) {
  // This failure is what the caller gets when the step does not run or finds the clipboard closed.
  base::Status result = base::Fail(errLoopStopped);
  onMain([&] {
    if (clip().closed) return;
    result = withClipboardOperation(op);
  });
  return result;
}

// One write's release bookkeeping (main thread only).
struct clipboardLifetime {
  bool armed = false, released = false, notified = false;
  std::function<void()> onRelease;

  // May be called more than once. Before the write is armed it just records the release, and
  // write() calls it again after arming. notified keeps later reports from queueing a second
  // notice.
  void release() {
    released = true;
    if (!armed || notified) return;
    notified = true;
    auto fn = std::move(onRelease);
    onRelease = nullptr;
    if (!fn) return;
    auto& s = clip();
    if (s.depth > 0) {
      s.pending.push_back(std::move(fn));
      return;
    }
    queueClipboardRelease(std::move(fn));
  }
};

// A representation produced from the snapshot with the provider flag raised.
transfer::Representation lazyFrom(const transfer::Item& item, const transfer::Format& f) {
  return transfer::Lazy(f, [item, f]() -> base::Result<std::string> {
    auto& s = clip();
    struct lower {
      clipState& s;
      // The earlier value is put back, not false, so a provider that reads another lazy item keeps
      // the flag up after the inner one returns.
      bool was;
      ~lower() { s.inProvider = was; }
    } guard{s, s.inProvider};
    s.inProvider = true;
    return item.Read(f);
  });
}

}  // namespace

base::Status ClipboardModule::write(const transfer::Data& data, std::span<const ClipboardOptions> opts) const {
  needsApp("Clipboard.Write");
  if (opts.size() > 1) base::Fatal("ruvi: Clipboard.Write accepts at most one options value");
  for (const auto& f : data.Formats()) {
    if (f == transfer::kDragSession) return base::Fail("ruvi: clipboard cannot contain a process-local drag session");
  }
  std::function<void()> onRelease = opts.empty() ? nullptr : opts[0].OnRelease;
  return clipboardOnMain([&]() -> base::Status {
    if (clip().inProvider) return base::Fail(kProviderAccess);
    auto life = std::make_shared<clipboardLifetime>();
    life->onRelease = onRelease;
    auto snap = data.Snapshot();
    std::vector<transfer::Item> items;
    for (const auto& item : snap.Items()) {
      auto formats = item.Formats();
      if (formats.empty()) continue;
      std::vector<transfer::Representation> reps;
      for (const auto& f : formats) reps.push_back(lazyFrom(item, f));
      items.push_back(transfer::NewItem(std::move(reps)));
    }
    auto st = backend().Clipboard().WriteData(transfer::New(std::move(items)), [life] { life->release(); });
    if (!st) {
      life->onRelease = nullptr;  // no notice ever comes for a failed write
      return st;
    }
    // Still inside the operation, so a release that came during WriteData lands in pending and its
    // notice waits until this write is done.
    life->armed = true;
    if (life->released) life->release();
    return {};
  });
}

base::Result<transfer::Data> ClipboardModule::Read(const std::vector<transfer::Format>& formats) const {
  needsApp("Clipboard.Read");
  transfer::Data out;
  auto st = clipboardOnMain([&]() -> base::Status {
    if (clip().inProvider) return base::Fail(kProviderAccess);
    auto d = backend().Clipboard().ReadData(std::vector<transfer::Format>(formats));
    if (!d) return base::Fail(d.error());
    out = std::move(*d);
    return {};
  });
  if (!st) return base::Fail(st.error());
  return out;
}

base::Status ClipboardModule::Flush() const {
  needsApp("Clipboard.Flush");
  return clipboardOnMain([]() -> base::Status {
    if (clip().inProvider) return base::Fail(kProviderAccess);
    return backend().Clipboard().Flush();
  });
}

std::string ClipboardModule::ReadText() const {
  needsApp("Clipboard.ReadText");
  return onMainValue([]() -> std::string {
    auto& s = clip();
    if (s.inProvider || s.closed) return "";
    return withClipboardOperation([] { return backend().Clipboard().ReadText(); });
  });
}

base::Status ClipboardModule::WriteText(const std::string& text) const {
  needsApp("Clipboard.WriteText");
  return Write(transfer::TextData(text));
}

base::Status clipboardFlush() { return Clipboard.Flush(); }

void clipboardClose() {
  onMain([] {
    clip().closed = true;
    backend().Clipboard().Close();
  });
}

}  // namespace ruvi
