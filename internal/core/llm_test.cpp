#include "internal/core/llm.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "base/http.hpp"
#include "base/httptest.hpp"
#include "base/tempdir.hpp"
#include "base/utf8.hpp"
#include "internal/core/alloc_test.hpp"
#include "internal/core/fileio.hpp"
#include "internal/core/placetest.hpp"
#include "internal/core/settings.hpp"

namespace zindrel::core {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A reader over s that hands out at most step bytes per call, so lines and
// events arrive split at every possible place.
ByteReader stringReader(std::string s, std::size_t step) {
  auto pos = std::make_shared<std::size_t>(0);
  return [s = std::move(s), step, pos](std::span<char> buf) -> base::Result<std::size_t> {
    std::size_t n = std::min({step, buf.size(), s.size() - *pos});
    std::copy_n(s.data() + *pos, n, buf.data());
    *pos += n;
    return n;
  };
}

struct Collected {
  std::vector<std::string> deltas;
  DeltaFunc fn() {
    return [this](std::string_view d) { deltas.emplace_back(d); };
  }
  std::string joined() const {
    std::string s;
    for (const auto& d : deltas) s += d;
    return s;
  }
};

std::string errText(const base::Status& st) { return st ? std::string("ok") : st.error().Message(); }

// A stream that must fail: its error begins with err (or is empty when err is) and
// the fragments before it were delivered.
struct FailCase {
  std::string body, err, delivered;
};

// No budget but the line bound's.
constexpr std::size_t kUnbounded = SIZE_MAX;

using Parser = base::Status (*)(const ByteReader&, const DeltaFunc&, std::size_t);

void expectFailures(Parser parse, const std::vector<FailCase>& cases) {
  for (const auto& c : cases) {
    Collected col;
    auto st = parse(stringReader(c.body, 4), col.fn(), kUnbounded);
    ASSERT_FALSE(st) << c.body;
    EXPECT_TRUE(st.error().Message().starts_with(c.err)) << st.error().Message();
    if (c.err.empty()) {
      EXPECT_EQ(st.error().Message(), "");
    }
    EXPECT_EQ(col.joined(), c.delivered);
  }
}

TEST(LLMBody, Shapes) {
  json b = buildBody({.Format = "openai", .Model = "gpt"}, "sys", "usr", 999);
  EXPECT_EQ(b, json::parse(R"({"model":"gpt","stream":true,"messages":[
      {"role":"system","content":"sys"},{"role":"user","content":"usr"}]})"));
  b = buildBody({.Format = "anthropic", .Model = "claude-haiku-5-20990101"}, "sys", "usr", 400);
  EXPECT_EQ(b, json::parse(R"({"model":"claude-haiku-5-20990101","max_tokens":400,"stream":true,
      "system":"sys","messages":[{"role":"user","content":"usr"}],
      "output_config":{"effort":"low"},"thinking":{"type":"disabled"}})"));
  b = buildBody({.Format = "whatever", .Model = "claude-sonnet"}, "s", "u", 7);
  EXPECT_FALSE(b.contains("thinking"));
  EXPECT_EQ(b["output_config"]["effort"], "low");
  EXPECT_EQ(b["max_tokens"], 7);
}

TEST(LLMEndpoint, Addresses) {
  struct Case {
    std::string format, base, want;
  };
  const Case cases[] = {
      {"openai", "https://api.example.com", "https://api.example.com/v1/chat/completions"},
      {"openai", " https://api.example.com/// ", "https://api.example.com/v1/chat/completions"},
      {"openai", "http://localhost:11434/v1", "http://localhost:11434/v1/chat/completions"},
      {"openai", "https://x.com/api/v1/chat/completions/ \n", "https://x.com/api/v1/chat/completions"},
      {"openai", "https://x.com/openai", "https://x.com/openai/chat/completions"},
      {"openai", "http://host:abc", "http://host:abc/chat/completions"},
      {"anthropic", "https://api.example.com", "https://api.example.com/v1/messages"},
      {"anthropic", "https://api.example.com/v1/", "https://api.example.com/v1/messages"},
      {"anthropic", "https://api.example.com/v1/messages", "https://api.example.com/v1/messages"},
      {"anthropic", "https://proxy.example.com/claude", "https://proxy.example.com/claude/v1/messages"},
      {"", "", "/v1/messages"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Endpoint({.Format = c.format, .BaseURL = c.base}), c.want) << c.format << " " << c.base;
  }
}

TEST(LLMLocal, IsLocalURL) {
  const std::pair<std::string, bool> cases[] = {
      {"http://localhost:11434/v1", true},
      {" http://127.0.0.1:8080/api ", true},
      {"http://[::1]:8080/", true},
      {"http://LOCALHOST:11434", false},
      {"http://127.0.0.2:11434", false},
      {"localhost:11434", false},
      {"http://host:port/", false},
      {"https://api.example.com", false},
      {"::not a url", false},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(IsLocalURL(url), want) << url;
}

TEST(LLMParse, Anthropic) {
  const std::string body =
      "event: message_start\r\n"
      "data: {\"type\":\"message_start\",\"message\":{}}\r\n\r\n"
      ": a comment\n"
      "data:{\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"Hel\"}}\n\n"
      " data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"ignored\"}}\n"
      "data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"input_json_delta\",\"text\":\"no\"}}\n"
      "data: {\"type\":\"ping\"}\n"
      "data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"lo 世界\"}}\n"
      "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"}}\n"
      "data: {\"type\":\"message_stop\"}\n"
      "data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"after\"}}\n";
  for (std::size_t step : {1, 3, 7, 4096}) {
    Collected c;
    EXPECT_EQ(errText(parseSSE(stringReader(body, step), c.fn(), kUnbounded)), "ok") << step;
    EXPECT_EQ(c.deltas, (std::vector<std::string>{"Hel", "lo 世界"})) << step;
  }

  const std::string hello =
      "data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"Hi\"}}\n";
  const std::vector<FailCase> cases = {
      {hello + "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"refusal\"}}\n", "模型拒绝回答", "Hi"},
      {hello + "data: {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\",\"message\":\"Overloaded\"}}\n",
       "Overloaded", "Hi"},
      {"data: {\"type\":\"error\"}\n", "", ""},
      {hello + "data: [DONE]\n", "解析 SSE 数据：", "Hi"},
      // The body ends without message_stop: what came is kept, the end is incomplete.
      {hello, ErrIncomplete.Message(), "Hi"},
      {hello.substr(0, hello.size() - 1), ErrIncomplete.Message(), "Hi"},
      {"", ErrIncomplete.Message(), ""},
  };
  expectFailures(parseSSE, cases);
  Collected col;
  EXPECT_TRUE(parseSSE(stringReader(hello, 9), col.fn(), kUnbounded).error().Is(ErrIncomplete));
  EXPECT_TRUE(parseSSE(stringReader("data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"refusal\"}}", 9), col.fn(),
                       kUnbounded)
                  .error()
                  .Is(ErrRefused));
}

TEST(LLMParse, OpenAI) {
  const std::string body =
      "data: {\"choices\":[{\"delta\":{\"role\":\"assistant\"}}]}\n\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}},{\"delta\":{\"content\":\"b\"}}]}\n\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"\"},\"finish_reason\":\"stop\"}]}\n\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"c\"}}]}\n\n"
      "data: [DONE]\n\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"after\"}}]}\n\n";
  for (std::size_t step : {1, 5, 4096}) {
    Collected c;
    EXPECT_EQ(errText(parseOpenAISSE(stringReader(body, step), c.fn(), kUnbounded)), "ok");
    EXPECT_EQ(c.deltas, (std::vector<std::string>{"a", "b", "c"}));
  }
  const std::vector<FailCase> cases = {
      {"data: {\"choices\":[{\"delta\":{\"content\":\"x\"},\"finish_reason\":\"content_filter\"},"
       "{\"delta\":{\"content\":\"y\"}}]}\n",
       "模型拒绝回答", "x"},
      {"data: {\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\ndata: {\"error\":{\"message\":\"rate limited\"}}\n",
       "rate limited", "x"},
      {"data: {\"error\":{}}\n", "", ""},
      {"data: not json\n", "解析 SSE 数据：", ""},
      {"data: {\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\n", ErrIncomplete.Message(), "x"},
  };
  expectFailures(parseOpenAISSE, cases);
}

TEST(LLMParse, LongLines) {
  // A data line may be far longer than the read buffer, up to 1 MiB.
  std::string big(900 * 1024, 'x');
  Collected c;
  std::string body = "data: {\"choices\":[{\"delta\":{\"content\":\"" + big + "\"}}]}\ndata: [DONE]\n";
  EXPECT_EQ(errText(parseOpenAISSE(stringReader(body, 1 << 16), c.fn(), kUnbounded)), "ok");
  EXPECT_EQ(c.joined(), big);
  // Past 1 MiB a line is more than any view can use: the stream ends as cut there.
  std::string huge = "data: " + std::string(1024 * 1024 + 10, 'x') + "\n";
  c.deltas.clear();
  auto st = parseOpenAISSE(stringReader(huge, 1 << 16), c.fn(), kUnbounded);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(ErrCut)) << st.error().Message();
  EXPECT_EQ(c.joined(), "");
}

// A local model service. Each request is recorded; the answer is streamed in the
// given pieces (each its own chunk, sent a little apart), then the stream ends,
// stalls until the test ends, or the connection is cut.
class ModelServer {
 public:
  enum class End { Close, Stall, Cut };

  explicit ModelServer(std::vector<std::string> pieces, End end = End::Close, int status = 200,
                       std::string errorBody = "")
      : pieces_(std::move(pieces)) {
    auto handler = [this, end, status, errorBody](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mu_);
        path_ = req.path;
        headers_ = req.headers;
        body_ = req.body;
      }
      if (status != 200) {
        res.status = status;
        res.set_content(errorBody, "text/html");
        return;
      }
      if (pieces_.empty() && end == End::Stall) {
        srv_.WaitReleased();  // never answers
        return;
      }
      res.set_chunked_content_provider("text/event-stream", [this, end](std::size_t, httplib::DataSink& sink) {
        for (const auto& p : pieces_) {
          sink.write(p.data(), p.size());
          std::this_thread::sleep_for(2ms);
        }
        if (end == End::Stall) srv_.WaitReleased();
        if (end == End::Cut) return false;
        sink.done();
        return true;
      });
    };
    srv_.http.Post(R"(/.*)", handler);
    srv_.Start();
  }

  std::string URL() const { return srv_.URL(""); }
  std::string Path() { std::lock_guard l(mu_); return path_; }
  std::string Header(const std::string& name) {
    std::lock_guard l(mu_);
    auto it = headers_.find(name);
    return it == headers_.end() ? "<none>" : it->second;
  }
  json Body() { std::lock_guard l(mu_); return json::parse(body_); }

 private:
  std::vector<std::string> pieces_;
  std::mutex mu_;
  std::string path_, body_;
  httplib::Headers headers_;
  base::httptest::Server srv_;  // last: stopped before the fields its handler writes go
};

const std::vector<std::string> kAnthropicPieces = {
    "event: message_start\ndata: {\"type\":\"message_start\"}\n\nevent: content_block_delta\nda",
    "ta: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"MEANING: \"}}\n",
    "\ndata: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"跑\"}}\r\n\r\n",
    "data: {\"type\":\"message_stop\"}\n\n",
};

TEST(LLMStream, AnthropicService) {
  ModelServer srv(kAnthropicPieces);
  Collected c;
  LLMConfig cfg{.Format = "anthropic", .APIKey = "", .Model = "m", .BaseURL = srv.URL()};
  auto st = ExplainStream(base::Context::Background(), cfg,
                          {.Word = "run", .Line = "token=hunter2 run", .TargetLang = "zh-Hans"}, c.fn());
  EXPECT_EQ(errText(st), "ok");
  EXPECT_EQ(c.deltas, (std::vector<std::string>{"MEANING: ", "跑"}));
  EXPECT_EQ(srv.Path(), "/v1/messages");
  EXPECT_EQ(srv.Header("x-api-key"), "<none>");  // the test server drops empty headers; see below
  EXPECT_EQ(srv.Header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(srv.Header("content-type"), "application/json");
  EXPECT_EQ(srv.Header("Authorization"), "<none>");
  json body = srv.Body();
  EXPECT_EQ(body["max_tokens"], 400);
  EXPECT_EQ(body["messages"][0]["content"], "Word: run\nLine: token=[已打码] run\n");
}

// One exchange on a bare socket, to see the request exactly as it was sent (the
// test server's parser drops headers with empty values).
std::string rawExchange(const std::function<void(int port)>& call, const std::string& answer) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(listen(fd, 1), 0);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::string request;
  std::thread server([&] {
    int c = accept(fd, nullptr, nullptr);
    char buf[4096];
    for (;;) {  // until the headers and the JSON body are in
      ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
      auto head = request.find("\r\n\r\n");
      if (head != std::string::npos && request.size() > head + 4 && request.back() == '}') break;
    }
    send(c, answer.data(), answer.size(), 0);
    close(c);
  });
  call(ntohs(addr.sin_port));
  server.join();
  close(fd);
  return request;
}

TEST(LLMStream, EmptyAnthropicKeyIsSent) {
  const std::string answer =
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n"
      "data: {\"type\":\"message_stop\"}\n\n";
  std::string req = rawExchange(
      [](int port) {
        Collected c;
        LLMConfig cfg{.Format = "anthropic", .BaseURL = "http://127.0.0.1:" + std::to_string(port)};
        EXPECT_EQ(errText(stream(base::Context::Background(), cfg, "s", "u", 5, c.fn())), "ok");
      },
      answer);
  EXPECT_NE(req.find("\r\nx-api-key:\r\n"), std::string::npos) << req;
  EXPECT_EQ(req.find("Authorization"), std::string::npos) << req;
}

TEST(LLMStream, OpenAIService) {
  ModelServer srv({"data: {\"choices\":[{\"delta\":{\"content\":\"你\"}}]}\n\ndata: {\"cho",
                   "ices\":[{\"delta\":{\"content\":\"好\"}}]}\n\n", "data: [DONE]\n\n"});
  for (std::string key : {"", "sk-test"}) {
    Collected c;
    LLMConfig cfg{.Format = "openai", .APIKey = key, .Model = "llama", .BaseURL = srv.URL() + "/v1/"};
    EXPECT_EQ(errText(TranslateStream(base::Context::Background(), cfg, {.Text = "hello"}, c.fn())), "ok");
    EXPECT_EQ(c.joined(), "你好");
    EXPECT_EQ(srv.Path(), "/v1/chat/completions");
    EXPECT_EQ(srv.Header("Authorization"), key.empty() ? "<none>" : "Bearer " + key);
    EXPECT_EQ(srv.Header("x-api-key"), "<none>");
    EXPECT_EQ(srv.Body()["messages"][1]["content"], "hello");
  }
  // A polish request sends the text itself, untrimmed.
  Collected c;
  LLMConfig cfg{.Format = "openai", .Model = "llama", .BaseURL = srv.URL()};
  EXPECT_EQ(errText(PolishStream(base::Context::Background(), cfg, " my text \n", "en", c.fn())), "ok");
  EXPECT_EQ(srv.Body()["messages"][1]["content"], " my text \n");
}

TEST(LLMStream, HTTPErrors) {
  struct Case {
    int status;
    std::string body, want;
  };
  const std::string page = "<html>" + std::string(10000, 'p') + "</html>";
  const Case cases[] = {
      {401, R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})",
       "HTTP 401：invalid x-api-key"},
      {404, R"({"error":"model not found"})", R"(HTTP 404：{"error":"model not found"})"},
      {502, page, "HTTP 502：" + page.substr(0, 8192)},
      {500, "", "HTTP 500："},
  };
  for (const auto& c : cases) {
    ModelServer srv({}, ModelServer::End::Close, c.status, c.body);
    Collected col;
    LLMConfig cfg{.Format = "anthropic", .Model = "m", .BaseURL = srv.URL()};
    EXPECT_EQ(errText(stream(base::Context::Background(), cfg, "s", "u", 10, col.fn())), c.want);
  }
}

TEST(LLMStream, ErrorBodyCutShort) {
  // The server promises more of its error page than it sends: what came is the detail.
  const std::string answer =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: 100\r\n"
      "Connection: close\r\n\r\nupstream overloaded";
  rawExchange(
      [](int port) {
        Collected c;
        LLMConfig cfg{.Format = "anthropic", .BaseURL = "http://127.0.0.1:" + std::to_string(port)};
        EXPECT_EQ(errText(stream(base::Context::Background(), cfg, "s", "u", 5, c.fn())),
                  "HTTP 503：upstream overloaded");
      },
      answer);
}

TEST(LLMStream, CutAndIncomplete) {
  // The closing event never comes: the server ends the body cleanly, or cuts it.
  for (auto end : {ModelServer::End::Close, ModelServer::End::Cut}) {
    ModelServer srv({kAnthropicPieces[0], kAnthropicPieces[1]}, end);
    Collected c;
    LLMConfig cfg{.Format = "anthropic", .Model = "m", .BaseURL = srv.URL()};
    auto st = stream(base::Context::Background(), cfg, "s", "u", 10, c.fn());
    ASSERT_FALSE(st);
    if (end == ModelServer::End::Close) {
      EXPECT_TRUE(st.error().Is(ErrIncomplete)) << st.error().Message();
    }
    EXPECT_EQ(c.joined(), "MEANING: ");
  }
}

TEST(LLMStream, CancelAndDeadline) {
  // Stalled after the first fragment, and stalled before any header. The waits leave a
  // loaded machine (sanitizers, parallel tests) ample time to deliver the first fragment.
  for (bool headers : {true, false}) {
    for (bool deadline : {false, true}) {
      ModelServer srv(headers ? std::vector<std::string>{kAnthropicPieces[0], kAnthropicPieces[1]}
                              : std::vector<std::string>{},
                      ModelServer::End::Stall);
      auto [ctx, cancel] = deadline ? base::Context::Background().WithTimeout(900ms)
                                    : base::Context::Background().WithCancel();
      std::thread canceller([&, cancel = cancel] {
        std::this_thread::sleep_for(800ms);
        if (!deadline) cancel();
      });
      Collected c;
      LLMConfig cfg{.Format = "anthropic", .Model = "m", .BaseURL = srv.URL()};
      auto st = stream(ctx, cfg, "s", "u", 10, c.fn());
      canceller.join();
      cancel();
      ASSERT_FALSE(st);
      EXPECT_TRUE(st.error().Is(deadline ? base::ErrDeadlineExceeded : base::ErrCanceled))
          << st.error().Message();
      if (headers) {
        EXPECT_EQ(c.joined(), "MEANING: ");
      } else {
        EXPECT_TRUE(st.error().Message().starts_with("请求 127.0.0.1:")) << st.error().Message();
      }
    }
  }
}

// One event of either dialect carrying text.
std::string deltaEvent(bool openai, std::string_view text) {
  const json d = openai ? json{{"choices", {{{"delta", {{"content", text}}}}}}}
                        : json{{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", text}}}};
  return "data: " + d.dump() + "\n\n";
}

std::string closingEvent(bool openai) {
  return openai ? "data: [DONE]\n\n" : "data: {\"type\":\"message_stop\"}\n\n";
}

// A reader over a body made as it is read: head, then piece again and again
// (total bytes of it, or without end when total is 0), then tail. It counts what
// it handed out and the calls made after the stream said it was cut (none may be).
struct MadeBody {
  std::string head, piece, tail;
  std::size_t total = 0;
  std::size_t given = 0;

  ByteReader reader(std::size_t step) {
    return [this, step](std::span<char> buf) -> base::Result<std::size_t> {
      std::size_t n = 0;
      while (n < buf.size() && n < step) {
        char c;
        const std::size_t body = given - std::min(given, head.size());
        if (given < head.size()) {
          c = head[given];
        } else if (total == 0 || body < total) {
          c = piece[body % piece.size()];
        } else if (body - total < tail.size()) {
          c = tail[body - total];
        } else {
          break;
        }
        buf[n++] = c;
        ++given;
      }
      return n;
    };
  }
};

TEST(LLMParse, BudgetEndsTheStreamAtAWholeCharacter) {
  struct Case {
    const char* what;
    std::vector<std::string> deltas;
    std::size_t budget;
    std::string delivered;
    bool cut;
  };
  const Case cases[] = {
      {"exactly the budget, then the end", {"ab", "cd"}, 4, "abcd", false},
      {"one byte past it", {"ab", "cde"}, 4, "abcd", true},
      {"a character split by the budget is left out", {"a中"}, 3, "a", true},
      {"the budget ends after a character", {"a中", "b"}, 4, "a中", true},
      {"a four-byte character", {"😀😀"}, 7, "😀", true},
      {"no budget at all", {"a"}, 0, "", true},
      {"empty pieces cost nothing", {"", "", "ab"}, 2, "ab", false},
      {"a piece past the budget", {"ab", std::string(9000, 'h')}, 6400, "ab" + std::string(6398, 'h'), true},
      // Longer than any event of that budget's line bound: nothing of it is held.
      {"a piece past the line bound", {"ab", std::string(1 << 20, 'h')}, 6400, "ab", true},
  };
  for (bool openai : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.what << (openai ? " (openai)" : " (anthropic)"));
      std::string body;
      for (const auto& d : c.deltas) body += deltaEvent(openai, d);
      const std::size_t ended = body.size();  // where the reading must stop when cut
      body += closingEvent(openai) + deltaEvent(openai, "never read");
      std::size_t handed = 0;
      ByteReader inner = stringReader(body, 7);
      ByteReader read = [&](std::span<char> buf) {
        auto n = inner(buf);
        handed += *n;
        return n;
      };
      Collected col;
      auto st = (openai ? parseOpenAISSE : parseSSE)(read, col.fn(), c.budget);
      EXPECT_EQ(col.joined(), c.delivered);
      EXPECT_LE(col.joined().size(), c.budget);
      if (c.cut) {
        ASSERT_FALSE(st);
        EXPECT_TRUE(st.error().Is(ErrCut)) << st.error().Message();
        EXPECT_FALSE(st.error().Is(ErrIncomplete));
        EXPECT_LE(handed, ended + 7) << "read on past the cut";
      } else {
        EXPECT_EQ(errText(st), "ok");
      }
    }
  }
  EXPECT_EQ(StreamBudget(400), 6400u);
  EXPECT_EQ(StreamBudget(0), 0u);
  EXPECT_EQ(StreamBudget(-5), 0u);
  EXPECT_EQ(SSELineBound(SIZE_MAX), 1u << 20);
}

// A line without end, and an event far larger than its stream may deliver: the
// reader holds at most the line bound of the budget and one read, whatever the
// server sends, at both sizes of budget.
TEST(LLMParse, EndlessLineHoldsNoMoreThanTheLineBound) {
  for (bool openai : {false, true}) {
    for (int tokens : {400, 2048}) {
      const std::size_t budget = StreamBudget(tokens), bound = SSELineBound(budget);
      SCOPED_TRACE(::testing::Message() << tokens << " tokens" << (openai ? " (openai)" : ""));
      const std::string head = openai ? "data: {\"choices\":[{\"delta\":{\"content\":\""
                                      : "data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"";
      for (std::size_t total : {std::size_t{0}, std::size_t{100} << 20}) {
        MadeBody b{head, "x", "\"}}]}\n" + closingEvent(openai), total};
        Collected col;
        const std::uint64_t before = ThreadAllocBytesForTest();
        auto st = (openai ? parseOpenAISSE : parseSSE)(b.reader(1 << 16), col.fn(), budget);
        const std::uint64_t allocated = ThreadAllocBytesForTest() - before;
        ASSERT_FALSE(st);
        EXPECT_TRUE(st.error().Is(ErrCut)) << st.error().Message();
        EXPECT_EQ(col.joined(), "");
        EXPECT_LE(b.given, bound + (1 << 16));
        // The line held, grown by doubling, and the read buffer.
        EXPECT_LE(allocated, 4 * (bound + (1 << 16))) << allocated;
      }
    }
  }
}

// A decoding error quotes at most 8 KiB of the line it failed on, whatever its length.
TEST(LLMParse, DecodeErrorsCarryABoundedPartOfTheLine) {
  for (std::size_t size : {std::size_t{100'000}, std::size_t{1'000'000}}) {
    for (const std::string& bad : {"data: {\"choices\": \"" + std::string(size, 'y') + "\n",
                                   "data: {\"type\":\"error\",\"error\":{\"message\":\"" + std::string(size, 'z') + "\"}}\n"}) {
      for (bool openai : {false, true}) {
        Collected col;
        auto st = (openai ? parseOpenAISSE : parseSSE)(stringReader(bad, 1 << 16), col.fn(), kUnbounded);
        ASSERT_FALSE(st);
        EXPECT_LE(st.error().Message().size(), 8192u + 64) << size;
        EXPECT_TRUE(base::utf8::Valid(st.error().Message()));
      }
    }
  }
}

// A model that never stops (or sends an answer far past its view) on a local
// server: the server streams events until the client goes, or total bytes of text
// and then the closing event.
class FloodServer {
 public:
  FloodServer(std::string piece, std::size_t total = 0) : piece_(std::move(piece)) {
    srv_.http.Post(R"(/.*)", [this, total](const httplib::Request& req, httplib::Response& res) {
      const bool openai = req.path.find("/chat/completions") != std::string::npos;
      res.set_chunked_content_provider("text/event-stream", [this, total, openai](std::size_t, httplib::DataSink& sink) {
        const std::string ev = deltaEvent(openai, piece_);
        for (std::size_t sent = 0; total == 0 || sent < total; sent += piece_.size()) {
          if (srv_.Released()) return false;
          if (!sink.write(ev.data(), ev.size())) {
            closed_ = true;
            return false;
          }
        }
        const std::string end = closingEvent(openai);
        if (!sink.write(end.data(), end.size())) closed_ = true;
        sink.done();
        return true;
      });
    });
    srv_.Start();
  }
  std::string URL() const { return srv_.URL(""); }
  // Waits (at most 20 s) until a write of the server failed: the client closed.
  bool SawClose() const {
    for (int i = 0; i < 2000 && !closed_; ++i) std::this_thread::sleep_for(10ms);
    return closed_;
  }

 private:
  std::string piece_;
  std::atomic<bool> closed_{false};
  base::httptest::Server srv_;  // last: stopped first
};

// 1 KiB a delta, and one character a delta, without end; and a 100 MiB answer that
// ends properly: each stream returns ErrCut with its budget's worth, closes the
// connection, and allocates in proportion to the budget, at two budgets.
TEST(LLMStream, AFloodEndsAtTheBudget) {
  struct Case {
    const char* what;
    std::string piece;
    std::size_t total;
  };
  const Case cases[] = {
      {"1 KiB a delta without end", std::string(1024, 'k'), 0},
      {"one character a delta without end", "字", 0},
      {"a 100 MiB answer that ends", std::string(1024, 'a'), std::size_t{100} << 20},
  };
  for (const Case& c : cases) {
    for (const std::string format : {"anthropic", "openai"}) {
      for (int tokens : {400, 2048}) {
        SCOPED_TRACE(::testing::Message() << c.what << ", " << format << ", " << tokens << " tokens");
        FloodServer srv(c.piece, c.total);
        const std::size_t budget = StreamBudget(tokens);
        std::string got;
        std::size_t deltas = 0;
        // The deadline only keeps a broken build from running on: the cut ends it.
        auto [ctx, cancel] = base::Context::Background().WithTimeout(5s);
        const std::uint64_t before = ThreadAllocBytesForTest();
        auto st = stream(ctx, {.Format = format, .Model = "m", .BaseURL = srv.URL()}, "s", "u", tokens,
                         [&](std::string_view d) {
                           ++deltas;
                           got.append(d);
                         });
        const std::uint64_t allocated = ThreadAllocBytesForTest() - before;
        cancel();
        ASSERT_FALSE(st);
        EXPECT_TRUE(st.error().Is(ErrCut)) << st.error().Message();
        EXPECT_LE(got.size(), budget);
        EXPECT_GT(got.size(), budget - 4);
        EXPECT_TRUE(base::utf8::Valid(got));
        EXPECT_TRUE(srv.SawClose());
        // What the reading allocates (a bound of what it holds at once) follows the
        // events it took to fill the budget, each event's parse (about 1.5 KiB
        // measured), and the reads: the client takes in what the socket holds.
        EXPECT_LE(allocated, deltas * 4096 + 64 * budget + (std::uint64_t{16} << 20))
            << allocated << " bytes for " << deltas << " deltas";
      }
    }
  }
}

// The on-device model: its job is ended at the budget, and what it hands on after
// that is dropped.
TEST(LLMStream, OnDeviceModelEndsAtTheBudget) {
  for (int tokens : {400, 2048}) {
    bool ended = false;
    std::size_t after = 0;
    SystemModelStream = [&](const base::Context& ctx, std::string_view, std::string_view, int,
                            const DeltaFunc& d) -> base::Status {
      for (int i = 0; i < 1'000'000 && !ctx.Done(); ++i) d(std::string(1000, 'o') + "字");
      ended = ctx.Done();
      d("after the end");
      ++after;
      return base::Fail(ctx.Err().value_or(base::Error("never ended")));
    };
    std::string got;
    auto st = stream(base::Context::Background(), {.Format = "system"}, "s", "u", tokens,
                     [&](std::string_view d) { got.append(d); });
    SystemModelStream = nullptr;
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().Is(ErrCut)) << st.error().Message();
    EXPECT_TRUE(ended);
    EXPECT_EQ(after, 1u);
    EXPECT_LE(got.size(), StreamBudget(tokens));
    EXPECT_GT(got.size(), StreamBudget(tokens) - 4);
    EXPECT_TRUE(base::utf8::Valid(got));
    EXPECT_EQ(got.find("after"), std::string::npos);
  }
}

TEST(LLMStream, AddressesAndOnDevice) {
  Collected c;
  auto st = stream(base::Context::Background(), {.Format = "openai", .BaseURL = "http://host:abc"}, "s", "u", 1, c.fn());
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Message().starts_with("parse ")) << st.error().Message();
  st = stream(base::Context::Background(), {.Format = "anthropic", .BaseURL = ""}, "s", "u", 1, c.fn());
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Message().starts_with("请求 ：")) << st.error().Message();
  st = stream(base::Context::Background(), {.Format = "openai", .BaseURL = "http://127.0.0.1:1"}, "s", "u", 1, c.fn());
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Message().starts_with("请求 127.0.0.1:1：")) << st.error().Message();

  LLMConfig sys{.Format = "system"};
  EXPECT_EQ(errText(stream(base::Context::Background(), sys, "s", "u", 1, c.fn())), "这台电脑没有系统本机模型");
  const base::Error hookErr("系统模型不可用");
  std::string seen;
  SystemModelStream = [&](const base::Context&, std::string_view s, std::string_view u, int max,
                          const DeltaFunc& d) -> base::Status {
    seen = std::string(s.substr(0, 11)) + "|" + std::string(u) + "|" + std::to_string(max);
    d("x");
    return base::Fail(hookErr);
  };
  st = FollowUpStream(base::Context::Background(), sys, {.Word = "w", .Question = "q"}, c.fn());
  SystemModelStream = nullptr;
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().SameAs(hookErr));
  EXPECT_EQ(seen, "You are the|Word: w\n\nQ: q\nA:|700");
  EXPECT_EQ(c.joined(), "x");
}

TEST(LLMOllama, Models) {
  base::httptest::Server srv;
  std::atomic<int> which = 0;
  srv.http.Get("/api/tags", [&](const httplib::Request&, httplib::Response& res) {
    const char* answers[] = {R"({"models":[{"name":"llama3:8b","size":1},{"name":""},{"name":"qwen"}]})",
                             R"({"models":[]})", R"({})", "null", R"({"models":null})", " null\n",
                             "nonsense", "[]", R"("models")", "", R"({"models":{}})"};
    res.set_content(answers[which], "application/json");
  });
  srv.Start();
  ollamaTagsURL = srv.URL("/api/tags");
  auto r = OllamaModels(base::Context::Background());
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(*r, (std::vector<std::string>{"llama3:8b", "", "qwen"}));
  // Answers that decode to no models, then answers that do not decode.
  for (int i : {1, 2, 3, 4, 5}) {
    which = i;
    r = OllamaModels(base::Context::Background());
    ASSERT_TRUE(r) << i << ": " << r.error().Message();
    EXPECT_TRUE(r->empty()) << i;
  }
  for (int i : {6, 7, 8, 9, 10}) {
    which = i;
    EXPECT_FALSE(OllamaModels(base::Context::Background())) << i;
  }
  ollamaTagsURL = "http://127.0.0.1:1/api/tags";
  r = OllamaModels(base::Context::Background());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(base::http::ErrTransport));
  ollamaTagsURL = "http://localhost:11434/api/tags";
}

// The search for a local server saves the first model it lists into the settings.
// A name of "<" is written there six bytes a character (escaped for a page's
// script), so a list of a few hundred kilobytes, well within the list's own bound,
// made a settings file past what its reader takes: that save and every later one
// of the run were refused. Whatever the list holds, each name it gives saves.
TEST(LLMOllama, NamesSaveWithinTheSettingsBound) {
  base::httptest::Server srv;
  std::string reply;
  std::mutex mu;
  srv.http.Get("/api/tags", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mu);
    res.set_content(reply, "application/json");
  });
  srv.Start();
  ollamaTagsURL = srv.URL("/api/tags");
  base::TempDir dir;
  const std::string path = (dir.path / "settings.json").string();
  struct Case {
    std::size_t length;
    bool kept;
  };
  for (const Case& c : {Case{kMaxModelName, true}, Case{kMaxModelName + 1, false}, Case{200 * 1024, false},
                        Case{900 * 1024, false}}) {
    const std::string name(c.length, '<');
    {
      std::lock_guard lock(mu);
      reply = json{{"models", json::array({{{"name", name}}, {{"name", "qwen"}}})}}.dump();
    }
    auto r = OllamaModels(base::Context::Background());
    ASSERT_TRUE(r) << c.length << ": " << r.error().Message();
    std::vector<std::string> want{"qwen"};
    if (c.kept) want.insert(want.begin(), name);
    EXPECT_EQ(r->size(), want.size()) << c.length;
    EXPECT_TRUE(*r == want) << c.length;
    for (const std::string& model : *r) {
      Settings s = DefaultSettings();
      s.APIFormat = "openai";
      s.OpenAIModel = model;
      s.Model = model;
      auto st = s.Save(In(path));
      ASSERT_TRUE(st) << c.length << ": " << st.error().Message();
      EXPECT_LE(std::filesystem::file_size(path), kMaxSettingsFile) << c.length;
      EXPECT_EQ(LoadSettings(path, DefaultSettings()).OpenAIModel, model) << c.length;
    }
  }
  ollamaTagsURL = "http://localhost:11434/api/tags";
}

}  // namespace
}  // namespace zindrel::core
