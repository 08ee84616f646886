#pragma once
// The folder a stand-in keeps state files in (the preferences, the keychain), held
// to the folder it was first used in by this run (link `standin::CoreFoundation`).
#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/files.hpp"
#include "standin/CoreFoundation/CoreFoundation.h"

namespace cf {

// How the folder is had.
struct StateFolderHow {
  // Permission bits of a folder made (the folder and the one holding it).
  mode_t perm = 0700;
  // A link at the folder's path the first time it is used: followed (a folder the
  // user linked elsewhere) or refused.
  base::FolderLinks links = base::FolderLinks::Follow;
  // Whether a missing folder is made (a save) or counts as none (ENOENT: a read).
  bool make = false;
};

// The folder dir, held open from its first use: what the state files were read in
// is where they are written, whatever is put at dir's path since. Each call looks
// at dir again: the held folder while dir still leads to it; otherwise (the folder
// renamed aside, or removed, while running) the folder made anew at its name in
// the folder that held it, or a real folder made there meanwhile, which is held
// from then on. A link put at its name is refused (ELOOP): the save fails and
// nothing is made or changed where it leads.
ZR_CF_EXPORT base::FileResult<std::shared_ptr<const base::Folder>> StateFolder(const std::string& dir,
                                                                               const StateFolderHow& how);

// A path that reaches name in folder whatever now stands at the folder's own path:
// through the descriptor it is held open by, for the readers that take a path.
ZR_CF_EXPORT std::string PathIn(const base::Folder& folder, std::string_view name);

}  // namespace cf
