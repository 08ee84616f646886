#pragma once
// Points in time as the persisted stores keep them: nanosecond precision plus the
// UTC offset the time was taken in, so a time read from a file is written back
// with the same text. The zero value is year 1, January 1, 00:00:00 UTC, which
// the files use for "never".
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zindrel::core {

inline constexpr std::int64_t kNanosecond = 1;
inline constexpr std::int64_t kSecond = 1'000'000'000;
inline constexpr std::int64_t kMinute = 60 * kSecond;
inline constexpr std::int64_t kHour = 60 * kMinute;

class Time {
 public:
  Time() = default;

  // The system clock, shown in the machine's local zone.
  static Time Now();
  // offset: seconds east of UTC in which the time is shown.
  static Time FromUnix(std::int64_t sec, std::int64_t nsec, std::int32_t offset = 0);
  // A civil date and time in a zone with a fixed offset (seconds east of UTC).
  static Time Date(int year, int month, int day, int hour, int min, int sec,
                   std::int64_t nsec, std::int32_t offset);
  // A civil date and time in the machine's local zone (TZ).
  static Time LocalDate(int year, int month, int day, int hour, int min, int sec,
                        std::int64_t nsec = 0);

  bool IsZero() const { return sec_ == 0 && nsec_ == 0; }
  std::int64_t Unix() const;
  std::int32_t Nanosecond() const { return nsec_; }
  std::int32_t Offset() const { return offset_; }

  // d nanoseconds later (earlier when negative); the offset is kept.
  Time Add(std::int64_t d) const;
  // t - u in nanoseconds, saturated to the 64-bit range.
  std::int64_t Sub(const Time& u) const;

  // RFC 3339 with up to nine fraction digits, trailing zeros dropped, "Z" for a
  // zero offset. Years outside 0..9999 cannot be written: nullopt.
  std::optional<std::string> Format() const;
  // The inverse of Format (any 1 to 9 fraction digits); nullopt when malformed.
  static std::optional<Time> Parse(std::string_view s);

  // The calendar date of this instant in the machine's local zone, "YYYY-MM-DD".
  std::string DayKey() const;

  // Comparisons look at the instant only, not at the offset.
  friend bool operator==(const Time& a, const Time& b) {
    return a.sec_ == b.sec_ && a.nsec_ == b.nsec_;
  }
  friend std::strong_ordering operator<=>(const Time& a, const Time& b) {
    if (auto c = a.sec_ <=> b.sec_; c != 0) return c;
    return a.nsec_ <=> b.nsec_;
  }

 private:
  std::int64_t sec_ = 0;    // seconds since 0001-01-01T00:00:00Z
  std::int32_t nsec_ = 0;   // 0 .. 999'999'999
  std::int32_t offset_ = 0;  // seconds east of UTC
};

// A source of the current time; stores take one so tests can move time by hand.
using Clock = std::function<Time()>;

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d);
void CivilFromDays(std::int64_t days, std::int64_t& y, unsigned& m, unsigned& d);
// "YYYY-MM-DD" of a day number.
std::string DayKeyOfDays(std::int64_t days);
// The local day number (days since 1970-01-01 in the machine's zone) of t.
std::int64_t LocalDays(const Time& t);

}  // namespace zindrel::core
