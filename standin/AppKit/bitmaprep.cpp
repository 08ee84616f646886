// AppKit stand-in: bitmap images, made from file data (PNG through libpng, TIFF through
// libtiff) or empty to be drawn into, retagged as sRGB and written as PNG (NSImage is in
// image.cpp, drawing in drawing.cpp).
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "standin/AppKit/internal.hpp"
#include "standin/CoreFoundation/cf.hpp"

namespace {

// Turns image file bytes into 8-bit RGBA pixels held per NSBitmapImageRep object, and encodes
// those pixels back to PNG. Decode tries PNG first and then TIFF, which libtiff reads through the
// Mem callbacks over a caller's buffer. Both the decoding and the empty-bitmap initialiser fill
// the same slot, and the retagging, PNG writing and size methods work from it. The class is
// registered when the program loads, and retagging and the pixel lookup depend on the class
// pointer stored then.
tsize_t MemRead(thandle_t h, tdata_t buf, tsize_t n) {
  auto* m = static_cast<appkit::TIFFMemory*>(h);
  // MemSeek may leave the position past the end; since toff_t is unsigned, the subtraction would
  // then wrap to a huge count, so it becomes 0. With size 100 and position 90, a request for 20
  // copies 10 bytes.
  const toff_t left = m->at < m->size ? m->size - m->at : 0;
  const toff_t take = static_cast<toff_t>(n) < left ? static_cast<toff_t>(n) : left;
  std::memcpy(buf, m->data + m->at, take);
  m->at += take;
  return static_cast<tsize_t>(take);
}
tsize_t MemWrite(thandle_t, tdata_t, tsize_t) { return -1; }
// Any other whence counts from the start. The new position isn't checked against the size; MemRead
// copes with one past the end.
toff_t MemSeek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<appkit::TIFFMemory*>(h);
  const toff_t base = whence == SEEK_CUR ? m->at : whence == SEEK_END ? m->size : 0;
  m->at = base + off;
  return m->at;
}
// Nothing is freed here: the bytes stay with whoever filled in the TIFFMemory.
int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return static_cast<appkit::TIFFMemory*>(h)->size; }
// Answering 0 says that no mapping is available, so libtiff fetches its data through MemRead.
int MemMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void MemUnmap(thandle_t, tdata_t, toff_t) {}

using Bitmap = appkit::Pixels;
objc::Slot<Bitmap> bitmap;  // NSBitmapImageRep
Class g_rep = nullptr;

std::optional<Bitmap> DecodePNG(const uint8_t* data, size_t size) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, data, size)) return std::nullopt;
  // The format must be set before PNG_IMAGE_SIZE, which works out the bytes from it: a 10 by 5
  // image needs 200. libpng converts grey, palette and 16-bit files to this layout as it reads.
  img.format = PNG_FORMAT_RGBA;
  Bitmap b{static_cast<int>(img.width), static_cast<int>(img.height), std::vector<uint8_t>(PNG_IMAGE_SIZE(img)), true};
  const bool ok = png_image_finish_read(&img, nullptr, b.rgba.data(), 0, nullptr) != 0;
  png_image_free(&img);
  if (!ok) return std::nullopt;
  return b;
}

std::optional<Bitmap> DecodeTIFF(const uint8_t* data, size_t size) {
  // The length test comes first so that memcmp stays inside the data. The two marks are the
  // little-endian and big-endian forms of the classic TIFF header.
  if (size < 8 || !(std::memcmp(data, "II*\0", 4) == 0 || std::memcmp(data, "MM\0*", 4) == 0)) return std::nullopt;
  appkit::TIFFMemory mem{data, size};
  TIFF* tif = appkit::OpenTIFF(mem);
  if (!tif) return std::nullopt;
  uint32_t w = 0, h = 0;
  std::optional<Bitmap> out;
  // The product is taken in 64 bits so it can't overflow before the test. The limit is 67108864
  // pixels: 8192 by 8192 just passes, and it also keeps both sides within int.
  if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) && TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h) && w > 0 && h > 0 &&
      static_cast<uint64_t>(w) * h <= (1u << 26)) {
    std::vector<uint32_t> raster(static_cast<size_t>(w) * h);
    // Top-left orientation puts the top row first, as in the PNG path; libtiff's plain RGBA call
    // starts at the bottom.
    if (TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0)) {
      Bitmap b{static_cast<int>(w), static_cast<int>(h), std::vector<uint8_t>(raster.size() * 4), true};
      for (size_t i = 0; i < raster.size(); ++i) {
        const uint32_t p = raster[i];
        const uint8_t a = static_cast<uint8_t>(TIFFGetA(p));
        uint8_t c[3] = {static_cast<uint8_t>(TIFFGetR(p)), static_cast<uint8_t>(TIFFGetG(p)),
                        static_cast<uint8_t>(TIFFGetB(p))};
        // libtiff answers premultiplied colour for associated alpha; PNG keeps it straight.
        for (int k = 0; k < 3; ++k) {
          // Undoes the premultiplication with rounding: colour 64 at alpha 128 gives (16320 + 64)
          // / 128 = 128. Alpha 0 is handled apart to avoid dividing by zero, and the cap catches a
          // colour greater than its alpha, such as 200 at 100, which would give 510.
          b.rgba[i * 4 + k] = a == 0 ? 0 : a == 255 ? c[k] : static_cast<uint8_t>(std::min(255, (c[k] * 255 + a / 2) / a));
        }
        b.rgba[i * 4 + 3] = a;
      }
      out = std::move(b);
    }
  }
  TIFFClose(tif);
  return out;
}

// Null data, empty data and bytes that neither decoder accepts all give nullopt. The cast relies
// on NSData and CFData being interchangeable.
std::optional<Bitmap> Decode(id data) {
  if (!data) return std::nullopt;
  auto d = reinterpret_cast<CFDataRef>(data);
  const uint8_t* p = CFDataGetBytePtr(d);
  const auto n = static_cast<size_t>(CFDataGetLength(d));
  if (n == 0) return std::nullopt;
  if (auto b = DecodePNG(p, n)) return b;
  return DecodeTIFF(p, n);
}

id ImageRepWithData(Class cls, SEL, id data) {
  auto b = Decode(data);
  // Decoding comes before the object is created, so a failure leaves nothing to release.
  if (!b) return nullptr;
  id rep = class_createInstance(cls, 0);
  bitmap(rep) = std::move(*b);
  return objc_autorelease(rep);
}

constexpr unsigned long kPNGFileType = 4;

id RepresentationUsingType(id self, SEL, unsigned long type, id) {
  const Bitmap& b = bitmap(self);
  if (type != kPNGFileType || b.width == 0) return nullptr;
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(b.width);
  img.height = static_cast<png_uint_32>(b.height);
  img.format = PNG_FORMAT_RGBA;
  if (!b.srgb) img.flags |= PNG_IMAGE_FLAG_COLORSPACE_NOT_sRGB;  // no sRGB chunk
  png_alloc_size_t size = 0;
  // The first call has no buffer and only reports the size needed; the second writes into a buffer
  // of that size and leaves the written length in size.
  if (!png_image_write_to_memory(&img, nullptr, &size, 0, b.rgba.data(), 0, nullptr)) return nullptr;
  std::vector<uint8_t> out(size);
  if (!png_image_write_to_memory(&img, out.data(), &size, 0, b.rgba.data(), 0, nullptr)) return nullptr;
  CFDataRef d = CFDataCreate(nullptr, out.data(), static_cast<CFIndex>(size));
  return d ? objc_autorelease(objc::AsId(d)) : nullptr;
}

// An empty (transparent) bitmap of 8-bit RGBA in one plane, the only layout drawn here;
// any other layout makes none.
id InitWithPlanes(id self, SEL, unsigned char** planes, long wide, long high, long bps, long spp, signed char alpha,
                  signed char planar, id space, long rowBytes, long pixelBits) {
  const std::string name = appkit::Text(space);
  const bool rgb = name == "NSCalibratedRGBColorSpace" || name == "NSDeviceRGBColorSpace";
  // A caller's own planes are refused. Zero for rowBytes or pixelBits means no preference;
  // otherwise they must match the packed layout, so a width of 100 accepts only 0 or 400 bytes per
  // row. The side limits keep the allocation to 4 GiB at most.
  if (planes || wide <= 0 || high <= 0 || wide > 32768 || high > 32768 || bps != 8 || spp != 4 || !alpha || planar ||
      !rgb || (rowBytes != 0 && rowBytes != wide * 4) || (pixelBits != 0 && pixelBits != 32)) {
    // A failing initialiser must give up the object it was sent to, as the caller gets nil back
    // and could not release it.
    objc_release(self);
    return nullptr;
  }
  Bitmap& b = bitmap(self);
  b.width = static_cast<int>(wide);
  b.height = static_cast<int>(high);
  b.rgba.assign(static_cast<size_t>(wide) * static_cast<size_t>(high) * 4, 0);
  b.srgb = false;  // calibrated RGB until retagged
  return self;
}

// The same pixels as a new bitmap in the colour space (only sRGB is known).
id Retag(id self, SEL, id space) {
  if (!space) return nullptr;
  id rep = class_createInstance(g_rep, 0);
  // The pixels are copied unchanged and the receiver keeps its own tag; only the flag that
  // RepresentationUsingType reads differs in the new object.
  bitmap(rep) = bitmap(self);
  bitmap(rep).srgb = true;
  return objc_autorelease(rep);
}

__attribute__((constructor)) void RegisterBitmaprep() {
  g_rep = objc::ClassDef("NSBitmapImageRep")
      .State(bitmap)
      .ClassMethod("imageRepWithData:", ImageRepWithData)
      .Method("initWithBitmapDataPlanes:pixelsWide:pixelsHigh:bitsPerSample:samplesPerPixel:hasAlpha:isPlanar:"
              "colorSpaceName:bytesPerRow:bitsPerPixel:",
              InitWithPlanes)
      .Method("bitmapImageRepByRetaggingWithColorSpace:", Retag)
      .Method("representationUsingType:properties:", RepresentationUsingType)
      .Method("pixelsWide", +[](id self, SEL) -> long { return bitmap(self).width; })
      .Method("pixelsHigh", +[](id self, SEL) -> long { return bitmap(self).height; })
      .Register();
}

}  // namespace

// Gives the rep's own pixels, not a copy, so writes through the pointer change the rep. The class
// must match exactly: null, other objects and instances of a subclass give nullptr.
appkit::Pixels* appkit::BitmapPixels(id rep) {
  return rep && object_getClass(rep) == g_rep ? &bitmap(rep) : nullptr;
}

// The handle keeps the address of mem, so mem must outlive it. Clearing the handlers silences
// libtiff's messages for the whole process, and the "m" in the mode turns off memory mapping.
tiff* appkit::OpenTIFF(TIFFMemory& mem) {
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  return TIFFClientOpen("memory", "rm", &mem, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap, MemUnmap);
}
