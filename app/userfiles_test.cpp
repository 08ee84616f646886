// The application's own files in the dictionary folder against every hostile kind of
// file, each through its real reader and writer: the table's rows are the rows of
// docs/files.md that name this file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/dicts.hpp"
#include "app/dicts_test.hpp"
#include "base/httptest.hpp"
#include "base/hostilefiletest.hpp"
#include "base/outsidetest.hpp"
#include "internal/core/download.hpp"

#include <nlohmann/json.hpp>

namespace zindrel {
namespace {

namespace fs = std::filesystem;
namespace hf = base::hostilefiletest;

constexpr const char* kCatalogue = R"({"dicts":[{"id":"en","source":"en","target":"zh","size":5}]})";

// A folder of its own and a server answering the catalogue.
struct CatalogueWorld {
  fs::path dir;
  base::httptest::Server server;
  explicit CatalogueWorld(std::string catalogue = kCatalogue) {
    char tmpl[] = "/tmp/zr-appfiles-XXXXXX";
    dir = fs::path(::mkdtemp(tmpl)) / "dicts";
    fs::create_directories(dir);
    server.http.Get("/dicts.json", [catalogue](const httplib::Request&, httplib::Response& res) {
      res.set_content(catalogue, "application/json");
    });
    server.Start();
    ::setenv("ZINDREL_DICT_URL", server.URL("/").c_str(), 1);
  }
  ~CatalogueWorld() {
    ::unsetenv("ZINDREL_DICT_URL");
    server.Stop();
    std::error_code ec;
    fs::remove_all(dir.parent_path(), ec);
  }
};

struct UserFile {
  const char* row;   // the path as docs/files.md writes it
  const char* name;  // in the dictionary folder
  std::size_t bound;
  const char* good;  // text the application reads as its own
  // Read as at start-up, then written again as a change does.
  std::function<std::shared_ptr<dictManager>(const CatalogueWorld& w)> load;
  std::function<void(dictManager& m)> save;
};

const UserFile kUserFiles[] = {
    // Read at start-up, written after each fetch of the catalogue.
    {"<data>/dicts/dicts.json", "dicts.json", core::kMaxCatalogFile, kCatalogue,
     [](const CatalogueWorld& w) { return newDictManager(w.dir.string()); },
     [](dictManager& m) { (void)m.fetchCatalog(); }},
};

// Nothing blocks, nothing reads past the file's bound, nothing outside changes,
// whether the kind is there at start-up or put there while the program runs.
TEST(AppFiles, EveryFileMeetsEveryHostileKind) {
  for (const UserFile& f : kUserFiles) {
    for (hf::Kind kind : hf::kAllKinds) {
      for (hf::Moment moment : hf::kMoments) {
        SCOPED_TRACE(std::string(f.row) + ", " + std::string(hf::Name(kind)) + ", " + std::string(hf::Name(moment)));
        CatalogueWorld w;
        const std::string path = (w.dir / f.name).string();
        if (moment == hf::Moment::AfterLoad) std::ofstream(path) << f.good;
        hf::Planted planted(kind, path, f.bound, moment, f.good);
        std::shared_ptr<dictManager> m;
        for (const std::string& p : planted.Meet([&] { m = f.load(w); }, [&] { f.save(*m); }, f.row))
          ADD_FAILURE() << p;
      }
    }
  }
}

// A fetched catalogue is kept only when the start-up can read the copy back. The
// most it can come to: the most entries a catalogue may have, each as short as an
// entry can be, written back with every field, under the copy's bound. One entry
// more, and the catalogue is refused as it is fetched: the copy on disk stays as it
// was.
TEST(AppFiles, ACatalogueTheStartUpWouldRefuseIsNotKept) {
  const std::size_t each = nlohmann::json(core::CatalogDict{}).dump().size() + 1;
  ASSERT_LT(core::kMaxCatalogEntries * each, core::kMaxCatalogFile) << "a copy could pass the start-up's bound";
  const std::size_t count = core::kMaxCatalogEntries + 1;
  std::string nulls = R"({"dicts":[null)";
  for (std::size_t i = 1; i < count; ++i) nulls += ",null";
  nulls += "]}";
  ASSERT_LE(nulls.size(), core::kCatalogLimit);
  CatalogueWorld w(nulls);
  const fs::path copy = w.dir / "dicts.json";
  std::ofstream(copy) << kCatalogue;
  auto m = newDictManager(w.dir.string());
  auto fetched = m->fetchCatalog();
  ASSERT_TRUE(fetched.err);
  EXPECT_NE(fetched.err->Message().find("条目过多"), std::string::npos) << fetched.err->Message();
  const std::string kept = base::outsidetest::TextOf(copy.string());
  EXPECT_TRUE(kept == kCatalogue) << "the copy now holds " << kept.size() << " bytes";
  EXPECT_EQ(base::outsidetest::NamesIn(w.dir.string()), "dicts.json");
  // One that fits is kept, and read back at the next start.
  CatalogueWorld fits;
  (void)newDictManager(fits.dir.string())->fetchCatalog();
  auto again = newDictManager(fits.dir.string());
  EXPECT_EQ(again->byTarget("zh").first.size(), 1u);
}

// The table and the map's list cannot drift apart.
TEST(AppFiles, TheTableHoldsTheRowsTheMapGivesIt) {
  std::set<std::string> have;
  for (const UserFile& f : kUserFiles) have.insert(f.row);
  EXPECT_EQ(hf::MapRowsOf(ZR_SOURCE_DIR, "app/userfiles_test.cpp"), have);
}

}  // namespace
}  // namespace zindrel
