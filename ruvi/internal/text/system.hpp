#pragma once
// The process-wide text system: one lock around the shaping engine, the settings the
// toolkit pushes in, the font and layout caches and the end-of-frame bookkeeping.
#include <array>
#include <functional>
#include <span>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ruvi/internal/scene/atlas.hpp"
#include "ruvi/internal/text/boundaries.hpp"
#include "ruvi/internal/text/engine.hpp"
#include "ruvi/internal/text/layout.hpp"

namespace ruvi::text {

// A glyph or mask image placed in an atlas; the zero value means no image.
struct GlyphImage {
  bool OK = false;
  bool Colored = false;
  bool Subpixel = false;
  bool Thin = false;
  std::uint16_t X = 0, Y = 0, W = 0, H = 0;
  float Left = 0, Top = 0;
};

struct intPoint {
  int X = 0, Y = 0;
};

struct atlasEntry {
  GlyphImage image;
  std::uint64_t used = 0;
  // Keeps the font of a glyph or run entry alive while the entry is cached, so the
  // font's address (the key) cannot come back as another font's.
  std::shared_ptr<const Font> font;
};

// A coverage mask drawn on demand: w × h bytes, rows back to back.
struct maskBitmap {
  std::int64_t w = 0, h = 0;
  std::vector<std::uint8_t> pix;
};

struct glyphKey {
  const Font* font = nullptr;
  std::uint32_t id = 0;
  std::uint32_t scale = 0;  // device scale × 256
  std::uint8_t subX = 0;
  Shade shade = 0;
  bool subpixel = false;
  bool operator==(const glyphKey&) const = default;
};

struct placeKey {
  const Font* font = nullptr;
  std::uint32_t scale = 0;
  bool subpixel = false;
  bool operator==(const placeKey&) const = default;
};

struct placement {
  int n = 1;
  bool round = false;
  std::shared_ptr<const Font> font;  // held for the same reason as atlasEntry::font
};

// Where a glyph lands on the subpixel grid.
struct placed {
  int index = 0;  // subpixel position index
  int n = 1;      // positions per pixel
  int carry = 0;  // 1 when the glyph moves to position 0 of the next pixel
};

// The subpixel position of x for a placement.
placed placeAt(const placement& p, double x);
// The shade a font is drawn with for a requested one.
Shade shadeFor(const Font& f, Shade s);
// The device scale quantised to 1/256.
std::uint32_t quantScale(float scale);

struct runKey {
  const Font* font = nullptr;
  std::string key;
  bool operator==(const runKey&) const = default;
};

// Width cache key of an ellipsis mark.
struct markKey {
  Style style;
  std::string mark;
  bool rtl = false;
  bool operator==(const markKey&) const = default;
};

struct paramsHash {
  std::size_t operator()(const Params& p) const noexcept;
};
struct styleHash {
  std::size_t operator()(const Style& s) const noexcept;
};
struct markHash {
  std::size_t operator()(const markKey& k) const noexcept;
};
struct glyphKeyHash {
  std::size_t operator()(const glyphKey& k) const noexcept;
};
struct placeKeyHash {
  std::size_t operator()(const placeKey& k) const noexcept;
};
struct runKeyHash {
  std::size_t operator()(const runKey& k) const noexcept;
};

// A layout with its cache bookkeeping; also made for layouts that never enter the cache.
struct cached {
  Layout layout;
  std::uint64_t used = 0;
  std::int64_t bytes = 0;
  cached* prev = nullptr;  // next older
  cached* next = nullptr;  // next newer
};

struct Metrics3 {
  float ascent = 0, descent = 0, lineHeight = 0;
  bool operator==(const Metrics3&) const = default;
};

// Ascent, descent and line height of a style whose font is f (may be none).
Metrics3 metricsOf(const Font* f, const Style& st);
// Estimated memory of a layout, for the cache budgets.
std::int64_t layoutBytes(const Layout& l);
// The direction of a paragraph: the first rune of a right-to-left script or other
// letter decides; fallback when none does.
bool isRTL(std::span<const char32_t> runes, bool fallback);
// Unicode White_Space.
bool isWhiteSpace(char32_t r);
// Luminance class 0 (dark) to 3 (light) of an 8-bit sRGB colour.
Shade ShadeOf(std::uint8_t r, std::uint8_t g, std::uint8_t b);

class System {
 public:
  System();
  System(const System&) = delete;
  System& operator=(const System&) = delete;

  void SetFontRendering(const std::string& antialias, const std::string& hinting, const std::string& subpixel);
  void SetUIFamily(const std::string& name);
  void SetLanguage(const std::string& tag);
  std::string Language();
  // Makes the engine and the default font before the first layout needs them.
  void Preload();
  // A layout shared with the cache; never null. The handle shares ownership of its
  // cache entry, so evicting the entry never frees a layout a caller still holds.
  std::shared_ptr<const text::Layout> Layout(const Params& p);
  // A layout built anew for the caller alone (a request handed over is moved into it).
  std::shared_ptr<const text::Layout> Shape(const Params& p);
  std::shared_ptr<const text::Layout> Shape(Params&& p);
  Metrics3 Metrics(const Style& st);
  std::uint64_t LayoutsMade();
  std::uint64_t Generation();
  void EndFrame();
  // Makes font data (a font file or collection) usable under its own family names and
  // under family when not empty; every layout is made anew afterwards.
  base::Status RegisterFont(std::span<const std::uint8_t> data, const std::string& family);
  // The registered families (sorted, without regard to case), then the installed ones
  // not already listed (sorted likewise).
  std::vector<FontFamily> FontFamilies();

  // The frame protocol and the painter's per-glyph questions. Images handed out are
  // valid until the next MakeRoom (transient masks: until the next BeginFrame).
  void BeginFrame();
  // Whether an atlas refused an allocation during this frame.
  bool Full();
  // Makes room in every atlas that ran full: only what this frame used survives.
  void MakeRoom();
  // The image of a glyph drawn at x (device pixels; only the fraction matters).
  GlyphImage Glyph(const FontRef& font, std::uint32_t id, float scale, float x, Shade shade, bool subpixel);
  // The engine's snapped baseline row for y (device pixels).
  float Baseline(float y);
  scene::TextParams TextParams();
  // A mask cached under key; draw is called (with the lock held) only on a miss.
  GlyphImage Mask(std::uint64_t key, const std::function<maskBitmap()>& draw);
  // Whether overlapping glyphs are drawn as joined runs.
  bool JoinsGlyphs();
  // Whether two images drawn at these pixel places have ink in a common pixel.
  bool Shares(const GlyphImage& a, const GlyphImage& b, float ax, float ay, float bx, float by);
  // The summed image of glyphs of one font at device x positions, or the zero image.
  GlyphImage GlyphRun(const FontRef& font, std::span<const std::uint32_t> ids, std::span<const float> xs, float scale,
                      Shade shade, bool subpixel);
  // Underline or line-through strokes (device pixels) under glyphs [i, j) of a line
  // drawn with the layout's origin at (x, y) points; thickness > 0 asks for that
  // thickness in points.
  std::vector<Stroke> Decorate(const text::Layout* l, int line, int i, int j, float x, float y, float scale,
                               Decoration d, float thickness);

  scene::Atlas MaskAtlas;
  scene::Atlas ColorAtlas;

  // Test and start-up hooks: installs an engine before one is made.
  void setEngine(std::unique_ptr<engine> e);
  std::size_t cachedLayoutsForTest();
  std::size_t cachedFontsForTest();
  std::size_t cachedMarksForTest();
  std::size_t cachedGlyphsForTest();
  std::size_t cachedRunsForTest();
  std::vector<std::string> runKeysForTest();
  std::size_t cachedMasksForTest();

 private:
  friend struct layoutBuilder;

  engine& eng();
  // The cached font of a style; the reference holds until the next call.
  const FontRef& font(const Style& st);
  std::shared_ptr<cached> layout(Params p);
  void clearLayouts();
  void useLayout(cached* c);
  void unlinkLayout(cached* c);
  void removeLayout(cached* c);
  placed place(const FontRef& font, std::uint32_t scale, bool subpixel, float x);
  GlyphImage glyph(const FontRef& font, std::uint32_t id, float scale, float x, Shade shade, bool subpixel);
  GlyphImage rasterize(const FontRef& font, std::uint32_t id, float scale, float subX, Shade shade, bool subpixel);
  scene::AtlasPos alloc(bool color, std::int64_t w, std::int64_t h);
  void leftOut(bool color, std::int64_t w, std::int64_t h);
  void makeRoom(bool color, std::int64_t want, intPoint wantSize, bool again);
  bitmap addGlyphs(std::span<const GlyphImage> images, std::span<const float> xs, double x0);
  shapedLine ellipsize(std::span<const char32_t> para, int n, const std::vector<Span>& pspans, int from, bool rtl,
                       const Params& p, const Style& st);

  std::mutex mu_;
  std::unique_ptr<engine> eng_;
  std::string uiFamily_;
  std::optional<std::array<std::string, 3>> rendering_;
  std::vector<FontFamily> families_;
  bool listed_ = false;
  std::uint64_t familiesGen_ = 0;
  std::string lang_;
  std::unordered_map<Style, FontRef, styleHash> fonts_;
  const std::pair<const Style, FontRef>* fontHit_ = nullptr;  // the entry found last; cleared with fonts_
  void clearFonts();
  std::unordered_map<Params, std::shared_ptr<cached>, paramsHash> layouts_;
  cached* oldest_ = nullptr;
  cached* newest_ = nullptr;
  std::int64_t layoutBytes_ = 0;
  std::uint64_t frame_ = 0;
  std::uint64_t made_ = 0;
  std::uint64_t gen_ = 0;
  std::unordered_map<glyphKey, std::shared_ptr<atlasEntry>, glyphKeyHash> glyphs_;
  std::unordered_map<placeKey, placement, placeKeyHash> places_;
  std::unordered_map<runKey, std::shared_ptr<atlasEntry>, runKeyHash> runs_;
  std::unordered_map<std::uint64_t, std::shared_ptr<atlasEntry>> masks_;
  std::unordered_map<std::uint64_t, GlyphImage> transient_;
  std::unordered_map<std::uint64_t, std::uint64_t> recent_;
  std::array<bool, 2> full_{};
  std::array<std::int64_t, 2> want_{};
  std::array<intPoint, 2> wantSize_{};
  int failed_ = 0;
  bool subpixel_ = false;
  int rooms_ = 0;
  // Scratch of the line builder and the ellipsis fitter, reused by every build.
  std::vector<int> starts_;
  std::vector<shapedLine> paraLines_;  // a paragraph's lines while its layout is built
  std::vector<float> advances_;
  std::u32string ellipsized_;
  std::unordered_map<markKey, float, markHash> marks_;
  Segmenter segmenter_;
  std::vector<int> graphemeStarts_;
  // Storage of the one line an ellipsis rebuilds per layout.
  std::vector<text::Glyph> ellipsisGlyphs_;
  std::vector<shapedRun> ellipsisRuns_;
};

// The shear of a synthetic italic: tan(14°).
extern const double syntheticItalicSkew;

// The one text system of the process, made on first use.
System& Shared();

}  // namespace ruvi::text
