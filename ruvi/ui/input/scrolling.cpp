// Scroll input: the wheel and trackpad, the scroll keys, and presses and drags on
// the scroll bars. Every change is immediate (the offset jumps, clamped to the
// content). Nested containers are tried innermost first; the first whose offset
// actually changes takes the input, so one at its end passes it outwards.
#include <algorithm>

#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/paint/paint.hpp"

namespace ruvi::ui {

namespace {

constexpr uint32_t scrollFlags = flagScrollX | flagScrollY;
// One arrow-key step, and the amount a page step leaves visible.
constexpr float keyStep = 40;
// Far enough to reach either end of any content.
constexpr float toEnd = 1e9f;
// A press on a track pages by this share of the view.
constexpr double trackPage = 0.9;

// The bars of st as input sees them: the content size given (a drag's captured
// one), the current box and offsets.
scrollBarRects barsOf(const state* st, double contentW, double contentH, float width) {
  return scrollBars(st->flags, st->x, st->y, st->w, st->h, static_cast<float>(contentW), static_cast<float>(contentH),
                    static_cast<float>(st->scrollX), static_cast<float>(st->scrollY), width, st->rtl, st->barInset);
}

// A window point in st's layout coordinates, the space of its bars.
Point layoutPoint(const state* st, float x, float y) {
  const Point l = st->local(x, y);
  return {l.X + st->x, l.Y + st->y};
}

}  // namespace

double dragTo(double from, double delta, double travel, double startRange, double range) {
  if (startRange <= 0 || range <= 0) return 0;
  return std::clamp(from / startRange + delta / travel, 0.0, 1.0) * range;
}

bool scrollBy(state* st, float dx, float dy) {
  if (st->rtl) dx = -dx;
  double ny = st->scrollY, nx = st->scrollX;
  if (dy != 0 && (st->flags & flagScrollY)) ny = std::max(0.0, std::min(st->scrollY + dy, st->contentH - st->h));
  if (dx != 0 && (st->flags & flagScrollX)) nx = std::max(0.0, std::min(st->scrollX + dx, st->contentW - st->w));
  if (nx == st->scrollX && ny == st->scrollY) return false;
  st->dropGlide();
  st->scrollTo(nx, ny);
  return true;
}

void engine::scroll(float dx, float dy, platform::Modifiers m, bool precise) {
  chain.clear();
  appendHitChain(chain, pointerX, pointerY);
  if (state* hs = handler(chain)) {
    InputEvent ev;
    ev.Kind = InputScroll;
    ev.DX = dx, ev.DY = dy;
    ev.Mods = m;
    ev.Precise = precise;
    if (deliver(hs, ev)) return;
  }
  // Shift turns a plain wheel sideways; a gesture with a sideways part stays as it is.
  const bool swapped = (m & platform::ModShift) && dx == 0;
  if (swapped) dx = dy, dy = 0;
  for (uint64_t id : chain) {
    auto it = states.find(id);
    if (it == states.end()) continue;
    state* st = it->second.get();
    Point d = st->vector(pointerX, pointerY, dx, dy);
    // scrollBy mirrors sideways deltas right to left; a turned wheel is not mirrored.
    if (swapped && st->rtl) d.X = -d.X;
    if (scrollBy(st, d.X, d.Y)) {
      requestFrame();
      return;
    }
  }
}

bool engine::scrollKey(platform::Modifiers m, platform::Key key) {
  using namespace platform;
  float sx = 0, sy = 0;
  int page = 0;
  const bool plain = m == 0;
  if (plain && key == KeyDown)
    sy = keyStep;
  else if (plain && key == KeyUp)
    sy = -keyStep;
  else if (plain && key == KeyRight)
    sx = keyStep;
  else if (plain && key == KeyLeft)
    sx = -keyStep;
  else if (plain && (key == KeyPageDown || key == KeySpace))
    page = 1;
  else if ((plain && key == KeyPageUp) || (m == ModShift && key == KeySpace))
    page = -1;
  else if (((plain || m == commandMod) && key == KeyHome) || (m == commandMod && key == KeyUp))
    sy = -toEnd;
  else if (((plain || m == commandMod) && key == KeyEnd) || (m == commandMod && key == KeyDown))
    sy = toEnd;
  else
    return false;

  focusChain(focusIDs);
  const bool anyScrolls = std::any_of(focusIDs.begin(), focusIDs.end(), [&](uint64_t id) {
    auto it = states.find(id);
    return it != states.end() && (it->second->flags & scrollFlags);
  });
  if (!anyScrolls) {
    focusIDs.clear();
    const size3 s = host->size();
    if (pointerIn && pointerX >= 0 && pointerY >= 0 && pointerX < s.w && pointerY < s.h)
      appendHitChain(focusIDs, pointerX, pointerY);
  }
  for (uint64_t id : focusIDs) {
    auto it = states.find(id);
    if (it == states.end() || !(it->second->flags & scrollFlags)) continue;
    state* st = it->second.get();
    const float dy = page ? static_cast<float>(page) * std::max(st->h - keyStep, st->h * 0.5f) : sy;
    if (scrollBy(st, sx, dy)) {
      requestFrame();
      return true;
    }
  }
  return false;
}

bool engine::scrollbarPress(const std::vector<uint64_t>& ids, float x, float y) {
  for (uint64_t id : ids) {
    auto it = states.find(id);
    if (it == states.end() || !(it->second->flags & scrollFlags)) continue;
    state* st = it->second.get();
    const Point p = layoutPoint(st, x, y);
    const scrollBarRects b = barsOf(st, st->contentW, st->contentH, barWidth);
    double nx = st->scrollX, ny = st->scrollY;
    if (b.v && b.vTrack.Contains(p.X, p.Y)) {
      if (p.Y >= b.vThumb.Y && p.Y < b.vThumb.Y + b.vThumb.H) {
        scrollDrag = {st, st->contentW, st->contentH, false, p.Y, st->scrollY};
        st->dropGlide();
        requestFrame();
        return true;
      }
      ny = p.Y < b.vThumb.Y ? std::max(0.0, st->scrollY - trackPage * st->h)
                            : std::min(st->contentH - st->h, st->scrollY + trackPage * st->h);
    } else if (b.h && b.hTrack.Contains(p.X, p.Y)) {
      if (p.X >= b.hThumb.X && p.X < b.hThumb.X + b.hThumb.W) {
        scrollDrag = {st, st->contentW, st->contentH, true, p.X, st->scrollX};
        st->dropGlide();
        requestFrame();
        return true;
      }
      const bool back = st->rtl ? p.X >= b.hThumb.X + b.hThumb.W : p.X < b.hThumb.X;
      nx = back ? std::max(0.0, st->scrollX - trackPage * st->w)
                : std::min(st->contentW - st->w, st->scrollX + trackPage * st->w);
    } else {
      continue;
    }
    // Paging goes through the scroll state like every user scroll: a tracked
    // state's glide would otherwise carry on from the old offset, and its stale
    // offsets would be taken back at the next placement.
    st->dropGlide();
    st->scrollTo(nx, ny);
    requestFrame();
    return true;
  }
  return false;
}

void engine::scrollbarDrag(float x, float y) {
  state* st = scrollDrag.st;
  if (!st) return;
  const scrollBarRects b = barsOf(st, scrollDrag.contentW, scrollDrag.contentH, barWidth);
  const Point p = layoutPoint(st, x, y);
  double nx = st->scrollX, ny = st->scrollY;
  if (scrollDrag.horizontal) {
    const double travel = (b.hTrack.W - 4) - b.hThumb.W;
    if (travel > 0) {
      double delta = p.X - scrollDrag.start;
      if (st->rtl) delta = -delta;
      nx = dragTo(scrollDrag.from, delta, travel, scrollDrag.contentW - st->w, st->contentW - st->w);
    }
  } else {
    const double travel = (b.vTrack.H - 4) - b.vThumb.H;
    if (travel > 0) ny = dragTo(scrollDrag.from, p.Y - scrollDrag.start, travel, scrollDrag.contentH - st->h, st->contentH - st->h);
  }
  st->scrollTo(nx, ny);
}

}  // namespace ruvi::ui
