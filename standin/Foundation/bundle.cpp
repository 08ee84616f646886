// Foundation stand-in: NSBundle over a folder's Contents/Info.plist (read with libplist,
// XML or binary; every property-list value kind), and NSFileManager's display names. The main bundle is the ".app"
// holding the running executable in Contents/MacOS, else the executable's folder, or the
// bundle a test names with zrfd_set_main_bundle.
#include <plist/plist.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "base/files/open.hpp"
#include "standin/CoreFoundation/cf.hpp"

namespace {

namespace fs = std::filesystem;

// The Info.plist's dictionary as property-list nodes (none without a readable one);
// values become Foundation objects when asked for.
struct BundleState {
  std::string path;
  plist_t info = nullptr;
  BundleState() = default;
  BundleState(const BundleState&) = delete;
  BundleState& operator=(const BundleState&) = delete;
  ~BundleState() {
    if (info) plist_free(info);
  }
};
objc::Slot<BundleState> bundleState;

std::mutex g_mu;
std::string g_main;  // empty: the executable's bundle

id Str(const std::string& s) { return objc_autorelease(objc::AsId(cf::MakeString(s))); }

plist_t ReadInfo(const fs::path& bundle) {
  // A bundle's keys take kilobytes; a file far longer is no Info.plist.
  const auto bytes = base::ReadRegular((bundle / "Contents" / "Info.plist").string(), {.max = 16 << 20});
  if (!bytes) return nullptr;
  plist_t root = static_cast<plist_t>(cf::ParsePlist(*bytes));  // nothing for one nested too deep
  if (root && plist_get_node_type(root) != PLIST_DICT) {
    plist_free(root);
    root = nullptr;
  }
  return root;
}

// The Info.plist entry of a key as an autoreleased object; nil when missing.
id InfoValue(id bundle, const std::string& key) {
  plist_t info = bundleState(bundle).info;
  if (!info) return nullptr;
  CFTypeRef v = cf::FromPlist(plist_dict_get_item(info, key.c_str()));
  return v ? objc_autorelease(objc::AsId(v)) : nullptr;
}

Class g_bundle = nullptr;

id NewBundle(const std::string& path) {
  std::error_code ec;
  if (path.empty() || !fs::is_directory(path, ec)) return nullptr;
  id b = class_createInstance(g_bundle, 0);
  bundleState(b).path = path;
  bundleState(b).info = ReadInfo(path);
  return objc_autorelease(b);
}

std::string ExecutableBundle() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  const fs::path dir = exe.parent_path();
  if (dir.filename() == "MacOS" && dir.parent_path().filename() == "Contents") return dir.parent_path().parent_path();
  return dir;
}

__attribute__((constructor)) void RegisterBundle() {
  g_bundle = objc::ClassDef("NSBundle")
                 .State(bundleState)
                 .ClassMethod("mainBundle",
                              +[](Class, SEL) {
                                std::string path;
                                {
                                  std::lock_guard lock(g_mu);
                                  path = g_main;
                                }
                                return NewBundle(path.empty() ? ExecutableBundle() : path);
                              })
                 .ClassMethod("bundleWithPath:",  // files: the message's implementation, not a send
                              +[](Class, SEL, id path) {
                                return NewBundle(cf::Text(reinterpret_cast<CFTypeRef>(path)));
                              })
                 .Method("bundlePath", +[](id self, SEL) { return Str(bundleState(self).path); })
                 .Method("bundleIdentifier",
                         +[](id self, SEL) -> id {
                           id v = InfoValue(self, "CFBundleIdentifier");
                           return v && cf::Text(objc::AsId(v)).empty() ? nullptr : v;
                         })
                 .Method("objectForInfoDictionaryKey:",
                         +[](id self, SEL, id key) -> id {
                           return InfoValue(self, cf::Text(reinterpret_cast<CFTypeRef>(key)));
                         })
                 .Register();
}

}  // namespace

// Test control: the folder NSBundle's mainBundle answers (NULL or "": the executable's).
extern "C" __attribute__((visibility("default"))) void zrfd_set_main_bundle(const char* path) {
  std::lock_guard lock(g_mu);
  g_main = path ? path : "";
}
