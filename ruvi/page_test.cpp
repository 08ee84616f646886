/*
 * Checks where URLs and file names lead and what loading and navigation do to a window. The tables
 * call internal functions that take the base URL, the working folder and the executable as
 * arguments, so they need no window and don't depend on where the tests run. The window tests open
 * one through the fixture, act on its Page and then read the log kept by the fake native window.
 * That log and the window's own fields are read on the main thread.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ruvi/app.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/page.hpp"
#include "ruvi/page_test.hpp"
#include "ruvi/window.hpp"

namespace ruvi {
namespace {

using testing::NativeOf;
namespace fs = std::filesystem;

class PageTest : public testing::PageFixture {
 protected:
  std::vector<std::string> loads(const std::shared_ptr<Window>& w) {
    // Returns a copy of the log as it is now, so tests call it again after further loads.
    return onMainValue([&] { return NativeOf(w)->page.loads; });
  }
};

void touch(const fs::path& p) {
  // Does nothing for folders that exist, so several files can be made in the same one.
  fs::create_directories(p.parent_path());
  // The temporary stream is closed at the end of the statement, so the file is on disk before a
  // lookup. Its text doesn't matter to the path tests.
  std::ofstream(p) << "<p>";
}

TEST(PageResolveTest, URLs) {
  const std::string dev = internal::devURLFor("", nullptr, "http://127.0.0.1:5173");
  const std::string production = internal::devURLFor("", "production", "http://127.0.0.1:5173");
  // The trailing slash in ".../app/" keeps app when "index.html" is added, and "../x.html" climbs
  // from /a/b/ to /a/. The last four fail for different reasons: a bad escape, a control
  // character, a leading colon and a base without a scheme.
  struct Case {
    std::string raw, base, want;  // want "" for an error
  } cases[] = {
      {"settings.html", "", "ruvi://localhost/settings.html"},
      {"https://example.com/a?b#c", "", "https://example.com/a?b#c"},
      {"about:blank", "", "about:blank"},
      {"/about", dev, "http://127.0.0.1:5173/about"},
      {"/about", production, "ruvi://localhost/about"},
      {"index.html", "http://localhost:5173/app/", "http://localhost:5173/app/index.html"},
      {"../x.html", "ruvi://localhost/a/b/", "ruvi://localhost/a/x.html"},
      {"%zz", "", ""},
      {"a\x01", "", ""},
      {":nothing", "", ""},
      {"index.html", "not a url", ""},
  };
  for (const auto& c : cases) {
    auto got = internal::resolveURLAgainst(c.raw, c.base);
    if (c.want.empty()) {
      // ASSERT ends the test here if the call succeeded, because the next line reads the error.
      ASSERT_FALSE(got) << c.raw << " → " << *got;
      // The cause differs from case to case, so only the shared start of the message is compared.
      EXPECT_TRUE(got.error().Message().starts_with("ruvi: parse ")) << got.error().Message();
    } else {
      ASSERT_TRUE(got) << c.raw << ": " << got.error().Message();
      EXPECT_EQ(*got, c.want) << c.raw << " against " << c.base;
    }
  }
  // The same switch decides whether a page counts as coming from the development server.
  EXPECT_TRUE(internal::isDevOriginFor(dev, "http://127.0.0.1:5173"));
  EXPECT_FALSE(internal::isDevOriginFor(production, "http://127.0.0.1:5173"));
}

TEST(PageResolveTest, FilesInTheWorkingFolderOnlyInDevelopment) {
  testing::TempDir tmp;
  // Laid out like an application bundle: from Contents/MacOS, "../Resources" leads to
  // Contents/Resources.
  auto exe = tmp.path / "Zindrel.app/Contents/MacOS/zindrel";
  auto work = tmp.path / "work";
  touch(exe);
  touch(tmp.path / "Zindrel.app/Contents/Resources/index.html");
  touch(tmp.path / "Zindrel.app/Contents/MacOS/beside.html");
  // This name exists beside the executable too, with a different path, so the result shows which
  // folder was searched first.
  touch(work / "beside.html");
  touch(work / "only-here.html");
  const std::optional<std::string> noWork, noExe, exeS = exe.string(), workS = work.string();
  // "index.html" is in Resources alone and is found last. "beside.html" comes from the working
  // folder when one is given and otherwise from beside the executable. "only-here.html" is lost
  // without the working folder. The absolute name needs neither folder.
  struct Case {
    std::string name;
    std::optional<std::string> workDir, exe;
    std::string want;  // "" for an error
  } cases[] = {
      {"index.html", workS, exeS, (tmp.path / "Zindrel.app/Contents/Resources/index.html").string()},
      {"beside.html", workS, exeS, (work / "beside.html").string()},
      {"beside.html", noWork, exeS, (tmp.path / "Zindrel.app/Contents/MacOS/beside.html").string()},
      {"only-here.html", workS, noExe, (work / "only-here.html").string()},
      {"only-here.html", noWork, exeS, ""},
      {"index.html", noWork, noExe, ""},
      {(work / "beside.html").string(), noWork, noExe, (work / "beside.html").string()},
  };
  for (const auto& c : cases) {
    auto got = internal::resolveFileIn(c.name, c.workDir, c.exe);
    if (c.want.empty()) {
      ASSERT_FALSE(got) << c.name << " → " << *got;
      EXPECT_EQ(got.error().Message(), "ruvi: file \"" + c.name + "\" not found");
    } else {
      ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
      EXPECT_EQ(*got, c.want) << c.name;
    }
  }
  // The program's own lookup takes the working folder only in development: a file
  // found only there (the working folder is a fresh one, not the program's folder).
  const fs::path old = fs::current_path();
  // The working folder belongs to the whole process, so it is changed for this one call and
  // restored before the result is checked.
  fs::current_path(work);
  auto found = resolveFile("only-here.html");
  fs::current_path(old);
  EXPECT_EQ(found.has_value(), IsDev());
  // An absolute name isn't searched for in the given folders, so the message is that of a failed
  // stat and not "not found".
  auto missing = internal::resolveFileIn((work / "missing.html").string(), workS, exeS);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Message().starts_with("ruvi: stat ")) << missing.error().Message();
}

TEST(PageResolveTest, ADocumentIsAtItsBaseWithoutFragmentOrOneTrailingSlash) {
  // A fragment and one trailing slash are ignored: "x/" and "x#top" both come down to "x", while
  // "x//" still leaves "x/". An empty base stands for about:blank.
  struct Case {
    std::string base, url;
    bool want;
  } cases[] = {
      {"ruvi://localhost/x/", "ruvi://localhost/x#top", true},
      {"ruvi://localhost/x", "ruvi://localhost/x/", true},
      {"ruvi://localhost/x", "ruvi://localhost/x//", false},
      {"ruvi://localhost/x", "ruvi://localhost/y", false},
      {"ruvi://localhost/x", "RUVI://localhost/x", false},  // byte for byte
      {"", "about:blank", true},
      {"", "about:blank#a", true},
      {"", "ruvi://localhost/", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ((htmlDocument{"<p>", c.base, false}.isAt(c.url)), c.want) << c.base << " / " << c.url;
}

TEST_F(PageTest, LoadingReachesTheWebViewAndForgetsTheProgramsHTML) {
  testing::TempDir tmp;
  touch(tmp.path / "page.html");
  auto w = open();
  auto p = w->Page();
  p->LoadHTML("<h1>hi</h1>", "ruvi://localhost/card");
  // Fetched on the main thread, where LoadHTML set it. The shared pointer keeps the document
  // readable after the window drops it.
  auto doc = onMainValue([&] { return w->html; });
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->html, "<h1>hi</h1>");
  EXPECT_FALSE(doc->shown);
  ASSERT_TRUE(p->LoadURL("settings.html"));
  // Loading a URL drops the stored document, as it no longer describes what the window shows.
  EXPECT_EQ(onMainValue([&] { return w->html; }), nullptr);
  ASSERT_TRUE(p->LoadFile((tmp.path / "page.html").string()));
  auto missing = p->LoadFile("no-such-page.html");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "ruvi: file \"no-such-page.html\" not found");
  EXPECT_FALSE(p->LoadURL("%zz"));
  // The two failing calls leave no entry, because resolving fails before the native window is
  // reached.
  EXPECT_EQ(loads(w), (std::vector<std::string>{"html <h1>hi</h1> ruvi://localhost/card",
                                                "url ruvi://localhost/settings.html",
                                                "file " + (tmp.path / "page.html").string() + " " + tmp.path.string()}));
}

TEST_F(PageTest, NavigationAndSettings) {
  // Developer tools are enabled explicitly because the test opens and closes them further down.
  auto w = open({.Page = {.DevTools = DevToolsEnabled}});
  auto p = w->Page();
  ASSERT_TRUE(p->LoadURL("ruvi://localhost/a"));
  ASSERT_TRUE(p->LoadURL("ruvi://localhost/b"));
  // Two loads make a history of a and b with b current, so there is only a way back.
  EXPECT_TRUE(p->CanGoBack());
  EXPECT_FALSE(p->CanGoForward());
  // Nothing in this test reports the end of a load, so the page still counts as loading.
  EXPECT_TRUE(p->IsLoading());
  p->GoBack();
  EXPECT_EQ(p->URL(), "ruvi://localhost/a");
  EXPECT_TRUE(p->CanGoForward());
  p->GoForward();
  EXPECT_EQ(p->URL(), "ruvi://localhost/b");
  p->Reload();
  p->ReloadIgnoringCache();
  p->Stop();
  EXPECT_EQ(loads(w).back(), "reload ignoring cache");
  // Stop adds no entry to the log, so the two reloads are still its last ones.
  EXPECT_EQ(loads(w).at(loads(w).size() - 2), "reload");

  p->SetZoomFactor(1.5);
  // Zero and negative factors are ignored, so 1.5 stays in force.
  p->SetZoomFactor(0);
  p->SetZoomFactor(-2);
  EXPECT_EQ(p->ZoomFactor(), 1.5);
  p->SetUserAgent("Zindrel/1");
  EXPECT_EQ(p->UserAgent(), "Zindrel/1");
  p->ToggleDevTools();
  EXPECT_TRUE(p->IsDevToolsOpened());
  p->ToggleDevTools();
  EXPECT_FALSE(p->IsDevToolsOpened());
  p->OpenDevTools();
  EXPECT_TRUE(p->IsDevToolsOpened());
  p->CloseDevTools();
  EXPECT_FALSE(p->IsDevToolsOpened());
  p->Print();
  EXPECT_EQ(onMainValue([&] { return NativeOf(w)->page.prints; }), 1);
  EXPECT_EQ(p->Window(), w);
}

TEST_F(PageTest, PagesOfContentOrGoneWindowsDoNothing) {
  auto c = open({.Content = std::make_shared<testing::BlankContent>()});
  // Window::Page gives none for native content, so the member is used directly to reach the
  // methods' own checks.
  EXPECT_EQ(c->pg.LoadURL("index.html").error().Message(), "ruvi: the window shows Content, not a web page");
  EXPECT_EQ(c->pg.LoadFile("index.html").error().Message(), "ruvi: the window shows Content, not a web page");
  c->pg.LoadHTML("<p>", "");
  c->pg.SetZoomFactor(2);
  // Zero rather than 1 shows that there is no page to ask and that the factor set above went
  // nowhere.
  EXPECT_EQ(c->pg.ZoomFactor(), 0);
  EXPECT_EQ(onMainValue([&] { return c->html; }), nullptr);

  auto w = open();
  auto p = w->Page();
  // Taken before the window is destroyed, so the fake and its log can still be read at the end.
  auto n = NativeOf(w);
  onMain([&] { w->destroy(); });
  EXPECT_TRUE(p->LoadURL("index.html"));  // nothing happens, and nothing is reported
  p->Reload();
  EXPECT_EQ(p->URL(), "");
  EXPECT_FALSE(p->CanGoBack());
  EXPECT_EQ(p->ZoomFactor(), 0);
  // The URL load and the reload after destruction must not have reached the native window.
  EXPECT_TRUE(onMainValue([&] { return n->page.loads; }).empty());
}

}  // namespace
}  // namespace ruvi
