#include "internal/core/download.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include <sys/resource.h>

#include "base/deflatetest.hpp"
#include "base/hostilefiletest.hpp"
#include "base/outsidetest.hpp"
#include "base/tempdir.hpp"
#include "base/http.hpp"
#include "base/httptest.hpp"
#include "base/sanitizers.hpp"
#include "base/text.hpp"
#include "internal/core/child_test.hpp"
#include "internal/core/placetest.hpp"
#include "internal/core/zrd_testing.hpp"

namespace zindrel::core {
namespace {

namespace fs = std::filesystem;
namespace hf = base::hostilefiletest;
using namespace std::chrono_literals;

using base::test::Gzip;

std::string Sha256(std::string_view data) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), d, &n, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned i = 0; i < n; ++i) hex += fmt::format("{:02x}", d[i]);
  return hex;
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Serves one gzip file at /files/en.zrd.gz, answering Range requests in the way
// the test chooses, and the catalogue at /dicts.json.
struct DictServer {
  enum class Mode { Honour, IgnoreRange, Refuse416, WrongStart, CutHalf, StallHalf, Always206 };
  base::httptest::Server srv;
  std::string file;
  std::string catalog = R"({"dicts":[]})";
  int catalogStatus = 200;
  std::atomic<Mode> mode{Mode::Honour};
  std::atomic<int> requests{0};
  std::mutex mu;
  std::vector<std::string> ranges;  // the Range header of each file request
  std::string cacheControl;

  DictServer() {
    srv.http.Get("/dicts.json", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu);
      cacheControl = req.get_header_value("Cache-Control");
      res.status = catalogStatus;
      res.set_content(catalog, "application/json");
    });
    srv.http.Get("/files/en.zrd.gz", [this](const httplib::Request& req, httplib::Response& res) {
      base::httptest::KeepRange(req);
      ++requests;
      std::string range = req.get_header_value("Range");
      {
        std::lock_guard lock(mu);
        ranges.push_back(range);
      }
      std::size_t from = 0;
      if (range.starts_with("bytes=")) from = std::stoul(range.substr(6));
      Mode m = mode;
      if (!range.empty() && m == Mode::Refuse416) {
        res.status = 416;
        res.set_header("Content-Range", fmt::format("bytes */{}", file.size()));
        return;
      }
      if (range.empty() || m == Mode::IgnoreRange) from = 0;
      if (m == Mode::Always206) {  // the whole file, without a Content-Range
        res.status = 206;
        res.set_content(file, "application/octet-stream");
        return;
      }
      if (from > 0) {
        res.status = 206;
        std::size_t start = m == Mode::WrongStart ? from / 2 : from;
        res.set_header("Content-Range", fmt::format("bytes {}-{}/{}", start, file.size() - 1, file.size()));
        from = start;
      }
      std::string body = file.substr(std::min(from, file.size()));
      if (m == Mode::CutHalf || m == Mode::StallHalf) {
        // Announce everything, send half, then drop the connection or stall.
        res.set_content_provider(body.size(), "application/octet-stream",
                                 [this, body, m](size_t off, size_t, httplib::DataSink& sink) {
                                   if (off > 0) {
                                     if (m == Mode::StallHalf) srv.WaitReleased();
                                     return false;
                                   }
                                   sink.write(body.data(), body.size() / 2);
                                   return true;
                                 });
        return;
      }
      res.set_content(body, "application/octet-stream");
    });
    srv.Start();
  }
  std::string Base() const { return srv.URL("/"); }
};

// What a download gives: the dictionary installed.
using Installed = base::Result<std::unique_ptr<Dict>>;

// The hidden temporary names in dir (".<name>.<random>.tmp"): what a download
// made under a name of its own and left.
std::vector<std::string> HiddenNames(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with('.') && name.ends_with(".tmp")) out.push_back(name);
  }
  return out;
}

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = zrdtest::CleanTempPath(std::string("download_") +
                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Below the deepest folder on its path that exists now, as the dictionary folder
    // is below the data folder.
    level_ = LevelOf(dir_.string(), base::FolderLinks::Refuse);
    std::vector<zrdtest::Record> recs;
    for (int i = 0; i < 3000; ++i) recs.push_back({.word = fmt::format("word{}", i), .senses = fmt::format("义{}", i)});
    recs.push_back({.word = "run", .senses = "跑", .forms = {"ran"}});
    zrd_ = zrdtest::Build({.ID = "en", .Source = "en", .Target = "zh-Hans", .Version = "2"}, recs);
    // Two gzip members: read as one stream.
    server_.file = Gzip(zrd_.substr(0, zrd_.size() / 3)) + Gzip(zrd_.substr(zrd_.size() / 3));
    dict_ = {{.ID = "en", .Version = "2"}};
    dict_.File = "files/en.zrd.gz";
    dict_.Size = static_cast<std::int64_t>(server_.file.size());
    dict_.SHA256 = Sha256(zrd_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path Part() const { return dir_ / "en-2.zrd.gz.part"; }

  Installed Download(const base::Context& ctx = base::Context::Background()) {
    progress_.clear();
    return DownloadDict(ctx, server_.Base(), dict_, *level_,
                        [this](std::int64_t done, std::int64_t total) { progress_.push_back({done, total}); });
  }

  // The dictionary is installed, nothing of its download is left, and what the
  // download handed on (when given) is the installed file, as it is there: its
  // lookups read it, and it is not taken for a file changed since it was opened.
  void ExpectInstalled(const Installed* handed = nullptr) {
    EXPECT_EQ(ReadFile(dir_ / "en.zrd"), zrd_);
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(Part()))) << "the part is left";
    EXPECT_EQ(HiddenNames(dir_), std::vector<std::string>{});
    auto d = OpenDict((dir_ / "en.zrd").string());
    ASSERT_TRUE(d) << d.error().Message();
    auto r = (*d)->Lookup("ran");
    ASSERT_TRUE(r && r->Main);
    EXPECT_EQ(r->Main->Word, "run");
    if (!handed) return;
    ASSERT_TRUE(*handed && **handed);
    const Dict& got = ***handed;
    EXPECT_EQ(got.Info.ID, "en");
    EXPECT_TRUE(got.unchanged()) << "the dictionary handed on is not the file installed";
    auto hr = got.Lookup("ran");
    ASSERT_TRUE(hr && hr->Main);
    EXPECT_EQ(hr->Main->Word, "run");
  }

  void WritePart(std::string_view bytes) {
    fs::create_directories(dir_);
    zrdtest::WriteFile(Part().string(), bytes);
  }

  fs::path dir_;
  std::shared_ptr<base::Level> level_;
  DictServer server_;
  std::string zrd_;
  CatalogDict dict_;
  std::vector<std::pair<std::int64_t, std::int64_t>> progress_;
};

TEST(DictBaseURL, FromEnvironment) {
  const char* old = std::getenv("ZINDREL_DICT_URL");
  std::string saved = old ? old : "";
  struct Case {
    const char* env;
    const char* want;
  } cases[] = {
      {"http://127.0.0.1:9/d", "http://127.0.0.1:9/d/"},
      {"http://127.0.0.1:9/d/", "http://127.0.0.1:9/d/"},
      {"http://127.0.0.1:9/d//", "http://127.0.0.1:9/d//"},
  };
  for (const auto& c : cases) {
    setenv("ZINDREL_DICT_URL", c.env, 1);
    EXPECT_EQ(DictBaseURL(), c.want);
  }
  setenv("ZINDREL_DICT_URL", "", 1);
  EXPECT_TRUE(DictBaseURL().starts_with("https://"));
  EXPECT_TRUE(DictBaseURL().ends_with("/dicts/"));
  if (old) setenv("ZINDREL_DICT_URL", saved.c_str(), 1);
  else unsetenv("ZINDREL_DICT_URL");
}

TEST_F(DownloadTest, Catalogue) {
  server_.catalog = R"({"dicts":[{"id":"en","name":"英汉","source":"en","target":"zh-Hans","version":"3",
    "entries":5,"pron_style":"ipa","file":"en-3.zrd.gz","size":123,"installed_size":456,"sha256":"AB","new":1}],
    "other":true} trailing)";
  setenv("ZINDREL_DICT_URL", server_.srv.URL("/").c_str(), 1);
  auto cat = FetchDictCatalog(base::Context::Background(), DictBaseURL());
  unsetenv("ZINDREL_DICT_URL");
  ASSERT_TRUE(cat) << cat.error().Message();
  ASSERT_EQ(cat->Dicts.size(), 1u);
  const CatalogDict& d = cat->Dicts[0];
  EXPECT_EQ(d.ID, "en");
  EXPECT_EQ(d.Name, "英汉");
  EXPECT_EQ(d.Version, "3");
  EXPECT_EQ(d.Entries, 5);
  EXPECT_EQ(d.PronStyle, "ipa");
  EXPECT_EQ(d.File, "en-3.zrd.gz");
  EXPECT_EQ(d.Size, 123);
  EXPECT_EQ(d.InstalledSize, 456);
  EXPECT_EQ(d.SHA256, "AB");
  EXPECT_EQ(server_.cacheControl, "no-cache");

  struct Case {
    std::string body;
    int status;
    std::string want;  // error text prefix
  } cases[] = {
      {"{}", 503, "HTTP 503"},
      {"{\"dicts\":", 200, "[json.exception.parse_error"},
      {R"({"dicts":[{"size":"big"}]})", 200, "[json.exception.type_error"},
      {R"({"dicts":[{"size":9223372036854775808}]})", 200, "[json.exception.type_error"},
      {R"({"dicts":[{"id":{"en":1}}]})", 200, "[json.exception.type_error"},
      {R"({"dicts":[7]})", 200, "[json.exception.type_error"},
      {R"({"dicts":{}})", 200, "[json.exception.type_error"},
      {R"([])", 200, "[json.exception.type_error"},
      {R"({"dicts":[],"pad":")" + std::string(1 << 20, 'x') + "\"}", 200, "[json.exception.parse_error"},
  };
  for (const auto& c : cases) {
    server_.catalog = c.body;
    server_.catalogStatus = c.status;
    auto r = FetchDictCatalog(base::Context::Background(), server_.Base());
    ASSERT_FALSE(r) << c.want;
    EXPECT_TRUE(r.error().Message().starts_with(c.want)) << r.error().Message();
  }
}

// A catalogue written out reads back the same, so a copy kept on disk serves
// until the next fetch.
TEST(DictCatalogJSON, RoundTrip) {
  CatalogDict d;
  static_cast<DictInfo&>(d) = {.ID = "en", .Name = "英汉", .Source = "en", .Target = "zh", .Version = "3",
                               .Entries = 5, .License = "CC", .PronStyle = "ipa"};
  d.File = "en-3.zrd.gz";
  d.Size = 1LL << 40;
  d.InstalledSize = 456;
  d.SHA256 = "AB";
  DictCatalog cat{.Dicts = {d, CatalogDict{}}};
  nlohmann::json j = cat;
  auto decoded = DecodeDictCatalog(j.dump());
  ASSERT_TRUE(decoded) << decoded.error().Message();
  const DictCatalog& back = *decoded;
  ASSERT_EQ(back.Dicts.size(), 2u);
  EXPECT_EQ(static_cast<const DictInfo&>(back.Dicts[0]), static_cast<const DictInfo&>(d));
  EXPECT_EQ(back.Dicts[0].File, d.File);
  EXPECT_EQ(back.Dicts[0].Size, d.Size);
  EXPECT_EQ(back.Dicts[0].InstalledSize, d.InstalledSize);
  EXPECT_EQ(back.Dicts[0].SHA256, d.SHA256);
  EXPECT_EQ(static_cast<const DictInfo&>(back.Dicts[1]), DictInfo{});
}

// What the catalogue does not know, at any depth, is passed over, and so are keys
// named like its own inside it; null is an entry with nothing known.
TEST(DictCatalogJSON, PassesOverWhatItDoesNotKnow) {
  auto got = DecodeDictCatalog(
      R"({"x":[[{"dicts":1}]],"dicts":[null,{"extra":{"id":"no","dicts":[]},"id":"en","size":5,"more":[1,[2]],)"
      R"("file":"en.zrd.gz"}],"y":{"dicts":2}} and what follows the first value)");
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_EQ(got->Dicts.size(), 2u);
  EXPECT_EQ(static_cast<const DictInfo&>(got->Dicts[0]), DictInfo{});
  EXPECT_EQ(got->Dicts[1].ID, "en");
  EXPECT_EQ(got->Dicts[1].Size, 5);
  EXPECT_EQ(got->Dicts[1].File, "en.zrd.gz");
  auto empty = DecodeDictCatalog("null");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->Dicts.empty());
}

// A catalogue's cost follows its text: the copy read at start-up, as long as it may
// be and made of entries of three bytes ("{},"), decodes (or is refused for what it
// holds) within sixteen times its text, not for want of the memory its entries
// would take (each a whole CatalogDict, a hundred times its text).
TEST(DictCatalogJSON, EmptyEntriesCostNoMoreThanTheirText) {
  if (ZR_UNDER_ASAN || ZR_UNDER_TSAN) GTEST_SKIP() << "the sanitizers reserve the address space a limit would cut";
  std::string text = R"({"dicts":[{})";
  while (text.size() + 5 < kMaxCatalogFile) text += ",{}";
  text += "]}";
  base::TempDir dir;
  const ChildEnd end = InChild(
      dir.path,
      [&] {
        std::ifstream status("/proc/self/status");  // files: system file
        std::uint64_t kb = 0;
        for (std::string line; std::getline(status, line);)
          if (line.starts_with("VmSize:")) kb = std::stoull(line.substr(7));
        const std::uint64_t limit = kb * 1024 + 16 * text.size();
        const struct rlimit r{limit, limit};
        if (kb == 0 || ::setrlimit(RLIMIT_AS, &r) != 0) return (void)std::printf("no limit");
        auto got = DecodeDictCatalog(text);
        if (got) std::printf("decoded %zu", got->Dicts.size());
        else std::printf("refused: %s", got.error().Message().c_str());
      },
      std::chrono::seconds(60));
  ASSERT_TRUE(end.ended && WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0) << Describe(end);
  EXPECT_FALSE(end.output.find("内存不足") != std::string::npos || end.output == "no limit") << end.output;
}

TEST_F(DownloadTest, InstallsAndReportsProgress) {
  dict_.SHA256 = base::ToLowerASCII(dict_.SHA256);
  for (auto& ch : dict_.SHA256) ch = static_cast<char>(std::toupper(ch));  // either case matches
  auto first = Download();
  ASSERT_TRUE(first) << first.error().Message();
  ExpectInstalled(&first);
  ASSERT_FALSE(progress_.empty());
  EXPECT_EQ(progress_.front().second, dict_.Size);
  EXPECT_EQ(progress_.back(), std::make_pair(dict_.Size, dict_.Size));
  EXPECT_EQ(server_.ranges, std::vector<std::string>{""});

  // An installed dictionary is replaced by a new download; no check without a sum.
  dict_.SHA256.clear();
  auto st = Download();
  ASSERT_TRUE(st) << st.error().Message();
  ExpectInstalled(&st);
}

TEST_F(DownloadTest, InterruptedDownloadResumes) {
  server_.mode = DictServer::Mode::CutHalf;
  auto first = Download();
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().Is(base::http::ErrTransport)) << first.error().Message();
  const auto half = static_cast<std::int64_t>(fs::file_size(Part()));
  ASSERT_EQ(half, dict_.Size / 2);

  server_.mode = DictServer::Mode::Honour;
  auto second = Download();
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_EQ(server_.ranges.back(), fmt::format("bytes={}-", half));
  ASSERT_FALSE(progress_.empty());
  EXPECT_GT(progress_.front().first, half);  // the bytes already there count as done
  EXPECT_EQ(progress_.back(), std::make_pair(dict_.Size, dict_.Size));
  ExpectInstalled(&second);
}

TEST_F(DownloadTest, CancelledDownloadKeepsItsPart) {
  server_.mode = DictServer::Mode::StallHalf;
  auto [ctx, cancel] = base::Context::Background().WithCancel();
  std::thread stopper([&, c = cancel] {
    std::error_code ec;
    while (static_cast<std::int64_t>(fs::file_size(Part(), ec)) != dict_.Size / 2) std::this_thread::sleep_for(2ms);
    c();
  });
  auto st = Download(ctx);
  stopper.join();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(base::ErrCanceled)) << st.error().Message();
  EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(Part())), dict_.Size / 2);

  server_.mode = DictServer::Mode::Honour;
  ASSERT_TRUE(Download());
  EXPECT_EQ(server_.ranges.back(), fmt::format("bytes={}-", dict_.Size / 2));
  ExpectInstalled();
}

// Part files the server cannot continue start over from zero instead of failing
// on every attempt.
TEST_F(DownloadTest, RestartsWhenThePartCannotBeResumed) {
  struct Case {
    const char* name;
    DictServer::Mode mode;
    std::string part;
    std::vector<std::string> ranges;
  } cases[] = {
      {"200 to a range", DictServer::Mode::IgnoreRange, std::string(1000, 'x'), {"bytes=1000-"}},
      {"416 to a range", DictServer::Mode::Refuse416, std::string(1000, 'x'), {"bytes=1000-", ""}},
      {"206 from elsewhere", DictServer::Mode::WrongStart, std::string(1000, 'x'), {"bytes=1000-", ""}},
      {"part longer than the file", DictServer::Mode::Honour, std::string(dict_.Size + 10, 'x'), {""}},
      // Without a Range sent, a 206 answer simply starts the file.
      {"206 without a range", DictServer::Mode::Always206, std::string(1000, 'x'), {"bytes=1000-", ""}},
      {"206 to a fresh start", DictServer::Mode::Always206, "", {""}},
  };
  for (const auto& c : cases) {
    server_.mode = c.mode;
    server_.ranges.clear();
    WritePart(c.part);
    auto st = Download();
    ASSERT_TRUE(st) << c.name << ": " << st.error().Message();
    EXPECT_EQ(server_.ranges, c.ranges) << c.name;
    ExpectInstalled();
  }
}

TEST_F(DownloadTest, CompletePartNeedsNoRequest) {
  WritePart(server_.file);
  ASSERT_TRUE(Download());
  EXPECT_EQ(server_.requests, 0);
  EXPECT_TRUE(progress_.empty());
  ExpectInstalled();
}

TEST_F(DownloadTest, UnknownSizeIsNotChecked) {
  dict_.Size = 0;
  server_.mode = DictServer::Mode::Honour;
  ASSERT_TRUE(Download());
  EXPECT_EQ(progress_.back().second, static_cast<std::int64_t>(server_.file.size()));  // from Content-Length
  ExpectInstalled();

  // Without a size and without a length the total stays 0: no completeness check.
  base::httptest::Server chunked;
  const std::string file = server_.file;
  chunked.http.Get("/f", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [&](size_t, httplib::DataSink& sink) {
      sink.write(file.data(), file.size());
      sink.done();
      return true;
    });
  });
  chunked.Start();
  fs::remove_all(dir_);
  dict_.File = "f";
  std::vector<std::pair<std::int64_t, std::int64_t>> seen;
  auto st = DownloadDict(base::Context::Background(), chunked.URL("/"), dict_, *level_,
                         [&](std::int64_t d, std::int64_t t) { seen.push_back({d, t}); });
  ASSERT_TRUE(st) << st.error().Message();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), std::make_pair(static_cast<std::int64_t>(file.size()), std::int64_t{0}));
  ExpectInstalled(&st);
}

TEST_F(DownloadTest, Failures) {
  // Shorter than the catalogue says: the bytes stay for a later attempt.
  dict_.Size += 100;
  auto st = Download();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), fmt::format("下载不完整（{} / {} 字节）", dict_.Size - 100, dict_.Size));
  EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(Part())), dict_.Size - 100);
  dict_.Size -= 100;
  fs::remove(Part());

  // A wrong sum deletes part and unpacked file.
  std::string good = dict_.SHA256;
  dict_.SHA256 = std::string(64, '0');
  st = Download();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "校验失败，请重新下载");
  EXPECT_FALSE(fs::exists(Part()));
  EXPECT_EQ(HiddenNames(dir_), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(dir_ / "en.zrd"));
  dict_.SHA256 = good;

  // Data that is not gzip.
  server_.file = std::string(500, 'z');
  dict_.Size = 500;
  st = Download();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Message().starts_with("解压失败：")) << st.error().Message();
  EXPECT_FALSE(fs::exists(Part()));
  EXPECT_EQ(HiddenNames(dir_), std::vector<std::string>{});

  dict_.File = "files/missing.gz";
  st = Download();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "HTTP 404");
}

// What a download's files may take: the download stops at the catalogue's size,
// or at the most one may take when the catalogue gives none (here a test-sized
// most: the real one is gigabytes), with its part removed and the reason said; an
// entry that claims more than the most is refused before any request. Nothing
// past the bound is written, whatever the bound.
TEST_F(DownloadTest, TheDownloadStopsAtItsBound) {
  constexpr std::int64_t kSmall = 64 << 10, kLarge = 1 << 20;
  const std::string body(2 * kLarge, 'x');
  // The catalogue entry without a "size" at all.
  auto absent = DecodeDictCatalog(R"({"dicts":[{"id":"en","version":"2","file":"files/en.zrd.gz"}]})");
  ASSERT_TRUE(absent && absent->Dicts.size() == 1);
  struct Case {
    const char* name;
    std::int64_t size;  // the catalogue's, 0 when absent
    bool fromCatalog;   // the entry decoded without a "size"
    std::int64_t most;  // the most without a size
    std::string want;
    int requests;
  } cases[] = {
      {"size absent", 0, true, kSmall, fmt::format("下载的文件超过 {} 字节，不像是词典", kSmall), 1},
      {"size 0", 0, false, kSmall, fmt::format("下载的文件超过 {} 字节，不像是词典", kSmall), 1},
      {"size 0, a larger most", 0, false, kLarge, fmt::format("下载的文件超过 {} 字节，不像是词典", kLarge), 1},
      {"size negative", -5, false, kSmall, fmt::format("下载的文件超过 {} 字节，不像是词典", kSmall), 1},
      {"a server sending more than the size", kSmall, false, kMaxDictDownload,
       fmt::format("下载的文件超过词典列表所说的 {} 字节", kSmall), 1},
      {"a server sending more than a larger size", kLarge, false, kMaxDictDownload,
       fmt::format("下载的文件超过词典列表所说的 {} 字节", kLarge), 1},
      {"a size past the most", kSmall + 1, false, kSmall,
       fmt::format("词典太大：下载有 {} 字节，至多 {} 字节", kSmall + 1, kSmall), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    server_.file = body;
    server_.requests = 0;
    CatalogDict d = c.fromCatalog ? absent->Dicts[0] : dict_;
    d.Size = c.fromCatalog ? d.Size : c.size;
    d.SHA256.clear();
    std::int64_t most = 0;
    auto st = downloadDict(base::Context::Background(), server_.Base(), d, *level_,
                           [&](std::int64_t done, std::int64_t) { most = std::max(most, done); },
                           {.download = c.most, .unpacked = kMaxDictFile});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), c.want);
    EXPECT_EQ(server_.requests, c.requests);
    EXPECT_LE(most, c.size > 0 ? c.size : c.most);
    EXPECT_FALSE(fs::exists(Part()));
    EXPECT_FALSE(fs::exists(dir_ / "en.zrd"));
  }
}

// A body the server announces past the bound (its Content-Length, from where the
// part ends) would stop at the bound: it is refused at the headers, before any of
// it is fetched, whatever length is announced, the largest a header may say
// included; the part goes as at the bound. Each case resumes a part of a few bytes.
TEST_F(DownloadTest, ABodyAnnouncedPastTheBoundIsRefusedAtOnce) {
  constexpr std::int64_t kMost = 64 << 10, kHave = 10;
  constexpr auto kLargest = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* name;
    std::int64_t size;       // the catalogue's, 0: none
    std::int64_t announced;  // the body's Content-Length
    std::string want;
  } cases[] = {
      {"no size, the largest length", 0, kLargest, fmt::format("下载的文件超过 {} 字节，不像是词典", kMost)},
      {"no size, a byte past the most", 0, kMost - kHave + 1, fmt::format("下载的文件超过 {} 字节，不像是词典", kMost)},
      {"a size, the largest length", kMost / 2, kLargest, fmt::format("下载的文件超过词典列表所说的 {} 字节", kMost / 2)},
      {"a size, a byte past it", kMost / 2, kMost / 2 - kHave + 1,
       fmt::format("下载的文件超过词典列表所说的 {} 字节", kMost / 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<std::int64_t> sent{0};
    base::httptest::Server srv;
    srv.http.Get("/f", [&](const httplib::Request& req, httplib::Response& res) {
      base::httptest::KeepRange(req);
      res.status = 206;
      res.set_header("Content-Range", fmt::format("bytes {}-*/*", kHave));
      res.set_content_provider(static_cast<std::size_t>(c.announced), "application/octet-stream",
                               [&](std::size_t, std::size_t, httplib::DataSink& sink) {
                                 static const std::string block(4096, 'x');
                                 if (sent >= 2 * kMost) return false;
                                 sent += static_cast<std::int64_t>(block.size());
                                 return sink.write(block.data(), block.size());
                               });
    });
    srv.Start();
    fs::remove_all(dir_);
    WritePart(std::string(kHave, 'x'));
    CatalogDict d = dict_;
    d.File = "f";
    d.Size = c.size;
    d.SHA256.clear();
    std::int64_t most = 0;
    auto st = downloadDict(base::Context::Background(), srv.URL("/"), d, *level_,
                           [&](std::int64_t done, std::int64_t total) {
                             most = std::max(most, done);
                             EXPECT_LE(total, c.size > 0 ? c.size : kMost);
                           },
                           {.download = kMost, .unpacked = kMaxDictFile});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), c.want);
    EXPECT_LE(most, kHave);
    EXPECT_FALSE(fs::exists(Part()));
  }
}

// A body sent without a length (chunked) passes the check at the headers: the read
// loop holds it to the bound, the catalogue's size or the most without one. The
// server sends sixteen times the bound and watches the part as it goes: nothing past
// the bound is ever written, the part is removed, and the error says why.
TEST_F(DownloadTest, AChunkedBodyPastTheBoundStopsThere) {
  constexpr std::int64_t kMost = 64 << 10;
  struct Case {
    const char* name;
    std::int64_t size;  // the catalogue's, 0: none
    std::int64_t bound;
    std::string want;
  } cases[] = {
      {"a size", kMost / 2, kMost / 2, fmt::format("下载的文件超过词典列表所说的 {} 字节", kMost / 2)},
      {"no size", 0, kMost, fmt::format("下载的文件超过 {} 字节，不像是词典", kMost)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    std::atomic<std::int64_t> sent{0}, largest{0};  // bytes sent; the part's largest size seen
    base::httptest::Server srv;
    srv.http.Get("/f", [&](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [&](size_t, httplib::DataSink& sink) {
        static const std::string block(4096, 'x');
        std::error_code ec;
        const auto now = static_cast<std::int64_t>(fs::file_size(Part(), ec));
        if (!ec && now > largest) largest = now;
        if (sent >= 16 * c.bound) {
          sink.done();
          return true;
        }
        sent += static_cast<std::int64_t>(block.size());
        return sink.write(block.data(), block.size());
      });
    });
    srv.Start();
    CatalogDict d = dict_;
    d.File = "f";
    d.Size = c.size;
    d.SHA256.clear();
    auto st = downloadDict(base::Context::Background(), srv.URL("/"), d, *level_, nullptr,
                           {.download = kMost, .unpacked = kMaxDictFile});
    srv.Stop();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), c.want);
    EXPECT_LE(largest.load(), c.bound);
    std::error_code ec;
    const auto left = fs::file_size(Part(), ec);
    EXPECT_TRUE(ec || static_cast<std::int64_t>(left) <= c.bound) << left << " bytes left in the part";
    EXPECT_EQ(HiddenNames(dir_), std::vector<std::string>{});
  }
}

// Bytes written to the unpacked file, counted by its write.
std::atomic<std::int64_t> unpackedBytes{0};

// A gzip of a dictionary's first bytes and then zeros (a thousand times smaller
// than what it unpacks to) stops at the catalogue's "installed_size", or at the
// most a dictionary may be when it gives none (test-sized here), though no digest
// would refuse it: nothing past the bound is written, the unpacked file and the
// part are removed, and the error says why. Zeros alone stop at their first bytes,
// whatever the bound. A dictionary exactly as large as its entry says installs.
TEST_F(DownloadTest, UnpackingStopsAtItsBound) {
  const std::string member = Gzip(std::string(1 << 20, '\0'));
  std::string zeros, bomb = Gzip(std::string(kDictMagic));
  for (int i = 0; i < 64; ++i) zeros += member;
  bomb += zeros;
  constexpr std::int64_t kChunk = 256 << 10;  // what one unpacking step writes at most
  const std::string real = server_.file;
  const auto size = static_cast<std::int64_t>(zrd_.size());
  struct Case {
    const char* name;
    const std::string& file;
    std::int64_t installed;  // the catalogue's "installed_size"
    std::int64_t most;       // the most without one
    std::string want;        // "" when it installs
    std::int64_t written = 0;  // the most bytes written; 0: the bound
  } cases[] = {
      {"installed_size 4 KiB", bomb, 4096, kMaxDictFile, "解压失败：解压后超过词典列表所说的 4096 字节"},
      {"installed_size 1 MiB", bomb, 1 << 20, kMaxDictFile, "解压失败：解压后超过词典列表所说的 1048576 字节"},
      {"no installed_size", bomb, 0, 64 << 10, "解压失败：解压后超过 65536 字节，不像是词典"},
      {"installed_size negative, a larger most", bomb, -1, 4 << 20, "解压失败：解压后超过 4194304 字节，不像是词典"},
      {"installed_size past the most", bomb, (64 << 10) + 1, 64 << 10, "词典太大：解压后有 65537 字节，至多 65536 字节"},
      {"zeros, no installed_size", zeros, 0, kMaxDictFile,
       "下载的文件不是可用的词典：解压出的内容开头不是词典文件的标记", kChunk},
      {"zeros, installed_size 32 MiB", zeros, 32 << 20, kMaxDictFile,
       "下载的文件不是可用的词典：解压出的内容开头不是词典文件的标记", kChunk},
      {"a dictionary a byte over its installed_size", real, size - 1, kMaxDictFile,
       fmt::format("解压失败：解压后超过词典列表所说的 {} 字节", size - 1)},
      {"a dictionary as large as its installed_size", real, size, kMaxDictFile, ""},
  };
  struct Restore {
    ~Restore() { SetUnpackWriteForTest(nullptr); }
  } restore;
  SetUnpackWriteForTest([](int fd, const void* p, std::size_t n) -> ssize_t {
    const ssize_t w = ::write(fd, p, n);
    if (w > 0) unpackedBytes += w;
    return w;
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    server_.file = c.file;
    dict_.Size = static_cast<std::int64_t>(c.file.size());
    dict_.InstalledSize = c.installed;
    dict_.SHA256.clear();
    unpackedBytes = 0;
    auto st = downloadDict(base::Context::Background(), server_.Base(), dict_, *level_, nullptr,
                           {.download = kMaxDictDownload, .unpacked = c.most});
    if (c.want.empty()) {
      ASSERT_TRUE(st) << st.error().Message();
      ExpectInstalled();
      continue;
    }
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), c.want);
    EXPECT_LE(unpackedBytes.load(), c.written > 0 ? c.written : c.installed > 0 ? c.installed : c.most);
    EXPECT_FALSE(fs::exists(Part()));
    EXPECT_EQ(HiddenNames(dir_), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(dir_ / "en.zrd"));
  }
}

// What unpacks to no dictionary that opens, or to one of another id (without a
// digest to refuse it), is not installed: the dictionary installed before stays as
// it was, and nothing of the download is left in the folder.
TEST_F(DownloadTest, OnlyAFileThatOpensAsADictionaryIsInstalled) {
  const std::string before = zrdtest::Build({.ID = "en", .Source = "en", .Version = "1"}, {{.word = "old", .senses = "旧"}});
  struct Case {
    const char* name;
    std::string unpacked;
  } cases[] = {
      {"text", "not a dictionary"},
      {"zeros", std::string(4096, '\0')},
      {"a dictionary cut in its index", zrd_.substr(0, 200)},
      {"a dictionary's keys out of order", zrdtest::BuildIndex({.ID = "en", .Source = "en"}, {{"b", 0}, {"a", 0}}, "a\x1e")},
      {"a dictionary of another id", zrdtest::Build({.ID = "fr", .Source = "fr"}, {{.word = "mot", .senses = "词"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    zrdtest::WriteFile((dir_ / "en.zrd").string(), before);
    server_.file = Gzip(c.unpacked);
    dict_.Size = static_cast<std::int64_t>(server_.file.size());
    dict_.SHA256.clear();
    auto st = Download();
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().Message().starts_with("下载的文件不是可用的词典：")) << st.error().Message();
    EXPECT_EQ(ReadFile(dir_ / "en.zrd"), before);
    EXPECT_FALSE(fs::exists(Part()));
    EXPECT_EQ(HiddenNames(dir_), std::vector<std::string>{});
  }
}

TEST_F(DownloadTest, RefusesNamesThatAreNotPlain) {
  struct Case {
    std::string id, version;
  } cases[] = {
      {"../evil", "1"}, {"..", "1"}, {".", "1"}, {"", "1"}, {"a/b", "1"}, {"en", "../../x"},
      {"en", "1/2"},    {"en", ""},  {"a b", "1"}, {"a\\b", "1"}, {"en", ".."},
  };
  for (const auto& c : cases) {
    dict_.ID = c.id;
    dict_.Version = c.version;
    auto st = Download();
    ASSERT_FALSE(st) << c.id << " " << c.version;
    EXPECT_TRUE(st.error().Message().starts_with("词典编号不合法：") ||
                st.error().Message().starts_with("词典版本不合法："))
        << st.error().Message();
  }
  EXPECT_FALSE(fs::exists(dir_));
  EXPECT_EQ(server_.requests, 0);
  for (const char* ok : {"en-zh", "oxford_v2.1", "A1", "..a"}) EXPECT_TRUE(plainName(ok)) << ok;
}

// Someone who can write the dictionary folder takes the names a download once
// used, or uses, with what is no regular file: a folder or a FIFO at
// "<id>.zrd.tmp" (the unpacked file's fixed name of old), a FIFO, a socket, a link
// to /dev/zero, a folder or a folder holding a file at the part's name. No download
// of the dictionary fails for it, the first or the next: the unpacking takes a name
// of its own, and what stands at the part's name is replaced as a name, by name,
// never opened (a FIFO's writer is still waiting) nor followed; a folder there is
// not emptied (its file stays) and the download takes a part of its own.
TEST_F(DownloadTest, NamesTakenStopNoDownload) {
  enum class Put { Folder, FolderHoldingAFile, Fifo, Socket, DevZero };
  const struct {
    const char* what;
    const char* name;
    Put put;
    bool stays;  // what was put there is still there after the downloads
  } cases[] = {
      {"a folder", "en.zrd.tmp", Put::Folder, true},
      {"a FIFO", "en.zrd.tmp", Put::Fifo, true},
      {"a FIFO", "en-2.zrd.gz.part", Put::Fifo, false},
      {"a socket", "en-2.zrd.gz.part", Put::Socket, false},
      {"a link to /dev/zero", "en-2.zrd.gz.part", Put::DevZero, false},
      {"a folder", "en-2.zrd.gz.part", Put::Folder, true},
      {"a folder holding a file", "en-2.zrd.gz.part", Put::FolderHoldingAFile, true},
  };
  for (const auto& c : cases) {
    const std::string path = (dir_ / c.name).string();
    SCOPED_TRACE(fmt::format("{} at {}", c.what, c.name));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::unique_ptr<hf::WaitingWriter> writer;
    switch (c.put) {
      case Put::Folder: hf::Make(hf::Kind::Folder, path); break;
      case Put::FolderHoldingAFile:
        hf::Make(hf::Kind::Folder, path);
        zrdtest::WriteFile(path + "/theirs", "theirs");
        break;
      case Put::Fifo:
        hf::Make(hf::Kind::Fifo, path);
        writer = std::make_unique<hf::WaitingWriter>(path);
        break;
      case Put::Socket: hf::Make(hf::Kind::Socket, path); break;
      case Put::DevZero: hf::Make(hf::Kind::DevZero, path); break;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
      SCOPED_TRACE(attempt == 0 ? "the first download" : "the next");
      Installed st;
      ASSERT_TRUE(hf::EndsPromptly([&] { st = Download(); }, {path}));
      ASSERT_TRUE(st) << st.error().Message();
      ExpectInstalled(&st);
      fs::remove(dir_ / "en.zrd");
    }
    if (writer) {
      EXPECT_TRUE(writer->Waiting()) << "the FIFO was opened";
    }
    EXPECT_EQ(fs::exists(fs::symlink_status(path)), c.stays);
    if (c.put == Put::FolderHoldingAFile) {
      EXPECT_EQ(ReadFile(path + "/theirs"), "theirs");
    }
  }
}

// Whatever someone who can write the dictionary folder leaves at the download's
// files, a file outside that a link (or a second name) leads to keeps its bytes and
// mode, and only the file the download unpacked is installed, never a link.
TEST_F(DownloadTest, NoFileOutsideIsReachedThroughTheDownloadsFiles) {
  enum class Put { SymLink, HardLink, SwapDuringUnpack, FolderLink };
  const struct {
    const char* name;
    const char* file;  // in the folder
    Put put;
    bool installs;
  } cases[] = {
      {"part file linked to a file outside", "en-2.zrd.gz.part", Put::SymLink, true},
      {"part file a second name of a file outside", "en-2.zrd.gz.part", Put::HardLink, true},
      {"unpacked file's old name linked to a 0600 file outside", "en.zrd.tmp", Put::SymLink, true},
      {"unpacked file's old name a second name of a file outside", "en.zrd.tmp", Put::HardLink, true},
      {"installed file linked to a file outside", "en.zrd", Put::SymLink, true},
      {"unpacked file swapped for a link while written", "", Put::SwapDuringUnpack, false},
      // The folder itself, the program's own, left as a link to a folder elsewhere.
      {"the dictionaries' folder a link to a folder outside", "", Put::FolderLink, false},
  };
  static std::string swapDir, swapTo;
  struct Restore {
    ~Restore() { SetUnpackWriteForTest(nullptr); }
  } restore;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    base::TempDir home;
    const base::outsidetest::Outside outside((home.path / ".bashrc").string());
    const std::string at = (dir_ / c.file).string();
    SetUnpackWriteForTest(nullptr);
    switch (c.put) {
      case Put::SymLink: outside.LinkFrom(at); break;
      case Put::FolderLink: fs::remove_all(dir_), fs::create_directory_symlink(home.path, dir_); break;
      case Put::HardLink:
        if (::link(outside.path.c_str(), at.c_str()) != 0) GTEST_SKIP() << "no hard link across these folders";
        break;
      case Put::SwapDuringUnpack:
        // The file unpacked into, under whatever name it took.
        swapDir = dir_.string(), swapTo = outside.path;
        SetUnpackWriteForTest([](int fd, const void* p, std::size_t n) -> ssize_t {
          for (const std::string& name : HiddenNames(swapDir)) {
            const fs::path at = fs::path(swapDir) / name;
            if (fs::is_symlink(at)) continue;
            fs::remove(at);
            fs::create_symlink(swapTo, at);
          }
          return ::write(fd, p, n);
        });
        break;
    }
    auto st = Download();
    EXPECT_TRUE(outside.Unchanged());
    EXPECT_EQ(base::outsidetest::NamesIn(home.path.string()), ".bashrc");
    if (c.installs) {
      ASSERT_TRUE(st) << st.error().Message();
      ExpectInstalled(&st);
      EXPECT_FALSE(fs::is_symlink(dir_ / "en.zrd"));
    } else {
      ASSERT_FALSE(st);
      EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "en.zrd"))) << "nothing installed";
    }
  }
}

// The download's files against every hostile kind, met by a download cut halfway
// (which leaves its part) and the download that resumes it, the kind put there
// before the first or between the two: nothing blocks, nothing reads past the
// download's size, nothing outside changes, and what is installed is the dictionary
// itself, never a link. The row is the row of docs/files.md that names this file.
constexpr const char* kDownloadRow = "<data>/dicts/<id>-<version>.zrd.gz.part`, `<id>.zrd.tmp";
TEST_F(DownloadTest, EveryHostileKindAtThePartOrTheUnpackedFile) {
  for (const char* name : {"en-2.zrd.gz.part", "en.zrd.tmp"}) {
    for (hf::Moment moment : hf::kMoments) {
      for (hf::Kind kind : hf::kAllKinds) {
        SCOPED_TRACE(std::string(name) + " as " + std::string(hf::Name(kind)) + ", " + std::string(hf::Name(moment)));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        hf::Planted planted(kind, (dir_ / name).string(), static_cast<std::size_t>(dict_.Size), moment);
        Installed st;
        for (const std::string& p : planted.Meet(
                 [&] {
                   server_.mode = DictServer::Mode::CutHalf;
                   (void)Download();
                 },
                 [&] {
                   server_.mode = DictServer::Mode::Honour;
                   st = Download();
                 },
                 kDownloadRow))
          ADD_FAILURE() << p;
        // At the part, anything but a regular file of the folder's alone is replaced
        // as a name (a folder is passed over) and the download goes on; a sparse part
        // longer than the download starts over. The unpacked file's old name is used
        // no more: what stands there stays, and changes nothing.
        ASSERT_TRUE(st) << st.error().Message();
        ExpectInstalled(&st);
        EXPECT_FALSE(fs::is_symlink(dir_ / "en.zrd"));
      }
    }
  }
}

TEST(DownloadFiles, TheTableHoldsTheRowTheMapGivesIt) {
  EXPECT_EQ(hf::MapRowsOf(ZR_SOURCE_DIR, "internal/core/download_test.cpp"), std::set<std::string>{kDownloadRow});
}

// The download unpacks gzip members one after another as one stream; what is no
// whole gzip stream fails the unpacking saying why, and leaves nothing in the folder.
TEST_F(DownloadTest, UnpacksMembersAsOneStream) {
  const std::string whole = Gzip(zrd_);
  struct Case {
    const char* name;
    std::string gz;
    std::string want;  // the error's beginning; "" when it installs
  } cases[] = {
      {"three members, one of them empty", Gzip(zrd_.substr(0, 100)) + Gzip("") + Gzip(zrd_.substr(100)), ""},
      {"nothing", "", "解压失败：EOF"},
      {"a member cut short", whole.substr(0, 8), "解压失败：unexpected EOF"},
      {"a member and then no gzip", whole + "junk!junk!", "解压失败：gzip: "},
      {"no gzip at all", "not gzip at all", "解压失败：gzip: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    server_.file = c.gz;
    dict_.Size = static_cast<std::int64_t>(c.gz.size());
    dict_.SHA256.clear();
    auto st = Download();
    if (c.want.empty()) {
      ASSERT_TRUE(st) << st.error().Message();
      ExpectInstalled(&st);
      continue;
    }
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().Message().starts_with(c.want)) << st.error().Message();
    EXPECT_EQ(base::outsidetest::NamesIn(dir_.string()), "");
  }

  // An ended context stops the unpacking of a complete download: nothing is made of
  // it, and the download stays for the next attempt.
  fs::remove_all(dir_);
  server_.file = whole;
  dict_.Size = static_cast<std::int64_t>(whole.size());
  WritePart(whole);
  server_.requests = 0;
  auto [ctx, cancel] = base::Context::Background().WithCancel();
  cancel();
  auto stopped = Download(ctx);
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().Is(base::ErrCanceled)) << stopped.error().Message();
  EXPECT_EQ(base::outsidetest::NamesIn(dir_.string()), "en-2.zrd.gz.part");
  EXPECT_EQ(server_.requests, 0);
}

}  // namespace
}  // namespace zindrel::core
