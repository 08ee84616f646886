// A window record's web view: its creation from the window options (configuration,
// schemes, preferences, the "ruvi" message handler, user scripts, background, inspection,
// user agent, zoom), the RuviWebView class, and the page operations.
//
// File access: WebKit's default keeps pages whose origin is a file URL from reading other
// files. Only LoadFile, which names the folder the page may read, turns that on, just
// before its load; LoadURL and LoadHTML turn it off again, so a page given a file base
// URL, or reached later, cannot read local files with script.
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ruvi/internal/bridge/bridge.hpp"
#include "ruvi/internal/darwin/app.hpp"
#include "ruvi/internal/darwin/geometry.hpp"
#include "ruvi/internal/darwin/objc.hpp"
#include "ruvi/internal/darwin/scheme.hpp"
#include "ruvi/internal/darwin/window.hpp"
#include "ruvi/internal/platform/errors.hpp"

namespace ruvi::darwin {
namespace {

using ID = objc::ID;
using SELh = objc::SEL;

// Used to register the class, to create the view and in the sendSuper calls, so all of them have
// to name the same class.
constexpr char kWebView[] = "RuviWebView";
constexpr std::int64_t kAtDocumentStart = 0, kAtDocumentEnd = 1;
// The mask is 2 for a flexible width plus 16 for a flexible height.
constexpr std::uint64_t kSizable = 18;  // width and height follow the container
constexpr char kAsyncSelector[] = "callAsyncJavaScript:arguments:inFrame:inContentWorld:completionHandler:";

// Null when there is no backend or the view has no record. The shared pointer keeps the record
// alive while a handler works with it.
std::shared_ptr<window> byWebView(ID web) {
  Backend* b = current();
  if (!b) return nullptr;
  const auto it = b->byWebView.find(web);
  return it == b->byWebView.end() ? nullptr : it->second;
}

// WKWebView hands out a copy of its configuration, but the copy shares the preferences object, so
// the change reaches the live view.
void setFileAccess(ID web, bool on) {
  send(send(send(web, "configuration"), "preferences"), "setValue:forKey:", nsBool(on),
       nsString("allowFileAccessFromFileURLs"));
}

// The script belongs to the autorelease pool. The content controller it is added to keeps its own
// reference.
ID userScript(const std::string& source, std::int64_t time, bool mainFrameOnly) {
  return autorelease(send(send(class_("WKUserScript"), "alloc"), "initWithSource:injectionTime:forMainFrameOnly:",
                          nsString(source), time, boolArg(mainFrameOnly)));
}

// The latest press is kept, retained, on the host if the window has one and on the window itself
// otherwise. It replaces the previous press, so one event is held at a time. The superclass runs
// last and passes the press on to the page.
void webMouseDown(ID self, SELh cmd, ID event) {
  if (auto w = byWebView(self)) {
    if (w->host) w->pressed(event, 0);
    window& keeper = w->host ? *w->host : *w;
    release(keeper.lastMouseDown);
    keeper.lastMouseDown = retain(event);
  }
  sendSuper(self, kWebView, cmd, event);
}

objc::BOOL webDragOperation(ID self, SELh cmd, ID info) {
  // Stored before the superclass handles the drop, so the paths are there once the page reacts to
  // it. A drop without files replaces the earlier list with an empty one.
  if (auto w = byWebView(self)) w->dropped = draggedFiles(info);
  // A BOOL fills only the low byte of the returned word and the rest may be leftovers: a word of
  // 0x1200 has to count as NO.
  return (sendSuper(self, kWebView, cmd, info).word & 0xff) != 0 ? 1 : 0;
}

}  // namespace

std::vector<std::string> draggedFiles(ID info) {
  return withPool([&] {
    std::vector<std::string> paths;
    const ID classes = nsArray({class_("NSURL")});
    const ID key = nsString("NSPasteboardURLReadingFileURLsOnlyKey");
    const ID yes = nsBool(true);
    const ID options = send(class_("NSDictionary"), "dictionaryWithObjects:forKeys:count:", &yes, &key, 1);
    const ID urls = send(send(info, "draggingPasteboard"), "readObjectsForClasses:options:", classes, options);
    for (const ID url : arrayItems(urls).value_or(std::vector<ID>{})) {
      // filePathURL turns a file reference URL into one with a real path. A URL that yields no
      // path is left out.
      std::string path = goString(send(send(url, "filePathURL"), "path"));
      if (!path.empty()) paths.push_back(std::move(path));
    }
    return paths;
  });
}

// Has to run before the first createWebView, which otherwise falls back to a plain WKWebView
// without the press and drop handlers.
void registerWebViewClass() {
  if (!lookUpClass("WKWebView")) return;  // no web views on this system
  std::vector<objc::MethodDef> methods = webViewMethods();
  methods.push_back({sel("mouseDown:"), webMouseDown});
  methods.push_back({sel("performDragOperation:"), webDragOperation});
  classDef(kWebView, "WKWebView", {}, methods);
}

// WKWebView copies its configuration when it is initialised, so schemes, preferences and the
// content controller are all set before that call. What follows it are settings of the view
// itself.
void window::createWebView(double width, double height) {
  ID config;
  if (opts.Native != 0) {
    // WebKit's own configuration for a page's new window: its schemes stay WebKit's.
    config = retain(ID{opts.Native});
  } else {
    config = alloc("WKWebViewConfiguration");
    for (const std::string& scheme : opts.Schemes) {
      send(config, "setURLSchemeHandler:forURLScheme:", sharedSchemeHandler(), nsString(scheme));
    }
  }
  const ID prefs = send(config, "preferences");
  send(prefs, "setValue:forKey:", nsBool(opts.DevTools), nsString("developerExtrasEnabled"));
  if (respondsTo(prefs, "setElementFullscreenEnabled:")) send(prefs, "setElementFullscreenEnabled:", true);

  // A given configuration also gets a new controller. Scripts and the message handler added to the
  // one it came with would be shared with its other users.
  ucc = alloc("WKUserContentController");
  send(ucc, "addScriptMessageHandler:name:", delegate, nsString("ruvi"));
  // Zoom() would still return 0 because web does not exist yet, so the zoom comes from the
  // options.
  addUserScripts(opts.Zoom);
  send(config, "setUserContentController:", ucc);

  web = msgSendIDWithRectID(send(class_(lookUpClass(kWebView) ? kWebView : "WKWebView"), "alloc"),
                            sel("initWithFrame:configuration:"), NSRect{{0, 0}, {width, height}}, config);
  release(config);
  send(web, "setNavigationDelegate:", delegate);
  send(web, "setUIDelegate:", delegate);
  send(web, "setAutoresizingMask:", kSizable);
  // Any of the three needs the view to stop painting its own backdrop, or the window's would stay
  // hidden behind the page.
  if (opts.Transparent || opts.BackgroundColor || !opts.Vibrancy.empty()) {
    send(web, "setValue:forKey:", nsBool(false), nsString("drawsBackground"));
  }
  if (opts.BackgroundColor && respondsTo(web, "setUnderPageBackgroundColor:")) {
    send(web, "setUnderPageBackgroundColor:", nsColor(*opts.BackgroundColor));
  }
  if (respondsTo(web, "setInspectable:")) send(web, "setInspectable:", boolArg(opts.DevTools));
  if (!opts.UserAgent.empty()) send(web, "setCustomUserAgent:", nsString(opts.UserAgent));
  // Zero, negative values and 1.0 leave the engine's default of 1.0, while 1.25 is set here,
  // before the first load.
  if (opts.Zoom > 0 && opts.Zoom != 1.0) msgSendWithFloat(web, sel("setPageZoom:"), opts.Zoom);
  send(web, "addObserver:forKeyPath:options:context:", delegate, nsString("title"), 1, static_cast<void*>(nullptr));
}

void window::addUserScripts(double zoom) {
  for (const platform::UserScript& s : opts.UserScripts) {
    // Scripts with the same injection time run in the order added, so the title-bar script below
    // can call what the user scripts define, such as a receive function.
    send(ucc, "addUserScript:", userScript(s.Source, s.AtDocumentEnd ? kAtDocumentEnd : kAtDocumentStart, !s.AllFrames));
  }
  if (opts.Frameless || (opts.TitleBarStyle != "hidden" && opts.TitleBarStyle != "hiddenInset")) return;
  const platform::TitleBar t = TitleBar();
  // The script gets the zoom because page lengths scale with it: a title bar 50 high takes up 40
  // page units at zoom 1.25.
  send(ucc, "addUserScript:", userScript(bridge::TitleBarScript(t.Height, t.Left, t.Right, zoom), kAtDocumentStart, true));
}

// --- loading -----------------------------------------------------------------------------

void window::LoadURL(const std::string& url) {
  if (!web) return;
  // Set before the request, so that the navigation decision it leads to can be told from one the
  // page makes itself.
  programmatic = true;
  withPool([&] {
    setFileAccess(web, false);
    send(web, "loadRequest:", send(class_("NSURLRequest"), "requestWithURL:", nsURL(url)));
  });
}

void window::LoadHTML(const std::string& html, const std::string& baseURL) {
  if (!web) return;
  programmatic = true;
  withPool([&] {
    setFileAccess(web, false);
    // Without a base URL nil is passed, and the page's address becomes about:blank.
    send(web, "loadHTMLString:baseURL:", nsString(html), baseURL.empty() ? ID{} : nsURL(baseURL));
  });
}

void window::LoadFile(const std::string& path, const std::string& base) {
  if (!web) return;
  programmatic = true;
  withPool([&] {
    setFileAccess(web, true);
    send(web, "loadFileURL:allowingReadAccessToURL:", fileURL(path), fileURL(base));  // files: the page the caller loads and its folder, read by the web view
  });
}

// Reloading and moving through the history leave the file-access setting as the last Load call put
// it.
void window::Reload(bool ignoreCache) { send(web, ignoreCache ? "reloadFromOrigin" : "reload"); }
void window::StopLoading() { send(web, "stopLoading"); }
void window::GoBack() { send(web, "goBack"); }
void window::GoForward() { send(web, "goForward"); }
bool window::CanGoBack() { return web && sendBool(web, "canGoBack"); }
bool window::CanGoForward() { return web && sendBool(web, "canGoForward"); }
bool window::IsLoading() { return web && sendBool(web, "isLoading"); }
std::string window::URL() {
  return withPool([&] { return goString(send(send(web, "URL"), "absoluteString")); });
}

void window::loadFailed(ID error) {
  const std::int64_t code = sendInt(error, "code");
  // Failures with either of these codes end here and never reach the handler.
  if (code == -999 || code == 102) return;
  std::string url, description;
  withPool([&] {
    url = goString(send(send(error, "userInfo"), "objectForKey:", nsString("NSErrorFailingURLStringKey")));
    description = goString(send(error, "localizedDescription"));
  });
  // Both texts were copied out of the pool above, so the handler runs after the pool is gone.
  if (h) h->LoadFailed(url, static_cast<int>(code), description);
}

// --- scripts -----------------------------------------------------------------------------

void window::SetUserScripts(const std::vector<platform::UserScript>& scripts) {
  if (!ucc || closed) return;
  // addUserScripts reads the scripts from the options, so the new list must be stored before the
  // rebuild.
  opts.UserScripts = scripts;
  withPool([&] {
    // This removes the title-bar script too, so the whole set is added again, at the view's
    // current zoom and not the one from the options. A page that is already loaded keeps its
    // scripts until the next load.
    send(ucc, "removeAllUserScripts");
    addUserScripts(Zoom());
  });
}

void window::Eval(const std::string& script) {
  if (!web) return;
  // No completion handler is passed, so the script's result and any exception are dropped.
  withPool([&] { send(web, "evaluateJavaScript:completionHandler:", nsString(script), ID{}); });
}

void window::CallAsyncFunction(const std::string& script,
                               std::function<void(std::string, std::optional<base::Error>)> done) {
  // In this case and the next, done is called before CallAsyncFunction returns, so callers must be
  // ready for an immediate answer.
  if (closed || !web) {  // torn down, or native content
    if (done) done({}, closed ? platform::ErrWindowDestroyed : platform::ErrUnsupported);
    return;
  }
  if (!respondsTo(web, kAsyncSelector)) {
    if (done) done({}, base::Error("ruvi: Eval requires macOS 11 or later"));
    return;
  }
  // Every call takes a number, but only those with a done are entered in waiting. The reply to any
  // other finds no entry and is ignored.
  const std::uint64_t number = ++calls->next;
  if (done) calls->waiting.emplace(number, std::move(done));
  withPool([&] {
    // The block captures its own copy of calls and not the window, since the engine may reply
    // after the window is gone.
    objc::Block b = newBlock<void(ID, ID)>([calls = calls, number](ID result, ID error) {
      const auto it = calls->waiting.find(number);
      if (it == calls->waiting.end()) return;  // answered at the tear-down, or wanted no answer
      // Moved out and erased before it is called, so it runs at most once and may itself start
      // another call or close the window without upsetting the map.
      const auto done = std::move(it->second);
      calls->waiting.erase(it);
      if (auto err = nsError(error); !err) {
        done({}, err.error());
        return;
      }
      // The framework's bodies return text (JSON); anything else reads as empty text.
      const bool text = result && sendBool(result, "isKindOfClass:", class_("NSString"));
      done(text ? goString(result) : std::string(), std::nullopt);
    });
    // The nil frame means the main frame, and the page world lets the script see the page's own
    // globals.
    send(web, kAsyncSelector, nsString(script), ID{}, ID{}, send(class_("WKContentWorld"), "pageWorld"), objc::ID(b));
    // WebKit copies the completion block it keeps, so this reference can go.
    blockRelease(b);
  });
}

// --- zoom, user agent, inspector, drops ----------------------------------------------------

void window::SetZoom(double zoom) {
  // Changes neither opts.Zoom nor the title-bar script already added. That script follows the new
  // zoom when SetUserScripts rebuilds the set.
  if (web) msgSendWithFloat(web, sel("setPageZoom:"), zoom);
}
double window::Zoom() { return web ? msgSendFloat(web, sel("pageZoom")) : 0; }

void window::SetUserAgent(const std::string& ua) {
  if (!web) return;
  // An empty text passes nil, which brings back the engine's own user agent.
  withPool([&] { send(web, "setCustomUserAgent:", ua.empty() ? ID{} : nsString(ua)); });
}

std::string window::UserAgent() {
  if (!web) return {};
  return withPool([&] {
    std::string ua = goString(send(web, "customUserAgent"));
    // customUserAgent is empty unless one was set. The engine's own comes from a selector outside
    // the public interface, so it is checked for first.
    if (ua.empty() && respondsTo(web, "_userAgent")) ua = goString(send(web, "_userAgent"));
    return ua;
  });
}

namespace {
// The web inspector, nil without developer tools or where the system has none.
ID inspector(const window& w) {
  if (!w.opts.DevTools || !respondsTo(w.web, "_inspector")) return {};
  return send(w.web, "_inspector");
}
}  // namespace

void window::OpenDevTools() { send(inspector(*this), "show"); }
void window::CloseDevTools() { send(inspector(*this), "close"); }
bool window::IsDevToolsOpened() {
  const ID i = inspector(*this);
  return respondsTo(i, "isVisible") && sendBool(i, "isVisible");
}

// Hands the list over and leaves it empty, so a second call returns nothing until the next drop.
std::vector<std::string> window::DroppedFiles() { return std::exchange(dropped, {}); }

// --- not built on this backend yet ---------------------------------------------------------

std::shared_ptr<platform::Surface> window::Surface() { return surf; }

}  // namespace ruvi::darwin
