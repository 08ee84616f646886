// Scroll state and smooth scrolling (ScrollState, TrackScroll, the glide, ScrollWith)
// and scrolling elements into view through every scrolling ancestor.
#include "ruvi/ui/motion/scroll_state.hpp"

#include <algorithm>
#include <cmath>

#include "base/log.hpp"
#include "ruvi/ui/layout/layout.hpp"

namespace ruvi::ui {

// Only records the request; glide() starts the channels when a container next adopts this state,
// and the target is clamped there because the extent may be unknown now. A call during a glide
// replaces the target and the animation but keeps the channels, so the motion goes on from where
// it is.
void ScrollState::ScrollTo(float x, float y, const Animation& a) {
  finiteMotion(x, "ui: scroll values must be finite");
  finiteMotion(y, "ui: scroll values must be finite");
  if (a.Duration.count() < 0 || a.Delay.count() < 0) base::Fatal("ui: animation durations must not be negative");
  if (!glide) glide.emplace();
  glide->to = {x, y};
  glide->a = a;
  glide->moved = true;
}

ScrollState::~ScrollState() {
  if (!state) return;
  // Bound in every window it was tracked in: the containers of those windows
  // (and the nodes of a pass in progress) may still point here.
  for (const auto& b : state->bindings) {
    engine* e = b->window ? b->window->runtime() : nullptr;
    if (!e) continue;
    for (auto& [_, st] : e->states)
      if (st->track == this) st->track = nullptr;
    int left = e->c.used;
    for (const auto& block : e->c.chunks)
      for (node& n : *block) {
        if (left-- <= 0) break;
        if (n.track == this) n.track = nullptr;
      }
  }
}

// Keeps the offsets from before the first move of a frame: moving from 0 to 40 and then to 60 in
// one frame leaves the start at 0.
void state::beginMove() {
  if (!rt || moveFrame == rt->frame) return;
  moveFrame = rt->frame;
  startX = scrollX;
  startY = scrollY;
}

// Writes through to the tracked state, since the next adoptScroll takes the state's offsets over
// the container's and would undo the move.
void state::scrollTo(double x, double y) {
  scrollX = x;
  scrollY = y;
  if (track) {
    track->X = static_cast<float>(x);
    track->Y = static_cast<float>(y);
  }
}

void state::dropGlide() {
  if (track) track->glide.reset();
}

void engine::reveal(uint64_t id) {
  if (std::find(revealIDs.begin(), revealIDs.end(), id) == revealIDs.end()) revealIDs.push_back(id);
  requestFrame();
}

// ---- tracking and gliding ----

void publishScrollMax(state* st, double maxX, double maxY) {
  if (ScrollState* s = st->track) {
    s->MaxX = static_cast<float>(maxX);
    s->MaxY = static_cast<float>(maxY);
    s->measured = true;
  }
}

// Answers whether the container's offsets changed. The glide runs first so that the comparison
// picks up its new offsets; comparing in float keeps a merely rounded copy from counting as a
// written offset.
bool adoptScroll(node* n) {
  state* st = n->st;
  if (!st) return false;
  st->track = n->track;
  ScrollState* s = st->track;
  if (!s) return false;
  if (s->glide) glide(n, *s);
  if (s->X == static_cast<float>(st->scrollX) && s->Y == static_cast<float>(st->scrollY)) return false;
  st->beginMove();
  st->scrollX = s->X;
  st->scrollY = s->Y;
  return true;
}

void glide(node* n, ScrollState& s) {
  engine& e = *n->c->rt;
  state* st = n->st;
  scrollGlide& g = *s.glide;
  const motionTime now = n->c->now;
  // A glide not advanced in the previous frame starts again from the container's offset. Last
  // advanced in frame 7, it continues in frame 8 (8 < 8 fails) but restarts in frame 9.
  if (!g.placed || g.frame + 1 < e.frame) {
    g.x = channel::resting(st->scrollX, now);
    g.y = channel::resting(st->scrollY, now);
    g.placed = true;
    g.moved = true;
  }
  g.frame = e.frame;
  if (g.moved && !s.measured) {
    // No placement has told the extent yet: the request waits for one rather than
    // being clamped to nothing.
    e.animating = true;
    return;
  }
  if (g.moved) {
    g.moved = false;
    const double tx = std::clamp(static_cast<double>(g.to[0]), 0.0, static_cast<double>(std::max(s.MaxX, 0.0f)));
    const double ty = std::clamp(static_cast<double>(g.to[1]), 0.0, static_cast<double>(std::max(s.MaxY, 0.0f)));
    if (e.preferences().ReduceMotion || e.instant()) {
      g.x.jump(tx, now);
      g.y.jump(ty, now);
    } else {
      headFor(g.x, tx, g.a, now);
      headFor(g.y, ty, g.a, now);
    }
  }
  g.x.advance(now);
  g.y.advance(now);
  s.X = static_cast<float>(g.x.value);
  s.Y = static_cast<float>(g.y.value);
  // At rest the glide is destroyed, and g refers into it, so nothing may use g afterwards.
  if (g.x.active() || g.y.active())
    e.animating = true;
  else
    s.glide.reset();
}

node* node::TrackScroll(ScrollState* s) {
  if (!c || !c->rt) return this;
  if (s) c->rt->wrapElement(this).Bind(*s);
  track = s;
  // Children already built used the old offset, so a changed one marks the pass consumed and the
  // view runs again.
  if (adoptScroll(this) && first) c->rt->consumed = true;
  return this;
}

node* node::ScrollIntoView() {
  if (c && c->rt && !c->rt->closed && st) c->reveal.push_back(this);
  return this;
}

node* node::ScrollWith(node* other) {
  followX = other;
  return this;
}

Element Element::TrackScroll(ScrollState* s) const {
  ui::node* n = node();
  if (!n) return {};
  n->TrackScroll(s);
  return *this;
}

Element Element::ScrollIntoView() const {
  ui::node* n = node();
  if (!n) return {};
  n->ScrollIntoView();
  return *this;
}

Element Element::ScrollWith(const Element& other) const {
  ui::node* n = node();
  if (!n) return {};
  n->ScrollWith(nodeFor(other));
  return *this;
}

// ---- scrolling into view ----

double nearest(double o, double a, double b, double lo, double hi) {
  // With o = 0, a span of 50 to 100 and a view of 0 to 95, the end is 5 too far and the result is
  // 5. A span of 150 to 450 at o = 100 would need 255 to show its end but moves only 50, which
  // puts its start at lo.
  const double start = a - o, end = b - o;
  if (start < lo) return o - (lo - start);
  if (end > hi) return o + std::min(end - hi, start - lo);
  return o;
}

void revealAll(node* root, const std::vector<uint64_t>& ids) {
  // Up to four requests are found without allocating.
  std::array<node*, 4> small{};
  std::vector<node*> large;
  node** found = small.data();
  if (ids.size() > small.size()) {
    large.assign(ids.size(), nullptr);
    found = large.data();
  }
  // Depth first, parents before children: the first element with an id wins.
  for (node* n = root; n;) {
    for (size_t i = 0; i < ids.size(); i++)
      if (ids[i] == n->id) {
        if (!found[i]) found[i] = n;
        break;
      }
    if (n->first) {
      n = n->first;
      continue;
    }
    while (n && !n->next) n = n->parent;
    if (n) n = n->next;
  }
  for (size_t i = 0; i < ids.size(); i++)
    if (found[i]) reveal(found[i]);
}

// Walks outwards with the rectangle in each parent's coordinates, moving inner containers first
// and carrying the scrolled position on. A 50-high row at 250 in a 60-high view scrolls that view
// to 240 and lands at 10; with the view itself at 80, the next container sees the row at 90.
void reveal(node* n) {
  while (n->parent && n->parent->kind == kindText) n = n->parent;
  double x = n->x, y = n->y;
  const double w = n->w, h = n->h;
  node* child = n;
  for (node* c = n->parent; c; child = c, c = c->parent) {
    if (!scrolls(c) || !c->st || (child->flags & flagOutOfFlow)) {
      x += c->x;
      y += c->y;
      continue;
    }
    state* st = c->st;
    adoptScroll(c);
    const auto [maxX, maxY] = maxScroll(c);
    double yy = y + c->scrollBase;
    // Right to left, scrollX counts from the right end while x runs from the left: with a maxX of
    // 300, a scrollX of 0 is a left offset of 300.
    const bool rtl = (c->flags & flagScrollX) && (c->dir & dirRTL);
    const double left = rtl ? maxX - st->scrollX : st->scrollX;
    double newX = std::clamp(nearest(left, x, x + w, c->border[3], c->w - c->border[1]), 0.0, maxX);
    if (rtl) newX = maxX - newX;
    const double newY = std::clamp(nearest(st->scrollY, yy, yy + h, c->border[0], c->h - c->border[2]), 0.0, maxY);
    if (newX != st->scrollX || newY != st->scrollY) {
      st->beginMove();
      if (!c->list) {
        st->scrollTo(newX, newY);
      } else {
        // Laying the list out again may shift the child, so its position is corrected by the
        // difference before going on to the outer containers.
        const float before = child->y;
        relayoutList(c, child, newY);
        yy = y + (child->y - before) + c->scrollBase;
      }
    }
    x -= rtl ? maxX - st->scrollX : st->scrollX;
    y = yy - st->scrollY;
    x += c->x;
    y += c->y;
  }
}

}  // namespace ruvi::ui
