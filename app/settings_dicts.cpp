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

dictsTab::dictsTab() {
  for (ui::ListState& l : lists) {
    l.Flow = true;
    l.TabStops = true;
  }
}

dictsTab::dictsTab(const dictsTab& o) : dictsTab() { *this = o; }

dictsTab& dictsTab::operator=(const dictsTab& o) {
  if (this == &o) return *this;
  manager = o.manager;
  version = o.version;
  target = o.target;
  split = o.split;
  ctx = o.ctx;
  p = o.p;
  m = o.m;
  return *this;
}

void dictsTab::refresh(dictManager& mgr, std::string_view tgt) {
  // The version first: a change landing before the copy is copied now and seen as
  // new again at the next pass.
  const std::uint64_t v = mgr.catalogVersion();
  if (manager == &mgr && version == v && target == tgt) return;
  auto [mine, others] = mgr.byTarget(tgt);
  split = {std::move(mine), std::move(others)};
  manager = &mgr;
  version = v;
  target = tgt;
}

void dictsTab::row(int which, std::int64_t i) {
  const std::vector<core::CatalogDict>& list = split[size_t(which)];
  if (i < 0 || size_t(i) >= list.size()) return;
  // Inset on the left only, as a section's card draws it between its rows.
  if (i > 0) ui::Box(*ctx).Height(1).Background(p.separator).Margin(0, 0, 0, 14);
  dictRow(*ctx, p, *m, list[size_t(i)]);
}

void settingsView::dictionaries(ui::Context& ctx, const palette& p, const core::Settings& s) {
  if (!a || !a->dicts) return;
  dictManager& m = *a->dicts;
  // The manager keeps this to one fetch per ten minutes.
  m.refreshCatalog(false);
  const std::string lang = core::LookupLang(s.TargetLang).first.Name;  // English's for an unknown code
  const std::string_view target = s.TargetLang.starts_with("zh") ? std::string_view("zh") : s.TargetLang;
  dictsTab& t = dictTab;
  t.refresh(m, target);
  t.ctx = &ctx;
  t.p = p;
  t.m = &m;
  const std::vector<core::CatalogDict>&mine = t.split[0], &others = t.split[1];
  const auto [fetching, err] = m.catalogStatus();
  // One card's rows as a list: its rows are kept by place (a catalogue may name one
  // id twice), and the rows built during layout read only what t keeps.
  const auto rows = [&](int which) -> std::vector<rowBuilder> {
    return {[&ctx, &t, which] {
      ui::List(ctx, &t.lists[size_t(which)], std::int64_t(t.split[size_t(which)].size()),
               [tab = &t, which](std::int64_t i) { tab->row(which, i); });
    }};
  };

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
    if (!mine.empty()) section(ctx, "释义是" + lang + "的词典", note, rows(0), p);
    if (!others.empty()) section(ctx, "其他词典", "", rows(1), p);
  }
  section(ctx, "", dictAttribution, {}, p);
}

}  // namespace zindrel
