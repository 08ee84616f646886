// AppKit stand-in: accessibility. NSAccessibilityElement keeps every property its
// setters are given and counts the setter calls (per element and for the process);
// the rest answers AppKit's defaults. NSView answers its subviews as accessibility
// children. The notification functions post into the desktop's log, and the desktop's
// assistive technology reaches the application through the provider registered here.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "standin/AppKit/internal.hpp"
#include "standin/desktop/desktop.h"

// Turns accessibility messages into stored properties and those properties into text for the
// desktop's client. A setter goes through Store, which derives the property's name from the
// selector, counts the call and replaces the old value; the getter derives the same name, so the
// two meet in one map entry without a function per property. AttributeValue reads that map under
// the "AX" names. In the other direction, the provider's functions turn window and element handles
// back into objects, send them accessibility selectors and pass the answers through Describe.
// RegisterAccessibility ties both sides together and needs NSView to be registered already.
extern "C" const double* CGColorGetComponents(const void* color);

namespace appkit {
namespace {

// Two unsigned longs with the location first, the layout of NSRange, because it crosses message
// sends by value (valueWithRange:, rangeValue).
struct Range {
  unsigned long location = 0, length = 0;
};

// One stored property: an object (retained unless weak), a flag, a number or a range.
struct Prop {
  enum Kind { Object, Flag, Number, Span } kind = Object;
  id obj = nullptr;
  bool weak = false;
  long number = 0;
  Range range;
};

struct ElementState {
  std::map<std::string, Prop> props;  // by property name ("Role", "Enabled", ...)
  std::map<std::string, long> calls;  // setter calls by selector
  // Gives back exactly the retains SetObject took. A weak property was never retained, so
  // releasing it here would take a reference that belongs to someone else.
  ~ElementState() {
    for (auto& [k, p] : props) {
      if (p.kind == Prop::Object && !p.weak) objc_release(p.obj);
    }
  }
};
objc::Slot<ElementState> elementState;

struct Counts {
  std::mutex mu;
  std::map<std::string, long> calls;
};
// Never deleted, so the counts stay usable while static objects are being destroyed at exit.
Counts& C() {
  static auto* c = new Counts;
  return *c;
}

// "setAccessibilityRole:" → "Role"; "accessibilityRole" and "isAccessibilityEnabled" → "Role", "Enabled".
std::string MakeKey(SEL cmd) {
  std::string n = sel_getName(cmd);
  for (const char* prefix : {"setAccessibility", "isAccessibility", "accessibility"}) {
    if (n.starts_with(prefix)) {
      n.erase(0, std::strlen(prefix));
      break;
    }
  }
  if (!n.empty() && n.back() == ':') n.pop_back();
  return n;
}

// The property name and the selector's name, made once per selector (setters run by
// the ten thousand in an update).
struct Names {
  std::string key, name;
};
// The lock ends on return, but the reference stays good: entries are neither erased nor changed
// once made, and the map itself is never freed.
const Names& NamesOf(SEL cmd) {
  static std::mutex mu;
  static auto* cache = new std::map<SEL, Names>;
  std::lock_guard lk(mu);
  auto it = cache->find(cmd);
  if (it == cache->end()) it = cache->emplace(cmd, Names{MakeKey(cmd), sel_getName(cmd)}).first;
  return it->second;  // map nodes stay where they are
}
const std::string& KeyOf(SEL cmd) { return NamesOf(cmd).key; }

// Counts the call under the full selector name, empties the property and returns it for the caller
// to fill in. Only the process-wide count is under a lock, so setters of one element must run one
// at a time.
Prop& Store(id self, SEL cmd, Prop::Kind kind) {
  const Names& names = NamesOf(cmd);
  ElementState& st = elementState(self);
  ++st.calls[names.name];
  {
    std::lock_guard lk(C().mu);
    ++C().calls[names.name];
  }
  Prop& p = st.props[names.key];
  // The old kind decides, not the new one. A property stored for the first time starts as an
  // Object with a nil obj, for which the release does nothing.
  if (p.kind == Prop::Object && !p.weak) objc_release(p.obj);
  p = Prop{};
  p.kind = kind;
  return p;
}

// Null means the setter never ran. A property that was set to nil is still found, with a null obj,
// and GetFlag relies on this difference for its default.
const Prop* Find(id self, const std::string& key) {
  const ElementState& st = elementState(self);
  const auto it = st.props.find(key);
  return it == st.props.end() ? nullptr : &it->second;
}

void SetObject(id self, SEL cmd, id v) {
  Prop& p = Store(self, cmd, Prop::Object);
  // The parent is not owned (it owns its children through their arrays).
  p.weak = KeyOf(cmd) == "Parent";
  // The weak mark must be in place by the end of this setter, since Store and the destructor read
  // it to decide whether obj is theirs to release.
  p.obj = p.weak ? v : objc_retain(v);
}
// Any nonzero BOOL is stored as 1, in the same field that numbers use.
void SetFlag(id self, SEL cmd, signed char v) { Store(self, cmd, Prop::Flag).number = v != 0; }
void SetNumber(id self, SEL cmd, long v) { Store(self, cmd, Prop::Number).number = v; }
void SetRange(id self, SEL cmd, Range r) { Store(self, cmd, Prop::Span).range = r; }

// Hands the object out without a retain: a caller that keeps it past the next set, or past the
// element's life, must retain it.
id GetObject(id self, SEL cmd) {
  const Prop* p = Find(self, KeyOf(cmd));
  return p && p->kind == Prop::Object ? p->obj : nullptr;
}
signed char GetFlag(id self, SEL cmd) {
  const std::string& key = KeyOf(cmd);
  const Prop* p = Find(self, key);
  if (!p) return key == "Enabled" ? 1 : 0;  // elements are enabled unless told otherwise
  return p->number != 0;
}
long GetNumber(id self, SEL cmd) {
  const Prop* p = Find(self, KeyOf(cmd));
  return p ? p->number : 0;
}
Range GetRange(id self, SEL cmd) {
  const Prop* p = Find(self, KeyOf(cmd));
  return p ? p->range : Range{};
}

// "Role" here gives setAccessibilityRole: and accessibilityRole. The list a name stands in also
// fixes the C type of its argument, so moving a name to another list changes how the passed value
// is read.
constexpr const char* kObjects[] = {"Role",  "Subrole", "Title",       "Label",       "MinValue",    "MaxValue",
                                    "Value", "PlaceholderValue", "Help", "Parent",  "Children",    "Rows",
                                    "VisibleRows", "SelectedRows"};
constexpr const char* kFlags[] = {"Enabled", "Expanded", "Disclosed", "Selected", "Focused"};
constexpr const char* kNumbers[] = {"Orientation",   "DisclosureLevel",    "Index",
                                    "SortDirection", "NumberOfCharacters", "RowCount"};

// The attribute name of a property: "AX" and its name, but for the two AppKit names apart.
std::string AttributeOf(const std::string& key) {
  if (key == "Label") return "AXDescription";
  if (key == "Disclosed") return "AXDisclosing";
  return "AX" + key;
}

// The copy into a long long matches the 64-bit type CFNumberCreate is told to read; the
// autorelease balances its +1 result.
id NumberOf(long v) {
  long long n = v;
  return objc_autorelease(objc::AsId(CFNumberCreate(nullptr, kCFNumberSInt64Type, &n)));
}

// The legacy attribute interface over the stored properties.
id AttributeValue(id self, SEL, id name) {
  const std::string n = Text(name);
  for (const auto& [key, p] : elementState(self).props) {
    if (AttributeOf(key) != n) continue;
    switch (p.kind) {
      case Prop::Object:
        return p.obj;
      case Prop::Flag:
        return objc::AsId(p.number ? kCFBooleanTrue : kCFBooleanFalse);
      case Prop::Number:
        return NumberOf(p.number);
      case Prop::Span:
        return objc::Send(objc::AsId(objc_getClass("NSValue")), "valueWithRange:", p.range);
    }
  }
  // Reached only while no Enabled flag is stored, as a stored one returns inside the loop. It has
  // to agree with GetFlag's default.
  if (n == "AXEnabled") return objc::AsId(kCFBooleanTrue);
  return nullptr;
}

// Lists just the properties that have been set, in the map's key order. AXEnabled is therefore
// absent until its setter runs, although AttributeValue answers it.
id AttributeNames(id self, SEL) {
  std::vector<id> names;
  for (const auto& [key, p] : elementState(self).props) names.push_back(Str(AttributeOf(key)));
  return Array(names);
}

// These fixed answers differ in signature because each is called directly as a selector's
// implementation: its arguments and return type, structs above all, must fit what the sender
// passes and expects.
Rect NoRect(id, SEL) { return {}; }
Rect NoRectFor(id, SEL, Range) { return {}; }
signed char Yes(id, SEL) { return 1; }
signed char No(id, SEL) { return 0; }
signed char NoFor(id, SEL, id) { return 0; }
signed char YesFor(id, SEL, SEL) { return 1; }
id EmptyArray(id, SEL) { return Array({}); }
id NilFor(id, SEL, id) { return nullptr; }
id NilForRange(id, SEL, Range) { return nullptr; }
void Nothing(id, SEL, id) {}
long Zero(id, SEL, long) { return 0; }
Range NoRange(id, SEL, long) { return {}; }

// The shared functions learn which property is meant from the SEL they receive, so a new property
// of a known type needs only an entry in its table.
void AddElementClass() {
  objc::ClassDef def("NSAccessibilityElement");
  def.State(elementState);
  for (const char* k : kObjects) {
    def.Method((std::string("setAccessibility") + k + ":").c_str(), SetObject);
    def.Method((std::string("accessibility") + k).c_str(), GetObject);
  }
  // Flag getters begin with "isAccessibility" where the other getters begin with "accessibility";
  // MakeKey strips both to the same key.
  for (const char* k : kFlags) {
    def.Method((std::string("setAccessibility") + k + ":").c_str(), SetFlag);
    def.Method((std::string("isAccessibility") + k).c_str(), GetFlag);
  }
  for (const char* k : kNumbers) {
    def.Method((std::string("setAccessibility") + k + ":").c_str(), SetNumber);
    def.Method((std::string("accessibility") + k).c_str(), GetNumber);
  }
  // Defaults for subclasses to override. The provider sends messages, so an override answers it;
  // with these defaults an element reports no attribute as settable, and set_value leaves it
  // alone.
  def.Method("setAccessibilitySelectedTextRange:", SetRange)
      .Method("accessibilitySelectedTextRange", GetRange)
      .Method("isAccessibilityElement", Yes)
      .Method("accessibilityFrame", NoRect)
      .Method("accessibilityAttributeNames", AttributeNames)
      .Method("accessibilityAttributeValue:", AttributeValue)
      .Method("accessibilityIsAttributeSettable:", NoFor)
      .Method("isAccessibilitySelectorAllowed:", YesFor)
      .Method("accessibilityActionNames", EmptyArray)
      .Method("accessibilityActionDescription:", NilFor)
      .Method("accessibilityPerformAction:", Nothing)
      .Method("accessibilityPerformPress", No)
      .Method("accessibilityPerformIncrement", No)
      .Method("accessibilityPerformDecrement", No)
      .Method("accessibilityStringForRange:", NilForRange)
      .Method("accessibilityAttributedStringForRange:", NilForRange)
      .Method("accessibilityLineForIndex:", Zero)
      .Method("accessibilityRangeForLine:", NoRange)
      .Method("accessibilityFrameForRange:", NoRectFor)
      .Register();
}

// --- views ------------------------------------------------------------------------------

bool IsView(id obj) { return obj && objc::Send<signed char>(obj, "isKindOfClass:", objc_getClass("NSView")); }

// A view's screen rectangle contains an AppKit screen point.
bool ViewHolds(id view, Point p) {
  id win = ViewWindow(view);
  if (!win) return false;
  const Point inWindow = objc::Send<Point>(win, "convertPointFromScreen:", p);
  const Point in = objc::Send<Point>(view, "convertPoint:fromView:", inWindow, static_cast<id>(nullptr));
  const Rect b = objc::Send<Rect>(view, "bounds");
  // The near edges are inside and the far ones outside: with origin 0 and width 100, x = 0 hits
  // and x = 100 does not, so two adjoining views never both claim their shared edge.
  return in.x >= b.o.x && in.x < b.o.x + b.s.w && in.y >= b.o.y && in.y < b.o.y + b.s.h;
}

void AddViewMethods() {
  Class view = objc_getClass("NSView");
  // The unary plus turns a captureless lambda into a plain function pointer. class_addMethod does
  // not replace a method that NSView itself already has.
  auto add = [&](const char* sel, auto fn) { class_addMethod(view, objc::Sel(sel), reinterpret_cast<IMP>(+fn), ""); };
  // Makes a plain view transparent to assistive technology: Unignored puts its children in its
  // place unless a subclass answers YES.
  add("isAccessibilityElement", No);
  add("accessibilityChildren", +[](id self, SEL) { return objc::Send(self, "subviews"); });
  // The chain of parents runs up the superviews and ends at the window, which is not a view.
  add("accessibilityParent", +[](id self, SEL) -> id {
    id up = objc::Send(self, "superview");
    return up ? up : ViewWindow(self);
  });
  add("accessibilityFocusedUIElement", +[](id self, SEL) { return self; });
  // The topmost subview holding the point answers, else the view itself.
  add("accessibilityHitTest:", +[](id self, SEL, Point p) -> id {
    const std::vector<id> subs = [&] {
      std::vector<id> out;
      id arr = objc::Send(self, "subviews");
      for (CFIndex i = 0, n = CFArrayGetCount(reinterpret_cast<CFArrayRef>(arr)); i < n; ++i)
        out.push_back(objc::AsId(CFArrayGetValueAtIndex(reinterpret_cast<CFArrayRef>(arr), i)));
      return out;
    }();
    // Subviews are ordered back to front, so the search runs backwards to meet the frontmost
    // first. The point stays in screen coordinates at each level, and the recursion is a message,
    // so a subclass with its own hit test is respected.
    for (auto it = subs.rbegin(); it != subs.rend(); ++it) {
      if (ViewHolds(*it, p)) return objc::Send(*it, "accessibilityHitTest:", p);
    }
    return self;
  });
}

// --- assistive technology's side ---------------------------------------------------------

std::vector<id> Items(id array) {
  std::vector<id> out;
  if (!array) return out;
  auto a = reinterpret_cast<CFArrayRef>(array);
  for (CFIndex i = 0, n = CFArrayGetCount(a); i < n; ++i) out.push_back(objc::AsId(CFArrayGetValueAtIndex(a, i)));
  return out;
}

// Only a view can be ignored. Any other object, and nil too, counts as not ignored, which ends the
// climb in the provider's parent function.
bool Ignored(id obj) { return IsView(obj) && !objc::Send<signed char>(obj, "isAccessibilityElement"); }

// The children as assistive technology sees them: views that are no element are
// replaced by their own children.
void Unignored(id obj, std::vector<id>& out, int depth = 0) {
  for (id c : Items(objc::Send(obj, "accessibilityChildren"))) {
    if (Ignored(c) && depth < 64) {
      Unignored(c, out, depth + 1);
    } else {
      out.push_back(c);
    }
  }
}

// Returns the full number of items even when fewer fit: 5 items with max 3 write 3 and answer 5. A
// null out only counts.
size_t Copy(const std::vector<id>& items, uintptr_t* out, size_t max) {
  for (size_t i = 0; i < items.size() && i < max && out; ++i) out[i] = reinterpret_cast<uintptr_t>(items[i]);
  return items.size();
}

// The copy comes from malloc, and whoever receives it has to free it; nothing here keeps the
// pointer.
char* Dup(const std::string& s) { return strdup(s.c_str()); }

// A class that is not registered matches nothing, so Describe simply goes on to its next case.
bool IsKind(id obj, const char* cls) {
  Class c = objc_getClass(cls);
  return obj && c && objc::Send<signed char>(obj, "isKindOfClass:", c);
}

std::string NumberText(id n) {
  double d = 0;
  CFNumberGetValue(reinterpret_cast<CFNumberRef>(n), kCFNumberFloat64Type, &d);
  if (std::floor(d) == d && std::abs(d) < 1e15) return std::to_string(static_cast<long long>(d));
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", d);
  return buf;
}

// A value as the text the desktop's client reads.
std::string Describe(id v) {
  if (IsKind(v, "NSString")) return Text(v);
  if (v == objc::AsId(kCFBooleanTrue)) return "1";
  if (v == objc::AsId(kCFBooleanFalse)) return "0";
  if (IsKind(v, "NSNumber")) return NumberText(v);
  // Only the length is told: three items give "[3]".
  if (IsKind(v, "NSArray")) return "[" + std::to_string(Items(v).size()) + "]";
  if (IsKind(v, "NSValue")) {
    const Range r = objc::Send<Range>(v, "rangeValue");
    return std::to_string(r.location) + " " + std::to_string(r.length);
  }
  // Only these four keys are read, in this fixed order, so equal fonts give equal text, such as
  // "{AXFontFamily:Menlo,AXFontSize:12}".
  if (IsKind(v, "NSDictionary")) {
    std::string s;
    for (const char* k : {"AXFontFamily", "AXFontName", "AXFontSize", "AXVisibleName"}) {
      id key = Str(k);
      if (auto val = CFDictionaryGetValue(reinterpret_cast<CFDictionaryRef>(v), key)) {
        s += (s.empty() ? "" : ",") + std::string(k) + ":" + Describe(objc::AsId(val));
      }
    }
    return "{" + s + "}";
  }
  if (IsKind(v, "NSURL")) return Text(objc::Send(v, "absoluteString"));
  if (IsKind(v, "CGColor")) {
    const double* c = CGColorGetComponents(v);
    if (!c) return "color";
    char buf[96];
    std::snprintf(buf, sizeof buf, "%.3g %.3g %.3g %.3g", c[0], c[1], c[2], c[3]);
    return buf;
  }
  return "object";
}

id RootOf(uintptr_t window) { return objc::Send(reinterpret_cast<id>(window), "contentView"); }

// The handles are plain object addresses with no retain behind them, so an element must stay alive
// as long as a client uses its handle. The lambdas capture nothing, which lets them serve as C
// callbacks.
zrd_ax_provider MakeProvider() {
  zrd_ax_provider p{};
  p.window_children = [](uintptr_t window, uintptr_t* out, size_t max) -> size_t {
    std::vector<id> items;
    if (id root = RootOf(window)) {
      // An ignored content view is replaced by its children, as at any deeper level; otherwise it
      // is the window's single child.
      if (Ignored(root)) {
        Unignored(root, items);
      } else {
        items.push_back(root);
      }
    }
    return Copy(items, out, max);
  };
  p.children = [](uintptr_t e, uintptr_t* out, size_t max) -> size_t {
    std::vector<id> items;
    Unignored(reinterpret_cast<id>(e), items);
    return Copy(items, out, max);
  };
  p.parent = [](uintptr_t e) -> uintptr_t {
    id up = objc::Send(reinterpret_cast<id>(e), "accessibilityParent");
    // Skips the same views that Unignored leaves out, so going up agrees with going down. It stops
    // at an element, at the window or at nil, and after 64 steps at the latest.
    for (int i = 0; i < 64 && Ignored(up); ++i) up = objc::Send(up, "accessibilityParent");
    return reinterpret_cast<uintptr_t>(up);
  };
  p.hit_test = [](uintptr_t window, double x, double y) -> uintptr_t {
    id root = RootOf(window);
    if (!root) return 0;
    // The desktop counts y down from the top and AppKit up from the bottom: on a main screen 1080
    // high, y = 100 becomes 980.
    const Point at{x, MainHeight() - y};
    return reinterpret_cast<uintptr_t>(objc::Send(root, "accessibilityHitTest:", at));
  };
  p.focused = [](uintptr_t window) -> uintptr_t {
    id fr = objc::Send(reinterpret_cast<id>(window), "firstResponder");
    // The first responder may be nil or something other than a view, such as the window itself;
    // the content view is then asked instead.
    id from = IsView(fr) ? fr : RootOf(window);
    return from ? reinterpret_cast<uintptr_t>(objc::Send(from, "accessibilityFocusedUIElement")) : 0;
  };
  p.attribute = [](uintptr_t e, const char* name, char** utf8) -> int {
    id v = objc::Send(reinterpret_cast<id>(e), "accessibilityAttributeValue:", Str(name));
    // On a 0 answer *utf8 is left untouched, so the caller may read or free it only after a 1.
    if (!v) return 0;
    *utf8 = Dup(Describe(v));
    return 1;
  };
  p.string_for_range = [](uintptr_t e, int64_t loc, int64_t len, char** utf8) -> int {
    id v = objc::Send(reinterpret_cast<id>(e), "accessibilityStringForRange:",
                      Range{static_cast<unsigned long>(loc), static_cast<unsigned long>(len)});
    if (!v) return 0;
    *utf8 = Dup(Text(v));
    return 1;
  };
  p.attributed_for_range = [](uintptr_t e, int64_t loc, int64_t len, char** utf8) -> int {
    id v = objc::Send(reinterpret_cast<id>(e), "accessibilityAttributedStringForRange:",
                      Range{static_cast<unsigned long>(loc), static_cast<unsigned long>(len)});
    if (!v) return 0;
    auto str = reinterpret_cast<CFAttributedStringRef>(v);
    // The result is the plain string on its first line, then a line "location length key=value"
    // for each attribute of each run, for example "0 2 AXFont={AXFontSize:12}".
    std::string out = Text(objc::Send(v, "string")) + "\n";
    const CFIndex n = CFAttributedStringGetLength(str);
    for (CFIndex at = 0; at < n;) {
      // The run starts out as one character, and the step below is at least 1, so the loop moves
      // forward even when the lookup reports an empty run.
      CFRange run{at, 1};
      auto attrs = cf::AttributesAt(str, at, &run);
      // Sorting by the key's text makes the lines of a run come out in the same order each time.
      std::map<std::string, std::string> sorted;
      for (const auto& [k, val] : attrs) sorted[cf::Text(k)] = Describe(objc::AsId(val));
      for (const auto& [k, val] : sorted) {
        out += std::to_string(run.location) + " " + std::to_string(run.length) + " " + k + "=" + val + "\n";
      }
      at = run.location + std::max<CFIndex>(run.length, 1);
    }
    *utf8 = Dup(out);
    return 1;
  };
  // Every name ends with a newline. An element without actions gives an empty string and still
  // answers 1.
  p.actions = [](uintptr_t e, char** utf8) -> int {
    std::string out;
    for (id n : Items(objc::Send(reinterpret_cast<id>(e), "accessibilityActionNames"))) out += Text(n) + "\n";
    *utf8 = Dup(out);
    return 1;
  };
  p.perform = [](uintptr_t e, const char* action) {
    objc::Send<void>(reinterpret_cast<id>(e), "accessibilityPerformAction:", Str(action));
  };
  p.set_value = [](uintptr_t e, const char* attribute, const char* utf8) {
    id el = reinterpret_cast<id>(e);
    const std::string a = attribute;
    // The element is asked before anything is set. Attributes other than the three below are
    // ignored even when it calls them settable.
    if (!objc::Send<signed char>(el, "accessibilityIsAttributeSettable:", Str(a))) return;
    // Only the exact text "1" means true; "YES" or "true" sets the flag to 0. AXValue does not use
    // it and receives the text as a string.
    const signed char flag = std::strcmp(utf8, "1") == 0;
    if (a == "AXValue") {
      objc::Send<void>(el, "setAccessibilityValue:", Str(utf8));
    } else if (a == "AXFocused") {
      objc::Send<void>(el, "setAccessibilityFocused:", flag);
    } else if (a == "AXDisclosing") {
      objc::Send<void>(el, "setAccessibilityDisclosed:", flag);
    }
  };
  return p;
}

}  // namespace

// After NSView and the collection classes exist (geometry.cpp's registration).
void RegisterAccessibility() {
  AddElementClass();
  AddViewMethods();
  // Static, so that the address handed to the desktop stays valid after this function returns.
  static const zrd_ax_provider provider = MakeProvider();
  zrd_set_ax_provider(&provider);
}

}  // namespace appkit

extern "C" {

__attribute__((visibility("default"))) void NSAccessibilityPostNotification(id element, id name) {
  if (!element) return;
  zrd_ax_record_notification(reinterpret_cast<uintptr_t>(element), appkit::Text(name).c_str(), "");
}

// The user info as "key=value" pairs of the keys an announcement carries.
__attribute__((visibility("default"))) void NSAccessibilityPostNotificationWithUserInfo(id element, id name, id info) {
  if (!element) return;
  std::string text;
  // The fixed key order gives text like "AXAnnouncementKey=Saved;AXPriorityKey=90". A missing key
  // is left out, and a nil info gives an empty string.
  for (const char* k : {"AXAnnouncementKey", "AXPriorityKey"}) {
    const void* v = info ? CFDictionaryGetValue(reinterpret_cast<CFDictionaryRef>(info), appkit::Str(k)) : nullptr;
    if (v) text += (text.empty() ? "" : ";") + std::string(k) + "=" + appkit::Describe(objc::AsId(v));
  }
  zrd_ax_record_notification(reinterpret_cast<uintptr_t>(element), appkit::Text(name).c_str(), text.c_str());
}

__attribute__((visibility("default"))) id NSAccessibilityActionDescription(id action) {
  const std::string a = appkit::Text(action);
  static const std::map<std::string, std::string> known = {
      {"AXPress", "press"}, {"AXIncrement", "increment"}, {"AXDecrement", "decrement"},
      {"AXScrollToVisible", "scroll to visible"}, {"AXShowMenu", "show menu"}, {"AXCancel", "cancel"},
      {"AXConfirm", "confirm"}};
  const auto it = known.find(a);
  // An action outside the table has no description, and the answer is nil.
  return it == known.end() ? nullptr : appkit::Str(it->second);
}

// The calls of a setter (a selector's name) on every element since the last reset; NULL:
// of every setter together.
__attribute__((visibility("default"))) long zrak_ax_setter_calls(const char* selector) {
  std::lock_guard lk(appkit::C().mu);
  if (selector) {
    // The name must be the whole selector with its colon, as in "setAccessibilityRole:"; one that
    // was never called counts 0.
    const auto it = appkit::C().calls.find(selector);
    return it == appkit::C().calls.end() ? 0 : it->second;
  }
  long n = 0;
  for (const auto& [k, v] : appkit::C().calls) n += v;
  return n;
}

// Clears only the process-wide counts. Those of zrak_ax_element_calls live in each element and go
// on growing.
__attribute__((visibility("default"))) void zrak_ax_reset_setter_calls(void) {
  std::lock_guard lk(appkit::C().mu);
  appkit::C().calls.clear();
}

// The calls of a setter on one element (NULL: of all its setters).
__attribute__((visibility("default"))) long zrak_ax_element_calls(id element, const char* selector) {
  if (!element) return 0;
  const auto& calls = appkit::elementState(element).calls;
  if (selector) {
    const auto it = calls.find(selector);
    return it == calls.end() ? 0 : it->second;
  }
  long n = 0;
  for (const auto& [k, v] : calls) n += v;
  return n;
}

}  // extern "C"
