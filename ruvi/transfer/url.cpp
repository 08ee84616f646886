/*
 * Splits URLs into parts with libcurl and turns local file URLs into decoded paths. Both public
 * functions go through parse, which owns the libcurl handle, and copy the parts out as strings
 * before the handle is freed.
 */
#include "ruvi/transfer/url.hpp"

#include <curl/curl.h>

#include <memory>

namespace ruvi::transfer {
namespace {

struct URLDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using URLHandle = std::unique_ptr<CURLU, URLDeleter>;

URLHandle parse(std::string_view s) {
  // c_str() below would end at an embedded NUL, and only the text before it would be parsed.
  if (s.find('\0') != std::string_view::npos) return nullptr;
  URLHandle u(curl_url());
  if (!u) return nullptr;
  std::string text(s);
  // CURLU_PATH_AS_IS keeps "/../" and "/./" in the path instead of resolving them.
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) != CURLUE_OK)
    return nullptr;
  return u;
}

std::string part(CURLU* u, CURLUPart which, unsigned flags = 0) {
  char* v = nullptr;
  // A part that is absent and one that cannot be read both give an empty string.
  if (curl_url_get(u, which, &v, flags) != CURLUE_OK || !v) return {};
  std::string out(v);
  curl_free(v);
  return out;
}

}  // namespace

std::optional<URLParts> ParseURL(std::string_view s) {
  auto u = parse(s);
  if (!u) return std::nullopt;
  URLParts p;
  p.scheme = part(u.get(), CURLUPART_SCHEME);
  p.host = part(u.get(), CURLUPART_HOST);
  // An IPv6 host comes with brackets: "[::1]" becomes "::1".
  if (p.host.size() >= 2 && p.host.front() == '[' && p.host.back() == ']') p.host = p.host.substr(1, p.host.size() - 2);
  p.path = part(u.get(), CURLUPART_PATH);
  p.port = part(u.get(), CURLUPART_PORT);
  return p;
}

std::optional<std::string> FileURLPath(std::string_view s, std::string* escaped) {
  auto u = parse(s);
  if (!u) return std::nullopt;
  std::string scheme = part(u.get(), CURLUPART_SCHEME);
  if (scheme != "file") return std::nullopt;
  std::string host = part(u.get(), CURLUPART_HOST);
  if (!host.empty() && host != "localhost") return std::nullopt;
  char* v = nullptr;
  if (curl_url_get(u.get(), CURLUPART_PATH, &v, 0) != CURLUE_OK || !v) return std::nullopt;
  std::string raw(v);
  curl_free(v);
  // Decoded here: libcurl's decoder refuses control bytes, which file names may
  // hold ("Icon\r"). A "%" without two hex digits stays as it is.
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string path;
  path.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    int hi, lo;
    // Both digits must exist, so a "%4" at the end is kept. "%2F" gives 2 * 16 + 15 = 47, a slash.
    if (raw[i] == '%' && i + 2 < raw.size() && (hi = hex(raw[i + 1])) >= 0 && (lo = hex(raw[i + 2])) >= 0) {
      path.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      path.push_back(raw[i]);
    }
  }
  // Moves raw away, so it has to follow the decoding loop.
  if (escaped) *escaped = std::move(raw);
  return path;
}

}  // namespace ruvi::transfer
