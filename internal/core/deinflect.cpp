/*
 * Proposes base forms for an inflected word, by suffix rules alone and without checking that a
 * form exists. deinflect picks the routine by language code. English and Korean apply their rules
 * once to the word, while Japanese feeds each result back into its rules, because its endings
 * stack. The order of the results follows the order of the rules, and each list holds a form once.
 */
#include "internal/core/deinflect.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "base/utf8.hpp"
#include "internal/core/unichar.hpp"

namespace zindrel::core {

namespace {

// Cuts suffix off the end and appends repl. An empty repl only cuts, and an empty suffix matches
// every word and only appends.
struct Rule {
  std::string_view suffix;
  std::string_view repl;
};

// Order matters: candidates are tried in the order these rules produce them.
constexpr Rule jaRules[] = {
    {"ませんでした", "ます"}, {"ました", "ます"}, {"ません", "ます"}, {"ましょう", "ます"},
    {"なかった", "ない"}, {"なくて", "ない"}, {"なければ", "ない"}, {"たかった", "たい"}, {"たくない", "たい"},
    {"した", "する"}, {"して", "する"}, {"しない", "する"}, {"します", "する"}, {"しよう", "する"},
    {"される", "する"}, {"させる", "する"}, {"できる", "する"}, {"すれば", "する"}, {"し", "する"}, {"する", ""},
    {"来た", "来る"}, {"来て", "来る"}, {"来ない", "来る"}, {"来ます", "来る"},
    {"きた", "くる"}, {"きて", "くる"}, {"こない", "くる"}, {"きます", "くる"},
    {"った", "う"}, {"った", "つ"}, {"った", "る"}, {"って", "う"}, {"って", "つ"}, {"って", "る"},
    {"んだ", "ぬ"}, {"んだ", "ぶ"}, {"んだ", "む"}, {"んで", "ぬ"}, {"んで", "ぶ"}, {"んで", "む"},
    {"いた", "く"}, {"いて", "く"}, {"いだ", "ぐ"}, {"いで", "ぐ"}, {"行った", "行く"}, {"行って", "行く"},
    {"わない", "う"}, {"かない", "く"}, {"がない", "ぐ"}, {"さない", "す"}, {"たない", "つ"},
    {"なない", "ぬ"}, {"ばない", "ぶ"}, {"まない", "む"}, {"らない", "る"},
    {"います", "う"}, {"きます", "く"}, {"ぎます", "ぐ"}, {"します", "す"}, {"ちます", "つ"},
    {"にます", "ぬ"}, {"びます", "ぶ"}, {"みます", "む"}, {"ります", "る"},
    {"えば", "う"}, {"けば", "く"}, {"げば", "ぐ"}, {"せば", "す"}, {"てば", "つ"},
    {"ねば", "ぬ"}, {"べば", "ぶ"}, {"めば", "む"}, {"れば", "る"},
    {"おう", "う"}, {"こう", "く"}, {"ごう", "ぐ"}, {"そう", "す"}, {"とう", "つ"},
    {"のう", "ぬ"}, {"ぼう", "ぶ"}, {"もう", "む"}, {"ろう", "る"},
    {"える", "う"}, {"ける", "く"}, {"げる", "ぐ"}, {"せる", "す"}, {"てる", "つ"},
    {"ねる", "ぬ"}, {"べる", "ぶ"}, {"める", "む"},
    {"われる", "う"}, {"かれる", "く"}, {"がれる", "ぐ"}, {"される", "す"}, {"たれる", "つ"},
    {"ばれる", "ぶ"}, {"まれる", "む"}, {"られる", "る"},
    {"わせる", "う"}, {"かせる", "く"}, {"がせる", "ぐ"}, {"たせる", "つ"}, {"ばせる", "ぶ"},
    {"ませる", "む"}, {"らせる", "る"},
    {"い", "う"}, {"き", "く"}, {"ぎ", "ぐ"}, {"し", "す"}, {"ち", "つ"},
    {"に", "ぬ"}, {"び", "ぶ"}, {"み", "む"}, {"り", "る"},
    {"た", "る"}, {"て", "る"}, {"ない", "る"}, {"ます", "る"}, {"たい", "る"}, {"よう", "る"},
    {"られる", "る"}, {"させる", "る"}, {"れば", "る"}, {"ろ", "る"}, {"", "る"},
    {"かった", "い"}, {"くない", "い"}, {"くて", "い"}, {"ければ", "い"}, {"く", "い"}, {"さ", "い"},
    {"だった", ""}, {"です", ""}, {"でした", ""}, {"だ", ""}, {"な", ""}, {"に", ""},
};
// Pins the size of the table, so a rule added or lost by accident stops the build; change the
// number together with the rules.
static_assert(std::size(jaRules) == 137);

constexpr std::string_view koParticles[] = {
    "에서는", "에게서", "으로는", "에서", "에게", "한테", "께서", "까지", "부터",
    "보다",   "처럼",   "으로",   "은",   "는",   "이",   "가",   "을",   "를",
    "의",     "에",     "로",     "와",   "과",   "도",   "만",   "랑",   "이랑",
};
static_assert(std::size(koParticles) == 27);

constexpr Rule koEndings[] = {
    {"했습니다", "하다"}, {"합니다", "하다"}, {"했어요", "하다"}, {"해요", "하다"}, {"했다", "하다"},
    {"한다", "하다"}, {"하는", "하다"}, {"하고", "하다"}, {"해서", "하다"}, {"하면", "하다"},
    {"한", "하다"}, {"할", "하다"}, {"해", "하다"},
    {"었습니다", "다"}, {"았습니다", "다"}, {"습니다", "다"}, {"ㅂ니다", "다"}, {"었어요", "다"},
    {"았어요", "다"}, {"어요", "다"}, {"아요", "다"}, {"었다", "다"}, {"았다", "다"}, {"는다", "다"},
    {"는", "다"}, {"고", "다"}, {"지", "다"}, {"면", "다"}, {"서", "다"}, {"게", "다"}, {"은", "다"}, {"을", "다"},
};
static_assert(std::size(koEndings) == 32);

// Appends s unless it is already there (lists are short: a linear check is enough).
void addUnique(std::vector<std::string>& out, std::string s) {
  if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(std::move(s));
}

// The caller must have checked that s ends with suffix; otherwise the length would be wrong or
// wrap around.
std::string_view trimSuffix(std::string_view s, std::string_view suffix) {
  return s.substr(0, s.size() - suffix.size());
}

// Goes depth first: each new form is expanded before the next rule is tried. 食べました gives 食べます by
// ました to ます, and one level deeper 食べる by ます to る.
void expandJapanese(std::string_view s, int depth, std::vector<std::string>& out,
                    std::unordered_set<std::string>& seen) {
  // At most three rules are chained. The size is tested only on entry, so a loop already running
  // can take the list past 80.
  if (depth == 3 || out.size() >= 80) return;
  for (const auto& r : jaRules) {
    if (!s.ends_with(r.suffix)) continue;
    std::string_view base = trimSuffix(s, r.suffix);
    // A rule may not use up the whole word, as only the replacement would be left.
    if (base.empty()) continue;
    std::string c = std::string(base) + std::string(r.repl);
    // seen is shared by the whole recursion and starts with the input word, so a form is expanded
    // once and rules that undo each other cannot loop.
    if (!seen.insert(c).second) continue;
    out.push_back(c);
    // c is a local string, so the view passed down stays valid when out grows and moves its
    // elements.
    expandJapanese(c, depth + 1, out, seen);
  }
}

}  // namespace

std::string lowerSimple(std::string_view word) {
  std::string out;
  out.reserve(word.size());
  for (std::size_t i = 0; i < word.size();) {
    auto d = base::utf8::DecodeRune(word, i);
    base::utf8::Append(out, uni::ToLower(d.rune));
    // Advances by the width read, since the lowered character may take a different number of
    // bytes.
    i += d.width;
  }
  return out;
}

// The rules do not exclude each other, so several guesses can come from one ending: "studies"
// gives "study", "studie" and "studi", in that order.
std::vector<std::string> stemCandidates(std::string_view word) {
  const std::string w = lowerSimple(word);
  std::vector<std::string> out;
  auto add = [&](std::string c) {
    // Drops results shorter than two bytes, such as a single English letter.
    if (c.size() >= 2) addUnique(out, std::move(c));
  };
  std::string_view v = w;
  if (v.ends_with("'s")) add(std::string(trimSuffix(v, "'s")));
  else if (v.ends_with("\u2019s")) add(std::string(trimSuffix(v, "\u2019s")));
  if (v.ends_with("ies")) add(std::string(trimSuffix(v, "ies")) + "y");
  if (v.ends_with("s")) add(std::string(trimSuffix(v, "s")));
  if (v.ends_with("es")) add(std::string(trimSuffix(v, "es")));
  for (std::string_view suffix : {std::string_view("ed"), std::string_view("ing")}) {
    if (!v.ends_with(suffix)) continue;
    std::string b(trimSuffix(v, suffix));
    add(b);
    add(b + "e");
    // Undoes a doubled consonant: "running" gives "runn", "runne" and then "run".
    if (b.size() >= 2 && b[b.size() - 1] == b[b.size() - 2]) add(b.substr(0, b.size() - 1));
  }
  if (v.ends_with("ly")) add(std::string(trimSuffix(v, "ly")));
  return out;
}

std::vector<std::string> deinflectJapanese(std::string_view word) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen{std::string(word)};
  expandJapanese(word, 0, out, seen);
  return out;
}

// Particles come first, then verb endings, each cut from the original word and not from an earlier
// result. 학교에서는 gives 학교, 학교에서 and then 학교에서다.
std::vector<std::string> deinflectKorean(std::string_view word) {
  std::vector<std::string> out;
  auto add = [&](std::string c) {
    if (!c.empty() && c != word) addUnique(out, std::move(c));
  };
  for (auto p : koParticles)
    if (word.ends_with(p)) add(std::string(trimSuffix(word, p)));
  for (const auto& r : koEndings) {
    if (!word.ends_with(r.suffix)) continue;
    std::string_view base = trimSuffix(word, r.suffix);
    // The base is tested here because add would see only the joined form, which is not empty even
    // when nothing is left of the word.
    if (!base.empty()) add(std::string(base) + std::string(r.repl));
  }
  return out;
}

// Codes must match exactly; any other language gives an empty list.
std::vector<std::string> deinflect(std::string_view lang, std::string_view word) {
  if (lang == "en") return stemCandidates(word);
  if (lang == "ja") return deinflectJapanese(word);
  if (lang == "ko") return deinflectKorean(word);
  return {};
}

}  // namespace zindrel::core
