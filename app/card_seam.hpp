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
  // The capture at a point (stand-in: platform::Capture).
  std::function<base::Result<platform::Captured>(double x, double y, bool ocr, bool wide)> capture;
  // Notes an explanation's meaning for the vocabulary book (the controller's noteMeaning).
  std::function<void(const std::string& explanation, const core::Capture& c)> noteMeaning;
};
pendingHooks& hooks();
// Puts every hook back to its stand-in.
void resetHooksForTest();

}  // namespace zindrel
