// The dictionary file format: the opening and the checks of its header and index,
// the hash table over the keys, the mapping and its budget, and the copy of a
// record out of the mapping or, where there is none, through the path. What a
// lookup does with the records is dictlookup.cpp's.
#include "internal/core/dict.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <random>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <unicode/uchar.h>
#include <xxhash.h>

#include "base/files/open.hpp"
#include "base/utf8.hpp"
#include "internal/core/dictrecord.hpp"
#include "internal/core/jsonread.hpp"
#include "internal/core/kindreader.hpp"
#include "internal/core/mapguard.hpp"
#include "internal/core/unichar.hpp"

namespace zindrel::core {

const base::Error ErrNotDict("不是 Zindrel 词典文件");
const base::Error ErrDictIncomplete("词典文件不完整");
const base::Error ErrUnexpectedEOF("unexpected EOF");
const base::Error ErrDictChanged("词典文件已被改动");
const base::Error ErrDictIndex("词典索引损坏");
const base::Error ErrDictTooLarge("词典过大");
const base::Error ErrDictNoMemory("内存不足，无法打开词典");
const base::Error ErrLookupNoMemory("内存不足，无法查词典");

LookupWork& lookupWork() {
  thread_local LookupWork work;
  return work;
}

namespace {

using zrd::kFormFlag;
constexpr char kRecordEnd = 0x1E;
constexpr char kFieldSep = 0x1F;

// Reads up to n bytes at off into buf; fewer only at the end of the file.
base::Result<std::size_t> ReadUpTo(int fd, std::uint64_t off, char* buf, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = pread(fd, buf + done, n - done, static_cast<off_t>(off + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return base::Fail(base::Errorf("read: {}", std::strerror(errno)));
    }
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  return done;
}

// Reads exactly n bytes at off; a short read is ErrUnexpectedEOF.
base::Status ReadFull(int fd, std::uint64_t off, char* buf, std::size_t n) {
  auto got = ReadUpTo(fd, off, buf, n);
  if (!got) return base::Fail(got.error());
  if (*got < n) return base::Fail(ErrUnexpectedEOF);
  return {};
}

std::uint32_t LE32(const char* p) {
  auto b = reinterpret_cast<const unsigned char*>(p);
  return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
}

// A decimal integer with an optional sign, as the rank field holds it; 0 otherwise.
std::int64_t ParseRank(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return 0;
  return v;
}

// Where the record at p, of at most n bytes, ends: at its first record end, or at a
// NUL byte, which no text holds (the zeros of a sparse file's hole, a page's fill
// past a new end, or damage); nul says which. Looked for a piece at a time, so the
// search stops near the record's end however far the next record end lies.
std::size_t RecordLength(const char* p, std::size_t n, bool& nul) {
  constexpr std::size_t kPiece = 4096;
  nul = false;
  for (std::size_t at = 0; at < n; at += kPiece) {
    const std::size_t len = std::min(kPiece, n - at);
    const void* end = std::memchr(p + at, kRecordEnd, len);
    const std::size_t upTo = end ? static_cast<std::size_t>(static_cast<const char*>(end) - (p + at)) : len;
    if (const void* z = std::memchr(p + at, '\0', upTo)) {
      nul = true;
      return static_cast<std::size_t>(static_cast<const char*>(z) - p);
    }
    if (end) return at + upTo;
  }
  return n;
}

// The bytes from p up to where the record ends (see RecordLength), or all n of
// them, into out; false when one of them is on a page the file no longer reaches.
// nul is also set when the bytes copied end sooner than the bytes looked through:
// the file changed between the two reads (a hole punched, zeros written), and the
// copy is cut where it ends.
bool CopyRecordBytes(const char* p, std::size_t n, std::string& out, bool& nul) {
  std::size_t len = n;
  if (!GuardedRead(p, n, [&] { len = RecordLength(p, n, nul); })) return false;
  LookupWork& work = lookupWork();
  work.scanned += len < n ? len + 1 : len;
  work.copied += len;
  out.resize(len);
  if (!GuardedRead(p, len, [&] { std::memcpy(out.data(), p, len); })) return false;
  bool zero = false;
  if (const std::size_t kept = RecordLength(out.data(), len, zero); kept < len) {
    out.resize(kept);
    nul = true;
  }
  return true;
}

// Appends the key word is stored under (see dictKey) to out.
void AppendKey(std::string& out, std::string_view word) {
  for (std::size_t i = 0; i < word.size();) {
    auto d = base::utf8::DecodeRune(word, i);
    i += d.width;
    char32_t r = uni::ToLower(d.rune);
    if (r >= 0x300 && r <= 0x36F) continue;
    if (r >= 0x30A1 && r <= 0x30F6) r -= 0x60;
    base::utf8::Append(out, r);
  }
}

// Whether word is stored under key; own is room to work in.
bool KeyIs(std::string_view word, std::string_view key, std::string& own) {
  if (std::all_of(word.begin(), word.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return word.size() == key.size() &&
           std::equal(word.begin(), word.end(), key.begin(), [](char w, char k) {
             return (w >= 'A' && w <= 'Z' ? static_cast<char>(w + 32) : w) == k;
           });
  own.clear();
  AppendKey(own, word);
  return own == key;
}

// Reads a dictionary's header into a DictInfo as the parser goes.
class HeaderReader final : public KindReader {
 public:
  explicit HeaderReader(DictInfo& d) : d_(d) {}
  const std::string& Error() const { return error_; }

 private:
  bool Key(string_t& k) override {
    if (depth_ == 1) field_ = k;
    return true;
  }
  bool Open(bool object) override {
    if (depth_ == 0 && !object) return Fail("header is not a JSON object");
    if (depth_ == 1 && !Value(JSONKind::kOther, 0, nullptr)) return false;
    ++depth_;
    return true;
  }
  bool Close() override {
    --depth_;
    return true;
  }
  // A value at the top, or of a member: the members of DictInfo take theirs, others
  // are skipped.
  bool Value(JSONKind kind, std::int64_t n, string_t* text) override {
    if (depth_ == 0) return kind == JSONKind::kNull || Fail("header is not a JSON object");
    if (depth_ > 1) return true;
    return ReadInfoMember(d_, field_, kind, n, text, error_);
  }

  DictInfo& d_;
  int depth_ = 0;
  std::string field_;
};

}  // namespace

Dict::recordView Dict::parseRecord(std::string_view bytes, bool cut) {
  std::string_view f[6];
  for (std::size_t k = 0; k < 6; ++k) {
    const std::size_t sep = bytes.find(kFieldSep);
    f[k] = bytes.substr(0, sep);
    if (sep == std::string_view::npos) break;
    bytes.remove_prefix(sep + 1);
  }
  return {.word = f[0], .pron = f[1], .senses = f[2], .tags = f[3], .lemma = f[5], .rank = ParseRank(f[4]), .cut = cut};
}

void to_json(nlohmann::json& j, const DictInfo& d) {
  j = nlohmann::json{{"id", d.ID},
                     {"name", d.Name},
                     {"source", d.Source},
                     {"target", d.Target},
                     {"version", d.Version},
                     {"entries", d.Entries},
                     {"license", d.License},
                     {"attribution", d.Attribution},
                     {"homepage", d.Homepage}};
  if (!d.PronStyle.empty()) j["pron_style"] = d.PronStyle;
}

bool ReadInfoMember(DictInfo& d, std::string_view key, JSONKind kind, std::int64_t number, std::string* text,
                    std::string& why) {
  if (kind == JSONKind::kNull) return true;
  if (key == "entries") {
    if (kind != JSONKind::kInteger) return why = "\"entries\" is not a 64-bit integer", false;
    d.Entries = number;
    return true;
  }
  std::string* out = key == "id"            ? &d.ID
                     : key == "name"        ? &d.Name
                     : key == "source"      ? &d.Source
                     : key == "target"      ? &d.Target
                     : key == "version"     ? &d.Version
                     : key == "license"     ? &d.License
                     : key == "attribution" ? &d.Attribution
                     : key == "homepage"    ? &d.Homepage
                     : key == "pron_style"  ? &d.PronStyle
                                            : nullptr;
  if (!out) return true;
  if (kind != JSONKind::kString) return why = fmt::format("\"{}\" is not a string", key), false;
  *out = std::move(*text);
  return true;
}

std::string dictKey(std::string_view word) {
  std::string out;
  out.reserve(word.size());
  AppendKey(out, word);
  return out;
}

base::Result<std::unique_ptr<Dict>> OpenDict(int fd, const std::string& path) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return base::Fail(base::Errorf("stat {}: {}", path, std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return base::Fail(base::Errorf("open {}: {}", path, std::strerror(EINVAL)));
  // Every size is checked against the file and the caps, but the memory that is
  // left is the machine's: running out refuses this dictionary, not the program.
  // Only what allocation throws: a length past what a container may hold is a
  // fault of the code, and goes on.
  try {
    return Dict::open(fd, st, path);
  } catch (const std::bad_alloc&) {
  }
  return base::Fail(base::Wrapf(ErrDictNoMemory, "{}：{}", path, ErrDictNoMemory.Message()));
}

base::Result<std::unique_ptr<Dict>> OpenDict(const std::string& path) {
  // A FIFO or a device left in the dictionary folder is refused, never waited on.
  auto opened = base::OpenRegular(path, O_RDONLY);
  if (!opened) return base::Fail(opened.error().AsError());
  // The descriptor is closed when the opening ends, with the mapping made or not: an
  // open dictionary keeps none (see unchanged and copyRecord).
  return OpenDict(opened->get(), path);
}

namespace {

// A refused file: its path, the kind of fault and where it is.
template <typename... Args>
base::Error Refused(const std::string& path, const base::Error& kind, fmt::format_string<Args...> f, Args&&... args) {
  return base::Wrapf(kind, "{}：{}：{}", path, kind.Message(), fmt::format(f, std::forward<Args>(args)...));
}

constexpr std::size_t kKeyChunk = 1 << 20;   // key bytes read at a time
constexpr std::size_t kIndexChunk = 1 << 17;  // index entries read at a time
// A key's hash as the opening keeps it until the table is made: enough bits for the
// largest table (two slots a key), and one value left over for kAgain.
constexpr std::uint32_t kHashBits = 0x7FFFFFFF;
constexpr std::uint32_t kAgain = ~std::uint32_t(0);
static_assert(2 * Dict::kMaxEntries <= std::uint64_t(kHashBits) + 1);

// The dictionaries mapped now (see Dict::kMaxMapped).
std::atomic<std::size_t> mapsTaken{0};
bool TakeMapSlot() {
  for (std::size_t n = mapsTaken.load(); n < Dict::kMaxMapped;)
    if (mapsTaken.compare_exchange_weak(n, n + 1)) return true;
  return false;
}
void GiveMapSlot() { mapsTaken.fetch_sub(1); }

// A key's hash under an opening's seed: the table is filled and searched with it.
std::uint64_t KeyHash(std::string_view key, std::uint64_t seed) {
  return XXH3_64bits_withSeed(key.data(), key.size(), seed);
}

// Byte-wise unsigned order of the key of al bytes at a and that of bl bytes at b
// (-1, 0, 1), both in a buffer that ends at end. Keys are short, and a call to
// memcmp for each would cost more than the comparison: the first eight bytes of
// both are compared as numbers (read past a key's end where the buffer goes on, and
// those masked off).
int CompareKeys(const char* end, const char* a, std::size_t al, const char* b, std::size_t bl) {
  const std::size_t m = std::min(al, bl);
  if (m > 0 && b + 8 <= end && a + 8 <= end) {
    std::uint64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    if constexpr (std::endian::native == std::endian::little) {
      x = __builtin_bswap64(x);
      y = __builtin_bswap64(y);
    }
    const int drop = m < 8 ? 8 * static_cast<int>(8 - m) : 0;
    x >>= drop;
    y >>= drop;
    if (x != y) return x < y ? -1 : 1;
    if (m <= 8) return al < bl ? -1 : al > bl ? 1 : 0;
  }
  const int c = std::string_view(a, al).compare(std::string_view(b, bl));
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// The index checked as it is read, for what a lookup relies on: key offsets running
// forward inside the key area, each key non-empty and after the one before it in
// byte order (so entries of one key lie together), records inside the record area.
// Each key is hashed (with the opening's seed) once it is known good, while it is
// at hand; the table is made from these once the whole index is.
class IndexCheck {
 public:
  enum Fault { kNone, kRecord, kBackwards, kBeyond, kEmpty, kOrder };

  IndexCheck(std::string_view keys, std::uint64_t recLen, std::uint64_t seed)
      : keys_(keys.data()), keyLen_(keys.size()), recLen_(recLen), seed_(seed) {}

  // The next m entries, raw as the file holds them, into index (two values an
  // entry, from the first entry on) and the hashes of their keys into homes (the
  // last entry's only with the next piece, or End).
  [[gnu::flatten]] Fault Entries(const char* raw, std::size_t m, std::uint32_t* index, std::uint32_t* homes) {
    std::uint64_t i = i_, start = start_, lastStart = lastStart_;
    std::size_t distinct = distinct_;
    Fault fault = kNone;
    for (const char* const end = raw + 8 * m; raw < end; raw += 8, ++i) {
      const std::uint32_t next = LE32(raw), ref = LE32(raw + 4);
      if ((ref & ~kFormFlag) > recLen_) {
        fault = kRecord;
        break;
      }
      farthest_ = std::max(farthest_, ref & ~kFormFlag);
      if (i > 0) {  // key i - 1 ends where key i starts
        const int order = next <= start || next > keyLen_ ? 1 : Order(i - 1, lastStart, start, next);
        if (order > 0) {
          fault = next < start ? kBackwards : next > keyLen_ ? kBeyond : next == start ? kEmpty : kOrder;
          break;
        }
        distinct += order != 0;
        homes[i - 1] = order != 0 ? Hash(start, next) : kAgain;
        lastStart = start;
      }
      index[2 * i] = next;
      index[2 * i + 1] = ref;
      start = next;
    }
    i_ = i, start_ = start, lastStart_ = lastStart, distinct_ = distinct;
    return fault;
  }
  // The last key, which ends at the end of the key area.
  Fault End(std::uint32_t* homes) {
    const int order = keyLen_ <= start_ ? 1 : Order(i_ - 1, lastStart_, start_, keyLen_);
    if (order > 0) return start_ > keyLen_ ? kBeyond : start_ == keyLen_ ? kEmpty : kOrder;
    distinct_ += order != 0;
    homes[i_ - 1] = order != 0 ? Hash(start_, keyLen_) : kAgain;
    return kNone;
  }
  std::size_t Distinct() const { return distinct_; }
  // The farthest record offset of the entries read.
  std::uint32_t Farthest() const { return farthest_; }

  // Where the fault is, in words: i_ is the entry whose start showed it (n at End).
  std::string Say(Fault f) const {
    switch (f) {
      case kRecord: return fmt::format("第 {} 条的记录在记录区之外", i_);
      case kBackwards: return fmt::format("第 {} 条的键在第 {} 条的前面", i_, i_ - 1);
      case kBeyond: return fmt::format("第 {} 条的键在键区之外", i_ - (start_ > keyLen_ ? 1 : 0));
      case kEmpty: return fmt::format("第 {} 条的键是空的", i_ - 1);
      case kOrder: return fmt::format("第 {} 条的键排在第 {} 条的前面", i_ - 1, i_ - 2);
      case kNone: break;
    }
    return "";
  }

 private:
  // Key i, from start to end, against key i - 1 from lastStart to start: -1 when it
  // comes after it, 0 when it is the same, 1 when it should have come before it.
  int Order(std::uint64_t i, std::uint64_t lastStart, std::uint64_t start, std::uint64_t end) const {
    if (i == 0) return -1;
    return CompareKeys(keys_ + keyLen_, keys_ + lastStart, start - lastStart, keys_ + start, end - start);
  }
  std::uint32_t Hash(std::uint64_t start, std::uint64_t end) const {
    return static_cast<std::uint32_t>(KeyHash(std::string_view(keys_ + start, end - start), seed_)) & kHashBits;
  }

  const char* keys_;
  std::uint64_t keyLen_, recLen_, seed_;
  std::uint64_t i_ = 0;                   // the next entry
  std::uint64_t start_ = 0, lastStart_ = 0;  // where the keys of entries i_ - 1 and i_ - 2 start
  std::size_t distinct_ = 0;
  std::uint32_t farthest_ = 0;
};

// Where a file at path is looked at again, whatever the working folder becomes.
std::string AbsolutePath(const std::string& path) {
  std::error_code err;
  std::string abs = std::filesystem::absolute(path, err).string();
  return err ? path : abs;
}

}  // namespace

base::Result<std::unique_ptr<Dict>> Dict::open(int fd, const struct stat& st, const std::string& path) {
  std::unique_ptr<Dict> d(new Dict());
  d->path_ = AbsolutePath(path);
  d->dev_ = static_cast<std::uint64_t>(st.st_dev);
  d->ino_ = static_cast<std::uint64_t>(st.st_ino);
  d->size_ = static_cast<std::uint64_t>(st.st_size);
  d->mtimeSec_ = st.st_mtim.tv_sec;
  d->mtimeNsec_ = st.st_mtim.tv_nsec;
  d->ctimeSec_ = st.st_ctim.tv_sec;
  d->ctimeNsec_ = st.st_ctim.tv_nsec;

  char head[10];
  if (d->size_ < sizeof head || !ReadFull(fd, 0, head, sizeof head) || std::string_view(head, kDictMagic.size()) != kDictMagic)
    return base::Fail(ErrNotDict);

  // Every length is checked against the file size before anything is read or
  // allocated, so a damaged or hostile count ends as a short file, not a huge buffer.
  std::uint64_t h = LE32(head + 6);
  if (10 + h > d->size_) return base::Fail(ErrUnexpectedEOF);
  if (h > kMaxHeader) return base::Fail(Refused(path, ErrDictTooLarge, "词典信息有 {} 字节，至多 {} 字节", h, kMaxHeader));
  std::string header(h, '\0');
  if (auto r = ReadFull(fd, 10, header.data(), h); !r) return base::Fail(r.error());
  HeaderReader reader(d->Info);
  if (!nlohmann::json::sax_parse(header, &reader)) {
    base::Error cause(reader.Error());
    return base::Fail(base::Wrapf(cause, "词典信息损坏：{}", cause.Message()));
  }

  char word[4];
  if (auto r = ReadFull(fd, 10 + h, word, 4); !r) return base::Fail(r.error());
  const std::uint64_t n = LE32(word);
  const std::uint64_t indexAt = 14 + h;
  if (indexAt + 8 * n + 4 > d->size_) return base::Fail(ErrUnexpectedEOF);
  if (auto r = ReadFull(fd, indexAt + 8 * n, word, 4); !r) return base::Fail(r.error());
  d->keyLen_ = LE32(word);
  d->keyBase_ = h + 8 * n + 18;
  d->recBase_ = d->keyBase_ + d->keyLen_;
  if (d->size_ < d->recBase_) return base::Fail(ErrDictIncomplete);
  const std::uint64_t keyLen = d->keyLen_, recLen = d->size_ - d->recBase_;

  // The index and the keys are held in memory: up to what one dictionary may hold,
  // and every key at least a byte of its own.
  if (n > kMaxEntries)
    return base::Fail(Refused(path, ErrDictTooLarge, "索引有 {} 条，至多 {} 条", n, kMaxEntries));
  if (keyLen > kMaxKeyBytes)
    return base::Fail(Refused(path, ErrDictTooLarge, "键区有 {} 字节，至多 {} 字节", keyLen, kMaxKeyBytes));
  if (keyLen < n)
    return base::Fail(Refused(path, ErrDictIndex, "{} 条索引只有 {} 字节的键，有的键是空的", n, keyLen));

  // The keys are held in memory: a search then reads nothing from the file, and a
  // file rewritten meanwhile cannot lead it astray. Keys and index are read a piece
  // at a time and checked as they come; memory is taken ahead for what the file
  // has stored on disk, else it grows with what was read, so what a file only claims
  // (a sparse file's zeros: a key holds text, never a NUL byte) costs one piece.
  const std::uint64_t stored = static_cast<std::uint64_t>(st.st_blocks) * 512;
  auto ahead = [&](std::uint64_t count, std::uint64_t each, std::uint64_t piece) {
    return count * each <= stored ? count : std::min(count, piece);
  };
  std::string& keys = d->keys_;
  keys.reserve(ahead(keyLen, 1, kKeyChunk));
  while (keys.size() < keyLen) {
    const std::size_t at = keys.size(), len = std::min<std::uint64_t>(keyLen - at, kKeyChunk);
    base::Status read;
    keys.resize_and_overwrite(at + len, [&](char* p, std::size_t) {
      read = ReadFull(fd, d->keyBase_ + at, p + at, len);
      return read ? at + len : at;
    });
    if (!read) return base::Fail(read.error());
    if (const void* z = std::memchr(keys.data() + at, '\0', len))
      return base::Fail(Refused(path, ErrDictIndex, "键区第 {} 字节是 0", static_cast<const char*>(z) - keys.data()));
  }

  // The index, checked in one pass as it is read (see IndexCheck). The keys come
  // from a file anyone may have written: a seed of this opening's own keeps a file
  // from choosing keys that all fall on one slot.
  std::random_device random;
  d->seed_ = std::uint64_t(random()) << 32 | random();
  auto& index = d->index_;
  index.reserve(2 * ahead(n, 8, kIndexChunk));
  std::vector<std::uint32_t> homes;  // per entry: its key's hash, kAgain for a key like the one before
  homes.reserve(ahead(n, 8, kIndexChunk));
  std::string raw(8 * std::min<std::uint64_t>(n, kIndexChunk), '\0');
  IndexCheck check(keys, recLen, d->seed_);
  IndexCheck::Fault fault = IndexCheck::kNone;
  for (std::uint64_t i = 0; i < n && fault == IndexCheck::kNone;) {
    const std::size_t m = std::min<std::uint64_t>(n - i, kIndexChunk);
    if (auto r = ReadFull(fd, indexAt + 8 * i, raw.data(), 8 * m); !r) return base::Fail(r.error());
    index.resize(2 * (i + m));
    homes.resize(i + m);
    fault = check.Entries(raw.data(), m, index.data(), homes.data());
    i += m;
  }
  if (fault == IndexCheck::kNone && n > 0) fault = check.End(homes.data());
  if (fault != IndexCheck::kNone)
    return base::Fail(Refused(path, fault == IndexCheck::kOrder || fault == IndexCheck::kEmpty ? ErrDictIndex : ErrDictIncomplete,
                              "{}", check.Say(fault)));
  const std::size_t distinct = check.Distinct();
  d->hashKeys(distinct, homes);

  // Records are copied out of a mapping of the file through the bus-error guard
  // (see CopyRecordBytes); a file that cannot be mapped, or guarded, is read with
  // positional reads instead, and so is every dictionary past the process's share
  // of mappings. Only what the index's records reach is mapped: up to the farthest
  // record an entry points at and the most one read takes (kMaxRecordBytes and a
  // byte), whatever size the file claims (a sparse file's may be gigabytes or
  // terabytes, and a few such files would take the whole address space).
  // A dictionary read by path maps as much for each lookup (see openByPath).
  const std::uint64_t reach =
      n == 0 ? 0 : std::min(d->size_, d->recBase_ + check.Farthest() + kMaxRecordBytes + 1);
  d->reach_ = reach;
  if (reach > d->recBase_ && InstallMapGuard() && TakeMapSlot()) {
    void* m = ::mmap(nullptr, reach, PROT_READ, MAP_SHARED, fd, 0);
    if (m != MAP_FAILED) {
      ::madvise(m, reach, MADV_RANDOM);  // a lookup touches one record, not its neighbours
      d->map_ = static_cast<const char*>(m);
      d->mapLen_ = reach;
    } else {
      GiveMapSlot();
    }
  }
  return d;
}

void Dict::unmap() {
  if (!map_) return;
  ::munmap(const_cast<char*>(map_), mapLen_);
  map_ = nullptr;
  GiveMapSlot();
}

Dict::~Dict() { unmap(); }

base::Status Dict::Close() {
  if (closed_) return base::Fail("close: file already closed");
  unmap();
  closed_ = true;
  return {};
}

// Whether st is of the file the opening found, as it was then. The change time too:
// a copy that keeps its source's times (cp -p, touch -r) puts back a modification
// time, but no one sets the change time.
bool Dict::sameFile(const struct stat& st) const {
  return static_cast<std::uint64_t>(st.st_dev) == dev_ && static_cast<std::uint64_t>(st.st_ino) == ino_ &&
         static_cast<std::uint64_t>(st.st_size) == size_ && st.st_mtim.tv_sec == mtimeSec_ &&
         st.st_mtim.tv_nsec == mtimeNsec_ && st.st_ctim.tv_sec == ctimeSec_ && st.st_ctim.tv_nsec == ctimeNsec_;
}

void Dict::Renamed(int fd, const std::string& path) {
  path_ = AbsolutePath(path);
  struct stat st;
  if (::fstat(fd, &st) != 0) return;
  const std::int64_t ctimeSec = ctimeSec_, ctimeNsec = ctimeNsec_;
  ctimeSec_ = st.st_ctim.tv_sec;
  ctimeNsec_ = st.st_ctim.tv_nsec;
  if (!sameFile(st)) ctimeSec_ = ctimeSec, ctimeNsec_ = ctimeNsec;
}

base::Status Dict::unchanged() const {
  // The mapping holds the file the opening found whatever the path now names: a
  // path that names another file, or none, is a change as much as new bytes are.
  struct stat st;
  if (::stat(path_.c_str(), &st) != 0 || !sameFile(st))
    return base::Fail(ErrDictChanged);
  return {};
}

base::Status Dict::copyRecord(std::uint32_t ref, reading& rd, std::string& buf, bool& nul, bool& cut) const {
  if (closed_) return base::Fail("read: file already closed");
  const std::uint64_t pos = recBase_ + (ref & ~kFormFlag);
  const std::uint64_t left = pos < size_ ? size_ - pos : 0;
  // The opening's length bounds the read, and so does what one read takes: a byte
  // more shows whether the record ends at the bound.
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kMaxRecordBytes + 1));
  nul = cut = false;
  buf.clear();
  if (n == 0) return {};
  const char* map = map_;
  std::uint64_t mapLen = mapLen_;
  if (!map) {
    if (auto st = openByPath(rd); !st) return st;
    map = rd.map, mapLen = rd.mapLen;
  }
  if (map && pos + n <= mapLen) {
    // A page past a new end fails the copy.
    if (!CopyRecordBytes(map + pos, n, buf, nul)) return base::Fail(ErrDictChanged);
  } else if (auto st = readByPath(pos, n, rd, buf, nul); !st) {
    return st;
  }
  if (buf.size() > kMaxRecordBytes) {
    buf.resize(base::utf8::WholePrefix(buf, kMaxRecordBytes));
    cut = true;
  }
  return {};
}

base::Status Dict::reading::readPiece(std::uint64_t off, std::size_t len) {
  if (kept + len > kMaxKept) {
    pieces.clear();
    kept = 0;
  }
  std::string bytes;
  bytes.resize_and_overwrite(len, [](char*, std::size_t n) { return n; });  // every byte kept is read
  std::size_t done = 0;
  while (done < len) {
    ++lookupWork().reads;
    const ssize_t r = ::pread(file.get(), bytes.data() + done, len - done, static_cast<off_t>(off + done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return base::Fail(base::Errorf("read: {}", std::strerror(errno)));
    if (r == 0) return base::Fail(ErrDictChanged);  // the opening saw these bytes inside the file: it has been cut since
    done += static_cast<std::size_t>(r);
  }
  kept += len;
  pieces.emplace(off, std::move(bytes));
  return {};
}

Dict::reading::~reading() {
  if (map) ::munmap(const_cast<char*>(map), mapLen);
}

base::Status Dict::openByPath(reading& rd) const {
  if (!rd.opened) {
    rd.opened = true;
    LookupWork& work = lookupWork();
    ++work.opens;
    struct stat st;
    auto f = base::OpenRegular(path_, O_RDONLY, 0, &st);
    if (f && sameFile(st)) {
      rd.file = std::move(*f);
      // Records far apart would cost a read each; a mapping for the lookup costs two
      // calls whatever it reads. It fails where this file could not be mapped at
      // opening (no mapping on its file system, the address space spent), and the
      // descriptor is read instead.
      if (reach_ > recBase_ && InstallMapGuard()) {
        void* m = ::mmap(nullptr, reach_, PROT_READ, MAP_SHARED, rd.file.get(), 0);
        if (m != MAP_FAILED) {
          ++work.maps;
          rd.map = static_cast<const char*>(m);
          rd.mapLen = reach_;
        }
      }
    }
  }
  if (rd.file.get() < 0) return base::Fail(ErrDictChanged);
  return {};
}

base::Status Dict::readByPath(std::uint64_t pos, std::size_t n, reading& rd, std::string& buf, bool& nul) const {
  LookupWork& work = lookupWork();
  constexpr std::uint64_t kBlock = reading::kBlock;
  const std::uint64_t end = pos + n;
  bool ended = false;
  for (std::uint64_t at = pos; at < end && !ended;) {
    // The piece holding at, or a run of blocks read there up to the next piece.
    auto it = rd.pieces.upper_bound(at);
    const std::string* piece = nullptr;
    std::uint64_t from = 0;
    if (it != rd.pieces.begin() && std::prev(it)->first + std::prev(it)->second.size() > at) {
      from = std::prev(it)->first;
      piece = &std::prev(it)->second;
    } else {
      const std::uint64_t start = at / kBlock * kBlock;
      rd.run = start == rd.runEnd ? std::min(4 * rd.run, reading::kMaxRun) : kBlock;
      std::uint64_t stop = std::min(start + rd.run, size_);
      if (it != rd.pieces.end()) stop = std::min(stop, it->first);
      if (auto st = rd.readPiece(start, static_cast<std::size_t>(stop - start)); !st) return st;
      rd.runEnd = stop;
      from = start;
      piece = &rd.pieces.at(start);
    }
    const std::size_t off = static_cast<std::size_t>(at - from);
    const std::size_t avail = static_cast<std::size_t>(std::min<std::uint64_t>(piece->size() - off, end - at));
    bool zero = false;
    const std::size_t len = RecordLength(piece->data() + off, avail, zero);
    buf.append(piece->data() + off, len);
    if (len < avail) ended = true, nul = zero;
    at += avail;
  }
  work.scanned += ended ? buf.size() + 1 : buf.size();
  work.copied += buf.size();
  return {};
}

std::size_t Dict::hashOf(std::string_view key) const {
  return static_cast<std::size_t>(KeyHash(key, seed_));
}

void Dict::hashKeys(std::size_t distinct, const std::vector<std::uint32_t>& homes) {
  const std::size_t n = Len();
  slots_.assign(std::bit_ceil(std::max<std::size_t>(2 * distinct, 2)), 0);
  const std::size_t mask = slots_.size() - 1;
  // Entries of one key lie together (the opening checked the order) and the first
  // of them stands for all: it goes into the table, the others do not. The table
  // holds distinct keys only, so the probing that the seed keeps short is all there
  // is. Each key's slot is fetched a few keys ahead: the slots are spread over the
  // table, and waiting on each in turn was most of an opening's time.
  constexpr std::size_t kAhead = 32;
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kAhead < n && homes[i + kAhead] != kAgain) __builtin_prefetch(&slots_[homes[i + kAhead] & mask], 1);
    if (homes[i] == kAgain) continue;
    std::size_t s = homes[i] & mask;
    while (slots_[s] != 0) s = (s + 1) & mask;
    slots_[s] = static_cast<std::uint32_t>(i + 1);
  }
}

std::size_t Dict::first(std::string_view want) const {
  if (slots_.empty()) return Len();
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t s = hashOf(want) & mask; slots_[s] != 0; s = (s + 1) & mask)
    if (keyAt(slots_[s] - 1) == want) return slots_[s] - 1;
  return Len();
}

// A record is filed under its word's key, and its other forms point at the same
// place. Bytes of another file, or of no record, that land where the index points
// almost never begin with such a word; the check costs no system call.
bool Dict::belongs(std::string_view word, std::uint32_t off, bool form, std::string_view key, std::string& own,
                   std::size_t& budget) const {
  if (!form) return KeyIs(word, key, own);
  own.clear();
  AppendKey(own, word);
  LookupWork& work = lookupWork();
  for (std::size_t j = first(own); j < Len() && keyAt(j) == own && budget > 0; ++j) {
    ++work.entries;
    --budget;
    if (index_[2 * j + 1] == off) return true;
  }
  return false;
}

}  // namespace zindrel::core
