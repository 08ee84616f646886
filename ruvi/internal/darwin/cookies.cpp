// The application controller's cookies: the shared cookie store of WebKit's default
// website data store, listed for a URL, set, deleted by exact key and cleared. The
// operations start on the main thread; WebKit's answers reach the callbacks there.
#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/text.hpp"
#include "ruvi/internal/darwin/app.hpp"
#include "ruvi/internal/darwin/appcontroller.hpp"
#include "ruvi/internal/darwin/cookies.hpp"
#include "ruvi/internal/platform/errors.hpp"
#include "ruvi/transfer/url.hpp"

namespace ruvi::darwin {

using ID = objc::ID;

namespace {

// Answer of SetCookie whenever Foundation gives no usable cookie: text that is no valid string or
// URL, a header that does not parse to exactly one cookie, or properties that are refused.
const base::Sentinel errCookieConstruct("ruvi: cookies: Set could not construct NSHTTPCookie");

// One of Foundation's exported string constants.
ID foundationConstant(const char* name) {
  // The symbol is the address of a variable that holds the string object, so it is read through
  // once to get the object.
  return ID::Of(*static_cast<void* const*>(mustDlsym(libFoundation(), name)));
}

ID defaultDataStore() { return send(class_("WKWebsiteDataStore"), "defaultDataStore"); }

// "Mon, 02 Jan 2006 15:04:05 GMT": the instant in UTC, English names.
std::string httpDate(std::chrono::system_clock::time_point t) {
  // The names are fixed here because strftime would take them from the current locale, and a
  // cookie header needs the English ones.
  static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  // gmtime_r fills the caller's struct instead of a shared static one. Its month counts from 0,
  // which suits the table, and its year from 1900, so 106 is written as 2006.
  gmtime_r(&secs, &tm);
  return fmt::format("{}, {:02d} {} {:04d} {:02d}:{:02d}:{:02d} GMT", days[tm.tm_wday], tm.tm_mday, months[tm.tm_mon],
                     tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// A cookie's fields by name, its value left out so that no value reaches an error text.
std::string describeCookie(const platform::Cookie& c) {
  // Shown as seconds since 1970; a cookie without an expiry time shows 0.
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(c.Expires.time_since_epoch()).count();
  return fmt::format("{{Name:{} Value: Domain:{} Path:{} Expires:{} Secure:{} HTTPOnly:{} SameSite:{}}}", c.Name,
                     c.Domain, c.Path, secs, c.Secure, c.HTTPOnly, c.SameSite);
}

// The store and the array the deletion holds until it has finished.
struct Deletion {
  // Both references are retained, since the work outlives the autorelease pool it began in. The
  // cookie stays null until the one match is known. The blocks share the struct, so whichever ends
  // the job releases what it holds.
  ID store, cookie;
  platform::Done done;
};

}  // namespace

base::Result<ID> cookieStore() {
  const ID store = defaultDataStore();
  // The same-site check belongs here because readCookie sends that message to each cookie and an
  // older class would not understand it. The error wraps ErrUnsupported, so callers can test for
  // it.
  if (!respondsTo(store, "httpCookieStore") ||
      !sendBool(class_("NSHTTPCookie"), "instancesRespondToSelector:", sel("sameSitePolicy")))
    return base::Fail(base::Error::Wrap("ruvi: cookies: requires macOS 10.15 or newer: " +
                                            std::string(platform::ErrUnsupported.Message()),
                                        platform::ErrUnsupported));
  return send(store, "httpCookieStore");
}

platform::Cookie readCookie(ID c) {
  platform::Cookie out;
  out.Name = goString(send(c, "name"));
  out.Value = goString(send(c, "value"));
  // Lower case, so that domains can be compared byte for byte with those of keys and requests.
  out.Domain = base::ToLowerASCII(goString(send(c, "domain")));
  out.Path = goString(send(c, "path"));
  out.Secure = sendBool(c, "isSecure");
  out.HTTPOnly = sendBool(c, "isHTTPOnly");
  out.SameSite = base::ToLowerASCII(goString(send(c, "sameSitePolicy")));
  // A cookie without a policy gives an empty string and is reported as "none", so the field is
  // never empty.
  if (out.SameSite.empty()) out.SameSite = "none";
  const ID expires = send(c, "expiresDate");
  // A session cookie keeps the default Expires, which SetCookie in turn takes to mean no expiry
  // time.
  if (expires && !sendBool(c, "isSessionOnly")) {
    // Fractions of a second are cut off towards zero: 1700000000.9 becomes 1700000000.
    const auto secs = static_cast<std::int64_t>(std::trunc(msgSendFloat(expires, sel("timeIntervalSince1970"))));
    out.Expires = std::chrono::system_clock::time_point(std::chrono::seconds(secs));
  }
  return out;
}

void appController::ListCookies(const std::string& url,
                                std::function<void(std::vector<platform::Cookie>, std::optional<base::Error>)> done) {
  // An empty URL asks for all cookies and is not parsed. Bad input is answered through the
  // callback before WebKit is involved.
  if (!url.empty() && !transfer::ParseURL(url)) {
    done({}, base::Errorf("ruvi: cookies: cannot parse URL {}", base::Quote(url)));
    return;
  }
  withPool([&] {
    auto store = cookieStore();
    if (!store) return done({}, store.error());
    // The block holds the backend and not the controller, so the backend has to live until WebKit
    // has answered.
    Backend* backend = &b;
    const objc::Block completion = newBlock<void(ID)>([backend, url, done = std::move(done)](ID all) {
      std::vector<platform::Cookie> kept;
      for (ID c : arrayItems(all).value_or(std::vector<ID>{})) {
        // The cookies are turned into plain values inside the handler, so no Objective-C object
        // has to be retained for the later step on the main thread.
        platform::Cookie cookie = readCookie(c);
        if (url.empty() || platform::CookieMatchesURL(cookie, url)) kept.push_back(std::move(cookie));
      }
      backend->runOnMain([done, kept = std::move(kept)] { done(kept, std::nullopt); });
    });
    send(*store, "getAllCookies:", objc::ID(completion));
    // Gives up only this function's reference; WebKit holds its own until it has called the block.
    blockRelease(completion);
  });
}

void appController::SetCookie(const platform::Cookie& c, platform::Done done) {
  withPool([&] {
    auto store = cookieStore();
    if (!store) return done(store.error());
    // The URL needs a bare host: ".example.com" becomes "example.com", and an IPv6 address such as
    // "::1" gets brackets, or its colons would be read as a port.
    std::string host = c.Domain.starts_with('.') ? c.Domain.substr(1) : c.Domain;
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    // A placeholder keeps every character of the name and value away from the header parser.
    std::string line = "n=v; Path=" + c.Path + "; SameSite=" + c.SameSite;
    // Only a leading dot asks for a cookie that subdomains share. Without the attribute the cookie
    // belongs to the URL's host alone.
    if (c.Domain.starts_with('.')) line += "; Domain=" + c.Domain;
    if (c.Expires != std::chrono::system_clock::time_point{}) line += "; Expires=" + httpDate(c.Expires);
    if (c.Secure) line += "; Secure";
    if (c.HTTPOnly) line += "; HttpOnly";
    // The URL stands for the site that sends the header, and its scheme has to suit a cookie
    // marked Secure.
    const ID header = nsString(line), url = nsURL((c.Secure ? "https://" : "http://") + host + "/");
    const ID name = nsString(c.Name), value = nsString(c.Value);
    // nsString gives null for invalid UTF-8 and nsURL for an unusable host, so bad input ends here
    // before Foundation sees it.
    if (!header || !url || !name || !value) return done(errCookieConstruct);
    const ID parsed = send(class_("NSHTTPCookie"), "cookiesWithResponseHeaderFields:forURL:",
                           send(class_("NSDictionary"), "dictionaryWithObject:forKey:", header, nsString("Set-Cookie")),
                           url);
    if (!parsed || sendInt(parsed, "count") != 1) return done(errCookieConstruct);
    // mutableCopy gives an owned dictionary, hence the release below. The real name and value
    // replace the placeholders in it, so a value with ";" or "=" in it is stored as it is.
    const ID props = send(send(send(parsed, "objectAtIndex:", 0), "properties"), "mutableCopy");
    send(props, "setObject:forKey:", name, foundationConstant("NSHTTPCookieName"));
    send(props, "setObject:forKey:", value, foundationConstant("NSHTTPCookieValue"));
    const ID cookie = send(class_("NSHTTPCookie"), "cookieWithProperties:", props);
    release(props);
    if (!cookie) return done(errCookieConstruct);
    const platform::Cookie made = readCookie(cookie);
    // Foundation may alter or drop an attribute, so the finished cookie is read back and must
    // match the request. Expires is not compared. Since readCookie lowers the case of domain and
    // policy, a request for "Example.com" is refused here.
    if (made.Name != c.Name || made.Domain != c.Domain || made.Path != c.Path || made.Value != c.Value ||
        made.Secure != c.Secure || made.HTTPOnly != c.HTTPOnly || made.SameSite != c.SameSite)
      return done(base::Error("ruvi: cookies: Set made NSHTTPCookie " + describeCookie(made) + " of " +
                              describeCookie(c)));
    Backend* backend = &b;
    const objc::Block completion =
        newBlock<void()>([backend, done = std::move(done)] { backend->runOnMain([done] { done(std::nullopt); }); });
    send(*store, "setCookie:completionHandler:", cookie, objc::ID(completion));
    blockRelease(completion);
  });
}

void appController::DeleteCookie(const platform::CookieKey& k, platform::Done done) {
  withPool([&] {
    auto store = cookieStore();
    if (!store) return done(store.error());
    // Retained because the store is used again in a later callback, after this pool is gone. The
    // callback moves into the job only now, once the early error exit no longer needs it.
    auto job = std::make_shared<Deletion>(Deletion{retain(*store), {}, std::move(done)});
    Backend* backend = &b;
    const objc::Block completion = newBlock<void(ID)>([backend, job, k](ID all) {
      // The array is only lent to the handler, so it is retained for the step on the main thread.
      // The release there comes after the inner withPool and so is reached by its early return
      // too.
      retain(all);
      backend->runOnMain([backend, job, k, all] {
        withPool([&] {
          std::vector<ID> found;
          for (ID c : arrayItems(all).value_or(std::vector<ID>{})) {
            // All three parts must match exactly. The cookie's domain is lowered first, so the
            // key's domain has to be in lower case already.
            if (goString(send(c, "name")) == k.Name && base::ToLowerASCII(goString(send(c, "domain"))) == k.Domain &&
                goString(send(c, "path")) == k.Path)
              found.push_back(c);
          }
          // No match counts as success, since the cookie is gone either way. With two or more
          // matches none is deleted and the caller gets ErrAmbiguousCookie.
          if (found.size() != 1) {
            release(job->store);
            job->done(found.empty() ? std::nullopt : std::optional<base::Error>(platform::ErrAmbiguousCookie));
            return;
          }
          // Keeps the cookie alive beyond the array, which is released before the deletion has
          // finished.
          job->cookie = retain(found.front());
          const objc::Block deleted = newBlock<void()>([backend, job] {
            backend->runOnMain([job] {
              // Both references are given up before the callback runs, so nothing is held any
              // longer if it starts another operation.
              release(job->cookie);
              release(job->store);
              job->done(std::nullopt);
            });
          });
          send(job->store, "deleteCookie:completionHandler:", job->cookie, objc::ID(deleted));
          blockRelease(deleted);
        });
        release(all);
      });
    });
    send(job->store, "getAllCookies:", objc::ID(completion));
    blockRelease(completion);
  });
}

void appController::ClearCookies(platform::Done done) {
  withPool([&] {
    // Asked only for its check of the system; the removal below goes through the data store, not
    // the cookie store.
    if (auto store = cookieStore(); !store) return done(store.error());
    Backend* backend = &b;
    const objc::Block completion =
        newBlock<void()>([backend, done = std::move(done)] { backend->runOnMain([done] { done(std::nullopt); }); });
    // Everything changed since the distant past means every cookie, whatever its age. The set
    // names cookies alone, so caches and other website data stay.
    send(defaultDataStore(), "removeDataOfTypes:modifiedSince:completionHandler:",
         send(class_("NSSet"), "setWithObject:", nsString("WKWebsiteDataTypeCookies")),
         send(class_("NSDate"), "distantPast"), objc::ID(completion));
    blockRelease(completion);
  });
}

}  // namespace ruvi::darwin
