/*
 * Stands in for the application, window and tray handlers that a platform backend calls, so a test
 * can see which callbacks arrived, in what order and with which arguments. Callbacks are turned
 * into one line of text and passed to the recorder base, except Dispatch, which is only counted.
 * Where the contract wants an answer, the call is logged first and the answer is then read from a
 * public field, so a test can change it between two calls. Optional function members let a test
 * run its own code from inside a callback.
 */
#pragma once
// Handlers for tests that drive the backend without the framework: each records the
// callbacks it gets ("Dispatch", "MenuItemClicked 7") and answers as set.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ruvi/internal/platform/platform.hpp"
#include "ruvi/testing/platformtest/recorder.hpp"

namespace ruvi::platformtest {

// Works without any setup: the function members may stay empty, and a quit request is then
// accepted.
class AppRecorder : public platform::AppHandler, public Recorder {
 public:
  std::function<void()> onDispatch, onReady;
  bool quitAnswer = true;
  // Atomic, so a test can poll the count from another thread while the loop runs. The function
  // members have no such protection.
  std::atomic<int> dispatches = 0;

  void Activated(bool hasVisibleWindows) override { record("Activated {}", hasVisibleWindows); }
  void DidBecomeActive() override { record("DidBecomeActive"); }
  void DidResignActive() override { record("DidResignActive"); }
  void Dispatch() override {
    // Counted before onDispatch runs, so the callback already sees its own dispatch: it reads 1
    // during the first one. No text is recorded, so a test looks at this counter and not at the
    // log.
    ++dispatches;
    if (onDispatch) onDispatch();
  }
  void DisplaysChanged() override { record("DisplaysChanged"); }
  void HotkeyPressed(std::int64_t id) override { record("HotkeyPressed {}", id); }
  void LocaleChanged() override { record("LocaleChanged"); }
  void MenuItemClicked(std::int64_t id) override { record("MenuItemClicked {}", id); }
  void NetworkChanged(platform::NetworkStatus s) override { record("NetworkChanged {} {}", s.Online, s.Metered); }
  void NotificationClicked(const std::string& id) override { record("NotificationClicked {}", id); }
  // Paths are joined with single spaces, so a and b give "OpenFiles a b". One path named "a b"
  // gives the same text, so a test that must tell them apart needs names without spaces.
  void OpenFiles(const std::vector<std::string>& paths) override { record("OpenFiles {}", fmt::join(paths, " ")); }
  void OpenURLs(const std::vector<std::string>& urls) override { record("OpenURLs {}", fmt::join(urls, " ")); }
  void PowerEvent(const std::string& name) override { record("PowerEvent {}", name); }
  bool QuitRequested() override {
    record("QuitRequested");
    return quitAnswer;
  }
  void Ready() override {
    // Logged before onReady, so whatever the callback records here comes after "Ready".
    record("Ready");
    if (onReady) onReady();
  }
  void Terminating() override { record("Terminating"); }
  void ThemeChanged() override { record("ThemeChanged"); }
};

class WindowRecorder : public platform::WindowHandler, public Recorder {
 public:
  // Surface events, in order; onSurfaceEvent answers whether one was handled.
  std::vector<platform::SurfaceEvent> events;
  // While this is empty, SurfaceEvent answers false, meaning not handled.
  std::function<bool(const platform::SurfaceEvent&)> onSurfaceEvent;
  // By default closing and navigating are allowed and permissions are refused, so a test of a
  // granted permission has to set the field first.
  bool shouldClose = true, willNavigate = true, permission = false;
  std::string downloadPath;
  bool downloadProposed = false;  // downloadPath is the framework's proposal in downloadsIn
  std::shared_ptr<base::Level> downloadsIn;
  // Null until the test sets it; every NewWindow call returns this same pointer.
  std::shared_ptr<platform::Window> newWindow;
  // Holds shared ownership of each request, so a test can answer it after the callback has
  // returned. The requests stay alive until the test clears the list.
  std::vector<std::shared_ptr<platform::SchemeRequest>> schemeRequests;

  void Blurred() override { record("Blurred"); }
  void Closed() override { record("Closed"); }
  void ClosedByPage() override { record("ClosedByPage"); }
  void DownloadFinished(const std::string& url, const std::string& path, std::optional<base::Error> err) override {
    // Without an error the last field is empty, so the text still ends in the space after the
    // path.
    record("DownloadFinished {} {} {}", url, path, err ? err->Message() : "");
  }
  platform::DownloadDestination DownloadStarted(const std::string& url, const std::string& name) override {
    record("DownloadStarted {} {}", url, name);
    return {downloadPath, downloadProposed, downloadsIn};
  }
  void EnteredFullScreen() override { record("EnteredFullScreen"); }
  void Focused() override { record("Focused"); }
  void LeftFullScreen() override { record("LeftFullScreen"); }
  void LoadFailed(const std::string& url, int code, const std::string& d) override {
    record("LoadFailed {} {} {}", url, code, d);
  }
  void LoadFinished() override { record("LoadFinished"); }
  void Maximized() override { record("Maximized"); }
  void MenuItemClicked(std::int64_t id) override { record("MenuItemClicked {}", id); }
  void Message(const std::string& text) override { record("Message {}", text); }
  void Minimized() override { record("Minimized"); }
  void Moved() override { record("Moved"); }
  void NavigationCommitted(const std::string& url) override { record("NavigationCommitted {}", url); }
  void NavigationStarted(const std::string& url) override { record("NavigationStarted {}", url); }
  std::shared_ptr<platform::Window> NewWindow(const platform::NewWindowRequest& req) override {
    record("NewWindow {}", req.URL);
    return newWindow;
  }
  bool PermissionRequested(const std::vector<std::string>& kinds, const std::string& origin) override {
    // Kinds are joined with commas and no space, which keeps them one field: a and b from origin o
    // give "PermissionRequested a,b o".
    record("PermissionRequested {} {}", fmt::join(kinds, ","), origin);
    return permission;
  }
  void RenderProcessGone(const std::string& reason) override { record("RenderProcessGone {}", reason); }
  void Resized() override { record("Resized"); }
  void Restored() override { record("Restored"); }
  void SchemeDownload(const std::string& url) override { record("SchemeDownload {}", url); }
  void SchemeRequest(std::shared_ptr<platform::SchemeRequest> req) override {
    // The URL is read before the pointer is moved away on the next line. A null request is logged
    // with an empty URL and is still stored, so the list can contain null.
    record("SchemeRequest {}", req ? req->URL : "");
    schemeRequests.push_back(std::move(req));
  }
  bool ShouldClose() override {
    record("ShouldClose");
    return shouldClose;
  }
  bool SurfaceEvent(const platform::SurfaceEvent& ev) override {
    record("SurfaceEvent {}", int(ev.Kind));
    // Stored before the callback runs, so onSurfaceEvent finds its own event at the back of
    // events.
    events.push_back(ev);
    return onSurfaceEvent && onSurfaceEvent(ev);
  }
  void TitleBarChanged() override { record("TitleBarChanged"); }
  void TitleChanged(const std::string& title) override { record("TitleChanged {}", title); }
  void Unmaximized() override { record("Unmaximized"); }
  bool WillNavigate(const platform::Navigation& nav) override {
    record("WillNavigate {}", nav.URL);
    return willNavigate;
  }
};

class TrayRecorder : public platform::TrayHandler, public Recorder {
 public:
  void Clicked() override { record("Clicked"); }
  void RightClicked() override { record("RightClicked"); }
};

}  // namespace ruvi::platformtest
