#pragma once
// The result card as the translation and explanation features see it until they move
// onto the card's own record (popup.hpp, whose value types they already use): the
// fields they read and write, named and typed as the card names them, and the
// operations they call (update, changed, show). Beside it, the calls into controller
// steps that other features build (starting new content, the capture road, the
// dictionary lookup, noting a meaning); each has a minimal stand-in that the feature
// replaces once it is here.
//
// The move: `resultCard` becomes `popup`, `theCard()` the controller's `popup` field,
// and the hooks the controller's own functions.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/popup.hpp"
#include "base/error.hpp"
#include "internal/core/capture.hpp"
#include "internal/core/dict.hpp"
#include "internal/platform/capture.hpp"

namespace zindrel {

class resultCard : public std::enable_shared_from_this<resultCard> {
 public:
  std::string message;
  popupMode mode = modeWord;
  core::Capture capture;
  int64_t capID = 0;
  bool ctxPending = false;
  std::string source;
  std::string trSrc, trTgt;
  aiState tr = aiNone;
  std::string trText;
  std::string trProvider;
  bool copied = false;
  aiState ctxTr = aiNone;
  std::string ctxTrText;
  std::string ctxTrProvider;
  bool ctxTrOn = false;
  core::DictResult dict;
  bool dictUsed = false;
  aiState ai = aiNone;
  std::string aiText;
  std::string vocabWord;
  bool pinned = false;
  bool canAsk = false;
  std::vector<followUp> followUps;
  std::string question;
  std::string reportNote;
  int64_t elapsed = 0;
  int64_t gen = 0;
  bool visible = false;
  int64_t version = 0;

  // Any thread: runs change on the main thread when gen still equals g, then changed.
  void update(int64_t g, std::function<void()> change);
  void changed() { ++version; }
  void show(double x, double y, const core::Rect& word);
  void hide();
  bool asking() const;

  // Where the card was last shown (for tests).
  double shownX = 0, shownY = 0;
  core::Rect shownRect;
  int shows = 0;
};

// The controller's card; none until one is installed (tests install theirs).
std::shared_ptr<resultCard> theCard();
void setCardForTest(std::shared_ptr<resultCard> c);

// Controller steps other features build. Each stand-in is the smallest form the
// specification gives for it.
struct pendingHooks {
  // New card content: gen + 1, running requests cancelled, follow-ups emptied.
  std::function<void()> beginContent;
  // Hides the card, cancels the running request (the 40 ms pause is the road's).
  std::function<void()> prepareCapture;
  // A newer trigger waits in the input queue (the controller's superseded).
  std::function<bool()> superseded;
  // The capture at a point (stand-in: platform::Capture).
  std::function<base::Result<platform::Captured>(double x, double y, bool ocr, bool wide)> capture;
  // Tells the recognition debug window about a capture (stand-in: nothing).
  std::function<void(const base::Result<platform::Captured>&)> noteCapture;
  // The card text of a capture error (the controller's captureErrorText).
  std::function<std::string(std::string_view what, const base::Error& err)> captureErrorText;
  // A message card at a point (stand-in: new content, the message, shown).
  std::function<void(const std::string& text, double x, double y)> showMessage;
  // The dictionaries' answer for a word (stand-in: nothing found).
  std::function<core::DictResult(const std::string& source, const std::string& target, const std::string& word)>
      lookup;
  // Notes an explanation's meaning for the vocabulary book (the controller's noteMeaning).
  std::function<void(const std::string& explanation, const core::Capture& c)> noteMeaning;
};
pendingHooks& hooks();
// Puts every hook back to its stand-in.
void resetHooksForTest();

}  // namespace zindrel
