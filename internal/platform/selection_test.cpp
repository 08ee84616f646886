/*
 * Runs the selection code against a simulated desktop whose fields, delays, errors and modifier
 * keys the tests set. The fixture gives each test a fresh desktop with accessibility allowed and
 * one application, and Field adds a focused text field to it. Results are checked on both sides:
 * what the functions return, and what the desktop recorded as field values, delivered events and
 * window calls.
 */
#include "internal/platform/selection.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "standin/desktop/desktop.h"

namespace zindrel::platform {
namespace {

class Selected : public ::testing::Test {
 protected:
  void SetUp() override {
    auto st = ensureLoaded();
    ASSERT_TRUE(st) << st.error().Message();
    // The reset goes first so that the permission and the application set up after it remain.
    // Field attaches its elements to the application through the same number, 10.
    zrd_reset();
    zrd_set_permission(zrd_permission_accessibility, 1);
    ASSERT_EQ(zrd_add_app("Notes", "org.example.notes", 10, 1), 0);
  }
  void TearDown() override { zrd_reset(); }

  // A focused field at (100, 50), 300 × 20, characters 8 points apart.
  static std::uint64_t Field(const char* value, std::int64_t loc, std::int64_t len, int mode = zrd_field_normal) {
    std::uint64_t f = zrd_add_element(10, 0, "AXTextField", 100, 50, 300, 20);
    zrd_set_text(f, "AXValue", value);
    // A negative len leaves the field without a selection of its own.
    if (len >= 0) {
      EXPECT_EQ(zrd_set_selection(f, loc, len), 1);
    }
    zrd_set_field_mode(f, mode);
    zrd_set_focus(f);
    return f;
  }
  // Asks the desktop directly instead of the accessibility calls under test, so a field that hides
  // its value from them can still be checked.
  static std::string Value(std::uint64_t f) {
    const char* v = "";
    zrd_element_text(f, "AXValue", &v);
    return v;
  }
};

TEST_F(Selected, ReadsTheWordAndItsBox) {
  Field("hello 词典 world", 6, 2);
  auto s = FocusedSelection();
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(s->Text, "词典");
  // Six characters come before the selection, so x is 100 + 6 × 8 = 148, and two selected
  // characters make the width 16.
  EXPECT_EQ(s->Rect, (core::Rect{148, 50, 16, 20}));
}

TEST_F(Selected, NoRangeGivesAZeroBox) {
  std::uint64_t f = Field("hello world", 0, 5);
  // Only the range attribute fails here, which shows that the text does not depend on it.
  zrd_set_error(f, "AXSelectedTextRange", -25205);
  auto s = FocusedSelection();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Text, "hello");
  EXPECT_EQ(s->Rect, core::Rect{});
  // An empty selection is no error.
  zrd_set_error(f, "AXSelectedTextRange", 0);
  zrd_set_selection(f, 3, 0);
  s = FocusedSelection();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Text, "");
  // A caret still has a place: x is 100 + 3 × 8 = 124 with width 0, unlike the all-zero box above.
  EXPECT_EQ(s->Rect, (core::Rect{124, 50, 0, 20}));
}

TEST_F(Selected, NoFocusIsAnError) {
  auto s = FocusedSelection();
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(ErrNoFocus));
  EXPECT_EQ(s.error().Message(), "没有输入焦点");
  EXPECT_FALSE(ReplaceSelection("x"));
  // A focused element that answers too slowly counts as none.
  std::uint64_t f = Field("slow", 0, 4);
  // The delay is longer than the 0.25 s messaging timeout set in focusedElement.
  zrd_set_delay(f, 0.4);
  EXPECT_FALSE(FocusedSelection());
}

TEST_F(Selected, ReplacingTellsWhetherTheFieldChanged) {
  struct Case {
    const char* name;
    const char* value;
    std::int64_t loc, len;
    int mode;
    const char* with;
    bool changed;
    std::string after;  // the field's value afterwards
  };
  // The cases separate the two signs of a change. A normal write alters the value; with a hidden
  // value, or "world" written over "world", only the moved selection range tells. Text that is not
  // valid UTF-8 must leave the field as it was.
  const Case cases[] = {
      {"normal field", "hello world", 6, 5, zrd_field_normal, "词典", true, "hello 词典"},
      {"field that ignores the write", "hello world", 6, 5, zrd_field_ignores_writes, "there", false, "hello world"},
      {"value unreadable, write taken", "hello world", 6, 5, zrd_field_value_unreadable, "there", true,
       "hello there"},
      {"same text, caret moved", "hello world", 6, 5, zrd_field_normal, "world", true, "hello world"},
      {"invalid UTF-8 is not written", "hello", 0, 5, zrd_field_normal, "\xff", false, "hello"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from an empty desktop, so no field or focus is left from the one before;
    // permission and application have to be set up again.
    zrd_reset();
    zrd_set_permission(zrd_permission_accessibility, 1);
    zrd_add_app("Notes", "org.example.notes", 10, 1);
    std::uint64_t f = Field(c.value, c.loc, c.len, c.mode);
    EXPECT_EQ(ReplaceSelection(c.with), c.changed);
    EXPECT_EQ(Value(f), c.after);
  }
  // A refused write (an error for the attribute) is no change.
  zrd_reset();
  zrd_set_permission(zrd_permission_accessibility, 1);
  zrd_add_app("Notes", "org.example.notes", 10, 1);
  std::uint64_t f = Field("abc", 0, 3);
  // The error status ends the attempt before value and range are compared.
  zrd_set_error(f, "AXSelectedText", -25205);
  EXPECT_FALSE(ReplaceSelection("x"));
}

TEST_F(Selected, CommandWaitsForTheUsersModifiers) {
  // Contains 0x80000, the Option bit that waitModifiersUp looks for.
  const std::uint64_t option = 0x80020;
  zrd_set_modifiers(option);
  // Option is released after 0.1 s, well within the 500 ms limit, so the wait ends by the release
  // and not by giving up.
  zrd_schedule_modifiers(0.1, 0);
  zrd_event probe{};
  probe.type = zrd_event_mouse_moved;
  // Delivering a harmless mouse event gives a start time on the same clock that stamps the key
  // events. It takes index 0 in the stream, so key down and key up are 1 and 2.
  const double start = [&] {
    zrd_post(&probe);
    zrd_event e{};
    zrd_delivered(0, &e, nullptr);
    return e.at;
  }();
  SendPaste();
  ASSERT_EQ(zrd_stream_length(), 3u);
  zrd_event down{}, up{};
  zrd_delivered(1, &down, nullptr);
  zrd_delivered(2, &up, nullptr);
  // The bound is 5 ms under the scheduled release, to allow for timing slack.
  EXPECT_GE(down.at - start, 0.095) << "posted after the Option release";
  EXPECT_GE(up.at - down.at, 0.009);
  EXPECT_EQ(down.type, unsigned(zrd_event_key_down));
  EXPECT_EQ(up.type, unsigned(zrd_event_key_up));
  for (const auto& e : {down, up}) {
    EXPECT_EQ(e.keycode, 9);
    // Command alone: the Option bit must not reach the posted events.
    EXPECT_EQ(e.flags, 0x100000u);
    EXPECT_EQ(e.posted, 1);
  }
}

TEST_F(Selected, WindowPreparationIsRecordedInOrder) {
  std::uintptr_t w = zrd_new_window();
  ASSERT_NE(w, 0u);
  PrepareOverlay(0);
  PreparePopup(0);
  FocusPanel(0);
  // Null handles must send nothing, so the log has no first entry yet.
  EXPECT_EQ(zrd_window_call(0, nullptr, nullptr, nullptr), 0);
  PrepareOverlay(w);
  PreparePopup(w);
  FocusPanel(w);
  struct Call {
    std::string sel, args;
    bool operator==(const Call&) const = default;
  };
  std::vector<Call> got;
  std::uintptr_t on = 0;
  const char *sel = nullptr, *args = nullptr;
  // The index runs until the desktop has no further call to report, so an unexpected extra call
  // would also fail the comparison.
  for (std::size_t n = 0; zrd_window_call(n, &on, &sel, &args); ++n) {
    EXPECT_EQ(on, w);
    got.push_back({sel, args});
  }
  // The first three calls come from PrepareOverlay, then one each from PreparePopup and
  // FocusPanel. 32896 is 0x8080 in decimal.
  EXPECT_EQ(got, (std::vector<Call>{{"setStyleMask:", "32896"},
                                    {"setLevel:", "1000"},
                                    {"setAnimationBehavior:", "2"},
                                    {"setAnimationBehavior:", "2"},
                                    {"makeKeyWindow", ""}}));
}

}  // namespace
}  // namespace zindrel::platform
