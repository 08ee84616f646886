/*
 * Checks how the framework writes its own small files and keeps the list of recent documents. The
 * writer tests work in temporary folders and look at the target, its mode and the names left
 * beside it, some with a fixed source of temporary names to force a collision. The
 * recent-documents tests follow the list from its JSON file through the menu and the click to
 * clearing. Since that list is loaded once and shared by the process, the order of steps matters,
 * and a call made too early runs in a child process.
 */
#include "ruvi/documents.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "base/outsidetest.hpp"
#include "base/text.hpp"
#include "ruvi/app.hpp"
#include "ruvi/backend.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/menu.hpp"
#include "ruvi/modules.hpp"
#include "ruvi/runtime_test.hpp"

namespace ruvi {
namespace {

namespace fs = std::filesystem;
using testing::Be;
using testing::EnvVar;
using testing::RunChild;
using testing::TempDir;
using Strings = std::vector<std::string>;

// A file that cannot be opened reads as "", so a comparison with expected text also fails when the
// file is missing.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Hidden files are listed too, which is how a leftover temporary file would show up. Sorted
// because a directory is read in no fixed order.
Strings names(const fs::path& dir) {
  Strings out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(AppFileTest, WritesThroughAHiddenTemporaryFileBesideTheTarget) {
  TempDir dir;
  auto target = (dir.path / "state.json").string();
  std::string tmpName;
  mode_t mode = 0;
  auto st = writeAppFile(target, [&](int fd) {
    // The write function gets only a descriptor; the link under /proc/self/fd tells the name of
    // the file behind it while it is still the temporary one.
    tmpName = fs::read_symlink("/proc/self/fd/" + std::to_string(fd)).filename().string();
    struct stat s;
    ::fstat(fd, &s);
    mode = s.st_mode & 0777;
    return writeAll(fd, "new");
  });
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(slurp(target), "new");
  EXPECT_TRUE(std::regex_match(tmpName, std::regex(R"(\.state\.json\.[A-Z2-7]{8}\.tmp)"))) << tmpName;
  // The umask can be read only by setting it, so it is put back straight away. With a mask of 022
  // the expected mode is 0644.
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(mode, 0666 & ~mask);
  EXPECT_EQ(names(dir.path), Strings{"state.json"});
}

// The write function fails after some bytes are already in the temporary file, so the old target
// shows that nothing reaches it before the rename.
TEST(AppFileTest, AFailedWriteLeavesTheTargetAndNoTemporaryFile) {
  TempDir dir;
  auto target = (dir.path / "state.json").string();
  std::ofstream(target) << "old";
  auto st = writeAppFile(target, [](int fd) -> base::Status {
    (void)writeAll(fd, "partial");
    return base::Fail("disk full");
  });
  ASSERT_FALSE(st);
  // The function's own error is returned, not the EIO that writeAppFile hands to the atomic writer
  // to make it stop.
  EXPECT_EQ(st.error().Message(), "disk full");
  EXPECT_EQ(slurp(target), "old");
  EXPECT_EQ(names(dir.path), Strings{"state.json"});
  // A rename that fails (the target is a folder) also removes the temporary file.
  fs::create_directory(dir.path / "folder");
  // Here the contents are written without error and only the last step fails, as a file cannot be
  // renamed over a folder.
  st = writeAppFile((dir.path / "folder").string(), [](int fd) { return writeAll(fd, "x"); });
  EXPECT_FALSE(st);
  EXPECT_EQ(names(dir.path), (Strings{"folder", "state.json"}));
}

TEST(AppFileTest, TenTakenTemporaryNamesGiveUp) {
  TempDir dir;
  auto target = (dir.path / "state.json").string();
  std::ofstream(target) << "old";
  std::ofstream(dir.path / ".state.json.AAAAAAAA.tmp") << "someone else's";
  // The random source is a plain function pointer, so its lambda can capture nothing and counts in
  // a static instead. It is reset below in case the test runs more than once in a process.
  static int calls;
  calls = 0;
  auto prev = internal::setTempNameRandom([] {
    ++calls;
    // Cut to eight characters, this gives ".state.json.AAAAAAAA.tmp" each time, the file already
    // there.
    return std::string("AAAAAAAAXYZ");  // only the first eight count
  });
  bool wrote = false;
  auto st = writeAppFile(target, [&](int) {
    wrote = true;
    return base::Status{};
  });
  // Restored before the assertions, since a failed ASSERT leaves the test at once and later tests
  // would keep the fixed name.
  internal::setTempNameRandom(prev);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "ruvi: cannot create a temporary file next to " + target);
  EXPECT_EQ(calls, 10);
  // The write function is called only once a temporary file is open, and none could be made.
  EXPECT_FALSE(wrote);
  EXPECT_EQ(slurp(target), "old");
  EXPECT_EQ(slurp(dir.path / ".state.json.AAAAAAAA.tmp"), "someone else's");
}

// The framework's own files never lead a write outside through a link: one at the
// target is replaced by the new file, one at a temporary name is never opened. A
// file replaced keeps its mode.
TEST(AppFileTest, NoLinkLeadsAWriteOutside) {
  enum class At { Target, TempName, Plain0600 };
  const struct {
    const char* name;
    At at;
    bool ok;
  } cases[] = {
      {"a link at the target", At::Target, true},
      {"a link at every temporary name", At::TempName, false},
      {"a plain file of 0600", At::Plain0600, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir, elsewhere;
    const auto target = (dir.path / "state.json").string();
    // Stands for a file of the user's outside the folder; in each case it must come out unchanged.
    const base::outsidetest::Outside outside((elsewhere.path / ".bashrc").string());
    switch (c.at) {
      case At::Target: outside.LinkFrom(target); break;
      case At::TempName: outside.LinkFrom((dir.path / ".state.json.AAAAAAAA.tmp").string()); break;
      // Made at the target itself with mode 0600, which has to survive although writeAppFile asks
      // for 0666 by default.
      case At::Plain0600: base::outsidetest::Outside(target, "old", 0600); break;
    }
    // The name is fixed so that the link planted for the TempName case is met on all ten attempts.
    auto prev = internal::setTempNameRandom([] { return std::string("AAAAAAAA"); });
    auto st = writeAppFile(target, [](int fd) { return writeAll(fd, "new"); });
    internal::setTempNameRandom(prev);
    EXPECT_EQ(st.has_value(), c.ok) << (st ? "" : st.error().Message());
    EXPECT_TRUE(outside.Unchanged());
    if (c.ok) {
      EXPECT_FALSE(base::outsidetest::IsLink(target));
      EXPECT_EQ(slurp(target), "new");
      if (c.at == At::Plain0600) {
        EXPECT_EQ(base::outsidetest::ModeOf(target), 0600u);
      }
    }
  }
}

// The store is read once per process, so one test walks it from its first read.
TEST(RecentDocumentsTest, ListingHidesMissingFilesAndClearingWritesAnEmptyList) {
  TempDir home;
  // Set before recentFile looks up the user-data folder, so that the test works in the temporary
  // home.
  EnvVar h("HOME", home.path.c_str());
  // Also makes the folder when it is missing, which the plain stream below would not do.
  auto file = internal::recentFile();
  ASSERT_TRUE(file.has_value()) << file.error().Message();
  auto existing = (home.path / "a <&> b.txt").string();
  std::ofstream(existing) << "x";
  auto gone = (home.path / "gone.txt").string();
  std::string stored = internal::recentJSON({existing, gone});
  std::ofstream(*file) << stored;
  // The path of the missing file is filtered out of the returned copy only; the stored list keeps
  // it, so a document that comes back is listed again.
  EXPECT_EQ(App.RecentDocuments(), Strings{existing});
  EXPECT_EQ(slurp(*file), stored);  // the missing entry stays in the file

  // The Open Recent submenu: the listed documents, a separator and the clear item.
  auto recent = std::make_shared<MenuItem>();
  recent->Role = "openRecent";
  // The submenu is filled from the list while the menu is made, so the file has to be in place by
  // now.
  auto menu = NewMenu({recent});
  EXPECT_EQ(recent->Label, "Open Recent");
  auto sub = recent->sub->Items();
  ASSERT_EQ(sub.size(), 3u);
  EXPECT_EQ(sub[0]->Label, "a <&> b.txt");
  EXPECT_EQ(sub[0]->ToolTip, existing);
  EXPECT_EQ(sub[1]->Type, "separator");
  EXPECT_EQ(sub[2]->Label, "Clear Menu");
  EXPECT_FALSE(sub[2]->Disabled);
  Strings opened;
  // No document kind has an opener, so the click fires the listeners on the calling thread, and
  // opened is filled once onMain returns. The listener refers to a local and is removed right
  // after.
  auto off = App.onOpenFile.add([&](const std::string& p) { opened.push_back(p); });
  onMain([&] { sub[0]->Click(sub[0], nullptr); });
  off();
  EXPECT_EQ(opened, Strings{existing});

  // The backend has counted calls since it was made, so the checks compare with this starting
  // value.
  int clears = Be()->app().Count("ClearRecentDocuments");
  auto st = App.ClearRecentDocuments();
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(slurp(*file), "[]");
  EXPECT_EQ(Be()->app().Count("ClearRecentDocuments"), clears + 1);
  EXPECT_TRUE(App.RecentDocuments().empty());
  // This menu belongs neither to the application nor to a window, so clearing does not refresh it
  // and it is rebuilt by hand.
  EXPECT_TRUE(onMainValue([&] { return internal::rebuildRecentMenus({menu}); }));
  // A rebuild puts a new menu in place of the old submenu, so the items have to be fetched again.
  sub = recent->sub->Items();
  ASSERT_EQ(sub.size(), 1u);  // only the clear item, disabled
  EXPECT_EQ(sub[0]->Label, "Clear Menu");
  EXPECT_TRUE(sub[0]->Disabled);
  // The default menu holds no item with the "openRecent" role, so there is nothing to rebuild.
  EXPECT_FALSE(onMainValue([] { return internal::rebuildRecentMenus({defaultMenu()}); }));

  // A file that cannot be written: the list and the platform's list are still cleared,
  // and the error says why; a failing platform adds its error on a line of its own.
  fs::remove(*file);
  // A folder in the file's place makes the final rename fail.
  fs::create_directory(*file);
  Be()->app().SetError("ClearRecentDocuments", base::Error("platform refused"));
  st = App.ClearRecentDocuments();
  Be()->app().ClearError("ClearRecentDocuments");
  ASSERT_FALSE(st);
  auto lines = base::Split(st.error().Message(), "\n");
  ASSERT_EQ(lines.size(), 2u) << st.error().Message();
  // The file's error comes first because ClearRecentDocuments joins it ahead of the platform's.
  EXPECT_NE(lines[0].find("rename"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], "platform refused");
  EXPECT_EQ(Be()->app().Count("ClearRecentDocuments"), clears + 2);
  // The failed save has removed its temporary file; only the folder made above is left.
  EXPECT_EQ(names(fs::path(*file).parent_path()), Strings{"recent-documents.json"});
}

TEST(RecentDocumentsTest, FileIsCompactAndUnescaped) {
  EXPECT_EQ(internal::recentJSON({"/a/<b>&c.txt", "/d/\"e\"", "/f/é"}), R"(["/a/<b>&c.txt","/d/\"e\"","/f/é"])");
  EXPECT_EQ(internal::recentJSON({}), "[]");
}

// The path need not exist: it is handed to the listeners without a look at the disk.
TEST(RecentDocumentsTest, APickedDocumentGoesToTheOpenFileListeners) {
  Strings opened;
  auto off = App.onOpenFile.add([&](const std::string& p) { opened.push_back(p); });
  onMain([] { openRecentDocument("/docs/picked.txt"); });
  off();
  EXPECT_EQ(opened, Strings{"/docs/picked.txt"});
}

// Sets a backend but never runs the application, so the call is expected to end the process. The
// return of 0 is reached only if it does not, and the parent test then fails.
int childClearBeforeRun() {
  internal::UseBackend(std::make_shared<platformtest::Backend>());
  (void)App.ClearRecentDocuments();
  return 0;
}
testing::ChildScenario clearScenario("clearbeforerun", childClearBeforeRun);

TEST(RecentDocumentsTest, ClearingOnTheMainThreadBeforeRunStopsTheProgram) {
  TempDir home;
  auto r = RunChild("clearbeforerun", {{"HOME", home.path.string()}});
  // Ending by a signal or with a non-zero status both count; the message checked next tells why it
  // ended.
  EXPECT_TRUE(r.signal != 0 || r.status != 0);
  EXPECT_NE(r.output.find("ruvi: App.ClearRecentDocuments called before App.Run; call it once the application is "
                          "ready (App.WhenReady)"),
            std::string::npos)
      << r.output;
  // The check for a running application comes before the save, so no folder has been made in the
  // home.
  EXPECT_FALSE(fs::exists(home.path / "Library"));
}

}  // namespace
}  // namespace ruvi
