/* Panels of the virtual desktop: the AppKit stand-in's open and save panels and alerts
 * are answered from the desktop's panel script, the steps a user takes, in the order a
 * test (or another thread) scripted them; and every panel shown is recorded.
 *
 * A step goes to the most recently shown panel that is still open. Steps scripted while
 * no panel is open wait for the next one; a panel with no step waits (a modal one keeps
 * its session running, a sheet stays on its window) until one is scripted.
 *
 *   const char* paths[] = {"/tmp/a.txt"};
 *   zrd_panel_step ok = {zrd_step_ok, 0, NULL, paths, 1};
 *   zrd_panel_script(&ok);
 *
 * Thread-safe: steps may be scripted from any thread while the main thread runs a panel. */
#ifndef ZR_STANDIN_DESKTOP_PANELS_H
#define ZR_STANDIN_DESKTOP_PANELS_H

#include "standin/desktop/desktop.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  /* The panel's OK: an open panel chooses paths (none given: nothing chosen); a save
   * panel saves to paths[0], or with no path to its folder and name field; an alert
   * takes its first button. */
  zrd_step_ok = 0,
  /* The panel's Cancel; an alert takes it as the Escape key. */
  zrd_step_cancel = 1,
  /* A click on the button at index (open and save panels: 0 OK, 1 Cancel). */
  zrd_step_button = 2,
  /* A key press, text "\r" (Return) or "\x1b" (Escape): an alert's button whose key
   * equivalent it is (no such button: nothing happens); Return is an open or save
   * panel's OK, Escape its Cancel. */
  zrd_step_key = 3,
  /* Text typed into the alert's accessory text field, replacing what it held. */
  zrd_step_type = 4,
  /* A click on the alert's check box (its suppression button), when it shows one. */
  zrd_step_toggle = 5,
};

typedef struct {
  int kind;
  int index;                /* zrd_step_button */
  const char* text;         /* zrd_step_key, zrd_step_type */
  const char* const* paths; /* zrd_step_ok */
  size_t npaths;
} zrd_panel_step;

/* Appends a copy of the step to the script and tells the listener. */
ZR_DESKTOP_EXPORT void zrd_panel_script(const zrd_panel_step* step);
/* Takes the next step (its texts are valid until the next take); 0 when none is left. */
ZR_DESKTOP_EXPORT int zrd_panel_take_step(zrd_panel_step* out);
ZR_DESKTOP_EXPORT size_t zrd_panel_steps_left(void);
/* The AppKit stand-in's hook, called (on the scripting thread) after each new step. */
typedef void (*zrd_panel_listener)(void);
ZR_DESKTOP_EXPORT void zrd_set_panel_listener(zrd_panel_listener f);

/* Panels shown: kind ("open", "save", "alert"), mode ("sheet" or "modal"), the parent
 * window of a sheet (0 for a modal panel) and the settings the panel held when shown,
 * as a JSON object of the settings that were sent (format in standin/AppKit/panels.cpp). */
ZR_DESKTOP_EXPORT void zrd_record_panel(const char* kind, const char* mode, uintptr_t parent, const char* settings);
ZR_DESKTOP_EXPORT size_t zrd_panel_count(void);
/* The n-th panel shown; 0 past the end. Texts are valid until the next reset. */
ZR_DESKTOP_EXPORT int zrd_panel(size_t n, const char** kind, const char** mode, uintptr_t* parent,
                                const char** settings);
/* Forgets the script and the records (zrd_reset does this too). */
ZR_DESKTOP_EXPORT void zrd_panel_reset(void);

#ifdef __cplusplus
}
#endif

#endif
