// The native-content cases of the contract suite: a window whose content draws through
// its surface gets one frame per request, the user's click and key, and its new size;
// a web view embedded in it takes presses where no native cover lies over it (reported
// to the content as its own kind), its page's message reaches the web view's own
// handler, and Tab hands the keyboard into the page and back to the content.
#include <algorithm>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include "ruvi/testing/contract/contract.hpp"
#include "ruvi/testing/platformtest/handlers.hpp"

namespace ruvi::contract {
namespace {

using Kind = platform::SurfaceEventKind;

std::vector<platform::SurfaceEvent> taken(platformtest::WindowRecorder& h, std::initializer_list<Kind> kinds) {
  std::vector<platform::SurfaceEvent> out;
  for (const auto& e : h.events)
    if (std::find(kinds.begin(), kinds.end(), e.Kind) != kinds.end()) out.push_back(e);
  h.events.clear();
  return out;
}

// A shown 400 × 300 native-content window at (120, 140) on one display; none when the
// backend made none.
std::shared_ptr<platform::Window> shownNativeWindow(World& w, const std::shared_ptr<platformtest::WindowRecorder>& h) {
  w.placeDisplays({{1, {0, 0, 1440, 900}, 1, "Main", true}});
  platform::WindowOptions o;
  o.Title = "Native";
  o.X = 120;
  o.Y = 140;
  o.Width = 400;
  o.Height = 300;
  o.Resizable = o.Movable = o.Closable = true;
  o.Surface = true;
  auto made = w.backend().NewWindow(o, h);
  EXPECT_TRUE(made.has_value());
  if (!made) return nullptr;
  (*made)->Show();
  w.settle();
  h->events.clear();
  return *made;
}

// Steps the main thread until done() holds; a page in a real engine may take seconds.
bool stepLong(World& w, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done() && std::chrono::steady_clock::now() < end) w.backend().Step();
  return done();
}

}  // namespace

void NativeContentFramesInputAndResize(World& w) {
  auto h = std::make_shared<platformtest::WindowRecorder>();
  auto win = shownNativeWindow(w, h);
  ASSERT_TRUE(win);
  auto surf = win->Surface();
  ASSERT_TRUE(surf);

  for (int i = 0; i < 3; ++i) surf->RequestFrame();
  w.settle();
  auto frames = [&] { return std::count_if(h->events.begin(), h->events.end(), [](const auto& e) { return e.Kind == Kind::Frame; }); };
  EXPECT_TRUE(stepUntil(w, [&] { return frames() >= 1; }));
  for (int i = 0; i < 3; ++i) w.backend().Step();
  w.settle();
  EXPECT_EQ(taken(*h, {Kind::Frame}).size(), 1u) << "three requests, one frame";

  w.clickContent(*win, 30, 20);
  w.typeLetter(*win, platform::KeyA);
  w.settle();
  const auto input = taken(*h, {Kind::ButtonPress, Kind::ButtonRelease, Kind::KeyPress, Kind::KeyRelease});
  ASSERT_EQ(input.size(), 4u);
  EXPECT_EQ(input[0].Kind, Kind::ButtonPress);
  EXPECT_DOUBLE_EQ(input[0].X, 30);
  EXPECT_DOUBLE_EQ(input[0].Y, 20);
  EXPECT_EQ(input[0].Button, 0);
  EXPECT_EQ(input[1].Kind, Kind::ButtonRelease);
  EXPECT_EQ(input[2].Kind, Kind::KeyPress);
  EXPECT_EQ(input[2].Key, platform::KeyA);
  EXPECT_EQ(input[3].Kind, Kind::KeyRelease);

  const double before = surf->Size().Width;
  w.dragRightEdge(*win, 60);
  w.settle();
  EXPECT_FALSE(taken(*h, {Kind::Resize}).empty());
  EXPECT_DOUBLE_EQ(surf->Size().Width, before + 60);

  win->Close();
  w.settle();
}

void EmbeddedWebViewPressesMessagesAndFocus(World& w) {
  auto h = std::make_shared<platformtest::WindowRecorder>();
  auto win = shownNativeWindow(w, h);
  ASSERT_TRUE(win);
  auto surf = win->Surface();
  ASSERT_TRUE(surf);
  auto pageHandler = std::make_shared<platformtest::WindowRecorder>();
  auto created = surf->NewWebView({}, pageHandler);
  ASSERT_TRUE(created.has_value());
  std::shared_ptr<platform::WebView> web = *created;
  const platform::RectF page{20, 20, 200, 100};
  surf->PlaceWebViews({{web, page, page, {{150, 30, 40, 40}}}});
  w.settle();
  h->events.clear();

  // Inside the page: the content hears of a press in the web view; under the native
  // cover: the content's own press.
  w.clickContent(*win, 60, 50);
  w.settle();
  const auto pressed = taken(*h, {Kind::WebViewPressed});
  ASSERT_EQ(pressed.size(), 1u);
  EXPECT_EQ(pressed[0].Button, 0);
  EXPECT_EQ(pressed[0].WebView, web);
  w.clickContent(*win, 160, 40);
  w.settle();
  EXPECT_TRUE(std::none_of(h->events.begin(), h->events.end(), [](const auto& e) { return e.Kind == Kind::WebViewPressed; }));
  EXPECT_EQ(taken(*h, {Kind::ButtonPress}).size(), 1u);

  // The page's message reaches the web view's handler, not the window's.
  w.embeddedPagePosts(*web, "hello from the page");
  EXPECT_TRUE(stepLong(w, [&] { return pageHandler->Called("Message hello from the page"); }));
  EXPECT_FALSE(h->Called("Message"));

  // Focus into the page and back out past its first control.
  web->TabInto(false);
  w.settle();
  h->events.clear();
  w.tabOutOfEmbeddedPage(*win, *web, true);
  w.settle();
  const auto out = taken(*h, {Kind::WebViewTabOut});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].Mods, platform::ModShift);
  EXPECT_EQ(out[0].WebView, web);

  web->Close();
  win->Close();
  w.settle();
}

}  // namespace ruvi::contract
