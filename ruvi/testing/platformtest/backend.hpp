#pragma once
// An in-memory backend for tests: the whole contract, recording every call, with
// answers a test scripts and callbacks a test injects. The thread that creates the
// Backend is its main thread. Nothing is drawn or shown; state is kept and queried.
//
//   platformtest::Backend be;
//   auto app = std::make_shared<platformtest::AppRecorder>();
//   be.Init(app, {});
//   be.PostApp([](platform::AppHandler& h) { h.OpenURLs({"x:y"}); });
//   be.Drain();  // or be.Run() until something calls be.Quit()
//
// Asynchronous answers (dialog and cookie callbacks, clipboard release, tray clicks,
// frames, drag ends) are posted to the loop and run on a later turn.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ruvi/internal/platform/platform.hpp"
#include "ruvi/testing/platformtest/loop.hpp"
#include "ruvi/testing/platformtest/recorder.hpp"
#include "ruvi/testing/platformtest/window.hpp"

namespace ruvi::platformtest {

class Backend;

// Whether bytes are a PNG file that decodes.
bool ValidPNG(const std::vector<std::uint8_t>& bytes);

class App : public platform::AppController, public Recorder {
 public:
  explicit App(Backend& be) : be_(be) {}

  // Scripted answers.
  std::vector<std::string> preferredLanguages{"en-US"};
  platform::Region region{"en_US", 0, 12};
  std::optional<std::string> savedLocale;        // none: no saved override
  bool saveLocaleWorks = true;
  std::optional<platform::PackageInfo> package;  // none: not in an application bundle
  bool openedAtLogin = false;
  std::set<std::string> declaredSchemes;  // schemes RegisterURLScheme accepts

  // State kept from the calls.
  bool active = false, hidden = false;
  std::string badge, activationPolicy = "regular";
  bool openAtLogin = false;  // the login item
  std::vector<std::string> recentDocuments;
  std::set<std::string> registeredSchemes;
  std::vector<platform::Cookie> cookies;
  platform::Bytes dockIcon;
  std::shared_ptr<platform::Menu> dockMenu;
  std::vector<std::string> languages;
  bool rightToLeft = false;
  std::optional<platform::AboutPanelOptions> aboutPanel;
  std::set<int> bounces;

  void Activate() override;
  base::Status AddRecentDocument(const std::string& path) override;
  std::string Badge() override;
  int Bounce(bool critical) override;
  void CancelBounce(int id) override;
  void ClearBrowsingData(platform::Done done) override;
  void ClearCookies(platform::Done done) override;
  base::Status ClearRecentDocuments() override;
  void DeleteCookie(const platform::CookieKey& key, platform::Done done) override;
  void Hide() override;
  bool IsHidden() override;
  bool IsURLSchemeRegistered(const std::string& scheme, const std::string& a, const std::string& b) override;
  void ListCookies(const std::string& url,
                   std::function<void(std::vector<platform::Cookie>, std::optional<base::Error>)> done) override;
  bool OpenAtLogin(const std::string& identifier, const std::string& name, const std::string& loginArgument) override;
  bool OpenedAtLogin() override;
  std::optional<platform::PackageInfo> Package() override;
  std::vector<std::string> PreferredLanguages() override;
  platform::Region Region() override;
  base::Status RegisterURLScheme(const std::string& scheme, const std::string& a, const std::string& b) override;
  bool SaveLocale(const std::string& locale) override;
  std::optional<std::string> SavedLocale() override;
  void SetActivationPolicy(const std::string& policy) override;
  void SetBadge(const std::string& label) override;
  void SetCookie(const platform::Cookie& cookie, platform::Done done) override;
  base::Status SetDockIcon(const platform::Bytes& png) override;
  void SetDockMenu(std::shared_ptr<platform::Menu> menu) override;
  base::Status SetJumpList(const platform::JumpList& list) override;
  void SetLanguages(const std::vector<std::string>& languages, bool rightToLeft) override;
  base::Status SetOpenAtLogin(bool enable, const std::string& identifier, const std::string& name,
                              const std::string& loginArgument) override;
  void ShowAboutPanel(const platform::AboutPanelOptions& opts) override;
  void Unhide() override;
  base::Status UnregisterURLScheme(const std::string& scheme, const std::string& a, const std::string& b) override;

 private:
  Backend& be_;
  int nextBounce_ = 1;
};

// The clipboard. Contents are a transfer::Data; data written with WriteData stays
// lazy until another application reads it (OtherAppReads) or Flush runs.
class Clipboard : public platform::Clipboard, public Recorder {
 public:
  explicit Clipboard(Backend& be) : be_(be) {}

  bool persistent = true;  // false: Flush fails with ErrClipboardNotPersistent

  // Test actions. Another application copies data: this process's data is released
  // (its onRelease runs once, on a later loop turn).
  void OtherAppCopies(transfer::Data data);
  // Another application reads a format of the current contents (runs a lazy provider).
  base::Result<std::string> OtherAppReads(std::string_view format);
  // The next ReadData or Flush fails with ErrClipboardChanged.
  void ChangeDuringNextRead() { changeNext_ = true; }
  // Whether the contents are this process's data written with WriteData.
  bool HoldsOwnData() const { return own_; }
  const transfer::Data& Contents() const { return content_; }

  std::vector<std::string> AvailableFormats() override;
  void Clear() override;
  void Close() override;
  base::Status Flush() override;
  std::vector<transfer::Format> Formats() override;
  base::Result<transfer::Data> ReadData(const std::vector<transfer::Format>& formats) override;
  std::string ReadHTML() override;
  platform::Bytes ReadImage() override;
  std::string ReadText() override;
  base::Status WriteData(const transfer::Data& data, std::function<void()> onRelease) override;
  void WriteHTML(const std::string& html) override;
  base::Status WriteImage(const platform::Bytes& png) override;
  void WriteText(const std::string& text) override;

 private:
  void replace(transfer::Data data, bool own, std::function<void()> onRelease);
  Backend& be_;
  transfer::Data content_;
  bool own_ = false;
  bool lazy_ = false;
  bool changeNext_ = false;
  std::function<void()> onRelease_;
};

// Dialogs answer from queues the test fills; with nothing queued a dialog is
// dismissed (a response outside the buttons, no paths, no path). Each callback runs
// once, on a later loop turn.
class Dialogs : public platform::Dialogs, public Recorder {
 public:
  explicit Dialogs(Backend& be) : be_(be) {}
  struct MessageAnswer {
    platform::MessageBoxResult result;
    std::optional<base::Error> err;
  };
  struct OpenAnswer {
    std::vector<std::string> paths;
    std::optional<base::Error> err;
  };
  struct SaveAnswer {
    std::string path;
    std::optional<base::Error> err;
  };
  std::deque<MessageAnswer> messageAnswers;
  std::deque<OpenAnswer> openAnswers;
  std::deque<SaveAnswer> saveAnswers;
  // What was shown, with the window it was a sheet of (none: application-modal).
  std::vector<std::pair<platform::MessageBoxOptions, std::shared_ptr<platform::Window>>> messageBoxes;
  std::vector<std::pair<platform::OpenDialogOptions, std::shared_ptr<platform::Window>>> openDialogs;
  std::vector<std::pair<platform::SaveDialogOptions, std::shared_ptr<platform::Window>>> saveDialogs;

  void ShowMessageBox(std::shared_ptr<platform::Window> parent, const platform::MessageBoxOptions& opts,
                      std::function<void(platform::MessageBoxResult, std::optional<base::Error>)> done) override;
  void ShowOpenDialog(std::shared_ptr<platform::Window> parent, const platform::OpenDialogOptions& opts,
                      std::function<void(std::vector<std::string>, std::optional<base::Error>)> done) override;
  void ShowSaveDialog(std::shared_ptr<platform::Window> parent, const platform::SaveDialogOptions& opts,
                      std::function<void(std::string, std::optional<base::Error>)> done) override;

 private:
  Backend& be_;
};

// Records every request; SetError("OpenExternal", err) and the like script failures.
class Shell : public platform::Shell, public Recorder {
 public:
  std::map<std::string, platform::Bytes> icons;  // FileIcon answers by path
  std::vector<std::string> opened;               // URLs and paths opened, in order
  std::vector<std::string> trashed;

  void Beep() override;
  base::Result<platform::Bytes> FileIcon(const std::string& path, int size) override;
  base::Status OpenApplication(const std::string& path) override;
  base::Status OpenExternal(const std::string& url) override;
  base::Status OpenPath(const std::string& path) override;
  void ShowItemInFolder(const std::string& path) override;
  base::Status TrashItem(const std::string& path) override;
};

class Screen : public platform::Screen, public Recorder {
 public:
  Screen();
  // One 1440 × 900 primary display with a 25-point menu bar by default.
  std::vector<platform::Display> displays;
  platform::Point cursor;
  platform::Point CursorPoint() override;
  std::vector<platform::Display> Displays() override;
};

class Theme : public platform::Theme, public Recorder {
 public:
  explicit Theme(Backend& be) : be_(be) {}
  platform::FontRendering fontRendering;
  platform::Preferences preferences;
  std::string uiFont;
  std::string source = "system";
  // The system's appearance; ThemeChanged is reported when the effective one changes.
  void SetSystemDark(bool dark);
  // Replaces the preferences and reports ThemeChanged.
  void SetPreferences(const platform::Preferences& p);

  platform::FontRendering FontRendering() override;
  bool IsDark() override;
  platform::Preferences Preferences() override;
  void SetSource(const std::string& source) override;
  std::string UIFont() override;

 private:
  bool effective() const;
  Backend& be_;
  bool systemDark_ = false;
};

class Power : public platform::Power, public Recorder {
 public:
  explicit Power(Backend& be) : be_(be) {}
  std::chrono::nanoseconds idle{0};
  bool onBattery = false;
  bool watching = false;
  // Assertions held (KeepAwake calls not yet released).
  int Awake() const { return *awake_; }
  // Reports a power event ("suspend", "resume", "lock-screen", "unlock-screen") when watched.
  void Event(const std::string& name);

  std::chrono::nanoseconds IdleTime() override;
  std::function<void()> KeepAwake(bool display, const std::string& reason) override;
  bool OnBattery() override;
  void Watch() override;

 private:
  Backend& be_;
  std::shared_ptr<int> awake_ = std::make_shared<int>(0);
};

class Network : public platform::Network, public Recorder {
 public:
  explicit Network(Backend& be) : be_(be) {}
  bool watching = false;
  // Sets the status; reports NetworkChanged when watched and it changed.
  void Set(platform::NetworkStatus s);
  platform::NetworkStatus Status() override;
  void Watch() override;

 private:
  Backend& be_;
  platform::NetworkStatus status_{true, false};
};

// In memory only; safe from any thread.
class Secrets : public platform::Secrets, public Recorder {
 public:
  base::Status DeleteSecret(const std::string& service, const std::string& account) override;
  base::Result<platform::Bytes> Secret(const std::string& service, const std::string& account) override;
  base::Status SetSecret(const std::string& service, const std::string& account, const platform::Bytes& value) override;

 private:
  std::mutex mu_;
  std::map<std::pair<std::string, std::string>, platform::Bytes> items_;
};

class Tray : public platform::Tray, public Recorder {
 public:
  Tray(Backend& be, std::shared_ptr<platform::TrayHandler> handler) : be_(be), handler_(std::move(handler)) {}
  platform::Rect bounds;  // zero size until the test places the icon
  platform::Bytes image;
  bool templateImage = false;
  std::shared_ptr<platform::Menu> menu;
  std::string title, toolTip;
  bool destroyed = false;
  // The user clicks the icon; the handler hears it on a later loop turn.
  void Click();
  void RightClick();

  platform::Rect Bounds() override;
  void Destroy() override;
  void PopUpMenu(std::shared_ptr<platform::Menu> menu) override;
  base::Status SetImage(const platform::Bytes& png, bool templateImage) override;
  void SetMenu(std::shared_ptr<platform::Menu> menu) override;
  void SetTitle(const std::string& title) override;
  void SetToolTip(const std::string& tip) override;

 private:
  Backend& be_;
  std::shared_ptr<platform::TrayHandler> handler_;
};

// Notices are fed by the test and delivered on the feeding thread (a watch's own
// delivery thread stands in for it).
class FileWatch : public platform::FileWatch, public Recorder {
 public:
  explicit FileWatch(std::function<void(const platform::FileWatchNotice&)> cb) : cb_(std::move(cb)) {}
  // Delivers a notice for a watched target (or any notice carrying an error); false
  // when the target is not watched or the watch is closed.
  bool Feed(const platform::FileWatchNotice& notice);
  std::map<std::uint64_t, platform::FileWatchTarget> Targets() const;
  bool Closed() const;

  base::Status Add(const platform::FileWatchTarget& target) override;
  void Close() override;
  void Remove(std::uint64_t id) override;

 private:
  mutable std::mutex mu_;  // held while delivering, so Close waits for a running delivery
  std::function<void(const platform::FileWatchNotice&)> cb_;
  std::map<std::uint64_t, platform::FileWatchTarget> targets_;
  bool closed_ = false;
};

class Backend : public platform::Backend, public Recorder {
 public:
  Backend();
  ~Backend() override;

  // The loop and the handler. PostApp queues a callback of the application handler.
  Loop& loop() { return loop_; }
  void Post(Loop::Event e) { loop_.Post(std::move(e)); }
  void PostApp(std::function<void(platform::AppHandler&)> fn);
  std::shared_ptr<platform::AppHandler> Handler() const { return handler_; }
  int Turn() { return loop_.Turn(); }
  int Drain() { return loop_.Drain(); }
  void SetStepLimit(std::chrono::milliseconds limit) { loop_.SetStepLimit(limit); }
  // The user or the system asks to quit: QuitRequested, then Quit when it agrees.
  void RequestQuit();

  // Fakes, for scripting and inspection.
  platformtest::App& app() { return app_; }
  platformtest::Clipboard& clipboard() { return clipboard_; }
  platformtest::Dialogs& dialogs() { return dialogs_; }
  platformtest::Shell& shell() { return shell_; }
  platformtest::Screen& screen() { return screen_; }
  platformtest::Theme& theme() { return theme_; }
  platformtest::Power& power() { return power_; }
  platformtest::Network& network() { return network_; }
  platformtest::Secrets& secrets() { return secrets_; }
  std::vector<std::shared_ptr<platformtest::Window>> Windows() const { return windows_; }
  std::vector<std::shared_ptr<platformtest::Tray>> Trays() const { return trays_; }
  std::vector<std::shared_ptr<platformtest::FileWatch>> FileWatches() const { return watches_; }

  // Scripted answers and kept state.
  std::optional<base::Error> initError, runError;
  std::vector<platform::Application> applications;
  bool notificationsSupported = true;
  bool notificationsAllowed = true;  // false: ShowNotification reports ErrNotificationsDenied
  bool webViewAvailable = true;
  bool surfaceless = false;  // a broken backend: windows asking for a surface get none
  bool extendedSurfaces = false;  // new windows' surfaces take damage and idle calls
  std::optional<std::int64_t> popupChoice;  // the item PopupMenu reports as clicked
  std::shared_ptr<platform::Menu> applicationMenu;
  std::map<std::int64_t, std::string> hotkeys;
  std::vector<platform::Notification> notifications;  // shown and not removed
  std::vector<platform::MenuItem> menuUpdates;
  std::optional<platform::AppOptions> options;  // given to Init
  // Test actions reported through the handler on a later loop turn.
  bool PressHotkey(std::int64_t id);  // false when not registered
  void ClickNotification(const std::string& id);
  void ClickMenuItem(std::int64_t id);

  // The contract.
  platform::AppController& App() override { return app_; }
  base::Result<std::vector<platform::Application>> Applications() override;
  platform::Clipboard& Clipboard() override { return clipboard_; }
  platform::Dialogs& Dialogs() override { return dialogs_; }
  base::Status Init(std::shared_ptr<platform::AppHandler> handler, const platform::AppOptions& opts) override;
  bool IsMainThread() override { return loop_.IsMainThread(); }
  std::string Name() override { return "test"; }
  platform::Network& Network() override { return network_; }
  base::Result<std::shared_ptr<platform::FileWatch>> NewFileWatch(
      std::function<void(const platform::FileWatchNotice&)> cb) override;
  base::Result<std::shared_ptr<platform::Tray>> NewTray(std::shared_ptr<platform::TrayHandler> handler) override;
  base::Result<std::shared_ptr<platform::Window>> NewWindow(const platform::WindowOptions& opts,
                                                            std::shared_ptr<platform::WindowHandler> handler) override;
  bool NotificationsSupported() override { return notificationsSupported; }
  void PopupMenu(std::shared_ptr<platform::Menu> menu, std::shared_ptr<platform::Window> window,
                 std::optional<platform::Point> at) override;
  platform::Power& Power() override { return power_; }
  void Quit() override;
  base::Status RegisterHotkey(std::int64_t id, const std::string& accelerator) override;
  void RemoveAllNotifications() override;
  void RemoveNotification(const std::string& id) override;
  base::Status ReplaceFile(const std::string& destination, const std::string& source) override;
  base::Status Run() override;
  platform::Screen& Screen() override { return screen_; }
  platform::Secrets& Secrets() override { return secrets_; }
  void SetApplicationMenu(std::shared_ptr<platform::Menu> menu) override;
  platform::Shell& Shell() override { return shell_; }
  void ShowNotification(const platform::Notification& n, platform::Done done) override;
  void Signal() override { loop_.Signal(); }
  void Step() override { loop_.Step(); }
  platform::Theme& Theme() override { return theme_; }
  void UnregisterHotkey(std::int64_t id) override;
  void UpdateMenuItem(const platform::MenuItem& item) override;
  void Wake() override { loop_.Wake(); }
  bool WebViewAvailable() override { return webViewAvailable; }

  // Makes the native handles of new windows, surfaces and trays; none: a counter.
  // Tests that hand the handles to platform code install a factory of real ones.
  std::function<std::uintptr_t()> handleFactory;

  // Used by the fakes: the key window changes; a new native handle.
  void focusChanged(platformtest::Window* focused);
  std::uintptr_t newHandle() { return handleFactory ? handleFactory() : nextHandle_ += 16; }

 private:
  Loop loop_;
  std::shared_ptr<platform::AppHandler> handler_;
  bool readySent_ = false;
  platformtest::App app_{*this};
  platformtest::Clipboard clipboard_{*this};
  platformtest::Dialogs dialogs_{*this};
  platformtest::Shell shell_;
  platformtest::Screen screen_;
  platformtest::Theme theme_{*this};
  platformtest::Power power_{*this};
  platformtest::Network network_{*this};
  platformtest::Secrets secrets_;
  std::vector<std::shared_ptr<platformtest::Window>> windows_;
  std::vector<std::shared_ptr<platformtest::Tray>> trays_;
  std::vector<std::shared_ptr<platformtest::FileWatch>> watches_;
  std::uintptr_t nextHandle_ = 0x1000;
};

}  // namespace ruvi::platformtest
