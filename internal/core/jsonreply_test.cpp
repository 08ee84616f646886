// Deep and long JSON on every road a server's reply takes into the core: a model's
// stream line and error body, the web translators, a local model server's list and
// the dictionary catalogue. Each reply is refused with its own error at two sizes,
// and what the reading thread allocates stays the same whatever the size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "base/httptest.hpp"
#include "base/jsonparse.hpp"
#include "internal/core/download.hpp"
#include "internal/core/freetranslate.hpp"
#include "internal/core/alloc_test.hpp"
#include "internal/core/llm.hpp"
#include "internal/core/settings.hpp"

namespace zindrel::core {
namespace {

constexpr std::size_t kMB = 1000 * 1000;
// What the reading thread may allocate for one reply, whatever the reply's size:
// the body read up to its road's bound (at most 1 MiB, grown by doubling) and the
// first levels of its tree. Building the whole nesting took some 88 bytes a level.
constexpr std::int64_t kMaxSpent = 8 << 20;

// The bytes the calling thread allocates while fn runs.
template <typename Fn>
std::int64_t spentBy(Fn&& fn) {
  const std::uint64_t before = ThreadAllocBytesForTest();
  fn();
  return static_cast<std::int64_t>(ThreadAllocBytesForTest() - before);
}

// A server whose every answer, to any path, is the same body with the same status.
class ReplyServer {
 public:
  ReplyServer(std::string body, int status = 200) : body_(std::move(body)) {
    auto answer = [this, status](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body_, "application/json");
    };
    srv_.http.Get(".*", answer);
    srv_.http.Post(".*", answer);
    srv_.Start();
  }
  std::string URL(const std::string& path) const { return srv_.URL(path); }

 private:
  std::string body_;
  base::httptest::Server srv_;
};

// One stream line of nothing but "[": a line within the line's bound is refused
// for its depth, a longer one for its length, neither built.
TEST(JSONReplies, StreamLine) {
  struct Case {
    std::size_t size;
    const char* want;
  };
  // A budget whose line bound is the reader's most (1 MiB): a 1 MB line is read and
  // refused for its depth, a 16 MB one ends the stream as cut, nothing of it delivered.
  for (const Case& c : {Case{kMB, "解析 SSE 数据：JSON nested too deeply"}, Case{16 * kMB, "回答过长"}}) {
    const std::string body = "data: " + std::string(c.size, '[') + "\n";
    std::size_t at = 0;
    ByteReader read = [&](std::span<char> buf) -> base::Result<std::size_t> {
      std::size_t n = std::min(buf.size(), body.size() - at);
      std::memcpy(buf.data(), body.data() + at, n);
      at += n;
      return n;
    };
    std::string delivered;
    base::Status st;
    const auto spent = spentBy([&] { st = parseOpenAISSE(read, [&](std::string_view d) { delivered += d; }, 1 << 20); });
    ASSERT_FALSE(st) << c.size;
    EXPECT_TRUE(st.error().Message().starts_with(c.want)) << c.size << ": " << st.error().Message();
    EXPECT_EQ(delivered, "");
    EXPECT_LT(spent, kMaxSpent) << c.size;
  }
}

// A model server's error body of nothing but "[": its first 8 KiB are read, and
// not being the service's error object, shown as they are.
TEST(JSONReplies, ModelErrorBody) {
  for (std::size_t size : {kMB, 16 * kMB}) {
    ReplyServer srv(std::string(size, '['), 500);
    LLMConfig cfg{.Format = "openai", .Model = "m", .BaseURL = srv.URL("")};
    base::Status st;
    const auto spent = spentBy([&] {
      st = stream(base::Context::Background(), cfg, "s", "u", 16, [](std::string_view) {});
    });
    ASSERT_FALSE(st) << size;
    EXPECT_EQ(st.error().Message(), "HTTP 500：" + std::string(8192, '[')) << size;
    EXPECT_LT(spent, kMaxSpent) << size;
  }
}

// A translator's reply of nothing but "[": refused for its length past 256 KiB,
// for its depth within it; both translators read their body the same way.
TEST(JSONReplies, Translators) {
  const std::string googleWas = googleBaseURL, tranSmartWas = tranSmartBaseURL;
  struct Case {
    std::size_t size;
    const base::Sentinel& want;
  };
  for (const Case& c : {Case{100 * 1000, base::ErrJSONTooDeep}, Case{1 << 20, base::ErrJSONTooLong},
                        Case{16 << 20, base::ErrJSONTooLong}}) {
    ReplyServer srv(std::string(c.size, '['));
    googleBaseURL = tranSmartBaseURL = srv.URL("");
    for (auto* translate : {&googleTranslate, &tranSmartTranslate}) {
      base::Result<std::string> r;
      const auto spent = spentBy([&] { r = translate(base::Context::Background(), "hello", "en", "zh-CN"); });
      ASSERT_FALSE(r) << c.size;
      EXPECT_TRUE(r.error().Is(c.want)) << c.size << ": " << r.error().Message();
      EXPECT_TRUE(r.error().Message().starts_with("返回格式不对：JSON ")) << r.error().Message();
      EXPECT_LT(spent, kMaxSpent) << c.size;
    }
  }
  googleBaseURL = googleWas;
  tranSmartBaseURL = tranSmartWas;
}

// A local model server's list of nothing but "[". At 16 MB building it took over a
// GB and some 4 s, past the list's own 3 s: now each ends in the refusal, within
// the time (not at the deadline).
TEST(JSONReplies, ModelList) {
  const std::string was = ollamaTagsURL;
  struct Case {
    std::size_t size;
    const base::Sentinel& want;
  };
  for (const Case& c : {Case{kMB, base::ErrJSONTooDeep}, Case{16 * kMB, base::ErrJSONTooLong}}) {
    ReplyServer srv(std::string(c.size, '['));
    ollamaTagsURL = srv.URL("/api/tags");
    base::Result<std::vector<std::string>> r;
    const auto spent = spentBy([&] { r = OllamaModels(base::Context::Background()); });
    ASSERT_FALSE(r) << c.size;
    EXPECT_FALSE(r.error().Is(base::ErrDeadlineExceeded)) << c.size;
    EXPECT_TRUE(r.error().Is(c.want)) << c.size << ": " << r.error().Message();
    EXPECT_TRUE(r.error().Message().starts_with("解析模型列表：JSON ")) << r.error().Message();
    EXPECT_LT(spent, kMaxSpent) << c.size;
  }
  ollamaTagsURL = was;
}

// A catalogue whose unknown member nests without end: the reader skips unknown
// members, but not past the depth bound.
TEST(JSONReplies, Catalogue) {
  for (std::size_t size : {kMB, 16 * kMB}) {
    ReplyServer srv(R"({"dicts": [], "more": )" + std::string(size, '['));
    base::Result<DictCatalog> r;
    const auto spent = spentBy([&] { r = FetchDictCatalog(base::Context::Background(), srv.URL("/")); });
    ASSERT_FALSE(r) << size;
    EXPECT_TRUE(r.error().Is(base::ErrJSONTooDeep)) << size << ": " << r.error().Message();
    EXPECT_EQ(r.error().Message(), "词典列表嵌套过深（超过 64 层）");
    EXPECT_LT(spent, kMaxSpent) << size;
  }
}

}  // namespace
}  // namespace zindrel::core
