#include "internal/core/redact.hpp"

#include <string>

#include <gtest/gtest.h>

namespace zindrel::core {
namespace {

TEST(Redact, OrdinaryTextIsUnchanged) {
  const char* texts[] = {
      "",
      "The quick brown fox jumps over the lazy dog.",
      "passwords are long",
      "我们今天去北京看长城，密码学很有意思。",
      "abcdefghijklmnopqrstuvwxyzabcdefghijklm",  // 39 letters
      "see https://example.com/docs/intro for details",
      "0123456789012345678901234567890",  // 31 digits
      "01234567890123456789012345678901g",  // 32 hex digits glued to a letter
      "a token of trust",
      "\xff\xfe broken bytes password",
  };
  for (const char* t : texts) {
    EXPECT_EQ(Redact(t), t) << t;
    EXPECT_FALSE(LooksSecret(t)) << t;
  }
}

TEST(Redact, MasksSecrets) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"password: hunter2", "password: [已打码]"},
      {"API-KEY = hunter2", "API-KEY = [已打码]"},
      {"export DB_PASSWORD=hunter2", "export DB_PASSWORD=[已打码]"},
      {"apikey:x y z", "apikey:[已打码] y z"},
      {"Token:\tabc def", "Token:\t[已打码] def"},
      // Long runs: 40 letters are masked as base64, 24 with digits as a token.
      {"x abcdefghijklmnopqrstuvwxyzabcdefghijklmn y", "x [已打码] y"},
      {"id abcdefghij123klmnopqrstu end", "id [已打码] end"},
      {"01234567890123456789012345678901", "[已打码]"},
      {"sha 0123456789abcdef0123456789ABCDEF, ok", "sha [已打码], ok"},
      // Vendor credentials that the long-token pass alone would spare.
      {"key sk-abcdefghijklmnopqrst end", "key [已打码] end"},
      {"key AKIAABCDEFGHIJKLMNOP end", "key [已打码] end"},
      {"key AIzaabcdefghijklmnopqrstuvwxyzABCDEFGHI end", "key [已打码] end"},
      {"key ghp_abcdefghijklmnopqrst end", "key [已打码] end"},
      {"key xoxb-abcdefghij end", "key [已打码] end"},
      {"jwt eyJhbGciOiJ.eyJzdWIiOi.SflKxwRJSM end", "jwt [已打码] end"},
      {"-----BEGIN RSA PRIVATE KEY-----\nMIIE\n-----END RSA PRIVATE KEY-----",
       "[已打码]\nMIIE\n-----END RSA PRIVATE KEY-----"},
      {"-----BEGIN PRIVATE KEY-----", "[已打码]"},
      {"-----BEGIN OPENSSH PRIVATE KEY-----", "[已打码]"},
      // A value an earlier pass masked stays as it is.
      {"token: sk-abcdefghijklmnopqrst", "token: [已打码]"},
      {"密码 password=中文密码 之后", "密码 password=[已打码] 之后"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Redact(c.in), c.want) << c.in;
    EXPECT_TRUE(LooksSecret(c.in)) << c.in;
  }
}

}  // namespace
}  // namespace zindrel::core
