// Polling, freeing and releasing jobs by id.
#include <cstdlib>

#include "native/jobs.hpp"
#include "native/zrnative.h"

using namespace zrnative;

extern "C" int32_t zr_poll(uint64_t id, char** text) {
  auto job = FindJob(id);
  if (!job) return kNoSuchJob;
  return job->CopyOut(text);
}

extern "C" void zr_free(char* text) { std::free(text); }

extern "C" void zr_release(uint64_t id) {
  // The id is forgotten before the cancel, so a second release finds nothing. A job that StartJob
  // ended at once has no task.
  auto job = RemoveJob(id);
  if (!job) return;
  if (auto task = job->GetTask()) task->Cancel();
}
