/*
 * Draws bytes from the kernel's random source and spells them as base32 text.
 */
#include "ruvi/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/log.hpp"

namespace ruvi {

std::string randomBytes(std::size_t n) {
  std::string b(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    auto r = ::getrandom(b.data() + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      base::Fatalf("ruvi: no random source: {}", std::strerror(errno));
    }
    // A call may deliver fewer bytes than asked, so the next one continues behind them.
    got += static_cast<std::size_t>(r);
  }
  return b;
}

std::string randomBase32(std::size_t n) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  const std::string b = randomBytes(n);
  std::string out;
  out.reserve((n * 8 + 4) / 5);
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : b) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out.push_back(alphabet[(acc >> bits) & 31]);
    }
  }
  // Zero bits fill the last character: one byte 0xFF gives 31, then its 3 leftover bits become 28,
  // so "74".
  if (bits > 0) out.push_back(alphabet[(acc << (5 - bits)) & 31]);
  return out;
}

}  // namespace ruvi
