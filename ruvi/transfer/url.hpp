#pragma once
// The parts of an absolute URL that the desktop code looks at, parsed by libcurl's
// URL parser (any scheme accepted).
#include <optional>
#include <string>
#include <string_view>

namespace ruvi::transfer {

struct URLParts {
  std::string scheme;  // lower-case
  std::string host;    // without port or brackets, as written
  std::string path;    // escaped, as written ("" when absent)
  std::string port;    // as written ("" when absent)
};

// Nothing when s is not an absolute URL.
std::optional<URLParts> ParseURL(std::string_view s);
// The percent-decoded path of a file URL whose host is empty or "localhost";
// nothing for any other URL. escaped, when given, receives the path as written.
std::optional<std::string> FileURLPath(std::string_view s, std::string* escaped = nullptr);

}  // namespace ruvi::transfer
