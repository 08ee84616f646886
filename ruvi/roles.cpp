/*
 * Maps menu role names to labels, accelerators, submenus and actions. One table drives the labels,
 * accelerators and kinds of action, while the standard submenus are spelled out by role name. On a
 * click, performRole handles document and quit roles itself, because they work without a window.
 * For the rest it gathers the window's native handle and hooks into a roleTarget, and performOn
 * acts on that alone.
 */
#include "ruvi/roles.hpp"

#include <array>
#include <string_view>

#include "ruvi/app.hpp"
#include "ruvi/documents.hpp"
#include "ruvi/internal/l10n/l10n.hpp"
#include "ruvi/locale.hpp"
#include "ruvi/modules.hpp"
#include "ruvi/window.hpp"

namespace ruvi {

namespace {

// Decides who carries out a role. The menu and none kinds do nothing when performed here.
enum class kind { menu, none, quit, document, close, edit, format, page, devTools, window };

// The name is matched exactly, including case, and key selects the localised label text.
struct role {
  std::string_view name, key, accelerator;
  kind action;
  std::string_view command = {};  // edit and format roles: the page command
};

// The size must equal the number of rows: too few rows would leave blank roles at the end, which
// an empty name would then match. The row order is also what roleNames returns.
constexpr std::array<role, 51> roles = {{
    {"appMenu", "", "", kind::menu},
    {"about", "menuAbout", "", kind::none},
    {"services", "menuServices", "", kind::none},
    {"hide", "menuHide", "Cmd+H", kind::none},
    {"hideOthers", "menuHideOthers", "Alt+Cmd+H", kind::none},
    {"unhide", "menuShowAll", "", kind::none},
    {"quit", "menuQuitApp", "Cmd+Q", kind::quit},
    {"fileMenu", "menuFile", "", kind::menu},
    {"new", "menuNew", "CmdOrCtrl+N", kind::document},
    {"open", "menuOpen", "CmdOrCtrl+O", kind::document},
    {"openRecent", "menuOpenRecent", "", kind::menu},
    {"close", "menuCloseWindow", "CmdOrCtrl+W", kind::close},
    {"save", "menuSave", "CmdOrCtrl+S", kind::document},
    {"saveAs", "menuSaveAs", "Alt+Shift+Cmd+S", kind::document},
    {"duplicate", "menuDuplicate", "Shift+Cmd+S", kind::document},
    {"rename", "menuRename", "", kind::document},
    {"moveTo", "menuMoveTo", "", kind::document},
    {"revert", "menuRevertToSaved", "", kind::document},
    {"editMenu", "menuEdit", "", kind::menu},
    {"undo", "menuUndo", "CmdOrCtrl+Z", kind::edit, "undo"},
    {"redo", "menuRedo", "Shift+CmdOrCtrl+Z", kind::edit, "redo"},
    {"cut", "menuCut", "CmdOrCtrl+X", kind::edit, "cut"},
    {"copy", "menuCopy", "CmdOrCtrl+C", kind::edit, "copy"},
    {"paste", "menuPaste", "CmdOrCtrl+V", kind::edit, "paste"},
    {"pasteAndMatchStyle", "menuPasteAndMatchStyle", "Shift+Alt+CmdOrCtrl+V", kind::edit, "paste"},
    {"delete", "menuDelete", "", kind::edit, "delete"},
    {"selectAll", "menuSelectAll", "CmdOrCtrl+A", kind::edit, "selectAll"},
    {"startSpeaking", "menuStartSpeaking", "", kind::none},
    {"stopSpeaking", "menuStopSpeaking", "", kind::none},
    {"formatMenu", "menuFormat", "", kind::menu},
    {"bold", "menuBold", "CmdOrCtrl+B", kind::format, "bold"},
    {"italic", "menuItalic", "CmdOrCtrl+I", kind::format, "italic"},
    {"underline", "menuUnderline", "CmdOrCtrl+U", kind::format, "underline"},
    {"strikethrough", "menuStrikethrough", "Shift+CmdOrCtrl+X", kind::format, "strikeThrough"},
    {"alignLeft", "menuAlignLeft", "Cmd+{", kind::format, "justifyLeft"},
    {"alignCenter", "menuCenter", "Cmd+|", kind::format, "justifyCenter"},
    {"alignRight", "menuAlignRight", "Cmd+}", kind::format, "justifyRight"},
    {"viewMenu", "menuView", "", kind::menu},
    {"reload", "menuReload", "CmdOrCtrl+R", kind::page},
    {"forceReload", "menuForceReload", "Shift+CmdOrCtrl+R", kind::page},
    {"toggleDevTools", "menuToggleDevTools", "Alt+Cmd+I", kind::devTools},
    {"resetZoom", "menuActualSize", "CmdOrCtrl+0", kind::page},
    {"zoomIn", "menuZoomIn", "CmdOrCtrl+Plus", kind::page},
    {"zoomOut", "menuZoomOut", "CmdOrCtrl+-", kind::page},
    {"togglefullscreen", "menuToggleFullScreen", "Ctrl+Cmd+F", kind::window},
    {"windowMenu", "menuWindow", "", kind::menu},
    {"window", "menuWindow", "", kind::none},
    {"minimize", "menuMinimize", "CmdOrCtrl+M", kind::window},
    {"zoom", "menuZoom", "", kind::window},
    {"front", "menuBringAllToFront", "", kind::none},
    {"help", "menuHelp", "", kind::none},
}};

// Must stay in ascending order, because the zoom steps take the first level past the current one
// from either end.
constexpr std::array<double, 17> zoomLevels = {0.25, 0.33, 0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                               1.25, 1.5,  1.75, 2.0, 2.5,  3.0, 4.0, 5.0};

// The result points into the constant table, so it stays valid for the life of the program; null
// means an unknown role.
const role* find(std::string_view name) {
  for (const auto& r : roles)
    if (r.name == name) return &r;
  return nullptr;
}

}  // namespace

std::pair<std::string, std::string> roleDefaults(const MenuRole& name) {
  const role* r = find(name);
  if (!r) return {name, ""};
  // Has to come before the lookup below, since this role has no text key.
  if (name == "appMenu") return {App.Name(), ""};
  auto locale = textLocale();
  std::string key(r->key);
  // Once a document kind exists, the close item takes its label from another text.
  if (name == "close" && defaultDocKind()) key = "menuClose";
  i18n::Args args;
  // Only these three labels are given the application's name.
  if (name == "about" || name == "hide" || name == "quit") args.emplace("app", App.Name());
  return {l10n::format(locale, key, args), std::string(r->accelerator)};
}

namespace {

// Sets nothing but the role; the label and accelerator are not filled in here.
MenuItemRef roleItem(const char* role) {
  auto m = std::make_shared<MenuItem>();
  m->Role = role;
  return m;
}

MenuItemRef separator() {
  auto m = std::make_shared<MenuItem>();
  m->Type = "separator";
  return m;
}

// An empty string in the list stands for a separator.
MenuItems roleItems(std::initializer_list<const char*> roles) {
  MenuItems out;
  for (const char* r : roles) out.push_back(*r ? roleItem(r) : separator());
  return out;
}

}  // namespace

// Returns nullopt for a role without a submenu. Nested menu roles are not expanded: the File menu
// holds a bare openRecent item, whose entries come from a separate call with that role.
std::optional<MenuItems> roleSubmenu(const MenuRole& role) {
  if (role == "appMenu") return roleItems({"about", "", "services", "", "hide", "hideOthers", "unhide", "", "quit"});
  if (role == "fileMenu") {
    if (!defaultDocKind()) return roleItems({"close"});
    return roleItems({"new", "open", "openRecent", "", "close", "save", "duplicate", "rename", "moveTo", "revert"});
  }
  if (role == "editMenu") {
    // The trailing separator sets off the speech submenu appended below.
    auto items = roleItems({"undo", "redo", "", "cut", "copy", "paste", "pasteAndMatchStyle", "delete", "selectAll", ""});
    auto speech = std::make_shared<MenuItem>();
    // This item has no role to supply a label, so it is given one directly.
    speech->Label = l10n::M.MenuSpeech(textLocale());
    speech->Submenu = roleItems({"startSpeaking", "stopSpeaking"});
    items.push_back(std::move(speech));
    return items;
  }
  if (role == "viewMenu")
    return roleItems({"reload", "forceReload", "toggleDevTools", "", "resetZoom", "zoomIn", "zoomOut", "", "togglefullscreen"});
  if (role == "formatMenu")
    return roleItems({"bold", "italic", "underline", "strikethrough", "", "alignLeft", "alignCenter", "alignRight"});
  if (role == "windowMenu") return roleItems({"minimize", "zoom", "", "front"});
  if (role == "openRecent") return recentMenuItems();
  return std::nullopt;
}

std::shared_ptr<Menu> defaultMenu() {
  return NewMenu(roleItems({"appMenu", "fileMenu", "editMenu", "viewMenu", "windowMenu"}));
}

void performRole(const MenuRole& name, const std::shared_ptr<Window>& w) {
  const role* r = find(name);
  if (!r) return;
  if (r->action == kind::document) {
    // The window is passed on as it came, possibly null. Without a handler the click does nothing.
    if (auto handler = linkedDocuments().roleHandler) handler(name, w);
    return;
  }
  if (r->action == kind::quit) {
    App.Quit();
    return;
  }
  auto native = w ? nativeWindow(w) : nullptr;
  if (!native) return;
  internal::roleTarget t;
  // Only borrowed from the local above, so the target must not be kept beyond this call.
  t.native = native.get();
  t.nativeContent = windowShowsNativeContent(w);
  t.devTools = contentDevToolsHook(w);
  // Captures the shared pointer by value, so the window stays alive while the hook exists.
  t.surfaceEvent = [w](platform::SurfaceEvent& ev) { windowSurfaceEvent(w, ev); };
  t.close = [w] { closeWindow(w); };
  internal::performOn(name, t);
}

namespace internal {

const std::vector<std::string>& roleNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& r : roles) out.emplace_back(r.name);
    return out;
  }();
  return names;
}

// The 0.001 margin keeps a factor that is slightly off a level from stepping to that same level:
// 1.0999 becomes 1.1009 and moves on to 1.25, not 1.1. At 5.0 or above the result is 5.0.
double zoomInFrom(double zoom) {
  double from = zoom + 0.001;
  for (double level : zoomLevels)
    if (level > from) return level;
  return zoomLevels.back();
}

// Mirrors zoomInFrom from the top down: 1.0 becomes 0.999 and steps to 0.9. At 0.25 or below the
// result is 0.25, so a factor of 0.1 is raised.
double zoomOutFrom(double zoom) {
  double from = zoom - 0.001;
  for (auto it = zoomLevels.rbegin(); it != zoomLevels.rend(); ++it)
    if (*it < from) return *it;
  return zoomLevels.front();
}

// Needs only the target, not a Window. Unknown roles and a null native window are ignored.
void performOn(const std::string& name, const roleTarget& t) {
  const role* r = find(name);
  if (!r || !t.native) return;
  auto& nw = *t.native;
  switch (r->action) {
    case kind::page:
      // Reloading and page zoom have no meaning while native content is shown.
      if (t.nativeContent) return;
      if (name == "reload") nw.Reload(false);
      else if (name == "forceReload") nw.Reload(true);
      else if (name == "resetZoom") nw.SetZoom(1.0);
      else if (name == "zoomIn") nw.SetZoom(zoomInFrom(nw.Zoom()));
      else if (name == "zoomOut") nw.SetZoom(zoomOutFrom(nw.Zoom()));
      return;
    case kind::devTools:
      // Two levels of emptiness matter: no optional means the page's own tools are toggled, while
      // an optional holding an empty function means nothing happens.
      if (t.devTools) {
        if (*t.devTools) (*t.devTools)();
        return;
      }
      if (nw.IsDevToolsOpened()) nw.CloseDevTools();
      else nw.OpenDevTools();
      return;
    case kind::window:
      // This zoom toggles the maximised state of the window; page zoom is handled by the page
      // roles above.
      if (name == "zoom") {
        if (nw.IsMaximized()) nw.Unmaximize();
        else nw.Maximize();
      } else if (name == "minimize") {
        nw.Minimize();
      } else if (name == "togglefullscreen") {
        nw.SetFullScreen(!nw.IsFullScreen());
      }
      return;
    case kind::close:
      if (t.close) t.close();
      return;
    case kind::edit:
    case kind::format:
      if (!t.nativeContent) {
        // The command comes from the constant table and contains no quotes, so it needs no
        // escaping.
        nw.Eval("document.execCommand(\"" + std::string(r->command) + "\")");
        return;
      }
      if (t.surfaceEvent) {
        platform::SurfaceEvent ev;
        ev.Kind = platform::SurfaceEventKind::EditCommand;
        // Native content receives the role name instead of the page command, which keeps
        // pasteAndMatchStyle distinct from paste.
        ev.Text = name;
        t.surfaceEvent(ev);
      }
      return;
    // Menu, none, quit and document roles have no window part.
    default:
      return;
  }
}

}  // namespace internal

}  // namespace ruvi
