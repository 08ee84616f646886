// Content transitions: a text, icon or image element whose content changes paints
// the old and the new content together while a progress value moves from 0 to 1.
// Layout always uses the new content; everything lives in painting and in the
// element state's record.
#include "ruvi/ui/motion/content_transition.hpp"

#include <algorithm>
#include <string_view>

#include "ruvi/internal/text/layout.hpp"
#include "ruvi/ui/paint/bitmap.hpp"
#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/text/richtext.hpp"
#include "ruvi/ui/paint/svg.hpp"

namespace ruvi::ui {

// Compares an element's content with what its record holds from the last paint and, after a
// change, draws old and new together until the progress comes to rest. contentText, contentIcon
// and contentImage ask contentStep for the progress and return false without drawing when there is
// no transition to draw; otherwise they draw and return true. The record stays in the element's
// state between paints, while contentScope restores the painter's opacity and transform after each
// drawing.
Animation defaultContentAnimation() {
  Animation a;
  a.Spring.Duration = std::chrono::milliseconds(350);
  return a;
}

node* node::ContentTransition(const ui::ContentTransition& t) {
  content = t;
  contentSet = true;
  return this;
}

Element Element::ContentTransition(const ui::ContentTransition& t) const {
  return apply([&](ui::node* n) { n->ContentTransition(t); });
}

contentStepped Painter::contentStep(node* n, float x, float y, Color c) {
  if (!rt || !n->st) return {};
  std::shared_ptr<contentRecord>& rec = n->st->crec;
  const uint64_t paint = rt->paints;
  const motionTime now = rt->c.now;
  // A record stepped at paint 7 carries on at paint 8, but at paint 9 it is replaced, so content
  // that was away for a paint does not animate from a stale state.
  if (!rec || rec->frame + 1 < paint) {
    // First seen, or not stepped in the previous paint: show the content as it is.
    rec = std::make_shared<contentRecord>();
    rec->frame = paint;
    rec->text = n->text;
    rec->tl = n->tl;
    rec->svg = n->svg;
    rec->image = n->image;
    rec->k = channel::resting(1, now);
    return {rec.get(), 1, false};
  }
  contentRecord& r = *rec;
  // A second call within the same paint skips this block and gets the same progress, without
  // looking for a change again.
  if (r.frame != paint) {
    r.frame = paint;
    bool changed = false;
    if (n->kind == kindText) {
      changed = n->text != r.text;
    } else if (n->kind == kindImage || n->kind == kindIcon) {
      changed = n->svg != r.svg || n->image != r.image;
    }
    if (changed) {
      if (rt->instant()) {
        r.k = channel::resting(1, now);
      } else {
        // The old side is what the last paint showed, so this must run before the fields are
        // overwritten below. A change in the middle of a transition starts again from 0, with the
        // previous target as the old content.
        r.oldText = r.text;
        r.oldTL = r.tl;
        r.oldSVG = r.svg;
        r.oldImg = r.image;
        r.oldX = x, r.oldY = y;
        r.oldColor = c;
        r.still = rt->preferences().ReduceMotion;
        r.k = channel{};
        r.k.at = now;
        headFor(r.k, 1, n->content.Animation ? *n->content.Animation : defaultContentAnimation(), now);
      }
    }
    // Refreshed at each new paint even without a change, so that a later transition starts from
    // the latest layout of the same text.
    r.text = n->text;
    r.tl = n->tl;
    r.svg = n->svg;
    r.image = n->image;
    r.k.advance(now);
  }
  // While active, another frame is requested to keep the progress moving. The clamp keeps an
  // overshooting animation from giving weights outside 0 to 1.
  if (r.k.active()) {
    AnimationFrame();
    return {&r, static_cast<float>(std::clamp(r.k.value, 0.0, 1.0)), true};
  }
  r.oldTL.reset();
  r.oldSVG.reset();
  r.oldImg.reset();
  return {&r, 1, false};
}

namespace {

// Puts the painter's opacity and transform back on every way out.
struct contentScope {
  Painter& p;
  float opacity;
  scene::Affine transform;
  explicit contentScope(Painter& pp) : p(pp), opacity(pp.opacity), transform(pp.transform) {}
  ~contentScope() {
    p.opacity = opacity;
    p.transform = transform;
  }
  contentScope(const contentScope&) = delete;
  contentScope& operator=(const contentScope&) = delete;
};

bool utf8Continuation(char b) { return (static_cast<unsigned char>(b) & 0xC0) == 0x80; }

// The caret x of l after the code points of s.
float caretAfter(const text::Layout& l, std::string_view s) {
  return l.Caret(static_cast<int>(codePoints(s))).x;
}

}  // namespace

// From "$19.50" to "$24.50" the head is 1 byte and the tail ".50" is 3, which leaves "19" and "24"
// as the changing middles.
std::pair<size_t, size_t> numericSplit(std::string_view a, std::string_view b) {
  size_t p = 0;
  const size_t shorter = std::min(a.size(), b.size());
  while (p < shorter && a[p] == b[p]) p++;
  while (p > 0 && p < b.size() && utf8Continuation(b[p])) p--;
  // The tail may use only bytes the head has left: from "11" to "111" the head takes 2, so the
  // tail is 0 and the new middle is the last "1".
  size_t s = 0;
  while (s < a.size() - std::min(p, a.size()) && s < b.size() - p && a[a.size() - 1 - s] == b[b.size() - 1 - s]) s++;
  while (s > 0 && utf8Continuation(b[b.size() - s])) s--;
  return {p, s};
}

bool Painter::contentText(node* n, const spanPaint* sp, Point origin, const textStyle& ts) {
  if (n->first || sp) return false;
  const contentStepped st = contentStep(n, origin.X, origin.Y, ts.color);
  if (!st.animating || !st.rec->oldTL || !n->tl) return false;
  const contentRecord& r = *st.rec;
  const contentScope scope(*this);
  const float o = opacity, t = st.t;
  const float x = origin.X, y = origin.Y;
  const text::Layout& oldL = *r.oldTL;
  const text::Layout& newL = *n->tl;
  // The roll moves pieces along a single line, so text with several lines, like reduced motion,
  // gets a plain cross-fade.
  if (!n->content.Numeric || r.still || oldL.Lines.size() != 1 || newL.Lines.size() != 1) {
    opacity = (1 - t) * o;
    textLayout(&oldL, r.oldX, r.oldY, r.oldColor, ts, nullptr);
    opacity = t * o;
    textLayout(&newL, x, y, ts.color, ts, nullptr);
    return true;
  }

  const std::string_view A = r.oldText, B = n->text;
  const auto [p, s] = numericSplit(A, B);
  const float a0 = caretAfter(oldL, A.substr(0, p)), a1 = caretAfter(oldL, A.substr(0, A.size() - s));
  const float b0 = caretAfter(newL, B.substr(0, p)), b1 = caretAfter(newL, B.substr(0, B.size() - s));
  const float h = newL.Lines[0].Height;
  const float d = n->content.Down ? -1.f : 1.f;
  // The tail starts where it stood in the old text and slides to its new place: with a1 = 40 and
  // b1 = 60, at t = 0.25 shift is -15 and the tail begins at 45.
  const float shift = (a1 - b1) * (1 - t);

  // Each piece in its own clip, a band reaching far above and below the line.
  const auto piece = [&](float L, float R, float alpha, const text::Layout& l, float px, float py, Color c) {
    if (!(L < R)) return;
    const Rect saved = clip;
    pushClip({L, y - 100000, R - L, 200000}, {});
    opacity = alpha;
    // The whole layout is drawn for each piece and the clip picks the slice, so glyphs keep the
    // positions they have in the full line.
    textLayout(&l, px, py, c, ts, nullptr);
    popClip();
    clip = saved;
  };
  if (p > 0) piece(x - 100000, x + b0, o, newL, x, y, ts.color);
  if (s > 0) piece(x + b1 + shift, x + 100000, o, newL, x + shift, y, ts.color);
  // With h = 20 and d = 1, at t = 0.5 the old middle is 6 above the line and the new one 6 below
  // it; Down swaps the directions.
  piece(x + a0, x + a1, (1 - t) * o, oldL, x, y - 0.6f * d * h * t, r.oldColor);
  piece(x + b0, x + b1 + shift, t * o, newL, x, y + 0.6f * d * h * (1 - t), ts.color);
  return true;
}

bool Painter::contentIcon(node* n, Rect box, Color c) {
  const contentStepped st = contentStep(n, box.X, box.Y, c);
  if (!st.animating) return false;
  const contentRecord& r = *st.rec;
  const contentScope scope(*this);
  const float o = opacity, t = st.t;
  const float cx = box.X + box.W / 2, cy = box.Y + box.H / 2;
  const auto scaled = [&](float f) {
    // Starts from the saved transform each time, or the new icon's scale would be multiplied onto
    // the old icon's.
    transform = scope.transform;
    if (r.still || f == 1) return;
    scene::Affine m;
    m.A = m.D = f;
    // The offset keeps the centre fixed: for cx = 40 and f = 0.5 it is 20, and 0.5 * 40 + 20 is 40
    // again.
    m.X = cx - f * cx;
    m.Y = cy - f * cy;
    m.Set = true;
    transform = scope.transform.Mul(m);
  };
  if (r.oldSVG) {
    opacity = (1 - t) * o;
    scaled(1 - 0.5f * t);
    drawIcon(r.oldSVG, box, r.oldColor, n->rotate);
  }
  opacity = t * o;
  scaled(0.5f + 0.5f * t);
  drawIcon(n->svg, box, c, n->rotate);
  return true;
}

bool Painter::contentImage(node* n) {
  const Rect box = n->contentBox();
  const Color c = n->resolvedText().ts.color;
  const contentStepped st = contentStep(n, box.X, box.Y, c);
  if (!st.animating) return false;
  const contentRecord& r = *st.rec;
  const contentScope scope(*this);
  const float o = opacity, t = st.t;
  // Only opacity changes here, so reduced motion needs no separate case; both weights multiply the
  // opacity the painter already had.
  opacity = (1 - t) * o;
  if (r.oldSVG) {
    drawSVG(r.oldSVG, box, n->fit, n->gray, n->radius, r.oldColor);
  } else if (r.oldImg && r.oldImg->w > 0 && r.oldImg->h > 0) {
    drawBitmap(*r.oldImg, box, n->fit, n->radius, n->gray);
  }
  opacity = t * o;
  image(n);
  return true;
}

}  // namespace ruvi::ui
