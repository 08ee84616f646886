#pragma once
// Tests: what may befall a stand-in's state folder (see statefolder.hpp) between the
// load of its files and their save.
#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace cftest {

enum class Then {
  LinkAtTheFolder,           // a link to a folder elsewhere put in its place
  LinkAtTheFolderHoldingIt,  // the same for the folder that holds it
  RenamedAside,              // the user renamed it aside
  RenamedAsideAndMadeAgain,  // ... and made a folder (0755) at its path
};
inline constexpr Then kThens[] = {Then::LinkAtTheFolder, Then::LinkAtTheFolderHoldingIt, Then::RenamedAside,
                                  Then::RenamedAsideAndMadeAgain};

inline const char* NameOf(Then then) {
  switch (then) {
    case Then::LinkAtTheFolder: return "a link put in place of the folder";
    case Then::LinkAtTheFolderHoldingIt: return "a link put in place of the folder holding it";
    case Then::RenamedAside: return "the folder renamed aside";
    case Then::RenamedAsideAndMadeAgain: return "the folder renamed aside and another made there";
  }
  return "";
}

// Does then to folder. elsewhere is the user's folder of the same layout: it holds a
// folder of folder's name, where a link put in folder's place leads (or, put in the
// place of the folder holding it, leads to elsewhere itself). The folder read in
// ends up where the answer says; the folder that held it, "<holder>.aside" when it
// was moved, is the caller's to remove.
inline std::filesystem::path Meanwhile(Then then, const std::filesystem::path& folder,
                                       const std::filesystem::path& elsewhere) {
  namespace fs = std::filesystem;
  const fs::path holder = folder.parent_path(), name = folder.filename();
  const fs::path aside = holder / (name.string() + ".aside");
  switch (then) {
    case Then::LinkAtTheFolder:
      fs::rename(folder, aside);
      fs::create_directory_symlink(elsewhere / name, folder);
      return aside;
    case Then::LinkAtTheFolderHoldingIt: {
      const fs::path moved = holder.string() + ".aside";
      fs::rename(holder, moved);
      fs::create_directory_symlink(elsewhere, holder);
      return moved / name;
    }
    case Then::RenamedAside:
    case Then::RenamedAsideAndMadeAgain:
      fs::rename(folder, aside);
      if (then == Then::RenamedAsideAndMadeAgain) {
        fs::create_directory(folder);
        fs::permissions(folder, fs::perms(0755));
      }
      return aside;
  }
  return {};
}

}  // namespace cftest
