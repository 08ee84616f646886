// AppKit stand-in: NSWorkspace opening URLs and revealing files, answered by the desktop:
// an opened URL goes to the desktop's open log, unless no application handles its
// scheme or, for a file URL, nothing is at its path. Files' icons: the type from
// shared-mime-info (GIO's guess from the name and the first bytes) and its icon from the
// icon theme's PNG files (Adwaita), every size of it in one image. The desktop's
// accessibility display flags.
#include <gio/gio.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/files/open.hpp"
#include "standin/AppKit/internal.hpp"
#include "standin/CoreFoundation/cf.hpp"
#include "standin/desktop/desktop.h"

namespace {

std::mutex g_themeMu;
std::string g_theme = "/usr/share/icons/Adwaita";

// The theme's PNG files of an icon name, with their pixel sizes ("<n>x<n>" folders).
std::vector<std::pair<int, std::string>> ThemeFiles(const std::string& theme, const std::string& icon) {
  namespace fs = std::filesystem;
  std::vector<std::pair<int, std::string>> files;
  std::error_code ec;
  for (fs::directory_iterator sizes(theme, ec), end; !ec && sizes != end; sizes.increment(ec)) {
    int w = 0, h = 0;
    char rest = 0;
    if (std::sscanf(sizes->path().filename().c_str(), "%dx%d%c", &w, &h, &rest) != 2 || w != h || w <= 0) continue;
    std::error_code inner;
    for (fs::directory_iterator kinds(sizes->path(), inner), kend; !inner && kinds != kend; kinds.increment(inner)) {
      const fs::path file = kinds->path() / (icon + ".png");
      if (fs::is_regular_file(file, inner)) {
        files.emplace_back(w, file.string());
        break;
      }
    }
  }
  return files;
}

// The icon names of the file's type, most specific first.
std::vector<std::string> IconNames(const std::string& path) {
  std::vector<std::string> names;
  struct stat st;
  std::string type = "application/octet-stream";
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    type = "inode/directory";
  } else {
    // The first bytes of a regular file; any other kind (a FIFO would block) is
    // named by its name alone.
    unsigned char head[4096];
    size_t n = 0;
    if (auto f = base::OpenRegular(path, O_RDONLY)) {
      const ssize_t got = ::read(f->get(), head, sizeof head);
      n = got > 0 ? static_cast<size_t>(got) : 0;
    }
    gboolean uncertain = FALSE;
    gchar* guessed = g_content_type_guess(path.c_str(), n ? head : nullptr, n, &uncertain);
    if (guessed) type = guessed;
    g_free(guessed);
  }
  if (GIcon* icon = g_content_type_get_icon(type.c_str())) {
    if (G_IS_THEMED_ICON(icon)) {
      for (const gchar* const* name = g_themed_icon_get_names(G_THEMED_ICON(icon)); name && *name; ++name) {
        names.emplace_back(*name);
      }
    }
    g_object_unref(icon);
  }
  names.emplace_back("application-x-generic");  // a generic document
  return names;
}

id IconForFile(id, SEL, id path) {
  std::string theme;
  {
    std::lock_guard lk(g_themeMu);
    theme = g_theme;
  }
  for (const std::string& name : IconNames(appkit::Text(path))) {
    auto files = ThemeFiles(theme, name);
    if (!files.empty()) return appkit::ImageOfFiles(files, 32);
  }
  return nullptr;
}

std::string Text(id obj, const char* sel) { return cf::Text(objc::Send(obj, sel)); }

signed char OpenURL(id, SEL, id url) {
  if (!url) return 0;
  if (objc::Send<signed char>(url, "isFileURL")) {
    struct stat st;
    if (::stat(Text(url, "path").c_str(), &st) != 0) return 0;
  } else {
    const std::string text = Text(url, "absoluteString");
    const size_t colon = text.find(':');
    if (colon == std::string::npos || !zrd_scheme_handled(text.substr(0, colon).c_str())) return 0;
  }
  zrd_record_open(Text(url, "absoluteString").c_str());
  return 1;
}

void Reveal(id, SEL, id urls) {
  const auto n = objc::Send<unsigned long>(urls, "count");
  for (unsigned long i = 0; i < n; ++i) zrd_record_reveal(Text(objc::Send(urls, "objectAtIndex:", i), "path").c_str());
}

// One of the desktop's accessibility display flags.
signed char Flag(int which) {
  int f[3] = {0, 0, 0};
  zrd_accessibility(&f[0], &f[1], &f[2]);
  return static_cast<signed char>(f[which]);
}

}  // namespace

// Adds the shell's methods to the workspace class (called while it is being defined).
void AddWorkspaceShell(objc::ClassDef& workspace) {
  workspace.Method("openURL:", OpenURL)
      .Method("activateFileViewerSelectingURLs:", Reveal)
      .Method("iconForFile:", IconForFile)
      .Method("accessibilityDisplayShouldReduceMotion", +[](id, SEL) -> signed char { return Flag(0); })
      .Method("accessibilityDisplayShouldReduceTransparency", +[](id, SEL) -> signed char { return Flag(1); })
      .Method("accessibilityDisplayShouldIncreaseContrast", +[](id, SEL) -> signed char { return Flag(2); });
}

// Test control: the icon theme's folder (NULL: Adwaita's); a folder without icons makes
// iconForFile: answer nil.
extern "C" __attribute__((visibility("default"))) void zrak_set_icon_theme(const char* dir) {
  std::lock_guard lk(g_themeMu);
  g_theme = dir ? dir : "/usr/share/icons/Adwaita";
}
