#pragma once
// The CoreText engine: set-up (paragraph styles, colour space, font smoothing), font
// resolution from styles to platform fonts and font records, and fonts the program
// registers from memory. Shaping, glyph images and decorations keep the fallback
// engine's answers (glyph-less runs of half-em advances) until they are built on the
// typesetter; they are the virtual operations of the base class.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ruvi/internal/text/ctbinding.hpp"
#include "ruvi/internal/text/engine.hpp"
#include "ruvi/internal/text/ink.hpp"
#include "ruvi/internal/text/system.hpp"

namespace ruvi::text {

// A face registered from font data.
struct registeredFace {
  handle desc = 0;  // owned for the life of the engine
  double weight = 0;
  bool italic = false;
  bool mono = false;
};

class coreText : public stubEngine, public fontForgetter {
 public:
  // api must outlive the engine.
  explicit coreText(const ctAPI& api);
  ~coreText() override;
  coreText(const coreText&) = delete;
  coreText& operator=(const coreText&) = delete;

  // engine
  std::vector<FontFamily> appFamilies() override;
  FontRef font(const Style& key) override;
  base::Status registerFont(std::span<const std::uint8_t> data, std::string_view family) override;
  std::function<std::vector<FontFamily>()> systemFamilies() override;
  // Underlines cut around glyph ink and line-throughs, from the fonts' metrics.
  std::vector<Stroke> decorate(const decoRange& r) override;
  // The horizontal extent of a glyph's ink between lo and hi (outline space), cached.
  std::pair<std::pair<float, float>, bool> inkInBand(const FontRef& font, std::uint32_t glyph, float lo, float hi);
  std::size_t bandsForTest() const { return ink_.size(); }

  // fontForgetter: the records are shared with whatever holds them (layouts, glyphs);
  // forgetting drops the engine's references, and a record's platform font goes with
  // its last holder.
  int fontCount() override;
  void forgetFonts() override;

  // The platform font of a style (borrowed from the style cache), 0 only when not even
  // the system font can be made.
  handle ctFont(const Style& st);
  // The record of a platform font; equal fonts share one record.
  FontRef fontOf(handle h);
  // The record for a shaped run: the font's own, or its synthetic oblique twin.
  FontRef runFont(handle h, bool italic);
  // New fonts (owned by the caller) or 0.
  handle systemFont(float size, std::int64_t weight, bool italic, bool mono);
  handle named(const std::string& family, float size, std::int64_t weight, bool italic);
  bool isColor(handle font);
  // Releases the style cache.
  void forgetPrimary();

  const ctAPI& api() const { return api_; }
  bool smooth() const { return smooth_; }
  handle paragraphStyle(int rtl) const { return styles_[rtl ? 1 : 0]; }
  handle colorSpace() const { return srgb_; }
  handle italicMark() const { return italic_; }
  std::size_t primaryCountForTest() const { return primary_.size(); }

 private:
  FontRef makeRecord(handle h);

  const ctAPI& api_;
  handle styles_[2] = {0, 0};
  handle srgb_ = 0;
  bool smooth_ = true;
  handle italic_ = 0;
  std::unordered_map<Style, handle, styleHash> primary_;
  std::unordered_map<std::uint64_t, std::vector<FontRef>> fonts_;
  std::unordered_map<handle, FontRef> native_;
  std::unordered_map<const Font*, FontRef> oblique_;
  std::unordered_map<handle, bool> color_;
  std::unordered_map<std::string, std::vector<registeredFace>> registered_;
  std::vector<std::string> names_;
  inkCache ink_{api_};
};

// The underline's centre below the baseline and its thickness (points) from a font's
// underline position and thickness, ascent and descent, snapped to whole points.
std::pair<float, float> underlineMetrics(double position, double thickness, double ascent, double descent);
std::pair<float, float> ctUnderline(const ctAPI& api, handle font);
// The line-through's centre above the baseline and its thickness (points).
std::pair<float, float> ctStrikethrough(const ctAPI& api, handle font);
// The pieces of [x0, x1] outside the holes, longer than minimum, left to right.
std::vector<std::pair<float, float>> cut(std::vector<std::pair<float, float>> holes, float x0, float x1,
                                         float minimum);
// Whether an underline is broken around this rune's glyph (not spaces, not CJK).
bool skipsInk(char32_t r);

// Makes the CoreText engine on the process-wide binding, or answers its error.
base::Result<std::unique_ptr<coreText>> newCoreText();
// The engine made, or, on an error, one log line "ruvi: <error>: text will not show"
// and the fallback engine.
std::unique_ptr<engine> engineOr(base::Result<std::unique_ptr<coreText>> made);
// The platform's font-smoothing preference ("AppleFontSmoothing"; on unless set to 0).
bool fontSmoothing(const ctAPI& api);

// Style weight (1..999) to the platform's normalised weight.
double nsWeight(std::int64_t weight);
// A new descriptor of the installed face of family nearest the weight and slant, or 0
// when no installed font has that family.
handle namedDesc(const ctAPI& api, const std::string& family, std::int64_t weight, bool italic);
// The best registered face for a style: nearest slant first, then weight; borrowed.
handle registeredDesc(const std::vector<registeredFace>& faces, const Style& st);
handle registeredFont(const ctAPI& api, const std::vector<registeredFace>& faces, const Style& st);
// A new copy of font with the features applied, or 0 when nothing can be applied.
handle withFeatures(const ctAPI& api, handle font, const std::vector<feature>& fs);
// True when the feature string turns kerning off.
bool noKerning(std::string_view features);
// A new copy of font sheared by the synthetic-italic skew, or 0 when it gets none.
handle syntheticItalic(const ctAPI& api, handle font);
// Whether an installed family's faces have fixed advances.
bool monospacedFamily(const ctAPI& api, const std::string& name);

}  // namespace ruvi::text
