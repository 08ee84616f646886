// The dictionaries' folder is reached from the home held since start-up, one level at
// a time (see base/root.hpp): the catalogue's copy, the downloads and the removals
// are made only in it (see base/heldfoldertest.hpp).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/dicts.hpp"
#include "base/deflatetest.hpp"
#include "base/files/root.hpp"
#include "base/heldfoldertest.hpp"
#include "base/httptest.hpp"
#include "base/logtest.hpp"
#include "base/outsidetest.hpp"
#include "base/tempdir.hpp"
#include "internal/core/zrd_testing.hpp"

namespace zindrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kData = "Library/Application Support/Zindrel";

// Start-up's levels: the home opened, the data folder below it, "dicts" in that.
std::shared_ptr<base::Level> dictsBelow(const fs::path& home) {
  auto top = base::OpenTop(home.string());
  if (!top) return nullptr;
  return (*top)->Below(kData, base::FolderLinks::Follow)->Child("dicts");
}

TEST(DictsFolder, TheCatalogueCopyIsSavedOnlyInTheFolderItWasReadIn) {
  base::httptest::Server server;
  server.http.Get("/dicts.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"dicts":[{"id":"en","source":"en","target":"zh","size":5}]})", "application/json");
  });
  server.Start();
  ::setenv("ZINDREL_DICT_URL", server.URL("/").c_str(), 1);
  fs::path home;
  std::unique_ptr<dictManager> m;
  base::heldfoldertest::ExpectSavesHeld({
      .name = "dicts.json",
      .begin =
          [&](const fs::path& at) {
            home = at;
            const std::string data = (at / kData).string();
            return base::heldfoldertest::Place{data, data + "/dicts/dicts.json"};
          },
      .good = R"({"dicts":[]})",
      .load = [&] { m = newDictManager(dictsBelow(home)); },
      .save = [&] { (void)m->fetchCatalog(); },
  });
  m.reset();
  ::unsetenv("ZINDREL_DICT_URL");
  server.Stop();
}

// After start-up the data folder is renamed aside and a link to a folder of the
// user's put in its place, that folder holding a "dicts/en.zrd" of theirs: a
// download installs nothing there (nor in the folder renamed aside) and is not
// reported installed; a removal deletes neither their file nor the one aside.
TEST(DictsFolder, AfterTheDataFolderIsSwappedForALinkNothingOutsideIsInstalledOrRemoved) {
  auto build = [](const std::string& version) {
    return core::zrdtest::Build({.ID = "en", .Source = "en", .Target = "zh", .Version = version},
                                {{.word = "hello", .senses = "v" + version}});
  };
  base::httptest::Server server;
  const std::string gz = base::test::Gzip(build("2"));
  server.http.Get("/files/en-2.zrd.gz", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(gz, "application/octet-stream");
  });
  server.Start();
  ::setenv("ZINDREL_DICT_URL", server.URL("/").c_str(), 1);
  core::CatalogDict entry{{.ID = "en", .Source = "en", .Target = "zh", .Version = "2"}};
  entry.File = "files/en-2.zrd.gz";
  entry.Size = static_cast<std::int64_t>(gz.size());

  const struct {
    const char* name;
    std::function<void(dictManager&)> act;
  } cases[] = {
      {"a download",
       [&](dictManager& m) {
         m.startDownload(entry);
         const auto until = std::chrono::steady_clock::now() + 20s;
         while ((!m.download("en") || m.download("en")->cancel) && std::chrono::steady_clock::now() < until)
           std::this_thread::sleep_for(2ms);
         ASSERT_TRUE(m.download("en")) << "the download is not reported failed";
         EXPECT_NE(m.download("en")->err, "");
         EXPECT_EQ(m.installedInfo("en")->Version, "1") << "the dictionary installed is not the one there";
       }},
      {"a removal", [](dictManager& m) { m.remove("en"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::TempDir home;
    const fs::path data = home.path / kData, aside = home.path / "aside", docs = home.path / "docs";
    fs::create_directories(data / "dicts");
    fs::create_directories(docs / "dicts");
    core::zrdtest::WriteFile((data / "dicts" / "en.zrd").string(), build("1"));
    const base::outsidetest::Outside theirs((docs / "dicts" / "en.zrd").string(), "the user's own", 0640);
    base::logtest::capture log;
    std::unique_ptr<dictManager> m = newDictManager(dictsBelow(home.path));
    ASSERT_TRUE(m->installedInfo("en"));
    const auto theirTree = base::heldfoldertest::Tree(docs);
    const auto ourTree = base::heldfoldertest::Tree(data);
    fs::rename(data, aside);
    fs::create_directory_symlink(docs, data);

    c.act(*m);
    m.reset();  // its workers joined
    EXPECT_TRUE(theirs.Unchanged());
    EXPECT_EQ(base::heldfoldertest::Tree(docs), theirTree) << "nothing is made or removed where the link leads";
    EXPECT_EQ(base::heldfoldertest::Tree(aside), ourTree) << "nothing changes in the folder renamed aside";
    EXPECT_TRUE(log.with("已安装").empty());
  }
  ::unsetenv("ZINDREL_DICT_URL");
  server.Stop();
}

// A removal takes only the file the manager opened: after the load the name in
// "dicts" may hold another file (one put over it), or the data folder may be renamed
// aside and a real folder of the user's put in its place holding a "dicts/en.zrd" and
// a file named like a download part. Their files stay, the removal says so, and the
// folder renamed aside is not reached.
TEST(DictsFolder, ARemovalDeletesOnlyTheFileItOpened) {
  const auto build = core::zrdtest::Build({.ID = "en", .Source = "en", .Target = "zh", .Version = "1"},
                                          {{.word = "hello", .senses = "v1"}});
  const struct {
    const char* name;
    bool folderSwapped;  // else the file at the name replaced
  } cases[] = {
      {"the file at the name replaced after the load", false},
      {"the data folder renamed aside and a real folder put in its place", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::TempDir home;
    const fs::path data = home.path / kData, aside = home.path / "aside";
    fs::create_directories(data / "dicts");
    core::zrdtest::WriteFile((data / "dicts" / "en.zrd").string(), build);
    std::unique_ptr<dictManager> m = newDictManager(dictsBelow(home.path));
    ASSERT_TRUE(m->installedInfo("en"));
    std::map<std::string, std::string> ourTree;
    if (c.folderSwapped) {
      fs::rename(data, aside);
      fs::create_directories(data / "dicts");
      ourTree = base::heldfoldertest::Tree(aside);
    } else {
      fs::rename(data / "dicts" / "en.zrd", home.path / "opened.zrd");  // kept: its inode is not reused
    }
    const base::outsidetest::Outside theirs((data / "dicts" / "en.zrd").string(), "the user's new file", 0640);
    // A part's name in the user's folder (in the program's own it goes with the
    // dictionary).
    std::optional<base::outsidetest::Outside> part;
    if (c.folderSwapped) part.emplace((data / "dicts" / "en-1.zrd.gz.part").string(), "theirs too", 0640);
    base::logtest::capture log;
    m->remove("en");
    EXPECT_FALSE(m->installedInfo("en"));
    EXPECT_TRUE(theirs.Unchanged());
    if (c.folderSwapped) {
      EXPECT_TRUE(part->Unchanged()) << "no part is cleared in a folder put in the folder's place";
      EXPECT_EQ(base::heldfoldertest::Tree(aside), ourTree) << "nothing changes in the folder renamed aside";
    }
    EXPECT_TRUE(log.has("删除词典 en 失败")) << "the removal says the file was left";
    EXPECT_TRUE(log.has("留在原处"));
  }
}

}  // namespace
}  // namespace zindrel
