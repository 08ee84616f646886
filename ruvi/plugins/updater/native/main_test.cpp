// The native window's tests run beside one application over the in-memory backend,
// so their views build and lay out in real windows.
#include "ruvi/testing/harness/app.hpp"
#include "ruvi/testing/harness/harness.hpp"

int main(int argc, char** argv) {
  return ruvi::testing::Main(argc, argv, [] {
    ruvi::testing::InstallCountingBackend();
    ruvi::App.SetActivationPolicy("accessory");
  });
}
