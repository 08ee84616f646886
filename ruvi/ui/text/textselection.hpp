#pragma once
// The selection of static text: one selection per window that runs across the
// selectable texts of a selectable box (its scope) in tree order, kept as two points
// and spread over the texts' read-only editors every frame. A text that only grew
// at its end keeps the selection; any other change of a selected text drops it.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ruvi::ui {

struct engine;
struct state;

// A character offset in one text element.
struct textPoint {
  uint64_t id = 0;
  int at = 0;
};

struct textSelection {
  uint64_t scope = 0;  // the selectable box; 0: no selection
  textPoint anchor, caret;
  std::array<textPoint, 2> start;  // anchor and caret right after the press
  int unit = 0;                    // 1 characters, 2 words, 3 lines
  bool dragging = false;           // a press is extending the selection
  float desiredX = 0;
  bool hasDesired = false;
};

// A selected part handed to the application: the element, its whole text and the
// selected characters [Start, End).
struct SelectedText {
  uint64_t ID = 0;
  std::string Text;
  int Start = 0, End = 0;
};

// The ordered ends of the selection and whether it is non-empty; zero points when
// there is none.
struct textBounds {
  textPoint from, to;
  bool some = false;
};
textBounds textSelectionBounds(engine& e);
// The selection point of a window point in scope (id 0: none).
textPoint textSelectionAt(engine& e, uint64_t scope, float x, float y);
// The "copy" and "selectAll" commands on a text of a scope (false: s has no scope,
// the command is its editor's).
bool textSelectionCommand(engine& e, state* s, std::string_view name);
// A secondary press on a text of a scope: keeps the selection when the point is in
// it, else collapses it there; focuses s (false: s has no scope).
bool textSelectionMenu(engine& e, state* s, float x, float y);
std::vector<SelectedText> selectedTexts(engine& e, uint64_t scope);

}  // namespace ruvi::ui
