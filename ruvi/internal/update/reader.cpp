/*
 * Adapts strings and HTTP responses to the Reader interface, and drains a Reader into a string up
 * to a bound. A Read that returns zero marks the end: stringReader gives it once its bytes are
 * used up, and ReadAtMost stops on it. Both readers own their source.
 */
#include "ruvi/internal/update/reader.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace ruvi::update {

namespace {

class stringReader : public Reader {
 public:
  explicit stringReader(std::string bytes) : bytes_(std::move(bytes)) {}
  base::Result<std::size_t> Read(std::span<char> buf) override {
    std::size_t n = std::min(buf.size(), bytes_.size() - at_);
    std::memcpy(buf.data(), bytes_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  std::string bytes_;
  std::size_t at_ = 0;
};

class bodyReader : public Reader {
 public:
  explicit bodyReader(base::http::Response r) : r_(std::move(r)) {}
  base::Result<std::size_t> Read(std::span<char> buf) override { return r_.Read(buf); }

 private:
  base::http::Response r_;
};

}  // namespace

std::unique_ptr<Reader> StringReader(std::string bytes) { return std::make_unique<stringReader>(std::move(bytes)); }

std::unique_ptr<Reader> BodyReader(base::http::Response response) {
  return std::make_unique<bodyReader>(std::move(response));
}

base::Result<std::size_t> BytesReaderAt::ReadAt(std::span<char> buf, std::int64_t off) const {
  if (off < 0) return base::Fail("negative offset");
  // An offset at or past the end gives zero bytes, not an error. The check also keeps the
  // subtraction below from wrapping around.
  if (static_cast<std::uint64_t>(off) >= bytes_.size()) return std::size_t{0};
  const std::size_t n = std::min(buf.size(), bytes_.size() - static_cast<std::size_t>(off));
  std::memcpy(buf.data(), bytes_.data() + off, n);
  return n;
}

base::Result<std::string> ReadAtMost(Reader& r, std::size_t limit) {
  std::string out;
  char buf[64 * 1024];
  while (out.size() < limit) {
    // Never asks beyond limit, so longer input is cut silently; getReleases passes its limit plus
    // one to notice.
    auto n = r.Read(std::span<char>(buf, std::min(sizeof buf, limit - out.size())));
    if (!n) return base::Fail(n.error());
    if (*n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

}  // namespace ruvi::update
