#include "ruvi/updater.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <utility>
#include <vector>

#include "base/http.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "ruvi/app.hpp"
#include "ruvi/launch.hpp"
#include "ruvi/protocol.hpp"
#include "ruvi/internal/update/archive.hpp"
#include "ruvi/internal/update/delta.hpp"
#include "ruvi/internal/update/root.hpp"
#include "ruvi/internal/update/version.hpp"
#include "ruvi/transfer/url.hpp"

namespace ruvi {

constinit const base::Sentinel ErrUpdatesDisabled("ruvi: updates are not enabled for this build");

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kUserAgent = "Ruvi/0.5.5";

struct startOverride {
  std::mutex mu;
  std::optional<internal::UpdaterStart> value;
};

startOverride& startHolder() {
  static auto* s = new startOverride;
  return *s;
}

base::Error checkError(const base::Error& e) {
  return base::Wrapf(e, "ruvi: checking for updates: {}", e.Message());
}

// A folder made with mkdtemp from pattern (which ends in "XXXXXX"); the error
// names the pattern with "*" where the random part goes.
base::Result<std::string> makeTempDir(std::string pattern) {
  if (::mkdtemp(pattern.data())) return pattern;  // files: a new folder of its own, made exclusively
  const int err = errno;
  pattern.replace(pattern.size() - 6, 6, "*");
  return base::Fail(base::Errorf("mkdirtemp {}: {}", pattern, std::strerror(err)));
}

// Removes the staging folder with everything in it on every way out.
struct removeOnExit {
  std::string path;
  ~removeOnExit() {
    std::error_code ec;
    fs::remove_all(path, ec);  // files: the staging folder this run made (links in it are removed, not followed)
  }
};

base::Status checkSize(std::int64_t size) {
  if (size < 1 || size > kMaxUpdateSize) return base::Fail(base::Errorf("invalid size {}", size));
  return {};
}

// Reads at most n bytes of r.
class limitedReader : public update::Reader {
 public:
  limitedReader(update::Reader& r, std::int64_t n) : r_(r), left_(n) {}
  base::Result<std::size_t> Read(std::span<char> buf) override {
    if (left_ <= 0) return std::size_t{0};
    if (static_cast<std::int64_t>(buf.size()) > left_) buf = buf.first(static_cast<std::size_t>(left_));
    auto n = r_.Read(buf);
    if (n) left_ -= static_cast<std::int64_t>(*n);
    return n;
  }

 private:
  update::Reader& r_;
  std::int64_t left_;
};

const base::http::Client& updateClient() {
  // No overall time limit (the context ends a transfer); every redirect is held
  // to the rule of the first address. Never destroyed: a download left running past
  // the quit's join still uses it at exit.
  static const auto& client = *new const base::http::Client({.gzip = true, .check_redirect = downloadAllowed});
  return client;
}

// errno values by which a file system says it cannot exchange two names.
bool exchangeUnsupported(int err) { return err == EINVAL || err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP; }

int exchangeFolders(const char* a, const char* b) {
#ifdef __APPLE__
  return ::renamex_np(a, b, RENAME_SWAP);
#else
  return ::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE);  // files: the installed bundle, swapped
#endif
}

int renameFolder(const char* from, const char* to) {
  return ::rename(from, to);  // files: the installed bundle, moved as the update asks
}

base::Error renameError(std::string_view op, const std::string& a, const std::string& b, int err) {
  return base::Errorf("{} {} {}: {}", op, a, b, std::strerror(err));
}

}  // namespace

namespace internal {

UpdaterStart updaterStart() {
  auto& s = startHolder();
  {
    std::lock_guard lock(s.mu);
    if (s.value) return *s.value;
  }
  return {executableAtStart(), std::string(packagedMarker)};
}

void setUpdaterStart(std::optional<UpdaterStart> v) {
  auto& s = startHolder();
  std::lock_guard lock(s.mu);
  s.value = std::move(v);
}

}  // namespace internal

// ---- the module ----

bool UpdaterModule::Enabled() const {
  const auto settings = internal::buildSettings();
  if (settings.UpdateFeed.empty() || settings.UpdateKey.empty()) return false;
  // A release build, or a development build told it runs as production.
  if (internal::isDevFor(internal::updaterStart().marker, std::getenv("RUVI_ENV"))) return false;
  auto target = installTarget();
  if (!target) return false;
  // The installation writes beside the bundle: try it.
  auto probe = makeTempDir((fs::path(*target).parent_path() / ".ruvi-update-XXXXXX").string());
  if (!probe) return false;
  ::rmdir(probe->c_str());  // files: the empty probe folder just made
  return true;
}

base::Result<std::optional<Update>> UpdaterModule::Check(const base::Context& ctx) const {
  if (!Enabled()) return base::Fail(ErrUpdatesDisabled);
  const auto settings = internal::buildSettings();
  return checkUpdate(ctx, settings.UpdateFeed, settings.UpdateKey, App.Version());
}

base::Result<std::optional<Update>> checkUpdate(const base::Context& ctx, const std::string& feed,
                                                const std::string& key, const std::string& current) {
  auto address = update::ResolveFeed(ctx, feed, httpGet);
  if (!address) return base::Fail(checkError(address.error()));
  auto body = httpGet(ctx, *address);
  if (!body) return base::Fail(checkError(body.error()));
  // A document that does not end within the limit is cut, and fails to decode.
  auto text = update::ReadAtMost(**body, kFeedLimit);
  body->reset();
  if (!text) return base::Fail(checkError(text.error()));
  auto m = update::ParseManifest(*text);
  if (!m) return base::Fail(checkError(m.error()));
  if (m->Version.empty() || m->URL.empty() || m->Signature.empty())
    return base::Fail("ruvi: checking for updates: incomplete manifest");
  if (update::Compare(m->Version, current) <= 0) return std::optional<Update>();
  Update u;
  u.Version = m->Version;
  u.Notes = m->Notes;
  if (auto date = base::ParseRFC3339(m->Date)) u.Date = *date;
  u.manifest = std::move(*m);
  u.key = key;
  u.current = current;
  return std::optional<Update>(std::move(u));
}

base::Result<std::string> installTarget() {
  const std::string exe = internal::updaterStart().executable;
  std::error_code ec;
  fs::path p = fs::canonical(exe, ec);  // files: the executable's own path, resolved; opens nothing
  if (ec) p = exe;
  // Name.app/Contents/MacOS/executable
  p = p.parent_path().parent_path().parent_path();
  if (!p.string().ends_with(".app")) return base::Fail("ruvi: only app bundles can update themselves");
  return p.string();
}

base::Status Update::Install(const base::Context& ctx, const UpdateProgress& progress) const {
  auto target = installTarget();
  if (!target) return base::Fail(target.error());
  if (auto st = installUpdate(ctx, *this, *target, progress); !st)
    return base::Fail(base::Wrapf(st.error(), "ruvi: installing the update: {}", st.error().Message()));
  return {};
}

base::Status installUpdate(const base::Context& ctx, const Update& u, const std::string& target,
                           const UpdateProgress& progress) {
  auto key = update::ParsePublicKey(u.key);
  if (!key) return base::Fail(key.error());
  const fs::path bundle(target);
  const std::string name = bundle.filename().string();
  auto staging = makeTempDir((bundle.parent_path() / ("." + name + ".update-XXXXXX")).string());
  if (!staging)
    return base::Fail(base::Wrapf(staging.error(), "cannot write next to the app: {}", staging.error().Message()));
  removeOnExit cleanup{*staging};
  const std::string app = *staging + "/app";

  bool built = false;
  if (const update::Delta* d = u.manifest.Delta(u.current)) {
    auto st = applyDelta(ctx, *d, u.manifest.Version, *staging, target, *key, progress);
    if (st) {
      built = true;
    } else {
      // A cancelled installation stops here; any other failure leaves the archive.
      if (ctx.Done()) return st;
      base::Logf("ruvi: downloading the whole update, as its delta update failed: {}", st.error().Message());
      std::error_code ec;
      fs::remove_all(app, ec);  // files: the staging folder's copy this run made
      if (ec) return base::Fail(base::Errorf("remove {}: {}", app, ec.message()));
    }
  }
  if (!built) {
    if (auto st = checkSize(u.manifest.Size); !st) return st;
    const std::string archive = *staging + "/update.tar.gz";
    if (auto st = download(ctx, u.manifest.URL, u.manifest.Size, u.manifest.Signature, archive, *key, progress); !st)
      return st;
    auto f = update::File::Open(archive, O_RDONLY);
    if (!f) return base::Fail(f.error());
    auto extracted = update::ExtractArchive(*f, app);
    auto closed = f->Close();
    if (!extracted) return extracted;
    if (!closed) return closed;
  }
  return swapBundle(app, target);
}

base::Status applyDelta(const base::Context& ctx, const update::Delta& d, const std::string& version,
                        const std::string& staging, const std::string& target, const update::PublicKey& key,
                        const UpdateProgress& progress) {
  if (auto st = checkSize(d.Size); !st) return st;
  const std::string file = staging + "/update.delta";
  if (auto st = download(ctx, d.URL, d.Size, d.Signature, file, key, progress); !st) return st;
  auto f = update::File::Open(file, O_RDONLY);
  if (!f) return base::Fail(f.error());
  const std::string app = staging + "/app";
  if (::mkdir(app.c_str(), 0755) != 0)  // files: in the staging folder this run made
    return base::Fail(base::Errorf("mkdir {}: {}", app, std::strerror(errno)));
  return update::ApplyDelta(*f, d.Size, d.From, version, target, app + "/" + fs::path(target).filename().string());
}

base::Status download(const base::Context& ctx, const std::string& address, std::int64_t size,
                      const std::string& signature, const std::string& dest, const update::PublicKey& key,
                      const UpdateProgress& progress) {
  auto body = httpGet(ctx, address);
  if (!body) return base::Fail(body.error());
  auto f = update::File::Open(dest, O_RDWR | O_CREAT | O_TRUNC, 0666);
  if (!f) return base::Fail(f.error());

  // One byte past the size is enough to tell an oversized body.
  limitedReader limited(**body, size + 1);
  progressReader counted(limited, size, progress);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> hash(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!hash || EVP_DigestInit_ex(hash.get(), EVP_sha256(), nullptr) != 1) return base::Fail("sha256: out of memory");
  base::Status copied;
  char buf[64 * 1024];
  for (;;) {
    auto n = counted.Read(std::span<char>(buf, sizeof buf));
    if (!n) {
      copied = base::Fail(n.error());
      break;
    }
    if (*n == 0) break;
    if (copied = f->WriteAll(std::string_view(buf, *n)); !copied) break;
    EVP_DigestUpdate(hash.get(), buf, *n);
  }
  auto closed = f->Close();
  body->reset();
  if (!copied) return base::Fail(base::Wrapf(copied.error(), "downloading: {}", copied.error().Message()));
  if (!closed) return base::Fail(base::Wrapf(closed.error(), "downloading: {}", closed.error().Message()));
  if (counted.Count() != size)
    return base::Fail(base::Errorf("downloaded {} bytes, want {}", counted.Count(), size));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(hash.get(), digest, &len);
  return update::Verify(key, std::span<const unsigned char>(digest, len), signature);
}

const renameOps& systemRenames() {
  static constexpr renameOps ops{exchangeFolders, renameFolder};
  return ops;
}

base::Status swapBundle(const std::string& staged, const std::string& target, const renameOps& ops) {
  std::vector<std::string> names;
  {
    DIR* dir = ::opendir(staged.c_str());
    if (!dir) return base::Fail(base::Errorf("open {}: {}", staged, std::strerror(errno)));
    while (const dirent* e = ::readdir(dir)) {
      std::string_view n = e->d_name;
      if (n != "." && n != "..") names.emplace_back(n);
    }
    ::closedir(dir);
  }
  const std::string from = names.size() == 1 ? staged + "/" + names[0] : "";
  // Only a real folder may take the bundle's place: a file or a link there would
  // leave no application (a link would point into the staging folder, removed next).
  struct stat st{};
  if (from.empty() || !names[0].ends_with(".app") || ::lstat(from.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return base::Fail("the update holds no app bundle");

  if (ops.exchange(from.c_str(), target.c_str()) == 0) {
    // The old bundle now stands in the staging folder, which goes anyway.
    std::error_code ec;
    fs::remove_all(from, ec);  // files: the staging folder this run made
    return {};
  }
  if (const int err = errno; !exchangeUnsupported(err)) return base::Fail(renameError("exchange", from, target, err));

  // No exchange on this file system: two renames, with the application missing
  // between them.
  const fs::path bundle(target);
  const std::string aside =
      (bundle.parent_path() / fmt::format(".{}.old-{}", bundle.filename().string(), ::getpid())).string();
  if (ops.rename(target.c_str(), aside.c_str()) != 0) return base::Fail(renameError("rename", target, aside, errno));
  if (ops.rename(from.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ops.rename(aside.c_str(), target.c_str());
    return base::Fail(renameError("rename", from, target, err));
  }
  std::error_code ec;
  fs::remove_all(aside, ec);  // files: the old bundle, moved aside by this run
  return {};
}

base::Result<std::unique_ptr<update::Reader>> httpGet(const base::Context& ctx, const std::string& address) {
  if (auto st = downloadAllowed(address); !st) return base::Fail(st.error());
  base::http::Request req{
      .method = "GET",
      .url = address,
      .headers = {{"User-Agent", fmt::format("{} {}/{}", kUserAgent, App.Name(), App.Version())}},
  };
  auto resp = updateClient().Send(ctx, req);
  if (!resp) return base::Fail(resp.error());
  if (const int code = resp->Status(); code != 200) {
    const std::string reason = StatusText(code);
    return base::Fail(base::Errorf("GET {}: {}{}{}", address, code, reason.empty() ? "" : " ", reason));
  }
  return update::BodyReader(std::move(*resp));
}

base::Status downloadAllowed(const std::string& address) {
  auto u = transfer::ParseURL(address);
  if (!u) return base::Fail(base::Errorf("parse {}: not an absolute URL", base::Quote(address)));
  if (u->scheme == "https" || (u->scheme == "http" && isLoopback(u->host))) return {};
  return base::Fail(base::Errorf("refusing to download {}: updates need HTTPS", address));
}

bool isLoopback(std::string_view host) {
  if (host == "localhost") return true;
  const std::string h(host);
  in_addr v4{};
  if (::inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, h.c_str(), &v6) == 1)
    return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
  return false;
}

base::Result<std::size_t> progressReader::Read(std::span<char> buf) {
  auto n = r_.Read(buf);
  if (n) n_ += static_cast<std::int64_t>(*n);
  if (fn_) {
    const auto now = now_();
    if (!n || *n == 0 || n_ == total_ || !last_ || now - *last_ > 100ms) {
      fn_(n_, total_);
      last_ = now;
    }
  }
  return n;
}

}  // namespace ruvi
