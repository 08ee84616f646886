// Accessibility stand-in (libApplicationServices.so): elements of the virtual
// desktop's applications, their attributes, hit tests, messaging timeouts, value
// wrappers and the trust check.
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <algorithm>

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
struct ElementState {
  Kind kind = Kind::element;
  int32_t pid = 0;
  uint64_t id = 0;
  double timeout = 0;  // 0: the system-wide one
};
struct ValueState {
  AXValueType type = 0;
  unsigned char bytes[sizeof(CGRect)] = {};
};

objc::Slot<ElementState> elementState;
objc::Slot<ValueState> valueState;

std::atomic<double> systemTimeout{0};  // set through the system-wide element

struct Classes {
  Class element, value;
  CFTypeID valueType = 0;
};
const Classes& Types() {
  static const Classes c = [] {
    Classes k{};
    k.element =
        objc::ClassDef("AXUIElement")
            .State(elementState)
            .Method("hash", +[](id self, SEL) -> CFHashCode { return elementState(self).id * 31 + elementState(self).pid; })
            .Method("isEqual:", +[](id self, SEL, id other) -> bool {
              if (!other || object_getClass(other) != object_getClass(self)) return false;
              const auto &a = elementState(self), &b = elementState(other);
              return a.kind == b.kind && a.pid == b.pid && a.id == b.id;
            })
            .Register();
    k.value = objc::ClassDef("AXValue").State(valueState).Register();
    cf::RegisterType(k.element);
    k.valueType = cf::RegisterType(k.value);
    return k;
  }();
  return c;
}

AXUIElementRef NewElement(Kind kind, int32_t pid, uint64_t id) {
  auto el = reinterpret_cast<AXUIElementRef>(class_createInstance(Types().element, 0));
  elementState(el) = ElementState{kind, pid, id, 0};
  return el;
}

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
    if ((*p & 0xC0) != 0x80) n += (*p >= 0xF0) ? 2 : 1;
  }
  return n;
}

// Waits out the element's answer delay; false when it exceeds the timeout (after
// waiting that long, as the platform does).
bool Answers(const ElementState& e) {
  double delay = zrd_element_delay(e.id);
  const double global = systemTimeout.load();
  double timeout = e.timeout > 0 ? e.timeout : global > 0 ? global : kDefaultTimeout;
  if (delay <= 0) return true;
  std::this_thread::sleep_for(std::chrono::duration<double>(std::min(delay, timeout)));
  return delay <= timeout;
}

CFTypeRef ElementAttribute(const ElementState& e, const std::string& name, AXError& err) {
  const char* text = nullptr;
  double f[4] = {};
  zrd_element_frame(e.id, f);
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
    CFIndex n = zrd_element_text(e.id, "AXValue", &text) ? Utf16Length(text) : 0;
    return CFNumberCreate(nullptr, kCFNumberCFIndexType, &n);
  }
  if (name == "AXPosition") {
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
    return p ? NewElement(Kind::element, e.pid, p) : NewElement(Kind::application, e.pid, 0);
  }
  err = kAXErrorAttributeUnsupported;
  return nullptr;
}

// A range out of a range value; false for anything else.
bool ReadRange(CFTypeRef v, CFRange& r) {
  return v && CFGetTypeID(v) == Types().valueType && AXValueGetValue(static_cast<AXValueRef>(v), kAXValueCFRangeType, &r);
}

}  // namespace

EXPORT AXUIElementRef AXUIElementCreateSystemWide(void) { return NewElement(Kind::systemWide, 0, 0); }
EXPORT AXUIElementRef AXUIElementCreateApplication(int32_t pid) { return NewElement(Kind::application, pid, 0); }

EXPORT AXError AXUIElementGetPid(AXUIElementRef el, int32_t* pid) {
  if (!el || !pid || elementState(el).kind == Kind::systemWide) return kAXErrorIllegalArgument;
  *pid = elementState(el).pid;
  return kAXErrorSuccess;
}

EXPORT AXError AXUIElementSetMessagingTimeout(AXUIElementRef el, float seconds) {
  if (!el || seconds < 0) return kAXErrorIllegalArgument;
  if (elementState(el).kind == Kind::systemWide) {
    systemTimeout = seconds;
  } else {
    const_cast<ElementState&>(elementState(el)).timeout = seconds;
  }
  return kAXErrorSuccess;
}

EXPORT AXError AXUIElementCopyElementAtPosition(AXUIElementRef app, float x, float y, AXUIElementRef* out) {
  if (!app || !out) return kAXErrorIllegalArgument;
  *out = nullptr;
  if (!zrd_permission(zrd_permission_accessibility)) return kAXErrorAPIDisabled;
  int32_t pid = 0;
  uint64_t id = zrd_element_at(x, y, &pid);
  const auto& a = elementState(app);
  if (!id || (a.kind != Kind::systemWide && pid != a.pid)) return kAXErrorNoValue;
  ElementState target{Kind::element, pid, id, a.timeout};
  if (!Answers(target)) return kAXErrorCannotComplete;
  *out = NewElement(Kind::element, pid, id);
  return kAXErrorSuccess;
}

EXPORT AXError AXUIElementCopyAttributeValue(AXUIElementRef el, CFStringRef attribute, CFTypeRef* out) {
  if (!el || !attribute || !out) return kAXErrorIllegalArgument;
  *out = nullptr;
  if (!zrd_permission(zrd_permission_accessibility)) return kAXErrorAPIDisabled;
  const auto& e = elementState(el);
  std::string name = cf::Text(attribute);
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
        ElementState target{Kind::element, zrd_element_pid(focused), focused, e.timeout};
        if (!Answers(target)) return kAXErrorCannotComplete;
        *out = NewElement(Kind::element, target.pid, focused);
      } else {
        err = kAXErrorNoValue;
      }
      return err;
    case Kind::application: {
      const char *appName = nullptr, *bundle = nullptr;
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
  if (AXError code = zrd_element_error(e.id, name.c_str())) return code;
  if (!Answers(e)) return kAXErrorCannotComplete;
  *out = ElementAttribute(e, name, err);
  return err;
}

// AXBoundsForRange: the box of a text range (a range value) as a rectangle value.
EXPORT AXError AXUIElementCopyParameterizedAttributeValue(AXUIElementRef el, CFStringRef attribute,
                                                          CFTypeRef param, CFTypeRef* out) {
  if (!el || !attribute || !out) return kAXErrorIllegalArgument;
  *out = nullptr;
  if (!zrd_permission(zrd_permission_accessibility)) return kAXErrorAPIDisabled;
  const auto& e = elementState(el);
  std::string name = cf::Text(attribute);
  if (e.kind != Kind::element || name != "AXBoundsForRange") return kAXErrorParameterizedAttributeUnsupported;
  if (AXError code = zrd_element_error(e.id, name.c_str())) return code;
  if (!Answers(e)) return kAXErrorCannotComplete;
  CFRange r{};
  if (!ReadRange(param, r)) return kAXErrorIllegalArgument;
  double b[4] = {};
  if (!zrd_bounds_for_range(e.id, r.location, r.length, b)) return kAXErrorIllegalArgument;
  CGRect rect{{b[0], b[1]}, {b[2], b[3]}};
  *out = AXValueCreate(kAXValueCGRectType, &rect);
  return kAXErrorSuccess;
}

EXPORT AXError AXUIElementCopyParameterizedAttributeNames(AXUIElementRef el, CFArrayRef* names) {
  if (!el || !names) return kAXErrorIllegalArgument;
  *names = CFArrayCreate(nullptr, nullptr, 0, &kCFTypeArrayCallBacks);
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
  std::string text = isString ? cf::Text(value) : std::string();
  zrd_record_set(e.id, name.c_str(), text.c_str());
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
  if (!v || !out || valueState(v).type != type) return false;
  std::memcpy(out, valueState(v).bytes, ValueSize(type));
  return true;
}

namespace {
CFStringRef ImmortalString(const char* text) {
  CFStringRef s = cf::MakeString(text);
  objc::MakeImmortal(objc::AsId(s));
  return s;
}
}  // namespace

// Set while the library loads, before anyone can look it up.
EXPORT const CFStringRef kAXTrustedCheckOptionPrompt = ImmortalString("AXTrustedCheckOptionPrompt");

EXPORT bool AXIsProcessTrustedWithOptions(CFDictionaryRef options) {
  bool trusted = zrd_permission(zrd_permission_accessibility) != 0;
  if (options) {
    CFTypeRef prompt = CFDictionaryGetValue(options, kAXTrustedCheckOptionPrompt);
    if (prompt == kCFBooleanTrue && !trusted) zrd_count_prompt(zrd_permission_accessibility);
  }
  return trusted;
}
EXPORT bool AXIsProcessTrusted(void) { return AXIsProcessTrustedWithOptions(nullptr); }
