#pragma once
// The text input element: its builders, the text it lays out, its styled ranges
// as text-engine and paint spans, and its caret rectangle.
#include <string>
#include <vector>

#include "ruvi/internal/text/layout.hpp"
#include "ruvi/internal/text/style.hpp"
#include "ruvi/ui/core/rect.hpp"
#include "ruvi/ui/text/textranges.hpp"
#include "ruvi/ui/paint/visual.hpp"

namespace ruvi::ui {

struct context;
struct node;
struct state;
struct textEditor;

// A field bound to *value (a text area when multiline): the behaviour alone, and
// with the stock look of the theme.
node* textInputBase(context& c, std::string* value, bool multiline);
node* textInput(context& c, std::string* value, bool multiline);

// The text-engine parameters of a field's text and of its placeholder at a width,
// written into p (its storage reused).
void inputParams(const node* n, float width, text::Params& p);
void placeholderParams(const node* n, float width, text::Params& p);

// The styled ranges over [start, end) of the committed text as spans of the shown
// text (offsets from start, the composition counted at the caret): the spans
// string for the shaper (empty unless a range has a weight) and the runs for the
// painter (painted only when a range has a visible colour).
struct inputSpans {
  std::string key;
  std::vector<Span> spans;
  std::vector<text::Span> styles;
  bool painted = false;
};
void rangeSpans(textEditor& ed, int start, int end, inputSpans& out);
void spansOf(const textEditor& ed, const TextRange* first, const TextRange* last, int start, int end,
             inputSpans& out);

// The caret in window coordinates before the element's own transform.
Rect caretRect(const textEditor& ed, const state& st);

}  // namespace ruvi::ui
