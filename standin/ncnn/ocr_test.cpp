// The prepared text networks on lines of text rendered with FreeType, run through
// the C interface with the recogniser's input preparation.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "standin/ncnn/c_api.h"

namespace {

// The build has to define ZR_OCR_DIR as the folder holding det and rec as .param and .bin files,
// and dict.json.
const std::string kOcrDir = ZR_OCR_DIR;

struct Image {
  int w = 0, h = 0;
  std::vector<unsigned char> rgba;  // black text on white, stride 4 × w
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // box of the ink
};

// Decodes UTF-8, one entry per character. The text must be complete, valid UTF-8, as the lead byte
// alone decides how many bytes are read.
std::vector<char32_t> codePoints(const std::string& s) {
  std::vector<char32_t> r;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // The mask keeps the payload bits of the lead byte. For 中 (E4 B8 AD) n is 3 and the mask 0x0F,
    // so cp goes 0x4, 0x138, 0x4E2D.
    char32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    r.push_back(cp);
    i += static_cast<size_t>(n);
  }
  return r;
}

// One line of text at `px` pixels with `margin` pixels of white around it.
Image render(const std::string& font, const std::string& text, int px, int margin) {
  FT_Library lib;
  EXPECT_EQ(FT_Init_FreeType(&lib), 0);
  FT_Face face;
  EXPECT_EQ(FT_New_Face(lib, font.c_str(), 0, &face), 0) << font;
  FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(px));
  auto cps = codePoints(text);
  // A first pass adds up the advances so the image can be sized before anything is drawn. FreeType
  // gives them in 1/64 pixel, hence the shift by 6.
  int width = 0;
  for (char32_t cp : cps) {
    FT_Load_Char(face, cp, FT_LOAD_DEFAULT);
    width += static_cast<int>(face->glyph->advance.x >> 6);
  }
  int ascent = static_cast<int>(face->size->metrics.ascender >> 6);
  int descent = static_cast<int>(-face->size->metrics.descender >> 6);
  Image img;
  img.w = width + 2 * margin;
  img.h = ascent + descent + 2 * margin;
  img.rgba.assign(static_cast<size_t>(img.w * img.h * 4), 255);
  // The box starts inverted, with its minimum at the far edge and its maximum at 0, so the first
  // ink pixel sets all four sides. An image without ink keeps it inverted.
  img.x0 = img.w, img.y0 = img.h;
  int pen = margin, base = margin + ascent;
  for (char32_t cp : cps) {
    EXPECT_EQ(FT_Load_Char(face, cp, FT_LOAD_RENDER), 0);
    const FT_Bitmap& bm = face->glyph->bitmap;
    for (unsigned r = 0; r < bm.rows; ++r)
      for (unsigned c = 0; c < bm.width; ++c) {
        int x = pen + face->glyph->bitmap_left + static_cast<int>(c);
        int y = base - face->glyph->bitmap_top + static_cast<int>(r);
        unsigned char a = bm.buffer[r * static_cast<unsigned>(bm.pitch) + c];
        // Zero coverage is skipped so that the empty part of one glyph's bitmap does not paint
        // white over a neighbour it overlaps.
        if (x < 0 || y < 0 || x >= img.w || y >= img.h || a == 0) continue;
        for (int k = 0; k < 3; ++k) img.rgba[static_cast<size_t>((y * img.w + x) * 4 + k)] = static_cast<unsigned char>(255 - a);
        // Faint antialiased edges stay out of the box; x1 and y1 are one past the last ink pixel.
        if (a > 128) {
          img.x0 = std::min(img.x0, x), img.y0 = std::min(img.y0, y);
          img.x1 = std::max(img.x1, x + 1), img.y1 = std::max(img.y1, y + 1);
        }
      }
    pen += static_cast<int>(face->glyph->advance.x >> 6);
  }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  return img;
}

// Loads both networks and the class list once for all tests of the suite; the tests share them and
// do not change them.
class OcrNets : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    opt_ = ncnn_option_create();
    ncnn_option_set_num_threads(opt_, 2);
    for (auto [net, stem] : {std::pair{&det_, "det"}, std::pair{&rec_, "rec"}}) {
      *net = ncnn_net_create();
      ncnn_net_set_option(*net, opt_);
      ASSERT_EQ(ncnn_net_load_param(*net, (kOcrDir + "/" + stem + ".param").c_str()), 0);
      ASSERT_EQ(ncnn_net_load_model(*net, (kOcrDir + "/" + stem + ".bin").c_str()), 0);
    }
    std::ifstream f(kOcrDir + "/dict.json");
    auto dict = nlohmann::json::parse(f);
    // Class 0 is the blank, so this entry puts the first dictionary entry at index 1. The space is
    // the last class.
    chars_.push_back("");
    for (auto& e : dict) chars_.push_back(e.get<std::string>());
    chars_.push_back(" ");
  }
  static void TearDownTestSuite() {
    ncnn_net_destroy(det_);
    ncnn_net_destroy(rec_);
    ncnn_option_destroy(opt_);
  }

  // Runs a network on pixels; returns w, h and the first channel of "out0".
  static std::vector<float> run(ncnn_net_t net, const unsigned char* px, int w, int h, int stride, int tw, int th,
                                const float* mean, const float* norm, int& ow, int& oh) {
    ncnn_mat_t in = ncnn_mat_from_pixels_resize(px, NCNN_PIXEL_RGBA2BGR, w, h, stride, tw, th, nullptr);
    EXPECT_NE(in, nullptr);
    ncnn_mat_substract_mean_normalize(in, mean, norm);
    ncnn_extractor_t ex = ncnn_extractor_create(net);
    EXPECT_EQ(ncnn_extractor_input(ex, "in0", in), 0);
    ncnn_mat_t out = nullptr;
    EXPECT_EQ(ncnn_extractor_extract(ex, "out0", &out), 0);
    ncnn_extractor_destroy(ex);
    ncnn_mat_destroy(in);
    if (!out) return {};
    ow = ncnn_mat_get_w(out), oh = ncnn_mat_get_h(out);
    // One channel means its rows of ow floats lie one after another, so the copy below can take ow
    // × oh values in one piece.
    EXPECT_EQ(ncnn_mat_get_c(out), 1);
    auto* d = static_cast<const float*>(ncnn_mat_get_data(out));
    std::vector<float> r(d, d + ow * oh);
    ncnn_mat_destroy(out);
    return r;
  }

  // Best class per frame, repeats and blanks collapsed.
  static std::string read(const Image& img) {
    // The line is scaled to 48 rows with its proportions kept and the width rounded up: an image
    // of 200 × 46 becomes 209 × 48. Very narrow ones are widened to 16.
    int tw = std::max(16, static_cast<int>(std::ceil(48.0 * img.w / img.h)));
    // Maps pixel values 0 to 255 onto -1 to 1.
    const float mean[3] = {127.5f, 127.5f, 127.5f}, norm[3] = {1 / 127.5f, 1 / 127.5f, 1 / 127.5f};
    int classes = 0, frames = 0;
    auto scores = run(rec_, img.rgba.data(), img.w, img.h, img.w * 4, tw, 48, mean, norm, classes, frames);
    EXPECT_EQ(classes, static_cast<int>(chars_.size()));
    std::string text;
    int prev = 0;
    for (int t = 0; t < frames; ++t) {
      const float* row = scores.data() + static_cast<size_t>(t) * static_cast<size_t>(classes);
      int best = static_cast<int>(std::max_element(row, row + classes) - row);
      // A class is added only where it starts. The double l of "Hello" therefore needs a blank
      // frame between the two, which resets prev to 0.
      if (best != prev && best != 0) text += chars_[static_cast<size_t>(best)];
      prev = best;
    }
    return text;
  }

  static inline ncnn_option_t opt_ = nullptr;
  static inline ncnn_net_t det_ = nullptr, rec_ = nullptr;
  static inline std::vector<std::string> chars_;
};

TEST_F(OcrNets, DictionaryHoldsTheClasses) {
  // The blank, 6623 dictionary entries and the space.
  EXPECT_EQ(chars_.size(), 6625u);
  EXPECT_EQ(chars_[1], "'");
  EXPECT_EQ(chars_[6623], "懮");  // the list's last entry
}

TEST_F(OcrNets, DetectionMarksGlyphsAndNotMargins) {
  struct Case {
    std::string font, text;
    int px;
  };
  const Case cases[] = {
      {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "Hello world", 28},
      {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", "中文识别", 28},
  };
  for (const auto& c : cases) {
    Image img = render(c.font, c.text, c.px, 24);
    // Both sides are rounded up to a multiple of 32: 150 gives (150 + 31) / 32 * 32 = 160.
    int W = std::max(32, (img.w + 31) / 32 * 32), H = std::max(32, (img.h + 31) / 32 * 32);
    const float mean[3] = {123.675f, 116.28f, 103.53f}, norm[3] = {1 / 58.395f, 1 / 57.12f, 1 / 57.375f};
    int w = 0, h = 0;
    auto map = run(det_, img.rgba.data(), img.w, img.h, img.w * 4, W, H, mean, norm, w, h);
    ASSERT_EQ(w, W);
    ASSERT_EQ(h, H);
    // Map coordinates of an image point.
    auto at = [&](int x, int y) {
      int mx = std::clamp(x * W / img.w, 0, W - 1), my = std::clamp(y * H / img.h, 0, H - 1);
      return map[static_cast<size_t>(my * W + mx)];
    };
    // Inside the ink box, on its middle row: text.
    double inside = 0;
    int n = 0;
    int midY = (img.y0 + img.y1) / 2;
    // The mean is taken since the row also crosses gaps between letters, and two columns at each
    // end are left out.
    for (int x = img.x0 + 2; x < img.x1 - 2; ++x, ++n) inside += at(x, midY);
    EXPECT_GT(inside / n, 0.5) << c.text;
    // More than 10 pixels away from the ink: nothing.
    float margin = 0;
    // The largest value counts here, so a single bright spot in the margin fails the test. The
    // margin of 24 pixels leaves room beyond the 10 skipped ones.
    for (int y = 0; y < img.h; ++y)
      for (int x = 0; x < img.w; ++x)
        if (x < img.x0 - 10 || x >= img.x1 + 10 || y < img.y0 - 10 || y >= img.y1 + 10) margin = std::max(margin, at(x, y));
    EXPECT_LT(margin, 0.2f) << c.text;
  }
}

TEST_F(OcrNets, RecognitionReadsRenderedLines) {
  struct Case {
    std::string font, text;
  };
  const Case cases[] = {
      {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "Hello world"},
      {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", "中文识别"},
  };
  for (const auto& c : cases) {
    Image img = render(c.font, c.text, 32, 4);
    EXPECT_EQ(read(img), c.text);
  }
}

}  // namespace
