// The window's input entry: the dispatch of surface events, the hit test over the
// committed hit records, the hover chain, and the pointer's press capture with
// click counting. Input only records state and asks for frames; the next build
// pass reads it through the element queries.
#include <algorithm>
#include <cmath>

#include "ruvi/ui/text/editor.hpp"
#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/text/textselection.hpp"

namespace ruvi::ui {

namespace {

// Flags that make an element the target of a press: selectable text, drag or
// pointer tracking, window drag area, text input, focusable, clickable.
constexpr uint32_t targetFlags =
    flagSelectable | flagDraggable | flagPointerPosition | flagDragWindow | flagTakesText | flagFocusable | flagClickable;
// Flags that let a press focus the element.
constexpr uint32_t focusFlags = flagSelectable | flagTakesText | flagFocusable;
// Flags whose element wants a frame on every move of its press.
constexpr uint32_t followFlags = flagSelectable | flagDraggable | flagPointerPosition | flagTakesText;
// The press flags a window drag area must lack to move the window.
constexpr uint32_t pressFlags = followFlags | flagFocusable | flagClickable;

// Enough for any real tree; stops a walk over a broken parent chain.
constexpr int maxChain = 10000;

// The state's box, as the hit and click checks pass it to contains together with the state itself.
Rect box(const state* s) { return {s->x, s->y, s->w, s->h}; }

}  // namespace

// Returns true when a key, file drag or data drag was taken; pointer, focus and text events report
// false even if an element reacted to them. A closed window ignores everything.
bool engine::event(const platform::SurfaceEvent& ev) {
  using K = platform::SurfaceEventKind;
  if (closed) return false;
  const uint8_t kind = static_cast<uint8_t>(ev.Kind);
  if (kind != 0) redraw = false;
  // Moves the last pressed id to prev and leaves id at 0. A press that never reaches countPress,
  // such as one on a scrollbar or in a web view, thus breaks a click series: press A, press the
  // web view, press A again, and the last one compares A with 0 and counts as 1.
  if (ev.Kind == K::ButtonPress || ev.Kind == K::WebViewPressed) {
    lastPress.prev = lastPress.id;
    lastPress.id = 0;
  }
  // Stored without a frame request, unlike modsChanged.
  if (ev.Kind == K::PointerMove || ev.Kind == K::ButtonPress || ev.Kind == K::ButtonRelease || ev.Kind == K::Scroll)
    mods = ev.Mods;
  const float x = static_cast<float>(ev.X), y = static_cast<float>(ev.Y);
  bool handled = false;
  switch (ev.Kind) {
    case K::Frame:
      surfaceFrame();
      return false;
    case K::Resize:
      requestFrame();
      break;
    case K::PointerMove:
      pointerMove(x, y);
      break;
    case K::ButtonPress:
      // The move comes first so that the pointer position, the hover chain and a running drag are
      // up to date even if the platform sent no move to this point. Release and scroll do the
      // same.
      pointerMove(x, y);
      pointerDown(x, y, ev.Button, ev.Mods, ev.Clicks);
      break;
    case K::ButtonRelease:
      pointerMove(x, y);
      pointerUp(ev.Button, ev.Clicks);
      break;
    case K::PointerLeave:
      // With pointerIn false, the next move adds no drag distance for the way covered outside. A
      // held press keeps its hover chain; without one the chain is emptied.
      pointerIn = false;
      if (pressed) {
        requestFrame();
      } else {
        chain.clear();
        setHover(chain);
      }
      break;
    case K::Scroll:
      pointerMove(x, y);
      scroll(static_cast<float>(ev.DX), static_cast<float>(ev.DY), ev.Mods, ev.Precise);
      break;
    case K::KeyPress:
      modsChanged(ev.Mods);
      handled = keyDownPhysical(ev.Mods, ev.Key, ev.PhysicalKey, ev.Repeat);
      break;
    case K::KeyRelease:
      keyUp(ev);
      break;
    case K::ModifiersChanged:
      modsChanged(ev.Mods);
      break;
    case K::InsertText:
    case K::SetMarkedText:
    case K::EditCommand:
      editEvent(ev);
      break;
    case K::FocusGained:
      windowFocused = true;
      blinkStart = now();
      // A frame is needed just when the view has read focus; otherwise nothing it drew depends on
      // it.
      if (focusRead) requestFrame();
      break;
    case K::FocusLost:
      windowBlur();
      break;
    case K::FileDragOver:
      handled = fileDrag(x, y);
      break;
    case K::FileDragLeft:
      fileDrag(-1, -1);
      break;
    case K::FilesDropped:
      handled = fileDrop(ev.Files, x, y);
      break;
    case K::AccessRequested:
      accessibilityOn();
      break;
    case K::AccessAction:
      accessAction(ev);
      break;
    case K::VisibilityChanged:
      if (held) {
        held = false;
        requestFrame();
      }
      break;
    case K::DataDragOver:
      handled = dataDragOver(ev.Drag, x, y);
      break;
    case K::DataDragLeft:
      clearDataOver();
      break;
    case K::DataDropped:
      handled = dataDrop(ev.Drag, x, y);
      break;
    case K::WebViewPressed:
      webViewPress(ev);
      break;
    default:
      // The renderer reset and Tab out of a web view belong to the window host;
      // unknown kinds do nothing.
      return false;
  }
  // A handler called above may have closed the window, so closed is tested a second time.
  if (!closed) updateTextInput();
  return handled;
}

// ---- hit test and hover ----

void engine::appendHitChain(std::vector<uint64_t>& out, float x, float y) {
  const Point p{x, y};
  // Walks from the last record to the first, so where boxes overlap the later record wins.
  for (size_t i = hits.size(); i-- > 0;) {
    const hit& h = hits[i];
    // Most elements have no transform: their box alone rules most records out.
    if (!h.st->world.Set && !h.r.Contains(x, y)) continue;
    if (!contains(h.st, h.r, p)) continue;
    const state* s = h.st;
    out.push_back(s->id);
    // Adds the ancestors of the hit element, innermost first, ending at a parent id of 0 or one
    // without state. For a control in a container the chain starts {control, container}. Siblings
    // lying under the hit are left out, since the walk ends with this one hit.
    for (int k = 0; k < maxChain && s->parent != 0; k++) {
      auto it = states.find(s->parent);
      if (it == states.end()) break;
      s = it->second.get();
      out.push_back(s->id);
    }
    return;
  }
}

// Takes the new chain by swapping buffers, so next comes back empty. If the chains are equal it
// returns false and leaves next filled, which is why callers clear chain before building it.
bool engine::setHover(std::vector<uint64_t>& next) {
  if (next == hover) return false;
  bool wanted = false;
  const auto reads = [&](const std::vector<uint64_t>& ids) {
    for (uint64_t id : ids) {
      auto it = states.find(id);
      if (it != states.end() && (it->second->flags & (flagHover | flagPointerPosition))) return true;
    }
    return false;
  };
  // The old chain is asked as well, because an element that loses the hover has to be redrawn too.
  // This must happen before the swap.
  wanted = reads(next) || reads(hover);
  hover.swap(next);
  next.clear();
  if (wanted) requestFrame();
  updateCursor();
  return true;
}

// ---- the pointer ----

void engine::pointerMove(float x, float y) {
  // A scrollbar drag takes the whole move: no hover change, no element drag and no handler sees
  // it. The stored position is updated after scrollbarDrag, which can still compare against the
  // old one.
  if (scrollDrag.st) {
    scrollbarDrag(x, y);
    pointerX = x, pointerY = y;
    requestFrame();
    return;
  }
  // Adds the step since the last position, so this has to run before pointerX and pointerY are
  // overwritten. From (100, 50) to (103, 48) the window step is (3, -2); vector turns it into the
  // element's own coordinates for dragX and dragY, and the drag tracker gets both forms.
  if (pressed && pointerIn) {
    const float wdx = x - pointerX, wdy = y - pointerY;
    const Point d = pressed->vector(pointerX, pointerY, wdx, wdy);
    pressed->dragX += d.X;
    pressed->dragY += d.Y;
    pressed->drag.move(now(), d.X, d.Y, wdx, wdy);
    // Elements that follow the pointer get a frame per move; for others pressMove asks for one
    // just when a hover answer could change.
    if (pressed->flags & followFlags)
      requestFrame();
    else
      pressMove(pointerX, pointerY, x, y);
    dragMove(x, y);
  }
  // NaN never equals itself, so a NaN coordinate counts as a move.
  const bool moved = !(x == pointerX) || !(y == pointerY);
  pointerX = x, pointerY = y;
  pointerIn = true;
  if (selection.dragging && pressed) moveTextSelection(x, y);
  // The chain is frozen during a press; pointerUp rebuilds it. node::Hovered relies on this.
  if (!pressed) {
    chain.clear();
    appendHitChain(chain, x, y);
    setHover(chain);
  }
  // Presses, releases and scrolls pass through here too, so without this return they would send
  // handlers a move that did not happen.
  if (!moved) return;
  if (pressed) {
    // The press owner receives the moves even when the pointer has left its box.
    if (pressed->input) {
      InputEvent ev;
      ev.Kind = InputPointerMove;
      ev.Button = pressButton;
      ev.Mods = mods;
      deliver(pressed, ev);
    }
  } else if (state* hs = handler(hover)) {
    InputEvent ev;
    ev.Kind = InputPointerMove;
    // -1 tells the handler that no button is held; 0 would mean the primary one.
    ev.Button = -1;
    ev.Mods = mods;
    deliver(hs, ev);
  }
  for (uint64_t id : hover) {
    auto it = states.find(id);
    if (it != states.end() && (it->second->flags & flagPointerPosition)) {
      requestFrame();
      break;
    }
  }
}

// Compares the old and new point against each hover-reading box in the frozen chain and asks for a
// frame when an edge was crossed. One crossing is enough, so it stops there.
void engine::pressMove(float ox, float oy, float x, float y) {
  for (uint64_t id : hover) {
    auto it = states.find(id);
    if (it == states.end()) continue;
    state* s = it->second.get();
    if (s == pressed || !(s->flags & flagHover)) continue;
    if (contains(s, box(s), {ox, oy}) != contains(s, box(s), {x, y})) {
      requestFrame();
      return;
    }
  }
}

// Turns the platform's click count, which knows nothing of elements, into a count for the pressed
// element. base is the part of the series that belongs elsewhere: press A with 1, then B with 2,
// and base becomes 1, so B counts 1; a third press on B gives 3 - 1 = 2. A platform count that
// falls back to base or below starts a new series at 1.
int engine::countPress(const std::vector<uint64_t>& ids, const state* target, const state* hs, int clicks) {
  const int n = std::max(clicks, 1);
  uint64_t id = 0;
  for (uint64_t c : ids)
    if ((target && c == target->id) || (hs && c == hs->id)) {
      id = c;
      break;
    }
  if (lastPress.prev != id || lastPress.base >= n) lastPress.base = n - 1;
  lastPress.id = id;
  return n - lastPress.base;
}

// Order matters: scrollbar, focus, input handler, secondary menu, menu button, window drag, then
// the ordinary capture. Each early return keeps the press from the later steps, so a scrollbar
// press, for example, never moves focus.
void engine::pointerDown(float x, float y, int button, platform::Modifiers m, int clicks) {
  chain.clear();
  appendHitChain(chain, x, y);
  setHover(chain);
  // Whether it changed or not, the new chain is now the hover chain.
  const std::vector<uint64_t>& ids = hover;
  pressDragger = 0;
  // Recorded before the early returns, so downs also holds presses that a scrollbar or menu takes;
  // 0 stands for a press on no element.
  downs.push_back(ids.empty() ? 0 : ids.front());
  if (button == 0 && scrollbarPress(ids, x, y)) return;

  state* target = nullptr;
  state* focusTarget = nullptr;
  bool keep = false;
  // Finds the innermost match for each role, so target and focusTarget may differ. A disabled
  // element can be the target and hold the press, but cannot take focus. One flagKeepFocus
  // anywhere in the chain leaves focus where it is.
  for (uint64_t id : ids) {
    auto it = states.find(id);
    if (it == states.end()) continue;
    state* s = it->second.get();
    if (!target && (s->flags & targetFlags)) target = s;
    if (!focusTarget && (s->flags & focusFlags) && !(s->flags & flagDisabled)) focusTarget = s;
    if (s->flags & flagKeepFocus) keep = true;
  }
  if (button == 0 && !keep) {
    // A press on nothing focusable gives id 0 and so clears the focus.
    const uint64_t id = focusTarget ? focusTarget->id : 0;
    if (id != focused) {
      focused = id;
      focusVisible = false;
      blinkStart = now();
    }
  }

  state* hs = handler(ids);
  const int count = countPress(ids, target, hs, clicks);
  // Makes s the owner of the press until release or blur. The press point is kept in the element's
  // own coordinates, while the drag tracker starts from window coordinates.
  const auto capture = [&](state* s) {
    pressed = s;
    pressButton = button;
    pressClicks = count;
    s->pressed = true;
    s->pressPending = true;
    const Point l = s->local(x, y);
    s->pressX = l.X, s->pressY = l.Y;
    s->drag.reset(now(), x, y);
  };
  if (hs) {
    InputEvent ev;
    ev.Kind = InputPointerDown;
    ev.Button = button;
    ev.Mods = m;
    ev.Clicks = count;
    // A handler that accepts the press owns it and the built-in behaviour is skipped; if it
    // declines, the press goes on as usual. Focus has moved by then in either case.
    if (deliver(hs, ev)) {
      capture(hs);
      return;
    }
  }
  if (button == 1 && menuPress(hover, x, y)) return;
  // Asked for even without a target, since the focus may have just changed.
  requestFrame();
  if (!target) return;
  if (button == 0 && (target->flags & flagMenuButton) && !(target->flags & flagDisabled)) {
    openMenuButton(target);
    return;
  }
  // An area that also reacts to presses in another way is left to the capture below. Moving the
  // window captures nothing, so no release is awaited.
  if (button == 0 && (target->flags & flagDragWindow) && !(target->flags & pressFlags)) {
    if (count == 2)
      host->titleBarDoubleClicked();
    else
      host->startDrag();
    return;
  }
  pressDragger = pickDragger(hover, target);
  capture(target);
  target->pressMods = m;
  if (button == 0 && pressTextSelection(target, m, count)) return;
  if (target->editor) editorPress(target, count);
  // Double clicks are counted on the press, plain clicks on the release. A press that started a
  // text selection has returned above and is not counted.
  if (count == 2 && button == 0) target->doubleClicks++;
}

void engine::pointerUp(int button, int clicks) {
  // Uses the count worked out at the press, so that handlers see the same number on down and up.
  if (pressButton == button) clicks = pressClicks;
  if (scrollDrag.st) {
    scrollDrag.st = nullptr;
    requestFrame();
    return;
  }
  const auto rehover = [&] {
    chain.clear();
    appendHitChain(chain, pointerX, pointerY);
    setHover(chain);
  };
  // A drag that ends here finishes the press without a click and without an up event for the
  // handler.
  if (pressed && pressButton == button && dragEnd()) {
    pressed->pressed = false;
    pressed = nullptr;
    rehover();
    return;
  }
  if (pressed && pressed->input) {
    InputEvent ev;
    ev.Kind = InputPointerUp;
    ev.Button = button;
    ev.Mods = mods;
    ev.Clicks = std::max(clicks, 1);
    deliver(pressed, ev);
  }
  if (button == 1 && menuRelease()) return;
  // Checked again because the handler may have ended the press. Releasing another button leaves
  // the held one alone.
  if (!pressed || pressButton != button) return;
  state* p = pressed;
  if (selection.dragging) {
    moveTextSelection(pointerX, pointerY);
    selection.dragging = false;
  }
  pressed = nullptr;
  p->pressed = false;
  p->released = p->drag.n > 1;
  const auto v = p->drag.velocities(now());
  p->releaseVX = v[0], p->releaseVY = v[1], p->releaseWX = v[2], p->releaseWY = v[3];
  if (p->editor) editorRelease(p);
  // A click needs the release inside the box, an enabled element and, for button 0, no drag away.
  // clickMods takes the modifiers of the press, so letting go of a key before the button does not
  // alter the click.
  if (contains(p, box(p), {pointerX, pointerY}) && !(p->flags & flagDisabled)) {
    if (button == 0 && !draggedAway(p)) {
      p->clicks++;
      p->clickMods = p->pressMods;
    } else if (button == 1) {
      p->rightClicks++;
    }
  }
  // Runs after pressed is cleared and brings the frozen chain up to the element now under the
  // pointer.
  rehover();
  requestFrame();
}

// Ends a held press without counting a click, but still sends the handler its up event so that it
// is not left waiting. Modifiers are zeroed first, so that event carries none.
void engine::windowBlur() {
  windowFocused = false;
  selection.dragging = false;
  modsChanged(0);
  // Releases of keys still held may never arrive once the window has lost focus.
  byPosition.clear();
  if (pressed) {
    if (pressed->input) {
      InputEvent ev;
      ev.Kind = InputPointerUp;
      ev.Button = pressButton;
      ev.Clicks = pressClicks;
      ev.Mods = mods;
      deliver(pressed, ev);
    }
    // The handler may have ended the press already.
    if (pressed) pressed->pressed = false;
    pressed = nullptr;
    requestFrame();
  }
  if (focusRead) requestFrame();
}

void engine::keyUp(const platform::SurfaceEvent& e) {
  modsChanged(e.Mods);
  platform::Key k = e.Key;
  auto it = std::find(byPosition.begin(), byPosition.end(), e.PhysicalKey);
  if (it != byPosition.end()) {
    // When the release names no key but its press was remembered by position, the handler gets the
    // physical key instead.
    if (k == platform::KeyNone) k = e.PhysicalKey;
    byPosition.erase(it);
  }
  if (state* st = focusHandler()) {
    InputEvent ev;
    ev.Kind = InputKeyUp;
    ev.Key = k;
    ev.PhysicalKey = e.PhysicalKey;
    ev.Mods = e.Mods;
    deliver(st, ev);
  }
}

void engine::modsChanged(platform::Modifiers m) {
  // Key events pass through here as well; without this test each one would cost a frame.
  if (mods == m) return;
  mods = m;
  requestFrame();
}

}  // namespace ruvi::ui
