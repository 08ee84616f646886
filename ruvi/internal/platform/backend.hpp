/*
 * Declares the two directions of traffic between the framework and a native backend as abstract
 * classes, with the plain records they exchange. Control enters through Backend: Init hands over
 * the AppHandler that receives events, and App() and the other accessors lead to the services.
 * Windows, trays and file watches are created on request and come back as shared pointers or an
 * error. Operations whose outcome is known on return give a Status or Result, while the others
 * take a callback.
 */
#pragma once
// The native backend behind the framework, the application handler through which it
// reports application events, and the application controller. Everything is called
// on the main thread except Signal, Wake and IsMainThread (any thread); every
// handler callback arrives on the main thread, one at a time.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "ruvi/internal/platform/errors.hpp"
#include "ruvi/internal/platform/menu.hpp"
#include "ruvi/internal/platform/services.hpp"
#include "ruvi/internal/platform/web.hpp"
#include "ruvi/internal/platform/window.hpp"

namespace ruvi::platform {

// Handed to Backend::Init together with the handler.
struct AppOptions {
  std::string Name;
  std::string ActivationPolicy;  // "regular", "accessory", "prohibited"; else "regular"
};

struct PackageInfo {
  std::string Name, Version, Identifier;
  bool operator==(const PackageInfo&) const = default;
};

struct Application {
  std::string Name, ID, Path;
};

struct AboutPanelOptions {
  std::string ApplicationName, ApplicationVersion, Version, Copyright, Credits;
};

// Two values are equal only when all three fields agree, so a caller can keep one and compare it
// with a fresh one after LocaleChanged.
struct Region {
  std::string Locale;
  // The default 0 already means Sunday, so a backend that cannot tell must store -1 itself.
  int FirstWeekday = 0;  // 0 Sunday ... 6 Saturday; -1 when unknown
  int HourCycle = 0;     // 12, 24, or 0 when the pattern names no hour
  bool operator==(const Region&) const = default;
};

// Args keeps the arguments apart. A Windows shell link takes them as one string, so a backend has
// to quote and join them there.
struct JumpListTask {
  std::string Title, Description, Path;
  std::vector<std::string> Args;
  std::string WorkingDir, IconPath;
  int IconIndex = 0;
};

struct JumpList {
  std::vector<JumpListTask> Tasks;
};

// ID ties the calls together: RemoveNotification takes it and NotificationClicked reports it.
struct Notification {
  std::string ID, Title, Subtitle, Body;
  bool Silent = false;
  std::string Group;
};

// Texts native panels need. About holds one NUL where the application's name goes.
struct Texts {
  // The NUL in About is part of the string. Built from a literal without a length it would be cut
  // there: "About \0" needs the length 7, or only the 6 characters before the NUL survive.
  std::string OK, Cancel, Open, Save, SelectFolder, About;
  bool operator==(const Texts&) const = default;
};

// Replaces the process's native dialog texts; safe from any thread.
void SetTexts(const Texts& t);
// The current texts; the English defaults before the first SetTexts.
Texts CurrentTexts();

using Done = std::function<void(std::optional<base::Error>)>;

// Only QuitRequested answers the backend; the other callbacks just report. All of them are pure
// virtual, so an implementation must define even those it has no use for.
class AppHandler {
 public:
  virtual ~AppHandler() = default;
  virtual void Activated(bool hasVisibleWindows) = 0;
  virtual void DidBecomeActive() = 0;
  virtual void DidResignActive() = 0;
  virtual void Dispatch() = 0;
  virtual void DisplaysChanged() = 0;
  // Carries the id the caller chose in Backend::RegisterHotkey; the accelerator text is not sent
  // back.
  virtual void HotkeyPressed(std::int64_t id) = 0;
  virtual void LocaleChanged() = 0;
  // The id is a MenuItem::ID. Hotkeys arrive through their own callback, so the two kinds of id
  // may overlap.
  virtual void MenuItemClicked(std::int64_t id) = 0;
  virtual void NetworkChanged(NetworkStatus status) = 0;
  virtual void NotificationClicked(const std::string& id) = 0;
  virtual void OpenFiles(const std::vector<std::string>& paths) = 0;
  virtual void OpenURLs(const std::vector<std::string>& urls) = 0;
  virtual void PowerEvent(const std::string& name) = 0;
  virtual bool QuitRequested() = 0;  // false cancels the quit
  virtual void Ready() = 0;
  virtual void Terminating() = 0;
  virtual void ThemeChanged() = 0;
};

// Reached through Backend::App(), which returns a reference, so the backend keeps ownership.
class AppController {
 public:
  virtual ~AppController() = default;
  virtual void Activate() = 0;
  virtual base::Status AddRecentDocument(const std::string& path) = 0;
  virtual std::string Badge() = 0;
  // The returned number is what CancelBounce takes to stop this request.
  virtual int Bounce(bool critical) = 0;
  virtual void CancelBounce(int id) = 0;
  // Done receives an empty optional on success and the error otherwise.
  virtual void ClearBrowsingData(Done done) = 0;
  virtual void ClearCookies(Done done) = 0;
  virtual base::Status ClearRecentDocuments() = 0;
  virtual void DeleteCookie(const CookieKey& key, Done done) = 0;
  virtual void Hide() = 0;
  virtual bool IsHidden() = 0;
  virtual bool IsURLSchemeRegistered(const std::string& scheme, const std::string& a, const std::string& b) = 0;
  // The list and the error arrive together, so look at the error first: an empty list alone does
  // not tell a failure from having no cookies.
  virtual void ListCookies(const std::string& url,
                           std::function<void(std::vector<Cookie>, std::optional<base::Error>)> done) = 0;
  virtual bool OpenAtLogin(const std::string& identifier, const std::string& name,
                           const std::string& loginArgument) = 0;
  virtual bool OpenedAtLogin() = 0;
  virtual std::optional<PackageInfo> Package() = 0;  // none outside an application bundle
  virtual std::vector<std::string> PreferredLanguages() = 0;
  virtual platform::Region Region() = 0;
  virtual base::Status RegisterURLScheme(const std::string& scheme, const std::string& a, const std::string& b) = 0;
  virtual bool SaveLocale(const std::string& locale) = 0;  // "" removes the override
  virtual std::optional<std::string> SavedLocale() = 0;    // none when there is no override
  virtual void SetActivationPolicy(const std::string& policy) = 0;
  virtual void SetBadge(const std::string& label) = 0;
  virtual void SetCookie(const Cookie& cookie, Done done) = 0;
  virtual base::Status SetDockIcon(const Bytes& png) = 0;
  virtual void SetDockMenu(std::shared_ptr<Menu> menu) = 0;
  virtual base::Status SetJumpList(const JumpList& list) = 0;
  virtual void SetLanguages(const std::vector<std::string>& languages, bool rightToLeft) = 0;
  // Takes the same identifier, name and login argument as OpenAtLogin. Pass equal values to both,
  // or the query may ask about another entry than the one set here.
  virtual base::Status SetOpenAtLogin(bool enable, const std::string& identifier, const std::string& name,
                                      const std::string& loginArgument) = 0;
  virtual void ShowAboutPanel(const AboutPanelOptions& opts) = 0;
  virtual void Unhide() = 0;
  virtual base::Status UnregisterURLScheme(const std::string& scheme, const std::string& a,
                                           const std::string& b) = 0;
};

// The accessors that return references hand out objects the backend owns, so do not keep them
// beyond its lifetime.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual AppController& App() = 0;
  virtual base::Result<std::vector<Application>> Applications() = 0;
  virtual platform::Clipboard& Clipboard() = 0;
  virtual platform::Dialogs& Dialogs() = 0;
  // This is the only call that takes the AppHandler, so application events can be reported only
  // after it. The shared pointer lets the backend hold on to the handler.
  virtual base::Status Init(std::shared_ptr<AppHandler> handler, const AppOptions& opts) = 0;
  virtual bool IsMainThread() = 0;
  virtual std::string Name() = 0;
  virtual platform::Network& Network() = 0;
  virtual base::Result<std::shared_ptr<FileWatch>> NewFileWatch(std::function<void(const FileWatchNotice&)> cb) = 0;
  virtual base::Result<std::shared_ptr<Tray>> NewTray(std::shared_ptr<TrayHandler> handler) = 0;
  // Each window gets its own handler, apart from the application's.
  virtual base::Result<std::shared_ptr<Window>> NewWindow(const WindowOptions& opts,
                                                          std::shared_ptr<WindowHandler> handler) = 0;
  virtual bool NotificationsSupported() = 0;
  // Returns when the menu has closed; without a point, at the pointer.
  virtual void PopupMenu(std::shared_ptr<Menu> menu, std::shared_ptr<Window> window, std::optional<Point> at) = 0;
  virtual platform::Power& Power() = 0;
  virtual void Quit() = 0;
  // The caller picks the id, which later comes back in HotkeyPressed and is given to
  // UnregisterHotkey.
  virtual base::Status RegisterHotkey(std::int64_t id, const std::string& accelerator) = 0;
  virtual void RemoveAllNotifications() = 0;
  virtual void RemoveNotification(const std::string& id) = 0;
  // The destination comes first, the reverse of std::filesystem::rename. Both are strings, so
  // swapped arguments still compile.
  virtual base::Status ReplaceFile(const std::string& destination, const std::string& source) = 0;
  virtual base::Status Run() = 0;
  virtual platform::Screen& Screen() = 0;
  virtual platform::Secrets& Secrets() = 0;
  virtual void SetApplicationMenu(std::shared_ptr<Menu> menu) = 0;
  virtual platform::Shell& Shell() = 0;
  virtual void ShowNotification(const Notification& n, Done done) = 0;
  virtual void Signal() = 0;
  virtual void Step() = 0;
  virtual platform::Theme& Theme() = 0;
  virtual void UnregisterHotkey(std::int64_t id) = 0;
  // The backend works on a deep copy of the menu, so a changed item has no effect there until it
  // is passed here or the whole menu is handed over again.
  virtual void UpdateMenuItem(const MenuItem& item) = 0;
  virtual void Wake() = 0;
  virtual bool WebViewAvailable() = 0;
};

}  // namespace ruvi::platform
