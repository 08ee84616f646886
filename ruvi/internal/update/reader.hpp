#pragma once
// The byte streams the update package reads: a fetched body, a downloaded file,
// bytes in memory. Destroying a reader closes it.
#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "base/error.hpp"
#include "base/http.hpp"

namespace ruvi::update {

class Reader {
 public:
  virtual ~Reader() = default;
  // Up to buf.size() bytes, waiting until some arrive; 0 at the end.
  virtual base::Result<std::size_t> Read(std::span<char> buf) = 0;
};

// Reads the bytes given.
std::unique_ptr<Reader> StringReader(std::string bytes);
// Reads the body of a response (the connection closes with the reader).
std::unique_ptr<Reader> BodyReader(base::http::Response response);

// The stream's bytes up to its end, but at most limit of them (the rest stays unread).
base::Result<std::string> ReadAtMost(Reader& r, std::size_t limit);

}  // namespace ruvi::update
