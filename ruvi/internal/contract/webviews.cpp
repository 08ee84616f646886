// The embedded web-view case of the contract suite: a web view placed in a window's
// native content takes presses where no native cover lies over it (reported to the
// content as its own kind), its page's message reaches the web view's own handler, and
// Tab hands the keyboard into the page and back to the content.
#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "ruvi/internal/contract/contract.hpp"
#include "ruvi/internal/platformtest/handlers.hpp"

namespace ruvi::contract {
namespace {

using Kind = platform::SurfaceEventKind;

std::vector<platform::SurfaceEvent> takeKind(platformtest::WindowRecorder& h, Kind kind) {
  std::vector<platform::SurfaceEvent> out;
  for (const auto& e : h.events)
    if (e.Kind == kind) out.push_back(e);
  h.events.clear();
  return out;
}

// Steps the main thread until done() holds; a page in a real engine may take seconds.
bool stepLong(World& w, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done() && std::chrono::steady_clock::now() < end) w.backend().Step();
  return done();
}

}  // namespace

void EmbeddedWebViewPressesMessagesAndFocus(World& w) {
  w.placeDisplays({{1, {0, 0, 1440, 900}, 1, "Main", true}});
  auto h = std::make_shared<platformtest::WindowRecorder>();
  platform::WindowOptions o;
  o.Title = "Embedding";
  o.X = 120;
  o.Y = 140;
  o.Width = 400;
  o.Height = 300;
  o.Closable = true;
  o.Surface = true;
  auto made = w.backend().NewWindow(o, h);
  ASSERT_TRUE(made.has_value());
  std::shared_ptr<platform::Window> win = *made;
  win->Show();
  w.settle();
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
  const auto pressed = takeKind(*h, Kind::WebViewPressed);
  ASSERT_EQ(pressed.size(), 1u);
  EXPECT_EQ(pressed[0].Button, 0);
  w.clickContent(*win, 160, 40);
  w.settle();
  EXPECT_TRUE(std::none_of(h->events.begin(), h->events.end(), [](const auto& e) { return e.Kind == Kind::WebViewPressed; }));
  EXPECT_EQ(takeKind(*h, Kind::ButtonPress).size(), 1u);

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
  const auto out = takeKind(*h, Kind::WebViewTabOut);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].Mods, platform::ModShift);
  EXPECT_EQ(out[0].WebView, web);

  web->Close();
  win->Close();
  w.settle();
}

}  // namespace ruvi::contract
