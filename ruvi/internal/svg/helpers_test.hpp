/*
 * Lets the SVG tests build long repeated strings and compare points coordinate by coordinate
 * within a tolerance, so that rounding in the geometry does not fail them.
 */
#pragma once
// Small helpers shared by the SVG tests.
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "ruvi/internal/svg/geom.hpp"

namespace ruvi::svg::testing {

inline std::string repeat(std::string_view s, int n) {
  std::string out;
  out.reserve(s.size() * n);
  for (int i = 0; i < n; i++) out += s;
  return out;
}

inline void expectPoint(point got, point want, double eps = 1e-9) {
  EXPECT_NEAR(got.x, want.x, eps);
  EXPECT_NEAR(got.y, want.y, eps);
}

}  // namespace ruvi::svg::testing
