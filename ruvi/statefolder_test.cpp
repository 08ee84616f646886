// The framework's state files in the user-data folder keep their saves to the folder
// they were read in (see base/heldfoldertest.hpp).
#include <gtest/gtest.h>

#include <filesystem>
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

}  // namespace
}  // namespace ruvi
