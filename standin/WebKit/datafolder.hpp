#pragma once
// Where the web engine keeps a program's website data (cookies, storage) and caches.
#include <string>

#include "base/error.hpp"

namespace wk {

// "<home>/Library/WebKit/<program>", with its "WebsiteData" and "Caches" folders,
// made (0700) where missing. Each folder below the home is made and opened by name
// without following a link left at it, so the engine's writes never land in a
// folder someone else made to receive them. "" without a home, or when a folder
// cannot be made so (a link or a file in its place): the engine then keeps the
// program's data in memory only.
std::string DataFolder(const base::Result<std::string>& home, const std::string& program);

}  // namespace wk
