#pragma once
// The one road to a language model: an Anthropic-style messages service, an
// OpenAI-style chat-completions service (local servers included) or the
// platform's on-device model through a hook. Answers stream back fragment by
// fragment to a callback on the calling thread.
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/context.hpp"
#include "base/error.hpp"
#include "internal/core/prompts.hpp"
#include "internal/core/settings.hpp"

namespace zindrel::core {

// Receives each fragment of the answer, in order.
using DeltaFunc = std::function<void(std::string_view)>;

// The on-device model: token, system prompt, user prompt, token limit, callback.
using SystemModelFunc = std::function<base::Status(const base::Context&, std::string_view system,
                                                   std::string_view user, int maxTokens,
                                                   const DeltaFunc&)>;

// Set once by the application at start-up, before any stream runs; empty until then.
extern SystemModelFunc SystemModelStream;

// A stream whose body ended before the service's closing event: what arrived was
// delivered, but the answer may be cut off and must not be taken as whole.
extern const base::Error ErrIncomplete;
// The service refused to answer.
extern const base::Error ErrRefused;
// The answer reached what its view can show: what fit was delivered (whole
// characters), the request was ended there, and the answer must not be taken as
// whole. Distinct from ErrIncomplete, where the server ended it.
extern const base::Error ErrCut;

// The most bytes of answer a stream asked for maxTokens tokens delivers (see
// kBytesPerToken in llm.cpp): an explanation (400 tokens) 6,400 bytes, a follow-up
// (700) 11,200, a sentence or paragraph translation and a rewrite (2,048) 32 KiB.
std::size_t StreamBudget(int maxTokens);
// The longest line the SSE reader holds for a stream of that budget: one event
// carrying the whole budget in the widest escaping JSON has, with its envelope,
// and never more than 1 MiB.
std::size_t SSELineBound(std::size_t budget);

base::Status ExplainStream(const base::Context& ctx, const LLMConfig& cfg,
                           const ExplainRequest& req, const DeltaFunc& onDelta);
base::Status FollowUpStream(const base::Context& ctx, const LLMConfig& cfg,
                            const FollowUpRequest& req, const DeltaFunc& onDelta);
base::Status TranslateStream(const base::Context& ctx, const LLMConfig& cfg,
                             const TranslateRequest& req, const DeltaFunc& onDelta);
base::Status PolishStream(const base::Context& ctx, const LLMConfig& cfg, std::string_view text,
                          std::string_view lang, const DeltaFunc& onDelta);

// The common routine of the four streams; the answer is held to
// StreamBudget(maxTokens).
base::Status stream(const base::Context& ctx, const LLMConfig& cfg, std::string_view system,
                    std::string_view user, int maxTokens, const DeltaFunc& onDelta);

// The address a request for cfg is posted to.
std::string Endpoint(const LLMConfig& cfg);
nlohmann::json buildBody(const LLMConfig& cfg, std::string_view system, std::string_view user,
                         int maxTokens);

// Up to buf.size() bytes, 0 at the end of the body.
using ByteReader = std::function<base::Result<std::size_t>(std::span<char>)>;
// Handles one data payload; true when the stream is done.
using SSEHandler = std::function<base::Result<bool>(std::string_view data)>;

// Reads server-sent-event data lines and hands each payload to handle. A body that
// ends before handle reports done gives ErrIncomplete; a line longer than maxLine
// gives ErrCut once maxLine bytes of it are in, and nothing more is read.
base::Status sseData(const ByteReader& read, const SSEHandler& handle, std::size_t maxLine);
// The answer's fragments of either dialect, at most budget bytes of them: the
// fragment that passes it is delivered up to a character boundary and the stream
// ends there with ErrCut, reading nothing more. Lines are bounded by
// SSELineBound(budget).
base::Status parseSSE(const ByteReader& read, const DeltaFunc& onDelta, std::size_t budget);
base::Status parseOpenAISSE(const ByteReader& read, const DeltaFunc& onDelta, std::size_t budget);

// The longest model name taken from a server's list, in bytes: real names are a few
// dozen. The first name becomes the model field of the settings, where a character
// may take six bytes, so a name within this bound always saves.
inline constexpr std::size_t kMaxModelName = 1024;

// The models a local Ollama server has installed; names longer than kMaxModelName
// are left out.
base::Result<std::vector<std::string>> OllamaModels(const base::Context& ctx);

// True for an address whose host is exactly localhost, 127.0.0.1 or ::1.
bool IsLocalURL(std::string_view address);

// Where the Ollama list is fetched from; tests point it at a local server.
extern std::string ollamaTagsURL;

}  // namespace zindrel::core
