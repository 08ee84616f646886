/*
 * Tests the pieces a window's engine uses to give elements an identity and keep their data between
 * frames. Element ids come from the parent's id plus either a position or a key, and an id selects
 * the state that carries over from frame to frame. The element records themselves live in an arena
 * that is refilled on later passes, so handles carry a generation and stop matching once their
 * pass is over. Most tests build small trees inside a test window's frame, then compare ids, state
 * pointers and arena records across frames. The rest cover materials, core locals, the theme copy
 * and host preferences.
 */
#include "ruvi/ui/core/engine.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ruvi/ui/core/defaults.hpp"
#include "ruvi/ui/testing/hosttest.hpp"

namespace ruvi::ui {
namespace {

using testing::testWindow;

node* box(context& c) { return c.newElement(kindBox); }

// Evaluated at compile time, so a change to mix that would alter derived ids already fails the
// build here.
static_assert(mix(0, 0x3B0B941DA5959BFC) == 0xE220A8397B1DCDAF, "the first SplitMix64 output of seed 0");

struct slotA {};
struct slotB {};

// Integer keys hash by multiplying and adding one, modulo 2^64, whatever integer type they came
// from. Strings hash through hashString, and the kind of value takes part in equality, so the
// string "5" is not the number 5.
TEST(KeyTest, HashesAndEquality) {
  EXPECT_EQ(Key(slotA{}), Key(slotA{}));
  EXPECT_NE(Key(slotA{}), Key(slotB{}));
  EXPECT_NE(Key(slotA{}).hash(), Key(slotB{}).hash());
  EXPECT_EQ(Key(5).hash(), 5 * 0x9E3779B97F4A7C15ull + 1);
  EXPECT_EQ(Key(uint64_t{7}).hash(), 7 * 0x9E3779B97F4A7C15ull + 1);
  // A negative int is sign-extended to 64 bits before hashing: -1 becomes all ones, and the
  // product wraps to 0x61C8864680B583EC.
  EXPECT_EQ(Key(-1).hash(), ~uint64_t{0} * 0x9E3779B97F4A7C15ull + 1);
  EXPECT_EQ(Key(5), Key(int64_t{5}));
  EXPECT_EQ(Key("row"), Key(std::string("row")));
  EXPECT_EQ(Key("row").hash(), hashString("row"));
  EXPECT_NE(Key("5"), Key(5));
  EXPECT_EQ(Key(1.5), Key(1.5));
  EXPECT_NE(Key(1.5), Key(2.5));
  EXPECT_EQ(Key(1.5).hash(), Key(1.5).hash());
  EXPECT_NE(Key(1.5).hash(), Key(2.5).hash());
  // An empty key still has a fixed hash.
  EXPECT_EQ(Key().hash(), hashString("<nil>:<nil>"));
  EXPECT_EQ(Key(12).literal(), "12");
  // String literals are quoted with inner quotes escaped, which keeps the string "12" apart from
  // the number 12 when printed.
  EXPECT_EQ(Key("a\"b").literal(), "\"a\\\"b\"");
  EXPECT_EQ(Key(1.5).literal(), "double:1.5");
  // Only the parent's id (9 here) and the key's hash go in; position and element kind do not.
  EXPECT_EQ(keyedID(9, Key(3)), mix(9, Key(3).hash() ^ 0xA5A5A5A5A5A5A5A5ull));
}

// The ids and states of a small tree: a row of a box, a text and an image.
struct built {
  // Both lists follow creation order: box, text, image. The states are borrowed pointers; the
  // engine's states map owns them.
  std::vector<uint64_t> ids;
  std::vector<state*> states;
};
// Builds the row in the current pass and records its three children. With extraFirst an unrecorded
// box goes in front, moving them from positions 0, 1, 2 to 1, 2, 3.
built buildRow(context& c, int extraFirst, bool keyed) {
  built b;
  node* row = box(c);
  row->Children([&] {
    if (extraFirst) box(c);
    const uint8_t kinds[] = {kindBox, kindText, kindImage};
    for (int i = 0; i < 3; i++) {
      // The key waits in the context for the next element created, so it has to be set before
      // newElement. The children get "k0", "k1" and "k2".
      if (keyed) c.rt->public_->Key(std::string("k") + std::to_string(i));
      node* n = c.newElement(kinds[i]);
      b.ids.push_back(n->id);
      b.states.push_back(n->st);
    }
  });
  return b;
}

// Two frames that build the same tree must find the same state objects, not equal copies, since
// values kept in a state would otherwise be lost between frames.
TEST(IdentityTest, SameTreeSameIdsAndStates) {
  testWindow w;
  built a, b;
  w.frame([&](Context&) { a = buildRow(w.c(), 0, false); });
  w.frame([&](Context&) { b = buildRow(w.c(), 0, false); });
  EXPECT_EQ(a.ids, b.ids);
  EXPECT_EQ(a.states, b.states);
  EXPECT_EQ(w.e->states.at(a.ids[1]).get(), a.states[1]);
}

// A positional id mixes in the child's index, so one new box at the front changes the ids of the
// three after it and they get other states. Keyed ids ignore the index and keep both.
TEST(IdentityTest, NewFirstChildShiftsPositionalNotKeyed) {
  struct {
    bool keyed;
    bool same;
  } cases[] = {{false, false}, {true, true}};
  for (auto tc : cases) {
    testWindow w;
    built a, b;
    w.frame([&](Context&) { a = buildRow(w.c(), 0, tc.keyed); });
    w.frame([&](Context&) { b = buildRow(w.c(), 1, tc.keyed); });
    for (int i = 0; i < 3; i++) {
      EXPECT_EQ(a.ids[i] == b.ids[i], tc.same) << "keyed " << tc.keyed << " child " << i;
      EXPECT_EQ(a.states[i] == b.states[i], tc.same) << "keyed " << tc.keyed << " child " << i;
    }
  }
}

// A key is unique only under its parent. Repeating it there makes two elements share one id and
// one state, and the engine counts one duplicate; the same key under p2 gives a different id
// because the parent's id differs.
TEST(IdentityTest, KeysUnderParents) {
  testWindow w;
  w.frame([&](Context& ctx) {
    context& c = w.c();
    node *p1 = box(c), *p2 = box(c);
    node *a = nullptr, *b = nullptr, *d = nullptr, *e = nullptr;
    p1->Children([&] {
      ctx.Key("same");
      a = box(c);
      ctx.Key("same");
      b = c.newElement(kindText);  // the kind does not enter a keyed id
    });
    p2->Children([&] {
      ctx.Key("same");
      d = box(c);
      e = box(c);  // the key applied to the element before only
    });
    EXPECT_EQ(a->id, b->id);
    EXPECT_EQ(a->st, b->st);
    EXPECT_EQ(w.e->duplicates, 1);
    EXPECT_NE(a->id, d->id);
    EXPECT_EQ(d->id, keyedID(p2->id, Key("same")));
    EXPECT_EQ(d->key, Key("same"));
    EXPECT_TRUE(e->key.empty());
    // A keyed child counts as a position: e is the second child of p2.
    EXPECT_EQ(e->id, mix(p2->id, (uint64_t{kindBox} << 56) + 1));
  });
}

// A key set between frames must not wait for the next frame, where it would attach to the first
// element built.
TEST(IdentityTest, ContextKeyOutsideFrameDoesNothing) {
  testWindow w;
  w.ctx().Key(3);
  EXPECT_FALSE(w.c().keySet);
  w.frame([&](Context&) { EXPECT_TRUE(box(w.c())->key.empty()); });
}

// Key on an existing element moves it to another id after a state was already looked up for the
// old one. What happens to that state depends on whether this pass created it.
TEST(IdentityTest, RekeyRecyclesNewStateAndUnmarksOldOne) {
  testWindow w;
  uint64_t oldID = 0;
  w.frame([&](Context&) { oldID = box(w.c())->id; });
  const state* older = w.e->states.at(oldID).get();
  // Saved because creating the box in the next frame marks this state as seen, and the rekey has
  // to put the earlier value back.
  const uint64_t seenBefore = older->seen;

  // An older state: left in the map, but no longer marked as seen in this pass.
  w.frame([&](Context&) {
    Element e = w.e->wrapElement(box(w.c()));
    e.Key("k");
    // The root's id is 1, so it is the parent id for elements made at the top of the view.
    EXPECT_EQ(e.ID(), keyedID(1, Key("k")));
    EXPECT_TRUE(e.Valid());
  });
  ASSERT_TRUE(w.e->states.count(oldID));
  EXPECT_EQ(older->seen, seenBefore);

  // A state created in this pass: removed and recycled (here at once, as the
  // keyed id's new state).
  w.frame([&](Context&) {
    box(w.c());  // the first child keeps the old positional id
    node* n = box(w.c());
    const uint64_t positional = n->id;
    state* made = n->st;
    // A value to recognise the state by: it has to be gone once the object serves the new id.
    made->x = 5;
    n->Key(7);
    EXPECT_FALSE(w.e->states.count(positional));
    EXPECT_EQ(n->st, w.e->states.at(keyedID(1, Key(7))).get());
    // The same object comes back under the new id, with x cleared from 5 to 0, so pointers to a
    // state do not prove identity across a rekey.
    EXPECT_EQ(n->st, made);
    EXPECT_EQ(made->id, keyedID(1, Key(7)));
    EXPECT_EQ(made->x, 0);
  });
}

// The root takes its size, language and direction from the host, and children inherit the
// direction. The overlay root is made on first request and then returned again within the pass.
TEST(IdentityTest, RootAndOverlay) {
  testWindow w;
  w.h.lang = "de-CH";
  w.h.rtl = true;
  w.frame([&](Context&) {
    node* r = w.c().root;
    EXPECT_EQ(r->id, 1u);
    EXPECT_EQ(r->width, (length{800, unitPoints}));
    EXPECT_EQ(r->height, (length{600, unitPoints}));
    // The 0x8000 bit is present only with a language: an empty one gives 0x13 in the second frame.
    EXPECT_EQ(r->ts.set, 0x8013u);
    EXPECT_EQ(r->tsNames.lang, "de-CH");
    EXPECT_EQ(r->bg, Hex("#ffffff"));
    EXPECT_EQ(r->ts.size, 13);
    EXPECT_EQ(r->dir, 1);
    EXPECT_EQ(r->st, w.e->states.at(1).get());
    node* child = box(w.c());
    EXPECT_EQ(child->dir, 1);
    node* o = w.c().overlayRoot();
    EXPECT_EQ(o, w.c().overlayRoot());
    EXPECT_EQ(o->id, overlayRootID);
    EXPECT_EQ(o->flags, flagOutOfFlow | flagPassThrough);
    EXPECT_EQ(o->depth, 1);
    // The overlay has no parent while the view runs; runFrame appends it to the root after the
    // view and the toasts are built.
    EXPECT_EQ(o->parent, nullptr);
    EXPECT_EQ(o->dir, 1);
    EXPECT_EQ(o->inset[2], (length{0, unitPoints}));
  });
  // Changed between frames to show that language and direction are read again and do not stick.
  w.h.lang = "";
  w.h.rtl = false;
  w.frame([&](Context&) {
    EXPECT_EQ(w.c().root->ts.set, 0x13u);
    EXPECT_EQ(w.c().root->dir, 0);
  });
}

// A death test runs its statement in a child process, so the failing calls leave this process's
// window as it was and the test can go on with it.
TEST(ElementDeathTest, ProgrammingErrors) {
  testWindow w;
  EXPECT_DEATH(box(w.c()), "ui: element created outside of a view function");
  // Opens a pass by hand: elements may only be created with inFrame set, and reset supplies a
  // fresh root.
  w.e->inFrame = true;
  w.c().reset({}, 10, 10);
  node* t = w.c().newElement(kindText);
  EXPECT_DEATH(t->Children([&] { box(w.c()); }),
               "ui: only text elements \\(Text, Link, RichText\\) go inside a text");
  node* b = box(w.c());
  // A widget name marks an element whose state was already set up under its present id; moving it
  // to another id would lose that setup.
  b->widget = "Badge";
  EXPECT_DEATH(b->Key("x"), "ui: Key on a Badge, whose state was initialized: use Context.Key before construction");
  w.e->handleChecks = true;
  Element e = w.e->wrapElement(box(w.c()));
  // Starts another pass, which makes e stale. With handleChecks on, using it is fatal instead of
  // quietly giving nothing.
  w.c().reset({}, 10, 10);
  EXPECT_DEATH(e.node(), "ui: element from pass [0-9]+ used in pass [0-9]+; keep a ui.Handle instead");
}

// Children must put the previous parent back, even for an empty body, or later elements would land
// inside the text. A text keeps its own string alongside its text children.
TEST(ElementTest, TextTakesTextChildren) {
  testWindow w;
  w.frame([&](Context&) {
    node* t = w.c().newElement(kindText);
    t->text = "own";
    node* saved = w.c().parent;
    t->Children([] {});
    EXPECT_EQ(w.c().parent, saved);
    EXPECT_EQ(t->first, nullptr);
    t->Children([&] { w.c().newElement(kindText); });
    EXPECT_EQ(t->nchild, 1);
    EXPECT_EQ(t->text, "own");
  });
}

// Records come in blocks of 32. After a smaller frame one block beyond those in use is kept: 160
// records fill 5 blocks, 33 need 2 and leave 3, and 1 needs 1 and leaves 2.
TEST(ArenaTest, BlocksKeptAndZeroed) {
  testWindow w;
  auto build = [&](int n) {
    w.frame([&](Context&) {
      for (int i = 1; i < n; i++) box(w.c());  // the root is the first
    });
  };
  build(160);
  EXPECT_EQ(w.c().chunks.size(), 5u);
  build(33);
  EXPECT_EQ(w.c().chunks.size(), 3u);
  build(1);
  EXPECT_EQ(w.c().chunks.size(), 2u);
  // Covers the other 32 records the 33-record frame used, up to the first slot of the second
  // block; serial 0 marks an unused record.
  for (int i = 1; i < 33; i++) EXPECT_EQ((*w.c().chunks[i / 32])[i % 32].serial, 0) << i;
  EXPECT_EQ((*w.c().chunks[0])[0].serial, 1);

  testWindow two;
  two.frame([&](Context&) {
    for (int i = 1; i < 33; i++) box(two.c());
    EXPECT_EQ(two.c().chunks.size(), 2u);
    // The count includes the root: 32 boxes and the root make 33.
    EXPECT_EQ(two.c().used, 33);
  });
}

// A reused record must look newly made, with defaults such as shrink 1 restored, but its lists
// keep their capacity so that later frames need not allocate again.
TEST(ArenaTest, FreshRecordKeepsListStorage) {
  testWindow w;
  node* first = nullptr;
  w.frame([&](Context&) {
    first = box(w.c());
    first->flags = flagClickable;
    first->grow = 2;
    first->text = "a text longer than the small-string buffer";
    first->shadows.resize(3);
    first->frags.resize(4);
    first->widget = "Badge";
  });
  w.frame([&](Context&) {
    node* n = box(w.c());
    ASSERT_EQ(n, first);  // refilled in creation order
    EXPECT_EQ(n->shrink, 1);
    EXPECT_EQ(n->grow, 0);
    for (Align a : {n->justify, n->align, n->self, n->alignContent, n->justifyItems, n->justifySelf})
      EXPECT_EQ(a, AlignAuto);
    for (const length& l : {n->width, n->height, n->minW, n->minH, n->maxW, n->maxH, n->basis})
      EXPECT_EQ(l.u, unitAuto);
    EXPECT_EQ(n->flags, 0u);
    EXPECT_TRUE(n->text.empty());
    EXPECT_TRUE(n->widget.empty());
    EXPECT_TRUE(n->shadows.empty());
    EXPECT_GE(n->shadows.capacity(), 3u);
    EXPECT_GE(n->frags.capacity(), 4u);
    // Serials follow creation order within the pass, and the root has 1.
    EXPECT_EQ(n->serial, 2);
    EXPECT_EQ(n->epoch, w.e->epoch);
  });
}

// With exitsBuilt set, runFrame swaps the two block sets before building, so the old tree's
// records stay readable during the frame. Afterwards they are cleared and, once exits stop, the
// spare set shrinks.
TEST(ArenaTest, SpareSetZeroedAndTrimmed) {
  testWindow w;
  w.frame([&](Context&) {
    for (int i = 1; i < 40; i++) box(w.c());
  });
  w.e->exitsBuilt = true;
  w.frame([&](Context&) { box(w.c()); });  // builds into the other set
  EXPECT_EQ(w.c().spare.size(), 2u);     // 40 records were kept for ghosts
  EXPECT_EQ((*w.c().spare[0])[0].serial, 0);
  // The last of the 40 records: index 39 is slot 7 of the second block.
  EXPECT_EQ((*w.c().spare[1])[7].serial, 0);
  w.e->exitsBuilt = false;
  w.frame([&](Context&) {});
  w.frame([&](Context&) {});
  EXPECT_LE(w.c().spare.size(), 1u);
}

// A stale handle answers with neutral values: id 0, an empty rectangle, and a Children call that
// does not run its body.
TEST(HandleTest, StaleAndOutsideFrame) {
  testWindow w;
  Element kept;
  w.frame([&](Context& ctx) {
    EXPECT_TRUE(ctx.Valid());
    kept = w.e->wrapElement(box(w.c()));
    EXPECT_TRUE(kept.Valid());
    EXPECT_NE(kept.ID(), 0u);
  });
  EXPECT_FALSE(w.ctx().Valid());
  EXPECT_FALSE(kept.Valid());  // outside a frame
  EXPECT_EQ(w.ctx().build(), nullptr);
  w.frame([&](Context&) {
    // Fills the same position again, so the handle's generation is what tells the old element from
    // the new one.
    box(w.c());
    EXPECT_FALSE(kept.Valid());  // from an earlier pass
    EXPECT_EQ(kept.ID(), 0u);
    EXPECT_EQ(kept.Bounds(), Rect{});
    EXPECT_FALSE(kept.Children([] { FAIL(); }).Valid());
  });
  EXPECT_FALSE(Element().Valid());
  EXPECT_EQ(w.e->wrapElement(nullptr).owner, nullptr);
}

// Handles store only the low 32 bits of the epoch. When those wrap to 0 the engine replaces the
// arena owner, since otherwise a very old handle with the same generation and serial would match
// again.
TEST(HandleTest, EpochWrapRetiresOwner) {
  testWindow w;
  // The next pass takes epoch 2^32 - 1, whose low bits are 0xFFFFFFFF; the one after wraps to
  // generation 0.
  w.e->epoch = (uint64_t{1} << 32) - 2;
  Element last;
  w.frame([&](Context&) { last = w.e->wrapElement(box(w.c())); });
  EXPECT_EQ(last.gen, 0xFFFFFFFFu);
  auto old = w.e->arena;
  w.frame([&](Context&) {
    box(w.c());
    EXPECT_NE(w.e->arena, old);
    EXPECT_EQ(old->rt, nullptr);
    EXPECT_EQ(w.e->arena->generation, 0u);
    EXPECT_FALSE(last.Valid());
    EXPECT_FALSE(Element(old, 1, 0).Valid());  // the old owner never matches again
    EXPECT_TRUE(Element(w.e->arena, 1, 0).Valid());
  });
}

// Both frames are open at once, so both handles are valid and the null result comes from the
// differing owners alone.
TEST(HandleTest, NodeForOtherWindow) {
  testWindow a, b;
  a.beginFrame();
  b.beginFrame();
  a.pass([&](Context&) {});
  b.pass([&](Context&) {});
  Element ea = a.e->wrapElement(box(a.c())), eb = b.e->wrapElement(box(b.c()));
  EXPECT_EQ(ea.nodeFor(eb), nullptr);
  EXPECT_EQ(ea.nodeFor(ea), ea.node());
  a.endFrame();
  b.endFrame();
}

// Close within a frame only sets closing. Handles keep working until endFrame runs the real close,
// which clears the runtime pointers they check.
TEST(HandleTest, CloseKillsHandles) {
  testWindow w;
  w.beginFrame();
  w.pass([&](Context&) {});
  Element e = w.e->wrapElement(box(w.c()));
  w.e->close();  // inside a frame: deferred to the frame's end
  EXPECT_TRUE(e.Valid());
  w.endFrame();
  EXPECT_TRUE(w.e->closed);
  EXPECT_FALSE(e.Valid());
  EXPECT_FALSE(w.ctx().Valid());
  EXPECT_EQ(e.owner->rt, nullptr);
}

// Bounds come from the state, so a new element has none before its first layout.
TEST(ElementTest, BoundsFromState) {
  testWindow w;
  w.frame([&](Context&) { EXPECT_EQ(box(w.c())->Bounds(), Rect{}); });
  w.frame([&](Context&) {
    node* n = box(w.c());
    n->st->x = 10, n->st->y = 20, n->st->w = 30, n->st->h = 40;
    EXPECT_EQ(n->Bounds(), (Rect{10, 20, 30, 40}));
    // Scales by 2 and moves right by 5: x is 2 * 10 + 5 = 25, y is 2 * 20 = 40, and the size
    // doubles to 60 by 80.
    n->st->world = scene::Affine{2, 0, 0, 2, 5, 0, 0, 0, true};
    EXPECT_EQ(n->Bounds(), (Rect{25, 40, 60, 80}));
  });
}

// The left and top edges belong to the rectangle, the right (1 + 3 = 4) and bottom (2 + 4 = 6) do
// not. NaN is never inside.
TEST(ElementTest, RectContains) {
  const Rect r{1, 2, 3, 4};
  EXPECT_TRUE(r.Contains(1, 2));
  EXPECT_FALSE(r.Contains(4, 3));
  EXPECT_FALSE(r.Contains(2, 6));
  EXPECT_TRUE(r.Contains(3.9f, 5.9f));
  EXPECT_FALSE(r.Contains(NAN, 3));
}

struct plainMaterial : Material {
  void PaintMaterial(Painter&, Rect, std::array<float, 4>) override {}
};
// A material that chooses another one for an element and notes which element asked.
struct pickingMaterial : Material, MaterialBuilder {
  std::shared_ptr<Material> picked = std::make_shared<plainMaterial>();
  uint64_t seen = 0;
  void PaintMaterial(Painter&, Rect, std::array<float, 4>) override {}
  std::shared_ptr<Material> BuildMaterial(Element e) override {
    seen = e.ID();
    return picked;
  }
};

// A material that is also a MaterialBuilder is asked for the one to use, with the element as
// argument, and only its answer is stored. A plain one is stored directly.
TEST(ElementTest, MaterialAskedFirst) {
  testWindow w;
  w.frame([&](Context&) {
    auto m = std::make_shared<pickingMaterial>();
    Element e = w.e->wrapElement(box(w.c()));
    e.Material(m);
    EXPECT_EQ(e.node()->material, m->picked);
    EXPECT_EQ(e.node()->fill, 3);
    EXPECT_EQ(m->seen, e.ID());
    auto plain = std::make_shared<plainMaterial>();
    e.Material(plain);
    EXPECT_EQ(e.node()->material, plain);
  });
}

struct counter {
  int v = 0;
};

// A core local lives in the element's state under a name and is initialized only when that slot is
// empty or holds another type. The two names in the first frame account for the two inits.
TEST(LocalTest, CoreLocal) {
  testWindow w;
  int inits = 0;
  auto init = [&] {
    inits++;
    return counter{10};
  };
  w.frame([&](Context&) {
    node* n = box(w.c());
    counter& a = coreLocal<counter>(n, "c", init);
    counter& b = coreLocal<counter>(n, "c", init);
    EXPECT_EQ(&a, &b);
    a.v++;
    coreLocal<counter>(n, "other", init);
  });
  EXPECT_EQ(inits, 2);
  w.frame([&](Context&) {
    node* n = box(w.c());
    EXPECT_EQ(coreLocal<counter>(n, "c", init).v, 11);
    EXPECT_EQ(inits, 2);
    // Another type in the slot: replaced.
    EXPECT_EQ(coreLocal<std::string>(n, "c", [] { return std::string("s"); }), "s");
    // The string replaced the counter and its 11, so init runs again and gives 10.
    EXPECT_EQ(coreLocal<counter>(n, "c", init).v, 10);
    EXPECT_EQ(inits, 3);
    // The positional state made in this pass is recycled and comes back bare.
    node* m = box(w.c());
    coreLocal<counter>(m, "c", init).v = 50;
    m->Key("moved");
    EXPECT_EQ(coreLocal<counter>(m, "c", init).v, 10);
  });
}

// The view may change its theme freely: the next pass starts from a new copy. Dark mode and
// preferences are cached across frames, while the locale is read in both of them.
TEST(ThemePassTest, CopyPerPassAndHostReadOnce) {
  testWindow w;
  w.h.dark = true;
  w.h.prefs.TextScale = 1.5;
  w.frame([&](Context&) {
    EXPECT_TRUE(w.c().theme->Dark);
    // The default size of 13 times the text scale of 1.5.
    EXPECT_EQ(w.c().theme->FontSize, 19.5f);
    w.c().theme->Spacing = 99;
  });
  w.frame([&](Context&) { EXPECT_EQ(w.c().theme->Spacing, 4); });
  EXPECT_EQ(w.h.count(testing::recordingHost::opIsDark), 1);
  EXPECT_EQ(w.h.count(testing::recordingHost::opPreferences), 1);
  EXPECT_EQ(w.h.count(testing::recordingHost::opLocale), 2);
  w.h.dark = false;
  // Clearing the two flags drops the cached answers; changing the host's value alone would not be
  // noticed.
  w.e->darkKnown = w.e->prefsKnown = false;
  w.frame([&](Context&) { EXPECT_FALSE(w.c().theme->Dark); });
  EXPECT_EQ(w.h.count(testing::recordingHost::opIsDark), 2);
  EXPECT_EQ(w.h.count(testing::recordingHost::opPreferences), 2);
}

TEST(ThemePassTest, PreferencesFromHost) {
  testWindow w;
  w.h.prefs = {platform::Color{1, 2, 3, 4}, true, true, true, -2};
  const Preferences& p = w.e->preferences();
  EXPECT_EQ(p.Accent, (Color{1, 2, 3, 4, {}}));
  EXPECT_TRUE(p.ReduceMotion);
  EXPECT_TRUE(p.HighContrast);
  // The host's scale of -2 is not usable and falls back to 1.
  EXPECT_EQ(p.TextScale, 1);
}

}  // namespace
}  // namespace ruvi::ui
