// Faults under which the state files (settings.json, vocab.json) must keep the
// user's bytes: a damaged file that cannot be kept aside, a file that cannot be
// read at all, and two writers of one file at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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
