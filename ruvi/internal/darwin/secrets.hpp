#pragma once
// Keychain secrets: small values kept as generic-password items of the user's keychain,
// one item per service and account. The Security framework is bound once per process,
// on the first call from any thread; when it cannot be opened, that error answers every
// call. The bodies run on the caller's thread inside an autorelease pool (the framework
// calls them off the main thread). Values are never logged.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "ruvi/internal/platform/services.hpp"

namespace ruvi::darwin {

class secrets final : public platform::Secrets {
 public:
  // A missing item is success.
  base::Status DeleteSecret(const std::string& service, const std::string& account) override;
  // platform::ErrSecretNotFound itself when there is none; an empty item is present.
  base::Result<platform::Bytes> Secret(const std::string& service, const std::string& account) override;
  // Updates the item, else adds it labelled with the service; an item another writer
  // added in between is updated once more.
  base::Status SetSecret(const std::string& service, const std::string& account, const platform::Bytes& value) override;
};

namespace internal {
// How many times the Security binding's body has run in this process (0 or 1).
int keychainLoads();
}  // namespace internal

}  // namespace ruvi::darwin
