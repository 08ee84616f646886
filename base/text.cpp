/*
 * Text routines on bytes and UTF-8: quoting, trimming, splitting and joining, hexadecimal, lexical
 * path cleaning, percent-encoding and RFC 3339 times. They share no state; the functions that care
 * about characters step through the string with the utf8 decoder and advance by the width it
 * reports, while the rest work byte by byte. Malformed input to the percent and time parsers comes
 * back as a failed Result, and the percent error shows the offending bytes through Quote.
 */
#include "base/text.hpp"

#include <algorithm>
#include <ctime>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "base/utf8.hpp"

namespace base {

namespace {
bool IsPrint(char32_t r) {
  if (r == ' ') return true;
  if (r < 0x20 || r == 0x7F) return false;
  // Go's IsPrint: letters, marks, numbers, punctuation, symbols and the ASCII space.
  const auto cat = u_charType(static_cast<UChar32>(r));
  switch (cat) {
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE:
    case U_UNASSIGNED:
      return false;
    default:
      return true;
  }
}
}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    auto d = utf8::DecodeRune(s, i);
    // The width tells an undecodable byte from a genuine U+FFFD in the text, which takes three
    // bytes in UTF-8 and is kept as it is.
    if (d.rune == utf8::kReplacement && d.width == 1) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
      i += 1;
      continue;
    }
    // Advanced before the switch, whose cases continue the outer loop.
    i += d.width;
    char32_t r = d.rune;
    switch (r) {
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      default: break;
    }
    if (IsPrint(r)) {
      utf8::Append(out, r);
    } else if (r < 0x20 || r == 0x7F) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(r));
    } else if (r < 0x10000) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(r));
    } else {
      out += fmt::format("\\U{:08x}", static_cast<unsigned>(r));
    }
  }
  out += '"';
  return out;
}

bool IsSpace(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ': case 0x85: case 0xA0:
      return true;
    default:
      break;
  }
  // Below 0x100 the switch is the whole answer; ICU decides only for the rest.
  if (r < 0x100) return false;
  return u_isUWhiteSpace(static_cast<UChar32>(r));
}

// The result is a view into s, so it lives no longer than the caller's buffer. Text that is all
// white space gives an empty view, as the second loop stops at start.
std::string_view TrimSpace(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    auto d = utf8::DecodeRune(s, start);
    if (!IsSpace(d.rune)) break;
    start += d.width;
  }
  std::size_t end = s.size();
  while (end > start) {
    auto d = utf8::DecodeLastRune(s, end);
    if (!IsSpace(d.rune)) break;
    end -= d.width;
  }
  return s.substr(start, end - start);
}

// An empty sep cuts s into its runes, and then an empty s gives no parts. Otherwise empty parts
// are kept: "a,,b" at "," gives "a", "" and "b", and an empty s gives one empty part.
std::vector<std::string> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  if (sep.empty()) {
    for (std::size_t i = 0; i < s.size();) {
      auto d = utf8::DecodeRune(s, i);
      out.emplace_back(s.substr(i, d.width));
      i += d.width;
    }
    return out;
  }
  std::size_t pos = 0;
  while (true) {
    std::size_t at = s.find(sep, pos);
    if (at == std::string_view::npos) {
      out.emplace_back(s.substr(pos));
      return out;
    }
    out.emplace_back(s.substr(pos, at - pos));
    pos = at + sep.size();
  }
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Tests the index, not whether out is empty, so an empty first part still gets its separator.
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string HexLower(std::span<const unsigned char> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * bytes.size());
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

bool HasPrefix(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }
bool HasSuffix(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

// Bytes outside A to Z pass through, which leaves multi-byte UTF-8 sequences intact.
std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string CleanPath(std::string_view p) {
  if (p.empty()) return ".";
  bool rooted = p[0] == '/';
  std::vector<std::string_view> parts;
  // A later ".." must not remove these: "../../a/../b" holds two of them, drops only "a" and gives
  // "../../b".
  int above = 0;  // leading ".." kept in a relative path
  std::size_t i = 0;
  // i may equal p.size() after a trailing slash; that yields one empty segment, which is skipped.
  // After the last segment i is p.size() + 1 and the loop ends.
  while (i <= p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view seg = p.substr(i, j - i);
    i = j + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (static_cast<int>(parts.size()) > above) parts.pop_back();
      else if (!rooted) {
        parts.push_back(seg);
        ++above;
      }
      continue;
    }
    parts.push_back(seg);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

Result<std::string> PercentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    int hi = i + 1 < s.size() ? HexDigit(s[i + 1]) : -1;
    int lo = i + 2 < s.size() ? HexDigit(s[i + 2]) : -1;
    if (hi < 0 || lo < 0) {
      // Up to three bytes go into the message, fewer when the string ends inside the escape.
      std::size_t n = std::min<std::size_t>(3, s.size() - i);
      return Fail(Errorf("invalid URL escape {}", Quote(s.substr(i, n))));
    }
    out += static_cast<char>(hi * 16 + lo);
    // Skips the two digits; the loop's own step passes the "%".
    i += 2;
  }
  return out;
}

std::string PathSegmentEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // The unsigned type keeps c >> 4 within 0 to 15 for bytes of 0x80 and above. "%" itself is
  // escaped, so PercentDecode restores the original string.
  for (unsigned char c : s) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                std::string_view("-_.~$&+:=@").find(static_cast<char>(c)) != std::string_view::npos;
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

Result<std::chrono::system_clock::time_point> ParseRFC3339(std::string_view s) {
  auto bad = [&] { return Fail(fmt::format("cannot parse {:?} as an RFC 3339 time", s)); };
  // Exactly n decimal digits (from_chars alone would take a sign).
  auto num = [&](std::size_t at, std::size_t n, int& v) {
    if (at + n > s.size()) return false;
    v = 0;
    for (std::size_t k = at; k < at + n; ++k) {
      if (s[k] < '0' || s[k] > '9') return false;
      v = v * 10 + (s[k] - '0');
    }
    return true;
  };
  int Y, M, D, h, m, sec;
  // The length test comes first because the fixed positions after it are read unchecked; 20 is the
  // 19 characters up to the seconds plus at least a one-letter zone.
  if (s.size() < 20 || !num(0, 4, Y) || s[4] != '-' || !num(5, 2, M) || s[7] != '-' || !num(8, 2, D) ||
      (s[10] != 'T' && s[10] != 't') || !num(11, 2, h) || s[13] != ':' || !num(14, 2, m) || s[16] != ':' ||
      !num(17, 2, sec))
    return bad();
  // The clock counts signed 64-bit nanoseconds: it holds the years 1678 to 2261
  // whole (an offset of a day either way included), and no time outside them.
  if (Y < 1678 || Y > 2261) return bad();
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = Y % 4 == 0 && (Y % 100 != 0 || Y % 400 == 0);
  // The month is checked before it indexes kDays. A leap second, written as 60, is refused.
  if (M < 1 || M > 12 || D < 1 || D > kDays[M - 1] + (M == 2 && leap) || h > 23 || m > 59 || sec > 59)
    return bad();
  std::size_t i = 19;
  std::int64_t frac = 0;
  if (i < s.size() && s[i] == '.') {
    std::size_t start = ++i;
    int digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Digits past the ninth are consumed but dropped, not rounded. Shorter fractions are scaled
      // up to nanoseconds below: ".5" becomes 500000000.
      if (digits < 9) {
        frac = frac * 10 + (s[i] - '0');
        ++digits;
      }
      ++i;
    }
    if (i == start) return bad();
    while (digits++ < 9) frac *= 10;
  }
  // Seconds east of UTC. The numeric form must fill the rest of the string exactly, which also
  // keeps the reads of its colon and digits in range.
  int offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i + 6 == s.size() && (s[i] == '+' || s[i] == '-') && s[i + 3] == ':') {
    int oh, om;
    if (!num(i + 1, 2, oh) || !num(i + 4, 2, om) || oh > 23 || om > 59) return bad();
    offset = (oh * 60 + om) * 60 * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return bad();
  }
  if (i != s.size()) return bad();
  std::tm tm{};
  tm.tm_year = Y - 1900;
  tm.tm_mon = M - 1;
  tm.tm_mday = D;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = sec;
  // timegm reads the fields as UTC, so the offset is taken off afterwards: 12:00 at +02:00 is 7200
  // seconds less, 10:00 UTC.
  std::int64_t secs = static_cast<std::int64_t>(timegm(&tm)) - offset;
  using Clock = std::chrono::system_clock;
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(secs) +
                                                                       std::chrono::nanoseconds(frac)));
}

std::string FormatRFC3339Local(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  std::int64_t secs = ns / 1'000'000'000, frac = ns % 1'000'000'000;
  // Division truncates towards zero, so times before 1970 need a borrow: -1.5 s splits into -1 and
  // -500000000, which becomes -2 and 500000000.
  if (frac < 0) frac += 1'000'000'000, secs -= 1;
  const std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  localtime_r(&tt, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (frac != 0) {
    std::string digits = fmt::format("{:09}", frac);
    // The padding to nine digits keeps leading zeros significant; as frac is not zero, at least
    // one digit survives the trim.
    digits.erase(digits.find_last_not_of('0') + 1);
    out += "." + digits;
  }
  const long off = tm.tm_gmtoff;
  if (off == 0) return out + "Z";
  // The sign is written separately so that an offset of minus half an hour keeps it: -1800 gives
  // "-00:30". 19800 gives "+05:30".
  const long a = off < 0 ? -off : off;
  return out + fmt::format("{}{:02}:{:02}", off < 0 ? '-' : '+', a / 3600, a / 60 % 60);
}

}  // namespace base
