// The look setters of an element: fill, border, corners, shadows, opacity, effect,
// transforms, drawing hooks, cursor, focus ring and the debug overlay. They only
// record values; painting reads them.
#include <algorithm>

#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/paint/transform.hpp"
#include "ruvi/ui/paint/visual.hpp"

namespace ruvi::ui {

namespace {

// Fill kinds.
enum : uint8_t { fillColor = 0, fillLinear = 1, fillStripes = 2, fillMaterial = 3, fillConic = 4 };

// Resets every field that Gradient may leave alone, so stops or a range from an earlier gradient
// don't show up in a plain two-colour one.
void clearLinear(LinearGradient& g) {
  g.Stops.clear();
  g.From = g.To = Color{};
  g.Angle = g.Start = g.End = 0;
  g.Oklab = false;
}

void clearConic(ConicGradient& g) {
  g.Stops.clear();
  g.Center = {};
  g.Angle = 0;
  g.Oklab = false;
}

}  // namespace

// Expands one to four values in the manner of the CSS shorthand: {1, 2} becomes {1, 2, 1, 2} and
// {1, 2, 3} becomes {1, 2, 3, 2}. No values, or more than four, give zeros.
std::array<float, 4> edges(std::span<const float> v) {
  switch (v.size()) {
    case 1:
      return {v[0], v[0], v[0], v[0]};
    case 2:
      return {v[0], v[1], v[0], v[1]};
    case 3:
      return {v[0], v[1], v[2], v[1]};
    case 4:
      return {v[0], v[1], v[2], v[3]};
    default:
      return {};
  }
}

// Brings a kept record back to its starting state, including the choice of a plain border.
void gradients::clear() {
  clearLinear(linear);
  clearConic(conic);
  clearLinear(borderLinear);
  clearConic(borderConic);
  border = borderPlain;
}

// The unnamed pointer is never read; its type alone picks this overload among the record types.
gradients* newRecord(gradients*) { return new gradients(); }
gradients* copyRecord(const gradients& g) { return new gradients(g); }
void deleteRecord(gradients* g) noexcept { delete g; }

// Returns the element's gradient record, made on first need. grads says whether the record is in
// use, and gradsKept owns the storage. When grads is null but storage exists, the storage is
// cleared and used again; while grads is set, later calls get the same record uncleared, so fill
// and border gradients can stand together.
gradients* node::makeGrads() {
  if (!grads) {
    if (gradsKept)
      gradsKept->clear();
    else
      gradsKept = makeRecord<gradients>();
    grads = gradsKept.get();
  }
  return grads;
}

node* node::Background(Color c) {
  bg = c;
  // A colour replaces a linear or conic gradient but leaves stripes or a material as the fill, so
  // Stripes followed by Background keeps the stripes.
  if (fill == fillLinear || fill == fillConic) fill = fillColor;
  return this;
}

node* node::Gradient(Color from, Color to, float angle) {
  // The type needs its namespace here because the method of the same name hides it inside the
  // class.
  ui::LinearGradient& g = makeGrads()->linear;
  // The record may still hold stops from an earlier call on this element, and only three fields
  // are set below.
  clearLinear(g);
  g.From = from;
  g.To = to;
  g.Angle = angle;
  fill = fillLinear;
  return this;
}

node* node::LinearGradient(const ui::LinearGradient& g) {
  // Copies the whole gradient. A conic one set before stays in the record, but fill decides which
  // of the two counts.
  makeGrads()->linear = g;
  fill = fillLinear;
  return this;
}

node* node::ConicGradient(const ui::ConicGradient& g) {
  makeGrads()->conic = g;
  fill = fillConic;
  return this;
}

// Stripes live in the element itself, so no gradient record is made for them.
node* node::Stripes(Color c, float width, float gap, float angle) {
  stripes = {c, width, gap, angle};
  fill = fillStripes;
  return this;
}

node* node::Border(float w, Color c) {
  border = {w, w, w, w};
  borderC = c;
  // Equal widths on all sides replace start and end widths set earlier, so their marks are
  // dropped. The cast is needed because ~ works on an int.
  logical &= static_cast<uint8_t>(~(logicalBorderStart | logicalBorderEnd));
  return this;
}

node* node::borderWidths(std::span<const float> w) {
  // An empty list gives zero widths on all sides and, like a full one, drops the start and end
  // marks.
  border = edges(w);
  logical &= static_cast<uint8_t>(~(logicalBorderStart | logicalBorderEnd));
  return this;
}

// Changes the colour only; a border gradient chosen earlier stays chosen.
node* node::BorderColor(Color c) {
  borderC = c;
  return this;
}

node* node::BorderStyle(ui::BorderStyle s) {
  borderStyle = s;
  return this;
}

// Shares the record with the fill gradient but has its own fields, so neither overwrites the
// other. The last of the two border gradient setters wins.
node* node::BorderLinearGradient(const ui::LinearGradient& g) {
  gradients* gs = makeGrads();
  gs->borderLinear = g;
  gs->border = borderLinear;
  return this;
}

node* node::BorderConicGradient(const ui::ConicGradient& g) {
  gradients* gs = makeGrads();
  gs->borderConic = g;
  gs->border = borderConic;
  return this;
}

// Takes one radius for all corners or four separate ones. Any other count leaves the former radii
// in place, unlike edges, which answers zeros.
node* node::radii(std::span<const float> r) {
  if (r.size() == 1) radius = {r[0], r[0], r[0], r[0]};
  if (r.size() == 4) radius = {r[0], r[1], r[2], r[3]};
  return this;
}

// Adds to the list, so repeated calls stack shadows in call order. Inset shadows go into the same
// list and differ by the last field.
node* node::Shadow(float x, float y, float blur, float spread, Color c) {
  shadows.push_back({x, y, blur, spread, c, false});
  return this;
}

node* node::InsetShadow(float x, float y, float blur, float spread, Color c) {
  shadows.push_back({x, y, blur, spread, c, true});
  return this;
}

node* node::Blur(float r) {
  // A negative radius becomes 0, meaning no blur.
  blur = std::max(r, 0.0f);
  return this;
}

node* node::Opacity(float o) {
  // The order of the arguments matters for NaN: min passes it on, and max then keeps its first
  // argument, so NaN ends up as 0.
  opacity = std::max(0.0f, std::min(o, 1.0f));
  // Records that a value was given, so an explicit 1 can be told from the default.
  opacitySet = true;
  return this;
}

node* node::Effect(std::shared_ptr<ui::Effect> e) {
  effect = std::move(e);
  return this;
}

// Replaces the transform, while the setters below add to it, each acting after what is already
// there: Translate(10, 0) and then Scale(2, 2) take x = 1 to 22. Transform therefore has to come
// first in a chain.
node* node::Transform(const ui::Transform& t) {
  transform = t;
  return this;
}

node* node::Translate(float x, float y) {
  transform = transform.Then(Translation(x, y));
  return this;
}

node* node::Scale(float sx, float sy) {
  transform = transform.Then(Scaling(sx, sy));
  return this;
}

node* node::Skew(float ax, float ay) {
  transform = transform.Then(Skewing(ax, ay));
  return this;
}

node* node::Rotate(float degrees) {
  // Checked here because an icon only stores the angle and never reaches the check inside
  // Rotation.
  checkFinite(degrees, 0);
  if (kind == kindIcon)
    rotate = degrees;
  else
    transform = transform.Then(Rotation(degrees));
  return this;
}

node* node::RotateX(float degrees) {
  transform = transform.Then(RotationX(degrees));
  return this;
}

node* node::RotateY(float degrees) {
  transform = transform.Then(RotationY(degrees));
  return this;
}

node* node::Perspective(float d) {
  // Acts on the depth the transform has so far, so RotateX and RotateY must be called before it
  // for the element to look foreshortened. The namespace is needed to reach the free function
  // behind the method's name.
  transform = transform.Then(ui::Perspective(d));
  return this;
}

// The values are fractions of the box, not lengths: (0, 0) is its top-left corner and (0.5, 0.5)
// its centre, which is also the default. Calling it again moves the pivot for the whole transform,
// including parts set earlier.
node* node::TransformOrigin(float x, float y) {
  checkFinite(x, y);
  originX = x;
  originY = y;
  originSet = true;
  return this;
}

node* node::BackfaceHidden() {
  backface = true;
  return this;
}

node* node::Draw(drawFunc fn) {
  // One hook is held at a time, so a second call replaces the first. DrawOver has a hook of its
  // own and doesn't disturb this one.
  paintFn = std::move(fn);
  return this;
}

node* node::DrawOver(drawFunc fn) {
  paintAfterFn = std::move(fn);
  return this;
}

node* node::Grayscale() {
  gray = true;
  return this;
}

node* node::Cursor(ui::Cursor c) {
  // Stored one higher than its value, so the first cursor becomes 1 and a stored 0 can never come
  // from this setter.
  cursor = static_cast<uint8_t>(static_cast<uint8_t>(c) + 1);
  return this;
}

// The flag has the opposite sense of the argument: the bit is set when the ring is to be left out,
// so an element with no flags shows it.
node* node::FocusRing(bool show) {
  if (show)
    flags &= ~flagFocusRing;
  else
    flags |= flagFocusRing;
  return this;
}

node* node::Debug() {
  flags |= flagDebug;
  return this;
}

// ---- the Element forms ----

Element Element::Background(Color c) const {
  // This and the forms below hand the work to the node's setter of the same name, so the rules for
  // order and replacement are the same on both. The lambda refers to the arguments by reference
  // and is meant to run within the call.
  return apply([&](ui::node* n) { n->Background(c); });
}
Element Element::Gradient(Color from, Color to, float angle) const {
  return apply([&](ui::node* n) { n->Gradient(from, to, angle); });
}
Element Element::LinearGradient(const ui::LinearGradient& g) const {
  return apply([&](ui::node* n) { n->LinearGradient(g); });
}
Element Element::ConicGradient(const ui::ConicGradient& g) const {
  return apply([&](ui::node* n) { n->ConicGradient(g); });
}
Element Element::Stripes(Color c, float width, float gap, float angle) const {
  return apply([&](ui::node* n) { n->Stripes(c, width, gap, angle); });
}
Element Element::Border(float w, Color c) const {
  return apply([&](ui::node* n) { n->Border(w, c); });
}
Element Element::BorderColor(Color c) const {
  return apply([&](ui::node* n) { n->BorderColor(c); });
}
Element Element::BorderStyle(ui::BorderStyle s) const {
  return apply([&](ui::node* n) { n->BorderStyle(s); });
}
Element Element::BorderLinearGradient(const ui::LinearGradient& g) const {
  return apply([&](ui::node* n) { n->BorderLinearGradient(g); });
}
Element Element::BorderConicGradient(const ui::ConicGradient& g) const {
  return apply([&](ui::node* n) { n->BorderConicGradient(g); });
}
Element Element::Shadow(float x, float y, float blur, float spread, Color c) const {
  return apply([&](ui::node* n) { n->Shadow(x, y, blur, spread, c); });
}
Element Element::InsetShadow(float x, float y, float blur, float spread, Color c) const {
  return apply([&](ui::node* n) { n->InsetShadow(x, y, blur, spread, c); });
}
Element Element::Blur(float r) const {
  return apply([&](ui::node* n) { n->Blur(r); });
}
Element Element::Opacity(float o) const {
  return apply([&](ui::node* n) { n->Opacity(o); });
}
Element Element::Effect(std::shared_ptr<ui::Effect> e) const {
  // The pointer is moved out of the parameter, so the lambda can deliver it only once. Draw and
  // DrawOver hand over their functions in the same way.
  return apply([&](ui::node* n) { n->Effect(std::move(e)); });
}
Element Element::Transform(const ui::Transform& t) const {
  return apply([&](ui::node* n) { n->Transform(t); });
}
Element Element::Translate(float x, float y) const {
  return apply([&](ui::node* n) { n->Translate(x, y); });
}
Element Element::Scale(float sx, float sy) const {
  return apply([&](ui::node* n) { n->Scale(sx, sy); });
}
Element Element::Skew(float ax, float ay) const {
  return apply([&](ui::node* n) { n->Skew(ax, ay); });
}
Element Element::Rotate(float degrees) const {
  // The choice between an icon's angle and the transform is made in the node, by its kind.
  return apply([&](ui::node* n) { n->Rotate(degrees); });
}
Element Element::RotateX(float degrees) const {
  return apply([&](ui::node* n) { n->RotateX(degrees); });
}
Element Element::RotateY(float degrees) const {
  return apply([&](ui::node* n) { n->RotateY(degrees); });
}
Element Element::Perspective(float d) const {
  return apply([&](ui::node* n) { n->Perspective(d); });
}
Element Element::TransformOrigin(float x, float y) const {
  return apply([&](ui::node* n) { n->TransformOrigin(x, y); });
}
Element Element::BackfaceHidden() const {
  return apply([&](ui::node* n) { n->BackfaceHidden(); });
}
Element Element::Draw(drawFunc fn) const {
  return apply([&](ui::node* n) { n->Draw(std::move(fn)); });
}
Element Element::DrawOver(drawFunc fn) const {
  return apply([&](ui::node* n) { n->DrawOver(std::move(fn)); });
}
Element Element::Grayscale() const {
  return apply([&](ui::node* n) { n->Grayscale(); });
}
Element Element::Cursor(ui::Cursor c) const {
  return apply([&](ui::node* n) { n->Cursor(c); });
}
Element Element::FocusRing(bool show) const {
  return apply([&](ui::node* n) { n->FocusRing(show); });
}
Element Element::Debug() const {
  return apply([&](ui::node* n) { n->Debug(); });
}

Rect Element::LayoutBounds() const {
  // The queries return a value instead of the element, so they fetch the node directly and answer
  // zero values when there is none.
  ui::node* n = node();
  return n ? n->LayoutBounds() : Rect{};
}

Point Element::LocalToWindow(float x, float y) const {
  ui::node* n = node();
  return n ? n->LocalToWindow(x, y) : Point{};
}

std::pair<Point, bool> Element::WindowToLocal(float x, float y) const {
  ui::node* n = node();
  // The empty pair carries false, so a missing node looks the same to the caller as a transform
  // without an inverse.
  return n ? n->WindowToLocal(x, y) : std::pair<Point, bool>{};
}

}  // namespace ruvi::ui
