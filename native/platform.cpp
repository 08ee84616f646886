/*
 * Opens system libraries by path on first use and binds their functions by name into tables of
 * pointers, so the program can start where a framework is absent. StartJob checks the system
 * version first, and on an older system the job ends without a task or a framework being opened.
 * Each table, or the error that prevented it, is kept in a function-local static, which is
 * initialised once even when several threads ask together. A failed open is therefore not tried
 * again.
 */
#include "native/platform.hpp"

#include <cstddef>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include "base/dynlib.hpp"
#include "base/utf8.hpp"

namespace zrnative {

namespace {

constexpr const char* kSystemPath = "/usr/lib/libSystem.dylib";
constexpr const char* kFoundationModelsPath = "/System/Library/Frameworks/FoundationModels.framework/FoundationModels";
constexpr const char* kTranslationPath = "/System/Library/Frameworks/Translation.framework/Translation";

using SysctlByName = int(const char*, void*, std::size_t*, void*, std::size_t);

// Opens path and lets bind fill an Api from it; the library stays loaded for good.
template <typename Api, typename BindFn>
base::Result<Api> Open(const char* path, BindFn bind) {
  auto lib = base::Library::Open(path);
  if (!lib) return base::Fail(lib.error());
  Api api;
  if (auto st = bind(*lib, api); !st) return base::Fail(st.error());
  // The pointers in api lead into the library, so it must stay loaded after lib goes out of scope.
  lib->Leak();
  return api;
}

// The list is built before the call, so all binds are attempted even after one fails; the earliest
// failure in list order is reported.
base::Status FirstError(std::initializer_list<base::Status> results) {
  for (const auto& st : results) {
    if (!st) return st;
  }
  return {};
}

SysctlByName* Sysctl() {
  // Held in a leaked object: tasks may still ask while the process exits.
  static const base::Result<SysctlByName*>* fn = new base::Result<SysctlByName*>(Open<SysctlByName*>(
      kSystemPath, [](const base::Library& lib, SysctlByName*& f) { return lib.Bind(f, "sysctlbyname"); }));
  return *fn ? **fn : nullptr;
}

}  // namespace

bool SystemAtLeast26() {
  SysctlByName* sysctl = Sysctl();
  if (!sysctl) return false;
  char buf[64] = {};
  // One byte is held back so that the zeroed buffer stays terminated.
  std::size_t len = sizeof buf - 1;
  if (sysctl("kern.osproductversion", buf, &len, nullptr, 0) != 0) return false;
  char* end = nullptr;
  long major = std::strtol(buf, &end, 10);
  // strtol stops at the first dot, so "25.9.1" gives 25 and is too old, while "unknown" leaves end
  // at buf and counts as older.
  return end != buf && major >= 26;
}

const base::Result<FoundationModelsApi>& FoundationModels() {
  static const auto* api = new base::Result<FoundationModelsApi>(Open<FoundationModelsApi>(
      kFoundationModelsPath, [](const base::Library& lib, FoundationModelsApi& a) -> base::Status {
        // One missing name turns the whole result into an error, so callers that get a table need
        // not test its pointers one by one.
        return FirstError({lib.Bind(a.availability, "FMSystemLanguageModelDefaultAvailability"),
                           lib.Bind(a.session_create, "FMLanguageModelSessionCreate"),
                           lib.Bind(a.session_release, "FMLanguageModelSessionRelease"),
                           lib.Bind(a.stream_response, "FMLanguageModelSessionStreamResponse"),
                           lib.Bind(a.stream_next, "FMResponseStreamNext"),
                           lib.Bind(a.stream_cancel, "FMResponseStreamCancel"),
                           lib.Bind(a.stream_release, "FMResponseStreamRelease")});
      }));
  return *api;
}

const base::Result<TranslationApi>& Translation() {
  static const auto* api = new base::Result<TranslationApi>(
      Open<TranslationApi>(kTranslationPath, [](const base::Library& lib, TranslationApi& a) -> base::Status {
        return FirstError({lib.Bind(a.status, "TRLanguageAvailabilityStatus"),
                           lib.Bind(a.session_create, "TRTranslationSessionCreateInstalled"),
                           lib.Bind(a.translations, "TRTranslationSessionTranslations"),
                           lib.Bind(a.session_cancel, "TRTranslationSessionCancel"),
                           lib.Bind(a.session_release, "TRTranslationSessionRelease")});
      }));
  return *api;
}

std::string Arg(const char* text) { return base::utf8::Sanitize(text ? text : ""); }

// The caller gets a valid id either way. On an older system the outcome is set before the id is
// returned, so the first poll already sees it.
std::uint64_t StartJob(const char* old_text, State old_state, TaskWork work) {
  auto [id, job] = MakeJob();
  if (!SystemAtLeast26()) {
    job->Set(old_text, old_state);
    return id;
  }
  StartTask(job, std::move(work));
  return id;
}

std::string Description(const char* localized, const char* fallback) {
  // An empty description counts as none.
  return localized && *localized ? localized : fallback;
}

}  // namespace zrnative
