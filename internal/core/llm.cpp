#include "internal/core/llm.hpp"

#include <algorithm>
#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "base/http.hpp"
#include "base/jsonparse.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "internal/core/jsonread.hpp"

namespace zindrel::core {

SystemModelFunc SystemModelStream;
const base::Error ErrIncomplete("回答不完整：连接在回答结束前断开");
const base::Error ErrRefused("模型拒绝回答");
const base::Error ErrCut("回答过长：已到这里能显示的长度");
std::string ollamaTagsURL = "http://localhost:11434/api/tags";

namespace {

using nlohmann::json;

constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kMaxSseLine = 1024 * 1024;
// The most of a server's own words an error carries: an error body, a stream's
// error event, a decoding error that quotes the line it failed on.
constexpr std::size_t kMaxErrorBody = 8192;

// A stream's budget. A request asks the model for at most maxTokens tokens, and
// the view the answer fills (the card's explanation, a follow-up, a translation, a
// rewrite) is laid out for what that many tokens say. The services' tokens average
// about four bytes of English and three of Chinese, and the longest common ones
// (runs of spaces or punctuation in code) stay within 16, so 16 bytes a token keeps
// every answer a good server sends whole, while a model that never stops, or a
// server that ignores the limit (the OpenAI-style body sends none), costs no more
// than a whole answer would.
constexpr std::size_t kBytesPerToken = 16;
// JSON's widest escape writes one byte of text as six ("\u0001"); an event's fields
// besides its text (type, index, ids, model name, finish reason) take a few hundred
// bytes, 16 KiB leaves room for servers that add more.
constexpr std::size_t kWidestEscape = 6;
constexpr std::size_t kEventEnvelope = 16 * 1024;
// A local model server's list: an entry is some 400 bytes, so this holds a couple
// of thousand models; the body is read no further than this.
constexpr std::size_t kMaxModelList = 1024 * 1024;

// Shared by every stream: 30 s for the response headers, no limit on the answer
// (the caller's token bounds it). Never destroyed: a stream left running past the
// quit's join still uses it at exit.
const base::http::Client& modelClient() {
  static const auto& c = *new const base::http::Client({.header_timeout = std::chrono::seconds(30)});
  return c;
}

// The parts of an address this client needs, parsed the way the standard URL
// parser of the services' own tooling does: scheme, host (with port) and path.
struct URL {
  std::string scheme;
  std::string host;
  std::string path;
};

base::Error urlError(std::string_view raw, std::string_view why) {
  return base::Errorf("parse {}: {}", base::Quote(raw), why);
}

bool validPort(std::string_view port) {
  for (char c : port) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool validHostByte(unsigned char c) {
  if (c >= 0x80) return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=:[]<>\"%").find(static_cast<char>(c)) !=
         std::string_view::npos;
}

bool validEscapes(std::string_view s) {
  auto hex = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size() || !hex(s[i + 1]) || !hex(s[i + 2])) return false;
    i += 2;
  }
  return true;
}

base::Result<URL> parseURL(std::string_view raw) {
  for (unsigned char c : raw) {
    if (c < 0x20 || c == 0x7f) return base::Fail(urlError(raw, "invalid control character in URL"));
  }
  std::string_view rest = raw.substr(0, raw.find('#'));
  URL u;
  // Scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
  for (std::size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (letter) continue;
    if (other) {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return base::Fail(urlError(raw, "missing protocol scheme"));
      u.scheme = base::ToLowerASCII(rest.substr(0, i));
      rest.remove_prefix(i + 1);
    }
    break;
  }
  rest = rest.substr(0, rest.find('?'));
  if (!base::HasPrefix(rest, "/")) {
    if (!u.scheme.empty()) return u;  // opaque: no host, no path
    auto colon = rest.find(':');
    if (colon != std::string_view::npos && colon < rest.find('/')) {
      return base::Fail(urlError(raw, "first path segment in URL cannot contain colon"));
    }
  }
  if (base::HasPrefix(rest, "//")) {
    rest.remove_prefix(2);
    std::size_t end = rest.find('/');
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      authority.remove_prefix(at + 1);
    }
    std::string_view port;
    if (base::HasPrefix(authority, "[")) {
      auto close = authority.find(']');
      if (close == std::string_view::npos) return base::Fail(urlError(raw, "missing ']' in host"));
      std::string_view after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after.front() != ':' || !validPort(after.substr(1))) {
          return base::Fail(urlError(raw, fmt::format("invalid port {} after host", base::Quote(after))));
        }
      }
    } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
      port = authority.substr(colon);
      if (!validPort(port.substr(1))) {
        return base::Fail(urlError(raw, fmt::format("invalid port {} after host", base::Quote(port))));
      }
    }
    for (unsigned char c : authority) {
      if (!validHostByte(c)) {
        return base::Fail(urlError(raw, fmt::format("invalid character {} in host name",
                                                    base::Quote(std::string(1, static_cast<char>(c))))));
      }
    }
    if (!validEscapes(authority)) return base::Fail(urlError(raw, "invalid URL escape in host"));
    u.host = std::string(authority);
  }
  if (!validEscapes(rest)) return base::Fail(urlError(raw, "invalid URL escape"));
  u.path = std::string(rest);
  return u;
}

// The host without its port and without the brackets of an IPv6 literal.
std::string_view hostname(std::string_view host) {
  if (base::HasPrefix(host, "[")) {
    auto close = host.find(']');
    return close == std::string_view::npos ? host.substr(1) : host.substr(1, close - 1);
  }
  if (auto colon = host.rfind(':'); colon != std::string_view::npos) return host.substr(0, colon);
  return host;
}

// At most kMaxErrorBody bytes of a server's words, whole characters.
std::string cutDetail(std::string s) {
  s.resize(base::utf8::WholePrefix(s, kMaxErrorBody));
  return s;
}

base::Error decodeError(std::string why) {
  // The parser's account quotes what it read, which may be the whole line.
  base::Error cause(cutDetail(std::move(why)));
  return base::Wrapf(cause, "解析 SSE 数据：{}", cause.Message());
}

base::Error fieldError(std::string_view key, std::string_view want) {
  return decodeError(fmt::format("field {} is not {}", base::Quote(key), want));
}

// A string field: absent or null reads as empty, another type is a decoding error.
base::Result<std::string> stringField(const json& obj, std::string_view key) {
  if (!obj.is_object()) return std::string();
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::string();
  std::string out;
  if (!jsonread::String(*it, out)) return base::Fail(fieldError(key, "a string"));
  return out;
}

// An object field: absent or null gives nullopt, another type is a decoding error.
base::Result<std::optional<json>> objectField(const json& obj, std::string_view key) {
  if (!obj.is_object()) return std::optional<json>();
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<json>();
  if (!it->is_object()) return base::Fail(fieldError(key, "an object"));
  return std::optional<json>(*it);
}

base::Result<json> decodeEvent(std::string_view data) {
  auto parsed = base::ParseJSON(data, kMaxSseLine);  // an event is one line
  if (!parsed) return base::Fail(decodeError(parsed.error().Message()));  // the parser's own account of the fault
  json j = std::move(*parsed);
  if (!j.is_object()) return base::Fail(decodeError("event is not a JSON object"));
  return j;
}

// Hands an answer's fragments on until its budget has gone.
class budgeted {
 public:
  budgeted(const DeltaFunc& on, std::size_t budget) : on_(on), left_(budget) {}
  // Delivers d, or the whole characters of it that fit; false when not all of it fit.
  bool deliver(std::string_view d) {
    if (d.size() <= left_) {
      left_ -= d.size();
      if (on_) on_(d);
      return true;
    }
    if (const std::size_t n = base::utf8::WholePrefix(d, left_); n > 0 && on_) on_(d.substr(0, n));
    left_ = 0;
    return false;
  }

 private:
  const DeltaFunc& on_;
  std::size_t left_;
};

#define ZR_TRY(var, expr)                               \
  auto var##_r = (expr);                                \
  if (!var##_r) return base::Fail(var##_r.error());     \
  auto var = std::move(*var##_r)

base::Result<bool> anthropicEvent(std::string_view data, budgeted& out) {
  ZR_TRY(ev, decodeEvent(data));
  ZR_TRY(type, stringField(ev, "type"));
  ZR_TRY(delta, objectField(ev, "delta"));
  json d = delta.value_or(json::object());
  if (type == "content_block_delta") {
    ZR_TRY(dtype, stringField(d, "type"));
    ZR_TRY(text, stringField(d, "text"));
    if (dtype == "text_delta" && !out.deliver(text)) return base::Fail(ErrCut);
    return false;
  }
  if (type == "message_delta") {
    ZR_TRY(stop, stringField(d, "stop_reason"));
    if (stop == "refusal") return base::Fail(ErrRefused);
    return false;
  }
  if (type == "error") {
    ZR_TRY(err, objectField(ev, "error"));
    ZR_TRY(msg, stringField(err.value_or(json::object()), "message"));
    return base::Fail(base::Error(cutDetail(std::move(msg))));
  }
  return type == "message_stop";
}

base::Result<bool> openAIEvent(std::string_view data, budgeted& out) {
  if (data == "[DONE]") return true;
  ZR_TRY(ev, decodeEvent(data));
  ZR_TRY(err, objectField(ev, "error"));
  if (err) {
    ZR_TRY(msg, stringField(*err, "message"));
    return base::Fail(base::Error(cutDetail(std::move(msg))));
  }
  auto choices = ev.find("choices");
  if (choices == ev.end() || choices->is_null()) return false;
  if (!choices->is_array()) return base::Fail(fieldError("choices", "an array"));
  for (const json& c : *choices) {
    if (!c.is_object() && !c.is_null()) return base::Fail(fieldError("choices", "a list of objects"));
    ZR_TRY(delta, objectField(c, "delta"));
    ZR_TRY(content, stringField(delta.value_or(json::object()), "content"));
    ZR_TRY(finish, stringField(c, "finish_reason"));
    if (!content.empty() && !out.deliver(content)) return base::Fail(ErrCut);
    if (finish == "content_filter") return base::Fail(ErrRefused);
  }
  return false;
}

#undef ZR_TRY

// The service's own message from an error body, or the body itself.
std::string errorDetail(const std::string& body) {
  if (auto parsed = base::ParseJSON(body, kMaxErrorBody)) {
    const json& j = *parsed;
    auto err = objectField(j, "error");
    if (err && *err) {
      auto msg = stringField(**err, "message");
      if (msg && !msg->empty()) return *msg;
    }
  }
  return body;
}

// At most kMaxErrorBody bytes of an error answer: what arrived before a read
// failure is kept, since it is all the user learns of the failure.
std::string readErrorBody(base::http::Response& resp) {
  std::string out;
  char buf[4096];
  while (out.size() < kMaxErrorBody) {
    auto n = resp.Read(std::span<char>(buf, std::min(sizeof buf, kMaxErrorBody - out.size())));
    if (!n || *n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

}  // namespace

std::string Endpoint(const LLMConfig& cfg) {
  std::string_view base = base::TrimSpace(cfg.BaseURL);
  while (base::HasSuffix(base, "/")) base.remove_suffix(1);
  std::string out(base);
  if (cfg.Format == "openai") {
    if (base::HasSuffix(out, "/chat/completions")) return out;
    if (auto u = parseURL(out)) {
      std::string_view p = u->path;
      while (base::HasPrefix(p, "/")) p.remove_prefix(1);
      while (base::HasSuffix(p, "/")) p.remove_suffix(1);
      if (p.empty()) out += "/v1";
    }
    return out + "/chat/completions";
  }
  if (base::HasSuffix(out, "/v1/messages")) return out;
  if (base::HasSuffix(out, "/v1")) return out + "/messages";
  return out + "/v1/messages";
}

json buildBody(const LLMConfig& cfg, std::string_view system, std::string_view user,
               int maxTokens) {
  if (cfg.Format == "openai") {
    return {
        {"model", cfg.Model},
        {"stream", true},
        {"messages", json::array({{{"role", "system"}, {"content", system}},
                                  {{"role", "user"}, {"content", user}}})},
    };
  }
  json body = {
      {"model", cfg.Model},
      {"max_tokens", maxTokens},
      {"stream", true},
      {"system", system},
      {"messages", json::array({{{"role", "user"}, {"content", user}}})},
      {"output_config", {{"effort", "low"}}},
  };
  if (base::HasPrefix(cfg.Model, "claude-haiku-5")) body["thinking"] = {{"type", "disabled"}};
  return body;
}

std::size_t StreamBudget(int maxTokens) {
  return maxTokens > 0 ? static_cast<std::size_t>(maxTokens) * kBytesPerToken : 0;
}

std::size_t SSELineBound(std::size_t budget) {
  if (budget > (kMaxSseLine - kEventEnvelope) / kWidestEscape) return kMaxSseLine;
  return budget * kWidestEscape + kEventEnvelope;
}

base::Status sseData(const ByteReader& read, const SSEHandler& handle, std::size_t maxLine) {
  // A line past maxLine holds more than any event of the stream's budget: the view
  // cannot use it, and holding it would make the server, not the view, set the cost.
  std::string pending;
  std::vector<char> chunk(std::min(kReadChunk, maxLine + 1));
  // One line without its line feed; true when the handler is done with the stream.
  auto line = [&](std::string_view l) -> base::Result<bool> {
    if (base::HasSuffix(l, "\r")) l.remove_suffix(1);
    if (!base::HasPrefix(l, "data:")) return false;
    return handle(base::TrimSpace(l.substr(5)));
  };
  for (;;) {
    auto n = read(chunk);
    if (!n) return base::Fail(n.error());
    if (*n == 0) break;
    // Only the bytes just read are searched for a line feed: a long line arriving in
    // small reads costs its length once, not once per read.
    std::size_t scan = pending.size();
    pending.append(chunk.data(), *n);
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending.find('\n', scan)) != std::string::npos; start = scan = nl + 1) {
      if (nl - start > maxLine) return base::Fail(ErrCut);
      auto done = line(std::string_view(pending).substr(start, nl - start));
      if (!done) return base::Fail(done.error());
      if (*done) return {};
    }
    pending.erase(0, start);
    // What is held is at most maxLine and one read.
    if (pending.size() > maxLine) return base::Fail(ErrCut);
  }
  if (!pending.empty()) {
    auto done = line(pending);
    if (!done) return base::Fail(done.error());
    if (*done) return {};
  }
  // The body ended before the closing event: keep what was delivered, but never
  // let it pass for a whole answer.
  return base::Fail(ErrIncomplete);
}

base::Status parseSSE(const ByteReader& read, const DeltaFunc& onDelta, std::size_t budget) {
  budgeted out(onDelta, budget);
  return sseData(read, [&](std::string_view d) { return anthropicEvent(d, out); }, SSELineBound(budget));
}

base::Status parseOpenAISSE(const ByteReader& read, const DeltaFunc& onDelta, std::size_t budget) {
  budgeted out(onDelta, budget);
  return sseData(read, [&](std::string_view d) { return openAIEvent(d, out); }, SSELineBound(budget));
}

base::Status stream(const base::Context& ctx, const LLMConfig& cfg, std::string_view system,
                    std::string_view user, int maxTokens, const DeltaFunc& onDelta) {
  const std::size_t budget = StreamBudget(maxTokens);
  if (cfg.OnDevice()) {
    if (!SystemModelStream) return base::Fail("这台电脑没有系统本机模型");
    // The hook's job is ended at the budget through its own context; whatever it
    // hands on after that is dropped.
    auto [job, end] = ctx.WithCancel();
    budgeted out(onDelta, budget);
    bool cut = false;
    base::Status st = SystemModelStream(job, system, user, maxTokens, [&](std::string_view d) {
      if (cut) return;
      if (!out.deliver(d)) {
        cut = true;
        end();
      }
    });
    end();
    if (cut) return base::Fail(ErrCut);
    return st;
  }
  const std::string body =
      buildBody(cfg, system, user, maxTokens).dump(-1, ' ', false, json::error_handler_t::replace);
  const std::string url = Endpoint(cfg);
  auto u = parseURL(url);
  if (!u) return base::Fail(u.error());

  base::http::Request req{.method = "POST", .url = url, .body = body};
  req.headers.push_back({"content-type", "application/json"});
  if (cfg.Format == "openai") {
    if (!cfg.APIKey.empty()) req.headers.push_back({"Authorization", "Bearer " + cfg.APIKey});
  } else {
    req.headers.push_back({"x-api-key", cfg.APIKey});
    req.headers.push_back({"anthropic-version", "2023-06-01"});
  }

  auto resp = modelClient().Send(ctx, req);
  if (!resp) return base::Fail(base::Wrapf(resp.error(), "请求 {}：{}", u->host, resp.error()));
  // The response closes its connection whichever way this function returns.
  if (resp->Status() >= 400) {
    return base::Fail(
        base::Errorf("HTTP {}：{}", resp->Status(), errorDetail(readErrorBody(*resp))));
  }
  // Returning closes the connection: at the budget nothing more is read.
  ByteReader read = [&](std::span<char> buf) { return resp->Read(buf); };
  return cfg.Format == "openai" ? parseOpenAISSE(read, onDelta, budget) : parseSSE(read, onDelta, budget);
}

base::Status ExplainStream(const base::Context& ctx, const LLMConfig& cfg,
                           const ExplainRequest& req, const DeltaFunc& onDelta) {
  Chat c = explainChat(req);
  return stream(ctx, cfg, c.System, c.User, c.MaxTokens, onDelta);
}

base::Status FollowUpStream(const base::Context& ctx, const LLMConfig& cfg,
                            const FollowUpRequest& req, const DeltaFunc& onDelta) {
  Chat c = followUpChat(req);
  return stream(ctx, cfg, c.System, c.User, c.MaxTokens, onDelta);
}

base::Status TranslateStream(const base::Context& ctx, const LLMConfig& cfg,
                             const TranslateRequest& req, const DeltaFunc& onDelta) {
  Chat c = translateChat(req);
  return stream(ctx, cfg, c.System, c.User, c.MaxTokens, onDelta);
}

base::Status PolishStream(const base::Context& ctx, const LLMConfig& cfg, std::string_view text,
                          std::string_view lang, const DeltaFunc& onDelta) {
  return stream(ctx, cfg, PolishPrompt(lang), text, 2048, onDelta);
}

base::Result<std::vector<std::string>> OllamaModels(const base::Context& ctx) {
  auto [tctx, cancel] = ctx.WithTimeout(std::chrono::seconds(3));
  const base::http::Client client;
  auto resp = client.Send(tctx, {.method = "GET", .url = ollamaTagsURL});
  if (!resp) {
    cancel();
    return base::Fail(resp.error());
  }
  auto body = resp->ReadAll(kMaxModelList + 1);  // one byte more tells a longer list
  cancel();
  if (!body) return base::Fail(body.error());
  auto parsed = base::ParseJSON(*body, kMaxModelList);
  if (!parsed && base::PastJSONBounds(parsed.error()))
    return base::Fail(base::Wrapf(parsed.error(), "解析模型列表：{}", parsed.error().Message()));
  if (!parsed) return base::Fail("解析模型列表：不是 JSON 对象");
  json j = std::move(*parsed);
  std::vector<std::string> names;
  if (j.is_null()) return names;  // null decodes as an answer without models
  if (!j.is_object()) return base::Fail("解析模型列表：不是 JSON 对象");
  auto models = j.find("models");
  if (models == j.end() || models->is_null()) return names;
  if (!models->is_array()) return base::Fail("解析模型列表：\"models\" 不是数组");
  for (const json& m : *models) {
    auto name = stringField(m, "name");
    if (!name) return base::Fail(base::Error("解析模型列表：\"name\" 不是字符串"));
    // No model is named so: such a name would only grow the settings it is saved in.
    if (name->size() > kMaxModelName) continue;
    names.push_back(std::move(*name));
  }
  return names;
}

bool IsLocalURL(std::string_view address) {
  auto u = parseURL(base::TrimSpace(address));
  if (!u) return false;
  std::string_view h = hostname(u->host);
  return h == "localhost" || h == "127.0.0.1" || h == "::1";
}

}  // namespace zindrel::core
