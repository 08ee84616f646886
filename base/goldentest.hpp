#pragma once
// For tests only (link PNG::PNG and GoogleTest): images compared with golden PNG
// files. With ZR_UPDATE_GOLDEN=1 in the environment Golden writes the file afresh
// instead of comparing (look at it before keeping it).
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace base::goldentest {

// Straight RGBA from premultiplied RGBA, as PNG files hold it.
inline std::vector<uint8_t> Straight(std::span<const uint8_t> premultiplied) {
  std::vector<uint8_t> px(premultiplied.begin(), premultiplied.end());
  for (size_t i = 0; i + 3 < px.size(); i += 4) {
    const unsigned a = px[i + 3];
    for (int c = 0; c < 3; c++) {
      px[i + c] = a == 0 ? 0 : static_cast<uint8_t>(std::min(255u, (px[i + c] * 255 + a / 2) / a));
    }
  }
  return px;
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
