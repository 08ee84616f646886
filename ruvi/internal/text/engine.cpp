/*
 * Turns style strings into the lists an engine needs, converts runes to UTF-16 with a way back to
 * rune indices, and lays out text without a platform font stack. The string helpers share one
 * comma splitter and drop malformed parts instead of reporting them. The stub engine gets a cached
 * font for the style's size, takes a scratch slot and fills its glyphs, runs and lines in that
 * order, since each level is a span over the one before. Those spans hold until the scratch is
 * reset.
 */
#include "ruvi/internal/text/engine.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/utf8.hpp"

namespace ruvi::text {

// Slots sit behind pointers, so growing slots_ does not move the ones that earlier results point
// into.
shapeScratch::slot& shapeScratch::take() {
  if (used_ == slots_.size()) slots_.push_back(std::make_unique<slot>());
  slot& s = *slots_[used_++];
  s.glyphs.clear();
  s.runs.clear();
  s.lines.clear();
  return s;
}

void shapeScratch::reset() {
  // Looks at capacity, not size, so a slot that once grew large is replaced even if its last use
  // was small. Spans from earlier shape calls must no longer be read after this.
  for (auto& s : slots_) {
    if (s->glyphs.capacity() > 4096) s = std::make_unique<slot>();
  }
  used_ = 0;
}

namespace {

std::string_view trimSpace(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

template <class F>
void splitComma(std::string_view s, F f) {
  // Empty parts are passed on too: "a,,b" calls f with "a", "" and "b", and an empty string calls
  // it once. Callers filter them.
  for (;;) {
    auto comma = s.find(',');
    f(s.substr(0, comma));
    if (comma == std::string_view::npos) return;
    s.remove_prefix(comma + 1);
  }
}

}  // namespace

std::string lowerRunes(std::string_view s) {
  std::string lower;
  lower.reserve(s.size());
  // Maps rune by rune without regard to locale, so one rune always gives one rune, though its byte
  // length may change.
  for (char32_t r : base::utf8::Decode(s)) base::utf8::Append(lower, static_cast<char32_t>(u_tolower(r)));
  return lower;
}

std::string generic(std::string_view name) {
  const std::string lower = lowerRunes(name);
  // An empty name counts as the system font, not as an ordinary family.
  if (lower.empty() || lower == "system-ui" || lower == "-apple-system" || lower == "ui-sans-serif" ||
      lower == "blinkmacsystemfont")
    return "system-ui";
  if (lower == "serif" || lower == "ui-serif") return "serif";
  if (lower == "sans-serif") return "sans-serif";
  if (lower == "monospace" || lower == "ui-monospace") return "monospace";
  return "";
}

std::vector<feature> features(std::string_view s) {
  std::vector<feature> out;
  if (s.empty()) return out;
  splitComma(s, [&](std::string_view part) {
    part = trimSpace(part);
    auto eq = part.find('=');
    std::string_view tag = trimSpace(part.substr(0, eq));
    std::uint32_t value = 1;
    if (eq != std::string_view::npos) {
      std::string_view v = trimSpace(part.substr(eq + 1));
      // The whole value must be a decimal number that fits 32 bits: "liga=", "liga=1x" and
      // "liga=-1" are dropped. The return leaves only this part, and the parts after it are still
      // read.
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value, 10);
      if (v.empty() || ec != std::errc() || end != v.data() + v.size()) return;
    }
    if (tag.size() != 4) return;
    for (char c : tag) {
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return;
    }
    feature f;
    for (int i = 0; i < 4; ++i) f.tag[i] = tag[i];
    f.value = value;
    out.push_back(f);
  });
  return out;
}

std::vector<std::string> familyList(std::string_view s) {
  std::vector<std::string> out;
  splitComma(s, [&](std::string_view part) {
    part = trimSpace(part);
    // Quotes go after the outer spaces, and need not pair up. Spaces inside the quotes stay in the
    // name.
    auto quote = [](char c) { return c == '"' || c == '\''; };
    while (!part.empty() && quote(part.front())) part.remove_prefix(1);
    while (!part.empty() && quote(part.back())) part.remove_suffix(1);
    if (!part.empty()) out.emplace_back(part);
  });
  return out;
}

// Index values count from 0 for these runes, even when units already holds text. The runes a,
// U+1F600, b append the indices 0, 1, 1, 2 and the closing 3, which lets the end of the last unit
// be looked up like any other position.
void appendUTF16(std::vector<std::uint16_t>& units, std::vector<int>& index, std::span<const char32_t> runes) {
  // Room for the worst case (a surrogate pair per rune), written through pointers and
  // trimmed to what was written.
  const std::size_t u0 = units.size(), i0 = index.size();
  // Text of the Basic Multilingual Plane alone (nearly all): one unit per rune.
  if (std::all_of(runes.begin(), runes.end(), [](char32_t r) { return r < 0xD800 || (r >= 0xE000 && r < 0x10000); })) {
    units.resize(u0 + runes.size());
    index.resize(i0 + runes.size() + 1);
    std::uint16_t* const u = units.data() + u0;
    int* const ix = index.data() + i0;
    const std::size_t n = runes.size();
    for (std::size_t k = 0; k < n; ++k) {
      u[k] = static_cast<std::uint16_t>(runes[k]);
      ix[k] = static_cast<int>(k);
    }
    ix[n] = static_cast<int>(n);
    return;
  }
  units.resize(u0 + 2 * runes.size());
  index.resize(i0 + 2 * runes.size() + 1);
  // Taken after both resizes, which may move the storage.
  std::uint16_t* u = units.data() + u0;
  int* ix = index.data() + i0;
  int i = 0;
  for (char32_t r : runes) {
    if (r < 0xD800 || (r >= 0xE000 && r < 0x10000)) {
      *u++ = static_cast<std::uint16_t>(r);
      *ix++ = i;
    } else if (r >= 0x10000 && r <= 0x10FFFF) {
      // For U+1F600, v is 0xF600, giving the pair 0xD83D 0xDE00; both units carry the same rune
      // index. Lone surrogates and values past U+10FFFF become a single U+FFFD, so later indices
      // still match.
      char32_t v = r - 0x10000;
      *u++ = static_cast<std::uint16_t>(0xD800 + (v >> 10));
      *u++ = static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF));
      *ix++ = i;
      *ix++ = i;
    } else {
      *u++ = 0xFFFD;
      *ix++ = i;
    }
    ++i;
  }
  *ix++ = static_cast<int>(runes.size());
  units.resize(static_cast<std::size_t>(u - units.data()));
  index.resize(static_cast<std::size_t>(ix - index.data()));
}

float stubEngine::baseline(float y) { return static_cast<float>(std::round(static_cast<double>(y))); }

// One font per exact size, so equal sizes compare equal by identity. The map keeps each font alive
// for the raw pointers that glyphs hold.
FontRef stubEngine::fontOfSize(float size) {
  auto it = fonts_.find(size);
  if (it != fonts_.end()) return it->second;
  auto f = std::make_shared<const Font>(makeFont(size));
  fonts_.emplace(size, f);
  return f;
}

Font stubEngine::makeFont(float size) const {
  Font f;
  f.Size = size;
  f.Ascent = 0.8f * size;
  f.Descent = 0.2f * size;
  return f;
}

FontRef stubEngine::font(const Style& key) { return fontOfSize(key.FontSize()); }

base::Status stubEngine::registerFont(std::span<const std::uint8_t>, std::string_view) {
  return base::Fail("ruvi: this system has no text engine to add fonts to");
}

// Spans, width and the word-breaking flag have no effect here. Right-to-left text keeps its
// logical order from the left and is only marked as such. At size 16, the third rune sits at 16
// with an advance of 8.
std::span<const shapedLine> stubEngine::shape(std::span<const char32_t> runes, const Style& style,
                                              const std::vector<Span>&, float, bool rtl, bool) {
  FontRef f = fontOfSize(style.FontSize());
  auto& s = scratch_.take();
  const float size = f->Size;
  s.glyphs.reserve(runes.size());
  for (std::size_t i = 0; i < runes.size(); ++i) {
    s.glyphs.push_back(Glyph{.Font = f.get(),
                             .X = static_cast<float>(i) * size * 0.5f,
                             .Advance = size * 0.5f,
                             .Cluster = static_cast<int>(i),
                             .RTL = rtl});
  }
  int n = static_cast<int>(runes.size());
  // Empty text still yields one line with one run without glyphs, so a caller can read the font's
  // metrics from it.
  s.runs.push_back(shapedRun{f, 0, n, s.glyphs});
  s.lines.push_back(shapedLine{0, n, s.runs});
  return s.lines;
}

}  // namespace ruvi::text
