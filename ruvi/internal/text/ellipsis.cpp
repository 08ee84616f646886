// The last allowed line of a cut text: as many whole graphemes of the rest of its
// paragraph as fit beside the ellipsis mark, then the mark.
#include <algorithm>

#include "base/utf8.hpp"
#include "ruvi/internal/text/system.hpp"

namespace ruvi::text {

namespace {

// Once this many mark widths are stored the whole map is emptied, and later cuts measure their
// marks again.
constexpr std::size_t kMaxMarks = 256;

}  // namespace

shapedLine System::ellipsize(std::span<const char32_t> para, int n, const std::vector<Span>& pspans, int from,
                             bool rtl, const Params& p, const Style& st) {
  // From here on, positions in tail, tailSpans and advances_ count from from, which is added back
  // when the result is built.
  from = std::clamp(from, 0, n);
  std::span<const char32_t> tail = para.subspan(from, n - from);
  const int len = static_cast<int>(tail.size());
  std::vector<Span> tailSpans = spansIn(pspans, from, n);
  const std::u32string mark = p.Ellipsis.empty() ? std::u32string(1, U'\u2026') : base::utf8::Decode(p.Ellipsis);

  int keep = len;
  // With no width limit the whole tail is kept and the mark is simply added.
  if (p.Width > 0) {
    markKey key{st, p.Ellipsis, rtl};
    float markWidth;
    if (auto it = marks_.find(key); it != marks_.end()) {
      markWidth = it->second;
    } else {
      markWidth = 0;
      for (const shapedLine& l : eng().shape(mark, st, {}, 0, rtl, false)) {
        float w = 0;
        for (const shapedRun& r : l.runs)
          for (const text::Glyph& g : r.glyphs) w += g.Advance;
        markWidth = std::max(markWidth, w);
      }
      if (marks_.size() >= kMaxMarks) marks_.clear();
      marks_.emplace(std::move(key), markWidth);
    }

    advances_.assign(tail.size(), 0);
    // A glyph's whole advance is booked on the rune its cluster names, so the other runes of a
    // ligature count as 0.
    for (const shapedLine& l : eng().shape(tail, st, tailSpans, 0, rtl, false))
      for (const shapedRun& r : l.runs)
        for (const text::Glyph& g : r.glyphs)
          if (g.Cluster >= 0 && g.Cluster < len) advances_[g.Cluster] += g.Advance;

    segmenter_.Graphemes(tail, graphemeStarts_);
    graphemeStarts_.push_back(len);
    keep = 0;
    float width = 0;
    auto next = graphemeStarts_.begin();
    while (keep < len) {
      // Starts ascend, so each search resumes where the last ended: with starts 0, 2, 3 and keep
      // 0, stop is 2.
      next = std::upper_bound(next, graphemeStarts_.end(), keep);
      const int stop = next != graphemeStarts_.end() ? *next : len;
      for (int i = keep; i < stop; ++i) width += advances_[i];
      // With a mark of 8, graphemes of 7 and a width of 20, the first fits (15) and the second
      // does not (22). A mark too wide by itself leaves keep at 0 and is still shown.
      if (markWidth + width > p.Width) break;
      keep = stop;
    }
  }
  while (keep > 0 && isWhiteSpace(tail[keep - 1])) --keep;

  ellipsized_.assign(tail.begin(), tail.begin() + keep);
  ellipsized_ += mark;
  std::vector<Span> lineSpans = spansIn(tailSpans, 0, keep);
  // Stretches a span that reaches the cut over the mark, so the mark is shaped under the same span
  // as the text before it.
  if (!lineSpans.empty() && lineSpans.back().End == keep) lineSpans.back().End += static_cast<std::int64_t>(mark.size());

  auto shaped = eng().shape(ellipsized_, st, lineSpans, 0, rtl, false);
  std::size_t glyphs = 0, runs = 0;
  for (const shapedLine& l : shaped) {
    runs += l.runs.size();
    for (const shapedRun& r : l.runs) glyphs += r.glyphs.size();
  }
  // Filled to their final size before any span points into them.
  ellipsisGlyphs_.clear();
  ellipsisGlyphs_.reserve(glyphs);
  ellipsisRuns_.clear();
  ellipsisRuns_.reserve(runs);
  for (const shapedLine& l : shaped) {
    for (const shapedRun& r : l.runs) {
      const std::size_t first = ellipsisGlyphs_.size();
      for (text::Glyph g : r.glyphs) {
        // With from 10 and keep 4, cluster 2 becomes 12, while the mark's cluster 4 becomes -1, as
        // it stands for no rune of the paragraph.
        g.Cluster = g.Cluster < keep ? g.Cluster + from : -1;
        ellipsisGlyphs_.push_back(std::move(g));
      }
      ellipsisRuns_.push_back(shapedRun{r.font, std::min(r.start, keep) + from, std::min(r.end, keep) + from,
                                        std::span<const text::Glyph>(ellipsisGlyphs_).subspan(first, r.glyphs.size())});
    }
  }
  // The range leaves out the mark. The runs live in members that the next call refills.
  return shapedLine{from, from + keep, ellipsisRuns_};
}

}  // namespace ruvi::text
