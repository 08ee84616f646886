// The small stock widgets: spacer, divider, horizontal scroller, text link, image,
// the disclosure arrow of collapsible sections, the selected look, and fitting a
// table column to its content.
#include <algorithm>

#include "base/log.hpp"
#include "base/text.hpp"
#include "ruvi/ui/paint/bitmap.hpp"
#include "ruvi/ui/core/builders.hpp"
#include "ruvi/ui/widgets/controls.hpp"
#include "ruvi/ui/core/value_inputs.hpp"
#include "ruvi/ui/layout/layout.hpp"
#include "ruvi/ui/paint/pathmask.hpp"
#include "ruvi/ui/paint/svg.hpp"

namespace ruvi::ui {

// Decides where a click leads without acting on it. An empty target goes nowhere, a path inside a
// router is pushed, and everything else is opened by the host: "/settings" is pushed in a router
// but opened outside one.
linkRoute linkRouteFor(bool inRouter, std::string_view target) {
  if (target.empty()) return linkRoute::none;
  return inRouter && isPath(target) ? linkRoute::push : linkRoute::open;
}

node* coreText(context& c, std::string_view text) {
  node* n = c.newElement(kindText);
  n->text.assign(text);
  return n;
}

node* coreSpacer(context& c) {
  node* n = c.newElement(kindBox);
  n->grow = 1;
  // With an automatic basis replaced by zero, spacers in one container divide the free space by
  // their grow factors alone. A basis that is already set is kept.
  if (n->basis.u == unitAuto) n->basis = {0, unitPercent};
  return n;
}

node* coreDivider(context& c) {
  // Without a parent the divider counts as standing in a column and becomes a horizontal line.
  const bool inRow = c.parent && c.parent->row;
  node* n = c.newElement(kindBox);
  n->Background(controlTheme(c).Border);
  // Keeps the one-point line from being squeezed away when the container is too small.
  n->shrink = 0;
  // Stretches the line across the container even when the container aligns its children otherwise.
  n->self = AlignStretch;
  if (inRow)
    n->Width(1);
  else
    n->Height(1);
  return n;
}

node* coreScrollHorizontal(context& c) {
  node* n = rowDefaults(c.newElement(kindBox));
  n->flags |= flagScrollX | flagHover;
  return n;
}

node* coreLink(context& c, std::string_view label, std::string_view target) {
  node* n = coreText(c, label);
  n->TextColor(controlTheme(c).Accent);
  n->Cursor(ui::Cursor::Pointer);
  n->flags |= flagFocusable;
  n->widget.assign("Link");
  n->role = storedRole(platform::AccessRole::Link);
  Router* router = c.router;
  // The action outlives this call, so it owns a copy of the target; the caller's view may be gone
  // by the time it runs.
  addInputAction(n, [n, router, target = std::string(target)] {
    // No click maps to none, so the underline below is still handled in every run, whatever the
    // target is.
    switch (n->Clicked() ? linkRouteFor(router != nullptr, target) : linkRoute::none) {
      case linkRoute::push:
        routerPush(router, target);
        break;
      case linkRoute::open:
        if (n->c->rt->host) n->c->rt->host->openURL(target, nullptr);
        break;
      case linkRoute::none:
        break;
    }
    if (n->Hovered()) n->Underline();
  });
  return n;
}

node* coreImage(context& c, std::shared_ptr<ImageSource> src) {
  node* n = c.newElement(kindImage);
  if (!src) return n;
  if (auto b = std::dynamic_pointer_cast<Bitmap>(src))
    n->image = std::move(b);
  else if (auto s = std::dynamic_pointer_cast<SVG>(src))
    n->svg = std::move(s);
  const auto [w, h] = src->imageSize();
  // A source without height leaves the aspect untouched instead of dividing by zero.
  if (h > 0) n->aspect = w / h;
  return n;
}

Path disclosurePath(Rect r, float angle, bool rtl) {
  const float cx = r.X + r.W / 2, cy = r.Y + r.H / 2;
  const float s = 0.125f * r.W;
  const float d = rtl ? -1 : 1;
  // Right to left mirrors the shape and also reverses the turn, so 90 degrees points down in both
  // directions: with s = 2 the mirrored tip (-2, 0) turned by -90 lands on (0, 2).
  const auto rot = rotate(cx, cy, rtl ? -angle : angle);
  const Point a = rot(-d * s, -2 * s), b = rot(d * s, 0), e = rot(-d * s, 2 * s);
  Path p;
  p.MoveTo(a.X, a.Y).LineTo(b.X, b.Y).LineTo(e.X, e.Y);
  return p;
}

node* disclosureArrow(context& c, float angle) {
  const Theme& t = controlTheme(c);
  node* n = c.newElement(kindBox);
  n->Size(t.Space(4), t.Space(4));
  n->shrink = 0;
  // Direction and theme are read when the arrow is painted; only the angle is fixed at build time.
  n->Draw([n, angle](Painter& p, Rect r) {
    p.StrokePath(disclosurePath(r, angle, n->dir & dirRTL), 1.5f, controlTheme(*n->c).TextMuted);
  });
  return n;
}

// Stores 2 for selected and 1 for not selected. Selecting replaces colours set earlier in the
// chain, while false leaves them alone.
node* node::Selected(bool selected) {
  if (!selected) {
    checked = 1;
    return this;
  }
  checked = 2;
  if (c && c->theme) {
    Background(c->theme->Accent);
    TextColor(c->theme->AccentText);
  }
  return this;
}

Element Element::Selected(bool selected) const {
  ui::node* n = node();
  if (!n) return {};
  n->Selected(selected);
  return *this;
}

void tableFit::apply() {
  if (done) return;
  // Set before any work, so a request takes effect once however often it is applied.
  done = true;
  if (drag) drag->fit.clear();
  float w = 0;
  for (node* cell : cells) {
    // Drops the old width first, so that the measurement follows the cell's content.
    cell->width = {};
    w = std::max(w, intrinsic(cell, true));
  }
  // Needs a second pass, because the widest cell is known only after all have been measured.
  // Without grow and shrink each cell keeps exactly that width.
  for (node* cell : cells) {
    cell->Width(w);
    cell->grow = 0;
    cell->shrink = 0;
  }
  if (layout) layout->Widths[id] = w;
}

// Expects a node whose colFit is set; the pointer is not checked.
void applyTableFit(node* n) { n->colFit->apply(); }

// ---- builders ----

std::string textf(std::string_view format, fmt::printf_args args) {
  try {
    return fmt::vsprintf(format, args);
  } catch (const fmt::format_error& e) {
    // Has to end the program, since there is no string to return after it.
    base::Fatalf("ui: Textf format {} does not fit its arguments: {}", base::Quote(format), e.what());
  }
}

Element Spacer(Context& ctx) { return buildElement(ctx, coreSpacer); }
Element Divider(Context& ctx) { return buildElement(ctx, coreDivider); }
Element ScrollHorizontal(Context& ctx) { return buildElement(ctx, coreScrollHorizontal); }
Element Link(Context& ctx, std::string_view label, std::string_view target) {
  return buildElement(ctx, [&](context& c) { return coreLink(c, label, target); });
}
Element Image(Context& ctx, std::shared_ptr<ImageSource> src) {
  // Moves the source out of the parameter, so the builder may run only once.
  return buildElement(ctx, [&](context& c) { return coreImage(c, std::move(src)); });
}

}  // namespace ruvi::ui
