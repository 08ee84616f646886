// The vocabulary window's word pages: the list pane with its header and rows, the
// selected entry's details and actions, and the delete and export workers.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "app/main.hpp"
#include "app/popup.hpp"
#include "app/vocab_view.hpp"
#include "base/home.hpp"
#include "base/files/replace.hpp"
#include "base/log.hpp"
#include "internal/core/review.hpp"
#include "ruvi/dialog.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/shell.hpp"
#include "ruvi/ui/core/window_content.hpp"

namespace zindrel {

namespace {

// The selected row's word and pill text. listRow and statusPill switch to the whites together,
// because the palette's colours are picked for an unselected background.
constexpr ui::Color kWhite = ui::RGBA(255, 255, 255, 255);
constexpr ui::Color kWhiteSoft = ui::RGBA(255, 255, 255, 199);  // a selected row's other texts

// A weight of 0 leaves the font weight unset. The element is returned so that callers can go on
// chaining layout calls on it.
ui::Element textOf(ui::Context& ctx, std::string_view text, float size, ui::Color colour, int weight = 0) {
  auto t = ui::Text(ctx, text).FontSize(size).TextColor(colour);
  if (weight) t.FontWeight(weight);
  return t;
}

// The meaning a row shows: where the word was last met, else the dictionary's.
std::string rowMeaning(const core::VocabEntry& e) {
  // For "lucid", met as "清醒的" in its newest sentence, the row shows that and not the dictionary's
  // "adj. 清晰的；明白易懂的", which stays on the detail page.
  const core::Lookup last = e.LastLookup();
  if (!last.Meaning.empty()) return last.Meaning;
  if (!e.Meaning.empty()) return e.Meaning;
  return "—";
}

// Writes text to path, a file the user chose (through a link too: that is their
// choice), replacing what is there in one step: a failed write leaves the file as
// it was, and a name that holds no file (a FIFO, a folder, a link to one) is left
// as it is. A file replaced keeps its mode; a new one gets 0644, which the umask
// must not narrow (others read it to import it).
base::Status writeExport(const std::string& path, const std::string& text) {
  auto written = base::WriteFileAtomic(path, text, {.perm = 0644, .link = base::AtLink::Chosen, .umask = false});
  if (!written) return base::Fail(written.error().AsError());
  return {};
}

}  // namespace

// The caller passes now, so the status and the countdown come from one instant. New and Learning
// keep the secondary colour; Due and Known bring their own. On a selected row the status colour is
// dropped for white on a 20% white fill (0x33 of 255), so there only the text tells the states
// apart.
ui::Element statusPill(ui::Context& ctx, bool selected, const palette& p, const core::VocabEntry& e,
                       const core::Time& now) {
  std::string text;
  ui::Color c = p.secondary;
  switch (e.Status(now)) {
    case core::VocabStatus::New:
      text = "新词";
      break;
    case core::VocabStatus::Learning:
      text = untilText(e.Due.Sub(now));
      break;
    case core::VocabStatus::Due:
      text = "待复习";
      c = p.accent;
      break;
    case core::VocabStatus::Known:
      text = "已掌握";
      c = p.success;
      break;
  }
  if (selected) return tintPill(ctx, text, kWhite, ui::RGBA(255, 255, 255, 0x33));
  return tintPill(ctx, text, c, c.Alpha(0.14f));
}

// From one day up the interval is in whole days, below that in hours: 0.5 gives 12 小时, 2.5 gives 2
// 天 and 3.5 gives 4 天. Zero and negative values give the dash.
std::string intervalText(double days) {
  // Halves go to the even neighbour, as "%.0f" rounds them.
  if (days >= 1) return fmt::format("{:.0f} 天", std::nearbyint(days));
  // The unit is chosen before rounding, so 0.99 days is 23.76 hours and reads 24 小时, not 1 天.
  if (days > 0) return fmt::format("{:.0f} 小时", std::nearbyint(days * 24));
  return "—";
}

// Formats in the process's local time zone. Month and day are not padded, hour and minute are:
// 2026年3月7日 09:05.
std::string lookupTime(const core::Time& t) {
  const std::time_t s = static_cast<std::time_t>(t.Unix());
  std::tm tm{};
  ::localtime_r(&s, &tm);
  // tm counts years from 1900 and months from 0, hence the two offsets.
  return fmt::format("{}年{}月{}日 {:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min);
}

// The rows arrive already searched and sorted. The controls here only change query and sortBy, and
// the result shows once the caller passes new rows. At the end the selected index is written back
// to sel as a key.
void vocabView::listPane(ui::Context& ctx, const palette& p, const std::vector<core::VocabEntry>& rows) {
  ui::Column(ctx).Grow(1).MinWidth(0).Children([&] {
    ui::Column(ctx).Gap(10).Padding(0, 16, 10, 20).Children([&] {
      ui::Row(ctx).AlignItems(ui::AlignCenter).Gap(8).Children([&] {
        textOf(ctx, pageTitle(), 20, p.text, 700);
        textOf(ctx, fmt::format("{} 个", rows.size()), 12, p.tertiary).Grow(1);
        auto b = iconButton(ctx, "export", icon("download"), "导出到 Anki", 26, 15, p, p.secondary)
                     .Disabled(rows.empty());
        if (b.Clicked() && !rows.empty()) {
          // The worker gets its own copy of the rows, so the export holds what was listed at the
          // click, even if the search or the book changes while the save dialog is open.
          goWorker("vocab export", [this, shown = rows, alive = aliveToken()] { exportRows(shown, alive); });
        }
      });
      ui::Row(ctx).Gap(8).AlignItems(ui::AlignCenter).Children([&] {
        ui::Row(ctx)
            .Grow(1)
            .MinWidth(0)
            .Gap(6)
            .AlignItems(ui::AlignCenter)
            .PaddingX(8)
            .Height(28)
            .Radius(7)
            .Background(p.fill)
            .Children([&] {
              ui::Icon(ctx, icon("search")).FontSize(13).TextColor(p.tertiary);
              ctx.Key("search");
              // Typing writes straight into query, the same string the empty-list message below
              // quotes.
              ui::TextInputBase(ctx, &query)
                  .Bind(search)
                  .Placeholder("搜索词、意思或句子")
                  .Grow(1)
                  .MinWidth(0)
                  .FontSize(12.5f);
            });
        std::vector<std::string> orders(std::begin(kSortOrders), std::end(kSortOrders));
        menuSelect(ctx, "sort", "排序", sortBy, 104, p, orders, [this](const std::string& s) { sortBy = s; });
      });
      // The outcome of an export, put here by exportRows from its worker.
      if (!notice.empty()) textOf(ctx, notice, 11, p.secondary);
    });
    ui::Box(ctx).Height(1).Background(p.separator);
    if (!rows.empty()) {
      // The rows are the snapshot's, which stays until the next pass sets these again.
      list.Key = [&rows](std::int64_t i) { return ui::Key(rows[static_cast<std::size_t>(i)].Key()); };
      // Typing a letter in the list selects by this text: with banana selected, C moves to cherry.
      list.Label = [&rows](std::int64_t i) { return rows[static_cast<std::size_t>(i)].Word; };
      ui::List(ctx, &list, static_cast<std::int64_t>(rows.size()), [&](std::int64_t i) {
        listRow(ctx, i == row, p, rows[static_cast<std::size_t>(i)]);
      })
          .Grow(1)
          .PaddingY(6)
          .PaddingX(8);
      // An index means nothing once the order changes, so the key is kept too: banana is row 2
      // with the most recent first but row 1 alphabetically, and sel finds it again. With no valid
      // row, sel stays as it was.
      if (row >= 0 && row < static_cast<std::int64_t>(rows.size())) sel = rows[static_cast<std::size_t>(row)].Key();
    } else {
      // The callbacks hold a reference to the rows of the pass that set them, so with no list to
      // set them again they must be cleared, or they would outlive that snapshot.
      list.Key = nullptr;
      list.Label = nullptr;
      ui::Column(ctx)
          .Grow(1)
          .AlignItems(ui::AlignCenter)
          .Justify(ui::AlignCenter)
          .Gap(6)
          .Padding(20)
          .Children([&] {
            // The query is quoted as typed, spaces included.
            textOf(ctx, query.empty() ? std::string("还没有词。查单词时会自动记下来。") : "没有找到「" + query + "」",
                   12.5f, p.secondary)
                .TextAlign(ui::AlignCenter);
          });
    }
  });
}

// Draws the row's contents but no highlight behind them; selected only switches the text and pill
// to their white variants.
void vocabView::listRow(ui::Context& ctx, bool selected, const palette& p, const core::VocabEntry& e) {
  const ui::Color main = selected ? kWhite : p.text;
  const ui::Color other = selected ? kWhiteSoft : p.secondary;
  ui::Column(ctx).Gap(3).PaddingY(8).PaddingX(10).Children([&] {
    ui::Row(ctx).Gap(6).AlignItems(ui::AlignCenter).Children([&] {
      textOf(ctx, e.Word, 14, main, 650).SingleLine().MinWidth(0);
      if (!e.Phonetic.empty()) textOf(ctx, e.Phonetic, 11, other).SingleLine().MinWidth(0);
      ui::Spacer(ctx);
      statusPill(ctx, selected, p, e, vocab->Now()).Shrink(0);  // the word and transcription give way
    });
    ui::Row(ctx).Gap(6).Children([&] {
      textOf(ctx, rowMeaning(e), 12, other).SingleLine().Grow(1).MinWidth(0);
      // A single lookup shows no count; three show ×3.
      if (e.Count > 1) textOf(ctx, fmt::format("×{}", e.Count), 11, other);
    });
  });
}

void vocabView::detailPane(ui::Context& ctx, const palette& p, const std::vector<core::VocabEntry>& rows) {
  // row is -1 when nothing is selected. The size is cast to a signed type because an unsigned
  // comparison would turn -1 into a huge index.
  if (row < 0 || row >= static_cast<std::int64_t>(rows.size())) {
    ui::Column(ctx).Grow(1).AlignItems(ui::AlignCenter).Justify(ui::AlignCenter).Children([&] {
      textOf(ctx, "选一个词看看详情", 13, p.tertiary);
    });
    return;
  }
  const core::VocabEntry e = rows[static_cast<std::size_t>(row)];
  // One reading of the clock serves the pill, the status and the next-review figure, so they
  // cannot disagree within a pass.
  const core::Time now = vocab->Now();
  const auto status = e.Status(now);
  // Each entry gets its own key, so another word's page is a different element. Key() joins
  // language and word with a NUL character, so it must stay a std::string and never pass through a
  // C string.
  ctx.Key("detail-" + e.Key());
  ui::Scroll(ctx).Grow(1).Padding(0, 28, 24, 24).Gap(18).Children([&] {
    ui::Column(ctx).Gap(6).Children([&] {
      ui::Row(ctx).Gap(10).AlignItems(ui::AlignCenter).Children([&] {
        textOf(ctx, e.Word, 30, p.text, 700).MinWidth(0);
        speakButton(ctx, "speak", e.Word, e.Lang, 16, p);
        ui::Spacer(ctx);
        statusPill(ctx, false, p, e, now);
      });
      if (!e.Phonetic.empty()) textOf(ctx, "/" + e.Phonetic + "/", 13, p.secondary);
      if (!e.Meaning.empty()) textOf(ctx, e.Meaning, 13.5f, p.text).LineHeight(1.45f);
    });

    ui::Row(ctx).Gap(8).Children([&] {
      ctx.Key("save");
      auto save = e.Saved ? ui::Button(ctx, "移出复习") : ui::PrimaryButton(ctx, "加入复习");
      if (save.Clicked()) vocab->SetSaved(e.Lang, e.Word, !e.Saved);
      ctx.Key("known");
      // Marking a word known also takes it out of review, so undoing it leads back to 新词 and not
      // to the earlier schedule.
      if (ui::Button(ctx, e.Known ? "取消已掌握" : "标为已掌握").Clicked()) vocab->SetKnown(e.Lang, e.Word, !e.Known);
      ui::Spacer(ctx);
      if (iconButton(ctx, "delete", icon("trash-2"), "从生词本删除", 28, 15, p, p.danger).Clicked()) {
        // The confirmation waits for an answer, so it runs on a worker. The entry is copied
        // because the worker outlasts this pass.
        goWorker("vocab delete", [this, e, alive = aliveToken()] { confirmDelete(e, alive); });
      }
    });

    // New and Known words have no next review and keep the dash.
    std::string next = "—";
    if (status == core::VocabStatus::Learning) next = untilText(e.Due.Sub(now));
    if (status == core::VocabStatus::Due) next = "现在";
    const std::pair<std::string, std::string> figures[] = {
        {"下次复习", next},
        {"间隔", intervalText(e.Interval)},
        {"复习过", fmt::format("{} 次", e.Reviews)},
        {"查过", fmt::format("{} 次", e.Count)},
    };
    ui::Row(ctx).Gap(10).Children([&] {
      for (const auto& [name, value] : figures) {
        // A zero basis with equal growth gives the figures equal widths whatever their text.
        auto cell = ui::Column(ctx).Grow(1).Basis(0).Gap(3).PaddingY(10).PaddingX(12);
        card(cell, p, 10);
        cell.Children([&] {
          textOf(ctx, name, 11, p.secondary);
          textOf(ctx, value, 15, p.text, 650).SingleLine();
        });
      }
    });

    ui::Column(ctx).Gap(8).Children([&] {
      textOf(ctx, "在哪里见过", 13, p.text, 650);
      if (e.Lookups.empty()) {
        textOf(ctx, "没有记下句子", 12, p.tertiary);
        // Leaves only this section's lambda; the rest of the page is already built.
        return;
      }
      // Lookups are stored oldest first, so walking backwards puts the newest card on top.
      for (auto it = e.Lookups.rbegin(); it != e.Lookups.rend(); ++it) {
        const core::Lookup& l = *it;
        auto c = ui::Column(ctx).Gap(6).PaddingY(12).PaddingX(14);
        card(c, p, 10);
        c.Children([&] {
          if (!l.Sentence.empty()) {
            // The form met in the sentence is marked where it was recorded, such as "Lucid" for
            // the entry "lucid"; otherwise the entry's own word is.
            ui::RichText(ctx, highlightSpans(l.Sentence, l.Surface.empty() ? e.Word : l.Surface, p))
                .FontSize(13.5f)
                .TextColor(p.text)
                .LineHeight(1.5f)
                .Selectable();
          }
          if (!l.Meaning.empty()) {
            ui::Row(ctx).Gap(6).AlignItems(ui::AlignCenter).Children([&] {
              ui::Icon(ctx, icon("sparkles")).FontSize(11).TextColor(p.accent);
              textOf(ctx, l.Meaning, 12.5f, p.accent, 600);
            });
          }
          std::string source = lookupTime(l.Time);
          if (!l.App.empty()) source = l.App + " · " + source;
          textOf(ctx, source, 11, p.tertiary);
        });
      }
    });
  });
}

// The window the workers' dialogs attach to, and the book: none once the view has
// gone.
std::pair<std::shared_ptr<ruvi::Window>, std::shared_ptr<core::Vocab>> vocabView::workerTargets(
    const std::weak_ptr<const bool>& alive) {
  // Called from a worker. The view's members are read on the main thread, and only after the token
  // shows the view is still there. The shared pointers returned then keep the window and the book
  // alive for the worker; callers test the book for null.
  return ruvi::onMainValue([this, &alive] {
    // The pair's type is spelled out because both returns of the lambda must deduce the same type.
    if (alive.expired()) return std::pair<std::shared_ptr<ruvi::Window>, std::shared_ptr<core::Vocab>>{};
    return std::pair{win, vocab};
  });
}

void vocabView::confirmDelete(const core::VocabEntry& e, const std::weak_ptr<const bool>& alive) {
  const auto [parent, book] = workerTargets(alive);
  if (!book) return;
  const auto answer = ruvi::Dialog.Message({
      .Parent = parent,
      .Type = "warning",
      .Message = "从生词本删除「" + e.Word + "」？",
      .Detail = "它的查词记录和复习进度会一起删掉。",
      .Buttons = {"删除", "取消"},
      .DefaultButton = 0,
      .CancelButton = 1,
  });
  // A failed box counts as 取消.
  if (answer.Err || answer.Value.Button != 0) return;
  // The book is held by the worker, so a confirmed deletion goes ahead even if the view has closed
  // meanwhile. The entry is only borrowed, so onMain has to run this before it returns.
  ruvi::onMain([book, &e] { book->Delete(e.Lang, e.Word); });
}

// Runs on a worker: asks for a path, writes the file there, then returns to the main thread for
// the notice. If the view closes after the dialog has opened, the file is still written and just
// the notice is dropped.
void vocabView::exportRows(const std::vector<core::VocabEntry>& rows, const std::weak_ptr<const bool>& alive) {
  const auto [parent, book] = workerTargets(alive);
  if (!book) return;
  std::string home;
  if (auto h = base::HomeDir()) home = *h;
  const std::string file = "Zindrel 生词本.txt";
  // Without a home folder the suggestion falls back to a relative path.
  const std::string def = home.empty() ? "Downloads/" + file : (std::filesystem::path(home) / "Downloads" / file).string();
  const auto chosen = ruvi::Dialog.Save({
      .Parent = parent,
      .Title = "导出生词本",
      .DefaultPath = def,
      .ButtonLabel = "导出",
      .Filters = {{"文本", {"txt"}}},
  });
  // A cancelled dialog gives an empty path; the export then ends with nothing written and the
  // notice unchanged.
  if (chosen.Err || chosen.Value.empty()) return;
  std::string text;
  if (auto st = writeExport(chosen.Value, core::ExportTSV(rows)); st) {
    ruvi::Shell.ShowItemInFolder(chosen.Value);
    text = fmt::format("已导出 {} 个词：在 Anki 里用「文件 → 导入」选这个文件。", rows.size());
  } else {
    base::Logf("导出生词本失败：{}", st.error().Message());
    text = fmtErr("导出失败", st.error());
  }
  ruvi::onMain([this, &alive, &text] {
    // Checked again, since the dialog may have been open long enough for the view to go.
    if (alive.expired()) return;
    notice = text;
    // The notice changes outside a pass, so the window must be asked to draw again.
    if (win) win->Invalidate();
  });
}

}  // namespace zindrel
