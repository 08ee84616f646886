// The hit test over the committed hit records, as one table over small trees:
// which element a window point starts its chain at.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ruvi/ui/testing/frametest.hpp"

namespace ruvi::ui {
namespace {

using testing::frameRig;

// A box placed at (x, y) of size (w, h) under the current parent.
node* hitBox(context& c, float x, float y, float w, float h) {
  // Absolute() takes the box out of the flow, so Left and Top alone place it and siblings can
  // overlap at known coordinates.
  return frameRig::box(c, w, h)->Absolute()->Left(x)->Top(y);
}

// One row of the table: the tree to build, the point to probe and a label for the failure trace.
struct hitCase {
  std::string name;
  // Builds the tree and names the element the point must hit (none: the root).
  std::function<node*(context&)> build;
  float x, y;
};

TEST(HitTest, TopmostElementStartsTheChain) {
  const std::vector<hitCase> cases = {
      {"later of two overlapping siblings",
       [](context& c) {
         // The boxes cover 10..60 and 30..80 on both axes, so (40, 40) lies in both and only build
         // order decides.
         hitBox(c, 10, 10, 50, 50);
         return hitBox(c, 30, 30, 50, 50);
       },
       40, 40},
      {"absolute child over an in-flow sibling built after it",
       [](context& c) {
         // The point (20, 20) is in both boxes. The absolute one is built first, yet it is the one
         // expected.
         node* abs = hitBox(c, 0, 0, 50, 50);
         frameRig::box(c, 80, 80);
         return abs;
       },
       20, 20},
      {"pass-through overlay lets the element beneath be hit",
       [](context& c) {
         node* under = hitBox(c, 10, 10, 50, 50);
         hitBox(c, 0, 0, 100, 100)->PassThrough();
         return under;
       },
       20, 20},
      {"pass-through child starts no chain, its parent does",
       [](context& c) {
         node* parent = hitBox(c, 10, 10, 60, 60);
         c.children(parent, [&] { frameRig::box(c, 30, 30)->PassThrough(); });
         return parent;
       },
       15, 15},
      {"right edge is outside",
       [](context& c) {
         // The box covers 10 up to 30, so x = 30 is the first coordinate outside it.
         hitBox(c, 10, 10, 20, 20);
         return nullptr;
       },
       30, 15},
      {"bottom edge is outside",
       [](context& c) {
         hitBox(c, 10, 10, 20, 20);
         return nullptr;
       },
       15, 30},
      {"left and top edges are inside",
       [](context& c) { return hitBox(c, 10, 10, 20, 20); },
       10, 10},
      {"rotated element is hit in its own shape",
       [](context& c) { return hitBox(c, 50, 20, 40, 40)->Rotate(45); },
       70, 40},
      {"rotated element misses at its box's corner",
       [](context& c) {
         // The centre is (70, 40) and the point is 18 off it on both axes. Turned back by 45
         // degrees that is about 25.5 along one axis, beyond the half side of 20, though the
         // unrotated box contains it.
         hitBox(c, 50, 20, 40, 40)->Rotate(45);
         return nullptr;
       },
       52, 22},
      {"a transform without an inverse is never hit",
       [](context& c) {
         // The point is the centre of the laid-out box, so only the flattened transform can make
         // it miss.
         hitBox(c, 10, 10, 40, 40)->Scale(0, 1);
         return nullptr;
       },
       30, 30},
      {"outside an ancestor's rounded clip the child misses",
       [](context& c) {
         // A radius of 30 on a 60 wide box makes a circle around (40, 40). The point (12, 12) is
         // about 39.6 away. The clip element itself is still expected, since its rounding cuts off
         // its children and not its own hit area.
         node* clip = hitBox(c, 10, 10, 60, 60)->Clip()->Radius(30);
         c.children(clip, [&] { frameRig::box(c, 60, 60); });
         return clip;
       },
       12, 12},
      {"inside an ancestor's rounded clip the child is hit",
       [](context& c) {
         node* clip = hitBox(c, 10, 10, 60, 60)->Clip()->Radius(30);
         node* child = nullptr;
         c.children(clip, [&] { child = frameRig::box(c, 60, 60); });
         return child;
       },
       40, 40},
  };
  for (const hitCase& k : cases) {
    SCOPED_TRACE(k.name);
    frameRig rig;
    uint64_t want = 1;
    // The tree is built inside the frame, so the expected id is known only once frame() has run.
    rig.body = [&](context& c) {
      node* n = k.build(c);
      want = n ? n->id : 1;
    };
    rig.frame();
    std::vector<uint64_t> chain;
    rig.e->appendHitChain(chain, k.x, k.y);
    // A fatal check, because front() and back() on an empty vector are undefined.
    ASSERT_FALSE(chain.empty());
    EXPECT_EQ(chain.front(), want);
    EXPECT_EQ(chain.back(), 1u);  // up to the root
  }
}

TEST(HitTest, OutsideTheWindowLeavesTheChainAlone) {
  frameRig rig;
  rig.body = [](context& c) { hitBox(c, 0, 0, 400, 400); };
  rig.frame();
  // The seeded 7 shows that a miss neither appends nor clears.
  std::vector<uint64_t> chain = {7};
  rig.e->appendHitChain(chain, 250, 50);  // the window is 200 wide
  EXPECT_EQ(chain, std::vector<uint64_t>{7});
}

}  // namespace
}  // namespace ruvi::ui
