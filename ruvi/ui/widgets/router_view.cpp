// The router view: the router element, one level of pages, the page elements
// keyed by page id, routes and their matching, nested views, and the back and
// forward keys.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <span>

#include "base/log.hpp"
#include "ruvi/ui/core/builders.hpp"
#include "ruvi/ui/core/defaults.hpp"
#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/paint/paint.hpp"
#include "ruvi/ui/widgets/router.hpp"
#include "ruvi/ui/motion/transition.hpp"

namespace ruvi::ui {

namespace {

constexpr uint8_t rolePage = static_cast<uint8_t>(platform::AccessRole::Group) + 2;

// The sizing of router and page elements: they take the free space of their
// container and may shrink below their content.
node* fillFree(node* n) { return n->Grow(1)->MinWidth(0)->MinHeight(0); }

// A router view's element: a column that fills its container.
node* routerElement(context& c) {
  node* n = fillFree(c.newElement(kindBox))->AlignSelf(AlignStretch);
  n->widget = "Router";
  return n;
}

struct navKey {
  platform::Modifiers mods;
  platform::Key key;
};
// The pointer's side buttons arrive as keys without modifiers.
constexpr navKey backKeys[] = {{0, platform::KeyBack}, {platform::ModCommand, platform::KeyBracketLeft}};
constexpr navKey forwardKeys[] = {{0, platform::KeyForward}, {platform::ModCommand, platform::KeyBracketRight}};

// Page changes: the default timings, the slide's parallax (percent of the width)
// and the moving page's shadow; focus walks stop after this many ancestors.
constexpr auto defaultFade = std::chrono::milliseconds(150);
constexpr auto defaultSlide = std::chrono::milliseconds(250);
constexpr float slideParallax = 30;
constexpr float slideShadowBlur = 16;
constexpr Color slideShadow = RGBA(0, 0, 0, 38);
constexpr int maxFocusWalk = 1024;
constexpr int maxKeptPages = 10;

// The alpha of the dimming over the resting page of a slide at s: up to 6 % black.
uint8_t dimAlpha(float s) {
  const double a = 0.06 * s;
  if (a <= 0) return 0;
  if (a >= 1) return 255;
  return static_cast<uint8_t>(std::floor(255 * a + 0.5));
}

// What a slide paints under its pages: the nearest ancestor's background that
// shows, else the theme's.
Color backdrop(const context& c, const node* n) {
  for (const node* a = n->parent; a; a = a->parent)
    if (a->bg.A > 0) return a->bg;
  return c.theme ? c.theme->Background : Color{};
}

}  // namespace

// ---- router views ----

Element Router::View(Context& ctx, const pageFunc& fn) {
  return buildElement(ctx, [&](context& c) { return coreView(c, fn); });
}

node* Router::coreView(context& c, const pageFunc& fn) {
  rt = c.rt->owner;
  node* n = routerElement(c);
  c.rt->wrapElement(n).Bind(*this);
  keys(c, n);
  build(c, n, view, nullptr, fn);
  return n;
}

Element Route::View(Context& ctx, const pageFunc& fn) {
  return buildElement(ctx, [&](context& c) { return coreView(c, fn); });
}

node* Route::coreView(context& c, const pageFunc& fn) {
  if (rest < 0) base::Fatal("ui: Route.View with no {name...} in the pattern matched");
  node* n = routerElement(c);
  std::vector<int64_t>& layouts = entry->layouts;
  if (layouts.size() < static_cast<size_t>(level) + 1) layouts.resize(static_cast<size_t>(level) + 1, -1);
  layouts[static_cast<size_t>(level)] = offset + rest;
  routeView& v = coreLocal<routeView>(n, ui::Key("view"), [] { return routeView{}; });
  router->build(c, n, v, this, fn);
  return n;
}

void Router::build(context& c, node* n, routeView& v, Route* parent, const pageFunc& fn) {
  std::shared_ptr<routeEntry> entry = currentRef();
  const int level = parent ? parent->level + 1 : 0;
  if (parent) entry = parent->entry;
  if (v.shown && pageAt(*v.shown, level) != pageAt(*entry, level)) {
    show(c, n, v, parent, entry);
  } else {
    v.shown = entry;  // the same page (a query change builds it again)
  }

  double p = 1;
  if (v.leaving) {
    v.progress.advance(c.now);
    if (v.progress.active()) {
      p = std::clamp(v.progress.value, 0.0, 1.0);
      c.rt->animating = true;
    } else {
      v.leaving.reset();
    }
  }

  c.children(n, [&] {
    node* shown;
    if (!v.leaving) {
      shown = page(c, parent, entry, fn, false);
    } else if (v.dir == 0) {
      shown = page(c, parent, entry, fn, false)->Opacity(static_cast<float>(p));
    } else {
      shown = slide(c, n, v, parent, entry, fn, static_cast<float>(p));
    }
    keep(c, n, v, level, *entry);
    if (v.focusing) {
      v.focusing = false;
      focusPage(c, shown, *entry);
    }
  });

  if (v.announcing) {
    v.announcing = false;
    if (!entry->title.empty() && !c.inert) c.rt->announcements.push_back(entry->title);
  }
}

node* Router::slide(context& c, node* n, const routeView& v, Route* parent, const std::shared_ptr<routeEntry>& entry,
                    const pageFunc& fn, float p) {
  n->Clip();
  const Color bg = backdrop(c, n);
  node* old = page(c, parent, v.leaving, fn, true);
  node* shown = page(c, parent, entry, fn, false);
  // Forward, the new page moves in over the old one; back, the old one moves out
  // and uncovers the new one.
  const bool forward = v.dir > 0;
  node* moving = forward ? shown : old;
  node* resting = forward ? old : shown;
  const float s = forward ? p : 1 - p;
  moving->Absolute()->Top(0)->WidthPercent(100)->HeightPercent(100)->StartPercent((1 - s) * 100);
  moving->Background(bg)->Shadow(0, 0, slideShadowBlur, 0, slideShadow);
  resting->StartPercent(-slideParallax * s)->Background(bg);
  const Color dim = RGBA(0, 0, 0, dimAlpha(s));
  resting->DrawOver([dim](Painter& pt, Rect box) {
    if (dim.A) pt.Fill(box, dim, 0);
  });
  return shown;
}

node* Router::page(context& c, Route* parent, const std::shared_ptr<routeEntry>& entry, const pageFunc& fn,
                   bool leaving) {
  Route r;
  r.router = this;
  r.entry = entry;
  if (parent) {
    r.level = parent->level + 1;
    r.offset = parent->offset + parent->rest;
    r.base.reserve(parent->base.size() + parent->params.size());
    r.base = parent->base;
    r.base.insert(r.base.end(), parent->params.begin(), parent->params.end());
  }
  std::vector<std::string> segs = segmentsOf(entry->loc);
  const auto from = static_cast<std::ptrdiff_t>(std::min(static_cast<size_t>(r.offset), segs.size()));
  r.segments.assign(std::make_move_iterator(segs.begin() + from), std::make_move_iterator(segs.end()));

  // Keyed by page id, so a page keeps its element id and state wherever it shows.
  c.nextKey = ui::Key(pageAt(*entry, r.level));
  c.keySet = true;
  node* pg = fillFree(c.newElement(kindBox));
  r.page = pg;
  r.pageEpoch = c.rt->epoch;
  pg->flags |= flagPage;
  if (leaving) {
    pg->flags |= flagGhost;
  } else {
    pg->flags |= flagFocusable | flagNoTabStop | flagFocusRing;
    pg->role = rolePage;
  }
  Router* const savedRouter = c.router;
  const bool savedInert = c.inert;
  if (leaving)
    c.inert = true;
  else
    c.router = this;
  c.children(pg, [&] { fn(r); });
  c.router = savedRouter;
  c.inert = savedInert;
  pg->label = entry->title;
  return pg;
}

void Router::keys(context& c, node* n) {
  const int depth = c.routers++;
  const auto pressed = [&](std::span<const navKey> ks) {
    bool any = false;
    // Every key is asked for, so each stays registered for the next pass.
    for (const navKey& k : ks) {
      bool fired = n->Shortcut(k.mods, k.key);
      if (!fired && depth == 0) fired = c.rt->public_->Shortcut(k.mods, k.key);
      any = any || fired;
    }
    return any;
  };
  if (pressed(backKeys)) Back();
  if (pressed(forwardKeys)) Forward();
}

// ---- page changes ----

void Router::show(context& c, node* n, routeView& v, Route* parent, const std::shared_ptr<routeEntry>& entry) {
  engine& e = *c.rt;
  const int level = parent ? parent->level + 1 : 0;
  const int64_t offset = parent ? parent->offset + parent->rest : 0;
  std::shared_ptr<routeEntry> old = std::move(v.shown);
  v.shown = entry;

  // Remember the focus inside the old page, and see whether it lies in this view
  // (or in an overlay such as a menu), where the new page takes it over.
  const uint64_t oldKey = keyedID(n->id, ui::Key(pageAt(*old, level)));
  auto it = e.states.find(e.focused);
  bool takes = e.focused == 0 || it == e.states.end();
  for (int i = 0; i < maxFocusWalk && it != e.states.end(); i++) {
    const ui::state* st = it->second.get();
    if (st->id == oldKey) old->focus = e.focused;
    if (st->id == n->id || st->id == overlayRootID) takes = true;
    if (st->parent == 0) break;
    it = e.states.find(st->parent);
  }
  v.focusing = takes;
  v.announcing = !takes;
  if (takes) e.focused = 0;

  v.leaving.reset();
  v.dir = 0;
  if (Transition == TransitionNone || e.instant()) return;
  v.leaving = std::move(old);
  if (Transition == TransitionAuto && !e.preferences().ReduceMotion) {
    std::vector<std::string> a = segmentsOf(v.leaving->loc), b = segmentsOf(entry->loc);
    a.erase(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(std::min(static_cast<size_t>(offset), a.size())));
    b.erase(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(std::min(static_cast<size_t>(offset), b.size())));
    if (b.size() > a.size() && std::equal(a.begin(), a.end(), b.begin()))
      v.dir = 1;
    else if (b.size() < a.size() && std::equal(b.begin(), b.end(), a.begin()))
      v.dir = -1;
  }
  v.progress = channel::resting(0, c.now);
  headFor(v.progress, 1, animation(v.dir), c.now);
}

ui::Animation Router::animation(int dir) const {
  if (Animation) return *Animation;
  ui::Animation a;
  a.Duration = dir == 0 ? defaultFade : defaultSlide;
  a.Ease = EaseOut;
  return a;
}

void Router::keep(context& c, node* n, const routeView& v, int level, routeEntry& entry) {
  std::unordered_map<uint64_t, bool>& kept = c.rt->kept;
  const auto lv = static_cast<size_t>(level);
  const uint64_t own = pageAt(entry, level);
  const uint64_t outer = level > 0 ? entry.pages[lv - 1] : 0;
  const uint64_t leavingPage = v.leaving && v.dir != 0 ? pageAt(*v.leaving, level) : 0;
  const auto size = static_cast<int64_t>(entries.size());
  int count = 0;
  // Nearest first, back before forward at one distance.
  for (int64_t d = 1; count < maxKeptPages && (at - d >= 0 || at + d < size); d++) {
    for (const int64_t i : {at - d, at + d}) {
      if (i < 0 || i >= size || count >= maxKeptPages) continue;
      const routeEntry& other = *entries[static_cast<size_t>(i)];
      if (other.pages.size() <= lv) continue;  // never shown this deep
      if (level > 0 && other.pages[lv - 1] != outer) continue;
      const uint64_t pid = other.pages[lv];
      if (pid == own || pid == leavingPage) continue;  // built anyway
      if (kept.try_emplace(keyedID(n->id, ui::Key(pid)), true).second) count++;
    }
  }
}

void Router::focusPage(context& c, node* page, const routeEntry& entry) {
  engine& e = *c.rt;
  if (e.focused != 0) return;
  if (entry.focus != 0) {
    auto it = e.states.find(entry.focus);
    if (it != e.states.end() && it->second->seen == e.frame && it->second->pass == e.pass) {
      e.focused = entry.focus;
      e.blinkStart = e.now();
      return;
    }
  }
  page->Focus();
}

// ---- routes ----

bool Route::Match(std::string_view pattern) {
  const std::vector<std::string> pat = pathParts(pattern);
  std::vector<std::pair<std::string, std::string>> got;
  for (size_t i = 0; i < pat.size(); i++) {
    const std::string_view s = pat[i];
    if (s.size() < 2 || s.front() != '{' || s.back() != '}') {
      if (i >= segments.size() || segments[i] != s) return false;
      continue;
    }
    const std::string_view name = s.substr(1, s.size() - 2);
    if (name.size() >= 3 && name.ends_with("...")) {
      if (i + 1 != pat.size())
        base::Fatal("ui: {" + std::string(name) + "} does not end the pattern " + std::string(pattern));
      const size_t k = std::min(i, segments.size());
      std::string joined;
      for (size_t j = k; j < segments.size(); j++) {
        if (j > k) joined += '/';
        joined += segments[j];
      }
      got.emplace_back(name.substr(0, name.size() - 3), std::move(joined));
      params = std::move(got);
      rest = static_cast<int64_t>(k);
      return true;
    }
    if (i >= segments.size()) return false;
    got.emplace_back(name, segments[i]);
  }
  if (segments.size() > pat.size()) return false;
  params = std::move(got);
  rest = -1;
  return true;
}

std::string Route::Param(std::string_view name) const {
  for (const auto* list : {&params, &base})
    for (auto it = list->rbegin(); it != list->rend(); ++it)
      if (it->first == name) return it->second;
  return {};
}

std::string Route::Query(std::string_view name) const { return entry ? queryOf(entry->loc, name) : std::string{}; }

void Route::Title(std::string_view title) {
  if (entry) entry->title = title;
}

std::string Route::Path() const {
  std::string p = "/";
  for (size_t i = 0; i < segments.size(); i++) {
    if (i > 0) p += '/';
    p += segments[i];
  }
  return p;
}

node* Route::corePage() const {
  std::shared_ptr<engine> e = router ? router->rt.lock() : nullptr;
  if (!e || e->closed.load(std::memory_order_acquire) || !e->inFrame || e->epoch != pageEpoch) return nullptr;
  return page;
}

Element Route::Page() const {
  node* n = corePage();
  if (!n) return {};
  engine& e = *n->c->rt;
  e.building++;
  e.endBuild();
  return e.wrapElement(n);
}

}  // namespace ruvi::ui
