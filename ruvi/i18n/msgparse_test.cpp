/*
 * Pins down what parseMessage accepts, the tree it builds, and the exact error text and byte
 * offset it gives for bad input. Input whose tree is inspected goes through the Parse helper,
 * which turns an unexpected syntax error into a test failure; bad input is given to parseMessage
 * directly so that the error can be read. Further tests hold the nesting limit, compare the
 * character classes with ICU's own properties, and run a good parse right after a failed one on
 * the same thread.
 */
#include "ruvi/i18n/msgparse.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/uchar.h>

namespace ruvi::i18n {
namespace {

// A syntax error is recorded as a non-fatal failure and an empty Message comes back, since a
// helper that returns a value cannot use the ASSERT macros.
Message Parse(std::string_view src) {
  auto m = parseMessage(src);
  EXPECT_TRUE(m.has_value()) << src << ": " << (m ? "" : m.error().Error());
  return m ? *m : Message{};
}

// The literal text of a sequence of literal nodes.
std::string Literal(const std::vector<node>& nodes) {
  // The text of a node of the wrong kind is still appended, so a mismatch shows up both as a kind
  // failure and in the compared string.
  std::string out;
  for (const node& n : nodes) {
    EXPECT_EQ(n.kind, nodeKind::literal);
    out += n.text;
  }
  return out;
}

TEST(Parse, LiteralsAndQuoting) {
  // An empty source gives no nodes at all, not one empty literal.
  EXPECT_TRUE(Parse("").nodes.empty());
  struct Case {
    std::string src, want;
  } cases[] = {
      {"plain text", "plain text"}, {"It''s", "It's"},   {"'{x}'", "{x}"},
      {"'{x", "{x"},                {"a'b", "a'b"},      {"end'", "end'"},
      {"'{''}'", "{'}"},            {"# top", "# top"},  {"'#", "'#"},
      {"bad \xff byte", "bad \xff byte"},
  };
  // Each source must come out as a single node, so quoted and unquoted stretches have to be
  // merged. In '{''}' the first quote opens, the doubled one stands for an apostrophe and the last
  // one closes, which leaves {'}. Outside a plural # is ordinary text, so the apostrophe in '#
  // quotes nothing and stays.
  for (const auto& c : cases) {
    Message m = Parse(c.src);
    ASSERT_EQ(m.nodes.size(), 1u) << c.src;
    EXPECT_EQ(Literal(m.nodes), c.want) << c.src;
    EXPECT_EQ(m.String(), c.src);
  }
}

TEST(Parse, NumberSign) {
  // An unquoted # directly in a plural case becomes a node of its own, while the quoted one joins
  // the text after it as one literal.
  Message m = Parse("{n, plural, one {# item} other {'#' items}}");
  ASSERT_EQ(m.nodes.size(), 1u);
  const node& p = m.nodes[0];
  ASSERT_EQ(p.cases.size(), 2u);
  EXPECT_EQ(p.cases[0].nodes[0].kind, nodeKind::numberSign);
  EXPECT_EQ(Literal(p.cases[1].nodes), "# items");
  // Directly inside a select case, also one nested in a plural, # is text.
  Message s = Parse("{n, plural, other {{g, select, other {#}}}}");
  // The path runs from the plural to its other case, to the select inside it, and to that select's
  // other case.
  EXPECT_EQ(Literal(s.nodes[0].cases[0].nodes[0].cases[0].nodes), "#");
}

TEST(Parse, Arguments) {
  for (const char* name : {"0", "10", "_x", "é"}) {
    Message m = Parse(std::string("{") + name + "}");
    ASSERT_EQ(m.nodes.size(), 1u);
    EXPECT_EQ(m.nodes[0].kind, nodeKind::simple);
    EXPECT_EQ(m.nodes[0].text, name);
  }
  EXPECT_EQ(Parse("{ n }").nodes[0].text, "n");
  EXPECT_EQ(Parse("{n,number,integer}").nodes[0].style, "integer");
  EXPECT_EQ(Parse("{n, number, integer }").nodes[0].style, "integer");
  // Braces inside a style are balanced, so the first } closes {x} and only the second ends the
  // argument. In the next check a quoted } does not end the style, and the quotes stay in the
  // stored text.
  EXPECT_EQ(Parse("{n, number, ::percent {x}}").nodes[0].style, "::percent {x}");
  EXPECT_EQ(Parse("{n, number, '}'}").nodes[0].style, "'}'");
  EXPECT_EQ(Parse("{d, date}").nodes[0].kind, nodeKind::date);
  EXPECT_EQ(Parse("{d,time,short}").nodes[0].kind, nodeKind::time);

  Message p = Parse("{n, plural, offset:1 =0 {none} one {one} other {#}}");
  EXPECT_EQ(p.nodes[0].offset, 1);
  EXPECT_EQ(p.Cases("n"), (std::vector<std::string>{"=0", "one", "other"}));
  EXPECT_EQ(Parse("{n, plural, offset: 1 other {#}}").nodes[0].offset, 1);
  EXPECT_EQ(Parse("{n,plural,one{a}other{b}}").nodes[0].cases.size(), 2u);
  // Keys keep the number as written, so =01 and =1 are different keys and no duplicate is
  // reported, although their exact operands are equal. The trailing zero of =0.50 counts too: F is
  // 50, not 5.
  Message ex = Parse("{n, plural, =01 {a} =1 {b} =0.50 {c} other {d}}");
  EXPECT_EQ(ex.nodes[0].cases[0].exact, ex.nodes[0].cases[1].exact);
  EXPECT_EQ(ex.nodes[0].cases[2].key, "=0.50");
  EXPECT_EQ(ex.nodes[0].cases[2].exact.F, 50u);
  EXPECT_EQ(Parse("{n, selectordinal, one {#st} other {#th}}").nodes[0].kind,
            nodeKind::selectordinal);
}

TEST(Parse, ArgsAndCases) {
  Message m = Parse("{a} {b, number} {a, plural, other {{c}}}");
  // The argument a is first met as plain {a} and later as a plural: it keeps its first position
  // but takes the kind of the later use. The c inside a case is collected as well, with an empty
  // kind because it has no type.
  EXPECT_EQ(m.Args(), (std::vector<Arg>{{"a", "plural"}, {"b", "number"}, {"c", ""}}));
  EXPECT_TRUE(Parse("no args").Args().empty());
  Message n = Parse("{g, select, f {{g, select, x {} other {}}} other {}}");
  // Keys come in source order with nested cases included: f, then x and other from the inner
  // select on the same name. The outer other is already listed and is not repeated.
  EXPECT_EQ(n.Cases("g"), (std::vector<std::string>{"f", "x", "other"}));
  EXPECT_TRUE(n.Cases("h").empty());
}

// The message and the offset are both part of the contract. For a word that is rejected the offset
// lies just behind it: in {x, numbr} the type starts at byte 4 and the error is at 9. A missing
// other case is only known at the closing brace, so that offset lies behind the brace.
TEST(Parse, SyntaxErrors) {
  struct Case {
    std::string src;
    std::string err;
    // Counted in bytes from the start of src. The offset number with 16 digits starts at byte 19
    // and is refused at 35, after its last digit, with the same message as a missing number.
    int offset;
  } cases[] = {
      {"}", "unmatched }", 0},
      {"a {b} }", "unmatched }", 6},
      {"{ }", "an argument has no name", 2},
      {"{,}", "an argument has no name", 1},
      {"{01}", "\"01\" is not an argument name", 3},
      {"{1a}", "\"1a\" is not an argument name", 3},
      {"{x", "unclosed argument {x", 2},
      {"{x ", "unclosed argument {x", 3},
      {"{x y}", "expected , or } after the argument name \"x\"", 3},
      {"{x, }", "the argument \"x\" has no type", 4},
      {"{x, numbr}", "unknown argument type \"numbr\" (want number, date, time, plural, "
                     "selectordinal or select)", 9},
      {"{x, Number}", "unknown argument type \"Number\" (want number, date, time, plural, "
                      "selectordinal or select)", 10},
      {"{x, number, }", "the number argument \"x\" has an empty style", 12},
      {"{x, number, {a}", "unclosed style", 15},
      {"{x, date, 'abc}", "unclosed quote in a style", 10},
      {"{x, number x}", "unclosed argument {x, number", 11},
      {"{x, time", "unclosed argument {x, time", 8},
      {"{x, plural}", "expected , after plural", 10},
      {"{x, select", "expected , after select", 10},
      {"{x, plural, offset: other {}}", "offset: needs a number", 20},
      {"{x, plural, offset:1234567890123456 other {}}", "offset: needs a number", 35},
      {"{x, plural, offset :1 other {}}", "\"offset\" is not a plural category (zero, one, two, "
                                          "few, many, other)", 18},
      {"{x, select, offset:1 other {}}", "expected { after the case offset", 18},
      {"{x, plural, =1. {a} other {b}}", "=1. is not a number", 15},
      {"{x, plural, =.5 {a} other {b}}", "=.5 is not a number", 15},
      {"{x, plural, =1.2.3 {a} other {b}}", "=1.2.3 is not a number", 18},
      {"{x, plural, = {a} other {b}}", "= is not a number", 13},
      {"{x, plural, {a}}", "expected a case of the plural argument \"x\"", 12},
      {"{x, select, =1 {a} other {b}}", "expected a case of the select argument \"x\"", 12},
      {"{x, plural, some {a} other {b}}", "\"some\" is not a plural category (zero, one, two, "
                                          "few, many, other)", 16},
      {"{x, plural, One {a} other {b}}", "\"One\" is not a plural category (zero, one, two, "
                                         "few, many, other)", 15},
      {"{x, select, a {} a {}}", "the select argument \"x\" has the case a twice", 18},
      {"{x, plural, =1 {} =1 {} other {}}", "the plural argument \"x\" has the case =1 twice", 20},
      {"{x, select, a b}", "expected { after the case a", 14},
      {"{x, select, a", "expected { after the case a", 13},
      {"{x, select, a {b", "unclosed case a", 16},
      {"{x, select, a {b}", "unclosed select argument \"x\"", 17},
      {"{x, selectordinal, ", "unclosed selectordinal argument \"x\"", 19},
      {"{x, select, male {a} female {b}}", "the select argument \"x\" has no other case", 32},
      {"{x, plural, zero {} one {} two {} few {} many {}}",
       "the plural argument \"x\" has no other case", 49},
  };
  for (const auto& c : cases) {
    auto m = parseMessage(c.src);
    ASSERT_FALSE(m.has_value()) << c.src;
    EXPECT_EQ(m.error().Err, c.err) << c.src;
    EXPECT_EQ(m.error().Offset, c.offset) << c.src;
    // The error carries the whole source, not just the part that was read.
    EXPECT_EQ(m.error().Message, c.src);
  }
}

TEST(Parse, ErrorText) {
  auto m = parseMessage("{x, select, a {\"b\n}");
  ASSERT_FALSE(m.has_value());
  // The quoted source is escaped, so the quote and the line break appear as \" and \n in the raw
  // string. Offset 19 is the end of the input: the last } closes the case and leaves the select
  // open.
  EXPECT_EQ(m.error().Error(),
            R"(i18n: unclosed select argument "x" at offset 19 of "{x, select, a {\"b\n}")");
}

// Each level opens with 19 bytes and puts the next level inside its other case, so the depth of
// the input equals levels.
std::string Nested(int levels) {
  std::string s;
  for (int i = 0; i < levels; i++) s += "{n, plural, other {";
  s += "#";
  for (int i = 0; i < levels; i++) s += "}}";
  return s;
}

TEST(Parse, DepthLimit) {
  EXPECT_TRUE(parseMessage(Nested(32)).has_value());
  auto deep = parseMessage(Nested(33));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().Err, "arguments nest too deep");
  // The error is raised right after the opening brace of the 33rd case, that is 33 * 19 = 627
  // bytes in, before the # is read.
  EXPECT_EQ(deep.error().Offset, 33 * 19);
  // Far deeper input stops at the limit instead of exhausting the stack.
  EXPECT_FALSE(parseMessage(Nested(100000)).has_value());
}

TEST(Parse, CharacterClasses) {
  for (char32_t r : {U'\t', U'\r', U' ', U'\u0085', U'\u200E', U'\u2029'}) EXPECT_TRUE(isPatternSpace(r));
  // No-break space and ideographic space are white space in Unicode but not Pattern_White_Space,
  // so they must not separate words.
  for (char32_t r : {U'\u00A0', U'a', U'\u3000'}) EXPECT_FALSE(isPatternSpace(r));
  for (char32_t r : {U'!', U'/', U'@', U'`', U'~', U'\u00A7', U'\u00D7', U'\u2190', U'\u3001', U'\uFE46'})
    EXPECT_TRUE(isPatternSyntax(r));
  for (char32_t r : {U'_', U'a', U'0', U'\u00E9', U'\u2054', U'\u3000'}) EXPECT_FALSE(isPatternSyntax(r));
  // The ASCII answers come from a table of their own: they must agree with
  // the Unicode properties character for character.
  for (char32_t r = 0; r < 0x80; r++) {
    // ICU returns an integer type, hence the comparison with 0. The cast prints the code point as
    // a number, as a char32_t cannot be streamed to a narrow stream.
    EXPECT_EQ(isPatternSpace(r), u_hasBinaryProperty(r, UCHAR_PATTERN_WHITE_SPACE) != 0) << static_cast<unsigned>(r);
    EXPECT_EQ(isPatternSyntax(r), u_hasBinaryProperty(r, UCHAR_PATTERN_SYNTAX) != 0) << static_cast<unsigned>(r);
  }
}

TEST(Parse, WordsEndAtNonASCIISpaceAndSyntax) {
  struct Case {
    std::string src, name, key;
  } cases[] = {
      {"{n\u2028, select, a\u2029{x} other {y}}", "n", "a"},  // line and paragraph separators
      {"{\u00E9t\u00E9, select, \u00FCber {x} other {y}}", "\u00E9t\u00E9", "\u00FCber"},
      {"{a\u00A0b, select, c\u3000d {x} other {y}}", "a\u00A0b", "c\u3000d"},  // no-break and ideographic space are word characters
      {"{x\xFF, select, k\xC3 {x} other {y}}", "x\xFF", "k\xC3"},  // invalid bytes belong to the word
  };
  for (const auto& c : cases) {
    Message m = Parse(c.src);
    ASSERT_EQ(m.nodes.size(), 1u) << c.src;
    EXPECT_EQ(m.nodes[0].text, c.name) << c.src;
    ASSERT_EQ(m.nodes[0].cases.size(), 2u) << c.src;
    // For the key ending in \xC3, a lead byte with no continuation, the space behind it must still
    // end the word and not be swallowed as part of a character.
    EXPECT_EQ(m.nodes[0].cases[0].key, c.key) << c.src;
  }
  // Pattern syntax beyond ASCII ends a name too (here an ideographic comma).
  auto bad = parseMessage("{n\u3001}");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Err, "expected , or } after the argument name \"n\"");
  // The offset is the first byte of the comma, which is not consumed.
  EXPECT_EQ(bad.error().Offset, 2);
}

TEST(Parse, FailedParseLeavesNothingBehind) {
  // A parse that stops deep inside cases must not hand its half-read nodes
  // to the next parse on the same thread.
  for (const char* bad : {"a {n, plural, one {b {m, select, x {c} y {d", "{n, plural, one {x} other {y}}}",
                          "{n, select, a {{m, plural, =1 {#} other {# {k}}}} b {q}}"}) {
    // The three inputs fail at different stages: at the end of input inside nested cases, at a
    // stray } after a complete argument, and at a select whose cases were all read but include no
    // other.
    EXPECT_FALSE(parseMessage(bad).has_value()) << bad;
    Message m = Parse("x {n, plural, =2 {two} other {# more}} y");
    // Leftover nodes from the failed parse would change this count, or the case counts and texts
    // checked below.
    ASSERT_EQ(m.nodes.size(), 3u);
    EXPECT_EQ(m.nodes[0].text, "x ");
    EXPECT_EQ(m.nodes[2].text, " y");
    const node& p = m.nodes[1];
    ASSERT_EQ(p.cases.size(), 2u);
    EXPECT_EQ(p.cases[0].key, "=2");
    EXPECT_EQ(p.cases[0].exact.I, 2u);
    EXPECT_EQ(Literal(p.cases[0].nodes), "two");
    ASSERT_EQ(p.cases[1].nodes.size(), 2u);
    EXPECT_EQ(p.cases[1].nodes[0].kind, nodeKind::numberSign);
    EXPECT_EQ(p.cases[1].nodes[1].text, " more");
  }
}

}  // namespace
}  // namespace ruvi::i18n
