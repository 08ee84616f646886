/* C interface of the CoreText stand-in (libCoreText.so), written from what the text
 * engine's binding calls. Fonts come from the stand-in's own font set: the files its
 * script names (ZR_TEXT_SCRIPT, or zrct_set_script), by default the DejaVu, Noto CJK
 * and Noto Color Emoji files of their Debian packages. The machine's own font
 * configuration is never read.
 *
 * Script (JSON): {"fonts": ["/path/a.ttf", {"file": "/path/b.ttc", "family": "Alias"}]}
 * A "family" replaces the families the file names for itself.
 *
 * Fonts, descriptors, paragraph styles, typesetters, lines and runs are CF objects:
 * CFRetain, CFRelease, CFHash and CFEqual work on them. Typesetters shape with HarfBuzz
 * (ICU bidi and line breaks; characters a font lacks go to its cascade list, then to
 * fontconfig's choice within the font set); glyphs are drawn with FreeType into the
 * CoreGraphics stand-in's bitmap contexts; glyph outlines are CoreGraphics paths. */
#ifndef ZR_STANDIN_CORETEXT_H
#define ZR_STANDIN_CORETEXT_H

#include <stddef.h>

#include "standin/CoreFoundation/CoreFoundation.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef const struct CTFontOpaque* CTFontRef;
typedef const struct CTFontDescriptorOpaque* CTFontDescriptorRef;
typedef const struct CTParagraphStyleOpaque* CTParagraphStyleRef;
typedef const struct CTTypesetterOpaque* CTTypesetterRef;
typedef const struct CTLineOpaque* CTLineRef;
typedef const struct CTRunOpaque* CTRunRef;
typedef uint32_t CTFontSymbolicTraits;
typedef uint16_t CGGlyph;

typedef struct {
  CGFloat a, b, c, d, tx, ty;
} CGAffineTransform;

typedef struct {
  uint32_t spec;
  size_t valueSize;
  const void* value;
} CTParagraphStyleSetting;

enum {
  kCTFontTraitItalic = 1u << 0,
  kCTFontTraitBold = 1u << 1,
  kCTFontTraitMonoSpace = 1u << 10,
  kCTFontTraitColorGlyphs = 1u << 13,
};
enum { kCTFontUIFontSystem = 2 };
enum { kCTParagraphStyleSpecifierBaseWritingDirection = 13 };

/* Test controls. zrct_set_script replaces the installed font set (JSON text as in the
 * script file; NULL: the default set) and answers 0, or -1 for a script it cannot read
 * (the set is then left as it was). zrct_live_fonts counts fonts alive now.
 * zrct_plain_lines counts the lines made whole from a plain label's text without the
 * typesetter's pieces, since the library was loaded. */
__attribute__((visibility("default"))) int zrct_set_script(const char* json);
__attribute__((visibility("default"))) long zrct_live_fonts(void);
__attribute__((visibility("default"))) long zrct_plain_lines(void);
/* The family name of a font (NULL when font is NULL); the caller releases it. */
__attribute__((visibility("default"))) CFStringRef CTFontCopyFamilyName(CTFontRef font);
__attribute__((visibility("default"))) CFStringRef CTFontCopyPostScriptName(CTFontRef font);
__attribute__((visibility("default"))) CFStringRef CTFontCopyDisplayName(CTFontRef font);
/* The matrix a font was made with. */
__attribute__((visibility("default"))) CGAffineTransform CTFontGetMatrix(CTFontRef font);
/* The cascade list a font carries (borrowed), or NULL. */
__attribute__((visibility("default"))) CFArrayRef zrct_font_cascade(CTFontRef font);
/* The feature settings a font carries (borrowed), or NULL. */
__attribute__((visibility("default"))) CFArrayRef zrct_font_features(CTFontRef font);
/* The base writing direction of a paragraph style, -1 when unset. */
__attribute__((visibility("default"))) int zrct_paragraph_direction(CTParagraphStyleRef style);

#ifdef __cplusplus
}
#endif

#endif
