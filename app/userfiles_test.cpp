// The application's own files in the dictionary folder against every hostile kind of
// file, each through its real reader and writer: the table's rows are the rows of
// docs/map.md that name this file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/dicts.hpp"
#include "base/httptest.hpp"
#include "base/hostilefiletest.hpp"
#include "internal/core/download.hpp"

namespace zindrel {
namespace {

namespace fs = std::filesystem;
namespace hf = base::hostilefiletest;

// A folder of its own and a server answering the catalogue.
struct CatalogueWorld {
  fs::path dir;
  base::httptest::Server server;
  CatalogueWorld() {
    char tmpl[] = "/tmp/zr-appfiles-XXXXXX";
    dir = fs::path(::mkdtemp(tmpl)) / "dicts";
    fs::create_directories(dir);
    server.http.Get("/dicts.json", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"dicts":[{"id":"en","source":"en","target":"zh","size":5}]})", "application/json");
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
  const char* row;   // the path as docs/map.md writes it
  const char* name;  // in the dictionary folder
  std::size_t bound;
  std::function<void(const CatalogueWorld& w)> readAndWrite;
};

const UserFile kUserFiles[] = {
    // Read at start-up, written after each fetch of the catalogue.
    {"<data>/dicts/dicts.json", "dicts.json", core::kMaxCatalogFile,
     [](const CatalogueWorld& w) {
       auto m = newDictManager(w.dir.string());
       (void)m->fetchCatalog();
     }},
};

// Nothing blocks, nothing reads past the file's bound, nothing outside changes.
TEST(AppFiles, EveryFileMeetsEveryHostileKind) {
  for (const UserFile& f : kUserFiles) {
    for (hf::Kind kind : hf::kAllKinds) {
      SCOPED_TRACE(std::string(f.row) + ", " + std::string(hf::Name(kind)));
      CatalogueWorld w;
      hf::Planted planted(kind, (w.dir / f.name).string(), f.bound);
      for (const std::string& p : planted.Meet([&] { f.readAndWrite(w); }, f.row)) ADD_FAILURE() << p;
    }
  }
}

// The table and the map's list cannot drift apart.
TEST(AppFiles, TheTableHoldsTheRowsTheMapGivesIt) {
  std::set<std::string> have;
  for (const UserFile& f : kUserFiles) have.insert(f.row);
  EXPECT_EQ(hf::MapRowsOf(ZR_SOURCE_DIR, "app/userfiles_test.cpp"), have);
}

}  // namespace
}  // namespace zindrel
