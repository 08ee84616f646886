#pragma once
// The folders the program writes, reached from one root held from start-up.
//
// At start-up the program opens its top folder once (the home, see Home; a test's
// own folder, see OpenTop) and, from it, each folder it writes, one level at a time,
// by name, holding each open (Level::Child, Level::Below). Every writer is handed the
// level it works in and works in the folder Use gives, by name. Whoever can write a
// folder on the way can rename it aside or delete it and put a link in its place,
// where a save by path would land in the folder the link leads to; and the user may
// delete or rename a folder while the program runs. One rule holds for every level
// below the top, in one piece of code (Level::Use):
//  - the folder held, while its name in the level above (itself found by this rule)
//    still leads to it: a link the user had there at start-up, leading to it, too;
//  - once it is gone from there (deleted, renamed aside): the folder now at the name
//    in the level above, or one made anew there (perm), looked at by name and opened
//    without following a link; held from then on;
//  - a link at the name is refused (ESTALE), and nothing is made or changed where
//    it leads; the first refusal after a success is logged, once, with the path: the
//    user learns that their changes are not saved. Anything else that is no folder
//    fails as a folder that cannot be made there (ENOTDIR).
// The top is held as it was opened and never looked for again.
//
// The user's own layout at start-up is taken as it is: a level named with
// FolderLinks::Follow is opened through a link at its name when it is first named
// (a data folder the user keeps on another disk); with FolderLinks::Refuse (a folder
// of the program's own: its dictionaries, caches, reports) a link there is never
// taken. A level not there when named is made at its first Use, by name.
//
// A level holds the level above it; a level holds the ones below only while a
// writer holds them, so a test's tree of folders is let go of with its writers.
// Any thread; one level may serve several writers at once.
#include <sys/types.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/files/folder.hpp"

namespace base {

class Level : public std::enable_shared_from_this<Level> {
 public:
  Level(const Level&) = delete;
  Level& operator=(const Level&) = delete;
  ~Level();

  // The path the level was named by, for messages and for the tables keyed by a
  // file's path; never opened.
  const std::string& path() const { return path_; }
  // name (one part) in this level, for messages.
  std::string PathOf(std::string_view name) const;

  // The folder name one level below this one (one part: not "", ".", ".." nor with
  // a '/'), opened now as it is (see the header), held from then on. The same
  // object for the same name while someone holds it.
  std::shared_ptr<Level> Child(std::string_view name, FolderLinks links = FolderLinks::Refuse);
  // Each part of rel ("Library/Application Support/Zindrel") one level below the
  // one before it, every part but the last with FolderLinks::Follow.
  std::shared_ptr<Level> Below(std::string_view rel, FolderLinks links = FolderLinks::Refuse);

  // The folder to work in now, by the rule of the header.
  FileResult<std::shared_ptr<const Folder>> Use(mode_t perm = 0755);
  // The same for a look that changes nothing: a level gone is not made anew (ENOENT)
  // and nothing is logged.
  FileResult<std::shared_ptr<const Folder>> Look();

  // Tests: how many levels below this one are held now.
  std::size_t HeldBelowForTest();

 private:
  friend FileResult<std::shared_ptr<Level>> OpenTop(const std::string& dir);
  struct Tree;
  Level(std::shared_ptr<Tree> tree, std::shared_ptr<Level> above, std::string name, std::string path,
        FolderLinks links);
  FileResult<std::shared_ptr<const Folder>> find(mode_t perm, bool make);

  std::shared_ptr<Tree> tree_;     // the lock all levels of one top share
  std::shared_ptr<Level> above_;   // none: the top
  std::string name_;               // its name in the level above
  std::string path_;
  FolderLinks links_;
  std::shared_ptr<const Folder> folder_;                  // the folder held (none: not there yet)
  std::map<std::string, std::weak_ptr<Level>, std::less<>> below_;
  bool said_ = false;                                     // a refusal logged since the last success
};

// The folder dir opened as it is (links on the way and at it followed), held as the
// top of a tree of levels, never looked for again. For the home (see Home), and for
// a folder the user or a test chose (an application's own override of its data
// folder): the one form in which a path becomes a folder to write in.
FileResult<std::shared_ptr<Level>> OpenTop(const std::string& dir);

// The user's home folder (base::HomeDir), opened once and held: the root every
// folder the program writes is reached from. Opened at the first call (at start-up,
// the single-instance lock's, for its lock file in the data folder); a test that
// points HOME at another folder gets that folder, opened then.
FileResult<std::shared_ptr<Level>> Home();

// Tests: opening a level by name from the one above goes through openat2 where the
// system has it; off, it goes one O_NOFOLLOW open at a time, as where it has not.
void SetOpenat2ForTest(bool on);

}  // namespace base
