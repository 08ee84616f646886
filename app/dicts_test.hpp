#pragma once
// Tests: the dictionary manager of a folder named by a path of the test's, as
// start-up hands it the level of "dicts" in the data folder: the folder one level
// below the deepest folder on its path that exists now (held as the top), never
// taken through a link at its own name. "" is none, as without a data folder.
#include <memory>
#include <string>
#include <utility>

#include "app/dicts.hpp"
#include "internal/core/placetest.hpp"

namespace zindrel {

inline std::unique_ptr<dictManager> newDictManager(const std::string& dir, dictManager::Clock now = {}) {
  return newDictManager(dir.empty() ? nullptr : core::LevelOf(dir, base::FolderLinks::Refuse), std::move(now));
}

}  // namespace zindrel
