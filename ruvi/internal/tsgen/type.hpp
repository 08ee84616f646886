#pragma once
// Descriptions of the types that cross the page bridge. C++ cannot enumerate a
// type's members, so every type that travels is described once: templates describe
// scalars, strings, sequences, fixed arrays, maps, references and the special types;
// records list their fields (with their "json" tags) in a static member
//
//   struct Point {
//     int X = 0, Y = 0;
//     static void Describe(tsgen::Record<Point>& r) {
//       r.Name("geo.Point");
//       r.Field<&Point::X>("X", R"(json:"x")");
//       r.Field<&Point::Y>("Y", R"(json:"y,omitempty")");
//     }
//   };
//
// TypeOf<T>() answers the one description of T; its address is the type's identity.
// The type rules, service binding and the JSON codec all read these descriptions.
#include <array>
#include <atomic>
#include <chrono>
#include <complex>
#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace base {
class Context;
template <typename T>
class Queue;
}  // namespace base

namespace ruvi::tsgen {

enum class Kind : std::uint8_t {
  Bool,
  Int, Int8, Int16, Int32, Int64,  // Int: the native-width integer (long long)
  Uint, Uint8, Uint16, Uint32, Uint64,
  Uintptr,  // the pointer-sized unsigned integer (tsgen::Uintptr)
  Float32, Float64,
  Complex64, Complex128,
  Array, Sequence, Map, Reference,
  String,
  Record,
  Any,
  Function,
  Queue,
  RawAddress,
};

// Interfaces a type may support (bit set).
enum Iface : unsigned {
  JSONMarshaler = 1,      // base::Result<std::string> MarshalJSON() const
  JSONMarshalerTo = 2,    // base::Status MarshalJSONTo(std::string& out) const
  TextMarshaler = 4,      // base::Result<std::string> MarshalText() const
  TextAppender = 8,       // base::Status AppendText(std::string& out) const
  ChannelParam = 16,      // a page channel handle taken as a parameter
};

// The built-in types the rules and the codec know by identity.
enum class Builtin : std::uint8_t { None, Time, Duration, RawJSON, Error, Context };

// The pointer-sized unsigned integer, as its own type (std::uintptr_t is one of
// the 64-bit integers here).
enum class Uintptr : std::uintptr_t {};

// A JSON value kept as its text.
struct RawJSON {
  std::string Text;
  bool operator==(const RawJSON&) const = default;
};

struct Type;

// A value of a described type, owned.
struct Value {
  const Type* type = nullptr;
  std::shared_ptr<void> ptr;
  template <typename T>
  static Value Of(T v);
  explicit operator bool() const { return type != nullptr; }
};

// An any-value: a described value, or JSON text read from the page, or nothing.
struct Any {
  Value value;
  std::optional<std::string> json;
};

struct Field {
  std::string name;  // the declared name
  const Type* type = nullptr;
  bool exported = false;
  bool embedded = false;
  std::string tag;  // the whole tag text: json:"name,omitempty"
  void* (*at)(void* record) = nullptr;
};

// What the codec and the call machinery need of a type; absent operations refuse.
struct Ops {
  std::shared_ptr<void> (*make)() = nullptr;  // a new zero value
  void (*zero)(void*) = nullptr;              // resets to the zero value
  // Sequences and fixed arrays.
  std::size_t (*len)(const void*) = nullptr;
  void* (*index)(void*, std::size_t) = nullptr;
  void (*resize)(void*, std::size_t) = nullptr;  // sequences only
  // References: the value referred to (null when none), and one made when none.
  void* (*deref)(const void*) = nullptr;
  void* (*ensure)(void*) = nullptr;
  // Maps: entries in key order; the value slot of a key (added when missing).
  std::vector<std::pair<const void*, const void*>> (*entries)(const void*) = nullptr;
  void* (*slot)(void* map, const void* key) = nullptr;
  // Own encodings.
  base::Result<std::string> (*marshalJSON)(const void*) = nullptr;
  base::Status (*marshalJSONTo)(const void*, std::string&) = nullptr;
  base::Status (*unmarshalJSON)(void*, std::string_view) = nullptr;
  base::Result<std::string> (*marshalText)(const void*) = nullptr;
  base::Status (*appendText)(const void*, std::string&) = nullptr;
  base::Status (*unmarshalText)(void*, std::string_view) = nullptr;
  // Channel handles: fills a parameter slot with a new handle attached to the
  // channel and answers what keeps the handle alive.
  std::shared_ptr<void> (*attachChannel)(void* slot, std::shared_ptr<void> channel) = nullptr;
};

struct Type {
  Kind kind = Kind::Any;
  Builtin builtin = Builtin::None;
  std::string name;      // printable: "int", "[]string", "*geo.Point", "map[string]int"
  std::string declName;  // the declared name of a named type ("Point"); "" when unnamed
  const Type* elem = nullptr;  // arrays, sequences, maps, references
  const Type* key = nullptr;   // maps
  std::size_t length = 0;      // fixed arrays
  std::vector<Field> fields;   // records, in declaration order
  unsigned ifaces = 0;         // what the type supports
  unsigned refIfaces = 0;      // what a reference to it supports
  const Type* chanValue = nullptr;  // channel handles: the type of their values
  Ops ops;
  bool filling = false;  // set while the description is being built
};

// Supports either interface of each pair given in mask: t itself, or (when t is
// not a reference) a reference to it.
bool Supports(const Type* t, unsigned iface);

std::recursive_mutex& describeMutex();

template <typename T, typename = void>
struct Describe;  // specialised per type family below; records use T::Describe

template <typename T>
const Type* TypeOf() {
  using D = std::remove_cvref_t<T>;
  if constexpr (!std::is_same_v<D, T>) {
    return TypeOf<D>();
  } else {
    static Type t;
    static std::atomic<bool> ready{false};
    if (!ready.load(std::memory_order_acquire)) {
      std::lock_guard lock(describeMutex());
      if (!ready.load(std::memory_order_relaxed) && !t.filling) {  // filling: a recursive type
        t.filling = true;
        Describe<T>::fill(t);
        t.filling = false;
        ready.store(true, std::memory_order_release);
      }
    }
    return &t;
  }
}

template <typename T>
Value Value::Of(T v) {
  return Value{TypeOf<T>(), std::make_shared<T>(std::move(v))};
}

namespace detail {
template <typename T>
std::shared_ptr<void> make() {
  if constexpr (std::is_default_constructible_v<T>) {
    return std::make_shared<T>();
  } else {
    return nullptr;
  }
}
template <typename T>
void zero(void* p) {
  if constexpr (std::is_default_constructible_v<T> && std::is_move_assignable_v<T>) *static_cast<T*>(p) = T{};
}

template <typename T>
void common(Type& t, Kind k, std::string name, std::string decl = {}) {
  t.kind = k;
  t.name = std::move(name);
  t.declName = std::move(decl);
  t.ops.make = &make<T>;
  t.ops.zero = &zero<T>;
}

template <typename T>
concept HasMarshalJSON = requires(const T& v) {
  { v.MarshalJSON() } -> std::same_as<base::Result<std::string>>;
};
template <typename T>
concept HasMarshalJSONTo = requires(const T& v, std::string& out) {
  { v.MarshalJSONTo(out) } -> std::same_as<base::Status>;
};
template <typename T>
concept HasUnmarshalJSON = requires(T& v, std::string_view s) {
  { v.UnmarshalJSON(s) } -> std::same_as<base::Status>;
};
template <typename T>
concept HasMarshalText = requires(const T& v) {
  { v.MarshalText() } -> std::same_as<base::Result<std::string>>;
};
template <typename T>
concept HasAppendText = requires(const T& v, std::string& out) {
  { v.AppendText(out) } -> std::same_as<base::Status>;
};
template <typename T>
concept HasUnmarshalText = requires(T& v, std::string_view s) {
  { v.UnmarshalText(s) } -> std::same_as<base::Status>;
};

// The interfaces T's own members provide, with their codec operations.
template <typename T>
void ownEncodings(Type& t) {
  if constexpr (HasMarshalJSON<T>) {
    t.ifaces |= JSONMarshaler;
    t.ops.marshalJSON = [](const void* p) { return static_cast<const T*>(p)->MarshalJSON(); };
  }
  if constexpr (HasMarshalJSONTo<T>) {
    t.ifaces |= JSONMarshalerTo;
    t.ops.marshalJSONTo = [](const void* p, std::string& out) { return static_cast<const T*>(p)->MarshalJSONTo(out); };
  }
  if constexpr (HasUnmarshalJSON<T>) {
    t.ops.unmarshalJSON = [](void* p, std::string_view s) { return static_cast<T*>(p)->UnmarshalJSON(s); };
  }
  if constexpr (HasMarshalText<T>) {
    t.ifaces |= TextMarshaler;
    t.ops.marshalText = [](const void* p) { return static_cast<const T*>(p)->MarshalText(); };
  }
  if constexpr (HasAppendText<T>) {
    t.ifaces |= TextAppender;
    t.ops.appendText = [](const void* p, std::string& out) { return static_cast<const T*>(p)->AppendText(out); };
  }
  if constexpr (HasUnmarshalText<T>) {
    t.ops.unmarshalText = [](void* p, std::string_view s) { return static_cast<T*>(p)->UnmarshalText(s); };
  }
  t.refIfaces = t.ifaces;
}

template <typename T>
struct memberOf;
template <typename C, typename M>
struct memberOf<M C::*> {
  using type = M;
};
}  // namespace detail

// The builder a record's static Describe member fills.
template <typename T>
class Record {
 public:
  explicit Record(Type& t) : t_(t) {}
  // The qualified name "pkg.Name"; a record never named is an unnamed type.
  void Name(std::string_view qualified) {
    t_.name = std::string(qualified);
    auto dot = qualified.substr(0, qualified.find('[')).rfind('.');
    t_.declName = std::string(dot == std::string_view::npos ? qualified : qualified.substr(dot + 1));
  }
  // A public field.
  template <auto M>
  void Field(std::string name, std::string tag = {}) {
    add<M>(std::move(name), true, false, std::move(tag));
  }
  // A field the program keeps to itself: never encoded, but seen by the rules.
  template <auto M>
  void Private(std::string name, std::string tag = {}) {
    add<M>(std::move(name), false, false, std::move(tag));
  }
  // An embedded member, named after its type (the referred type for a reference);
  // public when that name starts with an upper-case letter.
  template <auto M>
  void Embed(std::string tag = {}) {
    const Type* ft = TypeOf<typename detail::memberOf<decltype(M)>::type>();
    const Type* named = ft->kind == Kind::Reference && ft->declName.empty() ? ft->elem : ft;
    std::string name = named->declName;
    bool exported = !name.empty() && name[0] >= 'A' && name[0] <= 'Z';
    add<M>(std::move(name), exported, true, std::move(tag));
  }
  // Interfaces that only a reference to the record supports.
  void ReferenceSupports(unsigned ifaces) { t_.refIfaces |= ifaces; }

 private:
  template <auto M>
  static void* at(void* p) {
    return &(static_cast<T*>(p)->*M);
  }
  template <auto M>
  void add(std::string name, bool exported, bool embedded, std::string tag) {
    using F = typename detail::memberOf<decltype(M)>::type;
    t_.fields.push_back({std::move(name), TypeOf<F>(), exported, embedded, std::move(tag), &Record::at<M>});
  }
  Type& t_;
};

// The printable name of an unnamed record, from its fields.
std::string recordName(const Type& t);

template <typename T>
concept Described = requires(Record<T>& r) { T::Describe(r); };

template <typename T>
struct Describe<T, std::enable_if_t<Described<T>>> {
  static void fill(Type& t) {
    detail::common<T>(t, Kind::Record, "");
    Record<T> r(t);
    T::Describe(r);
    if (t.name.empty()) t.name = recordName(t);
    detail::ownEncodings<T>(t);
    t.refIfaces |= t.ifaces;
  }
};

// Scalars.
#define RUVI_TSGEN_SCALAR(T, K, N)                                  \
  template <>                                                      \
  struct Describe<T> {                                             \
    static void fill(Type& t) { detail::common<T>(t, K, N, N); }   \
  };
RUVI_TSGEN_SCALAR(bool, Kind::Bool, "bool")
RUVI_TSGEN_SCALAR(signed char, Kind::Int8, "int8")
RUVI_TSGEN_SCALAR(short, Kind::Int16, "int16")
RUVI_TSGEN_SCALAR(int, Kind::Int32, "int32")
RUVI_TSGEN_SCALAR(long, Kind::Int64, "int64")
RUVI_TSGEN_SCALAR(long long, Kind::Int, "int")
RUVI_TSGEN_SCALAR(unsigned char, Kind::Uint8, "uint8")
RUVI_TSGEN_SCALAR(unsigned short, Kind::Uint16, "uint16")
RUVI_TSGEN_SCALAR(unsigned int, Kind::Uint32, "uint32")
RUVI_TSGEN_SCALAR(unsigned long, Kind::Uint64, "uint64")
RUVI_TSGEN_SCALAR(unsigned long long, Kind::Uint, "uint")
RUVI_TSGEN_SCALAR(Uintptr, Kind::Uintptr, "uintptr")
RUVI_TSGEN_SCALAR(float, Kind::Float32, "float32")
RUVI_TSGEN_SCALAR(double, Kind::Float64, "float64")
RUVI_TSGEN_SCALAR(std::complex<float>, Kind::Complex64, "complex64")
RUVI_TSGEN_SCALAR(std::complex<double>, Kind::Complex128, "complex128")
RUVI_TSGEN_SCALAR(std::string, Kind::String, "string")
#undef RUVI_TSGEN_SCALAR
static_assert(std::is_same_v<long, std::int64_t> && std::is_same_v<unsigned long, std::uint64_t>,
              "the 64-bit integers are long and unsigned long");

// Special and built-in types.
template <>
struct Describe<std::chrono::system_clock::time_point> {
  static void fill(Type& t) {
    detail::common<std::chrono::system_clock::time_point>(t, Kind::Record, "time.Time", "Time");
    t.builtin = Builtin::Time;
  }
};
template <>
struct Describe<std::chrono::nanoseconds> {
  static void fill(Type& t) {
    detail::common<std::chrono::nanoseconds>(t, Kind::Int64, "time.Duration", "Duration");
    t.builtin = Builtin::Duration;
  }
};
template <>
struct Describe<RawJSON> {
  static void fill(Type& t) {
    detail::common<RawJSON>(t, Kind::Sequence, "tsgen.RawJSON", "RawJSON");
    t.builtin = Builtin::RawJSON;
    t.elem = TypeOf<unsigned char>();
  }
};
template <>
struct Describe<Any> {
  static void fill(Type& t) { detail::common<Any>(t, Kind::Any, "any"); }
};
// The error type: an error result, or none.
template <>
struct Describe<std::optional<base::Error>> {
  static void fill(Type& t) {
    detail::common<std::optional<base::Error>>(t, Kind::Any, "error", "error");
    t.builtin = Builtin::Error;
  }
};
inline const Type* ErrorType() { return TypeOf<std::optional<base::Error>>(); }

// Composites.
template <typename E>
struct Describe<std::vector<E>> {
  using V = std::vector<E>;
  static void fill(Type& t) {
    t.elem = TypeOf<E>();
    detail::common<V>(t, Kind::Sequence, "[]" + t.elem->name);
    t.ops.len = [](const void* p) { return static_cast<const V*>(p)->size(); };
    t.ops.index = [](void* p, std::size_t i) -> void* { return &(*static_cast<V*>(p))[i]; };
    t.ops.resize = [](void* p, std::size_t n) { static_cast<V*>(p)->resize(n); };
  }
};
template <typename E, std::size_t N>
struct Describe<std::array<E, N>> {
  using V = std::array<E, N>;
  static void fill(Type& t) {
    t.elem = TypeOf<E>();
    detail::common<V>(t, Kind::Array, "[" + std::to_string(N) + "]" + t.elem->name);
    t.length = N;
    t.ops.len = [](const void*) { return N; };
    t.ops.index = [](void* p, std::size_t i) -> void* { return &(*static_cast<V*>(p))[i]; };
  }
};
template <typename K, typename E>
struct Describe<std::map<K, E>> {
  using V = std::map<K, E>;
  static void fill(Type& t) {
    t.key = TypeOf<K>();
    t.elem = TypeOf<E>();
    detail::common<V>(t, Kind::Map, "map[" + t.key->name + "]" + t.elem->name);
    t.ops.entries = [](const void* p) {
      std::vector<std::pair<const void*, const void*>> out;
      for (const auto& [k, v] : *static_cast<const V*>(p)) out.emplace_back(&k, &v);
      return out;
    };
    t.ops.slot = [](void* p, const void* k) -> void* { return &(*static_cast<V*>(p))[*static_cast<const K*>(k)]; };
  }
};

namespace detail {
template <typename T, typename E>
void reference(Type& t) {
  t.elem = TypeOf<E>();
  common<T>(t, Kind::Reference, "*" + t.elem->name);
  t.ifaces = t.elem->ifaces | (t.elem->refIfaces & ~unsigned(ChannelParam));
  t.refIfaces = 0;
}
}  // namespace detail

template <typename E>
struct Describe<std::optional<E>, std::enable_if_t<!std::is_same_v<E, base::Error>>> {
  using V = std::optional<E>;
  static void fill(Type& t) {
    detail::reference<V, E>(t);
    t.ops.deref = [](const void* p) -> void* {
      auto* o = static_cast<V*>(const_cast<void*>(p));
      return o->has_value() ? &**o : nullptr;
    };
    t.ops.ensure = [](void* p) -> void* {
      auto* o = static_cast<V*>(p);
      if (!o->has_value()) o->emplace();
      return &**o;
    };
  }
};
template <typename E>
struct Describe<std::shared_ptr<E>> {
  using V = std::shared_ptr<E>;
  static void fill(Type& t) {
    detail::reference<V, E>(t);
    t.ops.deref = [](const void* p) -> void* { return static_cast<const V*>(p)->get(); };
    t.ops.ensure = [](void* p) -> void* {
      auto* o = static_cast<V*>(p);
      if constexpr (std::is_default_constructible_v<E>) {
        if (!*o) *o = std::make_shared<E>();
      }
      return o->get();
    };
  }
};
template <typename E>
struct Describe<std::unique_ptr<E>> {
  using V = std::unique_ptr<E>;
  static void fill(Type& t) {
    detail::reference<V, E>(t);
    t.ops.deref = [](const void* p) -> void* { return static_cast<const V*>(p)->get(); };
    t.ops.ensure = [](void* p) -> void* {
      auto* o = static_cast<V*>(p);
      if (!*o) *o = std::make_unique<E>();
      return o->get();
    };
  }
};

// Kinds that cannot travel; described so that the rules can name them.
template <typename F>
struct Describe<std::function<F>> {
  static void fill(Type& t) { detail::common<std::function<F>>(t, Kind::Function, "func"); }
};
template <typename R, typename... A>
struct Describe<R (*)(A...)> {
  static void fill(Type& t) { detail::common<R (*)(A...)>(t, Kind::Function, "func"); }
};
template <typename E>
struct Describe<base::Queue<E>> {
  static void fill(Type& t) {
    t.elem = TypeOf<E>();
    t.kind = Kind::Queue;
    t.name = "chan " + t.elem->name;
  }
};
template <>
struct Describe<void*> {
  static void fill(Type& t) { detail::common<void*>(t, Kind::RawAddress, "unsafe.Pointer", "Pointer"); }
};
// The call context: an any-value that no argument decodes into.
template <>
struct Describe<base::Context> {
  static void fill(Type& t) {
    t.kind = Kind::Any;
    t.builtin = Builtin::Context;
    t.name = "context.Context";
    t.declName = "Context";
  }
};

}  // namespace ruvi::tsgen
