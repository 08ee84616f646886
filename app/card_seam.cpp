#include "app/card_seam.hpp"

#include <fmt/format.h>

#include "app/main.hpp"
#include "ruvi/mainloop.hpp"

namespace zindrel {

namespace {

pendingHooks standIns() {
  pendingHooks h;
  h.beginContent = [] {
    zindrel& a = app();
    auto c = app().popup;
    if (c) ++c->gen;
    if (a.cancelAI) std::exchange(a.cancelAI, nullptr)();
    if (a.cancelAsk) std::exchange(a.cancelAsk, nullptr)();
    if (!c) return;
    c->followUps.clear();
    c->question.clear();
    c->canAsk = false;
    c->reportNote.clear();
  };
  h.prepareCapture = [] {
    ruvi::onMain([] {
      if (auto c = app().popup) c->hide();
      zindrel& a = app();
      if (a.cancelAI) std::exchange(a.cancelAI, nullptr)();
    });
  };
  // The lookup road's own rule: only a waiting trigger, region or writing request.
  h.superseded = [] { return app().superseded(); };
  h.capture = [](double x, double y, bool ocr, bool wide) { return platform::Capture(x, y, ocr, wide); };
  h.noteCapture = [](const base::Result<platform::Captured>&) {};
  h.captureErrorText = [](std::string_view what, const base::Error& err) {
    return app().captureErrorText(what, err);
  };
  h.showMessage = [](const std::string& text, double x, double y) {
    hooks().beginContent();
    auto c = app().popup;
    if (!c) return;
    ++c->capID;
    c->ctxPending = false;
    c->message = text;
    c->mode = modeWord;
    app().anchorX = x;
    app().anchorY = y;
    c->show(x, y, {});
    c->changed();
  };
  h.lookup = [](const std::string&, const std::string&, const std::string&) { return dictResult{}; };
  h.noteMeaning = [](const std::string& text, const core::Capture& c) { app().noteMeaning(text, c); };
  return h;
}

}  // namespace

pendingHooks& hooks() {
  static pendingHooks h = standIns();
  return h;
}

void resetHooksForTest() { hooks() = standIns(); }

}  // namespace zindrel
