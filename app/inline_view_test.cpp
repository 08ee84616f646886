// The in-place overlay drawn over a desktop screenshot, compared with
// testdata/inline-<name>-1x.png (ZR_UPDATE_GOLDEN=1 writes them afresh; look at
// them before keeping).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/inline.hpp"
#include "internal/platform/hook.hpp"
#include "ruvi/internal/text/widefonts_test.hpp"
#include "ruvi/ui/goldenscene_test.hpp"
#include "ruvi/ui/hosttest.hpp"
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
  platform::ocrShot s;
  s.pix = std::make_shared<std::vector<uint8_t>>(fb, fb + w * h * 4);
  s.img = ppocr::Image{*s.pix, static_cast<int>(w), static_cast<int>(h), static_cast<int>(4 * w), ppocr::Format::RGBA};
  s.frame = {0, 0, 480, 200};
  return platform::Shot(std::move(s));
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

// One frame of the overlay's view at its frame's size, compared with the golden.
void expectInlineGolden(inlineView& v, const std::string& name, bool dark = false) {
  ruvi::text::fonttest::wideFontSet fonts;
  ruvi::text::System sys;
  ASSERT_TRUE(ui::testing::useCoreText(sys)) << "the CoreText stand-in cannot be bound";
  ui::testing::testWindow win;
  win.e->text = &sys;
  win.h.dark = dark;
  win.h.sizeValue = {static_cast<float>(v.frame.W), static_cast<float>(v.frame.H), 1};
  win.frame([&](ui::Context& ctx) {
    ui::context& c = win.c();
    v.view(ctx);
    ui::layoutTree(c.root, c.w, c.h);
    ui::testing::paintMakingRoom(sys, *win.e, c, 1);
    ui::testing::expectGoldenScene("inline", name, 1, win.e->scene);
  });
}

TEST(InlineGolden, TranslationCoversDarkOnLightAndLightOnDark) {
  inlineView v;
  const int gen = v.open(desktopShot(), {20, 20, 440, 120}, false);
  EXPECT_EQ(v.frame, (core::Rect{20, 20, 440, 160}));
  v.close();  // state only: nothing is shown, but the next opening starts afresh
  const int g = v.open(desktopShot(), {20, 20, 440, 120}, false);
  EXPECT_EQ(g, gen + 2);
  v.blocks = desktopBlocks();
  v.source = platform::BlocksText(v.blocks);
  v.phase = inlinePhase::done;
  v.trText = "敏捷的棕色狐狸跳过了河边那只懒惰的狗。\n\n深色面板上的浅色文字。";
  v.provider = "谷歌翻译";
  v.onLive = [](core::Rect) {};
  expectInlineGolden(v, "covers");
  platform::SetPopupVisible(false);
}

TEST(InlineGolden, FailedToolbarKeepsTheStreamedCovers) {
  inlineView v;
  v.open(desktopShot(), {20, 20, 440, 120}, false);
  v.blocks = desktopBlocks();
  v.source = platform::BlocksText(v.blocks);
  v.phase = inlinePhase::failed;
  v.trText = "敏捷的棕色狐狸跳过了河边那只懒惰的狗。";
  v.errText = "翻译失败：连接超时";
  expectInlineGolden(v, "failed", true);
  platform::SetPopupVisible(false);
}

}  // namespace
}  // namespace zindrel
