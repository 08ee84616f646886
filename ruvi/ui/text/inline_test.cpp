// Inline elements: merged texts and ranges, merged runs and their styles,
// placement on the layout's fragments, focus rings and accessibility export.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ruvi/ui/testing/texttest.hpp"

namespace ruvi::ui {
namespace {

using testing::textWindow;

constexpr Color linkBlue = RGB(10, 90, 220), runPaper = RGB(250, 240, 200);

// Positions are sums of floats, so they are compared within a small tolerance.
void expectNear(Rect got, Rect want) {
  EXPECT_NEAR(got.X, want.X, 1e-4);
  EXPECT_NEAR(got.Y, want.Y, 1e-4);
  EXPECT_NEAR(got.W, want.W, 1e-4);
  EXPECT_NEAR(got.H, want.H, 1e-4);
}

node* textOf(context& c, const std::string& s) {
  node* n = c.newElement(kindText);
  n->text = s;
  return n;
}

// Ranges count code points, not bytes, and each child starts where the one before it ended.
TEST(Inline, MergedTextAndRanges) {
  textWindow p;
  p.run(
      [&] {
        node* para = textOf(p.c(), "abcd");
        node *link = nullptr, *tail = nullptr, *empty = nullptr, *odd = nullptr;
        const auto kids = [&] {
          link = textOf(p.c(), "efghijkl");
          empty = textOf(p.c(), "");
          tail = textOf(p.c(), "m");
          odd = textOf(p.c(), "\xC3\xA9\xFF");  // é and an invalid byte
        };
        para->Children(kids);
        EXPECT_EQ(para->text, "abcdefghijklm\xC3\xA9\xFF");
        EXPECT_EQ(link->runes, (std::array<int64_t, 2>{4, 12}));
        // An empty child still gets a range, of zero width, at the offset where the next child
        // starts.
        EXPECT_EQ(empty->runes, (std::array<int64_t, 2>{12, 12}));
        EXPECT_EQ(tail->runes, (std::array<int64_t, 2>{12, 13}));
        // Three bytes make two code points here: the two-byte letter is one and the invalid byte
        // counts as another, so 13 becomes 15.
        EXPECT_EQ(odd->runes, (std::array<int64_t, 2>{13, 15}));
        para->inlineText();
        EXPECT_EQ(para->text, "abcdefghijklm\xC3\xA9\xFF") << "merged again from the saved own text";
        EXPECT_EQ(para->ownText, "abcd");
      },
      [] {});
}

// Disabling and opacity multiply into the alpha of the run color: 200 * 0.5 = 100, and 200 * 0.5 *
// 0.5 = 50.
TEST(Inline, ChildStyles) {
  struct row {
    std::string name;
    bool disabled;
    float opacity;  // 0: not set
    uint8_t wantAlpha;
  } rows[] = {
      {"enabled", false, 0, 200},
      {"disabled", true, 0, 100},
      {"disabled at opacity 0.5", true, 0.5f, 50},
  };
  for (const row& r : rows) {
    textWindow p;
    p.run(
        [&] {
          node* para = textOf(p.c(), "ab");
          node* child = nullptr;
          para->Children([&] {
            child = textOf(p.c(), "cd");
            child->ts.color = RGBA(10, 20, 30, 200);
            child->ts.set |= tsColor;
            if (r.disabled) child->flags |= flagDisabled;
            // Rows with 0 never call Opacity, so they cover the path where only the disabled state
            // can fade the color.
            if (r.opacity > 0) child->Opacity(r.opacity);
            child->Background(runPaper);
          });
          const Span s = child->spanStyle();
          EXPECT_EQ(s.Color.A, r.wantAlpha) << r.name;
          EXPECT_EQ(s.Background, runPaper) << r.name << ": a plain background becomes the run background";
        },
        [] {});
  }
}

// The link has no text of its own and sets color and underline; its child sets only the weight.
// The child's run must end up with all three.
TEST(Inline, NestedRunsInheritOutward) {
  textWindow p;
  p.run(
      [&] {
        node* para = textOf(p.c(), "see ");
        para->Children([&] {
          node* link = textOf(p.c(), "");
          link->ts.color = linkBlue;
          link->ts.underline = true;
          link->ts.set |= tsColor | tsUnderline;
          link->Children([&] {
            node* bold = textOf(p.c(), "this");
            bold->ts.weight = 700;
            bold->ts.set |= tsWeight;
          });
        });
        const std::vector<Span>& runs = para->inlineSpans();
        // Two runs, not three: an element with children adds no run for an empty own text.
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_EQ(runs[0].Text, "see ");
        EXPECT_EQ(runs[1].Text, "this");
        EXPECT_EQ(runs[1].Weight, 700);
        EXPECT_EQ(runs[1].Color, linkBlue);
        EXPECT_TRUE(runs[1].Underline);
        // The link's text is merged from its child before the paragraph reads it, so the innermost
        // text reaches the top.
        EXPECT_EQ(para->text, "see this");
      },
      [] {});
}

// The first callback builds the elements and the second checks them after layout, so the pointers
// are declared outside both.
TEST(Inline, WrappedLinkFragmentsRingsAndExport) {
  textWindow p(200, 100);
  node *para = nullptr, *link = nullptr, *plain = nullptr, *none = nullptr;
  p.run(
      [&] {
        para = textOf(p.c(), "go ");
        // The width forces the wrap: "go abc " takes 70 points, and "defg" behind it would reach
        // 110.
        para->Width(80)->Padding(2);
        para->Children([&] {
          link = textOf(p.c(), "abc defg");
          link->flags |= flagClickable | flagFocusable;
          link->label = "link";
          plain = textOf(p.c(), " x");
          none = textOf(p.c(), "");
        });
        // The ring is painted only for the focused element while focusVisible is set. The theme's
        // focus color is set to a known one so that the rings can be counted among the fills
        // below.
        p.e().focused = link->id;
        p.e().focusVisible = true;
        p.c().theme->Focus = linkBlue;
      },
      [&] {
        // Laid out as "go abc " and "defg x" (10 points a rune, 13-point lines),
        // inside a padding of 2; commit places the inline children.
        p.e().commit(p.c().root, p.width, p.height);
        ASSERT_EQ(link->frags.size(), 2u);
        // "abc" follows the three runes of "go ", so it starts at 2 + 30 = 32. The space after it
        // is in the link's range but adds no width at the line's end.
        expectNear(link->frags[0], {32, 2, 30, 13});
        // The second line starts at 2 + 13 = 15, and four runes make 40.
        expectNear(link->frags[1], {2, 15, 40, 13});
        // The box is the union of both fragments: 2 to 62 across and 2 to 28 down. It also covers
        // "go ", which is not part of the link.
        expectNear({link->x, link->y, link->w, link->h}, {2, 2, 60, 26});
        EXPECT_TRUE(none->frags.empty());
        EXPECT_EQ((Rect{none->x, none->y, none->w, none->h}), (Rect{}));
        std::vector<Rect> linkHits;
        // Hits are matched to elements by their state.
        for (const hit& h : p.e().hits) {
          if (h.st == link->st) linkHits.push_back(h.r);
          EXPECT_NE(h.st, none->st) << "an element without text has no fragment to hit";
        }
        ASSERT_EQ(linkHits.size(), 2u) << "one hit per fragment, not the box";
        expectNear(linkHits[1], {2, 15, 40, 13});

        p.e().paint(p.c().root, p.width, p.height, p.scale);
        int rings = 0;
        for (const scene::Op& op : p.fills())
          if (op.BorderColor == linkBlue.scene()) rings++;
        EXPECT_EQ(rings, 2) << "a ring around each fragment";

        // One entry is put in first to stand for the parent at index 0, so an exported link makes
        // the size 2.
        std::vector<platform::AccessNode> list(1);
        p.e().accessInline(list, para, 0);
        ASSERT_EQ(list.size(), 2u) << "the plain text and the empty child stay out";
        EXPECT_EQ(list[1].ID, link->id);
        EXPECT_EQ(list[1].Parent, 0);
        EXPECT_EQ(list[1].Label, "link");
        // Accessibility gets the union box, unlike hits and rings, which follow the fragments.
        const platform::RectF b = list[1].Bounds;
        expectNear({float(b.X), float(b.Y), float(b.W), float(b.H)}, {2, 2, 60, 26});

        // The exit ghost of an inline element is painted but never announced.
        link->flags |= flagGhost;
        // The size stays 1 when nothing is added to the parent's entry.
        std::vector<platform::AccessNode> inert(1);
        p.e().accessInline(inert, para, 0);
        EXPECT_EQ(inert.size(), 1u);
      },
      true);
}

}  // namespace
}  // namespace ruvi::ui
