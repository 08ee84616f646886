// The displays: their places, scales and framebuffers (filled with a colour, a PNG
// or text), the Dock, and screenshots of what they show with the windows over them.
#include "standin/desktop/state.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "standin/desktop/desktop.h"
#include "standin/desktop/internal.hpp"

using zrd::Display;
using zrd::State;
using zrd::D;
using zrd::FindDisplay;
using zrd::Contains;
using zrd::ReadPng;
using zrd::Mutex;

namespace zrd {

// Takes no lock itself, unlike the C functions below, so the caller has to hold Mutex() while the
// list is copied. The copies carry place and scale but no pixels.
std::vector<DisplayInfo> Displays() {
  std::vector<DisplayInfo> out;
  for (const auto& d : D().displays) out.push_back({d.id, d.x, d.y, d.w, d.h, d.scale});
  return out;
}

}  // namespace zrd

extern "C" {

// Place and size are in points, and the scale is pixels per point. The place is not compared with
// that of other displays, so two may overlap; where one has to be chosen, the earlier in the list
// wins.
int zrd_add_display(uint32_t id, double x, double y, double w, double h, double scale) {
  std::lock_guard lock(Mutex());
  D();
  // The negated comparisons also refuse NaN, which would slip through a plain w <= 0. The upper
  // bound keeps either side of the framebuffer within 32768 pixels.
  if (FindDisplay(id) || !(w > 0) || !(h > 0) || !(scale > 0) || w * scale > 32768 || h * scale > 32768) return -1;
  // The pixel size is rounded, not cut: 1440.3 points at scale 2 are 2880.6, so 2881 pixels.
  Display d{id, x, y, w, h, scale, size_t(std::lround(w * scale)), size_t(std::lround(h * scale)), {}};
  // Four bytes a pixel, in the order red, green, blue, alpha. A new display starts as transparent
  // black.
  d.pixels.assign(d.pw * d.ph * 4, 0);
  State().displays.push_back(std::move(d));
  return 0;
}

void zrd_clear_displays(void) {
  std::lock_guard lock(Mutex());
  D().displays.clear();
}

// Stores the four bytes as given, alpha included; nothing is blended with what was there.
int zrd_fill_color(uint32_t id, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  std::lock_guard lock(Mutex());
  Display* d = FindDisplay(id);
  if (!d) return -1;
  for (size_t i = 0; i < d->pixels.size(); i += 4) {
    d->pixels[i] = r;
    d->pixels[i + 1] = g;
    d->pixels[i + 2] = b;
    d->pixels[i + 3] = a;
  }
  return 0;
}

// The picture goes to the top left corner, pixel for pixel, without regard to the scale. When
// reading fails the framebuffer stays as it was.
int zrd_fill_png(uint32_t id, const char* path) {
  std::lock_guard lock(Mutex());
  Display* d = FindDisplay(id);
  std::vector<uint8_t> rgba;
  size_t w = 0, h = 0;
  if (!d || !ReadPng(path, rgba, w, h)) return -1;  // files: the picture a test script names
  // Only the common part is copied: a 100 by 50 picture on an 80 by 60 framebuffer gives 80 pixels
  // of 50 rows, and the lowest 10 rows keep their content.
  size_t cw = std::min(w, d->pw), ch = std::min(h, d->ph);
  // Row by row, because the two buffers have different row lengths.
  for (size_t y = 0; y < ch; ++y) std::memcpy(&d->pixels[y * d->pw * 4], &rgba[y * w * 4], cw * 4);
  return 0;
}

// The position is in global points, but size goes to DrawText unscaled and so counts framebuffer
// pixels. DrawText locks Mutex() again, so that has to be a mutex its owning thread can take
// twice.
int zrd_draw_text(uint32_t id, const char* font, double size, const uint8_t fg[4], const uint8_t bg[4], double x,
                  double y, const char* utf8) {
  std::lock_guard lock(Mutex());
  Display* d = FindDisplay(id);
  if (!d || !utf8) return -1;
  // From global points to pixels of this display: x 1500 on a display that starts at 1440 with
  // scale 2 becomes 120.
  const long ox = std::lround((x - d->x) * d->scale), oy = std::lround((y - d->y) * d->scale);
  return zrd::DrawText({d->pixels.data(), d->pw, d->ph}, font, size, fg, bg, ox, oy, utf8) < 0 ? -1 : 0;  // files: the system's font file
}

// Hands out the framebuffer itself, not a copy, and the lock is gone once this returns. The
// pointer goes stale when the display is removed or its scale is set.
uint8_t* zrd_framebuffer(uint32_t id, size_t* width, size_t* height) {
  std::lock_guard lock(Mutex());
  Display* d = FindDisplay(id);
  if (!d) return nullptr;
  if (width) *width = d->pw;
  if (height) *height = d->ph;
  return d->pixels.data();
}

// With ids null the answer is the number of displays holding the point; otherwise at most max are
// written and the number written is returned. Three matches with max 2 give 2.
uint32_t zrd_displays_at(double x, double y, uint32_t* ids, uint32_t max) {
  std::lock_guard lock(Mutex());
  uint32_t n = 0;
  for (auto& d : D().displays) {
    double f[4] = {d.x, d.y, d.w, d.h};
    if (!Contains(f, x, y)) continue;
    if (ids && n < max) ids[n] = d.id;
    ++n;
  }
  return ids ? std::min(n, max) : n;
}

uint32_t zrd_display_ids(uint32_t* ids, uint32_t max) {
  std::lock_guard lock(Mutex());
  uint32_t n = 0;
  for (auto& d : D().displays) {
    if (ids && n < max) ids[n] = d.id;
    ++n;
  }
  return ids ? std::min(n, max) : n;
}

// Answers 1 for a known display and 0 otherwise, unlike the setters, which use 0 and -1. xywh must
// have room for four doubles.
int zrd_display_bounds(uint32_t id, double* xywh) {
  std::lock_guard lock(Mutex());
  D();
  Display* d = FindDisplay(id);
  if (!d) return 0;
  xywh[0] = d->x;
  xywh[1] = d->y;
  xywh[2] = d->w;
  xywh[3] = d->h;
  return 1;
}

int zrd_set_display_info(uint32_t id, double rotation, int builtin, const char* name) {
  std::lock_guard lock(Mutex());
  D();
  Display* d = FindDisplay(id);
  if (!d) return -1;
  d->rotation = rotation;
  d->builtin = builtin != 0;
  d->name = name ? name : "";
  return 0;
}

// The name is copied to a string of the calling thread, so the pointer outlives the lock. It holds
// until the same thread next asks about a known display.
int zrd_display_info(uint32_t id, double* rotation, int* builtin, const char** name) {
  static thread_local std::string answer;
  std::lock_guard lock(Mutex());
  D();
  Display* d = FindDisplay(id);
  if (!d) return 0;
  if (rotation) *rotation = d->rotation;
  if (builtin) *builtin = d->builtin;
  answer = d->name;
  if (name) *name = answer.c_str();
  return 1;
}

void zrd_set_dock(int edge, double size) {
  std::lock_guard lock(Mutex());
  D().dockEdge = edge;
  // Without a Dock the size is forced to 0, so zrd_dock cannot report a thickness for no edge.
  D().dockSize = edge == zrd_dock_none ? 0 : size;
}

int zrd_dock(double* size) {
  std::lock_guard lock(Mutex());
  if (size) *size = D().dockSize;
  return D().dockEdge;
}

void zrd_set_capture(int outcome, double delay, const char* description) {
  std::lock_guard lock(Mutex());
  auto& d = D();
  d.captureOutcome = outcome;
  // A negative delay or NaN becomes 0, since neither is greater than 0.
  d.captureDelay = delay > 0 ? delay : 0;
  d.captureError = description ? description : "";
}

// A request counts even when it is refused. The description points into captureAnswer, which the
// next request overwrites.
int zrd_capture_request(double* delay, const char** description) {
  std::lock_guard lock(Mutex());
  auto& d = D();
  ++d.captureRequests;
  int outcome = d.captureOutcome;
  d.captureAnswer = d.captureError;
  // Missing permission overrules the scripted outcome, but a scripted description is kept. The
  // default text goes to captureAnswer alone, so captureError is unchanged for later requests.
  if (!d.granted[zrd_permission_screen_recording]) {
    outcome = zrd_capture_error;
    if (d.captureAnswer.empty()) d.captureAnswer = "The user declined screen recording";
  }
  if (delay) *delay = d.captureDelay;
  if (description) *description = d.captureAnswer.c_str();
  return outcome;
}

void zrd_capture_finished(void) {
  std::lock_guard lock(Mutex());
  ++D().captureFinished;
}

// Returns the requests and hands out the finished ones, so a caller can compare the two.
int zrd_captures(int* finished) {
  std::lock_guard lock(Mutex());
  auto& d = D();
  if (finished) *finished = d.captureFinished;
  return d.captureRequests;
}

// The result comes from calloc and belongs to the caller, who frees it. The image takes its scale
// from the display under the centre of the rectangle, else from the first one it overlaps, else 1.
uint8_t* zrd_capture_pixels(double x, double y, double w, double h, size_t* pw, size_t* ph) {
  std::lock_guard lock(Mutex());
  auto& ds = D().displays;
  double scale = 1;
  const Display* at = nullptr;
  for (auto& d : ds) {
    double f[4] = {d.x, d.y, d.w, d.h};
    if (Contains(f, x + w / 2, y + h / 2)) {
      at = &d;
      break;
    }
  }
  // Runs only when no display holds the centre. The comparisons are strict, so a display that
  // merely touches the rectangle's edge does not count.
  for (auto& d : ds) {
    if (at) break;
    if (x < d.x + d.w && x + w > d.x && y < d.y + d.h && y + h > d.y) at = &d;
  }
  if (at) scale = at->scale;
  const double sw = std::round(w * scale), sh = std::round(h * scale);
  // Cleared before the checks, so a failed capture reports a size of 0 by 0.
  if (pw) *pw = 0;
  if (ph) *ph = 0;
  if (!(sw >= 1) || !(sh >= 1) || sw > 65536 || sh > 65536) return nullptr;
  const size_t W = size_t(sw), H = size_t(sh);
  // Zeroed memory matters: pixels outside the displays are not written below and stay transparent.
  auto* out = static_cast<uint8_t*>(std::calloc(W * H, 4));
  if (!out) return nullptr;
  // Each output pixel shows the first display holding its centre. Which display
  // columns a column reads depends on the column only, so they are found once, not
  // once a pixel (npos: outside that display).
  constexpr size_t npos = size_t(-1);
  std::vector<size_t> colPx(ds.size() * W, npos);
  for (size_t i = 0; i < ds.size(); ++i) {
    const Display& d = ds[i];
    for (size_t col = 0; col < W; ++col) {
      // Samples at the pixel's centre, without averaging: at capture scale 1 from x 0, column 0
      // looks at 0.5, which on a display at 0 with scale 2 is pixel 1.
      const double gx = x + (double(col) + 0.5) / scale;
      // The clamp covers rounding of the pixel width: 100.2 points at scale 2 have 200 columns,
      // yet the point 100.1 computes to 200 and is brought back to 199.
      if (gx >= d.x && gx < d.x + d.w) colPx[i * W + col] = std::min(d.pw - 1, size_t((gx - d.x) * d.scale));
    }
  }
  std::vector<size_t> rowPy(ds.size());
  for (size_t row = 0; row < H; ++row) {
    const double gy = y + (double(row) + 0.5) / scale;
    for (size_t i = 0; i < ds.size(); ++i) {
      const Display& d = ds[i];
      rowPy[i] = gy >= d.y && gy < d.y + d.h ? std::min(d.ph - 1, size_t((gy - d.y) * d.scale)) : npos;
    }
    uint8_t* line = out + row * W * 4;
    for (size_t col = 0; col < W; ++col) {
      for (size_t i = 0; i < ds.size(); ++i) {
        const size_t px = colPx[i * W + col];
        if (rowPy[i] == npos || px == npos) continue;
        std::memcpy(line + col * 4, &ds[i].pixels[(rowPy[i] * ds[i].pw + px) * 4], 4);
        break;
      }
    }
  }
  // Comes last because the windows lie over the display pixels copied above.
  zrd::ComposeWindows(out, W, H, x, y, scale);
  if (pw) *pw = W;
  if (ph) *ph = H;
  return out;
}

// The size in points stays and the pixel size follows the new scale. The old picture is dropped
// for a transparent one, so it has to be filled again.
int zrd_set_display_scale(uint32_t id, double scale) {
  std::lock_guard lock(Mutex());
  Display* d = FindDisplay(id);
  if (!d || !(scale > 0) || d->w * scale > 32768 || d->h * scale > 32768) return -1;
  d->scale = scale;
  d->pw = size_t(std::lround(d->w * scale));
  d->ph = size_t(std::lround(d->h * scale));
  d->pixels.assign(d->pw * d->ph * 4, 0);
  zrd::NoteChange();
  return 0;
}

int zrd_remove_display(uint32_t id) {
  std::lock_guard lock(Mutex());
  auto& ds = D().displays;
  auto it = std::find_if(ds.begin(), ds.end(), [id](const Display& d) { return d.id == id; });
  if (it == ds.end()) return -1;
  ds.erase(it);
  zrd::NoteChange();
  return 0;
}

// Works on a malloc copy, which the caller frees, so the windows composed into it leave no trace
// in the framebuffer.
uint8_t* zrd_display_image(uint32_t id, size_t* width, size_t* height) {
  std::lock_guard lock(Mutex());
  Display* d = FindDisplay(id);
  if (!d || d->pixels.empty()) return nullptr;
  auto* out = static_cast<uint8_t*>(std::malloc(d->pixels.size()));
  if (!out) return nullptr;
  std::memcpy(out, d->pixels.data(), d->pixels.size());
  zrd::ComposeWindows(out, d->pw, d->ph, d->x, d->y, d->scale);
  if (width) *width = d->pw;
  if (height) *height = d->ph;
  return out;
}

}  // extern "C"
