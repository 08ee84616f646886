#pragma once
// Records shared by web pages in windows and web views embedded in surfaces:
// navigation and new-window requests, injected scripts, PDF options, cookies and
// custom-scheme requests. Everything runs on the main thread except the scheme
// responders, which the framework calls from the worker serving the request.
#include <chrono>
#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "ruvi/internal/platform/geometry.hpp"
#include "ruvi/internal/platform/services.hpp"

namespace ruvi::platform {

struct UserScript {
  std::string Source;
  bool AtDocumentEnd = false;  // otherwise at document start
  bool AllFrames = false;      // otherwise the main frame only
  bool operator==(const UserScript&) const = default;
};

struct Navigation {
  std::string URL;
  bool IsMainFrame = false;
  bool UserInitiated = false;  // a link followed or a form submitted
  bool Unasked = false;        // history move, reload or the framework's own load
  bool Reload = false;
};

struct NewWindowRequest {
  std::string URL, FrameName, Disposition;
  int X = 0, Y = 0, Width = 0, Height = 0;
  std::uintptr_t Native = 0;  // the platform's configuration for the new web view
};

// Sizes and margins in inches.
struct PDFOptions {
  bool Landscape = false;
  double PageWidth = 0, PageHeight = 0;
  double MarginTop = 0, MarginRight = 0, MarginBottom = 0, MarginLeft = 0;
  bool Background = false;
};

struct Cookie {
  std::string Name, Value, Domain, Path;
  std::chrono::system_clock::time_point Expires{};  // the zero time: no expiry
  bool Secure = false;
  bool HTTPOnly = false;
  std::string SameSite;
};

struct CookieKey {
  std::string Name, Domain, Path;
};

// Whether a stored cookie applies to url (domain, path and secure rules; expiry,
// HTTPOnly and SameSite are not looked at).
bool CookieMatchesURL(const Cookie& c, std::string_view url);

using Header = std::map<std::string, std::vector<std::string>>;

// Called from the worker serving the request; calls after a cancel or finish are ignored.
class SchemeResponder {
 public:
  virtual ~SchemeResponder() = default;
  virtual void Fail(const base::Error& err) = 0;
  virtual void Finish() = 0;
  virtual void Respond(int status, const Header& header) = 0;  // once, before any Write
  virtual void Write(std::string_view bytes) = 0;
};

// Optional extension of a responder; used for the body when present.
class SchemeBodyWriter {
 public:
  virtual ~SchemeBodyWriter() = default;
  virtual base::Status WriteBody(std::string_view bytes) = 0;
};

struct SchemeRequest {
  base::Context Context = base::Context::Background();  // cancelled when the web view stops the load
  std::string Method;
  std::string URL;
  platform::Header Header;
  std::shared_ptr<std::istream> Body;  // none without a body
  std::shared_ptr<SchemeResponder> Responder;
};

// A web view embedded in native content. Operations behave as the page operations
// of Window with the same names; all on the main thread.
class WebView {
 public:
  virtual ~WebView() = default;
  virtual void CallAsyncFunction(const std::string& script,
                                 std::function<void(std::string, std::optional<base::Error>)> done) = 0;
  virtual bool CanGoBack() = 0;
  virtual bool CanGoForward() = 0;
  virtual void CapturePage(std::function<void(Bytes, std::optional<base::Error>)> done) = 0;
  virtual void Close() = 0;
  virtual void CloseDevTools() = 0;
  virtual std::vector<std::string> DroppedFiles() = 0;
  virtual void Eval(const std::string& script) = 0;
  virtual void Focus() = 0;
  virtual void GoBack() = 0;
  virtual void GoForward() = 0;
  virtual bool IsDevToolsOpened() = 0;
  virtual bool IsLoading() = 0;
  virtual void LoadFile(const std::string& path, const std::string& base) = 0;
  virtual void LoadHTML(const std::string& html, const std::string& baseURL) = 0;
  virtual void LoadURL(const std::string& url) = 0;
  virtual void OpenDevTools() = 0;
  virtual void Print() = 0;
  virtual void PrintToPDF(const PDFOptions& opts, std::function<void(Bytes, std::optional<base::Error>)> done) = 0;
  virtual void Reload(bool ignoreCache) = 0;
  virtual void SetBackgroundColor(Color c) = 0;
  virtual void SetUserAgent(const std::string& ua) = 0;
  virtual void SetUserScripts(const std::vector<UserScript>& scripts) = 0;
  virtual void SetZoom(double zoom) = 0;
  virtual void StopLoading() = 0;
  virtual void TabInto(bool backward) = 0;
  virtual std::string URL() = 0;
  virtual std::string UserAgent() = 0;
  virtual std::uintptr_t WebViewHandle() = 0;
  virtual double Zoom() = 0;
};

}  // namespace ruvi::platform
