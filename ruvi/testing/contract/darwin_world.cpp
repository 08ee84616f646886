// The macOS backend's world: the user and the system act through AppKit's own entry
// points and the stand-ins' controls.
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>

#include <fmt/format.h>

#include "ruvi/testing/contract/contract.hpp"
#include "ruvi/testing/contract/otherapp.hpp"
#include "ruvi/internal/darwin/app.hpp"
#include "ruvi/internal/darwin/hotkeys.hpp"
#include "ruvi/internal/darwin/types.hpp"
#include "ruvi/internal/darwin/window.hpp"
#include "standin/AppKit/AppKit.h"
#include "standin/AppKit/controller.h"
#include "standin/desktop/desktop.h"
#include "standin/desktop/panels.h"

namespace ruvi::contract {
namespace {

constexpr std::uint32_t kAevt = 0x61657674, kQuit = 0x71756974;
// Carbon's modifiers and the desktop's (CoreGraphics') flags of the same keys.
constexpr std::pair<std::uint32_t, std::uint64_t> kModifierFlags[] = {
    {0x100, 0x100000}, {0x200, 0x20000}, {0x800, 0x80000}, {0x1000, 0x40000}};

class DarwinWorld final : public World {
 public:
  DarwinWorld() : be_(darwin::New()), b_(static_cast<darwin::Backend*>(be_.get())) {}
  platform::Backend& backend() override { return *be_; }
  Recorder& handler() override { return rec_; }
  // The Dock's Quit: AppKit asks the delegate whether to terminate.
  void requestQuit() override { darwin::send(b_->app.load(), "terminate:", objc::ID{}); }
  // Calls the delegate method directly with an array of NSURLs, as AppKit does for a URL open. The
  // pool covers the temporary objects made on the way.
  void openURLs(const std::vector<std::string>& urls) override {
    darwin::withPool([&] {
      std::vector<objc::ID> items;
      for (const auto& u : urls) items.push_back(darwin::nsURL(u));
      darwin::send(b_->delegate, "application:openURLs:", objc::ID{}, darwin::nsArray(items));
    });
  }
  // The desktop's panel script, which the stand-in panels answer from.
  void answerOpenDialog(const std::vector<std::string>& paths) override {
    // The pointers borrow from the strings in paths, which stay alive for the whole call. An empty
    // list scripts a cancel, anything else an OK with those paths.
    std::vector<const char*> p;
    for (const auto& s : paths) p.push_back(s.c_str());
    step({p.empty() ? zrd_step_cancel : zrd_step_ok, 0, nullptr, p.data(), p.size()});
  }
  // An empty path turns into an empty list and so into a cancel; otherwise the save panel gets a
  // list of one.
  void answerSaveDialog(const std::string& path) override {
    answerOpenDialog(path.empty() ? std::vector<std::string>{} : std::vector{path});
  }
  // The tick is a step of its own and goes in ahead of the button, since pressing the button ends
  // the box.
  void answerMessageBox(int button, bool tick) override {
    if (tick) step({zrd_step_toggle, 0, nullptr, nullptr, 0});
    step({zrd_step_button, button, nullptr, nullptr, 0});
  }
  std::string activationPolicy() override {
    switch (darwin::sendInt(b_->app.load(), "activationPolicy")) {
      case 1: return "accessory";
      case 2: return "prohibited";
      default: return "regular";
    }
  }
  std::vector<std::string> recentDocuments() override {
    // The control returns null past the last entry, which ends the loop; each path is copied into
    // the result.
    const auto recent = darwin::mustDlsymAs<const char* (*)(std::size_t)>(darwin::libAppKit(), "zrak_recent_document");
    std::vector<std::string> out;
    for (std::size_t i = 0; const char* path = recent(i); ++i) out.emplace_back(path);
    return out;
  }
  // A bundle folder in the temporary folder, with the identity in its Info.plist (gone
  // again once the application runs outside a bundle).
  void installedAs(const std::optional<platform::PackageInfo>& bundle) override {
    namespace fs = std::filesystem;
    const auto setMain = darwin::mustDlsymAs<void (*)(const char*)>(darwin::libFoundation(), "zrfd_set_main_bundle");
    // The process id in the name keeps test processes that run at the same time out of each
    // other's folders.
    const fs::path folder = fs::temp_directory_path() / ("ruvi-world-" + std::to_string(::getpid()));
    if (!bundle) {
      // The main bundle is unset before its folder goes, so it never points at a deleted path.
      setMain(nullptr);
      fs::remove_all(folder);  // files: test
      return;
    }
    const fs::path path = folder / "App.app";
    fs::create_directories(path / "Contents");  // files: test
    std::ofstream out(path / "Contents" / "Info.plist");  // files: test
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        << "<key>CFBundleName</key><string>" << bundle->Name << "</string>"
        << "<key>CFBundleShortVersionString</key><string>" << bundle->Version << "</string>"
        << "<key>CFBundleIdentifier</key><string>" << bundle->Identifier << "</string></dict></plist>\n";
    // Closing flushes the plist to disk before the bundle is made the main one and its identity
    // can be read.
    out.close();
    setMain(path.c_str());
    // A process started from a bundle attaches its notification delegate at start-up.
    if (!b_->notifyDelegate) b_->attachNotificationDelegate();
  }

  // Each item under the pasteboard types of its formats.
  void otherAppCopies(const transfer::Data& data) override {
    // One transfer item becomes one pasteboard item, so an item with text and HTML gives a single
    // entry with two types. A format that cannot be read is still offered, with empty data.
    std::vector<otherapp::PasteboardItem> items;
    for (const auto& item : data.Items()) {
      otherapp::PasteboardItem& out = items.emplace_back();
      for (const auto& f : item.Formats()) out.emplace_back(darwin::macType(f), item.Read(f).value_or(""));
    }
    otherapp::copy(items);
  }
  std::optional<std::string> otherAppReads(const std::string& format) override {
    return otherapp::read(darwin::macType(format));
  }

  // The desktop's open log.
  std::vector<std::string> openedByShell() override {
    const auto request = darwin::mustDlsymAs<const char* (*)(std::size_t)>(darwin::libAppKit(), "zrd_open_request");
    std::vector<std::string> out;
    for (std::size_t n = 0; const char* r = request(n); ++n) out.emplace_back(r);
    return out;
  }
  // The user opens the menu bar and chooses the item (its tag is the framework id).
  void chooseMenuBarItem(std::int64_t id) override {
    // The answer is queued before the menu opens, because the opened menu takes its choice from
    // the queue.
    darwin::mustDlsymAs<void (*)(long)>(darwin::libAppKit(), "zrak_menu_answer_tag")(static_cast<long>(id));
    darwin::mustDlsymAs<int (*)()>(darwin::libAppKit(), "zrak_open_main_menu")();
  }
  // Clicks the status item added last, at index count - 1, so a tray icon has to exist before the
  // call.
  void clickTray(bool right) override {
    const auto count = darwin::mustDlsymAs<std::size_t (*)()>(darwin::libAppKit(), "zrak_status_item_count")();
    darwin::mustDlsymAs<int (*)(std::size_t, int)>(darwin::libAppKit(), "zrak_click_status_item")(count - 1, right ? 1 : 0);
  }
  // A left click opens the item's menu; the answer queued ahead chooses in it.
  void chooseTrayMenuItem(std::int64_t id) override {
    chooseInNextPopup(id);
    clickTray(false);
  }
  void chooseInNextPopup(std::int64_t id) override {
    darwin::mustDlsymAs<void (*)(long)>(darwin::libAppKit(), "zrak_menu_answer_tag")(static_cast<long>(id));
  }
  // The stand-ins' fake clock, stopped where the real one is.
  void holdClock(bool hold) override {
    const auto& cf = darwin::libCoreFoundation();
    if (hold) {
      // The current time is read first and handed to the fake clock, so holding causes no jump.
      darwin::mustDlsymAs<void (*)(double)>(cf, "zrcf_fake_time")(darwin::mustDlsymAs<double (*)()>(cf, "CFAbsoluteTimeGetCurrent")());
    } else {
      darwin::mustDlsymAs<void (*)()>(cf, "zrcf_real_time")();
    }
  }
  // Writes a real file, so the watch and its id are not needed here. The temporary stream closes
  // at the end of the statement, and the file is complete on return.
  void writeFile(platform::FileWatch&, std::uint64_t, const std::string& dir, const std::string& name) override {
    std::ofstream(dir + "/" + name) << "contract";  // files: test
  }

  // The desktop's network path (a metered one is expensive) and the system's notices.
  void switchNetwork(platform::NetworkStatus s) override {
    darwin::mustDlsymAs<void (*)(int, int, int)>(darwin::libAppKit(), "zrd_set_network_path")(s.Online ? 1 : 2, s.Metered, 0);
  }
  // A key-down and its key-up in the desktop's stream, the modifiers held.
  void pressKeys(const std::string& accelerator) override {
    // The backend's own parser reads the accelerator, so the keys pressed are the ones it would
    // register for the same text.
    const auto combo = darwin::hotkeyComboOf(accelerator);
    // A failed assertion returns from this method alone; the calling test carries on without the
    // key press.
    ASSERT_TRUE(combo) << combo.error().Message();
    // Translates the modifiers bit by bit: Carbon's 0x300 gives 0x100000 and 0x20000, together
    // 0x120000. Bits outside the table are dropped.
    std::uint64_t flags = 0;
    for (const auto& [carbon, cg] : kModifierFlags) {
      if (combo->Modifiers & carbon) flags |= cg;
    }
    const auto inject = darwin::mustDlsymAs<std::uint64_t (*)(const zrd_event*)>(darwin::libAppKit(), "zrd_inject");
    for (const std::uint32_t type : {zrd_event_key_down, zrd_event_key_up}) {
      zrd_event e{};
      e.type = type;
      e.flags = flags;
      e.keycode = combo->Code;
      inject(&e);
    }
  }
  // The desktop's permission; a bundle's application gets its delegate as at start-up.
  void allowNotifications(bool allowed) override {
    darwin::mustDlsymAs<void (*)(int, int)>(darwin::libAppKit(), "zrd_set_notification_permission")(allowed, 0);
  }
  void clickNotification(const std::string& id) override {
    darwin::mustDlsymAs<int (*)(const char*)>(darwin::libAppKit(), "zrd_click_notification")(id.c_str());
  }
  std::vector<std::string> shownNotifications() override {
    const auto delivered =
        darwin::mustDlsymAs<int (*)(std::size_t, zrd_notification*)>(darwin::libAppKit(), "zrd_delivered_notification");
    std::vector<std::string> ids;
    // The same record is reused for every index, so each identifier is copied into the result
    // before the next call overwrites it.
    zrd_notification n;
    for (std::size_t i = 0; delivered(i, &n); ++i) ids.emplace_back(n.identifier);
    return ids;
  }
  void sleepMachine() override { darwin::mustDlsymAs<int (*)(int)>(darwin::libAppKit(), "zrd_post_notice")(0); }
  void wakeMachine() override { darwin::mustDlsymAs<int (*)(int)>(darwin::libAppKit(), "zrd_post_notice")(1); }
  // The desktop's user settings, which the Foundation, Launch Services and
  // ServiceManagement stand-ins answer from.
  void userLanguages(const std::vector<std::string>& languages) override {
    std::vector<const char*> p;
    for (const auto& l : languages) p.push_back(l.c_str());
    // With no languages the control still gets a valid pointer along with a count of 0, since an
    // empty vector's data may be null.
    static const char* const none[1] = {nullptr};
    desktop<decltype(&zrd_set_languages)>("zrd_set_languages")(p.empty() ? none : p.data(), p.size());
  }
  void userRegion(const platform::Region& region) override {
    desktop<decltype(&zrd_set_region)>("zrd_set_region")(region.Locale.c_str());
    // The framework counts weekdays from 0 and the desktop from 1, so 0 is sent as 1 and 6 as 7.
    desktop<decltype(&zrd_set_first_weekday)>("zrd_set_first_weekday")(region.FirstWeekday + 1);
  }
  void forgetUserSettings() override { desktop<decltype(&zrd_user_reset)>("zrd_user_reset")(); }

  // The desktop's displays, pointer and appearance.
  void placeDisplays(const std::vector<DisplayPlace>& displays) override {
    // The list replaces the whole arrangement. Each display must be added before its name and
    // built-in flag can be set by id.
    desktop<void (*)()>("zrd_clear_displays")();
    for (const auto& d : displays) {
      const auto& r = d.bounds;
      desktop<int (*)(std::uint32_t, double, double, double, double, double)>("zrd_add_display")(
          d.id, r.X, r.Y, r.Width, r.Height, d.scale);
      desktop<int (*)(std::uint32_t, double, int, const char*)>("zrd_set_display_info")(d.id, 0, d.builtin,
                                                                                          d.name.c_str());
    }
  }
  void movePointer(platform::Point p) override { desktop<void (*)(double, double)>("zrd_set_pointer")(p.X, p.Y); }
  void setSystemAppearance(bool dark) override { desktop<void (*)(int)>("zrd_set_dark")(dark); }
  void setAccentColor(platform::Color c) override {
    // Channels go from 0–255 to 0–1, so 51 becomes 0.2.
    const double rgba[4] = {c.R / 255.0, c.G / 255.0, c.B / 255.0, c.A / 255.0};
    // The accent is stored for the appearance in force now, so a test that wants both sets the
    // appearance first.
    const int dark = desktop<int (*)()>("zrd_dark")();
    desktop<void (*)(int, const double*)>("zrd_set_accent")(dark, rgba);
  }

  // Windows through the desktop: the user's presses and drags at the window's places, the
  // window server's own changes, and what it shows.
  void clickTitleButton(platform::Window& w, TitleButton b) override {
    appKit<int (*)(void*, int)>("zrak_click_window_button")(handle(w), static_cast<int>(b));
  }
  void dragTitleBar(platform::Window& w, double dx, double dy) override {
    appKit<int (*)(void*, double, double)>("zrak_drag_title_bar")(handle(w), dx, dy);
  }
  void doubleClickTitleBar(platform::Window& w) override {
    appKit<int (*)(void*)>("zrak_double_click_title_bar")(handle(w));
  }
  void dragRightEdge(platform::Window& w, double dx) override {
    appKit<int (*)(void*, int, double)>("zrak_drag_window_edge")(handle(w), 1, dx);
  }
  // The menu command's action reaches the window in front as it does from the View menu.
  void toggleFullScreen(platform::Window& w) override {
    darwin::send(objc::ID::Of(handle(w)), "toggleFullScreen:", objc::ID{});
  }
  void settle() override { appKit<int (*)()>("zrak_settle")(); }
  // A press and release at the content's point, through the desktop's event stream.
  void clickContent(platform::Window& w, double x, double y) override {
    // Events carry desktop coordinates, so the content's origin is added: content at (100, 50) and
    // point (10, 20) give (110, 70).
    const platform::Rect c = w.ContentBounds();
    zrd_event e{};
    e.x = c.X + x;
    e.y = c.Y + y;
    // CoreGraphics numbers the left button's press 1 and its release 2; the same event is sent
    // twice with the type changed.
    for (std::uint32_t type : {1u, 2u}) {
      e.type = type;
      appKit<std::uint64_t (*)(const zrd_event*)>("zrd_inject")(&e);
    }
  }
  // The engine runs a page whose script posts the text.
  void embeddedPagePosts(platform::WebView& web, const std::string& text) override {
    // Opens a JavaScript string whose closing quote comes with the text appended below.
    std::string literal = "'";
    for (const char c : text) {
      // Backslash and quote would end or bend the string, and a "<" could start a closing script
      // tag that ends the element early. They go in as hex escapes: it's becomes it\x27s.
      if (c == '\\' || c == '\'' || c == '<') literal += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
      else literal += c;
    }
    web.LoadHTML("<script>window.webkit.messageHandlers.ruvi.postMessage(" + literal + "');</script>", "");
  }
  // WebKit leaves a page through its window's key-view loop.
  void tabOutOfEmbeddedPage(platform::Window& host, platform::WebView& web, bool backward) override {
    // The window moves the focus relative to the web view passed along, to the view before or
    // after it in the loop.
    darwin::send(objc::ID{host.Handle()}, backward ? "selectKeyViewPrecedingView:" : "selectKeyViewFollowingView:",
                 objc::ID{web.WebViewHandle()});
  }
  // The letter's key on the keyboard (US positions), down and up.
  void typeLetter(platform::Window&, platform::Key letter) override {
    static constexpr std::int64_t codes[26] = {0,  11, 8,  2,  14, 3,  5, 4,  34, 38, 40, 37, 46,
                                               45, 31, 35, 12, 15, 1,  17, 32, 9, 13, 7,  16, 6};
    // Anything but a letter is ignored. The codes are indexed by distance from KeyA, so the letter
    // keys must be consecutive: KeyC picks the third entry, 8.
    if (letter < platform::KeyA || letter > platform::KeyZ) return;
    pressKeyCode(codes[letter - platform::KeyA]);
  }
  void pressEscape(platform::Window&) override { pressKeyCode(53); }
  // Another application's small window in the main display's bottom-left corner, or a
  // free point of the desktop, is clicked.
  void clickElsewhere(bool desktop) override {
    double b[4] = {};
    std::uint32_t main = 0;
    // With no display there is no place to click, and the call does nothing.
    if (appKit<std::uint32_t (*)(std::uint32_t*, std::uint32_t)>("zrd_display_ids")(&main, 1) != 1) return;
    appKit<int (*)(std::uint32_t, double*)>("zrd_display_bounds")(main, b);
    const auto at = appKit<std::uint64_t (*)(double, double)>("zrd_window_at");
    // Five points in from the left and up from the bottom: a display of 1440 by 900 at the origin
    // gives (5, 895).
    double x = b[0] + 5, y = b[1] + b[3] - 5;
    if (desktop) {
      // Searches the bottom edge from right to left in steps of 40, here 1435, 1395 and so on, for
      // a point no window covers. If there is none, the click stays at the bottom-left point.
      for (double tx = b[0] + b[2] - 5; tx > b[0]; tx -= 40) {
        if (at(tx, y) == 0) {
          x = tx;
          break;
        }
      }
    } else {
      // The other application is registered once; later calls find its process id and skip this.
      const auto info = appKit<int (*)(std::int32_t, const char**, const char**)>("zrd_app_info");
      if (!info(kElsewherePid, nullptr, nullptr))
        appKit<int (*)(const char*, const char*, std::int32_t, int)>("zrd_add_app")("Elsewhere", "dev.ruvi.elsewhere", kElsewherePid, 0);
      const std::uint64_t id = appKit<std::uint64_t (*)(std::int32_t, std::uintptr_t)>("zrd_window_new")(kElsewherePid, 0);
      // Spans 880 to 900 down and 0 to 20 across in the same example, so the click at (5, 895)
      // lands inside.
      appKit<int (*)(std::uint64_t, double, double, double, double)>("zrd_window_set_frame")(id, b[0], y - 15, 20, 20);
      // The high level lifts the small window over ordinary ones, so that it takes the click and
      // not a window of the application.
      appKit<int (*)(std::uint64_t, const char*, double)>("zrd_window_set")(id, "level", 1000);
      appKit<int (*)(std::uint64_t, int, std::uint64_t)>("zrd_window_order")(id, 1, 0);
    }
    zrd_event e{};
    e.x = x;
    e.y = y;
    for (std::uint32_t type : {1u, 2u}) {
      e.type = type;
      appKit<std::uint64_t (*)(const zrd_event*)>("zrd_inject")(&e);
    }
  }
  // Covers are remembered by window handle, so uncovering closes the right one. Uncovering a
  // window that has no cover does nothing.
  void coverWindow(platform::Window& w, bool cover) override {
    const std::uintptr_t h = w.Handle();
    auto it = covers_.find(h);
    if (!cover) {
      if (it != covers_.end()) appKit<int (*)(std::uint64_t)>("zrd_window_close")(it->second);
      if (it != covers_.end()) covers_.erase(it);
      return;
    }
    // The cover reaches ten points past the frame on each side: 300 by 200 at (100, 100) gets 320
    // by 220 at (90, 90).
    const WindowSeen s = seen(w);
    const std::uint64_t id = appKit<std::uint64_t (*)(std::int32_t, std::uintptr_t)>("zrd_window_new")(kElsewherePid, 0);
    appKit<int (*)(std::uint64_t, double, double, double, double)>("zrd_window_set_frame")(
        id, s.frame.X - 10, s.frame.Y - 10, s.frame.Width + 20, s.frame.Height + 20);
    // At the window's own level, ordering the cover to the front is enough to hide the window,
    // whatever level that is.
    appKit<int (*)(std::uint64_t, const char*, double)>("zrd_window_set")(id, "level", double(s.level));
    appKit<int (*)(std::uint64_t, int, std::uint64_t)>("zrd_window_order")(id, 1, 0);
    covers_[h] = id;
  }
  void switchSpace(int space) override { appKit<void (*)(int)>("zrd_switch_space")(space); }
  void changeDisplayScale(double scale) override {
    std::uint32_t main = 0;
    if (appKit<std::uint32_t (*)(std::uint32_t*, std::uint32_t)>("zrd_display_ids")(&main, 1) == 1)
      appKit<int (*)(std::uint32_t, double)>("zrd_set_display_scale")(main, scale);
  }
  // The desktop's drag: a file manager's drag of file URLs (with the names as text),
  // moved onto the content and released; AppKit's callbacks follow on the run loop.
  void dropFiles(platform::Window& w, const std::vector<std::string>& paths, double x, double y) override {
    const platform::Rect c = w.ContentBounds();
    // The drag starts under the file manager's process id, so it comes from outside the
    // application. If the desktop refuses to start it, nothing is put on the drag board.
    if (!appKit<int (*)(std::int32_t, std::uint64_t, double, double)>("zrd_drag_start")(kFileManagerPid, 17, 0, 0)) return;
    for (const auto& p : paths) {
      // Every path gets an item of its own, holding the file URL and, as plain text, the path as
      // it was given.
      const std::size_t item = appKit<std::size_t (*)(int)>("zrd_board_add_item")(zrd_board_drag);
      const auto put = appKit<int (*)(int, std::size_t, const char*, const void*, std::size_t)>("zrd_board_set_data");
      const std::string url = transfer::FileURL(p);
      put(zrd_board_drag, item, "public.file-url", url.data(), url.size());
      put(zrd_board_drag, item, "public.utf8-plain-text", p.data(), p.size());
    }
    // The pointer must be over the content before the release, because the release drops wherever
    // the drag was last moved.
    appKit<void (*)(double, double)>("zrd_drag_move")(c.X + x, c.Y + y);
    appKit<void (*)()>("zrd_drag_release")();
  }
  // Another application's window in the main display's bottom-right corner takes the
  // drop, reading the format's pasteboard type.
  std::optional<std::string> dropOnOtherApp(platform::Window&, const std::string& format) override {
    // Goes on only if a drag is under way that this process started; otherwise there is nothing to
    // drop and the result is empty.
    std::int32_t source = 0;
    if (!appKit<int (*)(std::int32_t*, std::uint64_t*, double*, double*)>("zrd_drag_state")(&source, nullptr, nullptr,
                                                                                             nullptr) ||
        source != ::getpid())
      return std::nullopt;
    double b[4] = {};
    std::uint32_t main = 0;
    if (appKit<std::uint32_t (*)(std::uint32_t*, std::uint32_t)>("zrd_display_ids")(&main, 1) != 1) return std::nullopt;
    appKit<int (*)(std::uint32_t, double*)>("zrd_display_bounds")(main, b);
    const auto info = appKit<int (*)(std::int32_t, const char**, const char**)>("zrd_app_info");
    if (!info(kElsewherePid, nullptr, nullptr))
      appKit<int (*)(const char*, const char*, std::int32_t, int)>("zrd_add_app")("Elsewhere", "dev.ruvi.elsewhere", kElsewherePid, 0);
    const std::uint64_t id = appKit<std::uint64_t (*)(std::int32_t, std::uintptr_t)>("zrd_window_new")(kElsewherePid, 0);
    // On a display of 1440 by 900 the window is 50 by 50 at (1380, 840), and the drop below goes
    // to its centre, (1405, 865).
    const double x = b[0] + b[2] - 60, y = b[1] + b[3] - 60;
    appKit<int (*)(std::uint64_t, double, double, double, double)>("zrd_window_set_frame")(id, x, y, 50, 50);
    appKit<int (*)(std::uint64_t, const char*, double)>("zrd_window_set")(id, "level", 1000);
    appKit<int (*)(std::uint64_t, int, std::uint64_t)>("zrd_window_order")(id, 1, 0);
    const std::string type = darwin::macType(format);
    const char* types[] = {type.c_str()};
    // The target accepts the one requested type. The pointer in types borrows from the local
    // string, which lives until the method returns.
    appKit<void (*)(std::int32_t, const char* const*, std::size_t, std::uint64_t)>("zrd_set_drop_target")(kElsewherePid, types, 1, 1);
    const auto dropped = appKit<int (*)(std::size_t, std::size_t*, const char**, const std::uint8_t**, std::size_t*)>("zrd_dropped");
    // The desktop keeps earlier drops in its log, so they are counted first; this drop, if taken,
    // then has exactly that index.
    std::size_t before = 0;
    while (dropped(before, nullptr, nullptr, nullptr, nullptr)) ++before;
    appKit<void (*)(double, double)>("zrd_drag_move")(x + 25, y + 25);
    appKit<void (*)()>("zrd_drag_release")();
    appKit<int (*)(std::uint64_t)>("zrd_window_close")(id);
    const std::uint8_t* bytes = nullptr;
    std::size_t length = 0;
    // No new entry means the other application did not take the drop.
    if (!dropped(before, nullptr, nullptr, &bytes, &length)) return std::nullopt;
    // Built from pointer and length, so data with zero bytes in it comes back whole.
    return std::string(reinterpret_cast<const char*>(bytes), length);
  }
  // The desktop's assistive technology: the window's elements, then the element at the
  // content's point, read or pressed.
  std::optional<std::string> accessTitleAt(platform::Window& w, double x, double y) override {
    // The two empty answers differ: no value means no element at the point, an empty string means
    // an element without a title.
    const std::uintptr_t e = accessHit(w, x, y);
    if (!e) return std::nullopt;
    const char* title = nullptr;
    if (!appKit<int (*)(std::uintptr_t, const char*, const char**)>("zrd_ax_attribute")(e, "AXTitle", &title))
      return std::string();  // untitled
    return std::string(title);
  }
  // True means an element was found at the point; the result of the press itself is not reported.
  bool accessPressAt(platform::Window& w, double x, double y) override {
    const std::uintptr_t e = accessHit(w, x, y);
    if (e) appKit<void (*)(std::uintptr_t, const char*)>("zrd_ax_perform")(e, "AXPress");
    return e != 0;
  }
  WindowSeen seen(platform::Window& w) override {
    struct zrak_window_info info{};
    WindowSeen out;
    if (!appKit<int (*)(void*, struct zrak_window_info*)>("zrak_window_info")(handle(w), &info)) return out;
    // Rounds to the nearest whole point, since a plain cast would turn 99.99 into 99.
    out.frame = {int(std::lround(info.frame[0])), int(std::lround(info.frame[1])), int(std::lround(info.frame[2])),
                 int(std::lround(info.frame[3]))};
    out.level = info.level;
    out.order = info.order;
    out.key = info.key;
    out.main = info.main;
    out.visible = info.visible;
    out.fullScreen = info.fullScreen;
    out.minimized = info.minimized;
    return out;
  }

 private:
  // The key of that hardware code, down and up, to the application in front.
  void pressKeyCode(std::int64_t code) {
    // No modifiers are set, so the key arrives plain. CoreGraphics numbers key-down 10 and key-up
    // 11.
    zrd_event e{};
    e.keycode = code;
    for (std::uint32_t type : {10u, 11u}) {
      e.type = type;
      appKit<std::uint64_t (*)(const zrd_event*)>("zrd_inject")(&e);
    }
  }
  template <typename F>
  static F desktop(const char* name) {
    return darwin::mustDlsymAs<F>(darwin::libAppKit(), name);
  }
  // Process ids of the made-up applications. They must differ from the test's own id, by which
  // dropOnOtherApp recognises its own drags.
  static constexpr std::int32_t kElsewherePid = 7070, kFileManagerPid = 7071;
  // The AppKit stand-in's controls live in the same library as the desktop's.
  template <typename F>
  static F appKit(const char* name) {
    return desktop<F>(name);
  }
  static void* handle(platform::Window& w) { return reinterpret_cast<void*>(w.Handle()); }
  // The element at the content's point, 0 where the hit test answers the content's view
  // (no element there).
  static std::uintptr_t accessHit(platform::Window& w, double x, double y) {
    // Only a darwin window with a surface has elements to look for; any other answers 0.
    const auto* dw = dynamic_cast<darwin::window*>(&w);
    if (!dw || !dw->surf) return 0;
    const platform::Rect c = w.ContentBounds();
    const std::uint64_t id = appKit<std::uint64_t (*)(double, double)>("zrd_window_at")(c.X + x, c.Y + y);
    if (!id) return 0;
    // The count is dropped: what matters is that the window's elements are asked for before the
    // hit test.
    appKit<std::size_t (*)(std::uint64_t, std::uintptr_t*, std::size_t)>("zrd_ax_window_children")(id, nullptr, 0);
    const std::uintptr_t e = appKit<std::uintptr_t (*)(double, double)>("zrd_ax_hit_test")(c.X + x, c.Y + y);
    // A hit on the surface's view or the window's content view is the container itself, which
    // counts as no element.
    return e == dw->surf->view.word || e == dw->view.word ? 0 : e;
  }

  // Hands one step to the panel script; callers that need several make one call for each, in the
  // order they are to happen.
  void step(const zrd_panel_step& s) {
    darwin::mustDlsymAs<void (*)(const zrd_panel_step*)>(darwin::libAppKit(), "zrd_panel_script")(&s);
  }

  // Owns the backend. It must stay declared before b_, whose initialiser reads it.
  std::shared_ptr<platform::Backend> be_;
  // The same object under its concrete type, for the fields and delegates the platform interface
  // does not show; it owns nothing.
  darwin::Backend* b_;
  Recorder rec_;
  std::map<std::uintptr_t, std::uint64_t> covers_;  // window handle → the covering window
};

// Filled in while darwinWorld launches the shared world, so it is to be read through darwinLaunch.
DarwinLaunch g_launch;

}  // namespace

// Asks the shared workspace for the application in front and compares process ids. With none in
// front the answer is false.
bool darwinFrontmost() {
  return darwin::withPool([] {
    const objc::ID front = darwin::send(darwin::send(darwin::class_("NSWorkspace"), "sharedWorkspace"), "frontmostApplication");
    return front && darwin::sendInt(front, "processIdentifier") == ::getpid();
  });
}

std::unique_ptr<World> newDarwinWorld() { return std::make_unique<DarwinWorld>(); }

World& darwinWorld() {
  // Built on the first call and never deleted, so the backend stays usable while other static
  // objects are destroyed at exit.
  static DarwinWorld* w = [] {
    auto* w = new DarwinWorld;
    auto& be = static_cast<darwin::Backend&>(w->backend());
    // The launch event is in place before Start, so the launch can see it, and is cleared
    // afterwards so that later code does not.
    const auto setLaunchEvent = darwin::mustDlsymAs<void (*)(objc::ID)>(darwin::libFoundation(), "zrfd_set_launch_event");
    const auto sendAppleEvent =
        darwin::mustDlsymAs<bool (*)(std::uint32_t, std::uint32_t, objc::ID, objc::ID)>(darwin::libFoundation(), "zrfd_send_apple_event");
    darwin::withPool([&] {
      const objc::ID event = darwin::send(darwin::class_("NSAppleEventDescriptor"), "new");
      setLaunchEvent(event);  // the stand-in keeps its own reference
      darwin::release(event);
    });
    Start(*w, [&be, sendAppleEvent] {
      // Both states are read before the quit event goes out, so handling that event cannot change
      // them.
      g_launch.activeAtReady = darwin::sendBool(be.app.load(), "isActive");
      g_launch.frontmostAtReady = darwinFrontmost();
      darwin::withPool([&] {
        const objc::ID reply = darwin::send(darwin::class_("NSAppleEventDescriptor"), "new");
        g_launch.quitEventHandled = sendAppleEvent(kAevt, kQuit, objc::ID{}, reply);
        darwin::release(reply);
      });
    });
    setLaunchEvent(objc::ID{});
    return w;
  }();
  return *w;
}

const DarwinLaunch& darwinLaunch() {
  // Makes sure the launch has happened; the first caller pays for all of it, later ones just read
  // the result.
  darwinWorld();
  return g_launch;
}

}  // namespace ruvi::contract
