#pragma once
// Drawing surfaces of windows with native content: the events they deliver, key,
// modifier and cursor codes, text input, embedded web-view placement and data
// drags. Every operation and event runs on the main thread.
#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ruvi/internal/platform/access.hpp"
#include "ruvi/internal/platform/geometry.hpp"
#include "ruvi/internal/platform/web.hpp"
#include "ruvi/transfer/transfer.hpp"

namespace ruvi::platform {

struct WindowOptions;
class WindowHandler;

enum class SurfaceEventKind : std::uint8_t {
  Frame = 0,
  Resize = 1,
  PointerMove = 2,
  ButtonPress = 3,
  ButtonRelease = 4,
  PointerLeave = 5,
  Scroll = 6,
  KeyPress = 7,
  KeyRelease = 8,
  ModifiersChanged = 9,
  InsertText = 10,
  SetMarkedText = 11,
  FocusGained = 12,
  FocusLost = 13,
  EditCommand = 14,
  FileDragOver = 15,
  FileDragLeft = 16,
  FilesDropped = 17,
  AccessRequested = 18,
  AccessAction = 19,
  VisibilityChanged = 20,
  DataDragOver = 21,
  DataDragLeft = 22,
  DataDropped = 23,
  Reset = 24,
  WebViewPressed = 25,
  WebViewTabOut = 26,
};

// Keys by meaning (Key) or US-layout position (PhysicalKey).
using Key = std::uint16_t;
inline constexpr Key KeyNone = 0, KeyEnter = 1, KeyEscape = 2, KeyBackspace = 3, KeyTab = 4, KeySpace = 5,
                     KeyDelete = 6, KeyInsert = 7, KeyHome = 8, KeyEnd = 9, KeyPageUp = 10, KeyPageDown = 11,
                     KeyLeft = 12, KeyRight = 13, KeyUp = 14, KeyDown = 15, KeyF1 = 16, KeyF12 = 27, KeyMinus = 28,
                     KeyEqual = 29, KeyComma = 30, KeyPeriod = 31, KeySlash = 32, KeySemicolon = 33, KeyQuote = 34,
                     KeyBracketLeft = 35, KeyBracketRight = 36, KeyBackslash = 37, KeyBackquote = 38,
                     KeyContextMenu = 39, Key0 = 40, Key9 = 49, KeyA = 50, KeyZ = 75, KeyBack = 76,
                     KeyForward = 77;

using Modifiers = std::uint8_t;
inline constexpr Modifiers ModShift = 1, ModControl = 2, ModOption = 4, ModCommand = 8;

enum class Cursor : std::uint8_t {
  Default = 0,
  Pointer = 1,
  Text = 2,
  Move = 3,
  ResizeLeftRight = 4,
  ResizeUpDown = 5,
  ResizeNWSE = 6,
  ResizeNESW = 7,
  NotAllowed = 8,
  Crosshair = 9,
  Grab = 10,
  Grabbing = 11,
  ResizeUp = 12,
  ResizeRight = 13,
  ResizeDown = 14,
  ResizeLeft = 15,
  ColumnResize = 16,
  RowResize = 17,
  VerticalText = 18,
  Copy = 19,
  Alias = 20,
  ContextMenu = 21,
  None = 22,
};

// The state of a data drag over a surface (events 21 to 23); the content writes
// Operation and Formats.
struct DataDragEvent {
  transfer::Offer Offer;  // without the reserved session format
  std::string Session;    // from this process's own drag; empty for drags from elsewhere
  std::any Local;
  transfer::Data Data;
  transfer::Operation Operation = transfer::OpNone;  // 0: refused here
  std::vector<transfer::Format> Formats;             // what the content reads on a drop
  bool HasFiles = false;
  bool Resolved = false;
};

struct SurfaceEvent {
  SurfaceEventKind Kind = SurfaceEventKind::Frame;
  double X = 0, Y = 0;
  int Button = 0;  // 0 primary, 1 secondary (also Control+primary), 2 other
  int Clicks = 0;
  double DX = 0, DY = 0;
  bool Precise = false;
  platform::Key Key = KeyNone;
  platform::Key PhysicalKey = KeyNone;
  Modifiers Mods = 0;
  bool Repeat = false;
  std::string Text;
  int Caret = 0;  // code points into the marked text
  bool Replace = false;
  int From = 0, To = 0;  // code points of the text last put into TextInputState.Text
  std::vector<std::string> Files;
  DataDragEvent* Drag = nullptr;  // the handler may write into it
  std::uint64_t ID = 0;
  AccessActionKind Action = AccessActionKind::Press;
  std::shared_ptr<platform::WebView> WebView;
};

struct SurfaceNative {
  std::uintptr_t HWND = 0;
  bool Composed = false;
  std::uintptr_t View = 0, Layer = 0, Widget = 0, GLArea = 0, Canvas = 0;
};

// UTF-16 units of the field's whole text.
struct TextRange {
  std::int64_t Start = 0, End = 0;
  bool operator==(const TextRange&) const = default;
};

struct TextSelection {
  TextRange Range;
  bool Reversed = false;
  std::int64_t Caret() const { return Reversed ? Range.Start : Range.End; }
};

// The focused field, for the input method; ranges in UTF-16 units.
class TextInputClient {
 public:
  virtual ~TextInputClient() = default;
  struct Bounds {
    RectF Rect;
    TextRange Actual;
    bool Ok = false;
  };
  virtual Bounds BoundsForRange(TextRange r) = 0;
  virtual std::optional<int> IndexForPoint(double x, double y) = 0;
  virtual std::optional<TextRange> MarkedRange() = 0;
  // none: the marked text, else the selection
  virtual void ReplaceText(std::optional<TextRange> r, const std::string& text) = 0;
  virtual TextSelection Selection() = 0;
  virtual void SetMarkedText(std::optional<TextRange> r, const std::string& text, TextRange selected) = 0;
  virtual std::pair<std::string, TextRange> TextForRange(TextRange r) = 0;
  virtual void UnmarkText() = 0;
};

struct TextInputState {
  bool Active = false;
  RectF Caret;
  std::string Text;
  int Start = 0, End = 0;  // code points in Text
  std::shared_ptr<TextInputClient> Client;
  bool NoInputMethod = false;
};

struct WebViewPlacement {
  std::shared_ptr<platform::WebView> WebView;
  RectF Frame;
  RectF Clip;
  std::vector<RectF> Covers;  // native content above the web view
  // Inside Clip (half-open) and inside no Cover.
  bool At(double x, double y) const;
};

struct DragRequest {
  transfer::Data Data;  // a snapshot
  transfer::Operation Operations = transfer::OpNone;
  std::string Session;
  double X = -1, Y = -1;  // both -1: the last pointer press
  std::vector<std::uint8_t> Preview;  // premultiplied BGRA rows, 4*Width bytes each
  int Width = 0, Height = 0;          // 0 and 0: no preview
  int HotX = 0, HotY = 0;
  std::function<void(const transfer::Result&)> Done;  // exactly once, main thread
};

class Surface {
 public:
  virtual ~Surface() = default;
  virtual void CancelDataDrag() = 0;
  virtual SurfaceNative Native() = 0;
  virtual base::Result<std::shared_ptr<platform::WebView>> NewWebView(const WindowOptions& opts,
                                                                      std::shared_ptr<WindowHandler> handler) = 0;
  virtual void PlaceWebViews(const std::vector<WebViewPlacement>& placements) = 0;
  // Premultiplied BGRA, stride bytes per row, in device pixels.
  virtual void PresentPixels(const std::uint8_t* pixels, int width, int height, int stride) = 0;
  virtual double RefreshRate() = 0;
  virtual void RequestFrame() = 0;
  virtual void SetCursor(Cursor c) = 0;
  virtual void SetDropFormats(const std::vector<transfer::Format>& formats) = 0;
  virtual void SetTextInput(const TextInputState& state) = 0;
  struct Metrics {
    double Width = 0, Height = 0, Scale = 1;
  };
  virtual Metrics Size() = 0;
  virtual void StartDataDrag(DragRequest req) = 0;
  // The surface keeps the tree until the next call; hand over a new one each time.
  virtual void UpdateAccessibility(std::shared_ptr<const AccessTree> tree) = 0;
};

// Optional surface interfaces; the content tests for them with dynamic_cast.
class DamageSurface {
 public:
  virtual ~DamageSurface() = default;
  virtual void PresentDamage(const std::uint8_t* pixels, int width, int height, int stride,
                             const std::vector<Rect>& damaged) = 0;
};
class IdleSurface {
 public:
  virtual ~IdleSurface() = default;
  virtual void Idle() = 0;
};
class MaterialSurface {
 public:
  virtual ~MaterialSurface() = default;
  virtual bool ShowsMaterial() = 0;
};
class OccludableSurface {
 public:
  virtual ~OccludableSurface() = default;
  virtual bool Occluded() = 0;
};
class WideGamutSurface {
 public:
  virtual ~WideGamutSurface() = default;
  virtual bool WideGamut() = 0;
};
// Where the platform shows what was presented to the window's layers only when it
// commits them: the count of those commits so far.
class CommitSurface {
 public:
  virtual ~CommitSurface() = default;
  virtual std::uint64_t Commits() = 0;
};

// Letters (either case) 50-75, digits 40-49, space and US punctuation; 0 otherwise.
Key KeyForRune(char32_t r);
// With Control, Option or Command held, a press without a Key (a non-Latin layout)
// uses its PhysicalKey, so shortcuts work on every layout.
Key KeyByPosition(Key key, Key physical, Modifiers mods);
std::size_t UTF16Len(std::string_view s);
// The byte offset of the character that contains UTF-16 unit n (rounding down inside
// a surrogate pair); s.size() when s ends first.
std::size_t UTF16ByteOffset(std::string_view s, std::size_t n);
// Start the smaller, End the larger, each at least 0.
TextRange NormalizeTextRange(TextRange r);

}  // namespace ruvi::platform
