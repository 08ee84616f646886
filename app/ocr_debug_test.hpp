#pragma once
// What the recognition debug window's tests share: a follow worker's ticker, clock,
// pointer and recogniser under the test's hand, pictures, and waiting with a deadline.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app/ocr_debug.hpp"
#include "internal/platform/screen.hpp"

namespace zindrel::ocrdebugtest {

using namespace std::chrono_literals;

// Waits up to 20 s for cond.
inline bool waitFor(const std::function<bool()>& cond) {
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// A w × h picture whose every byte is v (opaque when v is 255).
inline platform::RGBAImage image(int w, int h, std::uint8_t v) {
  platform::RGBAImage img = platform::RGBAImage::New(w, h);
  std::fill(img.Buf->begin(), img.Buf->end(), v);
  return img;
}

// The follow worker's outside world under the test's hand: tick() lets one tick
// through 250 ms after the last and returns once the worker has handled it.
class fakeFollow : public std::enable_shared_from_this<fakeFollow> {
 public:
  ocrDebugDeps deps() {
    auto self = shared_from_this();
    ocrDebugDeps d;
    d.ticker = [self]() -> std::unique_ptr<followTicker> { return std::make_unique<ticker>(self); };
    d.mouse = [self]() -> std::optional<platform::cgPoint> {
      std::lock_guard l(self->mu);
      return self->pointer;
    };
    d.capture = [self](double x, double y) -> std::optional<base::Error> {
      std::lock_guard l(self->mu);
      self->captured++;
      self->lastX = x, self->lastY = y;
      return self->err;
    };
    return d;
  }

  void at(double x, double y) {
    std::lock_guard l(mu);
    pointer = platform::cgPoint{x, y};
  }
  void unreadable() {
    std::lock_guard l(mu);
    pointer.reset();
  }
  void fail(base::Error e) {
    std::lock_guard l(mu);
    err = std::move(e);
  }
  int captures() {
    std::lock_guard l(mu);
    return captured;
  }
  // Forgets an ended worker before the next one starts.
  void reset() {
    std::lock_guard l(mu);
    released = entered = 0;
    stopped = false;
  }
  // One tick: false when the worker did not come back for the next one in time.
  bool tick() {
    std::unique_lock l(mu);
    if (!cv.wait_for(l, 20s, [&] { return entered > released || stopped; }) || stopped) return false;
    now += 250ms;
    released++;
    cv.notify_all();
    return cv.wait_for(l, 20s, [&] { return entered > released || stopped; }) && !stopped;
  }
  bool waitStopped() {
    std::unique_lock l(mu);
    return cv.wait_for(l, 20s, [&] { return stopped; });
  }

 private:
  class ticker final : public followTicker {
   public:
    explicit ticker(std::shared_ptr<fakeFollow> f) : f(std::move(f)) {}
    std::chrono::steady_clock::time_point now() override {
      std::lock_guard l(f->mu);
      return f->now;
    }
    bool next(const base::Context& stop) override {
      const auto id = stop.OnDone([f = f] {
        std::lock_guard l(f->mu);
        f->cv.notify_all();
      });
      bool ticked;
      {
        std::unique_lock l(f->mu);
        const int want = ++f->entered;
        f->cv.notify_all();
        f->cv.wait(l, [&] { return f->released >= want || stop.Done(); });
        ticked = !stop.Done();
      }
      stop.RemoveCallback(id);
      return ticked;
    }
    void stop() override {
      std::lock_guard l(f->mu);
      f->stopped = true;
      f->cv.notify_all();
    }
    std::shared_ptr<fakeFollow> f;
  };

  std::mutex mu;
  std::condition_variable cv;
  std::chrono::steady_clock::time_point now{1000s};
  std::optional<platform::cgPoint> pointer;
  std::optional<base::Error> err;
  int entered = 0, released = 0, captured = 0;
  double lastX = 0, lastY = 0;
  bool stopped = false;
};

}  // namespace zindrel::ocrdebugtest
