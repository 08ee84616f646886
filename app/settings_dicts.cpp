#include "app/settings_dicts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "app/dicts.hpp"
#include "app/main.hpp"
#include "app/settings_view.hpp"
#include "internal/core/lang.hpp"
#include "ruvi/ui/core/builders.hpp"

namespace zindrel {

namespace {

constexpr std::string_view kSep = " · ";

// The controls of a dictionary's row, by the state its progress record and its
// installed copy put it in.
void dictControls(ui::Context& ctx, const palette& p, dictManager& m, const core::CatalogDict& d,
                  const std::optional<dictDownload>& rec, const core::DictInfo* inst) {
  if (rec && rec->err.empty()) {
    const double frac = downloadFraction(*rec);
    ui::Progress(ctx, frac).Width(96);
    if (frac >= 0)
      ui::Text(ctx, percentLabel(frac)).FontSize(11.5).TextColor(p.secondary).Width(30).SingleLine();
    ctx.Key("dict-cancel-" + d.ID);
    if (ui::Button(ctx, "取消").Clicked()) m.cancelDownload(d.ID);
  } else if (rec) {
    ctx.Key("dict-retry-" + d.ID);
    if (ui::Button(ctx, "重试").Clicked()) m.startDownload(d);
  } else if (inst && inst->Version != d.Version) {
    ctx.Key("dict-del-" + d.ID);
    if (ui::Button(ctx, "删除").Clicked()) m.remove(d.ID);
    ctx.Key("dict-update-" + d.ID);
    if (ui::PrimaryButton(ctx, "更新").Clicked()) m.startDownload(d);
  } else if (inst) {
    statusLabel(ctx, icon("circle-check"), "已下载", p.success);
    ctx.Key("dict-del-" + d.ID);
    if (ui::Button(ctx, "删除").Clicked()) m.remove(d.ID);
  } else {
    ctx.Key("dict-get-" + d.ID);
    if (ui::PrimaryButton(ctx, "下载").Clicked()) m.startDownload(d);
  }
}

}  // namespace

const std::string_view dictAttribution =
    "词典数据：ECDICT（MIT 协议）；CC-CEDICT、JMdict（EDRDG）、维基词典（Wiktionary 贡献者，经 kaikki.org "
    "提取）采用 CC BY-SA 4.0 协议。维基词典的中文释义用 OpenCC 的字表做了简繁转换。";

double downloadFraction(const dictDownload& d) {
  return d.total > 0 ? double(d.done) / double(d.total) : -1;
}

std::string percentLabel(double fraction) { return fmt::format("{}%", int(fraction * 100)); }

std::string dictDesc(const core::DictInfo& d, std::int64_t size) {
  std::string out = "释义：";
  if (d.Target == "zh") out += "中文";
  else if (d.Target == "en") out += "英文";
  if (d.Entries >= 10000) out += fmt::format("{}{:.1f} 万条", kSep, double(d.Entries) / 10000);
  else if (d.Entries > 0) out += fmt::format("{}{} 条", kSep, d.Entries);
  if (size > 0) out += fmt::format("{}{}", kSep, formatSize(size));
  if (!d.License.empty()) out += fmt::format("{}{}", kSep, d.License);
  return out;
}

ui::Element dictRow(ui::Context& ctx, const palette& p, dictManager& m, const core::CatalogDict& d) {
  // Two reads, each under the manager's lock: a download ending between them shows
  // its last state for one pass, and the change callback's redraw follows.
  const std::optional<dictDownload> rec = m.download(d.ID);
  const std::shared_ptr<const core::DictInfo> inst = m.installedHeader(d.ID);
  const std::string subtitle = rec && !rec->err.empty() ? "下载失败：" + rec->err : dictDesc(d, d.Size);
  return row(ctx, d.Name, subtitle,
             [&] {
               ui::Row(ctx).Gap(8).AlignItems(ui::AlignCenter).Children(
                   [&] { dictControls(ctx, p, m, d, rec, inst.get()); });
             },
             p);
}

namespace {

// Rows per run; a run is built whole or stands as one spacer.
constexpr std::size_t kRun = 16;
// A row's height before any was laid out: a settings row's least height.
constexpr float kRowGuess = 44;
// The line a section's card draws between two rows.
constexpr float kSeparator = 1;

// The builders of a list's rows for a section's card, one per run of kRun rows.
// A run is built when its estimated place (from the last layout) lies within one
// window height of the window; else it is one keyed spacer of its estimated height.
// Each run that is built, and each spacer kept from the last pass, corrects the
// estimate of the runs after it.
std::vector<rowBuilder> dictRuns(ui::Context& ctx, const palette& p, dictManager& m,
                                 const std::vector<core::CatalogDict>& list, dictRowsLayout& mem, int which) {
  std::vector<rowBuilder> runs;
  runs.reserve((list.size() + kRun - 1) / kRun);
  auto cursor = std::make_shared<float>(mem.top[size_t(which)]);
  for (std::size_t from = 0; from < list.size(); from += kRun) {
    const std::size_t to = std::min(list.size(), from + kRun);
    runs.push_back([&ctx, &p, &m, &list, &mem, which, from, to, cursor] {
      const float rowH = mem.rowH > 0 ? mem.rowH : kRowGuess;
      const float height = float(to - from) * rowH + float(to - from - 1) * kSeparator;
      const float view = ctx.Size().second;
      const bool near = *cursor + height >= -view && *cursor <= 2 * view;
      // Where the run's first element was last laid out, when it was.
      auto placed = [&](const ui::Element& e) {
        if (e.LayoutBounds().H <= 0) return;
        const float y = e.LocalToWindow(0, 0).Y;
        if (from == 0) mem.top[size_t(which)] = y;
        *cursor = y;
      };
      if (!near) {
        ctx.Key(fmt::format("dict-run-{}", from));
        placed(ui::Box(ctx).Height(height));
        *cursor += height + kSeparator;
        return;
      }
      for (std::size_t i = from; i < to; i++) {
        if (i > from) ui::Box(ctx).Height(kSeparator).Background(p.separator).Margin(0, 0, 0, 14);
        // Keyed by place, so a row keeps its state while runs above it change form
        // (a catalogue may name one id twice).
        ctx.Key(fmt::format("dict-row-{}", i));
        const ui::Element e = dictRow(ctx, p, m, list[i]);
        const ui::Rect b = e.LayoutBounds();
        if (i == from) placed(e);
        if (b.H > 0) mem.rowH = b.H;
      }
      *cursor += height + kSeparator;
    });
  }
  return runs;
}

}  // namespace

void settingsView::dictionaries(ui::Context& ctx, const palette& p, const core::Settings& s) {
  if (!a || !a->dicts) return;
  dictManager& m = *a->dicts;
  // The manager keeps this to one fetch per ten minutes.
  m.refreshCatalog(false);
  const std::string lang = core::LookupLang(s.TargetLang).first.Name;  // English's for an unknown code
  const std::string_view target = s.TargetLang.starts_with("zh") ? std::string_view("zh") : s.TargetLang;
  const auto [mine, others] = m.byTarget(target);
  const auto [fetching, err] = m.catalogStatus();

  if (mine.empty() && others.empty()) {
    section(ctx, "离线词典", "",
            {[&] {
              ui::Row(ctx).PaddingX(12).PaddingY(10).Gap(8).AlignItems(ui::AlignCenter).Children([&] {
                if (fetching) {
                  ui::Spinner(ctx).Size(12, 12);
                  ui::Text(ctx, "正在获取词典列表…").FontSize(12.5).TextColor(p.secondary);
                } else if (!err.empty()) {
                  ui::Text(ctx, err).FontSize(12).TextColor(p.danger).Grow(1).MinWidth(0);
                  ctx.Key("dict-retry");
                  if (ui::Button(ctx, "重试").Clicked()) m.refreshCatalog(true);
                } else {
                  ui::Text(ctx, "暂时没有可下载的词典。").FontSize(12.5).TextColor(p.secondary);
                }
              });
            }},
            p);
  } else {
    const std::string note = !err.empty() ? err
                                          : "查词时按原文的语言自动选词典：先用释义是" + lang +
                                                "的，查不到再用其他已下载的。词典保存在本机，不联网也能查；"
                                                "没有词典的语言由语境解释给出意思。";
    if (!mine.empty()) section(ctx, "释义是" + lang + "的词典", note, dictRuns(ctx, p, m, mine, dictRows, 0), p);
    if (!others.empty()) section(ctx, "其他词典", "", dictRuns(ctx, p, m, others, dictRows, 1), p);
  }
  section(ctx, "", dictAttribution, {}, p);
}

}  // namespace zindrel
