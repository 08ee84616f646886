// The toolkit's tests run beside one application over the in-memory backend, as
// the framework's do, so tests can open real windows with toolkit content.
#include "ruvi/testing/harness/app.hpp"
#include "ruvi/testing/harness/harness.hpp"

int main(int argc, char** argv) {
  return ruvi::testing::Main(argc, argv, [] {
    ruvi::testing::InstallCountingBackend();
    ruvi::App.SetActivationPolicy("accessory");
  });
}
