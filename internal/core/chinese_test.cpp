#include "internal/core/chinese.hpp"

#include <algorithm>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "internal/core/embed.hpp"

namespace zindrel::core {
namespace {

TEST(ToTraditional, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"汉语书", "漢語書"},
      {"中文", "中文"},
      {"abc 123 ひらがな カタカナ", "abc 123 ひらがな カタカナ"},
      // Several traditional candidates: the first listed wins.
      {"发", "發"},
      {"后来", "後來"},
      // Already traditional text stays as it is.
      {"漢語書", "漢語書"},
      {"", ""},
      // Invalid bytes are one U+FFFD each; the length in code points is kept.
      {"汉\xff语", "漢\uFFFD語"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(ToTraditional(in), want) << in;
}

TEST(Zhconv, EmbeddedTablesLoad) {
  const ZhTables& t = loadZhconv();
  EXPECT_EQ(t.s2t.at(U'汉'), U'漢');
  EXPECT_EQ(t.t2s.at(U'漢'), U'汉');
  EXPECT_FALSE(t.s2t.contains(U'中'));
  EXPECT_FALSE(t.t2s.contains(U'中'));
  EXPECT_EQ(&loadZhconv(), &t);  // loaded once
  EXPECT_TRUE(readCharTable("zhconv/missing.txt").empty());
}

// The built-in tables are OpenCC 1.4.2's: usable single-character lines, and keys
// whose line lists several candidates (only the first counts).
TEST(Zhconv, BuiltInTablesAreOpenCC142) {
  struct Case {
    const char* name;
    std::size_t keys, several;
  } cases[] = {{"zhconv/STCharacters.txt", 4012, 276}, {"zhconv/TSCharacters.txt", 4148, 996}};
  for (const auto& c : cases) {
    auto data = embeddedFile(c.name);
    ASSERT_TRUE(data) << c.name;
    EXPECT_EQ(parseCharTable(*data).size(), c.keys) << c.name;
    std::size_t several = 0;
    for (std::string_view rest = *data; !rest.empty();) {
      std::string_view line = rest.substr(0, rest.find('\n'));
      rest.remove_prefix(std::min(rest.size(), line.size() + 1));
      std::size_t tab = line.find('\t');
      if (line.starts_with('#') || tab == std::string_view::npos) continue;
      if (base::TrimSpace(line.substr(tab + 1)).find(' ') != std::string_view::npos) ++several;
    }
    EXPECT_EQ(several, c.several) << c.name;
  }
  const ZhTables& t = loadZhconv();
  EXPECT_EQ(t.s2t.size(), 4012u);
  EXPECT_EQ(t.t2s.size(), 4148u);
}

TEST(Zhconv, ParseLineRules) {
  const std::string data =
      "# comment\t注释\n"
      "\n"
      "汉\t漢\n"
      "发\t發 髮\n"
      "无tab\n"
      "空\t\n"
      "空白\t  \n"
      "多字\t多字\n"
      "词\t詞語 詞\n"
      "僵\t僵 殭\n"
      "\xff\t壞\n"
      "另\t  別 另\n"
      "汉\t汉\n"
      "尾\t尾";
  const CharTable t = parseCharTable(data);
  const CharTable want = {
      {U'汉', U'汉'},  // a later line replaces an earlier one
      {U'发', U'發'},
      {U'僵', U'僵'},  // a key that maps to itself is still a key
      {U'另', U'別'},
      {U'尾', U'尾'},
  };
  EXPECT_EQ(t, want);
}

TEST(Zhconv, ReadingStopsAtOverlongLine) {
  std::string data = "汉\t漢\n";
  data += "长\t" + std::string(70 * 1024, 'x') + "\n";
  data += "语\t語\n";
  const CharTable t = parseCharTable(data);
  EXPECT_EQ(t, (CharTable{{U'汉', U'漢'}}));
}

TEST(Zhconv, ConcurrentFirstUseSeesCompleteTables) {
  // Whichever thread comes first loads; all of them see both tables complete.
  std::vector<std::thread> threads;
  std::vector<std::string> got(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] { got[i] = ToTraditional("汉语书") + std::to_string(loadZhconv().t2s.size() > 1000); });
  }
  for (auto& th : threads) th.join();
  for (const auto& g : got) EXPECT_EQ(g, "漢語書1");
}

}  // namespace
}  // namespace zindrel::core
