/*
 * Turns folder names into paths and hands out the folders the application writes in. Path looks at
 * the overrides first and then at the default table, and it creates nothing. Folder gives a level
 * below the home folder instead, kept per name and home so that later calls share it. Both the
 * overrides and the kept levels are guarded by mu_.
 */
#include "ruvi/paths.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/home.hpp"
#include "base/text.hpp"

namespace ruvi {

namespace fs = std::filesystem;

base::Result<std::string> Application::Path(const PathName& name) const {
  {
    std::lock_guard lock(mu_);
    // An override with an empty path does not count, and the name falls through to the default.
    for (const auto& [n, p] : pathOverrides_) {
      if (n == name && !p.empty()) return p;
    }
  }
  // Only named: the folders the program writes are made by their levels (Folder),
  // by name from the home held, never by this path.
  auto d = internal::defaultPath(name);
  if (!d) return base::Fail(d.error());
  return d->path;
}

base::Result<std::shared_ptr<base::Level>> Application::Folder(const PathName& name) const {
  const std::string app = App.Name();
  std::string rel;
  if (name == "userData") rel = "Library/Application Support/" + app;
  else if (name == "cache") rel = "Library/Caches/" + app;
  else if (name == "logs") rel = "Library/Logs/" + app;
  else return base::Fail(base::Errorf("ruvi: {} is no folder the application writes in", base::Quote(name)));
  // The name becomes one part of the path. With "..", "Library/Caches/.." would mean Library
  // itself, and a "/" would add a folder in between.
  if (app.empty() || app.find('/') != std::string::npos || app == "." || app == "..")
    return base::Fail(base::Errorf("ruvi: the application's name {} names no folder", base::Quote(app)));
  auto home = base::Home();
  if (!home) return base::Fail(home.error().AsError());
  std::lock_guard lock(mu_);
  // A level is reused only while the home is still the same one.
  for (const heldFolder& f : folders_)
    if (f.name == name && f.home == *home) return f.level;
  // Reached when the home has changed: the outdated entry goes, so each name has at most one.
  // Callers holding the old level keep it alive through their own pointer.
  std::erase_if(folders_, [&](const heldFolder& f) { return f.name == name; });
  // The application's own folder is taken as it is at start-up, a link the user
  // made to it too (kept on another disk).
  auto level = (*home)->Below(rel, base::FolderLinks::Follow);
  folders_.push_back({name, *home, level});
  return level;
}

namespace internal {

base::Result<std::string> homeDir() { return base::HomeDir(); }

std::string userDir(const std::string& home, const PathName& name) {
  static const std::pair<const char*, const char*> table[] = {
      {"desktop", "Desktop"}, {"documents", "Documents"}, {"downloads", "Downloads"},
      {"music", "Music"},     {"pictures", "Pictures"},   {"videos", "Movies"},
  };
  for (const auto& [n, folder] : table) {
    // Names match by exact case, so "Downloads" is not found; "videos" leads to the folder Movies.
    if (name == n) return (fs::path(home) / folder).string();
  }
  return "";
}

std::string resourcesDir(const std::string& exe) {
  std::error_code ec;
  fs::path p = fs::canonical(exe, ec);  // files: the executable's own path, resolved; opens nothing
  // A path that cannot be resolved, such as one to a deleted file, is used as given.
  if (ec) p = exe;
  fs::path dir = p.parent_path();
  // Both folder names must match: Zindrel.app/Contents/MacOS/Zindrel gives
  // Zindrel.app/Contents/Resources, while MacOS/x alone gives MacOS. Whether Resources exists is
  // not checked.
  if (dir.filename() == "MacOS" && dir.parent_path().filename() == "Contents")
    return (dir.parent_path() / "Resources").string();
  return dir.string();
}

base::Result<defaultPathResult> defaultPath(const PathName& name) {
  // The home is looked up only when one of these names is asked for, so "temp" and "exe" work
  // without it.
  auto fromHome = [&](std::initializer_list<const char*> parts) -> base::Result<defaultPathResult> {
    auto home = homeDir();
    if (!home) return base::Fail(home.error());
    fs::path p(*home);
    for (const char* part : parts) p /= part;
    return defaultPathResult{p.string()};
  };
  const std::string app = App.Name();
  if (name == "home") return fromHome({});
  if (name == "appData") return fromHome({"Library", "Application Support"});
  if (name == "userData") return fromHome({"Library", "Application Support", app.c_str()});
  if (name == "cache") return fromHome({"Library", "Caches", app.c_str()});
  if (name == "logs") return fromHome({"Library", "Logs", app.c_str()});
  if (name == "temp") {
    const char* t = std::getenv("TMPDIR");
    // TMPDIR set to an empty text counts as unset.
    return defaultPathResult{t && *t ? std::string(t) : std::string("/tmp")};
  }
  if (name == "exe" || name == "resources") {
    const auto& exe = executableAtStart();
    if (exe.empty()) return base::Fail("cannot find executable path");
    return defaultPathResult{name == "exe" ? exe : resourcesDir(exe)};
  }
  auto home = homeDir();
  // The name is tried even without a home, so that an unknown name is reported as unknown. A known
  // one gives a non-empty path either way, and the missing home is then the error.
  if (auto d = userDir(home ? *home : std::string(), name); !d.empty()) {
    if (!home) return base::Fail(home.error());
    return defaultPathResult{d};
  }
  return base::Fail(base::Errorf("ruvi: unknown path {}", base::Quote(name)));
}

}  // namespace internal
}  // namespace ruvi
