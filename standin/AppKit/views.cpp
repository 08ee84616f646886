// AppKit stand-in: the responder chain (NSResponder) and views (NSView): frames in the
// superview's coordinates (bottom-left unless the superview is flipped), autoresizing,
// subview order, hidden views, hit testing front to back (overrides answered), point
// and rectangle conversions, first-responder and key-view links, layer backing (a
// QuartzCore CALayer whose background colour and masking the composer draws), and
// NSVisualEffectView (material, blending mode and state kept; drawn as a translucent
// fill). Every change that shows redoes the paint of the view's window.
#include <algorithm>
#include <cmath>
#include <vector>

#include "standin/AppKit/internal.hpp"
#include "standin/desktop/desktop.h"

// Holds the tree of views in state slots kept beside each object and registers the responder and
// view classes that work on it. Changes to frames, order or visibility end in ViewChanged, which
// asks the view's window to repaint. The window answers by calling CollectPaint, which walks the
// tree from back to front and appends flat paint items in y-down window coordinates. Conversions
// between two views pass through window coordinates, one superview at a time. Methods that a
// subclass may override, such as setFrameSize:, hitTest: and isFlipped, are sent as messages, so
// that the override is the one that runs.
extern "C" const CGFloat* CGColorGetComponents(const void* color);

namespace appkit {
namespace {

// Each axis has three parts that can flex: the margin before the view, its size, and the margin
// after it. The bits combine, so a mask of 18 (2 + 16) stretches width and height and leaves the
// margins fixed.
constexpr unsigned long kMinX = 1, kWidth = 2, kMaxX = 4, kMinY = 8, kHeight = 16, kMaxY = 32;
constexpr long kBelow = -1;

struct ResponderState {
  // A null pointer alone cannot tell a next responder that was set to nil, which ends the chain,
  // from one that was never set. The flag below records the difference, and NSView falls back to
  // its superview or window only while it is false.
  id next = nullptr;  // weak; set explicitly
  bool explicitNext = false;
};
objc::Slot<ResponderState> responderState;

struct ViewState {
  Rect frame{};
  long direction = 0;
  // The order is back to front: painting walks it forwards and hit testing walks it backwards.
  std::vector<id> subviews;  // retained
  id superview = nullptr, window = nullptr;  // weak
  bool hidden = false, wantsLayer = false, autoresizesSubviews = true, needsDisplay = false;
  unsigned long mask = 0;
  id layer = nullptr;  // retained
  id nextKeyView = nullptr;  // weak
  id inputContext = nullptr;  // retained, made on first request (textinput.cpp)
  ~ViewState();
};
objc::Slot<ViewState> viewState;

ViewState::~ViewState() {
  // A subview may be retained elsewhere and outlive this view, so its weak superview link is
  // cleared before the reference held by the list is dropped.
  for (id v : subviews) {
    viewState(v).superview = nullptr;
    objc_release(v);
  }
  objc_release(layer);
  objc_release(inputContext);
}

struct EffectState {
  long material = 0, blending = 0, state = 0;
};
objc::Slot<EffectState> effectState;

Class g_effect = nullptr;

// A null view counts as unflipped. The top view of a tree is thereby compared with the window's
// own y-up coordinates.
bool Flipped(id view) { return view && objc::Send<signed char>(view, "isFlipped") != 0; }

// A point of the superview's coordinates in the view's own, and back.
Point ToLocal(id view, Point p) {
  const ViewState& v = viewState(view);
  Point r{p.x - v.frame.o.x, p.y - v.frame.o.y};
  // The y axis turns over only where the view and its superview disagree. With an unflipped
  // superview and a flipped view at y 10, 100 high, a point at y 30 is 20 above the frame's bottom
  // and becomes 100 - 20 = 80 in the view.
  if (Flipped(v.superview) != Flipped(view)) r.y = v.frame.s.h - r.y;
  return r;
}
Point ToSuper(id view, Point p) {
  const ViewState& v = viewState(view);
  Point r = p;
  if (Flipped(v.superview) != Flipped(view)) r.y = v.frame.s.h - r.y;
  return {r.x + v.frame.o.x, r.y + v.frame.o.y};
}

Point ToWindow(id view, Point p) {
  // The last step takes the point out of the top view, whose frame is in window coordinates, so
  // the result is a window point.
  for (id v = view; v; v = viewState(v).superview) p = ToSuper(v, p);
  return p;
}
Point FromWindow(id view, Point p) {
  // ToLocal expects a point in the superview's coordinates, so the chain is gathered upwards first
  // and then applied from the top view down.
  std::vector<id> chain;
  for (id v = view; v; v = viewState(v).superview) chain.push_back(v);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) p = ToLocal(*it, p);
  return p;
}

// Crossing a flip swaps which corner is the lower one. Corners (0, 80) and (10, 60) give the
// origin (0, 60) and the size 10 by 20, where a plain subtraction would give a negative height.
Rect Normalised(Point a, Point b) {
  return {{std::min(a.x, b.x), std::min(a.y, b.y)}, {std::fabs(b.x - a.x), std::fabs(b.y - a.y)}};
}

Rect RectToWindow(id view, Rect r) {
  return Normalised(ToWindow(view, r.o), ToWindow(view, {r.o.x + r.s.w, r.o.y + r.s.h}));
}
Rect RectFromWindow(id view, Rect r) {
  return Normalised(FromWindow(view, r.o), FromWindow(view, {r.o.x + r.s.w, r.o.y + r.s.h}));
}

// --- responders ----------------------------------------------------------------------

id NextResponder(id self, SEL) {
  const ResponderState& r = responderState(self);
  return r.explicitNext ? r.next : nullptr;
}

// A responder's event method that it leaves to the next responder.
void Forward(id self, SEL cmd, id ev) {
  // The next responder is asked for by message, so NSView's own nextResponder and any override
  // take part. When the chain ends, the event is dropped.
  if (id next = objc::Send(self, "nextResponder")) objc::Send<void>(next, cmd, ev);
}

// --- views ---------------------------------------------------------------------------

void Axis(double delta, double oldSize, double& origin, double& size, bool minFlex, bool sizeFlex, bool maxFlex) {
  // The parts are copied before origin and size change, so both shares come from the old layout.
  // With origin 10, size 80 and an old superview size of 100 the parts are 10, 80 and 10. If size
  // and far margin flex and delta is 18, the size gets 18 * 80 / 90 = 16 and the margin keeps the
  // other 2.
  const double parts[3] = {origin, size, oldSize - origin - size};
  const bool flex[3] = {minFlex, sizeFlex, maxFlex};
  double total = 0;
  int n = 0;
  for (int i = 0; i < 3; ++i)
    if (flex[i]) {
      total += std::max(0.0, parts[i]);
      ++n;
    }
  if (n == 0) return;
  // When the flexible parts are all zero there is no proportion to follow, so the change is split
  // evenly among them.
  auto share = [&](int i) { return total > 0 ? delta * std::max(0.0, parts[i]) / total : delta / n; };
  // The far margin needs no step of its own: it is whatever remains of the superview after origin
  // and size are set.
  if (flex[0]) origin += share(0);
  if (flex[1]) size = std::max(0.0, size + share(1));
}

void ResizeWithOldSuperviewSize(id self, SEL, Size old) {
  ViewState& v = viewState(self);
  if (!v.superview || v.mask == 0) return;
  // The superview must already hold its new size here. ApplyFrame stores the frame before it sends
  // this message and passes the old size along.
  const Size now = viewState(v.superview).frame.s;
  Rect f = v.frame;
  Axis(now.w - old.w, old.w, f.o.x, f.s.w, v.mask & kMinX, v.mask & kWidth, v.mask & kMaxX);
  Axis(now.h - old.h, old.h, f.o.y, f.s.h, v.mask & kMinY, v.mask & kHeight, v.mask & kMaxY);
  objc::Send<void>(self, "setFrame:", f);
}

// The frame's change itself; setFrame: goes through setFrameSize: when the size changes,
// so that views overriding it hear of every resize.
void ApplyFrame(id self, Rect r) {
  ViewState& v = viewState(self);
  // The old size is read before the frame is overwritten, because the subviews need it to work out
  // how far the superview grew or shrank.
  const Size old = v.frame.s;
  v.frame = r;
  if (v.layer) objc::Send<void>(v.layer, "setFrame:", Rect{{0, 0}, r.s});
  if ((old.w != r.s.w || old.h != r.s.h) && v.autoresizesSubviews) {
    // The loop runs over a copy, since a subview's resize method can add or remove subviews and
    // would otherwise invalidate the iteration.
    const std::vector<id> subs = v.subviews;
    for (id s : subs) objc::Send<void>(s, "resizeWithOldSuperviewSize:", old);
  }
  ViewChanged(self);
}

void SetFrame(id self, SEL, Rect r) {
  ViewState& v = viewState(self);
  // An unchanged size skips setFrameSize:, so overrides of it hear of real resizes and not of
  // plain moves.
  if (v.frame.s.w == r.s.w && v.frame.s.h == r.s.h) {
    ApplyFrame(self, r);
    return;
  }
  // The origin is stored first because setFrameSize: carries only a size and builds the full frame
  // from the origin in the state.
  v.frame.o = r.o;
  objc::Send<void>(self, "setFrameSize:", r.s);
}

void Detach(id view) {
  id sup = viewState(view).superview;
  if (!sup) return;
  auto& subs = viewState(sup).subviews;
  auto it = std::find(subs.begin(), subs.end(), view);
  if (it == subs.end()) return;
  // The view leaves the list and loses its superview before its window is cleared through its
  // whole subtree. The release comes last: it drops the list's reference, which may be the last
  // one, so the view must not be touched afterwards.
  subs.erase(it);
  viewState(view).superview = nullptr;
  SetViewWindow(view, nullptr);
  ViewChanged(sup);
  objc_release(view);
}

void Insert(id self, id view, long place, id relative) {
  if (!view || view == self) return;
  // The retain comes before Detach, which releases the old parent's reference; a view being moved
  // could otherwise be freed on the way. This reference then belongs to the new parent's list.
  objc_retain(view);
  Detach(view);
  auto& subs = viewState(self).subviews;
  // The neighbour is looked up after Detach, as removing the view may have shifted positions in
  // this same list. A null or unknown neighbour puts the view at the very back for below, and at
  // the very front otherwise.
  auto rel = std::find(subs.begin(), subs.end(), relative);
  if (relative && rel != subs.end()) {
    subs.insert(place == kBelow ? rel : rel + 1, view);
  } else {
    subs.insert(place == kBelow ? subs.begin() : subs.end(), view);
  }
  viewState(view).superview = self;
  SetViewWindow(view, viewState(self).window);
  ViewChanged(self);
}

id HitTest(id self, SEL, Point p) {
  const ViewState& v = viewState(self);
  if (v.hidden) return nullptr;
  const Rect& f = v.frame;
  // The point is in the superview's coordinates and the far edges are excluded: a frame from x 0
  // with width 10 takes x 0 but not x 10, so adjoining views never both claim a point. Because the
  // whole test is negated, a NaN coordinate misses as well.
  if (!(p.x >= f.o.x && p.y >= f.o.y && p.x < f.o.x + f.s.w && p.y < f.o.y + f.s.h)) return nullptr;
  const Point local = ToLocal(self, p);
  const std::vector<id> subs = v.subviews;
  // The last subview is the frontmost, so the walk goes backwards and the first answer wins. A
  // subview reaching outside this view's frame is not hit there, since the frame test came first.
  for (auto it = subs.rbegin(); it != subs.rend(); ++it)
    if (id hit = objc::Send(*it, "hitTest:", local)) return hit;
  return self;
}

bool HiddenOrHasHiddenAncestor(id view) {
  for (id v = view; v; v = viewState(v).superview)
    if (viewState(v).hidden) return true;
  return false;
}

id MakeLayer(id self) {
  ViewState& v = viewState(self);
  if (v.layer) return v.layer;
  // Sent as a message so that a subclass can supply its own kind of layer. If it returns nothing,
  // the view stays without a layer and a later request tries again.
  id layer = objc::Send(self, "makeBackingLayer");
  if (!layer) return nullptr;
  v.layer = objc_retain(layer);
  objc::Send<void>(layer, "setFrame:", Rect{{0, 0}, v.frame.s});
  return layer;
}

}  // namespace

id ViewWindow(id view) { return view ? viewState(view).window : nullptr; }

// Returns the slot itself, so the caller can fill it in. What is stored there must be retained,
// since the view's destructor releases it.
id& ViewInputContext(id view) { return viewState(view).inputContext; }

void SetViewWindow(id view, id window) {
  viewState(view).window = window;
  for (id s : viewState(view).subviews) SetViewWindow(s, window);
}

void ViewChanged(id view) {
  if (id w = ViewWindow(view)) RepaintWindow(w);
}

Rect ViewRectInWindow(id view, Rect r) { return RectToWindow(view, r); }

namespace {

// The part of the box inside the clip.
void ClipTo(const double clip[4], const double box[4], double out[4]) {
  // Boxes are x, y, width and height. A clip from 0 to 100 and a box from 80 to 130 leave x 80 and
  // width 20; boxes that do not meet leave a width or height of zero rather than a negative one.
  const double x0 = std::max(clip[0], box[0]), y0 = std::max(clip[1], box[1]);
  const double x1 = std::min(clip[0] + clip[2], box[0] + box[2]), y1 = std::min(clip[1] + clip[3], box[1] + box[3]);
  out[0] = x0;
  out[1] = y0;
  out[2] = std::max(0.0, x1 - x0);
  out[3] = std::max(0.0, y1 - y0);
}

// A layer's sublayers over it, back to front, each at its frame in the layer's bounds (y
// down in a flipped view, as AppKit flips the layers of flipped views): its contents
// stretched over it, or for a Metal layer the picture of its last presented drawable,
// then its own sublayers.
void CollectSublayers(id layer, const double box[4], bool flipped, const double clip[4], std::vector<PaintItem>& out) {
  id subs = objc::Send(layer, "sublayers");
  const auto n = subs ? objc::Send<unsigned long>(subs, "count") : 0;
  if (n == 0) return;
  static Class metal = objc_getClass("CAMetalLayer");
  const Rect b = objc::Send<Rect>(layer, "bounds");
  for (unsigned long i = 0; i < n; ++i) {
    id s = objc::Send(subs, "objectAtIndex:", i);
    if (!s || objc::Send<signed char>(s, "isHidden")) continue;
    const Rect f = objc::Send<Rect>(s, "frame");
    // Converts to distance from the top. In unflipped bounds 100 high, a sublayer at y 10 and 20
    // high starts 100 - 10 - 20 = 70 down; in a flipped view it starts 10 down.
    const double y = flipped ? f.o.y - b.o.y : b.s.h - (f.o.y - b.o.y) - f.s.h;
    const double sub[4] = {box[0] + f.o.x - b.o.x, box[1] + y, f.s.w, f.s.h};
    PaintItem p{zrd_paint_picture, {sub[0], sub[1], sub[2], sub[3]}, {clip[0], clip[1], clip[2], clip[3]}, {}};
    if (id contents = objc::Send(s, "contents")) {
      p.contents = contents;
      out.push_back(p);
    } else if (metal && objc::Send<signed char>(s, "isKindOfClass:", metal)) {
      p.metalLayer = s;
      out.push_back(p);
    }
    // Masking narrows the clip for the layer's own sublayers only; its item above keeps the clip
    // it was given. A layer with nothing to draw adds no item, yet its sublayers are still
    // visited.
    double inner[4] = {clip[0], clip[1], clip[2], clip[3]};
    if (objc::Send<signed char>(s, "masksToBounds")) ClipTo(clip, sub, inner);
    CollectSublayers(s, sub, flipped, inner, out);
  }
}

}  // namespace

void CollectPaint(id view, double windowHeight, const double clip[4], std::vector<PaintItem>& out) {
  const ViewState& v = viewState(view);
  if (v.hidden) return;
  const Rect r = RectToWindow(view, {{0, 0}, v.frame.s});
  // The rectangle turns from y-up to y-down here. In a window 400 high, a view at y 50 and 100
  // high gets the top 400 - 50 - 100 = 250.
  const double box[4] = {r.o.x, windowHeight - r.o.y - r.s.h, r.s.w, r.s.h};
  auto fill = [&](const double rgba[4]) {
    PaintItem p{0, {box[0], box[1], box[2], box[3]}, {clip[0], clip[1], clip[2], clip[3]}, {}};
    // Components are clamped before scaling, so out-of-range colours cannot wrap around in a byte:
    // 0.8 becomes 204 and 1.3 becomes 255.
    for (int i = 0; i < 4; ++i) p.color[i] = uint8_t(std::lround(std::clamp(rgba[i], 0.0, 1.0) * 255));
    out.push_back(p);
  };
  if (object_getClass(view) == g_effect || (g_effect && objc::Send<signed char>(view, "isKindOfClass:", g_effect))) {
    const double hud[4] = {0.16, 0.16, 0.16, 0.8}, light[4] = {0.96, 0.96, 0.96, 0.8};
    fill(effectState(view).material == 13 ? hud : light);
  }
  // Starts as the parent's clip and shrinks to the view's box only if the layer masks. It applies
  // to sublayers, the view's own picture and subviews, while the background and contents use the
  // outer clip.
  double inner[4] = {clip[0], clip[1], clip[2], clip[3]};
  if (v.layer && !objc::Send<signed char>(v.layer, "isHidden")) {
    if (id bg = objc::Send(v.layer, "backgroundColor")) {
      const CGFloat* c = CGColorGetComponents(bg);
      if (c) {
        const double rgba[4] = {c[0], c[1], c[2], c[3]};
        fill(rgba);
      }
    }
    // The layer's contents, stretched over its bounds ("resize" gravity).
    if (id contents = objc::Send(v.layer, "contents")) {
      PaintItem p{zrd_paint_picture, {box[0], box[1], box[2], box[3]}, {clip[0], clip[1], clip[2], clip[3]}, {}};
      p.contents = contents;
      out.push_back(p);
    }
    if (objc::Send<signed char>(v.layer, "masksToBounds")) ClipTo(clip, box, inner);
    CollectSublayers(v.layer, box, objc::Send<signed char>(view, "isFlipped") != 0, inner, out);
  }
  // A view with a picture of its own (a web view) draws it over its layer's fill.
  static SEL picture = sel_registerName("_zrPaintImage");
  if (class_respondsToSelector(object_getClass(view), picture)) {
    PaintItem p{zrd_paint_image, {box[0], box[1], box[2], box[3]}, {inner[0], inner[1], inner[2], inner[3]}, {}};
    p.image = objc::Send<uint64_t>(view, picture);
    out.push_back(p);
  }
  // Subviews come last and therefore lie over everything this view added. A hidden view returned
  // at the top, which leaves out its whole subtree.
  for (id s : v.subviews) CollectPaint(s, windowHeight, inner, out);
}

void SendToTree(id view, const char* sel) {
  // The tree is listed before any message goes out, so a handler that adds or removes subviews
  // does not disturb the walk.
  std::vector<id> all;
  TreeViews(view, all);
  for (id v : all) objc::Send<void>(v, sel);
}

void TreeViews(id view, std::vector<id>& out) {
  if (!view) return;
  out.push_back(view);
  for (id s : viewState(view).subviews) TreeViews(s, out);
}

id ResponderFor(SEL action, id start) {
  // The starting responder itself is asked first. The test looks at the class's methods, so it
  // sends nothing to the object but nextResponder.
  for (id r = start; r; r = objc::Send(r, "nextResponder"))
    if (class_respondsToSelector(object_getClass(r), action)) return r;
  return nullptr;
}

namespace {

// Responders and views come before every other class that builds on them.
__attribute__((constructor(200))) void RegisterViews() {
  objc::ClassDef responder("NSResponder");
  responder.State(responderState)
      .Method("nextResponder", NextResponder)
      .Method("setNextResponder:",
              +[](id self, SEL, id next) {
                // Setting nil also counts as explicit, and cuts the view off from its default next
                // responder.
                responderState(self).next = next;
                responderState(self).explicitNext = true;
              })
      .Method("acceptsFirstResponder", +[](id, SEL) -> signed char { return 0; })
      .Method("becomeFirstResponder", +[](id, SEL) -> signed char { return 1; })
      .Method("resignFirstResponder", +[](id, SEL) -> signed char { return 1; })
      .Method("tryToPerform:with:",
              +[](id self, SEL, SEL action, id arg) -> signed char {
                id r = ResponderFor(action, self);
                if (!r) return 0;
                objc::Send<void>(r, action, arg);
                return 1;
              })
      .Method("noResponderFor:", +[](id, SEL, SEL) {});
  for (const char* sel : {"mouseDown:", "rightMouseDown:", "otherMouseDown:", "mouseUp:", "rightMouseUp:",
                          "otherMouseUp:", "mouseDragged:", "rightMouseDragged:", "otherMouseDragged:", "mouseMoved:",
                          "mouseEntered:", "mouseExited:", "scrollWheel:", "keyDown:", "keyUp:", "flagsChanged:",
                          "cursorUpdate:"}) {
    responder.Method(sel, Forward);
  }
  responder.Register();

  Class view = objc::ClassDef("NSView", "NSResponder")
      .State(viewState)
      .Method("init", +[](id self, SEL) { return self; })
      .Method("initWithFrame:",
              +[](id self, SEL, Rect r) {
                viewState(self).frame = r;
                return self;
              })
      .Method("frame", +[](id self, SEL) { return viewState(self).frame; })
      .Method("setFrame:", SetFrame)
      .Method("setFrameOrigin:",
              +[](id self, SEL, Point p) { objc::Send<void>(self, "setFrame:", Rect{p, viewState(self).frame.s}); })
      .Method("setFrameSize:",
              +[](id self, SEL, Size s) { ApplyFrame(self, Rect{viewState(self).frame.o, s}); })
      .Method("bounds", +[](id self, SEL) { return Rect{{0, 0}, viewState(self).frame.s}; })
      .Method("isFlipped", +[](id, SEL) -> signed char { return 0; })
      .Method("userInterfaceLayoutDirection", +[](id self, SEL) -> long { return viewState(self).direction; })
      .Method("setUserInterfaceLayoutDirection:", +[](id self, SEL, long d) { viewState(self).direction = d; })
      .Method("isHidden", +[](id self, SEL) -> signed char { return viewState(self).hidden; })
      .Method("setHidden:",
              +[](id self, SEL, signed char h) {
                viewState(self).hidden = h != 0;
                ViewChanged(self);
              })
      .Method("isHiddenOrHasHiddenAncestor",
              +[](id self, SEL) -> signed char { return HiddenOrHasHiddenAncestor(self); })
      .Method("autoresizingMask", +[](id self, SEL) -> unsigned long { return viewState(self).mask; })
      .Method("setAutoresizingMask:", +[](id self, SEL, unsigned long m) { viewState(self).mask = m; })
      .Method("autoresizesSubviews", +[](id self, SEL) -> signed char { return viewState(self).autoresizesSubviews; })
      .Method("setAutoresizesSubviews:",
              +[](id self, SEL, signed char v) { viewState(self).autoresizesSubviews = v != 0; })
      .Method("resizeWithOldSuperviewSize:", ResizeWithOldSuperviewSize)
      .Method("addSubview:", +[](id self, SEL, id v) { Insert(self, v, 1, nullptr); })
      .Method("addSubview:positioned:relativeTo:",
              +[](id self, SEL, id v, long place, id relative) { Insert(self, v, place, relative); })
      .Method("removeFromSuperview",
              +[](id self, SEL) {
                // A first responder leaving with the view leaves its window as first
                // responder, as AppKit does.
                if (id w = viewState(self).window) {
                  // This has to run before Detach, which clears the window and superview links
                  // that the test follows. A window without a first responder answers with itself,
                  // hence the comparison with the window. The view itself counts as its own
                  // descendant.
                  id fr = objc::Send(w, "firstResponder");
                  if (fr != w && objc::Send<signed char>(fr, "isKindOfClass:", objc::AsId(objc_getClass("NSView"))) &&
                      objc::Send<signed char>(fr, "isDescendantOf:", self))
                    objc::Send<signed char>(w, "makeFirstResponder:", static_cast<id>(nullptr));
                }
                Detach(self);
              })
      .Method("subviews", +[](id self, SEL) { return Array(viewState(self).subviews); })
      .Method("superview", +[](id self, SEL) { return viewState(self).superview; })
      .Method("window", +[](id self, SEL) { return viewState(self).window; })
      .Method("isDescendantOf:",
              +[](id self, SEL, id other) -> signed char {
                for (id v = self; v; v = viewState(v).superview)
                  if (v == other) return 1;
                return 0;
              })
      .Method("hitTest:", HitTest)
      .Method("nextResponder",
              +[](id self, SEL) -> id {
                if (responderState(self).explicitNext) return responderState(self).next;
                const ViewState& v = viewState(self);
                return v.superview ? v.superview : v.window;
              })
      .Method("convertPoint:fromView:",
              +[](id self, SEL, Point p, id from) { return FromWindow(self, from ? ToWindow(from, p) : p); })
      .Method("convertPoint:toView:",
              +[](id self, SEL, Point p, id to) {
                const Point w = ToWindow(self, p);
                return to ? FromWindow(to, w) : w;
              })
      .Method("convertRect:fromView:",
              +[](id self, SEL, Rect r, id from) { return RectFromWindow(self, from ? RectToWindow(from, r) : r); })
      .Method("convertRect:toView:",
              +[](id self, SEL, Rect r, id to) {
                const Rect w = RectToWindow(self, r);
                return to ? RectFromWindow(to, w) : w;
              })
      .Method("nextKeyView", +[](id self, SEL) { return viewState(self).nextKeyView; })
      .Method("setNextKeyView:", +[](id self, SEL, id v) { viewState(self).nextKeyView = v; })
      .Method("canBecomeKeyView",
              +[](id self, SEL) -> signed char {
                return objc::Send<signed char>(self, "acceptsFirstResponder") && !HiddenOrHasHiddenAncestor(self);
              })
      .Method("mouseDownCanMoveWindow", +[](id, SEL) -> signed char { return 0; })
      .Method("acceptsFirstMouse:", +[](id, SEL, id) -> signed char { return 0; })
      .Method("wantsLayer", +[](id self, SEL) -> signed char { return viewState(self).wantsLayer; })
      .Method("setWantsLayer:",
              +[](id self, SEL, signed char on) {
                viewState(self).wantsLayer = on != 0;
                // Turning the flag off later leaves the layer in place, and CollectPaint goes by
                // the layer, not by the flag.
                if (on) MakeLayer(self);
                ViewChanged(self);
              })
      .Method("makeBackingLayer",
              +[](id, SEL) -> id {
                Class cls = objc_getClass("CALayer");
                return cls ? objc_autorelease(objc::Send(objc::Send(objc::AsId(cls), "alloc"), "init")) : nullptr;
              })
      .Method("layer", +[](id self, SEL) { return viewState(self).layer; })
      .Method("setLayer:",
              +[](id self, SEL, id layer) {
                ViewState& v = viewState(self);
                // Retaining the new layer first keeps it alive when it is the one already set.
                objc_retain(layer);
                objc_release(v.layer);
                v.layer = layer;
                ViewChanged(self);
              })
      .Method("needsDisplay", +[](id self, SEL) -> signed char { return viewState(self).needsDisplay; })
      .Method("setNeedsDisplay:",
              +[](id self, SEL, signed char v) {
                viewState(self).needsDisplay = v != 0;
                ViewNeedsDisplay(self, v != 0);
                ViewChanged(self);
              })
      .Method("display", +[](id self, SEL) { ViewChanged(self); })
      .Method("viewWillStartLiveResize", +[](id, SEL) {})
      .Method("viewDidEndLiveResize", +[](id, SEL) {})
      .Method("inLiveResize",
              +[](id self, SEL) -> signed char {
                id w = viewState(self).window;
                return w && objc::Send<signed char>(w, "inLiveResize");
              })
      .Register();
  AddFramePacingMethods(view);
  AddTrackingMethods(view);
  AddDraggingMethods(view);

  g_effect = objc::ClassDef("NSVisualEffectView", "NSView")
                 .State(effectState)
                 .Method("material", +[](id self, SEL) -> long { return effectState(self).material; })
                 .Method("setMaterial:",
                         +[](id self, SEL, long m) {
                           // The material picks the fill colour in CollectPaint, so a change
                           // repaints. Blending mode and state are not read there, and their
                           // setters only store.
                           effectState(self).material = m;
                           ViewChanged(self);
                         })
                 .Method("blendingMode", +[](id self, SEL) -> long { return effectState(self).blending; })
                 .Method("setBlendingMode:", +[](id self, SEL, long m) { effectState(self).blending = m; })
                 .Method("state", +[](id self, SEL) -> long { return effectState(self).state; })
                 .Method("setState:", +[](id self, SEL, long s) { effectState(self).state = s; })
                 .Register();
}

}  // namespace
}  // namespace appkit
