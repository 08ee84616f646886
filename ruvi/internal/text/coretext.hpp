#pragma once
// The CoreText engine: set-up (paragraph styles, colour space, font smoothing), font
// resolution from styles to platform fonts and font records, and fonts the program
// registers from memory, shaping and line breaking on the typesetter, inline objects as
// run delegates, and glyph images. Decorations keep the fallback engine's answers.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "ruvi/internal/text/boundaries.hpp"
#include "ruvi/internal/text/ctbinding.hpp"
#include "ruvi/internal/text/engine.hpp"
#include "ruvi/internal/text/ink.hpp"
#include "ruvi/internal/text/system.hpp"

namespace ruvi::text {

// The CFNumber types the engine reads and makes.
constexpr std::int64_t kNumberSInt32 = 3, kNumberSInt64 = 4, kNumberFloat64 = 6;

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

  // engine: shaping on the typesetter, glyph images and their placement.
  std::span<const shapedLine> shape(std::span<const char32_t> runes, const Style& style,
                                    const std::vector<Span>& spans, float width, bool rtl,
                                    bool noBreakWords) override;
  void resetScratch() override;
  bitmap glyph(const FontRef& font, std::uint32_t id, float scale, float subX, Shade shade,
               bool subpixel) override;
  std::pair<int, bool> positions(const FontRef& font, float scale, bool subpixel) override;
  float baseline(float y) override;
  bool join() override { return false; }
  std::pair<scene::TextParams, bool> textParams() override { return {{}, false}; }

  // A new mutable attributed string (owned by the caller): attr with the spans' fonts,
  // italic marks, tracking, kerning, languages and run delegates laid over it.
  handle styleSpans(handle attr, const Style& base, const std::vector<Span>& spans,
                    std::span<const char32_t> runes);
  // Appends the runs and glyphs of a typeset line to the current scratch slot; the
  // line's runs are the slot's runs from the returned line's first to its end.
  struct lineRange {
    int start = 0, end = 0;
    std::size_t firstRun = 0, endRun = 0;
  };
  lineRange line(handle ln, std::span<const int> index, std::int64_t units, bool italic);
  // The UTF-16 offset of every rune of the last styled paragraph, then its length.
  const std::vector<std::int64_t>& runeOffsetsForTest() const { return at_; }
  const std::vector<std::uint16_t>& unitsForTest() const { return u16_; }
  const std::vector<int>& unitRunesForTest() const { return index_; }
  std::size_t attrsCountForTest() const { return attrs_.size(); }

 private:
  FontRef makeRecord(handle h);

  const ctAPI& api_;
  handle styles_[2] = {0, 0};
  handle srgb_ = 0;
  bool smooth_ = true;
  handle italic_ = 0;
  std::unordered_map<Style, handle, styleHash> primary_;
  const std::pair<const Style, handle>* primaryHit_ = nullptr;  // the entry found last; cleared with primary_
  std::unordered_map<std::uint64_t, std::vector<FontRef>> fonts_;
  std::unordered_map<handle, FontRef> native_;
  const std::pair<const handle, FontRef>* nativeHit_ = nullptr;  // the entry found last; cleared with native_
  std::unordered_map<const Font*, FontRef> oblique_;
  std::unordered_map<handle, bool> color_;
  std::unordered_map<std::string, std::vector<registeredFace>> registered_;
  std::vector<std::string> names_;
  inkCache ink_{api_};
  // Glyphs shaped since the last resetScratch: runs refer into these arenas, so an
  // arena is never grown past its capacity; a full one is followed by a new one.
  // Room for n glyphs at the end of the newest arena, to be constructed there by the
  // caller (then counted with arenaUsed).
  Glyph* arenaWithRoom(std::size_t n);
  void arenaUsed(std::size_t n) { arenas_.back().size += n; }
  // Raw storage: glyphs are constructed as they are written, not zeroed first.
  struct arena {
    struct release {
      void operator()(Glyph* p) const { ::operator delete(p); }
    };
    std::unique_ptr<Glyph, release> data;
    std::size_t size = 0, capacity = 0;
  };
  std::vector<arena> arenas_;
  shapeScratch::slot* slot_ = nullptr;  // the slot of the shape call in progress
  bool marks_ = false;                  // the paragraph in progress has spans (and may have italic marks)
  // Base attribute dictionaries by (font, right to left, language), one reference each.
  std::map<std::tuple<handle, bool, std::string>, handle> attrs_;
  const std::pair<const std::tuple<handle, bool, std::string>, handle>* attrsHit_ = nullptr;  // found last
  Segmenter seg_;
  std::vector<bool> breaks_;
  std::vector<std::uint16_t> u16_;
  std::vector<int> index_;
  std::vector<std::int64_t> at_;
  std::vector<handle> keys_, values_;
  std::vector<std::uint16_t> runIDs_;
  std::vector<cgPoint> runPoints_;
  std::vector<cgSize> runAdvances_;
  std::vector<std::int64_t> runIndices_;
  std::vector<lineRange> lineRanges_;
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

// The process-wide registry of run delegates: per paragraph, one metrics entry
// (ascent, descent, width) per inline-object rune, at a fixed address until the next
// reset, since CoreText keeps raw pointers to it and to the callback record.
class delegates {
 public:
  struct metrics {
    double ascent = 0, descent = 0, width = 0;
  };
  // create: CTRunDelegateCreate or null; attr: kCTRunDelegateAttributeName or 0.
  void init(void* create, handle attr);
  void reset(std::int64_t n);
  // A new delegate (owned by the caller) whose object is width wide and height high,
  // sitting on the baseline; 0 without run delegates or beyond the prepared count.
  handle delegate(std::int64_t i, float width, float height);
  handle attr() const { return attr_; }
  std::span<const metrics> entriesForTest() const { return {metrics_.get(), count_}; }

 private:
  struct callbacks {
    std::int64_t version = 1;
    void (*dealloc)(void*) = nullptr;
    double (*ascent)(void*) = nullptr;
    double (*descent)(void*) = nullptr;
    double (*width)(void*) = nullptr;
  };
  void* create_ = nullptr;
  handle attr_ = 0;
  callbacks callbacks_;
  std::unique_ptr<metrics[]> metrics_;
  std::size_t count_ = 0;
};
extern delegates runDelegates;

// The four C callbacks CoreText calls with a metrics entry: dealloc, ascent, descent, width.
extern "C" void runDelegateDealloc(void* ref);
extern "C" double runDelegateAscent(void* ref);
extern "C" double runDelegateDescent(void* ref);
extern "C" double runDelegateWidth(void* ref);

// The fill grey of a shade (the sRGB encoding of shade × 0.25), for shades 0 to 4.
double shadeGray(Shade shade);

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
