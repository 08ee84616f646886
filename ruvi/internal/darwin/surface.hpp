#pragma once
// The drawing surface of a native-content window: one layer-backed RuviSurfaceView
// filling the window's content and the record that holds its state. The content asks for
// frames (RequestFrame) and gets exactly one frame event per request, paced by the
// view's display link (or one-shot timers when there is none) at the screen's refresh,
// at most one per run-loop pass outside live resizing; processor-rendered pixels become
// the layer's contents through one copy (PresentPixels). Every input event on the view
// becomes one SurfaceEvent handed synchronously to the window's handler
// (surface_input.cpp). Main thread only.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ruvi/internal/darwin/objc.hpp"
#include "ruvi/internal/platform/surface.hpp"

namespace ruvi::darwin {

class window;
struct macDataSource;
struct accessElement;

// AppKit's NSRange; "not found" is Location kNotFound.
struct nsRange {
  std::uint64_t Location = 0, Length = 0;
  bool operator==(const nsRange&) const = default;
};
inline constexpr std::uint64_t kNotFound = 0x7fffffffffffffff;

}  // namespace ruvi::darwin

namespace ruvi::objc {
template <>
struct Encoding<darwin::nsRange> {
  static constexpr std::string_view value = "{_NSRange=QQ}";
};
template <>
struct Encoding<darwin::nsRange*> {
  static constexpr std::string_view value = "^{_NSRange=QQ}";
};
}  // namespace ruvi::objc

namespace ruvi::darwin {

// Frames are paced on a monotonic clock: the wall clock may be set back or on at any
// time. Tests put a clock of their own in frameNow's place.
using frameTime = std::chrono::steady_clock::time_point;
extern frameTime (*frameNow)();

struct surface final : platform::Surface,
                       platform::MaterialSurface,
                       platform::OccludableSurface,
                       platform::WideGamutSurface,
                       platform::CommitSurface {
  window* w = nullptr;      // the owning window record (it owns this surface)
  objc::ID view;            // the RuviSurfaceView; owned
  objc::ID tracking;        // its tracking area; owned
  objc::ID link;            // its display link, retained; nil: frames paced by timers
  bool linkRunning = false;  // the link is not paused
  bool due = false;          // the next tick delivers a requested frame
  bool timing = false;       // a one-shot frame timer is armed (only without link)
  bool resized = false;      // size or backing scale changed since the last frame
  frameTime lastFrame{};     // when the last frame was sent or postponed
  std::uint64_t framePass = 0;  // the run-loop pass of the last frame sent; 0 at first
  platform::Cursor cursor = platform::Cursor::Default;
  bool inside = false;     // the pointer is inside the view
  bool ctrlClick = false;  // a Control-click is in progress
  platform::TextInputState input;
  std::string marked;  // the composition when the field has no text-input client
  nsRange markedSel;
  bool accessOn = false;
  std::shared_ptr<const platform::AccessTree> access;
  std::unordered_map<std::uint64_t, std::shared_ptr<accessElement>> elements;  // access.cpp
  objc::ID topLevel;
  bool updating = false;
  transfer::Operation dragOperation = transfer::OpNone;  // accepted at the latest drop-target event
  std::shared_ptr<macDataSource> dataDrag;               // the running drag it started, or none
  std::vector<platform::WebViewPlacement> placed;

  // Tears the surface down once (the window's tear-down, after it was marked closed).
  void destroy();
  // Tears the accessibility export down (access.cpp; called by destroy).
  void destroyAccess();
  // Hands ev to the window's handler unless the window is closed; its answer.
  bool send(const platform::SurfaceEvent& ev);
  bool closed() const;
  double scale();
  // The frame interval in nanoseconds.
  std::int64_t refresh();
  bool presentsWithTransaction();
  // The frame event now: resized cleared, pass and time noted, kind 0 sent.
  void drawFrame();
  // An event's position in view points (top-left origin).
  void location(objc::ID ev, double& x, double& y);
  // Drop target (surface_drag.cpp): AppKit's dragging info as the drag event of kind 21,
  // 22 or 23 (the content's answer); kind 21's accepted operation in AppKit's bits (0:
  // refused); the info's place in view points.
  bool nativeDataEvent(objc::ID info, platform::SurfaceEventKind kind);
  std::uint64_t nativeDataOperation(objc::ID info);
  void dragPoint(objc::ID info, double& x, double& y);

  void CancelDataDrag() override;
  platform::SurfaceNative Native() override;
  base::Result<std::shared_ptr<platform::WebView>> NewWebView(const platform::WindowOptions& opts,
                                                              std::shared_ptr<platform::WindowHandler> handler) override;
  void PlaceWebViews(const std::vector<platform::WebViewPlacement>& placements) override;
  void PresentPixels(const std::uint8_t* pixels, int width, int height, int stride) override;
  // The same with the buffer's length: a buffer shorter than stride × height shows nothing.
  void presentPixels(const std::uint8_t* pixels, std::size_t length, int width, int height, int stride);
  double RefreshRate() override;
  void RequestFrame() override;
  void SetCursor(platform::Cursor c) override;
  void SetDropFormats(const std::vector<transfer::Format>& formats) override;
  void SetTextInput(const platform::TextInputState& state) override;
  Metrics Size() override;
  void StartDataDrag(platform::DragRequest req) override;
  void UpdateAccessibility(std::shared_ptr<const platform::AccessTree> tree) override;
  bool ShowsMaterial() override;
  bool Occluded() override;
  bool WideGamut() override;
  std::uint64_t Commits() override;

  // Text input (surface_text.cpp): the input method's queries and edits, forwarded to
  // the field's client in UTF-16 ranges, or answered from the mirror of the field's text
  // and the open composition, whose changes go to the content as events 10 and 11.
  bool hasMarkedText();
  nsRange markedRange();
  nsRange selectedRange();
  // A UTF-16 range of the composed text as characters of the field's text (mirror mode).
  std::pair<std::int64_t, std::int64_t> textRange(std::uint64_t location, std::uint64_t length);
  // An autoreleased NSAttributedString, or nil; actual (when given) gets the range covered.
  objc::ID substring(std::uint64_t location, std::uint64_t length, nsRange* actual);
  void setMarkedText(const std::string& text, nsRange selected, nsRange replacement);
  void insertText(const std::string& text, nsRange replacement);
  void unmarkText();

  // Cursors (surface_cursor.cpp): makes the cursor current unless the pointer is over an
  // embedded web view.
  void applyCursor();
  // The open embedded web view that takes the pointer at a surface point, front to
  // back; none where native content covers it or no placement holds it (embedded.cpp).
  std::shared_ptr<window> webViewAt(double x, double y) const;
  // Puts the placed clip views in the order of the list (back to front), when they are
  // not, keeping the window's first responder.
  void stackWebViews(const std::vector<std::shared_ptr<window>>& list);
};

// Makes the surface of a native-content window (width × height points) and registers
// it; the caller puts the view into the window's content.
std::shared_ptr<surface> createSurface(window& w, double width, double height);
// The live surface of a view: none without one or when its window is closed.
std::shared_ptr<surface> surfaceOf(objc::ID view);
// Registers RuviSurfaceView (main thread, once).
void registerSurfaceClass();
// The count of main run-loop passes (starts at 1).
std::uint64_t runLoopPasses();

// Drags (surface_drag.cpp): RuviDragSource and RuviDragProvider, registered before
// RuviSurfaceView (main thread, once); the view's five drop-target methods, appended to
// its method table; the entries of the drag tables (running drags, their providers).
void registerDataDragClasses();
void appendDataDragMethods(std::vector<objc::MethodDef>& methods);
std::pair<std::size_t, std::size_t> dataDragEntries();

// Input (surface_input.cpp): the key tables and translations, and the view's input
// methods as registered.
platform::Modifiers eventMods(objc::ID ev);
platform::Key eventKey(objc::ID ev);
platform::Key physicalKey(objc::ID ev);
platform::Key namedKey(std::uint16_t code);
std::string stringOf(objc::ID obj);
std::int64_t runesBefore(std::string_view text, std::int64_t units);
// The characters a key types into a field without input method: no control characters,
// DEL or AppKit's function-key characters (U+F700 to U+F8FF).
std::string typedChars(std::string_view text);
// The text-input methods of the surface view (surface_text.cpp), appended in
// registration order.
void appendTextMethods(std::vector<objc::MethodDef>& methods);
// The NSCursor of a shape (AppKit's shared cursors are not retained), and the one
// transparent cursor of the process (surface_cursor.cpp).
objc::ID nsCursor(platform::Cursor c);
objc::ID noCursor();
// The surface view's input methods, appended to its method table in registration order.
void appendInputMethods(std::vector<objc::MethodDef>& methods);
// The keyboard functions the physical-key translation needs (bound by the surface loader).
struct keyboardAPI {
  std::int64_t (*CGEventGetIntegerValueField)(const void* event, std::uint32_t field) = nullptr;
  std::uint32_t (*KBGetLayoutType)(std::int16_t type) = nullptr;
  std::uint8_t (*LMGetKbdType)() = nullptr;
};
const keyboardAPI& keyboard();

}  // namespace ruvi::darwin
