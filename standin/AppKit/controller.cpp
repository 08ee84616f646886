// AppKit stand-in: application-wide services of NSApp (hiding, attention requests, the
// Dock tile's badge, content view and redraws, the application's icon, the standard
// About panel) and NSDocumentController's recent
// documents. NSApp's methods join the class application.cpp registers.
#include "standin/AppKit/controller.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "standin/AppKit/internal.hpp"
#include "standin/CoreFoundation/cf.hpp"

namespace {

// Records what the program asks of the application object, its Dock tile and the recent documents
// list, so that tests can read it back through the zrak functions. Most of the state sits in one
// shared Services object, while the tile's state hangs on the tile object itself. The document
// controller class is registered at load, the application's methods are added when
// AddControllerMethods is called with its class, and the tile and default icon are made on first
// use. The mutex guards the attention requests, the About record and the recent list.
struct Services {
  std::mutex mu;  // the controls read from the tests' threads
  bool hidden = false;
  long nextRequest = 1;
  std::map<long, long> requests;  // open attention requests: id → type
  int aboutPanels = 0;
  id icon = nullptr;  // NSApp's icon image when set (retained); nil: the bundle's
  std::string about;
  std::vector<std::string> recent;  // most recent first
};

// Created on first use and never deleted, so it stays usable while the program is shutting down.
Services& S() {
  static auto* s = new Services;
  return *s;
}

struct TileState {
  std::string badge;
  // Tells a nil badge from an empty one, since both leave an empty text in badge.
  bool hasBadge = false;
  id content = nullptr;  // retained
  int displays = 0;
};
objc::Slot<TileState> tileState;

// MakeString's reference is handed to the autorelease pool, so callers must retain the result to
// keep it.
id Str(const std::string& s) { return objc_autorelease(objc::AsId(cf::MakeString(s))); }
std::string Text(id s) { return cf::Text(reinterpret_cast<CFTypeRef>(s)); }

// The class and its one tile are made on the first call, and later calls return the same object.
// Neither argument is used, which lets zrak_dock_displays pass nulls.
id DockTile(id, SEL) {
  static id tile = [] {
    Class cls = objc::ClassDef("NSDockTile")
                    .State(tileState)
                    .Method("setBadgeLabel:",
                            +[](id self, SEL, id label) {
                              tileState(self).hasBadge = label != nullptr;
                              tileState(self).badge = Text(label);
                            })
                    .Method("badgeLabel",
                            +[](id self, SEL) -> id {
                              return tileState(self).hasBadge ? Str(tileState(self).badge) : nullptr;
                            })
                    .Method("setContentView:",
                            +[](id self, SEL, id view) {
                              // Retaining first matters when the same view is set again: releasing
                              // first could destroy it before it is stored.
                              objc_retain(view);
                              objc_release(tileState(self).content);
                              tileState(self).content = view;
                            })
                    .Method("contentView", +[](id self, SEL) { return tileState(self).content; })
                    .Method("display", +[](id self, SEL) { ++tileState(self).displays; })
                    .Method("size", +[](id, SEL) { return appkit::Size{128, 128}; })
                    .Register();
    id t = class_createInstance(cls, 0);
    objc::MakeImmortal(t);
    return t;
  }();
  return tile;
}

// The options dictionary as the record's JSON.
std::string AboutOptions(id options) {
  nlohmann::json j = nlohmann::json::object();
  // Null options give an empty object without even a count, which differs from an empty
  // dictionary, whose count is 0.
  if (!options) return j.dump();
  for (const char* key : {"ApplicationName", "ApplicationVersion", "Version", "Copyright", "Credits"}) {
    id v = objc::Send(options, "objectForKey:", Str(key));
    if (!v) continue;
    // A plain string is stored directly, anything else is taken to be an attributed string and
    // stored as an object holding its text. A test can thus see which kind was passed.
    if (CFGetTypeID(reinterpret_cast<CFTypeRef>(v)) == CFStringGetTypeID()) {
      j[key] = Text(v);
    } else {
      j[key] = {{"attributed", Text(objc::AsId(CFAttributedStringGetString(reinterpret_cast<CFAttributedStringRef>(v))))}};
    }
  }
  // Counts the whole dictionary, including keys not copied above: ApplicationName plus one
  // unlisted key gives 2 with only one value shown.
  j["count"] = objc::Send<unsigned long>(options, "count");
  return j.dump();
}

// The bundle's own icon (an image without pixels: nothing here draws it).
id BundleIcon() {
  // Made on the first request, so the NSImage class is looked up then and not during load, when
  // the order of registration between files isn't fixed.
  static id icon = [] {
    id i = objc::Send(objc::Send(objc::AsId(objc_getClass("NSImage")), "alloc"), "init");
    objc::MakeImmortal(i);
    return i;
  }();
  return icon;
}

// The class that receives the first call decides the instance's class; later calls get that same
// object.
id SharedDocumentController(Class cls, SEL) {
  static id shared = [cls] {
    id c = class_createInstance(cls, 0);
    objc::MakeImmortal(c);
    return c;
  }();
  return shared;
}

__attribute__((constructor)) void RegisterController() {
  objc::ClassDef("NSDocumentController")
      .ClassMethod("sharedDocumentController", SharedDocumentController)
      .Method("noteNewRecentDocumentURL:",
              +[](id, SEL, id url) {
                const std::string path = Text(objc::Send(url, "path"));
                std::lock_guard lock(S().mu);
                auto& r = S().recent;
                // Removing the path before inserting it keeps each one in the list once and moves
                // a repeat to the front: with a, b, c, noting c gives c, a, b.
                std::erase(r, path);
                r.insert(r.begin(), path);
              })
      .Method("clearRecentDocuments:",
              +[](id, SEL, id) {
                std::lock_guard lock(S().mu);
                S().recent.clear();
              })
      .Register();
}

template <typename F>
void Add(Class cls, const char* sel, F fn) {
  // The plus turns a lambda without captures into a plain function pointer, which can be cast to
  // IMP. A lambda with captures won't compile here.
  auto* f = +fn;
  class_addMethod(cls, objc::Sel(sel), reinterpret_cast<IMP>(f), "");
}

}  // namespace

namespace appkit {

void AddControllerMethods(Class app) {
  // Also standard actions of the responder chain (menus.cpp), recorded as such.
  Add(app, "hide:", +[](id, SEL cmd, id) {
    S().hidden = true;
    RecordAppAction(cmd);
  });
  Add(app, "unhide:", +[](id, SEL, id) { S().hidden = false; });
  Add(app, "isHidden", +[](id, SEL) -> signed char { return S().hidden; });
  Add(app, "requestUserAttention:", +[](id, SEL, unsigned long type) -> long {
    std::lock_guard lock(S().mu);
    // Numbers start at 1 and aren't reused after a cancel, so an old number can't cancel a newer
    // request.
    const long id = S().nextRequest++;
    S().requests[id] = static_cast<long>(type);
    return id;
  });
  Add(app, "cancelUserAttentionRequest:", +[](id, SEL, long request) {
    std::lock_guard lock(S().mu);
    // Cancelling an unknown or already cancelled number does nothing.
    S().requests.erase(request);
  });
  Add(app, "dockTile", DockTile);
  Add(app, "setApplicationIconImage:", +[](id, SEL, id image) {
    // The same order as for the tile's content view, so setting the current icon again keeps it
    // alive. Setting nil brings back the bundle's icon in applicationIconImage.
    objc_retain(image);
    objc_release(S().icon);
    S().icon = image;
  });
  Add(app, "applicationIconImage", +[](id, SEL) { return S().icon ? S().icon : BundleIcon(); });
  Add(app, "orderFrontStandardAboutPanelWithOptions:", +[](id, SEL, id options) {
    // The JSON is built before locking, so no messages are sent to the caller's dictionary while
    // the mutex is held.
    std::string about = AboutOptions(options);
    std::lock_guard lock(S().mu);
    ++S().aboutPanels;
    S().about = std::move(about);
  });
}

}  // namespace appkit

extern "C" {

// Gives the type of an open request, or -1 once it is cancelled or if the number was never issued.
long zrak_attention_request(long request) {
  std::lock_guard lock(S().mu);
  auto it = S().requests.find(request);
  return it == S().requests.end() ? -1 : it->second;
}

int zrak_about_panels(void) {
  std::lock_guard lock(S().mu);
  return S().aboutPanels;
}

// The pointer refers to the stored text, so copy it before another About panel is ordered, which
// replaces that text. It is an empty string until the first panel.
const char* zrak_about_options(void) {
  std::lock_guard lock(S().mu);
  return S().about.c_str();
}

int zrak_dock_displays(void) { return tileState(DockTile(nullptr, nullptr)).displays; }

// Index 0 is the most recent document, and nullptr marks the end of the list. The text belongs to
// the list, so use it before another document is noted or the list is cleared.
const char* zrak_recent_document(size_t n) {
  std::lock_guard lock(S().mu);
  return n < S().recent.size() ? S().recent[n].c_str() : nullptr;
}

}  // extern "C"
