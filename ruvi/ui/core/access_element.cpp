// The accessibility facts an element carries into the export: label,
// description, role, level, states, value, range and step, active descendant and
// the last-word hook on the exported node.
#include "ruvi/ui/core/engine.hpp"

namespace ruvi::ui {

// Keeps the hook without calling it. A second call replaces the first, so hooks do not chain.
node* node::Access(std::function<void(platform::AccessNode&)> fn) {
  accFill = std::move(fn);
  return this;
}

// Keeps the pointer itself rather than an id, so other has to outlive every read of it. Null is
// stored as it comes.
node* node::ActiveDescendant(node* other) {
  activeDescendant = other;
  return this;
}

node* node::Label(std::string_view t) {
  label.assign(t);
  return this;
}

node* node::Role(ui::Role r) {
  role = r;
  return this;
}

// A negative level becomes 0: -3 is stored as 0, 2 stays 2.
node* node::Level(int64_t l) {
  level = l < 0 ? 0 : l;
  return this;
}

node* node::Expanded(bool on) {
  expanded = on;
  return this;
}

// Stored as 1 for off and 2 for on, with 3 for mixed. Commit tests for exactly 2 when it records a
// focus group's checked member, so the codes must change together.
node* node::Checked(bool on) {
  checked = on ? 2 : 1;
  return this;
}

// Shares its field with Checked, so the later of the two calls wins.
node* node::Mixed() {
  checked = 3;
  return this;
}

node* node::Value(std::string_view t) {
  accValue.assign(t);
  return this;
}

// The three numbers are stored unchecked, even with now outside min and max. hasRange lets a range
// of all zeros count as set.
node* node::Range(double min, double max, double now) {
  accRange = {min, max, now};
  hasRange = true;
  return this;
}

// The hook is moved out of the parameter, so the lambda is good for one run only.
Element Element::Access(std::function<void(platform::AccessNode&)> fn) const {
  return apply([&](ui::node* n) { n->Access(std::move(fn)); });
}

Element Element::ActiveDescendant(const Element& other) const {
  return apply([&](ui::node* n) { n->ActiveDescendant(nodeFor(other)); });
}

Element Element::Label(std::string_view t) const {
  return apply([&](ui::node* n) { n->Label(t); });
}

Element Element::Description(std::string_view t) const {
  return apply([&](ui::node* n) { n->Description(t); });
}

Element Element::Error(std::string_view t) const {
  return apply([&](ui::node* n) { n->Error(t); });
}

Element Element::Role(ui::Role r) const {
  return apply([&](ui::node* n) { n->Role(r); });
}

Element Element::Level(int64_t l) const {
  return apply([&](ui::node* n) { n->Level(l); });
}

Element Element::Expanded(bool on) const {
  return apply([&](ui::node* n) { n->Expanded(on); });
}

Element Element::Checked(bool on) const {
  return apply([&](ui::node* n) { n->Checked(on); });
}

Element Element::Mixed() const {
  return apply([&](ui::node* n) { n->Mixed(); });
}

Element Element::Value(std::string_view t) const {
  return apply([&](ui::node* n) { n->Value(t); });
}

Element Element::Range(double min, double max, double now) const {
  return apply([&](ui::node* n) { n->Range(min, max, now); });
}

}  // namespace ruvi::ui
