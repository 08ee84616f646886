// The classes around a web view's cookies and printing: NSHTTPCookie from Set-Cookie
// lines and properties (Foundation), NSPrintInfo (AppKit).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "standin/CoreFoundation/cf.hpp"
#include "standin/objc/runtime.hpp"

namespace {

// Exercises the cookie and print classes through message sends, with classes looked up by name.
// Small helpers turn C++ strings into autoreleased string objects and back, so both tests push an
// autorelease pool first and pop it last. One test runs a table of Set-Cookie lines through
// parsing, then rebuilds the cookies from their properties; the other changes a copy of the shared
// print info and checks that the original keeps its values.
id PageCls(const char* name) { return objc::AsId(objc_getClass(name)); }
id PageStr(const std::string& s) { return objc_autorelease(objc::AsId(cf::MakeString(s))); }
// Nil reads as "<nil>", so a missing sameSitePolicy can be compared as text and stays distinct
// from an empty string.
std::string PageText(id s) { return s ? cf::Text(reinterpret_cast<CFTypeRef>(s)) : std::string("<nil>"); }

// Has the layout of the size struct that paperSize returns and setPaperSize: takes by value; both
// ends must agree on it.
struct PageSize {
  double w, h;
};

TEST(Cookie, SetCookieLinesParse) {
  void* pool = objc_autoreleasePoolPush();
  struct Case {
    const char* line;
    const char* url;
    int count;
    const char* domain;
    const char* path;
    const char* sameSite;  // "<nil>" for none
    bool secure, httpOnly, session;
    double expires;  // seconds since the epoch, when not a session cookie
  };
  // The rows show what is normalised: lax and STRICT come back in lower case, none and an empty
  // SameSite give no policy, and a Domain foreign to the URL gives no cookie, so the later columns
  // of that row are not read.
  const Case cases[] = {
      {"n=v; Path=/p; SameSite=lax", "http://example.com/", 1, "example.com", "/p", "lax", false, false, true, 0},
      {"n=v; Path=/; SameSite=STRICT; Domain=.example.com; Secure; HttpOnly; Expires=Wed, 18 May 2033 03:33:20 GMT",
       "https://example.com/", 1, ".example.com", "/", "strict", true, true, false, 2000000000},
      {"n=v; Path=/; SameSite=none", "http://example.com/", 1, "example.com", "/", "<nil>", false, false, true, 0},
      {"n=v; Path=/; SameSite=", "http://example.com/", 1, "example.com", "/", "<nil>", false, false, true, 0},
      {"n=v; Path=/; Domain=.other.org", "http://example.com/", 0, "", "", "", false, false, true, 0},
  };
  for (const Case& c : cases) {
    id headers = objc::Send(PageCls("NSMutableDictionary"), "dictionary");
    objc::Send<void>(headers, "setObject:forKey:", PageStr(c.line), PageStr("Set-Cookie"));
    id url = objc::Send(PageCls("NSURL"), "URLWithString:", PageStr(c.url));
    id list = objc::Send(PageCls("NSHTTPCookie"), "cookiesWithResponseHeaderFields:forURL:", headers, url);
    // A wrong count ends the test here, before objectAtIndex: is sent to a list that may be empty.
    ASSERT_EQ(objc::Send<long>(list, "count"), c.count) << c.line;
    if (c.count == 0) continue;
    id cookie = objc::Send(list, "objectAtIndex:", 0UL);
    EXPECT_EQ(PageText(objc::Send(cookie, "name")), "n");
    EXPECT_EQ(PageText(objc::Send(cookie, "domain")), c.domain) << c.line;
    EXPECT_EQ(PageText(objc::Send(cookie, "path")), c.path) << c.line;
    EXPECT_EQ(PageText(objc::Send(cookie, "sameSitePolicy")), c.sameSite) << c.line;
    EXPECT_EQ(objc::Send<signed char>(cookie, "isSecure") != 0, c.secure) << c.line;
    EXPECT_EQ(objc::Send<signed char>(cookie, "isHTTPOnly") != 0, c.httpOnly) << c.line;
    EXPECT_EQ(objc::Send<signed char>(cookie, "isSessionOnly") != 0, c.session) << c.line;
    if (!c.session) {
      // The expiry is a whole number of seconds, 2000000000, which a double holds exactly, so
      // plain equality works.
      EXPECT_EQ(objc::Send<double>(objc::Send(cookie, "expiresDate"), "timeIntervalSince1970"), c.expires);
    }

    // Its properties with another name and value make the same cookie under them.
    id props = objc::Send(objc::Send(cookie, "properties"), "mutableCopy");
    objc::Send<void>(props, "setObject:forKey:", PageStr("real name"), PageStr("Name"));
    // The value holds ; and =, which would split a Set-Cookie line; given as a property it must
    // come back whole.
    objc::Send<void>(props, "setObject:forKey:", PageStr("a;b=c"), PageStr("Value"));
    id made = objc::Send(PageCls("NSHTTPCookie"), "cookieWithProperties:", props);
    // mutableCopy returned an owned reference, unlike the autoreleased objects around it, so it is
    // released by hand.
    objc_release(props);
    ASSERT_TRUE(made) << c.line;
    EXPECT_EQ(PageText(objc::Send(made, "name")), "real name");
    EXPECT_EQ(PageText(objc::Send(made, "value")), "a;b=c");
    EXPECT_EQ(PageText(objc::Send(made, "domain")), c.domain);
    EXPECT_EQ(PageText(objc::Send(made, "sameSitePolicy")), c.sameSite) << c.line;
    EXPECT_EQ(objc::Send<signed char>(made, "isSessionOnly") != 0, c.session) << c.line;
  }
  // Properties without a domain make no cookie.
  id bare = objc::Send(PageCls("NSMutableDictionary"), "dictionary");
  objc::Send<void>(bare, "setObject:forKey:", PageStr("n"), PageStr("Name"));
  objc::Send<void>(bare, "setObject:forKey:", PageStr("v"), PageStr("Value"));
  EXPECT_FALSE(objc::Send(PageCls("NSHTTPCookie"), "cookieWithProperties:", bare));
  objc_autoreleasePoolPop(pool);
}

TEST(PrintInfo, CopiesKeepTheSettingsAndTheSharedOneIsLeftAlone) {
  void* pool = objc_autoreleasePoolPush();
  id shared = objc::Send(PageCls("NSPrintInfo"), "sharedPrintInfo");
  EXPECT_EQ(objc::Send(PageCls("NSPrintInfo"), "sharedPrintInfo"), shared);
  const PageSize letter = objc::Send<PageSize>(shared, "paperSize");
  EXPECT_EQ(letter.w, 612);
  EXPECT_EQ(letter.h, 792);
  id copy = objc_autorelease(objc::Send(shared, "copy"));
  ASSERT_NE(copy, shared);
  objc::Send<void>(copy, "setPaperSize:", PageSize{841.68, 595.44});
  objc::Send<void>(copy, "setOrientation:", 1L);
  objc::Send<void>(copy, "setTopMargin:", 28.8);
  objc::Send<void>(objc::Send(copy, "dictionary"), "setObject:forKey:", PageStr("/tmp/x.pdf"), PageStr("NSJobSavingURL"));
  // The changed copy is copied once more and the second copy is read, so the settings must survive
  // copying as well as setting.
  id again = objc_autorelease(objc::Send(copy, "copy"));
  const PageSize a4 = objc::Send<PageSize>(again, "paperSize");
  EXPECT_EQ(a4.w, 841.68);
  EXPECT_EQ(a4.h, 595.44);
  EXPECT_EQ(objc::Send<long>(again, "orientation"), 1);
  EXPECT_EQ(objc::Send<double>(again, "topMargin"), 28.8);
  EXPECT_EQ(PageText(objc::Send(objc::Send(again, "dictionary"), "objectForKey:", PageStr("NSJobSavingURL"))),
            "/tmp/x.pdf");
  EXPECT_EQ(objc::Send<PageSize>(shared, "paperSize").w, 612) << "the shared info is unchanged";
  // The copy's dictionary must be its own; if it were shared with the original, the saving URL
  // would show up here.
  EXPECT_FALSE(objc::Send(objc::Send(shared, "dictionary"), "objectForKey:", PageStr("NSJobSavingURL")));
  objc_autoreleasePoolPop(pool);
}

}  // namespace
