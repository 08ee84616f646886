// The stock two-pane split view: a first pane of a bound width, a one-point
// divider that the keyboard moves and a wider grab area over it that the pointer
// drags, and the second pane taking the rest.
#include <algorithm>

#include "base/log.hpp"
#include "ruvi/internal/l10n/l10n.hpp"
#include "ruvi/ui/core/builders.hpp"
#include "ruvi/ui/paint/paint.hpp"
#include "ruvi/ui/widgets/controls.hpp"
#include "ruvi/ui/core/value_inputs.hpp"

namespace ruvi::ui {

// Keeps v between m and w - 1 - m, which leaves one point for the line and m for the second pane:
// with w 400 and m 40, 500 becomes 359 and 10 becomes 40. A w of 0 means no known width and skips
// the upper limit. The minimum is applied last, so it wins in a narrow track: w 60 gives 19, then
// 40.
float fitSplit(float v, float w, float m) {
  if (w > 0) v = std::min(v, w - 1 - m);
  return std::max(v, m);
}

namespace {

// What the Split's input actions need after the builder returns.
struct splitBinding {
  // Copied into the input actions, so the bound float has to outlive them.
  node* e = nullptr;
  float* size = nullptr;
  float w = 0, m = 0;
  // The only way the Split writes the size.
  void set(float v) const {
    v = fitSplit(v, w, m);
    // Pushing on against a limit gives the same size again and reports no change.
    if (v == *size) return;
    *size = v;
    if (e->st) markChanged(e->st);
    e->c->rt->consumed = true;
  }
};

}  // namespace

node* split(context& c, float* size, const std::function<void()>& first, const std::function<void()>& second) {
  if (!size) base::Fatal("ui: Split needs a float to bind, not a null pointer");
  const Theme& t = controlTheme(c);
  // At 4 points a unit these are 40, 10 and 6.
  const float m = t.Space(10), step = t.Space(2.5f), h = t.Space(1.5f);
  node* n = rowDefaults(c.newElement(kindBox));
  n->align = AlignStretch;
  n->widget = "Split";
  c.children(n, [&] {
    node* track = rowDefaults(c.newElement(kindBox));
    track->Grow(1);
    track->align = AlignStretch;
    track->MinWidth(0);
    // The width the track's state already holds; without a state it is 0, which lifts the upper
    // limit.
    const float w = track->st ? track->st->w : 0;
    // The size to move from, limited to the track without writing the bound value. A size of m or
    // less is kept as given.
    const float px = (w > 0 && *size > m) ? std::max(std::min(*size, w - 1 - m), m) : *size;
    const splitBinding b{n, size, w, m};
    c.children(track, [&] {
      node* one = c.newElement(kindBox);
      one->shrink = 1;
      one->flags |= flagClipX | flagClipY;
      one->Width(*size);
      // A bound size below m lowers the minimum too, so the pane can be that narrow.
      one->MinWidth(std::min(*size, m));
      c.children(one, [&] {
        if (first) first();
      });

      node* line = c.newElement(kindBox);
      line->shrink = 0;
      line->Width(1);
      line->flags |= flagFocusable;
      line->FocusRing(false);
      line->role = storedRole(platform::AccessRole::Splitter);
      line->Label(l10n::format(c.rt->lang, "divider", {}));
      line->widget = "Divider";
      line->Range(m, std::max(w - 1 - m, m), px);
      line->Step(step);
      addInputAction(line, [line, b, px, step] {
        const bool rtl = line->dir & dirRTL;
        // Steps from px, so a size of 900 shown as 359 goes to 349 on the first press. Right to
        // left, the first pane is on the right and Left widens it.
        if (line->Shortcut(0, platform::KeyLeft)) b.set(rtl ? px + step : px - step);
        if (line->Shortcut(0, platform::KeyRight)) b.set(rtl ? px - step : px + step);
      });

      node* two = c.newElement(kindBox);
      two->Grow(1);
      two->shrink = 1;
      two->flags |= flagClipX | flagClipY;
      two->MinWidth(m);
      c.children(two, [&] {
        if (second) second();
      });

      // The grab area lies over the line, centred on it, wider than it.
      node* grab = c.newElement(kindBox);
      grab->Absolute();
      grab->placeOn = line;
      grab->flags |= flagDraggable | flagHover;
      grab->Top(0);
      grab->Bottom(0);
      // Half of what exceeds the line: a width of 6 gives -2.5, so the area reaches 2.5 points
      // past either side.
      grab->Start(-(h - 1) / 2);
      grab->Width(h);
      grab->Cursor(ui::Cursor::ResizeLeftRight);
      // Counts a moving drag as consumed even at a limit, where set() returns early.
      if (grab->st && grab->st->pressed && (grab->st->dragX != 0 || grab->st->dragY != 0)) c.rt->consumed = true;
      addInputAction(grab, [grab, line, b, px] {
        state* st = grab->st;
        if (!st || !st->pressed || inputDisabled(grab)) return;
        // Pressing focuses the line, so the arrow keys can carry on from the drag.
        line->Focus();
        const float dx = st->dragX;
        if (dx != 0) b.set((grab->dir & dirRTL) ? px - dx : px + dx);
      });
      line->Draw([line, grab](Painter& p, Rect r) {
        const Theme& th = controlTheme(*line->c);
        const bool active = (grab->st && grab->st->pressed) || grab->Hovered();
        p.Fill(r, active ? th.Accent : th.Border, 0);
      });
      // The focus belongs to the line, but its ring is drawn around the wider grab area.
      grab->Draw([line](Painter& p, Rect r) {
        if (line->FocusVisible()) p.FocusRing(r, {});
      });
    });
  });
  return n;
}

node* coreSplit(context& c, float* size, const std::function<void()>& first, const std::function<void()>& second) {
  return split(c, size, first, second);
}

Element Split(Context& ctx, float* size, const std::function<void()>& first, const std::function<void()>& second) {
  return buildElement(ctx, [&](context& c) { return coreSplit(c, size, first, second); });
}

}  // namespace ruvi::ui
