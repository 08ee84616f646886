#pragma once
// The accessibility snapshot native content hands to its surface: a flat list of
// nodes (parents before children) with roles, states and supported actions.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ruvi/internal/platform/geometry.hpp"

namespace ruvi::platform {

class WebView;

enum class AccessRole : std::uint8_t {
  Group = 0,
  StaticText = 1,
  Button = 2,
  Link = 3,
  CheckBox = 4,
  RadioButton = 5,
  Switch = 6,
  Slider = 7,
  ProgressIndicator = 8,
  TextField = 9,
  Image = 10,
  List = 11,
  ScrollArea = 12,
  Dialog = 13,
  Popover = 14,
  Tooltip = 15,
  PopUpButton = 16,
  TabList = 17,
  Tab = 18,
  Splitter = 19,
  Status = 20,
  Table = 21,
  ListItem = 22,
  Cell = 23,
  ColumnHeader = 24,
  Tree = 25,
  TreeItem = 26,
  Row = 27,
  MenuButton = 28,
  Toolbar = 29,
  RadioGroup = 30,
  ToggleButton = 31,
  ComboBox = 32,
  DisclosureTriangle = 33,
  LevelIndicator = 34,
  Stepper = 35,
  ColorWell = 36,
  AlertDialog = 37,
  Menu = 38,
  MenuBar = 39,
  MenuItem = 40,
  CheckMenuItem = 41,
  RadioMenuItem = 42,
  Heading = 43,
};

// The roles that use Min, Max, Now and Step (slider, progress, level indicator, stepper).
bool Ranged(AccessRole r);

using AccessStates = std::uint32_t;
inline constexpr AccessStates AccessFocusable = 0x1;
inline constexpr AccessStates AccessDisabled = 0x2;
inline constexpr AccessStates AccessChecked = 0x4;  // also: selected (rows, items)
inline constexpr AccessStates AccessMixed = 0x8;
inline constexpr AccessStates AccessExpanded = 0x20;
inline constexpr AccessStates AccessMultiLine = 0x40;
inline constexpr AccessStates AccessSecure = 0x80;
inline constexpr AccessStates AccessReadOnly = 0x100;
inline constexpr AccessStates AccessSelectable = 0x200;
inline constexpr AccessStates AccessClipped = 0x400;
inline constexpr AccessStates AccessSegment = 0x1000;
inline constexpr AccessStates AccessSearch = 0x2000;
inline constexpr AccessStates AccessInvalid = 0x4000;
inline constexpr AccessStates AccessSortAscending = 0x8000;
inline constexpr AccessStates AccessSortDescending = 0x10000;
inline constexpr AccessStates AccessVertical = 0x40000;
// 0x10, 0x800 and 0x20000 are reserved.

using AccessActions = std::uint8_t;
inline constexpr AccessActions ActPress = 0x1;
inline constexpr AccessActions ActFocus = 0x2;
inline constexpr AccessActions ActIncrement = 0x4;
inline constexpr AccessActions ActDecrement = 0x8;
inline constexpr AccessActions ActSetValue = 0x10;
inline constexpr AccessActions ActScrollIntoView = 0x20;
inline constexpr AccessActions ActExpandCollapse = 0x40;

enum class AccessActionKind : std::uint8_t {
  Press = 0,
  Focus = 1,
  Increment = 2,
  Decrement = 3,
  SetValue = 4,  // Text: the new text
  ScrollIntoView = 5,
  Expand = 6,
  Collapse = 7,
  SetSelection = 8,  // From, To: characters of Value
};

struct AccessTextRun {
  int Start = 0, End = 0;  // characters of Value
  std::string Family;      // "" or "system-ui": system font; "monospace"
  float Size = 0;          // points; 0 or less: the default
  int Weight = 400;        // 600 and above: bold
  bool Italic = false, Underline = false, Strikethrough = false;
  platform::Color Color, Background;
  std::string Link;
  int Heading = 0;
};

struct AccessNode {
  std::uint64_t ID = 0;  // stable across snapshots
  int Parent = -1;       // index in Nodes; -1: a child of the surface
  AccessRole Role = AccessRole::Group;
  std::string Label;
  std::string Value;
  RectF Bounds;
  AccessStates States = 0;
  double Min = 0, Max = 0, Now = 0, Step = 0;  // Now below Min: indeterminate
  int SelStart = 0, SelEnd = 0;                // characters of Value
  std::string Placeholder;
  std::string Description;
  int Level = 0;
  int PosInSet = 0;
  int SetSize = 0;
  AccessActions Actions = 0;
  std::shared_ptr<platform::WebView> WebView;
  std::vector<AccessTextRun> TextRuns;
};

struct AccessTree {
  std::vector<AccessNode> Nodes;
  std::uint64_t Focus = 0;  // an ID no node has: none
  std::vector<std::string> Announcements;
};

}  // namespace ruvi::platform
