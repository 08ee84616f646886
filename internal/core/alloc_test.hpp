#pragma once
// The bytes the calling thread has asked operator new for since it started, as
// core_test's own allocator counts them (dict_test.cpp): tests read it around a
// call to bound what the call allocates.
#include <cstdint>

namespace zindrel::core {
std::uint64_t ThreadAllocBytesForTest();
}  // namespace zindrel::core
