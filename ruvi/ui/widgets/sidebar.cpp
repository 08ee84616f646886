// The stock navigation sidebar: a scrolling, focusable outline of items bound to
// the selected item's id, collapsible sections with a turning disclosure arrow,
// and the pill-shaped badge shown beside an item. Keys and type-ahead act on the
// previous pass's items, kept in the sidebar's element-local "items".
#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "ruvi/ui/core/builders.hpp"
#include "ruvi/ui/widgets/controls.hpp"
#include "ruvi/ui/core/value_inputs.hpp"
#include "ruvi/ui/paint/svg.hpp"
#include "ruvi/ui/motion/motion.hpp"

namespace ruvi::ui {

namespace {

constexpr auto arrowTime = std::chrono::milliseconds(150);

// The keys of the sidebar's and its arrows' element-local values.
const ui::Key& itemsKey() {
  // Built on the first call and kept, so the calls that load and store the item list share one
  // key.
  static const ui::Key k{"items"};
  return k;
}
const ui::Key& openKey() {
  static const ui::Key k{"open"};
  return k;
}

// Whether label begins with prefix, ignoring the case of ASCII letters.
bool startsFolded(std::string_view label, std::string_view prefix) {
  // Also keeps label[i] in range below. An empty prefix would match any label, so next() tests for
  // one before it calls this.
  if (prefix.size() > label.size()) return false;
  for (size_t i = 0; i < prefix.size(); i++)
    if (std::tolower(static_cast<unsigned char>(label[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

// Writes id into the bound selection and reports the change on the sidebar.
void selectItem(sidebarBuild& b, const std::string& id) {
  *b.selected = id;
  // The selection is written even where the sidebar has no state; just the change report is
  // skipped.
  if (b.e->st) markChanged(b.e->st);
}

}  // namespace

// Returns the index to select, or -1 for no move. cur is -1 when nothing is selected, so Down
// gives min(0, count - 1) and Up gives max(-2, 0), both 0 in a filled list. For an empty list Down
// and End give -1 but Up and Home give 0, so the caller has to check the range.
int64_t sidebarBuild::next(int64_t cur, int key, std::string_view typed, bool fresh) const {
  const auto count = static_cast<int64_t>(last.size());
  int64_t next = -1;
  switch (key) {
    case platform::KeyDown:
      next = std::min(cur + 1, count - 1);
      break;
    case platform::KeyUp:
      next = std::max<int64_t>(cur - 1, 0);
      break;
    case platform::KeyHome:
      next = 0;
      break;
    case platform::KeyEnd:
      next = count - 1;
      break;
    default:
      break;
  }
  // Looked at after the key, so a matching title overrides the key's result and a miss leaves it.
  // count > 0 also guards the modulo below.
  if (fresh && !typed.empty() && count > 0) {
    // More letters start from the item before, so that they keep the selected item.
    const int64_t start = typed.size() == 1 ? cur : cur - 1;
    // Running i up to count tries each item once. With cur 3 and "b" over Apple, Banana, Cherry,
    // Brown, Date the indices are 4, 0, 1, so Banana is found; with "br" the start is 2 and index
    // 3, Brown, matches at once. Adding count keeps the index from going negative when start is
    // below -1.
    for (int64_t i = 1; i <= count; i++) {
      const int64_t idx = ((start + i) % count + count) % count;
      if (startsFolded(last[static_cast<size_t>(idx)].label, typed)) {
        next = idx;
        break;
      }
    }
  }
  return next;
}

// Looks up the selected id in last, lets next() pick a target and writes that item's id back. It
// works on last because coreSidebar has emptied items before it registers this action.
void sidebarBuild::keys() {
  if (!e->st) return;
  // Stays -1 when the selected id is empty or not among the previous items; of duplicate ids the
  // first counts.
  int64_t cur = -1;
  for (size_t i = 0; i < last.size(); i++)
    if (last[i].id == *selected) {
      cur = static_cast<int64_t>(i);
      break;
    }
  int key = platform::KeyNone;
  // Every key is registered in each pass; the first delivered one counts.
  for (const platform::Key k : {platform::KeyDown, platform::KeyUp, platform::KeyHome, platform::KeyEnd})
    if (e->Shortcut(0, k) && key == platform::KeyNone) key = k;
  state* st = e->st;
  const int64_t n = next(cur, key, st->typed, st->typing);
  // Drops -1, the 0 that Up and Home give for an empty list, and the item already selected. None
  // of these reports a change or marks the input as consumed.
  if (n < 0 || n >= static_cast<int64_t>(last.size()) || last[static_cast<size_t>(n)].id == *selected) return;
  selectItem(*this, last[static_cast<size_t>(n)].id);
  e->c->rt->consumed = true;
}

node* coreSidebar(context& c, std::string* selected, const std::function<void()>& fn) {
  // Checked before anything is built, since the items and the key handling dereference the pointer
  // without a test.
  if (!selected) base::Fatal("ui: Sidebar needs a string to bind, not a null pointer");
  const Theme& t = controlTheme(c);
  node* n = c.newElement(kindBox);
  n->flags |= flagScrollY | flagHover | flagFocusable | flagNavKeys;
  n->Padding(t.Space(2.5f));
  n->Gap(t.Space(0.5f));
  n->Background(t.Surface);
  n->shrink = 0;
  n->widget = "Sidebar";
  n->role = storedRole(platform::AccessRole::Tree);
  n->FocusRing(false);
  // The selected row draws the focus ring in its place, see coreSidebarItem.
  n->choosesItems = true;

  auto b = std::make_shared<sidebarBuild>();
  b->e = n;
  b->selected = selected;
  if (n->st) b->last = coreLocal<std::vector<sidebarEntry>>(n, itemsKey(), [] { return std::vector<sidebarEntry>{}; });
  // Put back after the children, so a sidebar built inside another one leaves the outer record
  // current for the items that follow.
  sidebarBuild* saved = c.sidebar;
  c.sidebar = b.get();
  c.children(n, [&] {
    if (fn) fn();
  });
  c.sidebar = saved;
  // Holds the items in build order, which is the order the keys step through. A collapsed section
  // builds no items, so they are missing here and the keys pass over them.
  if (n->st) coreLocal<std::vector<sidebarEntry>>(n, itemsKey(), [] { return std::vector<sidebarEntry>{}; }) = b->items;
  // The action still holds the record, so the stored list and the pointer to this pass's node are
  // removed from it.
  b->items.clear();
  node* chosen = b->chosen;
  b->chosen = nullptr;
  addInputAction(n, [b] { b->keys(); });
  n->ActiveDescendant(chosen);
  return n;
}

// A null open makes a fixed section: it is expanded, has no arrow and its header takes no clicks.
node* coreSidebarSection(context& c, std::string_view title, bool* open, const std::function<void()>& fn) {
  const Theme& t = controlTheme(c);
  // Read before newElement adds the section to the parent; afterwards the first section would
  // count itself as a predecessor and get the top margin.
  const bool hasPrev = c.parent && c.parent->first;
  node* n = c.newElement(kindBox);
  n->Gap(t.Space(0.5f));
  n->shrink = 0;
  n->role = 1;
  n->widget = "SidebarSection";
  if (hasPrev) n->margin[0] = t.Space(3);
  // Read once, so the arrow's target and the choice to build the items agree even if the header's
  // action flips *open.
  const bool expanded = open ? *open : true;
  c.children(n, [&] {
    node* h = rowDefaults(c.newElement(kindBox));
    h->Padding(t.Space(1), t.Space(2));
    h->Radius(t.Radius);
    h->role = storedRole(platform::AccessRole::TreeItem);
    h->Level(1);
    if (open) {
      h->flags |= flagClickable | flagHover;
      h->expandable = true;
      h->Expanded(*open);
      addInputAction(h, [h, open] {
        state* st = h->st;
        if (!st) return;
        bool toggle = false;
        // A request takes precedence over a click: above 0 asks for open, below 0 for collapsed.
        // It is cleared at once so that it acts a single time, and it counts as consumed even when
        // the section is already as asked, for example -1 on a collapsed one.
        if (st->expand != 0) {
          const bool want = st->expand > 0;
          st->expand = 0;
          toggle = *open != want;
          h->c->rt->consumed = true;
        } else {
          toggle = h->Clicked();
        }
        if (!toggle) return;
        *open = !*open;
        // The header was given the old value when it was built.
        h->Expanded(*open);
      });
    }
    c.children(h, [&] {
      node* label = coreText(c, title);
      label->FontSize(t.Rem(1) - 1);
      label->FontWeight(600);
      label->TextColor(t.TextMuted);
      label->Grow(1);
      label->SingleLine();
      if (open) {
        node* arrow = disclosureArrow(c, 0);
        // Animated whether or not the header is hovered; paintFn just decides if the current angle
        // is drawn.
        const float angle =
            arrow->AnimateTo(openKey(), expanded ? 90 : 0, Animation{.Duration = arrowTime, .Ease = EaseOut});
        arrow->paintFn = [arrow, h, angle](Painter& p, Rect r) {
          if (!h->Hovered()) return;
          p.StrokePath(disclosurePath(r, angle, arrow->dir & dirRTL), 1.5f, controlTheme(*arrow->c).TextMuted);
        };
      }
    });
    if (expanded) {
      // An item's level is depth + 1, so direct items are at 1 and those in a section at 2. The
      // sidebar may be null, as a section can be built outside one.
      if (c.sidebar) c.sidebar->depth++;
      if (fn) fn();
      if (c.sidebar) c.sidebar->depth--;
    }
  });
  return n;
}

node* coreSidebarItem(context& c, std::string_view id, std::shared_ptr<SVG> icon, std::string_view title) {
  const Theme& t = controlTheme(c);
  // Set before newElement, so that this row is the one keyed by the item's id and not by its place
  // among the others.
  c.nextKey = ui::Key(std::string(id));
  c.keySet = true;
  node* n = rowDefaults(c.newElement(kindBox));
  n->Gap(t.Space(2));
  n->Padding(t.Space(1.5f), t.Space(2));
  n->Radius(t.Radius);
  n->shrink = 0;
  n->role = storedRole(platform::AccessRole::TreeItem);
  n->widget = "SidebarItem";
  n->flags |= flagClickable | flagHover | flagListItem;

  // Outside a sidebar both stay false, and the row gets no level and no selecting action.
  bool selected = false, focused = false;
  if (sidebarBuild* b = c.sidebar) {
    n->Level(b->depth + 1);
    // Takes its own copy of the id, since the view's characters may be gone when the action runs.
    // Clicking the selected item returns before any change is marked.
    addInputAction(n, [n, sb = b->e, sel = b->selected, id = std::string(id)] {
      if (!n->Clicked() || *sel == id) return;
      *sel = id;
      if (sb->st) markChanged(sb->st);
    });
    focused = b->e->Focused();
    selected = *b->selected == id;
    b->items.push_back({std::string(id), std::string(title)});
    if (selected) b->chosen = n;
  }

  Color iconColor = t.Accent;
  n->checked = selected ? 2 : 1;
  if (selected) {
    if (focused) {
      n->Background(t.Accent);
      n->TextColor(t.AccentText);
      iconColor = t.AccentText;
    } else {
      n->Background(t.SurfacePressed);
    }
    // c.sidebar can't be null here, because selected is set only in the branch that tested it.
    node* sb = c.sidebar->e;
    n->DrawOver([n, sb](Painter& p, Rect r) {
      if (sb->FocusVisible()) p.FocusRing(r, n->radius);
    });
  } else {
    // Given to unselected rows alone, so hovering can't replace the selection's background.
    n->styleFn = [](node* row) {
      if (row->Hovered()) row->bg = controlTheme(*row->c).SurfaceHover;
    };
  }
  c.children(n, [&] {
    if (icon) {
      node* i = coreIcon(c, std::move(icon));
      i->Size(16, 16);
      i->shrink = 0;
      i->TextColor(iconColor);
    }
    node* label = coreText(c, title);
    label->Grow(1);
    label->SingleLine();
  });
  return n;
}

node* coreBadge(context& c, std::string_view text) {
  const Theme& t = controlTheme(c);
  node* n = c.newElement(kindBox);
  n->Padding(0, t.Space(1.5f));
  n->Radius(999);
  // A tenth of the text colour's opacity: an alpha of 255 becomes 25.5, rounded to 26.
  n->Background(t.Text.Alpha(0.1f));
  n->shrink = 0;
  n->widget = "Badge";
  c.children(n, [&] {
    node* label = coreText(c, text);
    label->FontSize(t.Rem(1) - 2);
    label->SingleLine();
  });
  return n;
}

Element Sidebar(Context& ctx, std::string* selected, const std::function<void()>& items) {
  return buildElement(ctx, [&](context& c) { return coreSidebar(c, selected, items); });
}
Element SidebarSection(Context& ctx, std::string_view title, bool* open, const std::function<void()>& items) {
  return buildElement(ctx, [&](context& c) { return coreSidebarSection(c, title, open, items); });
}
Element SidebarItem(Context& ctx, std::string_view id, std::shared_ptr<SVG> icon, std::string_view label) {
  // The lambda moves icon out of this function's parameter, so it can be run just once.
  return buildElement(ctx, [&](context& c) { return coreSidebarItem(c, id, std::move(icon), label); });
}
Element Badge(Context& ctx, std::string_view text) {
  return buildElement(ctx, [&](context& c) { return coreBadge(c, text); });
}

}  // namespace ruvi::ui
