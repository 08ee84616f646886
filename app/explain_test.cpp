#include "app/explain.hpp"

#include <gtest/gtest.h>

#include "app/requests_test.hpp"
#include "app/translate.hpp"
#include "internal/core/cache.hpp"

namespace zindrel {
namespace {

using testing::OnMain;
using testing::RequestTest;

// Looks like an API key to the redaction.
const std::string secretWord = "sk-ant-api03-abcdefghijklmnopqrstuvwxyz0123456789";

void putExplanation(const core::Capture& c, const std::string& text) {
  const auto k = explainKey(c, app().snapshot().first);
  app().aiCache->Put({text, "model-x"}, {k[0], k[1], k[2], k[3], k[4], k[5]});
}

std::optional<std::string> cachedExplanation(const core::Capture& c) {
  const auto k = explainKey(c, app().snapshot().first);
  auto hit = app().aiCache->Get({k[0], k[1], k[2], k[3], k[4], k[5]});
  return hit ? std::optional(hit->Text) : std::nullopt;
}

using ExplainPlan = RequestTest;

TEST_F(ExplainPlan, DecidesAsTheTableSays) {
  const std::string reason = "还没有填写 API key";
  struct Case {
    bool quiet, aiOn;
    std::string reason;
    bool dict;
    int state;
    std::string text;
  };
  const Case cases[] = {
      {true, false, "", true, aiNone, ""},
      {true, false, reason, false, aiNone, ""},
      {true, true, reason, true, aiNone, ""},
      {true, true, "", false, aiPending, ""},
      {false, false, "", false, aiNone, "这个语言组合没有离线词典，需要在设置里开启语境解释"},
      {false, false, reason, true, aiNone, "语境解释已关闭"},
      {false, true, "", false, aiPending, ""},
      {false, true, "", true, aiPending, ""},
      {false, true, reason, false, aiNone, "这个语言组合没有离线词典，要靠语境解释：还没有填写 API key（设置 → 模型）"},
      {false, true, reason, true, aiNone, "语境解释用不了：还没有填写 API key（设置 → 模型）"},
  };
  const core::Capture c = testing::RunCapture();
  core::Capture secret = c;
  secret.Token = secretWord;
  for (const auto& k : cases) {
    SCOPED_TRACE(::testing::Message() << "quiet " << k.quiet << " ai " << k.aiOn << " reason '" << k.reason
                                      << "' dict " << k.dict);
    core::Settings s = defaultSettings();
    s.AIEnabled = k.aiOn;
    EXPECT_EQ(OnMain([&] { return app().explainPlan(k.reason, k.dict, k.quiet, c, s); }),
              std::pair(k.state, k.text));
    // A secret-shaped word is never sent, in either form.
    EXPECT_EQ(OnMain([&] { return app().explainPlan(k.reason, k.dict, k.quiet, secret, s); }),
              std::pair(aiNone, std::string("疑似密钥或 token，不发送给模型")));
  }
}

TEST_F(ExplainPlan, ACachedExplanationShowsWhateverTheSettingsSay) {
  const core::Capture c = testing::RunCapture();
  OnMain([&] { putExplanation(c, "MEANING: 跑"); });
  std::vector<std::string> noted;
  OnMain([&] { hooks().noteMeaning = [&](const std::string& t, const core::Capture&) { noted.push_back(t); }; });
  core::Settings off = app().snapshot().first;
  off.AIEnabled = false;
  for (bool quiet : {false, true}) {
    EXPECT_EQ(OnMain([&] { return app().explainPlan("语境解释已关闭", false, quiet, c, off); }),
              std::pair(aiDone, std::string("MEANING: 跑")));
  }
  EXPECT_EQ(noted, (std::vector<std::string>{"MEANING: 跑", "MEANING: 跑"}));
  // Any other paragraph or line is another context.
  core::Capture otherParagraph = c, otherLine = c;
  otherParagraph.Paragraph += " More.";
  otherLine.Line = "They run";
  for (const auto& other : {otherParagraph, otherLine}) {
    EXPECT_EQ(OnMain([&] { return app().explainPlan("", false, false, other, off).first; }), aiNone);
  }
}

using Explain = RequestTest;

TEST_F(Explain, StreamsIntoTheCardAndCachesBeforeThePost) {
  for (const char* format : {"anthropic", "openai"}) {
    SCOPED_TRACE(format);
    OnMain([] { app().aiCache->Clear(); });
    UseModel(format);
    model_.Set({.pieces = {"MEANING: 跑\n", "EXPLAIN: 移动"}, .holdBefore = 1});
    std::vector<std::string> noted;
    EXPECT_EQ(OnMain([&] {
                hooks().noteMeaning = [&](const std::string& t, const core::Capture&) { noted.push_back(t); };
                card_->capture = testing::RunCapture();
                app().startWordContext();
                return std::pair(card_->ai, card_->canAsk);
              }),
              std::pair(aiPending, true));
    ASSERT_TRUE(CardUntil([](const popup& k) { return k.ai == aiStreaming && k.aiText == "MEANING: 跑\n"; }));
    model_.Open();
    ASSERT_TRUE(CardUntil([](const popup& k) { return k.ai == aiDone; }));
    EXPECT_EQ(Card([](const popup& k) { return k.aiText; }), "MEANING: 跑\nEXPLAIN: 移动");
    EXPECT_EQ(noted, std::vector<std::string>{"MEANING: 跑\nEXPLAIN: 移动"});
    EXPECT_EQ(OnMain([] { return cachedExplanation(testing::RunCapture()); }), "MEANING: 跑\nEXPLAIN: 移动");
  }
}

TEST_F(Explain, AHiddenCardStillCachesAndANewLookupCancels) {
  UseModel();
  const core::Capture c = testing::RunCapture();
  // Hidden while streaming: the rest is not shown, the whole answer is cached.
  model_.Set({.pieces = {"A", "B"}, .holdBefore = 1});
  OnMain([&] {
    card_->capture = c;
    card_->visible = true;
    app().startWordContext();
  });
  ASSERT_TRUE(CardUntil([](const popup& k) { return k.aiText == "A"; }));
  OnMain([&] { card_->hide(); });
  model_.Open();
  ASSERT_TRUE(testing::WaitUntil([&] { return OnMain([&] { return cachedExplanation(c).has_value(); }); }));
  EXPECT_EQ(OnMain([&] { return cachedExplanation(c); }), "AB");
  EXPECT_EQ(Card([](const popup& k) { return std::pair(k.ai, k.aiText); }), std::pair(aiStreaming, std::string("A")));

  // A new lookup while it streams: nothing of the old request is cached or shown.
  core::Capture other = c;
  other.Token = "home";
  model_.Set({.pieces = {"C", "D"}, .holdBefore = 1});
  OnMain([&] {
    card_->capture = other;
    app().startWordContext();
  });
  ASSERT_TRUE(CardUntil([](const popup& k) { return k.aiText == "C"; }));
  OnMain([&] {
    app().beginContent();
    card_->ai = aiNone;
    card_->aiText = "new";
  });
  model_.Open();
  ASSERT_TRUE(testing::WaitUntil([&] { return model_.Ended() == 2; }));
  ASSERT_TRUE(testing::WorkersDone());  // what the old worker posted has run
  EXPECT_FALSE(OnMain([&] { return cachedExplanation(other).has_value(); }));
  EXPECT_EQ(Card([](const popup& k) { return std::pair(k.ai, k.aiText); }), std::pair(aiNone, std::string("new")));
}

TEST_F(Explain, FailuresReplaceTheTextAndACutStreamKeepsItUncached) {
  UseModel();
  const core::Capture c = testing::RunCapture();
  std::vector<std::string> noted;
  OnMain([&] { hooks().noteMeaning = [&](const std::string& t, const core::Capture&) { noted.push_back(t); }; });

  OnMain([&] { card_->capture = c; });
  // The deadline passes after some text: only the error shows.
  model_.Set({.pieces = {"MEANING: 跑", "x"}, .holdBefore = 1});
  auto [ctx, cancel] = base::Context::Background().WithTimeout(std::chrono::milliseconds(300));
  OnMain([&] {
    card_->ai = aiPending;
    auto [cfg, reason] = app().llm();
    app().startExplain(ctx, card_->gen, cfg, c, app().snapshot().first);
  });
  ASSERT_TRUE(CardUntil([](const popup& k) { return k.ai == aiFailed; }));
  std::string shown = Card([](const popup& k) { return k.aiText; });
  EXPECT_TRUE(shown.ends_with("context deadline exceeded")) << shown;
  EXPECT_FALSE(OnMain([&] { return cachedExplanation(c).has_value(); }));

  // A service error.
  model_.Set({.status = 529});
  OnMain([&] { app().startWordContext(); });
  ASSERT_TRUE(CardUntil([](const popup& k) { return k.ai == aiFailed; }));
  EXPECT_NE(Card([](const popup& k) { return k.aiText; }).find("busy"), std::string::npos);

  // Cut before the closing event: done with the text, not cached, no meaning noted.
  model_.Set({.pieces = {"MEANING: 跑"}, .cut = true});
  OnMain([&] {
    card_->capture = c;
    app().startWordContext();
  });
  ASSERT_TRUE(CardUntil([](const popup& k) { return k.ai == aiDone; }));
  EXPECT_EQ(Card([](const popup& k) { return k.aiText; }), "MEANING: 跑");
  EXPECT_FALSE(OnMain([&] { return cachedExplanation(c).has_value(); }));
  EXPECT_TRUE(noted.empty());

  // Cut with nothing delivered: a failure like any other.
  model_.Set({.cut = true});
  OnMain([&] { app().startWordContext(); });
  ASSERT_TRUE(CardUntil([](const popup& k) { return k.ai == aiFailed; }));
  EXPECT_FALSE(OnMain([&] { return cachedExplanation(c).has_value(); }));
}

// An explanation past its budget (400 tokens: 6,400 bytes), and a follow-up past
// its own (700 tokens): each shows what fit and the note, and the explanation is
// neither cached nor kept as a meaning.
TEST_F(Explain, AnAnswerPastItsBudgetShowsCutAndIsNeitherCachedNorNoted) {
  UseModel();
  const core::Capture c = testing::RunCapture();
  std::vector<std::string> noted;
  OnMain([&] { hooks().noteMeaning = [&](const std::string& t, const core::Capture&) { noted.push_back(t); }; });
  std::vector<std::string> pieces = {"MEANING: 跑\n"};
  for (int i = 0; i < 20; ++i) pieces.push_back("EXPLAIN: " + std::string(1024, 'e'));
  model_.Set({.pieces = pieces});
  OnMain([&] {
    card_->capture = c;
    app().startWordContext();
  });
  ASSERT_TRUE(CardUntil([](const popup& k) { return k.ai == aiDone; }));
  std::string whole;
  for (const auto& p : pieces) whole += p;
  const std::string fit = whole.substr(0, core::StreamBudget(400));
  EXPECT_EQ(Card([](const popup& k) { return k.aiText; }), fit + "\n" + std::string(cutNote));
  EXPECT_FALSE(OnMain([&] { return cachedExplanation(c).has_value(); }));
  EXPECT_TRUE(noted.empty());

  OnMain([] { app().askFollowUp("更多例句", "more"); });
  ASSERT_TRUE(CardUntil([](const popup& k) { return k.followUps.size() == 1 && k.followUps[0].state == aiDone; }));
  EXPECT_EQ(Card([](const popup& k) { return k.followUps[0].answer; }),
            whole.substr(0, core::StreamBudget(700)) + "\n" + std::string(cutNote));
}

// One character a delta while the main thread is busy: the pieces wait in one
// update, not one each, and the card ends with the whole text.
TEST_F(Explain, PiecesWaitingForTheMainThreadAreOneUpdate) {
  UseModel();
  const core::Capture c = testing::RunCapture();
  std::vector<std::string> pieces(2000, "字");
  model_.Set({.pieces = pieces, .holdBefore = static_cast<int>(pieces.size())});
  OnMain([&] { card_->capture = c; });
  const std::int64_t before = Card([](const popup& k) { return k.version; });
  OnMain([&] {
    app().startWordContext();
    // Busy until the worker has read every piece: each one then waits in the card's
    // queue of updates.
    EXPECT_TRUE(testing::WaitUntil([&] { return card_->waitingUpdates() >= pieces.size(); }));
  });
  model_.Open();
  ASSERT_TRUE(CardUntil([](const popup& k) { return k.ai == aiDone; }));
  std::string whole;
  for (const auto& p : pieces) whole += p;
  EXPECT_EQ(Card([](const popup& k) { return k.aiText; }), whole);
  // The start, the pieces that waited, the end; a few more if a piece came late.
  EXPECT_LE(Card([](const popup& k) { return k.version; }) - before, 20);
}

TEST_F(Explain, PiecesOfAReplacedRequestNeverReachTheNewOne) {
  // The refinement restarts the explanation while the card keeps its generation:
  // a piece the old request posted just before it was replaced is dropped.
  OnMain([&] {
    app().requestContext();
    const int64_t old = app().requestNo;
    postForRequest(card_, card_->gen, old, [](popup& k) { k.aiText += "old"; });
    app().requestContext();
    postForRequest(card_, card_->gen, app().requestNo, [](popup& k) { k.aiText += "new"; });
  });
  ASSERT_TRUE(CardUntil([](const popup& k) { return !k.aiText.empty(); }));
  EXPECT_EQ(Card([](const popup& k) { return k.aiText; }), "new");

  // End to end: the first request is cut off by the second while it streams.
  UseModel();
  model_.Set({.pieces = {"old1", "old2"}, .holdBefore = 1});
  OnMain([&] {
    card_->aiText.clear();
    card_->capture = testing::RunCapture();
    app().startWordContext();
  });
  ASSERT_TRUE(CardUntil([](const popup& k) { return k.aiText == "old1"; }));
  model_.Set({.pieces = {"new"}});
  OnMain([&] { app().startWordContext(); });
  ASSERT_TRUE(CardUntil([](const popup& k) { return k.ai == aiDone; }));
  EXPECT_EQ(Card([](const popup& k) { return k.aiText; }), "new");
}

TEST_F(Explain, TheRequestSlotEndsThePreviousRequest) {
  std::optional<base::Context> a, b;
  OnMain([&] {
    a = app().requestContext();
    b = app().requestContext();
  });
  const base::Context first = *a, second = *b;
  EXPECT_TRUE(first.Done());
  EXPECT_FALSE(second.Done());
  ASSERT_TRUE(second.Deadline());
  EXPECT_GT(*second.Deadline() - base::Context::Clock::now(), std::chrono::seconds(50));
  EXPECT_LE(*second.Deadline() - base::Context::Clock::now(), std::chrono::seconds(60));
}

TEST_F(Explain, ASecretWordIsNeverSent) {
  UseModel();
  core::Capture c = testing::RunCapture();
  c.Token = secretWord;
  OnMain([&] {
    card_->capture = c;
    app().startWordContext();
    EXPECT_EQ(std::tuple(card_->ai, card_->aiText, card_->canAsk),
              std::tuple(aiNone, std::string("疑似密钥或 token，不发送给模型"), false));
    app().showTranslation(1, 2, c, modeSentence, c.Sentence, 0);
    EXPECT_EQ(card_->ai, aiNone);
  });
  // Only the sentence's translation went out.
  ASSERT_TRUE(CardUntil([](const popup& k) { return k.tr == aiDone; }));
  EXPECT_EQ(model_.Requests(), 1);
  EXPECT_EQ(model_.Body(0).find("sk-ant"), std::string::npos);
}

using ContextTranslate = RequestTest;

TEST_F(ContextTranslate, StartsOnlyWithoutAModelForAPlainSentence) {
  struct Case {
    const char* name;
    bool model;
    bool on;
    std::string sentence;
    bool starts;
    std::string line = "";
  };
  const Case cases[] = {
      {"no model, switch on", false, true, "They run home.", true},
      {"no sentence: the trimmed line", false, true, " ", true, "  They run home.\n"},
      {"a usable model explains instead", true, true, "They run home.", false},
      {"switch off", false, false, "They run home.", false},
      {"the sentence is the word", false, true, "run", false},
      {"no sentence or line", false, true, "", false},
      {"a secret-shaped sentence", false, true, "key " + secretWord, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    if (k.model) {
      UseModel();
      model_.Set({.pieces = {"MEANING: 跑"}});
    } else {
      NoModel();
    }
    Edit([&](core::Settings& s) { s.ContextTranslate = k.on; });
    core::Capture c = testing::RunCapture();
    c.Sentence = k.sentence;
    c.Line = k.line;
    OnMain([] { app().trCache->Clear(); });
    const int before = free_.Requests();
    const aiState first = OnMain([&] {
      card_->ctxTr = aiDone;  // reset by the decision
      card_->capture = c;
      app().startWordContext();
      return card_->ctxTr;
    });
    EXPECT_EQ(first, k.starts ? aiPending : aiNone);
    if (k.starts) {
      ASSERT_TRUE(CardUntil([](const popup& k) { return k.ctxTr == aiDone; }));
      EXPECT_EQ(Card([](const popup& k) { return std::pair(k.ctxTrText, k.ctxTrProvider); }),
                std::pair(std::string("译文"), std::string("Google 翻译")));
      EXPECT_EQ(free_.Requests(), before + 1);
    } else {
      EXPECT_EQ(free_.Requests(), before);
    }
    if (k.model) {
      ASSERT_TRUE(CardUntil([](const popup& k) { return k.ai == aiDone; }));
    }
  }
}

TEST_F(ContextTranslate, ACachedTranslationShowsAtOnceAndFailuresShowTheError) {
  NoModel();
  OnMain([&] {
    app().trCache->Put({"缓存的译文", "系统翻译"}, {"en", "zh-Hans", "free", "They run home."});
    card_->capture = testing::RunCapture();
    app().startWordContext();
  });
  EXPECT_EQ(Card([](const popup& k) { return std::tuple(k.ctxTr, k.ctxTrText, k.ctxTrProvider); }),
            std::tuple(aiDone, std::string("缓存的译文"), std::string("系统翻译")));
  EXPECT_EQ(free_.Requests(), 0);

  // Local only, and the device lacks the pair: the device's failure, no web request.
  Edit([](core::Settings& s) { s.LocalOnly = true; });
  core::Capture c = testing::RunCapture();
  c.Sentence = "They walk home.";
  OnMain([&] {
    card_->capture = c;
    app().startWordContext();
  });
  ASSERT_TRUE(CardUntil([](const popup& k) { return k.ctxTr == aiFailed; }));
  EXPECT_TRUE(Card([](const popup& k) { return k.ctxTrText; }).starts_with("纯本地模式只用系统翻译："));
  EXPECT_EQ(Card([](const popup& k) { return k.ctxTrProvider; }), "");
  EXPECT_EQ(free_.Requests(), 0);
}

using FollowUp = RequestTest;

TEST_F(FollowUp, OneAtATimeWithTheFinishedAnswersAsHistory) {
  UseModel();
  OnMain([&] {
    card_->capture = testing::RunCapture();
    card_->aiText = "MEANING: 跑";
  });
  // First question, held mid-answer: asking pins, a second question changes nothing.
  model_.Set({.pieces = {"A1a", "A1b"}, .holdBefore = 1});
  OnMain([] { app().askFollowUp("近义词", "List synonyms of the word."); });
  EXPECT_TRUE(Card([](const popup& k) { return k.pinned; }));
  ASSERT_TRUE(CardUntil([](const popup& k) { return k.followUps.at(0).state == aiStreaming; }));
  OnMain([] { app().askFollowUp("Q?", "Q?"); });
  EXPECT_EQ(Card([](const popup& k) { return k.followUps.size(); }), 1u);
  model_.Open();
  ASSERT_TRUE(CardUntil([](const popup& k) { return k.followUps.at(0).state == aiDone; }));

  model_.Set({.pieces = {"A2"}});
  OnMain([] { app().askFollowUp("为什么？", "为什么？"); });
  ASSERT_TRUE(CardUntil([](const popup& k) { return k.followUps.at(1).state == aiDone; }));

  // The third fails after some text: only the error is its answer.
  model_.Set({.pieces = {"A3"}, .fail = true});
  OnMain([] { app().askFollowUp("再问", "再问"); });
  ASSERT_TRUE(CardUntil([](const popup& k) { return k.followUps.at(2).state == aiFailed; }));
  EXPECT_EQ(Card([](const popup& k) { return k.followUps.at(2).answer.find("A3"); }), std::string::npos);

  model_.Set({.pieces = {"A4"}});
  OnMain([] { app().askFollowUp("typed question", "typed question"); });
  ASSERT_TRUE(CardUntil([](const popup& k) { return k.followUps.at(3).state == aiDone; }));
  const auto entries = Card([](const popup& k) { return k.followUps; });
  EXPECT_EQ(entries[0].label, "近义词");
  EXPECT_EQ(entries[0].answer, "A1aA1b");
  EXPECT_EQ(entries[3].label, "typed question");
  // The third and the fourth question carried the finished answers in order; the
  // fourth left the failed third out.
  for (int i : {2, 3}) {
    SCOPED_TRACE(i);
    const std::string body = nlohmann::json::parse(model_.Body(i)).dump();
    const auto q1 = body.find("List synonyms"), a1 = body.find("A1aA1b"), q2 = body.find("为什么？"),
               a2 = body.find("A2"), q3 = body.find("再问");
    ASSERT_NE(q1, std::string::npos);
    ASSERT_NE(a2, std::string::npos);
    EXPECT_LT(q1, a1);
    EXPECT_LT(a1, q2);
    EXPECT_LT(q2, a2);
    EXPECT_LT(a2, q3);
    EXPECT_EQ(body.find("A3"), std::string::npos);
    EXPECT_EQ(body.find("typed question") != std::string::npos, i == 3);
    EXPECT_NE(body.find("MEANING: 跑"), std::string::npos);
  }
}

TEST_F(FollowUp, ANewWordCancelsTheAnswerAndNoModelMeansNoQuestion) {
  NoModel();
  OnMain([] { app().askFollowUp("Q", "Q"); });
  EXPECT_TRUE(Card([](const popup& k) { return k.followUps.empty() && !k.pinned; }));

  UseModel();
  model_.Set({.pieces = {"old", "er"}, .holdBefore = 1});
  OnMain([&] {
    card_->capture = testing::RunCapture();
    app().askFollowUp("Q", "Q");
  });
  ASSERT_TRUE(CardUntil([](const popup& k) { return k.followUps.at(0).answer == "old"; }));
  OnMain([] { app().beginContent(); });
  EXPECT_TRUE(Card([](const popup& k) { return k.followUps.empty(); }));
  OnMain([] { EXPECT_FALSE(app().cancelAsk); });
  model_.Open();
  model_.Set({.pieces = {"fresh"}});
  OnMain([&] { app().askFollowUp("next", "next"); });
  ASSERT_TRUE(CardUntil([](const popup& k) { return !k.followUps.empty() && k.followUps[0].state >= aiDone; }));
  EXPECT_EQ(Card([](const popup& k) { return k.followUps.size(); }), 1u);
  EXPECT_EQ(Card([](const popup& k) { return k.followUps[0].answer.find("er"); }), std::string::npos);
}

}  // namespace
}  // namespace zindrel
