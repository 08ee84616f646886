/*
 * Exercises a simulated desktop through its C calls: displays with pixels, applications with
 * element trees, an event stream with a tap, a pasteboard and a log of open requests. The calls
 * take no handle, so the tests share one desktop per process and lean on zrd_reset to keep one
 * test's state out of the next. The usual path is to build state by calls or from a JSON scenario,
 * act on it, then read it back through the query calls. The tests of the open log and of temporary
 * folders reach past the process: they fork or start programs, move files and change environment
 * variables, then poll for what another process cleans up. Those have to put the variables and the
 * log's name back, since later tests use them too.
 */
#include "standin/desktop/desktop.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string_view>
#include <cstdlib>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/hostilefiletest.hpp"
#include "base/outsidetest.hpp"
#include "base/tempdir.hpp"
#include "base/waittest.hpp"
#include "standin/desktop/openlog_test.hpp"

namespace {

namespace fs = std::filesystem;

// Everything the desktop answers, as text, to compare two ways of building it.
std::string Describe() {
  std::string out;
  double b[4];
  // Ids are probed over a small fixed range, so the text covers displays 1 to 3 and skips those
  // that do not exist. A test comparing displays with higher ids would have to widen it.
  for (uint32_t id = 1; id <= 3; ++id) {
    if (!zrd_display_bounds(id, b)) continue;
    size_t w = 0, h = 0;
    const uint8_t* px = zrd_framebuffer(id, &w, &h);
    // Four bytes make a pixel: index 0 and 3 are the first and last byte of the first pixel, and w
    // * h * 4 - 2 is the third byte of the last one. For a 40x20 display that is byte 3198 of
    // 3200. The display must have at least one pixel.
    out += "display " + std::to_string(id) + " " + std::to_string(b[0]) + "," + std::to_string(b[1]) + " " +
           std::to_string(w) + "x" + std::to_string(h) + " first " + std::to_string(px[0]) + "," +
           std::to_string(px[3]) + " last " + std::to_string(px[w * h * 4 - 2]);
    uint64_t sum = 0;
    // An order-dependent hash over the whole framebuffer, so that text drawn a pixel off shows up
    // as a difference without printing the pixels. The unsigned sum wraps around by definition, so
    // overflow is harmless.
    for (size_t i = 0; i < w * h * 4; ++i) sum = sum * 31 + px[i];
    out += " hash " + std::to_string(sum) + "\n";
  }
  double x = 0, y = 0;
  zrd_get_pointer(&x, &y);
  out += "pointer " + std::to_string(x) + "," + std::to_string(y) + " mods " + std::to_string(zrd_modifiers()) + "\n";
  out += "front " + std::to_string(zrd_frontmost_pid()) + " ax " + std::to_string(zrd_permission(0)) + " screen " +
         std::to_string(zrd_permission(1)) + "\n";
  // The two pids the comparing test gives its applications; others would not appear in the text.
  for (int32_t pid : {10, 20}) {
    const char *name = "", *bundle = "";
    if (zrd_app_info(pid, &name, &bundle)) out += std::string("app ") + name + " " + bundle + "\n";
  }
  // Element ids count from 1 after a reset. The test builds three elements, and probing a fourth
  // id shows if one way of building made one too many.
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
  // The point lies in both applications' windows and in the text area, so the answer depends on
  // which application is frontmost and on the nesting of elements, not just on frames.
  uint64_t hit = zrd_element_at(15, 15, &pid);
  out += "hit " + std::to_string(hit) + " in " + std::to_string(pid) + "\n";
  return out;
}

// Builds one desktop twice, by calls and from JSON, and compares the two Describe texts. Element
// ids are part of the text, so the scenario has to create elements in the order the calls do: a
// parent, its children, then the next application's.
TEST(Desktop, ScenarioBuildsTheSameStateAsTheCalls) {
  zrd_reset();
  ASSERT_EQ(zrd_add_display(1, 0, 0, 40, 30, 1), 0);
  ASSERT_EQ(zrd_add_display(2, 40, 0, 20, 10, 2), 0);
  ASSERT_EQ(zrd_fill_color(2, 200, 100, 50, 255), 0);
  const char* font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  const uint8_t fg[4] = {0, 0, 0, 255}, bg[4] = {255, 255, 0, 255};
  // Checked before anything is drawn, since both ways of building draw with this very font file.
  if (!fs::exists(font)) GTEST_SKIP() << "font not installed: " << font;
  ASSERT_EQ(zrd_draw_text(1, font, 12, fg, bg, 2, 3, "Ab"), 0);
  zrd_set_pointer(12, 8);
  // The same number stands in the JSON below as 131072, because JSON has no hexadecimal.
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
  // Taken as a string now, because the load below replaces the state it describes.
  const std::string byCalls = Describe();

  // The process id in the name keeps test programs running side by side from overwriting each
  // other's scenario.
  fs::path p = fs::path(::testing::TempDir()) / (std::to_string(getpid()) + "-desktop.json");
  // The stream is a temporary, destroyed at the end of the statement, so the text is flushed and
  // the file closed before the load reads it.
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
  // No reset comes before the load: equal texts afterwards also show that a scenario replaces what
  // was there instead of adding to it.
  ASSERT_EQ(zrd_load_scenario(p.c_str()), 0) << zrd_last_error();
  EXPECT_EQ(Describe(), byCalls);
  // Equal texts could both be wrong, so two facts are checked literally. Here 20x10 points at
  // scale 2 must give 40x20 pixels, and the fill's first and fourth values, 200 and 255, must be
  // in the first pixel.
  EXPECT_NE(byCalls.find("display 2 40.000000,0.000000 40x20 first 200,255"), std::string::npos) << byCalls;
  // The text area spans 10 to 30 across and 10 to 20 down, so (15, 15) is in it. It was the second
  // element made, hence id 2.
  EXPECT_NE(byCalls.find("hit 2 in 10"), std::string::npos) << byCalls;
  fs::remove(p);
  zrd_reset();
}

// Each row is a scenario that must be refused, with a piece of the message it must leave. A
// refused load has to clear the desktop too, so nothing can go on with a half-built one.
TEST(Desktop, BadScenariosLeaveAnEmptyDesktopAndSayWhy) {
  struct Case {
    const char* name;
    std::string json;
    // A part of the expected message, not the whole: enough to show that the error names the
    // field, file, display or application at fault.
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
    // Something for the failed load to clear. Pid 99 is frontmost here, and the check for pid 0
    // below fails if the load returns early and leaves it.
    zrd_add_app("Left over", "x", 99, 1);
    // Opening the stream truncates the file, so each row's JSON fully replaces the one before.
    std::ofstream(p) << c.json;
    EXPECT_EQ(zrd_load_scenario(p.c_str()), -1);
    EXPECT_NE(std::string(zrd_last_error()).find(c.says), std::string::npos) << zrd_last_error();
    EXPECT_EQ(zrd_frontmost_pid(), 0);
  }
  // A path that cannot be opened fails with the same -1 as a file with bad contents.
  EXPECT_EQ(zrd_load_scenario("/nonexistent/scenario.json"), -1);
  fs::remove(p);
  zrd_reset();
}

// Covers the two rules that settle overlaps: the frontmost application's elements win over
// another's, and within an application a child wins over its parent.
TEST(Desktop, HitTestPrefersTheFrontmostAppAndTheDeepestElement) {
  zrd_reset();
  ASSERT_EQ(zrd_add_app("Back", "b", 1, 0), 0);
  ASSERT_EQ(zrd_add_app("Front", "f", 2, 1), 0);
  uint64_t back = zrd_add_element(1, 0, "AXWindow", 0, 0, 100, 100);
  uint64_t front = zrd_add_element(2, 0, "AXWindow", 0, 0, 50, 50);
  // These two siblings overlap between 10 and 20 on both axes. The button is added later, and the
  // first case below expects the later sibling to win there.
  uint64_t under = zrd_add_element(2, front, "AXGroup", 0, 0, 30, 30);
  uint64_t over = zrd_add_element(2, front, "AXButton", 10, 10, 10, 10);
  // A refused element is reported as 0, the same value that means "no parent" as an argument, so 0
  // is not usable as an element's id.
  EXPECT_EQ(zrd_add_element(1, front, "AXButton", 0, 0, 1, 1), 0u) << "a parent of another application";
  EXPECT_EQ(zrd_add_element(7, 0, "AXButton", 0, 0, 1, 1), 0u) << "an unknown application";
  struct Case {
    double x, y;
    uint64_t want;
    int32_t pid;
  };
  // At (15, 15) both siblings match and the later one wins; (5, 5) is in the group alone; (40, 40)
  // is past both children but in the front window; (70, 70) is outside that 50x50 window and falls
  // through to the back application; (150, 1) hits nothing and gives element 0 and pid 0.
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
  // The comparison takes in the fourth byte as well, so a pixel differing just there counts. Its
  // result is 0 or 1, which makes n a plain count.
  for (size_t i = 0; i < w * h; ++i) n += std::memcmp(px + i * 4, bg, 4) != 0;
  return n;
}

// Judges drawing by the number of changed pixels instead of exact images, so the test does not
// depend on how a given font version shapes its glyphs.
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
  // The order matters: the 1x latin row sets inked1x, which the 2x row after it compares against.
  // With that still 0, the 2x check would ask for no more than some ink.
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
    // A font that is not there is a reason to skip when drawing should succeed; in the row whose
    // font is meant to be missing it is the case under test.
    if (!std::filesystem::exists(c.font) && c.result == 0) GTEST_SKIP() << "font not installed: " << c.font;
    zrd_reset();
    ASSERT_EQ(zrd_add_display(1, 0, 0, 100, 40, c.scale), 0);
    zrd_fill_color(1, 255, 255, 255, 255);
    // The test scales the font size itself, 16 at 1x and 32 at 2x, to match the display's pixels
    // per point.
    EXPECT_EQ(zrd_draw_text(1, c.font, 16 * c.scale, black, none, 2, 2, c.text), c.result);
    size_t inked = Inked(1, white);
    if (c.result != 0) {
      // A failed draw must leave the display untouched. In the invalid UTF-8 row this means that
      // not even the valid "a" before the bad byte is drawn.
      EXPECT_EQ(inked, 0u);
      continue;
    }
    EXPECT_GT(inked, 20u);
    if (c.scale == 1 && std::string(c.name) == "latin") inked1x = inked;
    // Twice the pixels per point in each direction: about four times the ink.
    if (c.scale == 2) {
      // The factor is 3, not 4, because partly covered pixels at glyph edges count as whole ones,
      // and edges grow with the length of the outline, not with the area.
      EXPECT_GT(inked, 3 * inked1x);
    }
  }
  zrd_reset();
}

}  // namespace

namespace {

// Each row selects a range, writes over it and reads back the value and the selection. Offsets are
// in UTF-16 units while the strings are UTF-8, so rows with characters outside ASCII check the
// conversion in both directions.
TEST(Desktop, FieldsReplaceSelectionsAsTheirModeSays) {
  struct Case {
    const char* name;
    const char* value;
    int64_t loc, len;
    int mode;
    const char* with;
    std::string after;
    int64_t caret;  // selection afterwards: (caret, 0)
    const char* selected;  // the selection's text before the write
  };
  // The caret ends at loc plus the written text's UTF-16 length. For "😀 x" that is 2 + 1 + 1 = 4
  // units, so 6 + 4 = 10; "词" is one unit, so 1 + 1 = 2. In the last row the emoji fills units 0
  // and 1, which is why loc 2 is the "a".
  const Case cases[] = {
      {"normal", "hello world", 6, 5, zrd_field_normal, "😀 x", "hello 😀 x", 10, "world"},
      {"insert at the caret", "ab", 1, 0, zrd_field_normal, "词", "a词b", 2, ""},
      {"ignores writes", "hello world", 6, 5, zrd_field_ignores_writes, "x", "hello world", 6, "world"},
      {"value unreadable", "abc", 0, 1, zrd_field_value_unreadable, "xy", "xybc", 2, "a"},
      {"astral characters count two", "😀ab", 2, 1, zrd_field_normal, "c", "😀cb", 3, "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zrd_reset();
    ASSERT_EQ(zrd_add_app("Notes", "n", 1, 1), 0);
    uint64_t f = zrd_add_element(1, 0, "AXTextField", 10, 20, 100, 16);
    // The value goes in before the selection, because a selection is checked against the value's
    // length and refused when it reaches past the end.
    zrd_set_text(f, "AXValue", c.value);
    ASSERT_EQ(zrd_set_selection(f, c.loc, c.len), 1);
    ASSERT_EQ(zrd_set_field_mode(f, c.mode), 1);
    const char* sel = nullptr;
    ASSERT_EQ(zrd_selected_text(f, &sel), 1);
    EXPECT_STREQ(sel, c.selected);
    // The call answers 1 even for the field that ignores writes. A caller cannot learn from the
    // result that nothing changed; it has to read the value back.
    EXPECT_EQ(zrd_replace_selection(f, c.with), 1);
    const char* v = nullptr;
    // This read returns the value in the unreadable mode as well, which lets one check serve all
    // the rows.
    ASSERT_EQ(zrd_element_text(f, "AXValue", &v), 1);
    EXPECT_EQ(std::string(v), c.after);
    int64_t loc = -1, len = -1;
    ASSERT_EQ(zrd_selection(f, &loc, &len), 1);
    // An ignored write must leave the old range selected, not collapse it to a caret.
    if (c.mode == zrd_field_ignores_writes) {
      EXPECT_EQ(loc, c.loc);
      EXPECT_EQ(len, c.len);
    } else {
      EXPECT_EQ(loc, c.caret);
      EXPECT_EQ(len, 0);
    }
  }
  zrd_reset();
  ASSERT_EQ(zrd_add_app("Notes", "n", 1, 1), 0);
  uint64_t f = zrd_add_element(1, 0, "AXTextField", 10, 20, 100, 16);
  zrd_set_text(f, "AXValue", "abc");
  // The range would end at 2 + 2 = 4, but "abc" has 3 units.
  EXPECT_EQ(zrd_set_selection(f, 2, 2), 0) << "past the value's end";
  EXPECT_EQ(zrd_set_selection(f, -1, 1), 0);
  // Neither refused range was stored, so there is still no selection. Both output pointers may be
  // null in this call.
  EXPECT_EQ(zrd_selection(f, nullptr, nullptr), 0);
  double b[4];
  ASSERT_EQ(zrd_bounds_for_range(f, 1, 2, b), 1);
  // With the default of 8 points a character, unit 1 starts at 10 + 8 = 18 and two units are 16
  // wide. The top and height are those of the field's frame.
  EXPECT_EQ(std::vector<double>(b, b + 4), (std::vector<double>{18, 20, 16, 16}));
  // Offset 3 is the end of the value; a range of one character from there has nothing to cover.
  EXPECT_EQ(zrd_bounds_for_range(f, 3, 1, b), 0);
  EXPECT_EQ(zrd_set_focus(99), 0);
  EXPECT_EQ(zrd_set_focus(f), 1);
  EXPECT_EQ(zrd_focused(), f);
  zrd_reset();
}

// With no tap attached, events are delivered at once. The test tells injected events, which change
// the pointer and modifiers, from posted ones, which are just recorded, and then checks modifiers
// changing on a schedule.
TEST(Desktop, StreamWithoutATapAndHeldModifiersOverTime) {
  zrd_reset();
  zrd_event e{};
  e.type = zrd_event_flags_changed;
  e.keycode = 58;
  e.flags = 0x80020;
  // The first number is kept instead of assumed, since numbering carries on from whatever tests
  // ran before in this process.
  const uint64_t first = zrd_inject(&e);
  EXPECT_EQ(zrd_modifiers(), 0x80020u) << "an injected flags change holds its flags";
  e = zrd_event{};
  e.type = zrd_event_mouse_moved;
  e.x = 5;
  e.y = 6;
  EXPECT_EQ(zrd_post(&e), first + 1);
  double x = 0, y = 0;
  zrd_get_pointer(&x, &y);
  EXPECT_EQ(x, 0) << "a posted event does not move the pointer";
  // Set wrongly on purpose: the event is injected, and the stream must overwrite this field, as
  // the check on index 2 below shows.
  e.posted = 1;
  EXPECT_EQ(zrd_inject(&e), first + 2);
  zrd_get_pointer(&x, &y);
  EXPECT_EQ(x, 5);
  ASSERT_EQ(zrd_stream_length(), 3u);
  EXPECT_EQ(zrd_wait_idle(0), 1);
  zrd_event got{};
  int outcome = zrd_pending;
  // The index counts from 0 within the current stream and is not the event's number. Index 1 is
  // the posted event and index 2 the injected one after it.
  ASSERT_EQ(zrd_delivered(1, &got, &outcome), 1);
  EXPECT_EQ(outcome, zrd_untapped);
  EXPECT_EQ(got.posted, 1);
  ASSERT_EQ(zrd_delivered(2, &got, &outcome), 1);
  EXPECT_EQ(got.posted, 0) << "the stream sets where an event came from";
  EXPECT_EQ(zrd_delivered(3, &got, &outcome), 0);

  zrd_set_modifiers(0x100000);
  // Scheduled in reverse order, the later change first, so the test fails if changes apply in
  // order of the calls instead of by their times.
  zrd_schedule_modifiers(0.2, 0);
  zrd_schedule_modifiers(0.05, 0x120000);
  EXPECT_EQ(zrd_modifiers(), 0x100000u);
  // The first look has to fall between the two changes, at 0.05 and 0.2 seconds. The second sleep
  // brings the total to at least 0.25, past both.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(zrd_modifiers(), 0x120000u);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(zrd_modifiers(), 0u);

  // Numbers run on across resets; the records go.
  zrd_record_open("x-apple.systempreferences:privacy");
  zrd_record_window_call(7, "makeKeyWindow", "");
  zrd_reset();
  EXPECT_EQ(zrd_stream_length(), 0u);
  // Three events came before the reset, so the next number is first + 3 although the stream itself
  // is empty again.
  EXPECT_EQ(zrd_inject(&e), first + 3);
  EXPECT_EQ(zrd_open_request(0), nullptr);
  EXPECT_EQ(zrd_window_call(0, nullptr, nullptr, nullptr), 0);
  // With no tap attached the answer is -1, which keeps that apart from a tap that is attached but
  // disabled.
  EXPECT_EQ(zrd_tap_enabled(), -1);
  zrd_reset();
}

// The open log replaced by something that is no regular file: recording, reading
// and the reset's clearing end at once, as with no log, and leave it be. The log
// is back with its name.
TEST(Desktop, AnOpenLogThatIsNoRegularFileIsNoLog) {
  namespace hf = base::hostilefiletest;
  const std::string log = zrd_open_log();
  ASSERT_FALSE(log.empty());
  // The log is moved, not copied, so that the same file comes back at the end; a copy would have
  // another inode.
  const std::string aside = log + ".aside";
  fs::rename(log, aside);
  for (hf::Kind kind : hf::kKinds) {
    SCOPED_TRACE(hf::Name(kind));
    // Clears what the previous round planted. In the first round nothing is there, which
    // remove_all accepts without an error.
    fs::remove_all(log);
    hf::Make(kind, log);
    // A starting value that is not null, so that the null expected below can come only from
    // zrd_open_request having run.
    const char* first = "not read";
    // Run under a time limit because a plain open can block on a special file; a FIFO, for one,
    // waits until its other end is opened.
    ASSERT_TRUE(hf::EndsPromptly(
        [&] {
          zrd_record_open("https://example.com/");
          first = zrd_open_request(0);
          zrd_reset();
        },
        {log}));
    EXPECT_EQ(first, nullptr);
    // symlink_status looks at the entry itself and not at what a link leads to, so a log put in
    // place of the planted entry would be noticed.
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(log)));
  }
  fs::remove_all(log);
  fs::rename(aside, log);
  // With the real log back under its name, recording works again without a restart: the earlier
  // refusals did not switch the log off for good.
  zrd_record_open("https://example.com/");
  ASSERT_NE(zrd_open_request(0), nullptr);
  EXPECT_STREQ(zrd_open_request(0), "https://example.com/");
  zrd_reset();
}

// The open log's name taken by a file that is not the log (a second name of one of
// the user's files, a link to one, a new file someone made there): recording an
// open, loading a scenario and a reset (which empty the log) leave that file as it
// was and read nothing from it. The log is back with its name.
TEST(Desktop, AFileThatIsNotTheOpenLogAtItsNameIsLeftAlone) {
  const std::string log = zrd_open_log();
  ASSERT_FALSE(log.empty());
  const std::string aside = log + ".aside";
  const fs::path scenario = fs::path(::testing::TempDir()) / (std::to_string(getpid()) + "-empty.json");
  // An empty object is a valid scenario, so the load succeeds and the test sees just its effect on
  // the log.
  std::ofstream(scenario) << "{}";
  enum class Planted { SecondName, Link, NewFile };
  const struct {
    const char* name;
    std::function<void()> act;
  } acts[] = {
      {"an open recorded", [] { zrd_record_open("https://example.com/"); }},
      {"a scenario loaded", [&] { EXPECT_EQ(zrd_load_scenario(scenario.c_str()), 0) << zrd_last_error(); }},
      {"a reset", [] { zrd_reset(); }},
  };
  // Each way of taking the name is paired with each act, and the log is moved away and back every
  // time, so a pair does not depend on the one before.
  for (Planted planted : {Planted::SecondName, Planted::Link, Planted::NewFile}) {
    for (const auto& act : acts) {
      SCOPED_TRACE(std::string(act.name) + " with " +
                   (planted == Planted::SecondName ? "a second name of the user's file"
                    : planted == Planted::Link     ? "a link to the user's file"
                                                   : "a new file") +
                   " at the log's name");
      fs::rename(log, aside);
      // On the log's own file system, so that a second name can be made.
      const base::outsidetest::Outside user(planted == Planted::NewFile ? log : log + ".user");
      // A hard link shares the file's inode, so a write or truncation through the log's name would
      // change the user's file and show up in Unchanged.
      if (planted == Planted::SecondName) fs::create_hard_link(user.path, log);
      if (planted == Planted::Link) user.LinkFrom(log);
      act.act();
      // Null also after the act that records an open: the request must not have been written to
      // the planted file, nor may that file's text be read as a request.
      EXPECT_EQ(zrd_open_request(0), nullptr);
      EXPECT_TRUE(user.Unchanged());
      // The planted name is removed before the log is renamed back; removing a link or a second
      // name leaves the file it refers to.
      fs::remove(log);
      if (user.path != log) fs::remove(user.path);
      fs::rename(aside, log);
    }
  }
  zrd_record_open("https://example.com/");
  ASSERT_NE(zrd_open_request(0), nullptr);
  EXPECT_STREQ(zrd_open_request(0), "https://example.com/");
  zrd_reset();
  // The reset must still empty the real log, which shows that its care with planted files does not
  // keep it from doing so here.
  EXPECT_EQ(zrd_open_request(0), nullptr);
  fs::remove(scenario);
}

// The open log goes when the process that made it ends, however it ends; a copy of
// that process (forked) records into it and, ending, leaves it be.
TEST(Desktop, TheOpenLogGoesWithTheProcessThatMadeIt) {
  // In this style GoogleTest starts the program again for the child, so the child loads the
  // desktop afresh and makes a log of its own in the changed TMPDIR. A plain fork would carry the
  // parent's log along.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const base::TempDir tmp("zr-openlog");
  // Joins the names of the logs in the folder, so one call gives both the condition to wait for,
  // an empty string, and the text to print when it fails.
  auto logsIn = [&] {
    std::string names;
    for (const auto& e : fs::directory_iterator(tmp.path))
      if (e.path().filename().string().starts_with("zrd-open-")) names += e.path().filename().string() + " ";
    return names;
  };
  // The child's log, named on its error output: in the folder it was given.
  std::string made;
  // EXPECT_EXIT matches its text as a regular expression, so characters of the path with a meaning
  // there are escaped: "/tmp/a.b" becomes "/tmp/a\.b".
  for (char ch : (tmp.path / "zrd-open-").string()) {
    if (std::string_view("\\^$.|?*+()[]{}").find(ch) != std::string_view::npos) made += '\\';
    made += ch;
  }
  const char* const keep[] = {"TMPDIR", "ZRD_OPEN_LOG", "ZRD_OPEN_LOG_ID"};
  std::vector<std::optional<std::string>> kept;
  // The values are copied, because a later setenv may invalidate the pointer getenv returned. An
  // empty optional marks a variable that was not set, which is not the same as one set to nothing.
  for (const char* name : keep) {
    const char* v = std::getenv(name);
    kept.push_back(v ? std::optional<std::string>(v) : std::nullopt);
  }
  ::setenv("TMPDIR", tmp.path.c_str(), 1);
  ::unsetenv("ZRD_OPEN_LOG");
  ::unsetenv("ZRD_OPEN_LOG_ID");
  // The child (this program started again) made the log as it loaded the desktop.
  auto madeByTheChild = [] {
    const std::string log = zrd_open_log();
    zrd_record_open("https://example.com/");
    const char* first = zrd_open_request(0);
    // Death tests match the child's error output, so the result is printed there. It says
    // "recorded" when the request can be read back and the file exists under its name.
    std::fprintf(stderr, "log %s %s\n", log.c_str(), first && fs::exists(log) ? "recorded" : "missing");
  };
  // The three endings take away more of the process's own clean-up each time: exit runs its
  // handlers, _Exit skips them, and SIGKILL cannot be caught at all.
  EXPECT_EXIT((madeByTheChild(), std::exit(0)), ::testing::ExitedWithCode(0), made + ".* recorded");
  // The log is removed by another process after the maker's end, so its going has to be waited for
  // and not checked once.
  EXPECT_TRUE(base::waittest::WaitUntil([&] { return logsIn().empty(); })) << "after an exit: " << logsIn();
  EXPECT_EXIT((madeByTheChild(), std::_Exit(0)), ::testing::ExitedWithCode(0), made + ".* recorded");
  EXPECT_TRUE(base::waittest::WaitUntil([&] { return logsIn().empty(); })) << "after an _Exit: " << logsIn();
  EXPECT_EXIT((madeByTheChild(), ::raise(SIGKILL)), ::testing::KilledBySignal(SIGKILL), made + ".* recorded");
  EXPECT_TRUE(base::waittest::WaitUntil([&] { return logsIn().empty(); })) << "after a kill: " << logsIn();
  // Restored by setting or unsetting, as each was found, so programs started by later tests get
  // the environment this process had.
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (kept[i]) ::setenv(keep[i], kept[i]->c_str(), 1);
    else ::unsetenv(keep[i]);
  }
  // A copy of this process records into its log and leaves it be.
  const std::string log = zrd_open_log();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The copy ends with _exit, so it runs neither the exit handlers nor the rest of the test
  // program it inherited.
  if (child == 0) {
    zrd_record_open("from a child");
    ::_exit(0);
  }
  int status = 0;
  // Waiting for the child first guarantees that its record is written, and that its end has had
  // its chance to remove the log, before the checks below.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(fs::exists(log));
  ASSERT_NE(zrd_open_request(0), nullptr);
  EXPECT_STREQ(zrd_open_request(0), "from a child");
  zrd_reset();
}

// A signal to the process group of a program that made an open log (Ctrl-C, a
// terminal's hang-up, `timeout`) ends the program, and the log still goes: its
// watcher is in no group the signal reaches and ignores such signals anyway.
TEST(Desktop, TheOpenLogGoesAfterASignalToTheMakersGroup) {
  const base::TempDir tmp("zr-openlog-group");
  for (int sig : {SIGINT, SIGHUP, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    zrdtest::GroupOfItsOwn program(tmp.path.string(), "-*");
    ASSERT_TRUE(program.Started());
    // The log has to be seen before the signal is sent. Otherwise the wait for an empty folder
    // below could pass because no log had been made yet.
    ASSERT_TRUE(base::waittest::WaitUntil([&] { return !zrdtest::NamesStartingWith(tmp.path, "zrd-open-").empty(); }));
    EXPECT_TRUE(program.End(sig));
    EXPECT_TRUE(base::waittest::WaitUntil([&] { return zrdtest::NamesStartingWith(tmp.path, "zrd-open-").empty(); }))
        << "left: " << zrdtest::NamesStartingWith(tmp.path, "zrd-open-");
    // Leaves the folder without the previous program's report before the next round starts one.
    fs::remove(tmp.path / "report");
  }
}

// The open log's name taken by something else before its maker ends (a file made
// there, a second name of one of the user's files, a link to it): the watcher, which
// removes the log once the maker has ended, leaves what took the name as it was.
TEST(Desktop, WhatTookTheOpenLogsNameStaysWhenTheMakerEnds) {
  namespace ot = base::outsidetest;
  const base::TempDir tmp("zr-openlog-taken");
  // The watcher, whose parent ends at once, comes to this process: it can be waited for.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  enum class Taken { NewFile, SecondName, Link };
  for (Taken taken : {Taken::NewFile, Taken::SecondName, Taken::Link}) {
    SCOPED_TRACE(taken == Taken::NewFile      ? "a file made at the log's name"
                 : taken == Taken::SecondName ? "a second name of the user's file"
                                              : "a link to the user's file");
    zrdtest::GroupOfItsOwn program(tmp.path.string(), "-*");
    ASSERT_TRUE(program.Started());
    // The watcher makes the log: both are there once the program's maker is done.
    std::vector<pid_t> watcher;
    std::string name;
    // Both values are read together until neither is empty: the process ids of the children
    // besides the program, and the log's name in the folder.
    ASSERT_TRUE(base::waittest::WaitUntil([&] {
      watcher = zrdtest::ChildrenBut(program.Pid());
      name = zrdtest::NamesStartingWith(tmp.path, "zrd-open-");
      return !watcher.empty() && !name.empty();
    }));
    // Drops the separator after the name, leaving the file name itself. This counts on one log
    // being in the folder.
    name.pop_back();
    const std::string log = (tmp.path / name).string();
    fs::remove(log);
    // For a new file, the watched file sits at the log's own name. For the other two it lies
    // beside the log, on the same file system, as a hard link requires.
    const ot::Outside user(taken == Taken::NewFile ? log : (tmp.path / "users").string());
    if (taken == Taken::SecondName) fs::create_hard_link(user.path, log);
    if (taken == Taken::Link) user.LinkFrom(log);
    // The type is noted before the program ends, without following links, so the check after it
    // can tell a link left alone from one replaced or removed.
    const fs::file_type there = fs::symlink_status(log).type();
    EXPECT_TRUE(program.End(SIGKILL));
    // That something stays cannot be shown by polling. Once the watcher has been reaped it can do
    // nothing more, so the checks after this loop are final.
    for (pid_t pid : watcher) {
      // Retries a wait interrupted by a signal; other errors end the loop.
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    EXPECT_EQ(fs::symlink_status(log).type(), there) << "the name is left to what took it";
    EXPECT_TRUE(user.Unchanged());
    fs::remove(log);
    fs::remove(user.path);
    fs::remove(tmp.path / "report");
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// A process the log's maker started outlives it (the stand-in `open`, the program
// relaunched with the maker's environment), and the log goes with the maker. A file
// of someone else's made at its name since can take its inode number, but it was made
// at another time: the late process records nothing into it and reads nothing from
// it. The log it was handed, still there, it records into and reads. An identity
// handed down without the time the log was made tells the log from no other file:
// nothing is recorded.
TEST(Desktop, ALateRecorderUsesOnlyTheLogItWasHanded) {
  // Started afresh, so the recorder takes the log from its environment as it loads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const base::TempDir tmp("zr-openlog-late");
  const std::string log = zrd_open_log();
  const char* handed = std::getenv("ZRD_OPEN_LOG_ID");
  ASSERT_FALSE(log.empty());
  ASSERT_NE(handed, nullptr);
  // Copied at once, because the rows below overwrite the variable this pointer refers to.
  const std::string logID = handed;
  const std::string theirsAt = (tmp.path / fs::path(log).filename()).string();
  const base::outsidetest::Outside theirs(theirsAt, "their own data\n", 0644);
  // Ordinary stat gives no creation time on Linux, and that time is what tells two files with the
  // same inode number apart.
  struct statx sx {};
  ASSERT_EQ(::statx(AT_FDCWD, theirsAt.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &sx), 0);
  // The mask reports which fields were filled in. Without a creation time the identity built below
  // would mean nothing.
  ASSERT_TRUE(sx.stx_mask & STATX_BTIME) << "the file system keeps no time a file was made";
  // An identity reads device:inode:seconds:nanoseconds. statx gives the device in two parts, so
  // makedev joins them into the single number used here.
  const std::string devIno =
      std::to_string(makedev(sx.stx_dev_major, sx.stx_dev_minor)) + ":" + std::to_string(sx.stx_ino);
  // The log that had that inode number, made a second before their file.
  const std::string goneLog =
      devIno + ":" + std::to_string(sx.stx_btime.tv_sec - 1) + ":" + std::to_string(sx.stx_btime.tv_nsec);
  const struct {
    const char* name;
    // The path and identity handed down. The last row cuts the real identity at its second colon,
    // so "5:77:900:3" would become "5:77", with no time in it.
    std::string path, id;
    bool recorded;
  } rows[] = {
      {"the log it was handed, still there", log, logID, true},
      {"someone else's file at the log's name, with its inode number, made since", theirsAt, goneLog, false},
      {"the same, the log handed down without the time it was made", theirsAt, devIno, false},
      {"the log it was handed, without the time it was made", log, logID.substr(0, logID.find(':', logID.find(':') + 1)),
       false},
  };
  const char* const keep[] = {"ZRD_OPEN_LOG", "ZRD_OPEN_LOG_ID"};
  const std::string kept[] = {log, logID};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Empties this process's log, so a request found after the row was recorded in that row.
    zrd_reset();
    ::setenv("ZRD_OPEN_LOG", row.path.c_str(), 1);
    ::setenv("ZRD_OPEN_LOG_ID", row.id.c_str(), 1);
    auto late = [] {
      zrd_record_open("https://late.example/request");
      const char* read = zrd_open_request(0);
      std::fprintf(stderr, "read: %s\n", read ? read : "nothing");
    };
    EXPECT_EXIT((late(), std::exit(0)), ::testing::ExitedWithCode(0),
                row.recorded ? "read: https://late\\.example/request" : "read: nothing");
    // Put back before the results are read and before the next row, so the variables again name
    // this process's own log.
    for (std::size_t i = 0; i < std::size(keep); ++i) ::setenv(keep[i], kept[i].c_str(), 1);
    EXPECT_TRUE(theirs.Unchanged());
    // Read from this process's log, not the recorder's: in the first row both have the same file,
    // and in the others nothing may have arrived here.
    const char* recorded = zrd_open_request(0);
    if (row.recorded) EXPECT_STREQ(recorded, "https://late.example/request");
    else EXPECT_EQ(recorded, nullptr) << recorded;
  }
  zrd_reset();
}

// A process killed the moment it knows an entry of its own is made (the open log's
// file, a folder of its own such as the web host's): the entry still goes, since its
// watcher made it and was there before it.
TEST(Desktop, AnEntryOfItsOwnGoesWhenItsMakerIsKilledTheMomentItIsMade) {
  // Forked, so the child makes its entry in this very folder.
  GTEST_FLAG_SET(death_test_style, "fast");
  const base::TempDir tmp("zr-own-killed");
  struct Row {
    const char* prefix;
    // Names of folders to make inside the new one, ended by a null pointer because just the
    // array's start is passed on. The first row holds the terminator alone.
    std::vector<const char*> inside;
  };
  const Row rows[] = {{"zr-own-", {nullptr}}, {"zr-webkit-", {"files", nullptr}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.prefix);
    // Runs in the forked child, so neither the changed TMPDIR nor the hook reaches the parent.
    auto killedOnceMade = [&] {
      ::setenv("TMPDIR", tmp.path.c_str(), 1);
      // The hook is called once the entry exists, and the child kills itself inside it, before the
      // call that made the entry can return. The printed path proves that the entry was made.
      zrd_set_own_entry_made_hook([](const char* path) {
        std::fprintf(stderr, "made %s\n", path);
        ::raise(SIGKILL);
      });
      (void)zrd_own_temporary_folder(row.prefix, row.inside.data());
    };
    // The exit(0) is reached only if the hook did not run, and then the expected SIGKILL is
    // missing and the check fails.
    EXPECT_EXIT((killedOnceMade(), std::exit(0)), ::testing::KilledBySignal(SIGKILL),
                "made " + tmp.path.string() + "/" + row.prefix);
    // The wait covers a folder with something inside as well: the second row's entry has to go
    // together with its "files" folder.
    EXPECT_TRUE(base::waittest::WaitUntil([&] { return zrdtest::NamesStartingWith(tmp.path, row.prefix).empty(); }))
        << "left: " << zrdtest::NamesStartingWith(tmp.path, row.prefix);
  }
}

// The temporary folder is held as it was at its first use: once its path is swapped
// for a link to a folder outside (the folder renamed aside, or deleted), a folder of
// the process's own is made in the folder held, or not at all, never where the link
// leads.
TEST(Desktop, AFolderOfItsOwnIsMadeInTheTemporaryFolderHeld) {
  const char* before = std::getenv("TMPDIR");
  // Copied before TMPDIR is changed, since setenv may invalidate the pointer.
  const std::optional<std::string> kept = before ? std::optional<std::string>(before) : std::nullopt;
  const base::TempDir top("zr-own-folder"), outside("zr-own-folder-outside");
  for (bool deleted : {false, true}) {
    SCOPED_TRACE(deleted ? "the temporary folder deleted" : "the temporary folder renamed aside");
    // Each round uses a new path, so its first call takes hold of a fresh folder and not of the
    // one the previous round swapped out.
    const fs::path tmp = top.path / (deleted ? "tmp-deleted" : "tmp-aside"), aside = top.path / "aside";
    fs::create_directory(tmp);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    // This first use makes the process take hold of the folder; the swap after it is what the
    // second call must withstand.
    const char* first = zrd_own_temporary_folder("zr-own-", nullptr);
    ASSERT_NE(first, nullptr);
    if (deleted) fs::remove_all(tmp);
    else fs::rename(tmp, aside);
    fs::create_directory_symlink(outside.path, tmp);
    const char* second = zrd_own_temporary_folder("zr-own-", nullptr);
    EXPECT_EQ(base::outsidetest::NamesIn(outside.path.string()), "") << "nothing is made where the link leads";
    if (deleted) {
      // A deleted folder can still be held open but takes no new entries, so the call has to give
      // up and not fall back on the path.
      EXPECT_EQ(second, nullptr);
    } else {
      ASSERT_NE(second, nullptr);
      // The returned path may lead through the swapped name, so just its last part is used, looked
      // up in the folder that was moved aside.
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(aside / fs::path(second).filename())));
      fs::remove_all(aside);
    }
    // Removes the link itself; the outside folder it leads to stays.
    fs::remove(tmp);
  }
  if (kept) ::setenv("TMPDIR", kept->c_str(), 1);
  else ::unsetenv("TMPDIR");
}

TEST(Desktop, ScenarioFieldsAndSchedule) {
  fs::path p = fs::path(::testing::TempDir()) / (std::to_string(getpid()) + "-fields.json");
  // The modifiers start at 524320, which is 0x80020, and a change to 0 after no delay follows. The
  // check for 0 below shows that a scheduled change overrides the starting value.
  std::ofstream(p) << R"({
    "modifiers": 524320, "modifierSchedule": [{"after": 0, "flags": 0}],
    "apps": [{"name": "Notes", "bundleId": "n", "pid": 1, "frontmost": true,
              "elements": [{"role": "AXTextField", "value": "hello world", "frame": [0, 0, 100, 10],
                            "focused": true, "selection": [6, 5], "mode": "ignoresWrites", "advance": 5}]}]})";
  ASSERT_EQ(zrd_load_scenario(p.c_str()), 0) << zrd_last_error();
  EXPECT_EQ(zrd_focused(), 1u);
  EXPECT_EQ(zrd_field_mode(1), zrd_field_ignores_writes);
  const char* sel = nullptr;
  ASSERT_EQ(zrd_selected_text(1, &sel), 1);
  EXPECT_STREQ(sel, "world");
  double b[4];
  ASSERT_EQ(zrd_bounds_for_range(1, 6, 5, b), 1);
  // The scenario sets 5 points a character in place of the default 8: offset 6 starts at 6 * 5 =
  // 30, and five characters are 25 wide.
  EXPECT_EQ(b[0], 30);
  EXPECT_EQ(b[2], 25);
  EXPECT_EQ(zrd_modifiers(), 0u);
  // The range would end at 1 + 5 = 6 in a value of 2 units. The scenario is refused, where the
  // direct call would just return 0.
  std::ofstream(p) << R"({"apps": [{"pid": 1, "elements": [{"value": "ab", "selection": [1, 5]}]}]})";
  EXPECT_EQ(zrd_load_scenario(p.c_str()), -1);
  EXPECT_NE(std::string(zrd_last_error()).find("\"selection\""), std::string::npos) << zrd_last_error();
  std::ofstream(p) << R"({"apps": [{"pid": 1, "elements": [{"mode": "readOnly"}]}]})";
  EXPECT_EQ(zrd_load_scenario(p.c_str()), -1);
  EXPECT_NE(std::string(zrd_last_error()).find("\"mode\""), std::string::npos) << zrd_last_error();
  fs::remove(p);
  zrd_reset();
}

TEST(Desktop, ScenarioDisplayDetailsDockAndAppearance) {
  fs::path p = fs::path(::testing::TempDir()) / (std::to_string(getpid()) + "-looks.json");
  // Display 5 leaves out rotation, builtin and name to check their defaults. The accent has
  // components below 0 and above 1, which must come through without clamping.
  std::ofstream(p) << R"({
    "displays": [{"id": 4, "bounds": [0, 0, 800, 600], "rotation": 89.5, "builtin": true, "name": "Panel"},
                 {"id": 5, "bounds": [800, 0, 640, 480]}],
    "dock": {"edge": "left", "size": 48},
    "appearance": {"dark": true, "darkAccent": [1.2, 0.5, -0.1, 1], "reduceMotion": true, "increaseContrast": true}})";
  ASSERT_EQ(zrd_load_scenario(p.c_str()), 0) << zrd_last_error();
  double rotation = 0, size = 0;
  int builtin = 0;
  const char* name = nullptr;
  ASSERT_EQ(zrd_display_info(4, &rotation, &builtin, &name), 1);
  EXPECT_EQ(rotation, 89.5);
  EXPECT_EQ(builtin, 1);
  EXPECT_STREQ(name, "Panel");
  // The variables still hold display 4's values, so the checks below pass only if the call writes
  // the defaults over them.
  ASSERT_EQ(zrd_display_info(5, &rotation, &builtin, &name), 1);
  EXPECT_EQ(rotation, 0);
  EXPECT_EQ(builtin, 0);
  EXPECT_STREQ(name, "");
  // An unknown display answers 0 when asked about but -1 when set, so the two calls cannot share
  // one test for failure.
  EXPECT_EQ(zrd_display_info(6, &rotation, &builtin, &name), 0);
  EXPECT_EQ(zrd_set_display_info(6, 0, 0, "x"), -1);
  EXPECT_EQ(zrd_dock(&size), zrd_dock_left);
  EXPECT_EQ(size, 48);
  EXPECT_EQ(zrd_dark(), 1);
  double accent[4];
  zrd_accent(1, accent);
  EXPECT_EQ(std::vector<double>(accent, accent + 4), (std::vector<double>{1.2, 0.5, -0.1, 1}));
  int flags[3];
  zrd_accessibility(&flags[0], &flags[1], &flags[2]);
  // The middle flag was not in the scenario and must stay 0, which also shows that the two given
  // flags did not land in the wrong place.
  EXPECT_EQ(std::vector<int>(flags, flags + 3), (std::vector<int>{1, 0, 1}));

  // A reset brings back a light desktop without a Dock or displays.
  zrd_reset();
  EXPECT_EQ(zrd_dark(), 0);
  // The size may be left out by passing null.
  EXPECT_EQ(zrd_dock(nullptr), zrd_dock_none);
  zrd_accessibility(&flags[0], &flags[1], &flags[2]);
  EXPECT_EQ(flags[0] + flags[1] + flags[2], 0);
  std::ofstream(p) << R"({"dock": {"edge": "top"}})";
  EXPECT_EQ(zrd_load_scenario(p.c_str()), -1);
  EXPECT_NE(std::string(zrd_last_error()).find("\"edge\""), std::string::npos) << zrd_last_error();
  fs::remove(p);
  zrd_reset();
}

}  // namespace

namespace {

// A tap that queues what it is offered, answered by the test.
std::vector<std::pair<uint64_t, zrd_event>> offered;
// Stores a copy of the event, so a test can look at it, change it and answer after this callback
// has returned. The context pointer is not needed, as the queue is global.
void Offer(void*, uint64_t number, const zrd_event* e) { offered.push_back({number, *e}); }

// Follows five events through a tap that is attached, disabled, enabled again and detached,
// answering by hand so that the moments while an answer is due can be checked.
TEST(Desktop, TheTapSeesWhatItAsksForWhileEnabled) {
  zrd_reset();
  offered.clear();
  int ctx = 0;
  // The mask has one bit for each event type wanted, and the address of ctx names this tap in the
  // later calls.
  zrd_tap_attach(&ctx, (1u << zrd_event_key_down) | (1u << zrd_event_flags_changed), Offer);
  EXPECT_EQ(zrd_tap_enabled(), 1);
  auto inject = [](uint32_t type, int64_t key) {
    zrd_event e{};
    e.type = type;
    e.keycode = key;
    return zrd_inject(&e);
  };
  const uint64_t down = inject(zrd_event_key_down, 4);
  inject(zrd_event_key_up, 4);  // not asked for
  EXPECT_EQ(zrd_wait_idle(0), 0) << "the key-down waits for the tap's answer";
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_EQ(offered[0].first, down);
  // A changed copy goes back as the answer: key 5 instead of 4, which the delivered list below
  // must show.
  zrd_event changed = offered[0].second;
  changed.keycode = 5;
  zrd_tap_answer(down, &changed);
  zrd_tap_answer(down, nullptr);  // a second answer is ignored
  EXPECT_EQ(zrd_wait_idle(0), 1);

  zrd_tap_set_enabled(&ctx, 0);
  inject(zrd_event_key_down, 6);  // a disabled tap sees nothing
  // The notice reaches the tap although the tap is disabled and its mask did not ask for this
  // type; otherwise a tap could not learn that it has been turned off.
  const uint64_t notice = inject(ZRD_TAP_DISABLED_BY_USER_INPUT, 0);
  ASSERT_EQ(offered.size(), 2u);
  EXPECT_EQ(offered[1].first, notice);
  zrd_tap_set_enabled(&ctx, 1);
  zrd_tap_answer(notice, &offered[1].second);
  const uint64_t swallowed = inject(zrd_event_flags_changed, 58);
  // A null answer swallows the event. It stays in the stream, marked as swallowed.
  zrd_tap_answer(swallowed, nullptr);

  std::vector<int> outcomes;
  std::vector<int64_t> keys;
  zrd_event e{};
  int o = 0;
  for (size_t n = 0; zrd_delivered(n, &e, &o); ++n) {
    outcomes.push_back(o);
    keys.push_back(e.keycode);
  }
  // In order: the key-down passed with its changed key, the key-up outside the mask, the key-down
  // while disabled, the notice passed unchanged, and the flags change swallowed.
  EXPECT_EQ(outcomes, (std::vector<int>{zrd_passed, zrd_untapped, zrd_untapped, zrd_passed, zrd_swallowed}));
  EXPECT_EQ(keys, (std::vector<int64_t>{5, 4, 6, 0, 58})) << "the event the tap returned is the one delivered";

  // The tap outlives a reset; answers for events before it are dropped.
  const uint64_t before = inject(zrd_event_key_down, 7);
  zrd_reset();
  EXPECT_EQ(zrd_tap_enabled(), 1);
  // This event went with the reset while its answer was due. The late answer must find nothing and
  // add nothing to the new stream.
  zrd_tap_answer(before, nullptr);
  EXPECT_EQ(zrd_stream_length(), 0u);
  // A reset keeps the tap, so it has to be detached here: ctx is a local, and its address would be
  // stale once the test returns.
  zrd_tap_detach(&ctx);
  EXPECT_EQ(zrd_tap_enabled(), -1);
  zrd_reset();
}

}  // namespace

TEST(Desktop, TextLayoutAndRanges) {
  zrd_reset();
  ASSERT_EQ(zrd_add_app("Notes", "n", 1, 1), 0);
  // Two lines 10 high, 8 points a character; "😀" is one box of two UTF-16 units.
  uint64_t f = zrd_add_element(1, 0, "AXTextArea", 10, 20, 100, 40);
  // In UTF-16 units: a is 0, b is 1, the emoji 2 and 3, the line break 4, c is 5 and d is 6, seven
  // in all.
  zrd_set_text(f, "AXValue", "ab\xF0\x9F\x98\x80\ncd");
  zrd_set_line_height(f, 10);
  int64_t loc = -1, len = -1;
  // The point is 17 across and 5 down from the field's corner. 17 / 8 falls in the third box of
  // the first line, which is the emoji.
  ASSERT_EQ(zrd_char_at(f, 27, 25, &loc, &len), 1);
  EXPECT_EQ(loc, 2);
  EXPECT_EQ(len, 2) << "a pair is one character";
  ASSERT_EQ(zrd_char_at(f, 90, 35, &loc, &len), 1) << "beside a line: its nearest character";
  EXPECT_EQ(loc, 6);
  ASSERT_EQ(zrd_char_at(f, 12, 55, &loc, &len), 1) << "below the text: the nearest character";
  EXPECT_EQ(loc, 5);
  double b[4];
  ASSERT_EQ(zrd_bounds_for_range(f, 1, 6, b), 1);
  // The first line gives 18 to 34 and the second 10 to 26, so the union runs from 10 to 34, 24
  // wide, over two lines of 10.
  EXPECT_EQ(std::vector<double>(b, b + 4), (std::vector<double>{10, 20, 24, 20})) << "the union over both lines";
  const char* text = nullptr;
  ASSERT_EQ(zrd_string_for_range(f, 4, 3000, &text), 1);
  EXPECT_STREQ(text, "\ncd") << "cut at the value's end";
  // Offset 8 is past the end at 7, which is refused, while a range that merely ends too late is
  // cut.
  EXPECT_EQ(zrd_string_for_range(f, 8, 1, &text), 0);
  uint64_t empty = zrd_add_element(1, 0, "AXTextArea", 0, 100, 10, 10);
  EXPECT_EQ(zrd_char_at(empty, 1, 101, &loc, &len), 0);

  // Relaunching moves the application, its elements and the frontmost flag.
  ASSERT_EQ(zrd_relaunch_app(1, 2), 0);
  EXPECT_EQ(zrd_frontmost_pid(), 2);
  EXPECT_EQ(zrd_element_pid(f), 2);
  // Pid 1 no longer exists after the move, so it cannot be relaunched again.
  EXPECT_EQ(zrd_relaunch_app(1, 3), -1);
  zrd_reset();
}

// Positions in a web area are pairs of a paragraph element and a UTF-16 offset in it. The test
// walks them across two paragraphs and takes text, bounds and words from them.
TEST(Desktop, WebAreaPositions) {
  zrd_reset();
  ASSERT_EQ(zrd_add_app("Browser", "b", 1, 1), 0);
  uint64_t area = zrd_add_element(1, 0, "AXWebArea", 0, 0, 500, 500);
  uint64_t group = zrd_add_element(1, area, "AXGroup", 0, 0, 500, 500);
  uint64_t p1 = zrd_add_element(1, group, "AXStaticText", 0, 0, 400, 20);
  // The two bytes are a no-break space, one UTF-16 unit, so the paragraph has 7 units and its last
  // character is at offset 6.
  zrd_set_text(p1, "AXValue", "one\xC2\xA0two");
  uint64_t p2 = zrd_add_element(1, group, "AXStaticText", 0, 30, 400, 20);
  zrd_set_text(p2, "AXValue", "end");
  EXPECT_EQ(zrd_web_area(group), area);
  EXPECT_EQ(zrd_web_area(area), area);
  uint64_t para = 0;
  int64_t off = -1;
  // The text ends at 7 * 8 = 56, but the paragraph's frame is 400 wide, so x = 300 is still inside
  // it.
  ASSERT_EQ(zrd_web_position_at(area, 300, 5, &para, &off), 1) << "the margin answers the nearest character";
  EXPECT_EQ(para, p1);
  EXPECT_EQ(off, 6);
  uint64_t np = 0;
  int64_t no = -1;
  // Offset 7, just past the last character, is a stop of its own between paragraphs. The step
  // after it goes to the start of the next one.
  ASSERT_EQ(zrd_web_next(area, p1, 6, &np, &no), 1);
  EXPECT_EQ(np, p1);
  EXPECT_EQ(no, 7);
  ASSERT_EQ(zrd_web_next(area, p1, 7, &np, &no), 1);
  EXPECT_EQ(np, p2);
  EXPECT_EQ(no, 0);
  EXPECT_EQ(zrd_web_next(area, p2, 2, &np, &no), 0) << "the page's last character";
  // The answer is 0 because the first position given comes after the second in the page.
  EXPECT_EQ(zrd_web_order(area, p2, 0, p1, 3), 0);
  const char* text = nullptr;
  // The ends are given backwards. Put in order they run from offset 2 of the first paragraph up
  // to, but not including, offset 1 of the second, with a line break between paragraphs.
  ASSERT_EQ(zrd_web_text(area, p2, 1, p1, 2, &text), 1);
  EXPECT_STREQ(text, "e\xC2\xA0two\ne") << "either order, no-break spaces kept";
  double b[4];
  ASSERT_EQ(zrd_web_bounds(area, p1, 4, p1, 7, b), 1);
  // Offsets 4 to 7 are "two": 4 * 8 = 32 across and 3 * 8 = 24 wide.
  EXPECT_EQ(std::vector<double>(b, b + 4), (std::vector<double>{32, 0, 24, 20}));
  int64_t s = -1, e = -1;
  ASSERT_EQ(zrd_web_word(area, p1, 5, &s, &e), 1);
  EXPECT_EQ(s, 4);
  EXPECT_EQ(e, 7);
  ASSERT_EQ(zrd_web_word(area, p1, 3, &s, &e), 1) << "from a space: the word to the right";
  EXPECT_EQ(s, 4);
  EXPECT_EQ(zrd_web_position_at(area, 450, 5, &para, &off), 0) << "outside every paragraph";
  EXPECT_EQ(zrd_web_text(group, p1, 0, p1, 1, &text), 0) << "not a web area";
  zrd_reset();
}

namespace {

// The flag that makes key 8 a copy and key 9 a paste in the tests below.
constexpr uint64_t kEditCommand = 0x100000;

// Posts a key-down and its key-up with the flags.
void PostKey(int64_t keycode, uint64_t flags) {
  for (uint32_t type : {uint32_t(zrd_event_key_down), uint32_t(zrd_event_key_up)}) {
    zrd_event e{};
    e.type = type;
    e.keycode = keycode;
    e.flags = flags;
    zrd_post(&e);
  }
}

// The general pasteboard's first plain text, if any.
std::optional<std::string> PasteboardText() {
  for (size_t i = 0, n = zrd_pasteboard_item_count(); i < n; ++i) {
    const uint8_t* bytes = nullptr;
    size_t length = 0;
    // The bytes are copied into a string with their length, so the result outlives the
    // pasteboard's next change and may hold zero bytes.
    if (zrd_pasteboard_data(i, "public.utf8-plain-text", &bytes, &length))
      return std::string(reinterpret_cast<const char*>(bytes), length);
  }
  return std::nullopt;
}

// Replaces the pasteboard with one item holding all the given types. Tests that count changes read
// the change count after this call, so that its own writes are left out.
void SetPasteboard(const std::vector<std::pair<std::string, std::string>>& types) {
  zrd_pasteboard_clear();
  const size_t item = zrd_pasteboard_add_item();
  for (const auto& [type, bytes] : types) zrd_pasteboard_set_data(item, type.c_str(), bytes.data(), bytes.size());
}

// Polls until the condition holds or 20 seconds have passed, on a clock that is not set back. The
// last check after the loop catches a condition that came true during the final sleep.
template <typename F>
bool EditWaitFor(F done) {
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20); std::chrono::steady_clock::now() < end;)
    if (done()) return true;
    else std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return done();
}

// A reset desktop whose frontmost application (pid 1) has the focused field holding
// value with the range selected.
uint64_t FocusedField(const char* value, int64_t loc, int64_t len) {
  zrd_reset();
  // EXPECT and not ASSERT, because GoogleTest's fatal checks return without a value and so cannot
  // stand in a function that returns one.
  EXPECT_EQ(zrd_add_app("Notes", "n", 1, 1), 0);
  const uint64_t f = zrd_add_element(1, 0, "AXTextArea", 10, 20, 300, 16);
  zrd_set_text(f, "AXValue", value);
  EXPECT_EQ(zrd_set_selection(f, loc, len), 1);
  zrd_set_focus(f);
  return f;
}

std::string FieldValue(uint64_t f) {
  // Starts as an empty string, so a failed read gives empty text instead of building a string from
  // null.
  const char* v = "";
  zrd_element_text(f, "AXValue", &v);
  return v;
}

}  // namespace

// A copy that should not happen is caught by a real one made after it: once the real
// one's text is there, exactly one copy has written the pasteboard.
TEST(Desktop, CommandCCopiesTheFrontmostFieldsSelectionUnlessItShouldNot) {
  struct Case {
    const char* name;
    std::function<void(uint64_t field)> setup;
    uint64_t flags;
  };
  const Case cases[] = {
      {"the field copies its selection", [](uint64_t) {}, kEditCommand},
      {"a field that ignores copying", [](uint64_t) { zrd_set_copy(zrd_copy_ignored, 0); }, kEditCommand},
      {"no selection", [](uint64_t f) { zrd_set_selection(f, 2, 0); }, kEditCommand},
      {"Command with Shift is another command", [](uint64_t) {}, kEditCommand | 0x20000},
      {"C without Command is typing", [](uint64_t) {}, 0},
      {"the focused field is not the frontmost application's", [](uint64_t) { zrd_set_frontmost(2); }, kEditCommand},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The selection starts at 6, after "hello ", and covers the two Chinese characters at one unit
    // each. "world" then starts at 9, which the real copy below selects.
    const uint64_t f = FocusedField("hello 词典 world", 6, 2);
    ASSERT_EQ(zrd_add_app("Mail", "m", 2, 0), 0);
    SetPasteboard({{"public.png", "PNG"}});
    // Taken after the pasteboard is prepared, so the differences below count copies alone.
    const int64_t before = zrd_pasteboard_change_count();
    c.setup(f);
    PostKey(8, c.flags);
    if (std::string(c.name) == "the field copies its selection") {
      ASSERT_TRUE(EditWaitFor([] { return PasteboardText() == "词典"; }));
      EXPECT_EQ(zrd_pasteboard_change_count() - before, 1);
      // The copy leaves its text alone on one item.
      EXPECT_EQ(zrd_pasteboard_item_count(), 1u);
      EXPECT_STREQ(zrd_pasteboard_type(0, 0), "public.utf8-plain-text");
      EXPECT_EQ(zrd_pasteboard_type(0, 1), nullptr);
      continue;
    }
    // The real copy.
    zrd_set_copy(zrd_copy_answers, 0);
    // Undoes what a row's setup may have changed, as does the line before it, so the real copy can
    // work in each row.
    zrd_set_frontmost(1);
    ASSERT_EQ(zrd_set_selection(f, 9, 5), 1);
    PostKey(8, kEditCommand);
    ASSERT_TRUE(EditWaitFor([] { return PasteboardText() == "world"; }));
    // Had the first key press copied as well, the difference would be 2, even though its text has
    // since been replaced.
    EXPECT_EQ(zrd_pasteboard_change_count() - before, 1);
  }
  zrd_reset();
}

TEST(Desktop, ACopyArrivesAfterTheDelayAndAResetDropsIt) {
  FocusedField("hello world", 0, 5);
  SetPasteboard({{"public.utf8-plain-text", "mine"}});
  zrd_set_copy(zrd_copy_answers, 0.3);
  // Taken before the keys are posted, so the measured time cannot come out shorter than the delay.
  const auto start = std::chrono::steady_clock::now();
  PostKey(8, kEditCommand);
  ASSERT_TRUE(EditWaitFor([] { return PasteboardText() == "hello"; }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));

  // A reset while a copy waits: the copy made after it is the only one that lands.
  SetPasteboard({{"public.utf8-plain-text", "mine"}});
  const int64_t before = zrd_pasteboard_change_count();
  PostKey(8, kEditCommand);
  // Resets the desktop while the copy of "hello" is still waiting, then builds a new field whose
  // text differs from it.
  FocusedField("later", 0, 5);
  zrd_set_copy(zrd_copy_answers, 0.6);  // lands after the dropped one would have
  PostKey(8, kEditCommand);
  ASSERT_TRUE(EditWaitFor([] { return PasteboardText() == "later"; }));
  // The count was read before the reset and still differs by 1, so the reset itself neither
  // restarts nor raises it.
  EXPECT_EQ(zrd_pasteboard_change_count() - before, 1);
  zrd_reset();
}

TEST(Desktop, CommandVPastesThePasteboardsPlainTextOverTheSelectionInAnyMode) {
  struct Case {
    const char* name;
    int mode;
    std::vector<std::pair<std::string, std::string>> pasteboard;
    std::string after;
    int64_t caret;
  };
  // The selection covers "world", units 3 to 8, so the caret ends at 3 + 5 = 8 for "there" and 3 +
  // 1 = 4 for "词". The second row puts HTML first, which the paste must pass over for the plain
  // text.
  const Case cases[] = {
      {"plain text replaces the selection", zrd_field_normal, {{"public.utf8-plain-text", "there"}}, "hi there!", 8},
      {"a field ignoring accessibility writes still takes typing", zrd_field_ignores_writes,
       {{"public.html", "<b>x</b>"}, {"public.utf8-plain-text", "词"}}, "hi 词!", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t f = FocusedField("hi world!", 3, 5);
    zrd_set_field_mode(f, c.mode);
    SetPasteboard(c.pasteboard);
    PostKey(9, kEditCommand);
    // The paste may land after the posting call returns, so the test waits for any change first
    // and then compares, which gives a clear message when the wrong text arrives.
    ASSERT_TRUE(EditWaitFor([&] { return FieldValue(f) != "hi world!"; }));
    EXPECT_EQ(FieldValue(f), c.after);
    int64_t loc = -1, len = -1;
    ASSERT_EQ(zrd_selection(f, &loc, &len), 1);
    // The explicit int64_t gives both pairs the same type for the comparison.
    EXPECT_EQ(std::pair(loc, len), std::pair(c.caret, int64_t(0)));
  }
  zrd_reset();
}
