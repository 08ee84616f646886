// Focus binding: an application variable tied to the focused element in both
// directions. Writing the variable focuses the element bound to that value (as
// soon as it is built); focus moving writes the value of the bound element it
// lands on or inside, and the zero value when it leaves them all.
#include "base/log.hpp"
#include "ruvi/ui/core/engine.hpp"

namespace ruvi::ui {

namespace {

// Enough for any real tree; stops a walk over a broken parent chain.
constexpr int maxBindingSteps = 10000;

}  // namespace

Element Element::focusBind(const void* key, std::any field, std::any value, const focusOps& ops) const {
  ui::node* n = node();
  if (!n || !n->liveState()) return *this;
  engine* e = n->c->rt;
  if (key == nullptr) base::Fatal("ui: FocusBind needs a non-nil pointer to a comparable value");
  auto it = e->focusFields.find(key);
  if (it == e->focusFields.end()) {
    focusField f;
    f.field = std::move(field);
    f.ops = &ops;
    f.zero = ops.zero();
    f.last = ops.read(f.field);
    f.wanted = f.last;
    f.pending = !ops.equal(f.last, f.zero);
    it = e->focusFields.emplace(key, std::move(f)).first;
  }
  focusField& f = it->second;
  // One address may hold values of two types (a record and its first member).
  if (f.ops->type != ops.type) base::Fatal("ui: FocusBind value must match the field type");
  for (const focusMember& m : f.members)
    if (f.ops->equal(m.value, value)) base::Fatal("ui: FocusBind value bound twice in one window");
  n->flags |= flagFocusable;
  f.members.push_back({std::move(value), *this, n->id});
  return *this;
}

void engine::applyFocusBindings() {
  for (auto& [_, f] : focusFields) {
    const focusOps& ops = *f.ops;
    std::any now = ops.read(f.field);
    if (!ops.equal(now, f.last)) {
      // The application wrote the variable.
      f.last = now;
      f.wanted = std::move(now);
      f.pending = !ops.equal(f.wanted, f.zero);
      if (!f.pending && focused != 0) {
        for (const focusMember& m : f.committed)
          if (!ops.equal(m.value, f.zero) && focusWithin(m.id)) {
            focused = 0;
            consumed = true;
            break;
          }
      }
    }
    const focusMember* wanted = nullptr;
    for (const focusMember& m : f.members)
      if (ops.equal(m.value, f.wanted)) {
        wanted = &m;
        break;
      }
    if (f.pending) {
      ui::node* n = wanted ? wanted->element.node() : nullptr;
      if (n && n->liveState() && n->enabled()) {
        if (focused != n->id) {
          n->Focus();
          consumed = true;
        }
        f.pending = false;
      }
    }
    if (f.pending) continue;
    // The value of the bound element that holds focus or lies around it. An
    // element bound for the first time in this frame is not committed yet, but
    // may hold focus already (a wish that waited for it): it counts too, or its
    // value would be overwritten with zero.
    const std::any* v = &f.zero;
    bool found = false;
    uint64_t at = focused;
    const auto find = [&](const std::vector<focusMember>& list) {
      for (const focusMember& m : list)
        if (m.id == at) {
          v = &m.value;
          found = true;
          return;
        }
    };
    for (int i = 0; i < maxBindingSteps && at != 0 && !found; i++) {
      find(f.committed);
      if (!found) find(f.members);
      auto it = states.find(at);
      if (it == states.end()) break;
      at = it->second->parent;
    }
    if (ops.equal(*v, f.zero) && !ops.equal(f.wanted, f.zero) && !wanted) {
      // The wanted element is not built at the moment: focus it once it is.
      f.pending = true;
      continue;
    }
    if (ops.equal(*v, f.last)) continue;
    const std::any written = *v;
    ops.write(f.field, written);
    f.last = written;
    f.wanted = written;
    consumed = true;
  }
}

}  // namespace ruvi::ui
