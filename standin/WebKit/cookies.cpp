// WebKit stand-in: the default data store's HTTP cookie store, over the web engine's
// cookie manager in the web host. Cookies cross as NSHTTPCookie objects (Foundation's)
// made from and read into the host's JSON; every completion runs on the main run loop.
// A test may hide httpCookieStore (zrwk_hide_cookie_store), as on a system before it, or
// play the next listing (zrwk_play_cookies), for lists the engine never holds (two
// cookies of one key).
#include <dlfcn.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/block.hpp"
#include "standin/CoreFoundation/cf.hpp"
#include "standin/WebKit/WebKit.h"
#include "standin/WebKit/internal.hpp"

namespace wk {
namespace {

std::atomic<bool> g_hideStore{false};
std::mutex g_playLock;
std::optional<nlohmann::json> g_played;  // the next listing's cookies


// One of Foundation's exported property keys.
id FoundationKey(const char* name) {
  static void* self = dlopen(nullptr, RTLD_NOW);
  auto* p = static_cast<id*>(dlsym(self, name));
  return p ? *p : nullptr;
}

nlohmann::json JsonOfCookie(id c) {
  nlohmann::json j{{"name", Text(objc::Send(c, "name"))},
                   {"value", Text(objc::Send(c, "value"))},
                   {"domain", Text(objc::Send(c, "domain"))},
                   {"path", Text(objc::Send(c, "path"))},
                   {"secure", objc::Send<signed char>(c, "isSecure") != 0},
                   {"httpOnly", objc::Send<signed char>(c, "isHTTPOnly") != 0}};
  const std::string site = Text(objc::Send(c, "sameSitePolicy"));
  j["sameSite"] = site.empty() ? "none" : site;
  id expires = objc::Send(c, "expiresDate");
  if (expires && !objc::Send<signed char>(c, "isSessionOnly"))
    j["expires"] = static_cast<std::int64_t>(std::floor(objc::Send<double>(expires, "timeIntervalSince1970")));
  return j;
}

// An autoreleased NSHTTPCookie of the host's JSON.
id CookieOfJson(const nlohmann::json& j) {
  id d = objc::Send(Cls("NSMutableDictionary"), "dictionary");
  const auto set = [d](const char* key, id v) {
    if (v) objc::Send<void>(d, "setObject:forKey:", v, FoundationKey(key));
  };
  set("NSHTTPCookieName", Str(j.value("name", std::string())));
  set("NSHTTPCookieValue", Str(j.value("value", std::string())));
  set("NSHTTPCookieDomain", Str(j.value("domain", std::string())));
  set("NSHTTPCookiePath", Str(j.value("path", std::string("/"))));
  if (j.value("secure", false)) set("NSHTTPCookieSecure", Str("TRUE"));
  if (j.value("httpOnly", false)) objc::Send<void>(d, "setObject:forKey:", Str("TRUE"), Str("HttpOnly"));
  const std::string site = j.value("sameSite", std::string());
  if (site == "lax" || site == "strict") set("NSHTTPCookieSameSitePolicy", Str(site));
  if (j.contains("expires") && j["expires"].is_number())
    set("NSHTTPCookieExpires", objc::Send(Cls("NSDate"), "dateWithTimeIntervalSince1970:", j["expires"].get<double>()));
  return objc::Send(Cls("NSHTTPCookie"), "cookieWithProperties:", d);
}

void GetAll(id, SEL, void* completion) {
  void* block = _Block_copy(completion);
  std::optional<nlohmann::json> played;
  {
    std::lock_guard l(g_playLock);
    played = std::exchange(g_played, std::nullopt);
  }
  CallLater({{"op", "cookies.all"}}, [block, played](wkwire::Message& m) {
    void* pool = objc_autoreleasePoolPush();
    id list = objc::Send(Cls("NSMutableArray"), "arrayWithCapacity:", 0UL);
    for (const auto& c : played ? *played : m.head.value("cookies", nlohmann::json::array()))
      if (id cookie = CookieOfJson(c)) objc::Send<void>(list, "addObject:", cookie);
    base::CallBlock<void, id>(block, list);
    _Block_release(block);
    objc_autoreleasePoolPop(pool);
  });
}

// A change of one cookie; the completion (may be nil) hears nothing of the outcome.
void Change(const char* op, id cookie, void* completion) {
  void* block = completion ? _Block_copy(completion) : nullptr;
  CallLater({{"op", op}, {"cookie", JsonOfCookie(cookie)}}, [block](wkwire::Message&) {
    if (!block) return;
    base::CallBlock<void>(block);
    _Block_release(block);
  });
}

}  // namespace

void AddCookieStore(Class dataStore) {
  static Class store = objc::ClassDef("WKHTTPCookieStore")
                           .Method("getAllCookies:", GetAll)
                           .Method("setCookie:completionHandler:",
                                   +[](id, SEL, id cookie, void* done) { Change("cookies.add", cookie, done); })
                           .Method("deleteCookie:completionHandler:",
                                   +[](id, SEL, id cookie, void* done) { Change("cookies.delete", cookie, done); })
                           .Register();
  class_addMethod(dataStore, objc::Sel("httpCookieStore"), reinterpret_cast<IMP>(+[](id, SEL) -> id {
                    if (g_hideStore) return nullptr;
                    static id shared = [] {
                      id s = class_createInstance(store, 0);
                      objc::MakeImmortal(s);
                      return s;
                    }();
                    return shared;
                  }),
                  "");
  class_addMethod(dataStore, objc::Sel("respondsToSelector:"), reinterpret_cast<IMP>(+[](id self, SEL, SEL sel) -> signed char {
                    if (!sel) return 0;
                    if (g_hideStore && sel == objc::Sel("httpCookieStore")) return 0;
                    return class_respondsToSelector(object_getClass(self), sel);
                  }),
                  "");
}

}  // namespace wk

extern "C" void zrwk_hide_cookie_store(int hide) { wk::g_hideStore = hide != 0; }

extern "C" void zrwk_play_cookies(const char* cookies) {
  auto j = nlohmann::json::parse(cookies ? cookies : "", nullptr, false);
  std::lock_guard l(wk::g_playLock);
  wk::g_played = j.is_array() ? std::optional<nlohmann::json>(j) : std::nullopt;
}
