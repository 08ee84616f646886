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
// The application's listeners, registered by main: a second launch and a reopen
// with no window visible open Settings, closing the last window does not quit, and
// before quitting the card's and the other own windows may close for real and the
// vocabulary book's saves finish.
void addListeners();
// What main sets up once it holds the lock: the listeners, the updater plugin, the
// accessory policy and ready as the start-up.
void configure();
// The end of the program after its run: stops the application's workers (two
// seconds in all) and destroys the controller.
void end();
// Start-up, run once by the framework on the main thread when the backend is ready.
void ready();

// The self-test worker: waits for the input hook, then runs the test that
// ZINDREL_SELFTEST names.
void selfTest();
// Shows the card in its states at a fixed point and saves screenshots into folder;
// on a worker, every card change on the main thread.
void popupSelfTest(const std::string& folder);

}  // namespace zindrel
