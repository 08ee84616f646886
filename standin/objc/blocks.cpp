// Block objects: the three literal classes, _Block_copy and _Block_release. A heap
// block keeps its reference count in bits 1-15 of its flags (steps of 2), the place
// the block ABI leaves to the runtime; a saturated count pins the block for good.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "standin/objc/internal.hpp"

using namespace objc::internal;

namespace objc::internal {
void AutoreleaseAdd(id obj);
}

namespace {

struct Descriptor {
  unsigned long reserved;
  unsigned long size;
  void (*copy)(void* dst, const void* src);  // under BLOCK_HAS_COPY_DISPOSE
  void (*dispose)(const void* block);        // under BLOCK_HAS_COPY_DISPOSE
};

struct Literal {
  void* isa;
  int flags;
  int reserved;
  void (*invoke)(void*, ...);
  const Descriptor* descriptor;
};

std::atomic_ref<int> Flags(const void* block) { return std::atomic_ref<int>(const_cast<Literal*>(static_cast<const Literal*>(block))->flags); }

}  // namespace

extern "C" {

// Defined here only: see objc.h on why no header declares them.
ZR_OBJC_EXPORT constinit objc_class _NSConcreteStackBlock{nullptr, nullptr, &g_emptyCache.head, nullptr};
ZR_OBJC_EXPORT constinit objc_class _NSConcreteMallocBlock{nullptr, nullptr, &g_emptyCache.head, nullptr};
ZR_OBJC_EXPORT constinit objc_class _NSConcreteGlobalBlock{nullptr, nullptr, &g_emptyCache.head, nullptr};

void* _Block_copy(const void* block) {
  if (!block) return nullptr;
  auto* src = static_cast<const Literal*>(block);
  int flags = Flags(src).load(std::memory_order_relaxed);
  if ((flags & BLOCK_IS_GLOBAL) || src->isa == &_NSConcreteGlobalBlock) return const_cast<void*>(block);
  if (flags & BLOCK_NEEDS_FREE) {
    auto f = Flags(src);
    int cur = f.load(std::memory_order_relaxed);
    while ((cur & BLOCK_REFCOUNT_MASK) != BLOCK_REFCOUNT_MASK &&
           !f.compare_exchange_weak(cur, cur + 2, std::memory_order_relaxed)) {
    }
    return const_cast<void*>(block);
  }
  // A stack literal: a heap copy with a count of one, its captures copied by the helper.
  std::size_t size = src->descriptor->size;
  auto* dst = static_cast<Literal*>(std::malloc(size));
  if (!dst) return nullptr;
  std::memcpy(static_cast<void*>(dst), block, size);
  dst->isa = &_NSConcreteMallocBlock;
  dst->flags = (flags & ~(BLOCK_REFCOUNT_MASK | BLOCK_DEALLOCATING)) | BLOCK_NEEDS_FREE | 2;
  if (flags & BLOCK_HAS_COPY_DISPOSE) src->descriptor->copy(dst, src);
  NoteLive(1);
  return dst;
}

void _Block_release(const void* block) {
  if (!block) return;
  auto f = Flags(block);
  int cur = f.load(std::memory_order_relaxed);
  if (!(cur & BLOCK_NEEDS_FREE)) return;  // stack and global blocks are not counted
  for (;;) {
    if ((cur & BLOCK_REFCOUNT_MASK) == BLOCK_REFCOUNT_MASK) return;  // pinned
    if ((cur & BLOCK_REFCOUNT_MASK) == 0) {
      objc::detail::Die("heap block released more often than copied", nullptr);
    }
    int next = cur - 2;
    if ((next & BLOCK_REFCOUNT_MASK) == 0) next |= BLOCK_DEALLOCATING;
    if (f.compare_exchange_weak(cur, next, std::memory_order_acq_rel)) {
      if (!(next & BLOCK_DEALLOCATING)) return;
      break;
    }
  }
  auto* b = static_cast<const Literal*>(block);
  if (cur & BLOCK_HAS_COPY_DISPOSE) b->descriptor->dispose(block);
  std::free(const_cast<void*>(block));
  NoteLive(-1);
}

}  // extern "C"

namespace {

bool IsHeap(id self) { return Flags(self).load(std::memory_order_relaxed) & BLOCK_NEEDS_FREE; }

id BlockRetain(id self, SEL) { return IsHeap(self) ? static_cast<id>(_Block_copy(self)) : self; }
void BlockRelease(id self, SEL) { _Block_release(self); }
id BlockCopy(id self, SEL) { return static_cast<id>(_Block_copy(self)); }
id BlockAutorelease(id self, SEL) {
  if (IsHeap(self)) AutoreleaseAdd(self);
  return self;
}
std::uintptr_t BlockRetainCount(id self, SEL) {
  if (!IsHeap(self)) return UINTPTR_MAX;
  return static_cast<std::uintptr_t>((Flags(self).load(std::memory_order_relaxed) & BLOCK_REFCOUNT_MASK) >> 1);
}

}  // namespace

namespace objc {
void* StackBlockClass() { return &_NSConcreteStackBlock; }
void* GlobalBlockClass() { return &_NSConcreteGlobalBlock; }
void* MallocBlockClass() { return &_NSConcreteMallocBlock; }
}  // namespace objc

namespace objc::internal {

void InitBlocks() {
  Class block = objc::ClassDef("NSBlock")
                    .Method("retain", BlockRetain)
                    .Method("release", BlockRelease)
                    .Method("copy", BlockCopy)
                    .Method("autorelease", BlockAutorelease)
                    .Method("retainCount", BlockRetainCount)
                    .Register();
  objc_registerClassPair(MakeClassPair(&_NSConcreteStackBlock, block, "__NSStackBlock__"));
  objc_registerClassPair(MakeClassPair(&_NSConcreteMallocBlock, block, "__NSMallocBlock__"));
  objc_registerClassPair(MakeClassPair(&_NSConcreteGlobalBlock, block, "__NSGlobalBlock__"));
}

}  // namespace objc::internal
