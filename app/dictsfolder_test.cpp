// The dictionary catalogue's copy is saved only in the folder it was read in (see
// base/heldfoldertest.hpp).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/dicts.hpp"
#include "base/heldfoldertest.hpp"
#include "base/httptest.hpp"

namespace zindrel {
namespace {

TEST(DictsFolder, TheCatalogueCopyIsSavedOnlyInTheFolderItWasReadIn) {
  base::httptest::Server server;
  server.http.Get("/dicts.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"dicts":[{"id":"en","source":"en","target":"zh","size":5}]})", "application/json");
  });
  server.Start();
  ::setenv("ZINDREL_DICT_URL", server.URL("/").c_str(), 1);
  std::string dir;
  std::unique_ptr<dictManager> m;
  base::heldfoldertest::ExpectSavesHeld({
      .name = "dicts.json",
      .begin =
          [&](const std::filesystem::path& home) {
            dir = (home / "data" / "dicts").string();
            return base::heldfoldertest::Place{(home / "data").string(), dir + "/dicts.json"};
          },
      .good = R"({"dicts":[]})",
      .load = [&] { m = newDictManager(dir); },
      .save = [&] { (void)m->fetchCatalog(); },
  });
  m.reset();
  ::unsetenv("ZINDREL_DICT_URL");
  server.Stop();
}

}  // namespace
}  // namespace zindrel
