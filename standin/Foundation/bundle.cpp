// Foundation stand-in: NSBundle over a folder's Contents/Info.plist (read with libplist,
// XML or binary), and NSFileManager's display names. The main bundle is the ".app"
// holding the running executable in Contents/MacOS, else the executable's folder, or the
// bundle a test names with zrfd_set_main_bundle.
#include <plist/plist.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>

#include "standin/CoreFoundation/cf.hpp"

namespace {

namespace fs = std::filesystem;

struct BundleState {
  std::string path;
  std::map<std::string, std::string> info;  // the Info.plist's string entries
};
objc::Slot<BundleState> bundleState;

std::mutex g_mu;
std::string g_main;  // empty: the executable's bundle

id Str(const std::string& s) { return objc_autorelease(objc::AsId(cf::MakeString(s))); }

std::map<std::string, std::string> ReadInfo(const fs::path& bundle) {
  std::map<std::string, std::string> out;
  std::ifstream in(bundle / "Contents" / "Info.plist", std::ios::binary);
  if (!in) return out;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  if (!root) return out;
  if (plist_get_node_type(root) == PLIST_DICT) {
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(root, &it);
    for (;;) {
      char* key = nullptr;
      plist_t value = nullptr;
      plist_dict_next_item(root, it, &key, &value);
      if (!key) break;
      if (value && plist_get_node_type(value) == PLIST_STRING) {
        char* text = nullptr;
        plist_get_string_val(value, &text);
        if (text) out[key] = text;
        free(text);
      }
      free(key);
    }
    free(it);
  }
  plist_free(root);
  return out;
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

__attribute__((constructor)) void Register() {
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
                 .ClassMethod("bundleWithPath:",
                              +[](Class, SEL, id path) {
                                return NewBundle(cf::Text(reinterpret_cast<CFTypeRef>(path)));
                              })
                 .Method("bundlePath", +[](id self, SEL) { return Str(bundleState(self).path); })
                 .Method("bundleIdentifier",
                         +[](id self, SEL) -> id {
                           const auto& info = bundleState(self).info;
                           auto it = info.find("CFBundleIdentifier");
                           return it == info.end() ? nullptr : Str(it->second);
                         })
                 .Method("objectForInfoDictionaryKey:",
                         +[](id self, SEL, id key) -> id {
                           const auto& info = bundleState(self).info;
                           auto it = info.find(cf::Text(reinterpret_cast<CFTypeRef>(key)));
                           return it == info.end() ? nullptr : Str(it->second);
                         })
                 .Register();
}

}  // namespace

// Test control: the folder NSBundle's mainBundle answers (NULL or "": the executable's).
extern "C" __attribute__((visibility("default"))) void zrfd_set_main_bundle(const char* path) {
  std::lock_guard lock(g_mu);
  g_main = path ? path : "";
}
