// AppKit stand-in: windows (NSWindow, NSPanel, NSToolbar) as windows of the virtual
// desktop. Each window keeps its AppKit state here and mirrors what shows into its
// desktop window (frame, level, order, alpha, background, sharing, title bar, paint of
// its views), made again after a desktop reset. Key and main status follow the class's
// canBecomeKeyWindow and canBecomeMainWindow; delegates hear AppKit's notifications
// (full screen and occlusion on a later turn of the main run loop). The title bar is 28
// points high (52 with a toolbar) and holds the three standard buttons (14 points, 20
// apart) in a title-bar view inside a container view. Mouse presses on the title bar
// drag the window (a double click zooms or minimises as the user's preference says),
// presses near an edge of a resizable window resize it live, presses on the buttons
// close, minimise or zoom; the rest goes to the content view's hitTest: view.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "base/block.hpp"
#include "standin/AppKit/AppKit.h"
#include "standin/AppKit/internal.hpp"
#include "standin/QuartzCore/QuartzCore.h"
#include "standin/desktop/desktop.h"

// Keeps the state of each window and turns calls on it into changes of a matching desktop window.
// Desk creates that desktop window on demand, PushFrame and PushProps copy the state across, and
// Repaint rebuilds the picture from the views. Input comes in through DispatchEvent, which picks
// the window, activates the application and sets the key window, then reaches WindowSendEvent,
// which chooses between the frame, a running drag and the views. File-wide pointers hold the key
// and main windows, the drag in progress and the view that took the last press; none of them
// retains. Desktop coordinates run down from the top and window coordinates run up from the
// bottom, so values are flipped wherever they cross.
extern "C" void NSBeep(void);

extern "C" const uint8_t* zrcg_image_rgba(const void* img, size_t* width, size_t* height);

namespace appkit {
namespace {

// The style bits combine: a mask of 15 (1 + 2 + 4 + 8) is a titled window that can be closed,
// minimised and resized.
constexpr unsigned long kTitled = 1u << 0, kClosable = 1u << 1, kMiniaturizable = 1u << 2, kResizable = 1u << 3,
                        kNonActivating = 1u << 7, kFullScreen = 1u << 14, kFullSizeContent = 1u << 15;
constexpr unsigned long kFullScreenNone = 1u << 9;
// Measured in points. The buttons start 7 from the left at steps of 20, so they lie at x 7, 27 and
// 47. The edge value is the width of the band inside the frame where a press starts a resize.
constexpr double kBar = 28, kToolbarBar = 52, kButton = 14, kButtonStep = 20, kButtonLeft = 7, kEdge = 4;
constexpr long kModalResponseStop = -1000;
constexpr unsigned long kOptionsFullScreen = 0x400, kOptionsAutoHideMenuBar = 0x4;
constexpr unsigned long kOcclusionVisible = 1u << 1;
constexpr unsigned short kTabKey = 48, kEscapeKey = 53;
constexpr unsigned long kShift = 1u << 17;

// What a window knows about itself, apart from its desktop window. Views, colours and other
// objects marked retained are released by the destructor, while parents, children, sheets,
// delegates and responders are plain pointers. The self pointer stays null until Desk first runs,
// which is how Desk recognises a window that has no number yet.
struct WindowState {
  id self = nullptr;
  Rect frame{};
  unsigned long mask = 0, collection = 0;
  long level = 0, number = 0, tabbingMode = 0, titleVisibility = 0, sharing = 1;
  double alpha = 1;
  bool visible = false, shadow = true, opaque = true, movable = true, releasedWhenClosed = true,
       transparentBar = false, hidesOnDeactivate = false, ignoresMouse = false, miniaturized = false,
       documentEdited = false, liveResize = false, occlusionVisible = false, floating = false, toggling = false,
       placed = false;  // ever onscreen
  std::string title;
  id background = nullptr, contentView = nullptr, toolbar = nullptr, representedURL = nullptr,
     appearance = nullptr;  // retained
  id delegate = nullptr, firstResponder = nullptr, initialFirstResponder = nullptr;  // weak
  id container = nullptr, titlebar = nullptr, buttons[3] = {};                        // retained
  id parent = nullptr, sheetParent = nullptr, sheet = nullptr;                         // weak
  std::vector<id> children;                                                            // weak
  void* sheetHandler = nullptr;                                                        // a copied block
  Size minSize{0, 0}, maxSize{FLT_MAX, FLT_MAX};
  Rect userFrame{}, savedFrame{};
  bool hasUserFrame = false;
  std::vector<std::pair<id, std::string>> observers;  // key-value observers, weak
  // The desktop handle counts only while the stored generation equals the desktop's current one.
  // After a reset the old handle is stale, and Desk makes a new one.
  uint64_t desk = 0, generation = 0;
  ~WindowState();
};
objc::Slot<WindowState> windowState;

struct ToolbarState {
  std::string identifier;
  bool separator = true, visible = true;
};
objc::Slot<ToolbarState> toolbarState;

struct NoteState {
  std::string name;
  id object = nullptr;  // weak
};
objc::Slot<NoteState> noteState;

Class g_window = nullptr, g_panel = nullptr, g_note = nullptr;
std::vector<id> g_windows;  // weak, in the order made
id g_key = nullptr, g_main = nullptr, g_resumeKey = nullptr;
id g_mouseView = nullptr;  // the view a press went to, for its drags and release (weak)
long g_nextNumber = 1;
unsigned long g_presentation = 0;
std::atomic<bool> g_checkPending{false};
std::string g_displays;  // the displays as last seen: ids and scales

// The press point is in screen coordinates and the frame is the one at the press. Each step is
// worked out from these two and not from the previous step.
struct Drag {
  id window = nullptr;
  bool resize = false;
  bool left = false, right = false, bottom = false, top = false;
  Point start{};
  Rect frame{};
};
Drag g_drag;

WindowState::~WindowState() {
  // The file-wide pointers do not retain, so each one that names this window is cleared before its
  // memory goes.
  std::erase(g_windows, self);
  if (g_key == self) g_key = nullptr;
  if (g_main == self) g_main = nullptr;
  if (g_resumeKey == self) g_resumeKey = nullptr;
  if (g_drag.window == self) g_drag = Drag{};
  // A handle from an earlier generation belongs to a desktop that has been reset, so only a
  // current one is closed.
  if (desk && generation == zrd_window_generation()) zrd_window_close(desk);
  // Links between parent and child are weak in both directions, so both sides are undone here. A
  // sheet handler still present means the sheet never ended; its copy is released without being
  // called.
  for (id c : children)
    if (windowState(c).parent == self) windowState(c).parent = nullptr;
  if (parent) std::erase(windowState(parent).children, self);
  if (sheetHandler) _Block_release(sheetHandler);
  for (id v : {background, contentView, toolbar, representedURL, appearance, container, titlebar, buttons[0],
               buttons[1], buttons[2]})
    objc_release(v);
}

// Walks the class chain directly and sends no message. A null object is of no kind, so callers
// need no check of their own.
bool IsKind(id obj, Class cls) {
  for (Class c = obj ? object_getClass(obj) : nullptr; c; c = class_getSuperclass(c))
    if (c == cls) return true;
  return false;
}

bool Responds(id obj, const char* sel) {
  return obj && class_respondsToSelector(object_getClass(obj), sel_registerName(sel));
}

void Record(id self, SEL op, const std::string& args) {
  zrd_record_window_call(reinterpret_cast<uintptr_t>(self), sel_getName(op), args.c_str());
}

// The delegate hears a notification ("windowDidResize:" → NSWindowDidResizeNotification).
void Notify(id self, const char* sel) {
  id d = windowState(self).delegate;
  // A null delegate, or one without the method, ends it here, so callers notify without asking
  // first.
  if (!Responds(d, sel)) return;
  std::string name(sel);
  // Drops the leading w and the trailing colon. For "windowDidResize:", 16 characters long, the 14
  // from the second one give "indowDidResize", and the result is NSWindowDidResizeNotification.
  name = "NSW" + name.substr(1, name.size() - 2) + "Notification";
  id note = class_createInstance(g_note, 0);
  noteState(note) = {name, self};
  objc::Send<void>(d, sel, note);
  objc_release(note);
}

double BarHeight(const WindowState& w) {
  // Untitled and full-screen windows have no bar. Otherwise it is 52 points with a visible toolbar
  // and 28 without one or with a hidden one.
  if (!(w.mask & kTitled) || (w.mask & kFullScreen)) return 0;
  return w.toolbar && toolbarState(w.toolbar).visible ? kToolbarBar : kBar;
}

Rect ContentRect(const WindowState& w, Rect f) {
  if (w.mask & kFullSizeContent) return f;
  // The origin stays the same because y runs up and the bar lies at the top. A frame 300 high with
  // a plain bar holds content 272 high; the maximum with zero keeps a very low window from getting
  // a negative height.
  return {f.o, {f.s.w, std::max(0.0, f.s.h - BarHeight(w))}};
}
Rect FrameRect(const WindowState& w, Rect c) {
  if (w.mask & kFullSizeContent) return c;
  return {c.o, {c.s.w, c.s.h + BarHeight(w)}};
}

// Both conditions are needed: the style bit on a window that is not a panel has no effect.
bool NonActivating(id self) { return IsKind(self, g_panel) && (windowState(self).mask & kNonActivating); }

// --- the desktop's window -------------------------------------------------------------

void PushFrame(WindowState& w) {
  const Rect& f = w.frame;
  // The desktop measures from the top of the main display. With a main display 900 high, a window
  // at y 100 and 300 high goes to 900 - 100 - 300 = 500.
  zrd_window_set_frame(w.desk, f.o.x, MainHeight() - f.o.y - f.s.h, f.s.w, f.s.h);
}

void PushProps(WindowState& w) {
  // Sends the full set of properties whichever one changed, so setters need not know the name the
  // desktop uses. Without a desktop window there is nothing to update; Desk pushes the lot when it
  // makes one.
  if (!w.desk) return;
  zrd_window_set(w.desk, "level", double(w.level));
  zrd_window_set(w.desk, "alpha", w.alpha);
  zrd_window_set(w.desk, "shadow", w.shadow);
  zrd_window_set(w.desk, "ignoresMouse", w.ignoresMouse);
  zrd_window_set(w.desk, "sharing", double(w.sharing));
  zrd_window_set(w.desk, "collection", double(w.collection));
  zrd_window_set(w.desk, "minimized", w.miniaturized);
  zrd_window_set(w.desk, "titleBar", BarHeight(w));
  zrd_window_set(w.desk, "titleVisible", w.titleVisibility == 0);
  zrd_window_set(w.desk, "titleTransparent", w.transparentBar);
  zrd_window_set(w.desk, "nonActivating", NonActivating(w.self));
  zrd_window_set(w.desk, "key", g_key == w.self);
  double c[4] = {236 / 255.0, 236 / 255.0, 236 / 255.0, 1};
  ColorComponents(w.background, c);
  uint8_t rgba[4];
  for (int i = 0; i < 4; ++i) rgba[i] = uint8_t(std::lround(std::clamp(c[i], 0.0, 1.0) * 255));
  zrd_window_set_background(w.desk, rgba);
  zrd_window_set_title(w.desk, w.title.c_str());
}

// The window's desktop window, made (again) when the desktop does not know it.
uint64_t Desk(id self) {
  WindowState& w = windowState(self);
  const uint64_t gen = zrd_window_generation();
  if (w.desk && w.generation == gen) return w.desk;
  // Runs once in a window's life. The number and the place in the window list are kept when the
  // desktop window is made again after a reset, so a number handed out earlier stays valid.
  if (!w.self) {
    w.self = self;
    w.number = g_nextNumber++;
    g_windows.push_back(self);
    EnsureDisplayObserver();
  }
  w.desk = zrd_window_new(getpid(), reinterpret_cast<uintptr_t>(self));
  // The generation is stored with the handle before anything is pushed, so the next call to Desk
  // finds the pair current and does not make a second window.
  w.generation = gen;
  PushFrame(w);
  PushProps(w);
  // A window that was visible comes back onscreen by itself. Windows remade after a reset
  // therefore stack in the order in which they are asked for.
  if (w.visible) zrd_window_order(w.desk, zrd_place_above, 0);
  return w.desk;
}

void Repaint(id self) {
  WindowState& w = windowState(self);
  if (!Desk(self)) return;
  std::vector<PaintItem> items;
  // The starting clip is the whole window in y-down coordinates. CollectPaint narrows it wherever
  // a layer masks its contents.
  const double all[4] = {0, 0, w.frame.s.w, w.frame.s.h};
  if (w.contentView) CollectPaint(w.contentView, w.frame.s.h, all, items);
  // The buttons are added after the content, so they stay on top where the content reaches under
  // the title bar.
  if (w.container && BarHeight(w) > 0) {
    static constexpr uint8_t colours[3][4] = {{255, 95, 87, 255}, {254, 188, 46, 255}, {40, 200, 64, 255}};
    static constexpr uint8_t disabled[4] = {205, 205, 205, 255};
    for (int i = 0; i < 3; ++i) {
      id b = w.buttons[i];
      if (objc::Send<signed char>(b, "isHiddenOrHasHiddenAncestor")) continue;
      const Rect r = ViewRectInWindow(b, objc::Send<Rect>(b, "bounds"));
      PaintItem p{zrd_paint_oval, {r.o.x, w.frame.s.h - r.o.y - r.s.h, r.s.w, r.s.h}, {all[0], all[1], all[2], all[3]}, {}};
      // A disabled button is drawn in grey instead of its own colour. It is still present, and
      // FramePress still takes presses on it.
      const uint8_t* c = objc::Send<signed char>(b, "isEnabled") ? colours[i] : disabled;
      std::copy(c, c + 4, p.color);
      items.push_back(p);
    }
  }
  std::vector<zrd_paint> paint(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    paint[i].kind = items[i].kind;
    std::copy(items[i].rect, items[i].rect + 4, paint[i].rect);
    std::copy(items[i].clip, items[i].clip + 4, paint[i].clip);
    std::copy(items[i].color, items[i].color + 4, paint[i].color);
    paint[i].image = items[i].image;
  }
  // The paint list goes in before the images because each image is attached to an item by its
  // index, and items and paint share the same indexes.
  zrd_window_set_paint(w.desk, paint.data(), paint.size());
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].metalLayer) {
      // The callback is a plain function and cannot capture, so the desktop handle and the item's
      // index travel through this record. It lives on the stack, which requires the callback to
      // run before the call returns.
      struct Upload {
        uint64_t desk;
        size_t index;
      } up{w.desk, i};
      // Under the picture's lock: a drawable may be presented on another thread.
      const int shown = zrqc_layer_picture(
          items[i].metalLayer,
          +[](void* c, unsigned long serial, const unsigned char* rgba, size_t iw, size_t ih) {
            const auto* u = static_cast<const Upload*>(c);
            zrd_window_set_image(u->desk, u->index, serial, rgba, iw, ih);
          },
          &up);
      // A layer with no presented picture yet gets an empty image, so its item shows nothing.
      if (!shown) zrd_window_set_image(w.desk, i, 0, nullptr, 0, 0);
      continue;
    }
    if (!items[i].contents) continue;
    size_t iw = 0, ih = 0;
    const uint8_t* rgba = zrcg_image_rgba(items[i].contents, &iw, &ih);
    // The image's address is passed where the Metal branch passes the picture's serial number.
    zrd_window_set_image(w.desk, i, reinterpret_cast<uintptr_t>(items[i].contents), rgba, iw, ih);
  }
}

// --- title bar ------------------------------------------------------------------------

void LayoutTitlebar(id self) {
  WindowState& w = windowState(self);
  // A window that has not been titled has no container and nothing to lay out. The other callers
  // can therefore call this after any change without checking the style.
  if (!w.container) return;
  const double bar = (w.mask & kFullScreen) ? 0 : (w.toolbar && toolbarState(w.toolbar).visible ? kToolbarBar : kBar);
  // A bar of zero height, as in full screen, hides the container. The buttons then report a hidden
  // ancestor, and drawing and clicking both skip them.
  objc::Send<void>(w.container, "setHidden:", static_cast<signed char>(bar == 0));
  objc::Send<void>(w.container, "setFrame:", Rect{{0, w.frame.s.h - bar}, {w.frame.s.w, bar}});
  objc::Send<void>(w.titlebar, "setFrame:", Rect{{0, 0}, {w.frame.s.w, bar}});
  for (int i = 0; i < 3; ++i)
    objc::Send<void>(w.buttons[i], "setFrameOrigin:", Point{kButtonLeft + kButtonStep * i, (bar - kButton) / 2});
}

void MakeTitlebar(id self) {
  WindowState& w = windowState(self);
  // Made once, and only for a titled window. SetStyleMask calls this again, so a window that gains
  // a title later gets its bar then.
  if (w.container || !(w.mask & kTitled)) return;
  Class view = objc_getClass("NSView"), button = objc_getClass("NSButton");
  w.container = objc::Send(objc::Send(objc::AsId(view), "alloc"), "init");
  w.titlebar = objc::Send(objc::Send(objc::AsId(view), "alloc"), "init");
  objc::Send<void>(w.container, "addSubview:", w.titlebar);
  for (int i = 0; i < 3; ++i) {
    w.buttons[i] = objc::Send(objc::Send(objc::AsId(button), "alloc"), "init");
    objc::Send<void>(w.buttons[i], "setFrame:", Rect{{0, 0}, {kButton, kButton}});
    objc::Send<void>(w.titlebar, "addSubview:", w.buttons[i]);
  }
  objc::Send<void>(w.buttons[0], "setEnabled:", static_cast<signed char>((w.mask & kClosable) != 0));
  objc::Send<void>(w.buttons[1], "setEnabled:", static_cast<signed char>((w.mask & kMiniaturizable) != 0));
  objc::Send<void>(w.buttons[2], "setEnabled:", static_cast<signed char>((w.mask & kResizable) != 0));
  // The container is not part of the content view's tree, so its window is set by hand. Doing it
  // after the buttons are in place gives the whole subtree its window in one go, and until then
  // changes to these views repaint nothing.
  SetViewWindow(w.container, self);
  LayoutTitlebar(self);
}

// --- frames ---------------------------------------------------------------------------

void PlaceSheet(id parent) {
  const WindowState& p = windowState(parent);
  if (!p.sheet) return;
  Rect sf = windowState(p.sheet).frame;
  // The sheet is centred across the parent and hangs from the lower edge of its title bar. For a
  // parent at (100, 100), 600 by 500 with a bar of 28, a sheet of 400 by 200 goes to x 200 and y
  // 100 + 500 - 28 - 200 = 372.
  sf.o.x = p.frame.o.x + (p.frame.s.w - sf.s.w) / 2;
  sf.o.y = p.frame.o.y + p.frame.s.h - BarHeight(p) - sf.s.h;
  objc::Send<void>(p.sheet, "setFrame:display:", sf, static_cast<signed char>(1));
}

void SetWindowFrame(id self, Rect r) {
  WindowState& w = windowState(self);
  const Rect old = w.frame;
  // The scale depends on the display under the frame, so the old one has to be read before the new
  // frame is stored.
  const double oldScale = objc::Send<double>(self, "backingScaleFactor");
  w.frame = r;
  const bool resized = old.s.w != r.s.w || old.s.h != r.s.h;
  const bool moved = old.o.x != r.o.x || old.o.y != r.o.y;
  if (resized) {
    LayoutTitlebar(self);
    if (w.contentView) objc::Send<void>(w.contentView, "setFrame:", Rect{{0, 0}, ContentRect(w, r).s});
  }
  // Makes sure that there is a current desktop window before PushFrame uses its handle.
  Desk(self);
  PushFrame(w);
  if (moved) {
    // Child windows move by the same distance as their parent. The list is copied because a
    // child's frame method may change it.
    const std::vector<id> kids = w.children;
    for (id c : kids) {
      // The sheet is also a child, but PlaceSheet puts it in position below, so moving it here
      // would be a second move.
      if (c == w.sheet) continue;
      Rect cf = windowState(c).frame;
      cf.o.x += r.o.x - old.o.x;
      cf.o.y += r.o.y - old.o.y;
      objc::Send<void>(c, "setFrame:display:", cf, static_cast<signed char>(1));
    }
  }
  if (w.sheet && (moved || resized)) PlaceSheet(self);
  // Moved onto a display of another scale: the views hear of their new backing.
  if (moved && w.contentView && objc::Send<double>(self, "backingScaleFactor") != oldScale) {
    SendToTree(w.contentView, "viewDidChangeBackingProperties");
  }
  // Delegates are told after the state, the desktop and the children have the new frame, so
  // whatever they read is up to date.
  if (resized) Notify(self, "windowDidResize:");
  if (moved) Notify(self, "windowDidMove:");
  Repaint(self);
}

// --- key and main ---------------------------------------------------------------------

void MakeMain(id self) {
  if (g_main == self) return;
  id old = g_main;
  // The new value is stored before either delegate is told, so a handler that asks for the main
  // window gets the new one.
  g_main = self;
  if (old) Notify(old, "windowDidResignMain:");
  Notify(self, "windowDidBecomeMain:");
}

void MakeKey(id self) {
  // The question goes out as a message, so a subclass can allow or refuse. A refusal leaves the
  // present key window as it is.
  if (g_key == self || !objc::Send<signed char>(self, "canBecomeKeyWindow")) return;
  id old = g_key;
  // The pointer changes first, then the old window resigns, then the new one takes over. Handlers
  // that run in between already see the new key window.
  g_key = self;
  if (old) objc::Send<void>(old, "resignKeyWindow");
  objc::Send<void>(self, "becomeKeyWindow");
  // A panel refuses to be main, so it becomes key while the main window stays where it was.
  if (objc::Send<signed char>(self, "canBecomeMainWindow")) MakeMain(self);
}

// A minimised window keeps its visible flag, so both fields are needed to tell whether it shows.
bool OnScreen(id w) { return windowState(w).visible && !windowState(w).miniaturized; }

// The key window leaves: the frontmost other window that can become key takes over.
void PassKeyOn(id self) {
  // Main status is dropped even when the window was not key; it passes on only if MakeKey below
  // picks a window that can be main.
  if (g_main == self) g_main = nullptr;
  if (g_key != self) return;
  g_key = nullptr;
  objc::Send<void>(self, "resignKeyWindow");
  // An inactive application has no key window, so no successor is chosen.
  if (!AppActive()) return;
  // The first call asks for the count and the second fills the list. The result is then cut to the
  // number actually written.
  std::vector<uint64_t> order(zrd_window_list(nullptr, 0));
  order.resize(zrd_window_list(order.data(), order.size()));
  for (uint64_t d : order) {
    id w = reinterpret_cast<id>(zrd_window_owner(d));
    // The process check stands before OnScreen on purpose: the owner value of another process's
    // window is not an object here and must not be looked up.
    if (!w || w == self || zrd_window_pid(d) != getpid() || !OnScreen(w)) continue;
    if (!objc::Send<signed char>(w, "canBecomeKeyWindow")) continue;
    MakeKey(w);
    return;
  }
}

// --- ordering -------------------------------------------------------------------------

id NextKeyView(id self, id from, bool forward);

// The first time a window goes onscreen without a first responder or an initial one, it
// picks the first view of its key view loop, so that keys reach its content before any
// click (a window's only web view takes them from the start).
void PickFirstResponder(id self) {
  WindowState& w = windowState(self);
  // Runs for the first showing only. Hiding a window and showing it again leaves its first
  // responder as it was.
  if (w.placed) return;
  w.placed = true;
  if (w.firstResponder || objc::Send(self, "initialFirstResponder")) return;
  if (id first = NextKeyView(self, nullptr, true)) objc::Send<signed char>(self, "makeFirstResponder:", first);
}

void OrderIn(id self, int place, uint64_t relative) {
  WindowState& w = windowState(self);
  PickFirstResponder(self);
  w.visible = true;
  // The visible flag is already set, so if Desk has to make the window it orders it in by itself;
  // this call then gives it the requested place.
  zrd_window_order(Desk(self), place, relative);
  // Children that were visible follow their parent and are placed directly above it, each bringing
  // its own children along by the same route.
  for (id c : w.children) {
    if (windowState(c).visible) OrderIn(c, zrd_place_above, w.desk);
  }
  Repaint(self);
}

void OrderOut(id self) {
  WindowState& w = windowState(self);
  w.visible = false;
  zrd_window_order(Desk(self), zrd_place_out, 0);
  // The children leave the screen but keep their visible flag, which is what lets OrderIn bring
  // them back with the parent.
  for (id c : w.children) {
    if (windowState(c).visible) zrd_window_order(Desk(c), zrd_place_out, 0);
  }
  // The window is already out, so the key status moves to one that remains onscreen.
  PassKeyOn(self);
}

// --- notices on later turns -------------------------------------------------------------

std::string DisplaySignature() {
  std::string out;
  std::vector<uint32_t> ids(zrd_display_ids(nullptr, 0));
  ids.resize(zrd_display_ids(ids.data(), static_cast<uint32_t>(ids.size())));
  for (uint32_t d : ids) {
    size_t pw = 0, ph = 0;
    zrd_framebuffer(d, &pw, &ph);
    double f[4] = {};
    zrd_display_bounds(d, f);
    // The text holds each display's id, its size in points and its width in pixels. A width of
    // 1440 points with 2880 pixels differs from one with 1440, so a change of scale shows as well
    // as a change of size. Positions are left out, so moving a display alone is not noticed.
    out += std::to_string(d) + ":" + std::to_string(f[2]) + "x" + std::to_string(f[3]) + "@" + std::to_string(pw) + ";";
  }
  return out;
}

// Windows on a display that went away come to the main one; windows hear of new backing
// scales; NSApp's delegate of changed screen parameters.
void DisplaysChanged() {
  const std::vector<id> all = g_windows;
  for (id win : all) {
    WindowState& w = windowState(win);
    uint32_t main = 0;
    zrd_display_ids(&main, 1);
    double f[4] = {};
    const double mh = MainHeight();
    // The window's centre decides which display it is on. It is turned to y-down first, since the
    // desktop is asked in its own coordinates.
    const double cx = w.frame.o.x + w.frame.s.w / 2, cy = mh - (w.frame.o.y + w.frame.s.h / 2);
    if (zrd_displays_at(cx, cy, nullptr, 0) == 0 && main && zrd_display_bounds(main, f)) {
      const Rect vis = DisplayFrame(main, true);
      Rect nf = w.frame;
      // The window goes to the top-left corner of the main display's usable area. With y running
      // up, that means its top edge meets the top of the area.
      nf.o.x = vis.o.x;
      nf.o.y = vis.o.y + vis.s.h - nf.s.h;
      objc::Send<void>(win, "setFrame:display:", nf, static_cast<signed char>(1));
    }
    // Both notices go to each window in the list, whether or not its own display changed.
    Notify(win, "windowDidChangeBackingProperties:");
    Notify(win, "windowDidChangeScreen:");
  }
  id app = SharedApp();
  id d = app ? objc::Send(app, "delegate") : nullptr;
  if (Responds(d, "applicationDidChangeScreenParameters:"))
    objc::Send<void>(d, "applicationDidChangeScreenParameters:", static_cast<id>(nullptr));
}

void CheckWindows() {
  // Cleared before the work starts, so a change that happens during the check can queue another
  // one.
  g_checkPending = false;
  const std::string displays = DisplaySignature();
  if (displays != g_displays) {
    // The first run has nothing to compare with; it only records the displays and tells nobody.
    const bool first = g_displays.empty();
    g_displays = displays;
    if (!first) DisplaysChanged();
  }
  const std::vector<id> all = g_windows;
  for (id win : all) {
    WindowState& w = windowState(win);
    // A window whose desktop handle is missing or out of date counts as not visible. Only a
    // difference from the last answer leads to a notification.
    const bool v = w.desk && w.generation == zrd_window_generation() && zrd_window_visible(w.desk);
    if (v == w.occlusionVisible) continue;
    w.occlusionVisible = v;
    Notify(win, "windowDidChangeOcclusionState:");
  }
}

void ScheduleCheck() {
  // The exchange returns the previous value, so of several requests before the next check only the
  // first queues it.
  if (!g_checkPending.exchange(true)) Later(CheckWindows);
}

// --- zoom, minimise, full screen ---------------------------------------------------------

Rect StandardFrame(id self) {
  WindowState& w = windowState(self);
  Rect f = DisplayFrame(DisplayFor(w.frame), true);
  f.s.w = std::min(f.s.w, w.maxSize.w);
  // Limiting the height lowers the top edge unless the origin is raised to match. An area 875 high
  // from y 0 with a maximum of 600 gives y 275, so the window still touches the top.
  const double h = std::min(f.s.h, w.maxSize.h);
  f.o.y += f.s.h - h;
  f.s.h = h;
  id d = w.delegate;
  if (Responds(d, "windowWillUseStandardFrame:defaultFrame:"))
    f = objc::Send<Rect>(d, "windowWillUseStandardFrame:defaultFrame:", self, f);
  // The delegate's answer replaces the computed frame as it stands and is not limited again.
  return f;
}

bool Same(const Rect& a, const Rect& b) {
  // Differences below one point count as equal, so small rounding does not make a zoomed window
  // look unzoomed.
  return std::fabs(a.o.x - b.o.x) < 1 && std::fabs(a.o.y - b.o.y) < 1 && std::fabs(a.s.w - b.s.w) < 1 &&
         std::fabs(a.s.h - b.s.h) < 1;
}

bool IsZoomed(id self) { return Same(windowState(self).frame, StandardFrame(self)); }

void Zoom(id self, SEL, id) {
  WindowState& w = windowState(self);
  if (w.mask & kFullScreen) return;
  // Zooming works as a toggle: a window already at the standard frame goes back to the frame saved
  // at the last zoom. If it reached that frame without zooming, there is nothing to return to and
  // it stays.
  if (IsZoomed(self)) {
    if (w.hasUserFrame) objc::Send<void>(self, "setFrame:display:", w.userFrame, static_cast<signed char>(1));
    return;
  }
  w.userFrame = w.frame;
  w.hasUserFrame = true;
  objc::Send<void>(self, "setFrame:display:", StandardFrame(self), static_cast<signed char>(1));
}

void Miniaturize(id self, SEL, id) {
  WindowState& w = windowState(self);
  if (w.miniaturized) return;
  Notify(self, "windowWillMiniaturize:");
  // Set before the key status is passed on, so that from here OnScreen is false for this window.
  // The visible flag stays true, because a minimised window has not been ordered out.
  w.miniaturized = true;
  zrd_window_set(Desk(self), "minimized", 1);
  PassKeyOn(self);
  Notify(self, "windowDidMiniaturize:");
}

void Deminiaturize(id self, SEL, id) {
  WindowState& w = windowState(self);
  if (!w.miniaturized) return;
  w.miniaturized = false;
  zrd_window_set(Desk(self), "minimized", 0);
  // The window has to be on the desktop again before it can become key, and its delegate is told
  // in between.
  OrderIn(self, zrd_place_above, 0);
  Notify(self, "windowDidDeminiaturize:");
  MakeKey(self);
}

void ToggleFullScreen(id self, SEL, id) {
  WindowState& w = windowState(self);
  // The change itself happens on a later turn of the loop. Until then this flag makes further
  // toggles do nothing, so one transition cannot start inside another.
  if (w.toggling) return;
  const bool entering = !(w.mask & kFullScreen);
  // The collection setting forbids entering only; a window already in full screen can still leave.
  if (entering && (w.collection & kFullScreenNone)) return;
  w.toggling = true;
  if (entering) {
    unsigned long options = kOptionsFullScreen | kOptionsAutoHideMenuBar;
    if (Responds(w.delegate, "window:willUseFullScreenPresentationOptions:"))
      options = objc::Send<unsigned long>(w.delegate, "window:willUseFullScreenPresentationOptions:", self, options);
    // On the way in, the options apply at once; on the way out they are reset only after the frame
    // has been restored.
    SetPresentationOptions(options);
    Notify(self, "windowWillEnterFullScreen:");
  } else {
    Notify(self, "windowWillExitFullScreen:");
  }
  // The queued function uses the window later, so it holds a reference until it has finished.
  objc_retain(self);
  Later([self, entering] {
    WindowState& st = windowState(self);
    st.toggling = false;
    if (entering) {
      // The frame is saved before anything changes, since leaving full screen returns to it. The
      // style bit is set before the new frame, so that BarHeight is already zero when the content
      // is laid out.
      st.savedFrame = st.frame;
      st.mask |= kFullScreen;
      zrd_window_set(Desk(self), "fullScreen", 1);
      PushProps(st);
      objc::Send<void>(self, "setFrame:display:", DisplayFrame(DisplayFor(st.frame), false), static_cast<signed char>(1));
      Notify(self, "windowDidEnterFullScreen:");
    } else {
      st.mask &= ~kFullScreen;
      zrd_window_set(Desk(self), "fullScreen", 0);
      PushProps(st);
      // Called directly because SetWindowFrame lays out the title bar only when the size changes.
      // The style bit is already gone, so the bar gets its height back.
      LayoutTitlebar(self);
      objc::Send<void>(self, "setFrame:display:", st.savedFrame, static_cast<signed char>(1));
      SetPresentationOptions(0);
      Notify(self, "windowDidExitFullScreen:");
    }
    objc_release(self);
  });
}

// --- closing ----------------------------------------------------------------------------

void EndSheet(id self, id sheet, long code) {
  WindowState& w = windowState(self);
  // Only the sheet now attached can be ended, so a second call for the same sheet does nothing.
  if (!sheet || w.sheet != sheet) return;
  // The links and the handler are taken out of the state before any message goes out. If a handler
  // or an override comes back here, it finds no sheet, and the block runs only once.
  w.sheet = nullptr;
  WindowState& s = windowState(sheet);
  s.sheetParent = nullptr;
  void* handler = s.sheetHandler;
  s.sheetHandler = nullptr;
  objc::Send<void>(self, "removeChildWindow:", sheet);
  objc::Send<void>(sheet, "orderOut:", static_cast<id>(nullptr));
  if (handler) {
    // The handler runs when the sheet is already off the screen and detached, so it can begin
    // another sheet on the same window. The copy made by beginSheet is released afterwards.
    base::CallBlock<void, long>(handler, code);
    _Block_release(handler);
  }
  if (w.visible) MakeKey(self);
}

void Close(id self, SEL) {
  WindowState& w = windowState(self);
  // The delegate hears of the closing first, while the window still has its parent, sheet links
  // and place on the screen.
  Notify(self, "windowWillClose:");
  // Closing a sheet directly still ends it, so its completion handler gets the stop code. This
  // also removes it from its parent, and the next step then finds a parent only for ordinary
  // children.
  if (w.sheetParent) EndSheet(w.sheetParent, self, kModalResponseStop);
  if (w.parent) objc::Send<void>(w.parent, "removeChildWindow:", self);
  OrderOut(self);
  // Released later and not at once, because the code that called close may still be using the
  // window.
  if (w.releasedWhenClosed) objc_autorelease(self);
}

void PerformClose(id self, SEL, id) {
  WindowState& w = windowState(self);
  // A panel can be closed by this route without the style bit, which lets Escape close one that
  // has no close button.
  if (!(w.mask & kClosable) && !IsKind(self, g_panel)) {
    NSBeep();
    return;
  }
  // The delegate's veto applies here and not in close itself, so code that sends close directly is
  // not asked.
  if (Responds(w.delegate, "windowShouldClose:") && !objc::Send<signed char>(w.delegate, "windowShouldClose:", self))
    return;
  objc::Send<void>(self, "close");
}

// --- responders and keys ------------------------------------------------------------------

signed char MakeFirstResponder(id self, SEL, id r) {
  WindowState& w = windowState(self);
  // The window stands in when no responder is set. Asking for the one already in place succeeds
  // without any messages.
  id current = w.firstResponder ? w.firstResponder : self;
  if (r == current) return 1;
  // The candidate is asked before the present responder resigns, so a refusal here changes
  // nothing.
  if (r && r != self && !objc::Send<signed char>(r, "acceptsFirstResponder")) return 0;
  if (current != self && !objc::Send<signed char>(current, "resignFirstResponder")) return 0;
  // Cleared between the two steps. If the new responder then declines, the call returns 0 and the
  // window itself is left as first responder.
  w.firstResponder = nullptr;
  if (!r || r == self) return 1;
  if (!objc::Send<signed char>(r, "becomeFirstResponder")) return 0;
  w.firstResponder = r;
  return 1;
}

// The views that can take keys, in the window's reading order (top to bottom, left to right).
std::vector<id> AutoKeyLoop(id self) {
  std::vector<id> all, out;
  TreeViews(windowState(self).contentView, all);
  for (id v : all)
    if (objc::Send<signed char>(v, "canBecomeKeyView")) out.push_back(v);
  std::stable_sort(out.begin(), out.end(), [](id a, id b) {
    const Rect ra = ViewRectInWindow(a, objc::Send<Rect>(a, "bounds"));
    const Rect rb = ViewRectInWindow(b, objc::Send<Rect>(b, "bounds"));
    // The top edge decides the row, and y runs up, so the larger value comes first. Tops must
    // match exactly to count as one row: a view with its top at 200 comes before one at 199 even
    // if it lies further right. Full ties keep the order of the tree.
    const double ta = ra.o.y + ra.s.h, tb = rb.o.y + rb.s.h;
    if (ta != tb) return ta > tb;
    return ra.o.x < rb.o.x;
  });
  return out;
}

bool ExplicitLoop(id self) {
  std::vector<id> all;
  TreeViews(windowState(self).contentView, all);
  // A single link is enough to switch the whole window from the automatic order to following the
  // links.
  for (id v : all)
    if (objc::Send(v, "nextKeyView")) return true;
  return false;
}

id NextKeyView(id self, id from, bool forward) {
  WindowState& w = windowState(self);
  if (ExplicitLoop(self)) {
    std::vector<id> all;
    TreeViews(w.contentView, all);
    // Without a starting view the walk begins at the initial first responder and looks at what
    // follows it; without either there is no answer.
    id at = from ? from : w.initialFirstResponder;
    if (!at) return nullptr;
    // Links may run in a circle that never returns to the starting view. The count limits the walk
    // to one step more than there are views.
    for (size_t guard = 0; guard <= all.size(); ++guard) {
      id next = nullptr;
      if (forward) {
        next = objc::Send(at, "nextKeyView");
      } else {
        // Links point forwards only, so going back means searching for a view that names this one.
        // If several do, the last in tree order is taken.
        for (id v : all)
          if (objc::Send(v, "nextKeyView") == at) next = v;
      }
      if (!next || next == from) return next && objc::Send<signed char>(next, "canBecomeKeyView") ? next : nullptr;
      if (objc::Send<signed char>(next, "canBecomeKeyView")) return next;
      at = next;
    }
    return nullptr;
  }
  const std::vector<id> loop = AutoKeyLoop(self);
  if (loop.empty()) return nullptr;
  auto it = std::find(loop.begin(), loop.end(), from);
  // A start that is not in the loop, including none at all, gives the first view going forwards
  // and the last going backwards.
  if (it == loop.end()) return forward ? loop.front() : loop.back();
  const size_t i = size_t(it - loop.begin()), n = loop.size();
  // The loop wraps at both ends. With 3 views, going back from index 0 gives (0 + 3 - 1) % 3 = 2;
  // adding the count first keeps the unsigned value from passing below zero.
  return loop[forward ? (i + 1) % n : (i + n - 1) % n];
}

void SelectKeyView(id self, id from, bool forward) {
  if (id next = NextKeyView(self, from, forward)) objc::Send<signed char>(self, "makeFirstResponder:", next);
}

// The end of the responder chain for keys: Tab walks the key-view loop, Escape asks the
// chain for cancelOperation:.
void WindowKeyDown(id self, SEL, id ev) {
  const EventFields& e = EventOf(ev);
  id fr = windowState(self).firstResponder;
  if (e.keyCode == kTabKey) {
    // The first responder may be null here, and NextKeyView then starts at an end of the loop or
    // at the initial first responder. Shift chooses the direction.
    objc::Send<void>(self, (e.flags & kShift) ? "selectKeyViewPrecedingView:" : "selectKeyViewFollowingView:", fr);
    return;
  }
  if (e.keyCode == kEscapeKey) {
    const SEL cancel = sel_registerName("cancelOperation:");
    // The search starts at the first responder and can reach the window itself, which is how a
    // panel's own cancelOperation: is found.
    if (id r = ResponderFor(cancel, fr ? fr : self)) objc::Send<void>(r, cancel, self);
  }
}

// --- mouse ----------------------------------------------------------------------------------

Point ScreenPoint(id self, const EventFields& e) {
  const Rect& f = windowState(self).frame;
  // An event's location is relative to the window, which moves during a drag. Adding the frame's
  // origin gives a point that does not depend on where the window is now.
  return {f.o.x + e.location.x, f.o.y + e.location.y};
}

void StartDrag(id self, const EventFields& e, bool resize, bool left, bool right, bool bottom, bool top) {
  WindowState& w = windowState(self);
  // Remembers the press point and the frame, from which DragTo works out each step. The flag and
  // the drag are both set before any handler hears of it.
  g_drag = Drag{self, resize, left, right, bottom, top, ScreenPoint(self, e), w.frame};
  if (resize) {
    w.liveResize = true;
    Notify(self, "windowWillStartLiveResize:");
    SendToTree(w.contentView, "viewWillStartLiveResize");
  } else {
    Notify(self, "windowWillMove:");
  }
}

void DragTo(id self, const EventFields& e) {
  WindowState& w = windowState(self);
  const Point p = ScreenPoint(self, e);
  const double dx = p.x - g_drag.start.x, dy = p.y - g_drag.start.y;
  // Each step starts from the frame at the press, so limits and rounding do not add up: dragging
  // past the minimum size and back again brings the edge back under the pointer.
  Rect f = g_drag.frame;
  if (!g_drag.resize) {
    f.o.x += dx;
    f.o.y += dy;
  } else {
    // The upper limit is raised to the lower one if the two contradict each other, since
    // std::clamp requires them in order. The minimum wins in that case.
    auto clampW = [&](double v) { return std::clamp(v, w.minSize.w, std::max(w.minSize.w, w.maxSize.w)); };
    auto clampH = [&](double v) { return std::clamp(v, w.minSize.h, std::max(w.minSize.h, w.maxSize.h)); };
    if (g_drag.right) f.s.w = clampW(g_drag.frame.s.w + dx);
    if (g_drag.left) {
      f.s.w = clampW(g_drag.frame.s.w - dx);
      // The right edge stays put. From x 100 and width 300, a drag of 50 to the right gives width
      // 250 and x 150; with a minimum width of 280 it gives x 120, and the right edge is at 400
      // both times.
      f.o.x = g_drag.frame.o.x + g_drag.frame.s.w - f.s.w;
    }
    if (g_drag.top) f.s.h = clampH(g_drag.frame.s.h + dy);
    if (g_drag.bottom) {
      f.s.h = clampH(g_drag.frame.s.h - dy);
      // The top edge stays put in the same way, so a limited height also limits how far the bottom
      // moves.
      f.o.y = g_drag.frame.o.y + g_drag.frame.s.h - f.s.h;
    }
  }
  objc::Send<void>(self, "setFrame:display:", f, static_cast<signed char>(1));
  // A live resize redraws the window with every step, within the same pass.
  if (g_drag.resize) DisplayPending(self);
}

void EndDrag(id self) {
  WindowState& w = windowState(self);
  const bool resize = g_drag.resize;
  // The drag is cleared before the notifications, so a handler that starts another drag does not
  // have it wiped out. A plain move ends without any notice.
  g_drag = Drag{};
  if (!resize) return;
  w.liveResize = false;
  Notify(self, "windowDidEndLiveResize:");
  SendToTree(w.contentView, "viewDidEndLiveResize");
}

void TitleBarDoubleClick(id self) {
  const std::string action = DefaultString("AppleActionOnDoubleClick");
  if (action == "None") return;
  // Any value other than the two named ones zooms. The perform variants are used, so a window that
  // does not allow the action beeps instead.
  objc::Send<void>(self, action == "Minimize" ? "performMiniaturize:" : "performZoom:", static_cast<id>(nullptr));
}

// A left press on the window's frame: its buttons, edges or title bar. True when taken.
bool FramePress(id self, const EventFields& e) {
  WindowState& w = windowState(self);
  // Windows without a visible title bar take no presses on their frame, so their edges do not
  // resize them either.
  if (!(w.mask & kTitled) || (w.mask & kFullScreen)) return false;
  const Point p = e.location;
  static const char* const actions[3] = {"performClose:", "performMiniaturize:", "performZoom:"};
  for (int i = 0; i < 3; ++i) {
    id b = w.buttons[i];
    if (!b || objc::Send<signed char>(b, "isHiddenOrHasHiddenAncestor")) continue;
    const Rect r = ViewRectInWindow(b, objc::Send<Rect>(b, "bounds"));
    if (p.x < r.o.x || p.y < r.o.y || p.x >= r.o.x + r.s.w || p.y >= r.o.y + r.s.h) continue;
    // A press on a disabled button is still taken, so it does not fall through to the title bar
    // and start a drag.
    if (objc::Send<signed char>(b, "isEnabled")) objc::Send<void>(self, actions[i], b);
    return true;
  }
  const Size s = w.frame.s;
  if (w.mask & kResizable) {
    // The bands are 4 points wide inside the frame: in a window 400 wide, x below 4 or from 396
    // up. A press in a corner sets two flags and resizes both ways. Edges are tested before the
    // title bar, so its topmost 4 points resize a resizable window.
    const bool left = p.x < kEdge, right = p.x >= s.w - kEdge, bottom = p.y < kEdge, top = p.y >= s.h - kEdge;
    if (left || right || bottom || top) {
      StartDrag(self, e, true, left, right, bottom, top);
      return true;
    }
  }
  if (p.y < s.h - BarHeight(w)) return false;
  if ((w.mask & kFullSizeContent) && w.contentView) {
    // With content under the title bar, the view at that point gets the press unless it says that
    // the window may be moved there. If no view is hit, the bar takes it.
    id hit = objc::Send(w.contentView, "hitTest:", p);
    if (hit && !objc::Send<signed char>(hit, "mouseDownCanMoveWindow")) return false;
  }
  if (e.clickCount == 2) {
    TitleBarDoubleClick(self);
  } else if (w.movable) {
    StartDrag(self, e, false, false, false, false, false);
  }
  // The press counts as taken even if the window cannot be moved, so the content does not receive
  // it.
  return true;
}

const char* MouseSelector(unsigned long type) {
  switch (type) {
    case 1: return "mouseDown:";
    case 2: return "mouseUp:";
    case 3: return "rightMouseDown:";
    case 4: return "rightMouseUp:";
    case 6: return "mouseDragged:";
    case 7: return "rightMouseDragged:";
    case 22: return "scrollWheel:";
    case 25: return "otherMouseDown:";
    case 26: return "otherMouseUp:";
    case 27: return "otherMouseDragged:";
    // The null answer does not reach the callers in WindowSendEvent, whose cases that use this
    // table are all listed above.
    default: return nullptr;
  }
}

void WindowSendEvent(id self, SEL, id ev) {
  WindowState& w = windowState(self);
  const EventFields& e = EventOf(ev);
  id fr = w.firstResponder ? w.firstResponder : self;
  switch (e.type) {
    case 1:
    case 3:
    case 25: {
      // Only a left press can act on the frame. Right and other buttons go straight to the content
      // view, even over the title bar.
      if (e.type == 1 && FramePress(self, e)) return;
      id hit = w.contentView ? objc::Send(w.contentView, "hitTest:", e.location) : nullptr;
      // Remembered so that the drags and the release go to the view that took the press, wherever
      // the pointer is by then. A press that hits nothing clears it.
      g_mouseView = hit;
      if (!hit) return;
      // A left press moves the first responder to the view it hits, if that view accepts it. This
      // happens before the view gets the event, so the view already has the keys when it handles
      // the press.
      if (e.type == 1 && hit != fr && objc::Send<signed char>(hit, "acceptsFirstResponder"))
        objc::Send<signed char>(self, "makeFirstResponder:", hit);
      objc::Send<void>(hit, MouseSelector(e.type), ev);
      return;
    }
    case 2:
    case 4:
    case 26:
      // A running drag of this window takes the release, and the view is not told. The remembered
      // view is forgotten in either case.
      if (g_drag.window == self) {
        EndDrag(self);
      } else if (g_mouseView) {
        objc::Send<void>(g_mouseView, MouseSelector(e.type), ev);
      }
      g_mouseView = nullptr;
      return;
    case 6:
    case 7:
    case 27:
      if (g_drag.window == self) {
        DragTo(self, e);
      } else if (g_mouseView) {
        objc::Send<void>(g_mouseView, MouseSelector(e.type), ev);
      }
      return;
    case 22:
      // Scrolling goes to the view under the pointer at that moment, not to the one that took the
      // last press.
      if (id hit = w.contentView ? objc::Send(w.contentView, "hitTest:", e.location) : nullptr)
        objc::Send<void>(hit, "scrollWheel:", ev);
      return;
    case 10:
      // Key events start at the first responder, or at the window if there is none. Views that
      // leave them alone pass them along the chain.
      objc::Send<void>(fr, "keyDown:", ev);
      return;
    case 11:
      objc::Send<void>(fr, "keyUp:", ev);
      return;
    case 12:
      objc::Send<void>(fr, "flagsChanged:", ev);
      return;
    default:
      return;
  }
}

// --- the class ------------------------------------------------------------------------------

id InitWindow(id self, SEL, Rect content, unsigned long mask, unsigned long, signed char) {
  WindowState& w = windowState(self);
  w.mask = mask;
  w.shadow = (mask & kTitled) != 0;
  // The style mask must be stored before this, because the height added for the title bar depends
  // on it. Content 272 high becomes a titled frame 300 high.
  w.frame = FrameRect(w, content);
  Desk(self);
  MakeTitlebar(self);
  id view = objc::Send(objc::Send(objc::AsId(objc_getClass("NSView")), "alloc"), "initWithFrame:",
                       Rect{{0, 0}, content.s});
  objc::Send<void>(self, "setContentView:", view);
  // The content view setter took its own reference, so the one from alloc is given up.
  objc_release(view);
  return self;
}

void SetContentView(id self, SEL, id view) {
  WindowState& w = windowState(self);
  if (view == w.contentView) return;
  // Retained first, because removing the view from its old superview below may drop the last other
  // reference.
  objc_retain(view);
  if (w.contentView) {
    SetViewWindow(w.contentView, nullptr);
    objc_release(w.contentView);
  }
  w.contentView = view;
  if (view) {
    // The view leaves any tree it was in before it gets this window. Its frame is set while it has
    // no window, so the picture is redone once, at the end.
    objc::Send<void>(view, "removeFromSuperview");
    objc::Send<void>(view, "setFrame:", Rect{{0, 0}, ContentRect(w, w.frame).s});
    SetViewWindow(view, self);
  }
  Repaint(self);
}

void SetStyleMask(id self, SEL op, unsigned long mask) {
  Record(self, op, std::to_string(mask));
  WindowState& w = windowState(self);
  const unsigned long was = w.mask;
  w.mask = mask;
  // Does nothing if there is a title bar already. Removing the titled style later keeps the
  // container.
  MakeTitlebar(self);
  if (w.container) {
    objc::Send<void>(w.buttons[0], "setEnabled:", static_cast<signed char>((mask & kClosable) != 0));
    objc::Send<void>(w.buttons[1], "setEnabled:", static_cast<signed char>((mask & kMiniaturizable) != 0));
    // The zoom button is touched only when the resizable bit itself changes: from 15 to 7 the
    // exclusive or gives 8, which is that bit. A state set on the button by the application thus
    // survives other style changes.
    if ((was ^ mask) & kResizable)
      objc::Send<void>(w.buttons[2], "setEnabled:", static_cast<signed char>((mask & kResizable) != 0));
  }
  LayoutTitlebar(self);
  if (w.contentView) objc::Send<void>(w.contentView, "setFrame:", Rect{{0, 0}, ContentRect(w, w.frame).s});
  Desk(self);
  PushProps(w);
  Repaint(self);
}

// Puts a retained object into a slot. The new value is retained before the old one is released, so
// storing the same object again cannot free it.
template <typename T>
void Keep(id& slot, T v) {
  objc_retain(v);
  objc_release(slot);
  slot = v;
}

// A setter of a window property that shows on the desktop.
#define ZR_SHOWN_SETTER(field, Type)         \
  +[](id self, SEL, Type v) {                \
    WindowState& w = windowState(self);      \
    w.field = v;                             \
    Desk(self);                              \
    PushProps(w);                            \
    Repaint(self);                           \
  }

void RegisterWindowClasses() {
  g_note = objc::ClassDef("_ZRWindowNotification")
               .State(noteState)
               .Method("name", +[](id self, SEL) { return Str(noteState(self).name); })
               .Method("object", +[](id self, SEL) { return noteState(self).object; })
               .Register();
  objc::ClassDef("NSToolbar")
      .State(toolbarState)
      .Method("initWithIdentifier:",
              +[](id self, SEL, id ident) {
                toolbarState(self).identifier = Text(ident);
                return self;
              })
      .Method("identifier", +[](id self, SEL) { return Str(toolbarState(self).identifier); })
      .Method("setShowsBaselineSeparator:", +[](id self, SEL, signed char v) { toolbarState(self).separator = v; })
      .Method("showsBaselineSeparator", +[](id self, SEL) -> signed char { return toolbarState(self).separator; })
      .Method("setVisible:", +[](id self, SEL, signed char v) { toolbarState(self).visible = v; })
      .Method("isVisible", +[](id self, SEL) -> signed char { return toolbarState(self).visible; })
      .Register();

  g_window =
      objc::ClassDef("NSWindow", "NSResponder")
          .State(windowState)
          .Method("init",
                  +[](id self, SEL) { return InitWindow(self, nullptr, Rect{}, kTitled, 2, 0); })
          .Method("initWithContentRect:styleMask:backing:defer:", InitWindow)
          .ClassMethod("contentRectForFrameRect:styleMask:",
                       +[](Class, SEL, Rect f, unsigned long mask) {
                         // The class methods know only a style mask and no toolbar, so they count
                         // on the plain bar of 28 points. The instance methods use the window's
                         // actual bar.
                         if ((mask & kTitled) && !(mask & kFullSizeContent)) f.s.h = std::max(0.0, f.s.h - kBar);
                         return f;
                       })
          .ClassMethod("frameRectForContentRect:styleMask:",
                       +[](Class, SEL, Rect c, unsigned long mask) {
                         if ((mask & kTitled) && !(mask & kFullSizeContent)) c.s.h += kBar;
                         return c;
                       })
          .Method("contentRectForFrameRect:", +[](id self, SEL, Rect f) { return ContentRect(windowState(self), f); })
          .Method("frameRectForContentRect:", +[](id self, SEL, Rect c) { return FrameRect(windowState(self), c); })
          .Method("contentLayoutRect",
                  +[](id self, SEL) {
                    const WindowState& w = windowState(self);
                    // The area below the title bar, also for a window whose content view reaches
                    // under it.
                    return Rect{{0, 0}, {w.frame.s.w, std::max(0.0, w.frame.s.h - BarHeight(w))}};
                  })
          .Method("frame", +[](id self, SEL) { return windowState(self).frame; })
          .Method("setFrame:display:", +[](id self, SEL, Rect r, signed char) { SetWindowFrame(self, r); })
          .Method("setFrame:display:animate:", +[](id self, SEL, Rect r, signed char, signed char) { SetWindowFrame(self, r); })
          .Method("setFrameOrigin:",
                  +[](id self, SEL, Point p) {
                    // Moves go through the general frame setter by message, so a subclass that
                    // overrides it sees them too.
                    objc::Send<void>(self, "setFrame:display:", Rect{p, windowState(self).frame.s}, static_cast<signed char>(1));
                  })
          .Method("setFrameTopLeftPoint:",
                  +[](id self, SEL, Point p) {
                    const Size s = windowState(self).frame.s;
                    objc::Send<void>(self, "setFrame:display:", Rect{{p.x, p.y - s.h}, s}, static_cast<signed char>(1));
                  })
          .Method("setContentSize:",
                  +[](id self, SEL, Size s) {
                    const WindowState& w = windowState(self);
                    // The top edge stays where it is. A titled window at y 100 and 328 high, given
                    // content 200 high, becomes 228 high and moves to y 100 + 328 - 228 = 200.
                    const Rect f = FrameRect(w, {w.frame.o, s});
                    objc::Send<void>(self, "setFrame:display:", Rect{{w.frame.o.x, w.frame.o.y + w.frame.s.h - f.s.h}, f.s},
                                     static_cast<signed char>(1));
                  })
          .Method("center",
                  +[](id self, SEL) {
                    const WindowState& w = windowState(self);
                    const Rect vis = DisplayFrame(DisplayFor(w.frame), true);
                    Rect f = w.frame;
                    // Rounded so that the window starts on whole points even when the space left
                    // over is odd.
                    f.o.x = std::round(vis.o.x + (vis.s.w - f.s.w) / 2);
                    f.o.y = std::round(vis.o.y + (vis.s.h - f.s.h) / 2);
                    objc::Send<void>(self, "setFrame:display:", f, static_cast<signed char>(1));
                  })
          .Method("contentView", +[](id self, SEL) { return windowState(self).contentView; })
          .Method("setContentView:", SetContentView)
          .Method("styleMask", +[](id self, SEL) -> unsigned long { return windowState(self).mask; })
          .Method("setStyleMask:", SetStyleMask)
          .Method("title", +[](id self, SEL) { return Str(windowState(self).title); })
          .Method("setTitle:",
                  +[](id self, SEL, id t) {
                    WindowState& w = windowState(self);
                    w.title = Text(t);
                    LayoutTitlebar(self);
                    Desk(self);
                    PushProps(w);
                    Repaint(self);
                  })
          .Method("representedURL", +[](id self, SEL) { return windowState(self).representedURL; })
          .Method("setRepresentedURL:",
                  +[](id self, SEL, id url) {
                    Keep(windowState(self).representedURL, url);
                    LayoutTitlebar(self);
                  })
          .Method("isDocumentEdited", +[](id self, SEL) -> signed char { return windowState(self).documentEdited; })
          .Method("setDocumentEdited:",
                  +[](id self, SEL, signed char v) {
                    windowState(self).documentEdited = v;
                    LayoutTitlebar(self);
                  })
          .Method("tabbingMode", +[](id self, SEL) -> long { return windowState(self).tabbingMode; })
          .Method("setTabbingMode:", +[](id self, SEL, long v) { windowState(self).tabbingMode = v; })
          .Method("titleVisibility", +[](id self, SEL) -> long { return windowState(self).titleVisibility; })
          .Method("setTitleVisibility:", ZR_SHOWN_SETTER(titleVisibility, long))
          .Method("titlebarAppearsTransparent", +[](id self, SEL) -> signed char { return windowState(self).transparentBar; })
          .Method("setTitlebarAppearsTransparent:", ZR_SHOWN_SETTER(transparentBar, signed char))
          .Method("toolbar", +[](id self, SEL) { return windowState(self).toolbar; })
          .Method("setToolbar:",
                  +[](id self, SEL, id t) {
                    WindowState& w = windowState(self);
                    Keep(w.toolbar, t);
                    LayoutTitlebar(self);
                    // The window keeps its frame when a toolbar comes or goes, so the content
                    // takes the difference. In a frame 300 high the content goes from 272 to 248
                    // when a toolbar is added.
                    if (w.contentView) objc::Send<void>(w.contentView, "setFrame:", Rect{{0, 0}, ContentRect(w, w.frame).s});
                    Desk(self);
                    PushProps(w);
                    Repaint(self);
                  })
          .Method("standardWindowButton:",
                  +[](id self, SEL, long which) -> id {
                    const WindowState& w = windowState(self);
                    return which >= 0 && which < 3 ? w.buttons[which] : nullptr;
                  })
          .Method("isMovable", +[](id self, SEL) -> signed char { return windowState(self).movable; })
          .Method("setMovable:", +[](id self, SEL, signed char v) { windowState(self).movable = v; })
          .Method("setMovableByWindowBackground:", +[](id, SEL, signed char) {})
          .Method("minSize", +[](id self, SEL) { return windowState(self).minSize; })
          .Method("setMinSize:", +[](id self, SEL, Size s) { windowState(self).minSize = s; })
          .Method("maxSize", +[](id self, SEL) { return windowState(self).maxSize; })
          .Method("setMaxSize:", +[](id self, SEL, Size s) { windowState(self).maxSize = s; })
          .Method("level", +[](id self, SEL) -> long { return windowState(self).level; })
          .Method("setLevel:",
                  +[](id self, SEL op, long v) {
                    Record(self, op, std::to_string(v));
                    WindowState& w = windowState(self);
                    w.level = v;
                    Desk(self);
                    PushProps(w);
                  })
          .Method("collectionBehavior", +[](id self, SEL) -> unsigned long { return windowState(self).collection; })
          .Method("setCollectionBehavior:", ZR_SHOWN_SETTER(collection, unsigned long))
          .Method("alphaValue", +[](id self, SEL) { return windowState(self).alpha; })
          .Method("setAlphaValue:", ZR_SHOWN_SETTER(alpha, double))
          .Method("hasShadow", +[](id self, SEL) -> signed char { return windowState(self).shadow; })
          .Method("setHasShadow:", ZR_SHOWN_SETTER(shadow, signed char))
          .Method("invalidateShadow", +[](id, SEL) {})
          .Method("isOpaque", +[](id self, SEL) -> signed char { return windowState(self).opaque; })
          .Method("setOpaque:", +[](id self, SEL, signed char v) { windowState(self).opaque = v; })
          .Method("backgroundColor",
                  +[](id self, SEL) -> id {
                    id c = windowState(self).background;
                    return c ? c : objc::Send(objc::AsId(objc_getClass("NSColor")), "windowBackgroundColor");
                  })
          .Method("setBackgroundColor:",
                  +[](id self, SEL, id c) {
                    WindowState& w = windowState(self);
                    Keep(w.background, c);
                    Desk(self);
                    PushProps(w);
                  })
          .Method("sharingType", +[](id self, SEL) -> long { return windowState(self).sharing; })
          .Method("setSharingType:", ZR_SHOWN_SETTER(sharing, long))
          .Method("ignoresMouseEvents", +[](id self, SEL) -> signed char { return windowState(self).ignoresMouse; })
          .Method("setIgnoresMouseEvents:", ZR_SHOWN_SETTER(ignoresMouse, signed char))
          .Method("hidesOnDeactivate", +[](id self, SEL) -> signed char { return windowState(self).hidesOnDeactivate; })
          .Method("setHidesOnDeactivate:", +[](id self, SEL, signed char v) { windowState(self).hidesOnDeactivate = v; })
          .Method("isReleasedWhenClosed", +[](id self, SEL) -> signed char { return windowState(self).releasedWhenClosed; })
          .Method("setReleasedWhenClosed:", +[](id self, SEL, signed char v) { windowState(self).releasedWhenClosed = v; })
          .Method("delegate", +[](id self, SEL) { return windowState(self).delegate; })
          .Method("setDelegate:", +[](id self, SEL, id d) { windowState(self).delegate = d; })
          .Method("setAnimationBehavior:", +[](id self, SEL op, long v) { Record(self, op, std::to_string(v)); })
          .Method("setAcceptsMouseMovedEvents:", +[](id, SEL, signed char) {})
          .Method("appearance", +[](id self, SEL) { return windowState(self).appearance; })
          .Method("setAppearance:", +[](id self, SEL, id a) { Keep(windowState(self).appearance, a); })
          .Method("effectiveAppearance", +[](id self, SEL) { return windowState(self).appearance; })
          .Method("addObserver:forKeyPath:options:context:",
                  +[](id self, SEL, id observer, id path, unsigned long, void*) {
                    // Observers are kept as plain pointers together with their key path, and must
                    // be removed before they go away. WindowsAppearanceChanged is what calls them.
                    windowState(self).observers.emplace_back(observer, Text(path));
                  })
          .Method("removeObserver:forKeyPath:",
                  +[](id self, SEL, id observer, id path) {
                    auto& obs = windowState(self).observers;
                    const std::string p = Text(path);
                    // Removes one matching entry, so an observer added twice has to be removed
                    // twice.
                    auto it = std::find(obs.begin(), obs.end(), std::pair<id, std::string>{observer, p});
                    if (it != obs.end()) obs.erase(it);
                  })
          .Method("windowNumber", +[](id self, SEL) -> long {
            // The number is given out when Desk first runs, so this makes sure it has.
            Desk(self);
            return windowState(self).number;
          })
          // Ordering.
          .Method("isVisible", +[](id self, SEL) -> signed char { return OnScreen(self); })
          .Method("orderFront:",
                  +[](id self, SEL op, id) {
                    Record(self, op, "");
                    OrderIn(self, zrd_place_above, 0);
                  })
          .Method("orderFrontRegardless", +[](id self, SEL) { OrderIn(self, zrd_place_above, 0); })
          .Method("orderBack:", +[](id self, SEL, id) { OrderIn(self, zrd_place_below, 0); })
          .Method("orderOut:",
                  +[](id self, SEL op, id) {
                    Record(self, op, "");
                    OrderOut(self);
                  })
          .Method("orderWindow:relativeTo:",
                  +[](id self, SEL, long place, long number) {
                    if (place == zrd_place_out) {
                      OrderOut(self);
                      return;
                    }
                    uint64_t rel = 0;
                    // Looks for the window with the given number. If none has it, the value stays
                    // 0, and the order is then not relative to a particular window.
                    for (id w : g_windows)
                      if (windowState(w).number == number) rel = Desk(w);
                    OrderIn(self, place > 0 ? zrd_place_above : zrd_place_below, rel);
                  })
          .Method("makeKeyAndOrderFront:",
                  +[](id self, SEL, id) {
                    // Shown first and made key second, both by message, so overrides of either
                    // method take part.
                    objc::Send<void>(self, "orderFront:", static_cast<id>(nullptr));
                    objc::Send<void>(self, "makeKeyWindow");
                  })
          .Method("makeKeyWindow",
                  +[](id self, SEL op) {
                    Record(self, op, "");
                    MakeKey(self);
                  })
          .Method("makeMainWindow",
                  +[](id self, SEL) {
                    if (objc::Send<signed char>(self, "canBecomeMainWindow")) MakeMain(self);
                  })
          .Method("isKeyWindow", +[](id self, SEL) -> signed char { return g_key == self; })
          .Method("isMainWindow", +[](id self, SEL) -> signed char { return g_main == self; })
          .Method("canBecomeKeyWindow",
                  +[](id self, SEL) -> signed char { return (windowState(self).mask & kTitled) != 0; })
          .Method("canBecomeMainWindow",
                  +[](id self, SEL) -> signed char { return (windowState(self).mask & kTitled) != 0; })
          .Method("becomeKeyWindow",
                  +[](id self, SEL) {
                    WindowState& w = windowState(self);
                    zrd_window_set(Desk(self), "key", 1);
                    // The initial first responder is used only while the window has none, so a
                    // window that becomes key again keeps its focus.
                    if (!w.firstResponder && w.initialFirstResponder)
                      objc::Send<signed char>(self, "makeFirstResponder:", w.initialFirstResponder);
                    Notify(self, "windowDidBecomeKey:");
                  })
          .Method("resignKeyWindow",
                  +[](id self, SEL) {
                    zrd_window_set(Desk(self), "key", 0);
                    Notify(self, "windowDidResignKey:");
                  })
          .Method("isOnActiveSpace",
                  +[](id self, SEL) -> signed char {
                    const double s = zrd_window_get(Desk(self), "space");
                    return s == zrd_current_space() || (windowState(self).collection & 1);
                  })
          .Method("occlusionState",
                  +[](id self, SEL) -> unsigned long {
                    return zrd_window_visible(Desk(self)) ? kOcclusionVisible : 0;
                  })
          // Zoom, minimise, full screen, closing.
          .Method("zoom:", Zoom)
          .Method("performZoom:",
                  +[](id self, SEL, id sender) {
                    WindowState& w = windowState(self);
                    // The state of the zoom button decides, not the style bit. A window without
                    // buttons zooms without this test.
                    if (w.buttons[2] && !objc::Send<signed char>(w.buttons[2], "isEnabled")) {
                      NSBeep();
                      return;
                    }
                    Zoom(self, nullptr, sender);
                  })
          .Method("isZoomed", +[](id self, SEL) -> signed char { return IsZoomed(self); })
          .Method("miniaturize:", Miniaturize)
          .Method("performMiniaturize:",
                  +[](id self, SEL, id sender) {
                    if (!(windowState(self).mask & kMiniaturizable)) {
                      NSBeep();
                      return;
                    }
                    Miniaturize(self, nullptr, sender);
                  })
          .Method("deminiaturize:", Deminiaturize)
          .Method("isMiniaturized", +[](id self, SEL) -> signed char { return windowState(self).miniaturized; })
          .Method("toggleFullScreen:", ToggleFullScreen)
          .Method("performClose:", PerformClose)
          .Method("close", Close)
          .Method("inLiveResize", +[](id self, SEL) -> signed char { return windowState(self).liveResize; })
          .Method("performWindowDragWithEvent:",
                  +[](id self, SEL, id ev) {
                    if (ev && windowState(self).movable) StartDrag(self, EventOf(ev), false, false, false, false, false);
                  })
          // Child windows and sheets.
          .Method("addChildWindow:ordered:",
                  +[](id self, SEL, id child, long place) {
                    if (!child || child == self) return;
                    WindowState& c = windowState(child);
                    // A window has one parent at most, so it leaves the old one's list before it
                    // joins the new one's. It is shown only if the parent is visible.
                    if (c.parent) std::erase(windowState(c.parent).children, child);
                    c.parent = self;
                    windowState(self).children.push_back(child);
                    if (windowState(self).visible)
                      OrderIn(child, place < 0 ? zrd_place_below : zrd_place_above, Desk(self));
                  })
          .Method("removeChildWindow:",
                  +[](id self, SEL, id child) {
                    if (!child || windowState(child).parent != self) return;
                    windowState(child).parent = nullptr;
                    std::erase(windowState(self).children, child);
                  })
          .Method("childWindows", +[](id self, SEL) { return Array(windowState(self).children); })
          .Method("parentWindow", +[](id self, SEL) { return windowState(self).parent; })
          .Method("beginSheet:completionHandler:",
                  +[](id self, SEL, id sheet, void* handler) {
                    WindowState& w = windowState(self);
                    // A window holds one sheet at a time; a further request is ignored and its
                    // handler is not called.
                    if (!sheet || w.sheet) return;
                    w.sheet = sheet;
                    WindowState& s = windowState(sheet);
                    s.sheetParent = self;
                    // The handler runs long after this call has returned, so the block is copied.
                    // EndSheet releases the copy, or the destructor does if the sheet never ends.
                    s.sheetHandler = handler ? _Block_copy(handler) : nullptr;
                    // The sheet is put in place before it is shown, so it does not appear at its
                    // old position first.
                    PlaceSheet(self);
                    objc::Send<void>(self, "addChildWindow:ordered:", sheet, 1L);
                    objc::Send<void>(sheet, "makeKeyAndOrderFront:", static_cast<id>(nullptr));
                  })
          .Method("endSheet:", +[](id self, SEL, id sheet) { EndSheet(self, sheet, kModalResponseStop); })
          .Method("endSheet:returnCode:", +[](id self, SEL, id sheet, long code) { EndSheet(self, sheet, code); })
          .Method("attachedSheet", +[](id self, SEL) { return windowState(self).sheet; })
          .Method("sheetParent", +[](id self, SEL) { return windowState(self).sheetParent; })
          .Method("isSheet", +[](id self, SEL) -> signed char { return windowState(self).sheetParent != nullptr; })
          // Screens and conversions.
          .Method("screen", +[](id self, SEL) { return ScreenOf(DisplayFor(windowState(self).frame)); })
          .Method("backingScaleFactor",
                  +[](id self, SEL) { return objc::Send<double>(ScreenOf(DisplayFor(windowState(self).frame)), "backingScaleFactor"); })
          .Method("convertRectToScreen:",
                  +[](id self, SEL, Rect r) {
                    const Point o = windowState(self).frame.o;
                    return Rect{{r.o.x + o.x, r.o.y + o.y}, r.s};
                  })
          .Method("convertRectFromScreen:",
                  +[](id self, SEL, Rect r) {
                    const Point o = windowState(self).frame.o;
                    return Rect{{r.o.x - o.x, r.o.y - o.y}, r.s};
                  })
          .Method("convertPointToScreen:",
                  +[](id self, SEL, Point p) {
                    const Point o = windowState(self).frame.o;
                    return Point{p.x + o.x, p.y + o.y};
                  })
          .Method("convertPointFromScreen:",
                  +[](id self, SEL, Point p) {
                    const Point o = windowState(self).frame.o;
                    return Point{p.x - o.x, p.y - o.y};
                  })
          // The pointer in the window's base coordinates (from its frame's bottom left).
          .Method("mouseLocationOutsideOfEventStream",
                  +[](id self, SEL) {
                    const Point p = PointerOnScreen();
                    const Rect& f = windowState(self).frame;
                    return Point{p.x - f.o.x, p.y - f.o.y};
                  })
          // Responders and events.
          .Method("firstResponder",
                  +[](id self, SEL) -> id {
                    // The window answers with itself when no view holds the keys, so callers get a
                    // responder in either case.
                    id r = windowState(self).firstResponder;
                    return r ? r : self;
                  })
          .Method("makeFirstResponder:", MakeFirstResponder)
          .Method("initialFirstResponder", +[](id self, SEL) { return windowState(self).initialFirstResponder; })
          .Method("setInitialFirstResponder:", +[](id self, SEL, id v) { windowState(self).initialFirstResponder = v; })
          .Method("selectKeyViewFollowingView:", +[](id self, SEL, id v) { SelectKeyView(self, v, true); })
          .Method("selectKeyViewPrecedingView:", +[](id self, SEL, id v) { SelectKeyView(self, v, false); })
          .Method("selectNextKeyView:",
                  +[](id self, SEL, id) {
                    objc::Send<void>(self, "selectKeyViewFollowingView:", windowState(self).firstResponder);
                  })
          .Method("selectPreviousKeyView:",
                  +[](id self, SEL, id) {
                    objc::Send<void>(self, "selectKeyViewPrecedingView:", windowState(self).firstResponder);
                  })
          .Method("recalculateKeyViewLoop", +[](id, SEL) {})
          .Method("keyDown:", WindowKeyDown)
          .Method("sendEvent:", WindowSendEvent)
          .Method("display", +[](id self, SEL) { Repaint(self); })
          .Method("setViewsNeedDisplay:", +[](id self, SEL, signed char) { Repaint(self); })
          .ClassMethod("setAllowsAutomaticWindowTabbing:", +[](Class, SEL, signed char v) { AllowsTabbing() = v != 0; })
          .ClassMethod("allowsAutomaticWindowTabbing", +[](Class, SEL) -> signed char { return AllowsTabbing(); })
          .Register();

  g_panel = objc::ClassDef("NSPanel", "NSWindow")
                .Method("canBecomeMainWindow", +[](id, SEL) -> signed char { return 0; })
                .Method("canBecomeKeyWindow", +[](id, SEL) -> signed char { return 1; })
                // Escape closes a panel.
                .Method("cancelOperation:",
                        +[](id self, SEL, id) { objc::Send<void>(self, "performClose:", static_cast<id>(nullptr)); })
                .Method("isFloatingPanel", +[](id self, SEL) -> signed char { return windowState(self).floating; })
                .Method("setFloatingPanel:",
                        +[](id self, SEL, signed char v) {
                          windowState(self).floating = v;
                          // The level is set by message, so the change is recorded and sent to the
                          // desktop like any other.
                          objc::Send<void>(self, "setLevel:", v ? 3L : 0L);
                        })
                .Method("setBecomesKeyOnlyIfNeeded:", +[](id, SEL, signed char) {})
                .Method("setWorksWhenModal:", +[](id, SEL, signed char) {})
                .Register();
}

}  // namespace

bool& AllowsTabbing() {
  // The reference lets the setter and the getter of the class share this one value.
  static bool tabbing = true;
  return tabbing;
}

void RepaintWindow(id window) {
  // Repaint works on window state, so an object of another class is turned away here.
  if (window && IsKind(window, g_window)) Repaint(window);
}

void RepaintAll() {
  const std::vector<id> all = g_windows;
  for (id w : all) Repaint(w);
}

std::vector<id>& Windows() { return g_windows; }

id ActionTarget(SEL action) {
  auto along = [action](id w) -> id {
    if (!w) return nullptr;
    // The order is the key window's responder chain, then its delegate, then the same two for the
    // main window. The main window is skipped when it is also the key window, as it has already
    // been asked.
    if (id r = ResponderFor(action, objc::Send(w, "firstResponder"))) return r;
    id d = windowState(w).delegate;
    return d && class_respondsToSelector(object_getClass(d), action) ? d : nullptr;
  };
  if (id r = along(g_key)) return r;
  return g_main != g_key ? along(g_main) : nullptr;
}
id KeyWindow() { return g_key; }
id MainWindow() { return g_main; }
void SetPresentationOptions(unsigned long options) { g_presentation = options; }
unsigned long PresentationOptions() { return g_presentation; }

void WindowsAppearanceChanged() {
  const std::vector<id> all = g_windows;
  for (id w : all) {
    // Copied because an observer may remove itself, or another one, while it is being called.
    const auto observers = windowState(w).observers;
    for (const auto& [observer, path] : observers) {
      if (path != "effectiveAppearance") continue;
      objc::Send<void>(observer, "observeValueForKeyPath:ofObject:change:context:", Str(path), w,
                       static_cast<id>(nullptr), static_cast<void*>(nullptr));
    }
  }
}

void ResignKey() {
  if (!g_key) return;
  id k = g_key;
  // Unlike AppActiveChanged, this does not note the window for later, so activating the
  // application does not bring it back as key.
  g_key = nullptr;
  objc::Send<void>(k, "resignKeyWindow");
}

void AppActiveChanged(bool active) {
  if (!active) {
    if (!g_key) return;
    id k = g_key;
    // Remembered so that the same window can become key when the application is active again. The
    // key pointer is cleared before the window resigns, so handlers see that there is none.
    g_resumeKey = k;
    g_key = nullptr;
    objc::Send<void>(k, "resignKeyWindow");
    return;
  }
  id k = g_resumeKey;
  g_resumeKey = nullptr;
  // The remembered window gets its status back only if no other has become key meanwhile and it
  // still shows.
  if (!g_key && k && OnScreen(k)) MakeKey(k);
}

void DispatchEvent(id ev) {
  EventFields& e = EventOf(ev);
  // Turns a screen point into a window point, once; the flag is cleared so that dispatching the
  // same event again does not shift it twice. A screen point (150, 220) over a window at (100,
  // 200) becomes (50, 20).
  if (e.fromScreen && e.window) {
    const Rect& f = windowState(e.window).frame;
    e.location = {e.location.x - f.o.x, e.location.y - f.o.y};
    e.fromScreen = false;
  }
  switch (e.type) {
    case 5:
      // Plain movement goes only to the tracking code. Drags go there too, and then on to the
      // window.
      TrackPointer(ev);
      return;
    case 6:
    case 7:
    case 27:
      TrackPointer(ev);
      break;
    default:
      break;
  }
  switch (e.type) {
    case 1:
    case 3:
    case 25: {
      id w = e.window;
      if (!w || !OnScreen(w)) return;
      const bool activates = !NonActivating(w);
      // A press on a non-activating panel leaves the application inactive, yet the panel can still
      // become key in the next step.
      if (activates && !AppActive()) ActivateApp();
      // MakeKey turns down a window that cannot be key. The press is delivered all the same.
      if (g_key != w) MakeKey(w);
      objc::Send<void>(w, "sendEvent:", ev);
      return;
    }
    case 10:
    case 11:
    case 12: {
      // Key events go to the key window whatever window the event names, and are dropped if there
      // is none.
      id w = g_key;
      if (!w) return;
      if (!e.window) e.window = objc_retain(w);
      // Key equivalents get the first look at a key press and can keep it from the window.
      // Releases and modifier changes are not offered to them.
      if (e.type == 10 && PerformKeyEquivalent(ev)) return;
      objc::Send<void>(w, "sendEvent:", ev);
      return;
    }
    default:
      if (e.window) objc::Send<void>(e.window, "sendEvent:", ev);
      return;
  }
}

// Made by the status bar: a window at a frame that is not on the screen.
id NewWindowAt(Rect frame) {
  // Skips the usual initialiser, so there is no content view, title bar or desktop window yet;
  // Desk makes the last on first use. The caller owns the returned reference.
  id w = class_createInstance(g_window, 0);
  windowState(w).frame = frame;
  return w;
}

void ScheduleWindowCheck() { ScheduleCheck(); }

namespace {

// Without a priority this runs after the constructor that registers the responder classes, which
// has one. NSWindow needs NSResponder to exist by then.
__attribute__((constructor)) void RegisterWindow() {
  RegisterWindowClasses();
  RegisterPopovers();  // its window class is a panel
  // Handles live for the process, as the framework's windows outlive a test's desktop.
  zrd_set_window_factory(+[]() -> uintptr_t {
    id w = class_createInstance(g_window, 0);
    objc::MakeImmortal(w);
    return reinterpret_cast<uintptr_t>(w);
  });
}

}  // namespace
}  // namespace appkit

// --- the user's and the window server's controls (tests) --------------------------------

namespace {

using appkit::Rect;

// The window's frame on the desktop (top-left points).
Rect DeskFrame(id window) {
  const Rect& f = appkit::windowState(window).frame;
  return {{f.o.x, appkit::MainHeight() - f.o.y - f.s.h}, f.s};
}

void Inject(uint32_t type, double x, double y) {
  zrd_event e{};
  e.type = type;
  e.x = x;
  e.y = y;
  zrd_inject(&e);
}

// A press at a desktop point, drags to the end point in two steps, a release there.
void Drag(double x, double y, double dx, double dy) {
  Inject(zrd_event_left_down, x, y);
  // The half-way step gives the application one position before the last, as a real drag would:
  // dragging by 100 reports 50 and then 100. The events are only queued here.
  Inject(zrd_event_left_dragged, x + dx / 2, y + dy / 2);
  Inject(zrd_event_left_dragged, x + dx, y + dy);
  Inject(zrd_event_left_up, x + dx, y + dy);
}

// A point of the title bar clear of the buttons; false without a title bar.
bool TitleBarPoint(id window, double& x, double& y) {
  const appkit::WindowState& w = appkit::windowState(window);
  const double bar = appkit::BarHeight(w);
  // The last button ends at 47 + 14 = 61, so 70 points from the left is clear of all three, and a
  // window narrower than 80 has no room for such a point. A window 400 wide is pressed at 200, one
  // 100 wide at 70.
  if (bar <= 0 || w.frame.s.w < 80) return false;
  const Rect f = DeskFrame(window);
  x = f.o.x + std::max(70.0, f.s.w / 2);
  y = f.o.y + bar / 2;
  return true;
}

}  // namespace

extern "C" {

// The user clicks the window's close (0), minimise (1) or zoom (2) button: the press and
// release go into the desktop's input (the application sees them once it takes its
// events). 0 when the button is absent or hidden.
__attribute__((visibility("default"))) int zrak_click_window_button(void* handle, int which) {
  id window = static_cast<id>(handle);
  if (!window || which < 0 || which > 2) return 0;
  id b = appkit::windowState(window).buttons[which];
  if (!b || objc::Send<signed char>(b, "isHiddenOrHasHiddenAncestor")) return 0;
  const Rect r = appkit::ViewRectInWindow(b, objc::Send<Rect>(b, "bounds"));
  const Rect f = DeskFrame(window);
  // The button's rectangle is measured up from the window's bottom, while the desktop measures
  // down. The centre is therefore subtracted from the position of the bottom edge.
  const double x = f.o.x + r.o.x + r.s.w / 2, y = f.o.y + f.s.h - (r.o.y + r.s.h / 2);
  Inject(zrd_event_left_down, x, y);
  Inject(zrd_event_left_up, x, y);
  return 1;
}

// The user drags the window's title bar by (dx, dy) desktop points (y down), or double-clicks it.
__attribute__((visibility("default"))) int zrak_drag_title_bar(void* handle, double dx, double dy) {
  id window = static_cast<id>(handle);
  double x = 0, y = 0;
  if (!window || !TitleBarPoint(window, x, y)) return 0;
  Drag(x, y, dx, dy);
  return 1;
}
__attribute__((visibility("default"))) int zrak_double_click_title_bar(void* handle) {
  id window = static_cast<id>(handle);
  double x = 0, y = 0;
  if (!window || !TitleBarPoint(window, x, y)) return 0;
  // Two full clicks at the same point. The title bar acts on the press whose click count is 2.
  for (int i = 0; i < 2; ++i) {
    Inject(zrd_event_left_down, x, y);
    Inject(zrd_event_left_up, x, y);
  }
  return 1;
}

// The user drags an edge of the window (0 left, 1 right, 2 top, 3 bottom) by d desktop
// points (right or down), resizing it live.
__attribute__((visibility("default"))) int zrak_drag_window_edge(void* handle, int edge, double d) {
  id window = static_cast<id>(handle);
  if (!window || edge < 0 || edge > 3) return 0;
  const Rect f = DeskFrame(window);
  const double midX = f.o.x + f.s.w / 2, midY = f.o.y + f.s.h / 2;
  switch (edge) {
    case 0: Drag(f.o.x + 1, midY, d, 0); break;
    // The press lands inside the 4-point band that FramePress tests: in a window 400 wide, 398 is
    // past 396. The other coordinate is the middle of the side, away from the corners in a window
    // of ordinary size, so only one edge moves.
    case 1: Drag(f.o.x + f.s.w - 2, midY, d, 0); break;
    case 2: Drag(midX, f.o.y + 1, 0, d); break;
    default: Drag(midX, f.o.y + f.s.h - 2, 0, d); break;
  }
  return 1;
}

__attribute__((visibility("default"))) int zrak_window_info(void* handle, struct zrak_window_info* out) {
  id window = static_cast<id>(handle);
  if (!window || !out) return 0;
  appkit::WindowState& w = appkit::windowState(window);
  const Rect f = DeskFrame(window);
  // The struct keyword is needed because this function has the same name and hides the type. The
  // order starts at -1 and visible at 0; both are filled in below.
  const struct zrak_window_info info{{f.o.x, f.o.y, f.s.w, f.s.h}, w.level, -1, appkit::KeyWindow() == window, appkit::MainWindow() == window,
          0, (w.mask & appkit::kFullScreen) != 0, w.miniaturized};
  *out = info;
  const uint64_t desk = appkit::Desk(window);
  out->visible = zrd_window_visible(desk);
  std::vector<uint64_t> order(zrd_window_list(nullptr, 0));
  order.resize(zrd_window_list(order.data(), order.size()));
  long place = 0;
  for (uint64_t d : order) {
    // Minimised windows are passed over without being counted, so the frontmost one that shows is
    // number 0. A window that is minimised or not in the list keeps -1.
    if (zrd_window_get(d, "minimized") != 0) continue;
    if (d == desk) {
      out->order = place;
      break;
    }
    ++place;
  }
  return 1;
}

}  // extern "C"
