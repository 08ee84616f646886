// The framework's secrets over a backend: what one call stores the next reads back,
// replaced values stay one item, deleting is idempotent.
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "ruvi/backend.hpp"
#include "ruvi/testing/contract/contract.hpp"
#include "ruvi/secrets.hpp"

namespace ruvi::contract {

// FreshHome points HOME at a directory of its own while it lives, and useForFramework hands the
// world's backend to the framework. The secrets case does both before its first call, then stores,
// replaces and deletes through Secrets.
FreshHome::FreshHome() {
  // Copied before setenv, which may invalidate the pointer getenv returned; an unset HOME leaves
  // old_ empty.
  if (const char* h = std::getenv("HOME")) old_ = h;
  ::setenv("HOME", dir.path.c_str(), 1);
}

FreshHome::~FreshHome() {
  if (old_) ::setenv("HOME", old_->c_str(), 1);
  else ::unsetenv("HOME");
}

void useForFramework(World& w) {
  static std::once_flag once;
  // Only the first call installs a backend; later calls keep it whatever world they pass. The
  // shared_ptr has an empty owner, so dropping it never deletes the backend.
  std::call_once(once, [&] {
    // The world owns its backend for the life of the process.
    internal::UseBackend(std::shared_ptr<platform::Backend>(std::shared_ptr<void>{}, &w.backend()));
  });
}

namespace {

platform::Bytes bytes(std::string_view s) { return platform::Bytes(s.begin(), s.end()); }

}  // namespace

void SecretsSetReadAndDelete(World& w) {
  useForFramework(w);
  FreshHome home;
  const std::string svc = "app.zindrel.contract";
  auto missing = Secrets.Get(svc, "api-key");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().SameAs(ErrSecretNotFound)) << missing.error().Message();

  ASSERT_TRUE(Secrets.Set(svc, "api-key", bytes("first")).has_value());
  ASSERT_TRUE(Secrets.Set(svc, "api-key", bytes("second")).has_value());
  auto got = Secrets.Get(svc, "api-key");
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(*got, bytes("second"));

  // An empty value is still an item: Get must succeed with no bytes, not answer ErrSecretNotFound.
  ASSERT_TRUE(Secrets.Set(svc, "empty", {}).has_value());
  auto empty = Secrets.Get(svc, "empty");
  ASSERT_TRUE(empty.has_value()) << empty.error().Message();
  EXPECT_TRUE(empty->empty());

  EXPECT_TRUE(Secrets.Delete(svc, "api-key").has_value());
  EXPECT_TRUE(Secrets.Delete(svc, "api-key").has_value());
  auto gone = Secrets.Get(svc, "api-key");
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(gone.error().SameAs(ErrSecretNotFound));
  EXPECT_TRUE(Secrets.Delete(svc, "empty").has_value());
}

}  // namespace ruvi::contract
