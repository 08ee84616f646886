#pragma once
// A delta writer for the tests: literal, unchanged, patched and link entries, and a
// small diff maker that turns an old and a new file into control triples (diff
// bytes over the common length, the rest as extra bytes), so that whole bundles
// round-trip. Malformed files are made from its pieces by hand.
#include <openssl/sha.h>
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/deflatetest.hpp"

namespace ruvi::update::test {

using base::test::RawDeflate;

inline std::string Uvarint(std::uint64_t v) {
  std::string out;
  for (; v >= 0x80; v >>= 7) out += static_cast<char>(v | 0x80);
  out += static_cast<char>(v);
  return out;
}
inline std::string Varint(std::int64_t v) {
  const auto u = static_cast<std::uint64_t>(v) << 1;
  return Uvarint(v < 0 ? ~u : u);
}

inline std::string HexSHA256(std::string_view bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : d) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

struct Triple {
  std::uint64_t x, y;
  std::int64_t z;
};

// A patch block: the header (N defaults to the number of triples), then the three
// streams compressed. The control stream is given raw when control is set.
inline std::string PatchBlock(const std::vector<Triple>& t, std::string_view diff, std::string_view extra,
                              std::optional<std::uint64_t> n = std::nullopt,
                              std::optional<std::string> control = std::nullopt) {
  std::string ctl;
  if (control) ctl = *control;
  else
    for (const auto& c : t) ctl += Uvarint(c.x) + Uvarint(c.y) + Varint(c.z);
  const std::string zc = RawDeflate(ctl), zd = RawDeflate(diff), ze = RawDeflate(extra);
  return Uvarint(n.value_or(t.size())) + Uvarint(zc.size()) + Uvarint(zd.size()) + zc + zd + ze;
}

// A patch turning old into neu: diff bytes in pieces of piece bytes over the common
// length, then the rest of neu as extra bytes.
inline std::string DiffPatch(std::string_view old, std::string_view neu, std::size_t piece = 40000) {
  const std::size_t common = std::min(old.size(), neu.size());
  std::vector<Triple> t;
  std::string diff;
  for (std::size_t off = 0; off < common; off += piece) t.push_back({std::min(piece, common - off), 0, 0});
  for (std::size_t i = 0; i < common; ++i) diff += static_cast<char>(static_cast<unsigned char>(neu[i]) - static_cast<unsigned char>(old[i]));
  if (neu.size() > common || t.empty()) t.push_back({0, neu.size() - common, 0});
  if (neu.empty()) t.clear();
  return PatchBlock(t, diff, neu.substr(common));
}

class DeltaWriter {
 public:
  DeltaWriter(std::string from = "0.8.1", std::string version = "0.9.0") : from_(std::move(from)), version_(std::move(version)) {}

  DeltaWriter& Dir(std::string path) { return Raw({{"path", path}, {"dir", true}}); }
  DeltaWriter& Link(std::string path, std::string text) { return Raw({{"path", path}, {"link", text}}); }
  DeltaWriter& Literal(std::string path, std::string_view bytes, std::optional<std::uint32_t> mode = 0644) {
    nlohmann::json e = file(path, bytes, mode);
    const std::string block = RawDeflate(bytes);
    e["data"] = block.size();
    return Raw(e, block);
  }
  DeltaWriter& Unchanged(std::string path, std::string from, std::string_view bytes, std::uint32_t mode = 0644) {
    nlohmann::json e = file(path, bytes, mode);
    e["from"] = from;
    return Raw(e);
  }
  DeltaWriter& Patched(std::string path, std::string from, std::string_view old, std::string_view neu,
                       std::uint32_t mode = 0644) {
    nlohmann::json e = file(path, neu, mode);
    const std::string block = DiffPatch(old, neu);
    e["from"] = from;
    e["data"] = block.size();
    return Raw(e, block);
  }
  // Any entry, with its data block.
  DeltaWriter& Raw(nlohmann::json entry, std::string_view block = {}) {
    entries_.push_back(std::move(entry));
    data_ += block;
    return *this;
  }

  nlohmann::json Index() const { return {{"from", from_}, {"version", version_}, {"entries", entries_}}; }
  const std::string& Data() const { return data_; }
  std::string Bytes() const { return Assemble(RawDeflate(Index().dump()), data_); }

  // The magic, the index length and the compressed index, then the data.
  static std::string Assemble(std::string_view zindex, std::string_view data) {
    return "ruvi delta 1\n" + Uvarint(zindex.size()) + std::string(zindex) + std::string(data);
  }

 private:
  static nlohmann::json file(const std::string& path, std::string_view bytes, std::optional<std::uint32_t> mode) {
    nlohmann::json e = {{"path", path}, {"size", bytes.size()}, {"sha256", HexSHA256(bytes)}};
    if (mode) e["mode"] = *mode;
    return e;
  }
  std::string from_, version_;
  std::vector<nlohmann::json> entries_;
  std::string data_;
};

}  // namespace ruvi::update::test
