// Faults under which the state files (settings.json, vocab.json, the result caches)
// must keep the user's bytes: a damaged file that cannot be kept aside, a file that
// cannot be read at all or is no regular file, a file kept through a symbolic link,
// and two writers of one file at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "internal/core/placetest.hpp"
#include "base/heldfoldertest.hpp"
#include "base/hostilefiletest.hpp"
#include "base/killtest.hpp"
#include "base/files/journal.hpp"
#include "base/logtest.hpp"
#include "base/outsidetest.hpp"
#include "internal/core/cache.hpp"
#include "internal/core/fileio.hpp"
#include "internal/core/settings.hpp"
#include "internal/core/storetest.hpp"
#include "internal/core/vocab.hpp"

namespace zindrel::core {
namespace {

using storetest::FilesStartingWith;
using storetest::ReadFile;
using storetest::TempDir;
using storetest::WriteFile;

// A store as the program uses it: open loads the file and returns a function that
// makes one change and saves it (waiting for the save).
struct Store {
  const char* file;
  std::function<std::function<void()>(const Place&)> openAt;
  // How the file's own folder is taken: the result caches' is the program's own.
  base::FolderLinks links = base::FolderLinks::Follow;
  std::function<void()> open(const std::string& path) const { return openAt(In(path, links)); }
};

const Store kStores[] = {
    {"settings.json",
     [](const Place& at) -> std::function<void()> {
       Settings s = LoadSettings(at, DefaultSettings());
       return [at, s]() mutable {
         s.Paused = !s.Paused;
         (void)s.Save(at);
       };
     }},
    {"vocab.json",
     [](const Place& at) -> std::function<void()> {
       std::shared_ptr<Vocab> v = OpenVocab(at);
       return [v] {
         v->Record("en", "word", "", "", Lookup{});
         v->Flush();
       };
     }},
};

// The same for every file read with LoadStateFile, the result cache among them
// (its change adds enough entries to be rewritten whole as well as appended to).
const Store kAllStores[] = {
    kStores[0],
    kStores[1],
    {"explain.jsonl",
     [](const Place& at) -> std::function<void()> {
       std::shared_ptr<Cache> c = OpenCache(at, 4);
       return [c] {
         for (int i = 0; i < 8; ++i) c->Put(CacheEntry{.Text = "text " + std::to_string(i)}, {"word", std::to_string(i)});
       };
     },
     base::FolderLinks::Refuse},
};

int FailRename(const char*, const char*) {
  errno = EACCES;  // as in a folder without write permission
  return -1;
}

TEST(StateFile, DamagedFileThatCouldNotBeKeptAsideIsNotOverwritten) {
  const std::string damaged = "{\"paused\": tru";
  for (const Store& s : kStores) {
    TempDir dir;
    std::string path = dir / s.file;
    WriteFile(path, damaged);
    SetRenameForTest(&FailRename);
    auto change = s.open(path);
    change();
    EXPECT_EQ(ReadFile(path), damaged) << s.file;
    EXPECT_TRUE(FilesStartingWith(dir.Path(), std::string(s.file) + ".damaged-").empty()) << s.file;

    // The folder is writable again: the first write keeps the damaged bytes aside.
    SetRenameForTest(nullptr);
    change();
    auto kept = FilesStartingWith(dir.Path(), std::string(s.file) + ".damaged-");
    ASSERT_EQ(kept.size(), 1u) << s.file;
    EXPECT_EQ(ReadFile(dir / kept[0]), damaged) << s.file;
    EXPECT_NE(ReadFile(path), damaged) << s.file;
  }
}

// A damaged state file is moved aside by its path. The data folder swapped for a link
// to a folder of the user's after the file was read (while a large book decodes, or
// before the first write retries a keep-aside that failed at the load) must not lead
// that move to the user's file of the same name there: only the file read and found
// damaged is kept aside, in the folder it was read from.
TEST(StateFile, ADamagedFileIsKeptAsideOnlyWhereItWasRead) {
  struct Moment {
    const char* name;
    bool keepFailsAtLoad;  // the keep-aside fails at the load and is retried before the write
  };
  const Moment kKeepMoments[] = {{"while it decodes", false}, {"before the first write", true}};
  for (const Moment& m : kKeepMoments) {
    for (const char* file : {"settings.json", "vocab.json"}) {
      SCOPED_TRACE(std::string(file) + ", swapped " + m.name);
      TempDir home;
      const std::string data = home / "data", docs = home / "docs", path = data + "/" + file;
      std::filesystem::create_directories(data);
      std::filesystem::create_directories(docs);
      WriteFile(path, "{\"paused\": tru");
      const base::outsidetest::Outside theirs(docs + "/" + file, "{\"the user's\": 1", 0640);
      auto swap = [&] {
        std::filesystem::rename(data, home / "data.was");
        std::filesystem::create_directory_symlink(docs, data);
      };
      if (m.keepFailsAtLoad) SetRenameForTest(&FailRename);
      const Place at = In(path);
      (void)LoadStateFile(at, [&](const std::string&) {
        if (!m.keepFailsAtLoad) swap();
        return false;
      });
      SetRenameForTest(nullptr);
      if (m.keepFailsAtLoad) {
        swap();
        (void)CheckReplaceable(at);
      }
      EXPECT_TRUE(theirs.Unchanged());
      EXPECT_EQ(base::outsidetest::NamesIn(docs), file);
    }
  }
}

// The data folder swapped for a link to a folder of the user's after the load
// (holding a file named like the store's): the save must not replace their file
// nor leave anything there. A data folder the user deleted and that is made again
// is the program's all the same: saves go on in it.
TEST(StateFile, SavesStayInTheFolderTheFileWasReadIn) {
  for (bool swapped : {true, false}) {
    for (const Store& s : kStores) {
      SCOPED_TRACE(std::string(s.file) + (swapped ? ", folder swapped for a link" : ", folder deleted and made again"));
      TempDir home;
      const std::string data = home / "data", docs = home / "docs", path = data + "/" + s.file;
      std::filesystem::create_directories(data);
      std::filesystem::create_directories(docs);
      const base::outsidetest::Outside theirs(docs + "/" + s.file, "{\"the user's\": 1}", 0640);
      auto change = s.open(path);
      if (swapped) {
        std::filesystem::rename(data, home / "data.was");
        std::filesystem::create_directory_symlink(docs, data);
      } else {
        std::filesystem::remove_all(data);
        std::filesystem::create_directories(data);
      }
      change();
      EXPECT_TRUE(theirs.Unchanged());
      EXPECT_EQ(base::outsidetest::NamesIn(docs), s.file);
      if (!swapped) {
        EXPECT_TRUE(ReadFile(path)) << "saved in the folder made again";
      }
    }
  }
}

// Every state file read with LoadStateFile, in the folder the program keeps it in,
// held to the folder it was read in (see base/heldfoldertest.hpp).
// The data folder and each folder above it, up to the home, reached from the home
// as start-up reaches them.
TEST(StateFile, EverySaveIsHeldToTheFolderItWasReadIn) {
  const std::pair<const Store*, const char*> kPlaces[] = {
      {&kAllStores[0], ""}, {&kAllStores[1], ""}, {&kAllStores[2], "cache"}};
  for (const auto& [store, own] : kPlaces) {
    auto home = std::make_shared<std::string>();
    auto change = std::make_shared<std::function<void()>>();
    const std::string in = "Library/Application Support/Zindrel";
    base::heldfoldertest::ExpectSavesHeld({
        .name = store->file,
        .begin =
            [&, home](const std::filesystem::path& at) {
              *home = at.string();
              const std::string data = (at / in).string();
              return base::heldfoldertest::Place{data, *own ? data + "/" + own + "/" + store->file
                                                             : data + "/" + store->file};
            },
        // Start-up: the home opened, and from it each folder, one level at a time.
        .load =
            [store, own, in, home, change] {
              auto top = base::OpenTop(*home);
              auto data = (*top)->Below(in, base::FolderLinks::Follow);
              *change = store->openAt(*own ? In(data->Child(own, store->links), store->file) : In(data, store->file));
            },
        .save = [change] { (*change)(); },
    });
  }
}

// A file found damaged at every start keeps only its newest few copies aside.
TEST(StateFile, OnlyTheNewestDamagedCopiesAreKept) {
  TempDir dir;
  const std::string path = dir / "settings.json";
  for (int i = 0; i < 6; ++i) {
    WriteFile(path, "{\"damaged\": " + std::to_string(i));
    (void)LoadSettings(path, DefaultSettings());
  }
  std::set<std::string> kept;
  for (const std::string& name : FilesStartingWith(dir.Path(), "settings.json.damaged-"))
    kept.insert(*ReadFile(dir / name));
  EXPECT_EQ(kept, (std::set<std::string>{"{\"damaged\": 3", "{\"damaged\": 4", "{\"damaged\": 5"}));
}

// Start-up clears the leftovers of saves cut short in the data folder and in the
// program's own folders in it, never through a link left in their place.
TEST(StateFile, StartUpClearsLeftoversWhereTheProgramWrites) {
  TempDir home;
  const std::string data = home / "data", docs = home / "docs";
  std::filesystem::create_directories(data + "/dicts");
  std::filesystem::create_directories(docs);
  const std::vector<std::string> leftovers = {
      data + "/settings.json.tmp-0123456789abcdef", data + "/.window-state.json.ABCDEFGH.tmp",
      data + "/dicts/dicts.json.tmp-0123456789abcdef", data + "/dicts/.x.ABCDEFGH.tmp"};
  for (const std::string& l : leftovers) WriteFile(l, "cut short");
  // The caches' folder swapped for a link to a folder of the user's, holding files
  // of such names.
  const base::outsidetest::Outside theirs(docs + "/explain.jsonl.tmp-0123456789abcdef", "theirs", 0640);
  std::filesystem::create_directory_symlink(docs, data + "/cache");
  ClearLeftovers(data);
  for (const std::string& l : leftovers) EXPECT_FALSE(std::filesystem::exists(l)) << l;
  EXPECT_TRUE(theirs.Unchanged());
  EXPECT_EQ(base::outsidetest::NamesIn(data), "cache dicts");
}

// Uses up every free file descriptor for its lifetime (under a lowered limit).
class NoFreeDescriptors {
 public:
  NoFreeDescriptors() {
    ::getrlimit(RLIMIT_NOFILE, &old_);
    rlimit low = old_;
    low.rlim_cur = std::min<rlim_t>(old_.rlim_cur, 256);
    ::setrlimit(RLIMIT_NOFILE, &low);
    for (;;) {
      int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      fds_.push_back(fd);
    }
  }
  ~NoFreeDescriptors() {
    for (int fd : fds_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &old_);
  }

 private:
  rlimit old_{};
  std::vector<int> fds_;
};

TEST(StateFile, FileThatCannotBeReadStaysAndIsNotWrittenOver) {
  const std::string good[] = {
      R"({"paused": true})",
      R"({"words": [{"word": "keep", "lang": "en", "count": 3}]})",
  };
  // A sanitizer build checks the formatter's types through a pipe the first time;
  // let that happen while descriptors are free. The folder stays while the loads
  // below run without a free descriptor: one deleted would have its folder let go
  // of in the middle of a load, freeing a descriptor for it.
  TempDir warm;
  for (const Store& s : kStores) {
    std::filesystem::create_directory(warm / s.file);
    (void)s.open(warm / s.file);
  }
  for (std::size_t i = 0; i < std::size(kStores); ++i) {
    const Store& s = kStores[i];
    TempDir dir;
    std::string path = dir / s.file;
    WriteFile(path, good[i]);
    std::function<void()> change;
    {
      NoFreeDescriptors full;
      change = s.open(path);
    }
    EXPECT_EQ(ReadFile(path), good[i]) << s.file;
    EXPECT_TRUE(FilesStartingWith(dir.Path(), std::string(s.file) + ".damaged-").empty()) << s.file;
    change();  // runs on defaults in memory, but never saves over the file
    EXPECT_EQ(ReadFile(path), good[i]) << s.file;
  }
  // Read again later, the file loads as it was.
  TempDir dir;
  WriteFile(dir / "settings.json", good[0]);
  { NoFreeDescriptors full; (void)LoadSettings(dir / "settings.json", DefaultSettings()); }
  EXPECT_TRUE(LoadSettings(dir / "settings.json", DefaultSettings()).Paused);
  Settings s = DefaultSettings();
  EXPECT_TRUE(s.Save(In(dir / "settings.json")));
  EXPECT_FALSE(LoadSettings(dir / "settings.json", DefaultSettings()).Paused);
}

// What a path is, as far as a test needs to see it kept: its kind, size and, for a
// link, where it leads.
std::string Fingerprint(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  std::string out = std::to_string(st.st_mode & S_IFMT) + " " + std::to_string(st.st_size);
  if (S_ISLNK(st.st_mode)) out += " -> " + std::filesystem::read_symlink(path).string();
  return out;
}

// Things at a state file's path that are not a regular file, or too large to be
// one: each is logged, left as it is, and read neither for ever nor into all memory.
TEST(StateFile, WhatIsNoRegularFileIsLoggedKeptAndNeverWrittenOver) {
  struct Kind {
    std::string name;
    std::function<void(const std::string&)> make;
  };
  std::vector<Kind> kinds;
  for (const auto k : base::hostilefiletest::kKinds)
    kinds.push_back({std::string(base::hostilefiletest::Name(k)),
                     [k](const std::string& p) { base::hostilefiletest::Make(k, p); }});
  kinds.push_back({"file over the bound", [](const std::string& p) {
                     WriteFile(p, "{}");
                     std::filesystem::resize_file(p, kMaxReadFile + 1);  // sparse: costs no disk
                   }});
  for (const auto& kind : kinds) {
    for (const Store& s : kAllStores) {
      SCOPED_TRACE(std::string(kind.name) + " as " + s.file);
      TempDir dir;
      const std::string path = dir / s.file;
      kind.make(path);
      const std::string before = Fingerprint(path);

      int err = 0;
      std::string why;
      EXPECT_FALSE(ReadWholeFile(path, &err, &why));
      EXPECT_FALSE(FileMissing(err));
      EXPECT_NE(why.find(path), std::string::npos) << why;

      base::logtest::capture log;
      auto change = s.open(path);
      EXPECT_TRUE(log.has(path));
      change();
      EXPECT_EQ(Fingerprint(path), before);
      EXPECT_EQ(FilesStartingWith(dir.Path(), s.file).size(), 1u) << "nothing kept aside or left beside it";
    }
  }
}

// A file's bytes and who may read it: what a save through a link must keep, and
// what a file the program must not touch keeps whole.
struct FileState {
  std::optional<std::string> bytes;
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  bool operator==(const FileState&) const = default;
};
std::ostream& operator<<(std::ostream& os, const FileState& f) {
  return os << fmt::format("{} mode {:o} owner {}:{}", f.bytes ? "\"" + *f.bytes + "\"" : "missing", f.mode, f.uid,
                           f.gid);
}
FileState StateOf(const std::string& path) {
  FileState f{ReadFile(path)};
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) f.mode = st.st_mode & 07777, f.uid = st.st_uid, f.gid = st.st_gid;
  return f;
}

// Another user's ids, which only root can give a file.
constexpr uid_t kOtherUser = 4242;
constexpr gid_t kOtherGroup = 4243;

// A home with the user-data folder three levels down, where the program keeps it
// ("Library/Application Support/Zindrel"), so that "../../../.bashrc" in the folder
// leads to a file of the home.
struct LinkHome {
  TempDir root;
  const std::string home = root / "home", data = home + "/Library/Application Support/Zindrel";
  LinkHome() {
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(home + "/sync");
  }
};

const std::string kBashrc = "# ~/.bashrc\nexport PATH=\"$HOME/bin:$PATH\"\nalias ll='ls -l'\n";

// A link in the user-data folder leads to a file that may be the user's own copy
// (kept in a synced folder, say) or a file that is not the program's at all. Only
// one that decodes is read and saved through (keeping its mode and owner); one that
// does not is logged with both paths and neither moved nor written, at this start
// or the next. A result cache is the program's own: a link there is never followed.
// A plain damaged file in the folder is kept aside (a cache drops its bad lines).
TEST(StateFile, WhatALinkLeadsToIsOnlySavedOverWhenItDecodes) {
  enum class Then { Held, SavedThrough, KeptAside, Rewritten };
  const struct {
    const char* name;
    const char* target;  // from the home, <file> standing for the store's name; null: a plain file in the folder
    bool relative;       // the link holds "../../../" and the target, else its absolute path
    std::optional<std::string> text;  // none: the store's own good text
    mode_t mode;
  } cases[] = {
      {"link to ~/.bashrc", ".bashrc", false, kBashrc, 0644},
      {"link ../../../.bashrc", ".bashrc", true, kBashrc, 0644},
      {"link to an empty file in the home", ".hushlogin", false, "", 0644},
      {"link to a good 0644 file", "sync/<file>", false, std::nullopt, 0644},
      {"relative link to a good 0600 file", "sync/<file>", true, std::nullopt, 0600},
      {"plain damaged file in the folder", nullptr, false, kBashrc, 0644},
  };
  const std::map<std::string, std::string> goodText = {
      {"settings.json", R"({"paused": true})"},
      {"vocab.json", R"({"words": [{"word": "kept", "lang": "en", "count": 1}]})"},
      {"explain.jsonl", R"({"k":"0123456789abcdef0123456789abcdef","t":"kept"})"
                        "\n"},
  };
  for (const auto& c : cases) {
    for (const Store& s : kAllStores) {
      SCOPED_TRACE(std::string(c.name) + " as " + s.file);
      const bool cache = std::string_view(s.file) == "explain.jsonl";
      const Then then = !c.target ? (cache ? Then::Rewritten : Then::KeptAside)
                        : !c.text && !cache ? Then::SavedThrough
                                            : Then::Held;
      LinkHome h;
      const std::string link = h.data + "/" + s.file;
      std::string target = link;
      if (c.target) {
        std::string rel = c.target;
        if (auto at = rel.find("<file>"); at != std::string::npos) rel.replace(at, 6, s.file);
        target = h.home + "/" + rel;
        std::filesystem::create_symlink(c.relative ? "../../../" + rel : target, link);
      }
      const std::string bytes = c.text ? *c.text : goodText.at(s.file);
      WriteFile(target, bytes);
      ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
      if (::geteuid() == 0) {
        ASSERT_EQ(::chown(target.c_str(), kOtherUser, kOtherGroup), 0);
      }
      const FileState before = StateOf(target);
      const std::string linkBefore = Fingerprint(link);
      const std::string targetDir = DirOf(target), targetName = target.substr(targetDir.size() + 1);

      base::logtest::capture log;
      for (int start = 1; start <= 2; ++start) s.open(link)();

      const FileState after = StateOf(target);
      if (c.target) {
        EXPECT_EQ(Fingerprint(link), linkBefore) << "the link stays as it was";
      }
      switch (then) {
        case Then::Held: {
          EXPECT_EQ(after, before);
          EXPECT_EQ(FilesStartingWith(targetDir, targetName).size(), 1u) << "nothing kept aside or left beside it";
          EXPECT_EQ(FilesStartingWith(h.data, s.file).size(), 1u);
          const std::string real = std::filesystem::canonical(target).string();
          bool named = false;
          for (const std::string& line : log.with(link)) named = named || line.find(real) != std::string::npos;
          EXPECT_TRUE(named) << "a line names the link and " << real;
          break;
        }
        case Then::SavedThrough:
          EXPECT_NE(after.bytes, before.bytes);
          EXPECT_EQ(after.mode, before.mode);
          EXPECT_EQ(after.uid, before.uid);
          EXPECT_EQ(after.gid, before.gid);
          EXPECT_EQ(FilesStartingWith(targetDir, targetName).size(), 1u) << "no temporary file left";
          EXPECT_EQ(FilesStartingWith(h.data, s.file).size(), 1u);
          break;
        case Then::KeptAside: {
          auto kept = FilesStartingWith(h.data, std::string(s.file) + ".damaged-");
          ASSERT_EQ(kept.size(), 1u);
          EXPECT_EQ(ReadFile(h.data + "/" + kept[0]), kBashrc);
          EXPECT_NE(after.bytes, before.bytes) << "a fresh file saved in its place";
          break;
        }
        case Then::Rewritten:
          EXPECT_EQ(FilesStartingWith(h.data, s.file).size(), 1u);
          EXPECT_EQ(after.bytes->find("bashrc"), std::string::npos) << *after.bytes;
          break;
      }
      EXPECT_TRUE(FilesStartingWith(h.home, ".bashrc.").empty());
    }
  }
}

// A link this run did not read through and decode (a loop, one into a missing
// folder, one to a file not made yet, a chain) is replaced as a name by a save:
// nothing is made where it leads, and the other links stay.
TEST(WriteFileAtomic, LinksThatWereNotDecodedAreReplacedAsNames) {
  const struct {
    const char* name;
    std::vector<std::pair<const char*, const char*>> links;  // name -> target, in the folder
    const char* notMade;  // where the link led, which must not be made
  } cases[] = {
      {"loop", {{"a.json", "b.json"}, {"b.json", "a.json"}}, nullptr},
      {"loop onto itself", {{"a.json", "a.json"}}, nullptr},
      {"into a missing folder", {{"a.json", "gone/a.json"}}, "gone"},
      {"to a file not made yet", {{"a.json", "new.json"}}, "new.json"},
      {"a chain", {{"a.json", "b.json"}, {"b.json", "sub/c.json"}}, "sub/c.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::filesystem::create_directory(dir / "sub");
    for (auto [name, target] : c.links) std::filesystem::create_symlink(target, dir / name);
    base::Status st = writeFileAtomic(dir / "a.json", "{}", 0600);
    ASSERT_TRUE(st) << st.error().Message();
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "a.json"));
    EXPECT_EQ(ReadFile(dir / "a.json"), "{}");
    for (auto [name, target] : c.links) {
      if (std::string_view(name) != "a.json") {
        EXPECT_TRUE(std::filesystem::is_symlink(dir / name)) << name;
      }
    }
    if (c.notMade) {
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / c.notMade)));
    }
    EXPECT_EQ(FilesStartingWith(dir.Path(), "a.json").size(), 1u);
  }
}

// A state file's link is written through only while it leads to the file this run
// read through it and decoded. A link put there after the load (the file missing
// then), one that led to nothing at the load, and one made to lead elsewhere since
// are replaced as names by the save, or deleted as names by emptying the book: the
// file outside keeps its bytes and mode, and nothing is made outside. A good link
// left alone is still saved through, again and again.
TEST(StateFile, ALinkIsWrittenThroughOnlyToTheFileThatDecodedAtTheLoad) {
  enum class Link { PlantedAfterTheLoad, DanglingAtTheLoad, RepointedAfterTheLoad, GoodKept };
  enum class Act { Save, Empty };
  const struct {
    const char* name;
    Link link;
    Act act = Act::Save;
  } cases[] = {
      {"missing at the load, a link to a file outside put there after", Link::PlantedAfterTheLoad},
      {"a link to a name outside where nothing is, at the load", Link::DanglingAtTheLoad},
      {"a link to a good file, repointed outside after the load", Link::RepointedAfterTheLoad},
      {"a good link kept", Link::GoodKept},
      {"a link repointed after the load, the book emptied", Link::RepointedAfterTheLoad, Act::Empty},
      {"a link dangling at the load, the book emptied", Link::DanglingAtTheLoad, Act::Empty},
  };
  const std::map<std::string, std::string> goodText = {
      {"settings.json", R"({"paused": true})"},
      {"vocab.json", R"({"words": [{"word": "kept", "lang": "en", "count": 1}]})"},
  };
  for (const auto& c : cases) {
    for (const Store& s : kStores) {
      const bool book = std::string_view(s.file) == "vocab.json";
      if (c.act == Act::Empty && !book) continue;
      SCOPED_TRACE(std::string(c.name) + " as " + s.file);
      LinkHome h;
      const std::string link = h.data + "/" + s.file, good = h.home + "/sync/" + s.file;
      const std::string outside = h.home + "/.bashrc", absent = h.home + "/sync/absent.json";
      WriteFile(outside, kBashrc);
      ASSERT_EQ(::chmod(outside.c_str(), 0640), 0);
      WriteFile(good, goodText.at(s.file));
      const FileState outsideBefore = StateOf(outside);
      if (c.link == Link::DanglingAtTheLoad) std::filesystem::create_symlink(absent, link);
      if (c.link == Link::RepointedAfterTheLoad || c.link == Link::GoodKept) {
        std::filesystem::create_symlink(good, link);
      }

      std::function<void()> change;
      std::shared_ptr<Vocab> v;
      if (c.act == Act::Save) change = s.open(link);
      else v = OpenVocab(link);
      if (c.link == Link::PlantedAfterTheLoad) std::filesystem::create_symlink(outside, link);
      if (c.link == Link::RepointedAfterTheLoad) {
        std::filesystem::remove(link);
        std::filesystem::create_symlink(outside, link);
      }
      for (int round = 0; round < 2; ++round) {
        if (c.act == Act::Save) {
          change();
        } else {
          // Emptied first while the link is there, then again after a save.
          if (round == 1) {
            v->Record("en", "word", "", "", Lookup{});
            v->Flush();
          }
          v->Clear();
        }
      }

      EXPECT_EQ(StateOf(outside), outsideBefore);
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(absent))) << "a file made outside";
      EXPECT_EQ(FilesStartingWith(h.home, ".bashrc").size(), 1u);
      EXPECT_EQ(FilesStartingWith(h.home + "/sync", "").size(), 1u) << "nothing left beside the good file";
      if (c.link == Link::GoodKept) {
        EXPECT_TRUE(std::filesystem::is_symlink(link)) << "the link stays";
        EXPECT_NE(ReadFile(good), goodText.at(s.file)) << "saved through the link";
      } else if (c.act == Act::Save) {
        EXPECT_FALSE(std::filesystem::is_symlink(link)) << "the link replaced as a name";
        EXPECT_TRUE(ReadFile(link)) << "the save made in the folder";
      } else {
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link))) << "the link deleted as a name";
      }
    }
  }
}

// A state file the user keeps elsewhere through a link (a synced folder), its save
// killed at each rename it makes in turn: what the kill left beside the file the
// link leads to, in a folder that is not the program's and that no clearing by name
// may sweep, is cleared by the next start (the journal of temporaries, by the one
// instance holding the lock), however many kills came before; the user's file stays
// whole, the old or the new, and the link stays.
TEST(StateFile, ASaveThroughALinkKilledLeavesNothingBesideTheFileAfterTheNextStart) {
  const std::map<std::string, std::string> goodText = {
      {"settings.json", R"({"paused": true})"},
      {"vocab.json", R"({"words": [{"word": "kept", "lang": "en", "count": 1}]})"},
  };
  for (const Store& s : kStores) {
    SCOPED_TRACE(s.file);
    LinkHome h;
    const std::string sync = h.home + "/sync", target = sync + "/" + s.file, link = h.data + "/" + s.file;
    WriteFile(target, goodText.at(s.file));
    std::filesystem::create_symlink(target, link);
    auto data = base::OpenTop(h.data);
    ASSERT_TRUE(data);
    const std::shared_ptr<base::Level> journal = (*data)->Child("temporaries");
    const int kills = base::killtest::KillAtEachCall(
        base::killtest::kRenames,
        [&] {
          base::KeepTempJournal(journal);
          s.open(link)();
        },
        [&](int n) {
          SCOPED_TRACE(fmt::format("killed at rename {}", n));
          // The next start, as the instance holding the lock runs it.
          ClearLeftovers(h.data);
          if (auto held = journal->Look()) {
            EXPECT_TRUE(base::ClearNotedTemps(**held));
          }
          EXPECT_EQ(FilesStartingWith(sync, ""), std::vector<std::string>{s.file});
          EXPECT_TRUE(std::filesystem::is_symlink(link));
          if (auto held = journal->Look()) {
            EXPECT_TRUE(FilesStartingWith((*held)->path(), "").empty());
          }
          bool decoded = false;
          (void)LoadStateFile(In(link), [&](const std::string& text) {
            return decoded = !text.empty() && text.front() == '{' && text.back() != ',';
          });
          EXPECT_TRUE(decoded) << ReadFile(target).value_or("");
        });
    EXPECT_GE(kills, 1) << "the save renames its temporary into place";
  }
}

// Emptying the book or a cache deletes nothing a link leads to: the book is saved
// empty there (when what was there decoded), and a cache leaves the link and its
// file alone. Later saves still go through the link.
TEST(StateFile, ClearingDeletesNothingALinkLeadsTo) {
  const std::string goodBook = R"({"words": [{"word": "kept", "lang": "en", "count": 1}]})";
  const std::string goodCache = R"({"k":"0123456789abcdef0123456789abcdef","t":"kept"})"
                                "\n";
  const auto clearBook = [](const std::string& path) {
    auto v = OpenVocab(path);
    v->Record("en", "word", "", "", Lookup{});
    v->Flush();
    v->Clear();
  };
  const auto clearCache = [](const std::string& path) {
    auto c = OpenCache(path, 4);
    c->Put(CacheEntry{.Text = "text"}, {"word"});
    c->Clear();
    c->Put(CacheEntry{.Text = "again"}, {"word"});
  };
  const struct {
    const char* name;
    const char* file;
    std::string text;                  // what the link leads to
    std::optional<std::string> after;  // what is there afterwards; none: as it was
    std::function<void(const std::string&)> clear;
  } cases[] = {
      {"book", "vocab.json", goodBook, "{\n \"words\": []\n}", clearBook},
      {"book leading to ~/.bashrc", "vocab.json", kBashrc, std::nullopt, clearBook},
      {"cache", "explain.jsonl", goodCache, std::nullopt, clearCache},
      {"cache leading to ~/.bashrc", "explain.jsonl", kBashrc, std::nullopt, clearCache},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LinkHome h;
    const std::string link = h.data + "/" + c.file, target = h.home + "/sync/" + c.file;
    WriteFile(target, c.text);
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    std::filesystem::create_symlink(target, link);
    const FileState before = StateOf(target);
    c.clear(link);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    if (c.after) {
      EXPECT_EQ(StateOf(target), (FileState{*c.after, before.mode, before.uid, before.gid}));
    } else {
      EXPECT_EQ(StateOf(target), before);
    }
    EXPECT_EQ(FilesStartingWith(h.home + "/sync", c.file).size(), 1u);
  }
}

// A link, or a second name of a file elsewhere (a hard link), put in a cache's
// place while the program runs is not written through either: appends refuse it and
// the cache's file is made anew in its place, a compaction replaces the name, and
// Clear deletes what is in the folder, never the file the other name leads to.
TEST(StateFile, ACacheNeverWritesThroughALinkOrASecondNameMadeWhileItRuns) {
  for (const bool hard : {false, true}) {
    SCOPED_TRACE(hard ? "second name" : "link");
    LinkHome h;
    const std::string link = h.data + "/explain.jsonl", target = h.home + "/.bashrc";
    WriteFile(target, kBashrc);
    const FileState before = StateOf(target);
    auto c = OpenCache(link, 4);
    c->Put(CacheEntry{.Text = "before"}, {"zero"});
    std::filesystem::remove(link);
    if (hard) std::filesystem::create_hard_link(target, link);
    else std::filesystem::create_symlink(target, link);
    base::logtest::capture log;
    c->Put(CacheEntry{.Text = "appended"}, {"first"});
    EXPECT_TRUE(log.has(link));
    EXPECT_EQ(StateOf(target), before);
    EXPECT_EQ(OpenCache(link, 4)->Get({"first"}), (CacheEntry{.Text = "appended"})) << "saved in the name's place";
    for (int i = 0; i < 8; ++i) c->Put(CacheEntry{.Text = "text"}, {"word", std::to_string(i)});  // compacts
    c->Clear();
    EXPECT_EQ(StateOf(target), before);
    EXPECT_EQ(FilesStartingWith(h.home, ".bashrc").size(), 1u);
  }
}

// A save that replaces a file keeps that file's mode, and its owner and group where
// the process may set them (as root: another user's file stays theirs); a new file
// gets the mode asked for.
TEST(WriteFileAtomic, AReplacedFileKeepsItsModeAndOwner) {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  const auto write = [](mode_t perm) {
    return [perm](const std::string& path) { return writeFileAtomic(path, "new", perm); };
  };
  const auto saveSettings = [](const std::string& path) { return DefaultSettings().Save(In(path)); };
  const struct {
    const char* name;
    std::optional<mode_t> existing;  // none: no file yet
    std::function<base::Status(const std::string&)> save;
    mode_t want;
  } cases[] = {
      {"new file asked 0600", std::nullopt, write(0600), 0600 & ~mask},
      {"new settings file", std::nullopt, saveSettings, 0644 & ~mask},
      {"0644 file written with 0600", 0644, write(0600), 0644},
      {"0600 file written with 0644", 0600, write(0644), 0600},
      {"0666 file, wider than the umask lets a new one be", 0666, write(0600), 0666},
      {"read-only 0400 file", 0400, write(0600), 0400},
      {"0644 settings.json saved", 0644, saveSettings, 0644},
      {"0600 settings.json saved", 0600, saveSettings, 0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir / "settings.json";
    if (c.existing) {
      WriteFile(path, "old");
      ASSERT_EQ(::chmod(path.c_str(), *c.existing), 0);
      if (::geteuid() == 0) {
        ASSERT_EQ(::chown(path.c_str(), kOtherUser, kOtherGroup), 0);
      }
    }
    const FileState before = StateOf(path);
    base::Status st = c.save(path);
    ASSERT_TRUE(st) << st.error().Message();
    const FileState after = StateOf(path);
    EXPECT_NE(after.bytes, before.bytes);
    EXPECT_EQ(after.mode, c.want) << fmt::format("{:o}", after.mode);
    EXPECT_EQ(after.uid, c.existing ? before.uid : ::geteuid());
    EXPECT_EQ(after.gid, c.existing ? before.gid : ::getegid());
  }
}

// A process that may not give the new file the old one's owner or group (not root,
// and not in that group) still saves, the mode kept, the file now its own.
TEST(WriteFileAtomic, AnOwnerThatCannotBeKeptIsNoError) {
  if (::geteuid() != 0) GTEST_SKIP() << "making another user's file needs root";
  TempDir dir;
  const std::string path = dir / "vocab.json";
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0777), 0);  // a folder open to all, as some shared ones are
  WriteFile(path, "old");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ASSERT_EQ(::chown(path.c_str(), kOtherUser + 2, kOtherGroup), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The saving user: kOtherUser, in its own group only.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) ::_exit(2);
    ::_exit(writeFileAtomic(path, "new", 0600) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the save failed";
  EXPECT_EQ(StateOf(path), (FileState{"new", 0640, kOtherUser, kOtherUser}));
  EXPECT_EQ(FilesStartingWith(dir.Path(), "vocab.json").size(), 1u);
}

// A settings file that does not decode gives the defaults and says so, with the
// provider it names when that much of it reads.
TEST(StateFile, DamagedSettingsReportTheProviderTheyName) {
  const struct {
    const char* name;
    std::optional<std::string> text;  // none: no file
    bool damaged;
    std::optional<std::string> provider;
  } cases[] = {
      {"missing", std::nullopt, false, std::nullopt},
      {"good", R"({"api_format": "openai"})", false, std::nullopt},
      {"not JSON", R"({"api_format": "openai", )", true, std::nullopt},
      {"a value of the wrong type", R"({"api_format": "openai", "paused": "yes"})", true, "openai"},
      {"the provider of the wrong type", R"({"api_format": 3, "paused": "yes"})", true, std::nullopt},
      {"an unknown provider", R"({"api_format": "gemini", "paused": "yes"})", true, std::nullopt},
      {"not an object", R"(["system"])", true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir / "settings.json";
    if (c.text) WriteFile(path, *c.text);
    SettingsLoad found;
    Settings s = LoadSettings(path, DefaultSettings(), &found);
    EXPECT_EQ(found.damaged, c.damaged);
    EXPECT_EQ(found.provider, c.provider);
    if (c.damaged) {
      EXPECT_EQ(s, DefaultSettings());
    }
  }
}

TEST(WriteFileAtomic, ConcurrentWritersEachInstallOneWholeVersion) {
  TempDir dir;
  std::string path = dir / "settings.json";
  const std::string versions[] = {std::string(48 << 10, 'a'), std::string(16 << 10, 'b')};
  int mixed = 0;
  for (int round = 0; round < 300; ++round) {
    std::atomic<int> ready = 0;
    auto save = [&](int i) {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      (void)writeFileAtomic(path, versions[i], 0600);
    };
    std::thread other(save, 1);
    save(0);
    other.join();
    auto text = ReadFile(path);
    mixed += text != versions[0] && text != versions[1];
  }
  EXPECT_EQ(mixed, 0);
  EXPECT_EQ(FilesStartingWith(dir.Path(), "settings.json").size(), 1u);  // no temporary files left
}

}  // namespace
}  // namespace zindrel::core
