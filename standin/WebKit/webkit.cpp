// The WebKit stand-in's classes live in webview.cpp (web views over the web host),
// openpanel.cpp and datastore.cpp.
