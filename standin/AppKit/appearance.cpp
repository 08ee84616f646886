// AppKit stand-in: appearances. NSAppearance's two named appearances (light "Aqua" and
// "DarkAqua"), the thread's current appearance, NSApp's own and effective appearance
// (its own when set, else the desktop's), NSColorSpace's sRGB space, and the notices
// of a change in the desktop: the effective appearance's key-value observers when the
// application follows the system, the system colours' notice for the accent colour and
// the workspace's notice for the accessibility display flags.
#include <string>

#include "standin/AppKit/internal.hpp"
#include "standin/desktop/desktop.h"

// Keeps which appearance is in force and passes on its changes. At load time the constructor makes
// one immortal object for light and one for dark; later code hands out these two, so comparing
// pointers is enough to see a change. A change reaches the observers by two paths, the desktop's
// hook and NSApp's setAppearance:, and both end in zrak_change_appearance. AddAppearanceMethods
// must be given the NSApplication class for the second path to exist.
extern "C" void zrak_change_appearance(void);

namespace appkit {
namespace {

constexpr const char* kAqua = "NSAppearanceNameAqua";
constexpr const char* kDarkAqua = "NSAppearanceNameDarkAqua";

struct AppearanceState {
  bool dark = false;
};
objc::Slot<AppearanceState> appearanceState;

Class g_appearance = nullptr;
id g_named[2] = {nullptr, nullptr};  // Aqua, DarkAqua (immortal)
id g_appAppearance = nullptr;        // NSApp's own (main thread), one of g_named or nil
thread_local id t_appearance = nullptr;

id Named(bool dark) { return g_named[dark ? 1 : 0]; }

id Effective() { return g_appAppearance ? g_appAppearance : Named(zrd_dark() != 0); }

// A dark appearance falls back to Aqua when DarkAqua is not offered, but a light one never takes
// DarkAqua: offered only that, it answers nil. The result is the caller's own string from the
// array.
id BestMatch(id self, SEL, id names) {
  const auto n = objc::Send<unsigned long>(names, "count");
  id aqua = nullptr, dark = nullptr;
  for (unsigned long i = 0; i < n; ++i) {
    id name = objc::Send(names, "objectAtIndex:", i);
    const std::string s = Text(name);
    if (s == kAqua) aqua = name;
    if (s == kDarkAqua) dark = name;
  }
  if (appearanceState(self).dark && dark) return dark;
  return aqua;
}

// The pool frees what is autoreleased during the post, so the caller needs none of its own.
void Post(id center, const char* name) {
  void* pool = objc_autoreleasePoolPush();
  objc::Send<void>(center, "postNotificationName:object:", Str(name), static_cast<id>(nullptr));
  objc_autoreleasePoolPop(pool);
}

void DesktopChanged(int what) {
  switch (what) {
    case zrd_changed_appearance:
      // With an appearance of its own the application does not follow the desktop, so its
      // effective appearance has not changed and nobody is told.
      if (!g_appAppearance) zrak_change_appearance();
      break;
    case zrd_changed_accent:
      Post(objc::Send(objc::AsId(objc_getClass("NSNotificationCenter")), "defaultCenter"),
           "NSSystemColorsDidChangeNotification");
      break;
    case zrd_changed_accessibility:
      Post(objc::Send(objc::Send(objc::AsId(objc_getClass("NSWorkspace")), "sharedWorkspace"), "notificationCenter"),
           "NSWorkspaceAccessibilityDisplayOptionsDidChangeNotification");
      break;
    default:
      break;
  }
}

__attribute__((constructor)) void RegisterAppearance() {
  g_appearance = objc::ClassDef("NSAppearance")
                     .State(appearanceState)
                     .ClassMethod("appearanceNamed:",
                                  +[](Class, SEL, id name) -> id {
                                    const std::string s = Text(name);
                                    return s == kAqua ? Named(false) : s == kDarkAqua ? Named(true) : nullptr;
                                  })
                     .ClassMethod("currentAppearance", +[](Class, SEL) { return CurrentAppearance(); })
                     .ClassMethod("setCurrentAppearance:", +[](Class, SEL, id a) { t_appearance = a; })
                     .Method("name", +[](id self, SEL) { return Str(appearanceState(self).dark ? kDarkAqua : kAqua); })
                     .Method("bestMatchFromAppearancesWithNames:", BestMatch)
                     .Register();
  // The index follows Named: 0 is light, 1 is dark. Both must be immortal, since the globals and
  // the thread's pointer hold them without retaining.
  for (int dark = 0; dark < 2; ++dark) {
    id a = class_createInstance(g_appearance, 0);
    appearanceState(a).dark = dark != 0;
    objc::MakeImmortal(a);
    g_named[dark] = a;
  }
  objc::ClassDef("NSColorSpace")
      .ClassMethod("sRGBColorSpace",
                   +[](Class cls, SEL) {
                     static id space = [cls] {
                       id s = class_createInstance(cls, 0);
                       objc::MakeImmortal(s);
                       return s;
                     }();
                     return space;
                   })
      .Register();
  zrd_set_appearance_hook(DesktopChanged);
}

template <typename F>
void Add(Class cls, const char* sel, F fn) {
  class_addMethod(cls, objc::Sel(sel), reinterpret_cast<IMP>(+fn), "");
}

}  // namespace

id CurrentAppearance() { return t_appearance ? t_appearance : Effective(); }

// Nil counts as light.
bool AppearanceIsDark(id appearance) { return appearance && appearanceState(appearance).dark; }

void AddAppearanceMethods(Class app) {
  Add(app, "appearance", +[](id, SEL) { return g_appAppearance; });
  Add(app, "effectiveAppearance", +[](id, SEL) { return Effective(); });
  Add(app, "setAppearance:", +[](id, SEL, id a) {
    const id was = Effective();
    g_appAppearance = a;
    // Compares the outcome, not the setting: going from nil to DarkAqua on a dark desktop changes
    // nothing, so no notice is sent.
    if (Effective() != was) zrak_change_appearance();
  });
}

}  // namespace appkit
