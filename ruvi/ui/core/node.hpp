#pragma once
// ui::node, the record of one element in one build pass, and ui::state, the
// persistent record of one element across frames, found by the element id.
//
// Both records are reused: a node is refilled pass after pass in the arena, a state
// comes back from the engine's free list. Their plain fields sit in a trivially
// copyable base that is zeroed by assignment; strings, lists and callbacks are
// cleared in place, so the storage they grew stays for the next use. A new field
// goes into the base when it is trivially copyable, else into the derived record
// and its clear().
#include "ruvi/ui/core/node_types.hpp"
#include "ruvi/ui/core/owned.hpp"

namespace ruvi::ui {

// The plain (trivially copyable) part of a node: zeroed by assignment.
struct nodePlain {
  // Identity and tree.
  uint64_t epoch = 0;  // the engine's pass counter when filled
  context* c = nullptr;
  uint64_t id = 0;
  uint8_t kind = kindBox;
  uint32_t flags = 0;
  node* parent = nullptr;
  node *first = nullptr, *last = nullptr;
  node* next = nullptr;
  int64_t nchild = 0;  // children appended so far; the next child's position
  int64_t depth = 0;
  state* st = nullptr;
  ScrollState* track = nullptr;  // bound by TrackScroll

  // Flex and grid settings.
  bool row = false, wrap = false, reverse = false, wrapReverse = false;
  uint8_t dir = 0;      // bit 0 right-to-left, bit 1 set on this element
  uint8_t logical = 0;  // sides given as start/end
  Align justify = AlignStart, align = AlignStart, self = AlignStart, alignContent = AlignStart;
  float gapX = 0, gapY = 0;
  std::array<float, 4> pad{}, margin{};  // top, right, bottom, left
  length width, height, minW, minH, maxW, maxH;
  float grow = 0, shrink = 0;
  length basis;
  std::array<length, 4> inset{};
  float aspect = 0;
  bool grid = false;
  Align justifyItems = AlignStart;
  gridCell cell;
  Align justifySelf = AlignStart;

  // What layout reads and writes of every element, kept together so that a
  // layout pass touches few cache lines per element.
  std::array<float, 4> border{};
  float x = 0, y = 0, w = 0, h = 0;  // the laid-out box
  double contentW = 0, contentH = 0;
  std::array<float, 4> barInset{};
  double scrollBase = 0;
  node* popover = nullptr;
  listFrame* list = nullptr;
  node* placeOn = nullptr;
  std::vector<toolbarItem>* overflow = nullptr;
  formBuild* form = nullptr;
  bool baselines = false;
  node* followX = nullptr;
  tableFit* colFit = nullptr;
  // Layout caches and exit animation.
  std::array<measure, 4> measures{};
  int64_t nmeasure = 0;
  std::array<float, 2> leaf{};
  bool leafOK = false;
  uint8_t leaving = 0;  // 0 live, 1 ghost of an in-flow element, 2 of an out-of-flow one
  bool ghosts = false;
  uint8_t attach = 0;  // 0 none, else 15a + b + 1

  // Transform, content transition and pose (the transform itself is in node).
  float originX = 0, originY = 0;
  bool originSet = false;
  scene::Affine world;
  bool contentSet = false;
  Pose pose;
  bool poseSet = false;
  scene::Affine poseM;  // the sampled pose of this frame
  float poseFade = 0;
  bool reposed = false;
  bool backface = false;

  // Visual settings.
  Color bg;
  uint8_t fill = 0;  // 0 colour, 1 linear gradient, 2 stripes, 3 material, 4 conic
  stripesFill stripes;
  Color borderC;
  BorderStyle borderStyle = BorderSolid;
  std::array<float, 4> radius{};
  bool effecting = false;
  gradients* grads = nullptr;  // node::gradsKept once made in this pass
  float blur = 0;
  float opacity = 0;
  bool opacitySet = false;
  uint8_t cursor = 0;  // Cursor + 1; 0 = not set

  // Input.
  Rect caret;
  bool takesText = false, noIME = false;

  // Text.
  bool paragraph = false, merged = false;
  std::array<int64_t, 2> runes{};
  textStyle ts;
  int64_t maxLines = 0;
  bool single = false, noWrap = false;

  // Media.
  ui::Fit fit = 0;
  bool gray = false, dismissed = false;
  float rotate = 0;

  // Accessibility.
  uint8_t role = 0;
  int8_t checked = 0;  // 0 not checkable, 1 unchecked, 2 checked, 3 mixed
  bool expanded = false, vertical = false, tip = false, highlighted = false;
  std::array<double, 3> accRange{};
  bool hasRange = false;
  double accStep = 0;


  // Structure and control context.
  bool listRow = false;
  int64_t rowIndex = 0;
  listFrame* rowsOf = nullptr;
  Orientation focusGroup = 0;
  bool groupSelects = false;
  bool collapsed = false, segment = false;
  node* activeDescendant = nullptr;
  node* nameFrom = nullptr;
  bool nameJoin = false;
  int64_t setPos = 0, setSize = 0;
  bool choosesItems = false, search = false, invalid = false;
  fieldParts* field = nullptr;
  float rowMinW = 0;
  int8_t sort = 0;
  gridFitInfo* gridFit = nullptr;
  int64_t level = 0;
  bool expandable = false, chooseMany = false;

  int32_t serial = 0;  // 1-based arena slot; 0 = not in an arena
};
static_assert(std::is_trivially_copyable_v<nodePlain>);

using drawFunc = std::function<void(Painter&, Rect)>;

struct node : nodePlain {
  ui::Key key;
  std::function<void(node*)> valueInput;
  std::vector<Track> cols, rows;
  ui::Transform transform;
  ui::ContentTransition content;
  std::shared_ptr<ui::Animation> poseAnim;
  std::vector<shadow> shadows;
  std::shared_ptr<ui::Material> material;
  std::shared_ptr<ui::Effect> effect;
  owned<gradients> gradsKept;  // grads' storage, reused pass after pass (owned.hpp)
  drawFunc paintFn, paintAfterFn;
  std::function<void(node*)> styleFn;
  std::function<bool(const InputEvent&)> inputFn;
  std::shared_ptr<TextInputClient> textClient;
  std::function<transfer::Data(const std::vector<SelectedText>&)> copyData;
  std::string text, ownText, ellipsis;
  std::vector<Span> spans;
  std::string spansKey;
  std::vector<Span> spansKept;  // the slot's last runs, their strings' storage reused
  std::vector<Rect> frags;
  textStyleNames tsNames;
  std::shared_ptr<Bitmap> image;
  std::shared_ptr<SVG> svg;
  std::shared_ptr<surface::WebView> webView;
  std::string label, widget, accValue, description;
  std::function<void(platform::AccessNode&)> accFill;
  std::shared_ptr<const text::Layout> tl;

  node() = default;
  // A copy owns its own gradient store (and `grads` points into it) and no kept
  // runs; every other link is copied as it stands.
  node(const node& o);
  node& operator=(const node& o);
  node(node&&) = default;
  node& operator=(node&&) = default;
  ~node() = default;

  // Zeroes the record for reuse, keeping the storage of its strings and lists.
  void clear();

  // The texts of the visible text elements of the subtree, joined with single
  // spaces (toolbar.cpp).
  std::string innerText() const;
  // Runs fn with this node as the current parent; see context::children.
  template <class F>
  node* Children(F&& fn);
  // Gives the node a key after creation (re-keys it).
  node* Key(const ui::Key& k);
  uint64_t ID() const { return id; }
  // The box of the last commit in window coordinates; the zero Rect when unknown.
  Rect Bounds() const;
  // Stores the material and makes it the background fill.
  node* Material(std::shared_ptr<ui::Material> m);
  // Inline children: merges their texts after the own text (saved at the first
  // merge of the pass) and sets each child's code-point range; their runs merged
  // after the own runs; a child's own style as a run template.
  void inlineText();
  std::vector<Span>& inlineSpans();
  Span spanStyle() const;
  // The encoded run styles for the layout request (merging inline runs first).
  const std::string& textSpans();

  // Looks (the fill, border, corners, shadows, opacity and effect of the box).
  node* Background(Color c);
  node* Gradient(Color from, Color to, float angle);
  node* LinearGradient(const ui::LinearGradient& g);
  node* ConicGradient(const ui::ConicGradient& g);
  node* Stripes(Color c, float width, float gap, float angle);
  node* Border(float w, Color c);
  // One to four widths as in CSS; none or more than four clear all four.
  template <class... W>
  node* BorderWidth(W... w) {
    const float v[] = {static_cast<float>(w)..., 0};
    return borderWidths(std::span<const float>(v, sizeof...(W)));
  }
  node* borderWidths(std::span<const float> w);
  node* BorderColor(Color c);
  node* BorderStyle(ui::BorderStyle s);
  node* BorderLinearGradient(const ui::LinearGradient& g);
  node* BorderConicGradient(const ui::ConicGradient& g);
  // One radius for all corners, or four (top-left, top-right, bottom-right,
  // bottom-left); other counts leave the radii as they were. A negative radius
  // asks for a continuous corner.
  template <class... R>
  node* Radius(R... r) {
    const float v[] = {static_cast<float>(r)..., 0};
    return radii(std::span<const float>(v, sizeof...(R)));
  }
  node* radii(std::span<const float> r);
  node* Shadow(float x, float y, float blur, float spread, Color c);
  node* InsetShadow(float x, float y, float blur, float spread, Color c);
  node* Blur(float r);
  node* Opacity(float o);
  node* Effect(std::shared_ptr<ui::Effect> e);
  // Animates changes of the element's text, icon or picture (content_transition.cpp).
  node* ContentTransition(const ui::ContentTransition& t);
  node* Transition(const ElementTransition& t);
  bool Transitioning() const;
  // Of the flight pass: shows the placed element at window box x, y, w × h,
  // moving its subtree, or laying it out and placing it again when the size differs.
  void showAt(float x, float y, float w, float h);
  // The conic fill and border gradients, made empty on first use in the pass.
  gradients* makeGrads();

  // Transforms; each step acts after the ones before it.
  node* Transform(const ui::Transform& t);
  node* Translate(float x, float y);
  node* Scale(float sx, float sy);
  node* Skew(float ax, float ay);
  // On an icon turns its drawing; on other elements composes a rotation.
  node* Rotate(float degrees);
  node* RotateX(float degrees);
  node* RotateY(float degrees);
  node* Perspective(float d);
  node* TransformOrigin(float x, float y);
  node* BackfaceHidden();

  // Logical border widths (start: left left-to-right, right right-to-left).
  node* BorderStartWidth(float w);
  node* BorderEndWidth(float w);

  // Layout settings: container mode and direction.
  node* Row();
  node* Column();
  node* Grid();
  node* Wrap();
  node* WrapReverse();
  node* Reverse();
  node* Direction(ui::Direction d);
  // Only on a "SliderBase": makes the slider vertical.
  node* Vertical();
  // The increment of a ranged value (base.cpp), also a slider's step; a step of
  // 0 or less changes nothing.
  node* Step(double step);
  // The selected look (widgets.cpp): checked with the accent colours, or only
  // unchecked.
  node* Selected(bool selected);
  // Sets the direction; a change swaps the logical sides and passes down to
  // children whose direction is not their own.
  void setDir(bool rtl, bool explicit_);
  // Exchanges left and right of every group given as start or end.
  void swapLogical();
  // The side index (1 right, 3 left) of the start and the end.
  int startSide() const { return (dir & dirRTL) ? 1 : 3; }
  int endSide() const { return 4 - startSide(); }

  // Alignment.
  node* Justify(Align a);
  node* AlignItems(Align a);
  node* AlignSelf(Align a);
  node* AlignContent(Align a);
  node* Center();
  node* JustifyItems(Align a);
  node* JustifySelf(Align a);

  // Gaps, paddings, margins; the lists take one to four values as in CSS.
  node* Gap(float g);
  node* GapX(float g);
  node* GapY(float g);
  template <class... V>
  node* Padding(V... v) {
    const float a[] = {static_cast<float>(v)..., 0};
    return paddings(std::span<const float>(a, sizeof...(V)));
  }
  node* paddings(std::span<const float> v);
  node* PaddingX(float v);
  node* PaddingY(float v);
  node* PaddingStart(float v);
  node* PaddingEnd(float v);
  template <class... V>
  node* Margin(V... v) {
    const float a[] = {static_cast<float>(v)..., 0};
    return margins(std::span<const float>(a, sizeof...(V)));
  }
  node* margins(std::span<const float> v);
  node* MarginX(float v);
  node* MarginY(float v);
  node* MarginStart(float v);
  node* MarginEnd(float v);
  template <class... V>
  node* ScrollbarInsets(V... v) {
    const float a[] = {static_cast<float>(v)..., 0};
    return barInsets(std::span<const float>(a, sizeof...(V)));
  }
  node* barInsets(std::span<const float> v);

  // Sizes and flex factors.
  node* Width(float v);
  node* WidthPercent(float v);
  node* Height(float v);
  node* HeightPercent(float v);
  node* Size(float w, float h);
  node* FillWidth();
  node* FillHeight();
  node* Fill();
  node* MinWidth(float v);
  node* MinWidthPercent(float v);
  node* MinHeight(float v);
  node* MinHeightPercent(float v);
  node* MaxWidth(float v);
  node* MaxWidthPercent(float v);
  node* MaxHeight(float v);
  node* MaxHeightPercent(float v);
  node* AspectRatio(float r);
  // An unset basis becomes 0 percent, so free space goes by the factors alone.
  node* Grow(float g);
  node* Shrink(float s);
  node* Basis(float v);
  node* BasisPercent(float v);

  // Grid tracks and cells (kept, and ignored unless the element is a grid).
  node* Columns(int n);
  node* Rows(int n);
  node* ColumnTracks(std::span<const Track> t);
  node* RowTracks(std::span<const Track> t);
  node* ColumnStart(int c);
  node* RowStart(int r);
  node* ColumnSpan(int n);
  node* RowSpan(int n);

  // Out-of-flow placement and insets.
  node* Absolute();
  node* Top(float v);
  node* TopPercent(float v);
  node* Bottom(float v);
  node* BottomPercent(float v);
  node* Left(float v);
  node* LeftPercent(float v);
  node* Right(float v);
  node* RightPercent(float v);
  node* Start(float v);
  node* StartPercent(float v);
  node* End(float v);
  node* EndPercent(float v);
  node* Attach(Anchor a, Anchor b);
  // Attaches point b of this element to point a of target's box; a target of
  // another window, or none, leaves the element as it is.
  node* AttachTo(node* target, Anchor a, Anchor b);

  // Clipping, visibility, image fit and list helpers.
  node* Clip();
  node* ClipX();
  node* ClipY();
  node* Invisible();
  node* Fit(ui::Fit f);
  node* RowWidth(float w);
  // Keyed animations (motion.cpp), kept in the element's state under a key: the
  // value for this frame of a number heading for target (the first request for a
  // key shows its target), a spring, a tween, an immediate set that tracks its
  // velocity, and queries; a colour fading to target; an endless cycle. Without a
  // live state the setters answer their target (Loop its curve at 0) and the
  // queries the values of a key never used. All of them read the frame's time
  // (context::now); Settled and Arrived look for the key among the channels, then
  // the colour motions, then the keyframe sequences.
  float AnimateTo(const ui::Key& key, float target);  // with the zero Animation
  float AnimateTo(const ui::Key& key, float target, const Animation& a);
  template <std::same_as<SpringOptions>... O>
  float Spring(const ui::Key& key, float target, const O&... options) {
    const SpringOptions* o[] = {&options..., nullptr};
    return spring(key, target, std::span<const SpringOptions* const>(o, sizeof...(O)));
  }
  float spring(const ui::Key& key, float target, std::span<const SpringOptions* const> options);
  float Animate(const ui::Key& key, float target, motionDuration d);
  float AnimateWith(const ui::Key& key, float target, motionDuration d, const Easing& ease);
  float Jump(const ui::Key& key, float value);
  float Velocity(const ui::Key& key) const;
  bool Settled(const ui::Key& key) const;
  bool Arrived(const ui::Key& key) const;
  // Whether the element was visible (a box left by its ancestors' clips) when the
  // previous frame was committed.
  bool InView() const;
  Color AnimateColor(const ui::Key& key, Color target);
  Color AnimateColor(const ui::Key& key, Color target, const Animation& a);
  float Loop(const ui::Key& key, motionDuration period, const Easing& curve);
  // A keyed keyframe sequence (timeline.cpp): the value for this frame; without a
  // live state the first keyframe's value.
  template <std::same_as<KeyframeOptions>... O>
  float Keyframes(const ui::Key& key, std::span<const Keyframe> frames, const O&... options) {
    const KeyframeOptions* o[] = {&options..., nullptr};
    return keyframes(key, frames, std::span<const KeyframeOptions* const>(o, sizeof...(O)));
  }
  template <std::same_as<KeyframeOptions>... O>
  float Keyframes(const ui::Key& key, std::initializer_list<Keyframe> frames, const O&... options) {
    return Keyframes(key, std::span<const Keyframe>(frames.begin(), frames.size()), options...);
  }
  float keyframes(const ui::Key& key, std::span<const Keyframe> frames,
                  std::span<const KeyframeOptions* const> options);
  // Poses (pose.cpp): records the target pose, sampled by the commit.
  node* AnimatePose(const Pose& p);
  node* AnimatePose(const Pose& p, const Animation& a);
  // Draggable elements (draggable.cpp): follows the primary press with the offset
  // *offset (none: the record keeps one), with the default options or o; the
  // shown offset, advanced to the frame.
  node* Draggable(Point* offset);
  node* Draggable(Point* offset, const DraggableOptions& o);
  Point DragOffset();
  // Value drag and drop (dragdrop.cpp): the value this element drags; whether a
  // drag from it runs; the values it accepts as a drop target and the drop of
  // the last release.
  node* Drag(std::any value);
  bool Dragging();
  node* AcceptDrop(std::function<bool(const std::any&)> accepts);
  std::optional<ValueDrop> Dropped();
  // Data drags (data_drag.cpp): data made by fn when the drag starts, at most one options value.
  node* DragDataFrom(std::function<transfer::Data()> fn, std::span<const transfer::DragOptions> options);
  // Drops from the desktop (drop.cpp).
  std::vector<std::string> DroppedFiles();
  bool FileDragOver();
  node* AcceptData(const transfer::DropOptions& o);
  std::optional<transfer::Drop> DroppedData();
  // Recomputes the world transforms of this node and its subtree.
  void updateWorld();
  // The keyed timeline (timeline.cpp): the handle for this pass, or the missing
  // handle when the element is not live.
  ui::Timeline& Timeline(const ui::Key& key, const TimelineOptions& o = {});

  // Scroll state (scroll_state.cpp): binds s to this scrolling element for the pass
  // (none unbinds); asks for the element to be scrolled into view after layout;
  // makes the element's content follow other's horizontal scrolling.
  node* TrackScroll(ScrollState* s);
  node* ScrollIntoView();
  node* ScrollWith(node* other);
  node* Dividers(float width, Color c);

  // Box model of layout: the offset of insets on an element in flow; sizes
  // clamped by the minimum and maximum (the minimum wins; never below 0); the
  // margin sums, automatic margins counting 0.
  Point relative(float cw, float ch) const;
  float clampW(float v, float base) const;
  float clampH(float v, float base) const;
  float marginX() const;
  float marginY() const;
  // A leaf's max-content and min-content content widths (cached for texts).
  std::pair<float, float> leafWidths();
  // The text engine's request for the text at a wrap width; fillTextParams
  // writes it into p, reusing p's storage.
  text::Params textParams(float width) const;
  void fillTextParams(text::Params& p, float width) const;
  // The text style resolved through the ancestors.
  resolvedStyle resolvedText() const;

  // Form field texts: a description or an error shown under the field (when the
  // element is one) and added to the description of its control; an error also
  // marks the control invalid. fieldText adds the text and answers the receiver.
  node* Description(std::string_view t);
  node* Error(std::string_view t);
  // Accessibility facts for the export (access_element.cpp): each writes the
  // record's field and returns the receiver.
  node* Access(std::function<void(platform::AccessNode&)> fn);
  // The other element's record; none clears it.
  node* ActiveDescendant(node* other);
  node* Label(std::string_view t);
  node* Role(ui::Role r);
  node* Level(int64_t level);  // a negative level stores 0
  node* Expanded(bool on);
  node* Checked(bool on);
  node* Mixed();
  node* Value(std::string_view t);
  node* Range(double min, double max, double now);
  node* fieldText(std::string_view t, Color color);

  node* Draw(drawFunc fn);
  node* DrawOver(drawFunc fn);
  node* Grayscale();
  node* Cursor(ui::Cursor c);
  // false suppresses the standard focus ring, true allows it again.
  node* FocusRing(bool show);
  node* Debug();

  // Value inputs: the change and submit flags of this pass (finalising ready
  // inputs first); SetChanged raises the change.
  bool Changed();
  bool Submitted();
  node* SetChanged();

  // Text style: each sets its property and its bit in ts.set.
  node* Font(std::string_view family);
  node* FontSize(float size);
  node* FontWeight(int w);
  node* Bold();
  node* Italic();
  node* TextColor(Color c);
  node* LineHeight(float h);
  node* FixedLineHeight(float h);
  node* TextAlign(Align a);
  node* Underline();
  node* WavyUnderline();
  node* Strikethrough();
  node* LetterSpacing(float s);
  // The features joined with ","; none gives the empty string (still set).
  node* FontFeatures(std::span<const std::string_view> features);
  node* DecorationColor(Color c);
  node* DecorationThickness(float t);
  node* TextBackground(Color c);
  node* SelectionColor(Color c);
  // An empty tag clears the bit: the language is inherited again.
  node* Lang(std::string_view tag);
  // Line settings of a text.
  node* MaxLines(int n);
  node* SingleLine();
  node* NoWrap();
  node* Ellipsis(std::string_view mark);

  // Focus scopes: marks the element modal; a shortcut live while the overlay
  // element is on screen (true once when pressed); whether the latest press of
  // this pass landed outside the element and what it is attached to.
  node* Modal();
  bool OverlayShortcut(platform::Modifiers mods, platform::Key key);
  bool PressedOutside();

  // Input declarations and queries (element_input.cpp); the queries answer zero
  // without state or in a closed window. Enabled: no disabled record from here to
  // the root, and the state not disabled at the last commit.
  node* Focusable();
  node* KeepFocus();
  node* DragWindow();
  node* PassThrough();
  node* Disabled(bool on);
  node* FocusGroup(Orientation o);
  node* CopyData(std::function<transfer::Data(const std::vector<SelectedText>&)> fn);
  node* Tooltip(std::string_view text);
  node* ContextMenu(menuBuilder fn);
  node* Menu(menuBuilder fn);
  void buildMenu(bool button, const menuBuilder& fn);
  node* Selectable();
  node* Unselectable();
  node* AutoFocus();
  node* Focus();
  // Text input options and readings (textfield.cpp): setters change nothing on an
  // element without an editor (or, where the option concerns edits, without the
  // text-input flag); readings answer zeros then.
  node* Placeholder(std::string_view text);
  node* ReadOnly(bool on);
  node* OnPaste(std::function<bool(std::string_view)> fn);
  node* OnTextKey(std::function<bool(TextKey&)> fn);
  node* Password();
  node* Lines(int min, int max);
  node* TextRanges(std::span<const TextRange> ranges);
  node* TrackLines(TextLines* lines);
  std::pair<int, int> TextSelection() const;
  std::pair<int, int> TextAnchorCaret() const;
  node* SetTextSelection(int start, int end);
  bool Composing() const;
  bool Clicked();
  int Clicks();
  bool DoubleClicked();
  bool RightClicked();
  platform::Modifiers ClickModifiers() const;
  bool Pressed();
  bool Hovered();
  bool Focused() const;
  bool FocusVisible() const;
  bool FocusWithin() const;
  bool Shortcut(platform::Modifiers mods, platform::Key key);
  bool IsDisabled() const;
  // Raw input and the input method (handler.cpp): the element's own handler of raw
  // events, its caret for the candidate window, whether the input method may run.
  node* HandleInput(std::function<bool(const InputEvent&)> fn);
  node* TextCaret(Rect r);
  node* InputMethod(bool on);
  // Installs the element's own input-method client (input_method.cpp): focusable,
  // hover-tracked, the text cursor. A null pointer is no client; a client object
  // rather than a pointer to one stops the program.
  node* HandleTextInput(std::shared_ptr<TextInputClient> client);
  node* HandleTextInput(const TextInputClient& client);
  // Pointer position and drag travel (handler.cpp); none of them reads the
  // disabled state.
  std::tuple<float, float, bool> PointerPosition();
  std::tuple<float, float, bool> Dragged();
  std::pair<float, float> DragVelocity();
  std::tuple<float, float, bool> DragEnded();
  bool Highlighted() const { return highlighted; }
  bool Dismissed() const { return dismissed; }
  bool enabled() const;

  // The plane transform that shows the box laid out at (x, y): the own transform
  // and the pose about the transform origin; the identity when there is neither.
  scene::Affine transformAt(float x, float y) const;
  // The box of the last commit in layout coordinates; zero when unknown.
  Rect LayoutBounds() const;
  // Between local and window coordinates through the committed world transform.
  Point LocalToWindow(float x, float y) const;
  std::pair<Point, bool> WindowToLocal(float x, float y) const;
  // The state, when it and an open window exist.
  state* liveState() const;

  // Painting. The content box (x, y, w, h in points; negative sizes kept); the
  // rectangle and radii (points) a clipping or scrolling element clips its
  // children to; whether a border shows (a width above 0 and a visible colour or
  // a border gradient).
  Rect contentBox() const;
  std::pair<Rect, std::array<float, 4>> clipRect() const;
  bool hasBorder() const;
  // The painting view of the text's styled runs in buf, or none when no run
  // paints; a text input's content (editor_layout.cpp).
  const spanPaint* paintSpans(spanPaint& buf) const;
  void paintInput(Painter& p);
};

struct keyHash {
  size_t operator()(const ui::Key& k) const { return k.hash(); }
};

// A keyboard shortcut registered on an element, or a press delivered to it.
struct shortcut {
  platform::Modifiers mods = 0;
  platform::Key key = platform::KeyNone;
};

template <class T>
using keyedMap = std::unordered_map<ui::Key, std::shared_ptr<T>, keyHash>;
// Keyed records held by value (channels and their kin cost no allocation each).
template <class T>
using keyedValues = std::unordered_map<ui::Key, T, keyHash>;

// The persistent record of one element.
struct statePlain {
  // Identity and bookkeeping.
  engine* rt = nullptr;
  uint64_t id = 0;
  uint64_t seen = 0;
  int pass = 0;
  uint64_t born = 0;
  uint64_t lookedSeen = 0;
  int lookedPass = 0;
  uint64_t parent = 0;
  uint32_t flags = 0;
  uint64_t scope = 0, anchor = 0, page = 0;

  // Geometry.
  scene::Affine world;
  bool clips = false;
  Rect clipRect;
  std::array<float, 4> clipRadii{};
  bool rtl = false;
  float x = 0, y = 0, w = 0, h = 0;
  float vx = 0, vy = 0, vw = 0, vh = 0;
  float cx = 0, cy = 0, cw = 0, ch = 0;
  double scrollX = 0, scrollY = 0, contentW = 0, contentH = 0;
  std::array<float, 4> barInset{};
  ScrollState* track = nullptr;
  uint64_t moveFrame = 0;
  double startX = 0, startY = 0;

  // Look and role.
  uint8_t cursor = 0;
  bool tip = false;
  uint8_t role = 0;

  // Pointer input.
  int clicks = 0, rightClicks = 0, doubleClicks = 0;
  platform::Modifiers pressMods = 0, clickMods = 0;
  float pressX = 0, pressY = 0;
  float dragX = 0, dragY = 0;
  bool pressed = false, pressPending = false;
  bool released = false;
  float releaseVX = 0, releaseVY = 0, releaseWX = 0, releaseWY = 0;
  dragTrack drag;

  // Keyboard and text.
  std::chrono::steady_clock::time_point typedAt{};
  bool typing = false;
  bool changed = false, submitted = false, changeDelivered = false, submitDelivered = false;
  platform::Modifiers submitMods = 0;
  bool pendingSubmit = false, noticeQueued = false;
  int8_t expand = 0;
  uint64_t textScope = 0;
  Rect caret;
  bool takesText = false, noIME = false;

  // Drag and drop.
  bool hasDropped = false;
  float dropX = 0, dropY = 0;
};
static_assert(std::is_trivially_copyable_v<statePlain>);

struct state : statePlain {
  std::shared_ptr<ListState> list;
  std::shared_ptr<surface::WebView> webView;
  std::shared_ptr<Canvas> effectLayer;
  std::shared_ptr<dragRecord> dragRec;
  std::string typed;
  std::any valueBinding;
  std::shared_ptr<textEditor> editor;
  std::shared_ptr<spanCache> spans;
  std::vector<shortcut> shortcuts, delivered;
  std::function<bool(const InputEvent&)> input;
  std::shared_ptr<TextInputClient> textClient;
  std::shared_ptr<textInputAdapter> textAdapter;
  std::function<transfer::Data(const std::vector<SelectedText>&)> copyData;
  std::vector<std::string> dropped;
  // Per-build declarations, cleared at every lookup.
  std::any dragValue;
  std::function<std::any()> dragFn;
  std::function<bool(const std::any&)> accepts;
  std::function<transfer::Data()> dataSource;  // a data drag source, with its options
  transfer::DragOptions dataOptions;
  transfer::DropOptions dataTarget;  // a data drop target when dataTargets is set
  bool dataTargets = false;
  std::any droppedValue;
  transfer::Drop dataDropped;
  // Component-local values and animation channels by key; made on first use.
  std::unique_ptr<std::unordered_map<ui::Key, std::any, keyHash>> locals;
  owned<animTable> anims;  // tables of the motion code (owned.hpp)
  owned<channelTable> motions;
  owned<colorMotionTable> colorMotions;
  std::unique_ptr<keyedMap<sequence>> sequences;
  std::unique_ptr<keyedMap<timelineState>> timelines;
  std::shared_ptr<contentRecord> crec;
  std::shared_ptr<poseRecord> pose;
  std::shared_ptr<transitionRecord> trec;

  state() = default;
  // A copy has keyed tables of its own; records held by shared pointers are shared.
  state(const state& o);
  state& operator=(const state&) = delete;
  ~state() = default;

  void clear();
  // Notes the offsets before their first change in the current frame (placement
  // then knows the container moved and asks for another frame).
  void beginMove();
  // Forgets the declarations of the last build (drag values, accepted drops).
  void clearDeclarations();
  // A window point in the element's local coordinates; zero when the world
  // transform has no inverse.
  Point local(float x, float y) const;
  // A window vector at a window point carried into the element's layout space.
  Point vector(float x, float y, float dx, float dy) const;
  // Of the scroll-state code: stores both offsets and publishes them to the
  // tracked ScrollState; drops the tracked state's running glide.
  void scrollTo(double x, double y);
  void dropGlide();
};

// Links child under parent as its last child.
inline void appendChild(node* parent, node* child) {
  child->parent = parent;
  child->depth = parent->depth + 1;
  child->next = nullptr;
  if (parent->last)
    parent->last->next = child;
  else
    parent->first = child;
  parent->last = child;
  parent->nchild++;
}

}  // namespace ruvi::ui
