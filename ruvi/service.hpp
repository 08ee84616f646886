#pragma once
// Bound services: the process-wide registry of methods that a page may call by
// their full name ("service.Method"), the signature checks made when a service is
// bound, and the channel handle through which a method streams values to its page.
//
// A service object lists its methods in a static member; its type is described as
// any record is (tsgen::Record):
//
//   struct Store {
//     base::Result<std::vector<std::string>> List(const ruvi::CallContext& ctx, int limit);
//     static void Describe(ruvi::tsgen::Record<Store>& r) { r.Name("store.Store"); }
//     static void Methods(ruvi::MethodTable<Store>& m) { m.Add<&Store::List>("List"); }
//   };
//   ruvi::BindAs("Store", ruvi::ServiceOf(std::make_shared<Store>()));
//
// A method may take the call context first, then JSON values, page channels
// (ruvi::Channel<T>*) and, last, ruvi::Variadic<T>; it returns nothing, a value,
// base::Status or base::Result<T>. A method fails by returning an error or by
// throwing: the page then gets "panic: " and the exception's text.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "ruvi/internal/tsgen/type.hpp"

namespace ruvi {

class Window;

// The context of a page's call: cancelled when the page goes away, and carrying
// the window whose page called.
class CallContext : public base::Context {
 public:
  CallContext() : base::Context(base::Context::Background()) {}
  CallContext(base::Context ctx, std::shared_ptr<Window> caller)
      : base::Context(std::move(ctx)), caller_(std::move(caller)) {}

 private:
  friend std::shared_ptr<Window> CallerWindow(const CallContext& ctx);
  std::shared_ptr<Window> caller_;
};

// The window whose page made the call (for a child web view, the window hosting
// it); none for a context that carries no window.
std::shared_ptr<Window> CallerWindow(const CallContext& ctx);

// The last parameter of a method that gathers all remaining arguments.
template <typename E>
struct Variadic : std::vector<E> {
  Variadic() = default;
  explicit Variadic(std::vector<E> v) : std::vector<E>(std::move(v)) {}
};

extern const base::Sentinel ErrChannelClosed;  // "ruvi: channel closed"

// The program's end of one page channel.
class channel {
 public:
  enum class closeReason { program, page, contextEnded };
  virtual ~channel() = default;
  // Queues one encoded value to the page.
  virtual base::Status send(std::string value) = 0;
  virtual void close(closeReason why) = 0;
};

// A method's handle on a channel the page passed; taken by pointer.
template <typename T>
class Channel {
 public:
  // Sends one value to the page; "ruvi: channel closed" once the channel is closed
  // or the page went away.
  base::Status Send(const T& v);
  // Closes the channel; the page sees its end. Closing twice is harmless.
  void Close() {
    if (c) c->close(channel::closeReason::program);
  }
  void init(std::shared_ptr<channel> ch) { c = std::move(ch); }

 private:
  std::shared_ptr<channel> c;
};

base::Status channelSend(channel* c, const tsgen::Type* t, const void* v);

template <typename T>
base::Status Channel<T>::Send(const T& v) {
  return channelSend(c.get(), tsgen::TypeOf<T>(), &v);
}

// What running a method gave: a value (none when it has no value result) or an error.
struct returned {
  tsgen::Value value;
  std::optional<base::Error> err;
};

// Runs a method: args holds one object per declared parameter, the context included.
using invoker = std::function<returned(void* const* args)>;

// A callable's parameter and result types, and how to run it.
struct signature {
  std::vector<const tsgen::Type*> params;  // in order, the context included
  std::vector<const tsgen::Type*> results;
  bool variadic = false;
  invoker fn;
  std::uintptr_t pc = 0;  // identity of the implementing code
};

// One named row of a function table (or of a service's method list).
struct funcRow {
  std::string name;
  signature sig;
};

namespace sigdetail {
template <typename T>
struct variadicOf : std::false_type {};
template <typename E>
struct variadicOf<Variadic<E>> : std::true_type {
  using elem = E;
};

template <typename A>
const tsgen::Type* paramType() {
  using D = std::remove_cvref_t<A>;
  if constexpr (variadicOf<D>::value) {
    return tsgen::TypeOf<std::vector<typename variadicOf<D>::elem>>();
  } else {
    return tsgen::TypeOf<D>();
  }
}

template <typename A>
decltype(auto) arg(void* p) {
  using D = std::remove_cvref_t<A>;
  if constexpr (variadicOf<D>::value) {
    return D(std::move(*static_cast<std::vector<typename variadicOf<D>::elem>*>(p)));
  } else {
    return static_cast<A&&>(*static_cast<D*>(p));
  }
}

template <typename R>
struct results {
  static std::vector<const tsgen::Type*> types() { return {tsgen::TypeOf<R>()}; }
  static returned wrap(R&& r) { return {tsgen::Value::Of(std::move(r)), {}}; }
};
template <>
struct results<base::Status> {
  static std::vector<const tsgen::Type*> types() { return {tsgen::ErrorType()}; }
  static returned wrap(base::Status&& st) {
    if (st) return {};
    return {{}, std::move(st.error())};
  }
};
template <typename V>
struct results<base::Result<V>> {
  static std::vector<const tsgen::Type*> types() { return {tsgen::TypeOf<V>(), tsgen::ErrorType()}; }
  static returned wrap(base::Result<V>&& r) {
    if (!r) return {{}, std::move(r.error())};
    return {tsgen::Value::Of(std::move(*r)), {}};
  }
};
// Several results; only (value, error) can be bound.
template <typename... Ts>
struct results<std::tuple<Ts...>> {
  static std::vector<const tsgen::Type*> types() { return {tsgen::TypeOf<Ts>()...}; }
  static returned wrap(std::tuple<Ts...>&& t) {
    if constexpr (sizeof...(Ts) == 2) {
      using E = std::tuple_element_t<1, std::tuple<Ts...>>;
      if constexpr (std::is_same_v<E, std::optional<base::Error>>) {
        if (auto& e = std::get<1>(t)) return {{}, std::move(*e)};
        return {tsgen::Value::Of(std::move(std::get<0>(t))), {}};
      }
    }
    (void)t;
    return {};
  }
};

template <typename R, typename... A, typename F, std::size_t... I>
returned invokeWith(F& f, void* const* args, std::index_sequence<I...>) {
  if constexpr (std::is_void_v<R>) {
    f(arg<A>(args[I])...);
    return {};
  } else {
    return results<R>::wrap(f(arg<A>(args[I])...));
  }
}

template <typename... A>
constexpr bool lastIsVariadic() {
  if constexpr (sizeof...(A) == 0) {
    return false;
  } else {
    return variadicOf<std::remove_cvref_t<std::tuple_element_t<sizeof...(A) - 1, std::tuple<A...>>>>::value;
  }
}

template <typename R, typename... A, typename F>
signature make(F f, std::uintptr_t pc) {
  signature s;
  s.params = {paramType<A>()...};
  if constexpr (!std::is_void_v<R>) s.results = results<R>::types();
  s.variadic = lastIsVariadic<A...>();
  s.fn = [f = std::move(f)](void* const* args) mutable -> returned {
    return invokeWith<R, A...>(f, args, std::index_sequence_for<A...>{});
  };
  s.pc = pc;
  return s;
}

template <typename F>
void codeMarker() {}
template <typename F>
std::uintptr_t pcOf(const F& f) {
  if constexpr (std::is_pointer_v<F> && std::is_function_v<std::remove_pointer_t<F>>) {
    return reinterpret_cast<std::uintptr_t>(f);
  } else {
    return reinterpret_cast<std::uintptr_t>(&codeMarker<F>);
  }
}

template <typename F, typename R, typename... A>
signature fromFunction(F f, std::function<R(A...)>*) {
  std::uintptr_t pc = pcOf(f);
  return make<R, A...>(std::move(f), pc);
}

template <auto M>
void methodMarker() {}

template <typename P>
struct member;
template <typename R, typename C, typename... A>
struct member<R (C::*)(A...)> {
  template <auto M>
  static signature bind(std::shared_ptr<C> o) {
    return make<R, A...>([o](A... a) -> R { return ((*o).*M)(std::forward<A>(a)...); },
                         reinterpret_cast<std::uintptr_t>(&methodMarker<M>));
  }
};
template <typename R, typename C, typename... A>
struct member<R (C::*)(A...) const> {
  template <auto M>
  static signature bind(std::shared_ptr<C> o) {
    return make<R, A...>([o](A... a) -> R { return ((*o).*M)(std::forward<A>(a)...); },
                         reinterpret_cast<std::uintptr_t>(&methodMarker<M>));
  }
};
}  // namespace sigdetail

// A row of a function table: a name and a function, lambda or other callable.
template <typename F>
funcRow Func(std::string name, F f) {
  using Fn = decltype(std::function{f});
  return {std::move(name), sigdetail::fromFunction(std::move(f), static_cast<Fn*>(nullptr))};
}

// The public methods of a service object, as its static Methods member lists them.
template <typename T>
class MethodTable {
 public:
  explicit MethodTable(std::shared_ptr<T> obj) : obj_(std::move(obj)) {}
  template <auto M>
  void Add(std::string name) {
    rows.push_back({std::move(name), sigdetail::member<decltype(M)>::template bind<M>(obj_)});
  }
  std::vector<funcRow> rows;

 private:
  std::shared_ptr<T> obj_;
};

// A value to bind: its type and its methods bound to it; nil for no value.
struct Service {
  const tsgen::Type* typ = nullptr;
  std::vector<funcRow> methods;
  bool nil = true;
};

template <typename T>
concept HasMethods = requires(MethodTable<T>& m) { T::Methods(m); };

// A service bound by reference: its methods act on obj.
template <typename T>
Service ServiceOf(std::shared_ptr<T> obj) {
  Service s;
  if (!obj) return s;
  s.nil = false;
  s.typ = tsgen::TypeOf<std::shared_ptr<T>>();
  if constexpr (HasMethods<T>) {
    MethodTable<T> m(obj);
    T::Methods(m);
    s.methods = std::move(m.rows);
  }
  return s;
}
// A service bound by value: its methods act on a copy of v.
template <typename T>
Service ServiceOf(T v) {
  Service s = ServiceOf(std::make_shared<T>(std::move(v)));
  s.typ = tsgen::TypeOf<T>();
  return s;
}

// One callable method as the registry keeps it.
struct method {
  std::string service;
  std::string name;  // as declared; the page uses the same letter case
  invoker fn;
  bool ctx = false;  // the first declared parameter is the call context
  std::vector<const tsgen::Type*> params;  // after the context
  bool variadic = false;
  std::vector<bool> chans;  // per parameter: a page channel
  bool streams = false;
  const tsgen::Type* result = nullptr;  // none without a value result
  bool hasErr = false;
  std::uintptr_t pc = 0;
};

struct service {
  std::string name;
  const tsgen::Type* typ = nullptr;  // none for a function table
  std::vector<method> methods;
  bool internal = false;
};

// Binds the value's methods as one service. An empty name takes the name of the
// value's type; a service that is not internal needs an identifier for a name.
base::Status bind(std::string name, const Service& value, bool internal);
// Binds a function table as one internal service (an empty table too).
base::Status bindFuncs(std::string name, std::vector<funcRow> table);
base::Status registerService(service s);
base::Result<method> newMethod(const std::string& service, const std::string& name, const signature& sig);
base::Status validateType(const tsgen::Type* t);
bool hasChannel(const tsgen::Type* t, std::unordered_set<const tsgen::Type*>& seen);
std::uintptr_t methodPC(const Service& value, std::string_view name);
std::shared_ptr<const method> lookupMethod(std::string_view fullName);
// Runs the client generator for path; success without one.
base::Status writeClient(const std::string& path);

// Application services: bound under name, or under the name of the value's type.
base::Status BindAs(std::string name, const Service& value);
base::Status Bind(const Service& value);

namespace internal {
// Installs the client generator that writeClient runs (none by default).
void setClientGenerator(std::function<base::Status(const std::string& path)> gen);
}  // namespace internal

}  // namespace ruvi

namespace ruvi::tsgen {

template <>
struct Describe<ruvi::CallContext> {
  static void fill(Type& t) {
    detail::common<ruvi::CallContext>(t, Kind::Any, "context.Context", "Context");
    t.builtin = Builtin::Context;
  }
};
inline const Type* ContextType() { return TypeOf<ruvi::CallContext>(); }

template <typename T>
struct Describe<ruvi::Channel<T>> {
  static void fill(Type& t) {
    t.chanValue = TypeOf<T>();
    detail::common<ruvi::Channel<T>>(t, Kind::Record, "ruvi.Channel[" + t.chanValue->name + "]",
                                     "Channel[" + t.chanValue->name + "]");
    t.refIfaces = ChannelParam;
  }
};
template <typename T>
struct Describe<ruvi::Channel<T>*> {
  static void fill(Type& t) {
    t.elem = TypeOf<ruvi::Channel<T>>();
    t.chanValue = t.elem->chanValue;
    detail::common<ruvi::Channel<T>*>(t, Kind::Reference, "*" + t.elem->name);
    t.ifaces = ChannelParam;
    t.ops.attachChannel = [](void* slot, std::shared_ptr<void> ch) -> std::shared_ptr<void> {
      auto h = std::make_shared<ruvi::Channel<T>>();
      h->init(std::static_pointer_cast<ruvi::channel>(std::move(ch)));
      *static_cast<ruvi::Channel<T>**>(slot) = h.get();
      return h;
    };
  }
};

}  // namespace ruvi::tsgen
