/*
 * Turns a parsed element tree into a Doc of drawing nodes. Parse hands the tree to a compiler,
 * whose doc() fixes the size and the viewport and then descends through group and elemNode; finish
 * runs on a drawing node once its shape or kids are in place. References to gradients, clip paths
 * and masks are looked up by id on the way and cached per element, with a null entry standing in
 * while one is being built, so that cycles end. vw_ and vh_ hold the viewport that percentages
 * refer to and must be right before a length is read. budget_ and nest bound the number of
 * elements and the depth.
 */
#include <algorithm>
#include <cmath>

#include "base/text.hpp"
#include "ruvi/internal/svg/doc.hpp"

namespace ruvi::svg {

namespace {

// Runs f when the scope ends, on every way out.
template <typename F>
class onExit {
 public:
  explicit onExit(F f) : f_(std::move(f)) {}
  ~onExit() { f_(); }
  // A copy would run f a second time when it went out of scope.
  onExit(const onExit&) = delete;
  onExit& operator=(const onExit&) = delete;

 private:
  F f_;
};

matrix translation(double x, double y) { return {1, 0, 0, 1, x, y}; }

bool isGradient(std::string_view name) {
  return name == "linearGradient" || name == "radialGradient";
}

// The elements that make drawing nodes; everything else (definitions, symbols
// outside "use", text, images) is never drawn directly.
bool isCompiled(std::string_view name) {
  return name == "a" || name == "g" || name == "svg" || name == "use" || name == "switch" ||
         isShape(name);
}

}  // namespace

// Each name here needs its branch in shapePath: a name without one would give an empty path, and
// the element would be dropped.
bool isShape(std::string_view name) {
  return name == "path" || name == "rect" || name == "circle" || name == "ellipse" ||
         name == "line" || name == "polyline" || name == "polygon";
}

// A percentage counts as not given, because the root has no viewport around it to refer to;
// width="100%" then falls back to the view box in doc().
std::pair<double, bool> absLength(std::string_view s) {
  if (base::TrimSpace(s).ends_with('%')) return {0, false};
  return parseLength(s, 0);
}

// Only references within the document give an id. For "other.svg#a" the result is empty, which
// byID turns into null, so callers need no check of their own.
std::string hrefID(const elem& e) {
  const std::string_view h = base::TrimSpace(e.get("href"));
  if (!h.starts_with('#')) return {};
  return std::string(h.substr(1));
}

// ids_ holds pointers into the tree, so the tree has to stay alive as long as the compiler is in
// use.
compiler::compiler(const elem& root) : root_(root) {
  // For a repeated id the first element in document order wins.
  auto indexIds = [this](const elem& e) {
    if (const std::string_view id = e.get("id"); !id.empty()) ids_.try_emplace(id, &e);
  };
  walk(root, indexIds);
}

const elem* compiler::byID(std::string_view id) const {
  if (id.empty()) return nullptr;
  const auto it = ids_.find(id);
  return it == ids_.end() ? nullptr : it->second;
}

// Reference for percentages that belong to neither axis, such as a radius: the root mean square of
// the two sides. A viewport of 100 × 100 gives 100, one of 200 × 100 about 158.1.
double compiler::diag() const { return std::sqrt(0.5 * (vw_ * vw_ + vh_ * vh_)); }

// def is a finished number, used for a missing attribute and for one that does not parse. Negative
// values pass through, so callers check the sign where it matters.
double compiler::length(const elem& e, std::string_view attr, double ref, double def) const {
  const std::string* v = e.attr(attr);
  if (!v) return def;
  const auto [x, ok] = parseLength(*v, ref);
  return ok ? x : def;
}

// Resolves the style along the document tree, up through the parents to base_, regardless of which
// element refers to e. Callers keep the returned reference while further styles are added, so
// styles_ must be a container whose entries stay put on insertion.
const style& compiler::domStyle(const elem& e) {
  if (const auto it = styles_.find(&e); it != styles_.end()) return it->second;
  const style& parent = e.parent ? domStyle(*e.parent) : base_;
  return styles_.emplace(&e, styleOf(e, parent)).first->second;
}

Doc compiler::doc() {
  Doc d;
  const auto [vb, vbOK] = parseViewBox(root_.get("viewBox"));
  double w = 300, h = 150;
  const auto [aw, wOK] = absLength(root_.get("width"));
  const auto [ah, hOK] = absLength(root_.get("height"));
  // Two absolute sides win over the view box even when the proportions differ: width 10 and height
  // 1in with a 3 × 4 view box give 10 × 96.
  if (wOK && hOK) {
    w = aw;
    h = ah;
  } else if (vbOK) {
    // The missing side follows the proportions of the view box: width 48 on 24 × 12 gives 48 * 12
    // / 24 = 24. Both divisions need a view box with nonzero sides.
    if (wOK) {
      w = aw;
      h = aw * vb.h / vb.w;
    } else if (hOK) {
      w = ah * vb.w / vb.h;
      h = ah;
    } else {
      w = vb.w;
      h = vb.h;
    }
  } else {
    if (wOK) w = aw;
    if (hOK) h = ah;
  }
  // Without a view box the view takes w and h before they are clamped below: width="-5" leaves a
  // view -5 wide and a document of width 0.
  d.view = vbOK ? vb : box{0, 0, w, h};
  vw_ = d.view.w;
  vh_ = d.view.h;
  d.par = parseAspect(root_.get("preserveAspectRatio"));
  d.w = w > 0 ? w : 0;
  d.h = h > 0 ? h : 0;

  const style st = styleOf(root_, base_);
  // A root that is not displayed leaves d.root null, while size and view still stand.
  if (!st.display) return d;
  nest level(*this, 1);
  auto n = std::make_shared<node>();
  group(*n, root_, st);
  finish(*n, st);
  d.root = std::move(n);
  // Copied last, since paintOf and stops raise current_ while the tree is being compiled.
  d.current = current_;
  return d;
}

// Null results are left out, so finish can dereference each kid without a check.
void compiler::group(node& n, const elem& e, const style& st) {
  for (const auto& kid : e.kids) {
    if (auto k = elemNode(*kid, st)) n.kids.push_back(std::move(k));
  }
}

// Null means that the element draws nothing, whatever the reason; callers just leave it out.
// parent is the style to inherit from, which for the target of a "use" is the style of that "use"
// and not of its document parent.
std::shared_ptr<node> compiler::elemNode(const elem& e, const style& parent) {
  if (!isCompiled(e.name) || budget_ <= 0) return nullptr;
  // The guard lives until the call returns, so the limit measures depth and not the number of
  // siblings.
  nest level(*this, 1);
  if (!level.ok()) return nullptr;
  // Taken before the style is known, so undisplayed elements count as well. clipKid draws on the
  // same budget.
  budget_--;
  const style st = styleOf(e, parent);
  if (!st.display) return nullptr;

  auto n = std::make_shared<node>();
  if (e.name == "a" || e.name == "g") {
    group(*n, e, st);
  } else if (e.name == "svg") {
    const double x = length(e, "x", vw_, 0), y = length(e, "y", vh_, 0);
    const double w = length(e, "width", vw_, vw_), h = length(e, "height", vh_, vh_);
    // Written as a negation so that NaN is refused along with zero and negative sizes.
    if (!(w > 0) || !(h > 0)) return nullptr;
    n->kids = viewport(e, st, x, y, w, h);
  } else if (e.name == "use") {
    if (!use(*n, e, st)) return nullptr;
  } else if (e.name == "switch") {
    for (const auto& kid : e.kids) {
      if (!kid->get("requiredExtensions").empty() || kid->name == "title" ||
          kid->name == "desc" || kid->name == "metadata") {
        continue;
      }
      if (auto k = elemNode(*kid, st)) n->kids.push_back(std::move(k));
      // The first child that passes the filter ends the search even if it compiled to nothing:
      // with an unsupported element before a circle, the circle is not drawn.
      break;
    }
  } else {
    // Tested on shapes only, because a child of a hidden group can make itself visible again.
    if (!st.visible) return nullptr;
    path p = shapePath(e);
    if (p.ops.empty()) return nullptr;
    auto sh = std::make_unique<shape>();
    sh->path = std::move(p);
    sh->fill = paintOf(st.fill, st);
    sh->stroke = paintOf(st.stroke, st);
    sh->fillOpacity = st.fillOpacity;
    sh->strokeOpacity = st.strokeOpacity;
    sh->evenOdd = st.fillEvenOdd;
    sh->width = st.strokeWidth;
    sh->miter = st.miterLimit;
    sh->cap = st.cap;
    sh->join = st.join;
    sh->dashes = st.dashes;
    sh->dashOffset = st.dashOffset;
    sh->strokeFirst = st.strokeFirst;
    n->shape = std::move(sh);
  }
  if (!n->shape && n->kids.empty()) return nullptr;
  // A "use" position applies first, the element's transform after it.
  if (const std::string* t = e.attr("transform")) n->m = parseTransform(*t).mul(n->m);
  finish(*n, st);
  return n;
}

// Needs the finished shape or kids, as box and flags derive from them. n.bbox is in the node's own
// space, before n.m; the parent applies that matrix when it unites the boxes of its kids.
void compiler::finish(node& n, const style& st) {
  n.opacity = st.opacity;
  n.clip = clipRef(st.clipPath);
  n.mask = maskRef(st.mask);
  if (n.shape) {
    const auto [b, ok] = n.shape->path.bounds();
    n.bbox = b;
    n.hasBox = ok;
    // True when at most one of fill and stroke paints.
    n.single = n.shape->fill.kind == paintNone || n.shape->stroke.kind == paintNone;
  } else {
    for (const auto& k : n.kids) {
      if (!k->hasBox) continue;
      const box kb = k->bbox.transform(k->m);
      n.bbox = n.hasBox ? n.bbox.unite(kb) : kb;
      n.hasBox = true;
    }
    n.single = n.kids.empty() || (n.kids.size() == 1 && n.kids[0]->flat);
  }
  // A clip or mask makes a node flat even with several kids, which in turn lets a parent holding
  // just this node count as single.
  n.flat = n.clip || n.mask || n.single;
}

// The outer node carries the position and the edge clip, the inner one the view box mapping. st
// reaches only the content: both nodes are finished with initialStyle, so the opacity, clip and
// mask of a nested "svg" are applied once, by elemNode on the node around them.
std::vector<std::shared_ptr<const node>> compiler::viewport(const elem& e, const style& st,
                                                            double x, double y, double w,
                                                            double h) {
  // An outer and an inner node wrap the content.
  nest level(*this, 2);
  if (!level.ok()) return {};
  const double savedW = vw_, savedH = vh_;
  // Siblings compiled later must see the old viewport again, also after the early return for empty
  // content.
  onExit restoreViewport([&] {
    vw_ = savedW;
    vh_ = savedH;
  });
  auto inner = std::make_shared<node>();
  if (const auto [vb, ok] = parseViewBox(e.get("viewBox")); ok) {
    inner->m = viewBoxTransform(vb, parseAspect(e.get("preserveAspectRatio")), w, h);
    // Inside, percentages refer to the view box and not to w and h: 50% in a box 10 wide is 5,
    // even if it is shown 20 wide.
    vw_ = vb.w;
    vh_ = vb.h;
  } else {
    vw_ = w;
    vh_ = h;
  }
  group(*inner, e, st);
  if (inner->kids.empty()) return {};
  finish(*inner, initialStyle);

  auto outer = std::make_shared<node>();
  outer->m = translation(x, y);
  outer->kids.push_back(std::move(inner));
  // finish assigns clip and flat, so the edge clip and the flag below have to be set after it.
  finish(*outer, initialStyle);
  // Content outside (0, 0, w, h) is cut off.
  auto edge = std::make_shared<node>();
  edge->opacity = 0;
  auto sh = std::make_unique<shape>();
  sh->path.rect(0, 0, w, h, 0, 0);
  edge->shape = std::move(sh);
  auto clip = std::make_shared<clipDef>();
  clip->kids.push_back(std::move(edge));
  outer->clip = std::move(clip);
  outer->flat = true;
  return {std::move(outer)};
}

bool compiler::use(node& n, const elem& e, const style& st) {
  const elem* ref = byID(hrefID(e));
  // using_ lists the targets being expanded right now, which catches loops that run through
  // several "use" elements.
  if (!ref || std::ranges::find(using_, ref) != using_.end()) return false;
  // Catches a target that encloses this element, or is this element, before it is expanded even
  // once; otherwise a group that uses itself would draw its shapes twice.
  for (const elem* a = &e; a; a = a->parent) {
    if (a == ref) return false;
  }
  using_.push_back(ref);
  onExit popUsing([this] { using_.pop_back(); });
  const double x = length(e, "x", vw_, 0), y = length(e, "y", vh_, 0);
  // A symbol is not in isCompiled, so elemNode would refuse it; it becomes a viewport here
  // instead.
  if (ref->name == "symbol") {
    const style ss = styleOf(*ref, st);
    if (!ss.display) return false;
    // The "use" element sizes the symbol's viewport; the symbol's own size is not read.
    const double w = length(e, "width", vw_, vw_), h = length(e, "height", vh_, vh_);
    if (!(w > 0) || !(h > 0)) return false;
    n.kids = viewport(*ref, ss, x, y, w, h);
    return !n.kids.empty();
  }
  auto child = elemNode(*ref, st);
  if (!child) return false;
  n.m = translation(x, y);
  n.kids.push_back(std::move(child));
  return true;
}

// A negative or unreadable radius counts as not given and takes the other one's value. The
// resolved number is copied, not the percentage: rx="10%" alone in a 200 × 100 viewport gives 20
// for both. Clamping to half the sides is left to shapePath.
std::pair<double, double> compiler::radii(const elem& e, double hRef, double vRef) const {
  auto read = [&e](std::string_view name, double ref) -> std::pair<double, bool> {
    const std::string* v = e.attr(name);
    if (!v) return {0, false};
    const auto [r, ok] = parseLength(*v, ref);
    return {r, ok && r >= 0};
  };
  const auto [rx, xSet] = read("rx", hRef);
  const auto [ry, ySet] = read("ry", vRef);
  if (xSet && ySet) return {rx, ry};
  if (xSet) return {rx, rx};
  if (ySet) return {ry, ry};
  return {0, 0};
}

// An empty path means nothing to draw, and both callers then drop the element.
path compiler::shapePath(const elem& e) const {
  path p;
  const std::string_view name = e.name;
  if (name == "rect") {
    const double x = length(e, "x", vw_, 0), y = length(e, "y", vh_, 0);
    const double w = length(e, "width", vw_, 0), h = length(e, "height", vh_, 0);
    if (!(w > 0) || !(h > 0)) return p;
    const auto [rx, ry] = radii(e, vw_, vh_);
    p.rect(x, y, w, h, std::min(rx, w / 2), std::min(ry, h / 2));
  } else if (name == "circle") {
    const double r = length(e, "r", diag(), 0);
    if (!(r > 0)) return p;
    p.ellipse(length(e, "cx", vw_, 0), length(e, "cy", vh_, 0), r, r);
  } else if (name == "ellipse") {
    const auto [rx, ry] = radii(e, vw_, vh_);
    if (!(rx > 0) || !(ry > 0)) return p;
    p.ellipse(length(e, "cx", vw_, 0), length(e, "cy", vh_, 0), rx, ry);
  } else if (name == "line") {
    // A line of zero length still has two operations, so the node is kept.
    p.moveTo({length(e, "x1", vw_, 0), length(e, "y1", vh_, 0)});
    p.lineTo({length(e, "x2", vw_, 0), length(e, "y2", vh_, 0)});
  } else if (name == "polyline" || name == "polygon") {
    const std::vector<double> n = numbers(e.get("points"));
    if (n.size() < 2) return p;
    p.moveTo({n[0], n[1]});
    // Reads whole pairs only; a leftover number is ignored, so "1 2 3 4 5" gives a move to (1, 2)
    // and a line to (3, 4).
    for (size_t i = 2; i + 1 < n.size(); i += 2) p.lineTo({n[i], n[i + 1]});
    if (name == "polygon") p.close();
  } else if (name == "path") {
    p = parsePath(e.get("d"));
  }
  return p;
}

paint compiler::paintOf(const paintSpec& spec, const style& st) {
  switch (spec.kind) {
    case paintColor:
      return {paintColor, spec.color, nullptr};
    case paintCurrent:
      // Without a colour set in the document the paint stays open, and current_ records that the
      // Doc depends on a colour from outside.
      if (st.colorSet) return {paintColor, st.color, nullptr};
      current_ = true;
      return {paintCurrent, {}, nullptr};
    case paintRef: {
      const elem* ref = byID(spec.id);
      if (ref && isGradient(ref->name)) {
        auto g = gradientOf(*ref);
        // A gradient without stops paints nothing; the fallback is not used.
        if (g && !g->stops.empty()) return {paintGradient, {}, std::move(g)};
        return {};
      }
      // The new spec has no id and no further fallback, so the recursion ends.
      return paintOf(paintSpec{spec.fallback, spec.color, {}, paintNone}, st);
    }
    default:
      return {};
  }
}

std::shared_ptr<const gradient> compiler::gradientOf(const elem& e) {
  if (const auto it = grads_.find(&e); it != grads_.end()) return it->second;
  grads_[&e] = nullptr;  // what a reference back to it gets while it is built

  std::vector<const elem*> chain{&e};
  // The nearest gradient comes first, so a gradient's own attributes win over inherited ones. The
  // search for next in the chain ends A → B → A after A and B.
  while (chain.size() < kMaxGradientChain) {
    const elem* next = byID(hrefID(*chain.back()));
    if (!next || !isGradient(next->name) || std::ranges::find(chain, next) != chain.end()) break;
    chain.push_back(next);
  }
  auto g = std::make_shared<gradient>();
  g->radial = e.name == "radialGradient";
  // The value on the first chain element that has the attribute, of the
  // gradient's own kind only when sameKind is set.
  auto chainAttr = [&](std::string_view name, bool sameKind) -> const std::string* {
    for (const elem* c : chain) {
      if (sameKind && c->name != e.name) continue;
      if (const std::string* v = c->attr(name)) return v;
    }
    return nullptr;
  };
  if (const std::string* v = chainAttr("gradientUnits", false)) {
    g->bbox = base::TrimSpace(*v) != "userSpaceOnUse";
  }
  if (const std::string* v = chainAttr("gradientTransform", false)) g->m = parseTransform(*v);
  if (const std::string* v = chainAttr("spreadMethod", false)) {
    const std::string_view t = base::TrimSpace(*v);
    if (t == "repeat") g->spread = 2;
    else if (t == "reflect") g->spread = 1;
  }
  // Call this only once g->bbox is settled. In bounding-box units the reference is 1, so 50%
  // becomes 0.5; in user space 10% of a 200 wide viewport is 20. A value that does not parse gives
  // the default and is not looked up further along the chain.
  auto chainLength = [&](std::string_view name, std::string_view def, double ref) {
    if (g->bbox) ref = 1;
    if (const std::string* v = chainAttr(name, true)) {
      if (const auto [x, ok] = parseLength(*v, ref); ok) return x;
    }
    return parseLength(def, ref).first;
  };
  const double d = diag();
  if (g->radial) {
    g->cx = chainLength("cx", "50%", vw_);
    g->cy = chainLength("cy", "50%", vh_);
    g->r = chainLength("r", "50%", d);
    g->fx = chainAttr("fx", true) ? chainLength("fx", "50%", vw_) : g->cx;
    g->fy = chainAttr("fy", true) ? chainLength("fy", "50%", vh_) : g->cy;
    g->fr = chainLength("fr", "0%", d);
    // A focal point on or outside the circle moves just inside it.
    const double dist = std::hypot(g->fx - g->cx, g->fy - g->cy);
    // With r 10 and a focal point 20 away, the distance shrinks to 9.99 in the same direction. The
    // test for dist > 0 avoids dividing by zero when r is 0.
    if (dist > 0.999 * g->r && dist > 0) {
      g->fx = g->cx + (g->fx - g->cx) * 0.999 * g->r / dist;
      g->fy = g->cy + (g->fy - g->cy) * 0.999 * g->r / dist;
    }
  } else {
    g->x1 = chainLength("x1", "0%", vw_);
    g->y1 = chainLength("y1", "0%", vh_);
    g->x2 = chainLength("x2", "100%", vw_);
    g->y2 = chainLength("y2", "0%", vh_);
  }
  // The list is taken whole from the first gradient that has stops; lists are not merged.
  for (const elem* c : chain) {
    if (auto s = stops(*c); !s.empty()) {
      g->stops = std::move(s);
      break;
    }
  }
  grads_[&e] = g;
  return g;
}

std::vector<stop> compiler::stops(const elem& e) {
  std::vector<stop> out;
  double prev = 0;
  for (const auto& kid : e.kids) {
    if (kid->name != "stop") continue;
    // Stops take their colour from their own document style, never from the
    // element that uses the gradient.
    const style& ss = domStyle(*kid);
    stop s;
    if (const std::string* v = kid->attr("offset")) s.offset = parseOpacity(base::TrimSpace(*v), 0);
    // Offsets never decrease: 0.5, 0.2, 0.8 become 0.5, 0.5, 0.8, and a stop without an offset
    // sits on the one before it.
    s.offset = std::max(s.offset, prev);
    prev = s.offset;
    s.opacity = ss.stopOpacity;
    if (ss.stopColor.kind != paintCurrent) {
      s.color = ss.stopColor.color;
    } else if (ss.colorSet) {
      s.color = ss.color;
    } else {
      s.current = true;
      current_ = true;
    }
    out.push_back(s);
  }
  return out;
}

std::shared_ptr<const clipDef> compiler::clipRef(const std::string& id) {
  const elem* e = byID(id);
  if (!e || e->name != "clipPath") return nullptr;
  if (const auto it = clips_.find(e); it != clips_.end()) return it->second;
  // A clip path clipped by another nests one level deeper.
  nest level(*this, 1);
  // Nothing is cached on this way out, so a reference from a shallower place can still build the
  // clip path.
  if (!level.ok()) return nullptr;
  clips_[e] = nullptr;  // reference cycles end in none
  auto c = std::make_shared<clipDef>();
  if (const std::string* t = e->attr("transform")) c->m = parseTransform(*t);
  c->bbox = base::TrimSpace(e->get("clipPathUnits")) == "objectBoundingBox";
  const style& cs = domStyle(*e);
  for (const auto& kid : e->kids) {
    if (auto k = clipKid(*kid, cs, 0)) c->kids.push_back(std::move(k));
  }
  c->clip = clipRef(cs.clipPath);
  clips_[e] = c;
  return c;
}

// Accepts a shape, or a "use" that points straight at one; groups and a "use" of another "use"
// give null. The node gets no finish, since clipNode reads neither box nor flags nor the child's
// own clip.
std::shared_ptr<node> compiler::clipKid(const elem& e, const style& st, int depth) {
  if (budget_ <= 0 || depth > 1) return nullptr;
  budget_--;
  const style s = styleOf(e, st);
  if (!s.display || !s.visible) return nullptr;
  auto n = std::make_shared<node>();
  n->opacity = 0;
  if (const std::string* t = e.attr("transform")) n->m = parseTransform(*t);
  if (e.name == "use") {
    const elem* ref = byID(hrefID(e));
    if (!ref || !isShape(ref->name)) return nullptr;
    auto k = clipKid(*ref, s, depth + 1);
    if (!k) return nullptr;
    // The element's transform stays on the left, so the position applies first: translate(1 0)
    // with x="3" moves by 4.
    n->m = n->m.mul(translation(length(e, "x", vw_, 0), length(e, "y", vh_, 0)));
    n->kids.push_back(std::move(k));
    return n;
  }
  if (!isShape(e.name)) return nullptr;
  path p = shapePath(e);
  if (p.ops.empty()) return nullptr;
  auto sh = std::make_unique<shape>();
  sh->path = std::move(p);
  sh->evenOdd = s.clipEvenOdd;
  n->shape = std::move(sh);
  return n;
}

std::shared_ptr<const maskDef> compiler::maskRef(const std::string& id) {
  const elem* e = byID(id);
  if (!e || e->name != "mask") return nullptr;
  if (const auto it = masks_.find(e); it != masks_.end()) return it->second;
  masks_[e] = nullptr;  // a mask used inside its own content is none there
  auto m = std::make_shared<maskDef>();
  m->units = base::TrimSpace(e->get("maskUnits")) != "userSpaceOnUse";
  m->content = base::TrimSpace(e->get("maskContentUnits")) == "objectBoundingBox";
  // The region is in fractions of the bounding box or in user units. By default it reaches a tenth
  // beyond each side: for a 200 wide viewport in user units, from -20 with width 240.
  const double rw = m->units ? 1 : vw_, rh = m->units ? 1 : vh_;
  m->region = {length(*e, "x", rw, -0.1 * rw), length(*e, "y", rh, -0.1 * rh),
               length(*e, "width", rw, 1.2 * rw), length(*e, "height", rh, 1.2 * rh)};
  const style& ms = domStyle(*e);
  m->alpha = ms.maskAlpha;
  for (const auto& kid : e->kids) {
    // Kids go through elemNode and can carry masks of their own; its nesting guard is what bounds
    // a long chain of masks.
    if (auto k = elemNode(*kid, ms)) m->kids.push_back(std::move(k));
  }
  masks_[e] = m;
  return m;
}

// The tree and the compiler are gone when this returns, so a Doc must own what it needs and hold
// no pointer to an element.
base::Result<std::shared_ptr<const Doc>> Parse(std::string_view data) {
  auto root = parseXML(data);
  if (!root) return base::Fail(root.error());
  compiler c(**root);
  return std::make_shared<const Doc>(c.doc());
}

}  // namespace ruvi::svg
