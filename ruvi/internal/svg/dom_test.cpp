/*
 * Feeds small documents to parseXML and checks the resulting tree or the error message. Most tests
 * walk a table of cases, with SCOPED_TRACE naming the input that failed. The limit tests build
 * their documents from kMaxElements and from nesting counted by hand around 256 levels, so a
 * changed depth limit needs new counts here. The cascaded declarations are not checked.
 */
#include "ruvi/internal/svg/dom.hpp"

#include <string>

#include <gtest/gtest.h>

#include "base/sanitizers.hpp"
#include "ruvi/internal/svg/helpers_test.hpp"

namespace ruvi::svg {
namespace {

using testing::repeat;

// Separates the two sources of failure: finishDOM's fixed message for a missing or wrong root, and
// tokenizer errors that parseXML wraps. The root's name is compared with case, so "<SVG/>" is
// refused.
TEST(DOM, Errors) {
  struct Case {
    std::string doc;
    std::string want;  // the whole message, or a prefix ending in ": "
  } cases[] = {
      {"", "svg: no svg element"},
      {"<!-- only a comment --><?pi x?>", "svg: no svg element"},
      {"<SVG/>", "svg: no svg element"},
      {"<html><svg/></html>", "svg: no svg element"},
      {"<svg><g>", "svg: "},
      {"<svg", "svg: "},
      {"<svg><![CDATA[ never closed", "svg: "},
      {"<svg><!-- never closed", "svg: "},
      {"<svg attr=\"never closed/>", "svg: "},
      {"</svg>", "svg: "},
      {"<svg>< g/></svg>", "svg: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    const auto got = parseXML(c.doc);
    ASSERT_FALSE(got.has_value());
    // A want that ends in ": " stands for a wrapped error: text must follow the prefix and the
    // cause must be kept, while the tokenizer's exact wording stays free to change.
    if (c.want.ends_with(": ")) {
      EXPECT_TRUE(got.error().Message().starts_with(c.want)) << got.error().Message();
      EXPECT_GT(got.error().Message().size(), c.want.size());
      EXPECT_NE(got.error().Cause(), nullptr);
    } else {
      EXPECT_EQ(got.error().Message(), c.want);
    }
  }
}

// Only direct kids of the root are counted. Text makes no kid, so the last case has one, and in
// the case with </x> that tag closes g, which makes rect the second kid of svg.
TEST(DOM, Accepted) {
  struct Case {
    std::string doc;
    size_t kids;
  } cases[] = {
      {"<svg/>", 0},
      {"<svg:svg xmlns:svg=\"http://www.w3.org/2000/svg\"><svg:rect/></svg:svg>", 1},
      {"<?xml version=\"1.0\"?><!DOCTYPE svg [<!ENTITY e \"<g/>\">]><svg><g/></svg>", 1},
      // Nothing after the document element is read.
      {"<svg><g/></svg><g/>", 1},
      {"<svg><g/></svg><<<>&&", 1},
      {"<svg><g/></svg><!-- open", 1},
      // An end tag that does not match closes the open element.
      {"<svg><g></x><rect/></svg>", 2},
      {"<svg>text &undefined; &#xZZ; & <g/> more</svg>", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    const auto got = parseXML(c.doc);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ((*got)->name, "svg");
    EXPECT_EQ((*got)->kids.size(), c.kids);
  }
}

TEST(DOM, ElementLimit) {
#if ZR_UNDER_ASAN
  // Counting a quarter of a million elements proves nothing more under the
  // sanitizers than the smaller documents do, and costs seconds there.
  GTEST_SKIP() << "runs in the optimised build";
#endif
  // The svg element counts too: with kMaxElements - 1 kids the total is exactly the limit, and one
  // more kid passes it.
  const std::string fits = "<svg>" + repeat("<g/>", kMaxElements - 1) + "</svg>";
  const auto ok = parseXML(fits);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ((*ok)->kids.size(), size_t(kMaxElements - 1));
  const auto over = parseXML("<svg>" + repeat("<g/>", kMaxElements) + "</svg>");
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().Message(), "svg: too many elements");
}

TEST(DOM, DepthLimit) {
  // Levels 1 to 256 stay; the subtree at level 257 goes, and a sibling that
  // follows it at level 256 is stored again.
  const std::string doc = "<svg>" + repeat("<g>", 254) + "<g><g><g><rect/></g></g></g><circle/>" +
                          repeat("</g>", 254) + "<path/></svg>";
  // The svg is level 1 and the 254 repeated g elements are levels 2 to 255. The first g after them
  // is level 256 and is kept; the g inside it is level 257 and is dropped together with the g and
  // rect below.
  const auto got = parseXML(doc);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  const elem* e = got->get();
  int levels = 1;
  // Follows the first kid down for as long as it is a g, so levels ends as the depth of the
  // deepest stored g.
  while (!e->kids.empty() && e->kids[0]->name == "g") {
    e = e->kids[0].get();
    levels++;
  }
  EXPECT_EQ(levels, 256);
  EXPECT_TRUE(e->kids.empty());
  // The parent at level 255 holds the emptied g and then circle, which shows that storing resumed
  // as soon as the dropped subtree had closed.
  ASSERT_EQ(e->parent->kids.size(), 2u);
  EXPECT_EQ(e->parent->kids[1]->name, "circle");
  // The end tags of dropped elements must not pop stored ones; if they did, path would not land
  // directly under the root.
  ASSERT_EQ((*got)->kids.size(), 2u);
  EXPECT_EQ((*got)->kids[1]->name, "path");

  // Deeper documents cost nothing more than their bytes.
  const auto deep = parseXML("<svg>" + repeat("<g>", 300) + repeat("</g>", 300) + "</svg>");
  // This makes 301 levels, of which 45 are dropped without failing the parse.
  EXPECT_TRUE(deep.has_value());
}

// Covers which attributes are kept and how their values are decoded. Of the prefixed names only
// href survives, even when its prefix is undeclared. References that cannot be resolved, such as
// &foo; and &#0;, stay as written, surrounding spaces are kept, and a bare name becomes its own
// value.
TEST(DOM, Attributes) {
  struct Case {
    std::string attrs;
    std::string key;
    const char* want;  // nullptr: absent
  } cases[] = {
      {R"(href="#a" xlink:href="#b")", "href", "#a"},
      {R"(xlink:href="#b" href="#a")", "href", "#a"},
      {R"(xlink:href="#b")", "href", "#b"},
      {R"(undeclared:href="#c")", "href", "#c"},
      {R"(xml:space="preserve")", "space", nullptr},
      {R"(xmlns:xlink="http://www.w3.org/1999/xlink")", "xlink", nullptr},
      {R"(xmlns="http://www.w3.org/2000/svg")", "xmlns", "http://www.w3.org/2000/svg"},
      {R"(id="a" id="b")", "id", "b"},
      {R"(id="&lt;&amp;&#65;&#x42;&foo;&#0;&amp")", "id", "<&AB&foo;&#0;&amp"},
      {R"(id='single' )", "id", "single"},
      {R"(id=bare)", "id", "bare"},
      {R"(hidden)", "hidden", "hidden"},
      {"fill=\" red \"", "fill", " red "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attrs);
    const auto got = parseXML("<svg><use " + c.attrs + "/></svg>");
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    // at() throws when the element is missing, where an index would read out of bounds.
    const elem& use = *(*got)->kids.at(0);
    const std::string* v = use.attr(c.key);
    if (!c.want) {
      EXPECT_EQ(v, nullptr);
    } else {
      // Must be an ASSERT, since the next line dereferences v.
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(*v, c.want);
    }
  }
}

TEST(DOM, TextAndParents) {
  const auto got = parseXML(
      "<svg><style>a{}<![CDATA[b{<}]]>&lt;c<!-- x -->d</style><title>t</title>"
      "<text>words</text></svg>");
  ASSERT_TRUE(got.has_value());
  // The first star opens the result and the second the unique_ptr; got keeps owning the tree.
  const elem& root = **got;
  ASSERT_EQ(root.kids.size(), 3u);
  // Four runs are joined: "a{}", the CDATA content "b{<}", "<c" with its reference decoded, and
  // "d" after the comment.
  EXPECT_EQ(root.kids[0]->text, "a{}b{<}<cd");
  EXPECT_EQ(root.kids[1]->text, "");
  EXPECT_EQ(root.kids[2]->text, "");
  EXPECT_EQ(root.kids[0]->parent, &root);
  EXPECT_EQ(root.parent, nullptr);
}

// The Latin-1 labels match in either case and map each byte to the code point of the same value,
// so 0x80 under windows-1252 gives U+0080 and not the euro sign. An unknown label such as
// Shift_JIS leaves the bytes alone.
TEST(DOM, Charsets) {
  struct Case {
    std::string doc;
    std::string id;
  } cases[] = {
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><svg id=\"\xe9\"/>", "\xc3\xa9"},
      {"<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><svg id=\"\xe9\"/>", "\xc3\xa9"},
      {"<?xml version=\"1.0\" encoding='windows-1252'?><svg id=\"\x80\"/>", "\xc2\x80"},
      {"<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><svg id=\"\xc3\xa9\"/>", "\xc3\xa9"},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><svg id=\"\xc3\xa9\"/>", "\xc3\xa9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    const auto got = parseXML(c.doc);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ((*got)->get("id"), c.id);
  }
  const auto line = parseXML("<?xml version=\"1.0\" encoding=\"latin1\"?>\n<svg>\n<g>");
  ASSERT_FALSE(line.has_value());
  EXPECT_NE(line.error().Message().find("line 3"), std::string::npos) << line.error().Message();
}

}  // namespace
}  // namespace ruvi::svg
