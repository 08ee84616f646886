// The accessibility export: the element tree of the last committed pass as the
// platform's flat snapshot (parents before children, referred to by index), and
// the actions assistive technology asks for, which change state the next pass reads.
// Once assistive technology asks (accessibilityOn) the export stays on: every full
// frame hands the host the snapshot, which while a modal is open holds only the
// modal's overlay layer and the layers above it.
#include <algorithm>

#include "ruvi/ui/paint/paint.hpp"
#include "ruvi/ui/text/editor.hpp"
#include "ruvi/ui/core/value_inputs.hpp"

namespace ruvi::ui {

namespace {

using platform::AccessRole;

// Web-view nodes take their element's id mixed with this constant, so that the two
// never share an id.
constexpr uint64_t webViewNodeMix = 0x9e3779b97f4a7c15ull;

// States the platform header keeps unnamed.
constexpr platform::AccessStates accessMultiSelectable = 0x800;
// Says that the node can open and close, whatever its present state; AccessExpanded says that it
// is open now.
constexpr platform::AccessStates accessExpandable = 0x20000;

// Whether a role's node holds its children (a leaf role's children are not exported).
bool containerRole(AccessRole r) {
  // Roles are matched by number, so renumbering AccessRole would change which subtrees are
  // exported without any compile error.
  switch (static_cast<int>(r)) {
    case 0: case 11: case 12: case 13: case 14: case 17: case 20: case 21: case 22: case 23:
    case 25: case 27: case 29: case 30: case 37: case 38: case 39:
      return true;
    default:
      return false;
  }
}

// Whether an unlabelled node takes its subtree's text as its label.
bool takesInnerText(AccessRole r) {
  // A leaf's children get no nodes of their own, so their text would be lost without this; the
  // three numbers are containers that take the text as well.
  const int v = static_cast<int>(r);
  return !containerRole(r) || v == 20 || v == 22 || v == 27;
}

// The walk starts at n itself, so one disabled ancestor disables everything below it.
bool disabledWithin(const node* n) {
  for (; n; n = n->parent)
    if (n->flags & flagDisabled) return true;
  return false;
}

// The row element of list whose row index is row, searched in its subtree.
const node* listRowAt(const node* list, int64_t row) {
  for (const node* c = list->first; c; c = c->next) {
    if (c->listRow && c->rowIndex == row) return c;
    // A nested list is not entered, because its rows count from their own start and could match
    // the wrong index.
    if (!c->list)
      if (const node* r = listRowAt(c, row)) return r;
  }
  return nullptr;
}

bool exported(const platform::AccessTree& t, uint64_t id) {
  return std::any_of(t.Nodes.begin(), t.Nodes.end(), [&](const platform::AccessNode& a) { return a.ID == id; });
}

}  // namespace

// The second value says whether the element gets a node of its own. Without one its children
// attach to the nearest exported ancestor. The tests run from the explicit role to the weakest
// hint, so a clickable, focusable text element still counts as static text.
std::pair<AccessRole, bool> accessRole(const node* n) {
  if (n->role == RoleNone) return {AccessRole::Group, false};
  // Explicit element roles are numbered two above the platform's: a role of 7 becomes AccessRole
  // 5.
  if (n->role != RoleAuto) return {static_cast<AccessRole>(n->role - 2), true};
  if (n->flags & flagTakesText) return {AccessRole::TextField, true};
  if (n->kind == kindText) return {AccessRole::StaticText, !n->text.empty()};
  if (n->kind == kindImage || n->kind == kindIcon) return {AccessRole::Image, !n->label.empty()};
  if ((n->flags & flagClickable) && (n->flags & flagFocusable)) return {AccessRole::Button, true};
  if (n->flags & (flagScrollX | flagScrollY)) return {AccessRole::ScrollArea, true};
  if (!n->label.empty() || (n->flags & flagFocusable)) return {AccessRole::Group, true};
  return {AccessRole::Group, false};
}

platform::AccessNode accessNode(const node* n, int parent, AccessRole role) {
  platform::AccessNode a;
  a.ID = n->id;
  a.Parent = parent;
  a.Role = role;
  a.Label = n->label;
  a.Bounds = accessBounds(n);
  return a;
}

// Walks the tree first, which also finds the focused element, and settles the focus afterwards,
// because it may only name a node that made it into the snapshot.
platform::AccessTree engine::accessTree() {
  platform::AccessTree t;
  const node* focus = nullptr;
  if (node* root = c.root) {
    if (modal && modalLayer && c.overlay) {
      bool from = false;
      for (const node* layer = c.overlay->first; layer; layer = layer->next) {
        // Once the modal's layer is met, from stays true, so that layer and every later sibling
        // are exported and the earlier ones are left out.
        from = from || layer->id == modalLayer;
        if (from) accessElement(t, layer, -1, false, focus);
      }
    } else {
      accessElement(t, root, -1, false, focus);
    }
  }
  if (windowFocus() && focused != 0) {
    // The focus is narrowed from the element to its list's cursor row, and an active descendant
    // overrides both. If the narrowed target was not exported, the element itself is used; if that
    // is missing too, t.Focus is left unset.
    uint64_t want = focused;
    if (focus) {
      if (focus->list) {
        const int64_t row = listCursor(focus->list);
        if (row >= 0)
          if (const node* r = listRowAt(focus, row)) want = r->id;
      }
      if (focus->activeDescendant) want = focus->activeDescendant->id;
    }
    if (exported(t, want))
      t.Focus = want;
    else if (want != focused && exported(t, focused))
      t.Focus = focused;
  }
  t.Announcements = announcements;
  return t;
}

// Adds n's node, if it has one, and then its subtree. parent is an index into t.Nodes, so a node
// must be pushed before its children are visited.
void engine::accessElement(platform::AccessTree& t, const node* n, int parent, bool inScroll, const node*& focus) {
  if (n->flags & (flagInvisible | flagGhost)) return;
  // Noted before the role is decided, so a focused element without a node of its own can still
  // lead to its row or active descendant.
  if (n->id == focused) focus = n;
  const auto [role, has] = accessRole(n);
  if (has) {
    platform::AccessNode a = accessNode(n, parent, role);
    a.Actions = inScroll ? platform::ActScrollIntoView : 0;
    accessDetails(n, a);
    t.Nodes.push_back(std::move(a));
    parent = static_cast<int>(t.Nodes.size()) - 1;
    if (n->kind == kindText) {
      accessInline(t.Nodes, n, parent);
      return;
    }
    // Only elements with a node can stop here; one without a node is always descended into, so
    // that its children are not lost.
    if (!containerRole(role)) return;
  }
  if (n->webView && host)
    if (auto pv = host->platformWebView(n->webView)) {
      platform::AccessNode a;
      // The element may already have a node under its plain id, so the web view needs a distinct
      // one.
      a.ID = n->id ^ webViewNodeMix;
      a.Parent = parent;
      const Rect b = n->contentBox();
      a.Bounds = {b.X, b.Y, b.W, b.H};
      a.WebView = std::move(pv);
      t.Nodes.push_back(std::move(a));
    }
  // Passed only to the children: a scrolling element does not offer to scroll itself into view
  // unless it sits inside another one.
  const bool scrolls = inScroll || (n->flags & (flagScrollX | flagScrollY));
  // Two passes put children in normal flow before those taken out of it, whatever their order in
  // the tree.
  for (const node* ch = n->first; ch; ch = ch->next)
    if (!(ch->flags & flagOutOfFlow)) accessElement(t, ch, parent, scrolls, focus);
  for (const node* ch = n->first; ch; ch = ch->next)
    if (ch->flags & flagOutOfFlow) accessElement(t, ch, parent, scrolls, focus);
}

// Fills in the rest of a node whose role and label are already set. The order matters: later steps
// test or overwrite what earlier ones wrote.
void engine::accessDetails(const node* n, platform::AccessNode& a) {
  const bool disabled = disabledWithin(n);
  if (disabled) a.States |= platform::AccessDisabled;
  if (n->segment) a.States |= platform::AccessSegment;
  if (n->vertical) a.States |= platform::AccessVertical;
  if (n->search) a.States |= platform::AccessSearch;
  if (n->invalid) a.States |= platform::AccessInvalid;
  if (n->sort == 1) a.States |= platform::AccessSortAscending;
  if (n->sort == 2) a.States |= platform::AccessSortDescending;
  a.Description = n->description;
  if (const node* from = n->nameFrom) {
    const std::string& name = !from->label.empty() || from->kind != kindText ? from->label : from->text;
    // The other element's name fills an empty label or, with nameJoin, goes before it: name
    // "Report" and label "Delete" give "Report Delete".
    if (a.Label.empty())
      a.Label = name;
    else if (n->nameJoin && !name.empty())
      a.Label = name + " " + a.Label;
  }
  if (n->setSize > 0) {
    a.PosInSet = static_cast<int>(n->setPos);
    a.SetSize = static_cast<int>(n->setSize);
  }
  if (n->choosesItems) a.States |= platform::AccessSelectable;
  if (n->chooseMany) a.States |= accessMultiSelectable;
  // Runs after nameFrom, so the subtree's text is used only when neither label nor naming element
  // gave anything.
  if (a.Label.empty() && takesInnerText(a.Role)) a.Label = n->innerText();
  if (n->checked == 2) a.States |= platform::AccessChecked;
  if (n->checked == 3) a.States |= platform::AccessMixed;
  if (n->expanded) a.States |= platform::AccessExpanded;
  if (n->expandable) a.States |= accessExpandable;
  a.Level = static_cast<int>(n->level);
  a.Value = n->accValue;
  if (n->hasRange) {
    a.Min = n->accRange[0], a.Max = n->accRange[1], a.Now = n->accRange[2];
    a.Step = n->accStep;
  }
  // Overrides a set position given above. Rows count from 0 and positions from 1, so row 4 is
  // reported as 5.
  if (n->listRow && n->parent && n->parent->list) {
    a.PosInSet = static_cast<int>(n->rowIndex + 1);
    a.SetSize = static_cast<int>(listRowCount(n->parent));
  }
  if (n->list) {
    a.SetSize = static_cast<int>(listRowCount(n));
    if (listCursor(n->list) >= 0) a.States |= platform::AccessSelectable;
    if (listMultiple(n->list)) a.States |= accessMultiSelectable;
  }
  if (n->flags & flagListItem) a.States |= platform::AccessSelectable;
  if (n->w > 0 && n->h > 0 && n->st && (n->st->vw <= 0 || n->st->vh <= 0)) a.States |= platform::AccessClipped;
  // A disabled node keeps the states and values above but gets no focus, press or edit actions,
  // and accFill is not run for it.
  if (disabled) return;
  if (n->flags & (flagFocusable | flagTakesText | flagListItem)) {
    a.States |= platform::AccessFocusable;
    a.Actions |= platform::ActFocus;
  }
  if (n->flags & flagClickable) a.Actions |= platform::ActPress;
  if (a.Role == AccessRole::Slider || a.Role == AccessRole::Stepper)
    a.Actions |= platform::ActIncrement | platform::ActDecrement;
  if (n->expandable) a.Actions |= platform::ActExpandCollapse;
  if ((n->flags & flagTakesText) && n->st && n->st->editor) {
    const textEditor& ed = *n->st->editor;
    if (ed.readOnly)
      a.States |= platform::AccessReadOnly;
    else
      a.Actions |= platform::ActSetValue;
    if (ed.multiline) a.States |= platform::AccessMultiLine;
    a.Placeholder = ed.placeholder;
    // A password field reports neither its text nor its selection, only that it is secure.
    if (ed.password) {
      a.States |= platform::AccessSecure;
    } else {
      a.Value = ed.String();
      const auto [from, to] = ed.selection();
      a.SelStart = from, a.SelEnd = to;
    }
  }
  // Comes last, so it works on a node with everything above already filled in.
  if (n->accFill) n->accFill(a);
}

void engine::accessibilityOn() {
  if (!access) {
    access = true;
    // Without a tree there is nothing to export yet, so a frame is requested, unless one is
    // already running.
    if (!c.root && !inFrame) requestFrame();
  }
  accessExport();
}

void engine::accessExport() {
  if (host) host->updateAccessibility(accessTree());
}

// Does nothing for an element that can take neither focus nor text. The caret's blink restarts
// only when the focus really moves, but the element is revealed either way.
void engine::focusOn(state* st) {
  if (!(st->flags & (flagFocusable | flagTakesText))) return;
  if (focused != st->id) {
    focused = st->id;
    blinkStart = now();
  }
  focusVisible = true;
  reveal(st->id);
}

// Looks the element up by its node's id and leaves the request in its state, the key list or the
// edit queue, then asks for the frame that picks it up. An unknown or disabled element is ignored
// without a frame.
void engine::accessAction(const platform::SurfaceEvent& ev) {
  using A = platform::AccessActionKind;
  auto it = states.find(ev.ID);
  if (it == states.end() || !it->second || (it->second->flags & flagDisabled)) return;
  state* st = it->second.get();
  // Recorded as a click without modifiers, so a press follows the same path as the mouse.
  const auto countClick = [st] {
    st->clicks++;
    st->clickMods = 0;
  };
  switch (ev.Action) {
    case A::Press:
      if (st->flags & flagMenuButton)
        openMenuButton(st);
      else if (st->flags & flagClickable)
        countClick();
      else
        focusOn(st);
      break;
    case A::Focus:
      // A list item takes a click here instead of the keyboard focus.
      if (st->flags & flagListItem)
        countClick();
      else
        focusOn(st);
      break;
    case A::Increment:
    case A::Decrement: {
      focusOn(st);
      const bool up = ev.Action == A::Increment;
      // The change is made by a key press instead of writing the value. Up and Down replace Right
      // and Left for right-to-left elements because they do not depend on the reading direction.
      shortcutReg k;
      if (st->role == RoleStepper || st->rtl)
        k.key = up ? platform::KeyUp : platform::KeyDown;
      else
        k.key = up ? platform::KeyRight : platform::KeyLeft;
      keys.push_back(k);
      break;
    }
    case A::SetValue: {
      textEditor* ed = st->editor.get();
      if (!ed || !(st->flags & flagTakesText) || ed->readOnly) return;
      focusOn(st);
      // Two queued edits replace the text: process() applies them in order, so "selectAll" must
      // come before the insertion. With "12" in the field and "40" sent, the result is "40"; the
      // other way round, "40" would be added to the old text and then selected.
      textEdit all;
      all.kind = editCommand;
      all.text = "selectAll";
      ed->queue.push_back(std::move(all));
      textEdit put;
      put.kind = editInsert;
      put.text = ev.Text;
      ed->queue.push_back(std::move(put));
      break;
    }
    case A::ScrollIntoView:
      // Climbs from the element to the root; each list on the way is told the id of its direct
      // child on that path, so nested lists all scroll to the right row. The climb ends at the
      // first parent without a state, and reveal() follows.
      for (state* s = st; s && s->parent;) {
        auto p = states.find(s->parent);
        if (p == states.end() || !p->second) break;
        if (p->second->list) listScrollRow(p->second.get(), s->id);
        s = p->second.get();
      }
      reveal(st->id);
      break;
    case A::Expand:
      // 1 asks to open and -1 to close.
      st->expand = 1;
      break;
    case A::Collapse:
      st->expand = -1;
      break;
    case A::SetSelection:
      if (st->editor && (st->flags & flagTakesText)) {
        // Clamped to the text; the reset selection has no extra ranges, default
        // affinities and the visual mode off; a text area scrolls to the caret.
        st->editor->setTextSelection(ev.From, ev.To);
      } else if (st->input) {
        InputEvent in;
        in.Kind = InputSelection;
        in.Start = ev.From, in.End = ev.To;
        in.Time = now();
        // Called through a copy, so the function stays alive even if the handler replaces
        // st->input.
        auto fn = st->input;
        fn(in);
      }
      break;
    default:
      break;
  }
  requestFrame();
}

}  // namespace ruvi::ui
