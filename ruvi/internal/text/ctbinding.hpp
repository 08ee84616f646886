#pragma once
// The CoreText engine's one table of platform functions and constants, filled at run
// time from five libraries opened by path (nothing of the platform's text stack is
// linked), and the engine's string conversions.
//
// Every native object is held as a pointer-sized integer (`handle`, 0 for none). An
// object from a function whose name holds Create or Copy belongs to the caller, who
// releases it with CFRelease; one from a Get function is borrowed.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace ruvi::text {

using handle = std::uintptr_t;

struct cfRange {
  std::int64_t location = 0, length = 0;
};
struct cgPoint {
  double x = 0, y = 0;
};
struct cgSize {
  double w = 0, h = 0;
};
struct cgRect {
  double x = 0, y = 0, w = 0, h = 0;
};
struct cgAffineTransform {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
};
struct ctParagraphStyleSetting {
  std::uint32_t spec = 0;
  std::size_t size = 0;
  const void* value = nullptr;
};

// The platform's calls with their C signatures, grouped in binding order:
// X(name, library, signature...). Libraries: cf, ct, cg, objc.
#define ZR_CT_DIRECT(X)                                                                                 \
  X(CFRelease, cf, void(handle))                                                                        \
  X(CFRetain, cf, handle(handle))                                                                       \
  X(CFHash, cf, std::uintptr_t(handle))                                                                 \
  X(CFEqual, cf, std::uint8_t(handle, handle))                                                          \
  X(CFStringCreateWithCharacters, cf, handle(handle, const std::uint16_t*, std::int64_t))               \
  X(CFDictionaryCreate, cf, handle(handle, const handle*, const handle*, std::int64_t, handle, handle)) \
  X(CFDictionaryGetValue, cf, handle(handle, handle))                                                   \
  X(CFArrayGetCount, cf, std::int64_t(handle))                                                          \
  X(CFArrayGetValueAtIndex, cf, handle(handle, std::int64_t))                                           \
  X(CFNumberCreate, cf, handle(handle, std::int64_t, const void*))                                      \
  X(CFAttributedStringCreate, cf, handle(handle, handle, handle))                                       \
  X(CFAttributedStringCreateMutableCopy, cf, handle(handle, std::int64_t, handle))                      \
  X(CFAttributedStringSetAttribute, cf, void(handle, cfRange, handle, handle))                          \
  X(CTTypesetterCreateWithAttributedString, ct, handle(handle))                                         \
  X(CTTypesetterCreateLine, ct, handle(handle, cfRange))                                                \
  X(CTLineCreateWithAttributedString, ct, handle(handle))                                               \
  X(CTLineGetGlyphRuns, ct, handle(handle))                                                             \
  X(CTLineGetStringRange, ct, cfRange(handle))                                                          \
  X(CTRunGetGlyphCount, ct, std::int64_t(handle))                                                       \
  X(CTRunGetStringRange, ct, cfRange(handle))                                                           \
  X(CTRunGetStatus, ct, std::uint32_t(handle))                                                          \
  X(CTRunGetAttributes, ct, handle(handle))                                                             \
  X(CTRunGetGlyphs, ct, void(handle, cfRange, std::uint16_t*))                                          \
  X(CTRunGetPositions, ct, void(handle, cfRange, cgPoint*))                                             \
  X(CTRunGetAdvances, ct, void(handle, cfRange, cgSize*))                                               \
  X(CTRunGetStringIndices, ct, void(handle, cfRange, std::int64_t*))                                   \
  X(CTRunGetGlyphsPtr, ct, const std::uint16_t*(handle))                                                \
  X(CTRunGetPositionsPtr, ct, const cgPoint*(handle))                                                   \
  X(CTRunGetAdvancesPtr, ct, const cgSize*(handle))                                                     \
  X(CTRunGetStringIndicesPtr, ct, const std::int64_t*(handle))

#define ZR_CT_TYPED_A(X)                                                                       \
  X(CFDataGetLength, cf, std::int64_t(handle))                                                 \
  X(CFDataGetBytePtr, cf, const std::uint8_t*(handle))                                         \
  X(CTFontGetUnderlinePosition, ct, double(handle))                                            \
  X(CTFontGetUnderlineThickness, ct, double(handle))                                           \
  X(CTFontGetXHeight, ct, double(handle))                                                      \
  X(CTFontGetUnitsPerEm, ct, std::uint32_t(handle))                                            \
  X(CTFontCopyTable, ct, handle(handle, std::uint32_t, std::uint32_t))                         \
  X(CTFontCreatePathForGlyph, ct, handle(handle, std::uint16_t, const cgAffineTransform*))     \
  X(CGPathApply, cg, void(handle, void*, void (*)(void*, const void*)))                        \
  X(CGPathRelease, cg, void(handle))                                                           \
  X(CFStringCreateWithBytes, cf, handle(handle, const std::uint8_t*, std::int64_t, std::uint32_t, bool)) \
  X(CFStringGetLength, cf, std::int64_t(handle))                                               \
  X(CFStringGetCharacters, cf, void(handle, cfRange, std::uint16_t*))                          \
  X(CFSetCreate, cf, handle(handle, const handle*, std::int64_t, handle))                      \
  X(CFArrayCreate, cf, handle(handle, const handle*, std::int64_t, handle))                    \
  X(CFNumberGetValue, cf, bool(handle, std::int64_t, void*))                                   \
  X(CFDataCreate, cf, handle(handle, const std::uint8_t*, std::int64_t))

// Constants: by address (the callback records) or by value (string handles).
#define ZR_CT_CONSTANTS(ADDRESS, VALUE)      \
  ADDRESS(kCFTypeDictionaryKeyCallBacks, cf)   \
  ADDRESS(kCFTypeDictionaryValueCallBacks, cf) \
  ADDRESS(kCFTypeSetCallBacks, cf)             \
  ADDRESS(kCFTypeArrayCallBacks, cf)           \
  VALUE(kCTFontAttributeName, ct)              \
  VALUE(kCTParagraphStyleAttributeName, ct)    \
  VALUE(kCTFontFamilyNameAttribute, ct)        \
  VALUE(kCTFontTraitsAttribute, ct)            \
  VALUE(kCTFontWeightTrait, ct)                \
  VALUE(kCTFontSymbolicTrait, ct)

#define ZR_CT_TYPED_B(X)                                                                                       \
  X(CTFontCreateWithFontDescriptor, ct, handle(handle, double, const cgAffineTransform*))                      \
  X(CTFontManagerCopyAvailableFontFamilyNames, ct, handle())                                                   \
  X(CTFontCreateUIFontForLanguage, ct, handle(std::uint32_t, double, handle))                                  \
  X(CTFontCreateCopyWithSymbolicTraits, ct,                                                                    \
    handle(handle, double, const cgAffineTransform*, std::uint32_t, std::uint32_t))                            \
  X(CTFontCreateCopyWithAttributes, ct, handle(handle, double, const cgAffineTransform*, handle))              \
  X(CTFontDescriptorCreateWithAttributes, ct, handle(handle))                                                  \
  X(CTFontDescriptorCreateMatchingFontDescriptor, ct, handle(handle, handle))                                  \
  X(CTFontDescriptorCopyAttribute, ct, handle(handle, handle))                                                 \
  X(CTFontGetAscent, ct, double(handle))                                                                       \
  X(CTFontGetDescent, ct, double(handle))                                                                      \
  X(CTFontGetLeading, ct, double(handle))                                                                      \
  X(CTFontGetSize, ct, double(handle))                                                                         \
  X(CTFontGetMatrix, ct, cgAffineTransform(handle))                                                            \
  X(CTFontGetSymbolicTraits, ct, std::uint32_t(handle))                                                        \
  X(CTFontGetBoundingRectsForGlyphs, ct, cgRect(handle, std::uint32_t, const std::uint16_t*, cgRect*, std::int64_t)) \
  X(CTFontDrawGlyphs, ct, void(handle, const std::uint16_t*, const cgPoint*, std::size_t, handle))             \
  X(CTParagraphStyleCreate, ct, handle(const ctParagraphStyleSetting*, std::size_t))                           \
  X(CTTypesetterSuggestLineBreak, ct, std::int64_t(handle, std::int64_t, double))                              \
  X(CGColorSpaceCreateDeviceRGB, cg, handle())                                                                 \
  X(CGBitmapContextCreate, cg,                                                                                 \
    handle(void*, std::size_t, std::size_t, std::size_t, std::size_t, handle, std::uint32_t))                  \
  X(CGContextRelease, cg, void(handle))                                                                        \
  X(CGContextSetShouldAntialias, cg, void(handle, bool))                                                       \
  X(CGContextSetShouldSmoothFonts, cg, void(handle, bool))                                                     \
  X(CGContextSetAllowsFontSubpixelPositioning, cg, void(handle, bool))                                         \
  X(CGContextSetShouldSubpixelPositionFonts, cg, void(handle, bool))                                           \
  X(CGContextSetAllowsFontSubpixelQuantization, cg, void(handle, bool))                                        \
  X(CGContextSetShouldSubpixelQuantizeFonts, cg, void(handle, bool))                                           \
  X(CGContextScaleCTM, cg, void(handle, double, double))                                                       \
  X(CGContextSetRGBFillColor, cg, void(handle, double, double, double, double))                                \
  X(objc_autoreleasePoolPush, objc, void*())                                                                   \
  X(objc_autoreleasePoolPop, objc, void(void*))

// Optional string constants: an absent one stays 0 and its feature is skipped.
#define ZR_CT_OPTIONAL(VALUE)             \
  VALUE(kCTTrackingAttributeName, ct)        \
  VALUE(kCTKernAttributeName, ct)            \
  VALUE(kCTFontCascadeListAttribute, ct)     \
  VALUE(kCTLanguageAttributeName, ct)        \
  VALUE(kCTFontFeatureSettingsAttribute, ct) \
  VALUE(kCTFontOpenTypeFeatureTag, ct)       \
  VALUE(kCTFontOpenTypeFeatureValue, ct)

template <typename F>
using fnptr = F*;

struct ctAPI {
#define ZR_CT_FIELD(name, lib, ...) fnptr<__VA_ARGS__> name = nullptr;
#define ZR_CT_CONST_FIELD(name, lib) handle name = 0;
  ZR_CT_DIRECT(ZR_CT_FIELD)
  ZR_CT_TYPED_A(ZR_CT_FIELD)
  ZR_CT_CONSTANTS(ZR_CT_CONST_FIELD, ZR_CT_CONST_FIELD)
  ZR_CT_TYPED_B(ZR_CT_FIELD)
  ZR_CT_OPTIONAL(ZR_CT_CONST_FIELD)
#undef ZR_CT_FIELD
#undef ZR_CT_CONST_FIELD

  // Run delegates (inline objects): the address of CTRunDelegateCreate and the
  // attribute name, both optional.
  void* CTRunDelegateCreate = nullptr;
  handle kCTRunDelegateAttributeName = 0;
  // Optional calls.
  handle (*CTFontManagerCreateFontDescriptorsFromData)(handle) = nullptr;
  handle (*CGColorSpaceCreateWithName)(handle) = nullptr;
  handle kCGColorSpaceSRGB = 0;

  // The program-wide Objective-C runtime: class lookup, selectors, message sends
  // (cast to the message's C type before calling).
  void* (*objc_getClass)(const char*) = nullptr;
  void* (*sel_registerName)(const char*) = nullptr;
  void (*objc_msgSend)() = nullptr;

  // A message send with typed arguments and result; nil receivers answer zero.
  template <typename R, typename... A>
  R send(const void* receiver, const char* selector, A... args) const {
    if (!receiver || !objc_msgSend || !sel_registerName) return R();
    return reinterpret_cast<R (*)(const void*, void*, A...)>(objc_msgSend)(receiver, sel_registerName(selector),
                                                                             args...);
  }
};

// The five libraries, in opening order.
extern const char* const ctLibraryPaths[5];

// Fills api: opens the five libraries (RTLD_NOW | RTLD_GLOBAL) and binds every entry.
// Errors: "cannot load <paths>" (nothing looked up), "missing <names>" (required
// entries absent, in binding order). hidden, when set, makes the names it answers true
// for absent, and sees every name looked up (tests).
base::Status loadCoreText(ctAPI& api, const std::function<bool(std::string_view)>& hidden = {});

// The process-wide table, loaded on first call; later calls answer the first result.
base::Result<const ctAPI*> sharedCoreText();

// A new CFString of UTF-8 text (owned by the caller); the empty string gives an empty
// string, not 0.
handle cfString(const ctAPI& api, std::string_view s);
// The UTF-8 text of a CFString (not 0); unpaired surrogates become U+FFFD.
std::string fromCFString(const ctAPI& api, handle s);
// UTF-16 units to runes: a valid pair gives one rune, any other unit itself.
std::u32string utf16Decode(std::span<const std::uint16_t> units);

}  // namespace ruvi::text
