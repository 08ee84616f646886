/*
 * Holds one process-wide set of replaceable hooks, filled with defaults on first use.
 */
#include "app/card_seam.hpp"

#include <fmt/format.h>

#include "app/main.hpp"
#include "ruvi/mainloop.hpp"

namespace zindrel {

namespace {

pendingHooks standIns() {
  pendingHooks h;
  h.capture = [](double x, double y, bool ocr, bool wide) { return platform::Capture(x, y, ocr, wide); };
  // app() runs at each call, not when the defaults are built.
  h.noteMeaning = [](const std::string& text, const core::Capture& c) { app().noteMeaning(text, c); };
  return h;
}

}  // namespace

pendingHooks& hooks() {
  static pendingHooks h = standIns();
  return h;
}

// Assigns in place, so references from hooks() stay valid.
void resetHooksForTest() { hooks() = standIns(); }

}  // namespace zindrel
