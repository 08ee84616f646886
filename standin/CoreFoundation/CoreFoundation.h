/* C interface of the CoreFoundation stand-in (libCoreFoundation.so), written from what
 * the program's binding and the other stand-ins call. Every CF object is an object of
 * the Objective-C runtime stand-in, so a CFString is an NSString, a CFArray an NSArray
 * and so on: CFRetain and CFRelease send retain and release.
 *
 * The data symbols here (kCFBooleanTrue, the run-loop modes, the callback records) are
 * fixed at load time, so a program may read them directly or through dlsym alike. */
#ifndef ZR_STANDIN_COREFOUNDATION_H
#define ZR_STANDIN_COREFOUNDATION_H

#include <stdint.h>

#define ZR_CF_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

typedef const void* CFTypeRef;
typedef const struct CFAllocatorOpaque* CFAllocatorRef;
typedef const struct CFStringOpaque* CFStringRef;
typedef const struct CFNumberOpaque* CFNumberRef;
typedef const struct CFBooleanOpaque* CFBooleanRef;
typedef const struct CFArrayOpaque* CFArrayRef;
typedef const struct CFDictionaryOpaque* CFDictionaryRef;
typedef struct CFRunLoopOpaque* CFRunLoopRef;
typedef struct CFRunLoopSourceOpaque* CFRunLoopSourceRef;
typedef struct CFMachPortOpaque* CFMachPortRef;
typedef const struct CFSetOpaque* CFSetRef;
typedef const struct CFDataOpaque* CFDataRef;
typedef const struct CFAttributedStringOpaque* CFAttributedStringRef;
typedef struct CFAttributedStringOpaque* CFMutableAttributedStringRef;
typedef long CFIndex;
typedef unsigned long CFTypeID;
typedef unsigned long CFHashCode;
typedef unsigned char Boolean;
typedef uint32_t CFStringEncoding;
typedef CFIndex CFNumberType;

typedef struct {
  CFIndex location;
  CFIndex length;
} CFRange;

/* Geometry shared with the graphics stand-ins and NSValue (CGFloat is 64-bit). */
typedef double CGFloat;
typedef struct {
  CGFloat x, y;
} CGPoint;
typedef struct {
  CGFloat width, height;
} CGSize;
typedef struct {
  CGPoint origin;
  CGSize size;
} CGRect;
typedef struct {
  unsigned long location, length;
} NSRange;

enum { kCFNotFound = -1 };
enum {
  kCFStringEncodingASCII = 0x0600,
  kCFStringEncodingUTF8 = 0x08000100,
};
enum {
  kCFNumberSInt8Type = 1,
  kCFNumberSInt16Type = 2,
  kCFNumberSInt32Type = 3,
  kCFNumberSInt64Type = 4,
  kCFNumberFloat32Type = 5,
  kCFNumberFloat64Type = 6,
  kCFNumberCharType = 7,
  kCFNumberShortType = 8,
  kCFNumberIntType = 9,
  kCFNumberLongType = 10,
  kCFNumberLongLongType = 11,
  kCFNumberFloatType = 12,
  kCFNumberDoubleType = 13,
  kCFNumberCFIndexType = 14,
  kCFNumberNSIntegerType = 15,
  kCFNumberCGFloatType = 16,
};

ZR_CF_EXPORT extern const CFAllocatorRef kCFAllocatorDefault; /* NULL: the default allocator */

/* Any CF object. CFRetain and CFRelease of NULL end the process, as on the platform. */
ZR_CF_EXPORT CFTypeRef CFRetain(CFTypeRef cf);
ZR_CF_EXPORT void CFRelease(CFTypeRef cf);
ZR_CF_EXPORT CFHashCode CFHash(CFTypeRef cf);
ZR_CF_EXPORT Boolean CFEqual(CFTypeRef a, CFTypeRef b);
ZR_CF_EXPORT CFTypeID CFGetTypeID(CFTypeRef cf);

/* Strings hold UTF-16 code units; lengths and indexes count them. Only UTF-8 and ASCII
 * are understood; bytes that are not valid in the encoding give NULL. */
ZR_CF_EXPORT CFTypeID CFStringGetTypeID(void);
ZR_CF_EXPORT CFStringRef CFStringCreateWithBytes(CFAllocatorRef alloc, const uint8_t* bytes, CFIndex numBytes,
                                                 CFStringEncoding encoding, Boolean isExternalRepresentation);
ZR_CF_EXPORT CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* cStr, CFStringEncoding encoding);
ZR_CF_EXPORT CFIndex CFStringGetLength(CFStringRef str);
ZR_CF_EXPORT CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);
/* False (buffer untouched) when the text and its NUL do not fit or cannot be encoded. */
ZR_CF_EXPORT Boolean CFStringGetCString(CFStringRef str, char* buffer, CFIndex bufferSize, CFStringEncoding encoding);

/* A string of UTF-16 units, kept exactly (unpaired surrogates included); NULL for a
 * negative count. CFStringGetCharacters copies the units of a range that must lie
 * inside the string. */
ZR_CF_EXPORT CFStringRef CFStringCreateWithCharacters(CFAllocatorRef alloc, const uint16_t* chars, CFIndex numChars);
ZR_CF_EXPORT void CFStringGetCharacters(CFStringRef str, CFRange range, uint16_t* buffer);

ZR_CF_EXPORT CFTypeID CFNumberGetTypeID(void);
ZR_CF_EXPORT CFNumberRef CFNumberCreate(CFAllocatorRef alloc, CFNumberType type, const void* valuePtr);
/* Stores the value converted to type; false when the conversion loses something. */
ZR_CF_EXPORT Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* valuePtr);

ZR_CF_EXPORT extern const CFBooleanRef kCFBooleanTrue;
ZR_CF_EXPORT extern const CFBooleanRef kCFBooleanFalse;

typedef const void* (*CFRetainCallBack)(CFAllocatorRef allocator, const void* value);
typedef void (*CFReleaseCallBack)(CFAllocatorRef allocator, const void* value);
typedef CFStringRef (*CFCopyDescriptionCallBack)(const void* value);
typedef Boolean (*CFEqualCallBack)(const void* a, const void* b);
typedef CFHashCode (*CFHashCallBack)(const void* value);

typedef struct {
  CFIndex version;
  CFRetainCallBack retain;
  CFReleaseCallBack release;
  CFCopyDescriptionCallBack copyDescription;
  CFEqualCallBack equal;
} CFArrayCallBacks;
ZR_CF_EXPORT extern const CFArrayCallBacks kCFTypeArrayCallBacks;

/* NULL callbacks: values are neither retained nor released. */
ZR_CF_EXPORT CFArrayRef CFArrayCreate(CFAllocatorRef alloc, const void** values, CFIndex numValues,
                                      const CFArrayCallBacks* callBacks);
ZR_CF_EXPORT CFIndex CFArrayGetCount(CFArrayRef array);
ZR_CF_EXPORT const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex idx);

typedef struct {
  CFIndex version;
  CFRetainCallBack retain;
  CFReleaseCallBack release;
  CFCopyDescriptionCallBack copyDescription;
  CFEqualCallBack equal;
  CFHashCallBack hash;
} CFDictionaryKeyCallBacks;
typedef struct {
  CFIndex version;
  CFRetainCallBack retain;
  CFReleaseCallBack release;
  CFCopyDescriptionCallBack copyDescription;
  CFEqualCallBack equal;
} CFDictionaryValueCallBacks;
ZR_CF_EXPORT extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
ZR_CF_EXPORT extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;

/* Keys compare with the key callbacks (CFEqual and CFHash for the standard ones; by
 * address without callbacks). A key given twice keeps its last value. */
ZR_CF_EXPORT CFDictionaryRef CFDictionaryCreate(CFAllocatorRef alloc, const void** keys, const void** values,
                                                CFIndex numValues, const CFDictionaryKeyCallBacks* keyCallBacks,
                                                const CFDictionaryValueCallBacks* valueCallBacks);
ZR_CF_EXPORT const void* CFDictionaryGetValue(CFDictionaryRef dict, const void* key);

typedef struct {
  CFIndex version;
  CFRetainCallBack retain;
  CFReleaseCallBack release;
  CFCopyDescriptionCallBack copyDescription;
  CFEqualCallBack equal;
  CFHashCallBack hash;
} CFSetCallBacks;
ZR_CF_EXPORT extern const CFSetCallBacks kCFTypeSetCallBacks;
/* Values equal under the callbacks are kept once (the first). */
ZR_CF_EXPORT CFSetRef CFSetCreate(CFAllocatorRef alloc, const void** values, CFIndex numValues,
                                  const CFSetCallBacks* callBacks);
ZR_CF_EXPORT CFIndex CFSetGetCount(CFSetRef set);
ZR_CF_EXPORT Boolean CFSetContainsValue(CFSetRef set, const void* value);

/* Immutable bytes, copied at creation. */
ZR_CF_EXPORT CFTypeID CFDataGetTypeID(void);
ZR_CF_EXPORT CFDataRef CFDataCreate(CFAllocatorRef alloc, const uint8_t* bytes, CFIndex length);
ZR_CF_EXPORT CFIndex CFDataGetLength(CFDataRef data);
ZR_CF_EXPORT const uint8_t* CFDataGetBytePtr(CFDataRef data);

/* Attributed strings: a string with attribute dictionaries over ranges of its UTF-16
 * units. CFAttributedStringCreate puts attributes (may be NULL) over the whole string;
 * a mutable copy is independent of its source; SetAttribute retains the value and puts
 * it over the range, above what was there. */
ZR_CF_EXPORT CFAttributedStringRef CFAttributedStringCreate(CFAllocatorRef alloc, CFStringRef str,
                                                            CFDictionaryRef attributes);
ZR_CF_EXPORT CFMutableAttributedStringRef CFAttributedStringCreateMutableCopy(CFAllocatorRef alloc, CFIndex maxLength,
                                                                              CFAttributedStringRef aStr);
ZR_CF_EXPORT void CFAttributedStringSetAttribute(CFMutableAttributedStringRef aStr, CFRange range,
                                                 CFStringRef attrName, CFTypeRef value);
ZR_CF_EXPORT CFStringRef CFAttributedStringGetString(CFAttributedStringRef aStr);
ZR_CF_EXPORT CFIndex CFAttributedStringGetLength(CFAttributedStringRef aStr);
/* The value of one attribute at a unit index (borrowed), or NULL. */
ZR_CF_EXPORT CFTypeRef CFAttributedStringGetAttribute(CFAttributedStringRef aStr, CFIndex loc, CFStringRef attrName,
                                                      CFRange* effectiveRange);

/* Preferences, kept as on the platform: one XML property list per domain in
 * $HOME/Library/Preferences ("<domain>.plist"). The domain of
 * kCFPreferencesAnyApplication is ".GlobalPreferences", that of
 * kCFPreferencesCurrentApplication the main bundle's identifier (else the executable's
 * name); any other application string names its domain. Users and hosts are not told
 * apart. A set value is seen at once by this process and written by
 * CFPreferencesSynchronize, which then reads the file again (so other processes'
 * changes are seen); it answers false when the file could not be written (the changes
 * then stay pending). A NULL value removes the key. A link at a domain's file is read
 * through, and written through only while it leads to the very list the
 * synchronisation read and decoded; any other link there is replaced. */
ZR_CF_EXPORT extern const CFStringRef kCFPreferencesAnyApplication;
ZR_CF_EXPORT extern const CFStringRef kCFPreferencesCurrentApplication;
ZR_CF_EXPORT extern const CFStringRef kCFPreferencesCurrentUser;
ZR_CF_EXPORT extern const CFStringRef kCFPreferencesAnyHost;
ZR_CF_EXPORT CFTypeRef CFPreferencesCopyValue(CFStringRef key, CFStringRef applicationID, CFStringRef userName,
                                              CFStringRef hostName);
ZR_CF_EXPORT void CFPreferencesSetValue(CFStringRef key, CFTypeRef value, CFStringRef applicationID,
                                        CFStringRef userName, CFStringRef hostName);
ZR_CF_EXPORT Boolean CFPreferencesSynchronize(CFStringRef applicationID, CFStringRef userName, CFStringRef hostName);
/* For tests: hook (NULL: none) is called by CFPreferencesSynchronize between its read
 * of a domain's file and its write, with the file's path, to change what is there. */
ZR_CF_EXPORT void zrcf_before_preferences_write(void (*hook)(const char* path));
/* For tests: hook runs in each write of a domain's file while its temporary file (open
 * as fd) is there, before the list's bytes are written (NULL: none). */
ZR_CF_EXPORT void zrcf_while_preferences_write(void (*hook)(int fd));
/* For tests: the lines this library logs (a refusal to write in a folder put in place
 * of one of its own, said once) go to sink (NULL: standard error), each whole, with its
 * time prefix, without the line feed. */
ZR_CF_EXPORT void zrcf_log_to(void (*sink)(const char* line));

/* Run loops: one per thread, made on first use. CFRunLoopRun runs the default mode
 * (sources added to it or to the common modes) until CFRunLoopStop or until the mode has
 * no source; a stop that comes while the loop is not running ends its next run at once.
 * A version-0 source runs its perform callback on the loop's thread after
 * CFRunLoopSourceSignal and a wake-up (CFRunLoopWakeUp); a mach-port source runs its
 * port's callout once for each message posted to the port, and a message wakes the loop. */
ZR_CF_EXPORT extern const CFStringRef kCFRunLoopCommonModes;
ZR_CF_EXPORT extern const CFStringRef kCFRunLoopDefaultMode;

typedef struct {
  CFIndex version; /* 0 */
  void* info;
  const void* (*retain)(const void* info);
  void (*release)(const void* info);
  CFStringRef (*copyDescription)(const void* info);
  Boolean (*equal)(const void* a, const void* b);
  CFHashCode (*hash)(const void* info);
  void (*schedule)(void* info, CFRunLoopRef rl, CFStringRef mode);
  void (*cancel)(void* info, CFRunLoopRef rl, CFStringRef mode);
  void (*perform)(void* info);
} CFRunLoopSourceContext;

typedef struct {
  CFIndex version; /* 0 */
  void* info;
  const void* (*retain)(const void* info);
  void (*release)(const void* info);
  CFStringRef (*copyDescription)(const void* info);
} CFMachPortContext;
typedef void (*CFMachPortCallBack)(CFMachPortRef port, void* msg, CFIndex size, void* info);

ZR_CF_EXPORT CFRunLoopRef CFRunLoopGetCurrent(void);
ZR_CF_EXPORT CFRunLoopRef CFRunLoopGetMain(void);
ZR_CF_EXPORT void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFStringRef mode);
ZR_CF_EXPORT void CFRunLoopRun(void);
ZR_CF_EXPORT void CFRunLoopStop(CFRunLoopRef rl);
/* Runs the current thread's loop in mode (the default or the common modes;
 * "NSEventTrackingRunLoopMode" and "NSModalPanelRunLoopMode" run only the sources added
 * in the common modes, and no timer; others have nothing and answer
 * kCFRunLoopRunFinished) for at most seconds, returning after one
 * source ran when returnAfterSourceHandled. Under the fake clock the wait ends once the
 * clock has passed its date. */
enum { kCFRunLoopRunFinished = 1, kCFRunLoopRunStopped = 2, kCFRunLoopRunTimedOut = 3, kCFRunLoopRunHandledSource = 4 };
ZR_CF_EXPORT int32_t CFRunLoopRunInMode(CFStringRef mode, double seconds, Boolean returnAfterSourceHandled);
ZR_CF_EXPORT void CFRunLoopWakeUp(CFRunLoopRef rl);
/* Only version-0 contexts; others give NULL. */
ZR_CF_EXPORT CFRunLoopSourceRef CFRunLoopSourceCreate(CFAllocatorRef alloc, CFIndex order,
                                                      CFRunLoopSourceContext* context);
ZR_CF_EXPORT void CFRunLoopSourceSignal(CFRunLoopSourceRef source);

/* Time and timers. A timer added to a loop in the default or common modes fires on that
 * loop's thread at its fire date (a repeating one then every interval); an invalidated
 * timer leaves its loops. */
typedef double CFAbsoluteTime;
typedef double CFTimeInterval;
typedef unsigned long CFOptionFlags;
typedef struct CFRunLoopTimerOpaque* CFRunLoopTimerRef;
typedef void (*CFRunLoopTimerCallBack)(CFRunLoopTimerRef timer, void* info);
typedef struct {
  CFIndex version;
  void* info;
  const void* (*retain)(const void* info);
  void (*release)(const void* info);
  CFStringRef (*copyDescription)(const void* info);
} CFRunLoopTimerContext;
ZR_CF_EXPORT CFAbsoluteTime CFAbsoluteTimeGetCurrent(void);
ZR_CF_EXPORT CFRunLoopTimerRef CFRunLoopTimerCreate(CFAllocatorRef alloc, CFAbsoluteTime fireDate,
                                                   CFTimeInterval interval, CFOptionFlags flags, CFIndex order,
                                                   CFRunLoopTimerCallBack callout, CFRunLoopTimerContext* context);
ZR_CF_EXPORT void CFRunLoopTimerSetNextFireDate(CFRunLoopTimerRef timer, CFAbsoluteTime fireDate);
ZR_CF_EXPORT void CFRunLoopAddTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFStringRef mode);
ZR_CF_EXPORT void CFRunLoopTimerInvalidate(CFRunLoopTimerRef timer);
ZR_CF_EXPORT Boolean CFRunLoopTimerIsValid(CFRunLoopTimerRef timer);
/* For tests: a fake clock shared by the stand-ins. After zrcf_fake_time(t),
 * CFAbsoluteTimeGetCurrent answers t until zrcf_advance moves it on (answering the new
 * time) or zrcf_real_time ends it; zrcf_fake_time_on answers whether it is on. Under
 * it nothing fires on its own: zrcf_run_due_timers fires, on the calling thread, the
 * timers of rl that are due at the current time (each once, as CFRunLoopRun would),
 * and answers how many fired. */
ZR_CF_EXPORT void zrcf_fake_time(CFAbsoluteTime t);
ZR_CF_EXPORT CFAbsoluteTime zrcf_advance(CFTimeInterval seconds);
ZR_CF_EXPORT void zrcf_real_time(void);
ZR_CF_EXPORT Boolean zrcf_fake_time_on(void);
ZR_CF_EXPORT int zrcf_run_due_timers(CFRunLoopRef rl);
/* Run-loop observers: callout hears the activities it asked for (before waiting 32,
 * exit 128; the others are never announced here), observers in ascending order. A loop
 * announces "before waiting" each time it is about to sleep or to fire timers in a pass
 * that handled no source, and "exit" when a run of it
 * returns; zrcf_notify_observers announces an activity of rl on the calling thread (the
 * AppKit stand-in's settling of the main loop counts as a pass that ends in a wait). */
typedef struct CFRunLoopObserverOpaque* CFRunLoopObserverRef;
typedef void (*CFRunLoopObserverCallBack)(CFRunLoopObserverRef observer, CFOptionFlags activity, void* info);
typedef struct {
  CFIndex version;
  void* info;
  const void* (*retain)(const void* info);
  void (*release)(const void* info);
  CFStringRef (*copyDescription)(const void* info);
} CFRunLoopObserverContext;
enum { kCFRunLoopBeforeWaiting = 32, kCFRunLoopExit = 128 };
ZR_CF_EXPORT CFRunLoopObserverRef CFRunLoopObserverCreate(CFAllocatorRef alloc, CFOptionFlags activities,
                                                          Boolean repeats, CFIndex order,
                                                          CFRunLoopObserverCallBack callout,
                                                          CFRunLoopObserverContext* context);
ZR_CF_EXPORT void CFRunLoopAddObserver(CFRunLoopRef rl, CFRunLoopObserverRef observer, CFStringRef mode);
ZR_CF_EXPORT void zrcf_notify_observers(CFRunLoopRef rl, CFOptionFlags activity);
/* A port whose messages (posted by another stand-in with cf::PostToPort) go to callout. */
ZR_CF_EXPORT CFMachPortRef CFMachPortCreate(CFAllocatorRef alloc, CFMachPortCallBack callout,
                                            CFMachPortContext* context, Boolean* shouldFreeInfo);
ZR_CF_EXPORT CFRunLoopSourceRef CFMachPortCreateRunLoopSource(CFAllocatorRef alloc, CFMachPortRef port,
                                                              CFIndex order);

#ifdef __cplusplus
}
#endif

#endif
