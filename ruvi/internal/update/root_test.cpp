/*
 * Runs the confined folder's operations on real folders and links in a temporary directory, then
 * checks the disk through std::filesystem, which is not confined, to see where the effects landed.
 * Paths that leave the root must fail with ErrEscapes, links that stay inside must work, and a
 * root opened with Links::Refused must answer ErrLinked instead. The last tests cover a root that
 * was moved or closed, and one opened from a held folder whose path has since been replaced.
 */
#include "ruvi/internal/update/root.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <gtest/gtest.h>

#include "ruvi/internal/update/update_test.hpp"

namespace ruvi::update {
namespace {

// <tmp>/root holds the root; <tmp>/outside is what must stay untouched.
struct RootFixture {
  // Members are initialised in this order, and root's initialiser uses both dir and tmp, so the
  // order must stay. Destruction runs backwards and closes root before tmp goes.
  test::TempDir tmp;
  std::filesystem::path dir = tmp.path / "root";
  Root root = [this] {
    std::filesystem::create_directory(dir);
    std::filesystem::create_directory(tmp.path / "outside");
    return Root::Open(dir.string()).value();
  }();
  void link(const char* name, const char* text) { std::filesystem::create_symlink(text, dir / name); }
};

TEST(Root, EveryWayOutIsRefused) {
  RootFixture f;
  f.link("abs", (f.tmp.path / "outside").c_str());
  f.link("up", "..");
  f.link("here", ".");
  // Leaves in two hops: chain leads to here/up, here is the root itself, and up is the root's
  // parent.
  f.link("chain", "here/up");
  std::filesystem::create_directory(f.dir / "sub");
  f.link("sub/top", "../..");
  for (const char* name : {"../outside/x", "/tmp/x", "abs/x", "up/outside/x", "chain/outside/x", "sub/top/outside/x",
                           "sub/../../outside/x"}) {
    SCOPED_TRACE(name);
    auto file = f.root.OpenFile(name, O_WRONLY | O_CREAT, 0644);
    ASSERT_FALSE(file);
    EXPECT_TRUE(file.error().Is(ErrEscapes)) << file.error().Message();
    EXPECT_EQ(file.error().Message(), "open " + f.dir.string() + "/" + name + ": path escapes from parent");
    // MkdirAll names the prefix it stopped at, "abs" for "abs/x", so the wrapped error is checked
    // here and not the full text.
    auto made = f.root.MkdirAll(name, 0755);
    ASSERT_FALSE(made);
    EXPECT_TRUE(made.error().Is(ErrEscapes)) << made.error().Message();
    auto linked = f.root.Symlink("t", name);
    ASSERT_FALSE(linked);
    EXPECT_TRUE(linked.error().Is(ErrEscapes)) << linked.error().Message();
  }
  EXPECT_TRUE(std::filesystem::is_empty(f.tmp.path / "outside"));
}

TEST(Root, LinksThatStayInsideAreFollowed) {
  RootFixture f;
  ASSERT_TRUE(f.root.MkdirAll("a/b", 0755));
  // sub does not exist yet, so opening the parent fails with ENOENT before a link is made.
  ASSERT_TRUE(f.root.Symlink("../a/b", "sub/l").error().Message().ends_with("No such file or directory"));
  ASSERT_TRUE(f.root.MkdirAll("sub", 0700));
  ASSERT_TRUE(f.root.Symlink("../a/b", "sub/l"));
  ASSERT_TRUE(f.root.MkdirAll("sub/l/c/d", 0755));  // through the link
  // The kernel takes ".." from the real folder a/b/c/d, which gives a/b/c, so the file lands at
  // a/b/c/f.
  auto file = f.root.OpenFile("sub/l/c/d/../f", O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_TRUE(file) << file.error().Message();
  ASSERT_TRUE(file->WriteAll("hello"));
  ASSERT_TRUE(file->Close());
  EXPECT_EQ(test::ReadFile(f.dir / "a/b/c/f"), "hello");
  // MkdirAll went through sub again with 0755, but a folder that exists keeps its mode.
  EXPECT_EQ(std::filesystem::status(f.dir / "sub").permissions(), std::filesystem::perms(0700));

  auto again = f.root.OpenFile("a/b/c/f", O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), "open " + f.dir.string() + "/a/b/c/f: File exists");
  auto linkAgain = f.root.Symlink("x", "sub/l");
  ASSERT_FALSE(linkAgain);
  EXPECT_EQ(linkAgain.error().Message(), "symlink x " + f.dir.string() + "/sub/l: File exists");

  auto read = f.root.OpenFile("sub/l/c/f", O_RDONLY);
  ASSERT_TRUE(read);
  EXPECT_EQ(ReadAtMost(*read, 3).value(), "hel");
  EXPECT_EQ(ReadAtMost(*read, 100).value(), "lo");
}

TEST(Root, RefusedLinksAreNeverFollowed) {
  test::TempDir tmp;
  std::filesystem::create_directories(tmp.path / "real/d");
  std::filesystem::create_directory_symlink("real", tmp.path / "via");
  // The folder itself may be reached through a link; nothing inside it is.
  auto root = Root::Open((tmp.path / "via").string(), Links::Refused).value();
  const auto dir = tmp.path / "real";
  std::filesystem::create_symlink("d", dir / "l");
  std::filesystem::create_symlink("..", dir / "d/up");
  for (const char* name : {"l/x", "l", "d/up/x", "d/up"}) {
    SCOPED_TRACE(name);
    auto file = root.OpenFile(name, O_WRONLY | O_CREAT, 0644);
    ASSERT_FALSE(file);
    EXPECT_TRUE(file.error().Is(ErrLinked)) << file.error().Message();
    // The added element puts the link in the middle of the path, even for "l", and MkdirAll stops
    // when it opens that prefix.
    auto made = root.MkdirAll(std::string(name) + "/y", 0755);
    ASSERT_FALSE(made);
    EXPECT_TRUE(made.error().Is(ErrLinked)) << made.error().Message();
  }
  auto linked = root.Symlink("t", "l/z");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().Message(), "symlink " + (tmp.path / "via").string() + "/l/z: path runs through a symbolic link");
  EXPECT_EQ(test::Tree(dir), (std::vector<std::string>{"d/", "d/up -> ..", "l -> d"}));

  // Only links are removed; a folder, a missing name and a name under a missing
  // folder are left as they are.
  for (const char* name : {"d/up", "l", "d", "gone", "gone/x"}) EXPECT_TRUE(root.RemoveLink(name)) << name;
  EXPECT_EQ(test::Tree(dir), (std::vector<std::string>{"d/"}));
  ASSERT_TRUE(root.MkdirAll("d/e", 0755));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "d/e"));
}

TEST(Root, ClosedRootAndMissingFolder) {
  EXPECT_FALSE(Root::Open("/nonexistent/zr-update-root"));
  RootFixture f;
  Root moved = std::move(f.root);
  EXPECT_TRUE(moved.MkdirAll("x", 0755));
  moved.Close();
  // A closed root holds -1, which openat2 rejects as a descriptor; MkdirAll goes on only after
  // ENOENT, so nothing is created.
  EXPECT_FALSE(moved.MkdirAll("y", 0755));
  EXPECT_FALSE(std::filesystem::exists(f.dir / "y"));
}

TEST(Root, OpenedInAHeldFolderWhateverItsPathBecomes) {
  RootFixture f;
  auto held = base::Folder::Open(f.dir.string());
  ASSERT_TRUE(held);
  std::filesystem::create_directory(f.dir / "sub");
  std::filesystem::create_symlink("sub", f.dir / "link");
  // The held folder's path now leads elsewhere.
  std::filesystem::rename(f.dir, f.tmp.path / "moved");
  std::filesystem::create_symlink(f.tmp.path / "outside", f.dir);
  auto sub = Root::OpenIn(*held, "sub", Links::Refused);
  ASSERT_TRUE(sub) << sub.error().Message();
  // Dir() is text built from the path held was opened with; the folder itself now lies at
  // moved/sub.
  EXPECT_EQ(sub->Dir(), f.dir.string() + "/sub");
  ASSERT_TRUE(sub->OpenFile("x", O_WRONLY | O_CREAT, 0644));
  EXPECT_TRUE(std::filesystem::exists(f.tmp.path / "moved/sub/x"));
  EXPECT_TRUE(std::filesystem::is_empty(f.tmp.path / "outside"));
  // A link at the name, or on the way, is not gone through.
  for (const char* name : {"link", "link/.", "sub/../link"}) {
    // Links is left at Followed, which governs later lookups inside the root; OpenIn's own lookup
    // refuses links either way and reports the system's text for ELOOP, not ErrLinked.
    auto linked = Root::OpenIn(*held, name);
    ASSERT_FALSE(linked) << name;
    EXPECT_NE(linked.error().Message().find("Too many levels of symbolic links"), std::string::npos)
        << linked.error().Message();
  }
}

}  // namespace
}  // namespace ruvi::update
