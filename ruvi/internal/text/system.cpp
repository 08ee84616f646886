/*
 * Holds the shared text state: the font engine, made on first use, and the caches of fonts,
 * layouts and marks in front of it. Public methods that touch this state take mu_, while the
 * private helpers expect it to be held already. Cached layouts sit both in a hash table and in a
 * list ordered by last use, and the two must change together with the byte total. EndFrame
 * advances the frame count by which idle entries are judged. Changes that make old layouts wrong
 * raise gen_ and empty the caches concerned.
 */
#include "ruvi/internal/text/system.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <string_view>

#include "ruvi/internal/vec/saturate.hpp"

namespace ruvi::text {

namespace {

constexpr std::int64_t kUncachedBytes = 8 << 20;  // a layout above this is never cached
constexpr std::int64_t kCacheBytes = 64 << 20;
constexpr std::int64_t kIdleBytes = 8 << 20;  // above this, layouts idle 8 frames go first
constexpr std::uint64_t kIdleFrames = 8;
// Past this many idle frames a layout goes even when the cache is small.
constexpr std::uint64_t kMaxIdleFrames = 240;
constexpr std::size_t kMaxLayouts = 4096;
// A full font table is emptied as a whole, not entry by entry.
constexpr std::size_t kMaxFonts = 1024;
constexpr int kMaxNativeFonts = 512;

struct hasher {
  std::size_t h = 0x9E3779B97F4A7C15ull;
  // The result depends on the order of the calls, so equal values must be mixed in the same
  // sequence.
  void mix(std::size_t v) { h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2); }
  void str(const std::string& s) { mix(std::hash<std::string_view>{}(s)); }
  // Equal floats hash alike: -0 and +0 compare equal.
  void f32(float f) { mix(f == 0 ? 0 : std::bit_cast<std::uint32_t>(f)); }
  void style(const Style& s) {
    str(s.Family);
    f32(s.Size);
    mix(static_cast<std::size_t>(s.Weight));
    mix(s.Italic);
    f32(s.LineHeight);
    f32(s.LetterSpacing);
    str(s.Features);
    str(s.Lang);
  }
};

// Linear light for each 8-bit sRGB value, computed once so that ShadeOf needs no pow per colour.
const std::array<float, 256> srgbToLinear = [] {
  std::array<float, 256> t{};
  for (int i = 0; i < 256; ++i) {
    double c = i / 255.0;
    t[i] = static_cast<float>(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
  }
  return t;
}();

}  // namespace

const double syntheticItalicSkew = std::tan(0.24434609527920614);

std::size_t paramsHash::operator()(const Params& p) const noexcept {
  hasher h;
  h.str(p.Text);
  h.style(p.Style);
  h.f32(p.Width);
  h.mix(static_cast<std::size_t>(p.MaxLines));
  h.str(p.Ellipsis);
  // The flags take bits 0 to 3 and Align starts at bit 8, so they do not overlap in the packed
  // value.
  h.mix(static_cast<std::size_t>(p.NoWrap) | static_cast<std::size_t>(p.RTL) << 1 |
        static_cast<std::size_t>(p.KeepSpaces) << 2 | static_cast<std::size_t>(p.NoBreakWords) << 3 |
        static_cast<std::size_t>(p.Align) << 8);
  h.str(p.Spans);
  return h.h;
}

std::size_t styleHash::operator()(const Style& s) const noexcept {
  hasher h;
  h.style(s);
  return h.h;
}

std::size_t markHash::operator()(const markKey& k) const noexcept {
  hasher h;
  h.style(k.style);
  h.str(k.mark);
  h.mix(k.rtl);
  return h.h;
}

std::size_t glyphKeyHash::operator()(const glyphKey& k) const noexcept {
  hasher h;
  // Fonts are told apart by address, not by family or size.
  h.mix(std::hash<const void*>{}(k.font));
  h.mix(k.id);
  h.mix(k.scale);
  h.mix(static_cast<std::size_t>(k.subX) | static_cast<std::size_t>(k.shade) << 8 |
        static_cast<std::size_t>(k.subpixel) << 16);
  return h.h;
}

std::size_t placeKeyHash::operator()(const placeKey& k) const noexcept {
  hasher h;
  h.mix(std::hash<const void*>{}(k.font));
  h.mix(k.scale);
  h.mix(k.subpixel);
  return h.h;
}

std::size_t runKeyHash::operator()(const runKey& k) const noexcept {
  hasher h;
  h.mix(std::hash<const void*>{}(k.font));
  h.str(k.key);
  return h.h;
}

Metrics3 metricsOf(const Font* f, const Style& st) {
  const float size = st.FontSize();
  Metrics3 m;
  float gap = 0;
  // Without a font, or with one that reports no ascent, the metrics come from the size alone: size
  // 14 gives 11.2 above the baseline and 2.8 below. A set LineHeight replaces the font's spacing,
  // so 1.5 at size 16 makes 24.
  if (f && f->Ascent > 0) {
    m.ascent = f->Ascent;
    m.descent = f->Descent;
    gap = std::max(f->LineGap, 0.0f);
  } else {
    m.ascent = 0.8f * size;
    m.descent = 0.2f * size;
  }
  m.lineHeight = st.LineHeight > 0 ? size * st.LineHeight : m.ascent + m.descent + gap;
  return m;
}

// An estimate of the memory a layout holds, counted mostly by capacity because spare room is
// allocated too. Layout stores the result in the entry, so that removal subtracts exactly what was
// added.
std::int64_t layoutBytes(const Layout& l) {
  const Params& p = l.Params;
  std::int64_t n = 0;
  for (const std::string* s : {&p.Text, &p.Spans, &p.Ellipsis, &p.Style.Family, &p.Style.Features, &p.Style.Lang})
    n += static_cast<std::int64_t>(s->size());
  n += 4 * static_cast<std::int64_t>(l.Runes.capacity()) + 576;
  if (l.Lines.capacity() > 1) n += 152 * static_cast<std::int64_t>(l.Lines.capacity());
  n += 8 * static_cast<std::int64_t>(l.Runes.size()) + 8;
  for (const Line& line : l.Lines)
    n += 56 * static_cast<std::int64_t>(line.Glyphs.capacity()) + 72 * static_cast<std::int64_t>(line.End - line.Start) +
         72;
  return n;
}

Shade ShadeOf(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const float lum = 0.2126f * srgbToLinear[r] + 0.7152f * srgbToLinear[g] + 0.0722f * srgbToLinear[b];
  // Rounds the luminance to a step and caps it at 3: white gives 4.5 before the cap, black 0.5.
  return vec::Saturate<Shade>(std::min(4 * lum + 0.5f, 3.0f));
}

System::System() : MaskAtlas(scene::NewAtlas(1, 256, 256)), ColorAtlas(scene::NewAtlas(4, 1, 1)) {}

// Needs mu_ held, since the first call writes eng_.
engine& System::eng() {
  if (!eng_) eng_ = newEngine();
  return *eng_;
}

void System::setEngine(std::unique_ptr<engine> e) {
  std::lock_guard lk(mu_);
  eng_ = std::move(e);
}

void System::SetFontRendering(const std::string& antialias, const std::string& hinting,
                              const std::string& subpixel) {
  std::lock_guard lk(mu_);
  std::array<std::string, 3> r{antialias, hinting, subpixel};
  if (rendering_ && *rendering_ == r) return;
  rendering_ = std::move(r);
}

void System::SetUIFamily(const std::string& name) {
  std::lock_guard lk(mu_);
  if (name != uiFamily_) uiFamily_ = name;
}

void System::SetLanguage(const std::string& tag) {
  std::lock_guard lk(mu_);
  if (tag == lang_) return;
  lang_ = tag;
  // Fonts stay cached because their key holds no language; layouts and marks do not.
  ++gen_;
  clearLayouts();
  marks_.clear();
}

std::string System::Language() {
  std::lock_guard lk(mu_);
  return lang_;
}

void System::Preload() {
  std::lock_guard lk(mu_);
  // Creates the engine and the default font ahead of the first layout.
  font(Style{});
}

// Needs mu_ held. The returned reference points into fonts_ and ends when the table is cleared,
// which a later call may do, so a caller that keeps the font must copy the FontRef.
const FontRef& System::font(const Style& st) {
  // Layouts mostly ask for the font asked for last: compared before the table is hashed,
  // field by field, so a hit copies no family name into a key.
  if (fontHit_) {
    const Style& k = fontHit_->first;
    if (k.Size == st.FontSize() && k.Weight == st.weight() && k.Italic == st.Italic && k.Family == st.Family)
      return fontHit_->second;
  }
  // The key holds effective values, so sizes 0 and 14, or weights 1200 and 999, share one entry.
  // Only the four fields set here tell fonts apart; letter spacing, features and language do not.
  Style key;
  key.Family = st.Family;
  key.Size = st.FontSize();
  key.Weight = st.weight();
  key.Italic = st.Italic;
  if (auto it = fonts_.find(key); it != fonts_.end()) {
    fontHit_ = &*it;
    return it->second;
  }
  FontRef f = eng().font(key);
  // Cleared before the insertion, so the new entry survives and fontHit_ points at a live one.
  if (fonts_.size() >= kMaxFonts) clearFonts();
  fontHit_ = &*fonts_.emplace(std::move(key), std::move(f)).first;
  return fontHit_->second;
}

void System::clearFonts() {
  // fontHit_ points into the table and must go before its entries do.
  fontHit_ = nullptr;
  fonts_.clear();
}

Metrics3 System::Metrics(const Style& st) {
  std::lock_guard lk(mu_);
  return metricsOf(font(st).get(), st);
}

std::uint64_t System::LayoutsMade() {
  std::lock_guard lk(mu_);
  return made_;
}

// Rises when the language changes, a font is registered or the engine's fonts are dropped; a
// caller that keeps layouts can compare it to learn that they are out of date.
std::uint64_t System::Generation() {
  std::lock_guard lk(mu_);
  return gen_;
}

std::shared_ptr<const Layout> System::Layout(const Params& p) {
  std::lock_guard lk(mu_);
  if (auto it = layouts_.find(p); it != layouts_.end()) {
    useLayout(it->second.get());
    // The pointer aims at the layout but shares ownership of the whole cache entry, so a layout
    // still in use outlives its eviction.
    return {it->second, &it->second->layout};
  }
  std::shared_ptr<cached> c = layout(p);
  c->bytes = layoutBytes(c->layout);
  // A request holding NaN never equals itself: it could never be found or evicted
  // by key, so it is not cached.
  if (c->bytes > kUncachedBytes || !(p == p)) return {c, &c->layout};
  auto& l = layouts_;
  while (oldest_) {
    // The new layout counts before it is added. With 63 MiB cached and 2 MiB coming, the total of
    // 65 exceeds the limit and the oldest goes, even if it was used this frame. Above 8 MiB only
    // layouts idle for 8 frames go, unless the table is full.
    const std::int64_t total = c->bytes + layoutBytes_;
    if (!(total > kCacheBytes || (total > kIdleBytes && frame_ - oldest_->used >= kIdleFrames) ||
          l.size() >= kMaxLayouts))
      break;
    removeLayout(oldest_);
  }
  layouts_.emplace(p, c);
  layoutBytes_ += c->bytes;
  useLayout(c.get());
  return {c, &c->layout};
}

std::shared_ptr<const Layout> System::Shape(const Params& p) { return Shape(Params(p)); }

// Makes a new layout on each call and neither looks in the cache nor adds to it.
std::shared_ptr<const Layout> System::Shape(Params&& p) {
  std::lock_guard lk(mu_);
  std::shared_ptr<cached> c = layout(std::move(p));
  // Taken before c is moved from, as c is empty afterwards.
  const auto* l = &c->layout;
  return {std::move(c), l};  // handed on, not copied: no count up and down again
}

// Stamps the entry with the current frame and moves it to the newest end. That keeps the list
// sorted by last use, which lets eviction look at oldest_ alone.
void System::useLayout(cached* c) {
  c->used = frame_;
  if (c == newest_) return;
  // An entry with no neighbours that is not oldest_ is new and has nothing to unlink.
  if (c->prev || c->next || c == oldest_) unlinkLayout(c);
  c->prev = newest_;
  if (newest_)
    newest_->next = c;
  else
    oldest_ = c;
  newest_ = c;
}

void System::unlinkLayout(cached* c) {
  if (c->prev)
    c->prev->next = c->next;
  else
    oldest_ = c->next;
  if (c->next)
    c->next->prev = c->prev;
  else
    newest_ = c->prev;
  // Cleared links are how useLayout recognises an entry that is not in the list.
  c->prev = c->next = nullptr;
}

void System::removeLayout(cached* c) {
  unlinkLayout(c);
  layoutBytes_ -= c->bytes;
  // Found by the Params stored in the layout, which must therefore equal the key it was inserted
  // under.
  if (auto it = layouts_.find(c->layout.Params); it != layouts_.end()) layouts_.erase(it);  // may free c
}

// Unlinks every entry first, because callers may still own some of them and those must not keep
// pointers to freed neighbours.
void System::clearLayouts() {
  while (oldest_) unlinkLayout(oldest_);
  layouts_.clear();
  layoutBytes_ = 0;
}

void System::EndFrame() {
  std::lock_guard lk(mu_);
  // Judged by the frame that is ending, before the count goes up.
  std::erase_if(recent_, [&](const auto& kv) { return frame_ - kv.second >= kIdleFrames; });
  ++frame_;
  // Tests eng_ directly, so that a frame without text does not create an engine.
  if (eng_) {
    // Only engines that implement fontForgetter can drop their fonts. Everything here that is
    // keyed by a font or was built with one is emptied before forgetFonts runs, and gen_ tells
    // callers to ask again.
    if (auto* ff = dynamic_cast<fontForgetter*>(eng_.get()); ff && ff->fontCount() > kMaxNativeFonts) {
      ++gen_;
      clearLayouts();
      marks_.clear();
      clearFonts();
      glyphs_.clear();
      places_.clear();
      runs_.clear();
      ff->forgetFonts();
      return;
    }
  }
  // Applies the limits of Layout again, since layouts turn idle without a new one arriving.
  while (oldest_ && (layoutBytes_ > kCacheBytes || (layoutBytes_ > kIdleBytes && frame_ - oldest_->used >= kIdleFrames)))
    removeLayout(oldest_);
  while (oldest_ && frame_ - oldest_->used > kMaxIdleFrames) removeLayout(oldest_);
}

base::Status System::RegisterFont(std::span<const std::uint8_t> data, const std::string& family) {
  std::lock_guard lk(mu_);
  // A failed registration returns before any cache or counter changes.
  if (auto st = eng().registerFont(data, family); !st) return st;
  families_.clear();
  listed_ = false;
  // Lets a family listing that is running right now notice that its result must not be stored.
  ++familiesGen_;
  ++gen_;
  clearFonts();
  clearLayouts();
  marks_.clear();
  return {};
}

std::vector<FontFamily> System::FontFamilies() {
  std::vector<FontFamily> app, sys;
  std::function<std::vector<FontFamily>()> lister;
  bool listed = false;
  std::uint64_t g = 0;
  {
    // Under the lock, only copies are taken and the lister is fetched; the lister itself runs
    // after the lock is released.
    std::lock_guard lk(mu_);
    app = eng().appFamilies();
    listed = listed_;
    sys = families_;
    g = familiesGen_;
    if (!listed) lister = eng().systemFamilies();
  }
  if (!listed) {
    // The installed families are asked for without the lock: the listing is slow.
    if (lister) sys = lister();
    std::lock_guard lk(mu_);
    // If a font was registered during the listing, the result still serves this call, but the next
    // call lists again.
    if (familiesGen_ == g) {
      families_ = sys;
      listed_ = true;
    }
  }
  std::vector<FontFamily> out;
  std::unordered_map<std::string, std::size_t> seen;
  // Adds one group, matching names without regard to case. Within a group the first spelling stays
  // and the fixed-width flags are combined; a name already taken by an earlier group is dropped
  // and leaves that entry unchanged.
  auto merge = [&](const std::vector<FontFamily>& group, bool registered) {
    const std::size_t start = out.size();
    for (const FontFamily& f : group) {
      if (f.Name.empty()) continue;
      std::string k = lowerRunes(f.Name);
      if (auto it = seen.find(k); it != seen.end()) {
        if (it->second >= start) out[it->second].Monospaced = out[it->second].Monospaced || f.Monospaced;
        continue;
      }
      seen.emplace(std::move(k), out.size());
      out.push_back({f.Name, f.Monospaced, registered});
    }
    // Sorts just this group. Positions in seen may then be off within the group, but a later group
    // only compares them with its own start, which stays correct.
    std::vector<std::pair<std::string, FontFamily>> keyed;
    for (std::size_t i = start; i < out.size(); ++i) keyed.emplace_back(lowerRunes(out[i].Name), std::move(out[i]));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < keyed.size(); ++i) out[start + i] = std::move(keyed[i].second);
  };
  // Registered families go first, so they win over installed ones of the same name and come ahead
  // of them in the list.
  merge(app, true);
  merge(sys, false);
  return out;
}

// Counts table entries, so layouts from Shape and those too large to cache are not included.
std::size_t System::cachedLayoutsForTest() {
  std::lock_guard lk(mu_);
  return layouts_.size();
}

std::size_t System::cachedFontsForTest() {
  std::lock_guard lk(mu_);
  return fonts_.size();
}

std::size_t System::cachedMarksForTest() {
  std::lock_guard lk(mu_);
  return marks_.size();
}

System& Shared() {
  // Lives for the whole process; never destroyed, so late users at exit stay safe.
  static System* const s = new System();
  return *s;
}

}  // namespace ruvi::text
