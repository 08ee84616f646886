/*
 * Turns the text of SVG attributes and CSS values into numbers, colours, paints, references and
 * view box settings. Numeric values go through the scanner, with parseNumber insisting on the
 * whole text and parseLength reading a unit after it. parsePaint hands references to urlID and the
 * rest to parseColor, which trims and lower-cases before choosing parseHex, parseRGB, parseHSL or
 * the keyword table; the two function parsers share colorArgs. The splitters return views into the
 * caller's text, so that text must outlive the pieces.
 */
#include "ruvi/internal/svg/values.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "ruvi/internal/svg/tables.hpp"

namespace ruvi::svg {

namespace {

// std::clamp lets NaN through, so callers pass numbers that parseNumber has already found finite.
double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// Removes a final '%' and says whether there was one.
bool cutPercent(std::string_view& s) {
  if (!s.ends_with('%')) return false;
  // A space before the sign stays behind, and parseNumber trims it: "50 %" reads as 50%.
  s.remove_suffix(1);
  return true;
}

}  // namespace

bool equalFoldASCII(std::string_view a, std::string_view b) {
  // The length test comes first and spares lower-casing texts that cannot match.
  return a.size() == b.size() && base::ToLowerASCII(a) == base::ToLowerASCII(b);
}

std::vector<std::string_view> fields(std::string_view s, std::string_view seps) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    const size_t j = s.find_first_of(seps, i);
    const size_t end = j == std::string_view::npos ? s.size() : j;
    if (end > i) out.push_back(s.substr(i, end - i));
    // Steps over one separator. For a run of them the next search ends where it starts, so no
    // piece is added: "1,,2" gives "1" and "2".
    i = end + 1;
  }
  return out;
}

std::vector<std::string_view> spaceFields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0, i = 0;
  bool inWord = false;
  while (i < s.size()) {
    // Decodes whole characters because white space such as U+00A0 takes several bytes. The loop
    // needs a width of at least 1 for every input, or it would not advance.
    const auto d = base::utf8::DecodeRune(s, i);
    const bool space = base::IsSpace(d.rune);
    if (space && inWord) out.push_back(s.substr(start, i - start));
    if (!space && !inWord) start = i;
    inWord = !space;
    i += d.width;
  }
  // A word that runs to the end has no space after it to close it.
  if (inWord) out.push_back(s.substr(start));
  return out;
}

std::pair<double, bool> parseNumber(std::string_view s) {
  s = base::TrimSpace(s);
  scanner sc{s};
  const auto [v, ok] = sc.number();
  // Refuses trailing text such as "5px" as well as overflow such as "1e999".
  if (!ok || !sc.done() || !std::isfinite(v)) return {0, false};
  return {v, true};
}

double parseOpacity(std::string_view s, double def) {
  const bool pct = cutPercent(s);
  auto [v, ok] = parseNumber(s);
  if (!ok) return def;
  if (pct) v /= 100;
  return clamp01(v);
}

std::pair<double, bool> parseLength(std::string_view s, double ref) {
  s = base::TrimSpace(s);
  scanner sc{s};
  const auto [v, ok] = sc.number();
  if (!ok) return {0, false};
  // The unit is all that follows the number, spaces included, so "10 px" yields " px" and fails.
  const std::string unit = base::ToLowerASCII(s.substr(sc.pos));
  if (unit.empty() || unit == "px") return {v, true};
  if (unit == "%") return {ref * v / 100, true};
  // Absolute units rest on 96 user units per inch: 12pt is 4 × 12 / 3 = 16. A "q" is a quarter of
  // a millimetre, 101.6 to the inch.
  if (unit == "in") return {96 * v, true};
  if (unit == "cm") return {96 * v / 2.54, true};
  if (unit == "mm") return {96 * v / 25.4, true};
  if (unit == "q") return {96 * v / 101.6, true};
  if (unit == "pt") return {4 * v / 3, true};
  // No font size is consulted: em and rem are fixed at 16 units, and ex at 8.
  if (unit == "pc" || unit == "em" || unit == "rem") return {16 * v, true};
  if (unit == "ex") return {8 * v, true};
  return {0, false};
}

std::pair<rgba, bool> parseColor(std::string_view s) {
  s = base::TrimSpace(s);
  // Drops an ICC colour and keeps the plain one before it. At position 0 there is no plain colour
  // to keep.
  if (const size_t icc = s.find("icc-color("); icc != std::string_view::npos && icc > 0) {
    s = base::TrimSpace(s.substr(0, icc));
  }
  if (s.empty()) return {{}, false};
  if (s[0] == '#') return parseHex(s.substr(1));
  const std::string low = base::ToLowerASCII(s);
  // The closing parenthesis must be the last character. A space before the opening one becomes
  // part of the name, so "rgb (1,2,3)" matches no function.
  if (const size_t open = low.find('('); open != std::string::npos && open > 0 &&
                                          low.ends_with(')')) {
    const std::string_view name = std::string_view(low).substr(0, open);
    const std::string_view args =
        std::string_view(low).substr(open + 1, low.size() - 1 - (open + 1));
    if (name == "rgb" || name == "rgba") return parseRGB(args);
    if (name == "hsl" || name == "hsla") return parseHSL(args);
    return {{}, false};
  }
  if (low == "transparent") return {{0, 0, 0, 0}, true};
  if (const auto it = namedColors.find(low); it != namedColors.end()) {
    const uint32_t v = it->second;
    // Splits 0xRRGGBB into bytes: 0x663399 gives 102, 51 and 153, thus 0.4, 0.2 and 0.6. The red
    // shift needs no mask while the top byte is 0.
    return {{(v >> 16) / 255.0, ((v >> 8) & 255) / 255.0, (v & 255) / 255.0, 1}, true};
  }
  return {{}, false};
}

std::pair<rgba, bool> parseHex(std::string_view h) {
  std::array<int, 8> d{};
  // Must precede the loop, which writes one entry of d for each character.
  if (h.size() > d.size()) return {{}, false};
  for (size_t i = 0; i < h.size(); i++) {
    d[i] = base::HexDigit(h[i]);
    if (d[i] < 0) return {{}, false};
  }
  if (h.size() == 3 || h.size() == 4) {
    // A short digit stands for itself doubled, and 17 × d does that: "a" is 10, and 170 is 0xaa.
    return {{d[0] * 17 / 255.0, d[1] * 17 / 255.0, d[2] * 17 / 255.0,
             h.size() == 4 ? d[3] * 17 / 255.0 : 1.0},
            true};
  }
  if (h.size() == 6 || h.size() == 8) {
    auto pair = [&](size_t i) { return (16 * d[2 * i] + d[2 * i + 1]) / 255.0; };
    return {{pair(0), pair(1), pair(2), h.size() == 8 ? pair(3) : 1.0}, true};
  }
  return {{}, false};
}

std::vector<std::string> colorArgs(std::string_view s) {
  std::string spaced;
  spaced.reserve(s.size());
  for (const char c : s) {
    // Padding makes the slash a piece of its own, so "3/4" splits like "3 / 4".
    if (c == '/') spaced += " / ";
    else spaced += c;
  }
  const auto pieces = fields(spaced, ", \t\n\r");
  if (pieces.size() == 5 && pieces[3] == "/") {
    // Copies are returned because the pieces point into the local string spaced.
    return {std::string(pieces[0]), std::string(pieces[1]), std::string(pieces[2]),
            std::string(pieces[4])};
  }
  // A slash is accepted just before a fourth and last value. The empty result fails the callers'
  // count test.
  if (std::ranges::find(pieces, "/") != pieces.end()) return {};
  return {pieces.begin(), pieces.end()};
}

std::pair<rgba, bool> parseRGB(std::string_view args) {
  const auto a = colorArgs(args);
  if (a.size() != 3 && a.size() != 4) return {{}, false};
  std::array<double, 4> ch{0, 0, 0, 1};
  for (size_t i = 0; i < a.size(); i++) {
    std::string_view t = a[i];
    const bool pct = cutPercent(t);
    auto [v, ok] = parseNumber(t);
    if (!ok) return {{}, false};
    // A percentage means the same for channels and alpha. A plain channel is out of 255, while a
    // plain alpha is already a fraction.
    if (pct) v /= 100;
    else if (i < 3) v /= 255;
    ch[i] = clamp01(v);
  }
  return {{ch[0], ch[1], ch[2], ch[3]}, true};
}

std::pair<rgba, bool> parseHSL(std::string_view args) {
  const auto a = colorArgs(args);
  if (a.size() != 3 && a.size() != 4) return {{}, false};
  std::string_view hue = a[0];
  double factor = 1;
  static constexpr std::array<std::pair<std::string_view, double>, 4> units{{
      {"deg", 1}, {"grad", 0.9}, {"rad", 57.29577951308232}, {"turn", 360}}};
  // "grad" must come before "rad", which is also its ending: tested the other way round, "200grad"
  // would leave "200g" and fail.
  for (const auto& [suffix, f] : units) {
    if (hue.ends_with(suffix)) {
      hue.remove_suffix(suffix.size());
      factor = f;
      break;
    }
  }
  const auto [hv, hok] = parseNumber(hue);
  // A hue too large to reduce would make every channel NaN.
  if (!hok || !std::isfinite(hv * factor)) return {{}, false};
  std::array<double, 2> sl{};
  for (size_t i = 0; i < 2; i++) {
    std::string_view t = a[i + 1];
    // Saturation and lightness need their percent sign, with no plain-number form.
    if (!cutPercent(t)) return {{}, false};
    const auto [v, ok] = parseNumber(t);
    if (!ok) return {{}, false};
    sl[i] = clamp01(v / 100);
  }
  double alpha = 1;
  if (a.size() == 4) {
    std::string_view t = a[3];
    const bool pct = cutPercent(t);
    auto [v, ok] = parseNumber(t);
    if (!ok) return {{}, false};
    alpha = clamp01(pct ? v / 100 : v);
  }
  double h = std::fmod(hv * factor, 360);
  // fmod keeps the sign, so -120 stays -120 and becomes 240 here.
  if (h < 0) h += 360;
  const double s = sl[0], l = sl[1];
  const double c = s * std::min(l, 1 - l);
  // Gives one channel, n being 0 for red, 8 for green and 4 for blue. For hue 120 at full
  // saturation and half lightness, c is 0.5 and k is 4, 0 and 8, which gives 0, 1 and 0: green.
  auto f = [&](double n) {
    const double k = std::fmod(n + h / 30, 12);
    return l - c * std::max(-1.0, std::min({k - 3, 9 - k, 1.0}));
  };
  return {{f(0), f(8), f(4), alpha}, true};
}

std::pair<paintSpec, bool> parsePaint(std::string_view s) {
  paintSpec p;
  if (s == "none") return {p, true};
  if (equalFoldASCII(s, "currentColor")) {
    p.kind = paintCurrent;
    return {p, true};
  }
  if (s.starts_with("url(")) {
    p.id = urlID(s);
    if (p.id.empty()) return {{}, false};
    p.kind = paintRef;
    // urlID returned an id, so a closing parenthesis exists and find cannot fail.
    const std::string_view rest = base::TrimSpace(s.substr(s.find(')') + 1));
    if (rest.empty()) return {p, true};
    const auto [fb, ok] = parsePaint(rest);
    // The fallback is stored as a kind and a colour, with no room for a second id.
    if (!ok || fb.kind == paintRef) return {{}, false};
    p.fallback = fb.kind;
    p.color = fb.color;
    return {p, true};
  }
  const auto [c, ok] = parseColor(s);
  if (!ok) return {{}, false};
  p.kind = paintColor;
  p.color = c;
  return {p, true};
}

std::string urlID(std::string_view s) {
  s = base::TrimSpace(s);
  // The first parenthesis ends the reference; what follows is left to the caller.
  const size_t close = s.find(')');
  if (!s.starts_with("url(") || close == std::string_view::npos) return {};
  std::string_view in = base::TrimSpace(s.substr(4, close - 4));
  while (!in.empty() && (in.front() == '"' || in.front() == '\'')) in.remove_prefix(1);
  while (!in.empty() && (in.back() == '"' || in.back() == '\'')) in.remove_suffix(1);
  // References to other documents count as none, and "url(#)" gives the same empty result.
  if (!in.starts_with('#')) return {};
  return std::string(in.substr(1));
}

std::pair<box, bool> parseViewBox(std::string_view s) {
  const auto n = numbers(s);
  // The negated comparisons refuse NaN along with zero and negative sizes.
  if (n.size() != 4 || !(n[2] > 0) || !(n[3] > 0)) return {{}, false};
  return {{n[0], n[1], n[2], n[3]}, true};
}

aspect parseAspect(std::string_view s) {
  std::vector<std::string_view> words = spaceFields(s);
  if (!words.empty() && words[0] == "defer") words.erase(words.begin());
  aspect out;
  if (words.empty()) return out;
  if (words[0] == "none") {
    out.none = true;
    return out;
  }
  const std::string_view w = words[0];
  // Writes v when the word matches, and leaves it alone otherwise.
  auto align = [](std::string_view t, double& v) {
    if (t == "Min") v = 0;
    else if (t == "Mid") v = 0.5;
    else if (t == "Max") v = 1;
    else return false;
    return true;
  };
  double ax = 0, ay = 0;
  // The form is exactly eight characters, such as xMidYMax, with case significant.
  if (w.size() != 8 || w[0] != 'x' || w[4] != 'Y' || !align(w.substr(1, 3), ax) ||
      !align(w.substr(5, 3), ay)) {
    // A bad alignment loses the slice word too.
    return aspect{};
  }
  out.ax = ax;
  out.ay = ay;
  out.slice = words.size() > 1 && words[1] == "slice";
  return out;
}

matrix viewBoxTransform(const box& vb, const aspect& par, double w, double h) {
  // Guards the divisions below.
  if (!(vb.w > 0) || !(vb.h > 0)) return identity;
  const double sx = w / vb.w, sy = h / vb.h;
  if (par.none) return {sx, 0, 0, sy, -vb.x * sx, -vb.y * sy};
  const double s = par.slice ? std::max(sx, sy) : std::min(sx, sy);
  // The space left on each axis is shared out by the alignment, after the box's own corner is
  // moved to the origin. A 24 × 24 box met into 48 × 96 has s = 2 and 48 spare units of height, so
  // the middle alignment shifts it down by 24.
  return {s, 0, 0, s, (w - vb.w * s) * par.ax - vb.x * s, (h - vb.h * s) * par.ay - vb.y * s};
}

}  // namespace ruvi::svg
