// Documents drawn and compared with golden PNG files in testdata/ (set
// ZR_UPDATE_GOLDEN=1 to write them afresh, then look at them before keeping), and
// the application's icons compared with librsvg's renderings of them.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/goldentest.hpp"
#include "ruvi/internal/svg/doc.hpp"

namespace ruvi::svg {
namespace {

const std::string kData = std::string(ZR_SOURCE_DIR) + "/testdata/";

// The icons the application draws, in the order of their sheet.
constexpr const char* kIcons[] = {
    "settings",     "keyboard",       "book-open-text", "sparkles",      "lock",
    "shield-check", "info",           "circle-check",   "triangle-alert", "rotate-ccw",
    "quote",        "copy",           "chevron-down",   "volume-2",      "ellipsis",
    "pin",          "x",              "bookmark-plus",  "bookmark-check", "layout-dashboard",
    "repeat",       "list",           "circle-plus",    "clock",         "globe",
    "flame",        "trash-2",        "download",       "search",        "lightbulb",
};
constexpr int kColumns = 6;

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::shared_ptr<const Doc> load(const std::string& path) {
  const std::string text = readFile(path);
  EXPECT_FALSE(text.empty()) << path;
  auto d = Parse(text);
  EXPECT_TRUE(d.has_value()) << path << ": " << d.error().Message();
  return d ? *d : std::make_shared<const Doc>();
}

// Draws into a cleared w × h canvas, as the toolkit does.
std::vector<uint8_t> draw(const Doc& d, int w, int h, Color c) {
  std::vector<uint8_t> pix(static_cast<size_t>(w * h * 4));
  d.Draw({0, 0, w, h, w * 4, pix}, c, false);
  return pix;
}

TEST(Golden, Features) {
  for (const char* name : {"gradients", "strokes", "clips", "masks", "groups"}) {
    SCOPED_TRACE(name);
    const auto d = load(kData + name + ".svg");
    const auto [w, h] = d->Size();
    const auto pix = draw(*d, static_cast<int>(w), static_cast<int>(h), {0, 110, 200, 255});
    EXPECT_TRUE(base::goldentest::Golden(kData + name + ".png", static_cast<int>(w), static_cast<int>(h),
                                         base::goldentest::Straight(pix)));
  }
}

// Every icon in black at 16, 24 and 48 pixels, each in its cell of one sheet.
TEST(Golden, Icons) {
  std::vector<std::shared_ptr<const Doc>> docs;
  for (const char* name : kIcons) docs.push_back(load(kData + "lucide/" + name + ".svg"));
  const int rows = static_cast<int>(std::size(kIcons) + kColumns - 1) / kColumns;
  for (int s : {16, 24, 48}) {
    const int w = kColumns * s, h = rows * s;
    std::vector<uint8_t> sheet(static_cast<size_t>(w * h * 4));
    for (size_t i = 0; i < docs.size(); i++) {
      const int x = static_cast<int>(i % kColumns) * s, y = static_cast<int>(i / kColumns) * s;
      const Image cell{x, y, x + s, y + s, w * 4,
                       std::span<uint8_t>(sheet).subspan(static_cast<size_t>((y * w + x) * 4))};
      docs[i]->Draw(cell, {0, 0, 0, 255}, false);
    }
    EXPECT_TRUE(base::goldentest::Golden(kData + "icons-" + std::to_string(s) + ".png", w, h,
                                         base::goldentest::Straight(sheet)));
  }
}

// The alpha channel against librsvg's renderings (testdata/lucide/rsvg, made by
// render-rsvg.sh beside the icons). The two stroke outlines differ a little (round
// pieces, curve flattening), so single pixels may differ by a third of full scale,
// while the icons as a whole stay close.
TEST(Golden, IconsAgainstLibrsvg) {
  struct Limit {
    int size;
    double mean;  // average |difference| over the icon
    int over;     // largest excess of ours over librsvg's
  } limits[] = {{16, 4, 48}, {24, 3, 48}, {48, 2, 48}};
  constexpr int kShortfall = 24;  // largest shortfall of ours below librsvg's, any size
  for (const char* name : kIcons) {
    const auto d = load(kData + "lucide/" + name + ".svg");
    for (const Limit& lim : limits) {
      const int s = lim.size;
      SCOPED_TRACE(std::string(name) + " at " + std::to_string(s));
      int w = 0, h = 0;
      std::vector<uint8_t> ref;
      ASSERT_TRUE(base::goldentest::ReadPNG(kData + "lucide/rsvg/" + name + "-" + std::to_string(s) + ".png",
                                            w, h, ref));
      ASSERT_EQ(w, s);
      ASSERT_EQ(h, s);
      const auto got = draw(*d, s, s, {0, 0, 0, 255});
      double sum = 0;
      int over = 0, under = 0;
      for (size_t i = 3; i < got.size(); i += 4) {
        const int diff = int{got[i]} - int{ref[i]};
        sum += std::abs(diff);
        over = std::max(over, diff);
        under = std::max(under, -diff);
      }
      const double mean = sum / (s * s);
      EXPECT_LT(mean, lim.mean);
      EXPECT_LE(over, lim.over);
      EXPECT_LE(under, kShortfall);
      if (std::getenv("ZR_SVG_STATS")) {
        std::printf("%-18s %2d  mean %.3f  over %3d  under %3d\n", name, s, mean, over, under);
      }
    }
  }
}

}  // namespace
}  // namespace ruvi::svg
