/*
 * Translates text through one web service, with a second to fall back on. FreeTranslate trims,
 * redacts and shortens the text once, then gives the same string to googleFn and, if that fails or
 * is being left alone, to tranSmartFn. Both default functions build a request, send it through
 * doRequest and hand the body to their own parser. Calls share one HTTP client and one back-off
 * time; the service functions and base addresses are plain globals read without a lock.
 */
#include "internal/core/freetranslate.hpp"

#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/jsonparse.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "internal/core/jsonread.hpp"
#include "internal/core/redact.hpp"

namespace zindrel::core {

FreeTranslateFunc googleFn = googleTranslate;
FreeTranslateFunc tranSmartFn = tranSmartTranslate;
std::string googleBaseURL = "https://translate.googleapis.com";
std::string tranSmartBaseURL = "https://transmart.qq.com";

namespace {

// Counted in characters, not bytes, and after redaction: 5,000 three-byte characters are cut to
// 4,500, which is 13,500 bytes.
constexpr std::size_t kMaxChars = 4500;
// An answer holds the translation of at most kMaxChars characters, and the service
// may echo the source beside it: some tens of KiB escaped. The body is read no
// further than this.
constexpr std::size_t kMaxAnswer = 256 * 1024;
// Bounds the Google attempt alone; TranSmart then runs on whatever time the caller's context has
// left.
constexpr auto kGoogleLimit = std::chrono::seconds(2);
constexpr auto kBackoff = std::chrono::minutes(5);
constexpr std::string_view kClientKeyPrefix = "browser-chrome-130.0.0-Mac_OS_X-zindrel-";
static_assert(kClientKeyPrefix.size() == 40);

// Guards backoffUntil. With no time set, or one already past, Google is tried; an expired time is
// not cleared, merely compared.
std::mutex backoffMu;
std::optional<BackoffClock::time_point> backoffUntil;

// No limits of its own: the callers' tokens bound every exchange. Never destroyed: a
// translation left running past the quit's join still uses it at exit.
const base::http::Client& client() {
  static const auto& c = *new const base::http::Client({.connect_timeout = std::chrono::milliseconds(0),
                                                        .header_timeout = std::chrono::milliseconds(0)});
  return c;
}

std::string mapGoogle(std::string_view code) {
  if (code == "zh-Hans") return "zh-CN";
  if (code == "zh-Hant") return "zh-TW";
  return std::string(code);
}

// Simplified Chinese is "zh" here but "zh-CN" for Google, so a code mapped for one service must
// not be passed to the other.
std::string mapTranSmart(std::string_view code) {
  if (code == "zh-Hans") return "zh";
  if (code == "zh-Hant") return "zh-TW";
  return std::string(code);
}

// Query and form escaping: unreserved characters stay, a space becomes "+".
std::string queryEscape(std::string_view s) {
  std::string out;
  // unsigned char keeps bytes from 0x80 up positive, so each gives two hex digits: "é" in UTF-8
  // becomes %C3%A9. A literal "+" becomes %2B and stays distinct from a space.
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

base::Error badFormat() { return base::Error("返回格式不对"); }
base::Error noTranslation() { return base::Error("没有译文"); }

// The answer's document; an answer past the bounds says so, any other fault is the
// answer's format.
base::Result<nlohmann::json> parseAnswer(std::string_view body) {
  // doRequest may hand over kMaxAnswer + 1 bytes; the extra byte makes an overlong body fail here
  // as too long instead of being parsed cut short.
  auto j = base::ParseJSON(body, kMaxAnswer);
  if (!j && base::PastJSONBounds(j.error()))
    return base::Fail(base::Wrapf(j.error(), "{}：{}", badFormat().Message(), j.error().Message()));
  if (!j) return base::Fail(badFormat());
  return j;
}

}  // namespace

std::optional<BackoffClock::time_point> googleBackoff() {
  std::lock_guard lock(backoffMu);
  return backoffUntil;
}

void setGoogleBackoff(std::optional<BackoffClock::time_point> until) {
  std::lock_guard lock(backoffMu);
  backoffUntil = until;
}

base::Result<FreeTranslation> FreeTranslate(const base::Context& ctx, std::string_view text,
                                            std::string_view source, std::string_view target) {
  std::string_view trimmed = base::TrimSpace(text);
  if (trimmed.empty()) return base::Fail("没有要翻译的文字");
  // Redaction comes before the cut, so it sees a secret lying across the limit whole rather than a
  // piece of it.
  std::string send = Redact(trimmed);
  if (base::utf8::RuneCount(send) > kMaxChars) {
    send.resize(base::utf8::ByteOffset(send, kMaxChars));
  }

  bool skipGoogle;
  {
    // The lock is not held during the request, so a slow exchange blocks no other call; concurrent
    // calls may each try Google before a failure is recorded.
    std::lock_guard lock(backoffMu);
    skipGoogle = backoffUntil && BackoffClock::now() < *backoffUntil;
  }

  std::optional<base::Error> googleErr;
  if (!skipGoogle) {
    auto [gctx, cancel] = ctx.WithTimeout(kGoogleLimit);
    auto r = googleFn(gctx, send, mapGoogle(source), mapGoogle(target));
    cancel();
    if (r) return FreeTranslation{std::move(*r), std::string(kProviderGoogle)};
    // Asks the caller's ctx, not gctx: running past kGoogleLimit leaves ctx without an error and
    // goes on to the back-off, while the caller's own cancellation or deadline returns here, with
    // no back-off and no TranSmart request.
    if (auto err = ctx.Err()) return base::Fail(*err);
    {
      std::lock_guard lock(backoffMu);
      backoffUntil = BackoffClock::now() + kBackoff;
    }
    googleErr = r.error();
  }

  auto r = tranSmartFn(ctx, send, mapTranSmart(source), mapTranSmart(target));
  if (r) return FreeTranslation{std::move(*r), std::string(kProviderTranSmart)};
  // The TranSmart failure stays the wrapped cause, so a cancellation is still
  // recognisable under the combined text.
  if (googleErr) {
    return base::Fail(base::Wrapf(r.error(), "Google：{}；腾讯交互翻译：{}", shortErr(*googleErr),
                                  shortErr(r.error())));
  }
  return base::Fail(base::Wrapf(r.error(), "腾讯交互翻译：{}", shortErr(r.error())));
}

base::Result<std::string> googleTranslate(const base::Context& ctx, std::string_view text,
                                          std::string_view source, std::string_view target) {
  // The text travels in the body, not the URL. Escaping can triple it: 13,500 bytes of Chinese
  // become 40,500.
  base::http::Request req{
      .method = "POST",
      .url = googleBaseURL + "/translate_a/single?client=gtx&dt=t&sl=" + queryEscape(source) +
             "&tl=" + queryEscape(target),
      .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
      .body = "q=" + queryEscape(text),
  };
  auto body = doRequest(ctx, req);
  if (!body) return base::Fail(body.error());
  return parseGoogle(*body);
}

base::Result<std::string> tranSmartTranslate(const base::Context& ctx, std::string_view text,
                                             std::string_view source, std::string_view target) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  nlohmann::json lines = nlohmann::json::array();
  // Blank lines stay as empty entries: "one\n\nthree" is sent as three items, so the join in
  // parseTranSmart can put the breaks back.
  for (auto& l : base::Split(text, "\n")) lines.push_back(std::move(l));
  nlohmann::json body = {
      {"header", {{"fn", "auto_translation"}, {"client_key", fmt::format("{}{}", kClientKeyPrefix, ms)}}},
      {"type", "plain"},
      {"model_category", "normal"},
      {"text_domain", "general"},
      {"source", {{"lang", source}, {"text_list", std::move(lines)}}},
      {"target", {{"lang", target}}},
  };
  // The replace handler given to dump writes U+FFFD for invalid UTF-8, where the default one would
  // throw.
  base::http::Request req{
      .method = "POST",
      .url = tranSmartBaseURL + "/api/imt",
      .headers = {{"Content-Type", "application/json"},
                  {"User-Agent",
                   "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, "
                   "like Gecko) Chrome/130.0 Safari/537.36"}},
      .body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
  };
  auto answer = doRequest(ctx, req);
  if (!answer) return base::Fail(answer.error());
  auto out = parseTranSmart(*answer);
  if (!out) return out;
  // The service sometimes echoes the source text after the translation.
  if (out->size() > text.size()) {
    std::string_view rest = *out;
    if (base::HasSuffix(rest, text)) rest.remove_suffix(text.size());
    return std::string(base::TrimSpace(rest));
  }
  return out;
}

base::Result<std::string> doRequest(const base::Context& ctx, const base::http::Request& req) {
  auto resp = client().Send(ctx, req);
  if (!resp) return base::Fail(resp.error());
  auto body = resp->ReadAll(kMaxAnswer + 1);  // one byte more tells a longer answer
  if (!body) return base::Fail(body.error());
  if (resp->Status() != 200) return base::Fail(base::Errorf("HTTP {}", resp->Status()));
  return std::move(*body);
}

base::Result<std::string> parseGoogle(std::string_view body) {
  auto parsed = parseAnswer(body);
  if (!parsed) return base::Fail(parsed.error());
  const nlohmann::json& j = *parsed;
  if (!j.is_array() || j.empty()) return base::Fail(badFormat());
  std::string out;
  if (j[0].is_array()) {
    for (const auto& seg : j[0]) {
      // Segments without a leading string, such as [null], are skipped, not treated as errors. The
      // pieces are joined with no separator, so spaces come from the pieces themselves: "Hallo "
      // and "Welt".
      if (seg.is_array() && !seg.empty() && seg[0].is_string()) {
        out += seg[0].get_ref<const std::string&>();
      }
    }
  }
  if (out.empty()) return base::Fail(noTranslation());
  return out;
}

base::Result<std::string> parseTranSmart(std::string_view body) {
  auto parsed = parseAnswer(body);
  if (!parsed) return base::Fail(parsed.error());
  const nlohmann::json& j = *parsed;
  if (!j.is_object()) return base::Fail(badFormat());
  std::vector<std::string> lines;
  if (auto it = j.find("auto_translation"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return base::Fail(badFormat());
    for (const auto& l : *it) {
      if (!l.is_string()) return base::Fail(badFormat());
      lines.push_back(l.get<std::string>());
    }
  }
  std::string ret;
  if (auto h = j.find("header"); h != j.end() && !h->is_null()) {
    if (!h->is_object()) return base::Fail(badFormat());
    if (auto rc = h->find("ret_code"); rc != h->end() && !jsonread::String(*rc, ret)) {
      return base::Fail(badFormat());
    }
  }
  // Lines win over ret_code: ["a"] with the code "bad" still gives "a". Without lines, a code
  // other than "succ" becomes the error text.
  if (!lines.empty()) return base::Join(lines, "\n");
  if (!ret.empty() && ret != "succ") return base::Fail(base::Error(ret));
  return base::Fail(noTranslation());
}

std::string shortErr(const base::Error& err) {
  // Tested first, so a context deadline reads as a timeout whether or not the error also carries
  // the transport mark.
  if (err.Is(base::ErrDeadlineExceeded)) return "超时";
  if (err.Is(base::http::ErrTransport)) {
    return err.Is(base::http::ErrTimeout) ? "超时" : "连不上";
  }
  return err.Message();
}

}  // namespace zindrel::core
