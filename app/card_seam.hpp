#pragma once
// Calls from the translation and explanation features into controller steps that
// other features build (starting new content, the capture road, the dictionary
// lookup, noting a meaning). Each has a minimal stand-in that the feature replaces
// once it is here; the card itself is the controller's `popup`.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/dicts.hpp"
#include "app/popup.hpp"
#include "base/error.hpp"
#include "internal/core/capture.hpp"
#include "internal/core/dict.hpp"
#include "internal/platform/capture.hpp"

namespace zindrel {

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
  // The whole dictResult is kept (it holds the answering dictionary open).
  std::function<dictResult(const std::string& source, const std::string& target, const std::string& word)> lookup;
  // Notes an explanation's meaning for the vocabulary book (the controller's noteMeaning).
  std::function<void(const std::string& explanation, const core::Capture& c)> noteMeaning;
};
pendingHooks& hooks();
// Puts every hook back to its stand-in.
void resetHooksForTest();

}  // namespace zindrel
