#include "app/ownfolders.hpp"

#include "ruvi/app.hpp"

namespace zindrel {

ownFolders holdOwnFolders() {
  ownFolders held;
  if (auto data = ruvi::App.Folder("userData")) {
    held.data = *data;
    // The program's own: a link at their names is never taken.
    held.dicts = held.data->Child("dicts");
    held.cache = held.data->Child("cache");
    held.reports = held.data->Child("reports");
  }
  auto home = base::Home();
  if (!home) return held;
  // As their writers name them: the preferences a folder the user may keep
  // elsewhere through a link, the keychain and the launch agents the system's own.
  held.preferences = (*home)->Below("Library/Preferences", base::FolderLinks::Follow);
  held.keychains = (*home)->Below("Library/Keychains");
  held.launchAgents = (*home)->Below("Library/LaunchAgents");
  return held;
}

}  // namespace zindrel
