// The WebKit stand-in defines no classes yet: the runtime does not know WKWebView, so
// code that probes for web views finds them unavailable.
