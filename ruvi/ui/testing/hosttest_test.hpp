#pragma once
// Test support of the window host: a connection over a recording surface, scripted
// GPU renderers installed through the toolkit's factory, fake host timers and a
// fake clock, and a log capture.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "ruvi/ui/core/window_content.hpp"

namespace ruvi::ui::testing {

// The lines logged while it lives, without their time prefix.
struct logCapture {
  std::mutex mu;
  std::vector<std::string> lines;
  base::LogSink old;
  logCapture() {
    old = base::SetLogSink([this](std::string_view l) {
      // "2006/01/02 15:04:05 " comes first.
      std::lock_guard g(mu);
      lines.emplace_back(l.size() > 20 ? l.substr(20) : l);
    });
  }
  ~logCapture() { base::SetLogSink(old); }
  std::vector<std::string> take() {
    std::lock_guard g(mu);
    return std::exchange(lines, {});
  }
};

// A surface that records its calls; the optional capabilities in hostSurfaceFull.
class hostSurface : public platform::Surface {
 public:
  std::vector<std::string> calls;
  platform::Surface::Metrics metrics{100, 50, 1};
  platform::SurfaceNative native;
  int count(const std::string& name) const { return static_cast<int>(std::count(calls.begin(), calls.end(), name)); }

  void CancelDataDrag() override { calls.push_back("CancelDataDrag"); }
  platform::SurfaceNative Native() override { return native; }
  base::Result<std::shared_ptr<platform::WebView>> NewWebView(const platform::WindowOptions&,
                                                              std::shared_ptr<platform::WindowHandler>) override {
    return std::shared_ptr<platform::WebView>();
  }
  void PlaceWebViews(const std::vector<platform::WebViewPlacement>&) override { calls.push_back("PlaceWebViews"); }
  void PresentPixels(const std::uint8_t*, int, int, int) override { calls.push_back("PresentPixels"); }
  double RefreshRate() override { return 60; }
  void RequestFrame() override { calls.push_back("RequestFrame"); }
  void SetCursor(platform::Cursor) override { calls.push_back("SetCursor"); }
  void SetDropFormats(const std::vector<transfer::Format>&) override { calls.push_back("SetDropFormats"); }
  void SetTextInput(const platform::TextInputState&) override { calls.push_back("SetTextInput"); }
  Metrics Size() override { return metrics; }
  void StartDataDrag(platform::DragRequest) override { calls.push_back("StartDataDrag"); }
  void UpdateAccessibility(std::shared_ptr<const platform::AccessTree>) override {
    calls.push_back("UpdateAccessibility");
  }
};

class hostSurfaceFull : public hostSurface,
                        public platform::DamageSurface,
                        public platform::IdleSurface,
                        public platform::WideGamutSurface {
 public:
  bool wideGamut = false;
  std::vector<platform::Rect> damage;
  void PresentDamage(const std::uint8_t*, int, int, int, const std::vector<platform::Rect>& d) override {
    calls.push_back("PresentDamage");
    damage = d;
  }
  void Idle() override { calls.push_back("Idle"); }
  bool WideGamut() override { return wideGamut; }
};

// A surface whose platform shows what was presented when it commits its layers.
class committingSurface : public hostSurfaceFull, public platform::CommitSurface {
 public:
  std::uint64_t commits = 0;
  std::uint64_t Commits() override { return commits; }
};

// A GPU renderer that answers as scripted and counts what it was asked.
class scriptedGPU : public gpuRenderer,
                    public wideRenderer,
                    public behindRenderer,
                    public frameInfoRenderer,
                    public presentedRenderer,
                    public softwareRenderer {
 public:
  std::function<base::Status()> onRender;  // none: every frame is shown
  bool software = false, behind = false, canWide = true;
  int renders = 0, released = 0;
  std::vector<bool> wideCalls;
  std::function<void()> pending;                 // for the next frame committed
  std::vector<std::function<void()>> committed;  // frames on the GPU, oldest first
  void Release() override { released++; }
  base::Status Render(const scene::Scene&) override {
    renders++;
    base::Status st = onRender ? onRender() : base::Status{};
    if (st && !behind && pending) committed.push_back(std::exchange(pending, nullptr));
    if (!st) pending = nullptr;
    return st;
  }
  // The GPU completes the oldest frame committed.
  void complete() {
    if (committed.empty()) return;
    auto done = std::move(committed.front());
    committed.erase(committed.begin());
    done();
  }
  bool SetWide(bool on) override {
    wideCalls.push_back(on);
    return on && canWide;
  }
  bool Behind() override { return behind; }
  std::string FrameInfo() override { return "3 batches"; }
  void WhenPresented(std::function<void()> done) override { pending = std::move(done); }
  bool Software() override { return software; }
};

// Installs a factory for the scope; it hands out what make answers and counts calls.
struct gpuFactoryScope {
  gpuFactory old;
  int made = 0;
  std::vector<platform::SurfaceNative> natives;
  std::function<base::Result<std::shared_ptr<gpuRenderer>>()> make;
  gpuFactoryScope() {
    old = newGPURenderer();
    newGPURenderer() = [this](const platform::SurfaceNative& n) -> base::Result<std::shared_ptr<gpuRenderer>> {
      made++;
      natives.push_back(n);
      if (make) return make();
      return std::shared_ptr<gpuRenderer>();
    };
  }
  ~gpuFactoryScope() { newGPURenderer() = old; }
};

// A factory handing out scripted renderers, each set up by setUp.
struct scriptedFactory : gpuFactoryScope {
  std::vector<std::shared_ptr<scriptedGPU>> all;
  std::function<void(scriptedGPU&)> setUp;
  std::optional<base::Error> refuse;
  scriptedFactory() {
    make = [this]() -> base::Result<std::shared_ptr<gpuRenderer>> {
      if (refuse) return base::Fail(*refuse);
      auto g = std::make_shared<scriptedGPU>();
      if (setUp) setUp(*g);
      all.push_back(g);
      return std::shared_ptr<gpuRenderer>(g);
    };
  }
};

// A failed status with the message what.
inline base::Status failure(const char* what) { return base::Fail(base::Error(what)); }

// A surface with a layer handle, so its window may present with the GPU.
inline std::shared_ptr<hostSurfaceFull> gpuSurface() {
  auto s = std::make_shared<hostSurfaceFull>();
  s->native.Layer = 0x1000;
  return s;
}

// Timers that fire only when the test says so.
struct fakeTimers {
  struct timer : hostTimer {
    std::function<void()> fire;
    std::chrono::nanoseconds delay{-1};
    bool armed = false;
    int resets = 0;
    void Reset(std::chrono::nanoseconds d) override {
      delay = d;
      armed = true;
      resets++;
    }
    void Stop() override { armed = false; }
  };
  std::vector<timer*> made;
  timerMaker maker() {
    return [this](std::function<void()> f) {
      auto t = std::make_unique<timer>();
      t->fire = std::move(f);
      made.push_back(t.get());
      return t;
    };
  }
};

// One attachment of a Content to a hand-made connection: its host, a fake clock,
// fake timers and the callbacks the connection posted (run with runPosted).
struct hostRig {
  std::shared_ptr<hostSurface> surface;
  std::shared_ptr<surface::Conn> conn = std::make_shared<surface::Conn>();
  std::shared_ptr<Content> content;
  windowHost* h = nullptr;
  fakeTimers timers;
  timePoint t = timePoint{} + std::chrono::seconds(1000);
  std::deque<std::function<void()>> posted;
  int invalidates = 0, readies = 0;

  explicit hostRig(std::shared_ptr<hostSurface> s = std::make_shared<hostSurface>(), bool withPost = true,
                   viewFunc view = nullptr)
      : surface(std::move(s)) {
    conn->Surface = surface;
    conn->Invalidate = [this] { invalidates++; };
    conn->CancelDataDrag = [] {};
    conn->StartDataDrag = [](transfer::Data, std::any, transfer::DragOptions, double, double) {
      return base::Status{};
    };
    if (withPost) {
      conn->Post = [this](std::function<void()> f) { posted.push_back(std::move(f)); };
      conn->Ready = [this] { readies++; };
    }
    content = std::make_shared<Content>(view ? std::move(view) : viewFunc([](Context&) {}));
    content->attached = [this](windowHost& wh) {
      h = &wh;
      wh.timers = timers.maker();
      wh.rt->clock = [this] { return t; };
    };
    content->AttachContent(conn);
  }
  void frame() { conn->Event(platform::SurfaceEvent{}); }
  bool send(platform::SurfaceEvent e) { return conn->Event(e); }
  void runPosted() {
    while (!posted.empty()) {
      auto f = std::move(posted.front());
      posted.pop_front();
      f();
    }
  }
};

}  // namespace ruvi::ui::testing
