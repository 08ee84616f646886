#pragma once
// Embedded CLDR locale data: number symbols and patterns of 429 locales (kept
// raw-DEFLATE compressed until first use), the per-locale records built from it
// with inheritance, the resolution of locale names to records, and the region
// preferences (first day of the week, hour cycle) of the week and hour tables.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace ruvi::i18n {

// Field slots of a locale record; the embedded data fills 191 to 213.
inline constexpr int kFieldCount = 276;
inline constexpr int kFieldDigits = 191;      // default numbering system: 11 fields
inline constexpr int kFieldLatnDigits = 202;  // Latin-digit system, when the default is another
inline constexpr int kFieldMinGrouping = 213;

// The embedded data, inflated and cut into its sections.
struct tables {
  std::string raw;
  std::vector<std::string_view> locales;  // locale number k at position k; 0 is the root ("")
  std::string_view parents;               // u16 big-endian per locale number
  std::string_view entries;               // 3-byte records: field << 15 | string number
  std::string_view pool;
  std::vector<std::uint32_t> starts;      // string n is pool[starts[n], starts[n+1])
  std::span<const std::uint16_t> index;   // first entry record of each locale number
  std::vector<std::string_view> weekKeys, hourKeys;  // sorted region keys
  std::string_view weekDays;  // one byte per week key
  std::string_view hours;     // 'h' or 'H' per hour key

  int parent(int k) const;
  std::string_view string(std::size_t n) const;
  // The locale number of an identifier in the list, or -1.
  int find(std::string_view tag) const;
};

// Inflates raw DEFLATE data (no zlib or gzip header).
base::Result<std::string> unpack(std::span<const unsigned char> blob);
// Cuts inflated data into its sections and checks that they fit together:
// section lengths, locale count and order, parents, entry records and index.
base::Result<tables> buildTables(std::string raw, std::span<const std::uint16_t> index);
// The process-wide tables, built on first use; stops the program when the
// embedded data is damaged.
const tables& loadTables();

struct numberSystem;

// One locale's record: its own values over those of its parents, up to the root.
struct localeData {
  int index = 0;
  std::string tag;
  std::array<std::string, kFieldCount> v;

  // The default numbering system, or the Latin-digit one when latn is set
  // (built once per record on first use).
  const numberSystem& numbers(bool latn) const;

  void fill(const tables& t);

 private:
  mutable std::once_flag numbersOnce_;
  mutable std::shared_ptr<const numberSystem> default_, latin_;
};

// The record of locale number k (0 .. locale count), created once.
const localeData& dataAt(int k);

// What a locale name resolves to.
struct localeKey {
  int data = 0;                // locale number of the record to use
  std::uint8_t hourCycle = 0;  // 'K', 'h', 'H', 'k' from -u-hc-, or 0
  int firstDay = -1;           // 0 Sunday .. 6 Saturday from -u-fw-, or -1
  bool latn = false;           // -u-nu-latn
  std::string region;          // written or inferred; empty when none
  std::string lang;            // base language; "und" when unparsable

  std::uint8_t defaultHour() const;
};

// The cached resolution of a locale name (exactly as passed).
const localeKey& keyOf(std::string_view name);
localeKey makeKey(std::string_view name);
// Applies a Unicode extension such as "u-fw-mon-hc-h12-nu-latn" to key.
void readUnicodeExtension(std::string_view ext, localeKey& key);

// The week-table byte of a region (low 4 bits first day, high 4 bits minimal
// days of the first week); regions not in the table use "001".
std::uint8_t weekData(std::string_view region);
// The hour-table letter of lang-region, region or "001", else 'H'.
char preferredHour(std::string_view lang, std::string_view region);

// First day of the week of a locale: 0 Sunday .. 6 Saturday.
int FirstWeekday(std::string_view locale);
// 12 or 24.
int HourCycle(std::string_view locale);

// A locale with region preferences.
struct Region {
  std::string Locale;
  int FirstWeekday = 0;  // 0 Sunday .. 6 Saturday
  int HourCycle = 0;  // 12, 24, or 0 for no preference

  // The tag to format lang with in this region, carrying the region's
  // preferences in a -u- extension.
  std::string FormatLocale(std::string_view lang) const;
};

}  // namespace ruvi::i18n
