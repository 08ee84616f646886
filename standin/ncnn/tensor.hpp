// Dense float32 tensors of the inference engine. Integer tensors (shapes and the
// arithmetic on them) are held as floats too: every value they take is far below
// 2^24, where float is exact.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace zrnn {

using Shape = std::vector<int64_t>;

// Storage of tensor data. Large blocks come from a process-wide cache of freed
// blocks, so that a network run after the first touches no fresh pages, and values
// are not zeroed on allocation: every layer writes all of its output.
void* bufferAllocate(size_t bytes);
void bufferFree(void* p, size_t bytes) noexcept;
// The size of the block a request of `bytes` gets (large requests are rounded up).
size_t bufferClass(size_t bytes);

template <class T>
struct BufferAllocator {
  using value_type = T;
  BufferAllocator() = default;
  template <class U>
  BufferAllocator(const BufferAllocator<U>&) noexcept {}
  T* allocate(size_t n) { return static_cast<T*>(bufferAllocate(n * sizeof(T))); }
  void deallocate(T* p, size_t n) noexcept { bufferFree(p, n * sizeof(T)); }
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
  template <class U>
  bool operator==(const BufferAllocator<U>&) const noexcept {
    return true;
  }
};

using Buffer = std::vector<float, BufferAllocator<float>>;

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
  Buffer data;

  Tensor() = default;
  // Values left unset: the caller writes every one.
  explicit Tensor(Shape s) : shape(std::move(s)), data(static_cast<size_t>(numel(shape))) {}
  Tensor(Shape s, Buffer d) : shape(std::move(s)), data(std::move(d)) {}
  Tensor(Shape s, const std::vector<float>& d) : shape(std::move(s)), data(d.begin(), d.end()) {}
  Tensor(Shape s, std::initializer_list<float> d) : shape(std::move(s)), data(d) {}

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
