/*
 * Checks the review round at two levels: helpers and state methods called directly on a view, and
 * the same page driven by keys and clicks in a window. The direct tests fill a Book, make words
 * due by adding them with a count of 2, enter through goTo("review") and then compare done, due
 * and the book's statistics. The window tests share helpers that send input, run a frame and then
 * read either the view's state or the texts in the node tree. The golden tests reuse that window
 * and bring the page into one named state each.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "app/views_test.hpp"
#include "app/vocab_view.hpp"
#include "app/vocab_view_test.hpp"

namespace zindrel {
namespace {

using namespace std::chrono_literals;
using vocabtest::Book;
using vocabtest::Words;
using ReviewStrings = std::vector<std::string>;
using Previews = std::array<std::string, 3>;

TEST(VocabReviewTexts, UntilText) {
  // The cases sit on the edges: zero and past times, half a minute, and durations just under an
  // hour or a day, which keep the smaller unit even when they round up to a full larger one.
  const std::pair<std::int64_t, std::string> cases[] = {
      {0, "现在"},
      {-5 * core::kSecond, "现在"},
      {29 * core::kSecond, "0 分钟后"},
      {30 * core::kSecond, "1 分钟后"},
      {59 * core::kMinute + 40 * core::kSecond, "60 分钟后"},
      {core::kHour, "1 小时后"},
      {23 * core::kHour + 40 * core::kMinute, "24 小时后"},
      {24 * core::kHour, "1 天后"},
      {36 * core::kHour, "2 天后"},
  };
  for (const auto& [d, text] : cases) EXPECT_EQ(untilText(d), text) << d;
}

// A word recorded with its form, sentence, application and meanings.
void recordIn(Book& b, std::string_view word, std::string_view surface, std::string_view sentence,
              std::string_view app = "", std::string_view meaning = "", std::string_view here = "") {
  // Moving the clock first gives each record a moment of its own.
  b.clock.Advance(core::kMinute);
  core::Lookup l;
  l.Surface = surface;
  l.Sentence = sentence;
  l.App = app;
  // here is the meaning in this one sentence and belongs to the lookup, while meaning goes to the
  // entry as a whole.
  l.Meaning = here;
  b.vocab->Record("en", word, "", meaning, l);
}

TEST(VocabReviewCard, PreviewsOfANewWordAndOfOneAnsweredOnce) {
  Book b;
  b.Add("apple", 2);
  auto v = b.View("overview");
  v->goTo("review");
  ASSERT_NE(v->current(), nullptr);
  EXPECT_EQ(gradePreviews(*v->current(), b.vocab->Now()), (Previews{"10 分钟后", "12 小时后", "1 天后"}));
  v->grade(core::GradeGood);
  EXPECT_EQ(v->current(), nullptr);
  // The good answer put the word one day ahead, as previewed above, so a full day makes it due
  // again.
  b.clock.Advance(24 * core::kHour);
  // goTo() starts a round only when it comes from another page, so this detour is what fetches the
  // new due list.
  v->goTo("overview");
  v->goTo("review");
  ASSERT_NE(v->current(), nullptr);
  const auto p = gradePreviews(*v->current(), b.vocab->Now());
  EXPECT_EQ(p[1], "1 天后");
  EXPECT_EQ(p[2], "3 天后");
}

TEST(VocabReviewCard, SourceLine) {
  // In POSIX notation CST-8 lies eight hours east of UTC. The date is worked out in local time, so
  // the zone has to be fixed.
  core::storetest::ScopedTZ tz("CST-8");
  core::VocabEntry e;
  e.Word = "apple";
  e.Count = 3;
  EXPECT_EQ(sourceLine(e), "查过 3 次");
  core::Lookup l;
  l.Time = core::Time::LocalDate(2027, 3, 7, 10, 0, 0);
  e.Count = 2;
  e.Lookups = {l};
  EXPECT_EQ(sourceLine(e), "3月7日 · 查过 2 次");
  e.Lookups[0].App = "Terminal";
  EXPECT_EQ(sourceLine(e), "Terminal · 3月7日 · 查过 2 次");
}

TEST(VocabReviewRound, ForgottenCardsComeBackAsTheRoundBeganThem) {
  Book b;
  for (const char* w : {"apple", "pear", "plum"}) b.Add(w, 2);
  auto v = b.View("overview");
  v->goTo("review");
  v->grade(core::GradeGood);
  v->grade(core::GradeGood);
  // Taken as a copy, because the grade that follows appends to due and may move what current()
  // points to.
  const core::VocabEntry before = *v->current();
  v->grade(core::GradeAgain);
  ASSERT_EQ(v->due.size(), 4u);
  ASSERT_NE(v->current(), nullptr);
  EXPECT_EQ(v->done, 3);
  EXPECT_EQ(*v->current(), before);
  // The book moved on; the round's copy did not.
  EXPECT_EQ(v->current()->Reviews, 0);
  // Forgotten again and again, it keeps coming back.
  v->grade(core::GradeAgain);
  v->grade(core::GradeAgain);
  // Three cards plus one more plum for each of the three forgotten answers make six, and with done
  // at 5 one plum is still waiting.
  EXPECT_EQ(Words(v->due), (ReviewStrings{"apple", "pear", "plum", "plum", "plum", "plum"}));
  EXPECT_EQ(v->done, 5);
  // Two good and three forgotten answers: every answer counts, including those for the same word.
  EXPECT_EQ(b.vocab->Stats().Days.back().Reviews, 5);
}

TEST(VocabReviewRound, KnownAndDeletedWordsAdvanceWithoutAReview) {
  Book b;
  for (const char* w : {"apple", "pear", "plum"}) b.Add(w, 2);
  auto v = b.View("overview");
  v->goTo("review");
  // Set by hand to show that moving on turns the next card back into a question.
  v->revealed = true;
  v->known();
  EXPECT_EQ(v->done, 1);
  EXPECT_FALSE(v->revealed);
  EXPECT_EQ(b.vocab->Stats().Days.back().Reviews, 0);
  EXPECT_EQ(b.vocab->Stats().Known, 1);
  EXPECT_EQ(v->due.size(), 3u);

  // pear is the current card at this point, so the book loses the word while the round still holds
  // it.
  b.vocab->Delete("en", "pear");
  const auto book = b.vocab->All();
  v->grade(core::GradeAgain);  // re-queued all the same: the round's cards are copies
  EXPECT_EQ(v->done, 2);
  EXPECT_EQ(b.vocab->All(), book);
  EXPECT_EQ(b.vocab->Stats().Days.back().Reviews, 0);
  b.vocab->Delete("en", "plum");
  // The round is now apple, pear, plum, pear with done at 2. These two calls pass the deleted plum
  // and the re-queued pear, which leaves only apple in the book.
  v->known();
  v->known();
  EXPECT_EQ(v->done, 4);
  EXPECT_EQ(v->due.size(), 4u);
  EXPECT_EQ(b.vocab->Len(), 1);
  // Nothing past the end.
  v->grade(core::GradeGood);
  v->known();
  EXPECT_EQ(v->done, 4);
}

// The review page in a window, over a book of its own.
class ReviewWindow : public vocabtest::bookWindow {
 protected:
  void openReview(Book& b, viewtest::viewOptions o = {.width = 860, .height = 600}) {
    openOver(b, o, [](vocabView& x) { x.goTo("review"); });
    frame();
  }
  // Siblings are walked in the loop and children by recursion. Each span is added as a text of its
  // own, so a sentence made of spans is found only in its pieces.
  static void reviewTexts(const ui::node* n, ReviewStrings& out) {
    for (; n; n = n->next) {
      if (n->kind == ui::kindText && !n->text.empty()) out.push_back(n->text);
      for (const auto& s : n->spans) out.push_back(s.Text);
      reviewTexts(n->first, out);
    }
  }
  bool showsText(std::string_view text) {
    return onTree([&](ui::node* root) {
      ReviewStrings all;
      reviewTexts(root, all);
      // A text must match as a whole; part of a longer one does not count.
      return std::ranges::find(all, text) != all.end();
    });
  }
  template <class F>
  auto state(F&& f) {
    return ruvi::onMainValue([&] { return f(*v); });
  }
  // The known button; the sidebar's page "known" carries the same key.
  void clickKnown() {
    const ui::Rect r = ruvi::onMainValue([&] {
      ui::node* n = findNodeIf([](const ui::node& n) { return n.key == ui::Key("known") && n.label == "认识了，不再复习"; });
      // A missing button gives an empty rectangle, which the assertion below turns into a failure
      // instead of a click at the origin.
      return n ? n->Bounds() : ui::Rect{};
    });
    ASSERT_GT(r.W, 0);
    click(r.X + r.W / 2, r.Y + r.H / 2);
  }
  void press(ruvi::platform::Key k) {
    sendKey(k);
    frame();
  }
};

constexpr ruvi::platform::Key kReviewH = ruvi::platform::KeyA + ('h' - 'a');

// Two due cards: "candid" with a meaning and a sentence holding it, "apple" without.
struct TwoCards : Book {
  TwoCards() {
    recordIn(*this, "candid", "candid", "She was candid about it.", "Terminal", "frank; honest");
    // The second lookup makes candid due. It is also the latest one, so the card shows this
    // sentence and this meaning.
    recordIn(*this, "candid", "candid", "He gave a candid answer.", "Terminal", "frank; honest", "直率的");
    Add("apple", 2);
  }
};

TEST_F(ReviewWindow, KeysRevealHintAndGradeOnlyInTheirState) {
  TwoCards b;
  openReview(b);
  EXPECT_TRUE(showsText("1 / 2"));
  EXPECT_TRUE(has("hint"));
  // Grade keys count only after the reveal, so this must leave the card where it is.
  press(ruvi::platform::Key0 + 1);
  EXPECT_EQ(state([](vocabView& s) { return s.done; }), 0);
  EXPECT_FALSE(state([](vocabView& s) { return s.revealed; }));

  press(kReviewH);
  EXPECT_TRUE(showsText("frank; honest"));
  EXPECT_FALSE(has("hint"));
  press(ruvi::platform::KeySpace);
  EXPECT_TRUE(state([](vocabView& s) { return s.revealed; }));
  EXPECT_TRUE(showsText("这里的意思：直率的"));
  EXPECT_TRUE(has("speak-review"));
  EXPECT_TRUE(showsText("12 小时后"));

  // Space and H change nothing once the answer shows.
  ruvi::onMain([&] { v->hinted = false; });
  press(ruvi::platform::KeySpace);
  press(kReviewH);
  EXPECT_TRUE(state([](vocabView& s) { return s.revealed && !s.hinted && s.done == 0; }));

  // Key 2 is index 1, the middle grade, so the card moves on and is not queued again.
  press(ruvi::platform::Key0 + 2);
  EXPECT_EQ(state([](vocabView& s) { return s.done; }), 1);
  EXPECT_TRUE(showsText("2 / 2"));
  EXPECT_EQ(b.vocab->Stats().Days.back().Reviews, 1);

  // apple has no meaning: no hint button, and H shows nothing.
  EXPECT_FALSE(has("hint"));
  EXPECT_TRUE(has("reveal"));
  press(kReviewH);
  EXPECT_TRUE(state([](vocabView& s) { return s.hinted; }));
  press(ruvi::platform::KeyEnter);
  EXPECT_TRUE(state([](vocabView& s) { return s.revealed; }));
}

TEST_F(ReviewWindow, CardPromptBlankAndHighlight) {
  TwoCards b;
  openReview(b);
  const auto spans = onTree([&](ui::node*) {
    std::vector<ui::Span> out;
    findNodeIf([&](const ui::node& n) {
      // Returning false keeps the search going through the whole tree. The result is the last node
      // with three spans, the shape of a sentence with a blank.
      if (n.spans.size() == 3) out = n.spans;
      return false;
    });
    return out;
  });
  ASSERT_EQ(spans.size(), 3u);
  EXPECT_EQ(spans[0].Text, "He gave a ");
  EXPECT_EQ(spans[1].Text, "\u2003\u2003\u2003\u2003");
  EXPECT_EQ(spans[1].Radius, 4);
  EXPECT_GT(spans[1].Background.A, 0);
  EXPECT_EQ(spans[2].Text, " answer.");
  EXPECT_TRUE(showsText("Terminal · 3月2日 · 查过 2 次"));

  // apple's sentences do not hold it: the sentence shows without a blank.
  clickKnown();
  frame();
  EXPECT_TRUE(showsText("sentence 2"));
  EXPECT_FALSE(showsText("\u2003\u2003\u2003\u2003"));
}

TEST_F(ReviewWindow, ANewCardSlidesInFromBelow) {
  TwoCards b;
  openReview(b);
  // Longer than the 220 ms transition, so the first card has come to rest and cannot be taken for
  // the second one moving.
  run(400ms);
  clickKnown();
  frame();
  auto moving = [&] {
    return ruvi::onMainValue([&] {
      ui::node* n = findNode("card-" + core::VocabKey("en", "apple"));
      return n && n->Transitioning();
    });
  };
  EXPECT_TRUE(moving());
  run(300ms);
  EXPECT_FALSE(moving());
}

TEST_F(ReviewWindow, SummaryOfAnEmptyAndOfAFinishedRound) {
  {
    Book b;
    b.Add("apple");  // looked up once: not due
    openReview(b);
    EXPECT_TRUE(showsText("现在没有要复习的词"));
    EXPECT_TRUE(showsText("查过两次的词、浮窗里点了书签的词会进复习，到期了托盘菜单里会提醒你。"));
    // The first window goes before its Book leaves the scope and before another is opened.
    ruvi::onMain([&] { w->destroy(); });
  }
  Book b;
  b.Add("apple", 2);
  b.Add("pear", 2);
  openReview(b);
  for (int i = 0; i < 2; i++) {
    // The grade buttons exist only after the reveal, so each card takes two clicks with a frame
    // after each.
    clickKey("reveal");
    frame();
    clickKey("grade-记得");
    frame();
  }
  EXPECT_TRUE(showsText("这一轮复习完了，共 2 个"));
  EXPECT_TRUE(showsText("今天一共复习了 2 次，已经连续学习 1 天。"));
  clickKey("to-all");
  frame();
  EXPECT_EQ(state([](vocabView& s) { return s.page; }), "all");
}

class ReviewGolden : public ReviewWindow {
 protected:
  void golden(const std::string& name, const std::function<void()>& ready) {
    // Held outside the opening function, so the book is still there when ready() runs. Each
    // opening replaces it with a fresh one.
    std::unique_ptr<TwoCards> b;
    goldenSet(
        name, {.width = 760, .height = 520},
        [&](const viewtest::viewOptions& o) {
          b = std::make_unique<TwoCards>();
          openReview(*b, o);
        },
        ready);
  }
};

TEST_F(ReviewGolden, Question) {
  golden("vocab-review-question", [] {});
}
TEST_F(ReviewGolden, HintedQuestion) {
  golden("vocab-review-hinted", [&] { clickKey("hint"); });
}
TEST_F(ReviewGolden, AnswerWithGrades) {
  golden("vocab-review-answer", [&] { clickKey("reveal"); });
}
TEST_F(ReviewGolden, Summary) {
  golden("vocab-review-summary", [&] {
    clickKnown();
    frame();
    clickKnown();
  });
}

}  // namespace
}  // namespace zindrel
