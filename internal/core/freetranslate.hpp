#pragma once
// Translation through two free web services that need no account: Google's web
// translation first, Tencent TranSmart second. After Google fails it is left alone
// for five minutes. Text is redacted before it leaves the machine.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/http.hpp"

namespace zindrel::core {

inline constexpr std::string_view kProviderGoogle = "Google 翻译";
inline constexpr std::string_view kProviderTranSmart = "腾讯交互翻译";

struct FreeTranslation {
  std::string Text;
  std::string Provider;  // kProviderGoogle or kProviderTranSmart
};

// Translates text from source to target (language codes; either may be empty).
base::Result<FreeTranslation> FreeTranslate(const base::Context& ctx, std::string_view text,
                                            std::string_view source, std::string_view target);

// One service: token, text, source and target codes already mapped for it.
using FreeTranslateFunc = std::function<base::Result<std::string>(
    const base::Context&, std::string_view text, std::string_view source,
    std::string_view target)>;

// The services FreeTranslate calls; googleTranslate and tranSmartTranslate unless
// replaced (tests replace them before any translation runs).
extern FreeTranslateFunc googleFn;
extern FreeTranslateFunc tranSmartFn;

// Base addresses of the two services (scheme and host, no trailing slash). Tests
// point them at local servers.
extern std::string googleBaseURL;
extern std::string tranSmartBaseURL;

base::Result<std::string> googleTranslate(const base::Context& ctx, std::string_view text,
                                          std::string_view source, std::string_view target);
base::Result<std::string> tranSmartTranslate(const base::Context& ctx, std::string_view text,
                                             std::string_view source, std::string_view target);

// Sends req with the shared free-translation client and returns the body (at most
// 1 MiB) of a 200 answer.
base::Result<std::string> doRequest(const base::Context& ctx, const base::http::Request& req);

base::Result<std::string> parseGoogle(std::string_view body);
base::Result<std::string> parseTranSmart(std::string_view body);

// The short text of a failure for the combined message: "超时", "连不上" or the
// error's own text.
std::string shortErr(const base::Error& err);

// The end of Google's back-off; exposed so tests can inspect and reset it.
using BackoffClock = std::chrono::steady_clock;
std::optional<BackoffClock::time_point> googleBackoff();
void setGoogleBackoff(std::optional<BackoffClock::time_point> until);

}  // namespace zindrel::core
