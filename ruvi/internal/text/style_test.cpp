/*
 * Pins down the span encoding byte by byte, then checks round trips, damaged input, clipping to a
 * window, and how spans and defaults combine into a style. The byte tests build their expected
 * strings with explicit lengths, because the records contain zero bytes that would end a plain
 * literal early.
 */
#include "ruvi/internal/text/style.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace ruvi::text {
namespace {

TEST(Spans, EncodeFixedLayout) {
  EXPECT_EQ(EncodeSpans({}), "");
  EXPECT_TRUE(DecodeSpans("").empty());

  // A span with only a small End takes 22 bytes: one for End and 21 zero bytes for the remaining
  // fields.
  std::string want = std::string("\x05", 1) + std::string(21, '\0');
  EXPECT_EQ(EncodeSpans({Span{.End = 5}}), want);
  // The third byte is already the zero length of Family.
  EXPECT_EQ(EncodeSpans({Span{.End = 300}}).substr(0, 3), std::string("\xAC\x02\x00", 3));

  // Strings, floats (little-endian IEEE bits) and the flag in their places.
  Span s{.End = 1, .Family = "Ab", .Size = 1.0f, .Weight = 700, .Italic = true,
         .LetterSpacing = -0.5f, .Features = "x", .Lang = "de", .ObjectWidth = 2.0f,
         .ObjectHeight = 0.25f};
  std::string enc = EncodeSpans({s});
  // The literals are split because a hex escape takes in every hex digit after it: "\x02" directly
  // followed by "Ab" would be read as one escape. Weight 700 is BC 05, since its low seven bits
  // are 3C and 700 >> 7 is 5.
  std::string wantFull("\x01\x02" "Ab" "\x00\x00\x80\x3F" "\xBC\x05" "\x01" "\x00\x00\x00\xBF"
                       "\x01" "x" "\x00\x00\x00\x40" "\x00\x00\x80\x3E" "\x02" "de",
                       28);
  EXPECT_EQ(enc, wantFull);
}

TEST(Spans, DecodeRoundTripAndDamage) {
  std::vector<Span> spans = {
      Span{.End = 3, .Family = "Serif", .Size = 18, .Weight = 600},
      Span{.End = 8, .Italic = true, .Features = "liga=0", .Lang = "ja"},
      Span{.End = 1LL << 40, .ObjectWidth = 12, .ObjectHeight = 9},
  };
  std::string enc = EncodeSpans(spans);
  EXPECT_EQ(DecodeSpans(enc), spans);

  // The length of the first record is the offset from which the cuts into the second one are
  // counted.
  std::string first = EncodeSpans({spans[0]});
  std::string two = EncodeSpans({spans[0], spans[1]});
  // Six bytes into the second record come End, the length of Family and Size, so Weight is
  // missing; one byte more and the flag is missing. The flag alone reads as false there, and the
  // letter spacing after it fails the record. Both varint cases fail at the tenth byte, which may
  // only be 0 or 1.
  struct Case {
    const char* name;
    std::string data;
    std::size_t want;
  } cases[] = {
      {"cut inside second record", two.substr(0, first.size() + 6), 1},
      {"cut before the flag of the second", two.substr(0, first.size() + 1 + 1 + 4 + 1), 1},
      {"varint of eleven bytes", std::string(11, '\x80'), 0},
      {"varint beyond 64 bits", std::string(9, '\xFF') + "\x02", 0},
      {"string longer than data", std::string("\x01\x7F" "ab", 4), 0},
      {"float cut short", std::string("\x01\x00\x00\x00", 4), 0},
  };
  for (const auto& c : cases) {
    auto got = DecodeSpans(c.data);
    // Must stop the test on a mismatch, as got[0] is read next.
    ASSERT_EQ(got.size(), c.want) << c.name;
    if (c.want == 1) {
      EXPECT_EQ(got[0], spans[0]) << c.name;
    }
  }

  // Negative values are written as 0.
  auto back = DecodeSpans(EncodeSpans({Span{.End = -3, .Weight = -1}}));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].End, 0);
  EXPECT_EQ(back[0].Weight, 0);
  // The largest varint reads back as its 64-bit pattern.
  back = DecodeSpans(std::string(9, '\xFF') + "\x01" + std::string(21, '\0'));
  ASSERT_EQ(back.size(), 1u);
  // Nine FF bytes and 01 set all 64 bits, which is -1 as a signed value.
  EXPECT_EQ(back[0].End, -1);
}

TEST(Spans, Clipping) {
  std::vector<Span> spans = {Span{.End = 3}, Span{.End = 8, .Size = 20}, Span{.End = 12, .Size = 30}};
  // Windows that begin or finish exactly on a run's End check that the neighbouring run is left
  // out: [8, 12) starts after the second run, [0, 3) stops before it.
  struct Case {
    std::int64_t a, b;
    std::vector<std::int64_t> ends;
    std::vector<float> sizes;
  } cases[] = {
      {5, 10, {3, 5}, {20, 30}},
      {8, 12, {4}, {30}},
      {0, 3, {3}, {0}},
      {12, 20, {}, {}},
  };
  for (const auto& c : cases) {
    auto got = spansIn(spans, c.a, c.b);
    std::vector<std::int64_t> ends;
    std::vector<float> sizes;
    for (auto& s : got) {
      ends.push_back(s.End);
      sizes.push_back(s.Size);
    }
    EXPECT_EQ(ends, c.ends) << c.a << ".." << c.b;
    EXPECT_EQ(sizes, c.sizes) << c.a << ".." << c.b;
  }
  // An end below its predecessor covers nothing.
  auto got = spansIn({Span{.End = 6}, Span{.End = 2, .Size = 9}, Span{.End = 9}}, 4, 8);
  ASSERT_EQ(got.size(), 3u);
  // Relative to 4, the first run ends at 6 - 4 = 2. The second is raised to the same end and stays
  // in the list as an empty run, and the third is cut at 8.
  EXPECT_EQ(got[0].End, 2);
  EXPECT_EQ(got[1].End, 2);
  EXPECT_EQ(got[2].End, 4);
}

TEST(Spans, EffectiveStyle) {
  struct Case {
    float size;
    int weight;
    float wantSize;
    int wantWeight;
  } cases[] = {{0, 0, 14, 400}, {-2, 1200, 14, 999}, {11, -5, 11, 400}, {20, 650, 20, 650}};
  for (auto c : cases) {
    Style s{.Size = c.size, .Weight = c.weight};
    EXPECT_EQ(s.FontSize(), c.wantSize);
    EXPECT_EQ(s.weight(), c.wantWeight);
  }

  Style base{.Family = "A", .Size = 12, .Weight = 400, .Italic = true, .LineHeight = 1.5f,
             .LetterSpacing = 1, .Features = "f", .Lang = "en"};
  Style kept = Span{.End = 4}.style(base);
  EXPECT_EQ(kept, base);
  Style over = Span{.End = 4, .Family = "B", .Size = 16, .Weight = 700, .LetterSpacing = -1,
                    .Features = "g", .Lang = "fr"}.style(base);
  // Italic and LineHeight come from the base: the span leaves the first unset and has no field for
  // the second.
  EXPECT_EQ(over, (Style{.Family = "B", .Size = 16, .Weight = 700, .Italic = true, .LineHeight = 1.5f,
                         .LetterSpacing = -1, .Features = "g", .Lang = "fr"}));
  // NaN never equals itself, so the check needs isnan instead of a comparison.
  EXPECT_TRUE(std::isnan(Span{.LetterSpacing = NAN}.style(base).LetterSpacing));
  // A decoded weight beyond the range of a style's weight still reads as the heaviest.
  EXPECT_EQ(Span{.Weight = 1LL << 40}.style(base).weight(), 999);
}

}  // namespace
}  // namespace ruvi::text
