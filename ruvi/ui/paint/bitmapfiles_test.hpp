#pragma once
// Shared by the bitmap tests and the decoding benchmark: the smallest files of each
// format that DecodeBitmap takes, written by hand to declare any picture size, and
// the resident memory a piece of work adds at its peak.
#include <malloc.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ruvi/ui/paint/bitmap.hpp"

namespace ruvi::ui::testing {

using bytes = std::vector<uint8_t>;

inline void put16le(bytes& b, uint32_t v) { b.insert(b.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}); }
inline void put32le(bytes& b, uint32_t v) {
  put16le(b, v & 0xFFFF);
  put16le(b, v >> 16);
}
inline void put32be(bytes& b, uint32_t v) {
  b.insert(b.end(), {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                     static_cast<uint8_t>(v)});
}

// A PNG chunk with its length and check value.
inline void pngChunk(bytes& png, const char* type, const bytes& data) {
  put32be(png, static_cast<uint32_t>(data.size()));
  const size_t at = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  put32be(png, static_cast<uint32_t>(::crc32(0, png.data() + at, static_cast<uInt>(data.size() + 4))));
}

// A PNG of raw (filtered) rows zlib-compressed into one data chunk, its header
// declaring w × h pixels of the given bit depth and colour type.
inline bytes pngOf(uint32_t w, uint32_t h, uint8_t depth, uint8_t colour, const bytes& raw) {
  uLongf n = compressBound(raw.size());
  bytes z(n);
  compress2(z.data(), &n, raw.data(), raw.size(), 9);
  z.resize(n);
  bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  bytes ihdr;
  put32be(ihdr, w), put32be(ihdr, h);
  ihdr.insert(ihdr.end(), {depth, colour, 0, 0, 0});
  pngChunk(png, "IHDR", ihdr);
  pngChunk(png, "IDAT", z);
  pngChunk(png, "IEND", {});
  return png;
}

// A PNG whose header declares w × h RGBA pixels while its data holds one.
inline bytes declaredPNG(uint32_t w, uint32_t h) { return pngOf(w, h, 8, 6, {0, 250, 100, 50, 255}); }

// A baseline grey JPEG header of w × h pixels and one byte of scan data (libjpeg
// takes the standard Huffman tables when a file has none).
inline bytes tinyJPEG(uint16_t w, uint16_t h) {
  bytes j = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};  // start of image, quantisation table 0
  j.resize(j.size() + 64, 1);
  j.insert(j.end(), {0xFF, 0xC0, 0x00, 0x0B, 0x08, static_cast<uint8_t>(h >> 8), static_cast<uint8_t>(h),
                     static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w), 0x01, 0x01, 0x11, 0x00,  // one component
                     0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00,                     // start of scan
                     0x00, 0xFF, 0xD9});
  return j;
}

// A GIF whose first frame is w × h pixels, with two bytes of LZW data.
inline bytes tinyGIF(uint16_t w, uint16_t h) {
  bytes g = {'G', 'I', 'F', '8', '9', 'a'};
  put16le(g, w), put16le(g, h);
  g.insert(g.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255, 0x2C, 0, 0, 0, 0});
  put16le(g, w), put16le(g, h);
  g.insert(g.end(), {0, 2, 2, 0x4C, 0x01, 0, 0x3B});
  return g;
}

// A BMP header of w × h pixels of 24 bits with no pixel rows after it.
inline bytes tinyBMP(uint32_t w, uint32_t h) {
  bytes b = {'B', 'M'};
  put32le(b, 54), put32le(b, 0), put32le(b, 54), put32le(b, 40), put32le(b, w), put32le(b, h);
  put16le(b, 1), put16le(b, 24);
  for (int i = 0; i < 6; i++) put32le(b, 0);
  return b;
}

inline bytes riffWebP(const char* chunk, const bytes& payload) {
  bytes b = {'R', 'I', 'F', 'F'};
  put32le(b, static_cast<uint32_t>(12 + payload.size()));
  b.insert(b.end(), {'W', 'E', 'B', 'P'});
  b.insert(b.end(), chunk, chunk + 4);
  put32le(b, static_cast<uint32_t>(payload.size()));
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// A lossy key frame header of w × h pixels with a first partition of one byte.
inline bytes tinyWebP(uint16_t w, uint16_t h) {
  bytes p = {0x30, 0x00, 0x00, 0x9D, 0x01, 0x2A};
  put16le(p, w), put16le(p, h);
  p.insert(p.end(), {0, 0, 0, 0});
  return riffWebP("VP8 ", p);
}

// A whole lossless WebP of w × h pixels of one colour in 13 bytes of bitstream:
// no transforms, and each of the five prefix codes holds a single symbol, so every
// pixel costs no bits at all.
inline bytes solidLosslessWebP(uint32_t w, uint32_t h) {
  bytes p;
  uint64_t acc = 0;
  int bits = 0;
  auto put = [&](uint32_t v, int n) {  // least significant bit first
    acc |= uint64_t{v} << bits;
    for (bits += n; bits >= 8; bits -= 8, acc >>= 8) p.push_back(static_cast<uint8_t>(acc));
  };
  put(0x2F, 8);
  put(w - 1, 14), put(h - 1, 14), put(0, 1), put(0, 3);  // size, alpha unused, version 0
  put(0, 1), put(0, 1), put(0, 1);  // no transform, no colour cache, one prefix code group
  // Green, red, blue, alpha and distance: a simple code of one 8-bit symbol each.
  for (uint32_t symbol : {120u, 30u, 200u, 255u, 0u}) put(1, 1), put(0, 1), put(1, 1), put(symbol, 8);
  if (bits) put(0, 8 - bits);
  return riffWebP("VP8L", p);
}

// The smallest file of each format DecodeBitmap takes, made to declare any size up
// to what its header can say.
struct tinyKind {
  const char* name;
  std::function<bytes(uint32_t, uint32_t)> make;
  uint32_t maxSide;
  bool whole;  // decodes at any size it may declare (the decoder fills in the missing data)
};

inline std::vector<tinyKind> tinyKinds() {
  return {
      {"png", declaredPNG, 65535, false},
      {"jpeg", [](uint32_t w, uint32_t h) { return tinyJPEG(uint16_t(w), uint16_t(h)); }, 65535, true},
      {"gif", [](uint32_t w, uint32_t h) { return tinyGIF(uint16_t(w), uint16_t(h)); }, 65535, false},
      {"bmp", tinyBMP, 65535, true},
      {"webp lossy", [](uint32_t w, uint32_t h) { return tinyWebP(uint16_t(w), uint16_t(h)); }, 16383, false},
      {"webp lossless", solidLosslessWebP, 16384, true},
  };
}

// The largest size, near square, that a tiny file of the kind may declare: its
// header fields are fixed in size, so its length does not depend on the size.
inline std::pair<uint32_t, uint32_t> largestOf(const tinyKind& k) {
  const int64_t most = mostPixels(k.make(1, 1));
  const auto h = static_cast<uint32_t>(std::clamp<int64_t>(std::sqrt(static_cast<double>(most)), 1, k.maxSide));
  return {static_cast<uint32_t>(std::clamp<int64_t>(most / h, 1, k.maxSide)), h};
}

// The resident memory fn adds at its peak, in bytes (the kernel's high-water mark,
// restarted first); -1 where the system cannot restart it. Every allocation the
// decoders' own C libraries make counts once it is touched.
// Large blocks are mapped afresh and returned on release from then on (a fixed
// threshold turns off glibc's adaptive one), so the mark shows what fn touched,
// not pages an earlier piece of work left in the heap; fresh pages cost time, so
// this is for tests, not benchmarks.
template <class F>
int64_t peakDuring(F&& fn) {
  mallopt(M_MMAP_THRESHOLD, 128 << 10);
  auto status = [](const char* key) -> int64_t {
    std::ifstream f("/proc/self/status");
    for (std::string line; std::getline(f, line);)
      if (line.rfind(key, 0) == 0) return std::strtoll(line.c_str() + std::string(key).size(), nullptr, 10) * 1024;
    return -1;
  };
  const bool restarted = static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5");
  const int64_t before = status("VmRSS:");
  fn();
  const int64_t peak = status("VmHWM:");
  return restarted && before >= 0 && peak >= 0 ? peak - before : -1;
}

}  // namespace ruvi::ui::testing
