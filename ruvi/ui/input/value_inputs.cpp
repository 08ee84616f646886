// Value inputs and change notification: registration by builder depth,
// finalisation, the toggle, text-field and list write-backs, and the change and
// submit flags.
#include "ruvi/ui/core/value_inputs.hpp"

#include <utility>

#include "ruvi/ui/text/editor.hpp"

namespace ruvi::ui {

namespace {

// Clears a flag on every way out of a scope.
struct flagScope {
  bool& f;
  ~flagScope() { f = false; }
};

// The engine of an element attached to an open window, else none.
engine* liveEngine(const node* n) {
  if (!n || !n->c || !n->c->rt || n->c->rt->closed) return nullptr;
  return n->c->rt;
}

// Whether n was clicked with the primary button since the last pass, as the click
// query answers it (without finalising inputs, which the caller is doing): marks
// n clickable, never true for a disabled element, consumes the input when true.
bool clickedNow(node* n) {
  n->flags |= flagClickable;
  if (inputDisabled(n) || n->st->clicks == 0) return false;
  n->c->rt->consumed = true;
  return true;
}

bool hasFocus(const node* n) {
  engine* e = liveEngine(n);
  return e && e->focused == n->id;
}

// Reloads the bound string into the editor and drops the composition.
void reload(textEditor& ed) {
  ed.setText(*ed.value);
  ed.compose.clear();
}

// Stores the editor's text into the bound string when they differ.
void storeText(textEditor& ed, state* st) {
  if (ed.value && *ed.value != ed.buf.string()) {
    *ed.value = ed.buf.string();
    markChanged(st);
  }
}

}  // namespace

bool inputDisabled(const node* n) {
  if (!liveEngine(n) || !n->st) return true;
  for (const node* a = n; a; a = a->parent)
    if (a->flags & flagDisabled) return true;
  return n->st->flags & flagDisabled;
}

void addValueInput(node* n, void (*fn)(node*)) {
  engine* e = liveEngine(n);
  if (!e) return;
  if (!n->valueInput) e->inputs.push_back({n, e->building});
  n->valueInput = fn;
}

void addInputAction(node* n, std::function<void()> fn) {
  engine* e = liveEngine(n);
  if (!e) return;
  e->afterInputs.push_back({n, std::move(fn), e->building});
}

void notice(state* st) {
  if (st->noticeQueued || !st->rt) return;
  st->rt->notices.push_back(st);
  st->noticeQueued = true;
}

void markChanged(state* st) {
  st->changed = true;
  st->changeDelivered = false;
  notice(st);
}

void markSubmitted(state* st) {
  if (st->rt && !st->rt->inFrame) {
    st->pendingSubmit = true;
    return;
  }
  st->submitted = true;
  st->submitDelivered = false;
  notice(st);
}

// ---- finalisation ----

void engine::endBuild() {
  if (building > 0) building--;
  if (inputAt < inputs.size() || afterInputAt < afterInputs.size() || !waitingInputs.empty() ||
      !waitingActions.empty())
    finalizeInputs(false);
}

void engine::finalizeInputs(bool all) {
  if (applyingInputs) return;
  applyingInputs = true;
  flagScope done{applyingInputs};
  const auto ready = [&](int32_t b) { return all || b == 0 || building < b; };
  // An input function may register further entries: entries are taken by index
  // and copied before they run.
  const auto apply = [&](size_t i) {
    node* n = inputs[i].n;
    if (!n->valueInput) return;
    if (state* st = n->st; st && st->pendingSubmit) {
      st->pendingSubmit = false;
      if (!inputDisabled(n)) markSubmitted(st);
    }
    n->valueInput(n);
  };
  const auto run = [&](size_t i) {
    inputAction& a = afterInputs[i];
    if (inputDisabled(a.node)) return;
    std::function<void()> fn = std::move(a.fn);  // each runs once
    if (fn) fn();
  };
  const auto drain = [&](std::vector<int>& waiting, auto&& list, auto&& act) {
    size_t kept = 0;
    for (size_t k = 0; k < waiting.size(); k++) {
      const int i = waiting[k];
      if (ready(list[static_cast<size_t>(i)].building))
        act(static_cast<size_t>(i));
      else
        waiting[kept++] = i;
    }
    waiting.resize(kept);
  };
  const auto advance = [&](size_t& at, std::vector<int>& waiting, auto&& list, auto&& act) {
    while (at < list.size()) {
      const size_t i = at++;
      if (ready(list[i].building))
        act(i);
      else
        waiting.push_back(static_cast<int>(i));
    }
  };
  drain(waitingInputs, inputs, apply);
  advance(inputAt, waitingInputs, inputs, apply);
  drain(waitingActions, afterInputs, run);
  advance(afterInputAt, waitingActions, afterInputs, run);
  if (!notices.empty()) consumed = true;
}

// ---- the input functions ----

void toggleInput(node* n) {
  if (!n->st || !clickedNow(n)) return;
  if (bool* v = valueBinding<bool*>(n->st)) *v = !*v;
  markChanged(n->st);
}

void stringInput(node* n) {
  if (!n->st || !n->st->editor) return;
  textEditor& ed = *n->st->editor;
  // Queued edits apply under the options the field had when the user made them.
  std::swap(ed.readOnly, ed.shown.readOnly);
  std::swap(ed.password, ed.shown.password);
  std::swap(ed.onPaste, ed.shown.onPaste);
  std::swap(ed.onTextKey, ed.shown.onTextKey);
  applyString(n);
  std::swap(ed.readOnly, ed.shown.readOnly);
  std::swap(ed.password, ed.shown.password);
  std::swap(ed.onPaste, ed.shown.onPaste);
  std::swap(ed.onTextKey, ed.shown.onTextKey);
}

void applyString(node* n) {
  state* st = n->st;
  if (!st || !st->editor) return;
  textEditor& ed = *st->editor;
  const bool disabled = inputDisabled(n);
  if (ed.nativeDirty) {
    ed.nativeDirty = false;
    const bool untouched = ed.value && *ed.value == ed.nativeValue;
    ed.nativeValue.clear();
    if (!ed.value) {
      // Nothing is bound: the edit stays in the editor.
    } else if (!untouched || disabled || ed.readOnly) {
      reload(ed);  // the application's value wins over the native edit
    } else {
      storeText(ed, st);
    }
  }
  if (disabled) {
    ed.queue.clear();
    ed.compose.clear();
    return;
  }
  const bool focused = hasFocus(n);
  if (focused || !ed.queue.empty()) {
    const uint64_t version = ed.buf.version;
    ed.process(st);
    if (ed.buf.version != version) storeText(ed, st);
  }
  if (!focused) ed.compose.clear();
}

void listRowValueInput(node* n) {
  if (!n->st) return;
  const listRowInput row = valueBinding<listRowInput>(n->st);
  if (!row.f || inputDisabled(n)) return;
  node* owner = listOwner(row.f);
  if (!owner || inputDisabled(owner)) return;
  if (clickedNow(n)) {
    listClick(row.f, row.i, n->st->clickMods);
    listFocus(row.f);
  }
  if (n->st->doubleClicks > 0) markSubmitted(owner->st);
}

void listInput(node* n) {
  if (inputDisabled(n) || !n->rowsOf) return;
  if (listHasCursor(n->rowsOf)) listNavigate(n->rowsOf);
  listReorder(n->rowsOf);
}

// ---- queries ----

bool node::Changed() {
  engine* e = liveEngine(this);
  if (!e) return false;
  e->finalizeInputs(false);
  if (!st || !st->changed) return false;
  e->consumed = true;
  return true;
}

bool node::Submitted() {
  engine* e = liveEngine(this);
  if (!e) return false;
  e->finalizeInputs(false);
  return st && st->submitted;
}

node* node::SetChanged() {
  if (liveEngine(this) && st) markChanged(st);
  return this;
}

bool Element::Changed() const {
  ui::node* n = node();
  return n && n->Changed();
}

bool Element::Submitted() const {
  ui::node* n = node();
  return n && n->Submitted();
}

Element Element::SetChanged() const {
  ui::node* n = node();
  if (!n) return {};
  n->SetChanged();
  return *this;
}

}  // namespace ruvi::ui
