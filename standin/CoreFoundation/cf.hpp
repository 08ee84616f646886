#pragma once
// C++ interface of the CoreFoundation stand-in for the other stand-ins (link
// `standin::CoreFoundation`).
//
// A stand-in's own CF type is a runtime class (objc::ClassDef, standin/objc/runtime.hpp)
// registered here for a type id. Its instance state's destructor is the finalizer; its
// "hash" and "isEqual:" methods answer CFHash and CFEqual (NSObject's compare
// addresses). CFRetain, CFRelease and objc::LiveObjects() then work on it like on every
// other CF object:
//
//   objc::Slot<ImageState> image;
//   Class cls = objc::ClassDef("CGImage").State(image)
//                   .Method("hash", +[](id self, SEL) -> CFHashCode { ... })
//                   .Register();
//   CFTypeID CGImageGetTypeID_ = cf::RegisterType(cls);
//   CGImageRef img = (CGImageRef)class_createInstance(cls, 0);   // count 1: the caller's
//
// Foundation value classes live here too: NSString, NSNumber (NSCFBoolean), NSArray,
// NSDictionary, NSError, NSValue (ranges, rectangles), each the class of its CF type.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "standin/CoreFoundation/CoreFoundation.h"
#include "standin/objc/runtime.hpp"

// The user-info key of an NSError's description text.
extern "C" ZR_CF_EXPORT const CFStringRef NSLocalizedDescriptionKey;

namespace cf {

// The type id of cls and its subclasses (a new one per class).
ZR_CF_EXPORT CFTypeID RegisterType(Class cls);

// A new string (+1) from UTF-8 text; NULL when the text is not valid UTF-8.
ZR_CF_EXPORT CFStringRef MakeString(std::string_view utf8);
// A string constant of a stand-in library: made while the library loads and never freed
// (its count ignores retains and releases).
ZR_CF_EXPORT CFStringRef ImmortalString(std::string_view utf8);
// The UTF-8 text of a string; empty for NULL or a non-string.
ZR_CF_EXPORT std::string Text(CFTypeRef str);

// Queues a copy of msg on the port; the callout runs with it on the thread of a run loop
// that has the port's source (at once when that loop is waiting).
// The attributes in effect at unit loc of an attributed string (a later layer over an
// earlier one), each name once, values borrowed from the string; the run of units
// around loc over which the same layers apply goes to effective.
ZR_CF_EXPORT std::vector<std::pair<CFStringRef, CFTypeRef>> AttributesAt(CFAttributedStringRef str, CFIndex loc,
                                                                         CFRange* effective);
// The same into out (cleared first), whose storage a caller may keep from call to call.
ZR_CF_EXPORT void AttributesAt(CFAttributedStringRef str, CFIndex loc, CFRange* effective,
                               std::vector<std::pair<CFStringRef, CFTypeRef>>& out);
// A new array (+1, CFType callbacks) that takes over one reference to each of the n values
// from the caller instead of retaining them.
ZR_CF_EXPORT CFArrayRef ArrayTaking(const void* const* values, CFIndex n);
// The dictionary that alone gives the attributes at unit loc (borrowed from the string),
// when one whole dictionary and nothing laid over it applies there; else NULL.
ZR_CF_EXPORT CFDictionaryRef DictionaryAt(CFAttributedStringRef str, CFIndex loc);

// How deeply arrays and dictionaries may nest in a property list read or written here
// (the outermost counts as 1). Real lists nest a handful of levels; the bound keeps
// every walk over one, ours and libplist's alike, within a secondary thread's stack,
// under the sanitizers' larger frames too.
inline constexpr int kMaxPlistDepth = 128;
// A document (XML or binary) as property-list nodes (the caller frees them with
// plist_free); NULL when libplist cannot read it, when it nests deeper than
// kMaxPlistDepth, or when its shared objects stand for far more nodes than it holds.
ZR_CF_EXPORT void* ParsePlist(std::string_view bytes);
// A property-list node (libplist's plist_t) as a new CF value (+1): strings, numbers,
// booleans, data, arrays and dictionaries (string keys); NULL for other kinds (dates),
// which are also left out of collections, and for a value nested deeper than
// kMaxPlistDepth.
ZR_CF_EXPORT CFTypeRef FromPlist(void* node);
// A CF value as a new property-list node (the caller frees it with plist_free), strings
// and keys whole, zero bytes included; NULL for a value of another kind (which is also
// left out of collections), for one nested deeper than kMaxPlistDepth (a collection
// holding itself among them) and for a string holding a zero byte that is no UTF-8.
ZR_CF_EXPORT void* ToPlist(CFTypeRef value);
// The same value as the bytes of a binary property list; nothing where ToPlist gives NULL.
ZR_CF_EXPORT std::optional<std::string> ToBinaryPlist(CFTypeRef value);
// Property-list nodes as the bytes of a binary list, strings and keys whole (libplist's
// own binary writer cuts an ASCII string at a zero byte); nothing for nodes nested
// deeper than kMaxPlistDepth or a string holding a zero byte that is no UTF-8.
ZR_CF_EXPORT std::optional<std::string> NodeToBinaryPlist(void* node);

ZR_CF_EXPORT void PostToPort(CFMachPortRef port, const void* msg, std::size_t size);

}  // namespace cf
