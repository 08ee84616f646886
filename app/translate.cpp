/*
 * Chooses how a request is translated, runs it, and brings the result to the card. A caller asks
 * cached first and calls run on a miss; run wraps translate and writes the cache. showTranslation
 * fills the card on the calling thread, then startTranslation hands a pending translation to a
 * worker. The worker touches the card through postForRequest, which ties a change to the content
 * number gen and the request number, so late results of a replaced request are dropped.
 */
#include "app/translate.hpp"

#include <chrono>
#include <string_view>
#include <thread>

#include "app/card_seam.hpp"
#include "app/main.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "internal/core/cache.hpp"
#include "internal/core/freetranslate.hpp"
#include "internal/core/lang.hpp"
#include "internal/platform/native.hpp"
#include "ruvi/mainloop.hpp"

namespace zindrel {

namespace {

constexpr std::string_view kSystemProvider = "系统翻译";

int64_t millisSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// The third part separates the routes: "openai:m1" for a model, "free" for the device and the web
// services alike. An on-device model keeps its own format and model there even when the system
// translation answered. Switching models therefore misses the older entries.
std::array<std::string, 4> translator::key(const core::TranslateRequest& req) const {
  std::string route = useLLM ? cfg.Format + ":" + cfg.Model : "free";
  return {req.SourceLang, req.TargetLang, std::move(route), req.Text};
}

std::optional<translation> translator::cached(const core::TranslateRequest& req) const {
  if (!cache) return std::nullopt;
  const auto k = key(req);
  auto hit = cache->Get({k[0], k[1], k[2], k[3]});
  if (!hit) return std::nullopt;
  return translation{hit->Text, hit->Provider};
}

std::pair<translation, base::Status> translator::translate(const base::Context& ctx, const core::DeltaFunc& onDelta,
                                                           const core::TranslateRequest& req) const {
  // The device goes first for the free route and for an on-device model; a model endpoint skips
  // this block.
  if (!useLLM || cfg.OnDevice()) {
    auto sys = platform::SystemTranslate(ctx, req.Text, req.SourceLang, req.TargetLang);
    if (sys) {
      // The device answers in one go, so the whole text is passed on as a single piece for callers
      // that build their text from pieces.
      if (onDelta) onDelta(*sys);
      return {{*sys, std::string(kSystemProvider)}, {}};
    }
    // A request that has ended tries nothing else: its caller has moved on.
    if (auto err = ctx.Err()) return {{}, base::Fail(*err)};
    // This return has to stand before FreeTranslate, which would send the text to a web service.
    if (!useLLM && local) return {{}, base::Fail(base::Errorf("纯本地模式只用系统翻译：{}", sys.error().Message()))};
  }
  if (useLLM) {
    std::string acc;
    // Pieces are collected here as well as passed on, so the text that arrived can be returned
    // beside a failed status; keepsPartial decides later whether it is shown.
    base::Status st = core::TranslateStream(ctx, cfg, req, [&](std::string_view d) {
      acc.append(d);
      if (onDelta) onDelta(d);
    });
    return {{std::move(acc), cfg.Model}, std::move(st)};
  }
  // onDelta is not called on this path; the caller gets the text from the return value alone.
  auto free = core::FreeTranslate(ctx, req.Text, req.SourceLang, req.TargetLang);
  if (!free) return {{}, base::Fail(free.error())};
  return {{std::move(free->Text), std::move(free->Provider)}, {}};
}

std::pair<translation, base::Status> translator::run(const base::Context& ctx, const core::DeltaFunc& onDelta,
                                                     const core::TranslateRequest& req) const {
  auto out = translate(ctx, onDelta, req);
  // A cut stream comes back with text but a failed status, so testing the status keeps partial
  // answers out of the cache.
  if (out.second && cache) {
    const auto k = key(req);
    cache->Put({out.first.text, out.first.provider}, {k[0], k[1], k[2], k[3]});
  }
  return out;
}

// The copy shares the cache pointer, but key now yields "free", so it reads and writes other
// entries than the model route.
translator translator::free() const {
  translator t = *this;
  t.useLLM = false;
  return t;
}

std::string translator::provider() const { return useLLM ? cfg.Model : std::string(); }

bool keepsPartial(const base::Status& st, bool delivered) {
  // Other errors, such as a passed deadline, give false even after text arrived, and the card then
  // shows the error instead.
  return !st && delivered && (st.error().Is(core::ErrIncomplete) || st.error().Is(core::ErrCut));
}

void noteCut(std::string& text, const base::Status& st) {
  if (st || !st.error().Is(core::ErrCut)) return;
  // "abc" becomes "abc", a line break and the note; text already ending in a line break gets no
  // second one, and empty text becomes the note alone.
  if (!text.empty() && !text.ends_with('\n')) text += '\n';
  text += cutNote;
}

void postForRequest(const std::shared_ptr<::zindrel::popup>& c, int64_t gen, int64_t request, std::function<void(::zindrel::popup&)> change) {
  c->update(gen, [c, request, change = std::move(change)] {
    // Compared when the change runs, not when it is posted, so a request that took the slot in
    // between still stops it.
    if (app().requestNo != request) return;
    change(*c);
  });
}

const cardSlot translationSlot{&::zindrel::popup::tr, &::zindrel::popup::trText, &::zindrel::popup::trProvider};

void postPiece(const std::shared_ptr<::zindrel::popup>& c, int64_t gen, int64_t request, cardSlot slot,
               std::string_view piece) {
  // The piece is copied because the view it came in need not outlive the callback, while the
  // change runs later.
  postForRequest(c, gen, request, [slot, piece = std::string(piece)](::zindrel::popup& k) {
    k.*slot.state = aiStreaming;
    k.*slot.text += piece;
  });
}

void postOutcome(const std::shared_ptr<::zindrel::popup>& c, int64_t gen, int64_t request, cardSlot slot,
                 const translation& out, const base::Status& st, bool keep) {
  // The full text replaces the streamed pieces, which also fills the card on routes that delivered
  // none. The note goes into a copy made for display.
  if (st || keep) {
    translation shown = out;
    noteCut(shown.text, st);
    postForRequest(c, gen, request, [slot, shown = std::move(shown)](::zindrel::popup& k) {
      k.*slot.state = aiDone;
      k.*slot.text = shown.text;
      k.*slot.provider = shown.provider;
    });
    return;
  }
  // The message takes the place of any streamed text; the provider field stays as it was.
  postForRequest(c, gen, request, [slot, msg = st.error().Message()](::zindrel::popup& k) {
    k.*slot.state = aiFailed;
    k.*slot.text = msg;
  });
}

void startTranslation(const std::shared_ptr<::zindrel::popup>& c, const base::Context& ctx, int64_t gen, int64_t request,
                      const translator& tr, const core::TranslateRequest& req) {
  const auto start = std::chrono::steady_clock::now();
  // Everything is captured by value because the caller's locals are gone while the worker still
  // runs.
  goWorker("translation", [c, ctx, gen, request, tr, req, start] {
    bool delivered = false;
    auto [out, st] = tr.run(
        ctx,
        [&](std::string_view d) {
          delivered = true;
          postPiece(c, gen, request, translationSlot, d);
        },
        req);
    const int64_t ms = millisSince(start);
    // A cancelled request ends silently, without log or card change. A deadline is a different
    // error and is shown as a failure.
    if (!st && st.error().Is(base::ErrCanceled)) return;
    if (st) {
      base::Logf("翻译完成：{}，{} 个字符（{}ms）", out.provider, base::utf8::RuneCount(out.text), ms);
    } else {
      base::Logf("翻译失败（{}ms）：{}", ms, st.error().Message());
    }
    postOutcome(c, gen, request, translationSlot, out, st, keepsPartial(st, delivered));
  });
}

::zindrel::translator zindrel::translator() const {
  auto [s, key] = snapshot();
  auto [cfg, reason] = llmFor(s, key);
  ::zindrel::translator t;
  // Any engine other than "free" reads as "auto".
  t.useLLM = reason.empty() && s.TranslateEngine != "free";
  t.local = s.LocalOnly;
  t.cache = trCache;
  t.cfg = std::move(cfg);
  return t;
}

void zindrel::translate(double x, double y, int count) {
  const auto start = std::chrono::steady_clock::now();
  prepareCapture();
  const core::Settings s = snapshot().first;
  auto got = hooks().capture(x, y, s.OCREnabled, true);
  if (got) noteCapture(got->Capture, std::nullopt);
  else noteCapture(core::Capture{}, got.error());
  if (superseded()) return;
  // Two taps give the sentence, three or more the paragraph.
  const popupMode mode = count >= 3 ? modeParagraph : modeSentence;
  const std::string what = mode == modeParagraph ? "段落" : "句子";
  std::string text;
  std::optional<base::Error> err;
  if (!got) {
    err = got.error();
  } else {
    text = modeText(got->Capture, mode);
    // A capture without usable text becomes an error too, so both cases share the message path
    // below.
    if (text.empty()) err = base::Error("光标处没有文字");
  }
  if (err) {
    base::Logf("没有取到{}：{}", what, err->Message());
    // The step refers to locals of this function, so it relies on onMain returning after the step
    // has run.
    ruvi::onMain([&] { showMessage(captureErrorText(what, *err), x, y); });
    return;
  }
  // Measured up to here, the time shown covers the capture and not the translation.
  const int64_t ms = millisSince(start);
  base::Logf("[{}] {} {} 个字符（{}ms）", got->Capture.Method, what, base::utf8::RuneCount(text), ms);
  ruvi::onMain([&] { showCapturedTranslation(x, y, got->Capture, mode, text, ms); });
}

void zindrel::showCapturedTranslation(double x, double y, const core::Capture& c, int mode, const std::string& text,
                                      int64_t elapsed) {
  if (popup) popup->newCapture();
  showTranslation(x, y, c, mode, text, elapsed);
}

void zindrel::showTranslation(double x, double y, const core::Capture& c, int mode, const std::string& text,
                              int64_t elapsed) {
  auto k = popup;
  if (!k) return;
  beginContent();
  k->message.clear();
  k->mode = mode;
  k->capture = c;
  k->source = text;
  k->elapsed = elapsed;
  k->copied = false;
  anchorX = x;
  anchorY = y;

  auto [s, key] = snapshot();
  // cfg and reason serve the explanation below; the translation takes its route from translator().
  auto [cfg, reason] = llmFor(s, key);
  const ::zindrel::translator tr = translator();
  auto [src, tgt] = core::TranslateLangs(text, s.TargetLang);
  k->trSrc = src;
  k->trTgt = tgt;
  // A sentence takes its paragraph along as context. In paragraph mode the text is the paragraph
  // itself, so the context stays empty.
  const core::TranslateRequest req{text, mode == modeSentence ? c.Paragraph : std::string(), src, tgt};
  if (auto hit = tr.cached(req)) {
    k->tr = aiDone;
    k->trText = hit->text;
    k->trProvider = hit->provider;
  } else {
    k->tr = aiPending;
    // postPiece appends, so text left from the previous content would end up in front of the new
    // translation.
    k->trText.clear();
    k->trProvider = tr.provider();
  }
  k->dict = dicts ? dicts->lookup(c.Lang, s.TargetLang, c.Token) : dictResult{};
  k->ai = aiNone;
  k->aiText.clear();
  if (!c.Token.empty()) std::tie(k->ai, k->aiText) = explainPlan(reason, false, true, c, s);
  k->show(x, y, c.WordRect);
  k->changed();

  const int64_t gen = k->gen;
  const base::Context ctx = requestContext();
  if (k->ai == aiPending) startExplain(ctx, gen, cfg, c, s);
  // A cache hit has set aiDone above, so no worker starts for it.
  if (k->tr == aiPending) startTranslation(k, ctx, gen, requestNo, tr, req);
}

}  // namespace zindrel
