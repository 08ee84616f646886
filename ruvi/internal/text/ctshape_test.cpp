// Shaping, line breaking, inline objects and glyph images of the CoreText engine, on
// the stand-ins (HarfBuzz, ICU and FreeType underneath).
#include <gtest/gtest.h>
#include <unicode/ubrk.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "ruvi/internal/text/coretext.hpp"
#include "standin/CoreFoundation/cf.hpp"
#include "standin/CoreText/CoreText.h"
#include "ruvi/internal/text/widefonts_test.hpp"

namespace ruvi::text {
namespace {

const ctAPI& shapingAPI() {
  auto a = sharedCoreText();
  if (!a) base::Fatalf("the CoreText stand-in cannot be bound: {}", a.error().Message());
  return **a;
}

std::string runFamily(const shapedRun& r) {
  CFStringRef s = CTFontCopyFamilyName(reinterpret_cast<CTFontRef>(r.font ? r.font->native : 0));
  std::string out = cf::Text(s);
  if (s) CFRelease(s);
  return out;
}

std::u32string runesOf(std::string_view s) { return base::utf8::Decode(s); }

// Every test gives back each platform object its engine made.
class Shaping : public ::testing::Test {
 protected:
  void SetUp() override {
    shapingAPI();
    live_ = objc::LiveObjects();
  }
  void TearDown() override { EXPECT_EQ(objc::LiveObjects(), live_); }

  // The lines of a paragraph as (start, end) rune ranges.
  static std::vector<std::pair<int, int>> ranges(std::span<const shapedLine> lines) {
    std::vector<std::pair<int, int>> out;
    for (const auto& l : lines) out.emplace_back(l.start, l.end);
    return out;
  }
  static float width(const shapedLine& l) {
    float w = 0;
    for (const auto& r : l.runs)
      for (const auto& g : r.glyphs) w += g.Advance;
    return w;
  }

 private:
  std::int64_t live_ = 0;
};

const Style kSans{.Family = "DejaVu Sans", .Size = 14};

TEST_F(Shaping, UTF16IndicesAndSpanRanges) {
  coreText e(shapingAPI());
  const std::u32string runes = U"A\U0001F600B";
  const std::vector<Span> spans{{.End = 1}, {.End = 2, .Family = "DejaVu Serif"}};
  auto lines = e.shape(runes, kSans, spans, 0, false, false);
  EXPECT_EQ(e.unitsForTest(), (std::vector<std::uint16_t>{0x41, 0xD83D, 0xDE00, 0x42}));
  EXPECT_EQ(e.unitRunesForTest(), (std::vector<int>{0, 1, 1, 2, 3}));
  EXPECT_EQ(e.runeOffsetsForTest(), (std::vector<std::int64_t>{0, 1, 3, 4}));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(ranges(lines), (std::vector<std::pair<int, int>>{{0, 3}}));
  std::vector<int> clusters;
  for (const auto& r : lines[0].runs)
    for (const auto& g : r.glyphs) clusters.push_back(g.Cluster);
  EXPECT_EQ(clusters, (std::vector<int>{0, 1, 2}));

  // The span over rune 1 alone lies on units (1, 2).
  const ctAPI& a = shapingAPI();
  const handle str = a.CFStringCreateWithCharacters(0, e.unitsForTest().data(), 4);
  const handle attr = a.CFAttributedStringCreate(0, str, 0);
  const handle styled = e.styleSpans(attr, kSans, spans, runes);
  CFRange eff{};
  const auto font = CFAttributedStringGetAttribute(reinterpret_cast<CFAttributedStringRef>(styled), 1,
                                                   reinterpret_cast<CFStringRef>(a.kCTFontAttributeName), &eff);
  EXPECT_NE(font, nullptr);
  EXPECT_EQ(eff.location, 1);
  EXPECT_EQ(eff.length, 2);
  for (handle h : {styled, attr, str}) a.CFRelease(h);
}

TEST_F(Shaping, EmptyTextAndLineBreaking) {
  coreText e(shapingAPI());
  EXPECT_TRUE(e.shape({}, kSans, {}, 100, false, false).empty());

  std::u32string text;
  for (int i = 0; i < 40; ++i) text += U"word ";
  for (float w : {0.0f, -5.0f}) {
    auto lines = e.shape(text, kSans, {}, w, false, false);
    EXPECT_EQ(ranges(lines), (std::vector<std::pair<int, int>>{{0, static_cast<int>(text.size())}})) << w;
  }
  auto wrapped = e.shape(text, kSans, {}, 100, false, false);
  ASSERT_GT(wrapped.size(), 3u);
  for (std::size_t i = 0; i < wrapped.size(); ++i) {
    EXPECT_EQ(wrapped[i].start, i == 0 ? 0 : wrapped[i - 1].end);
    // Lines end after a space, at a word's end, and their ink fits.
    if (i + 1 < wrapped.size()) {
      EXPECT_EQ(text[static_cast<std::size_t>(wrapped[i].end) - 1], U' ');
      float ink = width(wrapped[i]) - wrapped[i].runs.back().glyphs.back().Advance;
      EXPECT_LE(ink, 100.0f);
    }
  }

  // A word longer than the width: kept whole with NoBreakWords, split without.
  const std::u32string longWord = U"abcdefghijklmnopqrstuvwxyz next";
  auto whole = e.shape(longWord, kSans, {}, 60, false, true);
  ASSERT_GE(whole.size(), 2u);
  EXPECT_EQ(whole[0].end, 27);
  EXPECT_GT(width(whole[0]), 60.0f);
  auto split = e.shape(longWord, kSans, {}, 60, false, false);
  ASSERT_GE(split.size(), 2u);
  EXPECT_GT(split[0].end, 0);
  EXPECT_LT(split[0].end, 26);
  EXPECT_LE(width(split[0]), 60.0f);
  // Nothing fits: one character a line.
  auto narrow = e.shape(std::u32string(U"abc"), kSans, {}, 1, false, false);
  EXPECT_EQ(ranges(narrow), (std::vector<std::pair<int, int>>{{0, 1}, {1, 2}, {2, 3}}));

  // Characters above U+FFFF are never split, with or without the break list.
  for (bool noBreak : {false, true}) {
    auto emoji = e.shape(std::u32string(U"\U0001F600\U0001F601\U0001F602"), kSans, {}, 1, false, noBreak);
    EXPECT_EQ(ranges(emoji), (std::vector<std::pair<int, int>>{{0, 1}, {1, 2}, {2, 3}})) << noBreak;
  }
}

// Lines of plain ASCII text (letters, digits, spaces, separators, quotes and, beside them,
// characters the typesetter leaves to the break iterator) end where the break iterator's
// opportunities say: in a monospaced font each line is the longest run up to an
// opportunity whose ink fits, else as many characters as fit.
TEST_F(Shaping, PlainTextBreaksWhereTheBreakIteratorDoes) {
  coreText e(shapingAPI());
  const Style mono{.Family = "DejaVu Sans Mono", .Size = 10};
  auto one = e.shape(std::u32string(U"a"), mono, {}, 0, false, false);
  ASSERT_FALSE(one.empty());
  const float adv = one[0].runs[0].glyphs[0].Advance;
  ASSERT_GT(adv, 0);
  UErrorCode err = U_ZERO_ERROR;
  UBreakIterator* it = ubrk_open(UBRK_LINE, "", nullptr, 0, &err);
  ASSERT_TRUE(U_SUCCESS(err));
  std::mt19937 rng(7);
  const std::string alphabet = "aZq09  ,.:;'\"-!(";
  for (int t = 0; t < 3000; ++t) {
    std::string text;
    const std::size_t n = 1 + rng() % 24;
    // Mostly the plain alphabet; one text in four with the others too.
    const std::size_t letters = t % 4 == 0 ? alphabet.size() : alphabet.size() - 3;
    for (std::size_t i = 0; i < n; ++i) text += alphabet[rng() % letters];
    const std::u16string units(text.begin(), text.end());
    std::vector<bool> opportunity(n + 1, false);
    ubrk_setText(it, reinterpret_cast<const UChar*>(units.data()), static_cast<int32_t>(n), &err);
    for (int32_t b = ubrk_first(it); b != UBRK_DONE; b = ubrk_next(it)) opportunity[static_cast<std::size_t>(b)] = true;
    const std::u32string runes(text.begin(), text.end());
    for (int k : {2, 4, 7}) {
      const float w = adv * (static_cast<float>(k) + 0.5f);
      std::vector<std::pair<int, int>> want;
      for (std::size_t start = 0; start < n;) {
        std::size_t end = 0, trimmed = start;
        for (std::size_t b = start + 1; b <= n; ++b) {
          if (text[b - 1] != ' ') trimmed = b;
          if (static_cast<float>(trimmed - start) * adv > w) break;
          if (opportunity[b]) end = b;
        }
        if (end == 0) end = start + std::max<std::size_t>(1, std::min(n - start, static_cast<std::size_t>(k)));
        want.emplace_back(static_cast<int>(start), static_cast<int>(end));
        start = end;
      }
      EXPECT_EQ(ranges(e.shape(runes, mono, {}, w, false, false)), want) << "\"" << text << "\" width " << k;
      e.resetScratch();
    }
  }
  ubrk_close(it);
}

TEST_F(Shaping, SpansItalicTrackingAndKerning) {
  coreText e(shapingAPI());
  const ctAPI& a = shapingAPI();
  // Italic on an upright base: the mark, and the oblique twin on the span's runs only
  // (the family has no italic face of its own).
  std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_TRUE(e.registerFont(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), "Upright"));
  const Style upright{.Family = "Upright", .Size = 14};
  const std::vector<Span> slanted{{.End = 2}, {.End = 5, .Italic = true}};
  auto lines = e.shape(runesOf("ab cd"), upright, slanted, 0, false, false);
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(lines[0].runs.size(), 2u);
  EXPECT_EQ(a.CTFontGetMatrix(lines[0].runs[0].font->native).c, 0);
  EXPECT_DOUBLE_EQ(a.CTFontGetMatrix(lines[0].runs[1].font->native).c, syntheticItalicSkew);
  {
    std::vector<std::uint16_t> units{'a', 'b', ' ', 'c', 'd'};
    const handle str = a.CFStringCreateWithCharacters(0, units.data(), 5);
    const handle attr = a.CFAttributedStringCreate(0, str, 0);
    const handle styled = e.styleSpans(attr, upright, slanted, runesOf("ab cd"));
    for (CFIndex i : {0, 4}) {
      EXPECT_EQ(CFAttributedStringGetAttribute(reinterpret_cast<CFAttributedStringRef>(styled), i,
                                               reinterpret_cast<CFStringRef>(e.italicMark()), nullptr) != nullptr,
                i == 4);
    }
    for (handle h : {styled, attr, str}) a.CFRelease(h);
  }
  // An italic base asks for the twin everywhere.
  auto all = e.shape(runesOf("ab"), Style{.Family = "DejaVu Sans Mono", .Italic = true}, {}, 0, false, false);
  ASSERT_EQ(all.size(), 1u);
  for (const auto& r : all[0].runs) EXPECT_NE(r.font, e.font(Style{.Family = "DejaVu Sans Mono"}));

  // Tracking equal to the base's adds no attribute of its own; a different one does.
  Style spaced = kSans;
  spaced.LetterSpacing = 2;
  const std::u32string runes = runesOf("abcd");
  std::vector<std::uint16_t> units{'a', 'b', 'c', 'd'};
  const handle str = a.CFStringCreateWithCharacters(0, units.data(), 4);
  const double two = 2;
  const handle n = a.CFNumberCreate(0, 6, &two);
  const handle key = a.kCTTrackingAttributeName;
  const handle dict = a.CFDictionaryCreate(0, &key, &n, 1, a.kCFTypeDictionaryKeyCallBacks,
                                           a.kCFTypeDictionaryValueCallBacks);
  const handle attr = a.CFAttributedStringCreate(0, str, dict);
  auto trackingAt = [&](handle s, CFIndex i) {
    return CFAttributedStringGetAttribute(reinterpret_cast<CFAttributedStringRef>(s), i,
                                          reinterpret_cast<CFStringRef>(key), nullptr);
  };
  const handle same = e.styleSpans(attr, spaced, {{.End = 2, .LetterSpacing = 2}, {.End = 4, .LetterSpacing = 3}},
                                   runes);
  EXPECT_EQ(trackingAt(same, 0), reinterpret_cast<const void*>(n));
  EXPECT_NE(trackingAt(same, 2), reinterpret_cast<const void*>(n));
  for (handle h : {same, attr, dict, n, str}) a.CFRelease(h);

  // Tracking widens every glyph; kerning off changes a kerned pair.
  auto plain = e.shape(runesOf("AVAV"), kSans, {}, 0, false, false);
  const float plainWidth = width(plain[0]);
  auto tracked = e.shape(runesOf("AVAV"), spaced, {}, 0, false, false);
  EXPECT_NEAR(width(tracked[0]), plainWidth + 8, 1e-3);
  Style noKern = kSans;
  noKern.Features = "kern=0";
  auto unkerned = e.shape(runesOf("AVAV"), noKern, {}, 0, false, false);
  EXPECT_GT(width(unkerned[0]), plainWidth + 0.5f);
  auto spanUnkerned = e.shape(runesOf("AVAV"), kSans, {{.End = 4, .Features = "kern=0"}}, 0, false, false);
  EXPECT_NEAR(width(spanUnkerned[0]), width(unkerned[0]), 1e-3);
}

TEST_F(Shaping, InlineObjects) {
  coreText e(shapingAPI());
  const std::u32string runes = U"a\uFFFC\uFFFC\uFFFCb";
  auto lines = e.shape(runes, kSans, {{.End = 1}, {.End = 4, .ObjectWidth = 20, .ObjectHeight = 16}}, 0, false,
                       false);
  ASSERT_EQ(lines.size(), 1u);
  float room = 0;
  int objects = 0;
  for (const auto& r : lines[0].runs) {
    for (const auto& g : r.glyphs) {
      if (g.Cluster >= 1 && g.Cluster <= 3) {
        room += g.Advance;
        ++objects;
      }
    }
  }
  EXPECT_EQ(objects, 3);
  EXPECT_FLOAT_EQ(room, 60);
  auto entries = runDelegates.entriesForTest();
  ASSERT_EQ(entries.size(), 3u);
  for (const auto& m : entries) {
    auto* ref = const_cast<delegates::metrics*>(&m);
    EXPECT_EQ(runDelegateAscent(ref), 16);
    EXPECT_EQ(runDelegateDescent(ref), 0);
    EXPECT_EQ(runDelegateWidth(ref), 20);
  }
  // An empty object span takes no entry; two object spans use consecutive entries.
  e.shape(runes, kSans,
          {{.End = 1, .ObjectWidth = 5}, {.End = 1, .ObjectWidth = 7}, {.End = 3, .ObjectWidth = 9}}, 0, false,
          false);
  entries = runDelegates.entriesForTest();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].width, 5);
  EXPECT_EQ(entries[1].width, 9);
  EXPECT_EQ(entries[2].width, 9);
  // Without object spans nothing is prepared and no delegate is made.
  e.shape(runes, kSans, {{.End = 5}}, 0, false, false);
  EXPECT_EQ(runDelegates.entriesForTest().size(), 0u);
  EXPECT_EQ(runDelegates.delegate(0, 10, 10), 0u);
}

TEST_F(Shaping, VisualOrderAndFallbackFonts) {
  coreText e(shapingAPI());
  // Latin, Hebrew and digits in a left-to-right paragraph.
  const std::u32string runes = U"abc \u05D0\u05D1\u05D2 123";
  auto lines = e.shape(runes, kSans, {}, 0, false, false);
  ASSERT_EQ(lines.size(), 1u);
  std::vector<std::pair<int, bool>> order;  // (first rune of the run, right to left)
  float x = -1;
  for (const auto& r : lines[0].runs) {
    ASSERT_FALSE(r.glyphs.empty());
    order.emplace_back(r.start, r.glyphs[0].RTL);
    for (const auto& g : r.glyphs) {
      EXPECT_GT(g.X, x);
      x = g.X;
    }
  }
  // "abc " | "123" | " " | Hebrew, shown left to right.
  ASSERT_GE(order.size(), 3u);
  EXPECT_EQ(order.front(), std::make_pair(0, false));
  EXPECT_EQ(order[1], std::make_pair(8, false));
  EXPECT_EQ(order.back(), std::make_pair(4, true));
  // In a right-to-left paragraph the Latin text ends up on the right.
  auto rtl = e.shape(runes, kSans, {}, 0, true, false);
  ASSERT_EQ(rtl.size(), 1u);
  EXPECT_EQ(rtl[0].runs.back().start, 0);

  // Chinese falls back to Noto Sans CJK (within the stand-in's font set), an emoji to
  // the colour emoji font.
  std::string previous;
  if (const char* path = std::getenv("ZR_TEXT_SCRIPT")) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    previous = s.str();
  }
  ASSERT_EQ(zrct_set_script("{\"fonts\": [\"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf\", "
                            "\"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc\", "
                            "\"/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf\"]}"),
            0);
  {
    coreText cjk(shapingAPI());
    auto mixed = cjk.shape(std::u32string(U"ab\u4E2D\u6587\U0001F600"), kSans, {}, 0, false, false);
    ASSERT_EQ(mixed.size(), 1u);
    std::vector<std::string> families;
    for (const auto& r : mixed[0].runs) families.push_back(runFamily(r));
    ASSERT_EQ(families.size(), 3u);
    EXPECT_EQ(families[0], "DejaVu Sans");
    EXPECT_TRUE(families[1].starts_with("Noto Sans CJK")) << families[1];
    EXPECT_EQ(families[2], "Noto Color Emoji");
    EXPECT_TRUE(mixed[0].runs[2].font->thickens == false);
  }
  EXPECT_EQ(zrct_set_script(previous.empty() ? nullptr : previous.c_str()), 0);
}

TEST_F(Shaping, NoObjectLeftBehind) {
  coreText e(shapingAPI());
  std::u32string text;
  for (int i = 0; i < 10; ++i) text += U"Some words \u05D0\u05D1 and more ";
  const std::vector<Span> spans{{.End = 5, .Italic = true}, {.End = 8, .ObjectWidth = 10, .ObjectHeight = 10},
                                {.End = 20, .LetterSpacing = 1, .Features = "kern=0", .Lang = "de"}};
  Style tracked = kSans;
  tracked.LetterSpacing = 1;
  auto round = [&] {
    e.shape(text, kSans, spans, 120, false, true);
    e.shape(text, tracked, {}, 120, true, false);
    e.resetScratch();
  };
  round();  // fills the engine's caches
  const std::int64_t live = objc::LiveObjects();
  round();
  EXPECT_EQ(objc::LiveObjects(), live);
  EXPECT_EQ(e.attrsCountForTest(), 1u);
}

// A line outlives the string it was made from: its runs keep their attributes and fonts
// after the caller lets go of the string, its dictionary and its fonts, whether a run's
// font is the string's own or one a span laid over it, and whether the line came from
// the string at once or from a typesetter; afterwards nothing is left (the fixture
// counts) and nothing was released twice.
TEST_F(Shaping, LinesOutliveTheirString) {
  const ctAPI& a = shapingAPI();
  coreText e(a);
  const std::u16string text = u"Open Settings";
  for (const bool typesetter : {false, true}) {
    for (const bool span : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "typesetter " << typesetter << ", span " << span);
      // Fonts of the caller's own, at 13 and 17 points.
      const handle base = a.CTFontCreateCopyWithAttributes(e.ctFont(kSans), 13, nullptr, 0);
      const handle other = a.CTFontCreateCopyWithAttributes(e.ctFont(kSans), 17, nullptr, 0);
      ASSERT_NE(base, 0u);
      ASSERT_NE(other, 0u);
      handle keys[] = {a.kCTFontAttributeName, a.kCTParagraphStyleAttributeName};
      handle values[] = {base, e.paragraphStyle(0)};
      const handle dict = a.CFDictionaryCreate(0, keys, values, 2, a.kCFTypeDictionaryKeyCallBacks,
                                               a.kCFTypeDictionaryValueCallBacks);
      const handle str = a.CFStringCreateWithCharacters(0, reinterpret_cast<const std::uint16_t*>(text.data()),
                                                        static_cast<std::int64_t>(text.size()));
      handle attr = a.CFAttributedStringCreate(0, str, dict);
      if (span) {
        const handle m = a.CFAttributedStringCreateMutableCopy(0, 0, attr);
        a.CFAttributedStringSetAttribute(m, cfRange{5, 8}, a.kCTFontAttributeName, other);
        a.CFRelease(attr);
        attr = m;
      }
      handle ln = 0;
      if (typesetter) {
        const handle ts = a.CTTypesetterCreateWithAttributedString(attr);
        for (handle h : {attr, str, dict, base, other}) a.CFRelease(h);
        ln = a.CTTypesetterCreateLine(ts, cfRange{0, 0});
        a.CFRelease(ts);
      } else {
        ln = a.CTLineCreateWithAttributedString(attr);
        for (handle h : {attr, str, dict, base, other}) a.CFRelease(h);
      }
      ASSERT_NE(ln, 0u);
      const handle runs = a.CTLineGetGlyphRuns(ln);
      std::vector<double> sizes;
      std::int64_t glyphs = 0;
      for (std::int64_t i = 0; i < a.CFArrayGetCount(runs); ++i) {
        const handle run = a.CFArrayGetValueAtIndex(runs, i);
        sizes.push_back(a.CTFontGetSize(a.CFDictionaryGetValue(a.CTRunGetAttributes(run), a.kCTFontAttributeName)));
        glyphs += a.CTRunGetGlyphCount(run);
      }
      EXPECT_EQ(sizes, (span ? std::vector<double>{13, 17} : std::vector<double>{13}));
      EXPECT_EQ(glyphs, static_cast<std::int64_t>(text.size()));
      a.CFRelease(ln);
    }
  }
}

// A line made of a whole attributed string at once is the line the typesetter makes of
// it: the same runs with the same glyphs, positions, string indices and attributes, for
// plain labels (made without the typesetter's pieces) and for every text that is not one;
// and the plain labels, and only they, take the short way.
TEST_F(Shaping, WholeStringLineIsTheTypesettersLine) {
  const ctAPI& a = shapingAPI();
  fonttest::wideFontSet fonts;  // Chinese labels in their own face
  coreText e(a);
  constexpr const char* kCJK = "Noto Sans CJK SC";
  struct Case {
    const char* name;
    std::u16string text;
    bool plain = false;  // made without the typesetter's pieces
    const char* family = "DejaVu Sans";
    int rtl = 0;
    double tracking = 0;
    bool kernOff = false;
    const char* lang = nullptr;
    std::int64_t spanFrom = -1;  // the span's font (17 points) from here to the end
  };
  const Case cases[] = {
      {.name = "label", .text = u"Open Settings", .plain = true},
      {.name = "digits and marks", .text = u"Add word: 42, \"quoted\" (x)", .plain = true},
      {.name = "one letter", .text = u"Q", .plain = true},
      {.name = "no letter", .text = u"12 + 7 = 19", .plain = true},
      {.name = "tracking", .text = u"Dictionary Translate", .plain = true, .tracking = 1.5},
      {.name = "kerning off", .text = u"AVATAR Wave", .plain = true, .kernOff = true},
      {.name = "language", .text = u"Review History", .plain = true, .lang = "tr"},
      {.name = "accent", .text = u"Caf\u00e9 menu", .plain = true},
      {.name = "Greek, Cyrillic and Latin", .text = u"\u03a9mega \u041f\u0440\u0438\u0432\u0435\u0442 ok", .plain = true},
      {.name = "Chinese", .text = u"\u6253\u5f00\u751f\u8bcd\u672c", .plain = true, .family = kCJK},
      {.name = "Chinese punctuation", .text = u"\u641c\u7d22\u8bcd\u3001\u610f\u601d\uff0c\u300c\u53e5\u5b50\u300d\u2026", .plain = true, .family = kCJK},
      {.name = "Chinese and Latin", .text = u"\u91ca\u4e49\uff1a\u4e2d\u6587 \u00b7 2.5 \u4e07\u6761 \u00b7 1.2 MB \u00b7 MIT", .plain = true, .family = kCJK},
      {.name = "Latin first", .text = u"API key \u5df2\u4fdd\u5b58", .plain = true, .family = kCJK},
      {.name = "kana and Han", .text = u"\u3072\u3089\u304c\u306a\u6f22\u5b57", .plain = true, .family = kCJK, .lang = "ja"},
      {.name = "ideographic space", .text = u"\u5168\u89d2\u3000\u7a7a\u683c", .plain = true, .family = kCJK},
      {.name = "full width", .text = u"\uff21\uff22\uff23 123", .plain = true, .family = kCJK},
      {.name = "right-to-left paragraph", .text = u"Remove Update", .rtl = 1},
      {.name = "span", .text = u"Open Settings", .spanFrom = 5},
      {.name = "combining mark", .text = u"Cafe\u0301 menu"},
      {.name = "fallback face", .text = u"Copy \u4e2d\u6587"},
      {.name = "tab", .text = u"Copy\tSearch"},
      {.name = "hebrew", .text = u"Help \u05e9\u05dc\u05d5\u05dd"},
      {.name = "arabic digits", .text = u"\u4e2d\u6587 \u0663", .family = kCJK},
      {.name = "emoji", .text = u"\u590d\u5236 \U0001F600", .family = kCJK},
      {.name = "emoji by default", .text = u"\u590d\u5236 \u231a", .family = kCJK},
      {.name = "hangul", .text = u"\ud55c\uad6d\uc5b4", .family = kCJK},
      {.name = "joiner", .text = u"\u4e2d\u200d\u6587", .family = kCJK},
      {.name = "direction mark", .text = u"\u4e2d\u6587\u200e", .family = kCJK},
  };
  const handle other = a.CTFontCreateCopyWithAttributes(e.ctFont(kSans), 17, nullptr, 0);
  ASSERT_NE(other, 0u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const handle font = e.ctFont(Style{.Family = c.family, .Size = 14});
    ASSERT_NE(font, 0u);
    std::vector<handle> keys{a.kCTFontAttributeName, a.kCTParagraphStyleAttributeName};
    std::vector<handle> values{font, e.paragraphStyle(c.rtl)};
    std::vector<handle> owned;
    if (c.tracking != 0) {
      keys.push_back(a.kCTTrackingAttributeName);
      owned.push_back(a.CFNumberCreate(0, kNumberFloat64, &c.tracking));
      values.push_back(owned.back());
    }
    if (c.kernOff) {
      const double zero = 0;
      keys.push_back(a.kCTKernAttributeName);
      owned.push_back(a.CFNumberCreate(0, kNumberFloat64, &zero));
      values.push_back(owned.back());
    }
    if (c.lang) {
      keys.push_back(a.kCTLanguageAttributeName);
      owned.push_back(cfString(a, c.lang));
      values.push_back(owned.back());
    }
    const handle dict = a.CFDictionaryCreate(0, keys.data(), values.data(), static_cast<std::int64_t>(keys.size()),
                                             a.kCFTypeDictionaryKeyCallBacks, a.kCFTypeDictionaryValueCallBacks);
    const auto units = static_cast<std::int64_t>(c.text.size());
    const handle str = a.CFStringCreateWithCharacters(0, reinterpret_cast<const std::uint16_t*>(c.text.data()), units);
    handle attr = a.CFAttributedStringCreate(0, str, dict);
    if (c.spanFrom >= 0) {
      const handle m = a.CFAttributedStringCreateMutableCopy(0, 0, attr);
      a.CFAttributedStringSetAttribute(m, cfRange{c.spanFrom, units - c.spanFrom}, a.kCTFontAttributeName, other);
      a.CFRelease(attr);
      attr = m;
    }
    const long plainBefore = zrct_plain_lines();
    const handle whole = a.CTLineCreateWithAttributedString(attr);
    EXPECT_EQ(zrct_plain_lines() - plainBefore, c.plain ? 1 : 0);
    const handle ts = a.CTTypesetterCreateWithAttributedString(attr);
    const handle typeset = a.CTTypesetterCreateLine(ts, cfRange{0, 0});
    ASSERT_NE(whole, 0u);
    ASSERT_NE(typeset, 0u);
    auto same = [&](cfRange x, cfRange y) { return x.location == y.location && x.length == y.length; };
    EXPECT_TRUE(same(a.CTLineGetStringRange(whole), a.CTLineGetStringRange(typeset)));
    const handle runsA = a.CTLineGetGlyphRuns(whole), runsB = a.CTLineGetGlyphRuns(typeset);
    ASSERT_EQ(a.CFArrayGetCount(runsA), a.CFArrayGetCount(runsB));
    for (std::int64_t i = 0; i < a.CFArrayGetCount(runsA); ++i) {
      const handle ra = a.CFArrayGetValueAtIndex(runsA, i), rb = a.CFArrayGetValueAtIndex(runsB, i);
      EXPECT_TRUE(same(a.CTRunGetStringRange(ra), a.CTRunGetStringRange(rb)));
      EXPECT_EQ(a.CTRunGetStatus(ra), a.CTRunGetStatus(rb));
      EXPECT_NE(a.CFEqual(a.CTRunGetAttributes(ra), a.CTRunGetAttributes(rb)) & 0xFF, 0);
      const std::int64_t n = a.CTRunGetGlyphCount(ra);
      ASSERT_EQ(n, a.CTRunGetGlyphCount(rb));
      const auto count = static_cast<std::size_t>(n);
      std::vector<std::uint16_t> idsA(count), idsB(count);
      std::vector<cgPoint> posA(count), posB(count);
      std::vector<cgSize> advA(count), advB(count);
      std::vector<std::int64_t> indA(count), indB(count);
      a.CTRunGetGlyphs(ra, cfRange{0, 0}, idsA.data());
      a.CTRunGetGlyphs(rb, cfRange{0, 0}, idsB.data());
      a.CTRunGetPositions(ra, cfRange{0, 0}, posA.data());
      a.CTRunGetPositions(rb, cfRange{0, 0}, posB.data());
      a.CTRunGetAdvances(ra, cfRange{0, 0}, advA.data());
      a.CTRunGetAdvances(rb, cfRange{0, 0}, advB.data());
      a.CTRunGetStringIndices(ra, cfRange{0, 0}, indA.data());
      a.CTRunGetStringIndices(rb, cfRange{0, 0}, indB.data());
      EXPECT_EQ(idsA, idsB);
      EXPECT_EQ(indA, indB);
      for (std::size_t k = 0; k < count; ++k) {
        // Exactly equal: the same sums in the same order.
        EXPECT_EQ(posA[k].x, posB[k].x) << k;
        EXPECT_EQ(posA[k].y, posB[k].y) << k;
        EXPECT_EQ(advA[k].w, advB[k].w) << k;
        EXPECT_EQ(advA[k].h, advB[k].h) << k;
      }
    }
    for (handle h : {typeset, ts, whole, attr, str, dict}) a.CFRelease(h);
    for (handle h : owned) a.CFRelease(h);
  }
  a.CFRelease(other);
}

// The face that draws a character depends only on the text, its style and the fonts
// installed, never on what was shaped before: b shaped alone, then a, then b again, must
// draw b the same both times. Each a draws differently from its b (so the pair could
// leave a trace): a font set without the CJK faces answers "no face" for the Chinese
// characters, and a language picks among the CJK faces.
TEST_F(Shaping, FallbackDoesNotDependOnWhatWasShapedBefore) {
  struct Side {
    std::u32string text;
    const char* lang = "";
    bool wide = true;  // the font set with the CJK and emoji faces, else the tests' own
  };
  struct Case {
    const char* name;
    Side a, b;
  };
  const Case cases[] = {
      {"set without the face first", {U"Copy \u4E2D\u6587", "", false}, {U"Copy \u4E2D\u6587"}},
      {"no language first", {U"\u4E2D\u6587\u8BCD\u5178"}, {U"\u4E2D\u6587\u8BCD\u5178", "zh-CN"}},
      {"a language first", {U"\u4E2D\u6587", "zh-CN"}, {U"\u4E2D\u6587"}},
      {"another language first", {U"\u4E2D\u6587", "ja"}, {U"\u4E2D\u6587", "zh-CN"}},
  };
  // Each run's family and glyphs; engines are made afresh for each shaping: only what the
  // platform keeps between them can carry history.
  using drawing = std::vector<std::pair<std::string, std::vector<std::uint32_t>>>;
  auto draw = [](const Side& s) {
    std::optional<fonttest::wideFontSet> fonts;
    if (s.wide) fonts.emplace();
    coreText e(shapingAPI());
    Style st = kSans;
    st.Lang = s.lang;
    drawing out;
    for (const auto& l : e.shape(s.text, st, {}, 0, false, false)) {
      for (const auto& r : l.runs) {
        std::vector<std::uint32_t> ids;
        for (const auto& g : r.glyphs) ids.push_back(g.ID);
        out.emplace_back(runFamily(r), std::move(ids));
      }
    }
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const drawing alone = draw(c.b);
    const drawing other = draw(c.a);
    EXPECT_EQ(draw(c.b), alone);
    EXPECT_NE(other, alone);
    ASSERT_FALSE(alone.empty());
    EXPECT_TRUE(alone.back().first.starts_with("Noto Sans CJK")) << alone.back().first;
  }
}

// --- glyph images ---------------------------------------------------------------------------

std::uint32_t glyphOf(coreText& e, const Style& st, char32_t r) {
  auto lines = e.shape(std::u32string(1, r), st, {}, 0, false, false);
  e.resetScratch();
  return lines.empty() || lines[0].runs.empty() || lines[0].runs[0].glyphs.empty() ? 0 : lines[0].runs[0].glyphs[0].ID;
}

// Coverage-weighted mean column of a mask, in device pixels from the glyph origin.
double inkCentre(const bitmap& b) {
  double sum = 0, weighted = 0;
  for (std::int64_t y = 0; y < b.h; ++y) {
    for (std::int64_t x = 0; x < b.w; ++x) {
      const double c = b.pix[static_cast<std::size_t>(y * b.w + x)];
      sum += c;
      weighted += c * static_cast<double>(b.left + x);
    }
  }
  return sum > 0 ? weighted / sum : 0;
}

TEST_F(Shaping, GlyphImages) {
  coreText e(shapingAPI());
  FontRef sans = e.font(kSans);
  ASSERT_TRUE(sans->shaded);
  EXPECT_EQ(e.glyph(sans, glyphOf(e, kSans, U' '), 2, 0, 0, false).w, 0);

  const std::uint32_t l = glyphOf(e, kSans, U'l');
  const bitmap at0 = e.glyph(sans, l, 1, 0, 5, false);
  const bitmap half = e.glyph(sans, l, 1, 0.5f, 5, false);
  ASSERT_GT(at0.w, 0);
  EXPECT_FALSE(at0.color);
  EXPECT_EQ(at0.pix.size(), static_cast<std::size_t>(at0.w * at0.h));
  EXPECT_GE(half.left - at0.left, 0);
  EXPECT_LE(half.left - at0.left, 1);
  EXPECT_NEAR(inkCentre(half) - inkCentre(at0), 0.5, 0.15);

  // Margins: 1 without smoothing (shade 5, and shades of fonts that are not shaded), 2 with it.
  const std::uint32_t h = glyphOf(e, kSans, U'H');
  cgRect r{};
  const std::uint16_t id = static_cast<std::uint16_t>(h);
  shapingAPI().CTFontGetBoundingRectsForGlyphs(sans->native, 0, &id, &r, 1);
  struct marginCase {
    Shade shade;
    int margin;
  };
  std::int64_t ink[6] = {};
  for (const marginCase c : {marginCase{5, 1}, marginCase{4, 2}, marginCase{0, 2}, marginCase{3, 2}}) {
    const bitmap b = e.glyph(sans, h, 2, 0, c.shade, false);
    EXPECT_EQ(b.left, static_cast<std::int64_t>(std::floor(r.x * 2)) - c.margin) << int(c.shade);
    EXPECT_EQ(b.top, static_cast<std::int64_t>(std::floor(-(r.y + r.h) * 2)) - c.margin) << int(c.shade);
    EXPECT_EQ(b.left + b.w, static_cast<std::int64_t>(std::ceil((r.x + r.w) * 2)) + c.margin) << int(c.shade);
    for (auto p : b.pix) ink[c.shade] += p;
  }
  EXPECT_GT(ink[4], ink[5]);  // white fill with smoothing: heavier strokes

  // A colour emoji: premultiplied RGBA.
  const Style emojiStyle{.Family = "Noto Color Emoji", .Size = 14};
  FontRef emoji = e.font(emojiStyle);
  const bitmap smile = e.glyph(emoji, glyphOf(e, emojiStyle, U'\U0001F600'), 2, 0, 0, false);
  ASSERT_TRUE(smile.color);
  ASSERT_EQ(smile.pix.size(), static_cast<std::size_t>(smile.w * smile.h * 4));
  int opaque = 0;
  for (std::size_t i = 0; i < smile.pix.size(); i += 4) {
    for (int c = 0; c < 3; ++c) ASSERT_LE(smile.pix[i + c], smile.pix[i + 3]);
    opaque += smile.pix[i + 3] == 255;
  }
  EXPECT_GT(opaque, 100);

  // A box above 2048 pixels gives no image.
  FontRef huge = e.font(Style{.Family = "DejaVu Sans", .Size = 1000});
  EXPECT_EQ(e.glyph(huge, h, 4, 0, 0, false).w, 0);
  EXPECT_TRUE(e.glyph(huge, h, 4, 0, 0, false).pix.empty());
}

TEST_F(Shaping, PlacementAnswers) {
  coreText e(shapingAPI());
  FontRef f = e.font(Style{.Family = "DejaVu Sans", .Size = 2});
  struct positionCase {
    float scale;
    int count;
  };
  for (const positionCase c : {positionCase{7, 3}, {5, 4}, {10, 2}, {17, 1}, {3, 5}, {0, 1}, {-1, 1}}) {
    EXPECT_EQ(e.positions(f, c.scale, true), std::make_pair(c.count, false)) << c.scale * 2;
  }
  EXPECT_EQ(e.baseline(10.0005f), 10.0f);
  EXPECT_EQ(e.baseline(10.002f), 11.0f);
  EXPECT_EQ(e.baseline(-0.5f), 0.0f);
  EXPECT_TRUE(std::signbit(e.baseline(-0.5f)));
  EXPECT_FALSE(e.join());
  auto [params, subpixel] = e.textParams();
  EXPECT_FALSE(subpixel);
  for (float g : params.GammaRatios) EXPECT_EQ(g, 0);
  EXPECT_EQ(params.Contrast, 0);
  EXPECT_EQ(params.SubpixelContrast, 0);
  struct greyCase {
    Shade shade;
    double grey;
  };
  for (const greyCase c : {greyCase{0, 0}, {1, 0.5371}, {2, 0.7354}, {3, 0.8808}, {4, 1}})
    EXPECT_NEAR(shadeGray(c.shade), c.grey, 1e-4);
}

}  // namespace
}  // namespace ruvi::text
