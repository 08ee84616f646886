// The element and state records across passes, the pass bookkeeping that reset
// clears, the engine's creation defaults and the window services.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/testing/hosttest.hpp"

namespace ruvi::ui {
namespace {

using testing::recordingHost;
using testing::testWindow;

// Paints nothing; the test needs only an object whose lifetime a weak_ptr can watch.
struct countingEffect : Effect {
  Point EffectMargin() override { return {}; }
  void PaintEffect(Painter&, Rect, const std::shared_ptr<Bitmap>&, Point) override {}
};

// Everything a pass gave a record is gone when the record is handed out again,
// while the storage of its lists stays for the next pass.
TEST(RecordTest, RefilledRecordHoldsNothingOfTheLastPass) {
  testWindow w;
  auto held = std::make_shared<int>(1);
  // The weak pointers see when the record lets go without keeping anything alive themselves.
  std::weak_ptr<int> watch = held;
  std::weak_ptr<Effect> effect;
  std::weak_ptr<const mat4> matrix;
  node* first = nullptr;
  w.frame([&](Context&) {
    node* n = first = w.c().newElement(kindBox);
    n->RotateY(30)->Translate(4, 0);
    matrix = n->transform.d3;
    auto e = std::make_shared<countingEffect>();
    effect = e;
    n->Effect(e);
    // This closure and the three below each capture held, so watch expires only when the record
    // has dropped all four. One forgotten field is enough to fail the test.
    n->inputFn = [held](const InputEvent&) { return held != nullptr; };
    n->accFill = [held](platform::AccessNode&) {};
    n->copyData = [held](const std::vector<SelectedText>&) { return transfer::Data{}; };
    n->Draw([held](Painter&, Rect) {});
    n->spans.resize(3);
    n->spansKey = "key";
    n->makeGrads();
    n->poseM = scene::Translation(1, 1);
    n->poseSet = true;
    n->contentSet = true;
    n->fit = 2;
    n->focusGroup = 3;
    n->borderStyle = BorderDashed;
  });
  // Drops the test's own reference, which leaves the record's closures as the last owners.
  held.reset();
  EXPECT_FALSE(watch.expired());  // the record still holds it until refilled
  w.frame([&](Context&) {
    node* n = w.c().newElement(kindBox);
    // The first element of a pass gets the same record as in the pass before. Without that the
    // checks below would look at a fresh record and prove nothing.
    ASSERT_EQ(n, first);
    EXPECT_FALSE(n->transform.set());
    EXPECT_TRUE(watch.expired());
    EXPECT_TRUE(effect.expired());
    EXPECT_TRUE(matrix.expired());
    EXPECT_EQ(n->grads, nullptr);
    EXPECT_FALSE(n->poseM.Set);
    EXPECT_FALSE(n->poseSet || n->contentSet);
    EXPECT_EQ(n->fit, 0);
    EXPECT_EQ(n->focusGroup, 0);
    EXPECT_EQ(n->borderStyle, BorderSolid);
    EXPECT_EQ(n->track, nullptr);
    EXPECT_TRUE(n->spans.empty() && n->spansKey.empty());
    EXPECT_EQ(n->spansKept.size(), 3u);  // kept built for the slot's next rich text
    EXPECT_NE(n->gradsKept, nullptr);    // emptied on first use (visual_test.cpp)
  });
}

// Supplies distinct non-null addresses for fake().
int tag[8];
template <class T>
T* fake(int i) {
  // The result points at an int, not at a T, so it may be compared but never dereferenced. The
  // index must stay below 8.
  return reinterpret_cast<T*>(&tag[i]);
}

TEST(ResetTest, PassBookkeepingClearedScratchKept) {
  testWindow w;
  bool bound = false;
  // The two states differ only in typing, which decides whether a queued notice carries over into
  // typedInputs.
  state typingState, plainState;
  typingState.typing = true;
  for (state* s : {&typingState, &plainState})
    s->changed = s->submitted = s->noticeQueued = s->changeDelivered = s->submitDelivered = true;
  w.frame([&](Context&) {
    engine& e = *w.e;
    // The address of bound serves only as a key, so the same field can be found again in the next
    // pass.
    e.focusFields[&bound].members.push_back({std::any(1), Element(), 7});
    e.focusFields[&bound].committed.push_back({std::any(1), Element(), 7});
    e.notices = {&typingState, &plainState};
    e.inputs.push_back({w.c().root, 1});
    e.afterInputs.push_back({w.c().root, [] {}, 1});
    e.actions.push_back({});
    // Both positions stand past the one entry of their lists. Left at 1, they would skip the first
    // entry queued in the next pass.
    e.inputAt = e.afterInputAt = 1;
    e.waitingInputs = {0};
    e.waitingActions = {0};
    e.building = 2;
    context& c = w.c();
    // None of these builders exists; the pointers show which fields the reset sets to null and
    // which it leaves.
    c.tree = fake<treeBuild>(0);
    c.form = fake<formBuild>(1);
    c.row = fake<rowBuild>(2);
    c.router = fake<Router>(3);
    c.routers = 2;
    c.inert = true;
    c.dividers.push_back({c.root, 1, RGB(0, 0, 0)});
    c.depthStarts = {0, 1};
    c.buttons = 1;
  });
  // The callback runs after the engine has reset itself for the second pass, so it sees what the
  // first pass left minus what was cleared.
  w.frame([&](Context&) {
    engine& e = *w.e;
    context& c = w.c();
    EXPECT_TRUE(e.focusFields[&bound].members.empty());
    EXPECT_EQ(e.focusFields[&bound].committed.size(), 1u);  // the frame loop copies it
    EXPECT_TRUE(e.notices.empty());
    // Both states had a queued notice, but only the one being typed into is carried over.
    EXPECT_EQ(e.typedInputs, std::vector<state*>{&typingState});
    for (state* s : {&typingState, &plainState})
      EXPECT_FALSE(s->changed || s->submitted || s->noticeQueued || s->changeDelivered || s->submitDelivered);
    EXPECT_TRUE(e.inputs.empty() && e.afterInputs.empty() && e.actions.empty());
    EXPECT_TRUE(e.waitingInputs.empty() && e.waitingActions.empty());
    EXPECT_EQ(e.inputAt, 0u);
    EXPECT_EQ(e.afterInputAt, 0u);
    EXPECT_EQ(e.building, 0);
    EXPECT_EQ(c.tree, nullptr);
    EXPECT_EQ(c.router, nullptr);
    EXPECT_EQ(c.routers, 0);
    EXPECT_FALSE(c.inert);
    EXPECT_TRUE(c.dividers.empty());  // the transition requests: TransitionPassTest
    // Left as they were: the other builder scratch, depthStarts and the button style.
    EXPECT_EQ(c.form, fake<formBuild>(1));
    EXPECT_EQ(c.row, fake<rowBuild>(2));
    EXPECT_EQ(c.depthStarts, (std::vector<int>{0, 1}));
    EXPECT_EQ(c.buttons, 1);
  });
}

TEST(StateTest, LookupForgetsDeclarationsAndRecycledStatesStartEmpty) {
  testWindow w;
  state* st = nullptr;
  w.frame([&](Context&) {
    // The state belongs to the element's id, so the same first box in the next pass finds it
    // again.
    st = w.c().newElement(kindBox)->st;
    st->dataSource = [] { return transfer::Data{}; };
    st->dataTarget.Operations = transfer::OpCopy;
    st->dataTargets = true;
    st->dragValue = 3;
    st->clicks = 2;
    st->typed = "ab";
  });
  w.frame([&](Context&) {
    ASSERT_EQ(w.c().newElement(kindBox)->st, st);
    // What the view declares (data source, drop target, drag value) must be declared anew in each
    // pass. Otherwise a view that stopped declaring it would still have it.
    EXPECT_FALSE(st->dataSource);
    EXPECT_EQ(st->dataTarget.Operations, transfer::OpNone);
    EXPECT_FALSE(st->dataTargets);
    EXPECT_FALSE(st->dragValue.has_value());
    EXPECT_EQ(st->clicks, 2);  // input results stay until the input code forgets them
    EXPECT_EQ(st->typed, "ab");
  });
  // A state made in this pass and given back by a re-key is zeroed and, from the
  // free list, becomes the state of the new id.
  w.frame([&](Context&) {
    // Takes the id that st belongs to, so the next element gets a state made in this pass.
    w.c().newElement(kindBox);
    node* n = w.c().newElement(kindBox);
    state* made = n->st;
    made->clicks = 4;
    made->typed = "x";
    made->shortcuts.push_back({platform::ModCommand, platform::KeyA});
    made->valueBinding = 1;
    made->dropped.push_back("/tmp/a");
    // The new key changes the id. The state of the old id is given back and taken again at once,
    // which is why the pointer stays the same while its contents are emptied.
    n->Key("moved");
    ASSERT_EQ(n->st, made);
    EXPECT_EQ(made->id, n->id);
    EXPECT_EQ(made->clicks, 0);
    EXPECT_TRUE(made->typed.empty() && made->shortcuts.empty() && made->dropped.empty());
    EXPECT_FALSE(made->valueBinding.has_value());
  });
}

TEST(EngineTest, CreationDefaults) {
  testWindow w;
  EXPECT_EQ(w.e->text, &text::Shared());
  EXPECT_TRUE(w.e->windowFocused);
  EXPECT_FALSE(w.e->handleChecks);
  EXPECT_FALSE(w.e->focusRead);
  // Asking for the window focus is what sets focusRead, so the flag has to be checked before this
  // call as well as after it.
  EXPECT_TRUE(w.e->windowFocus());
  EXPECT_TRUE(w.e->focusRead);
  EXPECT_EQ(w.ctx().Services().owner.lock(), w.e);
}

TEST(ServicesTest, ReachTheHostOfAnOpenWindow) {
  testWindow w;
  Services s = w.ctx().Services();
  s.WriteClipboard("copied");
  EXPECT_EQ(w.h.clipboard, "copied");
  EXPECT_EQ(s.ReadClipboard(), "copied");
  s.Invalidate();
  // The context and the services reach the same host, so the two calls add up to the count of 2
  // below.
  w.ctx().Invalidate();
  s.OpenURL("https://example.com/");
  s.ClipboardFormats();
  s.ReadClipboardData({"text/plain"});
  s.WriteClipboardData({});
  using op = recordingHost::op;
  EXPECT_EQ(w.h.count(op::opInvalidate), 2);
  for (op o : {op::opOpenURL, op::opClipboardFormats, op::opReadClipboardData, op::opWriteClipboardData})
    EXPECT_EQ(w.h.count(o), 1) << o;
}

TEST(ServicesTest, NeutralWithoutAnOpenWindow) {
  testWindow w;
  w.h.clipboard = "on the clipboard";
  // Taken while the window is open, so it still refers to the engine after the close. The default
  // Services() in the loop covers the other case, one with no engine from the start.
  Services closed = w.ctx().Services();
  w.e->close();
  w.h.calls = {};  // closing cancels the host's timers; the services call nothing after
  for (const Services& s : {Services(), closed}) {
    EXPECT_EQ(s.ReadClipboard(), "");
    EXPECT_TRUE(s.ClipboardFormats().empty());
    EXPECT_TRUE(s.ReadClipboardData({"text/plain"}).Empty());
    s.WriteClipboard("lost");
    s.Invalidate();
    s.OpenURL("https://example.com/");
  }
  EXPECT_EQ(w.h.clipboard, "on the clipboard");
  // Each host operation must be at zero, so the calls above were dropped before they reached the
  // host.
  for (int n : w.h.calls) EXPECT_EQ(n, 0);
}

TEST(ServicesTest, HeldServicesDoNotKeepTheEngineAlive) {
  testWindow w;
  Services s = w.ctx().Services();
  // Joined at once, so the call from the other thread has finished before its count is read.
  std::thread([&] { s.Invalidate(); }).join();
  EXPECT_EQ(w.h.count(recordingHost::opInvalidate), 1);
  // Releases the engine while s still refers to it; the expired owner shows that s held no share
  // in it. The Invalidate() that follows must do nothing, and the count stays at 1.
  w.e.reset();
  EXPECT_TRUE(s.owner.expired());
  s.Invalidate();
  EXPECT_EQ(w.h.count(recordingHost::opInvalidate), 1);
}

}  // namespace
}  // namespace ruvi::ui
