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
#include "ruvi/app.hpp"
#include "ruvi/singleinstance.hpp"
#include "ruvi/testing/harness/app.hpp"

namespace zindrel {

inline std::unique_ptr<dictManager> newDictManager(const std::string& dir, dictManager::Clock now = {}) {
  return newDictManager(dir.empty() ? nullptr : core::LevelOf(dir, base::FolderLinks::Refuse), std::move(now));
}

// This process as start-up makes it before anything is cleared: the one instance,
// holding the single-instance lock (its socket in a runtime folder of its own),
// let go of at the end.
struct heldInstanceLock {
  ruvi::testing::TempDir runtime;
  ruvi::testing::EnvVar xdg{"XDG_RUNTIME_DIR", runtime.path.c_str()};
  bool held = ruvi::App.RequestSingleInstanceLock() && ruvi::App.HoldsSingleInstanceLock();
  ~heldInstanceLock() { ruvi::internal::releaseSingleInstanceLock(); }
};

}  // namespace zindrel
