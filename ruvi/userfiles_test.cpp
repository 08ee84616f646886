// The framework's files in the user-data folder against every hostile kind of file,
// each through its real reader and writer: the table's rows are the rows of
// docs/map.md that name this file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/hostilefiletest.hpp"
#include "ruvi/app.hpp"
#include "ruvi/documents.hpp"
#include "ruvi/locale.hpp"
#include "ruvi/protocol.hpp"
#include "ruvi/runtime_test.hpp"
#include "ruvi/windowstate.hpp"

namespace ruvi {
namespace {

namespace fs = std::filesystem;
namespace hf = base::hostilefiletest;
using testing::EnvVar;
using testing::TempDir;

// The list of recent documents is read once a process: a fresh one reads it.
int childReadRecent() {
  auto be = testing::InstallCountingBackend();  // the parent's, so the same user-data folder
  (void)App.RecentDocuments();
  testing::Say("read");
  return 0;
}
const testing::ChildScenario readRecentScenario("userfiles-read-recent", childReadRecent);

// Runs the reader of the recent documents in a child with home as its home, within
// the deadline and the memory the planted file's bound allows; what went wrong.
std::vector<std::string> readRecentInChild(const fs::path& home, const hf::Planted& planted) {
  auto child = testing::StartChild("userfiles-read-recent", {{"HOME", home.string()}});
  std::atomic<bool> done{false}, killed{false};
  // A fresh program holds some memory of its own before it reads.
  const std::size_t cap = planted.Allowance() + (std::size_t{256} << 20);
  std::thread watch([&] {
    while (!done.load()) {
      if (hf::ResidentBytes(child.pid) > cap) {
        killed = true;
        ::kill(child.pid, SIGKILL);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  auto r = testing::FinishChild(child, planted.Deadline());
  done = true;
  watch.join();
  std::vector<std::string> problems;
  if (killed) problems.push_back("the reader read past the file's bound");
  else if (r.timedOut) problems.push_back("the reader did not end");
  else if (r.status != 0 || r.output.find("read") == std::string::npos) problems.push_back("the reader failed: " + r.output);
  for (std::string& p : planted.Check()) problems.push_back("read in a fresh process: " + p);
  return problems;
}

struct UserFile {
  const char* row;  // the path as docs/map.md writes it
  std::size_t bound;
  // The file's path in the user-data folder (of $HOME).
  std::function<std::string()> path;
  // Reads the file as the framework does and writes it again; problems found.
  std::function<std::vector<std::string>(const fs::path& home, hf::Planted& planted)> readAndWrite;
};

const UserFile kUserFiles[] = {
    {"<data>/recent-documents.json", 16 << 20, [] { return *internal::recentFile(); },
     [](const fs::path& home, hf::Planted& planted) {
       std::vector<std::string> problems = readRecentInChild(home, planted);
       for (auto& p : planted.Meet([] { (void)App.ClearRecentDocuments(); }, "recent-documents.json written"))
         problems.push_back(std::move(p));
       return problems;
     }},
    {"<data>/window-state.json", 16 << 20, [] { return *stateFile().path(); },
     [](const fs::path&, hf::Planted& planted) {
       return planted.Meet(
           [] {
             stateFile f;
             (void)f.LoadWindowStates();
             (void)f.SaveWindowStates({{"main", {.X = 1, .Y = 2, .Width = 300, .Height = 200}}});
           },
           "window-state.json");
     }},
    {"<data>/locale", 4096, [] { return *internal::localeFilePath(); },
     [](const fs::path&, hf::Planted& planted) {
       return planted.Meet([] { (void)internal::readLocaleFile(); }, "locale");
     }},
    // A file an application serves its pages from (a folder of its bundle or the
    // user's), looked at and read.
    {"<scheme folder>/<file>", std::size_t{256} << 20, [] { return *internal::localeFilePath() + ".site/page.html"; },
     [](const fs::path&, hf::Planted& planted) {
       return planted.Meet(
           [&] {
             auto tree = DirTree(fs::path(planted.path()).parent_path().string());
             (void)tree->Stat("page.html");
             (void)tree->ReadFile("page.html");
           },
           "scheme file");
     }},
};

// Nothing blocks, nothing reads past the file's bound, nothing outside changes.
TEST(UserFiles, EveryFrameworkFileMeetsEveryHostileKind) {
  for (const UserFile& f : kUserFiles) {
    for (hf::Kind kind : hf::kAllKinds) {
      SCOPED_TRACE(std::string(f.row) + ", " + std::string(hf::Name(kind)));
      TempDir home;
      EnvVar h("HOME", home.path.c_str());
      const std::string path = f.path();
      fs::create_directories(fs::path(path).parent_path());
      hf::Planted planted(kind, path, f.bound);
      for (const std::string& p : f.readAndWrite(home.path, planted)) ADD_FAILURE() << p;
    }
  }
}

// The table and the map's list cannot drift apart.
TEST(UserFiles, TheTableHoldsTheRowsTheMapGivesIt) {
  std::set<std::string> have;
  for (const UserFile& f : kUserFiles) have.insert(f.row);
  EXPECT_EQ(hf::MapRowsOf(ZR_SOURCE_DIR, "ruvi/userfiles_test.cpp"), have);
}

}  // namespace
}  // namespace ruvi
