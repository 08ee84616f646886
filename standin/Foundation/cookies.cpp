// Foundation stand-in: NSHTTPCookie, made from a Set-Cookie response header (parsed by
// libsoup's cookie parser, as the web engine parses it) or from a properties dictionary,
// and the few collection methods its users need (NSDictionary dictionaryWithObject:forKey:
// and mutableCopy, NSSet setWithObject: and count). The SameSite attribute is kept as
// written: "lax" or "strict" in any case gives that policy, anything else none (nil).
#include <libsoup/soup.h>

#include <cstring>
#include <vector>
#include <optional>
#include <string>

#include "standin/CoreFoundation/cf.hpp"

// The property keys, as Foundation exports them.
extern "C" {
// These keys stay null until RegisterCookies fills them at library load, so a constructor that
// runs before it would still read null.
__attribute__((visibility("default"))) id NSHTTPCookieName = nullptr;
__attribute__((visibility("default"))) id NSHTTPCookieValue = nullptr;
__attribute__((visibility("default"))) id NSHTTPCookieDomain = nullptr;
__attribute__((visibility("default"))) id NSHTTPCookiePath = nullptr;
__attribute__((visibility("default"))) id NSHTTPCookieExpires = nullptr;
__attribute__((visibility("default"))) id NSHTTPCookieSecure = nullptr;
__attribute__((visibility("default"))) id NSHTTPCookieDiscard = nullptr;
__attribute__((visibility("default"))) id NSHTTPCookieSameSitePolicy = nullptr;
__attribute__((visibility("default"))) id NSHTTPCookieSameSiteLax = nullptr;
__attribute__((visibility("default"))) id NSHTTPCookieSameSiteStrict = nullptr;
}

namespace {

// The key of HttpOnly has no exported name.
id g_httpOnlyKey = nullptr;

// The values behind one cookie object. A cookie from a header has an expiry or is a session
// cookie, not both. One from properties can have both, when Discard comes with a date.
struct CookieState {
  std::string name, value, domain, path, sameSite;  // sameSite "", "lax", "strict"
  // Left empty when no expiry was given, which keeps that case apart from a date at the epoch, 0.
  std::optional<double> expires;                    // seconds since the Unix epoch
  bool secure = false, httpOnly = false, session = true;
};
objc::Slot<CookieState> cookieState;
Class g_cookie = nullptr;

// Looks the class up on each call and gives it as an object, so that it can be the receiver of a
// message.
id Cls(const char* name) { return objc::AsId(objc_getClass(name)); }
// Autorelease balances the reference MakeString hands over; a null string is passed on as nil.
id CookieString(const std::string& s) {
  CFStringRef str = cf::MakeString(s);
  return str ? objc_autorelease(objc::AsId(str)) : nullptr;
}
// Reads nil as "", so the results of a lookup can be passed in unchecked.
std::string Text(id s) { return s ? cf::Text(reinterpret_cast<CFTypeRef>(s)) : std::string(); }
// Not autoreleased, unlike CookieString: these strings are held in globals and must outlive every
// pool.
id Immortal(const char* text) {
  id s = objc::AsId(cf::MakeString(text));
  objc::MakeImmortal(s);
  return s;
}

// Folds ASCII letters only and ignores the process locale, so attribute names compare the same
// under any LANG.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(g_ascii_tolower(c));
  return s;
}

// Narrows the written text to the three values CookieState allows: "Strict" becomes "strict",
// while "None" or a misspelling becomes "". The sameSitePolicy method and Properties rely on this.
std::string Policy(const std::string& written) {
  const std::string p = Lower(written);
  return p == "lax" || p == "strict" ? p : std::string();
}

// The SameSite attribute of a Set-Cookie line, as written; "" for none.
std::string SameSiteOf(const std::string& line) {
  // Starting at the first semicolon skips the name=value pair, so a cookie that is itself named
  // "samesite" is not taken for the attribute.
  std::string::size_type at = line.find(';');
  while (at != std::string::npos) {
    const auto next = line.find(';', at + 1);
    // For "a=b; SameSite=Lax; Secure", at is 3 and next is 17, so 13 characters are taken: "
    // SameSite=Lax". The last attribute has no next semicolon and runs to the end of the line.
    std::string attr = line.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
    const auto eq = attr.find('=');
    // Without an equals sign the whole attribute is the key and the value is empty, as for
    // "Secure".
    std::string key = attr.substr(0, eq), val = eq == std::string::npos ? std::string() : attr.substr(eq + 1);
    // g_strstrip trims inside the buffer and ends the text with a NUL, but the std::string keeps
    // its old length. The resize brings it in line: " SameSite" goes from 9 to 8 characters.
    // Without it the comparison below would fail.
    g_strstrip(key.data());
    key.resize(std::strlen(key.c_str()));
    g_strstrip(val.data());
    val.resize(std::strlen(val.c_str()));
    // The first SameSite attribute decides, even with an empty value; later ones are not looked
    // at.
    if (Lower(key) == "samesite") return val;
    at = next;
  }
  return {};
}

// The new instance carries one reference, which passes to the autorelease pool; a caller that
// keeps the cookie must retain it.
id NewCookie(CookieState st) {
  id c = class_createInstance(g_cookie, 0);
  cookieState(c) = std::move(st);
  return objc_autorelease(c);
}

// Answers an array of at most one cookie, since the header's text is parsed as a single cookie. A
// missing header or URL, or text that does not parse, gives an empty array, not nil.
id CookiesFromHeader(Class, SEL, id headers, id url) {
  id line = headers ? objc::Send(headers, "objectForKey:", CookieString("Set-Cookie")) : nullptr;
  std::vector<const void*> made;
  if (line && url) {
    const std::string text = Text(line);
    // The origin supplies the domain and path when the header names none, and libsoup refuses a
    // cookie whose Domain does not fit it. A URL that does not parse leaves origin null, and so no
    // cookie is made.
    GUri* origin = g_uri_parse(Text(objc::Send(url, "absoluteString")).c_str(), G_URI_FLAGS_NONE, nullptr);
    SoupCookie* sc = origin ? soup_cookie_parse(text.c_str(), origin) : nullptr;
    if (sc) {
      CookieState st;
      st.name = soup_cookie_get_name(sc);
      st.value = soup_cookie_get_value(sc);
      st.domain = soup_cookie_get_domain(sc);
      st.path = soup_cookie_get_path(sc);
      st.secure = soup_cookie_get_secure(sc);
      st.httpOnly = soup_cookie_get_http_only(sc);
      // Null for a session cookie. The date belongs to the soup cookie, so it is not released
      // here.
      if (GDateTime* e = soup_cookie_get_expires(sc)) {
        st.expires = static_cast<double>(g_date_time_to_unix(e));
        st.session = false;
      }
      // Read from the raw line instead of from sc, so a header without the attribute stays at "".
      st.sameSite = Policy(SameSiteOf(text));
      made.push_back(NewCookie(std::move(st)));
      // The strings taken from sc were copied into st, so they outlive it.
      soup_cookie_free(sc);
    }
    if (origin) g_uri_unref(origin);
  }
  // The vector holds bare pointers to autoreleased cookies; the array's callbacks retain them, so
  // they live as long as the array.
  CFArrayRef a = CFArrayCreate(nullptr, made.data(), static_cast<CFIndex>(made.size()), &kCFTypeArrayCallBacks);
  return objc_autorelease(objc::AsId(a));
}

// A string counts by its wording, so the "TRUE" that Properties writes reads back as true and "0"
// or "no" as false. Any other object must answer boolValue; nil is false.
bool True(id v) {
  if (!v) return false;
  if (objc::Send<signed char>(v, "isKindOfClass:", Cls("NSString"))) {
    const std::string t = Lower(Text(v));
    return t == "true" || t == "yes" || t == "1";
  }
  return objc::Send<signed char>(v, "boolValue") != 0;
}

// Name, value and domain must be present, else the answer is nil. The value may be an empty
// string, but the name and domain may not, which is checked once they are read as text.
id CookieWithProperties(Class, SEL, id props) {
  if (!props) return nullptr;
  const auto get = [props](id key) { return objc::Send(props, "objectForKey:", key); };
  id name = get(NSHTTPCookieName), value = get(NSHTTPCookieValue), domain = get(NSHTTPCookieDomain);
  if (!name || !value || !domain) return nullptr;
  CookieState st;
  st.name = Text(name);
  st.value = Text(value);
  st.domain = Text(domain);
  id path = get(NSHTTPCookiePath);
  st.path = path ? Text(path) : "/";
  st.secure = True(get(NSHTTPCookieSecure));
  st.httpOnly = True(get(g_httpOnlyKey));
  // The entry must be an object that answers timeIntervalSince1970, such as an NSDate; a date
  // written as a string is not parsed.
  if (id e = get(NSHTTPCookieExpires)) st.expires = objc::Send<double>(e, "timeIntervalSince1970");
  // Without a date the cookie is always a session cookie. With one, a true Discard still makes it
  // so, and the date is kept.
  st.session = !st.expires || True(get(NSHTTPCookieDiscard));
  if (id p = get(NSHTTPCookieSameSitePolicy)) st.sameSite = Policy(Text(p));
  if (st.name.empty() || st.domain.empty()) return nullptr;
  return NewCookie(std::move(st));
}

// Writes the dictionary CookieWithProperties reads. Flags that are false are left out instead of
// being written as "FALSE", and a missing key reads back as false.
id Properties(id self, SEL) {
  const CookieState& st = cookieState(self);
  id d = objc::Send(Cls("NSMutableDictionary"), "dictionary");
  // The message takes the value before the key, the reverse of this helper's own order.
  const auto set = [d](id key, id v) { objc::Send<void>(d, "setObject:forKey:", v, key); };
  set(NSHTTPCookieName, CookieString(st.name));
  set(NSHTTPCookieValue, CookieString(st.value));
  set(NSHTTPCookieDomain, CookieString(st.domain));
  set(NSHTTPCookiePath, CookieString(st.path));
  if (st.expires) set(NSHTTPCookieExpires, objc::Send(Cls("NSDate"), "dateWithTimeIntervalSince1970:", *st.expires));
  if (st.secure) set(NSHTTPCookieSecure, CookieString("TRUE"));
  if (st.httpOnly) set(g_httpOnlyKey, CookieString("TRUE"));
  if (st.session) set(NSHTTPCookieDiscard, CookieString("TRUE"));
  if (!st.sameSite.empty()) set(NSHTTPCookieSameSitePolicy, CookieString(st.sameSite));
  return d;
}

// The caller owns the result, as is the rule for copy methods, so it is not autoreleased. The copy
// is shallow: the entries are put in as they are.
id MutableCopy(id self, SEL) {
  id d = objc::Send(objc::Send(Cls("NSMutableDictionary"), "alloc"), "init");
  id keys = objc::Send(self, "allKeys");
  const long n = keys ? objc::Send<long>(keys, "count") : 0;
  for (long i = 0; i < n; ++i) {
    id k = objc::Send(keys, "objectAtIndex:", static_cast<unsigned long>(i));
    objc::Send<void>(d, "setObject:forKey:", objc::Send(self, "objectForKey:", k), k);
  }
  return d;
}

// The unary plus turns a lambda without captures into a plain function pointer, which the IMP cast
// needs; a lambda with captures would not compile. class_addMethod does not replace a method the
// class itself already has.
void Add(Class cls, const char* sel, auto fn) { class_addMethod(cls, objc::Sel(sel), reinterpret_cast<IMP>(+fn), ""); }
// Class methods live on the class of the class, so they are added there.
Class Meta(const char* name) { return object_getClass(Cls(name)); }

// Runs at library load. NSDictionary and NSSet are looked up here and must be registered by then,
// or there is no class to extend.
__attribute__((constructor)) void RegisterCookies() {
  NSHTTPCookieName = Immortal("Name");
  NSHTTPCookieValue = Immortal("Value");
  NSHTTPCookieDomain = Immortal("Domain");
  NSHTTPCookiePath = Immortal("Path");
  NSHTTPCookieExpires = Immortal("Expires");
  NSHTTPCookieSecure = Immortal("Secure");
  NSHTTPCookieDiscard = Immortal("Discard");
  NSHTTPCookieSameSitePolicy = Immortal("SameSite");
  // Same text as Policy returns, so the string in a properties dictionary and this constant have
  // equal contents.
  NSHTTPCookieSameSiteLax = Immortal("lax");
  NSHTTPCookieSameSiteStrict = Immortal("strict");
  g_httpOnlyKey = Immortal("HttpOnly");
  g_cookie =
      objc::ClassDef("NSHTTPCookie")
          .State(cookieState)
          .ClassMethod("cookiesWithResponseHeaderFields:forURL:", CookiesFromHeader)
          .ClassMethod("cookieWithProperties:", CookieWithProperties)
          .ClassMethod("instancesRespondToSelector:",
                       +[](Class cls, SEL, SEL sel) -> signed char { return class_respondsToSelector(cls, sel); })
          .Method("properties", Properties)
          .Method("name", +[](id self, SEL) { return CookieString(cookieState(self).name); })
          .Method("value", +[](id self, SEL) { return CookieString(cookieState(self).value); })
          .Method("domain", +[](id self, SEL) { return CookieString(cookieState(self).domain); })
          .Method("path", +[](id self, SEL) { return CookieString(cookieState(self).path); })
          .Method("expiresDate",
                  +[](id self, SEL) -> id {
                    const auto& e = cookieState(self).expires;
                    return e ? objc::Send(Cls("NSDate"), "dateWithTimeIntervalSince1970:", *e) : nullptr;
                  })
          .Method("isSecure", +[](id self, SEL) -> signed char { return cookieState(self).secure; })
          .Method("isHTTPOnly", +[](id self, SEL) -> signed char { return cookieState(self).httpOnly; })
          .Method("isSessionOnly", +[](id self, SEL) -> signed char { return cookieState(self).session; })
          .Method("sameSitePolicy",
                  +[](id self, SEL) -> id {
                    const std::string& p = cookieState(self).sameSite;
                    // Answers the exported constants themselves instead of new strings, so callers
                    // may compare by pointer as well as by text.
                    return p == "lax" ? NSHTTPCookieSameSiteLax : p == "strict" ? NSHTTPCookieSameSiteStrict : nullptr;
                  })
          .Register();
  Add(Meta("NSDictionary"), "dictionaryWithObject:forKey:", +[](Class, SEL, id obj, id key) {
    id d = objc::Send(Cls("NSMutableDictionary"), "dictionary");
    objc::Send<void>(d, "setObject:forKey:", obj, key);
    return d;
  });
  Add(objc_getClass("NSDictionary"), "mutableCopy", MutableCopy);
  Add(Meta("NSSet"), "setWithObject:", +[](Class, SEL, id obj) {
    // CFSetCreate takes an array of values; the address of this one variable serves as an array of
    // length 1.
    const void* v = obj;
    return objc_autorelease(objc::AsId(CFSetCreate(nullptr, &v, 1, &kCFTypeSetCallBacks)));
  });
  // The cast requires instances of NSSet to be CFSet objects, as the one made by setWithObject:
  // is.
  Add(objc_getClass("NSSet"), "count",
      +[](id self, SEL) -> unsigned long { return static_cast<unsigned long>(CFSetGetCount(reinterpret_cast<CFSetRef>(self))); });
}

}  // namespace
