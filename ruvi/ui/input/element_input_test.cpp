/*
 * Checks the element input interface by writing facts such as click counts, the hover chain, the
 * press owner and delivered shortcuts directly into the engine and its states, then building a
 * frame whose view asks for them. Most tests share inputRig, whose first frame commits a control
 * inside a container; a test then sets the facts, installs ask and runs the next frame. Because a
 * reported fact marks the input consumed and brings another pass, the tests either record the
 * answers pass by pass or keep those of the first. Focus, tooltips, and handles used outside their
 * pass or in a closed window are covered too.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "ruvi/ui/testing/frametest.hpp"
#include "ruvi/ui/text/textselection.hpp"

namespace ruvi::ui {
namespace elementinput {
namespace {

using testing::frameRig;

// The handle resolves during the pass that made it, so the tests wrap anew in each pass.
Element wrap(context& c, node* n) { return c.rt->wrapElement(n); }

// A window with a 100 × 60 container (disabled on request) holding one 40 × 20
// control, committed once so that the control has a box.
struct inputRig {
  // The engine and the states tests write to directly; its body is set in the constructor.
  frameRig rig;
  bool disabled = false;
  uint64_t controlID = 0, containerID = 0;
  std::function<void(Element)> ask;  // the view's queries on the control
  std::vector<int> perPass;          // what ask recorded, pass by pass

  inputRig() {
    // The view holds this, so an inputRig must stay where it was constructed; do not copy or move
    // it.
    rig.body = [this](context& c) {
      node* box = frameRig::box(c, 100, 60);
      containerID = box->id;
      // Read on each build, so a test changes disabled and runs a frame to apply it.
      box->Disabled(disabled);
      box->Children([&] {
        node* control = frameRig::box(c, 40, 20);
        controlID = control->id;
        // Empty during the constructor's own frame, which just commits the boxes.
        if (ask) ask(rig.e->wrapElement(control));
      });
    };
    rig.frame();
  }
  // Looked up by id on each call; at() throws if the control has no state.
  state& control() { return *rig.e->states.at(controlID); }
  // The centre of the control's box, or a point well outside it.
  Point inside() {
    const state& s = control();
    return {s.x + s.w / 2, s.y + s.h / 2};
  }
};

// Each row gets a fresh rig, so counts and presses cannot leak from one row to the next. The hover
// chain and the pointer position are set separately: in the row held with the pointer inside,
// Hovered is false because the control is not in the chain.
TEST(ElementInputTest, QueriesOverRecordedFacts) {
  struct facts {
    int clicks = 0, doubles = 0, rights = 0;
    // Both the press and the pointer default to the harmless case, so a row names just what
    // differs.
    bool pressed = false, pointerInside = true, hovered = false, pressElsewhere = false;
  };
  struct want {
    bool clicked, pressed, hovered, doubled, right;
  };
  struct row {
    const char* name;
    bool disabled;
    facts f;
    want w;
  };
  const row rows[] = {
      {"nothing happened", false, {}, {false, false, false, false, false}},
      {"a click", false, {.clicks = 1}, {true, false, false, false, false}},
      {"a double click", false, {.clicks = 2, .doubles = 1}, {true, false, false, true, false}},
      {"a secondary click", false, {.rights = 1}, {false, false, false, false, true}},
      {"held with the pointer inside", false, {.pressed = true}, {false, true, false, false, false}},
      {"held with the pointer outside", false, {.pressed = true, .pointerInside = false},
       {false, false, false, false, false}},
      {"in the hover chain", false, {.hovered = true}, {false, false, true, false, false}},
      {"hovered while another element is held, pointer inside", false,
       {.hovered = true, .pressElsewhere = true}, {false, false, true, false, false}},
      {"hovered while another element is held, pointer outside", false,
       {.pointerInside = false, .hovered = true, .pressElsewhere = true}, {false, false, false, false, false}},
      {"everything, inside a disabled box", true,
       {.clicks = 2, .doubles = 1, .rights = 1, .pressed = true, .hovered = true},
       {false, false, false, false, false}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    inputRig in;
    in.disabled = r.disabled;
    in.rig.frame();  // the disabled mark reaches the state
    engine& e = *in.rig.e;
    state& s = in.control();
    // Written after the frame above, so that the build below is the first to see them.
    s.clicks = r.f.clicks;
    s.doubleClicks = r.f.doubles;
    s.rightClicks = r.f.rights;
    s.pressed = r.f.pressed;
    const Point p = r.f.pointerInside ? in.inside() : Point{190, 95};
    e.pointerX = p.X, e.pointerY = p.Y;
    e.pointerIn = true;
    // Innermost first, the order in which the hit test builds the chain.
    if (r.f.hovered) e.hover = {in.controlID, in.containerID, 1};
    // The container owns the press, so for the control Hovered no longer trusts the chain and
    // tests the box against the pointer. That is what separates the two rows with a press
    // elsewhere.
    if (r.f.pressElsewhere) {
      state& other = *e.states.at(in.containerID);
      other.pressed = true;
      e.pressed = &other;
    }
    want got{};
    bool first = true;
    in.ask = [&](Element el) {
      // A reported click leads to a second pass in which the counts are gone; without this guard
      // its zeros would replace the answers.
      if (!first) return;
      first = false;
      got = {el.Clicked(), el.Pressed(), el.Hovered(), el.DoubleClicked(), el.RightClicked()};
      // The container carries the mark, not the control, so this also checks the walk up the
      // parents.
      EXPECT_EQ(el.IsDisabled(), r.disabled);
    };
    in.rig.frame();
    EXPECT_EQ(got.clicked, r.w.clicked);
    EXPECT_EQ(got.pressed, r.w.pressed);
    EXPECT_EQ(got.hovered, r.w.hovered);
    EXPECT_EQ(got.doubled, r.w.doubled);
    EXPECT_EQ(got.right, r.w.right);
  }
}

TEST(ElementInputTest, ClicksAreReportedInOnePass) {
  inputRig in;
  in.control().clicks = 2;
  in.control().doubleClicks = 1;
  in.ask = [&](Element el) { in.perPass.push_back(el.Clicks()); };
  in.rig.frame();
  // The count marked the input consumed, so a second pass ran and saw none.
  EXPECT_EQ(in.perPass, (std::vector<int>{2, 0}));
  // The control was declared without any click behaviour; the query alone made it clickable, and
  // the commit carried the flag to its state.
  EXPECT_NE(in.control().flags & flagClickable, 0u);
}

// Focus moves the engine's focus at once, so a query later in the same pass already sees it. An
// unfocused window still records the focused element but reports Focused as false.
TEST(ElementInputTest, FocusTakesEffectInThePass) {
  for (bool windowFocused : {true, false}) {
    SCOPED_TRACE(windowFocused ? "focused window" : "window without focus");
    inputRig in;
    in.rig.e->windowFocused = windowFocused;
    bool focused = true, visible = true, within = false;
    in.ask = [&](Element el) {
      // Holds because Focus does not mark input consumed: in a second pass of this frame the
      // control would already be focused.
      EXPECT_FALSE(el.Focused());
      el.Focus();
      focused = el.Focused();
      visible = el.FocusVisible();
    };
    in.rig.frame();
    EXPECT_EQ(focused, windowFocused);
    EXPECT_FALSE(visible);  // focus was not moved by the keyboard
    EXPECT_EQ(in.rig.e->focused, in.controlID);
    // Moving the focus restarts the caret blink at the rig's current time.
    EXPECT_EQ(in.rig.e->blinkStart, in.rig.t);
    // The engine asks for a frame on window focus changes just when this is set.
    EXPECT_TRUE(in.rig.e->focusRead);
    // Focus within looks at the committed parents, not at window focus.
    in.rig.e->focusVisible = true;
    in.ask = nullptr;
    // Builds the same two boxes as before, so the focus set above still belongs to the inner one.
    in.rig.body = [&](context& c) {
      node* box = frameRig::box(c, 100, 60);
      box->Children([&] { frameRig::box(c, 40, 20)->Focusable(); });
      Element container = wrap(c, box);
      within = container.FocusWithin();
      // FocusVisible needs the window focus as well, so it differs between the two runs while
      // FocusWithin does not.
      visible = wrap(c, box->first).FocusVisible();
    };
    in.rig.frame();
    EXPECT_TRUE(within);
    EXPECT_EQ(visible, windowFocused);
  }
}

// The later box exists from the first frame but asks for autofocus in the second. Its state was
// born a frame earlier, so the focus stays where it is.
TEST(ElementInputTest, AutoFocusOnlyWhenTheStateIsNew) {
  frameRig rig;
  bool second = false;
  uint64_t first = 0, later = 0;
  rig.body = [&](context& c) {
    first = frameRig::box(c)->AutoFocus()->id;
    node* n = frameRig::box(c);
    later = n->id;
    if (second) n->AutoFocus();
  };
  rig.frame();
  EXPECT_EQ(rig.e->focused, first);
  second = true;
  rig.frame();
  EXPECT_EQ(rig.e->focused, first);
  // Equal ids would make the focus checks above prove nothing.
  EXPECT_NE(first, later);
}

// The first frame registers the shortcut and answers false, since no key has been delivered yet.
TEST(ElementInputTest, ShortcutAnsweredOnceAfterDelivery) {
  inputRig in;
  const platform::Key k = platform::KeyDelete;
  in.ask = [&](Element el) { in.perPass.push_back(el.Shortcut(platform::ModCommand, k)); };
  in.rig.frame();
  EXPECT_EQ(in.perPass, std::vector<int>{0});
  ASSERT_EQ(in.rig.e->regs.size(), 1u);
  EXPECT_EQ(in.rig.e->regs[0].id, in.controlID);
  in.perPass.clear();
  // Stands in for a key press that matched the registration; id, modifiers and key must all agree
  // for takeShortcut to accept it.
  in.rig.e->delivered = {{in.controlID, platform::ModCommand, k}};
  in.rig.frame();
  in.rig.frame();
  // The first frame has two passes, 1 and then 0, because taking the shortcut erases the delivery
  // and marks input consumed. The second frame adds the last 0.
  EXPECT_EQ(in.perPass, (std::vector<int>{1, 0, 0}));
  // A disabled element registers nothing.
  in.disabled = true;
  in.rig.frame();
  in.rig.frame();
  EXPECT_TRUE(in.rig.e->regs.empty());
}

TEST(ElementInputTest, DeclarationsAndTooltips) {
  frameRig rig;
  // Filled during the build and read after it; another frame before the checks would build new
  // records.
  node *plain = nullptr, *described = nullptr, *empty = nullptr, *flags = nullptr;
  rig.body = [&](context& c) {
    plain = wrap(c, frameRig::box(c)).Tooltip("Copy").node();
    described = frameRig::box(c);
    // Set before Tooltip, which fills the description just when it is empty, so the longer text
    // stays while the tooltip is still attached.
    described->description = "Saves the document";
    wrap(c, described).Tooltip("Save");
    empty = frameRig::box(c);
    empty->description = "kept";
    // Empty text returns before the tip and hover flag are set, so the element gains neither.
    wrap(c, empty).Tooltip("");
    // The chain passes through the Element forms, each returning the handle for the next call.
    // Disabled(true) followed by Disabled(false) must leave the flag clear.
    flags = wrap(c, frameRig::box(c))
                .Focusable()
                .KeepFocus()
                .DragWindow()
                .PassThrough()
                .Modal()
                .Disabled(true)
                .Disabled(false)
                .FocusGroup(2)
                .CopyData([](const std::vector<SelectedText>&) { return transfer::Data{}; })
                .node();
    EXPECT_FALSE(wrap(c, plain).Highlighted());
    EXPECT_FALSE(wrap(c, plain).Dismissed());
  };
  rig.frame();
  EXPECT_EQ(plain->description, "Copy");
  EXPECT_TRUE(plain->tip);
  EXPECT_EQ(described->description, "Saves the document");
  EXPECT_TRUE(described->tip);
  EXPECT_NE(described->flags & flagHover, 0u);
  EXPECT_EQ(empty->description, "kept");
  EXPECT_FALSE(empty->tip);
  EXPECT_EQ(empty->flags & flagHover, 0u);
  // The mask includes flagDisabled but the expected value does not, so a flag left over from
  // Disabled(true) would fail here.
  EXPECT_EQ(flags->flags & (flagFocusable | flagKeepFocus | flagDragWindow | flagPassThrough | flagModal | flagDisabled),
            flagFocusable | flagKeepFocus | flagDragWindow | flagPassThrough | flagModal);
  EXPECT_EQ(flags->focusGroup, 2);
  EXPECT_TRUE(flags->copyData);
}

// Two ways to get no answer: a handle kept past its pass finds no record, and a closed window has
// records without live state. Both must give zero values instead of failing.
TEST(ElementInputTest, DeadHandlesAndClosedWindowsAnswerZero) {
  inputRig in;
  Element kept;
  in.ask = [&](Element el) { kept = el; };
  in.control().clicks = 1;
  in.rig.frame();
  // Outside its pass the handle resolves to nothing.
  EXPECT_FALSE(kept.Clicked());
  // A declaration on a dead handle returns an empty Element, so a chain of calls stays harmless.
  EXPECT_FALSE(kept.Focusable().Valid());
  EXPECT_FALSE(kept.Focused());
  // In a closing window the record still resolves but has no live state.
  bool clicked = true, focused = true;
  in.ask = [&](Element el) {
    // Sets a click that would be reported if the window were open, so a false answer comes from
    // the closed state.
    in.control().clicks = 1;
    in.rig.e->closed = true;
    clicked = el.Clicked();
    focused = el.Focus().Focused();
    // Reopened before the view returns, so that the rest of the frame runs normally.
    in.rig.e->closed = false;
  };
  in.rig.frame();
  EXPECT_FALSE(clicked);
  EXPECT_FALSE(focused);
  // Focus returned before touching the engine's focus, because the record had no live state.
  EXPECT_NE(in.rig.e->focused, in.controlID);
}

}  // namespace
}  // namespace elementinput
}  // namespace ruvi::ui
