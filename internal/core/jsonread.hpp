#pragma once
// Strict reads of parsed JSON values into fields, as the files' decoder has always
// done: a value of the wrong type (or out of the field's range, or a fraction for
// an integer) is a decoding error; null leaves the field as it was.
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "base/jsonparse.hpp"

namespace zindrel::core::jsonread {

inline bool String(const nlohmann::json& v, std::string& out) {
  if (v.is_null()) return true;
  if (!v.is_string()) return false;
  out = v.get_ref<const std::string&>();
  return true;
}

inline bool Bool(const nlohmann::json& v, bool& out) {
  if (v.is_null()) return true;
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}

template <typename T>
bool Int(const nlohmann::json& v, T& out) {
  static_assert(std::is_integral_v<T>);
  if (v.is_null()) return true;
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
    out = static_cast<T>(u);
    return true;
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (i < 0 || static_cast<std::uint64_t>(i) > std::numeric_limits<T>::max()) return false;
    } else {
      if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max()) return false;
    }
    out = static_cast<T>(i);
    return true;
  }
  return false;
}

inline bool Float(const nlohmann::json& v, double& out) {
  if (v.is_null()) return true;
  if (!v.is_number()) return false;
  out = v.get<double>();
  return true;
}

// nlohmann's own conversion of the member named key into out, when it is there and
// not null.
template <typename T>
void Field(const nlohmann::json& j, const char* key, T& out) {
  if (auto it = j.find(key); it != j.end() && !it->is_null()) it->get_to(out);
}

// Parses text; false when it is not one well-formed JSON document or is nested
// deeper than base::kMaxJSONDepth. Its length is the caller's: the program's own
// files are read up to their bounds. A reply from a server goes through
// base::ParseJSON with the bound of what it is for.
inline bool Parse(std::string_view text, nlohmann::json& out) {
  auto doc = base::ParseJSON(text, text.size());
  out = doc ? std::move(*doc) : nlohmann::json(nlohmann::json::value_t::discarded);
  return doc.has_value();
}

}  // namespace zindrel::core::jsonread
