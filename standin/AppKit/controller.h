/* Test controls of the AppKit stand-in's application-wide services (controller.cpp). */
#ifndef ZR_STANDIN_APPKIT_CONTROLLER_H
#define ZR_STANDIN_APPKIT_CONTROLLER_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The type (0 critical, 10 informational) of the open attention request with that id;
 * -1 when none is open (never made, or cancelled). */
__attribute__((visibility("default"))) long zrak_attention_request(long id);
/* About panels shown so far, and the options of the last one as a JSON object: each
 * entry's text, an attributed string as {"attributed": text}; "" before the first. */
__attribute__((visibility("default"))) int zrak_about_panels(void);
__attribute__((visibility("default"))) const char* zrak_about_options(void);
/* How many times the Dock tile was told to display. */
__attribute__((visibility("default"))) int zrak_dock_displays(void);
/* The n-th recent document's path, most recent first; NULL past the end. */
__attribute__((visibility("default"))) const char* zrak_recent_document(size_t n);

#ifdef __cplusplus
}
#endif

#endif
