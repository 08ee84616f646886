#include "internal/platform/ocrlines.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/platform/testlines.hpp"

namespace zindrel::platform {
namespace {

using testing::pixels;

TEST(RecognizedLine, OneRunePerCodePoint) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<CharBox> chars;
    std::vector<core::Rect> wantRunes;
    std::vector<OCRWord> wantWords;
  };
  const std::vector<Case> cases = {
      // Two characters from one dictionary entry share an extent but stay two runes.
      {"shared extent", "héllo", {{0, 10}, {10, 30}, {10, 30}, {30, 40}, {40, 50}},
       {{0, 5, 10, 20}, {10, 5, 20, 20}, {10, 5, 20, 20}, {30, 5, 10, 20}, {40, 5, 10, 20}},
       {{"héllo", {0, 5, 50, 20}}}},
      {"punctuation only", "…!?", {{0, 10}, {10, 14}, {14, 20}},
       {{0, 5, 10, 20}, {10, 5, 4, 20}, {14, 5, 6, 20}}, {}},
      // A short extent list still gives a box per code point; the token past the last
      // extent has no word box.
      {"missing extents", "ab cd", {{0, 10}, {10, 20}, {20, 25}},
       {{0, 5, 10, 20}, {10, 5, 10, 20}, {20, 5, 5, 20}, {50, 5, 0, 20}, {50, 5, 0, 20}},
       {{"ab", {0, 5, 20, 20}}}},
      {"two words", "a1 b2", {{0, 8}, {8, 16}, {16, 20}, {20, 28}, {28, 36}},
       {{0, 5, 8, 20}, {8, 5, 8, 20}, {16, 5, 4, 20}, {20, 5, 8, 20}, {28, 5, 8, 20}},
       {{"a1", {0, 5, 16, 20}}, {"b2", {20, 5, 16, 20}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OCRLine l = recognizedLine(c.text, 0, 5, 50, 25, c.chars, pixels);
    EXPECT_EQ(l.Text, c.text);
    EXPECT_EQ(l.Rect, (core::Rect{0, 5, 50, 20}));
    EXPECT_EQ(l.Runes, c.wantRunes);
    EXPECT_EQ(l.Words, c.wantWords);
  }
}

TEST(RecognizedLine, MapsIntoCallerCoordinates) {
  // Pixels at scale 2 of a shot whose top-left corner is at (100, 50) on screen.
  const BoxMapping toScreen = [](double x0, double y0, double x1, double y1) {
    return core::Rect{100 + x0 / 2, 50 + y0 / 2, (x1 - x0) / 2, (y1 - y0) / 2};
  };
  const std::vector<CharBox> chars = {{0, 20}, {20, 40}};
  const OCRLine l = recognizedLine("ok", 0, 0, 40, 20, chars, toScreen);
  EXPECT_EQ(l.Rect, (core::Rect{100, 50, 20, 10}));
  EXPECT_THAT(l.Runes, ::testing::ElementsAre(core::Rect{100, 50, 10, 10}, core::Rect{110, 50, 10, 10}));
  EXPECT_EQ(l.Words, (std::vector<OCRWord>{{"ok", {100, 50, 20, 10}}}));
}

}  // namespace
}  // namespace zindrel::platform
