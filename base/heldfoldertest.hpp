#pragma once
// Tests: a state file's saves held to the folder it was read in (base::Level),
// through the file's real reader and writer. The data folder is moved after the
// load (swapped for a link to a folder of the user's holding a file of that name,
// renamed aside, deleted), then the change saves twice; where the saves landed is
// checked, and that a refusal (at the load or at the saves) is said once.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/logtest.hpp"
#include "base/outsidetest.hpp"
#include "base/tempdir.hpp"

namespace base::heldfoldertest {

namespace fs = std::filesystem;

// Where the program keeps the file, under a home of the test's.
struct Place {
  std::string data;  // the folder moved: the data folder
  std::string path;  // the file, in it or in a folder of the program's in it
};

struct StateFile {
  const char* name;
  // Points the program at home (a new folder each time) and gives the place.
  std::function<Place(const fs::path& home)> begin;
  // Text read as the file, written before the load ("" for none).
  std::string good;
  // Reads the file as start-up does.
  std::function<void()> load;
  // Makes a change and saves it.
  std::function<void()> save;
  // Whether a link the user made at the data folder before the load is followed
  // (false: it is refused from the load on, as a folder of the program's own).
  bool followsLink = true;
  // Whether the folders above the data folder, up to the home, are moved too.
  bool levelsAbove = true;
};

enum class Move {
  None,            // a link the user made to their data folder before the load
  LinkSwapped,     // renamed aside, a link to the user's folder put in its place
  RenamedAside,    // nothing at the path
  MadeAnew,        // renamed aside, and a new folder made at the path by the user
  LinkMadeAside,   // renamed aside, and a link to an empty folder made at the path
  Deleted,
};

struct Case {
  const char* name;
  Move move;
  bool saved;  // the saves land at the path
};

inline constexpr Case kMoves[] = {
    {"the user's own link to the data folder, there at the load", Move::None, true},
    {"the data folder swapped for a link to a folder of the user's", Move::LinkSwapped, false},
    {"the data folder renamed aside, nothing made at its path", Move::RenamedAside, true},
    {"the data folder renamed aside, a folder made at its path", Move::MadeAnew, true},
    {"the data folder renamed aside, a link made at its path", Move::LinkMadeAside, false},
    {"the data folder deleted", Move::Deleted, true},
};

// Every file below dir with its text ("<folder>" for a folder, "-> x" for a link).
inline std::map<std::string, std::string> Tree(const fs::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string rel = fs::relative(it->path(), dir).string();
    if (it->is_symlink()) out[rel] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_directory()) out[rel] = "<folder>";
    else out[rel] = base::outsidetest::TextOf(it->path().string());
  }
  return out;
}

inline bool RegularAt(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Runs every move for f, at the data folder and (levelsAbove) at each folder above
// it below the home: `level` folders up from the data folder.
inline void ExpectSavesHeldAt(const StateFile& f, int level) {
  for (const Case& c : kMoves) {
    if (level > 0 && c.move == Move::None) continue;
    base::TempDir home;
    const Place at = f.begin(home.path);
    fs::path moved(at.data);
    for (int k = 0; k < level; ++k) moved = moved.parent_path();
    // Only the folders below the home: it is held as opened.
    if (moved == home.path || fs::relative(moved, home.path).native().starts_with("..")) return;
    SCOPED_TRACE(std::string(f.name) + ", " + c.name + (level > 0 ? " (" + fs::relative(moved, home.path).string() + ")" : ""));
    const fs::path data = moved, aside = home.path / "aside", docs = home.path / "docs",
        empty = home.path / "empty", mine = home.path / "mine";
    const std::string rel = fs::relative(at.path, data).string();
    fs::create_directories(fs::path(at.path).parent_path());
    fs::create_directories((docs / rel).parent_path());
    fs::create_directories(empty);
    if (!f.good.empty()) std::ofstream(at.path) << f.good;
    const base::outsidetest::Outside theirs((docs / rel).string(), "{\"the user's\": 1}", 0640);
    const auto theirTree = Tree(docs);
    if (c.move == Move::None) {
      fs::rename(data, mine);
      fs::create_directory_symlink(mine, data);
    }
    base::logtest::capture log;
    f.load();
    const auto readIn = Tree(data);
    switch (c.move) {
      case Move::None: break;
      case Move::LinkSwapped:
        fs::rename(data, aside);
        fs::create_directory_symlink(docs, data);
        break;
      case Move::RenamedAside: fs::rename(data, aside); break;
      case Move::MadeAnew:
        fs::rename(data, aside);
        fs::create_directory(data);
        break;
      case Move::LinkMadeAside:
        fs::rename(data, aside);
        fs::create_directory_symlink(empty, data);
        break;
      case Move::Deleted: fs::remove_all(data); break;
    }
    f.save();
    f.save();
    EXPECT_TRUE(theirs.Unchanged());
    EXPECT_EQ(Tree(docs), theirTree) << "nothing is made where a link put in its place leads";
    EXPECT_TRUE(fs::is_empty(empty)) << "nothing is made where a link put in its place leads";
    if (c.move != Move::None && c.move != Move::Deleted) {
      EXPECT_EQ(Tree(aside), readIn) << "the folder renamed aside is left as it was";
    }
    if (c.move == Move::None && !f.followsLink) {
      EXPECT_EQ(Tree(mine), readIn) << "nothing is made where a link refused leads";
    }
    if (c.move == Move::None ? f.followsLink : c.saved) {
      EXPECT_TRUE(RegularAt(c.move == Move::None ? (mine / rel).string() : at.path)) << "saved at the path";
      if (c.move == Move::None) {
        EXPECT_TRUE(fs::is_symlink(data)) << "the user's link stays";
      }
    } else {
      EXPECT_EQ(log.with("nothing is saved in it").size(), 1u) << "a refusal is said, once";
    }
  }
}

inline void ExpectSavesHeld(const StateFile& f) {
  ExpectSavesHeldAt(f, 0);
  if (!f.levelsAbove) return;
  for (int level = 1; level < 8; ++level) ExpectSavesHeldAt(f, level);
}

}  // namespace base::heldfoldertest
