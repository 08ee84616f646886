// AppKit stand-in (libAppKit.so): the shared workspace and its running applications,
// answered from the virtual desktop, and windows whose messages the desktop records.
#include <string>

#include "standin/AppKit/internal.hpp"
#include "standin/desktop/desktop.h"

void AddWorkspaceShell(objc::ClassDef& workspace);

namespace {

struct WindowState {
  appkit::Rect frame{};
  bool visible = false;  // ordered in (on the screen)
};
objc::Slot<WindowState> windowState;
Class g_window = nullptr;

struct AppState {
  int32_t pid = 0;
};
objc::Slot<AppState> appState;

id AppInfo(id self, bool bundle) {
  const char *name = nullptr, *bundleId = nullptr;
  if (!zrd_app_info(appState(self).pid, &name, &bundleId)) return nullptr;
  CFStringRef s = cf::MakeString(bundle ? bundleId : name);
  return s ? objc::Send(objc::AsId(s), "autorelease") : nullptr;
}

Class runningApplication = nullptr;
bool g_tabbing = true;

id Frontmost(id, SEL) {
  int32_t pid = zrd_frontmost_pid();
  if (pid == 0) return nullptr;
  id app = class_createInstance(runningApplication, 0);
  appState(app).pid = pid;
  return objc::Send(app, "autorelease");
}

void RecordWindow(id self, SEL op, std::string args) {
  zrd_record_window_call(reinterpret_cast<uintptr_t>(self), sel_getName(op), args.c_str());
}

__attribute__((constructor)) void Register() {
  static Class window =
      objc::ClassDef("NSWindow")
          .State(windowState)
          .Method("isVisible", +[](id self, SEL) -> signed char { return windowState(self).visible; })
          .Method("orderFront:",
                  +[](id self, SEL op, id) {
                    windowState(self).visible = true;
                    RecordWindow(self, op, "");
                  })
          .Method("orderOut:",
                  +[](id self, SEL op, id) {
                    windowState(self).visible = false;
                    RecordWindow(self, op, "");
                  })
          .Method("frame", +[](id self, SEL) { return windowState(self).frame; })
          .Method("setFrame:display:", +[](id self, SEL, appkit::Rect r, signed char) { windowState(self).frame = r; })
          // The pointer in the window's base coordinates (from its frame's bottom left).
          .Method("mouseLocationOutsideOfEventStream",
                  +[](id self, SEL) {
                    const appkit::Point p = appkit::PointerOnScreen();
                    const appkit::Rect& f = windowState(self).frame;
                    return appkit::Point{p.x - f.o.x, p.y - f.o.y};
                  })
          .Method("setAnimationBehavior:", +[](id self, SEL op, long v) { RecordWindow(self, op, std::to_string(v)); })
          .Method("makeKeyWindow", +[](id self, SEL op) { RecordWindow(self, op, ""); })
          .Method("setStyleMask:",
                  +[](id self, SEL op, unsigned long v) { RecordWindow(self, op, std::to_string(v)); })
          .Method("setLevel:", +[](id self, SEL op, long v) { RecordWindow(self, op, std::to_string(v)); })
          .ClassMethod("setAllowsAutomaticWindowTabbing:", +[](Class, SEL, signed char v) { g_tabbing = v != 0; })
          .ClassMethod("allowsAutomaticWindowTabbing", +[](Class, SEL) -> signed char { return g_tabbing; })
          .Register();
  g_window = window;
  // Handles live for the process, as the framework's windows outlive a test's desktop.
  zrd_set_window_factory(+[]() -> uintptr_t {
    id w = class_createInstance(window, 0);
    objc::MakeImmortal(w);
    return reinterpret_cast<uintptr_t>(w);
  });
  runningApplication = objc::ClassDef("NSRunningApplication")
                           .State(appState)
                           .Method("localizedName", +[](id self, SEL) { return AppInfo(self, false); })
                           .Method("bundleIdentifier", +[](id self, SEL) { return AppInfo(self, true); })
                           .Method("processIdentifier", +[](id self, SEL) -> int32_t { return appState(self).pid; })
                           .Register();
  static id shared = nullptr;
  // The workspace's own notification center (Foundation's class, made on first use).
  objc::ClassDef workspaceDef("NSWorkspace");
  AddWorkspaceShell(workspaceDef);
  Class workspace = workspaceDef.Method("frontmostApplication", Frontmost).Method(
      "notificationCenter", +[](id, SEL) {
        static id center = [] {
          id c = objc::Send(objc::Send(objc::AsId(objc_getClass("NSNotificationCenter")), "alloc"), "init");
          objc::MakeImmortal(c);
          return c;
        }();
        return center;
      }).ClassMethod(
      "sharedWorkspace", +[](Class, SEL) { return shared; }).Register();
  shared = class_createInstance(workspace, 0);
  objc::MakeImmortal(shared);
}

}  // namespace

id appkit::NewWindowAt(Rect frame) {
  id w = class_createInstance(g_window, 0);
  windowState(w).frame = frame;
  return w;
}

// The system beep: the virtual desktop has no sound; it counts them.
extern "C" __attribute__((visibility("default"))) void NSBeep(void) { zrd_count_beep(); }
