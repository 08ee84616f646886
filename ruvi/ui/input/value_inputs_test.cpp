// Value inputs: the moment a bound control's input is written back (when the
// builder call that made it returns), the change and submit flags, and the
// text-field write-back rules around native edits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ruvi/ui/core/builders.hpp"
#include "ruvi/ui/text/editor.hpp"
#include "ruvi/ui/testing/frametest.hpp"
#include "ruvi/ui/core/value_inputs.hpp"

namespace ruvi::ui {
namespace inputs_test {

// A toggle as the toggle code builds one: bound to v, showing its value.
Element toggle(Context& ctx, bool* v, const std::function<void()>& kids = nullptr) {
  return buildElement(ctx, [&](context& c) {
    node* n = c.newElement(kindBox);
    // The binding goes in before the input can run, since toggleInput reads this pointer back from
    // the state and flips the bool behind it.
    valueBinding<bool*>(n->st) = v;
    // The entry records the current builder depth and becomes ready once building drops below it,
    // which happens when this buildElement call returns.
    addValueInput(n, toggleInput);
    // This is computed before the click is applied, so in the pass that takes the click the node
    // still carries the old value, 1 for off, while v is already true when the builder returns.
    n->checked = *v ? 2 : 1;
    if (kids) n->Children(kids);
    return n;
  });
}

struct rig : testing::frameRig {
  Context& ctx() { return *e->public_; }
  // Counts a primary click on the element with this id, as the input machinery does.
  void click(uint64_t id) { e->states.at(id)->clicks = 1; }
};

// The toggle registers at depth 2, inside the outer box's builder. When its own builder returns,
// building falls to 1, and 1 < 2 makes the entry ready, so v is already flipped while the outer
// box is still being built.
TEST(ValueInputs, ToggleInsideABoxIsWrittenBackWhenItsBuilderReturns) {
  rig r;
  bool v = false;
  uint64_t id = 0;
  std::vector<std::string> seen;
  // A container that builds its children within its own builder call, as the
  // composite controls do.
  r.body = [&](context&) {
    buildElement(r.ctx(), [&](context& c) {
      return c.newElement(kindBox)->Children([&] {
        Element t = toggle(r.ctx(), &v);
        id = t.ID();
        // The change brings a second pass in the same frame, which would append its own entries to
        // seen.
        if (r.e->pass == 0) {
          seen.push_back(v ? "on" : "off");
          seen.push_back(t.Changed() ? "changed" : "same");
          seen.push_back(std::to_string(r.e->building));
        }
      });
    });
  };
  r.frame();
  r.click(id);
  // Drops what the first frame recorded; that frame is there to give the toggle an id and a state
  // to click.
  seen.clear();
  r.frame();
  // The final "1" is the builder depth, showing that the write-back did not wait for the outer
  // container.
  EXPECT_EQ(seen, (std::vector<std::string>{"on", "changed", "1"}));
  EXPECT_EQ(r.e->building, 0);
}

TEST(ValueInputs, ClickFlipsOnceAndTheNextPassShowsIt) {
  rig r;
  bool v = false;
  uint64_t id = 0;
  std::vector<int> checked;
  r.body = [&](context&) {
    Element t = toggle(r.ctx(), &v);
    id = t.ID();
    checked.push_back(t.node()->checked);
  };
  r.frame();
  r.click(id);
  checked.clear();
  // Taken after the first frame, so the difference below counts the passes of the clicked frame
  // alone.
  const int views = r.views;
  r.frame();
  EXPECT_TRUE(v);
  EXPECT_EQ(r.views - views, 2) << "the change asks for a second pass in the same frame";
  // Pass 0 built the node from false and then applied the click; pass 1 rebuilt it from true.
  EXPECT_EQ(checked, (std::vector<int>{1, 2}));
  r.frame();
  EXPECT_TRUE(v) << "the click was counted once";
}

TEST(ValueInputs, ReadinessFollowsTheBuilderDepth) {
  rig r;
  bool inner = false, outside = false;
  std::vector<std::string> seen;
  uint64_t innerID = 0, outsideID = 0;
  r.body = [&](context& c) {
    // Asked from inside its own builder call, the input is not applied yet.
    Element t = toggle(r.ctx(), &inner, [&] {
      node* self = c.parent;
      innerID = self->id;
      // Changed finalises, but the entry has depth 1 and building is still 1, so it moves to the
      // waiting list. The endBuild of this builder then drains it at depth 0.
      seen.push_back(self->Changed() ? "early" : "not yet");
      seen.push_back(inner ? "on" : "off");
    });
    seen.push_back(inner ? "on" : "off");
    // Registered outside any builder call: ready at once.
    node* n = c.newElement(kindBox);
    outsideID = n->id;
    valueBinding<bool*>(n->st) = &outside;
    // Recorded at depth 0, which counts as ready at any depth, so the Changed call below applies
    // it without a builder having to return.
    addValueInput(n, toggleInput);
    seen.push_back(n->Changed() ? "changed" : "same");
    (void)t;
  };
  r.frame();
  r.click(innerID);
  r.click(outsideID);
  seen.clear();
  r.frame();
  ASSERT_GE(seen.size(), 4u);
  // Later passes append to seen as well, so the comparison takes just the four entries of the
  // first pass.
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 4),
            (std::vector<std::string>{"not yet", "off", "on", "changed"}));
  EXPECT_TRUE(outside);
}

TEST(ValueInputs, DisabledToggleIgnoresACountedClick) {
  rig r;
  // Starts as true so that the final check fails unless the body really stores a false answer.
  bool v = false, changed = true;
  uint64_t id = 0;
  r.body = [&](context&) {
    Element b = Box(r.ctx());
    // Set on the parent, not the toggle: inputDisabled walks up the ancestors. It has to come
    // before Children, because the toggle's input is applied inside that call.
    b.node()->flags |= flagDisabled;
    b.Children([&] {
      Element t = toggle(r.ctx(), &v);
      id = t.ID();
      changed = t.Changed();
    });
  };
  r.frame();
  r.click(id);
  r.frame();
  EXPECT_FALSE(v);
  EXPECT_FALSE(changed);
}

TEST(ValueInputs, SetChangedLastsThePassAndConsumesInput) {
  rig r;
  std::vector<std::string> seen;
  r.body = [&](context&) {
    Element t = Box(r.ctx());
    if (r.e->pass == 0) t.SetChanged();
    // Another element is built between setting and asking, which shows that the flag outlives a
    // builder call. Asking consumes input and so brings the second pass, where the flag is gone.
    seen.push_back(Box(r.ctx()).Valid() && t.Changed() ? "changed" : "same");
  };
  r.frame();
  EXPECT_EQ(seen, (std::vector<std::string>{"changed", "same"}));
}

TEST(ValueInputs, SubmittedNeverConsumesChangedDoes) {
  rig r;
  bool submitted = false, consumedAfterSubmit = true, consumedAfterChange = false;
  r.body = [&](context&) {
    if (r.e->pass) return;
    Element t = Box(r.ctx());
    // The flag is written directly because markSubmitted would also queue a notice, and
    // finalizeInputs sets consumed whenever notices are queued, hiding what Submitted does by
    // itself.
    t.node()->st->submitted = true;
    submitted = t.Submitted();
    consumedAfterSubmit = r.e->consumed;
    t.node()->st->changed = true;
    // The order matters: Changed sets consumed, and the right-hand side reads it afterwards.
    consumedAfterChange = t.Changed() && r.e->consumed;
  };
  r.frame();
  EXPECT_TRUE(submitted);
  EXPECT_FALSE(consumedAfterSubmit);
  EXPECT_TRUE(consumedAfterChange);
}

TEST(ValueInputs, SubmitOutsideAFrameWaitsForTheNextFinalisation) {
  rig r;
  bool v = false, submitted = false;
  uint64_t id = 0;
  r.body = [&](context&) {
    Element t = toggle(r.ctx(), &v);
    id = t.ID();
    // Later passes would overwrite the answer, and the submit flag is expected in the first one.
    if (r.e->pass == 0) submitted = t.Submitted();
  };
  r.frame();
  state* st = r.e->states.at(id).get();
  // No frame is running here, so the submit is parked in pendingSubmit. The next frame's
  // finalisation turns it into submitted just before it runs the toggle's input function.
  markSubmitted(st);
  EXPECT_TRUE(st->pendingSubmit);
  EXPECT_FALSE(st->submitted);
  r.frame();
  EXPECT_TRUE(submitted);
  EXPECT_FALSE(st->pendingSubmit);
}

// Records its calls; the first one asks Changed, which must not finalise the
// next input from inside this one.
std::vector<std::string>* order = nullptr;
void askingInput(node* n) {
  order->push_back("a start");
  // finalizeInputs returns at once here because applyingInputs is set. Without that guard, the
  // index has already moved past this entry and b would run between the two records.
  n->Changed();
  order->push_back("a end");
}
void recordingInput(node*) { order->push_back("b"); }

TEST(ValueInputs, AnInputThatAsksChangedDoesNotFinaliseAgain) {
  rig r;
  std::vector<std::string> calls;
  order = &calls;
  r.body = [&](context& c) {
    if (r.e->pass) return;
    node* a = c.newElement(kindBox);
    node* b = c.newElement(kindBox);
    addValueInput(b, recordingInput);  // waits: registered inside a builder call
    // Overrides the depth that addValueInput recorded, so b behaves like an entry made inside a
    // builder.
    r.e->inputs.back().building = 1;
    r.e->building = 1;
    addValueInput(a, askingInput);
    r.e->inputs.back().building = 0;
    std::swap(r.e->inputs[0], r.e->inputs[1]);  // a first, then b
    // With the depth back at 0 both entries are ready, a through its depth of 0 and b through 0 <
    // 1, so one finalisation runs them in list order.
    r.e->building = 0;
    r.e->finalizeInputs(false);
  };
  r.frame();
  // The pointer refers to a local vector and must not outlive this test.
  order = nullptr;
  EXPECT_EQ(calls, (std::vector<std::string>{"a start", "a end", "b"}));
}

TEST(ValueInputs, InputActionsRunAfterTheInputsAndSkipDisabledElements) {
  rig r;
  bool v = false;
  uint64_t id = 0;
  std::vector<std::string> calls;
  r.body = [&](context& c) {
    if (r.e->pass) return;
    buildElement(r.ctx(), [&](context&) {
      node* n = c.newElement(kindBox);
      // Registered at depth 1, so it runs when the outer builder returns. The toggle below, at
      // depth 2, is written back before that, and the action sees v as true although it was
      // registered first.
      addInputAction(n, [&] { calls.push_back(v ? "action after on" : "action before"); });
      node* off = c.newElement(kindBox);
      // The flag is tested when the action is due, not when it is registered.
      off->flags |= flagDisabled;
      addInputAction(off, [&] { calls.push_back("disabled ran"); });
      Element t = toggle(r.ctx(), &v);
      id = t.ID();
      return n;
    });
  };
  r.frame();
  r.click(id);
  calls.clear();
  r.frame();
  EXPECT_EQ(calls, (std::vector<std::string>{"action after on"}));
}

// ---- the text-field write-back ----

struct fieldCase {
  const char* name;
  std::string bound, native, edited;  // the bound string, its value before the native edit, the editor's text
  bool nativeDirty, readOnly, disabled, focused, queued;
  std::string wantBound, wantText;
  bool wantChanged, wantCompose;
};

TEST(ValueInputs, TextFieldWriteBack) {
  const fieldCase cases[] = {
      {"native edit stored", "old", "old", "new", true, false, false, true, false, "new", "new", true, true},
      {"application assigned meanwhile wins", "app", "old", "new", true, false, false, true, false, "app", "app",
       false, false},
      {"read-only reloads", "old", "old", "new", true, true, false, true, false, "old", "old", false, false},
      {"disabled drops edits and composition", "old", "old", "new", true, false, true, true, true, "old", "old",
       false, false},
      {"without focus the composition goes", "old", "", "old", false, false, false, false, false, "old", "old",
       false, false},
  };
  for (const fieldCase& k : cases) {
    SCOPED_TRACE(k.name);
    rig r;
    std::string bound = k.bound;
    bool changed = false;
    std::shared_ptr<textEditor> ed;
    r.body = [&](context& c) {
      // A stored edit marks the field changed and brings another pass, which must not overwrite
      // the recorded answer.
      if (r.e->pass) return;
      node* n = c.newElement(kindInput);
      if (k.disabled) n->flags |= flagDisabled;
      if (!n->st->editor) {
        ed = std::make_shared<textEditor>();
        ed->value = &bound;
        ed->buf.set(k.edited);
        ed->nativeDirty = k.nativeDirty;
        // A native edit is stored if the bound string still equals this value. With bound "app"
        // and native "old" they differ, so the editor is reloaded with "app".
        ed->nativeValue = k.native;
        // Set on the shown options because stringInput swaps those in while it applies edits, then
        // swaps the live ones back.
        ed->shown.readOnly = k.readOnly;
        ed->compose = "compose";
        // An insert that must be dropped: were it processed, the disabled field's text would no
        // longer be "old".
        if (k.queued) ed->queue.push_back({.kind = editInsert, .text = "x"});
        n->st->editor = ed;
      }
      if (k.focused) r.e->focused = n->id;
      // The body runs outside any builder, so the entry has depth 0 and the Changed call below
      // applies it.
      addValueInput(n, stringInput);
      changed = n->Changed();
    };
    r.frame();
    EXPECT_EQ(bound, k.wantBound);
    EXPECT_EQ(ed->String(), k.wantText);
    EXPECT_EQ(changed, k.wantChanged);
    EXPECT_EQ(!ed->compose.empty(), k.wantCompose);
    EXPECT_FALSE(ed->nativeDirty);
    EXPECT_TRUE(ed->queue.empty());
    EXPECT_FALSE(ed->readOnly) << "the live options are restored";
  }
}

}  // namespace inputs_test
}  // namespace ruvi::ui
