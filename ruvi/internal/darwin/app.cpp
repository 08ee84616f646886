// The backend's start-up, event loop, main-thread queues and application delegate.
#include "ruvi/internal/darwin/app.hpp"
#include "ruvi/internal/darwin/surface.hpp"

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ruvi/internal/darwin/access.hpp"
#include "ruvi/internal/darwin/cf.hpp"
#include "ruvi/internal/darwin/clipboard.hpp"
#include "ruvi/internal/darwin/loginitems.hpp"
#include "ruvi/internal/darwin/menus.hpp"
#include "ruvi/internal/darwin/tray.hpp"
#include "ruvi/internal/darwin/scheme.hpp"
#include "ruvi/internal/darwin/window.hpp"

namespace ruvi::darwin {
namespace {

// Objective-C methods and C callbacks carry no pointer to the backend, so they find it here. It is
// null until Init, which is why the callbacks below test it before use.
std::atomic<Backend*> g_current{nullptr};

// The backend's own main-thread queue.
std::mutex g_mainQueueMu;
// Guarded by g_mainQueueMu. It belongs to the process, not to a Backend, so functions posted
// before Init wait here until the first drain.
std::vector<std::function<void()>> g_mainQueue;

bool g_classesRegistered = false;

constexpr std::uint64_t kApplicationDefined = 15;
constexpr std::uint32_t kAEQuitClass = 0x61657674 /*'aevt'*/, kAEQuitID = 0x71756974 /*'quit'*/;
constexpr std::uint32_t kKeyErrorNumber = 0x6572726e /*'errn'*/;
// The error number that tells the sender of a quit event that the user declined.
constexpr std::int32_t kUserCanceled = -128;

// Notification names to the framework's power events.
constexpr std::pair<std::string_view, std::string_view> kPowerEventNames[] = {
    {"NSWorkspaceWillSleepNotification", "suspend"},
    {"NSWorkspaceDidWakeNotification", "resume"},
    {"com.apple.screenIsLocked", "lock-screen"},
    {"com.apple.screenIsUnlocked", "unlock-screen"},
};

// The run-loop source's perform callback: the backend's queue first, then the framework's.
void performQueues(void*) {
  // The run loop calls this directly, so it brings its own autorelease pool for what the queued
  // functions create.
  withPool([] {
    drainMainQueue();
    if (Backend* b = g_current.load()) {
      if (b->h) b->h->Dispatch();
    }
  });
}

// Posts an application-defined event at the head of the application's queue.
void postAppEvent(objc::ID app, short subtype) {
  withPool([&] {
    objc::ID ev = msgSendOtherEvent(class_("NSEvent"), sel("otherEventWithType:location:modifierFlags:timestamp:"
                                                           "windowNumber:context:subtype:data1:data2:"),
                                    kApplicationDefined, NSPoint{0, 0}, 0, 0, 0, objc::ID{}, subtype, 0, 0);
    // Posting at the start puts the event ahead of waiting input, so a stop or a wake-up takes
    // effect without working through that input first.
    send(app, "postEvent:atStart:", ev, boolArg(true));
  });
}

// The pointer is borrowed from the backend's shared_ptr. It is null before Init, and callers must
// not keep it.
platform::AppHandler* handler() {
  Backend* b = g_current.load();
  return b ? b->h.get() : nullptr;
}

// Calls fn with the handler, when there is one.
template <typename F>
void withHandler(F&& fn) {
  if (platform::AppHandler* h = handler()) fn(*h);
}

using ID = objc::ID;
using SELh = objc::SEL;
using objc::BOOL;

// Takes over the quit Apple event, so that a quit request from outside the process reaches
// handleQuitEvent, which can refuse it with an error in the reply.
void willFinishLaunching(ID self, SELh, ID) {
  send(send(class_("NSAppleEventManager"), "sharedAppleEventManager"),
       "setEventHandler:andSelector:forEventClass:andEventID:", self, sel("ruviHandleQuitEvent:withReplyEvent:"),
       kAEQuitClass, kAEQuitID);
  // Assigned on each call, not just set, so that a later call under another launch event can turn
  // the flag off again.
  if (Backend* b = g_current.load()) b->openedAtLogin = launchedAsLoginItem();
}

void didFinishLaunching(ID, SELh, ID) {
  if (Backend* b = g_current.load()) {
    // Policy 0 is a regular application. Accessory (1) and prohibited (2) ones stay in the
    // background. Activation comes before Ready so that the handler already runs in the active
    // application.
    if (sendInt(b->app.load(), "activationPolicy") == 0) send(b->app.load(), "activateIgnoringOtherApps:", boolArg(true));
  }
  withHandler([](platform::AppHandler& h) { h.Ready(); });
}

// AppKit's own termination would end the process inside terminate:. Answering cancel and stopping
// the loop through Quit lets Run return to its caller instead.
std::uint64_t shouldTerminate(ID, SELh, ID) {
  if (Backend* b = g_current.load(); b && b->h && b->h->QuitRequested()) b->Quit();
  return 0;  // cancel: only the framework ends the process
}

// Names are compared exactly, and a notification outside the table is ignored.
void powerNotification(ID, SELh, ID note) {
  const std::string name = goString(send(note, "name"));
  for (const auto& [n, event] : kPowerEventNames) {
    if (n == name) withHandler([event](platform::AppHandler& h) { h.PowerEvent(std::string(event)); });
  }
}

void handleQuitEvent(ID, SELh, ID, ID reply) {
  Backend* b = g_current.load();
  if (!b || !b->h) return;
  if (b->h->QuitRequested()) {
    b->Quit();
    return;
  }
  // The sender may not want a reply, and then a refusal simply leaves the application running.
  if (reply) {
    send(reply, "setParamDescriptor:forKeyword:", send(class_("NSAppleEventDescriptor"), "descriptorWithInt32:", kUserCanceled),
         kKeyErrorNumber);
  }
}

// AppKit delivers files and other URLs mixed in one array. They are split with their relative
// order kept, files are reported before URLs, and an empty group makes no call, so a nil or empty
// array reports nothing.
void openURLs(ID, SELh, ID, ID urls) {
  std::vector<std::string> files, web;
  for (ID url : arrayItems(urls).value_or(std::vector<ID>{})) {
    if (sendBool(url, "isFileURL")) {
      files.push_back(goString(send(url, "path")));
    } else {
      web.push_back(goString(send(url, "absoluteString")));
    }
  }
  withHandler([&](platform::AppHandler& h) {
    if (!files.empty()) h.OpenFiles(files);
    if (!web.empty()) h.OpenURLs(web);
  });
}

void observeValue(ID, SELh, ID keyPath, ID, ID, void*) {
  if (goString(keyPath) == "effectiveAppearance") withHandler([](platform::AppHandler& h) { h.ThemeChanged(); });
}

// Observes name on center with the delegate's selector.
void observe(ID center, ID observer, std::string_view selector, std::string_view name) {
  // The nil object means notifications of this name are taken from whichever sender posts them on
  // this centre.
  send(center, "addObserver:selector:name:object:", observer, sel(selector), nsString(name), ID{});
}

}  // namespace

Backend* current() { return g_current.load(); }

long activationPolicyValue(std::string_view name) {
  if (name == "accessory") return 1;
  if (name == "prohibited") return 2;
  return 0;
}

// The queue is swapped out under the lock and run after the lock is released, so a function may
// post again without a deadlock. What it posts lands in the fresh queue and runs in a later drain,
// even one nested inside this loop by a modal session.
void drainMainQueue() {
  std::vector<std::function<void()>> taken;
  {
    std::lock_guard lock(g_mainQueueMu);
    taken.swap(g_mainQueue);
  }
  for (auto& fn : taken) fn();
}

void registerAppDelegate() {
  classDef(
      "RuviAppDelegate", "NSObject", {"NSApplicationDelegate"},
      {
          {sel("ruviPrintOperationDidRun:success:contextInfo:"),
           +[](ID, SELh, ID, BOOL success, void* context) {
             Backend* b = g_current.load();
             if (!b) return;
             // The context holds the job's integer key dressed as a pointer. It is converted back
             // and not dereferenced, so a late or repeated report cannot touch a freed job.
             const auto key = reinterpret_cast<std::uintptr_t>(context);
             b->runOnMain([key, ok = success != 0] { printJobEnded(key, ok); });
           }},
          {sel("applicationWillFinishLaunching:"), willFinishLaunching},
          {sel("applicationDidFinishLaunching:"), didFinishLaunching},
          {sel("applicationShouldTerminate:"), shouldTerminate},
          {sel("ruviPowerNotification:"), powerNotification},
          {sel("ruviHandleQuitEvent:withReplyEvent:"), handleQuitEvent},
          {sel("applicationWillTerminate:"),
           +[](ID, SELh, ID) { withHandler([](platform::AppHandler& h) { h.Terminating(); }); }},
          {sel("applicationDockMenu:"),
           +[](ID, SELh, ID) -> ID {
             Backend* b = g_current.load();
             return b ? b->dockMenu : ID{};
           }},
          {sel("applicationShouldHandleReopen:hasVisibleWindows:"),
           +[](ID, SELh, ID, BOOL visible) -> BOOL {
             withHandler([visible](platform::AppHandler& h) { h.Activated(visible != 0); });
             // Answering yes leaves AppKit to do its usual reopening as well.
             return 1;
           }},
          {sel("applicationDidBecomeActive:"),
           +[](ID, SELh, ID) { withHandler([](platform::AppHandler& h) { h.DidBecomeActive(); }); }},
          {sel("applicationDidResignActive:"),
           +[](ID, SELh, ID) { withHandler([](platform::AppHandler& h) { h.DidResignActive(); }); }},
          {sel("application:openURLs:"), openURLs},
          {sel("applicationSupportsSecureRestorableState:"), +[](ID, SELh, ID) -> BOOL { return 1; }},
          {sel("applicationShouldTerminateAfterLastWindowClosed:"), +[](ID, SELh, ID) -> BOOL { return 0; }},
          {sel("observeValueForKeyPath:ofObject:change:context:"), observeValue},
          {sel("screensChanged:"),
           +[](ID, SELh, ID) { withHandler([](platform::AppHandler& h) { h.DisplaysChanged(); }); }},
          {sel("preferencesChanged:"),
           +[](ID, SELh, ID) { withHandler([](platform::AppHandler& h) { h.ThemeChanged(); }); }},
          {sel("localeChanged:"),
           +[](ID, SELh, ID) { withHandler([](platform::AppHandler& h) { h.LocaleChanged(); }); }},
      });
}

void registerClasses() {
  // The Objective-C runtime accepts a class name once per process, so a second Backend or a
  // repeated call must stop here. The flag has no lock, hence the main-thread rule.
  if (g_classesRegistered) return;
  g_classesRegistered = true;
  registerAppDelegate();
  registerClipboardClass();
  registerMenuTarget();
  registerTrayTarget();
  registerNotificationDelegate();
  registerWindowClasses();
  registerDataDragClasses();
  registerWebViewClass();
  registerSchemeHandler();
  registerSurfaceClass();
  registerAccessClass();
}

std::shared_ptr<platform::Backend> New() {
  load();
  return std::make_shared<Backend>();
}

base::Status Backend::Init(std::shared_ptr<platform::AppHandler> handler, const platform::AppOptions& opts) {
  h = std::move(handler);
  // Set before the classes and the delegate exist, because AppKit may call the delegate as soon as
  // it is attached and those methods look the backend up here.
  g_current.store(this);
  registerClasses();
  withPool([&] {
    const ID a = send(class_("NSApplication"), "sharedApplication");
    send(a, "setActivationPolicy:", activationPolicyValue(opts.ActivationPolicy));
    send(class_("NSWindow"), "setAllowsAutomaticWindowTabbing:", boolArg(false));
    // NSApplication does not retain its delegate, so the reference held in this member keeps it
    // alive.
    delegate = alloc("RuviAppDelegate");
    send(a, "setDelegate:", delegate);
    menuTarget = alloc("RuviMenuTarget");
    attachNotificationDelegate();
    mainLoop = CFRunLoopGetMain();
    CFRunLoopSourceContext ctx{};
    // The rest of the context stays zero: the source carries no info pointer, and performQueues
    // goes through g_current instead.
    ctx.perform = performQueues;
    void* src = CFRunLoopSourceCreate(nullptr, 0, &ctx);
    // The common modes include AppKit's modal and event-tracking modes. In the default mode alone,
    // posted functions would stall while a modal session or a menu is open.
    CFRunLoopAddSource(mainLoop, src, kCFRunLoopCommonModes);
    send(a, "addObserver:forKeyPath:options:context:", delegate, nsString("effectiveAppearance"), 1, static_cast<void*>(nullptr));
    const ID center = send(class_("NSNotificationCenter"), "defaultCenter");
    observe(center, delegate, "screensChanged:", "NSApplicationDidChangeScreenParametersNotification");
    observe(center, delegate, "preferencesChanged:", "NSSystemColorsDidChangeNotification");
    // NSWorkspace posts on a notification centre of its own, so observing this name on the default
    // centre would hear nothing.
    observe(send(send(class_("NSWorkspace"), "sharedWorkspace"), "notificationCenter"), delegate, "preferencesChanged:",
            "NSWorkspaceAccessibilityDisplayOptionsDidChangeNotification");
    observe(center, delegate, "localeChanged:", "NSCurrentLocaleDidChangeNotification");
    // The language, time and date preference notices come from another process, and these travel
    // through the distributed centre.
    const ID distributed = send(class_("NSDistributedNotificationCenter"), "defaultCenter");
    for (std::string_view n : {"AppleLanguagePreferencesChangedNotification", "AppleTimePreferencesChangedNotification",
                               "AppleDatePreferencesChangedNotification"}) {
      observe(distributed, delegate, "localeChanged:", n);
    }
    // Published last: Signal and Wake from other threads act once both exist.
    source.store(src);
    app.store(a);
  });
  return {};
}

base::Status Backend::Run() {
  // Blocks until Quit stops the loop.
  send(app.load(), "run");
  return {};
}

void Backend::Quit() {
  const ID a = app.load();
  // During a modal session stop: would end just that session. So the session is aborted and
  // quitAfterModal is left for the code that ran it, which must call Quit again once the session
  // has returned.
  if (send(a, "modalWindow")) {
    quitAfterModal = true;
    send(a, "abortModal");
    return;
  }
  send(a, "stop:", ID{});
  // The loop looks at its stop only after an event.
  postAppEvent(a, 0);
}

void Backend::Signal() {
  // Without a source there is nothing to signal. Functions already queued stay in g_mainQueue for
  // a later signal.
  void* src = source.load();
  if (!src) return;
  // Several signals before the loop gets round to the source merge into one callback, which is why
  // that callback drains the whole queue. The wake-up is needed because signalling alone does not
  // rouse a sleeping loop.
  CFRunLoopSourceSignal(src);
  CFRunLoopWakeUp(mainLoop ? mainLoop : CFRunLoopGetMain());
}

void Backend::Wake() {
  if (const ID a = app.load()) postAppEvent(a, kWakeSubtype);
}

void Backend::Step() {
  withPool([this] {
    const ID a = app.load();
    // Step handles at most one event and waits up to half a second for it. The run loop turns
    // during the wait, so queued functions run there too.
    const ID date = msgSendDate(class_("NSDate"), sel("dateWithTimeIntervalSinceNow:"), 0.5);
    const ID ev = msgSendNextEvent(a, sel("nextEventMatchingMask:untilDate:inMode:dequeue:"), ~std::uint64_t{0}, date,
                                   nsString("kCFRunLoopDefaultMode"), 1);
    if (!ev) return;
    // The subtype is a 16-bit value read through a wider integer return, so both sides are cut to
    // 16 bits before they are compared.
    if (static_cast<std::uint64_t>(sendInt(ev, "type")) == kApplicationDefined &&
        static_cast<std::uint16_t>(sendInt(ev, "subtype")) == static_cast<std::uint16_t>(kWakeSubtype)) {
      return;  // only a wake-up
    }
    send(a, "sendEvent:", ev);
  });
}

bool Backend::IsMainThread() { return pthreadMainNP() != 0; }

std::string Backend::Name() { return "darwin/wkwebview"; }

bool Backend::WebViewAvailable() { return static_cast<bool>(lookUpClass("WKWebView")); }

void Backend::post(std::function<void()> fn) {
  {
    std::lock_guard lock(g_mainQueueMu);
    g_mainQueue.push_back(std::move(fn));
  }
  // Signalled after the push and outside the lock, so the callback finds fn in the queue and does
  // not wait for the mutex.
  Signal();
}

void Backend::runOnMain(std::function<void()> fn) {
  // On the main thread fn runs before this returns, ahead of functions already queued. From
  // another thread the call returns at once and fn runs later.
  if (IsMainThread()) {
    fn();
  } else {
    post(std::move(fn));
  }
}

}  // namespace ruvi::darwin
