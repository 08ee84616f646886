#include "ruvi/updater.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/files/folder.hpp"
#include "base/files/root.hpp"
#include "base/http.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "ruvi/app.hpp"
#include "ruvi/launch.hpp"
#include "ruvi/modules.hpp"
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

// Whether name in dir is the file id, looked at without following a link.
bool isFile(int dir, const std::string& name, base::FileID id) {
  struct stat st{};
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(st.st_mode) && base::IDOf(st) == id;
}

base::Error renameError(std::string_view op, const std::string& a, const std::string& b, int err) {
  return base::Errorf("{} {} {}: {}", op, a, b, std::strerror(err));
}

struct stagedEntry {
  std::string name;
  base::FileID id;
};

// The one ".app" folder in staged (staging/app). Only a real folder may take the
// bundle's place: a file or a link there would leave no application (a link would
// point into the staging folder, removed next).
base::Result<stagedEntry> stagedBundleIn(const base::Folder& staged) {
  auto names = staged.Names();
  if (!names) return base::Fail(names.error().AsError());
  struct stat st{};
  if (names->size() != 1 || !names->front().ends_with(".app") ||
      ::fstatat(staged.fd(), names->front().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
    return base::Fail("the update holds no app bundle");
  return stagedEntry{names->front(), base::IDOf(st)};
}

// What the installation records in its staging folder once the new bundle is
// complete there (unpacked from the verified archive, or built from the verified
// delta), just before the swap: the identity of the installed bundle, then of the
// staged one, "<device> <inode>" a line each. A later run finishing or undoing a swap
// that did not end takes a bundle only by these identities: a moved-aside folder is
// put back or removed only while it is the bundle an installation moved aside, a
// staged bundle is moved in only while it is the complete new one. A staging folder
// without the record holds nothing complete. The record goes first whenever a
// staging folder is removed, so a removal cut short never leaves a half-removed
// bundle recorded as complete.
constexpr const char* kRecordName = "built";
constexpr std::size_t kMaxRecord = 256;

struct swapRecord {
  base::FileID old;     // the installed bundle, as the installation found it
  base::FileID staged;  // the new bundle in staging/app
};

base::Status writeRecord(const base::Folder& stage, const swapRecord& r) {
  auto f = stage.CreateFresh(kRecordName, O_WRONLY, 0600);
  if (!f) return base::Fail(f.error().AsError());
  const std::string text = fmt::format("{} {}\n{} {}\n", r.old.dev, r.old.ino, r.staged.dev, r.staged.ino);
  if (auto w = base::WriteAll(f->get(), text); !w) return base::Fail(w.error().AsError());
  return {};
}

// The record as writeRecord writes it; none for anything else.
std::optional<swapRecord> parseRecord(std::string_view text) {
  swapRecord r;
  const char* p = text.data();
  const char* const end = p + text.size();
  auto number = [&](auto& v, char after) {
    if (p == end || *p < '0' || *p > '9') return false;
    auto [q, ec] = std::from_chars(p, end, v);
    if (ec != std::errc() || q == end || *q != after) return false;
    p = q + 1;
    return true;
  };
  if (!number(r.old.dev, ' ') || !number(r.old.ino, '\n') || !number(r.staged.dev, ' ') ||
      !number(r.staged.ino, '\n') || p != end)
    return std::nullopt;
  return r;
}

// Removes the staging folder with everything in it on every way out: emptied
// through the folder held open, and its name removed only while it names that
// folder. Kept when the swap left in it what a later run needs (keep): the new
// bundle while the installed one could not be put back, or what the swap took from
// the bundle's place and could put nowhere else.
struct removeOnExit {
  const base::Folder& parent;
  const base::OwnFolder& staging;
  bool keep = false;
  ~removeOnExit() {
    if (keep) return;
    (void)base::RemoveAll(staging.folder, kRecordName);
    (void)base::RemoveContents(staging.folder);
    (void)base::RemoveAll(parent, staging.name, staging.id);
  }
};

// ---- a swap that did not end ----

// Held over every swap of this process and over the finishing of swaps that did not
// end: while it is held no swap of this process is under way, so a moved-aside name
// with this process's own id is one an earlier process of that id left, or a swap of
// this one that has returned.
std::mutex& swapMutex() {
  static auto* mu = new std::mutex;
  return *mu;
}

std::string asideName(const std::string& name) { return fmt::format(".{}.old-{}", name, ::getpid()); }

// The process id in a moved-aside name of the bundle name, written as the swap
// writes it (decimal, no sign, no leading zero); none for any other name.
std::optional<pid_t> asidePid(std::string_view n, const std::string& name) {
  const std::string prefix = "." + name + ".old-";
  if (!n.starts_with(prefix)) return std::nullopt;
  n.remove_prefix(prefix.size());
  if (n.empty() || n.size() > 10 || n[0] == '0' || n.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  pid_t pid = 0;
  auto [p, ec] = std::from_chars(n.data(), n.data() + n.size(), pid);
  if (ec != std::errc() || p != n.data() + n.size() || pid <= 0) return std::nullopt;
  return pid;
}

// Whether the process that moved a bundle aside has ended: no process has its id, or
// the one that has it is not this user's (the installation ran as this user). This
// process's own id counts as ended, swapMutex being held.
bool processEnded(pid_t pid) {
  if (pid == ::getpid()) return true;
  if (::kill(pid, 0) == 0) return false;
  return errno == ESRCH || errno == EPERM;
}

// A real folder of this user at name in dir, looked at without following a link.
std::optional<base::FileID> ownFolderAt(int dir, const std::string& name) {
  struct stat st{};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return std::nullopt;
  return base::IDOf(st);
}

// A staging folder of an installation that has ended (not locked by one running),
// held open and locked while it is looked at and cleared.
struct leftover {
  std::string name;
  base::FileID id;
  base::Folder folder;
  std::optional<swapRecord> record;
  std::optional<base::Folder> app;
  std::vector<std::pair<std::string, base::FileID>> held;  // what app holds, each looked at without following
  // Whether it holds only what the installation made: no record (nothing complete),
  // or in app nothing but the bundles the record names.
  bool onlyOurs() const {
    return !record || std::all_of(held.begin(), held.end(), [this](const auto& e) {
             return e.second == record->old || e.second == record->staged;
           });
  }
};

std::optional<leftover> takeLeftover(const base::Folder& parent, const std::string& n) {
  const auto id = ownFolderAt(parent.fd(), n);
  if (!id) return std::nullopt;
  auto folder = parent.OpenFolder(n);
  if (!folder || folder->ID() != id || ::flock(folder->fd(), LOCK_EX | LOCK_NB) != 0) return std::nullopt;
  leftover l{n, *id, std::move(*folder), std::nullopt, std::nullopt, {}};
  if (auto text = l.folder.ReadRegular(kRecordName, {.max = kMaxRecord}, O_NOFOLLOW)) l.record = parseRecord(*text);
  if (auto app = l.folder.OpenFolder("app")) {
    if (auto names = app->Names()) {
      for (const auto& e : *names) {
        struct stat st{};
        if (::fstatat(app->fd(), e.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) l.held.emplace_back(e, base::IDOf(st));
      }
    }
    l.app = std::move(*app);
  }
  return l;
}

// Finishes or undoes the swaps of installations that ended during theirs (killed,
// or the machine stopped), and clears what they and earlier ones left beside the
// bundle name in parent. Only names of an installation's own are taken (staging
// folders, ".<name>.old-<pid>"), only real folders of this user, each by name
// without following a link; a moved-aside folder only of a process that has ended
// (any moved-aside folder of a running one means a swap under way: nothing is
// done about the bundle), and only by the identities a staging folder recorded.
//  - Nothing at the bundle's name: the bundle moved aside goes back (the
//    installed bundle as it was, whole: a rename moved it there); where there is
//    none, the complete new bundle a staging folder holds moves in.
//  - A real folder at the bundle's name: the moved-aside bundles go, then the
//    staging folders, except one holding what is not an installation's (what a
//    swap took from the bundle's place and could put nowhere else).
//  - Anything else there: only the staging folders without a record go.
// The error, when the bundle stays missing, says where the installed one is kept.
// The caller holds swapMutex.
base::Status finishSwaps(const base::Folder& parent, const std::string& name, const renameOps& ops) {
  auto names = parent.Names();
  if (!names) return base::Fail(names.error().AsError());
  const std::string prefix = "." + name + ".update-";
  std::vector<leftover> staged;
  std::vector<std::pair<std::string, base::FileID>> asides;
  std::vector<base::FileID> kept;  // moved-aside bundles that stay: their records stay too
  bool running = false;
  for (const auto& n : *names) {
    if (base::IsOwnFolderName(n, prefix)) {
      if (auto l = takeLeftover(parent, n)) staged.push_back(std::move(*l));
      continue;
    }
    const auto pid = asidePid(n, name);
    if (!pid) continue;
    const auto id = ownFolderAt(parent.fd(), n);
    if (!id) continue;
    if (processEnded(*pid)) {
      asides.emplace_back(n, *id);
    } else {
      running = true;
      kept.push_back(*id);
    }
  }
  auto recordedOld = [&](base::FileID id) {
    return std::any_of(staged.begin(), staged.end(),
                       [&](const leftover& l) { return l.record && l.record->old == id; });
  };
  const std::string target = parent.PathOf(name);

  base::Status result;
  struct stat st{};
  if (!running && ::fstatat(parent.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
    bool done = false;
    for (const auto& [n, id] : asides) {
      if (!recordedOld(id) || !isFile(parent.fd(), n, id)) continue;
      const auto back = ops.rename(parent, n, parent, name);
      if (back) {
        done = true;
        break;
      }
      const int err = back.error().code;
      result = base::Fail(base::Errorf("putting the installed bundle back: {}; it is kept at {}",
                                       renameError("rename", parent.PathOf(n), target, err).Message(),
                                       parent.PathOf(n)));
    }
    for (auto& l : staged) {
      if (done) break;
      if (!l.record || !l.app || l.held.size() != 1 || l.held.front().second != l.record->staged) continue;
      const std::string& entry = l.held.front().first;
      if (!isFile(l.app->fd(), entry, l.record->staged)) continue;
      const auto in = ops.rename(*l.app, entry, parent, name);
      if (in) {
        done = true;
        l.held.clear();
        break;
      }
      const int err = in.error().code;
      if (result) result = base::Fail(renameError("rename", l.app->PathOf(entry), target, err));
    }
    if (done) result = {};
  }

  const bool whole = ::fstatat(parent.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
  for (const auto& [n, id] : asides) {
    if (!recordedOld(id)) continue;
    if (!whole || !base::RemoveAll(parent, n, id)) kept.push_back(id);
  }
  for (auto& l : staged) {
    if (l.record && (!whole || !l.onlyOurs() || std::find(kept.begin(), kept.end(), l.record->old) != kept.end()))
      continue;
    (void)base::RemoveAll(l.folder, kRecordName);
    if (base::RemoveContents(l.folder)) (void)base::RemoveAll(parent, l.name, l.id);
  }
  return result;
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

// The folder the installed bundle sits in: a folder the user chose (the application
// is where they put it), opened once as it is, through the door's form for such a
// folder, and held. Every installation and every clearing of this process works in
// that very folder by name, whatever is later put at its path.
base::FileResult<std::shared_ptr<const base::Folder>> bundleFolder(const std::string& target) {
  static std::mutex mu;
  static auto* held = new std::pair<std::string, std::shared_ptr<base::Level>>;  // used until the very end
  std::string dir = base::FolderOf(target);
  if (dir.empty()) dir = ".";
  std::lock_guard lock(mu);
  if (!held->second || held->first != dir) {
    auto top = base::OpenTop(dir);
    if (!top) return std::unexpected(std::move(top.error()));
    *held = {dir, std::move(*top)};
  }
  return held->second->Use();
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
  // The installation writes beside the bundle: try it, under a staging folder's name,
  // so that what a kill between the making and the removal leaves is an empty
  // staging folder, which the next start's finishing of installations takes.
  auto parent = bundleFolder(*target);
  if (!parent) return false;
  auto probe = base::MakeOwnFolder(**parent, "." + base::NameOf(*target) + ".update-", 0700);
  if (!probe) return false;
  (void)base::RemoveAll(**parent, probe->name, probe->id);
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
  auto resolved = base::ResolvedPath(exe);
  fs::path p = resolved ? *resolved : exe;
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
  auto held = bundleFolder(target);
  if (!held) return cannotWrite(held.error().AsError());
  const base::Folder& parent = **held;
  base::Status finished;
  {
    std::lock_guard lock(swapMutex());
    finished = finishSwaps(parent, name, steps.ops);
  }
  // The installed bundle as it stands now: the swap moves and removes only this one.
  struct stat installed{};
  if (::fstatat(parent.fd(), name.c_str(), &installed, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(installed.st_mode)) {
    if (!finished) return finished;
    return base::Fail(base::Errorf("{}: the installed bundle is not a folder", parent.PathOf(name)));
  }
  const std::string prefix = "." + name + ".update-";
  auto staging = base::MakeOwnFolder(parent, prefix, 0700);
  if (!staging) return cannotWrite(staging.error().AsError());
  removeOnExit cleanup{parent, *staging};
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
      if (auto gone = base::RemoveAll(stage, "app"); !gone) return base::Fail(gone.error().AsError());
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
  auto bundle = stagedBundleIn(*app);
  if (!bundle) return base::Fail(bundle.error());
  if (auto st = writeRecord(stage, {base::IDOf(installed), bundle->id}); !st) return st;
  std::lock_guard lock(swapMutex());
  return swapBundle(*app, parent, name, base::IDOf(installed), steps, &cleanup.keep);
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
  return update::ApplyDelta(*f, d.Size, d.From, version, target, *app, base::NameOf(target));  // files: the installed bundle read, the new one made in the staging folder held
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

void cleanUpdateLeftovers() {
  auto target = installTarget();
  if (!target) return;
  auto parent = bundleFolder(*target);
  if (!parent) return;
  std::lock_guard lock(swapMutex());
  if (auto st = finishSwaps(**parent, base::NameOf(*target), systemRenames()); !st)
    base::Logf("ruvi: finishing an interrupted update: {}", st.error().Message());
}

const renameOps& systemRenames() {
  static constexpr renameOps ops{base::ExchangeNames, base::RenameName};
  return ops;
}

base::Status swapBundle(const base::Folder& staged, const base::Folder& parent, const std::string& name,
                        base::FileID old, const installSteps& steps, bool* keep) {
  auto bundle = stagedBundleIn(staged);
  if (!bundle) return base::Fail(bundle.error());
  auto keepStaging = [keep] {
    if (keep) *keep = true;
  };
  const std::string& entry = bundle->name;
  const std::string from = staged.PathOf(entry), target = parent.PathOf(name);

  auto replaced = [&](std::string_view op) {
    return base::Fail(base::Errorf("{} {} {}: the installed bundle was replaced meanwhile", op, from, target));
  };
  if (!isFile(parent.fd(), name, old)) return replaced("swap");
  const std::string aside = asideName(name);

  const auto& ops = steps.ops;
  const auto exchanged = ops.exchange(staged, entry, parent, name);
  if (exchanged) {
    steps.Done("exchanged");
    if (!isFile(staged.fd(), entry, old)) {
      // Something else had taken the bundle's name: it goes back; where it cannot,
      // it goes beside the bundle, and where that fails too it stays in the staging
      // folder, which is then kept for it.
      if (ops.exchange(staged, entry, parent, name)) return replaced("exchange");
      std::string kept = parent.PathOf(aside);
      if (!ops.rename(staged, entry, parent, aside)) {
        keepStaging();
        kept = from;
      }
      return base::Fail(base::Errorf("exchange {} {}: the installed bundle was replaced meanwhile; what stood in its "
                                     "place is kept at {}",
                                     from, target, kept));
    }
    // The old bundle now stands in the staging folder, which goes anyway.
    (void)base::RemoveAll(staged, entry, old);
    return {};
  }
  if (const int err = exchanged.error().code; !exchangeUnsupported(err))
    return base::Fail(renameError("exchange", from, target, err));

  // No exchange on this file system: two renames, with the application missing
  // between them.
  if (auto moved = ops.rename(parent, name, parent, aside); !moved)
    return base::Fail(renameError("rename", target, parent.PathOf(aside), moved.error().code));
  steps.Done("moved aside");
  if (auto in = ops.rename(staged, entry, parent, name); !in) {
    const int err = in.error().code;
    // Only the bundle moved aside goes back, never what has taken its name since.
    // Where nothing goes back, the staging folder is kept: a later run puts the
    // bundle back, or moves the new one in.
    if (!isFile(parent.fd(), aside, old)) {
      keepStaging();
      return base::Fail(renameError("rename", from, target, err));
    }
    if (ops.rename(parent, aside, parent, name)) return base::Fail(renameError("rename", from, target, err));
    keepStaging();
    return base::Fail(base::Errorf("{}; the installed bundle is kept at {}",
                                   renameError("rename", from, target, err).Message(), parent.PathOf(aside)));
  }
  steps.Done("moved in");
  // Kept for the record of the bundle moved aside, where it stays: a later run
  // removes it.
  if (!base::RemoveAll(parent, aside, old)) keepStaging();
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
