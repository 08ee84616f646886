// Page loading and navigation of a window showing a web page, how page URLs and
// file names are resolved, and the page context of the current document.
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/jsonwrite.hpp"
#include "ruvi/app.hpp"
#include "ruvi/channel.hpp"
#include "ruvi/internal/platform/errors.hpp"
#include "ruvi/page.hpp"
#include "ruvi/window.hpp"

namespace ruvi {

// Initialised at compile time, so static objects in other files can use it whatever the order of
// their construction.
constinit const base::Sentinel errNotWebPage("ruvi: the window shows Content, not a web page");
// Only the addresses matter: they are the keys of the two context values set in resetPage, so they
// stay distinct although both hold 0.
const char callerKey = 0, pageKey = 0;

namespace {

namespace fs = std::filesystem;

// A string as a double-quoted literal, for error texts.
std::string quoteText(std::string_view s) {
  // JSON escaping keeps quotes and control characters in the text from garbling the message.
  std::string out;
  base::AppendJSONString(out, s, false);
  return out;
}

// Whether raw starts with a scheme (RFC 3986: a letter, then letters, digits, "+",
// "-" or ".", then ":").
bool hasScheme(std::string_view raw) {
  // Compares ASCII ranges directly, so the result doesn't depend on the locale as isalpha would.
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (raw.empty() || !alpha(raw[0])) return false;
  // The first character that is a colon or not allowed in a scheme decides. "about:blank" stops at
  // its colon with true, "a/b:c" at the slash with false, and "settings.html" runs out without a
  // colon.
  for (char c : raw) {
    if (c == ':') return true;
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

// Why raw is no URL reference, or "" when it is one.
std::string urlFault(std::string_view raw) {
  // An absolute URL is returned by resolveURLAgainst without going through curl, so these checks
  // are the only ones it gets.
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // As a signed char, a byte above 0x7f would be negative and be taken for a control character.
    auto c = static_cast<unsigned char>(raw[i]);
    if (c < 0x20 || c == 0x7f) return "invalid control character in URL";
    if (c == '%') {
      // The length is tested first, so a "%" at the very end is reported without reading past the
      // text.
      auto hex = [&](std::size_t k) { return k < raw.size() && std::isxdigit(static_cast<unsigned char>(raw[k])); };
      // Quotes the "%" and up to two characters after it: "%zz" in full, but just "%4" when the
      // text ends there.
      if (!hex(i + 1) || !hex(i + 2)) return "invalid URL escape " + quoteText(raw.substr(i, std::min<std::size_t>(3, raw.size() - i)));
    }
  }
  if (!raw.empty() && raw[0] == ':') return "missing protocol scheme";
  return {};
}

// Lets unique_ptr free the curl handle on each of the early returns.
struct urlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

}  // namespace

namespace internal {

base::Result<std::string> resolveURLAgainst(const std::string& raw, const std::string& base) {
  if (auto fault = urlFault(raw); !fault.empty()) return base::Fail(base::Errorf("ruvi: parse {}: {}", quoteText(raw), fault));
  if (hasScheme(raw)) return raw;
  std::string from = base.empty() ? "ruvi://localhost/" : base;
  std::unique_ptr<CURLU, urlDeleter> u(curl_url());
  if (!u) return base::Fail(base::Error("ruvi: out of memory"));
  // curl refuses schemes it has no support for, such as ruvi, unless this flag is set.
  constexpr unsigned flags = CURLU_NON_SUPPORT_SCHEME;
  // The base is checked like raw and named in its own error. urlFault also rules out NUL bytes, so
  // c_str() can't cut either text short.
  if (auto fault = urlFault(from); !fault.empty() || !hasScheme(from) ||
                                   curl_url_set(u.get(), CURLUPART_URL, from.c_str(), flags) != CURLUE_OK)
    return base::Fail(base::Errorf("ruvi: parse {}: {}", quoteText(from), fault.empty() ? "not an absolute URL" : fault));
  // Setting a relative URL on a handle that already holds one makes curl combine the two, so the
  // base has to be set first.
  if (auto rc = curl_url_set(u.get(), CURLUPART_URL, raw.c_str(), flags); rc != CURLUE_OK)
    return base::Fail(base::Errorf("ruvi: parse {}: {}", quoteText(raw), curl_url_strerror(rc)));
  char* text = nullptr;
  if (curl_url_get(u.get(), CURLUPART_URL, &text, 0) != CURLUE_OK || !text)
    return base::Fail(base::Errorf("ruvi: parse {}: cannot be resolved", quoteText(raw)));
  // curl allocated the text, so it is copied and then released with curl_free.
  std::string out(text);
  curl_free(text);
  return out;
}

// An absolute name is taken as it is. A relative one is looked for in the working folder, beside
// the executable and in the Resources folder next to the executable's own, and the first hit wins.
// A folder passed as nullopt is left out.
base::Result<std::string> resolveFileIn(const std::string& name, const std::optional<std::string>& workDir,
                                        const std::optional<std::string>& exe) {
  std::error_code ec;
  if (!name.empty() && name[0] == '/') {
    if (fs::exists(name, ec)) return name;
    // A file that is simply absent leaves ec clear, so the reason is filled in here; other
    // failures, such as denied access, keep their own.
    if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return base::Fail(base::Errorf("ruvi: stat {}: {}", name, ec.message()));
  }
  std::vector<fs::path> candidates;
  if (workDir) candidates.push_back(fs::path(*workDir) / name);
  if (exe) {
    auto dir = fs::path(*exe).parent_path();
    candidates.push_back(dir / name);
    candidates.push_back(dir / ".." / "Resources" / name);
  }
  for (auto& c : candidates) {
    // Removes ".." by text alone, without following links: "MacOS/../Resources" becomes
    // "Resources". The cleaned path is both tested and returned.
    auto clean = c.lexically_normal();
    // An error on one candidate counts as absent, and the search goes on to the next.
    if (fs::exists(clean, ec)) return clean.string();
  }
  return base::Fail(base::Errorf("ruvi: file {} not found", quoteText(name)));
}

}  // namespace internal

base::Result<std::string> resolveURL(const std::string& raw) { return internal::resolveURLAgainst(raw, devURL()); }

base::Result<std::string> resolveFile(const std::string& name) {
  std::optional<std::string> workDir, exe;
  std::error_code ec;
  // Only while the program is being built: a page loaded from the program's own
  // folders is trusted with its services, and the working folder is anybody's.
  if (IsDev()) {
    // If the lookup fails, workDir stays unset and that folder is skipped.
    auto wd = fs::current_path(ec);
    if (!ec) workDir = wd.string();
  }
  // This link leads to the running executable however the program was started.
  auto self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) exe = self.string();
  return internal::resolveFileIn(name, workDir, exe);
}

// ---- The page context ----

void Window::resetPage() {
  // Callers are shown the host window where there is one, the same choice as in Page::Window.
  auto owner = host ? host : shared_from_this();
  // The window stores this context, so strong pointers in it would keep the window alive through
  // itself. The page is a member without a reference count of its own; its pointer shares the
  // window's.
  auto base = base::Context::Background()
                  .WithValue(&callerKey, std::weak_ptr<Window>(owner))
                  .WithValue(&pageKey, std::weak_ptr<ruvi::Page>(std::shared_ptr<ruvi::Page>(shared_from_this(), &pg)));
  auto [ctx, cancel] = base.WithCancel();
  std::function<void()> old;
  std::map<std::int64_t, std::shared_ptr<pageChannel>> oldChannels;
  {
    // The new context goes in and the old channels come out in one locked step. Cancelling and
    // closing follow outside the lock, since code they wake may ask for mu.
    std::lock_guard lock(mu);
    old = std::exchange(pageCancel, cancel);
    pageCtx = ctx;
    oldChannels.swap(channels);
    closedEarly.clear();
  }
  if (old) old();
  // The old page's channels are closed now (no end message: nobody reads it), not
  // just once their context's watcher gets round to it.
  for (auto& [cid, c] : oldChannels) c->close(channel::closeReason::contextEnded);
}

base::Context Window::pageContext() {
  // Copied under the lock because resetPage may be replacing it on another thread.
  std::lock_guard lock(mu);
  return pageCtx;
}

// Gives none when the context doesn't stem from a page, and also when the window is gone by now.
std::shared_ptr<Window> contextCaller(const base::Context& ctx) {
  auto* v = ctx.Value(&callerKey);
  // The pointer form of any_cast gives null on a mismatch instead of throwing. The type must be
  // exactly the one stored in resetPage.
  auto* w = v ? std::any_cast<std::weak_ptr<Window>>(v) : nullptr;
  return w ? w->lock() : nullptr;
}

// Works like contextCaller. The result shares the window's count, so holding the page keeps its
// window alive.
std::shared_ptr<Page> contextPage(const base::Context& ctx) {
  auto* v = ctx.Value(&pageKey);
  auto* p = v ? std::any_cast<std::weak_ptr<Page>>(v) : nullptr;
  return p ? p->lock() : nullptr;
}

// ---- Loading ----

std::shared_ptr<Window> Page::Window() const { return w_->host ? w_->host : w_->shared_from_this(); }

std::shared_ptr<WebView> Page::WebView() const { return w_->webView.lock(); }

// The URL is resolved before the window is touched, so a bad one leaves the current page alone.
// Success means only that it resolved: on a destroyed window nothing is loaded and the result is
// the same.
base::Status Page::LoadURL(const std::string& url) {
  if (w_->content) return base::Fail(errNotWebPage);
  auto resolved = resolveURL(url);
  if (!resolved) return base::Fail(resolved.error());
  // The lambda refers to locals of this method, so it relies on page() being done with it on
  // return.
  w_->page([&](platform::Window& n) {
    // The document given to LoadHTML is being replaced, so its stored text is dropped.
    w_->html.reset();
    n.LoadURL(*resolved);
  });
  return {};
}

base::Status Page::LoadFile(const std::string& name) {
  if (w_->content) return base::Fail(errNotWebPage);
  auto path = resolveFile(name);
  if (!path) return base::Fail(path.error());
  w_->page([&](platform::Window& n) {
    w_->html.reset();
    n.LoadFile(*path, fs::path(*path).parent_path().string());  // files: the page the application names, read by the web view
  });
  return {};
}

void Page::LoadHTML(const std::string& html, const std::string& baseURL) {
  w_->page([&](platform::Window& n) {
    // Stored before the native call, so the record is in place if loading reports back at once.
    // Native content gets neither the record nor the load.
    w_->html = std::make_shared<htmlDocument>(htmlDocument{html, baseURL, false});
    n.LoadHTML(html, baseURL);
  });
}

// ---- Navigation and page settings ----

void Page::Reload() {
  // The argument says whether to bypass the cache.
  w_->page([](platform::Window& n) { n.Reload(false); });
}
void Page::ReloadIgnoringCache() {
  w_->page([](platform::Window& n) { n.Reload(true); });
}
void Page::Stop() {
  w_->page([](platform::Window& n) { n.StopLoading(); });
}
void Page::GoBack() {
  w_->page([](platform::Window& n) { n.GoBack(); });
}
void Page::GoForward() {
  w_->page([](platform::Window& n) { n.GoForward(); });
}
bool Page::CanGoBack() {
  // Without a native page, pageGet gives the zero value: false here, "" for URL and 0 for
  // ZoomFactor.
  return w_->pageGet<bool>([](platform::Window& n) { return n.CanGoBack(); });
}
bool Page::CanGoForward() {
  return w_->pageGet<bool>([](platform::Window& n) { return n.CanGoForward(); });
}
std::string Page::URL() {
  return w_->pageGet<std::string>([](platform::Window& n) { return n.URL(); });
}
bool Page::IsLoading() {
  return w_->pageGet<bool>([](platform::Window& n) { return n.IsLoading(); });
}

void Page::SetZoomFactor(double factor) {
  // Written as a negated comparison so that NaN is refused along with zero and negative factors.
  if (!(factor > 0)) return;
  w_->page([&](platform::Window& n) {
    // Must come before the title-bar event, which is to use the new factor.
    n.SetZoom(factor);
    // The title-bar event is given in zoomed CSS pixels.
    w_->sendTitleBar();
  });
}
double Page::ZoomFactor() {
  return w_->pageGet<double>([](platform::Window& n) { return n.Zoom(); });
}

void Page::SetUserAgent(const std::string& ua) {
  w_->page([&](platform::Window& n) { n.SetUserAgent(ua); });
}
std::string Page::UserAgent() {
  return w_->pageGet<std::string>([](platform::Window& n) { return n.UserAgent(); });
}

void Page::OpenDevTools() {
  w_->page([](platform::Window& n) { n.OpenDevTools(); });
}
void Page::CloseDevTools() {
  w_->page([](platform::Window& n) { n.CloseDevTools(); });
}
bool Page::IsDevToolsOpened() {
  return w_->pageGet<bool>([](platform::Window& n) { return n.IsDevToolsOpened(); });
}
void Page::ToggleDevTools() {
  w_->page([](platform::Window& n) {
    // State is read and changed inside one call, so nothing else on that thread can come in
    // between.
    if (n.IsDevToolsOpened()) n.CloseDevTools();
    else n.OpenDevTools();
  });
}

void Page::Print() {
  w_->page([](platform::Window& n) { n.Print(); });
}

void Page::SetWindowOpenHandler(WindowOpenHandler fn) {
  // Only stores the handler in place of the previous one, under the window's lock; the native
  // window isn't involved.
  std::lock_guard lock(w_->mu);
  w_->openHandler = std::move(fn);
}

}  // namespace ruvi
