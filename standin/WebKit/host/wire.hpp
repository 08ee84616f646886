#pragma once
// The web host's wire format, shared by the host program and the WebKit stand-in: each
// message is a 4-byte little-endian length of the rest, then a 4-byte length of its JSON
// head, the head, and the raw bytes that follow it (page data, pixels). Requests carry
// "id" (answered by a message with the same "re") or none (answered by nothing); events
// of the host carry "ev", and decisions it waits for carry "req", answered by the
// stand-in's "answer" message with that number.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <unistd.h>

#include <nlohmann/json.hpp>

namespace wkwire {

struct Message {
  nlohmann::json head;
  std::string data;
};

inline bool WriteAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

inline bool ReadAll(int fd, char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t r = ::read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

inline void PutU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
inline std::uint32_t GetU32(const char* p) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t(static_cast<unsigned char>(p[i])) << (8 * i);
  return v;
}

// One whole message in one buffer, so a writer holding a lock sends it at once.
inline std::string Encode(const nlohmann::json& head, std::string_view data = {}) {
  const std::string h = head.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  out.reserve(8 + h.size() + data.size());
  PutU32(out, static_cast<std::uint32_t>(4 + h.size() + data.size()));
  PutU32(out, static_cast<std::uint32_t>(h.size()));
  out += h;
  out.append(data.data(), data.size());
  return out;
}

// Messages above this size are refused as a broken peer.
inline constexpr std::uint32_t kMaxMessage = 1u << 30;
// The most bytes one message carries beside its head (a printed page): what is left
// of kMaxMessage once a head of up to 64 KiB is counted.
inline constexpr std::uint32_t kMaxData = kMaxMessage - 4 - (1u << 16);

// Reads one message; false at the end of the stream or on a malformed one.
inline bool Read(int fd, Message& m) {
  char len[4];
  if (!ReadAll(fd, len, 4)) return false;
  const std::uint32_t n = GetU32(len);
  if (n < 4 || n > kMaxMessage) return false;
  std::string buf(n, '\0');
  if (!ReadAll(fd, buf.data(), n)) return false;
  const std::uint32_t h = GetU32(buf.data());
  if (h > n - 4) return false;
  m.head = nlohmann::json::parse(buf.begin() + 4, buf.begin() + 4 + h, nullptr, false);
  if (!m.head.is_object()) return false;
  m.data.assign(buf, 4 + h, std::string::npos);
  return true;
}

}  // namespace wkwire
