// AppKit stand-in: the system status bar. Its items sit on the desktop's menu bar,
// right to left from the right end of the top of the main display, in the order they
// were made; each item's button is in a window of its own whose frame (AppKit
// coordinates) follows that layout. A click (injected by tests) is a press on the button
// (NSApp's current event while the application hears of it) and then opens the item's
// menu when it has one, else sends the button's action for the buttons it listens to,
// with NSApp's current event the mouse-up of that button.
#include <algorithm>
#include <string>
#include <vector>

#include "standin/AppKit/internal.hpp"
#include "standin/desktop/desktop.h"

namespace appkit {
namespace {

constexpr double kBarHeight = 24;
constexpr unsigned long kLeftUp = 2, kRightUp = 4;

struct ItemState {
  id button = nullptr;  // retained
  id menu = nullptr;    // retained
  double length = -1;
  ~ItemState() {
    objc_release(button);
    objc_release(menu);
  }
};
objc::Slot<ItemState> itemState;

struct ButtonState {
  id item = nullptr;    // weak: the item owns the button
  id target = nullptr;  // weak
  SEL action = nullptr;
  unsigned long sendOn = 1ul << kLeftUp;
  id image = nullptr;   // retained
  id window = nullptr;  // retained, made on first use
  std::string title, toolTip;
  ~ButtonState() {
    objc_release(image);
    objc_release(window);
  }
};
objc::Slot<ButtonState> buttonState;

Class g_item = nullptr, g_button = nullptr;
std::vector<id> g_items;  // retained, in the order made (main thread)

double Width(id button) {
  const ButtonState& b = buttonState(button);
  double w = 8;
  if (b.image) w += objc::Send<Size>(b.image, "size").w;
  if (!b.title.empty()) w += 7.0 * static_cast<double>(b.title.size()) + (b.image ? 4 : 0);
  return std::max(w, 22.0);
}

// The frame of the button's window (AppKit coordinates); false without a main display.
bool Frame(id button, Rect* out) {
  uint32_t main = 0;
  double f[4] = {0, 0, 0, 0};
  if (zrd_display_ids(&main, 1) != 1 || !zrd_display_bounds(main, f)) return false;
  double right = f[0] + f[2];
  for (id item : g_items) {
    const double w = Width(itemState(item).button);
    right -= w;
    if (itemState(item).button == button) {
      *out = ToAppKit(right, f[1], w, kBarHeight);
      return true;
    }
  }
  return false;
}

id ButtonWindow(id self, SEL) {
  Rect r{};
  if (!Frame(self, &r)) return nullptr;
  ButtonState& b = buttonState(self);
  if (!b.window) b.window = NewWindowAt(r);
  objc::Send<void>(b.window, "setFrame:display:", r, static_cast<signed char>(0));
  return b.window;
}

// Opens the item's menu under its button.
void OpenMenu(id item) {
  Rect r{};
  id menu = objc_retain(itemState(item).menu);
  Frame(itemState(item).button, &r);
  TrackMenu(menu, {r.o.x, r.o.y}, nullptr);
  objc_release(menu);
}

// A click of the mouse button whose up event has the type.
bool Click(id item, unsigned long upType) {
  if (itemState(item).menu) {
    OpenMenu(item);
    return true;
  }
  id button = itemState(item).button;
  const ButtonState& b = buttonState(button);
  if (!(b.sendOn & (1ul << upType))) return false;
  CurrentEvent current(MouseEvent(upType));
  return SendAction(b.action, b.target, button);
}

// The press that starts a click on the item's button, with the down type: an event of
// this application (a local monitor may drop it: false), then, as NSApp's current event,
// a press outside the shown popovers and the key window, which resigns.
bool Press(id item, unsigned long downType) {
  id win = objc::Send(itemState(item).button, "window");
  if (!win) return true;
  EventFields f;
  f.type = downType;
  f.window = win;
  f.clickCount = 1;
  const Rect r = objc::Send<Rect>(win, "frame");
  f.location = {r.s.w / 2, r.s.h / 2};
  id ev = FilterLocal(objc_retain(NewEvent(f)));
  if (!ev) return false;
  {
    CurrentEvent current(ev);
    PopoversSeePress(ev);
    ResignKey();
  }
  objc_release(ev);
  return true;
}

id NewItem(id, SEL, double length) {
  id item = class_createInstance(g_item, 0);
  itemState(item).length = length;
  id button = class_createInstance(g_button, 0);
  buttonState(button).item = item;
  itemState(item).button = button;
  g_items.push_back(item);  // the bar's reference
  return objc_autorelease(objc_retain(item));
}

void RemoveItem(id, SEL, id item) {
  auto it = std::find(g_items.begin(), g_items.end(), item);
  if (it == g_items.end()) return;
  g_items.erase(it);
  objc_release(item);
}

template <typename T>
void SetRetained(T& slot, id v) {
  objc_retain(v);
  objc_release(slot);
  slot = v;
}

}  // namespace

void RegisterStatusBar() {
  objc::ClassDef("NSStatusBar")
      .ClassMethod("systemStatusBar",
                   +[](Class cls, SEL) {
                     static id bar = [cls] {
                       id b = class_createInstance(cls, 0);
                       objc::MakeImmortal(b);
                       return b;
                     }();
                     return bar;
                   })
      .Method("statusItemWithLength:", NewItem)
      .Method("removeStatusItem:", RemoveItem)
      .Method("thickness", +[](id, SEL) { return kBarHeight; })
      .Register();
  g_item = objc::ClassDef("NSStatusItem")
               .State(itemState)
               .Method("button", +[](id self, SEL) { return itemState(self).button; })
               .Method("menu", +[](id self, SEL) { return itemState(self).menu; })
               .Method("setMenu:", +[](id self, SEL, id m) { SetRetained(itemState(self).menu, m); })
               .Method("length", +[](id self, SEL) { return itemState(self).length; })
               .Register();
  g_button = objc::ClassDef("NSStatusBarButton", "NSView")
                 .State(buttonState)
                 .Method("setTarget:", +[](id self, SEL, id t) { buttonState(self).target = t; })
                 .Method("target", +[](id self, SEL) { return buttonState(self).target; })
                 .Method("setAction:", +[](id self, SEL, SEL a) { buttonState(self).action = a; })
                 .Method("action", +[](id self, SEL) { return buttonState(self).action; })
                 .Method("sendActionOn:",
                         +[](id self, SEL, unsigned long mask) -> long {
                           const unsigned long was = buttonState(self).sendOn;
                           buttonState(self).sendOn = mask;
                           return static_cast<long>(was);
                         })
                 .Method("setImage:", +[](id self, SEL, id i) { SetRetained(buttonState(self).image, i); })
                 .Method("image", +[](id self, SEL) { return buttonState(self).image; })
                 .Method("setTitle:", +[](id self, SEL, id t) { buttonState(self).title = Text(t); })
                 .Method("title", +[](id self, SEL) { return Str(buttonState(self).title); })
                 .Method("setToolTip:", +[](id self, SEL, id t) { buttonState(self).toolTip = Text(t); })
                 .Method("toolTip", +[](id self, SEL) { return Str(buttonState(self).toolTip); })
                 .Method("window", ButtonWindow)
                 .Method("bounds",
                         +[](id self, SEL) {
                           Rect r{};
                           Frame(self, &r);
                           return Rect{{0, 0}, r.s};
                         })
                 .Method("performClick:",
                         +[](id self, SEL, id) {
                           id item = buttonState(self).item;
                           if (item && itemState(item).menu) {
                             OpenMenu(item);
                             return;
                           }
                           SendAction(buttonState(self).action, buttonState(self).target, self);
                         })
                 .Register();
}

}  // namespace appkit

extern "C" {

// Status items on the bar now, and the n-th one's button (nil past the end).
__attribute__((visibility("default"))) size_t zrak_status_item_count(void) { return appkit::g_items.size(); }
__attribute__((visibility("default"))) id zrak_status_button(size_t n) {
  return n < appkit::g_items.size() ? appkit::itemState(appkit::g_items[n]).button : nullptr;
}
// The user clicks the n-th status item with the left (right = 0) or right button (main
// thread). 1 when the click opened a menu or sent an action.
__attribute__((visibility("default"))) int zrak_click_status_item(size_t n, int right) {
  if (n >= appkit::g_items.size()) return 0;
  id item = objc_retain(appkit::g_items[n]);
  const bool did = appkit::Press(item, right ? appkit::kRightUp - 1 : appkit::kLeftUp - 1) &&
                   appkit::Click(item, right ? appkit::kRightUp : appkit::kLeftUp);
  objc_release(item);
  return did ? 1 : 0;
}

}  // extern "C"
