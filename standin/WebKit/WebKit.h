/* Test controls of the WebKit stand-in (libWebKit.so). */
#ifndef ZR_STANDIN_WEBKIT_H
#define ZR_STANDIN_WEBKIT_H

#ifdef __cplusplus
extern "C" {
#endif

/* A new WKOpenPanelParameters (+1: the caller releases it), as a page's file input
 * hands it over. Without answersDirectories it is the older kind, which does not
 * respond to allowsDirectories. */
__attribute__((visibility("default"))) void* zrwk_new_open_panel_parameters(int allowsMultipleSelection,
                                                                            int allowsDirectories,
                                                                            int answersDirectories);
/* How many times the parameters were asked allowsDirectories. */
__attribute__((visibility("default"))) int zrwk_directories_asked(void* parameters);
/* Removals asked of the default website data store so far; the last one's number of
 * data types and its date (seconds since the reference date) go to types and since. */
__attribute__((visibility("default"))) int zrwk_data_removals(long* types, double* since);

/* Ends the engine's content process of a WKWebView, as a crash would: its navigation
 * delegate hears webViewWebContentProcessDidTerminate: (main thread). */
__attribute__((visibility("default"))) void zrwk_terminate_content_process(void* webView);
/* The pointer events AppKit delivered to a web view since the last call, oldest first,
 * each a word ("down", "up", "move", "enter", "leave", "cursor") followed by a space;
 * also those dropped because no page was ever loaded; and the live resizes it was told
 * of ("live-start", "live-end"). Main thread. */
__attribute__((visibility("default"))) const char* zrwk_pointer_log(void* webView);

/* A WKDownload as WebKit hands it over when a navigation is answered with download, for
 * the original request's URL, from the web view (+1: the caller releases it). The engine
 * carries out no downloads; zrwk_end_download ends one as WebKit would, telling its
 * delegate downloadDidFinish: (failure NULL) or download:didFailWithError:resumeData: with
 * an error whose description is failure (main thread). */
__attribute__((visibility("default"))) void* zrwk_new_download(void* webView, const char* url);
__attribute__((visibility("default"))) void zrwk_end_download(void* download, const char* failure);

/* answer 1: the next snapshot of a web view answers neither image nor error, as the
 * platform's does for a page not painted yet; 0: the engine's picture again. */
__attribute__((visibility("default"))) void zrwk_play_snapshot(int answer);
/* While hide is non-zero the default data store has no httpCookieStore (and denies
 * responding to it), as on a system before it. */
__attribute__((visibility("default"))) void zrwk_hide_cookie_store(int hide);
/* The next getAllCookies: of the cookie store answers these cookies instead of the
 * engine's: a JSON array of objects with "name", "value", "domain", "path", "expires"
 * (seconds since the epoch), "secure", "httpOnly", "sameSite". */
__attribute__((visibility("default"))) void zrwk_play_cookies(const char* cookies);

/* Whether the web engine confines its pages' processes in its own sandbox, as the web
 * host said when it started: 1 yes, 0 no (the machine cannot run it: the host said so
 * once on its error output), -1 while the host has not started or said nothing yet. */
__attribute__((visibility("default"))) int zrwk_content_sandbox(void);

/* Plays a page of frameURL asking for the camera (type 0), the microphone (1) or both (2),
 * which the engine never does under a virtual display: the web view's UI delegate decides
 * as for a real request. Returns its decision (0 prompt, 1 grant, 2 deny; denied without
 * the delegate method), or -1 while it has not answered. Main thread. */
__attribute__((visibility("default"))) int zrwk_request_media_capture(void* webView, const char* frameURL, int type);

#ifdef __cplusplus
}
#endif

#endif
