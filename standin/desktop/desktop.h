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
 *                    "rotation": 90, "builtin": true, "name": "Built-in Display",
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
 *                               "focused": true, "selection": [location, length],
 *                               "mode": "normal" | "ignoresWrites" | "valueUnreadable",
 *                               "advance": 8, "lineHeight": 0,
 *                               "children": [ ...elements... ]} ]} ],
 *     "modifierSchedule": [ {"after": 0.1, "flags": 0} ],
 *     "capture": {"outcome": "image" | "error" | "never", "delay": 0.0, "error": "text"},
 *     "network": {"status": 1, "expensive": false, "constrained": false},
 *     "power": "battery" | "ac",
 *     "dock": {"edge": "bottom" | "left" | "right", "size": 64},
 *     "appearance": {"dark": false, "accent": [r, g, b, a], "darkAccent": [r, g, b, a],
 *                    "reduceMotion": false, "reduceTransparency": false,
 *                    "increaseContrast": false},
 *     "languages": ["fr-FR", "en-US"],
 *     "region": "fr_FR"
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

/* Forgets everything: no displays, apps, elements, permissions, counts, records or
 * stream (the attached tap stays, enabled). */
ZR_DESKTOP_EXPORT void zrd_reset(void);
/* Resets, then builds the state the scenario file describes; 0 on success, else -1
 * (the message is in zrd_last_error). */
ZR_DESKTOP_EXPORT int zrd_load_scenario(const char* path);
ZR_DESKTOP_EXPORT const char* zrd_last_error(void);

/* Displays: the first one added is the main display. Returns 0, or -1 for a taken id
 * or an empty size. */
ZR_DESKTOP_EXPORT int zrd_add_display(uint32_t id, double x, double y, double w, double h, double scale);
/* Removes every display (the rest of the desktop stays). */
ZR_DESKTOP_EXPORT void zrd_clear_displays(void);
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
/* Every display's id, the main display first, up to max; returns the count (all of
 * them when ids is NULL). */
ZR_DESKTOP_EXPORT uint32_t zrd_display_ids(uint32_t* ids, uint32_t max);
/* Bounds in points; 0 for an unknown display. */
ZR_DESKTOP_EXPORT int zrd_display_bounds(uint32_t id, double* xywh);
/* A display's rotation (degrees), built-in flag and name (none at first: 0, 0, "").
 * Setting answers 0, or -1 for an unknown display; reading answers 0 for one, and the
 * name stays valid until the calling thread's next read. */
ZR_DESKTOP_EXPORT int zrd_set_display_info(uint32_t id, double rotation, int builtin, const char* name);
ZR_DESKTOP_EXPORT int zrd_display_info(uint32_t id, double* rotation, int* builtin, const char** name);
/* The Dock along an edge of the main display (zrd_dock_none by default), size points
 * thick: the main display's visible frame leaves it out. */
enum { zrd_dock_none = 0, zrd_dock_bottom = 1, zrd_dock_left = 2, zrd_dock_right = 3 };
ZR_DESKTOP_EXPORT void zrd_set_dock(int edge, double size);
ZR_DESKTOP_EXPORT int zrd_dock(double* size);

ZR_DESKTOP_EXPORT void zrd_set_pointer(double x, double y);
ZR_DESKTOP_EXPORT void zrd_get_pointer(double* x, double* y);
ZR_DESKTOP_EXPORT void zrd_set_modifiers(uint64_t flags);
ZR_DESKTOP_EXPORT uint64_t zrd_modifiers(void);

/* Applications; the frontmost flag moves to this one when set. */
ZR_DESKTOP_EXPORT int zrd_add_app(const char* name, const char* bundle_id, int32_t pid, int frontmost);
/* The frontmost application's pid, 0 when none. */
ZR_DESKTOP_EXPORT int32_t zrd_frontmost_pid(void);
/* Makes the application frontmost; 0 leaves none in front. 0 for an unknown pid. */
ZR_DESKTOP_EXPORT int zrd_set_frontmost(int32_t pid);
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

/* Held modifiers over time: after the given seconds (from now) the held flags become
 * flags. Entries apply in time order when the modifiers are next read. */
ZR_DESKTOP_EXPORT void zrd_schedule_modifiers(double after_seconds, uint64_t flags);

/* The event stream. Injected hardware events and events posted with CGEventPost (from
 * any thread) enter one stream in order; each is offered to the event tap when one is
 * attached, enabled and asks for its type, else it goes to the frontmost application
 * untapped. An injected flags-changed event sets the held modifiers to its flags; an
 * injected mouse event moves the pointer to its location. A tap-disabled notice
 * switches the tap off and is then delivered to it (as the system tells a tap it
 * disabled). Types and flags are CoreGraphics'. */
enum {
  zrd_event_left_down = 1,
  zrd_event_left_up = 2,
  zrd_event_right_down = 3,
  zrd_event_right_up = 4,
  zrd_event_mouse_moved = 5,
  zrd_event_left_dragged = 6,
  zrd_event_right_dragged = 7,
  zrd_event_key_down = 10,
  zrd_event_key_up = 11,
  zrd_event_flags_changed = 12,
  zrd_event_scroll = 22,
  zrd_event_other_down = 25,
  zrd_event_other_up = 26,
  zrd_event_other_dragged = 27
};
#define ZRD_TAP_DISABLED_BY_TIMEOUT 0xFFFFFFFEu
#define ZRD_TAP_DISABLED_BY_USER_INPUT 0xFFFFFFFFu
typedef struct zrd_event {
  uint32_t type;
  uint64_t flags;
  double x, y;        /* location in global points */
  int64_t keycode;    /* integer field 9 */
  int64_t autorepeat; /* integer field 8 */
  int64_t button;     /* integer field 3 */
  int posted;         /* set by the stream: 1 when it came through CGEventPost */
  double at;          /* set by the stream: seconds (monotonic) when it entered */
} zrd_event;
/* What became of an event of the stream. */
/* zrd_hotkey: an injected key-down that matched a registered hot key; it was taken out
 * of the stream before the tap and the applications, and went to the hot key's owner. */
enum { zrd_pending = -1, zrd_swallowed = 0, zrd_passed = 1, zrd_untapped = 2, zrd_hotkey = 3 };

/* Adds a hardware event to the stream; returns its number (from 1). */
ZR_DESKTOP_EXPORT uint64_t zrd_inject(const zrd_event* e);
/* Adds a posted event (CGEventPost); returns its number. */
ZR_DESKTOP_EXPORT uint64_t zrd_post(const zrd_event* e);
/* Events in the stream since the last reset. */
ZR_DESKTOP_EXPORT size_t zrd_stream_length(void);
/* The n-th event (from 0) as delivered (the event the tap returned, else as it came
 * in) and its outcome; 0 past the end. */
ZR_DESKTOP_EXPORT int zrd_delivered(size_t n, zrd_event* e, int* outcome);
/* Waits until no event of the stream is pending, at most timeout seconds; 1 when none is. */
ZR_DESKTOP_EXPORT int zrd_wait_idle(double timeout);

/* The tap, for the CoreGraphics stand-in: one at a time (a new one replaces the old).
 * fn is called with the desktop locked and must only queue the event; the tap answers
 * each number with zrd_tap_answer (NULL: swallowed). The tap survives zrd_reset. */
typedef void (*zrd_tap_fn)(void* ctx, uint64_t number, const zrd_event* e);
ZR_DESKTOP_EXPORT void zrd_tap_attach(void* ctx, uint64_t mask, zrd_tap_fn fn);
ZR_DESKTOP_EXPORT void zrd_tap_detach(void* ctx);
ZR_DESKTOP_EXPORT void zrd_tap_set_enabled(void* ctx, int on);
/* 1 enabled, 0 disabled, -1 no tap. */
ZR_DESKTOP_EXPORT int zrd_tap_enabled(void);
ZR_DESKTOP_EXPORT void zrd_tap_answer(uint64_t number, const zrd_event* returned);

/* Windows: handles made by the AppKit stand-in (it registers the factory when it
 * loads; 0 before), whose window messages are recorded. */
typedef uintptr_t (*zrd_window_factory)(void);
ZR_DESKTOP_EXPORT void zrd_set_window_factory(zrd_window_factory f);
ZR_DESKTOP_EXPORT uintptr_t zrd_new_window(void);
ZR_DESKTOP_EXPORT void zrd_record_window_call(uintptr_t window, const char* selector, const char* args);
/* The n-th recorded window message; 0 past the end. */
ZR_DESKTOP_EXPORT int zrd_window_call(size_t n, uintptr_t* window, const char** selector, const char** args);

/* "open" requests (what was asked to be opened, as text). Records go to a file of the
 * process that loaded the desktop first (named by ZRD_OPEN_LOG, its identity in
 * ZRD_OPEN_LOG_ID, which that process sets and its children inherit), so the stand-in
 * `open` program, started by the program under test, records into its parent's list;
 * the file goes when that process ends. The text returned is valid until the next
 * call. */
ZR_DESKTOP_EXPORT void zrd_record_open(const char* target);
ZR_DESKTOP_EXPORT const char* zrd_open_request(size_t n);
ZR_DESKTOP_EXPORT const char* zrd_open_log(void);
/* A new folder (0700) of the calling process in the temporary folder ($TMPDIR, else
 * /tmp), named prefix and six random characters, which goes as the open log does:
 * once that process and every copy of it forked since have ended, however they end
 * (a signal to its process group included), by name only while the name is still
 * that folder, with the names listed in inside (NULL-terminated; NULL for none)
 * removed from it first. The temporary folder is opened at its first use (of each
 * $TMPDIR) and held: whatever is put in place of its path since gets nothing. Its
 * path, valid for the process's life; NULL when it cannot be made. */
ZR_DESKTOP_EXPORT const char* zrd_own_temporary_folder(const char* prefix, const char* const* inside);
/* Tests: hook runs in the calling process as soon as it knows an entry of its own (the
 * open log, a folder of its own) is made, with the entry's path; NULL for none. */
ZR_DESKTOP_EXPORT void zrd_set_own_entry_made_hook(void (*hook)(const char* path));

/* Screenshots (the screen-capture stand-in). A request is answered after delay seconds
 * with an image, with an error carrying description, or never; without the
 * screen-recording permission always with an error. */
enum { zrd_capture_image = 0, zrd_capture_error = 1, zrd_capture_never = 2 };
ZR_DESKTOP_EXPORT void zrd_set_capture(int outcome, double delay, const char* description);
/* The answer for a request arriving now; *description is valid until the next set or
 * reset. Counts the request. */
ZR_DESKTOP_EXPORT int zrd_capture_request(double* delay, const char** description);
/* Marks a request's handler as released. */
ZR_DESKTOP_EXPORT void zrd_capture_finished(void);
/* Requests since the last reset; *finished gets how many handlers were released. */
ZR_DESKTOP_EXPORT int zrd_captures(int* finished);
/* The pixels under a rectangle of global points, unpremultiplied RGBA, at the scale of
 * the display holding the rectangle's centre (else of the first display it overlaps,
 * else 1): round(w × scale) × round(h × scale), transparent where no display is. The
 * buffer comes from malloc (NULL for an empty size); the caller frees it. */
ZR_DESKTOP_EXPORT uint8_t* zrd_capture_pixels(double x, double y, double w, double h, size_t* pw, size_t* ph);

/* The focused element and text fields. Ranges are in UTF-16 code units of AXValue. */
enum { zrd_field_normal = 0, zrd_field_ignores_writes = 1, zrd_field_value_unreadable = 2 };
/* 0 clears the focus; returns 0 for an unknown element. */
ZR_DESKTOP_EXPORT int zrd_set_focus(uint64_t element);
ZR_DESKTOP_EXPORT uint64_t zrd_focused(void);
/* A negative length removes the selection (the field then reports no range). Returns 0
 * for an unknown element or a range outside the value. */
ZR_DESKTOP_EXPORT int zrd_set_selection(uint64_t element, int64_t location, int64_t length);
/* 0 when the element has no selection. */
ZR_DESKTOP_EXPORT int zrd_selection(uint64_t element, int64_t* location, int64_t* length);
/* The selected text as UTF-8 (valid until the element changes); 0 without a selection. */
ZR_DESKTOP_EXPORT int zrd_selected_text(uint64_t element, const char** utf8);
/* normal: a write replaces the selection and leaves the caret after it; ignores writes:
 * a write is accepted and changes nothing; value unreadable: writes work, AXValue
 * cannot be read. */
ZR_DESKTOP_EXPORT int zrd_set_field_mode(uint64_t element, int mode);
ZR_DESKTOP_EXPORT int zrd_field_mode(uint64_t element);
/* Writes utf8 over the selection as the field's mode says; 1 when accepted. */
ZR_DESKTOP_EXPORT int zrd_replace_selection(uint64_t element, const char* utf8);
/* Edit commands: a key-down with Command alone (no Shift, Control or Option) that
 * reaches another application than the one holding the AppKit stand-in's hooks, while
 * the focused element belongs to the frontmost application. Key code 8 (C) copies: the
 * selection's text (none: nothing) goes to the general pasteboard as another
 * application's copy ("public.utf8-plain-text"), delay seconds later, or never with
 * zrd_copy_ignored. Key code 9 (V) pastes: the pasteboard's first plain text replaces
 * the selection whatever the field's mode (nothing without plain text). Both run on a
 * thread of their own; a reset drops what is still under way. Default: copies at once. */
enum { zrd_copy_answers = 0, zrd_copy_ignored = 1 };
ZR_DESKTOP_EXPORT void zrd_set_copy(int outcome, double delay);
/* Characters of AXValue sit in boxes on lines from the frame's top left, advance points
 * apart (8 unless set); a line feed (a box without width) starts the next line, line
 * height below (0, the default: the frame's height). */
ZR_DESKTOP_EXPORT int zrd_set_advance(uint64_t element, double points);
ZR_DESKTOP_EXPORT int zrd_set_line_height(uint64_t element, double points);
/* The box of a range in global points: the union of its characters' boxes (an empty
 * range: a caret box without width at its start); 0 for an unknown element or a range
 * outside the value. */
ZR_DESKTOP_EXPORT int zrd_bounds_for_range(uint64_t element, int64_t location, int64_t length, double* xywh);
/* The UTF-16 range of the character whose box holds the point, else of the nearest one
 * on the point's line, else of the nearest one; 0 when no character has a box. */
ZR_DESKTOP_EXPORT int zrd_char_at(uint64_t element, double x, double y, int64_t* location, int64_t* length);
/* The value's text in the range (cut at the value's end; valid until the calling thread's
 * next text answer); 0 for a range that starts outside the value. */
ZR_DESKTOP_EXPORT int zrd_string_for_range(uint64_t element, int64_t location, int64_t length, const char** utf8);

/* Web areas: an element with role "AXWebArea". Its paragraphs are its descendants with
 * role "AXStaticText" and a value, in tree order, laid out as above; a text position is
 * a paragraph (its element) and a code-point offset from 0 to the paragraph's length.
 * Calls taking positions answer 0 for a position that is not on the page. */
/* The web area holding the element (itself or an ancestor); 0 when none. */
ZR_DESKTOP_EXPORT uint64_t zrd_web_area(uint64_t element);
/* The position of the character under the point in the topmost paragraph whose frame
 * holds it; failing a hit, the nearest character of the point's line, else the nearest
 * character (so a point in a paragraph's margin gets a character beside it). */
ZR_DESKTOP_EXPORT int zrd_web_position_at(uint64_t area, double x, double y, uint64_t* para, int64_t* offset);
/* The position after: the next offset, the next paragraph's start after a paragraph's
 * end; none after the page's last character. */
ZR_DESKTOP_EXPORT int zrd_web_next(uint64_t area, uint64_t para, int64_t offset, uint64_t* next_para,
                                   int64_t* next_offset);
/* 1 when the first position is not after the second, 0 when it is, -1 when unknown. */
ZR_DESKTOP_EXPORT int zrd_web_order(uint64_t area, uint64_t p1, int64_t o1, uint64_t p2, int64_t o2);
/* The text between two positions (either order), paragraphs joined by line feeds, as
 * the page holds it (no-break spaces stay); valid until the thread's next text answer. */
ZR_DESKTOP_EXPORT int zrd_web_text(uint64_t area, uint64_t p1, int64_t o1, uint64_t p2, int64_t o2,
                                   const char** utf8);
/* The union of the character boxes between two positions; 0 when there is none. */
ZR_DESKTOP_EXPORT int zrd_web_bounds(uint64_t area, uint64_t p1, int64_t o1, uint64_t p2, int64_t o2, double* xywh);
ZR_DESKTOP_EXPORT int zrd_web_paragraph_length(uint64_t area, uint64_t para, int64_t* length);
/* The word holding the offset, else the next word to its right in the paragraph. */
ZR_DESKTOP_EXPORT int zrd_web_word(uint64_t area, uint64_t para, int64_t offset, int64_t* start, int64_t* end);

/* AXManualAccessibility writes to an application, counted per pid. */
ZR_DESKTOP_EXPORT void zrd_record_manual(int32_t pid);
ZR_DESKTOP_EXPORT int zrd_manual_count(int32_t pid);
/* The application runs again under new_pid (its elements with it; frontmost stays);
 * -1 for an unknown pid or a taken new one. */
ZR_DESKTOP_EXPORT int zrd_relaunch_app(int32_t pid, int32_t new_pid);
/* Accessibility requests as the stand-in saw them: "<element> <attribute>[ <parameter>]". */
ZR_DESKTOP_EXPORT void zrd_record_request(const char* what);
ZR_DESKTOP_EXPORT size_t zrd_request_count(void);
ZR_DESKTOP_EXPORT const char* zrd_request(size_t n);

/* The general pasteboard, shared by every application (it survives zrd_reset). Its
 * contents are items, each an ordered list of types (pasteboard type identifiers)
 * holding bytes or promised by the application that wrote them. Clearing empties it
 * and adds one to the change count. Another application's copy is a clear followed by
 * items with data; its read is zrd_pasteboard_data. "NSFilenamesPboardType" holds
 * paths separated by line feeds. Texts and bytes answered stay valid until the calling
 * thread's next pasteboard answer. */
/* The writing application's hooks (the AppKit stand-in's): provide produces a promised
 * type by setting its data (zrd_pasteboard_set_data) and answers 1, or 0 for none; it
 * runs without the desktop locked. finished hears of the promises a clear dropped (each
 * once). */
typedef int (*zrd_pasteboard_provide_fn)(uintptr_t promise, size_t item, const char* type);
typedef void (*zrd_pasteboard_finished_fn)(const uintptr_t* promises, size_t count);
ZR_DESKTOP_EXPORT void zrd_pasteboard_set_hooks(zrd_pasteboard_provide_fn provide, zrd_pasteboard_finished_fn finished);
ZR_DESKTOP_EXPORT int64_t zrd_pasteboard_change_count(void);
/* Empties the pasteboard; answers the new change count. */
ZR_DESKTOP_EXPORT int64_t zrd_pasteboard_clear(void);
/* A new empty item at the end; answers its index. */
ZR_DESKTOP_EXPORT size_t zrd_pasteboard_add_item(void);
/* Sets a type's bytes (a new type goes to the item's end); 0 for an unknown item. */
ZR_DESKTOP_EXPORT int zrd_pasteboard_set_data(size_t item, const char* type, const void* bytes, size_t length);
/* Announces a type whose bytes the writer's provide hook produces on first read. */
ZR_DESKTOP_EXPORT int zrd_pasteboard_promise(size_t item, const char* type, uintptr_t promise);
ZR_DESKTOP_EXPORT size_t zrd_pasteboard_item_count(void);
/* The n-th type of an item; NULL past the end. */
ZR_DESKTOP_EXPORT const char* zrd_pasteboard_type(size_t item, size_t n);
/* The bytes of a type (a promise is produced first); 0 when there are none. */
ZR_DESKTOP_EXPORT int zrd_pasteboard_data(size_t item, const char* type, const uint8_t** bytes, size_t* length);
/* The next count writes of the writing application are refused (zrd_pasteboard_take_refusal
 * answers 1 for each, consuming it). */
ZR_DESKTOP_EXPORT void zrd_pasteboard_refuse_writes(int count);
ZR_DESKTOP_EXPORT int zrd_pasteboard_take_refusal(void);
/* Another application copies the same contents again right after the application's
 * next read (the application's side calls zrd_pasteboard_note_read after each read). */
ZR_DESKTOP_EXPORT void zrd_pasteboard_change_during_next_read(void);
ZR_DESKTOP_EXPORT void zrd_pasteboard_note_read(void);

/* Pasteboards by number: the general one above (zrd_board_general; the zrd_pasteboard_*
 * calls are its own) and the drag pasteboard (zrd_board_drag), which holds the items of
 * the running drag, or of the last one, until the next drag starts. Both have the same
 * model and share the writer's hooks. */
enum { zrd_board_general = 0, zrd_board_drag = 1 };
ZR_DESKTOP_EXPORT int64_t zrd_board_change_count(int board);
ZR_DESKTOP_EXPORT int64_t zrd_board_clear(int board);
ZR_DESKTOP_EXPORT size_t zrd_board_add_item(int board);
ZR_DESKTOP_EXPORT int zrd_board_set_data(int board, size_t item, const char* type, const void* bytes, size_t length);
ZR_DESKTOP_EXPORT int zrd_board_promise(int board, size_t item, const char* type, uintptr_t promise);
ZR_DESKTOP_EXPORT size_t zrd_board_item_count(int board);
ZR_DESKTOP_EXPORT const char* zrd_board_type(int board, size_t item, size_t n);
ZR_DESKTOP_EXPORT int zrd_board_data(int board, size_t item, const char* type, const uint8_t** bytes, size_t* length);

/* Drag and drop: one drag at a time, started by an application (the AppKit stand-in's
 * own, or another one a test plays) with the operations its source allows (AppKit's
 * operation bits: copy 1, move 16, ...); its items are on the drag pasteboard, which the
 * start empties. The user moves it (the pointer goes along), releases it over whatever
 * window is under the pointer, or cancels it (Escape). An application with a drag hook
 * hears, without the desktop locked (it must only queue work): zrd_drag_moved when the
 * drag moves over one of its windows, zrd_drag_exited when it leaves them (or is
 * cancelled over them), zrd_drag_dropped when it is released there (the application
 * then ends the drag with zrd_drag_end and the operation it took), and, as the drag's
 * source, zrd_drag_ended with the operation. Another application's windows take drops
 * as scripted: they read the listed types of every item (recorded, oldest first) and
 * answer the operation, masked by what the source allows; over a window of no hook and no
 * script, or no window, the drop ends with operation 0. */
enum { zrd_drag_moved = 0, zrd_drag_exited = 1, zrd_drag_dropped = 2, zrd_drag_ended = 3 };
typedef void (*zrd_drag_fn)(int what, double x, double y, uint64_t operation);
ZR_DESKTOP_EXPORT void zrd_set_drag_hook(int32_t pid, zrd_drag_fn fn);
/* 0 when a drag runs already. (x, y): where it starts, in global points. */
ZR_DESKTOP_EXPORT int zrd_drag_start(int32_t pid, uint64_t operations, double x, double y);
/* The running drag's source, allowed operations and place; 0 when none runs. */
ZR_DESKTOP_EXPORT int zrd_drag_state(int32_t* pid, uint64_t* operations, double* x, double* y);
ZR_DESKTOP_EXPORT void zrd_drag_move(double x, double y);
ZR_DESKTOP_EXPORT void zrd_drag_release(void);
ZR_DESKTOP_EXPORT void zrd_drag_cancel(void);
ZR_DESKTOP_EXPORT void zrd_drag_end(uint64_t operation);
/* The operation the last drag ended with; -1 while one runs or before the first. */
ZR_DESKTOP_EXPORT int64_t zrd_drag_result(void);
/* Another application's drop target (types NULL or count 0: it takes no drops). */
ZR_DESKTOP_EXPORT void zrd_set_drop_target(int32_t pid, const char* const* types, size_t count, uint64_t operation);
/* The n-th read of another application's drop since the last zrd_reset: item, type and
 * bytes (valid until the thread's next answer); 0 past the end. */
ZR_DESKTOP_EXPORT int zrd_dropped(size_t n, size_t* item, const char** type, const uint8_t** bytes, size_t* length);

/* The shell: URL schemes no application handles (every scheme is handled unless set
 * otherwise), files revealed in the file viewer (their paths, oldest first; NULL past
 * the end; valid until the thread's next answer), alert sounds played. */
ZR_DESKTOP_EXPORT void zrd_set_scheme_handled(const char* scheme, int handled);
ZR_DESKTOP_EXPORT int zrd_scheme_handled(const char* scheme);
ZR_DESKTOP_EXPORT void zrd_record_reveal(const char* path);
ZR_DESKTOP_EXPORT const char* zrd_revealed(size_t n);
ZR_DESKTOP_EXPORT void zrd_count_beep(void);
ZR_DESKTOP_EXPORT int zrd_beeps(void);

/* The machine (it survives zrd_reset). Its network path, as the Network stand-in's
 * monitors see it: set by a
 * test or scenario (status 1 satisfied, 2 unsatisfied, 3 satisfiable, 0 invalid;
 * expensive; constrained), else the real machine's (zrd_network_path answers 0). Every
 * set or clear calls each hook once with 1 (any thread, nothing locked), so a set equal
 * to the last still makes one update; a script change calls them with 0. Scripted: monitors that cannot be
 * created, and a first update held back until the hold is lifted. */
typedef void (*zrd_network_fn)(int path_changed);
ZR_DESKTOP_EXPORT void zrd_set_network_path(int status, int expensive, int constrained);
ZR_DESKTOP_EXPORT void zrd_clear_network_path(void);
ZR_DESKTOP_EXPORT int zrd_network_path(int* status, int* expensive, int* constrained);
ZR_DESKTOP_EXPORT void zrd_set_network_script(int fail_monitors, int hold_first);
ZR_DESKTOP_EXPORT void zrd_network_script(int* fail_monitors, int* hold_first);
ZR_DESKTOP_EXPORT void zrd_add_network_hook(zrd_network_fn fn);
/* The providing power source: zrd_power_ac 0, zrd_power_battery 1, or -1 (default):
 * the real machine's. */
enum { zrd_power_ac = 0, zrd_power_battery = 1 };
ZR_DESKTOP_EXPORT void zrd_set_power_source(int source);
ZR_DESKTOP_EXPORT int zrd_power_source(void);
/* The system's notices, posted on the calling thread through the AppKit stand-in's hook
 * (the workspace's sleep and wake, the distributed screen lock and unlock); 0 when no
 * hook is set. */
enum { zrd_notice_sleep = 0, zrd_notice_wake = 1, zrd_notice_lock = 2, zrd_notice_unlock = 3 };
typedef void (*zrd_notice_fn)(int notice);
ZR_DESKTOP_EXPORT void zrd_set_notice_hook(zrd_notice_fn fn);
ZR_DESKTOP_EXPORT int zrd_post_notice(int notice);
/* Live process activities (NSProcessInfo), oldest first, with their options and reason
 * (valid until the thread's next answer). */
ZR_DESKTOP_EXPORT uint64_t zrd_begin_activity(uint64_t options, const char* reason);
ZR_DESKTOP_EXPORT int zrd_end_activity(uint64_t id);
ZR_DESKTOP_EXPORT size_t zrd_activity_count(void);
ZR_DESKTOP_EXPORT int zrd_activity(size_t n, uint64_t* options, const char** reason);
/* The system's appearance (reset with the desktop): light or dark, the accent colour in
 * each (components as the colour reports them, which may lie outside 0..1; by default
 * the system's blue) and the accessibility display flags. Every change calls the hook
 * (the AppKit stand-in's, which posts the system's notices) on the calling thread, with
 * what changed. */
enum { zrd_changed_appearance = 0, zrd_changed_accent = 1, zrd_changed_accessibility = 2 };
typedef void (*zrd_appearance_fn)(int changed);
ZR_DESKTOP_EXPORT void zrd_set_appearance_hook(zrd_appearance_fn fn);
ZR_DESKTOP_EXPORT void zrd_set_dark(int dark);
ZR_DESKTOP_EXPORT int zrd_dark(void);
ZR_DESKTOP_EXPORT void zrd_set_accent(int dark, const double rgba[4]);
ZR_DESKTOP_EXPORT void zrd_accent(int dark, double rgba[4]);
ZR_DESKTOP_EXPORT void zrd_set_accessibility(int reduce_motion, int reduce_transparency, int increase_contrast);
ZR_DESKTOP_EXPORT void zrd_accessibility(int* reduce_motion, int* reduce_transparency, int* increase_contrast);
ZR_DESKTOP_EXPORT void zrd_appearance_reset(void);

/* Seconds since the last injected event (or since the desktop was first used). */
ZR_DESKTOP_EXPORT double zrd_seconds_since_input(void);

/* The user's settings (they survive zrd_reset; zrd_user_reset forgets them all). Texts
 * answered stay valid until the calling thread's next answer of these calls.
 * Languages and region, as the Foundation stand-in answers them: the preferred
 * languages (NULL unsets them: the stand-in then reads LANGUAGE and LANG), the
 * region's locale identifier (NULL: LANG's) and a first weekday that replaces the
 * locale's (1 Sunday … 7 Saturday; 0, the default: the locale's). */
ZR_DESKTOP_EXPORT void zrd_user_reset(void);
ZR_DESKTOP_EXPORT void zrd_set_languages(const char* const* languages, size_t count);
ZR_DESKTOP_EXPORT int zrd_languages_set(void);
/* The n-th preferred language; NULL past the end or when unset. */
ZR_DESKTOP_EXPORT const char* zrd_language(size_t n);
ZR_DESKTOP_EXPORT void zrd_set_region(const char* locale);
ZR_DESKTOP_EXPORT const char* zrd_region(void);
ZR_DESKTOP_EXPORT void zrd_set_first_weekday(int weekday);
ZR_DESKTOP_EXPORT int zrd_first_weekday(void);
/* Launch Services' default handlers: a bundle identifier by URL scheme (ASCII case
 * ignored; NULL removes). A request (the CoreServices stand-in's) is counted and sets
 * the handler, answering 0, unless a refusal status is scripted (0 ends refusing),
 * which it answers instead. */
ZR_DESKTOP_EXPORT void zrd_set_default_handler(const char* scheme, const char* bundle_id);
ZR_DESKTOP_EXPORT const char* zrd_default_handler(const char* scheme);
ZR_DESKTOP_EXPORT void zrd_refuse_handler_requests(int32_t status);
ZR_DESKTOP_EXPORT int32_t zrd_request_default_handler(const char* scheme, const char* bundle_id);
ZR_DESKTOP_EXPORT int zrd_handler_requests(void);
/* The application's login item (the ServiceManagement stand-in's): its status (0 not
 * registered, 1 enabled, 2 requires approval) and how requests end: a registration
 * leaves it enabled, or awaiting approval when that is scripted; an unregistration
 * leaves it not registered; with a refusal scripted (NULL ends it) every request fails
 * with that description. zrd_login_item_request answers 1 when it succeeded, else 0
 * with the description; requests are counted. */
ZR_DESKTOP_EXPORT void zrd_set_login_item_status(int status);
ZR_DESKTOP_EXPORT int zrd_login_item_status(void);
ZR_DESKTOP_EXPORT void zrd_script_login_item(int requires_approval, const char* refusal);
ZR_DESKTOP_EXPORT int zrd_login_item_request(int enable, const char** refusal);
ZR_DESKTOP_EXPORT int zrd_login_item_requests(void);
/* Application windows on the desktop, as the window server keeps them: an owner
 * application (pid) and handle (the AppKit stand-in's NSWindow, 0 for other
 * applications' windows made by tests), a frame in global points, a level, a place in the
 * stacking order (ordered in front to back within levels, higher levels in front) or
 * ordered out, minimised, alpha, background, shadow, ignoring the mouse, sharing type (0
 * none: left out of screenshots), collection behaviour (AppKit's bits), full screen (a
 * space of its own) and the title-bar strip the composer draws. Screenshots
 * (zrd_capture_pixels, zrd_display_image) draw the windows over the displays' pixels in
 * stacking order: background, title-bar strip with its title (DejaVu Sans 13 points),
 * then the window's paint items (which its application sets), blended with its alpha.
 * Spaces: windows ordered in go to the current space; full-screen windows have a space
 * of their own, made current; windows joining all spaces (bit 1 << 0) show in every
 * ordinary space, and also over full-screen ones with the auxiliary bit (1 << 8). */
typedef struct zrd_paint {
  int kind;          /* zrd_paint_fill, zrd_paint_oval, zrd_paint_image or zrd_paint_picture */
  double rect[4];    /* x, y, w, h: points from the window frame's top left, y down */
  double clip[4];    /* drawn only inside this rectangle (same coordinates) */
  uint8_t color[4];  /* unpremultiplied RGBA, blended over what is below */
  uint64_t image;    /* zrd_paint_image: the picture the image source draws */
} zrd_paint;
enum { zrd_paint_fill = 0, zrd_paint_oval = 1, zrd_paint_image = 2, zrd_paint_picture = 3 };
/* The source of image paint items (one per process; NULL: none, nothing drawn): asked
 * while a screenshot is composed for the picture `image` at width × height pixels, as
 * unpremultiplied RGBA rows, top to bottom; answers 0 when it has none. It must not call
 * the desktop. */
typedef int (*zrd_image_source)(uint64_t image, int width, int height, uint8_t* rgba);
ZR_DESKTOP_EXPORT void zrd_set_image_source(zrd_image_source source);
enum { zrd_place_out = 0, zrd_place_above = 1, zrd_place_below = -1 };
/* A new window (ordered out, at an empty frame); its id, from 1. */
ZR_DESKTOP_EXPORT uint64_t zrd_window_new(int32_t pid, uintptr_t owner);
/* Removes the window; 0 for an unknown one. */
ZR_DESKTOP_EXPORT int zrd_window_close(uint64_t w);
ZR_DESKTOP_EXPORT int zrd_window_set_frame(uint64_t w, double x, double y, double width, double height);
ZR_DESKTOP_EXPORT int zrd_window_frame(uint64_t w, double* xywh);
/* Numeric properties: "level", "minimized", "alpha", "shadow", "ignoresMouse", "sharing",
 * "collection", "fullScreen" (1 moves it to a new space and makes that current, 0 back
 * to the space it came from), "titleBar" (strip height in points, 0 none),
 * "titleVisible", "titleTransparent" (no strip fill), "nonActivating" (a click does not
 * bring its application to the front), "key" (it takes keys while its application is
 * not frontmost); read only: "shown", "space". 0 for an unknown window or property;
 * zrd_window_get answers NaN then. */
ZR_DESKTOP_EXPORT int zrd_window_set(uint64_t w, const char* property, double value);
ZR_DESKTOP_EXPORT double zrd_window_get(uint64_t w, const char* property);
ZR_DESKTOP_EXPORT int zrd_window_set_background(uint64_t w, const uint8_t rgba[4]);
ZR_DESKTOP_EXPORT int zrd_window_set_title(uint64_t w, const char* utf8);
/* Replaces the window's paint items (copied). */
ZR_DESKTOP_EXPORT int zrd_window_set_paint(uint64_t w, const zrd_paint* items, size_t n);
/* The picture of the paint item at index (a zrd_paint_picture item: drawn stretched over
 * its rectangle, nearest pixel): unpremultiplied RGBA rows, copied unless key names the
 * picture the item holds already. 0 for an unknown window. */
ZR_DESKTOP_EXPORT int zrd_window_set_image(uint64_t w, size_t index, uintptr_t key, const uint8_t* rgba, size_t width,
                                           size_t height);
/* Orders the window in above or below relative (0: in front of, or behind, every
 * window of its level), or out. 0 for an unknown window. */
ZR_DESKTOP_EXPORT int zrd_window_order(uint64_t w, int place, uint64_t relative);
/* Windows ordered in, front to back, up to max; answers the count (all when ids is NULL). */
ZR_DESKTOP_EXPORT size_t zrd_window_list(uint64_t* ids, size_t max);
/* The frontmost window on screen under the point that takes the mouse; 0 for none. */
ZR_DESKTOP_EXPORT uint64_t zrd_window_at(double x, double y);
/* Occlusion: 1 while any part of the window shows on a display (ordered in, not
 * minimised, in the current space, not wholly covered by windows in front). */
ZR_DESKTOP_EXPORT int zrd_window_visible(uint64_t w);
ZR_DESKTOP_EXPORT uintptr_t zrd_window_owner(uint64_t w);
ZR_DESKTOP_EXPORT int32_t zrd_window_pid(uint64_t w);
/* Changes with every reset: a window id from before is gone. */
ZR_DESKTOP_EXPORT uint64_t zrd_window_generation(void);
/* Spaces: ordinary ones are numbered from 1 (the first current); full-screen ones from 1000. */
ZR_DESKTOP_EXPORT int zrd_current_space(void);
ZR_DESKTOP_EXPORT void zrd_switch_space(int space);
/* The display's scale changes (its framebuffer is made again, cleared), or it goes
 * away (the next one becomes the main display); -1 for an unknown display. */
ZR_DESKTOP_EXPORT int zrd_set_display_scale(uint32_t id, double scale);
ZR_DESKTOP_EXPORT int zrd_remove_display(uint32_t id);
/* The display's pixels with the windows drawn over them (malloc, the caller frees). */
ZR_DESKTOP_EXPORT uint8_t* zrd_display_image(uint32_t id, size_t* width, size_t* height);
/* The application at pid that takes its events (the AppKit stand-in): events of the
 * stream that reach it (not swallowed by the tap) go to events, with the handle of the
 * window under a press (and that window for its drags and release) or 0 for keys, which
 * it takes while frontmost or while one of its windows is "key"; a press on another
 * application's window brings that one to the front, a press on no window while it is in
 * front with a window shown leaves no application in front: front hears of both.
 * changed hears of every change to windows, spaces or displays. The hooks are called
 * with the desktop locked, must only queue work, and survive resets. */
typedef void (*zrd_app_event_fn)(const zrd_event* e, uintptr_t owner);
typedef void (*zrd_front_fn)(int32_t pid);
typedef void (*zrd_change_fn)(void);
ZR_DESKTOP_EXPORT void zrd_set_app_hooks(int32_t pid, zrd_app_event_fn events, zrd_front_fn front,
                                         zrd_change_fn changed);
/* The same application hears each press (left, right, other down) that goes to another
 * application's window or to no window, with owner 0: as the hooks above, called with
 * the desktop locked; it must only queue work. NULL stops it. */
ZR_DESKTOP_EXPORT void zrd_set_elsewhere_hook(zrd_app_event_fn fn);
/* Devices (they survive zrd_reset). The keyboard: an XKB layout name ("us" by default,
 * "fr", ...) on an ISO or ANSI (default) keyboard; zrd_key_text writes the UTF-8 text a
 * key (the platform's virtual key code) types, with Shift or without, as the layout
 * places it (the keypad types digits; keys that type nothing of their own give the
 * platform's function-key characters); 0, or -1 when the layout cannot be compiled.
 * A display's refresh rate (60 by default) and whether it shows Display P3; -1 or 0
 * for an unknown display. */
ZR_DESKTOP_EXPORT void zrd_set_keyboard(const char* layout, int iso);
ZR_DESKTOP_EXPORT int zrd_keyboard_iso(void);
ZR_DESKTOP_EXPORT int zrd_key_text(int64_t keycode, int shift, char* out, size_t size);
ZR_DESKTOP_EXPORT int zrd_set_display_device(uint32_t id, double refresh, int p3);
ZR_DESKTOP_EXPORT int zrd_display_device(uint32_t id, double* refresh, int* p3);
/* Global hot keys (they survive zrd_reset). A hot key is a key code with modifiers
 * (CoreGraphics' shift, control, option and command flags; other flags are ignored)
 * held by one application. An injected key-down whose key code and modifiers match one
 * leaves the stream (outcome zrd_hotkey); when this process holds it, the hook hears
 * the registration's number on the injecting thread, nothing locked. */
#define ZRD_HOTKEY_FLAGS 0x1E0000u
typedef void (*zrd_hotkey_fn)(uint64_t registration);
ZR_DESKTOP_EXPORT void zrd_set_hotkey_hook(zrd_hotkey_fn fn);
/* Registers the combination for the application pid; answers the registration's number
 * (from 1), or 0 when any application holds the combination already. */
ZR_DESKTOP_EXPORT uint64_t zrd_hotkey_register(uint32_t keycode, uint64_t flags, int32_t pid);
/* 1 when the registration existed (it is gone now), else 0. */
ZR_DESKTOP_EXPORT int zrd_hotkey_unregister(uint64_t registration);
/* Live registrations of the application pid (every application's for pid 0). */
ZR_DESKTOP_EXPORT size_t zrd_hotkey_count(int32_t pid);
/* Scripted failures of the event manager: while a status is not 0, installing an event
 * handler (install) or registering a hot key (reg) answers it and does nothing. */
ZR_DESKTOP_EXPORT void zrd_set_hotkey_script(int32_t install, int32_t reg);
ZR_DESKTOP_EXPORT void zrd_hotkey_script(int32_t* install, int32_t* reg);

/* User notifications of this process (the UserNotifications stand-in's; they survive
 * zrd_reset, zrd_notifications_reset forgets them). The permission the user gives
 * (allowed by default) answers the authorization requests; while requests are held,
 * each waits until zrd_answer_notification_requests. Delivered notifications keep the
 * fields their content set: NULL for a field never set. presented is the options the
 * application's delegate answered when asked while it was frontmost (-1: not asked).
 * calls logs what the application asked of the center, oldest first: "authorize
 * <options>", "add <id>", "removeDelivered <id>...", "removePending <id>...",
 * "removeAllDelivered", "removeAllPending". Texts stay valid until the thread's next
 * answer. */
typedef struct zrd_notification {
  const char *identifier, *title, *subtitle, *body, *thread;
  int sound;
  int64_t presented;
} zrd_notification;
typedef void (*zrd_notify_answer_fn)(void);
typedef int (*zrd_notify_click_fn)(const char* identifier);
ZR_DESKTOP_EXPORT void zrd_notifications_reset(void);
ZR_DESKTOP_EXPORT void zrd_set_notification_permission(int allowed, int hold);
ZR_DESKTOP_EXPORT int zrd_notification_permission(int* hold);
/* The stand-in's hooks: answer releases held requests; click calls the delegate. */
ZR_DESKTOP_EXPORT void zrd_set_notification_hooks(zrd_notify_answer_fn answer, zrd_notify_click_fn click);
/* Answers every held authorization request with the permission now set. */
ZR_DESKTOP_EXPORT void zrd_answer_notification_requests(void);
ZR_DESKTOP_EXPORT void zrd_record_notification_call(const char* call);
ZR_DESKTOP_EXPORT const char* zrd_notification_call(size_t n);
/* Delivers (replacing one of the same identifier, as the center does). */
ZR_DESKTOP_EXPORT void zrd_deliver_notification(const zrd_notification* n);
ZR_DESKTOP_EXPORT void zrd_set_notification_presented(const char* identifier, int64_t options);
/* Removes the delivered one of that identifier (all for NULL). */
ZR_DESKTOP_EXPORT void zrd_remove_notification(const char* identifier);
ZR_DESKTOP_EXPORT size_t zrd_notification_count(void);
/* The n-th delivered notification, oldest first; 0 past the end. */
ZR_DESKTOP_EXPORT int zrd_delivered_notification(size_t n, zrd_notification* out);
/* The user clicks the delivered notification: the stand-in tells the delegate; 0 when
 * none of that identifier is delivered or no stand-in listens. */
ZR_DESKTOP_EXPORT int zrd_click_notification(const char* identifier);


/* The input method (it survives zrd_reset; zrd_im_reset forgets its script, its open
 * composition and its records). Keys are the platform's virtual key codes with
 * CoreGraphics' flags (shift, control, option and command are compared), and the
 * characters the key types. A dead key marks its mark; the next key types the mark's
 * combination with that key's characters (combinations: pairs of characters, the
 * base then the result, "eéaá"), else the mark followed by the characters. While any
 * spelling is scripted, letter keys (a to z, without control, option or command)
 * compose: each marks the spelling so far with the caret at its end; Space commits the
 * spelling's candidate (the spelling itself when it has none), Return the spelling,
 * Escape ends it with nothing, Backspace takes its last letter (an empty spelling ends
 * it). Other keys insert their characters, or, for control and function characters, hand
 * a command to the client ("insertNewline:", "deleteBackward:", "moveLeft:", ...).
 * With replace_marked set, every mark and commit made during a composition names the
 * client's marked range as its replacement range (else none). */
enum { zrd_im_mark = 0, zrd_im_insert = 1, zrd_im_command = 2 };
typedef struct zrd_im_step {
  int kind;               /* zrd_im_mark, zrd_im_insert or zrd_im_command */
  const char* text;       /* marked or inserted text, or the command's selector name */
  uint64_t selection[2];  /* a mark's selection inside its text, UTF-16 location and length */
  int replace_marked;     /* the replacement range is the client's marked range */
} zrd_im_step;
ZR_DESKTOP_EXPORT void zrd_im_reset(void);
ZR_DESKTOP_EXPORT void zrd_im_dead_key(int64_t keycode, uint64_t flags, const char* mark, const char* combinations);
ZR_DESKTOP_EXPORT void zrd_im_spelling(const char* spelling, const char* candidate);
ZR_DESKTOP_EXPORT void zrd_im_set_replace_marked(int on);
/* What a key-down does (the AppKit stand-in's input context asks): the steps, up to max,
 * their texts valid until the calling thread's next call; answers the count. */
ZR_DESKTOP_EXPORT size_t zrd_im_key(int64_t keycode, uint64_t flags, const char* characters, zrd_im_step* steps,
                                    size_t max);
/* Drops the open composition (the client discarded its marked text); 1 while one is open. */
ZR_DESKTOP_EXPORT void zrd_im_discard(void);
ZR_DESKTOP_EXPORT int zrd_im_composing(void);
/* What the input method asked its client and the answers, one line each (the AppKit
 * stand-in records them): "selectedRange L N", "markedRange L N", "substring L N
 * \"text\" actual L N", "firstRect x y w h actual L N", "index I" (locations not found
 * are written "none"). The n-th line, NULL past the end; valid until the next record. */
ZR_DESKTOP_EXPORT void zrd_im_record(const char* line);
ZR_DESKTOP_EXPORT const char* zrd_im_recorded(size_t n);

/* Pointer cursors: each application's current cursor, a shape name (NSCursor's class
 * method, e.g. "IBeamCursor") or an image (name "image", its pixels as unpremultiplied
 * RGBA rows); "arrowCursor" until it sets one. zrd_cursor answers the one shown: that of
 * the application whose window is under the pointer, else of the frontmost one; its
 * texts and pixels stay valid until the next change. zrd_cursor_sets counts the sets of
 * the application (pid). Survives zrd_reset. */
ZR_DESKTOP_EXPORT void zrd_set_cursor(int32_t pid, const char* name, const uint8_t* rgba, size_t width,
                                      size_t height);
ZR_DESKTOP_EXPORT const char* zrd_cursor(size_t* width, size_t* height, const uint8_t** rgba);
ZR_DESKTOP_EXPORT uint64_t zrd_cursor_sets(int32_t pid);
/* Assistive technology, a client of an application's accessibility (elements are the
 * application's objects as words). The application's side (the AppKit stand-in)
 * answers through the provider it registers; every call answers 0 or nothing while no
 * provider is registered. Points are global (top-left, y down). Texts answered stay
 * valid until the calling thread's next text answer. Main thread of the application. */
typedef struct zrd_ax_provider {
  /* The children of a window's root view (the NSWindow owning the desktop window). */
  size_t (*window_children)(uintptr_t window, uintptr_t* out, size_t max);
  size_t (*children)(uintptr_t element, uintptr_t* out, size_t max);
  uintptr_t (*parent)(uintptr_t element);
  /* The element at a point of a window (hit test of its root view). */
  uintptr_t (*hit_test)(uintptr_t window, double x, double y);
  uintptr_t (*focused)(uintptr_t window);
  /* An attribute's value as text (strings as they are, numbers in decimal, YES/NO as
   * 1/0, arrays as their count in brackets); 0 when the element answers nil. */
  int (*attribute)(uintptr_t element, const char* name, char** utf8);
  int (*string_for_range)(uintptr_t element, int64_t location, int64_t length, char** utf8);
  /* The attributed text of a range described one attribute run a line:
   * "<location> <length> <attribute>=<value>" (utf8 from malloc). */
  int (*attributed_for_range)(uintptr_t element, int64_t location, int64_t length, char** utf8);
  /* The action names, one a line (from malloc). */
  int (*actions)(uintptr_t element, char** utf8);
  void (*perform)(uintptr_t element, const char* action);
  /* Sets an attribute ("AXValue" with a text, "AXFocused" and "AXDisclosing" with "1" or "0"). */
  void (*set_value)(uintptr_t element, const char* attribute, const char* utf8);
} zrd_ax_provider;
ZR_DESKTOP_EXPORT void zrd_set_ax_provider(const zrd_ax_provider* provider);
ZR_DESKTOP_EXPORT size_t zrd_ax_window_children(uint64_t window, uintptr_t* out, size_t max);
ZR_DESKTOP_EXPORT size_t zrd_ax_children(uintptr_t element, uintptr_t* out, size_t max);
ZR_DESKTOP_EXPORT uintptr_t zrd_ax_parent(uintptr_t element);
/* The element under a global point: of the window on screen there (0: none). */
ZR_DESKTOP_EXPORT uintptr_t zrd_ax_hit_test(double x, double y);
ZR_DESKTOP_EXPORT uintptr_t zrd_ax_focused(uint64_t window);
ZR_DESKTOP_EXPORT int zrd_ax_attribute(uintptr_t element, const char* name, const char** utf8);
ZR_DESKTOP_EXPORT int zrd_ax_string(uintptr_t element, int64_t location, int64_t length, const char** utf8);
ZR_DESKTOP_EXPORT int zrd_ax_attributed(uintptr_t element, int64_t location, int64_t length, const char** utf8);
ZR_DESKTOP_EXPORT int zrd_ax_actions(uintptr_t element, const char** utf8);
ZR_DESKTOP_EXPORT void zrd_ax_perform(uintptr_t element, const char* action);
ZR_DESKTOP_EXPORT void zrd_ax_set_value(uintptr_t element, const char* attribute, const char* utf8);
/* What the application told assistive technology: the notifications posted (element,
 * name, user info as "key=value" pairs joined by ";", keys sorted), oldest first. They
 * survive zrd_reset; zrd_ax_clear_notifications forgets them. */
ZR_DESKTOP_EXPORT void zrd_ax_record_notification(uintptr_t element, const char* name, const char* info);
ZR_DESKTOP_EXPORT size_t zrd_ax_notification_count(void);
ZR_DESKTOP_EXPORT int zrd_ax_notification(size_t n, uintptr_t* element, const char** name, const char** info);
ZR_DESKTOP_EXPORT void zrd_ax_clear_notifications(void);

#ifdef __cplusplus
}
#endif

#endif
