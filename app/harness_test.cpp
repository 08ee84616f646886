// The application's tests run beside one application over the in-memory backend, so
// they open the controller's real windows and drive them with surface events.
#include "ruvi/internal/testing/app.hpp"
#include "ruvi/internal/testing/harness.hpp"

int main(int argc, char** argv) {
  return ruvi::testing::Main(argc, argv, [] {
    ruvi::testing::InstallCountingBackend();
    ruvi::App.SetActivationPolicy("accessory");
  });
}
