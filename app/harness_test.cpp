// The application's tests run beside one framework application over the in-memory
// backend, as the program runs its controller beside the real one.
#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "ruvi/internal/testing/app.hpp"
#include "ruvi/internal/testing/harness.hpp"
#include "ruvi/plugin.hpp"
#include "ruvi/plugins/updater/updater.hpp"

int main(int argc, char** argv) {
  const int rc = ruvi::testing::Main(argc, argv, [] {
    ruvi::testing::InstallCountingBackend();
    ruvi::App.SetName("Zindrel");
    ruvi::App.SetActivationPolicy("accessory");
    // As in the program: closing the last window leaves the application running.
    ruvi::App.OnWindowAllClosed([] {});
    // The program uses the updater plugin (the tray offers its check); it never
    // checks on its own here.
    ruvi::Use({ruvi::updater::New({.DisableAutomaticChecks = true, .Language = "zh-Hans"})});
  });
  // The controller's workers are detached, as in the program, which never ends
  // while they run; a test's last translation may still be finishing now. The
  // process leaves without destroying the framework's and the libraries' statics
  // under them (after the leak check, in sanitizer builds).
  std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
  if (__lsan_do_recoverable_leak_check() != 0) std::_Exit(23);
#endif
  std::_Exit(rc);
}
