// The text input element: its builders (the editor, its input-method client and
// the bound string kept in step at every pass, the stock look from the theme, the
// options of the last pass kept for the edits queued under them) and its options.
#include "ruvi/ui/text/textfield.hpp"

#include <algorithm>

#include "ruvi/ui/core/builders.hpp"
#include "ruvi/ui/text/editor.hpp"
#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/layout/forms.hpp"
#include "ruvi/ui/core/value_inputs.hpp"
#include "ruvi/ui/text/textarea.hpp"
#include "ruvi/ui/text/input_method.hpp"

namespace ruvi::ui {

namespace {

// Builds text input elements and applies their options. A builder finds or creates the editor in
// the element's state, which outlives the pass, and ties it to the caller's string; option calls
// on the returned node then write into that editor. Most options are cleared by the builder, so
// they must be set again after it in each pass. The Element methods forward to the node methods of
// the same name, and yield an empty Element, zeros or false when there is no node.
bool sameText(const buffer& b, const std::string& v) { return b.indexed ? b.string() == v : b.s == v; }

}  // namespace

node* textInputBase(context& c, std::string* value, bool multiline) {
  node* n = c.newElement(kindInput);
  n->flags |= flagFocusable | flagTakesText | flagHover;
  n->widget = multiline ? "TextArea" : "TextInput";
  if (multiline) n->flags |= flagScrollY;
  state* st = n->st;
  // Without state there is nowhere to keep an editor. The node goes back bare, and the options
  // below find no editor and do nothing.
  if (!st) return n;
  engine* e = c.rt;
  // An editor from an earlier pass is reused along with its caret and undo steps, unless it
  // carries a document; then a new one takes its place.
  if (!st->editor || st->editor->document) {
    auto ed = std::make_shared<textEditor>();
    ed->now = [e] { return e->now(); };
    if (value) ed->setText(*value);
    // Anchor and caret start together at the end, so "abc" opens with both at 3 and nothing
    // selected.
    ed->caret = ed->anchor = ed->buf.n;
    st->editor = std::move(ed);
  }
  textEditor& ed = *st->editor;
  // Bound again at every pass, since the editor outlives the pass and the caller may hand in
  // another string.
  ed.value = value;
  if (!ed.client) {
    auto client = std::make_shared<widgetTextInput>();
    // The client points back at the editor that owns it, so a replaced editor needs a client of
    // its own.
    client->ed = &ed;
    client->rt = e;
    client->id = n->id;
    ed.client = std::move(client);
  }
  n->textClient = ed.client;
  ed.multiline = multiline;
  if (multiline) makeArea(ed);
  // A program that assigned its string since the last pass sees the field follow,
  // unless an edit of the input method still waits to be written back.
  if (!ed.nativeDirty && value && !sameText(ed.buf, *value)) {
    ed.setText(*value);
    // The composition belonged to the text just replaced.
    ed.compose.clear();
  }
  // The last pass's options move to shown before the reset below. An option not set again in this
  // pass is thereby off.
  ed.shown = {ed.readOnly, ed.password, std::move(ed.onPaste), std::move(ed.onTextKey)};
  ed.readOnly = ed.password = false;
  // A moved-from std::function has an unspecified value, so both hooks are emptied explicitly.
  ed.onPaste = nullptr;
  ed.onTextKey = nullptr;
  ed.lines = {};
  ed.ranges.clear();
  ed.apart = true;
  if (!n->valueInput) addValueInput(n, stringInput);
  return n;
}

node* textInput(context& c, std::string* value, bool multiline) {
  node* n = textInputBase(c, value, multiline);
  const Theme& t = c.theme ? *c.theme : c.rt->theme;
  n->Padding(t.Space(1.5f), t.Space(2.5f));
  n->Radius(t.Radius);
  n->Background(t.Surface);
  n->Border(1, t.Border);
  if (multiline) n->MinHeight(t.Space(20));
  // Null when textInputBase returned early for want of state.
  if (textEditor* ed = n->st && n->st->editor ? n->st->editor.get() : nullptr) {
    // The border reads the theme of this pass at paint time from the editor, which
    // outlives the pass: the function holds one pointer and no storage of its own.
    if (!(ed->styleTheme == t)) ed->styleTheme = t;
    n->styleFn = [th = &ed->styleTheme](node* x) { inputBorder(*th, x, x); };
  } else {
    // With no editor to hold the theme, the function carries its own copy; t is only a reference.
    n->styleFn = [t](node* x) { inputBorder(t, x, x); };
  }
  return n;
}

Element TextInputBase(Context& ctx, std::string* value) {
  return buildElement(ctx, [&](context& c) { return textInputBase(c, value, false); });
}
Element TextInput(Context& ctx, std::string* value) {
  return buildElement(ctx, [&](context& c) { return textInput(c, value, false); });
}

// ---- options ----

namespace {

// Enough for options that need just an editor; inputEditor also demands flagTakesText.
textEditor* fieldEditor(const node* n) { return n->st && n->st->editor ? n->st->editor.get() : nullptr; }
// The editor of an element that takes text.
textEditor* inputEditor(const node* n) { return (n->flags & flagTakesText) ? fieldEditor(n) : nullptr; }

}  // namespace

node* node::Placeholder(std::string_view text) {
  if (textEditor* ed = fieldEditor(this)) ed->placeholder.assign(text);
  return this;
}

node* node::ReadOnly(bool on) {
  if (textEditor* ed = inputEditor(this)) {
    ed->readOnly = on;
    // An unfinished composition is dropped, not written into the text.
    if (on) ed->compose.clear();
  }
  return this;
}

node* node::OnPaste(std::function<bool(std::string_view)> fn) {
  if (textEditor* ed = inputEditor(this)) ed->onPaste = std::move(fn);
  return this;
}

node* node::OnTextKey(std::function<bool(TextKey&)> fn) {
  if (textEditor* ed = inputEditor(this)) ed->onTextKey = std::move(fn);
  return this;
}

// Ignored in a text area. The check relies on textInputBase having set multiline first.
node* node::Password() {
  if (textEditor* ed = fieldEditor(this); ed && !ed->multiline) ed->password = true;
  return this;
}

// The counterpart of Password: a single-line field ignores it.
node* node::Lines(int min, int max) {
  if (textEditor* ed = fieldEditor(this); ed && ed->multiline) ed->lines = {min, max};
  return this;
}

node* node::TextRanges(std::span<const TextRange> ranges) {
  if (textEditor* ed = inputEditor(this))
    for (const TextRange& r : ranges) ed->textRanges(r);
  return this;
}

// Without an editor the tracker is set to null, so it keeps no pointer from an earlier element. It
// does not keep the editor alive.
node* node::TrackLines(TextLines* lines) {
  if (lines) lines->editor = fieldEditor(this);
  return this;
}

std::pair<int, int> node::TextSelection() const {
  const textEditor* ed = fieldEditor(this);
  return ed ? ed->selection() : std::pair{0, 0};
}

// Unordered, unlike a start and end: a selection dragged leftwards from 4 to 1 gives {4, 1}.
std::pair<int, int> node::TextAnchorCaret() const {
  const textEditor* ed = fieldEditor(this);
  return ed ? std::pair{ed->anchor, ed->caret} : std::pair{0, 0};
}

node* node::SetTextSelection(int start, int end) {
  if (textEditor* ed = fieldEditor(this)) {
    ed->setTextSelection(start, end);
    // The selection changed outside an input event, so a frame is asked for to show it.
    if (c && c->rt) c->rt->requestFrame();
  }
  return this;
}

bool node::Composing() const {
  const textEditor* ed = fieldEditor(this);
  return ed && !ed->compose.empty();
}

Element Element::Placeholder(std::string_view text) const {
  ui::node* n = node();
  if (!n) return {};
  n->Placeholder(text);
  return *this;
}
Element Element::ReadOnly(bool on) const {
  ui::node* n = node();
  if (!n) return {};
  n->ReadOnly(on);
  return *this;
}
Element Element::OnPaste(std::function<bool(std::string_view)> fn) const {
  ui::node* n = node();
  if (!n) return {};
  n->OnPaste(std::move(fn));
  return *this;
}
Element Element::OnTextKey(std::function<bool(TextKey&)> fn) const {
  ui::node* n = node();
  if (!n) return {};
  n->OnTextKey(std::move(fn));
  return *this;
}
Element Element::Password() const {
  ui::node* n = node();
  if (!n) return {};
  n->Password();
  return *this;
}
Element Element::Lines(int min, int max) const {
  ui::node* n = node();
  if (!n) return {};
  n->Lines(min, max);
  return *this;
}
Element Element::TextRanges(std::initializer_list<TextRange> ranges) const {
  ui::node* n = node();
  if (!n) return {};
  // The list's array lives until the caller's full expression ends, so the span stays valid
  // throughout this call.
  n->TextRanges(std::span(ranges.begin(), ranges.size()));
  return *this;
}
Element Element::TextRanges(const std::vector<TextRange>& ranges) const {
  ui::node* n = node();
  if (!n) return {};
  n->TextRanges(ranges);
  return *this;
}
Element Element::TrackLines(TextLines* lines) const {
  ui::node* n = node();
  if (!n) return {};
  n->TrackLines(lines);
  return *this;
}
std::pair<int, int> Element::TextSelection() const {
  const ui::node* n = node();
  return n ? n->TextSelection() : std::pair{0, 0};
}
std::pair<int, int> Element::TextAnchorCaret() const {
  const ui::node* n = node();
  return n ? n->TextAnchorCaret() : std::pair{0, 0};
}
Element Element::SetTextSelection(int start, int end) const {
  ui::node* n = node();
  if (!n) return {};
  n->SetTextSelection(start, end);
  return *this;
}
bool Element::Composing() const {
  const ui::node* n = node();
  return n && n->Composing();
}

}  // namespace ruvi::ui
