// The keychain's generic-password items over one file (see Security.h: a development
// stand-in, not a secure store). Each call takes the store's advisory lock, reads the
// file, and, when it changed something, writes a temporary file beside it and renames
// it over the store, so a reader never sees half a store and no process loses another's
// item. Values never reach a log or an error text.
#include "standin/Security/Security.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/files/leftovers.hpp"
#include "base/files/root.hpp"
#include "base/log.hpp"
#include "standin/CoreFoundation/cf.hpp"

// The platform's own key strings. Set while the library loads, before anyone can look
// them up.
const CFStringRef kSecClass = cf::ImmortalString("class");
const CFStringRef kSecClassGenericPassword = cf::ImmortalString("genp");
const CFStringRef kSecAttrService = cf::ImmortalString("svce");
const CFStringRef kSecAttrAccount = cf::ImmortalString("acct");
const CFStringRef kSecAttrLabel = cf::ImmortalString("labl");
const CFStringRef kSecValueData = cf::ImmortalString("v_Data");
const CFStringRef kSecReturnData = cf::ImmortalString("r_Data");
const CFStringRef kSecMatchLimit = cf::ImmortalString("m_Limit");
const CFStringRef kSecMatchLimitOne = cf::ImmortalString("m_LimitOne");

namespace {

struct Item {
  std::string service, account;
  std::optional<std::string> label;
  std::vector<std::uint8_t> data;
};

// What the tests scripted.
struct Script {
  std::mutex mu;
  std::map<std::string, OSStatus> failNext;
  bool dropNextResult = false;
  std::optional<Item> raceItem;
};
Script& script() {
  static Script* s = new Script;
  return *s;
}

std::optional<OSStatus> scripted(const char* op) {
  Script& s = script();
  std::lock_guard lock(s.mu);
  auto it = s.failNext.find(op);
  if (it == s.failNext.end()) return std::nullopt;
  OSStatus st = it->second;
  s.failNext.erase(it);
  return st;
}

std::string hex(const std::vector<std::uint8_t>& b) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  s.reserve(b.size() * 2);
  for (std::uint8_t c : b) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

std::optional<std::vector<std::uint8_t>> unhex(std::string_view s) {
  auto val = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  if (s.size() % 2) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(s.size() / 2);
  for (std::size_t i = 0; i < s.size(); i += 2) {
    int hi = val(s[i]), lo = val(s[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

// The most bytes of the store: a few thousand passwords take well under 1 MiB.
constexpr std::size_t kMaxStore = 64 << 20;

// The store's folder, held from the first call: reached from the home held
// (base::Home), one level at a time, by name (see base::Level), so a folder put in
// its place since, or in place of the library folder holding it, is never written;
// made private when missing (a looser one of ours is tightened), never reached
// through a link at its name; none when that cannot be had. One home at a time
// (under g_storeMu): a new one is held from its first call.
// swept: whether the folder's leftovers were cleared in this process (see withStore),
// set false with each new home held.
std::shared_ptr<const base::Folder> storeFolder(bool** swept = nullptr) {
  static auto* home = new std::shared_ptr<base::Level>;  // calls may come in at exit
  static auto* held = new std::shared_ptr<base::Level>;
  static bool cleared = false;
  auto now = base::Home();
  if (!now) return nullptr;
  if (*now != *home) {
    *home = *now;
    *held = (*home)->Below("Library/Keychains", base::FolderLinks::Refuse);
    cleared = false;
  }
  if (swept) *swept = &cleared;
  auto folder = (*held)->Use(0700);
  if (!folder) return nullptr;
  struct stat st {};
  if (::fstat((*folder)->fd(), &st) != 0 || st.st_uid != ::geteuid()) return nullptr;
  if ((st.st_mode & 0777) != 0700 && ::fchmod((*folder)->fd(), 0700) != 0) return nullptr;
  return std::move(*folder);
}

constexpr const char* kStoreName = "login.keychain.json";
constexpr const char* kLockName = "login.keychain.lock";

// Reads the whole store in its folder; ENOENT is an empty one. A link, or anything
// but a regular file, is refused as unreadable.
OSStatus readStore(const base::Folder& folder, std::vector<Item>& items) {
  auto text = folder.ReadRegular(kStoreName, {.max = kMaxStore}, O_NOFOLLOW);
  if (!text) return text.error().code == ENOENT ? errSecSuccess : errSecIO;
  nlohmann::json doc = nlohmann::json::parse(*text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("items") || !doc["items"].is_array()) return errSecDecode;
  for (const auto& j : doc["items"]) {
    if (!j.is_object() || !j.contains("service") || !j.contains("account") || !j.contains("data") ||
        !j["service"].is_string() || !j["account"].is_string() || !j["data"].is_string())
      return errSecDecode;
    Item it;
    it.service = j["service"].get<std::string>();
    it.account = j["account"].get<std::string>();
    if (j.contains("label") && j["label"].is_string()) it.label = j["label"].get<std::string>();
    auto data = unhex(j["data"].get<std::string>());
    if (!data) return errSecDecode;
    it.data = std::move(*data);
    items.push_back(std::move(it));
  }
  return errSecSuccess;
}

// Tests: called while a save's temporary file is there, before its bytes are written.
void (*g_whileWrite)() = nullptr;

// Replaces the store whole in its folder (base::Folder::WriteFileAtomic): a fresh
// 0600 temporary file of a name no other writer uses, synced, renamed over. The
// store is the stand-in's own file: a link at it is replaced, never followed (it is
// not read through one either).
OSStatus writeStore(const base::Folder& folder, const std::vector<Item>& items) {
  nlohmann::json arr = nlohmann::json::array();
  for (const auto& it : items) {
    nlohmann::json j = {{"class", "genp"}, {"service", it.service}, {"account", it.account}, {"data", hex(it.data)}};
    if (it.label) j["label"] = *it.label;
    arr.push_back(std::move(j));
  }
  std::string text;
  try {
    text = nlohmann::json{{"items", std::move(arr)}}.dump(1) + "\n";
  } catch (const nlohmann::json::exception&) {
    return errSecParam;  // names that are not UTF-8
  }
  // Never longer than readStore takes: a store no call could read back would lose
  // every item, so the change that would pass the bound is refused instead.
  if (text.size() > kMaxStore) return errSecDataTooLarge;
  const auto written = folder.WriteFileAtomic(
      kStoreName, {.perm = 0600, .keepMode = false, .umask = false, .max = kMaxStore}, [&text](int fd) {
        if (g_whileWrite) g_whileWrite();
        return base::WriteAll(fd, text);
      });
  if (written) return errSecSuccess;
  return written.error().code == EFBIG ? errSecDataTooLarge : errSecIO;
}

// The longest a call waits for another process to let go of the store.
constexpr std::chrono::milliseconds kLockWait{1000};

std::mutex g_storeMu;  // threads of this process; the file lock covers other processes

// Runs fn over the items under the store's lock; writes them back when fn says so.
template <typename F>
OSStatus withStore(F fn) {
  std::lock_guard guard(g_storeMu);
  bool* swept = nullptr;
  const auto folder = storeFolder(&swept);
  if (!folder) return errSecNotAvailable;
  // The lock file is only locked, never written: opened for reading. A link there,
  // or a second name of a file elsewhere, is not the store's lock and is not locked.
  struct stat lockSt {};
  auto lockFile = folder->OpenFile(kLockName, O_RDONLY | O_CREAT | O_NOFOLLOW, 0600, &lockSt);
  if (!lockFile || lockSt.st_nlink != 1) return errSecNotAvailable;
  const int lockFd = lockFile->release();
  // Another process's change holds the lock for milliseconds; one that holds it for
  // longer (stopped in a debugger, hung) must not stop this one's start-up: after a
  // bounded wait the keychain counts as not available, and a later call tries again.
  const auto deadline = std::chrono::steady_clock::now() + kLockWait;
  while (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
    if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) {
      ::close(lockFd);
      return errSecNotAvailable;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // What a save of the store cut short (the process killed) left in the folder: the
  // first call clears it. Every save of the store is made under this lock, so no
  // temporary file of the store there now belongs to a save still going on. Only the
  // store's own: the folder is shared, and another program's file of a temporary's
  // shape is not ours to take.
  if (!*swept) *swept = base::ClearTempsOf(*folder, kStoreName).has_value();
  std::vector<Item> items;
  OSStatus st = readStore(*folder, items);
  if (st == errSecSuccess) {
    bool changed = false;
    st = fn(items, changed);
    if (changed) {
      OSStatus w = writeStore(*folder, items);
      if (w != errSecSuccess) st = w;
    }
  }
  ::close(lockFd);
  return st;
}

bool isString(CFTypeRef v) { return v && CFGetTypeID(v) == CFStringGetTypeID(); }
bool isData(CFTypeRef v) { return v && CFGetTypeID(v) == CFDataGetTypeID(); }

// A query's generic-password selection: service and account when given.
struct Selection {
  std::optional<std::string> service, account;
  bool matches(const Item& it) const {
    return (!service || *service == it.service) && (!account || *account == it.account);
  }
};

OSStatus select(CFDictionaryRef query, Selection& sel) {
  if (!query) return errSecParam;
  CFTypeRef cls = CFDictionaryGetValue(query, kSecClass);
  if (!cls) return errSecParam;
  if (!CFEqual(cls, kSecClassGenericPassword)) return errSecUnimplemented;
  for (auto [key, slot] : {std::pair{kSecAttrService, &sel.service}, std::pair{kSecAttrAccount, &sel.account}}) {
    CFTypeRef v = CFDictionaryGetValue(query, key);
    if (!v) continue;
    if (!isString(v)) return errSecParam;
    *slot = cf::Text(v);
  }
  return errSecSuccess;
}

std::vector<std::uint8_t> bytesOf(CFTypeRef data) {
  const std::uint8_t* p = CFDataGetBytePtr(static_cast<CFDataRef>(data));
  return std::vector<std::uint8_t>(p, p + CFDataGetLength(static_cast<CFDataRef>(data)));
}

}  // namespace

OSStatus SecItemAdd(CFDictionaryRef attributes, CFTypeRef* result) {
  if (result) *result = nullptr;
  if (auto st = scripted("add")) return *st;
  Selection sel;
  if (OSStatus st = select(attributes, sel); st != errSecSuccess) return st;
  Item item{sel.service.value_or(""), sel.account.value_or(""), std::nullopt, {}};
  if (CFTypeRef label = CFDictionaryGetValue(attributes, kSecAttrLabel)) {
    if (!isString(label)) return errSecParam;
    item.label = cf::Text(label);
  }
  if (CFTypeRef data = CFDictionaryGetValue(attributes, kSecValueData)) {
    if (!isData(data)) return errSecParam;
    item.data = bytesOf(data);
  }
  std::optional<Item> race;
  {
    Script& s = script();
    std::lock_guard lock(s.mu);
    race.swap(s.raceItem);
  }
  if (race) {
    OSStatus st = withStore([&](std::vector<Item>& items, bool& changed) {
      items.push_back(*race);
      changed = true;
      return errSecSuccess;
    });
    if (st != errSecSuccess) return st;
  }
  return withStore([&](std::vector<Item>& items, bool& changed) {
    for (const auto& it : items)
      if (it.service == item.service && it.account == item.account) return OSStatus(errSecDuplicateItem);
    items.push_back(std::move(item));
    changed = true;
    return OSStatus(errSecSuccess);
  });
}

OSStatus SecItemCopyMatching(CFDictionaryRef query, CFTypeRef* result) {
  if (result) *result = nullptr;
  if (auto st = scripted("copy")) return *st;
  Selection sel;
  if (OSStatus st = select(query, sel); st != errSecSuccess) return st;
  CFTypeRef limit = CFDictionaryGetValue(query, kSecMatchLimit);
  if (limit && !CFEqual(limit, kSecMatchLimitOne)) return errSecUnimplemented;
  const bool wantData = CFDictionaryGetValue(query, kSecReturnData) == kCFBooleanTrue;
  std::optional<std::vector<std::uint8_t>> found;
  OSStatus st = withStore([&](std::vector<Item>& items, bool&) {
    for (const auto& it : items) {
      if (sel.matches(it)) {
        found = it.data;
        return OSStatus(errSecSuccess);
      }
    }
    return OSStatus(errSecItemNotFound);
  });
  if (st != errSecSuccess) return st;
  {
    Script& s = script();
    std::lock_guard lock(s.mu);
    if (std::exchange(s.dropNextResult, false)) return errSecSuccess;
  }
  if (wantData && result)
    *result = CFDataCreate(nullptr, found->data(), static_cast<CFIndex>(found->size()));
  return errSecSuccess;
}

OSStatus SecItemUpdate(CFDictionaryRef query, CFDictionaryRef attributesToUpdate) {
  if (auto st = scripted("update")) return *st;
  Selection sel;
  if (OSStatus st = select(query, sel); st != errSecSuccess) return st;
  if (!attributesToUpdate) return errSecParam;
  std::optional<std::vector<std::uint8_t>> data;
  std::optional<std::string> label;
  if (CFTypeRef d = CFDictionaryGetValue(attributesToUpdate, kSecValueData)) {
    if (!isData(d)) return errSecParam;
    data = bytesOf(d);
  }
  if (CFTypeRef l = CFDictionaryGetValue(attributesToUpdate, kSecAttrLabel)) {
    if (!isString(l)) return errSecParam;
    label = cf::Text(l);
  }
  return withStore([&](std::vector<Item>& items, bool& changed) {
    OSStatus st = errSecItemNotFound;
    for (auto& it : items) {
      if (!sel.matches(it)) continue;
      if (data) it.data = *data;
      if (label) it.label = label;
      changed = true;
      st = errSecSuccess;
    }
    return st;
  });
}

OSStatus SecItemDelete(CFDictionaryRef query) {
  if (auto st = scripted("delete")) return *st;
  Selection sel;
  if (OSStatus st = select(query, sel); st != errSecSuccess) return st;
  return withStore([&](std::vector<Item>& items, bool& changed) {
    const auto before = items.size();
    std::erase_if(items, [&](const Item& it) { return sel.matches(it); });
    changed = items.size() != before;
    return changed ? OSStatus(errSecSuccess) : OSStatus(errSecItemNotFound);
  });
}

CFStringRef SecCopyErrorMessageString(OSStatus status, void*) {
  static const std::map<OSStatus, const char*> messages = {
      {errSecUnimplemented, "Function or operation not implemented."},
      {errSecIO, "I/O error."},
      {errSecParam, "One or more parameters passed to a function were not valid."},
      {errSecNotAvailable, "No keychain is available."},
      {errSecAuthFailed, "The user name or passphrase you entered is not correct."},
      {errSecDuplicateItem, "The specified item already exists in the keychain."},
      {errSecItemNotFound, "The specified item could not be found in the keychain."},
      {errSecDataTooLarge, "The keychain would grow past the size it can be read at."},
      {errSecInteractionNotAllowed, "User interaction is not allowed."},
      {errSecDecode, "Unable to decode the provided data."},
  };
  auto it = messages.find(status);
  return it == messages.end() ? nullptr : cf::MakeString(it->second);
}

void zrsec_fail_next(const char* op, OSStatus status) {
  Script& s = script();
  std::lock_guard lock(s.mu);
  s.failNext[op] = status;
}

void zrsec_drop_next_result(void) {
  Script& s = script();
  std::lock_guard lock(s.mu);
  s.dropNextResult = true;
}

void zrsec_insert_before_next_add(const char* service, const char* account, const void* data, size_t size) {
  Script& s = script();
  std::lock_guard lock(s.mu);
  const auto* p = static_cast<const std::uint8_t*>(data);
  s.raceItem = Item{service, account, std::nullopt, std::vector<std::uint8_t>(p, p + size)};
}

void zrsec_log_to(void (*sink)(const char* line)) {
  // This library's own log (its copy of the support library's is its own).
  base::SetLogSink(sink ? base::LogSink([sink](std::string_view line) { sink(std::string(line).c_str()); })
                        : base::LogSink());
}

void zrsec_reset(void) {
  Script& s = script();
  std::lock_guard lock(s.mu);
  s.failNext.clear();
  s.dropNextResult = false;
  s.raceItem.reset();
}

long zrsec_item_label(const char* service, const char* account, char* buf, size_t size) {
  long len = -1;
  withStore([&](std::vector<Item>& items, bool&) {
    for (const auto& it : items) {
      if (it.service != service || it.account != account) continue;
      const std::string label = it.label.value_or("");
      len = static_cast<long>(label.size());
      if (buf && size) {
        const std::size_t n = std::min(label.size(), size - 1);
        std::memcpy(buf, label.data(), n);
        buf[n] = 0;
      }
      break;
    }
    return OSStatus(errSecSuccess);
  });
  return len;
}

long zrsec_item_count(void) {
  long n = -1;
  OSStatus st = withStore([&](std::vector<Item>& items, bool&) {
    n = static_cast<long>(items.size());
    return OSStatus(errSecSuccess);
  });
  return st == errSecSuccess ? n : -1;
}

void zrsec_while_store_write(void (*hook)(void)) {
  std::lock_guard guard(g_storeMu);
  g_whileWrite = hook;
}

long zrsec_hold_lock(void) {
  std::shared_ptr<const base::Folder> folder;
  {
    std::lock_guard guard(g_storeMu);
    folder = storeFolder();
  }
  if (!folder) return -1;
  // Opened here, in the folder held; the child locks the same open file, so the lock
  // is held for as long as the child lives.
  auto lock = folder->OpenFile(kLockName, O_RDONLY | O_CREAT | O_NOFOLLOW, 0600);
  if (!lock) return -1;
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return -1;
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only calls that are safe after a fork of a threaded process.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(1);
    const char ok = ::flock(lock->get(), LOCK_EX) == 0 ? 1 : 0;
    (void)!::write(ready[1], &ok, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char ok = 0;
  while (pid > 0 && ::read(ready[0], &ok, 1) < 0 && errno == EINTR) {
  }
  ::close(ready[0]);
  if (pid < 0) return -1;
  if (!ok) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return -1;
  }
  return pid;
}
