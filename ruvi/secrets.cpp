/*
 * Stores, reads and deletes secrets in the backend's store, each addressed by a service and a key.
 * An operation first validates both names through check, which also settles the service to use,
 * and only then hands the backend call to offMain. Failures of that call pass through
 * wrapSecretErr on their way to the caller.
 */
#include "ruvi/secrets.hpp"

#include "base/text.hpp"
#include "ruvi/backend.hpp"
#include "ruvi/internal/platform/errors.hpp"
#include "ruvi/launch.hpp"
#include "ruvi/mainloop.hpp"

namespace ruvi {

namespace {
// Counted in bytes, not characters: 129 two-byte UTF-8 letters make 258 and are refused.
constexpr std::size_t kMaxSecretName = 256;
}  // namespace

namespace internal {

// The length is tested before the name is quoted, so an error message never repeats an overlong
// name.
base::Status checkSecretName(std::string_view what, std::string_view name) {
  if (name.empty()) return base::Fail(base::Errorf("ruvi: empty secret {}", what));
  if (name.size() > kMaxSecretName)
    return base::Fail(base::Errorf("ruvi: secret {} has {} bytes, more than {}", what, name.size(), kMaxSecretName));
  if (name.find('\0') != std::string_view::npos)
    return base::Fail(base::Errorf("ruvi: secret {} {} contains NUL", what, base::Quote(name)));
  return {};
}

// ErrSecretNotFound stays unwrapped, so callers get a missing secret as the backend reported it;
// other errors gain the prefix.
base::Error wrapSecretErr(base::Error err) {
  if (err.Is(platform::ErrSecretNotFound)) return err;
  return base::Wrapf(err, "ruvi: secrets: {}", err.Message());
}

}  // namespace internal

// An empty service stands for the application's own id, which skips checkSecretName.
base::Result<std::string> SecretsModule::serviceName(const std::string& service) {
  if (service.empty()) return appID();
  if (auto st = internal::checkSecretName("service", service); !st) return base::Fail(st.error());
  return service;
}

// The key is checked first, so its error is the one reported when both names are bad.
base::Result<std::string> SecretsModule::check(const std::string& service, const std::string& key) {
  if (auto st = internal::checkSecretName("key", key); !st) return base::Fail(st.error());
  return serviceName(service);
}

base::Status SecretsModule::Set(const std::string& service, const std::string& key,
                                const platform::Bytes& value) const {
  auto svc = check(service, key);
  if (!svc) return base::Fail(svc.error());
  if (value.size() > MaxSecretSize)
    return base::Fail(base::Errorf("ruvi: secret {} has {} bytes, more than MaxSecretSize ({})", base::Quote(key),
                                   value.size(), MaxSecretSize));
  // The lambda borrows svc, key and value by reference, so it has to finish before Set returns.
  return offMain([&]() -> base::Status {
    if (auto st = backend().Secrets().SetSecret(*svc, key, value); !st)
      return base::Fail(internal::wrapSecretErr(st.error()));
    return {};
  });
}

base::Result<platform::Bytes> SecretsModule::Get(const std::string& service, const std::string& key) const {
  auto svc = check(service, key);
  if (!svc) return base::Fail(svc.error());
  return offMain([&]() -> base::Result<platform::Bytes> {
    auto v = backend().Secrets().Secret(*svc, key);
    if (!v) return base::Fail(internal::wrapSecretErr(v.error()));
    return v;
  });
}

base::Status SecretsModule::Delete(const std::string& service, const std::string& key) const {
  auto svc = check(service, key);
  if (!svc) return base::Fail(svc.error());
  return offMain([&]() -> base::Status {
    if (auto st = backend().Secrets().DeleteSecret(*svc, key); !st)
      return base::Fail(internal::wrapSecretErr(st.error()));
    return {};
  });
}

}  // namespace ruvi
