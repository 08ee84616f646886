/*
 * Builds, in a temporary folder, an installed bundle and the material of the next version in two
 * forms, a full archive's entries and a delta, both from the same byte strings so their results
 * can be compared. The world class points the process-wide build settings and start executable at
 * that bundle and at a local HTTP server, and puts the settings back when it goes. A test makes a
 * world, publishes an archive and perhaps a delta, runs the updater, then compares tree listings,
 * request logs and progress reports. Server threads and the test share the routes and logs under
 * one mutex.
 */
#pragma once
// An installed Foo.app 1.0 and a local feed that publishes 1.1: the ground of the
// updater module's tests and of the updater plugin's end-to-end run.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/httptest.hpp"
#include "ruvi/internal/update/archive.hpp"
#include "ruvi/internal/update/delta_test.hpp"
#include "ruvi/internal/update/update_test.hpp"
#include "ruvi/internal/update/updatetest.hpp"
#include "ruvi/launch.hpp"
#include "ruvi/runtime_test.hpp"
#include "ruvi/updater.hpp"

namespace ruvi::updatertest {

namespace fs = std::filesystem;
using json = nlohmann::json;
using update::test::D;
using update::test::DeltaWriter;
using update::test::F;
using update::test::L;
using update::test::SigningKey;

// The fixed seed gives the same bytes in each run, so digests and deltas built from them are
// repeatable. The cast keeps the low eight bits of each number drawn.
inline std::string updRandom(std::size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(g());
  return s;
}

// Replaces an existing file. The stream is a temporary, closed at the end of its statement, so the
// contents are on file before the mode is set; setting it explicitly makes the result independent
// of the umask.
inline void updWrite(const fs::path& p, std::string_view bytes, fs::perms mode = fs::perms(0644)) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
  fs::permissions(p, mode);
}

// Every entry below dir (dir itself included): type, mode, and the contents'
// digest or the link's text.
inline std::vector<std::string> updTree(const fs::path& dir) {
  // Paths are relative to dir, which itself appears as ".", so trees in different places compare
  // equal. The mode is octal with its type bits: a regular 0644 file reads 100644, a 0755 folder
  // 40755.
  std::vector<std::string> out;
  auto add = [&](const fs::path& p) {
    // lstat describes a link itself; stat would follow it and report the target's type and mode.
    struct stat st{};
    if (::lstat(p.c_str(), &st) != 0) return out.push_back(p.string() + " missing");
    std::string line = fmt::format("{} {:o}", p.lexically_relative(dir).string(), st.st_mode);
    if (S_ISLNK(st.st_mode)) line += " -> " + fs::read_symlink(p).string();
    else if (S_ISREG(st.st_mode)) line += " " + update::test::HexSHA256(update::test::ReadFile(p));
    out.push_back(line);
  };
  add(dir);
  // With an error code, a missing dir ends the walk at once instead of throwing, and the listing
  // is then the single "missing" line.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
    add(it->path());
  // Directory order is unspecified, so two equal trees need sorting before they compare equal.
  std::sort(out.begin(), out.end());
  return out;
}

// Looks at one level only and throws when dir does not exist.
inline std::vector<std::string> updNames(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Version 1.0 as installed, 1.1 as published.
inline const std::string kUpdOldExe = updRandom(6000, 11);
// Flips bits in bytes 0, 101, 202 and so on up to 5959, 60 of the 6000, and appends three, giving
// 6003 bytes: close enough to the old file for a patch, yet different in content and length. It
// must stay below kUpdOldExe, whose value it reads while being initialised.
inline const std::string kUpdNewExe = [] {
  std::string s = kUpdOldExe;
  for (std::size_t i = 0; i < s.size(); i += 101) s[i] = static_cast<char>(s[i] ^ 0x33);
  return s + "1.1";
}();
inline const std::string kUpdBig = updRandom(20000, 12);

// The bundle must be fresh: create_symlink throws when the link is already there. The files cover
// what an update can do to one: change it, keep it, or drop it, as with old.txt.
inline void updInstallOld(const fs::path& bundle) {
  updWrite(bundle / "Contents/Info.plist", "<version>1.0</version>\n");
  updWrite(bundle / "Contents/MacOS/foo", kUpdOldExe, fs::perms(0755));
  updWrite(bundle / "Contents/Resources/big.bin", kUpdBig);
  updWrite(bundle / "Contents/Resources/old.txt", "dropped in 1.1\n");
  fs::create_symlink("big.bin", bundle / "Contents/Resources/current");
}

// Folders come before what they hold. The 0600 mode of new.txt differs from the 0644 that updWrite
// uses by default, so a lost mode shows in updTree. Passing another top or exe gives a bundle with
// a different name or executable.
inline std::vector<update::test::Entry> updNewEntries(const std::string& top = "Foo.app", const std::string& exe = kUpdNewExe) {
  return {D(top + "/"),
          D(top + "/Contents/"),
          F(top + "/Contents/Info.plist", "<version>1.1</version>\n"),
          D(top + "/Contents/MacOS/"),
          F(top + "/Contents/MacOS/foo", exe, 0755),
          D(top + "/Contents/Resources/"),
          F(top + "/Contents/Resources/big.bin", kUpdBig),
          F(top + "/Contents/Resources/new.txt", "added in 1.1\n", 0600),
          L(top + "/Contents/Resources/current", "big.bin")};
}

// The delta from the installed 1.0 to the same bundle as the archive's.
inline std::string updDelta() {
  // Paths start inside the bundle, without the "Foo.app/" of the archive's entries. The contents
  // and explicit modes must stay in step with updNewEntries, or the two ways of updating give
  // different trees. old.txt is simply not listed.
  return DeltaWriter("1.0", "1.1")
      .Dir("Contents")
      .Literal("Contents/Info.plist", "<version>1.1</version>\n")
      .Dir("Contents/MacOS")
      .Patched("Contents/MacOS/foo", "Contents/MacOS/foo", kUpdOldExe, kUpdNewExe, 0755)
      .Dir("Contents/Resources")
      .Unchanged("Contents/Resources/big.bin", "Contents/Resources/big.bin", kUpdBig)
      .Literal("Contents/Resources/new.txt", "added in 1.1\n", 0600)
      .Link("Contents/Resources/current", "big.bin")
      .Bytes();
}

// The archive's bundle as unpacked on its own.
inline std::vector<std::string> updArchiveTree(const std::string& archive) {
  update::test::TempDir tmp;
  auto in = update::StringReader(archive);
  EXPECT_TRUE(update::test::ExtractArchive(*in, (tmp.path / "x").string()));
  // Exactly one top-level entry is expected, whatever its name. The check does not end the
  // function, hence the guard against an empty list before names[0].
  auto names = updNames(tmp.path / "x");
  EXPECT_EQ(names.size(), 1u);
  return names.empty() ? std::vector<std::string>{} : updTree(tmp.path / "x" / names[0]);
}

// One progress call, with a steady clock time so that gaps between calls can be measured without
// clock changes interfering.
struct updReport {
  std::int64_t done, total;
  std::chrono::steady_clock::time_point at;
  std::thread::id thread;
};

// A progress function that keeps every report and notes overlapping calls.
struct updProgress {
  std::mutex mu;
  std::vector<updReport> reports;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::function<void()> onFirst;
  // The returned function holds a pointer to this object, which must outlive it.
  UpdateProgress fn() {
    return [this](std::int64_t done, std::int64_t total) {
      // A count other than zero on entry means another call has not yet returned.
      if (inside.fetch_add(1) != 0) overlapped = true;
      bool first;
      {
        std::lock_guard lock(mu);
        first = reports.empty();
        reports.push_back({done, total, std::chrono::steady_clock::now(), std::this_thread::get_id()});
      }
      // Runs without mu, so onFirst may read the reports under the lock, and before the count
      // drops, so a call arriving meanwhile counts as overlapping. Deciding first under the lock
      // makes it run once.
      if (first && onFirst) onFirst();
      inside.fetch_sub(1);
    };
  }
};

// An installed Foo.app 1.0 in a folder of its own, set as the start executable,
// and a local server for the feed and the downloads; the build settings name the
// server's feed and a test key.
class updWorld {
 public:
  // The order matters: apps and bundle are initialised from dir.
  ruvi::testing::TempDir dir;
  fs::path apps = dir.path / "Applications";
  fs::path bundle = apps / "Foo.app";
  SigningKey key;
  base::httptest::Server srv;
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // version changes only the build settings; the bundle on disk is 1.0 whatever is passed.
  explicit updWorld(const std::string& version = "1.0") {
    updInstallOld(bundle);
    // One catch-all handler looks the path up per request, so routes can be added or replaced
    // while the server runs. Requests without a route are logged too, then get 404.
    srv.http.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      Handler h;
      {
        std::lock_guard lock(mu_);
        seen_.push_back(req.path);
        headers_[req.path] = req.headers;
        if (auto it = routes_.find(req.path); it != routes_.end()) h = it->second;
      }
      // The handler was copied and runs unlocked, so one that blocks, or calls Route or Requests,
      // does not hold up the rest.
      if (h) h(req, res);
      else res.status = 404;
    });
    srv.Start();
    auto s = saved_;
    s.Version = version;
    s.UpdateFeed = srv.URL("/feed.json");
    s.UpdateKey = key.PublicBase64();
    internal::setBuildSettings(s);
    internal::setUpdaterStart(internal::UpdaterStart{(bundle / "Contents/MacOS/foo").string(), "1"});
  }
  ~updWorld() {
    // The server stops first, while the mutex and maps its handler uses still exist.
    srv.Stop();
    internal::setBuildSettings(saved_);
    internal::setUpdaterStart(std::nullopt);
  }

  void Route(const std::string& path, Handler h) {
    std::lock_guard lock(mu_);
    routes_[path] = std::move(h);
  }
  void Serve(const std::string& path, std::string bytes) {
    Route(path, [bytes = std::move(bytes)](const httplib::Request&, httplib::Response& res) {
      res.set_content(bytes, "application/octet-stream");
    });
  }
  void ServeFeed(const json& feed) { Serve("/feed.json", feed.dump()); }
  void Settings(const std::function<void(internal::BuildSettings&)>& change) {
    auto s = internal::buildSettings();
    change(s);
    internal::setBuildSettings(s);
  }

  // Publishes 1.1: the archive, and the delta from 1.0 when given, signed with key.
  json Publish(const std::string& archive, const std::optional<std::string>& delta = std::nullopt) {
    // Files are routed before the feed that names them. The feed is returned so a test can alter
    // it and pass it to ServeFeed.
    Serve(kArchive, archive);
    json feed = {{"version", "1.1"},
                 {"notes", "# 1.1\n- faster"},
                 {"date", "2026-01-02T03:04:05Z"},
                 {"url", srv.URL(kArchive)},
                 {"size", archive.size()},
                 {"signature", key.SignFile(archive)}};
    if (delta) {
      Serve(kDelta, *delta);
      feed["deltas"] = json::array(
          {{{"from", "1.0"}, {"url", srv.URL(kDelta)}, {"size", delta->size()}, {"signature", key.SignFile(*delta)}}});
    }
    ServeFeed(feed);
    return feed;
  }

  base::Result<std::optional<Update>> Check() const { return Updater.Check(base::Context::Background()); }
  // The update the feed offers (none, with a failure, when it offers none).
  std::optional<Update> Offered() const {
    // Two levels are checked: the check succeeded, and it found an update.
    auto u = Check();
    EXPECT_TRUE(u && *u) << (u ? "no update" : u.error().Message());
    return u && *u ? **u : std::optional<Update>();
  }

  std::vector<std::string> Requests() const {
    std::lock_guard lock(mu_);
    return seen_;
  }
  bool Requested(const std::string& path) const {
    auto r = Requests();
    return std::find(r.begin(), r.end(), path) != r.end();
  }
  // Headers of the latest request for path; empty if there was none.
  httplib::Headers HeadersOf(const std::string& path) const {
    std::lock_guard lock(mu_);
    auto it = headers_.find(path);
    return it == headers_.end() ? httplib::Headers{} : it->second;
  }
  // Nothing but the bundle beside it: no staging, moved-aside or probe folder.
  bool Clean() const { return updNames(apps) == std::vector<std::string>{"Foo.app"}; }

  static constexpr const char* kArchive = "/foo-1.1.tar.gz";
  static constexpr const char* kDelta = "/foo-1.0-1.1.delta";

 private:
  // Initialised before the constructor's body changes the settings, so it holds what the
  // destructor must restore.
  internal::BuildSettings saved_ = internal::buildSettings();
  // Guards the three members below.
  mutable std::mutex mu_;
  std::map<std::string, Handler> routes_;
  std::vector<std::string> seen_;
  std::map<std::string, httplib::Headers> headers_;
};

}  // namespace ruvi::updatertest
