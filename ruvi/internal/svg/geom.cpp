/*
 * Implements the affine and box arithmetic and the reading of numbers and transform lists from
 * attribute text. The scanner moves a cursor through the text; numbers and parseTransform call
 * skipSep and then number in a loop until something fails to parse or the text ends.
 * parseTransform builds one matrix per function and multiplies it into a running product. Failures
 * come back as a false flag, a shortened list or the identity, not as exceptions.
 */
#include "ruvi/internal/svg/geom.hpp"

#include <array>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>

namespace ruvi::svg {

matrix matrix::mul(const matrix& n) const {
  return {a * n.a + c * n.b,       b * n.a + d * n.b,       a * n.c + c * n.d,
          b * n.c + d * n.d,       a * n.e + c * n.f + e,   b * n.e + d * n.f + f};
}

std::pair<matrix, bool> matrix::invert() const {
  const double det = a * d - b * c;
  // Checked before dividing, so a flattened or overflowing matrix gives the identity and false
  // instead of infinite or NaN entries.
  if (det == 0 || !std::isfinite(det)) return {identity, false};
  return {matrix{d / det, -b / det, -c / det, a / det, (c * f - d * e) / det,
                 (b * e - a * f) / det},
          true};
}

double matrix::stretch() const {
  // The result is the larger singular value, the root of the larger eigenvalue of the linear
  // part's transpose times itself. For scales 2 and 3, p is -5 and q is 0, so √(0.5·(13 + 5)) = 3.
  const double p = a * a + b * b - c * c - d * d, q = a * c + b * d;
  return std::sqrt(0.5 * (a * a + b * b + c * c + d * d + std::sqrt(p * p + 4 * q * q)));
}

matrix rotation(double degrees) {
  const double t = degrees * std::numbers::pi / 180;
  const double s = std::sin(t), c = std::cos(t);
  return {c, s, -s, c, 0, 0};
}

namespace {

// Minimum and maximum where a NaN operand gives NaN.
double nanMin(double x, double y) {
  if (std::isnan(x) || std::isnan(y)) return std::numeric_limits<double>::quiet_NaN();
  // Equal operands may still be 0 and -0; the minimum takes the negative zero and nanMax the
  // positive one.
  if (x == y) return std::signbit(x) ? x : y;
  return x < y ? x : y;
}
double nanMax(double x, double y) {
  if (std::isnan(x) || std::isnan(y)) return std::numeric_limits<double>::quiet_NaN();
  if (x == y) return std::signbit(x) ? y : x;
  return x > y ? x : y;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal exponent of the leading non-zero digit of an unsigned decimal text
// (digits, optional fraction, optional complete exponent); decides whether a value
// out of double's range overflowed or underflowed.
bool tooLarge(std::string_view t) {
  size_t i = 0;
  long long mag = 0;
  bool seen = false;
  long long intDigits = 0;
  for (; i < t.size() && isDigit(t[i]); i++) {
    if (seen) intDigits++;
    else if (t[i] != '0') seen = true, intDigits = 1;
  }
  if (seen) {
    // "123" has three digits from its first non-zero one, so its exponent is 2; in the branch
    // below, "0.001" gives -3.
    mag = intDigits - 1;
  } else if (i < t.size() && t[i] == '.') {
    long long j = 0;
    for (i++; i < t.size() && isDigit(t[i]); i++, j++) {
      if (t[i] != '0' && !seen) seen = true, mag = -(j + 1);
    }
  }
  while (i < t.size() && (isDigit(t[i]) || t[i] == '.')) i++;
  if (!seen) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    i++;
    bool neg = false;
    // number passes on an exponent only if it has digits, so t[i] exists here.
    if (t[i] == '+' || t[i] == '-') neg = t[i++] == '-';
    long long ex = 0;
    // The cap keeps an exponent of any length from overflowing ex, and is still large enough to
    // keep its sign in ordinary text.
    for (; i < t.size(); i++) ex = std::min<long long>(ex * 10 + (t[i] - '0'), 1LL << 40);
    mag += neg ? -ex : ex;
  }
  return mag > 0;
}

}  // namespace

box box::unite(const box& o) const {
  const double x0 = nanMin(x, o.x), y0 = nanMin(y, o.y);
  const double x1 = nanMax(x + w, o.x + o.w), y1 = nanMax(y + h, o.y + o.h);
  return {x0, y0, x1 - x0, y1 - y0};
}

box box::transform(const matrix& m) const {
  const std::array<point, 4> corners{point{x, y}, point{x + w, y}, point{x, y + h},
                                     point{x + w, y + h}};
  const point p0 = m.apply(corners[0]);
  // Starts at the first mapped corner; a default box would wrongly pull the origin into the
  // bounds.
  box r{p0.x, p0.y, 0, 0};
  for (size_t i = 1; i < corners.size(); i++) {
    const point p = m.apply(corners[i]);
    r = r.unite(box{p.x, p.y, 0, 0});
  }
  return r;
}

bool scanner::eat(char c) {
  if (done() || s[pos] != c) return false;
  pos++;
  return true;
}

void scanner::skipSpace() {
  while (!done() && isSpace(s[pos])) pos++;
}

void scanner::skipSep() {
  skipSpace();
  if (eat(',')) skipSpace();
}

std::string_view scanner::ident() {
  const size_t from = pos;
  while (!done()) {
    // char may be signed, and bytes from 0x80 up would then compare as negative.
    const auto c = static_cast<unsigned char>(s[pos]);
    const bool name = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      (c >= '0' && c <= '9') || c == '-' || c == '_' || c >= 0x80;
    if (!name) break;
    pos++;
  }
  return s.substr(from, pos - from);
}

std::pair<double, bool> scanner::number() {
  size_t i = pos;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  // from_chars accepts no leading '+', so the sign is kept out of the text and applied at the end.
  const size_t body = i;
  size_t digits = 0;
  for (; i < s.size() && isDigit(s[i]); i++) digits++;
  if (i < s.size() && s[i] == '.') {
    size_t j = i + 1;
    for (; j < s.size() && isDigit(s[j]); j++) digits++;
    i = j;
  }
  if (digits == 0) return {0, false};
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    // Looks ahead with j and moves i only once a digit is found, so "1em" reads as 1 and leaves
    // "em" for the caller.
    size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) j++;
    if (j < s.size() && isDigit(s[j])) {
      while (j < s.size() && isDigit(s[j])) j++;
      i = j;
    }
  }
  const std::string_view text = s.substr(body, i - body);
  double v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v,
                                 std::chars_format::general);
  // from_chars reports overflow and underflow alike: "1e999" fails here, while "1e-999" counts as
  // 0.
  if (r.ec == std::errc::result_out_of_range) {
    if (tooLarge(text)) return {0, false};
    v = 0;
  } else if (r.ec != std::errc() || r.ptr != text.data() + text.size()) {
    return {0, false};
  }
  pos = i;
  return {neg ? -v : v, true};
}

std::vector<double> numbers(std::string_view text) {
  std::vector<double> out;
  scanner sc{text};
  for (;;) {
    sc.skipSep();
    const auto [v, ok] = sc.number();
    // The end of the text also leads here, as does a second comma: "1,,2" gives only 1.
    if (!ok) return out;
    out.push_back(v);
  }
}

matrix parseTransform(std::string_view text) {
  scanner sc{text};
  matrix acc = identity;
  for (;;) {
    sc.skipSep();
    // Reached after separators are skipped, so an empty list and a trailing comma are both
    // accepted.
    if (sc.done()) return acc;
    const std::string_view name = sc.ident();
    sc.skipSpace();
    if (!sc.eat('(')) return identity;
    std::array<double, 6> arg{};
    size_t n = 0;
    for (;;) {
      sc.skipSep();
      if (sc.eat(')')) break;
      const auto [v, ok] = sc.number();
      // The count is tested before storing, so a seventh number ends the parse instead of running
      // past arg.
      if (!ok || n == arg.size()) return identity;
      arg[n++] = v;
    }
    matrix t;
    if (name == "matrix" && n == 6) {
      t = {arg[0], arg[1], arg[2], arg[3], arg[4], arg[5]};
    } else if (name == "translate" && (n == 1 || n == 2)) {
      // With one argument, arg[1] is still its initial 0, so there is no vertical shift.
      t = {1, 0, 0, 1, arg[0], arg[1]};
    } else if (name == "scale" && n == 1) {
      t = {arg[0], 0, 0, arg[0], 0, 0};
    } else if (name == "scale" && n == 2) {
      t = {arg[0], 0, 0, arg[1], 0, 0};
    } else if (name == "rotate" && n == 1) {
      t = rotation(arg[0]);
    } else if (name == "rotate" && n == 3) {
      // Moves the centre to the origin, turns, and moves back. For "rotate(90 10 10)", (1, 1) goes
      // to (-9, -9), then (9, -9), then (19, 1).
      t = matrix{1, 0, 0, 1, arg[1], arg[2]}
              .mul(rotation(arg[0]))
              .mul(matrix{1, 0, 0, 1, -arg[1], -arg[2]});
    } else if (name == "skewX" && n == 1) {
      t = {1, 0, std::tan(arg[0] * std::numbers::pi / 180), 1, 0, 0};
    } else if (name == "skewY" && n == 1) {
      t = {1, std::tan(arg[0] * std::numbers::pi / 180), 0, 1, 0, 0};
    } else {
      return identity;
    }
    // Each new function goes on the right and so acts before the earlier ones: "translate(10 20)
    // scale(2)" takes (1, 1) to (2, 2) and then to (12, 22).
    acc = acc.mul(t);
  }
}

}  // namespace ruvi::svg
