#pragma once
// ui::Element, the handle view code holds to one element record of the pass, and
// element identity and the node arena beneath it.
//
// Element ids: the root is 1, the overlay root overlayRootID, every other element
// mix(parent id, (kind << 56) + position) or, keyed, mix(parent id, hash(key) ^
// 0xA5A5...). Nodes live one pass in blocks of 32 that are reused in creation
// order; what must last lives in the element's state, found by id.
#include <array>
#include <any>
#include <atomic>
#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ruvi/internal/text/system.hpp"
#include "ruvi/ui/core/host.hpp"
#include "ruvi/ui/core/input_event.hpp"
#include "ruvi/ui/core/key.hpp"
#include "ruvi/internal/text/layout.hpp"
#include "ruvi/ui/core/layout_scratch.hpp"
#include "ruvi/ui/core/node.hpp"
#include "ruvi/ui/core/services.hpp"
#include "ruvi/ui/core/theme.hpp"

namespace ruvi::ui {

class Context;
class Handle;
struct focusOps;
struct handleBinding;
struct handleState;

// Scratch records of the stock controls, filled while their children are built.
struct treeBuild;
struct accordionBuild;
struct checkGroup;
struct rowBuild;
class Selector;
struct ListRow;
struct sidebarBuild;
class Router;
struct frameStats;

// The SplitMix64 finaliser over the parent's id a and b.
constexpr uint64_t mix(uint64_t a, uint64_t b) {
  uint64_t z = (a * 0x9E3779B97F4A7C15ull) ^ (b + 0x632BE59BD9B4E019ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}
// The id of the element keyed k under the parent with id parentID.
inline uint64_t keyedID(uint64_t parentID, const Key& k) { return mix(parentID, k.hash() ^ 0xA5A5A5A5A5A5A5A5ull); }

inline constexpr int blockSize = 32;
using nodeBlock = std::array<node, blockSize>;
using nodeBlocks = std::vector<std::unique_ptr<nodeBlock>>;

// Zeroes the records from used up to dirty (within the kept blocks) and releases
// the blocks beyond the ones in use plus one in reserve.
void trimArena(nodeBlocks& blocks, int used, int dirty);

// Through which Element handles reach their engine; replaced when the pass
// counter's low 32 bits wrap, so a handle never matches a later pass.
struct elementOwner {
  engine* rt = nullptr;
  uint32_t generation = 0;
};

// A handle to one element record, valid while the pass that built it runs.
class Element {
 public:
  Element() = default;
  Element(std::shared_ptr<elementOwner> o, uint32_t slot, uint32_t gen) : owner(std::move(o)), slot(slot), gen(gen) {}

  bool Valid() const { return node() != nullptr; }
  // Runs fn with this element as the current parent.
  template <class F>
  Element Children(F&& fn) const;
  // Re-keys the element; the handle stays valid (it names the slot, not the id).
  Element Key(const ui::Key& k) const;
  // The element's background material (a MaterialBuilder picks it first).
  Element Material(std::shared_ptr<ui::Material> m) const;
  uint64_t ID() const;
  Rect Bounds() const;

  // Looks: each records its values on the element and returns it, or returns the
  // zero Element when the handle does not resolve.
  Element Background(Color c) const;
  Element Gradient(Color from, Color to, float angle) const;
  Element LinearGradient(const ui::LinearGradient& g) const;
  Element ConicGradient(const ui::ConicGradient& g) const;
  Element Stripes(Color c, float width, float gap, float angle) const;
  Element Border(float w, Color c) const;
  template <class... W>
  Element BorderWidth(W... w) const {
    return apply([&](ui::node* n) { n->BorderWidth(w...); });
  }
  Element BorderColor(Color c) const;
  Element BorderStyle(ui::BorderStyle s) const;
  Element BorderLinearGradient(const ui::LinearGradient& g) const;
  Element BorderConicGradient(const ui::ConicGradient& g) const;
  template <class... R>
  Element Radius(R... r) const {
    return apply([&](ui::node* n) { n->Radius(r...); });
  }
  Element Shadow(float x, float y, float blur, float spread, Color c) const;
  Element InsetShadow(float x, float y, float blur, float spread, Color c) const;
  Element Blur(float r) const;
  Element Opacity(float o) const;
  Element Effect(std::shared_ptr<ui::Effect> e) const;
  Element ContentTransition(const ui::ContentTransition& t) const;
  // Animates the element on its own after layout (moves, enter, exit, flights, colours).
  Element Transition(const ElementTransition& t) const;
  // Whether its pose, transition, colour fade or flight still moves.
  bool Transitioning() const;
  Element Transform(const ui::Transform& t) const;
  Element Translate(float x, float y) const;
  Element Scale(float sx, float sy) const;
  Element Skew(float ax, float ay) const;
  Element Rotate(float degrees) const;
  Element RotateX(float degrees) const;
  Element RotateY(float degrees) const;
  Element Perspective(float d) const;
  Element TransformOrigin(float x, float y) const;
  Element BackfaceHidden() const;
  Element BorderStartWidth(float w) const;
  Element BorderEndWidth(float w) const;

  // Layout: each records its values on the element (see node) and returns it, or
  // returns the zero Element when the handle does not resolve.
  Element Row() const;
  Element Column() const;
  Element Grid() const;
  Element Wrap() const;
  Element WrapReverse() const;
  Element Reverse() const;
  Element Direction(ui::Direction d) const;
  Element Vertical() const;
  // Accessibility facts (access_element.cpp); see node. ActiveDescendant takes only
  // an element of the same window that resolves, else clears it.
  Element Access(std::function<void(platform::AccessNode&)> fn) const;
  Element ActiveDescendant(const Element& other) const;
  Element Label(std::string_view t) const;
  Element Description(std::string_view t) const;
  Element Error(std::string_view t) const;
  Element Role(ui::Role r) const;
  Element Level(int64_t level) const;
  Element Expanded(bool on) const;
  Element Checked(bool on) const;
  Element Mixed() const;
  Element Value(std::string_view t) const;
  Element Range(double min, double max, double now) const;
  Element Step(double step) const;
  Element Selected(bool selected) const;
  Element Justify(Align a) const;
  Element AlignItems(Align a) const;
  Element AlignSelf(Align a) const;
  Element AlignContent(Align a) const;
  Element Center() const;
  Element JustifyItems(Align a) const;
  Element JustifySelf(Align a) const;
  Element Gap(float g) const;
  Element GapX(float g) const;
  Element GapY(float g) const;
  template <class... V>
  Element Padding(V... v) const {
    return apply([&](ui::node* n) { n->Padding(v...); });
  }
  Element PaddingX(float v) const;
  Element PaddingY(float v) const;
  Element PaddingStart(float v) const;
  Element PaddingEnd(float v) const;
  template <class... V>
  Element Margin(V... v) const {
    return apply([&](ui::node* n) { n->Margin(v...); });
  }
  Element MarginX(float v) const;
  Element MarginY(float v) const;
  Element MarginStart(float v) const;
  Element MarginEnd(float v) const;
  template <class... V>
  Element ScrollbarInsets(V... v) const {
    return apply([&](ui::node* n) { n->ScrollbarInsets(v...); });
  }
  Element Width(float v) const;
  Element WidthPercent(float v) const;
  Element Height(float v) const;
  Element HeightPercent(float v) const;
  Element Size(float w, float h) const;
  Element FillWidth() const;
  Element FillHeight() const;
  Element Fill() const;
  Element MinWidth(float v) const;
  Element MinWidthPercent(float v) const;
  Element MinHeight(float v) const;
  Element MinHeightPercent(float v) const;
  Element MaxWidth(float v) const;
  Element MaxWidthPercent(float v) const;
  Element MaxHeight(float v) const;
  Element MaxHeightPercent(float v) const;
  Element AspectRatio(float r) const;
  Element Grow(float g) const;
  Element Shrink(float s) const;
  Element Basis(float v) const;
  Element BasisPercent(float v) const;
  Element Columns(int n) const;
  Element GridRows(int n) const;
  Element ColumnTracks(std::span<const Track> t) const;
  Element RowTracks(std::span<const Track> t) const;
  Element ColumnStart(int c) const;
  Element RowStart(int r) const;
  Element ColumnSpan(int n) const;
  Element RowSpan(int n) const;
  Element Absolute() const;
  Element Top(float v) const;
  Element TopPercent(float v) const;
  Element Bottom(float v) const;
  Element BottomPercent(float v) const;
  Element Left(float v) const;
  Element LeftPercent(float v) const;
  Element Right(float v) const;
  Element RightPercent(float v) const;
  Element Start(float v) const;
  Element StartPercent(float v) const;
  Element End(float v) const;
  Element EndPercent(float v) const;
  Element Attach(Anchor a, Anchor b) const;
  // Only a target of the same window that resolves in this pass is taken.
  Element AttachTo(const Element& target, Anchor a, Anchor b) const;
  Element Clip() const;
  Element ClipX() const;
  Element ClipY() const;
  Element Invisible() const;
  Element Fit(ui::Fit f) const;
  Element RowWidth(float w) const;
  // Keyed animations (motion.cpp); see node. A handle that does not resolve
  // answers zero values (0, false, the zero colour) and changes nothing.
  float AnimateTo(const ui::Key& key, float target) const;  // with the zero Animation
  float AnimateTo(const ui::Key& key, float target, const Animation& a) const;
  template <std::same_as<SpringOptions>... O>
  float Spring(const ui::Key& key, float target, const O&... options) const {
    ui::node* n = node();
    return n ? n->Spring(key, target, options...) : 0;
  }
  float Animate(const ui::Key& key, float target, motionDuration d) const;
  float AnimateWith(const ui::Key& key, float target, motionDuration d, const Easing& ease) const;
  float Jump(const ui::Key& key, float value) const;
  float Velocity(const ui::Key& key) const;
  bool Settled(const ui::Key& key) const;
  bool Arrived(const ui::Key& key) const;
  bool InView() const;
  Color AnimateColor(const ui::Key& key, Color target) const;
  Color AnimateColor(const ui::Key& key, Color target, const Animation& a) const;
  float Loop(const ui::Key& key, motionDuration period, const Easing& curve) const;
  template <std::same_as<KeyframeOptions>... O>
  float Keyframes(const ui::Key& key, std::span<const Keyframe> frames, const O&... options) const {
    ui::node* n = node();
    return n ? n->Keyframes(key, frames, options...) : 0;
  }
  template <std::same_as<KeyframeOptions>... O>
  float Keyframes(const ui::Key& key, std::initializer_list<Keyframe> frames, const O&... options) const {
    ui::node* n = node();
    return n ? n->Keyframes(key, frames, options...) : 0;
  }
  Element AnimatePose(const Pose& p) const;
  Element AnimatePose(const Pose& p, const Animation& a) const;
  // Picked up with the primary button, the element follows the pointer through the
  // offset *offset (none: kept by the toolkit); call in every pass. DragOffset is
  // the offset shown now (zero unless Draggable ran in this or the last frame).
  Element Draggable(Point* offset) const;
  Element Draggable(Point* offset, const DraggableOptions& o) const;
  Point DragOffset() const;
  // In-window drag and drop (dragdrop.cpp): the value a press on this element (or
  // on a plain element inside it) drags; whether a drag from it runs; in every
  // pass, the values it accepts when dropped on it; the drop of the last release,
  // read in the build after it.
  Element Drag(std::any value) const;
  bool Dragging() const;
  Element AcceptDrop(std::function<bool(const std::any&)> accepts) const;
  std::optional<ValueDrop> Dropped() const;
  // Data drags (data_drag.cpp): the same gesture hands data (made by fn when the
  // drag starts) to the system; at most one options value.
  template <std::same_as<transfer::DragOptions>... O>
  Element DragData(transfer::Data data, const O&... options) const {
    const std::array<transfer::DragOptions, sizeof...(O)> opts{options...};
    return dragDataFrom([d = std::move(data)] { return d; }, opts);
  }
  template <std::same_as<transfer::DragOptions>... O>
  Element DragDataFrom(std::function<transfer::Data()> fn, const O&... options) const {
    const std::array<transfer::DragOptions, sizeof...(O)> opts{options...};
    return dragDataFrom(std::move(fn), opts);
  }
  Element dragDataFrom(std::function<transfer::Data()> fn, std::span<const transfer::DragOptions> options) const;
  // Drops from the desktop (drop.cpp): the files dropped on this element (for one
  // build) and whether a file drag hovers over it; in every pass, the formats and
  // operations it accepts as a data drop target; the data of the last drop on it.
  std::vector<std::string> DroppedFiles() const;
  bool FileDragOver() const;
  Element AcceptData(const transfer::DropOptions& o) const;
  std::optional<transfer::Drop> DroppedData() const;
  ui::Timeline& Timeline(const ui::Key& key, const TimelineOptions& o = {}) const;
  // Scroll state (scroll_state.cpp); see node. ScrollWith takes only an element of the
  // same window that resolves in this pass, else clears the following.
  Element TrackScroll(ScrollState* s) const;
  Element ScrollIntoView() const;
  Element ScrollWith(const Element& other) const;
  Element Dividers(float width, Color c) const;

  Element Draw(drawFunc fn) const;
  Element DrawOver(drawFunc fn) const;
  Element Grayscale() const;
  Element Cursor(ui::Cursor c) const;
  Element FocusRing(bool show) const;
  Element Debug() const;

  // Value inputs: whether the element's value changed in this pass (marks the
  // input consumed when true) or it was submitted; SetChanged raises the change.
  bool Changed() const;
  bool Submitted() const;
  Element SetChanged() const;

  // Text style, inherited by the texts inside down to an element that sets the
  // same property itself; and the line settings of a text.
  Element Font(std::string_view family) const;
  Element FontSize(float size) const;
  Element FontWeight(int w) const;
  Element Bold() const;
  Element Italic() const;
  Element TextColor(Color c) const;
  Element LineHeight(float h) const;
  Element FixedLineHeight(float h) const;
  Element TextAlign(Align a) const;
  Element Underline() const;
  Element WavyUnderline() const;
  Element Strikethrough() const;
  Element LetterSpacing(float s) const;
  Element FontFeatures(std::initializer_list<std::string_view> features = {}) const;
  Element DecorationColor(Color c) const;
  Element DecorationThickness(float t) const;
  Element TextBackground(Color c) const;
  Element SelectionColor(Color c) const;
  Element Lang(std::string_view tag) const;
  Element MaxLines(int n) const;
  Element SingleLine() const;
  Element NoWrap() const;
  Element Ellipsis(std::string_view mark) const;
  // Input declarations (element_input.cpp): each records its setting on the element
  // and returns it, or returns the zero Element when the handle does not resolve.
  Element Focusable() const;
  Element KeepFocus() const;
  Element DragWindow() const;
  Element PassThrough() const;
  Element Disabled(bool on) const;
  Element Modal() const;
  Element FocusGroup(Orientation o) const;
  Element CopyData(std::function<transfer::Data(const std::vector<SelectedText>&)> fn) const;
  Element Tooltip(std::string_view text) const;
  // Pop-up menus (popup_menu.cpp): the builder runs only when the menu is asked for or
  // one of its items was picked.
  Element ContextMenu(menuBuilder fn) const;
  Element Menu(menuBuilder fn) const;
  // Static text selection (textselection.cpp): a selectable box lets its texts be
  // selected together; Unselectable keeps an element's texts out.
  Element Selectable() const;
  Element Unselectable() const;
  std::vector<SelectedText> SelectedTexts() const;
  // Text inputs (textfield.cpp): options set for this pass, and the selection.
  Element Placeholder(std::string_view text) const;
  Element ReadOnly(bool on) const;
  Element OnPaste(std::function<bool(std::string_view)> fn) const;
  Element OnTextKey(std::function<bool(TextKey&)> fn) const;
  Element Password() const;
  Element Lines(int min, int max) const;
  Element TextRanges(std::initializer_list<TextRange> ranges) const;
  Element TextRanges(const std::vector<TextRange>& ranges) const;
  Element TrackLines(TextLines* lines) const;
  std::pair<int, int> TextSelection() const;
  std::pair<int, int> TextAnchorCaret() const;
  Element SetTextSelection(int start, int end) const;
  bool Composing() const;
  Element AutoFocus() const;
  Element Focus() const;
  // Input queries over what the input machinery recorded since the last pass;
  // zero values when the handle does not resolve, the element has no state or the
  // window closed. The click and shortcut queries apply pending value inputs first.
  bool Clicked() const;
  int Clicks() const;
  bool DoubleClicked() const;
  bool RightClicked() const;
  platform::Modifiers ClickModifiers() const;
  bool Pressed() const;
  bool PressedOutside() const;
  bool Hovered() const;
  bool Focused() const;
  bool FocusVisible() const;
  bool FocusWithin() const;
  bool Shortcut(platform::Modifiers mods, platform::Key key) const;
  bool OverlayShortcut(platform::Modifiers mods, platform::Key key) const;
  bool IsDisabled() const;
  bool Highlighted() const;
  bool Dismissed() const;
  // Raw input (handler.cpp): the element's own handler of raw events (true:
  // handled), its caret rectangle for the input method, whether the input method runs.
  Element HandleInput(std::function<bool(const InputEvent&)> fn) const;
  Element TextCaret(Rect r) const;
  Element InputMethod(bool on) const;
  // The element's own input-method client (input_method.cpp); a client object
  // rather than a pointer to one stops the program.
  Element HandleTextInput(std::shared_ptr<TextInputClient> client) const;
  Element HandleTextInput(const TextInputClient& client) const;
  // The pointer in local coordinates and whether it is over the element; the local
  // travel since the last pass while pressed; the live velocity while pressed; the
  // velocity at the release of a press that moved (in the first pass after it).
  std::tuple<float, float, bool> PointerPosition() const;
  std::tuple<float, float, bool> Dragged() const;
  std::pair<float, float> DragVelocity() const;
  std::tuple<float, float, bool> DragEnded() const;
  // Callbacks run after the pass's view code (actions.cpp): changes and submits
  // first, then clicks and shortcuts. A missing callback registers nothing.
  Element OnClick(std::function<void()> fn) const;
  Element OnChange(std::function<void()> fn) const;
  Element OnSubmit(std::function<void()> fn) const;
  Element OnShortcut(platform::Modifiers mods, platform::Key key, std::function<void()> fn) const;
  // Ties *field to the focus (focus_binding.cpp): writing value into it focuses
  // this element, focusing this element writes value, and focus leaving every
  // bound element writes T's zero value. One value per element in a window.
  template <class T>
    requires std::equality_comparable<T> && std::copy_constructible<T> && (!std::is_const_v<T>)
  Element FocusBind(T* field, const std::type_identity_t<T>& value) const;
  Element focusBind(const void* key, std::any field, std::any value, const focusOps& ops) const;
  // Binds the handle to this element in the element's window (handle.cpp).
  Element Bind(Handle& h) const;
  // On a list made without a row function (list_builder.cpp): its state's row keys
  // and multiple selection, and its rows, built once per pass; elsewhere nothing.
  Element ItemKey(std::function<ui::Key(int64_t)> key) const;
  Element Selection(std::shared_ptr<Selector> sel) const;
  Element Rows(const std::function<void(const ListRow&)>& fn) const;
  Element Ref(Handle& h) const { return Bind(h); }

  // Coordinates of the last commit; zero values when the handle does not resolve.
  Rect LayoutBounds() const;
  Point LocalToWindow(float x, float y) const;
  std::pair<Point, bool> WindowToLocal(float x, float y) const;

  // The record, or none when the handle does not resolve.
  ui::node* node() const;
  // The same without the stale-handle check: for handles kept across passes.
  ui::node* current() const;
  // other's record when it belongs to the same window.
  ui::node* nodeFor(const Element& other) const;

  std::shared_ptr<elementOwner> owner;
  uint32_t slot = 0;
  uint32_t gen = 0;

 private:
  // Runs f on the record and returns this handle; the zero Element when the
  // handle does not resolve.
  template <class F>
  Element apply(F&& f) const {
    ui::node* n = node();
    if (!n) return {};
    f(n);
    return *this;
  }
};

}  // namespace ruvi::ui
