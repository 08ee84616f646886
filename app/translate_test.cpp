/*
 * Tests the translation route and the features built on it against a scripted model server, a free
 * service and a simulated device. The route tests call run directly and then ask cached what was
 * stored. The card, overlay and live tests reach application state through OnMain, and wait where
 * a worker still has to post its result. A script is set before the request that uses it starts,
 * and holding a reply back makes the states in between visible.
 */
#include "app/translate.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/dicts.hpp"
#include "app/dicts_test.hpp"
#include "app/inline.hpp"
#include "app/live.hpp"
#include "app/requests_test.hpp"
#include "base/queue.hpp"
#include "internal/core/cache.hpp"
#include "internal/core/llm.hpp"
#include "internal/core/zrd_testing.hpp"
#include "internal/platform/hook.hpp"

namespace zindrel {
namespace {

using testing::OnMain;
using testing::RequestTest;
using Script = testing::ModelServer::Script;

// The context is left empty so that a later test can add one and compare the keys.
const core::TranslateRequest runReq{"They run home.", "", "en", "zh-Hans"};

using TranslateRoute = RequestTest;

// Each row prepares settings and services, runs the same request once, and checks who answered,
// the key's route, the pieces, the number of requests and the cache entry.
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
         // The model is usable, yet this engine makes translator() leave useLLM off, so the route
         // part of the key is "free".
         Edit([](core::Settings& s) { s.TranslateEngine = "free"; });
         DeviceTranslates();
       }),
       "系统翻译", "zh:They run home.", "free", 0, 0},
      {"free engine, the device lacks the pair: the web, never the model", setup([&] {
         UseModel();
         // The device was reset to nothing before this setup, so SystemTranslate fails and
         // translate goes on to the web service.
         Edit([](core::Settings& s) { s.TranslateEngine = "free"; });
       }),
       "Google 翻译", "译文", "free", 0, 1},
      {"on-device model with auto: the device's translation", setup([&] {
         // useLLM stays on here, so the key carries format and model although the system
         // translation answers. The key tells the chosen route, the provider tells who answered.
         Edit([](core::Settings& s) { s.APIFormat = "system"; });
         DeviceTranslates();
       }),
       "系统翻译", "zh:They run home.", "system:Apple 本机模型", 0, 0},
      {"a model endpoint never asks the device", setup([&] {
         UseModel("openai");
         // The device could answer, but translate asks it on the free route or for an on-device
         // model, and this endpoint is neither.
         DeviceTranslates();
         model_.Set({.pieces = {"他们", "回家。"}});
       }),
       "m1", "他们回家。", "openai:m1", 1, 0},
      {"an unknown engine reads as auto", setup([&] {
         UseModel();
         // translator() compares the engine with "free" alone, so this value leaves the choice to
         // whether a model is usable.
         Edit([](core::Settings& s) { s.TranslateEngine = "deepl"; });
         model_.Set({.pieces = {"他们回家。"}});
       }),
       "m1", "他们回家。", "anthropic:m1", 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first two rows share the route "free" and the request is the same throughout, so an
    // entry left from an earlier row could pass for this row's own.
    OnMain([] { app().trCache->Clear(); });
    Edit([](core::Settings& s) { s = defaultSettings(); });
    // Settings and device are reset before the row's setup, which then adds just what the row
    // needs.
    Device({});
    c.setup();
    // The counters run on across the rows, so the checks below compare differences.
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
    // Read through the same translator, so this also shows that run and cached build the same key.
    EXPECT_EQ(tr.cached(runReq), out) << "stored under " << c.route;
  }
}

TEST_F(TranslateRoute, LocalOnlyNeverLeavesTheDevice) {
  Edit([](core::Settings& s) { s.LocalOnly = true; });
  // The device is asked directly for its own message, which the route's error must repeat after
  // its prefix.
  const std::string deviceErr =
      platform::SystemTranslate(base::Context::Background(), "x", "en", "zh-Hans").error().Message();
  const translator tr = app().translator();
  // With useLLM on, translate would take the model branch and the local-only return would not be
  // reached.
  ASSERT_FALSE(tr.useLLM);
  auto [out, st] = tr.run(base::Context::Background(), nullptr, runReq);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "纯本地模式只用系统翻译：" + deviceErr);
  // The local-only return comes before the web service, so the service must have seen no request.
  EXPECT_EQ(free_.Requests(), 0);
  EXPECT_FALSE(tr.cached(runReq));
}

TEST_F(TranslateRoute, AFailureAfterTheContextEndedReturnsTheContextsError) {
  // The pair is installed but its batch is held, so the device gives no answer before the deadline
  // of 200 ms below passes.
  Device({{"translation", {{"pairs", {{"en>zh-Hans", "installed"}}}, {"batches", {{"*", {{"hold", true}}}}}}}});
  const translator tr = app().translator();
  auto [ctx, cancel] = base::Context::Background().WithTimeout(std::chrono::milliseconds(200));
  auto [out, st] = tr.run(ctx, nullptr, runReq);
  ASSERT_FALSE(st);
  // The context's error is expected here, not the device's own, and the web service must not be
  // tried with a context that has ended.
  EXPECT_TRUE(st.error().Is(base::ErrDeadlineExceeded)) << st.error().Message();
  EXPECT_EQ(free_.Requests(), 0);
}

TEST_F(TranslateRoute, ACutStreamKeepsItsTextAndStoresNothing) {
  UseModel();
  // Both pieces arrive and then the stream is cut, so the text is "他们回" beside a failed status.
  model_.Set({.pieces = {"他们", "回"}, .cut = true});
  const translator tr = app().translator();
  auto [out, st] = tr.run(base::Context::Background(), nullptr, runReq);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(core::ErrIncomplete));
  // The same status gives both answers: without delivered text there is nothing to keep, and the
  // failure is shown instead.
  EXPECT_TRUE(keepsPartial(st, true));
  EXPECT_FALSE(keepsPartial(st, false));
  EXPECT_EQ(out, (translation{"他们回", "m1"}));
  EXPECT_FALSE(tr.cached(runReq));
}

TEST_F(TranslateRoute, TheContextIsNoPartOfTheKey) {
  const translator tr = app().translator();
  core::TranslateRequest withContext = runReq;
  // The context helps the translation but stays out of the key, so a sentence translated with its
  // paragraph is also found without it.
  withContext.Context = "They run home. It is late.";
  EXPECT_EQ(tr.key(withContext), tr.key(runReq));
  translator noCache = tr;
  // Without a cache, cached returns nothing instead of reading through the null pointer, and
  // free() carries the missing cache along.
  noCache.cache = nullptr;
  EXPECT_FALSE(noCache.free().cached(runReq));
  EXPECT_EQ(tr.free().cache, tr.cache);
}

using CardTranslation = RequestTest;

TEST_F(CardTranslation, TheModelRouteStreamsAndTheSentenceIsCachedWhateverItsContext) {
  UseModel();
  // The stream stops before piece 1, counted from 0, so "他们" arrives and the rest waits for
  // Open().
  model_.Set({.pieces = {"他们", "回家。"}, .holdBefore = 1});
  core::Capture c = testing::RunCapture();
  c.Token.clear();  // no word: only the translation asks the model
  // The fields are read in the same main-thread step that starts the translation, so no posted
  // piece can come between and the state is still pending.
  EXPECT_EQ(OnMain([&] {
              app().showTranslation(5, 6, c, modeSentence, c.Sentence, 42);
              const popup& k = *card_;
              return std::tuple(k.tr, k.trProvider, k.source, k.trSrc, k.trTgt, k.visible);
            }),
            std::tuple(aiPending, std::string("m1"), c.Sentence, std::string("en"), std::string("zh-Hans"), true));
  ASSERT_TRUE(CardUntil([](const popup& k) { return k.tr == aiStreaming && k.trText == "他们"; }));
  model_.Open();
  ASSERT_TRUE(CardUntil([](const popup& k) { return k.tr == aiDone; }));
  // The outcome replaces the text instead of being appended; otherwise "他们" would be followed by
  // the whole sentence again.
  EXPECT_EQ(Card([](const popup& k) { return std::pair(k.trText, k.trProvider); }),
            std::pair(std::string("他们回家。"), std::string("m1")));
  // The request carried the paragraph as its context; asked again without it, the
  // cache answers.
  const int asked = model_.Requests();
  // A cache hit sets the card to done within the call, so no waiting is needed before the check.
  OnMain([&] { app().showTranslation(5, 6, c, modeSentence, c.Sentence, 42); });
  EXPECT_EQ(Card([](const popup& k) { return std::pair(k.tr, k.trText); }),
            std::pair(aiDone, std::string("他们回家。")));
  // Without the paragraph the request's context is empty, and the key is still the same.
  core::Capture bare = c;
  bare.Paragraph.clear();
  OnMain([&] { app().showTranslation(5, 6, bare, modeSentence, c.Sentence, 42); });
  EXPECT_EQ(Card([](const popup& k) { return k.tr; }), aiDone);
  EXPECT_EQ(model_.Requests(), asked);
}

TEST_F(CardTranslation, TheFreeRouteGoesFromPendingToDone) {
  // Holding the reply keeps the card pending long enough to look at it.
  free_.Hold();
  const core::Capture c = testing::RunCapture();
  OnMain([&] { app().showTranslation(5, 6, c, modeParagraph, c.Paragraph, 7); });
  // The request has reached the service at this point, so the pending state below is that of a
  // running worker and not of one yet to start.
  ASSERT_TRUE(testing::WaitUntil([&] { return free_.Requests() == 1; }));
  // The provider is empty because the free route cannot name the answering service beforehand. No
  // streaming state follows, since this route delivers no pieces.
  EXPECT_EQ(Card([](const popup& k) { return std::pair(k.tr, k.trProvider); }), std::pair(aiPending, std::string()));
  free_.Open();
  ASSERT_TRUE(CardUntil([](const popup& k) { return k.tr == aiDone; }));
  EXPECT_EQ(Card([](const popup& k) { return std::pair(k.trText, k.trProvider); }),
            std::pair(std::string("译文"), std::string("Google 翻译")));
}

TEST_F(CardTranslation, ACutStreamEndsDoneAndAFailureAfterTextShowsOnlyTheError) {
  UseModel();
  const core::Capture c = testing::RunCapture();
  model_.Set({.pieces = {"他们", "回"}, .cut = true});
  OnMain([&] { app().showTranslation(5, 6, c, modeSentence, c.Sentence, 0); });
  ASSERT_TRUE(CardUntil([](const popup& k) { return k.tr == aiDone; }));
  // The server ended this stream, which is ErrIncomplete and not ErrCut, so the text is kept
  // without the note.
  EXPECT_EQ(Card([](const popup& k) { return std::pair(k.trText, k.trProvider); }),
            std::pair(std::string("他们回"), std::string("m1")));
  // The lookup can leave the context empty because the key ignores it.
  EXPECT_FALSE(app().translator().cached({c.Sentence, "", "en", "zh-Hans"}));

  // The request's deadline passes after the first piece: only the error shows.
  model_.Set({.pieces = {"他们", "回家。"}, .holdBefore = 1});
  auto [ctx, cancel] = base::Context::Background().WithTimeout(std::chrono::milliseconds(300));
  OnMain([&] {
    // startTranslation does not reset the card itself, so the test does what showTranslation does
    // for a pending request.
    card_->tr = aiPending;
    card_->trText.clear();
    // The current gen and requestNo are passed, or the posted changes would be dropped. The new
    // text keeps this request apart from the sentence above.
    startTranslation(card_, ctx, card_->gen, app().requestNo, app().translator(), {"Late.", "", "en", "zh-Hans"});
  });
  ASSERT_TRUE(CardUntil([](const popup& k) { return k.tr == aiFailed; }));
  const std::string shown = Card([](const popup& k) { return k.trText; });
  // A passed deadline is not an error keepsPartial accepts, so the message takes the place of the
  // piece already shown.
  EXPECT_TRUE(shown.ends_with("context deadline exceeded")) << shown;
  EXPECT_EQ(shown.find("他们"), std::string::npos);
}

// A translation past its budget (2,048 tokens: 32 KiB): shown as cut, with the note
// on its own line, and not cached.
TEST_F(CardTranslation, AnAnswerPastItsBudgetShowsCutAndIsNotCached) {
  UseModel();
  const core::Capture c = testing::RunCapture();
  // 40 pieces of 1,024 bytes make 40,960 bytes, more than the 32,768 of the budget, so the stream
  // is cut after 32 pieces' worth of text.
  model_.Set({.pieces = std::vector<std::string>(40, std::string(1024, 't'))});
  OnMain([&] { app().showTranslation(5, 6, c, modeSentence, c.Sentence, 0); });
  ASSERT_TRUE(CardUntil([](const popup& k) { return k.tr == aiDone; }));
  const std::string budget(core::StreamBudget(2048), 't');
  // The text has no line break at its end, so noteCut adds one before the note.
  EXPECT_EQ(Card([](const popup& k) { return k.trText; }), budget + "\n" + std::string(cutNote));
  EXPECT_FALSE(app().translator().cached({c.Sentence, "", "en", "zh-Hans"}));
}

using DoubleTap = RequestTest;

// Calls the tap handler with a replaced capture hook and checks the card, the log and the anchor
// for each outcome.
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
  // Blanks in the sentence and nothing in line or paragraph: the capture succeeds but yields no
  // text, which must end in the same message as a failed one.
  empty.Sentence = "  ";
  empty.Line = "";
  empty.Paragraph.clear();
  const core::Capture run = testing::RunCapture();
  // The expected log texts stop at the opening bracket, because the milliseconds after it vary
  // from run to run.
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
    // Created anew in each round, so the log check sees the lines of this row alone.
    base::logtest::capture log;
    // A new card per row starts out hidden and without captures, which the checks on visible and
    // capID count on.
    auto fresh = std::make_shared<popup>();
    bool wide = false;
    OnMain([&] {
      // The application draws into its own pointer while the test's helpers read card_, so both
      // have to name the same card.
      app().popup = fresh;
      card_ = fresh;
      hooks().capture = [&](double x, double y, bool, bool w) -> base::Result<platform::Captured> {
        EXPECT_EQ(std::pair(x, y), std::pair(100.0, 200.0));
        wide = w;
        return platform::Captured{c.capture, {}};
      };
      // A newer lookup waiting in the input queue overtakes this one.
      app().events = std::make_shared<base::Queue<platform::InputEvent>>(64);
      // The waiting event makes superseded() true once the capture is done, and translate returns
      // before it shows anything.
      if (c.superseded) app().events->TrySend({platform::EventTrigger, 1, 2, 1});
    });
    // Called from the test's thread and not inside OnMain, because translate passes its card work
    // to the main thread itself.
    app().translate(100, 200, c.count);
    OnMain([] { app().events.reset(); });
    // Holds for the superseded row too, since the capture comes before that check.
    EXPECT_TRUE(wide);
    if (c.superseded) {
      EXPECT_FALSE(Card([](const popup& k) { return k.visible; }));
      continue;
    }
    EXPECT_EQ(Card([](const popup& k) { return std::tuple(k.message, k.mode, k.source, k.visible); }),
              std::tuple(c.message, c.mode, c.source, true));
    // Each card of a tap is a capture of its own: its first frame animates nothing in
    // from the card before.
    EXPECT_EQ(Card([](const popup& k) { return k.capID; }), 1);
    EXPECT_TRUE(log.has(c.log));
    EXPECT_EQ(OnMain([] { return std::pair(app().anchorX, app().anchorY); }), std::pair(100.0, 200.0));
    if (c.message.empty()) {
      EXPECT_EQ(Card([](const popup& k) { return std::pair(k.trSrc, k.trTgt); }),
                std::pair(std::string("en"), std::string("zh-Hans")));
      // Without a model the quiet plan stays silent.
      EXPECT_EQ(Card([](const popup& k) { return std::pair(k.ai, k.aiText); }), std::pair(aiNone, std::string()));
      // Waiting for the end, whatever it is, keeps this row's worker from running on into the next
      // row.
      ASSERT_TRUE(CardUntil([](const popup& k) { return k.tr == aiDone || k.tr == aiFailed; }));
    }
  }
}


using WiredTranslation = RequestTest;

// The overlay's translation runs through the controller's translator and request
// slot: streamed, then done with the model's name, then answered from the cache; a
// stale opening changes nothing and a cut stream keeps what arrived.
TEST_F(WiredTranslation, TheOverlayTranslatesThroughTheTranslatorAndTheRequestSlot) {
  UseModel();
  model_.Set({.pieces = {"他们", "回家。"}, .holdBefore = 1});
  auto v = std::make_shared<inlineView>();
  const int64_t before = OnMain([&] {
    // The view is at opening 3, so the call for opening 2 must leave it alone and the one for 3
    // must go through.
    v->gen = 3;
    app().inline_ = v;
    return app().requestNo;
  });
  const auto read = [&] { return OnMain([&] { return std::tuple(v->phase, v->trText, v->provider, v->errText); }); };
  OnMain([&] { app().startInlineTranslation(2, {}, "They run home."); });
  EXPECT_EQ(read(), std::tuple(inlinePhase::recognising, std::string(), std::string(), std::string()))
      << "an older opening is dropped";
  OnMain([&] { app().startInlineTranslation(3, {}, "They run home."); });
  // Exactly one more: the dropped call took no number, and the accepted one makes any running card
  // request stale.
  EXPECT_EQ(OnMain([] { return app().requestNo; }), before + 1) << "the card's request slot was taken";
  ASSERT_TRUE(testing::WaitUntil([&] { return OnMain([&] { return v->trText == "他们"; }); }));
  EXPECT_EQ(read(), std::tuple(inlinePhase::translating, std::string("他们"), std::string("m1"), std::string()));
  model_.Open();
  ASSERT_TRUE(testing::WaitUntil([&] { return OnMain([&] { return v->phase == inlinePhase::done; }); }));
  EXPECT_EQ(read(), std::tuple(inlinePhase::done, std::string("他们回家。"), std::string("m1"), std::string()));

  const int requests = model_.Requests();
  // A new opening with the same text is answered from the cache, so the view is done without
  // waiting and the model's count stays the same.
  OnMain([&] {
    v->gen = 4;
    v->trText.clear();
    app().startInlineTranslation(4, {}, "They run home.");
  });
  EXPECT_EQ(read(), std::tuple(inlinePhase::done, std::string("他们回家。"), std::string("m1"), std::string()));
  EXPECT_EQ(model_.Requests(), requests);

  model_.Set({.pieces = {"它", "走"}, .cut = true});
  OnMain([&] {
    v->gen = 5;
    v->trText.clear();
    app().startInlineTranslation(5, {}, "It goes.");
  });
  ASSERT_TRUE(testing::WaitUntil([&] { return OnMain([&] { return v->phase == inlinePhase::done; }); }));
  // As on the card, the cut text counts as done, with no error text and no note.
  EXPECT_EQ(read(), std::tuple(inlinePhase::done, std::string("它走"), std::string("m1"), std::string()));
  EXPECT_FALSE(OnMain([] { return app().translator().cached({"It goes.", "", "en", "zh-Hans"}).has_value(); }));
}

// The live view's hook: a run through the translator that streams, stores and is then
// a cache hit; a cut stream is the text that arrived, uncached; a failure is an error.
TEST_F(WiredTranslation, TheLiveViewsHookRunsTheTranslatorAndAsksTheCacheFirst) {
  UseModel();
  // Builds the request on the main thread and runs it on the test's own, insisting first that the
  // cache had no answer.
  const auto runOnce = [&](const std::string& text, std::vector<std::string>& pieces) {
    liveRequest req = OnMain([&] { return app().liveRequestFor(text); });
    EXPECT_FALSE(req.cached);
    EXPECT_TRUE(req.run);
    return req.run(base::Context::Background(), [&](std::string_view p) { pieces.emplace_back(p); });
  };
  model_.Set({.pieces = {"他们", "回家。"}});
  std::vector<std::string> pieces;
  auto done = runOnce("They run home.", pieces);
  ASSERT_TRUE(done.has_value()) << done.error().Message();
  EXPECT_EQ(std::pair(done->text, done->provider), std::pair(std::string("他们回家。"), std::string("m1")));
  // The pieces arrive one by one and in order, not joined into one.
  EXPECT_EQ(pieces, (std::vector<std::string>{"他们", "回家。"}));
  liveRequest again = OnMain([] { return app().liveRequestFor("They run home."); });
  ASSERT_TRUE(again.cached);
  EXPECT_EQ(std::pair(again.cached->text, again.cached->provider), std::pair(std::string("他们回家。"), std::string("m1")));

  model_.Set({.pieces = {"它", "走"}, .cut = true});
  pieces.clear();
  auto cut = runOnce("It goes.", pieces);
  // Unlike run, the hook reports a cut stream as a value; the check below shows that it still was
  // not stored.
  ASSERT_TRUE(cut.has_value()) << cut.error().Message();
  EXPECT_EQ(std::pair(cut->text, cut->provider), std::pair(std::string("它走"), std::string("m1")));
  EXPECT_FALSE(OnMain([] { return app().liveRequestFor("It goes.").cached.has_value(); }));

  // The server fails before sending any text, so there is nothing to keep and the hook returns an
  // error.
  model_.Set({.status = 500});
  pieces.clear();
  EXPECT_FALSE(runOnce("Come back.", pieces).has_value());
}

// The card keeps the dictionary result whole, so the dictionary that answered stays
// open while the card shows its entry.
TEST_F(WiredTranslation, TheCardKeepsTheAnsweringDictionaryOpen) {
  core::Capture c = testing::RunCapture();
  const std::filesystem::path dir = std::filesystem::path(std::getenv("HOME")) / "dicts";
  std::filesystem::create_directories(dir);
  // The dictionary contains the captured word itself, so the card's lookup finds an entry.
  core::zrdtest::WriteFile((dir / "en-zh.zrd").string(),
                           core::zrdtest::Build({.ID = "en-zh", .Source = "en", .Target = "zh", .Version = "1"},
                                                {{.word = c.Token, .senses = "跑"}}));
  // A weak pointer watches the dictionary without holding it open; a shared one would make the
  // checks below meaningless.
  std::weak_ptr<const core::Dict> alive;
  OnMain([&] {
    app().dicts = newDictManager(dir.string());
    app().showTranslation(5, 6, c, modeSentence, c.Sentence, 1);
    alive = card_->dict.owner;
    // The dictionary goes away meanwhile (here: its whole manager).
    app().dicts.reset();
  });
  EXPECT_FALSE(alive.expired()) << "the card shows an entry of that dictionary";
  // The card's result was the last owner, so clearing it lets the dictionary go.
  OnMain([&] { card_->dict = {}; });
  EXPECT_TRUE(alive.expired());
}

}  // namespace
}  // namespace zindrel
