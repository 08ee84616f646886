/*
 * Unpacks the embedded locale data once, checks it and serves one record of formatting fields per
 * locale. loadTables inflates the blob with unpack and has buildTables cut it into sections, whose
 * ranges are checked there so that later lookups can index without checks. dataAt then builds a
 * locale's record on first use, with fill collecting fields from the locale up through its parents
 * to the root, number 0. Tables and records live until the process ends, so references to them may
 * be kept.
 */
#include "ruvi/i18n/cldr.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

#include <zlib.h>

#include "base/log.hpp"
#include "ruvi/i18n/cldr_data.hpp"

namespace ruvi::i18n {
namespace {

// Region tables, keys sorted by bytes. Week: low 4 bits the first day of the
// week (0 Sunday), high 4 bits the minimal days of the first week.
constexpr std::string_view kWeekKeys =
    "001 AD AE AF AG AI AL AM AN AR AS AT AU AX AZ BA BD BE BG BH BM BN BR BS BT BW BY BZ "
    "CA CH CL CM CN CO CR CY CZ DE DJ DK DM DO DZ EC EE EG ES ET FI FJ FO FR GB GE GF GG GI "
    "GP GR GT GU HK HN HR HU ID IE IL IM IN IQ IR IS IT JE JM JO JP KE KG KH KR KW KZ LA LB "
    "LI LK LT LU LV LY MC MD ME MH MK MM MN MO MQ MT MV MX MY MZ NI NL NO NP NZ OM PA PE PH "
    "PK PL PR PT PY QA RE RO RS RU SA SD SE SG SI SJ SK SM SV SY TH TJ TM TR TT TW UA UM US "
    "UY UZ VA VE VI VN WS XK YE ZA ZW";
// One byte for each key of kWeekKeys, in the same order. The second, 0x41 for AD, means a week
// that starts on Monday and a first week of at least 4 days.
constexpr char kWeekDays[] =
    "\x11\x41\x11\x16\x10\x11\x11\x11\x41\x11\x10\x41\x11\x41\x11\x11\x10\x41\x41\x16\x11"
    "\x11\x10\x10\x10\x10\x11\x10\x10\x41\x11\x11\x11\x10\x11\x11\x41\x41\x16\x41\x10\x10"
    "\x16\x11\x41\x16\x41\x10\x41\x41\x41\x41\x41\x11\x41\x41\x41\x41\x41\x10\x10\x10\x10"
    "\x11\x41\x10\x41\x10\x41\x10\x16\x16\x40\x41\x41\x10\x16\x10\x10\x11\x10\x10\x16\x11"
    "\x10\x11\x41\x11\x41\x41\x11\x16\x41\x11\x11\x10\x11\x10\x11\x10\x41\x10\x15\x10\x11"
    "\x10\x10\x41\x41\x10\x11\x16\x10\x10\x10\x10\x41\x10\x40\x10\x16\x41\x11\x11\x41\x10"
    "\x16\x41\x10\x11\x41\x41\x41\x10\x16\x10\x11\x11\x11\x10\x10\x11\x10\x10\x11\x11\x41"
    "\x10\x10\x11\x10\x11\x10\x10\x10";
// Plain regions come before language-region pairs because capitals sort before small letters by
// bytes. A new key needs its letter at the same position in kHours: 001 has H and 419 has h.
constexpr std::string_view kHourKeys =
    "001 419 AC AD AE AF AG AI AL AM AO AR AS AT AU AW AX AZ BA BB BD BE BF BG BH BI BJ BL "
    "BM BN BO BQ BR BS BT BW BY BZ CA CC CD CF CG CH CI CK CL CM CN CO CP CR CU CV CW CX CY "
    "CZ DE DG DJ DK DM DO DZ EA EC EE EG EH ER ES ET FI FJ FK FM FO FR GA GB GD GE GF GG GH "
    "GI GL GM GN GP GQ GR GS GT GU GW GY HK HN HR HU IC ID IE IL IM IN IO IQ IR IS IT JE JM "
    "JO JP KE KG KH KI KM KN KP KR KW KY KZ LA LB LC LI LK LR LS LT LU LV LY MA MC MD ME MF "
    "MG MH MK ML MM MN MO MP MQ MR MS MT MU MV MW MX MY MZ NA NC NE NF NG NI NL NO NP NR NU "
    "NZ OM PA PE PF PG PH PK PL PM PN PR PS PT PW PY QA RE RO RS RU RW SA SB SC SD SE SG SH "
    "SI SJ SK SL SM SN SO SR SS ST SV SX SY SZ TA TC TD TF TG TH TJ TL TM TN TO TR TT TW TZ "
    "UA UG UM US UY UZ VA VC VE VG VI VN VU WF WS XK YE YT ZA ZM ZW af-ZA ar-001 ca-ES "
    "en-001 en-HK en-IL en-MY es-BR es-ES es-GQ fr-CA gl-ES gu-IN hi-IN it-CH it-IT kn-IN "
    "ku-SY ml-IN mr-IN pa-IN ta-IN te-IN zu-ZA";
constexpr std::string_view kHours =
    "HhHHhHhHhHHhhHhHHHHhhHHHhHHHhhhHHhhHHHhHHHHHHHhHHhHhhHHHhHHHhHhhhHhHhhhHhHhHhHHHHhHHHh"
    "HHhHHHhHhhHhhhHHHHHHHhHhHHHHhhHHHhhHhhhhhHHhhHHhhHHHhHHHHHHhHHHHhhHhHHHHhhhHhHHHHhHHHH"
    "HhhhhHhhhHHHhhHhhhHHHHHhhHhHhHHHHhHHhHhHhHhhHhhHHHHHHhhHhhHHHhhhHHhhhhHhHhHhHHhHHhHhhH"
    "hHHHHHhhHHhHhhhhhH";

// Runs of spaces give no empty items, so "a  b " yields a and b. The items are views into s, whose
// storage must outlive them.
std::vector<std::string_view> splitSpaces(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    std::size_t j = i;
    while (j < s.size() && s[j] != ' ') ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// High byte first: 0x01 0x02 gives 258. The casts keep bytes from 0x80 up from turning negative
// where char is signed. The caller makes sure that i + 1 is in range.
unsigned u16(std::string_view s, std::size_t i) {
  return unsigned(static_cast<unsigned char>(s[i])) << 8 | static_cast<unsigned char>(s[i + 1]);
}

// An entry record is three such bytes: the upper 9 bits number the field, the lower 15 the string.
// 0x00 0x80 0x05 is field 1 with string 5.
std::uint32_t u24(std::string_view s, std::size_t i) {
  return std::uint32_t(static_cast<unsigned char>(s[i])) << 16 |
         std::uint32_t(static_cast<unsigned char>(s[i + 1])) << 8 |
         static_cast<unsigned char>(s[i + 2]);
}

}  // namespace

base::Result<std::string> unpack(std::span<const unsigned char> blob) {
  z_stream z{};
  // Negative window bits select a raw deflate stream, without zlib header or checksum; buildTables
  // checks the contents instead.
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return base::Fail(std::string("inflateInit2 failed"));
  z.next_in = const_cast<unsigned char*>(blob.data());
  z.avail_in = static_cast<uInt>(blob.size());
  std::string out;
  char buf[8192];
  int rc;
  do {
    z.next_out = reinterpret_cast<unsigned char*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    // Truncated input ends here too: once the bytes run out, inflate can make no progress and
    // returns Z_BUF_ERROR, so the loop cannot spin.
    if (rc != Z_OK && rc != Z_STREAM_END) {
      std::string msg = z.msg ? z.msg : (rc == Z_BUF_ERROR ? "unexpected end of data" : "inflate error");
      inflateEnd(&z);
      return base::Fail(std::move(msg));
    }
    // avail_out is what inflate left unused, so 20000 bytes arrive as 8192, 8192 and 3616.
    out.append(buf, sizeof buf - z.avail_out);
  } while (rc != Z_STREAM_END);
  inflateEnd(&z);
  return out;
}

// The five sections are, in order, locale names, parent numbers, entry records, string lengths and
// the string pool. Any mismatch returns an error instead of partly filled tables.
base::Result<tables> buildTables(std::string raw, std::span<const std::uint16_t> index) {
  using namespace cldrdata;
  auto damaged = [](std::string what) {
    return base::Fail("i18n: the formatting data is damaged: " + what);
  };
  std::size_t total = 0;
  for (std::size_t len : kSectionLengths) total += len;
  if (raw.size() != total)
    return damaged(fmt::format("{} bytes inflated, the sections need {}", raw.size(), total));

  tables t;
  // Set before any view is taken: the locale names, parents, entries and pool all point into this
  // buffer.
  t.raw = std::move(raw);
  std::string_view all = t.raw;
  std::string_view sec[5];
  std::size_t at = 0;
  for (int i = 0; i < 5; ++i) {
    sec[i] = all.substr(at, kSectionLengths[i]);
    at += kSectionLengths[i];
  }

  t.locales = splitSpaces(sec[0]);
  if (t.locales.size() != kLocaleCount)
    return damaged(fmt::format("{} locales, want {}", t.locales.size(), kLocaleCount));
  if (!std::is_sorted(t.locales.begin(), t.locales.end()) ||
      std::adjacent_find(t.locales.begin(), t.locales.end()) != t.locales.end())
    return damaged("the locale list is not sorted");
  // The root gets number 0 and an empty name, which moves the listed locales to 1 and up. It goes
  // in after the count check, which covers only the listed names.
  t.locales.insert(t.locales.begin(), std::string_view());
  const std::size_t n = t.locales.size();  // with the root

  t.parents = sec[1];
  if (t.parents.size() != 2 * n)
    return damaged(fmt::format("parent table of {} bytes for {} locales", t.parents.size(), n));
  for (std::size_t k = 0; k < n; ++k) {
    if (u16(t.parents, 2 * k) >= n) return damaged(fmt::format("parent of locale {} out of range", k));
  }
  // Number 0 as its own parent is where fill stops. A cycle among other locales passes these
  // checks and is caught in fill.
  if (u16(t.parents, 0) != 0) return damaged("the root has a parent");

  t.entries = sec[2];
  if (t.entries.size() != 3 * kEntryCount)
    return damaged(fmt::format("{} entry bytes for {} records", t.entries.size(), kEntryCount));

  std::string_view lengths = sec[3];
  t.pool = sec[4];
  if (lengths.size() != kStringCount) return damaged("string count");
  t.starts.reserve(kStringCount + 1);
  t.starts.push_back(0);
  // Running sums: lengths 0, 2, 3 give starts 0, 0, 2, 5, so string 2 is bytes 2 to 4. The extra
  // last start lets the last string find its end.
  for (unsigned char len : lengths) t.starts.push_back(t.starts.back() + len);
  if (t.starts.back() != t.pool.size())
    return damaged(fmt::format("string lengths add up to {}, the pool has {}", t.starts.back(),
                               t.pool.size()));
  if (t.starts[1] != 0) return damaged("string 0 is not empty");

  for (std::size_t e = 0; e < kEntryCount; ++e) {
    std::uint32_t rec = u24(t.entries, 3 * e);
    // fill uses both numbers as indexes without checking them again.
    if ((rec >> 15) >= std::uint32_t(kFieldCount) || (rec & 0x7fff) >= kStringCount)
      return damaged(fmt::format("entry {} out of range", e));
  }

  // Locale k owns the records from index[k] up to, not including, index[k + 1]; equal neighbours
  // mean it has none of its own. The size is tested first, so front and back are not called on an
  // empty span.
  if (index.size() != n + 1 || index.front() != 0 || index.back() != kEntryCount ||
      !std::is_sorted(index.begin(), index.end()))
    return damaged("the entry index does not fit the entries");
  t.index = index;

  t.weekKeys = splitSpaces(kWeekKeys);
  // The minus one drops the terminating zero of the literal.
  t.weekDays = std::string_view(kWeekDays, sizeof kWeekDays - 1);
  t.hourKeys = splitSpaces(kHourKeys);
  t.hours = kHours;
  if (t.weekKeys.size() != t.weekDays.size() || t.hourKeys.size() != t.hours.size())
    return damaged("region tables");
  return t;
}

const tables& loadTables() {
  // A local static is initialised once even when several threads arrive together; the others wait.
  // Damaged data goes to base::Fatal, not to the caller.
  static const tables t = [] {
    auto raw = unpack({cldrdata::kBlob, cldrdata::kBlobSize});
    if (!raw) base::Fatal("i18n: the formatting data does not inflate: " + raw.error().Message());
    auto built = buildTables(std::move(*raw), cldrdata::kEntryIndex);
    if (!built) base::Fatal(built.error().Message());
    return std::move(*built);
  }();
  return t;
}

int tables::parent(int k) const { return int(u16(parents, 2 * std::size_t(k))); }

std::string_view tables::string(std::size_t n) const {
  return pool.substr(starts[n], starts[n + 1] - starts[n]);
}

// Matches the whole tag by bytes, with no fallback to a shorter one. The result counts the root,
// so the first listed locale is 1; the empty tag gives -1, not the root.
int tables::find(std::string_view tag) const {
  if (tag.empty()) return -1;
  auto it = std::lower_bound(locales.begin() + 1, locales.end(), tag);
  if (it == locales.end() || *it != tag) return -1;
  return int(it - locales.begin());
}

void localeData::fill(const tables& t) {
  // Separate flags are needed because string 0 is a real, empty value: it must hide the parent's
  // value like any other.
  std::array<bool, kFieldCount> set{};
  // Walk up to the root: a value of the locale wins over its parent's.
  int k = index;
  // A chain without a cycle visits each locale at most once, so running out of steps proves a
  // cycle.
  for (std::size_t steps = 0; steps <= t.locales.size(); ++steps) {
    for (std::size_t e = t.index[k]; e < t.index[k + 1]; ++e) {
      std::uint32_t rec = u24(t.entries, 3 * e);
      std::size_t field = rec >> 15;
      if (set[field]) continue;
      set[field] = true;
      v[field] = std::string(t.string(rec & 0x7fff));
    }
    if (k == 0) return;
    k = t.parent(k);
  }
  base::Fatal("i18n: the formatting data has a parent cycle at " + tag);
}

// Threads may build the same record at the same time, but one pointer is published per slot and
// all callers get that one.
const localeData& dataAt(int k) {
  const tables& t = loadTables();
  // Never destroyed: records live until the process ends.
  static auto& slots = *new std::vector<std::atomic<const localeData*>>(t.locales.size());
  if (k < 0 || std::size_t(k) >= slots.size())
    base::Fatalf("i18n: dataAt({}): locale numbers run from 0 to {}", k, slots.size() - 1);
  // Acquire pairs with the release in the exchange below, so a pointer seen here leads to a
  // completely filled record.
  if (const localeData* d = slots[k].load(std::memory_order_acquire)) return *d;
  auto made = std::make_unique<localeData>();
  made->index = k;
  made->tag = std::string(t.locales[k]);
  made->fill(t);
  const localeData* expected = nullptr;
  if (slots[k].compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel))
    return *made.release();  // kept for the life of the process
  // The failed exchange put the winner's pointer into expected; this thread's own copy is freed by
  // made.
  return *expected;
}

}  // namespace ruvi::i18n
