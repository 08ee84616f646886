// The window cases of the contract suite through ruvi::NewWindow over a running
// ruvi::App: creation from the options as the window server shows it, geometry that
// reads back as set, show and hide events, the user's close that a close listener
// vetoes, and the zoom and full-screen events of the user's actions.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ruvi/app.hpp"
#include "ruvi/testing/contract/app.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/window.hpp"

namespace ruvi::contract {
namespace {

using Button = World::TitleButton;

// One 1440 × 900 display, so that both backends place within the same work area; and
// the application keeps running when its last window closes, as a menu-bar one does.
void mainDisplayOnly(World& w) {
  onMain([&] { w.placeDisplays({{.id = 1, .bounds = {0, 0, 1440, 900}, .scale = 1, .name = "Main", .builtin = true}}); });
  App.OnWindowAllClosed([] {});
}

// What the window server shows of the window, asked on the main thread.
World::WindowSeen shown(World& w, const std::shared_ptr<Window>& win) {
  return onMainValue([&] { return w.seen(*win->native); });
}

// The user's action on the window, played on the main thread where the world acts.
void user(World& w, const std::shared_ptr<Window>& win, const std::function<void(World&, platform::Window&)>& act) {
  onMain([&] { act(w, *win->native); });
}

Rectangle frameOf(const World::WindowSeen& s) { return {s.frame.X, s.frame.Y, s.frame.Width, s.frame.Height}; }

}  // namespace

void AppWindowCreationFollowsTheOptions(World& w) {
  mainDisplayOnly(w);
  // Sizes are the frame's unless UseContentSize; the title bar takes 28 points of it.
  struct Case {
    const char* name;
    WindowOptions opts;
    Rectangle bounds;
    std::pair<int, int> content;
  };
  const Case cases[] = {
      {"frame size", {.Title = "Frame", .Width = 500, .Height = 400, .X = 120, .Y = 90, .Hidden = true},
       {120, 90, 500, 400}, {500, 372}},
      {"content size",
       {.Title = "Content", .Width = 500, .Height = 400, .UseContentSize = true, .X = 120, .Y = 90, .Hidden = true},
       {120, 90, 500, 428}, {500, 400}},
      {"frameless", {.Title = "Frameless", .Width = 500, .Height = 400, .X = 60, .Y = 50, .Hidden = true, .Frameless = true},
       {60, 50, 500, 400}, {500, 400}},
  };
  for (const Case& c : cases) {
    auto win = NewWindow(c.opts);
    EXPECT_EQ(win->Bounds(), c.bounds) << c.name;
    EXPECT_EQ(win->ContentSize(), c.content) << c.name;
    EXPECT_EQ(win->Title(), c.opts.Title) << c.name;
    EXPECT_FALSE(win->IsVisible()) << c.name << ": made hidden";
    const World::WindowSeen s = shown(w, win);
    EXPECT_EQ(s.order, -1) << c.name << ": not on screen";
    win->Show();
    EXPECT_EQ(frameOf(shown(w, win)), c.bounds) << c.name << ": where the window server shows it";
    win->Destroy();
  }

  // Without a position the window is centred in the work area below the menu bar.
  auto centred = NewWindow({.Title = "Centred", .Width = 500, .Height = 400});
  EXPECT_EQ(centred->Bounds().X, 470);
  EXPECT_NEAR(centred->Bounds().Y, 262, 1);
  centred->Destroy();

  // Switches and limits: a window the user can neither resize nor zoom, floating, at
  // least 300 points wide, half transparent.
  auto fixed = NewWindow({.Title = "Fixed", .Width = 500, .Height = 400, .X = 100, .Y = 100, .MinWidth = 300,
                          .DisableResize = true, .DisableMaximize = true, .AlwaysOnTop = true, .Opacity = 0.5});
  EXPECT_FALSE(fixed->IsResizable());
  EXPECT_FALSE(fixed->IsMaximizable());
  EXPECT_TRUE(fixed->IsMinimizable());
  EXPECT_TRUE(fixed->IsAlwaysOnTop());
  EXPECT_DOUBLE_EQ(fixed->Opacity(), 0.5);
  EXPECT_EQ(shown(w, fixed).level, 3);
  std::atomic<int> resized{0}, maximized{0}, moved{0};
  fixed->OnResize([&] { ++resized; });
  fixed->OnMaximize([&] { ++maximized; });
  fixed->OnMove([&] { ++moved; });
  user(w, fixed, [](World& w, platform::Window& n) { w.dragRightEdge(n, 80); });
  user(w, fixed, [](World& w, platform::Window& n) { w.clickTitleButton(n, Button::Zoom); });
  // The move comes after what the two actions would have done.
  user(w, fixed, [](World& w, platform::Window& n) { w.dragTitleBar(n, 20, 10); });
  EXPECT_TRUE(eventually([&] { return moved.load() >= 1; }));
  EXPECT_EQ(resized.load(), 0) << "neither resized nor zoomed by the user";
  EXPECT_EQ(maximized.load(), 0);
  EXPECT_EQ(fixed->Bounds(), (Rectangle{120, 110, 500, 400}));
  fixed->SetResizable(true);
  user(w, fixed, [](World& w, platform::Window& n) { w.dragRightEdge(n, -400); });
  EXPECT_TRUE(eventually([&] { return resized.load() >= 1; }));
  EXPECT_EQ(fixed->Size().first, 300) << "the minimum width holds";
  fixed->Destroy();
}

void AppWindowGeometryRoundTrips(World& w) {
  mainDisplayOnly(w);
  auto win = NewWindow({.Title = "Geometry", .Width = 400, .Height = 300, .X = 100, .Y = 100});
  win->SetBounds({200, 150, 520, 380});
  EXPECT_EQ(win->Bounds(), (Rectangle{200, 150, 520, 380}));
  EXPECT_EQ(frameOf(shown(w, win)), (Rectangle{200, 150, 520, 380}));
  win->SetContentBounds({220, 160, 400, 300});
  EXPECT_EQ(win->ContentBounds(), (Rectangle{220, 160, 400, 300}));
  EXPECT_EQ(win->Bounds(), (Rectangle{220, 132, 400, 328})) << "the frame adds the title bar above";
  win->SetPosition(300, 200);
  EXPECT_EQ(win->Position(), (std::pair{300, 200}));
  win->SetSize(640, 480);
  EXPECT_EQ(win->Size(), (std::pair{640, 480}));
  EXPECT_EQ(win->Position(), (std::pair{300, 200})) << "a new size keeps the top left";
  win->SetContentSize(400, 300);
  EXPECT_EQ(win->ContentSize(), (std::pair{400, 300}));
  EXPECT_EQ(frameOf(shown(w, win)), win->Bounds());

  // The user's moves and resizes read back, and their listeners hear of them.
  std::atomic<int> moved{0}, resized{0};
  win->OnMove([&] { ++moved; });
  win->OnResize([&] { ++resized; });
  const Rectangle before = win->Bounds();
  user(w, win, [](World& w, platform::Window& n) { w.dragTitleBar(n, 40, 30); });
  EXPECT_TRUE(eventually([&] { return moved.load() >= 1; }));
  EXPECT_EQ(win->Bounds(), (Rectangle{before.X + 40, before.Y + 30, before.Width, before.Height}));
  user(w, win, [](World& w, platform::Window& n) { w.dragRightEdge(n, 60); });
  EXPECT_TRUE(eventually([&] { return resized.load() >= 1; }));
  EXPECT_EQ(win->Bounds(), (Rectangle{before.X + 40, before.Y + 30, before.Width + 60, before.Height}));
  EXPECT_EQ(frameOf(shown(w, win)), win->Bounds());
  win->Destroy();
}

void AppWindowShowAndHideEvents(World& w) {
  mainDisplayOnly(w);
  auto win = NewWindow({.Title = "Shown", .Width = 400, .Height = 300, .X = 100, .Y = 100, .Hidden = true});
  std::atomic<int> shows{0}, hides{0}, blurs{0};
  win->OnShow([&] { ++shows; });
  win->OnHide([&] { ++hides; });
  win->OnBlur([&] { ++blurs; });
  win->Show();
  win->Show();
  EXPECT_EQ(shows.load(), 1) << "a shown window is not shown again";
  EXPECT_TRUE(win->IsVisible());
  EXPECT_TRUE(eventually([&] { return win->IsFocused(); }));
  EXPECT_TRUE(shown(w, win).visible);
  EXPECT_EQ(shown(w, win).order, 0);

  // Focus leaves when the user clicks on the desktop.
  onMain([&] { w.clickElsewhere(true); });
  EXPECT_TRUE(eventually([&] { return blurs.load() >= 1; }));
  EXPECT_FALSE(win->IsFocused());

  win->Hide();
  win->Hide();
  EXPECT_EQ(hides.load(), 1) << "a hidden window is not hidden again";
  EXPECT_FALSE(win->IsVisible());
  EXPECT_EQ(shown(w, win).order, -1);

  // Shown without focus: in front, visible, not key.
  win->ShowInactive();
  EXPECT_EQ(shows.load(), 2);
  EXPECT_TRUE(win->IsVisible());
  const World::WindowSeen s = shown(w, win);
  EXPECT_TRUE(s.visible);
  EXPECT_FALSE(s.key);
  EXPECT_FALSE(win->IsFocused());
  EXPECT_EQ(hides.load(), 1);
  win->Destroy();
}

void AppWindowUsersCloseVetoedByAListener(World& w) {
  mainDisplayOnly(w);
  auto win = NewWindow({.Title = "Veto", .Width = 400, .Height = 300, .X = 100, .Y = 100});
  std::atomic<int> asked{0}, closed{0};
  std::atomic<bool> prevent{true};
  win->OnClose([&](CloseEvent& e) {
    ++asked;
    if (prevent) e.PreventDefault();
  });
  win->OnClosed([&] { ++closed; });
  EXPECT_TRUE(eventually([&] { return win->IsVisible(); }));

  user(w, win, [](World& w, platform::Window& n) { w.clickTitleButton(n, Button::Close); });
  EXPECT_TRUE(eventually([&] { return asked.load() >= 1; }));
  EXPECT_TRUE(win->IsVisible()) << "the listener kept it";
  EXPECT_FALSE(win->IsDestroyed());
  EXPECT_TRUE(shown(w, win).visible);
  EXPECT_EQ(closed.load(), 0);

  prevent = false;
  user(w, win, [](World& w, platform::Window& n) { w.clickTitleButton(n, Button::Close); });
  EXPECT_TRUE(eventually([&] { return closed.load() >= 1; }));
  EXPECT_TRUE(win->IsDestroyed());
  EXPECT_EQ(asked.load(), 2);
  win->Destroy();
  onMain([] {});
  EXPECT_EQ(closed.load(), 1) << "closed once";

  // The program's own end of a window asks no listener.
  auto other = NewWindow({.Title = "Ended", .Width = 400, .Height = 300, .X = 100, .Y = 100});
  std::atomic<int> otherAsked{0}, otherClosed{0};
  other->OnClose([&](CloseEvent& e) {
    ++otherAsked;
    e.PreventDefault();
  });
  other->OnClosed([&] { ++otherClosed; });
  other->Destroy();
  EXPECT_TRUE(other->IsDestroyed());
  EXPECT_EQ(otherAsked.load(), 0);
  EXPECT_EQ(otherClosed.load(), 1);
}

void AppWindowZoomAndFullScreenEvents(World& w) {
  mainDisplayOnly(w);
  auto win = NewWindow({.Title = "Zoom", .Width = 400, .Height = 300, .X = 100, .Y = 100});
  Calls heard;
  win->OnMaximize([&] { heard.add("maximize"); });
  win->OnUnmaximize([&] { heard.add("unmaximize"); });
  Remover resizes = win->OnResize([&] { heard.add("resize"); });
  win->OnEnterFullScreen([&] { heard.add("enter full screen"); });
  win->OnLeaveFullScreen([&] { heard.add("leave full screen"); });
  EXPECT_TRUE(eventually([&] { return win->IsVisible(); }));

  user(w, win, [](World& w, platform::Window& n) { w.clickTitleButton(n, Button::Zoom); });
  EXPECT_EQ(heard.wait(2), (std::vector<std::string>{"maximize", "resize"}));
  EXPECT_TRUE(win->IsMaximized());
  user(w, win, [](World& w, platform::Window& n) { w.doubleClickTitleBar(n); });
  EXPECT_EQ(heard.wait(4), (std::vector<std::string>{"maximize", "resize", "unmaximize", "resize"}));
  EXPECT_FALSE(win->IsMaximized());
  EXPECT_EQ(win->Bounds(), (Rectangle{100, 100, 400, 300})) << "back where it was";

  // Full screen resizes too, where the platform gives the window the screen; only the
  // full-screen events are compared.
  resizes();
  user(w, win, [](World& w, platform::Window& n) { w.toggleFullScreen(n); });
  EXPECT_EQ(heard.wait(5).back(), "enter full screen");
  EXPECT_TRUE(win->IsFullScreen());
  EXPECT_FALSE(win->IsMaximized()) << "full screen is not maximised";
  EXPECT_TRUE(shown(w, win).fullScreen);
  user(w, win, [](World& w, platform::Window& n) { w.toggleFullScreen(n); });
  EXPECT_EQ(heard.wait(6).back(), "leave full screen");
  EXPECT_FALSE(win->IsFullScreen());
  EXPECT_FALSE(shown(w, win).fullScreen);
  onMain([] {});
  EXPECT_EQ(heard.wait(6).size(), 6u) << "nothing else heard";
  win->Destroy();
}

}  // namespace ruvi::contract
