#pragma once
// The updater module: whether this installation may update itself, the feed check,
// and installing an update over the running application bundle. The installation
// stages the new bundle in a private folder beside the installed one (built from a
// signed delta when the feed offers one for the running version, else, or after a
// failed delta, unpacked from the signed full archive) and exchanges the two
// folders in one step. The running process keeps its old code until it relaunches
// (App.Relaunch; the new copy is started by relaunchNow at the end of the run).
//
// Others may write the folder holding the bundle (an applications folder writable
// by an admin group) and put a link to a folder of the user's in place of the
// staging folder at any moment. So the staging folder is held open from its making
// to its removal, and every step (the downloads, the unpacking, the exchange or the
// renames, the removals) works in it and in the bundle's folder by name, never
// through a path and never through a link.
//
//   if (!ruvi::Updater.Enabled()) return;
//   auto u = ruvi::Updater.Check(ctx);                 // blocks on the network
//   if (!u) ...error...;  if (!*u) ...up to date...;
//   if (auto st = (*u)->Install(ctx, progress); !st) ...;
//   ruvi::App.Relaunch();
//
// Checks and installations block on the caller's worker and never touch the main
// thread; the progress function runs on that worker, one call at a time.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/files/folder.hpp"
#include "ruvi/internal/update/feed.hpp"
#include "ruvi/internal/update/reader.hpp"
#include "ruvi/internal/update/root.hpp"
#include "ruvi/internal/update/sign.hpp"

namespace ruvi {

// "ruvi: updates are not enabled for this build"
extern const base::Sentinel ErrUpdatesDisabled;

// Bytes done and bytes total of the download in progress.
using UpdateProgress = std::function<void(std::int64_t done, std::int64_t total)>;

// An available update, as a check found it; read-only afterwards.
class Update {
 public:
  std::string Version;
  std::string Notes;  // release notes (Markdown subset)
  // The release time from the feed's RFC 3339 "date"; the clock's epoch when the
  // feed has none or it does not parse.
  std::chrono::system_clock::time_point Date{};

  // Downloads, verifies and stages the update, then puts it in place of the
  // installed bundle. On failure the installed bundle is as it was; errors other
  // than a missing bundle read "ruvi: installing the update: ...". progress may be
  // empty; after a failed delta its reports start again from 0 for the archive.
  base::Status Install(const base::Context& ctx, const UpdateProgress& progress = {}) const;

  // Kept from the check for the installation.
  update::Manifest manifest;
  std::string key;      // the update public key at the time of the check
  std::string current;  // the running version at the time of the check
};

class UpdaterModule {
 public:
  // Whether this installation can update itself: a feed address and a public key
  // are built in, the build is a release build or RUVI_ENV is "production", the
  // program runs from an ".app" bundle, and a folder can be made beside the bundle.
  // Evaluated afresh on every call.
  bool Enabled() const;
  // The feed's update when it is complete and newer than the running version;
  // none when the running version is current. ErrUpdatesDisabled when not Enabled.
  base::Result<std::optional<Update>> Check(const base::Context& ctx) const;
};

inline constexpr UpdaterModule Updater{};

// ---- internals, exposed for tests ----

// The feed is read up to this many bytes.
inline constexpr std::size_t kFeedLimit = 1 << 20;
// The largest delta or archive an installation downloads.
inline constexpr std::int64_t kMaxUpdateSize = std::int64_t{1} << 30;

// Resolves and reads the feed and compares its version with current.
base::Result<std::optional<Update>> checkUpdate(const base::Context& ctx, const std::string& feed,
                                                const std::string& key, const std::string& current);

// The installed bundle: three folders above the start-time executable (links
// resolved), which must end in ".app".
base::Result<std::string> installTarget();

// How the swap renames, so tests can make either step fail. Each takes a folder
// held open and a name in it for both sides; the system's are the door's
// base::ExchangeNames and base::RenameName, whose error's code is the errno.
struct renameOps {
  // a and b trade places atomically
  base::FileResult<void> (*exchange)(const base::Folder& aDir, const std::string& a, const base::Folder& bDir,
                                     const std::string& b);
  base::FileResult<void> (*rename)(const base::Folder& fromDir, const std::string& from, const base::Folder& toDir,
                                   const std::string& to);
};
const renameOps& systemRenames();

// How an installation runs its steps. Tests change what is in the folders at each
// step through between, which is told each step just done: "staged" (the staging
// folder made), "downloaded" (a download complete and verified), "built" (the new
// bundle complete in staging/app), and in the swap "exchanged", "moved aside" and
// "moved in".
struct installSteps {
  renameOps ops = systemRenames();
  std::function<void(std::string_view step)> between;
  void Done(std::string_view step) const {
    if (between) between(step);
  }
};

// Steps after finding the target: key, staging folder, delta or archive, a record
// of the complete new bundle in the staging folder, swap. First, as at the start
// (cleanUpdateLeftovers), a swap an earlier installation did not live to end is
// finished or undone through steps.ops, and what earlier installations left beside
// the bundle (staging folders, the bundle moved aside) is cleared. The folder target
// sits in is opened once (base::OpenTop: a folder the user chose) and held; every step
// works in it by name.
base::Status installUpdate(const base::Context& ctx, const Update& u, const std::string& target,
                           const UpdateProgress& progress, const installSteps& steps = {});

// Downloads the delta into staging and builds the new bundle from target into
// staging/app/<name of target>.
base::Status applyDelta(const base::Context& ctx, const update::Delta& d, const std::string& version,
                        const base::Folder& staging, const std::string& target, const update::PublicKey& key,
                        const UpdateProgress& progress, const installSteps& steps = {});

// Streams address into the new file name in dir (whatever had the name goes first)
// through a SHA-256 hasher, reading at most size + 1 bytes; the count must equal
// size and the digest carry signature. Gives the file, open for reading from its
// start.
base::Result<update::File> download(const base::Context& ctx, const std::string& address, std::int64_t size,
                                    const std::string& signature, const base::Folder& dir, const std::string& name,
                                    const update::PublicKey& key, const UpdateProgress& progress);

// Puts the one ".app" folder in staged (staging/app) in place of the bundle name in
// parent: both folders trade places in one step, and the old bundle, now in staged,
// is removed. Only where the file system cannot exchange are they renamed one after
// the other, the old bundle moved aside first and put back when the new one cannot
// follow. Every step is taken by name in the folders held open, and only the
// installed bundle old is moved, removed or put back: when anything else stands at
// name (put there since the installation looked), the swap fails, and what the
// exchange took from there goes back (else beside the bundle, else it stays in
// staged; the error says where). keep, when given, is set where the staging folder
// holding staged must stay for a later run: the bundle is missing (the new one is
// still staged, the old one could not be put back), something not the update's
// stays in staged, or the bundle moved aside could not be removed.
base::Status swapBundle(const base::Folder& staged, const base::Folder& parent, const std::string& name,
                        base::FileID old, const installSteps& steps = {}, bool* keep = nullptr);

// GET over HTTPS, or plain HTTP to a loopback host; every redirect target is held
// to the same rule. Status 200 only; the body is decoded from gzip when sent so.
base::Result<std::unique_ptr<update::Reader>> httpGet(const base::Context& ctx, const std::string& address);
// Nothing when address may be downloaded from; else "refusing to download <address>:
// updates need HTTPS" (or the parse error).
base::Status downloadAllowed(const std::string& address);
// "localhost" exactly, or an IP literal in 127.0.0.0/8 or ::1.
bool isLoopback(std::string_view host);

// Counts what a download has read and reports it: the first read, every read that
// reaches the total, fails or meets the end, and otherwise at most once per 100 ms.
class progressReader : public update::Reader {
 public:
  using Clock = std::chrono::steady_clock;
  progressReader(update::Reader& r, std::int64_t total, UpdateProgress fn,
                 std::function<Clock::time_point()> now = Clock::now)
      : r_(r), total_(total), fn_(std::move(fn)), now_(std::move(now)) {}
  base::Result<std::size_t> Read(std::span<char> buf) override;
  std::int64_t Count() const { return n_; }

 private:
  update::Reader& r_;
  std::int64_t n_ = 0;
  std::int64_t total_;
  UpdateProgress fn_;
  std::function<Clock::time_point()> now_;
  std::optional<Clock::time_point> last_;  // none before the first report
};

namespace internal {

// What the module reads of the process's start: the start-time executable and
// the packaged-build marker ("1" in release builds).
struct UpdaterStart {
  std::string executable;
  std::string marker;
};
UpdaterStart updaterStart();
// Tests put a synthetic bundle's executable and a marker in place; none restores
// the process's own.
void setUpdaterStart(std::optional<UpdaterStart> s);

}  // namespace internal

}  // namespace ruvi
