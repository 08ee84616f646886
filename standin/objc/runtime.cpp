// Classes, selectors, method lookup with per-class caches, the root class NSObject,
// reference counts and autorelease pools of the runtime stand-in.
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string_view>

#include "standin/objc/internal.hpp"

namespace objc::internal {

constinit EmptyCache g_emptyCache{};

namespace {

// Everything the runtime keeps, built on first use and never destroyed (other
// libraries may still send messages while the process ends).
struct Runtime {
  // Guards classes (names, methods, protocols, state slots) and the cache tables'
  // contents; lookups take it shared, changes exclusively.
  std::shared_mutex mu;
  std::unordered_map<std::string, Class> classes;  // by name, allocated or registered
  std::vector<Class> all;
  std::unordered_map<std::string, Protocol*> protocols;
  std::unordered_map<Protocol*, std::string> protocolNames;
  // Serialises cache writers (taken under mu, shared or exclusive).
  std::mutex cacheMu;
  std::vector<Cache*> retired;

  std::shared_mutex selMu;
  std::unordered_map<std::string_view, SEL> selectors;

  // Heap blocks alive; instances are counted per class alone (one atomic add per
  // object made or freed, not two) and summed when asked.
  std::atomic<std::int64_t> live{0};
  std::mutex immortalMu;
  std::vector<id> immortals;  // kept reachable for leak checkers
  Class protocolClass = nullptr;
};

Runtime& R() {
  static Runtime* r = [] {
    auto* rt = new Runtime;
    return rt;
  }();
  return *r;
}

std::size_t AlignUp(std::size_t n, std::size_t a) { return (n + a - 1) / a * a; }

Cache* NewCache(std::uintptr_t mask) {
  std::size_t slots = 2 * (mask + 1) + 1;
  void* mem = ::operator new(sizeof(Cache) + slots * sizeof(Bucket));
  auto* c = new (mem) Cache{mask, 0};
  for (std::size_t i = 0; i < slots; ++i) new (&c->buckets()[i]) Bucket{};
  return c;
}

// Places (sel, imp) in c; false when the probe would reach the final bucket.
bool Place(Cache* c, SEL sel, IMP imp) {
  Bucket* b = c->buckets();
  std::size_t i = (reinterpret_cast<std::uintptr_t>(sel) >> 4) & c->mask;
  for (; i + 1 < c->slots(); ++i) {
    SEL s = b[i].sel.load(std::memory_order_relaxed);
    if (s == sel) return true;
    if (!s) {
      b[i].imp.store(imp, std::memory_order_relaxed);
      b[i].sel.store(sel, std::memory_order_release);
      ++c->used;
      return true;
    }
  }
  return false;
}

// Caller holds mu (shared or exclusive) and cacheMu.
void CacheInsert(Class cls, SEL sel, IMP imp) {
  Runtime& rt = R();
  Cache* c = cls->cache.load(std::memory_order_relaxed);
  if (c != EmptyCachePtr() && (c->used + 1) * 4 <= (c->mask + 1) * 3 && Place(c, sel, imp)) return;
  std::uintptr_t mask = c == EmptyCachePtr() ? 7 : c->mask;
  for (;;) {
    if ((c->used + 1) * 4 > (mask + 1) * 3 || c != EmptyCachePtr()) mask = mask * 2 + 1;
    Cache* n = NewCache(mask);
    bool ok = true;
    Bucket* old = c->buckets();
    for (std::size_t i = 0; c != EmptyCachePtr() && i < c->slots() && ok; ++i) {
      if (SEL s = old[i].sel.load(std::memory_order_relaxed)) ok = Place(n, s, old[i].imp.load(std::memory_order_relaxed));
    }
    if (ok && Place(n, sel, imp)) {
      cls->cache.store(n, std::memory_order_release);
      if (c != EmptyCachePtr()) rt.retired.push_back(c);
      return;
    }
    n->~Cache();
    ::operator delete(n);
  }
}

// Caller holds mu exclusively.
void FlushCaches() {
  Runtime& rt = R();
  std::lock_guard lk(rt.cacheMu);
  for (Class c : rt.all) {
    c->data->plainCounts.store(0, std::memory_order_relaxed);
    Cache* old = c->cache.load(std::memory_order_relaxed);
    if (old == EmptyCachePtr()) continue;
    c->cache.store(EmptyCachePtr(), std::memory_order_release);
    rt.retired.push_back(old);
  }
}

IMP CacheFind(Class cls, SEL sel) {
  Cache* c = cls->cache.load(std::memory_order_acquire);
  Bucket* b = c->buckets();
  for (std::size_t i = (reinterpret_cast<std::uintptr_t>(sel) >> 4) & c->mask;; ++i) {
    SEL s = b[i].sel.load(std::memory_order_acquire);
    if (s == sel) return b[i].imp.load(std::memory_order_relaxed);
    if (!s) return nullptr;
  }
}

// Caller holds mu.
IMP FindMethod(Class cls, SEL sel) {
  for (Class c = cls; c; c = c->superclass) {
    if (auto it = c->data->methods.find(sel); it != c->data->methods.end()) return it->second;
  }
  return nullptr;
}

}  // namespace

namespace {
// Superclasses' state first; the chain is walked by recursion, so making an object
// allocates nothing beyond the object and its states.
void constructFrom(Class c, id obj) {
  if (!c) return;
  constructFrom(c->superclass, obj);
  for (const StateHook& s : c->data->states) s.construct(reinterpret_cast<char*>(obj) + s.offset);
}
}  // namespace

void ConstructStates(id obj) { constructFrom(obj->isa, obj); }

void NoteLive(int delta) { R().live.fetch_add(delta, std::memory_order_relaxed); }

IMP LookUp(Class cls, SEL sel) {
  if (!cls || !sel) return nullptr;
  if (IMP imp = CacheFind(cls, sel)) return imp;
  Runtime& rt = R();
  std::shared_lock lk(rt.mu);
  IMP imp = FindMethod(cls, sel);
  if (imp) {
    std::lock_guard cl(rt.cacheMu);
    CacheInsert(cls, sel, imp);
  }
  return imp;
}

Class MakeClassPair(Class storage, Class superclass, const char* name, std::size_t extraBytes) {
  Runtime& rt = R();
  std::unique_lock lk(rt.mu);
  if (!name || rt.classes.contains(name)) return nullptr;
  // The class's extra bytes follow its record, where object_getIndexedIvars finds
  // them (the metaclass's instance size is the record's). Classes live for good.
  const std::size_t kRecord = AlignUp(sizeof(objc_class), 16);
  Class cls = storage;
  if (!cls) {
    void* mem = std::calloc(1, kRecord + extraBytes);
    if (!mem) return nullptr;
    cls = new (mem) objc_class{};
  }
  auto* meta = new objc_class{};
  std::size_t size = superclass ? superclass->data->instanceSize : sizeof(void*);
  cls->data = new ClassData{.name = name, .instanceSize = size};
  meta->data = new ClassData{.name = name, .meta = true, .instanceSize = kRecord};
  cls->isa = meta;
  cls->superclass = superclass;
  cls->cache.store(EmptyCachePtr(), std::memory_order_relaxed);
  // The root metaclass is the class of every metaclass, itself included, and its
  // superclass is the root class, so class objects answer the root's instance methods.
  meta->isa = superclass ? superclass->isa->isa : meta;
  meta->superclass = superclass ? superclass->isa : cls;
  meta->cache.store(EmptyCachePtr(), std::memory_order_relaxed);
  rt.classes.emplace(name, cls);
  rt.all.push_back(cls);
  rt.all.push_back(meta);
  return cls;
}

}  // namespace objc::internal

using namespace objc::internal;

namespace {

[[noreturn]] void DieUnrecognized(Class cls, SEL sel) {
  std::fprintf(stderr, "objc: %c[%s %s]: unrecognized selector\n", cls && cls->data->meta ? '+' : '-',
               cls ? cls->data->name.c_str() : "nil", sel ? sel_getName(sel) : "(null)");
  std::abort();
}

}  // namespace

// Called by the send entry points on a cache miss.
extern "C" __attribute__((visibility("hidden"))) IMP zr_objc_lookup(Class cls, SEL sel) {
  IMP imp = LookUp(cls, sel);
  if (!imp) DieUnrecognized(cls, sel);
  return imp;
}

namespace objc {

void detail::Die(const char* what, const char* name) {
  std::fprintf(stderr, "objc: %s: %s\n", what, name ? name : "(null)");
  std::abort();
}

Class detail::ClassNamed(const char* name) {
  Class cls = objc_getClass(name);
  if (!cls) Die("no class named", name);
  return cls;
}

std::ptrdiff_t detail::AddState(Class cls, std::size_t size, std::size_t align, void (*construct)(void*),
                                void (*destroy)(void*)) {
  Runtime& rt = R();
  std::unique_lock lk(rt.mu);
  if (!cls || cls->data->registered) Die("instance state added to a registered class", cls ? cls->data->name.c_str() : nullptr);
  std::size_t off = AlignUp(cls->data->instanceSize, align);
  cls->data->instanceSize = off + size;
  cls->data->states.push_back({static_cast<std::ptrdiff_t>(off), construct, destroy});
  return static_cast<std::ptrdiff_t>(off);
}

void MakeImmortal(id obj) {
  if (!obj || HeaderOf(obj)->refs.exchange(kPinned, std::memory_order_relaxed) >= kPinned) return;
  obj->isa->data->live.fetch_sub(1, std::memory_order_relaxed);  // no longer among the objects that must be released
  Runtime& rt = R();
  std::lock_guard lk(rt.immortalMu);
  rt.immortals.push_back(obj);
}

id InitStaticInstance(void* body, std::size_t bytes, Class cls) {
  if (!cls || cls->data->instanceSize > bytes || reinterpret_cast<std::uintptr_t>(body) % 16) {
    detail::Die("static instance storage too small or misaligned for", class_getName(cls));
  }
  auto* h = new (static_cast<char*>(body) - sizeof(Header)) Header{};
  h->refs.store(kPinned, std::memory_order_relaxed);
  id obj = static_cast<id>(body);
  obj->isa = cls;
  ConstructStates(obj);
  return obj;
}

void SetClassHidden(const char* name, bool hidden) {
  Runtime& rt = R();
  std::unique_lock lk(rt.mu);
  if (auto it = rt.classes.find(name); it != rt.classes.end()) it->second->data->hidden = hidden;
}

std::int64_t LiveObjects() {
  Runtime& rt = R();
  std::shared_lock lk(rt.mu);
  std::int64_t n = rt.live.load(std::memory_order_relaxed);
  for (Class c : rt.all) n += c->data->live.load(std::memory_order_relaxed);
  return n;
}

std::int64_t LiveObjectsOf(const char* name) {
  if (!name) return 0;
  Runtime& rt = R();
  std::shared_lock lk(rt.mu);
  auto it = rt.classes.find(name);
  return it == rt.classes.end() ? 0 : it->second->data->live.load(std::memory_order_relaxed);
}

std::uintptr_t RetainCount(id obj) {
  return obj ? static_cast<std::uintptr_t>(HeaderOf(obj)->refs.load(std::memory_order_relaxed)) : 0;
}

Protocol* DeclareProtocol(const char* name) {
  if (!name) return nullptr;
  Runtime& rt = R();
  {
    std::shared_lock lk(rt.mu);
    if (auto it = rt.protocols.find(name); it != rt.protocols.end()) return it->second;
  }
  Protocol* p = class_createInstance(rt.protocolClass, 0);
  std::unique_lock lk(rt.mu);
  auto [it, added] = rt.protocols.emplace(name, p);
  Protocol* found = it->second;
  if (added) {
    rt.protocolNames.emplace(p, name);
    MakeImmortal(p);
  } else {
    lk.unlock();
    object_dispose(p);
  }
  return found;
}

}  // namespace objc

// --- C interface -------------------------------------------------------------------

extern "C" {

SEL sel_registerName(const char* name) {
  if (!name) return nullptr;
  Runtime& rt = R();
  std::string_view key(name);
  {
    std::shared_lock lk(rt.selMu);
    if (auto it = rt.selectors.find(key); it != rt.selectors.end()) return it->second;
  }
  std::unique_lock lk(rt.selMu);
  if (auto it = rt.selectors.find(key); it != rt.selectors.end()) return it->second;
  // 16-byte aligned names give the caches distinct hash inputs (sel >> 4).
  char* copy = static_cast<char*>(::operator new(key.size() + 1, std::align_val_t{16}));
  std::memcpy(copy, name, key.size() + 1);
  SEL sel = reinterpret_cast<SEL>(copy);
  rt.selectors.emplace(std::string_view(copy, key.size()), sel);
  return sel;
}

const char* sel_getName(SEL sel) { return sel ? reinterpret_cast<const char*>(sel) : "<null selector>"; }

Class objc_lookUpClass(const char* name) {
  if (!name) return nullptr;
  Runtime& rt = R();
  std::shared_lock lk(rt.mu);
  auto it = rt.classes.find(name);
  return it != rt.classes.end() && it->second->data->registered && !it->second->data->hidden ? it->second : nullptr;
}

Class objc_getClass(const char* name) { return objc_lookUpClass(name); }

Class object_getClass(id obj) { return obj ? obj->isa : nullptr; }

Class class_getSuperclass(Class cls) { return cls ? cls->superclass : nullptr; }

const char* class_getName(Class cls) { return cls ? cls->data->name.c_str() : "nil"; }

BOOL class_isMetaClass(Class cls) { return cls && cls->data->meta; }

BOOL class_respondsToSelector(Class cls, SEL sel) { return LookUp(cls, sel) != nullptr; }

size_t class_getInstanceSize(Class cls) { return cls ? cls->data->instanceSize : 0; }

id class_createInstance(Class cls, size_t extraBytes) {
  if (!cls) return nullptr;
  std::size_t size = AlignUp(cls->data->instanceSize, 16) + extraBytes;
  // Not calloc (nor malloc and a clear, which the compiler turns into calloc): glibc's
  // calloc skips the thread's cache of freed blocks, and objects are made and freed by
  // the thousand (lines, runs, strings).
  void* mem = ::operator new(sizeof(Header) + size, std::nothrow);
  if (!mem) return nullptr;
  std::memset(mem, 0, sizeof(Header) + size);
  auto* h = new (mem) Header{};
  h->refs.store(1, std::memory_order_relaxed);
  id obj = reinterpret_cast<id>(static_cast<char*>(mem) + sizeof(Header));
  obj->isa = cls;
  ConstructStates(obj);
  cls->data->live.fetch_add(1, std::memory_order_relaxed);
  return obj;
}

void* object_getIndexedIvars(id obj) {
  return obj ? reinterpret_cast<char*>(obj) + AlignUp(obj->isa->data->instanceSize, 16) : nullptr;
}

id object_dispose(id obj) {
  if (!obj) return nullptr;
  for (Class c = obj->isa; c; c = c->superclass) {
    auto& states = c->data->states;
    for (auto it = states.rbegin(); it != states.rend(); ++it) it->destroy(reinterpret_cast<char*>(obj) + it->offset);
  }
  Class cls = obj->isa;
  Header* h = HeaderOf(obj);
  h->~Header();
  ::operator delete(h);
  cls->data->live.fetch_sub(1, std::memory_order_relaxed);
  return nullptr;
}

Class objc_allocateClassPair(Class superclass, const char* name, size_t extraBytes) {
  return MakeClassPair(nullptr, superclass, name, extraBytes);
}

void objc_registerClassPair(Class cls) {
  if (!cls) return;
  Runtime& rt = R();
  std::unique_lock lk(rt.mu);
  if (cls->data->registered) {
    lk.unlock();
    objc::detail::Die("class registered twice", cls->data->name.c_str());
  }
  cls->data->registered = true;
  cls->isa->data->registered = true;
}

BOOL class_addMethod(Class cls, SEL name, IMP imp, const char*) {
  if (!cls || !name || !imp) return false;
  Runtime& rt = R();
  std::unique_lock lk(rt.mu);
  if (!cls->data->methods.emplace(name, imp).second) return false;
  // Caches of this class or its subclasses may hold what it now overrides.
  if (cls->data->registered) FlushCaches();
  return true;
}

Protocol* objc_getProtocol(const char* name) {
  if (!name) return nullptr;
  Runtime& rt = R();
  std::shared_lock lk(rt.mu);
  auto it = rt.protocols.find(name);
  return it != rt.protocols.end() ? it->second : nullptr;
}

BOOL class_addProtocol(Class cls, Protocol* protocol) {
  if (!cls || !protocol) return false;
  Runtime& rt = R();
  std::unique_lock lk(rt.mu);
  auto& ps = cls->data->protocols;
  for (Protocol* p : ps) {
    if (p == protocol) return false;
  }
  ps.push_back(protocol);
  return true;
}

BOOL class_conformsToProtocol(Class cls, Protocol* protocol) {
  if (!cls || !protocol) return false;
  Runtime& rt = R();
  std::shared_lock lk(rt.mu);
  for (Class c = cls; c; c = c->superclass) {
    for (Protocol* p : c->data->protocols) {
      if (p == protocol) return true;
    }
  }
  return false;
}

int pthread_main_np(void) { return gettid() == getpid() ? 1 : 0; }

}  // extern "C"

// --- reference counts and pools ----------------------------------------------------

namespace {

SEL g_retain, g_release, g_autorelease, g_dealloc, g_alloc, g_init;

template <typename R = id>
R SendPlain(id obj, SEL sel) {
  IMP imp = LookUp(obj->isa, sel);
  if (!imp) DieUnrecognized(obj->isa, sel);
  return reinterpret_cast<R (*)(id, SEL)>(imp)(obj, sel);
}

// One thread's pools: objects in autorelease order, a nil entry marking each push.
struct PoolStack {
  std::vector<id> items;
};
// The stack is found through this thread-specific key alone, not through a
// thread_local: the key's destructor drains it while the thread ends, and by then the
// thread's TLS may already be on its way out (the order of the keys' destructors
// and the release of dynamic TLS is nothing to build on), so the drain touches no TLS.
pthread_key_t g_poolKey;

PoolStack& Pools() {
  auto* s = static_cast<PoolStack*>(pthread_getspecific(g_poolKey));
  if (!s) [[unlikely]] {
    s = new PoolStack;
    pthread_setspecific(g_poolKey, s);
  }
  return *s;
}

// Releases, newest first, everything above depth; releasing may autorelease more.
void DrainTo(PoolStack& s, std::size_t depth) {
  while (s.items.size() > depth) {
    id o = s.items.back();
    s.items.pop_back();
    if (o) objc_release(o);
  }
}

// The key's destructor. The thread library cleared the key before the call; it names
// the stack again while draining, so what the releases autorelease joins this stack
// and is drained with it. Whatever a later destructor autoreleases makes a new stack,
// and setting the key again has the thread library call this once more for it.
void ThreadEnded(void* p) {
  auto* s = static_cast<PoolStack*>(p);
  pthread_setspecific(g_poolKey, s);
  DrainTo(*s, 0);
  pthread_setspecific(g_poolKey, nullptr);
  delete s;
}

void PoolAdd(id obj) { Pools().items.push_back(obj); }

// NSObject's methods.
id Alloc(id cls, SEL) { return class_createInstance(reinterpret_cast<Class>(cls), 0); }
id AllocWithZone(id cls, SEL, void*) { return class_createInstance(reinterpret_cast<Class>(cls), 0); }
id New(id cls, SEL) { return SendPlain(SendPlain(cls, g_alloc), g_init); }
id Init(id self, SEL) { return self; }
void Dealloc(id self, SEL) { object_dispose(self); }
id Retain(id self, SEL) {
  Header* h = HeaderOf(self);
  if (h->refs.load(std::memory_order_relaxed) < kPinned) h->refs.fetch_add(1, std::memory_order_relaxed);
  return self;
}
inline bool PlainCounts(Class cls);

void Release(id self, SEL) {
  Header* h = HeaderOf(self);
  // Acquire: a count of 1 read here follows every other holder's release, and with no
  // weak references nobody but the caller can count it up again, so the last reference
  // goes without a locked subtraction.
  const std::intptr_t now = h->refs.load(std::memory_order_acquire);
  if (now >= kPinned) return;
  const std::intptr_t old = now == 1 ? 1 : h->refs.fetch_sub(1, std::memory_order_acq_rel);
  if (old == 1) {
    h->refs.store(kPinned, std::memory_order_relaxed);  // retains and releases inside dealloc change nothing
    if (PlainCounts(self->isa))
      object_dispose(self);  // what NSObject's dealloc does
    else
      SendPlain<void>(self, g_dealloc);
  } else if (old <= 0) {
    objc::detail::Die("object released more often than retained, class", self->isa->data->name.c_str());
  }
}
id Autorelease(id self, SEL) {
  PoolAdd(self);
  return self;
}
std::uintptr_t RetainCountOf(id self, SEL) { return objc::RetainCount(self); }
id Self(id self, SEL) { return self; }
void Nothing(id, SEL) {}
std::uintptr_t Forever(id, SEL) { return UINTPTR_MAX; }
Class ClassOf(id self, SEL) { return self->isa; }
Class SuperclassOf(id self, SEL) { return self->isa->superclass; }
Class ClassSuperclass(id self, SEL) { return reinterpret_cast<Class>(self)->superclass; }
BOOL IsKindOfClass(id self, SEL, Class cls) {
  for (Class c = self->isa; c; c = c->superclass) {
    if (c == cls) return true;
  }
  return false;
}
BOOL RespondsToSelector(id self, SEL, SEL sel) { return class_respondsToSelector(self->isa, sel); }
BOOL IsEqual(id self, SEL, id other) { return self == other; }
std::uintptr_t Hash(id self, SEL) { return reinterpret_cast<std::uintptr_t>(self); }

// Learns (once per class) what PlainCounts answers; kept out of line so the answer's
// check inlines into every retain and release.
[[gnu::noinline]] bool LearnPlainCounts(Class cls) {
  const bool plain = LookUp(cls, g_retain) == reinterpret_cast<IMP>(Retain) &&
                     LookUp(cls, g_release) == reinterpret_cast<IMP>(Release) &&
                     LookUp(cls, g_dealloc) == reinterpret_cast<IMP>(Dealloc);
  cls->data->plainCounts.store(plain ? 1 : 2, std::memory_order_relaxed);
  return plain;
}

// Whether objects of cls count references with NSObject's retain, release and dealloc.
inline bool PlainCounts(Class cls) {
  const std::uint8_t known = cls->data->plainCounts.load(std::memory_order_relaxed);
  if (known != 0) [[likely]] return known == 1;
  return LearnPlainCounts(cls);
}

void AddMethod(Class cls, const char* sel, auto fn) { class_addMethod(cls, sel_registerName(sel), reinterpret_cast<IMP>(fn), ""); }

__attribute__((constructor(101))) void InitRuntime() {
  Runtime& rt = R();
  pthread_key_create(&g_poolKey, ThreadEnded);
  g_retain = sel_registerName("retain");
  g_release = sel_registerName("release");
  g_autorelease = sel_registerName("autorelease");
  g_dealloc = sel_registerName("dealloc");
  g_alloc = sel_registerName("alloc");
  g_init = sel_registerName("init");

  Class root = MakeClassPair(nullptr, nullptr, "NSObject");
  Class meta = root->isa;
  AddMethod(meta, "alloc", Alloc);
  AddMethod(meta, "allocWithZone:", AllocWithZone);
  AddMethod(meta, "new", New);
  AddMethod(meta, "class", Self);
  AddMethod(meta, "superclass", ClassSuperclass);
  // Class objects are never freed.
  AddMethod(meta, "retain", Self);
  AddMethod(meta, "release", Nothing);
  AddMethod(meta, "autorelease", Self);
  AddMethod(meta, "retainCount", Forever);
  AddMethod(root, "init", Init);
  AddMethod(root, "dealloc", Dealloc);
  AddMethod(root, "retain", Retain);
  AddMethod(root, "release", Release);
  AddMethod(root, "autorelease", Autorelease);
  AddMethod(root, "retainCount", RetainCountOf);
  AddMethod(root, "class", ClassOf);
  AddMethod(root, "superclass", SuperclassOf);
  AddMethod(root, "isKindOfClass:", IsKindOfClass);
  AddMethod(root, "respondsToSelector:", RespondsToSelector);
  AddMethod(root, "isEqual:", IsEqual);
  AddMethod(root, "hash", Hash);
  objc_registerClassPair(root);

  rt.protocolClass = MakeClassPair(nullptr, root, "Protocol");
  objc_registerClassPair(rt.protocolClass);
  objc::DeclareProtocol("NSObject");
  class_addProtocol(root, objc_getProtocol("NSObject"));

  InitBlocks();
}

}  // namespace

extern "C" {

// Objects whose class keeps NSObject's counting are counted here without a message.
id objc_retain(id obj) {
  if (!obj) return nullptr;
  return PlainCounts(obj->isa) ? Retain(obj, g_retain) : SendPlain(obj, g_retain);
}

void objc_release(id obj) {
  if (!obj) return;
  if (PlainCounts(obj->isa))
    Release(obj, g_release);
  else
    SendPlain<void>(obj, g_release);
}

id objc_autorelease(id obj) { return obj ? SendPlain(obj, g_autorelease) : nullptr; }

void* objc_autoreleasePoolPush(void) {
  PoolStack& s = Pools();
  s.items.push_back(nullptr);
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(s.items.size()));
}

void objc_autoreleasePoolPop(void* token) {
  PoolStack& s = Pools();
  auto t = reinterpret_cast<std::uintptr_t>(token);
  if (t == 0 || t > s.items.size() || s.items[t - 1] != nullptr) {
    objc::detail::Die("autorelease pool popped that is not on this thread's stack", nullptr);
  }
  DrainTo(s, t - 1);
}

}  // extern "C"

// Autorelease entry for the block classes.
namespace objc::internal {
void AutoreleaseAdd(id obj) { PoolAdd(obj); }
}  // namespace objc::internal
