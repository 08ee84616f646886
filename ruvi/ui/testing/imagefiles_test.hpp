#pragma once
// Image files made at test time with the encoders of the libraries the toolkit
// decodes with (libpng, libjpeg-turbo, giflib, stb_image_write, libwebp), and EXIF
// blocks written by hand.
#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <stb_image_write.h>
#include <webp/encode.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>
#include <string>
#include <vector>

namespace ruvi::ui::testing {

using bytes = std::vector<uint8_t>;

// w × h straight RGBA pixels of f(x, y).
inline bytes pattern(int w, int h, const std::function<std::array<uint8_t, 4>(int, int)>& f) {
  bytes px(static_cast<size_t>(w * h * 4));
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const auto c = f(x, y);
      std::memcpy(px.data() + (y * w + x) * 4, c.data(), 4);
    }
  return px;
}

inline uint32_t crc32(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; i++) {
    c ^= p[i];
    for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

// A PNG of straight RGBA pixels; with exif, an eXIf chunk after the header.
inline bytes encodePNG(int w, int h, const bytes& rgba, const bytes& exif = {}) {
  png_image im{};
  im.version = PNG_IMAGE_VERSION;
  im.width = static_cast<png_uint_32>(w);
  im.height = static_cast<png_uint_32>(h);
  im.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&im, nullptr, &size, 0, rgba.data(), 0, nullptr);
  bytes out(size);
  png_image_write_to_memory(&im, out.data(), &size, 0, rgba.data(), 0, nullptr);
  out.resize(size);
  if (!exif.empty()) {
    bytes chunk;
    const uint32_t n = static_cast<uint32_t>(exif.size());
    for (int s = 24; s >= 0; s -= 8) chunk.push_back(static_cast<uint8_t>(n >> s));
    for (char c : std::string("eXIf")) chunk.push_back(static_cast<uint8_t>(c));
    chunk.insert(chunk.end(), exif.begin(), exif.end());
    const uint32_t crc = crc32(chunk.data() + 4, chunk.size() - 4);
    for (int s = 24; s >= 0; s -= 8) chunk.push_back(static_cast<uint8_t>(crc >> s));
    out.insert(out.begin() + 33, chunk.begin(), chunk.end());  // after the signature and IHDR
  }
  return out;
}

// A TIFF block with one directory entry (tag 0x0112), of the given type and value.
inline bytes tiffBlock(uint16_t value, uint16_t type = 3, bool little = true) {
  bytes t;
  auto u16 = [&](uint16_t v) {
    if (little) {
      t.push_back(static_cast<uint8_t>(v)), t.push_back(static_cast<uint8_t>(v >> 8));
    } else {
      t.push_back(static_cast<uint8_t>(v >> 8)), t.push_back(static_cast<uint8_t>(v));
    }
  };
  auto u32 = [&](uint32_t v) {
    if (little) {
      u16(static_cast<uint16_t>(v)), u16(static_cast<uint16_t>(v >> 16));
    } else {
      u16(static_cast<uint16_t>(v >> 16)), u16(static_cast<uint16_t>(v));
    }
  };
  t.push_back(little ? 'I' : 'M'), t.push_back(little ? 'I' : 'M');
  u16(42);
  u32(8);
  u16(2);  // two entries: another tag first
  u16(0x010F), u16(2), u32(1), u32(0);
  u16(0x0112), u16(type), u32(1);
  if (type == 3) {
    u16(value), u16(0);
  } else {
    u32(value);
  }
  u32(0);
  return t;
}

// The payload of an EXIF APP1 segment.
inline bytes exifPayload(const bytes& tiff) {
  bytes p = {'E', 'x', 'i', 'f', 0, 0};
  p.insert(p.end(), tiff.begin(), tiff.end());
  return p;
}

// A JPEG (4:4:4, quality 100) of straight RGBA pixels (alpha dropped), with an APP1
// segment when app1 is given.
inline bytes encodeJPEG(int w, int h, const bytes& rgba, const bytes& app1 = {}) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 4;
  c.in_color_space = JCS_EXT_RGBA;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 100, TRUE);
  for (int i = 0; i < c.num_components; i++) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
  jpeg_start_compress(&c, TRUE);
  if (!app1.empty()) jpeg_write_marker(&c, JPEG_APP0 + 1, app1.data(), static_cast<unsigned>(app1.size()));
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(rgba.data()) + static_cast<size_t>(c.next_scanline) * w * 4;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  bytes out(buf, buf + size);
  jpeg_destroy_compress(&c);
  std::free(buf);
  return out;
}

// A GIF of palette indices; index `transparent` (≥ 0) is transparent. An interlaced
// one stores its rows in the four passes' order.
inline bytes encodeGIF(int w, int h, const std::vector<uint8_t>& index, const std::vector<std::array<uint8_t, 3>>& pal,
                       int transparent, bool interlaced = false) {
  bytes out;
  int err = 0;
  GifFileType* g = EGifOpen(&out, [](GifFileType* f, const GifByteType* b, int n) {
    auto* o = static_cast<bytes*>(f->UserData);
    o->insert(o->end(), b, b + n);
    return n;
  }, &err);
  std::vector<GifColorType> colors(4);
  for (size_t i = 0; i < pal.size() && i < 4; i++) colors[i] = {pal[i][0], pal[i][1], pal[i][2]};
  ColorMapObject* map = GifMakeMapObject(4, colors.data());
  EGifSetGifVersion(g, true);
  EGifPutScreenDesc(g, w, h, 2, 0, map);
  if (transparent >= 0) {
    GraphicsControlBlock gcb{};
    gcb.TransparentColor = transparent;
    GifByteType ext[4];
    const size_t n = EGifGCBToExtension(&gcb, ext);
    EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext);
  }
  EGifPutImageDesc(g, 0, 0, w, h, interlaced, nullptr);
  std::vector<int> rows;
  if (interlaced) {
    const std::pair<int, int> passes[] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
    for (auto [first, step] : passes)
      for (int y = first; y < h; y += step) rows.push_back(y);
  } else {
    for (int y = 0; y < h; y++) rows.push_back(y);
  }
  std::vector<GifPixelType> row(static_cast<size_t>(w));
  for (int y : rows) {
    for (int x = 0; x < w; x++) row[static_cast<size_t>(x)] = index[static_cast<size_t>(y * w + x)];
    EGifPutLine(g, row.data(), w);
  }
  EGifCloseFile(g, &err);
  GifFreeMapObject(map);
  return out;
}

// A 24-bit BMP of the pixels' colours.
inline bytes encodeBMP(int w, int h, const bytes& rgba) {
  bytes rgb;
  for (size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), rgba.begin() + i, rgba.begin() + i + 3);
  bytes out;
  stbi_write_bmp_to_func([](void* ctx, void* data, int n) {
    auto* o = static_cast<bytes*>(ctx);
    o->insert(o->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + n);
  }, &out, w, h, 3, rgb.data());
  return out;
}

// A lossless WebP of straight RGBA pixels.
inline bytes encodeWebP(int w, int h, const bytes& rgba) {
  uint8_t* buf = nullptr;
  const size_t n = WebPEncodeLosslessRGBA(rgba.data(), w, h, w * 4, &buf);
  bytes out(buf, buf + n);
  WebPFree(buf);
  return out;
}

// Premultiplied as the toolkit stores it.
inline std::array<uint8_t, 4> premultiplied(std::array<uint8_t, 4> c) {
  for (int i = 0; i < 3; i++) c[i] = static_cast<uint8_t>((c[i] * c[3] + 127) / 255);
  return c;
}

}  // namespace ruvi::ui::testing
