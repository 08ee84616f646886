// The accessibility export: the update that keeps one RuviAccessibilityElement per node
// in step with the content's snapshots, the element class that answers AppKit and
// sends actions back, and the surface view's accessibility methods. Main thread only.
#include "ruvi/internal/darwin/access.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <span>
#include <unordered_set>

#include "base/utf8.hpp"
#include "ruvi/internal/darwin/app.hpp"
#include "ruvi/internal/darwin/surface.hpp"
#include "ruvi/internal/darwin/window.hpp"

namespace ruvi::darwin {
namespace {

using ID = objc::ID;
using SELh = objc::SEL;
using objc::BOOL;
using platform::AccessNode;
using platform::AccessRole;

// The Objective-C runtime finds the class by this name: `registerAccessClass` has to create it
// before `UpdateAccessibility` allocates the first element, and the overrides pass it to
// `sendSuper` to reach the superclass's implementation.
constexpr char kClass[] = "RuviAccessibilityElement";

// What `loadAccess` binds, once per process.
struct accessAPI {
  // All five stay null until `loadAccess` has run, so each function that calls through the table
  // calls `loadAccess` first.
  void (*post)(ID, ID) = nullptr;
  void (*postInfo)(ID, ID, ID) = nullptr;
  ID (*describe)(ID) = nullptr;
  NSPoint (*pointWithPoint)(ID, SELh, NSPoint) = nullptr;
  NSRect (*rectWithRectID)(ID, SELh, NSRect, ID) = nullptr;
};
accessAPI g_api;
std::once_flag g_loaded;

// The selectors of the setters, looked up once (an update sends thousands).
struct setters {
  // The order is a contract with `S()`, which fills these by position. All fields share one type,
  // so a swapped pair would still compile and send values to the wrong setter.
  SELh role, subrole, title, label, enabled, expanded, orientation, minValue, maxValue, value, disclosureLevel,
      disclosed, index, selected, placeholder, sortDirection, help, characters, textRange, parent, children,
      rowCount, rows, visibleRows, selectedRows;
};
const setters& S() {
  static const setters s{
      sel("setAccessibilityRole:"),        sel("setAccessibilitySubrole:"),
      sel("setAccessibilityTitle:"),       sel("setAccessibilityLabel:"),
      sel("setAccessibilityEnabled:"),     sel("setAccessibilityExpanded:"),
      sel("setAccessibilityOrientation:"), sel("setAccessibilityMinValue:"),
      sel("setAccessibilityMaxValue:"),    sel("setAccessibilityValue:"),
      sel("setAccessibilityDisclosureLevel:"), sel("setAccessibilityDisclosed:"),
      sel("setAccessibilityIndex:"),       sel("setAccessibilitySelected:"),
      sel("setAccessibilityPlaceholderValue:"), sel("setAccessibilitySortDirection:"),
      sel("setAccessibilityHelp:"),        sel("setAccessibilityNumberOfCharacters:"),
      sel("setAccessibilitySelectedTextRange:"), sel("setAccessibilityParent:"),
      sel("setAccessibilityChildren:"),    sel("setAccessibilityRowCount:"),
      sel("setAccessibilityRows:"),        sel("setAccessibilityVisibleRows:"),
      sel("setAccessibilitySelectedRows:")};
  return s;
}

// An empty subrole means none: `apply` then sends nil, which also clears a subrole left from an
// earlier role.
struct roleRow {
  std::string_view role, subrole;
};
// By platform::AccessRole value.
constexpr roleRow kRoles[] = {
    {"AXGroup", ""},                          // 0 group
    {"AXStaticText", ""},                     // 1 static text
    {"AXButton", ""},                         // 2 button
    {"AXLink", ""},                           // 3 link
    {"AXCheckBox", ""},                       // 4 checkbox
    {"AXRadioButton", ""},                    // 5 radio button
    {"AXCheckBox", "AXSwitch"},               // 6 switch
    {"AXSlider", ""},                         // 7 slider
    {"AXProgressIndicator", ""},              // 8 progress indicator
    {"AXTextField", ""},                      // 9 text field
    {"AXImage", ""},                          // 10 image
    {"AXTable", ""},                          // 11 list
    {"AXScrollArea", ""},                     // 12 scroll area
    {"AXGroup", "AXDialog"},                  // 13 dialog
    {"AXPopover", ""},                        // 14 popover
    {"AXHelpTag", ""},                        // 15 tooltip
    {"AXPopUpButton", ""},                    // 16 pop-up button
    {"AXTabGroup", ""},                       // 17 tab list
    {"AXRadioButton", "AXTabButton"},         // 18 tab
    {"AXSplitter", ""},                       // 19 splitter
    {"AXGroup", "AXApplicationStatus"},       // 20 status
    {"AXTable", ""},                          // 21 table
    {"AXRow", "AXTableRow"},                  // 22 row
    {"AXCell", ""},                           // 23 cell
    {"AXCell", ""},                           // 24 column header
    {"AXOutline", ""},                        // 25 tree
    {"AXRow", "AXOutlineRow"},                // 26 tree row
    {"AXRow", "AXTableRow"},                  // 27 row
    {"AXMenuButton", ""},                     // 28 menu button
    {"AXToolbar", ""},                        // 29 toolbar
    {"AXRadioGroup", ""},                     // 30 radio group
    {"AXCheckBox", "AXToggle"},               // 31 toggle button
    {"AXComboBox", ""},                       // 32 combo box
    {"AXDisclosureTriangle", ""},             // 33 disclosure triangle
    {"AXLevelIndicator", ""},                 // 34 level indicator
    {"AXIncrementor", ""},                    // 35 stepper
    {"AXColorWell", ""},                      // 36 colour well
    {"AXGroup", "AXApplicationAlertDialog"},  // 37 alert dialog
    {"AXMenu", ""},                           // 38 menu
    {"AXMenuBar", ""},                        // 39 menu bar
    {"AXMenuItem", ""},                       // 40 menu item
    {"AXMenuItem", ""},                       // 41 menu item
    {"AXMenuItem", ""},                       // 42 menu item
    {"AXHeading", ""},                        // 43 heading
};

// This number indexes `kRoles`, and the predicates below test it literally. Inserting or moving a
// table row therefore means revising their numbers and the comparisons in `valueOf` and `apply`
// too.
int roleNo(const AccessNode& n) { return static_cast<int>(n.Role); }
// Roles whose label is exported as the AppKit title; the others get it as the accessibility label.
// `apply` sets one of the two and clears the other.
bool titled(int r) {
  switch (r) {
    case 2: case 3: case 4: case 5: case 6: case 16: case 18: case 28: case 31: case 40: case 41: case 42:
      return true;
    default:
      return false;
  }
}
// Roles whose value is an on/off/mixed number taken from the checked and mixed states instead of
// the node's text.
bool toggle(int r) { return r == 4 || r == 5 || r == 6 || r == 18 || r == 31; }
bool textRole(int r) { return r == 9 || r == 32; }
// Row roles count as rows only as direct children of a `rowContainer` node, where
// `UpdateAccessibility` collects them.
bool rowRole(int r) { return r == 22 || r == 26 || r == 27; }
bool rowContainer(int r) { return r == 11 || r == 21 || r == 25; }
bool menuItem(int r) { return r >= 40 && r <= 42; }
bool bit(platform::AccessStates s, platform::AccessStates b) { return (s & b) != 0; }

// Floats compare as changed when either is NaN.
bool sameFloat(double a, double b) { return a == b; }

ID nsDouble(double v) { return msgSendIDWithFloat(class_("NSNumber"), sel("numberWithDouble:"), v); }
// A string or nil when empty.
ID textOrNil(const std::string& s) { return s.empty() ? ID{} : nsString(s); }

// Code points of UTF-16 units (a lone surrogate counts as one).
std::size_t runesIn(std::u16string_view u) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < u.size(); ++i, ++n) {
    // A high surrogate followed by a low one is stepped over as a pair. For "a", U+1F600, "b" the
    // four units give 3; a high surrogate at the very end fails the bounds test and counts by
    // itself.
    if (u[i] >= 0xD800 && u[i] < 0xDC00 && i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] < 0xE000) ++i;
  }
  return n;
}

// UTF-16 units of code points [a, b) of runes.
std::size_t units(const std::u32string& runes, std::size_t a, std::size_t b) {
  std::size_t n = 0;
  for (std::size_t i = a; i < b; ++i) n += base::utf8::UTF16Len(runes[i]);
  return n;
}

ID sendSet(ID obj, SELh s, ID v) { return sendSel(obj, s, v); }

std::unordered_map<ID, std::shared_ptr<accessElement>>& fallbackTable() {
  // Allocated once and not freed, so the table stays usable while other static objects are being
  // destroyed at process exit.
  static auto* t = new std::unordered_map<ID, std::shared_ptr<accessElement>>;
  return *t;
}

// The live record of an element object: none when gone or its window is closed.
accessElement* recordOf(ID obj) {
  auto& t = byAccess();
  const auto it = t.find(obj);
  if (it == t.end() || !it->second->s || it->second->s->closed()) return nullptr;
  return it->second.get();
}

// The embedded web view a node names, when it is one of this window's.
window* embeddedIn(surface& s, const std::shared_ptr<platform::WebView>& wv) {
  if (!wv || !s.w) return nullptr;
  // The cast yields null for a web view of another implementation. A closed view, or one hosted by
  // a different window, is refused as well, and the list check below confirms that this window
  // still holds it.
  auto* w = dynamic_cast<window*>(wv.get());
  if (!w || w->closed || w->host.get() != s.w) return nullptr;
  for (const auto& e : s.w->webViews) {
    if (e.get() == w) return w;
  }
  return nullptr;
}

// Sends the accessibility-requested event once per surface.
void accessRequested(surface& s) {
  if (s.accessOn) return;
  // Set before sending, so a request that arrives while the event is being handled does not send a
  // second one.
  s.accessOn = true;
  platform::SurfaceEvent ev;
  ev.Kind = platform::SurfaceEventKind::AccessRequested;
  s.send(ev);
}

// Removes an element: destroyed notice, table entries, its one reference.
void dropElement(accessElement& e) {
  postNote(e.obj, "AXUIElementDestroyed");
  byAccess().erase(e.obj);
  if (e.obj) release(e.obj);
  // Anyone still holding the record now fails the null tests in `recordOf` and `act`, so it cannot
  // reach the surface any more.
  e.s = nullptr;
}

}  // namespace

// The choice is made on each call, so records entered while no backend existed are not visible
// through the backend's table.
std::unordered_map<ID, std::shared_ptr<accessElement>>& byAccess() {
  Backend* b = current();
  return b ? b->byAccess : fallbackTable();
}

void loadAccess() {
  std::call_once(g_loaded, [] {
    const auto& ak = libAppKit();
    g_api.post = mustDlsymAs<void (*)(ID, ID)>(ak, "NSAccessibilityPostNotification");
    g_api.postInfo = mustDlsymAs<void (*)(ID, ID, ID)>(ak, "NSAccessibilityPostNotificationWithUserInfo");
    g_api.describe = mustDlsymAs<ID (*)(ID)>(ak, "NSAccessibilityActionDescription");
    g_api.pointWithPoint = reinterpret_cast<NSPoint (*)(ID, SELh, NSPoint)>(objcMsgSend);
#if defined(__x86_64__)
    // On x86-64 a 32-byte rectangle is returned through a hidden pointer, which needs the separate
    // stret entry point. The point above fits in registers and goes through the ordinary one;
    // arm64 uses the ordinary one for both.
    g_api.rectWithRectID =
        reinterpret_cast<NSRect (*)(ID, SELh, NSRect, ID)>(mustDlsym(libObjC(), "objc_msgSend_stret"));
#else
    g_api.rectWithRectID = reinterpret_cast<NSRect (*)(ID, SELh, NSRect, ID)>(objcMsgSend);
#endif
  });
}

void postNote(ID obj, std::string_view name) {
  if (!obj) return;
  loadAccess();
  g_api.post(obj, nsString(name));
}

void announce(ID obj, std::string_view text) {
  loadAccess();
  const ID info = send(class_("NSMutableDictionary"), "dictionary");
  // `setObject:forKey:` raises an exception for a nil object, so text that yields no string is
  // left out of the dictionary.
  if (const ID t = nsString(text)) send(info, "setObject:forKey:", t, nsString("AXAnnouncementKey"));
  send(info, "setObject:forKey:", nsNumberInt(50), nsString("AXPriorityKey"));
  g_api.postInfo(obj, nsString("AXAnnouncementRequested"), info);
}

accessRole roleOf(const AccessNode& n) {
  const int r = roleNo(n);
  // A role number outside the table gives an empty role and subrole instead of reading past its
  // end.
  if (r < 0 || r >= static_cast<int>(std::size(kRoles))) return {};
  accessRole out{kRoles[r].role, kRoles[r].subrole};
  // Applies to whichever role the node has and replaces the table's subrole; the text field cases
  // below can replace it again.
  if (bit(n.States, platform::AccessSegment)) out.subrole = "AXSegment";
  if (r == 9) {
    // The first match wins. Search and secure change the subrole, while multi-line changes the
    // role itself and leaves the subrole alone.
    if (bit(n.States, platform::AccessSearch)) {
      out.subrole = "AXSearchField";
    } else if (bit(n.States, platform::AccessSecure)) {
      out.subrole = "AXSecureTextField";
    } else if (bit(n.States, platform::AccessMultiLine)) {
      out.role = "AXTextArea";
    }
  }
  return out;
}

// The order of the tests decides: role-specific values come first, and the node's own text is used
// only when none of them applied.
ID valueOf(const AccessNode& n) {
  const int r = roleNo(n);
  // A disclosure triangle carries its open state as its value, so `apply` sends the value again
  // when the expanded state changes.
  if (r == 33) return nsNumberInt(bit(n.States, platform::AccessExpanded) ? 1 : 0);
  if (toggle(r)) {
    // Mixed outranks checked: a node with both states reports 2, one with checked alone 1, and one
    // with neither 0.
    return nsNumberInt(bit(n.States, platform::AccessMixed) ? 2 : bit(n.States, platform::AccessChecked) ? 1 : 0);
  }
  // A current number below the minimum means there is no value to report: Min 0 with Now -1 gives
  // nil, while Now 0 gives 0.
  if (platform::Ranged(n.Role)) return n.Min > n.Now ? ID{} : nsDouble(n.Now);
  // Static text is read through its value, so its label is exported here as well as through the
  // accessibility label.
  if (r == 1) return nsString(n.Label);
  if (r == 43 && n.Level > 0) return nsNumberInt(n.Level);
  // An empty text field still has a value, the empty string; other roles with no text report nil.
  if (!n.Value.empty() || textRole(r)) return nsString(n.Value);
  return {};
}

// Compares the node with the one applied before and sends setters for the differences. Some of
// these setters are overridden by this class and run `setValue`, `setDisclosed` or
// `setSelectedRange`; the surface's `updating` flag keeps those from sending the change back to
// the content as a user action.
bool accessElement::apply(bool fresh, const AccessNode& n) {
  static const AccessNode none;
  // Taken before `node` is replaced. The old node must still be alive here, which
  // `UpdateAccessibility` ensures by holding the previous snapshot; a new record has no node and
  // compares against an empty one.
  const AccessNode& p = node ? *node : none;
  node = &n;
  const setters& st = S();
  const int r = roleNo(n), pr = roleNo(p);
  const auto states = n.States, pstates = p.States;
  // True on a fresh element even when the state is off, so each new element gets an explicit
  // starting value.
  auto changed = [&](platform::AccessStates b) { return fresh || bit(states, b) != bit(pstates, b); };

  const accessRole role = roleOf(n);
  if (fresh || role.role != roleOf(p).role || role.subrole != roleOf(p).subrole) {
    sendSet(obj, st.role, nsString(role.role));
    sendSet(obj, st.subrole, role.subrole.empty() ? ID{} : nsString(role.subrole));
  }
  // The role is part of the test because a role change can move the same label between title and
  // accessibility label. The unused one is set to nil so that the old text does not linger.
  if (fresh || n.Label != p.Label || r != pr) {
    if (titled(r)) {
      sendSet(obj, st.title, nsString(n.Label));
      sendSet(obj, st.label, ID{});
    } else {
      sendSet(obj, st.title, ID{});
      sendSet(obj, st.label, nsString(n.Label));
    }
  }
  if (changed(platform::AccessDisabled)) sendSel(obj, st.enabled, boolArg(!bit(states, platform::AccessDisabled)));
  if (changed(platform::AccessExpanded)) sendSel(obj, st.expanded, boolArg(bit(states, platform::AccessExpanded)));
  if (r == 7 && changed(platform::AccessVertical)) {
    // `NSAccessibilityOrientation` numbers: 1 is vertical, 2 horizontal.
    sendSel(obj, st.orientation, std::int64_t(bit(states, platform::AccessVertical) ? 1 : 2));
  }
  if (platform::Ranged(n.Role) && (fresh || !sameFloat(n.Min, p.Min) || !sameFloat(n.Max, p.Max))) {
    sendSet(obj, st.minValue, nsDouble(n.Min));
    sendSet(obj, st.maxValue, nsDouble(n.Max));
  }
  bool valueSet = false;
  {
    bool diff = fresh || n.Value != p.Value || !sameFloat(n.Now, p.Now);
    // The value of these roles comes from states, the label or the level rather than from Value
    // and Now, so each adds its own source to the comparison.
    if (toggle(r)) diff = diff || changed(platform::AccessChecked) || changed(platform::AccessMixed);
    if (r == 33) diff = diff || changed(platform::AccessExpanded);
    if (r == 1) diff = diff || n.Label != p.Label;
    if (r == 43) diff = diff || n.Level != p.Level;
    if (diff) {
      sendSet(obj, st.value, valueOf(n));
      // A new element has no earlier value, so setting its first one is not reported as a change.
      valueSet = !fresh;
    }
  }
  // Levels count from 1 in the node and from 0 in AppKit: level 1 becomes disclosure level 0.
  // Headings are left out because their level is exported as their value.
  if (n.Level > 0 && r != 43 && (fresh || n.Level != p.Level)) sendSel(obj, st.disclosureLevel, std::int64_t(n.Level - 1));
  if (r == 26 && changed(platform::AccessExpanded)) sendSel(obj, st.disclosed, boolArg(bit(states, platform::AccessExpanded)));
  // Positions count from 1, the AppKit index from 0, so position 5 becomes index 4. Position 0
  // means unknown; `UpdateAccessibility` numbers such rows itself.
  if (n.PosInSet > 0 && (fresh || n.PosInSet != p.PosInSet)) sendSel(obj, st.index, std::int64_t(n.PosInSet - 1));
  if (rowRole(r) && bit(states, platform::AccessSelectable)) {
    // A row that has just become selectable needs its selection sent even if the checked state
    // stayed the same, because nothing was sent while it was not selectable.
    const bool wasSelectable = rowRole(pr) && bit(pstates, platform::AccessSelectable);
    if (fresh || !wasSelectable || changed(platform::AccessChecked)) {
      sendSel(obj, st.selected, boolArg(bit(states, platform::AccessChecked)));
    }
  }
  if (fresh || n.Placeholder != p.Placeholder) sendSet(obj, st.placeholder, textOrNil(n.Placeholder));
  if (r == 24 && (changed(platform::AccessSortAscending) || changed(platform::AccessSortDescending))) {
    // `NSAccessibilitySortDirection` numbers: 0 unknown, 1 ascending, 2 descending. Ascending wins
    // if both states are set.
    const std::int64_t dir = bit(states, platform::AccessSortAscending)    ? 1
                             : bit(states, platform::AccessSortDescending) ? 2
                                                                           : 0;
    sendSel(obj, st.sortDirection, dir);
  }
  if (fresh || n.Description != p.Description) sendSet(obj, st.help, textOrNil(n.Description));
  if (textRole(r) && (fresh || n.Value != p.Value || n.SelStart != p.SelStart || n.SelEnd != p.SelEnd)) {
    // The node's selection counts code points while AppKit counts UTF-16 units. For "a", U+1F600,
    // "b" with selection 1 to 2, the length sent is 4 and the range is location 1, length 2.
    const std::u32string runes = base::utf8::Decode(n.Value);
    const auto len = static_cast<std::int64_t>(runes.size());
    // Ends outside the text are pulled to its bounds before they index runes. An end before the
    // start gives an empty selection at the start, through the max below.
    const auto a = static_cast<std::size_t>(std::clamp<std::int64_t>(n.SelStart, 0, len));
    const auto b = static_cast<std::size_t>(std::clamp<std::int64_t>(n.SelEnd, 0, len));
    sendSel(obj, st.characters, std::int64_t(units(runes, 0, runes.size())));
    sendSel(obj, st.textRange, std::uint64_t(units(runes, 0, a)), std::uint64_t(units(runes, a, std::max(a, b))));
  }
  return valueSet;
}

bool accessElement::act(platform::AccessActionKind kind, std::string text) {
  // The setters sent by `apply` arrive at the same methods that assistive technology calls; this
  // test is what tells the two apart. True afterwards means the event was sent, not that the
  // content acted on it.
  if (!s || s->updating) return false;
  platform::SurfaceEvent ev;
  ev.Kind = platform::SurfaceEventKind::AccessAction;
  ev.ID = node ? node->ID : 0;
  ev.Action = kind;
  ev.Text = std::move(text);
  s->send(ev);
  return true;
}

void surface::UpdateAccessibility(std::shared_ptr<const platform::AccessTree> tree) {
  // A missing tree or a closed surface leaves the elements and the kept snapshot as they were.
  if (!tree || closed()) return;
  loadAccess();
  // Announcements are spoken once: the kept snapshot holds none.
  std::shared_ptr<const platform::AccessTree> kept = tree;
  if (!tree->Announcements.empty()) {
    // The snapshot is shared and const, so the announcements are cleared in a copy. Elements must
    // point into `kept`, not `tree`, because `kept` is what the surface holds on to.
    auto copy = std::make_shared<platform::AccessTree>(*tree);
    copy->Announcements.clear();
    kept = std::move(copy);
  }
  const auto& nodes = kept->Nodes;
  // Resets the flag on each way out, including an exception; a flag left set would make `act`
  // refuse all later actions.
  struct clear {
    bool& flag;
    ~clear() { flag = false; }
  } clearing{updating};
  updating = true;
  const auto previous = access;  // the nodes the elements hold stay alive until the end
  withPool([&] {
    const setters& st = S();
    const std::size_t count = nodes.size();
    bool layout = false;
    std::vector<ID> valueChanged, rowsChanged;
    std::vector<accessElement*> rec(count);
    // Elements of this update carry its number: created (born) and applied (seen).
    static std::uint64_t updates = 0;
    // Numbers start at 1, so the zero in a new record's `seen` never equals the current update.
    // The counter is shared by all surfaces.
    const std::uint64_t gen = ++updates;
    auto& table = byAccess();
    const ID cls = class_(kClass);

    // Elements; applied counts the distinct elements this update reached.
    std::size_t applied = 0;
    // Matches nodes to elements by ID. Two nodes with the same ID share one element, which ends up
    // with the later node, and the seen test below counts it once.
    for (std::size_t i = 0; i < count; ++i) {
      const AccessNode& n = nodes[i];
      auto it = elements.find(n.ID);
      if (it == elements.end()) {
        auto e = std::make_shared<accessElement>();
        e->obj = darwin::send(darwin::send(cls, "alloc"), "init");
        e->s = this;
        e->born = gen;
        it = elements.emplace(n.ID, e).first;
        table[e->obj] = e;
        e->apply(true, n);
        // apply stands first in the condition because it must run for each existing element. The
        // born test then silences an element made earlier in this same update and reached again
        // through a duplicate ID.
        layout = true;
      } else if (it->second->apply(false, n) && it->second->born != gen) {
        valueChanged.push_back(it->second->obj);
      }
      if (it->second->seen != gen) ++applied;
      it->second->seen = gen;
      rec[i] = it->second.get();
    }

    // Links: each node's children as node indices, in order.
    auto inRange = [&](int p) { return p >= 0 && static_cast<std::size_t>(p) < count; };
    // Groups children by parent in one flat array: count per parent, turn the counts into offsets,
    // then fill. Parents {-1, 0, 0, 1} give first = {0, 2, 3, 3, 3}, kidsOf = {1, 2, 3} and node 0
    // at the top.
    std::vector<std::size_t> first(count + 1, 0);
    for (std::size_t i = 0; i < count; ++i) {
      if (inRange(nodes[i].Parent)) ++first[nodes[i].Parent + 1];
    }
    for (std::size_t i = 0; i < count; ++i) first[i + 1] += first[i];
    std::vector<std::size_t> kidsOf(first[count]);
    std::vector<ID> top;
    {
      // A moving copy of the offsets: `first` must stay unchanged because `kids` reads it. Filling
      // in node order keeps siblings in snapshot order.
      std::vector<std::size_t> fill(first.begin(), first.end() - 1);
      for (std::size_t i = 0; i < count; ++i) {
        const int p = nodes[i].Parent;
        if (inRange(p)) {
          kidsOf[fill[p]++] = i;
        } else {
          top.push_back(rec[i]->obj);
        }
      }
    }
    auto kids = [&](std::size_t i) {
      return std::span<const std::size_t>(kidsOf.data() + first[i], first[i + 1] - first[i]);
    };
    // Compares IDs because node indices may differ from one snapshot to the next even when the
    // children are the same.
    auto sameChildren = [&](std::size_t i, const std::vector<std::uint64_t>& ids) {
      const auto k = kids(i);
      if (k.size() != ids.size()) return false;
      for (std::size_t j = 0; j < k.size(); ++j) {
        if (nodes[k[j]].ID != ids[j]) return false;
      }
      return true;
    };

    // Parents, embedded web views and children.
    std::unordered_set<window*> claimed;
    for (std::size_t i = 0; i < count; ++i) {
      accessElement& e = *rec[i];
      const int p = nodes[i].Parent;
      // A node without a valid parent index hangs directly under the surface view, matching its
      // place in the `top` array.
      const ID parent = inRange(p) ? rec[p]->obj : view;
      if (parent != e.parent) {
        e.parent = parent;
        sendSet(e.obj, st.parent, parent);
      }
      window* wv = embeddedIn(*this, nodes[i].WebView);
      // One web view can have one accessibility parent, so the first node in snapshot order that
      // names it keeps it and later ones are treated as having none.
      if (wv && claimed.contains(wv)) wv = nullptr;
      if (wv) {
        claimed.insert(wv);
        wv->accessParent = e.obj;
      }
      // Leaving unchanged links alone avoids a needless layout notification. A new element with
      // neither children nor a web view also stops here, as its record already matches.
      if (wv == e.webView && sameChildren(i, e.children)) continue;
      e.webView = wv;
      e.children.clear();
      std::vector<ID> objs;
      objs.reserve(kids(i).size() + 1);
      // The web view's own object goes ahead of the node's children, so assistive technology can
      // continue into the embedded page.
      if (wv && wv->web) objs.push_back(wv->web);
      for (std::size_t k : kids(i)) {
        e.children.push_back(nodes[k].ID);
        objs.push_back(rec[k]->obj);
      }
      sendSet(e.obj, st.children, nsArray(objs));
      layout = true;
    }
    if (w) {
      for (const auto& wv : w->webViews) {
        // Clears the parent of web views that no node names any more, so they do not keep pointing
        // at an element that may be removed below.
        if (!claimed.contains(wv.get())) wv->accessParent = {};
      }
    }

    // Rows.
    for (std::size_t i = 0; i < count; ++i) {
      if (!rowContainer(roleNo(nodes[i]))) continue;
      accessElement& e = *rec[i];
      std::vector<ID> rows, visible, selected;
      std::vector<std::uint64_t> chosen;
      for (std::size_t k : kids(i)) {
        accessElement& c = *rec[k];
        const AccessNode& cn = *c.node;
        // Once the container states its set size, a row without a position is not counted as
        // belonging to that set and is skipped.
        if (!rowRole(roleNo(cn)) || (nodes[i].SetSize > 0 && cn.PosInSet == 0)) continue;
        // Without a position, the row's index is its place among the rows gathered so far: the
        // third one gets 2. It must be sent before the push below.
        if (cn.PosInSet == 0) sendSel(c.obj, st.index, std::int64_t(rows.size()));
        rows.push_back(c.obj);
        if (!bit(cn.States, platform::AccessClipped)) visible.push_back(c.obj);
        if (bit(cn.States, platform::AccessSelectable) && bit(cn.States, platform::AccessChecked)) {
          selected.push_back(c.obj);
          chosen.push_back(cn.ID);
        }
      }
      // The stated size wins over the rows present: a list of 1000 with 20 row nodes reports a
      // count of 1000 while its rows array has 20.
      const std::int64_t n = nodes[i].SetSize != 0 ? nodes[i].SetSize : static_cast<std::int64_t>(rows.size());
      if (n != e.count) {
        e.count = n;
        sendSel(e.obj, st.rowCount, n);
      }
      sendSet(e.obj, st.rows, nsArray(rows));
      sendSet(e.obj, st.visibleRows, nsArray(visible));
      sendSet(e.obj, st.selectedRows, nsArray(selected));
      // The arrays above are sent on each update, but the notification depends on the selected
      // IDs. A container made in this update records its selection without announcing it.
      if (chosen != e.chosen) {
        e.chosen = std::move(chosen);
        if (e.born != gen) rowsChanged.push_back(e.obj);
      }
    }

    // The top-level array.
    if (topLevel) release(topLevel);
    // Takes a reference of its own, since the array has to outlive this pool to answer
    // `viewChildren`. The next update or `destroyAccess` releases it.
    topLevel = retain(nsArray(top));

    // Removal: what this update did not apply (a scan of the whole table only when
    // something is left over).
    for (auto it = elements.begin(); applied != elements.size() && it != elements.end();) {
      if (it->second->seen == gen) {
        ++it;
        continue;
      }
      dropElement(*it->second);
      it = elements.erase(it);
      layout = true;
    }

    // Notifications.
    if (layout) postNote(view, "AXLayoutChanged");
    for (ID o : valueChanged) postNote(o, "AXValueChanged");
    for (ID o : rowsChanged) postNote(o, "AXSelectedRowsChanged");
    // Focus 0 stands for nothing focused, which is also the starting point when there was no
    // earlier snapshot.
    const std::uint64_t before = previous ? previous->Focus : 0;
    if (kept->Focus != before) {
      if (auto it = elements.find(kept->Focus); it != elements.end()) postNote(it->second->obj, "AXFocusedUIElementChanged");
    }
    const Backend* b = current();
    const ID app = b ? b->app.load() : darwin::send(class_("NSApplication"), "sharedApplication");
    // Read from the tree passed in, because the kept copy has had its announcements cleared.
    for (const auto& a : tree->Announcements) announce(app, a);
  });
  // Replacing the old snapshot comes last: until now removed elements and the comparisons in
  // `apply` could still point into its nodes. Moving the pointer leaves the nodes in place, so the
  // elements' pointers remain valid.
  access = std::move(kept);
}

void surface::destroyAccess() {
  if (w) {
    // The web views can outlive the elements, so their parent references are cleared before those
    // objects are released.
    for (const auto& wv : w->webViews) wv->accessParent = {};
  }
  withPool([&] {
    for (auto& [id, e] : elements) dropElement(*e);
    elements.clear();
    if (topLevel) release(topLevel);
    topLevel = {};
  });
}

// --- the element class -----------------------------------------------------------------

namespace {

// Ties the AppKit action name to the bit that says a node offers it and to the kind sent to the
// content. `actionNames` lists them and `performAction` looks them up from the same table.
struct actionName {
  std::string_view name;
  platform::AccessActions bit;
  platform::AccessActionKind kind;
};
constexpr actionName kActions[] = {
    {"AXPress", platform::ActPress, platform::AccessActionKind::Press},
    {"AXIncrement", platform::ActIncrement, platform::AccessActionKind::Increment},
    {"AXDecrement", platform::ActDecrement, platform::AccessActionKind::Decrement},
    {"AXScrollToVisible", platform::ActScrollIntoView, platform::AccessActionKind::ScrollIntoView},
};

struct selectorBit {
  SELh cmd;
  platform::AccessActions bit;
};
// Empty until `registerAccessClass` fills it; until then `selectorAllowed` leaves each question to
// the superclass.
std::vector<selectorBit>& selectorTable() {
  static std::vector<selectorBit> t;
  return t;
}

bool has(const accessElement& e, platform::AccessActions b) { return e.node && (e.node->Actions & b) != 0; }

NSRect screenRect(surface& s, const platform::RectF& r) {
  loadAccess();
  // A nil target view means window coordinates, which the window then converts to screen
  // coordinates, the space in which AppKit expects accessibility frames.
  const NSRect inWindow = g_api.rectWithRectID(s.view, sel("convertRect:toView:"), {{r.X, r.Y}, {r.W, r.H}}, ID{});
  return msgSendRectWithRect(s.w->win, sel("convertRectToScreen:"), inWindow);
}

// Computed on each request rather than stored by `apply`, so the answer follows the window when it
// moves without a new snapshot. An element that is gone answers an empty rectangle.
NSRect frame(ID self, SELh) {
  auto* e = recordOf(self);
  if (!e || !e->node) return {};
  return withPool([&] { return screenRect(*e->s, e->node->Bounds); });
}
// The range is not used: whichever characters are asked about, the frame is that of the whole
// element.
NSRect frameForRange(ID self, SELh cmd, nsRange) { return frame(self, cmd); }

BOOL focused(ID self, SELh) {
  auto* e = recordOf(self);
  return e && e->node && e->s->access && e->s->access->Focus == e->node->ID;
}

ID attributeNames(ID self, SELh cmd) {
  const ID names = sendSuper(self, kClass, cmd);
  auto* e = recordOf(self);
  if (!e || !e->node) return names;
  // Extends the superclass's list, with attributes that have no setter in `setters`;
  // `attributeValue` supplies their values under the same conditions.
  std::vector<ID> out = arrayItems(names).value_or(std::vector<ID>{});
  if (bit(e->node->States, platform::AccessInvalid)) out.push_back(nsString("AXInvalid"));
  if (menuItem(roleNo(*e->node))) out.push_back(nsString("AXMenuItemMarkChar"));
  return nsArray(out);
}

ID attributeValue(ID self, SELh cmd, ID name) {
  auto* e = recordOf(self);
  if (e && e->node) {
    const std::string n = stringOf(name);
    if (n == "AXInvalid" && bit(e->node->States, platform::AccessInvalid)) return nsString("true");
    if (n == "AXMenuItemMarkChar" && menuItem(roleNo(*e->node))) {
      // Mixed is tested before checked, as in `valueOf`. An unmarked menu item answers nil
      // directly instead of asking the superclass.
      if (bit(e->node->States, platform::AccessMixed)) return nsString("-");
      if (bit(e->node->States, platform::AccessChecked)) return nsString("\u2713");
      return {};
    }
  }
  return sendSuper(self, kClass, cmd, name);
}

BOOL attributeSettable(ID self, SELh, ID name) {
  auto* e = recordOf(self);
  if (!e || !e->node) return 0;
  const std::string n = stringOf(name);
  const int r = roleNo(*e->node);
  // A text role's value is settable only while the node offers that action, and disclosure only on
  // tree rows. Attributes not named here, and elements that are gone, answer no.
  if (n == "AXValue") return textRole(r) ? has(*e, platform::ActSetValue) : 1;
  if (n == "AXFocused") return 1;
  if (n == "AXDisclosing") return r == 26;
  return 0;
}

BOOL selectorAllowed(ID self, SELh cmd, SELh asked) {
  auto* e = recordOf(self);
  if (e) {
    for (const auto& row : selectorTable()) {
      // For these selectors the node's current actions decide, since the class implements the
      // methods for all elements whether or not they apply. Other selectors are left to the
      // superclass.
      if (row.cmd == asked) return has(*e, row.bit);
    }
  }
  // A BOOL result occupies only the low byte of the returned word; the remaining bits may hold
  // anything.
  return static_cast<BOOL>(sendSuper(self, kClass, cmd, asked).word & 0xff);
}

ID actionNames(ID self, SELh) {
  std::vector<ID> out;
  if (auto* e = recordOf(self)) {
    for (const auto& a : kActions) {
      if (has(*e, a.bit)) out.push_back(nsString(a.name));
    }
  }
  return nsArray(out);
}

ID actionDescription(ID, SELh, ID name) {
  loadAccess();
  return g_api.describe(name);
}

void performAction(ID self, SELh, ID name) {
  auto* e = recordOf(self);
  if (!e) return;
  const std::string n = stringOf(name);
  for (const auto& a : kActions) {
    // The action is checked again because the node may have changed since its names were listed.
    // An unknown name or an action not offered does nothing.
    if (a.name == n && has(*e, a.bit)) {
      e->act(a.kind);
      return;
    }
  }
}

// One instance for each `accessibilityPerform` selector registered below. The answer is no for an
// element that is gone or while an update is being applied.
template <platform::AccessActionKind K>
BOOL perform(ID self, SELh) {
  auto* e = recordOf(self);
  return e && e->act(K);
}

void setDisclosed(ID self, SELh cmd, BOOL on) {
  // The superclass stores the state first, so the property reads back as set. When the call comes
  // from `apply`, that storage is the whole effect, because `act` refuses during an update.
  sendSuper(self, kClass, cmd, on);
  auto* e = recordOf(self);
  if (e && has(*e, platform::ActExpandCollapse)) {
    e->act(on ? platform::AccessActionKind::Expand : platform::AccessActionKind::Collapse);
  }
}

void setFocused(ID self, SELh, BOOL on) {
  auto* e = recordOf(self);
  // Only gaining focus becomes an action; a request to take focus away is ignored.
  if (e && on) e->act(platform::AccessActionKind::Focus);
}

void setValue(ID self, SELh cmd, ID value) {
  sendSuper(self, kClass, cmd, value);
  auto* e = recordOf(self);
  // Other roles, such as sliders and checkboxes, have the value stored by the superclass but send
  // nothing to the content.
  if (e && e->node && textRole(roleNo(*e->node))) e->act(platform::AccessActionKind::SetValue, stringOf(value));
}

void setSelectedRange(ID self, SELh cmd, nsRange r) {
  sendSuper(self, kClass, cmd, r.Location, r.Length);
  auto* e = recordOf(self);
  // Tests `updating` itself because it sends its event directly: the selection needs From and To,
  // which `act` does not carry.
  if (!e || !e->node || e->s->updating || !textRole(roleNo(*e->node))) return;
  const std::u16string u = base::utf8::ToUTF16(e->node->Value);
  std::size_t start = 0, end = 0;
  clampRange(r.Location, r.Length, u.size(), start, end);
  const std::u16string_view v(u);
  platform::SurfaceEvent ev;
  ev.Kind = platform::SurfaceEventKind::AccessAction;
  ev.ID = e->node->ID;
  ev.Action = platform::AccessActionKind::SetSelection;
  // Converts back to the code points the content uses, the reverse of `apply`. In "a", U+1F600,
  // "b" the UTF-16 range at 1 of length 2 covers units 1 to 3 and becomes From 1, To 2.
  ev.From = static_cast<int>(runesIn(v.substr(0, start)));
  ev.To = ev.From + static_cast<int>(runesIn(v.substr(start, end - start)));
  e->s->send(ev);
}

ID stringForRange(ID self, SELh, nsRange r) {
  auto* e = recordOf(self);
  if (!e || !e->node) return {};
  const std::u16string u = base::utf8::ToUTF16(e->node->Value);
  std::size_t start = 0, end = 0;
  // The clamped bounds keep `substr` within the text; a range that starts past the end gives an
  // empty string.
  clampRange(r.Location, r.Length, u.size(), start, end);
  return nsString(base::utf8::FromUTF16(std::u16string_view(u).substr(start, end - start)));
}

ID attributedForRange(ID self, SELh, nsRange r) {
  auto* e = recordOf(self);
  if (!e || !e->node) return {};
  return attributedAccessString(*e->node, r.Location, r.Length);
}

std::int64_t lineForIndex(ID, SELh, std::int64_t) { return 0; }

nsRange rangeForLine(ID self, SELh, std::int64_t) {
  auto* e = recordOf(self);
  if (!e || !e->node) return {};
  return {0, platform::UTF16Len(e->node->Value)};
}

// --- the surface view's methods -------------------------------------------------------

BOOL viewIsElement(ID, SELh) { return 0; }

ID viewChildren(ID self, SELh) {
  auto s = surfaceOf(self);
  if (!s) return {};
  // Asked before `topLevel` is read, so a snapshot delivered while the event is being handled
  // already shows in this answer. Without one the view has an empty list of children.
  accessRequested(*s);
  return s->topLevel ? s->topLevel : nsArray({});
}

ID viewHitTest(ID self, SELh, NSPoint screen) {
  auto s = surfaceOf(self);
  if (!s) return self;
  loadAccess();
  accessRequested(*s);
  if (!s->access) return self;
  const NSPoint inWindow = g_api.pointWithPoint(s->w->win, sel("convertPointFromScreen:"), screen);
  // A nil source view means window coordinates, so the screen point goes through the window into
  // the view's space, the one that `screenRect` takes node bounds to be in.
  const NSPoint p = msgSendPointWithPointID(self, sel("convertPoint:fromView:"), inWindow, ID{});
  ID found = self;
  // There is no early exit: the last containing node in snapshot order wins, so a child listed
  // after its container is found before it. With no match the view itself is the answer.
  for (const auto& n : s->access->Nodes) {
    const auto& b = n.Bounds;
    // Right and bottom edges are excluded, so a point at x = 10 belongs to a node starting at 10
    // and not to its neighbour spanning 0 to 10.
    if (!(b.X <= p.X && p.X < b.X + b.W && b.Y <= p.Y && p.Y < b.Y + b.H)) continue;
    if (auto it = s->elements.find(n.ID); it != s->elements.end()) found = it->second->obj;
  }
  return found;
}

ID viewFocused(ID self, SELh) {
  auto s = surfaceOf(self);
  if (!s) return self;
  accessRequested(*s);
  if (!s->access) return self;
  // Without a focused node, or when its ID has no element, the view answers for itself.
  if (auto it = s->elements.find(s->access->Focus); s->access->Focus != 0 && it != s->elements.end()) {
    return it->second->obj;
  }
  return self;
}

}  // namespace

void clampRange(std::uint64_t location, std::uint64_t length, std::size_t n, std::size_t& start, std::size_t& end) {
  start = static_cast<std::size_t>(std::min<std::uint64_t>(location, n));
  const std::uint64_t room = n - start;
  // Limits the length to the room left instead of adding it to location, which could overflow for
  // huge values. With n = 8, location 5 and length 10 give 5 and 8; a location past the end gives
  // 8 and 8.
  end = start + static_cast<std::size_t>(std::min<std::uint64_t>(length, room));
}

void registerAccessClass() {
  auto& t = selectorTable();
  // The perform methods and setters that stand for a user action, each with the bit a node must
  // offer for `selectorAllowed` to permit it. Assigned as a whole, so the table holds exactly
  // these rows.
  t = {{sel("accessibilityPerformPress"), platform::ActPress},
       {sel("accessibilityPerformIncrement"), platform::ActIncrement},
       {sel("accessibilityPerformDecrement"), platform::ActDecrement},
       {sel("setAccessibilityValue:"), platform::ActSetValue},
       {sel("setAccessibilityFocused:"), platform::ActFocus},
       {sel("setAccessibilityDisclosed:"), platform::ActExpandCollapse}};
  using K = platform::AccessActionKind;
  // Setters that `apply` sends and that are missing here, such as those for role, title and
  // children, go straight to NSAccessibilityElement, which stores what they set.
  const std::vector<objc::MethodDef> m = {
      {sel("accessibilityFrame"), frame},
      {sel("isAccessibilityFocused"), focused},
      {sel("accessibilityAttributeNames"), attributeNames},
      {sel("accessibilityAttributeValue:"), attributeValue},
      {sel("accessibilityIsAttributeSettable:"), attributeSettable},
      {sel("isAccessibilitySelectorAllowed:"), selectorAllowed},
      {sel("accessibilityActionNames"), actionNames},
      {sel("accessibilityActionDescription:"), actionDescription},
      {sel("accessibilityPerformAction:"), performAction},
      {sel("accessibilityPerformPress"), perform<K::Press>},
      {sel("accessibilityPerformIncrement"), perform<K::Increment>},
      {sel("accessibilityPerformDecrement"), perform<K::Decrement>},
      {sel("setAccessibilityDisclosed:"), setDisclosed},
      {sel("setAccessibilityFocused:"), setFocused},
      {sel("setAccessibilityValue:"), setValue},
      {sel("setAccessibilitySelectedTextRange:"), setSelectedRange},
      {sel("accessibilityStringForRange:"), stringForRange},
      {sel("accessibilityAttributedStringForRange:"), attributedForRange},
      {sel("accessibilityLineForIndex:"), lineForIndex},
      {sel("accessibilityRangeForLine:"), rangeForLine},
      {sel("accessibilityFrameForRange:"), frameForRange},
  };
  classDef(kClass, "NSAccessibilityElement", std::span<const std::string_view>{}, std::span<const objc::MethodDef>(m));
}

std::vector<objc::MethodDef> accessViewMethods() {
  return {
      {sel("isAccessibilityElement"), viewIsElement},
      {sel("accessibilityChildren"), viewChildren},
      {sel("accessibilityHitTest:"), viewHitTest},
      {sel("accessibilityFocusedUIElement"), viewFocused},
  };
}

}  // namespace ruvi::darwin
