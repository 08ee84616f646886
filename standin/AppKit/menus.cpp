// AppKit stand-in: NSMenu and NSMenuItem keeping everything set on them, NSApp's main,
// Help, Windows and Services menus, the responder chain's actions, menu tracking
// answered by the desktop (tests) and key equivalents of the main menu.
//
// Tracking (a pop-up, a status item's menu) records the menu, its location and view,
// then runs the main loop in the event-tracking mode (common-mode sources keep
// running) until an answer comes: an item by title path or tag, or dismissal. Answers
// may be queued before the menu opens. A chosen item performs its action after the menu
// has closed, as AppKit does.
#include <cctype>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "standin/AppKit/internal.hpp"

namespace appkit {
namespace {

struct MenuState {
  std::string title;
  std::vector<id> items;  // retained
  bool autoenables = true;
  long direction = 0;
  ~MenuState() {
    for (id i : items) objc_release(i);
  }
};
objc::Slot<MenuState> menuState;

struct ItemState {
  std::string title, key, toolTip;
  SEL action = nullptr;
  id target = nullptr;  // not retained, as AppKit's targets are weak
  unsigned long mask = 0x100000;
  long tag = 0, state = 0;
  bool enabled = true, hidden = false, separator = false, keyWhenHidden = false;
  id submenu = nullptr;  // retained
  id menu = nullptr;     // the menu holding it (weak)
  ~ItemState() { objc_release(submenu); }
};
objc::Slot<ItemState> itemState;

Class g_item = nullptr;

struct Menus {
  id main = nullptr, help = nullptr, windows = nullptr, services = nullptr;  // retained
};
Menus& AppMenus() {
  static auto* m = new Menus;
  return *m;
}
void SetRetained(id& slot, id v) {
  objc_retain(v);
  objc_release(slot);
  slot = v;
}

// Answers to tracking, and what tracking saw.
struct Answer {
  enum Kind { Dismiss, Title, Tag } kind = Dismiss;
  std::string path;
  long tag = 0;
};
struct Tracking {
  double x = 0, y = 0;
  id view = nullptr;  // not retained: compared only
  long menuDirection = 0, viewDirection = -1;
  std::string titles;  // the top level's item titles, "|"-joined ("-" for a separator)
};
std::mutex g_mu;  // guards the two below
std::deque<Answer> g_answers;
std::vector<Tracking> g_tracked;
std::vector<std::string> g_actions;  // "NSApp hide:", "none copy:"
int g_open = 0;                      // menus being tracked now (main thread)

void Record(const std::string& s) {
  std::lock_guard lk(g_mu);
  g_actions.push_back(s);
}

id FindTitle(id menu, const std::string& path) {
  const auto slash = path.find('/');
  const std::string head = path.substr(0, slash);
  for (id item : menuState(menu).items) {
    if (itemState(item).title != head) continue;
    if (slash == std::string::npos) return item;
    if (id sub = itemState(item).submenu) return FindTitle(sub, path.substr(slash + 1));
  }
  return nullptr;
}

id FindTag(id menu, long tag) {
  for (id item : menuState(menu).items) {
    if (!itemState(item).separator && !itemState(item).submenu && itemState(item).tag == tag) return item;
    if (id sub = itemState(item).submenu) {
      if (id found = FindTag(sub, tag)) return found;
    }
  }
  return nullptr;
}

void Perform(id item) {
  ItemState& st = itemState(item);
  if (!st.enabled || st.separator || st.submenu || !st.action) return;
  SendAction(st.action, st.target, item);
}

// A key equivalent of the menu or its submenus, hidden items only when they allow it.
id FindKey(id menu, const std::string& chars, unsigned long flags) {
  for (id item : menuState(menu).items) {
    ItemState& st = itemState(item);
    if (st.submenu) {
      if (id found = FindKey(st.submenu, chars, flags)) return found;
      continue;
    }
    if (st.separator || st.key.empty() || st.key != chars || (st.mask & 0xffff0000ul) != (flags & 0xffff0000ul)) continue;
    if (st.hidden && !st.keyWhenHidden) continue;
    return item;
  }
  return nullptr;
}

// NSApp's own answers to the standard actions it performs (recorded).
void AppAction(id, SEL cmd, id) { appkit::RecordAppAction(cmd); }

signed char PopUp(id self, SEL, id, Point at, id view) {
  TrackMenu(self, at, view);
  return 1;
}

id InitItem(id self, SEL, id title, SEL action, id key) {
  ItemState& st = itemState(self);
  st.title = Text(title);
  st.action = action;
  st.key = Text(key);
  return self;
}

}  // namespace

void RecordAppAction(SEL cmd) { Record(std::string("NSApp ") + sel_getName(cmd)); }

void TrackMenu(id menu, Point at, id view) {
  Tracking t{at.x, at.y, view, menuState(menu).direction, -1, ""};
  if (view) t.viewDirection = objc::Send<long>(view, "userInterfaceLayoutDirection");
  for (id item : menuState(menu).items) {
    t.titles += (t.titles.empty() ? "" : "|") + (itemState(item).separator ? std::string("-") : itemState(item).title);
  }
  {
    std::lock_guard lk(g_mu);
    g_tracked.push_back(std::move(t));
  }
  ++g_open;
  // Runs until answered; a menu nobody answers closes after a while rather than hanging.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  Answer answer;
  for (;;) {
    {
      std::lock_guard lk(g_mu);
      if (!g_answers.empty()) {
        answer = g_answers.front();
        g_answers.pop_front();
        break;
      }
    }
    if (std::chrono::steady_clock::now() > giveUp) break;
    CFStringRef mode = cf::MakeString("NSEventTrackingRunLoopMode");
    CFRunLoopRunInMode(mode, 0.01, true);
    CFRelease(mode);
  }
  --g_open;
  id chosen = nullptr;
  if (answer.kind == Answer::Title) chosen = FindTitle(menu, answer.path);
  if (answer.kind == Answer::Tag) chosen = FindTag(menu, answer.tag);
  if (chosen) {
    objc_retain(chosen);
    Perform(chosen);
    objc_release(chosen);
  }
}

namespace {
// Who answers an action sent to no target: the windows' responder chains, NSApp, its
// delegate; nil for nobody.
id Receiver(SEL action) {
  if (id r = ActionTarget(action)) return r;
  id app = SharedApp();
  if (app && class_respondsToSelector(object_getClass(app), action)) return app;
  id delegate = app ? objc::Send(app, "delegate") : nullptr;
  return delegate && class_respondsToSelector(object_getClass(delegate), action) ? delegate : nullptr;
}
}  // namespace

bool SendAction(SEL action, id target, id sender) {
  if (!action) return false;
  if (id r = target ? target : Receiver(action)) {
    objc::Send<void>(r, action, sender);
    return true;
  }
  Record(std::string("none ") + sel_getName(action));
  return false;
}

bool PerformKeyEquivalent(id ev) {
  constexpr unsigned long kCommand = 1ul << 20;
  constexpr unsigned long kDeviceIndependent = 0x1e0000;  // Shift, Control, Option, Command
  const EventFields& e = EventOf(ev);
  id main = AppMenus().main;
  if (!main || !(e.flags & kCommand) || e.unmodified.empty()) return false;
  const unsigned long flags = e.flags & kDeviceIndependent;
  id item = FindKey(main, e.unmodified, flags);
  // A letter's equivalent is the same key whichever case the item was given in.
  if (!item && e.unmodified.size() == 1 && std::isalpha(static_cast<unsigned char>(e.unmodified[0]))) {
    const char c = e.unmodified[0];
    const char other = std::islower(static_cast<unsigned char>(c)) ? static_cast<char>(std::toupper(c))
                                                                    : static_cast<char>(std::tolower(c));
    item = FindKey(main, std::string(1, other), flags);
  }
  if (!item) return false;
  ItemState& st = itemState(item);
  // An item nobody would answer is disabled by the menu's validation: the key goes on
  // to the views.
  const bool autoenables = !st.menu || menuState(st.menu).autoenables;
  if (!st.enabled || !st.action) return false;
  if (autoenables && !st.target && !Receiver(st.action)) return false;
  objc_retain(item);
  Perform(item);
  objc_release(item);
  return true;
}

void AddApplicationMenus(Class app) {
  auto add = [app](const char* name, auto fn) {
    class_addMethod(app, sel_registerName(name), reinterpret_cast<IMP>(+fn), "");
  };
  add("setMainMenu:", +[](id, SEL, id m) { SetRetained(AppMenus().main, m); });
  add("mainMenu", +[](id, SEL) { return AppMenus().main; });
  add("setHelpMenu:", +[](id, SEL, id m) { SetRetained(AppMenus().help, m); });
  add("helpMenu", +[](id, SEL) { return AppMenus().help; });
  add("setWindowsMenu:", +[](id, SEL, id m) { SetRetained(AppMenus().windows, m); });
  add("windowsMenu", +[](id, SEL) { return AppMenus().windows; });
  add("setServicesMenu:", +[](id, SEL, id m) { SetRetained(AppMenus().services, m); });
  add("servicesMenu", +[](id, SEL) { return AppMenus().services; });
  for (const char* a : {"hide:", "hideOtherApplications:", "unhideAllApplications:", "orderFrontStandardAboutPanel:",
                        "arrangeInFront:"}) {
    add(a, AppAction);
  }
  add("sendAction:to:from:",
      +[](id, SEL, SEL action, id target, id sender) -> signed char { return SendAction(action, target, sender); });
}

namespace {

__attribute__((constructor)) void RegisterMenus() {
  objc::ClassDef("NSMenu")
      .State(menuState)
      .Method("initWithTitle:",
              +[](id self, SEL, id title) {
                menuState(self).title = Text(title);
                return self;
              })
      .Method("title", +[](id self, SEL) { return Str(menuState(self).title); })
      .Method("setTitle:", +[](id self, SEL, id t) { menuState(self).title = Text(t); })
      .Method("setAutoenablesItems:", +[](id self, SEL, signed char v) { menuState(self).autoenables = v != 0; })
      .Method("autoenablesItems", +[](id self, SEL) -> signed char { return menuState(self).autoenables; })
      .Method("addItem:",
              +[](id self, SEL, id item) {
                if (!item) return;
                menuState(self).items.push_back(objc_retain(item));
                itemState(item).menu = self;
              })
      .Method("numberOfItems", +[](id self, SEL) -> long { return static_cast<long>(menuState(self).items.size()); })
      .Method("itemAtIndex:",
              +[](id self, SEL, long i) -> id {
                auto& items = menuState(self).items;
                return i >= 0 && i < static_cast<long>(items.size()) ? items[i] : nullptr;
              })
      .Method("itemArray", +[](id self, SEL) { return Array(menuState(self).items); })
      .Method("setUserInterfaceLayoutDirection:", +[](id self, SEL, long d) { menuState(self).direction = d; })
      .Method("userInterfaceLayoutDirection", +[](id self, SEL) -> long { return menuState(self).direction; })
      .Method("popUpMenuPositioningItem:atLocation:inView:", PopUp)
      .Register();
  g_item =
      objc::ClassDef("NSMenuItem")
          .State(itemState)
          .ClassMethod("separatorItem",
                       +[](Class cls, SEL) {
                         id item = class_createInstance(cls, 0);
                         itemState(item).separator = true;
                         itemState(item).enabled = false;
                         return objc_autorelease(item);
                       })
          .Method("initWithTitle:action:keyEquivalent:", InitItem)
          .Method("isSeparatorItem", +[](id self, SEL) -> signed char { return itemState(self).separator; })
          .Method("title", +[](id self, SEL) { return Str(itemState(self).title); })
          .Method("setTitle:", +[](id self, SEL, id t) { itemState(self).title = Text(t); })
          .Method("action", +[](id self, SEL) { return itemState(self).action; })
          .Method("setAction:", +[](id self, SEL, SEL a) { itemState(self).action = a; })
          .Method("target", +[](id self, SEL) { return itemState(self).target; })
          .Method("setTarget:", +[](id self, SEL, id t) { itemState(self).target = t; })
          .Method("keyEquivalent", +[](id self, SEL) { return Str(itemState(self).key); })
          .Method("setKeyEquivalent:", +[](id self, SEL, id k) { itemState(self).key = Text(k); })
          .Method("keyEquivalentModifierMask", +[](id self, SEL) -> unsigned long { return itemState(self).mask; })
          .Method("setKeyEquivalentModifierMask:", +[](id self, SEL, unsigned long m) { itemState(self).mask = m; })
          .Method("tag", +[](id self, SEL) -> long { return itemState(self).tag; })
          .Method("setTag:", +[](id self, SEL, long t) { itemState(self).tag = t; })
          .Method("isEnabled", +[](id self, SEL) -> signed char { return itemState(self).enabled; })
          .Method("setEnabled:", +[](id self, SEL, signed char v) { itemState(self).enabled = v != 0; })
          .Method("isHidden", +[](id self, SEL) -> signed char { return itemState(self).hidden; })
          .Method("setHidden:", +[](id self, SEL, signed char v) { itemState(self).hidden = v != 0; })
          .Method("state", +[](id self, SEL) -> long { return itemState(self).state; })
          .Method("setState:", +[](id self, SEL, long v) { itemState(self).state = v; })
          .Method("toolTip", +[](id self, SEL) { return Str(itemState(self).toolTip); })
          .Method("setToolTip:", +[](id self, SEL, id t) { itemState(self).toolTip = Text(t); })
          .Method("submenu", +[](id self, SEL) { return itemState(self).submenu; })
          .Method("setSubmenu:", +[](id self, SEL, id m) { SetRetained(itemState(self).submenu, m); })
          .Method("hasSubmenu", +[](id self, SEL) -> signed char { return itemState(self).submenu != nullptr; })
          .Method("menu", +[](id self, SEL) { return itemState(self).menu; })
          .Method("allowsKeyEquivalentWhenHidden", +[](id self, SEL) -> signed char { return itemState(self).keyWhenHidden; })
          .Method("setAllowsKeyEquivalentWhenHidden:",
                  +[](id self, SEL, signed char v) { itemState(self).keyWhenHidden = v != 0; })
          .Register();
}

}  // namespace
}  // namespace appkit

extern "C" {

#define ZRAK_EXPORT __attribute__((visibility("default")))

// The desktop's answer to menu tracking, queued for the open menu or the next one:
// the item at a "/"-separated title path, NULL to dismiss the menu.
ZRAK_EXPORT void zrak_menu_answer(const char* titlePath) {
  appkit::Answer a;
  if (titlePath) a = {appkit::Answer::Title, titlePath, 0};
  std::lock_guard lk(appkit::g_mu);
  appkit::g_answers.push_back(std::move(a));
}
// The same by the item's tag (the first item with it, depth first).
ZRAK_EXPORT void zrak_menu_answer_tag(long tag) {
  std::lock_guard lk(appkit::g_mu);
  appkit::g_answers.push_back({appkit::Answer::Tag, "", tag});
}
// Menus tracked so far; for the n-th (from 0): its location, view, the menu's and the
// view's layout direction during tracking (-1 without a view) and its top-level titles
// ("|"-joined, "-" for a separator; valid until the next tracking). 0 past the end.
ZRAK_EXPORT size_t zrak_tracked_count(void) {
  std::lock_guard lk(appkit::g_mu);
  return appkit::g_tracked.size();
}
ZRAK_EXPORT int zrak_tracked(size_t n, double* x, double* y, uintptr_t* view, long* menuDirection,
                             long* viewDirection, const char** titles) {
  std::lock_guard lk(appkit::g_mu);
  if (n >= appkit::g_tracked.size()) return 0;
  const auto& t = appkit::g_tracked[n];
  *x = t.x, *y = t.y, *view = reinterpret_cast<uintptr_t>(t.view);
  *menuDirection = t.menuDirection, *viewDirection = t.viewDirection;
  *titles = t.titles.c_str();
  return 1;
}
// Menus open (being tracked) now.
ZRAK_EXPORT int zrak_menus_open(void) { return appkit::g_open; }
// Actions of the responder chain so far: "NSApp <selector>" when NSApp performed it,
// "none <selector>" when nothing did. NULL past the end.
ZRAK_EXPORT const char* zrak_responder_action(size_t n) {
  std::lock_guard lk(appkit::g_mu);
  return n < appkit::g_actions.size() ? appkit::g_actions[n].c_str() : nullptr;
}
ZRAK_EXPORT void zrak_clear_menu_records(void) {
  std::lock_guard lk(appkit::g_mu);
  appkit::g_actions.clear();
  appkit::g_tracked.clear();
  appkit::g_answers.clear();
}
// The user opens the menu bar (main thread): the main menu is tracked at the pointer,
// answered as any menu. 0 without a main menu.
ZRAK_EXPORT int zrak_open_main_menu(void) {
  id main = objc_retain(appkit::AppMenus().main);
  if (!main) return 0;
  appkit::TrackMenu(main, appkit::PointerOnScreen(), nullptr);
  objc_release(main);
  return 1;
}
// The user presses a key with modifiers (AppKit's flags) while this application is
// active: the main menu's matching item performs its action. 1 when one did.
ZRAK_EXPORT int zrak_key_equivalent(const char* chars, unsigned long flags) {
  id main = appkit::AppMenus().main;
  if (!appkit::AppActive() || !main || !chars) return 0;
  id item = appkit::FindKey(main, chars, flags);
  if (!item || !appkit::itemState(item).enabled) return 0;
  objc_retain(item);
  appkit::Perform(item);
  objc_release(item);
  return 1;
}

}  // extern "C"
