/*
 * Checks the embedded English texts from the raw file up to the typed accessors. The first test
 * compares the JSON text with kKeys, the next two compare formatted results with literal
 * sentences, and the last one asks for locales that have no texts of their own. The tests that
 * format share the single catalogue behind Catalog(), so an application catalogue loaded in this
 * process could change their results.
 */
#include "ruvi/internal/l10n/l10n.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace ruvi::l10n {
namespace {

// Uses ordered_json because it keeps the members in file order, which the order check needs. When
// the file is missing the expectation fails, and "{}" still parses, so the test goes on without an
// exception.
nlohmann::ordered_json file() {
  auto text = embeddedFile("messages/en.json");
  EXPECT_TRUE(text.has_value());
  return nlohmann::ordered_json::parse(text.value_or("{}"));
}

TEST(CatalogTest, FileHoldsEveryKeyOnceInOrderOneMemberPerLine) {
  auto text = std::string(embeddedFile("messages/en.json").value_or(""));
  ASSERT_TRUE(text.ends_with("\n}\n"));
  auto doc = file();
  ASSERT_EQ(doc.size(), 183u);
  // Both sizes are asserted before the loop, so kKeys[i] below stays within range.
  ASSERT_EQ(kKeys.size(), 183u);
  std::size_t i = 0;
  for (const auto& [key, value] : doc.items()) {
    EXPECT_EQ(key, kKeys[i]) << i;
    // The pattern includes the line break, the two-space indent and both quotes, so it matches
    // only a key that opens its own line.
    EXPECT_NE(text.find("\n  \"" + key + "\": "), std::string::npos) << key;
    ++i;
  }
  EXPECT_EQ(kKeys.front(), "previousMonth");
  EXPECT_EQ(kKeys.back(), "clipboardReadEmpty");
  auto cat = Catalog();
  EXPECT_EQ(cat->Namespace(), "ruvi");
  EXPECT_EQ(cat->Source(), "en");
  EXPECT_EQ(cat->Languages(), std::vector<std::string>{"en"});
}

TEST(CatalogTest, TextsAsGiven) {
  struct tc {
    const char* key;
    const char* text;
  };
  const tc cases[] = {
      {"menuOpen", "Open…"},
      {"menuSaveAs", "Save As…"},
      {"menuRename", "Rename…"},
      {"menuMoveTo", "Move To…"},
      {"saveEllipsis", "Save…"},
      {"reviewChanges", "Review Changes…"},
      {"dontSave", "Don’t Save"},
      {"changesLost", "Your changes will be lost if you don’t save them."},
      {"menuPasteAndMatchStyle", "Paste and Match Style"},
      {"menuToggleDevTools", "Toggle Developer Tools"},
      {"menuBringAllToFront", "Bring All to Front"},
      {"menuCloseWindow", "Close Window"},
      {"menuRevertToSaved", "Revert to Saved"},
      {"menuShowAll", "Show All"},
      {"menuCenter", "Center"},
      {"menuClearRecent", "Clear Menu"},
      {"menuSpeech", "Speech"},
      {"ok", "OK"},
      {"cancel", "Cancel"},
      {"selectFolder", "Select Folder"},
      {"divider", "Divider"},
      {"renameTo", "Rename To:"},
      {"previousMonth", "Previous month"},
      {"useRegularExpression", "Use regular expression"},
      {"trimTrailingWhitespace", "Trim Trailing Whitespace"},
      {"dayPeriod", "AM/PM"},
      {"clipboardRead", "A program wants to read the clipboard"},
      {"clipboardReadEmpty", "The clipboard is empty."},
  };
  for (const auto& c : cases) EXPECT_EQ(format("en", c.key, {}), c.text) << c.key;
}

TEST(CatalogTest, AccessorsFormatTheirArguments) {
  EXPECT_EQ(M.MenuAbout("en", "Zindrel"), "About Zindrel");
  // An empty locale gives English too.
  EXPECT_EQ(M.MenuQuitApp("", "Zindrel"), "Quit Zindrel");
  EXPECT_EQ(M.Ok("en"), "OK");
  EXPECT_EQ(M.UnmodifiedLines("en", 1), "1 unmodified line");
  EXPECT_EQ(M.UnmodifiedLines("en", 3), "3 unmodified lines");
  EXPECT_EQ(M.DocumentFailed("en", "moved", "a.txt"), "The document “a.txt” could not be moved.");
  // "moved" has a sentence of its own; "printed" has none and gets the one for saving.
  EXPECT_EQ(M.DocumentFailed("en", "printed", "a.txt"), "The document “a.txt” could not be saved.");
  EXPECT_EQ(M.ColorName("en", "teal"), "Teal");
  // A colour name without a text comes back unchanged.
  EXPECT_EQ(M.ColorName("en", "mauve"), "mauve");
  // Numbers are written without grouping, so 12345 does not become 12,345.
  EXPECT_EQ(M.Line("en", 12345), "Line 12345");
  EXPECT_EQ(M.CurrentLine("en", 1200, 3400, 7), "Current line 1200 of 3400, column 7");
  EXPECT_EQ(M.ColorValue("en", 0.5, 0.25), "50% saturation, 25% brightness");
  EXPECT_EQ(M.KeepNewDocument("en", "Notes"), "Do you want to keep this new document “Notes”?");
  EXPECT_EQ(M.ReviewBeforeQuitting("en", 2, "Zindrel"),
            "You have 2 Zindrel documents with unsaved changes. Do you want to review these changes before quitting?");
}

TEST(CatalogTest, WithoutApplicationCatalogueEveryTextIsEnglish) {
  for (auto key : kKeys) {
    // No arguments are passed even for texts that take some; only equality with the English result
    // matters here.
    auto en = format("en", key, {});
    for (const char* loc : {"", "zh-Hans", "de-AT", "ar"}) EXPECT_EQ(format(loc, key, {}), en) << key << " " << loc;
  }
}

}  // namespace
}  // namespace ruvi::l10n
