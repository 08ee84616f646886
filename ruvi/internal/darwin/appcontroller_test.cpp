// The application controller and the installed applications over the stand-ins, on the
// process's one backend.
#include "ruvi/internal/darwin/appcontroller.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ruvi/testing/contract/contract.hpp"
#include "standin/objc/runtime.hpp"

namespace ruvi::darwin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A bundle folder with an Info.plist holding the string entries (none: no Info.plist).
void makeBundle(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& info) {
  fs::create_directories(path / "Contents" / "MacOS");
  // With no entries the folder still counts as a bundle by its name, but has no identifier to
  // read.
  if (info.empty()) return;
  std::ofstream out(path / "Contents" / "Info.plist");
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
  // Keys and values are written unescaped, so they must not contain XML markup characters.
  for (const auto& [k, v] : info) out << "  <key>" << k << "</key>\n  <string>" << v << "</string>\n";
  out << "</dict>\n</plist>\n";
}

// Gives each test an empty folder and an autorelease pool on the shared backend, and checks
// afterwards that no Objective-C object was leaked. Since the backend outlives a test, whatever a
// test leaves set there is seen by the next one.
class Controller : public ::testing::Test {
 protected:
  void SetUp() override {
    b_ = static_cast<Backend*>(&contract::darwinWorld().backend());
    // Counted before the pool is pushed, so that the count in TearDown compares like with like.
    live_ = ::objc::LiveObjects();
    pool_ = autoreleasePoolPush();
    // The process number keeps test processes running side by side out of each other's folders.
    dir_ = fs::path(::testing::TempDir()) / ("ruvi-controller-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The pool must go first: objects waiting in it would otherwise be counted as left alive.
    autoreleasePoolPop(pool_);
    EXPECT_EQ(::objc::LiveObjects(), live_) << "objects left alive";
    fs::remove_all(dir_);
  }
  platform::AppController& app() { return b_->App(); }
  objc::ID nsApp() { return b_->app.load(); }

  Backend* b_ = nullptr;
  fs::path dir_;

 private:
  std::int64_t live_ = 0;
  void* pool_ = nullptr;
};

TEST_F(Controller, ActivationPolicyActivatesOnlyForRegular) {
  struct Case {
    const char* name;
    long policy;
    bool activates;
  };
  // "Regular" falls back to policy 0, the same value as "regular", yet must not activate, because
  // SetActivationPolicy compares the exact name.
  for (const auto& c : std::vector<Case>{
           {"accessory", 1, false}, {"regular", 0, true}, {"prohibited", 2, false}, {"Regular", 0, false}}) {
    // Starting inactive each time makes isActive show the effect of this one call.
    send(nsApp(), "deactivate");
    app().SetActivationPolicy(c.name);
    EXPECT_EQ(sendInt(nsApp(), "activationPolicy"), c.policy) << c.name;
    EXPECT_EQ(sendBool(nsApp(), "isActive"), c.activates) << c.name;
  }
  send(nsApp(), "deactivate");
  app().Activate();
  EXPECT_TRUE(sendBool(nsApp(), "isActive"));

  app().Hide();
  EXPECT_TRUE(app().IsHidden());
  app().Unhide();
  EXPECT_FALSE(app().IsHidden());
}

TEST_F(Controller, AttentionRequestsAndBadge) {
  const auto request = mustDlsymAs<long (*)(long)>(libAppKit(), "zrak_attention_request");
  const int critical = app().Bounce(true), informational = app().Bounce(false);
  EXPECT_NE(critical, informational);
  EXPECT_EQ(request(critical), 0);
  EXPECT_EQ(request(informational), 10);
  app().CancelBounce(critical);
  EXPECT_EQ(request(critical), -1);
  // Cancelling one request must leave the other pending.
  EXPECT_EQ(request(informational), 10);
  // Leaves no request pending on the shared application object.
  app().CancelBounce(informational);

  app().SetBadge("3");
  EXPECT_EQ(app().Badge(), "3");
  app().SetBadge("");
  EXPECT_EQ(app().Badge(), "");
  EXPECT_FALSE(send(send(nsApp(), "dockTile"), "badgeLabel"));  // removed, not empty
  EXPECT_TRUE(app().SetJumpList({}).has_value());
}

TEST_F(Controller, AboutPanelPassesOnlyTheGivenEntries) {
  const auto panels = mustDlsymAs<int (*)()>(libAppKit(), "zrak_about_panels");
  const auto options = mustDlsymAs<const char* (*)()>(libAppKit(), "zrak_about_options");
  const int before = panels();
  // Made inactive first, so the isActive check below proves that showing the panel activates.
  send(nsApp(), "deactivate");
  app().ShowAboutPanel({.Copyright = "© 2026 Zindrel"});
  EXPECT_EQ(panels(), before + 1);
  EXPECT_TRUE(sendBool(nsApp(), "isActive"));
  // The count is the number of entries passed, so an extra empty entry would fail the comparison.
  EXPECT_EQ(nlohmann::json::parse(options()), (nlohmann::json{{"Copyright", "© 2026 Zindrel"}, {"count", 1}}));

  app().ShowAboutPanel({"Zindrel", "2.0", "2.0 (7)", "", "Made with care"});
  EXPECT_EQ(nlohmann::json::parse(options()), (nlohmann::json{{"ApplicationName", "Zindrel"},
                                                              {"ApplicationVersion", "2.0"},
                                                              {"Version", "2.0 (7)"},
                                                              {"Credits", {{"attributed", "Made with care"}}},
                                                              {"count", 4}}));
}

TEST_F(Controller, PackageReadsTheBundle) {
  const auto setMain = mustDlsymAs<void (*)(const char*)>(libFoundation(), "zrfd_set_main_bundle");
  const fs::path plain = dir_ / "Plain.app", named = dir_ / "Named.app";
  // Without a display name, Package falls back to CFBundleName and gives "Tester".
  makeBundle(plain, {{"CFBundleName", "Tester"}, {"CFBundleShortVersionString", "1.2"},
                     {"CFBundleIdentifier", "com.example.tester"}});
  // Both names are present, so the display name wins; the missing version and identifier come back
  // as empty strings.
  makeBundle(named, {{"CFBundleName", "Tester"}, {"CFBundleDisplayName", "Shown Name"}});
  setMain(plain.c_str());
  EXPECT_EQ(app().Package(), (platform::PackageInfo{"Tester", "1.2", "com.example.tester"}));
  setMain(named.c_str());
  EXPECT_EQ(app().Package(), (platform::PackageInfo{"Shown Name", "", ""}));
  // Outside a bundle (the test program's own folder) there is no package.
  setMain(nullptr);
  EXPECT_EQ(app().Package(), std::nullopt);
}

TEST_F(Controller, RecentDocumentsAndWebsiteData) {
  const auto recent = mustDlsymAs<const char* (*)(std::size_t)>(libAppKit(), "zrak_recent_document");
  EXPECT_TRUE(app().AddRecentDocument("/tmp/a.txt").has_value());
  EXPECT_TRUE(app().AddRecentDocument("/tmp/b.txt").has_value());
  // Reading index 1 first shows that both documents were noted; the list runs from newest to
  // oldest.
  ASSERT_NE(recent(1), nullptr);
  EXPECT_STREQ(recent(0), "/tmp/b.txt");
  EXPECT_STREQ(recent(1), "/tmp/a.txt");
  EXPECT_TRUE(app().ClearRecentDocuments().has_value());
  EXPECT_EQ(recent(0), nullptr);

  const auto removals = mustDlsymAs<int (*)(long*, double*)>(libWebKit(), "zrwk_data_removals");
  const int before = removals(nullptr, nullptr);
  int calls = 0;
  // Both start at the value the checks reject, so they pass only if the callback has set them.
  bool onMain = false, error = true;
  app().ClearBrowsingData([&](std::optional<base::Error> err) {
    ++calls;
    onMain = b_->IsMainThread();
    error = err.has_value();
  });
  // The answer is queued for the main thread, which is this one, so the test has to step the loop
  // itself. The time limit keeps a lost answer from hanging the run.
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (calls == 0 && std::chrono::steady_clock::now() < end) b_->Step();
  b_->Step();  // a second answer would come now
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(onMain);
  EXPECT_FALSE(error);
  long types = 0;
  double since = 0;
  EXPECT_EQ(removals(&types, &since), before + 1);
  EXPECT_EQ(types, 5);
  EXPECT_EQ(since, std::numeric_limits<double>::lowest());  // every age
}

// Builds a small system root and a home folder, points appDirs at them, and checks names,
// identifiers, paths and order in one comparison.
TEST_F(Controller, InstalledApplications) {
  const fs::path root = dir_ / "root", home = dir_ / "home";
  makeBundle(root / "Applications" / "Alpha.app", {{"CFBundleIdentifier", "com.example.alpha"}});
  makeBundle(root / "Applications" / "Utilities" / "Util.app", {{"CFBundleIdentifier", "com.example.util"}});
  // Two folders below Applications, deeper than the search goes, so it must be absent from the
  // result.
  makeBundle(root / "Applications" / "Utilities" / "Deep" / "Deep.app", {{"CFBundleIdentifier", "com.example.deep"}});
  // Has no Info.plist, so its path is expected as its ID.
  makeBundle(root / "System" / "Applications" / "NoID.app", {});
  makeBundle(root / "System" / "Library" / "CoreServices" / "Finder.app", {{"CFBundleIdentifier", "com.apple.finder"}});
  makeBundle(home / "Applications" / "Beta.app", {{"CFBundleIdentifier", "com.example.beta"}});
  // Resolves to Alpha.app, which the system folder has already supplied, so the link must not
  // appear as a second application.
  fs::create_symlink(root / "Applications" / "Alpha.app", home / "Applications" / "Again.app");
  std::ofstream(root / "Applications" / "readme.txt") << "not a bundle";

  const char* oldHome = std::getenv("HOME");
  // The value is copied because setenv may invalidate the pointer that getenv returned.
  const std::string saved = oldHome ? oldHome : "";
  ::setenv("HOME", home.c_str(), 1);
  internal::setApplicationsRoot(root.string());
  const auto apps = b_->Applications();
  // The root and HOME are put back before the first assertion, since a failing ASSERT returns at
  // once and would leave them set for later tests.
  internal::setApplicationsRoot("");
  if (oldHome) {
    ::setenv("HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
  ASSERT_TRUE(apps.has_value());
  std::vector<std::string> got;
  for (const auto& a : *apps) got.push_back(a.Name + "|" + a.ID + "|" + a.Path);
  const std::string r = root.string(), h = home.string();
  // The order follows appDirs, with names sorted inside each folder: the system folders first,
  // then the home folder, and Finder last. Sorting places Alpha.app before Utilities, hence Alpha
  // before Util.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "Alpha|com.example.alpha|" + r + "/Applications/Alpha.app",
                     "Util|com.example.util|" + r + "/Applications/Utilities/Util.app",
                     "NoID|" + r + "/System/Applications/NoID.app|" + r + "/System/Applications/NoID.app",
                     "Beta|com.example.beta|" + h + "/Applications/Beta.app",
                     "Finder|com.apple.finder|" + r + "/System/Library/CoreServices/Finder.app",
                 }));
}

}  // namespace
}  // namespace ruvi::darwin
