#pragma once
// The plain records of an in-window value drag, which the engine holds between
// frames and the element's Dropped answers; the drag itself is in
// ../drag/dragdrop.hpp.
#include <any>
#include <cstdint>

#include "ruvi/ui/core/rect.hpp"

namespace ruvi::ui {

struct node;

// The in-window drag in progress (at most one per window).
struct valueDrag {
  uint64_t src = 0;    // the source's element id
  std::any value;      // refreshed from the source's declaration unless native
  float offX = 0, offY = 0;  // the grab point in the source's local coordinates
  uint64_t over = 0;   // the accepting element under the pointer; 0 none
  node* elem = nullptr;  // the source's node of this frame, for the ghost
  bool canceled = false;
  bool native = false;  // handed to the system as a data drag
};

// A value dropped on an element and the drop point in window coordinates.
struct ValueDrop {
  std::any Value;
  Point At;
};

}  // namespace ruvi::ui
