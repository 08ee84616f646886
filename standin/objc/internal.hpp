#pragma once
// Records of the runtime stand-in shared by its source files (not for other stand-ins).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "standin/objc/runtime.hpp"

namespace objc::internal {

// One cache entry. Writers (under the cache lock) store the implementation first and
// the selector last, and never change an entry of a published table, so a reader that
// sees the selector also sees its implementation (the send entry points read them with
// plain loads, which x86-64 keeps in order).
struct Bucket {
  std::atomic<SEL> sel;
  std::atomic<IMP> imp;
};

// A table of 2 * (mask + 1) + 1 buckets follows the header. Probes start below
// mask + 1 and the table is grown before a probe could reach the last bucket, which
// stays empty and ends every walk. Replaced tables are kept (never freed): a sender
// may still be walking one.
struct Cache {
  std::uintptr_t mask;
  std::uintptr_t used;
  Bucket* buckets() { return reinterpret_cast<Bucket*>(this + 1); }
  std::size_t slots() const { return 2 * (mask + 1) + 1; }
};

struct EmptyCache {
  Cache head;
  Bucket b[3];
};
extern EmptyCache g_emptyCache;
inline Cache* EmptyCachePtr() { return &g_emptyCache.head; }

struct StateHook {
  std::ptrdiff_t offset;
  void (*construct)(void*);
  void (*destroy)(void*);
};

struct ClassData {
  std::string name;
  bool meta = false;
  bool registered = false;
  bool hidden = false;  // tests: objc_getClass answers nil for it
  std::atomic<std::int64_t> live{0};  // instances of exactly this class (immortal ones aside)
  // 1 when retain, release and dealloc all answer with NSObject's own (reference counts
  // then change without a message), 2 when one does not, 0 until known; forgotten with
  // the caches.
  std::atomic<std::uint8_t> plainCounts{0};
  std::size_t instanceSize = sizeof(void*);
  std::unordered_map<SEL, IMP> methods;
  std::vector<Protocol*> protocols;
  std::vector<StateHook> states;  // this class's own slots
};

// The instance header that precedes every object made by class_createInstance.
struct alignas(16) Header {
  std::atomic<std::intptr_t> refs;
};
// A count at or above this never changes: immortal objects and objects being freed.
inline constexpr std::intptr_t kPinned = INTPTR_MAX / 2;

inline Header* HeaderOf(id obj) { return reinterpret_cast<Header*>(reinterpret_cast<char*>(obj) - sizeof(Header)); }

// Sets up cls (fresh or static storage) and a new metaclass under superclass (nil for
// a root class), with extraBytes after a fresh class record; the pair is not yet
// registered.
Class MakeClassPair(Class storage, Class superclass, const char* name, std::size_t extraBytes = 0);
IMP LookUp(Class cls, SEL sel);  // nullptr when nothing answers
void NoteLive(int delta);  // heap blocks made (1) or freed (-1), for LiveObjects
void ConstructStates(id obj);

void InitBlocks();

}  // namespace objc::internal

struct objc_class {
  objc_class* isa;
  objc_class* superclass;
  std::atomic<objc::internal::Cache*> cache;
  objc::internal::ClassData* data;
};

struct objc_object {
  objc_class* isa;
};
