#pragma once
// Shared inside the AppKit stand-in: the application's state that the menus, the status
// bar and the geometry classes read, and the conversions between the desktop's
// top-left points and AppKit's bottom-left ones.
#include <cstdint>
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
// A window (NSWindow) at a frame in AppKit coordinates, made for the status bar (+1).
id NewWindowAt(Rect frame);

}  // namespace appkit
