#pragma once
// The dictionary manager: the offline dictionaries installed in the "dicts" folder,
// the downloadable catalogue, and the downloads running on workers.
//
// One lock guards everything; it is held only for memory work, never across the
// network, file work or the change callback (which waits for the main thread, whose
// views call back into the manager). Installed dictionaries are shared: a lookup
// reads the dictionaries it was handed after the lock is released, so removing or
// replacing one only drops the manager's reference and the file closes when the last
// reader (or result) lets go of it. A dictionary whose file was cut or rewritten
// under it fails its lookups; the lookup then opens the file again and, when it still
// holds the dictionary of that id, installs and consults the new copy. When it does
// not, that is logged once and the dictionary is left out of lookups until its file
// changes again.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/files/root.hpp"
#include "internal/core/dict.hpp"
#include "internal/core/download.hpp"

namespace zindrel {

// The progress record of one download: running (cancel set, err empty) or failed
// (err set, cancel empty).
struct dictDownload {
  std::int64_t done = 0;   // bytes received, a resumed part included
  std::int64_t total = 0;  // bytes expected; the catalogue's size until the transfer knows better
  std::string err;
  std::function<void()> cancel;
};

// A lookup result. Its Dict points into the header of the dictionary that answered;
// owner keeps that dictionary open for as long as the result is kept, also when it
// is removed or replaced meanwhile.
struct dictResult : core::DictResult {
  std::shared_ptr<const core::Dict> owner;
};

// The outcome of a catalogue fetch: the catalogue after it (the previous one when it
// failed) and the error.
struct catalogFetch {
  std::vector<core::CatalogDict> dicts;
  std::optional<base::Error> err;
};

class dictManager {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  dictManager(const dictManager&) = delete;
  dictManager& operator=(const dictManager&) = delete;
  // Cancels running downloads and fetches and waits for their workers; the change
  // callback is no longer called. A worker may be inside the callback meanwhile, so
  // this must not run on the thread the callback waits for (the main thread) while
  // work is in flight.
  ~dictManager();

  // Set once, right after creation; told after every change a view shows, never
  // with the lock held. Empty: nothing is told.
  void setOnChange(std::function<void()> fn);

  // The installed dictionaries to consult for a language pair ("zh-Hans" and
  // "zh-Hant" of the caller count as "zh"): those from the source into the target,
  // then those from the source into other targets, each by id. None for a
  // same-language pair.
  std::vector<std::shared_ptr<const core::Dict>> candidates(std::string_view source, std::string_view target) const;
  // The word's entry from the first candidate that has it, senses in traditional
  // characters when the caller asks for "zh-Hant" of a "zh" dictionary; else the
  // first candidate's empty result, or the empty result. A candidate that fails is
  // logged and skipped.
  dictResult lookup(std::string_view source, std::string_view target, std::string_view word);

  // The catalogue's entries for the target, then all others, each in catalogue order.
  std::pair<std::vector<core::CatalogDict>, std::vector<core::CatalogDict>> byTarget(std::string_view target) const;
  // Moves on every change of the catalogue: what a view derived from it (byTarget's
  // split) stands while this stays. Read without the lock.
  std::uint64_t catalogVersion() const { return catVersion.load(std::memory_order_acquire); }
  // The first catalogue entry from the source, preferring the target's entries.
  std::optional<core::CatalogDict> recommended(std::string_view source, std::string_view target) const;
  std::optional<core::DictInfo> installedInfo(const std::string& id) const;
  // The same header shared with the installed copy instead of copied (a header may
  // run to a megabyte; a row reads a few of its fields every pass); null when none.
  std::shared_ptr<const core::DictInfo> installedHeader(const std::string& id) const;
  // The headers of all installed dictionaries, by id.
  std::vector<core::DictInfo> installedList() const;
  // Calls the change callback, if any; never call it with the lock held.
  void changed() const;

  // Whether a catalogue fetch runs, and the last fetch's error text.
  std::pair<bool, std::string> catalogStatus() const;
  // Starts a fetch on a worker unless one runs or, without force, one ended less
  // than ten minutes ago in this run. Cheap when there is nothing to do.
  void refreshCatalog(bool force);
  // Fetches the catalogue on this thread, keeps it (and "dicts.json") when it came.
  catalogFetch fetchCatalog();

  // A copy of the id's progress record.
  std::optional<dictDownload> download(const std::string& id) const;
  // Starts downloading the entry on a worker unless that id is already running.
  void startDownload(const core::CatalogDict& entry);
  // Cancels a running download (its worker drops the record) or dismisses a failed one.
  void cancelDownload(const std::string& id);
  // Uninstalls the dictionary and deletes the file it was opened from, by name in
  // the folder it was found in, only while the name still holds that file (another
  // file there is left, and that is logged); its download parts go with it there.
  void remove(const std::string& id);

 private:
  friend std::unique_ptr<dictManager> newDictManager(std::shared_ptr<base::Level> folder, Clock now);

  // What stat says of a file: enough to tell that it changed.
  struct fileStamp {
    int err = 0;  // the stat's error; the rest is zero then
    std::uint64_t dev = 0, ino = 0, size = 0;
    std::int64_t mtimeSec = 0, mtimeNsec = 0, ctimeSec = 0, ctimeNsec = 0;
    bool operator==(const fileStamp&) const = default;
  };
  static fileStamp stampOf(const std::string& path);
  struct installedDict {
    std::shared_ptr<const core::Dict> dict;
    std::string path;  // the file it was opened from
    // The folder it was found in and what its name there held (the file opened, or
    // a link the user left there leading to it); none when not known. A removal
    // takes the name only from that folder and only while it still holds that: a
    // file put at the name since, or a folder put in the folder's place holding one
    // of that name, is not the program's to delete.
    std::optional<base::FileID> folder, file;
    // Set when the file changed under dict and did not open again: its state then.
    // The dictionary is skipped until the file changes from it.
    std::optional<fileStamp> unopened;
  };
  struct worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };

  dictManager(std::shared_ptr<base::Level> folder, Clock now);
  // The installed copy of d's id when it is no longer d, else d's file opened again
  // and installed in its place; null when the id is gone or the file does not open
  // as a dictionary of that id (logged, and d marked unopened).
  std::shared_ptr<const core::Dict> reopen(const std::shared_ptr<const core::Dict>& d);
  // What a lookup consults for the candidate d: d itself, the copy installed in its
  // place meanwhile, or, when d's file did not open again, null while the file stays
  // as it was then, and another try once it changed.
  std::shared_ptr<const core::Dict> usable(const std::shared_ptr<const core::Dict>& d);
  void downloadWorker(const base::Context& ctx, const core::CatalogDict& entry,
                      const std::shared_ptr<dictDownload>& rec);
  void spawn(std::function<void()> fn);
  // Removes the download parts in the folder that no entry of the catalogue gives
  // by name, leaving those of the downloads running. With gone, only the parts
  // named after that id go, and entries of that id keep none.
  void clearParts(const std::string& gone = {});
  // The same in the folder given (the one the folder level gave).
  void clearParts(const base::Folder& folder, const std::string& gone);

  // The dictionaries' folder, held from the root: every file of the manager's is
  // read, made and removed by name in the folder it gives. Null: none.
  const std::shared_ptr<base::Level> folder_;
  mutable std::mutex mu;
  std::map<std::string, installedDict> installed;  // by header id; a std::map walks ids in byte order
  std::vector<core::CatalogDict> catalog;
  std::atomic<std::uint64_t> catVersion{0};  // raised with each change of catalog
  std::string catErr;
  bool catLoading = false;
  std::optional<std::chrono::steady_clock::time_point> catAt;  // unset until a fetch of this run ended
  std::map<std::string, std::shared_ptr<dictDownload>> downloads;
  std::function<void()> onChange;
  bool partsCleared = false;  // the parts were held to a catalogue in this run

  std::mutex partsMu_;  // held while parts are cleared, and to mark one in use
  std::multiset<std::string> busyParts_;  // the part names of the downloads running

  const Clock now_;
  base::Context life_ = base::Context::Background();  // ends with the manager: cancels every download and fetch
  std::function<void()> endLife_;
  std::mutex workersMu_;
  std::list<worker> workers_;
};

// The manager of the dictionaries' folder, the level start-up holds ("dicts" in the
// data folder): every "*.zrd" opened (the later name wins for one header id),
// "*.tmp" leftovers deleted, "dicts.json" read as the catalogue and the download
// parts none of its entries gives deleted (else at the first fetch), all in the
// folder the level gives now; nothing is deleted unless this process holds the
// single-instance lock. A folder not there (made at the first download), or
// none at all, gives an empty manager. now is the catalogue's clock (steady clock
// when empty).
std::unique_ptr<dictManager> newDictManager(std::shared_ptr<base::Level> folder, dictManager::Clock now = {});

// The senses of the result's entries (main and parts) in traditional characters.
void toTraditional(core::DictResult& r);

// A download size for display: "%d KB" in whole KiB taken upward below 1 MiB, else
// "%.1f MB" in MiB.
std::string formatSize(std::int64_t bytes);

}  // namespace zindrel
