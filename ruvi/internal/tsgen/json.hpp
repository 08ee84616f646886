#pragma once
// The JSON codec of values that cross the page bridge, driven by type
// descriptions: strings keep "<", ">" and "&" and escape U+2028 and U+2029,
// durations are integer nanoseconds, byte sequences base64, time instants
// RFC 3339 text, record members named and found as structFields says, map
// members in key order.
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "ruvi/internal/tsgen/type.hpp"

namespace ruvi::tsgen {

// The JSON text of the value at p, of type t.
base::Result<std::string> Encode(const Type* t, const void* p);
// An empty value encodes as null.
base::Result<std::string> Encode(const Value& v);
template <typename T>
base::Result<std::string> EncodeOf(const T& v) {
  return Encode(TypeOf<T>(), &v);
}

// Reads one JSON value into the object at p, of type t. Members that name no
// field are ignored; null leaves the zero value.
base::Status Decode(const Type* t, void* p, std::string_view json);
template <typename T>
base::Status DecodeInto(T& v, std::string_view json) {
  return Decode(TypeOf<T>(), &v, json);
}

// RFC 4648 base64 with padding.
std::string Base64(std::string_view bytes);

}  // namespace ruvi::tsgen
