#pragma once
// The backend contract's suite, written once and run over every backend: the in-memory
// one (ruvi_contract_test) and the macOS one (ruvi_darwin_test). A World is the outside
// world of one backend: the user, other applications and the system, acting through
// that backend's test controls. Each backend is one per process, initialised and run
// through its launch once (Start), as the framework does.
//
//   ZR_CONTRACT_LIFE_CYCLE(MemoryBackend, ruvi::contract::memoryWorld)
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/tempdir.hpp"
#include "ruvi/internal/platform/backend.hpp"

namespace ruvi::contract {

// The framework's side: records the handler's calls in order, and runs the functions
// queued for the main thread when Dispatch comes, as the framework's queue does.
class Recorder final : public platform::AppHandler {
 public:
  void Activated(bool v) override;
  void DidBecomeActive() override { add("DidBecomeActive"); }
  void DidResignActive() override { add("DidResignActive"); }
  void Dispatch() override;
  void DisplaysChanged() override { add("DisplaysChanged"); }
  void HotkeyPressed(std::int64_t id) override { add("HotkeyPressed(" + std::to_string(id) + ")" + offMain()); }
  void LocaleChanged() override { add("LocaleChanged"); }
  void MenuItemClicked(std::int64_t id) override { add("MenuItemClicked(" + std::to_string(id) + ")"); }
  void NetworkChanged(platform::NetworkStatus s) override;
  void NotificationClicked(const std::string& id) override { add("NotificationClicked(" + id + ")" + offMain()); }
  void OpenFiles(const std::vector<std::string>& p) override;
  void OpenURLs(const std::vector<std::string>& u) override;
  void PowerEvent(const std::string& name) override { add("PowerEvent(" + name + ")"); }
  bool QuitRequested() override;
  void Ready() override;
  void Terminating() override { add("Terminating"); }
  void ThemeChanged() override { add("ThemeChanged"); }

  // The calls so far (emptied).
  std::vector<std::string> take();
  bool seen(const std::string& call);
  void add(std::string call);
  // Queues fn for the main thread and signals the backend (any thread).
  void enqueue(platform::Backend& be, std::function<void()> fn);

  std::atomic<int> pending{0}, dispatched{0};  // Signals counted by hand, and what Dispatch saw of them
  std::atomic<bool> recordDispatch{false}, agreeToQuit{true};
  std::function<void()> onReady;
  // " off the main thread" when called elsewhere than where Ready ran, else "" (also
  // before Ready).
  std::string offMain() const;

 private:
  std::mutex mu_;
  std::vector<std::string> calls_;
  std::vector<std::function<void()>> queue_;
  std::thread::id mainThread_;
};

class World {
 public:
  virtual ~World() = default;
  virtual platform::Backend& backend() = 0;
  virtual Recorder& handler() = 0;
  // The user chooses Quit (from the Dock); main thread, while the loop runs.
  virtual void requestQuit() = 0;
  // The system hands the application URLs (file URLs as "file://" ones); main thread.
  virtual void openURLs(const std::vector<std::string>& urls) = 0;
  // Another application copies data to the clipboard; main thread.
  virtual void otherAppCopies(const transfer::Data& data) = 0;
  // Another application reads a format of the clipboard's contents (running this
  // application's provider when the format is promised); none when it gets nothing.
  virtual std::optional<std::string> otherAppReads(const std::string& format) = 0;
  // What the shell handed to other applications to open, oldest first (URLs as given).
  virtual std::vector<std::string> openedByShell() = 0;
  // The user's answers to the dialogs shown next, scripted before they open, one per
  // dialog in the order they open: an open dialog's OK with the paths (none: Cancel), a
  // save dialog's OK with the path ("": Cancel), a message box's button after ticking its
  // check box (which starts unticked) when tick is true.
  virtual void answerOpenDialog(const std::vector<std::string>& paths) = 0;
  virtual void answerSaveDialog(const std::string& path) = 0;
  virtual void answerMessageBox(int button, bool tick) = 0;
  // The system's view of the application: its activation policy ("regular", "accessory",
  // "prohibited") and its recent documents, most recent first.
  virtual std::string activationPolicy() = 0;
  virtual std::vector<std::string> recentDocuments() = 0;
  // Runs the application from a bundle of that identity from now on (none: outside any).
  virtual void installedAs(const std::optional<platform::PackageInfo>& bundle) = 0;
  // Stops (true) or restarts the clock a waiting Step times out by: while it is stopped
  // only a wake ends the wait.
  virtual void holdClock(bool hold) = 0;
  // The user chooses the menu bar's item of that framework id; main thread, while the
  // loop runs.
  virtual void chooseMenuBarItem(std::int64_t id) = 0;
  // The user clicks the newest tray's icon with the left or right button; main thread.
  virtual void clickTray(bool right) = 0;
  // The user opens the newest tray's menu and chooses the item of that framework id;
  // main thread, while the loop runs.
  virtual void chooseTrayMenuItem(std::int64_t id) = 0;
  // The user will choose the item of that framework id in the next pop-up menu that
  // opens; main thread.
  virtual void chooseInNextPopup(std::int64_t id) = 0;
  // A file named name appears in the folder dir and is written, where watch watches dir
  // under target: the real file system does it, or the world feeds what it reports.
  virtual void writeFile(platform::FileWatch& watch, std::uint64_t target, const std::string& dir,
                         const std::string& name) = 0;
  // The machine's network becomes s (the backend reports it once watched).
  virtual void switchNetwork(platform::NetworkStatus s) = 0;
  // The machine goes to sleep, then wakes; main thread.
  virtual void sleepMachine() = 0;
  virtual void wakeMachine() = 0;
  // The machine's displays from now on, the first the main one, and the pointer (both in
  // top-left points); main thread.
  struct DisplayPlace {
    std::uint32_t id = 0;
    platform::Rect bounds;
    double scale = 1;
    std::string name;
    bool builtin = false;
  };
  virtual void placeDisplays(const std::vector<DisplayPlace>& displays) = 0;
  // The engine behind a page window prints it to PDF (the in-memory world answers exports
  // with a small document of its own; the macOS one has its engine); main thread.
  virtual void enginePrints(platform::Window&) {}
  virtual void movePointer(platform::Point p) = 0;
  // The user switches the system to the dark (or light) appearance, or picks an accent
  // colour (opaque); main thread.
  virtual void setSystemAppearance(bool dark) = 0;
  virtual void setAccentColor(platform::Color c) = 0;
  // The user's settings: the system's preferred languages, the region (the macOS world
  // takes its locale and first weekday; the hour cycle is the locale's own), and a
  // fresh start without saved locale or login item.
  virtual void userLanguages(const std::vector<std::string>& languages) = 0;
  virtual void userRegion(const platform::Region& region) = 0;
  virtual void forgetUserSettings() = 0;
  // Windows: the user and the window server act on a window of the backend (main thread,
  // while the loop runs: the backend hears of it as its platform tells it).
  enum class TitleButton { Close, Minimize, Zoom };
  virtual void clickTitleButton(platform::Window& w, TitleButton b) = 0;
  // The user drags the title bar by (dx, dy) points (y down), or double-clicks it (the
  // user's preference: zoom).
  virtual void dragTitleBar(platform::Window& w, double dx, double dy) = 0;
  virtual void doubleClickTitleBar(platform::Window& w) = 0;
  // The user drags the window's right edge by dx points (a live resize).
  virtual void dragRightEdge(platform::Window& w, double dx) = 0;
  // The user chooses Enter Full Screen for the window, or Exit Full Screen when it is in
  // full screen (the command of the application's View menu).
  virtual void toggleFullScreen(platform::Window& w) = 0;
  // The user clicks into another application's window, or on the desktop.
  virtual void clickElsewhere(bool desktop) = 0;
  // Another application's window covers the window wholly, or (false) goes away again.
  virtual void coverWindow(platform::Window& w, bool cover) = 0;
  // The user switches to a space (1 is the first, where windows start).
  virtual void switchSpace(int space) = 0;
  // The main display's scale changes.
  virtual void changeDisplayScale(double scale) = 0;
  // What the window server shows of a window: frame (top-left screen points), level
  // (0 normal, 3 floating), place among the windows on screen (0 frontmost, -1 none), key,
  // main, visible (some part of it shows), full screen, minimised.
  struct WindowSeen {
    platform::Rect frame;
    long level = 0, order = -1;
    bool key = false, main = false, visible = false, fullScreen = false, minimized = false;
  };
  virtual WindowSeen seen(platform::Window& w) = 0;
  // Runs what the platform queued for the main thread until nothing is left: the
  // window and surface events it posted, and the end of the run loop's pass (where
  // marked views are displayed). Main thread.
  virtual void settle() = 0;
  // The user clicks at (x, y) points of the window's content (origin at its top left),
  // and types a letter (platform::KeyA to KeyZ) while the window is in front.
  virtual void clickContent(platform::Window& w, double x, double y) = 0;
  virtual void typeLetter(platform::Window& w, platform::Key letter) = 0;
  // A page embedded in native content posts text to the program ("ruvi" message
  // handler); the engine may take a while. Focus leaves the embedded page past its
  // first (backward) or last control. Main thread.
  virtual void embeddedPagePosts(platform::WebView& web, const std::string& text) = 0;
  virtual void tabOutOfEmbeddedPage(platform::Window& host, platform::WebView& web, bool backward) = 0;
  // The user presses Escape (down, then up) while the window is in front.
  virtual void pressEscape(platform::Window& w) = 0;
  // The user presses the accelerator's keys (down, then up) with another application
  // in front; main thread.
  virtual void pressKeys(const std::string& accelerator) = 0;
  // The user's choice for the application's notifications, given at once when asked.
  virtual void allowNotifications(bool allowed) = 0;
  // The user clicks the application's delivered notification of that identifier.
  virtual void clickNotification(const std::string& id) = 0;
  // The identifiers of the application's delivered notifications, oldest first.
  virtual std::vector<std::string> shownNotifications() = 0;
  // Another application (a file manager) drags the files onto the window's content and
  // releases them at (x, y) points of it; the content hears of it as the platform tells
  // it (main thread).
  virtual void dropFiles(platform::Window& w, const std::vector<std::string>& paths, double x, double y) = 0;
  // The drag that the window's content is running is released over another application,
  // which reads the format and takes a copy: the bytes it got; none while no drag of the
  // content runs, or when it got nothing (main thread).
  virtual std::optional<std::string> dropOnOtherApp(platform::Window& w, const std::string& format) = 0;
  // Assistive technology asks the window's content for its elements (the first ask
  // starts the content's export), hit-tests the content's point (x, y) and reads the title
  // of the element found there; none when no element lies there (main thread).
  virtual std::optional<std::string> accessTitleAt(platform::Window& w, double x, double y) = 0;
  // ... and presses the element found there; false when there is none (main thread).
  virtual bool accessPressAt(platform::Window& w, double x, double y) = 0;
  // What the launch (the first Run) reported, in order.
  std::vector<std::string> launch;
};

// Steps the main thread until the recorder has seen `want` calls starting with prefix
// (or a generous deadline); answers those calls in order (others are dropped).
std::vector<std::string> stepUntilCalls(World& w, const std::string& prefix, std::size_t want);
// Steps the main thread until done() holds (or a generous deadline); answers done().
bool stepUntil(World& w, const std::function<bool()>& done);

// Initialises the world's backend with its recorder and runs it through its launch:
// Ready runs atReady, which must end the loop (by default it quits).
void Start(World& w, std::function<void()> atReady = nullptr);

// The in-memory backend's world (one per process, started on first use).
World& memoryWorld();
// A world not yet started (made on the thread that is to be the backend's main one):
// the framework's cases start it through ruvi::App.
std::unique_ptr<World> newMemoryWorld();
std::unique_ptr<World> newDarwinWorld();

// The macOS backend's world over the stand-ins (one per process, started on first use):
// launched by a plain open, and at Ready it checks that the application is active and
// that the quit Apple event reaches the framework, which agrees and so ends the launch.
struct DarwinLaunch {
  bool activeAtReady = false, frontmostAtReady = false, quitEventHandled = false;
};
World& darwinWorld();
const DarwinLaunch& darwinLaunch();
// Whether this process's application is the desktop's frontmost one (main thread).
bool darwinFrontmost();

// The life-cycle cases.
void FirstRunReportsReadyOnce(World& w);
void QueuedWorkRunsInOrderAndQuitEndsRun(World& w);
void SignalsFromManyThreadsLoseNoDispatch(World& w);
void WakeEndsAWaitingStep(World& w);
void AgreedQuitRequestEndsRun(World& w);
void RefusedQuitRequestKeepsRunning(World& w);
void OpenedURLsReachTheHandler(World& w);

// The clipboard cases.
void LazyWriteReadByAnotherAppRunsTheProviderOnce(World& w);
void AnotherAppsCopyReleasesTheDataOnce(World& w);
void FlushThenCloseLeavesTheContentsReadable(World& w);

// The shell cases.
void OpenExternalHandsValidURLsOnly(World& w);

// The dialog cases.
void DialogsAnswerThroughTheirCallbacks(World& w);

// The application controller's cases.
void ApplicationIdentityBadgeAndRecentDocuments(World& w);
// Cookies set into the shared store are listed (all of them for no URL, those that apply
// to a URL), deleted by exact key and cleared (cookies.cpp).
void CookiesSetListDeleteAndClear(World& w);
// A page window's PDF export answers once, on the main thread, with a PDF document; a
// window without a web page answers an error (cookies.cpp).
void PDFExportAnswersOnceWithTheDocument(World& w);
// The locale, region and login-item cases.
void PreferredLanguagesAndSavedLocale(World& w);
void RegionFollowsTheUser(World& w);
void OpenAtLoginThroughTheFramework(World& w);

// The menu and tray cases.
void MenuBarChoiceReportsTheItem(World& w);
void TrayClicksReachTheirHandler(World& w);
// The network and power cases.
void NetworkChangesReachTheHandlerOnceWatched(World& w);
void SleepAndWakeReachTheHandlerOnceWatched(World& w);

}  // namespace ruvi::contract

#define ZR_CONTRACT_CASE(suite, world, name) \
  TEST(suite, name) { ::ruvi::contract::name(world()); }

#define ZR_CONTRACT_LIFE_CYCLE(suite, world)                         \
  ZR_CONTRACT_CASE(suite, world, FirstRunReportsReadyOnce)           \
  ZR_CONTRACT_CASE(suite, world, QueuedWorkRunsInOrderAndQuitEndsRun) \
  ZR_CONTRACT_CASE(suite, world, SignalsFromManyThreadsLoseNoDispatch) \
  ZR_CONTRACT_CASE(suite, world, WakeEndsAWaitingStep)               \
  ZR_CONTRACT_CASE(suite, world, AgreedQuitRequestEndsRun)           \
  ZR_CONTRACT_CASE(suite, world, RefusedQuitRequestKeepsRunning)     \
  ZR_CONTRACT_CASE(suite, world, OpenedURLsReachTheHandler)          \
  ZR_CONTRACT_CASE(suite, world, MenuBarChoiceReportsTheItem)        \
  ZR_CONTRACT_CASE(suite, world, TrayClicksReachTheirHandler)

#define ZR_CONTRACT_CLIPBOARD(suite, world)                                  \
  ZR_CONTRACT_CASE(suite, world, LazyWriteReadByAnotherAppRunsTheProviderOnce) \
  ZR_CONTRACT_CASE(suite, world, AnotherAppsCopyReleasesTheDataOnce)           \
  ZR_CONTRACT_CASE(suite, world, FlushThenCloseLeavesTheContentsReadable)

#define ZR_CONTRACT_SHELL(suite, world) ZR_CONTRACT_CASE(suite, world, OpenExternalHandsValidURLsOnly)
#define ZR_CONTRACT_DIALOGS(suite, world) ZR_CONTRACT_CASE(suite, world, DialogsAnswerThroughTheirCallbacks)

#define ZR_CONTRACT_APP_CONTROLLER(suite, world) \
  ZR_CONTRACT_CASE(suite, world, ApplicationIdentityBadgeAndRecentDocuments)

#define ZR_CONTRACT_COOKIES(suite, world)                        \
  ZR_CONTRACT_CASE(suite, world, CookiesSetListDeleteAndClear) \
  ZR_CONTRACT_CASE(suite, world, PDFExportAnswersOnceWithTheDocument)

namespace ruvi::contract {

// The framework's backend() becomes the world's backend (once per process; the first
// world asked wins, so a process runs the framework's cases over one world).
void useForFramework(World& w);

// A file watch of a folder reports a file written in it (created, then modified), and
// nothing once closed.
void FileWatchReportsAWrittenFile(World& w);

// HOME is a fresh folder for the object's life (the old value comes back after).
struct FreshHome {
  FreshHome();
  ~FreshHome();
  base::TempDir dir{"zr-contract-home"};

 private:
  std::optional<std::string> old_;
};

// Secrets through the framework's ruvi::Secrets (HOME points at a fresh folder, so a
// keychain kept under it starts empty).
void SecretsSetReadAndDelete(World& w);

}  // namespace ruvi::contract

#define ZR_CONTRACT_SECRETS(suite, world) ZR_CONTRACT_CASE(suite, world, SecretsSetReadAndDelete)
#define ZR_CONTRACT_FILE_WATCH(suite, world) ZR_CONTRACT_CASE(suite, world, FileWatchReportsAWrittenFile)

namespace ruvi::contract {

// The screen and theme cases: displays and the pointer as the world placed them (the
// main display first, its work area without the menu bar); the system's appearance and
// accent colour, and a forced appearance.
void DisplaysAndPointerAsPlaced(World& w);
void ThemeFollowsTheSystemUnlessForced(World& w);

}  // namespace ruvi::contract

#define ZR_CONTRACT_SCREEN_THEME(suite, world)                \
  ZR_CONTRACT_CASE(suite, world, DisplaysAndPointerAsPlaced) \
  ZR_CONTRACT_CASE(suite, world, ThemeFollowsTheSystemUnlessForced)
#define ZR_CONTRACT_USER_SETTINGS(suite, world)                      \
  ZR_CONTRACT_CASE(suite, world, PreferredLanguagesAndSavedLocale) \
  ZR_CONTRACT_CASE(suite, world, RegionFollowsTheUser)             \
  ZR_CONTRACT_CASE(suite, world, OpenAtLoginThroughTheFramework)

namespace ruvi::contract {

// A window with native content: a requested frame arrives once, a click and a key
// reach the content, and a live resize reports the new size.
void NativeContentFramesInputAndResize(World& w);

// A web view embedded in native content: presses inside it, not under a native cover,
// reach the content as its own; its page's message reaches its handler; Tab hands
// focus in and back out.
void EmbeddedWebViewPressesMessagesAndFocus(World& w);

// Global shortcuts and user notifications.
void GlobalShortcutPressesReachTheHandler(World& w);
void NotificationsPostClickAndRemove(World& w);

}  // namespace ruvi::contract

#define ZR_CONTRACT_NATIVE_CONTENT(suite, world) ZR_CONTRACT_CASE(suite, world, NativeContentFramesInputAndResize)
#define ZR_CONTRACT_EMBEDDED_WEB_VIEWS(suite, world) \
  ZR_CONTRACT_CASE(suite, world, EmbeddedWebViewPressesMessagesAndFocus)

#define ZR_CONTRACT_SHORTCUTS_NOTIFICATIONS(suite, world)                \
  ZR_CONTRACT_CASE(suite, world, GlobalShortcutPressesReachTheHandler) \
  ZR_CONTRACT_CASE(suite, world, NotificationsPostClickAndRemove)

#define ZR_CONTRACT_NETWORK_POWER(suite, world)                             \
  ZR_CONTRACT_CASE(suite, world, NetworkChangesReachTheHandlerOnceWatched) \
  ZR_CONTRACT_CASE(suite, world, SleepAndWakeReachTheHandlerOnceWatched)
