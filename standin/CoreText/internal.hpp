#pragma once
// What the stand-in's shaping and drawing entries need of its fonts and run delegates.
#include <cstdint>

#include "standin/CoreText/CoreText.h"
#include "standin/CoreText/fontset.hpp"

namespace ct {

// A CFNumber's value as type into out; false when n is no number or the value does not fit.
template <typename T>
bool Number(CFTypeRef n, CFNumberType type, T& out) {
  return n && CFGetTypeID(n) == CFNumberGetTypeID() && CFNumberGetValue(static_cast<CFNumberRef>(n), type, &out);
}

struct FontInfo {
  FaceP face;
  CGFloat size = 0;
  CGAffineTransform matrix{1, 0, 0, 1, 0, 0};
  CFArrayRef cascade = nullptr;   // borrowed from the font
  CFArrayRef features = nullptr;  // borrowed from the font
};

// The state of a font; false when f is not one.
bool InfoOf(CTFontRef f, FontInfo& out);
// The same without a copy (no count of the face up and down): the font's own record,
// valid while the font lives; null when f is not a font.
const FontInfo* InfoRef(CTFontRef f);
// A new font of a face (+1), the others as CTFontCreateCopyWithAttributes gives them.
CTFontRef CreateFont(FaceP face, CGFloat size, const CGAffineTransform& matrix, CFArrayRef cascade,
                     CFArrayRef features);
// The face a descriptor names or matches, or null.
FaceP FaceOfDescriptor(CFTypeRef desc);
// The width a run delegate's callback answers; false when d is not a run delegate.
bool DelegateWidth(CFTypeRef d, double& width);

// The feature attribute names of the stand-in.
CFStringRef FeatureTagName();
CFStringRef FeatureValueName();

}  // namespace ct
