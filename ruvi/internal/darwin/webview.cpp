// The web-content operations of a window record. Until the web view is configured most
// answer empty values, and callbacks "not supported on this platform"; the current URL
// and the load-failure report already read the web view and WebKit's error.
#include "ruvi/internal/darwin/window.hpp"

#include "ruvi/internal/darwin/objc.hpp"
#include "ruvi/internal/platform/errors.hpp"

namespace ruvi::darwin {

void window::CallAsyncFunction(const std::string&, std::function<void(std::string, std::optional<base::Error>)> done) {
  done({}, platform::ErrUnsupported);
}
bool window::CanGoBack() { return false; }
bool window::CanGoForward() { return false; }
void window::CapturePage(std::function<void(platform::Bytes, std::optional<base::Error>)> done) {
  done({}, platform::ErrUnsupported);
}
void window::CloseDevTools() {}
std::vector<std::string> window::DroppedFiles() { return {}; }
void window::Eval(const std::string&) {}
void window::GoBack() {}
void window::GoForward() {}
bool window::IsDevToolsOpened() { return false; }
bool window::IsLoading() { return false; }
void window::LoadFile(const std::string&, const std::string&) {}
void window::LoadHTML(const std::string&, const std::string&) {}
void window::LoadURL(const std::string&) {}
void window::OpenDevTools() {}
void window::Print() {}
void window::PrintToPDF(const platform::PDFOptions&,
                        std::function<void(platform::Bytes, std::optional<base::Error>)> done) {
  done({}, platform::ErrUnsupported);
}
void window::Reload(bool) {}
void window::SetUserAgent(const std::string&) {}
void window::SetUserScripts(const std::vector<platform::UserScript>&) {}
void window::SetZoom(double) {}
void window::StopLoading() {}
std::shared_ptr<platform::Surface> window::Surface() { return surf; }
std::string window::URL() {
  return withPool([&] { return goString(send(send(web, "URL"), "absoluteString")); });
}

void window::loadFailed(objc::ID error) {
  const std::int64_t code = sendInt(error, "code");
  if (code == -999 || code == 102) return;
  std::string url, description;
  withPool([&] {
    url = goString(send(send(error, "userInfo"), "objectForKey:", nsString("NSErrorFailingURLStringKey")));
    description = goString(send(error, "localizedDescription"));
  });
  if (h) h->LoadFailed(url, static_cast<int>(code), description);
}
std::string window::UserAgent() { return {}; }
double window::Zoom() { return 0; }

}  // namespace ruvi::darwin
