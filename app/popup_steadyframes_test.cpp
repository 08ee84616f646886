// Steady frames of the card allocate nothing: a card whose content does not change
// (a settled lookup, a waiting one whose spinners turn, a translation, the writing
// aid's result, a failure, a message) builds, lays out and paints every frame from
// what earlier frames kept. The program's allocation counter is defined here.
#include "ruvi/ui/testing/steadyframes_test.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "app/popup.hpp"

namespace zindrel {
namespace {

using ruvi::ui::testing::steadyFramesCounted;
using ruvi::ui::testing::steadyWindow;

// Texts longer than a short string's inline storage throughout, so that a card
// that copied one into fresh storage each frame would show.
const core::Capture kSteadyWord{.Token = "idempotent",
                                .Line = "An idempotent operation can be repeated safely.",
                                .Sentence = "An idempotent operation can be repeated safely.",
                                .Paragraph = "Retries are harmless. An idempotent operation can be repeated safely.",
                                .Clipped = true,
                                .Method = "AX",
                                .AppName = "Notes",
                                .Lang = "en"};

core::Entry steadyEntry() {
  core::Entry e;
  e.Word = "idempotent";
  e.Phonetic = "ˈaɪdəmpoʊtənt";
  e.Senses = {"adj. [数] 幂等的", "n. 幂等元", "adj. 重复执行结果不变的", "adj. [计] 无副作用的"};
  e.Tags = {"ky", "cet6", "gk"};
  return e;
}

// A word card with its dictionary senses, its explanation and the context
// sentence's translation; the follow-ups as given.
void steadyWordCard(popup& c) {
  c.capture = kSteadyWord;
  c.trTgt = "zh-Hans";
  c.elapsed = 120;
  c.dictUsed = true;
  c.dict.Main = steadyEntry();
  c.vocabWord = "idempotent";
  c.lookups = 3;
  c.ctxTrOn = true;
  c.canAsk = true;
  c.ai = aiDone;
  c.aiText =
      "MEANING: 幂等的（多次执行与一次执行结果相同）\nEXPLAIN: 这里说这种操作可以放心地重复执行，"
      "重试不会带来额外的副作用。\nSENTENCE: 幂等的操作可以安全地重复执行。";
  c.followUps = {{"近义词辨析", "q", "  repeatable 只说能重复；idempotent 强调结果不变。  ", aiDone}};
}

// A sentence or paragraph card with a finished translation.
void steadyTranslation(popup& c, popupMode mode) {
  c.capture = kSteadyWord;
  c.mode = mode;
  c.source = modeText(kSteadyWord, mode);
  c.trSrc = "en";
  c.trTgt = "zh-Hans";
  c.tr = aiDone;
  c.trText = "幂等的操作可以安全地重复执行，所以重试不会带来问题。";
  c.trProvider = "DeepL Translator";
  c.ai = aiDone;
  c.aiText = "MEANING: 幂等的\nEXPLAIN: 重复执行多次与执行一次的结果相同";
  c.elapsed = 86;
}

TEST(PopupSteadyFrames, ACardAtRestAllocatesNothing) {
  if (!steadyFramesCounted) GTEST_SKIP() << "allocations are counted in the plain build";
  init();
  struct tc {
    const char* name;
    std::function<void(popup&)> fill;
  };
  const tc cases[] = {
      {"a settled word card", [](popup& c) { steadyWordCard(c); }},
      {"a pinned word card, the context's own translation and a failed follow-up",
       [](popup& c) {
         steadyWordCard(c);
         c.pinned = true;
         c.ai = aiNone;
         c.aiText.clear();
         c.ctxTr = aiDone;
         c.ctxTrText = "幂等的操作可以安全地重复执行，所以重试没有问题。";
         c.ctxTrProvider = "DeepL Translator";
         c.followUps.push_back({"更多例句", "q", "HTTP 429: too many requests, try again later", aiFailed});
       }},
      {"an inflected word without a dictionary entry of its own",
       [](popup& c) {
         steadyWordCard(c);
         c.capture.Token = "repeated";
         c.dict.Main->Word = "repeat";
         c.dict.Main->Reading = "rɪˈpiːt (verb)";
         c.dict.InflectedFrom = "repeated";
       }},
      {"a phrase split into its words' entries",
       [](popup& c) {
         steadyWordCard(c);
         c.capture.Token = "idempotent operation";
         c.dict.Main.reset();
         c.dict.Parts = {{"idempotent", steadyEntry()}, {"operationally", std::nullopt}};
       }},
      {"a word card waiting: spinners turn",
       [](popup& c) {
         steadyWordCard(c);
         c.ai = aiPending;
         c.aiText.clear();
         c.followUps.push_back({"更多例句", "q", "", aiPending});
       }},
      {"a failed explanation and sentence translation",
       [](popup& c) {
         steadyWordCard(c);
         c.dictUsed = false;
         c.dict = {};
         c.dictHint = "没有可用的离线词典：在设置里下载一本";
         c.ai = aiFailed;
         c.aiText = "HTTP 401: invalid x-api-key, check the key in the settings";
         c.ctxTr = aiFailed;
         c.ctxTrText = "network unreachable while translating the sentence";
         c.followUps.clear();
       }},
      {"a sentence translation with the word's meaning", [](popup& c) { steadyTranslation(c, modeSentence); }},
      {"a clipped paragraph translation, copied",
       [](popup& c) {
         steadyTranslation(c, modeParagraph);
         c.copied = true;
       }},
      {"a failed paragraph translation",
       [](popup& c) {
         steadyTranslation(c, modeParagraph);
         c.tr = aiFailed;
         c.trText = "HTTP 503: the translation service is unavailable right now";
       }},
      {"the writing aid's polished text",
       [](popup& c) {
         c.capture = kSteadyWord;
         c.mode = modeWrite;
         c.writeKind = 1;
         c.source = "this operation are idempotent so retry is safe";
         c.trSrc = "en";
         c.trTgt = "en";
         c.tr = aiDone;
         c.trText = "This operation is idempotent, so retrying it is safe.";
         c.onReplace = [] {};
         c.reportNote = "已经报告这个结果，谢谢你的反馈";
       }},
      {"a question typed and not yet sent",
       [](popup& c) {
         steadyWordCard(c);
         c.question = "how does it differ from repeatable?";
       }},
      {"a message card", [](popup& c) { c.message = "没有取到词：这里没有可以读取的文字"; }},
  };
  for (const tc& t : cases) {
    SCOPED_TRACE(t.name);
    popup c;
    c.place.height = popupMaxHeight;
    c.onMode = [](popupMode) {};
    c.onVocab = [] {};
    c.onAsk = [](const std::string&, const std::string&) {};
    c.onReport = [] {};
    c.onSettings = [] {};
    c.onOpenVocab = [] {};
    t.fill(c);
    c.newCapture();
    c.changed();
    steadyWindow w([&c](ui::Context& ctx) { c.view(ctx); }, popupCardWidth + 2 * popupMargin,
                   popupMaxHeight + 2 * popupMargin);
    // Half a second first: the card's appearance and the tab highlight come to rest.
    constexpr int frames = 40;
    const int64_t allocs = w.allocsOver(60, frames);
    EXPECT_EQ(allocs, 0) << "a card at rest allocates nothing";
    EXPECT_GT(w.e->scene.Ops.size(), 3u) << "the card was drawn";
    // Its size was read from its layout (a waiting card too: its spinners turn in
    // repaints, after the pass that lays it out once more).
    EXPECT_GT(c.cardBox.H, 0) << "the card was measured";
    EXPECT_EQ(c.height, int64_t(c.cardBox.H + 0.5f));
  }
}

}  // namespace
}  // namespace zindrel
