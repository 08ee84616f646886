// The router's history: resolving targets against the current location, the
// history operations, the queries on the current location, telling the window
// about a change, and the path and query helpers of the router view and links.
#include "ruvi/ui/widgets/router.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "ruvi/protocol.hpp"
#include "ruvi/ui/core/engine.hpp"

namespace ruvi::ui {

namespace {

// A cleaned path with each segment percent-encoded as a URL path segment.
std::string escapePath(std::string_view p) {
  std::string out;
  for (size_t start = 0;;) {
    const size_t slash = p.find('/', start);
    out += base::PathSegmentEscape(p.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    out += '/';
    start = slash + 1;
  }
  return out;
}

// s parsed as a URL reference; RFC 3986 allows no colon in the first segment of
// a relative path (it would read as a scheme).
base::Result<RequestURL> parseRef(std::string_view s) {
  auto u = ParseRequestURL(s);
  if (u && u->Scheme.empty() && u->Host.empty() && u->RawPath.substr(0, u->RawPath.find('/')).contains(':'))
    return base::Fail(base::Errorf("ui: first path segment in URL cannot contain colon"));
  return u;
}

// The decoded path of a location, the location itself when it does not parse.
std::string decodedPath(std::string_view loc) {
  auto u = parseRef(loc);
  return u ? std::move(u->Path) : std::string(loc);
}

// A form-encoded query component decoded ("+" is a space); none when malformed.
std::optional<std::string> formDecode(std::string_view s) {
  std::string plus(s);
  std::replace(plus.begin(), plus.end(), '+', ' ');
  auto out = base::PercentDecode(plus);
  if (!out) return std::nullopt;
  return std::move(*out);
}

}  // namespace

// ---- resolution ----

Router::resolved Router::resolve(std::string_view target) const {
  auto ref = parseRef(target);
  if (!ref) return {};
  std::string basePath = "/", baseQuery;
  if (!entries.empty()) {
    if (auto b = parseRef(entries[static_cast<size_t>(at)]->loc); b && !b->RawPath.empty()) {
      basePath = std::move(b->RawPath);
      baseQuery = std::move(b->RawQuery);
    }
  }
  // Reference resolution on the escaped paths; a query given as "?" alone is
  // given, and empty.
  const bool hasQuery = target.substr(0, target.find('#')).find('?') != std::string_view::npos;
  std::string path, query = ref->RawQuery;
  if (!ref->Scheme.empty() || !ref->Host.empty() || ref->RawPath.starts_with('/')) {
    path = ref->RawPath;
  } else if (ref->RawPath.empty()) {
    path = basePath;
    if (!hasQuery) query = baseQuery;
  } else {
    path = basePath.substr(0, basePath.rfind('/') + 1) + ref->RawPath;
  }
  // Every escape was checked by the parse (and stored locations are escaped by
  // this function), so the decoding succeeds.
  auto decoded = base::PercentDecode(path);
  if (!decoded) return {};
  resolved r;
  r.path = base::CleanPath("/" + *decoded);
  r.loc = escapePath(r.path);
  if (!query.empty()) {
    r.loc += '?';
    r.loc += query;
  }
  r.ok = true;
  return r;
}

// ---- history ----

std::shared_ptr<routeEntry>& Router::currentRef() {
  if (entries.empty()) {
    entries.push_back(std::make_shared<routeEntry>());
    entries.back()->loc.push_back('/');  // (g++ 12 warns falsely about assigning "/")
    at = 0;
  }
  return entries[static_cast<size_t>(at)];
}

routeEntry& Router::current() { return *currentRef(); }

void Router::Push(std::string_view target) {
  routeEntry& cur = current();
  resolved r = resolve(target);
  if (!r.ok || r.loc == cur.loc) return;
  auto e = std::make_shared<routeEntry>();
  e->loc = std::move(r.loc);
  std::tie(e->pages, e->layouts) = shared(cur, r.path);
  entries.resize(static_cast<size_t>(at) + 1);
  entries.push_back(std::move(e));
  if (entries.size() > maxRouterEntries)
    entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(entries.size() - maxRouterEntries));
  at = static_cast<int64_t>(entries.size()) - 1;
  changed();
}

void Router::Replace(std::string_view target) {
  resolved r = resolve(target);
  if (!r.ok) return;
  if (!entries.empty() && r.loc == entries[static_cast<size_t>(at)]->loc) return;
  auto e = std::make_shared<routeEntry>();
  e->loc = std::move(r.loc);
  if (entries.empty()) {
    entries.push_back(std::move(e));
    at = 0;
  } else {
    std::shared_ptr<routeEntry>& cur = entries[static_cast<size_t>(at)];
    std::tie(e->pages, e->layouts) = shared(*cur, r.path);
    if (decodedPath(cur->loc) == r.path) e->title = cur->title;
    cur = std::move(e);
  }
  changed();
}

void Router::Go(int64_t n) {
  current();
  const auto last = static_cast<int64_t>(entries.size()) - 1;
  // Clamped before adding, so no count overflows.
  const int64_t target = at + std::clamp(n, -at, last - at);
  if (target == at) return;
  at = target;
  changed();
}

bool Router::CanGoBack() const { return at > 0 && !entries.empty(); }

bool Router::CanGoForward() const { return at < static_cast<int64_t>(entries.size()) - 1; }

std::string Router::Path() { return decodedPath(current().loc); }

std::string Router::Location() { return current().loc; }

std::string Router::Query(std::string_view name) { return queryOf(current().loc, name); }

std::string Router::Title() { return current().title; }

void Router::changed() {
  std::shared_ptr<engine> e = rt.lock();
  // Never built, or its window is gone: the next build shows the location anyway.
  if (!e || e->closed.load(std::memory_order_acquire)) return;
  if (e->inFrame)
    e->consumed = true;
  else
    e->requestFrame();
}

uint64_t Router::pageAt(routeEntry& entry, int level) {
  while (entry.pages.size() < static_cast<size_t>(level) + 1) entry.pages.push_back(++pages);
  return entry.pages[static_cast<size_t>(level)];
}

void routerPush(Router* r, std::string_view path) {
  if (r) r->Push(path);
}

// ---- helpers ----

std::pair<std::vector<uint64_t>, std::vector<int64_t>> shared(const routeEntry& from, std::string_view path) {
  const std::string old = decodedPath(from.loc);
  if (old == path) return {from.pages, from.layouts};
  const std::vector<std::string> a = pathParts(path), b = pathParts(old);
  size_t i = 0;
  for (; i < from.pages.size() && i < from.layouts.size(); i++) {
    const int64_t l = from.layouts[i];
    if (l < 0 || static_cast<size_t>(l) > a.size() || static_cast<size_t>(l) > b.size()) break;
    if (!std::equal(a.begin(), a.begin() + l, b.begin())) break;
  }
  return {std::vector<uint64_t>(from.pages.begin(), from.pages.begin() + static_cast<std::ptrdiff_t>(i)),
          std::vector<int64_t>(from.layouts.begin(), from.layouts.begin() + static_cast<std::ptrdiff_t>(i))};
}

bool isPath(std::string_view s) {
  auto u = parseRef(s);
  return u && u->Scheme.empty() && u->Host.empty() && u->Opaque.empty();
}

std::vector<std::string> pathParts(std::string_view p) {
  const size_t from = p.find_first_not_of('/');
  if (from == std::string_view::npos) return {};
  p = p.substr(from, p.find_last_not_of('/') - from + 1);
  std::vector<std::string> out;
  for (size_t start = 0;;) {
    const size_t slash = p.find('/', start);
    out.emplace_back(p.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

std::vector<std::string> segmentsOf(std::string_view location) {
  auto u = parseRef(location);
  if (!u) return {};
  std::vector<std::string> segs = pathParts(u->RawPath);
  for (std::string& s : segs)
    if (auto d = base::PercentDecode(s)) s = std::move(*d);
  return segs;
}

std::string queryOf(std::string_view location, std::string_view name) {
  auto u = parseRef(location);
  if (!u) return {};
  std::string_view q = u->RawQuery;
  for (size_t start = 0; start <= q.size();) {
    size_t amp = q.find('&', start);
    if (amp == std::string_view::npos) amp = q.size();
    const std::string_view pair = q.substr(start, amp - start);
    start = amp + 1;
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    auto key = formDecode(pair.substr(0, eq));
    auto value = formDecode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
    if (key && value && *key == name) return std::move(*value);
  }
  return {};
}

}  // namespace ruvi::ui
