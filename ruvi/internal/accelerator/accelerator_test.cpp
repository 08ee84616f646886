/*
 * Holds Parse to exact results: the modifier bits and key name for accepted text, and the full
 * message for refused text. The splitting step is also checked alone, since its treatment of a
 * doubled plus decides which texts ending in a plus are valid.
 */
#include "ruvi/internal/accelerator/accelerator.hpp"

#include <gtest/gtest.h>

namespace ruvi::accelerator {
namespace {

struct good {
  const char* text;
  const char* goos;
  // Sum of the modifier bits: Command 1, Control 2, Alt 4, Shift 8. Shift+CmdOrCtrl is 8 + 1 = 9
  // on darwin and 8 + 2 = 10 elsewhere.
  Modifier mods;
  const char* key;
};

TEST(Parse, Accepts) {
  const good cases[] = {
      {"Shift+CmdOrCtrl+Z", "darwin", 9, "z"},
      {"Shift+CmdOrCtrl+Z", "linux", 10, "z"},
      {"shift+commandorcontrol+z", "Darwin", 10, "z"},  // only exactly "darwin" is macOS
      {"Alt+Cmd+H", "darwin", 5, "h"},
      {"CmdOrCtrl+Plus", "darwin", 1, "+"},
      {"Ctrl++", "darwin", 2, "+"},
      {"+", "darwin", 0, "+"},
      {"Cmd+{", "darwin", 1, "{"},
      {"CmdOrCtrl+-", "darwin", 1, "-"},
      {" cmd + shift + f5 ", "darwin", 9, "F5"},
      {"Ctrl+Ctrl+A", "darwin", 2, "a"},  // a modifier named twice
      {"meta+super+win+command+x", "darwin", 1, "x"},
      {"control+option+altgr+Return", "darwin", 6, "Enter"},
      {"F24", "darwin", 0, "F24"},
      {"f1", "darwin", 0, "F1"},
      {"F12", "darwin", 0, "F12"},
      {"num7", "darwin", 0, "Num7"},
      {"SPACE", "darwin", 0, "Space"},
      {"Esc", "darwin", 0, "Escape"},
      {"MediaPlayPause", "darwin", 0, "MediaPlayPause"},
      {"NumMult", "darwin", 0, "NumMult"},
      {"Alt+Ä", "darwin", 4, "ä"},
      {"Σ", "darwin", 0, "σ"},
  };
  for (const auto& c : cases) {
    auto a = Parse(c.text, c.goos);
    // Ends the test before the result is dereferenced below; the streamed error is read only when
    // the parse has failed.
    ASSERT_TRUE(a) << c.text << ": " << a.error().Message();
    EXPECT_EQ(a->Modifiers, c.mods) << c.text;
    EXPECT_EQ(a->Key, c.key) << c.text;
  }
  auto a = Parse("Shift+CmdOrCtrl+Z", "darwin");
  EXPECT_TRUE(a->Has(Shift));
  EXPECT_TRUE(a->Has(Command));
  EXPECT_FALSE(a->Has(Control));
}

TEST(Parse, Refuses) {
  // The messages also show the order of the checks: "a+ctrl" fails on a as a modifier before ctrl
  // is tried as a key. The trailing space in "Ctrl++ " keeps the text from ending in a doubled
  // plus, so an empty part is left over and refused.
  const std::pair<const char*, const char*> cases[] = {
      {"", "accelerator: empty accelerator"},
      {" \t ", "accelerator: empty accelerator"},
      {"++", R"(accelerator: invalid accelerator "++")"},
      {"Ctrl+", R"(accelerator: invalid accelerator "Ctrl+")"},
      {"Ctrl++ ", R"(accelerator: invalid accelerator "Ctrl++ ")"},
      {"Ctrl++A", R"(accelerator: invalid accelerator "Ctrl++A")"},
      {"shift", R"(accelerator: unknown key "shift" in "shift")"},
      {"a+ctrl", R"(accelerator: unknown modifier "a" in "a+ctrl")"},
      {" hyper +x", R"(accelerator: unknown modifier "hyper" in " hyper +x")"},
      {"F25", R"(accelerator: unknown key "F25" in "F25")"},
      {"F0", R"(accelerator: unknown key "F0" in "F0")"},
      {"F01", R"(accelerator: unknown key "F01" in "F01")"},
      {"F1x", R"(accelerator: unknown key "F1x" in "F1x")"},
      {"F+1", R"(accelerator: unknown modifier "F" in "F+1")"},
      {"Cmd+num10", R"(accelerator: unknown key "num10" in "Cmd+num10")"},
      {"numx", R"(accelerator: unknown key "numx" in "numx")"},
      {"Cmd+\"q\"", R"(accelerator: unknown key "\"q\"" in "Cmd+\"q\"")"},
  };
  for (const auto& [text, want] : cases) {
    auto a = Parse(text, "darwin");
    ASSERT_FALSE(a) << text;
    EXPECT_EQ(a.error().Message(), want) << text;
  }
  // The key's own error stays attached as the cause.
  auto a = Parse("Cmd+F25", "darwin");
  ASSERT_FALSE(a);
  // A fatal check, because the next line dereferences the cause.
  ASSERT_NE(a.error().Cause(), nullptr);
  // The cause has neither the prefix nor the whole text; Parse adds both when it wraps the error.
  EXPECT_EQ(a.error().Cause()->Message(), R"(unknown key "F25")");
}

TEST(SplitParts, DoubledPlusAtTheEnd) {
  EXPECT_EQ(splitParts("Ctrl++"), (std::vector<std::string>{"Ctrl", "+"}));
  // The empty first part is kept rather than dropped, which lets Parse refuse this text while it
  // accepts a lone plus.
  EXPECT_EQ(splitParts("++"), (std::vector<std::string>{"", "+"}));
  EXPECT_EQ(splitParts("+"), (std::vector<std::string>{"+"}));
  EXPECT_EQ(splitParts("a+b"), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace ruvi::accelerator
