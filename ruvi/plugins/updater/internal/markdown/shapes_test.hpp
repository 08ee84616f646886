#pragma once
// Release notes of many unclosed openers, shared by the tests and the benchmark:
// each shape is a unit repeated to a size, with the paragraph it must parse to.
#include <string>
#include <string_view>
#include <vector>

#include "ruvi/plugins/updater/internal/markdown/markdown.hpp"

namespace ruvi::updater::markdown::shapes {

struct Shape {
  const char* name;
  std::string_view unit;  // repeated; it ends in a space, which the paragraph trims
  // Appends the inlines of one unit (its text merging with the text before).
  void (*expect)(std::vector<Inline>& out);
};

inline void text(std::vector<Inline>& out, std::string_view s) {
  if (!out.empty() && out.back().Kind == markdown::Text) {
    out.back().Text += s;
  } else {
    out.push_back(Inline{markdown::Text, std::string(s), {}, {}});
  }
}

inline const Shape kShapes[] = {
    // Every "*" opens and none closes.
    {"stars", "*a ", [](std::vector<Inline>& out) { text(out, "*a "); }},
    // Every kind of delimiter opens and none closes, among code spans, links that
    // never find their ")" and autolinks that never find their ">".
    {"mixed", "*a _b **c __d `e` [f](g <h ",
     [](std::vector<Inline>& out) {
       text(out, "*a _b **c __d ");
       out.push_back(Inline{Code, "e", {}, {}});
       text(out, " [f](g <h ");
     }},
    // Unclosed "*" and "**" among what does close: code, a link, emphasis.
    {"closed", "*a **b `c` [d](https://e) _f_ ",
     [](std::vector<Inline>& out) {
       text(out, "*a **b ");
       out.push_back(Inline{Code, "c", {}, {}});
       text(out, " ");
       out.push_back(Inline{Link, {}, {Inline{markdown::Text, "d", {}, {}}}, "https://e"});
       text(out, " ");
       out.push_back(Inline{Emphasis, {}, {Inline{markdown::Text, "f", {}, {}}}, {}});
       text(out, " ");
     }},
};

// The unit repeated to at least size bytes.
inline std::string notes(const Shape& shape, std::size_t size) {
  std::string doc;
  doc.reserve(size + shape.unit.size());
  while (doc.size() < size) doc += shape.unit;
  return doc;
}

// What notes(shape, size) parses to: one paragraph, its final space trimmed.
inline std::vector<Block> expected(const Shape& shape, std::size_t size) {
  Block b;
  b.Kind = Paragraph;
  for (std::size_t n = 0; n < size; n += shape.unit.size()) shape.expect(b.Inlines);
  Inline& last = b.Inlines.back();
  if (last.Kind == markdown::Text && last.Text.ends_with(' ')) last.Text.pop_back();
  if (last.Kind == markdown::Text && last.Text.empty()) b.Inlines.pop_back();
  return {b};
}

}  // namespace ruvi::updater::markdown::shapes
