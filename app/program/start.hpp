#pragma once
#include <functional>
#include <memory>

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

}  // namespace zindrel
