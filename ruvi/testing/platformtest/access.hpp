#pragma once
// What a surface's accessibility export looks like to assistive technology: one
// element per node ID, kept across snapshots, with the attributes and notifications
// the macOS surface reports, and the rules for which requests become action events.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ruvi/internal/platform/platform.hpp"

namespace ruvi::platformtest {

struct AccessValue {
  enum Kind { None, Number, Text } kind = None;
  double number = 0;
  std::string text;
  bool operator==(const AccessValue&) const = default;
};

struct AccessElement {
  std::uint64_t Serial = 0;  // which platform element: the same while its ID stays
  std::uint64_t ID = 0;
  std::optional<std::uint64_t> Parent;  // none: a child of the surface
  std::vector<std::uint64_t> Children;
  platform::AccessRole Role = platform::AccessRole::Group;
  std::string Title, Label;  // the node's Label goes to one of them by role
  std::string Help, Placeholder;
  AccessValue Value;
  platform::RectF Frame;
  bool Enabled = true;
  bool Expanded = false;
  std::optional<bool> Disclosed;   // tree items
  std::optional<int> Level;        // disclosure level (Level - 1), not for headings
  std::optional<int> Index;        // PosInSet - 1
  int SortDirection = 0;           // column headers: 1 ascending, -1 descending
  bool Vertical = false;
  bool Invalid = false;
  std::string MenuMark;            // "✓" for checked menu items
  std::optional<int> Characters;   // text elements: length of Value in UTF-16 units
  std::optional<platform::TextRange> Selected;  // text elements: UTF-16 units
  std::vector<platform::AccessTextRun> Runs;
  std::vector<std::uint64_t> Rows, VisibleRows, SelectedRows;  // lists, tables, trees
  std::optional<bool> RowSelected;                             // selectable rows
  std::vector<std::string> ActionNames;  // "press", "increment", "decrement", "scrollToVisible"
  std::shared_ptr<platform::WebView> WebView;  // attached web view
};

struct AccessNotice {
  enum Kind { Destroyed, LayoutChanged, ValueChanged, SelectedRowsChanged, FocusChanged, Announcement } kind;
  std::uint64_t ID = 0;
  std::string Text;
  bool operator==(const AccessNotice&) const = default;
};

class AccessModel {
 public:
  // Applies a snapshot; belongs tells whether an embedded web view is this surface's and alive.
  void Apply(const platform::AccessTree& tree,
             const std::function<bool(const std::shared_ptr<platform::WebView>&)>& belongs);
  void Clear();  // the surface is gone

  const AccessElement* Element(std::uint64_t id) const;
  std::vector<std::uint64_t> TopLevel() const { return top_; }
  std::size_t Size() const { return elements_.size(); }
  std::optional<std::uint64_t> Focused() const;
  // The deepest node whose bounds hold the point.
  std::optional<std::uint64_t> HitTest(double x, double y) const;
  const std::vector<AccessNotice>& Notices() const { return notices_; }
  void ClearNotices() { notices_.clear(); }

  // Requests of assistive technology: the action event to send, or none when the
  // element does not allow it.
  std::optional<platform::SurfaceEvent> Press(std::uint64_t id) const;
  std::optional<platform::SurfaceEvent> Focus(std::uint64_t id) const;
  std::optional<platform::SurfaceEvent> Increment(std::uint64_t id) const;
  std::optional<platform::SurfaceEvent> Decrement(std::uint64_t id) const;
  std::optional<platform::SurfaceEvent> SetValue(std::uint64_t id, const std::string& text) const;
  std::optional<platform::SurfaceEvent> ScrollToVisible(std::uint64_t id) const;
  std::optional<platform::SurfaceEvent> SetExpanded(std::uint64_t id, bool expanded) const;
  // location and length in UTF-16 units of the value.
  std::optional<platform::SurfaceEvent> SetSelectedRange(std::uint64_t id, int location, int length) const;

 private:
  const platform::AccessNode* node(std::uint64_t id) const;
  std::map<std::uint64_t, AccessElement> elements_;
  std::vector<std::uint64_t> top_;
  std::shared_ptr<const platform::AccessTree> tree_;
  std::vector<AccessNotice> notices_;
  std::uint64_t nextSerial_ = 1;
  bool hadTree_ = false;
  std::uint64_t focus_ = 0;
};

}  // namespace ruvi::platformtest
