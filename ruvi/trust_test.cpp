/*
 * Table tests of the trust rules, run on the internal functions that take the marker, the
 * environment values and the development mode as arguments. No window, process environment or
 * running application is needed, so a new rule is covered by adding a row.
 */
#include <gtest/gtest.h>

#include "ruvi/window.hpp"

namespace ruvi {
namespace {

TEST(TrustTest, DevelopmentServerURL) {
  // A URL comes back only with an empty marker and no "production" setting; an unset URL gives an
  // empty string, not a null.
  struct Case {
    const char* marker;
    const char* env;
    const char* url;
    std::string want;
  } cases[] = {
      {"", nullptr, "http://localhost:5173", "http://localhost:5173"},
      {"", "production", "http://localhost:5173", ""},
      {"1", nullptr, "http://localhost:5173", ""},
      {"", nullptr, nullptr, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(internal::devURLFor(c.marker, c.env, c.url), c.want) << c.marker << " " << (c.env ? c.env : "-");
}

TEST(TrustTest, DevelopmentOriginComparesSchemeHostAndPortIgnoringCase) {
  // The path "/app/" is dropped and both sides are lowered before they are compared.
  EXPECT_TRUE(internal::isDevOriginFor("http://LocalHost:5173/app/", "HTTP://localhost:5173"));
  EXPECT_FALSE(internal::isDevOriginFor("http://localhost:5173", "http://localhost:5174"));
  EXPECT_FALSE(internal::isDevOriginFor("", "http://localhost"));
  EXPECT_FALSE(internal::isDevOriginFor("not a url", "http://localhost"));
}

TEST(TrustTest, Rules) {
  const std::string dev = "http://127.0.0.1:5173";
  // Rows come in near pairs that differ in one point: an entry without a port does not cover port
  // 8443, https does not cover http, and localhost:3000 passes only with devMode on.
  struct Case {
    std::vector<std::string> origins;
    std::string url;
    std::string devURL;
    bool devMode;
    bool want;
  } cases[] = {
      {{}, "about:blank", "", false, true},
      {{}, "file:///Applications/Zindrel.app/index.html", "", false, true},
      {{}, "ruvi://localhost/settings.html", "", false, true},
      {{}, "RUVI://localhost", "", false, true},
      {{}, "https://example.com/", "", false, false},
      {{"HTTPS://Example.COM/"}, "https://example.com/page#x", "", false, true},
      {{"https://example.com"}, "https://example.com:8443/", "", false, false},
      {{"https://example.com"}, "http://example.com/", "", false, false},
      {{"*"}, "http://192.168.1.7/", "", false, true},
      {{"*"}, "null", "", false, true},
      {{}, "null", "", false, false},
      {{}, "http://127.0.0.1:5173/about", dev, true, true},
      {{}, "http://localhost:3000/", "", true, true},
      {{}, "http://[::1]:3000/", "", true, true},
      {{}, "http://localhost:3000/", "", false, false},
      {{}, "ftp://localhost/", "", true, false},
      {{"http://[::1]:8080"}, "http://[::1]:8080/x", "", false, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(internal::trustedBy(c.origins, c.url, c.devURL, c.devMode), c.want) << c.url;
}

}  // namespace
}  // namespace ruvi
