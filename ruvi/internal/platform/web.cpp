/*
 * Header-name casing and cookie matching for web requests. A cookie must pass the domain, path and
 * secure tests in turn; host and scheme ignore ASCII case, paths do not.
 */
#include "ruvi/internal/platform/web.hpp"
#include "ruvi/internal/platform/header.hpp"

#include <arpa/inet.h>

#include <string>
#include <string_view>

#include "base/text.hpp"
#include "ruvi/transfer/url.hpp"

namespace ruvi::platform {
namespace {

bool isIP(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

bool tokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

std::string CanonicalHeaderKey(std::string_view name) {
  std::string out(name);
  for (char c : out) {
    // Checked before any change, so a name with a space, say, comes back untouched rather than
    // half converted.
    if (!tokenChar(c)) return out;
  }
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    else if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // A hyphen starts a new word: "content-TYPE" becomes "Content-Type".
    upper = c == '-';
  }
  return out;
}

bool CookieMatchesURL(const Cookie& c, std::string_view url) {
  auto u = transfer::ParseURL(url);
  if (!u) return false;
  std::string host = base::ToLowerASCII(u->host);
  std::string domain = base::ToLowerASCII(c.Domain);
  if (!domain.empty() && domain.front() == '.') {
    std::string rest = domain.substr(1);
    bool sub = host.size() > rest.size() && base::HasSuffix(host, "." + rest) && !isIP(host);
    if (host != rest && !sub) return false;
  } else if (host != domain) {
    return false;
  }
  std::string reqPath = u->path.empty() || u->path.front() != '/' ? "/" : u->path;
  std::string cookiePath = c.Path.empty() ? "/" : c.Path;
  if (reqPath != cookiePath) {
    if (!base::HasPrefix(reqPath, cookiePath)) return false;
    // The paths differ but share the prefix, so reqPath is longer and the index valid; "/doc"
    // covers "/doc/a", not "/docs".
    if (cookiePath.back() != '/' && reqPath[cookiePath.size()] != '/') return false;
  }
  if (c.Secure && base::ToLowerASCII(u->scheme) != "https") return false;
  return true;
}

}  // namespace ruvi::platform
