#pragma once
// Small secret values (API keys, tokens) kept in the system's credential store,
// addressed by a service name and a key. Values never pass through logs or files of
// the program.
//
//   if (auto st = ruvi::Secrets.Set("", "api-key", bytes); !st) ...
//   auto v = ruvi::Secrets.Get("", "api-key");
//   if (!v && v.error().Is(ruvi::ErrSecretNotFound)) ...
#include <cstddef>
#include <string>

#include "base/error.hpp"
#include "ruvi/internal/platform/errors.hpp"
#include "ruvi/internal/platform/services.hpp"

namespace ruvi {

// The very value of the backend contract ("ruvi: secret not found").
using platform::ErrSecretNotFound;

// The largest value Set accepts, in bytes.
inline constexpr std::size_t MaxSecretSize = 2560;

class SecretsModule {
 public:
  // Any thread. An empty service means the application's identifier. Names are 1 to
  // 256 bytes without NUL; values at most MaxSecretSize bytes.
  base::Status Set(const std::string& service, const std::string& key, const platform::Bytes& value) const;
  // ErrSecretNotFound itself when there is none.
  base::Result<platform::Bytes> Get(const std::string& service, const std::string& key) const;
  // Removing a missing secret succeeds.
  base::Status Delete(const std::string& service, const std::string& key) const;

 private:
  static base::Result<std::string> check(const std::string& service, const std::string& key);
  static base::Result<std::string> serviceName(const std::string& service);
};

inline constexpr SecretsModule Secrets{};

namespace internal {
// "key" or "service" names what is checked in the message.
base::Status checkSecretName(std::string_view what, std::string_view name);
// Store failures get the "ruvi: secrets: " prefix; not-found passes unchanged.
base::Error wrapSecretErr(base::Error err);
}  // namespace internal

}  // namespace ruvi
