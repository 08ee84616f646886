// The desktop's input method: what each key of a sequence asks of the client.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "standin/desktop/desktop.h"

namespace {

// The steps of one key as "mark text [sel] (R)", "insert text (R)" or "command name".
std::string KeySteps(int64_t keycode, uint64_t flags, const char* chars) {
  // A key yields two steps at most, a commit and what the key itself types, so eight slots hold
  // them all and n stays within the array.
  zrd_im_step steps[8];
  const size_t n = zrd_im_key(keycode, flags, chars, steps, 8);
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (!out.empty()) out += "; ";
    const zrd_im_step& s = steps[i];
    out += s.kind == zrd_im_mark ? "mark " : s.kind == zrd_im_insert ? "insert " : "command ";
    out += s.text;
    if (s.kind == zrd_im_mark) out += " [" + std::to_string(s.selection[0]) + "]";
    // The suffix makes the replace flag part of the compared text, so a flag set or missing by
    // mistake fails the case.
    if (s.replace_marked) out += " (R)";
  }
  return out;
}

// One key-down and the text KeySteps must return for it.
struct ImKey {
  int64_t code;
  uint64_t flags;
  const char* chars;
  const char* steps;
};

// The keys run in order against the same composition, so a line's expected steps depend on the
// lines before it.
void RunKeys(const char* what, const std::vector<ImKey>& keys) {
  for (const ImKey& k : keys) EXPECT_EQ(KeySteps(k.code, k.flags, k.chars), k.steps) << what << ": key " << k.code;
}

// The same bit that the input method compares for Option.
constexpr uint64_t kImOption = 1u << 19;

TEST(InputMethod, KeySequences) {
  const struct {
    const char* what;
    bool replace;
    std::vector<ImKey> keys;
  } cases[] = {
      {"plain typing and commands",
       false,
       {{0, 0, "a", "insert a"}, {36, 0, "\r", "command insertNewline:"}, {123, 0, "\uF702", "command moveLeft:"}}},
      {"spelling and candidate",
       false,
       {{45, 0, "n", "mark n [1]"}, {34, 0, "i", "mark ni [2]"}, {49, 0, " ", "insert \u4F60"}}},
      {"backspace, escape and return",
       false,
       {{45, 0, "n", "mark n [1]"},
        {51, 0, "\x7f", "mark  [0]"},
        {45, 0, "n", "mark n [1]"},
        {53, 0, "\x1b", "mark  [0]"},
        {45, 0, "n", "mark n [1]"},
        {36, 0, "\r", "insert n"},
        {49, 0, " ", "insert  "}}},
      {"replacing the marked range",
       true,
       {{45, 0, "n", "mark n [1]"}, {34, 0, "i", "mark ni [2] (R)"}, {49, 0, " ", "insert \u4F60 (R)"}}},
      {"dead keys",
       false,
       {{14, kImOption, "e", "mark \u00B4 [1]"},
        {14, 0, "e", "insert \u00E9"},
        {14, kImOption, "e", "mark \u00B4 [1]"},
        {7, 0, "x", "insert \u00B4x"},
        {14, kImOption, "e", "mark \u00B4 [1]"},
        {48, 0, "\t", "insert \u00B4; command insertTab:"}}},
  };
  for (const auto& c : cases) {
    // Tables and settings last across cases, so each case starts from an empty method and builds
    // its own.
    zrd_im_reset();
    // Registered for every case, but it needs Option with key 14, so the cases without that key
    // are unaffected.
    zrd_im_dead_key(14, kImOption, "\u00B4", "e\u00E9");
    // The plain case needs an empty spelling table: with one entry present, the letter "a" would
    // be marked instead of inserted.
    if (c.what != std::string("plain typing and commands")) zrd_im_spelling("ni", "\u4F60");
    zrd_im_set_replace_marked(c.replace);
    RunKeys(c.what, c.keys);
    // Each sequence must end with its composition closed, be it by a commit, Escape or a dead
    // key's base.
    EXPECT_EQ(zrd_im_composing(), 0) << c.what;
  }
  zrd_im_reset();
}

TEST(InputMethod, DiscardEndsTheComposition) {
  zrd_im_reset();
  zrd_im_spelling("ni", "\u4F60");
  EXPECT_EQ(KeySteps(45, 0, "n"), "mark n [1]");
  EXPECT_EQ(zrd_im_composing(), 1);
  zrd_im_discard();
  EXPECT_EQ(zrd_im_composing(), 0);
  // With the "n" still open this would read "mark ni [2]"; a lone "i" shows that the discard
  // removed it.
  EXPECT_EQ(KeySteps(34, 0, "i"), "mark i [1]") << "a new spelling";
  zrd_im_record("index none");
  EXPECT_STREQ(zrd_im_recorded(0), "index none");
  EXPECT_EQ(zrd_im_recorded(1), nullptr);
  zrd_im_reset();
  // The reset empties the records as well, so index 0 is past the end again.
  EXPECT_EQ(zrd_im_recorded(0), nullptr);
}

}  // namespace
