// Underlines and line-throughs: the engine-independent entry on the text system, and
// the CoreText engine's strokes from the fonts' metrics, snapped to the pixel grid,
// with leading and trailing spaces left out and underlines cut around glyph ink.
#include <unicode/uscript.h>

#include <algorithm>
#include <cmath>

#include "ruvi/internal/text/coretext.hpp"
#include "ruvi/internal/vec/saturate.hpp"

namespace ruvi::text {

namespace {

constexpr std::uint32_t kTagOS2 = 0x4F532F32;  // 'OS/2'

// Returns 0 for a glyph whose cluster lies outside the layout's runes, so callers need no bounds
// check.
char32_t runeOf(const Layout& l, const Glyph& g) {
  return g.Cluster >= 0 && static_cast<std::size_t>(g.Cluster) < l.Runes.size() ? l.Runes[g.Cluster] : 0;
}

// The cast keeps the sign: bytes FF FE give −2, not 65534.
std::int16_t be16(const std::uint8_t* p) { return static_cast<std::int16_t>(p[0] << 8 | p[1]); }

}  // namespace

// Clamps [i, j) to the line's glyphs and returns nothing for a null layout, a line out of range,
// an empty range or an unresolved font. The font handed to the engine is that of glyph i alone,
// even when the range spans several styles.
std::vector<Stroke> System::Decorate(const text::Layout* l, int line, int i, int j, float x, float y, float scale,
                                     Decoration d, float thickness) {
  std::lock_guard lk(mu_);
  if (!l || line < 0 || static_cast<std::size_t>(line) >= l->Lines.size()) return {};
  const Line& ln = l->Lines[line];
  i = std::max(i, 0);
  j = std::min(j, static_cast<int>(ln.Glyphs.size()));
  if (i >= j) return {};
  Style st = l->Params.Style;
  if (!l->Params.Spans.empty()) {
    const int c = ln.Glyphs[i].Cluster;
    // The first span ending past the glyph's cluster wins, which relies on spans coming in order
    // of End. A cluster past every span keeps the base style.
    for (const Span& sp : DecodeSpans(l->Params.Spans)) {
      if (sp.End > c) {
        st = sp.style(st);
        break;
      }
    }
  }
  const FontRef f = font(st);
  if (!f) return {};
  std::vector<Stroke> strokes = eng().decorate({l, &ln, i, j, f.get(), x, y, scale, d});
  if (thickness > 0) {
    const double t = std::max(std::round(static_cast<double>(thickness) * scale), 1.0);
    for (Stroke& s : strokes) {
      // c is the new top edge. It is rounded so both edges fall on whole pixels, which can move
      // the centre by up to half a pixel: 40..42 with t = 1 gives 40.5, rounded to 41..42.
      const double c = std::round((static_cast<double>(s.Top) + s.Bottom - t) * 0.5);
      s.Top = static_cast<float>(c);
      s.Bottom = static_cast<float>(c + t);
    }
  }
  return strokes;
}

// True if an underline should break around the rune's ink. Digits and punctuation have the Common
// script and take the default.
bool skipsInk(char32_t r) {
  if (isWhiteSpace(r)) return false;
  UErrorCode err = U_ZERO_ERROR;
  switch (uscript_getScript(static_cast<UChar32>(r), &err)) {
    case USCRIPT_HAN:
    case USCRIPT_HIRAGANA:
    case USCRIPT_KATAKANA:
    case USCRIPT_HANGUL:
      return false;
    default:
      return true;
  }
}

// Returns what is left of [x0, x1] after removing the holes, dropping pieces no longer than
// minimum. Holes may overlap or reach outside the range.
std::vector<std::pair<float, float>> cut(std::vector<std::pair<float, float>> holes, float x0, float x1,
                                         float minimum) {
  std::sort(holes.begin(), holes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<float, float>> out;
  float pos = x0;
  for (const auto& [lo, hi] : holes) {
    if (lo > pos) {
      const float end = std::min(lo, x1);
      if (end - pos > minimum) out.emplace_back(pos, end);
    }
    // max keeps pos from moving back when a hole lies inside an earlier, wider one.
    pos = std::max(pos, hi);
    if (pos >= x1) break;
  }
  if (x1 - pos > minimum) out.emplace_back(pos, x1);
  return out;
}

// Returns the distance from the baseline down to the stroke's centre, and its thickness, in
// unscaled units. A descent under 2 is replaced by a quarter of ascent plus descent, and a
// position that is not negative by a share of E.
std::pair<float, float> underlineMetrics(double p, double u, double a, double d) {
  const double D = d < 2 ? 0.25 * (a + d) : d;
  const double E = std::min(5.363699102829537 * D, a + d);
  double offset = p >= 0 ? 0.08805546253922189 * E : -p;
  double T;
  if (D >= 2 && u > 0.35) {
    T = std::ceil(u);
    // Thins the stroke by one where the descent is shallow. T is at least 2 whenever this applies,
    // so it never reaches 0.
    if (T >= D || (D <= 4 && T >= 3) || (D <= 2.5 && T >= 2)) T -= 1;
    // An odd thickness needs a centre on a half, an even one on a whole number, for both edges to
    // be whole: 1.5 with T = 1 spans 1 to 2.
    if (std::fmod(T, 2) != 0)
      offset = std::floor(offset) + 0.5;
    else
      offset = std::floor(offset + 0.5);
    if (offset < 1.5 || (offset == 1.5 && D > 4)) offset += 1;
  } else {
    T = u;
  }
  if (D > 0) offset = std::min(offset, std::floor(D) - T / 2);
  // Applied after the descent limit, so the gap of ceil(u) below the baseline wins when both
  // cannot hold. With u = 2.2, T = 2 and D = 3 the limit gives 2, then this gives 4.
  offset = std::max(offset, std::ceil(u) + T / 2);
  if (T <= 0) T = 0.044027731269610945 * E;
  return {static_cast<float>(offset), static_cast<float>(T)};
}

std::pair<float, float> ctUnderline(const ctAPI& api, handle font) {
  return underlineMetrics(api.CTFontGetUnderlinePosition(font), api.CTFontGetUnderlineThickness(font),
                          api.CTFontGetAscent(font), api.CTFontGetDescent(font));
}

// Returns the height of the stroke's centre above the baseline, and its thickness. Half the
// x-height is used if positive; otherwise the strikeout fields of the OS/2 table replace both
// values.
std::pair<float, float> ctStrikethrough(const ctAPI& api, handle font) {
  double h = api.CTFontGetXHeight(font) * 0.5;
  double u = api.CTFontGetUnderlineThickness(font);
  if (h <= 0) {
    if (const handle table = api.CTFontCopyTable(font, kTagOS2, 0)) {
      // The last field read ends at byte 30; a shorter table leaves h and u as they were.
      if (api.CFDataGetLength(table) >= 30) {
        const std::uint8_t* b = api.CFDataGetBytePtr(table);
        const double size = be16(b + 26), position = be16(b + 28);
        const std::uint32_t upem = api.CTFontGetUnitsPerEm(font);
        const double k = api.CTFontGetSize(font) / (upem == 0 ? 1 : upem);
        h = (position - size / 2) * k;
        u = size * k;
      }
      // CTFontCopyTable returns an owned reference, so it is released whether or not the table was
      // long enough.
      api.CFRelease(table);
    }
  }
  double T = u;
  if (h > 1 && u > 0.35) {
    T = std::ceil(u);
    h = std::fmod(T, 2) != 0 ? std::floor(h) + 0.5 : std::floor(h + 0.5);
  }
  return {static_cast<float>(h), static_cast<float>(T)};
}

std::pair<std::pair<float, float>, bool> coreText::inkInBand(const FontRef& font, std::uint32_t glyph, float lo,
                                                            float hi) {
  return ink_.inBand(font, glyph, lo, hi);
}

// Works in unscaled layout units until the strokes are built; offset is positive below the
// baseline.
std::vector<Stroke> coreText::decorate(const decoRange& r) {
  const Layout& l = *r.l;
  const std::vector<Glyph>& gs = r.line->Glyphs;
  const int count = static_cast<int>(gs.size());
  int i = r.i, j = r.j;
  // Spaces are trimmed only where the range touches an end of the line, so those between two
  // neighbouring ranges stay decorated.
  if (r.i == 0) {
    while (i < j && isWhiteSpace(runeOf(l, gs[i]))) ++i;
  }
  if (r.j == count) {
    while (j > i && isWhiteSpace(runeOf(l, gs[j - 1]))) --j;
  }
  if (j <= i) return {};

  float x0 = gs[i].X;
  float sum = 0;
  for (int k = i; k < j; ++k) {
    x0 = std::min(x0, gs[k].X);
    sum += gs[k].Advance;
  }
  // The small allowance stops float noise from adding a unit: a sum of 20.00005 gives 20, while
  // 20.2 gives 21.
  const float x1 = x0 + std::ceil(sum - 0.0001f);

  float offset = 0, t = 0;
  const bool through = r.d == LineThrough;
  if (through) {
    const auto [h, th] = r.font ? ctStrikethrough(api(), r.font->native) : std::pair<float, float>{0, 0};
    offset = -h;
    t = th;
  } else {
    const Font* last = nullptr;
    // Takes the deepest offset and the greatest thickness separately, so mixed fonts share one
    // straight underline. The range is the untrimmed one, so fonts of trimmed spaces count too.
    for (int k = r.i; k < r.j; ++k) {
      const Font* f = gs[k].Font;
      if (!f || f == last) continue;
      last = f;
      const auto [o, u] = ctUnderline(api(), f->native);
      offset = std::max(offset, o);
      t = std::max(t, u);
    }
  }

  std::vector<std::pair<float, float>> pieces;
  if (r.d == Underline) {
    // Glyph space has y pointing up, hence the signs: offset 1.5 and t = 1 give the band −2 to −1.
    const float lo = -(offset + t / 2), hi = -(offset - t / 2);
    std::vector<std::pair<float, float>> holes;
    for (int k = i; k < j; ++k) {
      const Glyph& g = gs[k];
      if (!g.Font || !skipsInk(runeOf(l, g))) continue;
      const auto [ink, ok] = inkInBand(l.FontOf(g), g.ID, lo, hi);
      // Widens the hole by one stroke thickness on each side, so the line stops short of the ink.
      if (ok) holes.emplace_back(g.X + ink.first - t, g.X + ink.second + t);
    }
    pieces = cut(std::move(holes), x0, x1, 0.75f * t);
  } else {
    pieces.emplace_back(x0, x1);
  }

  // Rounds the scaled baseline up to a whole pixel; the allowance keeps 38.0003 at 38 rather than
  // 39.
  const float base = std::ceil((r.line->Baseline + r.y) * r.scale - 0.001f);
  std::vector<Stroke> out;
  out.reserve(pieces.size());
  for (const auto& [p0, p1] : pieces) {
    out.push_back({(p0 + r.x) * r.scale, (p1 + r.x) * r.scale, (offset - t / 2) * r.scale + base,
                   (offset + t / 2) * r.scale + base});
  }
  return out;
}

}  // namespace ruvi::text
