/*
 * Runs Secrets.Set, Get and Delete against the backend that Be() returns, whose secret store logs
 * its calls and can be told to fail. The tests cover refusals by name and size, the default
 * service name, the missing-secret sentinel, wrapped store errors and use from the main thread.
 * That store is shared between the tests, so those that look at the call log clear it first, and
 * stored secrets and planted errors are removed again before a test ends.
 */
#include "ruvi/secrets.hpp"

#include <gtest/gtest.h>

#include "ruvi/internal/platform/errors.hpp"
#include "ruvi/launch.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/runtime_test.hpp"

namespace ruvi {
namespace {

using testing::Be;

platform::Bytes bytes(std::size_t n, std::uint8_t v = 'x') { return platform::Bytes(n, v); }

TEST(SecretsTest, NamesAndSizesAreCheckedBeforeTheStore) {
  struct checkCase {
    std::string service, key;
    std::size_t size;
    std::string want;  // "" accepted
  };
  const std::string k256(256, 'k'), k257(257, 'k');
  // The explicit lengths in the NUL rows matter: std::string built from the bare literal "s\0v"
  // would stop at the NUL and hold just "s".
  const std::vector<checkCase> cases = {
      {"svc", "", 1, "ruvi: empty secret key"},
      {"svc", k256, 1, ""},
      {"svc", k257, 1, "ruvi: secret key has 257 bytes, more than 256"},
      {std::string(257, 's'), "k", 1, "ruvi: secret service has 257 bytes, more than 256"},
      {std::string("s\0v", 3), "k", 1, "ruvi: secret service \"s\\x00v\" contains NUL"},
      // The key is checked first even when the service is also bad.
      {std::string("s\0v", 3), std::string("k\0", 2), 1, "ruvi: secret key \"k\\x00\" contains NUL"},
      {"svc", "k", MaxSecretSize, ""},
      {"svc", "k", MaxSecretSize + 1, "ruvi: secret \"k\" has 2561 bytes, more than MaxSecretSize (2560)"},
      {"svc", "empty", 0, ""},
  };
  for (const auto& c : cases) {
    // Cleared for each row, so that the count of 1 below belongs to this row's Set alone.
    Be()->secrets().ClearCalls();
    auto st = Secrets.Set(c.service, c.key, bytes(c.size));
    if (c.want.empty()) {
      EXPECT_TRUE(st) << c.key.size() << " " << c.size;
      EXPECT_EQ(Be()->secrets().Count("SetSecret"), 1);
      auto got = Secrets.Get(c.service, c.key);
      ASSERT_TRUE(got);
      EXPECT_EQ(got->size(), c.size);
      EXPECT_TRUE(Secrets.Delete(c.service, c.key));
      continue;
    }
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), c.want);
    // An empty log shows that the refusal came before the store was asked, not from it.
    EXPECT_TRUE(Be()->secrets().Calls().empty()) << c.want;
    auto g = Secrets.Get(c.service, c.key);
    auto d = Secrets.Delete(c.service, c.key);
    // Get and Delete take no value. In the row with 2561 bytes the names are valid, so these two
    // calls have nothing to refuse and are left out of the comparison.
    if (c.size <= MaxSecretSize) {  // Get and Delete check names alike
      ASSERT_FALSE(g);
      EXPECT_EQ(g.error().Message(), c.want);
      ASSERT_FALSE(d);
      EXPECT_EQ(d.error().Message(), c.want);
    }
    if (c.size <= MaxSecretSize) {
      EXPECT_TRUE(Be()->secrets().Calls().empty()) << c.want;
    }
  }
}

TEST(SecretsTest, EmptyServiceIsTheApplicationIdentifier) {
  Be()->secrets().ClearCalls();
  ASSERT_TRUE(Secrets.Set("", "token", bytes(3)));
  // A log entry is the operation, the service and the key. Finding appID() in it shows that the
  // empty service was replaced before the call reached the store.
  EXPECT_EQ(Be()->secrets().Calls(), (std::vector<std::string>{"SetSecret " + appID() + " token"}));
  // Reading with the identifier spelled out finds the value that was stored under "", so both
  // address one entry.
  auto got = Secrets.Get(appID(), "token");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, bytes(3));
  EXPECT_TRUE(Secrets.Delete("", "token"));
}

TEST(SecretsTest, MissingSecretIsTheSentinelItselfAndDeletingItSucceeds) {
  auto got = Secrets.Get("svc", "never-set");
  ASSERT_FALSE(got);
  // Identity is compared as well as text. The ruvi name comes from a using-declaration, so both
  // names denote one object.
  EXPECT_TRUE(got.error().SameAs(ErrSecretNotFound));
  EXPECT_TRUE(got.error().SameAs(platform::ErrSecretNotFound));
  EXPECT_EQ(got.error().Message(), "ruvi: secret not found");
  EXPECT_TRUE(Secrets.Delete("svc", "never-set"));
}

TEST(SecretsTest, StoreFailuresAreWrappedAndStillTheBackendsError) {
  base::Error denied("keychain: SecItemAdd: denied (OSStatus -25293)");
  // Errors are planted under the backend's operation names, where "Secret" is the read. They are
  // cleared before the first check so that later tests meet a working store.
  for (const char* op : {"SetSecret", "Secret", "DeleteSecret"}) Be()->secrets().SetError(op, denied);
  auto s = Secrets.Set("svc", "k", bytes(1));
  auto g = Secrets.Get("svc", "k");
  auto d = Secrets.Delete("svc", "k");
  for (const char* op : {"SetSecret", "Secret", "DeleteSecret"}) Be()->secrets().ClearError(op);
  for (const auto& err : {s.error(), g.error(), d.error()}) {
    EXPECT_EQ(err.Message(), "ruvi: secrets: keychain: SecItemAdd: denied (OSStatus -25293)");
    // The added prefix changes the message, yet Is still finds the planted error through the
    // wrapper.
    EXPECT_TRUE(err.Is(denied));
  }
}

TEST(SecretsTest, StoreCallsWorkFromTheMainThread) {
  Be()->secrets().ClearCalls();
  // Set and Get run inside onMainValue; the final Delete runs outside it and removes the entry.
  auto st = onMainValue([] { return std::make_optional(Secrets.Set("svc", "main", bytes(2))); });
  ASSERT_TRUE(st.has_value());
  EXPECT_TRUE(*st);
  EXPECT_TRUE(onMainValue([] { return Secrets.Get("svc", "main").has_value(); }));
  EXPECT_TRUE(Secrets.Delete("svc", "main"));
}

}  // namespace
}  // namespace ruvi
