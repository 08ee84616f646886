#pragma once
// The one translation between the framework's data formats (MIME-like transfer::Format
// names) and pasteboard types (uniform type identifiers and a few legacy names), used
// by the clipboard and by drags. A format no system type describes travels under one
// of the framework's own identifiers: kOwnTypePrefix then "uri-list", "file-list" or
// "mime." and the format's bytes in lower-case hexadecimal.
//
// Main thread only: the two tables of translations made in this process have no lock.
#include <string>
#include <string_view>

#include "ruvi/transfer/transfer.hpp"

namespace ruvi::darwin {

// The framework's own reverse-domain prefix of pasteboard types.
inline constexpr std::string_view kOwnTypePrefix = "dev.ruvi.";
inline constexpr std::string_view kURIListType = "dev.ruvi.uri-list";
inline constexpr std::string_view kFileListType = "dev.ruvi.file-list";
inline constexpr std::string_view kMIMETypePrefix = "dev.ruvi.mime.";

// The pasteboard type a format is written under; never empty. The fixed formats map
// directly; any other is asked of UTType once per process, else gets its hexadecimal
// identifier.
std::string macType(std::string_view format);
// The format of a pasteboard type: the fixed types, the translations macType made, a
// hexadecimal identifier decoded, UTType's preferred MIME type, else the type itself.
transfer::Format macFormat(std::string_view type);

}  // namespace ruvi::darwin
