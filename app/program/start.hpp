#pragma once
#include <functional>
#include <memory>
#include <string>

#include "app/dicts.hpp"
#include "internal/core/capture.hpp"

#include "internal/platform/region.hpp"
#include "internal/platform/hook.hpp"

namespace zindrel {

// The program: configures the application and runs it; returns the process status
// (0 at once in a second instance).
int main();
// Start-up, run once by the framework on the main thread when the backend is ready.
void ready();
// Starts the trigger loop on the input queue; set by the loop's feature until it is
// part of the controller (nothing runs while it is empty).
std::function<void(std::shared_ptr<platform::InputQueue>)>& startLoopHook();

// A region selection to translate in place (ocrOnly false) or to recognise and copy,
// on a worker: the overlay's side of the region road; nothing runs while it is empty.
std::function<void(platform::Shot, core::Rect, bool)>& regionTranslateHook();

// The card steps the self-test shows its states with; the lookup road's own
// (showResult, showMessage) once they are part of the controller. An empty
// showResult shows nothing.
struct selfTestCardSteps {
  std::function<void(const core::Capture& c, const dictResult& dr, int64_t elapsed, double x, double y)> showResult;
  std::function<void(const std::string& text, double x, double y)> showMessage;
};
selfTestCardSteps& selfTestCards();

// The self-test worker: waits for the input hook, then runs the test that
// ZINDREL_SELFTEST names.
void selfTest();
// Shows the card in its states at a fixed point and saves screenshots into folder;
// on a worker, every card change on the main thread.
void popupSelfTest(const std::string& folder);

}  // namespace zindrel
