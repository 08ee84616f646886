#include "internal/core/dict.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <nlohmann/json.hpp>
#include <unicode/uchar.h>

#include "base/files.hpp"
#include "base/text.hpp"
#include "base/unicase.hpp"
#include "base/utf8.hpp"
#include "internal/core/deinflect.hpp"
#include "internal/core/jsonread.hpp"
#include "internal/core/lang.hpp"
#include "internal/core/tokens.hpp"
#include "internal/core/unichar.hpp"

namespace zindrel::core {

const base::Error ErrNotDict("不是 Zindrel 词典文件");
const base::Error ErrDictIncomplete("词典文件不完整");
const base::Error ErrUnexpectedEOF("unexpected EOF");
const base::Error ErrDictChanged("词典文件已被改动");

namespace {

constexpr char kMagic[6] = {'Z', 'R', 'D', 'X', '2', '\n'};
constexpr std::uint32_t kFormFlag = 0x80000000u;
constexpr char kRecordEnd = 0x1E;
constexpr char kFieldSep = 0x1F;
// Every kSampleStep-th key is kept in memory; a lookup reads the keys between two
// of them with one read.
constexpr std::size_t kSampleStep = 64;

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

std::vector<std::string> Fields(std::string_view s) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < s.size();) {
    auto d = base::utf8::DecodeRune(s, i);
    if (base::IsSpace(d.rune)) {
      i += d.width;
      continue;
    }
    std::size_t start = i;
    while (i < s.size()) {
      d = base::utf8::DecodeRune(s, i);
      if (base::IsSpace(d.rune)) break;
      i += d.width;
    }
    out.emplace_back(s.substr(start, i - start));
  }
  return out;
}

using jsonread::Field;

}  // namespace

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

void from_json(const nlohmann::json& j, DictInfo& d) {
  if (j.is_null()) return;
  if (!j.is_object()) throw nlohmann::json::type_error::create(302, "header is not a JSON object", &j);
  Field(j, "id", d.ID);
  Field(j, "name", d.Name);
  Field(j, "source", d.Source);
  Field(j, "target", d.Target);
  Field(j, "version", d.Version);
  if (auto it = j.find("entries"); it != j.end() && !jsonread::Int(*it, d.Entries))
    throw nlohmann::json::type_error::create(302, "\"entries\" is not a 64-bit integer", &j);
  Field(j, "license", d.License);
  Field(j, "attribution", d.Attribution);
  Field(j, "homepage", d.Homepage);
  Field(j, "pron_style", d.PronStyle);
}

std::string dictKey(std::string_view word) {
  std::string out;
  out.reserve(word.size());
  for (std::size_t i = 0; i < word.size();) {
    auto d = base::utf8::DecodeRune(word, i);
    i += d.width;
    char32_t r = uni::ToLower(d.rune);
    if (r >= 0x300 && r <= 0x36F) continue;
    if (r >= 0x30A1 && r <= 0x30F6) r -= 0x60;
    base::utf8::Append(out, r);
  }
  return out;
}

namespace {


}  // namespace

const hit& best(const std::vector<hit>& hits, std::string_view query) {
  const std::string lower = lowerSimple(query);
  auto score = [&](const hit& h) {
    int s = h.rec.word == query ? 30 : h.rec.word == lower ? 20 : 0;
    return h.form ? s : s + 5;
  };
  auto rank = [](const hit& h) { return h.rec.rank > 0 ? h.rec.rank : std::int64_t(1) << 30; };
  const hit* b = &hits.front();
  int bs = score(*b);
  for (const auto& h : hits) {
    int s = score(h);
    if (s > bs || (s == bs && rank(h) < rank(*b))) {
      b = &h;
      bs = s;
    }
  }
  return *b;
}

bool isInflectionStub(const Entry& e) {
  std::string joined;
  for (const auto& s : e.Senses) joined += s;
  if (base::utf8::RuneCount(joined) > 24) return false;
  for (std::string_view m : {"过去式", "过去分词", "现在分词", "复数", "第三人称", "比较级", "最高级"})
    if (joined.find(m) != std::string::npos) return true;
  return false;
}

bool spaced(std::string_view lang) {
  auto [l, found] = LookupLang(lang);
  return found && l.Spaced;
}

std::string_view LookupForm(std::string_view word) {
  while (word.starts_with('-')) word.remove_prefix(1);
  return word;
}

base::Result<std::unique_ptr<Dict>> OpenDict(const std::string& path) {
  // A FIFO or a device left in the dictionary folder is refused, never waited on.
  struct stat st;
  auto opened = base::OpenRegular(path, O_RDONLY, 0, &st);
  if (!opened) return base::Fail(opened.error().AsError());
  const int fd = opened->release();
  std::unique_ptr<Dict> d(new Dict());
  d->fd_ = fd;  // closed by the destructor on every failure below
  d->size_ = static_cast<std::uint64_t>(st.st_size);
  d->mtimeSec_ = st.st_mtim.tv_sec;
  d->mtimeNsec_ = st.st_mtim.tv_nsec;

  char head[10];
  if (d->size_ < sizeof head || !ReadFull(fd, 0, head, sizeof head) || std::memcmp(head, kMagic, 6) != 0)
    return base::Fail(ErrNotDict);

  // Every length is checked against the file size before anything is read or
  // allocated, so a damaged or hostile count ends as a short file, not a huge buffer.
  std::uint64_t h = LE32(head + 6);
  if (10 + h > d->size_) return base::Fail(ErrUnexpectedEOF);
  std::string header(h, '\0');
  if (auto r = ReadFull(fd, 10, header.data(), h); !r) return base::Fail(r.error());
  try {
    nlohmann::json::parse(header).get_to(d->Info);
  } catch (const nlohmann::json::exception& e) {
    base::Error cause(e.what());
    return base::Fail(base::Wrapf(cause, "词典信息损坏：{}", cause.Message()));
  }

  char word[4];
  if (auto r = ReadFull(fd, 10 + h, word, 4); !r) return base::Fail(r.error());
  std::uint64_t n = LE32(word);
  if (14 + h + 8 * n + 4 > d->size_) return base::Fail(ErrUnexpectedEOF);
  d->index_.resize(2 * n);
  std::string raw(8 * n, '\0');
  if (auto r = ReadFull(fd, 14 + h, raw.data(), raw.size()); !r) return base::Fail(r.error());
  for (std::size_t i = 0; i < 2 * n; ++i) d->index_[i] = LE32(raw.data() + 4 * i);
  if (auto r = ReadFull(fd, 14 + h + 8 * n, word, 4); !r) return base::Fail(r.error());
  d->keyLen_ = LE32(word);

  d->keyBase_ = h + 8 * n + 18;
  d->recBase_ = d->keyBase_ + d->keyLen_;
  if (d->size_ < d->recBase_) return base::Fail(ErrDictIncomplete);

  // Key offsets must run forward inside the key area and records start inside the
  // record area; otherwise reads would land in other parts of the file.
  const std::uint64_t recLen = d->size_ - d->recBase_;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t start = d->index_[2 * i];
    std::uint64_t end = i + 1 < n ? d->index_[2 * i + 2] : d->keyLen_;
    std::uint64_t rec = d->index_[2 * i + 1] & ~kFormFlag;
    if (start > end || end > d->keyLen_ || rec > recLen) return base::Fail(ErrDictIncomplete);
  }

  // The sampled keys, read in large pieces: their offsets only grow.
  std::string chunk;
  std::uint64_t chunkAt = 0;
  d->sampleAt_.push_back(0);
  for (std::size_t i = 0; i < n; i += kSampleStep) {
    const std::uint64_t start = d->keyStart(i), end = d->keyEnd(i);
    if (end > chunkAt + chunk.size() || start < chunkAt) {
      chunkAt = start;
      chunk.resize(std::max<std::uint64_t>(end - start, std::min<std::uint64_t>(1 << 20, d->keyLen_ - start)));
      if (auto r = ReadFull(fd, d->keyBase_ + chunkAt, chunk.data(), chunk.size()); !r) return base::Fail(r.error());
    }
    d->samples_.append(chunk, start - chunkAt, end - start);
    d->sampleAt_.push_back(static_cast<std::uint32_t>(d->samples_.size()));
  }
  return d;
}

Dict::~Dict() {
  if (fd_ >= 0) ::close(fd_);
}

base::Status Dict::Close() {
  if (fd_ < 0) return base::Fail("close: file already closed");
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return base::Fail(base::Errorf("close: {}", std::strerror(errno)));
  return {};
}

base::Status Dict::unchanged() const {
  struct stat st;
  if (fstat(fd_, &st) != 0) return base::Fail(base::Errorf("stat: {}", std::strerror(errno)));
  if (static_cast<std::uint64_t>(st.st_size) != size_ || st.st_mtim.tv_sec != mtimeSec_ ||
      st.st_mtim.tv_nsec != mtimeNsec_)
    return base::Fail(ErrDictChanged);
  return {};
}

base::Result<std::string_view> Dict::bytesAt(std::uint64_t off, std::uint64_t n, std::string& buf) const {
  buf.resize(n);
  auto got = ReadUpTo(fd_, off, buf.data(), n);
  if (!got) return base::Fail(got.error());
  // The opening saw these bytes inside the file: it has been cut since.
  if (*got < n) return base::Fail(ErrDictChanged);
  return std::string_view(buf);
}

base::Result<std::string_view> Dict::keyAt(std::size_t i, std::string& buf) const {
  return bytesAt(keyBase_ + keyStart(i), keyEnd(i) - keyStart(i), buf);
}

base::Result<std::string> Dict::key(std::size_t i) const {
  std::string buf;
  auto k = keyAt(i, buf);
  if (!k) return base::Fail(k.error());
  return std::string(*k);
}

base::Result<record> Dict::readRecord(std::uint32_t ref) const {
  const std::uint64_t pos = recBase_ + (ref & ~kFormFlag);
  const std::uint64_t left = pos < size_ ? size_ - pos : 0;
  std::string buf;
  std::string_view bytes;
  // Reads start small and grow, never past the end the file had at opening.
  for (std::uint64_t want = 256;; want *= 4) {
    std::uint64_t n = std::min(want, left);
    auto got = bytesAt(pos, n, buf);
    if (!got) return base::Fail(got.error());
    bytes = *got;
    auto end = bytes.find(kRecordEnd);
    if (end != std::string_view::npos) {
      bytes = bytes.substr(0, end);
      break;
    }
    if (n == left) break;  // the end of the file: the record runs to it
  }
  auto f = base::Split(bytes, std::string_view(&kFieldSep, 1));
  f.resize(std::max<std::size_t>(f.size(), 6));
  return record{.word = f[0], .pron = f[1], .senses = f[2], .tags = f[3], .lemma = f[5], .rank = ParseRank(f[4])};
}

base::Result<std::vector<hit>> Dict::hits(const std::string& want) const {
  const std::size_t n = Len();
  std::vector<hit> out;
  if (n == 0) return out;
  // The first sample not less than the key: the first key not less than it lies
  // after the sample before and at most at this one.
  std::size_t lo = 0, hi = sampleAt_.size() - 1;
  while (lo < hi) {
    std::size_t mid = lo + (hi - lo) / 2;
    if (sample(mid) < want) lo = mid + 1;
    else hi = mid;
  }
  const std::size_t from = lo == 0 ? 0 : (lo - 1) * kSampleStep + 1;
  if (from >= n) return out;  // the last key is the last sample, and less than the key
  const std::size_t last = std::min(lo * kSampleStep, n - 1);  // read too: a hit may end there
  std::string window;
  auto got = bytesAt(keyBase_ + keyStart(from), keyEnd(last) - keyStart(from), window);
  if (!got) return base::Fail(got.error());
  auto windowKey = [&](std::size_t i) {
    return got->substr(keyStart(i) - keyStart(from), keyEnd(i) - keyStart(i));
  };
  std::size_t first = from;
  for (std::size_t a = from, b = last; a < b;) {
    std::size_t mid = a + (b - a) / 2;
    if (windowKey(mid) < want) first = a = mid + 1;
    else b = mid;
  }
  std::string buf;
  for (std::size_t i = first; i < n; ++i) {
    std::string_view key;
    if (i <= last) {
      key = windowKey(i);
    } else {
      auto k = keyAt(i, buf);
      if (!k) return base::Fail(k.error());
      key = *k;
    }
    if (key != want) break;
    auto rec = readRecord(index_[2 * i + 1]);
    if (!rec) return base::Fail(rec.error());
    out.push_back({std::move(*rec), (index_[2 * i + 1] & kFormFlag) != 0});
  }
  return out;
}

Entry Dict::toEntry(const record& r) const {
  Entry e;
  e.Word = r.word;
  e.Lemma = r.lemma;
  (Info.PronStyle == "ipa" ? e.Phonetic : e.Reading) = r.pron;
  std::string senses;
  senses.reserve(r.senses.size());
  for (std::size_t i = 0; i < r.senses.size(); ++i) {
    if (r.senses[i] == '\\' && i + 1 < r.senses.size() && r.senses[i + 1] == 'n') {
      senses += '\n';
      ++i;
    } else {
      senses += r.senses[i];
    }
  }
  for (const auto& piece : base::Split(senses, "\n")) {
    auto t = base::TrimSpace(piece);
    if (!t.empty()) e.Senses.emplace_back(t);
  }
  e.Tags = Fields(r.tags);
  return e;
}

base::Result<Dict::Got> Dict::get(std::string_view word) const {
  auto hs = hits(dictKey(word));
  if (!hs) return base::Fail(hs.error());
  if (hs->empty()) return Got{};
  const hit& b = best(*hs, word);
  return Got{toEntry(b.rec), b.form};
}

base::Result<std::optional<Entry>> Dict::Get(std::string_view word) const {
  auto g = get(word);
  if (!g) return base::Fail(g.error());
  if (auto st = unchanged(); !st) return base::Fail(st.error());
  return std::move(g->entry);
}

base::Result<Dict::WordResult> Dict::getWord(std::string_view word) const {
  auto g = get(word);
  if (!g) return base::Fail(g.error());
  if (!g->entry) {
    for (const auto& c : deinflect(Info.Source, word)) {
      auto cg = get(c);
      if (cg && cg->entry) return WordResult{std::move(cg->entry), std::string(word)};
    }
    return WordResult{};
  }
  if (g->form) return WordResult{std::move(g->entry), std::string(word)};
  const Entry& e = *g->entry;
  if (!e.Lemma.empty() && !base::EqualFold(e.Lemma, word) && isInflectionStub(e)) {
    auto lg = get(e.Lemma);
    if (lg && lg->entry) return WordResult{std::move(lg->entry), e.Word};
  }
  return WordResult{std::move(g->entry), ""};
}

bool DictResult::Found() const {
  return Main.has_value() || std::any_of(Parts.begin(), Parts.end(), [](const Part& p) { return p.Entry.has_value(); });
}

base::Result<DictResult> Dict::Lookup(std::string_view word) const {
  std::string_view w = LookupForm(word);
  auto main = getWord(w);
  if (!main) return base::Fail(main.error());
  DictResult res{.Main = std::move(main->entry), .InflectedFrom = std::move(main->from), .Dict = &Info};
  if (spaced(Info.Source)) {
    auto parts = SplitParts(w);
    if (parts.size() > 1) {
      for (auto& p : parts) {
        auto pw = getWord(p);
        res.Parts.push_back({p, pw ? std::move(pw->entry) : std::nullopt});
      }
    }
  }
  // Every read above was within the file as it was opened; bytes of another file
  // written over it would still give an answer, a wrong one.
  if (auto st = unchanged(); !st) return base::Fail(st.error());
  return res;
}

}  // namespace zindrel::core
