// AppKit stand-in: NSImage made from encoded bytes. PNG, JPEG, TIFF and GIF are read
// with their libraries (the header and the resolution; the pixels are not needed by
// anything that draws here); other bytes make no image. The size in points comes from
// the pixels and the resolution the file states (72 dpi when it states none).
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include "standin/AppKit/internal.hpp"

namespace appkit {
namespace {

struct Decoded {
  double w = 0, h = 0;        // pixels
  double dpiX = 72, dpiY = 72;
};

std::optional<Decoded> ReadPNG(std::span<const uint8_t> b) {
  if (b.size() < 8 || png_sig_cmp(b.data(), 0, 8) != 0) return std::nullopt;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return std::nullopt;
  }
  struct Reader {
    std::span<const uint8_t> b;
    size_t at = 0;
  } reader{b};
  std::optional<Decoded> out;
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_set_read_fn(png, &reader, +[](png_structp p, png_bytep dst, size_t n) {
      auto* r = static_cast<Reader*>(png_get_io_ptr(p));
      if (r->b.size() - r->at < n) png_error(p, "truncated");
      std::memcpy(dst, r->b.data() + r->at, n);
      r->at += n;
    });
    png_read_info(png, info);
    Decoded d{static_cast<double>(png_get_image_width(png, info)), static_cast<double>(png_get_image_height(png, info))};
    png_uint_32 rx = 0, ry = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &rx, &ry, &unit) && unit == PNG_RESOLUTION_METER && rx > 0 && ry > 0) {
      d.dpiX = rx * 0.0254, d.dpiY = ry * 0.0254;
    }
    out = d;
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return out;
}

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

std::optional<Decoded> ReadJPEG(std::span<const uint8_t> b) {
  if (b.size() < 3 || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
  jpeg_decompress_struct cinfo{};
  JpegError err{};
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = +[](j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); };
  err.mgr.output_message = +[](j_common_ptr) {};
  std::optional<Decoded> out;
  if (setjmp(err.jump) == 0) {
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, b.data(), static_cast<unsigned long>(b.size()));
    if (jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK) {
      Decoded d{static_cast<double>(cinfo.image_width), static_cast<double>(cinfo.image_height)};
      const double per = cinfo.density_unit == 1 ? 1 : cinfo.density_unit == 2 ? 2.54 : 0;
      if (per > 0 && cinfo.X_density > 0 && cinfo.Y_density > 0) d.dpiX = cinfo.X_density * per, d.dpiY = cinfo.Y_density * per;
      out = d;
    }
  }
  jpeg_destroy_decompress(&cinfo);
  return out;
}

std::optional<Decoded> ReadTIFF(std::span<const uint8_t> b) {
  if (b.size() < 8 || !((b[0] == 'I' && b[1] == 'I') || (b[0] == 'M' && b[1] == 'M'))) return std::nullopt;
  TIFFMemory mem{b.data(), b.size()};
  TIFF* t = OpenTIFF(mem);
  if (!t) return std::nullopt;
  uint32_t w = 0, h = 0;
  std::optional<Decoded> out;
  if (TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w) && TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h) && w > 0 && h > 0) {
    Decoded d{static_cast<double>(w), static_cast<double>(h)};
    float rx = 0, ry = 0;
    uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit);
    const double per = unit == RESUNIT_CENTIMETER ? 2.54 : unit == RESUNIT_INCH ? 1 : 0;
    if (per > 0 && TIFFGetField(t, TIFFTAG_XRESOLUTION, &rx) && TIFFGetField(t, TIFFTAG_YRESOLUTION, &ry) && rx > 0 &&
        ry > 0) {
      d.dpiX = rx * per, d.dpiY = ry * per;
    }
    out = d;
  }
  TIFFClose(t);
  return out;
}

std::optional<Decoded> ReadGIF(std::span<const uint8_t> b) {
  if (b.size() < 6 || std::memcmp(b.data(), "GIF", 3) != 0) return std::nullopt;
  struct Mem {
    std::span<const uint8_t> b;
    size_t at = 0;
  } mem{b};
  int error = 0;
  GifFileType* g = DGifOpen(&mem, +[](GifFileType* f, GifByteType* dst, int n) -> int {
    auto* m = static_cast<Mem*>(f->UserData);
    const size_t k = std::min<size_t>(n, m->b.size() - m->at);
    std::memcpy(dst, m->b.data() + m->at, k);
    m->at += k;
    return static_cast<int>(k);
  }, &error);
  if (!g) return std::nullopt;
  std::optional<Decoded> out;
  if (DGifSlurp(g) == GIF_OK && g->SWidth > 0 && g->SHeight > 0) out = Decoded{double(g->SWidth), double(g->SHeight)};
  DGifCloseFile(g, &error);
  return out;
}

struct ImageState {
  Size size{};
  bool templ = false;
};
objc::Slot<ImageState> imageState;

id InitWithData(id self, SEL, id data) {
  std::optional<Decoded> d;
  if (data) {
    auto cfd = reinterpret_cast<CFDataRef>(data);
    std::span<const uint8_t> b(CFDataGetBytePtr(cfd), static_cast<size_t>(CFDataGetLength(cfd)));
    for (auto read : {ReadPNG, ReadJPEG, ReadTIFF, ReadGIF}) {
      if (!b.empty() && (d = read(b))) break;
    }
  }
  if (!d) {
    objc_release(self);
    return nullptr;
  }
  imageState(self).size = {d->w * 72 / d->dpiX, d->h * 72 / d->dpiY};
  return self;
}

__attribute__((constructor)) void Register() {
  objc::ClassDef("NSImage")
      .State(imageState)
      .Method("initWithData:", InitWithData)
      .Method("size", +[](id self, SEL) { return imageState(self).size; })
      .Method("setSize:", +[](id self, SEL, Size s) { imageState(self).size = s; })
      .Method("setTemplate:", +[](id self, SEL, signed char v) { imageState(self).templ = v != 0; })
      .Method("isTemplate", +[](id self, SEL) -> signed char { return imageState(self).templ; })
      .Register();
}

}  // namespace
}  // namespace appkit
