// The writers that rename a new file onto a name of the user's (a state file saved
// where its link leads, an export to a chosen file, a page downloaded to one): what
// another program puts at the name at any moment before the rename (a sync client's
// newer copy, a link) is never replaced, and nothing is left beside it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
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
using outsidetest::IsLink;
using outsidetest::NamesIn;
using outsidetest::TextOf;

enum class Writer {
  Followed,      // a state file saved through the user's link, where it leads (~/Sync)
  ChosenOver,    // an export over the user's file
  ChosenNew,     // an export to a new name
  DownloadOver,  // a page download's file renamed over the user's file
  DownloadNew,   // the same to a new name
};
const struct {
  const char* what;
  Writer writer;
  bool over;  // whether the user's old file is at the name
} kWriters[] = {
    {"a state file saved where its link leads", Writer::Followed, true},
    {"an export over the user's file", Writer::ChosenOver, true},
    {"an export to a new name", Writer::ChosenNew, false},
    {"a download over the user's file", Writer::DownloadOver, true},
    {"a download to a new name", Writer::DownloadNew, false},
};

constexpr const char* kOld = "the user's old copy\n";
constexpr const char* kNew = "the copy this run saves\n";
constexpr const char* kTheirs = "another program's newer copy, its only one\n";

// The user's folders: the name's folder (Sync or Documents), the program's data
// folder with the journal of temporaries, and another file of the user's that a
// link put at the name leads to.
struct UsersFolders {
  TempDir tmp{"zr-replace"};
  fs::path user = tmp.path / "user", data = tmp.path / "data";
  std::string name = "book.txt";
  std::shared_ptr<Level> journal;
  std::optional<outsidetest::Outside> elsewhere;

  explicit UsersFolders(Writer w) {
    fs::create_directories(user);
    fs::create_directories(data);
    elsewhere.emplace((tmp.path / "elsewhere.txt").string(), "another file of the user's\n", 0640);
    auto top = OpenTop(data.string());
    if (!top) throw std::runtime_error(top.error().message);
    journal = (*top)->Child("temporaries");
    if (w == Writer::Followed) fs::create_symlink(target(), data / name);
    Reset(w);
  }
  std::string target() const { return (user / name).string(); }
  // The path the writer is given: the user's link for a state file.
  std::string given(Writer w) const { return w == Writer::Followed ? (data / name).string() : target(); }
  // The old file made anew (another identity), or nothing at a new name.
  void Reset(Writer w) const {
    fs::remove(target());
    const bool over = w != Writer::ChosenNew && w != Writer::DownloadNew;
    if (over) std::ofstream(target()) << kOld;
  }
};

// What another program does at the name: renames its file, or a link to another
// file of the user's, over it (made aside first, as a sync client does).
enum class Others { Nothing, File, Link };
void putAt(const UsersFolders& u, Others what) {
  const fs::path aside = u.tmp.path / ".incoming";
  if (what == Others::File) std::ofstream(aside) << kTheirs;
  if (what == Others::Link) fs::create_symlink(u.elsewhere->path, aside);
  if (what != Others::Nothing) fs::rename(aside, u.target());
}

// Runs the writer; during: what happens while the new file is filled.
FileResult<void> runWriter(const UsersFolders& u, Writer w, const std::function<void()>& during) {
  KeepTempJournal(u.journal);
  struct forget {
    ~forget() { KeepTempJournal(nullptr); }
  } forgetJournal;
  const FillFile fill = [&](int fd) -> FileResult<void> {
    if (auto half = WriteAll(fd, std::string_view(kNew).substr(0, 8)); !half) return half;
    during();
    return WriteAll(fd, std::string_view(kNew).substr(8));
  };
  const auto done = [](const FileResult<FileID>& r) -> FileResult<void> {
    if (!r) return std::unexpected(r.error());
    return {};
  };
  switch (w) {
    case Writer::Followed:
      // The file the load read through the link and decoded.
      return done(WriteFileAtomic(
          u.given(w), {.link = AtLink::Follow, .leadsTo = RegularFileAt(u.given(w)), .note = true}, fill));
    case Writer::ChosenOver:
    case Writer::ChosenNew:
      return done(WriteFileAtomic(u.given(w), {.link = AtLink::Chosen}, fill));
    case Writer::DownloadOver:
    case Writer::DownloadNew: {
      // As a download to a chosen file: the temporary made at the start, the file
      // renamed over the chosen name once complete, or removed.
      auto chosen = ChosenTarget(u.given(w));
      if (!chosen) return std::unexpected(chosen.error());
      auto folder = Folder::Open(FolderOf(chosen->path));
      if (!folder) return std::unexpected(folder.error());
      const std::string name = NameOf(chosen->path);
      auto tmp = folder->CreateTempBeside(name, {.perm = 0666, .note = true});
      if (!tmp) return std::unexpected(tmp.error());
      if (auto filled = fill(tmp->file.get()); !filled) return filled;
      const std::string tmpName = NameOf(tmp->path);
      auto moved = RenameOverChosen(*folder, tmpName, name, tmp->id, chosen->file);
      if (!moved) (void)folder->RemoveIfSame(tmpName, tmp->id);
      return moved;
    }
  }
  return {};
}

// The other program's move at the last moment before the rename: the door's hook
// after its last look at the name.
std::string gAtRename;
Others gPutAtRename = Others::Nothing;
const UsersFolders* gFolders = nullptr;

struct Row {
  const char* what;
  Others put;
  bool atRename;  // just before the rename, else while the file is filled
};
const Row kRows[] = {
    {"nothing put at the name", Others::Nothing, false},
    {"a file put at the name while the new one is filled", Others::File, false},
    {"a file put at the name just before the rename", Others::File, true},
    {"a link put at the name while the new one is filled", Others::Link, false},
    {"a link put at the name just before the rename", Others::Link, true},
};

// What the row must leave: the new file in place, or whatever was put there as it
// was put, a clear refusal, and nothing beside the name, in the journal neither.
void expectKept(const UsersFolders& u, Writer w, const Row& r, bool written, const std::string& error) {
  if (r.put == Others::Nothing) {
    EXPECT_TRUE(written) << error;
    EXPECT_EQ(TextOf(u.target()), kNew);
    EXPECT_FALSE(IsLink(u.target()));
  } else {
    EXPECT_FALSE(written) << "the write went over what was put at the name";
    EXPECT_NE(error.find("changed since"), std::string::npos) << error;
    EXPECT_NE(error.find(u.target()), std::string::npos) << error;
    if (r.put == Others::File) {
      EXPECT_FALSE(IsLink(u.target()));
      EXPECT_EQ(TextOf(u.target()), kTheirs) << "the other program's copy is lost";
    } else {
      EXPECT_TRUE(IsLink(u.target())) << "the link put there is replaced";
    }
  }
  EXPECT_TRUE(u.elsewhere->Unchanged());
  EXPECT_EQ(NamesIn(u.user.string()), u.name) << "something is left beside the name";
  EXPECT_TRUE(fs::is_empty(u.data / "temporaries")) << NamesIn((u.data / "temporaries").string());
  if (w == Writer::Followed) {
    EXPECT_TRUE(IsLink(u.given(w))) << "the user's link is kept";
  }
}

struct HookAtRename {
  HookAtRename() {
    SetAfterLookForTest([](const std::string& path) {
      if (path != gAtRename || !gFolders) return;
      gAtRename.clear();
      putAt(*gFolders, gPutAtRename);
    });
  }
  ~HookAtRename() {
    SetAfterLookForTest(nullptr);
    gAtRename.clear(), gFolders = nullptr;
  }
};

// Each writer against each move of the other program, where the file system renames
// without replacing and trades two names in one step: the moment of the move makes
// no difference.
TEST(RenameOntoTheUsersName, WhatIsPutThereAtAnyMomentIsNeverReplaced) {
  const HookAtRename hook;
  for (const auto& wr : kWriters) {
    for (const Row& r : kRows) {
      SCOPED_TRACE(fmt::format("{}; {}", wr.what, r.what));
      const UsersFolders u(wr.writer);
      gFolders = &u;
      gPutAtRename = r.put;
      gAtRename = r.atRename ? u.target() : "";
      auto got = runWriter(u, wr.writer, [&] {
        if (!r.atRename) putAt(u, r.put);
      });
      EXPECT_TRUE(gAtRename.empty()) << "the rename was not reached";
      expectKept(u, wr.writer, r, got.has_value(), got ? "" : got.error().message);
    }
  }
}

// The same where the file system has neither step (some network and overlay file
// systems refuse the flags with EINVAL): the write still goes, looking at the name
// just before a plain rename, so that what was put there during the fill stays.
// A move between that look and the rename cannot be held there, and is no row.
TEST(RenameOntoTheUsersName, WithoutTheFlagsWhatIsPutThereBeforeTheLastLookStays) {
  for (const auto& wr : kWriters) {
    for (const Row& r : kRows) {
      if (r.atRename) continue;
      SCOPED_TRACE(fmt::format("{}; {}", wr.what, r.what));
      const UsersFolders u(wr.writer);
      const std::string result = (u.tmp.path / "result").string();
      const killtest::End end = killtest::KillAtCall(
          {SYS_renameat2}, 0,
          [&] {
            auto got = runWriter(u, wr.writer, [&] { putAt(u, r.put); });
            std::ofstream(result) << (got ? std::string("written") : got.error().message);
          },
          {.failAt = 1, .failWith = EINVAL, .flaggedOnly = true});
      ASSERT_EQ(end, killtest::End::Ran);
      const std::string said = TextOf(result);
      fs::remove(result);
      expectKept(u, wr.writer, r, said == "written", said);
    }
  }
}

// A writer over the user's file killed at each rename and removal it makes in turn:
// between the trade of the two names and the removal of the old file, the old file
// is under the temporary's name, noted, and the next start clears it. Whatever the
// moment, the next start leaves the old or the new file at the name, nothing beside
// it and no note.
TEST(RenameOntoTheUsersName, AKillAtAnyMomentLeavesTheOldOrTheNewFileAlone) {
  std::vector<long> calls = killtest::kRenames;
  calls.insert(calls.end(), killtest::kRemovals.begin(), killtest::kRemovals.end());
  for (const auto& wr : kWriters) {
    SCOPED_TRACE(wr.what);
    const UsersFolders u(wr.writer);
    int oldAside = 0;
    const int kills = killtest::KillAtEachCall(
        calls, [&] { (void)runWriter(u, wr.writer, [] {}); },
        [&](int n) {
          SCOPED_TRACE(fmt::format("killed at call {}", n));
          for (const auto& e : fs::directory_iterator(u.user))
            if (e.path().filename() != u.name && TextOf(e.path().string()) == kOld) ++oldAside;
          auto held = u.journal->Look();
          ASSERT_TRUE(held);
          ASSERT_TRUE(ClearNotedTemps(**held));
          EXPECT_EQ(NamesIn(u.user.string()), wr.over ? u.name : std::string(fs::exists(u.target()) ? u.name : ""));
          EXPECT_TRUE(fs::is_empty(u.data / "temporaries")) << NamesIn((u.data / "temporaries").string());
          if (fs::exists(u.target())) {
            const std::string text = TextOf(u.target());
            EXPECT_TRUE(text == kNew || (wr.over && text == kOld)) << text;
          } else {
            EXPECT_FALSE(wr.over) << "the user's file is gone";
          }
          u.Reset(wr.writer);
        });
    EXPECT_GE(kills, 4);
    if (wr.over) {
      EXPECT_GE(oldAside, 1) << "no kill came while the old file was under the temporary's name";
    }
  }
}

}  // namespace
}  // namespace base
