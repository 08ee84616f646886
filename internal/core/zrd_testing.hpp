#pragma once
// For tests and benchmarks only: writes ".zrd" dictionary files. The application
// itself never writes them.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/core/dict.hpp"

namespace zindrel::core::zrdtest {

struct Record {
  std::string word, pron, senses, tags, rank, lemma;
  std::vector<std::string> forms;  // other forms, indexed with the form flag
  std::string raw;                 // when set, written instead of the six fields
};

inline void PutLE32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// One index entry as a file holds it: the key and the record reference (form flag
// in bit 31).
struct IndexEntry {
  std::string key;
  std::uint32_t ref = 0;
};

// The bytes of a dictionary file whose index is entries in the order given, keys end
// to end in that order, then records: nothing sorted or checked, so a test may
// write what the format forbids.
inline std::string BuildIndex(const DictInfo& info, const std::vector<IndexEntry>& entries, std::string_view records) {
  std::string out = "ZRDX2\n";
  nlohmann::json header = info;
  std::string h = header.dump();
  PutLE32(out, static_cast<std::uint32_t>(h.size()));
  out += h;
  PutLE32(out, static_cast<std::uint32_t>(entries.size()));
  std::string keyArea;
  for (const auto& e : entries) {
    PutLE32(out, static_cast<std::uint32_t>(keyArea.size()));
    PutLE32(out, e.ref);
    keyArea += e.key;
  }
  PutLE32(out, static_cast<std::uint32_t>(keyArea.size()));
  out += keyArea;
  out += records;
  return out;
}

// The bytes of a dictionary file of count records made one at a time by make(i)
// (large files need no list): every record under the key of its word and of each
// of its forms. terminate_last = false leaves the last record without its 0x1E,
// running to the end of the file.
template <typename Make>
std::string BuildEach(const DictInfo& info, std::size_t count, Make make, bool terminate_last = true) {
  std::string recs;
  std::vector<IndexEntry> keys;
  keys.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const Record r = make(i);
    auto off = static_cast<std::uint32_t>(recs.size());
    if (!r.raw.empty()) {
      recs += r.raw;
    } else {
      for (const std::string* f : {&r.word, &r.pron, &r.senses, &r.tags, &r.rank, &r.lemma}) {
        if (f != &r.word) recs += '\x1f';
        recs += *f;
      }
    }
    if (terminate_last || i + 1 < count) recs += '\x1e';
    std::string word = r.raw.empty() ? r.word : r.raw.substr(0, r.raw.find('\x1f'));
    keys.push_back({dictKey(word), off});
    for (const auto& f : r.forms) keys.push_back({dictKey(f), off | 0x80000000u});
  }
  std::stable_sort(keys.begin(), keys.end(), [](const IndexEntry& a, const IndexEntry& b) { return a.key < b.key; });
  return BuildIndex(info, keys, recs);
}

// The same for a list of records.
inline std::string Build(const DictInfo& info, const std::vector<Record>& records, bool terminate_last = true) {
  return BuildEach(info, records.size(), [&](std::size_t i) { return records[i]; }, terminate_last);
}

// Distinct lower-case words for generated dictionaries: i in base 26, at least
// four letters.
inline std::string Word(std::size_t i) {
  std::string w;
  do {
    w += static_cast<char>('a' + i % 26);
    i /= 26;
  } while (i > 0 || w.size() < 4);
  return w;
}

// A path in the temporary folder for name, with nothing there (yet).
inline std::filesystem::path CleanTempPath(const std::string& name) {
  auto p = std::filesystem::temp_directory_path() / ("zindrel_" + name);
  std::filesystem::remove_all(p);
  return p;
}

inline void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// bytes, then a hole up to size: a sparse file whose size is real and whose
// bytes past the written ones are zeros that take no room.
inline void WriteSparse(const std::string& path, std::string_view bytes, std::uint64_t size) {
  WriteFile(path, bytes);
  std::filesystem::resize_file(path, size);
}

}  // namespace zindrel::core::zrdtest
