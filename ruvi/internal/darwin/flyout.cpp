// Panel flyouts: creation, placement beside the anchor by the framework's rule, showing
// and hiding, and the three ways a focusable one is dismissed: a click in another
// application (a global event monitor), a press on its anchor (a local monitor that also
// keeps that press, its drags and its release from the control under the anchor), and
// losing key status to a window outside its own chain. Every dismissal asks the
// framework's ShouldClose first. Main thread only; the monitors live for the process.
#include <memory>
#include <vector>

#include "ruvi/internal/darwin/app.hpp"
#include "ruvi/internal/darwin/geometry.hpp"
#include "ruvi/internal/darwin/screen.hpp"
#include "ruvi/internal/darwin/tray.hpp"
#include "ruvi/internal/darwin/window.hpp"

namespace ruvi::darwin {
namespace {

using ID = objc::ID;

constexpr std::uint64_t kFlyoutMask = 128;        // borderless, non-activating panel
constexpr std::uint64_t kFlyoutCollection = 328;  // transient, ignores cycle, full-screen auxiliary
constexpr std::int64_t kPopUpMenuLevel = 101;
constexpr std::uint64_t kMouseDowns = 33554442;   // left, right and other down
constexpr std::uint64_t kMousePresses = 234881246;  // downs, ups and drags of the three buttons

ID outsideClickMonitor, anchorPressMonitor;  // installed once, kept for the process
std::int64_t swallowedMouseUp = 0;           // the up type the anchor monitor still drops

// A focusable panel flyout that is open and shown.
bool dismissable(window& w) {
  return w.isPanelFlyout() && w.flyout && w.flyout->Focusable && !w.closed && w.IsVisible();
}

void outsideClick() {
  Backend* b = current();
  if (!b) return;
  withPool([&] {
    std::vector<std::shared_ptr<window>> open;
    for (const auto& [_, w] : b->byNSWindow)
      if (dismissable(*w)) open.push_back(w);
    for (const auto& w : open) w->askToClose();
  });
}

// The shown flyout of the event's window whose anchor lies under the event; none.
std::shared_ptr<window> flyoutAnchoredAt(Backend& b, ID ev) {
  const auto it = b.byNSWindow.find(send(ev, "window"));
  if (it == b.byNSWindow.end() || it->second->closed) return nullptr;
  const ID win = it->first;
  const NSPoint p = msgSendPoint(ev, sel("locationInWindow"));
  const NSRect f = msgSendRect(win, sel("frame"));
  const NSRect c = msgSendRectWithRect(win, sel("contentRectForFrameRect:"), f);
  const double x = p.X - (c.Origin.X - f.Origin.X), y = (c.Origin.Y - f.Origin.Y + c.Size.Height) - p.Y;
  for (const auto& [_, w] : b.byNSWindow) {
    if (w->parent.get() != it->second.get() || !dismissable(*w)) continue;
    const platform::Rect& a = w->flyout->Anchor;
    if (double(a.X) <= x && x < double(a.X) + double(a.Width) && double(a.Y) <= y && y < double(a.Y) + double(a.Height))
      return w;
  }
  return nullptr;
}

ID anchorPress(ID ev) {
  const std::int64_t type = sendInt(ev, "type");
  switch (type) {
    case 2:
    case 4:
    case 26:
      if (swallowedMouseUp != type) return ev;
      swallowedMouseUp = 0;
      return {};
    case 6:
    case 7:
    case 27:
      return swallowedMouseUp != 0 ? ID{} : ev;
    case 1:
    case 3:
    case 25: {
      swallowedMouseUp = 0;
      Backend* b = current();
      const auto w = b ? flyoutAnchoredAt(*b, ev) : nullptr;
      if (!w) return ev;
      swallowedMouseUp = type + 1;
      w->askToClose();
      return {};  // consumed even when the framework keeps the flyout
    }
    default:
      return ev;
  }
}

void watchAnchorPresses() {
  if (anchorPressMonitor) return;
  const objc::Block handler = newBlock<ID(ID)>([](ID ev) { return anchorPress(ev); });
  anchorPressMonitor =
      retain(send(class_("NSEvent"), "addLocalMonitorForEventsMatchingMask:handler:", kMousePresses, handler));
  blockRelease(handler);
}

void watchOutsideClicks() {
  if (!outsideClickMonitor) {
    const objc::Block handler = newBlock<void(ID)>([](ID) { outsideClick(); });
    outsideClickMonitor =
        retain(send(class_("NSEvent"), "addGlobalMonitorForEventsMatchingMask:handler:", kMouseDowns, handler));
    blockRelease(handler);
  }
  // Once only, even when no global monitor came back: a second local one would consume
  // presses twice.
  watchAnchorPresses();
}

}  // namespace

std::shared_ptr<tray> window::flyoutTray() const {
  if (!flyout || !flyout->Tray) return nullptr;
  auto t = std::dynamic_pointer_cast<tray>(flyout->Tray);
  return t && t->b == b ? t : nullptr;
}

void window::createFlyout(const std::shared_ptr<window>& self) {
  flyout = *opts.Flyout;
  flyoutSize = {opts.Width, opts.Height};
  const NSRect rect{{0, 0}, {static_cast<double>(opts.Width), static_cast<double>(opts.Height)}};
  if (flyout->Popover) {
    createPopover(rect);
    registerRecord(self);
    return;
  }
  win = msgSendInitWindow(send(class_("RuviFlyout"), "alloc"), sel("initWithContentRect:styleMask:backing:defer:"), rect,
                          kFlyoutMask, 2, false);
  send(win, "setReleasedWhenClosed:", false);
  delegate = alloc("RuviWindowDelegate");
  send(win, "setDelegate:", delegate);
  send(win, "setTitle:", nsString(opts.Title));
  send(win, "setHidesOnDeactivate:", false);
  send(win, "setCollectionBehavior:", kFlyoutCollection);
  if (flyout->Tray) send(win, "setLevel:", kPopUpMenuLevel);
  fillWindow(rect);
  registerRecord(self);
  PlaceFlyout(*flyout, flyoutSize);
}

void window::PlaceFlyout(const platform::Flyout& f, platform::Size s) {
  if (!opts.Flyout || closed) return;
  flyout = f;
  flyoutSize = s;
  if (isPopover()) {
    withPool([&] { placePopover(); });
    return;
  }
  withPool([&] {
    const std::vector<platform::Display> displays = screen{}.Displays();
    platform::Rect frame;
    platform::Rect anchor;
    const auto t = flyoutTray();
    if (t) {
      anchor = t->Bounds();
    } else {
      anchor = f.Anchor;
      if (parent && !parent->closed) {
        const platform::Rect content = parent->ContentBounds();
        anchor.X += content.X;
        anchor.Y += content.Y;
      }
    }
    if (t && (anchor.Width == 0 || anchor.Height == 0)) {
      // The status item is not on screen: the middle of the main display's work area.
      frame = platform::Centered(s, platform::PrimaryWorkArea(displays));
    } else {
      frame = f.Place(anchor, s, platform::WorkAreaFor(anchor, displays)).Frame;
    }
    msgSendWithRectBool(win, sel("setFrame:display:"), rectToMac(frame), true);
  });
}

void window::showFlyout(bool focus) {
  if (focus) {
    watchOutsideClicks();
    send(win, "makeKeyAndOrderFront:", ID{});  // key without making the application active
  } else {
    send(win, "orderFront:", ID{});
  }
  if (parent && !parent->closed && !send(win, "parentWindow")) send(parent->win, "addChildWindow:ordered:", win, 1);
}

void window::hideFlyout() {
  const bool wasKey = sendBool(win, "isKeyWindow");
  if (parent && !parent->closed) {
    send(parent->win, "removeChildWindow:", win);
    // Keyboard focus goes back to the window the flyout belongs to.
    if (wasKey && sendBool(parent->win, "isVisible")) send(parent->win, "makeKeyWindow");
  }
  send(win, "orderOut:", ID{});
}

void window::askToClose() {
  if (closed) return;
  if (h && !h->ShouldClose()) return;
  if (!closed) Close();
}

void window::dismissFlyout() {
  if (closed || !flyout || !flyout->Focusable || !IsVisible()) return;
  withPool([&] {
    const auto it = b->byNSWindow.find(send(b->app.load(), "keyWindow"));
    // Focus that went to the flyout itself or to a window opened from it keeps it open.
    for (const window* k = it == b->byNSWindow.end() ? nullptr : it->second.get(); k; k = k->parent.get())
      if (k == this) return;
    askToClose();
  });
}

void flyoutResignedKey(const std::shared_ptr<window>& w) {
  if (!w->isPanelFlyout()) return;
  if (const auto t = w->flyoutTray(); t && withPool([&] { return t->pressed(); })) return;
  std::weak_ptr<window> weak = w;
  w->b->post([weak] {
    if (auto r = weak.lock()) r->dismissFlyout();
  });
}

bool tray::pressed() {
  const ID ev = send(b->app.load(), "currentEvent");
  if (!ev || !item) return false;
  const std::int64_t type = sendInt(ev, "type");
  if (type != 1 && type != 3) return false;
  const ID bw = send(button, "window");
  if (!bw || bw != send(ev, "window")) return false;
  const NSPoint p = msgSendPointWithPointID(button, sel("convertPoint:fromView:"),
                                            msgSendPoint(ev, sel("locationInWindow")), ID{});
  const NSRect r = msgSendRect(button, sel("bounds"));
  return r.Origin.X <= p.X && p.X < r.Origin.X + r.Size.Width && r.Origin.Y <= p.Y && p.Y < r.Origin.Y + r.Size.Height;
}

}  // namespace ruvi::darwin
