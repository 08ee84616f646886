// Dense float32 tensors of the inference engine. Integer tensors (shapes and the
// arithmetic on them) are held as floats too: every value they take is far below
// 2^24, where float is exact.
#pragma once

#include <atomic>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace zrnn {

using Shape = std::vector<int64_t>;

// Storage of tensor data. Large blocks come from a process-wide arena that keeps
// released memory, so that a network run after the first touches no fresh pages,
// and values are not zeroed on allocation: every layer writes all of its output.
void* bufferAllocate(size_t bytes);
void bufferFree(void* p, size_t bytes) noexcept;
// Bytes of large blocks: in use now, the most in use at once since the last reset,
// and held by the arena (zero in sanitizer builds, which keep no arena).
struct BufferStats {
  size_t live = 0, peak = 0, mapped = 0;
};
BufferStats bufferStats();
void bufferResetPeak();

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

std::string shapeText(const Shape& s);

// Thrown by layers for inputs they cannot take (wrong rank, mismatched shapes);
// the C interface turns it into a non-zero code.
struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Elements a tensor may hold at most: every size then fits the interface's int
// and every product of sizes fits int64_t. Models are downloaded files: a shape
// beyond it is an error, never a wrapped count. The kernels' scratch buffers are
// sized through the same checks (mulSize, addSize): a layer's geometry, such as huge
// strides over huge padding, can ask for far more scratch than its tensors hold.
constexpr int64_t kMaxElements = INT32_MAX;
// The limit in force: kMaxElements, or less where memory is scarcer (the fuzz
// target runs under a memory limit).
inline std::atomic<int64_t> elementLimit{kMaxElements};

// a × b for sizes, checked against the element limit.
inline int64_t mulSize(int64_t a, int64_t b) {
  int64_t n;
  if (a < 0 || b < 0 || __builtin_mul_overflow(a, b, &n) || n > elementLimit.load(std::memory_order_relaxed))
    throw Error("size " + std::to_string(a) + " x " + std::to_string(b) + " out of range");
  return n;
}

// a + b for sizes, checked against the element limit.
inline int64_t addSize(int64_t a, int64_t b) {
  int64_t n;
  if (a < 0 || b < 0 || __builtin_add_overflow(a, b, &n) || n > elementLimit.load(std::memory_order_relaxed))
    throw Error("size " + std::to_string(a) + " + " + std::to_string(b) + " out of range");
  return n;
}

// The element count of a shape; throws for a negative size or one too large.
inline int64_t numel(const Shape& s) {
  int64_t n = 1;
  for (int64_t d : s) n = mulSize(n, d);
  return n;
}

// A float that must be a whole size or index (a shape tensor's value); throws for
// NaN, fractions and values beyond int64_t.
inline int64_t wholeOf(double v) {
  if (!(v == std::floor(v) && std::fabs(v) <= 9e18)) throw Error("value is not a whole number in range");
  return static_cast<int64_t>(v);
}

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
