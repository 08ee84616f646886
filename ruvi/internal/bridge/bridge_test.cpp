/*
 * Pins the exact text the bridge library produces, then runs that text. The string cases compare
 * the ends of the configured script, the title-bar event and the locale JSON character by
 * character, so a change in member order, number format or escaping shows at once. The script's
 * own behaviour is tried in Node.js: a configured script goes to a temporary file, one process
 * runs it with bridge_test.js, and the results stay in a static map that is matched against a list
 * of case names.
 */
#include "ruvi/internal/bridge/bridge.hpp"

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "ruvi/testing/harness/nodecases.hpp"

namespace ruvi::bridge {
namespace {

TEST(BridgeScriptTest, WrapsTheScriptAroundAnHTMLSafeConfiguration) {
  Config cfg{"darwin", 7, "0.5.5", "AB<CD>&", "de</script>", "ltr"};
  std::string s = Script(cfg);
  const std::string head = "(function(__RUVI_CONFIG__){\n";
  // Both ends are asserted rather than expected, because the body below is cut out by their
  // lengths.
  ASSERT_TRUE(s.starts_with(head)) << s.substr(0, 80);
  // The locale holds a closing script tag on purpose: with "<" and ">" escaped it cannot end the
  // script element of a page that parses this text.
  const std::string tail =
      R"json(})({"platform":"darwin","windowId":7,"version":"0.5.5","secret":"AB\u003cCD\u003e\u0026",)json"
      R"json("locale":"de\u003c/script\u003e","dir":"ltr"});)json";
  ASSERT_TRUE(s.ends_with(tail)) << s.substr(s.size() - 200);
  // The script text sits between the two and refers to its configuration by name.
  std::string body = s.substr(head.size(), s.size() - head.size() - tail.size());
  EXPECT_NE(body.find("__RUVI_CONFIG__"), std::string::npos);
  EXPECT_NE(body.find("window.__ruvi"), std::string::npos);
  // Separators that end a script line are escaped too.
  cfg.Locale = "x\u2028y";
  // The raw string looks for a backslash followed by u2028, six plain characters, while the locale
  // set above holds the real separator.
  EXPECT_NE(Script(cfg).find(R"("locale":"x\u2028y")"), std::string::npos);
}

TEST(BridgeScriptTest, TitleBarScriptDividesByTheZoom) {
  // At zoom 1.25 the height is 28 / 1.25 = 22.4, the left inset 70 / 1.25 = 56 and the right one
  // 10 / 1.25 = 8; whole results print without a decimal point.
  struct Case {
    int height, left, right;
    double zoom;
    std::string payload;
  } cases[] = {
      {56, 140, 0, 2, R"({"height":28,"left":70,"right":0})"},
      {56, 140, 0, 0, R"({"height":56,"left":140,"right":0})"},
      {56, 140, 0, -3, R"({"height":56,"left":140,"right":0})"},
      {28, 70, 10, 1.25, R"({"height":22.4,"left":56,"right":8})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zoom);
    EXPECT_EQ(TitleBarScript(c.height, c.left, c.right, c.zoom),
              R"(window.__ruvi&&window.__ruvi.receive({"t":"event","n":"ruvi:title-bar","p":)" + c.payload + "});");
  }
}

TEST(BridgeScriptTest, LocaleJSONKeepsHTMLWhenAsked) {
  EXPECT_EQ(ToJSON(Locale{"a<b", "rtl"}), R"({"locale":"a\u003cb","dir":"rtl"})");
  EXPECT_EQ(ToJSON(Locale{"a<b", "rtl"}, false), R"({"locale":"a<b","dir":"rtl"})");
}

// The script's own logic, run by Node.js in fake pages (bridge_test.js); one node
// process for all its cases.
const std::map<std::string, std::string>& nodeResults() {
  static const std::map<std::string, std::string> results = [] {
    std::map<std::string, std::string> out;
    char path[] = "/tmp/ruvi-bridge-XXXXXX.js";
    // The 3 is the length of ".js", which stays behind the replaced X characters. Only the name is
    // needed, so the descriptor is closed at once.
    int fd = mkstemps(path, 3);
    if (fd < 0) return out;
    close(fd);
    {
      // The stream closes at the end of this block, so the whole script is written before node
      // opens it.
      std::ofstream f(path);
      f << Script(Config{"darwin", 1, "0.5.5", "S3CRET", "de", "ltr"});
    }
    out = ruvi::testing::nodeCaseResults(std::string("node ") + ZR_SOURCE_DIR + "/bridge_test.js " + path);
    std::remove(path);
    return out;
  }();
  return results;
}

TEST(BridgeScriptTest, PageSideInNode) {
  const auto& results = nodeResults();
  // Every case the page-side file holds; a missing one means node stopped early.
  ruvi::testing::expectNodeCases(results, {
      "injected twice, the first instance stays",
      "dom-ready waits for a loading document",
      "a call posts its message and resolves with the reply",
      "failed replies reject with a call error",
      "a reply with another page key is dropped",
      "a channel passed to two calls rejects the second",
      "a reply ends the channel and leaves buffered items readable",
      "an item is acknowledged only when read",
      "closing a channel from the page tells the program once",
      "the same locale runs no listener",
      "listeners: errors, removal during delivery, once",
      "preferences and title-bar events set the custom properties",
      "find counts, cycles and wraps",
      "find ranges are the matches when lower-casing changes lengths",
      "find without highlights selects the active match",
  });
}

}  // namespace
}  // namespace ruvi::bridge
