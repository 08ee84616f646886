/*
 * Keeps the table from URL scheme to handler and supplies the request and response helpers that
 * handlers use. Lookups lower-case the scheme and read the table under a shared lock, while
 * registration takes the same lock exclusively. NewRequest checks the method and hands the URL to
 * ParseRequestURL, which peels off fragment, scheme, query, host and path in that order. The
 * header helpers canonicalise names first, so different spellings of a name meet in one entry.
 */
#include "ruvi/protocol.hpp"

#include <algorithm>
#include <mutex>
#include <sstream>
#include <utility>

#include "base/text.hpp"
#include "ruvi/internal/platform/header.hpp"
#include "ruvi/scheme.hpp"

namespace ruvi {

ProtocolModule Protocol;

bool ProtocolModule::IsHandled(std::string_view scheme) const {
  std::shared_lock lock(lock_);
  return table_.contains(base::ToLowerASCII(scheme));
}

std::vector<std::string> ProtocolModule::schemes() const {
  std::shared_lock lock(lock_);
  std::vector<std::string> out;
  for (const auto& [name, handler] : table_) out.push_back(name);
  // The application scheme is served even without a registration, so it is listed either way, but
  // only once.
  if (!table_.contains("ruvi")) out.push_back("ruvi");
  return out;
}

void ProtocolModule::Handle(std::string_view scheme, std::shared_ptr<HTTPHandler> h) {
  std::string key = base::ToLowerASCII(scheme);
  std::unique_lock lock(lock_);
  // A new handler replaces the old one. Requests that already got the old one from handlerFor keep
  // it alive through their own shared pointer.
  if (h) table_[key] = std::move(h);
  else table_.erase(key);
}

std::shared_ptr<HTTPHandler> ProtocolModule::handlerFor(std::string_view url) const {
  // Without a colon, find gives npos and the whole text is taken as the scheme.
  std::string scheme = base::ToLowerASCII(url.substr(0, url.find(':')));
  {
    // The lock covers only the table lookup and is released before frontendHandler runs.
    std::shared_lock lock(lock_);
    if (auto it = table_.find(scheme); it != table_.end()) return it->second;
  }
  if (scheme == "ruvi") return frontendHandler();
  return nullptr;
}

// ---- Headers ----

std::string CanonicalHeaderKey(std::string_view name) { return platform::CanonicalHeaderKey(name); }

std::string HeaderGet(const Header& h, std::string_view name) {
  auto it = h.find(CanonicalHeaderKey(name));
  // A name can be present with an empty list, and front() on that would be undefined.
  if (it == h.end() || it->second.empty()) return {};
  return it->second.front();
}

// Replaces all earlier values of the name, where HeaderAdd appends another one.
void HeaderSet(Header& h, std::string_view name, std::string value) {
  h[CanonicalHeaderKey(name)] = {std::move(value)};
}

void HeaderAdd(Header& h, std::string_view name, std::string value) {
  h[CanonicalHeaderKey(name)].push_back(std::move(value));
}

// ---- URLs and requests ----

base::Result<std::string> PathUnescape(std::string_view s) {
  auto out = base::PercentDecode(s);
  if (!out) return base::Fail(base::Wrapf(out.error(), "ruvi: {}", out.error().Message()));
  return out;
}

// Takes an unsigned char so that bytes from 0x80 up compare as large values and are refused, along
// with controls, space, DEL and the listed separators.
bool isTokenChar(unsigned char c) {
  if (c <= 0x20 || c >= 0x7f) return false;
  return std::string_view("\"(),/:;<=>?@[\\]{}").find(static_cast<char>(c)) == std::string_view::npos;
}

std::string RequestURL::RequestURI() const {
  std::string out;
  if (!Opaque.empty()) out = Opaque;
  else out = RawPath.empty() ? "/" : RawPath;
  if (!RawQuery.empty()) out += "?" + RawQuery;
  return out;
}

base::Result<RequestURL> ParseRequestURL(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return base::Fail(base::Errorf("ruvi: invalid control character in URL {}", base::Quote(s)));
  RequestURL u;
  std::string_view rest = s;
  // The fragment goes first, so a "?", ":" or "/" inside it cannot be mistaken for a delimiter of
  // another part.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    auto frag = PathUnescape(rest.substr(hash + 1));
    if (!frag) return base::Fail(frag.error());
    u.Fragment = *frag;
    rest = rest.substr(0, hash);
  }
  // The scheme: a letter, then letters, digits, "+", "-" or ".", before ":".
  for (std::size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (alpha) continue;
    // A digit or sign may not come first. Any other character ends the scan without a scheme, so
    // "/a:b" and "1a:b" are read as plain paths, while ":b" is an error.
    if (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) continue;
    if (c == ':') {
      if (i == 0) return base::Fail(base::Errorf("ruvi: missing protocol scheme in URL {}", base::Quote(s)));
      u.Scheme = std::string(rest.substr(0, i));
      rest = rest.substr(i + 1);
    }
    break;
  }
  // The query is cut before the host and path are looked for, so a slash in it does not end the
  // host.
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    u.RawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  // An empty rest is not opaque: "ruvi:" continues below and ends with an empty path.
  if (!u.Scheme.empty() && !rest.empty() && rest[0] != '/') {
    u.Opaque = std::string(rest);
    return u;
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    auto slash = rest.find('/');
    auto host = PathUnescape(rest.substr(0, slash));
    if (!host) return base::Fail(host.error());
    u.Host = *host;
    // "//app" has no slash after the host, which leaves the path empty.
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  }
  auto path = PathUnescape(rest);
  if (!path) return base::Fail(path.error());
  u.Path = *path;
  u.RawPath = std::string(rest);
  return u;
}

base::Result<HTTPRequest> NewRequest(base::Context ctx, std::string method, std::string_view url,
                                     std::shared_ptr<std::istream> body) {
  // Must come before the loop below, which would let an empty method through.
  if (method.empty()) method = "GET";
  for (unsigned char c : method)
    if (!isTokenChar(c)) return base::Fail(base::Errorf("ruvi: invalid method {}", base::Quote(method)));
  auto u = ParseRequestURL(url);
  if (!u) return base::Fail(u.error());
  // RequestURI, Header, ContentLength and RemoteAddr keep their defaults, even when a body is
  // given.
  HTTPRequest r;
  r.Method = std::move(method);
  r.URL = std::move(*u);
  r.Body = body ? std::move(body) : std::make_shared<std::istringstream>();
  r.Context = std::move(ctx);
  return r;
}

namespace {
// Adapts a plain function to the handler interface and owns it for as long as the handler lives.
// Serve with an empty function throws std::bad_function_call.
class funcHandler : public HTTPHandler {
 public:
  explicit funcHandler(std::function<void(ResponseWriter&, const HTTPRequest&)> fn) : fn_(std::move(fn)) {}
  void Serve(ResponseWriter& w, const HTTPRequest& r) override { fn_(w, r); }

 private:
  std::function<void(ResponseWriter&, const HTTPRequest&)> fn_;
};
}  // namespace

std::shared_ptr<HTTPHandler> HandlerFunc(std::function<void(ResponseWriter&, const HTTPRequest&)> fn) {
  return std::make_shared<funcHandler>(std::move(fn));
}

void HTTPError(ResponseWriter& w, std::string_view text, int code) {
  auto& h = w.Header();
  // A length set earlier would describe a different body. The headers must all be in place before
  // WriteHeader, since later edits no longer count.
  h.erase("Content-Length");
  HeaderSet(h, "Content-Type", "text/plain; charset=utf-8");
  HeaderSet(h, "X-Content-Type-Options", "nosniff");
  w.WriteHeader(code);
  w.Write(std::string(text) + "\n");
}

void NotFound(ResponseWriter& w) { HTTPError(w, "404 page not found", 404); }

// The table is never destroyed: a download left running past the quit's join may
// still name a status while the exit handlers run.
std::string StatusText(int code) {
  static const auto& table = *new const std::map<int, const char*>{
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Request Entity Too Large"},
      {414, "Request URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Requested Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  // Codes without a row, such as 306, give an empty string.
  auto it = table.find(code);
  return it == table.end() ? "" : it->second;
}

}  // namespace ruvi
