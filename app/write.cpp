/*
 * Takes the text selected in the front application, shows a polished or translated version in the
 * popup card and, on request, puts it in place of the selection. startWrite reads the selection
 * and passes it to showWrite on the main thread, which fills the card and starts a worker whose
 * pieces and outcome are posted back to it. replaceWrite accepts only a finished result and hides
 * the card before it touches the selection. Reading and replacing both try accessibility first and
 * fall back on the clipboard, whose contents are held and put back.
 */
#include "app/write.hpp"

#include <thread>
#include <utility>

#include "app/main.hpp"
#include "app/popup.hpp"
#include "app/translate.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "internal/core/lang.hpp"
#include "internal/core/llm.hpp"
#include "internal/platform/hotkeys.hpp"
#include "internal/platform/screen.hpp"
#include "internal/platform/selection.hpp"
#include "ruvi/clipboard.hpp"
#include "ruvi/mainloop.hpp"

namespace zindrel {

namespace {

constexpr std::uint16_t kKeyC = 8, kKeyV = 9;

// Puts held contents back on the clipboard; a failure is only logged, there is no one
// left to tell.
void restoreClipboard(const ruvi::transfer::Data& held) {
  if (auto st = ruvi::Clipboard.Write(held); !st) base::LogLine(fmtErr("[写作] 剪贴板没能还原", st.error()));
}

// Pastes text over the selection through the clipboard and puts the user's contents
// back afterwards. A clipboard that cannot be read is left alone: its contents could
// not be put back.
void pasteText(const std::string& text) {
  auto held = ruvi::Clipboard.Read();
  if (!held) {
    base::LogLine(fmtErr("[写作] 没有替换：剪贴板读不出来", held.error()));
    return;
  }
  if (auto st = ruvi::Clipboard.WriteText(text); !st) {
    base::LogLine(fmtErr("[写作] 没有替换", st.error()));
    restoreClipboard(*held);
    return;
  }
  platform::sendCommand(kKeyV);
  // The other application reads the clipboard only when it handles the key press, after
  // sendCommand has returned. Restored at once, the user's old contents could be pasted instead.
  std::this_thread::sleep_for(pasteHold);
  restoreClipboard(*held);
  base::LogLine("[写作] 已替换（粘贴）");
}

}  // namespace

// Empties the clipboard before sending the copy command, so that any text found afterwards comes
// from the copy and not from before. Returns an empty string when no text arrives within copyPolls
// waits, and restores the held contents either way.
std::string copySelection() {
  auto held = ruvi::Clipboard.Read();
  if (!held) {
    base::LogLine(fmtErr("[写作] 剪贴板读不出来，不模拟复制", held.error()));
    return "";
  }
  (void)ruvi::Clipboard.Write(ruvi::transfer::Data{});
  platform::sendCommand(kKeyC);
  std::string text;
  for (int i = 0; i < copyPolls && text.empty(); ++i) {
    std::this_thread::sleep_for(copyPoll);
    text = ruvi::Clipboard.ReadText();
  }
  restoreClipboard(*held);
  return text;
}

void zindrel::startWrite(double x, double y) {
  prepareCapture();
  std::string text, method;
  core::Rect rect{};
  // A selection of nothing but white space counts as none and leads to the simulated copy. That
  // path knows no position, so rect stays zero.
  if (auto sel = platform::FocusedSelection(); sel && !base::TrimSpace(sel->Text).empty()) {
    text = std::move(sel->Text);
    method = "辅助功能";
    rect = sel->Rect;
  } else {
    text = copySelection();
    method = "剪贴板";
  }
  if (base::TrimSpace(text).empty()) {
    const std::string label = platform::HotkeyLabel(snapshot().first.WriteHotkey);
    ruvi::onMain([&] { showMessage(std::string(noSelectionText) + label, x, y); });
    return;
  }
  core::Capture c;
  c.Method = method;
  c.AppName = platform::FrontmostApp().first;
  c.WordRect = rect;
  base::Logf("[写作] {}，{} 个字符", method, base::utf8::RuneCount(text));
  ruvi::onMain([&] {
    if (auto k = popup) {
      ++k->capID;
      k->ctxPending = false;
    }
    showWrite(x, y, text, writeAuto, c);
  });
}

void zindrel::showWrite(double x, double y, const std::string& text, int kind, const core::Capture& c) {
  auto k = popup;
  if (!k) return;
  beginContent();
  auto [s, key] = snapshot();
  auto [cfg, reason] = llmFor(s, key);
  const bool usable = reason.empty();
  auto [src, tgt] = core::TranslateLangs(text, s.TargetLang);
  // A negative kind leaves the choice to this line. Text whose translation would go into the
  // user's target language is polished if a model is usable; everything else is translated.
  if (kind < 0) kind = tgt == s.TargetLang && usable ? writePolish : writeTranslate;

  k->message.clear();
  k->mode = modeWrite;
  k->capture = c;
  k->source = text;
  k->writeKind = kind;
  k->copied = false;
  k->tr = aiPending;
  k->trText.clear();
  k->trProvider.clear();
  k->trSrc = src;
  k->trTgt = kind == writePolish ? src : tgt;
  anchorX = x;
  anchorY = y;
  k->show(x, y, c.WordRect);
  k->changed();

  // Copied into the callbacks, so that each piece and the outcome carry the numbers of the card
  // and request they were started for, even if the card has been refilled since.
  const int64_t gen = k->gen;
  const base::Context ctx = requestContext();
  const int64_t request = requestNo;
  auto delta = [k, gen, request](std::string_view d) { postPiece(k, gen, request, translationSlot, d); };
  // A result cut before its closing event, or at its budget, fails like any error
  // here (the error says which): it would be put in place of the user's text.
  auto done = [k, gen, request, ctx](translation out, const base::Status& st) {
    // A cancelled request may end with some other error, so the context is asked as well. Either
    // way the card is left as it is.
    if (!st && (st.error().Is(base::ErrCanceled) || (ctx.Err() && ctx.Err()->Is(base::ErrCanceled)))) return;
    out.text = std::string(base::TrimSpace(out.text));
    postOutcome(k, gen, request, translationSlot, out, st, false);
  };

  if (kind == writePolish) {
    // Reached when polishing was asked for by kind, as the automatic choice needs a usable model.
    // The card fails at once and no worker starts.
    if (!usable) {
      k->tr = aiFailed;
      k->trText = std::string(polishNeedsModel);
      k->changed();
      return;
    }
    k->trProvider = cfg.Model;
    goWorker("polish", [ctx, cfg, text, lang = src, delta, done] {
      std::string acc;
      base::Status st = core::PolishStream(ctx, cfg, text, lang, [&](std::string_view d) {
        acc.append(d);
        delta(d);
      });
      done({std::move(acc), cfg.Model}, st);
    });
    return;
  }
  const ::zindrel::translator tr = translator();
  k->trProvider = tr.provider();
  goWorker("write translation", [ctx, tr, req = core::TranslateRequest{text, "", src, tgt}, delta, done] {
    auto [out, st] = tr.run(ctx, delta, req);
    done(out, st);
  });
}

void zindrel::switchWriteKind(int kind) {
  auto k = popup;
  if (!k) return;
  // Copies: showWrite refills the card these come from.
  const std::string text = k->source;
  const core::Capture c = k->capture;
  showWrite(anchorX, anchorY, text, kind, c);
}

void zindrel::replaceWrite() {
  auto k = popup;
  if (!k || k->tr != aiDone || k->trText.empty()) return;
  std::string text = k->trText;
  k->hide();
  goWorker("replace", [text = std::move(text)] {
    std::this_thread::sleep_for(replaceDelay);
    // Pasting is the fallback, so the clipboard is left alone when the direct replacement
    // succeeds.
    if (platform::ReplaceSelection(text)) {
      base::LogLine("[写作] 已替换（辅助功能）");
      return;
    }
    pasteText(text);
  });
}

}  // namespace zindrel
