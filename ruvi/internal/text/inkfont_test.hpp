#pragma once
// Glyph ids and advances of the DejaVu and emoji fonts read with FreeType, for tests
// that hand the CoreText stand-in glyphs without shaping them.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <array>
#include <string>

#include "base/log.hpp"
#include "ruvi/internal/text/coretext.hpp"
#include "standin/CoreText/CoreText.h"

// The stand-in's font of an installed family (its AppKit stand-in's entry).
extern "C" CTFontRef zrct_create_font(const char* family, CGFloat size, CGFloat weight, bool italic);

namespace ruvi::text::testing {

inline const char* const kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline const char* const kEmojiFont = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";

// A FreeType face of a font file, for its cmap and advances.
class ftFace {
 public:
  explicit ftFace(const char* file) {
    if (FT_Init_FreeType(&lib_) != 0 || FT_New_Face(lib_, file, 0, &face_) != 0)
      base::Fatalf("cannot open {} with FreeType", file);
  }
  ~ftFace() {
    if (face_) FT_Done_Face(face_);
    if (lib_) FT_Done_FreeType(lib_);
  }
  ftFace(const ftFace&) = delete;
  ftFace& operator=(const ftFace&) = delete;

  std::uint32_t id(char32_t r) const { return FT_Get_Char_Index(face_, r); }
  // The font's own strikeout size and position and units per em.
  std::array<double, 3> strikeout() const {
    auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face_, FT_SFNT_OS2));
    return {os2 ? double(os2->yStrikeoutSize) : 0, os2 ? double(os2->yStrikeoutPosition) : 0,
            double(face_->units_per_EM)};
  }
  // The advance of a glyph at a size in points.
  float advance(std::uint32_t glyph, float size) const {
    if (!FT_IS_SCALABLE(face_) || FT_Load_Glyph(face_, glyph, FT_LOAD_NO_SCALE) != 0) return 0;
    return static_cast<float>(face_->glyph->advance.x) * size / face_->units_per_EM;
  }

 private:
  FT_Library lib_ = nullptr;
  FT_Face face_ = nullptr;
};

inline const ctAPI& ctApi() {
  auto a = sharedCoreText();
  if (!a) base::Fatalf("the CoreText stand-in cannot be bound: {}", a.error().Message());
  return **a;
}

// A platform font of an installed family, released when the holder goes.
struct ownedFont {
  handle h = 0;
  ownedFont(const char* family, float size)
      : h(reinterpret_cast<handle>(zrct_create_font(family, size, 0, false))) {}
  ~ownedFont() {
    if (h) ctApi().CFRelease(h);
  }
  ownedFont(const ownedFont&) = delete;
  ownedFont& operator=(const ownedFont&) = delete;
};

}  // namespace ruvi::text::testing
