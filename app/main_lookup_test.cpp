// The lookup road on the in-memory backend: the pointer, click and Escape rules on a
// card in a real window, the capture-error texts, which waiting events overtake a
// lookup, and the card's content steps with their refinement.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "app/card_seam.hpp"
#include "app/controller_test.hpp"
#include "app/dicts.hpp"
#include "app/dicts_test.hpp"
#include "app/inline.hpp"
#include "app/main.hpp"
#include "app/popup.hpp"
#include "app/region.hpp"
#include "base/log.hpp"
#include "base/logtest.hpp"
#include "base/queue.hpp"
#include "internal/core/vocab.hpp"
#include "internal/core/zrd_testing.hpp"
#include "internal/platform/binding.hpp"
#include "internal/platform/capture.hpp"
#include "internal/platform/hook.hpp"
#include "internal/platform/screen.hpp"
#include "ruvi/testing/platformtest/window.hpp"
#include "ruvi/testing/harness/app.hpp"
#include "ruvi/window.hpp"
#include "standin/desktop/desktop.h"

namespace zindrel {
namespace {

using testing::ControllerTest;
using testing::OnMain;
using testing::WaitUntil;

// Only the token varies; the sentence and paragraph stay the same whatever is passed. Each call
// builds an equal value, so the tests also call this for the expected capture. The word box spans
// x 290 to 370 and y 190 to 208, so the trigger point (300, 200) used throughout lies inside it.
core::Capture lookupWord(std::string token = "idempotent") {
  return core::Capture{.Token = token,
                       .Line = "An idempotent operation.",
                       .Sentence = "An idempotent operation.",
                       .Paragraph = "An idempotent operation.",
                       .Method = "AX",
                       .AppName = "Notes",
                       .Lang = "en",
                       .WordRect = {290, 190, 80, 18}};
}

// A fresh controller whose card lives in a window of the in-memory backend (so it has
// a frame to be dragged from) with its card box set as a laid-out view would.
class LookupRules : public ControllerTest {
 protected:
  // The backend is loaded and reset before the factory is set, and the factory is set before the
  // card is made, so the card's window comes from the in-memory backend. The overlay and selector
  // are plain records whose flags the tests set directly.
  void SetUp() override {
    ControllerTest::SetUp();
    auto st = platform::ensureLoaded();
    ASSERT_TRUE(st) << st.error().Message();
    zrd_reset();
    OnMain([] {
      ruvi::testing::Be()->handleFactory = zrd_new_window;
      app().popup = newPopup();
      app().inline_ = std::make_shared<inlineView>();
      app().region = std::make_shared<regionSelector>();
    });
  }
  // GoogleTest runs this even when a fatal assertion stopped SetUp, so the card and its window may
  // be missing. The window is destroyed while the factory and the base fixture are still in place.
  void TearDown() override {
    OnMain([] {
      if (app().popup && app().popup->win) app().popup->win->destroy();
      ruvi::testing::Be()->handleFactory = nullptr;
    });
    ControllerTest::TearDown();
    zrd_reset();
  }
  // The message card for a trigger at (300, 200), with a 440 x 100 card inside its
  // margin as its view would lay it out; the card's screen rectangle. Each frame
  // measures the card again, so the box is set once the frames the card asked for
  // have run and none is wanted.
  core::Rect showCard() {
    OnMain([] { app().showMessage("card", 300, 200); });
    // The polling runs on the test thread and enters the main thread once per look, which leaves
    // the main thread free to run the frames. This is an EXPECT because an ASSERT cannot be used
    // in a function that returns a value.
    EXPECT_TRUE(WaitUntil([] { return OnMain([] { return app().popup->win->Presented(); }); }))
        << "the card's frames never ended";
    return OnMain([] {
      auto& p = *app().popup;
      // The box is in window coordinates, while the returned rectangle adds the window's origin to
      // the same margin. The pointer and click rules are given screen points, so the tests build
      // theirs from the returned one.
      p.cardBox = {popupMargin, popupMargin, popupCardWidth, 100};
      const ruvi::Rectangle b = p.win->Bounds();
      return core::Rect{double(b.X + popupMargin), double(b.Y + popupMargin), popupCardWidth, 100};
    });
  }
  static bool visible() {
    return OnMain([] { return app().popup->visible; });
  }
};

TEST_F(LookupRules, PointerHidesTheCardBeyond140PointsOutsideItsGrownRectangle) {
  // The cases below take their coordinates from this first showing. That works because each later
  // showing uses the same anchor and so opens at the same place.
  const core::Rect card = showCard();
  ASSERT_GT(card.Y, 200 + 1) << "the card opens below the word";
  ASSERT_GT(card.W, 0);
  // The far cases must lie beyond the 140 point radius, or the distance rule alone would keep the
  // card and the rectangle rule would go untested.
  ASSERT_GT(std::hypot(card.X + card.W - 300, card.Y + card.H - 200), 140) << "the card's far corner";
  struct Case {
    const char* name;
    double x, y;
    bool stays;
  };
  // The anchor is (300, 200), so y 60 is exactly 140 away and stays, while y 59.99 is 140.01 away
  // and hides. The card starts below y 201, so its grown rectangle does not reach either point.
  // The last two cases put the limit of that growth between 24 and 24.5 points.
  const Case cases[] = {
      {"exactly 140 above the anchor", 300, 60, true},
      {"140.01 above the anchor", 300, 59.99, false},
      {"far inside the card", card.X + card.W - 5, card.Y + card.H - 5, true},
      {"far, 24 right of the card", card.X + card.W + 24, card.Y + card.H, true},
      {"far, 24.5 right of the card", card.X + card.W + 24.5, card.Y + card.H, false},
  };
  for (const Case& c : cases) {
    // The card is shown again for each case, since the case before may have hidden it.
    showCard();
    OnMain([&] { app().pointerMoved(c.x, c.y); });
    EXPECT_EQ(visible(), c.stays) << c.name;
  }
}

TEST_F(LookupRules, ADraggedCardIsPinnedAndStaysThroughMovesAndOutsideClicks) {
  showCard();
  // Two points is not a drag.
  OnMain([] {
    auto& w = *app().popup->win;
    ruvi::Rectangle b = w.Bounds();
    w.SetBounds({b.X + 2, b.Y - 2, b.Width, b.Height});
    // This point is within the radius of the anchor, so the move cannot hide the card and the
    // check below is about pinning alone.
    app().pointerMoved(301, 201);
  });
  EXPECT_FALSE(OnMain([] { return app().popup->pinned; }));
  OnMain([] {
    auto& w = *app().popup->win;
    ruvi::Rectangle b = w.Bounds();
    // The step is one point, but the card is now 3 points right of where it opened. Pinning
    // therefore goes by the total offset since the card was shown, not by the last step.
    w.SetBounds({b.X + 1, b.Y, b.Width, b.Height});
    // The pointer is about 848 points from the anchor, which would hide a card that is not pinned.
    // The drag has to be taken into account before the distance rule is applied to this same move.
    app().pointerMoved(900, 800);
  });
  EXPECT_TRUE(OnMain([] { return app().popup->pinned; }));
  EXPECT_TRUE(visible());
  OnMain([] { app().pointerMoved(1000, 10); });
  OnMain([] { app().clicked(1000, 10); });
  EXPECT_TRUE(visible());
  // Escape still hides it, and the next card is no longer pinned.
  OnMain([] { app().escape(); });
  EXPECT_FALSE(visible());
  showCard();
  // Pinning belongs to one showing: if it carried over, the next card would ignore the pointer and
  // outside clicks too.
  EXPECT_FALSE(OnMain([] { return app().popup->pinned; }));
}

TEST_F(LookupRules, ClicksKeepTheCardAndOverlayOnlyWhenInside) {
  const core::Rect card = showCard();
  OnMain([&] { app().clicked(card.X + 1, card.Y + 1); });
  EXPECT_TRUE(visible());
  // One point outside is enough for a click to hide the card. The growth that pointer moves are
  // allowed does not apply to clicks.
  OnMain([&] { app().clicked(card.X - 1, card.Y + 1); });
  EXPECT_FALSE(visible());

  struct Case {
    const char* name;
    double x, y;
    bool stays;
  };
  // The overlay's frame runs from (100, 100) to (300, 250) and its edges count as inside: x 100
  // and the corner (300, 250) keep it, x 99 and y 251 close it.
  const Case cases[] = {
      {"on the left edge", 100, 150, true},
      {"on the bottom right corner", 300, 250, true},
      {"one point left", 99, 150, false},
      {"one point below", 200, 251, false},
  };
  for (const Case& c : cases) {
    // The overlay is made visible anew each time because an outside click clears the flag. The
    // card was already hidden above, so it plays no part here.
    OnMain([] {
      app().inline_->visible = true;
      app().inline_->frame = {100, 100, 200, 150};
    });
    OnMain([&] { app().clicked(c.x, c.y); });
    EXPECT_EQ(OnMain([] { return app().inline_->visible; }), c.stays) << c.name;
  }
}

// One Escape deals with all three windows at once; it does not stop at the first one it finds
// showing.
TEST_F(LookupRules, EscapeCancelsTheSelectorClosesTheOverlayAndHidesTheCard) {
  showCard();
  OnMain([] {
    app().inline_->visible = true;
    app().region->visible = true;
    app().escape();
  });
  EXPECT_FALSE(OnMain([] { return app().region->visible || app().inline_->visible || app().popup->visible; }));
}

// The screenshot after a hidden card or overlay must not show it: the capture waits
// 40 ms then, and only then.
TEST_F(LookupRules, ACaptureWaitsFortyMillisecondsOnlyAfterHidingAWindow) {
  using clock = std::chrono::steady_clock;
  struct Case {
    const char* name;
    bool card, overlay;
  };
  const Case cases[] = {
      {"nothing showing", false, false},
      {"the card", true, false},
      {"the overlay", false, true},
      {"both", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool waits = c.card || c.overlay;
    // A wait that must not be there is looked for in the fastest of a few tries, so a
    // busy machine does not pass for it.
    clock::duration fastest = clock::duration::max();
    // One try is enough where a wait is expected, since load can only lengthen it. Each try sets
    // up its windows again because prepareCapture hides them.
    for (int i = 0; i < (waits ? 1 : 3); i++) {
      if (c.card) showCard();
      OnMain([&] { app().inline_->visible = c.overlay; });
      // The clock starts after the windows are set up, so the time spent showing the card is not
      // counted as part of the wait.
      const auto start = clock::now();
      // Called from the test thread rather than through OnMain, so a wait in it does not hold up
      // the main thread.
      app().prepareCapture();
      fastest = std::min(fastest, clock::now() - start);
      EXPECT_FALSE(OnMain([] { return app().popup->visible || app().inline_->visible; }));
    }
    if (waits) {
      EXPECT_GE(fastest, std::chrono::milliseconds(40));
    } else {
      EXPECT_LT(fastest, std::chrono::milliseconds(40));
    }
  }
}

TEST_F(LookupRules, OnlyALookupRegionOrWritingRequestOvertakesALookup) {
  // A queue of the test's own, so that the events sent below are the ones superseded() has to
  // judge.
  OnMain([] { app().events = std::make_shared<platform::InputQueue>(64); });
  auto& q = *app().events;
  EXPECT_FALSE(app().superseded());
  for (auto k : {platform::EventPointerMove, platform::EventClick, platform::EventEscape}) q.TrySend({k, 1, 2, 0});
  EXPECT_FALSE(app().superseded()) << "pointer moves, clicks and Escape queued while the card showed";
  for (auto k : {platform::EventTrigger, platform::EventRegion, platform::EventWrite}) {
    // In the first round the trigger sits behind the move, the click and the Escape, so it must be
    // found at any depth and not just at the head of the queue.
    q.TrySend({k, 1, 2, 1});
    EXPECT_TRUE(app().superseded()) << k;
    // The queue is emptied before the next kind is sent; a leftover trigger would make the region
    // and writing rounds pass by itself.
    while (q.TryReceive()) {
    }
  }
}

TEST_F(LookupRules, CaptureErrorTexts) {
  // The permission error is wrapped, so captureErrorText has to recognise it through the wrapping.
  const base::Error noScreen = base::Wrapf(platform::ErrNoScreenRecording, "截屏失败");
  struct Case {
    bool grantedNow, atLaunch;
    base::Error err;
    std::string want;
  };
  // The two permission flags matter for the screen recording error alone. Not granted asks for the
  // permission, granted since launch asks for a restart, and granted at launch falls back to the
  // general text with the error's own message. The last case has no permission either, yet another
  // error still gets the general text.
  const Case cases[] = {
      {false, false, noScreen,
       "这里的文字要截图识别，需要屏幕录制权限。请在 Zindrel 设置 → 权限 中授权，授权后重启 App。"},
      {true, false, noScreen, "屏幕录制已授权，重启 Zindrel 后就能识别这里的文字。"},
      {true, true, noScreen, "没有取到词：" + noScreen.Message()},
      {false, false, base::Error("没有文字"), "没有取到词：没有文字"},
  };
  for (const Case& c : cases) {
    zrd_set_permission(zrd_permission_screen_recording, c.grantedNow);
    const std::string got = OnMain([&] {
      app().screenRecordingAtLaunch = c.atLaunch;
      return app().captureErrorText("词", c.err);
    });
    EXPECT_EQ(got, c.want);
  }
}

TEST_F(LookupRules, ACaptureErrorBecomesAMessageCardAndTheDebugNote) {
  zrd_set_permission(zrd_permission_screen_recording, 1);
  OnMain([] {
    app().screenRecordingAtLaunch = true;
    app().showMessage(app().captureErrorText("词", base::Error("没有文字")), 300, 200);
  });
  EXPECT_EQ(OnMain([] { return std::pair(app().popup->message, app().popup->visible); }),
            std::pair(std::string("没有取到词：没有文字"), true));
}

// The card's content steps, on a card record without a window.
class LookupContent : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    OnMain([] { app().popup = std::make_shared<popup>(); });
  }
  void TearDown() override {
    // Hiding ends the card's current capture, so a refinement that answers during teardown is not
    // applied to it.
    OnMain([] { app().popup->hide(); });
    ControllerTest::TearDown();
  }
  // Shows the word with a refinement that waits for release and then answers r.
  void showRefined(core::Capture c, std::shared_future<platform::Refined> answer) {
    // The refinement runs on a worker and blocks there until the test sets its promise, so the
    // main thread stays free. The future is copied into the callback because it outlives this
    // call, while c may be a reference since OnMain returns after its body has run. A promise
    // destroyed without a value would make get() throw on the worker.
    OnMain([&] {
      app().popup->newCapture();
      app().showResult(c, dictResult{}, 120, 300, 200, [answer] { return answer.get(); });
    });
  }
};

TEST_F(LookupContent, ARefinementAmendsTheCardAndTheBook) {
  // A model is usable: the explanation waits for the refinement.
  OnMain([] {
    app().updateSettings([](core::Settings& s) {
      s.APIFormat = "anthropic";
      s.BaseURL = "http://127.0.0.1:1";  // a local server needs no key
      s.Model = "m";
    });
  });
  base::logtest::capture log;
  std::promise<platform::Refined> release;
  core::Capture fuller = lookupWord();
  fuller.Sentence = "Retrying an idempotent operation is safe.";
  fuller.Paragraph = "Retrying an idempotent operation is safe. So retry.";
  // Deliberately different from the first capture's box, so the check below can tell that a
  // refinement replaces the text and leaves the box alone.
  fuller.WordRect = {0, 0, 1, 1};
  showRefined(lookupWord(), release.get_future().share());
  EXPECT_TRUE(OnMain([] { return app().popup->ctxPending; }));
  release.set_value({fuller, std::nullopt});
  ASSERT_TRUE(WaitUntil([] { return !OnMain([] { return app().popup->ctxPending; }); }));
  OnMain([&] {
    const popup& p = *app().popup;
    EXPECT_FALSE(p.ctxPending);
    EXPECT_EQ(p.capture.Sentence, fuller.Sentence);
    EXPECT_EQ(p.capture.WordRect, lookupWord().WordRect) << "the card keeps its word box";
    const auto entries = app().vocab->All();
    // The first showing already filed the word. One entry whose latest lookup has the fuller
    // sentence means the refinement amended that record instead of adding a second.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Lookups.back().Sentence, fuller.Sentence);
  });
  const auto lines = log.with("补全上下文：");
  ASSERT_EQ(lines.size(), 1u);
  // The counts are characters of the refined text: the sentence has 41, and " So retry." adds 10
  // for a paragraph of 51. The match stops at the opening bracket, so what follows it is left
  // open.
  EXPECT_NE(lines[0].find("补全上下文：句子 41 字、段落 51 字（"), std::string::npos) << lines[0];
}

TEST_F(LookupContent, ALateRefinementChangesNothing) {
  // Two ways for an answer to come too late: a new capture has begun, or the card has been hidden.
  for (const bool hidden : {false, true}) {
    base::logtest::capture log;
    std::promise<platform::Refined> release;
    std::atomic<bool> returned{false};
    core::Capture fuller = lookupWord();
    fuller.Sentence = "Something else entirely.";
    std::atomic<bool> entered{false};
    auto answer = release.get_future().share();
    OnMain([&] {
      app().popup->newCapture();
      // The flags are captured by reference and live for one round of the loop, so the worker must
      // be finished before the round ends; WorkersDone below sees to that.
      app().showResult(lookupWord(), dictResult{}, 120, 300, 200, [&, answer] {
        entered = true;
        platform::Refined r = answer.get();
        returned = true;
        return r;
      });
    });
    // The refinement runs: the card still showed its capture when it started.
    ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
    OnMain([&] {
      if (hidden) app().popup->hide();
      else app().popup->newCapture();
    });
    release.set_value({fuller, std::nullopt});
    // The worker's apply step runs on the main thread right after.
    ASSERT_TRUE(testing::WorkersDone());
    // Proves that the refinement did deliver its answer, so the unchanged card comes from the
    // answer being dropped and not from it never arriving.
    ASSERT_TRUE(returned.load());
    EXPECT_EQ(OnMain([] { return app().popup->capture.Sentence; }), lookupWord().Sentence) << hidden;
    EXPECT_TRUE(log.with("补全上下文").empty()) << hidden;
  }
}

TEST_F(LookupContent, AFailedRefinementLogsNothingAndStartsTheContextWithTheFirstCapture) {
  base::logtest::capture log;
  std::promise<platform::Refined> release;
  core::Capture other = lookupWord();
  other.Sentence = "Not this.";
  showRefined(lookupWord(), release.get_future().share());
  // The answer carries both a capture and an error. The error decides: the capture beside it is
  // ignored, yet the pending state still ends, so the explanation is not left waiting.
  release.set_value({other, base::Error("识别失败")});
  ASSERT_TRUE(WaitUntil([] { return !OnMain([] { return app().popup->ctxPending; }); }));
  EXPECT_EQ(OnMain([] { return app().popup->capture.Sentence; }), lookupWord().Sentence);
  EXPECT_TRUE(log.with("补全上下文").empty());
}

TEST_F(LookupContent, ARefinementInATranslationModeRetranslatesOnlyANewText) {
  for (const bool sameText : {true, false}) {
    std::promise<platform::Refined> release;
    core::Capture fuller = lookupWord();
    if (!sameText) fuller.Sentence = "A fuller idempotent sentence.";
    showRefined(lookupWord(), release.get_future().share());
    // The user switched to the sentence's translation meanwhile.
    OnMain([] {
      // The mode and source are set directly instead of through switchMode, so that no content
      // step of the switch mixes with the generation counted below.
      app().popup->mode = modeSentence;
      app().popup->source = modeText(app().popup->capture, modeSentence);
    });
    // Each new content (a retranslation) moves the card's generation on.
    const int64_t before = OnMain([] { return app().popup->gen; });
    release.set_value({fuller, std::nullopt});
    ASSERT_TRUE(WaitUntil([] { return !OnMain([] { return app().popup->ctxPending; }); }));
    // With the same sentence the generation stays put, a difference of 0. With the fuller one it
    // moves by exactly 1, a single retranslation.
    EXPECT_EQ(OnMain([] { return app().popup->gen; }) - before, sameText ? 0 : 1) << sameText;
    if (!sameText) {
      EXPECT_EQ(OnMain([] { return app().popup->source; }), fuller.Sentence);
    }
  }
}

TEST_F(LookupContent, TheDictionaryHintNamesACatalogueDictionaryOnlyWithoutAFittingOne) {
  const std::filesystem::path dir = dataDir() / "dicts";
  std::filesystem::create_directories(dir);
  // The catalogue lists two dictionaries but the folder gets a file for ja-zh alone, so en-zh is
  // known without being installed.
  core::zrdtest::WriteFile((dir / "dicts.json").string(), R"({"dicts":[
    {"id":"en-zh","name":"英汉简明","source":"en","target":"zh"},
    {"id":"ja-zh","name":"日汉","source":"ja","target":"zh"}]})");
  core::zrdtest::WriteFile((dir / "ja-zh.zrd").string(),
                           core::zrdtest::Build({.ID = "ja-zh", .Source = "ja", .Target = "zh", .Version = "1"},
                                                {{.word = "猫", .senses = "猫"}}));
  OnMain([&] { app().dicts = newDictManager(dir.string()); });
  struct Case {
    std::string lang, token;
    bool used;
    std::string hint;
  };
  // English has a catalogue entry and no file, so the hint names it. Japanese has its file, so the
  // dictionary is used and no hint is needed; its target "zh" also serves the "zh-Hans" asked for.
  // French has neither, so both results stay empty.
  const Case cases[] = {
      {"en", "idempotent", false, "可以在 设置 → 词典 下载「英汉简明」，查词时显示离线释义"},
      {"ja", "猫", true, ""},   // installed
      {"fr", "chat", false, ""},  // nothing in the catalogue
  };
  for (const Case& c : cases) {
    core::Capture cap = lookupWord(c.token);
    cap.Lang = c.lang;
    const auto got = OnMain([&] {
      app().showResult(cap, app().dicts->lookup(c.lang, "zh-Hans", c.token), 1, 300, 200, nullptr);
      return std::pair(app().popup->dictUsed, app().popup->dictHint);
    });
    EXPECT_EQ(got, std::pair(c.used, c.hint)) << c.lang;
  }
}

// Every installed dictionary splits the phrase into parts it does not know: the card
// gets a miss, and the book files the phrase without a meaning.
TEST_F(LookupContent, APhraseOfUnknownPartsIsNotFound) {
  const std::filesystem::path dir = dataDir() / "dicts";
  std::filesystem::create_directories(dir);
  // Both dictionaries know one word that is in neither phrase, so each of them misses every part.
  for (const char* id : {"en-zh-a", "en-zh-b"})
    core::zrdtest::WriteFile((dir / (std::string(id) + ".zrd")).string(),
                             core::zrdtest::Build({.ID = id, .Source = "en", .Target = "zh", .Version = "1"},
                                                  {{.word = "idempotent", .senses = "adj. 幂等的"}}));
  OnMain([&] {
    app().dicts = newDictManager(dir.string());
    // Nothing leaves the machine: no sentence translation beside the dictionary.
    app().updateSettings([](core::Settings& s) { s.ContextTranslate = false; });
  });
  struct Case {
    std::string phrase;
    std::size_t parts;
  };
  // The parts are counted once, not once per dictionary: two dictionaries still give 2 parts for
  // "foo bar", not 4.
  const Case cases[] = {{"foo bar", 2}, {"foo bar baz", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phrase);
    core::Capture cap = lookupWord(c.phrase);
    cap.Sentence = "Say " + c.phrase + " twice.";
    OnMain([&] {
      const dictResult dr = app().dicts->lookup("en", "zh-Hans", c.phrase);
      EXPECT_EQ(dr.Parts.size(), c.parts);
      app().popup->newCapture();
      app().showResult(cap, dr, 1, 300, 200, nullptr);
      const popup& p = *app().popup;
      // Used and found are separate: a dictionary for the language pair was consulted, which sets
      // dictUsed, though it had no meaning to give.
      EXPECT_TRUE(p.dictUsed);
      EXPECT_FALSE(p.dict.Found());
      EXPECT_EQ(p.vocabWord, c.phrase);
      const auto entries = app().vocab->All();
      // The search is by word because in the second round the book still holds the first phrase.
      const auto e = std::find_if(entries.begin(), entries.end(), [&](const auto& v) { return v.Word == c.phrase; });
      ASSERT_NE(e, entries.end());
      EXPECT_EQ(e->Meaning, "");
      EXPECT_EQ(e->Phonetic, "");
    });
  }
}

TEST_F(LookupContent, SwitchingBackToTheWordLooksUpAgainWithoutRefinement) {
  std::promise<platform::Refined> release;
  showRefined(lookupWord(), release.get_future().share());
  // The first refinement has to be settled before the switch. Otherwise a pending flag seen at the
  // end could be left over from it and not from the second lookup.
  release.set_value({lookupWord(), base::Error("late")});
  ASSERT_TRUE(WaitUntil([] { return !OnMain([] { return app().popup->ctxPending; }); }));
  const int64_t capID = OnMain([] { return app().popup->capID; });
  OnMain([] {
    // Both switches happen in one step on the main thread, so no main-thread work of the sentence
    // mode can run between them.
    app().switchMode(modeSentence);
    app().switchMode(modeWord);
  });
  OnMain([&] {
    // Switching modes is not a new capture: the id, the elapsed time of 120 from the first showing
    // and the whole capture are reused.
    EXPECT_EQ(app().popup->capID, capID);
    EXPECT_EQ(app().popup->mode, modeWord);
    EXPECT_FALSE(app().popup->ctxPending) << "no refinement this time";
    EXPECT_EQ(app().popup->elapsed, 120);
    EXPECT_EQ(app().popup->capture, lookupWord());
  });
}

}  // namespace
}  // namespace zindrel
