// Native menus and key equivalents: the menu bar, context menus and the item registry.
#include "ruvi/internal/darwin/menus.hpp"

#include <array>
#include <utility>

#include "ruvi/internal/accelerator/accelerator.hpp"
#include "ruvi/internal/darwin/app.hpp"
#include "ruvi/internal/darwin/window.hpp"

namespace ruvi::darwin {
namespace {

using platform::MenuItemType;

// Last id handed out. nextOwner increments before it returns, so starting at 1 leaves 0 to the
// menu bar.
std::int64_t g_menuOwner = 1;

// Roles are matched exactly, case included. One that is missing here, such as "zoomIn", keeps the
// framework's click action in buildItem.
constexpr std::pair<std::string_view, std::string_view> kRoleSelectors[] = {
    {"undo", "undo:"},
    {"redo", "redo:"},
    {"cut", "cut:"},
    {"copy", "copy:"},
    {"paste", "paste:"},
    {"pasteAndMatchStyle", "pasteAsPlainText:"},
    {"delete", "delete:"},
    {"selectAll", "selectAll:"},
    {"minimize", "performMiniaturize:"},
    {"zoom", "performZoom:"},
    {"close", "performClose:"},
    {"front", "arrangeInFront:"},
    {"togglefullscreen", "toggleFullScreen:"},
    {"about", "orderFrontStandardAboutPanel:"},
    {"hide", "hide:"},
    {"hideOthers", "hideOtherApplications:"},
    {"unhide", "unhideAllApplications:"},
    {"quit", "terminate:"},
    {"startSpeaking", "startSpeaking:"},
    {"stopSpeaking", "stopSpeaking:"},
};

// Enter, Tab, Space, Backspace and Escape are plain control or ASCII codes; the 0xF7xx values are
// AppKit's function-key code points. "Delete" is the forward delete key, distinct from
// "Backspace".
constexpr std::pair<std::string_view, char32_t> kNamedKeys[] = {
    {"Enter", 0x0D},     {"Tab", 0x09},       {"Space", 0x20},    {"Backspace", 0x08},
    {"Delete", 0xF728},  {"Escape", 0x1B},    {"Up", 0xF700},     {"Down", 0xF701},
    {"Left", 0xF702},    {"Right", 0xF703},   {"Home", 0xF729},   {"End", 0xF72B},
    {"PageUp", 0xF72C},  {"PageDown", 0xF72D}, {"Insert", 0xF727}, {"PrintScreen", 0xF72E},
};

// Encodes one code point in one to three bytes, so c must stay below 0x10000; the values keyText
// passes do. 0xF708 (F5) becomes EF 9C 88.
std::string utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

// The key equivalent text of a parsed key name; empty for none.
std::string keyText(const std::string& name) {
  // One-byte names pass through unchanged, so letter case and names like "Plus" must already be
  // settled by the parser.
  if (name.size() == 1) return name;
  for (const auto& [n, c] : kNamedKeys) {
    if (n == name) return utf8(c);
  }
  // F1 to F24 follow the arrow keys without a gap: F5 gives 0xF703 + 5 = 0xF708. A non-digit after
  // the F, or a number such as 0 or 25, yields no key.
  if (name.size() > 1 && name[0] == 'F') {
    int n = 0;
    for (char ch : name.substr(1)) {
      if (ch < '0' || ch > '9') return {};
      n = n * 10 + (ch - '0');
    }
    if (n >= 1 && n <= 24) return utf8(0xF703 + static_cast<char32_t>(n));
  }
  return {};
}

bool has(const std::shared_ptr<platform::Menu>& m) { return static_cast<bool>(m); }

// The menu target's click: the sender's tag is the framework item id.
void menuItemClicked(objc::ID, objc::SEL, objc::ID sender) {
  const std::int64_t id = sendInt(sender, "tag");
  // The click is dropped when there is no current backend or it has no handler.
  if (Backend* b = current(); b && b->h) b->h->MenuItemClicked(id);
}

}  // namespace

// Allocated once and never freed, so the map stays usable while other statics are destroyed at
// exit.
std::unordered_map<std::int64_t, std::vector<nativeItem>>& nativeItems() {
  static auto* items = new std::unordered_map<std::int64_t, std::vector<nativeItem>>;
  return *items;
}

std::int64_t nextOwner() { return ++g_menuOwner; }

// Appends without looking for an earlier entry: one id can have copies in the menu bar, a tray and
// a pop-up, plus the zoom-in alias. Each retain is paired with the release in dropOwner.
void track(std::int64_t owner, std::int64_t id, objc::ID item) {
  nativeItems()[id].push_back({owner, retain(item)});
}

void dropOwner(std::int64_t owner) {
  auto& items = nativeItems();
  for (auto it = items.begin(); it != items.end();) {
    // The predicate also releases, which works because erase_if calls it exactly once per element.
    std::erase_if(it->second, [owner](const nativeItem& n) {
      if (n.owner != owner) return false;
      release(n.item);
      return true;
    });
    // Ids left without items are removed, so a later find misses them. erase supplies the next
    // iterator because the erased one is no longer valid.
    it = it->second.empty() ? items.erase(it) : std::next(it);
  }
}

KeyEquivalent keyEquivalent(std::string_view accelerator) {
  if (accelerator.empty()) return {};
  auto a = accelerator::Parse(accelerator, "darwin");
  if (!a) return {};
  std::string key = keyText(a->Key);
  // Leaves before the mask is built, so a key without an equivalent does not return stray
  // modifiers.
  if (key.empty()) return {};
  std::uint64_t mask = 0;
  // These are AppKit's modifier flag bits. Shift+Command gives 0x100000 | 0x20000 = 0x120000.
  if (a->Has(accelerator::Command)) mask |= 1u << 20;
  if (a->Has(accelerator::Control)) mask |= 1u << 18;
  if (a->Has(accelerator::Alt)) mask |= 1u << 19;
  if (a->Has(accelerator::Shift)) mask |= 1u << 17;
  return {std::move(key), mask};
}

std::string_view roleSelector(std::string_view role) {
  for (const auto& [r, s] : kRoleSelectors) {
    if (r == role) return s;
  }
  return {};
}

void applyItemState(objc::ID item, const platform::MenuItem& m) {
  send(item, "setEnabled:", boolArg(m.Enabled));
  send(item, "setHidden:", boolArg(!m.Visible));
  // Checked counts only for check boxes and radio items; on other types the state is set to off.
  const bool mark = m.Checked && (m.Type == MenuItemType::CheckBox || m.Type == MenuItemType::Radio);
  send(item, "setState:", static_cast<std::int64_t>(mark ? 1 : 0));
  // An empty tool tip sends nothing, so an update without one leaves the earlier text in place.
  if (!m.ToolTip.empty()) send(item, "setToolTip:", nsString(m.ToolTip));
}

void registerMenuTarget() { classDef("RuviMenuTarget", "NSObject", {}, {{sel("ruviMenuItemClicked:"), menuItemClicked}}); }

// The menu comes back autoreleased: the caller needs a pool around the call and must hand the menu
// to something that retains it, or finish with it before the pool drains. Items are registered
// under owner as they are built.
objc::ID Backend::buildMenu(const platform::Menu& menu, std::string_view title, std::int64_t owner) {
  const objc::ID m = autorelease(send(send(class_("NSMenu"), "alloc"), "initWithTitle:", nsString(title)));
  // With auto-enabling on, AppKit would work out the enabled state itself and override the
  // setEnabled: in applyItemState.
  send(m, "setAutoenablesItems:", boolArg(false));
  for (const auto& entry : menu.Items) {
    if (!entry) continue;
    const platform::MenuItem& it = *entry;
    // Separators skip buildItem but are still tracked, so an update can show or hide them.
    if (it.Type == MenuItemType::Separator) {
      const objc::ID sep = send(class_("NSMenuItem"), "separatorItem");
      send(sep, "setHidden:", boolArg(!it.Visible));
      send(m, "addItem:", sep);
      track(owner, it.ID, sep);
      continue;
    }
    send(m, "addItem:", buildItem(it, owner));
    if (it.Role == "zoomIn") {
      // Command-= performs the same zoom-in item as its visible Command-+ item.
      platform::MenuItem alias;
      alias.ID = it.ID;
      alias.Label = it.Label;
      alias.Role = it.Role;
      alias.Enabled = it.Enabled;
      alias.Accelerator = "CmdOrCtrl+=";
      // The alias shares the id and owner, so its clicks report the same item and dropOwner
      // releases both.
      const objc::ID hidden = buildItem(alias, owner);
      send(hidden, "setHidden:", boolArg(true));
      // AppKit does not match the shortcut of a hidden item unless this property is set.
      if (respondsTo(hidden, "setAllowsKeyEquivalentWhenHidden:")) {
        send(hidden, "setAllowsKeyEquivalentWhenHidden:", boolArg(true));
      }
      send(m, "addItem:", hidden);
    }
  }
  return m;
}

// Builds one item and, through buildMenu, the whole tree below it. The result is autoreleased; the
// registry keeps its own reference.
objc::ID Backend::buildItem(const platform::MenuItem& it, std::int64_t owner) {
  objc::SEL action = sel("ruviMenuItemClicked:");
  objc::ID target = menuTarget;
  if (const std::string_view role = roleSelector(it.Role); !role.empty()) {
    action = sel(role);
    // A nil target makes AppKit look for a handler along the responder chain, so menuItemClicked
    // is not called for these roles.
    target = objc::ID{};
  }
  const KeyEquivalent key = keyEquivalent(it.Accelerator);
  // A submenu wins over the role: an item with role "copy" and a submenu only opens it.
  if (has(it.Submenu)) {
    action = objc::SEL{};
    target = objc::ID{};
  }
  const objc::ID item = autorelease(send(send(class_("NSMenuItem"), "alloc"), "initWithTitle:action:keyEquivalent:",
                                         nsString(it.Label), action, nsString(key.key)));
  // Sent even when the mask is 0, as for a bare F5, because a new item's mask defaults to Command.
  if (!key.key.empty()) send(item, "setKeyEquivalentModifierMask:", key.mask);
  send(item, "setTarget:", target);
  // menuItemClicked reads this tag back as the framework id.
  send(item, "setTag:", it.ID);
  applyItemState(item, it);
  if (has(it.Submenu)) {
    // The same owner goes down the tree, so one dropOwner releases nested items too.
    const objc::ID sub = buildMenu(*it.Submenu, it.Label, owner);
    send(item, "setSubmenu:", sub);
    const objc::ID a = app.load();
    if (it.Role == "help") send(a, "setHelpMenu:", sub);
    if (it.Role == "window" || it.Role == "windowMenu") send(a, "setWindowsMenu:", sub);
    if (it.Role == "services") send(a, "setServicesMenu:", sub);
  }
  track(owner, it.ID, item);
  return item;
}

void Backend::SetApplicationMenu(std::shared_ptr<platform::Menu> menu) {
  withPool([&] {
    // Must come before buildMenu: the new items also use owner 0 and would be dropped with the old
    // ones.
    dropOwner(0);
    send(app.load(), "setMainMenu:", menu ? buildMenu(*menu, "", 0) : objc::ID{});
  });
}

void Backend::UpdateMenuItem(const platform::MenuItem& item) {
  withPool([&] {
    const KeyEquivalent key = keyEquivalent(item.Accelerator);
    auto found = nativeItems().find(item.ID);
    if (found == nativeItems().end()) return;
    const std::vector<nativeItem> copies = found->second;  // the sends below register nothing
    for (const nativeItem& n : copies) {
      const objc::ID native = n.item;
      // Recognises the zoom-in alias, which keeps its title and Command-= and follows only the
      // enabled state. A visible zoom-in item hidden by an update lacks the property, so it takes
      // the normal path and can be shown again.
      if (item.Role == "zoomIn" && sendBool(native, "isHidden") && respondsTo(native, "allowsKeyEquivalentWhenHidden") &&
          sendBool(native, "allowsKeyEquivalentWhenHidden")) {
        send(native, "setEnabled:", boolArg(item.Enabled));
        continue;
      }
      if (item.Type == MenuItemType::Separator) {
        applyItemState(native, item);
        continue;
      }
      send(native, "setTitle:", nsString(item.Label));
      // The submenu got its title from the label in buildItem, so it is renamed along with the
      // item.
      if (const objc::ID sub = send(native, "submenu")) send(sub, "setTitle:", nsString(item.Label));
      send(native, "setKeyEquivalent:", nsString(key.key));
      // Sent without a check for a key, so removing an accelerator clears both key and mask.
      send(native, "setKeyEquivalentModifierMask:", key.mask);
      applyItemState(native, item);
    }
  });
}

void Backend::PopupMenu(std::shared_ptr<platform::Menu> menu, std::shared_ptr<platform::Window> w,
                        std::optional<platform::Point> at) {
  if (!menu) return;
  withPool([&] {
    const std::int64_t owner = nextOwner();
    objc::ID view;
    std::int64_t oldDirection = 0;
    bool turned = false;
    // Runs on every way out: the view's direction first, then the pop-up's items.
    struct CleanUp {
      const objc::ID& view;
      const std::int64_t& oldDirection;
      const bool& turned;
      std::int64_t owner;
      ~CleanUp() {
        if (turned) send(view, "setUserInterfaceLayoutDirection:", oldDirection);
        dropOwner(owner);
      }
    } cleanUp{view, oldDirection, turned, owner};
    const objc::ID native = buildMenu(*menu, "", owner);
    NSPoint location{};
    const auto win = asWindow(w);
    // A closed window is treated like no window, which leaves view nil.
    if (win && !win->closed) {
      view = win->surf ? win->surf->view : win->web;
    }
    if (view) {
      if (at) {
        location = {static_cast<double>(at->X), static_cast<double>(at->Y)};
        // at is measured from the top, while an unflipped view counts from the bottom: in a view
        // 600 high, 20 becomes 580.
        if (!sendBool(view, "isFlipped")) location.Y = msgSendRect(view, sel("bounds")).Size.Height - at->Y;
      } else {
        // Converting from a nil view means from window coordinates, which is what the window
        // reports for the mouse.
        location = msgSendPointWithPointID(view, sel("convertPoint:fromView:"),
                                           msgSendPoint(win->win, sel("mouseLocationOutsideOfEventStream")), objc::ID{});
      }
    } else {
      // Without a view the location is read as screen coordinates, so the pointer is used and at
      // is not consulted.
      location = msgSendPoint(class_("NSEvent"), sel("mouseLocation"));
    }
    if (menu->RightToLeft) {
      send(native, "setUserInterfaceLayoutDirection:", std::int64_t{1});
      if (view) {
        // The old direction is read before it is overwritten, and turned is set last, so CleanUp
        // restores only a value that was saved.
        oldDirection = sendInt(view, "userInterfaceLayoutDirection");
        send(view, "setUserInterfaceLayoutDirection:", std::int64_t{1});
        turned = true;
      }
    }
    // Returns once the menu has closed, so the clean-up cannot release items that are still on
    // screen.
    msgSendPopUpMenu(native, sel("popUpMenuPositioningItem:atLocation:inView:"), objc::ID{}, location, view);
  });
}

}  // namespace ruvi::darwin
