// Moving focus by keyboard: Tab and Shift+Tab over the Tab order of the last
// commit (inside the open modal, wrapping around), and focus groups, a row or
// column of controls that is one Tab stop whose members the arrow keys rove
// through and which remembers the member focused last.
#include "base/utf8.hpp"
#include "ruvi/ui/text/editor.hpp"
#include "ruvi/ui/core/engine.hpp"

namespace ruvi::ui {

namespace {

uint64_t lookup(const std::unordered_map<uint64_t, uint64_t>& m, uint64_t k) {
  auto it = m.find(k);
  return it == m.end() ? 0 : it->second;
}

}  // namespace

bool engine::tabStop(uint64_t id) {
  auto it = states.find(id);
  if (it != states.end() && (it->second->flags & flagNoTabStop)) return false;
  const uint64_t g = lookup(memberOf, id);
  if (g == 0) return true;
  // A group is entered on its remembered member, else its checked one, else its first.
  if (const uint64_t last = lookup(groupLast, g); last != 0 && lookup(memberOf, last) == g) return id == last;
  if (auto gi = groups.find(g); gi != groups.end() && gi->second.checked != 0) return id == gi->second.checked;
  for (uint64_t e : focusOrder)
    if (lookup(memberOf, e) == g) return id == e;
  return false;
}

void engine::noteGroups() {
  memberOf.clear();
  for (size_t i = 0; i < focusOrder.size(); i++)
    if (focusScopes[i].group != 0) memberOf[focusOrder[i]] = focusScopes[i].group;
  std::erase_if(groupLast, [&](const auto& kv) { return !groups.contains(kv.first); });
  if (const uint64_t g = lookup(memberOf, focused); g != 0) groupLast[g] = focused;
}

void engine::keyboardFocus(uint64_t id) {
  focused = id;
  focusVisible = true;
  blinkStart = now();
  reveal(id);
}

void engine::moveFocus(bool backward) {
  tabList.clear();
  for (size_t i = 0; i < focusOrder.size(); i++)
    if (modal == 0 || focusScopes[i].modal == modal) tabList.push_back(focusOrder[i]);
  const int n = static_cast<int>(tabList.size());
  if (n == 0) return;
  int cur = -1;
  for (int i = 0; i < n; i++)
    if (tabList[static_cast<size_t>(i)] == focused) {
      cur = i;
      break;
    }
  const uint64_t g = lookup(memberOf, focused);
  const int step = backward ? -1 : 1;
  uint64_t target = 0;
  for (int k = 1; k <= n && target == 0; k++) {
    // From nothing, Tab starts at the first entry and Shift+Tab at the last.
    const int i = cur < 0 ? (backward ? n - k : k - 1) : (cur + step * k + 2 * n) % n;
    const uint64_t id = tabList[static_cast<size_t>(i)];
    if (tabStop(id) && (g == 0 || lookup(memberOf, id) != g)) target = id;
  }
  if (target == 0) return;
  keyboardFocus(target);
  state* st = focusedState();
  if (!st) return;
  if (textEditor* ed = st->editor.get()) {
    // A field reached by Tab has all its text selected.
    ed->visualSelection = false;
    ed->selected.clear();
    ed->anchor = 0;
    ed->caret = ed->buf.n;
  }
  if (st->webView) host->tabIntoWebView(st->webView, backward);
}

bool engine::groupKey(platform::Modifiers m, platform::Key key) {
  const uint64_t g = lookup(memberOf, focused);
  if (g == 0 || m != 0) return false;
  auto gi = groups.find(g);
  if (gi == groups.end()) return false;
  tabList.clear();
  for (uint64_t id : focusOrder)
    if (lookup(memberOf, id) == g) tabList.push_back(id);
  const size_t n = tabList.size();
  size_t cur = 0;
  while (cur < n && tabList[cur] != focused) cur++;
  if (cur == n) return false;
  const bool horizontal = gi->second.orient & 1, vertical = gi->second.orient & 2;
  platform::Key forward = platform::KeyRight, back = platform::KeyLeft;
  if (gi->second.rtl) std::swap(forward, back);
  size_t to;
  if ((horizontal && key == forward) || (vertical && key == platform::KeyDown))
    to = (cur + 1) % n;
  else if ((horizontal && key == back) || (vertical && key == platform::KeyUp))
    to = (cur + n - 1) % n;
  else if (key == platform::KeyHome)
    to = 0;
  else if (key == platform::KeyEnd)
    to = n - 1;
  else
    return false;
  const uint64_t id = tabList[to];
  keyboardFocus(id);
  groupLast[g] = id;
  requestFrame();
  return true;
}

}  // namespace ruvi::ui
