/*
 * Applies style runs to a base style, cuts a run list to a rune window, and converts run lists to
 * bytes and back. Encoded records simply follow one another with no count or header, so an empty
 * list is an empty string. The field order in EncodeSpans and in Reader::span must stay the same,
 * since nothing in the bytes names a field.
 */
#include "ruvi/internal/text/style.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

namespace ruvi::text {

Style Span::style(const Style& base) const {
  Style s = base;
  if (!Family.empty()) s.Family = Family;
  if (Size > 0) s.Size = Size;
  // Limited before the narrowing to int: 1 << 40 would not fit, while 1 << 30 still reads as 999
  // through weight().
  if (Weight > 0) s.Weight = static_cast<int>(std::min<std::int64_t>(Weight, 1 << 30));
  // A span can switch italic on but not off, because false means unset.
  if (Italic) s.Italic = true;
  if (LetterSpacing != 0) s.LetterSpacing = LetterSpacing;  // NaN compares unequal too
  if (!Features.empty()) s.Features = Features;
  if (!Lang.empty()) s.Lang = Lang;
  return s;
}

std::vector<Span> spansIn(const std::vector<Span>& spans, std::int64_t a, std::int64_t b) {
  std::vector<Span> out;
  std::int64_t prev = 0;
  for (const Span& sp : spans) {
    // An End below the previous one is raised to it, so that run is empty and later runs keep
    // their place.
    std::int64_t e = std::max(sp.End, prev);
    if (e <= a) {
      prev = e;
      continue;
    }
    if (prev >= b) break;
    Span c = sp;
    // With ends 3, 8, 12 and the window [5, 10), the first run is skipped and the others end at 3
    // and 5.
    c.End = std::min(e, b) - a;
    out.push_back(std::move(c));
    prev = e;
  }
  return out;
}

namespace {

// Seven bits per byte, lowest first, with the high bit set while more follow: 300 becomes AC 02.
void putVarint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

void putFloat(std::string& out, float f) {
  auto bits = std::bit_cast<std::uint32_t>(f);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(bits >> (8 * i)));
}

void putString(std::string& out, const std::string& s) {
  putVarint(out, s.size());
  out += s;
}

struct Reader {
  std::string_view d;
  std::size_t pos = 0;

  std::optional<std::uint64_t> varint() {
    std::uint64_t v = 0;
    for (int i = 0; i < 10; ++i) {
      if (pos >= d.size()) return std::nullopt;
      auto b = static_cast<unsigned char>(d[pos++]);
      if (i == 9 && b > 1) return std::nullopt;  // past 64 bits
      v |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
      if (b < 0x80) return v;
    }
    return std::nullopt;
  }
  std::optional<std::string> string() {
    auto n = varint();
    // Compared with the bytes left rather than by adding to pos, so a huge length cannot wrap
    // around. It relies on pos never passing d.size().
    if (!n || *n > d.size() - pos) return std::nullopt;
    std::string s(d.substr(pos, *n));
    pos += *n;
    return s;
  }
  std::optional<float> float32() {
    if (d.size() - pos < 4) return std::nullopt;
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits |= static_cast<std::uint32_t>(static_cast<unsigned char>(d[pos + i])) << (8 * i);
    pos += 4;
    return std::bit_cast<float>(bits);
  }
  bool boolean() {
    if (pos >= d.size()) return false;  // the next field fails
    return d[pos++] != 0;
  }

  // Stores a field that was read; false when it could not be.
  template <class T, class F>
  static bool take(std::optional<T> v, F& field) {
    if (!v) return false;
    field = static_cast<F>(std::move(*v));
    return true;
  }

  std::optional<Span> span() {
    Span s;
    // The && chain reads strictly left to right and stops at the first field that fails.
    bool ok = take(varint(), s.End) && take(string(), s.Family) && take(float32(), s.Size) &&
              take(varint(), s.Weight) && take(std::optional<bool>(boolean()), s.Italic) &&
              take(float32(), s.LetterSpacing) && take(string(), s.Features) &&
              take(float32(), s.ObjectWidth) && take(float32(), s.ObjectHeight) && take(string(), s.Lang);
    if (!ok) return std::nullopt;
    return s;
  }
};

}  // namespace

std::string EncodeSpans(const std::vector<Span>& spans) {
  std::string out;
  for (const Span& s : spans) {
    // A negative value cast directly to unsigned would become a huge End, so it is written as 0.
    putVarint(out, static_cast<std::uint64_t>(std::max<std::int64_t>(s.End, 0)));
    putString(out, s.Family);
    putFloat(out, s.Size);
    putVarint(out, static_cast<std::uint64_t>(std::max<std::int64_t>(s.Weight, 0)));
    out.push_back(s.Italic ? 1 : 0);
    putFloat(out, s.LetterSpacing);
    putString(out, s.Features);
    putFloat(out, s.ObjectWidth);
    putFloat(out, s.ObjectHeight);
    putString(out, s.Lang);
  }
  return out;
}

std::vector<Span> DecodeSpans(std::string_view data) {
  std::vector<Span> out;
  Reader r{data};
  while (r.pos < data.size()) {
    auto s = r.span();
    // Without record lengths there is no way to find the next record after a bad one, so decoding
    // ends here.
    if (!s) break;
    out.push_back(std::move(*s));
  }
  return out;
}

}  // namespace ruvi::text
