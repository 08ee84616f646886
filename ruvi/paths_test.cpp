/*
 * Checks the folder table, the levels of the writable folders and the resources lookup, each in a
 * temporary home. Path must only name folders, so the tests look at the disk afterwards to see
 * that nothing was made. The folders appear once a level is used. The expected texts contain the
 * application's name, which the first test asserts.
 */
#include "ruvi/paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ruvi/app.hpp"
#include "ruvi/runtime_test.hpp"

namespace ruvi {
namespace {

namespace fs = std::filesystem;

// A temporary folder as HOME; HOME and TMPDIR come back afterwards.
struct tempHome : testing::TempDir {
  // The base class is built first, so path is ready here. Members go before the base, so HOME is
  // restored before the folder's own cleanup.
  testing::EnvVar home{"HOME", path.c_str()};
  // Sets TMPDIR to the value it already has; the point is the restore at the end, which undoes
  // what a test does with setenv and unsetenv.
  testing::EnvVar tmp{"TMPDIR", std::getenv("TMPDIR")};
};

std::string path(const PathName& n) {
  auto p = App.Path(n);
  // Errors become text as well, so a table can list good and unknown names side by side.
  return p ? *p : "error: " + p.error().Message();
}

TEST(PathsTest, FolderTableUnderTheHomeFolder) {
  tempHome home;
  const auto h = home.path.string();
  // The paths below end in this name, so a different one stops the test here.
  ASSERT_EQ(App.Name(), "Zindrel");
  EXPECT_EQ(path("userData"), h + "/Library/Application Support/Zindrel");
  EXPECT_EQ(path("cache"), h + "/Library/Caches/Zindrel");
  EXPECT_EQ(path("logs"), h + "/Library/Logs/Zindrel");
  // Only named: the folders the application writes are made by their levels.
  EXPECT_FALSE(fs::exists(h + "/Library"));
  struct nameCase {
    const char* name;
    std::string want;
  };
  // The last two rows are unknown names: the match is by exact case, and an empty name gets no
  // default.
  for (const auto& c : {nameCase{"home", h}, nameCase{"appData", h + "/Library/Application Support"},
                        nameCase{"desktop", h + "/Desktop"}, nameCase{"documents", h + "/Documents"},
                        nameCase{"downloads", h + "/Downloads"}, nameCase{"music", h + "/Music"},
                        nameCase{"pictures", h + "/Pictures"}, nameCase{"videos", h + "/Movies"},
                        nameCase{"Downloads", "error: ruvi: unknown path \"Downloads\""},
                        nameCase{"", "error: ruvi: unknown path \"\""}}) {
    EXPECT_EQ(path(c.name), c.want) << c.name;
  }
  EXPECT_FALSE(fs::exists(h + "/Movies"));
  EXPECT_FALSE(fs::exists(h + "/Desktop"));
  EXPECT_FALSE(fs::exists(h + "/Library"));
}

// The folders the application writes: named by Path, made at their level's first
// use (0755 less the umask, the folders above them too), by name from the home, and
// made anew there once deleted.
TEST(PathsTest, TheApplicationsFoldersAreMadeByTheirLevels) {
  tempHome home;
  // A fixed umask makes the mode below predictable: 0777 less 022 is 0755. The old one is put back
  // after the loop.
  const mode_t old = ::umask(022);
  for (const char* name : {"userData", "cache", "logs"}) {
    SCOPED_TRACE(name);
    auto level = App.Folder(name);
    ASSERT_TRUE(level) << level.error().Message();
    // The level and Path must agree on the place, though each builds it on its own.
    EXPECT_EQ((*level)->path(), path(name));
    EXPECT_FALSE(fs::exists((*level)->path())) << "named, not made";
    auto made = (*level)->Use();
    ASSERT_TRUE(made) << made.error().message;
    struct stat st {};
    ASSERT_EQ(::stat((*level)->path().c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions together with the setuid, setgid
    // and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    fs::remove_all((*level)->path());
    // The same level is used again after its folder was deleted, without asking Folder for a new
    // one.
    ASSERT_TRUE((*level)->Use());
    EXPECT_TRUE(fs::is_directory((*level)->path())) << "made anew once deleted";
  }
  ::umask(old);
  // Path knows "temp", but Folder covers only the three names above.
  auto none = App.Folder("temp");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "ruvi: \"temp\" is no folder the application writes in");
}

TEST(PathsTest, TempComesFromTMPDIRAndIsNeverCreated) {
  tempHome home;
  ::unsetenv("TMPDIR");
  EXPECT_EQ(path("temp"), "/tmp");
  ::setenv("TMPDIR", "", 1);
  EXPECT_EQ(path("temp"), "/tmp");
  // A path to nothing shows that TMPDIR is passed on unchecked and that asking for it makes no
  // folder.
  auto t = (home.path / "not-made").string();
  ::setenv("TMPDIR", t.c_str(), 1);
  EXPECT_EQ(path("temp"), t);
  EXPECT_FALSE(fs::exists(t));
}

TEST(PathsTest, ExecutableAndResources) {
  EXPECT_EQ(path("exe"), fs::read_symlink("/proc/self/exe").string());
  // The test program lies in no bundle, so its own folder serves as the resources folder.
  EXPECT_EQ(path("resources"), fs::read_symlink("/proc/self/exe").parent_path().string());

  tempHome dir;
  const auto d = dir.path;
  fs::create_directories(d / "Zindrel.app/Contents/MacOS");
  // Resolving needs the file to exist, but its content plays no part.
  std::ofstream(d / "Zindrel.app/Contents/MacOS/Zindrel") << "x";
  // The link lies outside the bundle, so its case passes only if the executable's path is resolved
  // before the folder names are compared.
  fs::create_symlink(d / "Zindrel.app/Contents/MacOS/Zindrel", d / "zindrel-link");
  fs::create_directories(d / "build");
  std::ofstream(d / "build/tool") << "x";
  struct resCase {
    fs::path exe, want;
  };
  for (const auto& c : {resCase{d / "Zindrel.app/Contents/MacOS/Zindrel", d / "Zindrel.app/Contents/Resources"},
                        resCase{d / "zindrel-link", d / "Zindrel.app/Contents/Resources"},
                        resCase{d / "build/tool", d / "build"},
                        // A path that does not resolve is taken as given.
                        resCase{d / "gone/Contents/MacOS/x", d / "gone/Contents/Resources"},
                        resCase{d / "MacOS/x", d / "MacOS"}}) {
    EXPECT_EQ(internal::resourcesDir(c.exe.string()), c.want.string()) << c.exe;
  }
}

}  // namespace
}  // namespace ruvi
