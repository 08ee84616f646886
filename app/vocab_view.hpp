#pragma once
// The vocabulary book window: its state, the snapshot of the book its pages are
// built from, the word pages' filters and orders, the frame with its sidebar, the
// overview page and the activity chart.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/style.hpp"
#include "internal/core/clock.hpp"
#include "internal/core/vocab.hpp"
#include "ruvi/ui/core/rgba.hpp"
#include "ruvi/ui/core/rect.hpp"
#include "ruvi/ui/core/handle.hpp"
#include "ruvi/ui/widgets/list.hpp"
#include "ruvi/ui/motion/transition.hpp"
#include "ruvi/window.hpp"

namespace zindrel {

struct zindrel;

// The snapshot of the book that one window's pages are built from.
struct vocabData {
  std::int64_t version = 0;  // the book's change counter when taken
  core::Time at;             // when taken; zero: never taken
  core::VocabStats stats;
  std::vector<core::VocabEntry> all;         // most recently looked up first
  std::map<std::string, std::int64_t> langs;  // entries per language code
  std::vector<core::VocabEntry> top;         // the 8 most looked-up entries
  std::string rowsKey;                       // page, NUL, query, NUL, sortBy of rows
  std::vector<core::VocabEntry> rows;        // the current word page, filtered and sorted
  // The lower-cased text a search looks through, per entry of all; made by the
  // first search of a snapshot, so a new search text only compares.
  std::vector<std::string> texts;
};

// The word pages' orders, in menu order; the first is the book's own.
inline constexpr std::string_view kSortRecent = "最近查过";
inline constexpr std::string_view kSortCount = "查词次数";
inline constexpr std::string_view kSortAlpha = "字母顺序";
inline constexpr std::string_view kSortDue = "下次复习";
inline constexpr std::string_view kSortOrders[] = {kSortRecent, kSortCount, kSortAlpha, kSortDue};

// How many entries the overview's most-looked-up list holds.
inline constexpr std::size_t kTopWords = 8;
// A snapshot older than this is taken again even when the book did not change, so
// the due states the pages show follow the clock.
inline constexpr std::int64_t kSnapshotAge = 60 * core::kSecond;

// The state of the open vocabulary window; main thread only.
class vocabView {
 public:
  zindrel* a = nullptr;  // the controller
  std::shared_ptr<ruvi::Window> win;
  std::string page = "overview";
  std::string query;
  std::string sortBy{kSortRecent};
  float listW = 300;
  ruvi::ui::ListState list;  // its Selected points at row
  std::int64_t row = -1;
  std::string sel;
  std::string notice;
  ruvi::ui::Handle search;
  vocabData data;
  std::vector<core::VocabEntry> due;  // the review round
  std::int64_t done = 0;
  bool revealed = false;
  bool hinted = false;
  std::chrono::steady_clock::time_point chartAt{};

  // The controller's book, read and changed by the pages; the view goes by its
  // clock, so the due states it shows agree with the book's.
  std::shared_ptr<core::Vocab> vocab;

  vocabView();
  vocabView(const vocabView&) = delete;
  vocabView& operator=(const vocabView&) = delete;

  // The snapshot, taken again when the book changed or it is older than a minute;
  // the rows recomputed when page, search or order changed.
  const vocabData& load();
  // The rows of the current word page out of all.
  std::vector<core::VocabEntry> pageEntries(const std::vector<core::VocabEntry>& all);
  std::string pageTitle() const;
  // Switches to a page; entering "review" from another page starts a round.
  void goTo(std::string_view page);
  void startRound();

  // The window's view function and the parts of its frame.
  void view(ui::Context& ctx);
  void sidebar(ui::Context& ctx, const palette& p, const core::VocabStats& stats,
               const std::map<std::string, std::int64_t>& langs);
  void overview(ui::Context& ctx, const palette& p, const core::VocabStats& stats,
                const std::vector<core::VocabEntry>& top);
  // The word pages and the review page, which the frame dispatches to.
  void browse(ui::Context& ctx, const palette& p, const std::vector<core::VocabEntry>& rows);
  void reviewPage(ui::Context& ctx, const palette& p, const core::VocabStats& stats);

  // The review round: the current card (none once the round is over), the move to
  // the next one, a grade (core::Grade; 0 re-queues the card) and the known button.
  const core::VocabEntry* current() const;
  void next();
  void grade(int index);
  void known();
  void roundDone(ui::Context& ctx, const palette& p, const core::VocabStats& stats);

  // The word pages' panes: the list of rows with its header, one row of it, and
  // the selected entry's details.
  void listPane(ui::Context& ctx, const palette& p, const std::vector<core::VocabEntry>& rows);
  void listRow(ui::Context& ctx, bool selected, const palette& p, const core::VocabEntry& e);
  void detailPane(ui::Context& ctx, const palette& p, const std::vector<core::VocabEntry>& rows);
  // The workers below outlive neither the view's state nor its window: they take
  // this token on the main thread and touch the view only while it still holds.
  std::weak_ptr<const bool> aliveToken() const { return alive_; }
  // On a worker: asks before deleting e from the book.
  void confirmDelete(const core::VocabEntry& e, const std::weak_ptr<const bool>& alive);
  // On a worker: writes rows for Anki where the save panel says and reports it in
  // the notice.
  void exportRows(const std::vector<core::VocabEntry>& rows, const std::weak_ptr<const bool>& alive);

 private:
  void reviewCard(ui::Context& ctx, const palette& p, const core::VocabEntry& e);
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
  std::pair<std::shared_ptr<ruvi::Window>, std::shared_ptr<core::Vocab>> workerTargets(
      const std::weak_ptr<const bool>& alive);
  // The search texts of all's entries: the snapshot's own for its entries.
  const std::vector<std::string>& searchTexts(const std::vector<core::VocabEntry>& all,
                                              std::vector<std::string>& scratch);
};

// The activity chart of the last days (oldest first, today last), growing in from
// chartAt, which is set when the chart comes on screen; its labels are dated back
// from today.
void activityChart(ui::Context& ctx, const std::vector<core::DayStat>& days, const palette& p,
                   std::chrono::steady_clock::time_point& chartAt, const core::Time& today);

// The entry's state at now as a small tinted tag; white on a selected row.
ui::Element statusPill(ui::Context& ctx, bool selected, const palette& p, const core::VocabEntry& e,
                       const core::Time& now);
// The text of the detail pane's interval figure: "—" for none.
std::string intervalText(double days);
// A lookup's time in local time, "2026年3月7日 09:05".
std::string lookupTime(const core::Time& t);

// The Chinese name of t's weekday in the local zone.
std::string weekday(const core::Time& t);
// The estimated time a review of n words takes.
std::string minutes(std::int64_t n);
// The time until a due date d nanoseconds away: "现在", "%d 分钟后", "%d 小时后" or "%d 天后".
std::string untilText(std::int64_t d);
// How a page of the window and a review card come in: from 8 points lower, fading in.
ui::ElementTransition pageTransition();
// When a card would come back after each grade (忘了, 模糊, 记得) answered at now.
std::array<std::string, 3> gradePreviews(const core::VocabEntry& e, const core::Time& now);
// A review card's source line: application, date of the latest lookup and lookup count.
std::string sourceLine(const core::VocabEntry& e);
// Month and day of t in the local zone without leading zeros: "3月7日".
std::string monthDay(const core::Time& t);

// One item of the window's sidebar and the sections that hold them.
struct sidebarEntry {
  std::string page;   // the page it selects
  std::string icon;   // Lucide name
  std::string title;
  std::int64_t count = 0;  // shown as a badge when above 0
};
struct sidebarGroup {
  std::string title;
  std::vector<sidebarEntry> items;
};
// The sections "学习", "生词" and, for more than one language, "语言".
std::vector<sidebarGroup> sidebarSections(const core::VocabStats& stats,
                                          const std::map<std::string, std::int64_t>& langs);

// The colour of the lookups in the activity chart and its legend: the accent, faint.
ruvi::ui::Color lookupColor(ruvi::ui::Color accent);

// The activity chart's drawing, worked out apart from the painter.
inline constexpr std::int64_t kChartGrow = 600'000'000;  // nanoseconds of the grow-in
inline constexpr float kChartHeight = 120;
struct chartMark {
  enum Part { baseline, idle, lookups, reviews } part;  // what it shows, hence its colour
  ruvi::ui::Rect r;
  float radius = 0;
};
struct chartLabel {
  std::string text;
  float centerX = 0, top = 0;  // centred under its bar
};
struct chartPlan {
  std::vector<chartMark> marks;
  std::vector<chartLabel> labels;
  bool growing = false;  // another frame is wanted
};
// The grow-in's eased progress after elapsed nanoseconds, and whether it still runs.
std::pair<double, bool> chartProgress(std::int64_t elapsed);
// The bars of days (oldest first, today last) scaled to max in box at the eased
// progress e; the labels are dated back from today (local time).
chartPlan planChart(const std::vector<core::DayStat>& days, std::int64_t max, ruvi::ui::Rect box,
                    double e, const core::Time& today);

}  // namespace zindrel
