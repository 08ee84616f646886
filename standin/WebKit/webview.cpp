// WebKit stand-in: WKWebView and the classes around it, over the web host (client.cpp).
// Each web view is one engine view in the host; what the engine asks (policies, scheme
// requests, page messages) and reports (loads, failures, titles) reaches the program's
// delegates on the main run loop, as the platform calls them.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/block.hpp"
#include "standin/WebKit/WebKit.h"
#include "standin/WebKit/internal.hpp"
#include "standin/desktop/desktop.h"

using nlohmann::json;

namespace wk {
namespace {

// NSRect as AppKit passes it.
struct Rect {
  double x, y, w, h;
};

// False for nil, so a missing delegate and a delegate without the method take the same default
// path. The class is asked, not the object, so an override of respondsToSelector: has no say here.
bool Responds(id o, const char* sel) { return o && class_respondsToSelector(object_getClass(o), objc::Sel(sel)); }

// Retains the new value before it releases the old one, so setting a slot to the object it already
// holds cannot free that object in between. Either side may be nil, and the slot ends up owning
// one reference.
void Keep(id& slot, id v) {
  if (v) objc_retain(v);
  if (slot) objc_release(slot);
  slot = v;
}

// --- value records --------------------------------------------------------------------
// The small value classes (requests, responses, frames, actions, messages) keep their
// properties by getter name: one getter serves every object property, one every number.

struct Props {
  // Set takes a reference to each value and the destructor gives it back. Reading a missing name
  // with [] adds a nil entry, which is why the destructor tests for nil.
  std::map<std::string, id> objs;
  // Flags, counts and codes all sit here as doubles, and a name that was not set reads as 0.
  std::map<std::string, double> nums;
  Props() = default;
  // A copy would hold the same pointers without references of its own, and both destructors would
  // release them.
  Props(const Props&) = delete;
  Props& operator=(const Props&) = delete;
  ~Props() {
    for (auto& [k, v] : objs)
      if (v) objc_release(v);
  }
  void Set(const std::string& k, id v) { Keep(objs[k], v); }
};
objc::Slot<Props> props;

// The selector being called is the key: a record sent "request" looks up "request". So the name
// passed to Set must be the same as the name of the registered method. A property that was not set
// answers nil, and the caller gets no reference of its own.
id GetObj(id self, SEL cmd) {
  auto& o = props(self).objs;
  auto it = o.find(sel_getName(cmd));
  return it == o.end() ? nullptr : it->second;
}
// Looks the number up by selector name, as GetObj does for objects. The [] adds a missing name
// with 0, so a property nobody set, such as the port of an origin without one, answers 0.
long GetLong(id self, SEL cmd) { return static_cast<long>(props(self).nums[sel_getName(cmd)]); }
signed char GetBool(id self, SEL cmd) { return props(self).nums[sel_getName(cmd)] != 0; }

// A scripted download's own state.
struct DownloadState {
  id delegate = nullptr;
};
objc::Slot<DownloadState> downloadState;

// Makes the object without sending init, so its properties must be set by whoever asked for it.
// The reference goes to the autorelease pool: a record lives on after the event just where
// something has retained it.
id NewRecord(const char* cls) { return objc_autorelease(class_createInstance(objc_getClass(cls), 0)); }

// An empty address becomes nil and URLText turns nil back into an empty string, so a view without
// a page answers nil for its URL.
id NSURLOf(const std::string& s) { return s.empty() ? nullptr : objc::Send(Cls("NSURL"), "URLWithString:", Str(s)); }
std::string URLText(id url) { return url ? Text(objc::Send(url, "absoluteString")) : std::string(); }

// Builds the record from the host's fields. Headers that are not a JSON object count as none, and
// an empty body leaves HTTPBody unset, so it reads as nil rather than as empty data.
id Request(const std::string& url, const std::string& method = "GET", const json& headers = json::object(),
           const std::string& body = {}) {
  id r = NewRecord("NSURLRequest");
  props(r).Set("URL", NSURLOf(url));
  props(r).Set("HTTPMethod", Str(method));
  props(r).Set("allHTTPHeaderFields", ObjectOf(headers.is_object() ? headers : json::object(), "object"));
  if (!body.empty()) props(r).Set("HTTPBody", objc::Send(Cls("NSData"), "dataWithBytes:length:", body.data(), body.size()));
  return r;
}

// Cuts the address by hand. After ://, u@h:8443/a is shortened to u@h:8443 and then to h:8443,
// which gives host h and port 8443. Without a written port the port is 0. An address without ://,
// such as about:blank, keeps its protocol and has an empty host.
id Origin(const std::string& url) {
  id o = NewRecord("WKSecurityOrigin");
  std::string protocol, host;
  long port = 0;
  const auto colon = url.find(':');
  if (colon != std::string::npos) {
    protocol = url.substr(0, colon);
    if (url.compare(colon, 3, "://") == 0) {
      std::string rest = url.substr(colon + 3);
      rest = rest.substr(0, rest.find_first_of("/?#"));
      // The user part ends at the last @ and may contain a colon, so it is removed before the port
      // is looked for.
      const auto at = rest.rfind('@');
      if (at != std::string::npos) rest = rest.substr(at + 1);
      const auto pc = rest.rfind(':');
      // A colon inside a bracketed IPv6 address has the ] after it. In [::1] the last colon is
      // followed by ], so no port is cut off; in [::1]:80 it is not, which gives port 80 and host
      // [::1].
      if (pc != std::string::npos && rest.find(']', pc) == std::string::npos) {
        port = std::atol(rest.c_str() + pc + 1);
        rest = rest.substr(0, pc);
      }
      host = rest;
    }
  }
  props(o).Set("protocol", Str(protocol));
  props(o).Set("host", Str(host));
  props(o).nums["port"] = double(port);
  return o;
}

// The record retains the web view, so a frame that a delegate keeps, or an action or message that
// holds the frame, keeps the view alive too.
id Frame(id web, bool main, const std::string& url) {
  id f = NewRecord("WKFrameInfo");
  props(f).nums["isMainFrame"] = main;
  props(f).Set("request", Request(url));
  props(f).Set("securityOrigin", Origin(url));
  props(f).Set("webView", web);
  return f;
}

// --- web views ------------------------------------------------------------------------

struct ViewState {
  // The number under which the host, g_views and g_live know the view. Views are numbered from 1,
  // so 0 stands for none.
  int number = 0;
  id config = nullptr;  // retained
  id navDelegate = nullptr, uiDelegate = nullptr;  // weak, as the platform keeps them
  id pending = nullptr;  // the navigation a program's load started (retained)
  id current = nullptr;  // the navigation the engine reports on (retained)
  // Pairs of observer and key path. The observers are not retained, so an observer has to be
  // removed before it goes away.
  std::vector<std::pair<id, std::string>> observers;
  std::map<int, id> tasks;  // scheme tasks running (retained)
  std::string title;
  id userAgent = nullptr;  // retained
  id underPage = nullptr;  // retained: the colour shown beyond the page's edges
  bool drawsBackground = true;
  bool inspectable = false;
  std::string pointer;     // the pointer events delivered since zrwk_pointer_log
  id inspector = nullptr;  // retained, made when first asked for
};
objc::Slot<ViewState> viewState;

struct ConfigState {
  id prefs = nullptr, ucc = nullptr, store = nullptr;  // retained
  std::map<std::string, id> schemes;                    // retained handlers
  // InitWebView takes the number and leaves 0, so a second view made with the same configuration
  // gets an engine view of its own. Create reads a number still standing here as a window nobody
  // took.
  int adopt = 0;  // the engine's view of a page's new window, for the view made with this
  ~ConfigState() {
    for (id o : {prefs, ucc, store})
      if (o) objc_release(o);
    for (auto& [k, h] : schemes) objc_release(h);
  }
};
objc::Slot<ConfigState> configState;

struct UccState {
  std::vector<id> scripts;                // retained
  std::map<std::string, id> handlers;     // retained
  std::vector<id> views;                  // weak: web views using the controller
  ~UccState() {
    for (id s : scripts) objc_release(s);
    for (auto& [k, h] : handlers) objc_release(h);
  }
};
objc::Slot<UccState> uccState;

struct PrefState {
  // Holds whatever names the program has set, known to the engine or not; SettingsOf picks out the
  // ones that can be passed on.
  std::map<std::string, bool> values;
};
objc::Slot<PrefState> prefState;

// Finds the view for the number in an event. The views are not retained: they enter in InitWebView
// and leave in DeallocWebView, and an event that arrives later finds nothing.
std::map<int, id> g_views;  // main thread
std::mutex g_liveLock;
// Repeats the keys of g_views under a lock, so that Picture can check a number on another thread
// without touching the main thread's map.
std::set<int> g_live;  // the views' numbers, for the screenshot thread

// The desktop's image source: a web view's picture is the engine's snapshot of its
// visible region, scaled to the pixels asked for (a display of another scale).
int Picture(uint64_t image, int width, int height, uint8_t* rgba) {
  {
    // The lock covers the lookup and is dropped before the round trip below; held across it, it
    // would stop the main thread from making or freeing a view while the snapshot is awaited.
    std::lock_guard l(g_liveLock);
    if (!g_live.count(int(image))) return 0;
  }
  if (!HostStarted()) return 0;  // nothing was ever shown: the window's own background
  wkwire::Message m = Call({{"op", "snapshot"}, {"view", int(image)}});
  const int sw = m.head.value("width", 0), sh = m.head.value("height", 0);
  // A pixel takes four bytes, so a picture of 100 by 50 must bring 20000. With fewer the loops
  // below would read past the end of the data. Returning 0 leaves rgba untouched.
  if (m.head.contains("error") || sw <= 0 || sh <= 0 || m.data.size() < std::size_t(sw) * sh * 4) return 0;
  for (int y = 0; y < height; ++y) {
    // Takes the nearest earlier source row: for 50 rows shown as 100, rows 0 and 1 read row 0, and
    // row 99 reads row 49. The product is formed in 64 bits so it cannot overflow an int, and min
    // keeps the index inside the picture. Columns work the same way.
    const int sy = std::min(sh - 1, int(std::int64_t(y) * sh / height));
    for (int x = 0; x < width; ++x) {
      const int sx = std::min(sw - 1, int(std::int64_t(x) * sw / width));
      std::memcpy(rgba + (std::size_t(y) * width + x) * 4, m.data.data() + (std::size_t(sy) * sw + sx) * 4, 4);
    }
  }
  return 1;
}
// Counts up and does not reuse a number, so a late event for a closed view cannot reach a newer
// one.
int g_nextView = 1;
std::set<std::string> g_schemes;

// An event without a view number looks up 0, which no view has, and so gives nil, just as one for
// a closed view does.
id ViewOf(const json& h) {
  auto it = g_views.find(h.value("view", 0));
  return it == g_views.end() ? nullptr : it->second;
}

void ToViews(id ucc, const json& head) {
  for (id v : uccState(ucc).views) {
    json h = head;
    h["view"] = viewState(v).number;
    Post(h);
  }
}

// Injection time 0 is the start of the document on the platform; another value goes out as atStart
// false. The same form serves script.add and the script list in view.new.
json ScriptJson(id s) {
  return {{"source", Text(props(s).objs["source"])},
          {"atStart", props(s).nums["injectionTime"] == 0},
          {"mainOnly", props(s).nums["isForMainFrameOnly"] != 0}};
}

// Settings of the engine named by the preferences the programs set.
json SettingsOf(id prefs) {
  static const std::map<std::string, std::string> names = {
      {"allowFileAccessFromFileURLs", "allow-file-access-from-file-urls"},
      {"developerExtrasEnabled", "enable-developer-extras"},
      {"javaScriptCanOpenWindowsAutomatically", "javascript-can-open-windows-automatically"},
      {"javaScriptEnabled", "enable-javascript"},
  };
  json s = json::object();
  // Nil preferences give an empty object, so view.new can carry the settings in either case.
  if (!prefs) return s;
  for (auto& [k, v] : prefState(prefs).values) {
    // A preference without an engine name is left out here, but stays stored for valueForKey:.
    auto it = names.find(k);
    if (it != names.end()) s[it->second] = v;
  }
  return s;
}

// The caller owns the one reference returned; unlike a NewRecord object it is not in the
// autorelease pool.
id NewNavigation() { return class_createInstance(objc_getClass("WKNavigation"), 0); }

// Starts a program's load: its navigation object is the one the delegate hears of.
id BeginLoad(id self, const json& head, std::string_view data = {}) {
  // The pending slot owns the new navigation, and the caller gets the pointer without a reference
  // of its own. Load moves it to current when the engine reports the start, which is how the
  // delegate hears of the same object that loadRequest: returned. A further load begun before then
  // takes the slot over, and the object in it is released.
  ViewState& v = viewState(self);
  id nav = NewNavigation();
  if (v.pending) objc_release(v.pending);
  v.pending = nav;
  json h = head;
  h["view"] = v.number;
  Post(h, data);
  return nav;
}

using Decision = base::StackBlock<void(long), std::function<void(long)>>;

// A download answer stops the engine's load: the engine's own download would write where
// the host chooses, and downloads are scripted here instead (zrwk_new_download).
void Answer(int req, long policy) { Post({{"op", "answer"}, {"req", req}, {"use", policy == 1 ? "allow" : "ignore"}}); }

// The engine's navigation types in the platform's numbers.
long NavigationType(int gtk) {
  switch (gtk) {
    case 0: return 0;  // link
    case 1: return 1;  // form submitted
    case 2: return 2;  // back or forward
    case 3: return 3;  // reload
    case 4: return 4;  // form resubmitted
    // Also takes 5, the value Policy and Create assume when the host names no type. On the
    // platform -1 means a navigation of another kind.
    default: return -1;
  }
}

// Turns the host's question into the records the delegate expects and gives it a block that posts
// the answer under the same req. The closure holds the number by value, so it does not lean on
// this function's locals. Where the delegate lacks the method, fn(1) allows the load. Questions
// about a response end at the return in the middle; the rest concern a navigation or a new window.
void Policy(id web, const json& h) {
  ViewState& v = viewState(web);
  const int req = h.value("req", 0);
  // The flag is shared by all copies of the closure. A bool captured by value would be separate in
  // each copy, and a handler called through two copies would send two answers for one req.
  auto once = std::make_shared<bool>(false);
  std::function<void(long)> fn = [req, once](long policy) {
    if (*once) return;
    *once = true;
    Answer(req, policy);
  };
  Decision block(objc::StackBlockClass(), fn);
  const std::string url = h.value("url", std::string());
  if (h.value("kind", std::string()) == "response") {
    id r;
    // rfind with position 0 tests the beginning of the string. An address that starts with http,
    // or a status other than 0, makes a response that has statusCode and headers; others, such as
    // file:, get the plain class.
    if (url.rfind("http", 0) == 0 || h.value("status", 0) != 0) {
      r = objc::Send(objc::Send(Cls("NSHTTPURLResponse"), "alloc"), "initWithURL:statusCode:HTTPVersion:headerFields:",
                     NSURLOf(url), long(h.value("status", 200)), Str("HTTP/1.1"),
                     ObjectOf(h.value("headers", json::object()), "object"));
      // The initialiser took the type from the Content-Type header, parameters included; the mime
      // field from the host replaces it.
      props(r).Set("MIMEType", Str(h.value("mime", std::string())));
    } else {
      r = objc::Send(objc::Send(Cls("NSURLResponse"), "alloc"), "initWithURL:MIMEType:expectedContentLength:textEncodingName:",
                     NSURLOf(url), Str(h.value("mime", std::string())), long(h.value("length", -1)), nullptr);
    }
    // Balances alloc. The navigation response set up below takes a reference of its own.
    objc_autorelease(r);
    id resp = NewRecord("WKNavigationResponse");
    props(resp).Set("response", r);
    props(resp).nums["isForMainFrame"] = h.value("mainFrame", true);
    props(resp).nums["canShowMIMEType"] = h.value("canShow", true);
    if (Responds(v.navDelegate, "webView:decidePolicyForNavigationResponse:decisionHandler:"))
      objc::Send<void>(v.navDelegate, "webView:decidePolicyForNavigationResponse:decisionHandler:", web, resp, block.get());
    else
      fn(1);
    return;
  }
  id action = NewRecord("WKNavigationAction");
  Props& p = props(action);
  p.nums["navigationType"] = double(NavigationType(h.value("type", 5)));
  p.nums["buttonNumber"] = h.value("button", 0);
  p.nums["modifierFlags"] = h.value("modifiers", 0);
  p.nums["shouldPerformDownload"] = 0;
  p.Set("request", Request(url, h.value("method", std::string("GET"))));
  // The source frame is described by the page the view shows now, which takes a round trip to the
  // host. A view without a page answers nil, and Text turns that into an empty address.
  const std::string here = Text(objc::Send(objc::Send(web, "URL"), "absoluteString"));
  p.Set("sourceFrame", Frame(web, true, here));
  // A new window has no target frame; WebKitGTK does not say which frame a navigation
  // targets, so others go to the main frame.
  if (h.value("kind", std::string()) != "newWindow") p.Set("targetFrame", Frame(web, true, url));
  if (Responds(v.navDelegate, "webView:decidePolicyForNavigationAction:decisionHandler:"))
    objc::Send<void>(v.navDelegate, "webView:decidePolicyForNavigationAction:decisionHandler:", web, action, block.get());
  else
    fn(1);
}

void Load(id web, const json& h) {
  ViewState& v = viewState(web);
  const std::string phase = h.value("phase", std::string());
  if (phase == "start") {
    // A load the program began has its navigation waiting in pending. One the page began, by a
    // link for example, has none, so an object is made for it here.
    id nav = v.pending ? v.pending : NewNavigation();
    // The reference moves from pending to current without a retain. If pending were not cleared,
    // both slots would later release the same object.
    v.pending = nullptr;
    if (v.current) objc_release(v.current);
    v.current = nav;
  }
  // A phase other than start, redirect and commit is reported as finished. These later phases pass
  // the navigation that the last start put in current.
  const char* sel = phase == "start"      ? "webView:didStartProvisionalNavigation:"
                    : phase == "redirect" ? "webView:didReceiveServerRedirectForProvisionalNavigation:"
                    : phase == "commit"   ? "webView:didCommitNavigation:"
                                          : "webView:didFinishNavigation:";
  if (Responds(v.navDelegate, sel)) objc::Send<void>(v.navDelegate, sel, web, v.current);
}

void Fail(id web, const json& h) {
  ViewState& v = viewState(web);
  const std::string domain = h.value("domain", std::string());
  const int code = h.value("code", 0);
  const std::string message = h.value("message", std::string());
  id error;
  // A cancelled load gets -999, the platform's code for cancelled, so a delegate can tell it from
  // a real failure. A policy failure keeps its number. Other network failures become -1, the
  // platform's unknown error, and what remains keeps its code under WebKitErrorDomain.
  if (domain == "network" && code == 302)  // cancelled
    error = Error("NSURLErrorDomain", -999, message);
  else if (domain == "policy")
    error = Error("WebKitErrorDomain", code, message);  // 102: interrupted by a policy change
  else
    error = Error(domain == "network" ? "NSURLErrorDomain" : "WebKitErrorDomain", domain == "network" ? -1 : code,
                  message);
  // The flag tells whether the load failed before or after it was committed, which the delegate
  // hears through different methods. Without the flag the failure counts as provisional.
  const char* sel = h.value("provisional", true) ? "webView:didFailProvisionalNavigation:withError:"
                                                  : "webView:didFailNavigation:withError:";
  if (Responds(v.navDelegate, sel)) objc::Send<void>(v.navDelegate, sel, web, v.current, error);
}

void Message(id web, const json& h) {
  ViewState& v = viewState(web);
  id ucc = configState(v.config).ucc;
  if (!ucc) return;
  const std::string name = h.value("name", std::string());
  auto it = uccState(ucc).handlers.find(name);
  // Nobody listens under this name, for example because the handler was removed while the message
  // was on its way; it is dropped, as a page message expects no answer.
  if (it == uccState(ucc).handlers.end()) return;
  id msg = NewRecord("WKScriptMessage");
  // kind decides before the value does: a missing kind counts as undefined and gives a nil body.
  props(msg).Set("body", ObjectOf(h.value("value", json()), h.value("kind", std::string("undefined"))));
  props(msg).Set("name", Str(name));
  // Without a frameURL the view's own address is used, which costs a round trip to the host.
  const std::string url = h.contains("frameURL") ? h.value("frameURL", std::string())
                                                  : Text(objc::Send(objc::Send(web, "URL"), "absoluteString"));
  props(msg).Set("frameInfo", Frame(web, h.value("mainFrame", true), url));
  props(msg).Set("webView", web);
  objc::Send<void>(it->second, "userContentController:didReceiveScriptMessage:", ucc, msg);
}

// Finds the handler by the scheme of the address and gives it a task object whose messages feed
// the answer back to the host. The task number links the two sides, and the raw bytes of the
// message are the request's body.
void StartTask(id web, wkwire::Message& m) {
  ViewState& v = viewState(web);
  const json& h = m.head;
  const int task = h.value("task", 0);
  const std::string url = h.value("url", std::string());
  const std::string scheme = url.substr(0, url.find(':'));
  auto& schemes = configState(v.config).schemes;
  auto it = schemes.find(scheme);
  if (it == schemes.end()) {
    // The host has opened a task and is owed an end to it. Without this message nothing on this
    // side would ever finish it.
    Post({{"op", "task.fail"}, {"task", task}, {"message", "no handler"}});
    return;
  }
  id t = class_createInstance(objc_getClass("ZRURLSchemeTask"), 0);
  props(t).nums["task"] = task;
  props(t).Set("request", Request(url, h.value("method", std::string("GET")), h.value("headers", json::object()), m.data));
  // The map takes over the reference from class_createInstance and holds it until StopTask,
  // TaskEnded or the view's dealloc lets it go. The task is stored before the handler is called,
  // because the handler may finish it within that very call and TaskEnded has to find it.
  v.tasks[task] = t;
  objc::Send<void>(it->second, "webView:startURLSchemeTask:", web, t);
}

void StopTask(id web, const json& h) {
  ViewState& v = viewState(web);
  auto it = v.tasks.find(h.value("task", 0));
  // A task that has already finished or failed is no longer in the map, so a stop that crosses its
  // end is ignored.
  if (it == v.tasks.end()) return;
  id t = it->second;
  // The task leaves the map and is marked stopped before the handler is told, so whatever the
  // handler still sends is dropped by TaskLive. The reference the map held is released last, which
  // keeps the object alive through the call.
  v.tasks.erase(it);
  props(t).nums["stopped"] = 1;
  const std::string url = URLText(objc::Send(props(t).objs["request"], "URL"));
  auto& schemes = configState(v.config).schemes;
  auto sh = schemes.find(url.substr(0, url.find(':')));
  if (sh != schemes.end() && Responds(sh->second, "webView:stopURLSchemeTask:"))
    objc::Send<void>(sh->second, "webView:stopURLSchemeTask:", web, t);
  objc_release(t);
}

// A scheme task's end: the view lets it go.
void TaskEnded(id t) {
  // A task does not know its view, so the running tasks of the views are searched for the pointer.
  // If StopTask has already taken it out, nothing is found and nothing is released.
  for (auto& [vid, web] : g_views) {
    auto& tasks = viewState(web).tasks;
    for (auto it = tasks.begin(); it != tasks.end(); ++it)
      if (it->second == t) {
        // The return below must follow: the erased iterator cannot be advanced, and the release
        // may free the task.
        tasks.erase(it);
        objc_release(t);
        return;
      }
  }
}

// Both marks read 0 until they are set. Once either is, the task's sending methods return at once,
// so a handler can neither answer a stopped task nor end one twice.
bool TaskLive(id t) { return props(t).nums["stopped"] == 0 && props(t).nums["ended"] == 0; }

// A page's dialog reaches the UI delegate; its answer (once) reaches the page. Without
// the delegate's method the platform's default answers: nothing, NO, no text.
void Dialog(id web, const json& h) {
  id d = viewState(web).uiDelegate;
  const int req = h.value("req", 0);
  const std::string kind = h.value("kind", std::string());
  auto once = std::make_shared<bool>(false);
  auto answer = [req, once](bool ok, id text) {
    if (*once) return;
    *once = true;
    json a{{"op", "dialog"}, {"req", req}, {"ok", ok}};
    // Text is added just where there is some object, so an empty prompt that was confirmed (ok
    // true, text "") differs from a cancelled one (ok false, no text).
    if (text) a["text"] = Text(text);
    Post(a);
  };
  id frame = Frame(web, true, h.value("frameURL", std::string()));
  id message = Str(h.value("message", std::string()));
  if (kind == "alert") {
    // An alert leaves nothing to choose, so closing it counts as ok, with or without a delegate.
    std::function<void()> fn = [answer] { answer(true, nullptr); };
    base::StackBlock<void(), std::function<void()>> block(objc::StackBlockClass(), fn);
    const char* sel = "webView:runJavaScriptAlertPanelWithMessage:initiatedByFrame:completionHandler:";
    if (Responds(d, sel))
      objc::Send<void>(d, sel, web, message, frame, block.get());
    else
      fn();
  } else if (kind == "prompt") {
    // The delegate signals cancel with a nil text, so ok is worked out from the text itself.
    std::function<void(id)> fn = [answer](id text) { answer(text != nullptr, text); };
    base::StackBlock<void(id), std::function<void(id)>> block(objc::StackBlockClass(), fn);
    const char* sel = "webView:runJavaScriptTextInputPanelWithPrompt:defaultText:initiatedByFrame:completionHandler:";
    if (Responds(d, sel))
      objc::Send<void>(d, sel, web, message, Str(h.value("default", std::string())), frame, block.get());
    else
      fn(nullptr);
  } else {
    std::function<void(signed char)> fn = [answer](signed char ok) { answer(ok != 0, nullptr); };
    base::StackBlock<void(signed char), std::function<void(signed char)>> block(objc::StackBlockClass(), fn);
    // A kind other than alert, prompt and confirm is taken as the question whether to leave the
    // page. When the delegate lacks the method, confirm is answered with no, while leaving the
    // page is allowed.
    const char* sel = kind == "confirm" ? "webView:runJavaScriptConfirmPanelWithMessage:initiatedByFrame:completionHandler:"
                                        : "webView:runBeforeUnloadConfirmPanelWithMessage:initiatedByFrame:completionHandler:";
    if (Responds(d, sel))
      objc::Send<void>(d, sel, web, message, frame, block.get());
    else
      fn(kind != "confirm");
  }
}

// A page's new window: the UI delegate gets a configuration like the opener's; the first
// web view made with it takes over the engine's view, else the engine's view is dropped.
void Create(id web, const json& h) {
  ViewState& v = viewState(web);
  const int pending = h.value("pending", 0);
  // Made without init, which would create preferences, a controller and a store of its own. The
  // slots start as nil and Keep fills them with the opener's objects, so both windows share those
  // and a change reaches both.
  id config = objc_autorelease(class_createInstance(objc_getClass("WKWebViewConfiguration"), 0));
  ConfigState& from = configState(v.config);
  ConfigState& c = configState(config);
  Keep(c.prefs, from.prefs);
  Keep(c.ucc, from.ucc);
  Keep(c.store, from.store);
  // The map owns one reference to each handler, which ~ConfigState releases. Copying the pointers
  // without a retain would leave those releases unmatched.
  for (auto& [scheme, handler] : from.schemes) c.schemes[scheme] = objc_retain(handler);
  c.adopt = pending;
  id action = NewRecord("WKNavigationAction");
  Props& p = props(action);
  const std::string url = h.value("url", std::string());
  p.nums["navigationType"] = double(NavigationType(h.value("type", 5)));
  p.Set("request", Request(url));
  p.Set("sourceFrame", Frame(web, true, Text(objc::Send(objc::Send(web, "URL"), "absoluteString"))));
  id features = NewRecord("WKWindowFeatures");
  auto number = [](double n) { return objc::Send(Cls("NSNumber"), "numberWithDouble:", n); };
  // A feature the page did not name stays nil, which on the platform means that it was not
  // specified; setting 0 would claim a size or place the page never asked for.
  for (const char* k : {"x", "y", "width", "height"})
    if (h.contains(k)) props(features).Set(k, number(h.value(k, 0.0)));
  const char* sel = "webView:createWebViewWithConfiguration:forNavigationAction:windowFeatures:";
  // If the delegate makes its view with this configuration, InitWebView runs inside this send and
  // clears adopt. Without a delegate method, or with a view made from another configuration, adopt
  // still holds the pending number afterwards.
  id made = Responds(v.uiDelegate, sel) ? objc::Send(v.uiDelegate, sel, web, config, action, features) : nullptr;
  // A view made with the configuration took the engine's view (and cleared adopt);
  // anything else leaves the page's window to close.
  if (c.adopt) {
    // Cleared before the refusal, so that a view made later with this configuration does not claim
    // a window that has been turned away.
    c.adopt = 0;
    Post({{"op", "create.refuse"}, {"pending", pending}});
  }
  (void)made;
}

void PageClosed(id web) {
  id d = viewState(web).uiDelegate;
  if (Responds(d, "webViewDidClose:")) objc::Send<void>(d, "webViewDidClose:", web);
}

// A page's file input: the UI delegate's open panel answers with files, or nil to cancel.
void OpenPanel(id web, const json& h) {
  id d = viewState(web).uiDelegate;
  const int req = h.value("req", 0);
  auto once = std::make_shared<bool>(false);
  std::function<void(id)> fn = [req, once](id urls) {
    if (*once) return;
    *once = true;
    json files = json::array();
    // Nil and an empty list both go out as no files, which cancels the input. An entry without a
    // path is left out of the list.
    const unsigned long n = urls ? objc::Send<unsigned long>(urls, "count") : 0;
    for (unsigned long i = 0; i < n; ++i)
      if (id path = objc::Send(objc::Send(urls, "objectAtIndex:", i), "path")) files.push_back(Text(path));
    Post({{"op", "openPanel"}, {"req", req}, {"files", files}});
  };
  base::StackBlock<void(id), std::function<void(id)>> block(objc::StackBlockClass(), fn);
  const char* sel = "webView:runOpenPanelWithParameters:initiatedByFrame:completionHandler:";
  if (!Responds(d, sel)) return fn(nullptr);  // without the method nothing is chosen
  // The page's multiple flag is passed on, directories are refused, and the object admits to
  // having allowsDirectories. The maker returns an owned reference, which goes to the pool; a
  // delegate that wants the object longer must retain it.
  id params = objc_autorelease(static_cast<id>(zrwk_new_open_panel_parameters(h.value("multiple", false), 0, 1)));
  objc::Send<void>(d, sel, web, params, Frame(web, true, h.value("frameURL", std::string())), block.get());
}

// A page asks for the camera or microphone: the UI delegate decides (prompt 0, grant 1,
// deny 2); without its method the platform asks the user, who is not there: denied.
void MediaCapture(id web, const std::string& url, long type, std::function<void(long)> answer) {
  id d = viewState(web).uiDelegate;
  auto once = std::make_shared<bool>(false);
  // How the decision is delivered is left to the caller, so a page's request and
  // zrwk_request_media_capture take the same path to the delegate: the first posts to the host,
  // the second stores the number.
  std::function<void(long)> fn = [answer = std::move(answer), once](long decision) {
    if (*once) return;
    *once = true;
    answer(decision);
  };
  base::StackBlock<void(long), std::function<void(long)>> block(objc::StackBlockClass(), fn);
  const char* sel = "webView:requestMediaCapturePermissionForOrigin:initiatedByFrame:type:decisionHandler:";
  if (!Responds(d, sel)) return fn(2);
  objc::Send<void>(d, sel, web, Origin(url), Frame(web, true, url), type, block.get());
}

void MediaCapture(id web, const json& h) {
  // The engine is told yes or no. A decision of 1 gives allow true; prompt (0) and deny (2) both
  // go out as allow false.
  const int req = h.value("req", 0);
  MediaCapture(web, h.value("frameURL", std::string()), h.value("type", 0L),
               [req](long decision) { Post({{"op", "media"}, {"req", req}, {"allow", decision == 1}}); });
}

// --- input ---------------------------------------------------------------------------
// Events AppKit delivers to the web view go to the engine at the same point (top-left
// view coordinates), so the page sees them as the user's.

struct Point {
  double x, y;
};

void SendMouse(id self, id event, const char* type, int button) {
  // Logged before the host is looked for, so zrwk_pointer_log reports the event even where no
  // engine runs. A blank follows each word: a click reads "down up ".
  viewState(self).pointer.append(type).push_back(' ');
  // Without a page there is nothing to point at: the engine is not started for it.
  if (!HostStarted()) return;
  const Point inWindow = objc::Send<Point>(event, "locationInWindow");
  // A nil source view means window coordinates, so this brings the point into the view's own space
  // wherever the view lies in the window.
  const Point p = objc::Send<Point>(self, "convertPoint:fromView:", inWindow, static_cast<id>(nullptr));
  const Rect b = objc::Send<Rect>(self, "bounds");
  // AppKit counts y from the bottom unless the view is flipped, while the engine counts from the
  // top: in a view 600 high, y 100 goes out as 500.
  const double y = objc::Send<signed char>(self, "isFlipped") ? p.y : b.h - p.y;
  Post({{"op", "mouse"},
        {"view", viewState(self).number},
        {"type", type},
        {"x", p.x},
        {"y", y},
        {"button", button},
        {"clicks", objc::Send<long>(event, "clickCount")},
        {"modifiers", objc::Send<unsigned long>(event, "modifierFlags")}});
}

void SendKey(id self, id event, const char* type) {
  Post({{"op", "key"},
        {"view", viewState(self).number},
        {"type", type},
        {"keyCode", objc::Send<unsigned short>(event, "keyCode")},
        {"characters", Text(objc::Send(event, "characters"))},
        {"modifiers", objc::Send<unsigned long>(event, "modifierFlags")}});
}

void Notify(id web, const char* key) {
  // Walks a copy of the list, because an observer may add or remove observers while it is told,
  // which would invalidate the iterators of the original. The change dictionary is empty, so an
  // observer has to read the new value from the view.
  auto observers = viewState(web).observers;
  for (auto& [o, k] : observers)
    if (k == key)
      objc::Send<void>(o, "observeValueForKeyPath:ofObject:change:context:", Str(key), web,
                       objc::Send(Cls("NSMutableDictionary"), "dictionary"), static_cast<void*>(nullptr));
}

// Each call is a blocking round trip, so URL, title, isLoading and the other getters built on it
// give the host's state of that moment and not a stored one. A field missing from the answer gets
// the default named by the getter.
json Get(id self) { return Call({{"op", "get"}, {"view", viewState(self).number}}).head; }

using ResultBlock = void*;

// Answers a script's completion: the value, or an error as the platform gives it.
void Complete(void* block, wkwire::Message& m) {
  const json& h = m.head;
  if (h.contains("error")) {
    // scriptError marks an exception thrown by the script: it becomes code 4, with the page's own
    // text under WKJavaScriptExceptionMessage. Another failure, such as the host being gone,
    // becomes code 1 with the text as its description.
    const std::string text = h.value("error", std::string());
    id err = h.value("scriptError", false)
                 ? Error("WKErrorDomain", 4, "A JavaScript exception occurred", "WKJavaScriptExceptionMessage", text)
                 : Error("WKErrorDomain", 1, text);
    base::CallBlock<void>(block, static_cast<id>(nullptr), err);
  } else {
    // On success the error is nil, and so is the value when the script gave undefined or null; a
    // completion must therefore look at the error to tell success from failure.
    base::CallBlock<void>(block, ObjectOf(h.value("value", json()), h.value("kind", std::string())), static_cast<id>(nullptr));
  }
  // Balances the _Block_copy in RunScript, so the block must not be used after this.
  _Block_release(block);
}

void RunScript(id self, const json& head, void* completion) {
  // The caller's block may lie on its stack, which is gone by the time the answer arrives, so it
  // is copied to the heap. A null completion is allowed: the script still runs and its answer is
  // dropped.
  void* block = completion ? _Block_copy(completion) : nullptr;
  json h = head;
  h["view"] = viewState(self).number;
  CallLater(h, [block](wkwire::Message& m) {
    if (block) Complete(block, m);
  });
}

// Sets up this side first (number, configuration, the maps) and then tells the host: new schemes
// first, then view.new with the size, settings, handlers and scripts in one message. The view is
// thus already findable when the first event for its number comes back.
id InitWebView(id self, SEL, Rect frame, id config) {
  static Class cls = objc_getClass("WKWebView");
  // cls names WKWebView whatever class self has. In a subclass, starting from the object's own
  // class would lead back to this method.
  self = objc::SendSuper(self, cls, objc::Sel("initWithFrame:"), frame);
  if (!self) return self;
  ViewState& v = viewState(self);
  v.number = g_nextView++;
  // A nil configuration gets a default one, with preferences, controller and store made by its
  // init. It goes to the pool, and the Keep below takes the view's own reference.
  if (!config) config = objc_autorelease(objc::Send(objc::Send(Cls("WKWebViewConfiguration"), "alloc"), "init"));
  Keep(v.config, config);
  // Stored without a retain: the entry is removed in DeallocWebView, and a reference held here
  // would keep that from ever running.
  g_views[v.number] = self;
  {
    std::lock_guard l(g_liveLock);
    g_live.insert(v.number);
  }
  ConfigState& c = configState(config);
  // insert reports whether the name is new to the process, so a second view with the same scheme
  // does not announce it again.
  for (auto& [scheme, h] : c.schemes)
    if (g_schemes.insert(scheme).second) Post({{"op", "scheme"}, {"name", scheme}});
  json handlers = json::array(), scripts = json::array();
  if (c.ucc) {
    // From here on, changes to the controller reach this view through ToViews. What the controller
    // already holds is gathered now and sent in view.new, so it is neither missed nor sent twice.
    uccState(c.ucc).views.push_back(self);
    for (auto& [name, h] : uccState(c.ucc).handlers) handlers.push_back(name);
    for (id s : uccState(c.ucc).scripts) scripts.push_back(ScriptJson(s));
  }
  // WebKit follows the pointer over its visible part (entered and exited, moves, cursor
  // updates), whether or not the window is key.
  constexpr unsigned long kTracking = 0x1 | 0x2 | 0x4 | 0x80 | 0x200;
  // The rectangle can be empty because option 0x200 ties the area to the view's visible part,
  // which it then follows. Option 0x80 keeps it active in windows that are not key.
  id area = objc::Send(objc::Send(Cls("NSTrackingArea"), "alloc"), "initWithRect:options:owner:userInfo:", Rect{},
                       kTracking, self, static_cast<id>(nullptr));
  objc::Send<void>(self, "addTrackingArea:", area);
  // The view keeps the area by a reference of its own, so the one from alloc is dropped.
  objc_release(area);
  json head{{"op", "view.new"},
            {"view", v.number},
            {"width", int(frame.w)},
            {"height", int(frame.h)},
            {"settings", SettingsOf(c.prefs)},
            {"handlers", handlers},
            {"scripts", scripts}};
  // The first view made with a new window's configuration is that window's.
  if (c.adopt) head["adopt"] = std::exchange(c.adopt, 0);
  Post(head);
  return self;
}

void DeallocWebView(id self, SEL cmd) {
  static Class cls = objc_getClass("WKWebView");
  // The state stays usable until the call to super at the end, so everything that needs the number
  // or the configuration has to come before it.
  ViewState& v = viewState(self);
  // The getters below may leave autoreleased objects behind; popping the pool here lets them go
  // while the view still exists.
  void* pool = objc_autoreleasePoolPush();
  if (id areas = objc::Send(self, "trackingAreas")) {
    const unsigned long n = objc::Send<unsigned long>(areas, "count");
    // The areas are gathered first, as removing one may change the list being walked.
    std::vector<id> list;
    for (unsigned long i = 0; i < n; ++i) list.push_back(objc::Send(areas, "objectAtIndex:", i));
    for (id a : list) objc::Send<void>(self, "removeTrackingArea:", a);
  }
  objc_autoreleasePoolPop(pool);
  Post({{"op", "view.close"}, {"view", v.number}});
  // From here an event for this number finds no view, and Dispatch refuses whatever it asks for.
  g_views.erase(v.number);
  {
    std::lock_guard l(g_liveLock);
    g_live.erase(v.number);
  }
  if (v.config) {
    // The controller may outlive the view and holds a bare pointer to it, which ToViews would
    // otherwise still use. It is reached through the configuration, so this comes before the
    // configuration is released.
    if (id ucc = configState(v.config).ucc) std::erase(uccState(ucc).views, self);
    objc_release(v.config);
  }
  for (id o : {v.pending, v.current, v.userAgent, v.underPage, v.inspector})
    if (o) objc_release(o);
  for (auto& [k, t] : v.tasks) objc_release(t);
  v.tasks.clear();
  // Comes last: it ends the object and the state with it, so v must not be touched afterwards.
  objc::SendSuper<void>(self, cls, cmd);
}

// Registers a parent before the classes that name it: ZRWKRecord comes first, and NSURLResponse
// precedes NSHTTPURLResponse. Record classes consist mostly of GetObj, GetLong and GetBool under
// the property names, so a new property needs a method here and a matching name where the record
// is filled.
void RegisterClasses() {
  // Value records.
  objc::ClassDef("ZRWKRecord").State(props).Register();
  // Carries no properties: it serves as an identity by which a program matches a delegate call to
  // the load it started.
  objc::ClassDef("WKNavigation", "ZRWKRecord").Register();
  objc::ClassDef("WKSecurityOrigin", "ZRWKRecord")
      .Method("protocol", GetObj)
      .Method("host", GetObj)
      .Method("port", GetLong)
      .Register();
  objc::ClassDef("WKFrameInfo", "ZRWKRecord")
      .Method("isMainFrame", GetBool)
      .Method("request", GetObj)
      .Method("securityOrigin", GetObj)
      .Method("webView", GetObj)
      .Register();
  objc::ClassDef("WKNavigationAction", "ZRWKRecord")
      .Method("navigationType", GetLong)
      .Method("request", GetObj)
      .Method("sourceFrame", GetObj)
      .Method("targetFrame", GetObj)
      .Method("buttonNumber", GetLong)
      .Method("modifierFlags", GetLong)
      .Method("shouldPerformDownload", GetBool)
      .Register();
  objc::ClassDef("WKWindowFeatures", "ZRWKRecord")
      .Method("x", GetObj)
      .Method("y", GetObj)
      .Method("width", GetObj)
      .Method("height", GetObj)
      .Register();
  // A web view's inspector: the engine's, shown in a window of its own.
  objc::ClassDef("_WKInspector", "ZRWKRecord")
      .Method("show", +[](id self, SEL) { Post({{"op", "inspector"}, {"view", int(props(self).nums["view"])}, {"do", "show"}}); })
      .Method("close", +[](id self, SEL) { Post({{"op", "inspector"}, {"view", int(props(self).nums["view"])}, {"do", "close"}}); })
      .Method("isVisible",
              +[](id self, SEL) -> signed char {
                // No inspector can be open before the host runs, so the question is answered here
                // and does not go to the host.
                if (!HostStarted()) return 0;
                return Call({{"op", "inspector"}, {"view", int(props(self).nums["view"])}, {"do", "visible"}})
                    .head.value("visible", false);
              })
      .Register();
  objc::ClassDef("WKNavigationResponse", "ZRWKRecord")
      .Method("response", GetObj)
      .Method("isForMainFrame", GetBool)
      .Method("canShowMIMEType", GetBool)
      .Register();
  objc::ClassDef("WKScriptMessage", "ZRWKRecord")
      .Method("body", GetObj)
      .Method("name", GetObj)
      .Method("frameInfo", GetObj)
      .Method("webView", GetObj)
      .Register();
  objc::ClassDef("WKContentWorld", "ZRWKRecord")
      .ClassMethod("pageWorld",
                   +[](Class cls, SEL) {
                     // A static local is set up once, so callers get the same object and can
                     // compare it by pointer.
                     static id world = [cls] {
                       id w = class_createInstance(cls, 0);
                       objc::MakeImmortal(w);
                       return w;
                     }();
                     return world;
                   })
      .Register();
  objc::ClassDef("WKUserScript", "ZRWKRecord")
      .Method("initWithSource:injectionTime:forMainFrameOnly:",
              +[](id self, SEL, id source, long time, signed char mainOnly) {
                // Fills the record under the names that ScriptJson and the getters read; Set takes
                // a reference to the source text.
                props(self).Set("source", source);
                props(self).nums["injectionTime"] = double(time);
                props(self).nums["isForMainFrameOnly"] = mainOnly;
                return self;
              })
      .Method("source", GetObj)
      .Method("injectionTime", GetLong)
      .Method("isForMainFrameOnly", GetBool)
      .Register();
  objc::ClassDef("NSURLRequest", "ZRWKRecord")
      .ClassMethod("requestWithURL:",
                   +[](Class, SEL, id url) {
                     // Request would build a new URL object from the text. The caller's own object
                     // then takes its place, so URL returns the very one given.
                     id r = Request(URLText(url));
                     props(r).Set("URL", url);
                     return r;
                   })
      .Method("URL", GetObj)
      .Method("HTTPMethod", GetObj)
      .Method("allHTTPHeaderFields", GetObj)
      .Method("HTTPBody", GetObj)
      .Method("HTTPBodyStream", +[](id, SEL) -> id { return nullptr; })
      .Method("valueForHTTPHeaderField:",
              +[](id self, SEL, id name) -> id {
                id fields = props(self).objs["allHTTPHeaderFields"];
                return fields ? objc::Send(fields, "objectForKey:", name) : nullptr;
              })
      .Register();
  objc::ClassDef("NSURLResponse", "ZRWKRecord")
      .Method("initWithURL:MIMEType:expectedContentLength:textEncodingName:",
              +[](id self, SEL, id url, id mime, long length, id) {
                props(self).Set("URL", url);
                props(self).Set("MIMEType", mime);
                props(self).nums["expectedContentLength"] = double(length);
                return self;
              })
      .Method("URL", GetObj)
      .Method("MIMEType", GetObj)
      .Method("expectedContentLength", GetLong)
      .Register();
  objc::ClassDef("NSHTTPURLResponse", "NSURLResponse")
      .Method("initWithURL:statusCode:HTTPVersion:headerFields:",
              +[](id self, SEL, id url, long status, id, id headers) {
                props(self).Set("URL", url);
                props(self).nums["statusCode"] = double(status);
                // On the platform -1 stands for a length that is not known.
                props(self).nums["expectedContentLength"] = -1;
                props(self).Set("allHeaderFields", headers);
                // Without headers the type stays unset and reads as nil. Policy replaces the type
                // taken here with the one the host reports.
                if (headers) props(self).Set("MIMEType", objc::Send(headers, "objectForKey:", Str("Content-Type")));
                return self;
              })
      .Method("statusCode", GetLong)
      .Method("allHeaderFields", GetObj)
      .Register();

  // A page download. The engine carries none out here (its own would write where the host
  // chooses), so tests script them: zrwk_new_download, zrwk_end_download. The delegate is
  // not retained, as WebKit's is not.
  objc::ClassDef("WKDownload", "ZRWKRecord")
      .State(downloadState)
      .Method("originalRequest", GetObj)
      .Method("webView", GetObj)
      .Method("delegate", +[](id self, SEL) { return downloadState(self).delegate; })
      .Method("setDelegate:", +[](id self, SEL, id d) { downloadState(self).delegate = d; })
      .Register();

  // The task a scheme handler serves: what it sends feeds the stream the engine reads.
  objc::ClassDef("ZRURLSchemeTask", "ZRWKRecord")
      .Conforms("WKURLSchemeTask")
      .Method("request", GetObj)
      .Method("didReceiveResponse:",
              +[](id self, SEL, id response) {
                if (!TaskLive(self)) return;
                json h{{"op", "task.response"}, {"task", int(props(self).nums["task"])}};
                // Having statusCode is what marks an HTTP response. A handler may also send a
                // plain one, which goes out with status 200 and no headers.
                const bool http = Responds(response, "statusCode");
                h["status"] = http ? objc::Send<long>(response, "statusCode") : 200;
                h["mime"] = Text(objc::Send(response, "MIMEType"));
                h["length"] = objc::Send<long>(response, "expectedContentLength");
                if (http) h["headers"] = JsonOf(objc::Send(response, "allHeaderFields"));
                Post(h);
              })
      .Method("didReceiveData:",
              +[](id self, SEL, id data) {
                // Data after the task's end is dropped, and so is nil, which has no bytes to send.
                // The bytes travel beside the JSON head, so they need no encoding.
                if (!TaskLive(self) || !data) return;
                const auto* bytes = static_cast<const char*>(objc::Send<const void*>(data, "bytes"));
                const auto n = objc::Send<unsigned long>(data, "length");
                Post({{"op", "task.data"}, {"task", int(props(self).nums["task"])}}, std::string_view(bytes, n));
              })
      .Method("didFinish",
              +[](id self, SEL) {
                if (!TaskLive(self)) return;
                // The mark is set first, so a second didFinish from a handler that still holds the
                // task does nothing. TaskEnded comes last because it drops the view's reference,
                // which may be the last one, and self must not be used after it.
                props(self).nums["ended"] = 1;
                Post({{"op", "task.finish"}, {"task", int(props(self).nums["task"])}});
                TaskEnded(self);
              })
      .Method("didFailWithError:",
              +[](id self, SEL, id error) {
                if (!TaskLive(self)) return;
                // Ends the task in the same order as didFinish. A nil error is allowed and goes
                // out with the text "failed".
                props(self).nums["ended"] = 1;
                Post({{"op", "task.fail"},
                      {"task", int(props(self).nums["task"])},
                      {"message", error ? Text(objc::Send(error, "localizedDescription")) : std::string("failed")}});
                TaskEnded(self);
              })
      .Register();

  objc::ClassDef("WKPreferences")
      .State(prefState)
      .Method("setValue:forKey:",
              +[](id self, SEL, id value, id key) {
                const std::string k = Text(key);
                // A nil value counts as false. The name is stored even when the engine has no
                // setting for it, so valueForKey: can give it back.
                prefState(self).values[k] = value && objc::Send<signed char>(value, "boolValue");
                // A change after a view was made reaches the views using these preferences.
                const json settings = SettingsOf(self);
                // Views are matched by the preferences object itself, since several configurations
                // may share one, as an opener and its new window do. The full set of known
                // settings is sent, not just the changed one.
                for (auto& [number, web] : g_views) {
                  if (configState(viewState(web).config).prefs != self) continue;
                  Post({{"op", "settings"}, {"view", number}, {"settings", settings}});
                }
              })
      .Method("valueForKey:",
              +[](id self, SEL, id key) {
                return objc::Send(Cls("NSNumber"), "numberWithBool:",
                                  static_cast<signed char>(prefState(self).values[Text(key)]));
              })
      .Method("isElementFullscreenEnabled",
              +[](id self, SEL) -> signed char { return prefState(self).values["elementFullscreenEnabled"]; })
      .Method("setElementFullscreenEnabled:",
              +[](id self, SEL, signed char v) { prefState(self).values["elementFullscreenEnabled"] = v; })
      .Method("javaScriptCanOpenWindowsAutomatically",
              +[](id self, SEL) -> signed char { return prefState(self).values["javaScriptCanOpenWindowsAutomatically"]; })
      .Method("setJavaScriptCanOpenWindowsAutomatically:",
              +[](id self, SEL, signed char v) { prefState(self).values["javaScriptCanOpenWindowsAutomatically"] = v; })
      .Register();

  objc::ClassDef("WKUserContentController")
      .State(uccState)
      .Method("addUserScript:",
              +[](id self, SEL, id script) {
                // The list owns a reference to each script, given back in removeAllUserScripts or
                // when the controller goes away.
                uccState(self).scripts.push_back(objc_retain(script));
                json h = ScriptJson(script);
                h["op"] = "script.add";
                ToViews(self, h);
              })
      .Method("removeAllUserScripts",
              +[](id self, SEL) {
                // The vector holds bare pointers, so their references are dropped by hand before
                // it is cleared.
                for (id s : uccState(self).scripts) objc_release(s);
                uccState(self).scripts.clear();
                ToViews(self, {{"op", "scripts.clear"}});
              })
      .Method("userScripts",
              +[](id self, SEL) {
                id a = objc::Send(Cls("NSMutableArray"), "arrayWithCapacity:", 0UL);
                for (id s : uccState(self).scripts) objc::Send<void>(a, "addObject:", s);
                return a;
              })
      .Method("addScriptMessageHandler:name:",
              +[](id self, SEL, id handler, id name) {
                const std::string n = Text(name);
                auto& hs = uccState(self).handlers;
                // The first handler stays in place: a second one under the same name is reported
                // and ignored, so a name has to be removed before it can be given to another
                // handler.
                if (hs.count(n)) {
                  std::fprintf(stderr, "WebKit: a script message handler named %s exists already\n", n.c_str());
                  return;
                }
                hs[n] = objc_retain(handler);
                ToViews(self, {{"op", "handler.add"}, {"name", n}});
              })
      .Method("removeScriptMessageHandlerForName:",
              +[](id self, SEL, id name) {
                const std::string n = Text(name);
                auto& hs = uccState(self).handlers;
                auto it = hs.find(n);
                if (it == hs.end()) return;
                // Released while the iterator is still valid; after the erase the pointer could no
                // longer be read from it.
                objc_release(it->second);
                hs.erase(it);
                ToViews(self, {{"op", "handler.remove"}, {"name", n}});
              })
      .Register();

  objc::ClassDef("WKWebViewConfiguration")
      .State(configState)
      .Method("init",
              +[](id self, SEL) {
                ConfigState& c = configState(self);
                // new returns an owned reference, which the slot keeps as it is. The data store
                // comes from defaultDataStore, which hands over no ownership, so it is retained by
                // hand. ~ConfigState can then release all three alike.
                c.prefs = objc::Send(Cls("WKPreferences"), "new");
                c.ucc = objc::Send(Cls("WKUserContentController"), "new");
                c.store = objc_retain(objc::Send(Cls("WKWebsiteDataStore"), "defaultDataStore"));
                return self;
              })
      .Method("preferences", +[](id self, SEL) { return configState(self).prefs; })
      .Method("setPreferences:", +[](id self, SEL, id p) { Keep(configState(self).prefs, p); })
      .Method("userContentController", +[](id self, SEL) { return configState(self).ucc; })
      .Method("setUserContentController:", +[](id self, SEL, id u) { Keep(configState(self).ucc, u); })
      .Method("websiteDataStore", +[](id self, SEL) { return configState(self).store; })
      .Method("setWebsiteDataStore:", +[](id self, SEL, id s) { Keep(configState(self).store, s); })
      .Method("setURLSchemeHandler:forURLScheme:",
              +[](id self, SEL, id handler, id scheme) {
                const std::string s = Text(scheme);
                auto& hs = configState(self).schemes;
                // A scheme keeps its first handler; a second is reported and ignored. Nothing is
                // posted from here: InitWebView announces the schemes, so a handler has to be set
                // before the view is made.
                if (hs.count(s)) {
                  std::fprintf(stderr, "WebKit: scheme %s has a handler already\n", s.c_str());
                  return;
                }
                hs[s] = objc_retain(handler);
              })
      .Method("urlSchemeHandlerForURLScheme:",
              +[](id self, SEL, id scheme) -> id {
                auto& hs = configState(self).schemes;
                auto it = hs.find(Text(scheme));
                return it == hs.end() ? nullptr : it->second;
              })
      .Register();

  // _zrPaintImage gives the view's number, the value that Picture gets as its image argument.
  // Loads, reloads and steps through the history all go through BeginLoad, while page properties
  // such as URL and title ask the host through Get.
  Class web = objc::ClassDef("WKWebView", "NSView")
                  .State(viewState)
                  .Method("initWithFrame:configuration:", InitWebView)
                  .Method("dealloc", DeallocWebView)
                  .Method("configuration", +[](id self, SEL) { return viewState(self).config; })
                  .Method("_zrPaintImage", +[](id self, SEL) { return std::uint64_t(viewState(self).number); })
                  .Method("navigationDelegate", +[](id self, SEL) { return viewState(self).navDelegate; })
                  .Method("setNavigationDelegate:", +[](id self, SEL, id d) { viewState(self).navDelegate = d; })
                  .Method("UIDelegate", +[](id self, SEL) { return viewState(self).uiDelegate; })
                  .Method("setUIDelegate:", +[](id self, SEL, id d) { viewState(self).uiDelegate = d; })
                  .Method("loadRequest:",
                          +[](id self, SEL, id request) {
                            return BeginLoad(self, {{"op", "load"}, {"url", URLText(objc::Send(request, "URL"))}});
                          })
                  .Method("loadHTMLString:baseURL:",
                          +[](id self, SEL, id html, id base) {
                            // The page's text goes as the raw bytes of the message, not in its
                            // JSON head, where Encode would escape it and replace invalid UTF-8.
                            // The temporary string lasts until BeginLoad returns.
                            return BeginLoad(self, {{"op", "html"}, {"base", URLText(base)}}, Text(html));
                          })
                  .Method("loadFileURL:allowingReadAccessToURL:",  // files: the message's implementation, not a send
                          +[](id self, SEL, id url, id folder) {
                            return BeginLoad(self, {{"op", "load"}, {"url", URLText(url)}, {"readAccess", URLText(folder)}});
                          })
                  .Method("reload", +[](id self, SEL) { return BeginLoad(self, {{"op", "reload"}}); })
                  .Method("reloadFromOrigin",
                          +[](id self, SEL) { return BeginLoad(self, {{"op", "reload"}, {"origin", true}}); })
                  .Method("stopLoading",
                          +[](id self, SEL) {
                            // Nothing loads before the engine starts.
                            if (HostStarted()) Post({{"op", "stop"}, {"view", viewState(self).number}});
                          })
                  .Method("goBack", +[](id self, SEL) { return BeginLoad(self, {{"op", "back"}}); })
                  .Method("goForward", +[](id self, SEL) { return BeginLoad(self, {{"op", "forward"}}); })
                  .Method("URL", +[](id self, SEL) { return NSURLOf(Get(self).value("url", std::string())); })
                  .Method("title", +[](id self, SEL) { return Str(Get(self).value("title", std::string())); })
                  .Method("isLoading", +[](id self, SEL) -> signed char { return Get(self).value("loading", false); })
                  .Method("canGoBack", +[](id self, SEL) -> signed char { return Get(self).value("canGoBack", false); })
                  .Method("canGoForward",
                          +[](id self, SEL) -> signed char { return Get(self).value("canGoForward", false); })
                  .Method("estimatedProgress", +[](id self, SEL) { return Get(self).value("progress", 0.0); })
                  .Method("pageZoom", +[](id self, SEL) { return Get(self).value("zoom", 1.0); })
                  .Method("setPageZoom:",
                          +[](id self, SEL, double z) { Post({{"op", "zoom"}, {"view", viewState(self).number}, {"zoom", z}}); })
                  .Method("customUserAgent", +[](id self, SEL) { return viewState(self).userAgent; })
                  .Method("_inspector",
                          +[](id self, SEL) {
                            ViewState& v = viewState(self);
                            if (!v.inspector) {
                              // The inspector knows its view by number alone. The view owns the
                              // inspector, so a reference back would make a cycle and neither
                              // would be freed.
                              v.inspector = class_createInstance(objc_getClass("_WKInspector"), 0);
                              props(v.inspector).nums["view"] = v.number;
                            }
                            return v.inspector;
                          })
                  .Method("_userAgent", +[](id self, SEL) { return Str(Get(self).value("userAgent", std::string())); })
                  .Method("setCustomUserAgent:",
                          +[](id self, SEL, id ua) {
                            Keep(viewState(self).userAgent, ua);
                            // Nil takes the custom agent away on this side and goes to the host as
                            // an empty string.
                            Post({{"op", "settings"}, {"view", viewState(self).number}, {"settings", {{"userAgent", Text(ua)}}}});
                          })
                  .Method("setFrame:",
                          +[](id self, SEL cmd, Rect r) {
                            static Class cls = objc_getClass("WKWebView");
                            // The superclass takes the frame first; the host then gets the size in
                            // whole units with the fraction cut off, so a width of 100.7 goes out
                            // as 100.
                            objc::SendSuper<void>(self, cls, cmd, r);
                            Post({{"op", "view.size"}, {"view", viewState(self).number}, {"width", int(r.w)}, {"height", int(r.h)}});
                          })
                  .Method("setValue:forKey:",
                          +[](id self, SEL cmd, id value, id key) {
                            // This key is handled here and does not reach the superclass; a nil
                            // value counts as false. Other keys are passed on to NSView.
                            if (Text(key) == "drawsBackground") {
                              viewState(self).drawsBackground = value && objc::Send<signed char>(value, "boolValue");
                              Post({{"op", "background"},
                                    {"view", viewState(self).number},
                                    {"draws", viewState(self).drawsBackground}});
                              return;
                            }
                            static Class cls = objc_getClass("WKWebView");
                            objc::SendSuper<void>(self, cls, cmd, value, key);
                          })
                  .Method("valueForKey:",
                          +[](id self, SEL, id key) -> id {
                            // The one key the stand-in keeps; others are unknown to it.
                            if (Text(key) != "drawsBackground") return nullptr;
                            return objc::Send(Cls("NSNumber"), "numberWithBool:",
                                              static_cast<signed char>(viewState(self).drawsBackground));
                          })
                  .Method("isInspectable", +[](id self, SEL) -> signed char { return viewState(self).inspectable; })
                  .Method("setInspectable:", +[](id self, SEL, signed char v) { viewState(self).inspectable = v != 0; })
                  .Method("underPageBackgroundColor", +[](id self, SEL) { return viewState(self).underPage; })
                  .Method("setUnderPageBackgroundColor:",
                          +[](id self, SEL, id color) { Keep(viewState(self).underPage, color); })
                  .Method("evaluateJavaScript:completionHandler:",
                          +[](id self, SEL, id script, void* done) {
                            RunScript(self, {{"op", "eval"}, {"script", Text(script)}}, done);
                          })
                  .Method("callAsyncJavaScript:arguments:inFrame:inContentWorld:completionHandler:",
                          +[](id self, SEL, id script, id args, id, id, void* done) {
                            // The arguments go through JsonOf, so a dictionary becomes a JSON
                            // object and nil becomes null. The frame and the content world are not
                            // sent on.
                            RunScript(self, {{"op", "call"}, {"script", Text(script)}, {"args", JsonOf(args)}}, done);
                          })
                  .Method("acceptsFirstResponder", +[](id, SEL) -> signed char { return 1; })
                  .Method("mouseDown:", +[](id self, SEL, id e) { SendMouse(self, e, "down", 1); })
                  .Method("mouseUp:", +[](id self, SEL, id e) { SendMouse(self, e, "up", 1); })
                  .Method("mouseDragged:", +[](id self, SEL, id e) { SendMouse(self, e, "move", 1); })
                  .Method("mouseMoved:", +[](id self, SEL, id e) { SendMouse(self, e, "move", 0); })
                  // Hover: the page sees the pointer come and go (the view's tracking area).
                  .Method("mouseEntered:", +[](id self, SEL, id e) { SendMouse(self, e, "enter", 0); })
                  .Method("mouseExited:", +[](id self, SEL, id e) { SendMouse(self, e, "leave", 0); })
                  .Method("cursorUpdate:", +[](id self, SEL, id e) { SendMouse(self, e, "cursor", 0); })
                  .Method("otherMouseDown:", +[](id self, SEL, id e) { SendMouse(self, e, "down", 2); })
                  // The engine lays out at every size of a live resize; the resize is noted.
                  .Method("viewWillStartLiveResize", +[](id self, SEL) { viewState(self).pointer += "live-start "; })
                  .Method("viewDidEndLiveResize", +[](id self, SEL) { viewState(self).pointer += "live-end "; })
                  .Method("rightMouseDown:", +[](id self, SEL, id e) { SendMouse(self, e, "down", 3); })
                  .Method("rightMouseUp:", +[](id self, SEL, id e) { SendMouse(self, e, "up", 3); })
                  .Method("keyDown:", +[](id self, SEL, id e) { SendKey(self, e, "down"); })
                  .Method("keyUp:", +[](id self, SEL, id e) { SendKey(self, e, "up"); })
                  .Method("addObserver:forKeyPath:options:context:",
                          +[](id self, SEL, id observer, id path, unsigned long, void*) {
                            viewState(self).observers.emplace_back(observer, Text(path));
                          })
                  .Method("removeObserver:forKeyPath:",
                          +[](id self, SEL, id observer, id path) {
                            auto& obs = viewState(self).observers;
                            // Removes the first matching pair, so an observer added twice for the
                            // same path has to be removed twice. A pair that is not there is
                            // ignored.
                            auto it = std::find(obs.begin(), obs.end(), std::pair<id, std::string>{observer, Text(path)});
                            if (it != obs.end()) obs.erase(it);
                          })
                  .Register();
  // Adds to the finished class, so it has to come after Register has returned it.
  AddPageMethods(web);
}

// Runs as the library is loaded, before main, so the program finds the classes by name from its
// first line on.
__attribute__((constructor)) void RegisterWebview() {
  RegisterClasses();
  zrd_set_image_source(Picture);
}

}  // namespace

// Hands each event of the host to the function for its ev word; an unknown word is ignored. It
// runs on the main run loop, which is why g_views and the view states need no lock.
void Dispatch(wkwire::Message& m) {
  const json& h = m.head;
  const std::string ev = h.value("ev", std::string());
  if (std::getenv("ZR_WEBKIT_DEBUG")) std::fprintf(stderr, "WebKit event: %s\n", h.dump().c_str());
  id web = ViewOf(h);
  if (!web) {
    // The view is gone: what the engine waits for is refused.
    const int req = h.value("req", 0);
    // Policy 0 goes out as "ignore". Each kind of question gets a refusal in its own form, while
    // events that merely report, such as load or title, need no answer and end at the return.
    if (ev == "policy") Answer(req, 0);
    if (ev == "dialog") Post({{"op", "dialog"}, {"req", req}, {"ok", false}});
    if (ev == "openPanel") Post({{"op", "openPanel"}, {"req", req}, {"files", json::array()}});
    if (ev == "media") Post({{"op", "media"}, {"req", req}, {"allow", false}});
    if (ev == "create") Post({{"op", "create.refuse"}, {"pending", h.value("pending", 0)}});
    if (ev == "task") Post({{"op", "task.fail"}, {"task", h.value("task", 0)}, {"message", "no web view"}});
    return;
  }
  objc_retain(web);  // a delegate may let the view go while it is told
  if (ev == "policy")
    Policy(web, h);
  else if (ev == "load")
    Load(web, h);
  else if (ev == "fail")
    Fail(web, h);
  else if (ev == "message")
    Message(web, h);
  else if (ev == "task")
    StartTask(web, m);
  else if (ev == "taskStop")
    StopTask(web, h);
  else if (ev == "dialog")
    Dialog(web, h);
  else if (ev == "create")
    Create(web, h);
  else if (ev == "close")
    PageClosed(web);
  else if (ev == "openPanel")
    OpenPanel(web, h);
  else if (ev == "media")
    MediaCapture(web, h);
  else if (ev == "title") {
    viewState(web).title = h.value("title", std::string());
    Notify(web, "title");
  } else if (ev == "terminated") {
    id d = viewState(web).navDelegate;
    if (Responds(d, "webViewWebContentProcessDidTerminate:")) objc::Send<void>(d, "webViewWebContentProcessDidTerminate:", web);
  }
  // May free the view, so web must not be used after this.
  objc_release(web);
}

}  // namespace wk

extern "C" void zrwk_terminate_content_process(void* webView) {
  if (!webView) return;
  // Nothing is told to the delegate here; that waits for the host's terminated event, which
  // Dispatch handles.
  wk::Post({{"op", "terminate"}, {"view", wk::viewState(objc::AsId(webView)).number}});
}

extern "C" void* zrwk_new_download(void* webView, const char* url) {
  void* pool = objc_autoreleasePoolPush();
  // The caller gets this reference and has to release it. The object is not in the pool, so it
  // survives the pop below, which clears the temporary strings and the request. The download
  // retains its web view; a null url gives a request whose URL is nil.
  id d = class_createInstance(objc_getClass("WKDownload"), 0);
  wk::props(d).Set("originalRequest", wk::Request(url ? url : ""));
  wk::props(d).Set("webView", objc::AsId(webView));
  objc_autoreleasePoolPop(pool);
  return d;
}

extern "C" void zrwk_end_download(void* download, const char* failure) {
  id d = objc::AsId(download);
  id delegate = wk::downloadState(d).delegate;
  // A null failure means that the download succeeded. The delegate is held without a reference, so
  // it must still be alive when this is called.
  if (!failure) {
    if (wk::Responds(delegate, "downloadDidFinish:")) objc::Send<void>(delegate, "downloadDidFinish:", d);
    return;
  }
  const char* sel = "download:didFailWithError:resumeData:";
  if (!wk::Responds(delegate, sel)) return;
  void* pool = objc_autoreleasePoolPush();
  // The failure text becomes the error's description, and nil resume data says that the download
  // cannot be taken up again.
  objc::Send<void>(delegate, sel, d, wk::Error("NSURLErrorDomain", -1, failure), static_cast<id>(nullptr));
  objc_autoreleasePoolPop(pool);
}

extern "C" const char* zrwk_pointer_log(void* webView) {
  // Owns the text behind the returned pointer, which stays valid until the next call with a view
  // overwrites it.
  static std::string last;
  if (!webView) return "";
  // Reading empties the log, so a second call without new events in between returns an empty
  // string.
  last = std::exchange(wk::viewState(objc::AsId(webView)).pointer, std::string());
  return last.c_str();
}

extern "C" int zrwk_request_media_capture(void* webView, const char* frameURL, int type) {
  if (!webView) return -1;
  // Stays -1 when the delegate has not decided by the time the call returns. The number is shared
  // with the closure, so a handler called later writes to memory that still exists and not to a
  // stack frame that is gone.
  auto decided = std::make_shared<long>(-1);
  void* pool = objc_autoreleasePoolPush();
  wk::MediaCapture(objc::AsId(webView), frameURL ? frameURL : "", type, [decided](long d) { *decided = d; });
  objc_autoreleasePoolPop(pool);
  return static_cast<int>(*decided);
}
