// The journal of temporaries made outside the program's own folders: what a kill
// during a write of a chosen file leaves beside it is cleared at the next start, and
// only while it is still the file noted.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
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

// The journal's level in the data folder, held from a top there as a start holds
// it; none when the data folder cannot be opened.
std::shared_ptr<Level> journalIn(const fs::path& data) {
  auto top = OpenTop(data.string());
  return top ? (*top)->Child("temporaries") : nullptr;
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
    const std::shared_ptr<Level> journal = journalIn(data);
    ASSERT_TRUE(journal);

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
  const std::shared_ptr<Level> journal = journalIn(data);
  ASSERT_TRUE(journal);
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
    int failing;  // the rename that fails: the note's, the identity's; 0 none
    bool linkAtJournal;  // a link to a folder outside at the journal's folder's name
    int code;            // the write's error
  } rows[] = {
      {"the note", 1, false, ENOSPC},
      {"the temporary's identity", 2, false, ENOSPC},
      {"the journal's folder a link to a folder outside", 0, true, ESTALE},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    TempDir tmp("zr-journal");
    const fs::path docs = tmp.path / "Documents", data = tmp.path / "data", outside = tmp.path / "outside";
    fs::create_directories(docs);
    fs::create_directories(data);
    fs::create_directories(outside);
    if (r.linkAtJournal) fs::create_directory_symlink(outside, data / "temporaries");
    const outsidetest::Outside theirs((docs / "notes.txt").string(), "the user's own notes\n", 0640);
    const std::shared_ptr<Level> journal = journalIn(data);
    ASSERT_TRUE(journal);
    const killtest::End end = killtest::KillAtCall(
        killtest::kRenames, r.failing + 1,
        [&] {
          KeepTempJournal(journal);
          auto written = WriteFileAtomic(theirs.path, "the new notes\n", {.link = AtLink::Chosen});
          if (written || written.error().code != r.code ||
              written.error().message.find("journal") == std::string::npos)
            ::_exit(3);
        },
        {.failAt = r.failing, .failWith = ENOSPC});
    EXPECT_EQ(end, killtest::End::Ran) << "the write failed, saying why, before its next rename";
    EXPECT_EQ(outsidetest::NamesIn(docs.string()), "notes.txt");
    EXPECT_TRUE(theirs.Unchanged());
    if (r.linkAtJournal) {
      EXPECT_TRUE(fs::is_symlink(data / "temporaries"));
      EXPECT_TRUE(fs::is_empty(outside)) << "nothing noted where the link leads";
      continue;
    }
    auto held = journal->Look();
    ASSERT_TRUE(held);
    ASSERT_TRUE(ClearNotedTemps(**held));
    EXPECT_EQ(outsidetest::NamesIn(docs.string()), "notes.txt");
    EXPECT_TRUE(fs::is_empty(data / "temporaries")) << outsidetest::NamesIn((data / "temporaries").string());
  }
}

// A file's identity and the time it was made, as the journal notes them.
struct madeAs {
  FileID id;
  std::int64_t sec = 0;
  std::uint32_t nsec = 0;
};
madeAs madeOf(const fs::path& p) {
  struct statx sx {};
  EXPECT_EQ(::statx(AT_FDCWD, p.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx), 0) << p;
  return {{makedev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_ino}, sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec};
}
bool bornLater(const madeAs& a, const madeAs& b) { return a.sec != b.sec ? a.sec > b.sec : a.nsec > b.nsec; }

std::string hex(std::string_view s) {
  std::string out;
  for (unsigned char c : s) out += fmt::format("{:02x}", c);
  return out;
}

// A note in the journal's own form, as anyone who may write the data folder can put
// one there: a folder, a name in it, and (or not) the identity of the file there.
void putNote(const fs::path& journal, const fs::path& folder, const std::string& name, std::optional<madeAs> file) {
  const madeAs dir = madeOf(folder);
  const madeAs f = file.value_or(madeAs{});
  std::ofstream(journal / "temp-00000000000000a1")
      << fmt::format("zr-temp 2 {} {} {} {} {} {} {} {}\n", dir.id.dev, dir.id.ino, f.id.dev, f.id.ino, f.sec, f.nsec,
                     hex(name), hex(folder.string()));
}

// A note is a claim, not a fact: the start-up clearing takes only a name of the shape
// the program's temporaries take, and, by a note without the file's identity (the
// kill came before it was noted, or the file is one a web engine writes), only a
// file of this user's with one name made after the note was. Each row puts a file
// of the user's (or what a kill left) and a note naming it, well formed and true.
TEST(TempJournal, ANoteTakesOnlyATemporaryOfTheProgramsShapeMadeAfterIt) {
  enum class when { beforeTheNote, afterTheNote };
  const struct {
    const char* what;
    std::string name;
    std::string text;
    when made;
    bool identity;    // the note has the file's identity and birth
    bool secondName;  // the file has another name too
    bool removed;
  } rows[] = {
      {"the user's document, its identity noted", "thesis.docx", "chapter one\n", when::beforeTheNote, true, false,
       false},
      {"the user's empty file, noted without identity", "__init__.py", "", when::beforeTheNote, false, false, false},
      {"the user's file made after the note", "thesis.docx", "chapter one\n", when::afterTheNote, false, false, false},
      {"a temporary's uppercase digits", "a.txt.tmp-0123456789ABCDEF", "", when::afterTheNote, true, false, false},
      {"a temporary's fifteen digits", "a.txt.tmp-0123456789abcde", "", when::afterTheNote, true, false, false},
      {"a temporary's shape without its file", ".tmp-0123456789abcdef", "", when::afterTheNote, true, false, false},
      {"a page's shape with more after it", "ruvi-0123456789abcdef.pdf.bak", "", when::afterTheNote, true, false,
       false},
      {"a temporary's shape made before the note", "a.txt.tmp-0123456789abcdef", "", when::beforeTheNote, false,
       false, false},
      {"a temporary's shape with a second name", "a.txt.tmp-0123456789abcdef", "half", when::afterTheNote, false, true,
       false},
      {"a save's temporary, its identity noted", "a.txt.tmp-0123456789abcdef", "half", when::beforeTheNote, true, false,
       true},
      {"a page's temporary, its identity noted", "ruvi-0123456789abcdef.pdf", "%PDF", when::beforeTheNote, true, false,
       true},
      {"an empty temporary made after the note", "a.txt.tmp-0123456789abcdef", "", when::afterTheNote, false, false,
       true},
      {"a download half written after the note", "a.pdf.tmp-0123456789abcdef", "half of the page", when::afterTheNote,
       false, false, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    TempDir tmp("zr-journal");
    const fs::path docs = tmp.path / "Documents", notes = tmp.path / "data" / "temporaries";
    fs::create_directories(docs);
    fs::create_directories(notes);
    const fs::path file = docs / r.name;
    auto make = [&] {
      std::ofstream(file) << r.text;
      if (r.secondName) fs::create_hard_link(file, tmp.path / "kept");
    };
    if (r.made == when::beforeTheNote) {
      make();
      // The note made on a later tick of the file system's clock than the file.
      const madeAs made = madeOf(file);
      const fs::path probe = tmp.path / "probe";
      do {
        fs::remove(probe);
        std::ofstream(probe) << "";
      } while (!bornLater(madeOf(probe), made));
      fs::remove(probe);
    }
    putNote(notes, docs, r.name, r.identity && r.made == when::beforeTheNote ? std::optional(madeOf(file)) : std::nullopt);
    if (r.made == when::afterTheNote) {
      make();
      if (r.identity) putNote(notes, docs, r.name, madeOf(file));
    }

    const std::shared_ptr<Level> journal = journalIn(tmp.path / "data");
    ASSERT_TRUE(journal);
    auto held = journal->Look();
    ASSERT_TRUE(held);
    auto cleared = ClearNotedTemps(**held);
    ASSERT_TRUE(cleared) << cleared.error().message;
    EXPECT_EQ(*cleared, r.removed ? 1u : 0u);
    EXPECT_EQ(fs::exists(fs::symlink_status(file)), !r.removed);
    if (!r.removed) {
      EXPECT_EQ(outsidetest::TextOf(file.string()), r.text);
    }
    EXPECT_TRUE(fs::is_empty(notes)) << "every note goes";
  }
}

// A write notes only a name the start-up clearing would take: any other would be a
// temporary no start could clear.
TEST(TempJournal, ANameOfNoTemporarysShapeIsNotNoted) {
  TempDir tmp("zr-journal");
  const fs::path docs = tmp.path / "Documents", data = tmp.path / "data";
  fs::create_directories(docs);
  fs::create_directories(data);
  const std::shared_ptr<Level> journal = journalIn(data);
  ASSERT_TRUE(journal);
  KeepTempJournal(journal);
  auto folder = Folder::Open(docs.string());
  ASSERT_TRUE(folder);
  auto note = NoteTemp(*folder, "thesis.docx");
  ASSERT_FALSE(note);
  EXPECT_EQ(note.error().code, EINVAL);
  EXPECT_TRUE(NoteTemp(*folder, "thesis.docx.tmp-0123456789abcdef"));
  KeepTempJournal(nullptr);
  EXPECT_TRUE(fs::is_empty(data / "temporaries")) << "the note dropped with the write";
}

// A write that ends, renamed into place or failed and removed, leaves no note.
TEST(TempJournal, AWriteThatEndsLeavesNoNote) {
  TempDir tmp("zr-journal");
  const fs::path docs = tmp.path / "Documents", data = tmp.path / "data";
  fs::create_directories(docs);
  fs::create_directories(data);
  const std::shared_ptr<Level> journal = journalIn(data);
  ASSERT_TRUE(journal);
  KeepTempJournal(journal);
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
