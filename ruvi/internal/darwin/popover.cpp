// Popover flyouts: an NSPopover whose arrow points at the tray's status-bar button or at a
// rectangle of the parent's content. The record adopts the window AppKit makes for each
// showing (so window operations and the delegate's lookups reach it), keeps itself when
// the program hides the popover, and is torn down (Closed once) when the program closes
// it or AppKit does after popoverShouldClose: let it. Main thread only.
#include <algorithm>
#include <memory>
#include <vector>

#include "ruvi/internal/darwin/app.hpp"
#include "ruvi/internal/darwin/tray.hpp"
#include "ruvi/internal/darwin/window.hpp"

namespace ruvi::darwin {
namespace {

using ID = objc::ID;

// The rectangle edge AppKit attaches the popover to, by platform::Side.
std::uint64_t edgeOf(platform::Side side) {
  switch (side) {
    case platform::Side::Below: return 1;  // min-y
    case platform::Side::Above: return 3;  // max-y
    case platform::Side::Right: return 2;  // max-x
    default: return 0;                     // left, and anything outside the table
  }
}

void activate() { send(send(class_("NSApplication"), "sharedApplication"), "activateIgnoringOtherApps:", true); }

// The open record of a delegate, or none.
std::shared_ptr<window> delegateRecordOf(ID delegate) {
  Backend* b = current();
  if (!b) return nullptr;
  const auto it = b->byDelegate.find(delegate);
  return it == b->byDelegate.end() || it->second->closed ? nullptr : it->second;
}

objc::BOOL popoverShouldClose(ID self, objc::SEL, ID) {
  const auto w = delegateRecordOf(self);
  if (!w) return 1;
  // A press on the tray's own button is left to the tray's click handling.
  if (const auto t = w->flyoutTray(); t && withPool([&] { return t->pressed(); })) return 0;
  return !w->h || w->h->ShouldClose() ? 1 : 0;
}

void popoverDidClose(ID self, objc::SEL, ID) {
  const auto w = delegateRecordOf(self);
  if (!w) return;
  if (w->win) {
    w->b->byNSWindow.erase(w->win);
    w->win = {};
  }
  if (w->popoverClosing) {
    w->popoverClosing = false;  // the program hid it: the record stays for the next Show
    return;
  }
  w->cleanup();
  if (w->h) w->h->Closed();
}

}  // namespace

std::vector<objc::MethodDef> popoverDelegateMethods() {
  return {{sel("popoverShouldClose:"), popoverShouldClose}, {sel("popoverDidClose:"), popoverDidClose}};
}

void window::createPopover(const NSRect& rect) {
  delegate = alloc("RuviWindowDelegate");
  createContent(rect);
  send(view, "setAutoresizingMask:", 18);
  popoverController = alloc("NSViewController");
  send(popoverController, "setView:", view);
  popover = alloc("NSPopover");
  send(popover, "setContentViewController:", popoverController);
  msgSendWithSize(popover, sel("setContentSize:"), rect.Size);
  send(popover, "setBehavior:", flyout->Focusable ? 1 : 0);
  send(popover, "setDelegate:", delegate);
}

window::anchor window::popoverAnchor() const {
  anchor a;
  a.edge = edgeOf(flyout->Side);
  if (const auto t = flyoutTray()) {
    if (!t->item) return a;
    a.view = t->button;
    a.rect = msgSendRect(t->button, sel("bounds"));
    return a;
  }
  if (!parent || parent->closed || !parent->view) return a;
  const platform::Rect& r = flyout->Anchor;
  const double w = std::max<double>(r.Width, 1), h = std::max<double>(r.Height, 1);
  const double height = msgSendRect(parent->view, sel("bounds")).Size.Height;
  a.view = parent->view;
  a.rect = {{static_cast<double>(r.X), height - r.Y - h}, {w, h}};
  return a;
}

void window::showPopover() {
  withPool([&] {
    const anchor a = popoverAnchor();
    if (!a.view || sendBool(popover, "isShown")) return;
    popoverClosing = false;
    if (flyout->Tray) activate();
    msgSendWithSize(popover, sel("setContentSize:"),
                    NSSize{static_cast<double>(flyoutSize.Width), static_cast<double>(flyoutSize.Height)});
    msgSendWithRectIDUint(popover, sel("showRelativeToRect:ofView:preferredEdge:"), a.rect, a.view, a.edge);
    adoptPopoverWindow();
  });
}

void window::adoptPopoverWindow() {
  const ID pw = send(view, "window");
  if (!pw || pw == win) return;
  if (win) b->byNSWindow.erase(win);
  win = pw;
  const auto it = b->byDelegate.find(delegate);
  if (it != b->byDelegate.end()) b->byNSWindow[pw] = it->second;
  if (surf) send(pw, "makeFirstResponder:", surf->view);
}

void window::placePopover() {
  if (!sendBool(popover, "isShown")) return;
  msgSendWithSize(popover, sel("setContentSize:"),
                  NSSize{static_cast<double>(flyoutSize.Width), static_cast<double>(flyoutSize.Height)});
  if (flyoutTray()) return;  // a tray popover stays where AppKit put it
  if (const anchor a = popoverAnchor(); a.view) msgSendWithRect(popover, sel("setPositioningRect:"), a.rect);
}

void window::hidePopover() {
  if (!sendBool(popover, "isShown")) return;
  const bool wasKey = win && sendBool(win, "isKeyWindow");
  popoverClosing = true;
  send(popover, "close");
  if (wasKey && parent && !parent->closed && sendBool(parent->win, "isVisible")) send(parent->win, "makeKeyWindow");
}

void window::closePopover() {
  const auto it = b->byDelegate.find(delegate);
  const auto keep = it == b->byDelegate.end() ? nullptr : it->second;  // the tear-down drops the tables' hold
  send(popover, "setAnimates:", false);
  hidePopover();
  cleanup();
  if (h) h->Closed();
}

void window::cleanupPopover() {
  if (win) {
    b->byNSWindow.erase(win);
    win = {};
  }
  send(popover, "setDelegate:", ID{});
  if (sendBool(popover, "isShown")) {
    send(popover, "setAnimates:", false);
    send(popover, "close");
  }
  send(popover, "setContentViewController:", ID{});
  release(popover);
  release(popoverController);
  popover = popoverController = {};
}

}  // namespace ruvi::darwin
