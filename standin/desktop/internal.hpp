#pragma once
// Shared inside the virtual desktop: its one lock, the displays the window composer
// draws on, text drawing with FreeType, and the window server's part (windows.cpp).
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "standin/desktop/desktop.h"

namespace zrd {

// Every call of the desktop holds it (recursive).
std::recursive_mutex& Mutex();

// A display as the composer sees it (caller holds Mutex).
struct DisplayInfo {
  uint32_t id;
  double x, y, w, h, scale;
};
std::vector<DisplayInfo> Displays();

// An RGBA pixel area, unpremultiplied.
struct Canvas {
  uint8_t* px;
  size_t w, h;
};
// Blends c over one pixel with coverage cover (0..255).
void Blend(uint8_t* px, const uint8_t c[4], unsigned cover);
// One line of UTF-8 text with the font file at size pixels, the line box's top left at
// (x, y) pixels of the canvas (only measured when canvas.px is null); its advance in
// pixels, or -1 for an unreadable font or text.
long DrawText(Canvas canvas, const char* font, double size, const uint8_t fg[4], const uint8_t bg[4], long x, long y,
              const std::string& utf8);

// Draws the windows on screen over out, which shows global points from (x, y) at scale
// (screenshots: windows shared with none are left out).
void ComposeWindows(uint8_t* out, size_t w, size_t h, double x, double y, double scale);
// An event of the stream that reached the applications.
void RouteEvent(const zrd_event& e);
// What the frontmost application's focused text field does with a key-down that
// reached it: Command+C copies its selection, Command+V pastes (desktop.cpp).
void EditCommand(const zrd_event& e);
// Forgets every window (a reset).
void ResetWindows();
// Tells the application's hook that windows, spaces or displays changed.
void NoteChange();
// Forgets other applications' drop targets and what they read (a reset).
void ResetDrags();
// Empties the log of "open" requests (a reset; openlog.cpp).
void ClearOpenLog();

}  // namespace zrd
