// The WebKit stand-in defines no web view yet: the runtime does not know WKWebView, so
// code that probes for web views finds them unavailable.
