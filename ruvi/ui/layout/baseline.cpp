// Alignment of a container's children on their first text baselines; a control
// without text sits centred on the reference text.
#include <algorithm>

#include "ruvi/internal/text/layout.hpp"
#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/layout/forms.hpp"

namespace ruvi::ui {

namespace {

bool outOfFlow(const node* n) { return n->flags & flagOutOfFlow; }
bool invisible(const node* n) { return n->flags & flagInvisible; }

}  // namespace

const text::Line* firstLine(const node* n) {
  if (invisible(n)) return nullptr;
  if (n->kind == kindText) return n->tl && !n->tl->Lines.empty() ? &n->tl->Lines.front() : nullptr;
  // A text input's lines belong to its editor, which lays them out itself.
  if (n->kind == kindInput) return nullptr;
  for (const node* c = n->first; c; c = c->next) {
    if (outOfFlow(c)) continue;
    if (const text::Line* l = firstLine(c)) return l;
  }
  return nullptr;
}

bool firstBaseline(const node* n, float& baseline) {
  if (invisible(n)) return false;
  if (n->kind == kindText) {
    const text::Line* l = firstLine(n);
    if (!l) return false;
    baseline = n->border[0] + n->pad[0] + l->Baseline;
    return true;
  }
  if (n->kind == kindInput) return false;
  for (const node* c = n->first; c; c = c->next) {
    if (outOfFlow(c) || invisible(c)) continue;
    float b;
    if (firstBaseline(c, b)) {
      baseline = c->y + b;
      return true;
    }
  }
  return false;
}

bool firstControl(const node* n, float& top, float& height) {
  if ((n->flags & (flagClickable | flagFocusable | flagTakesText)) || !n->first) {
    top = 0;
    height = n->h;
    return n->h > 0;
  }
  for (const node* c = n->first; c; c = c->next) {
    if (outOfFlow(c) || invisible(c)) continue;
    float t, h;
    if (firstControl(c, t, h)) {
      top = c->y + t;
      height = h;
      return true;
    }
  }
  return false;
}

void alignBaselines(node* n) {
  const text::Line* ref = nullptr;
  for (const node* c = n->first; c && !ref; c = c->next) {
    if (outOfFlow(c)) continue;
    const text::Line* l = firstLine(c);
    if (l && l->Ascent != 0) ref = l;
  }
  if (!ref) return;
  const float A = ref->Ascent, D = ref->Descent;
  // Two walks over the children: the target line, then the moves. A child's
  // baseline is kept in its y until the second walk (y + b is what counts).
  auto baselineOf = [&](const node* c, float& b) {
    if (outOfFlow(c)) return false;
    if (firstBaseline(c, b)) return true;
    float t, hc;
    if (!firstControl(c, t, hc)) return false;
    b = t + hc / 2 + (A - D) / 2;
    return true;
  };
  float target = 0;
  for (const node* c = n->first; c; c = c->next) {
    float b;
    if (baselineOf(c, b)) target = std::max(target, c->y + b);
  }
  for (node* c = n->first; c; c = c->next) {
    float b;
    if (baselineOf(c, b)) c->y = target - b;
  }
}

}  // namespace ruvi::ui
