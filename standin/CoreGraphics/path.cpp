// CoreGraphics stand-in paths: mutable paths of move, line, quadratic, cubic and close
// elements (points transformed as they are added), walked in order by CGPathApply.
#include "standin/CoreGraphics/path.hpp"

#include <vector>

#include "standin/CoreFoundation/cf.hpp"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct PathState {
  std::vector<CGPathElementType> types;
  std::vector<int> firsts;  // index of each element's first point
  std::vector<CGPoint> points;
};

objc::Slot<PathState> pathState;

Class PathClass() {
  static const Class c = [] {
    Class k = objc::ClassDef("CGPath").State(pathState).Register();
    cf::RegisterType(k);
    return k;
  }();
  return c;
}

bool IsPath(CGPathRef p) { return p && object_getClass(objc::AsId(p)) == PathClass(); }

CGPoint Apply(const CGAffineTransform* m, CGFloat x, CGFloat y) {
  if (!m) return {x, y};
  return {m->a * x + m->c * y + m->tx, m->b * x + m->d * y + m->ty};
}

void Add(CGMutablePathRef path, CGPathElementType type, std::initializer_list<CGPoint> pts) {
  if (!IsPath(path)) return;
  PathState& s = pathState(path);
  s.types.push_back(type);
  s.firsts.push_back(static_cast<int>(s.points.size()));
  s.points.insert(s.points.end(), pts);
}

}  // namespace

EXPORT CGMutablePathRef CGPathCreateMutable(void) {
  return reinterpret_cast<CGMutablePathRef>(class_createInstance(PathClass(), 0));
}
EXPORT void CGPathMoveToPoint(CGMutablePathRef path, const CGAffineTransform* m, CGFloat x, CGFloat y) {
  Add(path, 0, {Apply(m, x, y)});
}
EXPORT void CGPathAddLineToPoint(CGMutablePathRef path, const CGAffineTransform* m, CGFloat x, CGFloat y) {
  Add(path, 1, {Apply(m, x, y)});
}
EXPORT void CGPathAddQuadCurveToPoint(CGMutablePathRef path, const CGAffineTransform* m, CGFloat cx, CGFloat cy,
                                      CGFloat x, CGFloat y) {
  Add(path, 2, {Apply(m, cx, cy), Apply(m, x, y)});
}
EXPORT void CGPathAddCurveToPoint(CGMutablePathRef path, const CGAffineTransform* m, CGFloat c1x, CGFloat c1y,
                                  CGFloat c2x, CGFloat c2y, CGFloat x, CGFloat y) {
  Add(path, 3, {Apply(m, c1x, c1y), Apply(m, c2x, c2y), Apply(m, x, y)});
}
EXPORT void CGPathCloseSubpath(CGMutablePathRef path) { Add(path, 4, {}); }
EXPORT bool CGPathIsEmpty(CGPathRef path) { return !IsPath(path) || pathState(path).types.empty(); }

// One call per element, in the order they were added, on the calling thread. The
// element's points are a copy: the handler may not change the path through them.
EXPORT void CGPathApply(CGPathRef path, void* info, CGPathApplierFunction fn) {
  if (!IsPath(path) || !fn) return;
  const PathState& s = pathState(path);
  CGPoint pts[3];
  for (size_t i = 0; i < s.types.size(); ++i) {
    const size_t first = static_cast<size_t>(s.firsts[i]);
    const size_t end = i + 1 < s.types.size() ? static_cast<size_t>(s.firsts[i + 1]) : s.points.size();
    for (size_t k = first; k < end && k - first < 3; ++k) pts[k - first] = s.points[k];
    CGPathElement e{s.types[i], pts};
    fn(info, &e);
  }
}
EXPORT void CGPathRelease(CGPathRef path) {
  if (path) CFRelease(path);
}
