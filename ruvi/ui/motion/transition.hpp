#pragma once
// Element transitions: an element that declares one animates on its own after
// layout — moves and resizes, enter and exit motions, flights from an element
// with the same match key, background and border colour fades. This header holds
// the settings, the per-element record with its seven box channels and the
// channel operations that the layout, exit, flight and colour passes share.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ruvi/ui/core/rgba.hpp"
#include "ruvi/ui/core/rect.hpp"
#include "ruvi/ui/core/key.hpp"
#include "ruvi/ui/core/node.hpp"
#include "ruvi/ui/motion/motion.hpp"
#include "ruvi/ui/paint/transform.hpp"

namespace ruvi::ui {

struct node;
struct state;
struct context;
struct transitionRecord;
struct ghostStore;

// The far end of an enter or exit motion; the laid-out box is the near end.
struct Motion {
  float X = 0, Y = 0;  // offset added to the box position
  float Opacity = 0;   // 0 is fully transparent: a motion that should not fade says 1
  bool Collapse = false;
  float Scale = 0;  // 0: no scale change
  float Rotate = 0;  // degrees

  bool fades() const { return Opacity < 1; }
};

// How an element animates on its own; passed by value.
struct ElementTransition {
  motionDuration Duration{0};  // ≤ 0: 200 ms (ignored when Animation is given)
  Easing Ease;                 // empty: EaseOut
  std::optional<ui::Animation> Animation;
  bool Position = false, Size = false, Colors = false;
  std::optional<Motion> Enter, Exit;
  Key Match;  // shared-element key; Kind::None for none
};

// An element that declared a transition in this pass.
struct transitionUse {
  node* e = nullptr;
  ElementTransition t;
  transitionRecord* r = nullptr;
};

// The transition requests of a pass (context.hpp).
struct transitionUses : std::vector<transitionUse> {};

// Property mask bits of the three flags; none set means all three.
enum : uint8_t { transitPosition = 1, transitSize = 2, transitColors = 4 };
// Channel group bits of a record's moving mask.
enum : uint8_t { groupPosition = 1, groupSize = 2, groupOpacity = 4, groupTurn = 8 };

// An animated box: parent-relative position, size, opacity, scale, rotation.
struct tbox {
  float x = 0, y = 0, w = 0, h = 0, alpha = 1, scale = 1, rot = 0;

  std::array<float, 7> vals() const { return {x, y, w, h, alpha, scale, rot}; }
  // The scaling then rotation the box adds, when it adds one.
  std::pair<Transform, bool> turn() const;
  bool operator==(const tbox&) const = default;
};

// The group bit of each of the seven box channels.
inline constexpr std::array<uint8_t, 7> tboxGroups{groupPosition, groupPosition, groupSize, groupSize,
                                                   groupOpacity,  groupTurn,     groupTurn};

// One element's transition across frames (kept in its state).
struct transitionRecord {
  ElementTransition t;
  uint64_t built = 0, laid = 0;
  node* elem = nullptr;  // the declaring element of the latest pass; null once a ghost
  uint64_t parent = 0;
  tbox target, next, shown;
  std::array<channel, 7> ch;
  uint8_t moving = 0;
  bool fresh = false;
  uint8_t collapse = 0;  // 0 none, 1 width, 2 height
  std::array<Color, 2> colorTarget, colorFrom, colorShown;
  channel colorK;
  bool colorMoving = false, colorSet = false;
  uint64_t colorFrame = 0;
  node* ghost = nullptr;
  std::shared_ptr<ghostStore> ghostKept;  // owns the ghost's elements and states
  tbox gone;
  float opacity = 1;
  Transform turn;
  std::array<channel, 4> match;
  bool matching = false;

  // The property mask of the settings' flags.
  uint8_t properties() const;
  motionDuration duration() const;
  ui::Animation animation() const;
  // Puts all seven channels at rest on b.
  void rest(const tbox& b, motionTime now);
  // Heads the channels of the given groups for `to`.
  void head(const tbox& to, uint8_t groups, motionTime now);
  // Lets moving position and size channels that are not re-headed follow a
  // layout box that changed from `target` to `to`.
  void follow(const tbox& to, uint8_t props);
  // The box to show now; exactly `target` once every group rests.
  tbox sample(const tbox& target, motionTime now);
  // Writes the shown box b into the laid-out element n.
  void apply(node* n, const tbox& b);
};

// The elements and states of one exit ghost, which outlive the passes that built
// their originals.
struct ghostStore {
  std::vector<std::unique_ptr<node>> nodes;
  std::vector<std::unique_ptr<state>> states;
};
// A deep, inert copy of n's subtree (ghosts under n left out), kept in `into`.
node* ghostOf(const node* n, ghostStore& into);

// Where the element that last carried a match key was shown.
struct matchRec {
  uint64_t frame = 0;  // the last frame it was laid out in
  uint64_t id = 0;
  Rect box;                     // window box as shown
  std::array<Color, 2> colors;  // background and border as last shown, or zero
};

// Where each match key was last shown, by key (engine.hpp).
struct matchTable : keyedValues<matchRec> {};

// The axis an enter or exit collapses inside parent: 1 (width) in a plain row,
// 2 (height) in a column, grid or virtualised list.
uint8_t collapseAxis(const node* parent);
// The pass's transition requests sorted by depth, shallowest first, stable.
std::span<transitionUse> byDepth(context& c);

}  // namespace ruvi::ui
