#pragma once
// The well-known folders behind Application::Path: the folder table for this user
// and application (macOS layout under the home folder).
#include <string>

#include "base/error.hpp"
#include "ruvi/app.hpp"

namespace ruvi::internal {

struct defaultPathResult {
  std::string path;
};

// The folder of that name when nothing overrides it.
base::Result<defaultPathResult> defaultPath(const PathName& name);
// The home-derived user folders ("desktop", "documents", ...) below home; empty for
// other names.
std::string userDir(const std::string& home, const PathName& name);
// The resources folder of the executable: a bundle's Contents/Resources, else the
// executable's own folder.
std::string resourcesDir(const std::string& exe);
// The user's home folder: HOME, else the password database.
base::Result<std::string> homeDir();

}  // namespace ruvi::internal
