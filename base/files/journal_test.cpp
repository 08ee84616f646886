// The journal of temporaries made outside the program's own folders: what a kill
// during a write of a chosen file leaves beside it is cleared at the next start, and
// only while it is still the file noted.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "base/files/folder.hpp"
#include "base/files/journal.hpp"
#include "base/files/replace.hpp"
#include "base/files/root.hpp"
#include "base/killtest.hpp"
#include "base/outsidetest.hpp"
#include "base/tempdir.hpp"

namespace base {
namespace {

namespace fs = std::filesystem;

// The names in dir that a write of name left: "<name>.tmp-*".
std::vector<std::string> tempsOf(const fs::path& dir, const std::string& name) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with(name + ".tmp-")) out.push_back(e.path().filename().string());
  return out;
}

// A write of the user's chosen file, killed while its temporary is being filled: a
// child process runs the real write, tells when the fill has begun and is killed
// there. What the kill left is then handled as each row says before the next
// start's clearing: the temporary as it was is removed; one with another identity
// under its name (the user's own file, a link, a folder that took the folder's
// place) stays.
TEST(TempJournal, AKilledWriteOfAChosenFileLeavesNothingAfterTheNextStart) {
  enum class then { asLeft, usersFileAtItsName, linkAtItsName, folderSwapped, noteTorn };
  const struct {
    const char* what;
    then after;
    std::size_t removed;
  } rows[] = {
      {"the temporary as the kill left it", then::asLeft, 1},
      {"the user's own file put at its name", then::usersFileAtItsName, 0},
      {"a link to the user's file put at its name", then::linkAtItsName, 0},
      {"the folder renamed aside and another put in its place", then::folderSwapped, 0},
      {"the note torn", then::noteTorn, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    TempDir tmp("zr-journal");
    const fs::path docs = tmp.path / "Documents", data = tmp.path / "data";
    fs::create_directories(docs);
    fs::create_directories(data);
    const outsidetest::Outside theirs((docs / "notes.txt").string(), "the user's own notes\n", 0640);
    auto top = OpenTop(data.string());
    ASSERT_TRUE(top);
    const std::shared_ptr<Level> journal = (*top)->Child("temporaries");

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      KeepTempJournal(journal);
      (void)WriteFileAtomic(theirs.path, {.link = AtLink::Chosen}, [&](int fd) -> FileResult<void> {
        (void)WriteAll(fd, "half of the new");
        (void)::write(ready[1], "x", 1);
        for (;;) ::pause();
      });
      ::_exit(1);
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the write reached its fill";
    ::close(ready[0]);
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    const auto left = tempsOf(docs, "notes.txt");
    ASSERT_EQ(left.size(), 1u) << "the kill left its temporary";
    const fs::path temp = docs / left[0];
    const fs::path notes = data / "temporaries";
    ASSERT_EQ(std::distance(fs::directory_iterator(notes), fs::directory_iterator()), 1) << "and its note";
    std::optional<outsidetest::Outside> other;
    switch (r.after) {
      case then::asLeft:
        break;
      case then::usersFileAtItsName:
        fs::remove(temp);
        other.emplace(temp.string(), "a file the user named so\n", 0600);
        break;
      case then::linkAtItsName:
        fs::remove(temp);
        theirs.LinkFrom(temp.string());
        break;
      case then::folderSwapped: {
        fs::rename(docs, tmp.path / "Documents.old");
        fs::create_directories(docs);
        other.emplace(temp.string(), "a file the user named so\n", 0600);
        break;
      }
      case then::noteTorn: {
        const fs::path note = fs::directory_iterator(notes)->path();
        fs::resize_file(note, fs::file_size(note) / 2);
        break;
      }
    }
    const std::string before = outsidetest::KindAt(temp.string());

    auto held = journal->Look();
    ASSERT_TRUE(held);
    auto cleared = ClearNotedTemps(**held);
    ASSERT_TRUE(cleared) << cleared.error().message;
    EXPECT_EQ(*cleared, r.removed);
    EXPECT_TRUE(fs::is_empty(notes)) << "every note goes";
    if (r.removed) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
    } else {
      EXPECT_EQ(outsidetest::KindAt(temp.string()), before);
    }
    if (r.after != then::folderSwapped) {
      EXPECT_TRUE(theirs.Unchanged());
    }
    if (other) {
      EXPECT_TRUE(other->Unchanged());
    }
  }
}

// A write of the user's chosen file killed at each rename it makes in turn (the
// notes' own, the temporary's): whatever moment the kill came at, before the
// temporary's identity was noted too, the next start leaves nothing beside the
// user's file, which is the old or the new one, and no note.
TEST(TempJournal, AWriteKilledAtEachRenameLeavesNothingAfterTheNextStart) {
  TempDir tmp("zr-journal");
  const fs::path docs = tmp.path / "Documents", data = tmp.path / "data";
  fs::create_directories(docs);
  fs::create_directories(data);
  const std::string file = (docs / "notes.txt").string();
  { std::ofstream(file) << "the user's own notes\n"; }
  auto top = OpenTop(data.string());
  ASSERT_TRUE(top);
  const std::shared_ptr<Level> journal = (*top)->Child("temporaries");
  const int kills = killtest::KillAtEachCall(
      killtest::kRenames,
      [&] {
        KeepTempJournal(journal);
        (void)WriteFileAtomic(file, "the new notes\n", {.link = AtLink::Chosen});
      },
      [&](int n) {
        SCOPED_TRACE(fmt::format("killed at rename {}", n));
        auto held = journal->Look();
        ASSERT_TRUE(held);
        ASSERT_TRUE(ClearNotedTemps(**held));
        EXPECT_EQ(outsidetest::NamesIn(docs.string()), "notes.txt");
        EXPECT_TRUE(fs::is_empty(data / "temporaries")) << outsidetest::NamesIn((data / "temporaries").string());
        std::ifstream in(file);
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        EXPECT_TRUE(text == "the user's own notes\n" || text == "the new notes\n") << text;
      });
  EXPECT_GE(kills, 3) << "the note, its identity, the temporary: each takes its name by a rename";
}

// A write whose note cannot be written whole (the disk full at the note's first
// write or at its identity's) fails, keeping the user's file, rather than make a
// temporary no note can clear: a kill at the write's next rename would leave it
// for good. The next start leaves nothing beside the user's file, and no note.
TEST(TempJournal, AWriteWhoseNoteFailsMakesNoTemporary) {
  const struct {
    const char* what;
    int failing;  // the rename that fails: the note's, the identity's
  } rows[] = {{"the note", 1}, {"the temporary's identity", 2}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    TempDir tmp("zr-journal");
    const fs::path docs = tmp.path / "Documents", data = tmp.path / "data";
    fs::create_directories(docs);
    fs::create_directories(data);
    const outsidetest::Outside theirs((docs / "notes.txt").string(), "the user's own notes\n", 0640);
    auto top = OpenTop(data.string());
    ASSERT_TRUE(top);
    const std::shared_ptr<Level> journal = (*top)->Child("temporaries");
    const killtest::End end = killtest::KillAtCall(
        killtest::kRenames, r.failing + 1,
        [&] {
          KeepTempJournal(journal);
          auto written = WriteFileAtomic(theirs.path, "the new notes\n", {.link = AtLink::Chosen});
          if (written || written.error().code != ENOSPC ||
              written.error().message.find("journal") == std::string::npos)
            ::_exit(3);
        },
        {.failAt = r.failing, .failWith = ENOSPC});
    EXPECT_EQ(end, killtest::End::Ran) << "the write failed, saying why, before its next rename";
    auto held = journal->Look();
    ASSERT_TRUE(held);
    ASSERT_TRUE(ClearNotedTemps(**held));
    EXPECT_EQ(outsidetest::NamesIn(docs.string()), "notes.txt");
    EXPECT_TRUE(theirs.Unchanged());
    EXPECT_TRUE(fs::is_empty(data / "temporaries")) << outsidetest::NamesIn((data / "temporaries").string());
  }
}

// A write that ends, renamed into place or failed and removed, leaves no note.
TEST(TempJournal, AWriteThatEndsLeavesNoNote) {
  TempDir tmp("zr-journal");
  const fs::path docs = tmp.path / "Documents", data = tmp.path / "data";
  fs::create_directories(docs);
  fs::create_directories(data);
  auto top = OpenTop(data.string());
  ASSERT_TRUE(top);
  KeepTempJournal((*top)->Child("temporaries"));
  const std::string path = (docs / "out.txt").string();
  EXPECT_TRUE(WriteFileAtomic(path, "new", {.link = AtLink::Chosen}));
  EXPECT_FALSE(WriteFileAtomic(path, {.link = AtLink::Chosen},
                               [](int) -> FileResult<void> { return std::unexpected(FileError{EIO, "no"}); }));
  KeepTempJournal(nullptr);
  EXPECT_EQ(outsidetest::NamesIn(docs.string()), "out.txt");
  EXPECT_TRUE(fs::is_empty(data / "temporaries"));
}

}  // namespace
}  // namespace base
