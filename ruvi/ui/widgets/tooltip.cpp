// Tooltips: once per pass the window decides which single element's tooltip is
// visible (under the pointer after a delay, or the keyboard-focused one at once)
// and builds it as an inverted bubble above its element in the overlay layer.
#include <chrono>

#include "ruvi/ui/core/builders.hpp"
#include "ruvi/ui/widgets/controls.hpp"

namespace ruvi::ui {

namespace {

using namespace std::chrono_literals;

constexpr auto hoverDelay = 600ms;
constexpr auto warmGap = 400ms;
// Enough for any real tree; stops a walk over attachments that form a loop.
constexpr int maxPressSteps = 1000;

}  // namespace

bool engine::pressedWithin(uint64_t id) const {
  for (uint64_t down : downs) {
    auto it = states.find(down);
    for (int step = 0; step < maxPressSteps && it != states.end(); step++) {
      const state* s = it->second.get();
      if (s->id == id) return true;
      const uint64_t up = s->anchor ? s->anchor : s->parent;
      if (up == 0) break;
      it = states.find(up);
    }
  }
  return false;
}

uint64_t engine::showTooltip(context& c) {
  tooltips& t = tips;
  if (t.frame == frame && t.pass == pass) return t.shown;
  t.frame = frame;
  t.pass = pass;
  const timePoint now = c.now;
  if (t.shown != 0) t.lastShown = now;

  const auto hasTip = [&](uint64_t id) {
    auto it = states.find(id);
    return it != states.end() && it->second->tip && !(it->second->flags & flagDisabled);
  };
  uint64_t h = 0;
  for (uint64_t id : hover)
    if (hasTip(id)) {
      h = id;
      break;
    }
  if (h != t.hover) {
    t.hover = h;
    t.hoverSince = now;
  }
  const uint64_t f = focusVisible && windowFocus() && focused != 0 && hasTip(focused) ? focused : 0;
  if (f != t.focus) {
    t.focus = f;
    t.focusSince = now;
  }
  if (t.dismissed != t.hover && t.dismissed != t.focus) t.dismissed = 0;
  // Pressing the pointer hides the tooltip of the element under it.
  if (pressed && pressed->pressed && t.hover != 0) t.dismissed = t.hover;

  t.shown = 0;
  t.byFocus = false;
  const uint64_t hc = t.hover == t.dismissed ? 0 : t.hover;
  const uint64_t fc = t.focus == t.dismissed ? 0 : t.focus;
  // The newer cause wins; a tie goes to focus, which shows without delay.
  if (fc != 0 && (hc == 0 || t.focusSince >= t.hoverSince)) {
    t.shown = fc;
    t.byFocus = true;
    return fc;
  }
  if (hc == 0) return 0;
  // Arriving just after another tooltip was visible skips the delay.
  const bool warm = t.lastShown != timePoint{} && t.hoverSince - t.lastShown <= warmGap;
  const auto wait = hoverDelay - (now - t.hoverSince);
  if (wait > timePoint::duration{0} && !warm) {
    scheduleAt(now + wait);
    return 0;
  }
  t.shown = hc;
  return hc;
}

std::pair<node*, bool> tooltipBase(context& c, node* target, const std::function<void(node*)>& content) {
  target->flags |= flagHover;
  target->tip = true;
  engine* e = c.rt;
  if (!e || !target->st) return {};
  // The click count is read, not queried: asking would make the target clickable.
  if (target->st->clicks > 0 || e->pressedWithin(target->id)) e->tips.dismissed = target->id;
  if (c.inert) return {};
  if (e->showTooltip(c) != target->id || e->tips.dismissed == target->id) return {};

  node* bubble = nullptr;
  coreOverlay(c, [&] {
    bubble = c.newElement(kindBox);
    bubble->Absolute();
    bubble->PassThrough();
    bubble->role = storedRole(platform::AccessRole::Tooltip);
    if (content) content(bubble);
    if (!bubble->placeOn) bubble->AttachTo(target, AnchorTop, AnchorBottom);
  });
  if (bubble->OverlayShortcut(0, platform::KeyEscape)) e->tips.dismissed = target->id;
  return {bubble, e->tips.byFocus};
}

void engine::attachTooltip(node* n, std::string_view text, Color bg, Color fg) {
  const Theme& t = controlTheme(c);
  // The content is reached through one reference, so that the function made of it
  // on every pass, shown or not, holds it without allocating.
  const struct {
    context& c;
    node* n;
    std::string_view text;
    Color bg, fg;
    const Theme& t;
  } tip{c, n, text, bg, fg, t};
  tooltipBase(c, n, [&tip](node* b) {
    const Theme& t = tip.t;
    b->MaxWidth(t.Space(80));
    b->Padding(t.Space(1.25f), t.Space(2));
    b->Radius(t.Space(1.25f));
    b->Background(tip.bg);
    b->TextColor(tip.fg);
    b->FontSize(t.Rem(1) - 1);
    b->Shadow(0, 2, 8, 0, RGBA(0, 0, 0, 51));
    tip.c.children(b, [&] { coreText(tip.c, tip.text); });
    b->AttachTo(tip.n, AnchorTop, AnchorBottom);
    b->Margin(0, 0, t.Space(1.5f), 0);
  });
}

}  // namespace ruvi::ui
