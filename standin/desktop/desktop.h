/* The virtual desktop shared by the graphics, accessibility and workspace stand-ins
 * (libdesktop.so). One process-wide state; tests drive it with the C calls below,
 * whole-program runs with a JSON scenario named by ZR_DESKTOP_SCENARIO, read on the
 * first use of the desktop (or by zrd_load_scenario).
 *
 * Geometry is in global points: origin at the main display's top left, y down. A
 * display's framebuffer is RGBA, 8 bits per channel, (width × scale) × (height × scale)
 * pixels, rows top to bottom, unpremultiplied.
 *
 * Scenario format (every key optional):
 *   {
 *     "displays": [ {"id": 1, "bounds": [x, y, w, h], "scale": 2,
 *                    "fill": [r, g, b, a] | "png": "file.png",
 *                    "text": [ {"font": "/usr/share/fonts/.../DejaVuSans.ttf", "size": 16,
 *                               "color": [r, g, b, a], "background": [r, g, b, a],
 *                               "at": [x, y], "text": "UTF-8"} ]} ],
 *     "pointer": [x, y],
 *     "modifiers": 0,
 *     "permissions": {"accessibility": true, "screenRecording": false},
 *     "apps": [ {"name": "Notes", "bundleId": "com.example.notes", "pid": 42,
 *                "frontmost": true,
 *                "elements": [ {"role": "AXWindow", "subrole": "", "title": "", "value": "",
 *                               "frame": [x, y, w, h], "delay": 0.0,
 *                               "errors": {"AXValue": -25204},
 *                               "children": [ ...elements... ]} ]} ]
 *   }
 * A relative "png" or "font" path is taken from the scenario file's folder. Fills run in
 * the order fill, png, text. */
#ifndef ZR_STANDIN_DESKTOP_H
#define ZR_STANDIN_DESKTOP_H

#include <stddef.h>
#include <stdint.h>

#define ZR_DESKTOP_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

enum { zrd_permission_accessibility = 0, zrd_permission_screen_recording = 1 };

/* Forgets everything: no displays, apps, elements, permissions, counts or records. */
ZR_DESKTOP_EXPORT void zrd_reset(void);
/* Resets, then builds the state the scenario file describes; 0 on success, else -1
 * (the message is in zrd_last_error). */
ZR_DESKTOP_EXPORT int zrd_load_scenario(const char* path);
ZR_DESKTOP_EXPORT const char* zrd_last_error(void);

/* Displays: the first one added is the main display. Returns 0, or -1 for a taken id
 * or an empty size. */
ZR_DESKTOP_EXPORT int zrd_add_display(uint32_t id, double x, double y, double w, double h, double scale);
ZR_DESKTOP_EXPORT int zrd_fill_color(uint32_t id, uint8_t r, uint8_t g, uint8_t b, uint8_t a);
/* Copies the PNG into the framebuffer from its top left (clipped); -1 when unreadable. */
ZR_DESKTOP_EXPORT int zrd_fill_png(uint32_t id, const char* path);
/* Draws one line of UTF-8 text with the font file at size pixels (of the framebuffer):
 * (x, y) is the top left of the line box in the display's points; the box (font
 * ascender to descender, pen advance wide) is first filled with bg unless bg's alpha is 0,
 * then the glyphs are blended in fg. Returns 0, or -1 for an unknown display, an
 * unreadable font or invalid UTF-8. */
ZR_DESKTOP_EXPORT int zrd_draw_text(uint32_t id, const char* font, double size, const uint8_t fg[4],
                                    const uint8_t bg[4], double x, double y, const char* utf8);
/* The framebuffer of a display (NULL when unknown) and its size in pixels; valid until
 * the next reset or scenario load. */
ZR_DESKTOP_EXPORT uint8_t* zrd_framebuffer(uint32_t id, size_t* width, size_t* height);
/* Displays containing the point, up to max ids; returns the count found. */
ZR_DESKTOP_EXPORT uint32_t zrd_displays_at(double x, double y, uint32_t* ids, uint32_t max);
/* Bounds in points; 0 for an unknown display. */
ZR_DESKTOP_EXPORT int zrd_display_bounds(uint32_t id, double* xywh);

ZR_DESKTOP_EXPORT void zrd_set_pointer(double x, double y);
ZR_DESKTOP_EXPORT void zrd_get_pointer(double* x, double* y);
ZR_DESKTOP_EXPORT void zrd_set_modifiers(uint64_t flags);
ZR_DESKTOP_EXPORT uint64_t zrd_modifiers(void);

/* Applications; the frontmost flag moves to this one when set. */
ZR_DESKTOP_EXPORT int zrd_add_app(const char* name, const char* bundle_id, int32_t pid, int frontmost);
/* The frontmost application's pid, 0 when none. */
ZR_DESKTOP_EXPORT int32_t zrd_frontmost_pid(void);
/* Copies name / bundle id (UTF-8) of an application; 0 when unknown. */
ZR_DESKTOP_EXPORT int zrd_app_info(int32_t pid, const char** name, const char** bundle_id);

/* Accessibility elements: ids start at 1; parent 0 puts the element at the top of the
 * application's tree. Returns the new id, or 0 for an unknown application or parent. */
ZR_DESKTOP_EXPORT uint64_t zrd_add_element(int32_t pid, uint64_t parent, const char* role, double x, double y,
                                           double w, double h);
/* Sets a text attribute ("AXRole", "AXSubrole", "AXTitle", "AXValue"); 0 when unknown. */
ZR_DESKTOP_EXPORT int zrd_set_text(uint64_t element, const char* attribute, const char* utf8);
/* Seconds the element takes to answer any request. */
ZR_DESKTOP_EXPORT int zrd_set_delay(uint64_t element, double seconds);
/* The error code a request for attribute answers (0 removes it). */
ZR_DESKTOP_EXPORT int zrd_set_error(uint64_t element, const char* attribute, int32_t code);
/* The deepest element whose frame holds the point, frontmost application first, then
 * the others in the order added; 0 when none. *pid gets its application. */
ZR_DESKTOP_EXPORT uint64_t zrd_element_at(double x, double y, int32_t* pid);
ZR_DESKTOP_EXPORT int32_t zrd_element_pid(uint64_t element);
ZR_DESKTOP_EXPORT double zrd_element_delay(uint64_t element);
/* The element's error for attribute, 0 when none. */
ZR_DESKTOP_EXPORT int32_t zrd_element_error(uint64_t element, const char* attribute);
/* A text attribute as UTF-8; 0 when the element lacks it. */
ZR_DESKTOP_EXPORT int zrd_element_text(uint64_t element, const char* attribute, const char** utf8);
ZR_DESKTOP_EXPORT int zrd_element_frame(uint64_t element, double* xywh);
ZR_DESKTOP_EXPORT uint64_t zrd_element_parent(uint64_t element);
/* Records a set request (attribute and the value's description). */
ZR_DESKTOP_EXPORT void zrd_record_set(uint64_t element, const char* attribute, const char* value);
/* The n-th recorded set request as "element attribute value"; NULL past the end. */
ZR_DESKTOP_EXPORT const char* zrd_recorded_set(size_t n);

/* Permissions: granted flags and how often they were prompted for / requested. */
ZR_DESKTOP_EXPORT void zrd_set_permission(int which, int granted);
ZR_DESKTOP_EXPORT int zrd_permission(int which);
ZR_DESKTOP_EXPORT void zrd_count_prompt(int which);
ZR_DESKTOP_EXPORT int zrd_prompts(int which);
ZR_DESKTOP_EXPORT void zrd_count_request(int which);
ZR_DESKTOP_EXPORT int zrd_requests(int which);

#ifdef __cplusplus
}
#endif

#endif
