/*
 * Reads a path's metadata with lstat, so a symbolic link is described itself and not its target.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "ruvi/internal/platform/services.hpp"

namespace ruvi::platform {

base::Result<FileInfo> Lstat(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return base::Fail(base::Errorf("lstat {}: {}", path, std::strerror(errno)));
  FileInfo info;
  info.Size = static_cast<std::uintmax_t>(st.st_size);
  const auto since = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  // The file clock may have another epoch than the system clock, hence the conversion.
  info.ModTime = std::filesystem::file_time_type::clock::from_sys(
      std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::duration_cast<std::chrono::nanoseconds>(since)));
  // The mask drops the file type bits and keeps the permissions with set-user-ID, set-group-ID and
  // sticky.
  info.Mode = static_cast<std::filesystem::perms>(st.st_mode & 07777);
  info.IsDir = S_ISDIR(st.st_mode);
  info.Sys = FileID{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return info;
}

}  // namespace ruvi::platform
