#include "app/card_seam.hpp"

#include <fmt/format.h>

#include "app/main.hpp"
#include "ruvi/mainloop.hpp"

namespace zindrel {

namespace {

std::shared_ptr<resultCard>& cardSlot() {
  static std::shared_ptr<resultCard> one;
  return one;
}

pendingHooks standIns() {
  pendingHooks h;
  h.beginContent = [] {
    zindrel& a = app();
    auto c = theCard();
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
      if (auto c = theCard()) c->hide();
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
    auto c = theCard();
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
  h.lookup = [](const std::string&, const std::string&, const std::string&) { return core::DictResult{}; };
  h.noteMeaning = [](const std::string& text, const core::Capture& c) { app().noteMeaning(text, c); };
  return h;
}

}  // namespace

void resultCard::update(int64_t g, std::function<void()> change) {
  ruvi::postMain([self = shared_from_this(), g, change = std::move(change)] {
    if (self->gen != g) return;
    change();
    self->changed();
  });
}

void resultCard::show(double x, double y, const core::Rect& word) {
  shownX = x;
  shownY = y;
  shownRect = word;
  ++shows;
  visible = true;
}

void resultCard::hide() {
  if (!visible) return;
  visible = false;
  pinned = false;
  ++gen;
}

bool resultCard::asking() const {
  for (const auto& f : followUps)
    if (f.state == aiPending || f.state == aiStreaming) return true;
  return false;
}

std::shared_ptr<resultCard> theCard() { return cardSlot(); }
void setCardForTest(std::shared_ptr<resultCard> c) { cardSlot() = std::move(c); }

pendingHooks& hooks() {
  static pendingHooks h = standIns();
  return h;
}

void resetHooksForTest() { hooks() = standIns(); }

}  // namespace zindrel
