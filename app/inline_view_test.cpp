// The in-place overlay drawn over a desktop screenshot, compared with
// testdata/inline-<name>-1x.png (ZR_UPDATE_GOLDEN=1 writes them afresh; look at
// them before keeping) and drawn again on the software GPU.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/inline.hpp"
#include "app/inline_test.hpp"
#include "app/views_test.hpp"
#include "standin/desktop/desktop.h"

namespace zindrel {
namespace {

namespace ui = ruvi::ui;

constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr platform::RGBA kPaper{246, 244, 238, 255}, kInk{34, 34, 40, 255}, kPanel{32, 44, 64, 255},
    kPanelText{236, 240, 246, 255};

// A 480 × 200 display holding dark text on light paper and light text on a dark
// panel, and its screenshot.
platform::Shot desktopShot() {
  zrd_reset();
  zrd_clear_displays();
  EXPECT_EQ(zrd_add_display(1, 0, 0, 480, 200, 1), 0);
  zrd_fill_color(1, kPaper.R, kPaper.G, kPaper.B, 255);
  size_t w = 0, h = 0;
  uint8_t* fb = zrd_framebuffer(1, &w, &h);
  for (size_t y = 90; y < 150; y++) {
    for (size_t x = 30; x < 450; x++) {
      uint8_t* p = fb + (y * w + x) * 4;
      p[0] = kPanel.R, p[1] = kPanel.G, p[2] = kPanel.B, p[3] = 255;
    }
  }
  const uint8_t ink[4] = {kInk.R, kInk.G, kInk.B, 255}, light[4] = {kPanelText.R, kPanelText.G, kPanelText.B, 255},
                none[4] = {0, 0, 0, 0};
  EXPECT_EQ(zrd_draw_text(1, kDejaVu, 16, ink, none, 40, 36, "The quick brown fox jumps over"), 0);
  EXPECT_EQ(zrd_draw_text(1, kDejaVu, 16, ink, none, 40, 56, "the lazy dog by the river."), 0);
  EXPECT_EQ(zrd_draw_text(1, kDejaVu, 14, light, none, 44, 108, "Light words on a dark panel."), 0);
  fb = zrd_framebuffer(1, &w, &h);
  return testing::inlineShot(std::vector<uint8_t>(fb, fb + w * h * 4), static_cast<int>(w), static_cast<int>(h),
                             {0, 0, 480, 200});
}

std::vector<platform::Block> desktopBlocks() {
  return {
      {.Text = "The quick brown fox jumps over\nthe lazy dog by the river.",
       .Rect = {40, 36, 290, 38},
       .LineH = 19,
       .Bg = kPaper,
       .Fg = kInk},
      {.Text = "Light words on a dark panel.", .Rect = {44, 106, 220, 20}, .LineH = 17, .Bg = kPanel, .Fg = kPanelText},
  };
}

// The overlay's view in a test window on the CPU, compared with the golden, and on
// the software GPU, compared with the CPU's frame.
class InlineGolden : public viewtest::ViewWindow {
 protected:
  void expectBoth(inlineView& v, const std::string& name, bool dark) {
    viewtest::capturedFrame cpu;
    for (bool gpu : viewtest::renderers()) {
      SCOPED_TRACE(gpu ? "gpu" : "cpu");
      // The test window has a title bar; its content is the overlay's frame.
      openView([&](ui::Context& ctx) { v.view(ctx); },
               {.width = static_cast<int>(v.frame.W), .height = static_cast<int>(v.frame.H) + 28, .dark = dark,
                .gpu = gpu});
      if (!gpu) {
        cpu = cpuFrame();
        expectGolden(name, cpu);
      } else {
        EXPECT_EQ(viewtest::differingChannels(gpuFrame(), cpu), 0);
      }
      ruvi::onMain([&] { w->destroy(); });
    }
    ruvi::onMain([&] { v.close(); });
  }
};

TEST_F(InlineGolden, TranslationCoversDarkOnLightAndLightOnDark) {
  inlineView v;
  ruvi::onMain([&] {
    v.open(desktopShot(), {20, 20, 440, 120}, false);
    v.blocks = desktopBlocks();
    v.source = platform::BlocksText(v.blocks);
    v.phase = inlinePhase::done;
    v.trText = "敏捷的棕色狐狸跳过了河边那只懒惰的狗。\n\n深色面板上的浅色文字。";
    v.provider = "谷歌翻译";
    v.onLive = [](core::Rect) {};
  });
  EXPECT_EQ(v.frame, (core::Rect{20, 20, 440, 160}));
  expectBoth(v, "inline-covers-1x", false);
}

TEST_F(InlineGolden, FailedToolbarKeepsTheStreamedCovers) {
  inlineView v;
  ruvi::onMain([&] {
    v.open(desktopShot(), {20, 20, 440, 120}, false);
    v.blocks = desktopBlocks();
    v.source = platform::BlocksText(v.blocks);
    v.phase = inlinePhase::failed;
    v.trText = "敏捷的棕色狐狸跳过了河边那只懒惰的狗。";
    v.errText = "翻译失败：连接超时";
  });
  expectBoth(v, "inline-failed-1x", true);
}

}  // namespace
}  // namespace zindrel
