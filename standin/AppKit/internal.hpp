#pragma once
// Shared inside the AppKit stand-in: the application's state that the menus, the status
// bar and the geometry classes read, and the conversions between the desktop's
// top-left points and AppKit's bottom-left ones.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "standin/CoreFoundation/cf.hpp"

struct tiff;  // libtiff's TIFF

namespace appkit {

// libtiff reading bytes in memory, its messages silenced (bitmaprep.cpp); mem must outlive
// the handle. Null when libtiff refuses the bytes.
struct TIFFMemory {
  const uint8_t* data;
  uint64_t size, at = 0;
};
tiff* OpenTIFF(TIFFMemory& mem);

// Adds NSApp's application-wide services (controller.cpp) and its appearance
// (appearance.cpp) to the registered NSApplication.
void AddControllerMethods(Class app);
void AddAppearanceMethods(Class app);
// NSAppearance's current appearance (never nil: NSApp's effective one when none was
// set), and whether an appearance is the dark one (appearance.cpp).
id CurrentAppearance();
bool AppearanceIsDark(id appearance);

struct Point {
  double x, y;
};

// A bitmap's pixels: unpremultiplied RGBA, rows top to bottom; srgb when its colour space
// is sRGB (PNG written from it says so).
struct Pixels {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
  bool srgb = true;
};
// The pixels of an NSBitmapImageRep (bitmaprep.cpp); null for anything else.
Pixels* BitmapPixels(id rep);
// The current graphics context's bitmap and its image interpolation (drawing.cpp); nil
// and 0 without a current context.
id CurrentBitmap();
long CurrentInterpolation();
// An autoreleased NSImage of size points holding the PNG files, one per pixel size
// (image.cpp); drawing takes the smallest at or above the size drawn, else the largest.
id ImageOfFiles(const std::vector<std::pair<int, std::string>>& files, double points);
struct Size {
  double w, h;
};
struct Rect {
  Point o;
  Size s;
};

// NSApp (nil before sharedApplication).
id SharedApp();
bool AppActive();
// Makes ev NSApp's current event for the life of the scope (nil: none).
class CurrentEvent {
 public:
  explicit CurrentEvent(id ev);
  ~CurrentEvent();
  CurrentEvent(const CurrentEvent&) = delete;
  CurrentEvent& operator=(const CurrentEvent&) = delete;

 private:
  id was_;
};
// A mouse event of the type (autoreleased).
id MouseEvent(unsigned long type);

// The main display's height in points (0 without a display): the flip base.
double MainHeight();
// A desktop rectangle (top-left origin) in AppKit's screen coordinates, and back.
Rect ToAppKit(double x, double y, double w, double h);
// The pointer in AppKit's screen coordinates.
Point PointerOnScreen();

// An autoreleased NSString of the text; the text of an NSString.
id Str(const std::string& s);
inline std::string Text(id s) { return cf::Text(reinterpret_cast<CFTypeRef>(s)); }
// An autoreleased NSArray of the objects.
id Array(const std::vector<id>& items);

// NSApp's menus and the responder chain (menus.cpp).
void AddApplicationMenus(Class app);
// Records that NSApp performed a standard action of the responder chain.
void RecordAppAction(SEL cmd);
// Sends action to target; with no target, along the responder chain (NSApp, else
// recorded as unhandled). Answers whether anything handled it.
bool SendAction(SEL action, id target, id sender);
// Runs a menu's tracking until the desktop answers; then performs the chosen item.
void TrackMenu(id menu, Point at, id view);
// A Command key-down (main thread) performs the main menu's matching key equivalent
// before any view sees the key; false when no enabled item takes it.
bool PerformKeyEquivalent(id ev);
// A window (NSWindow) at a frame in AppKit coordinates, made for the status bar (+1).
id NewWindowAt(Rect frame);

// --- events ---------------------------------------------------------------------------

// An NSEvent's fields. A mouse event made from the desktop's stream carries its screen
// point until it is sent: locationInWindow is then taken against the window's frame.
struct EventFields {
  unsigned long type = 0;
  short subtype = 0;
  long data1 = 0, data2 = 0;
  id window = nullptr;  // retained by the event
  Point location{};     // in the window (bottom-left), or on the screen while fromScreen
  bool fromScreen = false;
  unsigned long flags = 0;
  long clickCount = 0, button = 0;
  double timestamp = 0, dx = 0, dy = 0;
  unsigned short keyCode = 0;
  std::string characters, unmodified;
  bool repeat = false;
  bool precise = false;  // trackpad deltas in points rather than wheel lines
};
// The characters a key types on the desktop's keyboard layout, with Shift or without.
std::string KeyCharacters(int64_t keycode, bool shift);
// A new event (autoreleased); its fields.
id NewEvent(const EventFields& f);
EventFields& EventOf(id ev);
// Posts an event to NSApp's queue (any thread).
void PostToApp(id ev);
// Runs fn on the main thread on a later turn of its run loop (any thread).
void Later(std::function<void()> fn);
// Runs what Later queued and the events waiting in NSApp's queue until none is left
// (main thread); answers how many things ran.
int Settle();
// NSEvent's monitor methods (monitors.cpp), added to the registered class.
void AddMonitorMethods(Class event);
// This application's event (+1) after the local monitors: the same, a replacement (+1) or
// nil when a monitor dropped it (main thread).
id FilterLocal(id ev);
// A press of this application (its window set) or elsewhere (window nil) reaches the
// shown popovers (popover.cpp): a transient one that it falls outside of asks its
// delegate and closes (main thread).
void PopoversSeePress(id ev);
// Registers NSViewController and NSPopover (popover.cpp), after the window classes.
void RegisterPopovers();
// The key window resigns, and no window takes over (a press on the menu bar).
void ResignKey();
// The application became active or resigned (main thread): key status follows.
void AppActiveChanged(bool active);
// Brings the application to the front (activation), telling its delegate.
void ActivateApp();

// --- responders, views and windows ----------------------------------------------------

// The object of the responder chain from start (views, then the window) that answers
// action, or nil.
id ResponderFor(SEL action, id start);
// The target of an action sent to no target: the key window's responder chain, the key
// window and its delegate, the main window's, NSApp and its delegate (nil: none).
id ActionTarget(SEL action);
// A view's input context (retained by the view; nil until made).
id& ViewInputContext(id view);
// A test hid the class's method ("NSCursor columnResizeCursor", zrak_hide).
bool HiddenMethod(const char* cls, SEL sel);
// An NSImage's pixels (its PNG source at its size); false for images without one.
bool ImagePixels(id image, Pixels& out);
// Shows panel (retained until answered) as a sheet of kind on window, recorded in the
// desktop with the settings (JSON), and calls answered with the script's OK (true) or
// Cancel on the main run loop (panels.cpp).
void ShowSheet(id panel, const char* kind, id window, const std::string& settings, std::function<void(bool)> answered);
// NSImage's TIFFRepresentation (tiffrep.cpp): its pixels as TIFF data; nil without any.
id TIFFRepresentationOf(id image, SEL);
// A view's window (weak), set on a whole tree; the paint of a view's window is redone.
id ViewWindow(id view);
void SetViewWindow(id view, id window);
void ViewChanged(id view);
// A rectangle of a view in its window's coordinates (bottom-left).
Rect ViewRectInWindow(id view, Rect r);
// The paint items of a view tree in a window of the height (top-left points).
struct PaintItem {
  int kind;
  double rect[4], clip[4];
  uint8_t color[4];
  uint64_t image = 0;    // an image item's picture (views answering _zrPaintImage)
  id contents = nullptr;  // a picture item's layer contents (a CGImage)
  id metalLayer = nullptr;  // or its CAMetalLayer, whose last presented drawable shows
};
void CollectPaint(id view, double windowHeight, const double clip[4], std::vector<PaintItem>& out);
// Sends sel (no argument) to every view of the tree.
void SendToTree(id view, const char* sel);
// The tree's views in order (depth first, the view first).
void TreeViews(id view, std::vector<id>& out);
// The window's paint is redone; windows re-read their occlusion on a later turn.
void RepaintWindow(id window);
void RepaintAll();
// An NSColor's sRGB components (0 to 1); false for nil.
bool ColorComponents(id color, double rgba[4]);
// An NSScreen of the desktop's display (autoreleased), and the display a global
// rectangle lies on most (its centre's, else the main one).
id ScreenOf(uint32_t display);
uint32_t DisplayFor(Rect appkit);
Rect DisplayFrame(uint32_t id, bool visible);
// NSApp's windows (weak), in the order made.
std::vector<id>& Windows();
id KeyWindow();
id MainWindow();
// Sends an event to its window: mouse events to the window under them, keys to the key window.
void DispatchEvent(id ev);
// NSApp's presentation options (full screen).
void SetPresentationOptions(unsigned long options);
unsigned long PresentationOptions();
// Windows re-read their occlusion and the displays on a later turn (any thread).
void ScheduleWindowCheck();
// NSWindow's automatic tabbing switch.
bool& AllowsTabbing();
// Key-value observers of "effectiveAppearance" on windows hear of an appearance change.
void WindowsAppearanceChanged();
// The defaults store's text under key ("" when none).
std::string DefaultString(const char* key);

// --- pasteboards and dragging (pasteboard.cpp, dragging.cpp) ---------------------------

// The drag pasteboard (NSPasteboardNameDrag).
id DragPasteboard();
// Writes the NSPasteboardItems to the desktop's pasteboard (zrd_board_*), after what it
// holds; promised types stay with their providers.
void WriteToBoard(int board, const std::vector<id>& items);
// NSView's dragging-session method (dragging.cpp), added to the registered class.
void AddDraggingMethods(Class view);
// An event NSApp is about to send, while this application's drag runs: a drag of the
// pointer moves it, the release drops it, Escape cancels it. True when it took the event.
bool DragTakesEvent(id ev);

// --- frame pacing and tracking (displaylink.cpp, tracking.cpp) -------------------------

// A view was marked as needing display: it is displayed (updateLayer) when the main run
// loop is about to wait; DisplayPending displays the marked views of a window now (nil:
// of every window).
void ViewNeedsDisplay(id view, bool on);
void DisplayPending(id window);
// Installs (once) the observer of the main run loop's wait that displays the marked views
// and then repaints the windows when layer contents or presented drawables changed.
void EnsureDisplayObserver();
// NSView's display link, update-layer defaults and backing-change hook; NSScreen's
// refresh rate and gamut; NSView's tracking areas.
void AddFramePacingMethods(Class view);
void AddScreenDeviceMethods(Class screen);
void AddTrackingMethods(Class view);
// The desktop display of an NSScreen.
uint32_t ScreenDisplay(id screen);
// Tracking areas hear of the pointer's move (entered, exited, moved, cursor update).
void TrackPointer(id ev);

}  // namespace appkit
