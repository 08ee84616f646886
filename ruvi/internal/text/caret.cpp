/*
 * Maps between rune offsets and places on screen: where a caret is drawn, which offset lies
 * nearest a point, and where a step left or right leads. Glyphs are first merged into clusters;
 * from these lineCarets works out one x for each offset of a line, and visualStops the stops at
 * grapheme boundaries, sorted by x. Both keep their result in the line on the first call, although
 * the methods are const, so a line's glyphs and position must be final before anyone asks for a
 * caret. Where an offset has two places, as between runs of opposite direction, the affinity picks
 * one: Downstream is the leading edge of what follows, Upstream the trailing edge of what comes
 * before.
 */
#include <algorithm>
#include <array>
#include <cmath>

#include "ruvi/internal/text/boundaries.hpp"
#include "ruvi/internal/text/layout.hpp"

namespace ruvi::text {

namespace {
// A step must move past the current caret by more than this.
constexpr float kStep = 0.001f;
// Stops this close together count as one visual place.
constexpr float kSamePlace = 0.01f;

// The caret k/runes of the way across a cluster from its leading edge.
float inside(const cluster& c, int k) {
  // For a cluster from 0 to 40 with four runes, k = 1 gives 10 left-to-right and 30 right-to-left.
  // Callers skip clusters without runes, which would divide by zero here.
  float f = static_cast<float>(k) / static_cast<float>(c.runes);
  return c.rtl ? c.x1 - f * (c.x1 - c.x0) : c.x0 + f * (c.x1 - c.x0);
}
}  // namespace

// Merges neighbouring glyphs that share both start and rune count into one box from the leftmost
// edge to the rightmost. A base with a separate mark becomes one cluster this way, as do the three
// dots of a "..." ellipsis.
std::vector<cluster> clustersOf(const Line& line) {
  std::vector<cluster> out;
  const auto& g = line.Glyphs;
  for (std::size_t i = 0; i < g.size();) {
    cluster c{g[i].X, g[i].X + g[i].Advance, g[i].Cluster, g[i].Runes, g[i].RTL};
    std::size_t j = i + 1;
    for (; j < g.size() && g[j].Cluster == c.start && g[j].Runes == c.runes; ++j) {
      c.x0 = std::min(c.x0, g[j].X);
      c.x1 = std::max(c.x1, g[j].X + g[j].Advance);
    }
    out.push_back(c);
    i = j;
  }
  return out;
}

// Returns End - Start + 1 places, one for each offset including the line's end.
const std::vector<float>& Line::lineCarets() const {
  if (caretsSet) return carets;
  auto clusters = clustersOf(*this);
  int n = std::max(End - Start, 0);
  carets.assign(n + 1, 0);
  // Lines of up to 31 runes note their filled offsets on the stack; longer ones need the vector.
  std::array<bool, 32> small{};
  std::vector<bool> large;
  if (n + 1 > 32) large.assign(n + 1, false);
  auto isSet = [&](int i) { return n + 1 > 32 ? static_cast<bool>(large[i]) : small[i]; };
  auto mark = [&](int i) {
    if (n + 1 > 32)
      large[i] = true;
    else
      small[i] = true;
  };
  for (const cluster& c : clusters) {
    if (c.runes <= 0) continue;
    for (int k = 0; k < c.runes; ++k) {
      int i = c.start + k - Start;
      if (i >= 0 && i <= n) {
        carets[i] = inside(c, k);
        mark(i);
      }
    }
  }
  // Trailing edges fill just the offsets no cluster starts at, so a leading edge wins wherever two
  // clusters meet. For two glyphs of 10 the first pass sets 0 and 10, and this one adds 20.
  for (const cluster& c : clusters) {
    if (c.runes <= 0) continue;
    int i = c.start + c.runes - Start;
    if (i >= 0 && i <= n && !isSet(i)) {
      carets[i] = inside(c, c.runes);
      mark(i);
    }
  }
  // Runs backwards because an offset without a glyph copies the one after it. With "aa  " wrapped
  // and its spaces dropped, offset 4 takes the line's end, 20, and offset 3 copies it.
  for (int i = n; i >= 0; --i) {
    if (isSet(i)) continue;
    carets[i] = i == n ? (RTL ? X : X + Width) : carets[i + 1];
  }
  caretsSet = true;
  return carets;
}

// Both edges of a cluster give a stop, so an offset between two clusters appears twice, once per
// affinity. Offsets inside a grapheme get none, while a ligature of f and i keeps one in its
// middle.
const std::vector<caretStop>& Layout::visualStops(int li) const {
  const Line& line = Lines[li];
  if (line.stopsSet) return line.stops;
  if (boundaries.empty()) {
    Boundaries b;
    b.Reset(Runes);
    boundaries = b.GraphemeOffsets();
  }
  const auto& carets = line.lineCarets();
  // Starts as a copy, so offsets where no cluster ends read the same for both affinities.
  line.upstream = carets;
  auto isBoundary = [&](int p) { return std::binary_search(boundaries.begin(), boundaries.end(), p); };
  std::vector<caretStop> stops;
  for (const cluster& c : clustersOf(line)) {
    if (c.runes <= 0) continue;
    for (int k = 0; k <= c.runes; ++k) {
      int p = c.start + k;
      if (!isBoundary(p)) continue;
      float d = (c.x1 - c.x0) * static_cast<float>(k) / static_cast<float>(c.runes);
      float x = c.rtl ? c.x1 - d : c.x0 + d;
      // The direction a caret travels in when it crosses the cluster to reach this edge: 1 for the
      // right edge, -1 for the left, 0 inside. Right-to-left swaps the edges, hence the sign
      // change.
      int arrival = k == 0 ? -1 : k == c.runes ? 1 : 0;
      if (c.rtl) arrival = -arrival;
      if (k == c.runes && p >= line.Start && p <= line.End) line.upstream[p - line.Start] = x;
      stops.push_back({{p, k == c.runes ? Upstream : Downstream}, x, arrival});
    }
  }
  // Boundaries without a glyph, such as dropped spaces, still need a stop so that they can be
  // reached.
  auto first = std::lower_bound(boundaries.begin(), boundaries.end(), line.Start);
  for (auto it = first; it != boundaries.end() && *it <= line.End; ++it) {
    int b = *it;
    bool has = std::any_of(stops.begin(), stops.end(), [&](const caretStop& s) { return s.position.Index == b; });
    if (!has) stops.push_back({{b, Downstream}, carets[b - line.Start], 0});
  }
  if (stops.empty()) stops.push_back({{line.Start, Downstream}, line.X, 0});
  std::stable_sort(stops.begin(), stops.end(), [](const caretStop& a, const caretStop& b) { return a.x < b.x; });
  line.stops = std::move(stops);
  line.stopsSet = true;
  return line.stops;
}

int Layout::LineAt(int index) const {
  int n = static_cast<int>(Lines.size());
  for (int i = 0; i < n; ++i) {
    const Line& l = Lines[i];
    if (index < l.End) return i;
    if (index == l.End && i == n - 1) return i;
    if (i + 1 < n && index < Lines[i + 1].Start) return i;
  }
  return n - 1;
}

int Layout::caretLine(CaretPosition p) const {
  int i = LineAt(p.Index);
  // At a soft wrap the Upstream caret stays at the end of the earlier line. After a line feed the
  // offsets differ and this does not apply.
  if (p.Affinity == Upstream && i > 0 && Lines[i].Start == p.Index && Lines[i - 1].End == p.Index) return i - 1;
  return i;
}

Layout::CaretBox Layout::Caret(int index) const {
  if (Lines.empty()) return {};
  index = std::clamp(index, 0, static_cast<int>(Runes.size()));
  const Line& l = Lines[LineAt(index)];
  const auto& carets = l.lineCarets();
  int o = std::clamp(index - l.Start, 0, static_cast<int>(carets.size()) - 1);
  return {carets[o], l.Y, l.Height};
}

Layout::CaretBox Layout::CaretAt(CaretPosition p) const {
  if (Lines.empty()) return {};
  p.Index = std::clamp(p.Index, 0, static_cast<int>(Runes.size()));
  int li = caretLine(p);
  // Called for its side effect: it fills the carets and upstream read below.
  visualStops(li);
  const Line& l = Lines[li];
  int o = std::clamp(p.Index - l.Start, 0, static_cast<int>(l.carets.size()) - 1);
  float x = p.Affinity == Upstream ? l.upstream[o] : l.carets[o];
  return {x, l.Y, l.Height};
}

int Layout::lineOfPoint(float y) const {
  for (std::size_t i = 0; i < Lines.size(); ++i)
    if (Lines[i].Y + Lines[i].Height > y) return static_cast<int>(i);
  return static_cast<int>(Lines.size()) - 1;
}

CaretPosition Layout::PositionAt(float x, float y) const {
  if (Lines.empty()) return {};
  const auto& stops = visualStops(lineOfPoint(y));
  CaretPosition best = stops.front().position;
  float bestDistance = -1;
  for (const caretStop& s : stops) {
    float d = std::fabs(s.x - x);
    // On equal distance a Downstream stop replaces one of the same offset; otherwise the first
    // found stays.
    if (bestDistance < 0 || d < bestDistance ||
        (d == bestDistance && s.position.Index == best.Index && s.position.Affinity != Upstream)) {
      best = s.position;
      bestDistance = d;
    }
  }
  return best;
}

int Layout::IndexAt(float x, float y) const {
  if (Lines.empty()) return 0;
  const Line& l = Lines[lineOfPoint(y)];
  const auto& carets = l.lineCarets();
  std::size_t best = 0;
  for (std::size_t i = 1; i < carets.size(); ++i)
    if (std::fabs(carets[i] - x) < std::fabs(carets[best] - x)) best = i;
  return l.Start + static_cast<int>(best);
}

// Several stops can share a place. The one whose cluster was just crossed wins, so that the next
// step carries on from the right text; failing that, the last one there.
CaretPosition arriving(const std::vector<caretStop>& stops, float x, int d) {
  const caretStop* last = nullptr;
  for (const caretStop& s : stops) {
    if (std::fabs(s.x - x) > kSamePlace) continue;
    if (s.arrival == d) return s.position;
    last = &s;
  }
  return last ? last->position : CaretPosition{};
}

CaretPosition Layout::MoveCaret(CaretPosition p, int dir) const {
  if (Lines.empty() || dir == 0) return p;
  int d = dir > 0 ? 1 : -1;
  int i = caretLine(p);
  float x = CaretAt(p).x;
  const auto& stops = visualStops(i);
  const caretStop* target = nullptr;
  if (d > 0) {
    for (const caretStop& s : stops)
      if (s.x > x + kStep) {
        target = &s;
        break;
      }
  } else {
    for (const caretStop& s : stops)
      if (s.x < x - kStep) target = &s;
  }
  if (target) return arriving(stops, target->x, d);
  // Leaving a right-to-left line by its left edge leads on to the next line, and by its right edge
  // back to the one before.
  int j = Lines[i].RTL ? i - d : i + d;
  if (j < 0 || j >= static_cast<int>(Lines.size())) return p;
  const auto& next = visualStops(j);
  return arriving(next, d > 0 ? next.front().x : next.back().x, d);
}

}  // namespace ruvi::text
