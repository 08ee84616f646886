#pragma once
// For tests only (link PNG::PNG and GoogleTest): images compared with golden PNG
// files. With ZR_UPDATE_GOLDEN=1 in the environment Golden writes the file afresh
// instead of comparing (look at it before keeping it).
#include <png.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace base::goldentest {

// Premultiplied RGBA pixels, or premultiplied BGRA when bgra is set (the order
// frames are presented in), made straight RGBA where they lie: each colour channel
// c under alpha a becomes (c × 255 + a / 2) / a at most 255, 0 under no alpha.
// Bytes after the last whole pixel are kept as they are. Frames are mostly opaque,
// whose channels stay as they are, so those pass without a division.
inline void MakeStraightRGBA(std::span<uint8_t> px, bool bgra) {
  const size_t whole = px.size() / 4 * 4;
  const int red = bgra ? 2 : 0, blue = bgra ? 0 : 2;
  uint8_t* p = px.data();
  for (size_t i = 0; i < whole; i += 4) {
    const unsigned a = p[i + 3];
    const unsigned r = p[i + red], g = p[i + 1], b = p[i + blue];
    if (a == 255) {
      p[i] = uint8_t(r), p[i + 2] = uint8_t(b);
    } else if (a == 0) {
      p[i] = p[i + 1] = p[i + 2] = 0;
    } else {
      const auto straight = [a](unsigned c) { return static_cast<uint8_t>(std::min(255u, (c * 255 + a / 2) / a)); };
      p[i] = straight(r), p[i + 1] = straight(g), p[i + 2] = straight(b);
    }
  }
}

// Straight RGBA from premultiplied RGBA or (bgra) BGRA, as MakeStraightRGBA makes it.
inline std::vector<uint8_t> StraightRGBA(std::span<const uint8_t> premultiplied, bool bgra) {
  std::vector<uint8_t> px(premultiplied.begin(), premultiplied.end());
  MakeStraightRGBA(px, bgra);
  return px;
}

// Straight RGBA from premultiplied RGBA, as PNG files hold it.
inline std::vector<uint8_t> Straight(std::span<const uint8_t> premultiplied) {
  return StraightRGBA(premultiplied, false);
}

// RGBA from BGRA (frames presented to a test surface), premultiplication kept.
inline std::vector<uint8_t> FromBGRA(std::span<const uint8_t> bgra) {
  std::vector<uint8_t> px(bgra.begin(), bgra.end());
  for (size_t i = 0; i + 3 < px.size(); i += 4) std::swap(px[i], px[i + 2]);
  return px;
}

inline bool WritePNG(const std::string& path, int w, int h, std::span<const uint8_t> rgba) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(w);
  img.height = static_cast<png_uint_32>(h);
  img.format = PNG_FORMAT_RGBA;
  return png_image_write_to_file(&img, path.c_str(), 0, rgba.data(), 0, nullptr) != 0;
}

// Reads a PNG begun with begin (from a file or from memory) as straight RGBA.
inline bool finishPNG(png_image& img, int& w, int& h, std::vector<uint8_t>& rgba) {
  img.format = PNG_FORMAT_RGBA;
  rgba.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, rgba.data(), 0, nullptr)) {
    png_image_free(&img);
    return false;
  }
  w = static_cast<int>(img.width);
  h = static_cast<int>(img.height);
  return true;
}

// Reads any PNG file as straight RGBA.
inline bool ReadPNG(const std::string& path, int& w, int& h, std::vector<uint8_t>& rgba) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  return png_image_begin_read_from_file(&img, path.c_str()) && finishPNG(img, w, h, rgba);
}

// Decodes PNG bytes as straight RGBA; empty when they are no PNG.
inline std::vector<uint8_t> DecodePNG(std::span<const uint8_t> bytes, int& w, int& h) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  std::vector<uint8_t> rgba;
  if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size()) || !finishPNG(img, w, h, rgba)) return {};
  return rgba;
}

inline bool Updating() {
  const char* update = std::getenv("ZR_UPDATE_GOLDEN");
  return update && *update;
}

// Compares w × h straight RGBA pixels with the PNG file at path byte for byte, or
// writes the file when updating.
inline ::testing::AssertionResult Golden(const std::string& path, int w, int h,
                                         std::span<const uint8_t> rgba) {
  if (Updating()) {
    if (!WritePNG(path, w, h, rgba)) return ::testing::AssertionFailure() << "cannot write " << path;
    return ::testing::AssertionSuccess();
  }
  int gw = 0, gh = 0;
  std::vector<uint8_t> want;
  if (!ReadPNG(path, gw, gh, want)) return ::testing::AssertionFailure() << "cannot read " << path;
  if (gw != w || gh != h) {
    return ::testing::AssertionFailure()
           << path << ": golden image is " << gw << "×" << gh << ", got " << w << "×" << h;
  }
  size_t diff = 0;
  for (size_t i = 0; i < rgba.size() && i < want.size(); i++) diff += rgba[i] != want[i];
  if (diff != 0 || rgba.size() != want.size()) {
    return ::testing::AssertionFailure() << path << ": " << diff << " bytes differ from the golden image";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace base::goldentest
