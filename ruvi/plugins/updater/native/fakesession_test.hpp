#pragma once
// A session for the window's tests: the test sets its view; it records answers and
// size requests.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "ruvi/mainloop.hpp"
#include "ruvi/plugins/updater/internal/frontend/frontend.hpp"
#include "ruvi/window.hpp"

namespace ruvi::updater::native::testing {

namespace F = frontend;
using answer = std::tuple<std::int64_t, std::string, bool>;

class fakeSession : public F::Session {
 public:
  void set(F::View v) {
    std::shared_ptr<F::Signal> old;
    {
      std::lock_guard lock(mu);
      view = std::move(v);
      old = std::exchange(changed, std::make_shared<F::Signal>());
    }
    old->Fire();
  }
  std::pair<F::View, std::shared_ptr<F::Signal>> Current() override {
    std::lock_guard lock(mu);
    return {view, changed};
  }
  std::shared_ptr<F::Signal> Done() override { return done; }
  void Fit(int width, int height) override {
    std::lock_guard lock(mu);
    fits.emplace_back(width, height);
  }
  std::vector<std::uint8_t> Icon() override { return icon; }
  // A hidden window around the content when the test asks for real windows.
  std::shared_ptr<ruvi::Window> NewWindow(std::shared_ptr<ruvi::Content> content) override {
    if (!realWindows) return nullptr;
    made = ruvi::onMainValue([&] {
      return ruvi::NewWindow({.Width = 480, .Height = 148, .Hidden = true, .Content = std::move(content)});
    });
    return made;
  }
  void Respond(std::int64_t prompt, const F::Action& action, bool checked) override {
    std::lock_guard lock(mu);
    answers.emplace_back(prompt, action, checked);
  }
  F::Texts Texts() override { return texts; }
  bool User() override { return true; }

  std::vector<answer> takeAnswers() {
    std::lock_guard lock(mu);
    return std::exchange(answers, {});
  }
  // The size requests once n have arrived (they come from workers), or what came
  // within the deadline.
  std::vector<std::pair<int, int>> fitsAtLeast(size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      {
        std::lock_guard lock(mu);
        if (fits.size() >= n || std::chrono::steady_clock::now() > deadline) return fits;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  std::mutex mu;
  F::View view;
  std::shared_ptr<F::Signal> changed = std::make_shared<F::Signal>();
  std::shared_ptr<F::Signal> done = std::make_shared<F::Signal>();
  std::vector<std::uint8_t> icon;
  bool realWindows = false;
  std::shared_ptr<ruvi::Window> made;  // the window NewWindow made
  F::Texts texts{.Title = "Update", .ReleaseNotes = "Notes:", .AutomaticDownloads = "Download automatically"};
  std::vector<answer> answers;
  std::vector<std::pair<int, int>> fits;
};

}  // namespace ruvi::updater::native::testing
