#include <gtest/gtest.h>

#include <functional>

#include "base/exittest.hpp"
#include "internal/core/chinese.hpp"
#include "internal/core/lang.hpp"
#include "internal/core/redact.hpp"
#include "internal/core/sentence.hpp"

namespace zindrel::core {
namespace {

// A recognition or lookup the quit could not join goes on reading the tables of
// languages, words and patterns while the exit handlers run; each must outlive them.
TEST(TablesDeathTest, StayReadableWhileTheProcessExits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* name;
    std::function<void()> use;
  } cases[] = {
      {"languages", [] { (void)LookupLang("fr"); }},
      {"stop words and letter hints", [] { (void)DetectTextLang("où est la gare, s'il vous plaît"); }},
      {"abbreviations", [] { (void)Sentences("Dr. Smith arrived, e.g. at noon. Then he left."); }},
      {"Chinese character tables", [] { (void)ToTraditional("汉语词典"); }},
      {"redaction patterns", [] { (void)Redact("token=abc123def456 sk-abcdefghijklmnopqrstuv"); }},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(base::exittest::ExitWhileUsing(c.use), testing::ExitedWithCode(0), "") << c.name;
  }
}

}  // namespace
}  // namespace zindrel::core
