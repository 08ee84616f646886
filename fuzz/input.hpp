#pragma once
// Reads typed values off a fuzzer's input: each call takes bytes from the front;
// once the input is used up every value is zero or empty.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace zrfuzz {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : p_(data), n_(size) {}

  bool Empty() const { return n_ == 0; }
  size_t Left() const { return n_; }

  template <typename T>
  T Take() {
    T v{};
    const size_t k = n_ < sizeof(T) ? n_ : sizeof(T);
    if (k) std::memcpy(&v, p_, k);
    p_ += k;
    n_ -= k;
    return v;
  }
  uint8_t Byte() { return Take<uint8_t>(); }
  bool Bool() { return Byte() & 1; }
  // An integer in [lo, hi].
  int64_t Range(int64_t lo, int64_t hi) {
    const uint64_t span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo) + 1;
    const uint64_t v = Take<uint32_t>();
    return span == 0 ? lo + static_cast<int64_t>(v) : lo + static_cast<int64_t>(v % span);
  }
  // Mostly small plain numbers, sometimes a raw bit pattern (NaN, infinities,
  // huge values, subnormals).
  float Float() {
    const uint8_t k = Byte();
    if (k < 160) return static_cast<float>(static_cast<int16_t>(Take<uint16_t>())) / 16;
    if (k < 200) return Take<float>();
    static const float special[] = {0.0f, -0.0f, 1e30f, -1e30f, 1e20f, -1e20f, 3.4e38f,
                                    __builtin_inff(), -__builtin_inff(), __builtin_nanf("")};
    return special[k % (sizeof special / sizeof special[0])];
  }
  // A string of up to max bytes, cut at a zero byte.
  std::string String(size_t max = 64) {
    size_t k = 0;
    while (k < n_ && k < max && p_[k] != 0) k++;
    std::string s(reinterpret_cast<const char*>(p_), k);
    const size_t used = k < n_ ? k + 1 : k;
    p_ += used;
    n_ -= used;
    return s;
  }
  std::string_view Rest() {
    std::string_view s(reinterpret_cast<const char*>(p_), n_);
    p_ += n_;
    n_ = 0;
    return s;
  }

 private:
  const uint8_t* p_;
  size_t n_;
};

// A body handed out in reads of at most piece bytes each, as a socket hands out what
// arrived: a stream reader's source (wrapped in std::ref, so at stays readable);
// at counts the bytes handed out, and a read at the end hands out none.
struct PieceReader {
  std::string_view body;
  size_t piece;
  size_t at = 0;

  size_t operator()(std::span<char> buf) {
    const size_t n = std::min({piece, buf.size(), body.size() - at});
    std::copy_n(body.data() + at, n, buf.data());
    at += n;
    return n;
  }
};

// Ends the run with a message: a property the code promises does not hold.
[[noreturn]] void Fail(const char* what);

// A path in a private temporary folder of this process.
std::string TempPath(const char* name);
// Replaces the file at path with bytes.
void WriteBytes(const std::string& path, std::string_view bytes);
// True when some link below dir, followed by the system from dir, leads out of it.
bool LinkLeadsOut(const std::string& dir);

}  // namespace zrfuzz
