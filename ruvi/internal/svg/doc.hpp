#pragma once
// The compiled SVG document: an immutable tree of nodes (shapes with resolved
// paints, groups, clip paths and masks) built once from the element tree and then
// shared by every drawing, from any thread.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "ruvi/internal/svg/dom.hpp"
#include "ruvi/internal/svg/geom.hpp"
#include "ruvi/internal/svg/path.hpp"
#include "ruvi/internal/svg/style.hpp"
#include "ruvi/internal/svg/values.hpp"

namespace ruvi::svg {

struct stop {
  double offset = 0;  // 0..1, non-decreasing along the list
  rgba color;         // zero when current
  bool current = false;  // the colour supplied at draw time
  double opacity = 1;
};

struct gradient {
  bool radial = false;
  bool bbox = true;  // coordinates are fractions of the painted node's box
  matrix m;
  uint8_t spread = 0;  // pad, reflect, repeat
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  double cx = 0, cy = 0, r = 0, fx = 0, fy = 0, fr = 0;
  std::vector<stop> stops;
};

// Kinds of a resolved paint.
inline constexpr uint8_t paintGradient = 3;

struct paint {
  uint8_t kind = paintNone;  // none, colour, current colour, gradient
  rgba color;
  std::shared_ptr<const gradient> grad;
};

struct shape {
  svg::path path;
  paint fill, stroke;
  double fillOpacity = 0, strokeOpacity = 0;
  bool evenOdd = false;  // the clip rule for shapes of a clip path
  double width = 0, miter = 0;
  uint8_t cap = 0, join = 0;
  std::vector<double> dashes;
  double dashOffset = 0;
  bool strokeFirst = false;
};

struct clipDef;
struct maskDef;

struct node {
  matrix m;  // own coordinates → parent's
  double opacity = 1;
  std::shared_ptr<const clipDef> clip;
  std::shared_ptr<const maskDef> mask;
  std::unique_ptr<const svg::shape> shape;  // set on leaves only
  std::vector<std::shared_ptr<const node>> kids;
  box bbox;  // content bounds before m
  bool hasBox = false;
  // Each pixel is touched by at most one paint operation, so opacity may be folded
  // into the paint.
  bool single = false;
  bool flat = false;  // single, or composited as one layer for a clip or mask
};

struct clipDef {
  bool bbox = false;  // geometry in fractions of the clipped node's box
  matrix m;
  std::vector<std::shared_ptr<const node>> kids;
  std::shared_ptr<const clipDef> clip;  // further restricts this one
};

struct maskDef {
  bool units = true;     // region in fractions of the masked node's box
  bool content = false;  // content in fractions of the masked node's box
  box region;
  bool alpha = false;  // alpha mask; luminance otherwise
  std::vector<std::shared_ptr<const node>> kids;
};

// An 8-bit premultiplied RGBA image: pixel (x, y) of the rectangle [X0, X1) ×
// [Y0, Y1) is the four bytes R, G, B, A at (y − Y0) × Stride + (x − X0) × 4 of Pix.
// A part of a larger image keeps its stride, its rectangle and a view that starts
// at its first pixel.
struct Image {
  int64_t X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
  int64_t Stride = 0;
  std::span<uint8_t> Pix;

  int64_t Width() const { return X1 - X0; }
  int64_t Height() const { return Y1 - Y0; }
};

// A straight (not premultiplied) 8-bit colour.
struct Color {
  uint8_t R = 0, G = 0, B = 0, A = 255;
};

struct Doc {
  std::shared_ptr<const node> root;  // none when the root is not displayed
  box view;
  aspect par;
  double w = 0, h = 0;  // intrinsic size, never negative
  bool current = false;  // some paint or stop uses the colour supplied at draw time

  std::pair<double, double> Size() const { return {w, h}; }
  bool UsesCurrentColor() const { return current; }

  // Draws the view box into the whole image, fitted by preserveAspectRatio or
  // stretched to fill it, over what the image holds. c is the current colour.
  // Safe to call from several threads at once, each with its own image. Fails, with
  // ErrNoMemory and the image untouched, when the memory for its layers runs out.
  base::Status Draw(const Image& img, Color c, bool stretch) const;
  // Fits the view box into a boxW × boxH box centred on the image, turned clockwise by
  // degrees about the image centre.
  base::Status DrawRotated(const Image& img, Color c, double boxW, double boxH, double degrees) const;
  // The common step: m maps user units to image pixels relative to (X0, Y0).
  base::Status draw(const Image& img, Color c, const matrix& m) const;
};

// A draw that ran out of memory.
extern const base::Error ErrNoMemory;

// Parses and compiles a document. Errors are those of parseXML; compiling never fails.
base::Result<std::shared_ptr<const Doc>> Parse(std::string_view data);

// How many elements one document may compile, counting every "use" instance, mask
// child and clip child again.
inline constexpr int kCompileBudget = 131072;
// Compiled nodes (elements, instances, viewports, mask contents, chained clip paths)
// nested deeper than this are left out, so that neither compiling nor drawing can
// run out of stack on a crafted document.
inline constexpr int kMaxNesting = 1024;
// Gradient reference chains are followed this far.
inline constexpr size_t kMaxGradientChain = 32;

// A length without percentages.
std::pair<double, bool> absLength(std::string_view s);
// The id that an element's "href" refers to within the document; empty otherwise.
std::string hrefID(const elem& e);
bool isShape(std::string_view name);

class compiler {
 public:
  explicit compiler(const elem& root);
  Doc doc();

  // Exposed for the tests of each stage.
  double length(const elem& e, std::string_view attr, double ref, double def) const;
  style styleOf(const elem& e, const style& parent) const { return computeStyle(e, parent, vw_, vh_); }
  const style& domStyle(const elem& e);
  std::shared_ptr<node> elemNode(const elem& e, const style& parent);
  path shapePath(const elem& e) const;
  std::pair<double, double> radii(const elem& e, double rx, double ry) const;
  paint paintOf(const paintSpec& spec, const style& st);
  std::shared_ptr<const gradient> gradientOf(const elem& e);
  std::vector<stop> stops(const elem& e);
  std::shared_ptr<const clipDef> clipRef(const std::string& id);
  std::shared_ptr<const maskDef> maskRef(const std::string& id);
  void setViewport(double w, double h) {
    vw_ = w;
    vh_ = h;
  }
  int budget() const { return budget_; }

 private:
  // Holds n levels of nesting while it lives; ok() is false, and nothing is held,
  // when they would pass kMaxNesting.
  class nest {
   public:
    nest(compiler& c, int n) : c_(c), n_(c.depth_ + n <= kMaxNesting ? n : 0) { c_.depth_ += n_; }
    ~nest() { c_.depth_ -= n_; }
    nest(const nest&) = delete;
    nest& operator=(const nest&) = delete;
    bool ok() const { return n_ > 0; }

   private:
    compiler& c_;
    int n_;
  };

  double diag() const;
  void group(node& n, const elem& e, const style& st);
  void finish(node& n, const style& st);
  std::vector<std::shared_ptr<const node>> viewport(const elem& e, const style& st, double x,
                                                    double y, double w, double h);
  bool use(node& n, const elem& e, const style& st);
  std::shared_ptr<node> clipKid(const elem& e, const style& st, int depth);
  const elem* byID(std::string_view id) const;

  const elem& root_;
  std::unordered_map<std::string_view, const elem*> ids_;
  std::unordered_map<const elem*, style> styles_;
  std::unordered_map<const elem*, std::shared_ptr<const gradient>> grads_;
  std::unordered_map<const elem*, std::shared_ptr<const clipDef>> clips_;
  std::unordered_map<const elem*, std::shared_ptr<const maskDef>> masks_;
  std::vector<const elem*> using_;
  int budget_ = kCompileBudget;
  int depth_ = 0;
  double vw_ = 0, vh_ = 0;
  style base_;
  bool current_ = false;
};

}  // namespace ruvi::svg
