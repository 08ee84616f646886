#pragma once
// ui::Painter, the drawing context of one window's frame: every op of the toolkit
// reaches the frame's display list through it. The engine rebuilds its values at
// the start of every paint; the only storage it holds (the occlusion lists) stays
// with the engine's painter from frame to frame.
//
// Geometry handed to the painter is in points, window coordinates before the
// painter's transform; ops hold device pixels: rectangles snapped edge by edge to
// whole pixels (snap), radii scaled but not rounded, border widths never below one
// pixel.
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "ruvi/internal/scene/scene.hpp"
#include "ruvi/ui/core/rgba.hpp"
#include "ruvi/ui/core/rect.hpp"
#include "ruvi/ui/core/matrix.hpp"

namespace ruvi::text {
struct Layout;
struct Font;
}

namespace ruvi::text {
struct GlyphImage;
}  // namespace ruvi::text

namespace ruvi::ui {

struct node;
struct engine;
struct textStyle;
struct spanPaint;
struct contentStepped;
struct ShaderInput;
struct EffectBackdrop;
struct Theme;
struct decoration;
struct Span;
struct GradientStop;
struct LinearGradient;
struct ConicGradient;
struct shadow;
class SVG;
class Bitmap;
class TextLayout;
class ImageSource;
class Path;
struct flatPath;

// How an image fits its box: 0 contain, 1 cover, 2 fill, 3 scale down, else natural.
using Fit = uint8_t;

// The options of Painter::ImageRegion; the zero tint means none.
struct ImageOptions {
  bool FlipX = false, FlipY = false;
  Color Tint;
};

// The visible part of an image fitted into a box (points) and that part as
// fractions of the image.
struct fitted {
  float x = 0, y = 0, w = 0, h = 0;
  float u = 0, v = 0, uw = 0, vh = 0;
};
// Where an iw × ih picture goes in box under fit, centred and not clipped to the box.
Rect fitPlacement(Rect box, float iw, float ih, Fit fit);
fitted fitIn(Rect box, float iw, float ih, Fit fit);

// The nearest integer, halves away from zero.
inline float round(float v) { return std::round(v); }

// An opaque box of the element being painted or of an ancestor, and how many
// holes were punched when it was recorded (only later holes can uncover it).
struct opaqueBox {
  Rect r;
  int64_t holes = 0;
};

// The geometry of a scrolling box's bars (points); a bar not shown is all zero.
struct scrollBarRects {
  bool v = false, h = false;
  Rect vThumb, hThumb;
  Rect vTrack, hTrack;  // where each bar reacts to the pointer
};

// The bars of a box at (x, y, w, h) over content of contentW × contentH scrolled to
// (scrollX, scrollY): flags bit 0x20 vertical, 0x10 horizontal scrolling; width the
// thumb thickness; inset the space kept from the edges (top, right, bottom, left).
scrollBarRects scrollBars(uint32_t flags, float x, float y, float w, float h, float contentW, float contentH,
                          float scrollX, float scrollY, float width, bool rtl, std::array<float, 4> inset);

// The row count of a virtual list (of the list code; 0 until it exists).
int64_t listRowCount(const node* list);

// A glyph for Painter::Glyphs: its pen X (points, relative to the drawing origin)
// and advance; a glyph without a font is skipped. thick and flat ask for the
// engine's thick or flat rendering whatever the colour.
struct Glyph {
  int Cluster = 0, Runes = 0;
  float X = 0, Advance = 0;
  std::shared_ptr<const text::Font> font;
  uint32_t id = 0;
  bool thick = false, flat = false;
};

struct Painter {
  ruvi::scene::Scene* s = nullptr;  // the frame's scene (owned by the engine)
  float scale = 1;                  // device pixels per point
  float opacity = 1;                // multiplier of what is painted now (every op's Opacity)
  Rect clip;                        // window coordinates
  scene::Affine transform;          // in points: the painted element's world transform
  const node* inline_ = nullptr;    // the text element whose text is being painted
  engine* rt = nullptr;             // the window's engine; none for a bare painter
  // The visible part of what is painted lies inside an opaque box with no hole
  // punched into it since: text may use subpixel anti-aliasing.
  bool opaque = false;
  std::vector<opaqueBox> under;  // of the painted element and its ancestors, innermost last
  std::vector<Rect> holes;       // window rectangles of the web-view holes of this frame

  // Appends op (geometry and own transform in device pixels) to the scene, after
  // the painter's transform carried into device pixels.
  void add(scene::Op op);

  // Inline elements of the text being painted: whether any has its own transform;
  // the transform of the innermost one covering code point i, relative to the
  // text (points); whether any fragment of n's inline descendants shows in clip.
  bool inlineTransforms() const;
  scene::Affine inlineTransform(int64_t i) const;
  bool inlineVisible(const node* n) const;

  // Extended-range side records (widecolor.cpp). Each returns the 1-based index of
  // the record in the scene's wide list, 0 for none: the op or glyph then draws
  // with its 8-bit colours.

  // The record of an op's three colours (an absent slot passed as the zero colour).
  uint16_t wide(const Color& fill, const Color& second, const Color& border);
  // The record of one glyph's colour.
  uint16_t glyphWide(const Color& c);
  // Appends a glyph drawing mask image img at (x, y) in colour c and answers the op
  // that draws it, for the caller to finish and add.
  ruvi::scene::Op maskGlyph(const text::GlyphImage& img, float x, float y, const Color& c);
  // Stores w: the last record again when it is equal (runs of ops and glyphs with
  // one colour share it), 0 once the list holds kMaxWide records.
  uint16_t addWide(const ruvi::scene::WideColors& w);

  static constexpr std::size_t kMaxWide = 65535;

  // ---- frame services (for custom paint code) ----

  // The frame time, the same for every call of one frame.
  std::chrono::steady_clock::time_point Now() const;
  // Whether the window presents with the GPU renderer.
  bool Accelerated() const;
  // Asks for another paint-only frame at the next display refresh.
  void AnimationFrame();
  // Asks for a paint-only frame at the frame time plus d; the earliest wins.
  void After(std::chrono::steady_clock::duration d);

  // ---- custom painting ----

  void Fill(Rect r, Color c, float radius);
  // The rectangle's border, inside its edge, without fill.
  void Stroke(Rect r, Color c, float radius, float width);
  void StrokeDashed(Rect r, Color c, float radius, float width);
  void FillGradient(Rect r, const LinearGradient& g, float radius);
  void FillConicGradient(Rect r, const ConicGradient& g, float radius);
  // An axis-aligned line: vertical when it runs more down than across.
  void Line(float x0, float y0, float x1, float y1, float width, Color c);
  // s at font size `size` with its layout's top-left corner at (x, y).
  void Text(float x, float y, std::string_view s, float size, Color c);
  // Rich text laid out at most width wide (0: unlimited) with its top-left corner
  // at (x, y); returns the layout's width and height.
  std::pair<float, float> RichText(float x, float y, float width, const std::vector<Span>& runs);
  // The size RichText would draw, without drawing.
  std::pair<float, float> MeasureText(float width, const std::vector<Span>& runs);
  // Glyphs on the baseline y, pens relative to x.
  void Glyphs(const std::vector<Glyph>& glyphs, float x, float y, Color c);
  // The first line of l with its pen origin at x and its baseline at y, each glyph
  // in the colour color gives for its cluster.
  template <class F>
  void TextLine(const text::Layout* l, float x, float y, F&& color) {
    using G = std::remove_reference_t<F>;
    textLine(l, x, y, [](void* f, int cluster) -> Color { return (*static_cast<G*>(f))(cluster); },
             const_cast<void*>(static_cast<const void*>(&color)));
  }
  // A measured text layout with its top-left corner at (x, y); nothing for none.
  void TextLayout(const ui::TextLayout* l, float x, float y, Color c);
  // The visible area now (points, every clip in force applied); device pixels per point.
  Rect Visible() const { return clip; }
  float Scale() const { return scale; }
  // The theme's focus ring 3 points around r, 2 points wide.
  void FocusRing(Rect r, std::array<float, 4> radii);
  // An outer shadow of r with one radius on every corner.
  void Shadow(Rect r, float radius, float x, float y, float blur, float spread, Color c);
  // Runs draw clipped to the rounded rectangle; the clip is restored afterwards.
  template <class F>
  void Clip(Rect r, float radius, F&& draw) {
    const Rect saved = clip;
    pushClip(r, {radius, radius, radius, radius});
    draw();
    popClip();
    clip = saved;
  }
  // Runs draw with t applied about (ox, oy); the transform is restored afterwards.
  template <class F>
  void Transform(const ui::Transform& t, float ox, float oy, F&& draw) {
    const scene::Affine saved = transform;
    if (t.set()) transform = saved.Mul(about(t, ox, oy));
    draw();
    transform = saved;
  }

  // Paths (pathmask.cpp): filled or stroked (width in points, round joins and
  // caps) through a cached coverage mask; a width of 0 or less fills.
  void FillPath(const Path& p, Color c);
  void FillPathGradient(const Path& p, const LinearGradient& g);
  void FillPathConicGradient(const Path& p, const ConicGradient& g);
  void StrokePath(const Path& p, float width, Color c);
  void StrokePathGradient(const Path& p, float width, const LinearGradient& g);
  void StrokePathConicGradient(const Path& p, float width, const ConicGradient& g);
  // A bitmap or an SVG picture fitted into r (an SVG in the theme's text colour).
  void Image(const std::shared_ptr<ImageSource>& src, Rect r, Fit fit);
  // Part src (bitmap pixels; an empty one is the whole bitmap) stretched over dst.
  void ImageRegion(const std::shared_ptr<Bitmap>& b, Rect src, Rect dst, const ImageOptions& opts);
  // An icon tinted with c.
  void Icon(const std::shared_ptr<SVG>& s, Rect r, Color c);
  // Points joined by round-capped lines of width points (polyline.cpp); a point
  // that is not finite breaks the line.
  void StrokePolyline(std::span<const Point> pts, float width, Color c);
  // The mask step: f (device pixels) filled, or stroked at width device pixels,
  // with c or one of the gradients.
  void drawPathPaint(flatPath& f, float width, const LinearGradient* lg, const ConicGradient* cg, Color c);

  // ---- materials and effects (material.cpp, material.hpp) ----

  // The theme of the current build pass.
  ui::Theme& Theme() const;
  // One effect op over the rounded rectangle r; nothing for no effect or an empty r.
  void Effect(std::shared_ptr<const scene::Effect> effect, Rect r, std::array<float, 4> radii, float blur,
              const std::array<std::array<float, 4>, 5>& params);
  void ShaderEffect(std::shared_ptr<const scene::Effect> effect, Rect r, float radius, const ShaderInput& in);
  // Runs draw and fills the glyphs of the text it drew (colour glyphs excepted)
  // with the effect, its origin the corner of r.
  void ShaderFill(std::shared_ptr<const scene::Effect> effect, Rect r, const ShaderInput& in,
                  const std::function<void()>& draw);
  ui::EffectBackdrop EffectBackdrop(Rect r, float sigma, Point offset);
  // c as 0..1 straight RGBA, and its extended form (recorded in the scene's wide
  // list) when it has one.
  std::pair<std::array<float, 4>, std::array<float, 4>> EffectColor(const Color& c);
  // n zeroed words of the scene's arena; valid until the next reservation.
  std::span<uint32_t> EffectWords(int64_t n);

  // ---- the frame painter ----

  // r to whole device pixels: each edge rounded, not origin and size.
  scene::Rect snap(Rect r) const;
  // Corner radii in points to device pixels (a negative radius, which asks for a
  // continuous corner, by its size).
  std::array<float, 4> radii(const std::array<float, 4>& r) const;
  // Whether r grown by margin can touch the clip.
  bool visible(Rect r, float margin) const;
  // Whether r lies inside an opaque box with no hole punched into it since.
  bool covered(Rect r) const;
  void pushClip(Rect r, const std::array<float, 4>& radii);
  void popClip();
  // Paints n and its subtree; leaves the painter as it found it.
  void element(node* n);
  // Layout outlines of n's subtree.
  void debug(const node* n);

  // ---- box decoration ----

  // One rounded rectangle filled with c and, when width > 0, bordered in bc.
  void fill(Rect r, const std::array<float, 4>& radii, Color c, Color bc, float width);
  // Border widths in points to device pixels (never thinner than one).
  std::array<float, 4> borders(const std::array<float, 4>& b) const;
  void background(node* n, Rect r, bool withBorder);
  void border(const node* n, Rect r);
  // The paint fields of an op whose Rect is set.
  void gradient(scene::Op& op, const LinearGradient& g);
  void conic(scene::Op& op, const std::vector<GradientStop>& stops, Point center, float angle, bool oklab);
  // Appends at most 32 stops, positions made non-decreasing; [first, end).
  std::array<int32_t, 2> stops(const std::vector<GradientStop>& s);
  void dividers(const node* n);
  void divider(float pos, float a0, float a1, float width, bool vertical, Color c);

  // ---- shadows and scroll bars ----

  void shadow(Rect r, const std::array<float, 4>& radii, const ui::shadow& s);
  void insetShadow(Rect r, const std::array<float, 4>& radii, const std::array<float, 4>& border,
                   const ui::shadow& s);
  // The thumbs of n's bars, while the pointer is over n or a bar is dragged.
  void scrollbars(const node* n);

  // ---- text ----

  // A text element's runs in its content box, through its content transition
  // when one runs (richtext.cpp).
  void textElement(node* n);

  // A laid-out text with its layout origin at (x, y): backgrounds, the static
  // selection highlight, then glyphs and decorations. sp: the runs that paint.
  void textLayout(const text::Layout* l, float x, float y, Color c, const textStyle& ts, const spanPaint* sp);
  void textBackgrounds(const text::Layout* l, float x, float y, const textStyle& ts, const spanPaint* sp);
  void textForeground(const text::Layout* l, float x, float y, Color c, const textStyle& ts, const spanPaint* sp);
  // Decorations of glyphs [i, j) of a line, split where inline transforms change.
  void decorations(const text::Layout* l, int line, int i, int j, float x, float y, const decoration& d, Color c);
  // Decorations of glyphs [i, j) under the current transform.
  void decorationRun(const text::Layout* l, int line, int i, int j, float x, float y, const decoration& d, Color c);
  // One wavy underline stroke (device pixels).
  void wave(float x0, float x1, float mid, float thickness, Color c);
  // An inline element: its focus rings, then its inline children.
  void paintInline(node* n);

  // ---- images and icons (image.cpp, svg.cpp) ----

  // An element's picture, else its bitmap, in its content box.
  void image(node* n);
  void drawBitmap(Bitmap& b, Rect box, Fit fit, const std::array<float, 4>& radii, bool gray);
  void drawIcon(const std::shared_ptr<SVG>& svg, Rect r, Color c, float rotate);
  void drawSVG(const std::shared_ptr<SVG>& svg, Rect r, Fit fit, bool gray, const std::array<float, 4>& radii,
               Color tint);

  // ---- effects (effect.cpp), content transitions (content_transition.cpp) and
  // web-view holes (webview.cpp) ----

  bool paintEffect(node* n);
  bool contentText(node* n, const spanPaint* sp, Point origin, const textStyle& ts);
  bool contentImage(node* n);
  bool contentIcon(node* n, Rect r, Color c);
  // Steps n's content-transition record once per paint (content_transition.cpp).
  contentStepped contentStep(node* n, float x, float y, Color c);
  void hole(node* n);

 private:
  void textLine(const text::Layout* l, float x, float y, Color (*color)(void*, int), void* f);
  // Whether culling against the clip applies to the text being painted.
  bool culls() const;
  // The static selection highlight of the element being painted, when it shows.
  void selection(const text::Layout* l, float x, float y, const textStyle& ts);
  static scene::Affine about(const ui::Transform& t, float ox, float oy);
};

}  // namespace ruvi::ui
