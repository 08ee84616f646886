#include "ruvi/updater.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/http.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "ruvi/app.hpp"
#include "ruvi/launch.hpp"
#include "ruvi/protocol.hpp"
#include "ruvi/random.hpp"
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

// The random part of a folder name beside the bundle, as mkdtemp makes it.
constexpr std::string_view kSuffixChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kSuffixLength = 6;

bool hasOwnSuffix(std::string_view name, std::string_view prefix) {
  return name.size() == prefix.size() + kSuffixLength && name.starts_with(prefix) &&
         name.substr(prefix.size()).find_first_not_of(kSuffixChars) == std::string_view::npos;
}

// A folder of this run beside the bundle, held open: whatever is later put at its
// name (a link to a folder elsewhere), every step works in this folder by name.
struct ownFolder {
  base::Folder folder;
  std::string name;
  base::FileID id;
};

// A new folder prefix + a random suffix in parent, made exclusively with mode and
// opened by name without following a link. Whoever can write parent can put
// another folder at the name between the two, so it must be an empty folder of
// this user. The error names the prefix with "*" where the random part goes.
base::Result<ownFolder> makeOwnFolder(const base::Folder& parent, const std::string& prefix, mode_t mode) {
  const std::string pattern = parent.PathOf(prefix + "*");
  for (int tries = 0; tries < 100; ++tries) {
    const std::string bytes = randomBytes(kSuffixLength);
    std::string name = prefix;
    for (unsigned char c : bytes) name += kSuffixChars[c % kSuffixChars.size()];
    if (::mkdirat(parent.fd(), name.c_str(), mode) != 0) {  // files: a new folder by name in the folder held open
      const int err = errno;
      if (err == EEXIST) continue;
      return base::Fail(base::Errorf("mkdirtemp {}: {}", pattern, std::strerror(err)));
    }
    auto folder = parent.MakeFolder(name, mode);
    if (!folder) return base::Fail(folder.error().AsError());
    struct stat st{};
    auto names = folder->Names();
    if (::fstat(folder->fd(), &st) != 0 || st.st_uid != ::geteuid() || !names || !names->empty())
      return base::Fail(base::Errorf("mkdirtemp {}: another folder took its name", parent.PathOf(name)));
    return ownFolder{std::move(*folder), std::move(name), base::IDOf(st)};
  }
  return base::Fail(base::Errorf("mkdirtemp {}: {}", pattern, std::strerror(EEXIST)));
}

// Removes the staging folder with everything in it on every way out: emptied
// through the folder held open, and its name removed only while it names that
// folder.
struct removeOnExit {
  const base::Folder& parent;
  const ownFolder& staging;
  ~removeOnExit() {
    (void)update::RemoveContents(staging.folder.fd(), staging.folder.path());
    (void)update::RemoveAll(parent, staging.name, staging.id);
  }
};

// Staging folders (prefix and a random suffix) that installations killed before
// they could remove theirs left in parent: only real folders of this user, not
// locked by an installation still running, each emptied without following a link
// and removed by name.
void clearLeftovers(const base::Folder& parent, const std::string& prefix) {
  auto names = parent.Names();
  if (!names) return;
  for (const auto& n : *names) {
    if (!hasOwnSuffix(n, prefix)) continue;
    struct stat st{}, held{};
    if (::fstatat(parent.fd(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::geteuid())
      continue;
    const int opened = ::openat(parent.fd(), n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);  // files: by name, no link
    base::FileHandle fd(opened);  // files: the folder just opened by name, no link
    if (fd.get() < 0 || ::fstat(fd.get(), &held) != 0 || base::IDOf(held) != base::IDOf(st)) continue;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (update::RemoveContents(fd.get(), parent.PathOf(n))) (void)update::RemoveAll(parent, n, base::IDOf(st));
  }
}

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

// The installed bundle and the staged one, by name in the folders held open.
#ifdef __APPLE__
int exchangeFolders(int aDir, const char* a, int bDir, const char* b) {
  return ::renameatx_np(aDir, a, bDir, b, RENAME_SWAP);  // files: by name in folders held open
}
#else
int exchangeFolders(int aDir, const char* a, int bDir, const char* b) {  // files: by name in folders held open
  return ::renameat2(aDir, a, bDir, b, RENAME_EXCHANGE);  // files: by name in folders held open
}
#endif

int renameFolder(int fromDir, const char* from, int toDir, const char* to) {  // files: by name in folders held open
  return ::renameat(fromDir, from, toDir, to);  // files: by name in folders held open
}

// Whether name in dir is the file id, looked at without following a link.
bool isFile(int dir, const std::string& name, base::FileID id) {
  struct stat st{};
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(st.st_mode) && base::IDOf(st) == id;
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
  auto parent = base::Folder::Open(base::FolderOf(*target));
  if (!parent) return false;
  auto probe = makeOwnFolder(*parent, ".ruvi-update-", 0700);
  if (!probe) return false;
  (void)update::RemoveAll(*parent, probe->name, probe->id);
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
  // A version is a few dotted numbers: one past this would be kept as the skipped
  // version and take the updater's state past what its reader reads back, so that
  // every later save of it failed.
  constexpr std::size_t kMaxVersion = 256;
  if (m->Version.size() > kMaxVersion)
    return base::Fail(fmt::format("ruvi: checking for updates: the version is longer than {} bytes", kMaxVersion));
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
  std::error_code ec;  // files: the executable's own path, resolved below (the line an optimised build names)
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
                           const UpdateProgress& progress, const installSteps& steps) {
  auto key = update::ParsePublicKey(u.key);
  if (!key) return base::Fail(key.error());
  const std::string name = base::NameOf(target);
  auto cannotWrite = [](const base::Error& e) {
    return base::Fail(base::Wrapf(e, "cannot write next to the app: {}", e.Message()));
  };
  auto parent = base::Folder::Open(base::FolderOf(target));
  if (!parent) return cannotWrite(parent.error().AsError());
  // The installed bundle as it stands now: the swap moves and removes only this one.
  struct stat installed{};
  if (::fstatat(parent->fd(), name.c_str(), &installed, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(installed.st_mode))
    return base::Fail(base::Errorf("{}: the installed bundle is not a folder", parent->PathOf(name)));
  const std::string prefix = "." + name + ".update-";
  clearLeftovers(*parent, prefix);
  auto staging = makeOwnFolder(*parent, prefix, 0700);
  if (!staging) return cannotWrite(staging.error());
  removeOnExit cleanup{*parent, *staging};
  // Held locked while the installation runs, so that no other takes it for a leftover.
  if (::flock(staging->folder.fd(), LOCK_EX | LOCK_NB) != 0)
    return cannotWrite(base::Errorf("lock {}: {}", staging->folder.path(), std::strerror(errno)));
  steps.Done("staged");
  const base::Folder& stage = staging->folder;

  bool built = false;
  if (const update::Delta* d = u.manifest.Delta(u.current)) {
    auto st = applyDelta(ctx, *d, u.manifest.Version, stage, target, *key, progress, steps);
    if (st) {
      built = true;
    } else {
      // A cancelled installation stops here; any other failure leaves the archive.
      if (ctx.Done()) return st;
      base::Logf("ruvi: downloading the whole update, as its delta update failed: {}", st.error().Message());
      if (auto gone = update::RemoveAll(stage, "app"); !gone) return gone;
    }
  }
  if (!built) {
    if (auto st = checkSize(u.manifest.Size); !st) return st;
    auto f = download(ctx, u.manifest.URL, u.manifest.Size, u.manifest.Signature, stage, "update.tar.gz", *key,
                      progress);
    if (!f) return base::Fail(f.error());
    steps.Done("downloaded");
    auto app = stage.MakeFolder("app", update::kFolderMode);
    if (!app) return base::Fail(app.error().AsError());
    auto extracted = update::ExtractArchive(*f, *app);
    auto closed = f->Close();
    if (!extracted) return extracted;
    if (!closed) return closed;
  }
  steps.Done("built");
  auto app = stage.MakeFolder("app", update::kFolderMode);
  if (!app) return base::Fail(app.error().AsError());
  return swapBundle(*app, *parent, name, base::IDOf(installed), steps);
}

base::Status applyDelta(const base::Context& ctx, const update::Delta& d, const std::string& version,
                        const base::Folder& staging, const std::string& target, const update::PublicKey& key,
                        const UpdateProgress& progress, const installSteps& steps) {
  if (auto st = checkSize(d.Size); !st) return st;
  auto f = download(ctx, d.URL, d.Size, d.Signature, staging, "update.delta", key, progress);
  if (!f) return base::Fail(f.error());
  steps.Done("downloaded");
  auto app = staging.MakeFolder("app", update::kFolderMode);
  if (!app) return base::Fail(app.error().AsError());
  return update::ApplyDelta(*f, d.Size, d.From, version, target, *app, base::NameOf(target));
}

base::Result<update::File> download(const base::Context& ctx, const std::string& address, std::int64_t size,
                                    const std::string& signature, const base::Folder& dir, const std::string& name,
                                    const update::PublicKey& key, const UpdateProgress& progress) {
  auto body = httpGet(ctx, address);
  if (!body) return base::Fail(body.error());
  struct stat made{};
  auto created = dir.CreateFresh(name, O_RDWR, 0666, &made);
  if (!created) return base::Fail(created.error().AsError());
  update::File f(created->release(), dir.PathOf(name));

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
    if (copied = f.WriteAll(std::string_view(buf, *n)); !copied) break;
    EVP_DigestUpdate(hash.get(), buf, *n);
  }
  auto closed = f.Close();
  body->reset();
  if (!copied) return base::Fail(base::Wrapf(copied.error(), "downloading: {}", copied.error().Message()));
  if (!closed) return base::Fail(base::Wrapf(closed.error(), "downloading: {}", closed.error().Message()));
  if (counted.Count() != size)
    return base::Fail(base::Errorf("downloaded {} bytes, want {}", counted.Count(), size));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(hash.get(), digest, &len);
  if (auto st = update::Verify(key, std::span<const unsigned char>(digest, len), signature); !st)
    return base::Fail(st.error());
  // Read back by name in the same folder, and only the file written.
  struct stat st{};
  auto opened = dir.OpenFile(name, O_RDONLY | O_NOFOLLOW, 0, &st);
  if (!opened) return base::Fail(opened.error().AsError());
  if (base::IDOf(st) != base::IDOf(made))
    return base::Fail(base::Errorf("open {}: not the file downloaded", dir.PathOf(name)));
  return update::File(opened->release(), dir.PathOf(name));
}

const renameOps& systemRenames() {
  static constexpr renameOps ops{exchangeFolders, renameFolder};
  return ops;
}

base::Status swapBundle(const base::Folder& staged, const base::Folder& parent, const std::string& name,
                        base::FileID old, const installSteps& steps) {
  auto names = staged.Names();
  if (!names) return base::Fail(names.error().AsError());
  // Only a real folder may take the bundle's place: a file or a link there would
  // leave no application (a link would point into the staging folder, removed next).
  struct stat st{};
  if (names->size() != 1 || !names->front().ends_with(".app") ||
      ::fstatat(staged.fd(), names->front().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
    return base::Fail("the update holds no app bundle");
  const std::string& entry = names->front();
  const std::string from = staged.PathOf(entry), target = parent.PathOf(name);

  auto replaced = [&](std::string_view op) {
    return base::Fail(base::Errorf("{} {} {}: the installed bundle was replaced meanwhile", op, from, target));
  };
  if (!isFile(parent.fd(), name, old)) return replaced("swap");
  const std::string aside = fmt::format(".{}.old-{}", name, ::getpid());

  const auto& ops = steps.ops;
  if (ops.exchange(staged.fd(), entry.c_str(), parent.fd(), name.c_str()) == 0) {
    steps.Done("exchanged");
    if (!isFile(staged.fd(), entry, old)) {
      // Something else had taken the bundle's name: it goes back, and the staging
      // folder, removed next, keeps nothing of it.
      if (ops.exchange(staged.fd(), entry.c_str(), parent.fd(), name.c_str()) != 0)
        (void)ops.rename(staged.fd(), entry.c_str(), parent.fd(), aside.c_str());
      return replaced("exchange");
    }
    // The old bundle now stands in the staging folder, which goes anyway.
    (void)update::RemoveAll(staged, entry, old);
    return {};
  }
  if (const int err = errno; !exchangeUnsupported(err)) return base::Fail(renameError("exchange", from, target, err));

  // No exchange on this file system: two renames, with the application missing
  // between them.
  if (ops.rename(parent.fd(), name.c_str(), parent.fd(), aside.c_str()) != 0)
    return base::Fail(renameError("rename", target, parent.PathOf(aside), errno));
  steps.Done("moved aside");
  if (ops.rename(staged.fd(), entry.c_str(), parent.fd(), name.c_str()) != 0) {
    const int err = errno;
    // Only the bundle moved aside goes back, never what has taken its name since.
    if (isFile(parent.fd(), aside, old)) (void)ops.rename(parent.fd(), aside.c_str(), parent.fd(), name.c_str());
    return base::Fail(renameError("rename", from, target, err));
  }
  steps.Done("moved in");
  (void)update::RemoveAll(parent, aside, old);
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
