/*
 * Tests the pure functions and records of the backend contract, without a running backend. Most
 * tests walk a table of cases and print the case on failure, so a new rule usually needs just a
 * new row. They cover flyout placement, work areas, hit tests, key lookup, UTF-16 offsets, cookie
 * matching, ranged roles and error texts. The dialog texts are the exception, being state shared
 * by the process: their test must see the defaults before it stores anything.
 */
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ruvi/internal/platform/platform.hpp"

namespace ruvi::platform {
namespace {

constexpr Rect kWork{0, 0, 1000, 800};

// The side fixes the gravity on one axis and the alignment on the other. The window's gravity on
// the side axis is opposite to the anchor's, so the two touch, and the offset points away from the
// anchor.
TEST(FlyoutTest, Gravities) {
  struct Case {
    Side side;
    Align align;
    Gravity anchor, window;
    Point offset;
  };
  const Case cases[] = {
      {Side::Below, Align::Start, {-1, 1}, {-1, -1}, {0, 4}},
      {Side::Above, Align::Center, {0, -1}, {0, 1}, {0, -4}},
      {Side::Right, Align::End, {1, 1}, {-1, 1}, {4, 0}},
      {Side::Left, Align::Start, {-1, -1}, {1, -1}, {-4, 0}},
  };
  for (const auto& c : cases) {
    Flyout f{.Side = c.side, .Align = c.align, .Gap = 4};
    auto g = f.Gravities();
    EXPECT_EQ(g.Anchor, c.anchor) << int(c.side);
    EXPECT_EQ(g.Window, c.window) << int(c.side);
    EXPECT_EQ(g.Offset, c.offset) << int(c.side);
  }
}

TEST(FlyoutTest, Place) {
  struct Case {
    const char* name;
    Flyout flyout;
    Rect anchor;
    Size size;
    Rect work;
    Rect want;
    bool flippedX, flippedY;
  };
  // In "right flips left" the anchor ends at 950, and with gap 5 and width 200 the window would
  // reach 1155, past 1000; mirrored it starts at 900 - 5 - 200 = 695. "end aligned" puts both
  // right edges at 400, so x is 350, and y is 300 - 40 = 260.
  const Case cases[] = {
      {"below fits", {.Side = Side::Below, .Gap = 2}, {100, 100, 50, 20}, {200, 100}, kWork, {100, 122, 200, 100},
       false, false},
      {"below flips above", {.Side = Side::Below, .Gap = 2}, {100, 700, 50, 20}, {200, 100}, kWork,
       {100, 598, 200, 100}, false, true},
      // Fits on neither side: stays below, slid up and shrunk to the work area.
      {"below fits nowhere", {.Side = Side::Below}, {100, 300, 50, 20}, {200, 900}, kWork, {100, 0, 200, 800},
       false, false},
      // 5 - 50 = -45 before sliding into the work area at 0.
      {"odd centre slid", {.Side = Side::Below, .Align = Align::Center}, {0, 0, 10, 10}, {101, 50}, kWork,
       {0, 10, 101, 50}, false, false},
      {"odd centre unslid", {.Side = Side::Below, .Align = Align::Center}, {0, 0, 10, 10}, {101, 50},
       {-500, 0, 1000, 800}, {-45, 10, 101, 50}, false, false},
      {"wider than work", {.Side = Side::Below}, {10, 10, 10, 10}, {1200, 50}, kWork, {0, 20, 1000, 50}, false,
       false},
      {"right flips left", {.Side = Side::Right, .Gap = 5}, {900, 100, 50, 20}, {200, 100}, kWork,
       {695, 100, 200, 100}, true, false},
      {"end aligned", {.Side = Side::Above, .Align = Align::End}, {300, 300, 100, 20}, {50, 40}, kWork,
       {350, 260, 50, 40}, false, false},
  };
  for (const auto& c : cases) {
    auto p = c.flyout.Place(c.anchor, c.size, c.work);
    EXPECT_EQ(p.Frame, c.want) << c.name;
    EXPECT_EQ(p.FlippedX, c.flippedX) << c.name;
    EXPECT_EQ(p.FlippedY, c.flippedY) << c.name;
  }
}

TEST(FlyoutTest, NonPositiveLengthBecomesOne) {
  // An empty work area leaves nothing: width and height become 1.
  auto p = Flyout{}.Place({0, 0, 10, 10}, {20, 20}, {50, 50, 0, 0});
  // On x the window is first moved to 50, then cut from 20 to 0, and the last step of slide raises
  // that to 1.
  EXPECT_EQ(p.Frame, (Rect{50, 50, 1, 1}));
}

Display display(Rect bounds, Rect work, bool primary = false) {
  return Display{.Bounds = bounds, .WorkArea = work, .Primary = primary};
}

TEST(WorkAreaTest, WorkAreaFor) {
  // Both work areas start 10 points below their bounds, so a result taken from Bounds by mistake
  // would not match.
  const std::vector<Display> two = {display({0, 0, 100, 100}, {0, 10, 100, 90}),
                                    display({100, 0, 100, 100}, {100, 10, 100, 90})};
  // The gap from 100 to 300 leaves room for a rectangle that touches neither display. With its
  // centre at x = 255 it is 156 points from the first and 45 from the second.
  const std::vector<Display> apart = {display({0, 0, 100, 100}, {0, 0, 100, 100}),
                                      display({300, 0, 100, 100}, {300, 0, 100, 100})};
  struct Case {
    const char* name;
    Rect r;
    const std::vector<Display>* displays;
    Rect want;
  };
  const std::vector<Display> none;
  // The rectangle at 90 with width 40 shares 10 by 10 points with the first display and 30 by 10
  // with the second. With width 20 both shares are 100, and the first display is kept.
  const Case cases[] = {
      {"more overlap on second", {90, 20, 40, 10}, &two, two[1].WorkArea},
      {"tie goes to first", {90, 20, 20, 10}, &two, two[0].WorkArea},
      {"between displays nearer second", {220, 0, 70, 10}, &apart, apart[1].WorkArea},
      // An empty rectangle overlaps nothing. Its centre x = 100 lies on the first
      // display's right edge, 1 point away; the second display starts there.
      {"centre on right edge", {100, 50, 0, 0}, &two, two[1].WorkArea},
      {"centre left of everything", {-50, 50, 0, 0}, &apart, apart[0].WorkArea},
      {"no displays", {0, 0, 10, 10}, &none, Rect{}},
  };
  for (const auto& c : cases) EXPECT_EQ(WorkAreaFor(c.r, *c.displays), c.want) << c.name;
}

TEST(WorkAreaTest, PrimaryAndCentered) {
  std::vector<Display> ds = {display({0, 0, 100, 100}, {0, 0, 100, 100}),
                             display({100, 0, 300, 200}, {100, 20, 300, 180}, true)};
  // The Primary flag wins over the order; once it is cleared below, the first display stands in.
  EXPECT_EQ(PrimaryWorkArea(ds), ds[1].WorkArea);
  ds[1].Primary = false;
  EXPECT_EQ(PrimaryWorkArea(ds), ds[0].WorkArea);
  EXPECT_EQ(PrimaryWorkArea({}), Rect{});
  // The spare 99 points are halved downwards, giving 49. The next case is larger than the work
  // area and is cut to it.
  EXPECT_EQ(Centered({101, 50}, {0, 0, 200, 100}), (Rect{49, 25, 101, 50}));
  EXPECT_EQ(Centered({500, 500}, {10, 20, 200, 100}), (Rect{10, 20, 200, 100}));
}

TEST(GeometryTest, RectFContainsAndPlacementAt) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  RectF r{10, 10, 100, 50};
  struct Case {
    double x, y;
    bool contains;
  };
  // The right edge 10 + 100 = 110 and the bottom edge 10 + 50 = 60 are already outside, while
  // 109.9 and 59.9 are inside.
  const Case cases[] = {{10, 10, true}, {109.9, 59.9, true}, {110, 20, false}, {20, 60, false},
                        {nan, 20, false}, {20, nan, false},  {9.99, 20, false}};
  for (const auto& c : cases) EXPECT_EQ(r.Contains(c.x, c.y), c.contains) << c.x << "," << c.y;

  // The cover takes x from 50 up to but not including 70. So 55 is hidden although it lies in the
  // clip, and 70 is visible again.
  WebViewPlacement p{.Clip = r, .Covers = {{50, 10, 20, 20}}};
  struct AtCase {
    double x, y;
    bool at;
  };
  const AtCase at[] = {{10, 10, true}, {110, 20, false}, {20, 60, false}, {55, 15, false}, {70, 15, true},
                       {nan, nan, false}};
  for (const auto& c : at) EXPECT_EQ(p.At(c.x, c.y), c.at) << c.x << "," << c.y;
}

TEST(KeysTest, KeyForRune) {
  struct Case {
    char32_t r;
    Key want;
  };
  // Both cases of a letter give the same key, and letters and digits run without gaps: a to z is
  // 50 to 75, 0 to 9 is 40 to 49. The last three characters have no entry and give 0.
  const Case cases[] = {{U'a', 50}, {U'A', 50}, {U'z', 75}, {U'0', 40}, {U'9', 49}, {U' ', 5},  {U'\'', 34},
                        {U',', 30}, {U'-', 28}, {U'.', 31}, {U'/', 32}, {U';', 33}, {U'=', 29}, {U'[', 35},
                        {U'\\', 37}, {U']', 36}, {U'`', 38}, {U'ж', 0}, {U'é', 0}, {U'!', 0}};
  for (const auto& c : cases) EXPECT_EQ(KeyForRune(c.r), c.want) << uint32_t(c.r);
}

TEST(KeysTest, KeyByPosition) {
  // The key at the position is used only when the character gave none and a command modifier is
  // held. Shift alone does not count, and a key that was found stays even with Control.
  EXPECT_EQ(KeyByPosition(KeyNone, KeyA, ModCommand), KeyA);
  EXPECT_EQ(KeyByPosition(KeyNone, KeyA, ModShift), KeyNone);
  EXPECT_EQ(KeyByPosition(Key0, KeyA, ModControl), Key0);
}

TEST(TextTest, UTF16Offsets) {
  const std::string s = "\xF0\x9F\x98\x80x";  // one emoji (4 bytes, 2 units) and x
  struct Case {
    std::size_t n, want;
  };
  // Offset 1 falls between the two units of the emoji and goes back to its first byte. Offset 2 is
  // after its 4 bytes, and 99 is held at the end of the text.
  const Case cases[] = {{0, 0}, {1, 0}, {2, 4}, {3, 5}, {99, 5}};
  for (const auto& c : cases) EXPECT_EQ(UTF16ByteOffset(s, c.n), c.want) << c.n;
  EXPECT_EQ(UTF16Len(s), 3u);
  // Here the second character takes two bytes but one unit.
  EXPECT_EQ(UTF16Len("h\xC3\xA9"), 2u);
  // The negative end becomes 0 and the two ends are put in order.
  EXPECT_EQ(NormalizeTextRange({5, -2}), (TextRange{0, 5}));
  // The flag chooses the end the caret sits on: set gives the start 2, clear gives the end 7.
  EXPECT_EQ((TextSelection{{2, 7}, true}.Caret()), 2);
  EXPECT_EQ((TextSelection{{2, 7}, false}.Caret()), 7);
}

TEST(CookieTest, MatchesURL) {
  struct Case {
    const char* domain;
    const char* path;
    bool secure;
    const char* url;
    bool want;
  };
  // A leading dot admits the host itself and its subdomains, but only at a label boundary, and not
  // for a numeric address. Without the dot the host must be equal, ignoring case and port. The
  // path "/docs" admits "/docs/a" but not "/docsx", and an empty path admits them all. A secure
  // cookie needs https in either case.
  const Case cases[] = {
      {".example.com", "", false, "http://example.com/", true},
      {".example.com", "", false, "http://www.example.com/x", true},
      {".example.com", "", false, "http://a.b.Example.COM", true},
      {".example.com", "", false, "http://badexample.com/", false},
      {".1.2.3", "", false, "http://4.1.2.3/", false},
      {"example.com", "", false, "http://EXAMPLE.com:8080/", true},
      {"Example.com", "", false, "http://www.example.com/", false},
      {"", "", false, "http://example.com/", false},
      {"example.com", "/docs", false, "http://example.com/docs", true},
      {"example.com", "/docs", false, "http://example.com/docs/", true},
      {"example.com", "/docs", false, "http://example.com/docs/a", true},
      {"example.com", "/docs", false, "http://example.com/docsx", false},
      {"example.com", "/docs/", false, "http://example.com/docs/a", true},
      {"example.com", "/docs/", false, "http://example.com/docs", false},
      {"example.com", "", false, "http://example.com/any/where", true},
      {"example.com", "/", false, "http://example.com", true},
      {"example.com", "", true, "http://example.com/", false},
      {"example.com", "", true, "HTTPS://example.com/", true},
      {"example.com", "", false, "not a url", false},
  };
  for (const auto& c : cases) {
    Cookie k{.Name = "n", .Domain = c.domain, .Path = c.path, .Secure = c.secure};
    EXPECT_EQ(CookieMatchesURL(k, c.url), c.want) << c.domain << " " << c.path << " " << c.url;
  }
}

TEST(AccessTest, Ranged) {
  for (int r = 0; r <= 43; ++r) {
    // The numbers are written out, so renumbering one of these four roles in the enum fails here.
    // The loop runs from the first role, 0, to the last, 43.
    bool want = r == 7 || r == 8 || r == 34 || r == 35;
    EXPECT_EQ(Ranged(AccessRole(r)), want) << r;
  }
}

TEST(TextsTest, DefaultsThenSet) {
  // The only test here that stores texts, so the defaults are still in place.
  Texts t = CurrentTexts();
  EXPECT_EQ(t.OK, "OK");
  EXPECT_EQ(t.SelectFolder, "Select Folder");
  // Six characters of "About " and the NUL; the length argument below keeps the literal from
  // ending at it.
  ASSERT_EQ(t.About.size(), 7u);
  EXPECT_EQ(t.About, std::string("About \0", 7));

  // The two Chinese characters of the last text take 3 bytes each, so with the space and the NUL
  // its length is 8.
  Texts mine{"好", "取消", "打开", "存储", "选择文件夹", std::string("关于 \0", 8)};
  // Readers on other threads see one record or the other, never a mixture.
  std::thread reader([&] {
    for (int i = 0; i < 2000; ++i) {
      Texts r = CurrentTexts();
      // Before the first SetTexts the reader gets the defaults, which are equal to t, so both
      // outcomes are covered from the start.
      EXPECT_TRUE(r == t || r == mine);
    }
  });
  for (int i = 0; i < 200; ++i) SetTexts(i % 2 ? t : mine);
  // Joined before t and mine go out of scope, since the thread refers to them.
  reader.join();
  // The loop ends on i = 199, which stores t, so mine is stored again for the last check.
  SetTexts(mine);
  EXPECT_EQ(CurrentTexts(), mine);
}

TEST(ErrorsTest, Messages) {
  struct Case {
    // A reference, so each row names the shared error object itself and not a copy.
    const base::Error& err;
    const char* text;
  };
  const Case cases[] = {{ErrClipboardChanged, "ruvi: clipboard contents changed while reading"},
                        {ErrUnsupported, "not supported on this platform"},
                        {ErrSecretNotFound, "ruvi: secret not found"},
                        {ErrWatchOverflow, "file watch queue overflow"},
                        {ErrInvalidImage, "ruvi: invalid image data"},
                        {ErrWindowDestroyed, "ruvi: window has been destroyed"}};
  for (const auto& c : cases) EXPECT_EQ(c.err.Message(), c.text);
  // Two different values must not match each other, or callers could not tell the errors apart.
  EXPECT_FALSE(ErrSecretNotFound.Is(ErrUnsupported));
}

}  // namespace
}  // namespace ruvi::platform
