#pragma once
// The byte streams the update package reads: a fetched body, a downloaded file,
// bytes in memory. Destroying a reader closes it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/http.hpp"

namespace ruvi::update {

class Reader {
 public:
  virtual ~Reader() = default;
  // Up to buf.size() bytes, waiting until some arrive; 0 at the end.
  virtual base::Result<std::size_t> Read(std::span<char> buf) = 0;
};

// Random access to a file's bytes (read in place, never held whole).
class ReaderAt {
 public:
  virtual ~ReaderAt() = default;
  // Up to buf.size() bytes starting at off; fewer only at the end of the data.
  virtual base::Result<std::size_t> ReadAt(std::span<char> buf, std::int64_t off) const = 0;
};

// Random access to bytes in memory (kept by the caller).
class BytesReaderAt : public ReaderAt {
 public:
  explicit BytesReaderAt(std::string_view bytes) : bytes_(bytes) {}
  base::Result<std::size_t> ReadAt(std::span<char> buf, std::int64_t off) const override;

 private:
  std::string_view bytes_;
};

// Reads the bytes given.
std::unique_ptr<Reader> StringReader(std::string bytes);
// Reads the body of a response (the connection closes with the reader).
std::unique_ptr<Reader> BodyReader(base::http::Response response);

// The stream's bytes up to its end, but at most limit of them (the rest stays unread).
base::Result<std::string> ReadAtMost(Reader& r, std::size_t limit);

}  // namespace ruvi::update
