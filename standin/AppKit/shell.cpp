// AppKit stand-in: NSWorkspace opening URLs and revealing files, answered by the desktop:
// an opened URL goes to the desktop's open log, unless no application handles its
// scheme or, for a file URL, nothing is at its path.
#include <sys/stat.h>

#include <string>

#include "standin/CoreFoundation/cf.hpp"
#include "standin/desktop/desktop.h"

namespace {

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
      .Method("accessibilityDisplayShouldReduceMotion", +[](id, SEL) -> signed char { return Flag(0); })
      .Method("accessibilityDisplayShouldReduceTransparency", +[](id, SEL) -> signed char { return Flag(1); })
      .Method("accessibilityDisplayShouldIncreaseContrast", +[](id, SEL) -> signed char { return Flag(2); });
}
