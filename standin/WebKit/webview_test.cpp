// Web views of the WebKit stand-in in the real engine (the web host): one host per test
// process, so each case groups several checks on one page.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>
#include <sstream>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "base/block.hpp"
#include "base/outsidetest.hpp"
#include "base/tempdir.hpp"
#include "base/waittest.hpp"
#include "internal/ppocr/engine.hpp"
#include "standin/AppKit/AppKit.h"
#include "standin/CoreFoundation/CoreFoundation.h"
#include "standin/CoreFoundation/cf.hpp"
#include "ruvi/internal/bridge/bridge.hpp"
#include "standin/WebKit/WebKit.h"
#include "standin/desktop/desktop.h"
#include "standin/desktop/openlog_test.hpp"
#include "standin/objc/runtime.hpp"

namespace {

struct Rect {
  double x, y, w, h;
};

struct Pixel {
  int r, g, b;
  bool operator==(const Pixel&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Pixel& p) { return os << "(" << p.r << "," << p.g << "," << p.b << ")"; }
// The screenshot's pixel at a global point (top-left coordinates).
Pixel Shot(double x, double y) {
  size_t w = 0, h = 0;
  uint8_t* px = zrd_capture_pixels(x, y, 1, 1, &w, &h);
  Pixel p{px[0], px[1], px[2]};
  std::free(px);
  return p;
}

// The lines the recogniser reads in the screenshot of a rectangle of global points, or
// the error it gave.
std::vector<std::string> ReadText(double x, double y, double w, double h) {
  static auto engine = zindrel::ppocr::Open(ZR_NCNN_DIR, ZR_OCR_DIR);
  if (!engine) return {"open: " + engine.error().Message()};
  size_t pw = 0, ph = 0;
  std::unique_ptr<uint8_t, decltype(&std::free)> px(zrd_capture_pixels(x, y, w, h, &pw, &ph), &std::free);
  const zindrel::ppocr::Image img{std::span<const uint8_t>(px.get(), pw * ph * 4), static_cast<int>(pw),
                                  static_cast<int>(ph), static_cast<int>(pw * 4), zindrel::ppocr::Format::RGBA};
  auto lines = (*engine)->Recognize(img);
  if (!lines) return {"recognize: " + lines.error().Message()};
  std::vector<std::string> texts;
  for (const auto& l : *lines) texts.push_back(l.Text);
  return texts;
}

id Cls(const char* name) { return objc::AsId(objc_getClass(name)); }
id NSStr(const std::string& s) { return objc_autorelease(objc::AsId(cf::MakeString(s))); }
std::string Txt(id s) { return s ? cf::Text(reinterpret_cast<CFTypeRef>(s)) : std::string("<nil>"); }
std::string ClassName(id o) { return o ? class_getName(object_getClass(o)) : "nil"; }

std::vector<std::string> g_heard;
std::string g_page;                      // what the scheme handler serves at /index.html
std::string g_frame;                     // and at /frame.html
std::vector<std::string> g_requests;     // "METHOD url header body" of each task
int g_stopped = 0;
id g_child = nullptr;                    // the page's new window's web view (retained)
bool g_refuseWindows = false;            // the UI delegate makes no new windows
std::vector<std::string> g_chosen;       // the paths the open panel answers with

// Runs the main run loop until done() or the time is up, which is longer in the
// sanitizer builds: this side of the engine runs several times slower there.
bool RunUntil(const std::function<bool()>& done, double seconds = 30) {
  const auto end =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds * base::waittest::slowdown);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true);
  }
  return true;
}

id Data(const std::string& s) { return objc::Send(Cls("NSData"), "dataWithBytes:length:", s.data(), s.size()); }

Class HandlerClass() {
  static Class cls = [] {
    return objc::ClassDef("TestSchemeHandler")
        .Method("webView:startURLSchemeTask:",
                +[](id, SEL, id, id task) {
                  id req = objc::Send(task, "request");
                  const std::string url = Txt(objc::Send(objc::Send(req, "URL"), "absoluteString"));
                  id body = objc::Send(req, "HTTPBody");
                  std::string b = body ? std::string(static_cast<const char*>(objc::Send<const void*>(body, "bytes")),
                                                     objc::Send<unsigned long>(body, "length"))
                                       : "";
                  id header = objc::Send(req, "valueForHTTPHeaderField:", NSStr("X-Test"));
                  g_requests.push_back(Txt(objc::Send(req, "HTTPMethod")) + " " + url + " " +
                                       (header ? Txt(header) : "-") + " " + b);
                  if (url.find("/never") != std::string::npos) return;  // never answered
                  const bool frame = url.find("/frame.html") != std::string::npos;
                  const bool second = url.find("/second.html") != std::string::npos;
                  const bool page = frame || second || url.find("/index.html") != std::string::npos;
                  id resp = objc::Send(objc::Send(Cls("NSHTTPURLResponse"), "alloc"),
                                       "initWithURL:statusCode:HTTPVersion:headerFields:",
                                       objc::Send(req, "URL"), 200L, NSStr("HTTP/1.1"),
                                       objc::Send(Cls("NSDictionary"), "dictionaryWithObjects:forKeys:count:",
                                                  std::vector<id>{NSStr(page ? "text/html" : "text/plain")}.data(),
                                                  std::vector<id>{NSStr("Content-Type")}.data(), 1UL));
                  objc::Send<void>(task, "didReceiveResponse:", resp);
                  objc_release(resp);
                  const std::string text = frame ? g_frame : second ? "<html><body>second</body></html>" : page ? g_page : "echo";
                  const std::size_t half = text.size() / 2;
                  objc::Send<void>(task, "didReceiveData:", Data(text.substr(0, half)));
                  objc::Send<void>(task, "didReceiveData:", Data(text.substr(half)));
                  objc::Send<void>(task, "didFinish");
                })
        .Method("webView:stopURLSchemeTask:", +[](id, SEL, id, id) { ++g_stopped; })
        .Method("userContentController:didReceiveScriptMessage:",
                +[](id, SEL, id, id msg) {
                  id frame = objc::Send(msg, "frameInfo");
                  id body = objc::Send(msg, "body");
                  g_heard.push_back("message " + std::to_string(objc::Send<signed char>(frame, "isMainFrame")) + " " +
                                    ClassName(body) + " " +
                                    (ClassName(body).find("String") != std::string::npos
                                         ? Txt(body)
                                         : std::to_string(objc::Send<double>(body, "doubleValue"))));
                })
        .Method("webView:decidePolicyForNavigationAction:decisionHandler:",
                +[](id, SEL, id, id action, void* handler) {
                  g_heard.push_back("action " + std::to_string(objc::Send<long>(action, "navigationType")) + " " +
                                    Txt(objc::Send(objc::Send(objc::Send(action, "request"), "URL"), "absoluteString")));
                  base::CallBlock<void>(handler, 1L);
                })
        .Method("webView:decidePolicyForNavigationResponse:decisionHandler:",
                +[](id, SEL, id, id nr, void* handler) {
                  id r = objc::Send(nr, "response");
                  const bool http = class_respondsToSelector(object_getClass(r), objc::Sel("statusCode"));
                  g_heard.push_back("response " + (http ? std::to_string(objc::Send<long>(r, "statusCode")) : "-") + " " +
                                    Txt(objc::Send(r, "MIMEType")) + " " +
                                    std::to_string(objc::Send<signed char>(nr, "isForMainFrame")));
                  base::CallBlock<void>(handler, 1L);
                })
        .Method("webView:runJavaScriptAlertPanelWithMessage:initiatedByFrame:completionHandler:",
                +[](id, SEL, id, id message, id frame, void* done) {
                  g_heard.push_back("alert " + Txt(message) + " " +
                                    std::to_string(objc::Send<signed char>(frame, "isMainFrame")));
                  base::CallBlock<void>(done);
                })
        .Method("webView:runJavaScriptConfirmPanelWithMessage:initiatedByFrame:completionHandler:",
                +[](id, SEL, id, id message, id, void* done) {
                  g_heard.push_back("confirm " + Txt(message));
                  base::CallBlock<void>(done, static_cast<signed char>(1));
                })
        .Method("webView:runJavaScriptTextInputPanelWithPrompt:defaultText:initiatedByFrame:completionHandler:",
                +[](id, SEL, id, id prompt, id text, id, void* done) {
                  g_heard.push_back("prompt " + Txt(prompt) + " " + Txt(text));
                  base::CallBlock<void>(done, NSStr("typed"));
                })
        .Method("webViewWebContentProcessDidTerminate:", +[](id, SEL, id) { g_heard.push_back("terminated"); })
        .Method("webView:createWebViewWithConfiguration:forNavigationAction:windowFeatures:",
                +[](id self, SEL, id, id config, id action, id features) -> id {
                  std::string line = "create";
                  for (const char* k : {"x", "y", "width", "height"}) {
                    id n = objc::Send(features, k);
                    line += n ? " " + std::to_string(objc::Send<long long>(n, "longLongValue")) : " -";
                  }
                  line += " " + std::to_string(objc::Send<long>(action, "navigationType")) + " " +
                          Txt(objc::Send(objc::Send(objc::Send(action, "request"), "URL"), "absoluteString")) + " " +
                          (objc::Send(action, "targetFrame") ? "target" : "none");
                  g_heard.push_back(line);
                  if (g_refuseWindows) return nullptr;
                  id web = objc::Send(objc::Send(Cls("WKWebView"), "alloc"), "initWithFrame:configuration:",
                                      Rect{0, 0, 300, 200}, config);
                  objc::Send<void>(web, "setNavigationDelegate:", self);
                  objc::Send<void>(web, "setUIDelegate:", self);
                  if (g_child) objc_release(g_child);
                  g_child = web;
                  return web;
                })
        .Method("webViewDidClose:",
                +[](id, SEL, id web) { g_heard.push_back(web == g_child ? "closed child" : "closed other"); })
        .Method("webView:runOpenPanelWithParameters:initiatedByFrame:completionHandler:",
                +[](id, SEL, id, id params, id, void* done) {
                  g_heard.push_back("panel " + std::to_string(objc::Send<signed char>(params, "allowsMultipleSelection")));
                  std::vector<id> urls;
                  for (const std::string& p : g_chosen)
                    urls.push_back(objc::Send(Cls("NSURL"), "fileURLWithPath:", NSStr(p)));
                  base::CallBlock<void>(done, g_chosen.empty() ? static_cast<id>(nullptr)
                                                               : objc::Send(Cls("NSArray"), "arrayWithObjects:count:",
                                                                            urls.data(), urls.size()));
                })
        .Method("webView:requestMediaCapturePermissionForOrigin:initiatedByFrame:type:decisionHandler:",
                +[](id, SEL, id, id origin, id, long type, void* done) {
                  g_heard.push_back("media " + Txt(objc::Send(origin, "host")) + " " + std::to_string(type));
                  base::CallBlock<void>(done, 1L);
                })
        .Method("webView:didStartProvisionalNavigation:", +[](id, SEL, id, id) { g_heard.push_back("start"); })
        .Method("webView:didCommitNavigation:", +[](id, SEL, id, id) { g_heard.push_back("commit"); })
        .Method("webView:didFinishNavigation:", +[](id, SEL, id, id) { g_heard.push_back("finish"); })
        .Method("webView:didFailProvisionalNavigation:withError:",
                +[](id, SEL, id, id, id error) {
                  g_heard.push_back("fail " + std::to_string(objc::Send<long>(error, "code")));
                })
        .Method("observeValueForKeyPath:ofObject:change:context:",
                +[](id, SEL, id path, id web, id, void*) {
                  g_heard.push_back("kvo " + Txt(path) + " " + Txt(objc::Send(web, "title")));
                })
        .Register();
  }();
  return cls;
}

bool Heard(const std::string& what) { return std::find(g_heard.begin(), g_heard.end(), what) != g_heard.end(); }

struct Result {
  bool done = false;
  std::string value, error;
};

// Runs a function body through callAsyncJavaScript and waits for its answer.
Result CallAsync(id web, const std::string& body) {
  Result r;
  auto block = base::MakeBlock<void(id, id)>(objc::StackBlockClass(), [&r](id value, id error) {
    r.done = true;
    if (error) {
      id info = objc::Send(error, "userInfo");
      r.error = Txt(objc::Send(info, "objectForKey:", NSStr("WKJavaScriptExceptionMessage")));
    } else if (!value) {
      r.value = "<nil>";
    } else {
      r.value = ClassName(value) + ":" + (ClassName(value).find("String") != std::string::npos
                                              ? Txt(value)
                                              : std::to_string(objc::Send<long long>(value, "longLongValue")));
    }
  });
  objc::Send<void>(web, "callAsyncJavaScript:arguments:inFrame:inContentWorld:completionHandler:", NSStr(body),
                   static_cast<id>(nullptr), static_cast<id>(nullptr), objc::Send(Cls("WKContentWorld"), "pageWorld"),
                   block.get());
  RunUntil([&] { return r.done; });
  return r;
}

TEST(WebView, SchemePageLoadsInTheEngineWithItsDelegatesScriptsAndMessages) {
  // The host keeps its website data under the user's Library folder: a fresh one.
  char home[] = "/tmp/zrwk-home-XXXXXX";
  ASSERT_NE(mkdtemp(home), nullptr);
  setenv("HOME", home, 1);
  void* pool = objc_autoreleasePoolPush();
  zrd_reset();
  ASSERT_EQ(zrd_add_display(1, 0, 0, 1440, 900, 1), 0);
  zrd_set_permission(zrd_permission_screen_recording, 1);
  id app = objc::Send(Cls("NSApplication"), "sharedApplication");
  objc::Send<void>(app, "activateIgnoringOtherApps:", static_cast<signed char>(1));
  // A shown window whose content (desktop points 100, 500 to 500, 800) is the web view.
  id window = objc::Send(objc::Send(Cls("NSWindow"), "alloc"), "initWithContentRect:styleMask:backing:defer:",
                         Rect{100, 100, 400, 300}, 15UL, 2UL, static_cast<signed char>(0));
  objc::Send<void>(window, "setReleasedWhenClosed:", static_cast<signed char>(0));
  id handler = class_createInstance(HandlerClass(), 0);
  id config = objc::Send(objc::Send(Cls("WKWebViewConfiguration"), "alloc"), "init");
  objc::Send<void>(config, "setURLSchemeHandler:forURLScheme:", handler, NSStr("zrtest"));
  id ucc = objc::Send(config, "userContentController");
  objc::Send<void>(ucc, "addScriptMessageHandler:name:", handler, NSStr("ruvi"));
  id early = objc::Send(objc::Send(Cls("WKUserScript"), "alloc"), "initWithSource:injectionTime:forMainFrameOnly:",
                        NSStr("window.zrEarly = 'early';"), 0L, static_cast<signed char>(1));
  objc::Send<void>(ucc, "addUserScript:", early);
  objc_release(early);
  id web = objc::Send(objc::Send(Cls("WKWebView"), "alloc"), "initWithFrame:configuration:", Rect{0, 0, 400, 300}, config);
  objc_release(config);
  objc::Send<void>(objc::Send(window, "contentView"), "addSubview:", web);
  objc::Send<void>(window, "makeKeyAndOrderFront:", static_cast<id>(nullptr));
  zrak_settle();
  objc::Send<void>(web, "setNavigationDelegate:", handler);
  objc::Send<void>(web, "addObserver:forKeyPath:options:context:", handler, NSStr("title"), 1UL, nullptr);

  g_page =
      "<html><head><title>Red box</title><script>window.zrSeen = window.zrEarly || 'none';</script></head>"
      "<body style='margin:0;background:#fff'><h1>Hello</h1>"
      "<div style='position:absolute;left:20px;top:100px;width:80px;height:60px;background:#f00'></div>"
      "<a href='zrtest://app/second.html' style='position:absolute;left:200px;top:20px;width:100px;height:30px;"
      "display:block;background:#00f'>go</a>"
      "<input id='field' style='position:absolute;left:200px;top:200px;width:150px;height:30px'>"
      "<iframe src='zrtest://app/frame.html'></iframe>"
      "<script>window.webkit.messageHandlers.ruvi.postMessage('hi');"
      "window.webkit.messageHandlers.ruvi.postMessage(42);</script></body></html>";
  g_frame =
      "<html><body><script>window.webkit.messageHandlers.ruvi.postMessage('sub:' + (window.zrEarly || 'none'));"
      "</script></body></html>";
  id url = objc::Send(Cls("NSURL"), "URLWithString:", NSStr("zrtest://app/index.html"));
  id nav = objc::Send(web, "loadRequest:", objc::Send(Cls("NSURLRequest"), "requestWithURL:", url));
  EXPECT_NE(nav, nullptr);
  ASSERT_TRUE(RunUntil([] { return std::find(g_heard.begin(), g_heard.end(), "finish") != g_heard.end(); }));

  const std::vector<std::string> order = {"action -1 zrtest://app/index.html", "start", "response 200 text/html 1",
                                          "commit"};
  std::vector<std::string> seen;
  for (const auto& h : g_heard)
    if (h.rfind("message", 0) != 0 && h.rfind("kvo", 0) != 0) seen.push_back(h);
  ASSERT_GE(seen.size(), 5u) << ::testing::PrintToString(g_heard);
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 4), order) << ::testing::PrintToString(g_heard);
  EXPECT_NE(std::find(seen.begin() + 4, seen.end(), "finish"), seen.end());
  // The sub-frame's document is not the main frame's resource.
  EXPECT_NE(std::find(seen.begin(), seen.end(), "response 200 text/html 0"), seen.end())
      << ::testing::PrintToString(g_heard);
  // Messages from the main frame (a string, a number) and from the sub-frame, where the
  // main-frame-only user script did not run.
  std::vector<std::string> messages;
  RunUntil([&] {
    messages.clear();
    for (const auto& h : g_heard)
      if (h.rfind("message", 0) == 0) messages.push_back(h);
    return messages.size() >= 3;
  }, 10);
  std::sort(messages.begin(), messages.end());
  ASSERT_EQ(messages.size(), 3u) << ::testing::PrintToString(g_heard);
  EXPECT_EQ(messages[0], "message 0 NSString sub:none");
  EXPECT_NE(messages[1].find("message 1 NSNumber 42"), std::string::npos) << messages[1];
  EXPECT_EQ(messages[2], "message 1 NSString hi");
  EXPECT_NE(std::find(g_heard.begin(), g_heard.end(), "kvo title Red box"), g_heard.end())
      << ::testing::PrintToString(g_heard);
  EXPECT_EQ(Txt(objc::Send(web, "title")), "Red box");
  EXPECT_EQ(Txt(objc::Send(objc::Send(web, "URL"), "absoluteString")), "zrtest://app/index.html");
  EXPECT_FALSE(objc::Send<signed char>(web, "isLoading"));

  // The desktop's screenshot shows the page at the view's frame.
  EXPECT_EQ(Shot(100 + 60, 500 + 130), (Pixel{255, 0, 0}));
  EXPECT_EQ(Shot(100 + 300, 500 + 250), (Pixel{255, 255, 255}));
  EXPECT_EQ(Shot(100 + 10, 500 + 130), (Pixel{255, 255, 255}));
  // The recogniser reads the heading off the screenshot of the page's top-left corner
  // (above the red box, left of the link).
  EXPECT_EQ(ReadText(100, 500, 190, 90), std::vector<std::string>{"Hello"});

  // Scripts in the page's world: values, exceptions, promises, undefined; the
  // document-start user script ran before the page's own.
  EXPECT_EQ(CallAsync(web, "return JSON.stringify(1+1)").value, "NSString:2");
  EXPECT_EQ(CallAsync(web, "throw new Error('boom')").error, "Error: boom");
  EXPECT_EQ(CallAsync(web, "return await new Promise(r => setTimeout(() => r(7), 10))").value, "NSNumber:7");
  EXPECT_EQ(CallAsync(web, "return undefined").value, "<nil>");
  EXPECT_EQ(CallAsync(web, "return window.zrSeen").value, "NSString:early");

  // A fetch reaches the scheme handler with its method, header and body.
  EXPECT_EQ(CallAsync(web,
                      "const r = await fetch('zrtest://app/echo', {method: 'POST', headers: {'X-Test': 'yes'}, "
                      "body: 'payload'}); return await r.text()")
                .value,
            "NSString:echo");
  ASSERT_FALSE(g_requests.empty());
  EXPECT_EQ(g_requests.back(), "POST zrtest://app/echo yes payload");

  // A click focuses a field; a click on a link follows it as the user's (a
  // link-activated action).
  auto inject = [](uint32_t type, double x, double y) {
    zrd_event e{};
    e.type = type;
    e.x = x;
    e.y = y;
    zrd_inject(&e);
  };
  inject(zrd_event_left_down, 100 + 250, 500 + 215);
  inject(zrd_event_left_up, 100 + 250, 500 + 215);
  zrak_settle();
  std::string active;  // the engine takes the press on its own turn
  RunUntil([&] { return (active = CallAsync(web, "return document.activeElement.id").value) == "NSString:field"; }, 5);
  EXPECT_EQ(active, "NSString:field");
  // Keys typed then go into the focused field.
  for (int64_t code : {0, 11}) {  // a, b
    zrd_event k{};
    k.keycode = code;
    k.type = zrd_event_key_down;
    zrd_inject(&k);
    k.type = zrd_event_key_up;
    zrd_inject(&k);
  }
  zrak_settle();
  std::string typed;
  RunUntil([&] { return (typed = CallAsync(web, "return document.getElementById('field').value").value) == "NSString:ab"; }, 5);
  EXPECT_EQ(typed, "NSString:ab");
  g_heard.clear();
  inject(zrd_event_left_down, 100 + 250, 500 + 35);
  inject(zrd_event_left_up, 100 + 250, 500 + 35);
  zrak_settle();
  EXPECT_TRUE(RunUntil([] { return Heard("finish"); })) << ::testing::PrintToString(g_heard);
  EXPECT_TRUE(Heard("action 0 zrtest://app/second.html")) << ::testing::PrintToString(g_heard);

  // Stopping a load the handler never answers stops its task.
  objc::Send(web, "loadRequest:",
             objc::Send(Cls("NSURLRequest"), "requestWithURL:",
                        objc::Send(Cls("NSURL"), "URLWithString:", NSStr("zrtest://app/never"))));
  ASSERT_TRUE(RunUntil([] { return !g_requests.empty() && g_requests.back().find("/never") != std::string::npos; }));
  objc::Send<void>(web, "stopLoading");
  EXPECT_TRUE(RunUntil([] { return g_stopped == 1; }, 10));

  objc::Send<void>(web, "removeObserver:forKeyPath:", handler, NSStr("title"));
  objc::Send<void>(web, "removeFromSuperview");
  objc_release(web);
  objc_release(handler);
  objc::Send<void>(window, "orderOut:", static_cast<id>(nullptr));
  objc_release(window);
  zrak_settle();
  objc_autoreleasePoolPop(pool);
  zrd_reset();
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
}

id FileURL(const std::filesystem::path& p) { return objc::Send(Cls("NSURL"), "fileURLWithPath:", NSStr(p.string())); }

// A file page that reads a sibling and a file outside its folder and reports both.
constexpr const char* kFilePage =
    "<html><body><script>"
    "function read(name, tag) { const x = new XMLHttpRequest();"
    "  x.onload = () => window.webkit.messageHandlers.ruvi.postMessage(tag + ':' + x.responseText);"
    "  x.onerror = () => window.webkit.messageHandlers.ruvi.postMessage(tag + ':fail');"
    "  try { x.open('GET', name); x.send(); } catch (e) { window.webkit.messageHandlers.ruvi.postMessage(tag + ':fail'); } }"
    "read('sib.txt', 'sib'); read('../outside.txt', 'out');"
    "</script></body></html>";

id NewWebView(id handler, bool fileAccess, const std::string& userScript) {
  id config = objc::Send(objc::Send(Cls("WKWebViewConfiguration"), "alloc"), "init");
  objc::Send<void>(objc::Send(config, "preferences"), "setValue:forKey:",
                   objc::Send(Cls("NSNumber"), "numberWithBool:", static_cast<signed char>(fileAccess)),
                   NSStr("allowFileAccessFromFileURLs"));
  id ucc = objc::Send(config, "userContentController");
  objc::Send<void>(ucc, "addScriptMessageHandler:name:", handler, NSStr("ruvi"));
  if (!userScript.empty()) {
    id script = objc::Send(objc::Send(Cls("WKUserScript"), "alloc"), "initWithSource:injectionTime:forMainFrameOnly:",
                           NSStr(userScript), 0L, static_cast<signed char>(1));
    objc::Send<void>(ucc, "addUserScript:", script);
    objc_release(script);
  }
  id web = objc::Send(objc::Send(Cls("WKWebView"), "alloc"), "initWithFrame:configuration:", Rect{0, 0, 300, 200}, config);
  objc_release(config);
  objc::Send<void>(web, "setNavigationDelegate:", handler);
  objc::Send<void>(web, "setUIDelegate:", handler);
  return web;
}

TEST(WebView, FilesDialogsHistoryTheBridgeAndTermination) {
  char home[] = "/tmp/zrwk-home-XXXXXX";
  ASSERT_NE(mkdtemp(home), nullptr);
  setenv("HOME", home, 1);
  const std::filesystem::path root = std::filesystem::path(home) / "pages";
  std::filesystem::create_directories(root / "site");
  std::ofstream(root / "site" / "index.html") << kFilePage;
  std::ofstream(root / "site" / "second.html") << "<html><body>second</body></html>";
  std::ofstream(root / "site" / "sib.txt") << "sibling";
  std::ofstream(root / "outside.txt") << "outside";
  void* pool = objc_autoreleasePoolPush();
  id handler = class_createInstance(HandlerClass(), 0);

  // The bridge's page script runs in the engine and posts through the "ruvi" handler;
  // with file access, the sibling inside the read-access folder is read, the file
  // outside it is not.
  ruvi::bridge::Config cfg;
  cfg.Platform = "darwin";
  cfg.WindowID = 7;
  cfg.Secret = "s3cret";
  cfg.Locale = "en";
  cfg.Dir = "ltr";
  id web = NewWebView(handler, true, ruvi::bridge::Script(cfg));
  objc::Send(web, "loadFileURL:allowingReadAccessToURL:", FileURL(root / "site" / "index.html"), FileURL(root / "site"));
  EXPECT_TRUE(RunUntil([] {
    return Heard("message 1 NSString sib:sibling") && Heard("message 1 NSString out:fail") &&
           Heard("message 1 NSString s3cret{\"t\":\"dom-ready\"}");
  })) << ::testing::PrintToString(g_heard);

  // Page dialogs reach the UI delegate and its answers reach the page.
  EXPECT_EQ(CallAsync(web, "alert('a'); const c = confirm('c'); const p = prompt('p', 'd');"
                           "return JSON.stringify([c, p])")
                .value,
            "NSString:[true,\"typed\"]");
  EXPECT_TRUE(Heard("alert a 1") && Heard("confirm c") && Heard("prompt p d")) << ::testing::PrintToString(g_heard);

  // History: a program's load is type other, back and forward type 2, reload type 3.
  const std::string first = Txt(objc::Send(FileURL(root / "site" / "index.html"), "absoluteString"));
  const std::string second = Txt(objc::Send(FileURL(root / "site" / "second.html"), "absoluteString"));
  g_heard.clear();
  objc::Send(web, "loadFileURL:allowingReadAccessToURL:", FileURL(root / "site" / "second.html"), FileURL(root / "site"));
  ASSERT_TRUE(RunUntil([] { return Heard("finish"); }));
  EXPECT_TRUE(objc::Send<signed char>(web, "canGoBack"));
  g_heard.clear();
  objc::Send(web, "goBack");
  ASSERT_TRUE(RunUntil([] { return Heard("finish"); }));
  EXPECT_TRUE(Heard("action 2 " + first)) << ::testing::PrintToString(g_heard);
  g_heard.clear();
  objc::Send(web, "reload");
  ASSERT_TRUE(RunUntil([] { return Heard("finish"); }));
  EXPECT_TRUE(Heard("action 3 " + first)) << ::testing::PrintToString(g_heard);
  g_heard.clear();
  objc::Send(web, "goForward");
  ASSERT_TRUE(RunUntil([] { return Heard("finish"); }));
  EXPECT_TRUE(Heard("action 2 " + second)) << ::testing::PrintToString(g_heard);

  // Ending the content process tells the navigation delegate.
  zrwk_terminate_content_process(web);
  EXPECT_TRUE(RunUntil([] { return Heard("terminated"); }, 10));
  objc_release(web);

  // Without file access from file URLs, the sibling cannot be read either.
  g_heard.clear();
  id closed = NewWebView(handler, false, "");
  objc::Send(closed, "loadFileURL:allowingReadAccessToURL:", FileURL(root / "site" / "index.html"), FileURL(root / "site"));
  EXPECT_TRUE(RunUntil([] { return Heard("message 1 NSString sib:fail") && Heard("message 1 NSString out:fail"); }))
      << ::testing::PrintToString(g_heard);
  objc_release(closed);
  objc_release(handler);
  objc_autoreleasePoolPop(pool);
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
}

// The engine's page processes of this process (its descendants under the engine's name),
// each with whether it runs in a process namespace other than this process's own.
std::vector<std::pair<int, bool>> PageProcesses() {
  namespace fs = std::filesystem;
  std::map<int, int> parent;
  std::vector<int> pages;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const int pid = std::stoi(name);
    std::ifstream stat(e.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    rest >> state >> parent[pid];
    std::string comm;
    std::getline(std::ifstream(e.path() / "comm"), comm);
    if (comm == "WebKitWebProces") pages.push_back(pid);
  }
  std::error_code ec;
  const auto ours = fs::read_symlink("/proc/self/ns/pid", ec);
  std::vector<std::pair<int, bool>> out;
  for (int pid : pages) {
    int p = pid;
    while (p > 1 && p != getpid()) p = parent.count(p) ? parent[p] : 0;
    if (p == getpid()) out.emplace_back(pid, fs::read_symlink("/proc/" + std::to_string(pid) + "/ns/pid", ec) != ours);
  }
  return out;
}

// The engine's sandbox is on wherever this machine can run it: the host says which, and
// the page's process shows the same (a process namespace of its own, or this one).
// Either way a page from a folder reads the files of its folder and none outside it,
// by a path leading out, an absolute URL or a link that points out.
TEST(WebView, PagesRunInTheEnginesSandboxWhereTheMachineAllowsIt) {
  char home[] = "/tmp/zrwk-home-XXXXXX";
  ASSERT_NE(mkdtemp(home), nullptr);
  setenv("HOME", home, 1);
  const std::filesystem::path root = std::filesystem::path(home) / "pages", site = root / "site";
  std::filesystem::create_directories(site);
  std::ofstream(site / "sib.txt") << "sibling";
  std::ofstream(root / "outside.txt") << "outside";
  std::filesystem::create_symlink(root / "outside.txt", site / "out-link.txt");
  std::filesystem::create_symlink(site / "sib.txt", site / "in-link.txt");
  std::ofstream(site / "index.html")
      << "<html><body><script>"
         "function read(url, tag) { const x = new XMLHttpRequest();"
         "  const post = t => window.webkit.messageHandlers.ruvi.postMessage(tag + ':' + t);"
         "  x.onload = () => post(x.responseText); x.onerror = () => post('fail');"
         "  try { x.open('GET', url); x.send(); } catch (e) { post('fail'); } }"
         "read('sib.txt', 'sib'); read('in-link.txt', 'in-link'); read('../outside.txt', 'up');"
         "read('file://" + (root / "outside.txt").string() + "', 'absolute'); read('out-link.txt', 'out-link');"
         "</script></body></html>";
  void* pool = objc_autoreleasePoolPush();
  g_heard.clear();
  id handler = class_createInstance(HandlerClass(), 0);
  id web = NewWebView(handler, true, "");
  objc::Send(web, "loadFileURL:allowingReadAccessToURL:", FileURL(site / "index.html"), FileURL(site));
  const std::vector<std::string> expected = {"sib:sibling", "in-link:sibling", "up:fail", "absolute:fail",
                                             "out-link:fail"};
  EXPECT_TRUE(RunUntil([&] {
    return std::all_of(expected.begin(), expected.end(), [](const std::string& e) { return Heard("message 1 NSString " + e); });
  })) << ::testing::PrintToString(g_heard);

  const int sandbox = zrwk_content_sandbox();
  ASSERT_TRUE(sandbox == 0 || sandbox == 1) << sandbox;
  const auto pages = PageProcesses();
  ASSERT_FALSE(pages.empty()) << "no page process of this process";
  for (const auto& [pid, own] : pages) EXPECT_EQ(own, sandbox == 1) << "page process " << pid;
  std::printf("the web engine's sandbox: %s\n", sandbox ? "on" : "off");
  ::testing::Test::RecordProperty("content_sandbox", sandbox ? "on" : "off");

  objc_release(web);
  objc_release(handler);
  objc_autoreleasePoolPop(pool);
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
}

// On a machine that grants no namespaces (played: this test program again, in a user
// namespace that may make none) the sandbox cannot run: the host says so once and
// carries on, and the case above holds with the sandbox off.
TEST(WebView, WithoutNamespacesPagesRunUnsandboxedAndStillKeptToTheirFolder) {
  if (std::system("unshare --user --map-root-user true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "this machine makes no user namespaces: the case above ran with the sandbox off";
  char dir[] = "/tmp/zrwk-nons-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string out = std::string(dir) + "/out.json", log = std::string(dir) + "/log.txt";
  std::error_code ec;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  const std::string cmd =
      "unshare --user --map-root-user --fork sh -c '"
      "for n in user pid net ipc uts cgroup; do echo 0 > /proc/sys/user/max_${n}_namespaces || exit 99; done; "
      "exec \"$0\" --gtest_filter=WebView.PagesRunInTheEnginesSandboxWhereTheMachineAllowsIt --gtest_output=json:\"$1\"' '" +
      self + "' '" + out + "' >'" + log + "' 2>&1";
  const int rc = std::system(cmd.c_str());
  std::stringstream json, text;
  json << std::ifstream(out).rdbuf();
  text << std::ifstream(log).rdbuf();
  EXPECT_EQ(rc, 0) << text.str();
  EXPECT_NE(json.str().find("\"content_sandbox\": \"off\""), std::string::npos) << json.str();
  const std::string said = "the web engine's sandbox cannot run here";
  const std::string all = text.str();
  std::size_t count = 0;
  for (auto at = all.find(said); at != std::string::npos; at = all.find(said, at + 1)) ++count;
  EXPECT_EQ(count, 1u) << all;
  std::filesystem::remove_all(dir, ec);
}

// A signal to the process group of a program whose pages run in the web host (Ctrl-C,
// a terminal's hang-up, `timeout`) ends the program and the host, and the folder of
// the host's file checks still goes.
TEST(WebView, TheHostsFolderGoesAfterASignalToTheProgramsGroup) {
  const base::TempDir tmp("zr-webkit-group");
  auto folders = [&] { return zrdtest::NamesStartingWith(tmp.path, "zr-webkit-"); };
  // The host listens in its folder: the program is well under way.
  auto listening = [&] {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(tmp.path, ec))
      if (e.path().filename().string().starts_with("zr-webkit-") &&
          std::filesystem::is_socket(std::filesystem::symlink_status(e.path() / "files", ec)))
        return true;
    return false;
  };
  for (int sig : {SIGINT, SIGHUP, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    zrdtest::GroupOfItsOwn program(tmp.path.string(), "WebView.PagesRunInTheEnginesSandboxWhereTheMachineAllowsIt");
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(base::waittest::WaitUntil(listening, std::chrono::seconds(60))) << folders();
    EXPECT_TRUE(program.End(sig));
    EXPECT_TRUE(base::waittest::WaitUntil([&] { return folders().empty(); })) << "left: " << folders();
    std::filesystem::remove(tmp.path / "report");
  }
}

// A page's new windows, file inputs and permission requests reach the UI delegate.
TEST(WebView, NewWindowsFileInputsAndPermissions) {
  char home[] = "/tmp/zrwk-home-XXXXXX";
  ASSERT_NE(mkdtemp(home), nullptr);
  setenv("HOME", home, 1);
  const std::filesystem::path a = std::filesystem::path(home) / "a.txt", b = std::filesystem::path(home) / "b.txt";
  std::ofstream(a) << "a";
  std::ofstream(b) << "b";
  void* pool = objc_autoreleasePoolPush();
  g_heard.clear();
  id handler = class_createInstance(HandlerClass(), 0);
  id config = objc::Send(objc::Send(Cls("WKWebViewConfiguration"), "alloc"), "init");
  objc::Send<void>(config, "setURLSchemeHandler:forURLScheme:", handler, NSStr("zrtest"));
  objc::Send<void>(objc::Send(config, "userContentController"), "addScriptMessageHandler:name:", handler, NSStr("ruvi"));
  id web = objc::Send(objc::Send(Cls("WKWebView"), "alloc"), "initWithFrame:configuration:", Rect{0, 0, 400, 300}, config);
  objc_release(config);
  objc::Send<void>(web, "setNavigationDelegate:", handler);
  objc::Send<void>(web, "setUIDelegate:", handler);
  g_page =
      "<html><body><input type='file' id='f' multiple onchange=\"window.webkit.messageHandlers.ruvi.postMessage("
      "'files:' + Array.from(this.files).map(f => f.name).join(','))\"></body></html>";
  objc::Send(web, "loadRequest:",
             objc::Send(Cls("NSURLRequest"), "requestWithURL:",
                        objc::Send(Cls("NSURL"), "URLWithString:", NSStr("zrtest://app/index.html"))));
  ASSERT_TRUE(RunUntil([] { return Heard("finish"); })) << ::testing::PrintToString(g_heard);

  // window.open with features: the UI delegate gets them with the request, no target
  // frame; the view it makes shows the page's window, related to its opener.
  g_heard.clear();
  EXPECT_EQ(CallAsync(web,
                      "window.zrChild = window.open('zrtest://app/second.html', 'w', "
                      "'left=10,top=20,width=300,height=200'); return 1")
                .value,
            "NSNumber:1");
  EXPECT_TRUE(RunUntil([] { return Heard("finish"); })) << ::testing::PrintToString(g_heard);
  EXPECT_TRUE(Heard("create 10 20 300 200 -1 zrtest://app/second.html none")) << ::testing::PrintToString(g_heard);
  EXPECT_TRUE(Heard("action -1 zrtest://app/second.html")) << ::testing::PrintToString(g_heard);
  ASSERT_NE(g_child, nullptr);
  EXPECT_EQ(CallAsync(g_child, "return document.body.textContent").value, "NSString:second");
  EXPECT_EQ(CallAsync(g_child, "return String(window.opener !== null)").value, "NSString:true");
  // The opener closing it: the new window's delegate hears of it.
  CallAsync(web, "window.zrChild.close(); return 1");
  EXPECT_TRUE(RunUntil([] { return Heard("closed child"); }, 10)) << ::testing::PrintToString(g_heard);

  // A delegate that makes no view: window.open's window stays empty and nothing hangs.
  g_refuseWindows = true;
  g_heard.clear();
  CallAsync(web, "window.open('zrtest://app/second.html', 'x', 'width=100,height=100'); return 1");
  EXPECT_TRUE(RunUntil([] { return Heard("create - - 100 100 -1 zrtest://app/second.html none"); }, 10))
      << ::testing::PrintToString(g_heard);
  EXPECT_EQ(CallAsync(web, "return 2").value, "NSNumber:2");
  EXPECT_FALSE(Heard("action -1 zrtest://app/second.html")) << ::testing::PrintToString(g_heard);
  g_refuseWindows = false;

  // A file input asks the open panel; the chosen files reach the page, a cancel nothing.
  g_chosen = {a.string(), b.string()};
  CallAsync(web, "document.getElementById('f').click(); return 1");
  EXPECT_TRUE(RunUntil([] { return Heard("message 1 NSString files:a.txt,b.txt"); }, 10))
      << ::testing::PrintToString(g_heard);
  EXPECT_TRUE(Heard("panel 1"));

  // The camera, played: the delegate sees the page's origin and answers.
  EXPECT_EQ(zrwk_request_media_capture(web, "zrtest://app/index.html", 0), 1);
  EXPECT_TRUE(Heard("media app 0")) << ::testing::PrintToString(g_heard);

  // The inspector opens in a window of its own and closes.
  id inspector = objc::Send(web, "_inspector");
  ASSERT_NE(inspector, nullptr);
  EXPECT_FALSE(objc::Send<signed char>(inspector, "isVisible"));
  // Closed right after it was shown, before the page's side answered the show: the
  // answer coming later does not bring it back.
  objc::Send<void>(inspector, "show");
  objc::Send<void>(inspector, "close");
  EXPECT_FALSE(RunUntil([&] { return objc::Send<signed char>(inspector, "isVisible") != 0; }, 1));
  objc::Send<void>(inspector, "show");
  EXPECT_TRUE(RunUntil([&] { return objc::Send<signed char>(inspector, "isVisible") != 0; }, 20));
  objc::Send<void>(inspector, "close");
  EXPECT_TRUE(RunUntil([&] { return objc::Send<signed char>(inspector, "isVisible") == 0; }, 20));

  if (g_child) objc_release(std::exchange(g_child, nullptr));
  objc_release(web);
  objc_release(handler);
  objc_autoreleasePoolPop(pool);
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
}

// The program's data folder below the home, swapped while the host runs: a folder on
// the way deleted or renamed aside and a link to a folder outside put in its place.
struct Swap {
  const char* what;
  const char* level;  // below the home
  bool deleted;       // else renamed aside, to <level>.aside
};
constexpr Swap kSwaps[] = {
    {"Library deleted, a link in its place", "Library", true},
    {"Library renamed aside, a link in its place", "Library", false},
    {"Library/WebKit renamed aside, a link in its place", "Library/WebKit", false},
};
void PrintTo(const Swap& s, std::ostream* os) { *os << s.what; }
class DataFolderSwapped : public ::testing::TestWithParam<Swap> {};

// Stores a value in the page's local storage and in an indexed database of that name,
// and answers once the engine has committed the database's transaction ("stored"), or
// could not ("error").
std::string StoreInto(id web, const std::string& database) {
  return CallAsync(web,
                   "localStorage.setItem('" + database + "', 'kept');"
                   "return await new Promise(done => {"
                   "  const r = indexedDB.open('" + database + "', 1);"
                   "  r.onupgradeneeded = () => r.result.createObjectStore('s');"
                   "  r.onerror = () => done('error');"
                   "  r.onsuccess = () => {"
                   "    const t = r.result.transaction('s', 'readwrite');"
                   "    t.objectStore('s').put('kept', 'k');"
                   "    t.oncomplete = () => { r.result.close(); done('stored'); };"
                   "    t.onerror = t.onabort = () => done('error'); }; })")
      .value;
}

// The files below folder named name, or in a folder named name when inFolder.
int FilesBelow(const std::filesystem::path& folder, const std::string& name, bool inFolder = false) {
  int n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    n += it->is_regular_file(ec) && (inFolder ? it->path().parent_path().filename() : it->path().filename()) == name;
  return n;
}

// A web server on the loopback that answers every request with a page the engine may
// keep in its cache for an hour.
class CachedPages {
 public:
  CachedPages() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error(std::string("no server: ") + std::strerror(errno));
    port_ = ntohs(a.sin_port);
    serving_ = std::thread([this] {
      for (int c; (c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; close(c)) {
        std::string request;
        char buf[4096];
        for (ssize_t n; request.find("\r\n\r\n") == std::string::npos && (n = read(c, buf, sizeof buf)) > 0;)
          request.append(buf, static_cast<std::size_t>(n));
        const std::string body = "<html><body>kept</body></html>";
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nCache-Control: max-age=3600\r\n"
                                  "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        for (std::size_t at = 0; at < reply.size();) {
          const ssize_t n = write(c, reply.data() + at, reply.size() - at);
          if (n <= 0) break;
          at += static_cast<std::size_t>(n);
        }
      }
    });
  }
  ~CachedPages() {
    shutdown(fd_, SHUT_RDWR);  // ends the accept
    serving_.join();
    close(fd_);
  }
  std::string URL(const std::string& page) const { return "http://127.0.0.1:" + std::to_string(port_) + "/" + page; }

 private:
  int fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int port_ = 0;
  std::thread serving_;
};

// Loads a page of the server and waits until it has loaded.
bool LoadPage(id web, const std::string& url) {
  g_heard.clear();
  objc::Send(web, "loadRequest:",
             objc::Send(Cls("NSURLRequest"), "requestWithURL:", objc::Send(Cls("NSURL"), "URLWithString:", NSStr(url))));
  return RunUntil([] { return Heard("finish") || std::any_of(g_heard.begin(), g_heard.end(), [](const std::string& h) {
                        return h.rfind("fail", 0) == 0;
                      }); }) &&
         Heard("finish");
}

// What a page keeps after the swap (local storage, an indexed database, the page in
// the cache): nothing lands where the link leads. Renamed aside, the data folders still
// take it where they went; deleted, they take nothing (the engine keeps no folder of the
// program's that is gone: the next start makes the folders anew), and nothing is made
// in the home either.
TEST_P(DataFolderSwapped, WhatAPageKeepsLandsOnlyInTheFoldersHeld) {
  // The web host is one per process, given the data folders of the home the process
  // had when it started it: each row runs in a process of its own, with its home.
  if (!std::getenv("ZRWK_SWAP_ROW")) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const base::TempDir out("zrwk-row");
    std::error_code ec;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    const std::string log = (out.path / "log").string();
    const std::string cmd = "ZRWK_SWAP_ROW=1 '" + self + "' '--gtest_filter=" + info->test_suite_name() + "." +
                            info->name() + "' >'" + log + "' 2>&1";
    const int rc = std::system(cmd.c_str());
    std::stringstream text;
    text << std::ifstream(log).rdbuf();
    EXPECT_EQ(rc, 0) << text.str();
    EXPECT_NE(text.str().find("[  PASSED  ] 1 test"), std::string::npos) << text.str();
    return;
  }
  const Swap& c = GetParam();
  const base::TempDir home("zrwk-home"), outside("zrwk-outside");
  setenv("HOME", home.path.c_str(), 1);
  const CachedPages server;
  std::string program;
  std::getline(std::ifstream("/proc/self/comm"), program);
  const std::filesystem::path folder = std::filesystem::path("Library") / "WebKit" / program,
                              data = folder / "WebsiteData", caches = folder / "Caches";
  auto cached = [](const std::filesystem::path& in) { return FilesBelow(in, "Resource", true); };
  void* pool = objc_autoreleasePoolPush();
  id handler = class_createInstance(HandlerClass(), 0);
  id web = NewWebView(handler, false, "");
  // The host runs and keeps the page's data in its data folders.
  ASSERT_TRUE(LoadPage(web, server.URL("before.html"))) << ::testing::PrintToString(g_heard);
  ASSERT_EQ(StoreInto(web, "before"), "NSString:stored");
  ASSERT_EQ(FilesBelow(home.path / data, "IndexedDB.sqlite3"), 1);
  ASSERT_TRUE(RunUntil([&] { return cached(home.path / caches) == 1; }));

  const std::filesystem::path at = home.path / c.level, aside = at.string() + ".aside";
  if (c.deleted)
    std::filesystem::remove_all(at);
  else
    std::filesystem::rename(at, aside);
  std::filesystem::create_directory_symlink(outside.path, at);
  const bool loaded = LoadPage(web, server.URL("after.html"));
  const std::string after = StoreInto(web, "after");

  if (c.deleted) {
    EXPECT_EQ(after, "NSString:error");
    EXPECT_EQ(base::outsidetest::NamesIn(home.path.string()), "Library");
  } else {
    EXPECT_TRUE(loaded) << ::testing::PrintToString(g_heard);
    EXPECT_EQ(after, "NSString:stored");
    EXPECT_EQ(FilesBelow(aside / data.lexically_relative(c.level), "IndexedDB.sqlite3"), 2);
    EXPECT_TRUE(RunUntil([&] { return cached(aside / caches.lexically_relative(c.level)) == 2; }));
  }
  EXPECT_EQ(base::outsidetest::NamesIn(outside.path.string()), "");
  objc_release(web);
  objc_release(handler);
  objc_autoreleasePoolPop(pool);
}

INSTANTIATE_TEST_SUITE_P(WebView, DataFolderSwapped, ::testing::ValuesIn(kSwaps),
                         [](const ::testing::TestParamInfo<Swap>& info) {
                           std::string name;
                           for (const char* w = info.param.what; *w && *w != ','; ++w)
                             if (std::isalnum(static_cast<unsigned char>(*w))) name += *w;
                           return name;
                         });

}  // namespace
