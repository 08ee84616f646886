// The in-memory world's window actions: the user's clicks and drags change the window
// as the platform would, and the window server's view follows.
#include <gtest/gtest.h>

#include <memory>

#include "ruvi/testing/contract/contract.hpp"
#include "ruvi/testing/platformtest/handlers.hpp"
#include "ruvi/testing/platformtest/window.hpp"

namespace ruvi::contract {
namespace {

TEST(MemoryWorldWindows, TheUserActsOnTheWindowsState) {
  World& world = memoryWorld();
  auto handler = std::make_shared<platformtest::WindowRecorder>();
  platform::WindowOptions o;
  o.Width = 400;
  o.Height = 300;
  o.Resizable = o.Movable = o.Minimizable = o.Maximizable = o.Closable = o.Fullscreenable = true;
  auto made = world.backend().NewWindow(o, handler);
  ASSERT_TRUE(made);
  platform::Window& w = **made;
  w.Show();
  const World::WindowSeen first = world.seen(w);
  EXPECT_TRUE(first.visible);
  EXPECT_TRUE(first.key);
  // Both drags are judged against the first snapshot, so the starting position does not matter.
  // The title bar must change X and Y, and the right edge must add to the width without moving X
  // again.
  world.dragTitleBar(w, 40, 30);
  world.dragRightEdge(w, 60);
  const World::WindowSeen moved = world.seen(w);
  EXPECT_EQ(moved.frame.X, first.frame.X + 40);
  EXPECT_EQ(moved.frame.Y, first.frame.Y + 30);
  EXPECT_EQ(moved.frame.Width, first.frame.Width + 60);
  world.clickTitleButton(w, World::TitleButton::Zoom);
  EXPECT_TRUE(w.IsMaximized());
  world.doubleClickTitleBar(w);
  EXPECT_FALSE(w.IsMaximized());
  world.toggleFullScreen(w);
  EXPECT_TRUE(w.IsFullScreen());
  EXPECT_TRUE(world.seen(w).fullScreen);
  world.toggleFullScreen(w);
  EXPECT_FALSE(world.seen(w).fullScreen);
  EXPECT_EQ(handler->Count("EnteredFullScreen"), 0) << "heard on a later turn";
  world.settle();
  EXPECT_EQ(handler->Count("EnteredFullScreen"), 1);
  EXPECT_EQ(handler->Count("LeftFullScreen"), 1);
  world.coverWindow(w, true);
  EXPECT_FALSE(world.seen(w).visible);
  world.coverWindow(w, false);
  world.switchSpace(2);
  EXPECT_FALSE(world.seen(w).visible);
  world.switchSpace(1);
  EXPECT_TRUE(world.seen(w).visible);
  world.clickElsewhere(true);
  EXPECT_FALSE(world.seen(w).key);
  // The close button asks the framework first.
  handler->shouldClose = false;
  world.clickTitleButton(w, World::TitleButton::Close);
  EXPECT_TRUE(w.IsVisible());
  // The same click now closes the window, because the handler's answer is read at the time of the
  // click.
  handler->shouldClose = true;
  world.clickTitleButton(w, World::TitleButton::Close);
  EXPECT_TRUE(static_cast<platformtest::Window&>(w).closed());
}

}  // namespace
}  // namespace ruvi::contract
