// URL schemes and login items over the stand-ins: the desktop's handler table and login
// item, launch agents under a fresh home.
#include "ruvi/internal/darwin/loginitems.hpp"

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/files/root.hpp"
#include "base/heldfoldertest.hpp"
#include "base/hostilefiletest.hpp"
#include "base/killtest.hpp"
#include "base/files/journal.hpp"
#include "base/outsidetest.hpp"
#include "ruvi/internal/darwin/darwin_test.hpp"
#include "ruvi/internal/darwin/usersettings_test.hpp"
#include "ruvi/internal/platform/errors.hpp"

namespace ruvi::darwin {
namespace {

namespace fs = std::filesystem;
using usertest::UserSettings;

// Passed as the marker, which ends up as the last program argument of the launch agent.
constexpr const char* kLoginArg = "--ruvi-opened-at-login";
// Written out here instead of taken from bundlePath, so a change of the wording shows up as a
// failure.
constexpr const char* kBundleMessage =
    "ruvi: starting at login needs an app bundle; run the app with ruvi dev or build it with ruvi build";

// Binary mode keeps the bytes as they are for exact comparison. A file that cannot be opened reads
// as empty text.
std::string fileText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Mapping success to "ok" lets one comparison check both the outcome and the exact wording, and a
// failure prints the real message.
std::string message(const base::Status& st) { return st ? std::string("ok") : st.error().Message(); }

class Schemes : public UserSettings {
 protected:
  void SetUp() override {
    UserSettings::SetUp();
    // The usable scheme comes last, behind an entry without schemes, an entry that is no
    // dictionary and a number inside the list. declaresScheme has to step over each of them
    // without giving up.
    installBundle("Schemes.app",
                  "<key>CFBundleIdentifier</key><string>app.zindrel.Schemes</string>"
                  "<key>CFBundleURLTypes</key><array>"
                  "<dict><key>CFBundleURLName</key><string>odd</string></dict>"
                  "<string>not a dictionary</string>"
                  "<dict><key>CFBundleURLSchemes</key><array><integer>1</integer><string>MyApp</string></array></dict>"
                  "</array>");
  }
};

TEST_F(Schemes, DeclaredSchemesIgnoringCase) {
  const objc::ID bundle = send(class_("NSBundle"), "mainBundle");
  for (const char* s : {"MyApp", "myapp", "MYAPP"}) EXPECT_TRUE(declaresScheme(bundle, s)) << s;
  // A shorter and a longer name show that the whole scheme must match. "odd" is only an entry's
  // CFBundleURLName, which does not count as a scheme.
  for (const char* s : {"myap", "myapp2", "odd", ""}) EXPECT_FALSE(declaresScheme(bundle, s)) << s;
  // The main bundle is asked for again after this, since the earlier handle belongs to the first
  // bundle. Without CFBundleURLTypes the lookup yields nil, which is treated as an empty list.
  installBundle("Plain.app", "<key>CFBundleIdentifier</key><string>app.zindrel.plain</string>");
  EXPECT_FALSE(declaresScheme(send(class_("NSBundle"), "mainBundle"), "myapp"));
}

TEST_F(Schemes, RegisterOnlyDeclaredSchemes) {
  ASSERT_EQ(message(app().RegisterURLScheme("myapp", "", "")), "ok");
  // Registered as "myapp" and looked up as "MYAPP": the handler table ignores case too. The
  // handler is the bundle's identifier, not its path.
  EXPECT_STREQ(ZR_DESKTOP(default_handler)("MYAPP"), "app.zindrel.Schemes");

  // Counted after the successful registration, so the comparisons below measure only the later
  // requests.
  const int asked = ZR_DESKTOP(handler_requests)();
  EXPECT_EQ(message(app().RegisterURLScheme("other", "", "")),
            "ruvi: the app does not declare the URL scheme \"other\": list it in urlSchemes in ruvi.config.ts");
  EXPECT_EQ(ZR_DESKTOP(handler_requests)(), asked);  // Launch Services never asked

  ZR_DESKTOP(refuse_handler_requests)(-10814);
  EXPECT_EQ(message(app().RegisterURLScheme("MyApp", "", "")),
            "ruvi: cannot handle the URL scheme \"MyApp\" (Launch Services error -10814)");
  // The refused request did reach Launch Services and adds one, whereas the undeclared scheme
  // added none.
  EXPECT_EQ(ZR_DESKTOP(handler_requests)(), asked + 1);
}

TEST_F(Schemes, RegisteredMeansThisBundleHandlesIt) {
  // Taken before the three queries, which cover no handler, another application's and this
  // bundle's. Each query drains its own pool before returning, so the count must come back to
  // exactly this number.
  const std::int64_t live = ::objc::LiveObjects();
  EXPECT_FALSE(app().IsURLSchemeRegistered("myapp", "", ""));
  ZR_DESKTOP(set_default_handler)("myapp", "com.example.other");
  EXPECT_FALSE(app().IsURLSchemeRegistered("myapp", "", ""));
  // The identifier is compared without regard to case, so an upper-case spelling still means this
  // bundle.
  ZR_DESKTOP(set_default_handler)("myapp", "APP.ZINDREL.SCHEMES");
  EXPECT_TRUE(app().IsURLSchemeRegistered("myapp", "", ""));
  EXPECT_EQ(::objc::LiveObjects(), live);  // the copied handler was released

  const auto st = app().UnregisterURLScheme("myapp", "", "");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().SameAs(platform::ErrUnsupported));
  EXPECT_EQ(st.error().Message(), "not supported on this platform");
  // Unregistering fails before it touches anything, so the handler set above is still in place.
  EXPECT_STREQ(ZR_DESKTOP(default_handler)("myapp"), "APP.ZINDREL.SCHEMES");
}

class LoginItems : public UserSettings {
 protected:
  // Both helpers use the same identifier, because without the service it names the launch agent
  // file that one writes and the other looks for.
  base::Status set(bool on) { return app().SetOpenAtLogin(on, "app.zindrel.login", "Zindrel", kLoginArg); }
  bool isOn() { return app().OpenAtLogin("app.zindrel.login", "Zindrel", kLoginArg); }
};

TEST_F(LoginItems, NeedAnAppBundle) {
  // The folder name lacks ".app", which is all that bundlePath looks at.
  installBundle("Loose", "<key>CFBundleIdentifier</key><string>app.zindrel.login</string>");
  // Even with the service reporting enabled, isOn must be false: OpenAtLogin checks the bundle
  // path before it asks for a status.
  ZR_DESKTOP(set_login_item_status)(1);
  EXPECT_EQ(message(set(true)), kBundleMessage);
  EXPECT_EQ(message(set(false)), kBundleMessage);
  EXPECT_FALSE(isOn());
  EXPECT_EQ(ZR_DESKTOP(login_item_requests)(), 0);
}

TEST_F(LoginItems, GoThroughTheMainAppService) {
  installBundle("Zindrel.app", "<key>CFBundleIdentifier</key><string>app.zindrel.login</string>");
  // Turning off what was never registered asks nothing.
  EXPECT_EQ(message(set(false)), "ok");
  // The status is still "not registered", so SetOpenAtLogin returns before it sends an unregister
  // request.
  EXPECT_EQ(ZR_DESKTOP(login_item_requests)(), 0);

  // Registration succeeds but leaves the status at 2, requires approval. SetOpenAtLogin then
  // reports an error that tells the user where to allow it.
  ZR_DESKTOP(script_login_item)(1, nullptr);
  EXPECT_EQ(message(set(true)),
            "ruvi: allow Zindrel to open at login in System Settings > General > Login Items");
  EXPECT_EQ(ZR_DESKTOP(login_item_status)(), 2);  // the registration stays
  // Only status 1 counts as on, so an item waiting for approval reads as off.
  EXPECT_FALSE(isOn());

  ZR_DESKTOP(script_login_item)(0, "The operation could not be completed.");
  EXPECT_EQ(message(set(true)), "ruvi: The operation could not be completed.");
  // The status is still 2 from the approval step, so turning off does reach the service and its
  // error text comes back.
  EXPECT_EQ(message(set(false)), "ruvi: The operation could not be completed.");

  ZR_DESKTOP(script_login_item)(0, nullptr);
  EXPECT_EQ(message(set(true)), "ok");
  EXPECT_TRUE(isOn());
  EXPECT_EQ(message(set(false)), "ok");
  EXPECT_FALSE(isOn());
  // The approval step made one request, the two failures two more, and the final on and off
  // another two. The very first set(false) made none.
  EXPECT_EQ(ZR_DESKTOP(login_item_requests)(), 5);
  // While the service exists, no launch agent is written beside it, which would start the
  // application a second way.
  EXPECT_FALSE(fs::exists(home() / "Library" / "LaunchAgents"));
}

TEST_F(LoginItems, LaunchAgentFileByteForByte) {
  ::umask(022);
  // The umask of 022 set above takes nothing from 0755 or 0644, so the permission checks below see
  // the modes exactly as requested.
  const fs::path file = home() / "Library" / "LaunchAgents" / "app.zindrel.login.plist";
  EXPECT_EQ(*launchAgentPath("app.zindrel.login"), file.string());
  // The bundle path holds an ampersand, angle brackets and quotes, so the expected text shows each
  // of these escaped, the quotes as numeric references.
  ASSERT_EQ(message(setLaunchAgent(true, "app.zindrel.login", "/Applications/R&D <\"x\">.app", kLoginArg)), "ok");
  EXPECT_EQ(fileText(file),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n"
            "<dict>\n"
            "\t<key>Label</key>\n"
            "\t<string>app.zindrel.login</string>\n"
            "\t<key>ProgramArguments</key>\n"
            "\t<array>\n"
            "\t\t<string>/usr/bin/open</string>\n"
            "\t\t<string>-a</string>\n"
            "\t\t<string>/Applications/R&amp;D &lt;&#34;x&#34;&gt;.app</string>\n"
            "\t\t<string>--args</string>\n"
            "\t\t<string>--ruvi-opened-at-login</string>\n"
            "\t</array>\n"
            "\t<key>RunAtLoad</key>\n"
            "\t<true/>\n"
            "</dict>\n"
            "</plist>\n");
  EXPECT_EQ(fs::status(file.parent_path()).permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0644));

  // What launchd would read.
  const std::string bytes = fileText(file);
  // Stays null when the text does not parse, which the assertion catches before any lookup uses
  // it.
  plist_t root = nullptr;
  plist_from_xml(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  ASSERT_NE(root, nullptr);
  char* label = nullptr;
  // libplist hands out an allocated copy of the string, which the caller frees; the node itself
  // belongs to the tree.
  plist_get_string_val(plist_dict_get_item(root, "Label"), &label);
  EXPECT_STREQ(label, "app.zindrel.login");
  std::free(label);
  plist_t args = plist_dict_get_item(root, "ProgramArguments");
  std::vector<std::string> got;
  for (uint32_t i = 0; i < plist_array_get_size(args); ++i) {
    char* s = nullptr;
    plist_get_string_val(plist_array_get_item(args, i), &s);
    // A node that is not a string leaves the pointer null, and building a std::string from null is
    // undefined.
    got.emplace_back(s ? s : "");
    std::free(s);
  }
  // After parsing, the markup characters are back as they were given: escaping changes the file's
  // text, not the arguments launchd passes on.
  EXPECT_EQ(got, (std::vector<std::string>{"/usr/bin/open", "-a", "/Applications/R&D <\"x\">.app", "--args", kLoginArg}));
  uint8_t runAtLoad = 0;
  plist_get_bool_val(plist_dict_get_item(root, "RunAtLoad"), &runAtLoad);
  EXPECT_TRUE(runAtLoad);
  // Releases the whole tree, including the nodes looked up above, so it has to come after the last
  // lookup.
  plist_free(root);

  // Removal needs only the label; bundle and argument go into the text alone, which is not built
  // when turning off.
  ASSERT_EQ(message(setLaunchAgent(false, "app.zindrel.login", "", "")), "ok");
  EXPECT_FALSE(fs::exists(file));
  // A second removal finds no file and still succeeds, so turning off can be repeated.
  EXPECT_EQ(message(setLaunchAgent(false, "app.zindrel.login", "", "")), "ok");
}

TEST_F(LoginItems, LaunchAgentEscapesControlAndInvalidText) {
  // The byte 0x01 is a valid character that XML forbids, and 0xff is no valid UTF-8. Each becomes
  // one U+FFFD, while the accented letter passes through unchanged.
  ASSERT_EQ(message(setLaunchAgent(true, "a'b\tc", "x\ny\rz\x01\xff", "é")), "ok");
  // The label forms the file name unescaped, apostrophe and tab included; only the text inside the
  // file is escaped.
  const std::string text = fileText(*launchAgentPath("a'b\tc"));
  EXPECT_NE(text.find("<string>a&#39;b&#x9;c</string>"), std::string::npos);
  EXPECT_NE(text.find("<string>x&#xA;y&#xD;z\uFFFD\uFFFD</string>"), std::string::npos);
  EXPECT_NE(text.find("<string>é</string>"), std::string::npos);
}

TEST_F(LoginItems, LaunchAgentFailuresAreTheFileSystems) {
  std::ofstream(home() / "Library") << "a file where the folder belongs";
  const auto on = setLaunchAgent(true, "app.zindrel.login", "/Applications/Z.app", kLoginArg);
  // The obstacle is Library, yet the message names the LaunchAgents folder, because setLaunchAgent
  // builds it from the agent's own path. The "mkdir" shows that the agent was being turned on;
  // turning it off would say "open".
  EXPECT_EQ(message(on), "mkdir " + (home() / "Library" / "LaunchAgents").string() + ": Not a directory");
  ::unsetenv("HOME");
  if (!launchAgentPath("x")) {  // no password-database entry either
    // Without a home setLaunchAgent fails while building the path, before it looks at any folder.
    EXPECT_EQ(message(setLaunchAgent(true, "x", "/A.app", kLoginArg)), "ruvi: cannot find the home folder");
  }
}

// A link at the launch agent's path is replaced by the agent as a name, and what it
// led to stays as it was.
TEST_F(LoginItems, LaunchAgentIsNeverWrittenThroughALink) {
  const fs::path file = home() / "Library" / "LaunchAgents" / "app.zindrel.login.plist";
  const fs::path outside = home() / "outside.txt";
  fs::create_directories(file.parent_path());
  std::ofstream(outside) << "the user's own";
  fs::create_symlink(outside, file);
  // The link is valid and leads to a writable file, so a plain open for writing would succeed and
  // destroy the text there.
  ASSERT_EQ(message(setLaunchAgent(true, "app.zindrel.login", "/Applications/Z.app", kLoginArg)), "ok");
  EXPECT_EQ(fileText(outside), "the user's own");
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(fileText(file), launchAgentText("app.zindrel.login", "/Applications/Z.app", kLoginArg));
}

// The launch agent's write killed at each rename it makes in turn, the agent written
// first or anew over an older one: what the kill left in ~/Library/LaunchAgents, a
// folder the system's and other programs' agents share, where no name of this
// program's may be swept, is cleared by the next start's clearing of the journal of
// temporaries; the agent there is the old or the new one, whole, and another
// program's temporary of the same shape stays.
TEST_F(LoginItems, AKilledLaunchAgentWriteLeavesNothingAfterTheNextStart) {
  // The two texts differ only in the bundle path, enough to tell which write a surviving file
  // comes from.
  const std::string label = "app.zindrel.login", older = launchAgentText(label, "/Applications/Old.app", kLoginArg),
                    want = launchAgentText(label, "/Applications/Z.app", kLoginArg);
  // Looks like a temporary name but is not noted in the journal, so clearing by a name pattern
  // would wrongly take it.
  const std::string theirs = "com.example.agent.plist.tmp-0123456789abcdef";
  for (const bool before : {false, true}) {
    SCOPED_TRACE(before ? "written anew over an older agent" : "written first");
    const fs::path agents = home() / "Library" / "LaunchAgents";
    auto top = base::OpenTop(home().string());
    ASSERT_TRUE(top);
    // The journal lives beside Library and not in the agents folder, so rebuilding that folder
    // between kills leaves it alone, and it does not show up among the listed names.
    const std::shared_ptr<base::Level> journal = (*top)->Child("temporaries");
    // Restores the starting state, with the foreign temporary and, if asked for, the older agent.
    // It runs before the first kill and again after each check, since a killed run may have
    // changed the folder.
    auto lay = [&] {
      fs::remove_all(agents);
      fs::create_directories(agents);
      std::ofstream(agents / theirs) << "another program's save";
      if (before) std::ofstream(agents / (label + ".plist")) << older;
    };
    lay();
    const int kills = base::killtest::KillAtEachCall(
        base::killtest::kRenames,
        [&] {
          // The journal has to be in place before the write, because the write notes its temporary
          // there.
          base::KeepTempJournal(journal);
          (void)setLaunchAgent(true, label, "/Applications/Z.app", kLoginArg);
        },
        [&](int n) {
          SCOPED_TRACE(fmt::format("killed at rename {}", n));
          // A kill may come before the journal folder exists; then nothing was noted and there is
          // nothing to clear.
          if (auto held = journal->Look()) {
            EXPECT_TRUE(base::ClearNotedTemps(**held));
          }
          const std::string names = base::outsidetest::NamesIn(agents.string());
          if (fs::exists(agents / (label + ".plist"))) {
            // Exactly two names may remain: the agent and the other program's file. Any further
            // name would be a temporary left behind by the kill.
            EXPECT_EQ(names, fmt::format("{}.plist {}", label, theirs));
            const std::string text = fileText(agents / (label + ".plist"));
            // The old text is accepted only if there was an older agent. A partly written text
            // equals neither and fails.
            EXPECT_TRUE(text == want || (before && text == older)) << text;
          } else {
            // No agent at all is acceptable only on a first write; an agent that was there must
            // survive a kill at any rename.
            EXPECT_FALSE(before);
            EXPECT_EQ(names, theirs);
          }
          lay();
        });
    // With no kill the checks above would not have run, and the test would pass without showing
    // anything.
    EXPECT_GE(kills, 1) << "the agent takes its name by a rename";
  }
}

// ~/Library/LaunchAgents swapped for a link to a folder elsewhere once it is made and
// before the agent is written or removed: the agent is written in, or removed from, the
// folder that was made (now aside), and the folder the link leads to, holding a file of
// the agent's name, stays as it was.
fs::path swapHome;
// The hook is a plain function pointer and cannot capture the fixture, so the home reaches it
// through swapHome, which must be set first. The real folder is renamed, not deleted, so the test
// can look into it afterwards.
void swapAgentsForALink() {
  const fs::path agents = swapHome / "Library" / "LaunchAgents";
  fs::rename(agents, swapHome / "Library" / "LaunchAgents.was");
  fs::create_directory_symlink(swapHome / "elsewhere", agents);
}

TEST_F(LoginItems, ALaunchAgentsFolderSwappedForALinkLeadsNowhere) {
  const std::string want = launchAgentText("app.zindrel.login", "/Applications/Z.app", kLoginArg);
  for (const bool enable : {true, false}) {
    SCOPED_TRACE(enable ? "turned on" : "turned off");
    // The previous round left a link at LaunchAgents. Removing the tree deletes that link itself
    // and not its target, hence the separate removal of "elsewhere".
    fs::remove_all(home() / "Library");
    fs::remove_all(home() / "elsewhere");
    fs::create_directories(home() / "Library" / "LaunchAgents");
    // Turning off needs an agent to remove, otherwise an empty folder afterwards would show
    // nothing.
    if (!enable) std::ofstream(home() / "Library" / "LaunchAgents" / "app.zindrel.login.plist") << want;
    fs::create_directories(home() / "elsewhere");
    std::ofstream(home() / "elsewhere" / "app.zindrel.login.plist") << "someone else's";
    swapHome = home();
    SetAfterAgentsFolderForTest(swapAgentsForALink);
    const std::string got = message(setLaunchAgent(enable, "app.zindrel.login", "/Applications/Z.app", kLoginArg));
    // The hook is global to the process, so it is cleared right after the one call it is meant
    // for.
    SetAfterAgentsFolderForTest(nullptr);
    EXPECT_EQ(got, "ok");
    EXPECT_EQ(fileText(home() / "elsewhere" / "app.zindrel.login.plist"), "someone else's");
    // Only the planted file may be listed: a temporary written through the link would appear here
    // too.
    EXPECT_EQ(base::outsidetest::NamesIn((home() / "elsewhere").string()), "app.zindrel.login.plist");
    // The folder that was opened received the agent, or lost it, under its new name: what was
    // opened counts, not what the path leads to now.
    EXPECT_EQ(base::outsidetest::NamesIn((home() / "Library" / "LaunchAgents.was").string()),
              enable ? "app.zindrel.login.plist" : "");
    if (enable) {
      EXPECT_EQ(fileText(home() / "Library" / "LaunchAgents.was" / "app.zindrel.login.plist"), want);
    }
  }
}

// The launch agent's folder is reached from the home held, one level at a time by
// name, as start-up holds it: a link the user had at ~/Library when the level was
// named is their layout and is followed; ~/Library or its LaunchAgents folder
// deleted once held, and a link made in its place, is refused, and nothing is written
// or removed where the link leads.
TEST_F(LoginItems, TheLaunchAgentsFolderIsTheLevelHeldFromTheHome) {
  const std::string want = launchAgentText("app.zindrel.login", "/Applications/Z.app", kLoginArg);
  // The first layout has its link before the hold is taken, the other two get theirs afterwards.
  // That order alone decides between following a link at Library and refusing it.
  enum class Layout { UsersLink, LibraryLinkedLater, AgentsLinkedLater };
  const struct {
    const char* name;
    Layout layout;
  } cases[] = {
      {"~/Library a link of the user's when the level is named", Layout::UsersLink},
      {"~/Library deleted once held, a link made there", Layout::LibraryLinkedLater},
      {"LaunchAgents deleted once held, a link made there", Layout::AgentsLinkedLater},
  };
  for (const auto& c : cases) {
    for (const bool enable : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (enable ? ", turned on" : ", turned off"));
      const fs::path library = home() / "Library", mine = home() / "mine", outside = home() / "outside";
      // Library may be a link from an earlier case; remove_all deletes the link without entering
      // it, so the folders it could lead to are cleared by their own names.
      for (const fs::path& p : {library, mine, outside}) fs::remove_all(p);
      fs::create_directories(outside / "LaunchAgents");
      // A file with the agent's own name, so following the link would overwrite or delete it and
      // show in the tree comparison.
      std::ofstream(outside / "LaunchAgents" / "app.zindrel.login.plist") << "someone else's";
      fs::create_directories(c.layout == Layout::UsersLink ? mine / "LaunchAgents" : library / "LaunchAgents");
      if (c.layout == Layout::UsersLink) fs::create_directory_symlink(mine, library);
      const auto outsideTree = base::heldfoldertest::Tree(outside);
      // Start-up's hold.
      const auto held = base::Home().value()->Below("Library/LaunchAgents");
      // The folder must be held before the links are made below. Taken later, the hold would meet
      // a link at Library as if it were the user's own layout.
      ASSERT_TRUE(held->Use());
      if (c.layout == Layout::LibraryLinkedLater) {
        fs::remove_all(library);
        fs::create_directory_symlink(outside, library);
      } else if (c.layout == Layout::AgentsLinkedLater) {
        fs::remove_all(library / "LaunchAgents");
        fs::create_directory_symlink(outside / "LaunchAgents", library / "LaunchAgents");
      }
      const auto st = setLaunchAgent(enable, "app.zindrel.login", "/Applications/Z.app", kLoginArg);
      // Checked before the outcomes and for all three layouts, since a refusal that had already
      // changed something outside would still be wrong.
      EXPECT_EQ(base::heldfoldertest::Tree(outside), outsideTree) << "nothing written or removed where a link leads";
      if (c.layout == Layout::UsersLink) {
        EXPECT_EQ(message(st), "ok");
        // The agent appears behind the user's own link when turned on. When turned off there was
        // none to remove, which counts as success.
        EXPECT_EQ(fs::exists(mine / "LaunchAgents" / "app.zindrel.login.plist"), enable);
        if (enable) {
          EXPECT_EQ(fileText(mine / "LaunchAgents" / "app.zindrel.login.plist"), want);
        }
      } else {
        // Such a refusal carries the level's own words instead of the usual "mkdir" or "open"
        // message.
        EXPECT_NE(message(st).find("a link is in its place"), std::string::npos) << message(st);
      }
    }
  }
  fs::remove_all(home() / "Library");
}

// The launch agent against every hostile kind, turned on and off again, the kind
// there before it is first turned on or put there after: nothing blocks, nothing
// outside changes, and only a folder in its place keeps it from being written. The
// row is the row of docs/files.md that names this file.
constexpr const char* kLaunchAgentRow = "~/Library/LaunchAgents/<label>.plist";
TEST_F(LoginItems, EveryHostileKindAtTheLaunchAgent) {
  namespace hf = base::hostilefiletest;
  const fs::path file = home() / "Library" / "LaunchAgents" / "app.zindrel.login.plist";
  const std::string want = launchAgentText("app.zindrel.login", "/Applications/Z.app", kLoginArg);
  for (hf::Kind kind : hf::kAllKinds) {
    for (hf::Moment moment : hf::kMoments) {
      SCOPED_TRACE(std::string(hf::Name(kind)) + ", " + std::string(hf::Name(moment)));
      // Each pair of kind and moment starts from an empty folder, so nothing planted earlier
      // carries over.
      fs::remove_all(file.parent_path());
      fs::create_directories(file.parent_path());
      hf::Planted planted(kind, file.string(), 1 << 20, moment, want);
      std::string first, on, off, text;
      // Meet is given two steps: a first write, then a write, a read and a removal. Each problem
      // it returns becomes a failure of its own.
      for (const std::string& p : planted.Meet(
               [&] { first = message(setLaunchAgent(true, "app.zindrel.login", "/Applications/Z.app", kLoginArg)); },
               [&] {
                 on = message(setLaunchAgent(true, "app.zindrel.login", "/Applications/Z.app", kLoginArg));
                 // Read between turning on and off, because the removal takes the file away. If no
                 // regular file is there, the text stays empty and the comparison below fails.
                 if (auto t = base::ReadRegularFile(file.string(), 1 << 20)) text = *t;
                 off = message(setLaunchAgent(false, "app.zindrel.login", "", ""));
               },
               kLaunchAgentRow))
        ADD_FAILURE() << p;
      // A rename cannot put a file in place of a folder, so the write fails, and the folder must
      // still be there after the attempted removal.
      if (kind == hf::Kind::Folder) {
        // A folder put there after the first write did not hinder that write; one that was there
        // before it did.
        EXPECT_EQ(first == "ok", moment == hf::Moment::AfterLoad) << first;
        EXPECT_NE(on, "ok");
        EXPECT_NE(off, "ok");
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(file)));
        continue;
      }
      EXPECT_EQ(first, "ok");
      EXPECT_EQ(on, "ok");
      EXPECT_EQ(text, want);
      EXPECT_EQ(off, "ok");
      // Uses symlink_status because a plain existence check follows links and would overlook a
      // dangling link left at the name.
      EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
    }
  }
}

// Compares whole sets, so a further row that names this test file fails here until the test covers
// it.
TEST(LaunchAgentFiles, TheTableHoldsTheRowTheMapGivesIt) {
  EXPECT_EQ(base::hostilefiletest::MapRowsOf(ZR_SOURCE_DIR, "ruvi/internal/darwin/loginitems_test.cpp"),
            std::set<std::string>{kLaunchAgentRow});
}

class LoginItemsDeathTest : public ::testing::Test {
 protected:
  // In this style the child process runs the test program afresh instead of continuing from a
  // fork, which suits code that loads libraries once per process.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Without the ServiceManagement library the launch agent carries the login item.
TEST_F(LoginItemsDeathTest, WithoutTheServiceALaunchAgentIsUsed) {
  // Without this library the class lookup for SMAppService finds nothing, mainAppService returns
  // nil, and the controller turns to the launch agent.
  const auto dir = testing::StandinsWithout("NOSM", {"libServiceManagement.so"});
  // The child sends its findings as one line on standard error, which the parent matches as a
  // whole. There, "service=0" confirms that the fallback was really in use, "seen=1" that both
  // OpenAtLogin and the disk show the agent, and "again=1" that turning off twice succeeds.
  EXPECT_EXIT(
      {
        ::setenv("ZR_STANDIN_DIR", dir.c_str(), 1);
        const base::TempDir home("zr-darwin-nosm");
        ::setenv("HOME", home.path.c_str(), 1);
        const fs::path bundle = home.path / "Zindrel.app";
        const fs::path agent = home.path / "Library/LaunchAgents/app.zindrel.login.plist";
        fs::create_directories(bundle / "Contents");
        load();
        usertest::setMain(bundle.c_str());
        Backend be;
        auto& ctl = be.App();
        const bool service = static_cast<bool>(mainAppService());
        const bool on = ctl.SetOpenAtLogin(true, "app.zindrel.login", "Zindrel", kLoginArg).has_value();
        const bool seen = ctl.OpenAtLogin("app.zindrel.login", "", "") && fs::exists(agent);
        const bool off = ctl.SetOpenAtLogin(false, "app.zindrel.login", "Zindrel", kLoginArg).has_value();
        const bool offAgain = ctl.SetOpenAtLogin(false, "app.zindrel.login", "Zindrel", kLoginArg).has_value();
        const bool gone = !ctl.OpenAtLogin("app.zindrel.login", "", "") && !fs::exists(agent);
        std::fprintf(stderr, "service=%d on=%d seen=%d off=%d again=%d gone=%d\n", service, on, seen, off, offAgain,
                     gone);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "service=0 on=1 seen=1 off=1 again=1 gone=1");
  testing::DropStandins("NOSM", dir);
}

}  // namespace
}  // namespace ruvi::darwin
