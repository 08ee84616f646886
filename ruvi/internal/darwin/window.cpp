// The window record's operations that the window half has not built yet.
#include "ruvi/internal/darwin/window.hpp"

#include "ruvi/internal/darwin/app.hpp"
#include "ruvi/internal/platform/errors.hpp"

namespace ruvi::darwin {

std::shared_ptr<window> asWindow(const std::shared_ptr<platform::Window>& w) {
  return std::dynamic_pointer_cast<window>(w);
}

std::map<std::uintptr_t, printJob>& printJobs() {
  static auto* jobs = new std::map<std::uintptr_t, printJob>;
  return *jobs;
}

std::uintptr_t addPrintJob(printJob job) {
  auto& jobs = printJobs();
  std::uintptr_t key = jobs.size() + 1;
  while (jobs.contains(key)) ++key;
  jobs.emplace(key, std::move(job));
  return key;
}

void printJobEnded(std::uintptr_t key, bool success) {
  auto& jobs = printJobs();
  auto it = jobs.find(key);
  if (it == jobs.end()) return;
  auto done = std::move(it->second.done);
  jobs.erase(it);
  if (done) done(success);
}

bool window::IsVisible() { return win && sendBool(win, "isVisible"); }
std::uintptr_t window::Handle() { return win.word; }
std::uintptr_t window::WebViewHandle() { return web.word; }

void window::Blur() {}
platform::Rect window::Bounds() { return {}; }
void window::CallAsyncFunction(const std::string&, std::function<void(std::string, std::optional<base::Error>)> done) {
  done({}, platform::ErrUnsupported);
}
bool window::CanGoBack() { return false; }
bool window::CanGoForward() { return false; }
void window::CapturePage(std::function<void(platform::Bytes, std::optional<base::Error>)> done) {
  done({}, platform::ErrUnsupported);
}
void window::Center() {}
void window::Close() {}
void window::CloseDevTools() {}
platform::Rect window::ContentBounds() { return {}; }
std::vector<std::string> window::DroppedFiles() { return {}; }
void window::Eval(const std::string&) {}
void window::FlashFrame(bool) {}
void window::Focus() {}
void window::GoBack() {}
void window::GoForward() {}
bool window::HasShadow() { return false; }
void window::Hide() {}
bool window::IsAlwaysOnTop() { return false; }
bool window::IsClosable() { return false; }
bool window::IsDevToolsOpened() { return false; }
bool window::IsFocused() { return false; }
bool window::IsFullScreen() { return false; }
bool window::IsLoading() { return false; }
bool window::IsMaximizable() { return false; }
bool window::IsMaximized() { return false; }
bool window::IsMinimizable() { return false; }
bool window::IsMinimized() { return false; }
bool window::IsMovable() { return false; }
bool window::IsResizable() { return false; }
void window::LoadFile(const std::string&, const std::string&) {}
void window::LoadHTML(const std::string&, const std::string&) {}
void window::LoadURL(const std::string&) {}
void window::Maximize() {}
void window::Minimize() {}
double window::Opacity() { return 0; }
void window::OpenDevTools() {}
void window::PlaceFlyout(const platform::Flyout&, platform::Size) {}
void window::Print() {}
void window::PrintToPDF(const platform::PDFOptions&,
                        std::function<void(platform::Bytes, std::optional<base::Error>)> done) {
  done({}, platform::ErrUnsupported);
}
void window::Reload(bool) {}
void window::Restore() {}
void window::SetAlwaysOnTop(bool) {}
void window::SetAutoHideMenu(bool) {}
void window::SetBackgroundColor(platform::Color) {}
void window::SetBounds(platform::Rect) {}
void window::SetClosable(bool) {}
void window::SetContentBounds(platform::Rect) {}
void window::SetContentProtection(bool) {}
void window::SetDocumentEdited(bool) {}
void window::SetFullScreen(bool) {}
void window::SetHasShadow(bool) {}
base::Status window::SetIcon(const platform::Bytes&) { return {}; }
void window::SetIgnoreMouseEvents(bool) {}
void window::SetMaximizable(bool) {}
void window::SetMaximumSize(platform::Size) {}
void window::SetMenu(std::shared_ptr<platform::Menu>) {}
void window::SetMinimizable(bool) {}
void window::SetMinimumSize(platform::Size) {}
void window::SetMovable(bool) {}
void window::SetOpacity(double) {}
// The progress belongs to the application: every window draws on the one Dock tile.
void window::SetProgressBar(const std::string& state, double progress) {
  if (Backend* b = current()) b->setDockProgress(state, progress);
}
void window::SetRepresentedFile(const std::string&) {}
void window::SetResizable(bool) {}
void window::SetSkipTaskbar(bool) {}
void window::SetTitle(const std::string&) {}
void window::SetUserAgent(const std::string&) {}
void window::SetUserScripts(const std::vector<platform::UserScript>&) {}
void window::SetVibrancy(const std::string&) {}
void window::SetVisibleOnAllWorkspaces(bool) {}
void window::SetZoom(double) {}
void window::Show() {}
void window::ShowInactive() {}
void window::StartDrag() {}
void window::StopLoading() {}
std::shared_ptr<platform::Surface> window::Surface() { return {}; }
std::string window::Title() { return {}; }
platform::TitleBar window::TitleBar() { return {}; }
void window::TitleBarDoubleClicked() {}
std::string window::URL() { return {}; }
void window::Unmaximize() {}
std::string window::UserAgent() { return {}; }
double window::Zoom() { return 0; }

}  // namespace ruvi::darwin
