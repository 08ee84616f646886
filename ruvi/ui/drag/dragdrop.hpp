#pragma once
// Drag and drop of values inside a window, and the declarations of data drags and
// drops: a source declares its value (or typed data) in every build, a target
// declares what it accepts in every build and reads what was dropped in the build
// after the release.
#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ruvi/transfer/transfer.hpp"
#include "ruvi/ui/core/drag_values.hpp"
#include "ruvi/ui/core/rect.hpp"

namespace ruvi::ui {

struct engine;
struct node;
struct state;

// A dragged value that stands for several items (a list's rows) shows their count
// on the ghost: drag a std::shared_ptr<const dragItems> for that.
struct dragItems {
  virtual ~dragItems() = default;
  virtual int64_t dragCount() const = 0;
};
// The item count a dragged value reports; 0 for an ordinary value.
int64_t dragCount(const std::any& v);

// Whether st offers something to drag: a value, a value function or data.
bool dragSource(const state* st);

// The states of the hit chain at window point (x, y), innermost first; a scratch
// list that the next call reuses.
const std::vector<state*>& chainStates(engine& e, float x, float y);

}  // namespace ruvi::ui
