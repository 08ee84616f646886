#pragma once
// Another application at the virtual desktop's general pasteboard, through the
// stand-ins' controls (after darwin::load): what it copies, reads and sees there.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ruvi::contract::otherapp {

// One pasteboard item: its types with their bytes, in order.
using PasteboardItem = std::vector<std::pair<std::string, std::string>>;

// Replaces the pasteboard's contents with the items.
void copy(const std::vector<PasteboardItem>& items);
// The bytes of the type in the first item that has it (a promised type is produced by
// the application that wrote it); none when it gets nothing.
std::optional<std::string> read(std::string_view type);
// Each item's types, in order.
std::vector<std::vector<std::string>> types();
std::int64_t changeCount();
// The next n writes of the application are refused.
void refuseWrites(int n);
// Right after the application's next read, the pasteboard changes.
void changeDuringNextRead();

}  // namespace ruvi::contract::otherapp
