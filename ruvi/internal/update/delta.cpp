#include "ruvi/internal/update/delta.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "base/jsonparse.hpp"
#include "base/text.hpp"
#include "ruvi/internal/update/root.hpp"

namespace ruvi::update {

constinit const base::Sentinel ErrDamagedPatch("damaged patch");
constinit const base::Sentinel ErrTooLong("too long");

namespace {

constexpr std::string_view kMagic = "ruvi delta 1\n";
constexpr std::size_t kMaxIndex = 16u << 20;
constexpr std::int64_t kMaxSeek = std::int64_t{1} << 40;
constexpr std::size_t kPatchBuf = 32 * 1024;
constexpr std::size_t kControlBuf = 4 * 1024;

// A stream that ends inside a DEFLATE stream or holds invalid codes.
constinit const base::Sentinel errCorrupt("corrupt DEFLATE stream");

base::Status damaged() { return base::Fail("damaged delta update"); }
base::Status damagedPatch() { return base::Fail(base::Error(ErrDamagedPatch)); }

// ---- varints ----

// One unsigned varint from the front of b: its value and length, or nothing.
std::optional<std::pair<std::uint64_t, std::size_t>> uvarint(std::string_view b) {
  std::uint64_t x = 0;
  unsigned shift = 0;
  for (std::size_t i = 0; i < b.size() && i < 10; ++i) {
    const auto c = static_cast<unsigned char>(b[i]);
    if (i == 9 && c > 1) return std::nullopt;
    x |= std::uint64_t(c & 0x7f) << shift;
    if (c < 0x80) return std::pair{x, i + 1};
    shift += 7;
  }
  return std::nullopt;
}

std::int64_t zigzag(std::uint64_t u) {
  const auto v = static_cast<std::int64_t>(u >> 1);
  return (u & 1) ? ~v : v;
}

// ---- readers over the delta file ----

// The n bytes of a file from off, read as a stream.
class sectionReader : public Reader {
 public:
  sectionReader(const ReaderAt& r, std::int64_t off, std::int64_t n) : r_(r), off_(off), left_(n) {}
  base::Result<std::size_t> Read(std::span<char> buf) override {
    if (left_ <= 0 || buf.empty()) return std::size_t{0};
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(left_, static_cast<std::int64_t>(buf.size())));
    auto n = r_.ReadAt(buf.first(want), off_);
    if (!n) return n;
    if (*n == 0) return base::Fail(base::Error(errCorrupt));  // the file is shorter than it said
    off_ += static_cast<std::int64_t>(*n);
    left_ -= static_cast<std::int64_t>(*n);
    return *n;
  }

 private:
  const ReaderAt& r_;
  std::int64_t off_, left_;
};

// Inflates raw DEFLATE (no zlib or gzip framing) read from in. Ends (reads 0) at the
// end of the DEFLATE stream; bytes after it are never read.
class inflater : public Reader {
 public:
  explicit inflater(Reader& in) : in_(in) {
    if (inflateInit2(&z_, -MAX_WBITS) != Z_OK) base::Fatal("inflateInit2 failed");
  }
  ~inflater() override { inflateEnd(&z_); }
  inflater(const inflater&) = delete;
  inflater& operator=(const inflater&) = delete;

  base::Result<std::size_t> Read(std::span<char> buf) override {
    if (done_ || buf.empty()) return std::size_t{0};
    z_.next_out = reinterpret_cast<Bytef*>(buf.data());
    z_.avail_out = static_cast<uInt>(std::min<std::size_t>(buf.size(), 1u << 30));
    const uInt want = z_.avail_out;
    for (;;) {
      // Inflating first, even with no input left: zlib may still hold output for
      // input it has taken, which an earlier, smaller read had no room for.
      const int r = inflate(&z_, Z_NO_FLUSH);
      if (r == Z_STREAM_END) {
        done_ = true;
        break;
      }
      if (r == Z_MEM_ERROR) return base::Fail("out of memory");
      if (r != Z_OK && r != Z_BUF_ERROR) return base::Fail(base::Error(errCorrupt));
      if (z_.avail_out != want) break;
      if (z_.avail_in != 0) return base::Fail(base::Error(errCorrupt));  // no progress with input at hand
      auto n = in_.Read(std::span<char>(in_buf_.data(), in_buf_.size()));
      if (!n) return base::Fail(n.error());
      if (*n == 0) return base::Fail(base::Error(errCorrupt));  // ends inside the stream
      z_.next_in = reinterpret_cast<Bytef*>(in_buf_.data());
      z_.avail_in = static_cast<uInt>(*n);
    }
    return static_cast<std::size_t>(want - z_.avail_out);
  }

 private:
  Reader& in_;
  z_stream z_{};
  bool done_ = false;
  std::array<char, 4096> in_buf_;
};

// Exactly buf.size() bytes, or fewer when the stream ends first: the count read.
base::Result<std::size_t> readFull(Reader& r, std::span<char> buf) {
  std::size_t done = 0;
  while (done < buf.size()) {
    auto n = r.Read(buf.subspan(done));
    if (!n) return n;
    if (*n == 0) break;
    done += *n;
  }
  return done;
}

// ---- the index ----

struct deltaIndex {
  std::string from, version;
  std::vector<deltaEntry> entries;
};

// Member name of j when present and not null.
const nlohmann::json* member(const nlohmann::json& j, const char* name) {
  auto it = j.find(name);
  return it == j.end() || it->is_null() ? nullptr : &*it;
}

bool getString(const nlohmann::json& j, const char* name, std::string& out) {
  auto* m = member(j, name);
  if (!m) return true;
  if (!m->is_string()) return false;
  out = m->get<std::string>();
  return true;
}

bool getInt64(const nlohmann::json& j, const char* name, std::int64_t& out) {
  auto* m = member(j, name);
  if (!m) return true;
  if (m->is_number_unsigned()) {
    if (m->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return false;
    out = static_cast<std::int64_t>(m->get<std::uint64_t>());
    return true;
  }
  if (!m->is_number_integer()) return false;
  out = m->get<std::int64_t>();
  return true;
}

std::optional<deltaIndex> parseIndex(const std::string& text) {
  auto parsed = base::ParseJSON(text, kMaxIndex);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const nlohmann::json& j = *parsed;
  deltaIndex ix;
  if (!getString(j, "from", ix.from) || !getString(j, "version", ix.version)) return std::nullopt;
  if (auto* es = member(j, "entries")) {
    if (!es->is_array()) return std::nullopt;
    for (const auto& je : *es) {
      if (!je.is_object()) return std::nullopt;
      deltaEntry e;
      if (!getString(je, "path", e.path) || !getString(je, "link", e.link) || !getString(je, "sha256", e.sha256) ||
          !getString(je, "from", e.from) || !getInt64(je, "size", e.size) || !getInt64(je, "data", e.data))
        return std::nullopt;
      if (auto* d = member(je, "dir")) {
        if (!d->is_boolean()) return std::nullopt;
        e.dir = d->get<bool>();
      }
      if (auto* m = member(je, "mode")) {
        if (!m->is_number_unsigned() || m->get<std::uint64_t>() > UINT32_MAX) return std::nullopt;
        e.mode = static_cast<std::uint32_t>(m->get<std::uint64_t>());
      }
      ix.entries.push_back(std::move(e));
    }
  }
  return ix;
}

// A slash-separated relative path without empty, "." or ".." elements ("." itself
// when dot is allowed). NUL bytes, which the system would cut the name at, are refused.
bool validPath(std::string_view p, bool dot) {
  if (p == ".") return dot;
  if (p.empty() || p.find('\0') != std::string_view::npos) return false;
  for (std::size_t start = 0;;) {
    const std::size_t end = p.find('/', start);
    const std::string_view el = p.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (el.empty() || el == "." || el == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

// A link text that, taken from the link's folder, stays inside the bundle.
bool linkStaysInside(std::string_view path, std::string_view text) {
  if (text.starts_with('/')) return false;
  const std::string clean = base::CleanPath(parentOf(path) + "/" + std::string(text));
  return clean != ".." && !clean.starts_with("../") && !clean.starts_with('/');
}

base::Status linkOut(const deltaEntry& e) {
  return base::Fail(base::Errorf("delta update link {} points outside the app", base::Quote(e.path)));
}

// The lexical check above cannot see links made through earlier links (Contents/l2
// -> "..", then Contents/l1 -> "l2/.."): once made, a link is judged by where it
// really leads in the new bundle.
base::Status linkLeadsInside(const Root& newRoot, const deltaEntry& e) {
  auto in = newRoot.StaysInside(e.path);
  if (!in) return base::Fail(in.error());
  return *in ? base::Status{} : linkOut(e);
}

// Checks every entry against the file; the first error.
base::Status checkEntries(const deltaIndex& ix, std::int64_t start, std::int64_t size) {
  std::set<std::string_view> seen;
  std::int64_t pos = start;
  for (const auto& e : ix.entries) {
    if (!validPath(e.path, false) || !seen.insert(e.path).second) return damaged();
    if (e.size < 0 || e.data < 0 || e.data > size - pos) return damaged();
    if (e.dir) {
      if (!e.link.empty() || e.size != 0 || e.data != 0 || !e.from.empty()) return damaged();
    } else if (!e.link.empty()) {
      if (e.size != 0 || e.data != 0 || !e.from.empty()) return damaged();
      if (!linkStaysInside(e.path, e.link)) return linkOut(e);
    } else {
      if (!e.from.empty() && !validPath(e.from, true)) return damaged();
      if (e.from.empty() && e.data == 0) return damaged();
    }
    pos += e.data;
  }
  if (pos != size) return damaged();
  return {};
}

// ---- writing ----

// Writes to a file and a SHA-256 digest at once.
class fileHashWriter : public Writer {
 public:
  explicit fileHashWriter(File& f) : f_(f), md_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    if (!md_ || EVP_DigestInit_ex(md_.get(), EVP_sha256(), nullptr) != 1) base::Fatal("SHA-256 unavailable");
  }
  base::Status Write(std::string_view data) override {
    if (auto st = f_.WriteAll(data); !st) return st;
    EVP_DigestUpdate(md_.get(), data.data(), data.size());
    written_ += static_cast<std::int64_t>(data.size());
    return {};
  }
  std::int64_t Written() const { return written_; }
  std::string HexDigest() {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_DigestFinal_ex(md_.get(), d, &n);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < n; ++i) {
      out += hex[d[i] >> 4];
      out += hex[d[i] & 15];
    }
    return out;
  }

 private:
  File& f_;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md_;
  std::int64_t written_ = 0;
};

// Copies r to out in 32 KiB pieces.
base::Status copyAll(Reader& r, Writer& out) {
  std::vector<char> buf(kPatchBuf);
  for (;;) {
    auto n = r.Read(std::span<char>(buf));
    if (!n) return base::Fail(n.error());
    if (*n == 0) return {};
    if (auto st = out.Write(std::string_view(buf.data(), *n)); !st) return st;
  }
}

// The old file named from, opened for reading; it must be a regular file. It is
// looked at (through a descriptor that only names it, inside the bundle) before it
// is opened, so a pipe planted in the old bundle is never opened at all: opening
// its read end, even without blocking, would let a writer waiting on it through.
// The file looked at is the one opened, through that same descriptor.
base::Result<File> openOld(const Root& oldRoot, const std::string& from, std::int64_t& size) {
  auto where = oldRoot.OpenFile(from, O_PATH);
  if (!where) return where;
  struct stat st;
  if (::fstat(where->Fd(), &st) != 0) return base::Fail(base::Errorf("stat {}: {}", from, std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return base::Fail(base::Errorf("{} is not a file", from));
  auto f = File::Open(fmt::format("/proc/self/fd/{}", where->Fd()), O_RDONLY | O_NOCTTY);
  if (!f) return base::Fail(base::Errorf("open {}: {}", from, f.error().Message()));
  if (::fstat(f->Fd(), &st) != 0) return base::Fail(base::Errorf("stat {}: {}", from, std::strerror(errno)));
  size = st.st_size;
  return f;
}

// Reads the old bytes [pos, pos + out.size()), zeros outside the file.
base::Status readOld(const ReaderAt& old, std::int64_t oldSize, std::int64_t pos, std::span<char> out) {
  std::memset(out.data(), 0, out.size());
  const std::int64_t end = pos + static_cast<std::int64_t>(out.size());
  const std::int64_t lo = std::max<std::int64_t>(pos, 0), hi = std::min(end, oldSize);
  if (lo >= hi) return {};
  auto piece = out.subspan(static_cast<std::size_t>(lo - pos), static_cast<std::size_t>(hi - lo));
  auto n = old.ReadAt(piece, lo);
  if (!n) return base::Fail(n.error());
  if (*n != piece.size()) return base::Fail("reading the old file: unexpected end of file");
  return {};
}

// An error of a patch stream: damaged when the stream itself is broken.
base::Status streamError(const base::Error& e) {
  return e.Is(errCorrupt) ? damagedPatch() : base::Fail(e);
}

// Reads control varints through a 4 KiB buffer.
class controlReader {
 public:
  explicit controlReader(Reader& in) : in_(in) {}
  // The next unsigned varint; false (with st set for a foreign error) when there is none.
  bool Next(std::uint64_t& x, base::Status& st) {
    x = 0;
    for (unsigned i = 0, shift = 0; i < 10; ++i, shift += 7) {
      if (pos_ == len_) {
        auto n = in_.Read(std::span<char>(buf_.data(), buf_.size()));
        if (!n) {
          st = streamError(n.error());
          return false;
        }
        if (*n == 0) return false;
        pos_ = 0;
        len_ = *n;
      }
      const auto c = static_cast<unsigned char>(buf_[pos_++]);
      if (i == 9 && c > 1) return false;
      x |= std::uint64_t(c & 0x7f) << shift;
      if (c < 0x80) return true;
    }
    return false;
  }

 private:
  Reader& in_;
  std::array<char, kControlBuf> buf_;
  std::size_t pos_ = 0, len_ = 0;
};

}  // namespace

std::optional<std::size_t> uvarints(std::string_view b, std::initializer_list<std::uint64_t*> places) {
  std::size_t used = 0;
  for (auto* p : places) {
    auto v = uvarint(b.substr(used));
    if (!v) return std::nullopt;
    *p = v->first;
    used += v->second;
  }
  return used;
}

base::Status limitWriter::Write(std::string_view data) {
  if (static_cast<std::uint64_t>(data.size()) > static_cast<std::uint64_t>(std::max<std::int64_t>(n_, 0)))
    return base::Fail(base::Error(ErrTooLong));
  n_ -= static_cast<std::int64_t>(data.size());
  return next_.Write(data);
}

base::Status Patch(Writer& out, std::int64_t newSize, const ReaderAt& old, std::int64_t oldSize, const ReaderAt& patch,
                   std::int64_t patchLen) {
  if (patchLen < 0) return damagedPatch();
  char head[30];
  auto got = patch.ReadAt(std::span<char>(head, static_cast<std::size_t>(std::min<std::int64_t>(patchLen, 30))), 0);
  if (!got) return base::Fail(got.error());
  std::uint64_t n = 0, a = 0, b = 0;
  auto h = uvarints(std::string_view(head, *got), {&n, &a, &b});
  if (!h) return damagedPatch();
  const auto rest = static_cast<std::uint64_t>(patchLen) - *h;
  if (newSize < 0 || n > static_cast<std::uint64_t>(newSize) + 1 || a > rest || b > rest - a) return damagedPatch();

  const auto hl = static_cast<std::int64_t>(*h), al = static_cast<std::int64_t>(a), bl = static_cast<std::int64_t>(b);
  sectionReader controlSrc(patch, hl, al), diffSrc(patch, hl + al, bl), extraSrc(patch, hl + al + bl, patchLen - hl - al - bl);
  inflater controlZ(controlSrc), diff(diffSrc), extra(extraSrc);
  controlReader control(controlZ);
  std::vector<char> diffBuf(kPatchBuf), oldBuf(kPatchBuf);

  std::int64_t pos = 0;
  std::uint64_t left = static_cast<std::uint64_t>(newSize);
  for (std::uint64_t i = 0; i < n; ++i) {
    std::uint64_t x = 0, y = 0, zu = 0;
    base::Status st;
    if (!control.Next(x, st) || !control.Next(y, st) || !control.Next(zu, st)) return st ? damagedPatch() : st;
    if (x > left || y > left - x) return damagedPatch();
    left -= x + y;
    while (x > 0) {
      const auto c = static_cast<std::size_t>(std::min<std::uint64_t>(x, kPatchBuf));
      auto d = readFull(diff, std::span<char>(diffBuf.data(), c));
      if (!d) return streamError(d.error());
      if (*d != c) return damagedPatch();
      if (auto rs = readOld(old, oldSize, pos, std::span<char>(oldBuf.data(), c)); !rs) return rs;
      for (std::size_t j = 0; j < c; ++j)
        diffBuf[j] = static_cast<char>(static_cast<unsigned char>(diffBuf[j]) + static_cast<unsigned char>(oldBuf[j]));
      if (auto ws = out.Write(std::string_view(diffBuf.data(), c)); !ws) return ws;
      pos += static_cast<std::int64_t>(c);  // at most 2^40 + newSize: no overflow
      x -= c;
    }
    while (y > 0) {
      const auto c = static_cast<std::size_t>(std::min<std::uint64_t>(y, kPatchBuf));
      auto e = readFull(extra, std::span<char>(diffBuf.data(), c));
      if (!e) return streamError(e.error());
      if (*e != c) return damagedPatch();
      if (auto ws = out.Write(std::string_view(diffBuf.data(), c)); !ws) return ws;
      y -= c;
    }
    const __int128 next = static_cast<__int128>(pos) + zigzag(zu);
    if (next < -kMaxSeek || next > kMaxSeek) return damagedPatch();
    pos = static_cast<std::int64_t>(next);
  }
  if (left != 0) return damagedPatch();
  return {};
}

base::Status applyFile(const ReaderAt& file, std::int64_t off, const Root& oldRoot, const Root& newRoot,
                       const deltaEntry& e) {
  auto f = newRoot.OpenFile(e.path, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, (e.mode & 0777) | 0200);
  if (!f) return base::Fail(f.error());
  fileHashWriter sink(*f);
  limitWriter out(sink, e.size);
  base::Status st;
  if (e.from.empty()) {
    sectionReader block(file, off, e.data);
    inflater z(block);
    st = copyAll(z, out);
  } else {
    std::int64_t oldSize = 0;
    auto old = openOld(oldRoot, e.from, oldSize);
    if (!old) return base::Fail(old.error());
    if (e.data == 0) {
      st = copyAll(*old, out);
    } else {
      // The block as a file of its own, read in place.
      struct section : ReaderAt {
        const ReaderAt& r;
        std::int64_t off, n;
        section(const ReaderAt& r, std::int64_t off, std::int64_t n) : r(r), off(off), n(n) {}
        base::Result<std::size_t> ReadAt(std::span<char> buf, std::int64_t at) const override {
          if (at < 0 || at >= n) return std::size_t{0};
          return r.ReadAt(buf.first(static_cast<std::size_t>(std::min<std::int64_t>(n - at, static_cast<std::int64_t>(buf.size())))), off + at);
        }
      } block(file, off, e.data);
      st = Patch(out, e.size, *old, oldSize, block, e.data);
    }
  }
  if (st) st = f->Close();
  if (!st) {
    if (st.error().Is(ErrDamagedPatch) || st.error().Is(ErrTooLong))
      return base::Fail(base::Errorf("the delta update made {} wrong", e.path));
    return st;
  }
  if (sink.Written() != e.size || sink.HexDigest() != e.sha256)
    return base::Fail(base::Errorf("the delta update made {} wrong", e.path));
  return {};
}

base::Status ApplyDelta(const ReaderAt& file, std::int64_t size, std::string_view from, std::string_view version,
                        const std::string& oldDir, const base::Folder& newParent, const std::string& newName) {
  // First phase: the whole file is checked; nothing is written.
  char head[23];
  auto got = file.ReadAt(std::span<char>(head, static_cast<std::size_t>(std::clamp<std::int64_t>(size, 0, 23))), 0);
  if (!got) return base::Fail(got.error());
  if (*got < kMagic.size() || std::string_view(head, kMagic.size()) != kMagic) return base::Fail("not a delta update");
  std::uint64_t l = 0;
  auto k = uvarints(std::string_view(head, *got).substr(kMagic.size()), {&l});
  const std::int64_t afterLen = size - static_cast<std::int64_t>(kMagic.size()) - static_cast<std::int64_t>(k.value_or(0));
  if (!k || l > static_cast<std::uint64_t>(afterLen)) return damaged();
  const std::int64_t indexAt = static_cast<std::int64_t>(kMagic.size() + *k);
  std::optional<deltaIndex> ix;
  {
    sectionReader src(file, indexAt, static_cast<std::int64_t>(l));
    inflater z(src);
    auto text = ReadAtMost(z, kMaxIndex + 1);
    if (!text || text->size() > kMaxIndex) return damaged();
    ix = parseIndex(*text);
    if (!ix) return damaged();
  }
  if (ix->from != from || ix->version != version)
    return base::Fail(base::Errorf("the delta updates {} to {}, not {} to {}", ix->from, ix->version, from, version));
  const std::int64_t dataAt = indexAt + static_cast<std::int64_t>(l);
  if (auto st = checkEntries(*ix, dataAt, size); !st) return st;

  // Second phase: the new bundle, through confined roots.
  const bool oneName = !newName.empty() && newName.find('/') == std::string::npos;
  if (!oneName || ::mkdirat(newParent.fd(), newName.c_str(), kFolderMode) != 0)  // files: by name in a folder held open
    return base::Fail(base::Errorf("mkdir {}: {}", newParent.PathOf(newName), std::strerror(oneName ? errno : EINVAL)));
  auto oldRoot = Root::Open(oldDir);  // files: the installed bundle, read only
  if (!oldRoot) return base::Fail(oldRoot.error());
  // Nothing is written through a link of the new bundle: each entry lands at its own
  // path, so no order of entries can place one through a link made before it.
  auto newRoot = Root::OpenIn(newParent, newName, Links::Refused);
  if (!newRoot) return base::Fail(newRoot.error());
  std::vector<const deltaEntry*> links;
  auto built = [&]() -> base::Status {
    std::int64_t pos = dataAt;
    for (const auto& e : ix->entries) {
      if (const std::string parent = parentOf(e.path); parent != ".")
        if (auto st = newRoot->MkdirAll(parent, kFolderMode); !st) return st;
      base::Status st;
      if (e.dir) {
        st = newRoot->MkdirAll(e.path, kFolderMode);
      } else if (!e.link.empty()) {
        st = newRoot->Symlink(e.link, e.path);  // files: by name inside the new bundle's root
        if (st) links.push_back(&e);
        if (st) st = linkLeadsInside(*newRoot, e);
      } else {
        st = applyFile(file, pos, *oldRoot, *newRoot, e);
      }
      if (!st) return st;
      pos += e.data;
    }
    // A later link can change where an earlier one leads: all are judged again.
    for (const deltaEntry* e : links)
      if (auto st = linkLeadsInside(*newRoot, *e); !st) return st;
    return {};
  }();
  // Links are the only entries that can lead out of the folder (alone, or together
  // with links made later): a failed build leaves none.
  if (!built)
    for (auto e = links.rbegin(); e != links.rend(); ++e) (void)newRoot->RemoveLink((*e)->path);  // files: by name inside the new bundle's root
  return built;
}

}  // namespace ruvi::update
