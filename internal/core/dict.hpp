#pragma once
// Offline dictionary files (".zrd") and lookups in them.
//
// A file holds a JSON header (DictInfo), a sorted index of normalised keys and a
// record area. The index (8 bytes per entry) and the keys are held in memory with a
// hash table over the keys (8 to 16 bytes per key), so the search reads nothing from the
// file and touches a few cache lines where a binary search over a million keys
// touched forty; records are copied out of a read-only mapping of the file
// (positional reads where the system gives none). Nothing moves a shared cursor,
// so one open Dict may serve lookups from several threads at once. Close must not
// overlap a lookup.
//
// What opening holds and the time it takes follow what the file really holds: the
// index must be as the format keeps it (offsets running forward inside the key area,
// keys non-empty, without NUL bytes and in ascending byte order, records inside the
// record area), checked in one pass while it is read, so a file that only claims a
// size (a sparse file's zeros) or holds its keys out of order is refused after the
// bytes that show it; counts past fixed caps are refused before anything is read;
// and an allocation that fails refuses that dictionary, not the process.
//
// The file is the user's and may be cut, lengthened or rewritten while it is open.
// A lookup makes no system call: the keys are a copy taken at opening, a copy out of
// a page the file no longer reaches is caught (the fault of that page fails the copy,
// not the process), and every record read is checked against the key that led to it
// (its word's key, or for another form the entry of its word at the same place) and
// ends at a NUL byte (a mapped page's fill past a new end, a sparse file's hole:
// never text, so a record never runs on through one). A record that fails a check
// makes the lookup look at the file: when its size, modification time or change time
// changed since the opening, the lookup fails with ErrDictChanged rather than answer
// from bytes of another file; otherwise the record is the file's own. A miss is
// answered from the keys taken at opening.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"

namespace zindrel::core {

extern const base::Error ErrNotDict;         // "不是 Zindrel 词典文件"
extern const base::Error ErrDictIncomplete;  // "词典文件不完整"
extern const base::Error ErrUnexpectedEOF;   // "unexpected EOF": the file ends inside the header or index
extern const base::Error ErrDictChanged;     // "词典文件已被改动": changed on disk since it was opened
extern const base::Error ErrDictIndex;       // "词典索引损坏": keys empty, holding NUL bytes or out of order
extern const base::Error ErrDictTooLarge;    // "词典过大": a count past what one dictionary may hold
extern const base::Error ErrDictNoMemory;    // "内存不足，无法打开词典"

// The header of a dictionary file; also the first fields of a catalogue record.
struct DictInfo {
  std::string ID;
  std::string Name;
  std::string Source;  // language code of the headwords
  std::string Target;  // language code of the senses
  std::string Version;
  std::int64_t Entries = 0;  // as the header states; not checked against the index
  std::string License;
  std::string Attribution;
  std::string Homepage;
  std::string PronStyle;  // "ipa": pronunciations are phonetic; else readings

  bool operator==(const DictInfo&) const = default;
};
// JSON with the keys "id", "name", ..., "pron_style" (left out when empty). Reading
// ignores unknown keys and throws nlohmann::json::exception on a wrong type.
void to_json(nlohmann::json& j, const DictInfo& d);
void from_json(const nlohmann::json& j, DictInfo& d);

struct Entry {
  std::string Word;
  std::string Phonetic;  // at most one of Phonetic and Reading is set
  std::string Reading;
  std::vector<std::string> Senses;
  std::vector<std::string> Tags;
  std::string Lemma;
  bool operator==(const Entry&) const = default;
};

// One part of a compound and its entry, if the dictionary has one.
struct Part {
  std::string Word;
  std::optional<core::Entry> Entry;
};

struct DictResult {
  std::optional<core::Entry> Main;
  std::string InflectedFrom;  // the form Main was reached from; empty when found as itself
  std::vector<core::Part> Parts;
  const DictInfo* Dict = nullptr;  // the answering dictionary's header, valid while it is open
  // A main entry, or a part that has one: a phrase split into parts none of which
  // the dictionary knows is a miss.
  bool Found() const;
};

// Fields of one record.
struct record {
  std::string word, pron, senses, tags, lemma;
  std::int64_t rank = 0;
};
// A record found under a key, and whether the key was another form of its word.
struct hit {
  record rec;
  bool form = false;
};

class Dict {
 public:
  Dict(const Dict&) = delete;
  Dict& operator=(const Dict&) = delete;
  ~Dict();

  DictInfo Info;

  // The word's entry, its inflected forms and stubs followed, deinflected when
  // missing, and for spaced languages the parts of a compound.
  base::Result<DictResult> Lookup(std::string_view word) const;
  // The best entry stored under the word's key, nothing more.
  base::Result<std::optional<Entry>> Get(std::string_view word) const;
  // ErrDictChanged when the open file's size, modification time or change time
  // differs from what the opening saw (one system call).
  base::Status unchanged() const;
  // The number of index entries.
  std::size_t Len() const { return index_.size() / 2; }
  base::Status Close();

  // Pieces of a lookup, exposed for tests. readRecord gives the bytes at ref as they
  // are now, unchecked; ErrDictChanged when the file no longer holds them.
  base::Result<std::string> key(std::size_t i) const;
  base::Result<record> readRecord(std::uint32_t ref) const;
  base::Result<std::vector<hit>> hits(const std::string& key) const;
  Entry toEntry(const record& r) const;
  // The hash table slot the key is in, or npos.
  std::size_t slot(std::string_view key) const;

  // What one dictionary may hold: its header is a few short texts; the index and
  // the keys are held in memory, with a hash table of up to 8 bytes per key.
  static constexpr std::uint64_t kMaxHeader = 1 << 20;
  static constexpr std::uint64_t kMaxEntries = 1 << 24;
  static constexpr std::uint64_t kMaxKeyBytes = 1 << 28;

 private:
  friend base::Result<std::unique_ptr<Dict>> OpenDict(const std::string& path);
  Dict() = default;
  // OpenDict but for allocation failures, which it throws.
  static base::Result<std::unique_ptr<Dict>> open(const std::string& path);

  struct Got {
    std::optional<Entry> entry;
    bool form = false;
  };
  base::Result<Got> get(std::string_view word) const;
  struct WordResult {
    std::optional<Entry> entry;
    std::string from;
  };
  base::Result<WordResult> getWord(std::string_view word) const;

  std::uint64_t keyStart(std::size_t i) const { return index_[2 * i]; }
  std::uint64_t keyEnd(std::size_t i) const { return i + 1 < Len() ? index_[2 * i + 2] : keyLen_; }
  std::string_view keyAt(std::size_t i) const {
    return std::string_view(keys_).substr(keyStart(i), keyEnd(i) - keyStart(i));
  }
  // The first index entry whose key is the wanted one, or Len().
  std::size_t first(std::string_view want) const;
  // Fills slots_ with the entries whose keys are hashed in homes (a key like the
  // one before it is not), of which distinct differ.
  void hashKeys(std::size_t distinct, const std::vector<std::uint32_t>& homes);
  std::size_t hashOf(std::string_view key) const;
  // Whether the record read for index entry i is the one the index points at.
  bool belongs(std::size_t i, std::string_view key, const record& r) const;

  int fd_ = -1;
  const char* map_ = nullptr;  // the whole file as the opening found it, or null
  std::vector<std::uint32_t> index_;  // key offset, record reference; per entry
  std::string keys_;                  // the key area
  // Open addressing, linear probing: the first index entry of each key plus one, 0
  // for an empty slot; a power of two, at most half full.
  std::vector<std::uint32_t> slots_;
  std::uint64_t seed_ = 0;
  std::uint64_t keyBase_ = 0, keyLen_ = 0, recBase_ = 0, size_ = 0;  // size_: at opening
  std::int64_t mtimeSec_ = 0, mtimeNsec_ = 0;  // at opening
  std::int64_t ctimeSec_ = 0, ctimeNsec_ = 0;  // at opening
};

// Opens and checks a dictionary file and loads its index. Errors of the checks
// begin with the path.
base::Result<std::unique_ptr<Dict>> OpenDict(const std::string& path);

// The key a word is stored under: simple lower case, combining diacritical marks
// (U+0300..U+036F) dropped, katakana (U+30A1..U+30F6) as hiragana.
std::string dictKey(std::string_view word);
// The best of a key's hits for the query as written (hits must not be empty).
const hit& best(const std::vector<hit>& hits, std::string_view query);
// An entry whose senses only name an inflection ("复数", "过去式", ...).
bool isInflectionStub(const Entry& e);
// Words of the language are separated by spaces (unknown codes are not).
bool spaced(std::string_view lang);
// The word without its leading hyphen-minus characters ("--verbose" -> "verbose").
std::string_view LookupForm(std::string_view word);

}  // namespace zindrel::core
