// The accessibility export as assistive technology sees it through the test
// backend's surface: which elements become nodes and where, the focus it reports,
// the details of a text field, announcements, and the actions it may ask for.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "ruvi/ui/text/editor.hpp"
#include "ruvi/ui/testing/inputwindow_test.hpp"
#include "ruvi/ui/widgets/list.hpp"

namespace ruvi::ui {
namespace {

using testing::InputWindow;
using testing::placed;
using K = platform::SurfaceEventKind;
using A = platform::AccessActionKind;

// Drives a window through its surface: a test builds a view with open, in most cases switches
// export on, sends actions and runs frames, then compares the exported tree or the engine's
// element state with what it expects. The view lambdas run again in later frames, so they read
// flags the test flips between frames and write element IDs out to variables that outlive the
// build. Those IDs are looked up in a snapshot with nodeIndex. A snapshot is a copy, so a new one
// is needed after further frames.
class AccessExport : public InputWindow {
 protected:
  // The snapshot the surface holds now.
  platform::AccessTree snapshot() {
    // Returned by value, so a caller can keep the tree while later frames replace the surface's
    // own. Before the first export the surface holds none, and an empty tree comes back.
    return ruvi::onMainValue([&] { return surface->accessTree ? *surface->accessTree : platform::AccessTree{}; });
  }
  // Assistive technology switches export on (the surface exports at once).
  void lookAtWindow() { ASSERT_TRUE(ruvi::onMainValue([&] { return surface->RequestAccessibility(); })); }
  // An action event for element id, sent now; no frame follows.
  void act(uint64_t id, A kind, std::string text = {}, int from = 0, int to = 0) {
    platform::SurfaceEvent ev;
    ev.Kind = K::AccessAction;
    ev.ID = id;
    ev.Action = kind;
    ev.Text = std::move(text);
    // The range goes out as given, without clamping; one test sends -5 to 99 to see the receiving
    // side limit it.
    ev.From = from, ev.To = to;
    send(ev);
  }
  // Runs a frame and reads the snapshot it left, in one step on the main thread, so
  // that nothing else can export in between.
  platform::AccessTree frameSnapshot() {
    return ruvi::onMainValue([&] {
      surface->Send(testing::surfaceEvent(K::Frame));
      return surface->accessTree ? *surface->accessTree : platform::AccessTree{};
    });
  }
  // Shows whether something has asked for a frame, which is how the tests tell an accepted action
  // from a refused one.
  bool framePending() { return ruvi::onMainValue([&] { return surface->FramePending(); }); }
  // The pointer is borrowed from the engine's map and used after onEngine has returned, so read
  // through it before a frame that could drop the element. An unknown id gives null, which callers
  // here do not check.
  state* stateOf(uint64_t id) {
    return onEngine([&](engine& e) -> state* {
      auto it = e.states.find(id);
      return it == e.states.end() ? nullptr : it->second.get();
    });
  }
};

// The index of id's node, -1 when it has none.
int nodeIndex(const platform::AccessTree& t, uint64_t id) {
  // The result -1 is also the Parent of a top-level node. Check that the index is not negative
  // before comparing a Parent with it, or a missing node can pass for a match.
  for (size_t i = 0; i < t.Nodes.size(); i++)
    if (t.Nodes[i].ID == id) return static_cast<int>(i);
  return -1;
}

TEST_F(AccessExport, ElementsWithoutARoleLendTheirChildrenToTheirParent) {
  std::map<std::string, uint64_t> ids;
  open([&](Context& ctx) {
    Element top = placed(ctx, 0, 0, 300, 200).Label("top");
    ids["top"] = top.ID();
    top.Children([&] {
      ids["late"] = placed(ctx, 0, 0, 20, 20).Label("late").ID();  // out of flow, built first
      // An empty text without a role gets no node of its own, yet the button below it must still
      // be exported, one level higher.
      Element empty = Text(ctx, "");
      ids["empty"] = empty.ID();
      empty.Children([&] { ids["under empty"] = Text(ctx, "").Role(RoleButton).Label("inner").ID(); });
      ids["bare image"] = Icon(ctx, nullptr).Size(10, 10).ID();
      ids["named image"] = Icon(ctx, nullptr).Size(10, 10).Label("logo").ID();
      // RoleNone wins over a label: the box is left out although it is named, and its text moves
      // up to top.
      Element none = Box(ctx).Role(RoleNone).Label("ignored");
      ids["none"] = none.ID();
      none.Children([&] { ids["under none"] = Text(ctx, "inside").ID(); });
      // Invisible works differently from a missing role: the whole subtree goes, even the
      // focusable box inside.
      Element hidden = Box(ctx).Label("hidden").Invisible();
      ids["hidden"] = hidden.ID();
      hidden.Children([&] { ids["under hidden"] = Box(ctx).Focusable().ID(); });
      Element button = Box(ctx).Role(RoleButton);
      ids["button"] = button.ID();
      // The button is exported as a leaf, so nothing inside it becomes a node. Its name is joined
      // from the texts: "Save" and the nested "now" count, the invisible "secret" does not, and
      // neither does the inner box's label.
      button.Children([&] {
        Text(ctx, "Save");
        Text(ctx, "secret").Invisible();
        Element inner = Box(ctx).Label("leaf child");
        ids["inside leaf"] = inner.ID();
        inner.Children([&] { Text(ctx, "now"); });
      });
      ids["first"] = Box(ctx).Size(10, 10).Label("first").ID();
      Element para = Text(ctx, "Read ");
      ids["para"] = para.ID();
      para.Children([&] {
        ids["link"] = Text(ctx, "more").Role(RoleLink).Focusable().ID();
        ids["plain run"] = Text(ctx, " here").Role(RoleNone).ID();
      });
    });
  });
  lookAtWindow();
  const platform::AccessTree t = snapshot();
  const int top = nodeIndex(t, ids["top"]);
  ASSERT_GE(top, 0);
  // These go missing for different reasons: no role or content of their own, RoleNone,
  // invisibility, or lying inside a leaf.
  for (const char* absent : {"empty", "bare image", "none", "hidden", "under hidden", "inside leaf"})
    EXPECT_EQ(nodeIndex(t, ids[absent]), -1) << absent;
  // Apart from "button" and "first", which are direct children in the flow, these reach top
  // through a skipped parent, by having a label, or from out of flow.
  for (const char* child : {"under empty", "named image", "under none", "button", "first", "late"}) {
    const int i = nodeIndex(t, ids[child]);
    ASSERT_GE(i, 0) << child;
    EXPECT_EQ(t.Nodes[i].Parent, top) << child;
  }
  EXPECT_GT(nodeIndex(t, ids["late"]), nodeIndex(t, ids["first"])) << "out of flow comes after every in-flow sibling";
  const platform::AccessNode& b = t.Nodes[nodeIndex(t, ids["button"])];
  EXPECT_EQ(b.Role, platform::AccessRole::Button);
  EXPECT_EQ(b.Label, "Save now") << "an unlabelled leaf takes its subtree's visible texts";
  EXPECT_EQ(t.Nodes[nodeIndex(t, ids["named image"])].Role, platform::AccessRole::Image);
  const int link = nodeIndex(t, ids["link"]);
  ASSERT_GE(link, 0) << "inline elements hang below their text";
  EXPECT_EQ(t.Nodes[link].Parent, nodeIndex(t, ids["para"]));
  EXPECT_EQ(t.Nodes[link].Role, platform::AccessRole::Link);
  // The link is focusable but has no click handler, so focus is the one action offered.
  EXPECT_EQ(t.Nodes[link].Actions, platform::ActFocus);
  EXPECT_EQ(nodeIndex(t, ids["plain run"]), -1);
  // A parent's index must be lower than its child's, so a reader can build the tree in one forward
  // walk. Top-level nodes pass as well, since -1 is below index 0.
  for (size_t i = 0; i < t.Nodes.size(); i++) EXPECT_LT(t.Nodes[i].Parent, static_cast<int>(i)) << "pre-order";
}

TEST_F(AccessExport, ModalLayersAloneAreExportedAndFocusFollowsDescendants) {
  uint64_t mainField = 0, layerBefore = 0, modalBox = 0, layerAfter = 0, list = 0, option = 0;
  bool modal = false, descend = false;
  open([&](Context& ctx) {
    context& c = eng().c;
    Element field = placed(ctx, 0, 0, 50, 20).Focusable().Label("field");
    mainField = field.ID();
    // Declared outside the Children lambda because ActiveDescendant needs the handle after that
    // lambda has returned.
    Element opt;
    Element l = placed(ctx, 0, 30, 100, 60).Focusable().Label("list");
    list = l.ID();
    l.Children([&] { opt = Box(ctx).Size(20, 20).Label("option"); });
    option = opt.ID();
    if (descend) l.ActiveDescendant(opt);
    if (!modal) return;
    // Swapping the build parent makes the next three elements layers under the overlay root
    // instead of children of the main view. It must be put back before the view returns, so that
    // building goes on where it was.
    node* saved = c.parent;
    c.parent = c.overlayRoot();
    // Build order decides what survives: this layer comes before the modal and is left out, while
    // the one built after the modal stays exported beside it.
    layerBefore = placed(ctx, 0, 0, 10, 10).Label("before").ID();
    Element m = placed(ctx, 50, 50, 100, 100).Modal().Label("modal");
    modalBox = m.ID();
    layerAfter = placed(ctx, 0, 100, 10, 10).Label("after").ID();
    c.parent = saved;
  });
  lookAtWindow();
  act(mainField, A::Focus);
  frame();
  EXPECT_EQ(snapshot().Focus, mainField);

  // The flag takes effect in the next build, so it is set before the frames run.
  descend = true;
  act(list, A::Focus);
  frame();
  frame();
  EXPECT_EQ(snapshot().Focus, option) << "an active descendant stands for the focused element";

  modal = true;
  frame();
  frame();
  const platform::AccessTree t = snapshot();
  EXPECT_EQ(nodeIndex(t, mainField), -1);
  EXPECT_EQ(nodeIndex(t, layerBefore), -1);
  ASSERT_GE(nodeIndex(t, modalBox), 0);
  ASSERT_GE(nodeIndex(t, layerAfter), 0);
  // With the main view left out, the remaining layers are top-level nodes.
  EXPECT_EQ(t.Nodes[nodeIndex(t, modalBox)].Parent, -1);
  EXPECT_EQ(t.Nodes[nodeIndex(t, layerAfter)].Parent, -1);
  EXPECT_EQ(t.Focus, 0u) << "the focused element lies outside the modal's layers";
}

TEST_F(AccessExport, AFocusedListReportsItsCursorRowUnlessADescendantIsActive) {
  // The row functions may run after the view returns: what they use lives here.
  int64_t selected = 3;
  ListState s;
  s.Selected = &selected;
  // Sized in advance because the row function writes by index; a row that is never built keeps ID
  // 0.
  std::vector<uint64_t> rows(10);
  uint64_t list = 0, marker = 0;
  bool descend = false;
  open([&](Context& ctx) {
    // Built before the list so that its handle already exists when it is named as the active
    // descendant.
    Element m = placed(ctx, 150, 0, 10, 10).Label("marker");
    marker = m.ID();
    Element l = List(ctx, &s, 10, [&ctx, &rows](int64_t i) { rows[i] = Box(ctx).Size(100, 20).Label("row").ID(); });
    l.Size(100, 200);
    list = l.ID();
    if (descend) l.ActiveDescendant(m);
  });
  lookAtWindow();
  act(list, A::Focus);
  frame();
  frame();
  platform::AccessTree t = snapshot();
  const int cursor = nodeIndex(t, t.Focus);
  ASSERT_GE(cursor, 0);
  EXPECT_NE(t.Focus, list) << "the list stands for its cursor row";
  // The list may put its own row element around the labelled box, so the cursor node is accepted
  // either as the box itself or as its parent.
  const int label = nodeIndex(t, rows[3]);
  EXPECT_TRUE(label == cursor || (label >= 0 && t.Nodes[label].Parent == cursor)) << "row 3 is the cursor";

  descend = true;
  frame();
  frame();
  EXPECT_EQ(snapshot().Focus, marker) << "an active descendant wins over the cursor row";
}

TEST_F(AccessExport, TextFieldDetailsAndDisabledFields) {
  bool disabled = false, hooked = false;
  uint64_t id = 0;
  open([&](Context& ctx) {
    Element f = placed(ctx, 0, 0, 100, 20).Focusable().Disabled(disabled).Access([&](platform::AccessNode& a) {
      hooked = true;
      a.Description = "from the hook";
    });
    // No role is set on the element; this flag is what makes it come out as a text field.
    f.node()->flags |= flagTakesText;
    id = f.ID();
  });
  // A stand-in for a text input's editor, kept on the element's state.
  onEngine([&](engine& e) {
    auto ed = std::make_shared<textEditor>();
    ed->setText("héllo");
    ed->placeholder = "Name";
    ed->caret = 4, ed->anchor = 1;
    // The element's state must exist by now: indexing the map with an unknown id would yield an
    // empty pointer. The build done by open has created it.
    e.states[id]->editor = ed;
    return 0;
  });
  lookAtWindow();
  // If the node is missing, the index -1 turns into a huge unsigned value and at throws, so the
  // test fails instead of reading a wrong node.
  platform::AccessNode a = snapshot().Nodes.at(nodeIndex(snapshot(), id));
  EXPECT_EQ(a.Role, platform::AccessRole::TextField);
  EXPECT_EQ(a.Value, "héllo");
  EXPECT_EQ(a.Placeholder, "Name");
  EXPECT_EQ(a.SelStart, 1);
  EXPECT_EQ(a.SelEnd, 4);
  EXPECT_EQ(a.Actions, platform::ActFocus | platform::ActSetValue);
  EXPECT_EQ(a.Description, "from the hook");
  EXPECT_TRUE(hooked);

  disabled = true;
  // The first export set this to true, so it has to be cleared for the check below to mean
  // anything.
  hooked = false;
  frame();
  frame();
  a = snapshot().Nodes.at(nodeIndex(snapshot(), id));
  EXPECT_EQ(a.States, platform::AccessDisabled);
  EXPECT_EQ(a.Actions, 0);
  // The editor still holds its text, placeholder and selection; a disabled field simply exports
  // none of them.
  EXPECT_EQ(a.Value, "");
  EXPECT_EQ(a.Placeholder, "");
  EXPECT_EQ(a.SelEnd, 0);
  EXPECT_FALSE(hooked) << "a disabled element's hook does not run";
}

TEST_F(AccessExport, AnnouncementsArriveOnlyWithTheirFrameWhileExporting) {
  std::string say;
  open([&](Context& ctx) {
    if (!say.empty()) ctx.Announce(say);
    // Clearing the text makes it a one-time announcement: a further build finds it empty and
    // announces nothing.
    say.clear();
  });
  // Announced before export is on, this text is dropped, not kept for the first snapshot.
  say = "while off";
  frame();
  lookAtWindow();
  EXPECT_TRUE(snapshot().Announcements.empty());
  say = "while on";
  // Frame and read happen in one main-thread step, because an extra frame in between would already
  // have emptied the list, as the next line shows.
  EXPECT_EQ(frameSnapshot().Announcements, std::vector<std::string>{"while on"});
  EXPECT_TRUE(frameSnapshot().Announcements.empty());
}

TEST_F(AccessExport, ActionsChangeWhatTheNextPassReads) {
  std::map<std::string, uint64_t> ids;
  int clicks = 0;
  open([&](Context& ctx) {
    Element b = placed(ctx, 0, 0, 40, 20).Focusable().OnClick([&] { clicks++; });
    ids["button"] = b.ID();
    ids["slider"] = placed(ctx, 0, 30, 80, 20).Focusable().Role(RoleSlider).ID();
    ids["rtl slider"] = placed(ctx, 0, 60, 80, 20).Focusable().Role(RoleSlider).Direction(RTL).ID();
    ids["stepper"] = placed(ctx, 0, 90, 80, 20).Focusable().Role(RoleStepper).ID();
    ids["text"] = placed(ctx, 100, 0, 80, 20).Label("plain").ID();
    Element item = placed(ctx, 100, 30, 80, 20);
    // The flags are set by hand so that a plain box counts as a clickable list item without
    // building a list.
    item.node()->flags |= flagListItem | flagClickable;
    ids["item"] = item.ID();
    ids["off"] = placed(ctx, 100, 60, 80, 20).Focusable().OnClick([&] { clicks += 100; }).Disabled(true).ID();
    Element f = placed(ctx, 100, 90, 80, 20).Focusable();
    f.node()->flags |= flagTakesText;
    ids["field"] = f.ID();
    Element ro = placed(ctx, 100, 120, 80, 20).Focusable();
    ro.node()->flags |= flagTakesText;
    ids["read-only"] = ro.ID();
  });
  // The test shares ownership of both editors, so it can inspect their queues and carets directly
  // after each action.
  auto field = std::make_shared<textEditor>(), readOnly = std::make_shared<textEditor>();
  field->setText("old text");
  readOnly->setText("fixed");
  readOnly->readOnly = true;
  onEngine([&](engine& e) {
    e.states[ids["field"]]->editor = field;
    e.states[ids["read-only"]]->editor = readOnly;
    return 0;
  });

  act(ids["button"], A::Press);
  frame();
  EXPECT_EQ(clicks, 1);
  act(ids["off"], A::Press);
  // The assignment both records the name and passes 12345 on as an ID that belongs to no element.
  act(ids["gone"] = 12345, A::Press);
  frame();
  // The disabled element's handler would add 100, so a wrongly delivered press would show as 101.
  EXPECT_EQ(clicks, 1) << "disabled and gone elements ignore actions";

  act(ids["item"], A::Focus);
  // Read before any frame runs: the action counts the click on the element's state at once.
  EXPECT_EQ(stateOf(ids["item"])->clicks, 1) << "focusing a list item selects it";

  // Sliders and steppers are adjusted through key presses. An increment is the right key for a
  // left-to-right slider, but the up key for a right-to-left one and for a stepper.
  const struct {
    const char* name;
    A kind;
    platform::Key key;
  } steps[] = {
      {"slider", A::Increment, platform::KeyRight},   {"slider", A::Decrement, platform::KeyLeft},
      {"rtl slider", A::Increment, platform::KeyUp},  {"rtl slider", A::Decrement, platform::KeyDown},
      {"stepper", A::Increment, platform::KeyUp},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    // Emptying the key queue first lets the size check below prove that one action adds exactly
    // one key. The comma expression is there to give onEngine a value to return.
    onEngine([](engine& e) { return e.keys.clear(), 0; });
    act(ids[s.name], s.kind);
    // Focus and keys are copied together before a frame can consume them; the action moves focus
    // to the element as well as queueing the key.
    const auto [focused, keys] = onEngine([](engine& e) { return std::pair{e.focused, e.keys}; });
    EXPECT_EQ(focused, ids[s.name]);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].key, s.key);
    EXPECT_EQ(keys[0].mods, 0);
  }
  onEngine([](engine& e) { return e.keys.clear(), 0; });
  // Uses up the frames the earlier actions asked for, so that a pending frame below can only come
  // from the action under test.
  frame();

  ASSERT_FALSE(framePending());
  // The first has an editor that refuses changes, the second has no editor at all.
  for (const char* refused : {"read-only", "text"}) {
    act(ids[refused], A::SetValue, "new");
    EXPECT_FALSE(framePending()) << refused << ": no frame is asked for";
  }
  EXPECT_TRUE(readOnly->queue.empty());
  act(ids["field"], A::SetValue, "new");
  EXPECT_TRUE(framePending());
  EXPECT_EQ(onEngine([](engine& e) { return e.focused; }), ids["field"]);
  // Setting a value puts two inputs in the editor's queue; processing them turns "old text" into
  // "new".
  ASSERT_EQ(field->queue.size(), 2u);
  field->process();  // what the field's value input does in the next pass
  EXPECT_EQ(field->String(), "new");
  frame();

  // Starts from an empty selection at 2 with the visual flag set, so each of the three checks
  // below needs a real change.
  field->caret = field->anchor = 2;
  field->visualSelection = true;
  // Both ends are limited to the text: -5 becomes 0, and 99 becomes 3, the length of "new".
  act(ids["field"], A::SetSelection, "", -5, 99);
  EXPECT_FALSE(field->visualSelection);
  EXPECT_EQ(field->anchor, 0);
  EXPECT_EQ(field->caret, 3) << "the caret at the end";

  act(ids["item"], A::Expand);
  // The request is stored as a sign, 1 to expand and -1 to collapse, and the later one replaces
  // the earlier.
  EXPECT_EQ(stateOf(ids["item"])->expand, 1);
  act(ids["item"], A::Collapse);
  EXPECT_EQ(stateOf(ids["item"])->expand, -1);
  frame();
}

TEST_F(AccessExport, OffscreenElementsAndScrollingThemIntoView) {
  // The row functions may run after the view returns: what they use lives here.
  ListState rowsState;
  std::vector<uint64_t> rows(40);
  std::map<std::string, uint64_t> ids;
  open([&](Context& ctx) {
    Element sc = Scroll(ctx).Absolute().Left(0).Top(0).Size(100, 60);
    ids["scroller"] = sc.ID();
    sc.Children([&] {
      // The view is 60 high, while the boxes ahead of "scrolled away" take 20 + 100 = 120, so that
      // one starts out of sight.
      Column(ctx).Children([&] {
        ids["shown"] = Box(ctx).Size(80, 20).Label("shown").ID();
        Box(ctx).Size(80, 100);
        ids["scrolled away"] = Box(ctx).Size(80, 20).Label("scrolled away").ID();
        // Also lies below the visible part, yet with no width it has no area to be clipped and
        // must not be reported as off screen.
        ids["no width"] = Box(ctx).Size(0, 20).Label("no width").ID();
      });
    });
    ids["outside any scroller"] = placed(ctx, 110, 0, 20, 20).Label("plain").ID();
    List(ctx, &rowsState, 40, [&ctx, &rows](int64_t i) { rows[i] = Box(ctx).Size(100, 20).Label("row").ID(); })
        .Absolute()
        .Left(150)
        .Top(0)
        .Size(100, 100);
  });
  lookAtWindow();
  frame();
  const auto nodeOf = [](const platform::AccessTree& t, uint64_t id) -> const platform::AccessNode* {
    const int i = nodeIndex(t, id);
    return i < 0 ? nullptr : &t.Nodes[static_cast<size_t>(i)];
  };
  // Off screen and scrollable are separate facts: scrolling into view is offered for whatever sits
  // in a scroller, even when it already shows.
  const struct {
    const char* name;
    bool offscreen, scrollable;
  } cases[] = {
      {"shown", false, true},
      {"scrolled away", true, true},
      {"no width", false, true},
      {"outside any scroller", false, false},
  };
  platform::AccessTree t = snapshot();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const platform::AccessNode* a = nodeOf(t, ids[c.name]);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ((a->States & platform::AccessClipped) != 0, c.offscreen);
    EXPECT_EQ((a->Actions & platform::ActScrollIntoView) != 0, c.scrollable);
  }

  // Scrolling into view moves the scroll view so that the element shows.
  act(ids["scrolled away"], A::ScrollIntoView);
  // The action asks for a frame; the new scroll position and the new tree are read only after
  // frames have run.
  EXPECT_TRUE(framePending());
  frame();
  frame();
  t = snapshot();
  EXPECT_GT(stateOf(ids["scroller"])->scrollY, 0);
  ASSERT_NE(nodeOf(t, ids["scrolled away"]), nullptr);
  EXPECT_EQ(nodeOf(t, ids["scrolled away"])->States & platform::AccessClipped, 0u);

  // A list row built below the list's view (overscan) is off screen until the list
  // scrolls to it.
  int64_t below = -1;
  // Finds the first row that was built, has a node and is clipped. Rows outside the built range
  // still have ID 0 and are passed over.
  for (int64_t i = 0; i < 40 && below < 0; i++)
    if (const platform::AccessNode* a = rows[i] ? nodeOf(t, rows[i]) : nullptr; a && (a->States & platform::AccessClipped))
      below = i;
  ASSERT_GE(below, 0);
  act(rows[below], A::ScrollIntoView);
  frame();
  frame();
  t = snapshot();
  ASSERT_NE(nodeOf(t, rows[below]), nullptr);
  EXPECT_EQ(nodeOf(t, rows[below])->States & platform::AccessClipped, 0u);
  EXPECT_GE(rowsState.Visible().second, below);
}

TEST_F(AccessExport, SelectionGoesToACustomInputHandler) {
  std::vector<InputEvent> got;
  uint64_t id = 0;
  open([&](Context& ctx) {
    // Export is never switched on in this test; the action reaches the handler all the same.
    id = placed(ctx, 0, 0, 40, 20).HandleInput([&](const InputEvent& ev) {
      got.push_back(ev);
      return true;
    }).ID();
  });
  act(id, A::SetSelection, "", 2, 5);
  ASSERT_EQ(got.size(), 1u) << "called at once, not in a later pass";
  EXPECT_EQ(got[0].Kind, InputSelection);
  EXPECT_EQ(got[0].Start, 2);
  EXPECT_EQ(got[0].End, 5);
  frame();
}

TEST_F(AccessExport, ElementSettersAndBoxQueries) {
  int pass = 0;
  float scale = 2;
  Element kept;
  // Most fields start with values the queries should not return, so a zero result proves that the
  // call really wrote it.
  struct seen {
    uint64_t staleID = 1;
    Rect newBounds{1, 1, 1, 1}, newLayout{1, 1, 1, 1};
    Point toWindow;
    std::pair<Point, bool> toLocal;
  } got;
  open([&](Context& ctx) {
    pass++;
    // From the second pass on, kept is a handle from an earlier build, and its ID must read as 0.
    // In the first pass it has no owner and is skipped.
    if (kept.owner) got.staleID = kept.ID();
    Element e = Box(ctx).Size(10, 10);
    // Shows the odd inputs: a negative level becomes 0, steps of 0 and -1 leave the 2 in place,
    // and descriptions are joined by line breaks with the empty one adding nothing.
    e.Level(-3).Step(2).Step(0).Step(-1).Description("a").Description("b").Description("");
    node* n = e.node();
    EXPECT_EQ(n->level, 0);
    EXPECT_EQ(n->accStep, 2);
    EXPECT_EQ(n->description, "a\nb");
    Element f = Box(ctx).Error("");
    EXPECT_FALSE(f.node()->invalid);
    EXPECT_EQ(f.node()->description, "");
    // The later setter wins: 3 stands for mixed, 1 for unchecked.
    EXPECT_EQ(Box(ctx).Checked(true).Mixed().node()->checked, 3);
    EXPECT_EQ(Box(ctx).Mixed().Checked(false).node()->checked, 1);
    // Slot and generation match e, so only the different owner tells the two handles apart.
    Element other(std::make_shared<elementOwner>(), e.slot, e.gen);  // a handle of another window
    // An empty handle and a foreign one both clear the descendant that was set just before.
    for (const Element& d : {Element{}, other}) {
      Element g = Box(ctx).ActiveDescendant(e);
      ASSERT_EQ(g.node()->activeDescendant, e.node());
      g.ActiveDescendant(d);
      EXPECT_EQ(g.node()->activeDescendant, nullptr);
    }
    EXPECT_FALSE(Element{}.Label("x").Valid()) << "a setter on the zero Element answers the zero Element";
    kept = e;
    Element world = placed(ctx, 0, 0, 100, 100).Scale(scale, scale).TransformOrigin(0, 0);
    world.Children([&] {
      // The key ties the box to the same element in each pass, which lets later passes query where
      // it was laid out before.
      Element box = placed(ctx, 10, 10, 20, 20).Key("box");
      // During the first build nothing has been laid out yet, so both bounds come back empty.
      if (pass == 1) {
        got.newBounds = box.Bounds();
        got.newLayout = box.LayoutBounds();
      } else {
        got.toWindow = box.LocalToWindow(1, 1);
        got.toLocal = box.WindowToLocal(22, 22);
      }
    });
  });
  EXPECT_EQ(got.newBounds, Rect{});
  EXPECT_EQ(got.newLayout, Rect{});
  frame();
  EXPECT_EQ(got.staleID, 0u);
  // The local point (1, 1) lies at (11, 11) in the parent, and the scale of 2 around the origin
  // gives (22, 22); the reverse query returns (1, 1).
  EXPECT_EQ(got.toWindow, (Point{22, 22}));
  EXPECT_EQ(got.toLocal, (std::pair<Point, bool>{{1, 1}, true}));
  // A scale of zero cannot be reversed, so WindowToLocal must answer false. Queries made while
  // building see the layout of an earlier pass, hence two frames.
  scale = 0;
  frame();
  frame();
  EXPECT_EQ(got.toLocal, (std::pair<Point, bool>{{0, 0}, false}));
}

}  // namespace
}  // namespace ruvi::ui
