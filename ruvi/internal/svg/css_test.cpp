/*
 * Checks the path from style sheet text to computed style in three stages. The CSS tests call the
 * parsing functions directly, the Cascade tests parse a whole document and compare the props left
 * on an element, and the Style tests go on through compiler to the final values. Nearly all of
 * them are tables of cases run in a loop, with the case text as the trace, so a new case is
 * normally one more row.
 */
#include "ruvi/internal/svg/css.hpp"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "ruvi/internal/svg/doc.hpp"
#include "ruvi/internal/svg/style.hpp"

namespace ruvi::svg {
namespace {

std::unique_ptr<elem> parse(const std::string& doc) {
  auto got = parseXML(doc);
  // The streamed message is evaluated only when the check fails, so error() is not called on a
  // successful result.
  EXPECT_TRUE(got.has_value()) << got.error().Message();
  return got ? std::move(*got) : nullptr;
}

// The result points into the tree, so the root must outlive it. Null means that no element has the
// id.
const elem* byID(const elem& root, std::string_view id) {
  const elem* found = nullptr;
  walk(root, [&](const elem& e) {
    // walk goes on after a hit, so the test of found is what keeps the first match.
    if (!found && e.get("id") == id) found = &e;
  });
  return found;
}

// Rows with ok false leave the other fields at their defaults, which the loop never compares. The
// accepted rows also pin the weights: "*.x.y" is 0 + 2 × 100 = 200, and "#a.b" is 10000 + 100 =
// 10100.
TEST(CSS, Selectors) {
  struct Case {
    std::string text;
    bool ok;
    std::string tag, id;
    std::vector<std::string> classes;
    int spec;
  } cases[] = {
      {"#a.b", true, "", "a", {"b"}, 10100},
      {"rect", true, "rect", "", {}, 1},
      {"*", true, "", "", {}, 0},
      {"*.x.y", true, "", "", {"x", "y"}, 200},
      {"g#a#b", true, "g", "b", {}, 20001},
      {"-x_1\xc3\xa9", true, "-x_1\xc3\xa9", "", {}, 1},
      {"  rect  ", true, "rect", "", {}, 1},
      {"", false},
      {"g rect", false},
      {"rect:hover", false},
      {"[x]", false},
      {"a>b", false},
      {"a+b", false},
      {"a~b", false},
      {"rect.", false},
      {"#", false},
      {"**", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto [sel, ok] = parseSelector(c.text);
    ASSERT_EQ(ok, c.ok);
    if (!ok) continue;
    EXPECT_EQ(sel.tag, c.tag);
    EXPECT_EQ(sel.id, c.id);
    EXPECT_EQ(sel.classes, c.classes);
    EXPECT_EQ(sel.spec, c.spec);
  }
}

// The rows cover what is lowered, trimmed or dropped: names lose their case but values keep it,
// font-size goes because it is not a known property, and "fill: !important" goes because nothing
// is left once the suffix is cut. Both fills of a repeated property stay, in order, since choosing
// between them comes later.
TEST(CSS, DeclsAndComments) {
  struct Case {
    std::string text;
    std::vector<decl> want;
  } cases[] = {
      {"FILL: Red", {{"fill", "Red"}}},
      {"fill:; stroke : blue ;", {{"stroke", "blue"}}},
      {"fill: red !IMPORTANT; font-size: 3px; nocolon; stroke: url(a:b)",
       {{"fill", "red"}, {"stroke", "url(a:b)"}}},
      {"fill: !important", {}},
      {"fill: red; fill: blue", {{"fill", "red"}, {"fill", "blue"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseDecls(c.text), c.want);
  }
  EXPECT_EQ(stripComments("a/*x*/b/*y*/c/*open"), "a b c");
  // After the comment in the middle becomes a space, the outer slash and star are no longer
  // adjacent and cannot open another comment.
  EXPECT_EQ(stripComments("//*x*/*"), "/ *");
  EXPECT_EQ(stripComments("/*/ a */b"), " b");
  // The inner pair must not end the block: the closing brace is at index 6, so the result is 7.
  // Without it the result is the text's length, 6.
  EXPECT_EQ(blockEnd("{a{b}c}d", 0), 7u);
  EXPECT_EQ(blockEnd("{a{b}c", 0), 6u);
}

// Shows how the parser recovers: what it cannot use is skipped up to a known end, and reading goes
// on with the next rule. An unclosed comment takes the rest of the sheet, while an unclosed block
// still gives its rule. A rule with an empty body counts too, as "rect {}" shows.
TEST(CSS, Sheets) {
  struct Case {
    std::string sheet;
    std::vector<std::string> selectors;  // tag, or #id, of each rule in order
  } cases[] = {
      {"@media screen { rect { fill: red } } circle { fill: blue }", {"circle"}},
      {"@import url(x.css); rect { fill: red }", {"rect"}},
      {"@font-face { a: { b } } rect {}", {"rect"}},
      {"@charset", {}},
      {"<!-- rect { fill: red } --> circle{}", {"rect", "circle"}},
      {"g rect, circle, rect:hover, [x], path { fill: red }", {"circle", "path"}},
      {"/* unterminated rect { fill: red }", {}},
      {"rect { fill: red } /* x */ circle { fill: blue", {"rect", "circle"}},
      {"rect { fill: red } circle", {"rect"}},
      {"re/* c */ct { fill: red }", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sheet);
    std::vector<std::string> got;
    for (const auto& r : parseCSS(c.sheet)) got.push_back(r.sel.id.empty() ? r.sel.tag : "#" + r.sel.id);
    EXPECT_EQ(got, c.selectors);
  }
  // One group shares its declarations.
  const auto rules = parseCSS("a, b { fill: red; stroke: blue }");
  // Must be fatal, because the next lines index both rules.
  ASSERT_EQ(rules.size(), 2u);
  // Compares the shared pointers, not the lists, so two equal copies would fail.
  EXPECT_EQ(rules[0].decls, rules[1].decls);
  EXPECT_EQ(rules[0].decls->size(), 2u);
}

// The expected lists hold every declaration that reached the element, weakest first, and not just
// the winner. In the first row both fills remain, and red comes last because its class rule has
// the higher specificity.
TEST(Cascade, PropsOrder) {
  struct Case {
    std::string sheet;
    std::string attrs;  // of the rect with id r
    std::vector<decl> want;
  } cases[] = {
      // The type rule (1) goes before the class rule (100), whatever the order.
      {".a{fill:red} rect{fill:blue}", "class=\"a\"", {{"fill", "blue"}, {"fill", "red"}}},
      // Attribute, then rules, then the style attribute.
      {"rect{fill:red}", "fill=\"green\" style=\"fill:blue\"",
       {{"fill", "green"}, {"fill", "red"}, {"fill", "blue"}}},
      {"rect{fill:red !important}", "style=\"fill:blue\"", {{"fill", "red"}, {"fill", "blue"}}},
      // A repeated class word applies its rule once.
      {".a{fill:red}", "class=\"a  a\"", {{"fill", "red"}}},
      // Equal specificity: document order.
      {".b{fill:blue} .a{fill:red}", "class=\"a b\"", {{"fill", "blue"}, {"fill", "red"}}},
      {"#r.a{fill:red} *{stroke:blue}", "class=\"a\"", {{"stroke", "blue"}, {"fill", "red"}}},
      {"#r.b{fill:red}", "class=\"a\"", {}},
      {"RECT{fill:red}", "", {}},
      // Presentation attributes are matched as written and keep empty values.
      {"", "fill=\"\" Stroke=\"red\" font-size=\"3\" style=\"\"", {{"fill", ""}}},
      {"", "fill=\" red !important \"", {{"fill", "red !important"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sheet + " | " + c.attrs);
    // The sheet and attributes are pasted into XML as they are, so a row must not contain
    // characters that would break the markup. No separate cascade call is made: props is expected
    // to be filled once the document is parsed.
    auto root = parse("<svg><style>" + c.sheet + "</style><rect id=\"r\" " + c.attrs + "/></svg>");
    ASSERT_TRUE(root);
    EXPECT_EQ(byID(*root, "r")->props, c.want);
  }
}

// The type is compared exactly, so other letter case or an added charset parameter disables the
// sheet. A style element nested in defs counts like one at the top.
TEST(Cascade, StyleElementsAndRuleLimit) {
  struct Case {
    std::string style;
    bool applies;
  } cases[] = {
      {"<style>rect{fill:red}</style>", true},
      {"<style type=\"\">rect{fill:red}</style>", true},
      {"<style type=\"text/css\">rect{fill:red}</style>", true},
      {"<style type=\"text/CSS\">rect{fill:red}</style>", false},
      {"<style type=\"text/less\">rect{fill:red}</style>", false},
      {"<style type=\"text/css; charset=utf-8\">rect{fill:red}</style>", false},
      {"<defs><style>rect{fill:red}</style></defs>", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.style);
    auto root = parse("<svg>" + c.style + "<rect id=\"r\"/></svg>");
    ASSERT_TRUE(root);
    EXPECT_EQ(byID(*root, "r")->props.size(), c.applies ? 1u : 0u);
  }

  // 5000 rules in two sheets: the first 4096 in document order apply.
  std::string a, b;
  // Every class name carries its rule's position, counted from zero across both sheets. c4095 is
  // therefore the 4096th rule and the last to apply, although it sits in the second sheet, and
  // c4096 is the first one cut.
  for (int i = 0; i < 2500; i++) a += ".c" + std::to_string(i) + "{fill:red}";
  for (int i = 2500; i < 5000; i++) b += ".c" + std::to_string(i) + "{fill:red}";
  auto root = parse("<svg><style>" + a + "</style><g><style>" + b +
                    "</style></g><rect id=\"in\" class=\"c4095\"/><rect id=\"out\" class=\"c4096\"/></svg>");
  ASSERT_TRUE(root);
  EXPECT_EQ(byID(*root, "in")->props.size(), 1u);
  EXPECT_EQ(byID(*root, "out")->props.size(), 0u);
}

// The style of the element with id "t", computed along its ancestors in a
// 100 × 100 viewport.
style styleOf(const std::string& doc) {
  // ASSERT macros need a function that returns void, so failures are recorded with EXPECT and a
  // default style is returned; the checks in the caller then still run.
  auto root = parse(doc);
  if (!root) return {};
  const elem* t = byID(*root, "t");
  EXPECT_NE(t, nullptr);
  if (!t) return {};
  compiler c(*root);
  // With equal sides, a percentage comes out the same whether it refers to the width, the height
  // or the normalised diagonal: 10% is 10 in each case.
  c.setViewport(100, 100);
  return c.domStyle(*t);
}

// Channels run from 0 to 1, and alpha is fixed at 1 (opaque).
rgba rgb(double r, double g, double b) { return {r, g, b, 1}; }

// Here only the winning value is visible. A value that cannot be parsed, such as "NONE" or "red
// !important" in an attribute, leaves the inherited blue in place. In a sheet "!important" is cut
// off and gives no priority, so the style attribute still wins. Black is the initial fill, seen
// when no rule applies.
TEST(Style, Fill) {
  const rgba black = rgb(0, 0, 0), red = rgb(1, 0, 0), blue = rgb(0, 0, 1);
  struct Case {
    std::string body;  // inside the svg element; the element of interest has id t
    rgba want;
  } cases[] = {
      {"<style>path{fill:blue}</style><path id='t' fill='red'/>", blue},
      {"<style>#t{fill:red} path{fill:blue}</style><path id='t'/>", red},
      {"<style>.a{fill:red} .b{fill:blue}</style><path id='t' class='a b'/>", blue},
      {"<style>path{fill:red !important}</style><path id='t' style='fill:blue'/>", blue},
      {"<path id='t' style='fill:red; fill:blue'/>", blue},
      {"<style>g path, circle{fill:red}</style><g><path id='t'/></g>", black},
      {"<style>g path, circle{fill:red}</style><circle id='t'/>", red},
      {"<style>a:hover, [x], path{fill:red}</style><path id='t'/>", red},
      {"<g fill='blue'><path id='t' fill='red !important'/></g>", blue},
      {"<g fill='blue'><path id='t' fill='NONE'/></g>", blue},
      {"<g fill='blue'><path id='t' fill='red' style='fill:inherit'/></g>", blue},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const style s = styleOf("<svg>" + c.body + "</svg>");
    EXPECT_EQ(s.fill.kind, paintColor);
    EXPECT_EQ(s.fill.color, c.want);
  }
  // currentColor stays a marker instead of being turned into a colour, and colorSet stays false
  // because no color property was given.
  const style cur = styleOf("<svg><path id='t' fill='currentColor'/></svg>");
  EXPECT_EQ(cur.fill.kind, paintCurrent);
  EXPECT_FALSE(cur.colorSet);
}

// Many rows put one value on a parent and another, often an invalid one, on the child, which tells
// three outcomes apart: inherited, reset to the initial value, or replaced. Opacity, for example,
// is 1 under a parent with 0.5 unless the child asks for "inherit".
TEST(Style, Properties) {
  struct Case {
    std::string body;
    std::function<void(const style&)> check;
  } cases[] = {
      {"<g opacity='0.5'><rect id='t'/></g>", [](const style& s) { EXPECT_EQ(s.opacity, 1); }},
      {"<g color='red'><path id='t' fill='currentColor' color='currentcolor'/></g>", [](const style& s) {
         // The keyword in color itself takes the parent's colour, red, while the fill stays a
         // marker that refers to it.
         EXPECT_EQ(s.fill.kind, paintCurrent);
         EXPECT_TRUE(s.colorSet);
         EXPECT_EQ(s.color, rgb(1, 0, 0));
       }},
      {"<g opacity='0.5'><rect id='t' opacity='inherit'/></g>",
       [](const style& s) { EXPECT_EQ(s.opacity, 0.5); }},
      {"<rect id='t' opacity='50%' fill-opacity='x'/>", [](const style& s) {
         // A percentage is a fraction of 1 here, and the unreadable fill-opacity leaves the
         // initial 1.
         EXPECT_EQ(s.opacity, 0.5);
         EXPECT_EQ(s.fillOpacity, 1);
       }},
      {"<rect id='t' stroke-width='10%'/>", [](const style& s) { EXPECT_DOUBLE_EQ(s.strokeWidth, 10); }},
      {"<g stroke-width='3'><rect id='t' stroke-width='-1'/></g>",
       [](const style& s) { EXPECT_EQ(s.strokeWidth, 3); }},
      {"<g stroke-miterlimit='7'><rect id='t' stroke-miterlimit='0.5'/></g>",
       [](const style& s) { EXPECT_EQ(s.miterLimit, 7); }},
      {"<rect id='t' stroke-dasharray='5'/>",
       [](const style& s) { EXPECT_EQ(s.dashes, (std::vector<double>{5, 5})); }},
      {"<g stroke-dasharray='1 2'><rect id='t' stroke-dasharray='5 -1'/></g>",
       [](const style& s) { EXPECT_TRUE(s.dashes.empty()); }},
      {"<rect id='t' stroke-dashoffset='-10%'/>", [](const style& s) { EXPECT_DOUBLE_EQ(s.dashOffset, -10); }},
      {"<g display='none'><rect id='t' display='NONE'/></g>", [](const style& s) { EXPECT_TRUE(s.display); }},
      {"<rect id='t' display='none'/>", [](const style& s) { EXPECT_FALSE(s.display); }},
      {"<g visibility='hidden'><rect id='t' visibility='visible'/></g>",
       [](const style& s) { EXPECT_TRUE(s.visible); }},
      {"<g visibility='collapse'><rect id='t' visibility='other'/></g>",
       [](const style& s) { EXPECT_FALSE(s.visible); }},
      {"<rect id='t' paint-order='markers stroke fill'/>", [](const style& s) { EXPECT_TRUE(s.strokeFirst); }},
      {"<g paint-order='stroke'><rect id='t' paint-order='normal'/></g>",
       [](const style& s) { EXPECT_FALSE(s.strokeFirst); }},
      {"<g stroke-linecap='round' stroke-linejoin='bevel'><rect id='t' stroke-linecap='x' "
       "stroke-linejoin='arcs'/></g>",
       [](const style& s) {
         // The two unknown keywords differ: the bad linecap keeps the inherited round, but "arcs"
         // gives join 0 and not the parent's bevel.
         EXPECT_EQ(s.cap, 1);
         EXPECT_EQ(s.join, 0);
       }},
      {"<g clip-path='url(#a)' mask='url(#m)'><rect id='t'/></g>", [](const style& s) {
         // Clip paths and masks belong to the element that names them and do not pass to children.
         EXPECT_EQ(s.clipPath, "");
         EXPECT_EQ(s.mask, "");
       }},
      {"<rect id='t' clip-path='url(#a)' mask=\"url('#m')\"/>", [](const style& s) {
         // The stored reference is the bare id, without the hash or quotes.
         EXPECT_EQ(s.clipPath, "a");
         EXPECT_EQ(s.mask, "m");
       }},
      {"<rect id='t' clip-path='url(other.svg#a)' mask='none'/>", [](const style& s) {
         // A reference into another document counts as none.
         EXPECT_EQ(s.clipPath, "");
         EXPECT_EQ(s.mask, "");
       }},
      {"<g mask-type='alpha' fill-rule='evenodd'><rect id='t' clip-rule='evenodd'/></g>",
       [](const style& s) {
         // mask-type is not inherited, while fill-rule is.
         EXPECT_FALSE(s.maskAlpha);
         EXPECT_TRUE(s.fillEvenOdd);
         EXPECT_TRUE(s.clipEvenOdd);
       }},
      {"<g stop-color='red'><stop id='t' stop-opacity='0.3'/></g>", [](const style& s) {
         EXPECT_EQ(s.stopColor.kind, paintColor);
         // stop-color is not inherited either, so the parent's red is ignored and the initial
         // black remains.
         EXPECT_EQ(s.stopColor.color, rgb(0, 0, 0));
         EXPECT_DOUBLE_EQ(s.stopOpacity, 0.3);
       }},
      {"<stop id='t' stop-color='CURRENTCOLOR'/>",
       [](const style& s) { EXPECT_EQ(s.stopColor.kind, paintCurrent); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    c.check(styleOf("<svg>" + c.body + "</svg>"));
  }
}

// A list of odd length is repeated once to make it even: "5,3,2" becomes six numbers. A negative
// or unreadable entry empties the whole list, and so does a list of zeros.
TEST(Style, Dashes) {
  struct Case {
    std::string text;
    std::vector<double> want;
  } cases[] = {
      {"5", {5, 5}},
      {"5,3,2", {5, 3, 2, 5, 3, 2}},
      {"5, 3", {5, 3}},
      {"0 0", {}},
      {"5 -1", {}},
      {"none", {}},
      {"", {}},
      {"1 x", {}},
      {"10% 1mm", {10, 96 / 25.4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The second argument is the base for percentages, so 10% gives 10. 1mm is 96 / 25.4, about
    // 3.78, at 96 units per inch.
    const auto got = parseDashes(c.text, 100);
    // Equal sizes must be certain before the loop indexes both lists.
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); i++) EXPECT_DOUBLE_EQ(got[i], c.want[i]);
  }
}

}  // namespace
}  // namespace ruvi::svg
