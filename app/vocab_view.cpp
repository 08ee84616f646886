#include "app/vocab_view.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/text.hpp"
#include "base/unicase.hpp"
#include "base/utf8.hpp"
#include "internal/core/lang.hpp"
#include "internal/core/unichar.hpp"

namespace zindrel {

namespace {

// Where entries that are not on the review list go in the "下次复习" order: far
// beyond any due date a schedule gives.
const core::Time kNeverDue = core::Time::FromUnix(std::int64_t{1} << 40, 0);

core::Time reviewTime(const core::VocabEntry& e) { return e.Saved ? e.Due : kNeverDue; }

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
// mapping, invalid bytes as U+FFFD), with ASCII taken a byte at a time: the search
// lower-cases every entry of the book for each new search text.
void appendLower(std::string& out, std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
      ++i;
      continue;
    }
    const auto d = base::utf8::DecodeRune(s, i);
    base::utf8::Append(out, core::uni::ToLower(d.rune));
    i += d.width;
  }
}

// The entry's word, meaning, latest lookup's meaning and latest lookup's sentence,
// joined with NULs and lower-cased: what a search text must occur in.
std::string searchText(const core::VocabEntry& e) {
  static const core::Lookup none;
  const core::Lookup& last = e.Lookups.empty() ? none : e.Lookups.back();
  std::string hay;
  hay.reserve(e.Word.size() + e.Meaning.size() + last.Meaning.size() + last.Sentence.size() + 3);
  appendLower(hay, e.Word);
  hay += '\0';
  appendLower(hay, e.Meaning);
  hay += '\0';
  appendLower(hay, last.Meaning);
  hay += '\0';
  appendLower(hay, last.Sentence);
  return hay;
}

}  // namespace

vocabView::vocabView() { list.Selected = &row; }

const vocabData& vocabView::load() {
  const core::Time t = vocab->Now();
  const std::int64_t version = vocab->Version();
  if (data.at.IsZero() || version != data.version || t.Sub(data.at) > kSnapshotAge) {
    vocabData d;
    d.version = version;
    d.at = t;
    d.stats = vocab->Stats();
    d.all = vocab->All();
    for (const auto& e : d.all) ++d.langs[e.Lang];
    d.top = d.all;
    std::ranges::stable_sort(d.top, [](const core::VocabEntry& x, const core::VocabEntry& y) {
      return x.Count > y.Count;
    });
    if (d.top.size() > kTopWords) d.top.resize(kTopWords);
    data = std::move(d);
  }
  std::string key = page;
  key += '\0';
  key += query;
  key += '\0';
  key += sortBy;
  if (data.rowsKey != key) {
    data.rows = pageEntries(data.all);
    data.rowsKey = std::move(key);
  }
  return data;
}

std::vector<core::VocabEntry> vocabView::pageEntries(const std::vector<core::VocabEntry>& all) {
  const core::Time t = vocab->Now();
  const std::string q = base::ToLower(base::TrimSpace(query));
  std::vector<core::VocabEntry> rows;
  std::vector<std::string> scratch;
  const std::vector<std::string>* texts = q.empty() ? nullptr : &searchTexts(all, scratch);
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto& e = all[i];
    if (!admits(page, e, t)) continue;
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
    for (std::size_t i = 0; i < rows.size(); ++i) keys.emplace_back(base::ToLower(rows[i].Word), i);
    std::ranges::stable_sort(keys, [](const auto& x, const auto& y) { return x.first < y.first; });
    std::vector<E> sorted;
    sorted.reserve(rows.size());
    for (const auto& k : keys) sorted.push_back(std::move(rows[k.second]));
    rows = std::move(sorted);
  } else if (sortBy == kSortDue) {
    std::ranges::stable_sort(rows, [](const E& x, const E& y) { return reviewTime(x) < reviewTime(y); });
  }
  return rows;
}

const std::vector<std::string>& vocabView::searchTexts(const std::vector<core::VocabEntry>& all,
                                                     std::vector<std::string>& scratch) {
  std::vector<std::string>& out = &all == &data.all ? data.texts : scratch;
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
  due = vocab->Due();
  done = 0;
  revealed = false;
  hinted = false;
}

void vocabView::goTo(std::string_view target) {
  if (target == "review" && page != "review") startRound();
  page = target;
  if (win) win->Invalidate();
}

std::string weekday(const core::Time& t) {
  static constexpr std::string_view names[] = {"星期日", "星期一", "星期二", "星期三",
                                               "星期四", "星期五", "星期六"};
  // 1970-01-01 was a Thursday.
  const std::int64_t d = core::LocalDays(t);
  return std::string(names[((d % 7) + 7 + 4) % 7]);
}

std::string minutes(std::int64_t n) {
  const std::int64_t m = (12 * n + 59) / 60;
  return m <= 1 ? std::string("1 分钟") : fmt::format("{} 分钟", m);
}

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
  if (langs.size() > 1) {
    sidebarGroup g{"语言", {}};
    // The map's order is the codes' byte order.
    for (const auto& [code, n] : langs)
      g.items.push_back({"lang:" + code, "globe", core::LookupLang(code).first.Name, n});
    out.push_back(std::move(g));
  }
  return out;
}

ruvi::ui::Color lookupColor(ruvi::ui::Color accent) { return accent.Alpha(0.32f); }

std::pair<double, bool> chartProgress(std::int64_t elapsed) {
  const double t = static_cast<double>(elapsed) / kChartGrow;
  if (t >= 1) return {1.0, false};
  const double r = 1 - t;
  return {1 - r * r * r, true};
}

chartPlan planChart(const std::vector<core::DayStat>& days, std::int64_t max, ruvi::ui::Rect box,
                    double e, const core::Time& today) {
  chartPlan plan;
  const auto n = static_cast<std::int64_t>(days.size());
  if (max < 1) max = 1;
  const float base = box.Y + box.H - 16;  // the lowest 16 points hold the labels
  const float slot = n > 0 ? box.W / static_cast<float>(n) : box.W;
  const float bw = std::min(0.56f * slot, 22.0f);
  const float inset = (slot - bw) / 2;
  const float maxH = box.H - 16 - 6;
  plan.marks.push_back({chartMark::baseline, {box.X, base, box.W, 1}, 0});
  const std::int64_t todayDays = core::LocalDays(today);
  for (std::int64_t i = 0; i < n; ++i) {
    const auto& d = days[static_cast<std::size_t>(i)];
    const std::int64_t total = d.Lookups + d.Reviews;
    // Bars start one after another from the left.
    const double g = std::clamp(1.4 * e - 0.4 * static_cast<double>(i) / static_cast<double>(n), 0.0, 1.0);
    const float bx = box.X + static_cast<float>(i) * slot + inset;
    const auto bh = static_cast<float>(static_cast<double>(maxH) * static_cast<double>(total) /
                                       static_cast<double>(max) * g);
    if (total <= 0) {
      plan.marks.push_back({chartMark::idle, {bx, base - 2, bw, 2}, 1});
    } else {
      plan.marks.push_back({chartMark::lookups, {bx, base - bh, bw, bh}, 4});
      const auto rh = static_cast<float>(static_cast<double>(d.Reviews) * bh / static_cast<double>(total));
      if (rh > 0) plan.marks.push_back({chartMark::reviews, {bx, base - rh, bw, rh}, 4});
    }
    if (i == 0 || i == n - 1 || i == n / 2) {
      std::string text = "今天";
      if (i != n - 1) {
        std::int64_t y;
        unsigned m, dd;
        core::CivilFromDays(todayDays + i - n + 1, y, m, dd);
        text = fmt::format("{}/{}", m, dd);
      }
      plan.labels.push_back({std::move(text), bx + bw / 2, base + 3});
    }
  }
  return plan;
}

}  // namespace zindrel
