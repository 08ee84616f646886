#include "ruvi/i18n/tags.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include <unicode/localebuilder.h>
#include <unicode/localematcher.h>
#include <unicode/unistr.h>
#include <unicode/ures.h>

#include "base/text.hpp"
#include "ruvi/i18n/frontcache.hpp"

namespace ruvi::i18n {
namespace {

// POSIX locale modifiers that name a script (sr_RS@latin).
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kScriptNames = {{
    {"latin", "Latn"},
    {"cyrillic", "Cyrl"},
    {"arabic", "Arab"},
    {"devanagari", "Deva"},
    {"hebrew", "Hebr"},
}};

// Scripts written right to left, sorted for binary search.
constexpr std::array<std::string_view, 36> kRtlScripts = {
    "Adlm", "Arab", "Aran", "Armi", "Avst", "Chrs", "Cprt", "Elym", "Hatr",
    "Hebr", "Hung", "Khar", "Lydi", "Mand", "Mani", "Mend", "Merc", "Mero",
    "Narb", "Nbat", "Nkoo", "Orkh", "Ougr", "Palm", "Phli", "Phlp", "Phnx",
    "Prti", "Rohg", "Samr", "Sarb", "Sogd", "Sogo", "Syrc", "Thaa", "Yezi",
};

struct ParentRow {
  std::string_view locale;
  std::string_view parent;  // empty: the root
};

// CLDR parent locales, sorted by locale in byte order (binary search).
constexpr ParentRow kParents[] = {
    {"az-Arab", ""}, {"az-Cyrl", ""}, {"bal-Latn", ""}, {"blt-Latn", ""}, {"bm-Nkoo", ""},
    {"bs-Cyrl", ""}, {"byn-Latn", ""}, {"cu-Glag", ""}, {"dje-Arab", ""}, {"dyo-Arab", ""},
    {"en-150", "en-001"}, {"en-AG", "en-001"}, {"en-AI", "en-001"}, {"en-AT", "en-150"},
    {"en-AU", "en-001"}, {"en-BB", "en-001"}, {"en-BE", "en-150"}, {"en-BM", "en-001"},
    {"en-BS", "en-001"}, {"en-BW", "en-001"}, {"en-BZ", "en-001"}, {"en-CC", "en-001"},
    {"en-CH", "en-150"}, {"en-CK", "en-001"}, {"en-CM", "en-001"}, {"en-CX", "en-001"},
    {"en-CY", "en-001"}, {"en-CZ", "en-150"}, {"en-DE", "en-150"}, {"en-DG", "en-001"},
    {"en-DK", "en-150"}, {"en-DM", "en-001"}, {"en-Dsrt", ""}, {"en-EE", "en-150"},
    {"en-ER", "en-001"}, {"en-ES", "en-150"}, {"en-FI", "en-150"}, {"en-FJ", "en-001"},
    {"en-FK", "en-001"}, {"en-FM", "en-001"}, {"en-FR", "en-150"}, {"en-GB", "en-001"},
    {"en-GD", "en-001"}, {"en-GE", "en-150"}, {"en-GG", "en-001"}, {"en-GH", "en-001"},
    {"en-GI", "en-001"}, {"en-GM", "en-001"}, {"en-GS", "en-001"}, {"en-GY", "en-001"},
    {"en-HK", "en-001"}, {"en-HU", "en-150"}, {"en-ID", "en-001"}, {"en-IE", "en-001"},
    {"en-IL", "en-001"}, {"en-IM", "en-001"}, {"en-IN", "en-001"}, {"en-IO", "en-001"},
    {"en-IT", "en-150"}, {"en-JE", "en-001"}, {"en-JM", "en-001"}, {"en-KE", "en-001"},
    {"en-KI", "en-001"}, {"en-KN", "en-001"}, {"en-KY", "en-001"}, {"en-LC", "en-001"},
    {"en-LR", "en-001"}, {"en-LS", "en-001"}, {"en-LT", "en-150"}, {"en-LV", "en-150"},
    {"en-MG", "en-001"}, {"en-MO", "en-001"}, {"en-MS", "en-001"}, {"en-MT", "en-001"},
    {"en-MU", "en-001"}, {"en-MV", "en-001"}, {"en-MW", "en-001"}, {"en-MY", "en-001"},
    {"en-NA", "en-001"}, {"en-NF", "en-001"}, {"en-NG", "en-001"}, {"en-NL", "en-150"},
    {"en-NO", "en-150"}, {"en-NR", "en-001"}, {"en-NU", "en-001"}, {"en-NZ", "en-001"},
    {"en-PG", "en-001"}, {"en-PK", "en-001"}, {"en-PL", "en-150"}, {"en-PN", "en-001"},
    {"en-PT", "en-150"}, {"en-PW", "en-001"}, {"en-RO", "en-150"}, {"en-RW", "en-001"},
    {"en-SB", "en-001"}, {"en-SC", "en-001"}, {"en-SD", "en-001"}, {"en-SE", "en-150"},
    {"en-SG", "en-001"}, {"en-SH", "en-001"}, {"en-SI", "en-150"}, {"en-SK", "en-150"},
    {"en-SL", "en-001"}, {"en-SS", "en-001"}, {"en-SX", "en-001"}, {"en-SZ", "en-001"},
    {"en-Shaw", ""}, {"en-TC", "en-001"}, {"en-TK", "en-001"}, {"en-TO", "en-001"},
    {"en-TT", "en-001"}, {"en-TV", "en-001"}, {"en-TZ", "en-001"}, {"en-UA", "en-150"},
    {"en-UG", "en-001"}, {"en-VC", "en-001"}, {"en-VG", "en-001"}, {"en-VU", "en-001"},
    {"en-WS", "en-001"}, {"en-ZA", "en-001"}, {"en-ZM", "en-001"}, {"en-ZW", "en-001"},
    {"es-AR", "es-419"}, {"es-BO", "es-419"}, {"es-BR", "es-419"}, {"es-BZ", "es-419"},
    {"es-CL", "es-419"}, {"es-CO", "es-419"}, {"es-CR", "es-419"}, {"es-CU", "es-419"},
    {"es-DO", "es-419"}, {"es-EC", "es-419"}, {"es-GT", "es-419"}, {"es-HN", "es-419"},
    {"es-JP", "es-419"}, {"es-MX", "es-419"}, {"es-NI", "es-419"}, {"es-PA", "es-419"},
    {"es-PE", "es-419"}, {"es-PR", "es-419"}, {"es-PY", "es-419"}, {"es-SV", "es-419"},
    {"es-US", "es-419"}, {"es-UY", "es-419"}, {"es-VE", "es-419"}, {"ff-Adlm", ""},
    {"ff-Arab", ""}, {"ha-Arab", ""}, {"hi-Latn", "en-IN"}, {"ht", "fr-HT"},
    {"iu-Latn", ""}, {"kaa-Latn", ""}, {"kk-Arab", ""}, {"kok-Latn", ""}, {"ks-Deva", ""},
    {"ku-Arab", ""}, {"kxv-Deva", ""}, {"kxv-Orya", ""}, {"kxv-Telu", ""}, {"ky-Arab", ""},
    {"ky-Latn", ""}, {"ml-Arab", ""}, {"mn-Mong", ""}, {"mni-Mtei", ""}, {"ms-Arab", ""},
    {"nb", "no"}, {"nn", "no"}, {"no-NO", "no"}, {"pa-Arab", ""}, {"pt-AO", "pt-PT"},
    {"pt-CH", "pt-PT"}, {"pt-CV", "pt-PT"}, {"pt-FR", "pt-PT"}, {"pt-GQ", "pt-PT"},
    {"pt-GW", "pt-PT"}, {"pt-LU", "pt-PT"}, {"pt-MO", "pt-PT"}, {"pt-MZ", "pt-PT"},
    {"pt-ST", "pt-PT"}, {"pt-TL", "pt-PT"}, {"sat-Deva", ""}, {"sd-Deva", ""},
    {"sd-Khoj", ""}, {"sd-Sind", ""}, {"shi-Latn", ""}, {"so-Arab", ""}, {"sr-Latn", ""},
    {"suz-Sunu", ""}, {"sw-Arab", ""}, {"tg-Arab", ""}, {"ug-Cyrl", ""}, {"uz-Arab", ""},
    {"uz-Cyrl", ""}, {"vai-Latn", ""}, {"wo-Arab", ""}, {"yo-Arab", ""}, {"yue-Hans", ""},
    {"zh-Hant", ""}, {"zh-Hant-MO", "zh-Hant-HK"},
};

std::string ToString(const icu::Locale& l) {
  UErrorCode st = U_ZERO_ERROR;
  std::string s = l.toLanguageTag<std::string>(st);
  if (U_FAILURE(st)) return "";
  return s;
}

bool FourLetters(std::string_view s) {
  return s.size() == 4 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
         });
}

// The locale with likely subtags added; the locale itself when ICU cannot add them.
icu::Locale Maximized(const icu::Locale& l) {
  icu::Locale m = l;
  UErrorCode st = U_ZERO_ERROR;
  m.addLikelySubtags(st);
  return U_FAILURE(st) ? l : m;
}

// Replacements of retired codes from ICU's CLDR alias data: deprecated,
// legacy and bibliographic language codes (fre, sh, tl), deprecated scripts
// (Qaai) and deprecated regions (UK, SU). Macro-language entries (cmn) and
// overlong ones stay out: a macro-language tag names something else than
// the macro-language, and ICU already shortens overlong codes. Only entries
// of one subtag are kept; ICU's parser handles the grandfathered tags.
struct aliasTables {
  std::unordered_map<std::string, std::string> language;  // "sh" -> "sr_Latn"
  std::unordered_map<std::string, std::string> script;
  std::unordered_map<std::string, std::vector<std::string>> region;  // first is the default
};

std::string UTF8(const UChar* s, int32_t len) {
  std::string out;
  icu::UnicodeString(false, s, len).toUTF8String(out);
  return out;
}

// Reads one kind ("language", "script", "territory") of ICU's alias data,
// keeping the entries whose reason is one of reasons.
template <typename F>
void ReadAliases(UResourceBundle* alias, const char* kind,
                 std::initializer_list<std::string_view> reasons, F&& add) {
  UErrorCode st = U_ZERO_ERROR;
  UResourceBundle* table = ures_getByKey(alias, kind, nullptr, &st);
  if (U_FAILURE(st)) {
    ures_close(table);
    return;
  }
  UResourceBundle* item = nullptr;
  while (ures_hasNext(table)) {
    st = U_ZERO_ERROR;
    item = ures_getNextResource(table, item, &st);
    if (U_FAILURE(st)) break;
    const char* key = ures_getKey(item);
    int32_t len = 0;
    UErrorCode rs = U_ZERO_ERROR;
    const UChar* reason = ures_getStringByKey(item, "reason", &len, &rs);
    if (key == nullptr || U_FAILURE(rs) ||
        std::find(reasons.begin(), reasons.end(), UTF8(reason, len)) == reasons.end())
      continue;
    if (std::string_view(key).find('_') != std::string_view::npos) continue;
    UErrorCode ps = U_ZERO_ERROR;
    const UChar* replacement = ures_getStringByKey(item, "replacement", &len, &ps);
    if (U_FAILURE(ps) || len == 0) continue;
    add(std::string(key), UTF8(replacement, len));
  }
  ures_close(item);
  ures_close(table);
}

const aliasTables& Aliases() {
  static const aliasTables* tables = [] {
    auto* t = new aliasTables;  // read-only once built; lives to the end of the process
    UErrorCode st = U_ZERO_ERROR;
    UResourceBundle* metadata = ures_openDirect(nullptr, "metadata", &st);  // files: ICU's own data, no path (nullptr)
    UResourceBundle* alias = ures_getByKey(metadata, "alias", nullptr, &st);
    if (U_SUCCESS(st)) {
      ReadAliases(alias, "language", {"deprecated", "legacy", "bibliographic"},
                  [&](std::string k, std::string v) { t->language.emplace(std::move(k), std::move(v)); });
      ReadAliases(alias, "script", {"deprecated"},
                  [&](std::string k, std::string v) { t->script.emplace(std::move(k), std::move(v)); });
      ReadAliases(alias, "territory", {"deprecated"}, [&](std::string k, std::string v) {
        t->region.emplace(std::move(k), base::Split(v, " "));
      });
    }
    ures_close(alias);
    ures_close(metadata);
    return t;
  }();
  return *tables;
}

// The locale with retired language, script and region codes replaced. A
// language replacement that carries a script or region (sh: sr_Latn) fills
// them in only where the tag names none; a retired region that split into
// several takes the one where the language is most likely spoken.
icu::Locale ReplaceRetired(const icu::Locale& l) {
  const aliasTables& a = Aliases();
  std::string lang = l.getLanguage(), script = l.getScript(), region = l.getCountry();
  bool changed = false;
  if (auto it = a.language.find(lang); it != a.language.end()) {
    std::vector<std::string> parts = base::Split(it->second, "_");
    lang = parts[0];
    for (std::size_t i = 1; i < parts.size(); i++) {
      if (parts[i].size() == 4 && script.empty()) script = parts[i];
      if (parts[i].size() != 4 && region.empty()) region = parts[i];
    }
    changed = true;
  }
  if (auto it = a.script.find(script); it != a.script.end()) {
    script = it->second;
    changed = true;
  }
  if (auto it = a.region.find(region); it != a.region.end() && !it->second.empty()) {
    const std::vector<std::string>& to = it->second;
    region = to[0];
    if (to.size() > 1) {
      UErrorCode st = U_ZERO_ERROR;
      icu::Locale likely = icu::LocaleBuilder().setLanguage(lang).setScript(script).build(st);
      likely.addLikelySubtags(st);
      if (U_SUCCESS(st) && std::find(to.begin(), to.end(), likely.getCountry()) != to.end())
        region = likely.getCountry();
    }
    changed = true;
  }
  if (!changed) return l;
  UErrorCode st = U_ZERO_ERROR;
  icu::Locale out =
      icu::LocaleBuilder().setLocale(l).setLanguage(lang).setScript(script).setRegion(region).build(st);
  return U_FAILURE(st) || out.isBogus() ? l : out;
}

// Whether a match that ICU found is a confident (High or Exact) one. ICU
// accepts matches up to a generous distance, where the matching rule takes
// only close ones: the same language in the same script, whatever the region
// (fr for fr-CA), or a language that CLDR's language-matching data puts
// within a distance of 10 of the wanted one (nb for no, de for gsw). Another
// script (sr for sr-Latn) or a merely related language (ru for uk, es for ca)
// is a low-confidence match.
bool Confident(const icu::LocaleMatcher& matcher, const icu::Locale& desired,
               const icu::Locale& supported) {
  icu::Locale d = Maximized(desired), s = Maximized(supported);
  if (std::string_view(d.getScript()) != s.getScript()) return false;
  if (std::string_view(d.getLanguage()) == s.getLanguage()) return true;
  // The distance of the two languages alone, both placed in the wanted region.
  UErrorCode st = U_ZERO_ERROR;
  icu::LocaleBuilder b;
  icu::Locale dl = b.setLanguage(d.getLanguage()).setScript(d.getScript()).setRegion(d.getCountry()).build(st);
  icu::Locale sl = b.setLanguage(s.getLanguage()).build(st);
  if (U_FAILURE(st)) return false;
  double score = matcher.internalMatch(dl, sl, st);
  if (U_FAILURE(st)) return false;
  constexpr double kHighestDistance = 10;  // CLDR distance units, 0 to 100
  return (1 - score) * 100 <= kHighestDistance + 1e-9;
}
}  // namespace

// ---- Tag ----

std::optional<Tag> Tag::Parse(std::string_view bcp47) {
  UErrorCode st = U_ZERO_ERROR;
  icu::Locale l = icu::Locale::forLanguageTag(icu::StringPiece(bcp47.data(), bcp47.size()), st);
  if (U_FAILURE(st) || l.isBogus()) return std::nullopt;
  l = ReplaceRetired(l);
  // ICU writes deprecated language and region codes (iw, BU) with their
  // replacements; parsing the written form again makes the stored locale agree.
  std::string text = ToString(l);
  if (text.empty()) return std::nullopt;
  st = U_ZERO_ERROR;
  icu::Locale canon = icu::Locale::forLanguageTag(text, st);
  if (U_FAILURE(st) || canon.isBogus()) return std::nullopt;
  Tag t;
  t.locale_ = canon;
  t.text_ = std::move(text);
  return t;
}

std::optional<Tag> Tag::Compose(std::string_view language, std::string_view script,
                                std::string_view region) {
  std::string s(language);
  if (!script.empty()) s.append("-").append(script);
  if (!region.empty()) s.append("-").append(region);
  return Parse(s);
}

icu::Locale Tag::Likely() const { return Maximized(locale_); }

Subtag Tag::Language() const {
  if (*locale_.getLanguage() != '\0') return {locale_.getLanguage(), Confidence::Exact};
  icu::Locale l = Likely();
  if (*l.getLanguage() != '\0' && std::string_view(l.getLanguage()) != "und")
    return {l.getLanguage(), Confidence::High};
  return {"und", Confidence::No};
}

Subtag Tag::Script() const {
  if (*locale_.getScript() != '\0') return {locale_.getScript(), Confidence::Exact};
  icu::Locale l = Likely();
  if (*l.getScript() != '\0') return {l.getScript(), Confidence::High};
  return {"Zzzz", Confidence::No};
}

Subtag Tag::Region() const {
  if (*locale_.getCountry() != '\0') return {locale_.getCountry(), Confidence::Exact};
  icu::Locale l = Likely();
  if (*l.getCountry() != '\0') return {l.getCountry(), Confidence::High};
  return {"ZZ", Confidence::No};
}

std::string Tag::Extension(char singleton) const {
  std::vector<std::string> parts = base::Split(text_, "-");
  std::string out;
  bool in = false;
  for (std::size_t i = 1; i < parts.size(); i++) {
    if (parts[i].size() == 1) {
      if (in) break;
      in = parts[i][0] == singleton;
    }
    if (in) {
      if (!out.empty()) out += '-';
      out += parts[i];
    }
  }
  return out;
}

// ---- locale names ----

std::pair<Tag, bool> parse(std::string_view locale) {
  std::string_view s = base::TrimSpace(locale);
  std::optional<std::string_view> modifier;
  if (auto at = s.find('@'); at != std::string_view::npos) {
    modifier = s.substr(at + 1);
    s = s.substr(0, at);
  }
  if (auto dot = s.find('.'); dot != std::string_view::npos) s = s.substr(0, dot);
  if (s.empty() || s == "C" || s == "POSIX") return {Tag(), false};
  std::string name(s);
  std::replace(name.begin(), name.end(), '_', '-');
  std::optional<Tag> tag = Tag::Parse(name);
  if (!tag || tag->IsUndetermined()) return {Tag(), false};
  if (!modifier) return {*tag, true};

  std::string mod = base::ToLowerASCII(*modifier);
  auto it = std::find_if(kScriptNames.begin(), kScriptNames.end(),
                         [&](const auto& row) { return row.first == mod; });
  if (it == kScriptNames.end()) return {*tag, true};  // such as @euro
  Subtag lang = tag->Language();
  if (lang.confidence == Confidence::No) return {*tag, true};
  Subtag region = tag->Region();
  std::string regionCode = region.confidence == Confidence::No ? "" : region.code;
  // Only language, script and region survive: a script modifier rebuilds the tag.
  if (auto composed = Tag::Compose(lang.code, it->second, regionCode)) return {*composed, true};
  return {*tag, true};
}

namespace {

// Formatting normalises the same few locale names again and again (pseudo
// test, plural rules); ICU's parse costs about a microsecond each time. Each
// thread keeps its last few names in front of the shared cache.
struct normalizeCache {
  std::shared_mutex mu;
  std::unordered_map<std::string, std::string> m;
};

constexpr std::size_t kNormalizeCacheLimit = 256;
constexpr std::size_t kNormalizeCacheMaxName = 64;

normalizeCache& NormalizeCache() {
  static normalizeCache* c = new normalizeCache;  // lives to the end of the process
  return *c;
}

std::string NormalizeShared(std::string_view locale) {
  normalizeCache& c = NormalizeCache();
  {
    std::shared_lock lock(c.mu);
    if (auto it = c.m.find(std::string(locale)); it != c.m.end()) return it->second;
  }
  auto [tag, ok] = parse(locale);
  std::string out = ok ? tag.String() : "";
  std::unique_lock lock(c.mu);
  if (c.m.size() >= kNormalizeCacheLimit) c.m.clear();
  c.m.emplace(std::string(locale), out);
  return out;
}

}  // namespace

std::string Normalize(std::string_view locale) {
  if (locale.size() > kNormalizeCacheMaxName) {
    auto [tag, ok] = parse(locale);
    return ok ? tag.String() : "";
  }
  // The answer for a name never changes, so the front entries never go stale.
  thread_local frontCache<std::string, std::string, 8> front;
  if (const std::string* hit = front.find(locale)) return *hit;
  return front.put(std::string(locale), NormalizeShared(locale));
}

std::string stripExtensions(std::string_view tag) {
  std::size_t start = 0;
  bool first = true;
  while (start <= tag.size()) {
    std::size_t end = tag.find('-', start);
    if (end == std::string_view::npos) end = tag.size();
    if (!first && end - start == 1) return std::string(tag.substr(0, start - 1));
    first = false;
    start = end + 1;
  }
  return std::string(tag);
}

std::string Match(const std::vector<std::string>& preferred,
                  const std::vector<std::string>& available) {
  std::vector<icu::Locale> supported;
  std::vector<const std::string*> written;
  for (const std::string& a : available) {
    auto [tag, ok] = parse(a);
    if (!ok) continue;
    supported.push_back(tag.Locale());
    written.push_back(&a);
  }
  if (supported.empty()) return "";
  std::vector<icu::Locale> desired;
  for (const std::string& p : preferred) {
    auto [tag, ok] = parse(p);
    if (ok) desired.push_back(tag.Locale());
  }
  if (desired.empty()) return "";

  UErrorCode st = U_ZERO_ERROR;
  icu::LocaleMatcher matcher = icu::LocaleMatcher::Builder()
                                   .setSupportedLocales(supported.begin(), supported.end())
                                   .setNoDefaultLocale()
                                   .build(st);
  if (U_FAILURE(st)) return "";
  // The supported entry ICU chose, when the match is a confident one.
  auto confident = [&](const icu::LocaleMatcher::Result& r) -> const std::string* {
    int32_t index = r.getSupportedIndex();
    if (index < 0 || static_cast<std::size_t>(index) >= written.size()) return nullptr;
    if (r.getDesiredLocale() == nullptr || r.getSupportedLocale() == nullptr) return nullptr;
    return Confident(matcher, *r.getDesiredLocale(), *r.getSupportedLocale()) ? written[index]
                                                                              : nullptr;
  };
  icu::Locale::RangeIterator<std::vector<icu::Locale>::const_iterator> it(desired.begin(),
                                                                          desired.end());
  icu::LocaleMatcher::Result best = matcher.getBestMatchResult(it, st);
  if (U_FAILURE(st)) return "";
  if (const std::string* s = confident(best)) return *s;
  // ICU weighs the whole list and may settle on a weak match of an earlier
  // language over a good one of a later language: then the first language
  // with a confident match of its own wins.
  for (const icu::Locale& d : desired) {
    st = U_ZERO_ERROR;
    icu::LocaleMatcher::Result r = matcher.getBestMatchResult(d, st);
    if (U_FAILURE(st)) continue;
    if (const std::string* s = confident(r)) return *s;
  }
  return "";
}

Dir Direction(std::string_view locale) {
  auto [tag, ok] = parse(locale);
  if (!ok) return kLeftToRight;
  std::string script = tag.Script().code;
  return std::binary_search(kRtlScripts.begin(), kRtlScripts.end(), script) ? kRightToLeft
                                                                             : kLeftToRight;
}

std::string Parent(std::string_view locale) {
  std::string tag = stripExtensions(Normalize(locale));
  if (tag.empty()) return "";
  auto it = std::lower_bound(std::begin(kParents), std::end(kParents), tag,
                             [](const ParentRow& r, const std::string& t) { return r.locale < t; });
  if (it != std::end(kParents) && it->locale == tag) return std::string(it->parent);
  auto dash = tag.find('-');
  if (dash == std::string::npos) return "";
  std::string_view rest = std::string_view(tag).substr(dash + 1);
  if (FourLetters(rest)) {
    // A language in a script that is not its usual one falls back to the
    // root, not to the bare language (whose texts are in the other script).
    if (auto lang = Tag::Parse(tag.substr(0, dash))) {
      Subtag script = lang->Script();
      if (script.confidence != Confidence::No && script.code != rest) return "";
    }
  }
  return tag.substr(0, tag.rfind('-'));
}

std::vector<std::string> chain(std::string_view locale) {
  constexpr std::size_t kMaxChain = 8;
  std::vector<std::string> out;
  std::string cur = stripExtensions(Normalize(locale));
  while (!cur.empty() && out.size() < kMaxChain) {
    out.push_back(cur);
    cur = Parent(cur);
  }
  return out;
}

// ---- declared languages ----

namespace {
std::mutex declaredMu;
std::vector<std::string> declared;
}  // namespace

void declare(std::string_view first, const std::vector<std::string>& more) {
  std::lock_guard lock(declaredMu);
  auto add = [](std::string_view lang) {
    if (lang.empty()) return;
    if (std::find(declared.begin(), declared.end(), lang) != declared.end()) return;
    declared.emplace_back(lang);
  };
  add(first);
  for (const std::string& l : more) add(l);
}

std::vector<std::string> Languages() {
  std::lock_guard lock(declaredMu);
  return declared;
}

}  // namespace ruvi::i18n
