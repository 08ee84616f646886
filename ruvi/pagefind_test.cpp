/*
 * Checks the products of a page against a fake native window: the find script and its decoded
 * counts, the options that reach the PDF printer, and captures. The fake page answers a find only
 * for the exact script text, so the find test also fixes how options are written. Requests
 * recorded by the fake window are read on the main thread. Windows showing Content and destroyed
 * windows must give their errors without waiting for an answer.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ruvi/mainloop.hpp"
#include "ruvi/page.hpp"
#include "ruvi/page_test.hpp"
#include "ruvi/window.hpp"

namespace ruvi {
namespace {

using testing::ActAsPage;
using testing::NativeOf;

using FindCaptureTest = testing::PageFixture;

// The option names come out sorted, so the text for given options is always the same. The last
// case shows that characters with a meaning in HTML, and the line separator U+2028, are escaped
// inside the string.
TEST(FindScriptTest, TextAndSortedOptions) {
  struct Case {
    std::string text;
    bool matchCase, backward, next;
    std::string want;
  } cases[] = {
      {"cat", false, false, false, R"(window.__ruvi.find("cat", {"backward":false,"matchCase":false,"next":false}))"},
      {"", true, false, false, R"(window.__ruvi.find("", {"backward":false,"matchCase":true,"next":false}))"},
      {"x", false, true, true, R"(window.__ruvi.find("x", {"backward":true,"matchCase":false,"next":true}))"},
      {"</script>&\"\u2028", false, false, false,
       R"(window.__ruvi.find("\u003c/script\u003e\u0026\"\u2028", {"backward":false,"matchCase":false,"next":false}))"},
  };
  for (const auto& c : cases) EXPECT_EQ(findScript(c.text, c.matchCase, c.backward, c.next), c.want);
}

TEST_F(FindCaptureTest, FindAsksThePageAndWrapsItsErrors) {
  auto w = open();
  auto p = w->Page();
  // Builds the key with findScript itself, so the fake page is asked for precisely what FindInPage
  // sends.
  auto call = [](std::string text, bool next) { return findScript(text, false, false, next); };
  ActAsPage(w, {.expressions = {{call("a", false), R"({"ok":true,"v":{"matches":2,"active":1}})"},
                                {call("a", true), R"({"ok":true,"v":{"matches":2,"active":2}})"},
                                {call("", false), R"({"ok":true,"v":{"matches":0,"active":0}})"},
                                {call("bad", false), R"({"ok":false,"e":"no document"})"},
                                {call("odd", false), R"({"ok":true,"v":"two"})"}}});
  EXPECT_EQ(p->FindInPage("a").value_or(FindResult{}), (FindResult{2, 1}));
  // FindNext changes the script text, so the same word gets another answer here: still 2 matches,
  // but the second one active.
  EXPECT_EQ(p->FindInPage("a", {.FindNext = true}).value_or(FindResult{}), (FindResult{2, 2}));
  // An empty text is sent to the page like any other and is no error.
  auto cleared = p->FindInPage("");
  ASSERT_TRUE(cleared);
  EXPECT_EQ(*cleared, (FindResult{0, 0}));
  auto bad = p->FindInPage("bad");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "ruvi: finding in the page: ruvi: javascript error: no document");
  // FindInPage wraps the error once more, yet the page's own message is still found through the
  // chain of causes.
  EXPECT_EQ(AsEvalError(bad.error())->Message, "no document");
  // The script succeeded but its value "two" is a string. from_json throws on it, and that error
  // must carry the find prefix as well.
  auto odd = p->FindInPage("odd");
  ASSERT_FALSE(odd);
  EXPECT_TRUE(odd.error().Message().starts_with("ruvi: finding in the page: ")) << odd.error().Message();

  p->StopFindInPage();
  // StopFindInPage uses plain Eval, which has no answer to wait for, so it shows up under evals
  // and not among the async calls.
  EXPECT_EQ(onMainValue([&] { return NativeOf(w)->page.evals; }),
            std::vector<std::string>{"window.__ruvi && window.__ruvi.stopFind()"});

  auto c = open({.Content = std::make_shared<testing::BlankContent>()});
  // Page() is null for such a window, so the test goes to the member directly.
  auto none = c->pg.FindInPage("a");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "ruvi: finding in the page: ruvi: the window shows Content, not a web page");
}

TEST_F(FindCaptureTest, PDFOptionsAndDefaults) {
  auto w = open();
  auto n = NativeOf(w);
  onMain([&] {
    n->page.pdfAnswer = [](const platform::PDFOptions& o) -> platformtest::Answer<platform::Bytes> {
      // This pair of options stands in for a system that refuses to print; none of the cases below
      // sets both.
      if (o.Landscape && o.Background) return {{}, base::Error("ruvi: printing to PDF needs macOS 11 or later")};
      return {{'%', 'P', 'D', 'F'}, std::nullopt};
    };
  });
  struct Case {
    PDFOptions in;
    platform::PDFOptions want;
  } cases[] = {
      {{}, {false, 8.5, 11, 0.4, 0.4, 0.4, 0.4, false}},
      {{.PageSize = {210, 0}}, {false, 8.5, 11, 0.4, 0.4, 0.4, 0.4, false}},
      {{.PageSize = {-1, 5}}, {false, 8.5, 11, 0.4, 0.4, 0.4, 0.4, false}},
      {{.Margins = Margins{}}, {false, 8.5, 11, 0, 0, 0, 0, false}},
      {{.PageSize = {8.27, 11.69}, .Landscape = true, .Margins = Margins{1, 2, 3, 4}},
       {true, 8.27, 11.69, 1, 2, 3, 4, false}},
  };
  // A width or height that is not above zero replaces both: {210, 0} prints on 8.5 by 11, not 210
  // by 11. Margins left out become 0.4 each, while Margins{} was given and stays at 0.
  for (const auto& c : cases) {
    auto pdf = w->Page()->PrintToPDF(c.in);
    ASSERT_TRUE(pdf) << pdf.error().Message();
    EXPECT_EQ(*pdf, (std::vector<std::uint8_t>{'%', 'P', 'D', 'F'}));
    // The latest request is the one the call just made, as it looked to the native window after
    // the defaults were filled in.
    auto got = onMainValue([&] { return n->page.pdfRequests.back(); });
    EXPECT_EQ(got.Landscape, c.want.Landscape);
    EXPECT_EQ(got.PageWidth, c.want.PageWidth);
    EXPECT_EQ(got.PageHeight, c.want.PageHeight);
    EXPECT_EQ((std::vector{got.MarginTop, got.MarginRight, got.MarginBottom, got.MarginLeft}),
              (std::vector{c.want.MarginTop, c.want.MarginRight, c.want.MarginBottom, c.want.MarginLeft}));
  }
  auto failed = w->Page()->PrintToPDF({.Landscape = true, .Background = true});
  // The native window's error passes through as it is, without a prefix.
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "ruvi: printing to PDF needs macOS 11 or later");

  auto c = open({.Content = std::make_shared<testing::BlankContent>()});
  EXPECT_EQ(c->pg.PrintToPDF().error().Message(), "ruvi: the window shows Content, not a web page");
}

TEST_F(FindCaptureTest, CaptureOfAClosedWindowReturnsAtOnce) {
  auto w = open();
  auto n = NativeOf(w);
  onMain([&] { n->page.captureAnswer = [] { return platformtest::Answer<platform::Bytes>{{1, 2, 3}, std::nullopt}; }; });
  // A first capture that works proves the fake answers, so the later errors can only come from the
  // closed window.
  auto shot = w->CapturePage();
  ASSERT_TRUE(shot) << shot.error().Message();
  EXPECT_EQ(*shot, (std::vector<std::uint8_t>{1, 2, 3}));

  auto page = w->Page();
  onMain([&] { w->destroy(); });
  for (auto err : {w->CapturePage().error(), page->PrintToPDF().error()})
    EXPECT_EQ(err.Message(), "ruvi: window has been destroyed");
  // Still 1 from the capture before destroy: the second attempt did not reach the native window,
  // and neither did the PDF request.
  EXPECT_EQ(onMainValue([&] { return n->page.captures; }), 1);
  EXPECT_TRUE(onMainValue([&] { return n->page.pdfRequests; }).empty());
}

}  // namespace
}  // namespace ruvi
