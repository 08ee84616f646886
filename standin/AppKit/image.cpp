// AppKit stand-in: NSImage made from encoded bytes or from icon files. PNG, JPEG, TIFF
// and GIF bytes are read with their libraries (the header and the resolution); other
// bytes make no image. The size in points comes from the pixels and the resolution the
// file states (72 dpi when it states none). Drawing into the current graphics context's
// bitmap goes through Cairo, for PNG images: an icon's PNG files, one per pixel size, or
// PNG bytes.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include "base/files/open.hpp"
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

// The most an icon theme's PNG file is read: its largest sizes are a few hundred KB.
constexpr std::size_t kMaxIconFile = std::size_t{16} << 20;

struct ImageState {
  Size size{};
  bool templ = false;
  std::vector<std::pair<int, std::string>> files;  // PNG files by pixel size, ascending
  CFDataRef data = nullptr;                        // the bytes made from (retained)
  std::string name;                                // a system image's name
  ~ImageState() {
    if (data) CFRelease(data);
  }
};
objc::Slot<ImageState> imageState;
Class g_image = nullptr;

// The PNG source for drawing at pixels: the smallest file at or above, else the largest;
// else PNG bytes. Null when there is none (or Cairo cannot read it).
cairo_surface_t* SourceFor(const ImageState& st, double pixels) {
  // A theme's file is read as any file by path is (only a regular file, up to a
  // bound: a FIFO or a device named like an icon is refused), then decoded as bytes.
  std::string file;
  if (!st.files.empty()) {
    auto it = std::find_if(st.files.begin(), st.files.end(), [&](const auto& f) { return f.first >= pixels; });
    const std::string& path = (it == st.files.end() ? st.files.back() : *it).second;
    auto read = base::ReadRegularFile(path, kMaxIconFile);
    if (!read) return nullptr;
    file = std::move(*read);
  } else if (!st.data) {
    return nullptr;
  }
  struct Reader {
    std::span<const uint8_t> b;
    size_t at = 0;
  } reader{st.files.empty()
               ? std::span<const uint8_t>(CFDataGetBytePtr(st.data), static_cast<size_t>(CFDataGetLength(st.data)))
               : std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(file.data()), file.size())};
  cairo_surface_t* s = cairo_image_surface_create_from_png_stream(
      +[](void* closure, unsigned char* dst, unsigned int n) {
        auto* r = static_cast<Reader*>(closure);
        if (r->b.size() - r->at < n) return CAIRO_STATUS_READ_ERROR;
        std::memcpy(dst, r->b.data() + r->at, n);
        r->at += n;
        return CAIRO_STATUS_SUCCESS;
      },
      &reader);
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) return s;
  cairo_surface_destroy(s);
  return nullptr;
}

// Straight RGBA rows into Cairo's premultiplied native-endian ARGB, and back.
void ToCairo(const Pixels& p, cairo_surface_t* s) {
  cairo_surface_flush(s);
  unsigned char* base = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < p.height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(base + static_cast<ptrdiff_t>(y) * stride);
    const uint8_t* in = &p.rgba[static_cast<size_t>(y) * p.width * 4];
    for (int x = 0; x < p.width; ++x, in += 4) {
      const uint32_t a = in[3];
      const auto pre = [a](uint32_t c) { return (c * a + 127) / 255; };
      row[x] = a << 24 | pre(in[0]) << 16 | pre(in[1]) << 8 | pre(in[2]);
    }
  }
  cairo_surface_mark_dirty(s);
}

void FromCairo(cairo_surface_t* s, Pixels& p) {
  cairo_surface_flush(s);
  const unsigned char* base = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < p.height; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(base + static_cast<ptrdiff_t>(y) * stride);
    uint8_t* out = &p.rgba[static_cast<size_t>(y) * p.width * 4];
    for (int x = 0; x < p.width; ++x, out += 4) {
      const uint32_t v = row[x], a = v >> 24;
      const auto straight = [a](uint32_t c) { return a == 0 ? 0u : std::min(255u, (c * 255 + a / 2) / a); };
      out[0] = static_cast<uint8_t>(straight(v >> 16 & 0xff));
      out[1] = static_cast<uint8_t>(straight(v >> 8 & 0xff));
      out[2] = static_cast<uint8_t>(straight(v & 0xff));
      out[3] = static_cast<uint8_t>(a);
    }
  }
}

cairo_operator_t OperatorOf(unsigned long op) {
  switch (op) {
    case 0: return CAIRO_OPERATOR_CLEAR;
    case 1: return CAIRO_OPERATOR_SOURCE;  // copy
    default: return CAIRO_OPERATOR_OVER;   // source over (2) and the rest
  }
}

cairo_filter_t FilterOf(long interpolation) {
  switch (interpolation) {
    case 1: return CAIRO_FILTER_NEAREST;  // none
    case 2: return CAIRO_FILTER_FAST;     // low
    case 3: return CAIRO_FILTER_BEST;     // high
    default: return CAIRO_FILTER_GOOD;    // default, medium
  }
}

// Draws the image into the current context's bitmap (bottom-left origin, one point a
// pixel): from (empty: the whole image) scaled into dst.
void DrawInRect(id self, SEL, Rect dst, Rect from, unsigned long op, double fraction) {
  Pixels* target = BitmapPixels(CurrentBitmap());
  if (!target || target->width == 0 || !(dst.s.w > 0) || !(dst.s.h > 0)) return;
  cairo_surface_t* src = SourceFor(imageState(self), std::max(dst.s.w, dst.s.h));
  if (!src) return;
  const double sw = cairo_image_surface_get_width(src), sh = cairo_image_surface_get_height(src);
  const Size pts = imageState(self).size;
  // The whole image, in the image's points.
  if (!(from.s.w > 0) || !(from.s.h > 0)) from = {{0, 0}, {pts.w > 0 ? pts.w : sw, pts.h > 0 ? pts.h : sh}};
  // The source in its own pixels (the chosen file may hold more than the points).
  const double kx = pts.w > 0 ? sw / pts.w : 1, ky = pts.h > 0 ? sh / pts.h : 1;
  const double fx = from.o.x * kx, fw = from.s.w * kx, fh = from.s.h * ky;
  const double fyTop = sh - (from.o.y + from.s.h) * ky;
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, target->width, target->height);
  ToCairo(*target, out);
  cairo_t* cr = cairo_create(out);
  cairo_rectangle(cr, dst.o.x, target->height - (dst.o.y + dst.s.h), dst.s.w, dst.s.h);
  cairo_clip(cr);
  cairo_translate(cr, dst.o.x, target->height - (dst.o.y + dst.s.h));
  cairo_scale(cr, dst.s.w / fw, dst.s.h / fh);
  cairo_set_source_surface(cr, src, -fx, -fyTop);
  cairo_pattern_set_filter(cairo_get_source(cr), FilterOf(CurrentInterpolation()));
  cairo_set_operator(cr, OperatorOf(op));
  cairo_paint_with_alpha(cr, std::clamp(fraction, 0.0, 1.0));
  cairo_destroy(cr);
  FromCairo(out, *target);
  cairo_surface_destroy(out);
  cairo_surface_destroy(src);
}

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
  imageState(self).data = static_cast<CFDataRef>(CFRetain(data));
  return self;
}

__attribute__((constructor)) void RegisterImage() {
  g_image = objc::ClassDef("NSImage")
      .State(imageState)
      .Method("initWithData:", InitWithData)
      // The system's named images this stand-in knows (no pixels; their size is their own).
      .ClassMethod("imageNamed:",
                   +[](Class cls, SEL, id name) -> id {
                     const std::string n = Text(name);
                     if (n != "NSMultipleDocuments") return nullptr;
                     id image = class_createInstance(cls, 0);
                     imageState(image).name = n;
                     imageState(image).size = {128, 128};
                     return objc_autorelease(image);
                   })
      .Method("name", +[](id self, SEL) -> id {
        return imageState(self).name.empty() ? nullptr : Str(imageState(self).name);
      })
      .Method("drawInRect:fromRect:operation:fraction:", DrawInRect)
      .Method("size", +[](id self, SEL) { return imageState(self).size; })
      .Method("setSize:", +[](id self, SEL, Size s) { imageState(self).size = s; })
      .Method("setTemplate:", +[](id self, SEL, signed char v) { imageState(self).templ = v != 0; })
      .Method("isTemplate", +[](id self, SEL) -> signed char { return imageState(self).templ; })
      .Method("TIFFRepresentation", TIFFRepresentationOf)
      .Register();
}

}  // namespace

bool ImagePixels(id image, Pixels& out) {
  if (!image || !g_image || !objc::Send<signed char>(image, "isKindOfClass:", g_image)) return false;
  const ImageState& st = imageState(image);
  cairo_surface_t* src = SourceFor(st, std::max(st.size.w, st.size.h));
  if (!src) return false;
  out.width = cairo_image_surface_get_width(src);
  out.height = cairo_image_surface_get_height(src);
  out.rgba.assign(static_cast<size_t>(out.width) * out.height * 4, 0);
  FromCairo(src, out);
  cairo_surface_destroy(src);
  return true;
}

id ImageOfFiles(const std::vector<std::pair<int, std::string>>& files, double points) {
  id image = class_createInstance(g_image, 0);
  ImageState& st = imageState(image);
  st.size = {points, points};
  st.files = files;
  std::sort(st.files.begin(), st.files.end());
  return objc_autorelease(image);
}

}  // namespace appkit
