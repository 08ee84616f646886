#pragma once
// The virtualised list: a vertically scrolling list of n rows of which only the
// rows near the visible part are built. Its memory across passes is a ListState
// (the application's, or one kept in the list element's local state): the scroll
// anchor (a row and how far its top lies above the content top), the row height
// cache, the pending scroll request and the bookkeeping of the selection keys.
//
// Each build pass syncs the state with the row count and keys, takes over user
// scrolling since the last layout and plans the rows around the anchor
// (buildList); layout measures them, builds the ones the estimates missed,
// places the rows around the anchor and records the next anchor (layoutList).
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ruvi/ui/drag/dragdrop.hpp"
#include "ruvi/ui/core/handle.hpp"
#include "ruvi/ui/motion/motion.hpp"

namespace ruvi::ui {

// The measured heights of 64 consecutive rows (block b holds rows 64b to 64b + 63).
struct heightBlock {
  std::array<float, 64> h{};
  uint64_t known = 0;  // bit k: row 64b + k was measured
  double sum = 0;      // sum of the known heights, recomputed after every change
};

// Measured row heights kept sparsely by blocks of 64 rows; a row never measured
// counts as the average of the measured ones (def while there are none). Storage
// grows with the blocks that hold a measured row, not with n.
struct listHeights {
  int64_t n = 0;
  std::vector<int64_t> ids;  // block numbers, ascending
  std::vector<heightBlock> blocks;
  static constexpr size_t initialBlocks = 8;
  double def = 0;
  std::vector<double> psum;     // psum[k]: sum of blocks[j].sum for j < k
  std::vector<int64_t> pcount;  // pcount[k]: measured rows of blocks[j] for j < k
  bool dirty = false;

  void index();
  double estimate();
  double height(int64_t i);
  double top(int64_t i, double gap);
  int64_t rowAt(double y, double gap);
  void set(int64_t i, float v);
  void resize(int64_t n);
  void shift(int64_t d);
  void clear();

 private:
  // The position in ids of the first block number >= b.
  size_t lower(int64_t b) const;
};

struct ListState;

// The value a row drag carries: the list state the rows come from and the rows,
// ascending, as they were when the drag started.
struct rowDrag final : dragItems {
  ListState* s = nullptr;
  std::vector<int64_t> rows;
  rowDrag(ListState* st, std::vector<int64_t> r) : s(st), rows(std::move(r)) {}
  int64_t dragCount() const override { return static_cast<int64_t>(rows.size()); }
};

// The last answer of headerAbove: the header found (-1 none), the highest row the
// answer is known for and the lowest row it covers.
struct listHeader {
  int64_t row = -1, from = 0, stop = 0;
  bool ok = false;
};

// A pending scroll request, consumed by the next layout.
struct listRequest {
  bool set = false, end = false, near = false, offset = false, hint = false;
  int64_t row = 0;
  Align align = AlignStart;
  double y = 0;
};

// The multiple-selection set of row keys; the application brings the container.
class Selector {
 public:
  virtual ~Selector() = default;
  virtual bool clear() = 0;
  virtual bool has(const ui::Key& key) const = 0;
  virtual bool set(const ui::Key& key, bool on) = 0;
  virtual int64_t size() const = 0;
};

// A row built in this pass: its index, key, element and top (set by layout,
// relative to the list element's top edge).
struct listRow {
  int64_t i = 0;
  ui::Key key;
  node* e = nullptr;
  double y = 0;
};

struct listRowID {
  int64_t row = 0;
  ui::Key key;
};

// The row whose content is being built.
struct rowBuild {
  listFrame* f = nullptr;
  int64_t i = 0;
  ui::Key key;
  bool chosen = false;
};

// The map nodes of entries taken out of a hash map that is emptied and filled again
// every pass, so that the rows of the next pass take them instead of allocating.
template <class K, class V>
struct keptNodes {
  using map = std::unordered_map<K, V>;
  std::vector<typename map::node_type> spare;

  void clear(map& m) {
    while (!m.empty()) spare.push_back(m.extract(m.begin()));
  }
  // The entry of k, made from a kept node when it is new.
  V& put(map& m, const K& k) {
    if (auto it = m.find(k); it != m.end()) return it->second;
    if (spare.empty()) return m[k];
    typename map::node_type nh = std::move(spare.back());
    spare.pop_back();
    nh.key() = k;
    return m.insert(std::move(nh)).position->second;
  }
};

// The rows of one list in the current pass.
struct listFrame {
  context* c = nullptr;
  node* e = nullptr;
  node* owner = nullptr;
  ListState* s = nullptr;
  int64_t n = 0;
  std::function<void(int64_t)> row;
  uint64_t frame = 0;
  int pass = 0;
  Theme* theme = nullptr;
  std::vector<listRow> rows;
  std::unordered_map<int64_t, size_t> at;
  keptNodes<int64_t, size_t> atNodes;
  // The layout's child order (the rows by index) and absolute children, kept
  // between passes for their storage.
  std::vector<const listRow*> order;
  std::vector<node*> absolute;
  rowBuild rb;

  // Builds row i under the current parent and records it.
  node* build(int64_t i);
  // The rows a drag picked up at row i carries: every selected row when i is
  // selected, else i alone; ascending.
  std::vector<int64_t> dragged(int64_t i) const;
  // Drag to reorder, once per pass: the list takes its own rows, shows where they
  // would land and hands a real move to Reorder.
  void reorder();
  // The insertion index for a pointer at window y: the first row whose middle lies
  // below it, by the rows of the last layout; header rows take no part.
  int64_t dropAt(float y) const;
  // The same during layout, under the list element.
  node* buildLate(int64_t i);
};

struct ListState : Handle {
  // Configuration.
  std::function<ui::Key(int64_t)> Key;
  bool KeepOffset = false;
  bool FollowEnd = false;
  std::shared_ptr<Animation> FollowAnimation;
  int64_t* Selected = nullptr;
  std::shared_ptr<ui::Selector> Selection;
  std::function<std::string(int64_t)> Label;
  std::function<bool(int64_t)> Header;
  std::function<void(const std::vector<int64_t>&, int64_t)> Reorder;
  // The list scrolls with its container instead of by itself: it is as tall as its
  // rows, each where the height cache puts it, and builds the rows near the part of
  // the window it lies in.
  bool Flow = false;
  // The rows Tab reaches next are built wherever the list is scrolled, so that Tab
  // and Shift+Tab keep to the rows' order (for rows that each hold a control):
  // while focus is elsewhere in the window, the first and the last row, where it
  // enters the list; while a row holds it, the rows beside that one.
  bool TabStops = false;

  // Requests, taken by the next layout; a later one replaces a pending one.
  void ScrollTo(int64_t row, Align align);
  void ScrollIntoView(int64_t row);
  void ScrollToEnd();
  // The visible rows of the last layout ((0, -1) before it) and whether it showed
  // the end; reading either asks for another frame when the next layout changes them.
  std::pair<int64_t, int64_t> Visible();
  bool AtEnd();
  // Focus and shortcuts of the list element built with this state in the current
  // pass of ctx's window; false or nothing otherwise.
  bool Focus(Context& ctx);
  bool Focused(Context& ctx);
  bool FocusWithin(Context& ctx);
  bool Shortcut(Context& ctx, platform::Modifiers mods, platform::Key key);

  // Private bookkeeping of the list code.
  int64_t anchor = 0;
  double inset = 0;
  ui::Key anchorKey;
  bool following = false, started = false;
  channel followLag;
  // The end as the last layout saw it, to measure what was appended since.
  int64_t followRow = 0;
  ui::Key followKey;
  double followBelow = 0;
  float followWidth = 0;
  bool followSeen = false;
  listHeader header;
  bool laidOut = false;
  double wroteY = 0;
  listRequest req;
  listHeights heights;
  float width = 0;
  double gap = 0, padTop = 0, border = 0;
  int64_t first = 0, last = -1;
  bool atEnd = false, read = false;
  // A flowing list: the window's top edge in the list's coordinates at the last layout.
  double flowTop = 0;
  int64_t selRow = -1;
  ui::Key selKey;
  int64_t lead = -1, pivot = -1, span = 0;
  ui::Key pivotKey;
  std::unordered_map<uint64_t, listRowID> rows;
  keptNodes<uint64_t, listRowID> rowNodes;
  listFrame frame;

  // Brings the state in line with n rows and takes over user scrolling (the
  // build pass's first step).
  void sync(node* e, int64_t n);
  // The row with key within 1000 rows of near.
  std::pair<int64_t, bool> find(const ui::Key& key, int64_t near, int64_t n) const;
  // The row at scroll offset y and its top relative to the element's top edge.
  std::pair<int64_t, double> anchorAt(double y);
  // The anchor row and the rows [from, to) to build in this pass.
  std::tuple<int64_t, int64_t, int64_t> plan(node* e, node* owner, int64_t n);
  // The same for a flowing list: the rows within one window height of the window.
  std::tuple<int64_t, int64_t, int64_t> planFlow(node* e, int64_t n);
  // The row holding keyboard focus, found again by its key.
  std::pair<int64_t, bool> focusedRow(node* e, int64_t n);
  // Whether an element outside the list element e holds keyboard focus.
  bool focusElsewhere(node* e) const;
  // Records the outcome of a layout.
  void remember(node* e, int64_t first, int64_t last, bool atEnd, double y);
  // The nearest header at or above row, -1 when none; cached, so that asking for
  // the rows of the next frame looks at few rows.
  int64_t headerAbove(int64_t row, int64_t n);
  // Updates the follow lag (the content appended at the end while following,
  // gliding to zero) and returns it; kick(lag) moves the placed rows by it.
  double glideToEnd(node* e, int64_t n, int64_t last, double limit, const std::function<void(double)>& kick);
  // The row key of i: Key(i), or the index itself.
  ui::Key keyOf(int64_t i) const;
  // The selection cursor (Selected, else the lead of a Selection); none: nullptr.
  int64_t* cursor();
  // Whether this state's list element was built in c's current pass.
  node* liveElement(context* c) const;
};

// The row handle given to a Rows function.
struct ListRow {
  ui::Context* Context = nullptr;
  int64_t Index = 0;
  Element owner;
  bool selected = false;

  bool Selected() const;
  bool ListFocused() const;
};

// What a list made without a row function keeps in its state until Rows.
struct listDecl {
  ListState* state = nullptr;
  int64_t count = 0;
  bool built = false;
  uint64_t frame = 0;
  int pass = 0;
};

// The list builder: at most one row function (more stop the program), called for
// each built row with its index. Without one, the rows come from Element::Rows.
// The row function is kept until layout, which may build rows late: it must not
// capture the view's locals by reference.
// Without a state the list keeps one in its element's local state.
Element listWith(Context& ctx, ListState* state, int64_t n, std::span<const std::function<void(int64_t)>> rows);
template <class... F>
Element List(Context& ctx, ListState* state, int64_t n, F&&... row) {
  std::function<void(int64_t)> fns[] = {std::function<void(int64_t)>(std::forward<F>(row))..., nullptr};
  return listWith(ctx, state, n, std::span<const std::function<void(int64_t)>>(fns, sizeof...(F)));
}

// The list element, its rows and the per-pass plan.
node* coreList(context& c, ListState* s, int64_t n, std::function<void(int64_t)> row);
void buildList(context& c, node* e, node* owner, ListState* s, int64_t n, std::function<void(int64_t)> row);

}  // namespace ruvi::ui
