// The window classes and the window delegate: AppKit asks RuviWindow, RuviPanel and
// RuviFlyout whether they may become key or main, and tells each record's
// RuviWindowDelegate what happened to its window; the delegate turns that into
// WindowHandler calls. Every method finds its record through the backend's tables; a
// closed record counts as none, so late notifications reach no handler.
#include <memory>
#include <string_view>
#include <vector>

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

// The key-view loop: embedded web views hand focus back to their host surface once
// they exist; until then AppKit's own loop runs.
template <const char* Class, const char* Selector>
void keyView(ID self, SELh, ID view) {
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

}  // namespace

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
  static constexpr std::string_view protocols[] = {"NSWindowDelegate",       "WKNavigationDelegate",
                                                   "WKUIDelegate",           "WKScriptMessageHandler",
                                                   "WKDownloadDelegate",     "NSPopoverDelegate"};
  std::vector<objc::MethodDef> methods = {
               {sel("windowShouldClose:"),
                +[](ID self, SELh, ID) -> BOOL {
                  auto w = byDelegate(self);
                  return !w || !w->h || w->h->ShouldClose() ? 1 : 0;
                }},
               {sel("windowWillClose:"), windowWillClose},
               {sel("windowDidBecomeKey:"),
                +[](ID self, SELh, ID) {
                  withRecord(self, [](window&, platform::WindowHandler& h) { h.Focused(); });
                }},
               {sel("windowDidResignKey:"), windowDidResignKey},
               {sel("windowDidResize:"), windowDidResize},
               {sel("windowDidMove:"),
                +[](ID self, SELh, ID) {
                  withRecord(self, [](window&, platform::WindowHandler& h) { h.Moved(); });
                }},
               {sel("windowDidChangeOcclusionState:"), occlusionChanged},
               {sel("windowDidMiniaturize:"),
                +[](ID self, SELh, ID) {
                  withRecord(self, [](window&, platform::WindowHandler& h) { h.Minimized(); });
                }},
               {sel("windowDidDeminiaturize:"),
                +[](ID self, SELh, ID) {
                  withRecord(self, [](window&, platform::WindowHandler& h) { h.Restored(); });
                }},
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
               {sel("observeValueForKeyPath:ofObject:change:context:"), observeValue},
  };
  for (const auto& m : popoverDelegateMethods()) methods.push_back(m);
  classDef("RuviWindowDelegate", "NSObject", protocols, methods);
}

}  // namespace ruvi::darwin
