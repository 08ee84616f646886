/*
 * Turns instants into civil dates and RFC 3339 text and back. An instant is a count of seconds
 * from year 1 plus nanoseconds held in 0..999'999'999, with an offset that matters for display
 * only. Now, Date and LocalDate build their result through FromUnix, and Parse reaches it through
 * Date, so that one function keeps the nanosecond range. Calendar work goes through day numbers
 * counted from 1970-01-01. Format shows the stored offset, while LocalDays and DayKey ask the
 * machine's zone.
 */
#include "internal/core/clock.hpp"

#include <chrono>
#include <ctime>
#include <limits>

#include <fmt/format.h>

namespace zindrel::core {

namespace {

// Seconds from 0001-01-01T00:00:00Z to the Unix epoch.
constexpr std::int64_t kUnixToInternal = 62'135'596'800;

// Rounds toward negative infinity, where plain division rounds toward zero. FloorDiv(-1, 86400)
// starts with q = 0 and a remainder of -1, so it returns -1: the second before the epoch belongs
// to day -1. b must not be 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// The machine's UTC offset (seconds east) at the given Unix second.
std::int32_t LocalOffsetAt(std::int64_t unix) {
  std::time_t t = static_cast<std::time_t>(unix);
  std::tm tm{};
  // An instant that cannot be broken down is treated as UTC.
  if (!localtime_r(&t, &tm)) return 0;
  return static_cast<std::int32_t>(tm.tm_gmtoff);
}

// Needs exactly n ASCII digits at pos; out is written only on success. The length test comes
// first, so a caller may ask about a place past the end.
bool Digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

// m must be 1..12 because it indexes the table; Parse checks the month before it calls this.
unsigned DaysIn(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

}  // namespace

std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the very end; January and February
  // therefore belong to the year before.
  y -= m <= 2;
  const std::int64_t era = FloorDiv(y, 400);
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year, from 0. (153 * k + 2) / 5 is the number of days before month k:
  // April has k = 1, and 155 / 5 = 31, the length of March.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 is the day number of 1970-01-01 counted from
  // 0000-03-01. That date gives era 4, yoe 369, doy 306 and doe 135080, and 584388 + 135080 -
  // 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = FloorDiv(z, 146097);
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The divisions take the leap days out before dividing by 365, so the last day of an era stays
  // in its last year: doe 146096 gives (146096 - 100 + 4 - 1) / 365 = 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // Undoes the March-based count: January and February go back to the next calendar year.
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

std::string DayKeyOfDays(std::int64_t days) {
  std::int64_t y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  return fmt::format("{:04}-{:02}-{:02}", y, m, d);
}

// Uses the machine's offset at that instant, not the one stored in t, so equal instants share a
// day whatever offsets they carry.
std::int64_t LocalDays(const Time& t) {
  std::int64_t unix = t.Unix();
  return FloorDiv(unix + LocalOffsetAt(unix), 86400);
}

Time Time::Now() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  std::int64_t sec = FloorDiv(ns, kSecond);
  return FromUnix(sec, ns - sec * kSecond, LocalOffsetAt(sec));
}

Time Time::FromUnix(std::int64_t sec, std::int64_t nsec, std::int32_t offset) {
  // Carries nsec outside one second into sec, and must run before nsec is reduced. With nsec = -1,
  // sec drops by 1 and nsec becomes 999'999'999.
  sec += FloorDiv(nsec, kSecond);
  nsec -= FloorDiv(nsec, kSecond) * kSecond;
  Time t;
  t.sec_ = sec + kUnixToInternal;
  t.nsec_ = static_cast<std::int32_t>(nsec);
  t.offset_ = offset;
  return t;
}

Time Time::Date(int year, int month, int day, int hour, int min, int sec, std::int64_t nsec,
                std::int32_t offset) {
  std::int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // The time fields are simply added up, so hour 24 lands on the next midnight. Subtracting the
  // offset then gives UTC: 01:00 at offset 3600 is 00:00 UTC.
  std::int64_t local = days * 86400 + hour * 3600 + min * 60 + sec;
  return FromUnix(local - offset, nsec, offset);
}

Time Time::LocalDate(int year, int month, int day, int hour, int min, int sec, std::int64_t nsec) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_sec = sec;
  // Lets mktime decide whether daylight saving time applies on that date.
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  return FromUnix(static_cast<std::int64_t>(t), nsec, LocalOffsetAt(t));
}

std::int64_t Time::Unix() const { return sec_ - kUnixToInternal; }

Time Time::Add(std::int64_t d) const {
  Time t = *this;
  // Whole seconds and the non-negative rest, without overflowing at the limits.
  std::int64_t secs = d / kSecond, rest = d % kSecond;
  // The remainder takes the sign of d. For d = -1 it is -1 with secs 0, which becomes 999'999'999
  // with secs -1.
  if (rest < 0) {
    rest += kSecond;
    --secs;
  }
  // Both parts are below one second, so a single carry is enough.
  std::int64_t ns = t.nsec_ + rest;
  if (ns >= kSecond) {
    ns -= kSecond;
    ++secs;
  }
  t.sec_ += secs;
  t.nsec_ = static_cast<std::int32_t>(ns);
  return t;
}

std::int64_t Time::Sub(const Time& u) const {
  // 64-bit nanoseconds span only about 292 years each way, and the distance from the zero time to
  // a present date is far more; hence the wider type and the clamping.
  __int128 d = static_cast<__int128>(sec_ - u.sec_) * kSecond + (nsec_ - u.nsec_);
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  if (d > kMax) return kMax;
  if (d < kMin) return kMin;
  return static_cast<std::int64_t>(d);
}

std::optional<std::string> Time::Format() const {
  std::int64_t local = Unix() + offset_;
  std::int64_t days = FloorDiv(local, 86400);
  std::int64_t rem = local - days * 86400;
  std::int64_t y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  if (y < 0 || y > 9999) return std::nullopt;
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", y, m, d, rem / 3600,
                                rem / 60 % 60, rem % 60);
  if (nsec_ != 0) {
    // Nine digits keep the leading zeros: 5'000'000 becomes "005000000" and then ".005". The
    // trimming stops because nsec_ is not 0 here.
    std::string frac = fmt::format("{:09}", nsec_);
    while (frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  if (offset_ == 0) {
    out += 'Z';
  } else {
    int off = offset_ / 60;  // whole minutes, as the format has no seconds
    char sign = off < 0 ? '-' : '+';
    // The sign goes before the split so that both parts print as positive numbers: -5400 is -90
    // minutes, written "-01:30".
    if (off < 0) off = -off;
    out += fmt::format("{}{:02}:{:02}", sign, off / 60, off % 60);
  }
  return out;
}

std::optional<Time> Time::Parse(std::string_view s) {
  int y, mo, d, h, mi, se;
  // The date and time sit at fixed positions. The size test must precede the direct indexing; 20
  // is the shortest form, ending in "Z".
  if (!Digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !Digits(s, 5, 2, mo) || s[7] != '-' ||
      !Digits(s, 8, 2, d) || s[10] != 'T' || !Digits(s, 11, 2, h) || s[13] != ':' ||
      !Digits(s, 14, 2, mi) || s[16] != ':' || !Digits(s, 17, 2, se))
    return std::nullopt;
  // The month is tested before DaysIn uses it. A leap second written as 60 is rejected.
  if (mo < 1 || mo > 12 || d < 1 || static_cast<unsigned>(d) > DaysIn(y, mo) || h > 23 ||
      mi > 59 || se > 59)
    return std::nullopt;
  std::size_t i = 19;
  std::int64_t nsec = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    std::size_t start = i;
    std::int64_t scale = kSecond;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // A tenth digit is an error rather than being cut off, as it could not be stored.
      if (i - start >= 9) return std::nullopt;
      scale /= 10;
      // Each digit is worth a tenth of the one before: ".25" adds 200'000'000 and 50'000'000.
      nsec += (s[i] - '0') * scale;
      ++i;
    }
    if (i == start) return std::nullopt;
  }
  std::int32_t offset = 0;
  if (i < s.size() && s[i] == 'Z') {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    if (!Digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' ||
        !Digits(s, i + 4, 2, om) || oh > 23 || om > 59)
      return std::nullopt;
    offset = (oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  // Text after the zone makes the whole input malformed.
  if (i != s.size()) return std::nullopt;
  return Date(y, mo, d, h, mi, se, nsec, offset);
}

std::string Time::DayKey() const { return DayKeyOfDays(LocalDays(*this)); }

}  // namespace zindrel::core
