// Opening and reading files that may be anything: the one way every folder the user
// can write is read.

#include "base/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/hostilefiletest.hpp"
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

TEST(Files, ReadsARegularFileOrOneALinkLeadsToUpToTheBound) {
  TempDir dir;
  const std::string file = (dir.path / "file").string(), link = (dir.path / "link").string();
  PutFile(file, "twelve bytes");
  fs::create_symlink("file", link);
  const struct {
    const char* name;
    std::string path;
    ReadLimits limits;
    int flags;
    std::string text;  // empty: fails with code
    int code;
  } cases[] = {
      {"file", file, {.max = 12}, 0, "twelve bytes", 0},
      {"through a link", link, {.max = 64}, 0, "twelve bytes", 0},
      {"a link where none is taken", link, {.max = 64}, O_NOFOLLOW, "", ELOOP},
      {"one byte over the bound", file, {.max = 11}, 0, "", EFBIG},
      {"missing", (dir.path / "none").string(), {.max = 64}, 0, "", ENOENT},
      {"below a file", file + "/x", {.max = 64}, 0, "", ENOTDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ReadRegular(c.path, c.limits, c.flags);
    if (c.text.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().code, c.code);
      EXPECT_NE(got.error().message.find(c.path), std::string::npos) << got.error().message;
    } else {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(*got, c.text);
    }
  }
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

}  // namespace
}  // namespace base
