#pragma once
// The Settings window's 词典 tab: the download catalogue split by the target
// language, each dictionary's row with the controls of its state, and the data
// attribution. The tab keeps nothing between passes: it reads the dictionary
// manager and the settings snapshot on every pass (the builders themselves are
// members of settingsView, defined in settings_dicts.cpp).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/style.hpp"
#include "internal/core/dict.hpp"
#include "internal/core/download.hpp"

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

// What the tab keeps of the last layout so that it builds only the rows near the
// window (a catalogue may hold thousands): the height of a row as last laid out and,
// for each of the two lists, the window position of its first row. The rows are
// built in runs; a run far from the window is one spacer as tall as its rows were
// estimated. Keyboard focus moving to a row scrolls it into view, so the rows it
// moves on to are always near enough to be built.
struct dictRowsLayout {
  float rowH = 0;  // 0: no row laid out yet
  std::array<float, 2> top{};
};

// The note under the tab's last, title-less section.
extern const std::string_view dictAttribution;

}  // namespace zindrel
