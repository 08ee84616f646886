// CoreText stand-in (libCoreText.so): fonts and descriptors over the stand-in's own
// font set (FreeType), paragraph styles, and the typesetter, line and run
// entries, which answer empty results until shaping is built.
#include "standin/CoreText/CoreText.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "standin/CoreFoundation/cf.hpp"
#include "standin/CoreText/fontset.hpp"
#include "standin/CoreText/internal.hpp"

// Makes fonts and font descriptors as Objective-C objects whose attached state refers to a face,
// and answers names, traits, metrics and raw tables from it. A descriptor holds a face, an
// attribute dictionary or both; a dictionary alone is resolved to an installed face when a font or
// a matching descriptor is asked for. A font gets its face when it is made and keeps it. Calls
// here that read an open FreeType face hold ct::Lock while they do. A load-time constructor sets
// up the attribute names and classes, and the functions of namespace ct lend the state to shaping
// and drawing.
#define EXPORT extern "C" __attribute__((visibility("default")))

struct CTFontOpaque {};
struct CTFontDescriptorOpaque {};

namespace {

using ct::Face;
using ct::FaceP;

// Raised by FontState's constructor and lowered by its destructor; atomic because fonts may be
// made and released on different threads.
std::atomic<long> liveFonts{0};

// A font's state is the record the shaping and drawing entries read (ct::InfoRef lends
// it), here owning its cascade descriptors and feature dictionaries.
struct FontState : ct::FontInfo {
  FontState() {
    size = 12;
    ++liveFonts;
  }
  // Balances the retains in NewFont; either pointer may be null, which CFRelease does not accept.
  ~FontState() {
    if (cascade) CFRelease(cascade);
    if (features) CFRelease(features);
    --liveFonts;
  }
};

struct DescState {
  // When a descriptor has both, the face answers for family and traits, and attrs still supplies
  // the rest, such as cascade and features.
  FaceP face;                       // a descriptor of one face, or null
  CFDictionaryRef attrs = nullptr;  // owned; may be null
  ~DescState() {
    if (attrs) CFRelease(attrs);
  }
};

struct StyleState {
  // -1 means that no direction was set.
  int direction = -1;
};

struct DelegateState {
  // The caller's record as raw bytes; DelegateWidth reads a function pointer back out of it.
  std::vector<unsigned char> callbacks;
  void* refCon = nullptr;
};

objc::Slot<FontState> fontState;
objc::Slot<DescState> descState;
objc::Slot<StyleState> styleState;
objc::Slot<DelegateState> delegateState;

// Two nulls are equal, and CFEqual is reached only with two non-null values.
bool Same(CFTypeRef a, CFTypeRef b) { return a == b || (a && b && CFEqual(a, b)); }

// Shifting h into the sum makes the result depend on the order of the values mixed.
std::size_t Mix(std::size_t h, std::size_t v) { return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)); }

struct Classes {
  Class font, desc, style, delegate;
};

// The classes are registered once, in the static initialiser; InitNames triggers this at load.
const Classes& Types() {
  static const Classes c = [] {
    Classes k{};
    k.font = objc::ClassDef("CTFont")
                 .State(fontState)
                 .Method("hash",
                         +[](id self, SEL) -> unsigned long {
                           const FontState& f = fontState(self);
                           // Matrix, cascade and features are left out of the hash. Fonts that
                           // differ only there share a hash and are told apart by isEqual:, while
                           // equal fonts still hash alike.
                           return Mix(std::hash<const void*>{}(f.face.get()), std::hash<double>{}(f.size));
                         })
                 .Method("isEqual:",
                         +[](id self, SEL, id other) -> BOOL {
                           if (!other || object_getClass(other) != object_getClass(self)) return false;
                           const FontState& a = fontState(self);
                           const FontState& b = fontState(other);
                           // Faces are compared by identity, not by name. The matrix is compared
                           // as bytes, which its six CGFloats allow as they have no padding
                           // between them.
                           return a.face == b.face && a.size == b.size &&
                                  std::memcmp(&a.matrix, &b.matrix, sizeof a.matrix) == 0 &&
                                  Same(a.cascade, b.cascade) && Same(a.features, b.features);
                         })
                 .Register();
    k.desc = objc::ClassDef("CTFontDescriptor")
                 .State(descState)
                 .Method("hash",
                         +[](id self, SEL) -> unsigned long {
                           const DescState& d = descState(self);
                           // Must follow isEqual: below: once there is a face the attributes do
                           // not count, so they may not enter the hash either.
                           return d.face ? std::hash<const void*>{}(d.face.get()) : (d.attrs ? CFHash(d.attrs) : 0);
                         })
                 .Method("isEqual:",
                         +[](id self, SEL, id other) -> BOOL {
                           if (!other || object_getClass(other) != object_getClass(self)) return false;
                           const DescState& a = descState(self);
                           const DescState& b = descState(other);
                           // Attributes matter only when neither descriptor has a face.
                           return a.face == b.face && (a.face || Same(a.attrs, b.attrs));
                         })
                 .Register();
    k.style = objc::ClassDef("CTParagraphStyle").State(styleState).Register();
    k.delegate = objc::ClassDef("CTRunDelegate").State(delegateState).Register();
    for (Class cls : {k.font, k.desc, k.style, k.delegate}) cf::RegisterType(cls);
    return k;
  }();
  return c;
}

template <typename T>
T New(Class cls) {
  // The new object belongs to the caller, who releases it.
  return reinterpret_cast<T>(class_createInstance(cls, 0));
}

// Handles come in as bare pointers, so the class is checked before any state is read through them.
bool IsFont(CTFontRef f) { return f && objc::ClassOf(f) == Types().font; }
bool IsDesc(CTFontDescriptorRef d) { return d && object_getClass(objc::AsId(d)) == Types().desc; }

CTFontRef NewFont(FaceP face, CGFloat size, const CGAffineTransform* matrix, CFArrayRef cascade,
                  CFArrayRef features) {
  // No font is made without a face, which is why the rest of the code reads st.face without
  // checking it.
  if (!face) return nullptr;
  CTFontRef f = New<CTFontRef>(Types().font);
  FontState& st = fontState(f);
  st.face = std::move(face);
  // Zero, negative and NaN sizes all fail the comparison and become 12.
  st.size = size > 0 ? size : 12;
  if (matrix) st.matrix = *matrix;
  // The arrays may be borrowed from a dictionary or another font, so this font takes its own
  // reference, given back in ~FontState.
  if (cascade) st.cascade = static_cast<CFArrayRef>(CFRetain(cascade));
  if (features) st.features = static_cast<CFArrayRef>(CFRetain(features));
  return f;
}

// Either argument may be null: fresh descriptors have only attributes, those made from font data
// only a face.
CTFontDescriptorRef NewDesc(FaceP face, CFDictionaryRef attrs) {
  CTFontDescriptorRef d = New<CTFontDescriptorRef>(Types().desc);
  DescState& st = descState(d);
  st.face = std::move(face);
  if (attrs) st.attrs = static_cast<CFDictionaryRef>(CFRetain(attrs));
  return d;
}

// String constants read through dlsym: made when the library loads.
struct Names {
  // Each field holds the same string object as the exported constant; InitNames sets both
  // together.
  CFStringRef font, paragraph, family, traits, weight, symbolic, tracking, kern, cascade, language, features,
      featureTag, featureValue, delegate;
};
Names names{};

// The value is borrowed from the dictionary; a caller that keeps it must retain it.
CFTypeRef Attr(CFDictionaryRef attrs, CFStringRef key) { return attrs ? CFDictionaryGetValue(attrs, key) : nullptr; }

using ct::Number;

// Weight and slant asked for by a descriptor's traits: (0, upright) when absent.
void AskedTraits(CFDictionaryRef attrs, double& weight, bool& italic) {
  weight = 0;
  italic = false;
  auto traits = static_cast<CFDictionaryRef>(Attr(attrs, names.traits));
  // The type of attrs itself, known to be a dictionary, serves as the sample; a traits value of
  // another type is ignored and the defaults stay.
  if (!traits || CFGetTypeID(traits) != CFGetTypeID(attrs)) return;
  Number(CFDictionaryGetValue(traits, names.weight), kCFNumberFloat64Type, weight);
  std::int64_t sym = 0;
  // Bit 0 is kCTFontTraitItalic. Symbolic traits of 3 (italic and bold) set only the slant here,
  // since the weight is read from the weight trait alone.
  if (Number(CFDictionaryGetValue(traits, names.symbolic), kCFNumberSInt64Type, sym)) italic = (sym & 1) != 0;
}

FaceP MatchAttrs(CFDictionaryRef attrs) {
  auto family = Attr(attrs, names.family);
  // Without a family there is nothing to match. Callers choose what null means:
  // CTFontCreateWithFontDescriptor takes the default face, the matching call answers NULL.
  if (!family) return nullptr;
  double weight;
  bool italic;
  AskedTraits(attrs, weight, italic);
  return ct::Match(*ct::Installed(), cf::Text(family), weight, italic);
}

FaceP DefaultFace(double weight = 0, bool italic = false, const char* family = "DejaVu Sans") {
  auto set = ct::Installed();
  if (FaceP f = ct::Match(*set, family, weight, italic)) return f;
  // With the asked family missing, the first installed face serves, so null comes back only for an
  // empty font set.
  return set->empty() ? nullptr : set->front();
}

CTFontSymbolicTraits TraitsOf(const Face& f) {
  CTFontSymbolicTraits t = 0;
  if (f.italic) t |= kCTFontTraitItalic;
  if (f.weight >= 0.3) t |= kCTFontTraitBold;
  if (f.mono) t |= kCTFontTraitMonoSpace;
  if (f.color) t |= kCTFontTraitColorGlyphs;
  return t;
}

// A metric of the font's face in points: units × size / units per em.
CGFloat Scaled(CTFontRef font, std::function<double(FT_Face)> get, double fallback) {
  // Anything but a font measures 0.
  if (!IsFont(font)) return 0;
  const FontState& st = fontState(font);
  // Held until the return, because get reads the open face.
  std::lock_guard lk(ct::Lock());
  FT_Face ft = ct::Open(*st.face);
  // The fallback is a fraction of the size: 0.8 at size 20 gives 16. The check also keeps the
  // division below from dividing by zero, as faces without scalable outlines have no units per em.
  if (!ft || ft->units_per_EM == 0) return fallback * st.size;
  // For example, 1500 units of a 2000-unit em at size 12 give 9 points.
  return get(ft) * st.size / ft->units_per_EM;
}

}  // namespace

// --- constants -----------------------------------------------------------------------

#define EXPORTED_DATA __attribute__((visibility("default")))
extern "C" {
// These stay null until InitNames runs. dlsym yields the address of the variable, so a reader must
// dereference it once to get the string.
EXPORTED_DATA CFStringRef kCTFontAttributeName = nullptr;
EXPORTED_DATA CFStringRef kCTParagraphStyleAttributeName = nullptr;
EXPORTED_DATA CFStringRef kCTFontFamilyNameAttribute = nullptr;
EXPORTED_DATA CFStringRef kCTFontTraitsAttribute = nullptr;
EXPORTED_DATA CFStringRef kCTFontWeightTrait = nullptr;
EXPORTED_DATA CFStringRef kCTFontSymbolicTrait = nullptr;
EXPORTED_DATA CFStringRef kCTTrackingAttributeName = nullptr;
EXPORTED_DATA CFStringRef kCTKernAttributeName = nullptr;
EXPORTED_DATA CFStringRef kCTFontCascadeListAttribute = nullptr;
EXPORTED_DATA CFStringRef kCTLanguageAttributeName = nullptr;
EXPORTED_DATA CFStringRef kCTFontFeatureSettingsAttribute = nullptr;
EXPORTED_DATA CFStringRef kCTFontOpenTypeFeatureTag = nullptr;
EXPORTED_DATA CFStringRef kCTFontOpenTypeFeatureValue = nullptr;
EXPORTED_DATA CFStringRef kCTRunDelegateAttributeName = nullptr;
}

namespace {
// Runs when the library is loaded, so the names and classes exist before a program that opened it
// can call in.
__attribute__((constructor)) void InitNames() {
  auto make = [](CFStringRef& exported, CFStringRef& mine, const char* text) {
    exported = cf::MakeString(text);
    // Makes the string outlast any release, since callers and the names table share this one
    // object without counting references.
    objc::MakeImmortal(objc::AsId(exported));
    mine = exported;
  };
  make(kCTFontAttributeName, names.font, "NSFont");
  make(kCTParagraphStyleAttributeName, names.paragraph, "NSParagraphStyle");
  make(kCTFontFamilyNameAttribute, names.family, "NSFontFamilyAttribute");
  make(kCTFontTraitsAttribute, names.traits, "NSCTFontTraitsAttribute");
  make(kCTFontWeightTrait, names.weight, "NSCTFontWeightTrait");
  make(kCTFontSymbolicTrait, names.symbolic, "NSCTFontSymbolicTrait");
  make(kCTTrackingAttributeName, names.tracking, "CTTracking");
  make(kCTKernAttributeName, names.kern, "NSKern");
  make(kCTFontCascadeListAttribute, names.cascade, "NSCTFontCascadeListAttribute");
  make(kCTLanguageAttributeName, names.language, "NSLanguage");
  make(kCTFontFeatureSettingsAttribute, names.features, "NSCTFontFeatureSettingsAttribute");
  make(kCTFontOpenTypeFeatureTag, names.featureTag, "CTFeatureOpenTypeTag");
  make(kCTFontOpenTypeFeatureValue, names.featureValue, "CTFeatureOpenTypeValue");
  make(kCTRunDelegateAttributeName, names.delegate, "CTRunDelegate");
  // Registers the classes now rather than at the first font or descriptor.
  Types();
}
}  // namespace

// --- test controls ---------------------------------------------------------------------

EXPORT int zrct_set_script(const char* json) { return ct::SetScript(json ? json : "") ? 0 : -1; }
EXPORT long zrct_live_fonts(void) { return liveFonts.load(); }
// The class of fonts (the AppKit stand-in gives it NSFont's instance methods).
EXPORT void* zrct_font_class(void) { return Types().font; }
// The array belongs to the font and is valid while the font lives; the same goes for the features
// below.
EXPORT CFArrayRef zrct_font_cascade(CTFontRef font) { return IsFont(font) ? fontState(font).cascade : nullptr; }
EXPORT CFArrayRef zrct_font_features(CTFontRef font) { return IsFont(font) ? fontState(font).features : nullptr; }
EXPORT int zrct_paragraph_direction(CTParagraphStyleRef style) { return style ? styleState(style).direction : -1; }

// A font of an installed family (for the AppKit stand-in's system fonts).
EXPORT CTFontRef zrct_create_font(const char* family, CGFloat size, CGFloat weight, bool italic) {
  // A family without a match gives a null face, which NewFont turns into NULL; no default face is
  // put in its place.
  FaceP face = ct::Match(*ct::Installed(), family ? family : "", weight, italic);
  return NewFont(std::move(face), size, nullptr, nullptr, nullptr);
}

// --- descriptors -----------------------------------------------------------------------

EXPORT CTFontDescriptorRef CTFontDescriptorCreateWithAttributes(CFDictionaryRef attributes) {
  // Nothing is looked up yet. The attributes are matched on use, against the font set installed at
  // that moment.
  return NewDesc(nullptr, attributes);
}

// The installed face that best matches the descriptor's family, weight and slant. The
// family must match exactly (no substitution): no face of that family gives NULL.
EXPORT CTFontDescriptorRef CTFontDescriptorCreateMatchingFontDescriptor(CTFontDescriptorRef desc, CFSetRef) {
  if (!IsDesc(desc)) return nullptr;
  const DescState& st = descState(desc);
  // Already resolved, so the same object comes back with one more reference for the caller to
  // release.
  if (st.face) return static_cast<CTFontDescriptorRef>(CFRetain(desc));
  FaceP face = MatchAttrs(st.attrs);
  // The attributes go along with the face so that a font made from the result still gets their
  // cascade list and features.
  return face ? NewDesc(std::move(face), st.attrs) : nullptr;
}

EXPORT CFTypeRef CTFontDescriptorCopyAttribute(CTFontDescriptorRef desc, CFStringRef name) {
  if (!IsDesc(desc) || !name) return nullptr;
  const DescState& st = descState(desc);
  // A resolved descriptor reports what the face is, not what was asked: if weight 0.5 was wanted
  // and the face has 0.4, the answer is 0.4.
  if (st.face) {
    if (CFEqual(name, names.family)) {
      return st.face->families.empty() ? nullptr : cf::MakeString(st.face->families.front());
    }
    if (CFEqual(name, names.traits)) {
      const double w = st.face->weight;
      const std::int32_t sym = static_cast<std::int32_t>(TraitsOf(*st.face));
      CFNumberRef wn = CFNumberCreate(nullptr, kCFNumberFloat64Type, &w);
      CFNumberRef sn = CFNumberCreate(nullptr, kCFNumberSInt32Type, &sym);
      const void* keys[] = {names.weight, names.symbolic};
      const void* values[] = {wn, sn};
      // The type callbacks make the dictionary retain its keys and values, so both numbers can be
      // released right after.
      CFDictionaryRef d = CFDictionaryCreate(nullptr, keys, values, 2, &kCFTypeDictionaryKeyCallBacks,
                                             &kCFTypeDictionaryValueCallBacks);
      CFRelease(wn);
      CFRelease(sn);
      return d;
    }
  }
  // Other names, and descriptors without a face, are answered from the attributes; the borrowed
  // value is retained for the caller.
  CFTypeRef v = Attr(st.attrs, name);
  return v ? CFRetain(v) : nullptr;
}

// --- fonts -----------------------------------------------------------------------------

EXPORT CTFontRef CTFontCreateWithFontDescriptor(CTFontDescriptorRef desc, CGFloat size,
                                                const CGAffineTransform* matrix) {
  if (!IsDesc(desc)) return nullptr;
  const DescState& st = descState(desc);
  // The descriptor's own face comes first, then a match by attributes, then the default face. A
  // valid descriptor therefore fails only when the font set is empty.
  FaceP face = st.face ? st.face : MatchAttrs(st.attrs);
  if (!face) face = DefaultFace();
  return NewFont(std::move(face), size, matrix, static_cast<CFArrayRef>(Attr(st.attrs, names.cascade)),
                 static_cast<CFArrayRef>(Attr(st.attrs, names.features)));
}

EXPORT CTFontRef CTFontCreateUIFontForLanguage(uint32_t type, CGFloat size, CFStringRef) {
  if (type != kCTFontUIFontSystem && type != 0 && type != 3) return nullptr;
  // The default size is 13 here, put in before NewFont could apply its 12.
  return NewFont(DefaultFace(), size > 0 ? size : 13, nullptr, nullptr, nullptr);
}

// A face of the same family with the asked traits (italic, bold, monospace among the
// masked bits), nearest in weight; NULL when the family has none.
EXPORT CTFontRef CTFontCreateCopyWithSymbolicTraits(CTFontRef font, CGFloat size, const CGAffineTransform* matrix,
                                                    CTFontSymbolicTraits value, CTFontSymbolicTraits mask) {
  if (!IsFont(font)) return nullptr;
  const FontState& st = fontState(font);
  // Only bits in the mask count. With value bold (2) and mask italic and bold (3), want is 2 and
  // checked is 3, so a bold italic face (3) is refused; with mask 2 it would pass, as its slant is
  // not checked.
  const CTFontSymbolicTraits want = value & mask & (kCTFontTraitItalic | kCTFontTraitBold | kCTFontTraitMonoSpace);
  const CTFontSymbolicTraits checked = mask & (kCTFontTraitItalic | kCTFontTraitBold | kCTFontTraitMonoSpace);
  FaceP best;
  if (!st.face->families.empty()) {
    for (const FaceP& f : *ct::Installed()) {
      // Families are compared by their first name only; other names of a face do not join it to a
      // family here.
      if (f->families.empty() || f->families.front() != st.face->families.front()) continue;
      if ((TraitsOf(*f) & checked) != want) continue;
      // The nearest weight wins, then the width nearest to 100; on a full tie the earlier face
      // stays. From weight 0, a face of 0.4 beats one of 0.6.
      if (!best || std::abs(f->weight - st.face->weight) < std::abs(best->weight - st.face->weight) ||
          (std::abs(f->weight - st.face->weight) == std::abs(best->weight - st.face->weight) &&
           std::abs(f->width - 100) < std::abs(best->width - 100)))
        best = f;
    }
  }
  // The font's own face may not be in the installed set, for instance when it was made from data,
  // so it is tried last if its traits fit.
  if (!best && (TraitsOf(*st.face) & checked) == want) best = st.face;
  if (!best) return nullptr;
  // A size of 0 or less and a null matrix keep the font's own; cascade and features carry over.
  return NewFont(best, size > 0 ? size : st.size, matrix ? matrix : &st.matrix, st.cascade, st.features);
}

EXPORT CTFontRef CTFontCreateCopyWithAttributes(CTFontRef font, CGFloat size, const CGAffineTransform* matrix,
                                                CTFontDescriptorRef attributes) {
  if (!IsFont(font)) return nullptr;
  const FontState& st = fontState(font);
  CFArrayRef cascade = st.cascade, features = st.features;
  // Only cascade and features are taken from the descriptor; the face stays even if it names
  // another family. With no descriptor the copy changes at most size and matrix.
  if (IsDesc(attributes)) {
    CFDictionaryRef attrs = descState(attributes).attrs;
    if (auto c = Attr(attrs, names.cascade)) cascade = static_cast<CFArrayRef>(c);
    if (auto f = Attr(attrs, names.features)) features = static_cast<CFArrayRef>(f);
  }
  return NewFont(st.face, size > 0 ? size : st.size, matrix ? matrix : &st.matrix, cascade, features);
}

EXPORT CFStringRef CTFontCopyFamilyName(CTFontRef font) {
  if (!IsFont(font) || fontState(font).face->families.empty()) return nullptr;
  return cf::MakeString(fontState(font).face->families.front());
}

EXPORT CFStringRef CTFontCopyPostScriptName(CTFontRef font) {
  if (!IsFont(font)) return nullptr;
  const Face& f = *fontState(font).face;
  // Falls back to the first family name when the face has no PostScript name.
  return cf::MakeString(!f.postscript.empty() ? f.postscript : f.families.empty() ? "" : f.families.front());
}

// The family and the style, the style left out when it is the regular one.
EXPORT CFStringRef CTFontCopyDisplayName(CTFontRef font) {
  if (!IsFont(font)) return nullptr;
  const Face& f = *fontState(font).face;
  std::string name = f.families.empty() ? "" : f.families.front();
  // "DejaVu Sans" with style "Bold" becomes "DejaVu Sans Bold", and with "Book" stays "DejaVu
  // Sans". The space is added only after a family name.
  if (!f.style.empty() && f.style != "Regular" && f.style != "Book") name += (name.empty() ? "" : " ") + f.style;
  return cf::MakeString(name);
}

EXPORT CGFloat CTFontGetSize(CTFontRef font) { return IsFont(font) ? fontState(font).size : 0; }
EXPORT CGAffineTransform CTFontGetMatrix(CTFontRef font) {
  // Identity for anything that is not a font.
  return IsFont(font) ? fontState(font).matrix : CGAffineTransform{1, 0, 0, 1, 0, 0};
}
EXPORT CTFontSymbolicTraits CTFontGetSymbolicTraits(CTFontRef font) {
  return IsFont(font) ? TraitsOf(*fontState(font).face) : 0;
}
EXPORT CGFloat CTFontGetAscent(CTFontRef font) {
  return Scaled(font, [](FT_Face f) { return static_cast<double>(f->ascender); }, 0.8);
}
EXPORT CGFloat CTFontGetDescent(CTFontRef font) {
  // FreeType gives the descender as negative below the baseline, while this answer is a positive
  // distance: -400 units count as 400.
  return Scaled(font, [](FT_Face f) { return -static_cast<double>(f->descender); }, 0.2);
}
EXPORT CGFloat CTFontGetLeading(CTFontRef font) {
  // What the line height leaves after ascent and descent: height 2500, ascender 1900 and descender
  // -500 leave 100 units. A height smaller than their sum gives 0, not a negative gap.
  return Scaled(
      font, [](FT_Face f) { return std::max(0.0, static_cast<double>(f->height - (f->ascender - f->descender))); }, 0);
}
EXPORT CGFloat CTFontGetUnderlinePosition(CTFontRef font) {
  // The sign is kept, so a line below the baseline has a negative position, as the fallback does.
  return Scaled(font, [](FT_Face f) { return static_cast<double>(f->underline_position); }, -0.1);
}
EXPORT CGFloat CTFontGetUnderlineThickness(CTFontRef font) {
  return Scaled(font, [](FT_Face f) { return static_cast<double>(f->underline_thickness); }, 0.05);
}
EXPORT CGFloat CTFontGetXHeight(CTFontRef font) {
  return Scaled(
      font,
      [](FT_Face f) {
        auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2));
        // The x-height field exists from version 2 of the OS/2 table. Without it half the em is
        // used, which comes to half the size, the same as the fallback.
        return os2 && os2->version >= 2 ? static_cast<double>(os2->sxHeight) : 0.5 * f->units_per_EM;
      },
      0.5);
}
EXPORT uint32_t CTFontGetUnitsPerEm(CTFontRef font) {
  if (!IsFont(font)) return 0;
  // Opening the face and reading it both happen under the lock.
  std::lock_guard lk(ct::Lock());
  FT_Face ft = ct::Open(*fontState(font).face);
  return ft ? ft->units_per_EM : 0;
}

EXPORT CFDataRef CTFontCopyTable(CTFontRef font, uint32_t tag, uint32_t) {
  if (!IsFont(font)) return nullptr;
  std::lock_guard lk(ct::Lock());
  FT_Face ft = ct::Open(*fontState(font).face);
  FT_ULong len = 0;
  // With a null buffer this call only reports the table's length; the second call below fills a
  // buffer of that size. A missing or empty table gives NULL.
  if (!ft || FT_Load_Sfnt_Table(ft, tag, 0, nullptr, &len) != 0 || len == 0) return nullptr;
  std::vector<uint8_t> bytes(len);
  if (FT_Load_Sfnt_Table(ft, tag, 0, bytes.data(), &len) != 0) return nullptr;
  // CFDataCreate copies the bytes, so the local buffer may go.
  return CFDataCreate(nullptr, bytes.data(), static_cast<CFIndex>(len));
}

// Outlines: paths.cpp; drawing: drawing.cpp.

// --- font manager ----------------------------------------------------------------------

EXPORT CFArrayRef CTFontManagerCopyAvailableFontFamilyNames(void) {
  // The set drops names shared by several faces and puts the rest in byte order.
  std::set<std::string> families;
  for (const FaceP& f : *ct::Installed()) {
    for (const auto& name : f->families) families.insert(name);
  }
  std::vector<CFStringRef> strings;
  for (const auto& name : families) {
    // A name that yields no string is skipped, because the array's callbacks cannot retain null.
    if (CFStringRef s = cf::MakeString(name)) strings.push_back(s);
  }
  CFArrayRef arr = CFArrayCreate(nullptr, reinterpret_cast<const void**>(strings.data()),
                                 static_cast<CFIndex>(strings.size()), &kCFTypeArrayCallBacks);
  // The array holds its own references now; these give up the ones from MakeString.
  for (CFStringRef s : strings) CFRelease(s);
  return arr;
}

EXPORT CFArrayRef CTFontManagerCreateFontDescriptorsFromData(CFDataRef data) {
  if (!data) return nullptr;
  const uint8_t* p = CFDataGetBytePtr(data);
  // The bytes are copied into a shared buffer, so the faces do not depend on how long the caller
  // keeps data.
  auto bytes = std::make_shared<const std::vector<uint8_t>>(p, p + CFDataGetLength(data));
  std::vector<FaceP> faces = ct::FacesOfData(std::move(bytes));
  if (faces.empty()) return nullptr;
  std::vector<CTFontDescriptorRef> descs;
  // Each descriptor carries its face, so a font made from it needs no lookup by family.
  for (auto& f : faces) descs.push_back(NewDesc(std::move(f), nullptr));
  CFArrayRef arr = CFArrayCreate(nullptr, reinterpret_cast<const void**>(descs.data()),
                                 static_cast<CFIndex>(descs.size()), &kCFTypeArrayCallBacks);
  for (auto d : descs) CFRelease(d);
  return arr;
}

// --- paragraph styles, typesetters, lines, runs ------------------------------------------

EXPORT CTParagraphStyleRef CTParagraphStyleCreate(const CTParagraphStyleSetting* settings, size_t count) {
  auto style = New<CTParagraphStyleRef>(Types().style);
  for (size_t i = 0; settings && i < count; ++i) {
    const auto& s = settings[i];
    // The value is read as one signed byte; a setting of another size or kind is passed over
    // without an error. If the direction is given twice, the later one holds.
    if (s.spec == kCTParagraphStyleSpecifierBaseWritingDirection && s.valueSize == 1 && s.value)
      styleState(style).direction = *static_cast<const int8_t*>(s.value);
  }
  return style;
}

// A run delegate keeps a copy of its callback record (version, then four functions).
EXPORT const void* CTRunDelegateCreate(const void* callbacks, void* refCon) {
  if (!callbacks) return nullptr;
  auto d = class_createInstance(Types().delegate, 0);
  auto& st = delegateState(d);
  const auto* p = static_cast<const unsigned char*>(callbacks);
  // With 8-byte CFIndex and pointers this copies 40 bytes, so the caller's record must be at least
  // that long but need not outlive the call.
  st.callbacks.assign(p, p + sizeof(CFIndex) + 4 * sizeof(void*));
  // Kept as a bare pointer, so it must stay valid for as long as DelegateWidth may hand it to the
  // callback.
  st.refCon = refCon;
  return d;
}

// --- for the shaping and drawing entries ------------------------------------------------

namespace ct {

// Copies the font's record; out is left untouched when f is not a font.
bool InfoOf(CTFontRef f, FontInfo& out) {
  const FontInfo* info = InfoRef(f);
  if (!info) return false;
  out = *info;
  return true;
}

// Points into the font's own state, so it is valid only while the font lives.
const FontInfo* InfoRef(CTFontRef f) { return IsFont(f) ? &fontState(f) : nullptr; }

CTFontRef CreateFont(FaceP face, CGFloat size, const CGAffineTransform& matrix, CFArrayRef cascade,
                     CFArrayRef features) {
  return NewFont(std::move(face), size, &matrix, cascade, features);
}

// Resolves like CTFontCreateWithFontDescriptor but without the default face: an unmatched entry
// gives null, and the caller must expect it.
FaceP FaceOfDescriptor(CFTypeRef d) {
  auto desc = static_cast<CTFontDescriptorRef>(d);
  if (!IsDesc(desc)) return nullptr;
  const DescState& st = descState(desc);
  return st.face ? st.face : MatchAttrs(st.attrs);
}

bool DelegateWidth(CFTypeRef d, double& width) {
  if (!d || object_getClass(objc::AsId(d)) != Types().delegate) return false;
  const DelegateState& st = delegateState(d);
  if (st.callbacks.size() < sizeof(CFIndex) + 4 * sizeof(void*)) return false;
  double (*fn)(void*) = nullptr;
  // Skips the version and three functions to reach the fourth: bytes 32 to 39 when CFIndex and
  // pointers take 8 bytes. It is copied out because the record is kept as plain bytes.
  std::memcpy(&fn, st.callbacks.data() + sizeof(CFIndex) + 3 * sizeof(void*), sizeof fn);
  // A record without this function still counts as a delegate, with width 0.
  width = fn ? fn(st.refCon) : 0;
  return true;
}

// These let the shaping code look up feature dictionaries with the same string objects; they are
// borrowed and never freed.
CFStringRef FeatureTagName() { return names.featureTag; }
CFStringRef FeatureValueName() { return names.featureValue; }

}  // namespace ct
