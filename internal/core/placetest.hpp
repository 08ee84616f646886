#pragma once
// Tests only: a state file's place from a path of the test's (its folders reached
// from the deepest folder on the path that exists now, held as the top), and the
// state-file functions by path, as the tests' tables name their files.
#include <sys/stat.h>

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/files/root.hpp"
#include "internal/core/cache.hpp"
#include "internal/core/fileio.hpp"
#include "internal/core/settings.hpp"
#include "internal/core/vocab.hpp"

namespace zindrel::core {

// The place of path: "" is none (a file kept in memory). links: how its own
// folder is taken (the folders above it as the user's, their links followed).
inline Place In(const std::string& path, base::FolderLinks links = base::FolderLinks::Follow) {
  if (path.empty()) return {};
  // The file's folder is a level below the top, as the data folder is below the
  // home: found again when it is deleted or renamed aside.
  std::string top = base::FolderOf(base::FolderOf(path)), rest = base::NameOf(base::FolderOf(path));
  struct stat st {};
  while (!top.empty() && top != "/" && !(::lstat(top.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
    rest = rest.empty() ? base::NameOf(top) : base::NameOf(top) + "/" + rest;
    top = base::FolderOf(top);
  }
  auto held = base::OpenTop(top.empty() ? "." : top);
  if (!held) return {};
  return {rest.empty() ? *held : (*held)->Below(rest, links), base::NameOf(path)};
}

// The level of the folder dir, as In gives it for a file in it.
inline std::shared_ptr<base::Level> LevelOf(const std::string& dir,
                                            base::FolderLinks links = base::FolderLinks::Follow) {
  return In(dir + "/_", links).folder;
}

inline Settings LoadSettings(const std::string& path, const Settings& defaults, SettingsLoad* found = nullptr) {
  return LoadSettings(In(path), defaults, found);
}
inline std::unique_ptr<Vocab> OpenVocab(const std::string& path, std::size_t bound = kMaxBookFile) {
  return OpenVocab(In(path), bound);
}
inline std::unique_ptr<Cache> OpenCache(const std::string& path, std::int64_t limit,
                                        std::size_t bound = kMaxCacheFile) {
  return OpenCache(In(path, base::FolderLinks::Refuse), limit, bound);
}
inline base::Status writeFileAtomic(const std::string& path, std::string_view bytes, mode_t perm,
                                    Links links = Links::Follow, std::size_t max = SIZE_MAX) {
  return writeFileAtomic(In(path), bytes, perm, links, max);
}
inline base::Status writeFileAtomic(const std::string& path, std::span<const std::string_view> pieces, mode_t perm,
                                    Links links = Links::Follow, std::size_t max = SIZE_MAX) {
  return writeFileAtomic(In(path), pieces, perm, links, max);
}
inline void ClearLeftovers(const std::string& data) {
  auto top = base::OpenTop(data);
  if (top) ClearLeftovers(*top);
}

}  // namespace zindrel::core
