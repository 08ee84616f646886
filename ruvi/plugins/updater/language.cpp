/*
 * Resolves a language tag to one of the keys on hand and assembles the texts shown for it. newText
 * gathers the built-in and the overriding keys, has matchLanguage pick one, and derives the number
 * style, the direction and the texts from that key. A tag that matches nothing, or is empty, ends
 * at "en".
 */
#include <algorithm>

#include "base/text.hpp"
#include "ruvi/plugins/updater/text.hpp"

namespace ruvi::updater {

namespace {

bool equalFold(std::string_view a, std::string_view b) { return base::ToLowerASCII(a) == base::ToLowerASCII(b); }

std::string upperASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace

std::string baseLanguage(std::string_view tag) { return base::ToLowerASCII(tag.substr(0, tag.find('-'))); }

std::string matchLanguage(std::string_view tag, const std::vector<std::string>& keys) {
  // A character set (de_DE.UTF-8) and then a modifier (sr_RS@latin) are dropped.
  tag = tag.substr(0, tag.find('.'));
  tag = tag.substr(0, tag.find('@'));
  std::vector<std::string_view> parts;
  // Empty parts are skipped, so "--" leaves no parts at all and falls back to "en".
  for (std::size_t i = 0; i <= tag.size();) {
    std::size_t end = tag.find_first_of("-_", i);
    if (end == std::string_view::npos) end = tag.size();
    if (end > i) parts.push_back(tag.substr(i, end - i));
    i = end + 1;
  }
  if (parts.empty()) return "en";
  std::string language = base::ToLowerASCII(parts[0]);
  std::string script, region;
  for (std::size_t i = 1; i < parts.size(); i++) {
    std::string_view p = parts[i];
    if (p.size() == 4) {
      script = base::ToLowerASCII(p);
      script[0] = upperASCII(script.substr(0, 1))[0];
    } else if (p.size() == 2 || (p.size() == 3 && p[0] >= '0' && p[0] <= '9')) {
      region = upperASCII(p);
    }
  }
  // Chinese without a script gets one from its region: zh-TW becomes Hant, while zh-SG and a bare
  // zh become Hans.
  if (language == "zh" && script.empty())
    script = (region == "HK" || region == "MO" || region == "TW") ? "Hant" : "Hans";

  // From the most specific to the plainest: zh-TW tries zh-Hant-TW, zh-Hant, zh-TW, then zh. A hit
  // returns the key in its own spelling.
  std::vector<std::string> candidates;
  if (!script.empty() && !region.empty()) candidates.push_back(language + "-" + script + "-" + region);
  if (!script.empty()) candidates.push_back(language + "-" + script);
  if (!region.empty()) candidates.push_back(language + "-" + region);
  candidates.push_back(language);
  for (const auto& c : candidates)
    for (const auto& k : keys)
      if (equalFold(k, c)) return k;

  // Chinese of another script (zh-Latn) is neither of the Chinese keys.
  if (language == "zh") return "en";
  // pt-PT matches neither pt-PT nor pt, but pt-BR shares its base language and is taken.
  for (const auto& k : keys)
    if (baseLanguage(k) == language) return k;
  return "en";
}

text newText(std::string_view language, const std::map<std::string, Strings>& overrides) {
  std::vector<std::string> keys;
  for (const auto& [k, _] : translations()) keys.push_back(k);
  for (const auto& [k, _] : overrides) keys.push_back(k);
  // The order settles ties between keys that differ only in case: "DE" sorts before "de".
  std::sort(keys.begin(), keys.end());

  text t;
  t.lang = matchLanguage(language, keys);
  t.comma = std::find(commaLanguages.begin(), commaLanguages.end(), t.lang) != commaLanguages.end();
  std::string base = baseLanguage(t.lang);
  t.rtl = std::find(rtlLanguages.begin(), rtlLanguages.end(), base) != rtlLanguages.end();
  // Only the Strings part of t is replaced; lang, comma and rtl keep what was worked out above.
  for (const auto& [k, s] : overrides)
    if (equalFold(k, t.lang)) static_cast<Strings&>(t) = s;
  // This lookup is exact, unlike the one for overrides: a key spelled "DE" skips the built-in
  // German and is filled from English.
  if (auto it = translations().find(t.lang); it != translations().end()) t.merge(it->second);
  t.merge(english());
  return t;
}

}  // namespace ruvi::updater
