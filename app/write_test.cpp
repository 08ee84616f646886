// The writing aid on the in-memory backend: the kind chosen for a text, the model and
// translation routes, failures (a cut result among them), kind switches that do not
// read the selection again, and which results the replace button puts back. The
// selection is a focused field of the virtual desktop read through accessibility;
// the clipboard paths run in the end-to-end tests.
#include "app/write.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/main.hpp"
#include "app/popup.hpp"
#include "app/requests_test.hpp"
#include "base/logtest.hpp"
#include "internal/core/cache.hpp"
#include "internal/core/llm.hpp"
#include "internal/platform/binding.hpp"
#include "standin/desktop/desktop.h"

namespace zindrel {
namespace {

using testing::OnMain;
using testing::WaitUntil;
using Script = testing::ModelServer::Script;

// The application added in SetUp and the elements Field creates share this pid; a field under
// another pid would not belong to the frontmost application.
constexpr std::int32_t kWriterPid = 77;

// Fixture for the writing aid's cases. A case sets up the model or device route and opens the card
// through Show, or through startWrite with a selected Field. It then waits with Settled and
// compares the whole Result.
class WritingAid : public testing::RequestTest {
 protected:
  void SetUp() override {
    RequestTest::SetUp();
    auto st = platform::ensureLoaded();
    ASSERT_TRUE(st) << st.error().Message();
    // The desktop is emptied first, so the permission and the application set below are what each
    // case starts with.
    zrd_reset();
    zrd_set_permission(zrd_permission_accessibility, 1);
    ASSERT_EQ(zrd_add_app("Mail", "org.example.mail", kWriterPid, 1), 0);
    // With this target, Chinese text translates into English and English text into Chinese, which
    // is what the expected source and target pairs rest on.
    Edit([](core::Settings& s) { s.TargetLang = "zh-Hans"; });
  }
  void TearDown() override {
    zrd_reset();
    RequestTest::TearDown();
  }

  // The focused field of the frontmost application at (100, 300), characters 8
  // points apart, holding value.
  static std::uint64_t Field(const std::string& value, int mode = zrd_field_normal) {
    // At 8 points a character the 600 points hold 75 characters, and the first 11 span 88 points,
    // the width the hotkey case expects.
    const std::uint64_t f = zrd_add_element(kWriterPid, 0, "AXTextArea", 100, 300, 600, 20);
    zrd_set_text(f, "AXValue", value.c_str());
    zrd_set_field_mode(f, mode);
    zrd_set_focus(f);
    return f;
  }
  // Selects the first units (UTF-16) of the field.
  static void SelectFirst(std::uint64_t f, std::int64_t units) { ASSERT_EQ(zrd_set_selection(f, 0, units), 1); }
  static std::string Value(std::uint64_t f) {
    // Starts as an empty string so that building the std::string from it is valid even if the call
    // leaves it unset.
    const char* v = "";
    zrd_element_text(f, "AXValue", &v);
    return v;
  }

  // Opens the card with ready text and a fixed capture, skipping the selection read that
  // startWrite does. The default kind leaves the choice to showWrite.
  void Show(const std::string& text, int kind = writeAuto) {
    OnMain([&] { app().showWrite(40, 50, text, kind, core::Capture{.Method = "辅助功能", .AppName = "Mail"}); });
  }
  // Failure counts as settled too, so a case must still check tr to know which end it reached.
  bool Settled() {
    return CardUntil([](const popup& p) { return p.tr == aiDone || p.tr == aiFailed; });
  }
  // The card's writing-aid fields that a case compares.
  struct Shown {
    int kind;
    std::string src, tgt;
    aiState tr;
    std::string text, provider;
    bool operator==(const Shown&) const = default;
  };
  // Copies the compared fields in a single look at the card, so they belong to one state and not
  // to two moments of a running request.
  Shown Result() {
    return Card([](const popup& p) { return Shown{p.writeKind, p.trSrc, p.trTgt, p.tr, p.trText, p.trProvider}; });
  }
};

TEST_F(WritingAid, ChoosesTheKindFromTheTextsLanguageAndTheModel) {
  struct Case {
    const char* name;
    bool model;
    std::string text;
    std::vector<std::string> pieces;  // the model's answer
    std::string expect;               // the model's request carries it, when the model is asked
    Shown want;
  };
  const Case cases[] = {
      {"Chinese, the target language: into English by the model", true, "今天很冷。", {"It is cold ", "today. "}, "今天很冷。",
       {writeTranslate, "zh-Hans", "en", aiDone, "It is cold today.", "m1"}},
      {"English with a model: polished, source and target both English", true, "me go home now", {"  I am going ", "home now.\n"},
       "me go home now", {writePolish, "en", "en", aiDone, "I am going home now.", "m1"}},
      {"English without a model: translated into the target language", false, "me go home now", {}, "",
       {writeTranslate, "en", "zh-Hans", aiDone, "zh:me go home now", "系统翻译"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Goes before UseModel or NoModel, since assigning the defaults afterwards would overwrite
    // what those put into the settings.
    Edit([](core::Settings& s) {
      s = defaultSettings();
      s.TargetLang = "zh-Hans";
    });
    // An answer cached by an earlier case could otherwise settle the card without the request
    // counted below.
    OnMain([] { app().trCache->Clear(); });
    if (c.model) {
      UseModel();
      Device({});
    } else {
      NoModel();
      DeviceTranslates();
    }
    model_.Set({.pieces = c.pieces});
    // The count before the request is also the index of the next request's body, read below as
    // Body(before).
    const int before = model_.Requests();
    Show(c.text);
    // Checked before waiting: the card is already visible with its source text while the answer
    // may still be on its way.
    EXPECT_EQ(Card([](const popup& p) { return std::tuple(p.mode, p.visible, p.source, p.message); }),
              std::tuple(modeWrite, true, c.text, std::string()));
    ASSERT_TRUE(Settled());
    EXPECT_EQ(Result(), c.want);
    EXPECT_EQ(model_.Requests() - before, c.model ? 1 : 0);
    if (c.model) {
      EXPECT_NE(model_.Body(before).find(c.expect), std::string::npos) << model_.Body(before);
    }
  }
}

TEST_F(WritingAid, PolishWithoutAModelFailsWithTheAdviceAndTranslateThenWorks) {
  NoModel();
  DeviceTranslates();
  Show("me go home now", writePolish);
  // There is no wait here: without a model, showWrite has failed the card by the time it returns.
  EXPECT_EQ(Result(), (Shown{writePolish, "en", "en", aiFailed, std::string(polishNeedsModel), ""}));
  const int64_t gen = Card([](const popup& p) { return p.gen; });
  OnMain([] { app().switchWriteKind(writeTranslate); });
  ASSERT_TRUE(Settled());
  EXPECT_EQ(Result(), (Shown{writeTranslate, "en", "zh-Hans", aiDone, "zh:me go home now", "系统翻译"}));
  // The switch keeps the text and the capture of the first showing but raises gen, marking a new
  // request.
  EXPECT_EQ(Card([gen](const popup& p) { return std::tuple(p.source, p.capture.AppName, p.gen > gen); }),
            std::tuple(std::string("me go home now"), std::string("Mail"), true));
  EXPECT_EQ(model_.Requests(), 0);
}

// Whatever ends the request without a whole answer fails the card; a cut result is
// never offered for replacing (unlike the card's sentence translation, which keeps it).
TEST_F(WritingAid, FailuresAndCutResultsEndFailedWithTheirMessage) {
  struct Case {
    const char* name;
    int kind;
    Script script;
    std::string message;
  };
  // An empty message means only that some text must be shown. The budget case sends 40 pieces of
  // 1024 bytes, 40960 in all.
  const Case cases[] = {
      {"a polish cut before its closing event", writePolish, {.pieces = {"I am ", "go"}, .cut = true},
       core::ErrIncomplete.Message()},
      {"a translation cut before its closing event", writeTranslate, {.pieces = {"It is ", "co"}, .cut = true},
       core::ErrIncomplete.Message()},
      {"a polish past its budget", writePolish, {.pieces = std::vector<std::string>(40, std::string(1024, 'w'))},
       core::ErrCut.Message()},
      {"the service refuses", writePolish, {.status = 500}, ""},
      {"an error event mid-stream", writeTranslate, {.pieces = {"It"}, .fail = true}, ""},
  };
  UseModel();
  std::uint64_t field = Field("me go home now");
  // "me go home now" is 14 units, so the whole field is selected and a wrong replacement would
  // change the value checked after the loop.
  SelectFirst(field, 14);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Several cases polish the same text, so each must start without a cached answer.
    OnMain([] { app().trCache->Clear(); });
    model_.Set(c.script);
    Show(c.kind == writePolish ? "me go home now" : "今天很冷。", c.kind);
    ASSERT_TRUE(Settled());
    const Shown got = Result();
    EXPECT_EQ(got.tr, aiFailed) << got.text;
    if (!c.message.empty()) {
      EXPECT_EQ(got.text, c.message);
    }
    EXPECT_FALSE(got.text.empty());
    OnMain([] { app().replaceWrite(); });
    EXPECT_TRUE(Card([](const popup& p) { return p.visible; })) << "a failed result is not put back";
  }
  EXPECT_EQ(Value(field), "me go home now");
}

TEST_F(WritingAid, ALaterKindsRequestDropsTheEarliersLateAnswer) {
  UseModel();
  // Holds the answer before its first piece, so the polish is still pending when the kind is
  // switched.
  model_.Set({.pieces = {"I am going home."}, .holdBefore = 0});
  Show("me go home now", writePolish);
  ASSERT_TRUE(WaitUntil([&] { return model_.Held(); }));
  // Moves translation to the device, so it can settle while the model's answer is still held.
  DeviceTranslates();
  OnMain([] { app().updateSettings([](core::Settings& s) { s.TranslateEngine = "free"; }); });
  OnMain([] { app().switchWriteKind(writeTranslate); });
  ASSERT_TRUE(Settled());
  // Released only once the translation is done, so the polish's answer arrives at a card that
  // already shows another result.
  model_.Open();
  ASSERT_TRUE(WaitUntil([&] { return model_.Ended() == 1; }));
  // The polish's answer, had it been applied, would have come through the main queue
  // before its worker returned.
  ASSERT_TRUE(testing::WorkersDone());
  EXPECT_EQ(Result(), (Shown{writeTranslate, "en", "zh-Hans", aiDone, "zh:me go home now", "系统翻译"}));
}

TEST_F(WritingAid, ReplacesOnlyADoneNonEmptyResultThroughAccessibility) {
  UseModel();
  base::logtest::capture log;
  const std::uint64_t field = Field("me go home now please");
  // Selects "me go home now" and leaves " please" outside, so the final value shows that only the
  // selection is replaced.
  SelectFirst(field, 14);

  struct Case {
    const char* name;
    Script script;
    bool hold;  // replace while the answer is held (pending)
  };
  const Case nothing[] = {
      {"a pending result", {.pieces = {"I am going home."}, .holdBefore = 0}, true},
      {"a result of white space only", {.pieces = {"  \n "}}, false},
      {"a failed result", {.status = 500}, false},
  };
  for (const auto& c : nothing) {
    SCOPED_TRACE(c.name);
    model_.Set(c.script);
    Show("me go home now", writePolish);
    // A held answer never settles, so this case waits for the hold instead and asks for the
    // replacement while the result is pending.
    if (c.hold) {
      ASSERT_TRUE(WaitUntil([&] { return model_.Held(); }));
    } else {
      ASSERT_TRUE(Settled());
    }
    OnMain([] { app().replaceWrite(); });
    EXPECT_TRUE(Card([](const popup& p) { return p.visible; }));
    model_.Open();
  }
  EXPECT_EQ(Value(field), "me go home now please");

  model_.Set({.pieces = {"\n I am going ", "home now. "}});
  Show("me go home now", writePolish);
  ASSERT_TRUE(Settled());
  OnMain([] { app().replaceWrite(); });
  EXPECT_FALSE(Card([](const popup& p) { return p.visible; })) << "the card hides before the text is written";
  // The text is written replaceDelay after the card hid, so the field is read only once the log
  // reports the replacement.
  ASSERT_TRUE(WaitUntil([&] { return log.has("[写作] 已替换（辅助功能）"); }));
  EXPECT_EQ(Value(field), "I am going home now. please");
  EXPECT_FALSE(log.has("[写作] 已替换（粘贴）"));
}

TEST_F(WritingAid, TheHotkeyReadsTheFieldThroughAccessibilityAndASwitchDoesNotReadAgain) {
  NoModel();
  DeviceTranslates();
  base::logtest::capture log;
  const std::uint64_t field = Field("Hello there, 世界");
  SelectFirst(field, 11);  // "Hello there"
  // A known start value, so the 5 expected below shows that one hotkey press advances capID by
  // exactly one.
  OnMain([] { app().popup->capID = 4; });
  app().startWrite(500, 600);
  ASSERT_TRUE(Settled());
  const auto [capture, source, capID, kind] =
      Card([](const popup& p) { return std::tuple(p.capture, p.source, p.capID, p.writeKind); });
  EXPECT_EQ(capture.Method, "辅助功能");
  EXPECT_EQ(capture.AppName, "Mail");
  // The rectangle is that of the selection, 11 characters of 8 points from the field's left edge,
  // not the point (500, 600) given to startWrite, which becomes the anchor.
  EXPECT_EQ(capture.WordRect, (core::Rect{100, 300, 88, 20}));
  EXPECT_EQ(source, "Hello there");
  EXPECT_EQ(capID, 5);
  EXPECT_EQ(kind, writeTranslate);
  EXPECT_EQ(log.with("[写作] 辅助功能，11 个字符").size(), 1u);
  EXPECT_EQ(OnMain([] { return std::pair(app().anchorX, app().anchorY); }), std::pair(500.0, 600.0));

  // Taken before the selection changes and compared after the switch, so any accessibility read by
  // the switch would show.
  const std::size_t asked = zrd_request_count();
  SelectFirst(field, 5);  // a new selection the switch must not see
  OnMain([] { app().switchWriteKind(writePolish); });
  // Polishing fails at once without a model, so no wait is needed. The source is still the first
  // selection, not "Hello", and capID stays 5.
  EXPECT_EQ(Card([](const popup& p) { return std::tuple(p.source, p.writeKind, p.tr, p.capID); }),
            std::tuple(std::string("Hello there"), writePolish, aiFailed, int64_t{5}));
  EXPECT_EQ(zrd_request_count(), asked) << "no accessibility request";
  EXPECT_EQ(log.with("[写作]").size(), 1u);
}

}  // namespace
}  // namespace zindrel
