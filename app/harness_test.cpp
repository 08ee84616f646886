// The application's tests run beside one framework application over the in-memory
// backend, as the program runs its controller beside the real one.
#include <chrono>

#include "app/main.hpp"
#include "ruvi/testing/harness/app.hpp"
#include "ruvi/testing/harness/harness.hpp"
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
  // As the program ends: the controller's workers (a test's last translation may
  // still be finishing) stopped and joined, then the controller destroyed, before
  // the statics under them go.
  zindrel::stopWorkers(std::chrono::seconds(2));
  zindrel::destroyApp();
  return rc;
}
