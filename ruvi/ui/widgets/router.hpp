#pragma once
// The in-window router: one window's navigation history of locations (an
// absolute path, escaped, and an optional query, as in /dictionaries/en?tab=2),
// the router view that turns the current location into a page, and the page
// changes (slides, fades, kept neighbours, focus).
//
// The application keeps a Router in its view state and moves through the history
// with Push, Replace, Go, Back and Forward; Router::View builds the page of the
// current location by handing a Route to the page function, which tries patterns
// with Route::Match. A route whose pattern ends in a rest parameter ({name...})
// may open a nested view (Route::View) for the rest of the path. Every page is an
// element keyed by a page id, so its state lives while its history entry does.
// UI thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ruvi/ui/core/handle.hpp"
#include "ruvi/ui/motion/motion.hpp"

namespace ruvi::ui {

class Route;

// How a change of page looks.
enum Transition : uint8_t {
  TransitionAuto = 0,  // slide when one path extends the other at the level, else fade
  TransitionFade = 1,  // always fade
  TransitionNone = 2,  // change at once
};

// One history entry.
struct routeEntry {
  std::string loc;               // escaped path, then "?" and the query when it has one
  std::vector<uint64_t> pages;   // the page id of each nesting level, filled lazily
  std::vector<int64_t> layouts;  // segments consumed up to a level with a nested view; -1 none
  std::string title;             // set by the page's route
  uint64_t focus = 0;            // the focused element inside the page when it was left
};

// The display state of one level of router views.
struct routeView {
  std::shared_ptr<routeEntry> shown;    // whose page this level shows
  std::shared_ptr<routeEntry> leaving;  // the page being left while a change runs
  int dir = 0;                          // +1 slide forward, −1 slide back, 0 fade
  bool focusing = false;                // move focus into the page once built
  bool announcing = false;              // announce the title once built
  channel progress;                     // 0 to 1 over the change
};

using pageFunc = std::function<void(Route&)>;

// The longest history kept; the oldest entries go first.
inline constexpr size_t maxRouterEntries = 100;

class Router : public Handle {
 public:
  ui::Transition Transition = TransitionAuto;
  // The timing of page changes; none: a 150 ms fade or a 250 ms slide, eased out.
  std::shared_ptr<ui::Animation> Animation;

  // Navigates to target, resolved against the current location, as a new entry.
  void Push(std::string_view target);
  // Puts target, resolved likewise, in the current entry's place (the entries
  // after it stay).
  void Replace(std::string_view target);
  // Moves n entries through the history (negative: back), stopping at the ends.
  void Go(int64_t n);
  void Back() { Go(-1); }
  void Forward() { Go(1); }
  bool CanGoBack() const;
  bool CanGoForward() const;
  // The current location's path, decoded; the location as stored; the first value
  // of a query parameter ("" when absent); the page title its route set.
  std::string Path();
  std::string Location();
  std::string Query(std::string_view name);
  std::string Title();
  // Declares the router view under the current parent.
  Element View(Context& ctx, const pageFunc& fn);

  // ---- history internals ----
  struct resolved {
    std::string loc, path;
    bool ok = false;
  };
  // target resolved against the current location (RFC 3986), its path decoded
  // and cleaned; not ok when target does not parse.
  resolved resolve(std::string_view target) const;
  // Tells the window that the location changed: one more build pass inside a
  // frame, a frame request outside one.
  void changed();
  // The current entry, made "/" first when the history is empty.
  routeEntry& current();
  std::shared_ptr<routeEntry>& currentRef();
  // entry's page id at level, handing out fresh ids up to it.
  uint64_t pageAt(routeEntry& entry, int level);

  // ---- views (router_view.cpp) ----
  node* coreView(context& c, const pageFunc& fn);
  void build(context& c, node* n, routeView& v, Route* parent, const pageFunc& fn);
  node* page(context& c, Route* parent, const std::shared_ptr<routeEntry>& entry, const pageFunc& fn, bool leaving);
  void keys(context& c, node* n);
  void show(context& c, node* n, routeView& v, Route* parent, const std::shared_ptr<routeEntry>& entry);
  // Builds the leaving and the new page of a running slide at progress p; the new page.
  node* slide(context& c, node* n, const routeView& v, Route* parent, const std::shared_ptr<routeEntry>& entry,
              const pageFunc& fn, float p);
  void keep(context& c, node* n, const routeView& v, int level, routeEntry& entry);
  void focusPage(context& c, node* page, const routeEntry& entry);
  // The router's Animation, else the default for a slide (dir ≠ 0) or a fade.
  ui::Animation animation(int dir) const;

  std::vector<std::shared_ptr<routeEntry>> entries;  // oldest first
  int64_t at = 0;                                    // the current entry
  uint64_t pages = 0;                                // the last page id handed out
  // The engine the view was last built in; held weakly, since the router may
  // outlive its window.
  std::weak_ptr<engine> rt;
  routeView view;  // the top-level view's display state
};

// The route of one page in one build pass.
class Route {
 public:
  // Matches the route's segments against pattern ("/users/{id}", "/files/{path...}")
  // and captures its parameters; a failed match changes nothing.
  bool Match(std::string_view pattern);
  // A parameter of the last match, else one of the enclosing levels; "" when none.
  std::string Param(std::string_view name) const;
  // The first value of a query parameter of the route's entry.
  std::string Query(std::string_view name) const;
  // Sets the page title (also the page's accessibility label and what is announced).
  void Title(std::string_view title);
  // "/" and the segments this level sees.
  std::string Path() const;
  // The page element, while the pass that built it runs.
  Element Page() const;
  // Declares a nested router view for the rest of the path.
  Element View(Context& ctx, const pageFunc& fn);

  node* coreView(context& c, const pageFunc& fn);
  node* corePage() const;

  Router* router = nullptr;
  std::shared_ptr<routeEntry> entry;
  node* page = nullptr;
  uint64_t pageEpoch = 0;
  int level = 0;
  std::vector<std::string> segments;  // decoded, from offset on
  int64_t offset = 0;                 // segments consumed by enclosing levels
  std::vector<std::pair<std::string, std::string>> params;  // of the last match
  std::vector<std::pair<std::string, std::string>> base;    // of the enclosing levels
  int64_t rest = -1;  // where the rest parameter of the last match began; -1 none
};

// The page ids and layout counts a new location with the decoded path can take
// over from the entry from.
std::pair<std::vector<uint64_t>, std::vector<int64_t>> shared(const routeEntry& from, std::string_view path);
// Whether s parses as a URL reference with no scheme, no host and no opaque part.
bool isPath(std::string_view s);
// The decoded path segments of a location (a segment that does not decode stays).
std::vector<std::string> segmentsOf(std::string_view location);
// The first value of query parameter name of a location ("" when none).
std::string queryOf(std::string_view location, std::string_view name);
// The link widget's hand-over of a path target to the router of its pass.
void routerPush(Router* r, std::string_view path);
// p without leading and trailing slashes, cut at every slash; none when empty.
std::vector<std::string> pathParts(std::string_view p);

}  // namespace ruvi::ui
