#include "standin/desktop/desktop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Everything the desktop answers, as text, to compare two ways of building it.
std::string Describe() {
  std::string out;
  double b[4];
  for (uint32_t id = 1; id <= 3; ++id) {
    if (!zrd_display_bounds(id, b)) continue;
    size_t w = 0, h = 0;
    const uint8_t* px = zrd_framebuffer(id, &w, &h);
    out += "display " + std::to_string(id) + " " + std::to_string(b[0]) + "," + std::to_string(b[1]) + " " +
           std::to_string(w) + "x" + std::to_string(h) + " first " + std::to_string(px[0]) + "," +
           std::to_string(px[3]) + " last " + std::to_string(px[w * h * 4 - 2]);
    uint64_t sum = 0;
    for (size_t i = 0; i < w * h * 4; ++i) sum = sum * 31 + px[i];
    out += " hash " + std::to_string(sum) + "\n";
  }
  double x = 0, y = 0;
  zrd_get_pointer(&x, &y);
  out += "pointer " + std::to_string(x) + "," + std::to_string(y) + " mods " + std::to_string(zrd_modifiers()) + "\n";
  out += "front " + std::to_string(zrd_frontmost_pid()) + " ax " + std::to_string(zrd_permission(0)) + " screen " +
         std::to_string(zrd_permission(1)) + "\n";
  for (int32_t pid : {10, 20}) {
    const char *name = "", *bundle = "";
    if (zrd_app_info(pid, &name, &bundle)) out += std::string("app ") + name + " " + bundle + "\n";
  }
  for (uint64_t id = 1; id <= 4; ++id) {
    if (!zrd_element_pid(id)) continue;
    const char* t = "";
    out += "element " + std::to_string(id) + " pid " + std::to_string(zrd_element_pid(id)) + " parent " +
           std::to_string(zrd_element_parent(id));
    for (const char* attr : {"AXRole", "AXTitle", "AXValue"})
      if (zrd_element_text(id, attr, &t)) out += std::string(" ") + attr + "=" + t;
    out += " delay " + std::to_string(zrd_element_delay(id)) + " err " +
           std::to_string(zrd_element_error(id, "AXValue")) + "\n";
  }
  int32_t pid = 0;
  uint64_t hit = zrd_element_at(15, 15, &pid);
  out += "hit " + std::to_string(hit) + " in " + std::to_string(pid) + "\n";
  return out;
}

TEST(Desktop, ScenarioBuildsTheSameStateAsTheCalls) {
  zrd_reset();
  ASSERT_EQ(zrd_add_display(1, 0, 0, 40, 30, 1), 0);
  ASSERT_EQ(zrd_add_display(2, 40, 0, 20, 10, 2), 0);
  ASSERT_EQ(zrd_fill_color(2, 200, 100, 50, 255), 0);
  const char* font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  const uint8_t fg[4] = {0, 0, 0, 255}, bg[4] = {255, 255, 0, 255};
  if (!fs::exists(font)) GTEST_SKIP() << "font not installed: " << font;
  ASSERT_EQ(zrd_draw_text(1, font, 12, fg, bg, 2, 3, "Ab"), 0);
  zrd_set_pointer(12, 8);
  zrd_set_modifiers(0x20000);
  zrd_set_permission(zrd_permission_accessibility, 1);
  ASSERT_EQ(zrd_add_app("Notes", "org.example.notes", 10, 1), 0);
  ASSERT_EQ(zrd_add_app("Mail", "org.example.mail", 20, 0), 0);
  uint64_t win = zrd_add_element(10, 0, "AXWindow", 0, 0, 40, 30);
  zrd_set_text(win, "AXTitle", "笔记");
  uint64_t text = zrd_add_element(10, win, "AXTextArea", 10, 10, 20, 10);
  zrd_set_text(text, "AXValue", "hello");
  zrd_set_delay(text, 0.5);
  zrd_set_error(text, "AXValue", -25204);
  zrd_add_element(20, 0, "AXWindow", 0, 0, 60, 60);
  const std::string byCalls = Describe();

  fs::path p = fs::path(::testing::TempDir()) / (std::to_string(getpid()) + "-desktop.json");
  std::ofstream(p) << R"({
    "displays": [{"id": 1, "bounds": [0, 0, 40, 30], "text": [{"font": "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                  "size": 12, "color": [0, 0, 0, 255], "background": [255, 255, 0, 255], "at": [2, 3], "text": "Ab"}]},
                 {"id": 2, "bounds": [40, 0, 20, 10], "scale": 2, "fill": [200, 100, 50, 255]}],
    "pointer": [12, 8], "modifiers": 131072,
    "permissions": {"accessibility": true, "screenRecording": false},
    "apps": [
      {"name": "Notes", "bundleId": "org.example.notes", "pid": 10, "frontmost": true,
       "elements": [{"role": "AXWindow", "title": "笔记", "frame": [0, 0, 40, 30], "children": [
         {"role": "AXTextArea", "value": "hello", "frame": [10, 10, 20, 10], "delay": 0.5,
          "errors": {"AXValue": -25204}}]}]},
      {"name": "Mail", "bundleId": "org.example.mail", "pid": 20,
       "elements": [{"role": "AXWindow", "frame": [0, 0, 60, 60]}]}]})";
  ASSERT_EQ(zrd_load_scenario(p.c_str()), 0) << zrd_last_error();
  EXPECT_EQ(Describe(), byCalls);
  EXPECT_NE(byCalls.find("display 2 40.000000,0.000000 40x20 first 200,255"), std::string::npos) << byCalls;
  EXPECT_NE(byCalls.find("hit 2 in 10"), std::string::npos) << byCalls;
  fs::remove(p);
  zrd_reset();
}

TEST(Desktop, BadScenariosLeaveAnEmptyDesktopAndSayWhy) {
  struct Case {
    const char* name;
    std::string json;
    std::string says;
  };
  const Case cases[] = {
      {"not JSON", "{", "parse"},
      {"short bounds", R"({"displays": [{"id": 1, "bounds": [0, 0, 4]}]})", "\"bounds\""},
      {"empty display", R"({"displays": [{"id": 1, "bounds": [0, 0, 0, 4]}]})", "bad display 1"},
      {"missing PNG", R"({"displays": [{"id": 1, "bounds": [0, 0, 4, 4], "png": "none.png"}]})", "none.png"},
      {"duplicate pid", R"({"apps": [{"pid": 3}, {"pid": 3}]})", "bad app 3"},
  };
  fs::path p = fs::path(::testing::TempDir()) / (std::to_string(getpid()) + "-bad.json");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zrd_reset();
    zrd_add_app("Left over", "x", 99, 1);
    std::ofstream(p) << c.json;
    EXPECT_EQ(zrd_load_scenario(p.c_str()), -1);
    EXPECT_NE(std::string(zrd_last_error()).find(c.says), std::string::npos) << zrd_last_error();
    EXPECT_EQ(zrd_frontmost_pid(), 0);
  }
  EXPECT_EQ(zrd_load_scenario("/nonexistent/scenario.json"), -1);
  fs::remove(p);
  zrd_reset();
}

TEST(Desktop, HitTestPrefersTheFrontmostAppAndTheDeepestElement) {
  zrd_reset();
  ASSERT_EQ(zrd_add_app("Back", "b", 1, 0), 0);
  ASSERT_EQ(zrd_add_app("Front", "f", 2, 1), 0);
  uint64_t back = zrd_add_element(1, 0, "AXWindow", 0, 0, 100, 100);
  uint64_t front = zrd_add_element(2, 0, "AXWindow", 0, 0, 50, 50);
  uint64_t under = zrd_add_element(2, front, "AXGroup", 0, 0, 30, 30);
  uint64_t over = zrd_add_element(2, front, "AXButton", 10, 10, 10, 10);
  EXPECT_EQ(zrd_add_element(1, front, "AXButton", 0, 0, 1, 1), 0u) << "a parent of another application";
  EXPECT_EQ(zrd_add_element(7, 0, "AXButton", 0, 0, 1, 1), 0u) << "an unknown application";
  struct Case {
    double x, y;
    uint64_t want;
    int32_t pid;
  };
  const Case cases[] = {{15, 15, over, 2}, {5, 5, under, 2}, {40, 40, front, 2}, {70, 70, back, 1}, {150, 1, 0, 0}};
  for (const auto& c : cases) {
    int32_t pid = 0;
    EXPECT_EQ(zrd_element_at(c.x, c.y, &pid), c.want) << c.x << "," << c.y;
    EXPECT_EQ(pid, c.pid);
  }
  zrd_reset();
}

}  // namespace

namespace {

// Pixels of the display whose colour differs from the background.
size_t Inked(uint32_t id, const uint8_t bg[4]) {
  size_t w = 0, h = 0, n = 0;
  const uint8_t* px = zrd_framebuffer(id, &w, &h);
  for (size_t i = 0; i < w * h; ++i) n += std::memcmp(px + i * 4, bg, 4) != 0;
  return n;
}

TEST(Desktop, TextIsDrawnWithTheFontScaledToTheDisplay) {
  const char* latin = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  const char* cjk = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
  const uint8_t white[4] = {255, 255, 255, 255}, black[4] = {0, 0, 0, 255}, none[4] = {0, 0, 0, 0};
  struct Case {
    const char* name;
    const char* font;
    const char* text;
    double scale;
    int result;
  };
  const Case cases[] = {
      {"latin", latin, "Hello", 1, 0},
      {"latin at 2x", latin, "Hello", 2, 0},
      {"CJK", cjk, "词典", 1, 0},
      {"invalid UTF-8", latin, "a\xff", 1, -1},
      {"missing font", "/nonexistent/font.ttf", "a", 1, -1},
  };
  size_t inked1x = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!std::filesystem::exists(c.font) && c.result == 0) GTEST_SKIP() << "font not installed: " << c.font;
    zrd_reset();
    ASSERT_EQ(zrd_add_display(1, 0, 0, 100, 40, c.scale), 0);
    zrd_fill_color(1, 255, 255, 255, 255);
    EXPECT_EQ(zrd_draw_text(1, c.font, 16 * c.scale, black, none, 2, 2, c.text), c.result);
    size_t inked = Inked(1, white);
    if (c.result != 0) {
      EXPECT_EQ(inked, 0u);
      continue;
    }
    EXPECT_GT(inked, 20u);
    if (c.scale == 1 && std::string(c.name) == "latin") inked1x = inked;
    // Twice the pixels per point in each direction: about four times the ink.
    if (c.scale == 2) {
      EXPECT_GT(inked, 3 * inked1x);
    }
  }
  zrd_reset();
}

}  // namespace
