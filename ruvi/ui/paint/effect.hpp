#pragma once
// The helpers of painting an element through its own offscreen layer (effect.cpp):
// moving a subtree, re-expressing its world transforms relative to the element,
// and putting them back.
#include "ruvi/internal/scene/affine.hpp"

namespace ruvi::ui {

struct node;

// Adds (dx, dy) points to the laid-out position and fragments of n and all its
// descendants; world transforms are not touched.
void shift(node* n, float dx, float dy);
// Sets the world transform of n and its descendants back to their committed values.
void restoreVisual(node* n);
// Rewrites the world transforms of n's subtree relative to W, n's own, for a
// recording moved by (tx, ty); nothing when W has no inverse.
void unworld(node* n, const scene::Affine& W, float tx, float ty);
// Whether m's entries are all within 0.0001 of the identity's (the set flag aside).
bool nearIdentity(const scene::Affine& m);

}  // namespace ruvi::ui
