/* C interface of the FSEvents stand-in (libFSEvents.so; libCoreServices.so links it):
 * event streams over inotify. A started stream's reader thread follows the whole tree
 * under each path (watches are added as folders appear) and calls the stream's callback
 * on its dispatch queue (libSystem.B's serial queues) with the platform's paths and
 * flags: created, removed, renamed (both sides of a rename), modified, metadata changed,
 * item is a file, a folder or a link; with FSEventStreamCreateFlagWatchRoot, root changed
 * when a watched path is moved, deleted or appears; unmount; and must-scan plus
 * kernel-dropped when inotify's queue overflowed (user-dropped when the stand-in itself
 * had to drop). Events of one latency period go out as one batch (with NoDefer the first
 * goes at once); without FileEvents each event names its folder. Paths are C strings
 * (UseCFTypes is refused); there is no history: a start from an earlier event id reports
 * history-done at once. */
#ifndef ZR_STANDIN_FSEVENTS_H
#define ZR_STANDIN_FSEVENTS_H

#include <stddef.h>
#include <stdint.h>

#include "standin/CoreFoundation/CoreFoundation.h"

#define ZR_FSE_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

typedef struct __FSEventStream* FSEventStreamRef;
typedef const struct __FSEventStream* ConstFSEventStreamRef;
typedef uint32_t FSEventStreamCreateFlags;
typedef uint32_t FSEventStreamEventFlags;
typedef uint64_t FSEventStreamEventId;

typedef struct {
  CFIndex version;
  void* info;
  const void* (*retain)(const void* info);
  void (*release)(const void* info);
  CFStringRef (*copyDescription)(const void* info);
} FSEventStreamContext;

typedef void (*FSEventStreamCallback)(ConstFSEventStreamRef stream, void* info, size_t numEvents, void* eventPaths,
                                      const FSEventStreamEventFlags eventFlags[],
                                      const FSEventStreamEventId eventIds[]);

enum {
  kFSEventStreamCreateFlagUseCFTypes = 0x01,
  kFSEventStreamCreateFlagNoDefer = 0x02,
  kFSEventStreamCreateFlagWatchRoot = 0x04,
  kFSEventStreamCreateFlagIgnoreSelf = 0x08,
  kFSEventStreamCreateFlagFileEvents = 0x10,
};

enum {
  kFSEventStreamEventFlagNone = 0,
  kFSEventStreamEventFlagMustScanSubDirs = 0x01,
  kFSEventStreamEventFlagUserDropped = 0x02,
  kFSEventStreamEventFlagKernelDropped = 0x04,
  kFSEventStreamEventFlagEventIdsWrapped = 0x08,
  kFSEventStreamEventFlagHistoryDone = 0x10,
  kFSEventStreamEventFlagRootChanged = 0x20,
  kFSEventStreamEventFlagMount = 0x40,
  kFSEventStreamEventFlagUnmount = 0x80,
  kFSEventStreamEventFlagItemCreated = 0x100,
  kFSEventStreamEventFlagItemRemoved = 0x200,
  kFSEventStreamEventFlagItemInodeMetaMod = 0x400,
  kFSEventStreamEventFlagItemRenamed = 0x800,
  kFSEventStreamEventFlagItemModified = 0x1000,
  kFSEventStreamEventFlagItemIsFile = 0x10000,
  kFSEventStreamEventFlagItemIsDir = 0x20000,
  kFSEventStreamEventFlagItemIsSymlink = 0x40000,
};

#define kFSEventStreamEventIdSinceNow ((FSEventStreamEventId)0xFFFFFFFFFFFFFFFFULL)

/* NULL for no callback, no paths or UseCFTypes. The paths are a CFArray of CFStrings. */
ZR_FSE_EXPORT FSEventStreamRef FSEventStreamCreate(CFAllocatorRef allocator, FSEventStreamCallback callback,
                                                   FSEventStreamContext* context, CFArrayRef pathsToWatch,
                                                   FSEventStreamEventId sinceWhen, CFTimeInterval latency,
                                                   FSEventStreamCreateFlags flags);
ZR_FSE_EXPORT void FSEventStreamSetDispatchQueue(FSEventStreamRef stream, void* queue);
/* False without a queue, after Invalidate, or when inotify refuses. */
ZR_FSE_EXPORT Boolean FSEventStreamStart(FSEventStreamRef stream);
/* After it returns no further callback begins (one already running finishes). */
ZR_FSE_EXPORT void FSEventStreamStop(FSEventStreamRef stream);
ZR_FSE_EXPORT void FSEventStreamInvalidate(FSEventStreamRef stream);
ZR_FSE_EXPORT void FSEventStreamRetain(FSEventStreamRef stream);
ZR_FSE_EXPORT void FSEventStreamRelease(FSEventStreamRef stream);

/* Test controls. */
/* Delivers one batch of n events (paths and flags) to every started stream that watches
 * root (a canonical path), through its queue as a real batch goes; the number of
 * streams reached. */
ZR_FSE_EXPORT int zrfse_inject(const char* root, size_t n, const char* const* paths, const uint32_t* flags);
/* The next delivery that is about to call a callback waits on the queue until
 * zrfse_release_delivery. */
ZR_FSE_EXPORT void zrfse_hold_next_delivery(void);
/* Waits at most seconds for a delivery to be held; 1 when one is. */
ZR_FSE_EXPORT int zrfse_wait_held(double seconds);
ZR_FSE_EXPORT void zrfse_release_delivery(void);
/* Streams created and not yet freed. */
ZR_FSE_EXPORT int zrfse_live_streams(void);

#ifdef __cplusplus
}
#endif

#endif
