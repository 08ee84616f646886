// The lookup road over the macOS backend on the stand-ins: the process's input hook
// on the virtual desktop's event stream, the controller's loop reading its queue, the
// word read through accessibility from a foreign application's text element, looked
// up in an installed dictionary and shown in the card.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>

#include <unistd.h>
#include <vector>

#include "app/dicts.hpp"
#include "app/dicts_test.hpp"
#include "app/e2e/e2e_test.hpp"
#include "base/waittest.hpp"
#include "app/main.hpp"
#include "app/onboarding.hpp"
#include "app/popup.hpp"
#include "base/log.hpp"
#include "base/logtest.hpp"
#include "base/queue.hpp"
#include "internal/core/zrd_testing.hpp"
#include "internal/platform/binding.hpp"
#include "internal/platform/folders.hpp"
#include "internal/platform/hook.hpp"
#include "ruvi/app.hpp"
#include "ruvi/testing/contract/app.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/window.hpp"
#include "ruvi/windowstate.hpp"
#include "standin/desktop/desktop.h"

namespace zindrel {
namespace {

using namespace std::chrono_literals;

constexpr std::int32_t kLookupPid = 4321;
constexpr double kTextX = 100, kTextY = 100, kAdvance = 8;  // the element's first character, points per character
constexpr const char* kText = "Retrying an idempotent operation is always safe.";

// The middle of the character at index i of kText.
double charX(int i) { return kTextX + (i + 0.5) * kAdvance; }

class LookupOnTheDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    keepRunning_ = e2etest::openWorld();
    auto st = platform::ensureLoaded();
    ASSERT_TRUE(st) << st.error().Message();
    zrd_set_permission(zrd_permission_accessibility, 1);
    ASSERT_EQ(zrd_add_app("Notes", "org.example.notes", kLookupPid, 1), 0);
    element_ = zrd_add_element(kLookupPid, 0, "AXTextArea", kTextX, kTextY, 600, 20);
    zrd_set_text(element_, "AXValue", kText);
    zrd_set_advance(element_, kAdvance);

    // An installed dictionary from English into Chinese.
    // One folder per process: the cases run side by side.
    dictDir_ = core::zrdtest::CleanTempPath("lookup-e2e-" + std::to_string(getpid()));
    std::filesystem::create_directories(dictDir_);
    core::zrdtest::WriteFile(
        (dictDir_ / "en-zh.zrd").string(),
        core::zrdtest::Build({.ID = "en-zh", .Name = "英汉", .Source = "en", .Target = "zh", .Version = "1"},
                             {{.word = "idempotent", .pron = "ˌaɪdəmˈpəʊtənt", .senses = "adj. 幂等的"},
                              {.word = "safe", .pron = "seɪf", .senses = "adj. 安全的"}}));

    log_.emplace();
    ruvi::onMain([this] {
      auto& a = app();
      a.settings = defaultSettings();
      a.settings.TargetLang = "zh-Hans";
      a.dicts = newDictManager(dictDir_.string());
      a.popup = newPopup();
      a.events = std::make_shared<platform::InputQueue>(64);
    });
    applyInput(app().settings);
  }
  void TearDown() override {
    app().events->Close();
    if (loop_.joinable()) loop_.join();
    ruvi::onMain([] {
      lookupCalls() = {};
      if (app().popup && app().popup->win) app().popup->win->destroy();
    });
    log_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dictDir_, ec);
    keepRunning_();
  }

  void startLoop() {
    loop_ = std::thread([] { app().loop(); });
  }
  // The hook reads the desktop's event stream into the controller's queue.
  void startHook() {
    platform::StartInput(app().events);
    ASSERT_TRUE(base::waittest::WaitUntil([] { return platform::InputActive(); }));
  }
  static void tapRightOption(double x, double y) { e2etest::tapRightOption(x, y); }
  std::vector<std::string> logged(std::string_view part) { return log_->with(part); }
  // The card's word once it shows one.
  std::string shownWord() {
    base::waittest::WaitUntil([] { return ruvi::onMainValue([] { return app().popup->visible; }); });
    return ruvi::onMainValue([] { return app().popup->visible ? app().popup->capture.Token : std::string(); });
  }

  std::uint64_t element_ = 0;
  std::filesystem::path dictDir_;
  std::thread loop_;
  std::optional<base::logtest::capture> log_;
  ruvi::Remover keepRunning_;
};

TEST_F(LookupOnTheDesktop, ARightOptionTapOverAWordShowsItsDictionaryCard) {
  // The first-run guide is open (its record only): the lookup completes its try step.
  auto guide = std::make_shared<onboardingView>();
  ruvi::onMain([&] { app().onboarding = guide; });
  startHook();
  startLoop();
  tapRightOption(charX(15), kTextY + 10);  // over "idempotent"
  ASSERT_EQ(shownWord(), "idempotent");
  const auto [capture, main, elapsed, capID] = ruvi::onMainValue([] {
    const popup& p = *app().popup;
    return std::tuple(p.capture, p.dict.Main, p.elapsed, p.capID);
  });
  EXPECT_EQ(capture.Method, "AX");
  EXPECT_EQ(capture.AppName, "Notes");
  EXPECT_EQ(capture.Lang, "en");
  EXPECT_EQ(capture.Sentence, kText);
  ASSERT_TRUE(main.has_value());
  EXPECT_EQ(main->Senses, std::vector<std::string>{"adj. 幂等的"});
  EXPECT_EQ(capID, 1);
  EXPECT_EQ(logged("触发取词 (").size(), 1u);
  EXPECT_EQ(logged(" 第 1 下").size(), 1u);
  EXPECT_EQ(logged(fmt::format("[AX] 10 个字符，en（{}ms）", elapsed)).size(), 1u);
  EXPECT_TRUE(ruvi::onMainValue([] { return app().popup->dictUsed && app().popup->dictHint.empty(); }));
  EXPECT_EQ(ruvi::onMainValue([] { return app().popup->vocabWord; }), "idempotent");
  EXPECT_EQ(ruvi::onMainValue([&] { return guide->tried; }), "idempotent");
}

TEST_F(LookupOnTheDesktop, TwoQueuedTriggersEndInOneLookupAndTheSecondWordsCard) {
  app().events->TrySend({platform::EventTrigger, charX(15), kTextY + 10, 1});
  app().events->TrySend({platform::EventTrigger, charX(45), kTextY + 10, 1});  // "safe"
  startLoop();
  ASSERT_EQ(shownWord(), "safe");
  EXPECT_EQ(logged("个字符，").size(), 1u) << "one dictionary lookup";
  EXPECT_EQ(ruvi::onMainValue([] { return app().popup->capID; }), 1);
}

TEST_F(LookupOnTheDesktop, APointerMoveQueuedDuringALookupDoesNotDropIt) {
  // The move waits in the queue while the word is read.
  app().events->TrySend({platform::EventTrigger, charX(15), kTextY + 10, 1});
  app().events->TrySend({platform::EventPointerMove, charX(15), kTextY + 12, 0});
  startLoop();
  EXPECT_EQ(shownWord(), "idempotent");
}

TEST_F(LookupOnTheDesktop, ADoubleTapNeverShowsAWordCard) {
  // The element answers slowly (within the accessibility time limit), so the second
  // tap's event waits in the queue when the first tap's word has been read.
  zrd_set_delay(element_, 0.2);
  startHook();
  startLoop();
  tapRightOption(charX(15), kTextY + 10);
  tapRightOption(charX(15), kTextY + 10);
  ASSERT_TRUE(base::waittest::WaitUntil([this] { return !logged(" 第 2 下").empty(); }));
  // The loop has run the first tap's lookup (overtaken) and the translation.
  app().events->Close();
  loop_.join();
  // One content only, the sentence's translation: a word card would have been a second.
  EXPECT_EQ(ruvi::onMainValue([] { return std::pair(app().popup->capID, app().popup->mode); }),
            std::pair(int64_t{1}, int(modeSentence)))
      << "no word card";
  EXPECT_TRUE(logged("个字符，").empty());
}

}  // namespace
}  // namespace zindrel
