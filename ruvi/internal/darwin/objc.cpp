/*
 * Opens the Objective-C runtime and the system frameworks once per process, stores the addresses
 * of their functions in global pointers, and builds message sends, conversions and class
 * registration on top of those pointers. A send by name turns the name into a selector through a
 * locked cache, packs its arguments into machine words and calls objc_msgSend through a function
 * type with exactly that many parameters. Messages that carry doubles or geometry records go
 * through the typed pointers instead, which are the same few entry points under different C
 * signatures. The pointers are null until load has returned, so load has to come first. After that
 * they are read without a lock; only the name caches need one.
 */
#include "ruvi/internal/darwin/objc.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "base/log.hpp"
#include "ruvi/internal/darwin/cf.hpp"

namespace ruvi::darwin {

// --- bound entry points --------------------------------------------------------------

void* objcMsgSend = nullptr;
// Its first argument is the address of an objcSuper record, where objc_msgSend takes the object
// itself.
void* objcMsgSendSuper = nullptr;
void* (*autoreleasePoolPush)() = nullptr;
void (*autoreleasePoolPop)(void*) = nullptr;
objc::Block (*blockCopy)(objc::Block) = nullptr;
void (*blockRelease)(objc::Block) = nullptr;
int (*pthreadMainNP)() = nullptr;

// The C signature of each pointer decides which registers or stack slots the arguments and the
// result use. It must therefore match the method behind the selector; a pointer of another shape
// would make the method read its arguments from the wrong places.
NSRect (*msgSendRect)(objc::ID, objc::SEL) = nullptr;
NSRect (*msgSendRectWithRectUint)(objc::ID, objc::SEL, NSRect, std::uint64_t) = nullptr;
NSRect (*msgSendRectWithRect)(objc::ID, objc::SEL, NSRect) = nullptr;
NSRect (*msgSendRectWithRectID)(objc::ID, objc::SEL, NSRect, objc::ID) = nullptr;
void (*msgSendWithRect)(objc::ID, objc::SEL, NSRect) = nullptr;
void (*msgSendDrawInRect)(objc::ID, objc::SEL, NSRect, NSRect, std::uint64_t, double) = nullptr;
objc::ID (*msgSendInitBitmap)(objc::ID, objc::SEL, void*, std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                              objc::BOOL, objc::BOOL, objc::ID, std::int64_t, std::int64_t) = nullptr;
void (*msgSendWithRectBool)(objc::ID, objc::SEL, NSRect, objc::BOOL) = nullptr;
double (*msgSendFloat)(objc::ID, objc::SEL) = nullptr;
void (*msgSendWithFloat)(objc::ID, objc::SEL, double) = nullptr;
NSSize (*msgSendSize)(objc::ID, objc::SEL) = nullptr;
void (*msgSendWithSize)(objc::ID, objc::SEL, NSSize) = nullptr;
void (*msgSendSuperWithSize)(const objcSuper*, objc::SEL, NSSize) = nullptr;
objc::ID (*msgSendSuperIDWithPoint)(const objcSuper*, objc::SEL, NSPoint) = nullptr;
NSPoint (*msgSendPoint)(objc::ID, objc::SEL) = nullptr;
void (*msgSendWithPoint)(objc::ID, objc::SEL, NSPoint) = nullptr;
objc::ID (*msgSendIDWithRect)(objc::ID, objc::SEL, NSRect) = nullptr;
objc::ID (*msgSendIDWithRectID)(objc::ID, objc::SEL, NSRect, objc::ID) = nullptr;
void (*msgSendWithRectIDUint)(objc::ID, objc::SEL, NSRect, objc::ID, std::uint64_t) = nullptr;
objc::ID (*msgSendIDWithIDPoint)(objc::ID, objc::SEL, objc::ID, NSPoint) = nullptr;
objc::ID (*msgSendInitWindow)(objc::ID, objc::SEL, NSRect, std::uint64_t, std::uint64_t, objc::BOOL) = nullptr;
objc::ID (*msgSendColor)(objc::ID, objc::SEL, double, double, double, double) = nullptr;
objc::ID (*msgSendOtherEvent)(objc::ID, objc::SEL, std::uint64_t, NSPoint, std::uint64_t, double, std::int64_t, objc::ID,
                              std::int16_t, std::int64_t, std::int64_t) = nullptr;
objc::BOOL (*msgSendPopUpMenu)(objc::ID, objc::SEL, objc::ID, NSPoint, objc::ID) = nullptr;
objc::ID (*msgSendNextEvent)(objc::ID, objc::SEL, std::uint64_t, objc::ID, objc::ID, objc::BOOL) = nullptr;
NSPoint (*msgSendPointWithPointID)(objc::ID, objc::SEL, NSPoint, objc::ID) = nullptr;
objc::ID (*msgSendDate)(objc::ID, objc::SEL, double) = nullptr;
objc::ID (*msgSendIDWithFloat)(objc::ID, objc::SEL, double) = nullptr;
objc::ID (*msgSendIDWithFloats)(objc::ID, objc::SEL, double, double) = nullptr;
objc::ID (*msgSendFontWithFamily)(objc::ID, objc::SEL, objc::ID, std::uint64_t, std::int64_t, double) = nullptr;

namespace {

// The platform library paths, in binding order.
constexpr std::string_view kObjC = "/usr/lib/libobjc.A.dylib";
constexpr std::string_view kFoundation = "/System/Library/Frameworks/Foundation.framework/Foundation";
constexpr std::string_view kCoreFoundation = "/System/Library/Frameworks/CoreFoundation.framework/CoreFoundation";
constexpr std::string_view kCoreGraphics = "/System/Library/Frameworks/CoreGraphics.framework/CoreGraphics";
constexpr std::string_view kAppKit = "/System/Library/Frameworks/AppKit.framework/AppKit";
constexpr std::string_view kWebKit = "/System/Library/Frameworks/WebKit.framework/WebKit";
constexpr std::string_view kCarbon = "/System/Library/Frameworks/Carbon.framework/Carbon";
constexpr std::string_view kCoreServices = "/System/Library/Frameworks/CoreServices.framework/CoreServices";
// Opened only so that their classes become known to the runtime; they may be missing.
constexpr std::string_view kClassOnly[] = {
    "/System/Library/Frameworks/UniformTypeIdentifiers.framework/UniformTypeIdentifiers",
    "/System/Library/Frameworks/UserNotifications.framework/UserNotifications",
    "/System/Library/Frameworks/ServiceManagement.framework/ServiceManagement",
};

// The runtime functions the bridge itself calls.
struct Runtime {
  // Null until bindAll fills them. The lib... accessors dereference them without a check, which is
  // why they are valid only after load.
  const base::Library *objc = nullptr, *foundation = nullptr, *coreFoundation = nullptr, *coreGraphics = nullptr,
                      *appKit = nullptr, *webKit = nullptr, *carbon = nullptr, *coreServices = nullptr;
  void* (*selRegisterName)(const char*) = nullptr;
  const char* (*selGetName)(void*) = nullptr;
  void* (*getClass)(const char*) = nullptr;
  void* (*classGetSuperclass)(void*) = nullptr;
  void* (*getProtocol)(const char*) = nullptr;
  void* (*allocateClassPair)(void*, const char*, std::size_t) = nullptr;
  void (*registerClassPair)(void*) = nullptr;
  objc::BOOL (*classAddProtocol)(void*, void*) = nullptr;
  objc::BOOL (*classAddMethod)(void*, void*, void (*)(), const char*) = nullptr;
  // Used as data and not called: a block literal built on the stack needs this address as its isa
  // word before _Block_copy can work on it.
  void* stackBlockClass = nullptr;  // the address of _NSConcreteStackBlock
};
// Written only inside the call_once of load. A thread that has returned from load sees every field
// set, so the readers take no lock.
Runtime rt;
std::atomic<int> runs{0};

// A symbol whose absence stops the program with the loader's text alone (the runtime's
// own entry points, whose error already names them).
void* mustBind(const base::Library& lib, std::string_view name) {
  auto sym = lib.Symbol(name);
  if (!sym) base::Fatal(sym.error().Message());
  return *sym;
}

// Deduces the function type from the slot, so the cast follows the variable's declaration and the
// two cannot drift apart. Nothing checks that the entry really has that type.
template <typename R, typename... A>
void bind(R (*&slot)(A...), void* entry) {
  slot = reinterpret_cast<R (*)(A...)>(entry);
}

void bindRuntime() {
  const base::Library& o = *rt.objc;
  bind(rt.selRegisterName, mustDlsym(o, "sel_registerName"));
  bind(rt.selGetName, mustDlsym(o, "sel_getName"));
  bind(rt.getClass, mustDlsym(o, "objc_getClass"));
  bind(rt.classGetSuperclass, mustDlsym(o, "class_getSuperclass"));
  bind(rt.getProtocol, mustDlsym(o, "objc_getProtocol"));
  bind(rt.allocateClassPair, mustDlsym(o, "objc_allocateClassPair"));
  bind(rt.registerClassPair, mustDlsym(o, "objc_registerClassPair"));
  bind(rt.classAddProtocol, mustDlsym(o, "class_addProtocol"));
  bind(rt.classAddMethod, mustDlsym(o, "class_addMethod"));
}

// The typed sends, in the order of their table; rectangle results come back through
// memory on x86-64 (objc_msgSend_stret), everywhere else through objc_msgSend.
void bindTypedSends(void* send, void* stret, void* super) {
  // An NSRect is four doubles, 32 bytes. On x86-64 a result above 16 bytes is written to memory
  // whose address the caller passes as a hidden first argument, which moves the receiver and
  // selector one register along. Only the _stret entry looks for them there.
  bind(msgSendRect, stret);
  bind(msgSendRectWithRectUint, stret);
  bind(msgSendRectWithRect, stret);
  bind(msgSendRectWithRectID, stret);
  bind(msgSendWithRect, send);
  bind(msgSendDrawInRect, send);
  bind(msgSendInitBitmap, send);
  bind(msgSendWithRectBool, send);
  bind(msgSendFloat, send);
  bind(msgSendWithFloat, send);
  // An NSSize or NSPoint is two doubles, 16 bytes, and comes back in registers on x86-64 too, so
  // these results use the plain entry. Rectangles passed as arguments do not matter for this
  // choice; only the result does.
  bind(msgSendSize, send);
  bind(msgSendWithSize, send);
  bind(msgSendSuperWithSize, super);
  bind(msgSendSuperIDWithPoint, super);
  bind(msgSendPoint, send);
  bind(msgSendWithPoint, send);
  bind(msgSendIDWithRect, send);
  bind(msgSendIDWithRectID, send);
  bind(msgSendWithRectIDUint, send);
  bind(msgSendIDWithIDPoint, send);
  bind(msgSendInitWindow, send);
  bind(msgSendColor, send);
  bind(msgSendOtherEvent, send);
  bind(msgSendPopUpMenu, send);
  bind(msgSendNextEvent, send);
  bind(msgSendPointWithPointID, send);
  bind(msgSendDate, send);
  bind(msgSendIDWithFloat, send);
  bind(msgSendIDWithFloats, send);
  bind(msgSendFontWithFamily, send);
}

// Runs inside the call_once of load, so nothing called from here may call load again: it would
// wait for itself. The libraries come first because the symbol lookups below read rt.objc.
void bindAll() {
  rt.objc = &mustDlopen(kObjC);
  rt.foundation = &mustDlopen(kFoundation);
  rt.coreFoundation = &mustDlopen(kCoreFoundation);
  rt.coreGraphics = &mustDlopen(kCoreGraphics);
  rt.appKit = &mustDlopen(kAppKit);
  rt.webKit = &mustDlopen(kWebKit);
  rt.carbon = &mustDlopen(kCarbon);
  rt.coreServices = &mustDlopen(kCoreServices);
  for (std::string_view path : kClassOnly) {
    // A failed open is passed over. Code that wants a class from one of these frameworks must
    // therefore ask lookUpClass and handle nil, since class_ would stop the program.
    if (auto lib = base::Library::Open(path, {.global = true})) lib->Leak();
  }

  const base::Library& o = *rt.objc;
  objcMsgSend = mustBind(o, "objc_msgSend");
#if defined(__x86_64__)
  void* stret = mustBind(o, "objc_msgSend_stret");
#else
  // Other targets have no separate entry for large results, so the rectangle sends share the
  // ordinary one.
  void* stret = objcMsgSend;
#endif
  objcMsgSendSuper = mustBind(o, "objc_msgSendSuper");
  bindTypedSends(objcMsgSend, stret, objcMsgSendSuper);

  bind(autoreleasePoolPush, mustDlsym(o, "objc_autoreleasePoolPush"));
  bind(autoreleasePoolPop, mustDlsym(o, "objc_autoreleasePoolPop"));
  bind(blockCopy, mustBind(o, "_Block_copy"));
  bind(blockRelease, mustBind(o, "_Block_release"));
  rt.stackBlockClass = mustBind(o, "_NSConcreteStackBlock");
  // Looked up in the default scope because it belongs to the system library each process already
  // has loaded, not to one of the libraries opened above.
  bind(pthreadMainNP, mustDlsymDefault("pthread_main_np"));
  bindRuntime();
  loadCF();
  // Counted at the end, so a value of 1 means that the whole binding has completed.
  runs.fetch_add(1);
}

// --- caches --------------------------------------------------------------------------

// FNV-1a: selector and class names are short, and this inlines into the lookup.
struct NameHash {
  using is_transparent = void;
  // Being transparent, together with std::equal_to<>, lets find take a string_view directly, so a
  // cache hit builds no std::string.
  std::size_t operator()(std::string_view s) const noexcept {
    std::uint64_t h = 0xcbf29ce484222325;
    // The bytes are read as unsigned so that values from 0x80 up are not sign-extended into the
    // high bits. The multiplication wraps modulo 2^64, as the hash intends.
    for (unsigned char c : s) h = (h ^ c) * 0x100000001b3;
    return h;
  }
};
using Table = std::unordered_map<std::string, std::uintptr_t, NameHash, std::equal_to<>>;

// Selectors, classes and superclasses by name, never shrunk, under one lock.
struct Caches {
  std::shared_mutex mu;
  Table selectors, classes, superclasses;
};
Caches& caches() {
  // Allocated once and not destroyed, so a thread that still sends messages while the process
  // exits finds the tables and the lock intact.
  static auto* c = new Caches;
  return *c;
}

// The cached answer for name, else ask() outside the lock and store what it answers.
// Two threads that miss at once both ask and store the same answer.
template <typename Ask>
std::uintptr_t cached(Table Caches::*table, std::string_view name, Ask ask) {
  Caches& c = caches();
  {
    std::shared_lock lk(c.mu);
    if (auto it = (c.*table).find(name); it != (c.*table).end()) return it->second;
  }
  // The lock must be free here because ask may come back into this function: the first
  // superclass("NSView") misses in superclasses, and its ask calls class_, which locks the same
  // mutex for the classes table. The copy gives the runtime a zero-terminated name, which a
  // string_view does not promise.
  const std::uintptr_t v = ask(std::string(name));
  // Another thread may have stored the name since the shared lock was dropped; try_emplace then
  // leaves that entry alone. Zero is stored like any other answer, so the nil superclass of a root
  // class is also served from the table next time.
  std::unique_lock lk(c.mu);
  (c.*table).try_emplace(std::string(name), v);
  return v;
}

// --- word-sized calls ----------------------------------------------------------------

// Calls fn with the leading arguments and exactly N words of a.
template <std::size_t N, typename... Pre>
objc::ID callN(void* fn, const std::uintptr_t* a, Pre... pre) {
  // Expands to one uintptr_t parameter per index. With N = 2 and a receiver and selector in front,
  // fn is called as ID(ID, SEL, uintptr_t, uintptr_t). The type is deliberately not variadic,
  // since some platforms pass variadic arguments in other places than the method reads them from.
  // The array must hold at least N words; with N = 0 it is not touched and may be null.
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    using Fn = objc::ID (*)(Pre..., decltype((void)I, std::uintptr_t{})...);
    return reinterpret_cast<Fn>(fn)(pre..., a[I]...);
  }(std::make_index_sequence<N>{});
}

// Calls fn with the leading arguments and at most Max of the words (further ones are
// dropped), each word in the register or stack slot of an integer argument.
template <std::size_t Max, typename... Pre>
objc::ID callWords(void* fn, std::span<const std::uintptr_t> args, Pre... pre) {
  // Holds one instantiation for each count from 0 to Max, hence Max + 1 entries, and turns the
  // run-time number of words into a compile-time one.
  static constexpr auto table = []<std::size_t... N>(std::index_sequence<N...>) {
    return std::array{&callN<N, Pre...>...};
  }(std::make_index_sequence<Max + 1>{});
  // With Max = 10, three words pick callN<3>, and twelve words pick callN<10>, which passes the
  // first ten. The clamp also keeps the index inside the table.
  return table[std::min(args.size(), Max)](fn, args.data(), pre...);
}

std::string cString(std::string_view s) { return std::string(s); }

}  // namespace

// --- loading -------------------------------------------------------------------------

void load() {
  static std::once_flag once;
  // Callers that arrive during the first run block until it ends, so none of them can see
  // half-bound pointers.
  std::call_once(once, bindAll);
}

const base::Library& mustDlopen(std::string_view path) {
  auto lib = base::Library::Open(path, {.global = true});
  if (!lib) base::Fatalf("ruvi: cannot load {}: {}", path, lib.error().Message());
  // The object is moved to the heap and not deleted, so the returned reference, and each symbol
  // address taken from the library, stays valid after this function returns.
  return *new base::Library(std::move(*lib));  // kept for the life of the process
}

void* mustDlsym(const base::Library& lib, std::string_view name) {
  auto sym = lib.Symbol(name);
  if (!sym) base::Fatalf("ruvi: {}", sym.error().Message());
  return *sym;
}

void* mustDlsymDefault(std::string_view name) {
  // Clears any older message, so that the text read after a failure belongs to this lookup.
  dlerror();
  void* sym = dlsym(RTLD_DEFAULT, cString(name).c_str());
  if (!sym) {
    // Read once into a variable because dlerror resets the message when it returns it. It can be
    // null, since dlsym may answer null without reporting an error; the text "not found" covers
    // that case.
    const char* why = dlerror();
    base::Fatalf("ruvi: symbol {}: {}", name, why ? why : "not found");
  }
  return sym;
}

const base::Library& libObjC() { return *rt.objc; }
const base::Library& libFoundation() { return *rt.foundation; }
const base::Library& libCoreFoundation() { return *rt.coreFoundation; }
const base::Library& libCoreGraphics() { return *rt.coreGraphics; }
const base::Library& libAppKit() { return *rt.appKit; }
const base::Library& libWebKit() { return *rt.webKit; }
const base::Library& libCarbon() { return *rt.carbon; }
const base::Library& libCoreServices() { return *rt.coreServices; }

objc::ID constString(const base::Library& lib, std::string_view symbol) {
  auto sym = lib.Symbol(symbol);
  // Two cases give nil here: the library does not export the symbol, or the symbol's address is
  // null.
  if (!sym || !*sym) return {};
  // The symbol is the address of a variable that holds the object, so one load is needed to reach
  // the object. The address itself is not an object and must not receive messages.
  return objc::ID(*static_cast<const std::uintptr_t*>(*sym));
}

// The two results differ in lifetime: the framework's constant stays, while the fallback string is
// autoreleased and goes with the enclosing pool. Callers that keep the result have to retain it.
objc::ID appKitString(std::string_view symbol) {
  if (objc::ID v = constString(libAppKit(), symbol)) return v;
  return nsString(symbol);
}

// --- selectors, classes and messages -------------------------------------------------

objc::SEL sel(std::string_view name) {
  // The runtime gives one selector per name for the life of the process and registers names it has
  // not seen, so a cached value cannot go stale.
  return objc::SEL(cached(&Caches::selectors, name, [](const std::string& n) {
    return reinterpret_cast<std::uintptr_t>(rt.selRegisterName(n.c_str()));
  }));
}

objc::ID class_(std::string_view name) {
  return objc::ID(cached(&Caches::classes, name, [](const std::string& n) {
    void* cls = rt.getClass(n.c_str());
    // Stops before anything is stored, so the classes table does not come to hold a missing class.
    if (!cls) base::Fatalf("ruvi: Objective-C class {} not found", n);
    return reinterpret_cast<std::uintptr_t>(cls);
  }));
}

objc::ID lookUpClass(std::string_view name) { return objc::ID::Of(rt.getClass(cString(name).c_str())); }

objc::ID superclass(std::string_view className) {
  return objc::ID(cached(&Caches::superclasses, className, [](const std::string& n) {
    return reinterpret_cast<std::uintptr_t>(rt.classGetSuperclass(class_(n).ptr()));
  }));
}

// The class comes from the name because the object may belong to a further subclass. Starting from
// the object's own class, the parent could be className itself, and the running method would call
// itself without end.
objcSuper superOf(objc::ID obj, std::string_view className) { return {obj, superclass(className)}; }

namespace detail {

// The receiver and selector take the first two argument slots and the words follow. A nil receiver
// is allowed: objc_msgSend does nothing and the result word is 0.
objc::ID sendWords(objc::ID obj, objc::SEL sel, std::span<const std::uintptr_t> args) {
  return callWords<kSendArgs>(objcMsgSend, args, obj, sel);
}

objc::ID superWords(objc::ID obj, std::string_view className, objc::SEL sel, std::span<const std::uintptr_t> args) {
  const objcSuper sup = superOf(obj, className);  // stays here until the send returns
  // The record's address stands in the receiver's slot; the runtime takes the real receiver from
  // the record before it enters the method.
  return callWords<kSuperArgs>(objcMsgSendSuper, args, &sup, sel);
}

// The invoke pointer lies at offset 16 on a 64-bit system: 8 bytes of isa, then two 4-byte ints.
// The block is passed as the first argument because its body finds its captured variables through
// it.
objc::ID blockWords(objc::Block block, std::span<const std::uintptr_t> args) {
  if (!block) return {};
  // The invoke pointer follows the isa, flags and reserved words.
  void* invoke = *reinterpret_cast<void* const*>(block.word + sizeof(void*) + 2 * sizeof(int));
  return callWords<kBlockArgs>(invoke, args, block);
}

void* stackBlockClass() { return rt.stackBlockClass; }

}  // namespace detail

bool respondsTo(objc::ID obj, std::string_view selector) {
  // The nil test comes first and saves both the selector lookup and the send.
  return obj && sendBool(obj, "respondsToSelector:", sel(selector));
}

void sendSuperSize(objc::ID obj, std::string_view className, objc::SEL selector, NSSize size) {
  // A named local and not a temporary inside a helper, because the runtime reads the record
  // through its address during the send.
  const objcSuper sup = superOf(obj, className);
  msgSendSuperWithSize(&sup, selector, size);
}

objc::ID sendSuperPoint(objc::ID obj, std::string_view className, objc::SEL selector, NSPoint point) {
  const objcSuper sup = superOf(obj, className);
  return msgSendSuperIDWithPoint(&sup, selector, point);
}

// --- reference counting --------------------------------------------------------------

objc::ID retain(objc::ID obj) { return obj ? send(obj, "retain") : obj; }
// Gives up one reference the caller owns. The handle is not cleared, so it must not be used
// afterwards unless another reference keeps the object alive.
void release(objc::ID obj) {
  if (obj) send(obj, "release");
}
// Hands the reference to the innermost pool of the calling thread, so a pool should be open there,
// for example through withPool.
objc::ID autorelease(objc::ID obj) { return obj ? send(obj, "autorelease") : obj; }
// Passes on what init returns and not what alloc returned, since an initialiser may answer a
// different object or nil.
objc::ID alloc(std::string_view className) { return send(send(class_(className), "alloc"), "init"); }

// --- conversions ---------------------------------------------------------------------

namespace {
constexpr std::uintptr_t kUTF8 = 4;  // NSUTF8StringEncoding
}

objc::ID nsString(std::string_view text) {
  // An empty string_view may have a null data pointer; the literal gives the initialiser a valid
  // address in that case.
  const char* bytes = text.empty() ? "" : text.data();
  // The length is passed in bytes, so the text needs no terminator and may contain zero bytes. For
  // invalid UTF-8 the initialiser answers nil, which autorelease passes through.
  objc::ID s = send(send(class_("NSString"), "alloc"), "initWithBytes:length:encoding:", bytes, text.size(), kUTF8);
  return autorelease(s);
}

std::string goString(objc::ID str) {
  if (!str) return {};
  // This points into memory the runtime manages and may free with the string or the pool, so the
  // text is copied before returning.
  const char* utf8 = send(str, "UTF8String").ptr<const char>();
  if (!utf8) return {};
  // Uses the UTF-8 byte count, not the string's length or a search for the terminator. A
  // precomposed "é" has length 1 but takes 2 bytes, and a zero byte within the text would end a
  // search early.
  return std::string(utf8, static_cast<std::size_t>(sendInt(str, "lengthOfBytesUsingEncoding:", kUTF8)));
}

objc::ID nsData(std::span<const std::uint8_t> bytes) {
  return send(class_("NSData"), "dataWithBytes:length:", bytes.empty() ? nullptr : bytes.data(), bytes.size());
}

std::optional<std::vector<std::uint8_t>> goBytes(objc::ID data) {
  if (!data) return std::nullopt;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(sendInt(data, "length")));
  // Empty data may answer a null pointer from "bytes", which memcpy must not be given even for a
  // size of 0.
  if (!out.empty()) std::memcpy(out.data(), send(data, "bytes").ptr(), out.size());
  return out;
}

objc::ID nsURL(std::string_view text) {
  objc::ID s = nsString(text);
  // Text that is not valid UTF-8 has already become nil here, and "URLWithString:" must not be
  // given nil.
  return s ? send(class_("NSURL"), "URLWithString:", s) : objc::ID();
}

objc::ID fileURL(std::string_view path) { return send(class_("NSURL"), "fileURLWithPath:", nsString(path)); }

std::vector<std::uint8_t> filePathURLBytes(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> input(bytes.begin(), bytes.end());
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  if (!text.starts_with("file:///.file/")) return input;
  objc::ID url = nsURL(text);
  if (!url) return input;
  objc::ID path = send(url, "filePathURL");
  if (!path) return input;
  std::string out = goString(send(path, "absoluteString"));
  if (out.empty()) return input;
  return std::vector<std::uint8_t>(out.begin(), out.end());
}

// The capacity is only a hint. The array retains what is added, so the caller may release its own
// references afterwards; the array itself is autoreleased.
objc::ID nsArray(std::span<const objc::ID> items) {
  objc::ID array = send(class_("NSMutableArray"), "arrayWithCapacity:", items.size());
  for (objc::ID item : items) send(array, "addObject:", item);
  return array;
}

// The handles are not retained here. They rely on the array or another owner, so retain any that
// must outlive it. The count is read once, so the array must not shrink during the loop.
std::optional<std::vector<objc::ID>> arrayItems(objc::ID array) {
  if (!array) return std::nullopt;
  const auto n = static_cast<std::size_t>(sendInt(array, "count"));
  std::vector<objc::ID> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(send(array, "objectAtIndex:", i));
  return out;
}

objc::ID nsNumberInt(std::int64_t v) { return send(class_("NSNumber"), "numberWithLongLong:", v); }
objc::ID nsBool(bool v) { return send(class_("NSNumber"), "numberWithBool:", boolArg(v)); }

base::Status nsError(objc::ID error) {
  if (!error) return {};
  objc::ID info = send(error, "userInfo");
  // The script's own message is tried first because WebKit's localized description for such errors
  // is a general sentence that does not say what the script threw.
  objc::ID script = info ? send(info, "objectForKey:", nsString("WKJavaScriptExceptionMessage")) : objc::ID();
  return base::Fail(goString(script ? script : send(error, "localizedDescription")));
}

// --- class registration --------------------------------------------------------------

objc::Class classDef(std::string_view name, std::string_view superclassName, std::span<const std::string_view> protocols,
                     std::span<const objc::MethodDef> methods) {
  const std::string n(name);
  // Protocols and superclass are looked up before the class pair is allocated. The names are kept
  // beside the handles only for the error message and still point into the caller's storage.
  std::vector<std::pair<std::string_view, void*>> found;
  for (std::string_view p : protocols) {
    if (void* proto = rt.getProtocol(cString(p).c_str())) found.emplace_back(p, proto);
  }
  // Asks the runtime directly and not through class_, so that the message can name the class being
  // registered as well as the missing superclass.
  void* super = rt.getClass(cString(superclassName).c_str());
  if (!super) base::Fatalf("ruvi: cannot register class {}: superclass {} not found", n, superclassName);
  void* cls = rt.allocateClassPair(super, n.c_str(), 0);
  if (!cls) base::Fatalf("ruvi: cannot register class {}: the runtime refused the class pair (is the name taken?)", n);
  for (const auto& [pname, proto] : found) {
    // The runtime refuses a protocol the class already conforms to, so listing the same one twice
    // stops the program here.
    if (!rt.classAddProtocol(cls, proto)) base::Fatalf("ruvi: cannot register class {}: cannot add protocol {}", n, pname);
  }
  for (const objc::MethodDef& m : methods) {
    // The type string tells the runtime how to read the arguments when it forwards or inspects a
    // call. Two entries with the same selector are refused: the second add fails.
    if (!rt.classAddMethod(cls, m.Cmd.ptr(), m.Fn, m.Types.c_str())) {
      base::Fatalf("ruvi: cannot register class {}: cannot add method {}", n, rt.selGetName(m.Cmd.ptr()));
    }
  }
  // Until this call the class cannot be found by name or instantiated, so no other thread can meet
  // it with only some of its methods.
  rt.registerClassPair(cls);
  Caches& c = caches();
  {
    std::unique_lock lk(c.mu);
    // Stores the new handle directly, so the next class_ call for this name needs no runtime
    // lookup. Unlike try_emplace in cached, this replaces an entry that is already there.
    c.classes.insert_or_assign(n, reinterpret_cast<std::uintptr_t>(cls));
  }
  return objc::Class::Of(cls);
}

namespace internal {
int bindingRuns() { return runs.load(); }
}  // namespace internal

}  // namespace ruvi::darwin
