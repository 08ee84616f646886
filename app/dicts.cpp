#include "app/dicts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <utility>
#include <nlohmann/json.hpp>

#include "app/main.hpp"
#include "base/files/leftovers.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "internal/core/chinese.hpp"
#include "internal/core/fileio.hpp"
#include "ruvi/app.hpp"
#include "ruvi/dialog.hpp"
#include "ruvi/mainloop.hpp"

namespace zindrel {

namespace {

namespace fs = std::filesystem;

constexpr auto kCatalogAge = std::chrono::minutes(10);

// Callers' codes "zh-Hans" and "zh-Hant" both name the language dictionaries
// declare as "zh"; declared codes are never folded.
std::string_view dictLang(std::string_view code) {
  return code.size() >= 2 && code.starts_with("zh") ? std::string_view("zh") : code;
}

void convertSenses(core::Entry& e) {
  for (auto& s : e.Senses) s = core::ToTraditional(s);
}

// What name in dir holds now, looked at without following a link, when that is d's
// file or a link (which led to it): what a removal later asks to find there. None
// when it is neither (another file put there since d was opened).
std::optional<base::FileID> nameHolds(const base::Folder& dir, const std::string& name, const core::Dict& d) {
  struct stat st {};
  if (::fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  if (S_ISLNK(st.st_mode) || base::IDOf(st) == d.File()) return base::IDOf(st);
  return std::nullopt;
}

// Removes name in dir while it holds was (a link as a link, never what it leads
// to). A name already gone is fine; one that holds anything else is left (ESTALE).
base::FileResult<void> removeIfStill(const base::Folder& dir, const std::string& name, base::FileID was) {
  struct stat st {};
  if (::fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(base::FileError{errno, fmt::format("{}: {}", dir.PathOf(name), std::strerror(errno))});
  }
  if (base::IDOf(st) != was)
    return std::unexpected(base::FileError{ESTALE, fmt::format("{} 已是另一个文件，留在原处", dir.PathOf(name))});
  return S_ISLNK(st.st_mode) ? dir.RemoveName(name) : dir.RemoveIfSame(name, was);
}

}  // namespace

dictManager::dictManager(std::shared_ptr<base::Level> folder, Clock now)
    : folder_(std::move(folder)), now_(std::move(now)) {
  auto [life, end] = workers().context().WithCancel();
  life_ = life;
  endLife_ = end;
}

dictManager::~dictManager() {
  {
    std::lock_guard lock(mu);
    onChange = nullptr;
  }
  endLife_();
  std::list<worker> all;
  {
    std::lock_guard lock(workersMu_);
    all.swap(workers_);
  }
  for (auto& w : all) w.thread.join();
}

void dictManager::spawn(std::function<void()> fn) {
  std::list<worker> ended;
  {
    std::lock_guard lock(workersMu_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      auto next = std::next(it);
      if (it->finished->load()) ended.splice(ended.end(), workers_, it);
      it = next;
    }
    auto finished = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back({std::thread([fn = std::move(fn), finished] {
                          fn();
                          finished->store(true);
                        }),
                        finished});
  }
  // Threads that said they finished have only their return left.
  for (auto& w : ended) w.thread.join();
}

void dictManager::setOnChange(std::function<void()> fn) {
  std::lock_guard lock(mu);
  onChange = std::move(fn);
}

void dictManager::changed() const {
  std::function<void()> fn;
  {
    std::lock_guard lock(mu);
    fn = onChange;
  }
  if (fn) fn();
}

std::unique_ptr<dictManager> newDictManager(std::shared_ptr<base::Level> folder, dictManager::Clock now) {
  if (!now) now = [] { return std::chrono::steady_clock::now(); };
  std::unique_ptr<dictManager> m(new dictManager(std::move(folder), std::move(now)));
  // No folder (the user-data folder could not be made): nothing installed, and
  // nothing read from or written to wherever the process was started.
  if (!m->folder_) return m;
  // The folder as it is now, made nowhere: one not there yet is made by the first
  // download. A link left in its place is not the program's folder, and nothing is
  // read, cleared or written where it leads.
  auto held = m->folder_->Look();
  if (!held) {
    if (held.error().code != ENOENT) base::Logf("打开词典文件夹失败：{}", held.error().message);
    return m;
  }
  const base::Folder& dir = **held;
  // What an earlier run left is cleared only by the instance that holds the
  // single-instance lock: beside a running instance the unpacked files and parts are
  // its downloads', and no part is held to a catalogue in this run either.
  const bool holder = ruvi::App.HoldsSingleInstanceLock();
  if (!holder) m->partsCleared = true;

  std::vector<std::string> zrd, tmp;
  if (auto names = dir.Names()) {
    for (std::string& name : *names) {
      if (name.ends_with(".zrd"))
        zrd.push_back(std::move(name));
      else if (name.ends_with(".tmp"))
        tmp.push_back(std::move(name));
    }
  }
  std::sort(zrd.begin(), zrd.end());
  for (const auto& name : zrd) {
    // Read where a link there leads (a dictionary kept elsewhere), never written.
    std::string path = dir.PathOf(name);
    auto file = dir.OpenFile(name, O_RDONLY);
    auto d = file ? core::OpenDict(file->get(), path) : base::Fail(file.error().AsError());
    if (!d) {
      base::Logf("打开词典 {} 失败：{}", name, d.error());
      continue;
    }
    std::string id = (*d)->Info.ID;
    const std::optional<base::FileID> held = nameHolds(dir, name, **d);
    m->installed[id] = {std::shared_ptr<const core::Dict>(std::move(*d)), std::move(path),
                        held ? dir.ID() : std::nullopt, held};
  }
  // Unpacked files of an earlier run that never got their digest confirmed. A link
  // among them goes as a link: what it leads to is not the program's.
  if (holder)
    for (const auto& name : tmp) (void)dir.RemoveName(name);

  // An unreadable copy (missing, no regular file, too long, not a catalogue) only
  // means no catalogue until the first fetch. It is the program's own cache: a link
  // there is not read.
  if (auto text = dir.ReadRegular("dicts.json", {.max = core::kMaxCatalogFile}, O_NOFOLLOW)) {
    if (auto kept = core::DecodeDictCatalog(*text)) {
      m->catalog = std::move(kept->Dicts);
      m->catVersion.fetch_add(1, std::memory_order_release);
      if (!std::exchange(m->partsCleared, true)) m->clearParts();
    }
  }
  return m;
}

void dictManager::clearParts(const std::string& gone) {
  if (!folder_) return;
  // Nothing to clear in a folder not there.
  auto folder = folder_->Look();
  if (!folder) {
    if (folder.error().code != ENOENT) base::Logf("不清理词典文件夹中的下载残留：{}", folder.error().message);
    return;
  }
  clearParts(**folder, gone);
}

void dictManager::clearParts(const base::Folder& folder, const std::string& gone) {
  std::lock_guard parts(partsMu_);
  std::vector<core::CatalogDict> list;
  {
    std::lock_guard lock(mu);
    list = catalog;
  }
  // A part resumes only under the name its entry gives: one of a version the
  // catalogue no longer offers (or of a dictionary removed) would stay forever, as
  // large as its download. Names are ambiguous ("en" of version "zh-2" and "en-zh"
  // of version "2"), so only a name no entry gives goes, never one merely shaped
  // like another id's.
  auto kept = [&](const std::string& name) {
    if (busyParts_.contains(name)) return true;
    return std::any_of(list.begin(), list.end(), [&](const core::CatalogDict& e) {
      return e.ID != gone && core::DictPartName(e) == name;
    });
  };
  auto names = folder.Names();
  if (!names) {
    base::Logf("不清理词典文件夹中的下载残留：{}", names.error().message);
    return;
  }
  const std::string prefix = gone.empty() ? std::string() : gone + "-";
  for (const std::string& name : *names)
    if (name.ends_with(core::kDictPartSuffix) && name.starts_with(prefix) && !kept(name))
      (void)base::RemoveLeftover(folder, name);
}

std::vector<std::shared_ptr<const core::Dict>> dictManager::candidates(std::string_view source,
                                                                       std::string_view target) const {
  source = dictLang(source);
  target = dictLang(target);
  if (source == target) return {};
  std::vector<std::shared_ptr<const core::Dict>> exact, others;
  std::lock_guard lock(mu);
  for (const auto& [id, d] : installed) {  // ascending id: both groups come out sorted
    const core::DictInfo& info = d.dict->Info;
    if (info.Source != source) continue;
    (info.Target == target ? exact : others).push_back(d.dict);
  }
  exact.insert(exact.end(), std::make_move_iterator(others.begin()), std::make_move_iterator(others.end()));
  return exact;
}

dictResult dictManager::lookup(std::string_view source, std::string_view target, std::string_view word) {
  if (base::TrimSpace(word).empty()) return {};
  auto cands = candidates(source, target);
  dictResult first;
  for (std::size_t i = 0; i < cands.size(); ++i) {
    std::shared_ptr<const core::Dict> d = usable(cands[i]);
    if (!d) continue;
    auto r = d->Lookup(word);
    if (!r) {
      base::Logf("查词典 {} 失败：{}", d->Info.ID, r.error());
      // Replaced in place (a copy or a sync tool writing over it): what the file
      // holds now answers.
      if (!r.error().Is(core::ErrDictChanged)) continue;
      d = reopen(d);
      if (!d) continue;
      r = d->Lookup(word);
      if (!r) {
        base::Logf("查词典 {} 失败：{}", d->Info.ID, r.error());
        continue;
      }
    }
    // A miss here, a phrase of unknown parts included, asks the next dictionary.
    if (r->Found()) {
      if (target == "zh-Hant" && d->Info.Target == "zh") toTraditional(*r);
      return dictResult{std::move(*r), d};
    }
    if (i == 0) first = dictResult{std::move(*r), d};
  }
  return first;
}

std::shared_ptr<const core::Dict> dictManager::reopen(const std::shared_ptr<const core::Dict>& d) {
  const std::string id = d->Info.ID;
  std::string path;
  {
    std::lock_guard lock(mu);
    auto it = installed.find(id);
    if (it == installed.end()) return nullptr;
    if (it->second.dict != d) return it->second.dict;  // another lookup or a download was first
    path = it->second.path;
  }
  const fileStamp tried = stampOf(path);  // before the opening: a change during it is tried again
  // By name in the folder the level gives now, as at the start: what it was found
  // in and what its name held there are kept for a removal.
  const std::string name = base::NameOf(path);
  auto dir = folder_ ? folder_->Look() : std::unexpected(base::FileError{ENOENT, "没有词典文件夹"});
  auto file = dir ? (*dir)->OpenFile(name, O_RDONLY) : std::unexpected(dir.error());
  auto opened = file ? core::OpenDict(file->get(), path) : base::Fail(file.error().AsError());
  if (!opened) {
    base::Logf("打开词典 {} 失败：{}", fs::path(path).filename().string(), opened.error());
    std::lock_guard lock(mu);
    if (auto it = installed.find(id); it != installed.end() && it->second.dict == d) it->second.unopened = tried;
    return nullptr;
  }
  // Another dictionary now under this name is for the next start to file by its id;
  // until the file changes again, this one is left out like a file that does not open.
  if ((*opened)->Info.ID != id) {
    base::Logf("打开词典 {} 失败：文件里已是另一部词典（{}）", fs::path(path).filename().string(), (*opened)->Info.ID);
    std::lock_guard lock(mu);
    if (auto it = installed.find(id); it != installed.end() && it->second.dict == d) it->second.unopened = tried;
    return nullptr;
  }
  std::shared_ptr<const core::Dict> fresh = std::move(*opened);
  const std::optional<base::FileID> held = nameHolds(**dir, name, *fresh);
  installedDict replaced;  // let go of outside the lock; readers may still hold it
  {
    std::lock_guard lock(mu);
    auto it = installed.find(id);
    if (it == installed.end()) return nullptr;  // removed meanwhile
    if (it->second.dict != d) return it->second.dict;
    replaced = std::exchange(it->second, installedDict{fresh, path, held ? (*dir)->ID() : std::nullopt, held});
  }
  return fresh;
}

dictManager::fileStamp dictManager::stampOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {.err = errno};
  return {.dev = static_cast<std::uint64_t>(st.st_dev),
          .ino = static_cast<std::uint64_t>(st.st_ino),
          .size = static_cast<std::uint64_t>(st.st_size),
          .mtimeSec = st.st_mtim.tv_sec,
          .mtimeNsec = st.st_mtim.tv_nsec,
          .ctimeSec = st.st_ctim.tv_sec,
          .ctimeNsec = st.st_ctim.tv_nsec};
}

std::shared_ptr<const core::Dict> dictManager::usable(const std::shared_ptr<const core::Dict>& d) {
  fileStamp failed;
  std::string path;
  {
    std::lock_guard lock(mu);
    auto it = installed.find(d->Info.ID);
    if (it == installed.end() || it->second.dict != d || !it->second.unopened) return d;
    failed = *it->second.unopened;
    path = it->second.path;
  }
  // A stat only for a dictionary whose file would not open; the others cost nothing.
  if (stampOf(path) == failed) return nullptr;
  return reopen(d);
}

void toTraditional(core::DictResult& r) {
  if (r.Main) convertSenses(*r.Main);
  for (auto& p : r.Parts)
    if (p.Entry) convertSenses(*p.Entry);
}

std::pair<std::vector<core::CatalogDict>, std::vector<core::CatalogDict>> dictManager::byTarget(
    std::string_view target) const {
  target = dictLang(target);
  std::pair<std::vector<core::CatalogDict>, std::vector<core::CatalogDict>> out;
  std::lock_guard lock(mu);
  for (const auto& c : catalog) (c.Target == target ? out.first : out.second).push_back(c);
  return out;
}

std::optional<core::CatalogDict> dictManager::recommended(std::string_view source, std::string_view target) const {
  source = dictLang(source);
  if (source == dictLang(target)) return std::nullopt;
  auto [matching, others] = byTarget(target);
  for (const auto* list : {&matching, &others})
    for (const auto& c : *list)
      if (c.Source == source) return c;
  return std::nullopt;
}

std::optional<core::DictInfo> dictManager::installedInfo(const std::string& id) const {
  std::lock_guard lock(mu);
  auto it = installed.find(id);
  if (it == installed.end()) return std::nullopt;
  return it->second.dict->Info;
}

std::shared_ptr<const core::DictInfo> dictManager::installedHeader(const std::string& id) const {
  std::lock_guard lock(mu);
  auto it = installed.find(id);
  if (it == installed.end()) return nullptr;
  const std::shared_ptr<const core::Dict>& d = it->second.dict;
  return std::shared_ptr<const core::DictInfo>(d, &d->Info);
}

std::vector<core::DictInfo> dictManager::installedList() const {
  std::vector<core::DictInfo> out;
  std::lock_guard lock(mu);
  out.reserve(installed.size());
  for (const auto& [id, d] : installed) out.push_back(d.dict->Info);
  return out;
}

std::pair<bool, std::string> dictManager::catalogStatus() const {
  std::lock_guard lock(mu);
  return {catLoading, catErr};
}

void dictManager::refreshCatalog(bool force) {
  {
    std::lock_guard lock(mu);
    if (catLoading) return;
    if (!force && catAt && now_() - *catAt < kCatalogAge) return;
    catLoading = true;
  }
  changed();
  spawn([this] { fetchCatalog(); });
}

catalogFetch dictManager::fetchCatalog() {
  auto got = core::FetchDictCatalog(life_, core::DictBaseURL());
  catalogFetch out;
  {
    std::lock_guard lock(mu);
    catLoading = false;
    catAt = now_();
    if (got) {
      catErr.clear();
      catalog = got->Dicts;
      catVersion.fetch_add(1, std::memory_order_release);
    } else {
      catErr = "获取词典列表失败：" + got.error().Message();
    }
    out.dicts = catalog;
  }
  bool clear = false;
  if (got) {
    std::lock_guard lock(mu);
    clear = !std::exchange(partsCleared, true);
  }
  // No catalogue was kept at the start: its parts are held to the first one fetched.
  if (clear) clearParts();
  if (got) {
    // Only a cache for the next start: a failure to keep it costs nothing now.
    // Written through a temporary file, since two fetches may end at once. The
    // program's own file: a link there is replaced, and what it leads to is left.
    // Saved in the folder the level gives, never one put in its place. Never longer
    // than the start-up reads back: a catalogue whose copy would come out longer
    // (each entry is written with every field) is not kept, and the copy on disk
    // stays as it was.
    if (folder_) {
      nlohmann::json j = *got;
      auto kept = base::WriteFileAtomic(folder_->PathOf("dicts.json"), j.dump(),
                                        {.perm = 0644, .max = core::kMaxCatalogFile, .in = folder_.get()});
      if (!kept && kept.error().code == EFBIG) base::Logf("词典列表太长，不存到磁盘：{}", kept.error().message);
    }
  } else {
    out.err = got.error();
  }
  changed();
  return out;
}

std::optional<dictDownload> dictManager::download(const std::string& id) const {
  std::lock_guard lock(mu);
  auto it = downloads.find(id);
  if (it == downloads.end()) return std::nullopt;
  return *it->second;
}

void dictManager::startDownload(const core::CatalogDict& e) {
  core::CatalogDict entry = e;  // the worker's own copy: a later catalogue changes nothing in flight
  auto [ctx, cancel] = life_.WithCancel();
  auto rec = std::make_shared<dictDownload>();
  rec->total = entry.Size;
  rec->cancel = cancel;
  {
    std::unique_lock lock(mu);
    auto it = downloads.find(entry.ID);
    if (it != downloads.end() && it->second->cancel) {
      lock.unlock();
      cancel();
      return;
    }
    downloads[entry.ID] = rec;
  }
  {
    // In use from before its worker runs: a clearing of parts passes it over.
    std::lock_guard parts(partsMu_);
    busyParts_.insert(core::DictPartName(entry));
  }
  changed();
  spawn([this, ctx, entry = std::move(entry), rec] { downloadWorker(ctx, entry, rec); });
}

void dictManager::downloadWorker(const base::Context& ctx, const core::CatalogDict& entry,
                                 const std::shared_ptr<dictDownload>& rec) {
  auto progress = [this, rec](std::int64_t done, std::int64_t total) {
    {
      std::lock_guard lock(mu);
      rec->done = done;
      rec->total = total;
    }
    changed();
  };
  std::optional<base::Error> err;
  std::shared_ptr<const core::Dict> opened;
  const std::string path = folder_ ? folder_->PathOf(entry.ID + ".zrd") : std::string();
  // The dictionary as the download opened it from the file it installed.
  auto got = folder_ ? core::DownloadDict(ctx, core::DictBaseURL(), entry, *folder_, progress)
                     : base::Fail(base::Error("没有用户数据目录，词典无处保存"));
  {
    std::lock_guard parts(partsMu_);
    busyParts_.erase(busyParts_.find(core::DictPartName(entry)));
  }
  std::optional<base::FileID> where, file;
  if (!got) {
    err = got.error();
  } else {
    opened = std::move(*got);
    // The folder it was installed in, while its name there holds the file opened.
    if (auto dir = folder_->Look())
      if ((file = nameHolds(**dir, entry.ID + ".zrd", *opened))) where = (*dir)->ID();
  }

  bool cancelled;
  installedDict replaced;  // let go of outside the lock; readers may still hold it
  {
    std::lock_guard lock(mu);
    cancelled = ctx.Done();
    auto it = downloads.find(entry.ID);
    const bool mine = it != downloads.end() && it->second == rec;
    if (cancelled) {
      if (mine) downloads.erase(it);
    } else if (err) {
      rec->err = err->Message();
      rec->cancel = nullptr;
    } else {
      if (mine) downloads.erase(it);
      installedDict& slot = installed[entry.ID];
      replaced = std::move(slot);
      slot = {std::move(opened), path, where, file};
    }
  }
  opened.reset();
  replaced = {};

  // A cancellation that came after the file was complete leaves it in the folder,
  // where the next start installs it: that is said like any other installation. A
  // failure after a cancellation is the cancellation's own doing and is not.
  if (!err)
    base::Logf("词典 {}（{}）已安装", entry.ID, entry.Version);
  else if (!cancelled)
    base::Logf("下载词典 {} 失败：{}", entry.ID, *err);
  changed();
}

void dictManager::cancelDownload(const std::string& id) {
  std::function<void()> cancel;
  {
    std::lock_guard lock(mu);
    auto it = downloads.find(id);
    if (it != downloads.end()) cancel = it->second->cancel;
  }
  if (cancel) {
    cancel();
    return;
  }
  {
    std::lock_guard lock(mu);
    auto it = downloads.find(id);
    // Only a failed record is dismissed; one started meanwhile keeps running.
    if (it != downloads.end() && !it->second->cancel) downloads.erase(it);
  }
  changed();
}

void dictManager::remove(const std::string& id) {
  std::optional<installedDict> gone;
  {
    std::lock_guard lock(mu);
    if (auto it = installed.find(id); it != installed.end()) {
      gone = std::move(it->second);
      installed.erase(it);
    }
  }
  // The file it was opened from, not one named after the header's id: that name
  // may differ from the file's, or point outside the folder.
  if (gone) {
    const std::string path = gone->path;
    const std::optional<base::FileID> where = gone->folder, file = gone->file;
    gone.reset();
    // By name in the folder the level gives: one someone replaced by a link since
    // (it, or the data folder holding it) loses nothing where the link leads. A
    // folder gone took the file with it. Only in the folder the dictionary was found
    // in, and only the file it was opened from: a folder put in that one's place,
    // or a file put at the name since, is someone else's, and stays.
    auto folder = folder_->Look();
    if (!folder) {
      if (folder.error().code != ENOENT) base::Logf("删除词典 {} 失败：{}", id, folder.error().message);
    } else if (!where || !file || (*folder)->ID() != where) {
      base::Logf("删除词典 {} 失败：{} 所在的词典文件夹已不是打开词典时的那个，其中的文件留在原处", id, path);
    } else {
      if (auto removed = removeIfStill(**folder, base::NameOf(path), *file); !removed)
        base::Logf("删除词典 {} 失败：{}", id, removed.error().message);
      // Its download parts too: an update cut short would otherwise stay behind.
      clearParts(**folder, id);
    }
  }
  changed();
}

std::string formatSize(std::int64_t bytes) {
  if (bytes >= 1048576) return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1048576.0);
  return fmt::format("{} KB", (bytes + 1023) / 1024);
}

// ---- the first-dictionary offer ----

void zindrel::promptFirstDict() {
  const core::Settings s = snapshot().first;
  if (s.DictPrompted) return;
  const std::shared_ptr<dictManager> m = dicts;  // set at start-up, never replaced
  if (!m || !m->installedList().empty()) return;
  const catalogFetch cat = m->fetchCatalog();
  if (cat.err) {
    base::LogLine(fmtErr("词典目录", *cat.err));
    return;
  }
  const std::optional<core::CatalogDict> rec = m->recommended("en", s.TargetLang);
  if (!rec) return;
  // Marked and saved before the question, so the offer is made once whatever the
  // answer, also when the box is dismissed or the program quits meanwhile.
  ruvi::onMain([this] { updateSettings([](core::Settings& st) { st.DictPrompted = true; }); });
  const ruvi::DialogAnswer<ruvi::MessageResult> a = ruvi::Dialog.Message({
      .Type = "question",
      .Title = "下载离线词典",
      .Message = "下载「" + rec->Name + "」？",
      .Detail = "约 " + formatSize(rec->Size) + "。下载后查词时先显示离线释义，不联网也能用。" +
                "以后也可以在 设置 → 词典 里下载其他语言的词典。",
      .Buttons = {"下载", "以后再说"},
      .DefaultButton = 0,
      .CancelButton = 1,
  });
  if (a.Err || a.Value.Button != 0) return;
  m->startDownload(*rec);
  // The dictionaries tab shows the download's progress.
  ruvi::onMain([this] { openSettingsTab("词典"); });
}

}  // namespace zindrel
