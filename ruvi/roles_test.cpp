/*
 * Checks menu roles against the in-memory backend: the label and accelerator a role gives by
 * default, what performing a role does to a window, the submenus that role items expand to, and
 * how labels follow the locale. The application and its backend are shared by the whole test
 * program, so window and locale work runs on the main thread through onMain, and the relabelling
 * test compares call counts as differences. The one case about the time before readiness runs in a
 * child process.
 */
#include "ruvi/roles.hpp"

#include <gtest/gtest.h>

#include "ruvi/app.hpp"
#include "ruvi/backend.hpp"
#include "ruvi/locale.hpp"
#include "ruvi/menu.hpp"
#include "ruvi/modules.hpp"
#include "ruvi/testing/platformtest/handlers.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/runtime_test.hpp"

namespace ruvi {
namespace {

using testing::Be;
using Strings = std::vector<std::string>;

// Pins the whole role table. The rows stand in the same order as internal::roleNames(), because
// the loop compares position by position; a new role needs a row at the matching place and both
// counts of 51 raised. The sizes are asserted first so that the loop cannot index past the shorter
// list.
TEST(RolesTest, LabelsAndAcceleratorsInTheShownLocale) {
  const std::string app = App.Name();
  struct tc {
    const char* role;
    std::string label;
    const char* accelerator;
  };
  const tc cases[] = {
      {"appMenu", app, ""},
      {"about", "About " + app, ""},
      {"services", "Services", ""},
      {"hide", "Hide " + app, "Cmd+H"},
      {"hideOthers", "Hide Others", "Alt+Cmd+H"},
      {"unhide", "Show All", ""},
      {"quit", "Quit " + app, "Cmd+Q"},
      {"fileMenu", "File", ""},
      {"new", "New", "CmdOrCtrl+N"},
      {"open", "Open…", "CmdOrCtrl+O"},
      {"openRecent", "Open Recent", ""},
      {"close", "Close Window", "CmdOrCtrl+W"},  // no document kind
      {"save", "Save", "CmdOrCtrl+S"},
      {"saveAs", "Save As…", "Alt+Shift+Cmd+S"},
      {"duplicate", "Duplicate", "Shift+Cmd+S"},
      {"rename", "Rename…", ""},
      {"moveTo", "Move To…", ""},
      {"revert", "Revert to Saved", ""},
      {"editMenu", "Edit", ""},
      {"undo", "Undo", "CmdOrCtrl+Z"},
      {"redo", "Redo", "Shift+CmdOrCtrl+Z"},
      {"cut", "Cut", "CmdOrCtrl+X"},
      {"copy", "Copy", "CmdOrCtrl+C"},
      {"paste", "Paste", "CmdOrCtrl+V"},
      {"pasteAndMatchStyle", "Paste and Match Style", "Shift+Alt+CmdOrCtrl+V"},
      {"delete", "Delete", ""},
      {"selectAll", "Select All", "CmdOrCtrl+A"},
      {"startSpeaking", "Start Speaking", ""},
      {"stopSpeaking", "Stop Speaking", ""},
      {"formatMenu", "Format", ""},
      {"bold", "Bold", "CmdOrCtrl+B"},
      {"italic", "Italic", "CmdOrCtrl+I"},
      {"underline", "Underline", "CmdOrCtrl+U"},
      {"strikethrough", "Strikethrough", "Shift+CmdOrCtrl+X"},
      {"alignLeft", "Align Left", "Cmd+{"},
      {"alignCenter", "Center", "Cmd+|"},
      {"alignRight", "Align Right", "Cmd+}"},
      {"viewMenu", "View", ""},
      {"reload", "Reload", "CmdOrCtrl+R"},
      {"forceReload", "Force Reload", "Shift+CmdOrCtrl+R"},
      {"toggleDevTools", "Toggle Developer Tools", "Alt+Cmd+I"},
      {"resetZoom", "Actual Size", "CmdOrCtrl+0"},
      {"zoomIn", "Zoom In", "CmdOrCtrl+Plus"},
      {"zoomOut", "Zoom Out", "CmdOrCtrl+-"},
      {"togglefullscreen", "Toggle Full Screen", "Ctrl+Cmd+F"},
      {"windowMenu", "Window", ""},
      {"window", "Window", ""},
      {"minimize", "Minimize", "CmdOrCtrl+M"},
      {"zoom", "Zoom", ""},
      {"front", "Bring All to Front", ""},
      {"help", "Help", ""},
  };
  ASSERT_EQ(std::size(cases), 51u);
  ASSERT_EQ(internal::roleNames().size(), 51u);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(internal::roleNames()[i], c.role);
    auto [label, accel] = roleDefaults(c.role);
    EXPECT_EQ(label, c.label) << c.role;
    EXPECT_EQ(accel, c.accelerator) << c.role;
  }
  EXPECT_EQ(roleDefaults("frobnicate"), (std::pair<std::string, std::string>{"frobnicate", ""}));
  EXPECT_EQ(roleDefaults("toggleFullScreen").first, "toggleFullScreen");  // names are case-sensitive
}

// Zooming moves along a ladder of levels instead of multiplying. Going in from 1.2 lands on 1.25,
// 5.0 is the top and stays, and 0.1 is lifted to the lowest level, 0.25. 1.0995 already counts as
// 1.1 and goes to 1.25; without that tolerance a slightly rounded level would only move to its own
// rung.
TEST(RolesTest, ZoomLevels) {
  const std::pair<double, double> in[] = {{1.0, 1.1}, {1.2, 1.25}, {5.0, 5.0}, {0.1, 0.25}, {1.0995, 1.25}};
  for (auto [from, want] : in) EXPECT_DOUBLE_EQ(internal::zoomInFrom(from), want) << from;
  const std::pair<double, double> out[] = {{1.0, 0.9}, {0.25, 0.25}, {7.0, 5.0}, {0.3, 0.25}};
  for (auto [from, want] : out) EXPECT_DOUBLE_EQ(internal::zoomOutFrom(from), want) << from;
}

// A native test window and a target over it, on the main thread.
struct fixture {
  std::shared_ptr<platformtest::Window> w;
  internal::roleTarget t;
  std::vector<platform::SurfaceEvent> events;
  int closes = 0, hooks = 0;
  // The callbacks below capture this, so a fixture has to stay where it was built. nativeContent
  // decides whether performOn acts on the page or sends surface events.
  explicit fixture(bool nativeContent) {
    auto made = Be()->NewWindow({}, std::make_shared<platformtest::WindowRecorder>());
    w = std::static_pointer_cast<platformtest::Window>(*made);
    t.native = w.get();
    t.nativeContent = nativeContent;
    t.surfaceEvent = [this](platform::SurfaceEvent& ev) { events.push_back(ev); };
    t.close = [this] { ++closes; };
  }
  ~fixture() { w->Close(); }
  void perform(const std::string& role) { internal::performOn(role, t); }
};

TEST(RolesTest, PageAndWindowActions) {
  onMain([] {
    fixture f(false);
    auto& w = *f.w;
    f.perform("zoomIn");
    EXPECT_DOUBLE_EQ(w.page.zoom, 1.1);
    f.perform("zoomIn");
    EXPECT_DOUBLE_EQ(w.page.zoom, 1.25);
    f.perform("zoomOut");
    EXPECT_DOUBLE_EQ(w.page.zoom, 1.1);
    f.perform("resetZoom");
    EXPECT_DOUBLE_EQ(w.page.zoom, 1.0);
    f.perform("reload");
    f.perform("forceReload");
    EXPECT_EQ(w.page.loads, (Strings{"reload", "reload ignoring cache"}));
    // The zoom role toggles the maximized state and leaves the page zoom alone; performing it
    // twice restores the window.
    f.perform("zoom");
    EXPECT_TRUE(w.maximized);
    f.perform("zoom");
    EXPECT_FALSE(w.maximized);
    f.perform("togglefullscreen");
    EXPECT_TRUE(w.fullScreen);
    f.perform("minimize");
    EXPECT_TRUE(w.minimized);
    f.perform("close");
    EXPECT_EQ(f.closes, 1);
    // Editing roles become execCommand calls whose names differ from the role names: alignLeft
    // turns into justifyLeft, and pasteAndMatchStyle into a plain paste.
    f.perform("alignLeft");
    f.perform("pasteAndMatchStyle");
    f.perform("strikethrough");
    EXPECT_EQ(w.page.evals, (Strings{R"(document.execCommand("justifyLeft"))", R"(document.execCommand("paste"))",
                                     R"(document.execCommand("strikeThrough"))"}));
    for (const char* r : {"about", "hide", "front", "help", "frobnicate", "editMenu", "startSpeaking"}) f.perform(r);
    EXPECT_EQ(w.page.evals.size(), 3u);
    EXPECT_TRUE(f.events.empty());
  });
}

// With native content the reload and zoom roles do nothing, and editing roles arrive as surface
// events. The event text is the role name itself, not the translated execCommand name that a page
// gets.
TEST(RolesTest, NativeContentGetsEditCommandsAndNoPageActions) {
  onMain([] {
    fixture f(true);
    auto& w = *f.w;
    for (const char* r : {"reload", "forceReload", "zoomIn", "zoomOut", "resetZoom"}) f.perform(r);
    EXPECT_TRUE(w.page.loads.empty());
    EXPECT_DOUBLE_EQ(w.page.zoom, 1.0);
    f.perform("pasteAndMatchStyle");
    f.perform("alignLeft");
    f.perform("copy");
    ASSERT_EQ(f.events.size(), 3u);
    EXPECT_EQ(f.events[0].Kind, platform::SurfaceEventKind::EditCommand);
    EXPECT_EQ(f.events[0].Text, "pasteAndMatchStyle");
    EXPECT_EQ(f.events[1].Text, "alignLeft");
    EXPECT_EQ(f.events[2].Text, "copy");
    EXPECT_TRUE(w.page.evals.empty());
    // Developer tools: the connection's hook, nothing when it has none, else the native window.
    f.t.devTools = [&f] { ++f.hooks; };
    f.perform("toggleDevTools");
    EXPECT_EQ(f.hooks, 1);
    // An empty function and a reset member are two different answers: the first ends the role
    // here, the second passes it on to the native window.
    f.t.devTools = std::function<void()>();
    f.perform("toggleDevTools");
    EXPECT_FALSE(w.page.devToolsOpen);
    f.t.devTools.reset();
    w.page.devTools = true;
    f.perform("toggleDevTools");
    EXPECT_TRUE(w.page.devToolsOpen);
    f.perform("toggleDevTools");
    EXPECT_FALSE(w.page.devToolsOpen);
  });
}

// The calls with a null window have no expectation of their own; they pass by returning. quit is
// tried with a listener that prevents it, since a real quit would end the application the
// remaining tests run in.
TEST(RolesTest, WithoutAWindowOnlyQuitAndDocumentRolesAct) {
  onMain([] {
    for (const char* r : {"copy", "zoomIn", "close", "minimize", "save", ""}) performRole(r, nullptr);
  });
  // A quit prevented by a before-quit listener leaves the application running.
  int asked = 0;
  auto off = App.OnBeforeQuit([&](QuitEvent& e) {
    ++asked;
    e.PreventDefault();
  });
  onMain([] { performRole("quit", nullptr); });
  onMain([] {});  // the posted quit step has run
  // The listener captures asked by reference, so it is removed before the test returns; left in
  // place it would also prevent later quits.
  off();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Be()->Count("Quit"), 0);
  EXPECT_TRUE(App.IsReady());
}


MenuItemRef item(const char* role, const char* label = "") {
  auto m = std::make_shared<MenuItem>();
  m->Role = role;
  m->Label = label;
  return m;
}

// Flattens one menu level for comparison. An item without a role gives an empty string, which is
// how the Speech submenu shows up at the end of the Edit list. Submenus are not followed.
Strings roles(const std::shared_ptr<Menu>& m) {
  Strings out;
  for (const auto& it : m->Items()) out.push_back(it->Type == "separator" ? "-" : it->Role);
  return out;
}

TEST(DefaultMenuTest, FiveSubmenusWithTheStandardItems) {
  auto menu = defaultMenu();
  auto items = menu->Items();
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(roles(menu), (Strings{"appMenu", "fileMenu", "editMenu", "viewMenu", "windowMenu"}));
  Strings labels;
  for (const auto& it : items) {
    labels.push_back(it->Label);
    EXPECT_EQ(it->Type, "submenu");
    ASSERT_TRUE(it->sub);
  }
  EXPECT_EQ(labels, (Strings{App.Name(), "File", "Edit", "View", "Window"}));
  EXPECT_EQ(roles(items[0]->sub), (Strings{"about", "-", "services", "-", "hide", "hideOthers", "unhide", "-", "quit"}));
  EXPECT_EQ(roles(items[1]->sub), Strings{"close"});  // no document kind
  auto close = items[1]->sub->Items()[0];
  EXPECT_EQ(close->Label, "Close Window");
  EXPECT_EQ(close->Accelerator, "CmdOrCtrl+W");
  auto edit = items[2]->sub->Items();
  EXPECT_EQ(roles(items[2]->sub),
            (Strings{"undo", "redo", "-", "cut", "copy", "paste", "pasteAndMatchStyle", "delete", "selectAll", "-", ""}));
  EXPECT_EQ(edit.back()->Label, "Speech");
  EXPECT_EQ(edit.back()->Type, "submenu");
  EXPECT_EQ(roles(edit.back()->sub), (Strings{"startSpeaking", "stopSpeaking"}));
  EXPECT_EQ(roles(items[3]->sub), (Strings{"reload", "forceReload", "toggleDevTools", "-", "resetZoom", "zoomIn",
                                           "zoomOut", "-", "togglefullscreen"}));
  EXPECT_EQ(roles(items[4]->sub), (Strings{"minimize", "zoom", "-", "front"}));
  EXPECT_EQ(roles(NewMenu({item("formatMenu")})->Items()[0]->sub),
            (Strings{"bold", "italic", "underline", "strikethrough", "-", "alignLeft", "alignCenter", "alignRight"}));
  // An own label replaces only the label: the second item keeps the accelerator of copy. An
  // unknown role still gives an ordinary item, labelled with the role name.
  auto plain = NewMenu({item("copy"), item("copy", "Duplicate it"), item("frobnicate")})->Items();
  EXPECT_EQ(plain[0]->Label, "Copy");
  EXPECT_EQ(plain[0]->Accelerator, "CmdOrCtrl+C");
  EXPECT_EQ(plain[1]->Label, "Duplicate it");
  EXPECT_EQ(plain[1]->Accelerator, "CmdOrCtrl+C");
  EXPECT_EQ(plain[2]->Label, "frobnicate");
  EXPECT_EQ(plain[2]->Type, "normal");
}

// Chooses the locale again from the environment and updates as a system change would.
void switchLocale(const char* forced) {
  // onMain waits for its work, so env is still in scope when the locale is chosen again.
  testing::EnvVar env("RUVI_LOCALE", forced);
  onMain([] {
    internal::forgetChosenLocale();
    updateLocale(true);
  });
}

// The five items cover the ways a label can be owned: by the role, by the creator, by a later
// SetLabel, by a SetLabel that happens to equal the role label, and by the application's name.
// Only own and set keep their text through the switch.
TEST(RelabelTest, RoleLabelsFollowTheLocaleAndOwnLabelsStay) {
  auto copy = item("copy"), own = item("copy", "Duplicate it"), set = item("paste"), same = item("cut"),
       app = item("appMenu");
  auto menu = NewMenu({copy, own, set, same, app});
  set->SetLabel("Put here");
  same->SetLabel("Cut");  // exactly the role label: still role-labelled
  App.SetName("Renamed Tool");
  onMain([] {});  // work queued before (the default menu's installation at readiness) has run
  int updates = Be()->Count("UpdateMenuItem"), installs = Be()->Count("SetApplicationMenu");
  switchLocale("en-XA");
  // The name changes again after the switch, yet app is expected to keep showing Renamed Tool: its
  // label holds the name that was current at the last relabelling and follows App.Name() only
  // after the next one.
  App.SetName("");
  auto pseudoCopy = onMainValue([] { return roleDefaults("copy").first; });
  EXPECT_NE(pseudoCopy, "Copy");
  EXPECT_EQ(copy->Label, pseudoCopy);
  EXPECT_EQ(copy->Accelerator, "CmdOrCtrl+C");
  EXPECT_EQ(own->Label, "Duplicate it");
  EXPECT_EQ(set->Label, "Put here");
  EXPECT_NE(same->Label, "Cut");
  EXPECT_EQ(app->Label, "Renamed Tool");
  onMain([] {});  // the posted updates of SetLabel have run
  // The item count is a lower bound, but the application menu must be set exactly once more,
  // however many labels changed.
  EXPECT_GE(Be()->Count("UpdateMenuItem"), updates + 4);
  EXPECT_EQ(Be()->Count("SetApplicationMenu"), installs + 1);
  switchLocale(nullptr);
  EXPECT_EQ(copy->Label, "Copy");
  EXPECT_EQ(same->Label, "Cut");
  EXPECT_EQ(app->Label, App.Name());
  // Nothing to change: no backend call at all.
  updates = Be()->Count("UpdateMenuItem");
  installs = Be()->Count("SetApplicationMenu");
  onMain([] { relabelMenus(); });
  EXPECT_EQ(Be()->Count("UpdateMenuItem"), updates);
  EXPECT_EQ(Be()->Count("SetApplicationMenu"), installs);
}

// Before readiness a switch changes the model only.
int childRelabelBeforeReady() {
  // The menu is built before App.Run, so the item starts with its English label even though the
  // parent forces another locale through the environment. WhenReady then reports whether the label
  // changed and how many backend updates that took.
  auto be = std::make_shared<platformtest::Backend>();
  internal::UseBackend(be);
  auto copy = std::make_shared<MenuItem>();
  copy->Role = "copy";
  auto menu = NewMenu({copy});
  testing::Say("before " + copy->Label);
  App.WhenReady([be, copy] {
    testing::Say("after " + std::string(copy->Label == "Copy" ? "english" : "relabelled"));
    testing::Say("updates " + std::to_string(be->Count("UpdateMenuItem")));
    App.Quit();
  });
  return App.Run() ? 0 : 1;
}
// Registered while globals are constructed; the name must equal the one passed to RunChild below.
testing::ChildScenario relabelScenario("relabelbeforeready", childRelabelBeforeReady);

TEST(RelabelTest, BeforeReadinessOnlyTheModelChanges) {
  auto r = testing::RunChild("relabelbeforeready", {{"RUVI_LOCALE", "en-XA"}});
  // The three lines are searched for as one block, so their order counts too, while other output
  // around them is allowed.
  EXPECT_NE(r.output.find("before Copy\nafter relabelled\nupdates 0\n"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace ruvi
