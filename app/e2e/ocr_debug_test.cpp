// The recognition debug window over the macOS backend on the stand-ins: a line of
// text on the virtual desktop, follow mode on with the pointer over one of its words,
// and the window receives the recognised line and the picked word through the
// recogniser's debug hook.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/e2e/e2e_test.hpp"
#include "app/main.hpp"
#include "app/ocr_debug.hpp"
#include "app/program/start.hpp"
#include "internal/platform/binding.hpp"
#include "internal/platform/folders.hpp"
#include "internal/platform/ocr.hpp"
#include "ruvi/app.hpp"
#include "ruvi/testing/contract/app.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/plugin.hpp"
#include "ruvi/plugins/updater/updater.hpp"
#include "ruvi/window.hpp"
#include "ruvi/windowstate.hpp"
#include "standin/desktop/desktop.h"

namespace zindrel {
namespace {

using namespace std::chrono_literals;

// The texts the recogniser reads in the desktop's screenshot of a rectangle.
std::vector<std::string> readScreen(const ruvi::Rectangle& r) {
  std::size_t w = 0, h = 0;
  std::uint8_t* px = zrd_capture_pixels(r.X, r.Y, r.Width, r.Height, &w, &h);
  if (!px) return {};
  platform::RGBAImage img = platform::RGBAImage::New(static_cast<int>(w), static_cast<int>(h));
  std::copy_n(px, w * h * 4, img.Buf->begin());
  std::free(px);
  auto lines = platform::RecognizeImage(img);
  if (!lines) return {"recognize: " + lines.error().Message()};
  std::vector<std::string> texts;
  for (const auto& l : *lines) texts.push_back(l.Text);
  return texts;
}

class OCRDebugOnTheDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    keepRunning_ = e2etest::openWorld();
    auto st = platform::ensureLoaded();
    ASSERT_TRUE(st) << st.error().Message();
    platform::SetResourceDir(ZR_RESOURCE_DIR);
    zrd_set_permission(zrd_permission_screen_recording, 1);
  }
  void TearDown() override {
    ruvi::onMain([] {
      if (app().ocrDebug && app().ocrDebug->win) app().ocrDebug->win->destroy();
    });
    platform::SetOCRDebug(nullptr);
    keepRunning_();
  }

  ruvi::Remover keepRunning_;
};

TEST_F(OCRDebugOnTheDesktop, FollowModeShowsTheLineAndTheWordUnderThePointer) {
  // A line of text above the window, which opens in the middle of the display.
  zrd_fill_color(1, 255, 255, 255, 255);
  const std::uint8_t black[4] = {0, 0, 0, 255}, none[4] = {0, 0, 0, 0};
  ASSERT_EQ(zrd_draw_text(1, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 16, black, none, 10, 50,
                          "reading words from the screen"),
            0);
  zrd_set_pointer(10 + 9.5 * 9.5, 60);  // over "words"

  ruvi::onMain([] { app().openOCRDebug(); });
  const auto v = ruvi::onMainValue([] { return app().ocrDebug; });
  ASSERT_TRUE(v && v->win);
  const ruvi::Rectangle b = ruvi::onMainValue([&] { return v->win->Bounds(); });
  ASSERT_GT(b.Y, 60) << "the window must not cover the text";
  ruvi::onMain([&] { v->setFollow(true); });

  struct seen {
    int frames = 0;
    std::string token, line;
    bool lineListed = false;
  };
  auto look = [&] {
    return ruvi::onMainValue([&] {
      seen s{.frames = v->frames, .token = v->frame.Picked.Token, .line = v->frame.Picked.Line};
      for (const auto& l : v->frame.Lines) s.lineListed |= l.Text == s.line && !s.line.empty();
      return s;
    });
  };
  EXPECT_TRUE(ruvi::contract::eventually([&] { return v->frames > 0; }, 60s));
  const seen s = look();
  EXPECT_EQ(s.token, "words");
  EXPECT_EQ(s.line, "reading words from the screen");
  EXPECT_TRUE(s.lineListed);
  EXPECT_FALSE(ruvi::onMainValue([&] { return v->frame.Err.has_value(); }));

  // The window shows them: its list (and the screenshot) hold the line, its status
  // the picked word.
  std::vector<std::string> shown;
  EXPECT_TRUE(ruvi::contract::eventually(
      [&] {
        const ruvi::Rectangle c = v->win->ContentBounds();
        shown = readScreen(c);
        bool line = false, word = false;
        for (const auto& t : shown) {
          line |= t.find("reading words from the screen") != std::string::npos;
          word |= t.find("取到") != std::string::npos && t.find("words") != std::string::npos;
        }
        return line && word;
      },
      60s))
      << ::testing::PrintToString(shown);

  // While the pointer rests, recognitions keep coming about once a second.
  const int before = s.frames;
  EXPECT_TRUE(ruvi::contract::eventually([&] { return v->frames > before; }, 60s));

  ruvi::onMain([&] { v->win->Close(); });
  EXPECT_TRUE(ruvi::contract::eventually([&] { return app().ocrDebug == nullptr; }, 20s));
  EXPECT_FALSE(platform::ocrDebugOn());
}

}  // namespace
}  // namespace zindrel

int main(int argc, char** argv) {
  const int rc = ruvi::contract::runOnApp(argc, argv, ruvi::contract::newDarwinWorld, [] {
    // As in the program: the updater plugin is used (the tray offers its check), and
    // never checks on its own here.
    ruvi::Use({ruvi::updater::New({.DisableAutomaticChecks = true, .Language = "zh-Hans"})});
  });
  // As the program ends: the controller's workers stopped and joined, then the
  // controller destroyed.
  zindrel::end();
  return rc;
}
