// Bitmaps: decoding the five formats (files made at test time), the JPEG EXIF
// orientation, halved levels chosen by ratio, updates and canvas bitmaps.
#include <gtest/gtest.h>

#include <jpeglib.h>
#include <webp/encode.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "ruvi/ui/paint/bitmap.hpp"
#include "ruvi/ui/paint/bitmapfiles_test.hpp"
#include "ruvi/ui/testing/imagefiles_test.hpp"

namespace ruvi::ui {
namespace {

using testing::bytes;
using testing::put16le, testing::put32le, testing::declaredPNG, testing::tinyJPEG, testing::tinyGIF, testing::tinyBMP,
    testing::tinyWebP, testing::solidLosslessWebP;

std::array<uint8_t, 4> pixelAt(const Bitmap& b, int64_t x, int64_t y) {
  std::array<uint8_t, 4> c{};
  std::memcpy(c.data(), b.img->Pix.data() + (y * b.w + x) * 4, 4);
  return c;
}

// A 4 × 3 picture: a colour per column and row, one half-transparent pixel.
std::array<uint8_t, 4> sample(int x, int y) {
  if (x == 3 && y == 2) return {200, 100, 50, 128};
  return {static_cast<uint8_t>(60 * x), static_cast<uint8_t>(100 * y), 180, 255};
}

TEST(BitmapDecode, Formats) {
  const bytes px = testing::pattern(4, 3, sample);
  // GIF: a palette of four, index 3 transparent.
  const std::vector<std::array<uint8_t, 3>> pal = {{10, 20, 30}, {200, 0, 0}, {0, 200, 0}, {0, 0, 0}};
  const std::vector<uint8_t> idx = {0, 1, 2, 3, 1, 2, 3, 0, 2, 3, 0, 1};
  struct {
    const char* name;
    bytes file;
    int tolerance;     // lossy formats
    bool alpha;        // keeps the transparent pixel
    bool gif;
  } cases[] = {
      {"png", testing::encodePNG(4, 3, px), 0, true, false},
      {"jpeg", testing::encodeJPEG(4, 3, px), 6, false, false},
      {"gif", testing::encodeGIF(4, 3, idx, pal, 3), 0, true, true},
      {"interlaced gif", testing::encodeGIF(4, 3, idx, pal, 3, true), 0, true, true},
      {"bmp", testing::encodeBMP(4, 3, px), 0, false, false},
      {"webp", testing::encodeWebP(4, 3, px), 0, true, false},
  };
  for (const auto& c : cases) {
    auto b = DecodeBitmap(c.file);
    ASSERT_TRUE(b.has_value()) << c.name << ": " << b.error().Message();
    EXPECT_EQ((*b)->Size(), std::make_pair(int64_t{4}, int64_t{3})) << c.name;
    for (int y = 0; y < 3; y++)
      for (int x = 0; x < 4; x++) {
        std::array<uint8_t, 4> want;
        if (c.gif) {
          const auto& p = pal[idx[static_cast<size_t>(y * 4 + x)]];
          want = idx[static_cast<size_t>(y * 4 + x)] == 3 ? std::array<uint8_t, 4>{0, 0, 0, 0}
                                                          : std::array<uint8_t, 4>{p[0], p[1], p[2], 255};
        } else {
          want = sample(x, y);
          if (!c.alpha) want[3] = 255;
          want = testing::premultiplied(want);
        }
        const auto got = pixelAt(**b, x, y);
        for (int k = 0; k < 4; k++)
          EXPECT_NEAR(got[k], want[k], c.tolerance) << c.name << " pixel " << x << "," << y << " channel " << k;
      }
  }
}

// A fuzzer's find: a BMP header of 774 columns and no rows, with a bogus colour count.
bytes bmpWithoutRows() {
  return {
      0x42, 0x4d, 0x86, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x36, 0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00,
      0x06, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x18, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xfe, 0xff, 0xff, 0xb9, 0x00, 0xa0,
      0x5a, 0x3c, 0xc8, 0x00, 0x00, 0x5a, 0x00, 0x00, 0x5a, 0x00, 0x28, 0x5a, 0x00, 0x50, 0x5a, 0x00, 0x78, 0x5a,
      0x7e, 0xa0, 0x4a, 0x00, 0xc8, 0x00, 0x00};
}

// A 40 × 30 GIF of varied indices, cut off halfway through its pixel data.
bytes cutGIF() {
  std::vector<uint8_t> idx(40 * 30);
  for (size_t i = 0; i < idx.size(); i++) idx[i] = static_cast<uint8_t>((i * 7 + i / 40) % 4);
  bytes gif = testing::encodeGIF(40, 30, idx, {{10, 20, 30}, {200, 0, 0}, {0, 200, 0}, {0, 0, 0}}, -1);
  gif.resize(gif.size() / 2);
  return gif;
}

TEST(BitmapDecode, Errors) {
  const bytes png = testing::encodePNG(4, 3, testing::pattern(4, 3, sample));
  struct {
    const char* name;
    bytes data;
    const char* prefix;
  } cases[] = {
      {"text", {'h', 'e', 'l', 'l', 'o'}, "image: unknown format"},
      {"empty", {}, "image: unknown format"},
      // A few bytes declaring 12 GB of pixels are refused before anything is made.
      {"huge png", declaredPNG(60000, 50000), "image: too large (60000×50000)"},
      {"wide png", declaredPNG(70000, 1), "image: too large"},
      {"cut png", bytes(png.begin(), png.begin() + 40), "png: "},
      {"cut jpeg", {0xFF, 0xD8, 0xFF}, "jpeg: "},
      {"bad gif", {'G', 'I', 'F', '8', '9', 'a', 1}, "gif: "},
      // giflib fails this one without naming an error code.
      {"gif with an empty image", {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x06, 0x00, 0x04, 0x00, 0x91, 0x00, 0x00, 0x01,
                                   0x02, 0x03, 0xc8, 0x00, 0x00, 0x00, 0xc8, 0x00, 0x00, 0x00, 0x00, 0x21, 0xf9, 0x04,
                                   0x01, 0x00, 0x00, 0x03, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x04, 0x00,
                                   0x3b},
       "gif: "},
      // Cut off inside its pixels: the unread rest must not show as an image.
      {"cut gif", cutGIF(), "gif: "},
      {"gif without rows", {'G', 'I', 'F', '8', '9', 'a', 6, 0, 4, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255, 0x2c, 0, 0, 0,
                            0, 6, 0, 0, 0, 0, 2, 2, 0x4c, 0x01, 0, 0x3b},
       "gif: empty image (6×0)"},
      {"bad bmp", {'B', 'M', 0, 0}, "bmp: "},
      // A whole header declaring 774 columns and no rows.
      {"bmp without rows", bmpWithoutRows(), "bmp: empty image"},
      {"bad webp", {'R', 'I', 'F', 'F', 9, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', ' ', 0}, "webp: "},
  };
  for (const auto& c : cases) {
    auto b = DecodeBitmap(c.data);
    ASSERT_FALSE(b.has_value()) << c.name;
    EXPECT_EQ(b.error().Message().rfind(c.prefix, 0), 0u) << c.name << ": " << b.error().Message();
  }
}

// ---- files declaring more pixels than their bytes can hold ----

TEST(BitmapDecode, SizeBoundedByItsData) {
  // Each declares about the largest picture a bitmap may have (2^27 pixels) in a
  // few bytes; decoding it would fill hundreds of megabytes from nothing.
  auto tooLarge = [](const bytes& d, int w, int h, const char* format) {
    return "image: too large (" + std::to_string(w) + "×" + std::to_string(h) + ") for " + std::to_string(d.size()) +
           " bytes of " + format;
  };
  const bytes png = declaredPNG(11585, 11585), jpeg = tinyJPEG(11585, 11585), gif = tinyGIF(11585, 11585),
              bmp = tinyBMP(11585, 11585), webp = tinyWebP(16383, 8192),
              webpLossless = solidLosslessWebP(16139, 5304);
  struct {
    const char* name;
    bytes data;
    std::string want;
  } cases[] = {
      {"png", png, tooLarge(png, 11585, 11585, "PNG")},
      {"jpeg", jpeg, tooLarge(jpeg, 11585, 11585, "JPEG")},
      {"gif", gif, tooLarge(gif, 11585, 11585, "GIF")},
      {"bmp", bmp, tooLarge(bmp, 11585, 11585, "BMP")},
      {"lossy webp", webp, tooLarge(webp, 16383, 8192, "WebP")},
      {"lossless webp", solidLosslessWebP(16383, 16383), "image: too large (16383×16383)"},
      // Under the largest picture, but solid: its bytes stand for nothing.
      {"solid lossless webp", webpLossless, tooLarge(webpLossless, 16139, 5304, "lossless WebP")},
  };
  for (const auto& c : cases) {
    auto b = DecodeBitmap(c.data);
    if (b.has_value()) ADD_FAILURE() << c.name << " decoded";
    else EXPECT_EQ(b.error().Message(), c.want) << c.name;
  }
  // A JPEG cut short at a size its bytes can hold still shows, its missing part grey.
  auto cut = DecodeBitmap(tinyJPEG(64, 64));
  ASSERT_TRUE(cut.has_value()) << cut.error().Message();
  EXPECT_EQ((*cut)->Size(), std::make_pair(int64_t{64}, int64_t{64}));
}

// A lossless WebP past the pictures any file may declare (2048 × 2048) holds at most
// as many pixels a byte as a PNG could: 8 × 1032. Solid files of 540 bytes (the
// bitstream's 13 and zeros after it) declare exactly that many pixels, and one more.
TEST(BitmapDecode, LosslessWebPHoldsAsManyPixelsAByteAsPNG) {
  constexpr size_t kBytes = 540;
  constexpr int64_t kMost = int64_t{kBytes} * 8 * 1032;  // 4458240, past 2048 × 2048
  auto padded = [](bytes b) {
    b.resize(kBytes, 0);
    bytes size;
    put32le(size, uint32_t{kBytes} - 8);  // the RIFF's
    put32le(size, uint32_t{kBytes} - 20);  // the VP8L chunk's
    std::copy(size.begin(), size.begin() + 4, b.begin() + 4);
    std::copy(size.begin() + 4, size.end(), b.begin() + 16);
    return b;
  };
  struct {
    uint32_t w, h;
    bool refused;
  } cases[] = {
      {3840, 1161, false},  // 4458240 pixels
      {3737, 1193, true},   // 4458241
  };
  for (const auto& c : cases) {
    const bytes file = padded(solidLosslessWebP(c.w, c.h));
    const std::string what = std::to_string(c.w) + "×" + std::to_string(c.h);
    ASSERT_EQ(file.size(), kBytes);
    ASSERT_EQ(int64_t{c.w} * c.h, kMost + (c.refused ? 1 : 0)) << what;
    auto b = DecodeBitmap(file);
    if (c.refused) {
      ASSERT_FALSE(b.has_value()) << what << " decoded";
      EXPECT_EQ(b.error().Message(), "image: too large (" + what + ") for 540 bytes of lossless WebP");
    } else {
      ASSERT_TRUE(b.has_value()) << what << ": " << b.error().Message();
      EXPECT_EQ((*b)->Size(), std::make_pair(int64_t{c.w}, int64_t{c.h}));
      EXPECT_EQ(pixelAt(**b, c.w - 1, c.h - 1), (std::array<uint8_t, 4>{30, 120, 200, 255}));
    }
  }
}

// The densest files each encoder makes: a solid picture, in the format's cheapest
// form. None may be refused by the bound on what its bytes can hold.
bytes solidBitPNG(uint32_t w, uint32_t h) {
  const size_t row = 1 + (w + 7) / 8;  // filter byte, then 1 bit a pixel
  bytes raw(row * h, 0xFF);
  for (size_t y = 0; y < h; y++) raw[y * row] = 0;
  return testing::pngOf(w, h, 1, 0, raw);  // 1-bit grey
}

// Grey, progressive, optimised Huffman tables: one bit for each block's DC value,
// and the whole of the AC coefficients in a few end-of-band runs.
bytes solidProgressiveJPEG(int w, int h) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(w), c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 1, c.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  c.optimize_coding = TRUE;
  static const jpeg_scan_info scans[] = {{1, {0, 0, 0, 0}, 0, 0, 0, 0}, {1, {0, 0, 0, 0}, 1, 63, 0, 0}};
  c.scan_info = scans, c.num_scans = 2;
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(w), 200);
  while (c.next_scanline < c.image_height) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  bytes b(out, out + size);
  std::free(out);
  jpeg_destroy_compress(&c);
  return b;
}

// 1 bit a pixel, rows padded to 4 bytes.
bytes solidBitBMP(uint32_t w, uint32_t h) {
  const uint32_t stride = (w + 31) / 32 * 4;
  bytes b = {'B', 'M'};
  put32le(b, 62 + stride * h), put32le(b, 0), put32le(b, 62), put32le(b, 40), put32le(b, w), put32le(b, h);
  put16le(b, 1), put16le(b, 1);
  for (uint32_t v : {0u, stride * h, 2835u, 2835u, 2u, 0u}) put32le(b, v);
  put32le(b, 0), put32le(b, 0x00FFFFFF);  // black, white
  b.resize(b.size() + stride * h, 0xFF);
  return b;
}

bytes solidLossyWebP(int w, int h) {
  const bytes px(static_cast<size_t>(w * h * 4), 200);
  uint8_t* out = nullptr;
  const size_t n = WebPEncodeRGBA(px.data(), w, h, w * 4, 75, &out);
  bytes b(out, out + n);
  WebPFree(out);
  return b;
}

TEST(BitmapDecode, DensestFilesAreDecoded) {
  const int side = 2048;
  struct {
    const char* name;
    bytes data;
    int w = side, h = side;
  } cases[] = {
      {"1-bit png", solidBitPNG(side, side)},
      // Rows this long leave deflate the longest runs between filter bytes.
      {"wide 1-bit png", solidBitPNG(65535, 64), 65535, 64},
      {"progressive grey jpeg", solidProgressiveJPEG(side, side)},
      {"gif", testing::encodeGIF(side, side, std::vector<uint8_t>(side * side, 1), {{0, 0, 0}, {9, 8, 7}}, -1)},
      {"1-bit bmp", solidBitBMP(side, side)},
      {"lossy webp", solidLossyWebP(side, side)},
      {"lossless webp", testing::encodeWebP(side, side, bytes(side * side * 4, 255))},
  };
  for (const auto& c : cases) {
    auto b = DecodeBitmap(c.data);
    ASSERT_TRUE(b.has_value()) << c.name << " (" << c.data.size() << " bytes): " << b.error().Message();
    EXPECT_EQ((*b)->Size(), std::make_pair(int64_t{c.w}, int64_t{c.h})) << c.name;
  }
}

// The smallest file of each format, declaring the largest picture its bytes may
// (and one column more): each is decoded, or fails on its missing data, or is
// refused, and decoding it and halving it down to one pixel (as a strongly reduced
// drawing does) adds less than 64 MB at its peak. The time is the decoding
// benchmark's.
TEST(BitmapDecode, TinyFilesCostLittle) {
  for (const testing::tinyKind& k : testing::tinyKinds()) {
    const auto [w, h] = testing::largestOf(k);
    const int64_t most = mostPixels(k.make(1, 1));
    for (const uint32_t cw : {w, w + 1}) {
      const bytes file = k.make(cw, h);
      const std::string what = std::string(k.name) + " " + std::to_string(cw) + "×" + std::to_string(h) + " in " +
                               std::to_string(file.size()) + " bytes";
      std::optional<base::Result<std::shared_ptr<Bitmap>>> b;
      const int64_t peak = testing::peakDuring([&] {
        b = DecodeBitmap(file);
        if (*b) (**b)->smaller(1e9f);
      });
      ASSERT_GE(peak, 0) << "no high-water mark of resident memory";
      EXPECT_LT(peak, int64_t{64} << 20) << what;
      const bool refused = !*b && b->error().Message().rfind("image: too large", 0) == 0;
      if (cw == w) {
        EXPECT_FALSE(refused) << what << ": " << b->error().Message();
        EXPECT_EQ(b->has_value(), k.whole) << what;
        if (*b) {
          EXPECT_EQ((**b)->Size(), std::make_pair(int64_t{cw}, int64_t{h})) << what;
        }
      } else if (int64_t{cw} * h > most) {
        EXPECT_TRUE(refused) << what;
      }
    }
  }
  // The solid lossless picture comes out whole, in its one colour.
  auto b = DecodeBitmap(solidLosslessWebP(2048, 2048));
  ASSERT_TRUE(b.has_value()) << b.error().Message();
  EXPECT_EQ(pixelAt(**b, 2047, 2047), (std::array<uint8_t, 4>{30, 120, 200, 255}));
}

// 40 × 30 in 10-pixel blocks of distinct colours (JPEG keeps block centres).
std::array<uint8_t, 4> blocks(int x, int y) {
  const int bx = x / 10, by = y / 10;
  return {static_cast<uint8_t>(40 + 60 * bx), static_cast<uint8_t>(30 + 90 * by), static_cast<uint8_t>(200 - 40 * bx),
          255};
}

TEST(BitmapDecode, JPEGOrientation) {
  const bytes px = testing::pattern(40, 30, blocks);
  auto b = DecodeBitmap(testing::encodeJPEG(40, 30, px, testing::exifPayload(testing::tiffBlock(6))));
  ASSERT_TRUE(b.has_value()) << b.error().Message();
  ASSERT_EQ((*b)->Size(), std::make_pair(int64_t{30}, int64_t{40}));
  ASSERT_EQ((*b)->img->W, 30);
  // Turned clockwise: destination (x, y) shows stored (y, 29 − x); the top row is
  // the stored left column read from the bottom.
  for (int y = 5; y < 40; y += 10)
    for (int x = 5; x < 30; x += 10) {
      const auto want = blocks(y, 29 - x);
      const auto got = pixelAt(**b, x, y);
      for (int k = 0; k < 3; k++) EXPECT_NEAR(got[k], want[k], 6) << x << "," << y;
    }

  // A PNG with the same EXIF block is not turned; big-endian blocks are read too.
  auto p = DecodeBitmap(testing::encodePNG(40, 30, px, testing::tiffBlock(6)));
  ASSERT_TRUE(p.has_value()) << p.error().Message();
  EXPECT_EQ((*p)->Size(), std::make_pair(int64_t{40}, int64_t{30}));
  auto be = DecodeBitmap(testing::encodeJPEG(40, 30, px, testing::exifPayload(testing::tiffBlock(8, 3, false))));
  ASSERT_TRUE(be.has_value());
  EXPECT_EQ((*be)->Size(), std::make_pair(int64_t{30}, int64_t{40}));
}

TEST(BitmapDecode, ExifOrientation) {
  auto jpeg = [](const std::vector<bytes>& segments) {
    bytes d = {0xFF, 0xD8};
    for (const bytes& s : segments) d.insert(d.end(), s.begin(), s.end());
    return d;
  };
  auto segment = [](uint8_t marker, const bytes& payload) {
    bytes s = {0xFF, marker, static_cast<uint8_t>((payload.size() + 2) >> 8), static_cast<uint8_t>(payload.size() + 2)};
    s.insert(s.end(), payload.begin(), payload.end());
    return s;
  };
  const bytes app1 = segment(0xE1, testing::exifPayload(testing::tiffBlock(6)));
  const bytes app0 = segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
  struct {
    const char* name;
    bytes data;
    int want;
  } cases[] = {
      {"after JFIF", jpeg({app0, app1}), 6},
      {"first", jpeg({app1}), 6},
      {"start of scan first", jpeg({segment(0xDA, {0, 0}), app1}), 0},
      {"type LONG", jpeg({segment(0xE1, testing::exifPayload(testing::tiffBlock(6, 4)))}), 0},
      {"value 9", jpeg({segment(0xE1, testing::exifPayload(testing::tiffBlock(9)))}), 0},
      {"value 8 big-endian", jpeg({segment(0xE1, testing::exifPayload(testing::tiffBlock(8, 3, false)))}), 8},
      {"segment past the end", bytes(app1.begin(), app1.end() - 3), 0},
      {"not a JPEG", {0x89, 'P', 'N', 'G'}, 0},
      {"no marker byte", jpeg({{0x00, 0xE1, 0, 4, 0, 0}, app1}), 0},
      {"short payload", jpeg({segment(0xE1, {'E', 'x', 'i', 'f', 0, 0, 'I', 'I'})}), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(exifOrientation(c.data), c.want) << c.name;
  EXPECT_EQ(tiffOrientation(bytes{'I', 'I', 42, 0, 4, 0, 0, 0}), 0);  // directory offset below 8
  EXPECT_EQ(tiffOrientation(bytes{'X', 'X', 42, 0, 8, 0, 0, 0, 0, 0}), 0);
}

TEST(BitmapDecode, Orient) {
  // 3 × 2 pixels numbered 0..5 in red; every orientation against its table entry.
  scene::SourceImage src;
  src.MaxX = 3, src.MaxY = 2, src.Stride = 12;
  for (uint8_t i = 0; i < 6; i++) src.Pix.insert(src.Pix.end(), {i, 0, 0, 255});
  auto base = scene::NewImage(src);
  const std::vector<std::vector<uint8_t>> want = {
      {}, {0, 1, 2, 3, 4, 5}, {2, 1, 0, 5, 4, 3}, {5, 4, 3, 2, 1, 0}, {3, 4, 5, 0, 1, 2},
      {0, 3, 1, 4, 2, 5}, {3, 0, 4, 1, 5, 2}, {5, 2, 4, 1, 3, 0}, {2, 5, 1, 4, 0, 3},
  };
  for (int o = 1; o <= 8; o++) {
    auto img = orient(*base, o);
    EXPECT_EQ(img->W, o >= 5 ? 2 : 3) << o;
    EXPECT_NE(img->ID(), base->ID());
    std::vector<uint8_t> got;
    for (size_t i = 0; i < img->Pix.size(); i += 4) got.push_back(img->Pix[i]);
    EXPECT_EQ(got, want[static_cast<size_t>(o)]) << "orientation " << o;
  }
}

scene::SourceImage solid(int64_t w, int64_t h, uint8_t v) {
  scene::SourceImage s;
  s.MaxX = w, s.MaxY = h, s.Stride = 4 * w;
  s.Pix.assign(static_cast<size_t>(w * h * 4), v);
  return s;
}

TEST(BitmapLevels, Ratios) {
  auto b = NewBitmap(solid(5, 3, 200));
  struct {
    float ratio;
    int64_t w, h;
  } cases[] = {{1.99f, 5, 3}, {std::nanf(""), 5, 3}, {2.5f, 3, 2}, {4, 2, 1}, {100, 1, 1}, {1e30f, 1, 1}};
  for (const auto& c : cases) {
    const auto& img = b->smaller(c.ratio);
    EXPECT_EQ(img->W, c.w) << c.ratio;
    EXPECT_EQ(img->H, c.h) << c.ratio;
  }
  EXPECT_EQ(b->levels.size(), 3u);  // 3 × 2, 2 × 1, 1 × 1: nothing left to halve
  EXPECT_EQ(b->smaller(1.99f), b->img);
}

TEST(BitmapLevels, HalveOddEdge) {
  scene::SourceImage s;
  s.MaxX = 3, s.MaxY = 1, s.Stride = 12;
  s.Pix = {10, 20, 30, 40, 13, 25, 35, 255, 7, 8, 9, 10};
  auto h = halve(*scene::NewImage(s));
  ASSERT_EQ(h->W, 2);
  ASSERT_EQ(h->H, 1);
  // First pixel: (2a + 2b + 2) / 4 per channel; the second copies pixel 2.
  const std::vector<uint8_t> want = {(20 + 26 + 2) / 4, (40 + 50 + 2) / 4, (60 + 70 + 2) / 4, (80 + 510 + 2) / 4,
                                     7, 8, 9, 10};
  EXPECT_EQ(h->Pix, want);
}

TEST(BitmapLevels, Update) {
  auto b = NewBitmap(solid(100, 100, 40));
  const uint64_t id = b->img->ID(), version = b->img->Version();
  const auto level = b->smaller(2);
  const uint64_t levelVersion = level->Version();

  b->Update(solid(100, 100, 80));
  EXPECT_EQ(b->img->ID(), id);
  EXPECT_EQ(b->img->Version(), version + 1);
  EXPECT_EQ(b->img->Pix[0], 80);
  // The level is recomputed in place when next needed.
  const auto& again = b->smaller(2);
  EXPECT_EQ(again, level);
  EXPECT_EQ(again->Version(), levelVersion + 1);
  EXPECT_EQ(again->Pix[0], 80);

  // Not packed RGBA: converted, still in place.
  scene::SourceImage gray;
  gray.Fmt = scene::SourceImage::Gray;
  gray.MaxX = 100, gray.MaxY = 100, gray.Stride = 100;
  gray.Pix.assign(10000, 9);
  b->Update(gray);
  EXPECT_EQ(b->img->ID(), id);
  EXPECT_EQ(b->img->Pix[0], 9);

  b->Update(solid(50, 50, 1));
  EXPECT_NE(b->img->ID(), id);
  EXPECT_EQ(b->Size(), std::make_pair(int64_t{50}, int64_t{50}));
  EXPECT_TRUE(b->levels.empty());
}

TEST(BitmapLevels, CanvasBitmap) {
  auto c = NewCanvas(8, 4);
  const auto& b = c->Bitmap();
  const uint64_t version = c->img->Version();
  b->Update(solid(2, 2, 1));
  EXPECT_EQ(b->img, c->img);
  EXPECT_EQ(c->img->Version(), version);
  EXPECT_EQ(c->Size(), std::make_pair(int64_t{8}, int64_t{4}));
  EXPECT_EQ(b->smaller(64), c->img);  // no levels for a canvas
  EXPECT_TRUE(b->levels.empty());
  EXPECT_EQ(b->Pixelated(), b);
  EXPECT_TRUE(b->pixelated);
}

}  // namespace
}  // namespace ruvi::ui
