// Opening and reading files that may be anything: the one way every folder the user
// can write is read.

#include "base/files/folder.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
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

#include "base/hostilefiletest.hpp"
#include "base/outsidetest.hpp"
#include "base/tempdir.hpp"

namespace base {
namespace {

namespace fs = std::filesystem;
using hostilefiletest::EndsPromptly;
using hostilefiletest::Kind;

void PutFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The opens the program makes of its files: reads, and writes that create, truncate
// or append.
const struct {
  const char* name;
  int flags;
} kOpens[] = {
    {"read", O_RDONLY},
    {"read, no link", O_RDONLY | O_NOFOLLOW},
    {"create or truncate", O_WRONLY | O_CREAT | O_TRUNC},
    {"read and write, create", O_RDWR | O_CREAT},
    {"append", O_WRONLY | O_APPEND},
};

std::string KindAt(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  return std::to_string(st.st_mode & S_IFMT);
}

// Whatever is no regular file is refused at once, named, and left as it was.
TEST(Files, WhatIsNoRegularFileIsRefusedAtOnceAndLeftAsItIs) {
  for (Kind kind : hostilefiletest::kKinds) {
    for (const auto& open : kOpens) {
      SCOPED_TRACE(std::string(hostilefiletest::Name(kind)) + ", " + open.name);
      TempDir dir;
      const std::string path = (dir.path / "file").string();
      hostilefiletest::Make(kind, path);
      const std::string before = KindAt(path);
      FileResult<FileHandle> got;
      ASSERT_TRUE(EndsPromptly([&] { got = OpenRegular(path, open.flags, 0600); }, {path}));
      ASSERT_FALSE(got);
      EXPECT_NE(got.error().message.find(path), std::string::npos) << got.error().message;
      EXPECT_EQ(KindAt(path), before);
    }
    SCOPED_TRACE(hostilefiletest::Name(kind));
    TempDir dir;
    const std::string path = (dir.path / "file").string();
    hostilefiletest::Make(kind, path);
    FileResult<std::string> text;
    ASSERT_TRUE(EndsPromptly([&] { text = ReadRegular(path, {.max = 1 << 20}); }, {path}));
    ASSERT_FALSE(text);
    EXPECT_NE(text.error().code, ENOENT);
    EXPECT_NE(text.error().message.find(path), std::string::npos) << text.error().message;
  }
}

// A regular file at the look that is something else by the open (put there in
// between): the descriptor is looked at too, and the open never waits.
TEST(Files, AFileReplacedAfterTheLookIsCheckedOnTheDescriptor) {
  static Kind swapTo;
  SetAfterLookForTest([](const std::string& path) {
    fs::remove(path);
    hostilefiletest::Make(swapTo, path);
  });
  struct restore {
    ~restore() { SetAfterLookForTest(nullptr); }
  } restoreHook;
  for (Kind kind : hostilefiletest::kKinds) {
    for (const auto& open : kOpens) {
      if (open.flags & O_NOFOLLOW && kind == Kind::DevZero) continue;  // refused as a link: ELOOP
      SCOPED_TRACE(std::string(hostilefiletest::Name(kind)) + ", " + open.name);
      TempDir dir;
      const std::string path = (dir.path / "file").string();
      PutFile(path, "regular at first");
      swapTo = kind;
      FileResult<FileHandle> got;
      ASSERT_TRUE(EndsPromptly([&] { got = OpenRegular(path, open.flags, 0600); }, {path}));
      ASSERT_FALSE(got);
      EXPECT_NE(got.error().message.find(path), std::string::npos) << got.error().message;
    }
  }
}

// The two readers of a whole file: by path, and by name in a folder held open.
const struct {
  const char* name;
  std::function<FileResult<std::string>(const fs::path& dir, const std::string& name, const ReadLimits& limits,
                                        int flags, struct stat* st)>
      read;
  bool byPath;
} kReaders[] = {
    {"by path",
     [](const fs::path& dir, const std::string& name, const ReadLimits& limits, int flags, struct stat* st) {
       return ReadRegular((dir / name).string(), limits, flags, st);
     },
     true},
    {"in a folder held",
     [](const fs::path& dir, const std::string& name, const ReadLimits& limits, int flags, struct stat* st) {
       auto folder = Folder::Open(dir.string());
       if (!folder) return FileResult<std::string>(std::unexpected(folder.error()));
       return folder->ReadRegular(name, limits, flags, st);
     },
     false},
};

TEST(Files, ReadsARegularFileOrOneALinkLeadsToUpToTheBound) {
  TempDir dir;
  const std::string file = (dir.path / "file").string();
  PutFile(file, "twelve bytes");
  fs::create_symlink("file", dir.path / "link");
  struct stat fileSt {};
  ASSERT_EQ(::stat(file.c_str(), &fileSt), 0);
  const struct {
    const char* name;
    std::string file;
    ReadLimits limits;
    int flags;
    std::string text;  // empty: fails with code (inFolder in a folder held)
    int code, inFolder;
  } cases[] = {
      {"file", "file", {.max = 12}, 0, "twelve bytes", 0, 0},
      {"through a link", "link", {.max = 64}, 0, "twelve bytes", 0, 0},
      {"a link where none is taken", "link", {.max = 64}, O_NOFOLLOW, "", ELOOP, ELOOP},
      {"one byte over the bound", "file", {.max = 11}, 0, "", EFBIG, EFBIG},
      {"missing", "none", {.max = 64}, 0, "", ENOENT, ENOENT},
      {"below a file", "file/x", {.max = 64}, 0, "", ENOTDIR, EINVAL},
  };
  for (const auto& reader : kReaders) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(reader.name) + ", " + c.name);
      struct stat st {};
      auto got = reader.read(dir.path, c.file, c.limits, c.flags, &st);
      if (c.text.empty()) {
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().code, reader.byPath ? c.code : c.inFolder);
        EXPECT_NE(got.error().message.find(reader.byPath ? (dir.path / c.file).string() : c.file), std::string::npos)
            << got.error().message;
      } else {
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_EQ(*got, c.text);
        EXPECT_EQ(IDOf(st), IDOf(fileSt)) << "the status of the file read, where a link led";
      }
    }
  }
}

// A file read in a folder held is the one in that folder, whatever is put at the
// folder's path since.
TEST(Files, AReadInAFolderHeldStaysInIt) {
  TempDir root;
  const fs::path dir = root.path / "data", other = root.path / "other";
  fs::create_directories(dir);
  fs::create_directories(other);
  PutFile((dir / "state").string(), "read in");
  PutFile((other / "state").string(), "theirs");
  auto folder = Folder::Open(dir.string());
  ASSERT_TRUE(folder);
  fs::rename(dir, root.path / "aside");
  fs::create_directory_symlink(other, dir);
  auto got = folder->ReadRegular("state", {.max = 64});
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, "read in");
}

// The spare room asked for follows the text, and each buffer is shown to the
// caller before it is filled.
TEST(Files, KeepsSpareRoomAfterTheText) {
  TempDir dir;
  const std::string file = (dir.path / "file").string();
  PutFile(file, std::string(100000, 'x'));
  static std::size_t fresh;
  fresh = 0;
  auto got = ReadRegular(file, {.max = 1 << 20, .spare = 64, .fresh = [](void*, std::size_t n) { fresh += n; }});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), 100000u);
  EXPECT_GE(got->capacity(), got->size() + 64);
  EXPECT_GE(fresh, got->size() + 64);
}

// A file whose size says nothing (a /proc file that reads without end) is read up
// to the bound and no further, in buffers never larger than the bound, a byte and the
// spare room: what it costs is what the largest file allowed costs. The file reads
// only whole 8-byte entries, and a read of another length fails (EINVAL); with the
// bound, the byte and the spare room a whole number of entries, the read runs to
// the bound and is refused there (EFBIG), not handed back cut short as the file.
TEST(Files, AFileThatReadsWithoutEndCostsNoMoreThanTheBound) {
  static std::size_t largest;
  const auto seen = [](void*, std::size_t n) { largest = std::max(largest, n); };
  constexpr std::size_t kSpare = 64;
  const struct {
    const char* name;
    std::size_t max;
    std::vector<int> codes;
  } cases[] = {
      {"a bound of whole entries", std::size_t{3} << 20, {EFBIG, EINVAL}},
      {"the buffer's end on an entry's end", (std::size_t{3} << 20) - 1, {EFBIG}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    largest = 0;
    auto got = ReadRegular("/proc/self/pagemap", {.max = c.max, .spare = kSpare, .fresh = seen});
    ASSERT_FALSE(got) << "read " << got->size() << " bytes";
    EXPECT_NE(std::find(c.codes.begin(), c.codes.end(), got.error().code), c.codes.end()) << got.error().message;
    EXPECT_GT(largest, c.max);
    EXPECT_LE(largest, c.max + 1 + kSpare);
  }
}

// Writers: a missing file is created with the mode, a regular one truncated; an
// exclusive create meets what is there as existing (so a caller picks another
// name); the descriptor blocks as usual.
TEST(Files, OpensForWritingAsAsked) {
  TempDir dir;
  const std::string file = (dir.path / "file").string(), fifo = (dir.path / "fifo").string();
  ::umask(022);
  auto created = OpenRegular(file, O_WRONLY | O_CREAT | O_TRUNC, 0640);
  ASSERT_TRUE(created) << created.error().message;
  EXPECT_EQ(::fcntl(created->get(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0640));
  ASSERT_TRUE(WriteAll(created->get(), "some bytes"));
  auto truncated = OpenRegular(file, O_WRONLY | O_TRUNC);
  ASSERT_TRUE(truncated);
  EXPECT_EQ(fs::file_size(file), 0u);

  hostilefiletest::Make(Kind::Fifo, fifo);
  for (const std::string& path : {file, fifo}) {
    auto excl = OpenRegular(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_FALSE(excl);
    EXPECT_EQ(excl.error().code, EEXIST) << path;
  }
}


// The one writer of whole files. Whatever stands at the target or at the temporary
// file's name, a file outside that a link leads to keeps its bytes and mode, unless
// the caller says the link is the user's own choice and names the very file it must
// lead to: a link followed without that file named is refused, and one that leads
// anywhere else (repointed, to a FIFO, to nothing) is replaced as a name. A replaced
// file keeps its mode; more bytes than the bound fail before anything is replaced; a
// failure leaves the target as it was and no temporary file behind.
TEST(WriteFileAtomic, NeverReachesAFileOutsideThroughALinkAndKeepsModes) {
  using outsidetest::IsLink;
  using outsidetest::ModeOf;
  using outsidetest::NamesIn;
  using outsidetest::Outside;
  using outsidetest::TextOf;
  enum class At { Nothing, Plain0640, LinkOut, TempLinkOut, LinkToFifo, Folder, LinkDangling };
  enum class Then { Written, WrittenOutside, Failed };
  // The file a followed link must lead to: none, the file outside, or another one.
  enum class Lead { None, Outside, Other };
  const struct {
    const char* name;
    At at;
    AtomicWrite how;
    bool fillFails;
    Then then;
    mode_t mode;  // of the file written (target or outside); 0: not checked
    int code;     // when it fails
    Lead lead = Lead::None;
    bool fillPastMax = false;  // the fill writes more than how.max
  } cases[] = {
      {"new file, the umask applies", At::Nothing, {.perm = 0666}, false, Then::Written, 0644, 0},
      {"new file, exact", At::Nothing, {.perm = 0644, .umask = false}, false, Then::Written, 0644, 0},
      {"replaced file keeps 0640", At::Plain0640, {.perm = 0644, .umask = false}, false, Then::Written, 0640, 0},
      {"replaced file, mode set", At::Plain0640, {.perm = 0600, .keepMode = false, .umask = false}, false,
       Then::Written, 0600, 0},
      {"own file: a link is replaced", At::LinkOut, {.perm = 0644}, false, Then::Written, 0644, 0},
      {"own file, mode set: a link is replaced", At::LinkOut, {.perm = 0600, .keepMode = false}, false,
       Then::Written, 0600, 0},
      {"the user's link is written through", At::LinkOut, {.perm = 0644, .link = AtLink::Follow}, false,
       Then::WrittenOutside, 0600, 0, Lead::Outside},
      {"the user's link, a failed fill", At::LinkOut, {.perm = 0644, .link = AtLink::Follow}, true, Then::Failed, 0,
       EIO, Lead::Outside},
      {"a link followed without the file it must lead to", At::LinkOut, {.perm = 0644, .link = AtLink::Follow},
       false, Then::Failed, 0, EINVAL},
      {"no link, followed without the file named", At::Plain0640, {.link = AtLink::Follow}, false, Then::Failed, 0,
       EINVAL},
      {"a link that leads elsewhere than the file named is replaced", At::LinkOut,
       {.perm = 0644, .link = AtLink::Follow}, false, Then::Written, 0644, 0, Lead::Other},
      {"a link to nothing is replaced, nothing made where it leads", At::LinkDangling,
       {.perm = 0644, .link = AtLink::Follow}, false, Then::Written, 0644, 0, Lead::Other},
      {"a link to a FIFO is replaced, not written through", At::LinkToFifo, {.perm = 0644, .link = AtLink::Follow},
       false, Then::Written, 0644, 0, Lead::Other},
      {"no link, the file named elsewhere: written in place", At::Plain0640, {.link = AtLink::Follow}, false,
       Then::Written, 0640, 0, Lead::Other},
      {"bytes past the bound", At::Plain0640, {.max = 2}, false, Then::Failed, 0, EFBIG},
      {"bytes past the bound through the user's link", At::LinkOut, {.link = AtLink::Follow, .max = 2}, false,
       Then::Failed, 0, EFBIG, Lead::Outside},
      {"a fill past the bound", At::Plain0640, {.max = 3}, false, Then::Failed, 0, EFBIG, Lead::None, true},
      {"bytes up to the bound", At::Plain0640, {.max = 3}, false, Then::Written, 0640, 0},
      {"a failed fill", At::Plain0640, {}, true, Then::Failed, 0, EIO},
      {"a folder at the target", At::Folder, {}, false, Then::Failed, 0, EISDIR},
      {"the temporary name is a link", At::TempLinkOut,
       {.perm = 0644, .tempName = [](const std::string& t) { return t + ".tmp"; }, .attempts = 3}, false,
       Then::Failed, 0, EEXIST},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::umask(022);
    TempDir home, dir;
    const std::string target = (dir.path / "own.json").string();
    const Outside outside((home.path / ".bashrc").string());
    const Outside plain(target, "old", 0640);  // replaced below unless the case keeps it
    switch (c.at) {
      case At::Nothing: fs::remove(target); break;
      case At::Plain0640: break;
      case At::LinkOut: fs::remove(target), outside.LinkFrom(target); break;
      case At::TempLinkOut: outside.LinkFrom(target + ".tmp"); break;
      case At::LinkToFifo:
        fs::remove(target);
        hostilefiletest::Make(Kind::Fifo, (home.path / "fifo").string());
        fs::create_symlink(home.path / "fifo", target);
        break;
      case At::Folder: fs::remove(target), fs::create_directory(target); break;
      case At::LinkDangling: fs::remove(target), fs::create_symlink(home.path / "absent", target); break;
    }
    AtomicWrite how = c.how;
    if (c.lead == Lead::Outside) how.leadsTo = RegularFileAt(outside.path);
    const Outside other((home.path / "other").string());
    if (c.lead == Lead::Other) how.leadsTo = RegularFileAt(other.path);
    const std::string namesBefore = NamesIn(dir.path.string());
    FileResult<FileID> got;
    ASSERT_TRUE(EndsPromptly(
        [&] {
          if (!c.fillFails && !c.fillPastMax) {
            got = WriteFileAtomic(target, "new", how);
            return;
          }
          got = WriteFileAtomic(target, how, [&](int fd) -> FileResult<void> {
            if (auto w = WriteAll(fd, c.fillPastMax ? "new!" : "new"); !w) return w;
            if (c.fillFails) return std::unexpected(FileError{EIO, "disk full"});
            return {};
          });
        },
        {(home.path / "fifo").string()}));
    switch (c.then) {
      case Then::Written:
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_FALSE(IsLink(target));
        EXPECT_EQ(TextOf(target), "new");
        EXPECT_EQ(ModeOf(target), c.mode);
        EXPECT_TRUE(outside.Unchanged());
        EXPECT_TRUE(other.Unchanged());
        EXPECT_EQ(NamesIn(dir.path.string()), "own.json");
        EXPECT_FALSE(fs::exists(fs::symlink_status(home.path / "absent"))) << "made where a dangling link led";
        EXPECT_EQ(*got, RegularFileAt(target)) << "the file in place";
        break;
      case Then::WrittenOutside:
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_TRUE(IsLink(target)) << "the link stays";
        EXPECT_EQ(TextOf(outside.path), "new");
        EXPECT_EQ(ModeOf(outside.path), c.mode);
        EXPECT_EQ(NamesIn(home.path.string()), ".bashrc other");
        EXPECT_EQ(*got, RegularFileAt(outside.path)) << "the file in place";
        break;
      case Then::Failed:
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().code, c.code) << got.error().message;
        EXPECT_TRUE(outside.Unchanged());
        EXPECT_EQ(NamesIn(dir.path.string()), namesBefore) << "nothing left beside the target";
        if (c.at == At::Plain0640 || c.at == At::TempLinkOut) {
          EXPECT_TRUE(plain.Unchanged());
        }
        if (c.at == At::LinkOut) {
          EXPECT_TRUE(IsLink(target)) << "the link stays";
        }
        break;
    }
  }
}

// A file left beside the target at a name a writer of it might take for its
// temporary file (a crash between the create and the rename, or anyone who can write
// the folder): whatever it is, every later save goes on, and the leftover, and any
// file outside it leads to or is another name of, stays as it was.
TEST(WriteFileAtomic, AFileLeftAtATemporaryNameStopsNoSave) {
  using outsidetest::Outside;
  enum class Left { Regular, Folder, Fifo, LinkOut, SecondName };
  const struct {
    const char* name;
    Left left;
  } kinds[] = {
      {"regular file", Left::Regular}, {"folder", Left::Folder},          {"FIFO", Left::Fifo},
      {"link to a file outside", Left::LinkOut}, {"second name of a file outside", Left::SecondName},
  };
  for (const auto& k : kinds) {
    for (const char* suffix : {".tmp", ".tmp-0000000000000000", ".tmp~", "~"}) {
      SCOPED_TRACE(std::string(k.name) + " at own.json" + suffix);
      TempDir dir;
      const std::string target = (dir.path / "own.json").string(), left = target + suffix;
      // The file outside on the folder's file system, so that a second name can be made.
      const Outside outside((dir.path / "outside").string(), "outside\n", 0640);
      switch (k.left) {
        case Left::Regular: PutFile(left, "left"); break;
        case Left::Folder: fs::create_directory(left); break;
        case Left::Fifo: hostilefiletest::Make(Kind::Fifo, left); break;
        case Left::LinkOut: outside.LinkFrom(left); break;
        case Left::SecondName: ASSERT_EQ(::link(outside.path.c_str(), left.c_str()), 0); break;
      }
      const std::string before = KindAt(left);
      for (const char* text : {"first", "second"}) {
        FileResult<FileID> got;
        ASSERT_TRUE(EndsPromptly([&] { got = WriteFileAtomic(target, text, {}); }, {left}));
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_EQ(outsidetest::TextOf(target), text);
      }
      EXPECT_EQ(KindAt(left), before);
      EXPECT_TRUE(outside.Unchanged());
      if (k.left == Left::Regular) {
        EXPECT_EQ(outsidetest::TextOf(left), "left");
      }
    }
  }
}

// A followed link whose way passes through a folder that is itself a link, in a
// folder anyone may write: the file it leads to is checked, then the folder link is
// made to lead elsewhere before the temporary file is made. The write must land
// beside the file checked or nowhere, never in the folder the link now leads to,
// whose file of that name this run never read.
TEST(WriteFileAtomic, AFolderOnTheWaySwappedAfterTheCheckLeadsNowhereElse) {
  static std::string swapLink, swapTo;
  SetAfterLookForTest([](const std::string& path) {
    if (swapLink.empty() || path.find(".tmp-") == std::string::npos) return;
    const std::string next = swapLink + ".next";
    fs::create_directory_symlink(swapTo, next);
    fs::rename(next, swapLink);
    swapLink.clear();
  });
  struct restore {
    ~restore() { SetAfterLookForTest(nullptr), swapLink.clear(); }
  } restoreHook;
  TempDir home, dir;
  const outsidetest::Outside outside((home.path / ".bashrc").string(), "outside\n", 0640);
  fs::create_directory(dir.path / "decoy");
  const outsidetest::Outside decoy((dir.path / "decoy" / ".bashrc").string(), "{}", 0600);
  fs::create_directory_symlink(dir.path / "decoy", dir.path / "sub");
  const std::string target = (dir.path / "own.json").string();
  fs::create_symlink("sub/.bashrc", target);
  const std::optional<FileID> read = RegularFileAt(target);  // what the load read and decoded
  ASSERT_TRUE(read);
  swapLink = (dir.path / "sub").string();
  swapTo = home.path.string();
  auto got = WriteFileAtomic(target, "new", {.link = AtLink::Follow, .leadsTo = read});
  EXPECT_TRUE(swapLink.empty()) << "the folder link was not swapped";
  EXPECT_TRUE(outside.Unchanged());
  EXPECT_EQ(outsidetest::NamesIn(home.path.string()), ".bashrc") << "a file was left in the folder swapped in";
}

// A second name (a hard link) at the target: the save replaces the name, and the
// file it shares (another name of it elsewhere) keeps its bytes and mode.
TEST(WriteFileAtomic, ASecondNameAtTheTargetIsReplacedAsAName) {
  TempDir dir;
  const std::string target = (dir.path / "own.json").string();
  const outsidetest::Outside outside((dir.path / "outside").string(), "outside\n", 0640);
  ASSERT_EQ(::link(outside.path.c_str(), target.c_str()), 0);
  auto got = WriteFileAtomic(target, "new", {});
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(outsidetest::TextOf(target), "new");
  EXPECT_TRUE(outside.Unchanged());
}

// The file a rename installs, and the one a failure removes, is only ever the file
// the process made: one put in its place meanwhile (a link to a file outside) is
// neither moved into place nor removed, and a name that is a link is removed as a
// link. A fresh file replaces a link rather than opening what it leads to.
TEST(Files, RenamesRemovesAndCreatesOnlyByName) {
  using outsidetest::IsLink;
  using outsidetest::Outside;
  using outsidetest::TextOf;
  enum class Op { Rename, RemoveSame, RemoveName, CreateFresh };
  const struct {
    const char* name;
    Op op;
    bool swapped;  // the file made is replaced by a link to the outside file before the call
    bool ok;
  } cases[] = {
      {"rename of the file made", Op::Rename, false, true},
      {"rename of a link put in its place", Op::Rename, true, false},
      {"remove of the file made", Op::RemoveSame, false, true},
      {"remove of a link put in its place", Op::RemoveSame, true, false},
      {"remove of a name that is a link", Op::RemoveName, true, true},
      {"a fresh file where a link is", Op::CreateFresh, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home, dir;
    const Outside outside((home.path / "kept").string());
    const std::string made = (dir.path / "made").string(), to = (dir.path / "to").string();
    struct stat st {};
    ASSERT_TRUE(OpenRegular(made, O_WRONLY | O_CREAT | O_EXCL, 0600, &st));
    if (c.swapped) fs::remove(made), outside.LinkFrom(made);
    FileResult<void> got;
    switch (c.op) {
      case Op::Rename: got = RenameIfSame(made, to, IDOf(st)); break;
      case Op::RemoveSame: got = RemoveIfSame(made, IDOf(st)); break;
      case Op::RemoveName: got = RemoveName(made); break;
      case Op::CreateFresh: {
        auto f = CreateFresh(made, O_WRONLY, 0600);
        ASSERT_TRUE(f) << f.error().message;
        ASSERT_TRUE(WriteAll(f->get(), "fresh"));
        EXPECT_FALSE(IsLink(made));
        EXPECT_EQ(TextOf(made), "fresh");
        break;
      }
    }
    EXPECT_EQ(got.has_value(), c.ok) << (got ? "" : got.error().message);
    EXPECT_TRUE(outside.Unchanged());
    if (c.op == Op::Rename) {
      EXPECT_EQ(fs::exists(fs::symlink_status(to)), c.ok);
    }
    if (c.op == Op::RemoveName) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(made)));
    }
    if (!c.ok) {
      EXPECT_TRUE(IsLink(made)) << "what was put there stays";
    }
  }
}

}  // namespace
}  // namespace base
