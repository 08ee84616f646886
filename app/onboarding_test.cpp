// The first-run guide opened by the controller on the in-memory backend, over a
// dictionary manager fetching from a loopback server; permissions from the desktop
// stand-in.
#include "internal/core/placetest.hpp"
#include "app/onboarding.hpp"
#include "app/settings_view.hpp"

#include <gtest/gtest.h>

#include "app/settings_dicts_test.hpp"
#include "ruvi/window.hpp"

namespace zindrel {
namespace {

using namespace std::chrono_literals;
using dicttabtest::entry;
using testing::OnMain;

TEST(OnboardingPieces, PermissionStepAndDownloadText) {
  const bool tapOn = true, tapOff = false;
  // Granted accessibility without a running event tap is not enough.
  EXPECT_FALSE(permissionsDone({.Accessibility = true, .ScreenRecording = true}, tapOff));
  EXPECT_TRUE(permissionsDone({.Accessibility = true, .ScreenRecording = true}, tapOn));
  EXPECT_FALSE(permissionsDone({.Accessibility = true, .ScreenRecording = false}, tapOn));
  EXPECT_TRUE(permissionsDone({.NeedsAccessibility = false, .NeedsScreenRecording = false}, tapOff));
  EXPECT_EQ(downloadingLabel(4999, 10000), "下载中 49%");
  EXPECT_EQ(downloadingLabel(1, 3), "下载中 33%");
}

// The guide as the controller opens it; the harness runs its frames.
class Onboarding : public dicttabtest::DictWindow {
 protected:
  std::shared_ptr<onboardingView> v;
  // A guide record in the harness's window, as the controller makes it.
  void openGuide(viewtest::viewOptions o = {.width = kOnboardingWidth, .height = kOnboardingHeight,
                                            .titleBarStyle = "hidden"}) {
    OnMain([&] {
      v = std::make_shared<onboardingView>();
      v->a = &app();
      app().onboarding = v;
    });
    openView([this](ui::Context& ctx) { v->view(ctx); }, o);
    OnMain([&] {
      v->win = w;
      if (app().dicts) app().dicts->refreshCatalog(false);  // as opening does
    });
  }
  onboardingView rec() {
    return OnMain([] { return *app().onboarding; });
  }
  std::vector<std::string> stepTitles() {
    return onTree([&](ui::node*) {
      std::vector<std::string> out;
      for (std::string_view t : {"授权", "试一下", "词典和语境解释（可选）"})
        if (findNodeIf([&](const ui::node& n) { return n.text == t; })) out.emplace_back(t);
      return out;
    });
  }
};

TEST_F(Onboarding, TryStepTakesTheFirstLookupOnly) {
  makeManager();
  openGuide();
  EXPECT_EQ(stepTitles(), (std::vector<std::string>{"授权", "试一下", "词典和语境解释（可选）"}));
  EXPECT_FALSE(shows("成功取到「idempotent」。"));
  OnMain([] { app().onboarding->noteTry("idempotent"); });
  ASSERT_TRUE(frameUntilShows("成功取到「idempotent」。"));
  OnMain([] { app().onboarding->noteTry("safe"); });
  frame();
  EXPECT_EQ(rec().tried, "idempotent");
  EXPECT_FALSE(shows("成功取到「safe」。"));

  // 开始使用 closes the window and changes no setting.
  const core::Settings before = OnMain([] { return app().snapshot().first; });
  // (The done step's check mark is keyed "done" too, inside its own card.)
  const ui::Rect b = onTree([&](ui::node*) {
    ui::node* n = findNodeIf([](const ui::node& x) { return x.text == "开始使用"; });
    return n ? n->Bounds() : ui::Rect{};
  });
  ASSERT_GT(b.W, 0);
  click(b.X + b.W / 2, b.Y + b.H / 2);
  ASSERT_TRUE(testing::WaitUntil([&] { return OnMain([&] { return w->IsDestroyed(); }); }));
  EXPECT_EQ(OnMain([] { return app().snapshot().first; }), before);

  // So does Command+W.
  OnMain([&] { w->destroy(); });
  openGuide();
  sendKey(ruvi::platform::KeyA + ('W' - 'A'), ruvi::platform::ModCommand);
  ASSERT_TRUE(testing::WaitUntil([&] { return OnMain([&] { return w->IsDestroyed(); }); }));
  EXPECT_EQ(OnMain([] { return app().snapshot().first; }), before);
}

TEST_F(Onboarding, OpensOneWindowAndStartsAfreshAfterClosing) {
  makeManager();
  OnMain([] { app().openOnboarding(); });
  ASSERT_TRUE(testing::WaitUntil([&] { return server->catalogRequests == 1; }));
  const auto first = OnMain([] { return app().onboarding; });
  ASSERT_TRUE(first && first->win);
  OnMain([&] {
    const auto& o = std::static_pointer_cast<ruvi::platformtest::Window>(ruvi::nativeWindow(first->win))->Options();
    EXPECT_EQ(o.Title, "欢迎使用 Zindrel");
    EXPECT_EQ(o.Width, 560);
    EXPECT_EQ(o.Height, 640);
    EXPECT_EQ(o.TitleBarStyle, "hidden");
  });
  OnMain([] { app().onboarding->noteTry("idempotent"); });
  // The server counts the request when it comes; the guide's catalogue has settled
  // only once the answer is read.
  ASSERT_TRUE(testing::WaitUntil([&] { return OnMain([&] { return !app().dicts->catalogStatus().first; }); }));
  // Opening while open: the same record and window, no second catalogue request.
  OnMain([] { app().openOnboarding(); });
  EXPECT_EQ(OnMain([] { return app().onboarding; }), first);
  EXPECT_TRUE(OnMain([&] { return !app().dicts->catalogStatus().first; }));
  EXPECT_EQ(server->catalogRequests, 1);

  // Closing clears the record; the next guide has nothing tried.
  OnMain([&] { first->win->Close(); });
  ASSERT_TRUE(testing::WaitUntil([&] { return OnMain([] { return !app().onboarding; }); }));
  OnMain([] { app().openOnboarding(); });
  EXPECT_EQ(OnMain([] { return app().onboarding->tried; }), "");
  OnMain([] { app().onboarding->win->Close(); });
  ASSERT_TRUE(testing::WaitUntil([&] { return OnMain([] { return !app().onboarding; }); }));
}

TEST_F(Onboarding, SetupStepRecommendsAndDownloads) {
  const std::string gz = base::test::Gzip(core::zrdtest::Build(
      {.ID = "ecdict", .Source = "en", .Target = "zh", .Version = "1"}, {{.word = "idempotent", .senses = "幂等的"}}));
  // The Japanese one comes first in the catalogue; the target's language wins.
  server->setCatalog(
      {entry("jaen", "英日", "ja"), entry("ecdict", "简明英汉", "zh", "1", 25000, std::int64_t(gz.size()))});
  server->put("ecdict.zrd.gz", gz);
  OnMain([] { app().settings.TargetLang = "zh-Hans"; });
  makeManager();
  openGuide();
  ASSERT_TRUE(frameUntilShows("「简明英汉」，约 1 KB。查词时先显示离线释义，不联网也能用"));
  // No model: its reason and 去设置….
  clickKey("ai");
  // The Settings window opens on its model tab.
  EXPECT_EQ(OnMain([] {
              auto sv = app().settingsView;
              if (!sv) return std::string();
              return std::string(settingsView::tabs(sv->perms).at(sv->tab).title);
            }),
            "模型");
  OnMain([] {
    if (app().settingsWin) app().settingsWin->Close();
  });
  const std::string reason = OnMain([] { return app().llm().second; });
  ASSERT_FALSE(reason.empty());
  EXPECT_TRUE(shows("解释这个词在这句话里的意思（" + reason + "）"));

  clickKey("dict");
  ASSERT_TRUE(frameUntilShows("已安装"));
  EXPECT_TRUE(core::LoadSettings(OnMain([] { return app().settingsFile.path(); }), defaultSettings()).DictPrompted);
  // The dictionary alone does not complete the step: the model is missing.
  EXPECT_FALSE(shows("可以使用"));

  // English as the target: nothing to recommend, the spinner stays.
  OnMain([] { app().settings.TargetLang = "en"; });
  frame();
  EXPECT_TRUE(shows("查词时先显示离线释义，不联网也能用"));
  EXPECT_FALSE(bounds("dict").W > 0);
}

TEST_F(Onboarding, PermissionStepNeedsTheTap) {
  zrd_set_permission(zrd_permission_screen_recording, 1);
  makeManager();
  openGuide();
  EXPECT_FALSE(rec().perms.Accessibility);
  // Granted meanwhile: the reading is taken at most once a second, however often
  // the window draws.
  zrd_set_permission(zrd_permission_accessibility, 1);
  auto pass = [&](std::chrono::milliseconds d) {
    advance(d);
    OnMain([&] { w->Invalidate(); });
    frame();
  };
  const int before = passes;
  for (int i = 0; i < 9; i++) pass(100ms);
  EXPECT_GE(passes - before, 9);
  EXPECT_FALSE(rec().perms.Accessibility);
  pass(200ms);
  EXPECT_TRUE(rec().perms.Accessibility && rec().perms.ScreenRecording);
  // The input hook is not running here: the step stays open (its number shows).
  EXPECT_TRUE(shows("1"));
  EXPECT_TRUE(shows("3"));

  // A reading that needs neither permission: two steps, numbered from 1.
  OnMain([&] {
    v->perms = {.NeedsAccessibility = false, .NeedsScreenRecording = false};
    v->permAt = ui::timePoint{} + std::chrono::hours(1000);  // not read again in this test
    w->Invalidate();
  });
  frame();
  EXPECT_EQ(stepTitles(), (std::vector<std::string>{"试一下", "词典和语境解释（可选）"}));
  EXPECT_TRUE(shows("1"));
  EXPECT_TRUE(shows("2"));
  EXPECT_FALSE(shows("3"));
}

TEST_F(Onboarding, GoldenFirstStepDone) {
  server->setCatalog({entry("ecdict", "简明英汉", "zh")});
  OnMain([] { app().settings.TargetLang = "zh-Hans"; });
  makeManager();
  OnMain([&] { app().dicts->refreshCatalog(false); });
  ASSERT_TRUE(testing::WaitUntil([&] { return OnMain([] { return !app().dicts->catalogStatus().first; }); }));
  goldens("onboarding-tried", {.width = kOnboardingWidth, .height = kOnboardingHeight, .titleBarStyle = "hidden"},
          [&](const viewtest::viewOptions& o) {
            openGuide(o);
            // A platform that needs no permission: the try step comes first, and it is done.
            OnMain([&] {
              v->perms = {.NeedsAccessibility = false, .NeedsScreenRecording = false};
              v->permAt = ui::timePoint{} + std::chrono::hours(1000);
              v->noteTry("idempotent");
            });
            frame();
          });
}

}  // namespace
}  // namespace zindrel
