#include "standin/WebKit/datafolder.hpp"

#include "base/files/folder.hpp"

namespace wk {

std::string DataFolder(const base::Result<std::string>& home, const std::string& program) {
  if (!home || home->empty()) return "";
  auto at = base::Folder::Open(*home);
  for (const std::string& name : {std::string("Library"), std::string("WebKit"), program}) {
    if (!at) return "";
    at = at->MakeFolder(name, 0700);
  }
  if (!at) return "";
  for (const char* name : {"WebsiteData", "Caches"})
    if (!at->MakeFolder(name, 0700)) return "";
  return at->path();
}

}  // namespace wk
