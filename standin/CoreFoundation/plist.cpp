// Property-list nodes (libplist) to CF values and back, shared by the preferences here
// and by the Foundation stand-in's bundles.
#include <plist/plist.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "standin/CoreFoundation/internal.hpp"

namespace cf {

namespace {

// The text of a dictionary's key node, zero bytes kept; nothing when it cannot be
// read. libplist hands keys out only as C strings and aborts on a key holding a zero
// byte (a UTF-16 key of a binary list can), so the key is read from its XML form,
// which libplist writes from the key's full length, escaping only "&", "<" and ">".
std::optional<std::string> keyText(plist_t key) {
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(key, &xml, &length);
  if (!xml) return std::nullopt;
  const std::string_view doc(xml, length);
  const std::size_t open = doc.find("<key>"), close = doc.rfind("</key>");
  std::optional<std::string> out;
  if (open != std::string_view::npos && close != std::string_view::npos && close >= open + 5) {
    static constexpr std::pair<std::string_view, char> kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}};
    std::string text;
    bool ok = true;
    for (std::string_view rest = doc.substr(open + 5, close - open - 5); ok && !rest.empty();) {
      if (rest.front() != '&') {
        text += rest.front();
        rest.remove_prefix(1);
        continue;
      }
      ok = false;
      for (const auto& [name, c] : kEntities) {
        if (rest.starts_with(name)) {
          text += c;
          rest.remove_prefix(name.size());
          ok = true;
          break;
        }
      }
    }
    if (ok) out = std::move(text);
  }
  plist_to_xml_free(xml);
  return out;
}

}  // namespace

CFTypeRef FromPlist(void* node) {
  plist_t n = static_cast<plist_t>(node);
  if (!n) return nullptr;
  switch (plist_get_node_type(n)) {
    case PLIST_STRING: {
      // Read with its length: a string of a damaged or binary list may hold a zero
      // byte, which libplist's copying getter aborts on.
      uint64_t length = 0;
      const char* text = plist_get_string_ptr(n, &length);
      return MakeString(text ? std::string_view(text, static_cast<std::size_t>(length)) : std::string_view());
    }
    case PLIST_BOOLEAN: {
      uint8_t b = 0;
      plist_get_bool_val(n, &b);
      return CFRetain(b ? kCFBooleanTrue : kCFBooleanFalse);
    }
    case PLIST_UINT: {
      uint64_t u = 0;
      plist_get_uint_val(n, &u);
      const long long v = static_cast<long long>(u);
      return CFNumberCreate(nullptr, kCFNumberLongLongType, &v);
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(n, &d);
      return CFNumberCreate(nullptr, kCFNumberDoubleType, &d);
    }
    case PLIST_DATA: {
      char* bytes = nullptr;
      uint64_t length = 0;
      plist_get_data_val(n, &bytes, &length);
      CFDataRef d = CFDataCreate(nullptr, reinterpret_cast<const uint8_t*>(bytes), static_cast<CFIndex>(length));
      std::free(bytes);
      return d;
    }
    case PLIST_ARRAY: {
      std::vector<const void*> items;
      for (uint32_t i = 0, count = plist_array_get_size(n); i < count; ++i) {
        if (CFTypeRef v = FromPlist(plist_array_get_item(n, i))) items.push_back(v);
      }
      CFArrayRef a = CFArrayCreate(nullptr, items.data(), static_cast<CFIndex>(items.size()), &kCFTypeArrayCallBacks);
      for (const void* v : items) CFRelease(v);
      return a;
    }
    case PLIST_DICT: {
      std::vector<const void*> keys, values;
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(n, &it);
      for (;;) {
        plist_t value = nullptr;
        plist_dict_next_item(n, it, nullptr, &value);
        if (!value) break;
        const std::optional<std::string> key = keyText(plist_dict_item_get_key(value));
        CFTypeRef v = FromPlist(value);
        CFStringRef k = key ? MakeString(*key) : nullptr;
        if (v && k) {
          keys.push_back(k);
          values.push_back(v);
        } else {
          if (v) CFRelease(v);
          if (k) CFRelease(k);
        }
      }
      std::free(it);
      CFDictionaryRef d = CFDictionaryCreate(nullptr, keys.data(), values.data(), static_cast<CFIndex>(keys.size()),
                                             &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
      for (const void* k : keys) CFRelease(k);
      for (const void* v : values) CFRelease(v);
      return d;
    }
    default:  // dates, keys, identifiers: not kept
      return nullptr;
  }
}

void* ToPlist(CFTypeRef value) {
  if (!value) return nullptr;
  if (IsKind(value, classes.string)) return plist_new_string(Text(value).c_str());
  if (IsKind(value, classes.boolean)) return plist_new_bool(numberState(value).i != 0);
  if (IsKind(value, classes.number)) {
    const NumberState& n = numberState(value);
    return n.isFloat ? plist_new_real(n.d) : plist_new_uint(static_cast<uint64_t>(n.i));
  }
  if (IsKind(value, classes.data)) {
    const auto& bytes = dataState(value).bytes;
    return plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  if (IsKind(value, classes.array)) {
    plist_t a = plist_new_array();
    for (const void* v : arrayState(value).values) {
      if (plist_t item = static_cast<plist_t>(ToPlist(v))) plist_array_append_item(a, item);
    }
    return a;
  }
  if (IsKind(value, classes.dictionary)) {
    plist_t d = plist_new_dict();
    for (const auto& [k, v] : dictState(value).entries) {
      if (!IsKind(k, classes.string)) continue;
      if (plist_t item = static_cast<plist_t>(ToPlist(v))) plist_dict_set_item(d, Text(k).c_str(), item);
    }
    return d;
  }
  return nullptr;
}

}  // namespace cf
