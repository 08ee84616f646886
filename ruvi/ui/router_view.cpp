// The router view: the router element, one level of pages, the page elements
// keyed by page id, routes and their matching, nested views, and the back and
// forward keys.
#include <algorithm>
#include <iterator>
#include <span>

#include "base/log.hpp"
#include "ruvi/ui/builders.hpp"
#include "ruvi/ui/engine.hpp"
#include "ruvi/ui/router.hpp"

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

// Modifiers and key are asked for together, as one shortcut.
struct navKey {
  platform::Modifiers mods;
  platform::Key key;
};
// The pointer's side buttons arrive as keys without modifiers.
constexpr navKey backKeys[] = {{0, platform::KeyBack}, {platform::ModCommand, platform::KeyBracketLeft}};
constexpr navKey forwardKeys[] = {{0, platform::KeyForward}, {platform::ModCommand, platform::KeyBracketRight}};

}  // namespace

// ---- router views ----

Element Router::View(Context& ctx, const pageFunc& fn) {
  return buildElement(ctx, [&](context& c) { return coreView(c, fn); });
}

// Keeps the engine in rt, which corePage later locks to see whether it still lives. The keys are
// handled before build asks for the current entry.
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

// Needs a preceding Match whose pattern ended in {name...}, as that sets rest to the segment where
// the nested view starts.
node* Route::coreView(context& c, const pageFunc& fn) {
  if (rest < 0) base::Fatal("ui: Route.View with no {name...} in the pattern matched");
  node* n = routerElement(c);
  std::vector<int64_t>& layouts = entry->layouts;
  // Records per level where the nested view starts in the whole path; levels not yet recorded hold
  // -1. With offset 1 and rest 2 at level 1, layouts[1] becomes 3.
  if (layouts.size() < static_cast<size_t>(level) + 1) layouts.resize(static_cast<size_t>(level) + 1, -1);
  layouts[static_cast<size_t>(level)] = offset + rest;
  routeView& v = coreLocal<routeView>(n, ui::Key("view"), [] { return routeView{}; });
  router->build(c, n, v, this, fn);
  return n;
}

// A nested view takes its parent's entry, not the current one, so it always matches the page it
// sits in.
void Router::build(context& c, node* n, routeView& v, Route* parent, const pageFunc& fn) {
  std::shared_ptr<routeEntry> entry = currentRef();
  const int level = parent ? parent->level + 1 : 0;
  if (parent) entry = parent->entry;
  if (v.shown && pageAt(*v.shown, level) != pageAt(*entry, level)) {
    show(c, n, v, parent, entry);
  } else {
    v.shown = entry;  // the same page (a query change builds it again)
  }
  c.children(n, [&] { page(c, parent, entry, fn, false); });
}

node* Router::page(context& c, Route* parent, const std::shared_ptr<routeEntry>& entry, const pageFunc& fn,
                   bool leaving) {
  Route r;
  r.router = this;
  r.entry = entry;
  if (parent) {
    r.level = parent->level + 1;
    // The child sees only what the parent's pattern left over. For /a/b/c and a parent at offset 0
    // that matched a/{r...}, rest is 1, so the child gets the segments b and c.
    r.offset = parent->offset + parent->rest;
    r.base.reserve(parent->base.size() + parent->params.size());
    r.base = parent->base;
    r.base.insert(r.base.end(), parent->params.begin(), parent->params.end());
  }
  std::vector<std::string> segs = segmentsOf(entry->loc);
  // Clamped because the offset may pass the end of a shorter path, and an iterator beyond the end
  // is undefined.
  const auto from = static_cast<std::ptrdiff_t>(std::min(static_cast<size_t>(r.offset), segs.size()));
  r.segments.assign(std::make_move_iterator(segs.begin() + from), std::make_move_iterator(segs.end()));

  // Keyed by page id, so a page keeps its element id and state wherever it shows.
  c.nextKey = ui::Key(pageAt(*entry, r.level));
  c.keySet = true;
  node* pg = fillFree(c.newElement(kindBox));
  r.page = pg;
  r.pageEpoch = c.rt->epoch;
  pg->flags |= flagPage;
  // A leaving page is marked as a ghost, gets neither focus flags nor role, and is built inert.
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
  // Restored so that elements built after this page do not see its router or inert state.
  c.router = savedRouter;
  c.inert = savedInert;
  // Must follow the page function, because Route::Title, called inside it, writes the entry's
  // title.
  pg->label = entry->title;
  return pg;
}

void Router::keys(context& c, node* n) {
  // The first router counted has depth 0 and also listens beyond its own element; nested ones
  // react on their element alone.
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

// Switches at once: build then draws the new entry alone, with no leaving page beside it.
void Router::show(context&, node*, routeView& v, Route*, const std::shared_ptr<routeEntry>& entry) { v.shown = entry; }

// ---- routes ----

bool Route::Match(std::string_view pattern) {
  // Captures go into a local list, so a failed match leaves params and rest from an earlier match
  // untouched and patterns can be tried in turn.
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
      // The tail may be empty: files/{p...} on /files gives p as an empty string with rest 1, and
      // on /files/a/b gives a/b, also with rest 1.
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
  // Without a {name...} tail the path must have as many segments as the pattern.
  if (segments.size() > pat.size()) return false;
  params = std::move(got);
  // No tail was matched, so a nested View on this route would be fatal.
  rest = -1;
  return true;
}

// This level's parameters come before inherited ones, and later ones before earlier, so the
// innermost of equal names wins. An unknown name gives an empty string, the same as an empty
// value.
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

// Covers this level's segments only, not the full location; with none left it is a single slash.
std::string Route::Path() const {
  std::string p = "/";
  for (size_t i = 0; i < segments.size(); i++) {
    if (i > 0) p += '/';
    p += segments[i];
  }
  return p;
}

// The page pointer is valid only in the pass that built it, as later passes reuse element records.
// So this gives null once the engine is gone or closed, outside a frame, or when the epoch has
// moved on.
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
