// Faults under which the state files (settings.json, vocab.json, the result caches)
// must keep the user's bytes: a damaged file that cannot be kept aside, a file that
// cannot be read at all or is no regular file, a file kept through a symbolic link,
// and two writers of one file at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/logtest.hpp"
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
  std::function<std::function<void()>(const std::string&)> open;
};

const Store kStores[] = {
    {"settings.json",
     [](const std::string& path) -> std::function<void()> {
       Settings s = LoadSettings(path, DefaultSettings());
       return [path, s]() mutable {
         s.Paused = !s.Paused;
         (void)s.Save(path);
       };
     }},
    {"vocab.json",
     [](const std::string& path) -> std::function<void()> {
       std::shared_ptr<Vocab> v = OpenVocab(path);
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
     [](const std::string& path) -> std::function<void()> {
       std::shared_ptr<Cache> c = OpenCache(path, 4);
       return [c] {
         for (int i = 0; i < 8; ++i) c->Put(CacheEntry{.Text = "text " + std::to_string(i)}, {"word", std::to_string(i)});
       };
     }},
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
  {
    // A sanitizer build checks the formatter's types through a pipe the first
    // time; let that happen while descriptors are free.
    TempDir warm;
    for (const Store& s : kStores) {
      std::filesystem::create_directory(warm / s.file);
      (void)s.open(warm / s.file);
    }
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
  EXPECT_TRUE(s.Save(dir / "settings.json"));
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
  const struct {
    const char* name;
    std::function<void(const std::string&)> make;
  } kinds[] = {
      {"fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"link to /dev/zero", [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); }},
      {"socket",
       [](const std::string& p) {
         int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         ASSERT_LT(p.size(), sizeof addr.sun_path);
         std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
         ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
         ::close(fd);
       }},
      {"directory", [](const std::string& p) { std::filesystem::create_directory(p); }},
      {"file over the bound",
       [](const std::string& p) {
         WriteFile(p, "{}");
         std::filesystem::resize_file(p, kMaxReadFile + 1);  // sparse: costs no disk
       }},
  };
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

// A link that leads elsewhere (a synced folder, say), relative or absolute: every
// save writes the file it leads to, and the link stays.
TEST(StateFile, SavesGoThroughASymbolicLinkAndKeepIt) {
  const std::string original[] = {R"({"paused": true})", R"({"words": []})", ""};
  for (bool relative : {true, false}) {
    for (std::size_t i = 0; i < std::size(kAllStores); ++i) {
      const Store& s = kAllStores[i];
      SCOPED_TRACE(std::string(s.file) + (relative ? " relative" : " absolute"));
      TempDir dir;
      std::filesystem::create_directory(dir / "data");
      std::filesystem::create_directory(dir / "synced");
      const std::string target = dir / ("synced/" + std::string(s.file)), link = dir / ("data/" + std::string(s.file));
      WriteFile(target, original[i]);
      std::filesystem::create_symlink(relative ? "../synced/" + std::string(s.file) : target, link);
      const std::string linkBefore = Fingerprint(link);

      s.open(link)();
      EXPECT_EQ(Fingerprint(link), linkBefore);
      EXPECT_NE(ReadFile(target), original[i]);
      EXPECT_EQ(FilesStartingWith(dir / "synced", s.file).size(), 1u) << "no temporary file left";
      EXPECT_EQ(FilesStartingWith(dir / "data", s.file).size(), 1u);
    }
  }
}

// Links that cannot be written through give an error that names the path and
// create nothing; a link to a file not made yet makes it where it leads.
TEST(WriteFileAtomic, LinksThatLeadNowhere) {
  const struct {
    const char* name;
    std::vector<std::pair<const char*, const char*>> links;  // name -> target, in the folder
    const char* made;  // the file the write makes, or null for an error
  } cases[] = {
      {"loop", {{"a.json", "b.json"}, {"b.json", "a.json"}}, nullptr},
      {"loop onto itself", {{"a.json", "a.json"}}, nullptr},
      {"into a missing folder", {{"a.json", "gone/a.json"}}, nullptr},
      {"to a file not made yet", {{"a.json", "new.json"}}, "new.json"},
      {"a chain", {{"a.json", "b.json"}, {"b.json", "sub/c.json"}}, "sub/c.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::filesystem::create_directory(dir / "sub");
    for (auto [name, target] : c.links) std::filesystem::create_symlink(target, dir / name);
    base::Status st = writeFileAtomic(dir / "a.json", "{}", 0600);
    for (auto [name, target] : c.links) EXPECT_TRUE(std::filesystem::is_symlink(dir / name)) << name;
    if (c.made) {
      ASSERT_TRUE(st) << st.error().Message();
      EXPECT_EQ(ReadFile(dir / c.made), "{}");
    } else {
      ASSERT_FALSE(st);
      EXPECT_NE(st.error().Message().find(dir / "a.json"), std::string::npos) << st.error().Message();
      EXPECT_EQ(FilesStartingWith(dir.Path(), "a.json").size(), 1u);
      EXPECT_EQ(FilesStartingWith(dir.Path(), "b.json").size(), c.links.size() - 1);
    }
  }
}

// A damaged file behind a link is kept aside beside itself; emptying the book
// deletes the file, not the link; the next saves make the file again there.
TEST(StateFile, DamagedOrClearedBehindALinkKeepsTheLink) {
  TempDir dir;
  std::filesystem::create_directory(dir / "synced");
  const std::string target = dir / "synced/vocab.json", link = dir / "vocab.json";
  WriteFile(target, "{\"words\": [");
  std::filesystem::create_symlink(target, link);
  {
    auto v = OpenVocab(link);
    auto kept = FilesStartingWith(dir / "synced", "vocab.json.damaged-");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(ReadFile(dir / ("synced/" + kept[0])), "{\"words\": [");
    v->Record("en", "word", "", "", Lookup{});
    v->Flush();
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_NE(ReadFile(target)->find("\"word\""), std::string::npos);

    v->Clear();
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_FALSE(std::filesystem::exists(target));
    v->Record("en", "again", "", "", Lookup{});
    v->Flush();
  }
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_NE(ReadFile(target)->find("\"again\""), std::string::npos);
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
