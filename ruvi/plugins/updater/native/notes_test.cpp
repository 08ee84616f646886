/*
 * Checks the parts of the notes and the window theme that need no layout: the reading direction,
 * the bullets and the derived colours. The direction cases build block trees by hand and hand them
 * straight to rightToLeft, so the Markdown parser plays no part.
 */
#include "ruvi/plugins/updater/native/notes.hpp"

#include <gtest/gtest.h>

#include "ruvi/plugins/updater/native/native.hpp"

namespace ruvi::updater::native {
namespace {

namespace md = markdown;

md::Block para(std::string text) {
  md::Block b;
  b.Inlines.push_back(md::Inline{.Text = std::move(text)});
  return b;
}

TEST(NotesDirection, FirstDecidingLetter) {
  md::Block heading = para("\u05E9\u05DC\u05D5\u05DD");  // Hebrew
  heading.Kind = md::Heading;
  heading.Level = 1;
  // The Arabic sits in a child behind two spaces, so it is found only by descending into the
  // strong inline and skipping the spaces.
  md::Block strongArabic;
  strongArabic.Inlines.push_back(
      md::Inline{.Kind = md::Strong, .Children = {md::Inline{.Text = "  \u0645\u0631\u062D\u0628\u0627"}}});
  md::Block code;
  code.Kind = md::CodeBlock;
  code.Text = "x = 1";
  md::Block list;
  list.Kind = md::List;
  // The first item has digits only and decides nothing; the Hebrew letter in the second does.
  list.Items = {{para("12 ")}, {para("\u05D0")}};
  md::Block link;
  // The link has an address but no text. Were the address read, its Latin letters would turn the
  // result to left to right.
  link.Inlines.push_back(md::Inline{.Kind = md::Link, .URL = "https://example.com"});
  struct row {
    const char* name;
    std::vector<md::Block> notes;
    bool rtl;
  } rows[] = {
      {"Hebrew heading before English", {heading, para("Fixes and improvements.")}, true},
      {"Latin word before Arabic", {para("Zindrel \u0645\u0631\u062D\u0628\u0627")}, false},
      {"version number before Arabic", {para("1.2 \u0645\u0631\u062D\u0628\u0627")}, true},
      {"no letters", {para("1.2.3 - 4"), para("!?")}, false},
      {"nothing at all", {}, false},
      {"inside a strong inline", {para("3."), strongArabic}, true},
      {"a code block's text reads", {code, para("\u05D0")}, false},
      {"list items in order", {list}, true},
      {"link targets are not read", {link, para("\u05D0")}, true},
      {"Chinese is left to right", {para("\u66F4\u65B0 \u05D0")}, false},
  };
  for (const row& r : rows) EXPECT_EQ(rightToLeft(r.notes), r.rtl) << r.name;
}

TEST(NotesList, BulletsByDepth) {
  EXPECT_EQ(bullet(0), "\u2022");
  EXPECT_EQ(bullet(1), "\u25E6");
  EXPECT_EQ(bullet(2), "\u25AA");
  // Every level below the second keeps the last bullet.
  EXPECT_EQ(bullet(3), "\u25AA");
}

TEST(WindowTheme, ColoursFollowTheTable) {
  for (bool dark : {false, true}) {
    ui::Theme base = dark ? *ui::DarkTheme() : *ui::LightTheme();
    // A size unlike the default shows whether theme() keeps the fields it does not recolour.
    base.FontSize = 15;
    const ui::Theme t = theme(base);
    EXPECT_EQ(t.Dark, dark);
    EXPECT_EQ(t.FontSize, 15) << "fields outside the table stay";
    EXPECT_EQ(t.Accent, dark ? ui::Hex("#0a84ff") : ui::Hex("#007aff"));
    EXPECT_EQ(t.Border, dark ? ui::RGBA(255, 255, 255, 38) : ui::RGBA(0, 0, 0, 38));
    EXPECT_EQ(t.Surface, dark ? ui::Hex("#5b5b5f") : ui::Hex("#ffffff"));
    EXPECT_EQ(t.Background, dark ? ui::Hex("#1e1e1e") : ui::Hex("#ececec"));
    const ui::Color black = ui::RGBA(0, 0, 0, 255);
    // Hover and pressed colours are derived from the table's own colours by mixing in black, so
    // they follow a change of Surface or Accent.
    EXPECT_EQ(t.SurfaceHover, t.Surface.Mix(black, 0.05f));
    EXPECT_EQ(t.SurfacePressed, t.Surface.Mix(black, 0.10f));
    EXPECT_EQ(t.AccentHover, t.Accent.Mix(black, 0.08f));
    EXPECT_EQ(t.AccentPressed, t.Accent.Mix(black, 0.16f));
    EXPECT_EQ(t.Selection.A, 64);
    EXPECT_EQ(t.Focus.A, 140);
    EXPECT_EQ(t.Focus.R, t.Accent.R);
    if (!dark) {
      // White with 5% black: 255 * 0.95 = 242.25, which becomes 242.
      EXPECT_EQ(t.SurfaceHover, ui::RGBA(242, 242, 242, 255));
      EXPECT_EQ(panel(t), ui::Hex("#ffffff"));
    } else {
      EXPECT_EQ(panel(t), ui::Hex("#141414"));
    }
  }
}

}  // namespace
}  // namespace ruvi::updater::native
