#include "app/translate.hpp"

#include <gtest/gtest.h>

#include "app/requests_test.hpp"
#include "internal/core/cache.hpp"
#include "internal/core/llm.hpp"

namespace zindrel {
namespace {

using testing::OnMain;
using testing::RequestTest;
using Script = testing::ModelServer::Script;

const core::TranslateRequest runReq{"They run home.", "", "en", "zh-Hans"};

using TranslateRoute = RequestTest;

TEST_F(TranslateRoute, RoutesAsTheSettingsChoose) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string provider;  // empty: the translation fails
    std::string text;
    std::string route;
    int modelRequests, freeRequests;
  };
  const auto setup = [](std::function<void()> f) { return f; };
  const Case cases[] = {
      {"free engine with a usable model: the device first", setup([&] {
         UseModel();
         Edit([](core::Settings& s) { s.TranslateEngine = "free"; });
         DeviceTranslates();
       }),
       "系统翻译", "zh:They run home.", "free", 0, 0},
      {"free engine, the device lacks the pair: the web, never the model", setup([&] {
         UseModel();
         Edit([](core::Settings& s) { s.TranslateEngine = "free"; });
       }),
       "Google 翻译", "译文", "free", 0, 1},
      {"on-device model with auto: the device's translation", setup([&] {
         Edit([](core::Settings& s) { s.APIFormat = "system"; });
         DeviceTranslates();
       }),
       "系统翻译", "zh:They run home.", "system:Apple 本机模型", 0, 0},
      {"a model endpoint never asks the device", setup([&] {
         UseModel("openai");
         DeviceTranslates();
         model_.Set({.pieces = {"他们", "回家。"}});
       }),
       "m1", "他们回家。", "openai:m1", 1, 0},
      {"an unknown engine reads as auto", setup([&] {
         UseModel();
         Edit([](core::Settings& s) { s.TranslateEngine = "deepl"; });
         model_.Set({.pieces = {"他们回家。"}});
       }),
       "m1", "他们回家。", "anthropic:m1", 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OnMain([] { app().trCache->Clear(); });
    Edit([](core::Settings& s) { s = defaultSettings(); });
    Device({});
    c.setup();
    const int modelBefore = model_.Requests(), freeBefore = free_.Requests();
    const translator tr = app().translator();
    EXPECT_EQ(tr.key(runReq)[2], c.route);
    std::string deltas;
    auto [out, st] = tr.run(base::Context::Background(), [&](std::string_view d) { deltas += d; }, runReq);
    ASSERT_TRUE(st) << st.error().Message();
    EXPECT_EQ(out, (translation{c.text, c.provider}));
    // The free services hand over no pieces; the device's answer comes as one.
    EXPECT_EQ(deltas, c.provider == "Google 翻译" ? "" : c.text);
    EXPECT_EQ(model_.Requests() - modelBefore, c.modelRequests);
    EXPECT_EQ(free_.Requests() - freeBefore, c.freeRequests);
    EXPECT_EQ(tr.cached(runReq), out) << "stored under " << c.route;
  }
}

TEST_F(TranslateRoute, LocalOnlyNeverLeavesTheDevice) {
  Edit([](core::Settings& s) { s.LocalOnly = true; });
  const std::string deviceErr =
      platform::SystemTranslate(base::Context::Background(), "x", "en", "zh-Hans").error().Message();
  const translator tr = app().translator();
  ASSERT_FALSE(tr.useLLM);
  auto [out, st] = tr.run(base::Context::Background(), nullptr, runReq);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "纯本地模式只用系统翻译：" + deviceErr);
  EXPECT_EQ(free_.Requests(), 0);
  EXPECT_FALSE(tr.cached(runReq));
}

TEST_F(TranslateRoute, AFailureAfterTheContextEndedReturnsTheContextsError) {
  Device({{"translation", {{"pairs", {{"en>zh-Hans", "installed"}}}, {"batches", {{"*", {{"hold", true}}}}}}}});
  const translator tr = app().translator();
  auto [ctx, cancel] = base::Context::Background().WithTimeout(std::chrono::milliseconds(200));
  auto [out, st] = tr.run(ctx, nullptr, runReq);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(base::ErrDeadlineExceeded)) << st.error().Message();
  EXPECT_EQ(free_.Requests(), 0);
}

TEST_F(TranslateRoute, ACutStreamKeepsItsTextAndStoresNothing) {
  UseModel();
  model_.Set({.pieces = {"他们", "回"}, .cut = true});
  const translator tr = app().translator();
  auto [out, st] = tr.run(base::Context::Background(), nullptr, runReq);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(core::ErrIncomplete));
  EXPECT_TRUE(keepsPartial(st, true));
  EXPECT_FALSE(keepsPartial(st, false));
  EXPECT_EQ(out, (translation{"他们回", "m1"}));
  EXPECT_FALSE(tr.cached(runReq));
}

TEST_F(TranslateRoute, TheContextIsNoPartOfTheKey) {
  const translator tr = app().translator();
  core::TranslateRequest withContext = runReq;
  withContext.Context = "They run home. It is late.";
  EXPECT_EQ(tr.key(withContext), tr.key(runReq));
  translator noCache = tr;
  noCache.cache = nullptr;
  EXPECT_FALSE(noCache.free().cached(runReq));
  EXPECT_EQ(tr.free().cache, tr.cache);
}

using CardTranslation = RequestTest;

TEST_F(CardTranslation, TheModelRouteStreamsAndTheSentenceIsCachedWhateverItsContext) {
  UseModel();
  model_.Set({.pieces = {"他们", "回家。"}, .holdBefore = 1});
  core::Capture c = testing::RunCapture();
  c.Token.clear();  // no word: only the translation asks the model
  EXPECT_EQ(OnMain([&] {
              app().showTranslation(5, 6, c, modeSentence, c.Sentence, 42);
              const resultCard& k = *card_;
              return std::tuple(k.tr, k.trProvider, k.source, k.trSrc, k.trTgt, k.shows);
            }),
            std::tuple(aiPending, std::string("m1"), c.Sentence, std::string("en"), std::string("zh-Hans"), 1));
  ASSERT_TRUE(CardUntil([](const resultCard& k) { return k.tr == aiStreaming && k.trText == "他们"; }));
  model_.Open();
  ASSERT_TRUE(CardUntil([](const resultCard& k) { return k.tr == aiDone; }));
  EXPECT_EQ(Card([](const resultCard& k) { return std::pair(k.trText, k.trProvider); }),
            std::pair(std::string("他们回家。"), std::string("m1")));
  // The request carried the paragraph as its context; asked again without it, the
  // cache answers.
  const int asked = model_.Requests();
  OnMain([&] { app().showTranslation(5, 6, c, modeSentence, c.Sentence, 42); });
  EXPECT_EQ(Card([](const resultCard& k) { return std::pair(k.tr, k.trText); }),
            std::pair(aiDone, std::string("他们回家。")));
  core::Capture bare = c;
  bare.Paragraph.clear();
  OnMain([&] { app().showTranslation(5, 6, bare, modeSentence, c.Sentence, 42); });
  EXPECT_EQ(Card([](const resultCard& k) { return k.tr; }), aiDone);
  EXPECT_EQ(model_.Requests(), asked);
}

TEST_F(CardTranslation, TheFreeRouteGoesFromPendingToDone) {
  free_.Hold();
  const core::Capture c = testing::RunCapture();
  OnMain([&] { app().showTranslation(5, 6, c, modeParagraph, c.Paragraph, 7); });
  ASSERT_TRUE(testing::WaitUntil([&] { return free_.Requests() == 1; }));
  EXPECT_EQ(Card([](const resultCard& k) { return std::pair(k.tr, k.trProvider); }), std::pair(aiPending, std::string()));
  free_.Open();
  ASSERT_TRUE(CardUntil([](const resultCard& k) { return k.tr == aiDone; }));
  EXPECT_EQ(Card([](const resultCard& k) { return std::pair(k.trText, k.trProvider); }),
            std::pair(std::string("译文"), std::string("Google 翻译")));
}

TEST_F(CardTranslation, ACutStreamEndsDoneAndAFailureAfterTextShowsOnlyTheError) {
  UseModel();
  const core::Capture c = testing::RunCapture();
  model_.Set({.pieces = {"他们", "回"}, .cut = true});
  OnMain([&] { app().showTranslation(5, 6, c, modeSentence, c.Sentence, 0); });
  ASSERT_TRUE(CardUntil([](const resultCard& k) { return k.tr == aiDone; }));
  EXPECT_EQ(Card([](const resultCard& k) { return std::pair(k.trText, k.trProvider); }),
            std::pair(std::string("他们回"), std::string("m1")));
  EXPECT_FALSE(app().translator().cached({c.Sentence, "", "en", "zh-Hans"}));

  // The request's deadline passes after the first piece: only the error shows.
  model_.Set({.pieces = {"他们", "回家。"}, .holdBefore = 1});
  auto [ctx, cancel] = base::Context::Background().WithTimeout(std::chrono::milliseconds(300));
  OnMain([&] {
    card_->tr = aiPending;
    card_->trText.clear();
    startTranslation(card_, ctx, card_->gen, app().requestNo, app().translator(), {"Late.", "", "en", "zh-Hans"});
  });
  ASSERT_TRUE(CardUntil([](const resultCard& k) { return k.tr == aiFailed; }));
  const std::string shown = Card([](const resultCard& k) { return k.trText; });
  EXPECT_TRUE(shown.ends_with("context deadline exceeded")) << shown;
  EXPECT_EQ(shown.find("他们"), std::string::npos);
}

using DoubleTap = RequestTest;

TEST_F(DoubleTap, CapturesTranslatesOrExplainsWhy) {
  struct Case {
    const char* name;
    int count;
    core::Capture capture;
    bool superseded;
    std::string message;  // empty: a translation card
    popupMode mode;
    std::string source;
    std::string log;
  };
  core::Capture noParagraph = testing::RunCapture();
  noParagraph.Paragraph.clear();
  core::Capture empty = testing::RunCapture();
  empty.Sentence = "  ";
  empty.Line = "";
  empty.Paragraph.clear();
  const core::Capture run = testing::RunCapture();
  const Case cases[] = {
      {"double tap: the sentence", 2, run, false, "", modeSentence, run.Sentence, "[AX] 句子 14 个字符（"},
      {"triple tap: the paragraph", 3, run, false, "", modeParagraph, run.Paragraph, "[AX] 段落 26 个字符（"},
      {"triple tap without a paragraph: the sentence, still paragraph mode", 4, noParagraph, false, "",
       modeParagraph, run.Sentence, "[AX] 段落 14 个字符（"},
      {"no text at the pointer", 2, empty, false, "没有取到句子：光标处没有文字", modeWord, "",
       "没有取到句子：光标处没有文字"},
      {"a newer event waits", 2, run, true, "", modeWord, "", ""},
  };
  Device({});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::RequestLog log;
    auto fresh = std::make_shared<resultCard>();
    bool wide = false;
    OnMain([&] {
      setCardForTest(fresh);
      card_ = fresh;
      hooks().capture = [&](double x, double y, bool, bool w) -> base::Result<platform::Captured> {
        EXPECT_EQ(std::pair(x, y), std::pair(100.0, 200.0));
        wide = w;
        return platform::Captured{c.capture, {}};
      };
      hooks().superseded = [&] { return c.superseded; };
    });
    app().translate(100, 200, c.count);
    EXPECT_TRUE(wide);
    if (c.superseded) {
      EXPECT_EQ(Card([](const resultCard& k) { return k.shows; }), 0);
      continue;
    }
    EXPECT_EQ(Card([](const resultCard& k) { return std::tuple(k.message, k.mode, k.source, k.shows); }),
              std::tuple(c.message, c.mode, c.source, 1));
    EXPECT_TRUE(log.Has(c.log));
    EXPECT_EQ(OnMain([] { return std::pair(app().anchorX, app().anchorY); }), std::pair(100.0, 200.0));
    if (c.message.empty()) {
      EXPECT_EQ(Card([](const resultCard& k) { return std::pair(k.trSrc, k.trTgt); }),
                std::pair(std::string("en"), std::string("zh-Hans")));
      // Without a model the quiet plan stays silent.
      EXPECT_EQ(Card([](const resultCard& k) { return std::pair(k.ai, k.aiText); }), std::pair(aiNone, std::string()));
      ASSERT_TRUE(CardUntil([](const resultCard& k) { return k.tr == aiDone || k.tr == aiFailed; }));
    }
  }
}

}  // namespace
}  // namespace zindrel
