#pragma once
// The framework's own texts: one catalogue in the namespace "ruvi" whose source
// language is English, built from the embedded "messages/en.json". An application
// translates or replaces any of them in its own catalogues under "ruvi.<key>".
//
//   l10n::M.MenuAbout(locale, "Zindrel")  // "About Zindrel" in English
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ruvi/i18n/catalog.hpp"
#include "ruvi/internal/l10n/messages.hpp"

namespace ruvi::l10n {

// The framework's catalogue, made once on first use; a built-in catalogue that
// cannot be opened stops the program.
std::shared_ptr<i18n::Catalog> Catalog();

// A key of the catalogue formatted in locale.
std::string format(std::string_view locale, std::string_view key, const i18n::Args& args);

// The typed accessors.
inline constexpr Messages M{};

// The contents of a built-in file by its name ("messages/en.json").
std::optional<std::string_view> embeddedFile(std::string_view name);

}  // namespace ruvi::l10n
