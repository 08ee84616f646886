// The pressable stock controls: button looks under hover, press and disabling,
// the button styles, checkboxes bound to a boolean, the sliding switch, and the
// Step and Vertical settings.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ruvi/ui/core/builders.hpp"
#include "ruvi/ui/widgets/controls.hpp"
#include "ruvi/ui/testing/frametest.hpp"

namespace ruvi::ui {
namespace base_test {

using namespace std::chrono_literals;

// Builds controls inside a test engine and looks at the resulting nodes and paint operations. A
// test's body runs within frame() and stores node pointers and IDs; the test then sets hover,
// press, focus or clock values directly on the engine and runs another frame. The first frame has
// to come before that, since it creates the IDs and element states that the input refers to. Looks
// applied by style functions are therefore checked after a frame has painted.
struct controlRig : testing::frameRig {
  Context& ctx() { return *e->public_; }
  const Theme& theme() { return *e->c.theme; }
  // Throws for an element that has no state yet, so a frame must have built it first.
  state* st(uint64_t id) { return e->states.at(id).get(); }
  // The primary button held down on the element, the pointer over its middle.
  void hold(uint64_t id) {
    // The press is recorded both on the element's state and on the engine. The pointer position
    // comes from the last layout, so hold needs an earlier frame.
    state* s = st(id);
    s->pressed = true;
    e->pressed = s;
    e->pointerIn = true;
    e->pointerX = s->x + s->w / 2;
    e->pointerY = s->y + s->h / 2;
  }
  // Fill ops of exactly this size, in paint order.
  std::vector<scene::Op> fillsOfSize(float w, float h) {
    std::vector<scene::Op> out;
    // Sizes are compared exactly, which suits the whole-number sizes used here.
    for (const scene::Op& op : e->scene.Ops)
      if (op.Kind == scene::KindFill && op.Rect.W == w && op.Rect.H == h) out.push_back(op);
    return out;
  }
};

TEST(Buttons, LookFollowsHoverAndPressUnlessSetByTheViewOrDisabled) {
  // In the held rows the pointer is over the button too, so they also show that the pressed colour
  // wins over the hover colour.
  struct {
    const char* name;
    bool primary, viewBackground, disabled, disabledParent, hovered, held;
    // A pointer to a Theme member, so the expected colour is read from the rig's own theme.
    Color Theme::*want;  // none: the colour the view set
  } cases[] = {
      {"standard at rest", false, false, false, false, false, false, &Theme::Surface},
      {"standard hovered", false, false, false, false, true, false, &Theme::SurfaceHover},
      {"standard held", false, false, false, false, true, true, &Theme::SurfacePressed},
      {"primary hovered", true, false, false, false, true, false, &Theme::AccentHover},
      {"primary held", true, false, false, false, true, true, &Theme::AccentPressed},
      {"background set by the view", false, true, false, false, true, true, nullptr},
      {"disabled", false, false, true, false, true, true, &Theme::Surface},
      {"in a disabled box", true, false, false, true, true, true, &Theme::Accent},
  };
  const Color mine = RGB(10, 200, 30);
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    controlRig r;
    node* b = nullptr;
    r.body = [&](context&) {
      // The outer box lets one case disable the button through its parent alone; it must then keep
      // its resting colour as if disabled itself.
      Box(r.ctx()).Disabled(tc.disabledParent).Children([&] {
        Element e = tc.primary ? PrimaryButton(r.ctx(), "Go") : Button(r.ctx(), "Go");
        // Set after the button was styled, so the background no longer equals the resting colour,
        // and the style function leaves it alone even while held.
        if (tc.viewBackground) e.Background(mine);
        e.Disabled(tc.disabled);
        b = e.node();
      });
    };
    r.frame();
    if (tc.hovered) r.e->hover = {b->id};
    if (tc.held) r.hold(b->id);
    r.frame();
    EXPECT_EQ(b->bg, tc.want ? r.theme().*tc.want : mine);
  }
}

TEST(Buttons, StylesOfTheBuildContext) {
  controlRig r;
  node *plain = nullptr, *segment = nullptr, *primary = nullptr, *standard = nullptr;
  r.body = [&](context& c) {
    // The style is read when a button is built, so each change here affects only the buttons built
    // after it.
    c.buttons = buttonsPlain;
    plain = Button(r.ctx(), "Plain").node();
    c.buttons = buttonsSegment;
    segment = Button(r.ctx(), "Segment").node();
    primary = PrimaryButton(r.ctx(), "Primary").node();
    c.buttons = buttonsStandard;
    standard = Button(r.ctx(), "Standard").node();
  };
  r.frame();
  const Theme& t = r.theme();
  EXPECT_EQ(standard->bg, t.Surface);
  EXPECT_EQ(standard->borderC, t.Border);
  EXPECT_EQ(standard->border, (std::array<float, 4>{1, 1, 1, 1}));
  // A theme space unit is 4 here: 1.5 units give 6 above and below, 3.5 units give 14 at the
  // sides.
  EXPECT_EQ(standard->pad, (std::array<float, 4>{6, 14, 6, 14}));
  EXPECT_EQ(standard->radius[0], t.Radius);
  EXPECT_EQ(standard->first->text, "Standard");
  EXPECT_EQ(plain->bg, Color{});
  // The plain style's border colour has zero alpha, so no border is set at all.
  EXPECT_EQ(plain->border, (std::array<float, 4>{}));
  EXPECT_EQ(plain->pad, (std::array<float, 4>{6, 10, 6, 10}));
  EXPECT_EQ(segment->bg, Color{});
  EXPECT_EQ(segment->pad, (std::array<float, 4>{6, 12, 6, 12}));
  // A segment's corners are half a space unit, 2 points, tighter than the theme's radius.
  EXPECT_EQ(segment->radius[0], t.Radius - 2);
  EXPECT_TRUE(segment->segment);
  // A primary button ignores the style of its group.
  EXPECT_EQ(primary->bg, t.Accent);
  EXPECT_EQ(primary->ts.color, t.AccentText);
  EXPECT_EQ(primary->pad, standard->pad);
  EXPECT_EQ(primary->radius[0], t.Radius);
  EXPECT_FALSE(primary->segment);
  EXPECT_EQ(primary->border, (std::array<float, 4>{}));
}

TEST(Buttons, ButtonBaseIsAPressableRowThatNeverShrinks) {
  controlRig r;
  node* b = nullptr;
  r.body = [&](context&) { b = ButtonBase(r.ctx()).node(); };
  r.frame();
  EXPECT_TRUE(b->row);
  EXPECT_EQ(b->justify, AlignCenter);
  EXPECT_EQ(b->align, AlignCenter);
  EXPECT_EQ(b->flags & (flagClickable | flagFocusable | flagHover), flagClickable | flagFocusable | flagHover);
  EXPECT_EQ(b->shrink, 0);
  // The base brings no label; its content is left to the caller.
  EXPECT_EQ(b->first, nullptr);
}

TEST(Checkboxes, ClickFlipsTheBoundValueAndTheNextBuildShowsIt) {
  controlRig r;
  bool v = false;
  uint64_t id = 0;
  std::vector<std::string> seen;
  checkGroup group;
  r.body = [&](context& c) {
    // While a group is set, a checkbox adds its variable to the group as it is built. It is taken
    // away again right after, so nothing built later joins.
    c.checks = &group;
    Element e = Checkbox(r.ctx(), "Wrap lines", &v);
    c.checks = nullptr;
    id = e.ID();
    node* box = e.node()->first;
    // v is read after Checkbox has returned, but the box was coloured before the click was written
    // back, which is why the two can differ within one pass.
    seen.push_back(std::string(v ? "on" : "off") + (box->bg == r.theme().Accent ? " accent" : " plain") +
                   (e.Changed() ? " changed" : ""));
  };
  r.frame();
  EXPECT_EQ(group.boxes, std::vector<bool*>{&v});
  seen.clear();
  // Simulates a click by setting the count on the element's state, without any pointer events.
  r.st(id)->clicks = 1;
  r.frame();
  EXPECT_TRUE(v);
  // The click is written back when the builder returns; the input was consumed,
  // so the frame builds again and that pass shows the box checked.
  EXPECT_EQ(seen, (std::vector<std::string>{"on plain changed", "on accent"}));
}

TEST(Checkboxes, HoverColoursOnlyAnUncheckedBoxsBorder) {
  for (bool checked : {false, true}) {
    SCOPED_TRACE(checked ? "checked" : "unchecked");
    controlRig r;
    bool v = checked;
    node *row = nullptr, *box = nullptr;
    r.body = [&](context&) {
      row = Checkbox(r.ctx(), "Label", &v).node();
      box = row->first;
    };
    r.frame();
    const Theme& t = r.theme();
    // A checked box is filled and gets no border, so its border colour stays at the default.
    const Color rest = checked ? Color{} : t.Border.Mix(t.Text, 0.25f);
    EXPECT_EQ(box->borderC, rest);
    // The border follows the hover of the whole row, label included, so the row's ID is the one
    // that matters.
    r.e->hover = {box->id, row->id};
    r.frame();
    EXPECT_EQ(box->borderC, checked ? Color{} : t.Accent);
    EXPECT_EQ(box->bg, checked ? t.Accent : t.Background);
  }
}

TEST(Checkboxes, KeyboardFocusRingsTheBoxNotTheRow) {
  controlRig r;
  bool v = true;
  node *row = nullptr, *box = nullptr;
  r.body = [&](context&) {
    row = Checkbox(r.ctx(), "A label wider than the box", &v).node();
    box = row->first;
  };
  r.frame();
  const Color focus = r.theme().Focus;
  // A focus ring is painted as a fill operation with a border in the focus colour, and that is how
  // it is told apart from other fills.
  const auto rings = [&] {
    std::vector<scene::Rect> out;
    for (const scene::Op& op : r.e->scene.Ops)
      if (op.Kind == scene::KindFill && op.BorderColor == focus.scene() && op.Border[0] > 0) out.push_back(op.Rect);
    return out;
  };
  EXPECT_TRUE(rings().empty());
  r.e->focused = row->id;
  r.e->focusVisible = true;
  r.frame();
  const std::vector<scene::Rect> shown = rings();
  ASSERT_EQ(shown.size(), 1u);
  // The box is 4 space units, 16 points, and the ring reaches 3 points beyond it on each side: 16
  // + 6 = 22.
  EXPECT_EQ(shown[0].W, 16 + 6);
  EXPECT_EQ(shown[0].H, 16 + 6);
  EXPECT_EQ(shown[0].X, box->x - 3);
  EXPECT_GT(row->w, 40) << "the row is wider than the ring";
  r.e->focusVisible = false;  // a pointer focus shows no ring
  r.frame();
  EXPECT_TRUE(rings().empty());
}

TEST(Checkboxes, CheckMarkPolyline) {
  // Unequal sides and a shifted origin expose mixed-up axes. The first point is 10 + 0.22 × 100 =
  // 32 and 20 + 0.52 × 50 = 46.
  const Path p = checkPath({10, 20, 100, 50});
  ASSERT_EQ(p.cmds.size(), 3u);
  EXPECT_EQ(p.cmds[0].op, cmdMove);
  EXPECT_FLOAT_EQ(p.cmds[0].pts[0].X, 32);
  EXPECT_FLOAT_EQ(p.cmds[0].pts[0].Y, 46);
  EXPECT_FLOAT_EQ(p.cmds[1].pts[0].X, 52);
  EXPECT_FLOAT_EQ(p.cmds[1].pts[0].Y, 55.5f);
  EXPECT_FLOAT_EQ(p.cmds[2].pts[0].X, 88);
  EXPECT_FLOAT_EQ(p.cmds[2].pts[0].Y, 35.5f);
}

TEST(Switches, ProgramChangeSlidesTheKnobAndTheTrackColour) {
  for (bool rtl : {false, true}) {
    SCOPED_TRACE(rtl ? "right to left" : "left to right");
    controlRig r;
    bool v = false;
    node* sw = nullptr;
    r.body = [&](context&) {
      Element e = Switch(r.ctx(), &v);
      if (rtl) e.Direction(RTL);
      sw = e.node();
    };
    r.frame();
    const Theme& t = r.theme();
    const Color off = t.Border.Mix(t.Text, 0.15f);
    EXPECT_EQ(sw->w, 36);
    EXPECT_EQ(sw->h, 20);
    EXPECT_EQ(sw->bg, off);
    EXPECT_EQ(sw->checked, 1);
    // The knob: 16 points, 2 in from the track's ends; it travels 16 points.
    const auto knobX = [&] {
      // The knob is as high as the track less both insets, 20 - 2 × 2 = 16, and its travel is the
      // track's width less its height, 36 - 20 = 16.
      std::vector<scene::Op> k = r.fillsOfSize(16, 16);
      EXPECT_EQ(k.size(), 1u);
      return k.empty() ? -1.0f : k[0].Rect.X;
    };
    // Right to left mirrors the path, so switching on moves the knob from 18 to 2.
    const float start = rtl ? 18 : 2, end = rtl ? 2 : 18;
    EXPECT_EQ(knobX(), start);
    v = true;
    r.frame();  // the tween starts in this frame
    EXPECT_EQ(knobX(), start);
    EXPECT_EQ(sw->checked, 2);
    // Moves the rig's clock by half of the switch's 140 ms tween.
    r.t += 70ms;
    r.frame();
    // Half the time, eased out: 1 − 0.5³ of the way.
    EXPECT_NEAR(knobX(), start + (end - start) * 0.875f, 1);
    EXPECT_NE(sw->bg, off);
    EXPECT_NE(sw->bg, t.Accent);
    EXPECT_TRUE(r.e->animating);
    // Completes the 140 ms; knob and track colour must now match the end values exactly.
    r.t += 70ms;
    r.frame();
    EXPECT_EQ(knobX(), end);
    EXPECT_EQ(sw->bg, t.Accent);
  }
}

TEST(ElementSettings, StepAndVerticalOnlyWhereTheyApply) {
  // A step must be above zero to count. Any widget keeps it for accessibility, but only the two
  // slider names also store it in their settings, and of the widgets listed only SliderBase
  // accepts Vertical.
  struct {
    const char* widget;
    double step;
    double accStep, sliderStep;
    bool vertical;
  } cases[] = {
      {"", 0, 0, 0, false},           {"", -1, 0, 0, false},        {"", 0.5, 0.5, 0, false},
      {"Slider", 0, 0, 0, false},     {"Slider", -1, 0, 0, false},  {"Slider", 0.25, 0.25, 0.25, false},
      {"SliderBase", 2, 2, 2, true},  {"Switch", 1, 1, 0, false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::string(tc.widget) + " " + std::to_string(tc.step));
    controlRig r;
    r.body = [&](context&) {
      Element e = Box(r.ctx());
      // The setters decide by the widget name, so a plain box with the name filled in is enough to
      // stand for a slider.
      e.node()->widget = tc.widget;
      EXPECT_EQ(e.Step(tc.step).Vertical().ID(), e.ID());
      node* n = e.node();
      EXPECT_EQ(n->accStep, tc.accStep);
      EXPECT_EQ(n->vertical, tc.vertical);
      const bool slider = tc.sliderStep > 0 || tc.vertical;
      // Local storage is created only when a setting is really kept; a refused step on a Slider
      // must not leave an empty entry behind.
      ASSERT_EQ(n->st->locals != nullptr, slider);
      if (slider) {
        const auto& s = std::any_cast<sliderSettings&>(n->st->locals->at(ui::Key{sliderKey{}}));
        EXPECT_EQ(s.now.step, tc.sliderStep);
        EXPECT_EQ(s.now.vertical, tc.vertical);
      }
      EXPECT_FALSE(e.Highlighted());
    };
    r.frame();
  }
}

TEST(TogglesDeathTest, ANullVariableStopsTheProgram) {
  controlRig r;
  r.body = [&](context&) { Switch(r.ctx(), nullptr); };
  // The pointer is checked before the switch creates its node. The death test runs the frame in a
  // child process, so the abort does not end the test run.
  EXPECT_DEATH(r.frame(), "ui: Switch needs a bool to bind");
}

}  // namespace base_test
}  // namespace ruvi::ui
