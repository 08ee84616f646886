// The service registry: binding, signature checks, lookup, and the framework's
// own "ruvi:window" service.
#include "ruvi/service.hpp"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "base/log.hpp"
#include "ruvi/internal/tsgen/json.hpp"
#include "ruvi/internal/tsgen/tsgen.hpp"
#include "ruvi/window.hpp"

namespace ruvi {

// constinit guarantees static initialization, so initializers of other globals can already use
// this value.
constinit const base::Sentinel ErrChannelClosed("ruvi: channel closed");

std::shared_ptr<Window> CallerWindow(const CallContext& ctx) { return ctx.caller_; }

// The untyped half of Channel<T>::Send: v must point to a value of the type t describes. Encoding
// comes first, so a value that cannot be encoded queues nothing and leaves the channel as it was.
base::Status channelSend(channel* c, const tsgen::Type* t, const void* v) {
  // A handle that init never gave a channel holds null and reports the same error as a closed
  // channel.
  if (!c) return base::Fail(ErrChannelClosed);
  auto enc = tsgen::Encode(t, v);
  if (!enc) return base::Fail(base::Wrapf(enc.error(), "ruvi: cannot encode channel value: {}", enc.error().Message()));
  return c->send(std::move(*enc));
}

namespace {

// mu guards all three members. services owns the bound services and is searched for taken names;
// methods indexes their methods by "service.method". Entries are added but not removed, so a bound
// name stays taken for the life of the process.
struct registry {
  std::shared_mutex mu;
  std::vector<std::shared_ptr<const service>> services;
  std::unordered_map<std::string, std::shared_ptr<const method>> methods;
  std::function<base::Status(const std::string&)> generator;
};

registry& reg() {
  static registry* r = new registry;  // never destroyed: calls may still run at exit
  return *r;
}

// The name check and the insertion share one exclusive lock; with separate locks, two threads
// could both find a name free and bind it twice.
base::Status file(service s) {
  auto& r = reg();
  std::unique_lock lock(r.mu);
  for (const auto& have : r.services)
    if (have->name == s.name) return base::Fail(fmt::format("ruvi: a service named {} is already bound", s.name));
  // The service becomes const before addresses of its methods are taken, because a later change to
  // its vector could move them.
  auto shared = std::make_shared<const service>(std::move(s));
  r.services.push_back(shared);
  // Each map entry points at one method but shares ownership of the whole service, so a looked-up
  // method keeps its service alive. Assignment overwrites: of two rows named "A" in one table, the
  // later one answers.
  for (const auto& m : shared->methods)
    r.methods[shared->name + "." + m.name] = std::shared_ptr<const method>(shared, &m);
  return {};
}

// One bad row fails the whole table, and nothing has been registered by then. The name is not
// checked as an identifier, which lets "ruvi:window" through.
base::Result<service> buildFuncs(std::string name, std::vector<funcRow> table) {
  service s{std::move(name), nullptr, {}, true};
  for (auto& row : table) {
    auto m = newMethod(s.name, row.name, row.sig);
    if (!m) return base::Fail(m.error());
    m->pc = row.sig.pc;
    s.methods.push_back(std::move(*m));
  }
  return s;
}

// The framework's own service: what a page may do to its own window.
std::vector<funcRow> windowFuncs() {
  // Without a calling window the operation is silently skipped. The pointer held in w keeps the
  // window alive while op runs.
  auto on = [](const CallContext& ctx, void (Window::*op)()) {
    if (auto w = CallerWindow(ctx)) (w.get()->*op)();
  };
  return {
      Func("Minimize", [on](const CallContext& c) { on(c, &Window::Minimize); }),
      Func("Maximize", [on](const CallContext& c) { on(c, &Window::Maximize); }),
      Func("Unmaximize", [on](const CallContext& c) { on(c, &Window::Unmaximize); }),
      Func("ToggleMaximize", [on](const CallContext& c) { on(c, &Window::ToggleMaximize); }),
      Func("IsMaximized",
           [](const CallContext& c) {
             auto w = CallerWindow(c);
             return w ? w->IsMaximized() : false;
           }),
      Func("ToggleFullScreen", [on](const CallContext& c) { on(c, &Window::ToggleFullScreen); }),
      Func("Close", [on](const CallContext& c) { on(c, &Window::Close); }),
      Func("SetTitle",
           [](const CallContext& c, const std::string& title) {
             if (auto w = CallerWindow(c)) w->SetTitle(title);
           }),
  };
}

// The registry is filled with "ruvi:window" before anything else reads or adds to it.
void started() {
  static std::once_flag once;
  // The body calls file directly: registerService would call started again, and re-entering
  // call_once on the same flag from inside its own callback deadlocks.
  std::call_once(once, [] {
    auto s = buildFuncs("ruvi:window", windowFuncs());
    if (!s) base::Fatal(s.error().Message());
    if (auto st = file(std::move(*s)); !st) base::Fatal(st.error().Message());
  });
}

}  // namespace

// started runs first, so "ruvi:window" is already taken when a caller tries to bind that name.
base::Status registerService(service s) {
  started();
  return file(std::move(s));
}

base::Status bindFuncs(std::string name, std::vector<funcRow> table) {
  auto s = buildFuncs(std::move(name), std::move(table));
  if (!s) return base::Fail(s.error());
  return registerService(std::move(*s));
}

// The order of checks decides which error a caller sees: nil value, missing name, bad identifier,
// bad signature, no methods, and last a duplicate name, found in file.
base::Status bind(std::string name, const Service& value, bool internal) {
  if (value.nil) return base::Fail("ruvi: cannot bind nil");
  const tsgen::Type* t = value.typ;
  // A reference is named after what it points to: a shared_ptr to Greeter binds as "Greeter",
  // while messages use t->name, which has the leading "*".
  const tsgen::Type* naming = t->kind == tsgen::Kind::Reference ? t->elem : t;
  if (name.empty()) {
    name = naming->declName;
    if (name.empty()) return base::Fail(fmt::format("ruvi: cannot bind {}: type has no name, use BindAs", t->name));
  }
  if (!internal && !tsgen::IsIdentifier(name))
    return base::Fail(fmt::format("ruvi: service name {:?} is not a valid identifier", name));
  service s{std::move(name), t, {}, internal};
  // Pointers are sorted because value is const. The stable sort keeps rows of equal name in
  // declared order, so the last declared still wins in file.
  std::vector<const funcRow*> rows;
  for (const auto& row : value.methods) rows.push_back(&row);
  std::stable_sort(rows.begin(), rows.end(), [](const funcRow* a, const funcRow* b) { return a->name < b->name; });
  for (const funcRow* row : rows) {
    auto m = newMethod(s.name, row->name, row->sig);
    if (!m) return base::Fail(m.error());
    m->pc = methodPC(value, row->name);
    s.methods.push_back(std::move(*m));
  }
  // Unlike a function table, a service object without methods is refused.
  if (s.methods.empty()) return base::Fail(fmt::format("ruvi: {} has no exported methods to bind", t->name));
  return registerService(std::move(s));
}

base::Status BindAs(std::string name, const Service& value) { return bind(std::move(name), value, false); }
base::Status Bind(const Service& value) { return bind({}, value, false); }

// Splits a signature into the context flag, the checked parameters, and the value and error
// results. The callable is copied from sig, so one Service can be bound under several names. pc is
// left 0 for the caller to fill in.
base::Result<method> newMethod(const std::string& svc, const std::string& name, const signature& sig) {
  std::string full = svc + "." + name;
  method m;
  m.service = svc;
  m.name = name;
  m.fn = sig.fn;
  m.variadic = sig.variadic;
  std::size_t first = 0;
  if (!sig.params.empty() && sig.params[0] == tsgen::ContextType()) {
    m.ctx = true;
    first = 1;
  }
  // i walks the declared parameters and k numbers them for messages, leaving out the context. For
  // (CallContext, Channel<int>*, complex<double>) the last has i = 2 and is reported as parameter
  // 2; without the context it would have i = 1 and k = 2.
  for (std::size_t i = first, k = 1; i < sig.params.size(); ++i, ++k) {
    const tsgen::Type* p = sig.params[i];
    bool isChan = p->ifaces & tsgen::ChannelParam;
    // A channel handle is checked by the type it carries, since validateType would refuse the
    // handle itself. A Channel<T> taken by value lacks the flag in ifaces, so it goes in whole and
    // is refused.
    auto st = validateType(isChan ? p->chanValue : p);
    if (!st)
      return base::Fail(base::Wrapf(st.error(), "ruvi: {}: parameter {}: {}", full, k, st.error().Message()));
    m.params.push_back(p);
    m.chans.push_back(isChan);
    m.streams = m.streams || isChan;
  }
  const auto& res = sig.results;
  // base::Status yields one error type and base::Result<T> a value type and an error; with no
  // results, result stays null and hasErr false.
  if (res.size() == 1) {
    if (res[0] == tsgen::ErrorType()) {
      m.hasErr = true;
    } else {
      m.result = res[0];
    }
  } else if (res.size() == 2) {
    if (res[1] != tsgen::ErrorType()) return base::Fail(fmt::format("ruvi: {}: the second result must be an error", full));
    m.result = res[0];
    m.hasErr = true;
  } else if (res.size() > 2) {
    return base::Fail(fmt::format("ruvi: {}: methods may return at most a value and an error", full));
  }
  if (m.result) {
    if (auto st = validateType(m.result); !st)
      return base::Fail(base::Wrapf(st.error(), "ruvi: {}: result: {}", full, st.error().Message()));
  }
  return m;
}

// seen ends the walk on recursive types. Answering false for a type met before loses nothing,
// because a true result stops the whole search at once.
bool hasChannel(const tsgen::Type* t, std::unordered_set<const tsgen::Type*>& seen) {
  if (!seen.insert(t).second) return false;
  // A pointer to a channel carries the flag in ifaces, the channel object itself in refIfaces;
  // both count.
  if ((t->ifaces | t->refIfaces) & tsgen::ChannelParam) return true;
  switch (t->kind) {
    case tsgen::Kind::Array:
    case tsgen::Kind::Reference:
    case tsgen::Kind::Sequence:
      return hasChannel(t->elem, seen);
    case tsgen::Kind::Map:
      return hasChannel(t->key, seen) || hasChannel(t->elem, seen);
    case tsgen::Kind::Record:
      for (const auto& f : t->fields) {
        if (!f.exported && !f.embedded) continue;
        if (hasChannel(f.type, seen)) return true;
      }
      return false;
    default:
      return false;
  }
}

base::Status validateType(const tsgen::Type* t) {
  std::unordered_set<const tsgen::Type*> seen;
  if (hasChannel(t, seen)) return base::Fail(fmt::format("type {} holds a Channel, which can only be a parameter", t->name));
  return tsgen::Validate(t);
}

std::uintptr_t methodPC(const Service& value, std::string_view name) {
  for (const auto& row : value.methods)
    if (row.name == name) return row.sig.pc;
  return 0;
}

// The match is exact, letter case included. The returned pointer stays valid after the lock is
// released, as it shares ownership of the service.
std::shared_ptr<const method> lookupMethod(std::string_view fullName) {
  started();
  auto& r = reg();
  std::shared_lock lock(r.mu);
  auto it = r.methods.find(std::string(fullName));
  return it == r.methods.end() ? nullptr : it->second;
}

base::Status writeClient(const std::string& path) {
  started();
  std::function<base::Status(const std::string&)> gen;
  {
    // The generator is copied under the lock and run after its release, so it may call back into
    // the registry, even setClientGenerator, without deadlock.
    auto& r = reg();
    std::shared_lock lock(r.mu);
    gen = r.generator;
  }
  if (!gen) return {};
  return gen(path);
}

namespace internal {
void setClientGenerator(std::function<base::Status(const std::string& path)> gen) {
  started();
  auto& r = reg();
  std::unique_lock lock(r.mu);
  r.generator = std::move(gen);
}
}  // namespace internal

}  // namespace ruvi
