/*
 * Keeps an assistive-technology view of a window: Apply turns a snapshot of accessibility nodes
 * into elements keyed by node ID, and compares them with the previous ones to queue notices.
 * Queries such as Element, Focused and HitTest read the latest snapshot. Press, SetValue and the
 * other requests change nothing here; they return the event to send, or nothing when the node is
 * gone or does not allow the action. Their effect shows once a later snapshot is applied.
 */
#include "ruvi/testing/platformtest/access.hpp"

#include <algorithm>

#include "base/utf8.hpp"

namespace ruvi::platformtest {

using platform::AccessNode;
using platform::AccessRole;
namespace P = platform;

namespace {

// The role groups below are lists of the enum's underlying numbers, so renumbering AccessRole
// would regroup roles without a compile error.
bool in(AccessRole r, std::initializer_list<int> roles) {
  return std::find(roles.begin(), roles.end(), int(r)) != roles.end();
}

bool titled(AccessRole r) { return in(r, {2, 3, 4, 5, 6, 16, 18, 28, 31, 40, 41, 42}); }
bool checkLike(AccessRole r) { return in(r, {4, 5, 6, 18, 31}); }
bool textual(AccessRole r) { return in(r, {9, 32}); }
bool listLike(AccessRole r) { return in(r, {11, 21, 25}); }
bool rowLike(AccessRole r) { return in(r, {22, 26, 27}); }

AccessValue number(double v) { return {AccessValue::Number, v, {}}; }
AccessValue text(std::string s) { return {AccessValue::Text, 0, std::move(s)}; }

AccessValue reportedValue(const AccessNode& n) {
  if (checkLike(n.Role)) {
    // Mixed is tested first, so a node that is both mixed and checked reports 2.
    if (n.States & P::AccessMixed) return number(2);
    return number((n.States & P::AccessChecked) ? 1 : 0);
  }
  if (n.Role == AccessRole::DisclosureTriangle) return number((n.States & P::AccessExpanded) ? 1 : 0);
  if (P::Ranged(n.Role)) {
    // A Now below Min means no value: with Min 0 and Now -1 the result is empty.
    if (n.Now < n.Min) return {};
    return number(n.Now);
  }
  if (n.Role == AccessRole::StaticText) return text(n.Label);
  if (n.Role == AccessRole::Heading) return n.Level > 0 ? number(n.Level) : AccessValue{};
  // Text roles report their value even when it is empty; the remaining roles report one only when
  // there is text.
  if (!n.Value.empty() || textual(n.Role)) return text(n.Value);
  return {};
}

// UTF-16 units of the first chars characters of s.
int utf16Prefix(const std::string& s, int chars) {
  // Goes through the byte offset, since characters and UTF-16 units differ: the first 2 characters
  // of "a😀b" are 3 units.
  return int(P::UTF16Len(std::string_view(s).substr(0, base::utf8::ByteOffset(s, std::size_t(chars)))));
}

}  // namespace

void AccessModel::Apply(const P::AccessTree& tree,
                        const std::function<bool(const std::shared_ptr<P::WebView>&)>& belongs) {
  auto snap = std::make_shared<const P::AccessTree>(tree);
  std::map<std::uint64_t, AccessElement> next;
  std::vector<std::uint64_t> top;
  std::vector<AccessNotice> changed;
  bool webViewTaken = false;
  std::vector<std::shared_ptr<P::WebView>> attached;

  for (std::size_t i = 0; i < snap->Nodes.size(); ++i) {
    const AccessNode& n = snap->Nodes[i];
    // Children of a skipped duplicate still join the kept element, because parents are resolved to
    // IDs.
    if (next.contains(n.ID)) continue;  // IDs are unique within a snapshot; keep the first
    AccessElement e;
    auto old = elements_.find(n.ID);
    // An ID that survives from the previous snapshot keeps its serial; a new one takes the next
    // number.
    e.Serial = old != elements_.end() ? old->second.Serial : nextSerial_++;
    e.ID = n.ID;
    // A parent must come earlier in the list. A negative, own or later index makes the node
    // top-level, which also rules out cycles.
    bool validParent = n.Parent >= 0 && std::size_t(n.Parent) < i;
    if (validParent) {
      e.Parent = snap->Nodes[std::size_t(n.Parent)].ID;
      next[*e.Parent].Children.push_back(n.ID);
    } else {
      top.push_back(n.ID);
    }
    e.Role = n.Role;
    (titled(n.Role) ? e.Title : e.Label) = n.Label;
    e.Help = n.Description;
    e.Placeholder = n.Placeholder;
    e.Value = reportedValue(n);
    e.Frame = n.Bounds;
    e.Enabled = !(n.States & P::AccessDisabled);
    e.Expanded = n.States & P::AccessExpanded;
    if (n.Role == AccessRole::TreeItem) e.Disclosed = bool(n.States & P::AccessExpanded);
    // Levels and positions count from 1 in the node and from 0 in the element, so level 3 becomes
    // 2. A heading is left out because its level is already its value.
    if (n.Level > 0 && n.Role != AccessRole::Heading) e.Level = n.Level - 1;
    if (n.PosInSet > 0) e.Index = n.PosInSet - 1;
    if (n.Role == AccessRole::ColumnHeader) {
      e.SortDirection = (n.States & P::AccessSortAscending) ? 1 : (n.States & P::AccessSortDescending) ? -1 : 0;
    }
    e.Vertical = n.States & P::AccessVertical;
    e.Invalid = n.States & P::AccessInvalid;
    if (in(n.Role, {40, 41, 42}) && (n.States & P::AccessChecked)) e.MenuMark = "✓";
    if (textual(n.Role)) {
      int chars = int(base::utf8::RuneCount(n.Value));
      // The ends may arrive reversed or out of range. For "a😀b" with SelStart 3 and SelEnd 1, a is
      // 1 and b is 3, which become UTF-16 offsets 1 and 4.
      int a = std::clamp(std::min(n.SelStart, n.SelEnd), 0, chars);
      int b = std::clamp(std::max(n.SelStart, n.SelEnd), 0, chars);
      e.Characters = int(P::UTF16Len(n.Value));
      int s16 = utf16Prefix(n.Value, a);
      e.Selected = P::TextRange{s16, utf16Prefix(n.Value, b)};
      e.Runs = n.TextRuns;
    }
    if (rowLike(n.Role) && (n.States & P::AccessSelectable)) e.RowSelected = bool(n.States & P::AccessChecked);
    if (n.Actions & P::ActPress) e.ActionNames.push_back("press");
    if (n.Actions & P::ActIncrement) e.ActionNames.push_back("increment");
    if (n.Actions & P::ActDecrement) e.ActionNames.push_back("decrement");
    if (n.Actions & P::ActScrollIntoView) e.ActionNames.push_back("scrollToVisible");
    // The first web view that belongs accepts is attached and later ones are ignored; with an
    // empty belongs none is.
    if (n.WebView && !webViewTaken && belongs && belongs(n.WebView)) {
      webViewTaken = true;
      e.WebView = n.WebView;
    }
    // Children recorded before this node was reached (none, parents come first) stay.
    auto& slot = next[n.ID];
    e.Children = std::move(slot.Children);
    slot = std::move(e);
  }

  // Rows of lists, tables and trees.
  std::map<std::uint64_t, const AccessNode*> byID;
  // emplace keeps the first node of a repeated ID, matching the elements built above.
  for (const auto& n : snap->Nodes) byID.emplace(n.ID, &n);
  for (auto& [id, e] : next) {
    if (!listLike(e.Role)) continue;
    // Only direct children are looked at, so a row nested inside another row is not listed here.
    // The lookup cannot fail, as child IDs come from this same snapshot.
    for (auto child : e.Children) {
      const AccessNode* cn = byID.at(child);
      if (!rowLike(cn->Role)) continue;
      e.Rows.push_back(child);
      if (!(cn->States & P::AccessClipped)) e.VisibleRows.push_back(child);
      if ((cn->States & P::AccessSelectable) && (cn->States & P::AccessChecked)) e.SelectedRows.push_back(child);
    }
  }

  // The comparison needs the old elements, so it runs before they are replaced below. However many
  // elements vanish, one LayoutChanged follows their Destroyed notices. New elements have nothing
  // to compare with and are passed over.
  bool destroyed = false;
  for (const auto& [id, e] : elements_) {
    if (!next.contains(id)) {
      notices_.push_back({AccessNotice::Destroyed, id, {}});
      destroyed = true;
    }
  }
  if (destroyed) notices_.push_back({AccessNotice::LayoutChanged, 0, {}});
  for (const auto& [id, e] : next) {
    auto old = elements_.find(id);
    if (old == elements_.end()) continue;
    if (!(old->second.Value == e.Value)) notices_.push_back({AccessNotice::ValueChanged, id, {}});
    if (listLike(e.Role) && old->second.SelectedRows != e.SelectedRows)
      notices_.push_back({AccessNotice::SelectedRowsChanged, id, {}});
  }
  // Sent for the first snapshot or a changed focus, provided that the focused ID is among the
  // elements.
  if ((!hadTree_ || snap->Focus != focus_) && next.contains(snap->Focus))
    notices_.push_back({AccessNotice::FocusChanged, snap->Focus, {}});
  for (const auto& a : snap->Announcements) notices_.push_back({AccessNotice::Announcement, 0, a});

  elements_ = std::move(next);
  top_ = std::move(top);
  tree_ = std::move(snap);
  // Read through tree_, because snap is empty after the move.
  focus_ = tree_->Focus;
  hadTree_ = true;
}

// Queued notices, the last focus and the serial counter stay. After a Clear, returning IDs
// therefore get new serials, and an unchanged focus is not announced again.
void AccessModel::Clear() {
  elements_.clear();
  top_.clear();
  tree_.reset();
}

const AccessElement* AccessModel::Element(std::uint64_t id) const {
  auto it = elements_.find(id);
  return it == elements_.end() ? nullptr : &it->second;
}

std::optional<std::uint64_t> AccessModel::Focused() const {
  // The snapshot may name a focus that is not among its nodes; that counts as no focus.
  if (!tree_ || !elements_.contains(tree_->Focus)) return std::nullopt;
  return tree_->Focus;
}

std::optional<std::uint64_t> AccessModel::HitTest(double x, double y) const {
  if (!tree_) return std::nullopt;
  // Searched from the back, so a child wins over the parent listed before it when both contain the
  // point.
  for (auto it = tree_->Nodes.rbegin(); it != tree_->Nodes.rend(); ++it) {
    if (it->Bounds.Contains(x, y)) return it->ID;
  }
  return std::nullopt;
}

// Returns the first match, the same node Apply keeps for a repeated ID. The pointer lives as long
// as the current snapshot does.
const AccessNode* AccessModel::node(std::uint64_t id) const {
  if (!tree_) return nullptr;
  for (const auto& n : tree_->Nodes) {
    if (n.ID == id) return &n;
  }
  return nullptr;
}

namespace {

std::optional<P::SurfaceEvent> action(const AccessNode* n, P::AccessActionKind kind, bool allowed) {
  if (!n || !allowed) return std::nullopt;
  P::SurfaceEvent ev;
  ev.Kind = P::SurfaceEventKind::AccessAction;
  ev.ID = n->ID;
  ev.Action = kind;
  return ev;
}

}  // namespace

std::optional<P::SurfaceEvent> AccessModel::Press(std::uint64_t id) const {
  auto n = node(id);
  return action(n, P::AccessActionKind::Press, n && (n->Actions & P::ActPress));
}

std::optional<P::SurfaceEvent> AccessModel::Focus(std::uint64_t id) const {
  // Focus needs no action bit; the node just has to exist.
  return action(node(id), P::AccessActionKind::Focus, true);
}

std::optional<P::SurfaceEvent> AccessModel::Increment(std::uint64_t id) const {
  auto n = node(id);
  return action(n, P::AccessActionKind::Increment, n && (n->Actions & P::ActIncrement));
}

std::optional<P::SurfaceEvent> AccessModel::Decrement(std::uint64_t id) const {
  auto n = node(id);
  return action(n, P::AccessActionKind::Decrement, n && (n->Actions & P::ActDecrement));
}

std::optional<P::SurfaceEvent> AccessModel::SetValue(std::uint64_t id, const std::string& text) const {
  auto n = node(id);
  auto ev = action(n, P::AccessActionKind::SetValue, n && textual(n->Role) && (n->Actions & P::ActSetValue));
  if (ev) ev->Text = text;
  return ev;
}

std::optional<P::SurfaceEvent> AccessModel::ScrollToVisible(std::uint64_t id) const {
  auto n = node(id);
  return action(n, P::AccessActionKind::ScrollIntoView, n && (n->Actions & P::ActScrollIntoView));
}

std::optional<P::SurfaceEvent> AccessModel::SetExpanded(std::uint64_t id, bool expanded) const {
  auto n = node(id);
  // One action bit covers both directions, and the present state is not consulted.
  return action(n, expanded ? P::AccessActionKind::Expand : P::AccessActionKind::Collapse,
                n && (n->Actions & P::ActExpandCollapse));
}

std::optional<P::SurfaceEvent> AccessModel::SetSelectedRange(std::uint64_t id, int location, int length) const {
  auto n = node(id);
  auto ev = action(n, P::AccessActionKind::SetSelection, n && textual(n->Role));
  if (!ev) return ev;
  int units = int(P::UTF16Len(n->Value));
  int from = std::clamp(location, 0, units);
  // The end is computed from the unclamped location, so location -2 with length 5 still ends at 3.
  // The wider type keeps the sum from overflowing.
  int to = int(std::clamp<long long>(static_cast<long long>(location) + std::max(length, 0), from, units));
  auto chars = [&](int u) {
    return int(base::utf8::RuneCount(std::string_view(n->Value).substr(0, P::UTF16ByteOffset(n->Value, std::size_t(u)))));
  };
  // The event counts characters, not UTF-16 units: in "a😀b", location 1 and length 2 give units 1
  // to 3, sent as characters 1 to 2.
  ev->From = chars(from);
  ev->To = chars(to);
  return ev;
}

}  // namespace ruvi::platformtest
