// The desktop's hot keys (which key-downs leave the stream and who hears of them) and
// its notification list.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "standin/desktop/desktop.h"

namespace {

// Tests two separate parts of the desktop through its C interface. The hot key test registers
// combinations, injects events one by one, then checks each event's outcome in the stream and what
// the hook was told, which collects in a shared list. The notification test delivers, replaces and
// removes entries, and reads the list back by index. The state under test outlives a test, so each
// one resets at its start and clears up at its end.
std::vector<uint64_t> g_heard;
void Heard(uint64_t registration) { g_heard.push_back(registration); }

zrd_event Key(uint32_t type, int64_t code, uint64_t flags) {
  zrd_event e{};
  e.type = type;
  e.keycode = code;
  e.flags = flags;
  return e;
}

// The outcome of the newest event of the stream.
int NewestOutcome() {
  // Starts at a value the cases never expect, so an outcome that was not written shows up as a
  // mismatch.
  int outcome = -9;
  zrd_event e;
  zrd_delivered(zrd_stream_length() - 1, &e, &outcome);
  return outcome;
}

TEST(DesktopHotkeys, KeyDownsOfHeldCombinationsLeaveTheStream) {
  zrd_reset();
  g_heard.clear();
  zrd_set_hotkey_hook(Heard);
  constexpr uint64_t kCmdShift = 0x100000 | 0x20000;
  const uint64_t mine = zrd_hotkey_register(40, kCmdShift, getpid());
  // A pid other than this process stands for another application: its press still leaves the
  // stream, but the hook here is not told.
  const uint64_t theirs = zrd_hotkey_register(40, 0x80000, getpid() + 1);
  ASSERT_NE(mine, 0u);
  ASSERT_NE(theirs, 0u);
  // The extra 0x100 is masked off before comparing, so this equals the first registration and gets
  // 0, even for a third pid.
  EXPECT_EQ(zrd_hotkey_register(40, kCmdShift | 0x100, getpid() + 2), 0u);  // taken: only modifiers count
  EXPECT_EQ(zrd_hotkey_count(getpid()), 1u);
  EXPECT_EQ(zrd_hotkey_count(0), 2u);

  struct Case {
    zrd_event e;
    int outcome;
    size_t heard;
  };
  // The heard column is a running total, not a count for the row: it stays 1 to the end because
  // only the first row matches this process's own hot key.
  const Case cases[] = {
      {Key(zrd_event_key_down, 40, kCmdShift | 0x100), zrd_hotkey, 1},  // a device bit besides
      {Key(zrd_event_key_up, 40, kCmdShift), zrd_untapped, 1},          // key-ups pass
      {Key(zrd_event_key_down, 40, 0x100000), zrd_untapped, 1},         // other modifiers
      {Key(zrd_event_key_down, 41, kCmdShift), zrd_untapped, 1},        // other key
      {Key(zrd_event_key_down, 40, 0x80000), zrd_hotkey, 1},            // another application's
  };
  for (const Case& c : cases) {
    zrd_inject(&c.e);
    EXPECT_EQ(NewestOutcome(), c.outcome) << c.e.type << " " << c.e.flags;
    EXPECT_EQ(g_heard.size(), c.heard);
  }
  EXPECT_EQ(g_heard, std::vector<uint64_t>{mine});

  EXPECT_EQ(zrd_hotkey_unregister(mine), 1);
  // The number was erased by the call before, so a second attempt finds nothing and reports 0.
  EXPECT_EQ(zrd_hotkey_unregister(mine), 0);
  const zrd_event again = Key(zrd_event_key_down, 40, kCmdShift);
  zrd_inject(&again);
  EXPECT_EQ(NewestOutcome(), zrd_untapped);
  EXPECT_EQ(g_heard.size(), 1u);
  zrd_hotkey_unregister(theirs);
  zrd_set_hotkey_hook(nullptr);
}

TEST(DesktopNotifications, DeliveredListKeepsUnsetFieldsAndReplacesByIdentifier) {
  zrd_notifications_reset();
  const zrd_notification a{"a", "T", nullptr, "", nullptr, 1, -1};
  const zrd_notification b{"b", "U", "S", "B", "g", 0, -1};
  const zrd_notification a2{"a", "T2", nullptr, "B2", nullptr, 0, -1};
  zrd_deliver_notification(&a);
  zrd_deliver_notification(&b);
  // Delivering "a" again drops the old entry and appends the new one, so the order turns from a, b
  // into b, a.
  zrd_deliver_notification(&a2);
  zrd_set_notification_presented("b", 26);
  ASSERT_EQ(zrd_notification_count(), 2u);
  zrd_notification n;
  ASSERT_TRUE(zrd_delivered_notification(0, &n));
  EXPECT_STREQ(n.identifier, "b");
  EXPECT_STREQ(n.thread, "g");
  EXPECT_EQ(n.presented, 26);
  ASSERT_TRUE(zrd_delivered_notification(1, &n));
  EXPECT_STREQ(n.identifier, "a");
  EXPECT_STREQ(n.title, "T2");
  // A field given as null comes back as null and not as an empty string.
  EXPECT_EQ(n.subtitle, nullptr);
  EXPECT_EQ(n.presented, -1);
  EXPECT_FALSE(zrd_delivered_notification(2, &n));

  // Without a listening center a click reaches nobody.
  EXPECT_EQ(zrd_click_notification("a"), 0);
  zrd_remove_notification("a");
  EXPECT_EQ(zrd_notification_count(), 1u);
  zrd_remove_notification(nullptr);
  EXPECT_EQ(zrd_notification_count(), 0u);
}

}  // namespace
