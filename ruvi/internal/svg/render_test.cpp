#include <array>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ruvi/internal/svg/render.hpp"

namespace ruvi::svg {
namespace {

using px = std::array<int, 4>;

// A tightly packed premultiplied RGBA buffer.
struct canvas {
  int64_t w = 0, h = 0;
  std::vector<uint8_t> pix;

  canvas(int64_t width, int64_t height) : w(width), h(height), pix(static_cast<size_t>(w * h * 4)) {}
  Image image() { return {0, 0, w, h, w * 4, pix}; }
  px at(int64_t x, int64_t y) const {
    const uint8_t* p = pix.data() + (y * w + x) * 4;
    return {p[0], p[1], p[2], p[3]};
  }
  int alpha(int64_t x, int64_t y) const { return at(x, y)[3]; }
};

std::shared_ptr<const Doc> parseDoc(const std::string& text) {
  auto d = Parse(text);
  EXPECT_TRUE(d.has_value()) << d.error().Message();
  return d ? *d : std::make_shared<const Doc>();
}

// A w × h document without a view box (one unit a pixel) drawn into a w × h image.
canvas render(const std::string& body, int w = 20, int h = 20, Color c = {0, 0, 0, 255}) {
  const auto d = parseDoc("<svg width='" + std::to_string(w) + "' height='" + std::to_string(h) + "'>" +
                       body + "</svg>");
  canvas cv(w, h);
  d->Draw(cv.image(), c, false);
  return cv;
}

// A renderer of its own, so a test can look at its layers.
struct direct {
  renderer r;
  std::unique_ptr<layer> l;
  direct(int64_t w, int64_t h) {
    r.w = w;
    r.h = h;
    r.current = {0, 0, 0, 1};
    l = r.layer();
  }
};

TEST(Pixels, Arithmetic) {
  EXPECT_EQ(div255(255 * 255), 255u);
  EXPECT_EQ(div255(128 * 255), 128u);
  EXPECT_EQ(div255(1 * 127), 0u);
  EXPECT_EQ(div255(1 * 128), 1u);
  // Rounded to nearest for every product of two bytes.
  for (uint32_t a = 0; a < 256; a++) {
    for (uint32_t b = 0; b < 256; b++) {
      ASSERT_EQ(div255(a * b), static_cast<uint32_t>(std::floor(a * b / 255.0 + 0.5))) << a << "×" << b;
    }
  }
  EXPECT_EQ(premul(1, 1, 1, 1, 0.5), (std::array<uint32_t, 4>{128, 128, 128, 128}));
  EXPECT_EQ(premul(2, -1, 0.5, 3, 1), (std::array<uint32_t, 4>{255, 0, 128, 255}));
  EXPECT_EQ(premul(1, 1, 1, NAN, 1), (std::array<uint32_t, 4>{0, 0, 0, 0}));

  uint8_t d[4] = {10, 20, 30, 40};
  over(d, 1, 2, 3, 255);
  EXPECT_EQ((px{d[0], d[1], d[2], d[3]}), (px{1, 2, 3, 255}));
  uint8_t e[4] = {10, 20, 30, 40};
  over(e, 0, 0, 0, 0);
  EXPECT_EQ((px{e[0], e[1], e[2], e[3]}), (px{10, 20, 30, 40}));
}

TEST(Pixels, GroupOpacity) {
  // The group is drawn in a layer of its own and composited once: one colour over
  // the overlap and beside it.
  const canvas g = render(
      "<g opacity='0.5'><rect width='12' height='10' fill='red'/>"
      "<rect x='8' width='12' height='10' fill='red'/></g>");
  for (int x = 0; x < 20; x++) ASSERT_EQ(g.at(x, 5), (px{128, 0, 0, 128})) << x;
  // Two shapes at 0.5 each, drawn straight, do stack.
  const canvas s = render(
      "<rect width='12' height='10' fill='red' opacity='0.5'/>"
      "<rect x='8' width='12' height='10' fill='red' opacity='0.5'/>");
  EXPECT_EQ(s.at(2, 5), (px{128, 0, 0, 128}));
  EXPECT_EQ(s.at(10, 5), (px{192, 0, 0, 192}));

  // A single shape takes no layer; a group that is not single does.
  const auto single = parseDoc("<svg><rect width='5' height='5' fill='red' opacity='0.5'/></svg>");
  const auto group = parseDoc(
      "<svg><g opacity='0.5'><rect width='5' height='5'/><rect x='2' width='5' height='5'/></g></svg>");
  direct a(10, 10), b(10, 10);
  a.r.node(*single->root, *a.l, identity, 1);
  EXPECT_TRUE(a.r.free.empty());
  EXPECT_EQ(a.l->dirty, (irect{0, 0, 6, 6}));
  b.r.node(*group->root, *b.l, identity, 1);
  EXPECT_EQ(b.r.free.size(), 1u);

  // Opacity 0 anywhere on the way draws nothing.
  direct c(10, 10);
  const auto hidden = parseDoc("<svg><g opacity='0'><rect width='5' height='5'/></g></svg>");
  c.r.node(*hidden->root, *c.l, identity, 1);
  EXPECT_TRUE(c.l->dirty.empty());
  EXPECT_TRUE(c.r.free.empty());
}

TEST(Pixels, Layers) {
  direct d(8, 6);
  const auto doc = parseDoc("<svg><rect x='1' y='1' width='4' height='3' fill='#123456'/></svg>");
  d.r.node(*doc->root, *d.l, identity, 1);
  EXPECT_EQ(d.l->dirty, (irect{1, 1, 6, 5}));
  layer* kept = d.l.get();
  d.r.release(std::move(d.l));
  ASSERT_EQ(d.r.free.size(), 1u);
  EXPECT_TRUE(kept->dirty.empty());
  for (uint8_t b : kept->pix) ASSERT_EQ(b, 0);
  // The next layer is the released one, ready without clearing.
  auto again = d.r.layer();
  EXPECT_EQ(again.get(), kept);
  EXPECT_TRUE(d.r.free.empty());

  // An empty source composites to nothing.
  layer empty;
  empty.pix.assign(8 * 6 * 4, 0);
  d.r.composite(*again, empty, 1);
  EXPECT_TRUE(again->dirty.empty());

  // Draws at changing sizes on one thread share pooled renderers; every one gets
  // layers of its own size.
  const auto full = parseDoc("<svg viewBox='0 0 1 1'><rect width='1' height='1' fill='#0f0'/></svg>");
  for (int s : {8, 24, 8, 40, 3}) {
    canvas cv(s, s + 1);
    full->Draw(cv.image(), {}, true);
    for (int y = 0; y <= s; y++) {
      for (int x = 0; x < s; x++) ASSERT_EQ(cv.at(x, y), (px{0, 255, 0, 255})) << s;
    }
  }
}

TEST(Coverage, Shapes) {
  // A square at whole pixels: full inside, nothing outside, and a painted
  // rectangle one pixel wider and taller than the square.
  direct sq(20, 20);
  const auto d = parseDoc("<svg><rect x='2' y='3' width='10' height='10'/></svg>");
  sq.r.node(*d->root, *sq.l, identity, 1);
  EXPECT_EQ(sq.l->dirty, (irect{2, 3, 13, 14}));
  for (int y = 0; y < 20; y++) {
    for (int x = 0; x < 20; x++) {
      const bool in = x >= 2 && x < 12 && y >= 3 && y < 13;
      ASSERT_EQ(sq.l->pix[(y * 20 + x) * 4 + 3], in ? 255 : 0) << x << "," << y;
    }
  }

  struct Case {
    const char* name;
    std::string body;
    int x, y, alpha;
  } cases[] = {
      {"even-odd hole", "<path fill-rule='evenodd' d='M0 0H10V10H0z M3 3H7V7H3z'/>", 5, 5, 0},
      {"even-odd ring", "<path fill-rule='evenodd' d='M0 0H10V10H0z M3 3H7V7H3z'/>", 1, 5, 255},
      {"nonzero fills the hole", "<path d='M0 0H10V10H0z M3 3H7V7H3z'/>", 5, 5, 255},
      {"nonzero hole when reversed", "<path d='M0 0H10V10H0z M3 3V7H7V3z'/>", 5, 5, 0},
      {"half a pixel", "<rect width='10.5' height='10'/>", 10, 5, 128},
      {"beyond the image", "<rect x='-5' y='-5' width='100' height='100'/>", 19, 19, 255},
      {"point at 2^24 drops the shape", "<path d='M0 0H16777216V10H0z'/>", 5, 5, 0},
      {"point below 2^24 is drawn", "<path d='M0 0H16777215V10H0z'/>", 5, 5, 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render(c.body).alpha(c.x, c.y), c.alpha);
  }

  // Wholly outside: not even the dirty rectangle changes.
  direct out(20, 20);
  const auto far = parseDoc("<svg><rect x='30' y='30' width='5' height='5'/><rect x='-9' width='5' height='5'/></svg>");
  out.r.node(*far->root, *out.l, identity, 1);
  EXPECT_TRUE(out.l->dirty.empty());
}

TEST(Coverage, Strokes) {
  // The outline is built in user space: under scale(2, 1) vertical segments are
  // twice as thick as horizontal ones.
  const canvas c = render(
      "<rect x='5' y='5' width='10' height='10' fill='none' stroke='black' stroke-width='2' "
      "transform='scale(2,1)'/>",
      40, 20);
  for (int x = 6; x < 14; x++) EXPECT_EQ(c.alpha(x, 10), x >= 8 && x < 12 ? 255 : 0) << x;
  for (int y = 2; y < 9; y++) EXPECT_EQ(c.alpha(20, y), y >= 4 && y < 6 ? 255 : 0) << y;
  // No width, or a transform that collapses everything: no stroke.
  EXPECT_EQ(render("<line x1='0' y1='5' x2='20' y2='5' stroke='black' stroke-width='0'/>").alpha(5, 5), 0);
  EXPECT_EQ(render("<line x1='0' y1='5' x2='20' y2='5' stroke='black' transform='scale(0)'/>").alpha(0, 0), 0);
}

// Dash patterns whose length overflows, or offsets that are not numbers, cannot be
// walked: such a stroke is drawn solid (as invalid patterns are) and in bounded
// time, never by a search that subtracts dashes from infinity.
TEST(Coverage, HostileDashPatternsDrawSolid) {
  const std::string line = "<polyline points='2,10 18,10 18,18' fill='none' stroke='black' stroke-width='2' ";
  const canvas solid = render(line + "/>");
  const canvas dashed = render(line + "stroke-dasharray='4 2'/>");
  ASSERT_NE(dashed.pix, solid.pix);
  struct Case {
    const char *array, *offset;
    const canvas& want;
  } cases[] = {
      {"1e308", "-1", solid},        {"1e308", "1e-300", solid}, {"1e308 1e308", "0.5", solid},
      {"5 1e308 1e308", "-1", solid}, {"inf", "0", solid},        {"1 inf", "0", solid},
      {"nan", "1", solid},           {"1e309", "-1", solid},     {"-1 2", "0", solid},
      {"0 0", "3", solid},
      // An offset that is no finite number is ignored.
      {"4 2", "inf", dashed},        {"4 2", "nan", dashed},     {"4 2", "-1e309", dashed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.array) + " / " + c.offset);
    const canvas got = render(line + "stroke-dasharray='" + c.array + "' stroke-dashoffset='" + c.offset + "'/>");
    EXPECT_EQ(got.pix, c.want.pix);
  }
}

TEST(Paint, GradientsDrawn) {
  const std::string stops = "<stop offset='0' stop-color='red'/><stop offset='1' stop-color='blue'/>";
  struct Case {
    const char* name;
    std::string defs;
    px want;
  } cases[] = {
      {"zero-length linear", "<linearGradient id='g' x1='0.5' x2='0.5'>" + stops + "</linearGradient>",
       {0, 0, 255, 255}},
      {"radial of radius 0", "<radialGradient id='g' r='0'>" + stops + "</radialGradient>", {0, 0, 255, 255}},
      {"pad before the start", "<linearGradient id='g' x1='2' x2='3'>" + stops + "</linearGradient>",
       {255, 0, 0, 255}},
      {"stop opacity", "<linearGradient id='g' x1='2' x2='3'><stop stop-color='#fff' stop-opacity='0.5'/></linearGradient>",
       {128, 128, 128, 128}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const canvas cv = render("<defs>" + c.defs + "</defs><rect width='10' height='10' fill='url(#g)'/>");
    EXPECT_EQ(cv.at(3, 7), c.want);
    EXPECT_EQ(cv.at(9, 0), c.want);
  }

  gradient g;
  g.x2 = 1;
  struct Spread {
    uint8_t spread;
    double u, t;
  } spreads[] = {
      {2, 1.25, 0.25}, {1, 1.25, 0.75}, {1, -0.25, 0.25}, {0, 1.25, 1}, {0, -0.25, 0}, {2, -0.25, 0.75},
  };
  for (const auto& s : spreads) {
    g.spread = s.spread;
    const auto [t, ok] = gradientAt(g, s.u, 3);
    EXPECT_TRUE(ok);
    EXPECT_DOUBLE_EQ(t, s.t) << int(s.spread) << " at " << s.u;
  }
  EXPECT_FALSE(gradientAt(g, NAN, 0).second);

  // A focal circle outside the end circle leaves the points no circle reaches.
  gradient r;
  r.radial = true;
  r.cx = r.cy = 0;
  r.r = 1;
  r.fx = 3;
  EXPECT_FALSE(gradientAt(r, 6, 0).second);
  EXPECT_TRUE(gradientAt(r, 0.5, 0).second);
  r.fx = 0.5;  // inside: every point gets a colour
  for (double u : {-9.0, 0.0, 9.0}) EXPECT_TRUE(gradientAt(r, u, 4).second) << u;

  // Two stops at one offset make a hard edge between entries 127 and 128.
  gradient e;
  e.stops = {{0, {1, 0, 0, 1}}, {0.5, {0, 1, 0, 1}}, {0.5, {0, 0, 1, 1}}, {1, {1, 1, 1, 1}}};
  std::array<std::array<uint32_t, 4>, 256> table;
  gradientTable(e, {}, 1, table);
  EXPECT_LE(table[127][0], 2u);
  EXPECT_GE(table[127][1], 250u);
  EXPECT_EQ(table[127][2], 0u);
  EXPECT_LE(table[128][0], 2u);
  EXPECT_EQ(table[128][2], 255u);
  EXPECT_EQ(table[0], (std::array<uint32_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(table[255], (std::array<uint32_t, 4>{255, 255, 255, 255}));

  // Bounding-box units on a horizontal line paint nothing; user units do.
  const std::string line = "<line x1='2' y1='5' x2='18' y2='5' stroke='url(#g)' stroke-width='4'/>";
  EXPECT_EQ(render("<defs><linearGradient id='g'>" + stops + "</linearGradient></defs>" + line).alpha(10, 5), 0);
  EXPECT_EQ(render("<defs><linearGradient id='g' gradientUnits='userSpaceOnUse'>" + stops +
                   "</linearGradient></defs>" + line)
                .alpha(10, 5),
            255);
}

TEST(Clip, Paths) {
  const std::string circle = "<circle cx='10' cy='10' r='8' clip-path='url(#c)'/>";
  // Half a circle, with an anti-aliased edge along the rectangle.
  canvas c = render("<clipPath id='c'><rect width='10.5' height='20'/></clipPath>" + circle);
  EXPECT_EQ(c.alpha(5, 10), 255);
  EXPECT_EQ(c.alpha(10, 10), 128);
  EXPECT_EQ(c.alpha(11, 10), 0);
  EXPECT_EQ(c.alpha(15, 10), 0);

  struct Case {
    const char* name;
    std::string body;
    std::vector<std::pair<int, int>> xAlpha;  // along row 10
  } cases[] = {
      {"union", "<clipPath id='c'><rect width='6' height='20'/><rect x='4' width='6' height='20'/></clipPath>",
       {{3, 255}, {5, 255}, {9, 255}, {10, 0}}},
      {"union of half pixels", "<clipPath id='c'><rect width='10.5' height='20'/><rect x='10.5' width='9.5' height='20'/></clipPath>",
       {{10, 192}, {11, 255}}},
      {"intersection", "<clipPath id='d'><rect x='8' width='12' height='20'/></clipPath>"
                       "<clipPath id='c' clip-path='url(#d)'><rect width='12' height='20'/></clipPath>",
       {{7, 0}, {8, 255}, {11, 255}, {12, 0}}},
      {"bounding box", "<clipPath id='c' clipPathUnits='objectBoundingBox'><rect width='0.5' height='1'/></clipPath>",
       {{3, 255}, {9, 255}, {10, 0}}},
      {"even-odd rule", "<clipPath id='c'><path clip-rule='evenodd' d='M0 0H20V20H0z M5 5H15V15H5z'/></clipPath>",
       {{3, 255}, {10, 0}, {16, 255}}},
      {"nothing covered", "<clipPath id='c'><rect x='30' width='5' height='5'/></clipPath>", {{10, 0}}},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    c = render(cs.body + "<rect x='2' y='2' width='16' height='16' clip-path='url(#c)'/>");
    for (const auto& [x, a] : cs.xAlpha) EXPECT_EQ(c.alpha(x, 10), a) << x;
  }
  // Bounding-box units on a straight line remove it.
  const std::string line = "<line x1='2' y1='5' x2='18' y2='5' stroke='black' stroke-width='4'";
  EXPECT_EQ(render(line + "/>").alpha(10, 5), 255);
  EXPECT_EQ(render("<clipPath id='c' clipPathUnits='objectBoundingBox'><rect width='1' height='1'/></clipPath>" +
                   line + " clip-path='url(#c)'/>")
                .alpha(10, 5),
            0);
}

TEST(Mask, Values) {
  struct Case {
    const char* name;
    std::string mask;
    px want;
  } cases[] = {
      {"luminance of white", "<mask id='m'><rect width='20' height='20' fill='white'/></mask>", {255, 0, 0, 255}},
      {"luminance of black", "<mask id='m'><rect width='20' height='20' fill='black'/></mask>", {0, 0, 0, 0}},
      {"luminance of grey", "<mask id='m'><rect width='20' height='20' fill='rgb(128,128,128)'/></mask>",
       {128, 0, 0, 128}},
      {"alpha at 128", "<mask id='m' style='mask-type:alpha'><rect width='20' height='20' fill-opacity='0.5'/></mask>",
       {128, 0, 0, 128}},
      {"the same as luminance", "<mask id='m'><rect width='20' height='20' fill-opacity='0.5'/></mask>", {0, 0, 0, 0}},
      {"content in box units", "<mask id='m' maskContentUnits='objectBoundingBox'><rect width='1' height='1' fill='white'/></mask>",
       {255, 0, 0, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const canvas cv = render(c.mask + "<rect x='2' y='2' width='16' height='16' fill='red' mask='url(#m)'/>");
    EXPECT_EQ(cv.at(10, 10), c.want);
    EXPECT_EQ(cv.at(2, 17), c.want);
    EXPECT_EQ(cv.alpha(1, 10), 0);
  }

  // The default region reaches a tenth of the box beyond it: a wide stroke is cut
  // there even though the mask content covers it.
  const canvas cv = render(
      "<mask id='m'><rect width='40' height='40' fill='white'/></mask>"
      "<rect x='10' y='10' width='20' height='20' fill='none' stroke='red' stroke-width='10' mask='url(#m)'/>",
      40, 40);
  EXPECT_EQ(cv.alpha(20, 8), 255);
  EXPECT_EQ(cv.alpha(20, 7), 0);
  EXPECT_EQ(cv.alpha(20, 6), 0);
  EXPECT_EQ(cv.alpha(32, 20), 0);
  EXPECT_EQ(cv.alpha(31, 20), 255);
  // Without the mask the stroke reaches 5 pixels out.
  EXPECT_EQ(render("<rect x='10' y='10' width='20' height='20' fill='none' stroke='red' stroke-width='10'/>", 40, 40)
                .alpha(20, 6),
            255);

  // Box units on a node without an area remove it.
  EXPECT_EQ(render("<mask id='m'><rect width='20' height='20' fill='white'/></mask>"
                   "<line x1='2' y1='5' x2='18' y2='5' stroke='red' stroke-width='4' mask='url(#m)'/>")
                .alpha(10, 5),
            0);
}

TEST(Doc, Placement) {
  const auto d = parseDoc("<svg width='20' height='20'><rect width='4' height='4' fill='#0f0'/></svg>");
  // A part of a larger buffer: drawing starts at the rectangle's minimum corner.
  canvas big(30, 30);
  Image sub{10, 5, 30, 25, big.w * 4, std::span<uint8_t>(big.pix).subspan((5 * 30 + 10) * 4)};
  d->Draw(sub, {}, false);
  EXPECT_EQ(big.at(10, 5), (px{0, 255, 0, 255}));
  EXPECT_EQ(big.at(13, 8), (px{0, 255, 0, 255}));
  EXPECT_EQ(big.alpha(9, 5), 0);
  EXPECT_EQ(big.alpha(10, 4), 0);
  EXPECT_EQ(big.alpha(14, 5), 0);

  // Nothing to draw into, or nothing to draw: the image stays as it was.
  d->Draw(Image{}, {}, false);
  d->Draw(Image{3, 3, 3, 9, 0, {}}, {}, false);
  const auto hidden = parseDoc("<svg width='5' height='6' display='none'><rect width='5' height='6'/></svg>");
  EXPECT_EQ(hidden->Size(), std::make_pair(5.0, 6.0));
  canvas cv(5, 6);
  std::fill(cv.pix.begin(), cv.pix.end(), 7);
  hidden->Draw(cv.image(), {}, false);
  for (uint8_t b : cv.pix) ASSERT_EQ(b, 7);

  // 100 × 50 without a view box into 200 × 200: scaled by 2 and centred, or
  // stretched by 2 and 4.
  const auto wide = parseDoc("<svg width='100' height='50'><rect width='10' height='10'/></svg>");
  canvas fit(200, 200), str(200, 200);
  wide->Draw(fit.image(), {}, false);
  wide->Draw(str.image(), {}, true);
  for (int y = 0; y < 200; y++) {
    for (int x = 0; x < 30; x++) {
      ASSERT_EQ(fit.alpha(x, y), x < 20 && y >= 50 && y < 70 ? 255 : 0) << x << "," << y;
      ASSERT_EQ(str.alpha(x, y), x < 20 && y < 40 ? 255 : 0) << x << "," << y;
    }
  }
}

TEST(Doc, Rotated) {
  // An asymmetric picture: a bar along the top, a dot at the left.
  const auto d = parseDoc(
      "<svg viewBox='0 0 20 10'><rect width='20' height='2'/><rect y='4' width='3' height='3' fill='red'/></svg>");
  canvas rot(40, 40), box(40, 40);
  d->DrawRotated(rot.image(), {}, 20, 10, 0);
  Image centred{10, 15, 30, 25, box.w * 4, std::span<uint8_t>(box.pix).subspan((15 * 40 + 10) * 4)};
  d->Draw(centred, {}, false);
  EXPECT_EQ(rot.pix, box.pix);
  EXPECT_EQ(rot.alpha(15, 15), 255);

  // At 90 degrees the top edge lies on the right, the left side on top.
  canvas q(40, 40);
  d->DrawRotated(q.image(), {}, 20, 10, 90);
  EXPECT_EQ(q.alpha(24, 20), 255);
  EXPECT_EQ(q.alpha(24, 11), 255);
  EXPECT_EQ(q.alpha(16, 20), 0);
  EXPECT_EQ(q.alpha(22, 20), 0);
  EXPECT_EQ(q.at(20, 11), (px{255, 0, 0, 255}));
}

TEST(Doc, Colors) {
  const std::string fixed = "<svg width='4' height='4'><rect width='4' height='4' fill='red' opacity='0.5'/></svg>";
  const auto d = parseDoc(fixed);
  EXPECT_FALSE(d->UsesCurrentColor());
  canvas a(4, 4), b(4, 4);
  d->Draw(a.image(), {0, 0, 0, 255}, false);
  d->Draw(b.image(), {10, 200, 30, 40}, false);
  EXPECT_EQ(a.pix, b.pix);

  const auto cur = parseDoc("<svg width='4' height='4'><rect width='4' height='4' fill='currentColor'/></svg>");
  EXPECT_TRUE(cur->UsesCurrentColor());
  canvas c(4, 4);
  cur->Draw(c.image(), {0, 0, 255, 128}, false);
  EXPECT_EQ(c.at(1, 1), (px{0, 0, 128, 128}));

  // A second drawing goes over the first.
  canvas twice(4, 4);
  const auto half = parseDoc("<svg width='4' height='4'><rect width='4' height='4' fill-opacity='0.5'/></svg>");
  half->Draw(twice.image(), {}, false);
  EXPECT_EQ(twice.alpha(2, 2), 128);
  half->Draw(twice.image(), {}, false);
  EXPECT_EQ(twice.alpha(2, 2), 192);

  const auto bad = Parse("this is not XML <");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().Message().starts_with("svg: ")) << bad.error().Message();
}

TEST(DocDeathTest, ImageTooSmall) {
  const auto d = parseDoc("<svg width='4' height='4'><rect width='4' height='4'/></svg>");
  std::vector<uint8_t> pix(4 * 16);
  // Rows that overlap, and rows beyond the buffer, are the caller's mistake.
  EXPECT_DEATH(d->Draw({0, 0, 4, 4, 8, pix}, {}, false), "the stride must hold");
  EXPECT_DEATH(d->Draw({0, 0, 4, 5, 16, pix}, {}, false), "the stride must hold");
}

TEST(Doc, Threads) {
  const auto d = parseDoc(
      "<svg viewBox='0 0 24 24' fill='none' stroke='currentColor' stroke-width='2' stroke-linecap='round'>"
      "<defs><linearGradient id='g'><stop stop-color='red'/><stop offset='1' stop-color='blue'/></linearGradient>"
      "<clipPath id='c'><circle cx='12' cy='12' r='10'/></clipPath><mask id='m'><rect width='24' height='12' fill='#888'/></mask></defs>"
      "<g opacity='0.7' clip-path='url(#c)'><rect x='2' y='2' width='20' height='20' fill='url(#g)'/>"
      "<path d='M4 20 L20 4 M4 4 L20 20' stroke-dasharray='3 2'/></g><circle cx='12' cy='12' r='5' mask='url(#m)' fill='green'/></svg>");
  canvas want(48, 48);
  d->Draw(want.image(), {0, 0, 0, 255}, false);
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4);
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; i++) {
        canvas got(48, 48);
        d->Draw(got.image(), {0, 0, 0, 255}, false);
        mismatches[t] += got.pix != want.pix;
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; t++) EXPECT_EQ(mismatches[t], 0) << t;
}

// A dashed stroke may end as many dashes as the budget allows: lined up along either
// axis, or heaped on one spot so that all of them overlap, pairing their pieces must
// stay within a bounded amount of work (each of these took seconds before).
TEST(Coverage, ManyDashesStayCheap) {
  const char* cases[] = {
      "<polyline points='1,30 9,20 17,3e69 25,20' fill='none' stroke='#0a0' stroke-dasharray='0,4' "
      "stroke-linecap='square'/>",
      "<polyline points='9,20 3e69,20' fill='none' stroke='#0a0' stroke-dasharray='0,4' stroke-linecap='round'/>",
      "<circle cx='16' cy='16' r='1' fill='none' stroke='blue' stroke-width='30' stroke-dasharray='0.0001' "
      "stroke-linecap='round'/>",
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    const canvas cv = render(c, 32, 32);
    EXPECT_NE(cv.pix, std::vector<uint8_t>(cv.pix.size()));
  }
}

}  // namespace
}  // namespace ruvi::svg

