// Recording lookups in the vocabulary book from the card: what is recorded and under
// which word, repeats, the review list, the add/remove button and in-context meanings.
#include "app/vocab.hpp"

#include <gtest/gtest.h>

#include <string>

#include "app/controller_test.hpp"
#include "app/popup.hpp"
#include "internal/core/dict.hpp"
#include "internal/core/vocab.hpp"
#include "internal/platform/hook.hpp"
#include "ruvi/tray.hpp"

namespace zindrel {
namespace {

using testing::ControllerTest;
using testing::OnMain;

core::Capture vocabCapture(std::string token, std::string lang = "en",
                           std::string sentence = "She was running late.") {
  return core::Capture{.Token = std::move(token), .Line = sentence, .Sentence = sentence, .AppName = "Notes", .Lang = std::move(lang)};
}

std::string lots(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += s;
  return out;
}

core::DictResult vocabRunEntry() {
  core::DictResult dr;
  dr.Main = core::Entry{.Word = "run", .Phonetic = "rʌn", .Senses = {"v. 跑", "n. 奔跑"}};
  dr.InflectedFrom = "running";
  return dr;
}

class VocabRecording : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    OnMain([] { app().popup = std::make_shared<popup>(); });
  }
  // Records a lookup with the current settings; the card's vocabulary state.
  std::tuple<std::string, int64_t, bool> record(const core::Capture& c, const core::DictResult& dr = {}) {
    return OnMain([&] {
      app().popup->capture = c;  // as the card shows it
      app().recordLookup(dr, c, app().snapshot().first);
      const popup& p = *app().popup;
      return std::tuple(p.vocabWord, p.lookups, p.inVocab);
    });
  }
};

TEST_F(VocabRecording, LookupsThatAreNotRecorded) {
  struct Case {
    const char* name;
    core::Capture c;
    bool switchOff = false;
  };
  const Case cases[] = {
      {"switch off", vocabCapture("word"), true},
      {"empty token", vocabCapture("  ")},
      {"41 characters", vocabCapture(lots("词", 41), "zh-Hans")},
      {"Latin letters marked ja", vocabCapture("word", "ja")},
      {"an API key", vocabCapture("sk-ant-api03-abcdefghijklmnopqrstuvwxyz0123")},
  };
  for (const Case& c : cases) {
    OnMain([&] { app().updateSettings([&](core::Settings& s) { s.Vocab = !c.switchOff; }); });
    OnMain([] { app().popup->vocabWord = "stale"; });
    EXPECT_EQ(record(c.c), std::tuple(std::string(), int64_t(0), false)) << c.name;
    EXPECT_EQ(OnMain([] { return app().vocab->Len(); }), 0) << c.name;
  }
  EXPECT_EQ(std::get<0>(record(vocabCapture(lots("词", 40), "zh-Hans"))), lots("词", 40)) << "40 are recorded";
  EXPECT_EQ(std::get<0>(record(vocabCapture("日本語", "ja"))), "日本語");
}

TEST_F(VocabRecording, AnInflectedFormIsFiledUnderItsHeadword) {
  EXPECT_EQ(record(vocabCapture(" running "), vocabRunEntry()), std::tuple(std::string("run"), int64_t(1), false));
  OnMain([] {
    const auto all = app().vocab->All();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].Word, "run");
    EXPECT_EQ(all[0].Lang, "en");
    EXPECT_EQ(all[0].Phonetic, "rʌn");
    EXPECT_EQ(all[0].Meaning, "v. 跑");
    ASSERT_EQ(all[0].Lookups.size(), 1u);
    EXPECT_EQ(all[0].Lookups[0].Surface, "running");
    EXPECT_EQ(all[0].Lookups[0].Sentence, "She was running late.");
    EXPECT_EQ(all[0].Lookups[0].App, "Notes");
  });
}

TEST_F(VocabRecording, RepeatsCountOnceAndTheSecondCountedLookupPutsTheWordOnTheList) {
  EXPECT_EQ(record(vocabCapture("run")), std::tuple(std::string("run"), int64_t(1), false));
  EXPECT_EQ(record(vocabCapture("run")), std::tuple(std::string("run"), int64_t(1), false)) << "same sentence";
  EXPECT_EQ(record(vocabCapture("run", "en", "Run!")), std::tuple(std::string("run"), int64_t(2), true));

  // Removed by hand, it comes back with the next lookup; marked known, never.
  OnMain([] { app().toggleVocab(); });
  EXPECT_FALSE(OnMain([] { return app().vocab->All()[0].Saved; }));
  EXPECT_TRUE(std::get<2>(record(vocabCapture("run", "en", "Run!"))));
  OnMain([] { app().vocab->SetKnown("en", "run", true); });
  EXPECT_FALSE(std::get<2>(record(vocabCapture("run", "en", "Run again."))));
}

TEST_F(VocabRecording, TheButtonAndMeaningsActOnlyOnARecordedWord) {
  OnMain([] { app().updateSettings([](core::Settings& s) { s.Vocab = false; }); });
  record(vocabCapture("run"));
  OnMain([] {
    const int64_t v = app().popup->version;
    app().toggleVocab();
    app().noteMeaning("MEANING: 跑", vocabCapture("run"));
    EXPECT_EQ(app().popup->version, v);
    EXPECT_EQ(app().vocab->Len(), 0);
  });

  OnMain([] { app().updateSettings([](core::Settings& s) { s.Vocab = true; }); });
  record(vocabCapture("run"));
  OnMain([] {
    const int64_t v = app().popup->version;
    app().toggleVocab();
    EXPECT_TRUE(app().popup->inVocab);
    EXPECT_TRUE(app().vocab->All()[0].Saved);
    EXPECT_GT(app().popup->version, v);
    app().noteMeaning("MEANING: 跑\nEXPLANATION: 她在赶时间。\nMEANING: 赶", vocabCapture("run"));
    EXPECT_EQ(app().vocab->All()[0].Lookups.back().Meaning, "赶");
  });
}

// A model's meaning line of 1 MiB or 8 MiB goes into the book as a dictionary's
// meaning would: its first core::kMaxMeaning bytes, so the book's text grows by no more.
TEST_F(VocabRecording, AHugeMeaningLineIsBoundedAsADictionarysMeaning) {
  for (std::size_t size : {std::size_t{1} << 20, std::size_t{8} << 20}) {
    SCOPED_TRACE(size);
    const std::string sentence = "She ran " + std::to_string(size) + " times.";
    record(vocabCapture("run", "en", sentence));
    const std::size_t before = OnMain([] { return core::EncodeVocabFile(app().vocab->All(), {})->size(); });
    OnMain([&] { app().noteMeaning("MEANING: " + std::string(size, 'm'), vocabCapture("run", "en", sentence)); });
    OnMain([&] {
      const auto all = app().vocab->All();
      ASSERT_EQ(all.size(), 1u);
      EXPECT_EQ(all[0].Lookups.back().Meaning, std::string(core::kMaxMeaning, 'm'));
      EXPECT_LE(core::EncodeVocabFile(all, {})->size(), before + core::kMaxMeaning + 64);
    });
  }
}

TEST_F(VocabRecording, AChangeOfTheBookRefreshesTheTray) {
  OnMain([] { app().setupTray(); });
  const bool wasActive = platform::hook().active.exchange(true);  // no permission note in the way
  OnMain([] {
    app().vocab->Record("en", "run", "", "", {});
    app().vocab->SetSaved("en", "run", true);  // due now
  });
  app().vocabChanged();  // from this worker, as the book calls it; returns once applied
  EXPECT_EQ(OnMain([] { return app().trayState.vocab; }), "生词本（1 个待复习）");
  platform::hook().active = wasActive;
  OnMain([] {
    if (app().tray) app().tray->Destroy();
  });
}

}  // namespace
}  // namespace zindrel
