// WebKit stand-in: page values (JSON from the host) as Foundation objects and back, and
// the errors the web views report.
#include <cmath>

#include "standin/CoreFoundation/cf.hpp"
#include "standin/WebKit/internal.hpp"

namespace wk {

// Turns page values into Foundation objects and back by testing what a value is and recursing into
// arrays and dictionaries. ObjectOf settles the cases that depend on the host's kind word and
// leaves the rest to FromJson; JsonOf goes the other way. Str and Text carry strings across for
// both, and Error builds its user info with Str. A caller needs an autorelease pool and must
// retain what it wants to keep.
id Str(const std::string& s) { return objc_autorelease(objc::AsId(cf::MakeString(s))); }
std::string Text(id s) { return s ? cf::Text(reinterpret_cast<CFTypeRef>(s)) : std::string(); }

namespace {


id FromJson(const nlohmann::json& v) {
  if (v.is_string()) return Str(v.get<std::string>());
  if (v.is_boolean()) return objc::Send(Cls("NSNumber"), "numberWithBool:", static_cast<signed char>(v.get<bool>()));
  // Integers are tested before is_number, which is true of them too; the other way round 3 would
  // become a double object.
  if (v.is_number_integer()) return objc::Send(Cls("NSNumber"), "numberWithLongLong:", v.get<long long>());
  if (v.is_number()) return objc::Send(Cls("NSNumber"), "numberWithDouble:", v.get<double>());
  if (v.is_array()) {
    id a = objc::Send(Cls("NSMutableArray"), "arrayWithCapacity:", static_cast<unsigned long>(v.size()));
    for (const auto& e : v) {
      id o = FromJson(e);
      // A collection cannot hold nil, so null elements are dropped: [1, null, 2] becomes an array
      // of two, and 2 moves to index 1.
      if (o) objc::Send<void>(a, "addObject:", o);
    }
    return a;
  }
  if (v.is_object()) {
    id d = objc::Send(Cls("NSMutableDictionary"), "dictionary");
    for (auto& [k, e] : v.items()) {
      id o = FromJson(e);
      if (o) objc::Send<void>(d, "setObject:forKey:", o, Str(k));
    }
    return d;
  }
  return nullptr;  // null: no object stands for it here
}

}  // namespace

id ObjectOf(const nlohmann::json& value, const std::string& kind) {
  if (kind == "undefined" || kind == "null") return nullptr;
  // Numbers come as doubles; whole ones become integers as the platform's do.
  if (kind == "number" && value.is_number()) {
    const double d = value.get<double>();
    // 3.0 becomes the integer 3, while 2.5 stays a double. The bound lies just under 2^53 (about
    // 9.007e15), up to which a double holds whole numbers exactly, and it keeps the cast in range.
    // NaN and the infinities go on to FromJson.
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e15)
      return objc::Send(Cls("NSNumber"), "numberWithLongLong:", static_cast<long long>(d));
  }
  return FromJson(value);
}

nlohmann::json JsonOf(id o) {
  if (!o) return nullptr;
  auto is = [o](const char* cls) {
    Class c = objc_getClass(cls);
    return c && objc::Send<signed char>(o, "isKindOfClass:", c);
  };
  if (is("NSString")) return Text(o);
  // Booleans are tested before NSNumber, because on the platform a boolean object is a number too
  // and true would go out as 1.0.
  if (is("NSCFBoolean")) return static_cast<bool>(objc::Send<signed char>(o, "boolValue"));
  if (is("NSNumber")) return objc::Send<double>(o, "doubleValue");
  if (is("NSArray")) {
    nlohmann::json a = nlohmann::json::array();
    const auto n = objc::Send<unsigned long>(o, "count");
    for (unsigned long i = 0; i < n; ++i) a.push_back(JsonOf(objc::Send(o, "objectAtIndex:", i)));
    return a;
  }
  if (is("NSDictionary")) {
    nlohmann::json d = nlohmann::json::object();
    // Dictionaries are read through their keys where the runtime lists them.
    if (!class_respondsToSelector(object_getClass(o), objc::Sel("allKeys"))) return d;
    id keys = objc::Send(o, "allKeys");
    const auto n = objc::Send<unsigned long>(keys, "count");
    for (unsigned long i = 0; i < n; ++i) {
      id k = objc::Send(keys, "objectAtIndex:", i);
      d[Text(k)] = JsonOf(objc::Send(o, "objectForKey:", k));
    }
    return d;
  }
  // An object of another class becomes null, the same as nil.
  return nullptr;
}

id Error(const char* domain, long code, const std::string& description, const char* extraKey,
         const std::string& extraValue) {
  id info = objc::Send(Cls("NSMutableDictionary"), "dictionary");
  objc::Send<void>(info, "setObject:forKey:", Str(description), Str("NSLocalizedDescription"));
  if (extraKey) objc::Send<void>(info, "setObject:forKey:", Str(extraValue), Str(extraKey));
  return objc::Send(Cls("NSError"), "errorWithDomain:code:userInfo:", Str(domain), code, info);
}

}  // namespace wk
