// Scripted stand-in for the on-device translation framework. Pair status comes
// from the script; a batch answers every request with a fixed prefix put before
// its source text, in the order the script asks for, leaving out or adding the
// answers it names, or throws the scripted error. It translates nothing. See
// standin/ondevice/script.hpp for the script.
#include "standin/Translation/Translation.h"

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "standin/ondevice/cancel.hpp"
#include "standin/ondevice/script.hpp"

// Implements the translation interface on top of a script that is loaded anew on each status query
// and each batch. A session keeps its language pair, its cancellation state and the storage behind
// the last batch's responses. A batch first passes the scripted delay, hold, cancellation and
// error, and only then builds answers, so a failed one leaves the session's earlier answers in
// place. Two atomic counters track calls and live sessions across threads.
#define TR_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::atomic<std::int64_t> g_calls{0};
std::atomic<std::int32_t> g_live_sessions{0};

// Same order as the TRTranslationError cases in the header, which run from 1 for notInstalled to 7
// for internalError.
constexpr std::string_view kTranslationCases[] = {"notInstalled",
                                                  "unsupportedSourceLanguage",
                                                  "unsupportedTargetLanguage",
                                                  "unsupportedLanguagePairing",
                                                  "unableToIdentifyLanguage",
                                                  "nothingToTranslate",
                                                  "internalError"};

// Key of a pair in the script: "en" and "de" give "en>de". A null language counts as empty, giving
// ">de".
std::string PairKey(const char* source, const char* target) {
  return std::string(source ? source : "") + ">" + (target ? target : "");
}

}  // namespace

// ids and texts run in parallel, one entry per answer, and responses points into their strings.
// Changing either vector therefore invalidates the responses handed out before.
struct TRTranslationSession {
  std::string source, target;
  standin::Cancellation cancel;
  // What the last batch handed out; kept until the next batch or release.
  std::vector<std::optional<std::string>> ids;
  std::vector<std::string> texts;
  std::vector<TRResponse> responses;
  std::string description;
};

TR_EXPORT int32_t TRLanguageAvailabilityStatus(const char* source, const char* target) {
  ++g_calls;
  auto script = standin::LoadScript();
  // A pair the script does not list counts as unsupported.
  std::string s = standin::Text(standin::Member(standin::Member(script, "translation"), "pairs"),
                                PairKey(source, target), "unsupported");
  if (s == "installed") return TRLanguageStatusInstalled;
  if (s == "supported") return TRLanguageStatusSupported;
  if (s == "unsupported") return TRLanguageStatusUnsupported;
  return 100;  // a status this interface does not name
}

TR_EXPORT TRTranslationSession* TRTranslationSessionCreateInstalled(const char* source, const char* target) {
  ++g_calls;
  ++g_live_sessions;
  return new TRTranslationSession{source ? source : "", target ? target : ""};
}

TR_EXPORT int32_t TRTranslationSessionTranslations(TRTranslationSession* s, const TRRequest* requests, size_t count,
                                                   const TRResponse** responses, size_t* responseCount,
                                                   TRError* error) {
  ++g_calls;
  // The error text goes through the session's description string, which outlives this call, as the
  // caller reads it after the return.
  auto fail = [&](const standin::ScriptedError& e) { return standin::Report(e, s->description, error); };
  auto script = standin::LoadScript();
  const auto& entry = standin::Entry(standin::Member(standin::Member(script, "translation"), "batches"),
                                     PairKey(s->source.c_str(), s->target.c_str()));
  if (!s->cancel.Sleep(standin::Int(entry, "delay_ms", 0))) return fail(standin::Cancelled());
  if (standin::Flag(entry, "hold")) {
    s->cancel.WaitCancelled();
    return fail(standin::Cancelled());
  }
  // Checked once more before the scripted outcome, so a cancellation seen here wins over a
  // scripted error.
  if (s->cancel.Cancelled()) return fail(standin::Cancelled());
  if (const auto& err = standin::Member(entry, "error"); err.is_object()) {
    return fail(standin::ParseError(err, "translation", kTranslationCases));
  }

  // Without a scripted prefix, target "de" turns "Hello" into "de:Hello".
  std::string prefix = standin::Text(entry, "prefix", s->target + ":");
  std::vector<bool> omitted(count, false);
  if (const auto& omit = standin::Member(entry, "omit"); omit.is_array()) {
    for (const auto& v : omit) {
      // Entries that are negative, not whole numbers or past the end of the batch are skipped,
      // which keeps the index within omitted.
      if (v.is_number_unsigned() && v.get<std::size_t>() < count) omitted[v.get<std::size_t>()] = true;
    }
  }
  s->ids.clear();
  s->texts.clear();
  const bool reverse = standin::Text(entry, "order", "input") == "reverse";
  for (std::size_t k = 0; k < count; ++k) {
    // With count 3 and reverse order, k = 0, 1, 2 visits requests 2, 1, 0. The omitted indexes
    // refer to the input order either way.
    std::size_t i = reverse ? count - 1 - k : k;
    if (omitted[i]) continue;
    const TRRequest& r = requests[i];
    s->ids.push_back(r.clientIdentifier ? std::optional<std::string>(r.clientIdentifier) : std::nullopt);
    s->texts.push_back(prefix + (r.sourceText ? r.sourceText : ""));
  }
  // Extra answers always follow the regular ones, in script order, even when the batch is
  // reversed. One without a string id gets a null clientIdentifier.
  if (const auto& extra = standin::Member(entry, "extra"); extra.is_array()) {
    for (const auto& v : extra) {
      const auto& id = standin::Member(v, "id");
      s->ids.push_back(id.is_string() ? std::optional<std::string>(id.get<std::string>()) : std::nullopt);
      s->texts.push_back(standin::Text(v, "text", ""));
    }
  }
  // Pointers are taken only now that both vectors are complete: growing them earlier could move
  // the strings and leave c_str() results dangling.
  s->responses.clear();
  for (std::size_t i = 0; i < s->texts.size(); ++i) {
    s->responses.push_back({s->ids[i] ? s->ids[i]->c_str() : nullptr, s->texts[i].c_str()});
  }
  if (responses) *responses = s->responses.data();
  if (responseCount) *responseCount = s->responses.size();
  return 0;
}

TR_EXPORT void TRTranslationSessionCancel(TRTranslationSession* s) { s->cancel.Cancel(); }

TR_EXPORT void TRTranslationSessionRelease(TRTranslationSession* s) {
  if (!s) return;
  // Frees the strings behind the last responses too, so the caller must be done with them.
  delete s;
  --g_live_sessions;
}

// For tests: how many framework calls were made, and how many sessions are alive.
TR_EXPORT int64_t TRStandinCallCount(void) { return g_calls.load(); }
TR_EXPORT int32_t TRStandinLiveSessions(void) { return g_live_sessions.load(); }
