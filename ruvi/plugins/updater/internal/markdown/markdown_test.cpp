/*
 * Holds the parser and the HTML writer to tables of input and expected output. Parse turns each
 * input into a tree, and the dump overloads call each other to flatten that tree into one string,
 * so a single comparison covers kinds, nesting and text. The HTML tests compare the written markup
 * instead. A failing row prints its input, since the tables have no row names.
 */
#include "ruvi/plugins/updater/internal/markdown/markdown.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ruvi::updater::markdown {
namespace {

// A compact form of a tree, so that tables state whole expected trees:
// p(...) h1(...) ul[li(...) ...] ol[...] q(...) code"..." hr; inlines "text" `code`
// em(...) strong(...) a<url>(...), siblings separated by one space.
std::string dump(const std::vector<Inline>& inlines);

// Text goes in unescaped, so a quote or bracket in the input looks the same as one the dump adds;
// keep such characters unambiguous in new rows.
std::string dump(const Inline& in) {
  switch (in.Kind) {
    case markdown::Text: return '"' + in.Text + '"';
    case Code: return '`' + in.Text + '`';
    case Emphasis: return "em(" + dump(in.Children) + ")";
    case Strong: return "strong(" + dump(in.Children) + ")";
    case Link: return "a<" + in.URL + ">(" + dump(in.Children) + ")";
  }
  // Reached only when Kind holds a value outside the enum.
  return "?";
}

std::string dump(const std::vector<Inline>& inlines) {
  std::string s;
  // An empty s can stand for "first sibling" because each inline dumps to at least its delimiters,
  // even with no text.
  for (const Inline& in : inlines) s += (s.empty() ? "" : " ") + dump(in);
  return s;
}

std::string dump(const std::vector<Block>& blocks);

std::string dump(const Block& b) {
  switch (b.Kind) {
    case Paragraph: return "p(" + dump(b.Inlines) + ")";
    case Heading: return "h" + std::to_string(b.Level) + "(" + dump(b.Inlines) + ")";
    case List: {
      std::string s = b.Ordered ? "ol[" : "ul[";
      // An item without blocks still shows, as "li()", so empty items are counted.
      for (std::size_t k = 0; k < b.Items.size(); k++) s += (k ? " li(" : "li(") + dump(b.Items[k]) + ")";
      return s + "]";
    }
    case Quote: return "q(" + dump(b.Blocks) + ")";
    case CodeBlock: return "code\"" + b.Text + "\"";
    case Rule: return "hr";
  }
  return "?";
}

std::string dump(const std::vector<Block>& blocks) {
  std::string s;
  for (const Block& b : blocks) s += (s.empty() ? "" : " ") + dump(b);
  return s;
}

struct Case {
  const char* in;
  const char* want;
};

TEST(Parse, Blocks) {
  // Rows often come in pairs on either side of a rule. Nine digits make a list marker, ten do not.
  // "1." may interrupt a paragraph, "2." may not. An unmarked line after "- a" joins the item, but
  // after "> a" it starts a new paragraph. In "- a\n - b" the second marker is indented by 1, less
  // than the content width of 2, yet nests because it is deeper than the first marker.
  const Case cases[] = {
      {"", ""},
      {"\n  \n\t\n", ""},
      {"Title\n---", "p(\"Title\") hr"},
      {"Title\n===", "p(\"Title ===\")"},
      {"    indented\n  more", "p(\"indented more\")"},
      {"# C#", "h1(\"C\")"},
      {"# Title ##", "h1(\"Title\")"},
      {"#", "h1()"},
      {"###### six", "h6(\"six\")"},
      {"#tag", "p(\"#tag\")"},
      {"####### x", "p(\"####### x\")"},
      {"```go\na\n  b\n~~~\n```", "code\"a\n  b\n~~~\""},
      {"~~~\nx\n```\ny", "code\"x\n```\ny\""},
      {"```\n", "code\"\""},
      {"- - -", "hr"},
      {"* * *", "hr"},
      {"-", "p(\"-\")"},
      {"- ", "ul[li()]"},
      {"a\n2. b", "p(\"a 2. b\")"},
      {"a\n1. b", "p(\"a\") ol[li(p(\"b\"))]"},
      {"a\n- b", "p(\"a\") ul[li(p(\"b\"))]"},
      {"3. x", "ol[li(p(\"x\"))]"},
      {"1) x", "ol[li(p(\"x\"))]"},
      {"1234567890. x", "p(\"1234567890. x\")"},
      {"123456789. x", "ol[li(p(\"x\"))]"},
      {"- a\n\n- b", "ul[li(p(\"a\")) li(p(\"b\"))]"},
      {"- a\n* b", "ul[li(p(\"a\")) li(p(\"b\"))]"},
      {"- a\n1. b", "ul[li(p(\"a\"))] ol[li(p(\"b\"))]"},
      {"- a\n\nb", "ul[li(p(\"a\"))] p(\"b\")"},
      {"- a\nb", "ul[li(p(\"a b\"))]"},
      {"- a\n - b", "ul[li(p(\"a\") ul[li(p(\"b\"))])]"},
      {"- a\n\n  second", "ul[li(p(\"a\") p(\"second\"))]"},
      {"- a\n> q", "ul[li(p(\"a\"))] q(p(\"q\"))"},
      {"> a\nb", "q(p(\"a\")) p(\"b\")"},
      {"> a\n> b", "q(p(\"a b\"))"},
      {"> > x", "q(q(p(\"x\")))"},
      {"> a\n\n> b", "q(p(\"a\")) q(p(\"b\"))"},
      {"- > x", "ul[li(q(p(\"x\")))]"},
      {"a\r\nb\rc", "p(\"a b\rc\")"},
      {"<b>bold</b>", "p(\"<b>bold</b>\")"},
  };
  for (const Case& c : cases) EXPECT_EQ(dump(Parse(c.in)), c.want) << "input: " << c.in;
}

TEST(Parse, Inlines) {
  const Case cases[] = {
      {"\\*x\\*", "\"*x*\""},
      {"\\a \\", "\"\\a \\\""},
      {"*a*", "em(\"a\")"},
      {"**a**", "strong(\"a\")"},
      {"***a***", "strong(\"*a\") \"*\""},
      {"_a_ __b__", "em(\"a\") \" \" strong(\"b\")"},
      {"a * b", "\"a * b\""},
      {"x * y*", "\"x * y*\""},
      {"snake_case_name", "\"snake_case_name\""},
      {"*a **b** c*", "em(\"a \" strong(\"b\") \" c\")"},
      {"*a `*` b*", "em(\"a \" `*` \" b\")"},
      {"`a\nb`", "`a b`"},
      {"`` a`b ``", "`a`b`"},
      {"``", "\"``\""},
      {"[x](/docs)", "\"x\""},
      {"[x](https://a.b)", "a<https://a.b>(\"x\")"},
      {"[*x*](mailto:a@b)", "a<mailto:a@b>(em(\"x\"))"},
      {"[x](https://a/(b)c)", "a<https://a/(b>(\"x\") \"c)\""},
      {"[l](<https://a> \"title\")", "a<https://a>(\"l\")"},
      {"[x] y", "\"[x] y\""},
      {"![alt *t*](https://i/p.png)", "a<https://i/p.png>(\"alt *t*\")"},
      {"![alt](p.png) z", "\"alt z\""},
      {"<https://a>", "a<https://a>(\"https://a\")"},
      {"<b>", "\"<b>\""},
      {"<www.a.b>", "\"<www.a.b>\""},
      {"<https://a b>", "\"<\" a<https://a>(\"https://a\") \" b>\""},
      {"see https://a.b/c.", "\"see \" a<https://a.b/c>(\"https://a.b/c\") \".\""},
      {"(https://a.b/c)", "\"(\" a<https://a.b/c>(\"https://a.b/c\") \")\""},
      {"https://w/x_(y)).", "a<https://w/x_(y)>(\"https://w/x_(y)\") \").\""},
      {"http://a<b", "a<http://a>(\"http://a\") \"<b\""},
      {"xhttps://a", "\"xhttps://a\""},
      {"HTTPS://x.y", "\"HTTPS://x.y\""},
      {"[l](HTTPS://x.y)", "a<HTTPS://x.y>(\"l\")"},
      {"*[](/x)*", "\"**\""},
      {"caf\xc3\xa9 \xff", "\"caf\xc3\xa9 \xff\""},
  };
  for (const Case& c : cases) {
    const auto blocks = Parse(c.in);
    // Must be an ASSERT: blocks[0] below needs a block. A failure here ends the test and skips the
    // remaining rows.
    ASSERT_EQ(blocks.size(), 1u) << "input: " << c.in;
    EXPECT_EQ(dump(blocks[0].Inlines), c.want) << "input: " << c.in;
  }
}

TEST(SafeURL, Schemes) {
  // Only the start of the address counts: upper case passes, while a leading space or a relative
  // path does not.
  const struct {
    const char* url;
    bool safe;
  } cases[] = {{"https://a", true},     {"HTTP://a", true},  {"mailto:x@y", true},
               {"javascript:alert(1)", false}, {" https://a", false}, {"/docs", false},
               {"ftp://a", false},      {"", false}};
  for (const auto& c : cases) EXPECT_EQ(SafeURL(c.url), c.safe) << c.url;
}

TEST(HTML, Strings) {
  // Paragraphs directly in a list item lose their <p>, while those in a quote inside an item keep
  // it. In "- a\n  - b\n\n  c" the <br> stands before "c" although a list lies between: it is the
  // second paragraph of that item.
  const Case cases[] = {
      {"", ""},
      {"a < b & c", "<p>a &lt; b &amp; c</p>"},
      {"- a\n- b", "<ul><li>a</li><li>b</li></ul>"},
      {"1. a\n2. b", "<ol><li>a</li><li>b</li></ol>"},
      {"- first\n\n  second", "<li>first<br>second</li>"},
      {"- a\n  - b", "<ul><li>a<ul><li>b</li></ul></li></ul>"},
      {"- a\n  - b\n\n  c", "<ul><li>a<ul><li>b</li></ul><br>c</li></ul>"},
      {"> x", "<blockquote><p>x</p></blockquote>"},
      {"- > x", "<ul><li><blockquote><p>x</p></blockquote></li></ul>"},
      {"### Fixes", "<h3>Fixes</h3>"},
      {"```\nif a < b {\n}\n```", "<pre><code>if a &lt; b {\n}</code></pre>"},
      {"[l](https://a?b&c\"d)", "<p><a href=\"https://a?b&amp;c&#34;d\">l</a></p>"},
      {"*e* **s** `c'`\n\n---", "<p><em>e</em> <strong>s</strong> <code>c&#39;</code></p><hr>"},
  };
  for (const Case& c : cases) {
    const std::string html = HTML(Parse(c.in));
    // An expectation starting with "<li>" is a fragment to be found anywhere in the output, here
    // inside the surrounding <ul>; the others must match the whole output.
    if (std::string(c.want).starts_with("<li>")) {
      EXPECT_NE(html.find(c.want), std::string::npos) << "input: " << c.in << "\nhtml: " << html;
    } else {
      EXPECT_EQ(html, c.want) << "input: " << c.in;
    }
  }
}

// Parse yields levels 1 to 6 only, so the block is built directly. Unclamped, '0' + 42 would be
// the character 'Z' and the tag "<hZ>"; clamping gives 6.
TEST(HTML, HandBuiltHeadingLevelStaysATag) {
  Block b;
  b.Kind = Heading;
  b.Level = 42;
  EXPECT_EQ(HTML({b}), "<h6></h6>");
}

}  // namespace
}  // namespace ruvi::updater::markdown
