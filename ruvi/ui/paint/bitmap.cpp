// Bitmaps: wrapping and updating scene images, the levels made by halving on
// demand, decoding through the Debian image libraries, and the EXIF orientation
// of JPEG files.
#include "ruvi/ui/paint/bitmap.hpp"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <stb_image.h>
#include <webp/decode.h>

namespace ruvi::ui {

// ---- bitmaps ----

Bitmap::Bitmap(std::shared_ptr<scene::Image> base) : img(std::move(base)) {
  if (img) w = img->W, h = img->H;
}

std::shared_ptr<Bitmap> NewBitmap(scene::SourceImage src) {
  return std::make_shared<Bitmap>(scene::NewImage(std::move(src)));
}

std::shared_ptr<Bitmap> Bitmap::Pixelated() {
  pixelated = true;
  return shared_from_this();
}

void Bitmap::Update(scene::SourceImage src) {
  if (!img || canvas()) return;
  const int64_t nw = std::max<int64_t>(src.MaxX - src.MinX, 0), nh = std::max<int64_t>(src.MaxY - src.MinY, 0);
  if (nw == img->W && nh == img->H) {
    // The same size: the base image keeps its id, so renderers refill its texture.
    if (src.Fmt == scene::SourceImage::RGBA && src.MinX == 0 && src.MinY == 0 && src.Stride == 4 * nw &&
        src.Pix.size() >= static_cast<size_t>(nw * nh * 4)) {
      src.Pix.resize(static_cast<size_t>(nw * nh * 4));
      img->Pix = std::move(src.Pix);
    } else {
      img->Pix = std::move(scene::NewImage(std::move(src))->Pix);
    }
    img->Changed();
  } else {
    img = scene::NewImage(std::move(src));
    w = img->W, h = img->H;
    levels.clear();
  }
  fresh = 0;
}

const std::shared_ptr<scene::Image>& Bitmap::smaller(float ratio) {
  if (!img || canvas() || !(ratio >= 2)) return img;
  const int n = static_cast<int>(std::min(std::floor(std::log2(static_cast<double>(ratio))), 64.0));
  const std::shared_ptr<scene::Image>* cur = &img;
  for (size_t i = 0; i < static_cast<size_t>(n); i++) {
    if (i >= levels.size()) {
      if ((*cur)->W < 2 && (*cur)->H < 2) return *cur;  // nothing left to halve
      levels.push_back(halve(**cur));
    } else if (i >= fresh) {
      halveInto(*levels[i], **cur);
      levels[i]->Changed();
    }
    fresh = std::max(fresh, i + 1);
    cur = &levels[i];
  }
  return *cur;
}

std::shared_ptr<scene::Image> halve(const scene::Image& src) {
  auto dst = scene::NewImageRGBA(std::max<int64_t>((src.W + 1) / 2, 1), std::max<int64_t>((src.H + 1) / 2, 1));
  halveInto(*dst, src);
  return dst;
}

void halveInto(scene::Image& dst, const scene::Image& src) {
  const int64_t W = src.W, H = src.H;
  const int64_t dw = std::max<int64_t>((W + 1) / 2, 1), dh = std::max<int64_t>((H + 1) / 2, 1);
  if (dst.W != dw || dst.H != dh || dst.Pix.size() < static_cast<size_t>(dw * dh * 4)) dst.Resize(dw, dh);
  if (W <= 0 || H <= 0 || src.Pix.size() < static_cast<size_t>(W * H * 4)) {
    std::fill(dst.Pix.begin(), dst.Pix.end(), 0);
    return;
  }
  const uint8_t* s = src.Pix.data();
  uint8_t* d = dst.Pix.data();
  for (int64_t y = 0; y < dh; y++) {
    const int64_t y0 = 2 * y, y1 = std::min(2 * y + 1, H - 1);
    const uint8_t* r0 = s + y0 * W * 4;
    const uint8_t* r1 = s + y1 * W * 4;
    uint8_t* o = d + y * dw * 4;
    for (int64_t x = 0; x < dw; x++) {
      const int64_t x0 = 2 * x * 4, x1 = std::min(2 * x + 1, W - 1) * 4;
      for (int c = 0; c < 4; c++)
        o[x * 4 + c] = static_cast<uint8_t>((r0[x0 + c] + r0[x1 + c] + r1[x0 + c] + r1[x1 + c] + 2) / 4);
    }
  }
}

// ---- orientation ----

int tiffOrientation(std::span<const uint8_t> t) {
  if (t.size() < 8) return 0;
  bool little;
  if (t[0] == 'I' && t[1] == 'I') {
    little = true;
  } else if (t[0] == 'M' && t[1] == 'M') {
    little = false;
  } else {
    return 0;
  }
  auto u16 = [&](size_t o) -> uint32_t {
    return little ? t[o] | (t[o + 1] << 8) : (t[o] << 8) | t[o + 1];
  };
  auto u32 = [&](size_t o) -> uint64_t {
    return little ? (uint64_t{u16(o + 2)} << 16) | u16(o) : (uint64_t{u16(o)} << 16) | u16(o + 2);
  };
  const uint64_t ifd = u32(4);
  if (ifd < 8 || ifd + 2 > t.size()) return 0;
  uint32_t n = u16(ifd);
  for (uint64_t e = ifd + 2; n > 0 && e + 12 <= t.size(); n--, e += 12) {
    if (u16(e) != 0x0112 || u16(e + 2) != 3) continue;
    const uint32_t v = u16(e + 8);
    return v >= 1 && v <= 8 ? static_cast<int>(v) : 0;
  }
  return 0;
}

int exifOrientation(std::span<const uint8_t> d) {
  if (d.size() < 4 || d[0] != 0xFF || d[1] != 0xD8) return 0;
  size_t off = 2;
  while (off + 4 <= d.size()) {
    if (d[off] != 0xFF) return 0;
    const uint8_t marker = d[off + 1];
    if (marker == 0xDA) return 0;
    const size_t len = (size_t{d[off + 2]} << 8) | d[off + 3];
    if (len < 2 || off + 2 + len > d.size()) return 0;
    const std::span<const uint8_t> payload = d.subspan(off + 4, len - 2);
    static constexpr uint8_t exif[6] = {'E', 'x', 'i', 'f', 0, 0};
    if (marker == 0xE1 && payload.size() > 14 && std::memcmp(payload.data(), exif, 6) == 0)
      return tiffOrientation(payload.subspan(6));
    off += 2 + len;
  }
  return 0;
}

std::shared_ptr<scene::Image> orient(const scene::Image& src, int o) {
  const int64_t w = src.W, h = src.H;
  const bool swap = o >= 5 && o <= 8;
  auto dst = scene::NewImageRGBA(swap ? h : w, swap ? w : h);
  if (src.Pix.size() < static_cast<size_t>(w * h * 4)) return dst;
  const int64_t dw = dst->W, dh = dst->H;
  for (int64_t y = 0; y < dh; y++) {
    for (int64_t x = 0; x < dw; x++) {
      int64_t sx = x, sy = y;
      switch (o) {
        case 2: sx = w - 1 - x; break;
        case 3: sx = w - 1 - x, sy = h - 1 - y; break;
        case 4: sy = h - 1 - y; break;
        case 5: sx = y, sy = x; break;
        case 6: sx = y, sy = h - 1 - x; break;
        case 7: sx = w - 1 - y, sy = h - 1 - x; break;
        case 8: sx = w - 1 - y, sy = x; break;
        default: break;
      }
      std::memcpy(dst->Pix.data() + (y * dw + x) * 4, src.Pix.data() + (sy * w + sx) * 4, 4);
    }
  }
  return dst;
}

// ---- decoding ----

namespace {

// What one decode may cost is bounded before any pixel buffer is made: a file of a
// few bytes can declare a huge picture, and a decoder that runs out of data fills
// the rest (libjpeg and stb_image do so without failing), so the work would follow
// the header rather than the data. A bitmap is the picture at its own size (layouts
// and the halved levels work from it), so nothing is decoded smaller than declared;
// a decoder's own scaling would not bound the work anyway, as libpng, giflib and
// libwebp's lossless decoder still read every pixel. What is bounded is how many
// pixels a file may declare, twice:
//
// First, a largest picture: 2^27 pixels (512 MB of RGBA), which still takes a
// 100-megapixel camera's photo (11648 × 8736), and at most 65535 pixels a side.
constexpr int64_t kMaxPixels = int64_t{1} << 27;
constexpr int64_t kMaxSide = 65535;

// Second, what the file's bytes can describe: the most pixels one byte of a
// well-formed file of each format can stand for, at the format's best compression,
// so that the work is at most a fixed multiple of the file's size.
//  - PNG: deflate reaches at most 1032:1 (a 258-byte match in two 1-bit codes), and
//    the densest pixels take one bit (1-bit grey or palette): 8 × 1032 per byte.
//    zlib at its best makes a solid 1-bit PNG of 65535 columns at about three
//    quarters of that.
//  - JPEG: every 8 × 8 block of every component costs at least one bit (the DC
//    code of a progressive scan; a sequential scan also needs an end-of-block
//    code), so a grey picture holds at most 64 pixels a bit: 512 per byte. Colour
//    pictures hold fewer. Arithmetic-coded scans could do better, but are rarely
//    made and not shown by browsers: a solid one beyond this is refused.
//  - GIF: an LZW code of b bits (b ≤ 12) stands for at most 2^b pixels, the size
//    of its table: at most 4096 / 12 pixels a bit.
//  - BMP: stb_image reads only uncompressed rows, at least one bit a pixel.
//  - Lossy WebP: a key frame's macroblock modes are coded with fixed
//    probabilities that cost more than 2 bits per 16 × 16 pixels: at most 1024
//    per byte.
//  - Lossless WebP: a prefix code of a single symbol takes no bits at all, so the
//    format bounds nothing (33 bytes hold a solid picture of any size). What a real
//    picture needs is taken instead: any picture up to 2048 × 2048 (16 MB, decoded
//    and halved in about 13 ms) opens whatever its size, and a larger one may declare
//    as many pixels a byte as a PNG could. libwebp writes a 5120 × 2880 screenshot
//    with a few words on white at about 4700 pixels a byte and a page of text at
//    90; only pictures nearly all of one colour go beyond (a blank one of that size
//    takes 23000), and nothing in them needs the pixels.
struct density {
  int64_t perByte;
  int64_t floor;  // pixels any file of the format may declare
  std::string_view name;
};
constexpr density kPNG{8 * 1032, 0, "PNG"};
constexpr density kJPEG{8 * 64, 0, "JPEG"};
constexpr density kGIF{4096 * 8 / 12 + 1, 0, "GIF"};
constexpr density kBMP{8, 0, "BMP"};
constexpr density kWebPLossy{8 * 256 / 2, 0, "WebP"};
constexpr density kWebPLossless{kPNG.perByte, 2048 * 2048, "lossless WebP"};

int64_t most(const density& k, size_t bytes) {
  // Beyond 2^27 bytes every picture under the cap fits; the product cannot overflow.
  const int64_t held = static_cast<int64_t>(std::min<size_t>(bytes, kMaxPixels)) * k.perByte;
  return std::min(kMaxPixels, std::max(k.floor, held));
}

std::optional<base::Error> tooLarge(int64_t w, int64_t h, size_t bytes, const density& k) {
  if (w < 0 || h < 0 || w > kMaxSide || h > kMaxSide || w * h > kMaxPixels)
    return base::Errorf("image: too large ({}×{})", w, h);
  if (w * h > most(k, bytes)) return base::Errorf("image: too large ({}×{}) for {} bytes of {}", w, h, bytes, k.name);
  return std::nullopt;
}

// Straight RGBA rows, packed.
scene::SourceImage straight(int64_t w, int64_t h) {
  scene::SourceImage s;
  s.Fmt = scene::SourceImage::NRGBA;
  s.MaxX = w, s.MaxY = h;
  s.Stride = 4 * w;
  s.Pix.assign(static_cast<size_t>(w * h * 4), 0);
  return s;
}

base::Result<scene::SourceImage> decodePNG(std::span<const uint8_t> d) {
  png_image im{};
  im.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&im, d.data(), d.size()))
    return base::Fail(base::Errorf("png: {}", im.message));
  if (auto e = tooLarge(im.width, im.height, d.size(), kPNG)) {
    png_image_free(&im);
    return base::Fail(*e);
  }
  im.format = PNG_FORMAT_RGBA;
  scene::SourceImage s = straight(im.width, im.height);
  if (!png_image_finish_read(&im, nullptr, s.Pix.data(), static_cast<png_int_32>(s.Stride), nullptr)) {
    const std::string msg = im.message;
    png_image_free(&im);
    return base::Fail(base::Errorf("png: {}", msg));
  }
  return s;
}

struct jpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void jpegFail(j_common_ptr c) {
  auto* e = reinterpret_cast<jpegError*>(c->err);
  c->err->format_message(c, e->message);
  std::longjmp(e->jump, 1);
}

// Kept free of objects with destructors between setjmp and the jumps (large lives
// in the caller's frame).
bool jpegRead(std::span<const uint8_t> d, jpeg_decompress_struct& c, jpegError& e, scene::SourceImage& s,
              std::optional<base::Error>& large) {
  c.err = jpeg_std_error(&e.mgr);
  e.mgr.error_exit = jpegFail;
  e.mgr.output_message = [](j_common_ptr) {};
  if (setjmp(e.jump)) {
    jpeg_destroy_decompress(&c);
    return false;
  }
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, d.data(), static_cast<unsigned long>(d.size()));
  jpeg_read_header(&c, TRUE);
  large = tooLarge(c.image_width, c.image_height, d.size(), kJPEG);
  if (large) {
    jpeg_destroy_decompress(&c);
    return false;
  }
  c.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&c);
  s.MaxX = c.output_width, s.MaxY = c.output_height;
  s.Stride = 4 * s.MaxX;
  s.Pix.resize(static_cast<size_t>(s.Stride * s.MaxY));
  while (c.output_scanline < c.output_height) {
    JSAMPROW row = s.Pix.data() + static_cast<size_t>(c.output_scanline) * s.Stride;
    jpeg_read_scanlines(&c, &row, 1);
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  return true;
}

base::Result<scene::SourceImage> decodeJPEG(std::span<const uint8_t> d) {
  jpeg_decompress_struct c{};
  jpegError e{};
  scene::SourceImage s;
  s.Fmt = scene::SourceImage::NRGBA;
  std::optional<base::Error> large;
  if (!jpegRead(d, c, e, s, large)) return base::Fail(large ? *large : base::Errorf("jpeg: {}", e.message));
  return s;
}

struct gifSource {
  std::span<const uint8_t> d;
  size_t off = 0;
};

int gifRead(GifFileType* g, GifByteType* out, int n) {
  auto* src = static_cast<gifSource*>(g->UserData);
  const size_t k = std::min(static_cast<size_t>(std::max(n, 0)), src->d.size() - src->off);
  std::memcpy(out, src->d.data() + src->off, k);
  src->off += k;
  return static_cast<int>(k);
}

// giflib names only the codes it knows and answers NULL for others (a failed read can
// leave the code at 0).
const char* gifError(int code) {
  const char* text = GifErrorString(code);
  return text ? text : "invalid format";
}

// Only the first frame is shown, so only it is read. giflib's DGifSlurp decodes
// every frame before the first can be looked at (a few bytes may declare many large
// frames), and on a frame cut short it leaves the unread rest of the raster
// uninitialised; a frame that cannot be read whole is an error here.
base::Result<scene::SourceImage> decodeGIF(std::span<const uint8_t> d) {
  gifSource src{d};
  int err = 0;
  GifFileType* g = DGifOpen(&src, gifRead, &err);
  if (!g) return base::Fail(base::Errorf("gif: {}", gifError(err)));
  struct closer {
    GifFileType* g;
    ~closer() { DGifCloseFile(g, nullptr); }
  } close{g};
  auto failed = [&] { return base::Fail(base::Errorf("gif: {}", gifError(g->Error))); };
  int transparent = -1;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(g, &type) != GIF_OK) return failed();
    if (type == TERMINATE_RECORD_TYPE) return base::Fail(base::Errorf("gif: no image"));
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(g, &code, &ext) != GIF_OK) return failed();
      // The graphics control block before the image names its transparent index.
      GraphicsControlBlock gcb;
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK)
        transparent = gcb.TransparentColor;
      while (ext)
        if (DGifGetExtensionNext(g, &ext) != GIF_OK) return failed();
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(g) != GIF_OK) return failed();
    const int64_t w = g->Image.Width, h = g->Image.Height;
    if (auto e = tooLarge(w, h, src.d.size(), kGIF)) return base::Fail(*e);
    if (w == 0 || h == 0) return base::Fail(base::Errorf("gif: empty image ({}×{})", w, h));
    const ColorMapObject* map = g->Image.ColorMap ? g->Image.ColorMap : g->SColorMap;
    if (!map) return base::Fail(base::Errorf("gif: no color table"));
    std::vector<GifPixelType> raster(static_cast<size_t>(w * h));
    if (g->Image.Interlace) {
      // Rows arrive in four passes: every 8th from 0, every 8th from 4, every 4th
      // from 2, every 2nd from 1.
      static constexpr int64_t first[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; pass++)
        for (int64_t y = first[pass]; y < h; y += step[pass])
          if (DGifGetLine(g, raster.data() + y * w, static_cast<int>(w)) != GIF_OK) return failed();
    } else if (DGifGetLine(g, raster.data(), static_cast<int>(w * h)) != GIF_OK) {
      return failed();
    }
    scene::SourceImage s = straight(w, h);
    for (int64_t i = 0; i < w * h; i++) {
      const int k = raster[static_cast<size_t>(i)];
      if (k == transparent || k >= map->ColorCount) continue;  // transparent
      const GifColorType& c = map->Colors[k];
      uint8_t* p = s.Pix.data() + i * 4;
      p[0] = c.Red, p[1] = c.Green, p[2] = c.Blue, p[3] = 255;
    }
    return s;
  }
}

// A decoder's packed RGBA copied out of its own buffer. stb reads a BMP that
// declares no rows as a valid empty image; nothing can show it, so it is refused.
base::Result<scene::SourceImage> copyDecoded(std::string_view format, int w, int h, const uint8_t* px) {
  if (w <= 0 || h <= 0) return base::Fail(base::Errorf("{}: empty image ({}×{})", format, w, h));
  scene::SourceImage s = straight(w, h);
  std::memcpy(s.Pix.data(), px, s.Pix.size());
  return s;
}

base::Result<scene::SourceImage> decodeBMP(std::span<const uint8_t> d) {
  int w = 0, h = 0, n = 0;
  const int len = static_cast<int>(std::min<size_t>(d.size(), INT32_MAX));
  if (stbi_info_from_memory(d.data(), len, &w, &h, &n))
    if (auto e = tooLarge(w, h, d.size(), kBMP)) return base::Fail(*e);
  uint8_t* px = stbi_load_from_memory(d.data(), len, &w, &h, &n, 4);
  if (!px) return base::Fail(base::Errorf("bmp: {}", stbi_failure_reason()));
  auto s = copyDecoded("bmp", w, h, px);
  stbi_image_free(px);
  return s;
}

// Lossy, or lossless (libwebp's format 2); an extended file says which in its own
// chunks, and libwebp reads them.
const density& webpDensity(const WebPBitstreamFeatures& f) { return f.format == 2 ? kWebPLossless : kWebPLossy; }

// Decoded straight into the bitmap's buffer.
base::Result<scene::SourceImage> decodeWebP(std::span<const uint8_t> d) {
  WebPBitstreamFeatures f{};
  if (WebPGetFeatures(d.data(), d.size(), &f) != VP8_STATUS_OK) return base::Fail(base::Errorf("webp: invalid format"));
  if (auto e = tooLarge(f.width, f.height, d.size(), webpDensity(f))) return base::Fail(*e);
  scene::SourceImage s = straight(f.width, f.height);
  if (!WebPDecodeRGBAInto(d.data(), d.size(), s.Pix.data(), s.Pix.size(), static_cast<int>(s.Stride)))
    return base::Fail(base::Errorf("webp: invalid format"));
  return s;
}

bool startsWith(std::span<const uint8_t> d, std::string_view magic, size_t at = 0) {
  return d.size() >= at + magic.size() && std::memcmp(d.data() + at, magic.data(), magic.size()) == 0;
}

// The format, from the leading bytes.
enum class fileFormat { unknown, png, jpeg, gif, bmp, webp };

fileFormat sniff(std::span<const uint8_t> d) {
  if (startsWith(d, "\x89PNG\r\n\x1a\n")) return fileFormat::png;
  if (startsWith(d, "\xff\xd8")) return fileFormat::jpeg;
  if (startsWith(d, "GIF87a") || startsWith(d, "GIF89a")) return fileFormat::gif;
  if (startsWith(d, "BM")) return fileFormat::bmp;
  if (startsWith(d, "RIFF") && startsWith(d, "WEBPVP8", 8)) return fileFormat::webp;
  return fileFormat::unknown;
}

}  // namespace

int64_t mostPixels(std::span<const uint8_t> data) {
  WebPBitstreamFeatures f{};
  switch (sniff(data)) {
    case fileFormat::png: return most(kPNG, data.size());
    case fileFormat::jpeg: return most(kJPEG, data.size());
    case fileFormat::gif: return most(kGIF, data.size());
    case fileFormat::bmp: return most(kBMP, data.size());
    case fileFormat::webp:
      if (WebPGetFeatures(data.data(), data.size(), &f) != VP8_STATUS_OK) return 0;
      return most(webpDensity(f), data.size());
    case fileFormat::unknown: break;
  }
  return 0;
}

base::Result<std::shared_ptr<Bitmap>> DecodeBitmap(std::span<const uint8_t> data) {
  base::Result<scene::SourceImage> src = base::Fail(base::Errorf("image: unknown format"));
  const fileFormat kind = sniff(data);
  switch (kind) {
    case fileFormat::png: src = decodePNG(data); break;
    case fileFormat::jpeg: src = decodeJPEG(data); break;
    case fileFormat::gif: src = decodeGIF(data); break;
    case fileFormat::bmp: src = decodeBMP(data); break;
    case fileFormat::webp: src = decodeWebP(data); break;
    case fileFormat::unknown: break;
  }
  if (!src) return base::Fail(src.error());
  auto b = NewBitmap(std::move(*src));
  if (kind == fileFormat::jpeg) {
    if (const int o = exifOrientation(data); o > 1) {
      b->img = orient(*b->img, o);
      b->w = b->img->W, b->h = b->img->H;
    }
  }
  return b;
}

}  // namespace ruvi::ui
