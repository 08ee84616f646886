#pragma once
// Where the web engine keeps a program's website data (cookies, storage) and caches.
#include <memory>
#include <string>

#include "base/files/root.hpp"

namespace wk {

// The engine's two folders, held open: handed to the web host as they are, never by
// path (see host/view.cpp).
struct DataFolders {
  std::shared_ptr<const base::Folder> websiteData, caches;
  explicit operator bool() const { return websiteData && caches; }
};

// "<home>/Library/WebKit/<program>/WebsiteData" and ".../Caches", made (0700) where
// missing. Each folder below the home is reached from the home held, one level at a
// time, by name (see base::Level), held from the first call, and never through a
// link, so the engine's writes never land in a folder someone else made to receive
// them, there at the first call or put in place of one since. None without a home,
// or when a folder cannot be had so (a link or a file in its place): the engine then
// keeps the program's data in memory only.
DataFolders DataFolder(const base::FileResult<std::shared_ptr<base::Level>>& home, const std::string& program);

}  // namespace wk
