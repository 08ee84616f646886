// Accessibility stand-in (libApplicationServices.so): elements of the virtual
// desktop's applications, their attributes, parameterised text attributes (ranges of
// text elements, text markers of web areas), hit tests, messaging timeouts, value
// wrappers and the trust check. Every request is recorded with the desktop.
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "standin/CoreFoundation/cf.hpp"
#include "standin/desktop/desktop.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

typedef const struct AXUIElementOpaque* AXUIElementRef;
typedef const struct AXValueOpaque* AXValueRef;
typedef int32_t AXError;
typedef uint32_t AXValueType;

EXPORT AXValueRef AXValueCreate(AXValueType type, const void* value);
EXPORT bool AXValueGetValue(AXValueRef v, AXValueType type, void* out);

namespace {

enum : AXError {
  kAXErrorSuccess = 0,
  kAXErrorIllegalArgument = -25201,
  kAXErrorCannotComplete = -25204,
  kAXErrorAttributeUnsupported = -25205,
  kAXErrorParameterizedAttributeUnsupported = -25213,
  kAXErrorAPIDisabled = -25211,
  kAXErrorNoValue = -25212,
};
enum : AXValueType { kAXValueCGPointType = 1, kAXValueCGSizeType = 2, kAXValueCGRectType = 3, kAXValueCFRangeType = 4 };

// Answers slower than this fail, as the platform's default messaging timeout.
constexpr double kDefaultTimeout = 6.0;

enum class Kind { systemWide, application, element };
// Identifies what an element stands for. Application and system-wide elements carry id 0, and the
// system-wide one also pid 0, so kind must be looked at before id or pid is used.
struct ElementState {
  Kind kind = Kind::element;
  int32_t pid = 0;
  uint64_t id = 0;
  double timeout = 0;  // 0: the system-wide one
};
struct ValueState {
  AXValueType type = 0;
  // Sized for the largest wrapped type: a CGRect takes four doubles, 32 bytes, while a point, size
  // or range takes 16.
  unsigned char bytes[sizeof(CGRect)] = {};
};
// A text position of a web area, and a range of two (start first).
struct MarkerState {
  uint64_t area = 0, para = 0;
  int64_t offset = 0;
};
struct MarkerRangeState {
  MarkerState start, end;
};

objc::Slot<ElementState> elementState;
objc::Slot<ValueState> valueState;
objc::Slot<MarkerState> markerState;
objc::Slot<MarkerRangeState> markerRangeState;

// Atomic because one thread may set it while another waits in Answers. Zero means unset, and
// kDefaultTimeout then applies.
std::atomic<double> systemTimeout{0};  // set through the system-wide element

struct Classes {
  Class element, value, marker, markerRange;
  CFTypeID valueType = 0;
};
const Classes& Types() {
  // The static initialiser runs once, even when several threads make the first call, so each class
  // is defined and registered a single time.
  static const Classes c = [] {
    Classes k{};
    // The hash uses only fields that isEqual: compares, so equal elements hash alike: id 7 of pid
    // 100 gives 7 * 31 + 100 = 317.
    k.element =
        objc::ClassDef("AXUIElement")
            .State(elementState)
            .Method("hash", +[](id self, SEL) -> CFHashCode { return elementState(self).id * 31 + elementState(self).pid; })
            .Method("isEqual:", +[](id self, SEL, id other) -> bool {
              if (!other || object_getClass(other) != object_getClass(self)) return false;
              const auto &a = elementState(self), &b = elementState(other);
              // The timeout is left out on purpose of identity: two objects for one desktop
              // element stay equal even when a client gave them different timeouts.
              return a.kind == b.kind && a.pid == b.pid && a.id == b.id;
            })
            .Register();
    k.value = objc::ClassDef("AXValue").State(valueState).Register();
    k.marker = objc::ClassDef("AXTextMarker").State(markerState).Register();
    k.markerRange = objc::ClassDef("AXTextMarkerRange").State(markerRangeState).Register();
    cf::RegisterType(k.marker);
    cf::RegisterType(k.markerRange);
    cf::RegisterType(k.element);
    // Only this type id is kept, for telling value wrappers from other CF objects; markers and
    // marker ranges are told apart by class in Is.
    k.valueType = cf::RegisterType(k.value);
    return k;
  }();
  return c;
}

AXUIElementRef NewElement(Kind kind, int32_t pid, uint64_t id) {
  auto el = reinterpret_cast<AXUIElementRef>(class_createInstance(Types().element, 0));
  // A new element starts with timeout 0, so it follows the system-wide setting and does not
  // inherit the timeout of the element it was reached through.
  elementState(el) = ElementState{kind, pid, id, 0};
  return el;
}

// Doubles as the check for a known type: 0 means unknown, and AXValueCreate refuses it before any
// bytes are copied.
size_t ValueSize(AXValueType t) {
  switch (t) {
    case kAXValueCGPointType:
      return sizeof(CGPoint);
    case kAXValueCGSizeType:
      return sizeof(CGSize);
    case kAXValueCGRectType:
      return sizeof(CGRect);
    case kAXValueCFRangeType:
      return sizeof(CFRange);
    default:
      return 0;
  }
}

// UTF-16 code units of UTF-8 text.
CFIndex Utf16Length(const char* s) {
  CFIndex n = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p) {
    // Continuation bytes (10xxxxxx) are skipped, so each character counts once, at its lead byte.
    // A lead byte from 0xF0 up starts a four-byte sequence, which needs a surrogate pair: the
    // bytes C3 A9 F0 9F 98 80 give 1 + 2 = 3 units.
    if ((*p & 0xC0) != 0x80) n += (*p >= 0xF0) ? 2 : 1;
  }
  return n;
}

// Waits out the element's answer delay; false when it exceeds the timeout (after
// waiting that long, as the platform does).
bool Answers(const ElementState& e) {
  double delay = zrd_element_delay(e.id);
  const double global = systemTimeout.load();
  // The element's own timeout wins, then the system-wide one, then the default. With 0 on the
  // element, 2 system-wide and a delay of 3, the call sleeps 2 seconds and fails; a delay of
  // exactly 2 succeeds.
  double timeout = e.timeout > 0 ? e.timeout : global > 0 ? global : kDefaultTimeout;
  if (delay <= 0) return true;
  std::this_thread::sleep_for(std::chrono::duration<double>(std::min(delay, timeout)));
  return delay <= timeout;
}

// Builds the value of one attribute of a desktop element. It writes err only on failure, so the
// caller must start it at kAXErrorSuccess; a null result from the branches that set err comes with
// the reason.
CFTypeRef ElementAttribute(const ElementState& e, const std::string& name, AXError& err) {
  const char* text = nullptr;
  double f[4] = {};
  zrd_element_frame(e.id, f);
  // Comes before the general text branch, which would otherwise hand out the text. It holds back
  // AXValue alone; AXNumberOfCharacters below still counts the characters.
  if (name == "AXValue" && zrd_field_mode(e.id) == zrd_field_value_unreadable) {
    err = kAXErrorNoValue;
    return nullptr;
  }
  if (name == "AXSelectedText") {
    if (!zrd_selected_text(e.id, &text)) {
      err = kAXErrorNoValue;
      return nullptr;
    }
    return cf::MakeString(text);
  }
  if (name == "AXSelectedTextRange") {
    CFRange r{};
    if (!zrd_selection(e.id, &r.location, &r.length)) {
      err = kAXErrorNoValue;
      return nullptr;
    }
    return AXValueCreate(kAXValueCFRangeType, &r);
  }
  if (name == "AXRole" || name == "AXSubrole" || name == "AXTitle" || name == "AXValue") {
    if (!zrd_element_text(e.id, name.c_str(), &text)) {
      err = kAXErrorNoValue;
      return nullptr;
    }
    return cf::MakeString(text);
  }
  if (name == "AXNumberOfCharacters") {
    // An element without a value counts as 0 characters and is no error. The count is in UTF-16
    // units, the unit CF strings and ranges use, not in UTF-8 bytes.
    CFIndex n = zrd_element_text(e.id, "AXValue", &text) ? Utf16Length(text) : 0;
    return CFNumberCreate(nullptr, kCFNumberCFIndexType, &n);
  }
  if (name == "AXPosition") {
    // The frame array is laid out as x, y, width, height, so position takes the first two numbers
    // and size the last two.
    CGPoint p{f[0], f[1]};
    return AXValueCreate(kAXValueCGPointType, &p);
  }
  if (name == "AXSize") {
    CGSize s{f[2], f[3]};
    return AXValueCreate(kAXValueCGSizeType, &s);
  }
  if (name == "AXFrame") {
    CGRect r{{f[0], f[1]}, {f[2], f[3]}};
    return AXValueCreate(kAXValueCGRectType, &r);
  }
  if (name == "AXParent") {
    uint64_t p = zrd_element_parent(e.id);
    // A parent id of 0 means the element is at the top of its tree, so the application element of
    // the same process is its parent.
    return p ? NewElement(Kind::element, e.pid, p) : NewElement(Kind::application, e.pid, 0);
  }
  err = kAXErrorAttributeUnsupported;
  return nullptr;
}

// Writes one line of id, name and parameter, such as "7 AXValue". The parameter is appended as it
// is, so it must bring its own leading space, as Describe does. Requests to application and
// system-wide elements show id 0.
void Record(uint64_t id, const std::string& name, const std::string& param = "") {
  zrd_record_request((std::to_string(id) + " " + name + param).c_str());
}

// A range out of a range value; false for anything else.
bool ReadRange(CFTypeRef v, CFRange& r) {
  // The type id is tested before the cast, since v may be any CF object a client passed.
  // AXValueGetValue then refuses wrappers of a point, size or rectangle.
  return v && CFGetTypeID(v) == Types().valueType && AXValueGetValue(static_cast<AXValueRef>(v), kAXValueCFRangeType, &r);
}

}  // namespace

EXPORT AXUIElementRef AXUIElementCreateSystemWide(void) { return NewElement(Kind::systemWide, 0, 0); }
EXPORT AXUIElementRef AXUIElementCreateApplication(int32_t pid) { return NewElement(Kind::application, pid, 0); }

EXPORT AXError AXUIElementGetPid(AXUIElementRef el, int32_t* pid) {
  // The system-wide element belongs to no process, so asking for its pid is an argument error and
  // leaves the output untouched.
  if (!el || !pid || elementState(el).kind == Kind::systemWide) return kAXErrorIllegalArgument;
  *pid = elementState(el).pid;
  return kAXErrorSuccess;
}

EXPORT AXError AXUIElementSetMessagingTimeout(AXUIElementRef el, float seconds) {
  // Zero is accepted and undoes an earlier setting: an element goes back to the system-wide
  // timeout, and the system-wide element back to the default of 6 seconds.
  if (!el || seconds < 0) return kAXErrorIllegalArgument;
  if (elementState(el).kind == Kind::systemWide) {
    systemTimeout = seconds;
  } else {
    // Slot state is reached as const through the const element reference, hence the cast. The
    // change stays with this object; another object for the same element keeps its own timeout.
    const_cast<ElementState&>(elementState(el)).timeout = seconds;
  }
  return kAXErrorSuccess;
}

EXPORT AXError AXUIElementCopyElementAtPosition(AXUIElementRef app, float x, float y, AXUIElementRef* out) {
  if (!app || !out) return kAXErrorIllegalArgument;
  *out = nullptr;
  if (!zrd_permission(zrd_permission_accessibility)) return kAXErrorAPIDisabled;
  zrd_record_request("0 AXElementAtPosition");
  int32_t pid = 0;
  uint64_t id = zrd_element_at(x, y, &pid);
  const auto& a = elementState(app);
  // An application element finds only what belongs to its own process, while the system-wide
  // element accepts a hit in any. A hit in another process's window counts as nothing found.
  if (!id || (a.kind != Kind::systemWide && pid != a.pid)) return kAXErrorNoValue;
  // A temporary state pairs the found element's delay with the timeout of the element that was
  // asked, because Answers takes both from one ElementState.
  ElementState target{Kind::element, pid, id, a.timeout};
  if (!Answers(target)) return kAXErrorCannotComplete;
  *out = NewElement(Kind::element, pid, id);
  return kAXErrorSuccess;
}

EXPORT AXError AXUIElementCopyAttributeValue(AXUIElementRef el, CFStringRef attribute, CFTypeRef* out) {
  if (!el || !attribute || !out) return kAXErrorIllegalArgument;
  *out = nullptr;
  // Refused before the request is recorded, so calls made without the permission leave no trace in
  // the recorded requests. The output is already null by then.
  if (!zrd_permission(zrd_permission_accessibility)) return kAXErrorAPIDisabled;
  const auto& e = elementState(el);
  std::string name = cf::Text(attribute);
  Record(e.id, name);
  AXError err = kAXErrorSuccess;
  switch (e.kind) {
    case Kind::systemWide:
      if (name == "AXRole") {
        *out = cf::MakeString("AXSystemWide");
      } else if (name == "AXFocusedApplication" && zrd_frontmost_pid() != 0) {
        *out = NewElement(Kind::application, zrd_frontmost_pid(), 0);
      } else if (name == "AXFocusedUIElement" && zrd_focused() != 0) {
        // The focused application answers this one, as slowly as its element does.
        const uint64_t focused = zrd_focused();
        // The delay looked up is that of the focused element, but the timeout is the one set on
        // the system-wide element, which is what the client asked.
        ElementState target{Kind::element, zrd_element_pid(focused), focused, e.timeout};
        if (!Answers(target)) return kAXErrorCannotComplete;
        *out = NewElement(Kind::element, target.pid, focused);
      } else {
        err = kAXErrorNoValue;
      }
      return err;
    case Kind::application: {
      const char *appName = nullptr, *bundle = nullptr;
      // An application the desktop does not know answers like one that has gone away, whatever
      // attribute was asked.
      if (!zrd_app_info(e.pid, &appName, &bundle)) return kAXErrorCannotComplete;
      if (name == "AXRole") {
        *out = cf::MakeString("AXApplication");
      } else if (name == "AXTitle") {
        *out = cf::MakeString(appName);
      } else {
        err = kAXErrorNoValue;
      }
      return err;
    }
    case Kind::element:
      break;
  }
  // An error set for this element and attribute is returned at once, before any delay is waited
  // out. Zero means no error.
  if (AXError code = zrd_element_error(e.id, name.c_str())) return code;
  if (!Answers(e)) return kAXErrorCannotComplete;
  *out = ElementAttribute(e, name, err);
  return err;
}

namespace {

bool Is(CFTypeRef v, Class cls) { return v && object_getClass(objc::AsId(v)) == cls; }

// Learns the array type id from an empty array made once and released; the id outlives the array.
CFTypeID ArrayType() {
  static const CFTypeID type = [] {
    CFArrayRef a = CFArrayCreate(nullptr, nullptr, 0, &kCFTypeArrayCallBacks);
    CFTypeID t = CFGetTypeID(a);
    CFRelease(a);
    return t;
  }();
  return type;
}

CFTypeRef NewMarker(const MarkerState& m) {
  id v = class_createInstance(Types().marker, 0);
  markerState(v) = m;
  return v;
}

// A range of two positions of one page, in page order; null when they are not.
CFTypeRef NewMarkerRange(MarkerState a, MarkerState b) {
  if (a.area != b.area) return nullptr;
  int order = zrd_web_order(a.area, a.para, a.offset, b.para, b.offset);
  // A negative order means the desktop cannot compare the positions. An answer of 0 means the two
  // came in the wrong order, so they are swapped; anything above keeps them. Later readers can
  // thus rely on start coming first.
  if (order < 0) return nullptr;
  if (order == 0) std::swap(a, b);
  id v = class_createInstance(Types().markerRange, 0);
  markerRangeState(v) = MarkerRangeState{a, b};
  return v;
}

CFTypeRef Rect(const double* b) {
  CGRect rect{{b[0], b[1]}, {b[2], b[3]}};
  return AXValueCreate(kAXValueCGRectType, &rect);
}

constexpr const char* kRangeAttributes[] = {"AXRangeForPosition", "AXStringForRange", "AXBoundsForRange"};
constexpr const char* kMarkerAttributes[] = {
    "AXTextMarkerForPosition",          "AXNextTextMarkerForTextMarker",
    "AXTextMarkerRangeForUnorderedTextMarkers", "AXBoundsForTextMarkerRange",
    "AXParagraphTextMarkerRangeForTextMarker",  "AXStringForTextMarkerRange",
    "AXStartTextMarkerForTextMarkerRange",      "AXRightWordTextMarkerRangeForTextMarker"};

// Text elements (with a value, outside web areas) answer ranges; web areas and what
// they hold answer text markers.
bool AnswersRanges(uint64_t id) {
  const char* v = nullptr;
  // Excluding web areas keeps the two families apart: ranges need a web area of 0 and markers need
  // a nonzero one, so no element answers both.
  return zrd_element_text(id, "AXValue", &v) && zrd_web_area(id) == 0;
}

template <size_t N>
bool Among(const char* const (&names)[N], const std::string& name) {
  // Comparing through the std::string compares the characters; two const char pointers would
  // compare addresses.
  return std::find_if(std::begin(names), std::end(names), [&](const char* n) { return name == n; }) != std::end(names);
}

std::string Describe(CFTypeRef param) {
  CFRange r{};
  CGPoint p{};
  // Null, markers, arrays and other objects add nothing to the record. A range of location 3 and
  // length 5 gives " 3 5", and a point gives " 10.5 20" for 10.5 and 20.
  if (!param || CFGetTypeID(param) != Types().valueType) return "";
  if (AXValueGetValue(static_cast<AXValueRef>(param), kAXValueCFRangeType, &r))
    return " " + std::to_string(r.location) + " " + std::to_string(r.length);
  if (AXValueGetValue(static_cast<AXValueRef>(param), kAXValueCGPointType, &p)) {
    char buf[64];
    std::snprintf(buf, sizeof buf, " %g %g", p.x, p.y);
    return buf;
  }
  return "";
}

// The caller admits only the names in kRangeAttributes, so what is left after the first two tests
// is AXBoundsForRange. AXRangeForPosition comes first because it takes a point, which ReadRange
// would refuse.
AXError RangeAttribute(uint64_t id, const std::string& name, CFTypeRef param, CFTypeRef* out) {
  if (name == "AXRangeForPosition") {
    CGPoint p{};
    if (!param || CFGetTypeID(param) != Types().valueType ||
        !AXValueGetValue(static_cast<AXValueRef>(param), kAXValueCGPointType, &p))
      return kAXErrorIllegalArgument;
    CFRange r{};
    // A point outside the text is a valid question without an answer, hence no value; a range the
    // desktop refuses below is an illegal argument.
    if (!zrd_char_at(id, p.x, p.y, &r.location, &r.length)) return kAXErrorNoValue;
    *out = AXValueCreate(kAXValueCFRangeType, &r);
    return kAXErrorSuccess;
  }
  CFRange r{};
  if (!ReadRange(param, r)) return kAXErrorIllegalArgument;
  if (name == "AXStringForRange") {
    const char* text = nullptr;
    if (!zrd_string_for_range(id, r.location, r.length, &text)) return kAXErrorIllegalArgument;
    *out = cf::MakeString(text);
    return kAXErrorSuccess;
  }
  double b[4] = {};
  if (!zrd_bounds_for_range(id, r.location, r.length, b)) return kAXErrorIllegalArgument;
  *out = Rect(b);
  return kAXErrorSuccess;
}

// The name must be one of kMarkerAttributes. The area passed in serves only the position lookup;
// the other attributes take the area stored in the markers they are given.
AXError MarkerAttribute(uint64_t area, const std::string& name, CFTypeRef param, CFTypeRef* out) {
  const bool markerParam = Is(param, Types().marker), rangeParam = Is(param, Types().markerRange);
  if (name == "AXTextMarkerForPosition") {
    CGPoint p{};
    if (!param || CFGetTypeID(param) != Types().valueType ||
        !AXValueGetValue(static_cast<AXValueRef>(param), kAXValueCGPointType, &p))
      return kAXErrorIllegalArgument;
    MarkerState m{area, 0, 0};
    if (!zrd_web_position_at(area, p.x, p.y, &m.para, &m.offset)) return kAXErrorNoValue;
    *out = NewMarker(m);
    return kAXErrorSuccess;
  }
  if (name == "AXTextMarkerRangeForUnorderedTextMarkers") {
    // Exactly two markers are needed, in either order. The items are borrowed from the array, so
    // they are not released, and their class is checked before their state is read.
    if (!param || CFGetTypeID(param) != ArrayType() || CFArrayGetCount(static_cast<CFArrayRef>(param)) != 2)
      return kAXErrorIllegalArgument;
    CFTypeRef a = CFArrayGetValueAtIndex(static_cast<CFArrayRef>(param), 0);
    CFTypeRef b = CFArrayGetValueAtIndex(static_cast<CFArrayRef>(param), 1);
    if (!Is(a, Types().marker) || !Is(b, Types().marker)) return kAXErrorIllegalArgument;
    *out = NewMarkerRange(markerState(objc::AsId(a)), markerState(objc::AsId(b)));
    return *out ? kAXErrorSuccess : kAXErrorIllegalArgument;
  }
  if (name == "AXNextTextMarkerForTextMarker" || name == "AXParagraphTextMarkerRangeForTextMarker" ||
      name == "AXRightWordTextMarkerRangeForTextMarker") {
    if (!markerParam) return kAXErrorIllegalArgument;
    const MarkerState m = markerState(objc::AsId(param));
    // Both ends start at offset 0 of the marker's paragraph. A paragraph request moves only the
    // end, so a paragraph of length 12 gives offsets 0 to 12; a word request sets both offsets.
    // The next-marker request uses only a, and may also change its paragraph.
    MarkerState a{m.area, m.para, 0}, b{m.area, m.para, 0};
    if (name == "AXNextTextMarkerForTextMarker") {
      if (!zrd_web_next(m.area, m.para, m.offset, &a.para, &a.offset)) return kAXErrorNoValue;
      *out = NewMarker(a);
      return kAXErrorSuccess;
    }
    if (name == "AXParagraphTextMarkerRangeForTextMarker") {
      if (!zrd_web_paragraph_length(m.area, m.para, &b.offset)) return kAXErrorNoValue;
    } else if (!zrd_web_word(m.area, m.para, m.offset, &a.offset, &b.offset)) {
      return kAXErrorNoValue;
    }
    *out = NewMarkerRange(a, b);
    return *out ? kAXErrorSuccess : kAXErrorNoValue;
  }
  // The names left all take a marker range: its start, its string, and last, without a test of its
  // own, its bounds.
  if (!rangeParam) return kAXErrorIllegalArgument;
  const MarkerRangeState r = markerRangeState(objc::AsId(param));
  if (name == "AXStartTextMarkerForTextMarkerRange") {
    *out = NewMarker(r.start);
    return kAXErrorSuccess;
  }
  if (name == "AXStringForTextMarkerRange") {
    const char* text = nullptr;
    if (!zrd_web_text(r.start.area, r.start.para, r.start.offset, r.end.para, r.end.offset, &text))
      return kAXErrorNoValue;
    *out = cf::MakeString(text);
    return kAXErrorSuccess;
  }
  double b[4] = {};
  if (!zrd_web_bounds(r.start.area, r.start.para, r.start.offset, r.end.para, r.end.offset, b)) return kAXErrorNoValue;
  *out = Rect(b);
  return kAXErrorSuccess;
}

}  // namespace

// Text elements: AXRangeForPosition (point → the range of the character whose box holds
// it), AXStringForRange, AXBoundsForRange (the union of the characters' boxes). Web
// areas and their elements: the text-marker attributes over the page's paragraphs.
EXPORT AXError AXUIElementCopyParameterizedAttributeValue(AXUIElementRef el, CFStringRef attribute,
                                                          CFTypeRef param, CFTypeRef* out) {
  if (!el || !attribute || !out) return kAXErrorIllegalArgument;
  *out = nullptr;
  if (!zrd_permission(zrd_permission_accessibility)) return kAXErrorAPIDisabled;
  const auto& e = elementState(el);
  std::string name = cf::Text(attribute);
  Record(e.id, name, Describe(param));
  if (e.kind != Kind::element) return kAXErrorParameterizedAttributeUnsupported;
  if (AXError code = zrd_element_error(e.id, name.c_str())) return code;
  const uint64_t area = zrd_web_area(e.id);
  const bool ranges = Among(kRangeAttributes, name) && AnswersRanges(e.id);
  const bool markers = Among(kMarkerAttributes, name) && area != 0;
  // Decided before the wait, so an attribute the element does not offer fails without the
  // element's delay. The request has been recorded by then.
  if (!ranges && !markers) return kAXErrorParameterizedAttributeUnsupported;
  if (!Answers(e)) return kAXErrorCannotComplete;
  return ranges ? RangeAttribute(e.id, name, param, out) : MarkerAttribute(area, name, param, out);
}

EXPORT AXError AXUIElementCopyParameterizedAttributeNames(AXUIElementRef el, CFArrayRef* names) {
  if (!el || !names) return kAXErrorIllegalArgument;
  *names = nullptr;
  if (!zrd_permission(zrd_permission_accessibility)) return kAXErrorAPIDisabled;
  const auto& e = elementState(el);
  std::vector<CFTypeRef> list;
  if (e.kind == Kind::element) {
    // The listing has no attribute of its own, so its errors are looked up under this name.
    if (AXError code = zrd_element_error(e.id, "AXParameterizedAttributeNames")) return code;
    if (!Answers(e)) return kAXErrorCannotComplete;
    if (AnswersRanges(e.id))
      for (const char* n : kRangeAttributes) list.push_back(cf::MakeString(n));
    if (zrd_web_area(e.id))
      for (const char* n : kMarkerAttributes) list.push_back(cf::MakeString(n));
  }
  *names = CFArrayCreate(nullptr, list.data(), CFIndex(list.size()), &kCFTypeArrayCallBacks);
  // The array retained each string through its callbacks, so the references made here are dropped;
  // skipping this would leak them. Application and system-wide elements reach this point with an
  // empty list and get an empty array.
  for (CFTypeRef n : list) CFRelease(n);
  return kAXErrorSuccess;
}

// Every set is recorded; AXSelectedText (a string) writes over the selection as the
// field's mode says, AXSelectedTextRange (a range value) moves it.
EXPORT AXError AXUIElementSetAttributeValue(AXUIElementRef el, CFStringRef attribute, CFTypeRef value) {
  if (!el || !attribute || !value) return kAXErrorIllegalArgument;
  if (!zrd_permission(zrd_permission_accessibility)) return kAXErrorAPIDisabled;
  const auto& e = elementState(el);
  const bool isString = CFGetTypeID(value) == CFStringGetTypeID();
  std::string name = cf::Text(attribute);
  // cf::Text is called only on strings; a set with a range, number or boolean is recorded with
  // empty text.
  std::string text = isString ? cf::Text(value) : std::string();
  Record(e.id, name);
  zrd_record_set(e.id, name.c_str(), text.c_str());
  // Noted by process for application elements only, whatever the value was.
  if (e.kind == Kind::application && name == "AXManualAccessibility") zrd_record_manual(e.pid);
  // Application and system-wide elements accept any attribute: the set is recorded and reported as
  // a success, with no error lookup or delay.
  if (e.kind != Kind::element) return kAXErrorSuccess;
  if (AXError code = zrd_element_error(e.id, name.c_str())) return code;
  if (!Answers(e)) return kAXErrorCannotComplete;
  if (name == "AXSelectedText") {
    if (!isString) return kAXErrorIllegalArgument;
    return zrd_replace_selection(e.id, text.c_str()) ? kAXErrorSuccess : kAXErrorCannotComplete;
  }
  if (name == "AXSelectedTextRange") {
    CFRange r{};
    if (!ReadRange(value, r)) return kAXErrorIllegalArgument;
    return zrd_set_selection(e.id, r.location, r.length) ? kAXErrorSuccess : kAXErrorIllegalArgument;
  }
  // Other attributes of an element also succeed, having been recorded only.
  return kAXErrorSuccess;
}

EXPORT AXValueRef AXValueCreate(AXValueType type, const void* value) {
  size_t n = ValueSize(type);
  if (!n || !value) return nullptr;
  auto v = reinterpret_cast<AXValueRef>(class_createInstance(Types().value, 0));
  valueState(v).type = type;
  std::memcpy(valueState(v).bytes, value, n);
  return v;
}

EXPORT AXValueType AXValueGetType(AXValueRef v) { return v ? valueState(v).type : 0; }

EXPORT bool AXValueGetValue(AXValueRef v, AXValueType type, void* out) {
  // The type must match the stored one exactly; no conversion is made, so a rectangle cannot be
  // read as a point. On failure out is left untouched, and on success it must have room for the
  // whole type.
  if (!v || !out || object_getClass(objc::AsId(v)) != Types().value || valueState(v).type != type) return false;
  std::memcpy(out, valueState(v).bytes, ValueSize(type));
  return true;
}

// Set while the library loads, before anyone can look it up.
EXPORT const CFStringRef kAXTrustedCheckOptionPrompt = cf::ImmortalString("AXTrustedCheckOptionPrompt");

EXPORT bool AXIsProcessTrustedWithOptions(CFDictionaryRef options) {
  bool trusted = zrd_permission(zrd_permission_accessibility) != 0;
  if (options) {
    CFTypeRef prompt = CFDictionaryGetValue(options, kAXTrustedCheckOptionPrompt);
    // Compared by address, which is enough for the one true constant. A prompt is counted only
    // when the permission is missing; with it granted, asking for a prompt does nothing.
    if (prompt == kCFBooleanTrue && !trusted) zrd_count_prompt(zrd_permission_accessibility);
  }
  return trusted;
}
// Passing no options means this form never counts a prompt.
EXPORT bool AXIsProcessTrusted(void) { return AXIsProcessTrustedWithOptions(nullptr); }
