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

#ifdef __cplusplus
}
#endif

#endif
