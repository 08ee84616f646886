// The native-content case of the contract suite: a window whose content draws through
// its surface gets one frame per request, the user's click and key, and its new size.
#include <algorithm>
#include <initializer_list>
#include <memory>
#include <vector>

#include "ruvi/internal/contract/contract.hpp"
#include "ruvi/internal/platformtest/handlers.hpp"

namespace ruvi::contract {
namespace {

using Kind = platform::SurfaceEventKind;

// Returns the events of the given kinds in order of arrival but empties the whole log, so events
// of other kinds are lost too. Ask for everything a step needs in one call.
std::vector<platform::SurfaceEvent> taken(platformtest::WindowRecorder& h, std::initializer_list<Kind> kinds) {
  std::vector<platform::SurfaceEvent> out;
  for (const auto& e : h.events)
    if (std::find(kinds.begin(), kinds.end(), e.Kind) != kinds.end()) out.push_back(e);
  h.events.clear();
  return out;
}

}  // namespace

void NativeContentFramesInputAndResize(World& w) {
  // A display of known size leaves room for the drag: the right edge starts at 120 + 400 = 520 and
  // ends at 580, well inside 1440.
  w.placeDisplays({{1, {0, 0, 1440, 900}, 1, "Main", true}});
  auto h = std::make_shared<platformtest::WindowRecorder>();
  platform::WindowOptions o;
  o.Title = "Native";
  o.X = 120;
  o.Y = 140;
  o.Width = 400;
  o.Height = 300;
  o.Resizable = o.Movable = o.Closable = true;
  o.Surface = true;
  auto made = w.backend().NewWindow(o, h);
  ASSERT_TRUE(made.has_value());
  std::shared_ptr<platform::Window> win = *made;
  win->Show();
  w.settle();
  auto surf = win->Surface();
  ASSERT_TRUE(surf);
  // Drops what showing the window caused, so the frame count starts at zero.
  h->events.clear();

  for (int i = 0; i < 3; ++i) surf->RequestFrame();
  w.settle();
  auto frames = [&] { return std::count_if(h->events.begin(), h->events.end(), [](const auto& e) { return e.Kind == Kind::Frame; }); };
  EXPECT_TRUE(stepUntil(w, [&] { return frames() >= 1; }));
  // Further steps after the first frame give a wrongly repeated one time to arrive before the
  // count.
  for (int i = 0; i < 3; ++i) w.backend().Step();
  w.settle();
  EXPECT_EQ(taken(*h, {Kind::Frame}).size(), 1u) << "three requests, one frame";

  w.clickContent(*win, 30, 20);
  w.typeLetter(*win, platform::KeyA);
  w.settle();
  const auto input = taken(*h, {Kind::ButtonPress, Kind::ButtonRelease, Kind::KeyPress, Kind::KeyRelease});
  // Asserted, since the checks below index all four. The positions are relative to the content: 30
  // and 20, without the window's 120 and 140.
  ASSERT_EQ(input.size(), 4u);
  EXPECT_EQ(input[0].Kind, Kind::ButtonPress);
  EXPECT_DOUBLE_EQ(input[0].X, 30);
  EXPECT_DOUBLE_EQ(input[0].Y, 20);
  EXPECT_EQ(input[0].Button, 0);
  EXPECT_EQ(input[1].Kind, Kind::ButtonRelease);
  EXPECT_EQ(input[2].Kind, Kind::KeyPress);
  EXPECT_EQ(input[2].Key, platform::KeyA);
  EXPECT_EQ(input[3].Kind, Kind::KeyRelease);

  // Read before the drag, so the check is on the growth of 60 and not on a fixed width.
  const double before = surf->Size().Width;
  w.dragRightEdge(*win, 60);
  w.settle();
  EXPECT_FALSE(taken(*h, {Kind::Resize}).empty());
  EXPECT_DOUBLE_EQ(surf->Size().Width, before + 60);

  win->Close();
  w.settle();
}

}  // namespace ruvi::contract
