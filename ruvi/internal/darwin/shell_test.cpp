// The shell over the desktop's workspace and file manager, and file replacement.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "ruvi/testing/contract/contract.hpp"
#include "ruvi/internal/darwin/app.hpp"

namespace ruvi::darwin {
namespace {

namespace fs = std::filesystem;

// Reads to the end through stream iterators, so spaces and newlines are kept. A file that cannot
// be opened reads as "", the same as an empty one.
std::string readFile(const fs::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A fresh folder for one test's files.
fs::path scratch(const std::string& name) {
  fs::path dir = fs::path(::testing::TempDir()) / ("ruvi-shell-" + name + "-" + std::to_string(::getpid()));
  // A process id can come round again, so whatever an earlier run left under this name is removed
  // first.
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

class ShellService : public ::testing::Test {
 protected:
  void SetUp() override { shell_ = &contract::darwinWorld().backend().Shell(); }
  // Asks for request 0, 1, 2 and so on until a null comes back. The list is not reset here, so
  // tests compare with an earlier count or look at the newest entry.
  std::size_t opened() {
    const auto request = mustDlsymAs<const char* (*)(std::size_t)>(libAppKit(), "zrd_open_request");
    std::size_t n = 0;
    while (request(n)) ++n;
    return n;
  }
  std::string lastOpened() {
    // The newest request has index count - 1. With none recorded the unsigned subtraction wraps,
    // so call this after an open that succeeded.
    return mustDlsymAs<const char* (*)(std::size_t)>(libAppKit(), "zrd_open_request")(opened() - 1);
  }
  platform::Shell* shell_ = nullptr;
};

TEST_F(ShellService, OpenExternal) {
  const std::size_t before = opened();
  auto bad = shell_->OpenExternal("a b");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Message(), "ruvi: invalid URL \"a b\"");
  EXPECT_EQ(opened(), before);  // the workspace was never asked

  // With no handler for the scheme the URL still parses, so this reaches the second failure of
  // OpenExternal, where openURL: answers no.
  mustDlsymAs<void (*)(const char*, int)>(libAppKit(), "zrd_set_scheme_handled")("zrtest", 0);
  auto unhandled = shell_->OpenExternal("zrtest://x");
  ASSERT_FALSE(unhandled.has_value());
  EXPECT_EQ(unhandled.error().Message(), "ruvi: no application can open \"zrtest://x\"");

  ASSERT_TRUE(shell_->OpenExternal("https://example.com/a?b=1").has_value());
  EXPECT_EQ(lastOpened(), "https://example.com/a?b=1");
}

TEST_F(ShellService, OpenPathAndReveal) {
  const fs::path dir = scratch("open");
  const fs::path file = dir / "note.txt";
  // The temporary stream closes at the end of this statement, so the text is written out before
  // the path is opened.
  std::ofstream(file) << "x";
  ASSERT_TRUE(shell_->OpenPath(file.string()).has_value());
  EXPECT_EQ(lastOpened(), "file://" + file.string());
  auto missing = shell_->OpenPath((dir / "missing").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(), "ruvi: cannot open \"" + (dir / "missing").string() + "\"");

  shell_->ShowItemInFolder(file.string());
  const auto revealed = mustDlsymAs<const char* (*)(std::size_t)>(libAppKit(), "zrd_revealed");
  std::size_t n = 0;
  while (revealed(n)) ++n;
  ASSERT_GT(n, 0u);
  EXPECT_EQ(std::string(revealed(n - 1)), file.string());
  fs::remove_all(dir);
}

TEST_F(ShellService, BeepsAreCounted) {
  const auto beeps = mustDlsymAs<int (*)()>(libAppKit(), "zrd_beeps");
  const int before = beeps();
  shell_->Beep();
  EXPECT_EQ(beeps(), before + 1);
}

// Checks the content in the Trash as well as the missing original: a plain delete would pass the
// first check and fail the second.
TEST_F(ShellService, TrashItemMovesIntoTheTrash) {
  const fs::path dir = scratch("trash");
  // The Trash of a data folder of the test's own (read once, at the first use).
  ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  fs::create_directories(dir / "data");
  const fs::path file = dir / "old.txt";
  std::ofstream(file) << "bye";
  ASSERT_TRUE(shell_->TrashItem(file.string()).has_value());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(readFile(dir / "data" / "Trash" / "files" / "old.txt"), "bye");

  auto missing = shell_->TrashItem((dir / "missing.txt").string());
  ASSERT_FALSE(missing.has_value());
  // The fixed text stands in when the file manager hands back no error object, so a different
  // message shows that its own error came through.
  EXPECT_NE(missing.error().Message(), "ruvi: cannot move to trash");
  EXPECT_FALSE(missing.error().Message().empty());
  fs::remove_all(dir);
}

// The three calls take the three ways through ReplaceFile: no target, so a plain rename; an
// existing target, so the file manager's replace; and an absent replacement, which fails.
TEST(ReplaceFile, RenamesReplacesAndRefuses) {
  const fs::path dir = scratch("replace");
  // From a worker thread, before any backend exists or the platform is bound.
  std::thread([&] {
    Backend b;
    std::ofstream(dir / "new1") << "one";
    // A failed ASSERT returns from the lambda alone, so the join and the clean-up after it still
    // run.
    ASSERT_TRUE(b.ReplaceFile((dir / "target").string(), (dir / "new1").string()).has_value());
    EXPECT_EQ(readFile(dir / "target"), "one");
    EXPECT_FALSE(fs::exists(dir / "new1"));

    std::ofstream(dir / "new2") << "two";
    ASSERT_TRUE(b.ReplaceFile((dir / "target").string(), (dir / "new2").string()).has_value());
    EXPECT_EQ(readFile(dir / "target"), "two");
    EXPECT_FALSE(fs::exists(dir / "new2"));

    auto refused = b.ReplaceFile((dir / "target").string(), (dir / "absent").string());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().Message(),
              "replace " + (dir / "absent").string() + " " + (dir / "target").string() + ": No such file or directory");
    // A refused replacement must leave the old target as it was.
    EXPECT_EQ(readFile(dir / "target"), "two");
  }).join();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace ruvi::darwin
