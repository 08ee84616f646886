// The window classes and the window delegate: AppKit asks RuviWindow, RuviPanel and
// RuviFlyout whether they may become key or main, and tells each record's
// RuviWindowDelegate what happened to its window; WebKit asks the same delegate about
// navigations, downloads, permissions, new windows and page dialogs and tells it about
// loads and page messages. The delegate turns that into WindowHandler calls. Every method finds its record through the backend's tables; a
// closed record counts as none, so late notifications reach no handler.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/files/folder.hpp"
#include "base/files/journal.hpp"
#include "base/files/replace.hpp"
#include "base/files/root.hpp"
#include "base/text.hpp"
#include "ruvi/internal/darwin/dialogs.hpp"

#include "ruvi/internal/darwin/app.hpp"
#include "ruvi/internal/darwin/window.hpp"

namespace ruvi::darwin {
namespace {

using ID = objc::ID;
using SELh = objc::SEL;
using objc::BOOL;

constexpr std::uint64_t kFullScreenOption = 0x400, kAutoHideMenuBar = 0x4, kAutoHideToolbar = 0x800;
constexpr std::int64_t kOcclusionVisible = 1 << 1;

std::shared_ptr<window> find(const std::unordered_map<ID, std::shared_ptr<window>>& table, ID key) {
  const auto it = table.find(key);
  if (it == table.end() || it->second->closed) return nullptr;
  return it->second;
}

// The open record of a delegate, or none.
std::shared_ptr<window> byDelegate(ID self) {
  Backend* b = current();
  return b ? find(b->byDelegate, self) : nullptr;
}

// Runs fn with the delegate's record and its handler, when both are there.
template <typename F>
void withRecord(ID self, F&& fn) {
  if (auto w = byDelegate(self); w && w->h) fn(*w, *w->h);
}

bool hiddenTitleBarStyle(const window& w) {
  return !w.opts.Frameless && (w.opts.TitleBarStyle == "hidden" || w.opts.TitleBarStyle == "hiddenInset");
}

BOOL yes(ID, SELh) { return 1; }
BOOL no(ID, SELh) { return 0; }

BOOL flyoutCanBecomeKey(ID self, SELh) {
  Backend* b = current();
  const auto w = b ? find(b->byNSWindow, self) : nullptr;
  return w && w->flyout && w->flyout->Focusable ? 1 : 0;
}

// The key-view loop: leaving an embedded web view hands focus back to its host surface,
// which moves the content's own focus on; everything else is AppKit's loop.
template <const char* Class, const char* Selector>
void keyView(ID self, SELh, ID view) {
  if (auto w = webViewOf(view); w && w->host) {
    w->tabOut(std::string_view(Selector) == "selectKeyViewPrecedingView:");
    return;
  }
  sendSuper(self, Class, Selector, view);
}

constexpr char kWindow[] = "RuviWindow", kPanel[] = "RuviPanel", kFlyout[] = "RuviFlyout";
constexpr char kNext[] = "selectKeyViewFollowingView:", kPrev[] = "selectKeyViewPrecedingView:";

void windowWillClose(ID self, SELh, ID) {
  auto w = byDelegate(self);
  if (!w) return;
  w->cleanup();
  if (w->h) w->h->Closed();
}

void windowDidResize(ID self, SELh, ID) {
  withRecord(self, [](window& w, platform::WindowHandler& h) {
    w.layoutTrafficLights();
    const bool zoomed = w.IsMaximized();
    if (zoomed != w.maximized) {
      w.maximized = zoomed;
      if (zoomed) {
        h.Maximized();
      } else {
        h.Unmaximized();
      }
    }
    h.Resized();
  });
}

void windowDidResignKey(ID self, SELh, ID) {
  auto w = byDelegate(self);
  if (!w) return;
  if (w->h) w->h->Blurred();
  w->surfaceKeyChanged(false);
  if (!w->closed) flyoutResignedKey(w);
}

void occlusionChanged(ID self, SELh, ID) {
  withRecord(self, [](window& w, platform::WindowHandler& h) {
    if (!w.surf) return;
    if (sendInt(w.win, "occlusionState") & kOcclusionVisible) {
      platform::SurfaceEvent ev{};
      ev.Kind = static_cast<decltype(ev.Kind)>(20);
      h.SurfaceEvent(ev);
    }
  });
}

std::uint64_t fullScreenOptions(ID, SELh, ID win, std::uint64_t proposed) {
  if (send(win, "toolbar") && (proposed & kFullScreenOption) && (proposed & kAutoHideMenuBar)) {
    return proposed | kAutoHideToolbar;
  }
  return proposed;
}

void observeValue(ID self, SELh, ID keyPath, ID, ID, void*) {
  auto w = byDelegate(self);
  if (!w) return;
  const std::string path = goString(keyPath);
  if (path == "title") {
    if (w->h) w->h->TitleChanged(goString(send(w->web, "title")));
  } else if (path == "effectiveAppearance") {
    std::weak_ptr<window> weak = w;
    w->b->post([weak] {
      if (auto r = weak.lock()) r->layoutTrafficLights();
    });
  }
}


// --- WebKit ------------------------------------------------------------------------------

constexpr std::int64_t kCancel = 0, kAllow = 1, kDownload = 2;
constexpr std::int64_t kGrant = 1, kDeny = 2;

// The absolute text of a URL, "" for none.
std::string absolute(ID url) { return withPool([&] { return goString(send(url, "absoluteString")); }); }

void decide(objc::Block handler, std::int64_t policy) { callBlock(handler, policy); }

void navigationAction(ID self, SELh, ID, ID action, objc::Block handler) {
  if (respondsTo(action, "shouldPerformDownload") && sendBool(action, "shouldPerformDownload")) {
    decide(handler, kDownload);
    return;
  }
  auto w = byDelegate(self);
  if (!w || !w->h) {
    decide(handler, kAllow);
    return;
  }
  const ID frame = send(action, "targetFrame");
  const std::int64_t type = sendInt(action, "navigationType");
  platform::Navigation nav;
  nav.URL = absolute(send(send(action, "request"), "URL"));
  nav.IsMainFrame = frame && sendBool(frame, "isMainFrame");
  nav.UserInitiated = type == 0 || type == 1;
  nav.Unasked = type == 2 || type == 3;
  nav.Reload = type == 3;
  if (nav.IsMainFrame && w->programmatic) {
    // Only the first main-frame decision after the program's own load is its own.
    w->programmatic = false;
    nav.Unasked = true;
  }
  decide(handler, w->h->WillNavigate(nav) ? kAllow : kCancel);
}

void navigationResponse(ID self, SELh, ID, ID navResponse, objc::Block handler) {
  const ID response = send(navResponse, "response");
  const std::string url = absolute(send(response, "URL"));
  std::string disposition;
  bool scheme = false;
  if (Backend* b = current()) {
    if (const auto it = b->schemeDispositions.find(url); it != b->schemeDispositions.end()) {
      disposition = it->second;
      scheme = true;
    }
  }
  if (!scheme && response && respondsTo(response, "allHeaderFields")) {
    disposition = withPool([&] {
      return goString(send(send(response, "allHeaderFields"), "objectForKey:", nsString("Content-Disposition")));
    });
  }
  const bool attachment = base::ToLowerASCII(base::TrimSpace(disposition)).starts_with("attachment");
  if (!attachment && sendBool(navResponse, "canShowMIMEType")) {
    decide(handler, kAllow);
  } else if (scheme) {
    // The framework fetches and saves its own scheme's resources.
    decide(handler, kCancel);
    if (auto w = byDelegate(self); w && w->h) w->h->SchemeDownload(url);
  } else {
    decide(handler, lookUpClass("WKDownload") ? kDownload : kCancel);
  }
}

void becameDownload(ID self, SELh, ID, ID, ID download) { send(download, "setDelegate:", self); }

// WebKit writes a download into a file it makes at the URL it is given, and fails
// when something is there. The destination may hold a file of the user's (the
// handler's pick), with another name or a link to it: WebKit is given a new name
// beside the file it replaces, which takes that file's name only once the download
// is complete, so a failed or killed download leaves it as it was. The framework's
// proposal takes its name only while nothing has it (see settleDownload).
std::string newNameBeside(const std::string& target) {
  unsigned char r[8];
  if (::getentropy(r, sizeof r) != 0) return {};
  const std::string folder = base::FolderOf(target);
  const std::string in = folder.empty() ? "" : folder.ends_with('/') ? folder : folder + "/";
  return in + base::NameOf(target) + ".tmp-" + base::HexLower(std::span(r, sizeof r));
}

// The folder WebKit writes in: the downloads folder held for the proposal (never one
// put in its place since); for a chosen path, the folder its path names now, links
// on the way followed, as the user chose it.
base::FileResult<std::shared_ptr<const base::Folder>> writtenIn(const window::download& d) {
  if (d.proposed && d.in) return d.in->Use();
  const std::string dir = base::FolderOf(d.written);
  auto top = base::OpenTop(dir.empty() ? "." : dir);
  if (!top) return std::unexpected(std::move(top.error()));
  return (*top)->Use();
}

void downloadDestination(ID self, SELh, ID download, ID, ID suggestedName, objc::Block handler) {
  auto w = byDelegate(self);
  if (!w || !w->h) {
    callBlock(handler, ID{});
    return;
  }
  const std::string source = absolute(send(send(download, "originalRequest"), "URL"));
  platform::DownloadDestination dest = w->h->DownloadStarted(source, goString(suggestedName));
  if (dest.Path.empty()) {
    callBlock(handler, ID{});
    return;
  }
  window::download d{.source = source, .path = dest.Path, .replaces = dest.Path, .proposed = dest.Proposed,
                     .in = std::move(dest.In)};
  // A chosen path by the rule for every file the user chose: a link there is written
  // through to the regular file it leads to now (the link stays), and a name that
  // holds anything but a file (a FIFO, a device, a folder, a link to one) is refused
  // and left as it is.
  if (!d.proposed) {
    auto chosen = base::ChosenTarget(d.path);
    if (!chosen) {
      callBlock(handler, ID{});
      w->h->DownloadFinished(source, d.path, chosen.error().AsError());
      return;
    }
    d.replaces = std::move(chosen->path);
    d.was = chosen->file;
  }
  d.written = newNameBeside(d.replaces);
  if (d.written.empty()) {
    callBlock(handler, ID{});
    return;
  }
  // Noted in the journal of temporaries before WebKit makes it: a kill while WebKit
  // writes leaves it beside the user's files, where nothing may be taken by its name.
  // WebKit's file is never opened here, so the note keeps no identity: the next
  // start takes only a file of this user's with one name made after the note.
  auto in = writtenIn(d);
  auto noted = in ? base::NoteTemp(**in, base::NameOf(d.written)) : std::unexpected(std::move(in.error()));
  if (!noted) {
    callBlock(handler, ID{});
    w->h->DownloadFinished(source, d.path, noted.error().AsError());
    return;
  }
  d.note = std::make_shared<base::TempNote>(std::move(*noted));
  const std::string written = d.written;
  w->downloads[download] = std::move(d);
  withPool([&] { callBlock(handler, fileURL(written)); });
}

// The complete download takes the destination's name; a failed one's file goes.
// Only a regular file of one name that WebKit made at the name it was given is moved
// or removed. The proposal takes its name only while nothing has it, else the next
// free number (d.path then names where it went), never replacing what is there; a
// chosen name is replaced only while it is still what it was when the download began
// (see base::ChosenNameIn), the file replaced keeping its mode.
std::optional<base::Error> settleDownload(window::download& d, bool failed) {
  auto folder = writtenIn(d);
  if (!folder) return failed ? std::nullopt : std::optional(folder.error().AsError());
  const std::string name = base::NameOf(d.written);
  struct stat st {};
  const bool made = ::fstatat((*folder)->fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
                    st.st_nlink == 1;
  if (failed) {
    if (made) (void)(*folder)->RemoveIfSame(name, base::IDOf(st));
    return std::nullopt;
  }
  if (!made) return base::Errorf("ruvi: the download's file {} is missing", base::Quote(d.written));
  const std::string to = base::NameOf(d.replaces);
  if (d.proposed) {
    auto taken = base::RenameToFreeName(**folder, name, to, base::IDOf(st));
    if (!taken) {
      (void)(*folder)->RemoveIfSame(name, base::IDOf(st));
      return taken.error().AsError();
    }
    if (*taken != to) d.path = (*folder)->PathOf(*taken);
    return std::nullopt;
  }
  auto there = base::ChosenNameIn(**folder, to, d.was);
  if (!there) {
    (void)(*folder)->RemoveIfSame(name, base::IDOf(st));
    return there.error().AsError();
  }
  // The mode goes only on the file looked at: no link or other name put at the name
  // since takes it.
  if (*there) {
    struct stat opened {};
    if (auto f = (*folder)->OpenFile(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0, &opened);
        f && base::IDOf(opened) == base::IDOf(st))
      (void)::fchmod(f->get(), (*there)->st_mode & 0777);
  }
  // A file put at the name since the look above is never replaced either.
  if (auto moved = base::RenameOverChosen(**folder, name, to, base::IDOf(st), d.was); !moved) {
    (void)(*folder)->RemoveIfSame(name, base::IDOf(st));
    return moved.error().AsError();
  }
  return std::nullopt;
}

void downloadEnded(ID self, ID download, std::optional<base::Error> err) {
  auto w = byDelegate(self);
  if (!w) return;
  const auto it = w->downloads.find(download);
  if (it == w->downloads.end()) return;
  window::download d = it->second;
  w->downloads.erase(it);
  if (auto settled = settleDownload(d, err.has_value()); settled && !err) err = std::move(settled);
  if (d.note) d.note->Drop();
  if (w->h) w->h->DownloadFinished(d.source, d.path, std::move(err));
}

std::vector<std::string> permissionNames(std::int64_t type) {
  switch (type) {
    case 0:
      return {"camera"};
    case 1:
      return {"microphone"};
    case 2:
      return {"camera", "microphone"};
    default:
      return {};
  }
}

void mediaPermission(ID self, SELh, ID, ID origin, ID, std::int64_t type, objc::Block handler) {
  auto w = byDelegate(self);
  const bool granted = w && w->h && w->h->PermissionRequested(permissionNames(type), securityOrigin(origin));
  callBlock(handler, granted ? kGrant : kDeny);
}

void scriptMessage(ID self, SELh, ID, ID message) {
  withRecord(self, [message](window&, platform::WindowHandler& h) {
    const ID frame = send(message, "frameInfo");
    const ID body = send(message, "body");
    if (!frame || !sendBool(frame, "isMainFrame")) return;
    if (!body || !sendBool(body, "isKindOfClass:", class_("NSString"))) return;
    h.Message(goString(body));
  });
}

int feature(ID features, const char* name) {
  const ID v = send(features, name);
  return v ? static_cast<int>(sendInt(v, "integerValue")) : 0;
}

ID createWebView(ID self, SELh, ID, ID configuration, ID action, ID features) {
  auto w = byDelegate(self);
  if (!w || !w->h) return ID{};
  platform::NewWindowRequest req;
  req.URL = absolute(send(send(action, "request"), "URL"));
  req.X = feature(features, "x");
  req.Y = feature(features, "y");
  req.Width = feature(features, "width");
  req.Height = feature(features, "height");
  req.Native = configuration.word;
  const auto opened = std::dynamic_pointer_cast<window>(w->h->NewWindow(req));
  return opened ? opened->web : ID{};
}

// The page dialogs always run, also without a record (then application-modal), so that
// WebKit's completion handler is always answered.
void alertPanel(ID self, SELh, ID, ID message, ID, objc::Block done) {
  auto w = byDelegate(self);
  jsAlert(w.get(), goString(message), done);
}
void confirmPanel(ID self, SELh, ID, ID message, ID, objc::Block done) {
  auto w = byDelegate(self);
  jsConfirm(w.get(), goString(message), done);
}
void promptPanel(ID self, SELh, ID, ID prompt, ID defaultText, ID, objc::Block done) {
  auto w = byDelegate(self);
  jsPrompt(w.get(), goString(prompt), goString(defaultText), done);
}
void openPanel(ID self, SELh, ID, ID parameters, ID, objc::Block done) {
  auto w = byDelegate(self);
  jsFileInput(w.get(), parameters, done);
}

}  // namespace

std::string securityOrigin(ID origin) {
  std::string text = goString(send(origin, "protocol")) + "://" + goString(send(origin, "host"));
  if (const std::int64_t port = sendInt(origin, "port"); port != 0) text += ":" + std::to_string(port);
  return text;
}

void registerWindowClasses() {
  classDef(kWindow, "NSWindow", {},
           {{sel("canBecomeKeyWindow"), yes},
            {sel("canBecomeMainWindow"), yes},
            {sel(kNext), keyView<kWindow, kNext>},
            {sel(kPrev), keyView<kWindow, kPrev>}});
  classDef(kPanel, "NSPanel", {},
           {{sel("canBecomeKeyWindow"), yes},
            {sel("canBecomeMainWindow"), no},
            {sel("cancelOperation:"), +[](ID, SELh, ID) {}},
            {sel(kNext), keyView<kPanel, kNext>},
            {sel(kPrev), keyView<kPanel, kPrev>}});
  classDef(kFlyout, "NSPanel", {},
           {{sel("canBecomeKeyWindow"), flyoutCanBecomeKey},
            {sel("canBecomeMainWindow"), no},
            {sel(kNext), keyView<kFlyout, kNext>},
            {sel(kPrev), keyView<kFlyout, kPrev>}});
  registerClipViewClass();
  static constexpr std::string_view protocols[] = {"NSWindowDelegate",       "WKNavigationDelegate",
                                                   "WKUIDelegate",           "WKScriptMessageHandler",
                                                   "WKDownloadDelegate",     "NSPopoverDelegate"};
  std::vector<objc::MethodDef> methods = popoverDelegateMethods();
  const objc::MethodDef rows[] = {
      {sel("windowShouldClose:"),
       +[](ID self, SELh, ID) -> BOOL {
         auto w = byDelegate(self);
         return !w || !w->h || w->h->ShouldClose() ? 1 : 0;
       }},
      {sel("webView:requestMediaCapturePermissionForOrigin:initiatedByFrame:type:decisionHandler:"), mediaPermission},
      {sel("windowWillClose:"), windowWillClose},
      {sel("windowDidBecomeKey:"),
       +[](ID self, SELh, ID) {
         withRecord(self, [](window& w, platform::WindowHandler& h) {
           h.Focused();
           w.surfaceKeyChanged(true);
         });
       }},
      {sel("windowDidResignKey:"), windowDidResignKey},
      {sel("windowDidResize:"), windowDidResize},
      {sel("windowDidMove:"),
       +[](ID self, SELh, ID) { withRecord(self, [](window&, platform::WindowHandler& h) { h.Moved(); }); }},
      {sel("windowDidChangeOcclusionState:"), occlusionChanged},
      {sel("windowDidMiniaturize:"),
       +[](ID self, SELh, ID) { withRecord(self, [](window&, platform::WindowHandler& h) { h.Minimized(); }); }},
      {sel("windowDidDeminiaturize:"),
       +[](ID self, SELh, ID) { withRecord(self, [](window&, platform::WindowHandler& h) { h.Restored(); }); }},
      {sel("window:willUseFullScreenPresentationOptions:"), fullScreenOptions},
      {sel("windowDidEnterFullScreen:"),
       +[](ID self, SELh, ID) {
         withRecord(self, [](window& w, platform::WindowHandler& h) {
           h.EnteredFullScreen();
           if (hiddenTitleBarStyle(w)) h.TitleBarChanged();
         });
       }},
      {sel("windowDidExitFullScreen:"),
       +[](ID self, SELh, ID) {
         withRecord(self, [](window& w, platform::WindowHandler& h) {
           w.layoutTrafficLights();
           h.LeftFullScreen();
           if (hiddenTitleBarStyle(w)) h.TitleBarChanged();
         });
       }},
      {sel("userContentController:didReceiveScriptMessage:"), scriptMessage},
      {sel("observeValueForKeyPath:ofObject:change:context:"), observeValue},
      {sel("webView:decidePolicyForNavigationAction:decisionHandler:"), navigationAction},
      {sel("webView:decidePolicyForNavigationResponse:decisionHandler:"), navigationResponse},
      {sel("webView:navigationAction:didBecomeDownload:"), becameDownload},
      {sel("webView:navigationResponse:didBecomeDownload:"), becameDownload},
      {sel("download:decideDestinationUsingResponse:suggestedFilename:completionHandler:"), downloadDestination},
      {sel("downloadDidFinish:"), +[](ID self, SELh, ID download) { downloadEnded(self, download, std::nullopt); }},
      {sel("download:didFailWithError:resumeData:"),
       +[](ID self, SELh, ID download, ID error, ID) {
         downloadEnded(self, download, base::Error(goString(send(error, "localizedDescription"))));
       }},
      {sel("webView:didStartProvisionalNavigation:"),
       +[](ID self, SELh, ID, ID) {
         withRecord(self, [](window& w, platform::WindowHandler& h) { h.NavigationStarted(w.URL()); });
       }},
      {sel("webView:didCommitNavigation:"),
       +[](ID self, SELh, ID, ID) {
         withRecord(self, [](window& w, platform::WindowHandler& h) { h.NavigationCommitted(w.URL()); });
       }},
      {sel("webView:didFinishNavigation:"),
       +[](ID self, SELh, ID, ID) { withRecord(self, [](window&, platform::WindowHandler& h) { h.LoadFinished(); }); }},
      {sel("webView:didFailProvisionalNavigation:withError:"),
       +[](ID self, SELh, ID, ID, ID error) {
         if (auto w = byDelegate(self)) w->loadFailed(error);
       }},
      {sel("webView:didFailNavigation:withError:"),
       +[](ID self, SELh, ID, ID, ID error) {
         if (auto w = byDelegate(self)) w->loadFailed(error);
       }},
      {sel("webViewWebContentProcessDidTerminate:"),
       +[](ID self, SELh, ID) {
         withRecord(self, [](window&, platform::WindowHandler& h) { h.RenderProcessGone("terminated"); });
       }},
      {sel("webView:createWebViewWithConfiguration:forNavigationAction:windowFeatures:"), createWebView},
      {sel("webViewDidClose:"),
       +[](ID self, SELh, ID) { withRecord(self, [](window&, platform::WindowHandler& h) { h.ClosedByPage(); }); }},
      {sel("webView:runJavaScriptAlertPanelWithMessage:initiatedByFrame:completionHandler:"), alertPanel},
      {sel("webView:runJavaScriptConfirmPanelWithMessage:initiatedByFrame:completionHandler:"), confirmPanel},
      {sel("webView:runJavaScriptTextInputPanelWithPrompt:defaultText:initiatedByFrame:completionHandler:"),
       promptPanel},
      {sel("webView:runOpenPanelWithParameters:initiatedByFrame:completionHandler:"), openPanel},
  };
  methods.insert(methods.end(), std::begin(rows), std::end(rows));
  classDef("RuviWindowDelegate", "NSObject", protocols, methods);
}

}  // namespace ruvi::darwin
