#pragma once
// Web views embedded in native window content. Each one is a hidden framework window
// on the inside, with its own page, bridge secret and page events, whose native side
// is a web view made by the host window's drawing surface. The content places the
// views frame by frame through its connection; a view shows only in its own host.
//
//   auto wv = host->NewWebView({.URL = "help.html"});
//   if (!wv) return wv.error();
//   (*wv)->Page()->OnDidFinishLoad([] { ... });
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "ruvi/internal/platform/platform.hpp"
#include "ruvi/internal/surface/conn.hpp"
#include "ruvi/window.hpp"

namespace ruvi {

struct WebViewOptions {
  std::string URL;  // loaded at once; "" loads nothing
  PageOptions Page;
  std::string BackgroundColor;  // as for a window; "" for none
  bool Transparent = false;     // the web view draws no background of its own
};

// The handle of a child web view. Any thread unless noted.
class WebView : public surface::WebView {
 public:
  explicit WebView(std::shared_ptr<ruvi::Window> child) : w(std::move(child)) {}

  std::shared_ptr<ruvi::Page> Page() const;
  std::shared_ptr<ruvi::Window> Window() const;  // the host window
  void Focus();                                  // keyboard focus to the web view
  base::Status SetBackgroundColor(const std::string& color);
  // The page's pixels as PNG.
  base::Result<std::vector<std::uint8_t>> CapturePage();
  void Destroy();  // a second call does nothing
  bool IsDestroyed() const;
  // Main thread: the platform web view to place in conn's content; none once
  // destroyed, and none (logged once) in the content of another window.
  std::shared_ptr<platform::WebView> SurfaceWebView(surface::Conn* conn) override;

  std::shared_ptr<ruvi::Window> w;  // the hidden window behind the view
};

// The native side of a child web view: page operations go to the embedded web view,
// window operations to the host's native window. A child has no surface and no
// title bar, and its page's title never renames the host.
class webViewNative : public platform::Window {
 public:
  webViewNative(std::shared_ptr<platform::Window> hostWindow, std::shared_ptr<platform::WebView> webView)
      : window(std::move(hostWindow)), web(std::move(webView)) {}

  std::shared_ptr<platform::Window> window;  // the host's native window
  std::shared_ptr<platform::WebView> web;
  // The latest placement, in host content points; written under the window-list lock
  // on the main thread.
  platform::RectF frame;
  bool shown = false;
  bool misplaced = false;  // another window's content asked for the view (logged once)

  // Page operations.
  void CallAsyncFunction(const std::string& script,
                         std::function<void(std::string, std::optional<base::Error>)> done) override {
    web->CallAsyncFunction(script, std::move(done));
  }
  bool CanGoBack() override { return web->CanGoBack(); }
  bool CanGoForward() override { return web->CanGoForward(); }
  void CapturePage(std::function<void(platform::Bytes, std::optional<base::Error>)> done) override {
    web->CapturePage(std::move(done));
  }
  void Close() override { web->Close(); }
  void CloseDevTools() override { web->CloseDevTools(); }
  std::vector<std::string> DroppedFiles() override { return web->DroppedFiles(); }
  void Eval(const std::string& script) override { web->Eval(script); }
  void Focus() override { web->Focus(); }
  void GoBack() override { web->GoBack(); }
  void GoForward() override { web->GoForward(); }
  bool IsDevToolsOpened() override { return web->IsDevToolsOpened(); }
  bool IsLoading() override { return web->IsLoading(); }
  void LoadFile(const std::string& path, const std::string& base) override {
    web->LoadFile(path, base);  // files: handed on to the web view it adapts
  }
  void LoadHTML(const std::string& html, const std::string& baseURL) override { web->LoadHTML(html, baseURL); }
  void LoadURL(const std::string& url) override { web->LoadURL(url); }
  void OpenDevTools() override { web->OpenDevTools(); }
  void Print() override { web->Print(); }
  void PrintToPDF(const platform::PDFOptions& opts,
                  std::function<void(platform::Bytes, std::optional<base::Error>)> done) override {
    web->PrintToPDF(opts, std::move(done));
  }
  void Reload(bool ignoreCache) override { web->Reload(ignoreCache); }
  void SetBackgroundColor(platform::Color c) override { web->SetBackgroundColor(c); }
  void SetUserAgent(const std::string& ua) override { web->SetUserAgent(ua); }
  void SetUserScripts(const std::vector<platform::UserScript>& scripts) override { web->SetUserScripts(scripts); }
  void SetZoom(double zoom) override { web->SetZoom(zoom); }
  void StopLoading() override { web->StopLoading(); }
  std::string URL() override { return web->URL(); }
  std::string UserAgent() override { return web->UserAgent(); }
  std::uintptr_t WebViewHandle() override { return web->WebViewHandle(); }
  double Zoom() override { return web->Zoom(); }

  // Of the child's own.
  std::shared_ptr<platform::Surface> Surface() override { return nullptr; }
  platform::TitleBar TitleBar() override { return {}; }
  void SetTitle(const std::string&) override {}

  // Window operations: the host's native window.
  void Blur() override { window->Blur(); }
  platform::Rect Bounds() override { return window->Bounds(); }
  void Center() override { window->Center(); }
  platform::Rect ContentBounds() override { return window->ContentBounds(); }
  void FlashFrame(bool on) override { window->FlashFrame(on); }
  std::uintptr_t Handle() override { return window->Handle(); }
  bool HasShadow() override { return window->HasShadow(); }
  void Hide() override { window->Hide(); }
  bool IsAlwaysOnTop() override { return window->IsAlwaysOnTop(); }
  bool IsClosable() override { return window->IsClosable(); }
  bool IsFocused() override { return window->IsFocused(); }
  bool IsFullScreen() override { return window->IsFullScreen(); }
  bool IsMaximizable() override { return window->IsMaximizable(); }
  bool IsMaximized() override { return window->IsMaximized(); }
  bool IsMinimizable() override { return window->IsMinimizable(); }
  bool IsMinimized() override { return window->IsMinimized(); }
  bool IsMovable() override { return window->IsMovable(); }
  bool IsResizable() override { return window->IsResizable(); }
  bool IsVisible() override { return window->IsVisible(); }
  void Maximize() override { window->Maximize(); }
  void Minimize() override { window->Minimize(); }
  double Opacity() override { return window->Opacity(); }
  void PlaceFlyout(const platform::Flyout& flyout, platform::Size size) override { window->PlaceFlyout(flyout, size); }
  void Restore() override { window->Restore(); }
  void SetAlwaysOnTop(bool on) override { window->SetAlwaysOnTop(on); }
  void SetAutoHideMenu(bool on) override { window->SetAutoHideMenu(on); }
  void SetBounds(platform::Rect r) override { window->SetBounds(r); }
  void SetClosable(bool on) override { window->SetClosable(on); }
  void SetContentBounds(platform::Rect r) override { window->SetContentBounds(r); }
  void SetContentProtection(bool on) override { window->SetContentProtection(on); }
  void SetDocumentEdited(bool on) override { window->SetDocumentEdited(on); }
  void SetFullScreen(bool on) override { window->SetFullScreen(on); }
  void SetHasShadow(bool on) override { window->SetHasShadow(on); }
  base::Status SetIcon(const platform::Bytes& png) override { return window->SetIcon(png); }
  void SetIgnoreMouseEvents(bool on) override { window->SetIgnoreMouseEvents(on); }
  void SetMaximizable(bool on) override { window->SetMaximizable(on); }
  void SetMaximumSize(platform::Size s) override { window->SetMaximumSize(s); }
  void SetMenu(std::shared_ptr<platform::Menu> menu) override { window->SetMenu(std::move(menu)); }
  void SetMinimizable(bool on) override { window->SetMinimizable(on); }
  void SetMinimumSize(platform::Size s) override { window->SetMinimumSize(s); }
  void SetMovable(bool on) override { window->SetMovable(on); }
  void SetOpacity(double opacity) override { window->SetOpacity(opacity); }
  void SetProgressBar(const std::string& state, double progress) override { window->SetProgressBar(state, progress); }
  void SetRepresentedFile(const std::string& path) override { window->SetRepresentedFile(path); }
  void SetResizable(bool on) override { window->SetResizable(on); }
  void SetSkipTaskbar(bool on) override { window->SetSkipTaskbar(on); }
  void SetVibrancy(const std::string& material) override { window->SetVibrancy(material); }
  void SetVisibleOnAllWorkspaces(bool on) override { window->SetVisibleOnAllWorkspaces(on); }
  void Show() override { window->Show(); }
  void ShowInactive() override { window->ShowInactive(); }
  void StartDrag() override { window->StartDrag(); }
  std::string Title() override { return window->Title(); }
  void TitleBarDoubleClicked() override { window->TitleBarDoubleClicked(); }
  void Unmaximize() override { window->Unmaximize(); }
};

// The adapter behind a child web view's window; none for any other window.
webViewNative* webViewAdapter(const ruvi::Window& w);

// A drop point reported by a child web view's page, moved into its host's content
// coordinates by the view's frame origin (cut toward zero); unchanged for any other window.
platform::Point hostDropPoint(const ruvi::Window& w, int x, int y);

}  // namespace ruvi
