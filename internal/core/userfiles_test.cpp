// The application's state files and dictionaries against every hostile kind of file,
// each through its real reader and writer: the table's rows are the rows of
// docs/files.md that name this file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "internal/core/placetest.hpp"
#include "base/hostilefiletest.hpp"
#include "internal/core/cache.hpp"
#include "internal/core/dict.hpp"
#include "internal/core/fileio.hpp"
#include "internal/core/settings.hpp"
#include "internal/core/vocab.hpp"

namespace zindrel::core {
namespace {

namespace fs = std::filesystem;
namespace hf = base::hostilefiletest;

struct UserFile {
  const char* row;  // the path as docs/files.md writes it
  const char* file;  // below the data folder
  std::size_t bound;
  // Text that decodes as the file (what a good link leads to at the load).
  const char* good;
  // Opens the file as start-up does; gives what then changes and saves it.
  std::function<std::function<void()>(const std::string& path)> open;
};

const UserFile kUserFiles[] = {
    {"<data>/settings.json", "settings.json", kMaxSettingsFile, R"({"paused": true})",
     [](const std::string& path) -> std::function<void()> {
       const Place at = In(path);
       auto s = std::make_shared<Settings>(LoadSettings(at, DefaultSettings()));
       return [s, at] {
         s->Paused = !s->Paused;
         (void)s->Save(at);
       };
     }},
    // Saved, emptied (deleting the file, or saving it empty through a link) and saved
    // again.
    {"<data>/vocab.json", "vocab.json", kMaxBookFile, R"({"words": [{"word": "kept", "lang": "en", "count": 1}]})",
     [](const std::string& path) -> std::function<void()> {
       std::shared_ptr<Vocab> v = OpenVocab(path);
       return [v] {
         v->Record("en", "word", "", "", Lookup{});
         v->Flush();
         v->Clear();
         v->Record("en", "again", "", "", Lookup{});
         v->Flush();
       };
     }},
    // Enough entries to be appended to, rewritten whole and cleared.
    {"<data>/cache/explain.jsonl", "cache/explain.jsonl", kMaxCacheFile,
     R"({"k":"0123456789abcdef0123456789abcdef","t":"kept"})"
     "\n",
     [](const std::string& path) -> std::function<void()> {
       std::shared_ptr<Cache> c = OpenCache(path, 4);
       return [c] {
         for (int i = 0; i < 8; ++i) c->Put(CacheEntry{.Text = "text"}, {"word", std::to_string(i)});
         c->Clear();
       };
     }},
    // Opened at start-up and on each install; the program never writes one in place.
    // A sparse file of 1 GiB claims far more than any dictionary holds.
    {"<data>/dicts/<id>.zrd", "dicts/en.zrd", std::size_t{1} << 30, "",
     [](const std::string& path) -> std::function<void()> {
       auto d = std::make_shared<decltype(OpenDict(path))>(OpenDict(path));
       return [d] {
         if (*d) (void)(**d)->Lookup("word");
       };
     }},
    {"<data>/cache/translate.jsonl", "cache/translate.jsonl", kMaxCacheFile,
     R"({"k":"0123456789abcdef0123456789abcdef","t":"kept"})"
     "\n",
     [](const std::string& path) -> std::function<void()> {
       std::shared_ptr<Cache> c = OpenCache(path, 3);
       return [c] {
         for (int i = 0; i < 6; ++i) c->Put(CacheEntry{.Text = "text"}, {"word", std::to_string(i)});
       };
     }},
};

struct TempHome {
  fs::path dir;
  TempHome() {
    char tmpl[] = "/tmp/zr-userfiles-XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  ~TempHome() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Nothing blocks, nothing reads past the file's bound, nothing outside changes:
// whether the kind is there at start-up or put there while the program runs, and a
// link that led to the good file at the load is not followed once it leads elsewhere.
TEST(UserFiles, EveryFileMeetsEveryHostileKind) {
  for (const UserFile& f : kUserFiles) {
    for (hf::Moment moment : hf::kMoments) {
      for (hf::Kind kind : hf::kAllKinds) {
        SCOPED_TRACE(std::string(f.row) + ", " + std::string(hf::Name(kind)) + ", " + std::string(hf::Name(moment)));
        TempHome home;
        const std::string path = (home.dir / f.file).string();
        fs::create_directories(fs::path(path).parent_path());
        hf::Planted planted(kind, path, f.bound, moment, f.good);
        std::function<void()> save;
        for (const std::string& p : planted.Meet([&] { save = f.open(path); },
                                                 [&] {
                                                   save();
                                                   save = nullptr;  // the store closed before the check
                                                 },
                                                 f.row))
          ADD_FAILURE() << p;
      }
    }
  }
}

// The settings record is a few KB: a sparse one of 1 GiB (what once held start-up for
// a minute) or one byte past its bound is refused at once, and kept, not written
// over nor moved aside, while the program goes on with the defaults.
TEST(UserFiles, SettingsPastTheirBoundAreRefusedAtOnceAndKept) {
  for (std::size_t size : {kMaxSettingsFile + 1, std::size_t{1} << 30}) {
    SCOPED_TRACE(size);
    TempHome home;
    const std::string path = (home.dir / "settings.json").string();
    hf::Planted planted(hf::Kind::Sparse, path, size - 1);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    Settings got;
    EXPECT_TRUE(hf::EndsPromptlyWithin(
        [&] {
          got = LoadSettings(path, DefaultSettings());
          got.Paused = true;
          EXPECT_FALSE(got.Save(In(path)));
        },
        hf::MemoryAllowance(kMaxSettingsFile), "sparse settings.json"));
    EXPECT_EQ(got.Model, DefaultSettings().Model);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(std::distance(fs::directory_iterator(home.dir), fs::directory_iterator()), 1);
  }
}

// The table and the map's list cannot drift apart.
TEST(UserFiles, TheTableHoldsTheRowsTheMapGivesIt) {
  std::set<std::string> have;
  for (const UserFile& f : kUserFiles) have.insert(f.row);
  EXPECT_EQ(hf::MapRowsOf(ZR_SOURCE_DIR, "internal/core/userfiles_test.cpp"), have);
}

}  // namespace
}  // namespace zindrel::core
