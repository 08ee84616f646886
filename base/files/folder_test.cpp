// Removing a tree in a folder held open: nothing outside it is ever reached, whatever
// the tree holds or becomes while it is removed.

#include "base/files/folder.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/tempdir.hpp"

namespace base {
namespace {

namespace fs = std::filesystem;

void TreeFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Names below dir, relative, sorted, with "/" after folders and " -> text" after links.
std::vector<std::string> TreeOf(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = it->path().lexically_relative(dir).string();
    if (it->is_symlink()) rel += " -> " + fs::read_symlink(it->path()).string();
    else if (it->is_directory()) rel += "/";
    out.push_back(rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(RemoveAll, NoLinkIsFollowed) {
  struct row {
    const char* name;
    std::function<void(const fs::path& dir, const fs::path& outside)> make;  // makes "x" in dir
    bool otherFile;  // only the file "x" was before it was made again
    bool removed;
    std::string error;  // "" for none; {X} the path of x
  };
  auto tree = [](const fs::path& dir, const fs::path& outside) {
    TreeFile(dir / "x/a/b/file", "f");
    TreeFile(dir / "x/.hidden", "h");
    fs::create_symlink(outside, dir / "x/a/folder-link");
    fs::create_symlink(outside / "keep", dir / "x/a/b/file-link");
    fs::create_symlink("../..", dir / "x/a/b/up");
    fs::permissions(dir / "x/a/b/file", fs::perms::owner_read);
  };
  const row rows[] = {
      {"a link to a folder outside", [](const fs::path& d, const fs::path& o) { fs::create_symlink(o, d / "x"); }, false,
       true, ""},
      {"a tree holding links that lead out", tree, false, true, ""},
      {"a tree deeper than the descriptors the process may hold (see below)",
       [](const fs::path& d, const fs::path& o) {
         fs::create_directory(d / "x");
         int fd = ::open((d / "x").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
         for (int i = 0; i < 300 && fd >= 0; ++i) {
           ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
           const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
           ::close(fd);
           fd = next;
         }
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::symlinkat(o.c_str(), fd, "out"), 0);
         ::close(fd);
       },
       false, true, ""},
      {"a file", [](const fs::path& d, const fs::path&) { TreeFile(d / "x", "x"); }, false, true, ""},
      {"nothing", [](const fs::path&, const fs::path&) {}, false, false, ""},
      {"another folder at the name", tree, true, false, "remove {X}: no longer the file this process made"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    TempDir tmp;
    const fs::path dir = tmp.path / "root", outside = tmp.path / "outside";
    fs::create_directory(dir);
    fs::create_directory(outside);
    TreeFile(outside / "keep", "keep");
    const auto before = TreeOf(outside);
    r.make(dir, outside);
    std::optional<FileID> only;
    if (r.otherFile) {
      struct stat st {};
      TreeFile(tmp.path / "other", "o");
      ASSERT_EQ(::lstat((tmp.path / "other").c_str(), &st), 0);
      only = IDOf(st);
    }
    auto held = Folder::Open(dir.string());
    ASSERT_TRUE(held);
    // At most 64 descriptors open while removing.
    rlimit was{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
    const rlimit low{std::min<rlim_t>(64, was.rlim_cur), was.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    auto st = RemoveAll(*held, "x", only);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &was), 0);
    if (r.error.empty()) {
      EXPECT_TRUE(st) << st.error().message;
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message, fmt::format(fmt::runtime(r.error), fmt::arg("X", (dir / "x").string())));
    }
    EXPECT_EQ(fs::exists(fs::symlink_status(dir / "x")), !r.removed && r.otherFile);
    EXPECT_EQ(TreeOf(outside), before);
  }
}

// A folder of the tree moved out of it (into a folder of the user's) while the
// removal is inside it: the way back up through ".." then leads into the user's
// folder, which is not the folder the removal came down from; the removal stops
// there and nothing of the user's folder goes.
fs::path gMovedTo;
TEST(RemoveAll, AFolderMovedOutMeanwhileNeverLeadsTheRemovalOut) {
  struct row {
    const char* name;
    bool contents;  // RemoveContents on x held open, else RemoveAll of x
  };
  const row rows[] = {{"removing the tree", false}, {"emptying the folder", true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    TempDir tmp;
    const fs::path dir = tmp.path / "root", outside = tmp.path / "outside";
    TreeFile(dir / "x/a/b/file", "f");
    TreeFile(dir / "x/a/sibling", "s");
    TreeFile(outside / "keep", "keep");
    TreeFile(outside / "docs/letter", "dear");
    const auto before = TreeOf(outside);
    gMovedTo = outside / "b";
    // Just before the removal goes back up from x/a/b, b is moved into outside.
    SetAfterLookForTest([](const std::string& path) {
      if (path.ends_with("/x/a/b/..")) {
        std::error_code ec;
        fs::rename(fs::path(path).parent_path(), gMovedTo, ec);
      }
    });
    struct restore {
      ~restore() { SetAfterLookForTest(nullptr); }
    } restoreHook;
    auto held = Folder::Open(dir.string());
    ASSERT_TRUE(held);
    FileResult<void> st;
    if (r.contents) {
      auto x = held->OpenFolder("x");
      ASSERT_TRUE(x);
      st = RemoveContents(*x);
    } else {
      st = RemoveAll(*held, "x");
    }
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().code, ESTALE);
    EXPECT_EQ(st.error().message, fmt::format("remove {}: {}", (dir / "x/a/b").string(), std::strerror(ESTALE)));
    // The user's folder holds what it held, and the folder moved there, emptied.
    auto after = before;
    after.push_back("b/");
    std::sort(after.begin(), after.end());
    EXPECT_EQ(TreeOf(outside), after);
  }
}

// A name of the program's choosing beside the user's files is taken only while
// nothing has it: whatever is there (a file, a link, even one that leads nowhere, a
// FIFO, a folder) stays, and the next free number is taken; a file that is no longer
// the one made is not moved.
TEST(RenameToFreeName, NeverReplacesWhatHasTheName) {
  struct Case {
    const char* what;
    std::vector<std::string> taken;  // names made before the rename
    std::string want;                // the name the file takes
  } cases[] = {
      {"nothing there", {}, "a.tar.gz"},
      {"a file there", {"a.tar.gz"}, "a.tar (2).gz"},
      {"a file and its first number", {"a.tar.gz", "a.tar (2).gz"}, "a.tar (3).gz"},
      {"a link that leads nowhere", {"link:a.tar.gz"}, "a.tar (2).gz"},
      {"a FIFO", {"fifo:a.tar.gz"}, "a.tar (2).gz"},
      {"a folder", {"folder:a.tar.gz"}, "a.tar (2).gz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    auto dir = Folder::Open(tmp.path.string());
    ASSERT_TRUE(dir);
    std::vector<std::string> before;
    for (const std::string& t : c.taken) {
      const std::string name = t.substr(t.find(':') + 1);
      const fs::path at = tmp.path / name;
      if (t.starts_with("link:")) fs::create_symlink(tmp.path / "nowhere", at);
      else if (t.starts_with("fifo:")) ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
      else if (t.starts_with("folder:")) fs::create_directory(at);
      else TreeFile(at, "theirs");
      before.push_back(name + (t.starts_with("link:") ? " -> " + (tmp.path / "nowhere").string()
                               : t.starts_with("folder:") ? "/" : ""));
    }
    TreeFile(tmp.path / "new.tmp", "ours");
    struct stat st {};
    ASSERT_EQ(::lstat((tmp.path / "new.tmp").c_str(), &st), 0);
    EXPECT_FALSE(RenameToFreeName(*dir, "new.tmp", "a.tar.gz", FileID{st.st_dev, st.st_ino + 1}))
        << "not the file made";
    auto taken = RenameToFreeName(*dir, "new.tmp", "a.tar.gz", IDOf(st));
    ASSERT_TRUE(taken) << taken.error().message;
    EXPECT_EQ(*taken, c.want);
    before.push_back(c.want);
    std::sort(before.begin(), before.end());
    EXPECT_EQ(TreeOf(tmp.path), before);
    std::ifstream in(tmp.path / c.want);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "ours");
  }
}

}  // namespace
}  // namespace base
