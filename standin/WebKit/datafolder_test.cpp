#include "standin/WebKit/datafolder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "base/outsidetest.hpp"
#include "base/tempdir.hpp"
#include "standin/CoreFoundation/swappedlevelstest.hpp"

namespace wk {
namespace {

namespace fs = std::filesystem;

// The data folder under a home of the test's own: made with its two folders where
// nothing stands in the way; refused (nothing made, the engine keeps the data in
// memory) where a link, or a file, stands at any folder on the way, and without a
// home. What a link leads to gets nothing.
TEST(DataFolder, MadeBelowTheHomeWithoutFollowingALink) {
  enum plant { nothing, libraryThere, link, file };
  const struct {
    const char* what;
    plant put;
    const char* at;  // below the home
    bool made;
  } cases[] = {
      {"a fresh home", nothing, "", true},
      {"a Library folder already there", libraryThere, "Library", true},
      {"Library a link to a folder elsewhere", link, "Library", false},
      {"WebKit a link to a folder elsewhere", link, "Library/WebKit", false},
      {"the program's folder a link elsewhere", link, "Library/WebKit/prog", false},
      {"Caches a link elsewhere", link, "Library/WebKit/prog/Caches", false},
      {"a file where WebsiteData belongs", file, "Library/WebKit/prog/WebsiteData", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    base::TempDir home, elsewhere;
    if (c.put != nothing) fs::create_directories((home.path / c.at).parent_path());
    if (c.put == libraryThere) fs::create_directory(home.path / c.at);
    if (c.put == link) fs::create_directory_symlink(elsewhere.path, home.path / c.at);
    if (c.put == file) std::ofstream(home.path / c.at) << "a file";
    const DataFolders got = DataFolder(base::OpenTop(home.path.string()), "prog");
    EXPECT_EQ(base::outsidetest::NamesIn(elsewhere.path.string()), "");
    const fs::path want = home.path / "Library" / "WebKit" / "prog";
    if (!c.made) {
      EXPECT_FALSE(got);
      continue;
    }
    ASSERT_TRUE(got);
    // The folders handed are the ones at their names.
    for (const auto& [sub, folder] : {std::pair{"WebsiteData", got.websiteData}, std::pair{"Caches", got.caches}}) {
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(want / sub))) << sub;
      EXPECT_EQ(base::outsidetest::ModeOf((want / sub).string()), 0700u) << sub;
      struct stat held {}, named {};
      ASSERT_EQ(fstat(folder->fd(), &held), 0);
      ASSERT_EQ(lstat((want / sub).c_str(), &named), 0);
      EXPECT_EQ(std::pair(held.st_dev, held.st_ino), std::pair(named.st_dev, named.st_ino)) << sub;
    }
  }
}

// A folder on the way swapped for a link to a folder outside after the first call
// (see standin/CoreFoundation/swappedlevelstest.hpp): nothing is made there, and no
// folder is handed to the engine.
TEST(DataFolder, NothingIsMadeWhereALinkPutOnTheWayLeads) {
  base::FileResult<std::shared_ptr<base::Level>> home;
  cftest::ExpectNoWriteLandsOutside({
      .name = "the web engine's data folder",
      .folder = "Library/WebKit/prog/WebsiteData",
      .begin = [&](const fs::path& at) { home = base::OpenTop(at.string()); },
      .write = [&] { return static_cast<bool>(DataFolder(home, "prog")); },
  });
}

TEST(DataFolder, NoneWithoutAHome) {
  EXPECT_FALSE(DataFolder(std::unexpected(base::FileError{ENOENT, "ruvi: cannot find the home folder"}), "prog"));
  EXPECT_FALSE(DataFolder(base::OpenTop(""), "prog"));
}

}  // namespace
}  // namespace wk
