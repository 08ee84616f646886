/*
 * Runs the updater against a synthetic bundle in a temporary folder and a local web server, from
 * the decision whether updates are enabled through the feed check and the downloads to the swap
 * and the recovery after an interrupted one. Most tests publish an archive and perhaps a delta,
 * bend one thing, run a check or an installation, and then compare whole folder trees and the list
 * of requests made. Failures in the swap are injected through hooks that are plain function
 * pointers, so their counters and planted actions are variables of this file, which a test sets
 * before the call. Things that would spoil the test process itself, such as a kill, a changed user
 * or a file size limit, happen in child processes, whose scenarios are registered by name at the
 * end.
 */
#include "ruvi/updater.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/httptest.hpp"
#include "base/killtest.hpp"
#include "base/log.hpp"
#include "ruvi/backend.hpp"
#include "ruvi/internal/update/archive.hpp"
#include "ruvi/internal/update/delta_test.hpp"
#include "ruvi/internal/update/update_test.hpp"
#include "ruvi/launch.hpp"
#include "ruvi/modules.hpp"
#include "ruvi/runtime_test.hpp"
#include "ruvi/updater_test.hpp"

namespace ruvi {
namespace {

using namespace std::chrono_literals;
using update::test::MakeArchive;
// The installed bundle, the feed and their names (D, F, L, DeltaWriter, SigningKey).
using namespace updatertest;

// Collects log lines for one scope.
struct updLog {
  // The sink and Has both take it, so a line logged on another thread cannot race a search.
  std::mutex mu;
  std::vector<std::string> lines;
  // The sink that was in place before, put back by the destructor; with two of these objects
  // alive, the later one must go first or the wrong sink is restored.
  base::LogSink old;
  updLog() {
    // The sink captures this, so the object must stay where it was made for as long as the sink is
    // installed.
    old = base::SetLogSink([this](std::string_view l) {
      std::lock_guard lock(mu);
      lines.emplace_back(l);
    });
  }
  // Must run before lines and mu are gone, which holds as members are destroyed after the
  // destructor's body.
  ~updLog() { base::SetLogSink(old); }
  bool Has(std::string_view part) {
    std::lock_guard lock(mu);
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != l.npos; });
  }
};

// ---- whether an installation may update itself ----

TEST(UpdateEnabled, Conditions) {
  // A row starts from a world in which updates are enabled and changes one condition of it; a null
  // change leaves the world as it is.
  struct row {
    const char* name;
    std::function<void(updWorld&, internal::BuildSettings&, internal::UpdaterStart&)> change;
    const char* env;  // RUVI_ENV
    bool enabled;
  };
  // The first row changes nothing and must be enabled, which shows that a later false comes from
  // that row's own change. The empty marker appears three times: with no RUVI_ENV given and with
  // "Production" it disables updates, with exactly "production" they are on again.
  const row rows[] = {
      {"release build in a bundle", nullptr, nullptr, true},
      {"no feed", [](auto&, auto& s, auto&) { s.UpdateFeed.clear(); }, nullptr, false},
      {"no key", [](auto&, auto& s, auto&) { s.UpdateKey.clear(); }, nullptr, false},
      {"development build", [](auto&, auto&, auto& st) { st.marker = ""; }, nullptr, false},
      {"development build in production", [](auto&, auto&, auto& st) { st.marker = ""; }, "production", true},
      {"development build, RUVI_ENV not exact", [](auto&, auto&, auto& st) { st.marker = ""; }, "Production", false},
      {"bare executable",
       [](updWorld& w, auto&, auto& st) {
         // Three folders above bin/foo lies outside the temporary folder altogether, so no folder
         // ending in ".app" is found there.
         updWrite(w.dir.path / "bin/foo", "x", fs::perms(0755));
         st.executable = (w.dir.path / "bin/foo").string();
       },
       nullptr, false},
      {"bundle suffix in other letter case",
       [](updWorld& w, auto&, auto& st) {
         // The layout is that of a bundle in all but the letters of the suffix, so the row fails
         // if ".app" is ever compared without regard to case.
         updWrite(w.apps / "Bar.APP/Contents/MacOS/bar", "x", fs::perms(0755));
         st.executable = (w.apps / "Bar.APP/Contents/MacOS/bar").string();
       },
       nullptr, false},
      {"executable reached through a link",
       [](updWorld& w, auto&, auto& st) {
         // Going three folders up from the link's own path finds no bundle; the row passes only
         // when the link is resolved to the executable inside the bundle first.
         fs::create_symlink(w.bundle / "Contents/MacOS/foo", w.dir.path / "foo-link");
         st.executable = (w.dir.path / "foo-link").string();
       },
       nullptr, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    updWorld w;
    auto s = internal::buildSettings();
    auto st = internal::updaterStart();
    // The change works on copies, which are put in place together afterwards, so a row may alter
    // the settings, the start-time executable and the files on disk in whatever order it likes.
    if (r.change) r.change(w, s, st);
    internal::setBuildSettings(s);
    internal::setUpdaterStart(st);
    testing::EnvVar env("RUVI_ENV", r.env);
    EXPECT_EQ(Updater.Enabled(), r.enabled);
    for (const auto& n : updNames(w.apps)) EXPECT_FALSE(n.starts_with(".")) << n;  // the probe folder is gone again
    // The decision is made from local facts: the server sees no request whether the row is enabled
    // or not.
    EXPECT_TRUE(w.Requests().empty());
  }
}

// A complete and newer update is published, so the empty marker is the one reason for the error.
// That no request arrives shows the check asks Enabled before it touches the network.
TEST(UpdateEnabled, DisabledBuildChecksNothing) {
  updWorld w;
  w.Publish(MakeArchive(updNewEntries()));
  internal::setUpdaterStart(internal::UpdaterStart{(w.bundle / "Contents/MacOS/foo").string(), ""});
  testing::EnvVar env("RUVI_ENV", nullptr);
  auto u = w.Check();
  ASSERT_FALSE(u);
  EXPECT_TRUE(u.error().Is(ErrUpdatesDisabled));
  EXPECT_EQ(u.error().Message(), "ruvi: updates are not enabled for this build");
  EXPECT_TRUE(w.Requests().empty());
}

// Two bundles differ only in whether the folder around them may be written, which the child must
// report as disabled and enabled. A child process is used because a change of user could not be
// taken back in the test process.
TEST(UpdateEnabled, UnwritableParentIsNotEnabled) {
  testing::TempDir dir;
  // Another user must be able to pass through this folder to reach the bundles; without it both
  // would come out as disabled when the tests run as root.
  fs::permissions(dir.path, fs::perms(0755));
  const fs::path locked = dir.path / "locked", open = dir.path / "open";
  updWrite(locked / "Foo.app/Contents/MacOS/foo", "x", fs::perms(0755));
  updWrite(open / "Bar.app/Contents/MacOS/bar", "x", fs::perms(0755));
  // Run as root, the child becomes another user, for whom a folder of root's is
  // not writable; otherwise the folder loses its write permission.
  const bool root = ::geteuid() == 0;
  // As root, 0755 leaves the folder writable for its owner alone, which the child no longer is. As
  // an ordinary user the child stays the owner, so the write permission itself has to go.
  fs::permissions(locked, fs::perms(root ? 0755 : 0555));
  fs::permissions(open, fs::perms(root ? 0777 : 0755));
  // UPD_DROP is passed empty instead of being left out: the child builds a string from what getenv
  // returns, and a null pointer there would be undefined behaviour.
  auto r = testing::RunChild("update-unwritable", {{"UPD_LOCKED", (locked / "Foo.app/Contents/MacOS/foo").string()},
                                                   {"UPD_OPEN", (open / "Bar.app/Contents/MacOS/bar").string()},
                                                   {"UPD_DROP", root ? "1" : ""}});
  // Given back before the temporary folder is removed, as an entry cannot be deleted from a folder
  // that may not be written. It also comes before the expectations, so a failed one changes
  // nothing about it.
  fs::permissions(locked, fs::perms(0755));
  EXPECT_EQ(r.output, "locked false\nopen true\n");
  // The probe that succeeded, made as the other user, has also taken its folder away again.
  EXPECT_EQ(updNames(open), std::vector<std::string>{"Bar.app"});
}

int updChildUnwritable() {
  // The group is changed first: once the user is no longer root, the process would not be allowed
  // to change its group any more.
  if (std::string(std::getenv("UPD_DROP")) == "1" && (::setgid(65534) != 0 || ::setuid(65534) != 0))
    return testing::Say("setuid failed"), 1;
  // With a feed, a key and the marker "1" all present, the folder beside the bundle is what
  // remains to decide the answer. The address is not fetched, as the child asks Enabled and makes
  // no check.
  auto s = internal::buildSettings();
  s.UpdateFeed = "https://example.com/feed.json";
  s.UpdateKey = SigningKey().PublicBase64();
  internal::setBuildSettings(s);
  for (const char* which : {"locked", "open"}) {
    // The parent passes one variable for each name: "locked" gives UPD_LOCKED and "open" gives
    // UPD_OPEN. The order of the loop is the order of the lines the parent compares.
    const std::string var = std::string("UPD_") + (which[0] == 'l' ? "LOCKED" : "OPEN");
    internal::setUpdaterStart(internal::UpdaterStart{std::getenv(var.c_str()), "1"});
    testing::Say(std::string(which) + (Updater.Enabled() ? " true" : " false"));
  }
  return 0;
}

// The look whether the installation may write beside the bundle, killed at each
// removal it makes in turn: what the kill left beside the bundle is taken by the
// next start's finishing of interrupted installations, and nothing else there goes.
TEST(UpdateEnabled, AKilledProbeLeavesNothingBesideTheBundleAfterTheNextStart) {
  updWorld w;
  updWrite(w.apps / "Other.app/Contents/MacOS/other", "x", fs::perms(0755));
  fs::create_directories(w.apps / ".ruvi-update-Ab12Cd");  // not this bundle's name: someone else's
  // Compared by name after each kill, so both a folder left over and a neighbour wrongly removed
  // would show.
  const auto before = updNames(w.apps);
  // The action is run again and again, killed one removal later each time, and the last function
  // looks at the folder after each kill. The world is shared between the rounds, so a leftover
  // that one round fails to clear would also fail the rounds after it.
  const int kills = base::killtest::KillAtEachCall(
      base::killtest::kRemovals, [] { (void)Updater.Enabled(); },
      [&](int n) {
        SCOPED_TRACE(fmt::format("killed at removal {}", n));
        cleanUpdateLeftovers();
        EXPECT_EQ(updNames(w.apps), before);
      });
  // With no kill at all the comparison above would never have run, and the test would pass without
  // having looked at anything.
  EXPECT_GE(kills, 1) << "the probe removes what it made";
  // Left alone, the probe succeeds here, so the rounds above interrupted one that would have
  // reached its end.
  EXPECT_TRUE(Updater.Enabled());
}

// ---- the feed check ----

// first followed by n times ".1".
std::string dottedVersion(std::string first, int n) {
  // Each round adds two bytes, so 127 rounds add 254: "20" grows to 256 bytes, the longest version
  // accepted, and "200" to 257, the shortest one refused.
  for (int i = 0; i < n; ++i) first += ".1";
  return first;
}

TEST(UpdateCheck, Feeds) {
  struct row {
    const char* name;
    std::function<void(json&)> change;  // of the complete 1.1 feed
    std::string error;                  // "" for success; "prefix*" matches a beginning
    bool update;
  };
  // The unchanged feed offers 1.1 to a running 1.0. Equal and older versions are a success without
  // an update, not an error. For the size limit the notes alone fill kFeedLimit, so the JSON
  // around them takes the feed past it; the version of half a MiB stays below that limit, so the
  // rule on the version's length must be what refuses it.
  const row rows[] = {
      {"newer and complete", nullptr, "", true},
      {"the running version", [](json& f) { f["version"] = "1.0"; }, "", false},
      {"the running version with a \"v\"", [](json& f) { f["version"] = "v1.0"; }, "", false},
      {"an older version with a delta (a downgrade)", [](json& f) { f["version"] = "0.9"; }, "", false},
      {"no signature", [](json& f) { f.erase("signature"); }, "ruvi: checking for updates: incomplete manifest", false},
      {"no address", [](json& f) { f["url"] = ""; }, "ruvi: checking for updates: incomplete manifest", false},
      {"no version", [](json& f) { f.erase("version"); }, "ruvi: checking for updates: incomplete manifest", false},
      {"more than 1 MiB", [](json& f) { f["notes"] = std::string(kFeedLimit, 'n'); }, "ruvi: checking for updates: *",
       false},
      {"a member of the wrong type", [](json& f) { f["size"] = "12"; }, "ruvi: checking for updates: *", false},
      {"a version of 256 bytes", [](json& f) { f["version"] = dottedVersion("20", 127); }, "", true},
      {"a version of 257 bytes, too long to keep as skipped",
       [](json& f) { f["version"] = dottedVersion("200", 127); },
       "ruvi: checking for updates: the version is longer than 256 bytes", false},
      {"a version of half a MiB", [](json& f) { f["version"] = "2" + std::string(kFeedLimit / 2, 'a'); },
       "ruvi: checking for updates: the version is longer than 256 bytes", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    updWorld w;
    // Publishing also serves the complete feed; the changed one has to be served afterwards to
    // take its place.
    json feed = w.Publish(MakeArchive(updNewEntries()), updDelta());
    if (r.change) r.change(feed);
    w.ServeFeed(feed);
    auto u = w.Check();
    if (!r.error.empty()) {
      ASSERT_FALSE(u);
      const auto& msg = u.error().Message();
      if (r.error.ends_with('*')) {
        EXPECT_TRUE(msg.starts_with(r.error.substr(0, r.error.size() - 1))) << msg;
        // The row's prefix would also match this message, so a feed that is too large or has a
        // wrong type could otherwise pass as one that merely lacks a member.
        EXPECT_NE(msg, "ruvi: checking for updates: incomplete manifest");
      } else {
        EXPECT_EQ(msg, r.error);
      }
    } else {
      ASSERT_TRUE(u) << u.error().Message();
      // A success has two forms: a result holding an update, and a result holding none when the
      // running version is current.
      EXPECT_EQ(u->has_value(), r.update);
    }
    // Checking downloads nothing but the feed.
    EXPECT_EQ(w.Requests(), std::vector<std::string>{"/feed.json"});
  }
}

TEST(UpdateCheck, TheUpdateKeepsWhatTheInstallationNeeds) {
  updWorld w;
  json feed = w.Publish(MakeArchive(updNewEntries()), updDelta());
  auto u = w.Offered();
  ASSERT_TRUE(u);
  EXPECT_EQ(u->Version, "1.1");
  EXPECT_EQ(u->Notes, "# 1.1\n- faster");
  // Counted from midnight UTC of 2 January 2026, to which 3 hours, 4 minutes and 5 seconds are
  // added.
  EXPECT_EQ(u->Date, std::chrono::sys_days(std::chrono::year(2026) / 1 / 2) + 3h + 4min + 5s);
  EXPECT_EQ(u->current, "1.0");
  EXPECT_EQ(u->key, w.key.PublicBase64());
  EXPECT_EQ(u->manifest.URL, feed["url"].get<std::string>());
  // Deltas are looked up by the version they start from, which is the running 1.0 and not the
  // offered 1.1.
  ASSERT_NE(u->manifest.Delta("1.0"), nullptr);

  // Readable to a person but not RFC 3339. The check must still offer the update, since the date
  // is only shown and decides nothing here, and Date falls back to the epoch.
  feed["date"] = "2 January 2026";
  w.ServeFeed(feed);
  u = w.Offered();
  ASSERT_TRUE(u);
  EXPECT_EQ(u->Date, std::chrono::system_clock::time_point{});
}

// Nothing is served at first, which gives the 404; then the route answers 500. Both messages name
// the address and the status, and both carry the prefix of the check.
TEST(UpdateCheck, MissingFeed) {
  updWorld w;
  auto u = w.Check();
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().Message(), "ruvi: checking for updates: GET " + w.srv.URL("/feed.json") + ": 404 Not Found");
  // The body is valid JSON on purpose: the message must speak of the status, so the status has to
  // be judged before the body is parsed.
  w.Route("/feed.json", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content("{}", "application/json");
  });
  u = w.Check();
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().Message(),
            "ruvi: checking for updates: GET " + w.srv.URL("/feed.json") + ": 500 Internal Server Error");
}

// A feed address naming "{version}" is the newest published release's.
// Points the code-hosting service at a local server for one scope.
struct updService {
  std::string origin;
  // Member initialisers run before the constructor's body, so these hold the values from before
  // the change. They are views and own no text.
  std::string_view oldWeb = update::webOrigin, oldAPI = update::apiBase;
  // Both variables are given the member and not the parameter, which has been moved from by then.
  // The text they refer to therefore lives as long as this object, whose destructor puts the old
  // values back.
  explicit updService(std::string o) : origin(std::move(o)) { update::webOrigin = update::apiBase = origin; }
  ~updService() {
    update::webOrigin = oldWeb;
    update::apiBase = oldAPI;
  }
};

TEST(UpdateCheck, TaggedFeedIsResolvedThroughTheReleases) {
  updWorld w;
  updService service(w.srv.URL(""));
  const std::string& origin = service.origin;
  // The list starts with a draft and a prerelease of 1.2, which must both be passed over. The
  // first release left is v1.1, and the v written in the feed address accounts for the v of the
  // tag, so "v{version}" becomes "v1.1".
  w.Route("/repos/acme/foo/releases", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"([{"tag_name":"v1.2","draft":true},{"tag_name":"v1.2-rc1","prerelease":true},)"
                    R"({"tag_name":"v1.1"},{"tag_name":"v1.0"}])",
                    "application/json");
  });
  json feed = w.Publish(MakeArchive(updNewEntries()));
  w.Serve("/acme/foo/releases/download/v1.1/update.json", feed.dump());
  w.Settings([&](auto& s) { s.UpdateFeed = origin + "/acme/foo/releases/download/v{version}/update.json"; });
  auto u = w.Offered();
  ASSERT_TRUE(u);
  EXPECT_EQ(u->Version, "1.1");
  // The version alone would not prove the resolving, as the same feed is also served at its usual
  // address; the request for the release's own path does.
  EXPECT_TRUE(w.Requested("/acme/foo/releases/download/v1.1/update.json"));
}

// ---- the getter ----

TEST(UpdateGetter, OnlyHTTPSOrLoopback) {
  struct row {
    std::string address;
    bool allowed;
  };
  const row rows[] = {
      {"https://example.com/feed.json", true},  {"HTTPS://example.com/feed.json", true},
      {"http://example.com/feed.json", false},  {"http://127.0.0.1:8080/feed.json", true},
      {"http://127.200.0.9/feed.json", true},   {"http://[::1]:8080/feed.json", true},
      {"http://[::1]/feed.json", true},         {"http://localhost/feed.json", true},
      {"http://localhost:9/feed.json", true},   {"http://LOCALHOST/feed.json", false},
      {"http://128.0.0.1/feed.json", false},    {"http://[::2]/feed.json", false},
      {"http://localhost.example.com/", false}, {"ftp://127.0.0.1/feed.json", false},
      {"http://[::ffff:127.0.0.1]/feed.json", true}, {"file:///etc/passwd", false},
  };
  for (const auto& r : rows) {
    auto st = downloadAllowed(r.address);
    EXPECT_EQ(bool(st), r.allowed) << r.address;
    if (!st) {
      EXPECT_EQ(st.error().Message(), "refusing to download " + r.address + ": updates need HTTPS");
    }
  }
  // Text without a scheme may fail in the parser with a message of its own, so just the refusal is
  // expected here.
  EXPECT_FALSE(downloadAllowed("no address"));

  // Refused before any connection is tried.
  const auto before = std::chrono::steady_clock::now();
  auto body = httpGet(base::Context::Background(), "http://example.com/feed.json");
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().Message(), "refusing to download http://example.com/feed.json: updates need HTTPS");
  // A name look-up or a connection attempt would usually take longer; the bound is a sign that the
  // refusal comes from the address alone.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 100ms);

  updWorld w;
  w.Serve("/x", "body");
  // The same server is reached under its own address and under the name localhost, so the rule is
  // tried with connections that really happen as well as on bare addresses.
  for (const auto& a : {w.srv.URL("/x"), "http://localhost:" + std::to_string(w.srv.Port()) + "/x"}) {
    auto b = httpGet(base::Context::Background(), a);
    ASSERT_TRUE(b) << a << ": " << b.error().Message();
    EXPECT_EQ(*update::ReadAtMost(**b, 100), "body");
  }
}

TEST(UpdateGetter, SendsItsUserAgentAndNothingElse) {
  updWorld w("0.8.1");
  w.Serve("/x", "body");
  ASSERT_TRUE(httpGet(base::Context::Background(), w.srv.URL("/x")));
  auto h = w.HeadersOf("/x");
  // Headers may occur more than once, and find would show one of them; the count rules out a
  // second User-Agent beside the expected one.
  EXPECT_EQ(h.count("User-Agent"), 1u);
  // The version the world was made with, 0.8.1, comes back in the second part, so that part
  // follows the running version.
  EXPECT_EQ(h.find("User-Agent")->second, "Ruvi/0.5.5 Zindrel/0.8.1");
  // The rest is the client's own (and the test server's notes of the connection).
  for (const auto& [name, value] : h) {
    static const std::set<std::string> known = {"Host",        "User-Agent",  "Accept",     "Accept-Encoding",
                                                "REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"};
    EXPECT_TRUE(known.contains(name)) << name << ": " << value;
  }
}

TEST(UpdateGetter, RedirectsAreHeldToTheSameRule) {
  updWorld w;
  w.Serve("/data", "moved here");
  // The target is a path without a host, which the client has to complete from the address it
  // asked before it can judge it.
  w.Route("/hop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/data"); });
  // The first request goes to a loopback host and is allowed. The refusal must come from the
  // redirect's target, and its message names that target instead of the address first asked for.
  w.Route("/away", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("http://example.com:1/feed.json");
  });
  auto b = httpGet(base::Context::Background(), w.srv.URL("/hop"));
  ASSERT_TRUE(b) << b.error().Message();
  EXPECT_EQ(*update::ReadAtMost(**b, 100), "moved here");

  b = httpGet(base::Context::Background(), w.srv.URL("/away"));
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().Message(), "refusing to download http://example.com:1/feed.json: updates need HTTPS");

  // The same redirect, now met by the feed check: the getter's message must come through whole
  // behind the check's prefix.
  w.Route("/feed.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("http://example.com:1/feed.json");
  });
  auto u = w.Check();
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().Message(),
            "ruvi: checking for updates: refusing to download http://example.com:1/feed.json: updates need HTTPS");
}

// ---- installing ----

TEST(UpdateInstall, DeltaBuildsTheNewBundle) {
  updWorld w;
  const std::string archive = MakeArchive(updNewEntries());
  const std::string delta = updDelta();
  w.Publish(archive, delta);
  auto u = w.Offered();
  ASSERT_TRUE(u);
  updProgress p;
  auto st = u->Install(base::Context::Background(), p.fn());
  ASSERT_TRUE(st) << st.error().Message();
  // What the delta builds from the installed bundle is compared with the contents of the full
  // archive, so both ways must end in the same tree.
  EXPECT_EQ(updTree(w.bundle), updArchiveTree(archive));
  // A delta that fails is replaced by the archive without an error, so the result alone would not
  // show which of the two was used.
  EXPECT_FALSE(w.Requested(updWorld::kArchive));
  ASSERT_FALSE(p.reports.empty());
  // The progress of a delta counts against the delta's size, not against that of the archive it
  // saves downloading.
  EXPECT_EQ(p.reports.back().done, std::int64_t(delta.size()));
  EXPECT_EQ(p.reports.back().total, std::int64_t(delta.size()));
  EXPECT_TRUE(w.Clean());
}

TEST(UpdateInstall, ArchiveWithoutDeltaTakesTheBundlesPlace) {
  updWorld w;
  // Its name inside the archive does not matter.
  const std::string archive = MakeArchive(updNewEntries("Foo 1.1.app"));
  w.Publish(archive);
  auto u = w.Offered();
  ASSERT_TRUE(u);
  ASSERT_TRUE(u->Install(base::Context::Background()));
  EXPECT_EQ(updTree(w.bundle), updArchiveTree(archive));
  EXPECT_TRUE(w.Clean());
}

TEST(UpdateInstall, FailedDeltaFallsBackToTheArchive) {
  struct row {
    const char* name;
    std::function<std::string(const SigningKey&, json& feed)> delta;  // served; may change the feed's offer
  };
  // The rows fail at later and later points: the signature does not match; the signature is good
  // but the contents cannot be read; the delta is readable but starts from 0.9; the versions fit
  // but a source file is not in the installed bundle. Where the bytes differ from the published
  // delta, size and signature are made anew, so that the download itself passes and the intended
  // point is reached.
  const row rows[] = {
      {"signed by another key",
       [](const SigningKey&, json& f) {
         f["deltas"][0]["signature"] = SigningKey().SignFile(updDelta());
         return updDelta();
       }},
      {"damaged",
       [](const SigningKey& k, json& f) {
         std::string bad = DeltaWriter::Assemble("not deflate at all", "");
         f["deltas"][0]["size"] = bad.size();
         f["deltas"][0]["signature"] = k.SignFile(bad);
         return bad;
       }},
      {"built for another version",
       [](const SigningKey& k, json& f) {
         std::string other = DeltaWriter("0.9", "1.1").Literal("Contents/Info.plist", "x").Bytes();
         f["deltas"][0]["size"] = other.size();
         f["deltas"][0]["signature"] = k.SignFile(other);
         return other;
       }},
      {"missing patch source",
       [](const SigningKey& k, json& f) {
         std::string other = DeltaWriter("1.0", "1.1").Unchanged("Contents/nothing", "Contents/nothing", "x").Bytes();
         f["deltas"][0]["size"] = other.size();
         f["deltas"][0]["signature"] = k.SignFile(other);
         return other;
       }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    updWorld w;
    const std::string archive = MakeArchive(updNewEntries());
    json feed = w.Publish(archive, updDelta());
    // The row's function both returns the bytes to serve and edits the feed, so the feed can be
    // served only after this call.
    w.Serve(updWorld::kDelta, r.delta(w.key, feed));
    w.ServeFeed(feed);
    auto u = w.Offered();
    ASSERT_TRUE(u);
    // Installed after the check, so the line looked for below can come from nothing but the
    // installation.
    updLog log;
    updProgress p;
    auto st = u->Install(base::Context::Background(), p.fn());
    ASSERT_TRUE(st) << st.error().Message();
    EXPECT_TRUE(log.Has("ruvi: downloading the whole update, as its delta update failed: "));
    EXPECT_EQ(updTree(w.bundle), updArchiveTree(archive));
    EXPECT_TRUE(w.Requested(updWorld::kArchive));
    // The archive's reports count from 0 again, up to its own size.
    const auto size = std::int64_t(archive.size());
    // The total passed with each report tells the two downloads apart, which works as long as the
    // delta and the archive differ in size.
    auto first = std::find_if(p.reports.begin(), p.reports.end(), [&](const updReport& x) { return x.total == size; });
    ASSERT_NE(first, p.reports.end());
    EXPECT_NE(first, p.reports.begin());  // after the delta's
    for (auto it = first; it != p.reports.end(); ++it) EXPECT_LE(it->done, size);
    EXPECT_EQ(p.reports.back().done, size);
    EXPECT_TRUE(w.Clean());
  }
}

// A cancelled delta is no failed delta: the installation must end with the cancellation and
// neither log a fallback nor ask for the archive, or a user who cancels would see a second, larger
// download start.
TEST(UpdateInstall, CancelledDeltaStopsThere) {
  updWorld w;
  const std::string delta = updDelta();
  w.Publish(MakeArchive(updNewEntries()), delta);
  // The delta's first bytes arrive, then the server holds the rest back.
  w.Route(updWorld::kDelta, [&w, delta](const httplib::Request&, httplib::Response& res) {
    // The full length is announced but 100 bytes are sent, so the client goes on waiting for the
    // rest, and the download cannot end in the ordinary way before the cancellation reaches it.
    res.set_content_provider(delta.size(), "application/octet-stream",
                             [&w, delta](std::size_t off, std::size_t, httplib::DataSink& sink) {
                               if (off == 0) return sink.write(delta.data(), 100);
                               // Blocks the server's thread until the test world lets it go;
                               // returning false then breaks the response off instead of
                               // completing it.
                               w.srv.WaitReleased();
                               return false;
                             });
  });
  auto u = w.Offered();
  ASSERT_TRUE(u);
  const auto before = updTree(w.bundle);
  auto [ctx, cancel] = base::Context::Background().WithCancel();
  updProgress p;
  // Called at the first progress report, which comes on the installing thread after some bytes
  // have been read, so the cancellation always falls in the middle of the download without any
  // waiting in the test.
  p.onFirst = cancel;
  updLog log;
  auto st = u->Install(ctx, p.fn());
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(base::ErrCanceled)) << st.error().Message();
  EXPECT_TRUE(st.error().Message().starts_with("ruvi: installing the update: downloading: ")) << st.error().Message();
  EXPECT_FALSE(w.Requested(updWorld::kArchive));
  EXPECT_FALSE(log.Has("delta update failed"));
  EXPECT_EQ(updTree(w.bundle), before);
  EXPECT_TRUE(w.Clean());
}

TEST(UpdateInstall, FailuresLeaveTheBundleAsItWas) {
  struct row {
    const char* name;
    std::function<void(updWorld&, json& feed, const std::string& archive)> change;
    std::string error;  // after "ruvi: installing the update: "; "prefix*" matches a beginning
    // False for the rows whose size is refused before a request is made; the other rows must have
    // got as far as asking for the archive.
    bool archiveAsked = true;
  };
  // The feed says 1024 bytes while n are served, and the signature is left alone. The expected
  // message is about the count, so the count is compared before the signature: 512 is too short,
  // and 1025 is the most a download of 1024 reads, just enough to notice the excess.
  auto serveSized = [](std::size_t n) {
    return [n](updWorld& w, json& f, const std::string&) {
      f["size"] = 1024;
      w.Serve(updWorld::kArchive, std::string(n, 'a'));
    };
  };
  // Size and signature are made for exactly these entries, so the download is accepted and the
  // contents must cause the failure.
  auto archiveOf = [](std::vector<update::test::Entry> entries) {
    return [entries](updWorld& w, json& f, const std::string&) {
      const std::string a = MakeArchive(entries);
      w.Serve(updWorld::kArchive, a);
      f["size"] = a.size();
      f["signature"] = w.key.SignFile(a);
    };
  };
  // In the order of the rows: faults of the signature, of the transfer, of the announced size, and
  // of the contents of a correctly signed archive. The last group shows that a good signature does
  // not spare an archive the checks on its shape: it must hold one top-level folder ending in
  // ".app" and no name leading out.
  const row rows[] = {
      {"one byte flipped",
       [](updWorld& w, json&, const std::string& a) {
         std::string b = a;
         // One bit changes and the length does not, so the archive passes the count and is stopped
         // by the signature.
         b[b.size() / 2] ^= 1;
         w.Serve(updWorld::kArchive, b);
       },
       "the update is not signed with the app's key"},
      {"signed by another key", [](updWorld&, json& f, const std::string& a) { f["signature"] = SigningKey().SignFile(a); },
       "the update is not signed with the app's key"},
      {"no valid signature", [](updWorld&, json& f, const std::string&) { f["signature"] = "c2lnbmF0dXJl"; },
       "the update is not signed with the app's key"},
      {"cut short by the server",
       [](updWorld& w, json& f, const std::string&) {
         // Unlike the next row, the response itself breaks off: 1024 bytes are announced and 512
         // sent, so the error comes from the transfer and not from the comparison of the count.
         f["size"] = 1024;
         w.Route(updWorld::kArchive, [](const httplib::Request&, httplib::Response& res) {
           res.set_content_provider(1024, "application/octet-stream",
                                    [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                      sink.write(std::string(512, 'a').data(), 512);
                                      return false;
                                    });
         });
       },
       "downloading: *"},
      {"shorter than signed", serveSized(512), "downloaded 512 bytes, want 1024"},
      {"one byte too many", serveSized(1025), "downloaded 1025 bytes, want 1024"},
      {"size 0", [](updWorld&, json& f, const std::string&) { f["size"] = 0; }, "invalid size 0", false},
      {"size above 1 GiB", [](updWorld&, json& f, const std::string&) { f["size"] = kMaxUpdateSize + 1; },
       "invalid size 1073741825", false},
      {"negative size", [](updWorld&, json& f, const std::string&) { f["size"] = -5; }, "invalid size -5", false},
      {"two top-level folders", archiveOf({D("Foo.app/"), F("Foo.app/x", "x"), D("Bar.app/")}),
       "the update holds no app bundle"},
      {"a top-level file", archiveOf({F("README", "x")}), "the update holds no app bundle"},
      {"a top-level file named like a bundle", archiveOf({F("Foo.app", "x")}), "the update holds no app bundle"},
      {"a top-level link named like a bundle", archiveOf({L("Foo.app", ".")}), "the update holds no app bundle"},
      {"a folder not named like a bundle", archiveOf({D("Foo/"), F("Foo/x", "x")}),
       "the update holds no app bundle"},
      // The extractor makes the staged folder before reading any entry.
      {"no entries", archiveOf({}), "the update holds no app bundle"},
      {"a plain tar",
       [](updWorld& w, json& f, const std::string&) {
         // The last argument leaves out the compression; the archive is signed as it is served, so
         // the first thing to object is the unpacking.
         const std::string a = MakeArchive(updNewEntries(), update::test::TarFormat::Pax, false);
         w.Serve(updWorld::kArchive, a);
         f["size"] = a.size();
         f["signature"] = w.key.SignFile(a);
       },
       "gzip: invalid header"},
      {"a name leading out",
       archiveOf({D("Foo.app/"), F("Foo.app/../../escaped", "x")}), "invalid path in update archive: *"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    updWorld w;
    const std::string archive = MakeArchive(updNewEntries());
    json feed = w.Publish(archive);
    r.change(w, feed, archive);
    w.ServeFeed(feed);
    auto u = w.Offered();
    ASSERT_TRUE(u);
    const auto before = updTree(w.bundle);
    auto st = u->Install(base::Context::Background());
    EXPECT_FALSE(st);
    // The expectation above records a failure but does not stop the test, and a success has no
    // error to read below.
    if (st) continue;
    const std::string want = "ruvi: installing the update: " + r.error;
    if (want.ends_with('*')) {
      EXPECT_TRUE(st.error().Message().starts_with(want.substr(0, want.size() - 1))) << st.error().Message();
    } else {
      EXPECT_EQ(st.error().Message(), want);
    }
    // Compared as a whole tree, so even a single file changed in the installed bundle would show.
    EXPECT_EQ(updTree(w.bundle), before);
    EXPECT_EQ(w.Requested(updWorld::kArchive), r.archiveAsked);
    EXPECT_TRUE(w.Clean()) << fmt::format("{}", fmt::join(updNames(w.apps), " "));
    EXPECT_FALSE(fs::exists(w.dir.path / "escaped"));
  }
}

TEST(UpdateInstall, KeyAndBundleAreCheckedFirst) {
  updWorld w;
  w.Publish(MakeArchive(updNewEntries()));
  // A key that is set but not a key: checks still succeed.
  w.Settings([](auto& s) { s.UpdateKey = "not Base64 of 32 bytes"; });
  auto u = w.Offered();
  ASSERT_TRUE(u);
  auto st = u->Install(base::Context::Background());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "ruvi: installing the update: invalid update public key");
  EXPECT_TRUE(st.error().Is(update::ErrInvalidPublicKey));
  EXPECT_EQ(w.Requests(), std::vector<std::string>{"/feed.json"});
  EXPECT_TRUE(w.Clean());

  // Run from outside a bundle, an update offered earlier is not installed (the
  // error is the module's own, unwrapped).
  updWrite(w.dir.path / "bin/foo", "x", fs::perms(0755));
  internal::setUpdaterStart(internal::UpdaterStart{(w.dir.path / "bin/foo").string(), "1"});
  st = u->Install(base::Context::Background());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "ruvi: only app bundles can update themselves");
}

TEST(UpdateInstall, GzipEncodedArchiveIsMeasuredDecoded) {
  updWorld w;
  const std::string archive = MakeArchive(updNewEntries());
  w.Publish(archive);
  // Set on the server's thread and read on the test's.
  std::atomic<bool> encoded{false};
  // Compresses only for a client that says it accepts gzip. What travels is an archive compressed
  // a second time, and the feed's size and signature are those of the archive before this extra
  // step.
  w.Route(updWorld::kArchive, [&](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Accept-Encoding").find("gzip") == std::string::npos)
      return res.set_content(archive, "application/octet-stream");
    encoded = true;
    res.set_header("Content-Encoding", "gzip");
    res.set_content(base::test::Gzip(archive), "application/octet-stream");
  });
  auto u = w.Offered();
  ASSERT_TRUE(u);
  updProgress p;
  auto st = u->Install(base::Context::Background(), p.fn());
  ASSERT_TRUE(st) << st.error().Message();
  // Without this the test would also pass by the uncompressed branch and prove nothing about
  // decoding.
  EXPECT_TRUE(encoded);
  EXPECT_EQ(p.reports.back().done, std::int64_t(archive.size()));
  EXPECT_EQ(updTree(w.bundle), updArchiveTree(archive));
}

TEST(UpdateInstall, FullDiskLeavesTheBundle) {
  // The file size limit and the ignored signal hold for a whole process, and an ordinary process
  // cannot raise a hard limit again, so this runs in a child that reports in lines of text.
  auto r = testing::RunChild("update-full-disk");
  EXPECT_NE(r.output.find("ruvi: installing the update: downloading: write "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("File too large"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("bundle unchanged, clean"), std::string::npos) << r.output;
}

int updChildFullDisk() {
  internal::UseBackend(std::make_shared<testing::CountingBackend>());
  updWorld w;
  auto entries = updNewEntries();
  // Random bytes hardly compress, so the archive stays larger than 300 KiB and half of it is a
  // limit that the small files of the installation do not meet.
  entries.push_back(F("Foo.app/Contents/Resources/large.bin", updRandom(300 * 1024, 13)));
  const std::string archive = MakeArchive(entries);
  w.Publish(archive);
  auto u = w.Check();
  if (!u || !*u) return testing::Say("no update"), 1;
  // Read before the limit is set, like the publishing above, so that the set-up is not held to it.
  const auto before = updTree(w.bundle);
  // Files of this process may not grow past half the archive; writing more fails
  // (EFBIG) instead of raising the signal.
  ::signal(SIGXFSZ, SIG_IGN);
  const rlim_t limit = archive.size() / 2;
  // The soft and the hard limit are equal. The download is written into one file that would need
  // twice as much, so a write fails partway through.
  const rlimit rl{limit, limit};
  if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) return testing::Say("setrlimit failed"), 1;
  auto st = (*u)->Install(base::Context::Background());
  testing::Say(st ? "installed" : st.error().Message());
  testing::Say(std::string(updTree(w.bundle) == before ? "bundle unchanged" : "bundle changed") +
               (w.Clean() ? ", clean" : ", leftovers"));
  return 0;
}

// After the installation a relaunch starts the new copy at the same place.
TEST(UpdateInstall, RelaunchStartsTheNewCopy) {
  updWorld w;
  // The new bundle's executable is a script that writes its version and its working folder into
  // the file named by its first argument. The trailing newline from echo marks the line as
  // complete.
  const std::string script = "#!/bin/sh\necho \"running 1.1 in $(pwd)\" > \"$1\"\n";
  w.Publish(MakeArchive(updNewEntries("Foo.app", script)));
  auto u = w.Offered();
  ASSERT_TRUE(u);
  ASSERT_TRUE(u->Install(base::Context::Background()));
  const fs::path out = w.dir.path / "out.txt";
  // The path is still the one the old copy was started from; as the swap put the new bundle there,
  // starting it runs the new script.
  internal::relaunchFor(false, internal::updaterStart().executable, {out.string()}, w.dir.path.string());
  // The new copy runs on its own, so its output is waited for: at most 500 times 10 ms, about 5
  // seconds, and until the newline shows that the line was written whole.
  for (int i = 0; i < 500 && !update::test::ReadFile(out).ends_with('\n'); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(update::test::ReadFile(out), "running 1.1 in " + w.dir.path.string() + "\n");
}

// ---- folders put in place of the installation's ----

// A folder of the user's shaped like a staging folder, with the names an
// installation uses in its own.
struct updUserFolder {
  fs::path dir;
  explicit updUserFolder(const fs::path& d) : dir(d) {
    // This is the path at which an installation would build, exchange or delete a bundle, so
    // following a link to this folder would change or remove this file.
    updWrite(dir / "app/Foo.app/Contents/marker", "the user's");
    updWrite(dir / "update.tar.gz", "the user's archive");
    updWrite(dir / "update.delta", "the user's delta");
    // A name an installation does not use for itself, there to catch a removal of the whole
    // folder.
    updWrite(dir / "notes.txt", "keep me");
  }
  // Callers take it once before the installation and compare afterwards, so additions, changes and
  // removals all show.
  std::vector<std::string> Tree() const { return updTree(dir); }
};

// The staging folder an installation has made beside the bundle (a real folder).
fs::path updStagingIn(const fs::path& apps) {
  // Links are passed over, as the tests plant links under this very name. The empty path means
  // there is none, and callers check for it.
  for (const auto& e : fs::directory_iterator(apps))
    if (e.path().filename().string().starts_with(".Foo.app.update-") && !e.is_symlink()) return e.path();
  return {};
}

// Whoever can write the folder moves path out of the way and leaves a link to to
// in its place.
void updLinkInPlace(const fs::path& path, const fs::path& away, const fs::path& to) {
  // In a helper an ASSERT leaves only the helper, which here keeps an empty path from being
  // renamed; the test itself goes on.
  ASSERT_FALSE(path.empty());
  // The folder moves but remains the same folder, so a process holding it open goes on working in
  // it, while anything going by the path would now meet the link.
  fs::rename(path, away);
  fs::create_symlink(to, path);
}

// ---- the swap ----

// A swap's step as the hooks below take it (see renameOps).
using updStep = base::FileResult<void>;
using updExchange = updStep (*)(const base::Folder&, const std::string&, const base::Folder&, const std::string&);

// Stages a bundle holding one file with text.
std::string updStage(const fs::path& staging, const std::string& text) {
  // Starts from nothing, so the same place can be used for one swap after another.
  fs::remove_all(staging);
  updWrite(staging / "app/Foo.app/Contents/marker", text);
  // The folder that holds the bundle, not the bundle itself: swapBundle takes the folder and finds
  // the one ".app" in it.
  return (staging / "app").string();
}

// Swaps the bundle staged in the folder staged for bundle, both folders opened
// as the installation holds them.
// The installed bundle is the one there now unless old is given.
base::Status updSwap(const std::string& staged, const fs::path& bundle, const installSteps& steps = {},
                     std::optional<base::FileID> old = std::nullopt) {
  // Opened anew for each swap and closed on return, after the swap has finished with them.
  auto from = base::Folder::Open(staged);
  auto parent = base::Folder::Open(bundle.parent_path().string());
  // lstat does not follow a link, so the identity is that of whatever has the bundle's name. The
  // look happens even when old is given, and a missing bundle then fails the call as well.
  struct stat st{};
  if (!from || !parent || ::lstat(bundle.c_str(), &st) != 0) return base::Fail("cannot open the folders");
  return swapBundle(*from, *parent, bundle.filename().string(), old.value_or(base::IDOf(st)), steps);
}

// The system's own renames, each step preceded and followed by a look at the
// target: a step that leaves it missing is counted.
std::string updWatched;
// The hooks are plain function pointers and cannot capture anything, so the path they look at and
// the count they keep are variables of this file.
std::atomic<int> updGaps{0};
// A link or a file at the bundle's name counts as a gap too, as only a real folder can be the
// bundle.
void updLook() {
  struct stat st{};
  if (::lstat(updWatched.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) ++updGaps;
}
// The looks sit directly around the system call, where a swap made of several steps would leave
// the name empty; the second thread in the test covers the time in between.
updStep updLookingExchange(const base::Folder& ad, const std::string& a, const base::Folder& bd, const std::string& b) {
  updLook();
  auto r = systemRenames().exchange(ad, a, bd, b);
  updLook();
  return r;
}
// Without the exchange, the look after the first rename would find the name empty. With the
// exchange available the renames are not used, so a swap falling back to them would be noticed
// here.
updStep updLookingRename(const base::Folder& fd, const std::string& from, const base::Folder& td,
                         const std::string& to) {
  updLook();
  auto r = systemRenames().rename(fd, from, td, to);
  updLook();
  return r;
}

// Two observers at once: a thread that looks at the path without pause, and looks directly before
// and after each step. Together they check that the path names a folder at every moment seen
// during 200 swaps.
TEST(UpdateSwap, TheBundleIsNeverMissing) {
  testing::TempDir dir;
  const fs::path bundle = dir.path / "apps/Foo.app";
  updWrite(bundle / "Contents/marker", "start");
  updWatched = bundle.string();
  updGaps = 0;
  std::atomic<bool> stop{false};
  std::atomic<long> looks{0}, missing{0};
  std::thread watcher([&] {
    while (!stop) {
      struct stat st{};
      if (::lstat(bundle.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) ++missing;
      ++looks;
    }
  });
  const renameOps looking{updLookingExchange, updLookingRename};
  for (int i = 0; i < 200; ++i) {
    // Odd rounds take the looking hooks and even rounds the system's own, so both are exercised.
    // The text is the number of the round, which tells each new bundle from the one before it.
    auto st = updSwap(updStage(dir.path / "s", std::to_string(i)), bundle, {.ops = i % 2 ? looking : systemRenames()});
    ASSERT_TRUE(st) << st.error().Message();
    ASSERT_EQ(update::test::ReadFile(bundle / "Contents/marker"), std::to_string(i));
    // The old bundle went with the exchange.
    ASSERT_TRUE(fs::is_empty(dir.path / "s/app"));
  }
  stop = true;
  // Joined before the counts are compared, so no look is still under way.
  watcher.join();
  // Zero missing means something only if the thread got to look at all.
  EXPECT_GT(looks.load(), 0);
  EXPECT_EQ(missing.load(), 0);
  EXPECT_EQ(updGaps.load(), 0);
  EXPECT_EQ(updNames(dir.path / "apps"), std::vector<std::string>{"Foo.app"});
}

// A file system without the exchange: two renames, and a rollback.
updStep updNoExchange(const base::Folder&, const std::string&, const base::Folder&, const std::string&) {
  // EINVAL is taken as the sign that the file system cannot exchange names, and makes the swap go
  // on to the two renames.
  return std::unexpected(base::FileError{EINVAL, "exchange: Invalid argument"});
}
updStep updBusyExchange(const base::Folder&, const std::string&, const base::Folder&, const std::string&) {
  // A failure of another kind: it must end the swap instead of starting the renames, which would
  // leave the path empty for a moment although an exchange is possible here.
  return std::unexpected(base::FileError{EBUSY, "exchange: Device or resource busy"});
}

// One call of a hook counted in calls: the calls fails picks fail as a refusal
// (EACCES) does, the others take step, the system's own.
template <typename Fails, typename Step>
updStep updCounted(std::atomic<int>& calls, Fails fails, Step step) {
  // The counter is raised before it is tested, so the first call is number 1 and a setting of 0
  // never matches. A call picked to fail does not reach the system at all, so nothing on disk has
  // moved.
  if (fails(++calls)) return std::unexpected(base::FileError{EACCES, "rename: Permission denied"});
  return step();
}
std::atomic<int> updRenames{0};
std::atomic<int> updFailingRename{0};  // which call fails (1-based), 0 for none
// The tests that set this put it back to 0 themselves. The other users of the counted rename reset
// only the count and the first number, so a value left here would make their renames fail.
std::atomic<int> updAlsoFailing{0};    // a second rename that fails (1-based), 0 for none
updStep updCountedRename(const base::Folder& fd, const std::string& from, const base::Folder& td,
                         const std::string& to) {
  return updCounted(
      updRenames, [](int n) { return n == updFailingRename || n == updAlsoFailing; },
      [&] { return systemRenames().rename(fd, from, td, to); });
}

TEST(UpdateSwap, WithoutTheExchange) {
  struct row {
    const char* name;
    updExchange exchange;
    int failing;
    std::string error;  // {S} the staged bundle, {B} the target, {A} the moved-aside bundle
    int renames;
  };
  // The count of renames tells how far the swap went. Both working gives 2: old aside, new in. A
  // failure of the first gives 1, as nothing has to be undone. A failure of the second gives 3,
  // the third putting the old bundle back. An exchange failing for another reason gives 0.
  const row rows[] = {
      {"both renames work", updNoExchange, 0, "", 2},
      {"moving the old bundle aside fails", updNoExchange, 1, "rename {B} {A}: Permission denied", 1},
      {"moving the new bundle in fails", updNoExchange, 2, "rename {S} {B}: Permission denied", 3},
      {"another exchange failure", updBusyExchange, 0, "exchange {S} {B}: Device or resource busy", 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    testing::TempDir dir;
    const fs::path bundle = dir.path / "apps/Foo.app";
    updWrite(bundle / "Contents/marker", "old");
    const auto before = updTree(bundle);
    const std::string staged = updStage(dir.path / "s", "new");
    updRenames = 0;
    updFailingRename = r.failing;
    auto st = updSwap(staged, bundle, {.ops = {r.exchange, updCountedRename}});
    EXPECT_EQ(updRenames.load(), r.renames);
    if (r.error.empty()) {
      ASSERT_TRUE(st) << st.error().Message();
      EXPECT_EQ(update::test::ReadFile(bundle / "Contents/marker"), "new");
    } else {
      ASSERT_FALSE(st);
      // The moved-aside name ends in the number of the process doing the swap, which is this one.
      const std::string aside = (dir.path / ("apps/.Foo.app.old-" + std::to_string(::getpid()))).string();
      // The pattern is chosen at run time, so it has to be marked as such; it names its arguments,
      // and a row uses just those it needs.
      EXPECT_EQ(st.error().Message(), fmt::format(fmt::runtime(r.error), fmt::arg("S", staged + "/Foo.app"),
                                                  fmt::arg("B", bundle.string()), fmt::arg("A", aside)));
      EXPECT_EQ(updTree(bundle), before);  // back in place
    }
    // Neither a success nor a failure may leave the moved-aside name behind.
    EXPECT_EQ(updNames(dir.path / "apps"), std::vector<std::string>{"Foo.app"});
  }
}

// Runs what is planted (once) just before the system's own exchange.
std::function<void()> updBeforeExchange;
updStep updPlantingExchange(const base::Folder& ad, const std::string& a, const base::Folder& bd,
                            const std::string& b) {
  // The action is taken out of the variable before it runs. The exchange that gives the folder
  // back comes through here as well and must not plant a second time.
  if (auto plant = std::exchange(updBeforeExchange, nullptr)) plant();
  return systemRenames().exchange(ad, a, bd, b);
}

TEST(UpdateSwap, OnlyTheInstalledBundleIsMovedOrRemoved) {
  struct row {
    const char* name;
    updExchange exchange;
    // When a folder of the user's takes the bundle's name ("look": after the
    // installation looked at the bundle; "exchange": just before the exchange), or
    // a link to it the moved-aside name ("moved aside").
    std::string at;
    int failing;        // which rename fails (1-based), 0 for none
    std::string error;  // "" for success; {S} the staged bundle, {B} the target
  };
  // Replaced before the swap looks: refused without touching anything. Replaced between the look
  // and the exchange: the exchange takes the wrong folder, notices it and trades back. A link at
  // the moved-aside name: it is neither removed as the old bundle nor, when the second rename
  // fails, put in the bundle's place, so the path stays empty in the last row.
  const row rows[] = {
      {"the bundle replaced before the swap", updPlantingExchange, "look", 0,
       "swap {S} {B}: the installed bundle was replaced meanwhile"},
      {"the bundle replaced before the swap, without the exchange", updNoExchange, "look", 0,
       "swap {S} {B}: the installed bundle was replaced meanwhile"},
      {"the bundle replaced just before the exchange", updPlantingExchange, "exchange", 0,
       "exchange {S} {B}: the installed bundle was replaced meanwhile"},
      {"a link at the moved-aside name", updNoExchange, "moved aside", 0, ""},
      {"a link at the moved-aside name, and the new bundle cannot follow", updNoExchange, "moved aside", 2,
       "rename {S} {B}: Permission denied"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    testing::TempDir dir;
    const fs::path bundle = dir.path / "apps/Foo.app";
    const fs::path aside = dir.path / ("apps/.Foo.app.old-" + std::to_string(::getpid()));
    updWrite(bundle / "Contents/marker", "old");
    const auto old = updTree(bundle);
    struct stat st{};
    // The identity of the original bundle, kept from before any replacement and handed to the swap
    // as the one installed.
    ASSERT_EQ(::lstat(bundle.c_str(), &st), 0);
    const updUserFolder user(dir.path / "home/docs");
    const auto userBefore = user.Tree();
    const std::string staged = updStage(dir.path / "s", "new");
    // The user's folder then really stands at the bundle's path, so a swap going by the name alone
    // would move or delete it.
    auto replaceBundle = [&] {
      fs::rename(bundle, dir.path / "old-away");
      fs::rename(user.dir, bundle);
    };
    if (r.at == "look") replaceBundle();
    updBeforeExchange = r.at == "exchange" ? std::function<void()>(replaceBundle) : nullptr;
    updRenames = 0;
    updFailingRename = r.failing;
    installSteps steps{.ops = {r.exchange, updCountedRename}};
    // The values "look" and "exchange" are not names of steps (the step is "exchanged"), so this
    // acts in the "moved aside" rows alone.
    steps.between = [&](std::string_view step) {
      if (step == r.at) updLinkInPlace(aside, dir.path / "old-away", user.dir);
    };
    auto st2 = updSwap(staged, bundle, steps, base::IDOf(st));
    // The planted function refers to variables of this round of the loop, so it must not survive
    // the round even if no exchange took it.
    updBeforeExchange = nullptr;
    if (r.error.empty()) {
      ASSERT_TRUE(st2) << st2.error().Message();
      EXPECT_EQ(update::test::ReadFile(bundle / "Contents/marker"), "new");
    } else {
      ASSERT_FALSE(st2);
      EXPECT_EQ(st2.error().Message(), fmt::format(fmt::runtime(r.error), fmt::arg("S", staged + "/Foo.app"),
                                                   fmt::arg("B", bundle.string())));
    }
    // Whatever took a name stays as it was, and nothing of it is in the bundle's
    // place unless it was put there.
    if (r.at == "moved aside") {
      EXPECT_EQ(user.Tree(), userBefore);
      EXPECT_EQ(fs::read_symlink(aside), user.dir);
      EXPECT_EQ(updTree(dir.path / "old-away"), old);
      // With the old bundle gone from the moved-aside name there is nothing of the update's to put
      // back. symlink_status makes a link at the path count as present too.
      if (r.failing) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(bundle)));
      }
    } else {
      EXPECT_EQ(updTree(bundle), userBefore);
      EXPECT_EQ(updTree(dir.path / "old-away"), old);
      // The new bundle is in the staging folder again, which also holds after an exchange that was
      // made and undone.
      EXPECT_EQ(update::test::ReadFile(staged + "/Foo.app/Contents/marker"), "new");
      // The swap was refused or undone by exchanges alone, so the renames must not have been tried
      // as another way in.
      EXPECT_EQ(updRenames.load(), 0);
    }
  }
}

// ---- a staging folder swapped for a link ----

TEST(UpdateInstall, AStagingFolderSwappedForALinkReachesNothingOutside) {
  struct row {
    const char* name;
    const char* at;  // the step after which the link is planted; "" while the server sends the download
    bool exchange;   // whether the file system can exchange two names
    bool delta;      // whether the feed offers a delta
  };
  // Every step of both ways is tried, with and without the exchange. The user's folder has the
  // staging folder's own names in it, so a single step going by path would read, overwrite or
  // remove something there.
  const row rows[] = {
      {"while the archive downloads", "", true, false},
      {"while the delta downloads", "", true, true},
      {"after the archive is checked", "downloaded", true, false},
      {"before the exchange", "built", true, false},
      {"just after the exchange", "exchanged", true, false},
      {"while the archive downloads, without the exchange", "", false, false},
      {"before the renames", "built", false, false},
      {"between the renames", "moved aside", false, false},
      {"after the renames", "moved in", false, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    updWorld w;
    const updUserFolder user(w.dir.path / "home/docs");
    const auto userBefore = user.Tree();
    const std::string archive = MakeArchive(updNewEntries());
    w.Publish(archive, r.delta ? std::optional<std::string>(updDelta()) : std::nullopt);
    auto u = w.Offered();
    ASSERT_TRUE(u);
    const fs::path away = w.dir.path / "moved";
    // Planted on the server's thread while the download is sent, or on this one.
    std::mutex mu;
    fs::path staging;
    auto plant = [&] {
      std::lock_guard lock(mu);
      staging = updStagingIn(w.apps);
      updLinkInPlace(staging, away, user.dir);
    };
    // The link is planted before the first byte is answered. The request itself shows that the
    // staging folder exists by then and that the installation has started to download into it.
    if (!*r.at) {
      const std::string served = r.delta ? updDelta() : archive;
      w.Route(r.delta ? updWorld::kDelta : updWorld::kArchive,
              [&, served](const httplib::Request&, httplib::Response& res) {
                plant();
                res.set_content(served, "application/octet-stream");
              });
    }
    installSteps steps;
    if (!r.exchange) steps.ops.exchange = updNoExchange;
    // No step has an empty name, so the rows that plant on the server's thread do not plant a
    // second time here.
    steps.between = [&](std::string_view step) {
      if (step == r.at) plant();
    };
    // Called directly instead of through Install, as this is where the steps can be passed in.
    auto st = installUpdate(base::Context::Background(), *u, w.bundle.string(), {}, steps);
    // The installation has to succeed, not merely do no harm: the folder it holds open is the
    // moved one, and the work goes on there.
    EXPECT_TRUE(st) << st.error().Message();
    EXPECT_EQ(user.Tree(), userBefore);
    if (!st) continue;
    std::lock_guard lock(mu);
    EXPECT_EQ(updTree(w.bundle), updArchiveTree(archive));
    // A delta that failed over the planted link would be covered up by the archive, so the archive
    // must not have been asked for in that row.
    EXPECT_EQ(r.delta, !w.Requested(updWorld::kArchive));
    // The link stays where it was put, and the staging folder, wherever it went,
    // is emptied.
    ASSERT_FALSE(staging.empty());
    EXPECT_EQ(fs::read_symlink(staging), user.dir);
    EXPECT_EQ(updNames(w.apps), (std::vector<std::string>{staging.filename().string(), "Foo.app"}));
    EXPECT_TRUE(fs::is_empty(away));
  }
}

TEST(UpdateInstall, LeftoversOfKilledInstallationsAreCleared) {
  updWorld w;
  const updUserFolder user(w.dir.path / "home/docs");
  const auto userBefore = user.Tree();
  // A killed installation's staging folder, with a link inside to the user's folder.
  updWrite(w.apps / ".Foo.app.update-Ab12Cd/app/Foo.app/Contents/marker", "half done");
  updWrite(w.apps / ".Foo.app.update-Ab12Cd/update.tar.gz", "half downloaded");
  // Clearing the leftover folder has to remove these links themselves, while the folder and the
  // file they point to must keep their contents.
  fs::create_symlink(user.dir, w.apps / ".Foo.app.update-Ab12Cd/app/Foo.app/Contents/docs");
  fs::create_symlink(user.dir / "notes.txt", w.apps / ".Foo.app.update-Ab12Cd/notes");
  fs::create_directories(w.apps / ".Foo.app.update-000000");
  // Not ours to clear: a link named like a staging folder, a folder an installation
  // still running holds, and names that are not a staging folder's.
  fs::create_symlink(user.dir, w.apps / ".Foo.app.update-Zz99Yy");
  updWrite(w.apps / ".Foo.app.update-Locked/update.tar.gz", "in progress");
  // A lock taken with flock belongs to the opened folder and not to the process, so a second
  // opening by the installation in this same process is refused it, just as if another process
  // held it.
  const int held = ::open((w.apps / ".Foo.app.update-Locked").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  // A staging folder's name ends in six letters or digits. These have four, seven, and six with a
  // dash among them; the last two belong to another bundle and lack the leading dot. Each must
  // survive.
  updWrite(w.apps / ".Foo.app.update-Ab12/x", "x");
  updWrite(w.apps / ".Foo.app.update-Ab12Cd7/x", "x");
  updWrite(w.apps / ".Foo.app.update-Ab-2Cd/x", "x");
  updWrite(w.apps / ".Bar.app.update-Ab12Cd/x", "x");
  updWrite(w.apps / "Foo.app.update-Ab12Cd/x", "x");
  const std::string archive = MakeArchive(updNewEntries());
  w.Publish(archive);
  auto u = w.Offered();
  ASSERT_TRUE(u);
  auto st = u->Install(base::Context::Background());
  ::close(held);
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(updTree(w.bundle), updArchiveTree(archive));
  EXPECT_EQ(user.Tree(), userBefore);
  // Of the names planted, ".Foo.app.update-Ab12Cd" and ".Foo.app.update-000000" are gone, and so
  // is the staging folder of this installation.
  EXPECT_EQ(updNames(w.apps), (std::vector<std::string>{".Bar.app.update-Ab12Cd", ".Foo.app.update-Ab-2Cd",
                                                        ".Foo.app.update-Ab12", ".Foo.app.update-Ab12Cd7",
                                                        ".Foo.app.update-Locked", ".Foo.app.update-Zz99Yy",
                                                        "Foo.app", "Foo.app.update-Ab12Cd"}));
  EXPECT_EQ(update::test::ReadFile(w.apps / ".Foo.app.update-Locked/update.tar.gz"), "in progress");
}

// ---- an installation killed during its swap, and the next run ----

// Installs the published update in a child, killed once it has reached step (the
// exchange answering EINVAL where the file system is taken to have none).
void updKillAt(updWorld& w, const std::string& step, bool exchange) {
  // The child has its own process number and its own locks, which the kill releases as a crash
  // would. Everything it needs comes through the environment, with UPD_EXCHANGE present even when
  // empty because the child makes a string of it.
  auto c = testing::StartChild("update-killed-at", {{"UPD_FEED", w.srv.URL("/feed.json")},
                                                    {"UPD_KEY", w.key.PublicBase64()},
                                                    {"UPD_BUNDLE", w.bundle.string()},
                                                    {"UPD_STEP", step},
                                                    {"UPD_EXCHANGE", exchange ? "1" : ""}});
  // The kill is sent after the child has said that it reached the step, where it then waits, so it
  // strikes at exactly that point and not at a time that varies.
  const bool reached = testing::ReadLine(c, "at " + step, nullptr, 60s);
  ::kill(c.pid, SIGKILL);
  auto r = testing::FinishChild(c);
  EXPECT_TRUE(reached) << r.output;
  // Ending by the signal rules out a child that finished or failed by itself before the kill.
  EXPECT_EQ(r.signal, SIGKILL) << r.output;
}

int updChildKilledAt() {
  internal::UseBackend(std::make_shared<testing::CountingBackend>());
  const std::string step = std::getenv("UPD_STEP");
  // Uses the feed, the key and the running version directly, so the child needs none of the
  // settings of the world in the parent.
  auto u = checkUpdate(base::Context::Background(), std::getenv("UPD_FEED"), std::getenv("UPD_KEY"), "1.0");
  if (!u || !*u) return testing::Say("no update"), 1;
  installSteps steps;
  if (std::string(std::getenv("UPD_EXCHANGE")) != "1") steps.ops.exchange = updNoExchange;
  steps.between = [&step](std::string_view at) {
    if (at != step) return;
    // Says where it is and then stays there. It does not return, so no destructor and no cleaning
    // up runs before the kill, and the folders are left as this step has them.
    testing::Say("at " + step);
    for (;;) ::pause();
  };
  auto st = installUpdate(base::Context::Background(), **u, std::getenv("UPD_BUNDLE"), {}, steps);
  // Reached when the named step did not come; the parent then shows this line with its failure.
  testing::Say(st ? "installed" : st.error().Message());
  return 0;
}

// The name beside the bundle an installation moved it aside to ("" for none).
fs::path updAsideIn(const fs::path& apps) {
  // The name ends in the number of a child that is gone, so it is found by its beginning. Links
  // are not passed over here, unlike in updStagingIn.
  for (const auto& e : fs::directory_iterator(apps))
    if (e.path().filename().string().starts_with(".Foo.app.old-")) return e.path();
  return {};
}

// Installs the update in this process, with or without the exchange.
base::Status updInstallAgain(updWorld& w, bool exchange) {
  // The world still takes 1.0 for the running version, so the update is offered again even where
  // the killed installation had already put it in place.
  auto u = w.Offered();
  if (!u) return base::Fail("no update");
  installSteps steps;
  if (!exchange) steps.ops.exchange = updNoExchange;
  return installUpdate(base::Context::Background(), *u, w.bundle.string(), {}, steps);
}

TEST(UpdateInstall, AKilledInstallationIsFinishedOrUndoneByTheNextRun) {
  struct row {
    const char* step;  // where the installation is killed
    bool exchange;     // whether the file system can exchange two names
    bool installed;    // whether the new bundle is the one at the path once the next run has started
  };
  // The dividing line is the step that brings the new bundle to the path. From "exchanged" or
  // "moved in" on, the next run keeps the new one and clears the old; up to then the old one stays
  // or, after "moved aside", is put back.
  const row rows[] = {
      {"staged", true, false},       {"downloaded", true, false},  {"built", true, false},
      {"exchanged", true, true},     {"staged", false, false},     {"downloaded", false, false},
      {"built", false, false},       {"moved aside", false, false}, {"moved in", false, true},
  };
  for (const auto& r : rows) {
    // The next run is the program's start, then an installation; or an
    // installation at once.
    for (const bool start : {true, false}) {
      // One world for each combination, as a killed installation can be taken up only once.
      SCOPED_TRACE(fmt::format("{}, {}, {}", r.step, r.exchange ? "with the exchange" : "without",
                               start ? "the start first" : "installing at once"));
      updWorld w;
      const std::string archive = MakeArchive(updNewEntries());
      w.Publish(archive);
      const auto old = updTree(w.bundle), fresh = updArchiveTree(archive);
      updKillAt(w, r.step, r.exchange);
      // In the first round the start alone must settle the matter before anything is installed. In
      // the second the installation has to do so itself, on its way to the same end.
      if (start) {
        cleanUpdateLeftovers();
        EXPECT_EQ(updTree(w.bundle), r.installed ? fresh : old);
        EXPECT_TRUE(w.Clean()) << fmt::format("{}", updNames(w.apps));
      }
      auto st = updInstallAgain(w, r.exchange);
      EXPECT_TRUE(st) << st.error().Message();
      EXPECT_EQ(updTree(w.bundle), fresh);
      EXPECT_TRUE(w.Clean()) << fmt::format("{}", updNames(w.apps));
    }
  }
}

// The exchange takes a folder put in the bundle's place just before it, and then
// fails to give it back.
std::atomic<int> updExchanges{0};
// Not taken out after use, as it need not be: it runs inside the step, and calls after the first
// fail before they get there.
std::function<void()> updBeforeFirstExchange;
updStep updTakingExchange(const base::Folder& ad, const std::string& a, const base::Folder& bd,
                          const std::string& b) {
  // The first exchange goes through and takes the user's folder into staging. The second, meant to
  // give it back, is refused, and so would be a third.
  return updCounted(
      updExchanges, [](int n) { return n > 1; },
      [&] {
        if (updBeforeFirstExchange) updBeforeFirstExchange();
        return systemRenames().exchange(ad, a, bd, b);
      });
}

TEST(UpdateInstall, WhatCannotGoBackIsKeptAndTheErrorSaysWhere) {
  struct row {
    const char* name;
    bool taken;            // a folder of the user's takes the bundle's name just before the exchange
    int failing, also;     // the renames that fail (1-based)
    std::string error;     // {S} the staged bundle, {B} the target, {A} the moved-aside name
    std::string keptAt;    // where the installed bundle, or the user's folder, is kept: "S" or "A"
    bool installed;        // whether the new bundle is at the path after the next run
  };
  // First row: rename 1 moves the old bundle aside, 2 and 3 fail, so the old one stays at {A} and
  // the next run puts it back. Second row: the exchange back fails and rename 1 moves the user's
  // folder to {A}. Third row: that rename fails too, so the folder stays in staging at {S}. In the
  // last two the new bundle already stands at the path and remains there.
  const row rows[] = {
      {"the new bundle cannot follow, and the old one cannot go back", false, 2, 3,
       "rename {S} {B}: Permission denied; the installed bundle is kept at {A}", "A", false},
      {"what took the bundle's place cannot go back", true, 0, 0,
       "exchange {S} {B}: the installed bundle was replaced meanwhile; what stood in its place is kept at {A}", "A",
       true},
      {"what took the bundle's place can neither go back nor aside", true, 1, 0,
       "exchange {S} {B}: the installed bundle was replaced meanwhile; what stood in its place is kept at {S}", "S",
       true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    updWorld w;
    const updUserFolder user(w.dir.path / "home/docs");
    const auto userBefore = user.Tree();
    const std::string archive = MakeArchive(updNewEntries());
    w.Publish(archive);
    const auto old = updTree(w.bundle), fresh = updArchiveTree(archive);
    auto u = w.Offered();
    ASSERT_TRUE(u);
    updExchanges = 0;
    updBeforeFirstExchange = [&] {
      fs::rename(w.bundle, w.dir.path / "old-away");
      fs::rename(user.dir, w.bundle);
    };
    updRenames = 0;
    updFailingRename = r.failing;
    updAlsoFailing = r.also;
    installSteps steps{.ops = {r.taken ? updTakingExchange : updNoExchange, updCountedRename}};
    fs::path staging;
    steps.between = [&](std::string_view step) {
      // The staging folder's name is not known beforehand, so it is noted as soon as the folder
      // exists.
      if (step == "staged") staging = updStagingIn(w.apps);
    };
    auto st = installUpdate(base::Context::Background(), *u, w.bundle.string(), {}, steps);
    // Set back before the first ASSERT, which could leave the test and carry the failures over
    // into later ones.
    updBeforeFirstExchange = nullptr;
    updFailingRename = 0;
    updAlsoFailing = 0;
    ASSERT_FALSE(st);
    ASSERT_FALSE(staging.empty());
    const fs::path aside = w.apps / (".Foo.app.old-" + std::to_string(::getpid()));
    const fs::path stagedBundle = staging / "app/Foo.app";
    EXPECT_EQ(st.error().Message(), fmt::format(fmt::runtime(r.error), fmt::arg("S", stagedBundle.string()),
                                                fmt::arg("B", w.bundle.string()), fmt::arg("A", aside.string())));
    // What could not go back is where the error says, whole.
    const fs::path kept = r.keptAt == "S" ? stagedBundle : aside;
    // Compared as a whole, so a removal that stopped halfway through would show as well.
    EXPECT_EQ(updTree(kept), r.taken ? userBefore : old);
    if (r.taken) {
      EXPECT_EQ(updTree(w.dir.path / "old-away"), old);
    }
    // The next run: the application at its path, and the user's folder where it
    // was kept.
    cleanUpdateLeftovers();
    EXPECT_EQ(updTree(w.bundle), r.installed ? fresh : old);
    if (r.taken) {
      EXPECT_EQ(updTree(kept), userBefore);
      // The first part of the path relative to the applications folder is the name expected beside
      // the bundle: the moved-aside name itself for "A", the staging folder around the kept bundle
      // for "S".
      EXPECT_EQ(updNames(w.apps), (std::vector<std::string>{kept.lexically_relative(w.apps).begin()->string(), "Foo.app"}));
    } else {
      EXPECT_TRUE(w.Clean()) << fmt::format("{}", updNames(w.apps));
    }
  }
}

TEST(UpdateInstall, ANextRunThatCannotPutTheBundleBackKeepsEverything) {
  updWorld w;
  const std::string archive = MakeArchive(updNewEntries());
  w.Publish(archive);
  const auto old = updTree(w.bundle), fresh = updArchiveTree(archive);
  // Leaves nothing at the bundle's path, the old bundle at the moved-aside name and the complete
  // new one in the staging folder.
  updKillAt(w, "moved aside", false);
  const fs::path aside = updAsideIn(w.apps), staging = updStagingIn(w.apps);
  ASSERT_FALSE(aside.empty());
  ASSERT_FALSE(staging.empty());
  auto u = w.Offered();
  ASSERT_TRUE(u);
  // Neither the bundle moved aside nor the staged one can take the bundle's name.
  updRenames = 0;
  // The first rename tries to put the old bundle back and the second to bring the staged one in,
  // so failing 1 and 2 leaves the run with no bundle at the path.
  updFailingRename = 1;
  updAlsoFailing = 2;
  auto st = installUpdate(base::Context::Background(), *u, w.bundle.string(), {},
                          {.ops = {updNoExchange, updCountedRename}});
  updFailingRename = 0;
  updAlsoFailing = 0;
  ASSERT_FALSE(st);
  // Two attempts and no third: the installation gives up here and does not go on to another swap
  // with nothing installed.
  EXPECT_EQ(updRenames.load(), 2);
  EXPECT_EQ(st.error().Message(), fmt::format("putting the installed bundle back: rename {0} {1}: Permission denied; "
                                              "it is kept at {0}",
                                              aside.string(), w.bundle.string()));
  // Neither copy may be cleared as a leftover while the path is empty, since they are all that is
  // left of the application.
  EXPECT_FALSE(fs::exists(fs::symlink_status(w.bundle)));
  EXPECT_EQ(updTree(aside), old);
  EXPECT_EQ(updTree(staging / "app/Foo.app"), fresh);
  // A run that can rename puts it back.
  cleanUpdateLeftovers();
  EXPECT_EQ(updTree(w.bundle), old);
  EXPECT_TRUE(w.Clean()) << fmt::format("{}", updNames(w.apps));
}

// A process that runs until it is killed.
struct updRunning {
  // The fork happens while the member is initialised: the parent gets the child's number, the
  // child gets 0 and, in the constructor below, never comes back to run any of the test.
  pid_t pid = ::fork();
  updRunning() {
    if (pid == 0)
      for (;;) ::pause();
  }
  ~updRunning() { Stop(); }
  void Stop() {
    // Covers a failed fork and a second call. Without it a pid of -1 would reach kill, which takes
    // that as every process it may signal. The child is also waited for, as a process that has
    // ended keeps its number until then and could still pass for a running one.
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(std::exchange(pid, -1), nullptr, 0);
  }
};

TEST(UpdateInstall, AnInterruptedSwapIsTakenOnlyByItsOwnNames) {
  struct row {
    const char* name;
    const char* step;  // where the installation is killed (without the exchange)
    // What is done to the moved-aside bundle at a; the names expected beside the
    // bundle after the next run (the moved-aside name as "{A}").
    std::function<void(const fs::path& a, const fs::path& away, const fs::path& user, updRunning& live)> change;
    bool installed;   // which bundle is at the path after the next run: the new one, else the old
    std::vector<std::string> left;
  };
  // Gives the moved-aside bundle a name that is close to the right one but must not be recognised.
  auto rename = [](const std::string& to) {
    return [to](const fs::path& a, const fs::path&, const fs::path&, updRunning&) { fs::rename(a, a.parent_path() / to); };
  };
  // In all rows the old bundle is no longer at a name the next run may take it from, so the staged
  // new one is what ends up at the path. "0123" differs from a process number as it is written by
  // its leading zero; the other two names belong to another bundle or lack the leading dot.
  const row rows[] = {
      {"a link at the moved-aside name, nothing at the bundle's", "moved aside",
       [](const fs::path& a, const fs::path& away, const fs::path& user, updRunning&) {
         fs::rename(a, away);
         fs::create_symlink(user, a);
       },
       true, {"{A}", "Foo.app"}},
      {"a link at the moved-aside name, the bundle whole", "moved in",
       [](const fs::path& a, const fs::path& away, const fs::path& user, updRunning&) {
         fs::rename(a, away);
         fs::create_symlink(user, a);
       },
       true, {"{A}", "Foo.app"}},
      {"a name that is not a moved-aside bundle's", "moved aside", rename(".Foo.app.old-0123"), true,
       {".Foo.app.old-0123", "Foo.app"}},
      {"another bundle's name", "moved aside", rename(".Bar.app.old-123"), true, {".Bar.app.old-123", "Foo.app"}},
      {"no sign of an installation", "moved aside", rename("Foo.app.old-123"), true, {"Foo.app", "Foo.app.old-123"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    updWorld w;
    const updUserFolder user(w.dir.path / "home/docs");
    const auto userBefore = user.Tree();
    const std::string archive = MakeArchive(updNewEntries());
    w.Publish(archive);
    const auto old = updTree(w.bundle), fresh = updArchiveTree(archive);
    updKillAt(w, r.step, false);
    const fs::path aside = updAsideIn(w.apps);
    ASSERT_FALSE(aside.empty());
    updRunning live;
    r.change(aside, w.dir.path / "away", user.dir, live);
    cleanUpdateLeftovers();
    EXPECT_EQ(updTree(w.bundle), r.installed ? fresh : old);
    std::vector<std::string> left;
    // The real name holds the killed child's number, which the table cannot know.
    for (const auto& n : r.left) left.push_back(n == "{A}" ? aside.filename().string() : n);
    EXPECT_EQ(updNames(w.apps), left);
    EXPECT_EQ(user.Tree(), userBefore);
    // Present only in the rows that moved the old bundle away and put a link in its place; it lies
    // outside the applications folder and must be left whole.
    if (fs::exists(w.dir.path / "away")) {
      EXPECT_EQ(updTree(w.dir.path / "away"), old);
    }
  }
}

TEST(UpdateInstall, TheBundleMovedAsideByARunningProcessIsLeftAlone) {
  for (const char* step : {"moved aside", "moved in"}) {
    SCOPED_TRACE(step);
    updWorld w;
    const std::string archive = MakeArchive(updNewEntries());
    w.Publish(archive);
    const auto old = updTree(w.bundle), fresh = updArchiveTree(archive);
    updKillAt(w, step, false);
    const fs::path aside = updAsideIn(w.apps);
    ASSERT_FALSE(aside.empty());
    // As if the process that moved it aside were still between its renames, or
    // about to remove it.
    updRunning live;
    ASSERT_GT(live.pid, 0);
    // Renamed to carry the number of a process that is alive, which is what tells a swap still
    // under way from one that was interrupted.
    const fs::path running = w.apps / (".Foo.app.old-" + std::to_string(live.pid));
    fs::rename(aside, running);
    const auto before = updNames(w.apps);
    cleanUpdateLeftovers();
    // With "moved aside" the bundle's path is empty at this point, and still nothing is put back:
    // the live process may be about to move its new bundle in.
    EXPECT_EQ(updNames(w.apps), before);
    EXPECT_EQ(updTree(running), old);
    // Once it has ended, the next run finishes.
    live.Stop();
    cleanUpdateLeftovers();
    EXPECT_EQ(updTree(w.bundle), std::string_view(step) == "moved in" ? fresh : old);
    EXPECT_TRUE(w.Clean()) << fmt::format("{}", updNames(w.apps));
  }
}

// ---- progress ----

// A source that hands out scripted reads, each at a scripted time.
class updScripted : public update::Reader {
 public:
  struct step {
    // For an error no bytes are handed out; 0 stands for the end of the source, as it does for any
    // reader.
    std::size_t n;  // bytes; npos for an error
    std::chrono::milliseconds at;
  };
  explicit updScripted(std::vector<step> steps) : steps_(std::move(steps)) {}
  base::Result<std::size_t> Read(std::span<char> buf) override {
    // Reading past the script throws instead of inventing an answer, so a reader that reads more
    // often than the test expects is noticed.
    const step s = steps_.at(i_++);
    // The time is set before the read returns, and the reader under test is given this member as
    // its clock, so a report is judged by the time of the read that caused it.
    now = std::chrono::steady_clock::time_point(s.at);
    if (s.n == std::string::npos) return base::Fail("connection reset");
    // The buffer must hold the scripted count; the largest one in the tests is 60, read into 100
    // bytes.
    std::fill_n(buf.data(), s.n, 'x');
    return s.n;
  }
  std::chrono::steady_clock::time_point now;

 private:
  std::vector<step> steps_;
  std::size_t i_ = 0;
};

TEST(UpdateProgress, ReportsAreThrottled) {
  struct row {
    const char* name;
    std::vector<updScripted::step> steps;
    std::vector<std::pair<std::int64_t, std::int64_t>> reports;
  };
  const auto npos = std::string::npos;
  // In the first row 10 is reported at 1000 ms. At 1100 exactly 100 ms have passed, which is not
  // enough; at 1101 the count of 40 goes out. At 1201 again just 100 ms have passed since then, so
  // 60 is skipped; at 1202 the total of 100 is reached and reported at once, and the end at 1203
  // reports it again. In the second row the error brings out the 20 that was held back.
  const row rows[] = {
      {"first, then after more than 100 ms, and the end twice",
       {{10, 1000ms}, {10, 1050ms}, {10, 1100ms}, {10, 1101ms}, {10, 1150ms}, {10, 1201ms}, {40, 1202ms}, {0, 1203ms}},
       {{10, 100}, {40, 100}, {100, 100}, {100, 100}}},
      {"an error is reported at once", {{10, 0ms}, {10, 10ms}, {npos, 20ms}}, {{10, 100}, {20, 100}}},
      {"the end before the total", {{60, 0ms}, {0, 1ms}}, {{60, 100}, {60, 100}}},
  };
  char buf[100];
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    updScripted src(r.steps);
    std::vector<std::pair<std::int64_t, std::int64_t>> got;
    UpdateProgress fn = [&](std::int64_t d, std::int64_t t) { got.emplace_back(d, t); };
    progressReader pr(src, 100, fn, [&] { return src.now; });
    // One read for each scripted step. The results are dropped because a row may end in an error
    // and the reports are what is compared.
    for (std::size_t i = 0; i < r.steps.size(); ++i) (void)pr.Read(std::span<char>(buf, sizeof buf));
    EXPECT_EQ(got, r.reports);
  }
  // No function, no reports, and the count still kept.
  updScripted src({{10, 0ms}});
  progressReader pr(src, 100, UpdateProgress(), [&] { return src.now; });
  ASSERT_TRUE(pr.Read(std::span<char>(buf, sizeof buf)));
  EXPECT_EQ(pr.Count(), 10);
}

TEST(UpdateProgress, ASlowDownloadReportsAtMostEvery100ms) {
  updWorld w;
  auto entries = updNewEntries();
  // The random bytes do not shrink, so the archive needs at least 40 pieces of 4096 bytes. At 15
  // ms each that is 600 ms or more, long enough for several reports at the allowed rate.
  entries.push_back(F("Foo.app/Contents/Resources/large.bin", updRandom(160 * 1024, 14)));
  const std::string archive = MakeArchive(entries);
  w.Publish(archive);
  w.Route(updWorld::kArchive, [archive](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(archive.size(), "application/octet-stream",
                             [archive](std::size_t off, std::size_t, httplib::DataSink& sink) {
                               std::this_thread::sleep_for(15ms);
                               // The last piece is cut to what is left, so the response has
                               // exactly the announced length.
                               return sink.write(archive.data() + off, std::min<std::size_t>(4096, archive.size() - off));
                             });
  });
  auto u = w.Offered();
  ASSERT_TRUE(u);
  updProgress p;
  ASSERT_TRUE(u->Install(base::Context::Background(), p.fn()));
  const auto total = std::int64_t(archive.size());
  ASSERT_GE(p.reports.size(), 3u);
  EXPECT_LT(p.reports.front().done, total);
  EXPECT_EQ(p.reports.back().done, total);
  EXPECT_FALSE(p.overlapped);
  for (std::size_t i = 1; i < p.reports.size(); ++i) {
    // The reports must all come from one thread, the one that called Install, and the flag checked
    // above shows that no two of them ran at once.
    EXPECT_EQ(p.reports[i].thread, p.reports[0].thread);
    EXPECT_EQ(p.reports[i].total, total);
    EXPECT_GE(p.reports[i].done, p.reports[i - 1].done);
    // Reports at the total are exempt from the spacing: reaching it and meeting the end are each
    // reported at once, however short the time since the last one.
    if (p.reports[i].done != total) {
      // One millisecond less than the rule, since the test notes its times a little apart from the
      // moments at which the reader takes its own.
      EXPECT_GE(p.reports[i].at - p.reports[i - 1].at, 99ms) << i;
    }
  }
}

// Making these objects registers the functions before main runs. The names must match the ones
// given to RunChild and StartChild above, as the child finds its work by them.
const testing::ChildScenario updUnwritable("update-unwritable", updChildUnwritable);
const testing::ChildScenario updFullDisk("update-full-disk", updChildFullDisk);
const testing::ChildScenario updKilledAt("update-killed-at", updChildKilledAt);

}  // namespace
}  // namespace ruvi
