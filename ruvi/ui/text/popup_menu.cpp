// Pop-up menus: the builder protocol across frames, the context-menu and
// menu-button triggers, the built-in edit menu, and the shortcut text of items.
#include "ruvi/ui/text/popup_menu.hpp"

#include <algorithm>
#include <array>

#include "base/utf8.hpp"
#include "ruvi/internal/l10n/l10n.hpp"
#include "ruvi/ui/text/editor.hpp"
#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/core/value_inputs.hpp"
#include "ruvi/ui/text/textfield.hpp"
#include "ruvi/ui/paint/transform.hpp"
#include "ruvi/ui/text/textselection.hpp"

namespace ruvi::ui {

namespace {

// node::Menu gives its role to an element that has none or is a plain button; another role set
// earlier is kept.
constexpr uint8_t roleButton = 4, roleMenuButton = 30;

// Gives null for id 0, which stands for no element, and for an id whose state is gone, so requests
// may keep ids across frames instead of pointers.
state* menuStateByID(engine* e, uint64_t id) {
  if (id == 0) return nullptr;
  auto it = e->states.find(id);
  return it == e->states.end() ? nullptr : it->second.get();
}

std::shared_ptr<platform::MenuItem> menuPlatformItem(int seq, platform::MenuItemType type, std::string_view label) {
  auto p = std::make_shared<platform::MenuItem>();
  // The platform hands this number back when the item is picked. Numbers start at 1, and
  // menuChosen takes number - 1 as the index into labels and commands.
  p->ID = seq;
  p->Type = type;
  p->Label = label;
  p->Enabled = true;
  p->Visible = true;
  return p;
}

}  // namespace

// ---- shortcut text ----

std::string keyName(platform::Key key) {
  // Keys 1 to 15 index this table at key - 1, so its order must follow the key numbers: 1 gives
  // Enter, 15 gives Down.
  static constexpr std::array<const char*, 15> named = {"Enter", "Escape", "Backspace", "Tab",     "Space",
                                                        "Delete", "Insert", "Home",      "End",     "PageUp",
                                                        "PageDown", "Left", "Right",     "Up",      "Down"};
  // The place in this string is the key's distance from KeyMinus, so KeyMinus + 1 gives the equals
  // sign.
  static constexpr std::string_view punct = "-=,./;'[]\\`";
  if (key >= 1 && key <= 15) return named[key - 1];
  if (key >= platform::KeyF1 && key <= platform::KeyF12) return "F" + std::to_string(key - platform::KeyF1 + 1);
  if (key >= platform::KeyMinus && key < platform::KeyMinus + punct.size())
    return std::string(1, punct[key - platform::KeyMinus]);
  if (key >= platform::Key0 && key <= platform::Key9) return std::string(1, char('0' + (key - platform::Key0)));
  if (key >= platform::KeyA && key <= platform::KeyZ) return std::string(1, char('a' + (key - platform::KeyA)));
  // A key without a name gives an empty string, which accelerator turns into no shortcut at all
  // rather than bare modifiers.
  return {};
}

std::string accelerator(platform::Modifiers mods, platform::Key key) {
  std::string name = keyName(key);
  if (name.empty()) return {};
  // The prefixes follow this order whatever the bits' values: Shift, Command and A give
  // Super+Shift+a.
  static constexpr std::array<std::pair<platform::Modifiers, const char*>, 4> order = {{
      {platform::ModCommand, "Super+"},
      {platform::ModControl, "Ctrl+"},
      {platform::ModOption, "Alt+"},
      {platform::ModShift, "Shift+"},
  }};
  std::string out;
  for (const auto& [m, text] : order)
    if (mods & m) out += text;
  return out + name;
}

// ---- builder operations ----

MenuItem& MenuItem::Disabled(bool on) {
  // Kept in the item as well as in the platform item, because p is null on the pass that delivers
  // a choice and Chosen must still refuse a disabled item. Disabled therefore has to be called
  // before Chosen.
  disabled = on;
  if (p) p->Enabled = !on;
  return *this;
}

MenuItem& MenuItem::Checked(bool on) {
  // A submenu keeps its type, since turning it into a check box would lose the nested menu.
  // Checked(false) still makes a check box, just an unmarked one.
  if (p && !sub) {
    p->Type = platform::MenuItemType::CheckBox;
    p->Checked = on;
  }
  return *this;
}

MenuItem& MenuItem::Shortcut(platform::Modifiers mods, platform::Key key) {
  if (p) p->Accelerator = accelerator(mods, key);
  return *this;
}

bool MenuItem::Chosen() {
  // True on the delivering pass alone, for the item with both the picked number and the picked
  // label. If the builder now adds an item earlier, number 3 may carry another label, and the pick
  // is dropped instead of reaching the wrong item.
  if (!run || run->collect || disabled || sub || seq != run->choice || label != run->label) return false;
  // Tells buildMenu that the choice was taken, so it marks the engine's input as consumed.
  run->chosen = true;
  return true;
}

int Menu::add(std::string_view label, std::shared_ptr<platform::MenuItem> p) {
  // The number advances on both passes and for separators and submenus too, so a builder that
  // declares the same items gets the same numbers each time.
  const int seq = ++run->seq;
  if (run->collect) {
    // The item goes into this menu's own list, but labels and commands belong to the run shared
    // with nested menus. They grow together, so entry seq - 1 describes item seq at any depth.
    if (p) menu->Items.push_back(std::move(p));
    run->labels.emplace_back(label);
    run->commands.emplace_back();
  }
  return seq;
}

MenuItem Menu::Item(std::string_view label) {
  std::shared_ptr<platform::MenuItem> p;
  // The platform item is made before add advances the counter, hence seq + 1, the number add is
  // about to give.
  if (run->collect) p = menuPlatformItem(run->seq + 1, platform::MenuItemType::Normal, label);
  const int seq = add(label, p);
  return MenuItem(run, seq, std::string(label), false, std::move(p));
}

void Menu::Separator() {
  std::shared_ptr<platform::MenuItem> p;
  // A separator takes a number and an empty label, which keeps the items after it in step.
  if (run->collect) p = menuPlatformItem(run->seq + 1, platform::MenuItemType::Separator, {});
  add({}, std::move(p));
}

MenuItem Menu::Submenu(std::string_view label, const std::function<void(Menu&)>& build) {
  std::shared_ptr<platform::MenuItem> p;
  if (run->collect) {
    p = menuPlatformItem(run->seq + 1, platform::MenuItemType::Submenu, label);
    p->Submenu = std::make_shared<platform::Menu>();
  }
  // The submenu takes its number before its children: A, a submenu B holding C, then D are
  // numbered 1, 2, 3, 4.
  const int seq = add(label, p);
  MenuItem item(run, seq, std::string(label), true, p);
  // Built on both passes, so nested items keep their numbers and can answer Chosen. The nested
  // menu gets no engine and no text element, so EditItems adds nothing in it.
  if (build) {
    Menu sub(run, p ? p->Submenu : nullptr, nullptr, nullptr);
    build(sub);
  }
  return item;
}

void Menu::EditItems() {
  if (!rt || !text || !text->editor) return;
  for (const editItem& it : rt->editCommands(text)) {
    if (it.name.empty()) {
      Separator();
      continue;
    }
    MenuItem item = Item(it.label);
    item.Disabled(!it.on);
    // A recorded command name makes menuChosen run the command itself instead of handing the
    // choice back to the builder.
    if (run->collect) run->commands[item.ID() - 1] = it.name;
  }
}

// ---- element declarations ----

node* node::ContextMenu(menuBuilder fn) {
  // The flag lets menuTarget stop at this element when a context menu is asked for.
  flags |= flagContextMenu;
  buildMenu(false, fn);
  return this;
}

node* node::Menu(menuBuilder fn) {
  flags |= flagClickable | flagFocusable | flagMenuButton;
  if (role == 0 || role == roleButton) role = roleMenuButton;
  buildMenu(true, fn);
  return this;
}

void node::buildMenu(bool button, const menuBuilder& fn) {
  engine* e = c ? c->rt : nullptr;
  // The builder does not run in ordinary frames. It runs once to collect the items after a
  // request, and once more to deliver a pick, with no platform menu being made.
  if (!e || !fn) return;
  menuState& ms = e->menu;
  // One element may have both a context menu and a menu button under the same id, so the trigger
  // must match too.
  if (ms.asked == id && ms.button == button) {
    // Cleared before the checks, so a disabled element or an empty menu uses the request up and
    // resolveMenu does not put the edit menu in its place.
    ms.asked = 0;
    if (!st || e->closed.load(std::memory_order_acquire) || inputDisabled(this)) return;
    menuRun run;
    run.collect = true;
    auto pm = std::make_shared<platform::Menu>();
    ui::Menu m(&run, pm, e, menuStateByID(e, ms.text));
    fn(m);
    if (pm->Items.empty()) return;
    pm->RightToLeft = st->rtl;
    auto shown = std::make_shared<shownMenu>();
    shown->id = id;
    shown->button = button;
    shown->menu = std::move(pm);
    shown->labels = std::move(run.labels);
    if (std::ranges::any_of(run.commands, [](const std::string& s) { return !s.empty(); }))
      shown->commands = std::move(run.commands);
    shown->x = ms.x, shown->y = ms.y;
    shown->text = ms.text;
    ms.pending = std::move(shown);
  } else if (ms.chosen == id && ms.chosenButton == button) {
    // Cleared before the builder runs, so the pick is delivered once.
    ms.chosen = 0;
    menuRun run;
    run.choice = ms.choice;
    run.label = ms.label;
    ui::Menu m(&run, nullptr, e, menuStateByID(e, ms.chosenText));
    fn(m);
    if (run.chosen) e->consumed = true;
  }
}

Element Element::ContextMenu(menuBuilder fn) const {
  ui::node* n = node();
  if (!n) return {};
  n->ContextMenu(std::move(fn));
  return *this;
}

Element Element::Menu(menuBuilder fn) const {
  ui::node* n = node();
  if (!n) return {};
  n->Menu(std::move(fn));
  return *this;
}

// ---- requests ----

void engine::askMenu(state* st, float x, float y, bool button) {
  // Records the request; the menu is built when the element is next declared, which is why a frame
  // is asked for.
  menu.asked = st->id;
  menu.x = x, menu.y = y;
  menu.button = button;
  // Reset here, so callers must set the text element after this call, not before it.
  menu.text = 0;
  // The press ends here, so the element does not stay pressed while the menu is up.
  if (pressed) {
    pressed->pressed = false;
    pressed = nullptr;
  }
  requestFrame();
}

state* engine::menuTarget(const std::vector<uint64_t>& chain) {
  for (uint64_t id : chain) {
    state* st = menuStateByID(this, id);
    // A disabled element is passed over and the search goes on to the next in the chain.
    if (!st || (st->flags & flagDisabled)) continue;
    if (st->flags & (flagTakesText | flagContextMenu | flagSelectable)) return st;
    // Checked after the flags above, so an unselectable element that takes text or has its own
    // menu is still a target; otherwise it ends the search.
    if (st->flags & flagUnselectable) return nullptr;
  }
  return nullptr;
}

std::pair<state*, state*> engine::textMenu(state* t) {
  if (!t->editor) return {t, nullptr};
  // The pair is the element whose menu opens and the one whose text the edit items act on. An
  // element with its own menu, or outside a text scope, is both.
  if ((t->flags & flagContextMenu) || t->textScope == 0) return {t, t};
  state* scope = menuStateByID(this, t->textScope);
  // An enabled scope with a context menu shows its menu, while the commands still go to the text
  // t.
  if (scope && !(scope->flags & flagDisabled) && (scope->flags & flagContextMenu)) return {scope, t};
  return {t, t};
}

bool engine::menuPress(const std::vector<uint64_t>& chain, float x, float y) {
  state* t = menuTarget(chain);
  if (!t) return false;
  if ((t->flags & flagSelectable) && !t->editor) {
    // A selectable box: the menu concerns the text under the point.
    if (state* s = menuStateByID(this, textSelectionAt(*this, t->id, x, y).id)) t = s;
  }
  if (textSelectionMenu(*this, t, x, y)) {
    blinkStart = now();
  } else if ((t->flags & (flagTakesText | flagSelectable)) && t->editor) {
    if (focused != t->id) {
      focused = t->id;
      focusVisible = false;
    }
    blinkStart = now();
    textEditor* ed = t->editor.get();
    if (ed->layout || (ed->area && areaParaLayout(ed->area, 0))) {
      const Point l = t->local(x, y);
      const int at = ed->hitPosition(l.X, l.Y).Index;
      const auto [from, to] = ed->selection();
      // Both ends count as inside: with 2..5 selected, a click at 5 keeps the selection and one at
      // 6 moves the caret.
      if (from == to || at < from || at > to) {
        // A right click outside the selection places the caret as a plain click
        // would, without starting a drag.
        ed->commitPressed();
        // The index was measured before commitPressed, so it is clamped to the buffer as it is
        // now.
        ed->caret = ed->anchor = std::clamp(at, 0, ed->buf.n);
        ed->caretAffinity = ed->anchorAffinity = text::Downstream;
        ed->visualSelection = false;
        ed->selected.clear();
        ed->coalesce = false;
        if (ed->area) areaReveal(ed->area);
      }
    }
  }
  const auto [asked, text] = textMenu(t);
  askMenu(asked, x, y, false);
  menu.text = text ? text->id : 0;
  return true;
}

bool engine::menuRelease() {
  if (menu.release == 0) return false;
  const uint64_t id = menu.release, text = menu.releaseText;
  // Cleared first, so one release opens at most one menu. The release counts as handled even if
  // the element has gone.
  menu.release = menu.releaseText = 0;
  if (state* st = menuStateByID(this, id)) {
    askMenu(st, pointerX, pointerY, false);
    menu.text = text;
  }
  return true;
}

bool engine::menuKey() {
  std::vector<uint64_t> chain;
  focusChain(chain);
  state* t = menuTarget(chain);
  if (!t) return false;
  float x = t->rtl ? t->vx + t->vw : t->vx;
  // The menu opens at the element's bottom edge but at most 32 below its top: 20 for a height of
  // 20, 32 for a height of 400.
  float y = t->vy + std::min(t->vh, 32.0f);
  state* asked = t;
  state* text = nullptr;
  if ((t->flags & (flagTakesText | flagSelectable)) && t->editor) {
    // The caret box is carried into window coordinates by the element's transform, and the menu
    // opens just below it.
    const Rect r = transformRect(t->world, caretRect(*t->editor, *t));
    x = r.X, y = r.Y + r.H;
    std::tie(asked, text) = textMenu(t);
  }
  askMenu(asked, x, y, false);
  menu.text = text ? text->id : 0;
  return true;
}

void engine::openMenuButton(state* st) {
  // The menu hangs from the bottom left corner, or the bottom right one in right-to-left layout.
  const float x = st->rtl ? st->vx + st->vw : st->vx;
  askMenu(st, x, st->vy + st->vh, true);
}

// ---- the edit menu ----

std::vector<editItem> engine::editCommands(state* st) {
  const textEditor* ed = st->editor.get();
  if (!ed) return {};
  const auto [from, to] = ed->selection();
  bool some = from != to;
  // A selection may span several texts of one scope, so this editor's own range does not tell
  // whether something is selected.
  if (st->textScope != 0 && st->textScope == selection.scope) some = textSelectionBounds(*this).some;
  const auto label = [&](std::string_view key) { return l10n::format(lang, key, {}); };
  // A password's text can be neither cut nor copied.
  const bool copyOn = some && !ed->password;
  if (ed->readOnly)
    return {{label("copy"), "copy", copyOn}, {{}, {}, false}, {label("selectAll"), "selectAll", ed->buf.n > 0}};
  return {{label("cut"), "cut", copyOn},
          {label("copy"), "copy", copyOn},
          {label("paste"), "paste", true},
          {{}, {}, false},
          {label("selectAll"), "selectAll", ed->buf.n > 0}};
}

void engine::editMenu(state* st) {
  const std::vector<editItem> items = editCommands(st);
  if (items.empty()) return;
  auto shown = std::make_shared<shownMenu>();
  shown->menu = std::make_shared<platform::Menu>();
  for (size_t i = 0; i < items.size(); i++) {
    // Separators are numbered and fill entries in labels and commands too, so number i + 1 leads
    // menuChosen back to index i.
    auto p = menuPlatformItem(static_cast<int>(i) + 1,
                              items[i].name.empty() ? platform::MenuItemType::Separator : platform::MenuItemType::Normal,
                              items[i].label);
    p->Enabled = items[i].on;
    shown->menu->Items.push_back(std::move(p));
    shown->labels.push_back(items[i].label);
    shown->commands.push_back(items[i].name);
  }
  shown->menu->RightToLeft = st->rtl;
  shown->id = st->id;
  shown->x = menu.x, shown->y = menu.y;
  shown->text = menu.text;
  menu.pending = std::move(shown);
}

void engine::resolveMenu() {
  // A choice reaches only the first pass after the pick.
  menu.chosen = 0;
  // A builder that answered has already cleared the request, so this must run after the elements
  // are declared. What is left belongs to an element without a matching builder.
  if (menu.asked == 0) return;
  const uint64_t id = menu.asked;
  menu.asked = 0;
  state* st = menuStateByID(this, id);
  // The element must have been declared in this frame; a request for one that went away is
  // dropped.
  if (st && st->seen == frame && st->editor && !menu.button) editMenu(st);
}

// ---- showing and picking ----

void engine::showMenu() {
  if (!menu.pending) return;
  std::shared_ptr<shownMenu> m = std::move(menu.pending);
  menu.pending = nullptr;
  // The callback may come after the engine has gone, so it locks the owner and checks closed. It
  // holds m itself, since pending has been emptied.
  host->popupMenu(m->menu, m->x, m->y, [owner = owner, m](int64_t id) {
    std::shared_ptr<engine> e = owner.lock();
    if (e && !e->closed.load(std::memory_order_acquire)) e->menuChosen(m, id);
  });
}

void engine::menuChosen(const std::shared_ptr<shownMenu>& m, int64_t id) {
  // Numbers outside 1 to the count of labels pick nothing.
  if (id <= 0 || id > static_cast<int64_t>(m->labels.size())) return;
  const size_t i = static_cast<size_t>(id - 1);
  if (!m->commands.empty() && !m->commands[i].empty()) {
    state* st = menuStateByID(this, m->text != 0 ? m->text : m->id);
    if (st && st->editor) {
      // The text selection gets the command first; if it declines, the command waits in the
      // editor's queue as an edit event.
      if (!textSelectionCommand(*this, st, m->commands[i])) {
        ui::editEvent ev;
        ev.kind = editCommand;
        ev.text = m->commands[i];
        st->editor->queue.push_back(std::move(ev));
      }
      blinkStart = now();
    }
  } else {
    // The pick is kept with its number and label until the element's builder runs in the frame
    // requested below.
    menu.chosen = m->id;
    menu.chosenButton = m->button;
    menu.choice = static_cast<int>(id);
    menu.label = m->labels[i];
    menu.chosenText = m->text;
  }
  requestFrame();
}

// The engine's menu requests (engine.hpp).
menuState* newRecord(menuState*) { return new menuState(); }
void deleteRecord(menuState* p) noexcept { delete p; }

}  // namespace ruvi::ui
