#include "internal/ppocr/engine.hpp"

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/cpus.hpp"
#include "base/sanitizers.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "internal/ppocr/fixture.hpp"

namespace zindrel::ppocr {

// Reaches the per-box step, whose input size the tests check.
struct EngineProbe {
  static base::Result<Line> recognizeBox(Engine& e, const Image& img, const Rect& box) {
    std::lock_guard lock(e.mu_);
    return e.recognizeBox(img, box);
  }
};

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace fixture;

const std::string kOcrDir = ZR_OCR_DIR;
const std::string kNcnnDir = ZR_NCNN_DIR;
const std::string kProbeDir = std::string(ZR_PROBE_DIR) + "/probe";
const std::string kNoCstepDir = std::string(ZR_PROBE_DIR) + "/nocstep";

// What the probe library noted; it is the library the engine below runs on.
struct Probe {
  void* h = dlopen((kProbeDir + "/libncnn.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  int (*resizes)(int*, int) = reinterpret_cast<int (*)(int*, int)>(dlsym(h, "zrprobe_resizes"));
  void (*reset)() = reinterpret_cast<void (*)()>(dlsym(h, "zrprobe_reset"));
  int (*live)() = reinterpret_cast<int (*)()>(dlsym(h, "zrprobe_live"));
  int (*mostExtracting)() = reinterpret_cast<int (*)()>(dlsym(h, "zrprobe_most_extracting"));
  int (*extracts)() = reinterpret_cast<int (*)()>(dlsym(h, "zrprobe_extracts"));
  void (*onExtract)(void (*)(int, int)) = reinterpret_cast<void (*)(void (*)(int, int))>(dlsym(h, "zrprobe_on_extract"));

  std::vector<std::pair<int, int>> sizes() const {
    int buf[64];
    int n = resizes(buf, 64);
    std::vector<std::pair<int, int>> r;
    for (int i = 0; i < n; ++i) r.emplace_back(buf[2 * i], buf[2 * i + 1]);
    return r;
  }
};

Probe& probe() {
  static Probe p;
  return p;
}

// One engine for the program: opening loads both networks.
Engine& engine() {
  static std::unique_ptr<Engine> e = [] {
    auto r = Open(kProbeDir, kOcrDir);
    if (!r) {
      ADD_FAILURE() << r.error().Message();
      std::abort();
    }
    return std::move(*r);
  }();
  return *e;
}

// Horizontal extents of the words of one drawn line: runs of ink columns in the
// line's band, split at gaps wider than a quarter of the font size.
std::vector<std::pair<int, int>> inkWords(const Picture& p, const std::uint8_t bg[4], const Text& t) {
  std::vector<bool> ink(static_cast<size_t>(p.w), false);
  for (int y = t.y; y < std::min(p.h, t.y + t.size * 3 / 2); ++y)
    for (int x = 0; x < p.w; ++x) {
      const std::uint8_t* q = &p.px[static_cast<size_t>((y * p.w + x) * 4)];
      if (std::abs(int(q[0]) - int(bg[0])) + std::abs(int(q[1]) - int(bg[1])) + std::abs(int(q[2]) - int(bg[2])) > 192)
        ink[static_cast<size_t>(x)] = true;
    }
  std::vector<std::pair<int, int>> words;
  int gapMax = t.size / 4, last = -1000;
  for (int x = 0; x < p.w; ++x) {
    if (!ink[static_cast<size_t>(x)]) continue;
    if (x - last > gapMax) words.emplace_back(x, x + 1);
    words.back().second = x + 1;
    last = x;
  }
  return words;
}

std::vector<std::string> texts(const std::vector<Line>& lines) {
  std::vector<std::string> r;
  for (const auto& l : lines) r.push_back(l.Text);
  return r;
}

TEST(Recognize, TooSmallImagesRunNoNetwork) {
  Engine& e = engine();
  struct Case {
    const char* name;
    int w, h;
    size_t bytes;
  };
  const Case cases[] = {
      {"7 wide", 7, 8, 7 * 8 * 4},
      {"7 high", 8, 7, 8 * 7 * 4},
      {"8 x 8, short buffer", 8, 8, 8 * 8 * 4 - 1},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> px(c.bytes, 255);
    probe().reset();
    auto r = e.Recognize({px, c.w, c.h, 4 * c.w, Format::RGBA});
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().Message(), "图片太小") << c.name;
    EXPECT_TRUE(probe().sizes().empty()) << c.name;
  }
  // A stride shorter than a row would read past the buffer: refused alike.
  std::vector<std::uint8_t> px(64 * 4 * 8, 255);
  auto r = e.Recognize({px, 64, 8, 16, Format::RGBA});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "图片太小");
  // 8 × 8 is enough: blank, so no lines.
  std::vector<std::uint8_t> ok(8 * 8 * 4, 255);
  auto blank = e.Recognize({ok, 8, 8, 32, Format::RGBA});
  ASSERT_TRUE(blank) << blank.error().Message();
  EXPECT_TRUE(blank->empty());
}

TEST(Recognize, NetworkInputSizes) {
  Engine& e = engine();
  std::vector<std::uint8_t> px(33 * 10 * 4, 255);
  probe().reset();
  ASSERT_TRUE(e.Recognize({px, 33, 10, 33 * 4, Format::RGBA}));
  ASSERT_FALSE(probe().sizes().empty());
  // Detected on a border of 16 pixels: 65 × 42, padded up to 96 × 64.
  EXPECT_EQ(probe().sizes()[0], std::make_pair(96, 64));

  std::vector<std::uint8_t> big(220 * 50 * 4, 255);
  Image img{big, 220, 50, 220 * 4, Format::RGBA};
  probe().reset();
  ASSERT_TRUE(EngineProbe::recognizeBox(e, img, {{5, 5}, {15, 45}}));
  ASSERT_TRUE(EngineProbe::recognizeBox(e, img, {{10, 20}, {210, 40}}));
  EXPECT_EQ(probe().sizes(), (std::vector<std::pair<int, int>>{{16, 48}, {480, 48}}));
  EXPECT_EQ(detSide(1), 32);
  EXPECT_EQ(detSide(64), 64);
  EXPECT_EQ(threadCount(1), 1);
  EXPECT_EQ(threadCount(7), 3);
  EXPECT_EQ(threadCount(64), 4);
  EXPECT_EQ(readerCount(1), 1);
  EXPECT_EQ(readerCount(2), 2);
  EXPECT_EQ(readerCount(64), 4);
}

TEST(Border, FilledWithTheEdgeColourAndMappedBack) {
  // A 10 × 8 picture of background (9, 8, 7) with ink (200, 0, 0) touching its
  // left edge over three rows: the border takes the background, not the ink.
  std::vector<std::uint8_t> px(10 * 8 * 4);
  for (size_t i = 0; i < px.size(); i += 4) px[i] = 9, px[i + 1] = 8, px[i + 2] = 7, px[i + 3] = 255;
  for (int y = 2; y < 5; ++y)
    for (int x = 0; x < 4; ++x) px[static_cast<size_t>((y * 10 + x) * 4)] = 200, px[static_cast<size_t>((y * 10 + x) * 4 + 1)] = 0;
  std::vector<std::uint8_t> store;
  Image img = withBorder({px, 10, 8, 40, Format::BGRA}, 3, store);
  ASSERT_EQ(img.Width, 16);
  ASSERT_EQ(img.Height, 14);
  EXPECT_EQ(img.Stride, 64);
  EXPECT_EQ(img.Format, Format::BGRA);
  auto at = [&](int x, int y) { return std::vector<int>(&img.Pix[static_cast<size_t>(y * 64 + x * 4)], &img.Pix[static_cast<size_t>(y * 64 + x * 4 + 3)]); };
  EXPECT_EQ(at(0, 0), (std::vector<int>{9, 8, 7}));
  EXPECT_EQ(at(0, 6), (std::vector<int>{9, 8, 7}));    // beside the ink
  EXPECT_EQ(at(3, 6), (std::vector<int>{200, 0, 7}));  // the ink, moved by the border
  EXPECT_EQ(at(15, 13), (std::vector<int>{9, 8, 7}));

  // Boxes and extents come back into the 10 × 8 picture; a box wholly in the border goes.
  std::vector<Line> lines = {
      {"ab", {{1, 2}, {15, 12}}, {{'a', 1, 6}, {'b', 6, 15}}},
      {"c", {{0, 0}, {3, 14}}, {{'c', 0, 3}}},
  };
  removeBorder(lines, 3, 10, 8);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].Box, (Rect{{0, 0}, {10, 8}}));
  EXPECT_EQ(lines[0].Chars, (std::vector<Char>{{'a', 0, 3}, {'b', 3, 10}}));
}

TEST(Recognize, OneRecognitionAtATime) {
  Engine& e = engine();
  std::vector<std::uint8_t> px(40 * 16 * 4, 255);
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 4; ++i) EXPECT_TRUE(e.Recognize({px, 40, 16, 160, Format::RGBA}));
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(probe().mostExtracting(), 1);
}

// A recognition whose context has ended (a quit while it waited for the engine) runs
// no network and answers the context's error; a live context changes nothing.
TEST(Recognize, AnEndedContextRunsNoNetwork) {
  Engine& e = engine();
  std::vector<std::uint8_t> px(64 * 48 * 4, 255);
  auto [ctx, cancel] = base::Context::Background().WithCancel();
  probe().reset();
  EXPECT_TRUE(e.Recognize({px, 64, 48, 256, Format::RGBA}, ctx));
  EXPECT_FALSE(probe().sizes().empty()) << "a live context: the networks ran";
  cancel();
  probe().reset();
  auto r = e.Recognize({px, 64, 48, 256, Format::RGBA}, ctx);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().SameAs(base::ErrCanceled)) << r.error().Message();
  EXPECT_TRUE(probe().sizes().empty());
}

// Where a run may pause: every blob a layer makes, in file order, but the input's and
// the output's; a text that is no structure gives none.
TEST(Steps, TheBlobsOfTheStructureInOrder) {
  struct Case {
    const char* name;
    const char* param;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"engine file", "zrnet 1\n4 5\nInput in0 0 1 in0\nConv c1 1 1 in0 a kernel=3,3\n\n"
                      "Split s 1 2 a b1 b2\nBinaryOp add 2 1 b1 b2 out0 op=0\n",
       {"a", "b1", "b2"}},
      {"ncnn file", "7767517\n3 3\nInput data 0 1 in0 0=32\nConvolution conv 1 1 in0 c 0=8 1=3\n"
                    "Sigmoid sig 1 1 c out0\n",
       {"c"}},
      {"no layers", "7767517\n0 0\n", {}},
      {"fewer blobs than it counts", "7767517\n1 2\nConvolution conv 1 2 in0 c\n", {}},
      {"no counts", "7767517\n1 2\nConvolution conv in0 c\n", {}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(stepBlobs(c.param), c.want) << c.name;
}

// A model folder made of links to the real files, without those named.
class ModelFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / fmt::format("ppocr-test-{}", ::getpid());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string link(std::initializer_list<const char*> names) {
    for (const char* n : names) fs::create_symlink(fs::path(kOcrDir) / n, dir_ / n);
    return dir_.string();
  }
  fs::path dir_;
};

TEST_F(ModelFolder, OpeningErrors) {
  auto noLib = Open((dir_ / "nowhere").string(), kOcrDir);
  ASSERT_FALSE(noLib);
  EXPECT_THAT(noLib.error().Message(), StartsWith("加载 ncnn："));
  EXPECT_THAT(noLib.error().Message(), HasSubstr("libncnn"));
  ASSERT_NE(noLib.error().Cause(), nullptr);

  // Never called, but still required.
  auto noCstep = Open(kNoCstepDir, kOcrDir);
  ASSERT_FALSE(noCstep);
  EXPECT_THAT(noCstep.error().Message(), StartsWith("ncnn 缺少接口："));
  EXPECT_THAT(noCstep.error().Message(), HasSubstr("ncnn_mat_get_cstep"));

  // The real library binds; the character list is read next.
  std::string dir = link({});
  auto noDict = Open(kNcnnDir, dir);
  ASSERT_FALSE(noDict);
  EXPECT_THAT(noDict.error().Message(), HasSubstr(dir + "/dict.json"));
  std::ofstream(dir_ / "dict.json") << R"({"a": "b"})";
  auto object = Open(kNcnnDir, dir);
  ASSERT_FALSE(object);
  EXPECT_THAT(object.error().Message(), StartsWith("解析 dict.json："));
  ASSERT_NE(object.error().Cause(), nullptr);
}

TEST_F(ModelFolder, MissingWeightsReleaseWhatWasLoaded) {
  engine();  // the shared engine's networks are alive throughout
  const int before = probe().live();
  std::string dir = link({"det.param", "det.bin", "rec.param", "dict.json"});
  auto r = Open(kProbeDir, dir);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Message(), StartsWith(fmt::format("加载 {}/rec.bin 失败（", dir)));
  EXPECT_THAT(r.error().Message(), testing::EndsWith("）"));
  EXPECT_EQ(probe().live(), before);  // the detection network and both option objects
  fs::remove(dir_ / "det.param");
  auto noParam = Open(kProbeDir, dir);
  ASSERT_FALSE(noParam);
  EXPECT_THAT(noParam.error().Message(), StartsWith(fmt::format("加载 {}/det.param 失败（", dir)));
  EXPECT_EQ(probe().live(), before);
}

const std::uint8_t kWhite[4] = {250, 250, 245, 255}, kInk[4] = {30, 30, 40, 255};
const std::uint8_t kDark[4] = {28, 32, 40, 255}, kLight[4] = {235, 235, 235, 255};

TEST(Recognize, RenderedLinesEndToEnd) {
#if ZR_UNDER_ASAN
  // Reading quality, not memory safety: the other tests run the same steps under the
  // sanitizers on smaller pictures.
  GTEST_SKIP() << "slow under the sanitizers; runs in the optimised build";
#endif
  Engine& e = engine();
  struct Case {
    const char* name;
    int w, h;
    const std::uint8_t *bg, *fg;
    std::vector<Text> lines;
    bool words;  // spaced words whose extents are checked
  };
  const std::vector<Case> cases = {
      {"English, dark on light",
       360,
       110,
       kWhite,
       kInk,
       {{kLatin, 13, 12, 8, "The quick brown fox jumps"}, {kLatin, 18, 12, 34, "over the lazy dog 42"},
        {kLatin, 24, 12, 68, "Hello world"}},
       true},
      {"Chinese, light on dark",
       260,
       90,
       kDark,
       kLight,
       {{kCJK, 16, 10, 8, "中文识别测试"}, {kCJK, 22, 10, 44, "今天天气很好"}},
       false},
  };
  size_t errors = 0, total = 0;
  for (const auto& c : cases) {
    Picture p = draw(c.w, c.h, c.bg, c.fg, c.lines);
    auto r = e.Recognize(p.image());
    ASSERT_TRUE(r) << c.name << ": " << r.error().Message();
    std::vector<std::string> want;
    for (const auto& t : c.lines) want.push_back(t.text);
    EXPECT_EQ(texts(*r), want) << c.name;
    // Top to bottom, whatever was read.
    for (size_t i = 1; i < r->size(); ++i) EXPECT_LT((*r)[i - 1].Box.Min.Y, (*r)[i].Box.Min.Y) << c.name;
    for (size_t i = 0; i < c.lines.size(); ++i) {
      auto wantRunes = base::utf8::Decode(c.lines[i].text);
      total += wantRunes.size();
      errors += i < r->size() ? editDistance(base::utf8::Decode((*r)[i].Text), wantRunes) : wantRunes.size();
    }
    for (const auto& l : *r) ASSERT_EQ(l.Chars.size(), base::utf8::RuneCount(l.Text)) << c.name;
    if (!c.words || r->size() != c.lines.size()) continue;
    // Each word's character extents cover its ink. A character's extent ends half-way
    // to the next one's centre, which may lie a little inside a word's last glyph:
    // allowed up to a quarter of the font size.
    for (size_t i = 0; i < c.lines.size(); ++i) {
      const Line& l = (*r)[i];
      const double slack = c.lines[i].size / 4.0;
      auto ink = inkWords(p, c.bg, c.lines[i]);
      auto words = base::Split(l.Text, " ");
      ASSERT_EQ(ink.size(), words.size()) << l.Text;
      size_t at = 0;
      for (size_t k = 0; k < words.size(); ++k) {
        size_t n = base::utf8::RuneCount(words[k]);
        EXPECT_LE(l.Chars[at].X0, ink[k].first + slack) << words[k];
        EXPECT_GE(l.Chars[at + n - 1].X1, ink[k].second - slack) << words[k];
        at += n + 1;
      }
    }
  }
  EXPECT_GE(1.0 - double(errors) / double(total), 0.95);
}

// Pictures cut close around one drawn line, as a region drawn by hand or a small
// picture gives them: the ink's bounding box with a margin of 0 to 2 pixels.
Picture tightCrop(const Text& t, const std::uint8_t bg[4], const std::uint8_t fg[4], int margin) {
  const int w = 40 + t.size * static_cast<int>(base::utf8::RuneCount(t.text)), h = 3 * t.size;
  Picture p = draw(w, h, bg, fg, {t});
  int x0 = p.w, y0 = p.h, x1 = -1, y1 = -1;
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) {
      const std::uint8_t* q = &p.px[static_cast<size_t>((y * p.w + x) * 4)];
      if (std::abs(int(q[0]) - int(bg[0])) + std::abs(int(q[1]) - int(bg[1])) + std::abs(int(q[2]) - int(bg[2])) > 24)
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
  x0 = std::max(x0 - margin, 0), y0 = std::max(y0 - margin, 0);
  x1 = std::min(x1 + 1 + margin, p.w), y1 = std::min(y1 + 1 + margin, p.h);
  Picture c;
  c.w = x1 - x0, c.h = y1 - y0;
  for (int y = y0; y < y1; ++y)
    c.px.insert(c.px.end(), p.px.begin() + (y * p.w + x0) * 4, p.px.begin() + (y * p.w + x1) * 4);
  return c;
}

TEST(Recognize, TightlyCroppedLines) {
#if ZR_UNDER_ASAN
  GTEST_SKIP() << "slow under the sanitizers; runs in the optimised build";
#endif
  Engine& e = engine();
  const char* const kSans = kLatin;
  const char* const kSerif = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
  const char* const kMono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
  const char* const kBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
  const char* const kSerifCJK = "/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc";
  enum Kind { English, Chinese };
  struct Case {
    Kind kind;
    const char* font;
    std::string text;
  };
  const std::vector<Case> cases = {
      {English, kSans, "Please restart the application to apply the new settings."},
      {English, kSerif, "Download complete. Open the folder?"},
      {English, kSans, "Your changes have been saved"},
      {English, kMono, "Connection lost, retrying in 5 seconds"},
      {English, kBold, "Check for updates"},
      {English, kSerif, "The meeting moved to Thursday afternoon."},
      {English, kSans, "rhythm"},
      {English, kSerif, "Settings"},
      {English, kMono, "quickly"},
      {English, kBold, "Cancel"},
      {English, kSans, "window"},
      {English, kSerif, "jumped"},
      {English, kSans, "2024-06-18"},
      {English, kMono, "3.14159"},
      {English, kSans, "42"},
      {English, kBold, "12:45:09"},
      {English, kSerif, "+1 555 010 9876"},
      {English, kSans, "Total: 1,280.50"},
      {Chinese, kCJK, "请重新启动应用程序"},
      {Chinese, kSerifCJK, "下载完成"},
      {Chinese, kCJK, "打开文件夹"},
      {Chinese, kSerifCJK, "设置已保存"},
      {Chinese, kCJK, "网络连接已断开"},
      {Chinese, kCJK, "今天天气很好"},
      {English, kCJK, "版本2.4.1已发布"},
      {English, kCJK, "打开Settings页面"},
      {English, kCJK, "共128个文件"},
      {English, kSans, "Save as PDF"},
      {English, kSerif, "Error 404: page not found"},
      {English, kMono, "ls -la /tmp"},
      {English, kSans, "Open"},
      {English, kBold, "OK"},
  };
  // Each line twice: at two sizes from 11 to 28 pixels, once dark on light and once
  // light on dark, with varying margins.
  const int sizes[] = {11, 13, 15, 17, 20, 24, 28};
  size_t errors = 0, total = 0, n = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    for (int k = 0; k < 2; ++k, ++n) {
      const Case& c = cases[i];
      const bool dark = (i + static_cast<size_t>(k)) % 2 == 1;
      const std::uint8_t* bg = dark ? kDark : kWhite;
      const std::uint8_t* fg = dark ? kLight : kInk;
      const Text t{c.font, sizes[(3 * i + 4 * static_cast<size_t>(k)) % std::size(sizes)], 8, 8, c.text};
      Picture p = tightCrop(t, bg, fg, static_cast<int>(n % 3));
      auto r = e.Recognize(p.image());
      ASSERT_TRUE(r) << c.text << ": " << r.error().Message();
      std::string got;
      for (const auto& l : *r) {
        got += (got.empty() ? "" : " ") + l.Text;
        for (const auto& ch : l.Chars) {
          EXPECT_GE(ch.X0, 0) << c.text;
          EXPECT_LE(ch.X1, p.w) << c.text;
        }
        EXPECT_GE(l.Box.Min.X, 0);
        EXPECT_GE(l.Box.Min.Y, 0);
        EXPECT_LE(l.Box.Max.X, p.w);
        EXPECT_LE(l.Box.Max.Y, p.h);
      }
      const std::string where = fmt::format("{} at {} px, {} ({} x {})", c.text, t.size, dark ? "dark" : "light", p.w, p.h);
      if (c.kind == Chinese) {
        EXPECT_EQ(got, c.text) << where;
        continue;
      }
      auto want = base::utf8::Decode(c.text);
      const size_t d = editDistance(base::utf8::Decode(got), want);
      if (d > 0) std::printf("  %s: read \"%s\"\n", where.c_str(), got.c_str());
      errors += d, total += want.size();
    }
  }
  EXPECT_GE(n, 60u);
  EXPECT_LT(double(errors) / double(total), 0.01) << errors << " errors in " << total << " characters";
}

TEST(Recognize, CloselySetLinesAreReadWithoutTheirNeighbours) {
#if ZR_UNDER_ASAN
  GTEST_SKIP() << "slow under the sanitizers; runs in the optimised build";
#endif
  // A title over lines set 16 and 18 pixels apart in 15 pixel type: the boxes
  // detected for them reach into each other, and read whole, a line brings in a
  // slice of the next ("The valleyelowwas green andquietwithariverruning").
  Engine& e = engine();
  const char* bold = "/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf";
  const char* serif = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
  const std::uint8_t bg[4] = {255, 255, 255, 255}, fg[4] = {20, 20, 20, 255};
  const std::vector<std::string> body = {"The valley below was green and quiet, with a river running",
                                         "through the middle of it. They built houses of stone and wood",
                                         "near the water and planted wheat on the gentle southern slopes."};
  for (int pitch : {16, 18}) {
    for (int title : {18, 22}) {
      std::vector<Text> t = {{bold, title, 20, 10, "Early settlers crossed the mountain pass in spring"}};
      for (size_t i = 0; i < body.size(); ++i) t.push_back({serif, 15, 20, 13 + title + pitch * static_cast<int>(i), body[i]});
      Picture p = draw(900, 140, bg, fg, t);
      auto r = e.Recognize(p.image());
      ASSERT_TRUE(r) << r.error().Message();
      std::vector<std::string> want;
      for (const auto& x : t) want.push_back(x.text);
      EXPECT_EQ(texts(*r), want) << pitch << " apart, title " << title;
      // Each line's box keeps to its line: neighbours share at most a row.
      for (size_t i = 1; i < r->size(); ++i) EXPECT_LE((*r)[i].Box.Min.Y, (*r)[i - 1].Box.Max.Y);
      for (size_t i = 1; i < r->size(); ++i) EXPECT_GE((*r)[i].Box.Min.Y + 1, (*r)[i - 1].Box.Max.Y);
      for (size_t i = 1; i < r->size(); ++i) EXPECT_LE((*r)[i].Box.Dy(), pitch + 4) << (*r)[i].Text;
    }
  }
}

TEST(Recognize, ChannelOrderFollowsFormat) {
  Engine& e = engine();
  Picture p = draw(200, 40, kWhite, kInk, {{kLatin, 18, 8, 8, "Swap test"}});
  // Coloured text so that swapping red and blue changes the pixels.
  for (size_t i = 0; i < p.px.size(); i += 4) p.px[i] = static_cast<std::uint8_t>(p.px[i] / 4);
  auto rgba = e.Recognize(p.image(Format::RGBA));
  ASSERT_TRUE(rgba) << rgba.error().Message();
  Picture swapped = p;
  for (size_t i = 0; i < swapped.px.size(); i += 4) std::swap(swapped.px[i], swapped.px[i + 2]);
  auto bgra = e.Recognize(swapped.image(Format::BGRA));
  ASSERT_TRUE(bgra) << bgra.error().Message();
  EXPECT_EQ(*bgra, *rgba);
  EXPECT_EQ(texts(*rgba), std::vector<std::string>{"Swap test"});
}

TEST(Bands, LargeImagesAreDetectedInOverlappingBands) {
  EXPECT_TRUE(detBands(1856, 832).empty());  // the refine pass of a 2× screen: whole
  EXPECT_TRUE(detBands(8000, 100).empty());  // too low to cut
  for (auto [w, h] : {std::pair{2552, 1632}, {1432, 1332}, {1000, 5000}, {6000, 700}, {1700, 1000}}) {
    auto bands = detBands(w, h);
    ASSERT_GE(bands.size(), 2u) << w << "×" << h;
    int next = 0;
    for (const Band& b : bands) {
      SCOPED_TRACE(fmt::format("{}×{} band at {}", w, h, b.Y));
      EXPECT_EQ(b.Top, next);  // every row owned by exactly one band
      next = b.Bottom;
      EXPECT_EQ(b.Rows % 32, 0);
      EXPECT_GE(b.Y, 0);
      EXPECT_LE(b.Y + b.Rows, h);
      // Context above and below its own rows, except at the image's edges.
      EXPECT_GE(b.Top - b.Y, std::min(b.Top, kBandOverlap));
      EXPECT_GE(b.Y + b.Rows - b.Bottom, std::min(h - b.Bottom, kBandOverlap));
      EXPECT_LE(static_cast<std::int64_t>(detSide(w)) * b.Rows, std::max<std::int64_t>(kBandPixels, detSide(w) * 160));
    }
    EXPECT_EQ(next, h);
  }
}

TEST(Bands, LinesOnTheSeamsAreRead) {
#if ZR_UNDER_ASAN
  GTEST_SKIP() << "slow under the sanitizers; runs in the optimised build";
#endif
  // 1400 × 1300: detected in two bands whose own rows meet at row 650 of the image
  // (666 with the border). Lines lie across the seam, on both sides and far away.
  const int w = 1400, h = 1300;
  auto bands = detBands(w + 32, h + 32);
  ASSERT_EQ(bands.size(), 2u);
  const int seam = bands[1].Top - 16;
  std::vector<Text> t = {{kLatin, 18, 40, 40, "Far above the seam of the bands"},
                         {kLatin, 18, 40, seam - 40, "Just above the seam"},
                         {kLatin, 18, 40, seam - 12, "Lying across the seam itself"},
                         {kCJK, 18, 40, seam + 18, "中文识别测试"},
                         {kLatin, 18, 40, h - 60, "Far below, near the bottom"}};
  Picture p = draw(w, h, kWhite, kInk, t);
  auto r = engine().Recognize(p.image());
  ASSERT_TRUE(r) << r.error().Message();
  std::vector<std::string> want;
  for (const auto& x : t) want.push_back(x.text);
  EXPECT_EQ(texts(*r), want);
}

// Opened as in a process that may run on `cpus` processors, on the probe library.
std::unique_ptr<Engine> engineFor(int cpus) {
  base::SetUsableCPUs(cpus);
  auto r = Open(kProbeDir, kOcrDir);
  base::SetUsableCPUs(0);
  if (!r) ADD_FAILURE() << r.error().Message();
  return r ? std::move(*r) : nullptr;
}

TEST(SideBySide, LinesReadAtOnceComeBackAsReadOneByOne) {
  // Five lines of different lengths: readers take the longest first, yet the lines
  // return top to bottom, exactly as one thread reads them.
  Picture p = draw(420, 150, kWhite, kInk,
                   {{kLatin, 15, 10, 6, "Lines are read side by side"}, {kLatin, 15, 10, 32, "short"},
                    {kLatin, 15, 10, 58, "then put back in their order,"}, {kCJK, 16, 10, 84, "中文识别测试"},
                    {kLatin, 15, 10, 112, "top to bottom 2024"}});
  auto one = engineFor(1);
  ASSERT_TRUE(one);
  EXPECT_EQ(threadCount(8), 4);
  auto alone = one->Recognize(p.image());
  ASSERT_TRUE(alone) << alone.error().Message();
  EXPECT_EQ(probe().mostExtracting(), 1);
  EXPECT_EQ(alone->size(), 5u);
  // Two processors (networks on one thread) read two lines at once; eight, four.
  for (const int cpus : {2, 8}) {
    SCOPED_TRACE(cpus);
    auto many = engineFor(cpus);
    ASSERT_TRUE(many);
    auto together = many->Recognize(p.image());
    ASSERT_TRUE(together) << together.error().Message();
    EXPECT_EQ(texts(*together), texts(*alone));
    ASSERT_EQ(together->size(), alone->size());
    for (size_t i = 0; i < alone->size(); ++i) EXPECT_EQ((*together)[i].Box, (*alone)[i].Box) << (*alone)[i].Text;
    // More than one extractor at once (the probe counts the most ever), never more
    // than the engine's readers.
    EXPECT_GE(probe().mostExtracting(), 2);
    EXPECT_LE(probe().mostExtracting(), readerCount(static_cast<unsigned>(cpus)));
  }
}

// The recognition's context ended while a network runs (the quit of a large region
// taking seconds per network under the sanitizers): the run stops after the step it
// is in, and no further step of any network starts, whether the detection or a line's
// reading was running and however many lines are read at once. Measured in steps, not
// time: each reader may start at most the one step it checked the context for before
// the cancel.
std::function<void()> cancelNow;
std::atomic<int> cancelledAt{0};
std::atomic<bool> cancelReading{false};

TEST(Recognize, ACancelStopsTheRunningNetworkAfterItsStep) {
  Picture p = draw(420, 150, kWhite, kInk,
                   {{kLatin, 15, 10, 6, "Lines are read side by side"}, {kLatin, 15, 10, 32, "short"},
                    {kLatin, 15, 10, 58, "then put back in their order,"}, {kCJK, 16, 10, 84, "中文识别测试"},
                    {kLatin, 15, 10, 112, "top to bottom 2024"}});
  struct Case {
    const char* name;
    int cpus;
    bool reading;  // cancelled in the first line's reading, else in the detection
  };
  for (const Case& c : {Case{"detection", 1, false}, Case{"a line", 1, true}, Case{"two lines at once", 2, true}}) {
    SCOPED_TRACE(c.name);
    auto e = engineFor(c.cpus);
    ASSERT_TRUE(e);
    probe().reset();
    ASSERT_TRUE(e->Recognize(p.image()));
    const int whole = probe().extracts();

    auto [ctx, cancel] = base::Context::Background().WithCancel();
    cancelNow = cancel;
    cancelledAt = 0;
    cancelReading = c.reading;
    probe().reset();
    probe().onExtract([](int n, int height) {
      if (cancelledAt == 0 && (!cancelReading || height == 48)) {
        cancelledAt = n;
        cancelNow();
      }
    });
    auto r = e->Recognize(p.image(), ctx);
    probe().onExtract(nullptr);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().SameAs(base::ErrCanceled)) << r.error().Message();
    ASSERT_GT(cancelledAt, 0);
    EXPECT_LE(probe().extracts() - cancelledAt, readerCount(static_cast<unsigned>(c.cpus)) - 1);
    // The networks run in many steps: the cancel cut the recognition short.
    EXPECT_GT(whole, probe().extracts() + 20) << whole;
  }
}

}  // namespace
}  // namespace zindrel::ppocr
