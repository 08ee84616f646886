// Shaping on the CoreText typesetter: a paragraph becomes an attributed string (cached
// base attributes, spans laid over it), the typesetter suggests each line's end (moved
// forward to a line-break opportunity when words must not break; text that does not wrap
// is one line made straight from the string), and each line's runs become the engine's
// runs and glyphs with string indices mapped back to runes.
#include <algorithm>
#include <cmath>

#include "ruvi/internal/text/coretext.hpp"

namespace ruvi::text {

namespace {

constexpr std::uint32_t kRunStatusRightToLeft = 1;

std::int64_t clampUnits(std::int64_t v, std::int64_t units) { return std::clamp<std::int64_t>(v, 0, units); }

// A run's array as the run holds it, or (when the platform has no pointer to give) copied
// into scratch.
template <typename T>
const T* runArray(handle run, std::size_t count, const T* (*direct)(handle), void (*copy)(handle, cfRange, T*),
                  std::vector<T>& scratch) {
  if (const T* p = direct(run)) return p;
  scratch.resize(count);
  copy(run, cfRange{0, 0}, scratch.data());
  return scratch.data();
}

}  // namespace

// --- run delegates ---------------------------------------------------------------------------

delegates runDelegates;

extern "C" void runDelegateDealloc(void*) {}
extern "C" double runDelegateAscent(void* ref) { return static_cast<const delegates::metrics*>(ref)->ascent; }
extern "C" double runDelegateDescent(void* ref) { return static_cast<const delegates::metrics*>(ref)->descent; }
extern "C" double runDelegateWidth(void* ref) { return static_cast<const delegates::metrics*>(ref)->width; }

void delegates::init(void* create, handle attr) {
  create_ = create;
  attr_ = attr;
  callbacks_ = callbacks{1, runDelegateDealloc, runDelegateAscent, runDelegateDescent, runDelegateWidth};
}

void delegates::reset(std::int64_t n) {
  // CoreText let go of the previous paragraph's delegates with its string.
  count_ = n > 0 ? static_cast<std::size_t>(n) : 0;
  metrics_ = count_ > 0 ? std::make_unique<metrics[]>(count_) : nullptr;
}

handle delegates::delegate(std::int64_t i, float width, float height) {
  if (!create_ || !attr_ || i < 0 || static_cast<std::size_t>(i) >= count_) return 0;
  metrics& m = metrics_[static_cast<std::size_t>(i)];
  m = metrics{static_cast<double>(height), 0.0, static_cast<double>(width)};
  return reinterpret_cast<handle (*)(const void*, void*)>(create_)(&callbacks_, &m);
}

// --- the attributed string ---------------------------------------------------------------------

handle coreText::styleSpans(handle attr, const Style& base, const std::vector<Span>& spans,
                            std::span<const char32_t> runes) {
  const handle m = api_.CFAttributedStringCreateMutableCopy(0, 0, attr);
  if (!m) return 0;
  const std::int64_t count = static_cast<std::int64_t>(runes.size());
  at_.resize(runes.size() + 1);
  at_[0] = 0;
  for (std::size_t i = 0; i < runes.size(); ++i)
    at_[i + 1] = at_[i] + (runes[i] >= 0x10000 && runes[i] <= 0x10FFFF ? 2 : 1);

  // Object runes of all spans first: their metrics stay put while CoreText typesets.
  std::int64_t objects = 0, prevEnd = 0;
  for (const Span& sp : spans) {
    if (sp.ObjectWidth > 0) objects += std::max<std::int64_t>(0, std::min(sp.End, count) - prevEnd);
    prevEnd = sp.End;
  }
  runDelegates.reset(objects);

  auto set = [&](std::int64_t loc, std::int64_t len, handle name, handle value) {
    api_.CFAttributedStringSetAttribute(m, cfRange{loc, len}, name, value);
  };
  std::int64_t prev = 0, o = 0;
  for (const Span& sp : spans) {
    const std::int64_t end = std::max(std::min(sp.End, count), prev);
    const std::int64_t loc = at_[prev], len = at_[end] - at_[prev];
    if (len == 0) {
      prev = end;
      continue;
    }
    if (sp.ObjectWidth > 0) {
      for (std::int64_t r = prev; r < end; ++r, ++o) {
        if (const handle d = runDelegates.delegate(o, sp.ObjectWidth, sp.ObjectHeight)) {
          set(at_[r], at_[r + 1] - at_[r], runDelegates.attr(), d);
          api_.CFRelease(d);
        }
      }
    }
    const Style st = sp.style(base);
    if (const handle f = ctFont(st)) set(loc, len, api_.kCTFontAttributeName, f);
    if (st.Italic && !base.Italic) set(loc, len, italic_, italic_);
    if (st.LetterSpacing != base.LetterSpacing && api_.kCTTrackingAttributeName) {
      const double v = st.LetterSpacing;
      if (const handle n = api_.CFNumberCreate(0, kNumberFloat64, &v)) {
        set(loc, len, api_.kCTTrackingAttributeName, n);
        api_.CFRelease(n);
      }
    }
    if (noKerning(sp.Features) && api_.kCTKernAttributeName) {
      const double zero = 0;
      if (const handle n = api_.CFNumberCreate(0, kNumberFloat64, &zero)) {
        set(loc, len, api_.kCTKernAttributeName, n);
        api_.CFRelease(n);
      }
    }
    if (st.Lang != base.Lang && !st.Lang.empty() && api_.kCTLanguageAttributeName) {
      if (const handle s = cfString(api_, st.Lang)) {
        set(loc, len, api_.kCTLanguageAttributeName, s);
        api_.CFRelease(s);
      }
    }
    prev = end;
  }
  return m;
}

// --- lines ---------------------------------------------------------------------------------------

Glyph* coreText::arenaWithRoom(std::size_t n) {
  static_assert(std::is_trivially_destructible_v<Glyph>, "arena glyphs are never destroyed one by one");
  if (arenas_.empty() || arenas_.back().capacity - arenas_.back().size < n) {
    const std::size_t old = arenas_.empty() ? 0 : arenas_.back().capacity;
    const std::size_t cap = std::max({2 * old, n, std::size_t{256}});
    auto* storage = static_cast<Glyph*>(::operator new(cap * sizeof(Glyph)));
    arenas_.push_back(arena{std::unique_ptr<Glyph, arena::release>(storage), 0, cap});
  }
  arena& a = arenas_.back();
  return a.data.get() + a.size;
}

void coreText::resetScratch() {
  scratch_.reset();
  // Keep the newest arena's storage unless one huge text made it large.
  if (arenas_.size() == 1 && arenas_.back().capacity <= 4096) {
    arenas_.back().size = 0;  // the usual case: one arena, kept as it is
  } else if (!arenas_.empty() && arenas_.back().capacity <= 4096) {
    arena keep = std::move(arenas_.back());
    keep.size = 0;
    arenas_.clear();
    arenas_.push_back(std::move(keep));
  } else {
    arenas_.clear();
  }
}

coreText::lineRange coreText::line(handle ln, std::span<const int> index, std::int64_t units, bool italic) {
  auto runeAt = [&](std::int64_t unit) { return index[static_cast<std::size_t>(clampUnits(unit, units))]; };
  const cfRange r = api_.CTLineGetStringRange(ln);
  lineRange out{runeAt(r.location), runeAt(r.location + r.length), slot_->runs.size(), slot_->runs.size()};
  const handle runs = api_.CTLineGetGlyphRuns(ln);
  const std::int64_t n = runs ? api_.CFArrayGetCount(runs) : 0;
  // A gap between two left-to-right glyphs (tracking, positions ahead of the advances)
  // joins the advance of the glyph before it, across runs; overlaps are left alone.
  Glyph* prev = nullptr;
  double x = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    const handle run = api_.CFArrayGetValueAtIndex(runs, i);
    const cfRange rr = api_.CTRunGetStringRange(run);
    const handle a = api_.CTRunGetAttributes(run);
    const handle native = a ? api_.CFDictionaryGetValue(a, api_.kCTFontAttributeName) : 0;
    // Only spans put the italic mark on a stretch (marks_ says whether this paragraph has any).
    const bool slant = italic || (marks_ && a && api_.CFDictionaryGetValue(a, italic_) != 0);
    shapedRun rec{native ? runFont(native, slant) : nullptr, runeAt(rr.location), runeAt(rr.location + rr.length), {}};
    const std::int64_t g = api_.CTRunGetGlyphCount(run);
    if (g > 0) {
      const auto count = static_cast<std::size_t>(g);
      const std::uint16_t* ids = runArray(run, count, api_.CTRunGetGlyphsPtr, api_.CTRunGetGlyphs, runIDs_);
      const cgPoint* points = runArray(run, count, api_.CTRunGetPositionsPtr, api_.CTRunGetPositions, runPoints_);
      const cgSize* advances = runArray(run, count, api_.CTRunGetAdvancesPtr, api_.CTRunGetAdvances, runAdvances_);
      const std::int64_t* indices =
          runArray(run, count, api_.CTRunGetStringIndicesPtr, api_.CTRunGetStringIndices, runIndices_);
      const bool rtl = (api_.CTRunGetStatus(run) & kRunStatusRightToLeft) != 0;
      // Within the arena's room: it does not move.
      Glyph* const glyphs = arenaWithRoom(count);
      for (std::size_t k = 0; k < count; ++k) {
        // The font is the run's: the layout builder gives it to the glyphs it keeps, so
        // scratch glyphs hold no reference to count up and down again.
        Glyph& cur = *new (glyphs + k) Glyph{.ID = ids[k],
                                       .X = static_cast<float>(points[k].x),
                                       .Y = static_cast<float>(-points[k].y),
                                       .Advance = static_cast<float>(advances[k].w),
                                       .Cluster = runeAt(indices[k]),
                                       .RTL = rtl};
        if (!prev || prev->RTL || cur.RTL) {
          x = cur.X;
        } else if (const double gap = cur.X - x; gap > 0.001) {
          prev->Advance = static_cast<float>(prev->Advance + gap);
          x += gap;
        }
        x += cur.Advance;
        prev = &cur;
      }
      arenaUsed(count);
      rec.glyphs = std::span<const Glyph>(glyphs, count);
    }
    slot_->runs.push_back(std::move(rec));
  }
  out.endRun = slot_->runs.size();
  return out;
}

// --- shaping a paragraph --------------------------------------------------------------------------

std::span<const shapedLine> coreText::shape(std::span<const char32_t> runes, const Style& style,
                                            const std::vector<Span>& spans, float width, bool rtl,
                                            bool noBreakWords) {
  shapeScratch::slot& slot = scratch_.take();
  const handle font = ctFont(style);
  if (!font || runes.empty()) return {};
  slot_ = &slot;

  u16_.clear();
  index_.clear();
  appendUTF16(u16_, index_, runes);
  const auto units = static_cast<std::int64_t>(u16_.size());
  handle made[8] = {};  // released at the end, last made first
  int nMade = 0;
  auto own = [&](handle h) {
    if (h) made[nMade++] = h;
    return h;
  };
  const handle str = own(api_.CFStringCreateWithCharacters(0, u16_.data(), units));
  const handle para = styles_[rtl ? 1 : 0];
  const std::string& lang = api_.kCTLanguageAttributeName ? style.Lang : std::string();

  // The base dictionary used last first, then the table.
  const std::pair<const std::tuple<handle, bool, std::string>, handle>* cached = nullptr;
  if (attrsHit_ && std::get<0>(attrsHit_->first) == font && std::get<1>(attrsHit_->first) == rtl &&
      std::get<2>(attrsHit_->first) == lang) {
    cached = attrsHit_;
  } else if (auto it = attrs_.find(std::make_tuple(font, rtl, lang)); it != attrs_.end()) {
    cached = attrsHit_ = &*it;
  }
  const bool tracking = style.LetterSpacing != 0 && api_.kCTTrackingAttributeName;
  const bool kernOff = noKerning(style.Features) && api_.kCTKernAttributeName;
  handle dict = 0;
  if (tracking || kernOff || !cached) {
    keys_.clear();
    values_.clear();
    keys_.push_back(api_.kCTFontAttributeName);
    values_.push_back(font);
    keys_.push_back(api_.kCTParagraphStyleAttributeName);
    values_.push_back(para);
    if (!lang.empty()) {
      keys_.push_back(api_.kCTLanguageAttributeName);
      values_.push_back(own(cfString(api_, lang)));
    }
    const std::size_t cacheable = keys_.size();
    if (tracking) {
      const double v = style.LetterSpacing;
      keys_.push_back(api_.kCTTrackingAttributeName);
      values_.push_back(own(api_.CFNumberCreate(0, kNumberFloat64, &v)));
    }
    if (kernOff) {
      const double zero = 0;
      keys_.push_back(api_.kCTKernAttributeName);
      values_.push_back(own(api_.CFNumberCreate(0, kNumberFloat64, &zero)));
    }
    dict = api_.CFDictionaryCreate(0, keys_.data(), values_.data(), static_cast<std::int64_t>(keys_.size()),
                                   api_.kCFTypeDictionaryKeyCallBacks, api_.kCFTypeDictionaryValueCallBacks);
    if (keys_.size() > cacheable) own(dict);
    else if (dict) attrsHit_ = &*attrs_.emplace(std::make_tuple(font, rtl, lang), dict).first;
  } else {
    dict = cached->second;
  }

  handle attr = str ? own(api_.CFAttributedStringCreate(0, str, dict)) : 0;
  if (attr && !spans.empty()) attr = own(styleSpans(attr, style, spans, runes));
  marks_ = !spans.empty();
  lineRanges_.clear();
  if (attr && width <= 0) {
    // Nothing wraps: the whole paragraph is one line, made without a typesetter.
    if (const handle ln = api_.CTLineCreateWithAttributedString(attr)) {
      lineRanges_.push_back(line(ln, index_, units, style.Italic));
      api_.CFRelease(ln);
    }
  } else if (const handle ts = attr ? own(api_.CTTypesetterCreateWithAttributedString(attr)) : 0) {
    if (noBreakWords) breaks_ = lineBreaks(seg_, std::move(breaks_), runes);
    std::int64_t start = 0;
    while (start < units) {
      std::int64_t n = api_.CTTypesetterSuggestLineBreak(ts, start, static_cast<double>(width));
      if (n <= 0) n = 1;
      if (noBreakWords) {
        std::int64_t end = std::min(start + n, units);
        while (end < units) {
          const auto e = static_cast<std::size_t>(end);
          if (index_[e - 1] != index_[e] && breaks_[static_cast<std::size_t>(index_[e])]) break;
          ++end;
        }
        n = end - start;
      }
      const handle ln = api_.CTTypesetterCreateLine(ts, cfRange{start, n});
      if (!ln) break;
      lineRanges_.push_back(line(ln, index_, units, style.Italic));
      api_.CFRelease(ln);
      start += n;
    }
  }
  // Spans into the slot's runs once they are all in (adding runs may move them).
  for (const lineRange& l : lineRanges_) {
    slot.lines.push_back(shapedLine{
        l.start, l.end, std::span<const shapedRun>(slot.runs.data() + l.firstRun, l.endRun - l.firstRun)});
  }
  for (int i = nMade - 1; i >= 0; --i) api_.CFRelease(made[i]);
  slot_ = nullptr;
  return slot.lines;
}

}  // namespace ruvi::text
