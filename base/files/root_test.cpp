// The folders the program writes, reached from one root: each level on the way
// deleted, renamed aside, or either with a link or a folder made in its place, after
// start-up opened them all.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "base/files/root.hpp"
#include "base/heldfoldertest.hpp"
#include "base/logtest.hpp"
#include "base/tempdir.hpp"

namespace base {
namespace {

namespace fs = std::filesystem;
using heldfoldertest::Tree;

// What is done to the folder of one level between the first save and the second. The folders below
// that level go with it, so a move near the home also tests how the levels further down recover.
enum class Move { Deleted, RenamedAside, DeletedLinkMade, AsideLinkMade, AsideLinkToItMade, AsideFolderMade, AsideFileMade };

const struct {
  const char* what;
  Move move;
  bool saved;  // the next save lands at the level's path (made anew where needed)
} kMoves[] = {
    {"deleted", Move::Deleted, true},
    {"renamed aside", Move::RenamedAside, true},
    {"deleted, a link to a folder elsewhere made in its place", Move::DeletedLinkMade, false},
    {"renamed aside, a link to a folder elsewhere made in its place", Move::AsideLinkMade, false},
    // Saved through the link at a level that takes the user's links (the same folder
    // as held), refused at a folder of the program's own.
    {"renamed aside, a link to it where it was made in its place", Move::AsideLinkToItMade, false},
    {"renamed aside, a folder made in its place", Move::AsideFolderMade, true},
    {"renamed aside, a file made in its place", Move::AsideFileMade, false},
};

// The levels above the file, from the home down.
const char* const kLevels[] = {"Library", "Library/Application Support", "Library/Application Support/Zindrel",
                               "Library/Application Support/Zindrel/cache"};

// Asks the level for its folder on each call, so find runs again from the top down before the
// write. A Folder kept from an earlier save would go on writing into the folder that was renamed
// aside.
FileResult<FileID> Save(Level& in, const std::string& text) {
  auto folder = in.Use();
  if (!folder) return std::unexpected(folder.error());
  return (*folder)->WriteFileAtomic("explain.jsonl", {}, [&](int fd) { return WriteAll(fd, text); });
}

// A file that cannot be opened gives "", so a comparison with "one" or "three" fails for a missing
// file too.
std::string TextAt(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Root, EveryLevelMovedAfterStartUpIsFoundAgainByNameOrRefused) {
  for (const bool openat2 : {true, false}) {
    SetOpenat2ForTest(openat2);
    for (const char* level : kLevels) {
      for (const auto& c : kMoves) {
        SCOPED_TRACE(fmt::format("{}: {} {}", openat2 ? "openat2" : "one open at a time", level, c.what));
        TempDir t;
        const fs::path home = t.path / "home", outside = t.path / "outside", aside = t.path / "aside";
        const fs::path cache = home / kLevels[3], moved = home / level;
        fs::create_directories(cache);
        // The folder outside gets the same folders below it as the moved level has: for "Library"
        // that is "Application Support/Zindrel/cache". A save that went through the link would
        // find its whole way there, and the file it left would show in the comparison of trees.
        fs::create_directories(outside / fs::relative(cache, moved));
        const auto theirs = Tree(outside);
        auto top = OpenTop(home.string());
        ASSERT_TRUE(top) << top.error().message;
        // Just the last level, cache, is named with Refuse. The level returned keeps those above
        // it alive, while top refers to the ones below it weakly, so held must last through the
        // later saves.
        auto held = (*top)->Below("Library/Application Support/Zindrel/cache");
        ASSERT_TRUE(Save(*held, "one"));
        switch (c.move) {
          case Move::Deleted: fs::remove_all(moved); break;
          case Move::RenamedAside: fs::rename(moved, aside); break;
          case Move::DeletedLinkMade:
            fs::remove_all(moved);
            fs::create_directory_symlink(outside, moved);
            break;
          case Move::AsideLinkMade:
            fs::rename(moved, aside);
            fs::create_directory_symlink(outside, moved);
            break;
          // The level's stat follows the link at a Follow level and finds the device and inode of
          // the folder it holds. At cache the stat is of the link itself, which matches nothing
          // held, and the link is refused.
          case Move::AsideLinkToItMade:
            fs::rename(moved, aside);
            fs::create_directory_symlink(aside, moved);
            break;
          case Move::AsideFolderMade:
            fs::rename(moved, aside);
            fs::create_directory(moved);
            break;
          case Move::AsideFileMade:
            fs::rename(moved, aside);
            // The temporary stream is closed at the end of this statement, so the file is complete
            // before the next save looks at the name.
            std::ofstream(moved) << "a file";
            break;
        }
        // Every level above the last was named with FolderLinks::Follow.
        const bool takesLinks = std::string_view(level) != kLevels[3];
        // The table's false for AsideLinkToItMade is the answer for cache. At "Library", for
        // instance, the save succeeds through the link and lands in the folder aside.
        const bool saved = c.saved || (c.move == Move::AsideLinkToItMade && takesLinks);
        logtest::capture log;
        const auto second = Save(*held, "two");
        (void)Save(*held, "three");
        EXPECT_EQ(Tree(outside), theirs) << "nothing is made where a link put in its place leads";
        // The two deleting moves leave nothing aside to look at, and a link to the folder aside at
        // a Follow level makes the later saves write there, so these cases are left out.
        if (c.move == Move::RenamedAside || c.move == Move::AsideLinkMade ||
            (c.move == Move::AsideLinkToItMade && !takesLinks) || c.move == Move::AsideFolderMade ||
            c.move == Move::AsideFileMade) {
          EXPECT_EQ(TextAt(aside / fs::relative(cache, moved) / "explain.jsonl"), "one")
              << "the folder renamed aside is left as it was";
        }
        if (saved) {
          EXPECT_TRUE(second) << second.error().message;
          // The third save must land as well: the level goes on working in the folder it found or
          // made for the second.
          EXPECT_EQ(TextAt(cache / "explain.jsonl"), "three");
          struct stat st {};
          // lstat does not follow a link, so this holds for a real folder at the name. Where the
          // link to the folder aside was accepted, the name still holds that link.
          if (c.move != Move::AsideLinkToItMade)
            EXPECT_TRUE(::lstat(moved.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) << "made anew at its name";
        } else {
          ASSERT_FALSE(second);
          if (c.move == Move::AsideFileMade) {
            EXPECT_EQ(second.error().code, ENOTDIR) << second.error().message;
          } else {
            EXPECT_EQ(second.error().code, ESTALE) << second.error().message;
            // Both saves are refused, but the first sets said_ on the level held and the next
            // finds it set. Levels above are asked through find, not Use, so they log nothing of
            // their own.
            EXPECT_EQ(log.with("nothing is saved in it").size(), 1u) << "a refusal is said, once";
          }
        }
      }
    }
  }
  // The switch is shared by the whole process and the last pass leaves it off, so it is put back
  // for the tests that follow.
  SetOpenat2ForTest(true);
}

TEST(Root, TheUsersOwnLinksAtStartUpAreTakenOnlyWhereTheyAreTheirsToMake) {
  const struct {
    const char* what;
    FolderLinks links;
    bool taken;
  } kCases[] = {
      {"the data folder, a link to a folder on another disk", FolderLinks::Follow, true},
      {"a folder of the program's own", FolderLinks::Refuse, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir t;
    const fs::path home = t.path / "home", mine = t.path / "mine";
    fs::create_directories(home / "Library");
    fs::create_directories(mine);
    fs::create_directory_symlink(mine, home / "Library" / "data");
    auto top = OpenTop(home.string());
    ASSERT_TRUE(top);
    // Nothing here holds the "Library" level by itself; the "data" level keeps it alive as the
    // level above. The link is already there, so Child follows it or fails to open it at this
    // point.
    auto held = (*top)->Child("Library", FolderLinks::Follow)->Child("data", c.links);
    const auto saved = Save(*held, "one");
    EXPECT_EQ(saved.has_value(), c.taken);
    EXPECT_EQ(fs::exists(mine / "explain.jsonl"), c.taken);
    EXPECT_TRUE(fs::is_symlink(home / "Library" / "data")) << "the link stays";
    if (c.taken) {
      // Then the link made to lead elsewhere: not the folder held.
      const fs::path other = t.path / "other";
      fs::create_directory(other);
      fs::remove(home / "Library" / "data");
      fs::create_directory_symlink(other, home / "Library" / "data");
      // Follow does not help here: the link now leads to a folder with another identity than the
      // one held, and the fresh look at the name never goes through a link.
      EXPECT_FALSE(Save(*held, "two"));
      EXPECT_TRUE(fs::is_empty(other));
      EXPECT_EQ(TextAt(mine / "explain.jsonl"), "one");
    }
  }
}

TEST(Root, ALevelNotThereAtStartUpIsMadeByNameAtItsFirstUse) {
  TempDir t;
  const fs::path home = t.path / "home", outside = t.path / "outside";
  fs::create_directories(home);
  fs::create_directories(outside);
  auto top = OpenTop(home.string());
  ASSERT_TRUE(top);
  // Nothing is there yet below the home, so these levels hold no folder. Follow took effect when
  // the level was named, and a link that appears later is refused all the same.
  auto data = (*top)->Below("Library/Application Support/Zindrel", FolderLinks::Follow);
  auto cache = data->Child("cache");
  // A link put where the data folder is to be made, after start-up named it.
  fs::create_directories(home / "Library" / "Application Support");
  fs::create_directory_symlink(outside, home / "Library" / "Application Support" / "Zindrel");
  EXPECT_FALSE(Save(*cache, "one"));
  EXPECT_TRUE(fs::is_empty(outside));
  // This removes the link and not the folder it leads to. The same level objects then recover
  // without being named again: Zindrel and cache are made at the next save.
  fs::remove(home / "Library" / "Application Support" / "Zindrel");
  EXPECT_TRUE(Save(*cache, "two"));
  EXPECT_EQ(TextAt(home / "Library/Application Support/Zindrel/cache/explain.jsonl"), "two");
}

TEST(Root, LevelsAreLetGoWithTheirWriters) {
  TempDir t;
  auto top = OpenTop(t.path.string());
  ASSERT_TRUE(top);
  {
    auto a = (*top)->Below("a/b");
    auto again = (*top)->Below("a/b");
    EXPECT_EQ(a.get(), again.get()) << "one level for one name";
    // The count is of levels directly below the top: "a" counts, kept alive by "b", while "b" is
    // in the map of "a".
    EXPECT_EQ((*top)->HeldBelowForTest(), 1u);
  }
  EXPECT_EQ((*top)->HeldBelowForTest(), 0u) << "no descriptor kept for a folder no writer holds";
}

TEST(RootDeathTest, AChildIsOneName) {
  TempDir t;
  auto top = OpenTop(t.path.string());
  ASSERT_TRUE(top);
  // "a/b" would be two levels to Below, but Child takes one name and ends the program on these,
  // before it touches its map or the disk.
  for (const char* bad : {"", ".", "..", "a/b"}) EXPECT_DEATH((void)(*top)->Child(bad), "one name");
}

}  // namespace
}  // namespace base
