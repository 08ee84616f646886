// Dense float32 tensors of the inference engine. Integer tensors (shapes and the
// arithmetic on them) are held as floats too: every value they take is far below
// 2^24, where float is exact.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace zrnn {

using Shape = std::vector<int64_t>;

inline int64_t numel(const Shape& s) {
  int64_t n = 1;
  for (int64_t d : s) n *= d;
  return n;
}

std::string shapeText(const Shape& s);

// Thrown by layers for inputs they cannot take (wrong rank, mismatched shapes);
// the C interface turns it into a non-zero code.
struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Tensor {
  Shape shape;
  std::vector<float> data;

  Tensor() = default;
  explicit Tensor(Shape s) : shape(std::move(s)), data(static_cast<size_t>(numel(shape))) {}
  Tensor(Shape s, std::vector<float> d) : shape(std::move(s)), data(std::move(d)) {}

  int rank() const { return static_cast<int>(shape.size()); }
  int64_t size() const { return static_cast<int64_t>(data.size()); }
  float* ptr() { return data.data(); }
  const float* ptr() const { return data.data(); }
};

// Normalises a possibly negative axis against a rank; throws when out of range.
inline int axisOf(int64_t axis, int rank) {
  if (axis < 0) axis += rank;
  if (axis < 0 || axis >= rank) throw Error("axis out of range");
  return static_cast<int>(axis);
}

}  // namespace zrnn
