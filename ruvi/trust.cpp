// Which pages may use the bridge: the development server, the program's own schemes
// and the window's trusted origins.
#include <cstdlib>

#include "base/text.hpp"
#include "ruvi/app.hpp"
#include "ruvi/protocol.hpp"
#include "ruvi/transfer/url.hpp"
#include "ruvi/window.hpp"

namespace ruvi {
namespace {

// The scheme of an absolute reference (RFC 3986), lower case; "" when there is none.
std::string schemeOf(std::string_view url) {
  auto colon = url.find(':');
  // "null" and ":x" both end here with no scheme.
  if (colon == std::string_view::npos || colon == 0) return {};
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(url[0])) return {};
  for (char c : url.substr(0, colon))
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return {};
  return base::ToLowerASCII(url.substr(0, colon));
}

// "scheme://host[:port]" of a URL with an authority, lower case.
std::string originOf(const transfer::URLParts& u) {
  // The parsed host carries no brackets, so an IPv6 one gets them back: "::1" with port 8080
  // becomes "[::1]:8080".
  std::string host = u.host.find(':') != std::string::npos ? "[" + u.host + "]" : u.host;
  if (!u.port.empty()) host += ":" + u.port;
  return base::ToLowerASCII(u.scheme + "://" + host);
}

const char* env(const char* name) { return std::getenv(name); }

}  // namespace

namespace internal {

std::string devURLFor(std::string_view marker, const char* ruviEnv, const char* ruviDevURL) {
  // Outside development the variable is ignored, whatever it holds.
  if (!isDevFor(marker, ruviEnv)) return {};
  return ruviDevURL ? ruviDevURL : "";
}

bool isDevOriginFor(const std::string& devURL, std::string_view origin) {
  if (devURL.empty()) return false;
  auto u = transfer::ParseURL(devURL);
  if (!u) return false;
  return originOf(*u) == base::ToLowerASCII(origin);
}

bool trustedBy(const std::vector<std::string>& origins, std::string_view url, const std::string& devURL,
               bool dev) {
  std::string scheme = schemeOf(url);
  // These schemes are trusted whatever the window's list says, and before any parsing.
  if (scheme == "about" || scheme == "file" || scheme == "ruvi") return true;
  if (!scheme.empty() && Protocol.IsHandled(scheme)) return true;
  std::optional<transfer::URLParts> u;
  // Kept for a URL without "://" after its scheme: "null" gives "://", which an ordinary origin
  // entry does not equal but "*" still admits.
  std::string origin = scheme + "://";
  if (!scheme.empty() && url.substr(scheme.size(), 3) == "://") {
    u = transfer::ParseURL(url);
    if (!u) return false;  // does not parse: not trusted
    origin = originOf(*u);
  }
  if (isDevOriginFor(devURL, origin)) return true;
  for (const auto& entry : origins) {
    if (entry == "*") return true;
    std::string_view e = entry;
    if (!e.empty() && e.back() == '/') e.remove_suffix(1);
    if (base::ToLowerASCII(e) == origin) return true;
  }
  // In development any port on the local machine will do, but only over http or https; u is set
  // only for a URL that parsed with an authority.
  if (dev && u && (scheme == "http" || scheme == "https")) {
    const std::string& h = u->host;
    if (h == "localhost" || h == "127.0.0.1" || h == "::1") return true;
  }
  return false;
}

}  // namespace internal

// The environment is read on each call and nothing is cached.
std::string devURL() { return internal::devURLFor(packagedMarker, env("RUVI_ENV"), env("RUVI_DEV_URL")); }

bool isDevOrigin(std::string_view origin) { return internal::isDevOriginFor(devURL(), origin); }

bool Window::isTrusted(const std::string& url) const {
  return internal::trustedBy(trustedOrigins, url, devURL(), IsDev());
}

}  // namespace ruvi
