// The text painter: backgrounds, the static selection highlight, glyph quads under
// one glyph-run op per text (batched where the text engine joins glyphs), and
// underlines, wavy underlines and strike-throughs; the public glyph calls.
#include <cmath>
#include <numbers>

#include "ruvi/ui/text/editor.hpp"
#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/text/richtext.hpp"
#include "ruvi/ui/text/textselection.hpp"

namespace ruvi::ui {

namespace {

// Alpha is left out, so fading a colour does not change the shade asked of the text engine.
text::Shade shadeOf(const Color& c) { return text::ShadeOf(c.R, c.G, c.B); }

// The translation of an inline transform carried into device pixels.
scene::Affine pixels(scene::Affine t, float scale) {
  if (!t.Set) return t;
  t.X *= scale;
  t.Y *= scale;
  t.G /= scale;
  t.H /= scale;
  return t;
}

// The quad of img drawn at pen px on baseline b.
scene::Glyph quadOf(const text::GlyphImage& img, float px, float b, const Color& c, uint16_t wide) {
  scene::Glyph q;
  q.X = std::floor(px) + img.Left;
  q.Y = b + img.Top;
  q.W = img.W;
  q.H = img.H;
  q.U = img.X;
  q.V = img.Y;
  q.UW = img.W;
  q.VH = img.H;
  q.Color = c.scene();
  q.Wide = wide;
  q.Colored = img.Colored;
  q.Subpixel = img.Subpixel;
  q.Thin = img.Thin;
  return q;
}

decoration decorationOf(const textStyle& ts) {
  return {ts.underline, ts.wavy, ts.strike, ts.decoColor, ts.decoThick};
}

// Adds the glyph-run op over the glyphs appended since before.
void glyphOp(Painter& p, size_t before) {
  const size_t after = p.s->Glyphs.size();
  if (after == before) return;
  scene::Op op;
  op.Kind = scene::KindGlyphs;
  op.Start = static_cast<int32_t>(before);
  op.End = static_cast<int32_t>(after);
  op.Opacity = 0;  // the painter's opacity is in each quad's alpha
  p.add(std::move(op));
}

}  // namespace

// ---- the glyph batch ----

void glyphRun::add(Painter& p, const text::FontRef& f, uint32_t id, float px, text::Shade sh, float baseline,
                   const text::GlyphImage& img, const scene::Glyph& quad) {
  // A glyph joins the batch only if it matches the newest one in font, colour and Wide, is not a
  // coloured image, and the engine says the two images share pixels. Otherwise the batch is
  // written out first, which keeps glyphs in drawing order, and the new glyph starts the next one.
  if (!glyphs.empty()) {
    const scene::Glyph& lq = glyphs.back();
    if (f == font && lq.Color == quad.Color && lq.Wide == quad.Wide && !img.Colored &&
        p.rt->text->Shares(last, img, lq.X, lq.Y, quad.X, quad.Y)) {
      ids.push_back(id);
      pens.push_back(px);
      glyphs.push_back(quad);
      last = img;
      return;
    }
    flush(p, baseline);
  }
  font = f;
  shade = sh;
  last = img;
  ids.push_back(id);
  pens.push_back(px);
  glyphs.push_back(quad);
}

// An empty batch writes nothing and a single glyph keeps its own quad. Two or more are drawn again
// as one image of the whole run, placed from the first pen; if the engine cannot make that image
// the separate quads are used. The batch ends empty, ready for the next line.
void glyphRun::flush(Painter& p, float baseline) {
  std::vector<scene::Glyph>& out = p.s->Glyphs;
  if (glyphs.size() == 1) {
    out.push_back(glyphs[0]);
  } else if (glyphs.size() > 1) {
    const text::GlyphImage img = p.rt->text->GlyphRun(font, ids, pens, p.scale, shade, p.opaque);
    if (img.OK) {
      // Starting from the first quad carries over its colour and Wide, which add has kept equal
      // through the batch; only the place and the image change.
      scene::Glyph q = glyphs[0];
      q.X = std::floor(pens[0]) + img.Left;
      q.Y = baseline + img.Top;
      q.W = img.W;
      q.H = img.H;
      q.U = img.X;
      q.V = img.Y;
      q.UW = img.W;
      q.VH = img.H;
      q.Subpixel = img.Subpixel;
      q.Thin = img.Thin;
      out.push_back(q);
    } else {
      out.insert(out.end(), glyphs.begin(), glyphs.end());
    }
  }
  reset();
}

// ---- a laid-out text ----

bool Painter::culls() const { return !transform.Set && !inlineTransforms(); }

namespace {

// A line lies wholly above or below the clip.
bool lineOut(const text::Line& line, float y, const Rect& clip) {
  // Both tests are strict, so a line that only touches the clip's edge is still drawn.
  return y + line.Y > clip.Y + clip.H || clip.Y > y + line.Y + line.Height;
}

}  // namespace

// The order sets what covers what: the selection goes over the backgrounds, and the glyphs go over
// both.
void Painter::textLayout(const text::Layout* l, float x, float y, Color c, const textStyle& ts, const spanPaint* sp) {
  textBackgrounds(l, x, y, ts, sp);
  selection(l, x, y, ts);
  textForeground(l, x, y, c, ts, sp);
}

void Painter::textBackgrounds(const text::Layout* l, float x, float y, const textStyle& ts, const spanPaint* sp) {
  // Span backgrounds can exist without a text background, so only the lack of both ends the work
  // here.
  if (!l || (ts.background.A == 0 && !sp)) return;
  const bool cull = culls();
  for (const text::Line& line : l->Lines) {
    if (cull && lineOut(line, y, clip)) continue;
    // An empty line has no width and gets no fill. Span backgrounds follow, so they lie over the
    // background of the text.
    if (ts.background.A > 0 && line.Width > 0)
      fill({x + line.X, y + line.Y, line.Width, line.Height}, {}, ts.background, {}, 0);
    if (sp) sp->backgrounds(*this, line, x, y);
  }
}

// The highlight is drawn only for the layout that belongs to the current inline node, and only if
// that node is selectable and has an editor. Texts outside a scope need the focus themselves;
// texts in a scope share the highlight while the focus is on an enabled element of that scope.
void Painter::selection(const text::Layout* l, float x, float y, const textStyle& ts) {
  const node* n = inline_;
  if (!l || !n || !rt || n->tl.get() != l || !n->st || !n->st->editor || !(n->flags & flagSelectable)) return;
  // Window focus is asked before the disabled flag and the element focus are looked at, so the
  // reading is noted for each selectable text, even one that shows no highlight now. The tests
  // rely on this order.
  if (!rt->windowFocus()) return;
  const state* st = n->st;
  if (st->flags & flagDisabled) return;
  if (st->textScope == 0) {
    if (st->id != rt->focused) return;
  } else {
    if (rt->selection.scope != st->textScope) return;
    // The focused id may have no state left, so the lookup has to allow for a missing or null
    // entry.
    const auto it = rt->states.find(rt->focused);
    if (it == rt->states.end() || !it->second || it->second->textScope != st->textScope ||
        (it->second->flags & flagDisabled))
      return;
  }
  const auto [start, end] = st->editor->selection();
  if (start == end) return;
  // A selection colour set on the style wins, then the theme's; with neither, a default Color is
  // used.
  const Color c = (ts.set & tsSelection) ? ts.selection : n->c && n->c->theme ? n->c->theme->Selection : Color{};
  // The vector is moved into the call and back, so its storage serves the next text as well; it is
  // cleared first so no rectangles of an earlier text are drawn.
  rt->inlineRects.clear();
  rt->inlineRects = l->AppendSelection(std::move(rt->inlineRects), start, end, false);
  for (const text::Rect& r : rt->inlineRects) fill({x + r.X, y + r.Y, r.W, r.H}, {}, c, {}, 0);
}

void Painter::textForeground(const text::Layout* l, float x, float y, Color c, const textStyle& ts,
                             const spanPaint* sp) {
  if (!l || !rt || !rt->text) return;
  text::System& sys = *rt->text;
  const text::Shade base = shadeOf(c);
  const decoration deco = decorationOf(ts);
  const size_t before = s->Glyphs.size();
  // Under inline transforms each quad carries its own transform, so glyphs cannot be joined into
  // one image, and the engine is asked for images without subpixel rendering.
  const bool transformed = inlineTransforms();
  const bool cull = !transform.Set && !transformed;
  glyphRun* batch = nullptr;
  if (!transformed && sys.JoinsGlyphs()) {
    batch = &rt->glyphRun;
    // The batch is shared through rt, so it is emptied before use.
    batch->reset();
  }
  const bool subpixel = opaque && !transformed;
  const float left = clip.X * scale, right = (clip.X + clip.W) * scale;

  for (size_t li = 0; li < l->Lines.size(); li++) {
    const text::Line& line = l->Lines[li];
    if (cull && lineOut(line, y, clip)) continue;
    const float b = sys.Baseline((y + line.Baseline) * scale);
    for (const text::Glyph& g : line.Glyphs) {
      const float px = (x + g.X) * scale;
      if (g.Object) continue;
      // The glyph's size is added to its advance because ink can reach past the advance. With size
      // 14, advance 10 and scale 2, a glyph is dropped once its pen is more than 48 pixels left of
      // the clip.
      if (cull && (px > right || px + (g.Size + g.Advance) * scale < left)) continue;
      Color col = c;
      text::Shade sh = base;
      if (sp) {
        col = sp->color(sp->at(g.Cluster), c);
        // A span colour needs its own shade; glyphs in the base colour reuse the one worked out
        // before the loop.
        if (!(col == c)) sh = shadeOf(col);
      }
      const text::FontRef& font = l->FontOf(g);
      const text::GlyphImage img = sys.Glyph(font, g.ID, scale, px, sh, subpixel);
      if (!img.OK) continue;
      // Opacity goes in after the shade is chosen and ends up in the quad, which is why the op
      // over the run carries none.
      col = col.Alpha(opacity);
      scene::Glyph q = quadOf(img, px, b, col, glyphWide(col));
      if (transformed) q.Transform = pixels(inlineTransform(g.Cluster), scale);
      if (batch)
        batch->add(*this, font, g.ID, px, sh, b, img, q);
      else
        s->Glyphs.push_back(q);
    }
    // The batch must not reach into the next line, since flush places the joined image on a single
    // baseline.
    if (batch) batch->flush(*this, b);
    if (sp) sp->lines(*this, *l, static_cast<int>(li), x, y, deco, c);
    if (deco.underline || deco.strike)
      decorations(l, static_cast<int>(li), 0, static_cast<int>(line.Glyphs.size()), x, y, deco, c);
  }
  // The op is added after the loop, so the lines drawn inside it come earlier in the scene and the
  // glyphs are painted over them.
  glyphOp(*this, before);
}

// ---- decorations ----

void Painter::decorations(const text::Layout* l, int li, int i, int j, float x, float y, const decoration& d,
                          Color c) {
  // Without inline transforms the whole range is one run. Otherwise it is cut where the transform
  // changes: glyphs with transforms A, A, B give the runs 0 to 2 and 2 to 3. Each run is drawn
  // with its transform multiplied onto the painter's, which is put back at the end.
  if (!inlineTransforms()) {
    decorationRun(l, li, i, j, x, y, d, c);
    return;
  }
  const scene::Affine saved = transform;
  const auto& gs = l->Lines[static_cast<size_t>(li)].Glyphs;
  j = std::min(j, static_cast<int>(gs.size()));
  for (int k = std::max(i, 0); k < j;) {
    const scene::Affine t = inlineTransform(gs[static_cast<size_t>(k)].Cluster);
    int end = k + 1;
    while (end < j && inlineTransform(gs[static_cast<size_t>(end)].Cluster) == t) end++;
    transform = saved.Mul(t);
    decorationRun(l, li, k, end, x, y, d, c);
    k = end;
  }
  transform = saved;
}

void Painter::decorationRun(const text::Layout* l, int li, int i, int j, float x, float y, const decoration& d,
                            Color c) {
  if (!rt || !rt->text) return;
  // A decoration colour with alpha 0 counts as not set, and the text colour is used.
  const Color col = d.color.A > 0 ? d.color : c;
  for (text::Decoration kind : {text::Underline, text::LineThrough}) {
    if (kind == text::Underline ? !d.underline : !d.strike) continue;
    for (const text::Stroke& st : rt->text->Decorate(l, li, i, j, x, y, scale, kind, d.thickness)) {
      // Written as a negated test, this drops empty and reversed strokes and also those with a NaN
      // edge.
      if (!(st.X0 < st.X1 && st.Top < st.Bottom)) continue;
      if (kind == text::Underline && d.wavy) {
        // The wave runs along the middle of the stroke and is at least one pixel thick, which also
        // keeps the wavelength in wavePath above zero.
        wave(st.X0, st.X1, (st.Top + st.Bottom) / 2, std::max(st.Bottom - st.Top, 1.0f), col);
        continue;
      }
      scene::Op op;
      op.Rect = {st.X0, st.Top, st.X1 - st.X0, st.Bottom - st.Top};
      op.Color = col.scene();
      op.Wide = wide(col, {}, {});
      op.Opacity = opacity;
      add(std::move(op));
    }
  }
}

// Takes device pixels and returns points. The wave is 6 t long, swings 0.75 t each way about mid +
// 0.75 t, and has at least eight segments per wavelength. For a width of 10 and t = 2 the
// wavelength is 12, a segment is at most 1.5, and 10 / 1.5 rounds up to 7 segments.
Path wavePath(float x0, float x1, float mid, float t, float scale) {
  const float a = 0.75f * t, lambda = 6 * t, w = x1 - x0;
  const int n = std::max(1, static_cast<int>(std::ceil(w / (lambda / 8))));
  Path path;
  path.MoveTo(x0 / scale, (mid + a) / scale);
  for (int k = 1; k <= n; k++) {
    // Each point is worked out from k and not added up, so rounding errors do not gather and the
    // last point lands on x1.
    const float xk = x0 + static_cast<float>(k) * w / static_cast<float>(n);
    const double phase = 2 * std::numbers::pi * static_cast<double>(xk - x0) / lambda;
    path.LineTo(xk / scale, (mid + a - a * static_cast<float>(std::sin(phase))) / scale);
  }
  return path;
}

void Painter::wave(float x0, float x1, float mid, float thickness, Color c) {
  StrokePath(wavePath(x0, x1, mid, thickness, scale), thickness / scale, c);
}

// ---- public glyph calls ----

void Painter::Glyphs(const std::vector<Glyph>& glyphs, float x, float y, Color c) {
  if (!rt || !rt->text) return;
  text::System& sys = *rt->text;
  const text::Shade base = shadeOf(c);
  // All glyphs of the call share one colour, so it is worked out once; only the shade can differ
  // between them.
  const Color col = c.Alpha(opacity);
  const uint16_t w = glyphWide(col);
  const float b = sys.Baseline(y * scale);
  const size_t before = s->Glyphs.size();
  glyphRun batch;
  const bool joins = sys.JoinsGlyphs();
  const float left = clip.X * scale, right = (clip.X + clip.W) * scale;
  for (const Glyph& g : glyphs) {
    if (!g.font) continue;
    const float px = (x + g.X) * scale;
    if (!transform.Set && (px > right || px + (g.Advance + g.font->Size) * scale < left)) continue;
    // thick wins over flat. Both replace the shade that the colour would give.
    const text::Shade sh = g.thick ? 4 : g.flat ? 5 : base;
    const text::GlyphImage img = sys.Glyph(g.font, g.id, scale, px, sh, opaque);
    if (!img.OK) continue;
    const scene::Glyph q = quadOf(img, px, b, col, w);
    if (joins)
      batch.add(*this, g.font, g.id, px, sh, b, img, q);
    else
      s->Glyphs.push_back(q);
  }
  // Without joining, nothing was put in the batch and this flush adds nothing, so it needs no
  // test.
  batch.flush(*this, b);
  glyphOp(*this, before);
}

// Draws the first line only, and y is its baseline, not the top of the text as in textLayout. The
// colour function gets f and the glyph's cluster, and it is called only for glyphs that pass the
// culling test.
void Painter::textLine(const text::Layout* l, float x, float y, Color (*color)(void*, int), void* f) {
  if (!l || l->Lines.empty() || !rt || !rt->text) return;
  text::System& sys = *rt->text;
  const float b = sys.Baseline(y * scale);
  const size_t before = s->Glyphs.size();
  glyphRun* batch = nullptr;
  if (sys.JoinsGlyphs()) {
    batch = &rt->glyphRun;
    batch->reset();
  }
  const float left = clip.X * scale, right = (clip.X + clip.W) * scale;
  for (const text::Glyph& g : l->Lines[0].Glyphs) {
    const float px = (x + g.X) * scale;
    if (!transform.Set && (px > right || px + (g.Size + g.Advance) * scale < left)) continue;
    const Color c = color(f, g.Cluster);
    const text::Shade sh = shadeOf(c);
    const text::FontRef& font = l->FontOf(g);
    const text::GlyphImage img = sys.Glyph(font, g.ID, scale, px, sh, opaque);
    if (!img.OK) continue;
    const Color col = c.Alpha(opacity);
    const scene::Glyph q = quadOf(img, px, b, col, glyphWide(col));
    if (batch)
      batch->add(*this, font, g.ID, px, sh, b, img, q);
    else
      s->Glyphs.push_back(q);
  }
  if (batch) batch->flush(*this, b);
  glyphOp(*this, before);
}

}  // namespace ruvi::ui
