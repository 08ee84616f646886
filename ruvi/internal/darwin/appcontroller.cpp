// The application controller's services over NSApp, the Dock tile, NSBundle, the website
// data store and the document controller; and the installed applications.
#include "ruvi/internal/darwin/appcontroller.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include "ruvi/internal/darwin/geometry.hpp"
#include "ruvi/internal/darwin/menus.hpp"
#include "ruvi/internal/platform/errors.hpp"

namespace ruvi::darwin {
namespace {

// Carries portable controller calls to the system by sending Objective-C messages to the
// application object, its Dock tile, the main bundle and a few shared system objects; it also
// draws the Dock progress bar and lists installed applications. State that outlasts a call sits in
// Backend: the Dock menu with its owner number, and the progress views, built on first use and
// released when the state goes empty. Listing has two stages: bundlePaths gathers paths from the
// folders of appDirs, then Backend::Applications opens each one for its name and identifier.
constexpr long kCriticalRequest = 0, kInformationalRequest = 10;

objc::ID dockTile(Backend& b) { return send(b.app.load(), "dockTile"); }

// An Info.plist entry as text; "" when missing or not a string.
std::string infoText(objc::ID bundle, std::string_view key) {
  // A plist value can be a number or an array, so its class is checked before goString reads it as
  // text.
  const objc::ID v = send(bundle, "objectForInfoDictionaryKey:", nsString(key));
  return v && sendBool(v, "isKindOfClass:", class_("NSString")) ? goString(v) : std::string();
}

std::string g_applicationsRoot;  // main thread (tests)

// Bundle paths in discovery order, each bundle once whatever links reach it.
std::vector<std::string> bundlePaths() {
  namespace fs = std::filesystem;
  // Holds resolved paths, while found keeps each path as it was discovered, so a linked bundle is
  // reported under the first path that led to it.
  std::set<std::string> seen;
  std::vector<std::string> found;
  const auto add = [&](const std::string& path) {
    std::error_code ec;
    fs::path resolved = fs::canonical(path, ec);  // files: a bundle's path, resolved; opens nothing
    // Resolving fails for a dangling link, for example; the unresolved path then serves as its own
    // key and is still listed.
    if (ec) resolved = path;
    if (seen.insert(resolved.string()).second) found.push_back(path);
  };
  const auto sortedNames = [](const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    // A missing or unreadable folder sets ec and yields no names; an error part way keeps the
    // names read so far. The names are sorted afterwards because directory order is unspecified.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  for (const auto& dir : appDirs()) {
    for (const auto& name : sortedNames(dir)) {
      const std::string path = dir + "/" + name;
      if (name.ends_with(".app")) {
        add(path);
        // A bundle is itself a folder, so without this the search would go on inside it.
        continue;
      }
      std::error_code ec;
      // The search goes one folder deep: Utilities/Util.app is found, Utilities/Deep/Deep.app is
      // not.
      if (!fs::is_directory(path, ec)) continue;
      for (const auto& inner : sortedNames(path)) {
        if (inner.ends_with(".app")) add(path + "/" + inner);
      }
    }
  }
  // Finder sits directly in CoreServices, which is not one of the searched folders, so it is added
  // by its full path and comes last.
  add(g_applicationsRoot + "/System/Library/CoreServices/Finder.app");
  return found;
}

}  // namespace

void appController::Activate() { send(b.app.load(), "activateIgnoringOtherApps:", boolArg(true)); }

base::Status appController::AddRecentDocument(const std::string& path) {
  withPool([&] {
    send(send(class_("NSDocumentController"), "sharedDocumentController"), "noteNewRecentDocumentURL:",
         fileURL(path));
  });
  return {};
}

// A tile without a badge has a null label, which is read as "".
std::string appController::Badge() { return goString(send(dockTile(b), "badgeLabel")); }

// The number returned identifies the request and is what CancelBounce takes.
int appController::Bounce(bool critical) {
  return static_cast<int>(
      sendInt(b.app.load(), "requestUserAttention:", critical ? kCriticalRequest : kInformationalRequest));
}

void appController::CancelBounce(int id) { send(b.app.load(), "cancelUserAttentionRequest:", static_cast<long>(id)); }

void appController::ClearBrowsingData(platform::Done done) {
  withPool([&] {
    const objc::ID storeClass = class_("WKWebsiteDataStore");
    // The block runs after this method has returned, so it captures the Backend pointer by value;
    // the Backend must still exist when the system completes.
    Backend* backend = &b;
    // The system may complete on any thread; the answer goes to the main thread.
    const objc::Block completion = newBlock<void()>(
        [backend, done = std::move(done)] { backend->runOnMain([done] { done(std::nullopt); }); });
    // The distant past as the starting date selects data of every age.
    send(send(storeClass, "defaultDataStore"), "removeDataOfTypes:modifiedSince:completionHandler:",
         send(storeClass, "allWebsiteDataTypes"), send(class_("NSDate"), "distantPast"), completion);
    // Gives up only this method's reference; the system holds the block until it has completed.
    blockRelease(completion);
  });
}

base::Status appController::ClearRecentDocuments() {
  withPool([] {
    send(send(class_("NSDocumentController"), "sharedDocumentController"), "clearRecentDocuments:", objc::ID{});
  });
  return {};
}

void appController::Hide() { send(b.app.load(), "hide:", objc::ID{}); }

bool appController::IsHidden() { return sendBool(b.app.load(), "isHidden"); }

bool appController::OpenedAtLogin() { return b.openedAtLogin; }

std::optional<platform::PackageInfo> appController::Package() {
  return withPool([]() -> std::optional<platform::PackageInfo> {
    const objc::ID bundle = send(class_("NSBundle"), "mainBundle");
    // The main bundle exists even for a bare executable, where it stands for the containing
    // folder, so the path's ending decides whether there is a package.
    if (!goString(send(bundle, "bundlePath")).ends_with(".app")) return std::nullopt;
    platform::PackageInfo p;
    p.Name = infoText(bundle, "CFBundleDisplayName");
    if (p.Name.empty()) p.Name = infoText(bundle, "CFBundleName");
    p.Version = infoText(bundle, "CFBundleShortVersionString");
    p.Identifier = goString(send(bundle, "bundleIdentifier"));
    return p;
  });
}

void appController::SetActivationPolicy(const std::string& name) {
  send(b.app.load(), "setActivationPolicy:", activationPolicyValue(name));
  // Only the exact name brings the application forward, not what falls back to it.
  if (name == "regular") Activate();
}

void appController::SetBadge(const std::string& label) {
  // An empty label is sent as null, which removes the badge.
  withPool([&] { send(dockTile(b), "setBadgeLabel:", label.empty() ? objc::ID{} : nsString(label)); });
}

base::Status appController::SetDockIcon(const platform::Bytes& data) {
  const objc::ID app = b.app.load();
  if (data.empty()) {
    // A null image brings back the application's own icon.
    send(app, "setApplicationIconImage:", objc::ID{});
    return {};
  }
  return withPool([&]() -> base::Status {
    const objc::ID image = send(send(class_("NSImage"), "alloc"), "initWithData:", nsData(data));
    // On failure there is no image to release, and the current icon stays in place.
    if (!image) return base::Fail(platform::ErrInvalidImage);
    send(app, "setApplicationIconImage:", image);
    // The application keeps its own reference to the image, so the one from alloc is given up
    // here.
    release(image);
    return {};
  });
}

void appController::SetDockMenu(std::shared_ptr<platform::Menu> menu) {
  // Zero means no owner number has been taken yet. The number is then reused for every later Dock
  // menu.
  if (b.dockMenuOwner == 0) b.dockMenuOwner = nextOwner();
  withPool([&] {
    // The old menu's owner is dropped before the new menu is built, since both use the same
    // number.
    dropOwner(b.dockMenuOwner);
    release(b.dockMenu);
    b.dockMenu = {};
    // The retain keeps the new menu alive after the pool ends; the release above balances it on
    // the next call. A null menu leaves the field empty.
    if (menu) b.dockMenu = retain(b.buildMenu(*menu, "", b.dockMenuOwner));
  });
}

// The list is ignored and success is returned, so callers see no error on this platform.
base::Status appController::SetJumpList(const platform::JumpList&) { return {}; }

void appController::ShowAboutPanel(const platform::AboutPanelOptions& opts) {
  withPool([&] {
    const objc::ID options = send(class_("NSMutableDictionary"), "dictionary");
    const std::pair<std::string_view, const std::string&> entries[] = {{"ApplicationName", opts.ApplicationName},
                                                                       {"ApplicationVersion", opts.ApplicationVersion},
                                                                       {"Version", opts.Version},
                                                                       {"Copyright", opts.Copyright}};
    for (const auto& [key, value] : entries) {
      // Empty entries are left out, which lets the panel fall back to the bundle's values.
      if (!value.empty()) send(options, "setObject:forKey:", nsString(value), nsString(key));
    }
    if (!opts.Credits.empty()) {
      // The panel expects credits as an attributed string, not a plain one.
      const objc::ID credits =
          autorelease(send(send(class_("NSAttributedString"), "alloc"), "initWithString:", nsString(opts.Credits)));
      send(options, "setObject:forKey:", credits, nsString("Credits"));
    }
    // Activating first keeps the panel from opening behind another application's windows.
    Activate();
    send(b.app.load(), "orderFrontStandardAboutPanelWithOptions:", options);
  });
}

void appController::Unhide() { send(b.app.load(), "unhide:", objc::ID{}); }

// An empty state removes the bar, "indeterminate" fills it completely, and any other state draws
// progress as a fraction of the track. A non-null p.view means that the views exist.
void Backend::updateDockProgress(const std::string& state, double progress) {
  const objc::ID tile = send(app.load(), "dockTile");
  darwin::dockProgress& p = dockProgress;
  if (state.empty()) {
    if (!p.view) return;
    // The tile lets go of the view before the references held here are released. The loop then
    // nulls each field, so the next non-empty state builds the views afresh.
    send(tile, "setContentView:", objc::ID{});
    for (objc::ID* v : {&p.view, &p.icon, &p.track, &p.fill}) {
      release(*v);
      *v = {};
    }
    // The Dock does not redraw a tile with a content view by itself, so each change ends with this
    // call.
    send(tile, "display");
    return;
  }
  const NSSize size = msgSendSize(tile, sel("size"));
  if (!p.view) {
    const NSRect whole{{0, 0}, size};
    p.view = alloc("NSView");
    msgSendWithRect(p.view, sel("setFrame:"), whole);
    p.icon = alloc("NSImageView");
    msgSendWithRect(p.icon, sel("setFrame:"), whole);
    send(p.view, "addSubview:", p.icon);
    // Boxes stack in the order they are added: the fill above the track above the icon.
    const auto box = [&](platform::Color fillColor, platform::Color borderColor, double borderWidth) {
      const objc::ID bx = alloc("NSBox");
      send(bx, "setBoxType:", 4);  // custom
      send(bx, "setTitlePosition:", 0);  // no title
      send(bx, "setFillColor:", nsColor(fillColor));
      send(bx, "setBorderColor:", nsColor(borderColor));
      msgSendWithFloat(bx, sel("setBorderWidth:"), borderWidth);
      msgSendWithFloat(bx, sel("setCornerRadius:"), 7);
      send(p.view, "addSubview:", bx);
      return bx;
    };
    p.track = box({40, 40, 40, 200}, {160, 160, 160, 255}, 1.5);
    p.fill = box({51, 153, 255, 255}, {51, 153, 255, 255}, 0);
    send(tile, "setContentView:", p.view);
  }
  // The icon is read again on each update, so one changed through SetDockIcon appears with the
  // next progress change.
  send(p.icon, "setImage:", send(app.load(), "applicationIconImage"));
  // Leaves 6 points on each side: a tile 128 wide gets a track of 116, where progress 0.5 fills 58
  // and 0.05 gives 5.8, raised to 14.
  const double trackWidth = size.Width - 12;
  msgSendWithRect(p.track, sel("setFrame:"), NSRect{{6, 6}, {trackWidth, 14}});
  const double fraction = state == "indeterminate" ? 1 : progress;
  // Hidden at zero, because the minimum width would otherwise show a bar before any progress.
  send(p.fill, "setHidden:", boolArg(fraction <= 0));
  // Never narrower than its height, so a little progress still shows as a rounded bar.
  msgSendWithRect(p.fill, sel("setFrame:"), NSRect{{6, 6}, {std::max(14.0, trackWidth * fraction), 14}});
  send(tile, "display");
}

void Backend::setDockProgress(const std::string& state, double progress) {
  withPool([&] { updateDockProgress(state, progress); });
}

std::vector<std::string> appDirs() {
  const std::string& root = g_applicationsRoot;
  std::vector<std::string> dirs = {root + "/Applications", root + "/System/Applications",
                                   root + "/System/Library/CoreServices/Applications"};
  // HOME is independent of the root set for tests. An empty value is skipped, as it would name
  // /Applications again.
  if (const char* home = std::getenv("HOME"); home && *home) dirs.push_back(std::string(home) + "/Applications");
  return dirs;
}

base::Result<std::vector<platform::Application>> Backend::Applications() {
  const std::vector<std::string> paths = bundlePaths();
  std::vector<platform::Application> apps;
  withPool([&] {
    const objc::ID files = send(class_("NSFileManager"), "defaultManager");
    for (const auto& path : paths) {
      const objc::ID bundle = send(class_("NSBundle"), "bundleWithPath:", nsString(path));  // files: the applications' bundles in their own folders, read for name and icon
      // Paths that do not open as a bundle are dropped here, since bundlePaths does not check
      // them.
      if (!bundle) continue;
      platform::Application a;
      a.Name = goString(send(files, "displayNameAtPath:", nsString(path)));
      // The display name may keep its extension: "Alpha.app" becomes "Alpha".
      if (a.Name.ends_with(".app")) a.Name.resize(a.Name.size() - 4);
      a.ID = goString(send(bundle, "bundleIdentifier"));
      // A bundle without an identifier is identified by its path, so the ID is not left empty.
      if (a.ID.empty()) a.ID = path;
      a.Path = path;
      apps.push_back(std::move(a));
    }
  });
  return apps;
}

namespace internal {
// The root stays in force until it is set again, for both appDirs and the Finder path.
void setApplicationsRoot(std::string root) { g_applicationsRoot = std::move(root); }
}  // namespace internal

}  // namespace ruvi::darwin
