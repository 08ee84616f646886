// Text fields in the stock look, rendered on the CPU at 1x and 2x.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ruvi/ui/text/editor.hpp"
#include "ruvi/ui/testing/goldenscene_test.hpp"
#include "ruvi/ui/text/textfield.hpp"

namespace ruvi::ui {
namespace {

// Renders one stock field per case and hands the frames to goldenFrames under the case's name. The
// bound string and the editor state are set in frame 0 only and persist from there, while the
// options are applied in every frame because textInputBase clears most of them.
TEST(TextFieldGolden, Fields) {
  struct Case {
    const char* name;
    const char* text;
    bool focused;
    std::function<void(node*)> options;
    std::function<void(textEditor&)> state;  // once, in the first frame
  };
  const Case cases[] = {
      {"placeholder", "", false, [](node* n) { n->Placeholder("Search words"); }, nullptr},
      {"selection", "hello world", true, nullptr, [](textEditor& ed) { ed.anchor = 6, ed.caret = 11; }},
      {"styled", "red bold plain", true,
       [](node* n) {
         // "red" gets a colour and no weight; "bold", at 4 to 8, gets a weight and no colour.
         const TextRange r[] = {{0, 3, RGB(210, 30, 30), 0}, {4, 8, {}, 700}};
         n->TextRanges(r);
       },
       [](textEditor& ed) {
         // The caret is at the end, so the composition shows as "plained".
         ed.anchor = ed.caret = 14;
         ed.compose = "ed";
         ed.composeCaret = 2;
       }},
      {"password", "secret", false, [](node* n) { n->Password(); }, nullptr},
      {"rtl", "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd \u05d6\u05d4 \u05e9\u05d3\u05d4 "
              "\u05d0\u05e8\u05d5\u05da \u05de\u05d0\u05d5\u05d3 \u05d1\u05e2\u05d1\u05e8\u05d9\u05ea",
       true, [](node* n) { n->Direction(RTL); }, nullptr},
  };
  for (const Case& c : cases) {
    std::string value;
    testing::goldenFrames("textfield", c.name, 180, 50, 2, [&](context& cx, int f) {
      if (f == 0) value = c.text;
      node* n = textInput(cx, &value, false);
      n->Width(160);
      if (c.options) c.options(n);
      if (f == 0 && c.state) c.state(*n->st->editor);
      // Focus needs the id, so it follows the build.
      cx.rt->focused = c.focused ? n->id : 0;
    });
  }
}

}  // namespace
}  // namespace ruvi::ui
