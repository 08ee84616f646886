/*
 * Converts text between UTF-8, UTF-32 and UTF-16 and finds byte positions in UTF-8. DecodeRune
 * holds the rules for a well-formed sequence, and the loops over UTF-8 text step by the width it
 * returns. Decode repeats some of those checks inline for speed, so the two must change together.
 * Append is the matching writer, while FromUTF16 encodes its bytes itself.
 */
#include "base/utf8.hpp"

namespace base::utf8 {

Decoded DecodeRune(std::string_view s, std::size_t i) {
  // Width 0 moves nothing forward, so a caller's loop needs its own test against the size.
  if (i >= s.size()) return {kReplacement, 0};
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t need;
  char32_t r;
  char32_t min;
  // C0 and C1 could only start overlong forms, and F5 and above would pass U+10FFFF, so they fall
  // to the last branch.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, r = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, r = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, r = b0 & 0x07, min = 0x10000;
  } else {
    return {kReplacement, 1};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return {kReplacement, 1};
    const auto b = static_cast<unsigned char>(s[i + k]);
    // Only the lead byte is consumed, so the bytes after it are decoded afresh: E2 82 41 gives
    // U+FFFD twice, then A.
    if ((b & 0xC0) != 0x80) return {kReplacement, 1};
    r = (r << 6) | (b & 0x3F);
  }
  // The minimum catches overlong forms: E0 80 80 has the right shape but yields 0, below 0x800. F4
  // 90 80 80 yields 0x110000 and fails the upper limit.
  if (r < min || r > kMaxRune || (r >= 0xD800 && r <= 0xDFFF)) return {kReplacement, 1};
  return {r, need + 1};
}

Decoded DecodeLastRune(std::string_view s, std::size_t end) {
  if (end == 0 || end > s.size()) return {kReplacement, 0};
  // Look back at most four bytes for a start byte whose sequence ends exactly at end.
  std::size_t lim = end >= 4 ? end - 4 : 0;
  for (std::size_t start = end - 1;; --start) {
    const auto b = static_cast<unsigned char>(s[start]);
    if ((b & 0xC0) != 0x80) {
      Decoded d = DecodeRune(s, start);
      // A sequence ending short of end leaves a stray byte: for 41 80 with end 2, the A has width
      // 1, so the answer is one replacement of width 1.
      if (start + d.width == end) return d;
      break;
    }
    // Tested before the decrement, so start cannot wrap below zero when lim is 0.
    if (start == lim) break;
  }
  return {kReplacement, 1};
}

std::u32string Decode(std::string_view s) {
  // At most one rune per byte. ASCII, and the well-formed two- and three-byte forms
  // (accented Latin, CJK: nearly all other text) are decoded here without a call each;
  // the rest, and every malformed sequence, as DecodeRune decodes them.
  std::u32string out;
  out.resize_and_overwrite(s.size(), [s](char32_t* p, std::size_t) {
    std::size_t n = 0;
    const std::size_t size = s.size();
    auto at = [s](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    for (std::size_t i = 0; i < size;) {
      const unsigned char b = at(i);
      if (b < 0x80) {
        p[n++] = b;
        ++i;
        continue;
      }
      if (b >= 0xC2 && b <= 0xDF && i + 1 < size && (at(i + 1) & 0xC0) == 0x80) {
        p[n++] = (char32_t{b} & 0x1F) << 6 | (at(i + 1) & 0x3F);
        i += 2;
        continue;
      }
      if (b >= 0xE0 && b <= 0xEF && i + 2 < size && (at(i + 1) & 0xC0) == 0x80 && (at(i + 2) & 0xC0) == 0x80) {
        const char32_t r = (char32_t{b} & 0x0F) << 12 | char32_t{at(i + 1) & 0x3Fu} << 6 | (at(i + 2) & 0x3F);
        // A failed check falls through to DecodeRune, which rejects the lead byte alone: ED A0 80
        // becomes three U+FFFD, not one.
        if (r >= 0x800 && (r < 0xD800 || r > 0xDFFF)) {  // not overlong, not a surrogate
          p[n++] = r;
          i += 3;
          continue;
        }
      }
      const Decoded d = DecodeRune(s, i);
      p[n++] = d.rune;
      i += d.width;
    }
    return n;
  });
  return out;
}

void Append(std::string& out, char32_t r) {
  if (r > kMaxRune || (r >= 0xD800 && r <= 0xDFFF)) r = kReplacement;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

std::string FromRune(char32_t r) {
  std::string s;
  Append(s, r);
  return s;
}

std::string Encode(std::u32string_view runes) {
  std::string out;
  out.reserve(runes.size());
  for (char32_t r : runes) Append(out, r);
  return out;
}

std::size_t RuneCount(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) i += DecodeRune(s, i).width;
  return n;
}

bool Valid(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    Decoded d = DecodeRune(s, i);
    // The width tells an error from a genuine U+FFFD in the text, which is three bytes wide and
    // valid.
    if (d.rune == kReplacement && d.width == 1) return false;
    i += d.width;
  }
  return true;
}

std::string Sanitize(std::string_view s) {
  if (Valid(s)) return std::string(s);
  // The result can be longer than s, as each invalid byte grows to the three bytes of U+FFFD.
  return Encode(Decode(s));
}

std::u16string ToUTF16(std::string_view s) {
  std::u16string out;
  // Enough for any input: no sequence yields more units than it has bytes, four bytes giving two.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    Decoded d = DecodeRune(s, i);
    i += d.width;
    if (d.rune >= 0x10000) {
      // U+1F600 leaves 0xF600, whose upper bits 0x3D and lower ten bits 0x200 give the pair D83D
      // DE00.
      char32_t v = d.rune - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(d.rune));
    }
  }
  return out;
}

std::string FromUTF16(std::u16string_view s) {
  // Written in place: a unit takes at most 3 bytes (a surrogate pair 4 for its two).
  std::string out;
  out.resize_and_overwrite(3 * s.size(), [s](char* p, std::size_t) {
    char* w = p;
    for (std::size_t i = 0; i < s.size(); ++i) {
      char32_t c = s[i];
      if (c < 0x80) {
        *w++ = static_cast<char>(c);
        continue;
      }
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
        // The reverse of the split in ToUTF16: D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is
        // U+1F600.
        c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
        ++i;
      } else if (c >= 0xD800 && c <= 0xDFFF) {
        // Half a pair on its own has no UTF-8 form; the unit after it is still read separately.
        c = kReplacement;
      }
      if (c < 0x800) {
        *w++ = static_cast<char>(0xC0 | (c >> 6));
      } else {
        if (c < 0x10000) {
          *w++ = static_cast<char>(0xE0 | (c >> 12));
        } else {
          *w++ = static_cast<char>(0xF0 | (c >> 18));
          *w++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        }
        *w++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      }
      *w++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return static_cast<std::size_t>(w - p);
  });
  return out;
}

std::size_t ByteOffset(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  // Walks from the start on each call, so the cost grows with n.
  for (std::size_t k = 0; k < n && i < s.size(); ++k) i += DecodeRune(s, i).width;
  return i;
}

std::size_t WholePrefix(std::string_view s, std::size_t max) {
  if (s.size() <= max) return s.size();
  // Back over at most three continuation bytes to the lead byte before the cut.
  std::size_t lead = max;
  while (lead > 0 && max - lead < 4 && (static_cast<unsigned char>(s[lead - 1]) & 0xC0) == 0x80) --lead;
  if (lead == 0) return max;
  const auto c = static_cast<unsigned char>(s[lead - 1]);
  const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  // With 61 E2 82 AC cut at 3, the lead E2 is at index 1 and needs three bytes but has two before
  // the cut, so the answer is 1.
  return max - (lead - 1) < need ? lead - 1 : max;
}

}  // namespace base::utf8
