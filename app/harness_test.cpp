// The application's tests run beside one framework application over the in-memory
// backend, as the program runs its controller beside the real one.
#include "ruvi/internal/testing/app.hpp"
#include "ruvi/internal/testing/harness.hpp"

int main(int argc, char** argv) {
  return ruvi::testing::Main(argc, argv, [] {
    ruvi::testing::InstallCountingBackend();
    ruvi::App.SetName("Zindrel");
    ruvi::App.SetActivationPolicy("accessory");
  });
}
