// Message parsing and formatting beside ICU's MessageFormat in the same run.
//
// Targets: formatting scales with threads (8 threads at least 5 times the
// throughput of one: compare items_per_second of the /threads:N rows), and
// parsing a message costs no more than ICU's MessageFormat constructor.
#include <benchmark/benchmark.h>

#include <string>

#include <unicode/messagepattern.h>
#include <unicode/msgfmt.h>
#include <unicode/unistr.h>

#include "ruvi/i18n/msgparse.hpp"

namespace ruvi::i18n {
namespace {

constexpr const char* kPlural = "{n, plural, =0 {none} one {# file} other {# files}}";

// A long catalogue message of about 2 KB: nested select and plural
// arguments, number arguments and long runs of text in English and Chinese.
std::string CatalogueMessage() {
  std::string s =
      "{count, plural, =0 {No dictionary is installed yet. Open Settings, choose the "
      "Dictionaries tab and pick one from the catalogue; downloads continue in the background "
      "and you can keep working while they run.} one {One dictionary is installed and ready. "
      "It takes {size, number, ::.0} MB on disk; updates are checked once a day.} other {# "
      "dictionaries are installed and ready. Together they take {size, number, ::.0} MB on "
      "disk; updates are checked once a day, and each one can be removed from its row in the "
      "list.}} {mode, select, local {Local-only mode is on: no text leaves this computer, so "
      "explanations and translations come from the on-device model only. 本地模式已开启：文本"
      "不会离开这台电脑，解释与翻译只使用设备上的模型。} cloud {Explanations stream from "
      "{provider} and translations from {translator}; the word, its sentence and its paragraph "
      "are sent with each request. 解释来自 {provider}，翻译来自 {translator}；每次请求会发送"
      "单词、所在句子与段落。} other {Choose a language model in Settings to get context "
      "explanations; without one only dictionary senses are shown. 请在设置中选择语言模型以"
      "获取语境解释；没有模型时只显示词典释义。}} {due, plural, =0 {Nothing is due for review "
      "today.} one {One word is due for review today; it takes about {minutes, number, "
      "integer} minutes.} other {# words are due for review today; they take about {minutes, "
      "number, integer} minutes. 今天有 # 个单词需要复习，大约需要 {minutes, number, integer} "
      "分钟。}} Last sync {when, date, short}. {errors, plural, =0 {} one {One download "
      "failed; open the list to retry it.} other {# downloads failed; open the list to retry "
      "them. 有 # 个下载失败，打开列表重试。}}";
  // Pad to 2 KB with a further select case of plain text.
  s += " {tip, select, other {";
  while (s.size() < 2040) s += "Tip: tap the right Option key twice to translate a sentence. ";
  s += "}}";
  return s;
}

void ParseOurs(benchmark::State& state, const std::string& src) {
  for (auto _ : state) {
    auto m = parseMessage(src);
    if (!m) state.SkipWithError(m.error().Error().c_str());
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(src.size()));
}

// ICU gets its pattern as UTF-16, converted before the loop: only make (the
// constructor: pattern parse and set-up) is timed.
template <typename Make>
void ParseICU(benchmark::State& state, const std::string& src, Make make) {
  const icu::UnicodeString pattern = icu::UnicodeString::fromUTF8(src);
  for (auto _ : state) {
    UErrorCode st = U_ZERO_ERROR;
    auto m = make(pattern, st);
    if (U_FAILURE(st)) state.SkipWithError(u_errorName(st));
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(src.size()));
}

// ICU's MessageFormat constructor.
void ParseICU(benchmark::State& state, const std::string& src) {
  const icu::Locale en("en");
  ParseICU(state, src, [&](const icu::UnicodeString& p, UErrorCode& st) {
    return icu::MessageFormat(p, en, st);
  });
}

// ICU's pattern parser alone, without the set-up of a formatter (for reference).
void ParsePatternICU(benchmark::State& state, const std::string& src) {
  ParseICU(state, src, [](const icu::UnicodeString& p, UErrorCode& st) {
    return icu::MessagePattern(p, nullptr, st);
  });
}

void BM_ParsePlural(benchmark::State& state) { ParseOurs(state, kPlural); }
void BM_ParsePluralICU(benchmark::State& state) { ParseICU(state, kPlural); }
void BM_ParseCatalogue2K(benchmark::State& state) { ParseOurs(state, CatalogueMessage()); }
void BM_ParseCatalogue2KICU(benchmark::State& state) { ParseICU(state, CatalogueMessage()); }
void BM_ParsePluralICUPattern(benchmark::State& state) { ParsePatternICU(state, kPlural); }
void BM_ParseCatalogue2KICUPattern(benchmark::State& state) { ParsePatternICU(state, CatalogueMessage()); }
BENCHMARK(BM_ParsePlural);
BENCHMARK(BM_ParsePluralICU);
BENCHMARK(BM_ParsePluralICUPattern);
BENCHMARK(BM_ParseCatalogue2K);
BENCHMARK(BM_ParseCatalogue2KICU);
BENCHMARK(BM_ParseCatalogue2KICUPattern);

// items_per_second is the throughput of all threads together.
void BM_FormatPlural(benchmark::State& state) {
  static const Message m = *parseMessage(kPlural);
  const Args args = {{"n", 1234}};
  for (auto _ : state) benchmark::DoNotOptimize(m.Format("en", args));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatPlural)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

void BM_FormatPluralICU(benchmark::State& state) {
  UErrorCode st = U_ZERO_ERROR;
  const icu::MessageFormat m(icu::UnicodeString::fromUTF8(kPlural), icu::Locale("en"), st);
  const icu::UnicodeString names[] = {"n"};
  const icu::Formattable values[] = {icu::Formattable(std::int32_t{1234})};
  for (auto _ : state) {
    icu::UnicodeString out;
    m.format(names, values, 1, out, st);
    std::string text;
    out.toUTF8String(text);
    benchmark::DoNotOptimize(text);
  }
  if (U_FAILURE(st)) state.SkipWithError(u_errorName(st));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatPluralICU)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

// Pseudo-locale and catalogue path (display and rules locales differ).
void BM_FormatPluralPseudo(benchmark::State& state) {
  static const Message m = *parseMessage(kPlural);
  const Args args = {{"n", 1}};
  for (auto _ : state) benchmark::DoNotOptimize(m.format("en-XA", "en", args));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatPluralPseudo)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
}  // namespace ruvi::i18n
