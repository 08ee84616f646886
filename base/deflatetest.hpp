#pragma once
// Tests and fuzz targets only: compresses bytes in one call, raw DEFLATE (window
// bits -15) or gzip (31).
#include <zlib.h>

#include <string>
#include <string_view>

namespace base::test {

inline std::string Deflate(std::string_view raw, int windowBits) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, raw.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline std::string RawDeflate(std::string_view raw) { return Deflate(raw, -15); }
inline std::string Gzip(std::string_view raw) { return Deflate(raw, 31); }

}  // namespace base::test
