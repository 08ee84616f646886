#pragma once
// The order of release versions: semantic versions read leniently, so that tags
// such as "v1.2" or "1.01" still compare the way people mean them.
#include <string_view>

namespace ruvi::update {

// -1 when a is older than b, 0 when they are the same version, 1 when a is newer.
// One leading lower-case "v" and build metadata ("+..." ) are ignored; the part
// after the first "-" is a pre-release, older than the version without one.
int Compare(std::string_view a, std::string_view b);

// Compares two dot-separated field lists: a missing or empty field is the lowest,
// numeric fields (decimal, signed 64-bit) compare by value and below any text,
// other fields compare byte-wise.
int compareFields(std::string_view x, std::string_view y);

}  // namespace ruvi::update
