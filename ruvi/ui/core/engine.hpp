#pragma once
// The UI runtime of one window's content (engine), its build context (context,
// with the node arena and element identity) and the handles view code holds
// (Context, Element).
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

#include "ruvi/ui/text/popup_menu.hpp"
#include "ruvi/ui/text/textselection.hpp"
#include "ruvi/internal/text/system.hpp"
#include "ruvi/ui/core/host.hpp"
#include "ruvi/ui/input/dispatch.hpp"
#include "ruvi/ui/core/key.hpp"
#include "ruvi/ui/layout/layout.hpp"
#include "ruvi/ui/core/node.hpp"
#include "ruvi/ui/paint/pathmask.hpp"
#include "ruvi/ui/text/richtext.hpp"
#include "ruvi/ui/motion/transition.hpp"
#include "ruvi/ui/core/services.hpp"
#include "ruvi/ui/paint/svg.hpp"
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
  float AnimateTo(const ui::Key& key, float target, const Animation& a = {}) const;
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
  Color AnimateColor(const ui::Key& key, Color target, const Animation& a = {}) const;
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
  Element AnimatePose(const Pose& p, const Animation& a = {}) const;
  // Picked up with the primary button, the element follows the pointer through the
  // offset *offset (none: kept by the toolkit); call in every pass. DragOffset is
  // the offset shown now (zero unless Draggable ran in this or the last frame).
  Element Draggable(Point* offset, const DraggableOptions& o = {}) const;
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

// An element that declared a transition in this pass.
struct transitionUse {
  node* e = nullptr;
  ElementTransition t;
  transitionRecord* r = nullptr;
};

// A Dividers request of this pass.
struct divider {
  node* e = nullptr;
  float width = 0;
  Color color;
};

// A value input registered by a builder, and an action to run after it.
struct valueInput {
  node* n = nullptr;
  int32_t building = 0;
};
struct inputAction {
  ui::node* node = nullptr;
  std::function<void()> fn;
  int32_t building = 0;
};

// A recorded click, change, submit or shortcut callback of this pass.
struct action {
  Element e;
  uint8_t kind = 0;  // 0 click, 1 change, 2 submit, 3 element shortcut, 4 window shortcut, 5 handle shortcut
  platform::Modifiers mods = 0;
  platform::Key key = platform::KeyNone;
  std::function<void()> fn;
  bool ready = false;
  // Kind 5, a shortcut on a handle: the handle and the window it is looked up in.
  std::shared_ptr<handleState> handle;
  std::shared_ptr<Context> window;
};

// A focus binding: the elements that stand for values of one bound variable.
struct focusMember {
  std::any value;
  Element element;
  uint64_t id = 0;
};
// The operations of one bound type over its type-erased values.
struct focusOps {
  const std::type_info* type = nullptr;
  std::any (*read)(const std::any& field) = nullptr;
  void (*write)(const std::any& field, const std::any& v) = nullptr;
  bool (*equal)(const std::any& a, const std::any& b) = nullptr;
  std::any (*zero)() = nullptr;
};
template <class T>
inline const focusOps focusOpsOf = {
    &typeid(T),
    [](const std::any& f) { return std::any(*std::any_cast<T*>(f)); },
    [](const std::any& f, const std::any& v) { *std::any_cast<T*>(f) = std::any_cast<const T&>(v); },
    [](const std::any& a, const std::any& b) {
      return static_cast<bool>(std::any_cast<const T&>(a) == std::any_cast<const T&>(b));
    },
    [] { return std::any(T{}); },
};
struct focusField {
  std::any field, zero, last, wanted;
  const focusOps* ops = nullptr;
  bool pending = false;
  std::vector<focusMember> members, committed;
};

// A short, self-dismissing notice raised by a view (toast.cpp).
struct Toast {
  std::string ID;  // empty: one is assigned
  std::string Title, Description;
  std::string Type;                     // for the application; not drawn
  std::chrono::nanoseconds Timeout{0};  // 0: 4 s; negative: never expires
  std::string Action;                   // the button's label; empty: no button
  std::function<void()> OnAction, OnClose;
  std::any Data;
  // The life time; zero when the toast never expires.
  std::chrono::nanoseconds life() const;
};
// The engine's record of a live toast: its element key survives replacement;
// spent is the age counted before the clock last (re)started at at.
struct toast {
  ui::Toast t;
  uint64_t key = 0;
  std::chrono::nanoseconds spent{0};
  timePoint at{};
};

// The build state of a window's passes.
struct context {
  engine* rt = nullptr;
  node* parent = nullptr;  // where the next element is appended
  node* root = nullptr;
  nodeBlocks chunks;
  int used = 0;   // records handed out in this pass
  int dirty = 0;  // records below this, at used and above, hold older data
  Theme* theme = nullptr;
  timePoint now{};
  float w = 0, h = 0;
  TitleBar titleBar;
  bool vibrancy = false;
  node* overlay = nullptr;
  ui::Key nextKey;  // Context.Key's key for the next element
  bool keySet = false;
  treeBuild* tree = nullptr;
  uint8_t buttons = 0;  // the stock button style; 0 standard
  formBuild* form = nullptr;
  accordionBuild* accordion = nullptr;
  checkGroup* checks = nullptr;
  rowBuild* row = nullptr;
  sidebarBuild* sidebar = nullptr;
  std::vector<node*> reveal;
  Router* router = nullptr;
  int routers = 0;
  bool inert = false;
  nodeBlocks spare;  // the second set, kept while exit ghosts reference it
  int spareDirty = 0;
  std::vector<transitionUse> transitions;
  std::vector<divider> dividers;
  std::vector<transitionUse> sortedUses;
  std::vector<int> depthStarts;

  // Toasts (toast.cpp); see Context.
  void Toast(std::string_view text);
  void ToastAction(std::string_view text, std::string_view action, std::function<void()> fn);
  std::string AddToast(ui::Toast t);
  void CloseToast(std::string_view id);

  // A fresh record.
  node* alloc();
  // Starts a pass.
  void reset(timePoint now, float w, float h);
  // Appends a new element under the current parent.
  node* newElement(uint8_t kind);
  // The overlay layer's root of this pass.
  node* overlayRoot();
  // Ends a frame's building: trims both block sets.
  void finish();
  // Gives n the id of key k under its parent, with the state of that id.
  void rekey(node* n, const ui::Key& k);
  // The direction of the current parent element.
  ui::Direction Direction() const { return parent && (parent->dir & dirRTL) ? RTL : LTR; }
  // The size of runs laid out at most width wide.
  std::pair<float, float> MeasureText(float width, const std::vector<Span>& runs);
  // Runs fn with n as the current parent.
  template <class F>
  node* children(node* n, F&& fn) {
    node* saved = parent;
    parent = n;
    fn();
    parent = saved;
    if (n->kind == kindText && n->first) n->inlineText();
    return n;
  }
};

using viewFunc = std::function<void(Context&)>;

// The view-facing handle of a window's build: the same object in every pass.
class Context {
 public:
  // Inside a frame of a live engine.
  bool Valid() const;
  // The key of the next element built (inside a frame).
  Context& Key(const ui::Key& k);
  // The window's thread-safe services.
  ui::Services Services() const { return services; }
  // Asks for a new frame; any thread, also outside frames.
  void Invalidate() const { services.Invalidate(); }
  // The direction of the current parent element; LTR outside a frame.
  ui::Direction Direction() const;
  // The size of runs laid out at most width wide; 0, 0 outside a frame.
  std::pair<float, float> MeasureText(float width, const std::vector<Span>& runs) const;

  // Context operations (context.cpp). Each works inside a frame of an open
  // window; elsewhere it changes nothing and answers the zero value.
  // A frame at the pass time plus d.
  void After(timePoint::duration d) const;
  // Another frame follows this one.
  void AnimationFrame() const;
  // Queues a message for assistive technology; empty messages and inert content
  // queue nothing.
  void Announce(std::string_view message) const;
  // This frame reaches every animation target at once.
  void DisableAnimations() const;
  bool Focused(const Handle& h) const;
  bool FocusWithin(const Handle& h) const;
  // The host's locale read at the start of this pass.
  std::string Locale() const;
  // The modifier keys held at the last input event.
  platform::Modifiers Modifiers() const;
  // The frame's time, the same in every pass of a frame.
  timePoint Now() const;
  void OpenURL(const std::string& url) const;
  // Opens url and calls done with the outcome (none on success); a frame follows.
  void OpenURLThen(const std::string& url, std::function<void(std::optional<base::Error>)> done) const;
  ui::Preferences Preferences() const;
  std::string ReadClipboard() const;
  i18n::Region Region() const;
  // The handle's element when it was built in this pass.
  Element Resolve(const Handle& h) const;
  Element Root() const;
  // The in-window router whose page is being built.
  ui::Router* Router() const;
  // The theme for the rest of this pass; it must outlive the pass. The root takes
  // its background and text.
  void SetTheme(ui::Theme* t) const;
  // Registers a window-wide shortcut; true in the later pass that takes its press.
  // Dead outside an open modal and in content kept but not shown.
  bool Shortcut(platform::Modifiers mods, platform::Key key) const;
  // Runs fn after the pass when the shortcut's press arrives: a window shortcut at
  // the top level, the shortcut of the enclosing element inside an element's children.
  void OnShortcut(platform::Modifiers mods, platform::Key key, std::function<void()> fn) const;
  // Toasts of the window (toast.cpp): a toast of text (showing the same text
  // again restarts it), one with an action button living 8 s, any toast (its
  // id answered, "" outside a frame), and closing one by id or all with "".
  void Toast(std::string_view text) const;
  void ToastAction(std::string_view text, std::string_view action, std::function<void()> fn) const;
  std::string AddToast(ui::Toast t) const;
  void CloseToast(std::string_view id) const;
  std::pair<float, float> Size() const;
  ui::Theme* Theme() const;
  ui::TitleBar TitleBar() const;
  bool Vibrancy() const;
  void WriteClipboard(const std::string& text) const;

  engine* runtime() const;
  // The build context while a frame runs, else none.
  context* build() const;

  engine* rt = nullptr;
  ui::Services services;
};

// ---- frame loop, commit and focus scopes ----
// The scope of one Tab-order entry: the innermost modal around it (0 = the
// window), the element its pop-over is attached to, the outermost focus group.
struct focusScope {
  uint64_t modal = 0, anchor = 0, group = 0;
};
// One hit-test rectangle, untransformed (layout coordinates) with the state whose
// world transform maps it; later entries lie on top.
struct hit {
  state* st = nullptr;
  Rect r;
  uint32_t flags = 0;
};
// A focus group found by commit.
struct groupInfo {
  Orientation orient = 0;
  bool rtl = false, selects = false;
  uint64_t checked = 0;
};
// A shortcut registration of one pass, and a routed press waiting for its taker.
struct shortcutReg {
  uint64_t id = 0;
  platform::Modifiers mods = 0;
  platform::Key key = platform::KeyNone;
  bool overlay = false;
  int32_t serial = 0;
  bool retried = false;
};
// What connects a state's text client to the platform's text input: answers
// zeros and ignores edits unless its element is the focused, enabled element of
// a focused window (input_method.cpp).
struct textInputAdapter final : platform::TextInputClient {
  engine* rt = nullptr;
  uint64_t id = 0;
  Bounds BoundsForRange(platform::TextRange r) override;
  std::optional<int> IndexForPoint(double x, double y) override;
  std::optional<platform::TextRange> MarkedRange() override;
  void ReplaceText(std::optional<platform::TextRange> r, const std::string& text) override;
  platform::TextSelection Selection() override;
  void SetMarkedText(std::optional<platform::TextRange> r, const std::string& text,
                     platform::TextRange selected) override;
  std::pair<std::string, platform::TextRange> TextForRange(platform::TextRange r) override;
  void UnmarkText() override;
  // After an edit: a frame and the text-input state.
  void changed();
  // Ends an open composition and detaches the adapter.
  void release();
};

// The modifier of the standard editing shortcuts and of the scroll keys' jumps.
inline constexpr platform::Modifiers commandMod = platform::ModCommand;

// Which element's tooltip a window shows (tooltip.cpp): the decision of the last
// pass, the hover and focus candidates and since when, a dismissal, and when a
// tooltip was last visible.
struct tooltips {
  uint64_t frame = 0;
  int pass = -1;
  uint64_t shown = 0;
  bool byFocus = false;
  uint64_t hover = 0, focus = 0;
  timePoint hoverSince{}, focusSince{};
  uint64_t dismissed = 0;
  timePoint lastShown{};
};

struct engine {
  // The engine of a view for a window host.
  static std::shared_ptr<engine> newRuntime(viewFunc view, host* h);
  ~engine();

  // Identity and wiring.
  std::weak_ptr<engine> owner;  // handed out in Services
  std::shared_ptr<Context> public_;
  std::shared_ptr<elementOwner> arena;
  bool handleChecks = false;
  viewFunc view;
  ui::host* host = nullptr;
  context c;
  text::System* text = nullptr;  // the process's shared text system

  // Frame counters and build state.
  uint64_t frame = 0;
  int pass = 0;
  uint64_t epoch = 0;
  bool inFrame = false;
  // Read by Services from any thread (acquire); set once, on the UI thread, with
  // release order, so a worker that sees it set also sees what closing did.
  std::atomic<bool> closed = false;
  bool exitsBuilt = false;

  // Pending value inputs and recorded actions.
  int32_t building = 0;
  std::vector<valueInput> inputs;
  std::vector<inputAction> afterInputs;
  size_t inputAt = 0, afterInputAt = 0;
  bool applyingInputs = false;
  std::vector<int> waitingInputs, waitingActions;
  std::vector<state*> typedInputs;
  std::vector<state*> notices;
  std::vector<action> actions;
  // Focus bindings by the bound variable's address.
  std::unordered_map<const void*, focusField> focusFields;

  // Layout: the flex scratch, the text request and selection rectangles reused
  // frame after frame; input that the build consumed; list rows built during
  // layout; another frame wanted; elements to scroll into view.
  flexScratch flex;
  gridScratch grid;
  text::Params textRequest;
  std::vector<text::Rect> selectionRects;
  bool consumed = false, late = false, animating = false;
  std::vector<uint64_t> revealIDs;

  // Persistent element state.
  std::unordered_map<uint64_t, std::unique_ptr<state>> states;
  std::vector<std::unique_ptr<state>> free;
  static constexpr size_t maxFree = 256;
  // Router pages whose states survive without being built; emptied every pass.
  std::unordered_map<uint64_t, bool> kept;

  // Painting: the frame's scene, the window's painter (its occlusion lists keep
  // their storage), the paints made, paint-only frames asked for, the focused
  // element and whether rings show, the elements under the pointer and the scroll
  // bar being dragged.
  scene::Scene scene;
  Painter painter;
  ui::paths paths;  // scratch of every path and polyline draw
  ui::svgs svgs;    // icon scratch and the picture cache
  uint64_t paints = 0;
  bool repainting = false;
  timePoint repaintAt{};  // none when zero
  uint64_t focused = 0;
  bool focusVisible = false;
  std::vector<uint64_t> hover;
  struct barDrag {
    state* st = nullptr;
    double contentW = 0, contentH = 0;  // the content size at the press
    bool horizontal = false;
    float start = 0;  // the pointer along the bar's axis at the press (layout space)
    double from = 0;  // the offset on that axis at the press
  } scrollDrag;
  float barWidth = 6;  // the theme's scroll-bar width at the last paint

  // Paints the laid-out tree of root for a window of w × h points at scale into
  // the scene.
  void paint(node* root, float w, float h, float scale);
  // Of later code: an in-window drag's image above the frame; the colour
  // transition of n's background and border.
  void paintDrag(Painter& p, float w, float h);
  void animateColors(node* n);

  // Text painting: the glyph batch every text reuses, the measure cache of run
  // lists drawn by custom paint code (8 slots filled round robin), the selection
  // rectangles of inline placement, and the current selection scope of static text.
  ui::glyphRun glyphRun;
  std::array<measuredSpans, 8> measured;
  int nextMeasured = 0;
  std::vector<text::Rect> inlineRects;
  textSelection selection;
  std::vector<state*> texts;  // the selectable texts of the last collection, in tree order

  // The layout request of runs at a width, from the measure cache.
  const text::Params& richParams(const std::vector<Span>& runs, float width);
  // Appends the accessibility nodes of the inline elements of text t under the
  // node at index parent.
  void accessInline(std::vector<platform::AccessNode>& list, const node* t, int parent);

  // Keyboard focus of the window.
  bool windowFocused = true;
  bool focusRead = false;  // something read windowFocused in this frame

  // Context operations, element input and handles (context.cpp,
  // element_input.cpp, handle.cpp): the modifiers of the last input, the frame
  // that runs without animation, messages for assistive technology, the caret
  // blink clock, the handle bindings made for this window.
  platform::Modifiers mods = 0;
  uint64_t instantFrame = 0;
  // Whether the view disabled animations in the current frame.
  bool instant() const { return instantFrame != 0 && instantFrame == frame; }
  // Element transitions (transition.cpp): the layout size of the previous pass,
  // the records by element id, the elements of the pass by id (filled on demand by
  // the exit pass) and where each match key was last shown.
  float laidW = 0, laidH = 0;
  std::unordered_map<uint64_t, std::shared_ptr<transitionRecord>> trans;
  std::unordered_map<uint64_t, node*> byID;
  keyedValues<matchRec> matched;
  void animateLayout(float w, float h);
  void animateExits(node* root, motionTime now, bool reduce);
  std::unordered_map<uint64_t, node*>& elementsByID(node* root);
  void animateMatches();
  std::vector<std::string> announcements;
  timePoint blinkStart{};
  std::vector<std::shared_ptr<handleBinding>> refs;
  // Registers r for the next frame's key routing and takes the press delivered
  // for its id, modifiers and key, if any (marking the input consumed).
  bool takeShortcut(const shortcutReg& r);
  // Whether the focused element is id or lies inside it (committed parents).
  bool focusWithin(uint64_t id);
  // Runs a handle's shortcut action (kind 5) of this pass.
  void runHandleShortcut(action& a);
  // Marks every binding of this window closed and forgets them.
  void closeRefs();

  // Theme, preferences and locale.
  bool dark = false, darkKnown = false;
  Preferences prefs;
  bool prefsKnown = false;
  std::string lang;
  Theme theme;
  bool themeOK = false;
  Theme passTheme;

  // The theme of the current pass: a copy of the resolved theme.
  Theme* defaultTheme();
  // The user's preferences, read from the host once until cleared.
  const Preferences& preferences();
  // Whether the window lays out right-to-left.
  bool direction();
  // The state of id, made when missing; dup: already looked up in this pass.
  std::pair<state*, bool> lookState(uint64_t id);
  // Gives back a state looked up in this pass under an id no longer used.
  void unlook(state* st);
  // Reports a second element keyed alike under one parent: counted, and warned
  // about once per id (with the application line that built it).
  void duplicateKey(uint64_t id, const ui::Key& k);
  int duplicates = 0;
  std::unordered_set<uint64_t> dupKeys;  // ids already warned about
  // Frame statistics (none unless RUVI_FRAME_STATS switches them on).
  std::shared_ptr<frameStats> stats;
  // The record at an arena position of this pass.
  node* nodeAt(uint32_t slot);
  // The handle of a record.
  Element wrapElement(node* n);
  // Makes every outstanding Context and Element dead.
  void close();
  // Whether the window has keyboard focus; notes that the frame read it.
  bool windowFocus() {
    focusRead = true;
    return windowFocused;
  }
  // Whether window point p hits the box r (layout coordinates) of the element
  // whose state is s: inside r under s's world transform, inside every clipping
  // ancestor's rounded clip and inside the window.
  bool contains(const state* s, Rect r, Point p);

  // ---- frame loop (frame.cpp), commit and prune (commit.cpp), focus scopes
  // (scopes.cpp) ----
  bool closing = false;  // close asked for while a frame runs
  bool redraw = false;   // the next frame event may repaint only
  bool held = false;     // a frame was wanted while occluded
  timePoint repaintDue{};
  std::array<float, 3> painted{};  // width, height and scale of the last full frame
  uint64_t gen = 0;                // text generation of the last full frame
  std::mutex wakeMu;               // guards wakeAt only
  timePoint wakeAt{};
  std::function<timePoint()> clock;  // injected; none: the steady clock
  uint8_t cursor = 0;                // host value sent last; 255: a web view's own
  bool access = false;               // the accessibility tree is exported
  state* pressed = nullptr;
  float pointerX = 0, pointerY = 0;
  bool pointerIn = false;
  std::vector<uint64_t> downs, chain;
  std::vector<shortcutReg> regs, nextRegs, delivered, unrouted, retried;
  std::vector<hit> hits;
  std::vector<uint64_t> focusOrder;
  std::vector<focusScope> focusScopes;
  uint64_t modal = 0, modalLayer = 0;
  focusScope commitScope;
  uint64_t commitPage = 0;
  std::unordered_map<uint64_t, groupInfo> groups;
  std::unordered_map<uint64_t, uint64_t> openers;  // overlay → focus when it appeared
  std::vector<node*> posed;
  // Scratch of prune and of the pop-over ordering, kept between frames.
  std::vector<uint64_t> openersGone;
  std::unordered_map<uint64_t, size_t> popPos;
  std::unordered_map<uint64_t, std::vector<size_t>> popAnchors;
  std::vector<uint8_t> popSeen;
  std::vector<uint64_t> popOrder;
  std::vector<focusScope> popScopes;

  // ---- input (dispatch.cpp, handler.cpp, actions.cpp) ----
  // The one entry of the window's input: dispatches a surface event; true only for
  // a handled key down or file and data drag.
  bool event(const platform::SurfaceEvent& ev);
  int pressButton = 0, pressClicks = 0;
  uint64_t pressDragger = 0;
  // Drag and drop (dragdrop.cpp, data_drag.cpp, drop.cpp): the in-window drag;
  // the data drag hovering over the window and the element accepting it; the drop
  // formats last sent and their scratch; the file drop target under a file drag.
  std::optional<valueDrag> drag;
  std::optional<platform::DataDragEvent> incoming;
  uint64_t dataOver = 0;
  std::vector<transfer::Format> dropFormats, dropScratch;
  uint64_t dropOver = 0;
  // The first enabled element at window point (x, y) accepting value; 0 none.
  uint64_t valueTarget(float x, float y, const std::any& value);
  // Hands the press to the source around the pressed element once it moved 4 points.
  bool handPress(float x, float y);
  // The press point of st in window coordinates.
  Point pressPoint(const state* st) const;
  // Starts the system drag of source src from the pointer at (x, y); its end
  // (dataDragDone) forgets the drag and the press.
  void startDataDrag(state* src, float x, float y);
  void dataDragDone();
  // The preview image (a DragImage, none for an empty visible box) of st's
  // visible box cut from the last painted frame, and its hotspot.
  std::pair<std::any, Point> dataPreview(const state* st);
  // The element at (x, y) taking the data drag ev (0: none), with ev's answer
  // (operation and formats) set; the enabled file drop target at (x, y).
  uint64_t dataTargetAt(float x, float y, platform::DataDragEvent& ev);
  uint64_t dropTarget(float x, float y);
  // Cancels a system drag whose source was not built in the frame's last pass.
  void cancelLostDrag();
  struct {
    uint64_t id = 0, prev = 0;
    int base = 0;
  } lastPress;
  std::vector<platform::Key> byPosition;  // physical keys turned into key codes at key down
  // Keyboard routing (keys.cpp): presses queued for the next frame's routing
  // (only mods and key used); scratch of focus chains and of Tab candidates.
  std::vector<shortcutReg> keys;
  std::vector<uint64_t> focusIDs, tabList;
  // Focus groups (focusgroup.cpp): the group of every Tab-order entry in one, and
  // each group's last focused member.
  std::unordered_map<uint64_t, uint64_t> memberOf, groupLast;
  // The ids of the focused element and its ancestors, innermost first, into out.
  void focusChain(std::vector<uint64_t>& out);
  // Whether a registration of the previous frame takes mods+key for the focus
  // chain (or, with window, for the window); claimed: with window.
  bool claimedBy(platform::Modifiers m, platform::Key key, bool window);
  bool claimed(platform::Modifiers m, platform::Key key) { return claimedBy(m, key, true); }
  state* focusedState();
  // Tab traversal; arrows in a focus group (true: focus moved); whether Tab may stop at id.
  void moveFocus(bool backward);
  bool groupKey(platform::Modifiers m, platform::Key key);
  bool tabStop(uint64_t id);
  // Focuses id as the keyboard does: visible, blink restarted, revealed.
  void keyboardFocus(uint64_t id);
  // The scroll keys (scrolling.cpp): true when something scrolled.
  bool scrollKey(platform::Modifiers m, platform::Key key);
  // Of later code: an in-window drag takes Escape as its cancel; the context-menu
  // key opens the focused element's menu; static text selection takes a key.
  bool dragCancel();
  bool menuKey();
  bool textSelectionKey(state* st, platform::Modifiers m, platform::Key key);
  // Of the scrolling-into-view code: scrolls id into view at the next layout.
  void reveal(uint64_t id);
  void pointerMove(float x, float y);
  void pointerDown(float x, float y, int button, platform::Modifiers m, int clicks);
  void pointerUp(int button, int clicks);
  int countPress(const std::vector<uint64_t>& chain, const state* target, const state* hs, int clicks);
  void pressMove(float ox, float oy, float x, float y);
  void windowBlur();
  void keyUp(const platform::SurfaceEvent& ev);
  // Raw handler delivery: ev in st's local coordinates at the pointer; true when
  // the handler took it (a frame follows).
  bool deliver(state* st, InputEvent& ev);
  // The first enabled state with a handler in chain, innermost first; the focused
  // element's when it has a handler and the window has focus.
  state* handler(const std::vector<uint64_t>& chain);
  state* focusHandler();
  void modsChanged(platform::Modifiers m);
  // The node of an action in this pass, or none.
  node* actionNode(const action& a);
  // Operations of the keyboard, scrolling, editing, selection, menu and drag code;
  // until it comes they take nothing.
  bool keyDownPhysical(platform::Modifiers m, platform::Key key, platform::Key physical, bool repeat);
  void scroll(float dx, float dy, platform::Modifiers m, bool precise);
  bool scrollbarPress(const std::vector<uint64_t>& chain, float x, float y);
  void scrollbarDrag(float x, float y);
  void editEvent(const platform::SurfaceEvent& ev);
  void editorPress(state* st, int count);
  void editorRelease(state* st);
  bool pressTextSelection(state* target, platform::Modifiers m, int count);
  void moveTextSelection(float x, float y);
  bool menuPress(const std::vector<uint64_t>& chain, float x, float y);
  bool menuRelease();
  void openMenuButton(state* st);
  // Menus (popup_menu.cpp): the request, the context-menu target of a chain, the element
  // asked for a text and that text, the edit menu and its commands, a pick.
  menuState menu;
  void askMenu(state* st, float x, float y, bool button);
  state* menuTarget(const std::vector<uint64_t>& chain);
  std::pair<state*, state*> textMenu(state* t);
  void editMenu(state* st);
  std::vector<editItem> editCommands(state* st);
  void menuChosen(const std::shared_ptr<shownMenu>& m, int64_t id);
  bool draggedAway(state* st);
  uint64_t pickDragger(const std::vector<uint64_t>& chain, const state* target);
  void dragMove(float x, float y);
  bool dragEnd();
  bool fileDrag(float x, float y);
  bool fileDrop(const std::vector<std::string>& files, float x, float y);
  bool dataDragOver(platform::DataDragEvent* d, float x, float y);
  void clearDataOver();
  bool dataDrop(platform::DataDragEvent* d, float x, float y);
  void surfaceFrame();
  void runFrame();
  void repaintFrame(float w, float h, float scale);
  void endPass();
  void next();
  void requestFrame();
  // The window's content must be drawn again: forgets a pending repaint-only
  // frame and asks for a full one, also while a frame runs.
  void changed();
  void repaintNow();
  // Any thread: the earliest pending wake-up wins.
  void scheduleAt(timePoint t);
  void armTimer();
  timePoint now() const { return clock ? clock() : std::chrono::steady_clock::now(); }
  void updateCursor();
  void endFrame();
  // Paints, painting again at most twice after making room in a full atlas.
  void paintFitting(node* root, float w, float h, float scale);
  void commit(node* root, float w, float h);
  void commitElement(node* n, Rect clip, bool hidden);
  void prune();
  bool keptAlive(const state* st) const;
  void restoreFocus();
  static void forgetInput(state* st);
  focusScope enterScope(node* n);
  void arrangeFocus();
  void placePopovers(std::vector<uint64_t>& order, std::vector<focusScope>& scopes);

  // Steps of code still to come (input, text selection, menus, toasts, motion,
  // web views, accessibility); they do nothing yet. evictPictures (svg.cpp) drops
  // pictures unused for more than 30 frames.
  void routeKeys();
  void dragScroll();
  void scrollTextSelection();
  // Value inputs (value_inputs.cpp): a public builder returned; applies the inputs
  // and actions that became ready.
  void endBuild();
  void finalizeInputs(bool all);
  void runNoticeActions();
  void applyFocusRequests();
  void applyFocusBindings();
  void attachTooltip(node* n, std::string_view text, Color bg, Color fg);
  void runActions();
  void prepareSelectable(node* root);
  void resolveMenu();
  void collectSelectable(node* root, bool all);
  void syncTextSelection();
  void syncDropFormats();
  void settleKeys();
  void updateTextInput();
  // The text-input state last sent to the host.
  struct {
    platform::TextInputState state;
    int base = 0;
  } ime;
  void showMenu();
  void noteGroups();
  // Appends the ids from the topmost element at window point (x, y) up to the root;
  // out unchanged when nothing is hit.
  void appendHitChain(std::vector<uint64_t>& out, float x, float y);
  // Makes next the hover chain (its storage is exchanged with the old chain's, which
  // next then holds); true when the chain changed.
  bool setHover(std::vector<uint64_t>& next);
  void buildToasts(context& c);
  // Tooltips (tooltip.cpp): the element whose tooltip shows in this pass (0 for
  // none), decided once per pass; whether a press since the last pass landed on
  // the element, inside it or on what is attached to it.
  tooltips tips;
  uint64_t showTooltip(context& c);
  bool pressedWithin(uint64_t id) const;
  // Toasts (toast.cpp): the live ones oldest first, the id counter, the ones
  // shown in this pass, whether their clocks stand, and the pass of the layer.
  std::vector<toast> toasts;
  uint64_t nextToast = 0;
  std::vector<ui::Toast> toastList;
  bool toastsPaused = false;
  uint64_t toastFrame = 0;
  int toastPass = -1;
  std::chrono::nanoseconds toastAge(const toast& t, timePoint now) const;
  void pauseToasts(bool paused, timePoint now);
  void repose();
  void samplePose(node* n);
  // Advances the pose channels and sets the node's pose transform and fade.
  void showPose(node* n, poseRecord& r);
  // Embedded web views (webview.cpp): the views met by commit (hidden: the element
  // is hidden by commit's hiding rule), the placements handed over after present,
  // whether the last ones were not empty; a press inside a view and Tab out of it.
  struct webPlace {
    std::shared_ptr<surface::WebView> v;
    Rect frame, clip;  // window points; clip is frame's visible part
    size_t hit = 0;    // the first hit record made after the view
    bool inert = false;
  };
  std::vector<webPlace> webPlaces;
  std::vector<placedWebView> webOut;
  bool webShown = false;
  void noteWebView(node* n, Rect clip, bool hidden);
  void placeWebViews();
  const std::vector<placedWebView>& webViewPlacements();
  void webCovers(const webPlace& p, std::vector<platform::RectF>& out) const;
  void webViewPress(const platform::SurfaceEvent& ev);
  void webViewTabOut(const std::shared_ptr<surface::WebView>& v, bool backward);
  // Accessibility export and actions (access.cpp).
  void accessibilityOn();
  void accessAction(const platform::SurfaceEvent& ev);
  void accessExport();
  platform::AccessTree accessTree();
  void accessElement(platform::AccessTree& t, const node* n, int parent, bool inScroll, const node*& focus);
  void accessDetails(const node* n, platform::AccessNode& a);
  void focusOn(state* st);
  void evictPictures();
  void statsBegin();
  void statsLap(int phase);
  void statsPasses(int n);
  void statsEnd();
};

// A text element showing runs (a rich text) under the current parent.
node* coreRichText(context& c, std::vector<Span> runs);
// Places the inline children of parent (ranges offset by base) on the rectangles
// of paragraph p's layout.
void placeInline(node* p, node* parent, int64_t base);
// The run with its unset fields taken from style.
Span over(const Span& run, const Span& style);

// The bounds of an element's laid-out box under its world transform.
platform::RectF accessBounds(const node* n);
// The element's accessibility role and whether it gets a node of its own.
std::pair<platform::AccessRole, bool> accessRole(const node* n);
// n's accessibility node under the node at index parent: id, role, label and
// bounds, the rest still to be filled.
platform::AccessNode accessNode(const node* n, int parent, platform::AccessRole role);

// The value of a component-local slot of n's state, made by init on first use
// (and again when the slot holds another type).
template <class T, class F>
T& coreLocal(node* n, const ui::Key& key, F&& init) {
  state* st = n->st;
  if (!st->locals) st->locals = std::make_unique<std::unordered_map<ui::Key, std::any, keyHash>>();
  auto it = st->locals->find(key);
  if (it != st->locals->end()) {
    if (T* v = std::any_cast<T>(&it->second)) return *v;
    return it->second.emplace<T>(init());
  }
  return st->locals->emplace(key, std::any()).first->second.template emplace<T>(init());
}

template <class T>
  requires std::equality_comparable<T> && std::copy_constructible<T> && (!std::is_const_v<T>)
Element Element::FocusBind(T* field, const std::type_identity_t<T>& value) const {
  return focusBind(static_cast<const void*>(field), std::any(field), std::any(value), focusOpsOf<T>);
}

// The target of a press among registrations (focus chain, then the latest built
// overlay, then the window); found false when none registered it.
std::pair<uint64_t, bool> routeKey(const std::vector<shortcutReg>& regs, const std::vector<uint64_t>& chain,
                                   platform::Modifiers m, platform::Key key);
// Whether a press types text (a field's text arrives separately); the character a
// press adds to type-ahead text, 0 for none.
bool typesText(platform::Modifiers m, platform::Key key);
char typedRune(platform::Modifiers m, platform::Key key);
// Scrolls st by (dx, dy) within its content (dx mirrored right to left); true
// when an offset changed. The thumb-drag offset for a pointer delta over travel.
bool scrollBy(state* st, float dx, float dy);
double dragTo(double from, double delta, double travel, double startRange, double range);

template <class F>
node* node::Children(F&& fn) {
  return c->children(this, std::forward<F>(fn));
}

template <class F>
Element Element::Children(F&& fn) const {
  if constexpr (std::is_pointer_v<std::decay_t<F>> || requires { fn.operator bool(); })
    if (!fn) return *this;
  if (ui::node* n = node()) n->Children(std::forward<F>(fn));
  return *this;
}

}  // namespace ruvi::ui
