#pragma once
// The process-wide native backend. Every framework call into the backend goes
// through backend(); the first call, from any thread, creates it once (the macOS
// backend, unless a program installed its own).
#include <memory>

#include "ruvi/internal/platform/backend.hpp"

namespace ruvi {

// The backend singleton; created on first use (concurrent first callers wait).
platform::Backend& backend();

// Whether the calling thread is the process's main thread (asks the backend).
bool isMainThread();

namespace internal {
// Installs the backend that backend() hands out, for programs that bring their own
// (tests use the in-memory backend). Must be called before the backend's first use;
// a later call stops the program.
void UseBackend(std::shared_ptr<platform::Backend> b);
}  // namespace internal

}  // namespace ruvi
