#pragma once
// ui::node, the record of one element in one build pass, and ui::state, the
// persistent record of one element across frames, found by the element id.
//
// Both records are reused: a node is refilled pass after pass in the arena, a state
// comes back from the engine's free list. Their plain fields sit in a trivially
// copyable base that is zeroed by assignment; strings, lists and callbacks are
// cleared in place, so the storage they grew stays for the next use.
#include <any>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "ruvi/internal/scene/affine.hpp"
#include "ruvi/ui/color.hpp"
#include "ruvi/ui/geometry.hpp"
#include "ruvi/ui/key.hpp"
#include "ruvi/ui/paint.hpp"

namespace ruvi::ui {

struct context;
struct engine;
struct state;
struct node;
class Element;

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
  flagDropTarget = 1u << 14,
  flagDropFiles = 1u << 15,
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

// A grid track; the zero track is sized by its content.
struct Track {
  uint8_t kind = 0;
  float v = 0;
  bool operator==(const Track&) const = default;
};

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

struct measure {
  float availW = 0, availH = 0, w = 0, h = 0;
};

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

  // Transform.
  scene::Affine world;
  float originX = 0, originY = 0;
  bool originSet = false;
  bool backface = false;

  // Visual settings.
  Color bg;
  uint8_t fill = 0;  // 0 colour, 1 linear gradient, 2 stripes, 3 material, 4 conic
  stripesFill stripes;
  std::array<float, 4> border{};
  Color borderC;
  std::array<float, 4> radius{};
  bool effecting = false;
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
  bool gray = false, dismissed = false;
  float rotate = 0;

  // Accessibility.
  uint8_t role = 0;
  int8_t checked = 0;  // 0 not checkable, 1 unchecked, 2 checked, 3 mixed
  bool expanded = false, vertical = false, tip = false, highlighted = false;
  std::array<double, 3> accRange{};
  bool hasRange = false;
  double accStep = 0;

  // Layout results.
  float x = 0, y = 0, w = 0, h = 0;
  double contentW = 0, contentH = 0;
  std::array<float, 4> barInset{};
  double scrollBase = 0;

  // Structure and control context.
  node* popover = nullptr;
  bool listRow = false;
  int64_t rowIndex = 0;
  bool groupSelects = false;
  node* placeOn = nullptr;
  bool collapsed = false, segment = false;
  node* activeDescendant = nullptr;
  node* nameFrom = nullptr;
  bool nameJoin = false;
  int64_t setPos = 0, setSize = 0;
  bool choosesItems = false, search = false, invalid = false, baselines = false;
  float rowMinW = 0;
  node* followX = nullptr;
  int8_t sort = 0;
  int64_t level = 0;
  bool expandable = false, chooseMany = false;

  // Layout caches and exit animation.
  std::array<measure, 4> measures{};
  int64_t nmeasure = 0;
  std::array<float, 2> leaf{};
  bool leafOK = false;
  uint8_t leaving = 0;  // 0 live, 1 ghost of an in-flow element, 2 of an out-of-flow one
  bool ghosts = false;
  uint8_t attach = 0;  // 0 none, else 15a + b + 1
  int32_t serial = 0;  // 1-based arena slot; 0 = not in an arena
};
static_assert(std::is_trivially_copyable_v<nodePlain>);

struct node : nodePlain {
  ui::Key key;
  std::function<void(node*)> valueInput;
  std::vector<Track> cols, rows;
  std::vector<shadow> shadows;
  std::shared_ptr<ui::Material> material;
  std::function<void(Painter&, Rect)> paintFn, paintAfterFn;
  std::function<void(node*)> styleFn;
  std::string text, ownText, ellipsis;
  std::vector<Rect> frags;
  textStyleNames tsNames;
  std::string label, widget, accValue, description;

  // Zeroes the record for reuse, keeping the storage of its strings and lists.
  void clear();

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
  // Merges inline text children into the text's spans (layout fills it in).
  void inlineText() {}
};

struct keyHash {
  size_t operator()(const ui::Key& k) const { return k.hash(); }
};

// The persistent record of one element.
struct statePlain {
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
  uint8_t cursor = 0;
  bool tip = false;
  uint8_t role = 0;
};
static_assert(std::is_trivially_copyable_v<statePlain>);

struct state : statePlain {
  // Per-build declarations, cleared at every lookup.
  std::any dragValue;
  std::function<std::any()> dragFn;
  std::function<bool(const std::any&)> accepts;
  // Component-local values by key (coreLocal); made on first use.
  std::unique_ptr<std::unordered_map<ui::Key, std::any, keyHash>> locals;

  void clear();
};

}  // namespace ruvi::ui
