#include "app/ownfolders.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/files/root.hpp"
#include "base/heldfoldertest.hpp"
#include "base/outsidetest.hpp"
#include "ruvi/app.hpp"
#include "ruvi/testing/harness/app.hpp"

namespace zindrel {
namespace {

namespace fs = std::filesystem;

// One folder start-up holds: where it is below the home, and how its writer names it
// again from the home held.
struct heldLevel {
  const char* name;
  std::shared_ptr<base::Level> ownFolders::*member;
  std::string rel;
  std::function<std::shared_ptr<base::Level>()> namedAgain;
};

std::shared_ptr<base::Level> inData(const char* name) { return ruvi::App.Folder("userData").value()->Child(name); }
std::shared_ptr<base::Level> inLibrary(const char* rel, base::FolderLinks links) {
  return base::Home().value()->Below(rel, links);
}

enum class Later {
  Deleted,              // nothing at its name
  DeletedAndLinked,     // a link to a folder outside made at its name
  AboveSwappedForLink,  // the folder above it renamed aside, a link made in its place
};

// Each level is there at start-up (the user's layout), then moved while the program
// runs; its writer then names it again and uses it: the level held, made anew by name
// in the level above it, or refused where a link is, with nothing made where the link
// leads.
TEST(OwnFolders, ALevelDeletedLaterIsMadeAnewBelowTheLevelHeldAboveNeverThroughALink) {
  const std::string app = ruvi::App.Name();
  ASSERT_FALSE(app.empty());
  const std::string data = "Library/Application Support/" + app;
  const heldLevel levels[] = {
      {"the data folder", &ownFolders::data, data, [] { return ruvi::App.Folder("userData").value(); }},
      {"dicts", &ownFolders::dicts, data + "/dicts", [] { return inData("dicts"); }},
      {"cache", &ownFolders::cache, data + "/cache", [] { return inData("cache"); }},
      {"reports", &ownFolders::reports, data + "/reports", [] { return inData("reports"); }},
      {"temporaries", &ownFolders::temporaries, data + "/temporaries", [] { return inData("temporaries"); }},
      {"preferences", &ownFolders::preferences, "Library/Preferences",
       [] { return inLibrary("Library/Preferences", base::FolderLinks::Follow); }},
      {"keychains", &ownFolders::keychains, "Library/Keychains",
       [] { return inLibrary("Library/Keychains", base::FolderLinks::Refuse); }},
      {"launch agents", &ownFolders::launchAgents, "Library/LaunchAgents",
       [] { return inLibrary("Library/LaunchAgents", base::FolderLinks::Refuse); }},
  };
  const struct {
    const char* name;
    Later later;
  } moves[] = {
      {"deleted", Later::Deleted},
      {"deleted, a link made at its name", Later::DeletedAndLinked},
      {"the folder above it swapped for a link", Later::AboveSwappedForLink},
  };
  for (const heldLevel& l : levels) {
    for (const auto& m : moves) {
      SCOPED_TRACE(std::string(l.name) + ", " + m.name);
      ruvi::testing::TempDir home;
      ruvi::testing::EnvVar homeVar("HOME", home.path.c_str());
      const fs::path at = home.path / l.rel, outside = home.path / "outside";
      for (const heldLevel& each : levels) fs::create_directories(home.path / each.rel);
      fs::create_directories(outside / at.filename());

      const ownFolders held = holdOwnFolders();
      const std::shared_ptr<base::Level> level = held.*l.member;
      ASSERT_TRUE(level);
      EXPECT_EQ(level->path(), at.string());
      ASSERT_TRUE(level->Use());

      switch (m.later) {
        case Later::Deleted: fs::remove_all(at); break;
        case Later::DeletedAndLinked:
          fs::remove_all(at);
          fs::create_directory_symlink(outside / at.filename(), at);
          break;
        case Later::AboveSwappedForLink:
          fs::rename(at.parent_path(), home.path / "aside");
          fs::create_directory_symlink(outside, at.parent_path());
          break;
      }
      const auto outsideTree = base::heldfoldertest::Tree(outside);

      // The writer reaches the level start-up holds, by the names it always uses.
      const std::shared_ptr<base::Level> again = l.namedAgain();
      EXPECT_EQ(again.get(), level.get()) << "named again: not the level start-up holds";
      auto in = again->Use();
      if (m.later == Later::Deleted) {
        ASSERT_TRUE(in) << in.error().message;
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(at))) << "made anew at its name";
        const std::string probe = "probe";
        ASSERT_TRUE((*in)->WriteFileAtomic(probe, {.perm = 0644}, [](int fd) { return base::WriteAll(fd, "x"); }));
        EXPECT_EQ(base::outsidetest::TextOf((at / probe).string()), "x");
      } else {
        ASSERT_FALSE(in) << "a link taken";
        EXPECT_EQ(in.error().code, ESTALE) << in.error().message;
      }
      EXPECT_EQ(base::heldfoldertest::Tree(outside), outsideTree) << "nothing made where a link leads";
    }
  }
}

}  // namespace
}  // namespace zindrel
