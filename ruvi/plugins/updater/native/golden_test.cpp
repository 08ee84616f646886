// The update window's views painted over the CoreText stand-in in the light and the
// dark theme at scale 1 and 2, compared with testdata/window-<name>-<theme>-<scale>x.png
// (ZR_UPDATE_GOLDEN=1 writes them afresh; look at them before keeping), and each frame
// drawn again on the software GPU, which must agree within 2 of 255.
#include <gtest/gtest.h>

#include "ruvi/plugins/updater/native/fakesession_test.hpp"
#include "ruvi/plugins/updater/native/native.hpp"
#include "ruvi/plugins/updater/text.hpp"
#include "ruvi/plugins/updater/updater.hpp"
#include "ruvi/ui/testing/goldenscene_test.hpp"
#include "standin/Metal/testframe.hpp"

namespace ruvi::updater::native {
namespace {

namespace F = frontend;

// Carries the resolved language and direction along with the strings, so a window under test
// mirrors exactly when newText says so.
F::Texts textsOf(const text& t) {
  return {.Title = t.Title, .ReleaseNotes = t.ReleaseNotes, .AutomaticDownloads = t.AutomaticDownloads,
          .Lang = t.lang, .RTL = t.rtl};
}

// One sample with a heading, a nested list, inline code, emphasis, a link, a quote with strong
// text, and a code line long enough to need sideways scrolling.
const char* const releaseNotes =
    "## New\n\n"
    "- Faster lookups with `cache`\n"
    "  - nested *item*\n"
    "- See the [guide](https://example.com/guide)\n\n"
    "> **Note:** restart after installing.\n\n"
    "```\nzindrel --reset-cache --verbose --all-profiles --keep-settings\n```\n";

// Paints one view four times, in two themes at two scales, with a fresh text system, window and
// session each time so that no state carries over. The name "available-en" in dark at scale 2 is
// compared with window-available-en-dark-2x.png.
void windowGolden(const std::string& name, const F::Texts& texts, const F::View& view, float w, float h) {
  ::ruvi::text::fonttest::wideFontSet fonts;
  for (bool dark : {false, true}) {
    for (float scale : {1.0f, 2.0f}) {
      const std::string full = name + "-" + (dark ? "dark" : "light");
      SCOPED_TRACE(full + " " + std::to_string(int(scale)));
      ::ruvi::text::System sys;
      // A failed ASSERT returns from this helper only: the remaining themes and scales of this
      // view are skipped, but the calling test goes on to its next view.
      ASSERT_TRUE(ui::testing::useCoreText(sys)) << "the CoreText stand-in cannot be bound";
      ui::testing::testWindow win;
      win.e->text = &sys;
      win.h.dark = dark;
      win.h.sizeValue = {w, h, scale};
      auto s = std::make_shared<testing::fakeSession>();
      // Must come before newWindow, because the window holds its texts in a const member set at
      // construction.
      s->texts = texts;
      s->set(view);
      auto nw = newWindow(s);
      // The same window state is built and laid out three times, and only the third frame is
      // painted and compared, once what the window remembers between frames has been set.
      for (int f = 0; f < 3; f++) {
        win.frame([&](ui::Context& ctx) {
          ui::context& c = win.c();
          nw->view(ctx);
          c.root->Background(ctx.Theme()->Background);
          ui::layoutTree(c.root, c.w, c.h);
          if (f < 2) return;
          ui::testing::paintMakingRoom(sys, *win.e, c, scale);
          ui::testing::expectGoldenScene("window", full, scale, win.e->scene);
          mtlsw::testing::GPU g;
          const auto m = mtlsw::testing::Compare("window-" + full, win.e->scene, g.Render(win.e->scene), 2);
          EXPECT_EQ(m.count, 0) << m.count << " pixels differ on the GPU, first at (" << m.x << ", " << m.y
                                << "), largest " << m.largest;
        });
      }
    }
  }
}

// Arabic is added as a full copy of the English texts with two strings replaced. The "ar" key is
// what turns the direction round; other languages pass no overrides.
text textFor(const std::string& lang) {
  std::map<std::string, Strings> overrides;
  if (lang == "ar") {
    Strings ar = english();
    ar.Title = "\u062A\u062D\u062F\u064A\u062B";
    ar.ReleaseNotes = "\u0645\u0644\u0627\u062D\u0638\u0627\u062A:";
    overrides["ar"] = ar;
  }
  return newText(lang, overrides);
}

F::View available(const text& t) {
  release r{.version = "2.0.0", .notes = releaseNotes};
  return t.availableView(r, false);
}

TEST(WindowGolden, AvailableWithNotes) {
  for (const char* lang : {"zh-Hans", "en"}) {
    const text t = textFor(lang);
    windowGolden(std::string("available-") + lang, textsOf(t), available(t), 620, 440);
  }
}

TEST(WindowGolden, AvailableMirrored) {
  const text t = textFor("ar");
  // Without its override ar would resolve to en, and the picture would be compared unmirrored.
  ASSERT_TRUE(t.rtl);
  windowGolden("available-ar", textsOf(t), available(t), 620, 440);
}

TEST(WindowGolden, DownloadingAndError) {
  // A quarter of the download is done, and the error is a long sentence, both in the small 480 by
  // 148 window.
  const text t = textFor("zh-Hans");
  windowGolden("downloading", textsOf(t), t.downloadingView(25'000'000, 100'000'000), 480, 148);
  windowGolden("error", textsOf(t),
               t.errorView(t.CheckError, base::Error("ruvi: checking for updates: connection refused by the "
                                                     "update server at updates.example.com after three tries")),
               480, 148);
}

}  // namespace
}  // namespace ruvi::updater::native
