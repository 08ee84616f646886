#pragma once
// The macOS backend: its record, start-up, the AppKit event loop, the two main-thread
// queues (the framework's, woken by Signal, and the backend's own, fed by post and
// runOnMain) and the application delegate that turns AppKit's application events into
// AppHandler calls. One instance per process: Init makes it `current`, through which
// Objective-C methods and C callbacks reach it.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ruvi/internal/darwin/objc.hpp"
#include "ruvi/internal/platform/backend.hpp"

namespace ruvi::darwin {

class tray;
class window;
struct surface;
struct accessElement;

// The views of the progress bar drawn over the Dock tile, each owned by the backend (one
// reference); all nil while no bar is shown.
struct dockProgress {
  objc::ID view;   // replaces the tile's content while a bar is shown
  objc::ID icon;   // an NSImageView filling view, showing the application's icon
  objc::ID track;  // the bar's background box
  objc::ID fill;   // the bar's filled part
};

class Backend final : public platform::Backend {
 public:
  Backend();
  ~Backend() override;

  // Life cycle and the main thread.
  base::Status Init(std::shared_ptr<platform::AppHandler> handler, const platform::AppOptions& opts) override;
  base::Status Run() override;
  void Quit() override;
  void Signal() override;
  void Step() override;
  void Wake() override;
  bool IsMainThread() override;
  std::string Name() override;
  bool WebViewAvailable() override;

  // Any thread: queues fn for the main thread's next queue callback (fn must not throw).
  void post(std::function<void()> fn);
  // Runs fn now on the main thread, else posts it.
  void runOnMain(std::function<void()> fn);

  // Operations of services that this backend does not provide yet.
  platform::AppController& App() override;
  base::Result<std::vector<platform::Application>> Applications() override;
  platform::Clipboard& Clipboard() override;
  platform::Dialogs& Dialogs() override;
  platform::Network& Network() override;
  base::Result<std::shared_ptr<platform::FileWatch>> NewFileWatch(
      std::function<void(const platform::FileWatchNotice&)> cb) override;
  base::Result<std::shared_ptr<platform::Tray>> NewTray(std::shared_ptr<platform::TrayHandler> handler) override;
  base::Result<std::shared_ptr<platform::Window>> NewWindow(const platform::WindowOptions& opts,
                                                            std::shared_ptr<platform::WindowHandler> handler) override;
  bool NotificationsSupported() override;
  void PopupMenu(std::shared_ptr<platform::Menu> menu, std::shared_ptr<platform::Window> window,
                 std::optional<platform::Point> at) override;
  platform::Power& Power() override;
  base::Status RegisterHotkey(std::int64_t id, const std::string& accelerator) override;
  void RemoveAllNotifications() override;
  void RemoveNotification(const std::string& id) override;
  base::Status ReplaceFile(const std::string& destination, const std::string& source) override;
  platform::Screen& Screen() override;
  platform::Secrets& Secrets() override;
  void SetApplicationMenu(std::shared_ptr<platform::Menu> menu) override;
  platform::Shell& Shell() override;
  void ShowNotification(const platform::Notification& n, platform::Done done) override;
  platform::Theme& Theme() override;
  void UnregisterHotkey(std::int64_t id) override;
  void UpdateMenuItem(const platform::MenuItem& item) override;

  // Main-thread state (Signal and Wake read app and source from any thread).
  std::shared_ptr<platform::AppHandler> h;
  std::atomic<objc::ID> app{};
  objc::ID delegate;
  std::atomic<void*> source{nullptr};
  void* mainLoop = nullptr;
  objc::ID menuTarget;
  bool quitAfterModal = false;
  objc::ID dockMenu;                     // retained; nil: no Dock menu
  std::int64_t dockMenuOwner = 0;         // fixed at the first SetDockMenu
  darwin::dockProgress dockProgress;
  bool openedAtLogin = false;

  // Draws (any state but "") or removes ("") the Dock tile's progress bar; progress is
  // 0..1 and "indeterminate" draws a full bar. Main thread, inside a pool.
  void updateDockProgress(const std::string& state, double progress);
  // The same inside a pool of its own (a window's SetProgressBar).
  void setDockProgress(const std::string& state, double progress);
  // Global hot keys (main thread, no lock): each framework id's Carbon hot-key
  // reference, and whether the press handler is installed (it then stays for good).
  std::unordered_map<std::int64_t, void*> hotkeys;
  bool hkInstalled = false;

  // The user-notification delegate (nil when notifications are not supported); Init
  // attaches it to the notification centre.
  objc::ID notifyDelegate;
  void attachNotificationDelegate();
  // User notifications (main thread, no lock): whether the permission request has been
  // answered (never reset), and the notifications shown before that, in order.
  struct waitingNotification {
    platform::Notification n;
    platform::Done done;
  };
  bool notifyAnswered = false;
  std::vector<waitingNotification> notifyWaiting;

  // Native menus and the status bar (main thread).
  // Builds an NSMenu (autoreleased) of the snapshot, its items registered under owner.
  objc::ID buildMenu(const platform::Menu& menu, std::string_view title, std::int64_t owner);
  // Builds one non-separator NSMenuItem (autoreleased) with its submenu, registered.
  objc::ID buildItem(const platform::MenuItem& item, std::int64_t owner);
  // Live trays by their status-bar button.
  std::unordered_map<objc::ID, std::shared_ptr<tray>> trays;

  // Window records by their delegate, web view and NSWindow (main thread): entered at
  // creation, removed together by the record's tear-down.
  std::unordered_map<objc::ID, std::shared_ptr<window>> byDelegate, byWebView, byNSWindow;
  // Drawing surfaces by their view, from creation to tear-down (main thread).
  std::unordered_map<objc::ID, std::shared_ptr<surface>> bySurface;
  // Accessibility elements by their object, over all surfaces (main thread; access.cpp).
  std::unordered_map<objc::ID, std::shared_ptr<accessElement>> byAccess;
  // The Content-Disposition of the latest response head sent by the custom-scheme
  // handler, by the response's URL text (main thread): the response policy downloads
  // an attachment of the program's own scheme through the framework instead of WebKit.
  std::unordered_map<std::string, std::string> schemeDispositions;

 private:
  struct Facades;
  std::unique_ptr<Facades> facades_;
};

// Binds the platform and makes the backend; nothing native exists before Init.
std::shared_ptr<platform::Backend> New();

// The backend that Init set up (null before).
Backend* current();

// Registers every Objective-C class of the backend, once per process (main thread).
void registerClasses();
void registerAppDelegate();
// Registers RuviNotificationDelegate where the runtime knows UNUserNotificationCenter.
void registerNotificationDelegate();

// The activation policy value for the framework's name: "accessory" 1, "prohibited" 2,
// anything else 0 (regular). Exact and case-sensitive.
long activationPolicyValue(std::string_view name);

// An image drawn into a size × size sRGB bitmap with alpha, as PNG; none when no bitmap
// or graphics context could be made. Inside a pool.
std::optional<platform::Bytes> pngOfImage(objc::ID image, int size);

// Main thread: runs and empties the backend's own queue, in posting order.
void drainMainQueue();

// The application-defined event subtype of the wake event.
inline constexpr short kWakeSubtype = 0x7276;

}  // namespace ruvi::darwin
