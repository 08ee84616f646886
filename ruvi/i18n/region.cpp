// Resolution of locale names to CLDR records and the region preferences
// (first day of the week, hour cycle, formatting locale).
#include <algorithm>
#include <array>
#include <shared_mutex>
#include <unordered_map>

#include "base/text.hpp"
#include "ruvi/i18n/cldr.hpp"
#include "ruvi/i18n/pseudo.hpp"
#include "ruvi/i18n/tags.hpp"

namespace ruvi::i18n {
namespace {

constexpr std::array<std::string_view, 7> kDays = {"sun", "mon", "tue", "wed",
                                                   "thu", "fri", "sat"};

// Bisection in a sorted key list; -1 when missing.
int findKey(const std::vector<std::string_view>& keys, std::string_view key) {
  auto it = std::lower_bound(keys.begin(), keys.end(), key);
  if (it == keys.end() || *it != key) return -1;
  return int(it - keys.begin());
}

struct nameHash {
  using is_transparent = void;
  // Together with is_transparent this lets find take a string_view without building a std::string
  // for each lookup.
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct keyCache {
  std::shared_mutex mu;
  std::unordered_map<std::string, std::unique_ptr<const localeKey>, nameHash, std::equal_to<>> m;
};

keyCache& keys() {
  static keyCache* c = new keyCache;  // entries are never removed
  return *c;
}

}  // namespace

// Takes the extension with its leading "u", which the loop skips: u-nu-latn-fw-mon sets latn and
// firstDay 1. Unknown keys and values leave the key as it was, except that any nu value other than
// latn clears latn.
void readUnicodeExtension(std::string_view ext, localeKey& key) {
  std::vector<std::string> parts = base::Split(ext, "-");
  for (std::size_t i = 1; i + 1 < parts.size(); ++i) {
    const std::string& k = parts[i];
    const std::string& v = parts[i + 1];
    if (k == "fw") {
      auto day = std::find(kDays.begin(), kDays.end(), v);
      if (day != kDays.end()) key.firstDay = int(day - kDays.begin());
    } else if (k == "hc") {
      // The letters are the CLDR pattern symbols: K counts 0 to 11, h 1 to 12, H 0 to 23 and k 1
      // to 24.
      if (v == "h11") key.hourCycle = 'K';
      else if (v == "h12") key.hourCycle = 'h';
      else if (v == "h23") key.hourCycle = 'H';
      else if (v == "h24") key.hourCycle = 'k';
    } else if (k == "nu") {
      key.latn = v == "latn";
    }
  }
}

localeKey makeKey(std::string_view name) {
  localeKey key;
  auto [tag, ok] = parse(name);
  if (ok) {
    // This must come before the pseudo-locale is replaced by plain English, which has no
    // extension: en-XA-u-fw-mon still starts its week on Monday.
    if (std::string ext = tag.Extension('u'); !ext.empty()) readUnicodeExtension(ext, key);
    // Pseudo-locales transform English texts and format like English.
    if (IsPseudo(tag.String())) tag = *Tag::Parse("en");  // files: ICU reads its own locale data
  }
  std::string search = ok ? stripExtensions(tag.String()) : "";
  if (search.empty() || search == "und") search = "en";
  key.lang = ok ? tag.Language().code : "und";
  if (ok) {
    Subtag region = tag.Region();
    if (region.confidence != Confidence::No) key.region = region.code;
  }

  std::vector<std::string> candidates;
  Subtag script = ok ? tag.Script() : Subtag{};
  if (script.confidence == Confidence::High) {
    // An inferred script that is not the language's own (zh-TW is written in
    // Hant, zh in Hans) picks the record of that script first.
    std::optional<Tag> bare = Tag::Parse(key.lang);  // files: ICU reads its own locale data
    if (!bare || bare->Script().code != script.code) {
      Subtag region = tag.Region();
      // Only a region written in the name is carried over, so zh-TW yields zh-Hant-TW, while an
      // inferred region is left out.
      std::string written = region.confidence == Confidence::Exact ? region.code : "";
      if (auto composed = Tag::Compose(key.lang, script.code, written))
        candidates.push_back(composed->String());
    }
  }
  candidates.push_back(search);

  const tables& t = loadTables();
  // The whole parent chain of the composed name is tried before the name as given: for zh-TW that
  // is zh-Hant-TW, zh-Hant, then zh-TW and zh.
  for (const std::string& c : candidates) {
    for (const std::string& entry : chain(c)) {
      if (int k = t.find(entry); k > 0) {
        key.data = k;
        return key;
      }
    }
  }
  // No ancestor has a record, so the English one is used and lang is set to agree with it; region
  // and the extension preferences stay.
  key.data = t.find("en");
  key.lang = "en";
  return key;
}

const localeKey& keyOf(std::string_view name) {
  keyCache& c = keys();
  {
    std::shared_lock lock(c.mu);
    if (auto it = c.m.find(name); it != c.m.end()) return *it->second;
  }
  // The key is built without holding the lock, so a slow parse does not block other readers. Two
  // threads may build the same one.
  auto made = std::make_unique<const localeKey>(makeKey(name));
  std::unique_lock lock(c.mu);
  // If another thread was faster, its entry stays and this one is dropped. Entries are never
  // replaced, so references handed out earlier remain valid.
  auto [it, inserted] = c.m.try_emplace(std::string(name), std::move(made));
  return *it->second;
}

std::uint8_t weekData(std::string_view region) {
  const tables& t = loadTables();
  int i = findKey(t.weekKeys, region);
  // A region without a row of its own takes that of 001, the world.
  if (i < 0) i = findKey(t.weekKeys, "001");
  return static_cast<std::uint8_t>(t.weekDays[i]);
}

char preferredHour(std::string_view lang, std::string_view region) {
  const tables& t = loadTables();
  std::string pair = std::string(lang) + "-" + std::string(region);
  // From the most specific to the most general: for fr and CA the keys are fr-CA, CA and 001.
  for (std::string_view k : {std::string_view(pair), region, std::string_view("001")}) {
    if (int i = findKey(t.hourKeys, k); i >= 0) return t.hours[i];
  }
  return 'H';
}

std::uint8_t localeKey::defaultHour() const {
  // An hc preference in the locale name wins over the custom of the region; 0 means that none was
  // given.
  if (hourCycle != 0) return hourCycle;
  return std::uint8_t(preferredHour(lang, region.empty() ? "001" : region));
}

int FirstWeekday(std::string_view locale) {
  const localeKey& key = keyOf(locale);
  if (key.firstDay >= 0) return key.firstDay;
  // A negative firstDay means no fw preference. The first weekday sits in the low four bits of the
  // week data, so the mask drops the rest.
  return weekData(key.region.empty() ? "001" : key.region) & 0x0F;
}

int HourCycle(std::string_view locale) {
  std::uint8_t h = keyOf(locale).defaultHour();
  return h == 'K' || h == 'h' ? 12 : 24;
}

std::string Region::FormatLocale(std::string_view lang) const {
  auto [tag, ok] = parse(lang);
  if (!ok || IsPseudo(lang)) tag = *Tag::Parse("en");  // files: ICU reads its own locale data

  auto [regionTag, regionOk] = parse(Locale);
  Subtag region = regionOk ? regionTag.Region() : Subtag{};
  // Only a region written in Locale moves the language there; one merely inferred from a bare
  // language leaves the tag alone.
  if (regionOk && region.confidence == Confidence::Exact) {
    std::string base = tag.Language().code;
    Subtag script = tag.Script();
    std::string_view keep;
    if (script.confidence == Confidence::Exact) {
      keep = script.code;
    } else if (script.confidence != Confidence::No) {
      // An inferred script stays only when the language in that region would
      // not be written in it anyway.
      auto local = Tag::Compose(base, "", region.code);
      // For example, zh implies Hans but zh-TW implies Hant, so zh in TW becomes zh-Hans-TW; en in
      // GB needs no script and becomes en-GB.
      if (!local || local->Script().code != script.code) keep = script.code;
    }
    if (auto composed = Tag::Compose(base, keep, region.code)) tag = *composed;
  }

  // Extensions that came with lang are dropped, so they cannot clash with the preferences appended
  // below.
  std::string out = stripExtensions(tag.String());
  // FirstWeekday and HourCycle are fields here, not the functions above. With any other hour cycle
  // neither preference is written, not even the weekday.
  if (HourCycle == 12 || HourCycle == 24) {
    // Brings any integer into 0 to 6, since % keeps the sign: -1 becomes 6 (sat) and 8 becomes 1
    // (mon).
    int day = ((FirstWeekday % 7) + 7) % 7;
    out += "-u-fw-";
    out += kDays[day];
    // The result, such as en-GB-u-fw-mon-hc-h23, is in the form that readUnicodeExtension reads
    // back.
    out += HourCycle == 12 ? "-hc-h12" : "-hc-h23";
  }
  return out;
}

}  // namespace ruvi::i18n
