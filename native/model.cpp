// On-device language-model jobs: the model's availability, and jobs that stream
// one answer, each snapshot replacing the job's text.
#include <string>

#include "native/jobs.hpp"
#include "native/platform.hpp"
#include "native/zrnative.h"

namespace zrnative {
namespace {

// Sent with each request; callers choose only the token limit.
constexpr double kTemperature = 0.3;
// For a failure the framework gives no description of.
constexpr const char* kModelError = "系统模型出错";

// Codes are compared only inside the generation domain, so an equal number from another domain is
// not mistaken for one of these cases. An unlisted code falls through to the framework's own
// description, such as "could not decode", and to kModelError if there is none.
std::string ModelFailure(const FMError& e) {
  if (e.domain == FMErrorDomainCancellation) return kCanceled;
  if (e.domain == FMErrorDomainGeneration) {
    switch (e.code) {
      case FMGenerationErrorExceededContextWindowSize:
        return "文字太长，超出了系统模型能处理的长度";
      case FMGenerationErrorAssetsUnavailable:
        return "系统模型还没准备好（可能正在下载）";
      case FMGenerationErrorGuardrailViolation:
        return "内容触发了系统模型的安全限制";
      case FMGenerationErrorUnsupportedLanguageOrLocale:
        return "系统模型不支持这种语言";
      case FMGenerationErrorRateLimited:
      case FMGenerationErrorConcurrentRequests:
        return "系统模型正忙，请稍后再试";
      case FMGenerationErrorRefusal:
        return "系统模型拒绝回答";
      default:
        break;
    }
  }
  return Description(e.localizedDescription, kModelError);
}

void RunModel(Job& job, Task& task, const std::string& instructions, const std::string& prompt,
              std::int32_t max_tokens) {
  const FoundationModelsApi* fm = Begin(job, task, FoundationModels(), "系统模型框架");
  // Begin has already given the job its failure text.
  if (!fm) return;
  FMLanguageModelSession* session = fm->session_create(instructions.c_str());
  if (!session) {
    job.Set(kModelError, kFailed);
    return;
  }
  const FMGenerationOptions options{kTemperature, max_tokens};
  FMResponseStream* stream = fm->stream_response(session, prompt.c_str(), &options);
  if (!stream) {
    fm->session_release(session);
    job.Set(kModelError, kFailed);
    return;
  }
  // Attached before the first stream_next, so that releasing the job can end a wait inside that
  // call.
  task.Attach([fm, stream] { fm->stream_cancel(stream); });
  while (true) {
    const char* content = nullptr;
    FMError error{};
    int32_t r = fm->stream_next(stream, &content, &error);
    if (r > 0) {
      // A snapshot is the whole answer so far, not an addition: "A" then "AB" leaves "AB".
      job.Set(content ? content : "", kRunning);
    } else if (r == 0) {
      // No text is passed, so the last snapshot stays as the answer; a stream without snapshots
      // ends done and empty.
      job.Finish();
      break;
    } else {
      job.Set(ModelFailure(error), kFailed);
      break;
    }
  }
  // The cancel handler holds the raw stream pointer, so it has to go before the stream is
  // released.
  task.Detach();
  fm->stream_release(stream);
  fm->session_release(session);
}

}  // namespace
}  // namespace zrnative

using namespace zrnative;

extern "C" int32_t zr_model_status(void) {
  // Checked first, so an older system never opens the framework.
  if (!SystemAtLeast26()) return 5;
  const auto& fm = FoundationModels();
  if (!fm) return 4;
  int32_t reason = 0;
  if (fm->availability(&reason) == FMAvailable) return 0;
  switch (reason) {
    case FMUnavailableReasonDeviceNotEligible:
      return 1;
    case FMUnavailableReasonAppleIntelligenceNotEnabled:
      return 2;
    case FMUnavailableReasonModelNotReady:
      return 3;
    default:
      return 4;
  }
}

extern "C" uint64_t zr_model_start(const char* instructions, const char* prompt, int32_t max_tokens) {
  // The arguments are copied here, before the call returns, because the work runs later on its own
  // task and the caller may reuse its buffers at once.
  return StartJob(kOldSystem, kFailed, [ins = Arg(instructions), pr = Arg(prompt), max_tokens](Job& job, Task& task) {
    RunModel(job, task, ins, pr, max_tokens);
  });
}
