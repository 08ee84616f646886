// A folder held open: the names it takes, and the leftovers cleared at start-up.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "base/files/folder.hpp"
#include "base/files/leftovers.hpp"
#include "base/heldfoldertest.hpp"
#include "base/logtest.hpp"
#include "base/outsidetest.hpp"
#include "base/tempdir.hpp"

namespace base {
namespace {

namespace fs = std::filesystem;
using heldfoldertest::Tree;

void Put(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

FileID IDAt(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return IDOf(st);
}

// Names that are not one name in a folder: each would reach another folder (a
// folder in it, the one above) or, cut at the NUL, another file of this one.
const struct {
  const char* what;
  std::string name;
} kNotOneName[] = {
    {"a folder in it and a file in that", "sub/f"},
    {"the folder above", "../f"},
    {"the folder above itself", ".."},
    {"the folder itself", "."},
    {"nothing", ""},
    {"a slash at the end", "f/"},
    {"a path from the root", "/tmp"},
    {"a NUL before the rest", std::string("f\0.tmp", 6)},
};

// The errno of a door function's answer, 0 for success.
template <typename T>
int CodeOf(const FileResult<T>& r) {
  return r ? 0 : r.error().code;
}

// Every operation of a folder on one name, given the identity of the file the name
// reaches when it is taken as a path (so that one accepting it changes something).
const struct {
  const char* what;
  std::function<int(const Folder& in, const std::string& name, FileID made)> run;  // errno, 0 for success
} kFolderOps[] = {
    {"OpenFile to read",
     [](const Folder& in, const std::string& name, FileID) {
       return CodeOf(in.OpenFile(name, O_RDONLY));
     }},
    {"ReadRegular",
     [](const Folder& in, const std::string& name, FileID) {
       return CodeOf(in.ReadRegular(name, {.max = 64}));
     }},
    {"OpenFile to truncate",
     [](const Folder& in, const std::string& name, FileID) {
       return CodeOf(in.OpenFile(name, O_WRONLY | O_TRUNC));
     }},
    {"CreateFresh",
     [](const Folder& in, const std::string& name, FileID) {
       return CodeOf(in.CreateFresh(name, O_WRONLY, 0600));
     }},
    {"RemoveName",
     [](const Folder& in, const std::string& name, FileID) {
       return CodeOf(in.RemoveName(name));
     }},
    {"RemoveIfSame",
     [](const Folder& in, const std::string& name, FileID made) {
       return CodeOf(in.RemoveIfSame(name, made));
     }},
    {"RenameIfSame from it",
     [](const Folder& in, const std::string& name, FileID made) {
       return CodeOf(in.RenameIfSame(name, "moved", made));
     }},
    {"RenameIfSame to it",
     [](const Folder& in, const std::string& name, FileID) {
       return CodeOf(in.RenameIfSame("mine", name, IDAt(in.PathOf("mine"))));
     }},
    {"CreateTempBeside",
     [](const Folder& in, const std::string& name, FileID) {
       return CodeOf(in.CreateTempBeside(name, {}));
     }},
    {"CreateTempBeside with a name of its own",
     [](const Folder& in, const std::string& name, FileID) {
       return CodeOf(in.CreateTempBeside(name, {.tempName = [](const std::string& t) { return t + ".new"; }}));
     }},
    {"MakeFolder",
     [](const Folder& in, const std::string& name, FileID) {
       return CodeOf(in.MakeFolder(name, 0700));
     }},
    {"OpenFolder",
     [](const Folder& in, const std::string& name, FileID) {
       return CodeOf(in.OpenFolder(name));
     }},
    {"WriteFileAtomic",
     [](const Folder& in, const std::string& name, FileID) {
       return CodeOf(in.WriteFileAtomic(name, {}, [](int fd) { return WriteAll(fd, "new"); }));
     }},
    {"RemoveAll", [](const Folder& in, const std::string& name, FileID) { return CodeOf(RemoveAll(in, name)); }},
    {"ExchangeNames",
     [](const Folder& in, const std::string& name, FileID) { return CodeOf(ExchangeNames(in, name, in, "mine")); }},
    {"RenameName from it",
     [](const Folder& in, const std::string& name, FileID) { return CodeOf(RenameName(in, name, in, "moved")); }},
    {"RenameName to it",
     [](const Folder& in, const std::string& name, FileID) { return CodeOf(RenameName(in, "mine", in, name)); }},
};

// A name given to a folder held open is one of its names, or nothing is done.
TEST(Folder, EveryOperationRefusesWhatIsNotOneName) {
  for (const auto& bad : kNotOneName) {
    for (const auto& op : kFolderOps) {
      SCOPED_TRACE(std::string(op.what) + ", " + bad.what);
      TempDir root;
      const fs::path dir = root.path / "dir";
      fs::create_directories(dir / "sub");
      Put(dir / "sub" / "f", "in the folder in it");
      Put(dir / "f", "its own");
      Put(dir / "mine", "made here");
      Put(root.path / "f", "above it");
      // The file the name reaches taken as a path, cut at a NUL.
      const std::string asPath = bad.name.c_str();
      const fs::path reached = asPath.empty() || asPath == "." || asPath == ".." || asPath.front() == '/'
                                   ? dir / "f"
                                   : dir / asPath;
      const FileID made = fs::is_regular_file(reached) ? IDAt(reached) : IDAt(dir / "f");
      const auto before = Tree(root.path);
      auto folder = Folder::Open(dir.string());
      ASSERT_TRUE(folder);
      EXPECT_EQ(op.run(*folder, bad.name, made), EINVAL);
      EXPECT_EQ(Tree(root.path), before);
    }
  }
}

// What is at a leftover's name, and whether the clean-up removes it.
struct Leftover {
  const char* name;
  enum Kind { File, Link, SecondName, Folder, Fifo, OtherUsers } kind;
  bool removed;
};

const Leftover kLeftovers[] = {
    // A save's temporary file, of the whole-file writer and of the framework's.
    {"settings.json.tmp-0123456789abcdef", Leftover::File, true},
    {"vocab.json.tmp-fedcba9876543210", Leftover::File, true},
    {".window-state.json.ABCDEFG2.tmp", Leftover::File, true},
    {".updater.json.Z7Z7Z7Z7.tmp", Leftover::File, true},
    {"s.tmp-0123456789abcdef", Leftover::File, true},
    {".s.ABCDEFGH.tmp", Leftover::File, true},
    {"..ABCDEFGH.tmp", Leftover::File, false},
    // Names of the same forms that are not a file of the program's own.
    {"a.tmp-0123456789abcde0", Leftover::Link, false},
    {"b.tmp-0123456789abcde1", Leftover::SecondName, false},
    {"c.tmp-0123456789abcde2", Leftover::Folder, false},
    {".f.json.ABCDEFGH.tmp", Leftover::Fifo, false},
    {"d.tmp-0123456789abcde3", Leftover::OtherUsers, false},
    {".e.json.ABCDEFGH.tmp", Leftover::Link, false},
    // Names close to them that are none of its writers'.
    {"settings.json.tmp-0123456789ABCDEF", Leftover::File, false},
    {"settings.json.tmp-0123456789abcde", Leftover::File, false},
    {"settings.json.tmp-0123456789abcdef0", Leftover::File, false},
    {".tmp-0123456789abcdef", Leftover::File, false},
    {".window-state.json.abcdefgh.tmp", Leftover::File, false},
    {".window-state.json.ABCDEFG8.tmp", Leftover::File, false},
    {".window-state.json.ABCDEFG.tmp", Leftover::File, false},
    {"window-state.json.ABCDEFGH.tmp", Leftover::File, false},
    {"notes.tmp", Leftover::File, false},
    {"settings.json", Leftover::File, false},
    // Damaged copies: the newest three of each file stay, by the time in the name.
    {"vocab.json.damaged-20250101-000000", Leftover::File, true},
    {"vocab.json.damaged-20250102-235959", Leftover::File, true},
    {"vocab.json.damaged-20250103-000000", Leftover::File, false},
    {"vocab.json.damaged-20250103-000000-2", Leftover::File, false},
    {"vocab.json.damaged-20250103-000000-10", Leftover::File, false},
    {"vocab.json.damaged-20241231-000000", Leftover::Link, false},
    {"settings.json.damaged-20200101-000000", Leftover::File, false},
    {"settings.json.damaged-2020010-000000", Leftover::File, false},
    {"settings.json.damaged-20200101-000000-1", Leftover::File, false},
    {"settings.json.damaged-20200101-000000-x", Leftover::File, false},
};

// Makes the leftover in dir; false when this user cannot make it.
bool MakeLeftover(const Leftover& l, const fs::path& dir, const fs::path& outside) {
  const fs::path at = dir / l.name;
  switch (l.kind) {
    case Leftover::File: Put(at, l.name); return true;
    case Leftover::Link: fs::create_symlink(outside / "theirs", at); return true;
    case Leftover::SecondName: fs::create_hard_link(outside / "theirs", at); return true;
    case Leftover::Folder: fs::create_directory(at); return true;
    case Leftover::Fifo: return ::mkfifo(at.c_str(), 0600) == 0;
    case Leftover::OtherUsers:
      Put(at, l.name);
      return ::geteuid() == 0 && ::chown(at.c_str(), 4321, 4321) == 0;
  }
  return false;
}

// Start-up clears the program's own leftovers and nothing else.
TEST(ClearLeftovers, RemovesOnlyTheProgramsOwnLeftovers) {
  TempDir root;
  const fs::path dir = root.path / "data", outside = root.path / "outside";
  fs::create_directories(dir);
  fs::create_directories(outside);
  Put(outside / "theirs", "the user's");
  std::vector<const Leftover*> made;
  for (const Leftover& l : kLeftovers) {
    if (MakeLeftover(l, dir, outside)) made.push_back(&l);
    else std::cout << "not made (needs root): " << l.name << "\n";
  }
  const auto theirs = Tree(outside);
  auto folder = Folder::Open(dir.string());
  ASSERT_TRUE(folder);
  auto cleared = ClearLeftovers(*folder);
  ASSERT_TRUE(cleared) << cleared.error().message;
  std::size_t removed = 0;
  for (const Leftover* l : made) {
    SCOPED_TRACE(l->name);
    EXPECT_EQ(fs::exists(fs::symlink_status(dir / l->name)), !l->removed);
    removed += l->removed;
  }
  EXPECT_EQ(*cleared, removed);
  EXPECT_EQ(Tree(outside), theirs);
}

// With a file named, only its damaged copies past the bound go.
TEST(ClearLeftovers, BoundsTheDamagedCopiesOfOneFile) {
  TempDir root;
  const std::vector<std::string> names = {
      "vocab.json.damaged-20250101-000000",  "vocab.json.damaged-20250101-000000-2",
      "vocab.json.damaged-20250101-000000-3", "vocab.json.damaged-20250101-000001",
      "settings.json.damaged-20240101-000000", "settings.json.damaged-20240102-000000",
      "vocab.json.tmp-0123456789abcdef"};
  for (const std::string& n : names) Put(root.path / n, n);
  auto folder = Folder::Open(root.path.string());
  ASSERT_TRUE(folder);
  auto cleared = ClearLeftovers(*folder, 2, "vocab.json");
  ASSERT_TRUE(cleared);
  EXPECT_EQ(*cleared, 2u);
  EXPECT_EQ(outsidetest::NamesIn(root.path.string()),
            "settings.json.damaged-20240101-000000 settings.json.damaged-20240102-000000 "
            "vocab.json.damaged-20250101-000000-3 vocab.json.damaged-20250101-000001 "
            "vocab.json.tmp-0123456789abcdef");
}

}  // namespace
}  // namespace base
