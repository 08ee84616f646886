// AppKit stand-in: NSFontManager over the text stand-in's installed families, and the
// names an NSFont (a CoreText font here) reports.
#include <string>

#include "standin/AppKit/internal.hpp"
#include "standin/CoreText/CoreText.h"

extern "C" {
void* zrct_font_class(void);
CTFontRef zrct_create_font(const char* family, CGFloat size, CGFloat weight, bool italic);
CGFloat CTFontGetSize(CTFontRef font);
CTFontRef CTFontCreateCopyWithSymbolicTraits(CTFontRef font, CGFloat size, const void* matrix,
                                             CTFontSymbolicTraits value, CTFontSymbolicTraits mask);
}

namespace {

constexpr unsigned long kItalicMask = 1, kBoldMask = 2;
// The platform weight of bold faces.
constexpr double kBold = 0.4;

id Owned(const void* ref) { return ref ? objc_autorelease(objc::AsId(ref)) : nullptr; }

__attribute__((constructor(200))) void RegisterFontManager() {
  Class manager =
      objc::ClassDef("NSFontManager")
          // A font of an installed family only (no substitution): nil for any other name.
          .Method("fontWithFamily:traits:weight:size:",
                  +[](id, SEL, id family, unsigned long traits, long, double size) -> id {
                    const std::string name = appkit::Text(family);
                    if (name.empty()) return nullptr;
                    return Owned(zrct_create_font(name.c_str(), size, (traits & kBoldMask) ? kBold : 0,
                                                  (traits & kItalicMask) != 0));
                  })
          // The same family with the trait added; the font itself when the family has no such face.
          .Method("convertFont:toHaveTrait:",
                  +[](id, SEL, id font, unsigned long trait) -> id {
                    if (!font) return nullptr;
                    CTFontSymbolicTraits want = 0;
                    if (trait & kItalicMask) want |= kCTFontTraitItalic;
                    if (trait & kBoldMask) want |= kCTFontTraitBold;
                    if (!want) return font;
                    auto* f = reinterpret_cast<CTFontRef>(font);
                    id converted = Owned(CTFontCreateCopyWithSymbolicTraits(f, 0, nullptr, want, want));
                    return converted ? converted : font;
                  })
          .ClassMethod("sharedFontManager", +[](Class cls, SEL) {
            static id shared = [&] {
              id m = class_createInstance(cls, 0);
              objc::MakeImmortal(m);
              return m;
            }();
            return shared;
          })
          .Register();
  (void)manager;
  // NSFont instances are the text stand-in's fonts.
  auto font = static_cast<Class>(zrct_font_class());
  auto add = [&](const char* sel, id (*fn)(id, SEL)) { class_addMethod(font, objc::Sel(sel), reinterpret_cast<IMP>(fn), ""); };
  add("fontName", +[](id self, SEL) { return Owned(CTFontCopyPostScriptName(reinterpret_cast<CTFontRef>(self))); });
  add("familyName", +[](id self, SEL) { return Owned(CTFontCopyFamilyName(reinterpret_cast<CTFontRef>(self))); });
  add("displayName", +[](id self, SEL) { return Owned(CTFontCopyDisplayName(reinterpret_cast<CTFontRef>(self))); });
  class_addMethod(font, objc::Sel("pointSize"),
                  reinterpret_cast<IMP>(+[](id self, SEL) { return CTFontGetSize(reinterpret_cast<CTFontRef>(self)); }),
                  "");
}

}  // namespace
