#pragma once
// The Settings window's 词典 tab: the download catalogue split by the target
// language, each dictionary's row with the controls of its state, and the data
// attribution. The tab keeps nothing between passes: it reads the dictionary
// manager and the settings snapshot on every pass (the builders themselves are
// members of settingsView, defined in settings_dicts.cpp).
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
void dictRow(ui::Context& ctx, const palette& p, dictManager& m, const core::CatalogDict& d);

// The note under the tab's last, title-less section.
extern const std::string_view dictAttribution;

}  // namespace zindrel
