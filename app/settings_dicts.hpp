#pragma once
// The Settings window's 词典 tab: the download catalogue split by the target
// language, each dictionary's row with the controls of its state, and the data
// attribution. Every pass reads the rows' downloads and installed copies, the
// catalogue's state and the settings snapshot afresh; what the tab keeps between
// passes is its dictsTab: the catalogue split by target, copied from the manager
// only when the catalogue or the target changed, and the state of each of its two
// lists (the builders themselves are members of settingsView, defined in
// settings_dicts.cpp).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/style.hpp"
#include "internal/core/dict.hpp"
#include "internal/core/download.hpp"
#include "ruvi/ui/widgets/list.hpp"

namespace zindrel {

// A row's description: "释义：中文 · 2.5 万条 · 1.2 MB · MIT", each part only when
// there is something to say (an empty size is 0 or less).
std::string dictDesc(const core::DictInfo& d, std::int64_t size);

class dictManager;
struct dictDownload;

// A running download's fraction done, or -1 (the bar's indeterminate form) while
// the total is unknown.
double downloadFraction(const dictDownload& d);
// "%d%%" of the fraction, cut to a whole percent: 99.9 % has not finished.
std::string percentLabel(double fraction);

// Appends the settings row of one catalogue dictionary: its name, its description
// or the download's failure, and the controls of its state, which act on m.
ui::Element dictRow(ui::Context& ctx, const palette& p, dictManager& m, const core::CatalogDict& d);

// What the tab keeps between passes. Each list flows in the window's scrolling
// pane and builds only the rows near the window (a catalogue may hold thousands),
// the row holding focus, its neighbours and the two end rows, so that focus stays
// where the wheel scrolled it away and Tab walks the rows in their order. The
// rows built during layout read the pass's context, palette and manager kept here.
struct dictsTab {
  std::array<ui::ListState, 2> lists;  // the target's dictionaries, the others
  // The split and what it was made from.
  const dictManager* manager = nullptr;
  std::uint64_t version = 0;
  std::string target;
  std::array<std::vector<core::CatalogDict>, 2> split;
  // This pass's.
  ui::Context* ctx = nullptr;
  palette p{};
  dictManager* m = nullptr;

  dictsTab();
  // A copy of the record starts its lists afresh: a list state belongs to the list
  // that showed it.
  dictsTab(const dictsTab& o);
  dictsTab& operator=(const dictsTab& o);
  // The split of m's catalogue for target, copied again only when either changed.
  void refresh(dictManager& m, std::string_view target);
  // Row i of list which: the line between it and the row above, and the row.
  void row(int which, std::int64_t i);
};

// The note under the tab's last, title-less section.
extern const std::string_view dictAttribution;

}  // namespace zindrel
