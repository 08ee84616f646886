#pragma once
// The value types of the element records (node.hpp): element kinds and flags,
// lengths, grid tracks, anchors, text styles and rich-text runs, border styles,
// cursors and image fits, materials and effects, and the forward declarations of
// the feature records the element and state records refer to.
#include <any>
#include <array>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <unordered_map>
#include <vector>

#include "ruvi/internal/platform/access.hpp"
#include "ruvi/internal/platform/surface.hpp"
#include "ruvi/internal/scene/affine.hpp"
#include "ruvi/internal/surface/conn.hpp"
#include "ruvi/transfer/transfer.hpp"
#include "ruvi/ui/core/drag_values.hpp"
#include "ruvi/ui/core/rgba.hpp"
#include "ruvi/ui/core/rect.hpp"
#include "ruvi/ui/core/input_event.hpp"
#include "ruvi/ui/core/key.hpp"
#include "ruvi/ui/core/matrix.hpp"
#include "ruvi/ui/core/role.hpp"
#include "ruvi/ui/core/timing.hpp"

namespace ruvi::text {
struct Layout;
struct Params;
}

namespace ruvi::ui {

struct context;
struct engine;
struct state;
struct node;
class Element;

// Records of the input, motion, list, form and toolbar code. The element and state
// records only refer to them; their fields and behaviour come with that code.
struct ScrollState;
struct ListState;
struct Animation;
struct SpringOptions;

// The keyed motion tables of a state (motion.hpp), made, copied, emptied (keeping
// their storage) and freed by the motion code (owned.hpp).
struct animTable;
struct channelTable;
struct colorMotionTable;
animTable* newRecord(animTable*);
channelTable* newRecord(channelTable*);
colorMotionTable* newRecord(colorMotionTable*);
animTable* copyRecord(const animTable& t);
channelTable* copyRecord(const channelTable& t);
colorMotionTable* copyRecord(const colorMotionTable& t);
void clearRecord(animTable& t) noexcept;
void clearRecord(channelTable& t) noexcept;
void clearRecord(colorMotionTable& t) noexcept;
void deleteRecord(animTable* t) noexcept;
void deleteRecord(channelTable* t) noexcept;
void deleteRecord(colorMotionTable* t) noexcept;
class TextInputClient;
struct SelectedText;
struct listFrame;
struct toolbarItem;
struct fieldParts;
struct formBuild;
struct tableFit;
struct gridFitInfo;
struct textEditor;
struct textInputAdapter;
struct spanCache;
struct dragRecord;
struct DraggableOptions;
struct contentRecord;
struct poseRecord;
struct transitionRecord;
struct ElementTransition;
class Timeline;
struct sequence;
struct timelineState;
struct TextRange;
struct TextKey;
struct TextLines;
class Menu;

// Records of the painting code (paint.hpp, visual.hpp, bitmap.hpp, svg.hpp).
struct Painter;
struct spanPaint;
class Bitmap;
class SVG;
class Canvas;
class ImageSource;
struct GradientStop;
struct LinearGradient;
struct ConicGradient;

// The gradient fills and border gradients of an element (visual.hpp), kept with
// its arena slot: made, copied and freed by the painting code (owned.hpp).
struct gradients;
gradients* newRecord(gradients*);
gradients* copyRecord(const gradients& g);
void deleteRecord(gradients* g) noexcept;

// Fills a pop-up menu when it is asked for or one of its items was picked
// (popup_menu.hpp).
using menuBuilder = std::function<void(Menu&)>;

// Element kinds.
enum : uint8_t { kindBox = 0, kindText = 1, kindImage = 2, kindInput = 3, kindIcon = 4 };

// Element flag bits.
enum : uint32_t {
  flagClickable = 1u << 0,
  flagFocusable = 1u << 1,
  flagTakesText = 1u << 2,
  flagDragWindow = 1u << 3,
  flagScrollX = 1u << 4,
  flagScrollY = 1u << 5,
  flagClipX = 1u << 6,
  flagClipY = 1u << 7,
  flagOutOfFlow = 1u << 8,
  flagDisabled = 1u << 9,
  flagPointerPosition = 1u << 10,
  flagPassThrough = 1u << 11,
  flagDraggable = 1u << 12,
  flagHover = 1u << 13,
  flagFocusRing = 1u << 14,
  flagFileDrop = 1u << 15,
  flagContextMenu = 1u << 16,
  flagSelectable = 1u << 17,
  flagInvisible = 1u << 18,
  flagDebug = 1u << 19,
  flagToggle = 1u << 20,
  flagListItem = 1u << 21,
  flagModal = 1u << 22,
  flagNavKeys = 1u << 23,
  flagMenuButton = 1u << 24,
  flagKeepFocus = 1u << 25,
  flagReorder = 1u << 26,
  flagGhost = 1u << 27,
  flagPage = 1u << 28,
  flagNoTabStop = 1u << 29,
  flagDividers = 1u << 30,
  flagUnselectable = 1u << 31,
};

// Alignment; AlignAuto means not set.
enum Align : uint8_t {
  AlignStart = 0,
  AlignCenter = 1,
  AlignEnd = 2,
  AlignStretch = 3,
  AlignSpaceBetween = 4,
  AlignSpaceAround = 5,
  AlignSpaceEvenly = 6,
  AlignAuto = 7,
};

enum : uint8_t { unitAuto = 0, unitPoints = 1, unitPercent = 2 };

// A value with a unit; the zero length is not set.
struct length {
  float v = 0;
  uint8_t u = unitAuto;
  bool operator==(const length&) const = default;
};

// Kinds of grid tracks.
enum : uint8_t { trackAuto = 0, trackFixed = 1, trackFraction = 2 };

// A grid track; the zero track is sized by its content.
struct Track {
  uint8_t kind = trackAuto;
  float v = 0;
  bool operator==(const Track&) const = default;
};

// A track of v shares of the free space; a negative share counts as none.
constexpr Track Fr(float v) { return {trackFraction, v > 0 ? v : 0}; }

// A margin of this size is automatic: it counts as zero where margins are summed
// and takes the free space along its axis.
inline constexpr float AutoMargin = std::numeric_limits<float>::infinity();
// Whether a margin is automatic (positive infinity).
inline bool autoMargin(float m) { return m > std::numeric_limits<float>::max(); }

// Writing direction.
enum Direction : uint8_t { LTR = 0, RTL = 1 };
// "rtl" for RTL, "ltr" for every other value.
std::string_view String(Direction d);

// Bits of node::dir.
enum : uint8_t { dirRTL = 1, dirExplicit = 2 };

// A point of a box: 0-8 the cells of a 3 × 3 grid in row order; 9-14 the start or
// end column of the same row, by the placed element's direction.
enum Anchor : uint8_t {
  AnchorTopLeft = 0,
  AnchorTop = 1,
  AnchorTopRight = 2,
  AnchorLeft = 3,
  AnchorCenter = 4,
  AnchorRight = 5,
  AnchorBottomLeft = 6,
  AnchorBottom = 7,
  AnchorBottomRight = 8,
  AnchorTopStart = 9,
  AnchorStart = 10,
  AnchorBottomStart = 11,
  AnchorTopEnd = 12,
  AnchorEnd = 13,
  AnchorBottomEnd = 14,
};
// The physical anchor (0-8) of a, logical ones resolved for the direction; values
// above 14 count as 14.
uint8_t physicalAnchor(uint8_t a, bool rtl);
// The point of a physical anchor as fractions of a box's width and height.
Point anchorPoint(uint8_t physical);
// The one-byte attachment of point b of an element to point a of another box.
constexpr uint8_t attachCode(uint8_t a, uint8_t b) {
  return static_cast<uint8_t>(15 * (a > 14 ? 14 : a) + (b > 14 ? 14 : b) + 1);
}

// A slider's element-local options, kept in its state under sliderKey: the ones
// of this pass and the ones shown.
struct sliderOptions {
  double step = 0;
  bool vertical = false;
};
struct sliderSettings {
  sliderOptions now, shown;
};
struct sliderKey {};

struct gridCell {
  int16_t col = 0, row = 0, colSpan = 0, rowSpan = 0;
};

struct shadow {
  float x = 0, y = 0, blur = 0, spread = 0;
  Color color;
  bool inset = false;
};

struct stripesFill {
  Color c;
  float width = 0, gap = 0, angle = 0;
};

// An animated pose target.
struct Pose {
  float X = 0, Y = 0, Scale = 0, Rotate = 0, Fade = 0;
};

// How a change of an element's text content animates.
struct ContentTransition {
  bool Numeric = false, Down = false;
  std::shared_ptr<ui::Animation> Animation;
};

// The options of keyed keyframe sequences and timelines (timeline.hpp): plain
// records the element's setters take, so the element needs no timeline code.

// One value of a sequence: At from the start of a play (the first at 0, then
// strictly increasing); Ease shapes the segment that ends here (empty: Linear).
struct Keyframe {
  motionDuration At{0};
  float Value = 0;
  Easing Ease;
};

// Plays forever.
inline constexpr int64_t RepeatForever = -1;

struct KeyframeOptions {
  uint64_t Run = 0;  // a different value than last time restarts the sequence
  int64_t Repeat = 0;  // extra plays after the first; RepeatForever
  bool Alternate = false;  // every second play runs backwards
  motionDuration Delay{0};  // before the first play
  motionDuration RepeatDelay{0};  // after each play but the last
};

// How a keyed timeline plays.
struct TimelineOptions {
  uint64_t Run = 0;  // a different value than last time restarts the timeline
  int64_t Repeat = 0;
  bool Alternate = false;
  motionDuration Delay{0};
  motionDuration RepeatDelay{0};
  bool Paused = false;
  bool Reverse = false;                   // the clock runs back toward the start
  std::optional<motionDuration> Seek;     // hold the playhead here (after the delay)
  std::optional<float> Progress;          // hold it at this fraction of the length
};

// Which axes of a focus group move with the arrow keys (bit 1 horizontal, 2 vertical).
using Orientation = uint8_t;

struct measure {
  float availW = 0, availH = 0, w = 0, h = 0;
};

// Bits of node::logical: the sides given as start or end, which a change of
// direction exchanges.
enum : uint8_t {
  logicalPaddingStart = 0x01,
  logicalPaddingEnd = 0x02,
  logicalMarginStart = 0x04,
  logicalMarginEnd = 0x08,
  logicalBorderStart = 0x10,
  logicalBorderEnd = 0x20,
  logicalInsetStart = 0x40,
  logicalInsetEnd = 0x80,
};

// Four sides (top, right, bottom, left) from one to four values as in CSS; none or
// more than four give zeros.
std::array<float, 4> edges(std::span<const float> v);

// The inherited text style: a bit of `set` per property given on this element.
struct textStyle {
  uint32_t set = 0;
  float size = 0;
  int64_t weight = 0;
  bool italic = false;
  Color color;
  float lineHeight = 0;
  bool fixedLine = false;
  Align align = AlignStart;
  bool underline = false, wavy = false, strike = false;
  float spacing = 0;
  Color decoColor;
  float decoThick = 0;
  Color background, selection;
};
// The string properties of a textStyle (kept out of the plain part of the node).
struct textStyleNames {
  std::string family, features, lang;
};
enum : uint32_t {
  tsFamily = 0x1,
  tsSize = 0x2,
  tsWeight = 0x4,
  tsItalic = 0x8,
  tsColor = 0x10,
  tsLineHeight = 0x20,
  tsAlign = 0x40,
  tsUnderline = 0x80,
  tsStrike = 0x100,
  tsSpacing = 0x200,
  tsFeatures = 0x400,
  tsDecoColor = 0x800,
  tsDecoThick = 0x1000,
  tsBackground = 0x2000,
  tsSelection = 0x4000,
  tsLang = 0x8000,
};

// A resolved text style: the plain fields and views of the names of the nodes
// that gave them (valid while the pass's nodes are).
struct resolvedStyle {
  textStyle ts;
  std::string_view family, features, lang;
};

// 1 paints the border dashed; every other value solid.
using BorderStyle = uint8_t;
inline constexpr BorderStyle BorderSolid = 0, BorderDashed = 1;

// The pointer shape over an element, numbered as the window system's cursors.
using Cursor = platform::Cursor;

// How an image fits its box: 0 contain, 1 cover, 2 fill, 3 scale down, else natural.
using Fit = uint8_t;

// One styled run of rich text.
struct Span {
  std::string Text;
  std::string Font;
  float Size = 0;
  int64_t Weight = 0;
  bool Italic = false;
  ui::Color Color;
  bool Underline = false, WavyUnderline = false, Strikethrough = false;
  ui::Color DecorationColor;
  float DecorationThickness = 0;
  ui::Color Background;
  float Radius = 0;
  float LetterSpacing = 0;
  std::string Features, Lang;
  float ObjectWidth = 0, ObjectHeight = 0;
};

// A post-processing effect over an element's offscreen image.
class Effect {
 public:
  virtual ~Effect() = default;
  // How far the effect draws beyond the element's box on each axis (points).
  virtual Point EffectMargin() = 0;
  virtual void PaintEffect(Painter& p, Rect box, const std::shared_ptr<Bitmap>& image, Point offset) = 0;
};

// A background material: paints the element's box with its corner radii.
class Material {
 public:
  virtual ~Material() = default;
  virtual void PaintMaterial(Painter& p, Rect box, std::array<float, 4> radii) = 0;
};
// A material that first picks the material to use for an element.
class MaterialBuilder {
 public:
  virtual ~MaterialBuilder() = default;
  virtual std::shared_ptr<Material> BuildMaterial(Element e) = 0;
};

}  // namespace ruvi::ui
