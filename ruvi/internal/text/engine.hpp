#pragma once
// The contract between the text system and a shaping engine, the records an engine
// hands back from shaping, helpers shared by engines, and the glyph-less fallback
// engine that keeps layouts sized when no platform text stack can be set up.
//
// Engines are called only with the text system's lock held.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "ruvi/internal/scene/scene.hpp"
#include "ruvi/internal/text/layout.hpp"
#include "ruvi/internal/text/style.hpp"

namespace ruvi::text {

// A font made by an engine. Handed out by reference, compared by identity and never
// changed once made.
struct Font {
  float Size = 0;
  float Ascent = 0;   // layout units above the baseline
  float Descent = 0;  // layout units below the baseline, positive
  float LineGap = 0;
  std::uintptr_t native = 0;  // the platform font; 0 in the fallback engine
  bool shaded = false;        // font smoothing applies to its glyph images
  bool thin = false;
  bool thickens = false;  // may be drawn with thickened strokes
  float underlineTop = 0, underlineThick = 0, strikeTop = 0, strikeThick = 0;
};
using FontRef = std::shared_ptr<const Font>;

// Rendering variant of a glyph: 0..3 luminance class of the text colour, 4 thick, 5 flat.
using Shade = std::uint8_t;

// An engine's glyph raster; every field zero means no image.
struct bitmap {
  std::int64_t left = 0, top = 0;
  std::int64_t w = 0, h = 0;
  std::vector<std::uint8_t> pix;
  bool color = false;
  bool subpixel = false;
};

struct FontFamily {
  std::string Name;
  bool Monospaced = false;
  bool Registered = false;
  bool operator==(const FontFamily&) const = default;
};

// A decoration stroke in device pixels.
struct Stroke {
  float X0 = 0, X1 = 0, Top = 0, Bottom = 0;
  bool operator==(const Stroke&) const = default;
};

using Decoration = std::uint8_t;
// Any other kind is drawn like an underline without ink skipping.
inline constexpr Decoration Underline = 0;  // broken around glyph ink
inline constexpr Decoration LineThrough = 1;

// A decoration request for glyphs [i, j) of one line.
struct decoRange {
  const Layout* l = nullptr;
  const Line* line = nullptr;
  int i = 0, j = 0;
  const Font* font = nullptr;
  float x = 0, y = 0, scale = 0;
  Decoration d = 0;
};

// Shaping results. Indices are rune indices into the runes given to shape.
// The glyphs of a run are drawn with the run's font; their own Font may be left empty
// (the layout builder sets it from the run's).
struct shapedRun {
  FontRef font;
  int start = 0, end = 0;
  std::span<const Glyph> glyphs;
};

struct shapedLine {
  int start = 0, end = 0;
  std::span<const shapedRun> runs;
};

// One OpenType feature setting.
struct feature {
  char tag[4] = {};
  std::uint32_t value = 0;
  bool operator==(const feature&) const = default;
};

// Reusable storage for shaping results. Every shape call takes its own slot, so
// the results of earlier calls stay where they are until reset.
class shapeScratch {
 public:
  struct slot {
    std::vector<Glyph> glyphs;
    std::vector<shapedRun> runs;
    std::vector<shapedLine> lines;
  };

  // The next free slot, emptied (its storage kept).
  slot& take();
  // Frees the slots for reuse; drops the storage of any slot whose glyph arena grew
  // past 4096 glyphs, so one huge text does not pin its memory.
  void reset();

 private:
  std::vector<std::unique_ptr<slot>> slots_;
  std::size_t used_ = 0;
};

class engine {
 public:
  virtual ~engine() = default;

  virtual std::vector<FontFamily> appFamilies() = 0;
  // y snapped to the device-pixel row baselines are drawn on.
  virtual float baseline(float y) = 0;
  virtual std::vector<Stroke> decorate(const decoRange& r) = 0;
  // The font of a normalised style key, or none.
  virtual FontRef font(const Style& key) = 0;
  virtual bitmap glyph(const FontRef& font, std::uint32_t id, float scale, float subX, Shade shade,
                       bool subpixel) = 0;
  virtual bool join() = 0;
  // Horizontal subpixel positions of glyph images and whether positions round.
  virtual std::pair<int, bool> positions(const FontRef& font, float scale, bool subpixel) = 0;
  // Makes font data usable under its own family names and family when not empty.
  virtual base::Status registerFont(std::span<const std::uint8_t> data, std::string_view family) = 0;
  // Called at the start of every layout build; earlier shape results may then be reused.
  virtual void resetScratch() = 0;
  // Breaks and shapes one paragraph (no line feed) into lines, top to bottom. A
  // width of 0 or less does not wrap. The result stays valid until resetScratch.
  virtual std::span<const shapedLine> shape(std::span<const char32_t> runes, const Style& style,
                                            const std::vector<Span>& spans, float width, bool rtl,
                                            bool noBreakWords) = 0;
  // Lists installed families without touching engine state, or none.
  virtual std::function<std::vector<FontFamily>()> systemFamilies() = 0;
  virtual std::pair<scene::TextParams, bool> textParams() = 0;
};

// Offered by engines that hold native fonts the text system may ask them to drop.
class fontForgetter {
 public:
  virtual ~fontForgetter() = default;
  virtual int fontCount() = 0;
  virtual void forgetFonts() = 0;
};

// Every rune of s in its Unicode lower-case form.
std::string lowerRunes(std::string_view s);
// The generic family a name stands for ("system-ui", "serif", "sans-serif",
// "monospace"), or "" when the name is an ordinary family.
std::string generic(std::string_view name);
// "liga=0, kern" → (liga, 0), (kern, 1); malformed parts are skipped.
std::vector<feature> features(std::string_view s);
// Comma-separated family names with their quotes removed; empty names dropped.
std::vector<std::string> familyList(std::string_view s);
// Appends runes as UTF-16 to units and, per unit, the index of its rune to index;
// finally appends the rune count to index.
void appendUTF16(std::vector<std::uint16_t>& units, std::vector<int>& index, std::span<const char32_t> runes);

// Shapes with no glyph images: every rune is half an em wide and text never wraps.
class stubEngine : public engine {
 public:
  std::vector<FontFamily> appFamilies() override { return {}; }
  float baseline(float y) override;
  std::vector<Stroke> decorate(const decoRange&) override { return {}; }
  FontRef font(const Style& key) override;
  bitmap glyph(const FontRef&, std::uint32_t, float, float, Shade, bool) override { return {}; }
  bool join() override { return false; }
  std::pair<int, bool> positions(const FontRef&, float, bool) override { return {1, true}; }
  base::Status registerFont(std::span<const std::uint8_t> data, std::string_view family) override;
  void resetScratch() override { scratch_.reset(); }
  std::span<const shapedLine> shape(std::span<const char32_t> runes, const Style& style,
                                    const std::vector<Span>& spans, float width, bool rtl,
                                    bool noBreakWords) override;
  std::function<std::vector<FontFamily>()> systemFamilies() override { return nullptr; }
  std::pair<scene::TextParams, bool> textParams() override { return {{}, false}; }

 protected:
  // The one font of a size, made on first use.
  FontRef fontOfSize(float size);
  // A new font of a size: ascent 0.8 and descent 0.2 of it, no gap.
  virtual Font makeFont(float size) const;

  shapeScratch scratch_;

 private:
  std::map<float, FontRef> fonts_;
};

// The engine the text system uses: the platform engine where it can be made, the
// fallback engine otherwise.
std::unique_ptr<engine> newEngine();

}  // namespace ruvi::text
