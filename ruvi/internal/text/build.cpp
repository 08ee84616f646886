// Layout building: the text split into paragraphs, each shaped and broken into lines
// by the engine, the lines stacked from the top, cut at the line limit and aligned.
#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <limits>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "ruvi/internal/text/direction.hpp"
#include "ruvi/internal/text/system.hpp"

namespace ruvi::text {

namespace {

// The span that is an inline object at paragraph index i, or none.
const Span* objectAt(const std::vector<Span>& spans, int i) {
  auto it = std::upper_bound(spans.begin(), spans.end(), static_cast<std::int64_t>(i),
                             [](std::int64_t v, const Span& s) { return v < s.End; });
  if (it != spans.end() && it->ObjectWidth > 0) return &*it;
  return nullptr;
}

}  // namespace

bool isWhiteSpace(char32_t r) {
  // White space below U+0080 is TAB to CR and the space.
  if (r < 0x80) return r == 0x20 || (r >= 0x09 && r <= 0x0D);
  return r <= 0x10FFFF && u_hasBinaryProperty(static_cast<UChar32>(r), UCHAR_WHITE_SPACE);
}

std::optional<bool> runeDirection(char32_t r) {
  if (r > 0x10FFFF) return std::nullopt;
  // Below U+0080 only the Latin letters decide (left to right).
  if (r < 0x80) return (r | 0x20) >= 'a' && (r | 0x20) <= 'z' ? std::optional<bool>(false) : std::nullopt;
  auto c = static_cast<UChar32>(r);
  UErrorCode err = U_ZERO_ERROR;
  switch (uscript_getScript(c, &err)) {
    case USCRIPT_HEBREW:
    case USCRIPT_ARABIC:
    case USCRIPT_SYRIAC:
    case USCRIPT_THAANA:
    case USCRIPT_NKO:
    case USCRIPT_SAMARITAN:
    case USCRIPT_MANDAIC:
    case USCRIPT_ADLAM:
      return true;
    default:
      break;
  }
  if (U_GET_GC_MASK(c) & U_GC_L_MASK) return false;
  return std::nullopt;
}

// The paragraph direction: the script of the first letter decides, else fallback.
bool isRTL(std::span<const char32_t> runes, bool fallback) {
  for (char32_t r : runes)
    if (auto d = runeDirection(r)) return *d;
  return fallback;
}

struct layoutBuilder {
  System& s;
  const Params& p;
  // p.Style with the default language filled in: the request's own style when it names
  // a language or there is no default (no copy of its strings), else withLang.
  const Style* st = nullptr;
  Style withLang;
  Metrics3 m;
  std::vector<Span> spans;
  Layout* out = nullptr;
  float y = 0;

  void build(cached& c) {
    ++s.made_;
    s.eng().resetScratch();
    m = metricsOf(s.font(p.Style).get(), p.Style);
    spans = DecodeSpans(p.Spans);
    out = &c.layout;  // its Params are p
    out->Runes = base::utf8::Decode(p.Text);
    out->Lines.reserve(1);
    st = &p.Style;
    if (p.Style.Lang.empty() && !s.lang_.empty()) {
      withLang = p.Style;
      withLang.Lang = s.lang_;
      st = &withLang;
    }

    const std::u32string& runes = out->Runes;
    const std::size_t total = runes.size();
    std::size_t start = 0;
    for (;;) {
      std::size_t end = runes.find(U'\n', start);
      if (end == std::u32string::npos) end = total;
      int remaining = p.MaxLines > 0 ? p.MaxLines - static_cast<int>(out->Lines.size()) : 0;
      if (paragraph(static_cast<int>(start), static_cast<int>(end), remaining, end < total)) {
        out->Truncated = true;
        break;
      }
      if (end >= total) break;
      start = end + 1;
    }

    float width = 0;
    for (const Line& l : out->Lines) width = std::max(width, l.Width);
    out->Width = width;
    out->Height = y;
    align();
  }

  void align() {
    const float w = p.Width > 0 ? p.Width : out->Width;
    for (Line& l : out->Lines) {
      auto a = static_cast<std::uint8_t>(p.Align);
      if (l.RTL && a == 0)
        a = 2;
      else if (l.RTL && a == 2)
        a = 0;
      float dx = 0;
      if (a == 1)
        dx = (w - l.Width) * 0.5f;
      else if (a == 2 || a == 4)
        dx = w - l.Width;
      if (dx != 0) {  // also NaN
        l.X += dx;
        for (Glyph& g : l.Glyphs) g.X += dx;
      }
    }
  }

  // Lays out runes [start, end) as one paragraph; true when the line limit cut it.
  bool paragraph(int start, int end, int remaining, bool more) {
    std::span<const char32_t> para(out->Runes.data() + start, static_cast<std::size_t>(end - start));
    int n = static_cast<int>(para.size());
    if (n > 0 && para[n - 1] == U'\r') --n;
    const bool rtl = isRTL(para.first(n), p.RTL);
    std::vector<Span> pspans = spansIn(spans, start, start + n);

    std::vector<shapedLine>& lines = s.paraLines_;
    lines.clear();
    if (n > 0) {
      const float width = p.NoWrap ? 0 : std::max(p.Width, 0.0f);
      auto shaped = s.eng().shape(para.first(n), *st, pspans, width, rtl, p.NoBreakWords);
      lines.assign(shaped.begin(), shaped.end());
    }
    if (lines.empty()) lines.push_back(shapedLine{0, n, {}});

    bool truncated = false;
    const auto count = static_cast<int>(lines.size());
    if (remaining > 0 && (remaining < count || (remaining == count && more))) {
      const int from = lines[remaining - 1].start;
      lines.resize(remaining - 1);
      lines.push_back(s.ellipsize(para, n, pspans, from, rtl, p, *st));
      truncated = true;
    }

    const std::size_t first = out->Lines.size();
    if (const std::size_t need = first + lines.size(); out->Lines.capacity() < need)
      out->Lines.reserve(std::max(need, 2 * out->Lines.capacity()));
    for (const shapedLine& el : lines) {
      std::size_t glyphs = 0;
      for (const shapedRun& r : el.runs) glyphs += r.glyphs.size();
      // Built where it stays (room was made above): no move of the line and its lists.
      line(out->Lines.emplace_back(), el, rtl, glyphs, pspans, start);
    }
    for (std::size_t i = first; i + 1 < out->Lines.size(); ++i) {
      if (out->Lines[i + 1].Start > out->Lines[i].End) out->Lines[i].End = out->Lines[i + 1].Start;
    }
    if (!truncated) out->Lines.back().End = end;
    return truncated;
  }

  // Fills l, a new line of the layout, with the shaped line el.
  void line(Line& l, const shapedLine& el, bool rtl, std::size_t glyphCount, const std::vector<Span>& pspans,
            int ps) {
    l.Start = el.start + ps;
    l.End = el.end + ps;
    l.RTL = rtl;
    l.Ascent = m.ascent;
    l.Descent = m.descent;
    // Kept glyphs are written through a pointer (the list is cut to what was kept at the
    // end) and summed afterwards in locals: stores into glyphs could otherwise alias the
    // sums and hold every step back.
    l.Glyphs.resize(glyphCount);
    Glyph* kept = l.Glyphs.data();
    float width = 0;
    const char32_t* para = out->Runes.data() + ps;

    int trim = el.end;
    if (!p.KeepSpaces) {
      while (trim > el.start && isWhiteSpace(para[trim - 1])) --trim;
    }
    const float size = p.Style.FontSize();
    float minX = std::numeric_limits<float>::max();
    std::vector<int>& starts = s.starts_;
    for (const shapedRun& run : el.runs) {
      // The layout owns the run's font once; its glyphs borrow it.
      out->keepFont(run.font);
      const Font* const font = run.font.get();
      float runSize = size;
      if (run.font) {
        l.Ascent = std::max(l.Ascent, run.font->Ascent);
        l.Descent = std::max(l.Descent, run.font->Descent);
        if (run.font->Size > 0) runSize = run.font->Size;
      }
      // Keeps a glyph of the cluster at its rune index with runes runes; trailing white
      // space leaves no glyph.
      auto keep = [&](const Glyph& from, int runes) __attribute__((always_inline)) {
        if (from.Cluster >= 0 && trim <= from.Cluster && from.Cluster < el.end) return;
        Glyph& g = *kept++ = from;
        if (g.Cluster < 0) {
          g.Cluster = l.End;
        } else {
          g.Runes = runes;
          if (const Span* obj = pspans.empty() ? nullptr : objectAt(pspans, g.Cluster)) {
            g.Object = true;
            g.Advance = obj->ObjectWidth;
            g.ID = 0;
            l.Ascent = std::max(l.Ascent, obj->ObjectHeight);
          }
          g.Cluster += ps;
        }
        g.Font = font;
        g.Size = runSize;
      };
      const std::span<const Glyph> gs = run.glyphs;
      if (pspans.empty() && (gs.empty() || gs.front().Cluster >= 0)) {
        // Without spans (no inline objects: keeping a glyph changes nothing but the kept
        // list), the clusters are checked to rise as the glyphs are kept, in one pass; a
        // run whose clusters fall after all is kept afresh below.
        Glyph* const first = kept;
        std::size_t i = 0;
        while (i < gs.size()) {
          const int c = gs[i].Cluster;
          std::size_t b = i + 1;
          while (b < gs.size() && gs[b].Cluster == c) ++b;
          if (b < gs.size() && gs[b].Cluster < c) break;
          const int runes = std::max((b < gs.size() ? gs[b].Cluster : run.end) - c, 1);
          for (; i < b; ++i) keep(gs[i], runes);
        }
        if (i == gs.size()) continue;
        kept = first;
      }
      bool rising = true;
      for (std::size_t i = 1; i < gs.size() && rising; ++i) rising = gs[i - 1].Cluster <= gs[i].Cluster;
      if (rising && (gs.empty() || gs.front().Cluster >= 0)) {
        // Clusters in logical order (the usual left-to-right run): a cluster's runes reach
        // to the next glyph's cluster.
        for (std::size_t i = 0; i < gs.size();) {
          std::size_t b = i + 1;
          while (b < gs.size() && gs[b].Cluster == gs[i].Cluster) ++b;
          const int nextCluster = b < gs.size() ? gs[b].Cluster : run.end;
          const int runes = std::max(nextCluster - gs[i].Cluster, 1);
          for (; i < b; ++i) keep(gs[i], runes);
        }
        continue;
      }
      starts.clear();
      for (const Glyph& g : gs)
        if (g.Cluster >= 0) starts.push_back(g.Cluster);
      if (!std::is_sorted(starts.begin(), starts.end())) std::sort(starts.begin(), starts.end());
      starts.erase(std::unique(starts.begin(), starts.end()), starts.end());

      // starts[k] is the cluster of the glyph in hand: glyphs mostly come in cluster
      // order (or its reverse), so k moves by at most one from glyph to glyph.
      std::size_t k = 0;
      for (const Glyph& from : gs) {
        int runes = 0;
        if (from.Cluster >= 0) {
          if (starts[k] != from.Cluster) {
            if (k + 1 < starts.size() && starts[k + 1] == from.Cluster) {
              ++k;
            } else if (k > 0 && starts[k - 1] == from.Cluster) {
              --k;
            } else {
              k = static_cast<std::size_t>(std::lower_bound(starts.begin(), starts.end(), from.Cluster) -
                                           starts.begin());
            }
          }
          const int nextCluster = k + 1 < starts.size() ? starts[k + 1] : run.end;
          runes = std::max(nextCluster - from.Cluster, 1);
        }
        keep(from, runes);
      }
    }
    l.Glyphs.resize(static_cast<std::size_t>(kept - l.Glyphs.data()));
    for (const Glyph& g : l.Glyphs) {
      minX = std::min(minX, g.X);
      width += g.Advance;
    }
    l.Width = std::max(width, 0.0f);
    l.Height = std::max(m.lineHeight, l.Ascent + l.Descent);
    l.Y = y;
    l.Baseline = l.Y + (l.Height - l.Ascent - l.Descent) * 0.5f + l.Ascent;
    const float baseline = l.Baseline, left = minX;
    for (Glyph& g : l.Glyphs) {
      g.X -= left;
      g.Y += baseline;
    }
    y += l.Height;
  }
};

const FontRef& Layout::FontOf(const Glyph& g) const {
  static const FontRef none;
  if (!g.Font) return none;
  for (std::size_t i = 0; i < Fonts.size(); ++i)
    if (Fonts[i].get() == g.Font) return Fonts[i];
  base::Fatal("text: a glyph's font is not among its layout's fonts");
}

void Layout::keepFont(const FontRef& f) {
  if (!f) return;
  for (std::size_t i = Fonts.size(); i-- > 0;)
    if (Fonts[i] == f) return;
  Fonts.push_back(f);
}

std::shared_ptr<cached> System::layout(Params p) {
  auto c = std::make_shared<cached>();
  // The request goes into the layout as it is (a temporary is moved, not copied) and the
  // builder reads it there.
  c->layout.Params = std::move(p);
  layoutBuilder b{*this, c->layout.Params};
  b.build(*c);
  return c;
}

}  // namespace ruvi::text
