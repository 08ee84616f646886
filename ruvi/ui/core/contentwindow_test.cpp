// Toolkit content in real framework windows on the in-memory backend: the first
// frame reaches PresentPixels (compared with PNG goldens at scale 1 and 2), Ready
// fires once, a resize gives a frame of the new size, a capture before any frame
// runs one, the theme hook reads dark mode again.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/goldentest.hpp"
#include "ruvi/testing/harness/app.hpp"
#include "ruvi/internal/text/widefonts_test.hpp"
#include "ruvi/ui/core/window_content.hpp"

namespace ruvi::ui {
namespace contentwindowtest {

using ruvi::testing::Be;

// A card: two bordered, rounded boxes with a text each.
void card(Context& ctx) {
  context& c = *ctx.build();
  c.root->Background(RGB(246, 246, 248))->Padding(10)->Gap(8);
  const char* texts[] = {"Dictionary", "Translate"};
  for (const char* t : texts) {
    node* box = c.newElement(kindBox);
    box->Border(1, RGB(170, 176, 190))->Radius(8)->Padding(6, 10)->Background(RGB(255, 255, 255));
    c.children(box, [&] { c.newElement(kindText)->text = t; });
  }
}

class ContentWindow : public ruvi::testing::WindowsFixture {
 protected:
  text::fonttest::wideFontSet fonts;
  std::shared_ptr<Window> w;
  std::shared_ptr<platformtest::Surface> surface;
  windowHost* host = nullptr;
  int readies = 0;

  // Opens a hidden window with the content at scale; `also` runs on the main thread
  // right after, before any frame event.
  void open(viewFunc view, double scale, int width = 160, int height = 130, std::function<void()> also = nullptr) {
    auto content = View(std::move(view));
    content->attached = [this](windowHost& h) { host = &h; };
    onMain([&] {
      Be()->theme().uiFont = "DejaVu Sans";
      WindowOptions o;
      o.Hidden = true;
      o.Width = width;
      o.Height = height;
      o.Content = content;
      w = NewWindow(std::move(o));
      w->OnReadyToShow([this] { readies++; });
      surface = std::static_pointer_cast<platformtest::Window>(nativeWindow(w))->TestSurface();
      surface->scale = scale;
      if (also) also();
    });
  }
  // Waits until the surface has presented n frames.
  bool presented(int n) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      if (onMainValue([&] { return surface->framesPresented; }) >= n) {
        ruvi::testing::AfterBackendLoop();
        onMain([] {});
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  void expectGolden(const std::string& name) {
    onMain([&] {
      ASSERT_TRUE(surface->lastFrame);
      const auto& f = *surface->lastFrame;
      const std::vector<uint8_t> rgba = base::goldentest::FromBGRA(f.pixels);
      const std::string path = std::string(ZR_SOURCE_DIR) + "/testdata/content-" + name + ".png";
      EXPECT_TRUE(base::goldentest::Golden(path, f.width, f.height, base::goldentest::Straight(rgba))) << path;
    });
  }
};

TEST_F(ContentWindow, FirstFrameReachesTheSurface) {
  for (int scale : {1, 2}) {
    readies = 0;
    open(card, scale);
    ASSERT_TRUE(presented(1));
    onMain([&] {
      EXPECT_EQ(surface->lastFrame->width, 160 * scale);
      EXPECT_EQ(surface->lastFrame->height, static_cast<int>(surface->height) * scale);  // below the title bar
      EXPECT_EQ(host->framePath(), "drawn in memory");
    });
    expectGolden("card-" + std::to_string(scale) + "x");
    EXPECT_EQ(readies, 1);
    // More frames post Ready no more.
    w->Invalidate();
    ASSERT_TRUE(presented(2));
    EXPECT_EQ(readies, 1);
    onMain([&] { w->destroy(); });
  }
}

TEST_F(ContentWindow, ResizeGivesAFrameOfTheNewSize) {
  open(card, 1);
  ASSERT_TRUE(presented(1));
  onMain([&] { surface->Resize(120, 70, 2); });
  w->Invalidate();
  ASSERT_TRUE(presented(2));
  onMain([&] {
    EXPECT_EQ(surface->lastFrame->width, 240);
    EXPECT_EQ(surface->lastFrame->height, 140);
  });
}

TEST_F(ContentWindow, CaptureBeforeAnyFrameRunsOne) {
  base::Result<std::vector<uint8_t>> png = base::Fail(base::Error("not captured"));
  int before = -1;
  open(card, 1, 160, 130, [&] {
    png = w->CapturePage();
    before = surface->framesPresented;
  });
  EXPECT_EQ(before, 0);
  ASSERT_TRUE(png) << png.error().Message();
  EXPECT_TRUE(platformtest::ValidPNG(*png));
}

TEST_F(ContentWindow, ThemeHookReadsDarkModeAgain) {
  bool dark = false;
  open([&](Context& ctx) {
    card(ctx);
    dark = ctx.runtime()->dark;
  }, 1);
  ASSERT_TRUE(presented(1));
  EXPECT_FALSE(dark);
  onMain([] { Be()->theme().SetSystemDark(true); });
  ASSERT_TRUE(presented(2));
  EXPECT_TRUE(dark);
  onMain([] { Be()->theme().SetSystemDark(false); });
  ASSERT_TRUE(presented(3));
  EXPECT_FALSE(dark);
  onMain([&] { w->destroy(); });  // the view writes a local of this body
}

TEST_F(ContentWindow, DetachClosesTheEngine) {
  std::shared_ptr<engine> e;
  open(card, 1);
  ASSERT_TRUE(presented(1));
  onMain([&] {
    e = host->rt;
    w->destroy();
  });
  EXPECT_TRUE(e->closed);
  EXPECT_TRUE(e.use_count() == 1);  // the host went with the connection
}

}  // namespace contentwindowtest
}  // namespace ruvi::ui
