/*
 * Turns premultiplied RGBA rows into PNG bytes in memory. The pixels are first copied into a
 * tightly packed buffer with the alpha divided out, then libpng's simplified write API encodes
 * that buffer in two passes.
 */
#include "base/png.hpp"

#include <png.h>

#include <algorithm>

namespace base {

Result<std::vector<std::uint8_t>> EncodePremultipliedPNG(const std::uint8_t* pixels, int width, int height,
                                                         std::size_t stride) {
  const std::size_t w = std::size_t(std::max(width, 0)), h = std::size_t(std::max(height, 0));
  std::vector<std::uint8_t> straight(w * h * 4);
  for (std::size_t y = 0; y < h; ++y) {
    const std::uint8_t* s = pixels + y * stride;
    std::uint8_t* d = straight.data() + y * w * 4;
    for (std::size_t x = 0; x < w * 4; x += 4) {
      const unsigned a = s[x + 3];
      // Adding a / 2 rounds to nearest: 64 at alpha 128 gives (16320 + 64) / 128 = 128. Alpha 0 is
      // kept out of the division, and the cap at 255 covers a colour above its alpha.
      for (int k = 0; k < 3; ++k)
        d[x + k] = a == 255 ? s[x + k] : a == 0 ? 0 : std::uint8_t(std::min(255u, (s[x + k] * 255u + a / 2) / a));
      d[x + 3] = std::uint8_t(a);
    }
  }
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(w);
  img.height = static_cast<png_uint_32>(h);
  img.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  std::vector<std::uint8_t> out;
  // The first pass measures, the second writes.
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) out.resize(size);
    if (!png_image_write_to_memory(&img, pass ? out.data() : nullptr, &size, 0, straight.data(), 0, nullptr)) {
      Error err(img.message);
      png_image_free(&img);
      return Fail(std::move(err));
    }
  }
  out.resize(size);
  return out;
}

}  // namespace base
