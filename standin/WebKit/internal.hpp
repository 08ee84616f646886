#pragma once
// Shared inside the WebKit stand-in: the connection to the web host (client.cpp) and the
// web views' handling of its events (webview.cpp).
#include <functional>
#include <string>

#include "standin/WebKit/host/wire.hpp"
#include "standin/objc/runtime.hpp"

namespace wk {

// The process's host, started by the first message that needs the engine (any thread). Events reach Dispatch on the
// main run loop, in order.
void Post(const nlohmann::json& head, std::string_view data = {});
// A round trip: sends head with a fresh "id" and waits for the answer (not on the
// main thread while the answer needs the main thread).
wkwire::Message Call(nlohmann::json head);
// Sends head with a fresh "id"; done runs with the answer on the main run loop (an
// answer with "error" when the host is gone).
void CallLater(nlohmann::json head, std::function<void(wkwire::Message&)> done);
// Whether the host has been started (set-up messages alone do not start it).
bool HostStarted();
// Whether the host could be started (false when the program or Xvfb is missing).
bool HostRunning();
// Adds the page captures, printing (capture.cpp) to WKWebView.
void AddPageMethods(Class web);
// Adds httpCookieStore (cookies.cpp) to WKWebsiteDataStore.
void AddCookieStore(Class dataStore);
// Runs on the main run loop for each event of the host (webview.cpp).
void Dispatch(wkwire::Message& m);

// The class of that name as an object to send class messages to.
inline id Cls(const char* name) { return objc::AsId(objc_getClass(name)); }

// Conversions between page values and Foundation objects (values.cpp: autoreleased).
id ObjectOf(const nlohmann::json& value, const std::string& kind);
nlohmann::json JsonOf(id object);
id Str(const std::string& s);
std::string Text(id s);
id Error(const char* domain, long code, const std::string& description,
         const char* extraKey = nullptr, const std::string& extraValue = {});

}  // namespace wk
