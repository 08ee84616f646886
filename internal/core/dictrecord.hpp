#pragma once
// Inside the dictionary reader, between its file format (dict.cpp: the opening and
// its checks, the hash table, the mapping and the record reads) and its lookup
// policy (dictlookup.cpp: the walk and its scoring, forms, stubs, deinflection and
// parts): what a record read gives and what one lookup holds to read by path.
// Nothing else includes it.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/files/open.hpp"
#include "internal/core/dict.hpp"

namespace zindrel::core {

namespace zrd {
// Bit 31 of a record reference: the key is another form of the record's word.
constexpr std::uint32_t kFormFlag = static_cast<std::uint32_t>(Dict::kRecordReach);
static_assert(kFormFlag == 0x80000000u);
}  // namespace zrd

struct Dict::recordView {
  std::string_view word, pron, senses, tags, lemma;
  std::int64_t rank = 0;
  bool cut = false;
};

// What one lookup holds to read a file that is not mapped: the path's descriptor,
// opened at the lookup's first record read when the path names the file the
// opening found, as it was, and closed with the lookup (an open dictionary holds
// none); a mapping of it made then, as long as the mapped road's, given back with
// the lookup (one mmap and one munmap however many records the lookup reads, far
// apart or not), through which records are copied as on that road; and where the
// file cannot be mapped, the pieces of it read through the descriptor, by where
// they start. A read of bytes no piece holds reads a run of blocks there: one
// block, then four times as many while each run starts where the one before ended
// (a record running on, or records side by side), up to kMaxRun; so a record read
// again, or one beside another, costs no system call.
struct Dict::reading {
  reading() = default;
  reading(const reading&) = delete;
  reading& operator=(const reading&) = delete;
  ~reading();

  static constexpr std::size_t kBlock = 4096;
  static constexpr std::size_t kMaxRun = 16 * kBlock;
  // The bytes kept; past them the pieces are let go (a walk reads at most
  // kMaxWalkBytes of records, and a lookup walks several keys).
  static constexpr std::size_t kMaxKept = 2 * kMaxWalkBytes;

  base::FileHandle file;
  bool opened = false;  // the open was tried: file is valid, or the lookup fails
  const char* map = nullptr;  // the file's first mapLen bytes, or null
  std::size_t mapLen = 0;
  std::map<std::uint64_t, std::string> pieces;
  std::size_t kept = 0;
  std::uint64_t runEnd = ~std::uint64_t(0);  // where the last run read ended
  std::size_t run = kBlock;                 // the length of the last run

  // Reads the len bytes at off into a piece of their own; fewer (the file is
  // shorter than the opening saw) is a change.
  base::Status readPiece(std::uint64_t off, std::size_t len);
};

}  // namespace zindrel::core
