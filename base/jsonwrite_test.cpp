/*
 * Checks string escaping with the HTML option on and off, and that the writer's setting reaches
 * keys as well as values.
 */
#include <gtest/gtest.h>

#include "base/jsonwrite.hpp"

namespace base {
namespace {

TEST(JSONWriterTest, StringEscapes) {
  struct Case {
    std::string in;
    // html is expected from the default call, plain with escapeHTML false; they differ only for
    // "<", ">" and "&".
    std::string html, plain;
  } cases[] = {
      {"a<b>&c", R"("a\u003cb\u003e\u0026c")", R"("a<b>&c")"},
      {"\xe2\x80\xa8|\xe2\x80\xa9", R"("\u2028|\u2029")", R"("\u2028|\u2029")"},
      {"q\"\\\n\x01", R"("q\"\\\n\u0001")", R"("q\"\\\n\u0001")"},
      {"bad\xff", R"("bad\ufffd")", R"("bad\ufffd")"},
  };
  for (const auto& c : cases) {
    std::string a, b;
    AppendJSONString(a, c.in);
    AppendJSONString(b, c.in, false);
    EXPECT_EQ(a, c.html);
    EXPECT_EQ(b, c.plain);
  }
}

TEST(JSONWriterTest, EscapeHTMLAppliesToKeysAndValues) {
  JSONWriter w;
  w.EscapeHTML(false);
  w.BeginObject();
  w.Key("<k>");
  w.String("a&b");
  w.EndObject();
  EXPECT_EQ(w.Take(), R"({"<k>":"a&b"})");
}

}  // namespace
}  // namespace base
