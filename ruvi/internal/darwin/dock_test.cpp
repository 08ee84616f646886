// The Dock tile: its menu, the application's icon and the progress bar drawn over it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/png.hpp"
#include "ruvi/testing/contract/contract.hpp"
#include "ruvi/internal/darwin/app.hpp"
#include "ruvi/internal/darwin/menus.hpp"
#include "standin/objc/runtime.hpp"

namespace ruvi::darwin {
namespace {

// Sets the Dock tile's menu, icon and progress bar through the shared backend and reads the result
// back from the native objects. The calls are made straight from the test body, with no event loop
// running. The tile's state lives in the backend and outlasts a test, so each test finishes by
// clearing what it set. The fixture then pops its pool and compares the live-object count with the
// one taken at the start.
class Dock : public ::testing::Test {
 protected:
  void SetUp() override {
    b_ = static_cast<Backend*>(&contract::darwinWorld().backend());
    live_ = ::objc::LiveObjects();
    pool_ = autoreleasePoolPush();
  }
  void TearDown() override {
    // Popped before counting, because objects waiting in the pool are still alive.
    autoreleasePoolPop(pool_);
    EXPECT_EQ(::objc::LiveObjects(), live_) << "objects left alive";
  }
  objc::ID tile() { return send(b_->app.load(), "dockTile"); }
  // A running total of tile redraws that is never reset here, so tests compare it with a value
  // taken beforehand.
  int displays() { return mustDlsymAs<int (*)()>(libAppKit(), "zrak_dock_displays")(); }
  static std::shared_ptr<platform::Menu> menuOf(std::int64_t id, const char* label) {
    auto m = std::make_shared<platform::Menu>();
    auto i = std::make_shared<platform::MenuItem>();
    i->ID = id;
    i->Label = label;
    i->Enabled = i->Visible = true;
    m->Items.push_back(i);
    return m;
  }
  // Counts the native items that belong to one owner over the lists of all item ids; adding the
  // comparison adds 1 for each match.
  static std::size_t itemsOf(std::int64_t owner) {
    std::size_t n = 0;
    for (const auto& [id, list] : nativeItems()) {
      for (const auto& item : list) n += item.owner == owner;
    }
    return n;
  }

  Backend* b_ = nullptr;

 private:
  std::int64_t live_ = 0;
  void* pool_ = nullptr;
};

TEST_F(Dock, MenuKeepsOneOwnerAndReleasesTheLastOne) {
  auto& app = b_->App();
  // Asks for the menu through the application delegate, the way AppKit does when the user opens
  // it.
  const auto dockMenu = [&] { return send(b_->delegate, "applicationDockMenu:", objc::ID{}); };
  app.SetDockMenu(menuOf(81, "First"));
  const std::int64_t owner = b_->dockMenuOwner;
  ASSERT_NE(owner, 0);
  EXPECT_EQ(itemsOf(owner), 1u);
  const objc::ID first = dockMenu();
  ASSERT_TRUE(first);
  EXPECT_EQ(goString(send(send(first, "itemAtIndex:", 0), "title")), "First");

  app.SetDockMenu(menuOf(82, "Second"));
  // The owner id is reused for each new menu. That is how the old menu's items can be found and
  // dropped.
  EXPECT_EQ(b_->dockMenuOwner, owner);
  EXPECT_EQ(itemsOf(owner), 1u);  // the first menu's item is gone
  // The id itself must be gone from the map, not just left with an empty list.
  EXPECT_EQ(nativeItems().count(81), 0u);
  EXPECT_EQ(goString(send(send(dockMenu(), "itemAtIndex:", 0), "title")), "Second");

  app.SetDockMenu(nullptr);
  EXPECT_FALSE(dockMenu());
  EXPECT_EQ(itemsOf(owner), 0u);
  EXPECT_EQ(b_->dockMenuOwner, owner);
}

TEST_F(Dock, IconFromImageDataOrTheBundles) {
  auto& app = b_->App();
  const objc::ID bundleIcon = send(b_->app.load(), "applicationIconImage");
  ASSERT_TRUE(bundleIcon);
  // One opaque red pixel. Its 1 by 1 size, checked below, shows that the new image is really in
  // use.
  const std::uint8_t pixels[] = {255, 0, 0, 255};
  const auto png = base::EncodePremultipliedPNG(pixels, 1, 1, 4);
  ASSERT_TRUE(png.has_value());
  ASSERT_TRUE(app.SetDockIcon(*png).has_value());
  const objc::ID icon = send(b_->app.load(), "applicationIconImage");
  EXPECT_NE(icon, bundleIcon);
  EXPECT_EQ(msgSendSize(icon, sel("size")), (NSSize{1, 1}));

  const auto bad = app.SetDockIcon({'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Message(), "ruvi: invalid image data");
  EXPECT_EQ(send(b_->app.load(), "applicationIconImage"), icon);  // kept

  // Empty data is no error: it brings back the very icon object the application had at the start.
  ASSERT_TRUE(app.SetDockIcon({}).has_value());
  EXPECT_EQ(send(b_->app.load(), "applicationIconImage"), bundleIcon);
}

// A box colour as 8-bit components.
std::vector<int> rgba(objc::ID color) {
  std::vector<int> out;
  for (const char* c : {"redComponent", "greenComponent", "blueComponent", "alphaComponent"}) {
    // Components run from 0 to 1, so 0.2 becomes 51; rounding absorbs the floating-point error
    // that truncation would turn into 50.
    out.push_back(static_cast<int>(std::lround(msgSendFloat(color, sel(c)) * 255)));
  }
  return out;
}

TEST_F(Dock, ProgressBarOverTheTile) {
  struct Case {
    const char* state;
    double progress;
    NSRect fill;
    bool hidden;
  };
  const int before = displays();
  // The fill is the track's width of 116 times the progress, but never narrower than its height of
  // 14: 0.5 gives 58, while 0.05 would give 5.8 and becomes 14. At 0 it keeps that width but is
  // hidden. An indeterminate bar fills the whole track whatever the progress.
  const std::vector<Case> cases = {
      {"normal", 0.5, {{6, 6}, {58, 14}}, false},   {"normal", 0.05, {{6, 6}, {14, 14}}, false},
      {"normal", 0.01, {{6, 6}, {14, 14}}, false},  {"normal", 0, {{6, 6}, {14, 14}}, true},
      {"indeterminate", 0, {{6, 6}, {116, 14}}, false}, {"error", 1, {{6, 6}, {116, 14}}, false},
  };
  for (const auto& c : cases) {
    b_->updateDockProgress(c.state, c.progress);
    const auto& p = b_->dockProgress;
    ASSERT_TRUE(p.view);
    EXPECT_EQ(send(tile(), "contentView"), p.view);
    EXPECT_EQ(msgSendRect(p.track, sel("frame")), (NSRect{{6, 6}, {116, 14}})) << c.progress;
    EXPECT_EQ(msgSendRect(p.fill, sel("frame")), c.fill) << c.state << " " << c.progress;
    EXPECT_EQ(sendBool(p.fill, "isHidden"), c.hidden) << c.state << " " << c.progress;
  }
  // One redraw for each update, as changes to the tile's view do not appear until it is told to
  // display.
  EXPECT_EQ(displays(), before + static_cast<int>(cases.size()));

  const auto& p = b_->dockProgress;
  EXPECT_EQ(msgSendRect(p.view, sel("frame")), (NSRect{{0, 0}, {128, 128}}));
  EXPECT_EQ(msgSendRect(p.icon, sel("frame")), (NSRect{{0, 0}, {128, 128}}));
  EXPECT_EQ(send(p.icon, "image"), send(b_->app.load(), "applicationIconImage"));
  // The fill above the track above the icon.
  EXPECT_EQ(arrayItems(send(p.view, "subviews")), (std::vector<objc::ID>{p.icon, p.track, p.fill}));
  struct Box {
    objc::ID box;
    std::vector<int> fill, border;
    double width;
  };
  // Checked after the "error" case, so the fill's blue also shows that this state does not
  // recolour it.
  for (const auto& bx : {Box{p.track, {40, 40, 40, 200}, {160, 160, 160, 255}, 1.5},
                         Box{p.fill, {51, 153, 255, 255}, {51, 153, 255, 255}, 0}}) {
    // Type 4 is AppKit's custom box, the one that honours the colours, border width and corner
    // radius set here; title position 0 means no title.
    EXPECT_EQ(sendInt(bx.box, "boxType"), 4);
    EXPECT_EQ(sendInt(bx.box, "titlePosition"), 0);
    EXPECT_EQ(msgSendFloat(bx.box, sel("cornerRadius")), 7);
    EXPECT_EQ(msgSendFloat(bx.box, sel("borderWidth")), bx.width);
    EXPECT_EQ(rgba(send(bx.box, "fillColor")), bx.fill);
    EXPECT_EQ(rgba(send(bx.box, "borderColor")), bx.border);
  }

  // An empty state takes the view off the tile, which needs one more redraw to show the plain icon
  // again.
  b_->updateDockProgress("", 0);
  EXPECT_FALSE(send(tile(), "contentView"));
  EXPECT_EQ(displays(), before + static_cast<int>(cases.size()) + 1);
  EXPECT_FALSE(p.view || p.icon || p.track || p.fill);
  b_->updateDockProgress("", 0);  // nothing shown: nothing sent
  EXPECT_EQ(displays(), before + static_cast<int>(cases.size()) + 1);
}

TEST_F(Dock, ClearedProgressReleasesItsViews) {
  const std::int64_t live = ::objc::LiveObjects();
  b_->setDockProgress("normal", 0.3);
  EXPECT_GT(::objc::LiveObjects(), live);
  b_->setDockProgress("", 0);
  // The fixture's pool has not been popped yet, so the views and their temporaries must already be
  // freed here, not merely autoreleased into it.
  EXPECT_EQ(::objc::LiveObjects(), live);
}

}  // namespace
}  // namespace ruvi::darwin
