// Case-insensitive comparison under simple case folding, and the home folder.
#include "base/unicase.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "base/home.hpp"

namespace base {
namespace {

TEST(EqualFold, SimpleCaseFoldingCodePointByCodePoint) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  for (const auto& c : std::vector<Case>{
           {"MyApp", "myapp", true},
           {"myapp", "myapp2", false},
           {"", "", true},
           {"ΣΑΣ", "σας", true},          // final sigma folds like sigma
           {"ſ", "S", true},              // long s folds to s
           {"Straße", "STRASSE", false},  // only full folding maps ß to ss
           {"K", "\u212A", true},         // Kelvin sign
           {"\xff", "\xef\xbf\xbd", true},  // an invalid byte reads as U+FFFD
       }) {
    EXPECT_EQ(EqualFold(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(EqualFold(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

TEST(HomeDir, HomeElseThePasswordDatabase) {
  std::optional<std::string> old;
  if (const char* h = std::getenv("HOME")) old = h;
  ::setenv("HOME", "/somewhere/else", 1);
  EXPECT_EQ(HomeDir().value_or(""), "/somewhere/else");
  ::setenv("HOME", "", 1);
  auto fallback = HomeDir();
  if (fallback) {
    EXPECT_FALSE(fallback->empty());
  } else {
    EXPECT_EQ(fallback.error().Message(), "ruvi: cannot find the home folder");
  }
  if (old) ::setenv("HOME", old->c_str(), 1);
  else ::unsetenv("HOME");
}

}  // namespace
}  // namespace base
