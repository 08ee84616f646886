/*
 * Tests feed decoding, release list decoding and the resolution of "{version}" addresses. The
 * decoder tests work on literal texts and also measure what the calling thread allocates for
 * hostile shapes of input. The ResolveFeedTest fixture starts a loopback server, points webOrigin
 * and apiBase at it, and restores both afterwards. Its tests fill pages_ with JSON, call resolve,
 * then compare the resulting address and the request counts. Because those two addresses are
 * global to the program, fixture tests must not run at the same time within one process.
 */
#include "ruvi/internal/update/feed.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <map>
#include <mutex>

#include "base/http.hpp"
#include "base/text.hpp"
#include "base/httptest.hpp"
#include "base/newcount.hpp"

namespace ruvi::update {
namespace {

// "Version" next to "version" shows that case matters, and "notes2" that a similar name is not
// taken for "notes". The delta's size is the largest signed 64-bit value, the upper edge of what
// read accepts.
TEST(ParseManifest, MembersByExactNameOthersIgnored) {
  auto m = ParseManifest(R"({
    "version": "1.4.0", "notes": "- fixed", "date": "2025-01-02T03:04:05Z",
    "url": "https://example.com/a.tar.gz", "size": 1234, "signature": "c2ln",
    "Version": "9.9.9", "extra": {"deep": [1, 2]}, "notes2": 5,
    "deltas": [{"from": "1.3.0", "url": "d", "size": 9223372036854775807, "signature": "s", "x": null}],
    "previous": [{"version": "1.3.0", "url": "p", "size": 7, "signature": "t"}]
  })");
  ASSERT_TRUE(m) << m.error().Message();
  EXPECT_EQ(m->Version, "1.4.0");
  EXPECT_EQ(m->Notes, "- fixed");
  EXPECT_EQ(m->Date, "2025-01-02T03:04:05Z");
  EXPECT_EQ(m->URL, "https://example.com/a.tar.gz");
  EXPECT_EQ(m->Size, 1234);
  EXPECT_EQ(m->Signature, "c2ln");
  ASSERT_EQ(m->Deltas.size(), 1u);
  EXPECT_EQ(m->Deltas[0].From, "1.3.0");
  EXPECT_EQ(m->Deltas[0].Size, 9223372036854775807);
  ASSERT_EQ(m->Previous.size(), 1u);
  EXPECT_EQ(m->Previous[0].Version, "1.3.0");
  EXPECT_EQ(m->Previous[0].Size, 7);

  auto empty = ParseManifest(R"({"version": null, "deltas": null})");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->Version, "");
  EXPECT_TRUE(empty->Deltas.empty());
}

TEST(ParseManifest, WrongTypesAndBadDocumentsAreErrors) {
  // 9223372036854775808 is one past the signed 64-bit maximum. "[null]" fails although a null
  // member passes, because a list item must be an object. The unclosed object and the trailing "x"
  // fail in the parser, before any member is looked at.
  for (const char* bad : {
           R"({"version": 1})", R"({"size": "12"})", R"({"size": 1.5})", R"({"size": 9223372036854775808})",
           R"({"deltas": {}})", R"({"deltas": [1]})", R"({"deltas": [{"size": true}]})", R"({"previous": [null]})",
           R"([])", "null", R"({"version": "1")", "", R"({"version": "1"} x)",
           "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]"
           "]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
       })
    EXPECT_FALSE(ParseManifest(bad)) << bad;
  // Syntax errors say where, without quoting the document.
  EXPECT_EQ(ParseManifest(R"({"version": "1", x)").error().Message(),
            "parse error at line 1, column 18: syntax error while parsing object key - invalid literal");
  // The "deltas[0]: " part comes from readList and tells which item is wrong, since the member
  // name alone would fit any of them.
  EXPECT_EQ(ParseManifest(R"({"deltas": [{"size": "1"}]})").error().Message(),
            "deltas[0]: member \"size\" is a string, not a signed 64-bit integer");
}

// A feed or a page of releases of nothing but "[" is refused at the first level past
// the bound, whatever its length: what the reading thread allocates does not grow.
TEST(ParseManifest, DeepDocumentsCostTheirFirstLevels) {
  // The two lengths differ sixteenfold but face the same bound of 64 KiB. Both are far above it,
  // so even a single copy of the text would fail the test.
  for (std::size_t size : {std::size_t(1000 * 1000), std::size_t(16 * 1000 * 1000)}) {
    const std::string text(size, '[');
    // Counting starts after text is built, because that string is allocated on this same thread
    // and would swamp the result.
    const std::int64_t before = base::ThreadNewBytes();
    auto m = ParseManifest(text);
    auto r = decodeReleases(text);
    const std::int64_t spent = base::ThreadNewBytes() - before;
    ASSERT_FALSE(m) << size;
    ASSERT_FALSE(r) << size;
    EXPECT_EQ(m.error().Message(), "JSON nested too deeply") << size;
    EXPECT_EQ(r.error().Message(), "JSON nested too deeply") << size;
    EXPECT_LT(spent, 64 << 10) << size;
  }
}

// A page of releases of tiny values ("[{},{},...]", within its length bound) is
// refused at the first value past the page's bound: the tree the reading thread
// builds stays at what that bound costs, whatever the page's length.
TEST(DecodeReleases, APageOfTinyValuesCostsItsValueBound) {
  // Counts just over the bound and eight times over it. The larger text takes 3 * 8388608 + 1 =
  // 25165825 bytes, well under the 64 MiB page limit, so only the bound on values can refuse it.
  for (std::size_t values : {kReleasesPageValues + 1, 8 * kReleasesPageValues}) {
    std::string text = "[";
    text.reserve(values * 3 + 2);
    for (std::size_t i = 0; i < values; ++i) text += i ? ",{}" : "{}";
    text += "]";
    ASSERT_LE(text.size(), kReleasesPageLimit);
    const std::int64_t before = base::ThreadNewBytes();
    auto r = decodeReleases(text);
    const std::int64_t spent = base::ThreadNewBytes() - before;
    ASSERT_FALSE(r) << values;
    EXPECT_EQ(r.error().Message(), fmt::format("JSON holds more than {} values", kReleasesPageValues)) << values;
    // About sixty bytes a value for the values within the bound; the vector's
    // doubling at most doubles it.
    EXPECT_LT(spent, std::int64_t(kReleasesPageValues) * 160) << values;
  }
}

TEST(DecodeReleases, ArrayOfObjects) {
  // The empty second item is still a release: its tag is empty and both flags are false. "assets"
  // stands for the members that are ignored.
  auto items = decodeReleases(R"([{"tag_name": "v2", "draft": true, "prerelease": false, "assets": []}, {}])");
  ASSERT_TRUE(items) << items.error().Message();
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0].TagName, "v2");
  EXPECT_TRUE((*items)[0].Draft);
  EXPECT_FALSE((*items)[1].Prerelease);
  for (const char* bad : {R"({})", R"([1])", R"([{"draft": "false"}])", R"([{"tag_name": 2}])", R"([{"tag_name": "v1")", "null"})
    EXPECT_FALSE(decodeReleases(bad)) << bad;
}

// A fake code-hosting service: its web origin and API on one loopback server,
// serving release pages that each test fills in.
class ResolveFeedTest : public ::testing::Test {
 protected:
  // The address is taken from the server after Start, and origin_ is filled before webOrigin and
  // apiBase are set, as both are views into that string.
  void SetUp() override {
    srv_.http.Get("/repos/o/n/releases", [this](const httplib::Request& req, httplib::Response& res) {
      // httplib runs handlers on its own threads, so the maps shared with the test body are
      // touched under the lock.
      std::lock_guard lock(mu_);
      const int page = std::stoi(req.get_param_value("page"));
      requests_[page]++;
      perPage_ = req.get_param_value("per_page");
      auto it = pages_.find(page);
      // A page the test did not fill is an empty list, which counts as a short page and ends the
      // search.
      res.set_content(it == pages_.end() ? "[]" : it->second, "application/json");
    });
    // A second repository that answers 404, for the path on which the fetch function itself fails.
    srv_.http.Get("/repos/gone/n/releases", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    srv_.Start();
    origin_ = srv_.URL("");
    savedOrigin_ = webOrigin;
    savedAPI_ = apiBase;
    webOrigin = origin_;
    apiBase = origin_;
  }
  void TearDown() override {
    // The views must be put back before origin_ is destroyed with the fixture, or they would
    // dangle in later tests.
    webOrigin = savedOrigin_;
    apiBase = savedAPI_;
  }

  // Like the updater's getter: the body of a 200 answer, any other status an error.
  Fetch fetch() {
    return [this](const base::Context& ctx, const std::string& url) -> base::Result<std::unique_ptr<Reader>> {
      // Counted before sending, so a count of zero proves that no request was even tried.
      fetched_++;
      auto resp = client_.Send(ctx, {.url = url});
      if (!resp) return base::Fail(resp.error());
      if (resp->Status() != 200) return base::Fail(base::Errorf("{}: status {}", url, resp->Status()));
      return BodyReader(std::move(*resp));
    };
  }

  base::Result<std::string> resolve(const std::string& feed) {
    return ResolveFeed(base::Context::Background(), feed, fetch());
  }

  static std::string item(const std::string& tag, bool draft = false, bool pre = false) {
    // The tag goes into the JSON unescaped, so test tags must not contain quotes or backslashes.
    // fmt writes the flags as true and false, which are valid JSON.
    return fmt::format(R"({{"tag_name":"{}","draft":{},"prerelease":{},"name":"x"}})", tag, draft, pre);
  }
  static std::string page(const std::vector<std::string>& items) { return "[" + base::Join(items, ",") + "]"; }
  // 100 items equal kReleasesPerPage, so latestTagged takes the page for a full one and asks for
  // the next.
  static std::string fullPage(const std::string& tag) { return page(std::vector<std::string>(100, item(tag))); }

  std::string feedAt(std::string_view rest) const { return origin_ + std::string(rest); }

  base::httptest::Server srv_;
  base::http::Client client_;
  std::string origin_;
  std::string_view savedOrigin_, savedAPI_;
  std::mutex mu_;
  std::map<int, std::string> pages_;
  std::map<int, int> requests_;
  std::string perPage_;
  std::atomic<int> fetched_{0};
};

TEST_F(ResolveFeedTest, PlainAddressUnchangedWithoutARequest) {
  // The last entry is not even an address: without the exact text "{version}", ResolveFeed returns
  // its input before checking its form.
  for (const std::string& feed : {std::string("https://example.com/feed.json"),
                                  feedAt("/o/n/releases/download/v1.0/feed.json"), std::string("{versio}")}) {
    auto got = resolve(feed);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, feed);
  }
  EXPECT_EQ(fetched_, 0);
}

TEST_F(ResolveFeedTest, NotAFeedOfReleases) {
  for (const std::string& feed : {
           feedAt("/o/n/releases/download/v1/feed-{version}.json"),  // in the file name
           feedAt("/o/n/releases/download/v1/feed.json?v={version}"),  // in a query
           std::string("https://example.com/o/n/releases/download/v{version}/feed.json"),  // another host
           feedAt("x/o/n/releases/download/v{version}/feed.json"),  // the origin must end where "/" begins
           feedAt("/o/n/releases/download/v{version}"),  // no file name
           feedAt("/o/n/tags/download/v{version}/feed.json"),
           feedAt("/o/releases/download/v{version}/feed.json"),
           feedAt("/o/n/releases/download/{version}x/feed.json"),
       }) {
    auto got = resolve(feed);
    ASSERT_FALSE(got) << feed;
    EXPECT_EQ(got.error().Message(), feed + " is not a feed of GitHub releases");
  }
  // This address has the right form and fails only when its prefix is percent-decoded, so the
  // message carries the cause after the usual text.
  const std::string bad = feedAt("/o/n/releases/download/%zz{version}/feed.json");
  auto got = resolve(bad);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), bad + " is not a feed of GitHub releases: invalid URL escape \"%zz\"");
  EXPECT_EQ(fetched_, 0);
}

TEST_F(ResolveFeedTest, NewestPublishedTagWithThePrefix) {
  // The draft v2.0.0 and the prerelease v1.9.0-rc.1 come first and must be skipped. After them
  // w1.5.0 is the first match for an empty prefix and v1.4.0 for "v"; v1.3.0 would show a search
  // that runs on too far.
  pages_[1] = page({item("v2.0.0", true), item("v1.9.0-rc.1", false, true), item("w1.5.0"), item("v1.4.0"),
                    item("v1.3.0")});
  struct {
    const char *feed, *want;
  } cases[] = {
      {"/o/n/releases/download/v{version}/feed.json", "/o/n/releases/download/v1.4.0/feed.json"},
      {"/o/n/releases/download/{version}/feed.json", "/o/n/releases/download/w1.5.0/feed.json"},
      // The prefix is decoded for the match; the segment is written afresh.
      {"/o/n/releases/download/%76{version}/feed.json", "/o/n/releases/download/v1.4.0/feed.json"},
      // The file name may hold further slashes and "{version}" again; it stays.
      {"/o/n/releases/download/v{version}/a/{version}.json?q=1",
       "/o/n/releases/download/v1.4.0/a/{version}.json?q=1"},
  };
  for (const auto& c : cases) {
    auto got = resolve(feedAt(c.feed));
    ASSERT_TRUE(got) << c.feed << ": " << got.error().Message();
    EXPECT_EQ(*got, feedAt(c.want));
  }
  EXPECT_EQ(perPage_, "100");
  // Five items are fewer than 100, so page 2 is not requested even for the prefixes that match
  // late in the page.
  EXPECT_EQ(requests_[2], 0);
}

TEST_F(ResolveFeedTest, TagIsEscapedAsOnePathSegment) {
  // The slash and the space must be escaped to stay within one segment, while "+" may stand in a
  // path as it is.
  pages_[1] = page({item("v1.4.0+build/7 x")});
  auto got = resolve(feedAt("/o/n/releases/download/v{version}/feed.json"));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, feedAt("/o/n/releases/download/v1.4.0+build%2F7%20x/feed.json"));
}

TEST_F(ResolveFeedTest, FullPagesLeadToTheNextUpToTen) {
  // Page 1 is full but holds no "v" tag, so the search has to go on to page 2; the match there
  // keeps it from page 3.
  pages_[1] = fullPage("w1");
  pages_[2] = page({item("w2"), item("v1.2.0")});
  auto got = resolve(feedAt("/o/n/releases/download/v{version}/feed.json"));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, feedAt("/o/n/releases/download/v1.2.0/feed.json"));
  EXPECT_EQ(requests_[2], 1);
  EXPECT_EQ(requests_[3], 0);

  requests_.clear();
  // The loop fills eleven pages, then page 11 gets the only matching tag. Only the limit of ten
  // pages keeps it from being found, and the request counts confirm where the search stopped.
  for (int p = 1; p <= 11; ++p) pages_[p] = fullPage("w1");
  pages_[11] = page({item("v9")});
  got = resolve(feedAt("/o/n/releases/download/v{version}/feed.json"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "no release is published in o/n tagged v");
  EXPECT_TRUE(got.error().Is(ErrNoRelease));
  EXPECT_EQ(requests_[10], 1);
  EXPECT_EQ(requests_[11], 0);

  // A short page ends the search at once.
  requests_.clear();
  // One item short of a full page. Page 2 is still filled from the step before, so it is the short
  // page, not a lack of data, that stops the search.
  pages_[1] = page(std::vector<std::string>(99, item("w1")));
  got = resolve(feedAt("/o/n/releases/download/v{version}/feed.json"));
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(ErrNoRelease));
  EXPECT_EQ(requests_[2], 0);
}

TEST_F(ResolveFeedTest, DecodingAndFetchErrors) {
  // The full address is spelled out because it is part of the expected message, query included.
  const std::string pageAddress = origin_ + "/repos/o/n/releases?per_page=100&page=1";
  pages_[1] = R"([{"tag_name": "v1", "draft": "false"}])";
  auto got = resolve(feedAt("/o/n/releases/download/v{version}/feed.json"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "reading the releases of " + pageAddress +
                                       ": releases[0]: member \"draft\" is a string, not a boolean");

  // More than 64 MiB: the page is refused without decoding (a valid array of
  // 64 MiB of white space and one more byte, made as it is read).
  struct spaces : Reader {
    // The opening bracket and these 67108864 spaces make 67108865 bytes, exactly what getReleases
    // asks for at most, so reading stops before the closing bracket.
    std::size_t left = kReleasesPageLimit;
    bool opened = false, closed = false;
    base::Result<std::size_t> Read(std::span<char> buf) override {
      // The comma expressions set the flag and the byte first; the value returned is the last
      // operand, a count of one.
      if (!opened) return opened = true, buf[0] = '[', std::size_t(1);
      if (left == 0) return closed ? 0 : (closed = true, buf[0] = ']', std::size_t(1));
      std::size_t n = std::min(buf.size(), left);
      std::fill_n(buf.data(), n, ' ');
      left -= n;
      return n;
    }
  };
  auto serve = [](const base::Context&, const std::string&) -> base::Result<std::unique_ptr<Reader>> {
    return std::make_unique<spaces>();
  };
  // Calls getReleases directly, as serve ignores the address; "page" only turns up in the message.
  auto cut = getReleases(base::Context::Background(), serve, "page");
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().Message(), "reading the releases of page: the page is longer than 64 MiB");

  // The fetch function's own error passes unchanged.
  got = resolve(feedAt("/gone/n/releases/download/v{version}/feed.json"));
  ASSERT_FALSE(got);
  // No "reading the releases of" prefix appears here, unlike the decoding error above, since the
  // fetch failed before there was a body.
  EXPECT_EQ(got.error().Message(), origin_ + "/repos/gone/n/releases?per_page=100&page=1: status 404");
}

}  // namespace
}  // namespace ruvi::update
