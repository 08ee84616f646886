/*
 * Checks the embedded locale data from its inflated bytes up to the answers built on them:
 * sections, parent links, refusal of damaged data, inherited records, name resolution, -u-
 * extensions and region preferences. The damage test hands altered copies to buildTables, so the
 * process-wide tables behind loadTables and dataAt stay as they are. Records and resolved names
 * are kept for the whole process, which is why some tests compare addresses. Field slots appear as
 * bare numbers: 191 to 201 for the default digits, 202 to 212 for the Latin ones, 213 for the
 * minimum grouping.
 */
#include "ruvi/i18n/cldr.hpp"

#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "ruvi/i18n/cldr_data.hpp"

namespace ruvi::i18n {
namespace {

using namespace cldrdata;

// Counts code points by leaving out UTF-8 continuation bytes (binary 10xxxxxx), so ten Arabic
// digits of two bytes each count as 10, not 20.
std::size_t codePoints(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

TEST(CldrData, SectionsFitTogether) {
  auto raw = unpack({kBlob, kBlobSize});
  ASSERT_TRUE(raw.has_value()) << raw.error().Message();
  std::size_t total = 0;
  for (std::size_t len : kSectionLengths) total += len;
  EXPECT_EQ(raw->size(), total);
  EXPECT_EQ(raw->size(), kInflatedSize);
  // Two bytes of parent for each locale number, the root included, then three bytes per entry and
  // one length byte per string.
  EXPECT_EQ(kSectionLengths[1], 2 * (kLocaleCount + 1));
  EXPECT_EQ(kSectionLengths[2], 3 * kEntryCount);
  EXPECT_EQ(kSectionLengths[3], kStringCount);

  const tables& t = loadTables();
  ASSERT_EQ(t.locales.size(), kLocaleCount + 1);
  EXPECT_EQ(t.locales[0], "");
  EXPECT_EQ(kEntryIndex[0], 0);
  // The index has one element more than there are locale numbers: the entries of number k end
  // where those of k + 1 begin, and the last element closes the list.
  EXPECT_EQ(kEntryIndex[kLocaleCount + 1], kEntryCount);
  EXPECT_EQ(t.string(0), "");
  // Every locale can be found by bisection at its own number.
  for (std::size_t k = 1; k < t.locales.size(); ++k) EXPECT_EQ(t.find(t.locales[k]), int(k));
  EXPECT_EQ(t.find("xx"), -1);
  EXPECT_EQ(t.find(""), -1);
}

TEST(CldrData, Parents) {
  const tables& t = loadTables();
  // Cutting off a subtag is not enough to find a parent: en-GB goes to en-001, nb to no and
  // hi-Latn to en-IN, while zh-Hant goes to the root and not to zh.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"en-GB", "en-001"},       {"en-001", "en"},          {"en", ""},
      {"es-MX", "es-419"},       {"pt-AO", "pt-PT"},        {"nb", "no"},
      {"zh-Hant-HK", "zh-Hant"}, {"zh-Hant-MO", "zh-Hant-HK"}, {"zh-Hant", ""},
      {"sr-Latn-ME", "sr-Latn"}, {"sr-Latn", ""},           {"ca-ES-valencia", "ca"},
      {"hi-Latn", "en-IN"},
  };
  for (const auto& [child, parent] : cases) {
    EXPECT_EQ(t.locales[t.parent(t.find(child))], parent) << child;
  }
  // The root is its own parent, so a walk up the chain has to stop at number 0.
  EXPECT_EQ(t.parent(0), 0);
}

TEST(CldrData, DamagedDataIsRefused) {
  std::string raw = *unpack({kBlob, kBlobSize});
  std::span<const std::uint16_t> index(kEntryIndex, kLocaleCount + 2);
  ASSERT_TRUE(buildTables(raw, index).has_value());

  auto refused = [&](std::string data, std::span<const std::uint16_t> idx, std::string_view what) {
    auto r = buildTables(std::move(data), idx);
    ASSERT_FALSE(r.has_value()) << what;
    EXPECT_TRUE(r.error().Message().starts_with("i18n: the formatting data is damaged: "))
        << r.error().Message();
  };
  refused(raw.substr(0, raw.size() - 1), index, "short");
  std::string merged = raw;
  merged[merged.find(' ')] = 'x';  // two identifiers become one
  refused(merged, index, "locale count");
  std::string badParent = raw;
  // Offset 4 is the high byte of the parent of locale number 2; 0xff makes it at least 65280, far
  // above the 429 locales.
  badParent[kSectionLengths[0] + 4] = '\xff';
  refused(badParent, index, "parent out of range");
  std::string badLength = raw;
  badLength[kSectionLengths[0] + kSectionLengths[1] + kSectionLengths[2] + 1] += 1;
  refused(badLength, index, "string lengths");
  std::vector<std::uint16_t> shortIndex(index.begin(), index.end() - 1);
  refused(raw, shortIndex, "index");

  // The low three bits of 0xff announce a final block of type 3, which DEFLATE reserves, so
  // inflating fails at the first block header.
  auto garbage = unpack(std::span<const unsigned char>(
      reinterpret_cast<const unsigned char*>("\xff\xff\xff\xff"), 4));
  EXPECT_FALSE(garbage.has_value());
}

TEST(CldrData, RecordsInheritAndAreComplete) {
  const localeData& root = dataAt(0);
  EXPECT_EQ(root.tag, "");
  EXPECT_EQ(root.v[191], "0123456789");
  // Slots 192 and 193 are empty in the root, so the completeness loop below starts at locale
  // number 1.
  EXPECT_EQ(root.v[192], "");
  EXPECT_EQ(root.v[193], "");
  EXPECT_EQ(root.v[198], "∞");
  EXPECT_EQ(root.v[200], "#,##0.###");
  EXPECT_EQ(root.v[201], "#,##0%");
  EXPECT_EQ(root.v[202], "");
  EXPECT_EQ(root.v[213], "1");

  // Every locale ends up with a whole default system and, when its digits
  // are not Latin, a whole Latin-digit one; nothing else is filled.
  const tables& t = loadTables();
  for (std::size_t k = 1; k < t.locales.size(); ++k) {
    const localeData& d = dataAt(int(k));
    SCOPED_TRACE(d.tag);
    EXPECT_EQ(d.index, int(k));
    EXPECT_EQ(codePoints(d.v[191]), 10u);
    for (int f = 192; f <= 201; ++f) EXPECT_FALSE(d.v[f].empty()) << f;
    bool latin = d.v[191] == "0123456789";
    EXPECT_EQ(d.v[202].empty(), latin);
    if (!latin) {
      EXPECT_EQ(d.v[202], "0123456789");
      for (int f = 203; f <= 212; ++f) EXPECT_FALSE(d.v[f].empty()) << f;
    }
    EXPECT_FALSE(d.v[213].empty());
    for (int f = 0; f < kFieldCount; ++f) {
      if (f < 191 || f > 213) {
        EXPECT_TRUE(d.v[f].empty()) << f;
      }
    }
  }
}

TEST(CldrData, SampleValues) {
  auto rec = [&](std::string_view tag) -> const localeData& {
    return dataAt(loadTables().find(tag));
  };
  EXPECT_EQ(rec("de-CH").v[193], "'");
  EXPECT_EQ(rec("de-CH").v[192], ".");
  EXPECT_EQ(rec("de-CH").v[201], "#,##0%");
  EXPECT_EQ(rec("de-AT").v[192], ",");
  EXPECT_EQ(rec("de-AT").v[193], "\u00a0");
  EXPECT_EQ(rec("ar-EG").v[191], "٠١٢٣٤٥٦٧٨٩");
  EXPECT_EQ(rec("ar-EG").v[192], "\u066b");
  EXPECT_EQ(rec("ar-EG").v[193], "\u066c");
  EXPECT_EQ(rec("ar-EG").v[202], "0123456789");
  EXPECT_EQ(rec("ar-EG").v[203], ".");
  EXPECT_EQ(rec("ar-EG").v[204], ",");
  // ar has Latin digits by default, so its second system stays empty, whereas ar-EG fills both.
  EXPECT_EQ(rec("ar").v[191], "0123456789");
  EXPECT_EQ(rec("ar").v[202], "");
  EXPECT_EQ(rec("ar").v[194], "\u200e-");
  EXPECT_EQ(rec("fr").v[193], "\u202f");
  EXPECT_EQ(rec("sv").v[194], "\u2212");
  EXPECT_EQ(rec("fa").v[191], "۰۱۲۳۴۵۶۷۸۹");
  EXPECT_EQ(rec("hi").v[200], "#,##,##0.###");
  EXPECT_EQ(rec("en-IN").v[200], "#,##,##0.###");
  EXPECT_EQ(rec("de").v[201], "#,##0\u00a0%");
  EXPECT_EQ(rec("tr").v[201], "%#,##0");
  EXPECT_EQ(rec("es").v[213], "2");
  EXPECT_EQ(rec("es-419").v[213], "1");
  EXPECT_EQ(rec("pt-PT").v[213], "2");
  // pt-AO inherits from pt-PT, so its own 1 has to win over the 2 found there.
  EXPECT_EQ(rec("pt-AO").v[213], "1");
}

TEST(CldrData, RecordRaceKeepsOne) {
  const int k = loadTables().find("yue-Hant-MO");
  std::vector<const localeData*> seen(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = &dataAt(k); });
  for (auto& th : threads) th.join();
  for (const localeData* p : seen) EXPECT_EQ(p, seen[0]);
}

TEST(LocaleKey, Resolution) {
  struct Case {
    std::string_view name, record, lang;
  };
  // The record can differ from the name: zh-TW needs its inferred script, and the pseudo-locales
  // en-XA and ar-XB use en. Names that do not parse get the en record but "und" as language,
  // whereas tlh, which parses, reports en.
  const Case cases[] = {
      {"de-CH", "de-CH", "de"},       {"de-AT", "de-AT", "de"},
      {"ar-EG", "ar-EG", "ar"},       {"zh-TW", "zh-Hant", "zh"},
      {"zh", "zh", "zh"},             {"zh-HK", "zh-Hant-HK", "zh"},
      {"sr-ME", "sr-Latn-ME", "sr"},  {"sr", "sr", "sr"},
      {"en-XA", "en", "en"},          {"ar-XB", "en", "en"},
      {"en-GB", "en-GB", "en"},       {"es-MX", "es-MX", "es"},
      {"de_DE.UTF-8", "de", "de"},    {"en-US-u-nu-latn", "en", "en"},
      {"not a locale!", "en", "und"}, {"", "en", "und"},
      {"tlh", "en", "en"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const localeKey& key = keyOf(c.name);
    EXPECT_EQ(dataAt(key.data).tag, c.record);
    EXPECT_EQ(key.lang, c.lang);
    EXPECT_EQ(&keyOf(c.name), &key);  // cached
  }
  EXPECT_EQ(keyOf("en").region, "US");
  EXPECT_EQ(keyOf("de-CH").region, "CH");
  EXPECT_EQ(keyOf("junk!").region, "");
}

TEST(LocaleKey, UnicodeExtension) {
  EXPECT_EQ(keyOf("de-DE-u-fw-sun").firstDay, 0);
  EXPECT_EQ(keyOf("en-US-u-hc-h23").hourCycle, 'H');
  EXPECT_TRUE(keyOf("ar-EG-u-nu-latn").latn);
  EXPECT_FALSE(keyOf("ar-EG-u-nu-arab").latn);

  struct Case {
    std::string_view ext;
    int firstDay;
    std::uint8_t hour;
    bool latn;
  };
  // The second nu decides, unknown values and a key without a value change nothing, the ca key is
  // skipped, and hc may come before fw.
  const Case cases[] = {
      {"u-fw-mon-hc-h12-nu-latn", 1, 'h', true},
      {"u-hc-h11", -1, 'K', false},
      {"u-hc-h24-fw-sat", 6, 'k', false},
      {"u-fw-xyz-hc-h99", -1, 0, false},
      {"u-nu-latn-nu-arab", -1, 0, false},
      {"u-ca-gregory-fw-fri", 5, 0, false},
      {"u-fw", -1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ext);
    localeKey key;
    readUnicodeExtension(c.ext, key);
    EXPECT_EQ(key.firstDay, c.firstDay);
    EXPECT_EQ(key.hourCycle, c.hour);
    EXPECT_EQ(key.latn, c.latn);
  }
}

TEST(RegionPreferences, FirstWeekdayAndHourCycle) {
  struct Case {
    std::string_view locale;
    int firstDay, hours;
  };
  // A name that does not parse gets 1 and 24, not the 0 and 12 of the en record it resolves to. AQ
  // shares the week of "001", so en-AQ starts on Monday.
  const Case cases[] = {
      {"en", 0, 12},          {"de", 1, 24},        {"ar-EG", 6, 12},
      {"en-AQ", 1, 24},       {"de-DE-u-fw-sun", 0, 24},
      {"en-US-u-hc-h23", 0, 24},
      {"en-IN", 0, 12},       {"hi", 0, 12},        {"en-GB", 1, 24},
      {"ja", 0, 24},          {"zh-TW", 0, 12},     {"pt", 0, 24},
      {"pt-PT", 0, 24},       {"dv", 5, 24},        {"not a locale!", 1, 24},
      {"de-u-hc-h11", 1, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    EXPECT_EQ(FirstWeekday(c.locale), c.firstDay);
    EXPECT_EQ(HourCycle(c.locale), c.hours);
  }
  // 0x41 packs Monday (1) in the low four bits and four minimal days in the high four.
  EXPECT_EQ(weekData("GB"), 0x41);
  EXPECT_EQ(weekData("AQ"), weekData("001"));
  EXPECT_EQ(preferredHour("en", "001"), 'h');
  EXPECT_EQ(preferredHour("xx", "ZZ"), 'H');
}

TEST(RegionPreferences, FormatLocale) {
  struct Case {
    Region r;
    std::string_view lang, want;
  };
  // The region of r.Locale replaces the one in lang; fr and garbage! have none to give, so the tag
  // keeps what it has. zh becomes zh-Hans-TW, since zh-TW alone would resolve to zh-Hant. With an
  // hour cycle of 0 no extension is written, not even the first day. A first day of 8 comes out as
  // mon, like 1, and an extension in lang is dropped.
  const Case cases[] = {
      {{"de-DE", 1, 24}, "en", "en-DE-u-fw-mon-hc-h23"},
      {{"zh-TW", 0, 12}, "zh", "zh-Hans-TW-u-fw-sun-hc-h12"},
      {{"fr", 1, 24}, "de", "de-u-fw-mon-hc-h23"},
      {{"de-DE", 1, 0}, "en", "en-DE"},
      {{"de-DE", 8, 12}, "en-XA", "en-DE-u-fw-mon-hc-h12"},
      {{"de-DE", 1, 24}, "not a locale!", "en-DE-u-fw-mon-hc-h23"},
      {{"sr-RS", 1, 24}, "sr-Latn", "sr-Latn-RS-u-fw-mon-hc-h23"},
      {{"en-GB", 1, 24}, "en-US-u-nu-latn", "en-GB-u-fw-mon-hc-h23"},
      {{"garbage!", 0, 12}, "fr-CA", "fr-CA-u-fw-sun-hc-h12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + " in " + c.r.Locale);
    EXPECT_EQ(c.r.FormatLocale(c.lang), c.want);
  }
}

}  // namespace
}  // namespace ruvi::i18n
