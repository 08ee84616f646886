/*
 * Keeps the menu model and carries it to and from the native side. Preparing an item gives it an
 * id in a registry; snapshots copy items with their ids for the backend, and a click comes back as
 * an id that is looked up again. A change to one item goes out as item updates, while a change to
 * a menu's list sends whole menus again. All of this state is guarded by menuMu, which is released
 * before anything is posted, shown or called back.
 */
#include "ruvi/menu.hpp"

#include <algorithm>
#include <unordered_map>

#include "ruvi/app.hpp"
#include "ruvi/backend.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/modules.hpp"
#include "ruvi/window.hpp"

namespace ruvi {

// Constant initialization makes the lock usable by static initializers in other source files,
// whatever their order.
constinit std::mutex menuMu;

namespace {

// Guarded by menuMu. Weak entries: an item nobody keeps goes away, and its entry
// yields nothing until a sweep drops it.
std::unordered_map<std::int64_t, std::weak_ptr<MenuItem>>* registry = nullptr;
// Raised before use, so the first id is 1 and a uid of 0 can mean "not prepared yet".
std::int64_t lastID = 0;

// Swept when the size reaches a multiple of 256 above 256, so registration stays
// cheap and menus rebuilt often do not grow the registry without bound.
constexpr std::size_t sweepStep = 256;

void registerItem(const MenuItemRef& item) {
  // Allocated once and not freed, so no static destructor ends it while another thread may still
  // look up an item.
  if (!registry) registry = new std::unordered_map<std::int64_t, std::weak_ptr<MenuItem>>;
  item->uid = ++lastID;
  (*registry)[item->uid] = item;
  auto n = registry->size();
  // At 256 entries nothing happens; the first sweep comes at 512. If it leaves 300, the next comes
  // at 512 again; if nothing had expired, at 768.
  if (n > sweepStep && n % sweepStep == 0) std::erase_if(*registry, [](const auto& e) { return e.second.expired(); });
}

platform::MenuItemType nativeType(const MenuItemType& t) {
  if (t == "separator") return platform::MenuItemType::Separator;
  if (t == "submenu") return platform::MenuItemType::Submenu;
  if (t == "checkbox") return platform::MenuItemType::CheckBox;
  if (t == "radio") return platform::MenuItemType::Radio;
  // An unknown type string is shown as a normal item.
  return platform::MenuItemType::Normal;
}

// Main thread: hands each snapshot to the backend, the changed item first.
void postUpdates(std::vector<std::shared_ptr<platform::MenuItem>> snaps) {
  if (snaps.empty()) return;
  // The snapshots own their data, so the posted function needs no lock. A single post keeps a
  // radio run's changes together in one main-thread step.
  postMain([snaps = std::move(snaps)] {
    for (const auto& s : snaps) backend().UpdateMenuItem(*s);
  });
}

}  // namespace

// ---- items ----

void MenuItem::SetEnabled(bool b) {
  update([&] { Disabled = !b; });
}
void MenuItem::SetVisible(bool b) {
  update([&] { Hidden = !b; });
}
void MenuItem::SetChecked(bool b) {
  update([&] {
    // The run includes this item, so it is cleared too and Checked must be set afterwards. With A
    // checked in a run A, B, C, checking B clears all three and then sets B. Unchecking leaves the
    // others alone.
    if (b && Type == "radio" && !parent.expired()) uncheckRadioSiblings();
    Checked = b;
  });
}
void MenuItem::SetLabel(std::string s) {
  update([&] { Label = std::move(s); });
}
void MenuItem::SetAccelerator(std::string s) {
  update([&] { Accelerator = std::move(s); });
}
bool MenuItem::IsEnabled() const {
  return get([this] { return !Disabled; });
}
bool MenuItem::IsVisible() const {
  return get([this] { return !Hidden; });
}
bool MenuItem::IsChecked() const {
  return get([this] { return Checked; });
}

// fn must read fields directly: calling IsChecked or another locking method from it would
// deadlock.
bool MenuItem::get(const std::function<bool()>& fn) const {
  std::lock_guard lock(menuMu);
  return fn();
}

void MenuItem::update(const std::function<void()>& change) {
  std::vector<std::shared_ptr<platform::MenuItem>> snaps;
  {
    std::lock_guard lock(menuMu);
    // Change and snapshots share one lock, so a snapshot cannot mix in another thread's change.
    change();
    // An item that was never prepared has no native counterpart; the list stays empty and nothing
    // is posted.
    if (uid != 0) {
      snaps.push_back(snapshotLocked());
      if (Type == "radio" && !parent.expired()) {
        for (auto* m : radioGroup())
          if (m != this) snaps.push_back(m->snapshotLocked());
      }
    }
  }
  postUpdates(std::move(snaps));
}

// Grows outward from this item until a neighbour is not a radio item: in radio A, radio B,
// separator, radio C, the group of B is A and B. The item's own type is not tested here; callers
// do that first.
std::vector<MenuItem*> MenuItem::radioGroup() {
  auto p = parent.lock();
  if (!p) return {this};
  const auto& list = p->items;
  auto it = std::find_if(list.begin(), list.end(), [this](const MenuItemRef& m) { return m.get() == this; });
  if (it == list.end()) return {this};
  auto first = it, last = it;
  while (first != list.begin() && (*std::prev(first))->Type == "radio") --first;
  while (std::next(last) != list.end() && (*std::next(last))->Type == "radio") ++last;
  std::vector<MenuItem*> group;
  for (auto i = first; i != std::next(last); ++i) group.push_back(i->get());
  return group;
}

void MenuItem::uncheckRadioSiblings() {
  if (parent.expired()) return;
  for (auto* m : radioGroup()) m->Checked = false;
}

// Recurses through submenus without locking, as the caller holds menuMu and it is not re-entrant.
std::shared_ptr<platform::MenuItem> MenuItem::snapshotLocked() const {
  auto s = std::make_shared<platform::MenuItem>();
  s->ID = uid;
  s->Type = nativeType(Type);
  s->Label = Label;
  s->Role = Role;
  s->Accelerator = Accelerator;
  s->Enabled = !Disabled;
  s->Visible = !Hidden;
  s->Checked = Checked;
  s->ToolTip = ToolTip;
  // Copies sub, not Submenu, so an edit of Submenu shows only after the item is prepared again.
  if (sub) s->Submenu = sub->snapshotLocked();
  return s;
}

// ---- menus ----

const MenuItemRef& prepareItem(const MenuItemRef& item, Menu& parent) {
  // Weak, since the parent's list already owns the item and a strong link would form a cycle. The
  // parent must itself be owned by a shared_ptr.
  item->parent = parent.weak_from_this();
  // An item prepared again keeps its id, so native items already built from it still resolve.
  if (item->uid == 0) registerItem(item);
  // Role defaults fill only what the program left empty.
  if (!item->Role.empty()) {
    auto [label, accel] = roleDefaults(item->Role);
    if (item->Label.empty()) item->Label = item->roleLabel = label;
    if (item->Accelerator.empty()) item->Accelerator = accel;
    if (!item->Submenu) item->Submenu = roleSubmenu(item->Role);
  }
  // Must follow the role defaults: a role that brings a standard submenu has to become "submenu"
  // here.
  if (item->Type.empty()) item->Type = item->Submenu ? "submenu" : "normal";
  if (item->Submenu) {
    auto sub = std::make_shared<Menu>();
    for (const auto& child : *item->Submenu) sub->items.push_back(prepareItem(child, *sub));
    item->sub = std::move(sub);
  }
  return item;
}

std::shared_ptr<Menu> NewMenu(const MenuItems& items) {
  auto m = std::make_shared<Menu>();
  std::lock_guard lock(menuMu);
  for (const auto& it : items) m->items.push_back(prepareItem(it, *m));
  return m;
}

MenuItems Menu::Items() const {
  std::lock_guard lock(menuMu);
  return items;
}

void Menu::Append(const MenuItems& add) {
  {
    std::lock_guard lock(menuMu);
    for (const auto& it : add) items.push_back(prepareItem(it, *this));
  }
  refreshMenus();
}

void Menu::Insert(long index, const MenuItemRef& item) {
  {
    std::lock_guard lock(menuMu);
    prepareItem(item, *this);
    // With three items, -5 gives 0 and 99 gives 3, the end.
    auto at = std::clamp<long>(index, 0, static_cast<long>(items.size()));
    items.insert(items.begin() + at, item);
  }
  refreshMenus();
}

MenuItemRef Menu::ItemByID(const std::string& id) const {
  std::lock_guard lock(menuMu);
  return itemByID(id);
}

// Split from ItemByID so that the recursion does not lock menuMu twice.
MenuItemRef Menu::itemByID(const std::string& id) const {
  for (const auto& it : items) {
    if (it->ID == id) return it;
    if (it->sub) {
      if (auto found = it->sub->itemByID(id)) return found;
    }
  }
  return nullptr;
}

std::shared_ptr<platform::Menu> Menu::snapshot() const {
  std::lock_guard lock(menuMu);
  return snapshotLocked();
}

std::shared_ptr<platform::Menu> Menu::snapshotLocked() const {
  auto s = std::make_shared<platform::Menu>();
  s->Items.reserve(items.size());
  for (const auto& it : items) s->Items.push_back(it->snapshotLocked());
  return s;
}

std::shared_ptr<platform::Menu> menuSnapshot(const std::shared_ptr<Menu>& m) { return m ? m->snapshot() : nullptr; }

void Menu::Popup(const std::shared_ptr<Window>& w) {
  needsApp("Menu.Popup");
  popup(w, std::nullopt, false);
}

void Menu::PopupAt(const std::shared_ptr<Window>& w, int x, int y) {
  needsApp("Menu.PopupAt");
  popup(w, platform::Point{x, y}, false);
}

void Menu::popup(const std::shared_ptr<Window>& w, std::optional<platform::Point> at, bool rightToLeft) {
  // Taken before the hand-over, so menuMu is free again while the pop-up is open.
  auto snap = snapshot();
  snap->RightToLeft = rightToLeft;
  // onMain waits, which keeps the captured references valid until the call is done.
  onMain([&] { backend().PopupMenu(snap, w ? nativeWindow(w) : nullptr, at); });
}

// ---- registry, refresh and clicks ----

MenuItemRef lookupMenuItem(std::int64_t id) {
  std::lock_guard lock(menuMu);
  if (!registry) return nullptr;
  auto it = registry->find(id);
  // An expired entry may await a sweep, so a found id can still give null.
  return it == registry->end() ? nullptr : it->second.lock();
}

void refreshMenus() {
  if (!App.IsReady()) return;  // the ready step installs the application menu itself
  postMain([] {
    // The snapshot is taken when the posted step runs, so it includes changes made since the post.
    if (auto m = App.Menu()) backend().SetApplicationMenu(m->snapshot());
    installWindowMenus();
  });
}

void menuItemClicked(std::int64_t id, const std::shared_ptr<Window>& w) {
  // This strong reference keeps the item alive even if its own callback drops the menu.
  auto item = lookupMenuItem(id);
  if (!item) return;
  MenuItemType type;
  {
    std::lock_guard lock(menuMu);
    type = item->Type;
  }
  if (type == "radio") {
    // Clicking a checked radio item leaves it checked.
    item->SetChecked(true);
  } else if (type == "checkbox") {
    bool was = item->IsChecked();
    item->update([&] { item->Checked = !was; });
  }
  MenuRole role;
  decltype(item->Click) click;
  {
    std::lock_guard lock(menuMu);
    role = item->Role;
    // Role and callback are copied so that both run without menuMu; the callback can then change
    // items, and sees the new Checked state.
    click = item->Click;
  }
  performRole(role, w);
  if (click) click(item, w);
}

namespace internal {
std::size_t menuRegistrySize() {
  std::lock_guard lock(menuMu);
  return registry ? registry->size() : 0;
}

// fn must neither lock menuMu nor prepare new items, as registering one could rehash the map
// during the loop.
void eachRegisteredItemLocked(const std::function<void(MenuItem&)>& fn) {
  if (!registry) return;
  for (auto& [id, weak] : *registry) {
    if (auto item = weak.lock()) fn(*item);
  }
}
}  // namespace internal

}  // namespace ruvi
