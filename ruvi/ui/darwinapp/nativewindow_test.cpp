// Toolkit content in windows of the macOS backend over the stand-ins: what the CPU
// renderer hands to the surface and what the GPU renderer presents on the surface's
// layer both show in the desktop's screenshot at the window's content frame, where the
// text recogniser reads the content's text back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "internal/ppocr/engine.hpp"
#include "ruvi/app.hpp"
#include "ruvi/testing/contract/app.hpp"
#include "ruvi/internal/darwin/objc.hpp"
#include "ruvi/testing/harness/app.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/ui/core/window_content.hpp"
#include "ruvi/window.hpp"
#include "ruvi/windowstate.hpp"

namespace ruvi::ui {
namespace nativewindowtest {

using namespace std::chrono_literals;

struct pixel {
  int r = 0, g = 0, b = 0;
  bool operator==(const pixel&) const = default;
};
std::ostream& operator<<(std::ostream& os, const pixel& p) { return os << "(" << p.r << "," << p.g << "," << p.b << ")"; }

// The desktop's screenshot of a rectangle of global points, as RGBA rows.
struct shot {
  std::vector<std::uint8_t> px;
  int w = 0, h = 0;
  pixel at(int x, int y) const {
    const std::uint8_t* p = &px[(static_cast<std::size_t>(y) * w + x) * 4];
    return {p[0], p[1], p[2]};
  }
};
shot capture(const platform::Rect& r) {
  using captureFn = std::uint8_t* (*)(double, double, double, double, std::size_t*, std::size_t*);
  static const auto fn = reinterpret_cast<captureFn>(darwin::mustDlsymDefault("zrd_capture_pixels"));
  std::size_t w = 0, h = 0;
  std::uint8_t* px = fn(r.X, r.Y, r.Width, r.Height, &w, &h);
  shot s;
  if (!px) return s;
  s.px.assign(px, px + w * h * 4);
  s.w = static_cast<int>(w);
  s.h = static_cast<int>(h);
  std::free(px);
  return s;
}

// The lines the recogniser reads in a screenshot, or the error it gave.
std::vector<std::string> readText(const shot& s) {
  static auto engine = zindrel::ppocr::Open(ZR_NCNN_DIR, ZR_OCR_DIR);
  if (!engine) return {"open: " + engine.error().Message()};
  const zindrel::ppocr::Image img{std::span<const std::uint8_t>(s.px), s.w, s.h, s.w * 4,
                                  zindrel::ppocr::Format::RGBA};
  auto lines = (*engine)->Recognize(img);
  if (!lines) return {"recognize: " + lines.error().Message()};
  std::vector<std::string> texts;
  for (const auto& l : *lines) texts.push_back(l.Text);
  return texts;
}

bool eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// One word in large dark type on a coloured ground.
viewFunc word(const char* text, Color ground) {
  return [text, ground](Context& ctx) {
    context& c = *ctx.build();
    c.root->Background(ground)->Padding(24);
    c.newElement(kindText)->Font("DejaVu Sans")->FontSize(36)->TextColor(RGB(20, 20, 20))->text = text;
  };
}

class NativeWindow : public ::testing::Test {
 protected:
  struct opened {
    std::shared_ptr<Window> w;
    windowHost* host = nullptr;
    platform::Rect content;  // global points of the surface
  };

  void SetUp() override {
    keepRunning_ = App.OnWindowAllClosed([] {});
    onMain([] {
      internal::setWindowStateStore(nullptr);
      internal::resetWindowStates();
    });
    onMain([] { contract::appWorld().placeDisplays({{1, {0, 0, 1440, 900}, 1, "Main", true}}); });
  }
  void TearDown() override {
    onMain([this] {
      for (auto& o : opened_) o->w->destroy();
    });
    keepRunning_();
  }

  // A shown window of the view at (x, y); returns once its first frame was drawn.
  opened& open(viewFunc view, int x, int y) {
    auto& o = *opened_.emplace_back(std::make_unique<opened>());
    auto content = View(std::move(view));
    content->attached = [&o](windowHost& h) { o.host = &h; };
    onMain([&] {
      WindowOptions opts;
      opts.Title = "Reading";
      opts.X = x;
      opts.Y = y;
      opts.Width = 320;
      opts.Height = 120;
      opts.Content = content;
      o.w = NewWindow(std::move(opts));
      o.w->Show();
    });
    EXPECT_TRUE(eventually([&] { return onMainValue([&] { return o.host && !o.host->framePath().empty(); }); }));
    o.content = onMainValue([&] { return nativeWindow(o.w)->ContentBounds(); });
    return o;
  }
  // Waits until the middle of the content's left edge shows the ground, then reads it.
  std::vector<std::string> read(const opened& o, pixel ground) {
    shot s;
    EXPECT_TRUE(eventually([&] {
      s = capture(o.content);
      return s.w > 0 && s.at(6, s.h / 2) == ground;
    })) << (s.w > 0 ? ::testing::PrintToString(s.at(6, s.h / 2)) : "no screenshot");
    return readText(s);
  }

  ruvi::testing::TempDir home_;
  ruvi::testing::EnvVar homeVar_{"HOME", home_.path.c_str()};
  Remover keepRunning_;
  std::vector<std::unique_ptr<opened>> opened_;
};

TEST_F(NativeWindow, CPUFrameShowsItsTextInAScreenshot) {
  ruvi::testing::EnvVar cpu("RUVI_GPU", "0");
  opened& o = open(word("Dictionary", RGB(255, 255, 255)), 100, 120);
  EXPECT_EQ(onMainValue([&] { return o.host->framePath(); }), "drawn in memory");
  EXPECT_EQ(read(o, {255, 255, 255}), std::vector<std::string>{"Dictionary"});
}

// Each window's layer shows the frame presented on it, not the last one of the process.
TEST_F(NativeWindow, GPUFramesShowInAScreenshotPerWindow) {
  ruvi::testing::EnvVar gpu("RUVI_GPU", nullptr);
  opened& a = open(word("Dictionary", RGB(255, 244, 200)), 100, 120);
  opened& b = open(word("Translate", RGB(210, 236, 255)), 600, 420);
  for (const opened* o : {&a, &b}) {
    const std::string path = onMainValue([&] { return o->host->framePath(); });
    EXPECT_EQ(path.rfind("drawn on the GPU", 0), 0u) << path;
  }
  EXPECT_EQ(read(a, {255, 244, 200}), std::vector<std::string>{"Dictionary"});
  EXPECT_EQ(read(b, {210, 236, 255}), std::vector<std::string>{"Translate"});
}

}  // namespace nativewindowtest
}  // namespace ruvi::ui

int main(int argc, char** argv) { return ruvi::contract::runOnApp(argc, argv, ruvi::contract::newDarwinWorld); }
