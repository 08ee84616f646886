/*
 * Checks the launch rules against chosen build settings, temporary files and the test backend, and
 * checks relaunching in child processes. Settings are global, so tests change them through
 * withSettings, which puts them back. A relaunch ends the process it runs in, so those tests name
 * a scenario registered at the bottom, run it with RunChild and judge the exit status and the
 * printed lines. The relaunch scenario in turn starts a second process, which finds its own
 * scenario through an environment variable.
 */
#include "ruvi/launch.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ruvi/app.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/runtime_test.hpp"

namespace ruvi {
namespace {

namespace fs = std::filesystem;
using testing::Be;
using Log = std::vector<std::string>;

// A temporary folder removed at the end of the test.

// Build settings for one test; the build's own come back afterwards.
struct withSettings {
  // Initialised before the constructor body runs, so it holds the settings from before the change.
  internal::BuildSettings saved = internal::buildSettings();
  explicit withSettings(internal::BuildSettings s) { internal::setBuildSettings(std::move(s)); }
  ~withSettings() { internal::setBuildSettings(saved); }
};

TEST(LaunchTest, OutsideABundleThePackageIsTheBuildSettings) {
  auto p = packageInfo();
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->Name, "Zindrel");
  EXPECT_EQ(p->Version, "0.8.1");
  EXPECT_EQ(appID(), p->Identifier);
  EXPECT_FALSE(p->Identifier.empty());
  EXPECT_EQ(App.Version(), "0.8.1");
  // The backend reports no package here, so the settings alone decide. Without an identifier in
  // them, packageInfo is empty and appID falls back to the application name.
  withSettings none({"", "", "", "", ""});
  EXPECT_FALSE(packageInfo().has_value());
  EXPECT_EQ(appID(), App.Name());
}

TEST(LaunchTest, URLAndFileArgumentsFollowTheSettings) {
  testing::TempDir home;
  // A folder with a document extension: the name passes, the regular-file check does not.
  fs::create_directories(home.path / "x.md");
  std::ofstream(home.path / "Notes.MD") << "n";
  std::ofstream(home.path / "a.txt") << "a";
  std::ofstream(home.path / "b.pdf") << "b";
  // The link's target would be accepted, but the link itself must not be.
  fs::create_symlink(home.path / "a.txt", home.path / "link.txt");
  // The empty entry between the commas is there for the check below that an empty scheme is not
  // handled.
  withSettings s({"Zindrel", "0.8.1", "app.test", "myapp,,other", "txt,md"});
  const std::string wd = home.path.string();
  const Log args = {"Notes.MD",
                    "x.md",
                    "file://" + wd + "/a.txt",
                    "MyApp://open?x=1",
                    "C:\\\\docs\\\\a.txt",
                    "c:thing",
                    "unhandled://x",
                    "1app://x",
                    "b.pdf",
                    "link.txt",
                    "missing.txt",
                    wd + "/a.txt"};
  // "c:thing" fails because its colon is at 1, "1app" because it starts with a digit, and
  // "unhandled" because it is not in the list.
  EXPECT_EQ(urlArgs(args), (Log{"MyApp://open?x=1"}));
  // a.txt appears twice, once from the file URL and once from the absolute path: duplicates are
  // kept. "Notes.MD" matches "md" but keeps its spelling.
  EXPECT_EQ(fileArgs(args, wd), (Log{wd + "/Notes.MD", wd + "/a.txt", wd + "/a.txt"}));
  EXPECT_TRUE(handlesScheme("OTHER"));
  EXPECT_FALSE(handlesScheme(""));

  Log seen;
  auto u = App.onOpenURL.add([&](const std::string& s) { seen.push_back("url " + s); });
  auto f = App.onOpenFile.add([&](const std::string& s) { seen.push_back("file " + s); });
  // The file comes first in the arguments, yet the URL must be delivered first.
  onMain([&] { deliverArgs({"Notes.MD", "myapp:go"}, wd); });
  // Both listeners hold a reference to the local seen, so they are removed from the global App
  // before the test ends.
  u();
  f();
  EXPECT_EQ(seen, (Log{"url myapp:go", "file " + wd + "/Notes.MD"}));
}

TEST(LaunchTest, WithThisSystemsEmptySettingsNothingIsDelivered) {
  auto s = internal::buildSettings();
  EXPECT_EQ(s.Schemes, "");
  EXPECT_EQ(s.Extensions, "");
  EXPECT_TRUE(urlArgs({"zindrel://x", "myapp://x"}).empty());
  EXPECT_TRUE(fileArgs({"/etc/hostname", "/proc/self/exe"}, "/").empty());
}

TEST(LaunchTest, TakeLoginArgRemovesOnlyTheFirstMarkerAfterTheProgramName) {
  struct loginCase {
    Log in, out;
    bool found;
  };
  const std::string m(kLoginArg);
  // In order: a marker is removed, only the first of two goes, one in the program name's place
  // stays, a longer argument that merely begins with it stays, and an empty list is accepted.
  for (const auto& c : {loginCase{{"prog", m, "/a"}, {"prog", "/a"}, true},
                        loginCase{{"prog", "/a", m, m}, {"prog", "/a", m}, true},
                        loginCase{{m, "/a"}, {m, "/a"}, false},
                        loginCase{{"prog", "--ruvi-opened-at-login=1"}, {"prog", "--ruvi-opened-at-login=1"}, false},
                        loginCase{{}, {}, false}}) {
    auto [out, found] = takeLoginArg(c.in);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(found, c.found);
  }
  // A login item that is already set up passes the marker it was made with, so a changed marker
  // would no longer be recognised.
  EXPECT_EQ(kLoginArg.size(), 22u);
}

TEST(LaunchTest, LoginItemCallsReachTheBackendOnTheMainThread) {
  // Clears calls left by earlier tests, so that front() below is the first call made here.
  Be()->app().ClearCalls();
  ASSERT_TRUE(App.SetOpenAtLogin(true));
  EXPECT_TRUE(App.OpenAtLogin());
  ASSERT_TRUE(App.SetOpenAtLogin(false));
  EXPECT_FALSE(App.OpenAtLogin());
  auto want = "SetOpenAtLogin true " + appID() + " " + App.Name() + " --ruvi-opened-at-login";
  EXPECT_EQ(Be()->app().Calls().front(), want);
  base::Error refused("login item refused");
  Be()->app().SetError("SetOpenAtLogin", refused);
  auto st = App.SetOpenAtLogin(true);
  // Cleared before the assertion, which may leave the test early; the shared backend would
  // otherwise go on refusing.
  Be()->app().ClearError("SetOpenAtLogin");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().SameAs(refused));
}

TEST(LaunchTest, RelaunchStartsTheSameCommandLineWithoutTheMarker) {
  testing::TempDir wd;
  // The marker must be gone from both processes' arguments, and "two words" must arrive as one
  // argument.
  auto r = testing::RunChild("relaunch", {}, {"--ruvi-opened-at-login", "/some/path", "two words"}, wd.path.string());
  EXPECT_EQ(r.status, 0) << r.output;
  // The first relaunch is vetoed and the program keeps running; the second starts
  // a new process that reports its own command line and folder.
  EXPECT_NE(r.output.find("vetoed\nstill running\nquit listeners\n"), std::string::npos) << r.output;
  // The new process shares standard output with the child, so its lines land in the same captured
  // text.
  EXPECT_NE(r.output.find("relaunched args: [/some/path][two words]\n"), std::string::npos) << r.output;
  // The current folder is reported with links resolved, so the expected path is made canonical
  // too.
  EXPECT_NE(r.output.find("relaunched dir: " + fs::canonical(wd.path).string() + "\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("first args: [/some/path][two words]\n"), std::string::npos) << r.output;
}

TEST(LaunchTest, DevelopmentRelaunchExits75) {
  auto r = testing::RunChild("relaunch-dev");
  EXPECT_EQ(r.status, 75) << r.output;
  // The scenario prints "after" only if relaunchFor returns, which it must not do in a development
  // run.
  EXPECT_EQ(r.output.find("after"), std::string::npos) << r.output;
}

// The brackets show where each argument ends: "a b" gives [a b], while "a" and "b" give [a][b].
std::string bracketed(const Log& l) {
  std::string s;
  for (const auto& a : l) s += "[" + a + "]";
  return s;
}

int childRelaunch() {
  auto be = std::make_shared<testing::CountingBackend>();
  internal::UseBackend(be);
  testing::Say("first args: " + bracketed(internal::argsAtStart()));
  int asked = 0;
  App.OnBeforeQuit([&](QuitEvent& e) {
    // The first request is vetoed and a second relaunch is asked for; then asked is 2 and the quit
    // goes ahead.
    if (++asked == 1) {
      e.PreventDefault();
      testing::Say("vetoed");
      App.WhenReady([] {
        testing::Say("still running");
        App.Relaunch();
      });
    }
  });
  App.OnQuit([] { testing::Say("quit listeners"); });
  App.WhenReady([] { App.Relaunch(); });
  // The new process runs this scenario instead of the tests.
  ::setenv("RUVI_TEST_CHILD", "relaunched", 1);
  // The variable has to be set before this, because the new process gets the environment as it is
  // when it is started.
  auto st = App.Run();
  return st ? 0 : 1;
}

int childRelaunched() {
  testing::Say("relaunched args: " + bracketed(internal::argsAtStart()));
  testing::Say("relaunched dir: " + fs::current_path().string());
  return 0;
}

int childRelaunchDev() {
  // With dev set the function exits before it uses the executable, arguments or folder.
  internal::relaunchFor(true, "/proc/self/exe", {}, "");
  testing::Say("after");
  return 0;
}

// These names must match those given to RunChild, and "relaunched" the value childRelaunch puts
// into RUVI_TEST_CHILD.
const testing::ChildScenario relaunch("relaunch", childRelaunch);
const testing::ChildScenario relaunched("relaunched", childRelaunched);
const testing::ChildScenario relaunchDev("relaunch-dev", childRelaunchDev);

}  // namespace
}  // namespace ruvi
