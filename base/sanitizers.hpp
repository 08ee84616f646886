#pragma once
// Whether this unit is built with AddressSanitizer or ThreadSanitizer: GCC says so
// with __SANITIZE_ADDRESS__ and __SANITIZE_THREAD__, clang (the sanitizer and fuzz
// builds) only through __has_feature. Both macros are 0 or 1, for #if.

#if defined(__SANITIZE_ADDRESS__)
#define ZR_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZR_UNDER_ASAN 1
#endif
#endif
#ifndef ZR_UNDER_ASAN
#define ZR_UNDER_ASAN 0
#endif

#if defined(__SANITIZE_THREAD__)
#define ZR_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZR_UNDER_TSAN 1
#endif
#endif
#ifndef ZR_UNDER_TSAN
#define ZR_UNDER_TSAN 0
#endif
