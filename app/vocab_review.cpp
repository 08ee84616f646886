// The review page of the vocabulary window: one round of cloze cards over the
// words due when it started, their grades and the round's summary.
#include <array>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "app/popup.hpp"
#include "app/vocab_view.hpp"
#include "ruvi/ui/core/window_content.hpp"

namespace zindrel {

namespace {

// The colour is a pointer to member, so the table can be constexpr while the value comes from
// whichever palette the pass is given, read as p.*g.colour. The label also goes into the grade
// button's key, so no two labels may be equal.
struct reviewGrade {
  std::string_view label;
  ui::Color palette::* colour;
};
// Indexed by core::Grade; the shortcut key of each is its index + 1.
constexpr std::array<reviewGrade, 3> kGrades{{
    {"忘了", &palette::danger},
    {"模糊", &palette::warning},
    {"记得", &palette::success},
}};

// The gap left in a question: four EM SPACEs.
constexpr std::string_view kBlank = "\u2003\u2003\u2003\u2003";
// The card searches the text from Cloze() for this mark and cuts it out by its size, so the two
// spellings must agree.
constexpr std::string_view kClozeMark = "____";

ui::Element reviewText(ui::Context& ctx, std::string_view text, float size, int weight, ui::Color colour) {
  auto t = ui::Text(ctx, text).FontSize(size).TextColor(colour);
  if (weight) t.FontWeight(weight);
  return t;
}

}  // namespace

// Shared by the window's pages and the review cards. It plays when an element appears under a new
// key, which is why both set a key that changes with their content.
ui::ElementTransition pageTransition() {
  ui::ElementTransition t;
  t.Duration = std::chrono::milliseconds(220);
  t.Colors = true;
  t.Enter = ui::Motion{.Y = 8};
  return t;
}

std::string untilText(std::int64_t d) {
  if (d <= 0) return "现在";
  // Half a unit and above rounds up.
  const auto in = [d](std::int64_t unit) { return std::llround(static_cast<double>(d) / static_cast<double>(unit)); };
  // The unit is chosen from the raw duration and rounding comes after, so 59 minutes 40 seconds
  // reads as 60 minutes and not as 1 hour. 36 hours is 1.5 days and reads as 2 days, while 29
  // seconds reads as 0 minutes.
  if (d < core::kHour) return fmt::format("{} 分钟后", in(core::kMinute));
  if (d < 24 * core::kHour) return fmt::format("{} 小时后", in(core::kHour));
  return fmt::format("{} 天后", in(24 * core::kHour));
}

// Asks Schedule() what each grade would make of the entry and words the distance from now to the
// resulting Due. The entry itself is const and stays as it is.
std::array<std::string, 3> gradePreviews(const core::VocabEntry& e, const core::Time& now) {
  std::array<std::string, 3> out;
  for (std::size_t i = 0; i < out.size(); i++)
    out[i] = untilText(e.Schedule(static_cast<core::Grade>(i), now).Due.Sub(now));
  return out;
}

// The pointer leads into due, so it holds until due grows or a new round replaces it. Null means
// that the round is over or had no card to begin with.
const core::VocabEntry* vocabView::current() const {
  if (done < 0 || done >= static_cast<std::int64_t>(due.size())) return nullptr;
  return &due[static_cast<std::size_t>(done)];
}

void vocabView::next() {
  done++;
  // The next card has to start as a question, without the answer or the hint of the one before it.
  revealed = false;
  hinted = false;
  if (win) win->Invalidate();
}

void vocabView::grade(int index) {
  const core::VocabEntry* c = current();
  if (!c || index < 0 || index >= static_cast<int>(kGrades.size())) return;
  // c points into due, so the book is told before the push_back below, which may move the vector's
  // storage.
  vocab->Review(c->Lang, c->Word, static_cast<core::Grade>(index));
  // A forgotten card comes back at the end of the round as it was when the round began.
  if (index == core::GradeAgain) due.push_back(core::VocabEntry(*c));
  // If the last of three cards is forgotten, due holds 4 by now and done becomes 3, so the round
  // goes on with the returned card.
  next();
}

void vocabView::known() {
  const core::VocabEntry* c = current();
  if (!c) return;
  // This is no review and queues nothing: the word leaves the round and the daily review count
  // stays the same.
  vocab->SetKnown(c->Lang, c->Word, true);
  next();
}

// Keys are handled before anything is built, so the same pass shows their effect. Clicks are found
// while building and reach only what is built after them and the next pass.
void vocabView::reviewPage(ui::Context& ctx, const palette& p, const core::VocabStats& stats) {
  if (!current()) {
    roundDone(ctx, p, stats);
    return;
  }
  namespace pf = ruvi::platform;
  if (!revealed) {
    const bool space = ctx.Shortcut(0, pf::KeySpace);
    // Both keys are asked before the test, so that || cannot skip the second call.
    const bool enter = ctx.Shortcut(0, pf::KeyEnter);
    if (space || enter)
      revealed = true;
    else if (ctx.Shortcut(0, pf::KeyA + ('h' - 'a')))
      hinted = true;
  } else {
    for (int i = 0; i < static_cast<int>(kGrades.size()); i++) {
      if (ctx.Shortcut(0, pf::Key0 + 1 + i)) {
        // Grading may end the round, and then current() is null and the copy below would
        // dereference it, hence the return.
        grade(i);
        return;  // the next pass shows the next card
      }
    }
  }
  // The card is a copy: grading may grow due while it is in use.
  const core::VocabEntry e = *current();

  ui::Column(ctx).Grow(1).Padding(4, 40, 28, 40).Gap(18).Children([&] {
    ui::Row(ctx).Gap(12).AlignItems(ui::AlignCenter).Children([&] {
      reviewText(ctx, "复习", 22, 700, p.text);
      // due cannot be empty here, as current() gave a card. A forgotten card raises both numbers:
      // from 2 of 3 the bar goes to 3 of 4.
      ui::Progress(ctx, static_cast<double>(done) / static_cast<double>(due.size())).Grow(1).Height(6);
      reviewText(ctx, fmt::format("{} / {}", done + 1, due.size()), 12, 0, p.secondary);
    });
    ui::Box(ctx).Grow(1);
    ui::Row(ctx).Justify(ui::AlignCenter).Children([&] { reviewCard(ctx, p, e); });
    ui::Box(ctx).Grow(1);
    if (!revealed) {
      ui::Row(ctx).Gap(10).Justify(ui::AlignCenter).Children([&] {
        if (!e.Meaning.empty() && !hinted) {
          ctx.Key("hint");
          if (ui::Button(ctx, "提示（H）").Clicked()) hinted = true;
        }
        ctx.Key("reveal");
        if (ui::PrimaryButton(ctx, "看答案（空格）").Clicked()) revealed = true;
      });
    } else {
      const auto previews = gradePreviews(e, vocab->Now());
      ui::Row(ctx).Gap(12).Justify(ui::AlignCenter).Children([&] {
        for (int i = 0; i < static_cast<int>(kGrades.size()); i++) {
          const auto& g = kGrades[static_cast<std::size_t>(i)];
          const ui::Color c = p.*g.colour;
          const std::string& preview = previews[static_cast<std::size_t>(i)];
          ctx.Key("grade-" + std::string(g.label));
          auto b = ui::ButtonBase(ctx).Width(132).PaddingY(10).Radius(10).Label(g.label);
          buttonFX(b, c.Alpha(0.12f), c.Alpha(0.22f));
          b.Children([&] {
            ui::Column(ctx).AlignItems(ui::AlignCenter).Gap(3).Children([&] {
              reviewText(ctx, fmt::format("{}  {}", g.label, i + 1), 14, 650, c);
              reviewText(ctx, preview, 11, 0, p.secondary);
            });
          });
          if (b.Clicked()) grade(i);
        }
      });
    }
    ui::Row(ctx).Justify(ui::AlignCenter).Children([&] {
      ctx.Key("known");
      auto b = ui::ButtonBase(ctx).PaddingX(8).PaddingY(3).Radius(6).Label("认识了，不再复习");
      buttonFX(b, ui::Color{}, p.fill);
      b.Children([&] { reviewText(ctx, "认识了，不再复习", 11.5f, 0, p.tertiary); });
      if (b.Clicked()) known();
    });
  });
}

void vocabView::reviewCard(ui::Context& ctx, const palette& p, const core::VocabEntry& e) {
  const core::Lookup last = e.LastLookup();
  // The key follows the word, so moving on to another word makes a new element, which slides in.
  ctx.Key("card-" + e.Key());
  auto col = ui::Column(ctx).Grow(1).MaxWidth(640).Gap(14).Padding(28, 32).Transition(pageTransition());
  card(col, p, 16);
  col.Children([&] {
    const auto [cloze, ok] = e.Cloze();
    // No position means that there is nothing to blank, either because Cloze() reported failure or
    // because its text lacks the mark.
    const std::size_t at = ok ? cloze.find(kClozeMark) : std::string::npos;
    if (!revealed && at != std::string::npos) {
      ui::Span blank;
      blank.Text = kBlank;
      blank.Background = p.accent.Alpha(0.18f);
      blank.Radius = 4;
      // The sentence is split around the mark: "He gave a ____ answer." becomes "He gave a ", the
      // tinted blank and " answer.".
      std::vector<ui::Span> spans(3);
      spans[0].Text = cloze.substr(0, at);
      spans[1] = blank;
      spans[2].Text = cloze.substr(at + kClozeMark.size());
      ui::RichText(ctx, std::move(spans)).FontSize(20).TextColor(p.text).LineHeight(1.6f);
    } else if (!last.Sentence.empty()) {
      // Serves the answer and also a question that has no blank. The form met in the sentence is
      // highlighted, or the headword if no form was recorded.
      ui::RichText(ctx, highlightSpans(last.Sentence, last.Surface.empty() ? e.Word : last.Surface, p))
          .FontSize(20)
          .TextColor(p.text)
          .LineHeight(1.6f);
    } else {
      reviewText(ctx, e.Word, 30, 700, p.text);
    }
    reviewText(ctx, sourceLine(e), 11.5f, 0, p.tertiary);
    // The H key sets hinted even for a word without a meaning, so the meaning is tested here too.
    // Once revealed, it appears below the answer instead.
    if (hinted && !revealed && !e.Meaning.empty()) {
      ui::Row(ctx).Gap(6).AlignItems(ui::AlignCenter).Children([&] {
        ui::Icon(ctx, icon("lightbulb")).FontSize(12).TextColor(p.warning);
        reviewText(ctx, e.Meaning, 13, 0, p.secondary);
      });
    }
    if (revealed) {
      ui::Box(ctx).Height(1).Background(p.separator);
      ui::Row(ctx).Gap(10).AlignItems(ui::AlignCenter).Children([&] {
        reviewText(ctx, e.Word, 26, 700, p.text);
        if (!e.Phonetic.empty()) reviewText(ctx, "/" + e.Phonetic + "/", 13, 0, p.secondary);
        speakButton(ctx, "speak-review", e.Word, e.Lang, 15, p);
      });
      if (!last.Meaning.empty()) reviewText(ctx, "这里的意思：" + last.Meaning, 15, 600, p.text);
      if (!e.Meaning.empty()) reviewText(ctx, e.Meaning, 13, 0, p.secondary).LineHeight(1.45f);
    }
  });
}

// Parts are put in front one by one, so the line reads application, date, count. An entry without
// lookups gives the count alone.
std::string sourceLine(const core::VocabEntry& e) {
  const core::Lookup last = e.LastLookup();
  std::string s = fmt::format("查过 {} 次", e.Count);
  if (!last.Time.IsZero()) s = monthDay(last.Time) + " · " + s;
  if (!last.App.empty()) s = last.App + " · " + s;
  return s;
}

void vocabView::roundDone(ui::Context& ctx, const palette& p, const core::VocabStats& stats) {
  ui::Column(ctx)
      .Grow(1)
      .AlignItems(ui::AlignCenter)
      .Justify(ui::AlignCenter)
      .Gap(10)
      .Padding(32)
      .Children([&] {
        ui::Icon(ctx, icon("circle-check")).FontSize(44).TextColor(p.success);
        std::string title, line;
        // done counts cards passed, not words: one forgotten once and then remembered adds 2, and
        // one marked as known adds 1. Zero means that nothing was due when the round started.
        if (done > 0) {
          const std::int64_t today = stats.Days.empty() ? 0 : stats.Days.back().Reviews;
          title = fmt::format("这一轮复习完了，共 {} 个", done);
          line = fmt::format("今天一共复习了 {} 次，已经连续学习 {} 天。", today, stats.Streak);
        } else {
          title = "现在没有要复习的词";
          line = "查过两次的词、浮窗里点了书签的词会进复习，到期了托盘菜单里会提醒你。";
        }
        reviewText(ctx, title, 18, 700, p.text);
        reviewText(ctx, line, 12.5f, 0, p.secondary).TextAlign(ui::AlignCenter);
        ui::Row(ctx).Gap(10).PaddingY(8).Children([&] {
          ctx.Key("to-overview");
          if (ui::Button(ctx, "回到概览").Clicked()) goTo("overview");
          ctx.Key("to-all");
          if (ui::Button(ctx, "查看全部生词").Clicked()) goTo("all");
        });
      });
}

}  // namespace zindrel
