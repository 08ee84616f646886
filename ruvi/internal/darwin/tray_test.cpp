// The status-bar tray over the stand-ins (the desktop's menu bar), and the screen
// conversions it relies on.
#include "ruvi/internal/darwin/tray.hpp"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>

#include <memory>
#include <string>
#include <vector>

#include "ruvi/internal/darwin/backend_test.hpp"
#include "ruvi/internal/darwin/geometry.hpp"
#include "ruvi/internal/darwin/menus.hpp"

namespace ruvi::darwin::backendtest {
namespace {

// A PNG of w × h pixels stating dpi (0: no resolution).
platform::Bytes png(int w, int h, double dpi = 0) {
  platform::Bytes out;
  png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(p);
  png_set_write_fn(
      p, &out,
      +[](png_structp s, png_bytep data, size_t n) {
        // The vector was handed to libpng as the io pointer, and the encoded bytes arrive in
        // pieces that are appended to it.
        auto* o = static_cast<platform::Bytes*>(png_get_io_ptr(s));
        o->insert(o->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(p, info, w, h, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (dpi > 0) {
    // PNG states resolution in pixels per metre, and an inch is 0.0254 m: 144 dpi gives 5669.29,
    // rounded to 5669.
    const auto ppm = static_cast<png_uint_32>(dpi / 0.0254 + 0.5);
    png_set_pHYs(p, info, ppm, ppm, PNG_RESOLUTION_METER);
  }
  png_write_info(p, info);
  std::vector<png_byte> row(w, 0x80);
  for (int y = 0; y < h; ++y) png_write_row(p, row.data());
  png_write_end(p, info);
  png_destroy_write_struct(&p, &info);
  return out;
}

// A JPEG of w × h pixels stating dpi in its JFIF header.
platform::Bytes jpeg(int w, int h, int dpi) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  // libjpeg allocates the buffer and leaves it to the caller. It is copied into the result and
  // freed below, after the compressor is gone.
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 1;
  c.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  // Unit 1 makes the two densities dots per inch.
  c.density_unit = 1;
  c.X_density = c.Y_density = static_cast<UINT16>(dpi);
  jpeg_start_compress(&c, TRUE);
  std::vector<JSAMPLE> row(w, 0x80);
  while (c.next_scanline < c.image_height) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  platform::Bytes out(buf, buf + size);
  std::free(buf);
  return out;
}

// A GIF whose logical screen is w × h (one transparent-free pixel drawn).
platform::Bytes gif(std::uint16_t w, std::uint16_t h) {
  // Width and height go in low byte first. The image drawn on the screen is a single pixel, so the
  // expected size can come only from the logical screen.
  platform::Bytes b = {'G', 'I', 'F', '8', '9', 'a', std::uint8_t(w), std::uint8_t(w >> 8), std::uint8_t(h),
                       std::uint8_t(h >> 8), 0x80, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff,
                       0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0, 0x3b};
  return b;
}

// A little-endian TIFF of w × h grey pixels at dpi.
platform::Bytes tiff(std::uint16_t w, std::uint16_t h, std::uint32_t dpi) {
  platform::Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto u16 = [&](std::uint16_t v) { b.push_back(v & 0xff), b.push_back(v >> 8); };
  auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xff); };
  // The directory starts at byte 8 and holds a count, ten 12-byte entries and a 4-byte link, so it
  // ends at 8 + 2 + 120 + 4 = 134. The resolution is at 134 and the pixels 8 bytes later, at 142.
  // Adding a tag means changing entries as well, or these offsets no longer fit.
  const std::uint32_t entries = 10, ifdEnd = 8 + 2 + entries * 12 + 4, resAt = ifdEnd, pixelsAt = ifdEnd + 8;
  u16(entries);
  // Writes 2 + 2 + 4 + 4 = 12 bytes with a value count of 1. A 16-bit value can be written as 32
  // bits, as in little-endian order its two bytes come first. TIFF wants the entries in ascending
  // tag order.
  auto tag = [&](std::uint16_t t, std::uint16_t type, std::uint32_t value) { u16(t), u16(type), u32(1), u32(value); };
  tag(256, 3, w);         // width
  tag(257, 3, h);         // length
  tag(258, 3, 8);         // bits per sample
  tag(259, 3, 1);         // no compression
  tag(262, 3, 1);         // black is zero
  tag(273, 4, pixelsAt);  // strip offset
  tag(278, 3, h);         // rows per strip
  tag(279, 4, std::uint32_t(w) * h);
  tag(282, 5, resAt);  // x resolution
  tag(283, 5, resAt);  // y resolution (the same rational)
  // A link of 0 ends the list of directories. The resolution follows as the fraction dpi / 1, then
  // the pixels, at the offsets computed above.
  u32(0);
  u32(dpi), u32(1);
  b.resize(b.size() + std::size_t(w) * h, 0x80);
  return b;
}

class Clicks final : public platform::TrayHandler {
 public:
  void Clicked() override {
    calls.push_back("Clicked");
    if (onClick) onClick();
  }
  void RightClicked() override { calls.push_back("RightClicked"); }
  std::vector<std::string> calls;
  std::function<void()> onClick;
};

void resetDesktop() { desktop<void (*)()>("zrd_reset")(); }
void addDisplay(std::uint32_t id, double x, double y, double w, double h) {
  desktop<int (*)(std::uint32_t, double, double, double, double, double)>("zrd_add_display")(id, x, y, w, h, 1);
}
std::size_t statusItems() { return control<std::size_t (*)()>("zrak_status_item_count")(); }
// The index of the tray's item on the bar.
std::size_t indexOf(const tray& t) {
  // Found by comparing buttons, since the index of an item depends on which others are on the bar.
  // When the tray is missing the test is marked as failed but goes on with index 0.
  for (std::size_t i = 0; i < statusItems(); ++i) {
    if (control<objc::ID (*)(std::size_t)>("zrak_status_button")(i) == t.button) return i;
  }
  ADD_FAILURE() << "not on the bar";
  return 0;
}
int click(const tray& t, bool right) { return control<int (*)(std::size_t, int)>("zrak_click_status_item")(indexOf(t), right); }

// One tray with a recording click handler, made anew for each test.
class Trays : public Service {
 protected:
  void SetUp() override {
    Service::SetUp();
    // Answers and tracking records are kept outside the fixture and could otherwise come from an
    // earlier test.
    control<void (*)()>("zrak_clear_menu_records")();
    clicks_ = std::make_shared<Clicks>();
    auto t = b_->NewTray(clicks_);
    ASSERT_TRUE(t.has_value());
    owned_ = *t;
    // Points into owned_, which keeps the tray's memory valid after Destroy has taken it out of
    // the backend's map. Tests can so still read its fields.
    t_ = static_cast<tray*>(owned_.get());
  }
  void TearDown() override {
    // Null when SetUp failed early or the test has destroyed the tray itself.
    if (t_) t_->Destroy();
    resetDesktop();
    Service::TearDown();
  }
  std::shared_ptr<platform::Menu> menuOf(std::int64_t id, const char* label) {
    auto m = std::make_shared<platform::Menu>();
    auto i = std::make_shared<platform::MenuItem>();
    i->ID = id;
    i->Label = label;
    i->Enabled = i->Visible = true;
    m->Items.push_back(i);
    return m;
  }
  // Searches the registered items of all native menus, which are grouped by item id and carry the
  // owner they were built for.
  bool ownerHasItems(std::int64_t owner) {
    for (const auto& [id, list] : nativeItems()) {
      for (const auto& n : list) {
        if (n.owner == owner) return true;
      }
    }
    return false;
  }

  std::shared_ptr<Clicks> clicks_;
  std::shared_ptr<platform::Tray> owned_;
  tray* t_ = nullptr;
};

TEST_F(Trays, CreationWiresTheButton) {
  EXPECT_EQ(send(t_->button, "action").word, sel("ruviTrayClicked:").word);
  EXPECT_TRUE(send(t_->button, "target"));
  EXPECT_EQ(b_->trays.at(t_->button).get(), t_);
  EXPECT_GE(t_->owner, 2);
}

TEST_F(Trays, ImagesAreShownEighteenPointsHigh) {
  // The shown width is 18 times width over height, so 128 × 64 gives 36. A resolution that is
  // equal on both axes changes the size in points but cancels out in this ratio.
  const struct {
    platform::Bytes bytes;
    double w, h;
  } cases[] = {
      {png(36, 36), 18, 18},
      {png(64, 32), 36, 18},
      {png(128, 64, 144), 36, 18},  // 64 × 32 points at 144 dpi
      {jpeg(128, 64, 144), 36, 18},
      {gif(36, 36), 18, 18},
      {tiff(128, 64, 144), 36, 18},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(t_->SetImage(c.bytes, true).has_value());
    const objc::ID image = send(t_->button, "image");
    const NSSize size = msgSendSize(image, sel("size"));
    EXPECT_EQ(size.Width, c.w);
    EXPECT_EQ(size.Height, c.h);
    EXPECT_TRUE(sendBool(image, "isTemplate"));
  }
  // A failed SetImage must leave this very image object on the button. Empty data fails in the
  // same way as unreadable data.
  const objc::ID kept = send(t_->button, "image");
  auto bad = t_->SetImage(platform::Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}, false);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Message(), "ruvi: invalid image data");
  EXPECT_EQ(send(t_->button, "image"), kept);
  EXPECT_FALSE(t_->SetImage({}, false).has_value());
}

TEST_F(Trays, TitleAndToolTip) {
  t_->SetTitle("Zindrel");
  t_->SetToolTip("Look up words");
  EXPECT_EQ(goString(send(t_->button, "title")), "Zindrel");
  EXPECT_EQ(goString(send(t_->button, "toolTip")), "Look up words");
  t_->SetToolTip("");
  EXPECT_EQ(goString(send(t_->button, "toolTip")), "");
}

TEST_F(Trays, LeftAndRightClicks) {
  EXPECT_EQ(click(*t_, false), 1);
  EXPECT_EQ(clicks_->calls, (std::vector<std::string>{"Clicked"}));
  clicks_->calls.clear();
  EXPECT_EQ(click(*t_, true), 1);
  EXPECT_EQ(clicks_->calls, (std::vector<std::string>{"RightClicked"}));
  clicks_->calls.clear();
  send(t_->button, "performClick:", objc::ID{});  // no current event: a plain click
  EXPECT_EQ(clicks_->calls, (std::vector<std::string>{"Clicked"}));
}

TEST_F(Trays, AttachedMenusAndTheirItems) {
  t_->SetMenu(menuOf(61, "First"));
  const objc::ID first = send(t_->item, "menu");
  ASSERT_TRUE(first);
  EXPECT_TRUE(ownerHasItems(t_->owner));
  // A click opens the attached menu; its item reports its id.
  control<void (*)(const char*)>("zrak_menu_answer")("First");
  EXPECT_EQ(click(*t_, false), 1);
  // With a menu attached the click goes to the menu, and the tray's handler hears nothing.
  EXPECT_TRUE(clicks_->calls.empty());
  EXPECT_EQ(rec_->take(), (std::vector<std::string>{"MenuItemClicked(61)"}));
  t_->SetMenu(nullptr);
  EXPECT_FALSE(send(t_->item, "menu"));
  // Detaching also drops the items registered for the tray, so their ids do not stay behind.
  EXPECT_FALSE(ownerHasItems(t_->owner));
}

TEST_F(Trays, PopUpMenuShowsOnceAndKeepsTheAttachedMenu) {
  for (bool attached : {true, false}) {
    t_->SetMenu(attached ? menuOf(62, "Attached") : nullptr);
    const objc::ID before = send(t_->item, "menu");
    const std::size_t tracked = control<std::size_t (*)()>("zrak_tracked_count")();
    // This call uses up one owner, and PopUpMenu takes the next: if it returns 7, the pop-up's
    // items belong to 8. Nothing between here and PopUpMenu may ask for another owner.
    const std::int64_t fresh = nextOwner() + 1;
    // A null answer closes the menu without choosing an item.
    control<void (*)(const char*)>("zrak_menu_answer")(nullptr);
    t_->PopUpMenu(menuOf(63, "Once"));
    EXPECT_EQ(control<std::size_t (*)()>("zrak_tracked_count")(), tracked + 1);
    // The same menu object as before, or nil in the round without an attached menu.
    EXPECT_EQ(send(t_->item, "menu"), before);
    EXPECT_FALSE(ownerHasItems(fresh));
  }
  t_->PopUpMenu(nullptr);  // nothing
}

TEST_F(Trays, ChangesDuringAPopUpStay) {
  // A SetMenu run while the one-time menu is open stays attached.
  b_->post([this] {
    // Runs while PopUpMenu is inside performClick:. The menu is changed before the answer that
    // ends the tracking is given.
    t_->SetMenu(menuOf(64, "Meanwhile"));
    control<void (*)(const char*)>("zrak_menu_answer")(nullptr);
  });
  t_->PopUpMenu(menuOf(65, "Once"));
  const objc::ID m = send(t_->item, "menu");
  ASSERT_TRUE(m);
  // PopUpMenu puts the old menu back only if its own is still on the item. It found "Meanwhile"
  // there and left it.
  EXPECT_EQ(goString(send(send(m, "itemAtIndex:", std::int64_t{0}), "title")), "Meanwhile");

  // A Destroy run meanwhile leaves nothing to restore.
  const std::size_t items = statusItems();
  b_->post([this] {
    t_->Destroy();
    control<void (*)(const char*)>("zrak_menu_answer")(nullptr);
  });
  t_->PopUpMenu(menuOf(66, "Once"));
  // Destroy cleared the item during the tracking, so PopUpMenu skipped the restoring step and its
  // clean-up still ran.
  EXPECT_FALSE(t_->item);
  EXPECT_EQ(statusItems(), items - 1);
  t_->PopUpMenu(menuOf(67, "After"));  // destroyed: nothing
  t_ = nullptr;
}

TEST_F(Trays, DestroyTwiceRemovesOnce) {
  const std::size_t items = statusItems();
  // The status item owns its button; the test keeps it past the item's removal.
  const objc::ID button = retain(t_->button);
  t_->Destroy();
  t_->Destroy();
  EXPECT_EQ(statusItems(), items - 1);
  EXPECT_FALSE(b_->trays.contains(button));
  // Destroy clears the item but leaves the button field as it was. Comparing the pointers is
  // possible because the button is retained above.
  EXPECT_EQ(t_->button, button);
  // A click reaching the old button's target finds no tray.
  send(send(button, "target"), "ruviTrayClicked:", button);
  // The old target still receives the action, but trayClicked looks the button up in the map and
  // returns when it is gone.
  EXPECT_TRUE(clicks_->calls.empty());
  release(button);
  t_ = nullptr;
}

TEST_F(Trays, BoundsAreTheButtonWindowInTopLeftPoints) {
  resetDesktop();
  // Without a display the button has no window, and Bounds answers with an empty rectangle.
  EXPECT_EQ(t_->Bounds(), platform::Rect{}) << "no display: no window";
  addDisplay(1, 0, 0, 1440, 900);
  t_->SetTitle("Z");
  const platform::Rect r = t_->Bounds();
  EXPECT_EQ(r.Y, 0);
  EXPECT_EQ(r.Height, 24);
  EXPECT_GT(r.Width, 0);
  EXPECT_LE(r.X + r.Width, 1440);
  const NSRect frame = msgSendRect(send(t_->button, "window"), sel("frame"));
  EXPECT_EQ(rectFromMac(frame), r);
  // AppKit gives the lower edge from the bottom, 876 on a display 900 high. Flipped, that is 900 −
  // 876 − 24 = 0, the top.
  EXPECT_EQ(frame.Origin.Y, 900 - 24);
}

class Screens : public Service {
 protected:
  void TearDown() override {
    resetDesktop();
    Service::TearDown();
  }
};

TEST_F(Screens, RectanglesBetweenAppKitAndTheFramework) {
  resetDesktop();
  addDisplay(1, 0, 0, 1440, 900);
  // Begins 200 points above the top of the primary display, to cover negative coordinates.
  addDisplay(2, 1440, -200, 800, 600);
  EXPECT_EQ(primaryScreenHeight(), 900);
  // The top is the primary height minus the lower edge and the height: 900 − 200 − 400 = 300.
  // Values are then rounded with halves going away from zero, so 10.5 becomes 11 and -0.5 becomes
  // -1, while a width of 0.49 becomes 0.
  const struct {
    NSRect mac;
    platform::Rect want;
  } cases[] = {
      {{{100, 200}, {300, 400}}, {100, 300, 300, 400}},
      {{{10.5, 0.5}, {99.5, 20.5}}, {11, 879, 100, 21}},
      {{{-0.5, 900}, {10, 10}}, {-1, -10, 10, 10}},
      {{{2.5, 0}, {0.49, 0}}, {3, 900, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(rectFromMac(c.mac), c.want);
  EXPECT_EQ(rectToMac({100, 300, 300, 400}), (NSRect{{100, 200}, {300, 400}}));
  // Whole numbers survive both conversions: 900 − 13 − 9 = 878 on the way out, and 900 − 878 − 9 =
  // 13 on the way back.
  EXPECT_EQ(rectFromMac(rectToMac({-7, 13, 5, 9})), (platform::Rect{-7, 13, 5, 9}));
  // The second display in AppKit coordinates: above the primary's top.
  const objc::ID screens = send(class_("NSScreen"), "screens");
  ASSERT_EQ(sendInt(screens, "count"), 2);
  // Its AppKit origin is 900 + 200 − 600 = 500, still measured from the primary display's bottom
  // and not from its own.
  EXPECT_EQ(rectFromMac(msgSendRect(send(screens, "objectAtIndex:", std::uint64_t{1}), sel("frame"))),
            (platform::Rect{1440, -200, 800, 600}));

  resetDesktop();
  EXPECT_EQ(primaryScreenHeight(), 0);
  // With no display the height counts as 0, and the flip alone gives 0 − 0 − 50 = -50.
  EXPECT_EQ(rectFromMac({{0, 0}, {100, 50}}).Y, -50);
}

TEST_F(Screens, Colours) {
  // Channels are divided by 255 in double precision, so the results can be compared exactly: 255
  // becomes 1 and 128 becomes 128 / 255.
  const struct {
    platform::Color c;
    double r, g, b, a;
  } cases[] = {{{255, 128, 0, 255}, 1, 128 / 255.0, 0, 1}, {{0, 0, 0, 0}, 0, 0, 0, 0}};
  for (const auto& c : cases) {
    const objc::ID col = nsColor(c.c);
    EXPECT_EQ(msgSendFloat(col, sel("redComponent")), c.r);
    EXPECT_EQ(msgSendFloat(col, sel("greenComponent")), c.g);
    EXPECT_EQ(msgSendFloat(col, sel("blueComponent")), c.b);
    EXPECT_EQ(msgSendFloat(col, sel("alphaComponent")), c.a);
  }
}

}  // namespace
}  // namespace ruvi::darwin::backendtest
