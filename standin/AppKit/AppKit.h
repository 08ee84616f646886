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

/* Windows (handles are NSWindow objects). The user's actions go into the desktop's
 * input as presses, drags and releases at the window's places; the application sees them
 * once it takes its events (zrak_settle, or its run loop). Each answers 0 when the window
 * has no such place. The user clicks the close (0), minimise (1) or zoom (2) button;
 * drags the title bar by (dx, dy) desktop points (y down); double-clicks the title bar;
 * drags an edge (0 left, 1 right, 2 top, 3 bottom) by d points right or down. */
__attribute__((visibility("default"))) int zrak_click_window_button(void* window, int which);
__attribute__((visibility("default"))) int zrak_drag_title_bar(void* window, double dx, double dy);
__attribute__((visibility("default"))) int zrak_double_click_title_bar(void* window);
__attribute__((visibility("default"))) int zrak_drag_window_edge(void* window, int edge, double d);
/* What the window server shows of a window: its frame (desktop points, top-left), level,
 * place among the windows on screen (0 frontmost, -1 not on screen), key, main, visible
 * (occlusion: some part of it shows), full screen and minimised. */
struct zrak_window_info {
  double frame[4];
  long level, order;
  int key, main, visible, fullScreen, minimized;
};
__attribute__((visibility("default"))) int zrak_window_info(void* window, struct zrak_window_info* out);

/* How often a view's input context was asked to discard its marked text and to
 * invalidate its character coordinates (both 0 before the view has a context). */
__attribute__((visibility("default"))) void zrak_text_input_counts(void* view, int* discards, int* invalidations);

#ifdef __cplusplus
}
#endif

#endif
