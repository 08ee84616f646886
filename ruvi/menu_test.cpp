/*
 * Checks menus from both ends: a test builds item structs into a menu, changes or clicks them,
 * then compares the model with what the fake backend recorded. Changes reach the backend as work
 * posted to the main thread, so its records are read there, after the posted work has run. The
 * backend is shared by the tests of a process, so tests that count updates drain the leftovers
 * first. Two scenarios need a process of their own: one is expected to stop it, the other counts
 * registrations from the very first. They are registered by name at the end and started from the
 * matching tests.
 */
#include "ruvi/menu.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ruvi/app.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/modules.hpp"
#include "ruvi/runtime_test.hpp"

namespace ruvi {
namespace {

using testing::Be;

// The menu and the test share one object, so what preparation fills in (uid, Type, sub) can be
// read through the test's own pointer.
MenuItemRef item(MenuItem m = {}) { return std::make_shared<MenuItem>(std::move(m)); }
MenuItemRef radio(std::string label, bool checked = false, bool hidden = false) {
  return item({.Label = std::move(label), .Type = "radio", .Hidden = hidden, .Checked = checked});
}

// Everything posted to the main thread so far has run when this returns.
void settle() {
  // An empty task is enough: onMain waits for it, and it runs behind the work queued earlier.
  onMain([] {});
}

// The swap empties the backend's list in the same step that reads it, so the next call sees only
// later updates. Waiting for this task also lets updates posted before it arrive, so a test may
// call this straight after a setter.
std::vector<platform::MenuItem> takeUpdates() {
  std::vector<platform::MenuItem> out;
  onMain([&] { out.swap(Be()->menuUpdates); });
  return out;
}

// Passes no focused window. onMain waits for the handler to return, so checked states can be read
// on the next line.
void click(const MenuItemRef& it) {
  onMain([&] { menuItemClicked(it->uid, nullptr); });
}

TEST(MenuTest, IdsFollowFirstPreparationAndStay) {
  auto a = item({.Label = "a"}), child = item({.Label = "child"});
  auto b = item({.Label = "b", .Submenu = MenuItems{child}});
  auto c = item({.Label = "c"});
  // Ids are handed out in sequence when an item is first prepared. If a gets n, b gets n+1, its
  // child n+2, and c, appended later, n+3.
  auto m = NewMenu({a, b});
  m->Append({c});
  EXPECT_GT(a->uid, 0);
  EXPECT_EQ(b->uid, a->uid + 1);
  EXPECT_EQ(child->uid, a->uid + 2);  // a parent is registered before its children
  EXPECT_EQ(c->uid, a->uid + 3);
  // Preparing c and a again in the opposite order must not renumber them, since clicks are matched
  // to items by id.
  auto again = NewMenu({c, a});
  EXPECT_EQ(a->uid + 3, c->uid);
  EXPECT_EQ(lookupMenuItem(b->uid), b);
  EXPECT_EQ(lookupMenuItem(0), nullptr);
  EXPECT_EQ(lookupMenuItem(c->uid + 1000000), nullptr);
}

TEST(MenuTest, PreparationFillsTypeAndSubmenu) {
  auto plain = item();
  auto withSub = item({.Submenu = MenuItems{item({.ID = "x"})}});
  auto emptySub = item({.Submenu = MenuItems{}});
  auto normalWithSub = item({.Type = "normal", .Submenu = MenuItems{item()}});
  // An item without a type becomes "normal", or "submenu" once Submenu is set, even to an empty
  // list.
  auto m = NewMenu({plain, withSub, emptySub, normalWithSub});
  EXPECT_EQ(plain->Type, "normal");
  EXPECT_EQ(plain->sub, nullptr);
  EXPECT_EQ(withSub->Type, "submenu");
  EXPECT_EQ(emptySub->Type, "submenu");
  ASSERT_NE(emptySub->sub, nullptr);
  EXPECT_TRUE(emptySub->sub->Items().empty());
  EXPECT_EQ(normalWithSub->Type, "normal");  // a given type is kept

  // The snapshot must tell an empty submenu from none: the first is a menu without items, the
  // second a null pointer.
  auto snap = m->snapshot();
  ASSERT_EQ(snap->Items.size(), 4u);
  EXPECT_EQ(snap->Items[0]->Type, platform::MenuItemType::Normal);
  EXPECT_EQ(snap->Items[1]->Type, platform::MenuItemType::Submenu);
  ASSERT_NE(snap->Items[2]->Submenu, nullptr);
  EXPECT_TRUE(snap->Items[2]->Submenu->Items.empty());
  ASSERT_NE(snap->Items[3]->Submenu, nullptr);  // carried although the type is "normal"
  EXPECT_EQ(snap->Items[3]->Submenu->Items.size(), 1u);
  EXPECT_EQ(snap->Items[0]->Submenu, nullptr);
  EXPECT_FALSE(snap->RightToLeft);
}

TEST(MenuTest, SnapshotIsADeepCopy) {
  auto child = item({.Label = "child"});
  auto it = item({.ID = "k", .Label = "Undo", .Role = "undo", .Accelerator = "Cmd+Z", .Disabled = true,
                  .Hidden = true, .Checked = true, .ToolTip = "tip", .Submenu = MenuItems{child}});
  auto sep = item({.Type = "separator"});
  auto cb = item({.Type = "checkbox"});
  auto m = NewMenu({it, sep, cb, radio("r")});
  auto snap = m->snapshot();
  const auto& s = *snap->Items[0];
  EXPECT_EQ(s.ID, it->uid);
  EXPECT_EQ(s.Label, "Undo");
  EXPECT_EQ(s.Role, "undo");
  EXPECT_EQ(s.Accelerator, "Cmd+Z");
  // The model stores Disabled and Hidden, the snapshot Enabled and Visible, so both flags are
  // inverted on the way.
  EXPECT_FALSE(s.Enabled);
  EXPECT_FALSE(s.Visible);  // hidden items travel with the flag
  EXPECT_TRUE(s.Checked);
  EXPECT_EQ(s.ToolTip, "tip");
  EXPECT_EQ(snap->Items[1]->Type, platform::MenuItemType::Separator);
  EXPECT_EQ(snap->Items[2]->Type, platform::MenuItemType::CheckBox);
  EXPECT_EQ(snap->Items[3]->Type, platform::MenuItemType::Radio);
  // A parent and its child are both changed after the snapshot was taken; a shallow copy would
  // show the new label in the submenu.
  child->SetLabel("changed");
  it->SetEnabled(true);
  EXPECT_EQ(s.Submenu->Items[0]->Label, "child");
  EXPECT_FALSE(s.Enabled);
  EXPECT_EQ(menuSnapshot(nullptr), nullptr);
  // The setters above posted updates; they are drained here so that they don't turn up in another
  // test's count.
  settle();
  takeUpdates();
}

TEST(MenuTest, ItemsIsACopy) {
  auto m = NewMenu({item(), item()});
  // Only the list is copied. The pointers in it still lead to the menu's own items.
  auto list = m->Items();
  list.clear();
  EXPECT_EQ(m->Items().size(), 2u);
}

TEST(MenuTest, InsertClampsTheIndex) {
  auto a = item({.Label = "a"}), b = item({.Label = "b"});
  auto m = NewMenu({a, b});
  auto first = item({.Label = "first"}), last = item({.Label = "last"}), mid = item({.Label = "mid"});
  // -5 becomes 0 and gives first, a, b. 99 becomes the length 3 and gives first, a, b, last. 2 is
  // in range and puts mid in front of b.
  m->Insert(-5, first);
  m->Insert(99, last);
  m->Insert(2, mid);
  std::vector<std::string> labels;
  for (auto& it : m->Items()) labels.push_back(it->Label);
  EXPECT_EQ(labels, (std::vector<std::string>{"first", "a", "mid", "b", "last"}));
}

TEST(MenuTest, ItemByIDSearchesDepthFirst) {
  auto inner = item({.ID = "dup", .Label = "inner"});
  auto deep = item({.ID = "deep"});
  auto parent = item({.ID = "dup", .Label = "parent", .Submenu = MenuItems{inner, item({.Submenu = MenuItems{deep}})}});
  auto noKey = item({.Label = "no key"});
  auto m = NewMenu({item({.ID = "a"}), parent, noKey, item({.Label = "later, no key"})});
  // An item is compared before its submenu is entered, so the parent wins over the inner item with
  // the same ID.
  EXPECT_EQ(m->ItemByID("dup"), parent);
  EXPECT_EQ(m->ItemByID("deep"), deep);
  EXPECT_EQ(m->ItemByID(""), parent->Submenu->at(1));  // first empty ID, inside parent's submenu
  EXPECT_EQ(m->ItemByID("missing"), nullptr);
}

TEST(MenuTest, ClickingARadioItemChecksItsRunOnly) {
  auto r1 = radio("r1", true), r2 = radio("r2", true, true), r3 = radio("r3");
  auto r4 = radio("r4", true);
  auto m = NewMenu({r1, r2, r3, item({.Type = "separator"}), r4});
  // Drained so that the three updates counted below come from the click alone.
  settle();
  takeUpdates();
  click(r3);
  EXPECT_FALSE(r1->IsChecked());
  EXPECT_FALSE(r2->IsChecked());  // hidden items belong to the run
  EXPECT_TRUE(r3->IsChecked());
  EXPECT_TRUE(r4->IsChecked());  // the separator ends the run
  // One step carries the item first, then its siblings in order.
  auto ups = takeUpdates();
  ASSERT_EQ(ups.size(), 3u);
  EXPECT_EQ(ups[0].ID, r3->uid);
  EXPECT_TRUE(ups[0].Checked);
  EXPECT_EQ(ups[1].ID, r1->uid);
  EXPECT_FALSE(ups[1].Checked);
  EXPECT_EQ(ups[2].ID, r2->uid);

  r3->SetChecked(false);  // unchecks only this one
  r1->SetChecked(true);
  r4->SetChecked(false);
  EXPECT_FALSE(r3->IsChecked());
  EXPECT_TRUE(r1->IsChecked());
  EXPECT_FALSE(r4->IsChecked());
  // Both are unchecked already; setting them again must leave r1, the checked one of their run, as
  // it is.
  r3->SetChecked(false);
  r2->SetChecked(false);
  r4->SetChecked(true);
  EXPECT_TRUE(r1->IsChecked());  // other run
  settle();
  takeUpdates();
}

// Here r still refers to its menu while the menu's list has lost it. The group must then be r
// alone, so the click checks r and leaves the other item checked.
TEST(MenuTest, RadioOutsideItsParentsListIsAloneInItsGroup) {
  auto r = radio("moved"), other = radio("other", true);
  auto m1 = NewMenu({r, other});
  std::vector<MenuItem*> group;
  {
    // The list is changed directly, so the test takes the menu lock itself. The block ends before
    // the click: this thread waits for the main thread there and must not hold a lock that the
    // handler may need.
    std::lock_guard lock(menuMu);
    m1->items.erase(m1->items.begin());  // r's parent no longer lists it
    group = r->radioGroup();
  }
  EXPECT_EQ(group, (std::vector<MenuItem*>{r.get()}));
  click(r);
  EXPECT_TRUE(r->IsChecked());
  EXPECT_TRUE(other->IsChecked());
  settle();
  takeUpdates();
}

TEST(MenuTest, CheckboxFlipsBeforeItsCallback) {
  settle();
  takeUpdates();
  std::vector<bool> seen;
  std::shared_ptr<Window> window;
  auto cb = item({.Type = "checkbox",
                  .Click = [&](const MenuItemRef& self, const std::shared_ptr<Window>& w) {
                    seen.push_back(self->IsChecked());
                    window = w;
                  }});
  auto m = NewMenu({cb});
  click(cb);
  click(cb);
  // The item starts unchecked, so the first click shows the callback true and the second false.
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
  auto ups = takeUpdates();
  ASSERT_EQ(ups.size(), 2u);
  EXPECT_TRUE(ups[0].Checked);
  EXPECT_FALSE(ups[1].Checked);
}

TEST(MenuTest, ClicksOnUnknownOrGoneItemsDoNothing) {
  std::int64_t gone;
  int calls = 0;
  {
    auto it = item({.Click = [&](auto&, auto&) { ++calls; }});
    // The menu is dropped at once and the block's end drops the last reference to the item, so the
    // registry must not keep items alive by itself.
    NewMenu({it});
    gone = it->uid;
  }
  onMain([&] {
    menuItemClicked(gone, nullptr);
    menuItemClicked(0, nullptr);
    menuItemClicked(gone + 1000000, nullptr);
  });
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(lookupMenuItem(gone), nullptr);
}

TEST(MenuTest, BackendClickReachesTheCallbackOnTheMainThread) {
  std::atomic<bool> mainThread{false}, done{false};
  auto it = item({.Click = [&](auto&, auto&) {
    // Stored before done, so once the waiting loop sees done this result is there as well. Both
    // are atomic because two threads use them.
    mainThread = std::this_thread::get_id() == testing::MainThread();
    done = true;
  }});
  auto m = NewMenu({it});
  Be()->ClickMenuItem(it->uid);
  // The callback may run after ClickMenuItem has returned. Polling 2000 times for 1 ms gives it
  // about two seconds and then lets the test fail instead of hang.
  for (int i = 0; i < 2000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(done);
  EXPECT_TRUE(mainThread);
}

TEST(MenuTest, OneChangePostsOneUpdate) {
  settle();
  takeUpdates();
  auto a = item({.Label = "a"});
  auto loose = item({.Label = "never prepared"});
  // No menu has prepared this item, so the change must post nothing; an update from it would raise
  // the count of three below.
  loose->SetLabel("changed");  // stays in the model
  EXPECT_EQ(loose->Label, "changed");
  auto m = NewMenu({a});
  a->SetLabel("A");
  a->SetAccelerator("not validated++");
  a->SetVisible(false);
  EXPECT_FALSE(a->IsVisible());
  EXPECT_TRUE(a->IsEnabled());
  // Three setters give three updates in the order of the calls; they are not merged into one.
  auto ups = takeUpdates();
  ASSERT_EQ(ups.size(), 3u);
  EXPECT_EQ(ups[0].Label, "A");
  EXPECT_EQ(ups[1].Accelerator, "not validated++");
  EXPECT_FALSE(ups[2].Visible);
  for (const auto& u : ups) EXPECT_EQ(u.ID, a->uid);
}

TEST(MenuTest, AppendResendsTheApplicationMenu) {
  // Any menu's structural change re-sends the application menu (when there is one)
  // in one posted step; a menu that was only built sends nothing.
  settle();
  int before = 0;
  // The shared backend may hold such calls from earlier tests, so only the difference to this
  // count matters.
  onMain([&] { before = Be()->Count("SetApplicationMenu"); });
  auto m = NewMenu({item()});
  settle();
  int afterNew = 0;
  onMain([&] { afterNew = Be()->Count("SetApplicationMenu"); });
  EXPECT_EQ(afterNew, before);
  m->Append({item()});
  settle();
  int afterAppend = 0;
  onMain([&] { afterAppend = Be()->Count("SetApplicationMenu"); });
  EXPECT_EQ(afterAppend, before + (App.Menu() ? 1 : 0));
}

TEST(MenuTest, PopupHandsTheSnapshotToTheBackend) {
  auto it = item({.Label = "choice"});
  std::atomic<bool> clicked{false};
  it->Click = [&](auto&, auto&) { clicked = true; };
  auto m = NewMenu({it, item()});
  // popupChoice makes the fake backend act as if the user had picked this item. Clearing the log
  // first allows an exact comparison of the calls.
  onMain([&] { Be()->ClearCalls(); Be()->popupChoice = it->uid; });
  m->PopupAt(nullptr, 10, 20);
  m->Popup(nullptr);
  std::vector<std::string> calls;
  onMain([&] { calls = Be()->Calls(); });
  EXPECT_EQ(calls, (std::vector<std::string>{"PopupMenu 2 10,20", "PopupMenu 2 pointer"}));
  // The click can arrive after Popup has returned, so each pass lets the main thread run a task
  // before looking again.
  for (int i = 0; i < 2000 && !clicked; ++i) {
    onMain([] {});
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(clicked);
}

TEST(MenuTest, PopupOnTheMainThreadBeforeRunStops) {
  // Runs in a child process because the expected outcome ends the process, which would take the
  // whole test run with it.
  auto r = testing::RunChild("menu-popup-before-run");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.output.find("ruvi: Menu.Popup called before App.Run; call it once the application is ready "
                          "(App.WhenReady)"),
            std::string::npos)
      << r.output;
}

TEST(MenuTest, TheRegistryIsSweptAtMultiplesOf256Above256) {
  auto r = testing::RunChild("menu-sweep");
  EXPECT_EQ(r.status, 0) << r.output;
  // The registry's size, dead entries included, decides when it is swept. 256 is not above 256, so
  // the dead entries stay. At 512 they go, leaving the kept 511 and 512 itself. Registration 768
  // brings the size to 2 + 256 = 258, which is no multiple of 256, so nothing is swept there.
  EXPECT_EQ(r.output, "256: 256\n511: 511\n512: 2\n513: 3\n768: 258\n");
}

int childPopupBeforeRun() {
  internal::UseBackend(std::make_shared<testing::CountingBackend>());
  NewMenu({item()})->Popup(nullptr);
  // Reached only if Popup returns; the status 0 that follows then fails the parent's check.
  testing::Say("not stopped");
  return 0;
}

// Registrations 1 to 510 go away at once, 511 and 512 stay alive while 512 is
// registered, then 512 goes too.
int childSweep() {
  MenuItemRef keep;
  auto say = [](int n) { testing::Say(std::to_string(n) + ": " + std::to_string(internal::menuRegistrySize())); };
  for (int n = 1; n <= 768; ++n) {
    // Released at the end of each pass, so when the next item is registered the earlier ones are
    // gone, except the one held by keep.
    auto it = item();
    NewMenu({it});
    if (n == 511) keep = it;
    if (n == 256 || n == 511 || n == 512 || n == 513 || n == 768) say(n);
  }
  return 0;
}

// Constructing these objects registers the scenarios; the names must match those given to RunChild
// above.
const testing::ChildScenario popupBeforeRun("menu-popup-before-run", childPopupBeforeRun);
const testing::ChildScenario sweep("menu-sweep", childSweep);

}  // namespace
}  // namespace ruvi
