#pragma once
// The Objective-C bridge of the macOS backend. The backend links against nothing it
// drives: `load` opens the Objective-C runtime and the system frameworks by absolute
// path once per process (on Linux the same calls open the stand-ins), binds the
// message-send entry points, the typed sends of the table below, autorelease pools,
// blocks and `pthread_main_np`, then the C functions of cf.hpp. Everything else here
// stands on that binding and must not run before `load` has returned:
//
//   darwin::load();
//   darwin::withPool([&] {
//     objc::ID win = darwin::send(darwin::class_("NSWindow"), "alloc");
//     win = darwin::msgSendInitWindow(win, darwin::sel("initWithContentRect:styleMask:backing:defer:"),
//                                     frame, style, 2, false);
//     darwin::send(win, "setTitle:", darwin::nsString("Zindrel"));
//   });
//
// Selectors, classes and superclasses are looked up by name once and then served from
// process-wide caches under one reader-writer lock (a send by name costs one shared-lock
// map lookup). Word-sized sends take object handles, selectors, integers, booleans and
// pointers; floating-point and record arguments or results go through the typed sends.
//
// Start-up and programming errors (a missing library, symbol or class, a class that
// cannot be registered) stop the program with a "ruvi: " message (base::Fatal); the
// conversions never fail, they answer nil objects, empty text or absent buffers.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/block.hpp"
#include "base/dynlib.hpp"
#include "base/error.hpp"

namespace ruvi::objc {

struct IDTag;
struct SELTag;
struct ClassTag;
struct BlockTag;

// A one-word handle of the runtime; nil is 0. Objects, selectors, classes and blocks
// are distinct types so that one cannot be passed for another and so that the type
// encodings of methods and blocks follow from C++ signatures; each is passed and
// returned in a register exactly like a pointer.
template <typename Tag>
struct Handle {
  std::uintptr_t word = 0;

  constexpr Handle() = default;
  constexpr explicit Handle(std::uintptr_t w) : word(w) {}
  static Handle Of(const void* p) { return Handle(reinterpret_cast<std::uintptr_t>(p)); }

  constexpr explicit operator bool() const { return word != 0; }
  constexpr bool operator==(const Handle&) const = default;
  template <typename T = void>
  T* ptr() const {
    return reinterpret_cast<T*>(word);
  }
  // Classes and blocks are objects: they go wherever an object does.
  constexpr operator Handle<IDTag>() const
    requires(std::is_same_v<Tag, ClassTag> || std::is_same_v<Tag, BlockTag>)
  {
    return Handle<IDTag>(word);
  }
};

using ID = Handle<IDTag>;        // an object (id)
using SEL = Handle<SELTag>;      // a registered selector
using Class = Handle<ClassTag>;  // a class
using Block = Handle<BlockTag>;  // a block
// Objective-C's BOOL on x86-64 (one signed byte).
using BOOL = signed char;

// The type encoding of T in method and block signatures. Specialise it for records of
// one's own: template <> struct Encoding<MyRecord> { static constexpr std::string_view
// value = "{MyRecord=dd}"; };
template <typename T, typename = void>
struct Encoding;

// One method of a class being registered: its selector, the program function that
// implements it (a plain function, or a lambda without captures, of the message's C
// type: receiver and selector first, then the arguments) and the type encoding derived
// from that function's signature.
struct MethodDef {
  SEL Cmd;
  void (*Fn)() = nullptr;
  std::string Types;

  template <typename R, typename... A>
  MethodDef(SEL cmd, R (*fn)(A...));
  template <typename F>
    requires requires(F f) { +f; }
  MethodDef(SEL cmd, F fn) : MethodDef(cmd, +fn) {}
};

}  // namespace ruvi::objc

template <typename Tag>
struct std::hash<ruvi::objc::Handle<Tag>> {
  std::size_t operator()(ruvi::objc::Handle<Tag> h) const noexcept { return std::hash<std::uintptr_t>{}(h.word); }
};

namespace ruvi::darwin {

namespace objc = ruvi::objc;

// AppKit's geometry records, laid out as the platform's CGPoint, CGSize and CGRect on
// a 64-bit system (screen rectangles have their origin at the bottom left).
struct NSPoint {
  double X = 0, Y = 0;
  bool operator==(const NSPoint&) const = default;
};
struct NSSize {
  double Width = 0, Height = 0;
  bool operator==(const NSSize&) const = default;
};
struct NSRect {
  NSPoint Origin;
  NSSize Size;
  bool operator==(const NSRect&) const = default;
};

// The record objc_msgSendSuper takes: the receiver and the class whose implementation
// runs. It must stay where it is until the send that uses it returns; the super sends
// keep it on their own stack frame for exactly that long.
struct objcSuper {
  objc::ID receiver;
  objc::ID superClass;
};

// --- loading -------------------------------------------------------------------------

// Binds the platform once per process. Any thread, any number of times: the first call
// does the work, concurrent callers wait for it, later ones return at once. Stops the
// program when a required library or entry point is missing.
void load();

// Opens a library by absolute path (RTLD_NOW | RTLD_GLOBAL) for the life of the
// process; stops with "ruvi: cannot load <path>: <loader's text>" when it cannot.
const base::Library& mustDlopen(std::string_view path);
// The address of a symbol in a library; stops with "ruvi: <loader's text>" when absent.
void* mustDlsym(const base::Library& lib, std::string_view name);
// The same, as the function type the caller knows it by.
template <typename F>
F mustDlsymAs(const base::Library& lib, std::string_view name) {
  return reinterpret_cast<F>(mustDlsym(lib, name));
}
// The same in the process's default search scope (RTLD_DEFAULT).
void* mustDlsymDefault(std::string_view name);

// The libraries kept by `load` (valid after it).
const base::Library& libObjC();
const base::Library& libFoundation();
const base::Library& libCoreFoundation();
const base::Library& libCoreGraphics();
const base::Library& libAppKit();
const base::Library& libWebKit();
const base::Library& libCarbon();
const base::Library& libCoreServices();

// The value of an exported object constant (an NSString or CF constant): the word
// stored at the symbol; nil when the symbol is missing or holds 0.
objc::ID constString(const base::Library& lib, std::string_view symbol);
// AppKit's constant of that symbol name, or, when AppKit does not export it, an
// (autoreleased) NSString holding the name itself.
objc::ID appKitString(std::string_view symbol);

// Entry points bound by `load`. Sends go through these variables (tests may swap them).
extern void* objcMsgSend;
extern void* objcMsgSendSuper;
extern void* (*autoreleasePoolPush)();
extern void (*autoreleasePoolPop)(void*);
extern objc::Block (*blockCopy)(objc::Block);
extern void (*blockRelease)(objc::Block);
extern int (*pthreadMainNP)();

// --- selectors, classes and messages -------------------------------------------------

// The selector of a name (cached).
objc::SEL sel(std::string_view name);
// The class of a name (cached); stops with "ruvi: Objective-C class <name> not found"
// when the runtime does not know it. Code that must cope with a missing class asks
// lookUpClass instead. (`class` is a keyword in C++.)
objc::ID class_(std::string_view name);
// The class of a name, or nil; not cached (optional frameworks' classes).
objc::ID lookUpClass(std::string_view name);
// The superclass of the named class (cached).
objc::ID superclass(std::string_view className);
// The record of a super send: the object and the superclass of the named class, which
// is the class whose method is running, never the class the object reports.
objcSuper superOf(objc::ID obj, std::string_view className);

// The number of word arguments each kind of call passes; further ones are dropped.
inline constexpr std::size_t kSendArgs = 10, kSuperArgs = 8, kBlockArgs = 7;

namespace detail {
// An argument as the one machine word it is passed in.
template <typename T>
std::uintptr_t word(T v) {
  if constexpr (requires { v.word; }) {
    return v.word;
  } else if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<std::uintptr_t>(v);
  } else if constexpr (std::is_null_pointer_v<T>) {
    return 0;
  } else if constexpr (std::is_enum_v<T>) {
    return static_cast<std::uintptr_t>(v);
  } else {
    static_assert(std::is_integral_v<T>, "only words pass here: send floats and records through the typed sends");
    return static_cast<std::uintptr_t>(v);
  }
}
template <typename... A>
std::array<std::uintptr_t, sizeof...(A)> words(A... args) {
  return {word(args)...};
}
objc::ID sendWords(objc::ID obj, objc::SEL sel, std::span<const std::uintptr_t> args);
objc::ID superWords(objc::ID obj, std::string_view className, objc::SEL sel, std::span<const std::uintptr_t> args);
objc::ID blockWords(objc::Block block, std::span<const std::uintptr_t> args);
}  // namespace detail

// Sends a message through objc_msgSend, every argument one word (at most 10; further
// ones are dropped), and answers the first result word (an object, or an integer or
// pointer in .word).
template <typename... A>
objc::ID sendSel(objc::ID obj, objc::SEL selector, A... args) {
  const auto w = detail::words(args...);
  return detail::sendWords(obj, selector, w);
}
// The same by selector name.
template <typename... A>
objc::ID send(objc::ID obj, std::string_view selector, A... args) {
  return sendSel(obj, sel(selector), args...);
}
// A BOOL result: true when its low byte is not zero.
template <typename... A>
bool sendBool(objc::ID obj, std::string_view selector, A... args) {
  return (send(obj, selector, args...).word & 0xff) != 0;
}
// An NSInteger or NSUInteger result.
template <typename... A>
std::int64_t sendInt(objc::ID obj, std::string_view selector, A... args) {
  return static_cast<std::int64_t>(send(obj, selector, args...).word);
}
// A boolean as the word it is passed in.
constexpr std::uintptr_t boolArg(bool b) { return b ? 1 : 0; }
// False for nil; else the object's answer to respondsToSelector:.
bool respondsTo(objc::ID obj, std::string_view selector);

// Runs the superclass's implementation of a selector for the class registered under
// className (whose method is running): objc_msgSendSuper, at most 8 word arguments.
template <typename... A>
objc::ID sendSuper(objc::ID obj, std::string_view className, objc::SEL selector, A... args) {
  const auto w = detail::words(args...);
  return detail::superWords(obj, className, selector, w);
}
template <typename... A>
objc::ID sendSuper(objc::ID obj, std::string_view className, std::string_view selector, A... args) {
  return sendSuper(obj, className, sel(selector), args...);
}
// The same for one NSSize argument and no result ("setFrameSize:").
void sendSuperSize(objc::ID obj, std::string_view className, objc::SEL selector, NSSize size);
// The same for one NSPoint argument and an object result ("hitTest:").
objc::ID sendSuperPoint(objc::ID obj, std::string_view className, objc::SEL selector, NSPoint point);

// --- typed message sends -------------------------------------------------------------
// Each is objc_msgSend (objc_msgSend_stret for rectangle results on x86-64,
// objc_msgSendSuper for the two super forms) used as a C function of its shape, called
// with the receiver, the selector (from `sel`) and the arguments. NSUInteger and
// NSInteger are 64-bit, CGFloat a double. Bound by `load`.
extern NSRect (*msgSendRect)(objc::ID, objc::SEL);
extern NSRect (*msgSendRectWithRectUint)(objc::ID, objc::SEL, NSRect, std::uint64_t);
extern NSRect (*msgSendRectWithRect)(objc::ID, objc::SEL, NSRect);
extern NSRect (*msgSendRectWithRectID)(objc::ID, objc::SEL, NSRect, objc::ID);
extern void (*msgSendWithRect)(objc::ID, objc::SEL, NSRect);
extern void (*msgSendDrawInRect)(objc::ID, objc::SEL, NSRect, NSRect, std::uint64_t, double);
extern objc::ID (*msgSendInitBitmap)(objc::ID, objc::SEL, void*, std::int64_t, std::int64_t, std::int64_t,
                                     std::int64_t, objc::BOOL, objc::BOOL, objc::ID, std::int64_t, std::int64_t);
extern void (*msgSendWithRectBool)(objc::ID, objc::SEL, NSRect, objc::BOOL);
extern double (*msgSendFloat)(objc::ID, objc::SEL);
extern void (*msgSendWithFloat)(objc::ID, objc::SEL, double);
extern NSSize (*msgSendSize)(objc::ID, objc::SEL);
extern void (*msgSendWithSize)(objc::ID, objc::SEL, NSSize);
extern void (*msgSendSuperWithSize)(const objcSuper*, objc::SEL, NSSize);
extern objc::ID (*msgSendSuperIDWithPoint)(const objcSuper*, objc::SEL, NSPoint);
extern NSPoint (*msgSendPoint)(objc::ID, objc::SEL);
extern void (*msgSendWithPoint)(objc::ID, objc::SEL, NSPoint);
extern objc::ID (*msgSendIDWithRect)(objc::ID, objc::SEL, NSRect);
extern objc::ID (*msgSendIDWithRectID)(objc::ID, objc::SEL, NSRect, objc::ID);
extern void (*msgSendWithRectIDUint)(objc::ID, objc::SEL, NSRect, objc::ID, std::uint64_t);
extern objc::ID (*msgSendIDWithIDPoint)(objc::ID, objc::SEL, objc::ID, NSPoint);
extern objc::ID (*msgSendInitWindow)(objc::ID, objc::SEL, NSRect, std::uint64_t, std::uint64_t, objc::BOOL);
extern objc::ID (*msgSendColor)(objc::ID, objc::SEL, double, double, double, double);
extern objc::ID (*msgSendOtherEvent)(objc::ID, objc::SEL, std::uint64_t, NSPoint, std::uint64_t, double, std::int64_t,
                                     objc::ID, std::int16_t, std::int64_t, std::int64_t);
extern objc::BOOL (*msgSendPopUpMenu)(objc::ID, objc::SEL, objc::ID, NSPoint, objc::ID);
extern objc::ID (*msgSendNextEvent)(objc::ID, objc::SEL, std::uint64_t, objc::ID, objc::ID, objc::BOOL);
extern NSPoint (*msgSendPointWithPointID)(objc::ID, objc::SEL, NSPoint, objc::ID);
extern objc::ID (*msgSendDate)(objc::ID, objc::SEL, double);
extern objc::ID (*msgSendIDWithFloat)(objc::ID, objc::SEL, double);
extern objc::ID (*msgSendIDWithFloats)(objc::ID, objc::SEL, double, double);
extern objc::ID (*msgSendFontWithFamily)(objc::ID, objc::SEL, objc::ID, std::uint64_t, std::int64_t, double);

// --- reference counting and pools ----------------------------------------------------

// nil gives nil and sends nothing.
objc::ID retain(objc::ID obj);
void release(objc::ID obj);
objc::ID autorelease(objc::ID obj);
// "alloc" then "init" of the named class; the caller owns the result (+1).
objc::ID alloc(std::string_view className);

// Runs fn inside a fresh autorelease pool on the calling thread (pools belong to
// threads) and answers its result; the pool is popped on every way out, a throw
// included, before the exception travels on.
template <typename F>
decltype(auto) withPool(F&& fn) {
  struct Popper {
    void* token;
    ~Popper() { autoreleasePoolPop(token); }
  } popper{autoreleasePoolPush()};
  return std::forward<F>(fn)();
}

// --- conversions ---------------------------------------------------------------------
// Objects answered here are autoreleased: they live until the enclosing pool ends.

// An NSString of UTF-8 text (encoding 4); nil when the bytes are not valid UTF-8.
objc::ID nsString(std::string_view text);
// The text of an NSString; "" for nil or a nil "UTF8String".
std::string goString(objc::ID str);
// An NSData copy of the bytes (empty data for none).
objc::ID nsData(std::span<const std::uint8_t> bytes);
// The bytes of an NSData: absent for nil, present and empty for empty data.
std::optional<std::vector<std::uint8_t>> goBytes(objc::ID data);
// "URLWithString:": nil when the text is not a valid URL.
objc::ID nsURL(std::string_view text);
// "fileURLWithPath:".
objc::ID fileURL(std::string_view path);
// A file-reference URL read from a pasteboard ("file:///.file/id=…", maybe followed by
// zero bytes) as its path URL; anything else, or any failure, gives the input back.
std::vector<std::uint8_t> filePathURLBytes(std::span<const std::uint8_t> bytes);
// An NSMutableArray of the handles, in order (each must be an object).
objc::ID nsArray(std::span<const objc::ID> items);
inline objc::ID nsArray(std::initializer_list<objc::ID> items) {
  return nsArray(std::span<const objc::ID>(items.begin(), items.size()));
}
// The elements of an NSArray, in order; absent for nil.
std::optional<std::vector<objc::ID>> arrayItems(objc::ID array);
objc::ID nsNumberInt(std::int64_t v);
objc::ID nsBool(bool v);
// An NSError as an error: none for nil; else the text of its user-info entry
// "WKJavaScriptExceptionMessage" (a page script's exception) when it has one, otherwise
// its localizedDescription, unchanged.
base::Status nsError(objc::ID error);

// --- blocks --------------------------------------------------------------------------

namespace detail {
void* stackBlockClass();
template <typename Sig>
struct BlockSignature;
}  // namespace detail

// A heap block that calls fn with the block's own arguments (Sig is the block's C type
// without the block pointer: void(bool granted, objc::ID error)). It starts as a stack
// literal (base/block.hpp) copied to the heap by _Block_copy: fn is copied into the
// heap block and destroyed when its last reference goes. The creator owns one
// reference and releases it (blockRelease) once the system has taken its own copy,
// normally right after the send that hands it over.
template <typename Sig, typename F>
objc::Block newBlock(F&& fn) {
  base::StackBlock<Sig, std::decay_t<F>, detail::BlockSignature<Sig>> literal(detail::stackBlockClass(),
                                                                             std::forward<F>(fn));
  return blockCopy(objc::Block::Of(literal.get()));
}

// Calls a block handed in by the system through its invoke pointer, the block first
// and then at most 7 word arguments; answers the first result word.
template <typename... A>
objc::ID callBlock(objc::Block block, A... args) {
  const auto w = detail::words(args...);
  return detail::blockWords(block, w);
}

// --- class registration --------------------------------------------------------------

// Registers a class named name under the named superclass, conforming to the protocols
// the runtime knows (unknown names are skipped), with the methods, and enters it into
// the class cache. No instance variables: objects find their program-side state in
// maps keyed by their handle. Stops with "ruvi: cannot register class <name>: <cause>"
// when the runtime refuses the class (the name is taken), the superclass is unknown or a
// protocol or method cannot be added. Each class is registered once per process.
objc::Class classDef(std::string_view name, std::string_view superclassName, std::span<const std::string_view> protocols,
                     std::span<const objc::MethodDef> methods);
inline objc::Class classDef(std::string_view name, std::string_view superclassName,
                            std::initializer_list<std::string_view> protocols,
                            std::initializer_list<objc::MethodDef> methods) {
  return classDef(name, superclassName, std::span<const std::string_view>(protocols.begin(), protocols.size()),
                  std::span<const objc::MethodDef>(methods.begin(), methods.size()));
}

}  // namespace ruvi::darwin

namespace ruvi::darwin::internal {
// How many times the binding's body has run in this process (0 or 1; for tests).
int bindingRuns();
}  // namespace ruvi::darwin::internal

// --- type encodings ------------------------------------------------------------------

namespace ruvi::objc {

template <>
struct Encoding<void> {
  static constexpr std::string_view value = "v";
};
template <>
struct Encoding<ID> {
  static constexpr std::string_view value = "@";
};
template <>
struct Encoding<SEL> {
  static constexpr std::string_view value = ":";
};
template <>
struct Encoding<Class> {
  static constexpr std::string_view value = "#";
};
template <>
struct Encoding<Block> {
  static constexpr std::string_view value = "@?";
};
template <>
struct Encoding<bool> {
  static constexpr std::string_view value = "B";
};
template <>
struct Encoding<char> {
  static constexpr std::string_view value = "c";
};
template <>
struct Encoding<signed char> {
  static constexpr std::string_view value = "c";
};
template <>
struct Encoding<unsigned char> {
  static constexpr std::string_view value = "C";
};
template <>
struct Encoding<short> {
  static constexpr std::string_view value = "s";
};
template <>
struct Encoding<unsigned short> {
  static constexpr std::string_view value = "S";
};
template <>
struct Encoding<int> {
  static constexpr std::string_view value = "i";
};
template <>
struct Encoding<unsigned int> {
  static constexpr std::string_view value = "I";
};
// long is 64-bit here, and encoded as the platform's compiler encodes NSInteger.
template <>
struct Encoding<long> {
  static constexpr std::string_view value = "q";
};
template <>
struct Encoding<unsigned long> {
  static constexpr std::string_view value = "Q";
};
template <>
struct Encoding<long long> {
  static constexpr std::string_view value = "q";
};
template <>
struct Encoding<unsigned long long> {
  static constexpr std::string_view value = "Q";
};
template <>
struct Encoding<float> {
  static constexpr std::string_view value = "f";
};
template <>
struct Encoding<double> {
  static constexpr std::string_view value = "d";
};
template <>
struct Encoding<char*> {
  static constexpr std::string_view value = "*";
};
template <>
struct Encoding<const char*> {
  static constexpr std::string_view value = "r*";
};
template <typename T>
struct Encoding<T*, std::enable_if_t<!std::is_same_v<std::remove_cv_t<T>, char>>> {
  static constexpr std::string_view value = "^v";
};
template <typename T>
struct Encoding<T, std::enable_if_t<std::is_enum_v<T>>> {
  static constexpr std::string_view value = Encoding<std::underlying_type_t<T>>::value;
};
template <>
struct Encoding<darwin::NSPoint> {
  static constexpr std::string_view value = "{CGPoint=dd}";
};
template <>
struct Encoding<darwin::NSSize> {
  static constexpr std::string_view value = "{CGSize=dd}";
};
template <>
struct Encoding<darwin::NSRect> {
  static constexpr std::string_view value = "{CGRect={CGPoint=dd}{CGSize=dd}}";
};

// The encoding of a function type: its result, then its parameters.
template <typename R, typename... A>
std::string signature() {
  std::string s(Encoding<std::remove_cv_t<R>>::value);
  (s.append(Encoding<std::remove_cv_t<A>>::value), ...);
  return s;
}

template <typename R, typename... A>
MethodDef::MethodDef(SEL cmd, R (*fn)(A...))
    : Cmd(cmd), Fn(reinterpret_cast<void (*)()>(fn)), Types(signature<R, A...>()) {}

}  // namespace ruvi::objc

namespace ruvi::darwin::detail {

// A block's signature: its result, the block itself, then its arguments ("v@?c@").
template <typename R, typename... A>
struct BlockSignature<R(A...)> {
  static const char* get() {
    static const std::string s = objc::signature<R, objc::Block, A...>();
    return s.c_str();
  }
};

}  // namespace ruvi::darwin::detail
