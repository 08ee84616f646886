// Pixels: blending, PNG pictures read for a display, and one line of text drawn with
// FreeType.
#include "standin/desktop/state.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "standin/desktop/desktop.h"
#include "standin/desktop/internal.hpp"

namespace zrd {

// Draws c over px, with cover from 0 to 255 scaling its alpha. Adding 127 rounds the division: an
// opaque 200 with cover 128 over 100 gives (25600 + 12700 + 127) / 255 = 150.
void Blend(uint8_t* px, const uint8_t c[4], unsigned cover) {
  unsigned a = c[3] * cover / 255;
  for (int k = 0; k < 3; ++k) px[k] = uint8_t((c[k] * a + px[k] * (255 - a) + 127) / 255);
  px[3] = uint8_t(a + (px[3] * (255 - a) + 127) / 255);
}

// The outputs count only when the answer is true: w, h and rgba are already set when the second
// step of reading fails.
bool ReadPng(const std::string& path, std::vector<uint8_t>& rgba, size_t& w, size_t& h) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return false;  // files: a picture the test script names for a display
  img.format = PNG_FORMAT_RGBA;
  w = img.width;
  h = img.height;
  rgba.assign(PNG_IMAGE_SIZE(img), 0);
  // A row stride of 0 makes libpng pack the rows without gaps, as callers indexing by w * 4
  // expect.
  if (!png_image_finish_read(&img, nullptr, rgba.data(), 0, nullptr)) {
    png_image_free(&img);
    return false;
  }
  return true;
}

// Returns the width of the line in pixels, or -1. With a null c.px it only measures. oy is the top
// of the line, not its baseline.
long DrawText(Canvas c, const char* font, double size, const uint8_t fg[4], const uint8_t bg[4], long ox, long oy,
              const std::string& utf8) {
  std::lock_guard lock(Mutex());
  std::vector<char32_t> cps;
  if (!font || !(size > 0) || size > 1000 || !DecodeUtf8(utf8, cps)) return -1;
  // One library for the process. If its setup fails, the null is kept and later calls answer -1.
  static FT_Library ft = [] {
    FT_Library lib = nullptr;
    return FT_Init_FreeType(&lib) == 0 ? lib : nullptr;
  }();
  FT_Face face = nullptr;
  if (!ft || FT_New_Face(ft, font, 0, &face) != 0) return -1;  // files: the desktop's own title font, a system file
  long advance = -1;
  if (FT_Set_Pixel_Sizes(face, 0, FT_UInt(std::lround(size))) == 0) {
    // FreeType counts in 64ths of a pixel, with the descender negative: -320 becomes a descent of
    // 5.
    long ascent = face->size->metrics.ascender >> 6, descent = -(face->size->metrics.descender >> 6);
    auto put = [&](long px, long py, const uint8_t col[4], unsigned cover) {
      // Clips to the canvas. The negative test has to come before the casts, which would turn -1
      // into a huge index.
      if (px < 0 || py < 0 || size_t(px) >= c.w || size_t(py) >= c.h) return;
      Blend(&c.px[(size_t(py) * c.w + size_t(px)) * 4], col, cover);
    };
    // The width is summed first, because the background must be filled before glyphs are drawn on
    // it. Characters that fail to load add nothing.
    advance = 0;
    for (char32_t cp : cps)
      if (FT_Load_Char(face, cp, FT_LOAD_DEFAULT) == 0) advance += face->glyph->advance.x >> 6;
    if (c.px && bg[3] != 0)
      for (long py = oy; py < oy + ascent + descent; ++py)
        for (long px = ox; px < ox + advance; ++px) put(px, py, bg, 255);
    long pen = ox;
    for (char32_t cp : cps) {
      if (!c.px) break;
      if (FT_Load_Char(face, cp, FT_LOAD_RENDER) != 0) continue;
      const FT_GlyphSlot g = face->glyph;
      const FT_Bitmap& bm = g->bitmap;
      // bitmap_top counts upwards from the baseline: with ascent 12 and bitmap_top 9 the first row
      // lies 3 pixels below oy. Rows are pitch bytes apart, which can exceed the width.
      for (unsigned r = 0; r < bm.rows; ++r)
        for (unsigned col = 0; col < bm.width; ++col)
          put(pen + g->bitmap_left + long(col), oy + ascent - g->bitmap_top + long(r), fg,
              bm.buffer[long(r) * bm.pitch + long(col)]);
      pen += g->advance.x >> 6;
    }
  }
  FT_Done_Face(face);
  return advance;
}

}  // namespace zrd
