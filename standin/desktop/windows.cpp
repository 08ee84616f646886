// The virtual desktop's window server: application windows in a stacking order by level,
// spaces, occlusion, the window under the pointer, where injected events go, and the
// composer that draws windows into screenshots.
#include <atomic>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "standin/desktop/internal.hpp"

namespace zrd {
namespace {

// Models a window server: records live in a map by id, while a separate front-to-back list of ids
// decides stacking, hit testing, occlusion and drawing. The exported calls lock the desktop mutex
// around this shared state, and those that change what is on screen usually report it through the
// change hook. Injected events enter at RouteEvent, which picks a target, may change the frontmost
// application and passes the event to the connected one. ComposeWindows walks the list from the
// back, renders each eligible window into its own buffer and blends that into the output.
constexpr uint64_t kJoinAllSpaces = 1u << 0, kFullScreenAuxiliary = 1u << 8;
// Spaces from this number up belong to full-screen windows; InCurrentSpace tells the two sorts
// apart by this bound alone.
constexpr int kFirstFullScreenSpace = 1000;
constexpr char kTitleFont[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr double kTitleSize = 13;

// One window's record. The frame is x, y, width and height in desktop units, which the composer
// multiplies by its scale. Being shown means having a place in the stacking order, not being on
// screen: a minimized window, or one in another space, keeps its place.
struct Win {
  uint64_t id = 0;
  int32_t pid = 0;
  uintptr_t owner = 0;
  double frame[4] = {};
  long level = 0;
  bool shown = false, minimized = false, shadow = true, ignoresMouse = false, fullScreen = false;
  bool titleVisible = true, titleTransparent = false, nonActivating = false, key = false;
  double alpha = 1, titleBar = 0;
  // A sharing value of 0 keeps the window out of composed pictures. formerSpace is where the
  // window returns when it leaves full screen.
  int sharing = 1, space = 1, formerSpace = 1;
  uint64_t collection = 0;
  uint8_t background[4] = {236, 236, 236, 255};
  std::string title;
  std::vector<zrd_paint> paint;
  struct Picture {
    uintptr_t key = 0;
    size_t w = 0, h = 0;
    std::vector<uint8_t> rgba;
  };
  std::map<size_t, Picture> pictures;  // of image items, by index
};

struct Hooks {
  int32_t pid = 0;
  zrd_app_event_fn events = nullptr;
  zrd_front_fn front = nullptr;
  zrd_change_fn changed = nullptr;
};

struct Server {
  std::map<uint64_t, Win> wins;
  std::vector<uint64_t> order;  // ordered in, front to back
  // Ids start at 1 because 0 stands for no window in the grabs, in hit tests and as the relative
  // of an ordering.
  uint64_t next = 1;
  int current = 1, nextFullScreen = kFirstFullScreenSpace;
  uint64_t grab[3] = {};  // the window pressed with the left, right and other button
};

Server& S() {
  static auto* s = new Server;  // never destroyed: stand-ins may call in at exit
  return *s;
}
Hooks hooks;  // the application's connection, not desktop state: it survives resets
zrd_app_event_fn elsewhere = nullptr;  // hears presses that another application or no window gets
// Raised by each reset. Ids start again at 1 then, so an id kept from before a reset may name a
// different window; comparing generations reveals that.
uint64_t generation = 1;

// The pointer stays valid while other windows come and go, as map nodes don't move, but not past
// this window's closing or a reset.
Win* Find(uint64_t id) {
  auto it = S().wins.find(id);
  return it == S().wins.end() ? nullptr : &it->second;
}

bool InCurrentSpace(const Win& w) {
  const int cur = S().current;
  // With only the join bit a window shows in space 3 but not in space 1000; with the auxiliary bit
  // as well it shows in both.
  if (w.collection & kJoinAllSpaces) return cur < kFirstFullScreenSpace || (w.collection & kFullScreenAuxiliary) != 0;
  return w.space == cur;
}

bool OnScreen(const Win& w) { return w.shown && !w.minimized && InCurrentSpace(w); }

struct Box {
  double x, y, w, h;
};

bool Intersect(const Box& a, const Box& b, Box& out) {
  const double x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  const double x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
  // Boxes that merely touch don't intersect. The negated comparisons also reject NaN coordinates.
  if (!(x1 > x0) || !(y1 > y0)) return false;
  out = {x0, y0, x1 - x0, y1 - y0};
  return true;
}

// a without b, as up to four boxes.
void Subtract(const Box& a, const Box& b, std::vector<Box>& out) {
  Box i{};
  if (!Intersect(a, b, i)) {
    out.push_back(a);
    return;
  }
  // The strips above and below take a's full width, those at the sides only the height of the
  // overlap, so no two pieces overlap. Taking (2, 3, 4, 4) out of (0, 0, 10, 10) leaves (0, 0, 10,
  // 3), (0, 7, 10, 3), (0, 3, 2, 4) and (6, 3, 4, 4).
  if (i.y > a.y) out.push_back({a.x, a.y, a.w, i.y - a.y});
  if (i.y + i.h < a.y + a.h) out.push_back({a.x, i.y + i.h, a.w, a.y + a.h - i.y - i.h});
  if (i.x > a.x) out.push_back({a.x, i.y, i.x - a.x, i.h});
  if (i.x + i.w < a.x + a.w) out.push_back({i.x + i.w, i.y, a.x + a.w - i.x - i.w, i.h});
}

Box FrameOf(const Win& w) { return {w.frame[0], w.frame[1], w.frame[2], w.frame[3]}; }

// Starts with the window's pieces on the displays and cuts away the frame of each window in front;
// whatever is left is visible. A window in front counts as covering at any alpha above 0, even
// when it is translucent.
bool Visible(const Win& w) {
  if (!OnScreen(w)) return false;
  std::vector<Box> left;
  for (const auto& d : Displays()) {
    Box b{};
    if (Intersect(FrameOf(w), {d.x, d.y, d.w, d.h}, b)) left.push_back(b);
  }
  for (uint64_t id : S().order) {
    // The list runs front to back, so everything from here on lies behind the window.
    if (id == w.id) break;
    const Win* above = Find(id);
    if (!above || !OnScreen(*above) || !(above->alpha > 0)) continue;
    std::vector<Box> rest;
    for (const Box& b : left) Subtract(b, FrameOf(*above), rest);
    left.swap(rest);
    if (left.empty()) return false;
  }
  return !left.empty();
}

// Puts the window into the order: above or below relative, else at the front or back
// of its level; levels stay sorted, higher ones in front.
void Place(Win& w, int place, uint64_t relative) {
  auto& order = S().order;
  // Taken out first, so that the positions computed below count only the other windows.
  order.erase(std::remove(order.begin(), order.end(), w.id), order.end());
  if (place == zrd_place_out) {
    w.shown = false;
    return;
  }
  // A window that was out joins the space in use now; restacking one already shown leaves it in
  // its space. Windows that join all spaces or are full screen keep theirs.
  if (!w.shown && !(w.collection & kJoinAllSpaces) && !w.fullScreen) w.space = S().current;
  w.shown = true;
  // Relies on every id in the order having a record, which zrd_window_close keeps true by removing
  // both.
  auto levelOf = [](uint64_t id) { return Find(id)->level; };
  // lo and hi bound the slots open to this level. With levels 3, 0, 0 already there, a window of
  // level 0 gets lo = 1 and hi = 3: slot 1 is the front of its level and slot 3 the back.
  size_t lo = 0, hi = 0;
  while (lo < order.size() && levelOf(order[lo]) > w.level) ++lo;
  hi = lo;
  while (hi < order.size() && levelOf(order[hi]) == w.level) ++hi;
  size_t at = place > 0 ? lo : hi;
  auto rel = std::find(order.begin(), order.end(), relative);
  if (relative != 0 && rel != order.end()) {
    at = size_t(rel - order.begin()) + (place > 0 ? 0 : 1);
    // A relative in another level can't pull the window out of its own; it ends up at the nearest
    // end of its level.
    at = std::clamp(at, lo, hi);
  }
  order.insert(order.begin() + long(at), w.id);
}

uint64_t WindowAt(double x, double y) {
  for (uint64_t id : S().order) {
    const Win* w = Find(id);
    // Windows that are fully transparent or ignore the mouse let the point fall through to the
    // next one behind.
    if (!w || !OnScreen(*w) || w->ignoresMouse || !(w->alpha > 0)) continue;
    if (x >= w->frame[0] && y >= w->frame[1] && x < w->frame[0] + w->frame[2] && y < w->frame[1] + w->frame[3])
      return id;
  }
  return 0;
}

bool AppHasShownWindow(int32_t pid) {
  for (uint64_t id : S().order)
    if (const Win* w = Find(id); w && w->pid == pid && OnScreen(*w)) return true;
  return false;
}

void Front(int32_t pid) {
  const int32_t was = zrd_frontmost_pid();
  if (was == pid) return;
  // Stored before the hook runs, so a hook that asks for the frontmost application sees the new
  // one. The hook hears only changes that the connected application gains or loses by.
  zrd_set_frontmost(pid);
  if (hooks.front && (pid == hooks.pid || was == hooks.pid)) hooks.front(pid);
}

int Button(uint32_t type) {
  switch (type) {
    case zrd_event_right_down:
    case zrd_event_right_up:
    case zrd_event_right_dragged:
      return 1;
    case zrd_event_other_down:
    case zrd_event_other_up:
    case zrd_event_other_dragged:
      return 2;
    default:
      // Left-button events land here, as index 0 of the grabs.
      return 0;
  }
}

void Deliver(const zrd_event& e, const Win* w) {
  // Events for other applications' windows are dropped here. The owner value given at creation
  // goes along, so the receiver can find its own object.
  if (hooks.events && w && w->pid == hooks.pid) hooks.events(&e, w->owner);
}

// --- the composer -------------------------------------------------------------------

// c over one pixel at coverage cover (0..255), both unpremultiplied: a translucent colour
// over a transparent pixel keeps its colour (a window's own buffer starts transparent).
void Over(uint8_t* px, const uint8_t c[4], unsigned cover) {
  // An opaque colour at full coverage gives a == 1 below, and so exactly c: most of a
  // screenshot's pixels take this way, which skips the arithmetic (several seconds a
  // screenshot in a sanitizer build, against the program's 1.5 s screenshot wait).
  if (c[3] == 255 && cover == 255) {
    std::memcpy(px, c, 4);
    return;
  }
  // a is the colour's effective opacity and oa that of the result. White at cover 51 over opaque
  // black gives a = 0.2 and oa = 1, so each channel becomes 51.
  const double a = c[3] * cover / (255.0 * 255.0), da = px[3] / 255.0;
  const double oa = a + da * (1 - a);
  // Nothing to add, and with oa at 0 the division below would have no meaning.
  if (!(a > 0) || !(oa > 0)) return;
  for (int k = 0; k < 3; ++k) px[k] = uint8_t(std::lround((c[k] * a + px[k] * da * (1 - a)) / oa));
  px[3] = uint8_t(std::lround(oa * 255));
}

// A part of a window's pixels: the canvas shows window pixels from (ox, oy).
struct Part {
  Canvas c;
  long ox = 0, oy = 0;
};

void Fill(const Part& p, long x0, long y0, long x1, long y1, const uint8_t color[4]) {
  // Moves the rectangle from window pixels to canvas pixels and clips it, so callers may pass
  // rectangles that reach outside the part.
  x0 = std::max(x0 - p.ox, 0L);
  y0 = std::max(y0 - p.oy, 0L);
  x1 = std::min(x1 - p.ox, long(p.c.w));
  y1 = std::min(y1 - p.oy, long(p.c.h));
  for (long y = y0; y < y1; ++y)
    for (long x = x0; x < x1; ++x) Over(&p.c.px[(size_t(y) * p.c.w + size_t(x)) * 4], color, 255);
}

// Callers round edges instead of sizes, so neighbours stay flush: an item from 10.4 to 20.8 covers
// pixels 10 to 20, and one that starts at 20.8 begins at 21.
long Px(double v, double scale) { return std::lround(v * scale); }

// Atomic because zrd_set_image_source stores it without taking the desktop mutex.
std::atomic<zrd_image_source> g_imageSource{nullptr};

// An image item: the source's picture at the item's size in pixels, inside the clip.
void PaintImage(const Part& part, const zrd_paint& p, double scale, long x0, long y0, long x1, long y1) {
  // Loaded once, so the null check and the call see the same function.
  const zrd_image_source source = g_imageSource.load();
  const long ix = Px(p.rect[0], scale), iy = Px(p.rect[1], scale);
  const long iw = Px(p.rect[0] + p.rect[2], scale) - ix, ih = Px(p.rect[1] + p.rect[3], scale) - iy;
  // The cap bounds the buffer allocated next and keeps both sizes within int.
  if (!source || iw <= 0 || ih <= 0 || iw > 16384 || ih > 16384) return;
  std::vector<uint8_t> img(size_t(iw) * size_t(ih) * 4);
  // The source always draws the whole item, even when only a part is wanted; clipping happens in
  // the copy below.
  if (!source(p.image, int(iw), int(ih), img.data())) return;
  const Canvas& c = part.c;
  for (long y = std::max(y0, part.oy); y < std::min(y1, part.oy + long(c.h)); ++y)
    for (long x = std::max(x0, part.ox); x < std::min(x1, part.ox + long(c.w)); ++x) {
      const uint8_t* s = &img[(size_t(y - iy) * size_t(iw) + size_t(x - ix)) * 4];
      Over(&c.px[(size_t(y - part.oy) * c.w + size_t(x - part.ox)) * 4], s, 255);
    }
}

void PaintItem(const Part& part, const zrd_paint& p, double scale, const Win::Picture* picture) {
  Box r{};
  // Everything is drawn inside rect and clip together; an item whose clip misses it draws nothing.
  if (!Intersect({p.rect[0], p.rect[1], p.rect[2], p.rect[3]}, {p.clip[0], p.clip[1], p.clip[2], p.clip[3]}, r)) return;
  const long x0 = Px(r.x, scale), y0 = Px(r.y, scale), x1 = Px(r.x + r.w, scale), y1 = Px(r.y + r.h, scale);
  if (p.kind == zrd_paint_image) {
    PaintImage(part, p, scale, x0, y0, x1, y1);
    return;
  }
  if (p.kind == zrd_paint_picture) {
    if (!picture || picture->w == 0 || picture->h == 0 || !(p.rect[2] > 0) || !(p.rect[3] > 0)) return;
    const Canvas& c = part.c;
    const double rx = p.rect[0] * scale, ry = p.rect[1] * scale, rw = p.rect[2] * scale, rh = p.rect[3] * scale;
    for (long y = std::max(y0, part.oy); y < std::min(y1, part.oy + long(c.h)); ++y) {
      // Samples the nearest source row at the pixel's centre. For a picture 2 rows high drawn 4
      // pixels high, the rows work out as 0.25, 0.75, 1.25 and 1.75, hence 0, 0, 1, 1. The clamps
      // keep rounding at the edges inside the picture.
      const auto sy = std::min(picture->h - 1, size_t(std::max(0.0, (double(y) + 0.5 - ry) / rh * double(picture->h))));
      for (long x = std::max(x0, part.ox); x < std::min(x1, part.ox + long(c.w)); ++x) {
        const auto sx = std::min(picture->w - 1, size_t(std::max(0.0, (double(x) + 0.5 - rx) / rw * double(picture->w))));
        const uint8_t* in = &picture->rgba[(sy * picture->w + sx) * 4];
        Over(&c.px[(size_t(y - part.oy) * c.w + size_t(x - part.ox)) * 4], in, 255);
      }
    }
    return;
  }
  // Any kind not handled above is painted as a plain rectangle, the oval excepted.
  if (p.kind != zrd_paint_oval) {
    Fill(part, x0, y0, x1, y1, p.color);
    return;
  }
  // Centre and radii come from the whole rect, not the clipped one, so a clip cuts the oval off
  // instead of squeezing it.
  const double cx = (p.rect[0] + p.rect[2] / 2) * scale, cy = (p.rect[1] + p.rect[3] / 2) * scale;
  const double rx = p.rect[2] * scale / 2, ry = p.rect[3] * scale / 2;
  if (!(rx > 0) || !(ry > 0)) return;
  const Canvas& c = part.c;
  for (long y = std::max(y0, part.oy); y < std::min(y1, part.oy + long(c.h)); ++y)
    for (long x = std::max(x0, part.ox); x < std::min(x1, part.ox + long(c.w)); ++x) {
      // Scaled by the radii, the oval becomes a unit circle, and a pixel belongs to it when its
      // centre does.
      const double dx = (double(x) + 0.5 - cx) / rx, dy = (double(y) + 0.5 - cy) / ry;
      if (dx * dx + dy * dy <= 1)
        Over(&c.px[(size_t(y - part.oy) * c.w + size_t(x - part.ox)) * 4], p.color, 255);
    }
}

// The part of the window from its pixel (ox, oy), cw × ch pixels at the scale, in a buffer of its own.
std::vector<uint8_t> Render(const Win& w, double scale, long ox, long oy, size_t cw, size_t ch) {
  const long pw = std::max(0L, Px(w.frame[2], scale));
  // Zeroed, so pixels that nothing paints stay transparent and let the windows behind show.
  std::vector<uint8_t> px(cw * ch * 4, 0);
  const Part part{{px.data(), cw, ch}, ox, oy};
  // Layers go on from the back: background, title strip and its line, title text, then the paint
  // items in list order, which may therefore cover the title bar.
  Fill(part, 0, 0, pw, std::max(0L, Px(w.frame[3], scale)), w.background);
  if (w.titleBar > 0) {
    const long bar = Px(w.titleBar, scale);
    if (!w.titleTransparent) {
      static constexpr uint8_t strip[4] = {232, 232, 232, 255}, line[4] = {200, 200, 200, 255};
      Fill(part, 0, 0, pw, bar, strip);
      Fill(part, 0, bar - std::max(1L, Px(1, scale)), pw, bar, line);
    }
    // A part that begins below the bar can't show the title, so the measuring and drawing are
    // skipped.
    if (w.titleVisible && !w.title.empty() && oy < bar) {
      static constexpr uint8_t ink[4] = {30, 30, 30, 255}, none[4] = {0, 0, 0, 0};
      const double size = kTitleSize * scale;
      // Without a canvas this call serves only for the text's advance, which is needed to centre
      // it.
      const long advance = DrawText({nullptr, 0, 0}, kTitleFont, size, ink, none, 0, 0, w.title);  // files: the system's font file
      if (advance > 0) {
        const long lineHeight = std::lround(size * 1.17);  // the face's ascender to descender
        // Centred over the whole window, then shifted to the part: with pw 400, advance 100 and ox
        // 30 the text starts at 120.
        DrawText(part.c, kTitleFont, size, ink, none, (pw - advance) / 2 - ox, (bar - lineHeight) / 2 - oy, w.title);  // files: the system's font file
      }
    }
  }
  for (size_t i = 0; i < w.paint.size(); ++i) {
    // Pictures belong to items by index; a picture item that has none yet gets null and draws
    // nothing.
    const auto pic = w.pictures.find(i);
    PaintItem(part, w.paint[i], scale, pic == w.pictures.end() ? nullptr : &pic->second);
  }
  return px;
}

}  // namespace

void ComposeWindows(uint8_t* out, size_t w, size_t h, double x, double y, double scale) {
  // Walked from the back, so that each window is blended over those behind it.
  const auto& order = S().order;
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const Win* win = Find(*it);
    if (!win || !OnScreen(*win) || win->sharing == 0 || !(win->alpha > 0)) continue;
    // Only the window's part inside the output is drawn.
    const long wx = Px(win->frame[0] - x, scale), wy = Px(win->frame[1] - y, scale);
    const long pw = std::max(0L, Px(win->frame[2], scale)), ph = std::max(0L, Px(win->frame[3], scale));
    // sx to ex and sy to ey bound the window's own pixels that fall inside the output. A window
    // 100 wide at wx = -30 in an output 50 wide has sx = 30 and ex = 80, so 50 columns are drawn.
    const long sx = std::max(0L, -wx), sy = std::max(0L, -wy);
    const long ex = std::min(pw, long(w) - wx), ey = std::min(ph, long(h) - wy);
    if (ex <= sx || ey <= sy) continue;
    const size_t cw = size_t(ex - sx), ch = size_t(ey - sy);
    const std::vector<uint8_t> px = Render(*win, scale, sx, sy, cw, ch);
    // Alpha applies to the finished window as a whole, so its overlapping items don't show through
    // one another.
    const unsigned cover = unsigned(std::lround(255 * std::clamp(win->alpha, 0.0, 1.0)));
    for (size_t r = 0; r < ch; ++r) {
      uint8_t* row = &out[(size_t(wy + sy) + r) * w * 4 + size_t(wx + sx) * 4];
      for (size_t col = 0; col < cw; ++col) Over(row + col * 4, &px[(r * cw + col) * 4], cover);
    }
  }
}

void RouteEvent(const zrd_event& e) {
  switch (e.type) {
    case zrd_event_left_down:
    case zrd_event_right_down:
    case zrd_event_other_down: {
      const uint64_t id = WindowAt(e.x, e.y);
      // Remembered per button, so drags and the release reach the window that was pressed even
      // after the pointer has left it. A press on no window stores 0, and its drags and release
      // then go nowhere.
      S().grab[Button(e.type)] = id;
      const Win* w = Find(id);
      // A non-activating window still receives the press, but the frontmost application stays as
      // it is.
      if (w && !w->nonActivating) {
        Front(w->pid);
      } else if (!w && hooks.pid != 0 && zrd_frontmost_pid() == hooks.pid && AppHasShownWindow(hooks.pid)) {
        // A press outside all windows takes the front from the connected application, though only
        // if that application has a window on screen.
        Front(0);
      }
      // Comes after Front, so the application learns that it is in front before it hears of the
      // press.
      Deliver(e, w);
      if (elsewhere && hooks.pid != 0 && !(w && w->pid == hooks.pid)) elsewhere(&e, 0);
      break;
    }
    case zrd_event_left_up:
    case zrd_event_right_up:
    case zrd_event_other_up:
    case zrd_event_left_dragged:
    case zrd_event_right_dragged:
    case zrd_event_other_dragged: {
      uint64_t& grabbed = S().grab[Button(e.type)];
      Deliver(e, Find(grabbed));
      // Cleared only after delivery, so the release itself still reaches the pressed window.
      if (e.type == zrd_event_left_up || e.type == zrd_event_right_up || e.type == zrd_event_other_up) grabbed = 0;
      break;
    }
    case zrd_event_mouse_moved:
    case zrd_event_scroll:
      // Moves and scrolls ignore grabs and go to whatever window lies under the pointer now.
      Deliver(e, Find(WindowAt(e.x, e.y)));
      break;
    case zrd_event_key_down:
    case zrd_event_key_up:
    case zrd_event_flags_changed: {
      bool takes = false;
      if (hooks.events && hooks.pid != 0) {
        takes = zrd_frontmost_pid() == hooks.pid;
        // An on-screen key window lets the connected application take keys while another one is
        // frontmost.
        for (const auto& [id, w] : S().wins) takes = takes || (w.pid == hooks.pid && w.key && OnScreen(w));
      }
      if (takes) {
        hooks.events(&e, 0);
      } else {
        // Keys the connected application doesn't take are tried as an edit command instead.
        EditCommand(e);
      }
      break;
    }
    default:
      break;
  }
}

void ResetWindows() {
  // Drops windows, order and grabs, and returns to space 1. The hooks live outside the server and
  // stay connected.
  S() = Server{};
  ++generation;
  NoteChange();
}

void NoteChange() {
  // The exported calls hold the desktop lock while this hook runs.
  if (hooks.changed) hooks.changed();
}

}  // namespace zrd

using zrd::Find;
using zrd::Mutex;
using zrd::S;

extern "C" {

uint64_t zrd_window_new(int32_t pid, uintptr_t owner) {
  std::lock_guard lock(Mutex());
  zrd::Win w;
  w.id = S().next++;
  w.pid = pid;
  w.owner = owner;
  // Only provisional: the first ordering in moves a plain window to the space in use then. Until
  // that call the window is in no stacking order and not shown.
  w.space = S().current;
  S().wins[w.id] = w;
  return w.id;
}

int zrd_window_close(uint64_t id) {
  std::lock_guard lock(Mutex());
  if (!Find(id)) return 0;
  auto& order = S().order;
  order.erase(std::remove(order.begin(), order.end(), id), order.end());
  S().wins.erase(id);
  // Otherwise a button still held would go on pointing at a window that no longer exists.
  for (uint64_t& g : S().grab)
    if (g == id) g = 0;
  zrd::NoteChange();
  return 1;
}

int zrd_window_set_frame(uint64_t id, double x, double y, double width, double height) {
  std::lock_guard lock(Mutex());
  zrd::Win* w = Find(id);
  if (!w) return 0;
  // Negative sizes become 0.
  const double f[4] = {x, y, std::max(0.0, width), std::max(0.0, height)};
  // Setting the same frame again succeeds without firing the change hook.
  if (std::memcmp(f, w->frame, sizeof f) == 0) return 1;
  std::memcpy(w->frame, f, sizeof f);
  zrd::NoteChange();
  return 1;
}

int zrd_window_frame(uint64_t id, double* xywh) {
  std::lock_guard lock(Mutex());
  const zrd::Win* w = Find(id);
  if (!w) return 0;
  std::memcpy(xywh, w->frame, sizeof w->frame);
  return 1;
}

int zrd_window_set(uint64_t id, const char* property, double v) {
  std::lock_guard lock(Mutex());
  zrd::Win* w = Find(id);
  if (!w || !property) return 0;
  const std::string p = property;
  const bool on = v != 0;
  if (p == "level") {
    w->level = long(v);
    // The order is kept sorted by level, so a shown window must be placed anew; a hidden one gets
    // its place when it is ordered in.
    if (w->shown) zrd::Place(*w, zrd_place_above, 0);
  } else if (p == "minimized") {
    w->minimized = on;
  } else if (p == "alpha") {
    w->alpha = v;
  } else if (p == "shadow") {
    w->shadow = on;
  } else if (p == "ignoresMouse") {
    w->ignoresMouse = on;
  } else if (p == "sharing") {
    w->sharing = int(v);
  } else if (p == "collection") {
    w->collection = uint64_t(v);
  } else if (p == "fullScreen") {
    // A repeated value must not use up another space or overwrite formerSpace with the full-screen
    // one.
    if (on == w->fullScreen) return 1;
    w->fullScreen = on;
    if (on) {
      // A window in space 1 that goes full screen first gets space 1000, and the desktop switches
      // there; leaving brings both back to 1. A later full screen gets 1001, as numbers aren't
      // reused before a reset.
      w->formerSpace = w->space;
      w->space = S().nextFullScreen++;
      S().current = w->space;
    } else {
      w->space = w->formerSpace;
      S().current = w->space;
    }
  } else if (p == "titleBar") {
    w->titleBar = std::max(0.0, v);
  } else if (p == "titleVisible") {
    w->titleVisible = on;
  } else if (p == "titleTransparent") {
    w->titleTransparent = on;
  } else if (p == "nonActivating") {
    w->nonActivating = on;
  } else if (p == "key") {
    w->key = on;
  } else {
    // Unknown names change nothing. "shown" and "space" end up here too: they can be read but not
    // set.
    return 0;
  }
  zrd::NoteChange();
  return 1;
}

double zrd_window_get(uint64_t id, const char* property) {
  std::lock_guard lock(Mutex());
  const zrd::Win* w = Find(id);
  // NaN marks an unknown window or property, since 0 is an ordinary value.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  if (!w || !property) return nan;
  const std::string p = property;
  if (p == "level") return double(w->level);
  if (p == "minimized") return w->minimized;
  if (p == "alpha") return w->alpha;
  if (p == "shadow") return w->shadow;
  if (p == "ignoresMouse") return w->ignoresMouse;
  if (p == "sharing") return w->sharing;
  if (p == "collection") return double(w->collection);
  if (p == "fullScreen") return w->fullScreen;
  if (p == "titleBar") return w->titleBar;
  if (p == "titleVisible") return w->titleVisible;
  if (p == "titleTransparent") return w->titleTransparent;
  if (p == "nonActivating") return w->nonActivating;
  if (p == "key") return w->key;
  if (p == "shown") return w->shown;
  if (p == "space") return w->space;
  return nan;
}

int zrd_window_set_background(uint64_t id, const uint8_t rgba[4]) {
  std::lock_guard lock(Mutex());
  zrd::Win* w = Find(id);
  if (!w) return 0;
  std::memcpy(w->background, rgba, 4);
  zrd::NoteChange();
  return 1;
}

int zrd_window_set_title(uint64_t id, const char* utf8) {
  std::lock_guard lock(Mutex());
  zrd::Win* w = Find(id);
  if (!w) return 0;
  w->title = utf8 ? utf8 : "";
  return 1;
}

void zrd_set_image_source(zrd_image_source source) { zrd::g_imageSource = source; }

int zrd_window_set_paint(uint64_t id, const zrd_paint* items, size_t n) {
  std::lock_guard lock(Mutex());
  zrd::Win* w = Find(id);
  if (!w) return 0;
  w->paint.assign(items, items + (items ? n : 0));
  // Drops pictures whose index is past the new list or no longer a picture item. Call this before
  // zrd_window_set_image, as a picture set for an index the new list lacks is lost here.
  std::erase_if(w->pictures, [&](const auto& e) { return e.first >= w->paint.size() || w->paint[e.first].kind != zrd_paint_picture; });
  return 1;
}

int zrd_window_set_image(uint64_t id, size_t index, uintptr_t key, const uint8_t* rgba, size_t width, size_t height) {
  std::lock_guard lock(Mutex());
  zrd::Win* w = Find(id);
  if (!w) return 0;
  auto& pic = w->pictures[index];
  // The same nonzero key and size count as the same pixels and skip the copy, so changed pixels
  // need a new key; with key 0 they are copied each time.
  if (pic.key == key && key != 0 && pic.w == width && pic.h == height) return 1;
  pic.key = key;
  // Null pixels empty the picture, and PaintItem then skips the item.
  pic.w = rgba ? width : 0;
  pic.h = rgba ? height : 0;
  pic.rgba.assign(rgba, rgba + (rgba ? width * height * 4 : 0));
  return 1;
}

int zrd_window_order(uint64_t id, int place, uint64_t relative) {
  std::lock_guard lock(Mutex());
  zrd::Win* w = Find(id);
  if (!w) return 0;
  zrd::Place(*w, place, relative);
  zrd::NoteChange();
  return 1;
}

size_t zrd_window_list(uint64_t* ids, size_t max) {
  std::lock_guard lock(Mutex());
  const auto& order = S().order;
  if (ids)
    for (size_t i = 0; i < max && i < order.size(); ++i) ids[i] = order[i];
  // With null ids the result is the full count, for sizing a buffer; otherwise it is the number
  // written. Minimized windows and those in other spaces are included.
  return ids ? std::min(max, order.size()) : order.size();
}

uint64_t zrd_window_at(double x, double y) {
  std::lock_guard lock(Mutex());
  return zrd::WindowAt(x, y);
}

int zrd_window_visible(uint64_t id) {
  std::lock_guard lock(Mutex());
  const zrd::Win* w = Find(id);
  return w && zrd::Visible(*w) ? 1 : 0;
}

uintptr_t zrd_window_owner(uint64_t id) {
  std::lock_guard lock(Mutex());
  const zrd::Win* w = Find(id);
  return w ? w->owner : 0;
}

int32_t zrd_window_pid(uint64_t id) {
  std::lock_guard lock(Mutex());
  const zrd::Win* w = Find(id);
  return w ? w->pid : 0;
}

uint64_t zrd_window_generation(void) {
  std::lock_guard lock(Mutex());
  return zrd::generation;
}

int zrd_current_space(void) {
  std::lock_guard lock(Mutex());
  return S().current;
}

void zrd_switch_space(int space) {
  std::lock_guard lock(Mutex());
  // Spaces count from 1; lower numbers are ignored without a change report.
  if (space < 1) return;
  S().current = space;
  zrd::NoteChange();
}

void zrd_set_app_hooks(int32_t pid, zrd_app_event_fn events, zrd_front_fn front, zrd_change_fn changed) {
  std::lock_guard lock(Mutex());
  zrd::hooks = {pid, events, front, changed};
}

void zrd_set_elsewhere_hook(zrd_app_event_fn fn) {
  std::lock_guard lock(Mutex());
  zrd::elsewhere = fn;
}

}  // extern "C"
