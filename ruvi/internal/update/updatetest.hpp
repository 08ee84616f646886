#pragma once
// Tests only: unpacking an archive and applying a delta into folders named by a
// path of the test's, as the tests and fuzz targets name their folders. The
// program hands the engine folders held open; these open them by path first.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/error.hpp"
#include "base/files/folder.hpp"
#include "ruvi/internal/update/archive.hpp"
#include "ruvi/internal/update/delta.hpp"
#include "ruvi/internal/update/reader.hpp"

namespace ruvi::update::test {

// Unpacks into dest, made with 0755 (and its missing parents) when absent: a
// folder of the test's, by its path.
inline base::Status ExtractArchive(Reader& in, const std::string& dest) {
  std::error_code ec;
  const bool made = std::filesystem::create_directories(dest, ec);
  if (ec) return base::Fail(base::Errorf("mkdir {}: {}", dest, ec.message()));
  if (made) std::filesystem::permissions(dest, std::filesystem::perms(0755), ec);
  auto folder = base::Folder::Open(dest);
  if (!folder) return base::Fail(folder.error().AsError());
  return update::ExtractArchive(in, *folder);
}

// Builds the new bundle at newDir, which must not exist yet (its folder must).
inline base::Status ApplyDelta(const ReaderAt& file, std::int64_t size, std::string_view from,
                               std::string_view version, const std::string& oldDir, const std::string& newDir) {
  auto parent = base::Folder::Open(base::FolderOf(newDir));
  if (!parent) return base::Fail(parent.error().AsError());
  return update::ApplyDelta(file, size, from, version, oldDir, *parent, base::NameOf(newDir));
}

}  // namespace ruvi::update::test
