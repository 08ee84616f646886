// Scripted stand-in for the on-device language-model framework. It streams the
// snapshots the script lists for a prompt and throws the scripted error; it does
// not generate anything itself. See standin/ondevice/script.hpp for the script.
#include <fmt/format.h>

#include <atomic>
#include <string>
#include <vector>

#include "standin/FoundationModels/FoundationModels.h"
#include "standin/ondevice/cancel.hpp"
#include "standin/ondevice/script.hpp"

// Plays back model responses from a script through the C interface of FoundationModels.h. Starting
// a stream looks the prompt up in the script, fills in placeholders and copies snapshots, delay
// and outcome into the stream, so later calls to FMResponseStreamNext need neither script nor
// session. Each of those calls hands out one snapshot, and after the last one reports
// cancellation, the scripted error or a normal end. Two atomic counters let tests check how the
// framework was used.
#define FM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Counts availability queries, session creations and stream starts; reading, cancelling and
// releasing don't add to it.
std::atomic<std::int64_t> g_calls{0};
std::atomic<std::int32_t> g_live_streams{0};

// Listed in the order of the FMGenerationError values, which run from 1 to 9, so index 0 goes with
// value 1. Keep the two in step.
constexpr std::string_view kGenerationCases[] = {"exceededContextWindowSize",
                                                 "assetsUnavailable",
                                                 "guardrailViolation",
                                                 "unsupportedGuide",
                                                 "unsupportedLanguageOrLocale",
                                                 "decodingFailure",
                                                 "rateLimited",
                                                 "concurrentRequests",
                                                 "refusal"};

// The search goes on behind the inserted text, so replacing "{prompt}" with a text that itself
// contains "{prompt}" still ends.
void Replace(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

}  // namespace

struct FMLanguageModelSession {
  std::string instructions;
};

// Holds the strings behind the pointers given to the caller, which is why content is a member: it
// stays valid until the next snapshot overwrites it or the stream is released.
struct FMResponseStream {
  std::vector<std::string> snapshots;
  std::size_t next = 0;
  int delay_ms = 0;
  bool hold = false;
  bool fails = false;
  standin::ScriptedError error;
  std::string content;
  std::string description;
  standin::Cancellation cancel;
};

FM_EXPORT int32_t FMSystemLanguageModelDefaultAvailability(int32_t* reason) {
  ++g_calls;
  std::string a = standin::Text(standin::Member(standin::LoadScript(), "model"), "availability", "available");
  if (a == "available") return FMAvailable;
  int32_t r = 100;  // a reason this interface does not name
  if (a == "deviceNotEligible") r = FMUnavailableReasonDeviceNotEligible;
  if (a == "appleIntelligenceNotEnabled") r = FMUnavailableReasonAppleIntelligenceNotEnabled;
  if (a == "modelNotReady") r = FMUnavailableReasonModelNotReady;
  // Written only when the model is unavailable, and a null pointer is accepted.
  if (reason) *reason = r;
  return FMUnavailable;
}

FM_EXPORT FMLanguageModelSession* FMLanguageModelSessionCreate(const char* instructions) {
  ++g_calls;
  return new FMLanguageModelSession{instructions ? instructions : ""};
}

FM_EXPORT void FMLanguageModelSessionRelease(FMLanguageModelSession* session) { delete session; }

FM_EXPORT FMResponseStream* FMLanguageModelSessionStreamResponse(FMLanguageModelSession* session, const char* prompt,
                                                                 const FMGenerationOptions* options) {
  ++g_calls;
  std::string p = prompt ? prompt : "";
  auto script = standin::LoadScript();
  const auto& entry = standin::Entry(standin::Member(standin::Member(script, "model"), "streams"), p);
  auto* s = new FMResponseStream;
  // Counted before the early return below, so a stream that only fails still balances the
  // decrement at its release.
  ++g_live_streams;
  // An unknown prompt still yields a stream; the error comes out at the first
  // FMResponseStreamNext, as errors of a stream do.
  if (entry.is_null()) {
    s->fails = true;
    s->error = {FMErrorDomainOther, 0, "stand-in: no scripted stream for this prompt"};
    return s;
  }
  if (const auto& snaps = standin::Member(entry, "snapshots"); snaps.is_array()) {
    for (const auto& v : snaps) {
      std::string text = v.is_string() ? v.get<std::string>() : "";
      // The order shows when values contain placeholders: "{prompt}" inside the instructions is
      // filled in by the next line, while "{instructions}" inside the prompt stays as text.
      Replace(text, "{instructions}", session ? session->instructions : "");
      Replace(text, "{prompt}", p);
      Replace(text, "{temperature}", options ? fmt::format("{}", options->temperature) : "");
      Replace(text, "{maximumResponseTokens}", options ? fmt::format("{}", options->maximumResponseTokens) : "");
      s->snapshots.push_back(std::move(text));
    }
  }
  s->delay_ms = standin::Int(entry, "delay_ms", 0);
  s->hold = standin::Flag(entry, "hold");
  if (const auto& err = standin::Member(entry, "error"); err.is_object()) {
    s->fails = true;
    s->error = standin::ParseError(err, "generation", kGenerationCases);
  }
  return s;
}

FM_EXPORT int32_t FMResponseStreamNext(FMResponseStream* s, const char** content, FMError* error) {
  auto fail = [&](const standin::ScriptedError& e) { return standin::Report(e, s->description, error); };
  // Snapshots come before any scripted failure: two snapshots and an error give 1, 1 and then the
  // error. Calls after that repeat the final result, since next stays at the end.
  if (s->next < s->snapshots.size()) {
    // The delay can be cut short by a cancellation, in which case the pending snapshot is not
    // delivered.
    if (!s->cancel.Sleep(s->delay_ms)) return fail(standin::Cancelled());
    s->content = s->snapshots[s->next++];
    if (content) *content = s->content.c_str();
    return 1;
  }
  if (s->cancel.Cancelled()) return fail(standin::Cancelled());
  // Tested before hold, so a script that sets both an error and hold fails at once instead of
  // waiting.
  if (s->fails) return fail(s->error);
  if (s->hold) {
    // Blocks until FMResponseStreamCancel is called, which has to come from another thread.
    s->cancel.WaitCancelled();
    return fail(standin::Cancelled());
  }
  return 0;
}

FM_EXPORT void FMResponseStreamCancel(FMResponseStream* s) { s->cancel.Cancel(); }

FM_EXPORT void FMResponseStreamRelease(FMResponseStream* s) {
  // Returns before the counter is touched, so releasing null leaves the number of live streams
  // right.
  if (!s) return;
  delete s;
  --g_live_streams;
}

// For tests: how many framework calls were made, and how many streams are alive.
FM_EXPORT int64_t FMStandinCallCount(void) { return g_calls.load(); }
FM_EXPORT int32_t FMStandinLiveStreams(void) { return g_live_streams.load(); }
