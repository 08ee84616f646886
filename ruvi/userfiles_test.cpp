// The framework's files in the user-data folder against every hostile kind of file,
// each through its real reader and writer: the table's rows are the rows of
// docs/files.md that name this file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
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
  const char* row;  // the path as docs/files.md writes it
  std::size_t bound;
  // Text the framework reads as its own file of this kind.
  const char* good;
  // The file's path in the user-data folder (of $HOME).
  std::function<std::string()> path;
  // Reads the file as the framework does at start-up; problems found.
  std::function<std::vector<std::string>(const fs::path& home, hf::Planted& planted)> load;
  // Writes it again as a change does (nothing for a file the framework only reads).
  std::function<void()> save;
};

const UserFile kUserFiles[] = {
    // Read once a process, in a fresh one; written when the list is cleared.
    {"<data>/recent-documents.json", 16 << 20, R"(["/a"])", [] { return *internal::recentFile(); },
     [](const fs::path& home, hf::Planted& planted) { return readRecentInChild(home, planted); },
     [] { (void)App.ClearRecentDocuments(); }},
    {"<data>/window-state.json", internal::kMaxWindowStateFile, R"({"main": {"x": 1, "y": 2, "width": 3, "height": 4}})",
     [] { return *stateFile().path(); },
     [](const fs::path&, hf::Planted&) {
       (void)stateFile().LoadWindowStates();
       return std::vector<std::string>{};
     },
     [] { (void)stateFile().SaveWindowStates({{"main", {.X = 1, .Y = 2, .Width = 300, .Height = 200}}}); }},
    {"<data>/locale", 4096, "fr", [] { return *internal::localeFilePath(); },
     [](const fs::path&, hf::Planted&) {
       (void)internal::readLocaleFile();
       return std::vector<std::string>{};
     },
     [] { (void)internal::readLocaleFile(); }},
    // A file an application serves its pages from (a folder of its bundle or the
    // user's), looked at and read.
    {"<scheme folder>/<file>", std::size_t{256} << 20, "<p>page</p>",
     [] { return *internal::localeFilePath() + ".site/page.html"; },
     [](const fs::path&, hf::Planted& planted) {
       auto tree = DirTree(fs::path(planted.path()).parent_path().string());
       (void)tree->Stat("page.html");
       (void)tree->ReadFile("page.html");
       return std::vector<std::string>{};
     },
     [] {}},
};

// Nothing blocks, nothing reads past the file's bound, nothing outside changes,
// whether the kind is there at start-up or put there while the program runs.
TEST(UserFiles, EveryFrameworkFileMeetsEveryHostileKind) {
  for (const UserFile& f : kUserFiles) {
    for (hf::Kind kind : hf::kAllKinds) {
      for (hf::Moment moment : hf::kMoments) {
        SCOPED_TRACE(std::string(f.row) + ", " + std::string(hf::Name(kind)) + ", " + std::string(hf::Name(moment)));
        TempDir home;
        EnvVar h("HOME", home.path.c_str());
        const std::string path = f.path();
        fs::create_directories(fs::path(path).parent_path());
        if (moment == hf::Moment::AfterLoad) std::ofstream(path) << f.good;
        hf::Planted planted(kind, path, f.bound, moment, f.good);
        std::vector<std::string> loadProblems;
        for (const std::string& p : planted.Meet([&] { loadProblems = f.load(home.path, planted); }, f.save, f.row))
          ADD_FAILURE() << p;
        for (const std::string& p : loadProblems) ADD_FAILURE() << p;
      }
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
