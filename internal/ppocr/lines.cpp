#include "internal/ppocr/lines.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "base/maxof.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"

namespace zindrel::ppocr {

namespace {

constexpr float kTextProb = 0.2f;     // a map pixel is text above this
constexpr int kMinRegionArea = 6;     // map pixels, (max x − min x) × (max y − min y)
constexpr double kMinRegionScore = 0.45;
constexpr double kUnclipRatio = 1.4;
constexpr int kMinBoxSide = 6;        // image pixels
constexpr double kReadMargin = 0.15;  // of a box's height, added around it for reading
constexpr int kMinReadMargin = 2;

// List marks are joined to their item like any other piece, never tested as icons.
constexpr std::u32string_view kListMarks = U"•·-*→–—▸►◦▪";

}  // namespace

Rect Rect::Union(const Rect& o) const {
  return {{std::min(Min.X, o.Min.X), std::min(Min.Y, o.Min.Y)}, {std::max(Max.X, o.Max.X), std::max(Max.Y, o.Max.Y)}};
}

std::vector<Rect> detBoxes(int w, int h, std::span<const float> prob, double sx, double sy, int width, int height) {
  std::vector<Rect> boxes;
  if (w <= 0 || h <= 0) return boxes;
  const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  if (prob.size() < n) return boxes;
  std::vector<bool> visited(n, false);
  std::vector<std::size_t> stack;
  for (std::size_t seed = 0; seed < n; ++seed) {
    if (visited[seed] || !(prob[seed] > kTextProb)) continue;
    // A pixel is marked when it is pushed, so each is visited once; the explicit
    // stack keeps a map-sized region off the call stack.
    visited[seed] = true;
    stack.push_back(seed);
    int minX = w, minY = h, maxX = -1, maxY = -1;
    double sum = 0;
    std::size_t count = 0;
    while (!stack.empty()) {
      std::size_t i = stack.back();
      stack.pop_back();
      int x = static_cast<int>(i % static_cast<std::size_t>(w)), y = static_cast<int>(i / static_cast<std::size_t>(w));
      minX = std::min(minX, x), maxX = std::max(maxX, x);
      minY = std::min(minY, y), maxY = std::max(maxY, y);
      sum += static_cast<double>(prob[i]);
      ++count;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          int nx = x + dx, ny = y + dy;
          if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
          std::size_t j = static_cast<std::size_t>(ny) * static_cast<std::size_t>(w) + static_cast<std::size_t>(nx);
          if (visited[j] || !(prob[j] > kTextProb)) continue;
          visited[j] = true;
          stack.push_back(j);
        }
      }
    }
    const int bw = maxX - minX, bh = maxY - minY;
    if (static_cast<long long>(bw) * bh < kMinRegionArea || sum / static_cast<double>(count) < kMinRegionScore) continue;
    // Grow the region outwards: the network marks a shrunk core of each text area.
    const double d = static_cast<double>(bw) * bh * kUnclipRatio / (2.0 * (bw + bh));
    int x0 = static_cast<int>((minX - d) * sx), y0 = static_cast<int>((minY - d) * sy);
    int x1 = static_cast<int>((maxX + 1 + d) * sx), y1 = static_cast<int>((maxY + 1 + d) * sy);
    x0 = std::max(x0, 0), y0 = std::max(y0, 0);
    x1 = std::min(x1, width), y1 = std::min(y1, height);
    if (x1 - x0 < kMinBoxSide || y1 - y0 < kMinBoxSide) continue;
    boxes.push_back({{x0, y0}, {x1, y1}});
  }
  std::stable_sort(boxes.begin(), boxes.end(),
                   [](const Rect& a, const Rect& b) { return a.Min.Y + a.Max.Y < b.Min.Y + b.Max.Y; });
  return boxes;
}

Rect readingBox(const Rect& box, int width, int height) {
  const int m = std::max(kMinReadMargin, static_cast<int>(std::ceil(box.Dy() * kReadMargin)));
  return {{std::max(box.Min.X - m, 0), std::max(box.Min.Y - m, 0)},
          {std::min(box.Max.X + m, width), std::min(box.Max.Y + m, height)}};
}

std::vector<ReadingArea> readingAreas(const std::vector<Rect>& boxes, int width, int height) {
  std::vector<ReadingArea> out;
  out.reserve(boxes.size());
  for (const Rect& b : boxes) {
    const Rect r = readingBox(b, width, height);
    int top = r.Min.Y, bottom = r.Max.Y;
    for (const Rect& o : boxes) {
      if (std::min(b.Max.X, o.Max.X) <= std::max(b.Min.X, o.Min.X)) continue;  // no shared columns
      // Another row: the same test as the joining of rows, with the boxes' own heights.
      const int ov = std::min(b.Max.Y, o.Max.Y) - std::max(b.Min.Y, o.Min.Y);
      if (std::min(b.Dy(), o.Dy()) <= 2 * ov) continue;
      if (o.Min.Y + o.Max.Y > b.Min.Y + b.Max.Y) bottom = std::min(bottom, (b.Max.Y + o.Min.Y + 1) / 2);
      else top = std::max(top, (o.Max.Y + b.Min.Y) / 2);
    }
    // Boxes of other rows lie wholly above or below the centre of this one.
    const int centre = (b.Min.Y + b.Max.Y) / 2;
    out.push_back({r, std::clamp(top, r.Min.Y, centre), std::clamp(bottom, centre + 1, r.Max.Y)});
  }
  return out;
}

// The first class with the highest score, as std::max_element picks it (a NaN never
// wins unless it comes first): the first class equal to the row's maximum.
int bestClass(const float* row, int classes) {
  if (classes <= 0 || std::isnan(row[0])) return 0;
  const float best = base::MaxOf(row, classes, row[0]);
  int k = 0;
  while (!(row[k] == best)) ++k;
  return k;
}

Line decodeLine(std::span<const float> scores, int frames, int classes, const std::vector<std::string>& table,
                const Rect& box) {
  Line line{.Text = {}, .Box = box, .Chars = {}};
  if (frames <= 0 || classes <= 0) return line;
  if (scores.size() < static_cast<std::size_t>(frames) * static_cast<std::size_t>(classes)) return line;

  struct Emit {
    int cls, start, end;
  };
  std::vector<Emit> runs;
  int prev = -1;
  bool stretchEmitted = false;  // the current stretch of equal frames started a run
  for (int t = 0; t < frames; ++t) {
    const float* row = scores.data() + static_cast<std::size_t>(t) * static_cast<std::size_t>(classes);
    // The first of equal scores: the lowest class wins.
    int best = bestClass(row, classes);
    if (best == prev) {
      if (stretchEmitted) runs.back().end = t;
    } else {
      stretchEmitted = best != 0 && static_cast<std::size_t>(best) < table.size();
      if (stretchEmitted) runs.push_back({best, t, t});
    }
    prev = best;
  }

  const double p = static_cast<double>(box.Dx()) / frames;
  const double minX = box.Min.X, maxX = box.Max.X;
  auto centre = [&](std::size_t i) { return (runs[i].start + runs[i].end + 1) * 0.5 * p + minX; };
  const std::size_t n = runs.size();
  std::u32string text;
  for (std::size_t i = 0; i < n; ++i) {
    double x0, x1;
    if (i > 0) x0 = (centre(i - 1) + centre(i)) * 0.5;
    else x0 = n > 1 ? std::max(minX, centre(0) - (centre(1) - centre(0)) * 0.5) : minX;
    if (i + 1 < n) x1 = (centre(i) + centre(i + 1)) * 0.5;
    else x1 = n > 1 ? std::min(maxX, centre(n - 1) + (centre(n - 1) - centre(n - 2)) * 0.5) : maxX;
    // Every code point of one entry shares the run's extent.
    for (char32_t r : base::utf8::Decode(table[static_cast<std::size_t>(runs[i].cls)])) {
      text.push_back(r);
      line.Chars.push_back({static_cast<int32_t>(r), x0, x1});
    }
  }
  std::size_t lead = 0, tail = text.size();
  while (lead < tail && text[lead] == U' ') ++lead;
  while (tail > lead && text[tail - 1] == U' ') --tail;
  line.Chars.erase(line.Chars.begin() + static_cast<std::ptrdiff_t>(tail), line.Chars.end());
  line.Chars.erase(line.Chars.begin(), line.Chars.begin() + static_cast<std::ptrdiff_t>(lead));
  line.Text = base::utf8::Encode(std::u32string_view(text).substr(lead, tail - lead));
  return line;
}

bool loneGlyph(std::string_view text) {
  std::string_view t = base::TrimSpace(text);
  if (t.empty()) return false;
  auto d = base::utf8::DecodeRune(t, 0);
  if (d.width != t.size()) return false;
  return kListMarks.find(d.rune) == std::u32string_view::npos;
}

bool looksLikeIcon(const Line& a, const Line& b, int gap) {
  if (!loneGlyph(a.Text) && !loneGlyph(b.Text)) return false;
  const double ha = a.Box.Dy(), hb = b.Box.Dy();
  const double mn = std::min(ha, hb), mx = std::max(ha, hb);
  if (mx > 1.25 * mn) return true;
  return gap > 0.5 * mn;
}

std::vector<Line> mergeRows(std::vector<Line>& lines) {
  std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.Box.Min.X < b.Box.Min.X; });
  std::vector<Line> rows;
  for (Line& l : lines) {
    bool joined = false;
    for (Line& o : rows) {
      const int ov = std::min(o.Box.Max.Y, l.Box.Max.Y) - std::max(o.Box.Min.Y, l.Box.Min.Y);
      const int m = std::min(o.Box.Dy(), l.Box.Dy());
      if (m > 2 * ov) continue;
      const int gap = l.Box.Min.X - o.Box.Max.X;
      if (gap > 2 * m) continue;
      // The piece may reach back over the row's end by at most half its width.
      if (gap < (l.Box.Min.X - l.Box.Max.X) / 2) continue;
      if (looksLikeIcon(o, l, gap)) continue;
      o.Chars.push_back({U' ', static_cast<double>(o.Box.Max.X),
                         static_cast<double>(std::max(o.Box.Max.X, l.Box.Min.X))});
      o.Chars.insert(o.Chars.end(), l.Chars.begin(), l.Chars.end());
      o.Text.append(1, ' ').append(l.Text);
      o.Box = o.Box.Union(l.Box);
      joined = true;
      break;
    }
    if (!joined) rows.push_back(l);
  }
  std::stable_sort(rows.begin(), rows.end(), [](const Line& a, const Line& b) {
    return a.Box.Min.Y + a.Box.Max.Y < b.Box.Min.Y + b.Box.Max.Y;
  });
  return rows;
}

}  // namespace zindrel::ppocr
