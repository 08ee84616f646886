#pragma once
// Offline dictionary files (".zrd") and lookups in them.
//
// A file holds a JSON header (DictInfo), a sorted index of normalised keys and a
// record area. The index (8 bytes per entry) and the keys are held in memory with a
// hash table over the keys (8 to 16 bytes per key), so the search reads nothing from the
// file and touches a few cache lines where a binary search over a million keys
// touched forty; records are copied out of a read-only mapping of the file (up to
// the farthest record an index entry points at and the most one read takes, and of
// kMaxMapped dictionaries). The mapping outlives the descriptor it was made from,
// which the opening closes: an open dictionary holds no file descriptor, so how many
// may be open does not depend on the process's limit. Where the file is not mapped,
// a lookup opens the path once, at its first record read, reads it only while it is
// the file the opening found, and closes it when it ends; it maps the file as far
// as the mapped road does for that lookup only, so its system calls are a few
// whatever records it reads; where that mapping fails it reads the file a block at
// a time, the blocks growing while the reads run on, and keeps what it read
// (LookupWork counts the opens, reads and mappings). Nothing moves a shared cursor, so one open Dict may serve lookups
// from several threads at once. Close must not overlap a lookup.
//
// What opening holds and the time it takes follow what the file really holds: the
// index must be as the format keeps it (offsets running forward inside the key area,
// keys non-empty, without NUL bytes and in ascending byte order, records inside the
// record area), checked in one pass while it is read, so a file that only claims a
// size (a sparse file's zeros) or holds its keys out of order is refused after the
// bytes that show it; counts past fixed caps are refused before anything is read;
// and an allocation that fails refuses that dictionary, not the process.
//
// What a lookup costs and returns is bounded whatever the file claims: one key's
// walk visits at most kMaxKeyEntries entries, reads each record once however many
// of them point at it, and copies at most kMaxRecordBytes of it (a longer record is
// cut there, and its entry ends in a sense that says so), and stops once it has read
// kMaxWalkBytes; the best entry is kept as the walk goes, so a lookup holds two
// records at a time and builds the one entry it returns, of at most kMaxSenses
// senses and kMaxTags tags. A lookup walks at most two
// keys for the word and two for each of at most kMaxParts parts, whatever the query.
// An allocation that fails in a lookup fails that lookup with ErrLookupNoMemory; the
// dictionary stays usable. LookupWork counts the work.
//
// The file is the user's and may be cut, lengthened or rewritten while it is open.
// A lookup in a mapped file makes no system call: the keys are a copy taken at opening, a copy out of
// a page the file no longer reaches is caught (the fault of that page fails the copy,
// not the process), and every record read is checked against the key that led to it
// (its word's key, or for another form an entry of its word at the same place) and
// ends at a NUL byte (a mapped page's fill past a new end, a sparse file's hole:
// never text, so a record never runs on through one). A record that fails a check
// makes the lookup look at the path, once, after its reads: when the path names
// another file, or the file's size, modification time or change time changed since
// the opening, the lookup fails with ErrDictChanged rather than answer from bytes of
// another file; otherwise the record is the file's own. A miss is answered from the
// keys taken at opening.
//
// A thread with SIGBUS blocked still dies on a cut file: the system ends a process
// whose thread faults with the signal blocked, and the guard cannot take it. Call
// Lookup and Get only from threads that leave SIGBUS unblocked.
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "base/files/open.hpp"

struct stat;

namespace zindrel::core {

extern const base::Error ErrNotDict;         // "不是 Zindrel 词典文件"
// The first bytes of every dictionary file; a file that starts otherwise is none.
inline constexpr std::string_view kDictMagic{"ZRDX2\n", 6};
extern const base::Error ErrDictIncomplete;  // "词典文件不完整"
extern const base::Error ErrUnexpectedEOF;   // "unexpected EOF": the file ends inside the header or index
extern const base::Error ErrDictChanged;     // "词典文件已被改动": changed on disk since it was opened
extern const base::Error ErrDictIndex;       // "词典索引损坏": keys empty, holding NUL bytes or out of order
extern const base::Error ErrDictTooLarge;    // "词典过大": a count past what one dictionary may hold
extern const base::Error ErrDictNoMemory;    // "内存不足，无法打开词典"
extern const base::Error ErrLookupNoMemory;  // "内存不足，无法查词典": one lookup failed, the dictionary stays open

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
// JSON with the keys "id", "name", ..., "pron_style" (left out when empty).
void to_json(nlohmann::json& j, const DictInfo& d);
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
  // ErrDictChanged when the path no longer names the file the opening found (its
  // device and inode), or that file's size, modification time or change time differs
  // from what the opening saw (one system call).
  base::Status unchanged() const;
  // The file this dictionary was opened from (OpenDict of a descriptor), open as fd,
  // has since been renamed to path, where it is looked at from now on. A rename moves
  // a file's change time: that is taken again from fd, so long as it is still the
  // file the opening found with the bytes it found (else the first lookup finds it
  // changed).
  void Renamed(int fd, const std::string& path);
  // The identity of the file the opening found.
  base::FileID File() const { return {static_cast<dev_t>(dev_), static_cast<ino_t>(ino_)}; }
  // The number of index entries.
  std::size_t Len() const { return index_.size() / 2; }
  base::Status Close();

  // What one dictionary may hold: its header is a few short texts; the index and
  // the keys are held in memory, with a hash table of up to 8 bytes per key.
  static constexpr std::uint64_t kMaxHeader = 1 << 20;
  static constexpr std::uint64_t kMaxEntries = 1 << 24;
  static constexpr std::uint64_t kMaxKeyBytes = 1 << 28;
  // A record reference is 32 bits: the top one says the key is another form of the
  // record's word, the other 31 are the record's offset, so every record starts
  // within kRecordReach bytes of the record area's start.
  static constexpr std::uint64_t kRecordReach = std::uint64_t{1} << 31;
  // The entries of one key a lookup visits; those after them are not read. Real
  // dictionaries hold a few hundred homographs under one key at most (a short kana
  // reading in a large Japanese dictionary); four times that still bounds a lookup
  // of a key that a file repeats millions of times to a few milliseconds.
  static constexpr std::size_t kMaxKeyEntries = 1024;
  // The bytes one record read takes, and so all one entry brings to the card and
  // to the vocabulary book (its word, pronunciation, senses and tags together): the
  // longest entries of real dictionaries (a common verb in a large one) run to some
  // tens of kilobytes, and a card shows a few screens. A longer record is cut here
  // and its entry ends in the sense kCutSense. A walk holds two records at a time.
  static constexpr std::size_t kMaxRecordBytes = 64 << 10;
  static constexpr std::string_view kCutSense = "（释义过长，以下从略）";
  // What one entry brings of a record's senses and tags: a card shows the first
  // four senses and three tags, the vocabulary book the first sense; real entries
  // hold some dozens of senses and a handful of tags at most. Senses past the bound
  // are left out and the entry ends in kCutSense; tags past it are left out. A
  // record of one read's bytes holds tens of thousands of one-letter ones, and
  // building them all took twenty times the rest of a lookup.
  static constexpr std::size_t kMaxSenses = 64;
  static constexpr std::size_t kMaxTags = 16;
  // The record bytes one key's walk reads; the entries after them are not read.
  // Entries may point anywhere into the record area, a thousand of them into one
  // record's bytes each a byte further on, so the bound on entries alone lets a
  // file of a few kilobytes make one walk read kMaxKeyEntries records of the most
  // one read takes. The homographs of a key in real dictionaries take some hundreds
  // of kilobytes at most.
  static constexpr std::size_t kMaxWalkBytes = 1 << 20;
  // The parts of a compound a lookup looks up, each as a word of its own; those
  // after them are left out of the answer. A word under the pointer may be a whole
  // field's text without spaces ("a-b-c-..."); real compounds and names of things
  // in code have a handful of parts, and a card shows each in a row.
  static constexpr std::size_t kMaxParts = 16;
  // The dictionaries of the process mapped at once; those opened past them are read
  // by path. Each mapping is one of the process's, of which the system allows some
  // tens of thousands (65530 on Linux) to the whole program: a folder of that many
  // small dictionaries would leave none to the allocator, and every allocation that
  // needs one would fail. No user has more than a few dozen dictionaries.
  static constexpr std::size_t kMaxMapped = 1024;

 private:
  friend struct DictTestAccess;
  friend base::Result<std::unique_ptr<Dict>> OpenDict(const std::string& path);
  friend base::Result<std::unique_ptr<Dict>> OpenDict(int fd, const std::string& path);
  Dict() = default;
  // OpenDict but for allocation failures, which it throws: the file open as fd (st
  // its status), to be looked at again at path.
  static base::Result<std::unique_ptr<Dict>> open(int fd, const struct stat& st, const std::string& path);

  // A record's fields as views into the bytes read; what one lookup holds to read a
  // file that is not mapped (dictrecord.hpp); what one walk of a key's entries holds.
  struct recordView;
  struct reading;
  struct walkState;
  // The first six fields of a record's bytes; missing ones are empty, later ones
  // ignored; cut: the bytes stop at the bound of one read.
  static recordView parseRecord(std::string_view bytes, bool cut);
  struct Got {
    std::optional<Entry> entry;
    bool form = false;
  };
  base::Result<Got> get(std::string_view word, reading& rd) const;
  base::Result<DictResult> lookup(std::string_view word) const;
  // The record at ref, at most kMaxRecordBytes of it, into buf; nul: it ended at a
  // NUL byte; cut: at the bound.
  base::Status copyRecord(std::uint32_t ref, reading& rd, std::string& buf, bool& nul, bool& cut) const;
  // Opens the path for rd at its first record read, and maps it when it can (see
  // reading in dictrecord.hpp); ErrDictChanged when the path names another file.
  base::Status openByPath(reading& rd) const;
  // The n bytes at pos, or those before the record's end among them, read by path
  // through rd into buf (see reading in dictrecord.hpp).
  base::Status readByPath(std::uint64_t pos, std::size_t n, reading& rd, std::string& buf, bool& nul) const;
  template <typename Visit>
  base::Status walk(std::string_view key, walkState& w, Visit&& visit) const;
  // The record at ref, read into w's current buffer and checked against the key
  // that led to it (w.doubt set when it fails a check).
  base::Status readChecked(std::uint32_t ref, std::string_view key, walkState& w, recordView& out) const;
  // The entry of a record's fields (see kMaxSenses).
  Entry makeEntry(const recordView& r) const;
  struct WordResult {
    std::optional<Entry> entry;
    std::string from;
  };
  base::Result<WordResult> getWord(std::string_view word, reading& rd) const;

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
  // Whether a record of the given word at offset off, reached through the key as a
  // form or not, is the one the index points at. Looking for a form's headword
  // entry takes from budget, one step an entry; none left: not known.
  bool belongs(std::string_view word, std::uint32_t off, bool form, std::string_view key, std::string& own,
               std::size_t& budget) const;

  std::string path_;           // absolute: where the file is looked at again
  // The file as the opening found it, up to where the index's records reach (see
  // open), or null; mapLen_ bytes of it.
  const char* map_ = nullptr;
  std::uint64_t mapLen_ = 0;
  std::uint64_t reach_ = 0;  // what a mapping of the file takes (see open)
  // Gives the mapping back, and its place among the process's dictionary mappings.
  void unmap();
  bool closed_ = false;
  std::vector<std::uint32_t> index_;  // key offset, record reference; per entry
  std::string keys_;                  // the key area
  // Open addressing, linear probing: the first index entry of each key plus one, 0
  // for an empty slot; a power of two, at most half full.
  std::vector<std::uint32_t> slots_;
  std::uint64_t seed_ = 0;
  std::uint64_t keyBase_ = 0, keyLen_ = 0, recBase_ = 0, size_ = 0;  // size_: at opening
  std::int64_t mtimeSec_ = 0, mtimeNsec_ = 0;  // at opening
  std::int64_t ctimeSec_ = 0, ctimeNsec_ = 0;  // at opening
  std::uint64_t dev_ = 0, ino_ = 0;             // the file the opening found
  bool sameFile(const struct stat& st) const;
};

// The largest dictionary file the reader makes use of: its header, index and keys
// at their caps, and records as far as a record reference reaches and the longest
// read there. An unpacked download the catalogue gives no size for is bounded by it.
inline constexpr std::int64_t kMaxDictFile = 10 + Dict::kMaxHeader + 4 + 8 * Dict::kMaxEntries + 4 +
                                             Dict::kMaxKeyBytes + Dict::kRecordReach + Dict::kMaxRecordBytes;

// The work of this thread's lookups so far, counted as they go (tests read it and
// set it back to {}): index entries visited, record bytes looked at, record bytes
// copied; and where a file is read by path, the opens of the path, the reads and
// the mappings made for the lookup.
struct LookupWork {
  std::uint64_t entries = 0, scanned = 0, copied = 0;
  std::uint64_t opens = 0, reads = 0, maps = 0;
};
LookupWork& lookupWork();

// Opens and checks a dictionary file and loads its index. Errors of the checks
// begin with the path.
base::Result<std::unique_ptr<Dict>> OpenDict(const std::string& path);
// The same for the regular file open for reading as fd (the caller's still),
// found in a folder held open; path is where it is looked at again (a lookup that
// reads by path, unchanged) and what errors name.
base::Result<std::unique_ptr<Dict>> OpenDict(int fd, const std::string& path);

// The key a word is stored under: simple lower case, combining diacritical marks
// (U+0300..U+036F) dropped, katakana (U+30A1..U+30F6) as hiragana.
std::string dictKey(std::string_view word);
// An entry whose senses only name an inflection ("复数", "过去式", ...).
bool isInflectionStub(const Entry& e);
// Words of the language are separated by spaces (unknown codes are not).
bool spaced(std::string_view lang);
// The word without its leading hyphen-minus characters ("--verbose" -> "verbose").
std::string_view LookupForm(std::string_view word);

}  // namespace zindrel::core
