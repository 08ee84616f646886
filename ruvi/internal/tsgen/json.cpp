/*
 * Turns values described by runtime type descriptors into JSON text and back. Encoding walks the
 * type and the memory together and appends to one string; decoding parses the whole text into an
 * nlohmann-json tree first, then walks that tree against the type and writes into the caller's
 * memory. Both directions ask a type's own hooks first, then its builtin tag, then its kind, so a
 * hook overrides the default form. Record members come from a cache shared by all threads. The
 * first error ends the walk: Encode then drops its partial text, while Decode leaves in the target
 * what it had already written.
 */
#include "ruvi/internal/tsgen/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>
#include <shared_mutex>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/jsonwrite.hpp"
#include "base/text.hpp"
#include "ruvi/internal/tsgen/tsgen.hpp"

namespace ruvi::tsgen {

namespace {

using json = nlohmann::json;
using Clock = std::chrono::system_clock;

// Deeper values than this are refused, so a cycle of references cannot recurse forever.
constexpr int kMaxDepth = 1000;

// The JSON members of a record, computed once per type.
const std::vector<field>& membersOf(const Type* t) {
  // Guards the cache. Entries are never erased and each vector sits behind its own pointer, so a
  // returned reference stays good after the lock is gone and after the map rehashes.
  static std::shared_mutex mu;
  static std::unordered_map<const Type*, std::unique_ptr<const std::vector<field>>> cache;
  {
    std::shared_lock lock(mu);
    if (auto it = cache.find(t); it != cache.end()) return *it->second;
  }
  // Computed with no lock held, so two threads may both do the work for a new type. try_emplace
  // keeps the first result and the other is discarded, so every caller sees the same vector.
  auto fields = std::make_unique<const std::vector<field>>(structFields(t));
  std::unique_lock lock(mu);
  return *cache.try_emplace(t, std::move(fields)).first->second;
}

// The member's value inside the record at p: following the embedding path, through
// references (made when make is set; null when one is missing otherwise).
void* memberAt(const Type* t, void* p, const field& f, bool make) {
  // With an index of {2, 0} this takes field 2 of t, steps through it if it is a reference, then
  // takes field 0 of what it holds. The last step returns before any dereference, so the caller
  // gets the address of the member itself even when that member is a reference.
  for (std::size_t n = 0; n < f.index.size(); ++n) {
    const Field& fd = t->fields[f.index[n]];
    p = fd.at(p);
    if (n + 1 == f.index.size()) return p;
    t = fd.type;
    if (t->kind == Kind::Reference) {
      p = make ? t->ops.ensure(p) : t->ops.deref(p);
      if (!p) return nullptr;
      t = t->elem;
    }
  }
  return p;
}

// A character's position is its six-bit value; Base64 indexes the table and unbase64 searches it.
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gathers six bits per character and emits a byte whenever eight are held. "TQ==" gives 19 and 16,
// so acc is 1232 with 12 bits; shifting out the 4 spare bits leaves 77, the letter M. Empty input
// gives an empty string.
base::Result<std::string> unbase64(std::string_view s) {
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  std::size_t pad = 0;
  for (char c : s) {
    if (c == '=') {
      ++pad;
      continue;
    }
    // Once a '=' was seen only more of them may follow, so padding stands at the end alone.
    if (pad) return base::Fail("illegal base64 data");
    const char* at = std::find(kB64, kB64 + 64, c);
    if (at == kB64 + 64) return base::Fail("illegal base64 data");
    // acc is never cleared: old bits fall off the top of the unsigned, and the mask below picks
    // out just the newest byte.
    acc = (acc << 6) | unsigned(at - kB64);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // The length counts the padding too, so input whose '=' signs were left off is refused.
  if ((s.size() % 4) != 0 || pad > 2) return base::Fail("illegal base64 data");
  return out;
}

// Writes UTC with a Z, and a fraction only when there is one, without trailing zeros: half a
// second is ".5".
std::string formatTime(Clock::time_point tp) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
  std::int64_t secs = ns / 1'000'000'000, frac = ns % 1'000'000'000;
  // Division truncates toward zero, so times before 1970 leave a negative remainder. One
  // nanosecond before the epoch is secs 0 and frac -1, which becomes secs -1 and frac 999999999,
  // that is 23:59:59.999999999 of the day before.
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  std::string s = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                              tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (frac) {
    // Padded to nine digits first so that leading zeros keep their place; the trimming loop stops
    // because frac is not zero.
    std::string f = fmt::format("{:09}", frac);
    while (f.back() == '0') f.pop_back();
    s += "." + f;
  }
  return s + "Z";
}

// ---- encoding ----

struct encoder {
  // The JSON so far. Where a piece of text is needed on its own, as for map keys and quoted
  // members, a second encoder is used so that this one is not touched.
  std::string out;

  base::Status fail(std::string msg) { return base::Fail("json: " + std::move(msg)); }

  // Prefers appending over building a new string. Errors go back bare, since value() adds the
  // type's name to them.
  base::Status text(const Type* t, const void* p, std::string& s) {
    if (t->ops.appendText) return t->ops.appendText(p, s);
    auto r = t->ops.marshalText(p);
    if (!r) return base::Fail(r.error());
    s = std::move(*r);
    return {};
  }

  template <typename I>
  void integer(const void* p) {
    out += fmt::format("{}", *static_cast<const I*>(p));
  }

  base::Status number(const Type* t, const void* p) {
    // Tested ahead of the kind, as the memory holds a chrono duration. It is written as whole
    // nanoseconds: 1.5 seconds is 1500000000.
    if (t->builtin == Builtin::Duration) {
      out += fmt::format("{}", static_cast<const std::chrono::nanoseconds*>(p)->count());
      return {};
    }
    switch (t->kind) {
      case Kind::Int: integer<long long>(p); break;
      case Kind::Int8: out += fmt::format("{}", int(*static_cast<const signed char*>(p))); break;
      case Kind::Int16: integer<short>(p); break;
      case Kind::Int32: integer<int>(p); break;
      case Kind::Int64: integer<long>(p); break;
      case Kind::Uint: integer<unsigned long long>(p); break;
      case Kind::Uint8: out += fmt::format("{}", unsigned(*static_cast<const unsigned char*>(p))); break;
      case Kind::Uint16: integer<unsigned short>(p); break;
      case Kind::Uint32: integer<unsigned>(p); break;
      case Kind::Uint64: integer<unsigned long>(p); break;
      case Kind::Uintptr: out += fmt::format("{}", std::uintptr_t(*static_cast<const Uintptr*>(p))); break;
      case Kind::Float32: {
        float f = *static_cast<const float*>(p);
        // JSON has no form for infinities and NaN, so they are an error and not null.
        if (!std::isfinite(f)) return fail(fmt::format("unsupported value: {}", f));
        char buf[32];
        // Gives the shortest digits that read back as the same float, so 0.1f is written 0.1;
        // widened to double it would show the float's rounding error.
        auto r = std::to_chars(buf, buf + sizeof buf, f);
        out.append(buf, r.ptr);
        break;
      }
      case Kind::Float64: {
        double d = *static_cast<const double*>(p);
        if (!base::AppendJSONFloat(out, d)) return fail(fmt::format("unsupported value: {}", d));
        break;
      }
      default: return fail("unsupported type " + t->name);
    }
    return {};
  }

  // The order of the tests decides the form: JSON hooks, text hooks, builtin, kind. The depth
  // starts at 0 and grows by one for each element, member, reference or held value that is
  // entered.
  base::Status value(const Type* t, const void* p, int depth) {
    if (depth > kMaxDepth) return fail("value nested too deeply (a cycle of references?)");
    if (t->ops.marshalJSONTo) {
      std::string s;
      if (auto st = t->ops.marshalJSONTo(p, s); !st)
        return base::Fail(base::Wrapf(st.error(), "json: {}: {}", t->name, st.error().Message()));
      // What a hook produced is checked before it is appended, so a faulty hook gives an error and
      // not a broken document.
      return raw(t, s);
    }
    if (t->ops.marshalJSON) {
      auto r = t->ops.marshalJSON(p);
      if (!r) return base::Fail(base::Wrapf(r.error(), "json: {}: {}", t->name, r.error().Message()));
      return raw(t, *r);
    }
    if (t->ops.marshalText || t->ops.appendText) {
      std::string s;
      if (auto st = text(t, p, s); !st)
        return base::Fail(base::Wrapf(st.error(), "json: {}: {}", t->name, st.error().Message()));
      base::AppendJSONString(out, s, false);
      return {};
    }
    switch (t->builtin) {
      case Builtin::Time:
        base::AppendJSONString(out, formatTime(*static_cast<const Clock::time_point*>(p)), false);
        return {};
      case Builtin::Duration: return number(t, p);
      case Builtin::RawJSON: {
        const auto& r = static_cast<const RawJSON*>(p)->Text;
        if (r.empty()) {
          out += "null";
          return {};
        }
        return raw(t, r);
      }
      // Only the presence of an error is written; its message does not reach the JSON.
      case Builtin::Error: {
        const auto& e = *static_cast<const std::optional<base::Error>*>(p);
        out += e ? "{}" : "null";
        return {};
      }
      case Builtin::Context: return fail("unsupported type " + t->name);
      case Builtin::None: break;
    }
    switch (t->kind) {
      case Kind::Bool: out += *static_cast<const bool*>(p) ? "true" : "false"; return {};
      case Kind::String: base::AppendJSONString(out, *static_cast<const std::string*>(p), false); return {};
      case Kind::Array:
      case Kind::Sequence: {
        // index() takes a mutable pointer; the elements are only read here.
        auto* q = const_cast<void*>(p);
        std::size_t n = t->ops.len(p);
        // Bytes are written as one base64 string and not as an array of numbers: 1, 2, 3 gives
        // "AQID". Base64 text needs no escaping, so the quotes are added by hand. The decoder's
        // bytes() is the counterpart.
        if (t->elem->kind == Kind::Uint8) {
          std::string bytes;
          bytes.reserve(n);
          for (std::size_t i = 0; i < n; ++i) bytes += static_cast<char>(*static_cast<unsigned char*>(t->ops.index(q, i)));
          out += '"';
          out += Base64(bytes);
          out += '"';
          return {};
        }
        out += '[';
        for (std::size_t i = 0; i < n; ++i) {
          if (i) out += ',';
          if (auto st = value(t->elem, t->ops.index(q, i), depth + 1); !st) return st;
        }
        out += ']';
        return {};
      }
      case Kind::Map: {
        // Keys are turned into text before anything is written, because the order is that of the
        // text, not of the keys: the number 10 comes before 9. Sorting makes the output
        // independent of the map's own order.
        std::vector<std::pair<std::string, const void*>> members;
        for (auto [k, v] : t->ops.entries(p)) {
          std::string key;
          if (auto st = mapKey(t->key, k, key); !st) return st;
          members.emplace_back(std::move(key), v);
        }
        std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        out += '{';
        bool first = true;
        for (const auto& [k, v] : members) {
          if (!first) out += ',';
          first = false;
          base::AppendJSONString(out, k, false);
          out += ':';
          if (auto st = value(t->elem, v, depth + 1); !st) return st;
        }
        out += '}';
        return {};
      }
      case Kind::Reference: {
        const void* e = t->ops.deref(p);
        if (!e) {
          out += "null";
          return {};
        }
        return value(t->elem, e, depth + 1);
      }
      case Kind::Record: return record(t, p, depth);
      case Kind::Any: {
        const auto& a = *static_cast<const Any*>(p);
        // A held value wins over held JSON text. Decoding into such a member clears the value for
        // this reason.
        if (a.value) return value(a.value.type, a.value.ptr.get(), depth + 1);
        if (a.json) return raw(t, *a.json);
        out += "null";
        return {};
      }
      default:
        if (isNumber(t->kind) || t->kind == Kind::Uintptr) return number(t, p);
        return fail("unsupported type " + t->name);
    }
  }

  // Takes finished JSON from a hook or a raw member, refuses it if it does not parse, and cuts the
  // white space around it.
  base::Status raw(const Type* t, std::string_view s) {
    if (!json::accept(s)) return fail("invalid JSON from " + t->name);
    // Both searches find something, since text of white space alone was refused above. For " {} "
    // they give 1 and 2, a length of 2.
    auto b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
    base::AppendJSONEscapingLineSeparators(out, s.substr(b, e - b + 1));
    return {};
  }

  // A string kind is used as it is, even if the type has a text hook. The result is bare text; the
  // caller quotes and escapes it.
  base::Status mapKey(const Type* t, const void* k, std::string& key) {
    if (t->kind == Kind::String) {
      key = *static_cast<const std::string*>(k);
      return {};
    }
    if (implements(t, TextMarshaler)) {
      if (!t->ops.marshalText) return fail("unsupported map key type " + t->name);
      auto r = t->ops.marshalText(k);
      if (!r) return base::Fail(r.error());
      key = std::move(*r);
      return {};
    }
    if (isNumber(t->kind)) {
      // A separate encoder catches the digits, so the number 7 becomes the key text 7 instead of
      // landing in the output.
      encoder e;
      if (auto st = e.number(t, k); !st) return st;
      key = std::move(e.out);
      return {};
    }
    return fail("unsupported map key type " + t->name);
  }

  // The test behind omitEmpty. A reference is empty only when it holds nothing, so one to a zero
  // is still written, and a record is not empty whatever its fields hold.
  static bool isEmpty(const Type* t, const void* p) {
    switch (t->kind) {
      case Kind::Bool: return !*static_cast<const bool*>(p);
      case Kind::String: return static_cast<const std::string*>(p)->empty();
      case Kind::Sequence:
        if (t->builtin == Builtin::RawJSON) return static_cast<const RawJSON*>(p)->Text.empty();
        return t->ops.len(p) == 0;
      case Kind::Array: return t->length == 0;
      case Kind::Map: return t->ops.entries(p).empty();
      case Kind::Reference: return t->ops.deref(p) == nullptr;
      case Kind::Any: {
        // Errors and contexts are told apart first because their memory is not laid out as an Any.
        if (t->builtin == Builtin::Error) return !static_cast<const std::optional<base::Error>*>(p)->has_value();
        if (t->builtin == Builtin::Context) return false;
        const auto& a = *static_cast<const Any*>(p);
        return !a.value && !a.json;
      }
      default:
        if (t->builtin == Builtin::Duration) return static_cast<const std::chrono::nanoseconds*>(p)->count() == 0;
        if (isNumber(t->kind) || t->kind == Kind::Uintptr) {
          // Zero is judged by the written text, which spares a switch over the widths. A NaN fails
          // here and so counts as not empty; the error then appears when the member is written.
          encoder e;
          return e.number(t, p) && (e.out == "0");
        }
        return false;
    }
  }

  // The test behind omitZero. It looks inside arrays and records, where isEmpty does not: an array
  // of three zeros is dropped under omitZero but kept under omitEmpty. A time is zero at the
  // clock's epoch.
  static bool isZero(const Type* t, const void* p) {
    if (t->builtin == Builtin::Time) return static_cast<const Clock::time_point*>(p)->time_since_epoch().count() == 0;
    switch (t->kind) {
      case Kind::Array:
        for (std::size_t i = 0; i < t->length; ++i)
          if (!isZero(t->elem, t->ops.index(const_cast<void*>(p), i))) return false;
        return true;
      case Kind::Record:
        for (const auto& f : t->fields)
          if (!isZero(f.type, f.at(const_cast<void*>(p)))) return false;
        return true;
      case Kind::Complex64: return *static_cast<const std::complex<float>*>(p) == std::complex<float>();
      case Kind::Complex128: return *static_cast<const std::complex<double>*>(p) == std::complex<double>();
      default: return isEmpty(t, p);
    }
  }

  base::Status record(const Type* t, const void* p, int depth) {
    out += '{';
    bool first = true;
    for (const auto& f : membersOf(t)) {
      // With make false the path is only read, so casting away const changes nothing in the value.
      const void* v = memberAt(t, const_cast<void*>(p), f, false);
      if (!v) continue;  // behind an empty embedded reference
      if (f.omitEmpty && isEmpty(f.typ, v)) continue;
      if (f.omitZero && isZero(f.typ, v)) continue;
      // The comma comes after the tests that skip a member, so skipped ones leave no stray comma.
      if (!first) out += ',';
      first = false;
      base::AppendJSONString(out, f.name, false);
      out += ':';
      // Quoting applies to plain bools, strings and numbers; on other types the option is ignored.
      // The number 42 is written as "42", and a string is encoded twice, so its own quotes appear
      // escaped.
      bool quote = f.quoted && f.typ->builtin == Builtin::None &&
                   (f.typ->kind == Kind::Bool || f.typ->kind == Kind::String || isNumber(f.typ->kind));
      if (quote) {
        encoder inner;
        if (auto st = inner.value(f.typ, v, depth + 1); !st) return st;
        base::AppendJSONString(out, inner.out, false);
      } else if (auto st = value(f.typ, v, depth + 1); !st) {
        return st;
      }
    }
    out += '}';
    return {};
  }
};

// ---- decoding ----

const char* kindOf(const json& j) {
  // The library keeps signed, unsigned and floating numbers apart; they share one word in
  // messages.
  switch (j.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "bool";
    case json::value_t::string: return "string";
    case json::value_t::array: return "array";
    case json::value_t::object: return "object";
    default: return "number";
  }
}

// Writes a parsed tree into memory laid out as the type says. It keeps no depth count, as Decode
// refuses texts that are too deep before it runs.
struct decoder {
  // Set when the text's -0 numbers were read as floats (see negativeZeroAsFloat):
  // integers then take a negative zero as 0, as they took -0 before.
  bool negativeZeros = false;

  base::Status mismatch(const json& j, const Type* t) {
    return base::Fail(fmt::format("json: cannot decode {} into {}", kindOf(j), t->name));
  }

  // The library reads whole numbers as unsigned, or as signed when negative, hence the two
  // branches. The target is written only after the range check: 300 into an unsigned char is an
  // error and leaves the old value.
  template <typename I>
  base::Status integer(const json& j, const Type* t, void* p) {
    if (j.is_number_unsigned()) {
      auto v = j.get<std::uint64_t>();
      if (v > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) return range(j, t);
      *static_cast<I*>(p) = static_cast<I>(v);
      return {};
    }
    if (j.is_number_integer()) {
      auto v = j.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<I>) {
        // Must come before the cast below, which would turn -1 into the largest 64-bit value and
        // let it pass for a 64-bit target.
        if (v < 0) return range(j, t);
        if (static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) return range(j, t);
      } else {
        if (v < std::numeric_limits<I>::min() || v > std::numeric_limits<I>::max()) return range(j, t);
      }
      *static_cast<I*>(p) = static_cast<I>(v);
      return {};
    }
    if (negativeZeros && j.is_number_float() && j.get<double>() == 0 && std::signbit(j.get<double>())) {
      *static_cast<I*>(p) = 0;
      return {};
    }
    // Floats end here even when whole, so 1.0 and 1e3 are refused for integers. So are whole
    // numbers beyond 64 bits, which the library reads as floats.
    return mismatch(j, t);
  }
  base::Status range(const json& j, const Type* t) {
    return base::Fail(fmt::format("json: number {} overflows {}", j.dump(), t->name));
  }

  base::Status number(const json& j, const Type* t, void* p) {
    if (t->builtin == Builtin::Duration) {
      // Read into a local, since the target is a duration and not a long; it is set only on
      // success.
      long ns = 0;
      if (auto st = integer<long>(j, t, &ns); !st) return st;
      *static_cast<std::chrono::nanoseconds*>(p) = std::chrono::nanoseconds(ns);
      return {};
    }
    switch (t->kind) {
      case Kind::Int: return integer<long long>(j, t, p);
      case Kind::Int8: return integer<signed char>(j, t, p);
      case Kind::Int16: return integer<short>(j, t, p);
      case Kind::Int32: return integer<int>(j, t, p);
      case Kind::Int64: return integer<long>(j, t, p);
      case Kind::Uint: return integer<unsigned long long>(j, t, p);
      case Kind::Uint8: return integer<unsigned char>(j, t, p);
      case Kind::Uint16: return integer<unsigned short>(j, t, p);
      case Kind::Uint32: return integer<unsigned>(j, t, p);
      case Kind::Uint64: return integer<unsigned long>(j, t, p);
      case Kind::Uintptr: {
        std::uintptr_t v = 0;
        if (auto st = integer<std::uintptr_t>(j, t, &v); !st) return st;
        *static_cast<Uintptr*>(p) = Uintptr(v);
        return {};
      }
      case Kind::Float32: {
        if (!j.is_number()) return mismatch(j, t);
        double d = j.get<double>();
        // Checked before narrowing, because converting a double outside float's range is
        // undefined. 1e39 is refused.
        if (std::abs(d) > std::numeric_limits<float>::max()) return range(j, t);
        *static_cast<float*>(p) = static_cast<float>(d);
        return {};
      }
      case Kind::Float64:
        if (!j.is_number()) return mismatch(j, t);
        *static_cast<double*>(p) = j.get<double>();
        return {};
      default: return mismatch(j, t);
    }
  }

  // A sequence takes the exact size of the data. An array keeps its length: into three bytes, two
  // leave the last one zero, and five lose their last two.
  base::Status bytes(const json& j, const Type* t, void* p) {
    if (!j.is_string()) return mismatch(j, t);
    auto b = unbase64(j.get_ref<const std::string&>());
    if (!b) return base::Fail("json: " + b.error().Message());
    std::size_t n = b->size();
    if (t->kind == Kind::Sequence) {
      t->ops.resize(p, n);
    } else {
      t->ops.zero(p);
      n = std::min(n, t->length);
    }
    for (std::size_t i = 0; i < n; ++i) *static_cast<unsigned char*>(t->ops.index(p, i)) = static_cast<unsigned char>((*b)[i]);
    return {};
  }

  base::Status value(const json& j, const Type* t, void* p) {
    // This hook sees every value, null included, and gets it as text written anew from the tree,
    // so the spacing of the input is gone.
    if (t->ops.unmarshalJSON) return t->ops.unmarshalJSON(p, j.dump());
    if (t->ops.unmarshalText) {
      // For a type with a text hook null means no change, unlike the kinds below, which null
      // resets.
      if (j.is_null()) return {};
      if (!j.is_string()) return mismatch(j, t);
      return t->ops.unmarshalText(p, j.get_ref<const std::string&>());
    }
    // Stands before the null test so that null is kept as the text null and not as an empty
    // member.
    if (t->builtin == Builtin::RawJSON) {
      static_cast<RawJSON*>(p)->Text = j.dump();
      return {};
    }
    if (t->builtin == Builtin::Context || t->builtin == Builtin::Error || !t->ops.zero)
      return base::Fail("json: cannot decode into " + t->name);
    // Null clears the target. For a reference this must happen before ensure() is reached, or null
    // would create a value.
    if (j.is_null()) {
      t->ops.zero(p);
      return {};
    }
    switch (t->builtin) {
      case Builtin::Time: {
        if (!j.is_string()) return mismatch(j, t);
        auto tp = base::ParseRFC3339(j.get_ref<const std::string&>());
        if (!tp) return base::Fail("json: " + tp.error().Message());
        *static_cast<Clock::time_point*>(p) = *tp;
        return {};
      }
      case Builtin::Duration: return number(j, t, p);
      default: break;
    }
    switch (t->kind) {
      case Kind::Bool:
        if (!j.is_boolean()) return mismatch(j, t);
        *static_cast<bool*>(p) = j.get<bool>();
        return {};
      case Kind::String:
        if (!j.is_string()) return mismatch(j, t);
        *static_cast<std::string*>(p) = j.get<std::string>();
        return {};
      case Kind::Array:
      case Kind::Sequence: {
        if (t->elem->kind == Kind::Uint8) return bytes(j, t, p);
        if (!j.is_array()) return mismatch(j, t);
        std::size_t n = j.size();
        if (t->kind == Kind::Sequence) {
          // Emptying first drops the old elements. Without it an element that is a record would
          // keep old members the JSON does not name.
          t->ops.resize(p, 0);
          t->ops.resize(p, n);
        } else {
          t->ops.zero(p);
          n = std::min(n, t->length);
        }
        for (std::size_t i = 0; i < n; ++i)
          if (auto st = value(j[i], t->elem, t->ops.index(p, i)); !st) return st;
        return {};
      }
      case Kind::Map: {
        if (!j.is_object()) return mismatch(j, t);
        // Old entries are cleared, so the map ends with the keys of the JSON alone.
        t->ops.zero(p);
        for (const auto& [k, v] : j.items()) {
          // The key is decoded into storage of its own first, because slot() needs a finished key
          // to find the place for the value.
          auto key = t->key->ops.make ? t->key->ops.make() : nullptr;
          if (!key) return base::Fail("json: unsupported map key type " + t->key->name);
          if (auto st = mapKey(k, t->key, key.get()); !st) return st;
          if (auto st = value(v, t->elem, t->ops.slot(p, key.get())); !st) return st;
        }
        return {};
      }
      case Kind::Reference: {
        // A reference that already holds something is decoded in place, so other holders of the
        // same object see the change.
        void* e = t->ops.ensure(p);
        if (!e) return base::Fail("json: cannot decode into " + t->name);
        return value(j, t->elem, e);
      }
      case Kind::Record: {
        if (!j.is_object()) return mismatch(j, t);
        // Names must match exactly. Unknown ones are skipped, and members the JSON does not name
        // keep their present values.
        const auto& members = membersOf(t);
        for (const auto& [k, v] : j.items()) {
          auto it = std::find_if(members.begin(), members.end(), [&](const field& f) { return f.name == k; });
          if (it == members.end()) continue;
          void* at = memberAt(t, p, *it, true);
          if (!at) return base::Fail("json: cannot decode into " + t->name + "." + it->goName);
          bool quote = it->quoted && it->typ->builtin == Builtin::None &&
                       (it->typ->kind == Kind::Bool || it->typ->kind == Kind::String || isNumber(it->typ->kind));
          // The string's content is parsed as JSON again: "42" gives 42. A value that is not a
          // string falls through to the plain path, so an unquoted 42 is taken as well.
          if (quote && v.is_string()) {
            // The false asks for a discarded value in place of an exception; decoding runs outside
            // the try block in Decode.
            json inner = json::parse(v.get_ref<const std::string&>(), nullptr, false);
            if (inner.is_discarded()) return base::Fail(fmt::format("json: invalid quoted value for {}", it->goName));
            if (auto st = value(inner, it->typ, at); !st) return st;
            continue;
          }
          if (auto st = value(v, it->typ, at); !st) return st;
        }
        return {};
      }
      case Kind::Any: {
        auto& a = *static_cast<Any*>(p);
        // Only the text is kept, as no type is known for it. An old value left here would be
        // encoded instead of the new text.
        a.value = {};
        a.json = j.dump();
        return {};
      }
      default:
        if (isNumber(t->kind) || t->kind == Kind::Uintptr) return number(j, t, p);
        return base::Fail("json: cannot decode into " + t->name);
    }
  }

  // The reverse of the encoder's mapKey. Each key arrives as text, so numbers have to be parsed
  // out of it.
  base::Status mapKey(const std::string& k, const Type* t, void* p) {
    if (t->kind == Kind::String) {
      *static_cast<std::string*>(p) = k;
      return {};
    }
    if (t->ops.unmarshalText) return t->ops.unmarshalText(p, k);
    if (isNumber(t->kind)) {
      // Parsing as JSON holds keys to JSON's number rules: "7" is taken and "07" refused.
      // is_number() turns away keys such as "true", which parse but are no numbers.
      json n = json::parse(k, nullptr, false);
      if (n.is_discarded() || !n.is_number()) return base::Fail(fmt::format("json: invalid map key {:?} for {}", k, t->name));
      return number(n, t, p);
    }
    return base::Fail("json: unsupported map key type " + t->name);
  }
};

}  // namespace

// Packs three bytes into 24 bits and writes them as four characters. The casts to unsigned char
// matter: a negative char would spread its sign over the bits of its neighbours.
std::string Base64(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 2 and not as size() - 2, which would wrap around for fewer than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (unsigned(static_cast<unsigned char>(bytes[i])) << 16) |
                 (unsigned(static_cast<unsigned char>(bytes[i + 1])) << 8) | static_cast<unsigned char>(bytes[i + 2]);
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
    out += kB64[v & 63];
  }
  // One or two bytes are left. One gives two characters and "==", two give three and "=": the
  // letter M, 77, splits into 19 and 16, so "TQ==".
  if (i < bytes.size()) {
    unsigned v = unsigned(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) v |= unsigned(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kB64[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

base::Result<std::string> Encode(const Type* t, const void* p) {
  encoder e;
  if (auto st = e.value(t, p, 0); !st) return base::Fail(st.error());
  // A member is not moved on return by itself; without the move the whole text would be copied.
  return std::move(e.out);
}

base::Result<std::string> Encode(const Value& v) {
  // An empty value has no type to encode by, so it is written as null here.
  if (!v) return std::string("null");
  return Encode(v.type, v.ptr.get());
}

namespace {

// nlohmann-json reads the number -0 as the integer 0, dropping the sign that a float
// keeps; written -0.0 it reads as negative zero. Numbers inside strings are left
// alone. Nothing is copied for texts without such a number.
std::optional<std::string> negativeZeroAsFloat(std::string_view text) {
  // Stays unset until the first replacement, which also tells Decode whether anything was changed.
  std::optional<std::string> out;
  std::size_t from = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      // Steps over the escaped character, so that an escaped quote does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
      continue;
    }
    if (c != '-' || i + 1 >= text.size() || text[i + 1] != '0') continue;
    const char next = i + 2 < text.size() ? text[i + 2] : ' ';
    // Numbers such as -0.5 and -0e1 are floats already, and -01 is left for the parser to refuse.
    if ((next >= '0' && next <= '9') || next == '.' || next == 'e' || next == 'E') continue;
    if (!out) out.emplace().reserve(text.size() + 8);
    // Copies up to and including the -0, then adds the fraction. For [-0,1] that is "[-0" and
    // ".0"; from becomes 3, and the rest gives [-0.0,1].
    out->append(text.substr(from, i + 2 - from));
    *out += ".0";
    from = i + 2;
  }
  if (out) out->append(text.substr(from));
  return out;
}

}  // namespace

base::Status Decode(const Type* t, void* p, std::string_view text) {
  // Must live until the parse is done, as text becomes a view into it.
  const auto signedZero = negativeZeroAsFloat(text);
  if (signedZero) text = *signedZero;
  json j;
  bool tooDeep = false;
  // Only notes the depth and keeps every value. The walk that follows recurses once per level, so
  // a text that is too deep has to be refused before it starts.
  json::parser_callback_t cb = [&](int depth, json::parse_event_t, json&) {
    if (depth > kMaxDepth) tooDeep = true;
    return true;
  };
  try {
    j = json::parse(text, cb);
  } catch (const json::exception& e) {
    return base::Fail(fmt::format("json: {}", e.what()));
  }
  if (tooDeep) return base::Fail("json: value nested too deeply");
  decoder d;
  // Lets integer members still take the zeros that were rewritten as floats above.
  d.negativeZeros = signedZero.has_value();
  return d.value(j, t, p);
}

}  // namespace ruvi::tsgen
