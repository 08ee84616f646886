// The status-bar tray.
#include "ruvi/internal/darwin/tray.hpp"

#include "ruvi/internal/darwin/app.hpp"
#include "ruvi/internal/darwin/geometry.hpp"
#include "ruvi/internal/darwin/menus.hpp"

namespace ruvi::darwin {

// Allocated and not freed, so the error can still be used while static objects are destroyed at
// exit.
const base::Error& errInvalidImage = *new base::Error("ruvi: invalid image data");

namespace {

// Bits of an event mask, each shifted by its event type: type 4, the right mouse-up below, gives 1
// << 4 = 16.
constexpr std::uint64_t kLeftMouseUp = 1u << 2, kRightMouseUp = 1u << 4;
constexpr std::int64_t kRightMouseUpType = 4;

objc::ID g_trayTarget;  // made by the first NewTray, kept for the process

// The sender is the clicked button, which is also the key of the tray in the backend's map. A
// button whose tray was destroyed is no longer found there, and its click is dropped.
void trayClicked(objc::ID, objc::SEL, objc::ID sender) {
  Backend* b = current();
  if (!b) return;
  auto it = b->trays.find(sender);
  if (it == b->trays.end()) return;
  const std::shared_ptr<platform::TrayHandler> h = it->second->h;  // a click may destroy the tray
  const objc::ID ev = send(b->app.load(), "currentEvent");
  // Without a current event, as when performClick: is sent from code, the click counts as a left
  // one.
  if (ev && sendInt(ev, "type") == kRightMouseUpType) {
    h->RightClicked();
  } else {
    h->Clicked();
  }
}

}  // namespace

// Must run before the first NewTray, which allocates the target by this class name.
void registerTrayTarget() { classDef("RuviTrayTarget", "NSObject", {}, {{sel("ruviTrayClicked:"), trayClicked}}); }

tray::tray(Backend* backend, std::shared_ptr<platform::TrayHandler> handler, std::int64_t o)
    : b(backend), h(std::move(handler)), owner(o) {}

base::Result<std::shared_ptr<platform::Tray>> Backend::NewTray(std::shared_ptr<platform::TrayHandler> handler) {
  if (!g_trayTarget) g_trayTarget = alloc("RuviTrayTarget");
  auto t = std::make_shared<tray>(this, std::move(handler), nextOwner());
  withPool([&] {
    const objc::ID bar = send(class_("NSStatusBar"), "systemStatusBar");
    // A length of -1 lets the item's width follow its content. The item is retained because the
    // tray holds it beyond this pool; the button is not, as it belongs to the item.
    t->item = retain(msgSendIDWithFloat(bar, sel("statusItemWithLength:"), -1.0));
    t->button = send(t->item, "button");
    send(t->button, "setTarget:", g_trayTarget);
    send(t->button, "setAction:", sel("ruviTrayClicked:"));
    send(t->button, "sendActionOn:", kLeftMouseUp | kRightMouseUp);
  });
  // From here the map keeps the tray alive and lets trayClicked find it, until Destroy erases the
  // entry.
  trays[t->button] = t;
  return t;
}

base::Status tray::SetImage(const platform::Bytes& png, bool templateImage) {
  return withPool([&]() -> base::Status {
    const objc::ID image = send(send(class_("NSImage"), "alloc"), "initWithData:", nsData(png));
    // Leaves before the button is touched, so the image shown so far stays.
    if (!image) return base::Fail(errInvalidImage);
    autorelease(image);
    const NSSize size = msgSendSize(image, sel("size"));
    // Scales to 18 points high and keeps the proportions: 64 × 32 becomes 64 · 18 / 32 = 36 by 18.
    // A height of 0 would divide by zero and is left as it is.
    if (size.Height > 0) msgSendWithSize(image, sel("setSize:"), NSSize{size.Width * 18 / size.Height, 18});
    send(image, "setTemplate:", boolArg(templateImage));
    send(button, "setImage:", image);
    return {};
  });
}

void tray::SetTitle(const std::string& title) {
  withPool([&] { send(button, "setTitle:", nsString(title)); });
}

void tray::SetToolTip(const std::string& tip) {
  withPool([&] { send(button, "setToolTip:", nsString(tip)); });
}

void tray::SetMenu(std::shared_ptr<platform::Menu> menu) {
  withPool([&] {
    // Comes before buildMenu, which registers the new items under the same owner; dropping
    // afterwards would take those away too. With a null menu this just detaches the old one.
    dropOwner(owner);
    send(item, "setMenu:", menu ? b->buildMenu(*menu, "", owner) : objc::ID{});
  });
}

void tray::PopUpMenu(std::shared_ptr<platform::Menu> menu) {
  if (!menu || !item) return;
  withPool([&] {
    // An owner of its own, so the pop-up's items can be dropped without touching those of the
    // attached menu.
    const std::int64_t fresh = nextOwner();
    objc::ID old;
    // On every way out: the remembered menu is released, then the pop-up's items.
    struct CleanUp {
      // A reference, because old is filled in after this object is made and the destructor must
      // release the later value.
      const objc::ID& old;
      std::int64_t owner;
      ~CleanUp() {
        release(old);
        dropOwner(owner);
      }
    } cleanUp{old, fresh};
    const objc::ID native = b->buildMenu(*menu, "", fresh);
    // Retained, since setting the pop-up's menu makes the status item let go of the attached one.
    old = retain(send(item, "menu"));
    const objc::ID statusItem = item;
    send(statusItem, "setMenu:", native);
    // Opens the menu just set and returns when its tracking ends. Other work can run in between,
    // which is why item is looked at again afterwards.
    send(button, "performClick:", objc::ID{});
    // A SetMenu during the tracking stays; a Destroy left nothing to restore.
    if (item && send(item, "menu") == native) send(item, "setMenu:", old);
  });
}

platform::Rect tray::Bounds() {
  // The button went with the status item: a destroyed tray is nowhere on screen.
  if (!item) return {};
  return withPool([&]() -> platform::Rect {
    const objc::ID win = send(button, "window");
    if (!win) return {};
    return rectFromMac(msgSendRect(win, sel("frame")));
  });
}

void tray::Destroy() {
  if (!item) return;
  const auto keep = b->trays[button];  // the map may hold the last reference
  b->trays.erase(button);
  dropOwner(owner);
  send(send(class_("NSStatusBar"), "systemStatusBar"), "removeStatusItem:", item);
  release(item);
  // Nil marks the tray as destroyed: a second Destroy, PopUpMenu and Bounds all return early on
  // it.
  item = objc::ID{};
}

}  // namespace ruvi::darwin
