#pragma once
// Poses: an element's offset, scale, rotation and fade applied after layout. The
// view declares a target pose per pass; the commit heads five channels toward it
// and turns their values into the node's pose transform and fade. A moving pose
// only asks for repaint frames, which re-sample the poses and update the world
// transforms of the posed subtrees without running the view.
#include <array>
#include <cstdint>
#include <memory>

#include "ruvi/ui/motion/motion.hpp"
#include "ruvi/ui/core/node.hpp"

namespace ruvi::ui {

// The five channel targets of a pose: X, Y, Scale (1 for 0), Rotate, Fade in [0, 1].
std::array<double, 5> poseTargets(const Pose& p);

// The pose channels in an element's state: X, Y, Scale, Rotate, Fade, and the
// engine frame in which they were last sampled.
struct poseRecord {
  std::array<channel, 5> ch;
  uint64_t frame = 0;
  // The animation last sampled, taken again by the next declaration when no node
  // holds it any more, so that a pose declared every pass allocates nothing.
  std::shared_ptr<Animation> anim;

  bool active() const;
};

}  // namespace ruvi::ui
