// On-device translation jobs: a language pair's status, and jobs that translate
// the paragraphs of a text in one batch.
#include <charconv>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "native/jobs.hpp"
#include "native/platform.hpp"
#include "native/zrnative.h"

namespace zrnative {
namespace {

constexpr std::string_view kParagraphSeparator = "\n\n";
// For a failure the framework gives no description of.
constexpr const char* kTranslationError = "系统翻译出错";

// The pieces between "\n\n" separators that hold more than white space, untrimmed.
std::vector<std::string> Paragraphs(std::string_view text) {
  std::vector<std::string> out;
  for (auto& piece : base::Split(text, kParagraphSeparator)) {
    if (!base::TrimSpace(piece).empty()) out.push_back(std::move(piece));
  }
  return out;
}

// The result index a response's client identifier names, or -1.
long long ResponseIndex(const char* id, std::size_t count) {
  if (!id) return -1;
  std::string_view s(id);
  long long v = -1;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return -1;
  return v >= 0 && static_cast<unsigned long long>(v) < count ? v : -1;
}

std::string TranslationFailure(const TRError& e) {
  if (e.domain == TRErrorDomainCancellation) return kCanceled;
  if (e.domain == TRErrorDomainTranslation && e.code == TRTranslationErrorNotInstalled) {
    return "没有下载这对语言的翻译语言包";
  }
  return Description(e.localizedDescription, kTranslationError);
}

void RunStatus(Job& job, const std::string& source, const std::string& target) {
  const auto& tr = Translation();
  // The question has no failure of its own: a framework that cannot be used
  // means the pair cannot be translated here.
  int32_t status = tr ? tr->status(source.c_str(), target.c_str()) : TRLanguageStatusUnsupported;
  job.Set(status == TRLanguageStatusInstalled ? "0" : status == TRLanguageStatusSupported ? "1" : "2", kDone);
}

void RunTranslation(Job& job, Task& task, const std::string& source, const std::string& target,
                    const std::string& text) {
  const TranslationApi* tr = Begin(job, task, Translation(), "系统翻译框架");
  if (!tr) return;
  std::vector<std::string> pieces = Paragraphs(text);
  std::vector<std::string> ids;
  std::vector<TRRequest> requests;
  for (std::size_t i = 0; i < pieces.size(); ++i) ids.push_back(std::to_string(i));
  for (std::size_t i = 0; i < pieces.size(); ++i) requests.push_back({pieces[i].c_str(), ids[i].c_str()});

  TRTranslationSession* session = tr->session_create(source.c_str(), target.c_str());
  if (!session) {
    job.Set(kTranslationError, kFailed);
    return;
  }
  task.Attach([tr, session] { tr->session_cancel(session); });
  const TRResponse* responses = nullptr;
  std::size_t count = 0;
  TRError error{};
  int32_t r = tr->translations(session, requests.data(), requests.size(), &responses, &count, &error);
  task.Detach();
  if (r == 0) {
    std::vector<std::string> results(pieces.size());
    for (std::size_t i = 0; i < count && responses; ++i) {
      long long at = ResponseIndex(responses[i].clientIdentifier, results.size());
      if (at >= 0) results[at] = responses[i].targetText ? responses[i].targetText : "";
    }
    job.Set(base::Join(results, kParagraphSeparator), kDone);
  } else {
    job.Set(TranslationFailure(error), kFailed);
  }
  tr->session_release(session);
}

}  // namespace
}  // namespace zrnative

using namespace zrnative;

extern "C" uint64_t zr_translate_status_start(const char* source, const char* target) {
  // On an older system the pair simply cannot be translated: a finished job, not a failed one.
  return StartJob("2", kDone, [src = Arg(source), tgt = Arg(target)](Job& job, Task&) { RunStatus(job, src, tgt); });
}

extern "C" uint64_t zr_translate_start(const char* source, const char* target, const char* text) {
  return StartJob(kOldSystem, kFailed, [src = Arg(source), tgt = Arg(target), txt = Arg(text)](Job& job, Task& task) {
    RunTranslation(job, task, src, tgt, txt);
  });
}
