// Property lists as the platform stand-ins read them: a preferences file (the
// backend reads one at start) and a bundle's Info.plist, XML or binary, damaged in
// any way. Reading must give values or nothing, never abort or overflow the stack
// (a list read is nested no deeper than the bound every walk over it relies on), and
// must release every object it makes. The input is a key name, a zero byte and the file's bytes: the
// file is read whole (as a bundle's is), then as a preferences domain, whose value
// under the key is written back and read again.
#include <plist/plist.h>
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/input.hpp"
#include "standin/CoreFoundation/CoreFoundation.h"
#include "standin/CoreFoundation/cf.hpp"

namespace {

// Preferences live under $HOME; the private folder stands in for it.
const std::string& home() {
  static const std::string h = [] {
    const std::string path = zrfuzz::TempPath("home");
    std::error_code ec;
    std::filesystem::create_directories(path + "/Library/Preferences", ec);
    ::setenv("HOME", path.c_str(), 1);
    return path;
  }();
  return h;
}

// How deeply the node's arrays and dictionaries nest (the node itself counts as 1);
// measured without recursion, whatever the depth.
int Depth(plist_t root) {
  int deepest = 0;
  std::vector<std::pair<plist_t, int>> stack{{root, 1}};
  while (!stack.empty()) {
    const auto [n, depth] = stack.back();
    stack.pop_back();
    const plist_type type = plist_get_node_type(n);
    if (type != PLIST_ARRAY && type != PLIST_DICT) continue;
    deepest = std::max(deepest, depth);
    if (type == PLIST_ARRAY) {
      for (uint32_t i = 0, count = plist_array_get_size(n); i < count; ++i)
        stack.push_back({plist_array_get_item(n, i), depth + 1});
      continue;
    }
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(n, &it);
    for (plist_t value = nullptr;; value = nullptr) {
      plist_dict_next_item(n, it, nullptr, &value);
      if (!value) break;
      stack.push_back({value, depth + 1});
    }
    free(it);
  }
  return deepest;
}

struct Released {
  CFTypeRef v;
  explicit Released(CFTypeRef value) : v(value) {}
  ~Released() {
    if (v) CFRelease(v);
  }
  Released(const Released&) = delete;
  Released& operator=(const Released&) = delete;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zrfuzz::Input in(data, size);
  const std::string name = in.String(64);
  const std::string_view file = in.Rest();
  const std::string path = home() + "/Library/Preferences/fuzz.plist";
  const std::int64_t live = objc::LiveObjects();
  {
    // The whole file, as a bundle reads its Info.plist.
    auto root = static_cast<plist_t>(cf::ParsePlist(file));
    if (root && Depth(root) > cf::kMaxPlistDepth) zrfuzz::Fail("a list read nests deeper than the bound");
    if (root) {
      Released whole(cf::FromPlist(root));
      plist_free(root);
    }

    // The file as a preferences domain: read, one value written back, read again.
    zrfuzz::WriteBytes(path, file);
    Released domain(cf::MakeString("fuzz")), key(cf::MakeString(name)), back(cf::MakeString("written"));
    auto dom = static_cast<CFStringRef>(domain.v);
    CFPreferencesSynchronize(dom, kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
    if (key.v) {
      Released value(CFPreferencesCopyValue(static_cast<CFStringRef>(key.v), dom, kCFPreferencesCurrentUser,
                                             kCFPreferencesAnyHost));
      if (value.v) {
        CFPreferencesSetValue(static_cast<CFStringRef>(back.v), value.v, dom, kCFPreferencesCurrentUser,
                              kCFPreferencesAnyHost);
        if (CFPreferencesSynchronize(dom, kCFPreferencesCurrentUser, kCFPreferencesAnyHost) &&
            CFPreferencesSynchronize(dom, kCFPreferencesCurrentUser, kCFPreferencesAnyHost)) {
          Released again(CFPreferencesCopyValue(static_cast<CFStringRef>(back.v), dom, kCFPreferencesCurrentUser,
                                                kCFPreferencesAnyHost));
          if (!again.v) zrfuzz::Fail("a value written to the preferences is not read back");
        }
      }
    }
  }
  if (objc::LiveObjects() != live) zrfuzz::Fail("reading a property list left objects alive");
  return 0;
}
