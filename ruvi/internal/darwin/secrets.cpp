/*
 * Stores, reads and deletes secrets through the Security framework's SecItem functions, which are
 * looked up at run time. Each operation first fetches the shared binding and answers with its
 * stored error if the framework did not open, since the function pointers are then null. Otherwise
 * it builds a query dictionary inside an autorelease pool, makes the call and turns the OSStatus
 * into a base::Status. Storing tries an update before an add, and the two special statuses steer
 * that path.
 */
#include "ruvi/internal/darwin/secrets.hpp"

#include <atomic>
#include <optional>

#include "base/dynlib.hpp"
#include "ruvi/internal/darwin/cf.hpp"
#include "ruvi/internal/darwin/objc.hpp"
#include "ruvi/internal/platform/errors.hpp"

namespace ruvi::darwin {
namespace {

constexpr std::string_view kSecurity = "/System/Library/Frameworks/Security.framework/Security";
// The first becomes ErrSecretNotFound, or sends SetSecret on to the add; the second sends
// SetSecret back to a further update.
constexpr std::int32_t kItemNotFound = -25300, kDuplicateItem = -25299;

std::atomic<int> loads{0};

// The bound Security interface; made once, read-only afterwards.
struct keychainAPI {
  std::optional<base::Error> err;  // why the framework could not be opened
  std::int32_t (*add)(objc::ID attributes, void** result) = nullptr;
  std::int32_t (*copy)(objc::ID query, void** result) = nullptr;
  std::int32_t (*update)(objc::ID query, objc::ID attributes) = nullptr;
  std::int32_t (*remove)(objc::ID query) = nullptr;
  objc::ID (*message)(std::int32_t status, void* reserved) = nullptr;
  objc::ID klass, genericPassword, service, account, label, valueData, returnData, matchLimit, matchLimitOne, cfTrue;

  // A new dictionary selecting the generic password of service and account.
  objc::ID query(const std::string& svc, const std::string& acct) const {
    // The dictionary is autoreleased, so callers need a pool around them. It is new on each call,
    // which lets them add keys without touching another query.
    objc::ID q = send(class_("NSMutableDictionary"), "dictionary");
    send(q, "setObject:forKey:", genericPassword, klass);
    send(q, "setObject:forKey:", nsString(svc), service);
    send(q, "setObject:forKey:", nsString(acct), account);
    return q;
  }

  // A status as the contract's answer.
  base::Status status(std::string_view op, std::int32_t st) const {
    // Returned without the "keychain:" text so that callers can recognise it with SameAs, as
    // DeleteSecret does.
    if (st == kItemNotFound) return base::Fail(platform::ErrSecretNotFound);
    if (st == 0) return {};
    std::string text;
    // The message is a copy that this code owns and must release, after its text has been taken. A
    // null or empty message becomes "unknown error", as in "keychain: read: unknown error
    // (OSStatus -12345)".
    if (objc::ID msg = message(st, nullptr)) {
      text = goString(msg);
      CFRelease(msg.ptr());
    }
    if (text.empty()) text = "unknown error";
    return base::Fail(base::Errorf("keychain: {}: {} (OSStatus {})", op, text, st));
  }
};

template <typename Fn>
void bindFn(Fn*& slot, const base::Library& lib, std::string_view name) {
  // Fn is deduced from the slot, so the cast takes the signature declared in keychainAPI; that
  // declaration must match the real function, as nothing checks it.
  slot = reinterpret_cast<Fn*>(mustDlsym(lib, name));
}

const keychainAPI& keychain() {
  // Initialising a local static makes concurrent first callers wait for one run of the body. A
  // failed open is kept as well and is not tried again.
  static const keychainAPI api = [] {
    ++loads;
    keychainAPI k;
    load();
    auto lib = base::Library::Open(kSecurity, {.global = true});
    if (!lib) {
      k.err = base::Wrapf(lib.error(), "cannot load the Security framework: {}", lib.error().Message());
      return k;
    }
    const base::Library& security = *lib;
    bindFn(k.add, security, "SecItemAdd");
    bindFn(k.copy, security, "SecItemCopyMatching");
    bindFn(k.update, security, "SecItemUpdate");
    bindFn(k.remove, security, "SecItemDelete");
    bindFn(k.message, security, "SecCopyErrorMessageString");
    k.klass = constString(security, "kSecClass");
    k.genericPassword = constString(security, "kSecClassGenericPassword");
    k.service = constString(security, "kSecAttrService");
    k.account = constString(security, "kSecAttrAccount");
    k.label = constString(security, "kSecAttrLabel");
    k.valueData = constString(security, "kSecValueData");
    k.returnData = constString(security, "kSecReturnData");
    k.matchLimit = constString(security, "kSecMatchLimit");
    k.matchLimitOne = constString(security, "kSecMatchLimitOne");
    k.cfTrue = constString(libCoreFoundation(), "kCFBooleanTrue");
    lib->Leak();  // platform libraries stay loaded for the life of the process
    return k;
  }();
  return api;
}

}  // namespace

base::Status secrets::SetSecret(const std::string& service, const std::string& account, const platform::Bytes& value) {
  const keychainAPI& k = keychain();
  if (k.err) return base::Fail(*k.err);
  return withPool([&]() -> base::Status {
    const objc::ID data = nsData(value);
    const objc::ID change = send(class_("NSMutableDictionary"), "dictionary");
    send(change, "setObject:forKey:", data, k.valueData);
    // The change holds only the data, so updating an existing item leaves its label and other
    // attributes alone.
    const std::int32_t st = k.update(k.query(service, account), change);
    // Success ends here too; only a missing item goes on to the add.
    if (st != kItemNotFound) return k.status("update", st);
    // The same keys that select an item also describe a new one, so a fresh query plus data and
    // label serves as the add's attributes.
    const objc::ID item = k.query(service, account);
    send(item, "setObject:forKey:", data, k.valueData);
    send(item, "setObject:forKey:", nsString(service), k.label);
    const std::int32_t added = k.add(item, nullptr);
    // Another writer created the item between the update and the add.
    if (added == kDuplicateItem) return k.status("update", k.update(k.query(service, account), change));
    return k.status("add", added);
  });
}

base::Result<platform::Bytes> secrets::Secret(const std::string& service, const std::string& account) {
  const keychainAPI& k = keychain();
  if (k.err) return base::Fail(*k.err);
  return withPool([&]() -> base::Result<platform::Bytes> {
    const objc::ID q = k.query(service, account);
    // Without this key the call would not hand back the item's bytes.
    send(q, "setObject:forKey:", k.cfTrue, k.returnData);
    send(q, "setObject:forKey:", k.matchLimitOne, k.matchLimit);
    void* result = nullptr;
    if (auto st = k.status("read", k.copy(q, &result)); !st) return base::Fail(st.error());
    // A status of 0 with no result is still an error, which keeps it apart from an item whose
    // value is empty.
    if (!result) return base::Fail(base::Error("keychain: read: no data"));
    auto bytes = goBytes(objc::ID::Of(result));
    // The result of SecItemCopyMatching belongs to the caller, so it is released once its bytes
    // have been taken.
    CFRelease(result);
    return bytes.value_or(platform::Bytes{});
  });
}

base::Status secrets::DeleteSecret(const std::string& service, const std::string& account) {
  const keychainAPI& k = keychain();
  if (k.err) return base::Fail(*k.err);
  return withPool([&]() -> base::Status {
    auto st = k.status("delete", k.remove(k.query(service, account)));
    // Deleting what is not there counts as done, so repeated deletes succeed.
    if (!st && st.error().SameAs(platform::ErrSecretNotFound)) return {};
    return st;
  });
}

int internal::keychainLoads() { return loads.load(); }

}  // namespace ruvi::darwin
