#include "ruvi/i18n/pseudo.hpp"

#include <string>

#include <gtest/gtest.h>

#include "ruvi/i18n/tags.hpp"

namespace ruvi::i18n {
namespace {

TEST(Pseudo, Recognised) {
  for (const char* yes : {"en-XA", "en_XA", "en-xa", "en-XA-u-nu-latn", "ar-XB", " ar_XB.UTF-8 "})
    EXPECT_TRUE(IsPseudo(yes)) << yes;
  for (const char* no : {"en-XB", "ar-XA", "en", "", "C"}) EXPECT_FALSE(IsPseudo(no)) << no;
  EXPECT_NE(dynamic_cast<accents*>(pseudoFor("en_XA").get()), nullptr);
  EXPECT_NE(dynamic_cast<bidi*>(pseudoFor("ar-XB").get()), nullptr);
  EXPECT_EQ(pseudoFor("en"), nullptr);
  // Each message gets its own count.
  EXPECT_NE(pseudoFor("en-XA"), pseudoFor("en-XA"));
  EXPECT_EQ(pseudoFor("ar-XB"), pseudoFor("ar-XB"));
}

// Formats literal pieces and argument values the way the formatter does.
std::string Accented(std::initializer_list<std::pair<bool, std::string>> pieces) {
  accents m;
  std::string out;
  for (const auto& [isArg, s] : pieces) out += isArg ? m.placeholder(s) : m.text(s);
  return m.wrap(out);
}

TEST(Pseudo, Accents) {
  EXPECT_EQ(Accented({{false, "Hello"}}), "[Ĥéļļö one]");
  EXPECT_EQ(Accented({{false, "Open "}, {true, "a.txt"}}), "[Öþéñ a.txt one]");
  EXPECT_EQ(Accented({}), "[]");
  EXPECT_EQ(Accented({{false, "x"}}), "[ẋ one]");
  EXPECT_EQ(Accented({{false, "Select All."}}), "[Šéļéçţ Åļļ. one two]");
  // Digits, punctuation, other scripts and broken bytes are copied but counted.
  EXPECT_EQ(Accented({{false, "1,2 мир\xff!!!"}}), "[1,2 мир\uFFFD!!! one two]");

  // 400 code points: target 160 bytes of fillers, which run through all
  // twenty words (132 bytes) and start again.
  std::string long_text(400, '.');
  std::string got = Accented({{false, long_text}});
  std::string fillers = got.substr(1 + 400, got.size() - 402);
  EXPECT_EQ(fillers.substr(0, 8), " one two");
  EXPECT_TRUE(fillers.ends_with(" nineteen twenty one two three four five six")) << fillers;
  EXPECT_GE(fillers.size(), 160u);
}

TEST(Pseudo, Bidi) {
  const std::string rlm = "\u200F", rlo = "\u202E", pdf = "\u202C";
  bidi m;
  auto word = [&](const std::string& w) { return rlm + rlo + w + pdf + rlm; };
  EXPECT_EQ(m.wrap(m.text("Save as")), word("Save") + " " + word("as"));
  EXPECT_EQ(m.text("  a\u00A0\tb  "), "  " + word("a") + "\u00A0\t" + word("b") + "  ");
  EXPECT_EQ(m.text(""), "");
  EXPECT_EQ(m.placeholder("3"), rlm + "3" + rlm);
  EXPECT_EQ(m.wrap("x"), "x");
}

TEST(Pseudo, Direction) {
  EXPECT_EQ(Direction("ar-XB"), kRightToLeft);
  EXPECT_EQ(Direction("en-XA"), kLeftToRight);
}

}  // namespace
}  // namespace ruvi::i18n
