#pragma once
// Unpacking a full update archive (a gzip-compressed tar holding one ".app" bundle)
// into a staging folder. Every entry is written through a confined root of the
// folder, so no name, link or chain of links can place anything outside it.
#include <string>

#include "base/error.hpp"
#include "ruvi/internal/update/reader.hpp"

namespace ruvi::update {

// Unpacks the archive read from in into dest (made with 0755, and its missing
// parents, when absent). Folders, regular files (permissions limited to 0777 plus
// owner-write) and symbolic links that stay inside are written; any other entry,
// an unsafe name or an outward link fails the whole extraction. A link is judged by
// where it leads through the links made before and after it, not only by its text. What was written
// before a failure stays: the caller removes the folder.
base::Status ExtractArchive(Reader& in, const std::string& dest);

}  // namespace ruvi::update
