/*
 * Opens the embedded English texts as one shared catalogue on first use and formats keys from it.
 */
#include "ruvi/internal/l10n/l10n.hpp"

#include <map>

#include "base/log.hpp"

namespace ruvi::l10n {

namespace {

// The built-in "messages" folder as a file system of its own.
std::shared_ptr<const i18n::FS> messagesFolder() {
  auto en = embeddedFile("messages/en.json");
  if (!en) base::Fatal("ruvi: the framework catalogue has no messages folder");
  return std::make_shared<i18n::MapFS>(std::map<std::string, std::string>{{"en.json", std::string(*en)}});
}

}  // namespace

std::shared_ptr<i18n::Catalog> Catalog() {
  // A local static is initialised once even when several threads make the first call; the others
  // wait for it.
  static const std::shared_ptr<i18n::Catalog> cat = [] {
    auto c = i18n::libraryCatalogHook(messagesFolder(), "en", "ruvi");
    if (!c) base::Fatal(c.error().Message());
    return *c;
  }();
  return cat;
}

std::string format(std::string_view locale, std::string_view key, const i18n::Args& args) {
  // The static pointer in Catalog() keeps the object alive, so a plain reference is enough here.
  static i18n::Catalog& cat = *Catalog();
  return cat.Format(locale, key, args);
}

}  // namespace ruvi::l10n
