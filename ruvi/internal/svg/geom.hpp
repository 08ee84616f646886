#pragma once
// Points, affine matrices and boxes in doubles, and the scanner that every
// number-bearing attribute of an SVG document is read with.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ruvi::svg {

struct point {
  double x = 0, y = 0;
  friend bool operator==(const point&, const point&) = default;
};

// Maps (x, y) to (a·x + c·y + e, b·x + d·y + f).
struct matrix {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  friend bool operator==(const matrix&, const matrix&) = default;

  point apply(point p) const { return {a * p.x + c * p.y + e, b * p.x + d * p.y + f}; }
  // The composition that applies n first, then this matrix.
  matrix mul(const matrix& n) const;
  // (identity, false) when the determinant is 0, NaN or infinite.
  std::pair<matrix, bool> invert() const;
  // The largest factor by which the linear part stretches any vector.
  double stretch() const;
};

inline constexpr matrix identity{};

// Rotation by degrees (positive turns x towards y).
matrix rotation(double degrees);

// The rectangle from (x, y) to (x + w, y + h); no emptiness flag.
struct box {
  double x = 0, y = 0, w = 0, h = 0;
  friend bool operator==(const box&, const box&) = default;

  // Bounds of both; a zero-size box still extends the result to its point, and a
  // NaN coordinate makes the result NaN.
  box unite(const box& o) const;
  // Axis-aligned bounds of the box's four corners mapped by m.
  box transform(const matrix& m) const;
};

// A cursor over a string for one parse.
struct scanner {
  std::string_view s;
  size_t pos = 0;

  bool done() const { return pos >= s.size(); }
  char peek() const { return done() ? '\0' : s[pos]; }
  bool eat(char c);
  void skipSpace();
  // White space, at most one comma, white space.
  void skipSep();
  // The run of name characters at pos (letters, digits, '-', '_', bytes >= 0x80).
  std::string_view ident();
  // One number: sign, digits, fraction, and an exponent only when complete. On
  // failure (no digit, or too large for a double) pos does not move.
  std::pair<double, bool> number();
};

// Space, tab, line feed, form feed and carriage return (not vertical tab).
constexpr bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// The numbers of a list separated by white space and single commas, up to the
// first thing that is not a number.
std::vector<double> numbers(std::string_view text);

// A transform list; any syntax error gives the identity for the whole list.
matrix parseTransform(std::string_view text);

}  // namespace ruvi::svg
