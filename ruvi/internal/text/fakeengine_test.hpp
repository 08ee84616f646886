#pragma once
// A scriptable shaping engine for the text system's tests: fixed advances per rune,
// one run per style span, greedy wrapping after spaces, an optional "fi" ligature,
// and counters of what the system asked for.
#include <functional>
#include <string>
#include <vector>

#include "ruvi/internal/text/engine.hpp"
#include "ruvi/internal/text/system.hpp"

namespace ruvi::text::testing {

class fakeEngine : public stubEngine {
 public:
  std::function<float(char32_t)> advance = [](char32_t) { return 10.0f; };
  float lineGap = 0;
  bool ligature = false;

  int fontCalls = 0;
  std::vector<std::u32string> shaped;  // every text shaped, in order
  std::vector<std::string> langs;      // the style language of every shape call

  FontRef font(const Style& key) override {
    ++fontCalls;
    return fontOf(key.FontSize());
  }

  std::span<const shapedLine> shape(std::span<const char32_t> runes, const Style& style,
                                    const std::vector<Span>& spans, float width, bool rtl, bool) override {
    shaped.emplace_back(runes.begin(), runes.end());
    langs.push_back(style.Lang);
    const int n = static_cast<int>(runes.size());
    auto& s = scratch_.take();

    // Line ranges: greedy, breaking after a space when the next rune would overflow.
    std::vector<std::pair<int, int>> lines;
    int start = 0, brk = -1;
    float x = 0;
    for (int i = 0; i < n; ++i) {
      float a = advance(runes[i]);
      if (width > 0 && x + a > width && brk > start && runes[i] != U' ') {
        lines.emplace_back(start, brk);
        x = 0;
        for (int k = brk; k < i; ++k) x += advance(runes[k]);
        start = brk;
        brk = -1;
      }
      x += a;
      if (runes[i] == U' ') brk = i + 1;
    }
    lines.emplace_back(start, n);

    // Style segments at span ends.
    struct seg {
      int start, end;
      Style style;
    };
    std::vector<seg> segs;
    int prev = 0;
    for (const Span& sp : spans) {
      int e = static_cast<int>(std::min<std::int64_t>(sp.End, n));
      if (e > prev) segs.push_back({prev, e, sp.style(style)});
      prev = std::max(prev, e);
    }
    if (prev < n) segs.push_back({prev, n, style});

    std::size_t glyphs = 0;
    s.glyphs.reserve(n);
    std::vector<std::size_t> runsPerLine;
    for (auto [ls, le] : lines) {
      std::size_t before = s.runs.size();
      float pen = 0;
      for (const seg& sg : segs) {
        int a = std::max(ls, sg.start), b = std::min(le, sg.end);
        if (a >= b) continue;
        FontRef f = fontOf(sg.style.FontSize());
        for (int i = a; i < b; ++i) {
          float adv = advance(runes[i]);
          int cluster = i;
          if (ligature && runes[i] == U'f' && i + 1 < b && runes[i + 1] == U'i') ++i;
          s.glyphs.push_back(Glyph{.Font = f.get(), .ID = 1, .X = pen, .Advance = adv, .Cluster = cluster, .RTL = rtl});
          pen += adv;
        }
        s.runs.push_back(shapedRun{f, a, b, {}});
      }
      if (rtl) {  // mirror the line: the first rune stands rightmost
        for (std::size_t g = glyphs; g < s.glyphs.size(); ++g)
          s.glyphs[g].X = pen - s.glyphs[g].X - s.glyphs[g].Advance;
      }
      glyphs = s.glyphs.size();
      runsPerLine.push_back(s.runs.size() - before);
    }
    // Point runs and lines into the filled storage.
    std::size_t g = 0, r = 0;
    for (shapedRun& run : s.runs) {
      std::size_t count = 0;
      while (g + count < s.glyphs.size() && s.glyphs[g + count].Cluster < run.end) ++count;
      run.glyphs = std::span<const Glyph>(s.glyphs).subspan(g, count);
      g += count;
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
      s.lines.push_back(shapedLine{lines[i].first, lines[i].second,
                                   std::span<const shapedRun>(s.runs).subspan(r, runsPerLine[i])});
      r += runsPerLine[i];
    }
    return s.lines;
  }

  FontRef fontOf(float size) { return fontOfSize(size); }

 protected:
  Font makeFont(float size) const override {
    Font f = stubEngine::makeFont(size);
    f.LineGap = lineGap;
    return f;
  }
};

// An engine that holds native fonts the system may ask it to forget.
class forgetfulEngine : public fakeEngine, public fontForgetter {
 public:
  int count = 0;
  int forgotten = 0;
  int fontCount() override { return count; }
  void forgetFonts() override {
    ++forgotten;
    count = 0;
  }
};

// A system running on a fake engine that the test keeps a pointer to.
template <class E = fakeEngine>
struct fakeSystem {
  System sys;
  E* eng;
  fakeSystem() {
    auto e = std::make_unique<E>();
    eng = e.get();
    sys.setEngine(std::move(e));
  }
};

}  // namespace ruvi::text::testing
