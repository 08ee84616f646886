// The contract world's window actions over the stand-ins: the user's presses and drags
// reach a native window through the desktop, and the window server shows the result.
#include <gtest/gtest.h>

#include <memory>

#include "ruvi/internal/darwin/backend_test.hpp"
#include "ruvi/internal/darwin/window.hpp"

namespace ruvi::darwin::backendtest {
namespace {

using Button = contract::World::TitleButton;

// Holds one native window for the length of each test. Tests act on it through the contract world
// and read it back with seen(), which settles first, so an action can be followed by a check at
// once.
class WindowWorld : public Service {
 protected:
  void SetUp() override {
    Service::SetUp();
    settle_ = control<int (*)()>("zrak_settle");
    ensureDisplay();
    // The application becomes active before the window is ordered front, because key status
    // depends on it: the second test loses key when the application goes inactive and regains it
    // only after this same call.
    send(b_->app.load(), "activateIgnoringOtherApps:", true);
    w_ = std::make_shared<window>();
    objc::ID win = send(class_("NSWindow"), "alloc");
    w_->win = msgSendInitWindow(win, sel("initWithContentRect:styleMask:backing:defer:"),
                                NSRect{{100, 300}, {400, 300}}, 15, 2, false);
    // A window made in code releases itself on close by default. The second test closes it, so
    // without this the calls in TearDown would reach a freed object.
    send(w_->win, "setReleasedWhenClosed:", false);
    send(w_->win, "makeKeyAndOrderFront:", objc::ID{});
    settle_();
  }
  void TearDown() override {
    send(w_->win, "orderOut:", objc::ID{});
    // Balances the alloc in SetUp; the window is ordered out first, while it is still owned.
    release(w_->win);
    settle_();
    Service::TearDown();
  }
  contract::World::WindowSeen seen() {
    settle_();
    return contract::darwinWorld().seen(*w_);
  }

  int (*settle_)() = nullptr;
  std::shared_ptr<window> w_;
};

TEST_F(WindowWorld, TheUserMovesResizesZoomsAndMinimises) {
  auto& world = contract::darwinWorld();
  // The display is 900 high (24 of menu bar plus 876 visible). The content's top is 300 + 300 =
  // 600 from the bottom, so 300 from the top; a title bar of 28 lifts the frame to 272 and makes
  // it 328 high.
  auto s = seen();
  // Content 400 × 300 from (100, 300) bottom-left: the frame's top left at (100, 272).
  EXPECT_EQ(s.frame, (platform::Rect{100, 272, 400, 328}));
  EXPECT_TRUE(s.key);
  EXPECT_TRUE(s.main);
  EXPECT_TRUE(s.visible);
  EXPECT_EQ(s.order, 0);
  // The expected frames have y growing downwards, so a drag by (40, 30) takes (100, 272) to (140,
  // 302).
  world.dragTitleBar(*w_, 40, 30);
  EXPECT_EQ(seen().frame, (platform::Rect{140, 302, 400, 328}));
  world.dragRightEdge(*w_, 60);
  EXPECT_EQ(seen().frame, (platform::Rect{140, 302, 460, 328}));
  world.clickTitleButton(*w_, Button::Zoom);
  EXPECT_EQ(seen().frame, (platform::Rect{0, 24, 1440, 876})) << "the visible frame, below the menu bar";
  // The double click undoes the zoom, so the frame from before it must return, not the one the
  // window was created with.
  world.doubleClickTitleBar(*w_);
  EXPECT_EQ(seen().frame, (platform::Rect{140, 302, 460, 328}));
  world.toggleFullScreen(*w_);
  EXPECT_TRUE(seen().fullScreen);
  world.toggleFullScreen(*w_);
  EXPECT_FALSE(seen().fullScreen);
  EXPECT_EQ(seen().frame, (platform::Rect{140, 302, 460, 328}));
  world.clickTitleButton(*w_, Button::Minimize);
  s = seen();
  EXPECT_TRUE(s.minimized);
  EXPECT_FALSE(s.visible);
  EXPECT_EQ(s.order, -1);
}

TEST_F(WindowWorld, OtherApplicationsSpacesAndDisplays) {
  auto& world = contract::darwinWorld();
  world.coverWindow(*w_, true);
  EXPECT_FALSE(seen().visible);
  world.coverWindow(*w_, false);
  EXPECT_TRUE(seen().visible);
  // The window stays on the space it was opened in, so it goes out of sight on space 2 and returns
  // with space 1.
  world.switchSpace(2);
  EXPECT_FALSE(seen().visible);
  world.switchSpace(1);
  EXPECT_TRUE(seen().visible);
  world.clickElsewhere(false);
  EXPECT_FALSE(seen().key);
  EXPECT_FALSE(sendBool(b_->app.load(), "isActive"));
  send(b_->app.load(), "activateIgnoringOtherApps:", true);
  settle_();
  EXPECT_TRUE(seen().key);
  world.clickElsewhere(true);
  EXPECT_FALSE(seen().key);
  world.changeDisplayScale(2);
  settle_();
  EXPECT_EQ(msgSendFloat(w_->win, sel("backingScaleFactor")), 2);
  // The scale is put back here, as the fixture's own teardown steps deal only with the window.
  world.changeDisplayScale(1);
  // The close button asks nobody here (the window has no delegate) and closes it.
  world.clickTitleButton(*w_, Button::Close);
  EXPECT_FALSE(seen().visible);
  EXPECT_FALSE(w_->IsVisible());
}

}  // namespace
}  // namespace ruvi::darwin::backendtest
