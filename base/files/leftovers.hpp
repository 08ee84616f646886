#pragma once
// What saves cut short leave beside the program's files, and its clearing at start-up.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/files/folder.hpp"

namespace base {

// The names of the program's own writers' leftovers beside a file name of its own:
// a temporary file of WriteFileAtomic ("<name>.tmp-<16 hex digits>"), of the
// framework's writer (".<name>.<random>.tmp", see HiddenTempName), and a damaged
// copy kept aside ("<name>.damaged-YYYYMMDD-HHMMSS", "-2", "-3"... when taken).
std::string HiddenTempName(std::string_view name, std::string_view random);
std::string DamagedCopyName(std::string_view name, std::string_view stamp, int n = 1);

// The file a name "<file>.tmp-<16 lowercase hex digits>" is WriteFileAtomic's
// temporary of (see DefaultTempName), or none for any other name.
std::optional<std::string_view> SaveTempOf(std::string_view name);

// The name of the newest damaged copy of file kept in folder (by the time in the
// names), or none.
std::optional<std::string> NewestDamagedCopy(const Folder& folder, std::string_view file);

// How many damaged copies of one file ClearLeftovers keeps: the newest.
inline constexpr std::size_t kKeptDamagedCopies = 3;

// Removes name from folder, by name, only while it is a regular file that is no
// link, has one name and is owned by this user: the rule ClearLeftovers keeps for
// the program's leftovers. Whether it went.
bool RemoveLeftover(const Folder& folder, const std::string& name);

// Clears what saves that never finished (the process killed, the power cut) leave
// in folder: every temporary file named as above, and the damaged copies of each
// file past the newest keepDamaged (by the time in their names, oldest first). With
// only, the damaged copies of that file only, and no temporary file. Only a regular
// file that is no link, has one name (another may be a file of the user's
// elsewhere) and is owned by this user is removed, by name, in the folder held
// open; anything else under such a name, and every other name, stays. A name
// swapped between the look and the removal loses only that name (see RemoveIfSame).
// For start-up, before any writer of the folder runs: a save going on would lose
// its temporary file. Gives how many were removed.
FileResult<std::size_t> ClearLeftovers(const Folder& folder, std::size_t keepDamaged = kKeptDamagedCopies,
                                       std::string_view only = {});

// Clears the temporary files saves of file cut short left beside it in folder
// ("<file>.tmp-<16 hex digits>", ".<file>.<random>.tmp"), by the rule of
// RemoveLeftover, and nothing else: for a folder other programs write too, where a
// name of a temporary's shape may be theirs. Gives how many were removed.
FileResult<std::size_t> ClearTempsOf(const Folder& folder, std::string_view file);

}  // namespace base
