/*
 * Checks the views built from a text set field by field: the English wording of all eight, the
 * bar, progress and buttons of each, and the fields that belong to the available view alone.
 * Further tests cover blank release notes, number style and word order in other languages, and the
 * choice between the two unavailable messages, which depends on the process environment and is
 * therefore restored after each pass.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "ruvi/app.hpp"
#include "ruvi/plugins/updater/internal/frontend/apprun_test.hpp"
#include "ruvi/plugins/updater/text.hpp"
#include "ruvi/plugins/updater/updater.hpp"

namespace ruvi::updater {
namespace {

namespace F = frontend;

// A button as "action:label" with its flags: +default ~cancel <aside !disabled.
std::string buttons(const F::View& v) {
  // Joined by single spaces in view order, so a comparison also fixes the order: the checking view
  // gives "cancel:Cancel~", the installing one "cancel:Cancel~!".
  std::string s;
  for (const auto& b : v.Buttons) {
    if (!s.empty()) s += " ";
    s += b.Action + ":" + b.Label + (b.Default ? "+" : "") + (b.Cancel ? "~" : "") + (b.Aside ? "<" : "") +
         (b.Disabled ? "!" : "");
  }
  return s;
}

TEST(UpdaterViews, EightViews) {
  auto t = newText("en", {});
  const std::string app = App.Name(), running = App.Version();
  // Stops here under another name, because some expected titles below spell Foo out.
  ASSERT_EQ(app, "Foo");
  const release r{.version = "2.0", .notes = "* faster\n* smaller"};
  struct Case {
    const char* name;
    F::View v;
    std::string title, message, detail;
    bool bar;
    double progress;
    std::string buttons;
  };
  // Progress is compared exactly, which works because 5 000 000 / 20 000 000 is 0.25, a value a
  // double holds without rounding.
  const Case cases[] = {
      {"checking", t.checkingView(), "Checking for updates…", "", "", true, -1, "cancel:Cancel~"},
      {"up to date", t.upToDateView(), "You’re up to date!",
       app + " " + running + " is currently the newest version available.", "", false, 0, "ok:OK+~"},
      {"unavailable", t.unavailableViewFor(true), "Updates Unavailable",
       app + " cannot update itself where it is installed. If a package manager installed it, update it there.", "",
       false, 0, "ok:OK+~"},
      {"development", t.unavailableViewFor(false), "Updates Unavailable",
       "Development builds do not update themselves.", "", false, 0, "ok:OK+~"},
      {"error", t.errorView(t.CheckError, base::Error("dial tcp: refused")), "Update Error!",
       "An error occurred while checking for updates. Please try again later.", "dial tcp: refused", false, 0,
       "ok:OK+~"},
      {"available", t.availableView(r, true), "A new version of Foo is available!",
       app + " 2.0 is now available—you have " + running + ". Would you like to install it now?", "", false, 0,
       "skip:Skip This Version< later:Remind Me Later~ install:Install Update+"},
      {"downloading", t.downloadingView(5'000'000, 20'000'000), "Downloading update…", "5.0 MB of 20.0 MB", "",
       true, 0.25, "cancel:Cancel~"},
      {"downloading, no total", t.downloadingView(0, 0), "Downloading update…", "", "", true, -1,
       "cancel:Cancel~"},
      {"installing", t.installingView(), "Installing update…", "", "", true, -1, "cancel:Cancel~!"},
      {"ready", t.readyView(r), "Ready to Relaunch",
       app + " 2.0 is installed and starts the next time you open " + app + ". Relaunch now to start using it.",
       "", false, 0, "later:Later~ relaunch:Relaunch Now+"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.v.Title, c.title) << c.name;
    EXPECT_EQ(c.v.Message, c.message) << c.name;
    EXPECT_EQ(c.v.Detail, c.detail) << c.name;
    EXPECT_EQ(c.v.Bar, c.bar) << c.name;
    EXPECT_EQ(c.v.Progress, c.progress) << c.name;
    EXPECT_EQ(buttons(c.v), c.buttons) << c.name;
    EXPECT_EQ(c.v.Prompt, 0) << c.name;
    // Made a std::string because comparing two char pointers would compare addresses, not the
    // names.
    if (std::string(c.name) != "available") {
      EXPECT_FALSE(c.v.Checkbox || c.v.Checked || c.v.Release || !c.v.Notes.empty()) << c.name;
    }
  }
  auto a = t.availableView(r, true);
  EXPECT_TRUE(a.Checkbox);
  EXPECT_TRUE(a.Checked);
  EXPECT_TRUE(a.Release);
  // An assertion rather than an expectation, since the next line indexes the first block. Both
  // bullets belong to one list, hence one block.
  ASSERT_EQ(a.Notes.size(), 1u);
  EXPECT_EQ(a.Notes[0].Kind, markdown::List);
  EXPECT_FALSE(t.availableView(r, false).Checked);
}

// Covers empty notes and notes of white space only. The release has no install function, which
// building a view never calls.
TEST(UpdaterViews, NotesThatParseToNothingAreNoRelease) {
  auto t = newText("en", {});
  for (const char* notes : {"", "   \n\n\t\n"}) {
    auto v = t.availableView({.version = "2.0", .notes = notes}, false);
    EXPECT_FALSE(v.Release) << notes;
    EXPECT_TRUE(v.Notes.empty());
  }
}

// German shows the decimal comma. The Polish sentence puts the version before the name although
// the arguments are passed name first, so placeholders must pick their argument rather than take
// the next one.
TEST(UpdaterViews, ProgressInOtherLanguages) {
  EXPECT_EQ(newText("zh-Hans", {}).downloadingView(5'000'000, 20'000'000).Message, "5.0 MB / 20.0 MB");
  EXPECT_EQ(newText("de", {}).downloadingView(5'000'000, 20'000'000).Message, "5,0 MB von 20,0 MB");
  EXPECT_EQ(newText("pl", {}).upToDateView().Message,
            "Wersja " + App.Version() + " aplikacji Foo jest obecnie najnowszą dostępną wersją.");
}

// The unavailable view tells a release build (or RUVI_ENV "production") from a
// development build, as the test of whether updates are enabled does.
TEST(UpdaterViews, UnavailableFollowsTheBuild) {
  auto t = newText("en", {});
  // The cast gives the list one element type; a bare nullptr beside string literals would not let
  // it be deduced.
  for (const char* env : {static_cast<const char*>(nullptr), "production", "development"}) {
    // Copied into a string before the variable changes, as the pointer from getenv may not survive
    // setenv.
    std::string old = std::getenv("RUVI_ENV") ? std::getenv("RUVI_ENV") : "";
    // Tells an unset variable from an empty one, which old alone cannot.
    bool had = std::getenv("RUVI_ENV") != nullptr;
    if (env) ::setenv("RUVI_ENV", env, 1);
    else ::unsetenv("RUVI_ENV");
    // With a packagedMarker other than "1", the three passes expect development, release and
    // development.
    bool released = packagedMarker == "1" || (env && std::string(env) == "production");
    // A failure here does not end the test, so the variable is still restored below.
    EXPECT_EQ(t.unavailableView(), t.unavailableViewFor(released)) << (env ? env : "unset");
    if (had) ::setenv("RUVI_ENV", old.c_str(), 1);
    else ::unsetenv("RUVI_ENV");
  }
  // If both messages were equal, the comparisons above would pass whichever build was chosen.
  EXPECT_NE(t.unavailableViewFor(true).Message, t.unavailableViewFor(false).Message);
}

}  // namespace
}  // namespace ruvi::updater
