/*
 * Builds the vocabulary window and keeps the state behind its pages. openVocab() creates the
 * window, whose content function calls view() on each pass; view() takes a cached snapshot from
 * load() and hands it to the sidebar and to the current page, be it the overview, the review round
 * or a word list. The snapshot is renewed when the book's version changes or it gets too old, and
 * its rows also when the page, query or order changes. Pages change through goTo() or the sidebar,
 * and both start a round on entering the review page, so a round works on its own copy of the due
 * words. The remaining functions turn counts, dates and daily activity into texts and a chart plan
 * that is computed apart from its drawing.
 */
#include "app/vocab_view.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "app/main.hpp"
#include "base/text.hpp"
#include "base/unicase.hpp"
#include "base/utf8.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/ui/core/window_content.hpp"
#include "internal/core/lang.hpp"
#include "internal/core/unichar.hpp"

namespace zindrel {

namespace {

// Where entries that are not on the review list go in the "下次复习" order: far
// beyond any due date a schedule gives.
const core::Time kNeverDue = core::Time::FromUnix(std::int64_t{1} << 40, 0);

core::Time reviewTime(const core::VocabEntry& e) { return e.Saved ? e.Due : kNeverDue; }

// A due word is still being learned, so the learning page takes both states. A page name without a
// rule here, such as "all", admits every entry.
bool admits(std::string_view page, const core::VocabEntry& e, const core::Time& now) {
  if (page == "learning") {
    const auto s = e.Status(now);
    return s == core::VocabStatus::Learning || s == core::VocabStatus::Due;
  }
  if (page == "new") return e.Status(now) == core::VocabStatus::New;
  if (page == "known") return e.Status(now) == core::VocabStatus::Known;
  if (page.starts_with("lang:")) return e.Lang == page.substr(5);
  return true;
}

// Appends s lower-cased as base::ToLower does it (each code point by its simple
// mapping, invalid bytes as U+FFFD), with ASCII taken a byte at a time: the first
// search of a snapshot lower-cases every entry of the book.
void appendLower(std::string& out, std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      // Adds 32 to capitals and leaves other ASCII bytes alone, so 'A' (65) becomes 'a' (97).
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
      ++i;
      continue;
    }
    // The query is lowered with base::ToLower, so both must map alike or a search would miss text
    // that is there.
    const auto d = base::utf8::DecodeRune(s, i);
    base::utf8::Append(out, core::uni::ToLower(d.rune));
    i += d.width;
  }
}

// The entry's word, meaning, latest lookup's meaning and latest lookup's sentence,
// joined with NULs and lower-cased: what a search text must occur in.
std::string searchText(const core::VocabEntry& e) {
  // A static empty lookup lets last be a reference in both cases, without copying the entry's
  // lookup and without binding to a temporary.
  static const core::Lookup none;
  const core::Lookup& last = e.Lookups.empty() ? none : e.Lookups.back();
  std::string hay;
  // The 3 is for the separators. Lower-casing can change the length of a text, so this is an
  // estimate and not a limit.
  hay.reserve(e.Word.size() + e.Meaning.size() + last.Meaning.size() + last.Sentence.size() + 3);
  appendLower(hay, e.Word);
  // The separator stops a query from matching the end of one field together with the start of the
  // next.
  hay += '\0';
  appendLower(hay, e.Meaning);
  hay += '\0';
  appendLower(hay, last.Meaning);
  hay += '\0';
  appendLower(hay, last.Sentence);
  return hay;
}

}  // namespace

// The list keeps a pointer to this object's own row, so a copied or moved view would point at the
// wrong one. openVocab() creates the view in place and shares it.
vocabView::vocabView() { list.Selected = &row; }

// Caches in two steps: the snapshot of the book, then the rows of the current page within it. The
// returned reference is to data itself, so a later call may change what it shows.
const vocabData& vocabView::load() {
  const core::Time t = vocab->Now();
  const std::int64_t version = vocab->Version();
  // Age matters even when the version stands still, because words become due as time passes
  // without any change to the book.
  if (data.at.IsZero() || version != data.version || t.Sub(data.at) > kSnapshotAge) {
    vocabData d;
    d.version = version;
    d.at = t;
    d.stats = vocab->Stats();
    d.all = vocab->All();
    for (const auto& e : d.all) ++d.langs[e.Lang];
    // top is a sorted copy, so all keeps the book's order. The stable sort leaves words with equal
    // counts in that order too.
    d.top = d.all;
    std::ranges::stable_sort(d.top, [](const core::VocabEntry& x, const core::VocabEntry& y) {
      return x.Count > y.Count;
    });
    if (d.top.size() > kTopWords) d.top.resize(kTopWords);
    // d was built afresh, so this also drops the old rows, their key and the search texts, and the
    // rows are made again below.
    data = std::move(d);
  }
  // The NULs keep the parts apart, so that moving characters between page and query cannot give
  // the same key. They also make the key differ from the empty one of a new snapshot.
  std::string key = page;
  key += '\0';
  key += query;
  key += '\0';
  key += sortBy;
  if (data.rowsKey != key) {
    // Passes data.all itself and not a copy, because searchTexts() recognises its cache by that
    // address.
    data.rows = pageEntries(data.all);
    data.rowsKey = std::move(key);
  }
  return data;
}

// Filters first and sorts afterwards, returning copies. An order that matches none of the three
// constants leaves the rows in the order of all.
std::vector<core::VocabEntry> vocabView::pageEntries(const std::vector<core::VocabEntry>& all) {
  const core::Time t = vocab->Now();
  const std::string q = base::ToLower(base::TrimSpace(query));
  std::vector<core::VocabEntry> rows;
  std::vector<std::string> scratch;
  // Search texts are built only when there is something to search for. Null stands for no query,
  // including one of nothing but spaces.
  const std::vector<std::string>* texts = q.empty() ? nullptr : &searchTexts(all, scratch);
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto& e = all[i];
    if (!admits(page, e, t)) continue;
    // texts runs parallel to all, so the index must be the one in all and not the position in
    // rows.
    if (texts && (*texts)[i].find(q) == std::string::npos) continue;
    rows.push_back(e);
  }
  using E = core::VocabEntry;
  if (sortBy == kSortCount) {
    std::ranges::stable_sort(rows, [](const E& x, const E& y) { return x.Count > y.Count; });
  } else if (sortBy == kSortAlpha) {
    // Lower-cased once per row rather than once per comparison.
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(rows.size());
    // The index travels with its key, so after sorting it still tells which row to fetch.
    for (std::size_t i = 0; i < rows.size(); ++i) keys.emplace_back(base::ToLower(rows[i].Word), i);
    std::ranges::stable_sort(keys, [](const auto& x, const auto& y) { return x.first < y.first; });
    std::vector<E> sorted;
    sorted.reserve(rows.size());
    // Each index occurs once among the keys, so no row is moved from twice.
    for (const auto& k : keys) sorted.push_back(std::move(rows[k.second]));
    rows = std::move(sorted);
  } else if (sortBy == kSortDue) {
    std::ranges::stable_sort(rows, [](const E& x, const E& y) { return reviewTime(x) < reviewTime(y); });
  }
  return rows;
}

const std::vector<std::string>& vocabView::searchTexts(const std::vector<core::VocabEntry>& all,
                                                     std::vector<std::string>& scratch) {
  // Texts for the snapshot's own list are kept with the snapshot; those for any other list go to
  // the caller's scratch.
  std::vector<std::string>& out = &all == &data.all ? data.texts : scratch;
  // Comparing sizes is enough, since a new snapshot starts with no texts: they are either missing
  // or complete. An empty list needs no work.
  if (out.size() != all.size()) {
    out.clear();
    out.reserve(all.size());
    for (const auto& e : all) out.push_back(searchText(e));
  }
  return out;
}

std::string vocabView::pageTitle() const {
  if (page == "new") return "新词";
  if (page == "known") return "已掌握";
  if (page == "learning") return "学习中";
  if (page.starts_with("lang:")) return core::LookupLang(std::string_view(page).substr(5)).first.Name;
  return "全部";
}

void vocabView::startRound() {
  // Copies the due words, so later changes to the book leave the round's cards as they were.
  due = vocab->Due();
  done = 0;
  revealed = false;
  hinted = false;
}

void vocabView::goTo(std::string_view target) {
  // Has to be tested before page is overwritten. Asking for the review page while already on it
  // keeps the running round and its position.
  if (target == "review" && page != "review") startRound();
  page = target;
  if (win) win->Invalidate();
}

namespace {

constexpr ui::Color kClear{};                     // fully transparent
constexpr ui::Color kFlame = ui::RGB(255, 149, 0);  // the streak's flame while it lasts

// A text of the given size, weight (0: the inherited one) and colour.
ui::Element label(ui::Context& ctx, std::string_view text, float size, int weight, ui::Color colour) {
  auto t = ui::Text(ctx, text).FontSize(size).TextColor(colour);
  if (weight) t.FontWeight(weight);
  return t;
}

// The height of a strip that drags the window: the title bar's, at least 28.
float dragHeight(ui::Context& ctx) { return std::max(ctx.TitleBar().Height, 28.0f); }

}  // namespace

void vocabView::view(ui::Context& ctx) {
  const palette p = paletteFor(*ctx.Theme());
  if (ctx.Shortcut(ruvi::platform::ModCommand, ruvi::platform::KeyA + ('w' - 'a'))) {
    // Closed after the pass: the window must not go away under its own build.
    ruvi::postMain([w = std::weak_ptr<ruvi::Window>(win)] {
      // The posted call holds the window weakly, so a window that has gone by then is simply
      // skipped.
      if (auto win = w.lock()) win->Close();
    });
  }
  const vocabData& d = load();
  const bool material = ctx.Vibrancy();
  // With vibrancy the root must be transparent for the material to show through; without it the
  // frame paints the toolbar colour itself.
  if (material) ctx.Root().Background(kClear);
  auto frame = ui::Row(ctx).Fill().AlignItems(ui::AlignStretch);
  if (!material) frame.Background(p.toolbar);
  frame.Children([&] {
    sidebar(ctx, p, d.stats, d.langs);
    ui::Column(ctx)
        .Grow(1)
        .MinWidth(0)
        .Background(p.content)
        .BorderWidth(0, 0, 0, 1)
        .BorderColor(p.separator)
        .Children([&] {
          // The window's title bar is hidden, so this strip is what the user drags it by.
          ui::Box(ctx).Height(dragHeight(ctx)).DragWindow();
          // A key per page makes a page change produce a new element, which then plays the
          // transition.
          ctx.Key("page-" + page);
          ui::Column(ctx).Grow(1).MinWidth(0).Transition(pageTransition()).Children([&] {
            if (page == "overview")
              overview(ctx, p, d.stats, d.top);
            else if (page == "review")
              reviewPage(ctx, p, d.stats);
            else
              browse(ctx, p, d.rows);
          });
        });
  });
}

void vocabView::sidebar(ui::Context& ctx, const palette& p, const core::VocabStats& stats,
                        const std::map<std::string, std::int64_t>& langs) {
  ui::Column(ctx).Width(200).Children([&] {
    ui::Box(ctx).Height(dragHeight(ctx) + 6).DragWindow();
    // The sidebar writes the chosen page straight into page and so bypasses goTo(). Comparing with
    // the earlier value is how a switch to the review page is noticed and its round started.
    const std::string before = page;
    const auto sections = sidebarSections(stats, langs);
    ui::Sidebar(ctx, &page, [&] {
      for (const auto& g : sections) {
        ui::SidebarSection(ctx, g.title, nullptr, [&] {
          for (const auto& it : g.items) {
            auto item = ui::SidebarItem(ctx, it.page, icon(it.icon), it.title);
            if (it.count > 0) item.Children([&] { ui::Badge(ctx, fmt::format("{}", it.count)); });
          }
        });
      }
    })
        .Grow(1)
        .Width(200)
        .Background(kClear);
    if (page != before && page == "review") startRound();

    // The last day in the statistics is taken as today. With no days at all, both counts show as
    // 0.
    const core::DayStat today = stats.Days.empty() ? core::DayStat{} : stats.Days.back();
    ui::Row(ctx).Gap(8).AlignItems(ui::AlignCenter).Padding(12, 16, 16, 16).Children([&] {
      ui::Icon(ctx, icon("flame")).FontSize(16).TextColor(stats.Streak > 0 ? kFlame : p.tertiary);
      ui::Column(ctx).Gap(1).Children([&] {
        label(ctx, fmt::format("连续学习 {} 天", stats.Streak), 12, 600, p.text);
        label(ctx, fmt::format("今天查词 {} · 复习 {}", today.Lookups, today.Reviews), 10.5f, 0, p.secondary);
      });
    });
  });
}

void vocabView::overview(ui::Context& ctx, const palette& p, const core::VocabStats& stats,
                         const std::vector<core::VocabEntry>& top) {
  const core::Time now = vocab->Now();
  ctx.Key("overview");
  ui::Scroll(ctx).Grow(1).Padding(4, 28, 28, 28).Gap(18).Children([&] {
    ui::Column(ctx).Gap(2).Children([&] {
      label(ctx, "概览", 22, 700, p.text);
      label(ctx, monthDay(now) + " · " + weekday(now), 12, 0, p.secondary);
    });

    struct tile {
      std::string_view title, icon;
      std::int64_t count;
      std::string_view page;
      ui::Color colour;
    };
    const tile tiles[] = {
        {"待复习", "repeat", stats.Due, "review", p.accent},
        {"学习中", "clock", stats.Learning, "learning", p.warning},
        {"新词", "circle-plus", stats.New, "new", p.purple},
        {"已掌握", "circle-check", stats.Known, "known", p.success},
    };
    ui::Row(ctx).Gap(10).AlignItems(ui::AlignStretch).Children([&] {
      for (const auto& t : tiles) {
        ctx.Key("tile-" + std::string(t.title));
        // A basis of 0 with equal growth gives the four tiles the same width, whatever their text.
        auto b = ui::ButtonBase(ctx).Grow(1).Basis(0).Padding(14, 16).Label(t.title);
        card(b, p, 12);
        buttonFX(b, p.group, p.groupHover);
        b.Children([&] {
          ui::Column(ctx).Grow(1).Gap(10).Children([&] {
            ui::Row(ctx).Gap(8).AlignItems(ui::AlignCenter).Children([&] {
              iconChip(ctx, icon(t.icon), t.colour, 24);
              label(ctx, t.title, 12, 500, p.secondary);
            });
            label(ctx, fmt::format("{}", t.count), 28, 700, p.text);
          });
        });
        if (b.Clicked()) goTo(t.page);
      }
    });

    auto reviewCard = ui::Row(ctx).Gap(14).AlignItems(ui::AlignCenter).Padding(16, 18);
    card(reviewCard, p, 12);
    reviewCard.Children([&] {
      iconChip(ctx, icon("repeat"), p.accent, 36);
      ui::Column(ctx).Grow(1).MinWidth(0).Gap(2).Children([&] {
        // The same count decides the text here and the button below, so the button never offers an
        // empty round by this snapshot.
        if (stats.Due > 0) {
          label(ctx, fmt::format("有 {} 个词该复习了", stats.Due), 14, 600, p.text);
          label(ctx, "用你当时读到的句子挖空来复习，大约 " + minutes(stats.Due) + "。", 12, 0, p.secondary);
        } else {
          label(ctx, "现在没有要复习的词", 14, 600, p.text);
          label(ctx, "查过两次的词、浮窗里点了书签的词会进复习，到期了这里会提醒你。", 12, 0, p.secondary);
        }
      });
      if (stats.Due > 0) {
        ctx.Key("start");
        if (ui::PrimaryButton(ctx, "开始复习").Clicked()) goTo("review");
      }
    });

    auto activity = ui::Column(ctx).Gap(10).Padding(16, 18);
    card(activity, p, 12);
    activity.Children([&] {
      ui::Row(ctx).AlignItems(ui::AlignCenter).Children([&] {
        label(ctx, "最近两周", 13, 600, p.text).Grow(1);
        const std::pair<std::string_view, ui::Color> legend[] = {{"查词", lookupColor(p.accent)},
                                                                 {"复习", p.accent}};
        for (const auto& [name, colour] : legend) {
          ui::Row(ctx).Gap(5).AlignItems(ui::AlignCenter).PaddingX(6).Children([&] {
            ui::Box(ctx).Size(8, 8).Radius(2).Background(colour);
            label(ctx, name, 11, 0, p.secondary);
          });
        }
      });
      // chartAt is passed by reference because the start of the animation has to outlast this
      // pass.
      activityChart(ctx, stats.Days, p, chartAt, now);
    });

    if (!top.empty()) {
      ui::Column(ctx).Gap(8).Children([&] {
        label(ctx, "查得最多的词", 13, 600, p.text);
        ui::Row(ctx).Gap(8).Wrap().Children([&] {
          for (const auto& e : top) {
            const std::string key = e.Key();
            ctx.Key("top-" + key);
            auto chip = ui::ButtonBase(ctx).PaddingX(10).Height(28).Label(e.Word);
            card(chip, p, 14);
            buttonFX(chip, p.group, p.groupHover);
            chip.Children([&] {
              ui::Row(ctx).Gap(6).AlignItems(ui::AlignCenter).Children([&] {
                label(ctx, e.Word, 12.5f, 600, p.text);
                label(ctx, fmt::format("{}", e.Count), 11, 0, p.tertiary);
              });
            });
            if (chip.Clicked()) {
              // browse() finds the row by this key. The query is cleared and the "all" page chosen
              // so that no filter can hide the word.
              sel = key;
              query.clear();
              goTo("all");
            }
          }
        });
      });
    }
  });
}

void activityChart(ui::Context& ctx, const std::vector<core::DayStat>& days, const palette& p,
                   std::chrono::steady_clock::time_point& chartAt, const core::Time& today) {
  // Starts at 1, so a fortnight without activity does not lead to a division by zero.
  std::int64_t max = 1;
  for (const auto& d : days) max = std::max(max, d.Lookups + d.Reviews);
  auto box = ui::Box(ctx).Height(kChartHeight);
  // A box without a width has just come on screen: the bars grow in from now.
  if (box.Bounds().W == 0) chartAt = ctx.Now();
  // The drawing function runs after this call has returned, so everything it needs is captured by
  // value, including the start time.
  box.Draw([days, max, p, start = chartAt, today](ui::Painter& pt, ui::Rect r) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(pt.Now() - start).count();
    const auto [e, growing] = chartProgress(elapsed);
    // Another frame is requested only while the bars grow; after that the chart stops asking.
    if (growing) pt.AnimationFrame();
    // Indexed by the part of a mark, so the order must stay baseline, idle, lookups, reviews.
    const ui::Color colours[] = {p.separator, p.fill, lookupColor(p.accent), p.accent};
    const chartPlan plan = planChart(days, max, r, e, today);
    for (const auto& m : plan.marks) pt.Fill(m.r, colours[m.part], m.radius);
    for (const auto& l : plan.labels) {
      ui::Span s;
      s.Text = l.text;
      s.Size = 10.5f;
      s.Color = p.tertiary;
      const std::vector<ui::Span> spans{std::move(s)};
      const auto [w, h] = pt.MeasureText(0, spans);
      // Half of the measured width is taken off, because the plan gives the label's centre and the
      // painter wants its left edge.
      pt.RichText(l.centerX - w / 2, l.top, 0, spans);
    }
  });
}

void zindrel::openVocab() {
  // A view that is still there is brought back with its window and put on the overview, so no
  // second window opens.
  if (review) {
    review->goTo("overview");
    if (review->win) {
      review->win->Show();
      review->win->Focus();
    }
    return;
  }
  // The controller owns the view and the view holds its window. The window's callbacks keep only
  // weak pointers, as strong ones would close a cycle and nothing would be released.
  auto v = std::make_shared<vocabView>();
  v->a = this;
  v->vocab = vocab;
  review = v;
  ruvi::WindowOptions o;
  o.Title = "生词本";
  o.Width = 980;
  o.Height = 640;
  o.MinWidth = 760;
  o.MinHeight = 480;
  o.TitleBarStyle = "hidden";
  o.BackgroundColor = "light-dark(#ffffff, #1e1e20)";
  o.Vibrancy = "sidebar";
  // The window holds its view function; the view state is the controller's.
  o.Content = ui::View([weak = std::weak_ptr<vocabView>(v)](ui::Context& ctx) {
    if (auto view = weak.lock()) view->view(ctx);
  });
  v->win = ruvi::NewWindow(std::move(o));
  // The comparison makes sure that a closing window clears only its own view and not one opened
  // since.
  v->win->OnClosed([this, weak = std::weak_ptr<vocabView>(v)] {
    // The next opening starts afresh.
    if (review && review == weak.lock()) review.reset();
  });
  v->win->Show();
  v->win->Focus();
}

// The word pages: the list and the selected word's details.
void vocabView::browse(ui::Context& ctx, const palette& p, const std::vector<core::VocabEntry>& rows) {
  // The selection is kept by word, so it follows its word through refiltering and
  // reordering, and falls to the first row when its word has gone.
  row = -1;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The first match ends the search. Without one, row stays at -1 for the fallback below.
    if (rows[i].Key() == sel) {
      row = static_cast<std::int64_t>(i);
      break;
    }
  }
  // With no rows, row stays at -1 and sel is left alone, so a search without results does not lose
  // the selection once the rows return.
  if (row < 0 && !rows.empty()) {
    row = 0;
    sel = rows.front().Key();
  }
  if (ctx.Shortcut(ruvi::platform::ModCommand, ruvi::platform::KeyA + ('f' - 'a'))) search.Focus(ctx);
  // The split gets the address of listW, a member, so the width of the list carries over from pass
  // to pass.
  ui::Split(
      ctx, &listW, [&] { listPane(ctx, p, rows); }, [&] { detailPane(ctx, p, rows); })
      .Grow(1)
      .MinHeight(0);
}

std::string weekday(const core::Time& t) {
  static constexpr std::string_view names[] = {"星期日", "星期一", "星期二", "星期三",
                                               "星期四", "星期五", "星期六"};
  // 1970-01-01 was a Thursday.
  const std::int64_t d = core::LocalDays(t);
  // Adding 7 keeps the remainder from being negative for days before 1970. Day 0 gives 11 % 7 = 4,
  // a Thursday, and day -1 gives 10 % 7 = 3, a Wednesday.
  return std::string(names[((d % 7) + 7 + 4) % 7]);
}

std::string minutes(std::int64_t n) {
  // Reckons 12 seconds per card and rounds up to whole minutes: 5 cards are 60 seconds and give 1,
  // 6 cards are 72 seconds and give 2.
  const std::int64_t m = (12 * n + 59) / 60;
  return m <= 1 ? std::string("1 分钟") : fmt::format("{} 分钟", m);
}

// The day is counted in local time, so the same moment can give different dates in different
// zones.
std::string monthDay(const core::Time& t) {
  std::int64_t y;
  unsigned m, d;
  core::CivilFromDays(core::LocalDays(t), y, m, d);
  return fmt::format("{}月{}日", m, d);
}

std::vector<sidebarGroup> sidebarSections(const core::VocabStats& stats,
                                          const std::map<std::string, std::int64_t>& langs) {
  std::vector<sidebarGroup> out{
      {"学习", {{"overview", "layout-dashboard", "概览", 0}, {"review", "repeat", "复习", stats.Due}}},
      {"生词",
       {{"all", "list", "全部", stats.Total},
        {"learning", "clock", "学习中", stats.Learning},
        {"new", "circle-plus", "新词", stats.New},
        {"known", "circle-check", "已掌握", stats.Known}}},
  };
  // With a single language its page would list the same words as the page for all, so the group
  // appears from two languages on.
  if (langs.size() > 1) {
    sidebarGroup g{"语言", {}};
    // The map's order is the codes' byte order.
    for (const auto& [code, n] : langs)
      g.items.push_back({"lang:" + code, "globe", core::LookupLang(code).first.Name, n});
    out.push_back(std::move(g));
  }
  return out;
}

// Both the legend and the bars take their tint from here, so they cannot drift apart.
ruvi::ui::Color lookupColor(ruvi::ui::Color accent) { return accent.Alpha(0.32f); }

// Eases out with a cubic curve: halfway through the time, 1 - 0.5^3 = 0.875 of the growth is done.
// The flag turns false at the end, which stops the request for frames.
std::pair<double, bool> chartProgress(std::int64_t elapsed) {
  const double t = static_cast<double>(elapsed) / kChartGrow;
  if (t >= 1) return {1.0, false};
  const double r = 1 - t;
  return {1 - r * r * r, true};
}

// Computes rectangles and labels without painting. Marks are drawn in the order they are added, so
// later ones cover earlier ones.
chartPlan planChart(const std::vector<core::DayStat>& days, std::int64_t max, ruvi::ui::Rect box,
                    double e, const core::Time& today) {
  chartPlan plan;
  const auto n = static_cast<std::int64_t>(days.size());
  if (max < 1) max = 1;
  const float base = box.Y + box.H - 16;  // the lowest 16 points hold the labels
  // Without days the slot is the whole box, which avoids dividing by zero; only the baseline is
  // then planned.
  const float slot = n > 0 ? box.W / static_cast<float>(n) : box.W;
  // Bars take 56% of their slot up to 22 points: a slot of 30 gives 16.8 and one of 40 gives 22.
  // The inset centres the bar in its slot.
  const float bw = std::min(0.56f * slot, 22.0f);
  const float inset = (slot - bw) / 2;
  // Leaves 6 points free above the tallest bar, besides the label strip.
  const float maxH = box.H - 16 - 6;
  plan.marks.push_back({chartMark::baseline, {box.X, base, box.W, 1}, 0});
  const std::int64_t todayDays = core::LocalDays(today);
  for (std::int64_t i = 0; i < n; ++i) {
    const auto& d = days[static_cast<std::size_t>(i)];
    const std::int64_t total = d.Lookups + d.Reviews;
    // Bars start one after another from the left.
    const double g = std::clamp(1.4 * e - 0.4 * static_cast<double>(i) / static_cast<double>(n), 0.0, 1.0);
    const float bx = box.X + static_cast<float>(i) * slot + inset;
    // For 14 days at e = 0.5 the first bar has g = 0.7 and the last about 0.33. The delay stays
    // below 0.4, so at e = 1 each bar is clamped to its full height.
    const auto bh = static_cast<float>(static_cast<double>(maxH) * static_cast<double>(total) /
                                       static_cast<double>(max) * g);
    // A day without activity gets a flat mark of 2 points that does not grow.
    if (total <= 0) {
      plan.marks.push_back({chartMark::idle, {bx, base - 2, bw, 2}, 1});
    } else {
      // The lookup bar spans the day's whole total and the review bar is laid over its foot. With
      // 6 lookups, 2 reviews and a height of 80, the review part is 20 and 60 stay visible above
      // it.
      plan.marks.push_back({chartMark::lookups, {bx, base - bh, bw, bh}, 4});
      const auto rh = static_cast<float>(static_cast<double>(d.Reviews) * bh / static_cast<double>(total));
      if (rh > 0) plan.marks.push_back({chartMark::reviews, {bx, base - rh, bw, rh}, 4});
    }
    // Labels the first, middle and last day, which for 14 days are 0, 7 and 13. A single day gets
    // one label, the word for today.
    if (i == 0 || i == n - 1 || i == n / 2) {
      std::string text = "今天";
      if (i != n - 1) {
        std::int64_t y;
        unsigned m, dd;
        // The date is counted back from today, so the days must be consecutive and end today. With
        // 14 of them the first lies 13 days back.
        core::CivilFromDays(todayDays + i - n + 1, y, m, dd);
        text = fmt::format("{}/{}", m, dd);
      }
      plan.labels.push_back({std::move(text), bx + bw / 2, base + 3});
    }
  }
  return plan;
}

}  // namespace zindrel
