#include "internal/core/placetest.hpp"
#include "app/dicts.hpp"
#include "app/dicts_test.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "app/controller_test.hpp"
#include "app/main.hpp"
#include "app/settings_view.hpp"
#include "base/deflatetest.hpp"
#include "base/hostilefiletest.hpp"
#include "base/httptest.hpp"
#include "base/log.hpp"
#include "base/logtest.hpp"
#include "base/outsidetest.hpp"
#include "base/tempdir.hpp"
#include "internal/core/zrd_testing.hpp"
#include "internal/platform/binding.hpp"
#include "ruvi/testing/harness/app.hpp"
#include "ruvi/window.hpp"

namespace zindrel {
namespace dictstest {

namespace fs = std::filesystem;
namespace hf = base::hostilefiletest;
using namespace std::chrono_literals;
using core::zrdtest::Record;

// Waits (at most 20 s, however busy the machine) until cond holds.
template <typename Cond>
bool waitFor(Cond cond) {
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// The files a download unpacks into under a name of its own (".<id>.zrd.<random>.tmp"),
// there now in dir.
std::size_t unpackedFiles(const fs::path& dir) {
  std::size_t n = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    n += name.starts_with('.') && name.find(".zrd.") != std::string::npos && name.ends_with(".tmp");
  }
  return n;
}

core::DictInfo info(std::string id, std::string source, std::string target, std::string version = "1") {
  return {.ID = std::move(id), .Source = std::move(source), .Target = std::move(target), .Version = std::move(version)};
}

void writeDict(const fs::path& path, const core::DictInfo& i, const std::vector<Record>& recs) {
  core::zrdtest::WriteFile(path.string(), core::zrdtest::Build(i, recs));
}

std::vector<std::string> ids(const std::vector<std::shared_ptr<const core::Dict>>& ds) {
  std::vector<std::string> out;
  for (const auto& d : ds) out.push_back(d->Info.ID);
  return out;
}

std::vector<std::string> ids(const std::vector<core::CatalogDict>& ds) {
  std::vector<std::string> out;
  for (const auto& d : ds) out.push_back(d.ID);
  return out;
}

// Serves the catalogue at /dicts.json and files below /files/, counting requests.
// File answers may be refused, slowed down, or stall at a byte of the answer until
// the test opens the gate (or the client goes away).
struct dictServer {
  base::httptest::Server srv;
  std::mutex mu;
  std::map<std::string, std::string> files;
  std::string catalog = R"({"dicts":[]})";
  std::vector<std::string> ranges;  // Range header of each file request
  std::atomic<int> catalogStatus{200}, fileStatus{200};
  std::atomic<int> catalogRequests{0}, fileRequests{0};
  std::atomic<bool> stallCatalog{false};
  std::atomic<long> stallAt{-1};  // byte of the answer at which it stalls; -1: never
  std::atomic<bool> gate{false};
  std::atomic<int> chunk{65536};
  std::atomic<int> chunkDelayMs{0};

  dictServer() {
    srv.http.Get("/dicts.json", [this](const httplib::Request&, httplib::Response& res) {
      ++catalogRequests;
      if (stallCatalog) waitGate([] { return true; });
      std::lock_guard lock(mu);
      res.status = catalogStatus;
      res.set_content(catalog, "application/json");
    });
    srv.http.Get(R"(/files/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      base::httptest::KeepRange(req);
      ++fileRequests;
      std::string range = req.get_header_value("Range");
      auto file = std::make_shared<std::string>();
      {
        std::lock_guard lock(mu);
        ranges.push_back(range);
        auto it = files.find(req.matches[1].str());
        if (it == files.end() || fileStatus != 200) {
          res.status = it == files.end() ? 404 : fileStatus.load();
          return;
        }
        *file = it->second;
      }
      std::size_t from = range.starts_with("bytes=") ? std::stoul(range.substr(6)) : 0;
      if (from > 0) {
        res.status = 206;
        res.set_header("Content-Range", fmt::format("bytes {}-{}/{}", from, file->size() - 1, file->size()));
      }
      auto body = std::make_shared<std::string>(file->substr(std::min(from, file->size())));
      res.set_content_provider(body->size(), "application/octet-stream",
                               [this, body](size_t off, size_t len, httplib::DataSink& sink) {
                                 long at = stallAt;
                                 if (at >= 0 && off >= static_cast<size_t>(at) && !gate) {
                                   if (!waitGate([&] { return sink.is_writable(); })) return false;
                                 }
                                 std::size_t n = std::min<std::size_t>(len, static_cast<std::size_t>(chunk));
                                 if (at >= 0 && off < static_cast<size_t>(at))
                                   n = std::min<std::size_t>(n, static_cast<size_t>(at) - off);
                                 if (!sink.write(body->data() + off, n)) return false;
                                 if (int d = chunkDelayMs) std::this_thread::sleep_for(std::chrono::milliseconds(d));
                                 return true;
                               });
    });
    srv.Start();
  }

  // Waits until the gate opens; false when the test ended or alive turned false first.
  template <typename Alive>
  bool waitGate(Alive alive) {
    while (!gate) {
      if (srv.Released() || !alive()) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }

  void put(const std::string& name, std::string bytes) {
    std::lock_guard lock(mu);
    files[name] = std::move(bytes);
  }
  void setCatalog(const std::vector<core::CatalogDict>& dicts) {
    nlohmann::json j = core::DictCatalog{.Dicts = dicts};
    std::lock_guard lock(mu);
    catalog = j.dump();
  }
  std::vector<std::string> rangesSeen() {
    std::lock_guard lock(mu);
    return ranges;
  }
};

// A temporary dictionaries folder and, when started, a server behind
// ZINDREL_DICT_URL; onChange calls are counted and each reads the manager's state,
// which would hang if the manager called it with its lock held.
class DictManagerFixture : public ::testing::Test {
 protected:
  std::optional<heldInstanceLock> lock{std::in_place};  // start-up's clearing is the holder's
  base::TempDir tmp{"zr-dicts"};
  fs::path dir = tmp.path / "dicts";
  std::unique_ptr<dictServer> server;
  std::unique_ptr<dictManager> m;
  std::atomic<int> changes{0};
  std::function<void()> extraOnChange;  // set before make()

  void SetUp() override {
    ASSERT_TRUE(lock->held);
    fs::create_directories(dir);
  }
  void TearDown() override {
    // The manager's destructor joins its workers, and an onChange call one of them
    // already began reads m: m names the manager until it is gone (reset would
    // clear it first, and that call would then find it empty).
    delete m.get();
    (void)m.release();
    server.reset();
    unsetenv("ZINDREL_DICT_URL");
  }

  void serve() {
    server = std::make_unique<dictServer>();
    setenv("ZINDREL_DICT_URL", server->srv.URL("/").c_str(), 1);
  }

  void make(dictManager::Clock clock = {}) {
    m = newDictManager(dir.string(), std::move(clock));
    m->setOnChange([this] {
      (void)m->catalogStatus();
      (void)m->download("en");
      (void)m->installedList();
      ++changes;
      if (extraOnChange) extraOnChange();
    });
  }

  bool idle(const std::string& id) {
    return waitFor([&] { return !m->download(id) || !m->download(id)->cancel; });
  }
};

// Three dictionaries from English (two into Chinese, one into Japanese), two from
// Chinese, as the lookup table below uses them.
class DictLookup : public DictManagerFixture {
 protected:
  void SetUp() override {
    DictManagerFixture::SetUp();
    // "Zeta" sorts before "alpha": a capital comes first byte-wise.
    writeDict(dir / "1.zrd", info("alpha", "en", "zh"),
              {{.word = "ice cream", .senses = "冰淇淋"}, {.word = "shared", .senses = "共享"}});
    core::DictInfo zeta = info("Zeta", "en", "zh");
    zeta.PronStyle = "ipa";
    writeDict(dir / "2.zrd", zeta,
              {{.word = "hello", .pron = "həˈləʊ", .senses = "你好\\n问候；发言"},
               {.word = "shared", .senses = "Zeta 的"},
               {.word = "filler", .senses = "x"}});
    writeDict(dir / "3.zrd", info("beta", "en", "ja"), {{.word = "sushi", .senses = "寿司"}});
    writeDict(dir / "4.zrd", info("hans", "zh-Hans", "en"), {{.word = "你好", .senses = "hello"}});
    writeDict(dir / "5.zrd", info("zhen", "zh", "en"), {{.word = "你好", .senses = "hi"}});
  }
};

TEST_F(DictLookup, CandidatesForPairs) {
  make();
  struct Case {
    std::string source, target;
    std::vector<std::string> want;
  } cases[] = {
      {"en", "zh-Hans", {"Zeta", "alpha", "beta"}},
      {"en", "zh-Hant", {"Zeta", "alpha", "beta"}},
      {"en", "zh", {"Zeta", "alpha", "beta"}},
      {"en", "ja", {"beta", "Zeta", "alpha"}},
      {"en", "en", {}},
      {"zh-Hans", "zh-Hant", {}},
      {"zh-Hant", "en", {"zhen"}},  // "hans" declares "zh-Hans": never a candidate
      {"zh-Hans", "en", {"zhen"}},
      {"fr", "en", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ids(m->candidates(c.source, c.target)), c.want) << c.source << " → " << c.target;
}

TEST_F(DictLookup, Table) {
  make();
  struct Case {
    std::string source, target, word;
    std::string dict;  // the answering (or named) dictionary; empty: no dictionary
    std::optional<std::string> mainWord;  // the main entry's word
    std::vector<std::string> senses;
  } cases[] = {
      {"en", "zh-Hans", "hello", "Zeta", "hello", {"你好", "问候；发言"}},
      {"en", "zh-Hant", "hello", "Zeta", "hello", {"你好", "問候；發言"}},
      {"en", "zh-Hans", "shared", "Zeta", "shared", {"Zeta 的"}},  // the first in id order wins
      {"en", "zh-Hans", "ice cream", "alpha", "ice cream", {"冰淇淋"}},  // Zeta knows no part of it
      {"en", "zh-Hans", "sushi", "beta", "sushi", {"寿司"}},           // only the fallback has it
      {"en", "zh-Hant", "sushi", "beta", "sushi", {"寿司"}},           // a "ja" dictionary: nothing converted
      {"en", "zh-Hans", "qwertyuiop", "Zeta", std::nullopt, {}},     // nobody: the first one's empty result
      {"en", "zh-Hans", "", "", std::nullopt, {}},
      {"en", "zh-Hans", " \t\u3000", "", std::nullopt, {}},
      {"zh-Hans", "zh-Hant", "你好", "", std::nullopt, {}},
      {"zh-Hans", "en", "你好", "zhen", "你好", {"hi"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source + " → " + c.target + " " + c.word);
    dictResult r = m->lookup(c.source, c.target, c.word);
    EXPECT_EQ(r.Dict ? r.Dict->ID : "", c.dict);
    EXPECT_EQ(r.owner ? r.owner->Info.ID : "", c.dict);
    ASSERT_EQ(r.Main.has_value(), c.mainWord.has_value());
    if (r.Main) {
      EXPECT_EQ(r.Main->Word, *c.mainWord);
      EXPECT_EQ(r.Main->Senses, c.senses);
    }
  }
  // Only the senses become traditional.
  auto hant = m->lookup("en", "zh-Hant", "hello");
  ASSERT_TRUE(hant.Main);
  EXPECT_EQ(hant.Main->Phonetic, "həˈləʊ");
}

// The phrase would otherwise have ended the search at Zeta with two empty parts.
TEST_F(DictLookup, PartsWithoutEntriesAreNoAnswer) {
  make();
  auto zeta = m->candidates("en", "zh")[0];
  auto direct = zeta->Lookup("ice cream");
  ASSERT_TRUE(direct);
  ASSERT_FALSE(direct->Main);
  ASSERT_FALSE(direct->Parts.empty()) << "the core no longer reports empty parts: this test proves nothing";

  // A part Zeta does know makes the phrase its answer.
  auto r = m->lookup("en", "zh", "hello cream");
  ASSERT_TRUE(r.Dict);
  EXPECT_EQ(r.Dict->ID, "Zeta");
  ASSERT_EQ(r.Parts.size(), 2u);
  ASSERT_TRUE(r.Parts[0].Entry);
  auto hant = m->lookup("en", "zh-Hant", "hello cream");
  ASSERT_TRUE(hant.Parts[0].Entry);
  EXPECT_EQ(hant.Parts[0].Entry->Senses[1], "問候；發言");
  EXPECT_EQ(hant.Parts[0].Word, "hello");
}

// A dictionary whose reads fail (its file cut under it, and not a dictionary any
// more) is logged and skipped; when it is the first candidate a miss gives the empty
// result.
TEST_F(DictLookup, FailingDictionaryIsSkipped) {
  make();
  ASSERT_EQ(::truncate((dir / "2.zrd").c_str(), 6), 0);  // Zeta's

  base::logtest::capture log;
  auto miss = m->lookup("en", "zh-Hans", "hello");  // Zeta's word: its record is gone
  EXPECT_FALSE(miss.Dict);
  EXPECT_FALSE(miss.owner);
  EXPECT_FALSE(miss.Main);
  auto r = m->lookup("en", "zh-Hans", "sushi");
  ASSERT_TRUE(r.Dict);
  EXPECT_EQ(r.Dict->ID, "beta");
  EXPECT_EQ(log.with("查词典 Zeta 失败：").size(), 1u);
  EXPECT_EQ(log.with("打开词典 2.zrd 失败：").size(), 1u);
}

TEST(DictManagerScan, Folder) {
  const heldInstanceLock lock;
  ASSERT_TRUE(lock.held);
  base::TempDir tmp{"zr-dicts"};
  const fs::path dir = tmp.path;
  // Name order and id order differ.
  writeDict(dir / "a.zrd", info("zulu", "en", "zh"), {{.word = "a", .senses = "1"}});
  writeDict(dir / "b.zrd", info("dup", "en", "zh", "1"), {{.word = "a", .senses = "1"}});
  writeDict(dir / "c.zrd", info("dup", "en", "zh", "2"), {{.word = "a", .senses = "2"}});
  writeDict(dir / "m.zrd", info("alpha", "en", "ja"), {{.word = "a", .senses = "1"}});
  core::zrdtest::WriteFile((dir / "broken.zrd").string(), "not a dictionary");
  core::zrdtest::WriteFile((dir / "en.zrd.tmp").string(), "x");
  // Parts of stopped downloads: the one of the version the catalogue names stays to
  // be resumed; one of an older version, or of a dictionary no longer listed, goes.
  core::zrdtest::WriteFile((dir / "en-1.zrd.gz.part").string(), "y");
  core::zrdtest::WriteFile((dir / "en-0.zrd.gz.part").string(), "older");
  core::zrdtest::WriteFile((dir / "gone-3.zrd.gz.part").string(), "unlisted");
  core::zrdtest::WriteFile((dir / "dicts.json").string(),
                           R"({"dicts":[{"id":"en","source":"en","target":"zh","version":"1","size":5}]})");

  base::logtest::capture log;
  auto m = newDictManager(dir.string());
  std::vector<std::string> got;
  for (const auto& i : m->installedList()) got.push_back(i.ID + ":" + i.Version);
  EXPECT_EQ(got, (std::vector<std::string>{"alpha:1", "dup:2", "zulu:1"}));
  EXPECT_EQ(log.with("打开词典 broken.zrd 失败：").size(), 1u);
  EXPECT_FALSE(fs::exists(dir / "en.zrd.tmp"));
  EXPECT_TRUE(fs::exists(dir / "en-1.zrd.gz.part"));
  EXPECT_FALSE(fs::exists(dir / "en-0.zrd.gz.part"));
  EXPECT_FALSE(fs::exists(dir / "gone-3.zrd.gz.part"));
  EXPECT_EQ(ids(m->byTarget("zh-Hans").first), std::vector<std::string>{"en"});
  EXPECT_EQ(m->byTarget("zh-Hans").first[0].Size, 5);
  ASSERT_TRUE(m->installedInfo("dup"));
  EXPECT_EQ(m->installedInfo("dup")->Version, "2");
  EXPECT_FALSE(m->installedInfo("en"));

  // Without a catalogue copy no part can be told stale: all stay.
  fs::remove(dir / "dicts.json");
  core::zrdtest::WriteFile((dir / "en-0.zrd.gz.part").string(), "older");
  (void)newDictManager(dir.string());
  EXPECT_TRUE(fs::exists(dir / "en-0.zrd.gz.part"));

  // A missing folder: nothing, and nothing created.
  auto none = newDictManager((dir / "missing").string());
  EXPECT_TRUE(none->installedList().empty());
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

// The dictionaries' folder is the program's own, in a folder anyone who can write the
// user-data folder can write: one left there as a link to a folder elsewhere (a
// user's documents) leads the start-up's clean-up of unpacked leftovers there. Files
// of the user's named like leftovers must stay where they are.
TEST(DictManagerScan, AFolderThatIsALinkLosesNothingWhereItLeads) {
  const heldInstanceLock lock;  // the one that would clear
  ASSERT_TRUE(lock.held);
  base::TempDir tmp{"zr-dicts"};
  const fs::path outside = tmp.path / "documents";
  fs::create_directory(outside);
  const base::outsidetest::Outside notes((outside / "notes.tmp").string());
  const base::outsidetest::Outside unpacked((outside / "en.zrd.tmp").string());
  const base::outsidetest::Outside part((outside / "en-0.zrd.gz.part").string());
  core::zrdtest::WriteFile((outside / "dicts.json").string(), R"({"dicts":[{"id":"en","version":"1"}]})");
  fs::create_directory_symlink(outside, tmp.path / "dicts");
  (void)newDictManager((tmp.path / "dicts").string());
  EXPECT_TRUE(notes.Unchanged());
  EXPECT_TRUE(unpacked.Unchanged());
  EXPECT_TRUE(part.Unchanged());
}

TEST(DictManagerCatalog, Queries) {
  base::TempDir tmp{"zr-dicts"};
  core::zrdtest::WriteFile((tmp.path / "dicts.json").string(), R"({"dicts":[
    {"id":"en-zh","source":"en","target":"zh"},
    {"id":"ja-zh","source":"ja","target":"zh"},
    {"id":"en-de","source":"en","target":"de"},
    {"id":"en-zh2","source":"en","target":"zh"}]})");
  auto m = newDictManager(tmp.path.string());
  auto [zh, rest] = m->byTarget("zh-Hant");
  EXPECT_EQ(ids(zh), (std::vector<std::string>{"en-zh", "ja-zh", "en-zh2"}));
  EXPECT_EQ(ids(rest), std::vector<std::string>{"en-de"});

  struct Case {
    std::string source, target, want;  // want empty: nothing recommended
  } cases[] = {
      {"en", "zh-Hans", "en-zh"}, {"en", "de", "en-de"},  {"en", "ja", "en-zh"},  // another target serves
      {"ja", "zh-Hant", "ja-zh"}, {"fr", "zh-Hans", ""},  {"zh-Hans", "zh-Hant", ""},
      {"en", "en", ""},
  };
  for (const auto& c : cases) {
    auto r = m->recommended(c.source, c.target);
    EXPECT_EQ(r ? r->ID : "", c.want) << c.source << " → " << c.target;
  }
}

TEST_F(DictManagerFixture, CatalogueRefreshRule) {
  serve();
  server->setCatalog({{info("en", "en", "zh")}});
  core::zrdtest::WriteFile((dir / "dicts.json").string(), R"({"dicts":[{"id":"old","source":"en","target":"zh"}]})");
  std::atomic<int> minutes{0};
  const auto t0 = std::chrono::steady_clock::now();
  make([&] { return t0 + std::chrono::minutes(minutes.load()); });
  ASSERT_EQ(ids(m->byTarget("zh").first), std::vector<std::string>{"old"});
  auto settled = [&] { return waitFor([&] { return !m->catalogStatus().first; }); };

  // The first refresh of a run fetches although a copy was read.
  m->refreshCatalog(false);
  ASSERT_TRUE(settled());
  EXPECT_EQ(server->catalogRequests, 1);
  EXPECT_EQ(ids(m->byTarget("zh").first), std::vector<std::string>{"en"});
  EXPECT_EQ(m->catalogStatus().second, "");

  minutes = 9;
  m->refreshCatalog(false);
  EXPECT_FALSE(m->catalogStatus().first);
  EXPECT_EQ(server->catalogRequests, 1);

  // A failed fetch keeps the catalogue and counts for the rule.
  minutes = 10;
  server->catalogStatus = 500;
  m->refreshCatalog(false);
  ASSERT_TRUE(settled());
  EXPECT_EQ(server->catalogRequests, 2);
  EXPECT_EQ(m->catalogStatus().second, "获取词典列表失败：HTTP 500");
  EXPECT_EQ(ids(m->byTarget("zh").first), std::vector<std::string>{"en"});
  m->refreshCatalog(false);
  EXPECT_EQ(server->catalogRequests, 2);

  // Force fetches again, but not while a fetch runs.
  server->catalogStatus = 200;
  server->stallCatalog = true;
  m->refreshCatalog(true);
  EXPECT_TRUE(m->catalogStatus().first);
  ASSERT_TRUE(waitFor([&] { return server->catalogRequests == 3; }));
  m->refreshCatalog(true);
  m->refreshCatalog(false);
  server->gate = true;
  ASSERT_TRUE(settled());
  EXPECT_EQ(server->catalogRequests, 3);
  EXPECT_EQ(m->catalogStatus().second, "");
  EXPECT_TRUE(waitFor([&] { return changes >= 6; }));  // each refresh: started, ended
}

TEST_F(DictManagerFixture, FetchedCatalogueIsKept) {
  serve();
  core::CatalogDict e{info("en", "en", "zh", "3")};
  e.File = "en-3.zrd.gz";
  e.Size = 1234;
  e.SHA256 = "ab";
  server->setCatalog({e});
  make();
  umask(022);
  auto got = m->fetchCatalog();
  EXPECT_FALSE(got.err);
  EXPECT_EQ(ids(got.dicts), std::vector<std::string>{"en"});
  struct stat st {};
  ASSERT_EQ(::stat((dir / "dicts.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  auto again = newDictManager(dir.string());
  auto [zh, rest] = again->byTarget("zh");
  ASSERT_EQ(zh.size(), 1u);
  EXPECT_EQ(zh[0].Version, "3");
  EXPECT_EQ(zh[0].File, "en-3.zrd.gz");
  EXPECT_EQ(zh[0].Size, 1234);
  EXPECT_EQ(zh[0].SHA256, "ab");

  // A failure returns the catalogue it keeps and leaves the copy alone.
  server->catalogStatus = 404;
  auto failed = m->fetchCatalog();
  ASSERT_TRUE(failed.err);
  EXPECT_EQ(failed.err->Message(), "HTTP 404");
  EXPECT_EQ(ids(failed.dicts), std::vector<std::string>{"en"});
  EXPECT_EQ(ids(newDictManager(dir.string())->byTarget("zh").first), std::vector<std::string>{"en"});
}

// The catalogue's copy and a dictionary replaced by something that is no regular
// file: the start-up scan ends at once, logs the dictionary, treats the catalogue
// as missing and installs the others.
TEST_F(DictManagerFixture, StartsWhateverStandsInTheFolder) {
  for (hf::Kind kind : hf::kKinds) {
    SCOPED_TRACE(hf::Name(kind));
    fs::remove_all(dir);
    fs::create_directories(dir);
    writeDict(dir / "ja.zrd", info("ja", "en", "ja"), {{.word = "hello", .senses = "ja"}});
    hf::Make(kind, (dir / "dicts.json").string());
    hf::Make(kind, (dir / "en.zrd").string());
    base::logtest::capture log;
    std::unique_ptr<dictManager> started;
    ASSERT_TRUE(hf::EndsPromptly([&] { started = newDictManager(dir.string()); },
                                 {(dir / "en.zrd").string(), (dir / "dicts.json").string()}));
    ASSERT_TRUE(started);
    EXPECT_TRUE(log.has("打开词典 en.zrd 失败"));
    std::vector<std::string> installed;
    for (const core::DictInfo& i : started->installedList()) installed.push_back(i.ID);
    EXPECT_EQ(installed, std::vector<std::string>{"ja"});
    auto [en, rest] = started->byTarget("zh");
    EXPECT_TRUE(en.empty() && rest.empty());
  }
}

// The catalogue's copy and the unpacked files of an earlier run are the program's
// own: a link at either, to a file outside, is neither read nor followed. The link
// at the copy is replaced by the next fetch, a leftover is removed as a link, and
// the file outside keeps its bytes and mode.
TEST_F(DictManagerFixture, NoLinkInTheFolderLeadsOutside) {
  const std::string catalogue = R"({"dicts":[{"id":"outside","source":"en","target":"zh"}]})";
  const struct {
    const char* name;
    const char* linked;
    std::string outsideText;
    bool fetch;
  } cases[] = {
      {"dicts.json linked to ~/.bashrc, then a fetch", "dicts.json", "export KEEP=1\n", true},
      {"dicts.json linked to a catalogue outside", "dicts.json", catalogue, false},
      {"an unpacked leftover linked to a file outside", "en.zrd.tmp", "export KEEP=1\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    base::TempDir home;
    const base::outsidetest::Outside outside((home.path / ".bashrc").string(), c.outsideText, 0600);
    outside.LinkFrom((dir / c.linked).string());
    serve();
    core::CatalogDict e{info("en", "en", "zh", "3")};
    server->setCatalog({e});
    make();
    EXPECT_TRUE(m->byTarget("zh").first.empty() && m->byTarget("zh").second.empty()) << "nothing read through it";
    if (c.fetch) {
      EXPECT_FALSE(m->fetchCatalog().err);
      EXPECT_FALSE(base::outsidetest::IsLink((dir / c.linked).string()));
      EXPECT_EQ(ids(newDictManager(dir.string())->byTarget("zh").first), std::vector<std::string>{"en"});
    }
    if (std::string_view(c.linked) == "en.zrd.tmp") {
      EXPECT_FALSE(fs::exists(fs::symlink_status(dir / c.linked))) << "the link removed";
    }
    EXPECT_TRUE(outside.Unchanged());
    delete m.get();  // as TearDown does: m names the manager until it is gone
    (void)m.release();
  }
}

// The folder itself, replaced by a link to a folder elsewhere after the start-up
// loaded it (a user's documents holding files named like the program's): neither
// the catalogue's copy of a fetch nor the removal of a dictionary reaches them.
TEST_F(DictManagerFixture, AFolderLinkedAfterTheLoadLeadsNothingElsewhere) {
  writeDict(dir / "en.zrd", info("en", "en", "zh"), {{.word = "a", .senses = "1"}});
  serve();
  server->setCatalog({core::CatalogDict{info("en", "en", "zh", "3")}});
  make();
  ASSERT_TRUE(m->installedInfo("en"));
  base::TempDir elsewhere;
  const base::outsidetest::Outside dict((elsewhere.path / "en.zrd").string(), "their file", 0640);
  const base::outsidetest::Outside copy((elsewhere.path / "dicts.json").string(), "their notes", 0640);
  fs::remove_all(dir);
  fs::create_directory_symlink(elsewhere.path, dir);
  (void)m->fetchCatalog();
  m->remove("en");
  EXPECT_FALSE(m->installedInfo("en"));
  EXPECT_TRUE(dict.Unchanged());
  EXPECT_TRUE(copy.Unchanged());
  EXPECT_EQ(base::outsidetest::NamesIn(elsewhere.path.string()), "dicts.json en.zrd");
}

// Dictionaries on the server: "en" in versions 1 and 2, each knowing "hello".
class DictDownload : public DictManagerFixture {
 protected:
  std::string zrd1, zrd2;

  void SetUp() override {
    DictManagerFixture::SetUp();
    serve();
    zrd1 = dictBytes("1", 2000);
    zrd2 = dictBytes("2", 2000);
    server->put("en-1.zrd.gz", base::test::Gzip(zrd1));
    server->put("en-2.zrd.gz", base::test::Gzip(zrd2));
  }

  static std::string dictBytes(const std::string& version, int filler) {
    return core::zrdtest::BuildEach(info("en", "en", "zh", version), static_cast<std::size_t>(filler) + 1,
                                    [&](std::size_t i) {
                                      if (i == 0) return Record{.word = "hello", .senses = "v" + version};
                                      // Digits that do not repeat keep the download from shrinking to nothing.
                                      return Record{.word = fmt::format("w{}", i),
                                                    .senses = fmt::format("{}", i * 2654435761u % 1000003)};
                                    });
  }

  core::CatalogDict entry(const std::string& version) {
    core::CatalogDict e{info("en", "en", "zh", version)};
    e.Name = "英汉";
    const std::string name = "en-" + version + ".zrd.gz";
    e.File = "files/" + name;
    std::lock_guard lock(server->mu);
    e.Size = static_cast<std::int64_t>(server->files[name].size());
    return e;
  }

  std::string senses(const std::string& word) {
    auto r = m->lookup("en", "zh-Hans", word);
    return r.Main ? r.Main->Senses.at(0) : "";
  }
};

TEST_F(DictDownload, InstallsWithProgress) {
  server->chunk = 1024;
  server->chunkDelayMs = 5;
  std::mutex mu;
  std::vector<std::int64_t> progress;  // done of each change while the record shows bytes
  extraOnChange = [&] {
    if (auto d = m->download("en"); d && d->done > 0) {
      std::lock_guard lock(mu);
      progress.push_back(d->done);
    }
  };
  make();
  base::logtest::capture log;
  const auto e = entry("1");
  ASSERT_GT(e.Size, 20 * 1024) << "too small to take several progress periods";
  auto start = std::chrono::steady_clock::now();
  m->startDownload(e);
  ASSERT_TRUE(waitFor([&] { return !m->download("en"); }));
  auto took = std::chrono::steady_clock::now() - start;

  ASSERT_TRUE(m->installedInfo("en"));
  EXPECT_EQ(senses("hello"), "v1");
  // The worker logs after it has dropped the download's record.
  EXPECT_TRUE(waitFor([&] { return !log.with("词典 en（1）已安装").empty(); }));
  EXPECT_EQ(log.with("词典 en（1）已安装").size(), 1u);
  std::lock_guard lock(mu);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), e.Size);
  // At most one report per 100 ms of transfer, plus the first and the last.
  EXPECT_LE(progress.size(), static_cast<std::size_t>(took / 100ms) + 2) << progress.size();
  EXPECT_GE(progress.size(), 2u);
}

// Without a folder (the user-data folder could not be made) nothing is read from or
// written to the working directory: no dictionary found there, no catalogue kept,
// and a download fails with its reason.
TEST_F(DictDownload, WithoutAFolderNothingIsReadOrWrittenWhereTheProcessRuns) {
  base::TempDir cwd{"zr-cwd"};
  writeDict(cwd.path / "a.zrd", info("en", "en", "zh"), {{.word = "hello", .senses = "here"}});
  const std::string catalogue = R"({"dicts":[{"id":"en","source":"en","target":"zh"}]})";
  core::zrdtest::WriteFile((cwd.path / "dicts.json").string(), catalogue);
  const fs::path old = fs::current_path();
  fs::current_path(cwd.path);
  m = newDictManager("");
  EXPECT_TRUE(m->installedList().empty());
  EXPECT_TRUE(m->byTarget("zh-Hans").first.empty());
  (void)m->fetchCatalog();  // nothing kept of it
  m->startDownload(entry("1"));
  ASSERT_TRUE(idle("en"));
  fs::current_path(old);
  ASSERT_TRUE(m->download("en"));
  EXPECT_NE(m->download("en")->err, "");
  EXPECT_FALSE(m->installedInfo("en"));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(cwd.path)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.zrd", "dicts.json"}));
  std::ifstream in(cwd.path / "dicts.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), catalogue);
}

TEST_F(DictDownload, CancelKeepsThePartAndResumes) {
  const auto e = entry("1");
  const long half = static_cast<long>(e.Size / 2);
  server->stallAt = half;
  make();
  base::logtest::capture log;
  m->startDownload(e);
  ASSERT_TRUE(waitFor([&] { return m->download("en") && m->download("en")->done == half; }));
  m->cancelDownload("en");
  ASSERT_TRUE(waitFor([&] { return !m->download("en"); }));
  EXPECT_FALSE(m->installedInfo("en"));
  EXPECT_TRUE(log.with("en").empty());
  EXPECT_EQ(fs::file_size(dir / "en-1.zrd.gz.part"), static_cast<std::uintmax_t>(half));

  server->stallAt = -1;
  m->startDownload(e);
  ASSERT_TRUE(waitFor([&] { return m->installedInfo("en").has_value(); }));
  EXPECT_EQ(server->rangesSeen(), (std::vector<std::string>{"", fmt::format("bytes={}-", half)}));
  EXPECT_FALSE(fs::exists(dir / "en-1.zrd.gz.part"));
  EXPECT_EQ(senses("hello"), "v1");
}

// A download running while the first fetched catalogue no longer offers its
// version keeps its part through the clearing of parts that fetch brings, and
// installs.
TEST_F(DictDownload, APartInUseOutlivesTheClearing) {
  const auto e = entry("1");
  const long half = static_cast<long>(e.Size / 2);
  server->stallAt = half;
  server->setCatalog({entry("2")});
  make();  // no catalogue kept: the first fetch clears
  m->startDownload(e);
  ASSERT_TRUE(waitFor([&] { return m->download("en") && m->download("en")->done == half; }));
  ASSERT_FALSE(m->fetchCatalog().err);
  EXPECT_TRUE(fs::exists(dir / "en-1.zrd.gz.part"));
  server->gate = true;
  ASSERT_TRUE(waitFor([&] { return m->installedInfo("en").has_value(); }));
  EXPECT_EQ(senses("hello"), "v1");
}

// A transfer that completed and was cancelled before it was unpacked: nothing is
// installed and nothing logged, the complete download stays, and the next start
// of the download installs it without fetching it again.
TEST_F(DictDownload, CancelAfterTheTransferKeepsTheDownload) {
  const auto e = entry("1");
  std::atomic<bool> cancelled{false};
  extraOnChange = [&] {
    if (auto d = m->download("en"); d && d->cancel && d->done == e.Size && !cancelled.exchange(true))
      m->cancelDownload("en");
  };
  make();
  base::logtest::capture log;
  m->startDownload(e);
  ASSERT_TRUE(waitFor([&] { return cancelled && !m->download("en"); }));
  EXPECT_FALSE(m->installedInfo("en"));
  EXPECT_FALSE(fs::exists(dir / "en.zrd"));
  EXPECT_EQ(unpackedFiles(dir), 0u);
  EXPECT_EQ(fs::file_size(dir / "en-1.zrd.gz.part"), static_cast<std::uintmax_t>(e.Size));

  m->startDownload(e);
  ASSERT_TRUE(waitFor([&] { return m->installedInfo("en").has_value(); }));
  EXPECT_EQ(server->fileRequests, 1);
  EXPECT_EQ(senses("hello"), "v1");
  ASSERT_TRUE(waitFor([&] { return !log.with("en").empty(); }));
  const auto lines = log.with("en");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with(" 词典 en（1）已安装")) << lines[0];
}

TEST_F(DictDownload, FailuresRetryAndDismiss) {
  make();
  base::logtest::capture log;
  // 404: a failed record; a retry is a new running record from zero.
  server->fileStatus = 404;
  m->startDownload(entry("1"));
  ASSERT_TRUE(idle("en"));
  auto failed = m->download("en");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->err, "HTTP 404");
  EXPECT_FALSE(failed->cancel);
  EXPECT_TRUE(waitFor([&] { return !log.with("下载词典 en 失败：HTTP 404").empty(); }));
  EXPECT_EQ(log.with("下载词典 en 失败：HTTP 404").size(), 1u);

  server->fileStatus = 200;
  server->stallAt = 0;
  m->startDownload(entry("1"));
  auto running = m->download("en");
  ASSERT_TRUE(running);
  EXPECT_TRUE(running->cancel);
  EXPECT_EQ(running->err, "");
  EXPECT_EQ(running->done, 0);
  EXPECT_EQ(running->total, entry("1").Size);
  server->gate = true;
  ASSERT_TRUE(waitFor([&] { return m->installedInfo("en").has_value(); }));
  EXPECT_FALSE(m->download("en"));

  // A wrong digest: failed, no part file, the installed copy untouched.
  auto bad = entry("2");
  bad.SHA256 = std::string(64, '0');
  m->startDownload(bad);
  ASSERT_TRUE(idle("en"));
  ASSERT_TRUE(m->download("en"));
  EXPECT_EQ(m->download("en")->err, "校验失败，请重新下载");
  EXPECT_FALSE(fs::exists(dir / "en-2.zrd.gz.part"));
  EXPECT_EQ(m->installedInfo("en")->Version, "1");
  EXPECT_EQ(senses("hello"), "v1");

  // Dismissing a failure drops the record at once.
  int before = changes;
  m->cancelDownload("en");
  EXPECT_FALSE(m->download("en"));
  EXPECT_EQ(changes, before + 1);
}

TEST_F(DictDownload, TwoStartsMakeOneTransfer) {
  server->stallAt = 0;
  make();
  m->startDownload(entry("1"));
  m->startDownload(entry("1"));
  server->gate = true;
  ASSERT_TRUE(waitFor([&] { return m->installedInfo("en").has_value(); }));
  EXPECT_EQ(server->fileRequests, 1);
}

// Replacing a dictionary that lookups are reading: they go on safely, a result
// keeps its own copy open, and later lookups see the new one.
TEST_F(DictDownload, UpdateWhileReading) {
  core::zrdtest::WriteFile((dir / "en.zrd").string(), zrd1);
  make();
  dictResult old = m->lookup("en", "zh-Hans", "hello");
  ASSERT_TRUE(old.Main);

  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i)
    readers.emplace_back([&] {
      while (!stop) {
        auto r = m->lookup("en", "zh-Hans", "hello");
        EXPECT_TRUE(r.Main);
        if (r.Main) {
          EXPECT_EQ(r.Main->Senses[0], "v" + r.Dict->Version);
        }
        ++reads;
      }
    });
  ASSERT_TRUE(waitFor([&] { return reads > 10; }));
  m->startDownload(entry("2"));
  ASSERT_TRUE(waitFor([&] { return m->installedInfo("en") && m->installedInfo("en")->Version == "2"; }));
  int after = reads;
  ASSERT_TRUE(waitFor([&] { return reads > after + 10; }));
  stop = true;
  for (auto& t : readers) t.join();

  EXPECT_EQ(senses("hello"), "v2");
  EXPECT_EQ(old.Dict->Version, "1");
  auto again = old.owner->Lookup("hello");
  ASSERT_TRUE(again) << "the replaced copy was closed under its reader";
  EXPECT_EQ(again->Main->Senses[0], "v1");
}

TEST_F(DictManagerFixture, RemoveDeletesTheOpenedFile) {
  // The header's id differs from the file name and would reach outside the folder.
  writeDict(dir / "mine.zrd", info("../victim", "en", "zh"), {{.word = "a", .senses = "1"}});
  writeDict(dir / "en.zrd", info("en", "en", "zh"), {{.word = "a", .senses = "1"}});
  core::zrdtest::WriteFile((tmp.path / "victim.zrd").string(), "keep");
  core::zrdtest::WriteFile((dir / "en-1.zrd.gz.part").string(), "keep");
  make();
  ASSERT_TRUE(m->installedInfo("../victim"));
  base::logtest::capture log;

  dictResult held = m->lookup("en", "zh", "a");
  ASSERT_EQ(held.Dict->ID, "../victim");
  int before = changes;
  m->remove("../victim");
  EXPECT_FALSE(m->installedInfo("../victim"));
  EXPECT_FALSE(fs::exists(dir / "mine.zrd"));
  EXPECT_TRUE(fs::exists(tmp.path / "victim.zrd"));
  EXPECT_EQ(changes, before + 1);
  EXPECT_TRUE(held.owner->Lookup("a"));  // a shown result still reads its copy

  // A file already gone is no error; its download part goes with it.
  fs::remove(dir / "en.zrd");
  m->remove("en");
  EXPECT_FALSE(m->installedInfo("en"));
  EXPECT_TRUE(log.lines.empty());
  EXPECT_FALSE(fs::exists(dir / "en-1.zrd.gz.part"));
}

// What may stand at a download part's name.
enum class partKind { file, link, hardLink, folder };

void putPart(const fs::path& at, partKind kind) {
  const fs::path target = at.parent_path().parent_path() / ("outside-" + at.filename().string());
  switch (kind) {
    case partKind::file: core::zrdtest::WriteFile(at.string(), "part"); break;
    case partKind::link:
      core::zrdtest::WriteFile(target.string(), "keep");
      fs::create_symlink(target, at);
      break;
    case partKind::hardLink:
      core::zrdtest::WriteFile(target.string(), "keep");
      fs::create_hard_link(target, at);
      break;
    case partKind::folder: fs::create_directory(at); break;
  }
}

// A part resumes only under the name its catalogue entry gives: one of a version
// the catalogue no longer offers, or of an entry gone from it, would stay forever.
// Those go at the start once a catalogue is known (the kept copy; else the first
// fetched), and a dictionary's own go with it when it is removed; a name some entry
// gives stays, though another id's parts look like it, and so does anything at such
// a name that is no file of the program's alone.
TEST_F(DictManagerFixture, DownloadPartsNoEntryGivesAreCleared) {
  const std::string catalogue = R"({"dicts":[
      {"id":"en","source":"en","target":"zh","version":"2"},
      {"id":"en-zh","source":"en","target":"zh","version":"2"},
      {"id":"ja","source":"ja","target":"zh","version":"zh-2"}]})";
  struct Case {
    const char* name;
    partKind kind;
    bool atStart, atRemoval;  // whether it stays after the start, after "en" is removed
  } cases[] = {
      {"en-2.zrd.gz.part", partKind::file, true, false},        // en's entry as it is: resumes
      {"en-1.zrd.gz.part", partKind::file, false, false},       // a version superseded
      {"fr-1.zrd.gz.part", partKind::file, false, false},       // no entry of that id
      {"en-zh-2.zrd.gz.part", partKind::file, true, true},      // en-zh's, shaped like en of "zh-2"
      {"ja-zh-2.zrd.gz.part", partKind::file, true, true},      // ja of "zh-2", shaped like "ja-zh" of "2"
      {"ja-zh-3.zrd.gz.part", partKind::file, false, false},    // neither's
      {"en-3.zrd.gz.part", partKind::link, true, true},         // not the program's file
      {"en-4.zrd.gz.part", partKind::hardLink, true, true},     // a second name of a file elsewhere
      {"en-5.zrd.gz.part", partKind::folder, true, true},
      {"en-1.zrd.gz", partKind::file, true, true},              // no part's name
  };
  writeDict(dir / "en.zrd", info("en", "en", "zh", "1"), {{.word = "a", .senses = "1"}});
  serve();
  server->catalog = catalogue;
  struct Start {
    const char* name;
    bool kept;  // the catalogue kept on disk; else only fetched
  } starts[] = {{"kept copy", true}, {"first fetch", false}};
  for (const auto& start : starts) {
    SCOPED_TRACE(start.name);
    delete m.release();
    fs::remove(dir / "dicts.json");
    if (start.kept) core::zrdtest::WriteFile((dir / "dicts.json").string(), catalogue);
    for (const auto& c : cases) putPart(dir / c.name, c.kind);
    make();
    if (!start.kept) {
      for (const auto& c : cases) EXPECT_TRUE(fs::exists(fs::symlink_status(dir / c.name))) << c.name;
      ASSERT_FALSE(m->fetchCatalog().err);
    }
    for (const auto& c : cases) EXPECT_EQ(fs::exists(fs::symlink_status(dir / c.name)), c.atStart) << c.name;
    // Parts made since: all but those another entry gives go with the dictionary.
    for (const auto& c : cases)
      if (!fs::exists(fs::symlink_status(dir / c.name))) putPart(dir / c.name, c.kind);
    ASSERT_TRUE(m->installedInfo("en"));
    m->remove("en");
    for (const auto& c : cases) {
      const bool gone = !c.atRemoval && std::string_view(c.name).starts_with("en-");
      EXPECT_EQ(fs::exists(fs::symlink_status(dir / c.name)), !gone) << c.name;
    }
    // What a link leads to, or a file's other name, is as it was.
    for (const auto& c : cases) {
      if (c.kind != partKind::link && c.kind != partKind::hardLink) continue;
      std::ifstream in(tmp.path / ("outside-" + std::string(c.name)));
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep") << c.name;
    }
    // Clear for the next start.
    for (const auto& c : cases) fs::remove_all(dir / c.name);
    writeDict(dir / "en.zrd", info("en", "en", "zh", "1"), {{.word = "a", .senses = "1"}});
  }
}

// What downloads of an earlier run left in the dictionaries' folder (unpacked files,
// a part of a version no entry gives) is cleared only by the instance that holds the
// single-instance lock: beside a running instance they are its downloads' files, kept
// at the start and at the first fetch of the catalogue alike.
TEST_F(DictManagerFixture, OnlyTheLockHolderClearsWhatDownloadsLeft) {
  const std::string catalogue = R"({"dicts":[{"id":"en","source":"en","target":"zh","version":"2"}]})";
  serve();
  server->catalog = catalogue;
  const char* left[] = {"en.zrd.tmp", ".en.zrd.abcdefgh.tmp", ".en-2.zrd.gz.part.abcdefgh.tmp", "en-1.zrd.gz.part"};
  struct row {
    const char* name;
    bool holds, kept;  // this instance holds the lock; the catalogue kept on disk, else only fetched
  } rows[] = {
      {"this instance holds the lock, the catalogue kept", true, true},
      {"this instance holds the lock, the catalogue fetched", true, false},
      {"another instance holds the lock, the catalogue kept", false, true},
      {"another instance holds the lock, the catalogue fetched", false, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    delete m.release();
    if (!r.holds) lock.reset();
    else if (!lock) lock.emplace();
    ASSERT_EQ(ruvi::App.HoldsSingleInstanceLock(), r.holds);
    fs::remove(dir / "dicts.json");
    if (r.kept) core::zrdtest::WriteFile((dir / "dicts.json").string(), catalogue);
    for (const char* name : left) core::zrdtest::WriteFile((dir / name).string(), "a download's");
    core::zrdtest::WriteFile((dir / "en-2.zrd.gz.part").string(), "resumes");
    make();
    if (!r.kept) { ASSERT_FALSE(m->fetchCatalog().err); }
    for (const char* name : left) EXPECT_EQ(fs::exists(dir / name), !r.holds) << name;
    EXPECT_TRUE(fs::exists(dir / "en-2.zrd.gz.part")) << "the part its entry gives";
    for (const char* name : left) fs::remove(dir / name);
  }
}

// The unpacking's writes, made slow as onto a slow disk (32 MiB take two seconds),
// counted.
std::atomic<std::size_t> slowWritten{0};
ssize_t slowWrite(int fd, const void* p, std::size_t n) {
  std::this_thread::sleep_for(4ms);
  const ssize_t w = ::write(fd, p, std::min<std::size_t>(n, 64 << 10));
  if (w > 0) slowWritten += static_cast<std::size_t>(w);
  return w;
}

// A quit while a finished download is unpacked does not wait for the unpacking.
TEST_F(DictDownload, QuitDuringUnpacking) {
  const std::size_t unpacked = 32 << 20;
  server->put("big.zrd.gz", base::test::Gzip(std::string(core::kDictMagic) + std::string(unpacked, '\0')));
  core::CatalogDict e{info("en", "en", "zh", "9")};
  e.File = "files/big.zrd.gz";
  {
    std::lock_guard lock(server->mu);
    e.Size = static_cast<std::int64_t>(server->files["big.zrd.gz"].size());
  }
  e.SHA256 = std::string(64, '0');  // should the unpacking run to its end, nothing is installed
  make();
  slowWritten = 0;
  core::SetUnpackWriteForTest(&slowWrite);
  struct restore {
    ~restore() { core::SetUnpackWriteForTest(nullptr); }
  } restoreWrite;
  m->startDownload(e);
  ASSERT_TRUE(waitFor([&] { return slowWritten > (1u << 20); }));
  EXPECT_EQ(unpackedFiles(dir), 1u);

  delete m.get();  // as the fixture's TearDown does: a change call may still read m
  (void)m.release();
  // The unpacking, told to stop, ends at its next piece and takes its file along.
  ASSERT_TRUE(waitFor([&] { return unpackedFiles(dir) == 0; }));
  EXPECT_LT(slowWritten, unpacked) << "the quit waited for the whole unpacking";
  // The complete download stays for the next attempt.
  EXPECT_EQ(fs::file_size(dir / "en-9.zrd.gz.part"), static_cast<std::uintmax_t>(e.Size));
}

// A dictionary file copied over in place, or cut, while the program runs: the
// lookup logs the failure, opens the file again and answers from what it holds
// now; a file that no longer opens, or now holds another dictionary, leaves the
// lookup to the other candidates, is said once, and is tried again only when it
// changes.
TEST_F(DictManagerFixture, FileChangedUnderTheManager) {
  auto bytes = [](const std::string& version, int filler) {
    std::vector<Record> recs = {{.word = "hello", .senses = "v" + version}};
    for (int i = 0; i < filler; ++i) recs.push_back({.word = fmt::format("w{}", i), .senses = "x"});
    return core::zrdtest::Build(info("en", "en", "zh", version), recs);
  };
  const fs::path path = dir / "en.zrd";
  // Written in place like cp does: the same file, truncated and filled again.
  auto copyOver = [&](const std::string& b) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << b;
  };
  core::zrdtest::WriteFile(path.string(), bytes("1", 10));
  writeDict(dir / "ja.zrd", info("ja", "en", "ja"), {{.word = "hello", .senses = "fallback"}});
  make();
  auto sense = [&] {
    auto r = m->lookup("en", "zh", "hello");
    return r.Main ? r.Dict->ID + ":" + r.Main->Senses.at(0) : "";
  };
  ASSERT_EQ(sense(), "en:v1");
  dictResult held = m->lookup("en", "zh", "hello");

  const std::string other = core::zrdtest::Build(info("other", "en", "zh"), {{.word = "hello", .senses = "other"}});
  const std::vector<std::string> cutLogged = {"查词典 en 失败：词典文件已被改动",
                                              "打开词典 en.zrd 失败：不是 Zindrel 词典文件"};
  struct Step {
    const char* name;
    std::optional<std::string> bytes;  // none: the file is left as it is
    std::string want;
    std::vector<std::string> logged;  // beginnings of the lines logged
  } steps[] = {
      {"copied over", bytes("2", 200), "en:v2", {"查词典 en 失败：词典文件已被改动"}},
      {"cut", "ZRDX2\n", "ja:fallback", cutLogged},
      // Skipped without a word until the file changes: not opened, not logged.
      {"still cut", std::nullopt, "ja:fallback", {}},
      {"cut differently", "ZRDX2\nxy", "ja:fallback", {"打开词典 en.zrd 失败：不是 Zindrel 词典文件"}},
      {"still cut differently", std::nullopt, "ja:fallback", {}},
      {"copied over again", bytes("3", 50), "en:v3", {}},
      // Another dictionary written over it: left out like a cut file, once.
      {"another dictionary over it", other, "ja:fallback",
       {"查词典 en 失败：词典文件已被改动", "打开词典 en.zrd 失败：文件里已是另一部词典（other）"}},
      {"still another dictionary", std::nullopt, "ja:fallback", {}},
      {"copied over once more", bytes("4", 30), "en:v4", {}},
  };
  for (const auto& st : steps) {
    SCOPED_TRACE(st.name);
    if (st.bytes) copyOver(*st.bytes);
    {
      base::logtest::capture log;
      EXPECT_EQ(sense(), st.want);
      const std::vector<std::string> got = log.lines;
      ASSERT_EQ(got.size(), st.logged.size()) << fmt::format("{}", fmt::join(got, "\n"));
      for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NE(got[i].find(st.logged[i]), std::string::npos) << got[i];
    }
    // Asked again, with the file as it is: the same answer, and nothing more logged.
    base::logtest::capture log;
    EXPECT_EQ(sense(), st.want);
    EXPECT_EQ(sense(), st.want);
    EXPECT_TRUE(log.lines.empty()) << fmt::format("{}", fmt::join(log.lines, "\n"));
  }
  EXPECT_EQ(m->installedInfo("en")->Version, "4");
  // A result kept from the first copy still reads it: it fails, without a fault.
  auto old = held.owner->Lookup("hello");
  ASSERT_FALSE(old);
  EXPECT_TRUE(old.error().Is(core::ErrDictChanged));
}

TEST(DictFormatSize, Table) {
  struct Case {
    std::int64_t bytes;
    const char* want;
  } cases[] = {
      {0, "0 KB"},         {1, "1 KB"},         {1024, "1 KB"},         {1025, "2 KB"},
      {1048575, "1024 KB"}, {1048576, "1.0 MB"}, {1572864, "1.5 MB"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatSize(c.bytes), c.want) << c.bytes;
}

// The first-dictionary offer over a local catalogue server and the in-memory
// backend's scripted message box answers, run from the test's thread as start-up
// runs it on a worker.
struct offerCase {
  const char* name;
  bool prompted = false;         // DictPrompted already set
  bool installed = false;        // a dictionary is installed
  std::string target = "zh-Hans";
  bool catalogFails = false;
  std::optional<int> button;     // the answer; none: the box is closed
  bool dialogError = false;
  // Expected:
  int catalogRequests = 1;
  std::string offered;           // the entry's name in the box; empty: no box
  bool flagSet = false;          // DictPrompted afterwards, in the settings file too
  bool downloads = false;        // the entry's download started and Settings opened on "词典"
};

void PrintTo(const offerCase& c, std::ostream* os) { *os << c.name; }

class FirstDictOffer : public testing::ControllerTest, public ::testing::WithParamInterface<offerCase> {
 protected:
  base::TempDir tmp{"zr-offer"};
  fs::path dir = tmp.path / "dicts";
  dictServer server;
  std::shared_ptr<dictManager> m;

  void SetUp() override {
    ControllerTest::SetUp();
    ASSERT_TRUE(platform::ensureLoaded());  // Settings reads the permissions
    setenv("ZINDREL_DICT_URL", server.srv.URL("/").c_str(), 1);
    fs::create_directories(dir);
  }
  void TearDown() override {
    unsetenv("ZINDREL_DICT_URL");
    OnMainClear();
    m.reset();  // waits for a download worker here, not on the main thread
    ControllerTest::TearDown();
  }
  void OnMainClear() {
    testing::OnMain([] {
      if (app().settingsWin) app().settingsWin->destroy();
      app().dicts.reset();
    });
  }
  static core::CatalogDict entry(std::string id, std::string name, std::string source, std::string target,
                                 std::int64_t size) {
    core::CatalogDict d;
    d.ID = std::move(id);
    d.Name = std::move(name);
    d.Source = std::move(source);
    d.Target = std::move(target);
    d.Version = "1";
    d.File = d.ID + ".zrd.gz";
    d.Size = size;
    return d;
  }
};

TEST_P(FirstDictOffer, Case) {
  const offerCase& c = GetParam();
  if (c.installed) writeDict(dir / "1.zrd", info("have", "en", "zh"), {{.word = "a", .senses = "一"}});
  // English entries into Japanese and Chinese, in that order, after one from Chinese.
  server.setCatalog({entry("zhen", "汉英词典", "zh", "en", 2048), entry("enja", "英日词典", "en", "ja", 5 * 1048576 / 2),
                     entry("enzh", "英汉词典", "en", "zh", 3 * 1048576)});
  if (c.catalogFails) server.catalogStatus = 500;
  m = newDictManager(dir.string());
  testing::OnMain([&] {
    app().dicts = m;
    app().settings.DictPrompted = c.prompted;
    app().settings.TargetLang = c.target;
    auto& d = ruvi::testing::Be()->dialogs();
    d.messageBoxes.clear();
    d.messageAnswers.clear();
    if (c.dialogError)
      d.messageAnswers.push_back({{.Response = 0}, base::Error("对话框出错")});
    else if (c.button)
      d.messageAnswers.push_back({{.Response = *c.button}, std::nullopt});
  });
  base::logtest::capture log;

  app().promptFirstDict();

  EXPECT_EQ(server.catalogRequests.load(), c.catalogRequests);
  EXPECT_EQ(log.with("词典目录：").size(), c.catalogFails ? 1u : 0u);
  const auto boxes = testing::OnMain([] { return ruvi::testing::Be()->dialogs().messageBoxes; });
  if (c.offered.empty()) {
    EXPECT_TRUE(boxes.empty());
  } else {
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first.Message, "下载「" + c.offered + "」？");
    EXPECT_FALSE(boxes[0].second) << "no parent window";
  }
  EXPECT_EQ(testing::OnMain([] { return app().settings.DictPrompted; }), c.flagSet);
  if (!c.prompted) {
    EXPECT_EQ(core::LoadSettings((dataDir() / "settings.json").string(), defaultSettings()).DictPrompted, c.flagSet);
  }
  EXPECT_EQ(m->download("enzh").has_value() || m->download("enja").has_value(), c.downloads);
  EXPECT_EQ(testing::OnMain([] { return app().settingsWin != nullptr; }), c.downloads);
  if (c.downloads) {
    EXPECT_TRUE(m->download("enzh").has_value());
    EXPECT_EQ(testing::OnMain([] {
                auto& v = *app().settingsView;
                return std::string(settingsView::tabs(v.perms).at(v.tab).title);
              }),
              "词典");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Offer, FirstDictOffer,
    ::testing::Values(
        offerCase{.name = "AlreadyOffered", .prompted = true, .catalogRequests = 0, .flagSet = true},
        offerCase{.name = "DictionaryInstalled", .installed = true, .catalogRequests = 0},
        offerCase{.name = "TargetEnglish", .target = "en"},
        offerCase{.name = "CatalogueFails", .catalogFails = true},
        offerCase{.name = "OtherTargetsOnly", .target = "ko", .button = 1, .offered = "英日词典", .flagSet = true},
        offerCase{.name = "Later", .button = 1, .offered = "英汉词典", .flagSet = true},
        offerCase{.name = "Closed", .offered = "英汉词典", .flagSet = true},
        offerCase{.name = "DialogError", .button = 0, .dialogError = true, .offered = "英汉词典", .flagSet = true},
        offerCase{.name = "Download", .button = 0, .offered = "英汉词典", .flagSet = true, .downloads = true}),
    [](const ::testing::TestParamInfo<offerCase>& i) { return std::string(i.param.name); });

// The box exactly as shown.
TEST_F(FirstDictOffer, QuestionOptions) {
  server.setCatalog({entry("enzh", "英汉词典", "en", "zh", 3 * 1048576 + 1)});
  m = newDictManager(dir.string());
  testing::OnMain([&] {
    app().dicts = m;
    ruvi::testing::Be()->dialogs().messageBoxes.clear();
    ruvi::testing::Be()->dialogs().messageAnswers.clear();
  });
  app().promptFirstDict();
  const auto boxes = testing::OnMain([] { return ruvi::testing::Be()->dialogs().messageBoxes; });
  ASSERT_EQ(boxes.size(), 1u);
  const auto& o = boxes[0].first;
  EXPECT_EQ(o.Type, "question");
  EXPECT_EQ(o.Title, "下载离线词典");
  EXPECT_EQ(o.Message, "下载「英汉词典」？");
  EXPECT_EQ(o.Detail,
            "约 3.0 MB。下载后查词时先显示离线释义，不联网也能用。以后也可以在 设置 → 词典 里下载其他语言的词典。");
  EXPECT_EQ(o.Buttons, (std::vector<std::string>{"下载", "以后再说"}));
  EXPECT_EQ(o.DefaultID, 0);
  EXPECT_EQ(o.CancelID, 1);
  EXPECT_EQ(o.CheckboxLabel, "");
}

}  // namespace dictstest
}  // namespace zindrel
