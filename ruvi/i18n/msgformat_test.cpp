/*
 * Checks message formatting from end to end: a source text is parsed, formatted with named values
 * for a locale, and compared with the expected string. Table rows run through one helper, which
 * reports a parse failure itself, while the last two tests call the decimal text helpers directly.
 * The expected strings pin locale output such as separators, no-break spaces and plural
 * categories. One test shares parsed messages between threads, after taking its expected texts on
 * a single thread.
 */
#include "ruvi/i18n/msgformat.hpp"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace ruvi::i18n {
namespace {

// EXPECT_TRUE doesn't stop the test, so a source that fails to parse is reported here and yields
// an empty string instead of dereferencing an empty result.
std::string Fmt(std::string_view src, std::string_view locale, const Args& args) {
  auto m = parseMessage(src);
  EXPECT_TRUE(m.has_value()) << src;
  return m ? m->Format(locale, args) : "";
}

class Named : public Stringer {
 public:
  std::string String() const override { return "named"; }
};

// A missing argument comes back as its name in braces, without type or cases, while a null writes
// nothing. Text such as "1.50" stays as written in a plain argument, but a number argument gives
// it the locale's separator, "1,50" in German. The integer style takes ties to the even neighbour
// (2.5 to 2, 3.5 to 4), whereas "::.0" turns 2.25 into 2.3. Select keys aren't trimmed, so " a"
// falls to other.
TEST(Format, ArgumentsAndValues) {
  struct Case {
    std::string src, locale;
    Args args;
    std::string want;
  } cases[] = {
      {"{n}", "en", {}, "{n}"},
      {"a {n, plural, other {x}} {s, select, other {y}} b", "en", {}, "a {n} {s} b"},
      {"{n}", "en", {{"n", nullptr}}, ""},
      {"{n}", "de", {{"n", "1.50"}}, "1.50"},
      {"{n, number}", "de", {{"n", "1.50"}}, "1,50"},
      {"{n, number}", "en", {{"n", "1.50"}}, "1.50"},
      {"{n, number}", "en", {{"n", 1.5}}, "1.5"},
      {"{n, number}", "en", {{"n", 1234567}}, "1,234,567"},
      {"{n, number}", "en", {{"n", "abc"}}, "abc"},
      {"{n, number, integer}", "en", {{"n", 2.5}}, "2"},
      {"{n, number, integer}", "en", {{"n", 3.5}}, "4"},
      {"{n, number, ::.0}", "en", {{"n", 2.25}}, "2.3"},
      {"{n, number, ::.00 group-off}", "en", {{"n", "12345.6"}}, "12345.60"},
      {"{n, number, ::group-off\u00A0.0#}", "en", {{"n", 12345.678}}, "12345.68"},
      {"{n, number, ::\u00E0.00}", "en", {{"n", 12345.678}}, "12,345.678"},
      {"{n, number, ::.}", "en", {{"n", "2.50"}}, "2.50"},
      {"{n, number, percent}", "en", {{"n", 0.25}}, "25%"},
      {"{n, number, percent}", "fr", {{"n", "0.25"}}, "25\u00A0%"},
      {"{n, number, #,##0.00}", "en", {{"n", 7}}, "7"},
      {"{n}", "en", {{"n", true}}, "true"},
      {"{n}", "en", {{"n", base::Error("boom")}}, "boom"},
      {"{n}", "en", {{"n", std::shared_ptr<const Stringer>(std::make_shared<Named>())}}, "named"},
      {"{n}", "en", {{"n", -1234}}, "-1,234"},
      {"{n}", "en", {{"n", 0.1f}}, "0.1"},
      {"{n}", "en", {{"n", std::uint8_t{200}}}, "200"},
      {"{n}", "en", {{"n", Operands{12, 2, 1, 50, 5, 0}}}, "12.50"},
      {"{s, select, true {yes} other {no}}", "en", {{"s", true}}, "yes"},
      {"{s, select, 3 {three} other {x}}", "en", {{"s", 3}}, "three"},
      {"{s, select, a {A} other {x}}", "en", {{"s", " a"}}, "x"},
      {"{s, select, a {A} other {x}}", "en", {{"s", nullptr}}, "x"},
      {"{0} and {1}", "en", {{"0", "zero"}, {"1", "one"}}, "zero and one"},
  };
  for (const auto& c : cases) EXPECT_EQ(Fmt(c.src, c.locale, c.args), c.want) << c.src;
}

TEST(Format, NumbersWithManyDigits) {
  // More than 18 integer or fraction digits: written as the number it is,
  // through text, operands, offsets and the number sign alike.
  const std::string big = "123456789012345678901234";
  // 25 fraction digits, more than a double can hold, so a detour through floating point would
  // change the text.
  const std::string longFraction = "0.1234567890123456789012345";
  EXPECT_EQ(Fmt("{n, number, group-off}", "en", {{"n", big}}), big);
  EXPECT_EQ(Fmt("{n, number}", "en", {{"n", longFraction}}), longFraction);
  EXPECT_EQ(Fmt("{n, number, group-off}", "en", {{"n", *parseOperands(big)}}), big);
  EXPECT_EQ(Fmt("{n}", "en", {{"n", *parseOperands(longFraction)}}), longFraction);
  // The sign shows the value less the offset: ...234 becomes ...233, with every digit kept.
  EXPECT_EQ(Fmt("{n, plural, offset:1 other {#}}", "en", {{"n", big}}),
            "123,456,789,012,345,678,901,233");
  // The borrow runs through all the zeros of the whole part, and the .5 stays untouched.
  EXPECT_EQ(Fmt("{n, plural, offset:2 other {#}}", "en", {{"n", "10000000000000000000000.5"}}),
            "9,999,999,999,999,999,999,998.5");
  // Russian picks "one" for whole numbers ending in 1 but not 11. The value is above the 64-bit
  // range, so its last digits must survive for the category to be right.
  EXPECT_EQ(Fmt("{n, plural, one {# one} other {# other}}", "ru",
                {{"n", "1000000000000000000001"}}),
            "1\u00A0000\u00A0000\u00A0000\u00A0000\u00A0000\u00A0000\u00A0001 one");
}

TEST(Format, Plural) {
  const std::string items = "{n, plural, =0 {none} one {# item} other {# items}}";
  // The value 1 fits both =1 and one, and the explicit case must win. It compares by value, so
  // "1.00" matches too, but -1 doesn't.
  const std::string exactly = "{n, plural, =1 {exactly one} =0 {none} one {# item} other {# items}}";
  // Explicit cases compare before the offset is taken off, categories after: 1 gives "just you",
  // while 2 becomes 1 and selects one.
  const std::string offset =
      "{n, plural, offset:1 =1 {just you} one {you and # other} other {you and # others}}";
  // Written fraction digits count only for text: "1.0" is other in English, but the double 1.0 is
  // one. 0.0004 is displayed as 0 yet doesn't match =0, since the comparison uses the value and
  // not its rounded display.
  struct Case {
    std::string src;
    Value n;
    std::string want;
  } cases[] = {
      {items, 0, "none"},
      {items, 1, "1 item"},
      {items, "1.0", "1.0 items"},
      {items, 1.0, "1 item"},
      {items, 0.0004, "0 items"},
      {items, 2, "2 items"},
      {items, 1234, "1,234 items"},
      {items, -1, "-1 item"},
      {items, "abc", "abc items"},
      {items, true, "true items"},
      {exactly, "1", "exactly one"},
      {exactly, "1.0", "exactly one"},
      {exactly, "1.00", "exactly one"},
      {exactly, -1, "-1 item"},
      {exactly, "-0", "-0 items"},
      {offset, 1, "just you"},
      {offset, 2, "you and 1 other"},
      {offset, 3, "you and 2 others"},
      {offset, "2.5", "you and 1.5 others"},
      {offset, 0, "you and -1 other"},
      {"{n, selectordinal, one {#st} two {#nd} few {#rd} other {#th}}", 22, "22nd"},
      {"{n, selectordinal, one {#st} two {#nd} few {#rd} other {#th}}", 11, "11th"},
      {"{n, plural, one {# {g, select, f {her} other {his}}} other {#}}", 1, "1 {g}"},
  };
  // Many rows share a source, so the label adds the value.
  for (const auto& c : cases)
    EXPECT_EQ(Fmt(c.src, "en", {{"n", c.n}}), c.want) << c.src << " n=" << valueString("en", c.n);
}

TEST(Format, Dates) {
  using namespace std::chrono;
  Time utc{sys_days{2024y / March / 5} + 13h + 4min + 5s, 0s};
  // Same instant as above, so only the clock reading and the suffix differ: 13:04:05Z reads
  // 18:34:05+05:30.
  Time ist{utc.instant, 5h + 30min};
  Time west{utc.instant, -3h};
  EXPECT_EQ(Fmt("{d, date}", "de", {{"d", utc}}), "2024-03-05T13:04:05Z");
  EXPECT_EQ(Fmt("{d, time, short}", "ja", {{"d", ist}}), "2024-03-05T18:34:05+05:30");
  EXPECT_EQ(Fmt("{d}", "en", {{"d", west}}), "2024-03-05T10:04:05-03:00");
  // Text given to a date argument passes through unchanged.
  EXPECT_EQ(Fmt("{d, date, long}", "en", {{"d", "tomorrow"}}), "tomorrow");
}

TEST(Format, PseudoLocales) {
  // Literal text is accented and gains the word "one" inside the brackets; inserted values and
  // unfilled placeholders keep their letters.
  EXPECT_EQ(Fmt("Hello", "en-XA", {}), "[Ĥéļļö one]");
  EXPECT_EQ(Fmt("Open {file}", "en-XA", {{"file", "a.txt"}}), "[Öþéñ a.txt one]");
  EXPECT_EQ(Fmt("Open {file}", "en-XA", {}), "[Öþéñ {file} one]");
  EXPECT_EQ(Fmt("", "en-XA", {}), "[]");
  // English numbers and plural rules, accented text of the chosen case.
  EXPECT_EQ(Fmt("{n, plural, one {# file} other {# files}}", "en-XA", {{"n", 1234}}),
            "[1,234 ƒîļéš one]");
  const std::string rlm = "\u200F", rlo = "\u202E", pdf = "\u202C";
  EXPECT_EQ(Fmt("Save as {n}", "ar-XB", {{"n", 3}}),
            rlm + rlo + "Save" + pdf + rlm + " " + rlm + rlo + "as" + pdf + rlm + " " + rlm + "3" + rlm);
  // The catalogue's path: a pseudo display locale writes numbers like the
  // language the message came from.
  auto m = parseMessage("{n, number}");
  // With no literal text there is nothing to lengthen, so only the brackets are added.
  EXPECT_EQ(m->format("en-XA", "de", {{"n", "1.5"}}), "[1,5]");
  EXPECT_EQ(m->format("de-AT", "de", {{"n", "1.5"}}), "1,5");
}

TEST(Format, ManyThreadsAgreeWithOneThread) {
  // More locales and number styles than a thread keeps at hand, so entries
  // are replaced while other threads format with them.
  const std::vector<std::string> locales = {
      "en", "de", "fr", "ru", "ar-EG", "hi", "en-XA", "ar-XB", "pl", "ja", "de-CH",
      "en-IN", "ar-EG-u-nu-latn", "cy", "lt", "sl", "he", "uk", "pt-PT", "es-419"};
  const std::vector<std::string> sources = {
      "{n, plural, =0 {none} one {# file} other {# files}}",
      "{n, selectordinal, one {#st} two {#nd} few {#rd} other {#th}} {n, number, ::.00}",
      "{n, number, percent} {n, number, integer} {n, number, ::.0# group-off} {n}",
  };
  const std::vector<Value> values = {0, 1, 2, 3, 5, 22, 1234.5, "1.50", "1000000.125"};
  struct Case {
    // Points into msgs, which must be filled completely before the first case is made, because
    // growing the vector would move its elements.
    const Message* m;
    std::string locale;
    Args args;
    std::string want;
  };
  std::vector<Message> msgs;
  for (const auto& src : sources) msgs.push_back(*parseMessage(src));
  std::vector<Case> cases;
  // Expected texts come from this thread before the others start: 3 sources, 20 locales and 9
  // values make 540 cases.
  for (const Message& m : msgs)
    for (const auto& l : locales)
      for (const Value& v : values) cases.push_back({&m, l, {{"n", v}}, m.Format(l, {{"n", v}})});

  // Workers only count mismatches; the one assertion runs after the join.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < 8; t++) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; round++) {
        for (std::size_t i = 0; i < cases.size(); i++) {
          // Thread 0 steps through all cases in order; thread 2 starts at 2 and steps by 5, so the
          // threads ask for different locales at the same time.
          const Case& c = cases[(i * (2 * t + 1) + t) % cases.size()];  // a different order per thread
          if (c.m->Format(c.locale, c.args) != c.want) wrong++;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Rows cover a sign change (0.5 - 1 = -0.5), fraction zeros that must stay ("2.50", "1.05"), and a
// result one below the smallest 64-bit integer.
TEST(Format, MinusOffset) {
  struct Case {
    std::string digits;
    std::int64_t offset;
    std::string want;
  } cases[] = {
      {"5", 0, "5"},          {"5", 1, "4"},        {"1", 1, "0"},       {"0", 1, "-1"},
      {"-5", 1, "-6"},        {"0.5", 1, "-0.5"},   {"2.50", 1, "1.50"}, {"-0.5", 2, "-2.5"},
      {"9223372036854775807", 1, "9223372036854775806"},
      {"-9223372036854775808", 1, "-9223372036854775809"},
      {"1.05", 1, "0.05"},
  };
  for (const auto& c : cases) EXPECT_EQ(minusOffset(c.digits, c.offset), c.want) << c.digits;
}

TEST(Format, ToNumber) {
  EXPECT_FALSE(toNumber(std::nan("")).has_value());
  EXPECT_FALSE(toNumber(HUGE_VAL).has_value());
  EXPECT_FALSE(toNumber(nullptr).has_value());
  EXPECT_FALSE(toNumber(true).has_value());
  EXPECT_FALSE(toNumber("+1").has_value());
  EXPECT_FALSE(toNumber("1e5").has_value());
  EXPECT_FALSE(toNumber("1,000").has_value());
  // Surrounding spaces are dropped before the digits are checked.
  EXPECT_EQ(toNumber(" -2.5 ")->digits, "-2.5");
  EXPECT_TRUE(toNumber("2.5")->exact);
  // Large doubles are written out in full, since decimal text has no exponent form.
  EXPECT_EQ(toNumber(1e21)->digits, "1000000000000000000000");
  EXPECT_EQ(toNumber(0.1)->digits, "0.1");
  // A double has no written fraction digits, so they don't count for the plural rules.
  EXPECT_FALSE(toNumber(0.1)->exact);
  // The largest unsigned 64-bit value, which a signed integer or a double would not keep.
  EXPECT_EQ(toNumber(std::uint64_t{18446744073709551615ULL})->digits, "18446744073709551615");
}

}  // namespace
}  // namespace ruvi::i18n
