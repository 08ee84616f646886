/*
 * Fills the part of the card that explains a word in its context. startWordContext asks
 * explainPlan what to show, then takes the one request slot through requestContext and starts
 * either a streamed explanation or a translation of the sentence. Workers hand their results to
 * the card together with its generation and the request number, so requestContext has to run
 * before a request is started. Follow-up questions run beside this slot with their own cancel
 * function and carry only the generation.
 */
#include "app/explain.hpp"

#include <string_view>
#include <thread>
#include <utility>

#include "app/card_seam.hpp"
#include "app/main.hpp"
#include "app/translate.hpp"
#include "internal/core/cache.hpp"
#include "internal/core/lang.hpp"
#include "internal/core/llm.hpp"
#include "internal/core/redact.hpp"

namespace zindrel {

// Model and provider are not part of the key, so an explanation stored under one model is still
// found after switching to another.
std::array<std::string, 6> explainKey(const core::Capture& c, const core::Settings& s) {
  return {c.Lang, s.TargetLang, c.Token, c.Sentence, c.Paragraph, c.Line};
}

base::Context zindrel::requestContext() {
  // The slot is emptied before the old cancel runs, so cancelAI never holds a function that was
  // already called here.
  if (cancelAI) std::exchange(cancelAI, nullptr)();
  auto [ctx, cancel] = workers().context().WithTimeout(requestLimit);
  cancelAI = std::move(cancel);
  ++requestNo;
  return ctx;
}

// The order of the checks decides the result. A cached explanation wins even with AI switched off,
// and a token that looks secret gets its note even when quiet is set. Only aiPending leads to a
// model request.
std::pair<int, std::string> zindrel::explainPlan(const std::string& reason, bool dictUsed, bool quiet,
                                                 const core::Capture& c, const core::Settings& s) {
  const auto k = explainKey(c, s);
  if (auto hit = aiCache->Get({k[0], k[1], k[2], k[3], k[4], k[5]})) {
    hooks().noteMeaning(hit->Text, c);
    return {aiDone, hit->Text};
  }
  if (core::LooksSecret(c.Token)) return {aiNone, "疑似密钥或 token，不发送给模型"};
  if (s.AIEnabled && reason.empty()) return {aiPending, ""};
  if (quiet) return {aiNone, ""};
  if (!s.AIEnabled) {
    return {aiNone, dictUsed ? "语境解释已关闭" : "这个语言组合没有离线词典，需要在设置里开启语境解释"};
  }
  if (!dictUsed) return {aiNone, "这个语言组合没有离线词典，要靠语境解释：" + reason + "（设置 → 模型）"};
  return {aiNone, "语境解释用不了：" + reason + "（设置 → 模型）"};
}

void zindrel::startExplain(const base::Context& ctx, int64_t gen, const core::LLMConfig& cfg, const core::Capture& c,
                           const core::Settings& s) {
  auto k = popup;
  if (!k) return;
  const core::ExplainRequest req{c.Token,    c.Line,      c.PrevLine, c.NextLine, c.AppName,
                                 c.Sentence, c.Paragraph, c.Lang,     s.TargetLang};
  // The worker reads requestNo, the key and the cache here, at the start, so a later request
  // cannot change what this one reports under or stores.
  goWorker("explanation", [k, ctx, gen, request = requestNo, cfg, c, key = explainKey(c, s), req, cache = aiCache] {
    std::string acc;
    base::Status st = core::ExplainStream(ctx, cfg, req, [&](std::string_view d) {
      acc.append(d);
      postForRequest(k, gen, request, [piece = std::string(d)](::zindrel::popup& p) {
        p.ai = aiStreaming;
        p.aiText += piece;
      });
    });
    if (!st && st.error().Is(base::ErrCanceled)) return;
    // Stored before the post, so an explanation whose card was hidden meanwhile is
    // still there for the next lookup.
    if (st) cache->Put({acc, ""}, {key[0], key[1], key[2], key[3], key[4], key[5]});
    // A failure that keeps no partial text replaces whatever was already streamed with the error
    // message.
    if (!st && !keepsPartial(st, !acc.empty())) {
      postForRequest(k, gen, request, [msg = st.error().Message()](::zindrel::popup& p) {
        p.ai = aiFailed;
        p.aiText = msg;
      });
      return;
    }
    // A cut-off answer stays as streamed (one cut at its budget says so), but is
    // no meaning to keep.
    postForRequest(k, gen, request, [c, st](::zindrel::popup& p) {
      p.ai = aiDone;
      noteCut(p.aiText, st);
      if (st) hooks().noteMeaning(p.aiText, c);
    });
  });
}

void zindrel::startContextTranslate(const base::Context& ctx, int64_t gen, const std::string& sentence,
                                    const core::Settings& s) {
  auto k = popup;
  if (!k) return;
  const ::zindrel::translator tr = translator().free();
  auto [src, tgt] = core::TranslateLangs(sentence, s.TargetLang);
  const core::TranslateRequest req{sentence, "", src, tgt};
  // A cached translation fills the card directly and starts no worker; startWordContext then calls
  // changed().
  if (auto hit = tr.cached(req)) {
    k->ctxTr = aiDone;
    k->ctxTrText = hit->text;
    k->ctxTrProvider = hit->provider;
    return;
  }
  k->ctxTr = aiPending;
  k->ctxTrText.clear();
  goWorker("context translation", [k, ctx, gen, request = requestNo, tr, req] {
    auto [out, st] = tr.run(ctx, [](std::string_view) {}, req);
    if (!st && st.error().Is(base::ErrCanceled)) return;
    postOutcome(k, gen, request, {&::zindrel::popup::ctxTr, &::zindrel::popup::ctxTrText, &::zindrel::popup::ctxTrProvider}, out, st,
                false);
  });
}

void zindrel::startWordContext() {
  auto k = popup;
  if (!k) return;
  const core::Capture c = k->capture;
  auto [s, key] = snapshot();
  auto [cfg, reason] = llmFor(s, key);
  std::tie(k->ai, k->aiText) = explainPlan(reason, k->dictUsed, false, c, s);
  k->canAsk = reason.empty() && !core::LooksSecret(c.Token);
  k->ctxTr = aiNone;
  k->ctxTrText.clear();
  k->ctxTrProvider.clear();
  // The plan may already say aiPending here although nothing has been sent, and the request slot
  // is left as it was.
  if (k->ctxPending) {
    // The refinement asks again once the fuller context is known.
    k->changed();
    return;
  }
  const std::string sentence = contextSentence(c);
  // Taken even when neither branch below starts anything, so a request for the previous context is
  // cancelled in any case.
  const base::Context ctx = requestContext();
  if (k->ai == aiPending) {
    // The sentence is translated only when no model can be used. With a usable model but
    // explanations switched off, reason is empty and neither branch runs. A sentence that is just
    // the word itself is skipped too.
    startExplain(ctx, k->gen, cfg, c, s);
  } else if (!reason.empty() && s.ContextTranslate && !sentence.empty() && sentence != c.Token &&
             !core::LooksSecret(sentence)) {
    startContextTranslate(ctx, k->gen, sentence, s);
  }
  k->changed();
}

void zindrel::askFollowUp(const std::string& label, const std::string& question) {
  auto k = popup;
  if (!k) return;
  auto [cfg, usable] = llmConfig();
  if (!usable || k->asking()) return;
  const core::Settings s = snapshot().first;
  const core::Capture& c = k->capture;
  core::FollowUpRequest req{c.Token, contextSentence(c), c.Paragraph, k->aiText, {}, question, c.Lang,
                            s.TargetLang};
  // Runs before the new question is appended, so the history holds earlier finished ones only: of
  // three earlier questions with one failed, two are sent.
  for (const auto& f : k->followUps)
    if (f.state == aiDone) req.History.push_back({f.question, f.answer});
  k->pinned = true;
  k->followUps.push_back({label, question, "", aiPending});
  // Workers address the entry by index because a later push_back may move the elements. With two
  // earlier questions the new one has index 2.
  const std::size_t index = k->followUps.size() - 1;
  const int64_t gen = k->gen;
  auto [ctx, cancel] = workers().context().WithTimeout(requestLimit);
  // The previous question has finished (one at a time); its cancel only frees its timer.
  if (cancelAsk) cancelAsk();
  cancelAsk = std::move(cancel);
  k->changed();
  goWorker("follow-up", [k, ctx, gen, index, cfg, req] {
    bool delivered = false;
    base::Status st = core::FollowUpStream(ctx, cfg, req, [&](std::string_view d) {
      delivered = true;
      k->update(gen, [k, index, piece = std::string(d)] {
        k->followUps[index].state = aiStreaming;
        k->followUps[index].answer += piece;
      });
    });
    if (!st && st.error().Is(base::ErrCanceled)) return;
    // A partial answer that is kept also ends as aiDone, so later questions include it in their
    // history.
    if (st || keepsPartial(st, delivered)) {
      k->update(gen, [k, index, st] {
        k->followUps[index].state = aiDone;
        noteCut(k->followUps[index].answer, st);
      });
      return;
    }
    k->update(gen, [k, index, msg = st.error().Message()] {
      k->followUps[index].state = aiFailed;
      k->followUps[index].answer = msg;
    });
  });
}

}  // namespace zindrel
