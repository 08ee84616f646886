/*
 * Builds the names of temporary files and damaged copies, parses them back out of a folder
 * listing, and removes the files they name. The parsers look at text alone and hand back views
 * into the name they were given. The public functions take one listing, select names through the
 * parsers, and leave the file checks to RemoveLeftover, so a matching name by itself never deletes
 * anything.
 */
#include "base/files/leftovers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace base {

std::string HiddenTempName(std::string_view name, std::string_view random) {
  return fmt::format(".{}.{}.tmp", name, random);
}

std::string DamagedCopyName(std::string_view name, std::string_view stamp, int n) {
  // The first copy carries no number, and damagedName reads a missing number as 1.
  if (n <= 1) return fmt::format("{}.damaged-{}", name, stamp);
  return fmt::format("{}.damaged-{}-{}", name, stamp, n);
}

namespace {

bool allOf(std::string_view s, std::size_t n, bool (*ok)(char));
bool isLowerHex(char c);

}  // namespace

std::optional<std::string_view> SaveTempOf(std::string_view name) {
  constexpr std::string_view kTmp = ".tmp-";
  // The length test comes first because the substr offsets would wrap on a shorter name. It also
  // demands a file part: "a.tmp-" plus 16 digits is 22 characters, one over the limit of 21, and
  // gives "a".
  if (name.size() <= kTmp.size() + 16 || !allOf(name.substr(name.size() - 16), 16, isLowerHex) ||
      name.substr(name.size() - 16 - kTmp.size(), kTmp.size()) != kTmp)
    return std::nullopt;
  return name.substr(0, name.size() - 16 - kTmp.size());
}

namespace {

bool allOf(std::string_view s, std::size_t n, bool (*ok)(char)) {
  return s.size() == n && std::all_of(s.begin(), s.end(), ok);
}
bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBase32(char c) { return (c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7'); }

// Whether name is a temporary file of a save of some file: "<file>.tmp-<16 hex>" or
// ".<file>.<8 base32>.tmp".
bool temporaryName(std::string_view name) {
  if (SaveTempOf(name)) return true;
  constexpr std::string_view kHidden = ".tmp";
  return name.size() >= 1 + 1 + 1 + 8 + kHidden.size() && name.front() == '.' && name.ends_with(kHidden) &&
         name[name.size() - kHidden.size() - 9] == '.' &&
         allOf(name.substr(name.size() - kHidden.size() - 8, 8), 8, isBase32);
}

// The file a temporary file's name is of, or none.
std::optional<std::string_view> temporaryOf(std::string_view name) {
  if (auto file = SaveTempOf(name)) return file;
  if (!temporaryName(name)) return std::nullopt;
  // Takes off the leading dot, the second dot, the 8 random characters and ".tmp": a 15-character
  // name leaves a file name of one.
  return name.substr(1, name.size() - 1 - 1 - 8 - 4);
}

// A damaged copy's file name and the sort key of its time ("YYYYMMDD-HHMMSS" and
// the number after it), or none.
struct Damaged {
  // Both views point into the parsed name, which must outlive this object.
  std::string_view file;
  std::string_view stamp;
  long n = 1;
};
std::optional<Damaged> damagedName(std::string_view name) {
  constexpr std::string_view kMark = ".damaged-";
  // The last mark counts, so a damaged copy of a file that is itself named like a damaged copy
  // keeps its full name.
  const std::size_t at = name.rfind(kMark);
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  std::string_view rest = name.substr(at + kMark.size());
  if (rest.size() < 15 || !allOf(rest.substr(0, 8), 8, isDigit) || rest[8] != '-' ||
      !allOf(rest.substr(9, 6), 6, isDigit))
    return std::nullopt;
  Damaged d{name.substr(0, at), rest.substr(0, 15)};
  rest.remove_prefix(15);
  if (!rest.empty()) {
    // One to four digits with no leading zero, so stol can neither throw nor overflow. With the
    // check below, only 2 to 9999 pass.
    if (rest.front() != '-' || rest.size() < 2 || rest.size() > 5 || rest[1] == '0' ||
        !std::all_of(rest.begin() + 1, rest.end(), isDigit))
      return std::nullopt;
    d.n = std::stol(std::string(rest.substr(1)));
    if (d.n < 2) return std::nullopt;
  }
  return d;
}

// Whether copy a of a file was kept after copy b of the same file.
bool keptAfter(const Damaged& a, const Damaged& b) { return a.stamp != b.stamp ? a.stamp > b.stamp : a.n > b.n; }

}  // namespace

bool RemoveLeftover(const Folder& folder, const std::string& name) {
  struct stat st {};
  if (::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != ::geteuid()) return false;
  // The identity from the look above goes along, tying the removal to the file that was checked.
  return folder.RemoveIfSame(name, IDOf(st)).has_value();
}

FileResult<std::size_t> ClearLeftovers(const Folder& folder, std::size_t keepDamaged, std::string_view only) {
  auto listed = folder.Names();
  if (!listed) return std::unexpected(listed.error());
  const std::vector<std::string>& names = *listed;

  std::vector<std::string> doomed;
  // Views and pointers here lead into names, which stays unchanged until the end.
  std::vector<std::pair<Damaged, const std::string*>> damaged;
  for (const std::string& name : names) {
    if (auto dm = damagedName(name)) {
      if (only.empty() || dm->file == only) damaged.emplace_back(*dm, &name);
    } else if (only.empty() && temporaryName(name)) {
      doomed.push_back(name);
    }
  }
  // Newest first within each file: all past the first keepDamaged go.
  std::sort(damaged.begin(), damaged.end(), [](const auto& a, const auto& b) {
    if (a.first.file != b.first.file) return a.first.file < b.first.file;
    return keptAfter(a.first, b.first);
  });
  std::size_t seen = 0;
  for (std::size_t k = 0; k < damaged.size(); ++k) {
    // Counts the position within a run of the same file, restarting at 1. With five copies and
    // keepDamaged 3, positions 4 and 5 go; with 0, all do.
    seen = k > 0 && damaged[k].first.file == damaged[k - 1].first.file ? seen + 1 : 1;
    if (seen > keepDamaged) doomed.push_back(*damaged[k].second);
  }
  std::size_t removed = 0;
  for (const std::string& name : doomed)
    if (RemoveLeftover(folder, name)) ++removed;
  return removed;
}

FileResult<std::size_t> ClearTempsOf(const Folder& folder, std::string_view file) {
  auto listed = folder.Names();
  if (!listed) return std::unexpected(listed.error());
  std::size_t removed = 0;
  for (const std::string& name : *listed)
    if (temporaryOf(name) == file && RemoveLeftover(folder, name)) ++removed;
  return removed;
}

std::optional<std::string> NewestDamagedCopy(const Folder& folder, std::string_view file) {
  auto listed = folder.Names();
  // A folder that cannot be listed gives the same answer as one without copies.
  if (!listed) return std::nullopt;
  std::optional<std::pair<Damaged, std::string>> newest;
  for (const std::string& name : *listed)
    if (auto dm = damagedName(name); dm && dm->file == file && (!newest || keptAfter(*dm, newest->first)))
      newest.emplace(*dm, name);
  if (!newest) return std::nullopt;
  return newest->second;
}

}  // namespace base
