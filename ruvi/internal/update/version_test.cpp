#include "ruvi/internal/update/version.hpp"

#include <gtest/gtest.h>

#include "ruvi/internal/update/feed.hpp"

namespace ruvi::update {
namespace {

TEST(Compare, Table) {
  struct {
    const char *a, *b;
    int want;  // Compare(a, b)
  } cases[] = {
      // The same version written differently.
      {"v1.2.0", "1.2.0", 0},
      {"1.2.0+5", "1.2.0", 0},
      {"1.2.0+5", "1.2.0+6", 0},
      {"1.01", "1.1", 0},
      {"1.0.0-", "1.0.0", 0},
      {"1.0.0-rc.1+x", "1.0.0-rc.1", 0},
      // Pre-releases come before their release and order field by field.
      {"1.2.0-rc.1", "1.2.0", -1},
      {"1.2.0-alpha", "1.2.0-alpha.1", -1},
      {"1.2.0-alpha.1", "1.2.0-alpha.beta", -1},
      {"1.2.0-alpha.beta", "1.2.0-beta", -1},
      {"1.2.0-beta.2", "1.2.0-beta.11", -1},
      {"1.2.0-rc.1", "1.1.9", 1},
      // Numeric fields by value; a missing field is the lowest.
      {"1.10", "1.9", 1},
      {"1.2", "1.2.0", -1},
      {"1.2.0", "1.2", 1},
      {"2", "10", -1},
      // A number beyond 64 bits is text, and text is above any number.
      {"1.99999999999999999999", "1.5", 1},
      {"1.x", "1.999", 1},
      // Only a lower-case v goes: an upper-case V stays and compares as text.
      {"V1", "1", 1},
      {"vv1", "v1", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Compare(c.a, c.b), c.want) << c.a << " vs " << c.b;
    EXPECT_EQ(Compare(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
}

TEST(Compare, FieldsEmptyIsLowest) {
  EXPECT_EQ(compareFields("", ""), 0);
  EXPECT_EQ(compareFields("1..2", "1.0.2"), -1);
  EXPECT_EQ(compareFields("alpha", "alpha.1"), -1);
  EXPECT_EQ(compareFields("a", "B"), 1);  // byte-wise: "B" < "a"
  EXPECT_EQ(compareFields("\xff", "a"), 1);  // bytes compare unsigned
  // A sign belongs to the number; two signs make text.
  EXPECT_EQ(compareFields("1.+2", "1.2"), 0);
  EXPECT_EQ(compareFields("-1", "0"), -1);
  EXPECT_EQ(compareFields("+-1", "5"), 1);
  EXPECT_EQ(compareFields("-9223372036854775808", "-9223372036854775807"), -1);
}

TEST(Manifest, DeltaMatchesFromByteForByte) {
  Manifest m;
  m.Deltas = {{.From = "v0.8.1", .URL = "a"}, {.From = "0.8.0", .URL = "b"}, {.From = "0.8.0", .URL = "c"}};
  EXPECT_EQ(m.Delta("0.8.1"), nullptr);
  ASSERT_NE(m.Delta("v0.8.1"), nullptr);
  EXPECT_EQ(m.Delta("v0.8.1")->URL, "a");
  EXPECT_EQ(m.Delta("0.8.0")->URL, "b");  // the first of two
  EXPECT_EQ(m.Delta("0.8.00"), nullptr);
}

}  // namespace
}  // namespace ruvi::update
