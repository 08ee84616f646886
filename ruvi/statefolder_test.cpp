// The framework's state files in the user-data folder keep their saves to the folder
// they were read in (see base/heldfoldertest.hpp).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/heldfoldertest.hpp"
#include "ruvi/app.hpp"
#include "ruvi/documents.hpp"
#include "ruvi/runtime_test.hpp"
#include "ruvi/windowstate.hpp"

namespace ruvi {
namespace {

namespace fs = std::filesystem;
namespace hft = base::heldfoldertest;

// Points the framework at home; the place of the file the user-data folder holds.
hft::Place InHome(const fs::path& home, std::unique_ptr<testing::EnvVar>& env, const char* file) {
  env.reset();  // the HOME before it back first
  env = std::make_unique<testing::EnvVar>("HOME", home.c_str());
  const std::string data = *App.Path("userData");
  return {data, data + "/" + file};
}

TEST(StateFolder, EveryFrameworkStateFileSavesOnlyInTheFolderItWasReadIn) {
  auto env = std::make_shared<std::unique_ptr<testing::EnvVar>>();
  const hft::StateFile kFiles[] = {
      {"window places",
       [env](const fs::path& home) { return InHome(home, *env, "window-state.json"); },
       R"({"main": {"x": 1, "y": 2, "width": 3, "height": 4}})",
       [] { (void)stateFile().LoadWindowStates(); },
       [] { (void)stateFile().SaveWindowStates({{"main", {.X = 1, .Y = 2, .Width = 300, .Height = 200}}}); }},
      {"recent documents",
       [env](const fs::path& home) { return InHome(home, *env, "recent-documents.json"); }, R"(["/a"])",
       [] {
         internal::resetRecentDocuments();
         (void)App.RecentDocuments();
       },
       [] { (void)App.ClearRecentDocuments(); }},
  };
  for (const hft::StateFile& f : kFiles) hft::ExpectSavesHeld(f);
  env->reset();
  internal::resetRecentDocuments();
}

// A state file is read in the folder its level holds, as it is saved there: once the
// data folder is swapped for a link to a folder of the user's holding a file of that
// name, the file there is not read as the framework's.
TEST(StateFolder, AFrameworkStateFileIsNotReadWhereALinkInTheDataFoldersPlaceLeads) {
  testing::TempDir home;
  testing::EnvVar env("HOME", home.path.c_str());
  auto data = App.Folder("userData");
  ASSERT_TRUE(data && (*data)->Use());
  const fs::path at = (*data)->path(), docs = home.path / "docs";
  fs::create_directories(docs);
  const WindowStates theirs{{"main", {.X = 7, .Y = 8, .Width = 300, .Height = 200}}};
  std::ofstream(docs / "window-state.json") << internal::windowStatesJSON(theirs);
  std::ofstream(docs / "recent-documents.json") << internal::recentJSON({(docs / "window-state.json").string()});
  fs::rename(at, home.path / "aside");
  fs::create_directory_symlink(docs, at);

  auto states = stateFile().LoadWindowStates();
  EXPECT_FALSE(states && *states && **states == theirs) << "the user's file read as the window places";
  internal::resetRecentDocuments();
  EXPECT_TRUE(App.RecentDocuments().empty()) << "the user's file read as the recent documents";
  internal::resetRecentDocuments();
}

}  // namespace
}  // namespace ruvi
