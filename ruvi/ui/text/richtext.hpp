#pragma once
// The records of text painting: the glyph batch the engine reuses for every text,
// the decoration record, the rich-text cache of an element (run styles and their
// encoding), the painting view of styled runs, and the engine's measure cache of
// run lists for custom painting.
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ruvi/internal/scene/scene.hpp"
#include "ruvi/internal/text/layout.hpp"
#include "ruvi/internal/text/style.hpp"
#include "ruvi/internal/text/system.hpp"
#include "ruvi/ui/core/rgba.hpp"
#include "ruvi/ui/paint/path.hpp"
#include "ruvi/ui/paint/visual.hpp"

namespace ruvi::ui {

struct Painter;

// Consecutive glyphs of one font that may be rasterised as one joined image.
struct glyphRun {
  text::FontRef font;
  text::Shade shade = 0;
  std::vector<uint32_t> ids;
  std::vector<float> pens;  // device-pixel pen x of each glyph, not floored
  std::vector<scene::Glyph> glyphs;
  text::GlyphImage last;

  // Empties the lists, keeping their storage.
  void reset() {
    ids.clear();
    pens.clear();
    glyphs.clear();
    font.reset();
  }
  void add(Painter& p, const text::FontRef& f, uint32_t id, float px, text::Shade shade, float baseline,
           const text::GlyphImage& img, const scene::Glyph& quad);
  void flush(Painter& p, float baseline);
};

// What lines a text or run draws: alpha 0 colour means the text colour, thickness 0
// the font's own.
struct decoration {
  bool underline = false, wavy = false, strike = false;
  Color color;
  float thickness = 0;
};

// The wavy underline from x0 to x1 (device pixels) about mid, of thickness t, as
// a path in points (device pixels / scale): eight segments per wavelength of 6 t,
// amplitude 0.75 t, starting at mid + amplitude.
Path wavePath(float x0, float x1, float mid, float t, float scale);

// Whether a run needs painting of its own (colour, decoration or background).
bool spanPaints(const Span& s);
// The engine's run style of s ending at code point end.
text::Span styleOf(const Span& s, int64_t end);
// Code points of UTF-8 s; an invalid byte counts as one.
int64_t codePoints(std::string_view s);

// An element's cache of its runs' styles, kept in its state.
struct spanCache {
  std::string text;  // the joined text of the last join
  std::vector<text::Span> styles;
  std::string key;  // EncodeSpans(styles)
  bool paints = false;
  std::vector<Span> inline_;  // storage of the merged runs of inline children

  // The runs' texts joined; the cached string itself while they spell it.
  const std::string& join(const std::vector<Span>& runs);
  // Brings styles, key and paints up to date for runs; re-encodes only on change.
  void update(const std::vector<Span>& runs);
};

// The painting view of one text's runs: owns nothing.
struct spanPaint {
  const std::vector<Span>* spans = nullptr;
  const std::vector<text::Span>* styles = nullptr;

  // The run holding code point offset; -1 at or beyond the last run's end.
  int at(int64_t offset) const;
  // Run i's colour when it has one, else fallback.
  Color color(int i, const Color& fallback) const;
  // Calls f(run, first glyph, end glyph, x0, x1) for each visual run of line.
  template <class F>
  void runs(const text::Line& line, F&& f) const {
    const auto& gs = line.Glyphs;
    const size_t n = gs.size();
    for (size_t i = 0; i < n;) {
      const int run = at(gs[i].Cluster);
      size_t end = i + 1;
      while (end < n && at(gs[end].Cluster) == run) end++;
      float x0 = std::numeric_limits<float>::max(), x1 = std::numeric_limits<float>::lowest();
      for (size_t k = i; k < end; k++) {
        x0 = std::min(x0, gs[k].X);
        x1 = std::max(x1, gs[k].X + gs[k].Advance);
      }
      f(run, static_cast<int>(i), static_cast<int>(end), x0, x1);
      i = end;
    }
  }
  // The run backgrounds of a line drawn with the layout's origin at (ox, oy).
  void backgrounds(Painter& p, const text::Line& line, float ox, float oy) const;
  // The run decorations of line li; d and c are the element's decoration and colour.
  void lines(Painter& p, const text::Layout& l, int li, float ox, float oy, const decoration& d, const Color& c) const;
};

// One entry of the engine's measure cache.
struct measuredSpans {
  std::vector<Span> spans;
  text::Params p;
  bool filled = false;
};

// The engine's measure cache: 8 slots filled round robin.
struct measureCache : std::array<measuredSpans, 8> {};

// The encoded styles of runs, derived afresh.
std::string encodeSpans(const std::vector<Span>& runs);
// Whether two runs are equal in every field.
bool sameSpan(const Span& a, const Span& b);

}  // namespace ruvi::ui
