#include "internal/core/download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <openssl/evp.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <nlohmann/json.hpp>

#include "base/files/folder.hpp"
#include "base/files/leftovers.hpp"
#include "base/http.hpp"
#include "base/jsonparse.hpp"
#include "base/text.hpp"
#include "internal/core/kindreader.hpp"

namespace zindrel::core {

namespace {

using Steady = std::chrono::steady_clock;

constexpr std::size_t kBufSize = 256 * 1024;
constexpr const char* kDefaultBase = "https://dl.zindrel.app/dicts/";

// One client for the catalogue and every download: 30 s for the headers, no limit
// on the body (a dictionary may take long; the caller's context bounds it). Never
// destroyed: a download left running past the quit's join still uses it at exit.
const base::http::Client& DictClient() {
  static const auto& client = *new const base::http::Client({.connect_timeout = std::chrono::seconds(30),
                                                             .header_timeout = std::chrono::seconds(30)});
  return client;
}

base::Error SysError(std::string_view op, const std::string& path) {
  return base::Errorf("{} {}: {}", op, path, std::strerror(errno));
}

using WriteFn = ssize_t (*)(int, const void*, std::size_t);
std::atomic<WriteFn> unpackWriteFn{&::write};

base::Status WriteAll(int fd, const char* p, std::size_t n, const std::string& path,
                      WriteFn write = &::write) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return base::Fail(SysError("write", path));
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return {};
}

// The first byte position of a "Content-Range: bytes A-B/T" value, or -1.
std::int64_t RangeStart(std::string_view v) {
  if (!v.starts_with("bytes ")) return -1;
  v.remove_prefix(6);
  std::int64_t start = -1;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), start);
  if (ec != std::errc() || p == v.data() + v.size() || *p != '-') return -1;
  return start;
}


// The part file name in dir, open for writing, to be resumed: only a regular file
// of this folder alone. Anything else there is replaced as a name, never followed
// nor opened (a FIFO's open would wait for a writer): a link (left by anyone who
// can write the folder), a second name of a file that may live elsewhere (a hard
// link), a FIFO, a socket or a device is removed by name, and the download starts
// over in a new file. A folder there may hold files of someone's and is not the
// program's to empty: EISDIR.
base::FileResult<base::FileHandle> OpenPart(const base::Folder& dir, const std::string& name) {
  struct stat st {};
  auto opened = dir.OpenFile(name, O_WRONLY | O_CREAT | O_NOFOLLOW, 0644, &st);
  if (opened && st.st_nlink <= 1) return opened;
  if (!opened && opened.error().code != ELOOP && opened.error().code != EINVAL) return opened;
  if (::fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
    return std::unexpected(base::FileError{EISDIR, fmt::format("open {}: a folder is in its place", dir.PathOf(name))});
  if (auto gone = dir.RemoveName(name); !gone) return std::unexpected(std::move(gone.error()));
  return dir.CreateFresh(name, O_WRONLY, 0644);
}

// Eight characters of the base32 alphabet the program's hidden temporary names are
// known by (see base::HiddenTempName), from the system's random source.
std::string RandomName() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::random_device random;
  std::uint64_t bits = std::uint64_t{random()} << 32 | random();
  std::string out(8, 'A');
  for (char& c : out) {
    c = kAlphabet[bits & 31];
    bits >>= 5;
  }
  return out;
}

// A new file for name's sake in dir, open with flags, under a name of its own that
// no one can foresee (base::HiddenTempName: a leftover is cleared at the next
// start), made exclusively and never through a link: nothing anyone put at a name
// beforehand is opened or stands in the way.
base::FileResult<base::TempFile> CreateHidden(const base::Folder& dir, const std::string& name, int flags,
                                              mode_t mode) {
  for (int tries = 0; tries < 16; ++tries) {
    const std::string tmp = base::HiddenTempName(name, RandomName());
    struct stat st {};
    auto made = dir.OpenFile(tmp, flags | O_CREAT | O_EXCL | O_NOFOLLOW, mode, &st);
    if (made) return base::TempFile{std::move(*made), dir.PathOf(tmp), base::IDOf(st)};
    if (made.error().code != EEXIST) return std::unexpected(std::move(made.error()));
  }
  return std::unexpected(base::FileError{EEXIST, fmt::format("create {}: no free name beside it", dir.PathOf(name))});
}

}  // namespace

void to_json(nlohmann::json& j, const CatalogDict& d) {
  to_json(j, static_cast<const DictInfo&>(d));
  j["file"] = d.File;
  j["size"] = d.Size;
  j["installed_size"] = d.InstalledSize;
  j["sha256"] = d.SHA256;
}

void to_json(nlohmann::json& j, const DictCatalog& c) { j = nlohmann::json{{"dicts", c.Dicts}}; }

namespace {

// Reads a catalogue, {"dicts": [{the members of a DictInfo, "file", "size",
// "installed_size", "sha256"}, ...]}, into a DictCatalog as the parser goes, with no
// document tree (see KindReader): its tree would take some thirty times the text.
// Unknown members are skipped; null leaves a member as it was; a value of another
// type fails the catalogue.
class CatalogReader final : public KindReader {
 public:
  explicit CatalogReader(DictCatalog& c) : c_(c) {}
  // Worded as the JSON library words its errors, as the catalogue's errors have been.
  std::string Error() const {
    if (error_.empty()) return "catalogue is not JSON";
    return fromParser_ || counted_ ? error_ : "[json.exception.type_error.302] " + error_;
  }

 private:
  // Where a value met stands: at the top, a member of the top object, an item of
  // the list, a member of an entry; anything deeper is skipped.
  static constexpr int kOutside = 0, kTop = 1, kList = 2, kEntry = 3;

  bool Key(string_t& k) override {
    if (skip_ < 0 && (depth_ == kTop || depth_ == kEntry)) key_ = k;
    return true;
  }
  bool Open(bool object) override {
    if (skip_ < 0) {
      if (depth_ == kOutside && !object) return Fail("catalogue is not a JSON object");
      if (depth_ == kTop && key_ != "dicts") skip_ = depth_;
      if (depth_ == kTop && key_ == "dicts" && object) return Fail("\"dicts\" is not a list");
      if (depth_ == kList) {
        if (!object) return Fail("header is not a JSON object");
        if (!AddEntry()) return false;
      }
      if (depth_ == kEntry) {
        if (!Member(JSONKind::kOther)) return false;
        skip_ = depth_;
      }
    }
    ++depth_;
    return true;
  }
  bool Close() override {
    if (--depth_ == skip_) skip_ = -1;
    return true;
  }
  bool Value(JSONKind kind, std::int64_t n, string_t* text) override {
    if (skip_ >= 0) return true;
    switch (depth_) {
      case kOutside: return kind == JSONKind::kNull || Fail("catalogue is not a JSON object");
      case kTop: return key_ != "dicts" || kind == JSONKind::kNull || Fail("\"dicts\" is not a list");
      case kList:
        if (kind != JSONKind::kNull) return Fail("header is not a JSON object");
        return AddEntry();
      default: return Member(kind, n, text);
    }
  }
  bool AddEntry() {
    if (c_.Dicts.size() >= kMaxCatalogEntries) {
      counted_ = true;
      return Fail(fmt::format("词典列表条目过多（超过 {} 条）", kMaxCatalogEntries));
    }
    c_.Dicts.emplace_back();
    return true;
  }
  bool Member(JSONKind kind, std::int64_t n = 0, string_t* text = nullptr) {
    CatalogDict& d = c_.Dicts.back();
    if (kind == JSONKind::kNull) return true;
    if (key_ == "file" || key_ == "sha256") {
      if (kind != JSONKind::kString) return Fail(fmt::format("\"{}\" is not a string", key_));
      (key_ == "file" ? d.File : d.SHA256) = std::move(*text);
      return true;
    }
    if (key_ == "size" || key_ == "installed_size") {
      if (kind != JSONKind::kInteger) return Fail(fmt::format("\"{}\" is not a 64-bit integer", key_));
      (key_ == "size" ? d.Size : d.InstalledSize) = n;
      return true;
    }
    return ReadInfoMember(d, key_, kind, n, text, error_);
  }
  DictCatalog& c_;
  int depth_ = kOutside;
  int skip_ = -1;  // the depth of the container being skipped, -1 when none
  std::string key_;
  bool counted_ = false;  // error_ is the count's, worded already
};

}  // namespace

bool plainName(std::string_view s) {
  if (s.empty() || s == "." || s == "..") return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string DictPartName(const CatalogDict& d) { return fmt::format("{}-{}{}", d.ID, d.Version, kDictPartSuffix); }

std::string DictBaseURL() {
  const char* env = std::getenv("ZINDREL_DICT_URL");
  if (!env || !*env) return kDefaultBase;
  std::string base = env;
  if (base.ends_with('/')) base.pop_back();
  return base + "/";
}

base::Result<DictCatalog> FetchDictCatalog(const base::Context& ctx, std::string_view base) {
  auto [tctx, cancel] = ctx.WithTimeout(std::chrono::seconds(20));
  struct Release {
    std::function<void()> fn;
    ~Release() { fn(); }
  } release{cancel};

  auto resp = DictClient().Send(tctx, {.url = std::string(base) + "dicts.json", .headers = {{"Cache-Control", "no-cache"}}});
  if (!resp) return base::Fail(resp.error());
  if (resp->Status() != 200) return base::Fail(base::Errorf("HTTP {}", resp->Status()));
  auto body = resp->ReadAll(kCatalogLimit);
  if (!body) return base::Fail(body.error());
  return DecodeDictCatalog(*body);
}

base::Result<DictCatalog> DecodeDictCatalog(std::string_view text) {
  // The first JSON value is the catalogue; a body cut at the limit fails to decode.
  // An allocation that fails on the way (a string, the list) fails the decoding alone.
  try {
    DictCatalog c;
    CatalogReader reader(c);
    // Its length is the reader's: kCatalogLimit fetched, kMaxCatalogFile on disk.
    auto st = base::ReadJSON(text, {.maxBytes = text.size(), .strict = false}, reader);
    if (!st && st.error().Is(base::ErrJSONTooDeep))
      return base::Fail(base::Wrapf(st.error(), "词典列表嵌套过深（超过 {} 层）", base::kMaxJSONDepth));
    if (!st) return base::Fail(reader.Error());
    return c;
  } catch (const std::bad_alloc&) {
    return base::Fail("词典列表太大，内存不足");
  }
}

namespace {

// Why a download stopped at its bound: the catalogue's size, or the most a
// download without one may take.
base::Error DownloadTooLong(std::int64_t size, std::int64_t bound) {
  if (size > 0) return base::Errorf("下载的文件超过词典列表所说的 {} 字节", bound);
  return base::Errorf("下载的文件超过 {} 字节，不像是词典", bound);
}

// The part file name in dir, open as f, filled from url: resumed from its end, and
// done at once when it holds size bytes (size 0 or less: unknown). It holds at most
// bound bytes (size when known): a body that would pass it stops there and the
// part is removed.
base::Status fetchInto(const base::Context& ctx, const std::string& url, const base::Folder& dir,
                       const std::string& name, const base::FileHandle& f, std::int64_t size, std::int64_t bound,
                       const DictProgress& progress) {
  const std::string path = dir.PathOf(name);
  struct stat partStat {};
  if (::fstat(f.get(), &partStat) != 0) return base::Fail(SysError("stat", path));
  off_t end = ::lseek(f.get(), 0, SEEK_END);
  if (end < 0) return base::Fail(SysError("seek", path));
  std::int64_t have = end;
  if (size > 0 && have == size) return {};

  auto restart = [&]() -> base::Status {
    if (::ftruncate(f.get(), 0) != 0) return base::Fail(SysError("truncate", path));
    if (::lseek(f.get(), 0, SEEK_SET) < 0) return base::Fail(SysError("seek", path));
    have = 0;
    return {};
  };
  // A part longer than the whole download cannot be resumed: it would fail the
  // length check (or pass the bound) on every attempt.
  if (have > bound) {
    if (auto st = restart(); !st) return st;
  }

  std::optional<base::http::Response> resp;
  // At most two requests: a resumption the server refuses (416) or answers from
  // another position starts over once from zero, without a Range.
  while (true) {
    const bool resuming = have > 0;
    base::http::Request req{.url = url};
    if (resuming) req.headers.push_back({"Range", fmt::format("bytes={}-", have)});
    auto r = DictClient().Send(ctx, req);
    if (!r) return base::Fail(r.error());
    int status = r->Status();
    if (resuming && (status == 416 || (status == 206 && RangeStart(r->Header("Content-Range")) != have))) {
      if (auto st = restart(); !st) return st;
      continue;
    }
    if (status == 200) {
      if (auto st = restart(); !st) return st;
    } else if (status != 206) {
      return base::Fail(base::Errorf("HTTP {}", status));
    }
    resp = std::move(*r);
    break;
  }

  // A body announced past the bound would only stop there: it is refused before any
  // of it is fetched, and the part goes as at the bound. The length is the server's
  // claim, up to the largest a header may state; have is within the bound, so
  // neither the test nor the total can overflow.
  const std::int64_t announced = resp->ContentLength();
  if (announced > bound - have) {
    (void)dir.RemoveIfSame(name, base::IDOf(partStat));
    return base::Fail(DownloadTooLong(size, bound));
  }
  std::int64_t total = size;
  if (size <= 0 && announced > 0) total = have + announced;

  std::int64_t done = have;
  std::optional<Steady::time_point> last;  // unset: the first piece is always reported
  std::unique_ptr<char[]> buf(new char[kBufSize]);
  while (true) {
    auto n = resp->Read(std::span<char>(buf.get(), kBufSize));
    if (!n) return base::Fail(n.error());
    if (*n == 0) break;
    if (static_cast<std::int64_t>(*n) > bound - done) {
      (void)dir.RemoveIfSame(name, base::IDOf(partStat));
      return base::Fail(DownloadTooLong(size, bound));
    }
    if (auto st = WriteAll(f.get(), buf.get(), *n, path); !st) return st;
    done += static_cast<std::int64_t>(*n);
    if (progress && (!last || Steady::now() - *last > std::chrono::milliseconds(100))) {
      progress(done, total);
      last = Steady::now();
    }
  }
  if (progress) progress(done, total);
  if (total > 0 && done != total) return base::Fail(base::Errorf("下载不完整（{} / {} 字节）", done, total));
  return {};
}

}  // namespace

namespace {

// Unpacks the gzip file srcName in dir (members one after another read as one
// stream) into the new file open as out (dst in messages), at most limit bytes
// (claimed: the catalogue's size); gives the SHA-256 of what was written as
// lower-case hexadecimal. Stops with ctx's error when ctx ends first (a large file
// takes a while). Output that does not begin with magic fails with ErrNotDict
// before any of it is written: a gzip of zeros would otherwise fill the disk up to
// the bound before the dictionary check could refuse it. What was written is the
// caller's to remove.
base::Result<std::string> Unpack(const base::Context& ctx, const base::Folder& dir, const std::string& srcName,
                                 int out, const std::string& dst, std::int64_t limit, bool claimed,
                                 std::string_view magic) {
  const std::string src = dir.PathOf(srcName);
  // The part file is the program's own: a link put in its place is not read.
  auto in = dir.OpenFile(srcName, O_RDONLY | O_NOFOLLOW);
  if (!in) return base::Fail(in.error().AsError());

  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return base::Fail("gzip: cannot start the decoder");
  std::unique_ptr<z_stream, void (*)(z_stream*)> zguard(&zs, [](z_stream* z) { inflateEnd(z); });
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) return base::Fail("sha256: cannot start");

  auto fail = [](base::Error e) -> base::Result<std::string> { return base::Fail(std::move(e)); };

  std::unique_ptr<unsigned char[]> inbuf(new unsigned char[kBufSize]);
  std::unique_ptr<unsigned char[]> outbuf(new unsigned char[kBufSize]);
  bool member_open = false;  // inside a gzip member (its end not yet seen)
  bool any = false;          // at least one member ended
  bool flushing = false;     // the last call filled the output: more may be pending
  std::int64_t written = 0;
  while (true) {
    if (auto err = ctx.Err()) return fail(*err);
    if (zs.avail_in == 0 && !flushing) {
      ssize_t n = ::read(in->get(), inbuf.get(), kBufSize);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(SysError("read", src));
      }
      if (n == 0) break;
      zs.next_in = inbuf.get();
      zs.avail_in = static_cast<uInt>(n);
    }
    if (!member_open) {
      // Another member follows the one that ended: read on as one stream.
      if (any) inflateReset(&zs);
      member_open = true;
    }
    zs.next_out = outbuf.get();
    zs.avail_out = kBufSize;
    int rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
      return fail(base::Errorf("gzip: {}", zs.msg ? zs.msg : "invalid data"));
    std::size_t produced = kBufSize - zs.avail_out;
    if (produced > 0) {
      // Nothing past the bound is written: a small gzip may unpack to any size.
      if (static_cast<std::int64_t>(produced) > limit - written)
        return fail(claimed ? base::Errorf("解压后超过词典列表所说的 {} 字节", limit)
                            : base::Errorf("解压后超过 {} 字节，不像是词典", limit));
      // The magic may come in pieces: each one is held to the part of it it covers.
      if (written < static_cast<std::int64_t>(magic.size())) {
        const auto at = static_cast<std::size_t>(written);
        const std::size_t k = std::min(produced, magic.size() - at);
        if (std::string_view(reinterpret_cast<const char*>(outbuf.get()), k) != magic.substr(at, k))
          return fail(base::Wrapf(ErrNotDict, "解压出的内容开头不是词典文件的标记"));
      }
      written += static_cast<std::int64_t>(produced);
      if (auto st = WriteAll(out, reinterpret_cast<const char*>(outbuf.get()), produced, dst, unpackWriteFn.load()); !st)
        return fail(st.error());
      EVP_DigestUpdate(md.get(), outbuf.get(), produced);
    }
    flushing = zs.avail_out == 0;
    if (rc == Z_STREAM_END) {
      member_open = false;
      any = true;
      flushing = false;
    }
  }
  if (!any) return fail(base::Error(member_open ? "unexpected EOF" : "EOF"));
  if (member_open) return fail(base::Error("unexpected EOF"));

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(md.get(), digest, &len);
  return base::HexLower(std::span<const unsigned char>(digest, len));
}

}  // namespace

void SetUnpackWriteForTest(ssize_t (*write)(int, const void*, std::size_t)) {
  unpackWriteFn = write ? write : WriteFn{&::write};
}

base::Result<std::unique_ptr<Dict>> DownloadDict(const base::Context& ctx, std::string_view base,
                                                 const CatalogDict& d, base::Level& dir,
                                                 const DictProgress& progress) {
  return downloadDict(ctx, base, d, dir, progress, DictLimits{});
}

base::Result<std::unique_ptr<Dict>> downloadDict(const base::Context& ctx, std::string_view base,
                                                 const CatalogDict& d, base::Level& dir,
                                                 const DictProgress& progress, const DictLimits& limits) {
  // Id and version come from the downloaded catalogue and become file names:
  // nothing may be written, renamed or deleted outside dir.
  if (!plainName(d.ID)) return base::Fail(base::Errorf("词典编号不合法：{}", base::Quote(d.ID)));
  if (!plainName(d.Version)) return base::Fail(base::Errorf("词典版本不合法：{}", base::Quote(d.Version)));
  // An entry claiming more than a dictionary may be would only fail at the bound.
  if (d.Size > limits.download)
    return base::Fail(base::Errorf("词典太大：下载有 {} 字节，至多 {} 字节", d.Size, limits.download));
  if (d.InstalledSize > limits.unpacked)
    return base::Fail(base::Errorf("词典太大：解压后有 {} 字节，至多 {} 字节", d.InstalledSize, limits.unpacked));
  // Every file of the download is made, moved and removed by name in the folder the
  // level gives: never in a folder put in its place, nor through a link on the way
  // (or put there meanwhile).
  auto held = dir.Use();
  if (!held) return base::Fail(held.error().AsError());
  const base::Folder& folder = **held;

  // The part, resumed under the name its entry gives; where a folder stands there,
  // under a name of its own, not resumed and removed when the download ends.
  std::string part = DictPartName(d);
  std::optional<base::FileID> ownPart;
  auto opened = OpenPart(folder, part);
  if (!opened && opened.error().code == EISDIR) {
    auto made = CreateHidden(folder, part, O_WRONLY, 0644);
    if (!made) return base::Fail(made.error().AsError());
    part = base::NameOf(made->path);
    ownPart = made->id;
    opened = std::move(made->file);
  }
  if (!opened) return base::Fail(opened.error().AsError());
  auto dropPart = [&] {
    if (ownPart) (void)folder.RemoveIfSame(part, *ownPart);
    else (void)folder.RemoveName(part);
  };
  if (auto st = fetchInto(ctx, std::string(base) + d.File, folder, part, *opened, d.Size,
                          d.Size > 0 ? d.Size : limits.download, progress);
      !st) {
    if (ownPart) dropPart();
    return base::Fail(st.error());
  }
  opened = base::FileHandle();

  // Unpacked under a name no one can take first, read back from the same descriptor.
  const std::string name = d.ID + ".zrd";
  auto out = CreateHidden(folder, name, O_RDWR, 0666);
  if (!out) return base::Fail(out.error().AsError());
  const std::string tmp = base::NameOf(out->path);
  auto dropTmp = [&] { (void)folder.RemoveIfSame(tmp, out->id); };
  const std::int64_t installed = d.InstalledSize > 0 ? d.InstalledSize : limits.unpacked;
  auto sum = Unpack(ctx, folder, part, out->file.get(), out->path, installed, d.InstalledSize > 0, kDictMagic);
  if (!sum) {
    dropTmp();
    // Stopped by a cancel or a quit: the complete download waits for the next attempt.
    if (ctx.Done() && !ownPart) return base::Fail(sum.error());
    dropPart();
    if (ctx.Done()) return base::Fail(sum.error());
    if (sum.error().Is(ErrNotDict))
      return base::Fail(base::Wrapf(sum.error(), "下载的文件不是可用的词典：{}", sum.error().Message()));
    return base::Fail(base::Wrapf(sum.error(), "解压失败：{}", sum.error().Message()));
  }
  dropPart();
  if (!d.SHA256.empty() && base::ToLowerASCII(d.SHA256) != *sum) {
    dropTmp();
    return base::Fail("校验失败，请重新下载");
  }
  // Without a digest anything that unpacks is taken: what does not open as a
  // dictionary would take the place of the one installed, and its disk, while no
  // lookup could use it and no list would show it to be removed. One of another id
  // would be filed under that id at the next start, hiding the file of that name.
  // Opened once, from the file written: what is checked is what is installed and
  // handed on.
  auto dict = OpenDict(out->file.get(), out->path);
  if (!dict || (*dict)->Info.ID != d.ID) {
    dropTmp();
    if (!dict) return base::Fail(base::Wrapf(dict.error(), "下载的文件不是可用的词典：{}", dict.error().Message()));
    return base::Fail(base::Errorf("下载的文件不是可用的词典：文件里是另一部词典（{}）", base::Quote((*dict)->Info.ID)));
  }
  // Only the file unpacked above is installed: a link put in its place meanwhile
  // is not moved into the folder as the dictionary.
  if (auto moved = folder.RenameIfSame(tmp, name, out->id); !moved) {
    dropTmp();
    return base::Fail(moved.error().AsError());
  }
  (*dict)->Renamed(out->file.get(), folder.PathOf(name));
  return std::move(*dict);
}

}  // namespace zindrel::core
