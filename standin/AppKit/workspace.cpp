// AppKit stand-in (libAppKit.so): the shared workspace and its running applications,
// answered from the virtual desktop.
#include <string>

#include "standin/AppKit/internal.hpp"
#include "standin/desktop/desktop.h"

// Registers NSRunningApplication and NSWorkspace when the library loads, and answers their queries
// from the virtual desktop's C calls. An application object stores just a pid, and its name and
// bundle identifier are looked up again on each request. AddWorkspaceShell extends the same
// NSWorkspace definition, so it has to run before Register.
void AddWorkspaceShell(objc::ClassDef& workspace);

namespace {

struct AppState {
  int32_t pid = 0;
};
objc::Slot<AppState> appState;

id AppInfo(id self, bool bundle) {
  const char *name = nullptr, *bundleId = nullptr;
  // A failed lookup gives nil, so an object that outlives its application can lose its names while
  // processIdentifier still answers.
  if (!zrd_app_info(appState(self).pid, &name, &bundleId)) return nullptr;
  CFStringRef s = cf::MakeString(bundle ? bundleId : name);
  return s ? objc::Send(objc::AsId(s), "autorelease") : nullptr;
}

Class runningApplication = nullptr;

id Frontmost(id, SEL) {
  int32_t pid = zrd_frontmost_pid();
  // Pid 0 means no application is frontmost.
  if (pid == 0) return nullptr;
  // Each call creates a new object, so pointer comparison cannot tell whether two results are the
  // same application.
  id app = class_createInstance(runningApplication, 0);
  appState(app).pid = pid;
  return objc::Send(app, "autorelease");
}

__attribute__((constructor)) void RegisterWorkspace() {
  runningApplication = objc::ClassDef("NSRunningApplication")
                           .State(appState)
                           .Method("localizedName", +[](id self, SEL) { return AppInfo(self, false); })
                           .Method("bundleIdentifier", +[](id self, SEL) { return AppInfo(self, true); })
                           .Method("processIdentifier", +[](id self, SEL) -> int32_t { return appState(self).pid; })
                           .Register();
  // Static storage lets the captureless sharedWorkspace lambda read it; it is filled after
  // Register because the instance needs the finished class.
  static id shared = nullptr;
  // The workspace's own notification center (Foundation's class, made on first use).
  objc::ClassDef workspaceDef("NSWorkspace");
  AddWorkspaceShell(workspaceDef);
  Class workspace = workspaceDef.Method("frontmostApplication", Frontmost).Method(
      "notificationCenter", +[](id, SEL) {
        // Deferring this to the first call means NSNotificationCenter need not be registered yet
        // when this constructor runs.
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

// The system beep: the virtual desktop has no sound; it counts them.
extern "C" __attribute__((visibility("default"))) void NSBeep(void) { zrd_count_beep(); }
