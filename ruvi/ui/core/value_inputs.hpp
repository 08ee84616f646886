#pragma once
// Value inputs: how bound controls (toggles, text fields, lists and their rows)
// write user input back into the application's variables during the build pass,
// right after the builder call that made the element returns, and the change and
// submit flags that report it.
//
// A control that creates a bound element registers an input function with
// addValueInput; an action that must see the written-back values first goes
// through addInputAction. Both remember the builder depth at registration, and
// engine::endBuild applies each entry once the builder calls around it returned
// (at once for depth 0): value inputs before actions, the ones left waiting first,
// each once; a call made while entries run returns at once. Changed consumes the
// pass's input when it answers true; Submitted never does.
#include <any>
#include <functional>

#include "ruvi/ui/core/engine.hpp"

namespace ruvi::ui {

// The value binding of one list row: its list frame and row index.
struct listRowInput {
  listFrame* f = nullptr;
  int i = 0;
};

// Registers n's input function; n is finalised with the inputs of this pass (once,
// however often the function is replaced).
void addValueInput(node* n, void (*fn)(node*));
// Queues fn to run after the value inputs of the builder call in progress.
void addInputAction(node* n, std::function<void()> fn);

// Whether n takes no input: detached, without state, its engine closed, it or an
// ancestor disabled in this pass, or its state disabled at the last commit.
bool inputDisabled(const node* n);

// The change and submit flags of a state.
void markChanged(state* st);
void markSubmitted(state* st);
void notice(state* st);

// The state's binding cell of type T, made empty when it holds another type.
template <class T>
T& valueBinding(state* st) {
  if (T* v = std::any_cast<T>(&st->valueBinding)) return *v;
  return st->valueBinding.emplace<T>();
}

// The input functions.
void toggleInput(node* n);
void stringInput(node* n);
void applyString(node* n);
void listInput(node* n);
void listRowValueInput(node* n);

// Of the list code: the list element a frame belongs to, whether its state has a
// cursor (a selected index or a multiple selection), a click on a row, keyboard
// navigation, drag reordering, and moving the keyboard focus to the list.
node* listOwner(listFrame* f);
bool listHasCursor(listFrame* f);
void listClick(listFrame* f, int row, platform::Modifiers mods);
void listNavigate(listFrame* f);
void listReorder(listFrame* f);
void listFocus(listFrame* f);
// Of the list code, for the accessibility export: the row index of the cursor (the
// selected index, or the lead row of a multiple selection), -1 when there is none;
// whether the list has a multiple selection; scrolling the row element row of the
// list whose state is list into view at the nearest placement (nothing when row is
// not one of its rows).
int64_t listCursor(listFrame* f);
bool listMultiple(listFrame* f);
void listScrollRow(state* list, uint64_t row);

}  // namespace ruvi::ui
