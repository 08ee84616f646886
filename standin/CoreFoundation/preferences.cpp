// CFPreferences over one property list per domain under $HOME/Library/Preferences:
// XML, or binary when a string or key holds a zero byte (XML has no such character,
// and libplist's XML reader would keep only its length). The cache holds
// property-list nodes and binary lists, not CF objects, so nothing it keeps counts as
// a live object; every copy is a fresh CF value.
#include <fcntl.h>
#include <plist/plist.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "base/files/folder.hpp"
#include "base/files/leftovers.hpp"
#include "base/files/root.hpp"
#include "base/log.hpp"
#include "standin/CoreFoundation/internal.hpp"

namespace cf {
namespace {

namespace fs = std::filesystem;

struct Node {
  plist_t n = nullptr;
  Node() = default;
  explicit Node(plist_t p) : n(p) {}
  Node(Node&& o) noexcept : n(o.n) { o.n = nullptr; }
  Node& operator=(Node&& o) noexcept {
    std::swap(n, o.n);
    return *this;
  }
  ~Node() {
    if (n) plist_free(n);
  }
};

struct Domain {
  Node stored;  // the file's dictionary as last read
  // Set since the last write, as binary lists (nothing removes): inserted into the
  // file's dictionary as read from them, since libplist's copy of a node cuts its
  // strings at a zero byte.
  std::map<std::string, std::optional<std::string>> pending;
  bool read = false;
};

std::mutex g_mu;
std::map<std::string, Domain> g_domains;  // by file path

// The running application's domain: the main bundle's identifier, else the program's name.
std::string CurrentApplication() {
  std::string name;
  if (Class bundle = objc_getClass("NSBundle")) {
    void* pool = objc_autoreleasePoolPush();
    id main = objc::Send(bundle, "mainBundle");
    if (main) name = Text(objc::Send(main, "bundleIdentifier"));
    objc_autoreleasePoolPop(pool);
  }
  if (name.empty()) {
    std::error_code ec;
    name = fs::read_symlink("/proc/self/exe", ec).filename().string();
  }
  return name;
}

// The domain's file; "" without a home folder or for an unusable name.
std::string FileOf(CFStringRef application) {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return {};
  std::string name;
  if (application == kCFPreferencesAnyApplication) name = ".GlobalPreferences";
  else if (application == kCFPreferencesCurrentApplication) name = CurrentApplication();
  else name = Text(application);
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return {};
  return (fs::path(home) / "Library" / "Preferences" / (name + ".plist")).string();
}

// The most bytes of a preference list: a domain's few settings take kilobytes.
constexpr std::size_t kMaxPreferences = 16 << 20;

// The file a link at a domain's file led to when it was last read and decoded as a
// preference list: a link there is written through only while it still leads to that
// very file (its device and inode); any other link (to a file that did not decode,
// to nothing, in a loop, or made to lead elsewhere since the read) is replaced as a
// name, and nothing it leads to is made or changed. None when no link was read
// through.
using ReadThrough = std::optional<base::FileID>;

// The preferences folder, held from the first domain's file read in it: reached
// from the home held (base::Home), one level at a time, by name (see base::Level),
// so a folder put in its place since, or in place of the library folder holding it
// (a link to a folder elsewhere holding a file of the domain's name), is neither
// read nor written. One home at a time (under g_mu): a new one is held from its
// first read.
// swept: the domain files whose leftovers were cleared in this process (see
// WriteFile), emptied with each new home held.
base::Level* PreferencesFolder(std::set<std::string>** swept = nullptr) {
  static std::shared_ptr<base::Level> home, held;
  static std::set<std::string> cleared;
  auto now = base::Home();
  if (!now) return nullptr;
  if (*now != home) {
    home = *now;
    held = home->Below("Library/Preferences", base::FolderLinks::Follow);
    cleared.clear();
  }
  if (swept) *swept = &cleared;
  return held.get();
}

// The preferences folder's lock, only ever locked (opened for reading; a link there,
// or a second name of a file elsewhere, is no lock of this folder and is not used).
// Every write in the folder holds it shared for as long as its temporary file is
// there; the clearing of what saves cut short left holds it alone, so it never takes
// the temporary file of a save still going on in another process.
constexpr const char* kLockName = "preferences.lock";

// The longest a write waits for a clearing in another process to end.
constexpr std::chrono::milliseconds kLockWait{1000};

// Clears what saves through the link at a domain's file (path) cut short left beside
// the list it leads to: such a save makes its temporary file there, in a folder of
// the user's that no clearing of the preferences folder reaches. Only while the link
// still leads to the very list read through it (read): the folder is then the one
// holding that list, as the save reaches it (see base::AtLink::Follow), whatever
// links led there. Only the names such a save gives its temporary file, and of
// those only a regular file of this user's with one name (base::RemoveLeftover):
// the folder is the user's, and anything else in it is theirs. Whether it ran.
bool ClearTempsBesideLinked(const std::string& path, base::FileID read) {
  const auto followed = base::FollowLinks(path);
  if (!followed) return false;
  const auto top = base::OpenTop(base::FolderOf(*followed));
  if (!top) return false;
  const auto folder = (*top)->Look();
  if (!folder) return false;
  const std::string name = base::NameOf(*followed);
  struct stat st {};
  if (::fstatat((*folder)->fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
      base::IDOf(st) != read)
    return false;
  const auto names = (*folder)->Names();
  if (!names) return false;
  for (const std::string& n : *names)
    if (base::SaveTempOf(n) == name) (void)base::RemoveLeftover(**folder, n);
  return true;
}

// Takes the folder's lock for a write of the domain's file at path, clearing first
// what saves of that file cut short left beside it (and, written through the user's
// link, beside the list it leads to: see ClearTempsBesideLinked) when this process
// has not yet done so and no write in any other is going on. Only that file's: the
// folder is shared, and another program's file of a temporary's shape is not ours to
// take. None when the lock cannot be had.
std::optional<base::FileHandle> LockForWrite(const base::Folder& folder, std::set<std::string>& swept,
                                             const std::string& path, const ReadThrough& through) {
  struct stat st {};
  auto lock = folder.OpenFile(kLockName, O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600, &st);
  if (!lock || st.st_nlink != 1) return std::nullopt;
  const std::string file = base::NameOf(path);
  if (!swept.contains(file) && ::flock(lock->get(), LOCK_EX | LOCK_NB) == 0 && base::ClearTempsOf(folder, file) &&
      (!through || ClearTempsBesideLinked(path, *through)))
    swept.insert(file);
  const auto deadline = std::chrono::steady_clock::now() + kLockWait;
  while (::flock(lock->get(), LOCK_SH | LOCK_NB) != 0) {
    if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::move(*lock);
}

// The file's dictionary; an empty one when it is missing, unreadable (no regular
// file, longer than kMaxPreferences), not a dictionary or beyond what ParsePlist
// reads (nested too deep).
Node ReadFile(const std::string& path, ReadThrough* through = nullptr) {
  if (through) through->reset();
  base::Level* held = PreferencesFolder();
  if (!held) return Node(plist_new_dict());
  // A read makes no folder: with none there is nothing to read.
  const auto folder = held->Look();
  if (!folder) return Node(plist_new_dict());
  const std::string name = base::NameOf(path);
  struct stat read {};
  const auto bytes = (*folder)->ReadRegular(name, {.max = kMaxPreferences}, 0, &read);
  plist_t root = bytes ? static_cast<plist_t>(ParsePlist(*bytes)) : nullptr;
  if (root && plist_get_node_type(root) != PLIST_DICT) {
    plist_free(root);
    root = nullptr;
  }
  if (through) {
    // Looked at after the read: a link put in the place of the file read names the
    // file read, which it does not lead to, so it is replaced.
    struct stat st {};
    const bool link = ::fstatat((*folder)->fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    *through = link && root ? ReadThrough(base::IDOf(read)) : std::nullopt;
  }
  return Node(root ? root : plist_new_dict());
}

// Tests: called between a synchronisation's read of a domain's file and its write;
// and in the write, while its temporary file (open as fd) is there, before its bytes.
void (*g_beforeWrite)(const char* path) = nullptr;
void (*g_whileWrite)(int fd) = nullptr;

// Writes the dictionary whole through a temporary file beside the file (never
// through a link someone left at the temporary file's name), within the bound the
// reader takes (a longer list is not written: the call fails and the changes stay
// pending), in the folder held. The preference list replaced keeps its mode.
bool WriteFile(const std::string& path, plist_t dict, const ReadThrough& through) {
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(dict, &xml, &length);
  if (!xml) return false;
  std::string doc(xml, length);
  plist_to_xml_free(xml);
  // libplist writes a string's bytes as they are: a zero byte among them goes into
  // the binary form instead, which keeps it.
  if (doc.find('\0') != std::string::npos) {
    std::optional<std::string> binary = NodeToBinaryPlist(dict);
    if (!binary) return false;
    doc = std::move(*binary);
  }
  if (doc.size() > kMaxPreferences) return false;  // past the bound nothing is made at all
  std::set<std::string>* swept = nullptr;
  base::Level* held = PreferencesFolder(&swept);
  if (!held) return false;
  const auto folder = held->Use();
  if (!folder) return false;
  const auto lock = LockForWrite(**folder, *swept, path, through);
  if (!lock) return false;
  return base::WriteFileAtomic(path, {.perm = 0666,
                                      .link = through ? base::AtLink::Follow : base::AtLink::Replace,
                                      .leadsTo = through,
                                      .max = kMaxPreferences,
                                      .in = held},
                               [&doc](int fd) -> base::FileResult<void> {
                                 if (g_whileWrite) g_whileWrite(fd);
                                 return base::WriteAll(fd, doc);
                               })
      .has_value();
}

// The user's language list, most preferred first: a few tags. One far longer than the
// languages any system knows hands out its first kMaxLanguages entries, so what a
// reader of it keeps does not follow the list's length.
constexpr std::string_view kLanguagesKey = "AppleLanguages";
constexpr std::size_t kMaxLanguages = 1024;

// The value handed out for a preference's node.
CFTypeRef ValueOf(const std::string& name, plist_t node) {
  return name == kLanguagesKey ? FromPlistList(node, kMaxLanguages) : FromPlist(node);
}

// A preference's name: libplist takes keys as C strings, so one holding a zero byte
// could only be stored cut short; it is refused (nothing stored, nothing read).
bool UsableName(const std::string& name) { return !name.empty() && name.find('\0') == std::string::npos; }

// The nodes of a binary list made by ToBinaryPlist (the caller frees them).
plist_t FromBinary(const std::string& list) {
  plist_t node = nullptr;
  plist_from_bin(list.data(), static_cast<uint32_t>(list.size()), &node);
  return node;
}

Domain& DomainAt(const std::string& path) {
  Domain& d = g_domains[path];
  if (!d.read) {
    d.stored = ReadFile(path);
    d.read = true;
  }
  return d;
}

}  // namespace
}  // namespace cf

extern "C" {

CFTypeRef CFPreferencesCopyValue(CFStringRef key, CFStringRef application, CFStringRef, CFStringRef) {
  const std::string path = cf::FileOf(application), name = cf::Text(key);
  if (path.empty() || !cf::UsableName(name)) return nullptr;
  std::lock_guard lock(cf::g_mu);
  cf::Domain& d = cf::DomainAt(path);
  if (auto it = d.pending.find(name); it != d.pending.end()) {
    if (!it->second) return nullptr;
    const cf::Node node(cf::FromBinary(*it->second));
    return cf::ValueOf(name, node.n);
  }
  return cf::ValueOf(name, plist_dict_get_item(d.stored.n, name.c_str()));
}

void CFPreferencesSetValue(CFStringRef key, CFTypeRef value, CFStringRef application, CFStringRef, CFStringRef) {
  const std::string path = cf::FileOf(application), name = cf::Text(key);
  if (path.empty() || !cf::UsableName(name)) return;
  std::optional<std::string> list;
  if (value) {
    list = cf::ToBinaryPlist(value);
    if (!list) return;  // not a property-list value (or nested too deep): nothing stored
  }
  std::lock_guard lock(cf::g_mu);
  cf::DomainAt(path).pending[name] = std::move(list);
}

Boolean CFPreferencesSynchronize(CFStringRef application, CFStringRef, CFStringRef) {
  const std::string path = cf::FileOf(application);
  if (path.empty()) return false;
  std::lock_guard lock(cf::g_mu);
  cf::Domain& d = cf::DomainAt(path);
  cf::ReadThrough through;
  cf::Node fresh = cf::ReadFile(path, &through);
  if (d.pending.empty()) {
    d.stored = std::move(fresh);
    return true;
  }
  for (auto& [name, list] : d.pending) {
    if (list) {
      if (plist_t node = cf::FromBinary(*list)) plist_dict_set_item(fresh.n, name.c_str(), node);
    } else if (plist_dict_get_item(fresh.n, name.c_str())) {
      plist_dict_remove_item(fresh.n, name.c_str());
    }
  }
  if (cf::g_beforeWrite) cf::g_beforeWrite(path.c_str());
  if (!cf::WriteFile(path, fresh.n, through)) return false;
  d.pending.clear();
  d.stored = std::move(fresh);
  return true;
}

void zrcf_log_to(void (*sink)(const char* line)) {
  // This library's own log (its copy of the support library's is its own).
  base::SetLogSink(sink ? base::LogSink([sink](std::string_view line) { sink(std::string(line).c_str()); })
                        : base::LogSink());
}

void zrcf_before_preferences_write(void (*hook)(const char* path)) {
  std::lock_guard lock(cf::g_mu);
  cf::g_beforeWrite = hook;
}

void zrcf_while_preferences_write(void (*hook)(int fd)) {
  std::lock_guard lock(cf::g_mu);
  cf::g_whileWrite = hook;
}

}  // extern "C"
