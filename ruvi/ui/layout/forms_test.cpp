// Forms and baselines: the label column, field texts, the text input's border by
// its state, and alignment of a row's children on their first baselines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ruvi/ui/layout/forms.hpp"
#include "ruvi/ui/testing/layoutwindow_test.hpp"
#include "ruvi/ui/layout/layout.hpp"

namespace ruvi::ui {
namespace {

// A label whose max-content width is w.
node* labelOf(layoutWindow& l, float w) {
  // The width comes from the inner box and the label itself has none declared, so alignLabels can
  // set it without hiding what was measured.
  node* b = l.box();
  b->Children([&] { l.box()->Size(w, 10); });
  return b;
}

// The test does not call alignLabels itself; the layout pass has to do it. The widest of 40, 72
// and 55 sets the column for the three fields.
TEST(FormTest, LabelColumnOncePerPass) {
  layoutWindow l;
  formBuild fb;
  node* form = nullptr;
  l.run(
      [&] {
        form = l.box()->AlignItems(AlignStart);
        form->form = &fb;
        form->Children([&] {
          for (float w : {40.0f, 72.0f, 55.0f}) {
            node* field = l.box()->Row()->AlignItems(AlignStart);
            field->Children([&] {
              fb.labels.push_back(labelOf(l, w));
              l.box()->Size(100, 10);
            });
          }
        });
      },
      [&] {
        EXPECT_TRUE(fb.aligned);
        EXPECT_EQ(intrinsic(form, true), 72 + 100);  // measured again in the pass
        for (node* label : fb.labels) {
          EXPECT_EQ(label->width, (length{72, unitPoints}));
          EXPECT_EQ(label->w, 72);
          // The rows have no gap, so the box after the label starts exactly one column width
          // further on.
          EXPECT_EQ(label->next->x - label->x, 72);  // the fields line up
        }
      });
}

// The field element points at parts in this object, so the window has to outlive any use of the
// tree.
struct fieldWindow : layoutWindow {
  fieldParts parts;
  node *field = nullptr, *content = nullptr, *control = nullptr;
  // A field: its label, and under it the content holding the control.
  void build(bool withControl) {
    field = box();
    field->field = &parts;
    field->Children([&] {
      parts.label = label("Name");
      content = parts.content = box();
      content->Children([&] {
        if (withControl) control = parts.control = c().newElement(kindInput);
      });
    });
  }
};

// The checks sit in the build callback because Description and Error change the nodes at once,
// without waiting for layout; the layout callback stays empty.
TEST(FormTest, FieldTexts) {
  fieldWindow l;
  l.run(
      [&] {
        node* plain = l.box();
        // The empty text in the middle must add neither a line nor a line break.
        plain->Description("first")->Description("")->Description("second");
        EXPECT_EQ(plain->description, "first\nsecond");
        EXPECT_EQ(plain->first, nullptr);  // no field: no text shown
        plain->Error("");
        EXPECT_FALSE(plain->invalid);

        l.build(true);
        const Theme& t = *l.c().theme;
        l.field->Description("Your full name");
        l.field->Error("Required");
        // Field texts are appended to the content box, so they follow the control in the order of
        // the calls.
        node* desc = l.control->next;
        ASSERT_NE(desc, nullptr);
        node* err = desc->next;
        ASSERT_NE(err, nullptr);
        EXPECT_EQ(err, l.content->last);
        EXPECT_EQ(desc->kind, kindText);
        EXPECT_EQ(desc->text, "Your full name");
        EXPECT_EQ(desc->ts.color, t.TextMuted);
        EXPECT_EQ(err->text, "Required");
        EXPECT_EQ(err->ts.color, t.Danger);
        EXPECT_EQ(err->ts.size, t.Rem(1) - 1);
        EXPECT_EQ(err->ts.set & (tsColor | tsSize), tsColor | tsSize);
        // Invalid state and description land on the control, not on the field that received the
        // calls.
        EXPECT_TRUE(l.control->invalid);
        EXPECT_FALSE(l.field->invalid);
        EXPECT_EQ(l.control->description, "Your full name\nRequired");
        EXPECT_EQ(l.field->description, "");
      },
      [] {});
}

// With no control to stand in, the field itself becomes invalid and described, and the error text
// is the content's first child.
TEST(FormTest, FieldWithoutControlDescribesItself) {
  fieldWindow l;
  l.run(
      [&] {
        l.build(false);
        l.field->Error("Pick one");
        EXPECT_EQ(l.field->description, "Pick one");
        EXPECT_TRUE(l.field->invalid);
        ASSERT_NE(l.content->first, nullptr);
        EXPECT_EQ(l.content->first->text, "Pick one");
      },
      [] {});
}

TEST(FormTest, InputBorderByState) {
  struct row {
    std::string name;
    bool invalid, focused, windowFocused, hovered;
    Color Theme::*want;  // nullptr: unchanged
  } rows[] = {
      {"invalid", true, false, true, false, &Theme::Danger},
      {"invalid while focused", true, true, true, false, &Theme::Danger},
      {"invalid while hovered", true, false, true, true, &Theme::Danger},
      {"focused", false, true, true, false, &Theme::Accent},
      {"focused ignores hover", false, true, true, true, &Theme::Accent},
      {"hovered", false, false, true, true, nullptr},
      {"focused in an unfocused window, hovered", false, true, false, true, nullptr},
      {"idle", false, false, true, false, nullptr},
  };
  // Set explicitly before each case, so that a border left alone can be recognised.
  const Color before = RGB(1, 2, 3);
  for (const row& r : rows) {
    layoutWindow l;
    l.run(
        [&] {
          node* in = l.c().newElement(kindInput);
          in->borderC = before;
          in->invalid = r.invalid;
          engine& e = *l.w.e;
          // Cases without focus store 0, which must differ from the element's id.
          e.focused = r.focused ? in->id : 0;
          e.windowFocused = r.windowFocused;
          e.hover.clear();
          if (r.hovered) e.hover.push_back(in->id);
          const Theme& t = *l.c().theme;
          // The element serves as both box and field, so the hover test on the box and the focus
          // test on the field look at the same id.
          inputBorder(t, in, in);
          // A null want stands for the hover tint in hovered cases and for the starting colour
          // otherwise.
          const Color want = r.want ? t.*r.want : r.hovered ? t.Border.Mix(t.Text, 0.25f) : before;
          EXPECT_EQ(in->borderC, want) << r.name;
        },
        [] {});
  }
}

// A text label of the given font size.
node* sizedLabel(layoutWindow& l, const std::string& s, float size) {
  // The size takes effect through the tsSize bit; without it the font size counts as unset.
  node* t = l.label(s);
  t->ts.size = size;
  t->ts.set |= tsSize;
  return t;
}

// The first run covers labels of two sizes and a row without any text; the second adds a control
// between the labels.
TEST(BaselineTest, RowAlignsOnFirstBaselines) {
  layoutWindow l;
  node *row = nullptr, *small = nullptr, *large = nullptr, *button = nullptr, *plain = nullptr;
  l.run(
      [&] {
        row = l.box()->Row()->AlignItems(AlignStart)->Gap(4);
        row->baselines = true;
        row->Children([&] {
          small = sizedLabel(l, "ab", 13);
          large = sizedLabel(l, "cd", 20);
        });
        // No child has a text line to refer to, so alignBaselines returns early and both boxes
        // stay at the row's top.
        plain = l.box()->Row()->AlignItems(AlignStart);
        plain->baselines = true;
        plain->Children([&] {
          l.box()->Size(10, 10);
          l.box()->Size(10, 30);
        });
      },
      [&] {
        // The larger baseline is the target, so the smaller label moves down by the difference
        // while the larger one stays.
        const float bs = small->tl->Lines[0].Baseline, bl = large->tl->Lines[0].Baseline;
        ASSERT_LT(bs, bl);
        EXPECT_FLOAT_EQ(small->y - row->y, bl - bs);  // the small label moved down
        EXPECT_EQ(large->y, row->y);
        for (node* c = plain->first; c; c = c->next) EXPECT_EQ(c->y, plain->y);
      });
  l.run(
      [&] {
        row = l.box()->Row()->AlignItems(AlignStart);
        row->baselines = true;
        row->Children([&] {
          small = sizedLabel(l, "ab", 13);
          button = l.box()->Size(30, 30);
          // Being clickable makes the button count as a control with its whole box, so the search
          // stops there and does not go down to the icon.
          button->flags |= flagClickable;
          button->Children([&] { l.c().newElement(kindIcon); });
          large = sizedLabel(l, "cd", 20);
        });
      },
      [&] {
        // The first child with text gives the reference metrics, although the larger label sets
        // the target line.
        const text::Line& ref = small->tl->Lines[0];
        const float target = large->y + large->tl->Lines[0].Baseline;
        EXPECT_FLOAT_EQ(small->y + ref.Baseline, target);
        // The button's middle, 15 below its top, sits (Ascent - Descent) / 2 above the shared
        // baseline, which is the middle of the reference text.
        EXPECT_FLOAT_EQ(button->y + 15 + (ref.Ascent - ref.Descent) / 2, target);
      });
}

}  // namespace
}  // namespace ruvi::ui
