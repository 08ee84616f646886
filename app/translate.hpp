#pragma once
// The translation route every translating feature shares (the card's sentence and
// paragraph translation, the context sentence, the in-place overlay, live
// translation, the writing aid): the platform's on-device translation, the free web
// services or the language model, answered from and stored in the translation cache.
// The card's own translation worker is here too.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/context.hpp"
#include "base/error.hpp"
#include "internal/core/llm.hpp"
#include "internal/core/prompts.hpp"
#include "internal/core/settings.hpp"

namespace zindrel {

namespace core {
class Cache;
}
class popup;

// One translation: the text and where it came from ("系统翻译", the model's name or
// the free service's label).
struct translation {
  std::string text;
  std::string provider;
  bool operator==(const translation&) const = default;
};

// The route of one request; a plain value, chosen anew for every request.
struct translator {
  core::LLMConfig cfg;                // the model endpoint
  bool useLLM = false;                // translate with the model
  bool local = false;                 // local-only: no text leaves the machine
  std::shared_ptr<core::Cache> cache;  // none: no caching

  // The cached translation of req, if any.
  std::optional<translation> cached(const core::TranslateRequest& req) const;
  // Translates along the route and stores a success in the cache. A stream cut
  // short returns the text that arrived beside core::ErrIncomplete (the server ended
  // it) or core::ErrCut (it reached its budget) and stores nothing.
  std::pair<translation, base::Status> run(const base::Context& ctx, const core::DeltaFunc& onDelta,
                                           const core::TranslateRequest& req) const;
  // Translates along the route without the cache.
  std::pair<translation, base::Status> translate(const base::Context& ctx, const core::DeltaFunc& onDelta,
                                                 const core::TranslateRequest& req) const;
  // This route with the model switched off.
  translator free() const;
  // The cache key: source, target, route, text (the context is left out).
  std::array<std::string, 4> key(const core::TranslateRequest& req) const;
  // The label shown while a translation is pending: the model's name, or empty.
  std::string provider() const;
};

// A stream that was cut short after some text arrived, by the server or at its
// budget: its text is shown as the result (but never stored, nor kept as a meaning).
bool keepsPartial(const base::Status& st, bool delivered);

// The word said of an answer cut short: on a line of its own at the end of a stream
// cut at its budget (noteCut), and under an answer the card keeps only part of (a
// cached answer or a free translator's reply past popupTextLimit), so the user
// reads one word for one thing.
inline constexpr std::string_view cutNote = "（回答过长，已截断）";
// Appends cutNote to text, on a line of its own, when st says the stream was cut
// at its budget (core::ErrCut).
void noteCut(std::string& text, const base::Status& st);

// Posts change to the card for content gen and the request numbered request: it runs
// only while the card shows that content and no later request took the slot.
void postForRequest(const std::shared_ptr<popup>& c, int64_t gen, int64_t request, std::function<void(popup&)> change);

// One of the card's translation results: its state, text and provider fields.
struct cardSlot {
  int popup::*state;
  std::string popup::*text;
  std::string popup::*provider;
};
// The card's own translation result.
extern const cardSlot translationSlot;
// Posts a streamed piece into slot: streaming, with the piece appended to its text.
// The pieces that arrive while the main thread is busy run in one step of it
// (popup::update), so a model sending a character a delta queues one step there.
void postPiece(const std::shared_ptr<popup>& c, int64_t gen, int64_t request, cardSlot slot, std::string_view piece);
// Posts a finished translation into slot: done with its text and provider when st
// succeeded or keep is set (a text cut at its budget ending in cutNote), else
// failed with the error's text.
void postOutcome(const std::shared_ptr<popup>& c, int64_t gen, int64_t request, cardSlot slot,
                 const translation& out, const base::Status& st, bool keep);

// Starts the card's translation worker for request req of the card's content gen
// (card updates of a replaced request are dropped).
void startTranslation(const std::shared_ptr<popup>& c, const base::Context& ctx, int64_t gen, int64_t request,
                      const translator& tr, const core::TranslateRequest& req);

}  // namespace zindrel
