#pragma once
// Objective-C blocks built around C++ callables. g++ has no block syntax, so this lays
// a block literal out by hand as a compiler would for `^(args) { ... }`: isa, flags,
// reserved, invoke, descriptor, then the captured state (here the callable). The
// descriptor carries copy and dispose helpers, so when the receiver keeps the block
// (_Block_copy) the callable is copy-constructed into the heap copy, and destroyed when
// the last reference goes (_Block_release).
//
// The block runtime is opened at run time like every platform library; the caller
// passes the address of its `_NSConcreteStackBlock` (a data symbol of the runtime).
//
//   auto done = base::MakeBlock<void(void* image, void* error)>(stackBlockClass,
//       [q](void* image, void* error) { ... });
//   send(manager, sel, rect, done.get());   // the receiver copies it if it keeps it
//
// The literal lives where the StackBlock object lives (usually the caller's frame): it
// must outlive the send, and it is neither copied nor moved. Invoke a block received
// from elsewhere with base::CallBlock.
//
// A block may carry its type encoding (the block ABI's signature), which the runtime
// hands to whoever asks how to call it: a third template argument with a static
// `const char* get()` answering it sets the has-signature flag and fills the descriptor.
#include <new>
#include <type_traits>
#include <utility>

namespace base {

namespace block {

inline constexpr int kHasCopyDispose = 1 << 25;
inline constexpr int kHasSignature = 1 << 30;

struct Descriptor {
  unsigned long reserved;
  unsigned long size;
  void (*copy)(void* dst, const void* src);
  void (*dispose)(const void* block);
  const char* signature;  // read only under kHasSignature
};

struct Literal {
  void* isa;
  int flags;
  int reserved;
  void* invoke;
  const Descriptor* descriptor;
};

}  // namespace block

template <typename Sig, typename F, typename Signature = void>
class StackBlock;

template <typename R, typename... A, typename F, typename Signature>
class StackBlock<R(A...), F, Signature> {
 public:
  static_assert(std::is_copy_constructible_v<F>, "a block's callable is copied into the heap copy");
  static constexpr int kFlags = block::kHasCopyDispose | (std::is_void_v<Signature> ? 0 : block::kHasSignature);

  StackBlock(void* stackBlockClass, F fn)
      : lit_{stackBlockClass, kFlags, 0, reinterpret_cast<void*>(&Invoke), Descriptor()}, fn_(std::move(fn)) {}
  StackBlock(const StackBlock&) = delete;
  StackBlock& operator=(const StackBlock&) = delete;

  // The block pointer to pass as an argument.
  void* get() { return &lit_; }

 private:
  static StackBlock* From(const void* b) { return static_cast<StackBlock*>(const_cast<void*>(b)); }
  static R Invoke(void* self, A... args) { return From(self)->fn_(std::forward<A>(args)...); }
  // The runtime has already copied the literal's bytes to dst: build the callable there.
  static void Copy(void* dst, const void* src) { new (&From(dst)->fn_) F(From(src)->fn_); }
  static void Dispose(const void* b) { From(b)->fn_.~F(); }
  static const char* SignatureText() {
    if constexpr (std::is_void_v<Signature>) {
      return nullptr;
    } else {
      return Signature::get();
    }
  }
  static const block::Descriptor* Descriptor() {
    static const block::Descriptor d{0, sizeof(StackBlock), &Copy, &Dispose, SignatureText()};
    return &d;
  }

  block::Literal lit_;  // first: the block pointer is the object's address
  F fn_;
};

template <typename Sig, typename F>
StackBlock<Sig, std::decay_t<F>> MakeBlock(void* stackBlockClass, F&& fn) {
  return StackBlock<Sig, std::decay_t<F>>(stackBlockClass, std::forward<F>(fn));
}

// Calls a block through its invoke pointer, the block itself first.
template <typename R, typename... A>
R CallBlock(void* blk, A... args) {
  auto* lit = static_cast<block::Literal*>(blk);
  return reinterpret_cast<R (*)(void*, A...)>(lit->invoke)(blk, args...);
}

}  // namespace base
