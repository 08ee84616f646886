#pragma once
// The stock controls' element code: the pressable controls and toggles
// (base.cpp), the small widgets and table column fitting (widgets.cpp), the drawn
// indicators (indicators.cpp) and toolbar overflow (toolbar.cpp). The public
// builders in builders.hpp wrap the core functions here in the builder protocol.
#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/paint/path.hpp"

namespace ruvi::ui {

// The stored form of an accessibility role (0 automatic, 1 none).
constexpr uint8_t storedRole(platform::AccessRole r) { return static_cast<uint8_t>(static_cast<uint8_t>(r) + 2); }

// The pass's theme; the zero theme (whose lengths fall back to the defaults)
// when none is set.
const Theme& controlTheme(const context& c);

// The stock button styles a containing builder may set in context::buttons; they
// apply to standard buttons only.
enum : uint8_t { buttonsStandard = 0, buttonsPlain = 1, buttonsSegment = 2 };

// The check group a containing builder opens in context::checks: the variables
// bound by the checkboxes built while it is open.
struct checkGroup {
  std::vector<bool*> boxes;
};

// ---- buttons, checkboxes and switches ----

node* coreButtonBase(context& c);
node* button(context& c, std::string_view label, bool primary);
// Paddings, radius, colours and the hover and press look of a text button.
void styleButton(context& c, node* n, bool primary);
// A box bound to *value that a click negates; role is the stored role.
node* toggle(context& c, bool* value, uint8_t role, std::string_view widget);
node* coreCheckboxBase(context& c, bool* value);
node* coreCheckbox(context& c, bool* value, std::string_view label);
// The check mark of a box with this rectangle.
Path checkPath(Rect r);
node* coreSwitch(context& c, bool* value);

// ---- small widgets ----

node* coreSpacer(context& c);
node* coreDivider(context& c);
node* coreScrollHorizontal(context& c);
node* coreLink(context& c, std::string_view label, std::string_view target);
node* coreImage(context& c, std::shared_ptr<ImageSource> src);
// Whether target is a path within the window: a URL without scheme, host or
// opaque part.
bool isPath(std::string_view target);
// Where a click on a link goes: nowhere (no target), onto the router whose page
// holds the link, or to the platform to open.
enum class linkRoute : uint8_t { none, push, open };
linkRoute linkRouteFor(bool inRouter, std::string_view target);
// Of the router code: pushes a link's path on the router.
void routerPush(Router* r, std::string_view path);
// The chevron of a disclosure arrow turned by angle degrees.
node* disclosureArrow(context& c, float angle);
Path disclosurePath(Rect r, float angle, bool rtl);

// A table's column order and widths, owned by the application.
struct TableLayout {
  std::vector<std::string> Order;
  std::map<std::string, float> Widths;
};

// A table's column drag.
struct tableDrag {
  std::string id;
  float dx = 0;
  bool moving = false;
  std::string fit;  // the column waiting to be fitted
};

// A request to fit a column to its content, set on a node by a table builder.
struct tableFit {
  std::string id;
  std::vector<node*> cells;
  TableLayout* layout = nullptr;
  tableDrag* drag = nullptr;
  bool done = false;
  // Gives every cell the widest cell's max-content width and records it.
  void apply();
};

// ---- sidebar ----

// One sidebar item as a pass recorded it.
struct sidebarEntry {
  std::string id, label;
};

// The build state of one sidebar in one pass (context::sidebar while its items
// are built).
struct sidebarBuild {
  node* e = nullptr;
  std::string* selected = nullptr;
  std::vector<sidebarEntry> items;  // this pass's
  std::vector<sidebarEntry> last;   // the previous pass's: the list the user saw
  int64_t depth = 0;                // expanded sections around the item being built
  node* chosen = nullptr;           // the selected item's element in this pass
  // The index in last that a delivered key (or none) and the type-ahead text
  // select from cur (-1: nothing selected); -1 when nothing is selected anew.
  int64_t next(int64_t cur, int key, std::string_view typed, bool fresh) const;
  // The keyboard handling, run as the sidebar's input action.
  void keys();
};

node* coreSidebar(context& c, std::string* selected, const std::function<void()>& fn);
node* coreSidebarSection(context& c, std::string_view title, bool* open, const std::function<void()>& fn);
node* coreSidebarItem(context& c, std::string_view id, std::shared_ptr<SVG> icon, std::string_view title);
node* coreBadge(context& c, std::string_view text);

// ---- split view ----

// The first pane's width v clamped into a track w wide (0: not laid out yet)
// between panes of at least m.
float fitSplit(float v, float w, float m);
node* split(context& c, float* size, const std::function<void()>& first, const std::function<void()>& second);
node* coreSplit(context& c, float* size, const std::function<void()>& first, const std::function<void()>& second);

// ---- overlay, toasts ----

// Builds body's elements into the pass's overlay layer, in the direction of the
// place where it is declared, and records what had focus when they appeared.
void coreOverlay(context& c, const std::function<void()>& body);

// What the toast element builder hands a renderer.
struct toastParts {
  node* e = nullptr;
  context* c = nullptr;
  std::string id;
  std::chrono::nanoseconds age{0}, remaining{0};  // remaining 0: never expires
  // The toast's action button: runs OnAction, then closes the toast.
  node* ActionButton() const;
};
// Expires toasts, builds the toast layer once per pass and runs render in it with
// the visible toasts; the layer, or none when no toast is live.
node* toastViewport(context& c, const std::function<void(node*, const std::vector<Toast>&)>& render);
toastParts coreToastBase(context& c, std::string_view id);

// ---- tooltips ----

// Declares target's tooltip for this pass and, while the window shows it, builds
// the bubble in the overlay layer and runs content on it: the bubble (or none)
// and whether focus shows it.
std::pair<node*, bool> tooltipBase(context& c, node* target, const std::function<void(node*)>& content);

// ---- indicators ----

node* coreProgress(context& c, double value);
node* coreSpinner(context& c);

// ---- toolbar overflow ----

// One entry of a toolbar's overflow list: a control the row had no room for.
struct toolbarItem {
  uint64_t id = 0;
  std::string label;
  bool toggle = false;
  bool checked = false;
  bool menu = false;
  bool disabled = false;
  bool startsGroup = false;  // a separator goes before it
};

// Appends to items the entries standing for n: n itself when it is clickable or a
// menu button, else its descendants' entries.
void appendToolbarItems(std::vector<toolbarItem>& items, const node* n);

}  // namespace ruvi::ui
