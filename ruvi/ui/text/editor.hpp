#pragma once
// The editing model behind text inputs, text areas and selectable static text:
// the text, the selection, the input method's composition, the binding to a
// string or document, the queue of edit events applied during the element's
// build pass, and the undo history. Offsets are characters.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ruvi/internal/platform/surface.hpp"
#include "ruvi/internal/text/layout.hpp"
#include "ruvi/ui/core/theme.hpp"
#include "ruvi/ui/text/document.hpp"
#include "ruvi/ui/text/editor_index.hpp"
#include "ruvi/ui/text/textranges.hpp"

namespace ruvi::text {
class System;
}

namespace ruvi::ui {

struct TextKey;

// One edit made by the user and not yet applied, queued on the focused editor.
enum editKind : uint8_t { editKey = 0, editInsert = 1, editCompose = 2, editCommand = 3 };
struct editEvent {
  uint8_t kind = editKey;
  platform::Modifiers mods = 0;
  platform::Key key = platform::KeyNone;
  std::string text;     // inserted text, marked text or command name
  int caret = 0;        // marked text: the caret inside it, in characters
  bool replace = false;  // from..to is selected before the event applies
  int from = 0, to = 0;
};
using textEdit = editEvent;

// The text area of a multi-line editor (lays out each paragraph by itself), and
// what the editor asks of it: a paragraph's layout (none before it is laid out),
// hit-testing in its content coordinates, its vertical scroll, scrolling the caret
// into view at the next layout, and following an edit of the buffer.
struct area;
struct areaDelete {
  void operator()(area* a) const;
};
using areaRef = std::unique_ptr<area, areaDelete>;
// The document position at a point of the editor's element (its scroll counted in
// doubles).
text::CaretPosition areaPositionAt(area* a, float x, float y);
std::shared_ptr<const text::Layout> areaParaLayout(area* a, int p);
text::CaretPosition areaHitPosition(area* a, float x, float y);
float areaScrollY(const area* a);
void areaReveal(area* a);
void areaEdited(area* a, const buffer::replaced& r);
// The caret's box in the area's content (x, top, line height), the height of all
// its paragraphs (measured or estimated), its sample line height and the visual
// line holding an offset; the field's placement and painting handed to the area
// (content box size; content origin in the window), and its text's height wrapped
// at a width.
struct areaCaret {
  float x = 0;
  double y = 0;
  float height = 0;
};
areaCaret areaCaretAt(area* a, int caret, int composeCaret);
double areaHeight(area* a);
float areaLineHeight(const area* a);
std::pair<int, int> areaLineEdges(area* a, int pos);
struct node;
struct Painter;
void areaLayout(area* a, node* n, float w, float h);
void areaPaint(area* a, node* n, Painter& p, float x, float y);
double areaWrappedHeight(area* a, node* n, float width);

struct engine;
struct state;
struct widgetTextInput;
// Routes an edit event to the window's focused element: a raw input handler takes
// it when the element has no editor (never a key), a text field's or selectable
// text's editor queues it (selectable text only commands); else it is dropped.
void routeEditEvent(engine& e, editEvent ev);

// The options of a field that decide how queued edits apply.
struct editorOptions {
  bool readOnly = false, password = false;
  std::function<bool(std::string_view)> onPaste;
  std::function<bool(TextKey&)> onTextKey;
};

// Caret, anchor and the visual form of a selection (a list of logical ranges that
// show as one highlight in bidirectional text).
struct editorSelection {
  int caret = 0, anchor = 0;
  text::Affinity caretAffinity = text::Downstream, anchorAffinity = text::Downstream;
  bool visualSelection = false;
  std::vector<text::Range> selected;  // sorted by start, merged

  editorSelection clone() const { return *this; }
};

// One logged text change of an undo step; an app change replaced the whole text
// on the application's side and removed holds the whole text before the step.
struct change {
  int at = 0;
  std::string removed, inserted;
  bool app = false;
};

struct undoStep {
  std::vector<change> changes;
  int caret = 0, anchor = 0;
  int caretAfter = 0, anchorAfter = 0;
  editorSelection selectionBefore, selectionAfter;

  // The text before the step, computed from the text after it.
  std::string before(std::string_view after) const;
};

struct textEditor : editorSelection {
  using clock = std::chrono::steady_clock;

  buffer buf;
  ui::graphemes graphemes;
  // Owns the text area of a multi-line editor (area points to it).
  areaRef areaHold;

  std::shared_ptr<const text::Layout> layout;  // of a single-layout editor; may be none
  float originX = 0, originY = 0;              // content origin inside the element's box
  float scrollX = 0;
  // What the single-line layout was shaped from (text-system generation, buffer
  // version, composition, password flag), and the content width at the last layout.
  uint64_t layoutGeneration = 0, layoutVersion = 0;
  std::string layoutCompose;
  bool layoutPassword = false;
  float contentW = 0;
  struct area* area = nullptr;  // of a text area; none for a single-line input

  // The input method's composition.
  std::string compose;
  int composeCaret = 0;
  platform::TextRange composeSelected{};
  bool compositionActive = false;

  // The bound string and the write-back state: what the platform's text input
  // published since the last write-back (nativeValue: the bound string just
  // before it), or the bound document and what was last published to it.
  std::string* value = nullptr;
  bool nativeDirty = false;
  std::string nativeValue;
  std::shared_ptr<TextBuffer> document;
  TextSnapshot published;
  std::vector<editEvent> queue;
  // The live options, and the ones in force when the field was last built.
  bool readOnly = false, password = false, multiline = false;
  // A field that hands Backspace on to the router while it is empty.
  bool leaveEmptyBackspace = false;
  std::function<bool(std::string_view)> onPaste;
  std::function<bool(TextKey&)> onTextKey;
  editorOptions shown;
  std::string placeholder;
  // The theme the stock field was last built under, which its border reads when painted.
  Theme styleTheme;
  // A text area's visible lines (minimum, maximum) in this pass; (0, 0) is none.
  std::pair<int, int> lines{};

  float desiredX = 0;
  bool hasDesired = false;

  // The history; now is the engine's clock (the steady clock when unset).
  std::vector<undoStep> undo, redo;
  clock::time_point lastEdit{};
  std::function<clock::time_point()> now;
  bool coalesce = false;

  // The input method's view of the editor, made once by the field's builder.
  std::shared_ptr<widgetTextInput> client;

  // Set while the OnTextKey hook runs; keySeq counts the keys handed to it.
  bool keying = false;
  uint64_t keySeq = 0;

  bool dragging = false;
  // The press that started the drag: its unit (1 character, 2 word, 3 line), the
  // selection it made, and its modifiers (set by the pointer handler).
  int dragUnit = 1;
  std::pair<int, int> dragStart{};
  platform::Modifiers pressMods = 0;
  // A primary-button press with its click count, a drag to a point, and its end.
  void press(float x, float y, int clicks, int button);
  void drag(float x, float y);
  void release() { dragging = false; }

  std::string String() const { return buf.string(); }
  // The text as shown: the composition at the caret, every character a bullet in
  // a password field.
  std::string displayText() const;
  // The same written over out's storage (a plain field's text at rest costs no
  // allocation).
  void displayText(std::string& out) const;
  // The single-line layout of params, the last one again while nothing it was
  // shaped from changed.
  std::shared_ptr<const text::Layout> shapeInput(text::System& sys, const text::Params& params);
  // The raw edit: no history, no selection change, no option checks.
  void edit(int from, int to, std::string_view text);
  // Types or pastes text over the selection.
  void insert(std::string_view text);
  // Deletes from..to as an undo step of its own.
  void deleteRange(int from, int to);
  // Turns the marked text into real text; commitPressed does so for a press,
  // outside the edit queue, and has the text written back.
  void commitCompose();
  void commitPressed();
  // Applies the queued edits in order and empties the queue; the buffer's version
  // rises when the text changed. Events queued meanwhile wait for the next run.
  // st is the element's state (its engine reaches the clipboard and takes the
  // submit); a held mouse button then extends the selection to the pointer.
  void process(state* st = nullptr);
  // Of the editor's key bindings and commands (applied from the queue).
  void key(const editEvent& ev, state* st = nullptr);
  void command(std::string_view name, state* st = nullptr);
  // Moves the caret by whole lines (negative: up), back to the remembered column.
  void vertical(int lines, bool extend);
  // Control+A, E and K (true when handled), and the visual line holding pos.
  bool emacsKey(platform::Key key, bool extend);
  std::pair<int, int> lineEdges(int pos) const;

  // The history: open a step before a user edit (typing edits within a second
  // of each other share one), the logged edit, undo or redo, and a text set by
  // the application folded into the newest step. Every user edit goes record,
  // then replace; undo and redo apply the logged changes with the raw edit.
  void record(bool typing);
  void replace(int from, int to, std::string_view text);
  void takeBack(bool redo);
  void setText(std::string_view t);

  // A document's snapshot replaces the text, the history, the queue and the
  // composition; syncBuffer loads the bound document when it moved.
  void loadBuffer(const TextSnapshot& snap);
  void syncBuffer();

  // The selection.
  std::pair<int, int> selection() const {
    if (visualSelection) {
      if (selected.empty()) return {caret, caret};
      return {selected.front().Start, selected.back().End};
    }
    return caret < anchor ? std::pair{caret, anchor} : std::pair{anchor, caret};
  }
  void selectAll();
  // The application's selection: both ends clamped, start the anchor (a start
  // past the end makes a backward selection), the whole selection record reset.
  void setTextSelection(int start, int end);
  void move(int pos, bool extend);
  void movePosition(int pos, text::Affinity aff, bool extend);
  std::vector<text::Range> selectedRanges() const;
  std::string selectedText() const;
  std::vector<text::Range> visualRanges() const;
  text::CaretPosition visualNext(int dir);
  text::CaretPosition collapseVisual(int dir) const;
  bool caretParagraphRTL() const;
  text::CaretPosition hitPosition(float x, float y) const;
  // Layout indexes differ from text indexes by the marked text shown at the caret.
  int displayIndex(int i) const;
  int textIndex(int d) const;

  // Of the editor's key bindings: whether the field claims a key press (it is then
  // queued as an edit and routed no further), and the application's text-key hook
  // (true: it handled the key).
  bool wants(platform::Modifiers mods, platform::Key key) const;
  bool textKey(platform::Modifiers mods, platform::Key key);

  // Styled ranges given in this pass; after sortRanges, the merged pieces (apart).
  // An empty list counts as merged.
  std::vector<TextRange> ranges;
  bool apart = true;
  rangeMerge merge;
  void textRanges(const TextRange& r);
  void sortRanges();
};

}  // namespace ruvi::ui
