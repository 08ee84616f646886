// The result card: placement, the window's life (reveal, hide, generations,
// pass-through), the frame and top bar, the bottom bar and its menu, in real
// windows on the in-memory backend whose native handles are the desktop stand-in's.
#include "app/popup.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/main.hpp"
#include "app/translate.hpp"
#include "app/views_test.hpp"
#include "base/utf8.hpp"
#include "internal/platform/binding.hpp"
#include "internal/platform/hook.hpp"
#include "ruvi/clipboard.hpp"
#include "ruvi/testing/platformtest/window.hpp"
#include "standin/AVFoundation/AVFoundation.h"
#include "standin/desktop/desktop.h"
#include "internal/core/lang.hpp"
#include "internal/core/llm.hpp"

namespace zindrel {
namespace {

using namespace std::chrono_literals;
using ruvi::testing::Be;

// Expected values follow from three constants seen in the rows: the card starts 12 points left of
// its anchor, keeps 6 points from it, and a bare pointer counts as a band of 10 points on either
// side. So a pointer at (300, 200) gives x = 288 and, below, 200 + 10 + 6 = 216. In the first row
// the word starts 50 points under the pointer, past the 40 allowed, so the pointer anchors; in the
// third it is 30 away and gives 260 - 12 = 248 and 250 + 6 = 256.
TEST(PopupPlacement, BesideTheWordOrThePointer) {
  const ruvi::Rectangle work{0, 25, 1440, 875};
  struct tc {
    const char* name;
    ruvi::Rectangle work;
    double px, py;
    core::Rect word;
    placement want;
  };
  // With the anchor band at top t and bottom b: below = 900 - b - 50, above = t - 25 - 50.
  const tc cases[] = {
      {"far word ignored: by the pointer, below", work, 300, 200, {300, 250, 60, 20}, {288, 216, false, 520}},
      {"far word ignored: by the pointer, above", work, 300, 800, {241, 780, 10, 10}, {288, 784, true, 520}},
      {"word within 40 points anchors", work, 300, 200, {260, 230, 60, 20}, {248, 256, false, 520}},
      {"no room: still 32", {0, 25, 1440, 60}, 400, 40, {}, {388, 56, false, 32}},
      {"near the right edge", work, 1430, 300, {}, {1440 - 448, 316, false, 520}},
      {"near the left edge", work, 2, 300, {}, {8, 316, false, 520}},
      {"narrow work area: the left limit wins", {100, 25, 400, 875}, 300, 300, {}, {108, 316, false, 520}},
  };
  // The horizontal rows keep the card 8 points inside the work area: 1440 - 440 - 8 = 992 on the
  // right, 8 on the left. In the narrow area the right limit would be 100 + 400 - 448 = 52 and the
  // left one 108; the left must be applied last, so that the card's start stays on the work area.
  for (const tc& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(computePlacement(c.work, popupMaxHeight, c.px, c.py, c.word), c.want);
  }
  // The side and height by the spaces below and above the word.
  struct spaces {
    // Room for the card on each side after the 50 points already taken off; negative values stand
    // for a word too close to that edge.
    int below, above;
    bool wantAbove;
    int wantHeight;
  };
  // More room above is not enough to leave the lower side: 400 below wins against 600 above, while
  // 300 below loses to it and the height is then capped at 520. With 300 against 200 the card
  // stays below and shrinks to 300. When both are negative it stays below at the minimum of 32.
  for (const spaces s : {spaces{400, 600, false, 400}, spaces{300, 600, true, 520}, spaces{300, 200, false, 300},
                         spaces{-20, -50, false, 32}}) {
    SCOPED_TRACE(::testing::Message() << s.below << " below, " << s.above << " above");
    // top = above + 75; bottom = top + 10; work height so that below comes out.
    const int top = s.above + 25 + 50, bottom = top + 10;
    // Solves the room formula for the work area's height. For 400 below and 600 above, top is 675
    // and bottom 685, so the height is 400 + 685 + 50 - 25 = 1110 and the area ends at 1135; 1135
    // - 685 - 50 gives the 400 back.
    const ruvi::Rectangle wa{0, 25, 1440, s.below + bottom + 50 - 25};
    // The pointer lies 5 points inside the word's 10-point band, so the word is certain to be the
    // anchor and the result depends on the spaces alone.
    const placement got = computePlacement(wa, popupMaxHeight, 400, top + 5, {400, double(top), 40, 10});
    EXPECT_EQ(got.above, s.wantAbove);
    EXPECT_EQ(got.height, s.wantHeight);
    EXPECT_EQ(got.edgeY, s.wantAbove ? top - 6 : bottom + 6);
  }
  // The frame of a card of height h around the card.
  EXPECT_EQ((placement{100, 300, false, 400}).frame(200), (ruvi::Rectangle{82, 282, 476, 236}));
  // Opening above, edgeY is the card's bottom: the frame starts at 300 - 200 - 18 = 82 and ends at
  // 318, one margin past the edge. A taller card therefore grows upwards, and the edge facing the
  // word stays put.
  EXPECT_EQ((placement{100, 300, true, 400}).frame(200), (ruvi::Rectangle{82, 82, 476, 236}));
}

// The sentence is blank but not empty, which checks that it is trimmed before the choice is made;
// testing the raw string for emptiness would pick the blank text over the line.
TEST(PopupText, ContextSentenceModeTextAndLanguageLabel) {
  core::Capture c{.Token = "word", .Line = "  a line  ", .Sentence = " \t", .Paragraph = "The paragraph."};
  EXPECT_EQ(contextSentence(c), "a line");
  EXPECT_EQ(modeText(c, modeSentence), "a line");
  EXPECT_EQ(modeText(c, modeParagraph), "The paragraph.");
  // Without a paragraph, paragraph mode falls back along the same path as sentence mode, down to
  // the trimmed line.
  c.Paragraph.clear();
  EXPECT_EQ(modeText(c, modeParagraph), "a line");

  struct tc {
    popupMode mode;
    const char *lang, *src, *tgt, *want;
  };
  // Word mode takes its source language from the capture, the translation modes from trSrc, as the
  // last row shows: a paragraph with trSrc empty has no label although the capture says "en". An
  // empty target also gives no label, and an equal source and target give one name without an
  // arrow.
  const tc cases[] = {
      {modeWord, "en", "", "zh-Hans", "英语 → 简体中文"},
      {modeSentence, "en", "zh-Hans", "zh-Hant", "简体中文 → 繁体中文"},
      {modeSentence, "", "ja", "ja", "日语"},
      {modeWord, "zh-Hans", "", "zh-Hans", "简体中文"},
      {modeWord, "en", "fr", "", ""},
      {modeParagraph, "en", "", "zh-Hans", ""},
  };
  for (const tc& t : cases) {
    popup p;
    p.mode = t.mode;
    p.capture.Lang = t.lang;
    p.trSrc = t.src;
    p.trTgt = t.tgt;
    EXPECT_EQ(p.langLabel(), t.want) << t.lang << " " << t.src << " " << t.tgt;
  }
}

TEST(PopupText, StatusLine) {
  struct tc {
    popupMode mode;
    const char *app, *method, *provider, *want;
  };
  // The provider belongs to the translation, so word mode leaves it out even when the field is
  // set. The writing aid names the selected text as its origin and drops the time, although
  // elapsed is 120 in each row. An empty application name gets a placeholder, so the line does not
  // start with a separator.
  const tc cases[] = {
      {modeWord, "", "AX", "DeepL", "未知应用 · AX · 120 ms"},
      {modeWrite, "Terminal", "AX", "", "Terminal · 选中的文字（AX）"},
      {modeWrite, "Terminal", "AX", "Apple", "Terminal · 选中的文字（AX） · Apple"},
      {modeSentence, "Safari", "OCR", "翻译中…", "Safari · OCR · 120 ms · 翻译中…"},
  };
  for (const tc& t : cases) {
    popup p;
    p.mode = t.mode;
    p.capture.AppName = t.app;
    p.capture.Method = t.method;
    p.trProvider = t.provider;
    p.elapsed = 120;
    EXPECT_EQ(p.statusLine(), t.want);
  }
}

TEST(PopupText, BodyLimitAndBusy) {
  popup p;
  // An unplaced card, whose place.height is 0, is limited as if it had the full 520 points: 96 go
  // to the parts around the body, leaving 424. At a height of 120 the same sum would leave 24, so
  // the floor of 80 applies.
  EXPECT_EQ(p.bodyLimit(), 424);
  p.place.height = 120;
  EXPECT_EQ(p.bodyLimit(), 80);
  p.place.height = 520;
  p.capture.Clipped = true;
  EXPECT_EQ(p.bodyLimit(), 424);  // the note shows only in paragraph mode
  p.mode = modeParagraph;
  // The clipped note costs 24 points and is taken off after the floor: 424 becomes 400, and at a
  // height of 120 the body gets 80 - 24 = 56, less than the floor itself.
  EXPECT_EQ(p.bodyLimit(), 400);
  p.place.height = 120;
  EXPECT_EQ(p.bodyLimit(), 56);

  popup b;
  EXPECT_FALSE(b.busy());
  b.tr = aiStreaming;
  EXPECT_FALSE(b.busy()) << "the translation does not count in word mode";
  b.mode = modeSentence;
  EXPECT_TRUE(b.busy());
  b.tr = aiDone;
  b.followUps.push_back({"q", "q", "", aiPending});
  EXPECT_TRUE(b.asking());
  EXPECT_TRUE(b.busy());
  b.followUps[0].state = aiFailed;
  b.ctxTr = aiPending;
  // A failed follow-up no longer counts as a question in progress, yet the card stays busy through
  // ctxTr, which counts here in sentence mode too, unlike tr, which word mode ignored above.
  EXPECT_FALSE(b.asking());
  EXPECT_TRUE(b.busy());
}

// A card in a real window whose native handle is the desktop stand-in's, with a
// fake reveal timer.
class PopupCard : public viewtest::ViewWindow {
 protected:
  std::shared_ptr<popup> p;
  // Each start of the reveal timer lands here with its delay and callback instead of running; a
  // test fires an entry by hand, so no case depends on real time passing.
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timers;  // main thread

  void SetUp() override {
    ViewWindow::SetUp();
    auto st = platform::ensureLoaded();
    ASSERT_TRUE(st) << st.error().Message();
    zrd_reset();
    quitting = false;
  }
  void TearDown() override {
    ruvi::onMain([&] { Be()->handleFactory = nullptr; });
    ViewWindow::TearDown();
    zrd_reset();
    quitting = false;
    // The input hook is the process's: a card shown here must not leave it passing
    // Escape on to the next suite's queue as if a card still showed.
    platform::SetPopupVisible(false);
  }

  // The order matters: the handle factory has to be in place before newPopup creates the window,
  // and the fake timer can replace startTimer only after newPopup has set the real one, but before
  // the first show uses it. The size is the one the card has before any placement, 476 by 196.
  void openPopup(viewtest::viewOptions o = {}) {
    opts = o;
    opts.width = popupCardWidth + 2 * popupMargin;
    opts.height = popupFirstHeight + 2 * popupMargin;
    ruvi::onMain([&] {
      setAppearance(o);
      Be()->handleFactory = zrd_new_window;
      p = newPopup([this](ui::Content& c) { attachHarness(c); });
      p->startTimer = [this](std::chrono::milliseconds d, std::function<void()> fire) {
        timers.emplace_back(d, std::move(fire));
      };
      adoptWindow(p->win);
    });
    frame();
  }
  // Hands out the in-memory window that records calls, bounds and opacity. A test that looks at
  // the window after closing it must hold this pointer from before the close.
  std::shared_ptr<ruvi::platformtest::Window> native() {
    return std::static_pointer_cast<ruvi::platformtest::Window>(ruvi::nativeWindow(p->win));
  }
  // The record belongs to the main thread, so reads from the test's thread go through here; f gets
  // the card and its result comes back once it has run.
  template <class F>
  auto onCard(F&& f) {
    return ruvi::onMainValue([&] { return f(*p); });
  }
  // A word card for "idempotent" at (300, 200) with its rectangle under the pointer.
  void showWord(std::function<void(popup&)> fill = nullptr) {
    // Fields not named here keep what the previous showWord left in them, such as trText or
    // onReport; a case that depends on one must set it in fill. Raising gen cuts off updates still
    // under way for the former content.
    ruvi::onMain([&] {
      p->newCapture();
      p->gen++;
      p->message.clear();
      p->mode = modeWord;
      p->capture = core::Capture{.Token = "idempotent",
                                 .Line = "An idempotent operation.",
                                 .Sentence = "An idempotent operation.",
                                 .Paragraph = "An idempotent operation.",
                                 .Method = "AX",
                                 .AppName = "Notes",
                                 .Lang = "en",
                                 .WordRect = {290, 190, 80, 18}};
      p->trTgt = "zh-Hans";
      p->elapsed = 120;
      // Runs before show, so that fill can change the word's rectangle as well as the content:
      // show reads capture.WordRect afterwards. With the rectangle above, the card's left edge is
      // 290 - 12 = 278 and its top 208 + 6 = 214.
      if (fill) fill(*p);
      p->show(300, 200, p->capture.WordRect);
      p->changed();
    });
    followWindow();
  }
  // The in-memory surface keeps its size when the window moves: it takes the
  // window's new size as the real one would, then a frame runs.
  void followWindow() {
    // Showing the card can change the window from its first height to the placed one. Without this
    // resize the next frame would lay the card out in the old surface, and its measured box would
    // not match the window's bounds.
    ruvi::onMain([&] {
      const auto b = native()->bounds;
      if (surface->width != b.Width || surface->height != b.Height) surface->Resize(b.Width, b.Height, opts.scale);
    });
    drain();
    if (layer) objc::Send<void>(layer, "setBounds:", CGRect{{0, 0}, {surface->width, surface->height}});
    frame();
  }
  // Runs what the main thread has queued (window updates, posted reveals).
  void drain() {
    // Two rounds: the first returns once the tasks queued before it have run, the second once
    // those tasks' own posts have run too. A callback queued by a step that was itself queued
    // needs both.
    ruvi::onMain([] {});
    ruvi::onMain([] {});
  }
  // Matches a node's whole text, not a part of it, and gives null when there is none. The node
  // belongs to the live tree, so callers look it up and read it within one main-thread call.
  ui::node* textNode(std::string_view text) {
    return findNodeIf([&](const ui::node& n) { return n.text == text; });
  }
  // A missing key fails the test and returns false, so an expectation of "not disabled" cannot
  // pass merely because the element is absent.
  bool disabled(const ui::Key& k) {
    return ruvi::onMainValue([&] {
      ui::node* n = findNode(k);
      EXPECT_NE(n, nullptr) << k.literal();
      return n && (n->flags & ui::flagDisabled) != 0;
    });
  }
};


// The texts of the card's tree, one per node that has one.
std::vector<std::string> cardTexts(ui::node* root) {
  // Depth first: a node's own text, then its children's, then its next sibling's, so the list
  // follows the tree's order. Starting the loop at root takes in root's siblings as well.
  std::vector<std::string> out;
  std::function<void(ui::node*)> walk = [&](ui::node* n) {
    for (; n; n = n->next) {
      if (!n->text.empty()) out.push_back(n->text);
      walk(n->first);
    }
  };
  walk(root);
  return out;
}

// A card filled by fill shows the texts of want and none of absent.
struct bodyCase {
  const char* name;
  std::function<void(popup&)> fill;
  // Both lists hold complete node texts. A word listed as absent may still appear inside a longer
  // text, which several cases rely on.
  std::vector<std::string> want, absent;
};

class PopupBody : public PopupCard {
 protected:
  std::vector<std::string> texts() {
    // Copies the strings out on the main thread, so the checks can run on the test's thread while
    // the tree changes.
    return ruvi::onMainValue([&] { return cardTexts(eng().c.root); });
  }
  bool shows(const std::string& t) {
    const auto all = texts();
    return std::find(all.begin(), all.end(), t) != all.end();
  }
  int countOf(const std::string& t) {
    const auto all = texts();
    return int(std::count(all.begin(), all.end(), t));
  }
  // Runs fill on the shown word card and draws it.
  void refill(const std::function<void(popup&)>& fill) {
    // Keeps gen and capID as they are: for the card this is the same capture with new content, so
    // state left by an earlier case stays unless fill resets it. changed raises the version, which
    // gets the view built again in the frame below.
    ruvi::onMain([&] {
      fill(*p);
      p->changed();
    });
    frame();
  }
};

std::string repeated(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += s;
  return out;
}

core::Entry entryOf(std::string word, std::vector<std::string> senses = {"n. thing"}) {
  core::Entry e;
  e.Word = std::move(word);
  e.Senses = std::move(senses);
  return e;
}

TEST_F(PopupBody, HeaderEntryLinesAndSenses) {
  openPopup();
  showWord();
  // The entry line tells the reader when the card shows another word than the one looked up. It
  // has two forms: the base form of an inflected word, which takes precedence, and the plain entry
  // line for any other difference.
  const std::vector<bodyCase> cases = {
      {"inflected without reading",
       [](popup& c) {
         c.capture.Token = "ran";
         c.dict.Main = entryOf("run");
         c.dict.InflectedFrom = "ran";
       },
       {"ran 的原形是 run"}, {"词条：run"}},
      {"inflected with reading",
       [](popup& c) {
         // The reading goes in brackets inside the base-form line, so it must not also stand as a
         // text of its own.
         c.capture.Token = "食べた";
         c.dict.Main = entryOf("食べる");
         c.dict.Main->Reading = "たべる";
         c.dict.InflectedFrom = "食べた";
       },
       {"食べた 的原形是 食べる（たべる）"}, {"たべる"}},
      {"reading beside the word", [](popup& c) {
         // Here the entry is the word itself, so the reading stands alone beside it and no entry
         // line is needed.
         c.capture.Token = "猫";
         c.dict.Main = entryOf("猫");
         c.dict.Main->Reading = "ねこ";
       }, {"ねこ"}, {"词条：猫"}},
      {"phonetic", [](popup& c) {
         c.capture.Token = "cat";
         c.dict.Main = entryOf("cat");
         c.dict.Main->Phonetic = "kæt";
       }, {"/kæt/"}, {"词条：cat"}},
      {"case and spaces", [](popup& c) {
         // Case and surrounding spaces do not make a different entry: " apple " and "Apple" count
         // as the same word. The next case does the same for a leading hyphen.
         c.capture.Token = " apple ";
         c.dict.Main = entryOf("Apple");
       }, {}, {"词条：Apple"}},
      {"leading hyphen", [](popup& c) {
         c.capture.Token = "-ing";
         c.dict.Main = entryOf("ing");
       }, {}, {"词条：ing"}},
      {"another entry", [](popup& c) {
         c.capture.Token = "colour";
         c.dict.Main = entryOf("color");
       }, {"词条：color"}, {}},
      {"sense patterns",
       [](popup& c) { c.dict.Main = entryOf("x", {"n. [计] computer; calculator", "N. computer", "vt.& vi. take"}); },
       {"n.", "计", "computer; calculator", "N. computer", "vt.", "& vi. take"}, {"[计]"}},
      {"four senses and three tags",
       [](popup& c) {
         // The limits count from the front: senses stop after s4 and tags after the third, so "ky"
         // still appears as 考研 while "cet4", the fourth, does not.
         c.dict.Main = entryOf("x", {"s1", "s2", "s3", "s4", "s5", "s6"});
         c.dict.Main->Tags = {"zk", "gk", "ky", "cet4", "cet6"};
       },
       {"s4", "中考", "高考", "考研"}, {"s5", "CET4"}},
      {"nothing found", [](popup&) {}, {"离线词典未收录"}, {}},
      {"parts only",
       [](popup& c) {
         // One part with an entry is enough to list them all. A part without an entry and one
         // whose entry has no senses both get a dash, hence the two dashes counted below; with no
         // part known the card shows the plain not-found line.
         c.dict.Parts = {{"data", entryOf("data", {"数据"})}, {"base", std::nullopt}, {"x", entryOf("x", {})}};
       },
       {"data", "数据", "base"}, {"离线词典未收录"}},
      // A lookup splits a phrase it does not know into parts, each without an entry.
      {"two parts none known",
       [](popup& c) { c.dict.Parts = {{"foo", std::nullopt}, {"bar", std::nullopt}}; },
       {"离线词典未收录"}, {"foo", "bar", "—"}},
      {"three parts none known",
       [](popup& c) { c.dict.Parts = {{"foo", std::nullopt}, {"bar", std::nullopt}, {"baz", std::nullopt}}; },
       {"离线词典未收录"}, {"foo", "bar", "baz", "—"}},
      {"hint without dictionary", [](popup& c) {
         // With no dictionary consulted, a not-found line would be untrue, so the hint takes its
         // place.
         c.dictUsed = false;
         c.dictHint = "装一本词典";
       }, {"装一本词典"}, {"离线词典未收录"}},
      {"first lookup recorded", [](popup& c) {
         // A first lookup carries no news, so its count stays hidden, though the vocabulary button
         // is there. The last case hides the count for another reason: without vocabWord the
         // number belongs to no recorded word.
         c.vocabWord = "idempotent";
         c.lookups = 1;
       }, {}, {"第 1 次查"}},
      {"third lookup", [](popup& c) {
         c.vocabWord = "idempotent";
         c.lookups = 3;
       }, {"第 3 次查"}, {}},
      {"not recorded", [](popup& c) { c.lookups = 3; }, {}, {"第 3 次查"}},
  };
  for (const bodyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The token and the dictionary and vocabulary fields are reset before each case, since the
    // cases share one shown card.
    refill([&](popup& card) {
      card.capture.Token = "idempotent";
      card.dict = {};
      card.dictUsed = true;
      card.dictHint.clear();
      card.vocabWord.clear();
      card.lookups = 0;
      c.fill(card);
    });
    for (const auto& t : c.want) EXPECT_TRUE(shows(t)) << t;
    for (const auto& t : c.absent) EXPECT_FALSE(shows(t)) << t;
    if (std::string(c.name) == "parts only") {
      EXPECT_EQ(countOf("—"), 2);
    }
    // The button's presence depends on vocabWord alone, whatever the lookup found, so it is
    // checked against that field in each case.
    EXPECT_EQ(has("vocab"), !ruvi::onMainValue([&] { return p->vocabWord.empty(); }));
  }
}

TEST_F(PopupBody, VocabButtonCallsAtOnce) {
  openPopup();
  int calls = 0;
  showWord([&](popup& c) {
    // Both fields are needed: vocabWord makes the button appear, onVocab is what it calls.
    c.vocabWord = "idempotent";
    c.onVocab = [&] { calls++; };
  });
  clickKey("vocab");
  EXPECT_EQ(calls, 1);  // not queued: no drain needed
}

TEST_F(PopupBody, ExplanationAndContextSentence) {
  openPopup();
  showWord();
  // 160 characters but 480 bytes in UTF-8, so a limit that counted bytes would cut this message
  // and fail the case that expects it whole.
  const std::string han160 = repeated("错", 160);
  const std::vector<bodyCase> cases = {
      {"no model with a dictionary",
       [](popup& c) {
         // With ai at aiNone, aiText holds the reason there is no explanation. Beside a dictionary
         // entry the reason stands alone; without one it goes under the section's heading, as the
         // next case shows.
         c.dictUsed = true;
         c.dict.Main = entryOf("idempotent");
         c.aiText = "没有可用的模型";
       },
       {"没有可用的模型"}, {"语境"}},
      {"no model without a dictionary", [](popup& c) { c.aiText = "没有可用的模型"; }, {"语境", "没有可用的模型"}, {}},
      {"pending", [](popup& c) { c.ai = aiPending; }, {"语境", "正在分析这个词在这里的意思…", "正在翻译这句…"}, {}},
      {"streaming lines",
       [](popup& c) {
         // Each labelled line goes to its own place: meaning and explanation into the section, the
         // sentence line under the context sentence. A line with no label still shows as
         // explanation text, so nothing the model says is lost.
         c.ai = aiStreaming;
         c.aiText = "MEANING: 幂等的\nEXPLAIN: 重复也一样\nSENTENCE: 幂等操作可以安全重复。\n随便说说";
       },
       {"幂等的", "重复也一样", "随便说说", "幂等操作可以安全重复。"}, {"正在翻译这句…"}},
      {"done without a sentence line: ctxTr",
       [](popup& c) {
         // The finished explanation brought no sentence line, so the separately fetched
         // translation fills the gap, with its provider named. Had the waiting line stayed, it
         // would wait for something that cannot come.
         c.ai = aiDone;
         c.aiText = "MEANING: 幂等的";
         c.ctxTr = aiDone;
         c.ctxTrText = "译文";
         c.ctxTrProvider = "DeepL";
       },
       {"译文", "DeepL"}, {"正在翻译这句…"}},
      {"no model: the separate translation and its provider",
       [](popup& c) {
         c.ctxTr = aiDone;
         c.ctxTrText = "译文";
         c.ctxTrProvider = "DeepL";
       },
       {"译文", "DeepL"}, {}},
      {"separate translation failed",
       [](popup& c) {
         c.ctxTr = aiFailed;
         c.ctxTrText = "timeout";
       },
       {"这句没翻译出来：timeout"}, {}},
      {"translation off",
       [](popup& c) {
         // ctxTrOn hides the sentence's translation in every form, the finished text as well as
         // the waiting line a pending explanation would bring; the sentence and its speak button
         // stay.
         c.ctxTrOn = false;
         c.ai = aiPending;
         c.ctxTr = aiDone;
         c.ctxTrText = "译文";
       },
       {}, {"译文", "正在翻译这句…"}},
      {"failure of 160", [&](popup& c) {
         c.ai = aiFailed;
         c.aiText = han160;
       }, {"语境解释失败：" + han160}, {}},
      {"failure of 161", [&](popup& c) {
         // One character over the limit: the first 160 are kept and an ellipsis follows, so the
         // shown message is 161 characters after its prefix.
         c.ai = aiFailed;
         c.aiText = han160 + "误";
       }, {"语境解释失败：" + han160 + "…"}, {}},
  };
  for (const bodyCase& c : cases) {
    SCOPED_TRACE(c.name);
    refill([&](popup& card) {
      card.dict = {};
      card.dictUsed = false;
      card.ai = aiNone;
      card.aiText.clear();
      card.ctxTr = aiNone;
      card.ctxTrText.clear();
      card.ctxTrProvider.clear();
      card.ctxTrOn = true;
      c.fill(card);
    });
    // Counted rather than merely found, because the explanation is read by more than one block of
    // the card.
    for (const auto& t : c.want) EXPECT_EQ(countOf(t), 1) << t;  // a sentence line shows once, under the sentence
    for (const auto& t : c.absent) EXPECT_FALSE(shows(t)) << t;
    EXPECT_TRUE(has("speak-sentence"));
  }

  // The height of the section's body under its heading: streaming with nothing yet
  // keeps the section's minimum; no explanation and no reason for it draws nothing,
  // not an empty line.
  struct bodyHeightCase {
    const char* name;
    aiState ai;
    const char* text;
    float least, most;
  };
  for (const bodyHeightCase& c : {bodyHeightCase{"streaming, nothing yet", aiStreaming, "", 60, 1000},
                                  bodyHeightCase{"none, no reason", aiNone, "", 0, 0},
                                  bodyHeightCase{"none with a reason", aiNone, "没有可用的模型", 10, 40}}) {
    SCOPED_TRACE(c.name);
    refill([&](popup& card) {
      card.ai = c.ai;
      card.aiText = c.text;
    });
    // The body is the sibling that follows the row holding the heading. If either is missing the
    // height becomes -1, below every lower bound, so the row that expects a height of exactly 0
    // cannot pass on an absent section.
    const float body = ruvi::onMainValue([&] {
      ui::node* head = textNode("语境");
      return head && head->parent && head->parent->next ? head->parent->next->LayoutBounds().H : -1.f;
    });
    EXPECT_GE(body, c.least);
    EXPECT_LE(body, c.most);
  }

  // The sentence falls back to the line; one equal to the word shows no block.
  refill([](popup& c) {
    c.ai = aiNone;
    c.capture.Sentence = " ";
    c.capture.Line = "A line with idempotent.";
  });
  EXPECT_TRUE(has("speak-sentence"));
  // A sentence that is just the looked-up word adds no context, so the whole block goes, its speak
  // button included.
  refill([](popup& c) {
    c.capture.Sentence = "idempotent";
    c.capture.Line.clear();
  });
  EXPECT_FALSE(has("speak-sentence"));
}

TEST_F(PopupBody, TranslationStatesAndSource) {
  openPopup();
  showWord();
  const std::string a200(200, 'a');
  struct tc {
    const char* name;
    popupMode mode;
    aiState tr;
    int writeKind;
    std::string trText;
    std::vector<std::string> want, absent;
    bool selectable;  // the translation's text
  };
  // A failure keeps its prefix in the translation modes, but the writing aid shows the message as
  // it is. writeKind picks the waiting text in the writing aid alone: the pending sentence has
  // writeKind 1 and still says it is translating. With tr at aiNone, trText is a note and shows
  // unchanged.
  const std::vector<tc> cases = {
      {"sentence failure", modeSentence, aiFailed, 0, "boom", {"翻译失败：boom"}, {}, false},
      {"writing failure", modeWrite, aiFailed, 1, "boom", {"boom"}, {"翻译失败：boom"}, false},
      {"200 whole", modeParagraph, aiFailed, 0, a200, {"翻译失败：" + a200}, {}, false},
      {"201 cut", modeParagraph, aiFailed, 0, a200 + "b", {"翻译失败：" + a200 + "…"}, {}, false},
      {"pending polish", modeWrite, aiPending, 1, "", {"正在润色…"}, {"正在翻译…"}, false},
      {"pending writing translation", modeWrite, aiPending, 0, "", {"正在翻译…"}, {"正在润色…"}, false},
      {"pending sentence", modeSentence, aiPending, 1, "", {"正在翻译…"}, {"正在润色…"}, false},
      {"a note", modeSentence, aiNone, 0, "没有可用的翻译", {"没有可用的翻译"}, {}, false},
      {"done sentence", modeSentence, aiDone, 0, "译文", {"译文"}, {}, false},
      {"done polish", modeWrite, aiDone, 1, "Polished.", {"Polished."}, {}, true},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.name);
    refill([&](popup& card) {
      card.mode = c.mode;
      card.tr = c.tr;
      card.writeKind = c.writeKind;
      card.trText = c.trText;
      card.source = "An idempotent operation.";
      card.trSrc = "en";
      card.ai = aiNone;
      card.dict.Main = entryOf("idempotent", {"adj. 幂等的"});
    });
    for (const auto& t : c.want) EXPECT_TRUE(shows(t)) << t;
    for (const auto& t : c.absent) EXPECT_FALSE(shows(t)) << t;
    const bool writing = c.mode == modeWrite;
    // The writing aid's source is the user's own draft: it is shown, but without a speak button
    // and without the word-meaning box that the other two modes add.
    EXPECT_EQ(has("speak-source"), !writing);
    // The word-meaning box: the first sense as stored, only outside the writing aid.
    EXPECT_EQ(shows("adj. 幂等的"), !writing);
    if (writing) {
      EXPECT_TRUE(shows("An idempotent operation."));
    }
    // Of the two finished results, the polished text can be selected in place while the sentence's
    // translation cannot.
    if (!c.trText.empty() && c.tr == aiDone) {
      const bool sel = ruvi::onMainValue([&] {
        ui::node* n = textNode(c.trText);
        return n && (n->flags & ui::flagSelectable) != 0;
      });
      EXPECT_EQ(sel, c.selectable);
    }
  }
}

// However much a server sends, the card keeps and hands the text layout no more of
// an answer than popupTextLimit bytes (at a code point's boundary) and says it was
// cut; a rewrite it holds only part of offers no replacing.
TEST_F(PopupBody, AnAnswerPastTheLimitIsKeptAndLaidOutOnlyAsFarAsShown) {
  // A stream cut at its budget (it says so itself) is never cut a second time by the
  // card: the limit holds the largest of the card's streams' budgets.
  for (int tokens : {400, 700, 2048}) EXPECT_GE(popupTextLimit, core::StreamBudget(tokens)) << tokens;
  openPopup();
  showWord();
  // start puts the card into one streaming state; field names the string that grows there.
  // Together they run the same check over each kind of answer the card keeps.
  struct tc {
    const char* name;
    std::function<void(popup&)> start;
    std::function<std::string&(popup&)> field;
  };
  const tc cases[] = {
      {"explanation",
       [](popup& c) {
         c.ai = aiStreaming;
         c.aiText = "MEANING: 幂等的\nEXPLAIN: ";
       },
       [](popup& c) -> std::string& { return c.aiText; }},
      {"sentence translation",
       [](popup& c) {
         c.mode = modeSentence;
         c.tr = aiStreaming;
       },
       [](popup& c) -> std::string& { return c.trText; }},
      {"rewrite",
       [](popup& c) {
         c.mode = modeWrite;
         c.writeKind = 1;
         c.tr = aiStreaming;
         c.onReplace = [] {};
       },
       [](popup& c) -> std::string& { return c.trText; }},
      {"follow-up answer",
       [](popup& c) {
         c.canAsk = true;
         c.followUps = {{"q", "q", "", aiStreaming}};
       },
       [](popup& c) -> std::string& { return c.followUps[0].answer; }},
  };
  const std::string piece = repeated("汉a", 256);  // 1 KiB, a code point cut at every limit
  for (const tc& c : cases) {
    // Both streams pass the limit of 33,024 bytes: 64 pieces make 65,536 bytes and 1024 make 1
    // MiB. The bounds below are the same for both, which shows that what is kept does not follow
    // what was sent.
    for (int pieces : {64, 1024}) {
      SCOPED_TRACE(::testing::Message() << c.name << ", " << pieces << " KiB");
      // Clears the four kinds of answer and their states first. A long text left from the case
      // before would satisfy the checks below in place of the one under test.
      ruvi::onMain([&] {
        p->aiText.clear();
        p->trText.clear();
        p->followUps.clear();
        p->ai = aiNone;
        p->tr = aiNone;
        p->canAsk = false;
        p->onReplace = nullptr;
      });
      refill([&](popup& k) {
        k.mode = modeWord;
        c.start(k);
      });
      const int64_t g = onCard([](popup& k) { return k.gen; });
      // Sent from another thread, as a stream would be. The finishing change is given last and
      // runs after every piece, since changes keep their order; it moves only ai and tr states
      // that were streaming, so an unused answer stays at aiNone.
      std::thread worker([&] {
        for (int i = 0; i < pieces; i++) p->update(g, [&] { c.field(*p) += piece; });
        p->update(g, [&] {
          if (p->ai == aiStreaming) p->ai = aiDone;
          if (p->tr == aiStreaming) p->tr = aiDone;
          for (followUp& f : p->followUps) f.state = aiDone;
        });
      });
      worker.join();
      drain();
      frame();
      const std::string kept = onCard([&](popup& k) { return c.field(k); });
      // The kept text must stay longer than the limit, or the card could no longer tell that it
      // was cut. It goes over by the one code point after the shown part, at most 4 bytes in
      // UTF-8.
      EXPECT_GT(kept.size(), popupTextLimit);
      EXPECT_LE(kept.size(), popupTextLimit + 4);
      EXPECT_TRUE(base::utf8::Valid(kept));
      std::size_t longest = 0;
      for (const std::string& t : texts()) {
        longest = std::max(longest, t.size());
        EXPECT_TRUE(base::utf8::Valid(t));
      }
      EXPECT_LE(longest, popupTextLimit);
      // The allowance of 64 is for the explanation, whose labels and meaning line take 28 bytes of
      // the shown part: 33,024 - 28 leaves about 32,996 for the longest text.
      EXPECT_GT(longest, popupTextLimit - 64) << "the shown part is the kept text up to the limit";
      EXPECT_TRUE(shows(std::string(cutNote)));
      // Replacing with a partial rewrite would lose the end of the user's text, so the button
      // stays away although the result is done and onReplace is set.
      EXPECT_FALSE(has("replace"));
    }
  }
}

TEST_F(PopupBody, WordMeaningBoxFollowsTheExplanation) {
  openPopup();
  showWord();
  // The dictionary entry is there in each step, so the steps show when the box uses the model's
  // meaning, when it waits and when it disappears, rather than falling back on the entry's first
  // sense.
  const auto fill = [&](aiState ai, std::string text) {
    refill([&](popup& c) {
      c.mode = modeSentence;
      c.tr = aiStreaming;
      c.trText = "译文";
      c.source = "An idempotent operation.";
      c.ai = ai;
      c.aiText = text;
      c.dict.Main = entryOf("idempotent", {"adj. 幂等的"});
    });
  };
  fill(aiPending, "");
  EXPECT_TRUE(shows("正在看这个词在这里的意思…"));
  // An explanation without a meaning has no heading to stand under, so the box is withheld until
  // the meaning line arrives.
  fill(aiStreaming, "EXPLAIN: 重复也一样");  // no meaning line yet: hidden
  EXPECT_FALSE(shows("idempotent"));
  EXPECT_FALSE(shows("重复也一样"));
  // The model's meaning takes the place of the dictionary's sense, since it fits the word to this
  // sentence.
  fill(aiStreaming, "MEANING: 幂等的\nEXPLAIN: 重复也一样");
  EXPECT_TRUE(shows("幂等的"));
  EXPECT_TRUE(shows("重复也一样"));
  EXPECT_FALSE(shows("adj. 幂等的"));
  fill(aiFailed, "boom");
  EXPECT_FALSE(shows("idempotent"));
}

TEST_F(PopupBody, SpeakButtonsReadAloudInTheTextsVoice) {
  openPopup();
  // Speech left from an earlier test must end before the reset; otherwise it could still add an
  // utterance to the count checked below.
  ASSERT_TRUE(zrav_wait_idle(10));
  zrav_reset();
  zrav_set_rate(0);
  showWord([](popup& c) { c.capture.Token = "idempotent"; });
  clickKey("speak-word");
  ASSERT_TRUE(zrav_wait_idle(10));
  clickKey("speak-sentence");  // a second click speaks the new text
  ASSERT_TRUE(zrav_wait_idle(10));
  refill([](popup& c) { c.capture.Token = ""; });
  clickKey("speak-word");  // an empty text says nothing
  ASSERT_TRUE(zrav_wait_idle(10));
  // Three clicks, two utterances: the empty token leaves no trace, not even an empty utterance.
  ASSERT_EQ(zrav_utterance_count(), 2u);
  zrav_utterance u{};
  ASSERT_EQ(zrav_utterance_at(0, &u), 1);
  EXPECT_STREQ(u.text, "idempotent");
  EXPECT_STREQ(u.voice, "gmw/en-US");
  ASSERT_EQ(zrav_utterance_at(1, &u), 1);
  EXPECT_STREQ(u.text, "An idempotent operation.");
  zrav_set_rate(1);

  // The voice's locale by the language code.
  for (const auto& [code, locale] : std::vector<std::pair<const char*, const char*>>{
           {"zh-Hans", "zh-CN"}, {"zh-Hant", "zh-TW"}, {"pt", "pt-BR"}, {"ja", "ja-JP"}, {"xx", "en-US"}, {"", "en-US"}})
    EXPECT_EQ(core::SpeechLocale(code), locale) << code;
}

TEST_F(PopupBody, FollowUpsAskThroughTheQueueAndKeyThePanelOnce) {
  openPopup();
  std::vector<std::pair<std::string, std::string>> asked;
  showWord([&](popup& c) {
    c.canAsk = true;
    c.onAsk = [&](const std::string& label, const std::string& q) { asked.emplace_back(label, q); };
  });
  // Counts the recorded calls from the start of the test on, so the expected numbers are running
  // totals. The record ends where zrd_window_call stops returning 1.
  const auto keyCalls = [] {
    int n = 0;
    uintptr_t on = 0;
    const char *sel = nullptr, *args = nullptr;
    for (std::size_t i = 0; zrd_window_call(i, &on, &sel, &args) == 1; i++) n += std::string(sel) == "makeKeyWindow";
    return n;
  };
  EXPECT_EQ(keyCalls(), 0);
  // The card opens without taking the keyboard; focusing the field is what makes the panel the key
  // window, and keyed remembers it so that later focus does not ask again.
  clickKey("question");
  EXPECT_EQ(keyCalls(), 1);
  EXPECT_TRUE(onCard([](popup& c) { return c.keyed; }));
  type("   ");
  sendKey(ruvi::platform::KeyEnter);
  drain();
  EXPECT_TRUE(asked.empty());
  // A question of spaces alone is not sent, and the field is left as typed rather than cleared.
  EXPECT_EQ(onCard([](popup& c) { return c.question; }), "   ");

  ruvi::onMain([&] { p->question = "  why here? "; });
  frame();
  clickKey("question");
  sendKey(ruvi::platform::KeyEnter);
  drain();
  ASSERT_EQ(asked.size(), 1u);
  // A typed question serves as both label and question, trimmed in both. The field is emptied as
  // it is sent, so a second Enter cannot ask it again.
  EXPECT_EQ(asked[0], std::make_pair(std::string("why here?"), std::string("why here?")));
  EXPECT_EQ(onCard([](popup& c) { return c.question; }), "");
  EXPECT_EQ(keyCalls(), 1);  // focused again while shown: not keyed again

  clickKey(std::string("ask-近义词辨析"));
  drain();
  ASSERT_EQ(asked.size(), 2u);
  // A preset has two texts: the short label shown above its answer and the full English question
  // for the model.
  EXPECT_EQ(asked[1].first, "近义词辨析");
  EXPECT_EQ(asked[1].second, "What are the closest synonyms, and how do they differ from this word in this context?");

  // Busy while an answer streams: presets and field disabled, nothing asked.
  const std::string a120(120, 'x');
  // The three states side by side: one answer in progress is enough to disable the presets and the
  // field, the failed one keeps 120 characters of its 121, and the pending one shows its waiting
  // text.
  refill([&](popup& c) {
    c.followUps = {{"更多例句", "q", "", aiStreaming}, {"why?", "why?", a120 + "y", aiFailed}, {"p", "p", "", aiPending}};
  });
  EXPECT_TRUE(disabled(std::string("ask-更多例句")));
  EXPECT_TRUE(disabled("question"));
  clickKey(std::string("ask-更多例句"));
  drain();
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_TRUE(shows("更多例句"));
  EXPECT_TRUE(shows("没有回答：" + a120 + "…"));
  EXPECT_TRUE(shows("正在想…"));
  // With no answer in progress the presets work again. The answer is shown without its surrounding
  // spaces.
  refill([&](popup& c) { c.followUps = {{"q", "q", "  An answer. ", aiDone}}; });
  EXPECT_FALSE(disabled(std::string("ask-更多例句")));
  EXPECT_TRUE(shows("An answer."));

  // Hidden and shown again: the field keys the panel once more.
  ruvi::onMain([&] { p->hide(); });
  showWord([&](popup& c) { c.canAsk = true; });
  clickKey("question");
  EXPECT_EQ(keyCalls(), 2);
}

TEST_F(PopupCard, CreationPreparesAndACloseRequestOnlyHides) {
  openPopup();
  const std::uintptr_t handle = ruvi::onMainValue([&] { return p->win->NativeHandle(); });
  // The animation setting must be the first call the native window gets: set after the window had
  // been shown, it would come too late for the opening. The value 2 is AppKit's
  // NSWindowAnimationBehaviorNone.
  uintptr_t on = 0;
  const char *sel = nullptr, *args = nullptr;
  ASSERT_EQ(zrd_window_call(0, &on, &sel, &args), 1);
  EXPECT_EQ(on, handle);
  EXPECT_STREQ(sel, "setAnimationBehavior:");
  EXPECT_STREQ(args, "2");
  EXPECT_EQ(native()->bounds.Width, 476);
  EXPECT_EQ(native()->bounds.Height, 196);
  EXPECT_TRUE(native()->alwaysOnTop);

  showWord();
  const auto nw = native();
  // The card's window is created once and reused, so an ordinary close request is refused and
  // turned into a hide; destroying the window would leave the next lookup with nothing to show.
  ruvi::onMain([&] { p->win->Close(); });
  drain();
  EXPECT_FALSE(onCard([](popup& c) { return c.visible; }));
  EXPECT_FALSE(nw->closed());
  EXPECT_FALSE(nw->visible);

  // While the application quits the same request goes through, or the card's window would outlive
  // the rest.
  quitting = true;
  ruvi::onMain([&] { p->win->Close(); });
  drain();
  EXPECT_TRUE(nw->closed());
}

TEST_F(PopupCard, RevealsOnTheSecondStableFrameOrAtTheTimeLimit) {
  openPopup();
  showWord();  // one frame: the new version laid out once
  EXPECT_TRUE(native()->visible);
  EXPECT_EQ(native()->Count("ShowInactive"), 1);
  EXPECT_FALSE(native()->focused);
  EXPECT_TRUE(native()->ignoreMouse);
  EXPECT_TRUE(platform::hook().popup.load());
  // Visible to the system but fully transparent: the card must be in a shown window to be laid
  // out, and its first height is not yet the measured one.
  EXPECT_EQ(native()->opacity, 0);
  // The window takes the full height at once, 520 + 2 * 18 = 556, whatever the card needs. Later
  // growth then happens inside a window that stays where it is.
  EXPECT_EQ(native()->bounds, (ruvi::platform::Rect{290 - 12 - 18, 208 + 6 - 18, 476, 556}));
  ASSERT_EQ(timers.size(), 1u);
  EXPECT_EQ(timers[0].first, 250ms);
  // A second pass over an unchanged version means the measured size is the one being drawn, so the
  // card can appear without a visible jump.
  frame();  // the same version again
  EXPECT_EQ(native()->opacity, 1);
  EXPECT_FALSE(onCard([](popup& c) { return c.revealing; }));
  timers[0].second();  // the timer after the reveal changes nothing
  drain();
  EXPECT_EQ(native()->opacity, 1);

  // Shown again while visible: moved at once, no transparent phase, no timer.
  ruvi::onMain([&] { p->show(600, 300, {}); });
  EXPECT_EQ(native()->opacity, 1);
  EXPECT_EQ(timers.size(), 1u);
  EXPECT_EQ(native()->bounds.X, 600 - 12 - 18);

  // Hidden, then shown: the timer reveals a card that never lays out anew.
  ruvi::onMain([&] { p->hide(); });
  EXPECT_FALSE(platform::hook().popup.load());
  // No changed call and no frame follows, so the second stable pass never comes and the timer
  // alone ends the transparent phase.
  ruvi::onMain([&] { p->show(300, 200, {}); });
  ASSERT_EQ(timers.size(), 2u);
  EXPECT_EQ(native()->opacity, 0);
  timers[1].second();
  drain();
  EXPECT_EQ(native()->opacity, 1);

  // A hide before the time limit drops the reveal; hiding twice keeps gen.
  ruvi::onMain([&] { p->hide(); });
  ruvi::onMain([&] { p->show(300, 200, {}); });
  ASSERT_EQ(timers.size(), 3u);
  ruvi::onMain([&] { p->hide(); });
  // The first hide raised gen, which is what invalidates timers and updates under way. The second
  // finds the card hidden and must leave gen alone.
  const int64_t g = onCard([](popup& c) { return c.gen; });
  ruvi::onMain([&] { p->hide(); });
  EXPECT_EQ(onCard([](popup& c) { return c.gen; }), g);
  // The timer was started for the generation before the hide, so its reveal is dropped. The hide
  // left revealing set, which is why it is still true at the end.
  timers[2].second();
  drain();
  EXPECT_EQ(native()->opacity, 0);
  EXPECT_TRUE(onCard([](popup& c) { return c.revealing; }));
}

TEST_F(PopupCard, UpdatesOfAnOlderGenerationChangeNothing) {
  openPopup();
  showWord();
  const int64_t g = onCard([](popup& c) { return c.gen; });
  const int64_t v = onCard([](popup& c) { return c.version; });
  std::thread worker([&] {
    p->update(g - 1, [&] { p->aiText = "stale"; });
    p->update(g, [&] { p->aiText = "fresh"; });
  });
  worker.join();
  drain();
  EXPECT_EQ(onCard([](popup& c) { return c.aiText; }), "fresh");
  // Both changes were given before the step ran, the stale one was dropped, and the version rose
  // once for the step rather than once per change.
  EXPECT_EQ(onCard([](popup& c) { return c.version; }), v + 1);

  ruvi::onMain([&] { p->hide(); });
  // The same g that was accepted a moment ago: the hide alone made it old, so a late answer cannot
  // write into a closed card.
  p->update(g, [&] { p->aiText = "after the hide"; });
  drain();
  EXPECT_EQ(onCard([](popup& c) { return c.aiText; }), "fresh");
}

// Pieces that arrive while the main thread is busy run in one step, in order: the
// main thread's queue holds one step of the card however fast a stream comes.
TEST_F(PopupCard, PiecesArrivingTogetherRunInOneStep) {
  openPopup();
  showWord([](popup& c) { c.ai = aiStreaming; });
  const int64_t g = onCard([](popup& c) { return c.gen; });
  const int64_t v = onCard([](popup& c) { return c.version; });
  std::atomic<bool> sent{false};
  std::atomic<int> later{0};
  // Holds the main thread until the worker has handed over everything. Without it some pieces
  // could run early and the version would rise more than once.
  ruvi::postMain([&] { sent.wait(false); });
  std::thread worker([&] {
    for (int i = 0; i < 1000; i++) p->update(g, [&, i] { p->aiText += char('a' + i % 26); });
    // Posted after the pieces, so it runs behind the card's step, which was queued at the first
    // piece. It finds all 1000 characters, even though most were given after that step had been
    // queued.
    ruvi::postMain([&] { later = int(p->aiText.size()); });
    sent = true;
    sent.notify_all();
  });
  worker.join();
  drain();
  EXPECT_EQ(onCard([](popup& c) { return c.version; }), v + 1);
  EXPECT_EQ(later.load(), 1000) << "the pieces ran before what was posted after them";
  const std::string text = onCard([](popup& c) { return c.aiText; });
  ASSERT_EQ(text.size(), 1000u);
  for (int i = 0; i < 1000; i++) ASSERT_EQ(text[std::size_t(i)], char('a' + i % 26)) << i;
}

TEST_F(PopupCard, StreamingNeverShrinksTheCardNorMovesTheWindow) {
  openPopup();
  // The report note adds a line to the card; removing it later is how the test makes the content
  // shorter in the middle of the stream.
  showWord([](popup& c) {
    c.ai = aiStreaming;
    c.reportNote = "已保存到 reports/2026-12-15 03.30.00";
  });
  frame();
  const int64_t tall = onCard([](popup& c) { return c.height; });
  ASSERT_GT(tall, popupMinHeight);
  const int setBounds = native()->Count("SetBounds");
  // The content gets shorter while the stream runs: the card keeps its height.
  ruvi::onMain([&] {
    p->reportNote.clear();
    p->changed();
  });
  frame();
  frame();
  EXPECT_EQ(onCard([](popup& c) { return c.height; }), tall);
  // cardMin holds the tallest height measured while busy. It is applied to the layout, so the next
  // measurement cannot fall below it and the kept height feeds itself until the stream ends.
  EXPECT_EQ(onCard([](popup& c) { return c.cardMin; }), tall);
  // The stream ends: released on the next frame, shorter on the one after.
  ruvi::onMain([&] {
    p->ai = aiDone;
    p->changed();
  });
  frame();
  EXPECT_EQ(onCard([](popup& c) { return c.cardMin; }), 0);
  EXPECT_EQ(onCard([](popup& c) { return c.height; }), tall);
  frame();  // laid out without the minimum
  frame();  // and measured so
  EXPECT_LT(onCard([](popup& c) { return c.height; }), tall);
  // Growing, holding and shrinking all took place inside the window's fixed frame: not one move or
  // resize reached the native window.
  EXPECT_EQ(native()->Count("SetBounds"), setBounds);

  // The next capture, busy, is not held at the height of the one before, which was
  // still streaming.
  ruvi::onMain([&] {
    p->ai = aiStreaming;
    p->reportNote = "note";
    p->changed();
  });
  frame();
  frame();
  const int64_t before = onCard([](popup& c) { return c.height; });
  // showWord calls newCapture, so the size key no longer matches and the held height of the old
  // capture does not apply, although the card went from busy to busy without a pause.
  showWord([](popup& c) {
    c.ai = aiPending;
    c.reportNote.clear();
  });
  frame();
  frame();
  EXPECT_LT(onCard([](popup& c) { return c.height; }), before);
  EXPECT_LT(onCard([](popup& c) { return c.cardMin; }), before);
  // Nor is another mode of the same capture.
  ruvi::onMain([&] {
    p->reportNote = "note";
    p->changed();
  });
  frame();
  frame();
  const int64_t withNote = onCard([](popup& c) { return c.height; });
  // gen and the capture stay the same here; the mode alone changes, which is the other half of the
  // size key.
  ruvi::onMain([&] {
    p->mode = modeSentence;
    p->reportNote.clear();
    p->ai = aiNone;
    p->tr = aiPending;
    p->changed();
  });
  frame();
  frame();
  EXPECT_LT(onCard([](popup& c) { return c.height; }), withNote);
}

TEST_F(PopupCard, PassThroughFollowsTheCardEdgeMovedAndContains) {
  openPopup();
  showWord();
  frame();
  const ruvi::Rectangle b = ruvi::onMainValue([&] { return p->win->Bounds(); });
  const ui::Rect box = onCard([](popup& c) { return c.cardBox; });
  ASSERT_GT(box.W, 0);
  EXPECT_EQ(box.X, 18);
  EXPECT_EQ(box.Y, 18);
  const double left = b.X + box.X, top = b.Y + box.Y;
  native()->ClearCalls();
  // Moves the pointer and returns whether the window now lets the mouse through. The counts
  // between the calls show which moves reached the native window.
  auto pass = [&](double x, double y) {
    ruvi::onMain([&] { p->updatePassThrough(x, y); });
    return native()->ignoreMouse;
  };
  // show already left the window passing the mouse through, so a pointer outside the card changes
  // nothing and no call is made. Since pointer moves are frequent, a call goes out only when the
  // answer changes.
  EXPECT_TRUE(pass(left - 5, top + 10));
  EXPECT_EQ(native()->Count("SetIgnoreMouseEvents"), 0);
  EXPECT_FALSE(pass(left + 5, top + 10));
  EXPECT_FALSE(pass(left + 50, top + 20));
  EXPECT_EQ(native()->Count("SetIgnoreMouseEvents"), 1);
  EXPECT_TRUE(pass(left + 5, top + box.H + 3));
  EXPECT_EQ(native()->Count("SetIgnoreMouseEvents"), 2);

  ruvi::onMain([&] {
    // The margin is inclusive on each side: exactly 24 points away still counts as on the card,
    // 24.1 does not.
    EXPECT_TRUE(p->cardContains(left - 24, top + 10, 24));
    EXPECT_FALSE(p->cardContains(left - 24.1, top + 10, 24));
    EXPECT_TRUE(p->cardContains(left + box.W + 24, top + box.H + 24, 24));
    EXPECT_FALSE(p->cardContains(left + 10, top + box.H + 24.1, 24));
  });

  struct drag {
    int dx, dy;
    bool moved;
  };
  // More than 2 points along either axis counts as a move. The axes are judged apart: (2, 2) is
  // about 2.8 points away and still does not count. Each step starts from the original bounds, so
  // the shifts do not add up.
  for (const drag d : {drag{2, 0, false}, drag{0, -2, false}, drag{3, 0, true}, drag{0, -3, true}, drag{2, 2, false}}) {
    ruvi::onMain([&] {
      p->win->SetBounds({b.X + d.dx, b.Y + d.dy, b.Width, b.Height});
      EXPECT_EQ(p->moved(), d.moved) << d.dx << "," << d.dy;
    });
  }
  ruvi::onMain([&] {
    p->hide();
    // The window is still at the last shifted position, but a hidden card does not count as moved.
    EXPECT_FALSE(p->moved());
  });
}

TEST_F(PopupCard, MessageCardShowsOnlyTheWarning) {
  openPopup();
  ruvi::onMain([&] {
    p->newCapture();
    p->gen++;
    p->message = "没有取到词：没有可读的文字";
    p->show(300, 200, {});
    p->changed();
  });
  frame();
  // A message has no capture to act on, so the controls that need one are absent rather than
  // disabled.
  EXPECT_FALSE(has("pin"));
  EXPECT_FALSE(has("more"));
  EXPECT_FALSE(has(std::string("mode-单词")));
  ruvi::onMain([&] {
    ui::node* t = textNode("没有取到词：没有可读的文字");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->ts.color, paletteFor(ui::Theme{}).text);
  });
}

TEST_F(PopupCard, BodyIsKeyedByGenerationAndTheCardSitsNextToTheWord) {
  openPopup();
  showWord();
  const int64_t g = onCard([](popup& c) { return c.gen; });
  EXPECT_TRUE(has(bodyKey{g}));
  EXPECT_TRUE(has(tabsKey{onCard([](popup& c) { return c.capID; })}));
  frame();
  const ui::Rect below = onCard([](popup& c) { return c.cardBox; });
  EXPECT_EQ(below.Y, 18);
  // Near the bottom of the screen the card opens above: its bottom at the window's.
  ruvi::onMain([&] {
    p->hide();
    // A word ending at 858 with the pointer inside it leaves too little room below. The card's
    // bottom edge then lies at 840 - 6 = 834, and the window ends one margin lower.
    p->capture.WordRect = {290, 840, 80, 18};
    p->show(300, 845, p->capture.WordRect);
    p->changed();
  });
  followWindow();
  frame();
  ASSERT_TRUE(onCard([](popup& c) { return c.place.above; }));
  const ui::Rect above = onCard([](popup& c) { return c.cardBox; });
  // In a window taller than the card, the card must sit at the bottom when it opens above; placed
  // at the top it would leave a gap between itself and the word.
  EXPECT_NEAR(above.Y + above.H, native()->bounds.Height - 18, 0.5);
  EXPECT_EQ(native()->bounds.Y + native()->bounds.Height - 18, 840 - 6);
}

TEST_F(PopupCard, TabsFollowTheCaptureAndQueueTheirCallbacks) {
  openPopup();
  std::vector<int> modes, kinds;
  std::vector<int> buildDepth;
  ruvi::onMain([&] {
    p->onMode = [&](int m) {
      modes.push_back(m);
      // The engine's build depth at the time of the call. A 0 below shows that the callback ran
      // after the pass: it may change the record, which must not happen while the view is reading
      // it.
      buildDepth.push_back(eng().building);
    };
    p->onWriteKind = [&](int k) { kinds.push_back(k); };
  });
  showWord();
  // The paragraph is the sentence: its tab is disabled and quiet.
  EXPECT_FALSE(disabled(std::string("mode-单词")));
  EXPECT_FALSE(disabled(std::string("mode-句子")));
  // A paragraph equal to the sentence would give the same translation twice, so its tab offers
  // nothing new.
  EXPECT_TRUE(disabled(std::string("mode-段落")));
  ruvi::onMain([&] {
    ui::node* t = textNode("段落");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->ts.color, paletteFor(ui::Theme{}).tertiary);
  });
  clickKey(std::string("mode-单词"));  // the active tab
  clickKey(std::string("mode-段落"));  // a disabled tab
  drain();
  EXPECT_TRUE(modes.empty());
  clickKey(std::string("mode-句子"));
  drain();
  EXPECT_EQ(modes, std::vector<int>{modeSentence});
  EXPECT_EQ(buildDepth, std::vector<int>{0});

  // Showing the paragraph itself: its tab stays enabled.
  ruvi::onMain([&] {
    // The mode shown now keeps its tab enabled, even though the same capture disabled it a moment
    // ago; otherwise the active tab would look unavailable.
    p->mode = modeParagraph;
    p->changed();
  });
  frame();
  EXPECT_FALSE(disabled(std::string("mode-段落")));

  // The writing aid: two tabs, both enabled, the kind's tab active.
  ruvi::onMain([&] {
    p->newCapture();
    p->mode = modeWrite;
    p->writeKind = 1;
    p->capture = core::Capture{.Method = "AX", .AppName = "Terminal"};
    p->changed();
  });
  frame();
  EXPECT_FALSE(has(std::string("mode-单词")));
  EXPECT_FALSE(disabled(std::string("mode-翻译")));
  EXPECT_FALSE(disabled(std::string("mode-润色")));
  // Polish is already the active kind, so its click is ignored and the record below holds
  // translate's 0 alone.
  clickKey(std::string("mode-润色"));
  clickKey(std::string("mode-翻译"));
  drain();
  EXPECT_EQ(kinds, std::vector<int>{0});
}

TEST_F(PopupCard, PinShowsCloseAndCloseHides) {
  openPopup();
  showWord();
  EXPECT_FALSE(has("close"));
  clickKey("pin");
  frame();
  EXPECT_TRUE(onCard([](popup& c) { return c.pinned; }));
  ASSERT_TRUE(has("close"));
  clickKey("pin");
  frame();
  EXPECT_FALSE(onCard([](popup& c) { return c.pinned; }));
  EXPECT_FALSE(has("close"));
  clickKey("pin");
  frame();
  const int64_t g = onCard([](popup& c) { return c.gen; });
  clickKey("close");
  drain();
  EXPECT_FALSE(onCard([](popup& c) { return c.visible; }));
  // Closing also clears the pin, so the next lookup starts unpinned, and it raises gen by one like
  // any other hide.
  EXPECT_FALSE(onCard([](popup& c) { return c.pinned; }));
  EXPECT_EQ(onCard([](popup& c) { return c.gen; }), g + 1);
}

TEST_F(PopupCard, ReplaceAndCopyNeedADoneResult) {
  openPopup();
  struct tc {
    popupMode mode;
    aiState tr;
    bool replaceSet;
    bool wantReplace, wantCopy;
  };
  // Replace needs the writing aid, a finished result and a callback, all three; copy needs a
  // finished result in any mode but word. tr is done in the last row too, yet word mode offers
  // neither.
  const tc cases[] = {
      {modeWrite, aiDone, true, true, true},     {modeWrite, aiDone, false, false, true},
      {modeWrite, aiPending, true, false, false}, {modeWrite, aiFailed, true, false, false},
      {modeSentence, aiDone, true, false, true}, {modeSentence, aiStreaming, true, false, false},
      {modeWord, aiDone, true, false, false},
  };
  for (const tc& t : cases) {
    showWord([&](popup& c) {
      c.mode = t.mode;
      c.tr = t.tr;
      c.trText = "幂等的操作";
      c.onReplace = t.replaceSet ? std::function<void()>([] {}) : nullptr;
    });
    SCOPED_TRACE(::testing::Message() << "mode " << t.mode << " tr " << t.tr);
    EXPECT_EQ(has("replace"), t.wantReplace);
    EXPECT_EQ(has("copy"), t.wantCopy);
  }
}

TEST_F(PopupCard, CopyWritesTheTranslationAndSaysSoAtOnce) {
  openPopup();
  int replaced = 0;
  showWord([&](popup& c) {
    c.mode = modeSentence;
    c.tr = aiDone;
    c.trText = "一个幂等的操作。";
    c.onReplace = [&] { replaced++; };
  });
  auto label = [&] {
    return ruvi::onMainValue([&] {
      ui::node* n = findNode("copy");
      return n ? n->label : std::string("<none>");
    });
  };
  EXPECT_EQ(label(), "复制译文");
  const int64_t v = onCard([](popup& c) { return c.version; });
  // No drain before the checks: the clipboard is written within the click, and the label changes
  // because copied is set and the version raised in the same step.
  clickKey("copy");
  EXPECT_EQ(clipboardText(), "一个幂等的操作。");
  EXPECT_EQ(label(), "已复制");
  EXPECT_GT(onCard([](popup& c) { return c.version; }), v);
  // Puts another text on the clipboard, so the second click must really write again; a button that
  // went quiet once it said "copied" would leave this text there.
  ruvi::onMain([] { (void)ruvi::Clipboard.WriteText("something else"); });
  clickKey("copy");
  EXPECT_EQ(clipboardText(), "一个幂等的操作。");
  EXPECT_EQ(label(), "已复制");
  EXPECT_EQ(replaced, 0);

  // The writing aid: "复制" and replace, queued.
  showWord([&](popup& c) {
    c.mode = modeWrite;
    c.tr = aiDone;
    c.copied = false;
    c.onReplace = [&] { replaced++; };
  });
  EXPECT_EQ(label(), "复制");
  clickKey("replace");
  drain();
  EXPECT_EQ(replaced, 1);
}

TEST_F(PopupCard, MoreMenuItemsFollowTheModeAndRecord) {
  openPopup();
  int settings = 0, reports = 0, vocab = 0;
  struct item {
    std::string label;
    bool enabled;
    bool operator==(const item&) const = default;
  };
  // Opens the menu, lists its items without separators, whose label is empty, and leaves it open,
  // so a chooseMenuItem that follows picks from this same menu.
  auto items = [&] {
    clickKey("more");
    std::vector<item> out;
    for (const auto& m : menuItems())
      if (!m.Label.empty()) out.push_back({m.Label, m.Enabled});
    return out;
  };
  auto choose = [&](std::string_view label) {
    clickKey("more");
    EXPECT_TRUE(chooseMenuItem(label)) << label;
    drain();
  };

  showWord([&](popup& c) { c.onOpenVocab = [&] { vocab++; }; });
  // The two missing callbacks behave differently: without onReport the item is disabled, while the
  // settings item stays enabled and does nothing when chosen.
  EXPECT_EQ(items(), (std::vector<item>{{"复制单词", true},
                                        {"复制所在的句子", true},
                                        {"打开生词本", true},
                                        {"结果不对…", false},
                                        {"设置…", true}}));
  ASSERT_TRUE(chooseMenuItem("设置…"));  // no callback: nothing happens
  drain();
  choose("复制所在的句子");
  EXPECT_EQ(clipboardText(), "An idempotent operation.");
  choose("复制单词");
  EXPECT_EQ(clipboardText(), "idempotent");
  choose("打开生词本");
  EXPECT_EQ(vocab, 1);

  // Neither sentence nor line: the menu starts with the word and the book.
  showWord([&](popup& c) {
    c.capture.Sentence = c.capture.Line = " ";
    c.onOpenVocab = [&] { vocab++; };
    c.onReport = [&] { reports++; };
    c.onSettings = [&] { settings++; };
  });
  EXPECT_EQ(items(), (std::vector<item>{{"复制单词", true},
                                        {"打开生词本", true},
                                        {"结果不对…", true},
                                        {"设置…", true}}));
  ASSERT_TRUE(chooseMenuItem("结果不对…"));
  drain();
  EXPECT_EQ(reports, 1);
  choose("设置…");
  EXPECT_EQ(settings, 1);

  // A translation mode; a saved report disables another one.
  showWord([&](popup& c) {
    c.mode = modeParagraph;
    c.source = "The whole paragraph.";
    // A note from a saved report means this result has been reported, so the item is disabled
    // until a new result clears the note.
    c.reportNote = "已保存";
  });
  EXPECT_EQ(items(), (std::vector<item>{{"复制原文", true}, {"结果不对…", false}, {"设置…", true}}));
  ASSERT_TRUE(chooseMenuItem("复制原文"));
  EXPECT_EQ(clipboardText(), "The whole paragraph.");
}

TEST_F(PopupCard, OnlyTheFirstFrameOfANewCaptureSkipsAnimations) {
  openPopup();
  showWord();
  frame();
  auto colour = [&](std::string_view text) {
    return ruvi::onMainValue([&] {
      ui::node* t = textNode(text);
      EXPECT_NE(t, nullptr) << text;
      return t ? t->ts.color : ui::Color{};
    });
  };
  const palette light = paletteFor(ui::Theme{});
  EXPECT_EQ(colour("单词"), light.text);
  // Another mode of the same capture: the tab colours move over 120 ms.
  ruvi::onMain([&] {
    p->mode = modeSentence;
    p->changed();
  });
  frame();
  // Checked one frame after the change, while the colour is still on its way; the 200 ms that
  // follow outlast the transition.
  EXPECT_NE(colour("句子"), light.text);
  run(200ms);
  EXPECT_EQ(colour("句子"), light.text);
  // A new capture shows its final layout at once.
  showWord();
  // The card goes from sentence back to word, so both tab colours change; with animations running,
  // this first frame would show neither at its final value.
  EXPECT_EQ(colour("单词"), light.text);
  EXPECT_EQ(colour("句子"), light.secondary);
}

// Scales each colour channel by its alpha, rounded to the nearest step, and leaves alpha as it is.
// At alpha 10 the straight values 126 and 130 both become 5, and at alpha 0 every colour becomes
// 0, so pixels that composite alike compare equal.
viewtest::capturedFrame premultipliedFrame(viewtest::capturedFrame f) {
  for (size_t i = 0; i + 3 < f.rgba.size(); i += 4)
    for (size_t k = 0; k < 3; k++) f.rgba[i + k] = uint8_t((f.rgba[i + k] * f.rgba[i + 3] + 127) / 255);
  return f;
}

// The three card goldens on a small display (so the windows stay small), at scale 1
// and 2, light and dark, each drawn again through the software GPU.
class PopupGolden : public PopupCard {
 protected:
  // The display list belongs to the shared backend; it is kept here so that TearDown can put it
  // back for the suites that follow.
  std::vector<ruvi::platform::Display> savedDisplays;
  void SetUp() override {
    PopupCard::SetUp();
    ruvi::onMain([&] {
      savedDisplays = Be()->screen().displays;
      ruvi::platform::Display d = savedDisplays.at(0);
      d.Bounds = {0, 0, 1000, 320};
      // The work area ends at 25 + 295 = 320. For a word ending at 68 this leaves 320 - 68 - 50 =
      // 202 points below, which limits the card and so the size of the images.
      d.WorkArea = {0, 25, 1000, 295};
      Be()->screen().displays = {d};
    });
  }
  void TearDown() override {
    ruvi::onMain([&] { Be()->screen().displays = savedDisplays; });
    PopupCard::TearDown();
  }
  void check(const std::string& scene, const std::function<void(popup&)>& fill);
};

// Sentence and paragraph are equal on purpose: the images then include the paragraph tab in its
// disabled look.
const core::Capture kGoldenWord{.Token = "idempotent",
                                .Line = "An idempotent operation can be repeated safely.",
                                .Sentence = "An idempotent operation can be repeated safely.",
                                .Paragraph = "An idempotent operation can be repeated safely.",
                                .Method = "AX",
                                .AppName = "Notes",
                                .Lang = "en",
                                .WordRect = {290, 50, 80, 18}};

// Draws the card that fill makes, light and dark at scale 1 and 2, on the CPU
// against popup-<name>-<appearance>-<scale>x.png and again on the software GPU.
void PopupGolden::check(const std::string& scene, const std::function<void(popup&)>& fill) {
  init();
  for (bool dark : {false, true})
    for (double scale : {1.0, 2.0}) {
      const std::string name = fmt::format("popup-{}-{}-{}x", scene, dark ? "dark" : "light", int(scale));
      SCOPED_TRACE(name);
      // Filled by the CPU pass and read by the GPU pass of the same appearance and scale, so the
      // CPU renderer has to come first in the list.
      viewtest::capturedFrame cpu;
      for (bool gpu : viewtest::renderers()) {
        openPopup({.scale = scale, .dark = dark, .gpu = gpu});
        // fill both sets the record and calls show, so each case chooses its own pointer and word
        // and can change the display before the placement is computed.
        ruvi::onMain([&] {
          p->newCapture();
          p->gen++;
          fill(*p);
          p->changed();
        });
        followWindow();
        advance(400ms);  // the tab highlight settled
        frame();
        frame();
        // The reveal timer is a fake that nothing fires here, so full opacity proves that the
        // frames themselves revealed the card. A transparent window would mean the image was taken
        // too early.
        EXPECT_EQ(native()->opacity, 1);
        if (!gpu) {
          cpu = cpuFrame();
          expectGolden(name, cpu);
        } else {
          // A slow build may skip a frame to catch up with the display: draw until one
          // went through the GPU path.
          const auto onGPU = [&] { return ruvi::onMainValue([&] { return host->framePath().rfind("drawn on the GPU", 0) == 0; }); };
          // changed raises the version on each try, so that there is something to draw; after 20
          // tries the check below fails and reports the path last taken.
          for (int i = 0; i < 20 && !onGPU(); i++) {
            ruvi::onMain([&] { p->changed(); });
            frame();
          }
          EXPECT_TRUE(onGPU()) << ruvi::onMainValue([&] { return host->framePath(); });
          // Compared as they composite: the card's shadow and rounded edges lie over
          // the transparent margin, where one step of alpha moves the straight
          // colour by several.
          EXPECT_EQ(viewtest::differingChannels(premultipliedFrame(gpuFrame()), premultipliedFrame(cpu)), 0);
        }
        // Destroyed directly, because a close request would only hide the card while quitting is
        // false. Each round then starts with a window of its own scale and appearance.
        ruvi::onMain([&] { w->destroy(); });
        p.reset();
      }
    }
}

TEST_F(PopupGolden, MessageCard) {
  check("message", [](popup& c) {
    c.message = "没有取到词：这里没有可以读取的文字";
    c.show(100, 60, {});
  });
}

TEST_F(PopupGolden, WordCardPinned) {
  check("word-pinned", [](popup& c) {
    c.capture = kGoldenWord;
    c.trTgt = "zh-Hans";
    c.elapsed = 120;
    c.pinned = true;
    c.show(300, 58, kGoldenWord.WordRect);
  });
}

TEST_F(PopupGolden, SentenceCardAboveTheWord) {
  check("sentence-above", [](popup& c) {
    c.capture = kGoldenWord;
    // The word ends at 280 and the work area at 320, so the room below is 320 - 280 - 50 = -10,
    // against 262 - 75 = 187 above: the card opens upwards, limited to 187 points.
    c.capture.WordRect = {290, 262, 80, 18};
    c.mode = modeSentence;
    c.source = kGoldenWord.Sentence;
    c.trSrc = "en";
    c.trTgt = "zh-Hans";
    c.tr = aiDone;
    c.trText = "幂等的操作可以安全地重复执行。";
    c.trProvider = "DeepL";
    c.elapsed = 86;
    c.show(300, 270, c.capture.WordRect);
    EXPECT_TRUE(c.place.above);
  });
}

// A screen tall enough for the whole word card (main thread).
void tallScreen() {
  // Must run before show, which takes the work area into the placement. The area now ends at 720
  // and leaves 720 - 68 - 50 = 602 points under the word, enough for the card's full 520. TearDown
  // restores the displays.
  ruvi::platform::Display d = Be()->screen().displays.at(0);
  d.Bounds = {0, 0, 1000, 720};
  d.WorkArea = {0, 25, 1000, 695};
  Be()->screen().displays = {d};
}

TEST_F(PopupGolden, FullWordCard) {
  check("word-full", [](popup& c) {
    tallScreen();
    c.capture = kGoldenWord;
    c.trTgt = "zh-Hans";
    c.elapsed = 120;
    c.dictUsed = true;
    core::Entry e;
    e.Word = "idempotent";
    e.Phonetic = "ˈaɪdəmpoʊtənt";
    e.Senses = {"adj. [数] 幂等的", "n. 幂等元"};
    e.Tags = {"ky", "cet6"};
    c.dict.Main = e;
    c.vocabWord = "idempotent";
    c.lookups = 2;
    // Still streaming, though all three labelled lines are there: the image shows a busy card with
    // its sentence line already under the sentence.
    c.ai = aiStreaming;
    c.aiText = "MEANING: 幂等的\nEXPLAIN: 重复执行多次与执行一次结果相同。\nSENTENCE: 幂等的操作可以安全地重复执行。";
    c.ctxTrOn = true;
    c.canAsk = true;
    c.followUps = {{"近义词辨析", "q", "repeatable 只说能重复。", aiDone},
                   {"更多例句", "q", "PUT requests should be idempotent.", aiStreaming}};
    c.show(300, 58, kGoldenWord.WordRect);
  });
}

TEST_F(PopupGolden, SentenceCardWithWordMeaning) {
  check("sentence-meaning", [](popup& c) {
    tallScreen();
    c.capture = kGoldenWord;
    c.mode = modeSentence;
    c.source = kGoldenWord.Sentence;
    c.trSrc = "en";
    c.trTgt = "zh-Hans";
    c.tr = aiDone;
    c.trText = "幂等的操作可以安全地重复执行。";
    c.trProvider = "DeepL";
    c.ai = aiDone;
    // With a meaning line present, the box under the translation shows the model's meaning and
    // explanation; no dictionary entry is set.
    c.aiText = "MEANING: 幂等的\nEXPLAIN: 重复执行结果不变";
    c.elapsed = 86;
    c.show(300, 58, kGoldenWord.WordRect);
  });
}

TEST_F(PopupGolden, PolishDone) {
  check("polish-done", [](popup& c) {
    tallScreen();
    c.capture = kGoldenWord;
    c.capture.Method = "AX";
    c.mode = modeWrite;
    c.writeKind = 1;
    c.source = "this operation are idempotent so retry is safe";
    c.trSrc = "en";
    // Source and target are the same language, as polishing keeps it, so the top bar names one
    // language without an arrow.
    c.trTgt = "en";
    c.tr = aiDone;
    c.trText = "This operation is idempotent, so retrying it is safe.";
    c.onReplace = [] {};
    c.show(300, 58, kGoldenWord.WordRect);
  });
}

TEST_F(PopupGolden, FailedExplanation) {
  check("explain-failed", [](popup& c) {
    tallScreen();
    c.capture = kGoldenWord;
    c.trTgt = "zh-Hans";
    c.elapsed = 120;
    c.ai = aiFailed;
    // Shorter than the 160 characters a failure may take, so the image shows the whole message
    // after its prefix.
    c.aiText = "HTTP 401: invalid x-api-key";
    c.show(300, 58, kGoldenWord.WordRect);
  });
}

}  // namespace
}  // namespace zindrel

namespace zindrel {
namespace {

TEST(PopupWords, FindWordPrefersABoundedOccurrence) {
  struct tc {
    const char* text;
    const char* word;
    int want;
  };
  // Results are indexes in code points, not bytes: "cat" in "我的cat很乖" is at 2, though it starts at
  // byte 6. In "concat cat" the bounded word at 7 beats the earlier match at 3; in "concat" the
  // match at 3 is all there is and is taken.
  const tc cases[] = {
      {"Cat naps", "Cat", 0},
      {"Cat naps", "cat", 0},
      {"concat cat", "cat", 7},
      {"concat", "cat", 3},
      {"我的cat很乖", "cat", 2},
      {"中ok文", "ok", 1},
      {"cats cat", "cat", 5},       // followed by a Latin letter: not bounded
      {"cat1 cat", "cat", 5},       // followed by a digit: not bounded
      {"cat٣ cat", "cat", 5},       // Arabic-Indic digit: a word character
      {"cat１ cat", "cat", 5},      // full-width digit: a word character too
      {"cat, cat", "cat", 0},       // punctuation bounds
      {"cat猫 cat", "cat", 0},      // a CJK character bounds
      {"ÉCOLE école", "école", 0},  // case folds beyond ASCII
      {"abc", "", -1},
      {"ab", "abc", -1},
      {"dog", "cat", -1},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(std::string(c.word) + " in " + c.text);
    EXPECT_EQ(findWord(base::utf8::Decode(c.text), base::utf8::Decode(c.word)), c.want);
  }
  EXPECT_TRUE(isWideRune(U'猫'));
  EXPECT_TRUE(isWideRune(U'ね'));
  EXPECT_TRUE(isWideRune(U'カ'));
  EXPECT_TRUE(isWideRune(U'한'));
  EXPECT_FALSE(isWideRune(U'a'));
  EXPECT_FALSE(isWordRune(U'猫'));
  EXPECT_TRUE(isWordRune(U'é'));
  // An underscore is neither letter nor digit, so it bounds a word: by this rule "cat" stands on
  // boundaries in "cat_nap".
  EXPECT_FALSE(isWordRune(U'_'));
}

TEST(PopupWords, HighlightSpansMarkTheWord) {
  const palette p = paletteFor(ui::Theme{});
  const auto plain = highlightSpans("no such word", "cat", p);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].Text, "no such word");
  EXPECT_EQ(plain[0].Weight, 0);
  EXPECT_EQ(plain[0].Background, ui::Color{});

  // The match ignores case, but the spans are cut from the text itself, so "Cat" keeps its
  // capital; joined together, the three spans give the text back unchanged.
  const auto spans = highlightSpans("我的Cat很乖", "cat", p);
  ASSERT_EQ(spans.size(), 3u);
  EXPECT_EQ(spans[0].Text, "我的");
  EXPECT_EQ(spans[1].Text, "Cat");
  EXPECT_EQ(spans[2].Text, "很乖");
  EXPECT_EQ(spans[1].Weight, 650);
  EXPECT_EQ(spans[1].Color, p.text);
  EXPECT_EQ(spans[1].Background, p.highlight);
  EXPECT_EQ(spans[1].Radius, 3);
  // The neighbours carry no weight or background of their own and so take the look of the
  // surrounding text.
  for (const auto* s : {&spans[0], &spans[2]}) {
    EXPECT_EQ(s->Weight, 0);
    EXPECT_EQ(s->Background, ui::Color{});
  }
}

TEST(PopupWords, ExamTagsAndCuts) {
  EXPECT_EQ(examTag("zk"), "中考");
  EXPECT_EQ(examTag("gk"), "高考");
  EXPECT_EQ(examTag("ky"), "考研");
  EXPECT_EQ(examTag("cet4"), "CET4");
  const std::string han160 = repeated("错", 160);
  // Exactly at the limit nothing is cut and no ellipsis is added. The ellipsis comes on top of the
  // limit, so a cut text is one character longer than the number given.
  EXPECT_EQ(cutRunes(han160, 160), han160);
  EXPECT_EQ(cutRunes(han160 + "误", 160), han160 + "…");
  EXPECT_EQ(cutRunes("", 3), "");
}

}  // namespace
}  // namespace zindrel
