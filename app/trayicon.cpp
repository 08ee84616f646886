/*
 * Supplies the status-bar icon as PNG bytes and fades it for the paused state. Dimming decodes the
 * picture with libpng, changes the pixels in place and encodes them again. If decoding or encoding
 * fails, the input bytes come back as they were.
 */
#include "app/trayicon.hpp"

#include <png.h>

#include <cstring>

#include "app/builtin.hpp"
#include "base/png.hpp"

namespace zindrel {

namespace {

std::vector<std::uint8_t> builtinTrayIcon() {
  auto f = builtinFile("trayicon.png");
  if (!f) return {};
  return {f->begin(), f->end()};
}

}  // namespace

std::vector<std::uint8_t> dimIcon(std::span<const std::uint8_t> png) {
  std::vector<std::uint8_t> unchanged(png.begin(), png.end());
  png_image img;
  // libpng's simplified API needs a zeroed struct with its version set before the first call.
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, png.data(), png.size())) return unchanged;
  // Straight (not premultiplied) RGBA: the alpha is the mark as drawn.
  img.format = PNG_FORMAT_RGBA;
  // The size depends on the format, so the format is set first.
  std::vector<std::uint8_t> px(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) {
    png_image_free(&img);
    return unchanged;
  }
  const int w = static_cast<int>(img.width), h = static_cast<int>(img.height);
  for (std::size_t i = 0; i + 3 < px.size(); i += 4) {
    px[i] = px[i + 1] = px[i + 2] = 0;
    // The product is an int, so 255 * 2 = 510 does not wrap before the division gives 102.
    px[i + 3] = static_cast<std::uint8_t>(px[i + 3] * 2 / 5);
  }
  // Black pixels read the same premultiplied or straight.
  auto out = base::EncodePremultipliedPNG(px.data(), w, h, static_cast<std::size_t>(w) * 4);
  if (!out) return unchanged;
  return std::move(*out);
}

std::vector<std::uint8_t> trayIcon(bool paused) {
  auto icon = builtinTrayIcon();
  if (!paused) return icon;
  return dimIcon(icon);
}

}  // namespace zindrel
