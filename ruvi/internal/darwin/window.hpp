#pragma once
// The backend's native window record: the NSWindow, web view and drawing surface behind
// a platform::Window, and whether it has closed. The application services read these
// fields (a dialog's parent, a pop-up menu's view); the window half makes and drives
// the windows. Until it lands every operation here does nothing and answers empty
// values, and callbacks get "not supported on this platform".
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ruvi/internal/darwin/objc.hpp"
#include "ruvi/internal/platform/window.hpp"

namespace ruvi::darwin {

struct surface {
  objc::ID view;  // the drawing-surface view
};

class window : public platform::Window {
 public:
  objc::ID win;                   // the NSWindow (also a sheet's parent)
  objc::ID web;                   // its web view, nil without one
  bool closed = false;            // true once the window has closed
  std::shared_ptr<surface> surf;  // its drawing surface, none for a page window

  // The NSWindow's "isVisible".
  bool IsVisible() override;
  std::uintptr_t Handle() override;
  std::uintptr_t WebViewHandle() override;

  void Blur() override;
  platform::Rect Bounds() override;
  void CallAsyncFunction(const std::string& script,
                         std::function<void(std::string, std::optional<base::Error>)> done) override;
  bool CanGoBack() override;
  bool CanGoForward() override;
  void CapturePage(std::function<void(platform::Bytes, std::optional<base::Error>)> done) override;
  void Center() override;
  void Close() override;
  void CloseDevTools() override;
  platform::Rect ContentBounds() override;
  std::vector<std::string> DroppedFiles() override;
  void Eval(const std::string& script) override;
  void FlashFrame(bool on) override;
  void Focus() override;
  void GoBack() override;
  void GoForward() override;
  bool HasShadow() override;
  void Hide() override;
  bool IsAlwaysOnTop() override;
  bool IsClosable() override;
  bool IsDevToolsOpened() override;
  bool IsFocused() override;
  bool IsFullScreen() override;
  bool IsLoading() override;
  bool IsMaximizable() override;
  bool IsMaximized() override;
  bool IsMinimizable() override;
  bool IsMinimized() override;
  bool IsMovable() override;
  bool IsResizable() override;
  void LoadFile(const std::string& path, const std::string& base) override;
  void LoadHTML(const std::string& html, const std::string& baseURL) override;
  void LoadURL(const std::string& url) override;
  void Maximize() override;
  void Minimize() override;
  double Opacity() override;
  void OpenDevTools() override;
  void PlaceFlyout(const platform::Flyout& flyout, platform::Size size) override;
  void Print() override;
  void PrintToPDF(const platform::PDFOptions& opts,
                  std::function<void(platform::Bytes, std::optional<base::Error>)> done) override;
  void Reload(bool ignoreCache) override;
  void Restore() override;
  void SetAlwaysOnTop(bool on) override;
  void SetAutoHideMenu(bool on) override;
  void SetBackgroundColor(platform::Color c) override;
  void SetBounds(platform::Rect r) override;
  void SetClosable(bool on) override;
  void SetContentBounds(platform::Rect r) override;
  void SetContentProtection(bool on) override;
  void SetDocumentEdited(bool on) override;
  void SetFullScreen(bool on) override;
  void SetHasShadow(bool on) override;
  base::Status SetIcon(const platform::Bytes& png) override;
  void SetIgnoreMouseEvents(bool on) override;
  void SetMaximizable(bool on) override;
  void SetMaximumSize(platform::Size s) override;
  void SetMenu(std::shared_ptr<platform::Menu> menu) override;
  void SetMinimizable(bool on) override;
  void SetMinimumSize(platform::Size s) override;
  void SetMovable(bool on) override;
  void SetOpacity(double opacity) override;
  void SetProgressBar(const std::string& state, double progress) override;
  void SetRepresentedFile(const std::string& path) override;
  void SetResizable(bool on) override;
  void SetSkipTaskbar(bool on) override;
  void SetTitle(const std::string& title) override;
  void SetUserAgent(const std::string& ua) override;
  void SetUserScripts(const std::vector<platform::UserScript>& scripts) override;
  void SetVibrancy(const std::string& material) override;
  void SetVisibleOnAllWorkspaces(bool on) override;
  void SetZoom(double zoom) override;
  void Show() override;
  void ShowInactive() override;
  void StartDrag() override;
  void StopLoading() override;
  std::shared_ptr<platform::Surface> Surface() override;
  std::string Title() override;
  platform::TitleBar TitleBar() override;
  void TitleBarDoubleClicked() override;
  std::string URL() override;
  void Unmaximize() override;
  std::string UserAgent() override;
  double Zoom() override;
};

// The backend window a platform::Window holds; none for another kind of window (a child
// web view's adapter) or for none.
std::shared_ptr<window> asWindow(const std::shared_ptr<platform::Window>& w);

// One PDF export waiting for its print operation to end: the export stores it, and the
// application delegate completes it with the operation's success flag.
struct printJob {
  std::function<void(bool)> done;
};
// The pending print jobs by the context word AppKit hands back with the completion
// (main thread only).
std::map<std::uintptr_t, printJob>& printJobs();
// Stores job under a free key, the number of pending jobs plus 1 and upwards; the key.
std::uintptr_t addPrintJob(printJob job);
// The delegate's completion of the print operation with that context word: the job is
// taken out of the table and done once; an unknown word does nothing (main thread).
void printJobEnded(std::uintptr_t key, bool success);

}  // namespace ruvi::darwin
