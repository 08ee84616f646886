// The recognition debug window's view in a real window on the in-memory backend:
// fixed recognition records (a picture with chosen lines, words and characters), so
// nothing depends on the recogniser; what the tree holds, and PNG goldens of the
// fixture, the fixture without word boxes and the empty window, in both appearances
// at scale 1 and 2, each drawn again through the GPU path within 2 of 255.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/ocr_debug.hpp"
#include "app/ocr_debug_test.hpp"
#include "app/style.hpp"
#include "app/views_test.hpp"

namespace zindrel {
namespace {

using namespace std::chrono_literals;

constexpr ui::Color kOrange = ui::RGBA(0xFF, 0x95, 0x00, 0xFF);
constexpr ui::Color kBlue = ui::RGBA(0x00, 0x7A, 0xFF, 0xFF);
constexpr ui::Color kGreen = ui::RGBA(0x34, 0xC7, 0x59, 0xFF);

// A picture of the frame's size (one pixel a point): a light ground with a dark bar
// inside each box, so the screenshot shows where its text was.
platform::RGBAImage pictureOf(const core::Rect& frame, const std::vector<core::Rect>& boxes) {
  const int w = static_cast<int>(frame.W), h = static_cast<int>(frame.H);
  platform::RGBAImage img = ocrdebugtest::image(w, h, 0xF4);
  for (const core::Rect& b : boxes) {
    for (int y = static_cast<int>(b.Y - frame.Y) + 4; y < static_cast<int>(b.Y - frame.Y + b.H) - 4; y++) {
      for (int x = static_cast<int>(b.X - frame.X) + 1; x < static_cast<int>(b.X - frame.X + b.W) - 1; x++) {
        if (x < 0 || y < 0 || x >= w || y >= h) continue;
        std::uint8_t* p = img.At(x, y);
        p[0] = p[1] = p[2] = 0x44;
      }
    }
  }
  return img;
}

platform::OCRLine lineOf(std::string text, core::Rect r, std::vector<platform::OCRWord> words) {
  return platform::OCRLine{.Text = std::move(text), .Rect = r, .Words = std::move(words)};
}

// Three lines: the first close to the top edge, the second with the picked word
// under the pointer, the third without word boxes (one box per character).
platform::OCRDebug fixtureRecord() {
  platform::OCRDebug d;
  d.Frame = {0, 30, 474, 120};
  d.Lines.push_back(lineOf("The quick brown fox", {12.4, 32.4, 200.2, 17.6},
                           {{"The", {12, 33, 30, 16}},
                            {"quick", {48, 33, 45, 16}},
                            {"brown", {99, 33, 50, 16}},
                            {"fox", {155, 33, 30, 16}}}));
  d.Lines.push_back(lineOf("reading words from the screen", {12, 60, 270, 18},
                           {{"reading", {12, 60, 60, 18}},
                            {"words", {78, 60, 48, 18}},
                            {"from", {132, 60, 38, 18}},
                            {"the", {176, 60, 28, 18}},
                            {"screen", {210, 60, 60, 18}}}));
  platform::OCRLine cjk = lineOf("東京タワー", {12, 95, 110, 20}, {});
  for (int i = 0; i < 5; i++) cjk.Runes.push_back({12.0 + 22 * i, 95, 22, 20});
  d.Lines.push_back(cjk);
  std::vector<core::Rect> boxes;
  for (const auto& l : d.Lines) {
    for (const auto& w : l.Words) boxes.push_back(w.Rect);
    for (const auto& r : l.Runes) boxes.push_back(r);
  }
  d.Image = pictureOf(d.Frame, boxes);
  d.X = 100, d.Y = 69;
  d.Picked = core::Capture{.Token = "words", .Line = "reading words from the screen", .Method = "OCR",
                           .WordRect = {78, 60, 48, 18}};
  d.Elapsed = 123700us;
  return d;
}

class OCRDebugViewWindow : public viewtest::ViewWindow {
 protected:
  std::shared_ptr<ocrdebugtest::fakeFollow> fake = std::make_shared<ocrdebugtest::fakeFollow>();
  std::shared_ptr<ocrDebugView> v = std::make_shared<ocrDebugView>();

  void SetUp() override {
    ViewWindow::SetUp();
    init();
    v->deps = fake->deps();
  }
  void TearDown() override {
    ruvi::onMain([&] { v->setFollow(false); });
    ViewWindow::TearDown();
  }
  void openDebug(viewtest::viewOptions o = {.width = kOCRDebugWidth, .height = kOCRDebugHeight}) {
    openView([this](ui::Context& ctx) { v->view(ctx); }, o);
  }
  void showRecord(platform::OCRDebug d) {
    ruvi::onMain([&] { v->show(std::move(d)); });
    frame();
  }

  // Every element of the last pass for which keep holds; main thread.
  std::vector<ui::node*> nodesWhere(const std::function<bool(ui::node*)>& keep) {
    std::vector<ui::node*> out;
    std::function<void(ui::node*)> walk = [&](ui::node* n) {
      for (; n; n = n->next) {
        if (keep(n)) out.push_back(n);
        walk(n->first);
      }
    };
    walk(eng().c.root);
    return out;
  }
  std::vector<std::string> texts() {
    return ruvi::onMainValue([&] {
      std::vector<std::string> out;
      for (ui::node* n : nodesWhere([](ui::node* n) { return n->kind == ui::kindText; })) out.push_back(n->text);
      return out;
    });
  }
  bool hasText(const std::string& t) {
    const auto all = texts();
    return std::find(all.begin(), all.end(), t) != all.end();
  }
  int bordered(ui::Color c) {
    return ruvi::onMainValue([&] {
      return static_cast<int>(nodesWhere([&](ui::node* n) { return n->borderC == c; }).size());
    });
  }
  // The laid-out box of the screenshot (all zero without one).
  ui::Rect picture() {
    return ruvi::onMainValue([&] {
      const auto imgs = nodesWhere([](ui::node* n) { return n->kind == ui::kindImage; });
      return imgs.empty() ? ui::Rect{} : imgs.front()->Bounds();
    });
  }
};

TEST_F(OCRDebugViewWindow, BeforeTheFirstRecognitionOnlyTheHint) {
  openDebug();
  EXPECT_TRUE(hasText("还没有识别结果"));
  EXPECT_TRUE(hasText("按触发键取词，或打开「跟随鼠标」，这里会显示截图和识别出的文字框。"));
  EXPECT_EQ(picture().W, 0);
  EXPECT_FALSE(hasText("行"));
  EXPECT_EQ(bounds("lines").W, 0) << "no list";

  ruvi::onMain([&] { v->setNote("15:04:05 刚才的取词走了辅助功能（AX），没有截图"); });
  frame();
  EXPECT_TRUE(hasText("15:04:05 刚才的取词走了辅助功能（AX），没有截图"));
}

TEST_F(OCRDebugViewWindow, StatusCanvasLegendAndList) {
  openDebug();
  showRecord(fixtureRecord());
  EXPECT_TRUE(hasText("#1 · 3 行 · 123ms · 截图 474x120"));
  EXPECT_TRUE(hasText("取到 words"));
  EXPECT_FALSE(hasText("还没有识别结果"));
  for (const char* t : {"行", "词 / 字", "取到的词", "光标"}) EXPECT_TRUE(hasText(t)) << t;
  EXPECT_TRUE(hasText("12,32  200×18")) << "the rectangle rounded to whole points";
  EXPECT_GT(bounds("lines").H, 0);

  // Each line's number sits 12 points above its box, or at the top of the canvas.
  const ui::Rect pic = picture();
  auto labelTop = [&](const std::string& n) {
    return ruvi::onMainValue([&] {
      const auto l = nodesWhere([&](ui::node* e) { return e->kind == ui::kindText && e->text == n && e->bg == kBlue; });
      return l.size() == 1 ? l[0]->Bounds().Y : -1.0f;
    });
  };
  EXPECT_FLOAT_EQ(labelTop("1"), pic.Y) << "(32.4 - 30) × 2 - 12 is above the canvas";
  EXPECT_FLOAT_EQ(labelTop("2"), pic.Y + (60 - 30) * 2 - 12);

  // Word boxes: 4 + 5 words, and 5 characters of the line without words; and the
  // legend's swatch.
  EXPECT_EQ(bordered(kOrange), 14 + 1);
  EXPECT_EQ(bordered(kBlue), 3 + 1);
  EXPECT_EQ(bordered(kGreen), 1 + 1);
  ruvi::onMain([&] { v->words = false; });
  frame();
  EXPECT_EQ(bordered(kOrange), 0) << "no word or character box, no legend entry";
  EXPECT_FALSE(hasText("词 / 字"));
  EXPECT_EQ(bordered(kBlue), 3 + 1);
  EXPECT_EQ(bordered(kGreen), 1 + 1);
  EXPECT_TRUE(hasText("光标"));
}

TEST_F(OCRDebugViewWindow, TheScreenshotIsAtMost948WideAndTwiceEnlarged) {
  openDebug();
  const struct {
    double w, h;
    float shownW, shownH;
  } cases[] = {{474, 100, 948, 200}, {1896, 400, 948, 200}, {300, 50, 600, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.w);
    platform::OCRDebug d;
    d.Frame = {500, 500, c.w, c.h};
    d.Image = ocrdebugtest::image(static_cast<int>(c.w), static_cast<int>(c.h), 200);
    showRecord(d);
    const ui::Rect pic = picture();
    EXPECT_FLOAT_EQ(pic.W, c.shownW);
    EXPECT_FLOAT_EQ(pic.H, c.shownH);
  }
}

TEST_F(OCRDebugViewWindow, AFrameWithoutAreaShowsOnlyTheList) {
  openDebug();
  platform::OCRDebug d = fixtureRecord();
  d.Frame.W = 0;
  showRecord(d);
  EXPECT_EQ(picture().W, 0);
  EXPECT_FALSE(hasText("行"));
  EXPECT_FALSE(hasText("光标"));
  EXPECT_GT(bounds("lines").H, 0);
  EXPECT_TRUE(hasText("reading words from the screen"));
}

TEST_F(OCRDebugViewWindow, PickedWordAndLinesOnlyWithoutError) {
  openDebug();
  platform::OCRDebug d = fixtureRecord();
  d.Lines.push_back(lineOf("reading words from the screen", {12, 120, 270, 18}, {}));
  showRecord(d);
  const palette p = paletteFor(*ui::LightTheme());
  auto colours = [&](const std::string& t) {
    return ruvi::onMainValue([&] {
      std::vector<ui::Color> out;
      for (ui::node* n : nodesWhere([&](ui::node* e) { return e->kind == ui::kindText && e->text == t; }))
        out.push_back(n->ts.color);
      return out;
    });
  };
  EXPECT_EQ(colours("reading words from the screen"), (std::vector<ui::Color>{p.success, p.success}))
      << "every line with the picked text";
  EXPECT_EQ(colours("The quick brown fox"), std::vector<ui::Color>{p.text});

  d.Err = base::Error("没有找到单词");
  showRecord(d);
  EXPECT_EQ(bordered(kGreen), 1) << "only the legend's swatch";
  EXPECT_TRUE(hasText("没有找到单词"));
  EXPECT_FALSE(hasText("取到 words"));
  EXPECT_EQ(colours("reading words from the screen"), (std::vector<ui::Color>{p.text, p.text}));

  platform::OCRDebug none = fixtureRecord();
  none.Lines.clear();
  showRecord(none);
  EXPECT_TRUE(hasText("没有识别到文字"));
}

TEST_F(OCRDebugViewWindow, TheFollowSwitchStartsAndStopsTheWorker) {
  openDebug();
  fake->at(3, 4);
  auto switchCentre = [&] {
    return ruvi::onMainValue([&] {
      // The switch is the first child of the row that holds the label.
      const auto rows = nodesWhere([](ui::node* n) {
        return n->first && n->first->next && n->first->next->kind == ui::kindText &&
               n->first->next->text == "跟随鼠标";
      });
      const ui::Rect r = rows.empty() ? ui::Rect{} : rows[0]->first->Bounds();
      return std::pair(r.X + r.W / 2, r.Y + r.H / 2);
    });
  };
  const auto [x, y] = switchCentre();
  ASSERT_GT(x, 0);
  click(x, y);
  frame();
  EXPECT_TRUE(ruvi::onMainValue([&] { return v->follow && v->stop != nullptr; }));
  ASSERT_TRUE(fake->tick());
  EXPECT_EQ(fake->captures(), 1);
  click(x, y);
  frame();
  EXPECT_FALSE(ruvi::onMainValue([&] { return v->follow; }));
  EXPECT_TRUE(fake->waitStopped());
}

// The goldens: the CPU frame against app/testdata/ocr-debug-<name>-<theme>-<scale>x.png,
// then the same view drawn through the GPU path, which must agree within 2 of 255.
class OCRDebugGolden : public OCRDebugViewWindow {
 protected:
  // prepare makes the record shown; main thread.
  void golden(const std::string& name, const std::function<void()>& prepare) {
    for (bool dark : {false, true}) {
      for (double scale : {1.0, 2.0}) {
        const std::string full =
            "ocr-debug-" + name + "-" + (dark ? "dark" : "light") + "-" + std::to_string(int(scale)) + "x";
        SCOPED_TRACE(full);
        viewtest::viewOptions o{.width = kOCRDebugWidth, .height = kOCRDebugHeight, .scale = scale, .dark = dark};
        viewtest::capturedFrame cpu;
        for (bool gpu : viewtest::renderers()) {
          ruvi::onMain([&] {
            if (w) w->destroy();
            v = std::make_shared<ocrDebugView>();
            prepare();
          });
          o.gpu = gpu;
          openDebug(o);
          frame();
          if (!gpu) {
            cpu = cpuFrame();
            expectGolden(full, cpu);
          } else {
            EXPECT_EQ(viewtest::differingChannels(cpu, gpuFrame()), 0) << full << " on the GPU";
          }
        }
      }
    }
  }
};

TEST_F(OCRDebugGolden, Fixture) {
  golden("fixture", [&] { v->show(fixtureRecord()); });
}

TEST_F(OCRDebugGolden, FixtureWithoutWordBoxes) {
  golden("nowords", [&] {
    v->show(fixtureRecord());
    v->words = false;
  });
}

TEST_F(OCRDebugGolden, Empty) {
  golden("empty", [] {});
}

}  // namespace
}  // namespace zindrel
