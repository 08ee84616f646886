/*
 * Checks the exact candidates the three rule sets give, and the choice of rule set by language
 * code. Lists are compared with their order, so moving a rule can fail a test even when the same
 * strings come out. Non-words such as "stopp" are expected results. Long Japanese lists are
 * checked by their head, uniqueness and size.
 */
#include "internal/core/deinflect.hpp"

#include <gtest/gtest.h>

#include <set>

namespace zindrel::core {
namespace {

using List = std::vector<std::string>;

TEST(Deinflect, OnlyThreeLanguagesHaveRules) {
  for (const char* lang : {"zh-Hans", "en-US", "", "EN"}) EXPECT_TRUE(deinflect(lang, "walked").empty()) << lang;
  // Comparing with the direct call tests the dispatch alone; the strings are checked below.
  EXPECT_EQ(deinflect("en", "walked"), stemCandidates("walked"));
  EXPECT_TRUE(deinflect("ja", "").empty());
  EXPECT_EQ(deinflect("ko", "학교에서"), deinflectKorean("학교에서"));
}

TEST(Deinflect, English) {
  struct Case {
    const char* word;
    List want;
  } cases[] = {
      {"Studies", {"study", "studie", "studi"}},
      {"stopped", {"stopp", "stoppe", "stop"}},
      {"making", {"mak", "make"}},
      {"boxes", {"boxe", "box"}},
      {"happily", {"happi"}},
      {"cat's", {"cat", "cat'"}},
      {"cat\u2019s", {"cat", "cat\u2019"}},
      {"is", {}},
      {"bed", {"be"}},
      {"seeing", {"see", "seee", "se"}},
      {"feeling", {"feel", "feele"}},
      {"ÉCOLES", {"école", "écol"}},
  };
  for (const auto& c : cases) EXPECT_EQ(stemCandidates(c.word), c.want) << c.word;
}

TEST(Deinflect, Japanese) {
  List got = deinflectJapanese("食べました");
  // Must stop the test here: begin() + 4 on a shorter list is undefined.
  ASSERT_GE(got.size(), 4u);
  EXPECT_EQ(List(got.begin(), got.begin() + 4), (List{"食べます", "食べる", "食ぶ", "食べるる"}));

  // Each round turns the final る into るる, so three rounds give three candidates.
  EXPECT_EQ(deinflectJapanese("る"), (List{"るる", "るるる", "るるるる"}));

  for (const char* word : {"食べました", "行かなかった", "勉強しました", "高くなかった", "する"}) {
    List list = deinflectJapanese(word);
    std::set<std::string> unique(list.begin(), list.end());
    EXPECT_EQ(unique.size(), list.size()) << word;
    EXPECT_FALSE(unique.contains(word)) << word;
    EXPECT_LT(list.size(), 80u + 137u) << word;
  }
  EXPECT_EQ(deinflectJapanese("読んだ")[0], "読ぬ");
  EXPECT_EQ(deinflectJapanese("高かった")[0], "高かう");  // rule order decides, not likelihood
}

TEST(Deinflect, Korean) {
  // 에서 comes off as a particle; then the ending 서 becomes 다, giving 학교에다.
  EXPECT_EQ(deinflectKorean("학교에서"), (List{"학교", "학교에다"}));
  EXPECT_EQ(deinflectKorean("공부했습니다"), (List{"공부하다", "공부했다"}));
  // Taking this particle off would leave an empty stem.
  EXPECT_TRUE(deinflectKorean("이").empty());
  // Every matching particle gives a candidate, not only the longest.
  EXPECT_EQ(deinflectKorean("친구이랑"), (List{"친구이", "친구"}));
  EXPECT_EQ(deinflectKorean("읽었습니다"), (List{"읽다", "읽었다"}));
  EXPECT_EQ(deinflectKorean("가ㅂ니다"), (List{"가다"}));  // the separate letter only
}

}  // namespace
}  // namespace zindrel::core
