// The virtualised list's height cache, its per-pass sync and row plan, and its
// layout around the anchor row.
#include "ruvi/ui/widgets/list.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "base/log.hpp"
#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/core/value_inputs.hpp"
#include "ruvi/ui/layout/layout.hpp"
#include "ruvi/ui/motion/scroll_state.hpp"
#include "ruvi/ui/paint/paint.hpp"

namespace ruvi::ui {

// ---- row height cache ----

namespace {

constexpr int64_t blockRows = 64;

double blockSum(const heightBlock& b) {
  double s = 0;
  for (int k = 0; k < blockRows; k++)
    if (b.known & (uint64_t{1} << k)) s += b.h[static_cast<size_t>(k)];
  return s;
}

}  // namespace

size_t listHeights::lower(int64_t b) const {
  return static_cast<size_t>(std::lower_bound(ids.begin(), ids.end(), b) - ids.begin());
}

void listHeights::index() {
  if (!dirty && psum.size() == blocks.size() + 1) return;
  psum.resize(blocks.size() + 1);
  pcount.resize(blocks.size() + 1);
  psum[0] = 0;
  pcount[0] = 0;
  for (size_t k = 0; k < blocks.size(); k++) {
    psum[k + 1] = psum[k] + blocks[k].sum;
    pcount[k + 1] = pcount[k] + std::popcount(blocks[k].known);
  }
  dirty = false;
}

double listHeights::estimate() {
  index();
  const size_t k = blocks.size();
  return pcount[k] > 0 ? psum[k] / static_cast<double>(pcount[k]) : def;
}

double listHeights::height(int64_t i) {
  const int64_t b = i / blockRows;
  const size_t p = lower(b);
  if (p < ids.size() && ids[p] == b) {
    const int64_t k = i - blockRows * b;
    if (k >= 0 && (blocks[p].known & (uint64_t{1} << k))) return blocks[p].h[static_cast<size_t>(k)];
  }
  return estimate();
}

double listHeights::top(int64_t i, double gap) {
  const double est = estimate();
  i = std::clamp<int64_t>(i, 0, n);
  const int64_t b = i / blockRows;
  const size_t p = lower(b);
  const int64_t base = blockRows * b, off = i - base;
  double y = psum[p] + static_cast<double>(base - pcount[p]) * est;
  if (p < ids.size() && ids[p] == b) {
    const heightBlock& blk = blocks[p];
    for (int64_t k = 0; k < off; k++)
      y += (blk.known & (uint64_t{1} << k)) ? static_cast<double>(blk.h[static_cast<size_t>(k)]) : est;
  } else {
    y += static_cast<double>(off) * est;
  }
  return y + static_cast<double>(i) * gap;
}

int64_t listHeights::rowAt(double y, double gap) {
  if (n <= 0) return 0;
  int64_t lo = 0, hi = (n - 1) / blockRows;
  while (hi > lo) {
    const int64_t mid = (lo + hi + 1) / 2;
    if (y >= top(blockRows * mid, gap))
      lo = mid;
    else
      hi = mid - 1;
  }
  const int64_t start = blockRows * lo, end = std::min(n, start + blockRows);
  double t = top(start, gap);
  for (int64_t r = start; r < end - 1; r++) {
    const double next = t + height(r) + gap;
    if (next > y) return r;
    t = next;
  }
  return end - 1;
}

void listHeights::set(int64_t i, float v) {
  if (i < 0 || i >= n) return;
  const int64_t b = i / blockRows, k = i - blockRows * b;
  const size_t p = lower(b);
  if (p == ids.size() || ids[p] != b) {
    // A list keeps the few blocks of the rows ever on screen: room for several
    // from the first, so that scrolling on into new rows seldom grows the arrays.
    if (ids.capacity() == 0) {
      ids.reserve(initialBlocks);
      blocks.reserve(initialBlocks);
      psum.reserve(initialBlocks + 1);
      pcount.reserve(initialBlocks + 1);
    }
    ids.insert(ids.begin() + static_cast<std::ptrdiff_t>(p), b);
    blocks.insert(blocks.begin() + static_cast<std::ptrdiff_t>(p), heightBlock{});
  }
  heightBlock& blk = blocks[p];
  const uint64_t bit = uint64_t{1} << k;
  if ((blk.known & bit) && blk.h[static_cast<size_t>(k)] == v) return;
  blk.h[static_cast<size_t>(k)] = v;
  blk.known |= bit;
  blk.sum = blockSum(blk);
  dirty = true;
}

void listHeights::resize(int64_t rows) {
  rows = std::max<int64_t>(rows, 0);
  const int64_t nb = (rows + blockRows - 1) / blockRows;
  const size_t keep = lower(nb);
  ids.resize(keep);
  blocks.resize(keep);
  const int64_t r = rows - blockRows * (rows / blockRows);
  if (nb > 0 && !ids.empty() && ids.back() == nb - 1 && r > 0) {
    heightBlock& blk = blocks.back();
    blk.known &= (uint64_t{1} << r) - 1;
    blk.sum = blockSum(blk);
  }
  n = rows;
  dirty = true;
}

void listHeights::shift(int64_t d) {
  std::vector<int64_t> oldIDs;
  std::vector<heightBlock> old;
  oldIDs.swap(ids);
  old.swap(blocks);
  for (size_t p = 0; p < old.size(); p++)
    for (int k = 0; k < blockRows; k++)
      if (old[p].known & (uint64_t{1} << k)) set(blockRows * oldIDs[p] + k + d, old[p].h[static_cast<size_t>(k)]);
  dirty = true;
}

void listHeights::clear() {
  ids.clear();
  blocks.clear();
  dirty = true;
}

// ---- state ----

namespace {

// Rows planned or built late in one pass, at most: a wildly wrong estimate or a
// huge jump cannot make one frame build an unbounded number of rows.
constexpr int64_t rowCap = 4096;
// How far find looks on either side of a row's last index.
constexpr int64_t findReach = 1000;

// The element state's reference to the list state that used it last: compared,
// never followed, so it does not keep an application's state alive.
std::shared_ptr<ListState> unowned(ListState* s) { return std::shared_ptr<ListState>(std::shared_ptr<void>(), s); }

}  // namespace

ui::Key ListState::keyOf(int64_t i) const { return Key ? Key(i) : ui::Key(i); }

int64_t* ListState::cursor() {
  if (Selected) return Selected;
  if (Selection) return &lead;
  return nullptr;
}

node* ListState::liveElement(context* c) const {
  if (!c || !frame.e || frame.c != c) return nullptr;
  const engine& rt = *c->rt;
  if (frame.frame != rt.frame || frame.pass != rt.pass) return nullptr;
  return frame.owner;
}

void ListState::ScrollTo(int64_t row, Align align) { req = {.set = true, .row = row, .align = align}; }
void ListState::ScrollIntoView(int64_t row) { req = {.set = true, .near = true, .row = row}; }
void ListState::ScrollToEnd() { req = {.set = true, .end = true}; }

std::pair<int64_t, int64_t> ListState::Visible() {
  read = true;
  if (!laidOut) return {0, -1};
  return {first, last};
}

bool ListState::AtEnd() {
  read = true;
  return laidOut && atEnd;
}

namespace {

// The builder protocol around a list state's focus operations: only inside a
// live pass, as one builder call.
template <class F>
bool listCall(Context& ctx, F&& fn) {
  context* c = ctx.build();
  if (!c) return false;
  engine& rt = *c->rt;
  rt.building++;
  const bool r = fn(c);
  rt.endBuild();
  return r;
}

}  // namespace

bool ListState::Focus(Context& ctx) {
  return listCall(ctx, [&](context* c) {
    node* n = liveElement(c);
    if (!n) return false;
    n->Focus();
    return true;
  });
}

bool ListState::Focused(Context& ctx) {
  return listCall(ctx, [&](context* c) {
    node* n = liveElement(c);
    return n && n->Focused();
  });
}

bool ListState::FocusWithin(Context& ctx) {
  return listCall(ctx, [&](context* c) {
    node* n = liveElement(c);
    return n && n->FocusWithin();
  });
}

bool ListState::Shortcut(Context& ctx, platform::Modifiers mods, platform::Key key) {
  return listCall(ctx, [&](context* c) {
    c->rt->finalizeInputs(false);
    node* n = liveElement(c);
    return n && n->Shortcut(mods, key);
  });
}

// ---- sync and plan ----

std::pair<int64_t, bool> ListState::find(const ui::Key& key, int64_t near, int64_t n) const {
  if (!Key) return {0, false};
  for (int64_t d = 0; d <= findReach; d++) {
    const int64_t lo = near - d, hi = near + d;
    if (lo < 0 && hi >= n) break;
    if (lo >= 0 && lo < n && Key(lo) == key) return {lo, true};
    if (d > 0 && hi >= 0 && hi < n && Key(hi) == key) return {hi, true};
  }
  return {0, false};
}

void ListState::sync(node* e, int64_t n) {
  engine& rt = *e->c->rt;
  if (!started) {
    started = true;
    following = FollowEnd;
    selRow = lead = pivot = -1;
    header.row = -1;
  }
  heights.def = frame.theme ? frame.theme->Space(8) : 32;
  if (Key && n > 0) {
    if (!anchorKey.empty()) {
      const auto [r, found] = find(anchorKey, anchor, n);
      if (found && r != anchor) {
        heights.resize(std::max(n, heights.n));
        heights.shift(r - anchor);
        anchor = r;
        header.ok = false;
      }
    }
    int64_t* cur = cursor();
    if (cur && *cur == selRow && !selKey.empty()) {
      const auto [r, found] = find(selKey, *cur, n);
      *cur = selRow = found ? r : -1;
    }
    if (!pivotKey.empty()) {
      const auto [r, found] = find(pivotKey, pivot, n);
      pivot = found ? r : -1;
    }
  }
  if (heights.n != n) {
    heights.resize(n);
    header.ok = false;
  }
  anchor = std::max<int64_t>(std::min(anchor, n - 1), 0);

  ui::state* st = e->st;
  if (!st) return;
  if (st->list.get() == this && st->born != rt.frame && laidOut) {
    const double y = st->scrollY;
    const bool gliding = following && followLag.value > 0.5 && y > wroteY;
    if (y != wroteY && !req.set && !gliding) {
      const double maxY = std::max(0.0, st->contentH - st->h);
      const double y2 = std::clamp(y, 0.0, maxY);
      const double d = y2 - wroteY;
      const bool atBottom = maxY > 0 && y2 >= maxY - 0.5;
      if (atBottom)
        req = {.set = true, .end = true};
      else if (d >= -2.0 * st->h && d <= 2.0 * st->h)
        inset += d;  // the anchor row stays; it only moves
      else
        req = {.set = true, .offset = true, .y = y2};  // a jump: the anchor is found again
      following = FollowEnd && atBottom;
    }
  } else {
    if (st->moveFrame == rt.frame && (st->startX != st->scrollX || st->startY != st->scrollY) && !req.set)
      req = {.set = true, .offset = true, .y = std::max(0.0, st->scrollY)};
    st->list = unowned(this);
  }
  wroteY = st->scrollY;
}

std::pair<int64_t, double> ListState::anchorAt(double y) {
  const int64_t row = heights.rowAt(std::max(0.0, y + border - padTop), gap);
  return {row, heights.top(row, gap) + padTop - y};
}

std::tuple<int64_t, int64_t, int64_t> ListState::plan(node* e, node*, int64_t n) {
  if (n <= 0) return {0, 0, 0};
  if (Flow) return planFlow(e, n);
  double H = e->st ? e->st->h : 0;
  if (!(H > 0)) H = e->c->h;
  int64_t a = 0;
  double ya = 0, z = 0;
  if (req.set && req.offset) {
    if (req.hint) {
      a = std::clamp<int64_t>(req.row, 0, n - 1);
      ya = heights.top(req.row, gap) + padTop - req.y;
    } else {
      std::tie(a, ya) = anchorAt(req.y);
    }
  } else if ((req.set && req.end) || (!req.set && following)) {
    a = n - 1;
    ya = H - heights.height(n - 1);
  } else if (req.set) {
    a = std::clamp<int64_t>(req.row, 0, n - 1);
    z = -H;  // a whole visible height above as well, so any alignment can be met
  } else {
    a = anchor;
    ya = padTop - inset;
  }
  int64_t i = a;
  for (double y = ya; i < n && y < H && i - a < rowCap; i++) y += heights.height(i) + gap;
  int64_t j = a;
  for (double y = ya; j > 0 && y > z && a - j < rowCap;) {
    j--;
    y -= heights.height(j) + gap;
  }
  return {a, std::max<int64_t>(0, j - 2), std::min(n, i + 2)};
}

std::tuple<int64_t, int64_t, int64_t> ListState::planFlow(node* e, int64_t n) {
  // Where the window lay at the last layout (its top before the first), a window
  // height more on either side: the container may have scrolled since, and layout
  // builds late only what is missing from the window itself.
  const double view = e->c->h;
  const double lo = flowTop - view, hi = flowTop + 2 * view;
  const int64_t a = heights.rowAt(std::max(0.0, lo - padTop), gap);
  int64_t i = a;
  for (double y = padTop + heights.top(a, gap); i < n && y < hi && i - a < rowCap; i++) y += heights.height(i) + gap;
  return {a, std::max<int64_t>(0, a - 2), std::min(n, i + 2)};
}

std::pair<int64_t, bool> ListState::focusedRow(node* e, int64_t n) {
  engine& rt = *e->c->rt;
  if (!rt.focused || rows.empty()) return {0, false};
  auto it = rt.states.find(rt.focused);
  if (it == rt.states.end()) return {0, false};
  for (const ui::state* st = it->second.get(); st;) {
    if (st->id == e->id) return {0, false};
    if (st->parent == e->id) {
      auto r = rows.find(st->id);
      if (r == rows.end()) return {0, false};
      int64_t row = r->second.row;
      if (Key && (row >= n || Key(row) != r->second.key)) {
        const auto [found, ok] = find(r->second.key, row, n);
        if (!ok) return {0, false};
        row = found;
      }
      return {row, row < n};
    }
    auto p = rt.states.find(st->parent);
    st = p == rt.states.end() ? nullptr : p->second.get();
  }
  return {0, false};
}

bool ListState::focusElsewhere(node* e) const {
  const engine& rt = *e->c->rt;
  if (!rt.focused) return false;
  auto it = rt.states.find(rt.focused);
  if (it == rt.states.end()) return false;
  for (const ui::state* st = it->second.get(); st;) {
    if (st->id == e->id) return false;
    auto p = rt.states.find(st->parent);
    st = p == rt.states.end() ? nullptr : p->second.get();
  }
  return true;
}

void buildList(context& c, node* e, node* owner, ListState* s, int64_t n, std::function<void(int64_t)> row) {
  engine& rt = *c.rt;
  listFrame& f = s->frame;
  if (f.e && f.c == &c && f.frame == rt.frame && f.pass == rt.pass) base::Fatal("ui: a ListState shown by two Lists");
  n = std::max<int64_t>(n, 0);
  f.c = &c;
  f.e = e;
  f.owner = owner;
  f.s = s;
  f.n = n;
  f.row = std::move(row);
  f.frame = rt.frame;
  f.pass = rt.pass;
  f.theme = c.theme;
  f.rows.clear();
  f.rb = {};
  e->list = &f;
  owner->rowsOf = &f;
  if (s->Flow) e->flags &= ~flagScrollY;  // its container scrolls it
  rt.wrapElement(owner).Bind(*s);
  s->sync(e, n);
  if ((s->Selected || s->Selection) && owner == e) e->flags |= flagFocusable;
  const auto [a, from, to] = s->plan(e, owner, n);
  c.children(e, [&, a = a, from = from, to = to] {
    for (int64_t i = from; i < to; i++) f.build(i);
    // Rows outside the plan, each built once.
    std::array<int64_t, 5> extra;
    size_t extras = 0;
    const auto also = [&](int64_t i) {
      if (i < 0 || i >= n || (i >= from && i < to)) return;
      if (std::find(extra.begin(), extra.begin() + static_cast<std::ptrdiff_t>(extras), i) !=
          extra.begin() + static_cast<std::ptrdiff_t>(extras))
        return;
      extra[extras++] = i;
      f.build(i);
    };
    const auto [r, ok] = s->focusedRow(e, n);
    if (ok) also(r);
    // The header of the first rows, so that layout can pin it without a late build.
    if (s->Header && n > 0) {
      const int64_t h = s->headerAbove(a, n);
      if (h >= 0) also(h);
    }
    if (s->TabStops && ok) {
      also(r - 1);
      also(r + 1);
    } else if (s->TabStops && n > 0 && s->focusElsewhere(e)) {
      also(0);
      also(n - 1);
    }
  });
  if (!owner->valueInput) addValueInput(owner, listInput);
}

// ---- section headers and following the end ----

namespace {

// How many rows one header search looks at.
constexpr int64_t headerReach = 100000;

}  // namespace

int64_t ListState::headerAbove(int64_t row, int64_t n) {
  if (!Header || n <= 0 || row < 0) return -1;
  row = std::min(row, n - 1);
  listHeader& C = header;
  const bool usable = C.ok && (C.row < 0 || (C.row < n && Header(C.row)));
  if (usable && C.from <= row && row <= C.from + headerReach) {
    for (int64_t r = row; r > C.from; r--)
      if (Header(r)) {
        C = {r, row, r, true};
        return r;
      }
    C.from = row;
    return C.row;
  }
  if (usable && C.stop <= row && row < C.from && (C.row >= 0 || C.stop == 0)) return C.row;
  const int64_t lo = std::max<int64_t>(0, row - headerReach);
  for (int64_t r = row; r >= lo; r--)
    if (Header(r)) {
      C = {r, row, r, true};
      return r;
    }
  C = {-1, row, lo, true};
  return -1;
}

double ListState::glideToEnd(node* e, int64_t n, int64_t last, double limit, const std::function<void(double)>& kick) {
  engine& rt = *e->c->rt;
  const motionTime now = e->c->now;
  if (!FollowAnimation || !following || req.set || last != n - 1 || rt.preferences().ReduceMotion || rt.instant()) {
    followLag = {};
    followSeen = false;
    return 0;
  }
  if (followLag.at == motionTime{}) followLag.at = now;
  followLag.advance(now);
  if (followSeen && width == followWidth) {
    // The row that was last: by key, so rows removed above it do not count as growth.
    int64_t r = followRow;
    bool found = n > followRow;
    if (Key && !followKey.empty()) std::tie(r, found) = find(followKey, followRow, n);
    if (!found) {
      followLag = channel::resting(0, now);
    } else {
      const double d = heights.top(n, gap) - heights.top(r, gap) - followBelow;
      if (d > 0.5 || d < -0.5) {
        followLag.value = d > 0 ? std::min(followLag.value + d, limit) : std::max(followLag.value + d, -limit);
        followLag.retarget(0, *FollowAnimation);
      }
    }
  }
  followSeen = true;
  followRow = n - 1;
  followBelow = heights.top(n, gap) - heights.top(n - 1, gap);
  followWidth = width;
  followKey = Key ? Key(n - 1) : ui::Key();
  if (followLag.active()) rt.animating = true;
  const double lag = followLag.value;
  if (lag > 0.01 || lag < -0.01) kick(lag);
  return lag;
}

// ---- layout ----

void ListState::remember(node* e, int64_t firstRow, int64_t lastRow, bool end, double y) {
  const int64_t n = frame.n;
  if (read && (firstRow != first || lastRow != last || end != atEnd)) e->c->rt->animating = true;
  laidOut = true;
  wroteY = y;
  req = {};
  read = false;
  first = firstRow;
  last = lastRow;
  atEnd = end;
  following = FollowEnd && end;
  anchor = std::max<int64_t>(firstRow, 0);
  anchorKey.clear();
  if (n == 0) inset = 0;
  // An empty list has no first row to ask the key of.
  if (Key && !KeepOffset && firstRow >= 0 && firstRow < n) anchorKey = Key(firstRow);
  selKey.clear();
  pivotKey.clear();
  if (int64_t* cur = cursor()) {
    selRow = *cur;
    if (Key && selRow >= 0 && selRow < n) selKey = Key(selRow);
  }
  if (Key && Selection && pivot >= 0 && pivot < n) pivotKey = Key(pivot);
  rowNodes.clear(rows);
  for (const listRow& r : frame.rows) {
    listRowID& id = rowNodes.put(rows, r.e->id);
    id.row = r.i;
    id.key = r.key;  // into the kept key's storage
  }
}

namespace {

// One layout of a list: the element's insets and the rows placed so far.
struct listLayout {
  node* e;
  listFrame& f;
  ListState& s;
  int64_t n;
  double h, bT, padTop, bottomInset, innerBottom, gap;
  float innerW;
  int64_t first = 0, last = 0;
  double yFirst = 0, yLast = 0;

  double height(int64_t i) { return s.heights.height(i); }

  // Row i is built (now, late, when it was not): false once the frame is full.
  bool ensure(int64_t i) {
    if (f.at.contains(i)) return true;
    if (static_cast<int64_t>(f.rows.size()) >= rowCap) return false;
    node* r = f.buildLate(i);
    f.atNodes.put(f.at, i) = f.rows.size() - 1;
    s.heights.set(i, heightAt(r, innerW, unbounded));
    return true;
  }

  void fill() {
    while (last < n - 1 && yLast + height(last) + gap < innerBottom && ensure(last + 1)) {
      yLast += height(last) + gap;
      last++;
    }
    while (first > 0 && yFirst > bT && ensure(first - 1)) {
      first--;
      yFirst -= height(first) + gap;
    }
  }

  void move(double d) {
    yFirst += d;
    yLast += d;
  }

  double& y(int64_t i) { return f.rows[f.at[i]].y; }

  // Pins the header of the first visible row at the top edge, pushed up by the next
  // header; the header's element when it left its natural place.
  node* pinHeader(int64_t firstVis, int64_t lastRow, double viewTop) {
    const int64_t hd = s.headerAbove(firstVis, n);
    if (hd < 0) return nullptr;
    if (!f.at.contains(hd)) {
      if (!ensure(hd)) return nullptr;
      y(hd) = y(firstVis) - (s.heights.top(firstVis, gap) - s.heights.top(hd, gap));
    }
    const double hh = height(hd);
    double pin = std::max(y(hd), viewTop);
    for (int64_t r = std::max(hd, firstVis) + 1; r <= lastRow; r++)
      if (s.Header(r)) {
        pin = std::min(pin, y(r) - hh);
        break;
      }
    if (pin == y(hd)) return nullptr;
    y(hd) = pin;
    return f.rows[f.at[hd]].e;
  }

  // Closes empty space under the end or above the start, at most four rounds.
  void correct() {
    for (int round = 0; round < 4; round++) {
      if (first == 0 && last == n - 1) return;
      const double end = yLast + height(last) + bottomInset;
      if (last == n - 1 && end < h)
        move(h - end);
      else if (first == 0 && yFirst > padTop)
        move(padTop - yFirst);
      else
        return;
      fill();
    }
  }
};

// The children of a list laid out: the rows by index at their tops, then the
// absolutely positioned children.
void placeRows(listLayout& L, float x) {
  node* e = L.e;
  listFrame& f = L.f;
  std::vector<node*>& absolute = f.absolute;
  absolute.clear();
  for (node* c = e->first; c; c = c->next)
    if ((c->flags & flagOutOfFlow) && !c->listRow) absolute.push_back(c);
  std::vector<const listRow*>& order = f.order;
  order.clear();
  for (const listRow& r : f.rows) order.push_back(&r);
  std::sort(order.begin(), order.end(), [](const listRow* a, const listRow* b) { return a->i < b->i; });
  e->first = e->last = nullptr;
  const auto link = [e](node* c) {
    c->next = nullptr;
    if (e->last)
      e->last->next = c;
    else
      e->first = c;
    e->last = c;
  };
  for (const listRow* r : order) {
    link(r->e);
    r->e->x = x;
    r->e->y = static_cast<float>(r->y);
    layoutBox(r->e, L.innerW, static_cast<float>(L.height(r->i)));
  }
  for (node* c : absolute) link(c);
  layoutAbsolute(e);
}

// A flowing list: every row where the cache puts it, and the rows the window shows
// (two more on either side) built when the plan missed them. Its height was asked
// before this layout (listContentHeight); when the rows measured here change it,
// another frame lays the container out again.
void layoutFlow(listLayout& L, float insetX) {
  node* e = L.e;
  ListState& s = L.s;
  listFrame& f = L.f;
  const int64_t n = L.n;
  const double top = -static_cast<double>(laidOutOrigin(e).Y), bottom = top + e->c->h;
  s.flowTop = top;
  auto rowTop = [&](int64_t i) { return L.padTop + s.heights.top(i, L.gap); };
  int64_t firstVis = -1, lastVis = -1;
  if (bottom > 0 && top < rowTop(n)) {
    int64_t i = std::max<int64_t>(0, s.heights.rowAt(std::max(0.0, top - L.padTop), L.gap) - 2);
    for (int64_t below = 0; i < n && below < 2; i++) {
      if (rowTop(i) >= bottom) below++;
      if (!L.ensure(i)) break;
    }
  }
  for (listRow& r : f.rows) {
    r.y = rowTop(r.i);
    if (r.y + L.height(r.i) > top && r.y < bottom) {
      if (firstVis < 0 || r.i < firstVis) firstVis = r.i;
      lastVis = std::max(lastVis, r.i);
    }
  }
  if (firstVis < 0) {
    firstVis = 0;
    lastVis = -1;
  }
  placeRows(L, e->border[3] + e->pad[3]);
  const double contentH = L.padTop + s.heights.top(n, L.gap) - L.gap + L.bottomInset;
  if (std::abs(contentH - L.h) > 0.5) e->c->rt->animating = true;
  e->contentW = static_cast<double>(L.innerW) + insetX;
  e->contentH = contentH;
  e->scrollBase = 0;
  s.remember(e, firstVis, lastVis, lastVis == n - 1, 0);
}

}  // namespace

float listContentHeight(node* e, float w) {
  if (!e->list || !e->list->s || !e->list->s->Flow) return 0;
  listFrame& f = *e->list;
  ListState& s = *f.s;
  if (f.n == 0) return e->first ? boxLayout(e, w, unbounded, false).h : 0;
  if ((e->flags & flagScrollX) && e->rowMinW > 0) w = std::max(w, e->rowMinW);
  if (w != s.width) {
    s.heights.clear();
    s.width = w;
  }
  // The rows of this pass measured, the others estimated.
  for (const listRow& r : f.rows) s.heights.set(r.i, heightAt(r.e, w, unbounded));
  const double gap = std::max(0.0f, e->gapY);
  return static_cast<float>(s.heights.top(f.n, gap) - gap);
}

void layoutList(node* e, float w, float h) {
  listFrame& f = *e->list;
  ListState& s = *f.s;
  const int64_t n = f.n;
  const double bT = e->border[0], bB = e->border[2];
  const double padTop = bT + e->pad[0], bottomInset = bB + e->pad[2];
  const float insetX = e->pad[1] + e->pad[3] + e->border[1] + e->border[3];
  const float insetY = e->pad[0] + e->pad[2] + e->border[0] + e->border[2];
  float innerW = std::max(0.0f, w - insetX);
  if ((e->flags & flagScrollX) && e->rowMinW > 0) innerW = std::max(innerW, e->rowMinW);
  // Heights depend on the width.
  if (innerW != s.width) {
    s.heights.clear();
    s.width = innerW;
  }
  s.gap = std::max(0.0f, e->gapY);
  s.padTop = padTop;
  s.border = bT;
  ui::state* st = e->st;
  if (st) st->list = unowned(&s);

  if (n == 0) {
    // An ordinary box, so that a placeholder child shows.
    const usedSize u = boxLayout(e, innerW, unbounded, true);
    e->contentW = static_cast<double>(innerW) + insetX;
    e->contentH = insetY + std::max({static_cast<double>(u.h), static_cast<double>(h) - insetY, 0.0});
    layoutAbsolute(e);
    e->scrollBase = 0;
    s.remember(e, 0, -1, true, st ? st->scrollY : 0);
    return;
  }

  listLayout L{e, f, s, n, h, bT, padTop, bottomInset, h - bB, s.gap, innerW};
  f.atNodes.clear(f.at);
  for (size_t k = 0; k < f.rows.size(); k++) {
    f.rows[k].e->flags &= ~flagOutOfFlow;  // a header pinned by an earlier layout of the pass
    f.atNodes.put(f.at, f.rows[k].i) = k;
    s.heights.set(f.rows[k].i, heightAt(f.rows[k].e, innerW, unbounded));
  }
  if (s.Flow) {
    layoutFlow(L, insetX);
    return;
  }

  // The anchor row and its top, from the pending request.
  const listRequest& q = s.req;
  int64_t a = 0;
  double ya = 0;
  if ((q.set && q.end) || (!q.set && s.following)) {
    a = n - 1;
    L.ensure(a);
    ya = h - bottomInset - L.height(a);
  } else if (q.set && q.offset) {
    if (q.hint) {
      a = std::clamp<int64_t>(q.row, 0, n - 1);
      ya = s.heights.top(a, L.gap) + padTop - q.y;
    } else {
      std::tie(a, ya) = s.anchorAt(q.y);
    }
    L.ensure(a);
  } else if (q.set) {
    const int64_t r = std::clamp<int64_t>(q.row, 0, n - 1);
    L.ensure(r);
    const double hr = L.height(r);
    double visTop = bT, topLimit = padTop;
    // The row must not come to rest under its pinned header.
    if (s.Header && !s.Header(r)) {
      const int64_t hd = s.headerAbove(r, n);
      if (hd >= 0 && L.ensure(hd)) {
        visTop = bT + L.height(hd);
        topLimit = std::max(padTop, visTop);
      }
    }
    if (!q.near) {
      if (q.align == AlignCenter)
        ya = (visTop + L.innerBottom - hr) / 2;
      else if (q.align == AlignEnd)
        ya = h - bottomInset - hr;
      else
        ya = topLimit;
    } else {
      const double cur = s.heights.top(r, L.gap) + padTop - (s.heights.top(s.anchor, L.gap) + s.inset);
      if (cur < visTop || hr > L.innerBottom - visTop)
        ya = topLimit;
      else if (cur + hr > L.innerBottom)
        ya = h - bottomInset - hr;
      else
        ya = cur;
    }
    a = r;
  } else {
    a = s.anchor;
    L.ensure(a);
    ya = padTop - s.inset;
  }

  if (!f.at.contains(a)) {
    // The pass already built as many rows as a frame may hold: anchor on the built
    // row nearest to the wanted one, where the cache puts it.
    int64_t best = f.rows.front().i;
    for (const listRow& r : f.rows)
      if (std::abs(r.i - a) < std::abs(best - a)) best = r.i;
    ya += s.heights.top(best, L.gap) - s.heights.top(a, L.gap);
    a = best;
  }
  L.first = L.last = a;
  L.yFirst = L.yLast = ya;
  L.fill();
  L.correct();
  if (L.first == 0 && L.last == n - 1) {
    const double o = L.yFirst - padTop, end = L.yLast + L.height(L.last) + bottomInset;
    if (h >= end - o) {
      if (e->justify == AlignCenter)
        L.move((h - end - o) / 2);
      else if (e->justify == AlignEnd)
        L.move(h - end);
      else
        L.move(-o);
    } else if (o > 0) {
      L.move(-o);
    } else if (end < h) {
      L.move(h - end);
    }
  }
  const double lag = s.glideToEnd(e, n, L.last, h, [&L](double d) {
    L.move(d);
    L.fill();
  });
  // Overscan: two more rows on each side.
  for (int k = 0; k < 2 && L.last < n - 1 && L.ensure(L.last + 1); k++) {
    L.yLast += L.height(L.last) + L.gap;
    L.last++;
  }
  for (int k = 0; k < 2 && L.first > 0 && L.ensure(L.first - 1); k++) {
    L.first--;
    L.yFirst -= L.height(L.first) + L.gap;
  }

  const double contentH = std::max(padTop + s.heights.top(n, L.gap) - L.gap + bottomInset, static_cast<double>(h));
  const double scrollY =
      std::clamp(s.heights.top(L.first, L.gap) + padTop - L.yFirst, 0.0, std::max(0.0, contentH - h));

  // Tops: the placed run consecutively, every other built row where the cache puts it.
  for (listRow& r : f.rows) {
    if (r.i >= L.first && r.i <= L.last) continue;
    r.y = s.heights.top(r.i, L.gap) + padTop - scrollY;
  }
  {
    double y = L.yFirst;
    for (int64_t i = L.first; i <= L.last; i++) {
      f.rows[f.at[i]].y = y;
      y += L.height(i) + L.gap;
    }
  }
  int64_t firstVis = -1, lastVis = -1;
  for (int64_t i = L.first; i <= L.last; i++) {
    const double y = f.rows[f.at[i]].y;
    if (y + L.height(i) > bT && y < L.innerBottom) {
      if (firstVis < 0) firstVis = i;
      lastVis = i;
    }
  }
  if (firstVis < 0) {
    firstVis = a;
    lastVis = a - 1;
  }
  s.inset = padTop - f.rows[f.at[firstVis]].y;
  node* pinned = s.Header && lastVis >= firstVis ? L.pinHeader(firstVis, L.last, bT) : nullptr;

  // Children: the rows by index, then the absolutely positioned children.
  placeRows(L, e->border[3] + e->pad[3]);
  // Kept at the top edge however the content scrolls until the next layout.
  if (pinned) pinned->flags |= flagOutOfFlow;

  e->contentW = static_cast<double>(innerW) + insetX;
  e->contentH = contentH;
  e->scrollBase = scrollY;
  if (st) st->scrollTo(st->scrollX, scrollY);
  // The end counts as shown while the appended rows still glide in.
  const bool atEnd = L.last == n - 1 && h + 0.5 >= L.yLast + L.height(L.last) + bottomInset - lag;
  s.remember(e, firstVis, lastVis, atEnd, scrollY);
}

void relayoutList(node* e, node* hint, double y) {
  if (!e->list || !e->list->s) return;
  listFrame& f = *e->list;
  if (f.n == 0) {
    if (e->st) e->st->scrollTo(e->st->scrollX, y);
    return;
  }
  ListState& s = *f.s;
  s.req = {.set = true, .offset = true, .y = y};
  for (const listRow& r : f.rows)
    if (r.e == hint) {
      s.req.hint = true;
      s.req.row = r.i;
    }
  layoutBox(e, e->w, e->h);
}

int64_t listRowCount(const node* list) { return list->list ? list->list->n : 0; }

node* listOwner(listFrame* f) { return f->owner; }
bool listHasCursor(listFrame* f) { return f->s && (f->s->Selected || f->s->Selection); }

}  // namespace ruvi::ui
