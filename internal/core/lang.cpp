/*
 * Holds the language table and guesses the language of a text from Unicode scripts, stop words and
 * marked letters. DetectTextLang weighs counts over a whole text, while DetectLang and ScriptLang
 * let one letter decide; Han goes through hanLang in each of them, and the first two end in the
 * latinLang vote when no script settles it. Detection tests for kana before Han, since Japanese
 * mixes both. The larger tables are built on first use and then only read, so the functions can be
 * called in any order.
 */
#include "internal/core/lang.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "internal/core/chinese.hpp"
#include "internal/core/unichar.hpp"

namespace zindrel::core {

namespace utf8 = base::utf8;

// The tables of this file are never destroyed: a recognition or lookup left running
// past the quit's join still reads them while the exit handlers run.
const std::vector<Language>& Languages() {
  static const auto& languages = *new const std::vector<Language>{
      {"en", "英语", "English", true, "en-US", ScriptLatin},
      {"ja", "日语", "Japanese", false, "ja-JP", ScriptJapanese},
      {"ko", "韩语", "Korean", false, "ko-KR", ScriptHangul},
      {"fr", "法语", "French", true, "fr-FR", ScriptLatin},
      {"de", "德语", "German", true, "de-DE", ScriptLatin},
      {"es", "西班牙语", "Spanish", true, "es-ES", ScriptLatin},
      {"ru", "俄语", "Russian", true, "ru-RU", ScriptCyrillic},
      {"it", "意大利语", "Italian", true, "it-IT", ScriptLatin},
      {"pt", "葡萄牙语", "Portuguese", true, "pt-BR", ScriptLatin},
      {"zh-Hans", "简体中文", "Simplified Chinese", false, "zh-Hans", ScriptHan},
      {"zh-Hant", "繁体中文", "Traditional Chinese", false, "zh-Hant", ScriptHan},
  };
  return languages;
}

// Compares whole codes, so the bare "zh" that DictLangKey returns matches neither Chinese entry
// and comes back as English with false.
std::pair<Language, bool> LookupLang(std::string_view code) {
  for (const Language& l : Languages()) {
    if (l.Code == code) return {l, true};
  }
  return {Languages().front(), false};
}

std::optional<Language> LangByName(std::string_view name) {
  for (const Language& l : Languages()) {
    if (l.Name == name) return l;
  }
  return std::nullopt;
}

// Drops the found flag: an unknown code silently turns into English. A caller that must tell the
// two apart needs LookupLang.
Language mustLang(std::string_view code) { return LookupLang(code).first; }

std::vector<std::string> LangNames(const std::vector<std::string>& codes) {
  std::vector<std::string> names;
  names.reserve(codes.size());
  for (const std::string& c : codes) names.push_back(mustLang(c).Name);
  return names;
}

// The table's Locale for the Chinese entries is "zh-Hans" and "zh-Hant", so both have to be
// replaced here before the lookup.
std::string SpeechLocale(std::string_view code) {
  if (code == "zh-Hans") return "zh-CN";
  if (code == "zh-Hant") return "zh-TW";
  return mustLang(code).Locale;
}

std::string DictLangKey(std::string_view code) {
  if (base::HasPrefix(code, "zh")) return "zh";
  return std::string(code);
}

// U+30FC has the Unicode script Common, not Katakana, so it is compared by value.
bool isKana(char32_t r) {
  return r == 0x30FC || uni::InScript(r, USCRIPT_HIRAGANA) || uni::InScript(r, USCRIPT_KATAKANA);
}

// Stops at the first kana. Like the other byte loops here, it relies on DecodeRune giving a width
// of at least 1 for malformed bytes too; a width of 0 would never end.
bool hasKana(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    utf8::Decoded d = utf8::DecodeRune(text, i);
    if (isKana(d.rune)) return true;
    i += d.width;
  }
  return false;
}

// A match does not identify a language: a Han character matches Japanese and both Chinese entries,
// and a Latin letter every Latin-script one.
bool Language::matchesRune(char32_t r) const {
  switch (Script) {
    case ScriptCyrillic:
      return uni::InScript(r, USCRIPT_CYRILLIC);
    case ScriptHan:
      return uni::InScript(r, USCRIPT_HAN);
    case ScriptJapanese:
      return uni::InScript(r, USCRIPT_HAN) || isKana(r);
    case ScriptHangul:
      return uni::InScript(r, USCRIPT_HANGUL);
    case ScriptLatin:
    default:
      return uni::InScript(r, USCRIPT_LATIN);
  }
}

bool Language::Matches(std::string_view word) const {
  for (std::size_t i = 0; i < word.size();) {
    utf8::Decoded d = utf8::DecodeRune(word, i);
    if (matchesRune(d.rune)) return true;
    i += d.width;
  }
  return false;
}

std::optional<Span> FallbackWordAt(std::string_view text, int pos, const Language& lang) {
  // pos and the returned Span count code points, not bytes, hence the decoding up front.
  const std::u32string runes = utf8::Decode(text);
  const int n = static_cast<int>(runes.size());
  int i = pos;
  // A position just behind the text belongs to the last code point, but only if that one is in the
  // script; otherwise the range check below refuses it.
  if (pos == n && n > 0 && lang.matchesRune(runes[n - 1])) i = n - 1;
  if (i < 0 || i >= n || !lang.matchesRune(runes[i])) return std::nullopt;
  int start = i;
  while (start > 0 && lang.matchesRune(runes[start - 1])) --start;
  int end = i + 1;
  while (end < n && lang.matchesRune(runes[end])) ++end;
  // Cuts a long run to six around i. With a run of 0 to 10 and i = 9, start becomes 6, then min
  // pulls it back to 4 so that the window still holds six: 4 to 10. As the run is longer than six,
  // end - 6 lies behind its start, so the window cannot leave the run.
  if (end - start > 6) {
    start = std::max(start, i - 3);
    start = std::min(start, end - 6);
    end = start + 6;
  }
  return Span{start, end, utf8::Encode(std::u32string_view(runes).substr(start, end - start))};
}

// --- detection -------------------------------------------------------------------

namespace {

// The Latin-script candidates, in the order that breaks ties.
constexpr std::array<std::string_view, 6> kLatinOrder = {"en", "fr", "de", "es", "it", "pt"};

struct StopWords {
  std::string_view lang;
  std::vector<std::string_view> words;
};

// Words must be in lower case, because latinLang lowers the text before looking them up. A word
// may stand under several languages and then votes for each: "das" counts for German and
// Portuguese.
const std::vector<StopWords>& stopWords() {
  static const auto& words = *new const std::vector<StopWords>{
      {"en", {"the", "and", "of", "to", "is", "in", "that", "it", "for", "with", "as",
              "on", "this", "are", "be", "you", "not", "or", "by", "from", "at", "have",
              "an", "was", "we", "can", "if", "will", "your", "all", "but", "which", "has"}},
      {"fr", {"le", "les", "des", "et", "est", "une", "du", "qui", "dans", "pour", "pas",
              "sur", "au", "avec", "ce", "il", "elle", "sont", "par", "plus", "ne", "nous",
              "vous", "mais", "cette", "être", "aux", "ces", "je", "été", "très"}},
      {"de", {"der", "die", "das", "und", "ist", "nicht", "ein", "eine", "zu", "den",
              "von", "mit", "sich", "auf", "für", "im", "dem", "auch", "es", "werden",
              "aus", "er", "hat", "dass", "sie", "nach", "bei", "wird", "oder", "wir",
              "ich", "kann", "sind", "wie", "nur", "noch", "über", "hier", "diese", "mehr",
              "wenn", "zum", "zur", "einen", "keine", "weitere", "finden"}},
      {"es", {"el", "los", "las", "y", "un", "una", "es", "por", "con", "para", "del",
              "al", "lo", "como", "más", "pero", "su", "sus", "está", "son", "este",
              "esta", "muy", "también", "hay", "ser", "fue", "yo", "puede"}},
      {"it", {"il", "gli", "di", "che", "è", "un", "per", "non", "con", "della", "sono",
              "si", "da", "alla", "come", "più", "ma", "anche", "questo", "questa", "dei",
              "nel", "ci", "ha", "lo", "delle", "essere", "io"}},
      {"pt", {"o", "os", "do", "da", "em", "um", "uma", "para", "com", "não", "por", "no",
              "na", "mais", "dos", "das", "ao", "como", "mas", "é", "foi", "ser", "está",
              "são", "você", "isso", "também", "eu", "muito"}},
  };
  return words;
}

// Index into kLatinOrder of each language a stop word belongs to.
using LangSet = std::vector<int>;

// A code missing from kLatinOrder gives 6, one past the end of latinLang's score array, so each
// language used in the tables below must be listed there.
int latinIndex(std::string_view code) {
  auto it = std::find(kLatinOrder.begin(), kLatinOrder.end(), code);
  return static_cast<int>(it - kLatinOrder.begin());
}

// Turns the lists round, from word to languages: "das" maps to {2, 5}. A word repeated within one
// language's list would be pushed, and so counted, twice.
const std::unordered_map<std::string, LangSet>& stopWordIndex() {
  static const auto& index = *new const std::unordered_map<std::string, LangSet>([] {
    std::unordered_map<std::string, LangSet> idx;
    for (const StopWords& sw : stopWords()) {
      for (std::string_view w : sw.words) idx[std::string(w)].push_back(latinIndex(sw.lang));
    }
    return idx;
  }());
  return index;
}

// Keys are lower case for the same reason as the stop words. The marks ¿ and ¡ are not letters,
// but work because latinLang checks hints on every code point, not just inside words.
const std::unordered_map<char32_t, LangSet>& letterHints() {
  static const auto& hints = *new const std::unordered_map<char32_t, LangSet>([] {
    const int es = latinIndex("es"), de = latinIndex("de"), pt = latinIndex("pt"),
              fr = latinIndex("fr"), it = latinIndex("it");
    return std::unordered_map<char32_t, LangSet>{
        {U'ñ', {es}}, {U'¿', {es}}, {U'¡', {es}},
        {U'ß', {de}}, {U'ä', {de}}, {U'ö', {de}}, {U'ü', {de}},
        {U'ã', {pt}}, {U'õ', {pt}},
        {U'ç', {fr, pt}},
        {U'œ', {fr}}, {U'ù', {fr}}, {U'û', {fr}}, {U'î', {fr}}, {U'ï', {fr}}, {U'ë', {fr}},
        {U'è', {fr, it}},
        {U'ì', {it}}, {U'ò', {it}},
    };
  }());
  return hints;
}

// Code points counted by DetectTextLang, each in the first class that fits.
enum class ScriptClass { kHan, kHangul, kCyrillic, kLatin, kOther };

// Kana needs no class of its own: DetectTextLang has already returned "ja" before it counts
// anything.
ScriptClass classify(char32_t r) {
  if (uni::InScript(r, USCRIPT_HAN)) return ScriptClass::kHan;
  if (uni::InScript(r, USCRIPT_HANGUL)) return ScriptClass::kHangul;
  if (uni::InScript(r, USCRIPT_CYRILLIC)) return ScriptClass::kCyrillic;
  if (uni::InScript(r, USCRIPT_LATIN)) return ScriptClass::kLatin;
  return ScriptClass::kOther;
}

}  // namespace

// An empty result means the script does not decide, as for Latin; DetectLang then takes the vote
// and ScriptLang takes English. The context matters for Han alone.
std::string scriptLangOf(char32_t r, std::string_view context) {
  if (uni::InScript(r, USCRIPT_HANGUL)) return "ko";
  if (isKana(r)) return "ja";
  if (uni::InScript(r, USCRIPT_HAN)) return hanLang(context);
  if (uni::InScript(r, USCRIPT_CYRILLIC)) return "ru";
  return "";
}

// Only kana in the context reveals Japanese; a text of kanji alone is judged as Chinese.
std::string hanLang(std::string_view context) {
  if (hasKana(context)) return "ja";
  if (looksTraditional(context)) return "zh-Hant";
  return "zh-Hans";
}

// Characters found in neither table say nothing about the variant and are skipped. The comparison
// is strict, so a tie, or a text without evidence such as "中文", counts as simplified.
bool looksTraditional(std::string_view text) {
  const ZhTables& t = loadZhconv();
  int traditional = 0, simplified = 0;
  for (std::size_t i = 0; i < text.size();) {
    utf8::Decoded d = utf8::DecodeRune(text, i);
    i += d.width;
    if (t.t2s.contains(d.rune)) {
      ++traditional;
    } else if (t.s2t.contains(d.rune)) {
      ++simplified;
    }
  }
  return traditional > simplified;
}

std::string latinLang(std::string_view text) {
  std::u32string lower = utf8::Decode(text);
  for (char32_t& r : lower) r = uni::ToLower(r);

  std::array<int, kLatinOrder.size()> score{};
  const auto& index = stopWordIndex();
  auto countWord = [&](std::u32string_view w) {
    if (w.empty()) return;
    auto it = index.find(utf8::Encode(w));
    if (it == index.end()) return;
    for (int l : it->second) score[l] += 1;
  };
  std::size_t wordStart = 0;
  // Runs one step past the end so that a word closing the text is counted too. Neighbouring
  // separators produce empty words, which countWord ignores.
  for (std::size_t i = 0; i <= lower.size(); ++i) {
    // An ASCII apostrophe stays inside the word: "l'homme" is looked up whole and gives no vote
    // for "le".
    if (i < lower.size() && (uni::IsLetter(lower[i]) || lower[i] == U'\'')) continue;
    countWord(std::u32string_view(lower).substr(wordStart, i - wordStart));
    wordStart = i + 1;
  }
  const auto& hints = letterHints();
  for (char32_t r : lower) {
    auto it = hints.find(r);
    if (it == hints.end()) continue;
    // Each occurrence of a marked letter weighs as much as two stop words, enough to decide on its
    // own.
    for (int l : it->second) score[l] += 2;
  }

  std::size_t best = 0;
  // Starting at 1 means a single stop word is not enough: "le chat" scores 1 for French and stays
  // English. The strict comparison below leaves ties to the earlier language in kLatinOrder.
  int bestScore = 1;
  for (std::size_t l = 0; l < kLatinOrder.size(); ++l) {
    if (score[l] > bestScore) {
      best = l;
      bestScore = score[l];
    }
  }
  return std::string(kLatinOrder[best]);
}

std::string DetectTextLang(std::string_view text) {
  if (hasKana(text)) return "ja";
  long han = 0, hangul = 0, cyrillic = 0, latin = 0;
  for (std::size_t i = 0; i < text.size();) {
    utf8::Decoded d = utf8::DecodeRune(text, i);
    i += d.width;
    switch (classify(d.rune)) {
      case ScriptClass::kHan: ++han; break;
      case ScriptClass::kHangul: ++hangul; break;
      case ScriptClass::kCyrillic: ++cyrillic; break;
      case ScriptClass::kLatin: ++latin; break;
      case ScriptClass::kOther: break;
    }
  }
  // Hangul and Han need only a fifth of the count of Latin or Cyrillic letters. The division
  // rounds down: one Han character holds against 9 Latin letters (9 / 5 = 1) but not against 10.
  if (hangul > 0 && hangul >= han && hangul >= cyrillic / 5 && hangul >= latin / 5) return "ko";
  if (han > 0 && han >= cyrillic / 5 && han >= latin / 5) return hanLang(text);
  if (cyrillic > latin) return "ru";
  return latinLang(text);
}

std::string DetectLang(std::string_view word, std::string_view context) {
  // The space keeps the word from merging with the context's first word in the vote. Joining also
  // lets kana in the word itself count as context for its Han letters.
  std::string joined = std::string(word) + " " + std::string(context);
  for (std::size_t i = 0; i < word.size();) {
    utf8::Decoded d = utf8::DecodeRune(word, i);
    i += d.width;
    if (!uni::IsLetter(d.rune)) continue;
    std::string code = scriptLangOf(d.rune, joined);
    if (!code.empty()) return code;
    // Only the first letter is asked; if its script does not decide, later letters are not tried.
    break;
  }
  return latinLang(joined);
}

Language ScriptLang(std::string_view text, int pos) {
  const std::u32string runes = utf8::Decode(text);
  const long n = static_cast<long>(runes.size());
  for (long off : {0, -1, 1, -2, 2}) {
    const long k = static_cast<long>(pos) + off;
    if (k < 0 || k >= n || !uni::IsLetter(runes[k])) continue;
    std::string code = scriptLangOf(runes[k], text);
    // The nearest letter ends the search even when its script is undecided, so a Latin letter
    // hides a Han one further away.
    return code.empty() ? Languages().front() : mustLang(code);
  }
  return Languages().front();
}

std::pair<std::string, std::string> TranslateLangs(std::string_view text, std::string_view target) {
  std::string source = DetectTextLang(text);
  std::string to(target);
  const std::string key = DictLangKey(source);
  // Comparing the shared keys makes Simplified to Traditional count as the same language, so that
  // pair is sent to English. Any other target passes through unchecked.
  if (key == DictLangKey(target)) to = key == "en" ? "zh-Hans" : "en";
  return {source, to};
}

}  // namespace zindrel::core
