// The router's history: resolution of targets, the history operations and their
// limits, the queries on the current location and the path helpers.
#include "ruvi/ui/widgets/router.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ruvi::ui {
namespace {

// Runs ops ("push T", "replace T", "go N", "back", "forward") on r.
void routerOps(Router& r, const std::vector<std::string>& ops) {
  // FAIL() returns from this helper only, so the ops after an unknown one are skipped while the
  // calling test goes on to its own checks.
  for (const std::string& op : ops) {
    const size_t sp = op.find(' ');
    // Only the first space cuts, so "push /a b" passes on "/a b". Without a space sp is npos, and
    // sp + 1 would wrap to 0 and hand the whole op over as its own argument.
    const std::string verb = op.substr(0, sp), arg = sp == std::string::npos ? "" : op.substr(sp + 1);
    if (verb == "push")
      r.Push(arg);
    else if (verb == "replace")
      r.Replace(arg);
    else if (verb == "go")
      r.Go(std::stoll(arg));
    else if (verb == "back")
      r.Back();
    else if (verb == "forward")
      r.Forward();
    else
      FAIL() << "unknown op " << op;
  }
}

TEST(RouterHistory, AFreshRouterHasNoEntriesUntilItIsRead) {
  Router r;
  EXPECT_FALSE(r.CanGoBack());
  EXPECT_FALSE(r.CanGoForward());
  // This has to come before Path() and Location(): reading the location creates the "/" entry that
  // the later checks count.
  EXPECT_TRUE(r.entries.empty());
  EXPECT_EQ(r.Path(), "/");
  EXPECT_EQ(r.Location(), "/");
  ASSERT_EQ(r.entries.size(), 1u);
  EXPECT_EQ(r.at, 0);
  EXPECT_FALSE(r.CanGoBack());
  EXPECT_FALSE(r.CanGoForward());
}

TEST(RouterHistory, OperationsResolveTargetsAndMoveThroughTheHistory) {
  struct historyCase {
    const char* name;
    std::vector<std::string> ops;
    std::string loc, path;
    // A zero-based index, while size also counts the initial "/" entry. Two pushes that both take
    // effect leave "/", "/a/b" and "/a/c", so at is 2 and size 3; a second push that is refused or
    // changes nothing leaves 1 and 2.
    int64_t at;
    size_t size;
  };
  // The size alone does not tell a push after back from a replace: with "/", "/a", "/b" and one
  // step back, the push drops "/b" and lands on index 2, the replace rewrites index 1 and leaves
  // "/b" ahead. Both end with three entries.
  const historyCase cases[] = {
      {"relative segment", {"push /a/b", "push c"}, "/a/c", "/a/c", 2, 3},
      {"dot-dot segment", {"push /a/b", "push ../x"}, "/x", "/x", 2, 3},
      {"lexical cleaning", {"push /a/b", "push /p/./q/../r//"}, "/p/r", "/p/r", 2, 3},
      {"dot-dot at the root", {"push /../../x/."}, "/x", "/x", 1, 2},
      {"query only", {"push /a/b", "push ?tab=2"}, "/a/b?tab=2", "/a/b", 2, 3},
      {"empty query clears it", {"push /a?x=1", "push ?"}, "/a", "/a", 2, 3},
      {"fragment only", {"push /a/b", "push #top"}, "/a/b", "/a/b", 1, 2},
      {"query kept by a fragment", {"push /a?x=1", "push #top"}, "/a?x=1", "/a", 1, 2},
      {"scheme and host", {"push /a/b", "push https://example.com/x/y?q=1#f"}, "/x/y?q=1", "/x/y", 2, 3},
      {"host without scheme", {"push /a/b", "push //example.com/z"}, "/z", "/z", 2, 3},
      {"malformed escape", {"push /a/b", "push /c%zz"}, "/a/b", "/a/b", 1, 2},
      {"control character", {"push /a/b", "push /c\x01"}, "/a/b", "/a/b", 1, 2},
      {"colon in a first relative segment", {"push /a/b", "push 1a:b"}, "/a/b", "/a/b", 1, 2},
      {"colon in a later segment", {"push /a/b", "push c/d:e"}, "/a/c/d:e", "/a/c/d:e", 2, 3},
      {"space", {"push /a b"}, "/a%20b", "/a b", 1, 2},
      {"encoded slash is a separator", {"push /a%2Fb/../c"}, "/a/c", "/a/c", 1, 2},
      {"same location", {"push /a", "push /a", "push ./a"}, "/a", "/a", 1, 2},
      {"push after back drops the forward entries", {"push /a", "push /b", "back", "push /c"}, "/c", "/c", 2, 3},
      {"replace after back keeps them", {"push /a", "push /b", "back", "replace /c"}, "/c", "/c", 1, 3},
      {"replace of the same location", {"push /a", "replace /a"}, "/a", "/a", 1, 2},
      {"replace on a fresh router", {"replace /z"}, "/z", "/z", 0, 1},
      {"go stops at the start", {"push /a", "push /b", "go -5"}, "/", "/", 0, 3},
      {"go stops at the end", {"push /a", "back", "go 7"}, "/a", "/a", 1, 2},
      {"forward", {"push /a", "push /b", "go -2", "forward"}, "/a", "/a", 1, 3},
      {"huge counts", {"push /a", "go -9223372036854775807", "go 9223372036854775807"}, "/a", "/a", 1, 2},
  };
  for (const historyCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    Router r;
    routerOps(r, tc.ops);
    EXPECT_EQ(r.Location(), tc.loc);
    EXPECT_EQ(r.Path(), tc.path);
    EXPECT_EQ(r.at, tc.at);
    EXPECT_EQ(r.entries.size(), tc.size);
  }
}

TEST(RouterHistory, KeepsTheNewestHundredEntries) {
  Router r;
  // With the initial "/" this makes 102 entries, two over the limit, so "/" and "/1" fall off the
  // front. The index moves down with them, to 99 instead of 101.
  for (int i = 1; i <= 101; i++) r.Push("/" + std::to_string(i));
  ASSERT_EQ(r.entries.size(), 100u);
  EXPECT_EQ(r.at, 99);
  EXPECT_EQ(r.entries.front()->loc, "/2");
  EXPECT_EQ(r.Location(), "/101");
  EXPECT_TRUE(r.CanGoBack());
  EXPECT_FALSE(r.CanGoForward());
}

TEST(RouterHistory, QueryReadsTheFirstFormValue) {
  Router r;
  // The empty pair between the two ampersands comes before "=e", so reading "e" under the empty
  // name shows that it does not count as a pair.
  r.Push("/p?a=1&a=2&&sp=x+y%21&bad=%zz&=e&flag");
  EXPECT_EQ(r.Query("a"), "1");
  EXPECT_EQ(r.Query("b"), "");
  EXPECT_EQ(r.Query("sp"), "x y!");
  EXPECT_EQ(r.Query("bad"), "");  // a malformed pair is skipped
  EXPECT_EQ(r.Query(""), "e");
  EXPECT_EQ(r.Query("flag"), "");
  // The malformed pair does not end the search, so the later pair of the same name still answers.
  EXPECT_EQ(queryOf("/p?bad=%zz&bad=2", "bad"), "2");
  // A path that does not parse gives no values at all, even though the query itself is well
  // formed.
  EXPECT_EQ(queryOf("%zz?a=1", "a"), "");
}

TEST(RouterHistory, AQueryOnlyReplaceKeepsTheTitle) {
  Router r;
  r.Push("/list");
  // The title belongs to the entry. Replacing only the query carries it over, while a new path
  // starts with an empty one.
  r.current().title = "List";
  r.Replace("?sort=name");
  EXPECT_EQ(r.Location(), "/list?sort=name");
  EXPECT_EQ(r.Title(), "List");
  r.Replace("/other");
  EXPECT_EQ(r.Title(), "");
  EXPECT_EQ(r.entries.size(), 2u);
}

TEST(RouterHistory, NewEntriesShareThePagesOfUnchangedLayoutLevels) {
  routeEntry from;
  from.loc = "/settings/general/fonts?x=1";
  from.pages = {1, 2, 3};
  // One number per level: how many leading segments lie before the nested view, or -1 for a level
  // without one. Here level 0 took "settings", so page 1 survives while that segment is unchanged,
  // and page 2 needs the whole path to match.
  from.layouts = {1, -1};
  struct sharedCase {
    const char* path;
    std::vector<uint64_t> pages;
    std::vector<int64_t> layouts;
  };
  const sharedCase cases[] = {
      {"/settings/general/fonts", {1, 2, 3}, {1, -1}},  // only the query differs
      {"/settings/general/colours", {1}, {1}},          // the layout level stays
      {"/settings", {1}, {1}},
      {"/other/general", {}, {}},  // the layout's segment differs
      {"/", {}, {}},               // fewer segments than the layout took
  };
  for (const sharedCase& tc : cases) {
    SCOPED_TRACE(tc.path);
    auto [pages, layouts] = shared(from, tc.path);
    EXPECT_EQ(pages, tc.pages);
    EXPECT_EQ(layouts, tc.layouts);
  }
  Router r;
  r.current().pages = {7, 8};
  // A layout that took no segments fits every path, so level 0 keeps page 7 across the push and
  // page 8 below it is dropped.
  r.current().layouts = {0};
  r.Push("/x");
  EXPECT_EQ(r.current().pages, std::vector<uint64_t>{7});
  EXPECT_EQ(r.pageAt(r.current(), 2), 2u);  // fresh ids fill up to the level
  EXPECT_EQ(r.current().pages, (std::vector<uint64_t>{7, 1, 2}));
  EXPECT_EQ(r.pageAt(r.current(), 0), 7u);
}

TEST(RouterPaths, HelpersCutDecodeAndClassify) {
  EXPECT_EQ(pathParts("/a//b/"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_TRUE(pathParts("/").empty());
  EXPECT_TRUE(pathParts("").empty());
  EXPECT_EQ(pathParts("x"), std::vector<std::string>{"x"});
  // The path is cut before it is decoded, so "%2F" stays inside its segment. Push differs: there
  // "/a%2Fb/../c" becomes "/a/c".
  EXPECT_EQ(segmentsOf("/a%20b/c%2Fd?q=1"), (std::vector<std::string>{"a b", "c/d"}));
  EXPECT_TRUE(segmentsOf("/").empty());
  EXPECT_TRUE(segmentsOf("/a%zz").empty());  // does not parse
  struct pathCase {
    const char* s;
    bool path;
  };
  // A colon ahead of the first slash reads as the end of a scheme, so "1a:b" fails and "a/b:c"
  // passes. "//host/x" names a host, whereas the host in "///no-host" is empty and leaves a plain
  // path.
  const pathCase cases[] = {
      {"/settings", true}, {"tab?x=1", true},           {"../up", true},           {"#top", true},
      {"", true},          {"https://example.com", false}, {"//host/x", false},   {"mailto:a@b", false},
      {"/bad%zz", false},  {"///no-host", true},         {"1a:b", false},           {"a/b:c", true},
  };
  for (const pathCase& tc : cases) EXPECT_EQ(isPath(tc.s), tc.path) << tc.s;
}

}  // namespace
}  // namespace ruvi::ui
