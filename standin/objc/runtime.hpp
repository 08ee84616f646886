#pragma once
// C++ interface of the Objective-C runtime stand-in, for the other stand-ins that
// define platform classes (link `standin::objc`; the runtime is one shared library per
// process).
//
// Defining a class with C++ state and methods:
//
//   struct ViewState { CGRect frame{}; std::string title; };
//   objc::Slot<ViewState> viewState;      // where each instance keeps its ViewState
//
//   Class NSView = objc::ClassDef("NSView")              // superclass NSObject
//       .State(viewState)                                // built by alloc, destroyed by dealloc
//       .Method("frame", +[](id self, SEL) { return viewState(self).frame; })
//       .Method("setFrame:", +[](id self, SEL, CGRect r) { viewState(self).frame = r; })
//       .ClassMethod("viewWithTitle:", +[](Class cls, SEL, id title) -> id { ... })
//       .Register();
//
// A method is a plain function (or a lambda without captures) whose C type is the
// message's: receiver and selector first, then the arguments, any result. The message
// sends pass registers and stack untouched, so any argument or result shape works,
// structures larger than 16 bytes included (callers send those with the _stret entry,
// which objc::Send picks by itself). Subclasses inherit the state slots of their
// superclasses, also classes the program makes with objc_allocateClassPair.
//
// Sending from C++:  objc::Send<CGRect>(view, "frame");  objc::Send<void>(view, "setFrame:", r);
// Calling the superclass's version inside a method of class C:  objc::SendSuper<R>(self, C, sel, args...).
// Objects that live for the whole process (constants): objc::MakeImmortal(obj).
//
// Ownership follows the platform: alloc, new, copy and class_createInstance give the
// caller a reference (+1); release at zero sends dealloc, which destroys the state slots
// and frees the instance; autorelease hands a reference to the thread's innermost pool.
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

#include "standin/objc/objc.h"

namespace objc {

inline SEL Sel(const char* name) { return sel_registerName(name); }

// What object_getClass answers, without the call: every object of this runtime (class
// instances, blocks, classes) starts with its isa pointer, as on the platform. Null for
// null.
inline Class ClassOf(const void* obj) { return obj ? *static_cast<const Class*>(obj) : nullptr; }

// Any object reference (id, Class, a CoreFoundation reference) as an id.
template <typename T>
inline id AsId(T* p) {
  return reinterpret_cast<id>(const_cast<std::remove_const_t<T>*>(p));
}
inline id AsId(std::nullptr_t) { return nullptr; }

// True where x86-64 returns R through a hidden pointer (structures over 16 bytes).
template <typename R>
constexpr bool ReturnsInMemory() {
  if constexpr (std::is_class_v<R>) {
    return sizeof(R) > 16;
  } else {
    return false;
  }
}
template <typename R>
inline constexpr bool kReturnsInMemory = ReturnsInMemory<R>();

template <typename R = id, typename Obj, typename... A>
R Send(Obj self, SEL sel, A... args) {
  if constexpr (kReturnsInMemory<R>) {
    return reinterpret_cast<R (*)(id, SEL, A...)>(&objc_msgSend_stret)(AsId(self), sel, args...);
  } else {
    return reinterpret_cast<R (*)(id, SEL, A...)>(&objc_msgSend)(AsId(self), sel, args...);
  }
}
template <typename R = id, typename Obj, typename... A>
R Send(Obj self, const char* sel, A... args) {
  return Send<R>(self, Sel(sel), args...);
}

// The version of sel that the superclass of cls answers, sent to self (cls is the class
// whose method is running, not necessarily self's class).
template <typename R = id, typename Obj, typename... A>
R SendSuper(Obj self, Class cls, SEL sel, A... args) {
  objc_super sup{AsId(self), cls};
  if constexpr (kReturnsInMemory<R>) {
    return reinterpret_cast<R (*)(objc_super*, SEL, A...)>(&objc_msgSendSuper2_stret)(&sup, sel, args...);
  } else {
    return reinterpret_cast<R (*)(objc_super*, SEL, A...)>(&objc_msgSendSuper2)(&sup, sel, args...);
  }
}

// The block literal classes (the data symbols _NSConcreteStackBlock and friends).
ZR_OBJC_EXPORT void* StackBlockClass();
ZR_OBJC_EXPORT void* GlobalBlockClass();
ZR_OBJC_EXPORT void* MallocBlockClass();

// Keeps obj alive for the life of the process: retain and release no longer count, and
// it leaves the count of LiveObjects().
ZR_OBJC_EXPORT void MakeImmortal(id obj);
// Makes the bytes at body an immortal instance of cls, for constants that other code
// reads from data symbols (whose values are fixed before any initialisation runs). The
// 16 bytes before body belong to the runtime and body must be 16-byte aligned, as in
//   struct alignas(16) { unsigned char header[16]; CFStringOpaque obj; } storage;
// bytes must hold class_getInstanceSize(cls).
ZR_OBJC_EXPORT id InitStaticInstance(void* body, std::size_t bytes, Class cls);
// Instances (immortal ones aside) and heap blocks alive now: tests compare it before
// and after to prove that everything made was released.
ZR_OBJC_EXPORT std::int64_t LiveObjects();
// Live instances of exactly the named class (subclasses not included; 0 for no class).
ZR_OBJC_EXPORT std::int64_t LiveObjectsOf(const char* name);
// Tests: while hidden, objc_getClass and objc_lookUpClass answer nil for the named
// class (as on a system without it); its instances keep working.
ZR_OBJC_EXPORT void SetClassHidden(const char* name, bool hidden);
// Makes a protocol known to objc_getProtocol (idempotent).
ZR_OBJC_EXPORT Protocol* DeclareProtocol(const char* name);
// The reference count of an ordinary instance.
ZR_OBJC_EXPORT std::uintptr_t RetainCount(id obj);

namespace detail {
// Reserves size bytes of instance state in cls (not yet registered); construct and
// destroy run on each instance, superclasses' first on creation and last on disposal.
ZR_OBJC_EXPORT std::ptrdiff_t AddState(Class cls, std::size_t size, std::size_t align, void (*construct)(void*),
                                       void (*destroy)(void*));
// Prints "objc: <what>: <name>" and aborts.
[[noreturn]] ZR_OBJC_EXPORT void Die(const char* what, const char* name);
// The registered class of that name; ends the process when there is none.
ZR_OBJC_EXPORT Class ClassNamed(const char* name);
}  // namespace detail

// Where instances of a class (and its subclasses) keep a T.
template <typename T>
class Slot {
 public:
  static_assert(alignof(T) <= 16, "instance state is aligned to at most 16 bytes");
  T& operator()(id self) const { return *std::launder(reinterpret_cast<T*>(reinterpret_cast<char*>(self) + offset_)); }
  T& operator()(const void* self) const { return (*this)(AsId(self)); }
  bool Bound() const { return offset_ != 0; }

 private:
  friend class ClassDef;
  std::ptrdiff_t offset_ = 0;
};

class ClassDef {
 public:
  // Starts a class named name under superclass (by name); an unknown superclass or a
  // taken name ends the process.
  explicit ClassDef(const char* name, const char* superclass = "NSObject")
      : ClassDef(name, detail::ClassNamed(superclass)) {}
  ClassDef(const char* name, Class superclass) : cls_(objc_allocateClassPair(superclass, name, 0)) {
    if (!cls_) detail::Die("class name taken or no superclass", name);
  }

  template <typename T>
  ClassDef& State(Slot<T>& slot) {
    slot.offset_ = detail::AddState(
        cls_, sizeof(T), alignof(T), [](void* p) { new (p) T(); }, [](void* p) { static_cast<T*>(p)->~T(); });
    return *this;
  }
  template <typename Fn>
  ClassDef& Method(const char* sel, Fn fn) {
    Add(cls_, sel, fn);
    return *this;
  }
  template <typename Fn>
  ClassDef& ClassMethod(const char* sel, Fn fn) {
    Add(object_getClass(reinterpret_cast<id>(cls_)), sel, fn);
    return *this;
  }
  ClassDef& Conforms(const char* protocol) {
    class_addProtocol(cls_, DeclareProtocol(protocol));
    return *this;
  }
  Class Register() {
    objc_registerClassPair(cls_);
    return cls_;
  }

 private:
  template <typename Fn>
  static void Add(Class cls, const char* sel, Fn fn) {
    auto* f = +fn;  // a plain function pointer, also from a lambda without captures
    if (!class_addMethod(cls, Sel(sel), reinterpret_cast<IMP>(f), "")) detail::Die("method defined twice", sel);
  }
  Class cls_;
};

}  // namespace objc
