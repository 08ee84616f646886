#pragma once
// Plain records that methods in the tests take and return by value, laid out as
// the platform's rectangle, range and point structures.

struct Rect {
  double x, y, w, h;
  bool operator==(const Rect&) const = default;
};
struct Range {
  unsigned long location, length;
  bool operator==(const Range&) const = default;
};
struct Point {
  double x, y;
  bool operator==(const Point&) const = default;
};
