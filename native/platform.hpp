#pragma once
// The platform libraries underneath the jobs, opened by path on first use and bound
// by name. Each is opened at most once per process and never unloaded; where the
// platform path is absent base::Library opens the stand-in instead.
#include <fmt/format.h>

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "native/jobs.hpp"
#include "standin/FoundationModels/FoundationModels.h"
#include "standin/Translation/Translation.h"

namespace zrnative {

struct FoundationModelsApi {
  decltype(&FMSystemLanguageModelDefaultAvailability) availability = nullptr;
  decltype(&FMLanguageModelSessionCreate) session_create = nullptr;
  decltype(&FMLanguageModelSessionRelease) session_release = nullptr;
  decltype(&FMLanguageModelSessionStreamResponse) stream_response = nullptr;
  decltype(&FMResponseStreamNext) stream_next = nullptr;
  decltype(&FMResponseStreamCancel) stream_cancel = nullptr;
  decltype(&FMResponseStreamRelease) stream_release = nullptr;
};

struct TranslationApi {
  decltype(&TRLanguageAvailabilityStatus) status = nullptr;
  decltype(&TRTranslationSessionCreateInstalled) session_create = nullptr;
  decltype(&TRTranslationSessionTranslations) translations = nullptr;
  decltype(&TRTranslationSessionCancel) session_cancel = nullptr;
  decltype(&TRTranslationSessionRelease) session_release = nullptr;
};

// True when the running system is macOS 26.0 or later. Asked anew on every call;
// a version that cannot be read counts as older, so no framework is touched.
bool SystemAtLeast26();

// The bound framework, or why it could not be bound (the same answer for the life
// of the process).
const base::Result<FoundationModelsApi>& FoundationModels();
const base::Result<TranslationApi>& Translation();

// The framework for a task about to use it; null when the task was released before
// it began or the framework cannot be used, the job then failed accordingly.
template <typename Api>
const Api* Begin(Job& job, const Task& task, const base::Result<Api>& api, std::string_view framework) {
  if (task.Cancelled()) {
    job.Set(kCanceled, kFailed);
    return nullptr;
  }
  if (!api) {
    job.Set(fmt::format("无法加载{}：{}", framework, api.error().Message()), kFailed);
    return nullptr;
  }
  return &*api;
}

// A text argument of the C interface, copied, with ill-formed UTF-8 replaced.
std::string Arg(const char* text);

// How every start function begins: a new job, which on a system older than the
// frameworks need ends at once with old_text and old_state, and otherwise runs
// work on its own task. Returns the job's id.
std::uint64_t StartJob(const char* old_text, State old_state, TaskWork work);

// The platform's description of an error, or fallback when it gave none.
std::string Description(const char* localized, const char* fallback);

}  // namespace zrnative
