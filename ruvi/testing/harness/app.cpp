#include "ruvi/testing/harness/app.hpp"

namespace ruvi::testing {

namespace {
CountingBackend* running = nullptr;
}  // namespace

std::shared_ptr<CountingBackend> InstallCountingBackend() {
  auto be = std::make_shared<CountingBackend>();
  internal::UseBackend(be);
  running = be.get();  // the framework keeps the backend
  return be;
}

CountingBackend* Be() { return running; }

}  // namespace ruvi::testing
