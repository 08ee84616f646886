// Toolbar overflow: a toolbar is a row of controls whose last child is its "more"
// button. Each layout first fits the controls into the row's width; the ones that
// do not fit leave the flow, are hidden, and become entries of the toolbar's
// overflow list for the "more" button to present.
#include <vector>

#include "ruvi/ui/widgets/controls.hpp"
#include "ruvi/ui/layout/layout.hpp"

namespace ruvi::ui {

namespace {

// Hidden by a fitting: out of the row's flow and not painted.
constexpr uint32_t collapsedFlags = flagOutOfFlow | flagInvisible;

void collapse(node* n) {
  n->collapsed = true;
  n->flags |= collapsedFlags;
}

// The room an item takes in the row, margins included.
float outerWidth(node* n) { return intrinsic(n, true) + n->marginX(); }

void appendTexts(const node* n, std::string& out) {
  if (n->flags & flagInvisible) return;
  if (n->kind == kindText) {
    // A text holds its inline children's texts already.
    if (n->text.empty()) return;
    if (!out.empty()) out += ' ';
    out += n->text;
    return;
  }
  for (const node* c = n->first; c; c = c->next) appendTexts(c, out);
}

}  // namespace

std::string node::innerText() const {
  std::string out;
  appendTexts(this, out);
  return out;
}

void appendToolbarItems(std::vector<toolbarItem>& items, const node* n) {
  if (!(n->flags & (flagClickable | flagMenuButton))) {
    for (const node* c = n->first; c; c = c->next) appendToolbarItems(items, c);
    return;
  }
  toolbarItem it;
  it.id = n->id;
  it.label = n->label.empty() ? n->innerText() : n->label;
  it.toggle = n->flags & flagToggle;
  it.checked = n->checked == 2;
  it.menu = n->flags & flagMenuButton;
  it.disabled = n->IsDisabled();
  items.push_back(std::move(it));
}

void layoutToolbar(node* n, float width) {
  std::vector<toolbarItem>& list = *n->overflow;
  list.clear();
  // The items are the children in flow once the last fitting's collapses are
  // undone; the last is the "more" button, the ones before it the candidates.
  node* more = nullptr;
  for (node* c = n->first; c; c = c->next) {
    if (c->collapsed) {
      c->flags &= ~collapsedFlags;
      c->collapsed = false;
    }
    if (!(c->flags & flagOutOfFlow)) more = c;
  }
  if (!more) return;
  const auto candidates = [&](auto&& fn) {
    for (node* c = n->first; c != more; c = c->next)
      if (!(c->flags & flagOutOfFlow)) fn(c);
  };
  float total = 0;
  int count = 0;
  candidates([&](node* c) { total += outerWidth(c) + (count++ > 0 ? n->gapX : 0); });
  // The kept candidates are always a prefix: a narrower control never jumps a
  // wider one before it.
  int kept = count;
  if (total > width + 0.5f) {
    const float avail = width - outerWidth(more) - n->gapX + 0.5f;
    float sum = 0;
    int i = 0;
    bool full = false;
    kept = 0;
    candidates([&](node* c) {
      if (full) return;
      const float next = sum + outerWidth(c) + (i++ > 0 ? n->gapX : 0);
      if (next > avail) {
        full = true;
        return;
      }
      sum = next;
      kept++;
    });
  }
  // Entries of a group of controls are set apart by separators before and after.
  bool lastWasGroup = false;
  int i = 0;
  candidates([&](node* c) {
    if (i++ < kept) return;
    const size_t from = list.size();
    appendToolbarItems(list, c);
    const size_t added = list.size() - from;
    if (added > 0) {
      if (added > 1 || lastWasGroup) list[from].startsGroup = true;
      lastWasGroup = added > 1;
    }
    collapse(c);
  });
  if (kept == count) collapse(more);
}

}  // namespace ruvi::ui
