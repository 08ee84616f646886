#pragma once
// Unpacking a full update archive (a gzip-compressed tar holding one ".app" bundle)
// into a staging folder. Every entry is written through a confined root of the
// folder that follows no link, so no name, link or chain of links can place
// anything outside it.
#include "base/error.hpp"
#include "base/files/folder.hpp"
#include "ruvi/internal/update/reader.hpp"

namespace ruvi::update {

// Unpacks the archive read from in into the folder held open as dest, wherever it
// is now: nothing is reached through its path. Folders, regular files (permissions
// limited to 0777 plus owner-write) and symbolic links that stay inside are
// written; any other entry, an unsafe name, a name that runs through a link the
// archive made, or an outward link fails the whole extraction. A link is judged by
// where it leads through the links made before and after it, not only by its text.
// After a failure every link the extraction made is removed, so nothing left leads
// out of dest; the folders and files written stay for the caller to remove.
base::Status ExtractArchive(Reader& in, const base::Folder& dest);

}  // namespace ruvi::update
