/* Test controls of the AppKit stand-in (libAppKit.so) for its fonts and defaults. */
#ifndef ZR_STANDIN_APPKIT_H
#define ZR_STANDIN_APPKIT_H

#ifdef __cplusplus
extern "C" {
#endif

/* Hides a class ("NSFont", "NSUserDefaults": objc_getClass answers nil) or one of its
 * methods ("NSFont systemFontOfSize:weight:": respondsToSelector: answers NO and the
 * method answers nil or 0). zrak_show_all undoes every hiding. */
__attribute__((visibility("default"))) void zrak_hide(const char* what);
__attribute__((visibility("default"))) void zrak_show_all(void);
/* The defaults store behind NSUserDefaults: an integer under a key, or no value. */
__attribute__((visibility("default"))) void zrak_set_default_integer(const char* key, long long value);
__attribute__((visibility("default"))) void zrak_remove_default(const char* key);
/* A text under a key (stringForKey:), e.g. "AppleActionOnDoubleClick". */
__attribute__((visibility("default"))) void zrak_set_default_string(const char* key, const char* value);
/* The families of NSFont's system fonts (NULL: DejaVu Sans, DejaVu Sans Mono). */
__attribute__((visibility("default"))) void zrak_set_system_families(const char* proportional, const char* mono);

/* Sends the events waiting in NSApp's queue (the desktop's input) and runs the work
 * queued for later turns of the main run loop (full-screen and occlusion notices), until
 * none is left (main thread); answers how many ran. */
__attribute__((visibility("default"))) int zrak_settle(void);

#ifdef __cplusplus
}
#endif

#endif
