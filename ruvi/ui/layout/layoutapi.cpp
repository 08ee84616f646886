// The layout setters of an element: container mode, alignment, gaps, paddings,
// margins, sizes, grid tracks, insets, attachment, clipping, and the writing
// direction with its logical sides. They only record values; layout reads them.
#include <algorithm>

#include "ruvi/ui/core/engine.hpp"

namespace ruvi::ui {

namespace {

// A node stores its sides as physical ones and marks in logical those given as start or end. Each
// mask joins both marks of one property, because swapLogical exchanges a pair as a whole and the
// physical setters forget both marks at once.
constexpr uint8_t paddingBits = logicalPaddingStart | logicalPaddingEnd;
constexpr uint8_t marginBits = logicalMarginStart | logicalMarginEnd;
constexpr uint8_t borderBits = logicalBorderStart | logicalBorderEnd;
constexpr uint8_t insetBits = logicalInsetStart | logicalInsetEnd;

// The operator ~ promotes to int, hence the cast back to the width of the field.
void clearBits(uint8_t& logical, uint8_t bits) { logical &= static_cast<uint8_t>(~bits); }

// n fraction tracks of one share each, in the list's kept storage.
void fractions(std::vector<Track>& list, int n) {
  // Clearing keeps the vector's capacity, so setting the same number of tracks again need not
  // allocate. An n of 0 or less leaves the list empty.
  list.clear();
  for (int i = 0; i < n; i++) list.push_back(Fr(1));
}

// Copies the tracks, so the caller's span need not outlive the call.
void copyTracks(std::vector<Track>& list, std::span<const Track> t) { list.assign(t.begin(), t.end()); }

}  // namespace

std::string_view String(Direction d) { return d == RTL ? "rtl" : "ltr"; }

// Turns a start or end anchor into a left or right one; physical anchors pass through unchanged.
// Codes 0 to 8 run row by row, and the logical ones follow as three starts, then three ends.
// AnchorBottomStart in right-to-left has row 2 and lies on the right: 3 * 2 + 2 = 8, the bottom
// right.
uint8_t physicalAnchor(uint8_t a, bool rtl) {
  a = std::min<uint8_t>(a, AnchorBottomEnd);
  if (a <= AnchorBottomRight) return a;
  const int row = (a - AnchorTopStart) % 3;  // top, middle, bottom
  const bool end = a >= AnchorTopEnd;
  // End is on the right in left-to-right and start is in right-to-left, so the side is right
  // exactly when the two flags differ.
  const bool right = end != rtl;
  return static_cast<uint8_t>(3 * row + (right ? 2 : 0));
}

// Gives the anchor as fractions of a box's width and height: code 5 is column 2, row 1, hence (1,
// 0.5). Logical codes must go through physicalAnchor first, as here they would be cut to the
// bottom right.
Point anchorPoint(uint8_t physical) {
  physical = std::min<uint8_t>(physical, AnchorBottomRight);
  return {0.5f * static_cast<float>(physical % 3), 0.5f * static_cast<float>(physical / 3)};
}

// ---- direction and logical sides ----

void node::setDir(bool rtl, bool explicit_) {
  // Read before dir is overwritten, to tell whether the direction really changes.
  const uint8_t was = dir & dirRTL;
  dir = static_cast<uint8_t>((rtl ? dirRTL : 0) | (explicit_ ? dirExplicit : 0));
  // The explicit mark is already updated here, even if the direction stays. Going on without a
  // change would swap the logical sides of this node back to the wrong side.
  if ((dir & dirRTL) == was) return;
  swapLogical();
  // An explicit child keeps its direction, and with it its whole subtree. The others inherit
  // without the explicit mark, so a later change still reaches them.
  for (node* ch = first; ch; ch = ch->next)
    if (!(ch->dir & dirExplicit)) ch->setDir(rtl, false);
}

// Sides are indexed top, right, bottom, left, so 1 and 3 are the horizontal pair. PaddingStart(8)
// in left-to-right writes pad[3]; after a change to right-to-left the 8 is in pad[1], the new
// start side.
void node::swapLogical() {
  if (logical & paddingBits) std::swap(pad[1], pad[3]);
  if (logical & marginBits) std::swap(margin[1], margin[3]);
  if (logical & borderBits) std::swap(border[1], border[3]);
  if (logical & insetBits) std::swap(inset[1], inset[3]);
}

node* node::Direction(ui::Direction d) {
  // Marks the direction as explicit, so that changes of an ancestor's direction stop at this
  // element.
  setDir(d == RTL, true);
  return this;
}

node* node::BorderStartWidth(float w) {
  // The value goes to the side that is the start now, and the mark lets setDir move it later. This
  // makes the order of this call and Direction irrelevant; the other start and end setters work
  // the same way.
  border[startSide()] = w;
  logical |= logicalBorderStart;
  return this;
}

node* node::BorderEndWidth(float w) {
  border[endSide()] = w;
  logical |= logicalBorderEnd;
  return this;
}

// ---- container mode ----

node* node::Row() {
  row = true;
  grid = false;
  // Only an unset alignment becomes centred, so an earlier AlignItems survives and a later one
  // overrides this.
  if (align == AlignAuto) align = AlignCenter;
  return this;
}

node* node::Column() {
  row = grid = false;
  return this;
}

node* node::Grid() {
  // Undoes the centred default that Row put in, so that Row followed by Grid aligns like Grid
  // alone. It has to run before row is cleared, since row tells where the value came from.
  if (row && align == AlignCenter) align = AlignAuto;
  grid = true;
  row = false;
  return this;
}

node* node::Wrap() {
  wrap = true;
  return this;
}

node* node::WrapReverse() {
  // Implies wrapping, so Wrap need not be called as well.
  wrap = wrapReverse = true;
  return this;
}

node* node::Reverse() {
  reverse = true;
  return this;
}

node* node::Vertical() {
  // Has no effect on anything but a slider that already has its state, since the setting is kept
  // with that state.
  if (widget != "SliderBase" || !st) return this;
  static const ui::Key key{sliderKey{}};
  // Written twice: to the slider's settings and, below, to the node itself.
  coreLocal<sliderSettings>(this, key, [] { return sliderSettings{}; }).now.vertical = true;
  vertical = true;
  return this;
}

// ---- alignment ----

node* node::Justify(Align a) {
  justify = a;
  return this;
}
node* node::AlignItems(Align a) {
  align = a;
  return this;
}
node* node::AlignSelf(Align a) {
  self = a;
  return this;
}
node* node::AlignContent(Align a) {
  alignContent = a;
  return this;
}
node* node::Center() {
  // Centres on both axes, the main one by justify and the cross one by align, replacing earlier
  // values of both.
  justify = align = AlignCenter;
  return this;
}
node* node::JustifyItems(Align a) {
  justifyItems = a;
  return this;
}
node* node::JustifySelf(Align a) {
  justifySelf = a;
  return this;
}

// ---- gaps, paddings, margins ----

node* node::Gap(float g) {
  // Sets both axes, so a GapX or GapY meant to differ has to come after it.
  gapX = gapY = g;
  return this;
}
node* node::GapX(float g) {
  gapX = g;
  return this;
}
node* node::GapY(float g) {
  gapY = g;
  return this;
}

node* node::paddings(std::span<const float> v) {
  pad = edges(v);
  // These sides are now physical: without this, marks left by an earlier PaddingStart or
  // PaddingEnd would make a later change of direction swap them.
  clearBits(logical, paddingBits);
  return this;
}
node* node::PaddingX(float v) {
  pad[1] = pad[3] = v;
  clearBits(logical, paddingBits);
  return this;
}
node* node::PaddingY(float v) {
  // Top and bottom do not depend on the direction, so the logical marks stay as they are.
  pad[0] = pad[2] = v;
  return this;
}
node* node::PaddingStart(float v) {
  pad[startSide()] = v;
  logical |= logicalPaddingStart;
  return this;
}
node* node::PaddingEnd(float v) {
  pad[endSide()] = v;
  logical |= logicalPaddingEnd;
  return this;
}

node* node::margins(std::span<const float> v) {
  margin = edges(v);
  // In right-to-left as well, Margin(0, 6, 0, 0) keeps its 6 points on the right.
  clearBits(logical, marginBits);
  return this;
}
node* node::MarginX(float v) {
  margin[1] = margin[3] = v;
  clearBits(logical, marginBits);
  return this;
}
node* node::MarginY(float v) {
  margin[0] = margin[2] = v;
  return this;
}
node* node::MarginStart(float v) {
  margin[startSide()] = v;
  logical |= logicalMarginStart;
  return this;
}
node* node::MarginEnd(float v) {
  margin[endSide()] = v;
  logical |= logicalMarginEnd;
  return this;
}

node* node::barInsets(std::span<const float> v) {
  barInset = edges(v);
  return this;
}

// ---- sizes and flex factors ----

node* node::Width(float v) {
  width = {v, unitPoints};
  return this;
}
node* node::WidthPercent(float v) {
  // Kept as a percentage, since the containing size is known only during layout. There
  // resolveLength treats it as unset while that size is unbounded. Width and WidthPercent share
  // one field, so the last call wins.
  width = {v, unitPercent};
  return this;
}
node* node::Height(float v) {
  height = {v, unitPoints};
  return this;
}
node* node::HeightPercent(float v) {
  height = {v, unitPercent};
  return this;
}
node* node::Size(float w, float h) {
  width = {w, unitPoints};
  height = {h, unitPoints};
  return this;
}
node* node::FillWidth() { return WidthPercent(100); }
node* node::FillHeight() { return HeightPercent(100); }
node* node::Fill() { return WidthPercent(100)->HeightPercent(100); }
node* node::MinWidth(float v) {
  minW = {v, unitPoints};
  return this;
}
node* node::MinWidthPercent(float v) {
  minW = {v, unitPercent};
  return this;
}
node* node::MinHeight(float v) {
  minH = {v, unitPoints};
  return this;
}
node* node::MinHeightPercent(float v) {
  minH = {v, unitPercent};
  return this;
}
node* node::MaxWidth(float v) {
  maxW = {v, unitPoints};
  return this;
}
node* node::MaxWidthPercent(float v) {
  maxW = {v, unitPercent};
  return this;
}
node* node::MaxHeight(float v) {
  maxH = {v, unitPoints};
  return this;
}
node* node::MaxHeightPercent(float v) {
  maxH = {v, unitPercent};
  return this;
}
node* node::AspectRatio(float r) {
  aspect = r;
  return this;
}
node* node::Grow(float g) {
  grow = g;
  // Growing starts from 0 and not from the content, so children with equal factors share the space
  // evenly whatever they hold. A basis set before is kept, and one set later replaces the 0%.
  if (basis.u == unitAuto) basis = {0, unitPercent};
  return this;
}
node* node::Shrink(float s) {
  shrink = s;
  return this;
}
node* node::Basis(float v) {
  basis = {v, unitPoints};
  return this;
}
node* node::BasisPercent(float v) {
  basis = {v, unitPercent};
  return this;
}

// ---- grid ----

node* node::Columns(int n) {
  // Columns(3) is short for three equal fraction tracks and replaces any tracks set before.
  fractions(cols, n);
  return this;
}
node* node::Rows(int n) {
  fractions(rows, n);
  return this;
}
node* node::ColumnTracks(std::span<const Track> t) {
  copyTracks(cols, t);
  return this;
}
node* node::RowTracks(std::span<const Track> t) {
  copyTracks(rows, t);
  return this;
}
node* node::ColumnStart(int c) {
  // Positions count from 1; 0 and negative ones become the first column. The cast follows the
  // check and narrows to the 16 bits of the field.
  cell.col = static_cast<int16_t>(c <= 0 ? 1 : c);
  return this;
}
node* node::RowStart(int r) {
  cell.row = static_cast<int16_t>(r <= 0 ? 1 : r);
  return this;
}
node* node::ColumnSpan(int n) {
  cell.colSpan = static_cast<int16_t>(n);
  return this;
}
node* node::RowSpan(int n) {
  cell.rowSpan = static_cast<int16_t>(n);
  return this;
}

// ---- positioning ----

namespace {

// Writes a physical horizontal inset and forgets that the side was logical.
node* physicalInset(node* n, int side, length v) {
  n->inset[side] = v;
  // Which mark belongs to a physical side depends on the direction: the right side is the end in
  // left-to-right but the start in right-to-left. Only that mark is cleared, so an inset on the
  // other side stays logical.
  clearBits(n->logical, side == n->startSide() ? logicalInsetStart : logicalInsetEnd);
  return n;
}

node* logicalInset(node* n, int side, uint8_t bit, length v) {
  // The counterpart of physicalInset: the caller passes the side that is start or end now, and the
  // mark lets swapLogical move the value later.
  n->inset[side] = v;
  n->logical |= bit;
  return n;
}

}  // namespace

node* node::Absolute() {
  // Only takes the element out of the flow; where it goes comes from its insets and margins.
  flags |= flagOutOfFlow;
  return this;
}
node* node::Top(float v) {
  // Works without Absolute too: in the flow, insets shift the element from its place.
  inset[0] = {v, unitPoints};
  return this;
}
node* node::TopPercent(float v) {
  inset[0] = {v, unitPercent};
  return this;
}
node* node::Bottom(float v) {
  inset[2] = {v, unitPoints};
  return this;
}
node* node::BottomPercent(float v) {
  inset[2] = {v, unitPercent};
  return this;
}
// Side 3 is left and side 1 is right, whatever the direction.
node* node::Left(float v) { return physicalInset(this, 3, {v, unitPoints}); }
node* node::LeftPercent(float v) { return physicalInset(this, 3, {v, unitPercent}); }
node* node::Right(float v) { return physicalInset(this, 1, {v, unitPoints}); }
node* node::RightPercent(float v) { return physicalInset(this, 1, {v, unitPercent}); }
node* node::Start(float v) { return logicalInset(this, startSide(), logicalInsetStart, {v, unitPoints}); }
node* node::StartPercent(float v) { return logicalInset(this, startSide(), logicalInsetStart, {v, unitPercent}); }
node* node::End(float v) { return logicalInset(this, endSide(), logicalInsetEnd, {v, unitPoints}); }
node* node::EndPercent(float v) { return logicalInset(this, endSide(), logicalInsetEnd, {v, unitPercent}); }

node* node::Attach(Anchor a, Anchor b) {
  // Attaching implies leaving the flow, so Absolute is not needed. Unlike AttachTo this names no
  // target and leaves placeOn and popover alone.
  flags |= flagOutOfFlow;
  attach = attachCode(a, b);
  return this;
}

node* node::AttachTo(node* target, Anchor a, Anchor b) {
  // A null target, the element itself or an element of another context makes the call do nothing:
  // the element then stays in the flow with its earlier attachment.
  if (!target || target == this || target->c != c) return this;
  flags |= flagOutOfFlow;
  attach = attachCode(a, b);
  placeOn = popover = target;
  // An element without a direction of its own takes the target's, so start and end anchors open to
  // the expected side. Going through setDir also moves its logical sides and its children, and
  // passing false keeps the direction inherited.
  if (!(dir & dirExplicit)) setDir(target->dir & dirRTL, false);
  return this;
}

// ---- clipping, visibility, fit, lists ----

node* node::Clip() {
  flags |= flagClipX | flagClipY;
  return this;
}
node* node::ClipX() {
  flags |= flagClipX;
  return this;
}
node* node::ClipY() {
  flags |= flagClipY;
  return this;
}
node* node::Invisible() {
  flags |= flagInvisible;
  return this;
}
node* node::Fit(ui::Fit f) {
  fit = f;
  return this;
}
node* node::RowWidth(float w) {
  rowMinW = w > 0 ? w : 0;  // also turns a NaN width off
  // The minimum row width and horizontal scrolling go together: a width of 0 also takes the scroll
  // flag away, even one set by other means.
  if (rowMinW > 0)
    flags |= flagScrollX;
  else
    flags &= ~flagScrollX;
  return this;
}
node* node::Dividers(float width, Color col) {
  // Written as a negation so that a NaN width is refused along with 0 and negative ones. A fully
  // transparent colour would draw nothing and is not recorded.
  if (!(width > 0) || col.A == 0 || !c) return this;
  flags |= flagDividers;
  // Width and colour go into a list on the context, and the node carries only the flag. The entry
  // holds a plain pointer to the node, and each accepted call adds another one.
  c->dividers.push_back({this, width, col});
  return this;
}

// ---- the Element forms ----

#define ZR_ELEMENT0(name) \
  Element Element::name() const { return apply([](ui::node* n) { n->name(); }); }
// The argument is captured by reference, so apply has to run the lambda before it returns.
#define ZR_ELEMENT1(name, T) \
  Element Element::name(T v) const { return apply([&](ui::node* n) { n->name(v); }); }

// Every line defines an Element method that forwards to the node setter of the same name, so a new
// setter with at most one argument needs just a line here. Those with more arguments or another
// name are written out below.
ZR_ELEMENT1(BorderStartWidth, float)
ZR_ELEMENT1(BorderEndWidth, float)
ZR_ELEMENT0(Row)
ZR_ELEMENT0(Column)
ZR_ELEMENT0(Grid)
ZR_ELEMENT0(Wrap)
ZR_ELEMENT0(WrapReverse)
ZR_ELEMENT0(Reverse)
ZR_ELEMENT1(Direction, ui::Direction)
ZR_ELEMENT0(Vertical)
ZR_ELEMENT1(Justify, Align)
ZR_ELEMENT1(AlignItems, Align)
ZR_ELEMENT1(AlignSelf, Align)
ZR_ELEMENT1(AlignContent, Align)
ZR_ELEMENT0(Center)
ZR_ELEMENT1(JustifyItems, Align)
ZR_ELEMENT1(JustifySelf, Align)
ZR_ELEMENT1(Gap, float)
ZR_ELEMENT1(GapX, float)
ZR_ELEMENT1(GapY, float)
ZR_ELEMENT1(PaddingX, float)
ZR_ELEMENT1(PaddingY, float)
ZR_ELEMENT1(PaddingStart, float)
ZR_ELEMENT1(PaddingEnd, float)
ZR_ELEMENT1(MarginX, float)
ZR_ELEMENT1(MarginY, float)
ZR_ELEMENT1(MarginStart, float)
ZR_ELEMENT1(MarginEnd, float)
ZR_ELEMENT1(Width, float)
ZR_ELEMENT1(WidthPercent, float)
ZR_ELEMENT1(Height, float)
ZR_ELEMENT1(HeightPercent, float)
ZR_ELEMENT0(FillWidth)
ZR_ELEMENT0(FillHeight)
ZR_ELEMENT0(Fill)
ZR_ELEMENT1(MinWidth, float)
ZR_ELEMENT1(MinWidthPercent, float)
ZR_ELEMENT1(MinHeight, float)
ZR_ELEMENT1(MinHeightPercent, float)
ZR_ELEMENT1(MaxWidth, float)
ZR_ELEMENT1(MaxWidthPercent, float)
ZR_ELEMENT1(MaxHeight, float)
ZR_ELEMENT1(MaxHeightPercent, float)
ZR_ELEMENT1(AspectRatio, float)
ZR_ELEMENT1(Grow, float)
ZR_ELEMENT1(Shrink, float)
ZR_ELEMENT1(Basis, float)
ZR_ELEMENT1(BasisPercent, float)
ZR_ELEMENT1(Columns, int)
ZR_ELEMENT1(ColumnTracks, std::span<const Track>)
ZR_ELEMENT1(RowTracks, std::span<const Track>)
ZR_ELEMENT1(ColumnStart, int)
ZR_ELEMENT1(RowStart, int)
ZR_ELEMENT1(ColumnSpan, int)
ZR_ELEMENT1(RowSpan, int)
ZR_ELEMENT0(Absolute)
ZR_ELEMENT1(Top, float)
ZR_ELEMENT1(TopPercent, float)
ZR_ELEMENT1(Bottom, float)
ZR_ELEMENT1(BottomPercent, float)
ZR_ELEMENT1(Left, float)
ZR_ELEMENT1(LeftPercent, float)
ZR_ELEMENT1(Right, float)
ZR_ELEMENT1(RightPercent, float)
ZR_ELEMENT1(Start, float)
ZR_ELEMENT1(StartPercent, float)
ZR_ELEMENT1(End, float)
ZR_ELEMENT1(EndPercent, float)
ZR_ELEMENT0(Clip)
ZR_ELEMENT0(ClipX)
ZR_ELEMENT0(ClipY)
ZR_ELEMENT0(Invisible)
ZR_ELEMENT1(Fit, ui::Fit)
ZR_ELEMENT1(RowWidth, float)

#undef ZR_ELEMENT0
#undef ZR_ELEMENT1

Element Element::GridRows(int n) const {
  // Forwards to Rows under a different name, which the macros cannot express.
  return apply([&](ui::node* r) { r->Rows(n); });
}
Element Element::Size(float w, float h) const {
  return apply([&](ui::node* n) { n->Size(w, h); });
}
Element Element::Attach(Anchor a, Anchor b) const {
  return apply([&](ui::node* n) { n->Attach(a, b); });
}
Element Element::AttachTo(const Element& target, Anchor a, Anchor b) const {
  // The target is looked up once, outside the lambda. If there is no node for it, the null pointer
  // makes node::AttachTo do nothing.
  ui::node* t = nodeFor(target);
  return apply([&](ui::node* n) { n->AttachTo(t, a, b); });
}
Element Element::Dividers(float width, Color c) const {
  return apply([&](ui::node* n) { n->Dividers(width, c); });
}

ui::Direction Context::Direction() const {
  context* c = build();
  // Without a current build context the answer is left-to-right.
  return c ? c->Direction() : LTR;
}

}  // namespace ruvi::ui
