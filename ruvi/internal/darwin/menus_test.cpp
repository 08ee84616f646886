// Native menus over the stand-ins: key equivalents, building, the item registry,
// updates, pop-ups (their location, direction and clean-up) and clicks through the
// desktop's menu answers and key presses.
#include "ruvi/internal/darwin/menus.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "ruvi/internal/darwin/backend_test.hpp"
#include "ruvi/internal/darwin/window.hpp"
#include "standin/objc/runtime.hpp"

namespace ruvi::darwin::backendtest {
namespace {

using platform::MenuItem;
using platform::MenuItemType;

// Spelled out as literals rather than taken from menus.cpp, so a wrong shift there shows up as a
// mismatch.
constexpr std::uint64_t kCmd = 0x100000, kShift = 0x20000, kAlt = 0x80000, kCtrl = 0x40000;

// Builds an enabled, visible item. The Submenu type alone attaches nothing; tests assign Submenu
// themselves.
std::shared_ptr<MenuItem> item(std::int64_t id, std::string label, std::string role = "", std::string accel = "",
                               MenuItemType type = MenuItemType::Normal) {
  auto m = std::make_shared<MenuItem>();
  m->ID = id;
  m->Label = std::move(label);
  m->Role = std::move(role);
  m->Accelerator = std::move(accel);
  m->Type = type;
  m->Enabled = m->Visible = true;
  return m;
}

std::shared_ptr<platform::Menu> menu(std::vector<std::shared_ptr<MenuItem>> items, bool rtl = false) {
  auto m = std::make_shared<platform::Menu>();
  m->Items = std::move(items);
  m->RightToLeft = rtl;
  return m;
}

std::string str(objc::ID s) { return goString(s); }

// The native items registered for an id under an owner.
std::vector<objc::ID> copies(std::int64_t id, std::optional<std::int64_t> owner = std::nullopt) {
  std::vector<objc::ID> out;
  auto it = nativeItems().find(id);
  if (it == nativeItems().end()) return out;
  for (const auto& n : it->second) {
    if (!owner || n.owner == *owner) out.push_back(n.item);
  }
  return out;
}

// The registry is keyed by item id, so finding an owner means scanning each list.
bool ownerHasItems(std::int64_t owner) {
  for (const auto& [id, list] : nativeItems()) {
    for (const auto& n : list) {
      if (n.owner == owner) return true;
    }
  }
  return false;
}

// What the test runtime recorded about one pop-up. view is 0 and viewDirection -1 when the pop-up
// had no view.
struct Tracked {
  double x = 0, y = 0;
  std::uintptr_t view = 0;
  long menuDirection = 0, viewDirection = 0;
  std::string titles;
};

std::size_t trackedCount() { return control<std::size_t (*)()>("zrak_tracked_count")(); }
Tracked lastTracked() {
  Tracked t;
  const char* titles = nullptr;
  const std::size_t n = trackedCount();
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
  // function that returns one.
  EXPECT_GT(n, 0u);
  control<int (*)(std::size_t, double*, double*, std::uintptr_t*, long*, long*, const char**)>("zrak_tracked")(
      n - 1, &t.x, &t.y, &t.view, &t.menuDirection, &t.viewDirection, &titles);
  // Guarded because building a string from a null pointer is undefined.
  if (titles) t.titles = titles;
  return t;
}
// Sets how the next menu is answered: item titles joined by "/", or null to dismiss it. Tests set
// it before the pop-up call, which returns only after the menu has closed.
void answer(const char* path) { control<void (*)(const char*)>("zrak_menu_answer")(path); }
void answerTag(long tag) { control<void (*)(long)>("zrak_menu_answer_tag")(tag); }
std::vector<std::string> responderActions() {
  std::vector<std::string> out;
  for (std::size_t i = 0;; ++i) {
    // The list has no count; a null entry ends it.
    const char* a = control<const char* (*)(std::size_t)>("zrak_responder_action")(i);
    if (!a) return out;
    out.emplace_back(a);
  }
}
// Returns 1 when a menu item took the key press and 0 when none did.
int keyDown(const char* chars, unsigned long flags) {
  return control<int (*)(const char*, unsigned long)>("zrak_key_equivalent")(chars, flags);
}

class Menus : public Service {
 protected:
  void SetUp() override {
    Service::SetUp();
    // Clears the records so that lastTracked and responderActions see only this test's menus.
    control<void (*)()>("zrak_clear_menu_records")();
  }
  void TearDown() override {
    // The registry outlives each test, so owner 0's items are dropped here, while the backend is
    // still set up.
    b_->SetApplicationMenu(nullptr);
    Service::TearDown();
  }
  objc::ID mainMenu() { return send(b_->app.load(), "mainMenu"); }
};

// The function-key rows follow 0xF703 + n: F1 is F704, F12 is F70F and F24 is F71B. The closing
// rows have no equivalent or do not parse, and expect mask 0 even where Cmd is named.
TEST(KeyEquivalent, Table) {
  const struct {
    const char* accel;
    std::string key;
    std::uint64_t mask;
  } cases[] = {
      {"Shift+CmdOrCtrl+Z", "z", kCmd | kShift},
      {"Alt+Cmd+H", "h", kCmd | kAlt},
      {"CmdOrCtrl+Plus", "+", kCmd},
      {"Ctrl+Cmd+F", "f", kCmd | kCtrl},
      {"F5", "\uF708", 0},
      {"Shift+F12", "\uF70F", kShift},
      {"F1", "\uF704", 0},
      {"F24", "\uF71B", 0},
      {"Cmd+Enter", "\r", kCmd},
      {"Cmd+Tab", "\t", kCmd},
      {"Cmd+Space", " ", kCmd},
      {"Cmd+Backspace", "\b", kCmd},
      {"Cmd+Delete", "\uF728", kCmd},
      {"Escape", "\x1b", 0},
      {"Cmd+Up", "\uF700", kCmd},
      {"Cmd+Down", "\uF701", kCmd},
      {"Cmd+Left", "\uF702", kCmd},
      {"Cmd+Right", "\uF703", kCmd},
      {"Cmd+Home", "\uF729", kCmd},
      {"Cmd+End", "\uF72B", kCmd},
      {"Cmd+PageUp", "\uF72C", kCmd},
      {"Cmd+PageDown", "\uF72D", kCmd},
      {"Cmd+Insert", "\uF727", kCmd},
      {"PrintScreen", "\uF72E", 0},
      {"Cmd+Num5", "", 0},
      {"CapsLock", "", 0},
      {"Cmd+VolumeUp", "", 0},
      {"Cmd+Nope+X", "", 0},
      {"", "", 0},
  };
  for (const auto& c : cases) {
    // The defaulted comparison covers key and mask together, so a leftover modifier beside an
    // empty key fails as well.
    EXPECT_EQ(keyEquivalent(c.accel), (KeyEquivalent{c.key, c.mask})) << c.accel;
  }
}

TEST(KeyEquivalent, RolesAreExact) {
  EXPECT_EQ(roleSelector("quit"), "terminate:");
  EXPECT_EQ(roleSelector("pasteAndMatchStyle"), "pasteAsPlainText:");
  EXPECT_EQ(roleSelector("front"), "arrangeInFront:");
  // The lookup is case-sensitive, and "zoomIn" has no selector because the framework performs it.
  EXPECT_EQ(roleSelector("Quit"), "");
  EXPECT_EQ(roleSelector("zoomIn"), "");
}

TEST(MenuOwners, StartAtTwo) {
  // A fresh process: the counter has handed out nothing yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The threadsafe style runs the statement in a freshly started process, so ids used by earlier
  // tests do not count. && evaluates left to right, which fixes the order 2, then 3.
  EXPECT_EXIT({ std::exit(nextOwner() == 2 && nextOwner() == 3 ? 0 : 1); }, ::testing::ExitedWithCode(0), "");
}

TEST_F(Menus, ZoomInHasAHiddenCommandEqualsAlias) {
  auto zoom = item(7, "Zoom In", "zoomIn", "CmdOrCtrl+Plus");
  // A first menu bar, installed only to be replaced, so that the check on id 1 below has something
  // to find released.
  b_->SetApplicationMenu(menu({item(1, "View", "", "", MenuItemType::Submenu)}));
  b_->SetApplicationMenu(menu({zoom}));
  const objc::ID m = mainMenu();
  // One framework item yields two native ones: the visible item, then its alias.
  ASSERT_EQ(sendInt(m, "numberOfItems"), 2);
  const objc::ID visible = send(m, "itemAtIndex:", std::int64_t{0}), alias = send(m, "itemAtIndex:", std::int64_t{1});
  EXPECT_FALSE(sendBool(visible, "isHidden"));
  EXPECT_EQ(str(send(visible, "keyEquivalent")), "+");
  EXPECT_TRUE(sendBool(alias, "isHidden"));
  EXPECT_TRUE(sendBool(alias, "allowsKeyEquivalentWhenHidden"));
  EXPECT_EQ(str(send(alias, "keyEquivalent")), "=");
  EXPECT_EQ(static_cast<std::uint64_t>(sendInt(alias, "keyEquivalentModifierMask")), kCmd);
  // Both are registered under the same id, which is how a single update finds them.
  EXPECT_EQ(copies(7, 0).size(), 2u);
  EXPECT_TRUE(copies(1).empty()) << "the replaced menu bar's items are released";

  // Both shortcuts report the item.
  EXPECT_EQ(keyDown("+", kCmd), 1);
  EXPECT_EQ(keyDown("=", kCmd), 1);
  EXPECT_EQ(rec_->take(), (std::vector<std::string>{"MenuItemClicked(7)", "MenuItemClicked(7)"}));

  // An update retitles the visible item only, and disables both.
  MenuItem upd = *zoom;
  upd.Label = "Bigger";
  // The new accelerator must reach only the visible item; the alias is expected to keep "=" below.
  upd.Accelerator = "Alt+Cmd+Plus";
  upd.Enabled = false;
  b_->UpdateMenuItem(upd);
  EXPECT_EQ(str(send(visible, "title")), "Bigger");
  EXPECT_EQ(static_cast<std::uint64_t>(sendInt(visible, "keyEquivalentModifierMask")), kCmd | kAlt);
  EXPECT_EQ(str(send(alias, "title")), "Zoom In");
  EXPECT_EQ(str(send(alias, "keyEquivalent")), "=");
  EXPECT_FALSE(sendBool(visible, "isEnabled"));
  EXPECT_FALSE(sendBool(alias, "isEnabled"));
  // A disabled alias must refuse its shortcut, which is why the update passes the enabled state on
  // to it.
  EXPECT_EQ(keyDown("=", kCmd), 0);
}

TEST_F(Menus, SubmenusActionsAndApplicationMenus) {
  // Has both a role and a submenu, to show that the submenu removes the role's action and target.
  auto copy = item(2, "Copy Menu", "copy", "", MenuItemType::Submenu);
  copy->Submenu = menu({item(20, "Inner")});
  auto win = item(3, "Window", "windowMenu", "", MenuItemType::Submenu);
  win->Submenu = menu({item(30, "Minimise", "minimize", "Cmd+M")});
  auto help = item(4, "Help", "help", "", MenuItemType::Submenu);
  // An empty menu is still a menu: buildItem tests the pointer, not the entries, so the
  // application receives it.
  help->Submenu = menu({});
  auto services = item(5, "Services", "services", "", MenuItemType::Submenu);
  services->Submenu = menu({});
  b_->SetApplicationMenu(menu({copy, win, help, services}));
  const objc::ID m = mainMenu(), a = b_->app.load();
  const objc::ID copyItem = send(m, "itemAtIndex:", std::int64_t{0});
  EXPECT_FALSE(send(copyItem, "action"));
  EXPECT_FALSE(send(copyItem, "target"));
  EXPECT_EQ(str(send(send(copyItem, "submenu"), "title")), "Copy Menu");
  // The application must hold the very submenu built for the item, so the objects themselves are
  // compared.
  EXPECT_EQ(send(a, "windowsMenu"), send(send(m, "itemAtIndex:", std::int64_t{1}), "submenu"));
  EXPECT_EQ(send(a, "helpMenu"), send(send(m, "itemAtIndex:", std::int64_t{2}), "submenu"));
  EXPECT_EQ(send(a, "servicesMenu"), send(send(m, "itemAtIndex:", std::int64_t{3}), "submenu"));
  const objc::ID minimise = send(send(send(m, "itemAtIndex:", std::int64_t{1}), "submenu"), "itemAtIndex:", std::int64_t{0});
  // Selectors are compared by their word. The minimise item carries the role's selector and a nil
  // target, unlike the inner item, which goes to the backend's own target.
  EXPECT_EQ(send(minimise, "action").word, sel("performMiniaturize:").word);
  EXPECT_FALSE(send(minimise, "target"));
  const objc::ID inner = send(send(copyItem, "submenu"), "itemAtIndex:", std::int64_t{0});
  EXPECT_EQ(send(inner, "action").word, sel("ruviMenuItemClicked:").word);
  EXPECT_EQ(send(inner, "target"), b_->menuTarget);
  EXPECT_EQ(sendInt(inner, "tag"), 20);
  // If this were on, AppKit could override the enabled states taken from the framework.
  EXPECT_FALSE(sendBool(m, "autoenablesItems"));
}

TEST_F(Menus, StateMarksToolTipsAndSeparators) {
  auto check = item(1, "Check", "", "", MenuItemType::CheckBox);
  check->Checked = true;
  auto plain = item(2, "Plain");
  // Checked on a Normal item, which must not produce a mark.
  plain->Checked = true;
  plain->ToolTip = "first tip";
  auto sep = item(3, "", "", "", MenuItemType::Separator);
  sep->Visible = false;
  b_->SetApplicationMenu(menu({check, plain, sep}));
  const objc::ID m = mainMenu();
  const objc::ID c = send(m, "itemAtIndex:", std::int64_t{0}), p = send(m, "itemAtIndex:", std::int64_t{1}),
                 s = send(m, "itemAtIndex:", std::int64_t{2});
  EXPECT_EQ(sendInt(c, "state"), 1);
  EXPECT_EQ(sendInt(p, "state"), 0);
  EXPECT_TRUE(sendBool(s, "isSeparatorItem"));
  EXPECT_TRUE(sendBool(s, "isHidden"));

  MenuItem noTip = *plain;
  noTip.ToolTip.clear();
  b_->UpdateMenuItem(noTip);
  // The update carried an empty tool tip, and that leaves the earlier one standing.
  EXPECT_EQ(str(send(p, "toolTip")), "first tip");

  MenuItem shown = *sep;
  shown.Visible = true;
  // A label on a separator must not become a title; only its state is applied.
  shown.Label = "ignored";
  b_->UpdateMenuItem(shown);
  EXPECT_FALSE(sendBool(s, "isHidden"));
  EXPECT_EQ(str(send(s, "title")), "");
  b_->UpdateMenuItem(*item(999, "nobody"));  // no native items: nothing
}

TEST_F(Menus, OneUpdateReachesTheMenuBarAndATrayMenu) {
  // The one framework item is built twice, once for the menu bar and once for the tray, giving two
  // registry entries under id 11.
  auto shared = item(11, "Shared", "", "Cmd+S");
  b_->SetApplicationMenu(menu({shared}));
  auto t = b_->NewTray(nullptr);
  ASSERT_TRUE(t.has_value());
  (*t)->SetMenu(menu({shared}));
  ASSERT_EQ(copies(11).size(), 2u);
  MenuItem upd = *shared;
  upd.Label = "Renamed";
  b_->UpdateMenuItem(upd);
  for (objc::ID c : copies(11)) EXPECT_EQ(str(send(c, "title")), "Renamed");
  // Installing an empty menu bar drops owner 0 alone; the tray's copy must survive until the tray
  // is destroyed.
  b_->SetApplicationMenu(menu({}));
  EXPECT_EQ(copies(11).size(), 1u);
  EXPECT_TRUE(copies(11, 0).empty());
  (*t)->Destroy();
  EXPECT_TRUE(copies(11).empty());
}

// A window of this backend over stand-in views, for the pop-up's view path.
class TestWindow : public window {
 public:
  // The window sits at (100, 100) and its view measures 400 by 600; the expected pop-up locations
  // are worked out from these numbers.
  explicit TestWindow(bool flipped) {
    win = send(send(class_("NSWindow"), "alloc"), "init");
    msgSendWithRectBool(win, sel("setFrame:display:"), NSRect{{100, 100}, {400, 600}}, 0);
    // PopupMenu takes the surface's view before the web view, so setting surf is enough to choose
    // the view.
    surf = std::make_shared<surface>();
    surf->view = msgSendIDWithRect(send(class_(flipped ? "TestFlippedView" : "NSView"), "alloc"), sel("initWithFrame:"),
                                   NSRect{{0, 0}, {400, 600}});
  }
  // Balances the two alloc/init pairs in the constructor.
  ~TestWindow() override {
    release(surf->view);
    release(win);
  }
};


void registerFlippedView() {
  // More than one test needs the class, and an Objective-C class name can be registered only once
  // per process; the static runs the lambda a single time.
  static bool done = [] {
    classDef("TestFlippedView", "NSView", {}, {{sel("isFlipped"), +[](objc::ID, objc::SEL) -> objc::BOOL { return 1; }}});
    return true;
  }();
  (void)done;
}

TEST_F(Menus, PopUpLocationsOverViews) {
  registerFlippedView();
  const struct {
    bool flipped;
    // The point is (10, 20) in a view 600 high: 600 - 20 = 580 from the bottom when unflipped, and
    // 20 as given when flipped.
    double wantY;
  } cases[] = {{false, 580}, {true, 20}};
  for (const auto& c : cases) {
    auto w = std::make_shared<TestWindow>(c.flipped);
    answer(nullptr);
    b_->PopupMenu(menu({item(1, "One")}), w, platform::Point{10, 20});
    const Tracked t = lastTracked();
    EXPECT_EQ(t.x, 10);
    EXPECT_EQ(t.y, c.wantY) << (c.flipped ? "flipped" : "unflipped");
    EXPECT_EQ(t.view, w->surf->view.word);
  }
}

TEST_F(Menus, PopUpAtThePointer) {
  registerFlippedView();
  auto setPointer = desktop<void (*)(double, double)>("zrd_set_pointer");
  desktop<void (*)()>("zrd_reset")();
  // A display 800 high turns the pointer's 300 from the top into 800 - 300 = 500 from the bottom.
  desktop<int (*)(std::uint32_t, double, double, double, double, double)>("zrd_add_display")(1, 0, 0, 1000, 800, 1);
  setPointer(150, 300);  // AppKit: (150, 500)
  // Without a window: the pointer on screen, no view.
  answer(nullptr);
  b_->PopupMenu(menu({item(1, "One")}), nullptr, std::nullopt);
  Tracked t = lastTracked();
  EXPECT_EQ(t.x, 150);
  EXPECT_EQ(t.y, 500);
  EXPECT_EQ(t.view, 0u);
  // A closed window counts as none.
  auto w = std::make_shared<TestWindow>(false);
  w->window::closed = true;
  answer(nullptr);
  // A point is passed on purpose: with the window closed there must still be no view.
  b_->PopupMenu(menu({item(1, "One")}), w, platform::Point{1, 2});
  EXPECT_EQ(lastTracked().view, 0u);
  // With a window and no point: the pointer in the window, in the view (window at 100, 100).
  w->window::closed = false;
  answer(nullptr);
  b_->PopupMenu(menu({item(1, "One")}), w, std::nullopt);
  t = lastTracked();
  // The pointer at (150, 500) on screen, less the window's origin (100, 100), is (50, 400).
  EXPECT_EQ(t.x, 50);
  EXPECT_EQ(t.y, 400);
  // Removes the display and pointer so that later tests do not inherit them.
  desktop<void (*)()>("zrd_reset")();
}

TEST_F(Menus, RightToLeftPopUps) {
  auto w = std::make_shared<TestWindow>(false);
  // Fixes a known left-to-right start, so the check after the pop-up shows that the direction was
  // restored.
  send(w->surf->view, "setUserInterfaceLayoutDirection:", std::int64_t{0});
  answer(nullptr);
  b_->PopupMenu(menu({item(1, "One")}, true), w, platform::Point{1, 1});
  Tracked t = lastTracked();
  EXPECT_EQ(t.menuDirection, 1);
  EXPECT_EQ(t.viewDirection, 1) << "the view is right to left during the pop-up";
  EXPECT_EQ(sendInt(w->surf->view, "userInterfaceLayoutDirection"), 0) << "and as before afterwards";

  answer(nullptr);
  b_->PopupMenu(menu({item(1, "One")}, true), nullptr, std::nullopt);
  t = lastTracked();
  EXPECT_EQ(t.menuDirection, 1);
  // There is no view to turn here, so only the menu itself is right to left.
  EXPECT_EQ(t.viewDirection, -1);
}

TEST_F(Menus, PopUpClicksReachTheFrameworkAndRolesTheResponderChain) {
  // The "Quit" case really sends terminate:, so the recorder declines and the test process goes
  // on.
  rec_->agreeToQuit = false;
  // Takes an id itself, so the pop-ups below start at before + 1.
  const std::int64_t before = nextOwner();
  auto sub = item(4, "More", "", "", MenuItemType::Submenu);
  sub->Submenu = menu({item(40, "Deep")});
  auto m = menu({item(1, "Open"), item(2, "Hide", "hide"), item(3, "Copy", "copy"), sub, item(5, "Quit", "quit")});
  const struct {
    const char* path;
    std::vector<std::string> calls, actions;
  } cases[] = {
      {"Open", {"MenuItemClicked(1)"}, {}},
      {"More/Deep", {"MenuItemClicked(40)"}, {}},
      {"Hide", {}, {"NSApp hide:"}},
      {"Copy", {}, {"none copy:"}},
      {"Quit", {"QuitRequested"}, {}},
      {nullptr, {}, {}},
  };
  for (const auto& c : cases) {
    // Records are cleared for each case, so the actions compared below belong to this pop-up
    // alone.
    control<void (*)()>("zrak_clear_menu_records")();
    answer(c.path);
    b_->PopupMenu(m, nullptr, std::nullopt);
    EXPECT_EQ(rec_->take(), c.calls) << (c.path ? c.path : "dismissed");
    EXPECT_EQ(responderActions(), c.actions) << (c.path ? c.path : "dismissed");
    EXPECT_EQ(lastTracked().titles, "Open|Hide|Copy|More|Quit");
  }
  // Chooses by tag instead of title path, which reaches the nested item through its framework id.
  answerTag(40);
  b_->PopupMenu(m, nullptr, std::nullopt);
  EXPECT_EQ(rec_->take(), (std::vector<std::string>{"MenuItemClicked(40)"}));
  // Every pop-up's owner is gone once it returned.
  const std::int64_t after = nextOwner();
  // Six cases and the tag pop-up use before + 1 to before + 7, so after is before + 8. The loop
  // then looks for leftovers under each of those owners.
  EXPECT_GT(after, before + 6);
  for (std::int64_t o = before; o < after; ++o) EXPECT_FALSE(ownerHasItems(o)) << o;
}

TEST_F(Menus, EveryNativeItemIsReleasedWithItsMenus) {
  auto sub = item(2, "More", "", "", MenuItemType::Submenu);
  sub->Submenu = menu({item(21, "Deep"), item(22, "", "", "", MenuItemType::Separator)});
  auto m = menu({item(1, "Zoom", "zoomIn", "Cmd+Plus"), sub});
  // Starts from an empty menu bar, so the baseline count holds no items that are released later.
  b_->SetApplicationMenu(nullptr);
  if (auto first = b_->NewTray(nullptr)) (*first)->Destroy();  // the shared tray target exists
  const std::int64_t live = ::objc::LiveObjects();
  // Built menus and items are autoreleased, so the pool must drain before live objects are counted
  // again.
  withPool([&] {
    b_->SetApplicationMenu(m);
    b_->SetApplicationMenu(m);  // replaced: the first one's items go
    auto t = b_->NewTray(nullptr);
    // A failed ASSERT leaves only the lambda; the checks after withPool still run.
    ASSERT_TRUE(t.has_value());
    (*t)->SetMenu(m);
    answer(nullptr);
    (*t)->PopUpMenu(m);
    answer(nullptr);
    b_->PopupMenu(m, nullptr, std::nullopt);
    (*t)->Destroy();
    b_->SetApplicationMenu(nullptr);
  });
  // dropOwner erases ids whose lists have become empty, so the map itself must be empty, not just
  // its lists.
  EXPECT_TRUE(nativeItems().empty());
  EXPECT_EQ(::objc::LiveObjects(), live) << "objects left alive";
}

TEST_F(Menus, WorkPostedDuringTrackingRuns) {
  // The backend's common-mode source keeps running while a menu is open.
  bool ran = false;
  // Queued before the menu opens. No answer is set up front: the posted work counts one open menu
  // and then dismisses it, which lets PopupMenu return.
  b_->post([&] {
    ran = control<int (*)()>("zrak_menus_open")() == 1;
    answer(nullptr);
  });
  b_->PopupMenu(menu({item(1, "One")}), nullptr, std::nullopt);
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace ruvi::darwin::backendtest
