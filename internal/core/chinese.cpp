#include "internal/core/chinese.hpp"

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "internal/core/embed.hpp"
#include "internal/core/unichar.hpp"

namespace zindrel::core {

namespace utf8 = base::utf8;

namespace {

constexpr std::size_t kMaxDictLine = 64 * 1024;

// The single code point of s, or nothing when s holds none or several. Invalid
// bytes never make a key: they would all collide on U+FFFD.
std::optional<char32_t> singleRune(std::string_view s) {
  if (s.empty()) return std::nullopt;
  utf8::Decoded d = utf8::DecodeRune(s, 0);
  if (d.width != s.size() || (d.rune == utf8::kReplacement && d.width == 1)) return std::nullopt;
  return d.rune;
}

}  // namespace

CharTable parseCharTable(std::string_view data) {
  CharTable table;
  while (!data.empty()) {
    std::size_t lf = data.find('\n');
    std::string_view line = data.substr(0, lf);
    data.remove_prefix(lf == std::string_view::npos ? data.size() : lf + 1);
    if (line.size() > kMaxDictLine) break;
    if (line.empty() || line.front() == '#') continue;
    std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    // The first candidate: the first run of non-blank text after the tab.
    std::string_view rest = base::TrimSpace(line.substr(tab + 1));
    std::size_t end = 0;
    while (end < rest.size()) {
      utf8::Decoded d = utf8::DecodeRune(rest, end);
      if (uni::IsSpace(d.rune)) break;
      end += d.width;
    }
    if (end == 0) continue;
    auto key = singleRune(line.substr(0, tab));
    auto value = singleRune(rest.substr(0, end));
    if (!key || !value) continue;
    table[*key] = *value;
  }
  return table;
}

CharTable readCharTable(std::string_view name) {
  std::optional<std::string_view> data = embeddedFile(name);
  if (!data) return {};
  return parseCharTable(*data);
}

const ZhTables& loadZhconv() {
  // A function-local static is built exactly once, and concurrent first callers wait
  // for it; a table that could not be read stays empty, never retried. Never
  // destroyed: a lookup left running past the quit's join still reads it at exit.
  static const auto& tables = *new const ZhTables([] {
    ZhTables t;
    t.t2s = readCharTable("zhconv/TSCharacters.txt");
    t.s2t = readCharTable("zhconv/STCharacters.txt");
    return t;
  }());
  return tables;
}

std::string convertChars(std::string_view text, const CharTable& table) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    utf8::Decoded d = utf8::DecodeRune(text, i);
    auto it = table.find(d.rune);
    utf8::Append(out, it == table.end() ? d.rune : it->second);
    i += d.width;
  }
  return out;
}

std::string ToTraditional(std::string_view text) { return convertChars(text, loadZhconv().s2t); }

}  // namespace zindrel::core
