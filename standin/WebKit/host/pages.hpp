#pragma once
// The host's page captures, printing and cookies (pages.cpp), beside the view requests of
// host.cpp: each answers its request through the host's sender.
#include <webkit2/webkit2.h>

#include <string_view>

#include <nlohmann/json.hpp>

namespace zrhost {

using Sender = void (*)(const nlohmann::json& head, std::string_view data);

// A request on the context's cookies or website data ("cookies.all", "cookies.add",
// "cookies.delete", "data.remove"); false when op is none of these.
bool HandleCookies(const nlohmann::json& h, WebKitWebContext* ctx, Sender send);
// A request on a view ("snapshot.png", "print"); false when op is none of these.
bool HandlePage(const nlohmann::json& h, WebKitWebView* web, Sender send);

}  // namespace zrhost
