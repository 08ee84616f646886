// The drawn indicators: the progress bar (a fraction, or an endless sweep) and the
// activity spinner. Both take their phase from the frame time, not from element
// state, so they move in repaint-only frames without the view running, and every
// indicator of a window shows the same phase.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "ruvi/ui/core/builders.hpp"
#include "ruvi/ui/paint/paint.hpp"
#include "ruvi/ui/widgets/controls.hpp"
#include "ruvi/ui/paint/pathmask.hpp"

namespace ruvi::ui {

namespace {

constexpr int64_t sweepMS = 1400;  // one pass of the indeterminate sweep
constexpr int64_t spinMS = 900;    // one turn of the spinner: twelve 75 ms steps
constexpr int spokes = 12;

constexpr uint8_t progressRole = storedRole(platform::AccessRole::ProgressIndicator);

// The frame time in milliseconds modulo period.
int64_t phaseMS(const Painter& p, int64_t period) {
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(p.Now().time_since_epoch()).count();
  return ((ms % period) + period) % period;
}

}  // namespace

node* coreProgress(context& c, double value) {
  const Theme& t = controlTheme(c);
  node* n = c.newElement(kindBox);
  n->Height(t.Space(1.5f));
  n->Radius(t.Space(0.75f));
  n->Background(t.Border);
  n->Clip();
  n->role = progressRole;
  n->accRange = {0, 1, value};
  n->hasRange = true;
  // The painter reads the value back from the element's range and the colours
  // from the pass's theme, so the function keeps one pointer and no storage.
  n->Draw([n](Painter& p, Rect b) {
    const Theme& th = controlTheme(*n->c);
    const double value = n->accRange[2];
    const float r = th.Space(0.75f);
    const bool fromRight = ((n->dir & dirRTL) != 0) != n->reverse;
    if (value >= 0) {
      const float fw = static_cast<float>(std::min(value, 1.0)) * b.W;
      p.Fill({fromRight ? b.X + b.W - fw : b.X, b.Y, fw, b.H}, th.Accent, r);
      return;
    }
    p.AnimationFrame();
    const float phase = static_cast<float>(phaseMS(p, sweepMS)) / sweepMS;
    const float s = 0.3f * b.W;
    const float left = fromRight ? b.X + b.W - (b.W + s) * phase : b.X - s + (b.W + s) * phase;
    p.Clip(b, r, [&] { p.Fill({left, b.Y, s, b.H}, th.Accent, r); });
  });
  return n;
}

node* coreSpinner(context& c) {
  const Theme& t = controlTheme(c);
  node* n = c.newElement(kindBox);
  const float side = t.Rem(1.25f);
  n->Size(side, side);
  n->shrink = 0;
  n->role = progressRole;
  n->accRange = {0, 1, -1};
  n->hasRange = true;
  n->TextColor(t.TextMuted);
  n->widget.assign("Spinner");
  n->Draw([n](Painter& p, Rect b) {
    const int64_t m = phaseMS(p, spinMS);
    const int64_t active = m * spokes / spinMS;
    // Nothing changes until the next step, so no frame is asked for before it.
    p.After(std::chrono::milliseconds((active + 1) * (spinMS / spokes) - m));
    const Color color = n->resolvedText().ts.color;
    const float cx = b.X + b.W / 2, cy = b.Y + b.H / 2;
    // One path per painting thread, its storage kept: a turning spinner paints
    // without allocating.
    thread_local Path spoke;
    for (int i = 0; i < spokes; i++) {
      const auto rot = rotate(cx, cy, 30.0f * static_cast<float>(i));
      const Point from = rot(0, -0.22f * b.W), to = rot(0, -0.46f * b.W);
      const int64_t age = ((active - i) % spokes + spokes) % spokes;
      spoke.Reset().MoveTo(from.X, from.Y).LineTo(to.X, to.Y);
      p.StrokePath(spoke, 0.09f * b.W, color.Alpha(1 - 0.85f * static_cast<float>(age) / spokes));
    }
  });
  return n;
}

Element Progress(Context& ctx, double fraction) {
  return buildElement(ctx, [&](context& c) { return coreProgress(c, fraction); });
}
Element Spinner(Context& ctx) { return buildElement(ctx, coreSpinner); }

}  // namespace ruvi::ui
